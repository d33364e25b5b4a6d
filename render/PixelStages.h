// The row kernels of the keying pipeline. Each works on one row through explicit pointers and
// a width, trusts its arguments, reports nothing and never calls the host.
//
// A row is `width` Pixel8; its mask row is `width` bytes: the keyer writes 31 for a kept pixel
// and 0 for a keyed one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "host/Pixel8.h"

namespace vesperine {

// The key colour as every stage takes it: red in bits 0-7, green in 8-15, blue in 16-23.
using KeyColor = uint32_t;

constexpr KeyColor MakeKeyColor(uint8_t red, uint8_t green, uint8_t blue) {
  return KeyColor(red) | KeyColor(green) << 8 | KeyColor(blue) << 16;
}
constexpr uint8_t KeyRed(KeyColor key) { return uint8_t(key); }
constexpr uint8_t KeyGreen(KeyColor key) { return uint8_t(key >> 8); }
constexpr uint8_t KeyBlue(KeyColor key) { return uint8_t(key >> 16); }

// A pixel's four bytes as one word, in memory order, as the kernels work on them.
inline uint32_t PixelWord(const Pixel8& pixel) {
  uint32_t word;
  std::memcpy(&word, &pixel, sizeof word);
  return word;
}

// Mask entry of a kept pixel, and of a pixel a smoothing pass softened.
constexpr uint8_t kMaskKept = 31;
constexpr uint8_t kMaskKeyed = 0;

// Shadow offset and colour, and the shadow as the matte view shows it.
constexpr int32_t kShadowOffset = 4;
constexpr Pixel8 kShadowPixel = {0, 0, 0, 128};
constexpr Pixel8 kShadowPixelInMatte = {128, 128, 128, 128};

// A pixel is smoothed when its plus-shaped mask sum lies in 1..kSmoothSumLimit-1.
constexpr unsigned kSmoothSumLimit = 128;

// Frames whose output is larger than this are written past the caches: they would not stay
// there anyway, and streaming spares the processor reading each output line before writing it.
constexpr size_t kStreamingBytes = size_t(16) << 20;

inline bool OutputStreams(int32_t width, int32_t height) {
  return size_t(width) * size_t(height) * sizeof(Pixel8) > kStreamingBytes;
}

// The copies one row is smoothed from, and where its results go. row[-1] and row[width] (in
// both the mask and the pixels) repeat the row's end entries. The kernel writes every entry of
// maskOut and imageOut: a smoothed pixel's results, and maskRow's and row's values everywhere
// else; a null maskOut is not written. No output may overlap the copies. `streaming` writes
// imageOut past the caches, as the keyer's flag does.
struct SmoothingRow {
  const uint8_t* maskUp;
  const uint8_t* maskRow;
  const uint8_t* maskDown;
  const Pixel8* up;
  const Pixel8* row;
  const Pixel8* down;
  uint8_t* maskOut;
  Pixel8* imageOut;
  int32_t width;
  bool streaming;
};

// The row kernels of the render, which passes over the frame once. Each does for one row what
// its stage does for a frame; `streaming` writes the output past the caches (then
// EndStreamingFn must run before the frame is handed back). A null mask is not written.
//
// The keyer fetches the row `ahead` (the next input row, or null) into the caches as it goes,
// so that memory keeps delivering while the later stages work on rows already fetched.
//
// Keying: a pixel whose colour matches keyColor keeps its colour at alpha 0, every other pixel
// is copied whole; the mask gets kMaskKeyed or kMaskKept. Similarity 0 matches exactly;
// otherwise each halved channel must differ from the key's by less than similarity. The matte
// view (showMaskOnly) then sets blue, green and red of every output pixel to its alpha, in the
// same pass, so that the row is not read back for it. The output may be the input row itself.
using KeyRowFn = void (*)(const Pixel8* input, Pixel8* output, int32_t width, KeyColor keyColor,
                          int16_t similarity, bool showMaskOnly, uint8_t* mask,
                          const Pixel8* ahead, bool streaming);
// Casts onto `row` the shadow of the mask row `offset` rows up (0..kShadowOffset): a pixel
// whose own mask entry (targetMask) is keyed becomes `shadow` (kShadowPixel, or
// kShadowPixelInMatte on a row keyed as the matte view) where the entry `offset` columns left
// in sourceMask is not.
using ShadowRowFn = void (*)(Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask,
                             int32_t width, int32_t offset, Pixel8 shadow);
// Every pixel whose plus-shaped mask sum lies in 1..kSmoothSumLimit-1 becomes a weighted
// average of itself and its four neighbours and is marked kMaskKept.
using SmoothRowFn = void (*)(const SmoothingRow& row);
using CopyRowFn = void (*)(const Pixel8* from, Pixel8* to, int32_t width, bool streaming);
using EndStreamingFn = void (*)();

// --- The matte stages ---
//
// A matte row is `width` bytes, 0 where the screen shows through fully and 255 where the
// subject is solid. The matte kernels take the constants of one frame's settings, worked out
// once per frame (MakeMatteFactors in RenderFrame.h), so that no pixel needs a division.
//
// Colours here are indexed in pixel memory order: 0 blue, 1 green, 2 red.
struct MatteFactors {
  KeyColor keyColor;
  bool screenDifference;
  // Colour match. A pixel's distance d is the largest of its three halved channel differences
  // from the key (0..127). Similarity 0 keys exactly the key colour; otherwise the matte is
  // min(255, (t * rampFactor + 2^15) >> 16) with t = clamp(d - rampOrigin, 0, rampSteps):
  // 0 below Similarity, full from Similarity + Softness on.
  bool exactMatch;
  int32_t rampOrigin;   // Similarity - 1
  int32_t rampSteps;    // Softness + 1
  uint32_t rampFactor;  // round(255 * 2^16 / rampSteps)
  // Screen difference, and the spill limit: the key's strongest channel and the two others,
  // strongest < 0 when the key has no single strongest channel.
  int32_t strongest, firstOther, secondOther;
  // The screen a pixel holds, scaled by 100: 100 * strongest - firstWeight * first -
  // secondWeight * second (the weights add up to Mix strength, to a percent; at most 100). The matte is then
  // min(255, (x * screenFactor + 2^23) >> 24) with x = max(0, screenOrigin - 100 * that).
  int32_t firstWeight, secondWeight;
  int32_t screenOrigin;   // the key's own difference * (100 - Clip black)
  uint64_t screenFactor;  // round(255 * 2^24 / (the key's difference * (Clip white - Clip black)))
  // Spill: 0..256, the share of the despilled colour in the result, in 256ths.
  uint32_t spillWeight;
  // With Spill on, a partly kept pixel's matte is at least what it needs to be the key mixed
  // with a colour in range: in channel i, ceil((c - k) * aboveKey[i] / 2^16) above the key's
  // level k, ceil((k - c) * belowKey[i] / 2^16) below it, the largest of the three.
  // aboveKey[i] = ceil(255 * 2^16 / (255 - k)), belowKey[i] = ceil(255 * 2^16 / k) (0 where
  // no level lies that side).
  uint32_t aboveKey[3], belowKey[3];
  // A kept pixel of screen difference e > 0 (as above, scaled by 100) holds
  // (e * spillShareFactor + 2^23) >> 24 255ths of screen light, with spillShareFactor =
  // round(255 * 2^24 / the key's own difference), where the key has a strongest channel;
  // a share of 1..254 is unmixed from the key at max(255 - share, the least matte above).
  uint32_t spillShareFactor;
  // Shrink/Grow: the window's radius (0 for none) and whether it dilates (grows) or erodes.
  int32_t growRadius;
  bool dilate;
  // Feather: the box's radius (0 for none), and round(2^22 / (2 * radius + 1)), with which
  // (sum * boxReciprocal + 2^21) >> 22 is the box's rounded average of any sum of its window.
  int32_t featherRadius;
  uint32_t boxReciprocal;
  // Local screen, in Screen difference: the window's radius (0 for none). A pixel is pure
  // screen where 100 * its screen difference is at least pureOrigin (the key's difference *
  // 70: Clip black 30 keys it whole). Against a plate colour of difference p > 0 (1 where
  // not), a pixel of difference e holds x = 100 * e * kScreenShareFactors[p] of screen
  // (255ths in 2^24ths, kScreenShareFactors[p] = round(255 * 2^24 / p)); its matte is then
  // min(255, (((plateOrigin - x) >> 8) * plateClipFactor + 2^39) >> 40) where x is below
  // plateOrigin (255 * (100 - Clip black) << 24), else 0, with plateClipFactor =
  // round(2^24 / (Clip white - Clip black)); 0 there makes a step: 255 below plateOrigin.
  int32_t plateRadius;
  int32_t pureOrigin;
  uint64_t plateOrigin;
  uint32_t plateClipFactor;
};

// The matte of each pixel of a row, as the factors' mode defines it.
using MatteRowFn = void (*)(const Pixel8* input, uint8_t* matte, int32_t width,
                            const MatteFactors& factors);
// out[x] becomes the largest (dilate) or smallest of in[x - growRadius .. x + growRadius],
// the row's end entries repeated beyond them. `scratch` holds `width` bytes the kernel may use.
// out must not overlap in.
using GrowRowFn = void (*)(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
                           const MatteFactors& factors);
// out[x] becomes the larger (dilate) or smaller of a[x] and b[x]; out may be a or b.
using ExtremeRowFn = void (*)(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width,
                              bool dilate);
// Three box passes of radius featherRadius along the row (its end entries repeated beyond
// them), each rounding its averages to whole levels, from in into out. `scratch` holds `width`
// bytes. out must not overlap in.
using FeatherRowFn = void (*)(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
                              const MatteFactors& factors);
// One step of a box pass down the rows: sums[x] += entering[x] - leaving[x] (a null leaving
// takes nothing out), then out[x] becomes the rounded average of sums[x] over the box's
// 2 * featherRadius + 1 rows (a null out is not written). `previous`, when not null, holds
// the averages of the sums as they were before this step (the step before's out, which may be
// out itself): where an entry leaves as it enters, the average is taken from there.
using BoxRowFn = void (*)(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving,
                          const uint8_t* previous, uint8_t* out, int32_t width,
                          const MatteFactors& factors);
// Where two matte rows differ, in whole blocks of kChangedBlock entries from entry 0 (the last
// block cut at the rows' end): [*begin, *end) becomes the least run of blocks that holds every
// x with a[x] != b[x], and both become 0 where the rows are equal. The box passes down the
// rows work only where their window's rows change.
constexpr int32_t kChangedBlock = 64;
using ChangedBlocksFn = void (*)(const uint8_t* a, const uint8_t* b, int32_t width,
                                 int32_t* begin, int32_t* end);
// The output row from the input and its matte: alpha becomes the input's alpha scaled by the
// matte, round(alpha * matte / 255); Spill takes the screen's light out of every pixel the
// matte keeps anything of, first lifting its matte to at least the one its colour needs (see
// aboveKey); in Screen difference a partly kept pixel is unmixed from the key at the matte its
// colour gives before Clip black and Clip white (so lifted too); a pixel of matte 0 keeps its
// colour. The matte view and the mask
// (kMaskKept where the matte is above 0) as the keyer has them. The output may be the input.
using ApplyMatteRowFn = void (*)(const Pixel8* input, const uint8_t* matte, Pixel8* output,
                                 int32_t width, const MatteFactors& factors, bool showMaskOnly,
                                 uint8_t* mask, bool streaming);
// The matte of each pixel and the apply step on it in one pass over the input, with no matte
// row between them: the output equals MatteRowFn's matte applied by ApplyMatteRowFn (with no
// mask), for the frames whose matte needs no rows around it. The output may be the input.
using MatteAndApplyRowFn = void (*)(const Pixel8* input, Pixel8* output, int32_t width,
                                    const MatteFactors& factors, bool showMaskOnly,
                                    bool streaming);

// --- Local screen: the screen colour behind each pixel, estimated from the pure screen ---
//
// The plate is the mean colour of the pure-screen pixels (see MatteFactors::pureOrigin) in the
// square window of plateRadius around a pixel, within the frame; the key colour where the
// window holds none. It is summed down the rows, then along them: a pixel's entry, and the
// sums of a column, are four numbers: blue, green and red of the pure pixels and their count.

// The widest window, and the most pure pixels it holds.
constexpr int32_t kMaxPlateRadius = 50;
constexpr int32_t kMaxPlateCount = (2 * kMaxPlateRadius + 1) * (2 * kMaxPlateRadius + 1);

// entries[4x..4x+3] become input[x]'s colour and a count of 1 where it is pure, zeros
// elsewhere.
using PlateEntriesRowFn = void (*)(const Pixel8* input, uint32_t* entries, int32_t width,
                                   const MatteFactors& factors);
// One step of the window down the rows: column[i] += entering[i] - leaving[i] over 4 * width
// entries (a null row adds or takes nothing); then, where plate is not null, plate[x] becomes
// the rounded mean colour of the pure pixels the columns x - plateRadius .. x + plateRadius
// within the row count, or the key colour where they count none (alpha 0 either way).
using PlateRowFn = void (*)(uint32_t* column, const uint32_t* entering, const uint32_t* leaving,
                            Pixel8* plate, int32_t width, const MatteFactors& factors);
// The Screen difference matte of each pixel against its own screen colour in plate, as
// MatteFactors::plateOrigin defines it.
using PlateMatteRowFn = void (*)(const Pixel8* input, const Pixel8* plate, uint8_t* matte,
                                 int32_t width, const MatteFactors& factors);
// The apply step with each pixel's screen colour in plate in place of the key colour: Spill
// lifts to, unmixes from and measures the screen light against it.
using PlateApplyMatteRowFn = void (*)(const Pixel8* input, const Pixel8* plate,
                                      const uint8_t* matte, Pixel8* output, int32_t width,
                                      const MatteFactors& factors, bool showMaskOnly,
                                      uint8_t* mask, bool streaming);

// One implementation of every row kernel.
struct PixelStages {
  const char* name;
  KeyRowFn keyRow;
  ShadowRowFn shadowRow;
  SmoothRowFn smoothRow;
  CopyRowFn copyRow;
  EndStreamingFn endStreaming;
  MatteRowFn matteRow;
  GrowRowFn growRow;
  ExtremeRowFn extremeRow;
  FeatherRowFn featherRow;
  BoxRowFn boxRow;
  ApplyMatteRowFn applyMatteRow;
  MatteAndApplyRowFn matteAndApplyRow;
  PlateEntriesRowFn plateEntriesRow;
  PlateRowFn plateRow;
  PlateMatteRowFn plateMatteRow;
  PlateApplyMatteRowFn plateApplyMatteRow;
  ChangedBlocksFn changedBlocks;
};

// The readable definitions every faster variant must equal byte for byte, as a table for the
// tests and the benchmark.
const PixelStages& ReferenceStages();

// The variant the render uses on this processor.
const PixelStages& SelectedStages();

namespace reference {

// The reference never streams; the fast variants call it for the pixels their vectors leave.
void KeyRow(const Pixel8* input, Pixel8* output, int32_t width, KeyColor keyColor,
            int16_t similarity, bool showMaskOnly, uint8_t* mask, const Pixel8* ahead,
            bool streaming);
void ShadowRow(Pixel8* row, const uint8_t* sourceMask, const uint8_t* targetMask, int32_t width,
               int32_t offset, Pixel8 shadow);
void SmoothRow(const SmoothingRow& row);
void CopyRow(const Pixel8* from, Pixel8* to, int32_t width, bool streaming);
void MatteRow(const Pixel8* input, uint8_t* matte, int32_t width, const MatteFactors& factors);
void GrowRow(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
             const MatteFactors& factors);
void ExtremeRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width, bool dilate);
void FeatherRow(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
                const MatteFactors& factors);
void BoxRow(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving,
            const uint8_t* previous, uint8_t* out, int32_t width, const MatteFactors& factors);
void ChangedBlocks(const uint8_t* a, const uint8_t* b, int32_t width, int32_t* begin,
                   int32_t* end);
void ApplyMatteRow(const Pixel8* input, const uint8_t* matte, Pixel8* output, int32_t width,
                   const MatteFactors& factors, bool showMaskOnly, uint8_t* mask,
                   bool streaming);
void MatteAndApplyRow(const Pixel8* input, Pixel8* output, int32_t width,
                      const MatteFactors& factors, bool showMaskOnly, bool streaming);
void PlateEntriesRow(const Pixel8* input, uint32_t* entries, int32_t width,
                     const MatteFactors& factors);
void PlateRow(uint32_t* column, const uint32_t* entering, const uint32_t* leaving, Pixel8* plate,
              int32_t width, const MatteFactors& factors);
void PlateMatteRow(const Pixel8* input, const Pixel8* plate, uint8_t* matte, int32_t width,
                   const MatteFactors& factors);
void PlateApplyMatteRow(const Pixel8* input, const Pixel8* plate, const uint8_t* matte,
                        Pixel8* output, int32_t width, const MatteFactors& factors,
                        bool showMaskOnly, uint8_t* mask, bool streaming);

// The rounded mean of `count` (1..kMaxPlateCount) levels that add up to `sum` is exactly
// ((2 * sum + count) * kPlateMeanFactors[count]) >> kPlateMeanShift, as PlateRow works it.
constexpr int32_t kPlateMeanShift = 39;
extern const uint64_t* const kPlateMeanFactors;
// round(255 * 2^24 / p) for every screen difference p (times 100) of a plate colour, 1..25500,
// as PlateMatteRow takes it (see MatteFactors::plateOrigin).
extern const uint32_t* const kPlateShareFactors;

}  // namespace reference
}  // namespace vesperine
