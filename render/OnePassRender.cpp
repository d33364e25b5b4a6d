// The render of a band of rows in one pass from top to bottom. Every stage runs row by row,
// each lagging the one before by the rows it reads: the keyer makes row y (grey in the matte
// view) and its mask row, the shadow falls onto row y from the keyer's mask rows y - 4 (or the
// nearer offset the settings ask for) and y, smoothing pass k works on row y - k. The rows in
// flight live in small rings that stay in the core's caches, and each finished row goes to the
// output once.
//
// With matte controls on, the apply step makes row y in the keyer's place, from the input and
// the refined matte row y; the matte stages run ahead of it by their reach: the matte of row
// y + grow + 3 * feather, Shrink/Grow down to row y + 3 * feather, and each Feather box pass
// down the rows another feather rows behind. With Local screen, the matte of a row is made
// against its plate row, whose column sums of the pure screen run another radius rows ahead; the
// plate rows stay in a ring until the apply step has taken theirs. The apply step's mask
// (kept where the refined matte is above 0) is what the shadow and the smoothing read.
//
// A band starts its stages early enough above its first row, and ends them late enough below
// its last, that every row it finishes sees the same neighbours as in the whole frame; the
// frame's own top and bottom stay the only edges.
//
// Every pass reads the rows of the stage before it from that stage's own ring, so it sees them
// as they were before the pass, as a pass over the whole frame would; and the shadow reads the
// keyer's mask ring, which no pass changes.
#include <algorithm>
#include <cstring>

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

// Input row y, made first when a feed makes the rows.
const Pixel8* FedInputRow(const FrameImages& frame, const RowFeed* feed, int32_t y) {
  if (feed != nullptr) feed->needInput(feed->context, y);
  return RowAt(frame.input, frame.inputStride, y);
}

// A box pass down the rows reads the rows from y - radius - 1 (leaving) to y + radius
// (entering).
constexpr int32_t BoxRingRows(int32_t radius) { return 2 * radius + 2; }

// The matte of the frame's rows, refined by Shrink/Grow and then Feather, made from the top
// one row after another as the keyer's stage asks for them. Each stage pulls the rows it
// reads from the stage before into a ring of its own, and starts where the first row asked of
// it reaches: a band's rows see the same neighbours as in the whole frame, whose top and
// bottom rows repeat beyond it. Min, max and integer sums do not depend on the order in
// which they are taken, so every band computes each row's value exactly.
class MatteRows {
 public:
  MatteRows(const PixelStages& stages, const FrameImages& frame, const MatteFactors& factors,
            const RowFeed* feed)
      : stages_(stages), frame_(frame), f_(factors), feed_(feed) {}

  // Lays the rings out at *offset bytes into the block at base, as OnePass::Carve does.
  void Carve(unsigned char* base, size_t* offset) {
    const int32_t width = frame_.width;
    auto row = [&] { return RowSlots<uint8_t>(base, offset, width, 1); };
    unrefined_ = row();
    refined_ = row();
    kernelScratch_ = row();
    if (f_.growRadius > 0) {
      // A window's rows: of the block being filled, those taken in so far; of the one
      // before, the suffixes that the windows still to come read. Row v enters the slot of
      // row v - window, whose window was the last one made.
      grown_ = RowSlots<uint8_t>(base, offset, width, GrowWindow());
      prefix_ = row();
    }
    if (f_.plateRadius > 0) {
      // The plate rows from the apply step's row to the last matte row it pulls.
      plates_ = RowSlots<Pixel8>(base, offset, width, f_.growRadius + 3 * f_.featherRadius + 2);
      auto sums = [&] { return RowSlots<uint32_t>(base, offset, 4 * width, 1); };
      plateColumn_ = sums();
      enteringEntries_ = sums();
      leavingEntries_ = sums();
    }
    if (f_.featherRadius > 0) {
      unfeathered_ = row();
      for (BoxPass& pass : box_) {
        pass.inputs = RowSlots<uint8_t>(base, offset, width, BoxRingRows(f_.featherRadius));
        pass.sums = RowSlots<uint16_t>(base, offset, width, 1);
      }
    }
  }

