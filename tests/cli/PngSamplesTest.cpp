// PNGs made by hand, of every colour type and depth, with and without the chunks that describe
// a colour space: the command reads the samples as stored, as video tools do.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/Picture.h"
#include "testkit/ImageFixtures.h"
#include "tests/TestCases.h"

namespace vesperine {
namespace {

using cli::Picture;
using testing::operator<<;

enum class Chunks { None, GammaAndChromaticities, Srgb, IccProfile, Interlaced };

struct PngFormat {
  const char* name;
  int colourType;
  int depth;
  bool transparency;  // a tRNS chunk: alpha of palette entries, or the colour key of grey and RGB
};

struct PngCase {
  PngFormat format;
  Chunks chunks;
};

constexpr int32_t kWidth = 37;  // not a multiple of any packing, nor of 8 for interlacing
constexpr int32_t kHeight = 5;

// Up to 11 palette entries, as many as the depth can index; the first ones (all but the last,
// at most six) carry a tRNS alpha.
int PaletteSize(const PngFormat& f) { return std::min(11, 1 << f.depth); }
int TransparentEntries(const PngFormat& f) { return std::min(6, PaletteSize(f) - 1); }

int Channels(int colourType) {
  switch (colourType) {
    case PNG_COLOR_TYPE_GRAY: case PNG_COLOR_TYPE_PALETTE: return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB: return 3;
    default: return 4;
  }
}

// The stored sample of channel c at (x, y): spread over the whole range of the depth, the
// ends included, with neighbours that differ in the low bits.
uint32_t Sample(const PngFormat& f, int32_t x, int32_t y, int c) {
  const uint32_t top = (1u << f.depth) - 1;
  if (f.colourType == PNG_COLOR_TYPE_PALETTE) return uint32_t(x + y) % uint32_t(PaletteSize(f));
  if (x == 0) return 0;
  if (x == 1) return top;
  return (uint32_t(x) * 40503u + uint32_t(y) * 2654435761u + uint32_t(c) * 9973u) % (top + 1);
}

uint8_t To8Bits(uint32_t sample, int depth) {
  const uint32_t top = (1u << depth) - 1;
  return uint8_t((sample * 255 + top / 2) / top);  // round(v * 255 / top)
}

png_color PaletteColour(int i) {
  return {png_byte(i * 23 + 5), png_byte(255 - i * 19), png_byte(i * 7 % 256)};
}
png_byte PaletteAlpha(int i) { return png_byte(i * 25); }

// The colour key of grey and RGB images: the samples of one pixel in the middle, which other
// pixels of the row below share in some channels only.
constexpr int32_t kKeyX = 5, kKeyY = 2;
png_color_16 ColourKey(const PngFormat& f) {
  png_color_16 key{};
  key.gray = png_uint_16(Sample(f, kKeyX, kKeyY, 0));
  key.red = png_uint_16(Sample(f, kKeyX, kKeyY, 0));
  key.green = png_uint_16(Sample(f, kKeyX, kKeyY, 1));
  key.blue = png_uint_16(Sample(f, kKeyX, kKeyY, 2));
  return key;
}
bool MatchesKey(const PngFormat& f, int32_t x, int32_t y) {
  const int channels = f.colourType == PNG_COLOR_TYPE_RGB ? 3 : 1;
  for (int c = 0; c < channels; ++c)
    if (Sample(f, x, y, c) != Sample(f, kKeyX, kKeyY, c)) return false;
  return true;
}

// A hand-made ICC profile: a 128-byte header and an empty tag table, for RGB or grey data. It
// names a display profile with the D50 illuminant, as libpng checks, and describes nothing.
std::vector<png_byte> IccProfile(bool colour) {
  std::vector<png_byte> profile(132, 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) profile[at + size_t(i)] = png_byte(v >> (24 - 8 * i));
  };
  auto put4cc = [&](size_t at, const char* code) { std::memcpy(&profile[at], code, 4); };
  put32(0, 132);                       // size
  put32(8, 0x02100000);                // version 2.1
  put4cc(12, "mntr");                  // a display profile
  put4cc(16, colour ? "RGB " : "GRAY");
  put4cc(20, "XYZ ");                  // connection space
  put4cc(36, "acsp");
  put32(68, 0x0000F6D6);               // D50: X 0.9642, Y 1, Z 0.8249
  put32(72, 0x00010000);
  put32(76, 0x0000D32D);
  return profile;
}

Pixel8 Expected(const PngFormat& f, int32_t x, int32_t y) {
  auto s = [&](int c) { return To8Bits(Sample(f, x, y, c), f.depth); };
  switch (f.colourType) {
    case PNG_COLOR_TYPE_GRAY:
      return {s(0), s(0), s(0), uint8_t(f.transparency && MatchesKey(f, x, y) ? 0 : 255)};
    case PNG_COLOR_TYPE_GRAY_ALPHA: return {s(0), s(0), s(0), s(1)};
    case PNG_COLOR_TYPE_RGB:
      return {s(2), s(1), s(0), uint8_t(f.transparency && MatchesKey(f, x, y) ? 0 : 255)};
    case PNG_COLOR_TYPE_RGB_ALPHA: return {s(2), s(1), s(0), s(3)};
    default: {
      const int i = int(Sample(f, x, y, 0));
      const png_color colour = PaletteColour(i);
      const uint8_t alpha = f.transparency && i < TransparentEntries(f) ? PaletteAlpha(i) : 255;
      return {colour.blue, colour.green, colour.red, alpha};
    }
  }
}

void AppendToVector(png_structp png, png_bytep data, size_t size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + size);
}

