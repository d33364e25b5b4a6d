// The render of one frame: format negotiation, the white fill, and the keying pipeline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/HostContext.h"
#include "render/PixelStages.h"

namespace vesperine {

// The five parameter values as the pipeline uses them.
struct RenderSettings {
  uint32_t keyColor;         // red | green << 8 | blue << 16
  int16_t similarity;        // integer part of the slider; 0 matches exactly
  int32_t smoothingPasses;   // 0 (None), 1 (Low) or 2 (High)
  bool maskOnly;
  bool dropShadow;
};

// Reads the parameter values from entries 1 to 5 of the list.
RenderSettings ReadRenderSettings(ParamList params);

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

// Keys the input into the output and runs the stages the settings ask for. Returns kErrNone,
// or kErrOutOfMemory when the mask could not be allocated: the frame is then keyed and shown
// as a matte if asked, but carries no shadow and no smoothing.
int32_t RenderFrame(const PixelStages& stages, const FrameImages& frame,
                    const RenderSettings& settings);

// For the hosts that negotiate formats, checks that the output is kFormatBgra8 and returns
// kErrUnsupportedFormat with the output untouched otherwise. Then fills the output opaque white
// and renders the frame. Returns kErrNone, kErrSuiteUnavailable when the format suite cannot be
// had (the frame is rendered unchecked), or kErrOutOfMemory as RenderFrame does.
int32_t HandleRender(HostContext* host, EffectReply* reply, ParamList params,
                     ImageBuffer* output);

}  // namespace vesperine
