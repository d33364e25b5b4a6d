// A picture in memory: packed BGRA rows, straight alpha.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/ImageRecords.h"

namespace vesperine::cli {

struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<Pixel8> pixels;

  Picture() = default;
  Picture(int32_t w, int32_t h, Pixel8 fill = {0, 0, 0, 0})
      : width(w), height(h), pixels(size_t(w) * size_t(h), fill) {}
  Pixel8& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
  const Pixel8& at(int32_t x, int32_t y) const {
    return pixels[size_t(y) * size_t(width) + size_t(x)];
  }
  int32_t stride() const { return width * 4; }
};

// The largest picture the command reads: beyond this a header is more likely hostile than real.
constexpr uint64_t kMaxPicturePixels = uint64_t(1) << 28;
// The largest it reads unless --max-pixels allows more: 8192 x 8192, or twice 8K UHD, whose
// key takes about 0.7 GB (1 GB with --preview), where the largest of all takes 2.6 GB.
constexpr uint64_t kDefaultMaxPixels = uint64_t(1) << 26;

class OutputFile;

// Reads any PNG (grey, grey and alpha, palette, RGB, RGBA; 1 to 16 bits) as 8-bit BGRA of its
// stored samples: 16-bit values become round(v * 255 / 65535), and no colour-space chunk
// changes a value. "-" reads standard input. A picture of more than maxPixels pixels is
// refused, from its header, before its pixels are allocated.
bool ReadPng(const std::string& path, Picture* picture, std::string* error,
             uint64_t maxPixels = kMaxPicturePixels);
// The same for a PNG in memory; `name` names it in the error.
bool DecodePng(const uint8_t* data, size_t size, const std::string& name, Picture* picture,
               std::string* error, uint64_t maxPixels = kMaxPicturePixels);
// Why a picture or frame of `pixels` is refused for more than maxPixels.
std::string TooManyPixels(uint64_t pixels, uint64_t maxPixels);
// Whether the bytes start with the eight bytes that start every PNG.
constexpr size_t kPngSignatureBytes = 8;
bool StartsWithPngSignature(const uint8_t* data, size_t size);
// How a written PNG is compressed. Fast: every row filtered by the row above it, then zlib's
// run-length matching at level 1, in about a fifteenth of the time of the small form for a few
// per cent more bytes on video frames. Small: libpng's default, zlib level 6 and a filter
// chosen row by row.
enum class PngCompression { kFast, kSmall };
// Writes an RGBA PNG with straight alpha to an output (OutputFile.h), and commits it.
bool WritePng(const std::string& path, const Picture& picture, std::string* error,
              PngCompression compression = PngCompression::kFast);
// The same into an open output, left for the caller to commit.
bool WritePng(OutputFile& out, const Picture& picture, std::string* error,
              PngCompression compression = PngCompression::kFast);

}  // namespace vesperine::cli
