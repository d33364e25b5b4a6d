/*
 * Builds a BGRA image inside one byte vector, laid out as guard, rows with optional padding,
 * guard, and fills what lies outside the pixels with known patterns so that a later stray write
 * shows. The constructor fixes the offsets and the stride once. Pixel access, filling, copying and
 * the padding check then reach a row through firstRowOffset_ plus RowOffset, so bottom-up storage
 * needs no case of its own.
 */
#include "devhost/HostImage.h"

#include <cstring>
#include <stdexcept>

namespace vesperine::devhost {
namespace {

constexpr int32_t kRowAlignment = 64;

}  // namespace

HostImage::HostImage(int32_t width, int32_t height, ImageLayout layout) : layout_(layout) {
  if (width < 0 || height < 0 || layout.rowPadding < 0)
    throw std::invalid_argument("image sizes must not be negative");
  const size_t rowBytes = size_t(width) * 4 + size_t(layout.rowPadding);
  // Keeps the cast to the 32-bit stride below, and its negation, in range.
  if (rowBytes > size_t(INT32_MAX)) throw std::invalid_argument("image row too wide");
  if (layout.misalignment < 0 || layout.misalignment >= kRowAlignment)
    throw std::invalid_argument("misalignment must lie within one alignment");
  const size_t body = rowBytes * size_t(height);
  // The two extra alignments cover the largest shift of the rows, 63 bytes to a boundary plus 63
  // of misalignment, so at least guardBytes remain behind them.
  storage_.assign(body + 2 * layout.guardBytes + 2 * kRowAlignment, kGuardByte);
  const uintptr_t afterGuard = reinterpret_cast<uintptr_t>(storage_.data()) + layout.guardBytes;
  // If afterGuard % 64 is 16, 48 bytes are skipped; the outer modulo turns 64 into 0 when the
  // address is already aligned.
  bodyOffset_ = layout.guardBytes + (kRowAlignment - afterGuard % kRowAlignment) % kRowAlignment +
                size_t(layout.misalignment);
  bodyBytes_ = body;
  std::memset(storage_.data() + bodyOffset_, kPaddingByte, body);
  const int32_t stride = int32_t(rowBytes);
  // With 16-byte rows and height 3, bottom-up row 0 starts 32 bytes into the body and row 2, at
  // stride -16, at its beginning. The height test keeps the subtraction from wrapping for an empty
  // image.
  firstRowOffset_ = bodyOffset_ + (layout.bottomUp && height > 0 ? body - rowBytes : 0);
  buffer_.pixels = reinterpret_cast<Pixel8*>(storage_.data() + firstRowOffset_);
  buffer_.rowStride = layout.bottomUp ? -stride : stride;
  buffer_.width = width;
  buffer_.height = height;
  for (int32_t y = 0; y < height; ++y)
    std::memset(storage_.data() + firstRowOffset_ + RowOffset(y), 0, size_t(width) * 4);
}

// Widened before multiplying, so a large image's offset does not overflow 32 bits.
ptrdiff_t HostImage::RowOffset(int32_t y) const { return ptrdiff_t(y) * buffer_.rowStride; }

Pixel8& HostImage::at(int32_t x, int32_t y) {
  return reinterpret_cast<Pixel8*>(storage_.data() + firstRowOffset_ + RowOffset(y))[x];
}

const Pixel8& HostImage::at(int32_t x, int32_t y) const {
  return reinterpret_cast<const Pixel8*>(storage_.data() + firstRowOffset_ + RowOffset(y))[x];
}

void HostImage::Fill(Pixel8 value) {
  for (int32_t y = 0; y < height(); ++y)
    for (int32_t x = 0; x < width(); ++x) at(x, y) = value;
}

bool HostImage::OutsideBytesIntact() const {
  for (size_t i = 0; i < storage_.size(); ++i) {
    // The body is skipped because its padding carries another pattern, compared row by row below.
    if (i == bodyOffset_) i += bodyBytes_;
    if (i < storage_.size() && storage_[i] != kGuardByte) return false;
  }
  const size_t rowPixels = size_t(width()) * 4;
  for (int32_t y = 0; y < height(); ++y) {
    const uint8_t* padding = storage_.data() + firstRowOffset_ + RowOffset(y) + rowPixels;
    for (int32_t i = 0; i < layout_.rowPadding; ++i)
      if (padding[i] != kPaddingByte) return false;
  }
  return true;
}

std::vector<Pixel8> HostImage::Pixels() const {
  std::vector<Pixel8> packed;
  packed.reserve(size_t(width()) * size_t(height()));
  for (int32_t y = 0; y < height(); ++y)
    for (int32_t x = 0; x < width(); ++x) packed.push_back(at(x, y));
  return packed;
}

void HostImage::SetPixels(const std::vector<Pixel8>& packed) {
  if (packed.size() != size_t(width()) * size_t(height()))
    throw std::invalid_argument("pixel count does not match the image");
  size_t i = 0;
  for (int32_t y = 0; y < height(); ++y)
    for (int32_t x = 0; x < width(); ++x) at(x, y) = packed[i++];
}

}  // namespace vesperine::devhost
