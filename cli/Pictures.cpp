/*
 * Builds pictures for viewing with plain loops over BGRA pixels, and counts what each keying stage
 * changed. The public functions do not call each other and leave their inputs untouched.
 * ContactSheet sizes its grid for the largest tile and has DrawText stamp each label from the
 * built-in font; OverCheckerboard flattens alpha through Blend; ShrinkToFit averages square
 * blocks.
 */
#include "cli/Pictures.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace vesperine::cli {
namespace {

// A 5x7 bitmap font: each glyph is seven rows of five bits, most significant bit leftmost.
struct Glyph {
  char c;
  // 14 is 01110 in binary, so the top row of 'A' lights the three middle columns.
  uint8_t rows[7];
};
constexpr Glyph kFont[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'B', {30, 17, 17, 30, 17, 17, 30}},
    {'C', {14, 17, 16, 16, 16, 17, 14}}, {'D', {30, 17, 17, 17, 17, 17, 30}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'J', {7, 2, 2, 2, 2, 18, 12}},
    {'K', {17, 18, 20, 24, 20, 18, 17}}, {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 17, 25, 21, 19, 17, 17}},
    {'O', {14, 17, 17, 17, 17, 17, 14}}, {'P', {30, 17, 17, 30, 16, 16, 16}},
    {'Q', {14, 17, 17, 17, 21, 18, 13}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'U', {17, 17, 17, 17, 17, 17, 14}}, {'V', {17, 17, 17, 17, 17, 10, 4}},
    {'W', {17, 17, 17, 21, 21, 21, 10}}, {'X', {17, 17, 10, 4, 10, 17, 17}},
    {'Y', {17, 17, 10, 4, 4, 4, 4}},     {'Z', {31, 1, 2, 4, 8, 16, 31}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {31, 2, 4, 2, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'5', {31, 16, 30, 1, 1, 17, 14}},
    {'6', {6, 8, 16, 30, 17, 17, 14}},   {'7', {31, 1, 2, 4, 8, 8, 8}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {'9', {14, 17, 17, 15, 1, 2, 12}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},      {',', {0, 0, 0, 0, 12, 4, 8}},
    {':', {0, 12, 12, 0, 12, 12, 0}},    {'-', {0, 0, 0, 31, 0, 0, 0}},
    {'+', {0, 4, 4, 31, 4, 4, 0}},       {'/', {1, 1, 2, 4, 8, 16, 16}},
    {'(', {2, 4, 8, 8, 8, 4, 2}},        {')', {8, 4, 2, 2, 2, 4, 8}},
    {'%', {24, 25, 2, 4, 8, 19, 3}},     {'#', {10, 10, 31, 10, 31, 10, 10}},
};
constexpr int32_t kGlyphScale = 2;
constexpr int32_t kGlyphAdvance = 6 * kGlyphScale;
// 26 pixels: ContactSheet starts the 14-pixel text 4 below the cell's top, which leaves 8 between
// it and the picture.
constexpr int32_t kLabelHeight = 7 * kGlyphScale + 12;
constexpr int32_t kGap = 8;
constexpr Pixel8 kSheetBackground = {40, 36, 34, 255};
constexpr Pixel8 kLabelColor = {235, 235, 235, 255};

const Glyph* FindGlyph(char c) {
  const char upper = char(std::toupper(static_cast<unsigned char>(c)));
  for (const Glyph& g : kFont)
    if (g.c == upper) return &g;
  return nullptr;  // drawn as a space
}

void DrawText(Picture& picture, int32_t left, int32_t top, const std::string& text) {
  int32_t x0 = left;
  for (char c : text) {
    if (const Glyph* g = FindGlyph(c)) {
      for (int32_t row = 0; row < 7; ++row)
        for (int32_t col = 0; col < 5; ++col) {
          if (((g->rows[row] >> (4 - col)) & 1) == 0) continue;
          for (int32_t dy = 0; dy < kGlyphScale; ++dy)
            for (int32_t dx = 0; dx < kGlyphScale; ++dx) {
              const int32_t x = x0 + col * kGlyphScale + dx, y = top + row * kGlyphScale + dy;
              // Picture::at checks no range, so this test is what cuts off a label running past
              // the sheet's edge.
              if (x >= 0 && y >= 0 && x < picture.width && y < picture.height)
                picture.at(x, y) = kLabelColor;
            }
        }
    }
    // Also for a character without a glyph, which leaves its place blank.
    x0 += kGlyphAdvance;
  }
}

uint8_t Blend(uint8_t over, uint8_t under, uint8_t alpha) {
  // Adding 127 rounds to the nearest: 255 over 204 at alpha 128 gives (32640 + 25908 + 127) / 255
  // = 230. Alpha 0 returns under exactly, and 255 returns over.
  return uint8_t((over * alpha + under * (255 - alpha) + 127) / 255);
}

}  // namespace