// The samples packed as the PNG stores them: several to a byte below 8 bits, most significant
// first; two bytes, big-endian, at 16.
std::vector<uint8_t> PackedRow(const PngFormat& f, int32_t y) {
  const int channels = Channels(f.colourType);
  std::vector<uint8_t> row((size_t(kWidth) * channels * f.depth + 7) / 8, 0);
  size_t bit = 0;
  for (int32_t x = 0; x < kWidth; ++x)
    for (int c = 0; c < channels; ++c, bit += size_t(f.depth)) {
      const uint32_t v = Sample(f, x, y, c);
      if (f.depth == 16) {
        row[bit / 8] = uint8_t(v >> 8);
        row[bit / 8 + 1] = uint8_t(v);
      } else {
        row[bit / 8] |= uint8_t(v << (8 - f.depth - bit % 8));
      }
    }
  return row;
}

std::vector<uint8_t> MakePng(const PngCase& c) {
  std::vector<uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the test picture";
    return {};
  }
  png_set_write_fn(png, &bytes, AppendToVector, nullptr);
  const PngFormat& f = c.format;
  png_set_IHDR(png, info, kWidth, kHeight, f.depth, f.colourType,
               c.chunks == Chunks::Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (f.colourType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> palette;
    for (int i = 0; i < PaletteSize(f); ++i) palette.push_back(PaletteColour(i));
    png_set_PLTE(png, info, palette.data(), PaletteSize(f));
    std::vector<png_byte> alpha;
    for (int i = 0; i < TransparentEntries(f); ++i) alpha.push_back(PaletteAlpha(i));
    if (f.transparency) png_set_tRNS(png, info, alpha.data(), TransparentEntries(f), nullptr);
  }
  if (c.chunks == Chunks::GammaAndChromaticities) {
    png_set_gAMA_fixed(png, info, 45455);  // 1/2.2
    png_set_cHRM_fixed(png, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
  }
  if (f.transparency && f.colourType != PNG_COLOR_TYPE_PALETTE) {
    const png_color_16 key = ColourKey(f);
    png_set_tRNS(png, info, nullptr, 0, &key);
  }
  if (c.chunks == Chunks::Srgb) png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
  if (c.chunks == Chunks::IccProfile) {
    const std::vector<png_byte> profile = IccProfile((f.colourType & PNG_COLOR_MASK_COLOR) != 0);
    png_set_iCCP(png, info, "hand-made", PNG_COMPRESSION_TYPE_BASE, profile.data(),
                 png_uint_32(profile.size()));
  }
  png_write_info(png, info);
  std::vector<std::vector<uint8_t>> rows;
  std::vector<png_bytep> pointers;
  for (int32_t y = 0; y < kHeight; ++y) rows.push_back(PackedRow(f, y));
  for (auto& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

void PrintTo(const PngCase& c, std::ostream* os) { *os << c.format.name << " " << int(c.chunks); }

class PngSamples : public ::testing::TestWithParam<PngCase> {};

TEST_P(PngSamples, AreReadAsStored) {
  const PngCase& c = GetParam();
  const std::vector<uint8_t> png = MakePng(c);
  ASSERT_FALSE(png.empty());
  // The chunks the case is about were written.
  const std::string bytes(png.begin(), png.end());
  if (c.chunks == Chunks::IccProfile) {
    ASSERT_NE(bytes.find("iCCP"), std::string::npos);
  }
  if (c.format.transparency) {
    ASSERT_NE(bytes.find("tRNS"), std::string::npos);
  }
  Picture picture;
  std::string error;
  ASSERT_TRUE(cli::DecodePng(png.data(), png.size(), "made.png", &picture, &error)) << error;
  ASSERT_EQ(picture.width, kWidth);
  ASSERT_EQ(picture.height, kHeight);
  for (int32_t y = 0; y < kHeight; ++y)
    for (int32_t x = 0; x < kWidth; ++x)
      ASSERT_EQ(picture.at(x, y), Expected(c.format, x, y)) << "at " << x << "," << y;
}

std::vector<PngCase> AllCases() {
  const PngFormat formats[] = {
      {"Grey1", PNG_COLOR_TYPE_GRAY, 1, false},       {"Grey2", PNG_COLOR_TYPE_GRAY, 2, false},
      {"Grey4", PNG_COLOR_TYPE_GRAY, 4, false},       {"Grey8", PNG_COLOR_TYPE_GRAY, 8, false},
      {"Grey16", PNG_COLOR_TYPE_GRAY, 16, false},     {"GreyAlpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
      {"GreyAlpha16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
      {"Palette1", PNG_COLOR_TYPE_PALETTE, 1, false}, {"Palette2", PNG_COLOR_TYPE_PALETTE, 2, false},
      {"Palette4", PNG_COLOR_TYPE_PALETTE, 4, false}, {"Palette8", PNG_COLOR_TYPE_PALETTE, 8, false},
      {"Palette1Trns", PNG_COLOR_TYPE_PALETTE, 1, true},
      {"Palette4Trns", PNG_COLOR_TYPE_PALETTE, 4, true},
      {"Palette8Trns", PNG_COLOR_TYPE_PALETTE, 8, true},
      {"Rgb8", PNG_COLOR_TYPE_RGB, 8, false},         {"Rgb16", PNG_COLOR_TYPE_RGB, 16, false},
      {"Rgba8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},  {"Rgba16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
      {"Grey2Trns", PNG_COLOR_TYPE_GRAY, 2, true},    {"Grey8Trns", PNG_COLOR_TYPE_GRAY, 8, true},
      {"Grey16Trns", PNG_COLOR_TYPE_GRAY, 16, true},  {"Rgb8Trns", PNG_COLOR_TYPE_RGB, 8, true},
      {"Rgb16Trns", PNG_COLOR_TYPE_RGB, 16, true},
  };
  std::vector<PngCase> cases;
  for (const PngFormat& f : formats)
    for (Chunks chunks : {Chunks::None, Chunks::GammaAndChromaticities, Chunks::Srgb,
                          Chunks::IccProfile, Chunks::Interlaced})
      cases.push_back({f, chunks});
  return cases;
}

std::string CaseName(const ::testing::TestParamInfo<PngCase>& info) {
  static const char* const kChunkNames[] = {"Plain", "Gamma", "Srgb", "Icc", "Interlaced"};
  return std::string(info.param.format.name) + kChunkNames[int(info.param.chunks)];
}

INSTANTIATE_TEST_SUITE_P(Formats, PngSamples, ::testing::ValuesIn(AllCases()), CaseName);

// Every 16-bit value goes to the nearest 8-bit one. libpng's writer marks 16-bit samples as
// linear light (gAMA 1.0), which once made them come out brighter.
TEST(PngSamples, EverySixteenBitValueRoundsToTheNearest) {
  std::vector<uint16_t> grey(65536);
  for (uint32_t v = 0; v < grey.size(); ++v) grey[v] = uint16_t(v);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 256;
  image.height = 256;
  image.format = PNG_FORMAT_LINEAR_Y;
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::vector<uint8_t> png(size);
  ASSERT_TRUE(png_image_write_to_memory(&image, png.data(), &size, 0, grey.data(), 0, nullptr))
      << image.message;
  Picture picture;
  std::string error;
  ASSERT_TRUE(cli::DecodePng(png.data(), size, "every.png", &picture, &error)) << error;
  for (uint32_t v = 0; v < grey.size(); ++v) {
    const auto nearest = uint8_t(std::lround(v * 255.0 / 65535.0));
    ASSERT_EQ(picture.pixels[v], (Pixel8{nearest, nearest, nearest, 255})) << "value " << v;
  }
}

}  // namespace
}  // namespace vesperine