  // Row y of the refined matte, valid until the next call; rows are asked for in order, one
  // after another.
  const uint8_t* Refined(int32_t y) {
    uint8_t* out = refined_[0];
    if (f_.featherRadius > 0) {
      Boxed(kBoxPasses - 1, y, out);
    } else {
      Unfeathered(y, out);
    }
    return out;
  }

  // Plate row y (with Local screen), made already for the matte rows up to y or made now;
  // valid while the matte rows after it are made, as the apply step of row y needs.
  const Pixel8* Plate(int32_t y) {
    const int32_t radius = f_.plateRadius, width = frame_.width;
    auto entries = [&](int32_t row, RowSlots<uint32_t>& into) -> const uint32_t* {
      if (row < 0 || row >= frame_.height) return nullptr;
      stages_.plateEntriesRow(Input(row), into[0], width, f_);
      return into[0];
    };
    if (!plateStarted_) {
      // The window of the first row asked for, but its last row, taken in whole.
      plateStarted_ = true;
      nextPlate_ = y;
      std::memset(plateColumn_[0], 0, size_t(4) * size_t(width) * sizeof(uint32_t));
      for (int32_t row = y - radius; row < y + radius; ++row)
        stages_.plateRow(plateColumn_[0], entries(row, enteringEntries_), nullptr, nullptr, width,
                         f_);
      stages_.plateRow(plateColumn_[0], entries(y + radius, enteringEntries_), nullptr, plates_[y],
                       width, f_);
      ++nextPlate_;
    }
    for (; nextPlate_ <= y; ++nextPlate_)
      stages_.plateRow(plateColumn_[0], entries(nextPlate_ + radius, enteringEntries_),
                       entries(nextPlate_ - radius - 1, leavingEntries_), plates_[nextPlate_],
                       width, f_);
    return plates_[y];
  }

 private:
  static constexpr int32_t kBoxPasses = 3;

  // Columns [begin, end) of a row, none where begin >= end.
  struct ColumnSpan {
    int32_t begin = 0;
    int32_t end = 0;
  };

  // A box pass down the rows: its ring of input rows, the sums of the window of the last row
  // it made, and where it left that row's averages (in the next pass's ring, or the refined
  // row), from which the next step takes those of the sums it does not change. changed[slot]
  // holds the columns where the input row in that slot may differ from the row above it
  // (all of them for the first row taken in, which has none in the ring).
  struct BoxPass {
    RowSlots<uint8_t> inputs;
    RowSlots<uint16_t> sums;
    bool started = false;
    int32_t firstInput = 0;
    int32_t nextInput = 0;
    const uint8_t* lastMade = nullptr;
    ColumnSpan changed[BoxRingRows(kMaxFeatherRadius)];
  };

  const Pixel8* Input(int32_t y) const { return FedInputRow(frame_, feed_, y); }
  int32_t GrowWindow() const { return 2 * f_.growRadius + 1; }
  int32_t ClampRow(int32_t y) const { return std::clamp(y, int32_t(0), frame_.height - 1); }

  void Unrefined(int32_t y, uint8_t* out) {
    const Pixel8* input = Input(y);
    if (f_.plateRadius > 0) {
      stages_.plateMatteRow(input, Plate(y), out, frame_.width, f_);
    } else {
      stages_.matteRow(input, out, frame_.width, f_);
    }
  }

  void Unfeathered(int32_t y, uint8_t* out) {
    if (f_.growRadius > 0) {
      Grown(y, out);
    } else {
      Unrefined(y, out);
    }
  }

  // Shrink/Grow down the rows, van Herk / Gil-Werman as the row kernel does it along the row:
  // virtual row v holds frame row v - radius (clamped into the frame), grown along the row; the
  // window of row y is virtual rows y to y + 2 * radius. Blocks of the window's height start at
  // the virtual rows that are multiples of it; each keeps the extreme of its rows so far (the
  // prefix), and once complete turns its rows into their suffixes in place. A window's extreme
  // is that of its first row's suffix and its last row's prefix.
  void Grown(int32_t y, uint8_t* out) {
    if (!growStarted_) {
      growStarted_ = true;
      firstVirtual_ = nextVirtual_ = y;
    }
    for (; nextVirtual_ <= y + 2 * f_.growRadius; ++nextVirtual_) TakeInGrownRow(nextVirtual_);
    stages_.extremeRow(grown_[y], prefix_[0], out, frame_.width, f_.dilate);
  }

