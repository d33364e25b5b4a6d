// An image the development host owns: BGRA rows with their own stride, optional padding
// between rows, rows stored bottom-up (negative stride) on request, and guard bytes around the
// whole buffer so that a stray write is seen. Like a host's frame buffers, the rows start on a
// 64-byte boundary unless told otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/ImageRecords.h"

namespace vesperine::devhost {

struct ImageLayout {
  int32_t rowPadding = 0;  // bytes after each row's pixels
  bool bottomUp = false;   // negative stride: row 0 is last in memory
  size_t guardBytes = 64;  // before and after the rows
  int32_t misalignment = 0;  // bytes past the 64-byte boundary at which the rows start
};

class HostImage {
 public:
  static constexpr uint8_t kGuardByte = 0xC5;
  static constexpr uint8_t kPaddingByte = 0x5C;

  HostImage(int32_t width, int32_t height, ImageLayout layout = {});
  HostImage(const HostImage&) = delete;
  HostImage& operator=(const HostImage&) = delete;

  int32_t width() const { return buffer_.width; }
  int32_t height() const { return buffer_.height; }
  int32_t stride() const { return buffer_.rowStride; }

  // The record handed to the effect; it points into this image's storage.
  ImageBuffer& buffer() { return buffer_; }

  Pixel8& at(int32_t x, int32_t y);
  const Pixel8& at(int32_t x, int32_t y) const;
  void Fill(Pixel8 value);

  // Whether every byte outside the pixels (guards and row padding) still holds its pattern.
  bool OutsideBytesIntact() const;

  // The pixels, rows top-down and packed.
  std::vector<Pixel8> Pixels() const;
  void SetPixels(const std::vector<Pixel8>& packedRows);

 private:
  ptrdiff_t RowOffset(int32_t y) const;

  std::vector<uint8_t> storage_;
  size_t bodyOffset_;  // where the rows begin in storage_
  size_t bodyBytes_;
  size_t firstRowOffset_;
  ImageLayout layout_;
  ImageBuffer buffer_{};
};

}  // namespace vesperine::devhost
