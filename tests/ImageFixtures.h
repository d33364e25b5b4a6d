// Image content for tests: deterministic random pictures with a key-coloured region and a
// boundary on every row or only a few edges, and small helpers to write pixels as tables.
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

// Few edges: the key colour itself, with kept rectangles of random colour and size on it (from
// one pixel to most of the frame, thin lines among them) and some rows kept whole. Most blocks of
// a row then hold only keyed or only kept pixels, with edges near them from every side.
inline void PaintSparseEdges(devhost::HostImage& image, KeyColor keyColor, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  const int32_t width = image.width(), height = image.height();
  const Pixel8 key = {KeyBlue(keyColor), KeyGreen(keyColor), KeyRed(keyColor), 255};
  image.Fill(key);
  auto paintKept = [&](int32_t left, int32_t top, int32_t w, int32_t h) {
    for (int32_t y = std::max(top, 0); y < std::min(top + h, height); ++y)
      for (int32_t x = std::max(left, 0); x < std::min(left + w, width); ++x)
        image.at(x, y) = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)),
                          uint8_t(byte(rng))};
  };
  std::uniform_int_distribution<int32_t> column(-8, width), row(-8, height);
  const int32_t sizes[] = {1, 2, 3, 5, 9, 40, 70, 130, 300};
  std::uniform_int_distribution<size_t> size(0, std::size(sizes) - 1);
  const int32_t rectangles = 3 + width * height / 3000;
  for (int32_t i = 0; i < rectangles; ++i)
    paintKept(column(rng), row(rng), sizes[size(rng)], sizes[size(rng)]);
  for (int32_t y = 0; y < height; ++y)
    if (byte(rng) < 8) paintKept(0, y, width, 1);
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