  void TakeInGrownRow(int32_t v) {
    const int32_t window = GrowWindow(), width = frame_.width;
    uint8_t* row = grown_[v];
    Unrefined(ClampRow(v - f_.growRadius), unrefined_[0]);
    stages_.growRow(unrefined_[0], row, kernelScratch_[0], width, f_);
    // A band's first row taken in may lie inside a block; no window ends in that block.
    if (v % window == 0) {
      std::memcpy(prefix_[0], row, size_t(width));
    } else {
      stages_.extremeRow(prefix_[0], row, prefix_[0], width, f_.dilate);
    }
    if (v % window != window - 1) return;
    // No window reads a suffix from before the first row taken in.
    for (int32_t u = v - 1; u >= std::max(v - window + 1, firstVirtual_); --u)
      stages_.extremeRow(grown_[u], grown_[u + 1], grown_[u], width, f_.dilate);
  }

  // Box pass `pass` down the rows makes row y into out: a running sum over the rows, started
  // with the whole window at the first row it makes. Returns the columns where row y may
  // differ from row y - 1.
  ColumnSpan Boxed(int32_t pass, int32_t y, uint8_t* out) {
    BoxPass& b = box_[pass];
    const int32_t radius = f_.featherRadius, width = frame_.width;
    auto input = [&](int32_t row) { return BoxInput(pass, ClampRow(row)); };
    uint16_t* sums = b.sums[0];
    if (!b.started) {
      b.started = true;
      b.firstInput = b.nextInput = ClampRow(y - radius);
      std::memset(sums, 0, size_t(width) * sizeof *sums);
      for (int32_t row = y - radius; row < y + radius; ++row)
        stages_.boxRow(sums, input(row), nullptr, nullptr, nullptr, width, f_);
      stages_.boxRow(sums, input(y + radius), nullptr, nullptr, out, width, f_);
      b.lastMade = out;
      return {0, width};
    }
    const uint8_t* entering = input(y + radius);
    const uint8_t* leaving = input(y - radius - 1);
    // The entering row differs from the leaving one only where a row after it does from the
    // row above; elsewhere the sums stay, and so do the averages of row y - 1, which rows made
    // one after another leave where they were.
    // The frame's rows from the one after the leaving row to the entering one are each in the
    // window once, whatever the clamping repeats.
    const ColumnSpan window = ChangedOver(b, ClampRow(y - radius - 1) + 1, ClampRow(y + radius));
    if (out != b.lastMade) {
      // Into the next pass's ring: its slot still holds the row a ring earlier once that pass
      // has taken one in there, which row y - 1 differs from only where the rows between do.
      const BoxPass& next = box_[pass + 1];
      const int32_t earlier = y - BoxRingRows(radius);
      const ColumnSpan stale =
          earlier >= next.firstInput ? ChangedOver(next, earlier + 1, y - 1) : ColumnSpan{0, width};
      if (stale.begin < stale.end)
        std::memcpy(out + stale.begin, b.lastMade + stale.begin, size_t(stale.end - stale.begin));
    }
    b.lastMade = out;
    if (window.begin >= window.end) return {};
    const int32_t from = window.begin;
    stages_.boxRow(sums + from, entering + from, leaving + from, out + from, out + from,
                   window.end - from, f_);
    return window;
  }

  // The columns where any of the rows first..last of a pass's ring may differ from the row
  // above it.
  ColumnSpan ChangedOver(const BoxPass& b, int32_t first, int32_t last) const {
    const int32_t width = frame_.width, ringRows = BoxRingRows(f_.featherRadius);
    ColumnSpan span{width, 0};
    int32_t slot = first % ringRows;
    for (int32_t row = first; row <= last; ++row) {
      const ColumnSpan& changed = b.changed[slot];
      slot = slot + 1 == ringRows ? 0 : slot + 1;
      // Without a branch: a row that changes nothing widens the span by nothing.
      const bool any = changed.begin < changed.end;
      span.begin = std::min(span.begin, any ? changed.begin : width);
      span.end = std::max(span.end, any ? changed.end : 0);
    }
    return span;
  }

