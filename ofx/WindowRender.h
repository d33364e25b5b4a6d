// The render of one window of an image, in the terms of OpenFX images but with none of its
// records: pixel rectangles with y growing upwards, images whose row y starts at
// data + (y - bounds.y1) x rowBytes. The window is cut into bands that may render at once;
// no scratch image of the window is ever made.
//
// The frame (the source's region of definition) gives the picture its edges: the stages treat
// its first and last rows and columns as edges, whatever the window. Window pixels outside the
// frame are transparent black, and so are frame pixels outside the source image's bounds.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ofx/ImageDepths.h"
#include "render/RenderFrame.h"

namespace vesperine::ofx {

// x1 <= x < x2, y1 <= y < y2.
struct PixelRect {
  int32_t x1, y1, x2, y2;
};

PixelRect Intersection(const PixelRect& a, const PixelRect& b);
bool IsEmpty(const PixelRect& r);

// The source pixels the stages read to render `window`: the window grown by the stages' reach
// and by `matteReach` more on every side (rows above the window are those of larger y),
// clipped to the frame.
PixelRect InputRegion(const PixelRect& window, const PixelRect& frame, int32_t matteReach);

struct ImageView {
  void* data;  // the pixel at (bounds.x1, bounds.y1); null for an image that is not there
  PixelRect bounds;
  ptrdiff_t rowBytes;
  SampleDepth depth;
};

// Everything one window's render needs.
struct WindowJob {
  const PixelStages* stages;
  RenderSettings settings;
  ImageView source;
  ImageView output;
  PixelRect frame;
  PixelRect window;  // what the render fills: the render window within the output's bounds
  PixelRect active;    // the window within the frame
  int32_t matteReach;  // what the settings' matte controls read beyond the other stages
  PixelRect input;     // InputRegion(active, frame, matteReach)
};

WindowJob PlanWindow(const PixelStages& stages, const RenderSettings& settings,
                     const ImageView& source, const ImageView& output, const PixelRect& frame,
                     const PixelRect& renderWindow);

// Whether the stages run on the host's images themselves: 8-bit images, the source holding the
// whole input region, and a window that takes in the input region, as a render of the whole
// frame does. Any other render goes through scratch bands.
bool RendersInPlace(const WindowJob& job);

// Rows of the active region one scratch band renders; it holds the input rows the stages read
// around them as well.
constexpr int32_t kScratchBandRows = 64;

// Bytes of the scratch one thread renders its bands in: an 8-bit input band and one keyed
// output row. 0 when the render is in place or renders nothing; SIZE_MAX when it would not fit the
// address space.
size_t BandScratchBytes(const WindowJob& job);

// Fills the window's pixels outside the frame with transparent black.
void ClearOutsideFrame(const WindowJob& job);

// Band `band` of `bandCount` of the active rows, rendered and written to the output: on the
// images themselves when the render is in place, else in scratch bands through `scratch`, of
// BandScratchBytes(job) bytes. Bands of one window may render at once on different threads,
// each with scratch of its own.
RenderResult RenderWindowBand(const WindowJob& job, uint32_t band, uint32_t bandCount,
                              void* scratch);

}  // namespace vesperine::ofx
