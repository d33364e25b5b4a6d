// The render of a frame in one pass from top to bottom. Every stage runs row by row, each
// lagging the one before by the rows it reads: the keyer makes row y and its mask row, the
// shadow falls onto row y from the keyer's mask rows y - 4 and y, the matte view turns row y
// grey, smoothing pass k works on row y - k. The rows in flight live in small rings that stay
// in the core's caches, and each finished row goes to the output once.
//
// Equals the staged render (RenderFrameStaged) byte for byte: every pass reads the rows of the
// stage before it from that stage's own ring, so it sees them as they were before the pass,
// and the shadow reads the keyer's mask ring, which no pass changes.
#include <algorithm>
#include <cstring>

#include "render/ImageRows.h"
#include "render/RenderFrame.h"
#include "render/ScratchMemory.h"

namespace vesperine {
namespace {

constexpr int32_t kMaxPasses = 2;

// Input row y, or null below the last row: the row the keyer fetches ahead.
const Pixel8* InputRowOrNull(const FrameImages& f, int32_t y) {
  return y < f.height ? RowAt(f.input, f.inputStride, y) : nullptr;
}
constexpr size_t kCacheLine = 64;

size_t RoundUp(size_t value, size_t step) { return (value + step - 1) / step * step; }

// `count` row slots, each starting on a cache line with room for one pad element before entry
// 0 and one after entry width - 1. Row r lives in slot r % count.
template <class Element>
class RowSlots {
 public:
  static constexpr size_t kLine = kCacheLine / sizeof(Element);

  static size_t Pitch(int32_t width) { return RoundUp(size_t(width) + 1, kLine) + kLine; }
  static size_t Bytes(int32_t width, int32_t count) {
    return size_t(count) * Pitch(width) * sizeof(Element);
  }

  RowSlots() = default;
  // Takes Bytes(width, count) from *storage, which stays aligned to a cache line.
  RowSlots(unsigned char** storage, int32_t width, int32_t count)
      : first_(reinterpret_cast<Element*>(*storage) + kLine),
        pitch_(Pitch(width)),
        width_(width),
        count_(count) {
    *storage += Bytes(width, count);
  }

  Element* operator[](int32_t row) const { return first_ + ptrdiff_t(row % count_) * pitch_; }

  // The neighbours beyond the row's ends are its end entries.
  void Pad(int32_t row) const {
    Element* slot = (*this)[row];
    slot[-1] = slot[0];
    slot[width_] = slot[width_ - 1];
  }

 private:
  Element* first_ = nullptr;
  size_t pitch_ = 0;
  int32_t width_ = 0;
  int32_t count_ = 1;
};

// What a stage leaves for the next: its pixel rows and the mask rows that go with them.
struct StageRows {
  RowSlots<Pixel8> pixels;
  RowSlots<uint8_t> masks;
};

// The keyer's mask rings keep the rows the shadow reaches back to.
constexpr int32_t kKeyedMaskRows = kShadowOffset + 1;
// A pass reads the rows above, at and below its own.
constexpr int32_t kPassRows = 3;

struct OnePass {
  const PixelStages& stages;
  const FrameImages& frame;
  const RenderSettings& settings;
  int32_t passes;
  bool streaming;
  // stage[0] holds the keyed rows with the shadow and the matte view, stage[k] the rows after
  // pass k; the last pass writes into lastRow and lastMask instead, as nothing reads them.
  StageRows stage[kMaxPasses];
  Pixel8* lastRow = nullptr;
  uint8_t* lastMask = nullptr;

  static size_t ScratchBytes(int32_t width, int32_t passes) {
    size_t bytes = kCacheLine;  // to align the first slot
    for (int32_t k = 0; k < std::max(passes, 1); ++k) {
      const int32_t maskRows = k == 0 ? kKeyedMaskRows : kPassRows;
      bytes += RowSlots<Pixel8>::Bytes(width, kPassRows) + RowSlots<uint8_t>::Bytes(width, maskRows);
    }
    if (passes > 0)
      bytes += RowSlots<Pixel8>::Bytes(width, 1) + RowSlots<uint8_t>::Bytes(width, 1);
    return bytes;
  }

  void Carve(void* scratch) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(scratch);
    unsigned char* storage = static_cast<unsigned char*>(scratch) +
                             (kCacheLine - address % kCacheLine) % kCacheLine;
    const int32_t width = frame.width;
    for (int32_t k = 0; k < std::max(passes, 1); ++k) {
      stage[k].pixels = RowSlots<Pixel8>(&storage, width, kPassRows);
      stage[k].masks = RowSlots<uint8_t>(&storage, width, k == 0 ? kKeyedMaskRows : kPassRows);
    }
    if (passes > 0) {
      lastRow = RowSlots<Pixel8>(&storage, width, 1)[0];
      lastMask = RowSlots<uint8_t>(&storage, width, 1)[0];
    }
  }

