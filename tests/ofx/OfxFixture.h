// The plug-in's bundle loaded into the test host as a compositing host loads it, and pictures
// moved between the pipeline's 8-bit frames (BGRA, top row first) and OpenFX images (RGBA, y
// growing upwards).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "devhost/EffectModule.h"
#include "devhost/HostImage.h"
#include "ofx/OfxInterface.h"
#include "ofxhost/OfxTestHost.h"
#include "render/RenderFrame.h"

namespace vesperine::testing {

using ofxhost::Depth;
using ofxhost::OfxTestHost;
using ofxhost::RgbaImage;
using ofx::RectI;

// The build puts the bundle beside the programs' folder.
inline std::string BundlePath() {
#if defined(_WIN32)
  return devhost::ExecutableDirectory() + "..\\vesperine.ofx.bundle";
#else
  return devhost::ExecutableDirectory() + "../vesperine.ofx.bundle";
#endif
}

// The keyer's settings as its parameters take them.
struct KeyerValues {
  double red = 1, green = 1, blue = 1;
  double similarity = 0;
  int smoothing = 0;
  bool maskOnly = false, dropShadow = false;
};

inline void SetValues(OfxTestHost& host, const KeyerValues& v) {
  host.SetParam("color", {v.red, v.green, v.blue});
  host.SetParam("similarity", {v.similarity});
  host.SetParam("smoothing", {double(v.smoothing)});
  host.SetParam("maskOnly", {v.maskOnly ? 1.0 : 0.0});
  host.SetParam("dropShadow", {v.dropShadow ? 1.0 : 0.0});
}

// What a host takes for success: a plug-in that has nothing to do may leave an action to the host.
inline bool Succeeded(ofx::Status s) { return s == ofx::kStatOK || s == ofx::kStatReplyDefault; }

// The host with the plug-in loaded, described in `context` and instantiated at `depth`.
inline std::unique_ptr<OfxTestHost> OpenInstance(const ofxhost::HostOptions& options = {},
                                                 Depth depth = Depth::kByte,
                                                 const std::string& context =
                                                     ofx::kContextFilter) {
  std::string error;
  std::unique_ptr<OfxTestHost> host = OfxTestHost::Open(BundlePath(), options, &error);
  EXPECT_NE(host, nullptr) << error;
  if (host == nullptr) return nullptr;
  EXPECT_EQ(host->Load(), ofx::kStatOK);
  EXPECT_EQ(host->Describe(), ofx::kStatOK);
  EXPECT_EQ(host->DescribeInContext(context), ofx::kStatOK);
  EXPECT_TRUE(Succeeded(host->CreateInstance(depth)));
  return host;
}

inline void CloseInstance(std::unique_ptr<OfxTestHost>& host) {
  if (host == nullptr) return;
  EXPECT_TRUE(Succeeded(host->DestroyInstance()));
  EXPECT_EQ(host->Unload(), ofx::kStatOK);
  EXPECT_EQ(host->faults(), std::vector<std::string>{});
  host.reset();
}

// An 8-bit frame (rows top-down, packed) as an OpenFX image whose bounds start at `origin`:
// the frame's top row is the image's highest.
inline RgbaImage ToOfxImage(const std::vector<Pixel8>& rows, int32_t width, int32_t height,
                            const RectI& origin) {
  const RectI bounds = {origin.x1, origin.y1, origin.x1 + width, origin.y1 + height};
  RgbaImage image(Depth::kByte, bounds, 8);
  for (int32_t row = 0; row < height; ++row)
    for (int32_t x = 0; x < width; ++x) {
      const Pixel8& p = rows[size_t(row) * size_t(width) + size_t(x)];
      unsigned char* at = image.At(bounds.x1 + x, bounds.y2 - 1 - row);
      at[0] = p.red, at[1] = p.green, at[2] = p.blue, at[3] = p.alpha;
    }
  return image;
}

inline RgbaImage ToOfxImage(const devhost::HostImage& picture, const RectI& origin) {
  return ToOfxImage(picture.Pixels(), picture.width(), picture.height(), origin);
}

// The pixels of an 8-bit OpenFX image's `area` as an 8-bit frame, top row first.
inline std::vector<Pixel8> FromOfxImage(const RgbaImage& image, const RectI& area) {
  std::vector<Pixel8> pixels;
  for (int32_t y = area.y2 - 1; y >= area.y1; --y)
    for (int32_t x = area.x1; x < area.x2; ++x) {
      const unsigned char* at = image.At(x, y);
      pixels.push_back({at[2], at[1], at[0], at[3]});
    }
  return pixels;
}

// The whole frame as the pipeline renders it: what the effect and the command give.
inline std::vector<Pixel8> PipelineRender(const devhost::HostImage& picture,
                                          const KeyerValues& v) {
  std::vector<Pixel8> input = picture.Pixels(), output(input.size());
  const auto byte = [](double c) { return uint8_t(c * 255 + 0.5); };
  const RenderSettings settings = {MakeKeyColor(byte(v.red), byte(v.green), byte(v.blue)),
                                   int16_t(v.similarity), v.smoothing, v.maskOnly, v.dropShadow, {}};
  const ptrdiff_t stride = picture.width() * ptrdiff_t(sizeof(Pixel8));
  RenderFrame(SelectedStages(), {input.data(), stride, output.data(), stride, picture.width(),
                                 picture.height()},
              settings);
  return output;
}

// How many pixels differ, with the first few reported.
inline size_t Differences(const std::vector<Pixel8>& actual, const std::vector<Pixel8>& expected,
                          int32_t width) {
  EXPECT_EQ(actual.size(), expected.size());
  size_t differing = 0;
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
    const Pixel8 &a = actual[i], &e = expected[i];
    if (std::memcmp(&a, &e, sizeof a) != 0 && differing++ < 3)
      ADD_FAILURE() << "pixel (" << i % size_t(width) << ", " << i / size_t(width) << " from the top): "
                    << int(a.red) << "," << int(a.green) << "," << int(a.blue) << ","
                    << int(a.alpha) << ", expected " << int(e.red) << "," << int(e.green) << ","
                    << int(e.blue) << "," << int(e.alpha);
  }
  return differing;
}

}  // namespace vesperine::testing
