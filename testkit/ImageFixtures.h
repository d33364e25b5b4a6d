// Image content for tests: deterministic random pictures with a key-coloured region and a
// boundary on every row, and small helpers to write pixels as tables.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

#include "devhost/HostImage.h"
#include "host/ImageRecords.h"
#include "render/PixelStages.h"

namespace vesperine {

inline bool operator==(const Pixel8& a, const Pixel8& b) {
  return a.blue == b.blue && a.green == b.green && a.red == b.red && a.alpha == b.alpha;
}
inline bool operator!=(const Pixel8& a, const Pixel8& b) { return !(a == b); }
inline std::ostream& operator<<(std::ostream& os, const Pixel8& p) {
  return os << '(' << int(p.blue) << ", " << int(p.green) << ", " << int(p.red) << ", "
            << int(p.alpha) << ')';
}

}  // namespace vesperine

namespace vesperine::testing {

// Half the pixels within a few levels of the key colour, the rest random; the split moves from
// row to row, so every row has boundaries and the matte has ragged edges.
inline void PaintKeyableScene(devhost::HostImage& image, KeyColor keyColor, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), jitter(-3, 3), split(0, 8);
  const int keyRed = KeyRed(keyColor), keyGreen = KeyGreen(keyColor), keyBlue = KeyBlue(keyColor);
  auto near = [&](int k) { return uint8_t(std::min(255, std::max(0, k + jitter(rng)))); };
  for (int32_t y = 0; y < image.height(); ++y) {
    const int32_t edge = image.width() / 2 + split(rng) - 4;
    for (int32_t x = 0; x < image.width(); ++x) {
      Pixel8& p = image.at(x, y);
      const bool background = (x < edge) != ((x / 5 + y / 3) % 4 == 0);
      if (background) {
        p = {near(keyBlue), near(keyGreen), near(keyRed), uint8_t(byte(rng))};
      } else {
        p = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
      }
    }
  }
}

inline void PaintRandom(devhost::HostImage& image, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int32_t y = 0; y < image.height(); ++y)
    for (int32_t x = 0; x < image.width(); ++x)
      image.at(x, y) = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)),
                        uint8_t(byte(rng))};
}

inline std::vector<uint8_t> RandomMask(int32_t width, int32_t height, uint32_t seed,
                                       std::vector<uint8_t> values = {0, 31}) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<size_t> pick(0, values.size() - 1);
  std::vector<uint8_t> mask(size_t(width) * size_t(height));
  for (uint8_t& m : mask) m = values[pick(rng)];
  return mask;
}

}  // namespace vesperine::testing
