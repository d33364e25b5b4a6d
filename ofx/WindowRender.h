// The render of one window of an image, in the terms of OpenFX images but with none of its
// records: pixel rectangles with y growing upwards, images whose row y starts at
// data + (y - bounds.y1) x rowBytes. The window is cut into bands that may render at once.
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
// (rows above the window are those of larger y), clipped to the frame.
PixelRect InputRegion(const PixelRect& window, const PixelRect& frame);

struct ImageView {
  void* data;  // the pixel at (bounds.x1, bounds.y1); null for an image that is not there
  PixelRect bounds;
  ptrdiff_t rowBytes;
  SampleDepth depth;
};

// Everything one window's render needs, and the scratch images it works in.
struct WindowJob {
  const PixelStages* stages;
  RenderSettings settings;
  ImageView source;
  ImageView output;
  PixelRect frame;
  PixelRect window;  // what the render fills: the render window within the output's bounds
  PixelRect active;  // the window within the frame
  PixelRect input;   // InputRegion(active, frame)
  Pixel8* keyedInput;   // the input region at 8 bits, its top row first
  Pixel8* keyedOutput;  // the same size; the active rows are rendered into it
};

// The job for a render window; its scratch pointers are null until the caller sets them.
WindowJob PlanWindow(const PixelStages& stages, const RenderSettings& settings,
                     const ImageView& source, const ImageView& output, const PixelRect& frame,
                     const PixelRect& renderWindow);

// Bytes of each of the two scratch images; 0 when nothing is rendered, SIZE_MAX when they
// would not fit the address space.
size_t ScratchImageBytes(const WindowJob& job);

// Fills the window's pixels outside the frame with transparent black.
void ClearOutsideFrame(const WindowJob& job);

// Band `band` of `bandCount` of the input region: its rows read into keyedInput.
void ReadInputBand(const WindowJob& job, uint32_t band, uint32_t bandCount);

// Band `band` of `bandCount` of the active rows: rendered from keyedInput (which must be
// complete) and written to the output.
RenderResult RenderOutputBand(const WindowJob& job, uint32_t band, uint32_t bandCount);

}  // namespace vesperine::ofx
