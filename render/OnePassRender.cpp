// The render of a band of rows in one pass from top to bottom. Every stage runs row by row,
// each lagging the one before by the rows it reads: the keyer makes row y (grey in the matte
// view) and its mask row, the shadow falls onto row y from the keyer's mask rows y - 4 (or the
// nearer offset the settings ask for) and y, smoothing pass k works on row y - k. The rows in
// flight live in small rings that stay in the core's caches, and each finished row goes to the
// output once.
//
// A band starts its stages early enough above its first row, and ends them late enough below
// its last, that every row it finishes sees the same neighbours as in the whole frame; the
// frame's own top and bottom stay the only edges.
//
// Every pass reads the rows of the stage before it from that stage's own ring, so it sees them
// as they were before the pass, as a pass over the whole frame would; and the shadow reads the
// keyer's mask ring, which no pass changes.
#include <algorithm>

#include "render/ImageRows.h"
#include "render/RenderFrame.h"
#include "render/ScratchMemory.h"

namespace vesperine {
namespace {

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
  // The slots at *offset bytes into the block at base (aligned to a cache line), which moves
  // *offset on past them. A null base only counts the bytes.
  RowSlots(unsigned char* base, size_t* offset, int32_t width, int32_t count)
      : first_(base != nullptr ? reinterpret_cast<Element*>(base + *offset) + kLine : nullptr),
        pitch_(Pitch(width)),
        width_(width),
        count_(count) {
    *offset += Bytes(width, count);
  }

  Element* operator[](int32_t row) const { return first_ + ptrdiff_t(row % count_) * pitch_; }

  void Pad(int32_t row) const { PadRowEnds((*this)[row], width_); }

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

// Rows [begin, end) of the frame.
struct RowRange {
  int32_t begin;
  int32_t end;
  bool Contains(int32_t y) const { return y >= begin && y < end; }
};

struct OnePass {
  const PixelStages& stages;
  const FrameImages& frame;
  const RenderSettings& settings;
  int32_t passes;
  bool streaming;
  RowRange band;
  // stage[0] holds the keyed rows (in the matte view if asked) with the shadow, stage[k] the
  // rows after pass k; the last pass writes its rows straight into the output.
  StageRows stage[kMaxSmoothingPasses];

  // Lays the rings out in the block at base, aligned to a cache line, and returns its size; a
  // null base only measures.
  size_t Carve(unsigned char* base) {
    size_t offset = 0;
    for (int32_t k = 0; k < std::max(passes, 1); ++k) {
      stage[k].pixels = RowSlots<Pixel8>(base, &offset, frame.width, kPassRows);
      stage[k].masks =
          RowSlots<uint8_t>(base, &offset, frame.width, k == 0 ? kKeyedMaskRows : kPassRows);
    }
    return offset;
  }

  // The rows stage `stage` (0 the keyer, k pass k) works on: those that the stages after it
  // read around the band. The keyer also makes the mask rows the shadow reaches back to.
  RowRange RowsWorked(int32_t stage) const {
    const int32_t reach = passes - stage;
    const int32_t shadowReach =
        stage == 0 && settings.dropShadow ? ShadowOffsetToCast(settings) : 0;
    return {std::max(band.begin - reach - shadowReach, 0),
            std::min(band.end + reach, frame.height)};
  }

  Pixel8* OutputRow(int32_t y) const { return RowAt(frame.output, frame.outputStride, y); }
  // Null past the last row the band reads.
  const Pixel8* InputRow(int32_t y) const {
    return y < RowsWorked(0).end ? RowAt(frame.input, frame.inputStride, y) : nullptr;
  }

  // Where the keyer leaves row y when no pass follows: in the output itself while the output
  // stays in the caches; otherwise, and for the rows above the band, in a row of scratch, which
  // streams out whole when the shadow has fallen on it.
  Pixel8* FinishedRow(int32_t y, Pixel8* scratchRow) const {
    return streaming || !band.Contains(y) ? scratchRow : OutputRow(y);
  }
  void Finish(int32_t y, const Pixel8* row) const {
    if (streaming && band.Contains(y)) stages.copyRow(row, OutputRow(y), frame.width, true);
  }