  // Row `row` of the frame as box pass `pass` reads it: Feather along the row for the first
  // pass, the pass before's output for the others.
  const uint8_t* BoxInput(int32_t pass, int32_t row) {
    BoxPass& b = box_[pass];
    for (; b.nextInput <= row; ++b.nextInput) {
      uint8_t* slot = b.inputs[b.nextInput];
      ColumnSpan& changed = b.changed[b.nextInput % BoxRingRows(f_.featherRadius)];
      if (pass > 0) {
        changed = Boxed(pass - 1, b.nextInput, slot);
        continue;
      }
      Unfeathered(b.nextInput, unfeathered_[0]);
      stages_.featherRow(unfeathered_[0], slot, kernelScratch_[0], frame_.width, f_);
      changed = ColumnSpan{0, frame_.width};
      if (b.nextInput > b.firstInput)
        stages_.changedBlocks(slot, b.inputs[b.nextInput - 1], frame_.width, &changed.begin,
                              &changed.end);
    }
    return b.inputs[row];
  }

  const PixelStages& stages_;
  const FrameImages& frame_;
  const MatteFactors& f_;
  const RowFeed* feed_;
  RowSlots<uint8_t> unrefined_, refined_, kernelScratch_;
  RowSlots<uint8_t> grown_, prefix_;
  bool growStarted_ = false;
  int32_t firstVirtual_ = 0, nextVirtual_ = 0;
  RowSlots<uint8_t> unfeathered_;
  BoxPass box_[kBoxPasses];
  RowSlots<Pixel8> plates_;
  RowSlots<uint32_t> plateColumn_, enteringEntries_, leavingEntries_;
  bool plateStarted_ = false;
  int32_t nextPlate_ = 0;
};

struct OnePass {
  const PixelStages& stages;
  const FrameImages& frame;
  const RenderSettings& settings;
  int32_t passes;
  bool streaming;
  RowRange band;
  // With matte controls on, the matte and its apply step take the keyer's place.
  bool matte;
  const MatteFactors& factors;
  MatteRows matteRows;
  // stage[0] holds the keyed rows (in the matte view if asked) with the shadow, stage[k] the
  // rows after pass k; the last pass writes its rows straight into the output.
  StageRows stage[kMaxSmoothingPasses];
  const RowFeed* feed;

  // Lays the rings out in the block at base, aligned to a cache line, and returns its size; a
  // null base only measures.
  size_t Carve(unsigned char* base) {
    size_t offset = 0;
    if (matte) matteRows.Carve(base, &offset);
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
    return y < RowsWorked(0).end ? FedInputRow(frame, feed, y) : nullptr;
  }
  void Done(int32_t y) const {
    if (feed != nullptr && band.Contains(y)) feed->outputDone(feed->context, y);
  }

  // Whether the keyer streams row y straight into the output when no pass follows: when the
  // frame streams and no shadow is still to fall on the row.
  bool StreamsStraightOut(int32_t y) const {
    return streaming && !settings.dropShadow && band.Contains(y);
  }
  // Where the keyer leaves row y when no pass follows: in the output itself while the output
  // stays in the caches or nothing is cast on it; otherwise, and for the rows above the band,
  // in a row of scratch, which streams out whole when the shadow has fallen on it.
  Pixel8* FinishedRow(int32_t y, Pixel8* scratchRow) const {
    return (streaming && !StreamsStraightOut(y)) || !band.Contains(y) ? scratchRow
                                                                      : OutputRow(y);
  }
  void Finish(int32_t y, const Pixel8* row) const {
    if (streaming && band.Contains(y) && !StreamsStraightOut(y))
      stages.copyRow(row, OutputRow(y), frame.width, true);
  }

