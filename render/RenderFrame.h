// The keying pipeline of one frame, as any host adapter drives it: the effect's render command,
// the frei0r module and the tests. It knows no host record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "render/PixelStages.h"

namespace vesperine {

// Where the matte comes from: the distance of each pixel to the key colour (Similarity and
// Softness), or how much more of the key's strongest channel a pixel holds than of the other
// two, against the same difference of the key itself.
enum class KeyMode : uint8_t { kColourMatch, kScreenDifference };

// The matte controls that the editors' and compositors' hosts add to the five. Every value is
// an integer in the unit named; at these defaults a frame renders as the five alone ask.
struct MatteSettings {
  KeyMode mode = KeyMode::kColourMatch;
  int16_t balance = 50;     // 0..100 %: the weight between the other two channels
  int16_t clipBlack = 0;    // 0..100 %: alpha at or below it becomes 0
  int16_t clipWhite = 100;  // 0..100 %: alpha at or above it becomes full
  int16_t softness = 0;     // 0..100, in halved channel levels beyond Similarity
  int16_t spill = 0;        // 0..100 %
  int16_t grow = 0;         // -20..20 pixels; negative shrinks
  int16_t feather = 0;      // 0..50 pixels
  int16_t mixStrength = 100;  // 0..100 %: how much of the Balance mix is measured against
  int16_t localScreen = 0;    // 0..50 pixels: the radius of the estimated screen colour; 0 none
};

// The ranges of the matte controls. A render takes every value clamped into its range.
constexpr int32_t kMaxGrowRadius = 20;
constexpr int32_t kMaxFeatherRadius = 50;
constexpr int32_t kMaxLocalScreenRadius = kMaxPlateRadius;
MatteSettings MatteInRange(const MatteSettings& matte);

// Whether any matte control changes a pixel: Balance and the clips count only with Screen
// difference. A render with none on takes the keyer's own path and renders its pixels.
bool MatteControlsOn(const MatteSettings& matte);

// How many rows (and columns) beyond a pixel its matte reads: Shrink/Grow's radius plus three
// times Feather's, one for each box pass, plus Local screen's radius in Screen difference.
int32_t MatteReach(const MatteSettings& matte);

// The parameter values as the pipeline uses them.
struct RenderSettings {
  KeyColor keyColor;
  int16_t similarity;        // integer part of the slider; 0 matches exactly
  int32_t smoothingPasses;   // 0 (None), 1 (Low) or 2 (High); beyond that counts as 2
  bool maskOnly;
  bool dropShadow;
  MatteSettings matte;
  // Pixels right and down from its caster that the shadow falls, from 0 to kShadowOffset: fewer
  // in a frame rendered at a reduced scale (a compositor's proxy), whose pixels are larger.
  int32_t shadowOffset = kShadowOffset;
};

// Input and output of one frame, each with its own stride; width and height are the area the
// two have in common.
struct FrameImages {
  const Pixel8* input;
  ptrdiff_t inputStride;
  Pixel8* output;
  ptrdiff_t outputStride;
  int32_t width;
  int32_t height;
};

constexpr int32_t kMaxSmoothingPasses = 2;

// The constants of the matte kernels for a frame of these settings (their matte clamped into
// range).
MatteFactors MakeMatteFactors(const RenderSettings& settings);

// The smoothing passes a render of these settings runs.
inline int32_t SmoothingPassesToRun(const RenderSettings& settings) {
  return std::clamp(settings.smoothingPasses, int32_t(0), kMaxSmoothingPasses);
}

// The shadow's offset a render of these settings casts; the band reach allows for no more.
inline int32_t ShadowOffsetToCast(const RenderSettings& settings) {
  return std::clamp(settings.shadowOffset, int32_t(0), kShadowOffset);
}

enum class RenderResult {
  kComplete,
  // The scratch memory of the masked stages could not be had: the frame is keyed and shown as
  // a matte if asked, but carries no shadow, no smoothing, and no Shrink/Grow or Feather.
  kScratchRefused,
};

// How far around an output pixel the stages read the input: the shadow falls from at most
// kShadowOffset rows up and columns left, and each smoothing pass reaches one row and one
// column further on every side. The matte stages reach MatteReach rows and columns further on
// every side.
constexpr int32_t kBandReachAbove = kShadowOffset + kMaxSmoothingPasses;
constexpr int32_t kBandReachBelow = kMaxSmoothingPasses;
constexpr int32_t kBandReachLeft = kShadowOffset + kMaxSmoothingPasses;
constexpr int32_t kBandReachRight = kMaxSmoothingPasses;

// Renders output rows [firstRow, firstRow + rowCount) of the frame (clipped to it), equal byte
// for byte to the same rows of RenderFrame, so that any split of a frame into bands renders the
// frame. Reads input rows firstRow - kBandReachAbove - MatteReach to firstRow + rowCount - 1 +
// kBandReachBelow + MatteReach, clipped to the frame, and writes no other output row. Bands of
// one frame may render at once on different threads.
RenderResult RenderBand(const PixelStages& stages, const FrameImages& frame,
                        const RenderSettings& settings, int32_t firstRow, int32_t rowCount);

// A band whose rows its caller makes and takes one at a time: a host whose images the stages
// cannot read themselves (samples of other depths) converts each input row just before the
// stages first read it and each output row as soon as it is final, so that a row's source is
// still in the caches when its output is written. needInput(context, row) comes before the
// stages read input row `row` or any row above it: the caller makes every row up to it that it
// has not made yet, and keeps them readable to the end of the band. outputDone(context, row)
// comes once output row `row` of the band is final, the rows in order; the render writes no
// output row before the one before it is done, so all output rows may share one row of memory
// (an output stride of 0).
struct RowFeed {
  void* context;
  void (*needInput)(void* context, int32_t row);
  void (*outputDone)(void* context, int32_t row);
};

// RenderBand with its rows through `feed`.
RenderResult RenderBand(const PixelStages& stages, const FrameImages& frame,
                        const RenderSettings& settings, int32_t firstRow, int32_t rowCount,
                        const RowFeed& feed);

// Keys the input into the output and runs the stages the settings ask for, in one pass over
// the frame with a few rows of scratch memory: the frame as one band.
RenderResult RenderFrame(const PixelStages& stages, const FrameImages& frame,
                         const RenderSettings& settings);

}  // namespace vesperine
