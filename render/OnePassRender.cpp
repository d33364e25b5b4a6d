// The render of a band of rows in one pass from top to bottom. Every stage runs row by row,
// each lagging the one before by the rows it reads: the keyer makes row y (grey in the matte
// view) and its mask row, the shadow falls onto row y from the keyer's mask rows y - 4 and y,
// smoothing pass k works on row y - k. The rows in flight live in small rings that stay
// in the core's caches, and each finished row goes to the output once.
//
// Smoothing changes pixels only near the edges of the matte. With two passes, each skips the
// blocks of a row that no edge comes near, where the last pass copies the keyed row: on a green
// screen that is most of the frame.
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

// Sets of a row's blocks of kMaskBlockPixels, as bits: block b is bit b % 64 of word b / 64.
int32_t BlocksIn(int32_t width) { return (width + kMaskBlockPixels - 1) / kMaskBlockPixels; }
int32_t WordsFor(int32_t blocks) { return (blocks + 63) / 64; }

bool HasBlock(const uint64_t* set, int32_t block) { return (set[block / 64] >> (block % 64)) & 1; }

// The first block from `from` on (up to `count`) that the set holds, or does not hold.
int32_t FindBlock(const uint64_t* set, int32_t from, int32_t count, bool held) {
  for (int32_t word = from / 64; word * 64 < count; ++word) {
    uint64_t bits = held ? set[word] : ~set[word];
    if (word == from / 64) bits &= ~uint64_t(0) << (from % 64);
    if (bits != 0) return std::min(word * 64 + __builtin_ctzll(bits), count);
  }
  return count;
}