  Pixel8* OutputRow(int32_t y) const { return RowAt(frame.output, frame.outputStride, y); }
  const Pixel8* InputRow(int32_t y) const { return InputRowOrNull(frame, y); }

  void KeyShadowMatte(int32_t y) const {
    const StageRows& keyed = stage[0];
    Pixel8* row = keyed.pixels[y];
    stages.keyRow(InputRow(y), row, frame.width, settings.keyColor, settings.similarity,
                  keyed.masks[y], InputRow(y + 1), false);
    if (settings.dropShadow && y >= kShadowOffset)
      stages.shadowRow(row, keyed.masks[y - kShadowOffset], keyed.masks[y], frame.width);
    if (settings.maskOnly) stages.showMaskOnly(row, 0, frame.width, 1);
    if (passes == 0) stages.copyRow(row, OutputRow(y), frame.width, streaming);
  }

  // Pass `pass` (from 1) on row y, from the rows the stage before it left.
  void Smooth(int32_t pass, int32_t y) const {
    const StageRows& from = stage[pass - 1];
    const int32_t up = y > 0 ? y - 1 : y;
    const int32_t down = y + 1 < frame.height ? y + 1 : y;
    const bool last = pass == passes;
    Pixel8* out = last ? lastRow : stage[pass].pixels[y];
    uint8_t* maskOut = last ? lastMask : stage[pass].masks[y];
    from.pixels.Pad(y);
    from.masks.Pad(y);
    std::memcpy(out, from.pixels[y], size_t(frame.width) * sizeof(Pixel8));
    if (!last) std::memcpy(maskOut, from.masks[y], size_t(frame.width));
    stages.smoothRow(SmoothingRow{from.masks[up], from.masks[y], from.masks[down],
                                  from.pixels[up], from.pixels[y], from.pixels[down], maskOut,
                                  out, frame.width});
    if (last) {
      stages.copyRow(out, OutputRow(y), frame.width, streaming);
    } else {
      // The mask a pass leaves (31 at kept and smoothed pixels) is what the next pass widens.
      stages.renormalizeMask(maskOut, frame.width, 1, kMaskKept);
    }
  }

  void Run() const {
    for (int32_t front = 0; front < frame.height + passes; ++front) {
      if (front < frame.height) KeyShadowMatte(front);
      for (int32_t pass = 1; pass <= passes; ++pass) {
        const int32_t y = front - pass;
        if (y >= 0 && y < frame.height) Smooth(pass, y);
      }
    }
  }
};

// The frame keyed straight into the output, and shown as a matte if asked: what a frame gets
// when no later stage needs a mask, or when the rings cannot be had.
void KeyAndMatte(const PixelStages& stages, const FrameImages& f, const RenderSettings& s,
                 bool streaming) {
  for (int32_t y = 0; y < f.height; ++y) {
    Pixel8* out = RowAt(f.output, f.outputStride, y);
    // The matte view reads the keyed row back, so that row must stay in the caches.
    stages.keyRow(RowAt(f.input, f.inputStride, y), out, f.width, s.keyColor, s.similarity,
                  nullptr, InputRowOrNull(f, y + 1), streaming && !s.maskOnly);
    if (s.maskOnly) stages.showMaskOnly(out, 0, f.width, 1);
  }
}

}  // namespace

RenderResult RenderFrame(const PixelStages& stages, const FrameImages& f,
                         const RenderSettings& s) {
  if (f.width <= 0 || f.height <= 0) return RenderResult::kComplete;
  // Decided once for the frame: the output goes past the caches when it cannot stay in them.
  const bool streaming = size_t(f.width) * size_t(f.height) * sizeof(Pixel8) > kStreamingBytes;
  const int32_t passes = std::clamp(s.smoothingPasses, 0, kMaxPasses);
  const bool needsMask = s.dropShadow || passes > 0;
  void* scratch = needsMask ? AllocateScratch(OnePass::ScratchBytes(f.width, passes)) : nullptr;
  if (scratch == nullptr) {
    KeyAndMatte(stages, f, s, streaming);
  } else {
    OnePass render{stages, f, s, passes, streaming, {}, nullptr, nullptr};
    render.Carve(scratch);
    render.Run();
  }
  if (streaming) stages.endStreaming();
  ReleaseScratch(scratch);
  return needsMask && scratch == nullptr ? RenderResult::kScratchRefused
                                          : RenderResult::kComplete;
}

}  // namespace vesperine
