/*
 * Sorts a picture's saturated pixels into a coarse colour histogram in one pass, averages the
 * fullest bin into a key colour, and words the result as a line of text with its share of the
 * picture.
 */
#include "cli/AutoPick.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace vesperine::cli {

bool PickMostCommonSaturatedColour(const Picture& picture, PickedColour* picked) {
  constexpr int kBits = 5;
  constexpr size_t kBins = size_t(1) << (3 * kBits);
  struct Bin {
    uint64_t count = 0, red = 0, green = 0, blue = 0;
  };
  std::vector<Bin> bins(kBins);
  for (const Pixel8& p : picture.pixels) {
    const int high = std::max({p.red, p.green, p.blue});
    const int low = std::min({p.red, p.green, p.blue});
    // With a largest channel of 200, a smallest of 100 still counts (2 * 100 is not below 200),
    // while 101 does not.
    if (p.alpha < 128 || high < 64 || 2 * (high - low) < high) continue;
    // Red takes the top five bits of the index: 17b147 gives 2, 22 and 8, so bin 2 * 1024 + 22 *
    // 32 + 8 = 2760.
    const size_t bin = size_t(p.red >> (8 - kBits)) << (2 * kBits) |
                       size_t(p.green >> (8 - kBits)) << kBits | size_t(p.blue >> (8 - kBits));
    Bin& b = bins[bin];
    ++b.count;
    b.red += p.red;
    b.green += p.green;
    b.blue += p.blue;
  }
  // max_element keeps the first of equal bins, so the index order settles ties.
  const auto most = std::max_element(bins.begin(), bins.end(), [](const Bin& a, const Bin& b) {
    return a.count < b.count;
  });
  // An empty histogram leaves `picked` untouched.
  if (most->count == 0) return false;
  // Adding half the count rounds to nearest: a sum of 5 over 2 pixels gives 3.
  const auto mean = [&](uint64_t sum) { return uint8_t((sum + most->count / 2) / most->count); };
  picked->color = MakeKeyColor(mean(most->red), mean(most->green), mean(most->blue));
  picked->pixels = most->count;
  return true;
}

std::string PickedColourReport(const PickedColour& picked, const Picture& picture) {
  char text[96];
  // At least 1, so an empty picture does not divide by zero.
  const uint64_t total = std::max<uint64_t>(picture.pixels.size(), 1);
  std::snprintf(text, sizeof text, "key colour %02x%02x%02x (--pick auto: %llu%% of the pixels)",
                KeyRed(picked.color), KeyGreen(picked.color), KeyBlue(picked.color),
                static_cast<unsigned long long>((picked.pixels * 100 + total / 2) / total));
  return text;
}

}  // namespace vesperine::cli