  void KeyShadowMatte(int32_t y) const {
    const StageRows& keyed = stage[0];
    // Without a pass nothing reads the keyed rows back.
    Pixel8* row = passes == 0 ? FinishedRow(y, keyed.pixels[y]) : keyed.pixels[y];
    stages.keyRow(InputRow(y), row, frame.width, settings.keyColor, settings.similarity,
                  settings.maskOnly, keyed.masks[y], InputRow(y + 1), false);
    // The keyed rows above the band's first shadow source are made for their masks alone.
    const int32_t offset = ShadowOffsetToCast(settings);
    if (settings.dropShadow && y - offset >= RowsWorked(0).begin)
      stages.shadowRow(row, keyed.masks[y - offset], keyed.masks[y], frame.width, offset,
                       settings.maskOnly ? kShadowPixelInMatte : kShadowPixel);
    if (passes == 0) Finish(y, row);
  }

  // Pass `pass` (from 1) on row y, from the rows the stage before it left. The last pass works
  // only on the band's rows and writes them into the output, past the caches when it streams,
  // and leaves no mask, as nothing reads it.
  //
  // A pass's mask needs no renormalising before the next pass widens it: the keyer writes only
  // kMaskKept and kMaskKeyed, and a pass marks what it smooths kMaskKept and copies the rest.
  void Smooth(int32_t pass, int32_t y) const {
    const StageRows& from = stage[pass - 1];
    const int32_t up = y > 0 ? y - 1 : y;
    const int32_t down = y + 1 < frame.height ? y + 1 : y;
    const bool last = pass == passes;
    Pixel8* out = last ? OutputRow(y) : stage[pass].pixels[y];
    uint8_t* maskOut = last ? nullptr : stage[pass].masks[y];
    from.pixels.Pad(y);
    from.masks.Pad(y);
    stages.smoothRow(SmoothingRow{from.masks[up], from.masks[y], from.masks[down],
                                  from.pixels[up], from.pixels[y], from.pixels[down], maskOut,
                                  out, frame.width, last && streaming});
  }

  void Run() const {
    const RowRange keyed = RowsWorked(0);
    for (int32_t front = keyed.begin; front < keyed.end + passes; ++front) {
      if (keyed.Contains(front)) KeyShadowMatte(front);
      for (int32_t pass = 1; pass <= passes; ++pass) {
        const int32_t y = front - pass;
        if (RowsWorked(pass).Contains(y)) Smooth(pass, y);
      }
    }
  }
};

// The frame keyed straight into the output, and shown as a matte if asked: what a frame gets
// when no later stage needs a mask, or when the rings cannot be had.
void KeyAndMatte(const OnePass& render) {
  const FrameImages& f = render.frame;
  const RenderSettings& s = render.settings;
  for (int32_t y = render.band.begin; y < render.band.end; ++y) {
    render.stages.keyRow(render.InputRow(y), render.OutputRow(y), f.width, s.keyColor,
                         s.similarity, s.maskOnly, nullptr, render.InputRow(y + 1),
                         render.streaming);
  }
}

}  // namespace

RenderResult RenderBand(const PixelStages& stages, const FrameImages& f, const RenderSettings& s,
                        int32_t firstRow, int32_t rowCount) {
  const RowRange band{std::max(firstRow, int32_t(0)),
                      int32_t(std::min(int64_t(firstRow) + std::max(rowCount, int32_t(0)),
                                       int64_t(f.height)))};
  if (f.width <= 0 || band.begin >= band.end) return RenderResult::kComplete;
  // Decided for the whole frame, whatever the band: the output goes past the caches when the
  // frame cannot stay in them.
  const bool streaming = OutputStreams(f.width, f.height);
  OnePass render{stages, f, s, SmoothingPassesToRun(s), streaming, band, {}};
  const bool needsMask = s.dropShadow || render.passes > 0;
  // The slack aligns the rings to a cache line.
  void* scratch = needsMask ? AllocateScratch(render.Carve(nullptr) + kCacheLine) : nullptr;
  if (scratch == nullptr) {
    KeyAndMatte(render);
  } else {
    const uintptr_t address = reinterpret_cast<uintptr_t>(scratch);
    render.Carve(static_cast<unsigned char*>(scratch) +
                 (kCacheLine - address % kCacheLine) % kCacheLine);
    render.Run();
  }
  if (streaming) stages.endStreaming();
  ReleaseScratch(scratch);
  return needsMask && scratch == nullptr ? RenderResult::kScratchRefused
                                          : RenderResult::kComplete;
}

RenderResult RenderFrame(const PixelStages& stages, const FrameImages& frame,
                         const RenderSettings& settings) {
  return RenderBand(stages, frame, settings, 0, frame.height);
}

}  // namespace vesperine