Picture OverCheckerboard(const Picture& picture) {
  constexpr int32_t kSquare = 16;
  Picture result(picture.width, picture.height);
  for (int32_t y = 0; y < picture.height; ++y)
    for (int32_t x = 0; x < picture.width; ++x) {
      // The parity of square column plus square row picks the shade: (16, 0) gives 1, dark; (16,
      // 16) gives 2, light.
      const uint8_t grey = ((x / kSquare + y / kSquare) % 2 == 0) ? 204 : 153;
      const Pixel8 p = picture.at(x, y);
      result.at(x, y) = {Blend(p.blue, grey, p.alpha), Blend(p.green, grey, p.alpha),
                         Blend(p.red, grey, p.alpha), 255};
    }
  return result;
}

Picture ShrinkToFit(const Picture& picture, int32_t maxSide) {
  const int32_t longest = std::max(picture.width, picture.height);
  // Rounded up so that the longest side fits: 1000 with maxSide 300 gives 4, hence 250, where 3
  // would give 333. maxSide must be above zero.
  const int32_t factor = std::max(1, (longest + maxSide - 1) / maxSide);
  if (factor == 1) return picture;
  // Rounding down drops the columns and rows at the right and bottom that do not fill a block. The
  // minimum of 1 keeps a thin picture from vanishing; the loop bounds below then shorten its
  // blocks.
  Picture result(std::max(1, picture.width / factor), std::max(1, picture.height / factor));
  for (int32_t y = 0; y < result.height; ++y)
    for (int32_t x = 0; x < result.width; ++x) {
      uint32_t sum[4] = {0, 0, 0, 0}, n = 0;
      for (int32_t dy = 0; dy < factor && y * factor + dy < picture.height; ++dy)
        for (int32_t dx = 0; dx < factor && x * factor + dx < picture.width; ++dx) {
          const Pixel8 p = picture.at(x * factor + dx, y * factor + dy);
          sum[0] += p.blue, sum[1] += p.green, sum[2] += p.red, sum[3] += p.alpha, ++n;
        }
      result.at(x, y) = {uint8_t(sum[0] / n), uint8_t(sum[1] / n), uint8_t(sum[2] / n),
                         uint8_t(sum[3] / n)};
    }
  return result;
}

Picture ContactSheet(const std::vector<Tile>& tiles, int32_t columns) {
  int32_t tileWidth = 0, tileHeight = 0;
  for (const Tile& t : tiles) {
    tileWidth = std::max(tileWidth, t.picture.width);
    tileHeight = std::max(tileHeight, t.picture.height);
  }
  // Rounded up for a partly filled last row: 7 tiles in 3 columns take 3 rows. columns must be
  // above zero; with no tiles the sheet is a single gap high.
  const int32_t rows = (int32_t(tiles.size()) + columns - 1) / columns;
  const int32_t cellWidth = tileWidth + kGap, cellHeight = tileHeight + kLabelHeight + kGap;
  Picture sheet(columns * cellWidth + kGap, rows * cellHeight + kGap, kSheetBackground);
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int32_t left = kGap + int32_t(i) % columns * cellWidth;
    const int32_t top = kGap + int32_t(i) / columns * cellHeight;
    DrawText(sheet, left, top + 4, tiles[i].label);
    const Picture& p = tiles[i].picture;
    // Copied with its alpha, not blended, from the cell's left edge under the label; a smaller
    // tile leaves background to its right and below.
    for (int32_t y = 0; y < p.height; ++y)
      for (int32_t x = 0; x < p.width; ++x) sheet.at(left + x, top + kLabelHeight + y) = p.at(x, y);
  }
  return sheet;
}

KeyStats CountKeyStats(const Picture& input, const Picture& key, const Picture& shadowed,
                       const Picture& finished) {
  const auto differ = [](const Pixel8& a, const Pixel8& b) {
    return std::memcmp(&a, &b, sizeof a) != 0;
  };
  KeyStats stats;
  // Pixels are matched by index, so the other three pictures need at least as many as input.
  for (size_t i = 0; i < input.pixels.size(); ++i) {
    const uint8_t alpha = finished.pixels[i].alpha;
    // Counted besides the four classes below, which alone add up to the number of pixels.
    if (alpha != 0 && alpha != 255) ++stats.partial;
    // The latest stage is tested first, so a pixel changed by both the key and the shadow counts
    // as shadow only.
    if (differ(finished.pixels[i], shadowed.pixels[i])) {
      ++stats.edge;
    } else if (differ(shadowed.pixels[i], key.pixels[i])) {
      ++stats.shadow;
    } else if (differ(key.pixels[i], input.pixels[i])) {
      ++stats.keyed;
    } else {
      ++stats.kept;
    }
  }
  return stats;
}

}  // namespace vesperine::cli