  void KeyShadowMatte(int32_t y) {
    const StageRows& keyed = stage[0];
    // Without a pass nothing reads the keyed rows back.
    Pixel8* row = passes == 0 ? FinishedRow(y, keyed.pixels[y]) : keyed.pixels[y];
    const bool streamed = passes == 0 && StreamsStraightOut(y);
    // Only the shadow and the passes read the mask.
    uint8_t* mask = passes > 0 || settings.dropShadow ? keyed.masks[y] : nullptr;
    // Without Spill the apply step reads no screen colour: the plain one serves.
    if (matte && factors.plateRadius > 0 && factors.spillWeight != 0) {
      // The refined row first: making it starts the plate's window at the first row it reaches.
      const uint8_t* refined = matteRows.Refined(y);
      stages.plateApplyMatteRow(InputRow(y), matteRows.Plate(y), refined, row, frame.width,
                                factors, settings.maskOnly, mask, streamed);
    } else if (matte) {
      stages.applyMatteRow(InputRow(y), matteRows.Refined(y), row, frame.width, factors,
                           settings.maskOnly, mask, streamed);
    } else {
      stages.keyRow(InputRow(y), row, frame.width, settings.keyColor, settings.similarity,
                    settings.maskOnly, mask, InputRow(y + 1), streamed);
    }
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

  void Run() {
    const RowRange keyed = RowsWorked(0);
    for (int32_t front = keyed.begin; front < keyed.end + passes; ++front) {
      if (keyed.Contains(front)) KeyShadowMatte(front);
      for (int32_t pass = 1; pass <= passes; ++pass) {
        const int32_t y = front - pass;
        if (RowsWorked(pass).Contains(y)) Smooth(pass, y);
      }
      Done(front - passes);
    }
  }
};

// The frame keyed straight into the output, and shown as a matte if asked: what a frame gets
// when no later stage needs a mask, or when the rings cannot be had. The matte is made and
// applied as the row is read, without Shrink/Grow, Feather and Local screen, which need rings.
void KeyAndMatte(const OnePass& render) {
  const FrameImages& f = render.frame;
  const RenderSettings& s = render.settings;
  for (int32_t y = render.band.begin; y < render.band.end; ++y) {
    const Pixel8* input = render.InputRow(y);
    Pixel8* output = render.OutputRow(y);
    if (render.matte) {
      render.stages.matteAndApplyRow(input, output, f.width, render.factors, s.maskOnly,
                                     render.streaming);
    } else {
      render.stages.keyRow(input, output, f.width, s.keyColor, s.similarity, s.maskOnly,
                           nullptr, render.InputRow(y + 1), render.streaming);
    }
    render.Done(y);
  }
}

// A band with its rows through `feed`, or straight from and to the frame when it is null.
RenderResult RenderFedBand(const PixelStages& stages, const FrameImages& f,
                           const RenderSettings& s, int32_t firstRow, int32_t rowCount,
                           const RowFeed* feed) {
  const RowRange band{std::max(firstRow, int32_t(0)),
                      int32_t(std::min(int64_t(firstRow) + std::max(rowCount, int32_t(0)),
                                       int64_t(f.height)))};
  if (f.width <= 0 || band.begin >= band.end) return RenderResult::kComplete;
  // Decided for the whole frame, whatever the band: the output goes past the caches when the
  // frame cannot stay in them.
  const bool streaming = OutputStreams(f.width, f.height);
  const bool matte = MatteControlsOn(s.matte);
  const MatteFactors factors = matte ? MakeMatteFactors(s) : MatteFactors{};
  OnePass render{stages,  f,       s, SmoothingPassesToRun(s), streaming, band, matte,
                 factors, {stages, f, factors, feed}, {}, feed};
  const bool needsMask = s.dropShadow || render.passes > 0;
  const bool needsRings = needsMask || factors.growRadius > 0 || factors.featherRadius > 0 ||
                          factors.plateRadius > 0;
  // The slack aligns the rings to a cache line.
  void* scratch = needsRings ? AllocateScratch(render.Carve(nullptr) + kCacheLine) : nullptr;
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
  return needsRings && scratch == nullptr ? RenderResult::kScratchRefused
                                           : RenderResult::kComplete;
}

}  // namespace

RenderResult RenderBand(const PixelStages& stages, const FrameImages& frame,
                        const RenderSettings& settings, int32_t firstRow, int32_t rowCount) {
  return RenderFedBand(stages, frame, settings, firstRow, rowCount, nullptr);
}

RenderResult RenderBand(const PixelStages& stages, const FrameImages& frame,
                        const RenderSettings& settings, int32_t firstRow, int32_t rowCount,
                        const RowFeed& feed) {
  return RenderFedBand(stages, frame, settings, firstRow, rowCount, &feed);
}

RenderResult RenderFrame(const PixelStages& stages, const FrameImages& frame,
                         const RenderSettings& settings) {
  return RenderBand(stages, frame, settings, 0, frame.height);
}

}  // namespace vesperine
