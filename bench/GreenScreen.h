// The benchmarks' frames and key, painted the same way for every benchmark program.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

#include "devhost/HostImage.h"
#include "render/PixelStages.h"
#include "testkit/ImageFixtures.h"

namespace vesperine::bench {

constexpr KeyColor kKey = MakeKeyColor(32, 176, 64);  // a green screen
constexpr int16_t kSimilarity = 6;

// A green-screen frame: the left half within a few levels of the key colour, the right half a
// subject with texture; the boundary between them wanders from row to row.
inline void PaintGreenScreen(devhost::HostImage& image) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> jitter(-2, 2), grain(0, 63);
  const int keyRed = KeyRed(kKey), keyGreen = KeyGreen(kKey), keyBlue = KeyBlue(kKey);
  auto near = [&](int k) { return uint8_t(std::min(255, std::max(0, k + jitter(rng)))); };
  for (int32_t y = 0; y < image.height(); ++y) {
    const int32_t edge = int32_t(image.width() * (0.5 + 0.1 * std::sin(y / 40.0)));
    for (int32_t x = 0; x < image.width(); ++x) {
      Pixel8& p = image.at(x, y);
      if (x < edge) {
        p = {near(keyBlue), near(keyGreen), near(keyRed), 255};
      } else {
        p = {uint8_t(120 + grain(rng)), uint8_t(60 + (x + y) % 64), uint8_t(150 + grain(rng)), 255};
      }
    }
  }
}

// Blocks of 97 x 61 pixels, screen and subject as on the green screen, in a checkerboard: a
// boundary on every row, and every 97 pixels along it, at no fixed place in a vector.
inline void PaintBlocks(devhost::HostImage& image) {
  std::mt19937 rng(61);
  std::uniform_int_distribution<int> jitter(-2, 2), grain(0, 63);
  auto near = [&](int k) { return uint8_t(std::min(255, std::max(0, k + jitter(rng)))); };
  for (int32_t y = 0; y < image.height(); ++y)
    for (int32_t x = 0; x < image.width(); ++x) {
      Pixel8& p = image.at(x, y);
      if ((x / 97 + y / 61) % 2 == 0) {
        p = {near(KeyBlue(kKey)), near(KeyGreen(kKey)), near(KeyRed(kKey)), 255};
      } else {
        p = {uint8_t(120 + grain(rng)), uint8_t(60 + (x + y) % 64), uint8_t(150 + grain(rng)), 255};
      }
    }
}

// The frames: the green screen, the tests' grainy scene with a boundary every few pixels, and
// the blocks.
enum class Picture { kGreenScreen, kGrainy, kBlocks };

inline void Paint(devhost::HostImage& image, Picture picture) {
  if (picture == Picture::kGrainy) {
    testing::PaintKeyableScene(image, kKey, 5);
  } else if (picture == Picture::kBlocks) {
    PaintBlocks(image);
  } else {
    PaintGreenScreen(image);
  }
}

}  // namespace vesperine::bench