// The blocks of the set and their neighbours either side, of `count` blocks.
void Widen(const uint64_t* set, int32_t count, uint64_t* widened) {
  const int32_t words = WordsFor(count);
  for (int32_t word = 0; word < words; ++word) {
    uint64_t bits = set[word] | set[word] << 1 | set[word] >> 1;
    if (word > 0) bits |= set[word - 1] >> 63;
    if (word + 1 < words) bits |= set[word + 1] << 63;
    widened[word] = bits;
  }
  if (count % 64 != 0) widened[words - 1] &= (uint64_t(1) << (count % 64)) - 1;
}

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
  // With skipping, sets of blocks: of each keyed mask row, those that hold a keyed entry and
  // then those that hold a kept one (contents); for each stage k from 1, those of its rows that
  // hold its values (made[k]); and four to work in.
  RowSlots<uint64_t> contents;
  RowSlots<uint64_t> made[kMaxSmoothingPasses];
  RowSlots<uint64_t> blockSets;

  // Skipping pays where it spares a pass before the last: the last pass writes every pixel of
  // its rows anyway, and finds where it has work faster than the blocks would tell it.
  bool SkipsQuietBlocks() const { return passes > 1; }

  // Lays the rings out in the block at base, aligned to a cache line, and returns its size; a
  // null base only measures.
  size_t Carve(unsigned char* base) {
    size_t offset = 0;
    // With skipping, the keyed rows stay until the last pass has taken from them what the
    // passes before it left as it was: the rows above, at and below its own.
    const int32_t keyedRows = SkipsQuietBlocks() ? passes + 2 : kPassRows;
    stage[0].pixels = RowSlots<Pixel8>(base, &offset, frame.width, keyedRows);
    stage[0].masks =
        RowSlots<uint8_t>(base, &offset, frame.width, std::max(keyedRows, kKeyedMaskRows));
    for (int32_t k = 1; k < passes; ++k) {
      stage[k].pixels = RowSlots<Pixel8>(base, &offset, frame.width, kPassRows);
      stage[k].masks = RowSlots<uint8_t>(base, &offset, frame.width, kPassRows);
    }
    if (SkipsQuietBlocks()) {
      const int32_t words = WordsFor(BlocksIn(frame.width));
      // The last pass looks `passes` rows either side of its own.
      contents = RowSlots<uint64_t>(base, &offset, 2 * words, 2 * passes + 1);
      for (int32_t k = 1; k < passes; ++k)
        made[k] = RowSlots<uint64_t>(base, &offset, words, kPassRows);
      blockSets = RowSlots<uint64_t>(base, &offset, words, 4);
    }
    return offset;
  }

  // The rows stage `stage` (0 the keyer, k pass k) works on: those that the stages after it
  // read around the band. The keyer also makes the mask rows the shadow reaches back to.
  RowRange RowsWorked(int32_t stage) const {
    const int32_t reach = passes - stage;
    const int32_t shadowReach = stage == 0 && settings.dropShadow ? kShadowOffset : 0;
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
    if (settings.dropShadow && y - kShadowOffset >= RowsWorked(0).begin)
      stages.shadowRow(row, keyed.masks[y - kShadowOffset], keyed.masks[y], frame.width,
                       settings.maskOnly ? kShadowPixelInMatte : kShadowPixel);
    if (passes == 0) Finish(y, row);
  }

  // The blocks of row y where pass `pass` works. A pass smooths only where its mask holds
  // both keyed and kept entries within one row and column, so pass k has nothing to do where
  // the keyer's mask holds only one of them within k rows and a block either side: there the
  // rows are still the keyed ones. What lies beyond the rows the band keys does not count, as
  // beyond the frame: no pass reads it.
  const uint64_t* FindWork(int32_t pass, int32_t y) const {
    const int32_t blocks = BlocksIn(frame.width), words = WordsFor(blocks);
    uint64_t* keyedNear = blockSets[0];
    uint64_t* keptNear = blockSets[1];
    uint64_t* work = blockSets[2];
    uint64_t* widened = blockSets[3];
    std::fill(keyedNear, keyedNear + words, 0);
    std::fill(keptNear, keptNear + words, 0);
    const RowRange keyed = RowsWorked(0);
    for (int32_t r = std::max(y - pass, keyed.begin); r < std::min(y + pass + 1, keyed.end); ++r) {
      const uint64_t* rowContents = contents[r];
      for (int32_t word = 0; word < words; ++word) {
        keyedNear[word] |= rowContents[word];
        keptNear[word] |= rowContents[words + word];
      }
    }
    Widen(keyedNear, blocks, widened);
    Widen(keptNear, blocks, work);
    for (int32_t word = 0; word < words; ++word) work[word] &= widened[word];
    return work;
  }

  // Before pass `pass` works the blocks in `work` of row y, gives stage pass - 1 its values
  // wherever the pass reads them: in the rows above, at and below, in those blocks and the one
  // either side. The pass before left the blocks it skipped as the keyer made them.
  void MakeWhatPassReads(int32_t pass, int32_t y, const uint64_t* work) const {
    const StageRows& into = stage[pass - 1];
    const int32_t blocks = BlocksIn(frame.width), words = WordsFor(blocks);
    uint64_t* read = blockSets[3];
    Widen(work, blocks, read);
    for (int32_t r : {y > 0 ? y - 1 : y, y, y + 1 < frame.height ? y + 1 : y}) {
      uint64_t* rowMade = made[pass - 1][r];
      for (int32_t word = 0; word < words; ++word) {
        for (uint64_t missing = read[word] & ~rowMade[word]; missing != 0;
             missing &= missing - 1) {
          const int32_t begin = (word * 64 + __builtin_ctzll(missing)) * kMaskBlockPixels;
          const int32_t width = std::min(begin + kMaskBlockPixels, frame.width) - begin;
          stages.copyRow(stage[0].pixels[r] + begin, into.pixels[r] + begin, width, false);
          std::memcpy(into.masks[r] + begin, stage[0].masks[r] + begin, size_t(width));
        }
        rowMade[word] |= read[word];
      }
    }
  }

  // Pass `pass` (from 1) on row y, from the rows the stage before it left. The last pass works
  // only on the band's rows and writes them into the output, past the caches when it streams,
  // and leaves no mask, as nothing reads it. With skipping, a pass works only the blocks where
  // FindWork finds work, and where it does not, the last pass copies the keyed row.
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
    const SmoothingRow whole = {from.masks[up],   from.masks[y],   from.masks[down],
                                from.pixels[up],  from.pixels[y],  from.pixels[down],
                                maskOut,          out,             frame.width,
                                last && streaming};
    auto smoothPixels = [&](int32_t begin, int32_t width) {
      stages.smoothRow(SmoothingRow{whole.maskUp + begin, whole.maskRow + begin,
                                    whole.maskDown + begin, whole.up + begin, whole.row + begin,
                                    whole.down + begin,
                                    maskOut != nullptr ? maskOut + begin : nullptr, out + begin,
                                    width, whole.streaming});
    };
    if (!SkipsQuietBlocks()) {
      from.pixels.Pad(y);
      from.masks.Pad(y);
      stages.smoothRow(whole);
      return;
    }
    const uint64_t* work = FindWork(pass, y);
    if (pass > 1) MakeWhatPassReads(pass, y, work);
    from.pixels.Pad(y);
    from.masks.Pad(y);
    const int32_t blocks = BlocksIn(frame.width);
    const Pixel8* keyedRow = stage[0].pixels[y];
    for (int32_t first = 0, next; first < blocks; first = next) {
      const bool works = HasBlock(work, first);
      next = FindBlock(work, first, blocks, !works);
      const int32_t begin = first * kMaskBlockPixels;
      const int32_t width = std::min(next * kMaskBlockPixels, frame.width) - begin;
      if (works) {
        smoothPixels(begin, width);
      } else if (last) {
        stages.copyRow(keyedRow + begin, out + begin, width, streaming);
      }
    }
    if (!last) std::copy(work, work + WordsFor(blocks), made[pass][y]);
  }

  void Run() const {
    const RowRange keyed = RowsWorked(0);
    for (int32_t front = keyed.begin; front < keyed.end + passes; ++front) {
      if (keyed.Contains(front)) {
        KeyShadowMatte(front);
        if (SkipsQuietBlocks()) {
          uint64_t* rowContents = contents[front];
          stages.maskBlocks(stage[0].masks[front], frame.width, rowContents,
                            rowContents + WordsFor(BlocksIn(frame.width)));
        }
      }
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
  OnePass render{stages, f, s, SmoothingPassesToRun(s), streaming, band, {}, {}, {}, {}};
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
