// The frame shapes the render tests sweep, how a failure names them, and how tall a frame
// must be to stream its output.
#pragma once

#include <cstdio>
#include <string>

#include "devhost/HostImage.h"
#include "render/PixelStages.h"

namespace vesperine::testing {

// An input and an output of their own sizes and layouts; the render covers the area they share.
struct FrameGeometry {
  int32_t inputWidth, inputHeight, outputWidth, outputHeight;
  devhost::ImageLayout input, output;
  std::string Describe() const {
    char text[160];
    std::snprintf(text, sizeof text, "in %dx%d (pad %d%s) out %dx%d (pad %d%s)", inputWidth,
                  inputHeight, input.rowPadding, input.bottomUp ? " up" : "", outputWidth,
                  outputHeight, output.rowPadding, output.bottomUp ? " up" : "");
    return text;
  }
};

// Large frames: a few wide rows, tall and narrow ones, padded, misaligned and bottom-up
// strides, and outputs larger and smaller than their inputs.
inline const FrameGeometry kLargeFrames[] = {
    {255, 3, 255, 3, {0, false, 64}, {12, true, 64}},
    {1000, 9, 1001, 10, {4, true, 64}, {0, false, 64}},
    {1920, 5, 1920, 5, {0, false, 64, 4}, {0, false, 64, 16}},
    {97, 64, 97, 64, {8, false, 64}, {3, true, 64}},
    {33, 100, 40, 90, {0, true, 64}, {0, false, 64}},
    {1, 300, 1, 300, {0, false, 64}, {0, true, 64}},
};

// The fewest rows with which a frame `width` pixels wide streams its output past the caches.
inline int32_t FewestStreamingRows(int32_t width) {
  return int32_t(kStreamingBytes / (size_t(width) * sizeof(Pixel8))) + 1;
}

// A few rows more than the fewest whose frame streams.
inline int32_t StreamingRows(int32_t width) { return FewestStreamingRows(width) + 2; }

}  // namespace vesperine::testing
