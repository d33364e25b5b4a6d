#include "testkit/Oracle.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <type_traits>
#include <vector>

namespace vesperine::oracle {
namespace {

template <class Element>
Element& PixelAt(Element* first, ptrdiff_t stride, int32_t x, int32_t y) {
  using Byte = std::conditional_t<std::is_const_v<Element>, const char, char>;
  return reinterpret_cast<Element*>(reinterpret_cast<Byte*>(first) + ptrdiff_t(y) * stride)[x];
}

template <class Byte>
Byte& EntryAt(Byte* mask, int32_t width, int32_t x, int32_t y) {
  return mask[ptrdiff_t(y) * width + x];
}

bool ChannelNear(uint8_t channel, uint8_t key, int16_t similarity) {
  return std::abs((channel >> 1) - (key >> 1)) < similarity;
}

bool Matches(const Pixel8& p, KeyColor keyColor, int16_t similarity) {
  if (similarity == 0)
    return p.red == KeyRed(keyColor) && p.green == KeyGreen(keyColor) &&
           p.blue == KeyBlue(keyColor);
  return ChannelNear(p.red, KeyRed(keyColor), similarity) &&
         ChannelNear(p.green, KeyGreen(keyColor), similarity) &&
         ChannelNear(p.blue, KeyBlue(keyColor), similarity);
}

// Each byte halved, the remainder dropped.
uint8_t Half(uint8_t byte) { return uint8_t(byte >> 1); }

// The smoothed value of one byte from the same byte of the five pixels.
uint8_t SmoothedByte(uint8_t up, uint8_t down, uint8_t left, uint8_t right, uint8_t middle) {
  const int vertical = Half(uint8_t(Half(up) + Half(down)));
  const int horizontal = Half(uint8_t(Half(left) + Half(right)));
  return uint8_t(Half(uint8_t(vertical + horizontal)) + Half(middle));
}

Pixel8 SmoothedPixel(const Pixel8& up, const Pixel8& down, const Pixel8& left,
                     const Pixel8& right, const Pixel8& middle) {
  return {SmoothedByte(up.blue, down.blue, left.blue, right.blue, middle.blue),
          SmoothedByte(up.green, down.green, left.green, right.green, middle.green),
          SmoothedByte(up.red, down.red, left.red, right.red, middle.red),
          SmoothedByte(up.alpha, down.alpha, left.alpha, right.alpha, middle.alpha)};
}

// --- Matte ---

struct MatteControls {
  bool screen;
  int32_t balance, clipBlack, clipWhite, softness, spill, grow, feather, mixStrength,
      localScreen;
};

MatteControls ControlsInRange(const MatteSettings& m) {
  return {m.mode == KeyMode::kScreenDifference,
          std::clamp<int32_t>(m.balance, 0, 100),
          std::clamp<int32_t>(m.clipBlack, 0, 100),
          std::clamp<int32_t>(m.clipWhite, 0, 100),
          std::clamp<int32_t>(m.softness, 0, 100),
          std::clamp<int32_t>(m.spill, 0, 100),
          std::clamp<int32_t>(m.grow, -20, 20),
          std::clamp<int32_t>(m.feather, 0, 50),
          std::clamp<int32_t>(m.mixStrength, 0, 100),
          std::clamp<int32_t>(m.localScreen, 0, 50)};
}

// Blue, green, red.
struct Levels {
  int32_t c[3];
};
Levels LevelsOf(const Pixel8& p) { return {{p.blue, p.green, p.red}}; }
Levels LevelsOf(KeyColor key) { return {{KeyBlue(key), KeyGreen(key), KeyRed(key)}}; }

// The channel above both others, or -1.
int32_t StrongestChannel(const Levels& key) {
  for (int32_t i = 0; i < 3; ++i) {
    bool above = true;
    for (int32_t j = 0; j < 3; ++j)
      if (j != i && key.c[j] >= key.c[i]) above = false;
    if (above) return i;
  }
  return -1;
}

// The two other channels, the one nearer red first.
void OtherChannels(int32_t strongest, int32_t* first, int32_t* second) {
  const int32_t others[3][2] = {{2, 1}, {2, 0}, {1, 0}};
  *first = others[strongest][0];
  *second = others[strongest][1];
}

int64_t RoundedQuotient(int64_t numerator, int64_t denominator) {
  return (numerator + denominator / 2) / denominator;
}

uint8_t ColourMatchMatte(const Pixel8& p, KeyColor key, int16_t similarity, int32_t softness) {
  if (similarity < 0) return 255;
  if (similarity == 0 && Matches(p, key, 0)) return 0;
  const Levels pixel = LevelsOf(p), k = LevelsOf(key);
  int32_t distance = 0;
  for (int32_t i = 0; i < 3; ++i)
    distance = std::max(distance, std::abs((pixel.c[i] >> 1) - (k.c[i] >> 1)));
  // Steps past the last keyed distance, Similarity - 1; the ramp has Softness + 1 of them.
  const int64_t steps = softness + 1;
  const int64_t step = std::clamp<int64_t>(distance - (similarity - 1), 0, steps);
  const int64_t factor = RoundedQuotient(int64_t(255) << 16, steps);
  return uint8_t((step * factor + (1 << 15)) >> 16);
}

// A colour's level in the key's strongest channel less the Balance mix of its other two, times
// 100, for a key that has a strongest channel. The mix weighs them in whole percents: Balance's
// share of Mix strength and the rest of it, each rounded.
int64_t ScreenDifference(const Levels& l, const Levels& key, const MatteControls& m) {
  const int32_t strong = StrongestChannel(key);
  int32_t first, second;
  OtherChannels(strong, &first, &second);
  const int64_t firstWeight = RoundedQuotient(int64_t(m.balance) * m.mixStrength, 100);
  const int64_t secondWeight = RoundedQuotient(int64_t(100 - m.balance) * m.mixStrength, 100);
  return int64_t(100) * l.c[strong] - firstWeight * l.c[first] - secondWeight * l.c[second];
}

uint8_t ScreenMatte(const Pixel8& p, KeyColor key, const MatteControls& m) {
  const Levels pixel = LevelsOf(p), k = LevelsOf(key);
  const int64_t keyDifference = ScreenDifference(k, k, m);
  const int64_t lack =
      keyDifference * (100 - m.clipBlack) - 100 * ScreenDifference(pixel, k, m);
  if (lack <= 0) return 0;
  const int64_t span = keyDifference * (m.clipWhite - m.clipBlack);
  if (span <= 0) return 255;
  const int64_t factor = RoundedQuotient(int64_t(255) << 24, span);
  return uint8_t(std::min<int64_t>(255, (lack * factor + (1 << 23)) >> 24));
}

uint8_t MatteAt(const Pixel8& p, const RenderSettings& s) {
  const MatteControls m = ControlsInRange(s.matte);
  if (m.screen && StrongestChannel(LevelsOf(s.keyColor)) >= 0)
    return ScreenMatte(p, s.keyColor, m);
  return ColourMatchMatte(p, s.keyColor, s.similarity, m.softness);
}

// The colour that over the key at alpha m / 255 gives `level`, through the rounded factor
// 255 * 2^16 / m, clamped.
int32_t Unmixed(int32_t level, int32_t key, int32_t m) {
  const int64_t factor = RoundedQuotient(int64_t(255) << 16, m);
  const int64_t scaled = (int64_t(key) << 16) + (level - key) * factor + (1 << 15);
  if (scaled <= 0) return 0;
  return int32_t(std::min<int64_t>(255, scaled / 65536));
}

int64_t CeilingQuotient(int64_t numerator, int64_t denominator) {
  return (numerator + denominator - 1) / denominator;
}

// The least matte at which the pixel is the key mixed with a colour in range: in each channel,
// its distance from the key over the room on that side (through the factor 255 * 2^16 / room
// rounded up, and the product rounded up), the largest of the three.
int32_t MatteExplaining(const Levels& pixel, const Levels& key) {
  int64_t least = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int64_t d = pixel.c[i] - key.c[i];
    if (d == 0) continue;
    const int64_t room = d > 0 ? 255 - key.c[i] : key.c[i];
    const int64_t factor = CeilingQuotient(int64_t(255) << 16, room);
    least = std::max(least, CeilingQuotient(std::abs(d) * factor, 65536));
  }
  return int32_t(std::min<int64_t>(least, 255));
}

// The screen light a colour holds by its screen difference (the Balance mix) as a share of the
// key's own, in 255ths: through the factor 255 * 2^24 / the key's difference, both rounded,
// at most the whole.
// The screen colour counts a difference of at least 1.
int64_t ScreenShareFactor(const Levels& screen, const Levels& key, const MatteControls& m) {
  return RoundedQuotient(int64_t(255) << 24,
                         std::max<int64_t>(1, ScreenDifference(screen, key, m)));
}

int64_t ScreenLightShare(const Levels& colour, const Levels& screen, const Levels& key,
                         const MatteControls& m) {
  const int64_t excess = ScreenDifference(colour, key, m);
  const int64_t factor = ScreenShareFactor(screen, key, m);
  return excess > 0 ? std::min<int64_t>(255, RoundedQuotient(excess * factor, int64_t(1) << 24))
                    : 0;
}

// The apply step on one pixel whose screen colour is `screen`: the key colour, or with Local
// screen the plate's colour there. The key's strongest channel names the channels either way.
Pixel8 AppliedPixel(Pixel8 p, uint8_t matte, const RenderSettings& s, const Levels& screen) {
  const MatteControls c = ControlsInRange(s.matte);
  const Levels in = LevelsOf(p), named = LevelsOf(s.keyColor);
  const Levels& key = screen;
  // Spill lifts a partly kept pixel's matte to what its colour needs, so that the subtraction
  // below stays in range.
  const int32_t m = matte != 0 && c.spill != 0 ? std::max<int32_t>(matte, MatteExplaining(in, key))
                                               : matte;
  p.alpha = uint8_t((p.alpha * m + 127) / 255);
  if (m == 0 || c.spill == 0) return p;
  Levels out = in;
  const int32_t strong = StrongestChannel(named);
  if (m < 255) {
    // Screen difference unmixes at the matte the colour gives before the clips, no less than
    // the one that keeps it in range. Where both are 0 the colour is the key's own, which
    // unmixes to itself at any matte: 1 stands for it.
    const int32_t unmixAt =
        c.screen && strong >= 0
            ? std::max({int32_t(255 - ScreenLightShare(in, key, named, c)),
                        MatteExplaining(in, key), int32_t(1)})
            : m;
    for (int32_t i = 0; i < 3; ++i) out.c[i] = Unmixed(in.c[i], key.c[i], unmixAt);
  }
  if (strong >= 0) {
    int32_t first, second;
    OtherChannels(strong, &first, &second);
    // Screen light left, taken out at no less than the matte that keeps the colour in range.
    const int64_t share = ScreenLightShare(out, key, named, c);
    if (share > 0 && share < 255) {
      const int32_t rest = std::max(int32_t(255 - share), MatteExplaining(out, key));
      for (int32_t i = 0; i < 3; ++i) out.c[i] = Unmixed(out.c[i], key.c[i], rest);
    }
    out.c[strong] = std::min(out.c[strong], std::max(out.c[first], out.c[second]));
  }
  const int32_t weight = (c.spill * 256 + 50) / 100;
  uint8_t* channels[3] = {&p.blue, &p.green, &p.red};
  for (int32_t i = 0; i < 3; ++i)
    *channels[i] = uint8_t((in.c[i] * (256 - weight) + out.c[i] * weight + 128) / 256);
  return p;
}


// Local screen, in Screen difference with a key that has a strongest channel.
bool LocalScreenOn(const RenderSettings& s) {
  const MatteControls m = ControlsInRange(s.matte);
  return m.screen && m.localScreen > 0 && StrongestChannel(LevelsOf(s.keyColor)) >= 0;
}

// Pure screen is what Clip black 30 against the key keys whole: a difference of at least 70 %
// of the key's.
bool PureScreen(const Levels& pixel, const Levels& key, const MatteControls& m) {
  return 100 * ScreenDifference(pixel, key, m) >= 70 * ScreenDifference(key, key, m);
}

// Each pixel's screen colour: the rounded mean of the pure pixels in the square of the radius
// around it, inside the frame, or the key where there are none. The window's sums come from
// the whole frame's running totals from the top left (four corners a rectangle).
std::vector<Levels> PlateOfFrame(const Pixel8* input, ptrdiff_t stride, int32_t width,
                                 int32_t height, const RenderSettings& s) {
  const MatteControls m = ControlsInRange(s.matte);
  const Levels key = LevelsOf(s.keyColor);
  const size_t across = size_t(width) + 1;
  std::vector<std::array<int64_t, 4>> totals(across * (size_t(height) + 1), {0, 0, 0, 0});
  auto total = [&](int32_t x, int32_t y) -> std::array<int64_t, 4>& {
    return totals[size_t(y) * across + size_t(x)];
  };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Levels l = LevelsOf(PixelAt(input, stride, x, y));
      const bool pure = PureScreen(l, key, m);
      for (int32_t i = 0; i < 4; ++i)
        total(x + 1, y + 1)[size_t(i)] = (pure ? (i < 3 ? l.c[i] : 1) : 0) +
                                         total(x, y + 1)[size_t(i)] +
                                         total(x + 1, y)[size_t(i)] - total(x, y)[size_t(i)];
    }
  std::vector<Levels> plate(size_t(width) * size_t(height), key);
  const int32_t r = m.localScreen;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t left = std::max(x - r, 0), right = std::min(x + r + 1, width);
      const int32_t top = std::max(y - r, 0), bottom = std::min(y + r + 1, height);
      int64_t sum[4];
      for (int32_t i = 0; i < 4; ++i)
        sum[i] = total(right, bottom)[size_t(i)] - total(left, bottom)[size_t(i)] -
                 total(right, top)[size_t(i)] + total(left, top)[size_t(i)];
      if (sum[3] == 0) continue;
      Levels& mean = plate[size_t(y) * size_t(width) + size_t(x)];
      for (int32_t i = 0; i < 3; ++i) mean.c[i] = int32_t(RoundedQuotient(sum[i], sum[3]));
    }
  return plate;
}

// The Screen difference matte against the pixel's own screen colour: its screen as 255ths of
// the plate's difference in 2^24ths, times 100, below the origin (100 - Clip black) * 255 <<
// 24, stretched over Clip white - Clip black through the factor 2^24 / that span, rounded.
uint8_t PlateMatte(const Levels& pixel, const Levels& plate, const Levels& key,
                   const MatteControls& m) {
  const int64_t e = ScreenDifference(pixel, key, m);
  const int64_t screen = e > 0 ? 100 * e * ScreenShareFactor(plate, key, m) : 0;
  const int64_t origin = int64_t(100 - m.clipBlack) * 255 << 24;
  if (screen >= origin) return 0;
  const int64_t span = m.clipWhite - m.clipBlack;
  if (span <= 0) return 255;
  const int64_t factor = RoundedQuotient(int64_t(1) << 24, span);
  return uint8_t(
      std::min<int64_t>(255, (((origin - screen) >> 8) * factor + (int64_t(1) << 39)) >> 40));
}

}  // namespace

bool MatteControlsChangePixels(const MatteSettings& matte) {
  const MatteControls m = ControlsInRange(matte);
  return m.screen || m.softness != 0 || m.spill != 0 || m.grow != 0 || m.feather != 0;
}

void LocalScreenOfFrame(const Pixel8* input, ptrdiff_t stride, int32_t width, int32_t height,
                        const RenderSettings& settings, Pixel8* plate) {
  const std::vector<Levels> levels = PlateOfFrame(input, stride, width, height, settings);
  for (size_t i = 0; i < levels.size(); ++i)
    plate[i] = {uint8_t(levels[i].c[0]), uint8_t(levels[i].c[1]), uint8_t(levels[i].c[2]), 0};
}

void MatteOfFrame(const Pixel8* input, ptrdiff_t stride, int32_t width, int32_t height,
                  const RenderSettings& settings, uint8_t* matte) {
  if (LocalScreenOn(settings)) {
    const std::vector<Levels> plate = PlateOfFrame(input, stride, width, height, settings);
    const MatteControls m = ControlsInRange(settings.matte);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x)
        EntryAt(matte, width, x, y) = PlateMatte(LevelsOf(PixelAt(input, stride, x, y)),
                                                 plate[size_t(y) * size_t(width) + size_t(x)],
                                                 LevelsOf(settings.keyColor), m);
    return;
  }
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      EntryAt(matte, width, x, y) = MatteAt(PixelAt(input, stride, x, y), settings);
}

void GrowMatte(uint8_t* matte, int32_t width, int32_t height, int32_t grow) {
  const std::vector<uint8_t> before(matte, matte + ptrdiff_t(width) * height);
  const int32_t r = std::abs(grow);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t extreme = before[size_t(y) * width + x];
      for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
          const uint8_t e = before[size_t(std::clamp(y + dy, 0, height - 1)) * width +
                                   std::clamp(x + dx, 0, width - 1)];
          extreme = grow > 0 ? std::max(extreme, e) : std::min(extreme, e);
        }
      EntryAt(matte, width, x, y) = extreme;
    }
}

void FeatherMatte(uint8_t* matte, int32_t width, int32_t height, int32_t radius) {
  const int32_t boxWidth = 2 * radius + 1;
  // One pass over `count` entries `step` apart from `first`.
  auto pass = [&](uint8_t* first, int32_t count, ptrdiff_t step) {
    std::vector<uint8_t> before(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) before[size_t(i)] = first[i * step];
    for (int32_t i = 0; i < count; ++i) {
      int32_t sum = 0;
      for (int32_t j = i - radius; j <= i + radius; ++j)
        sum += before[size_t(std::clamp(j, 0, count - 1))];
      first[i * step] = uint8_t((2 * sum + boxWidth) / (2 * boxWidth));
    }
  };
  for (int32_t y = 0; y < height; ++y)
    for (int k = 0; k < 3; ++k) pass(&EntryAt(matte, width, 0, y), width, 1);
  for (int32_t x = 0; x < width; ++x)
    for (int k = 0; k < 3; ++k) pass(&EntryAt(matte, width, x, 0), height, width);
}

void ApplyMatte(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                ptrdiff_t outputStride, int32_t width, int32_t height,
                const RenderSettings& settings, const uint8_t* matte, uint8_t* mask) {
  const std::vector<Levels> plate =
      LocalScreenOn(settings) ? PlateOfFrame(input, inputStride, width, height, settings)
                              : std::vector<Levels>(size_t(width) * size_t(height),
                                                    LevelsOf(settings.keyColor));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t m = EntryAt(matte, width, x, y);
      PixelAt(output, outputStride, x, y) =
          AppliedPixel(PixelAt(input, inputStride, x, y), m, settings,
                       plate[size_t(y) * size_t(width) + size_t(x)]);
      EntryAt(mask, width, x, y) = m > 0 ? kMaskKept : kMaskKeyed;
    }
}

void KeyPixels(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
               ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
               int16_t similarity) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const Pixel8& in = PixelAt(input, inputStride, x, y);
      Pixel8& out = PixelAt(output, outputStride, x, y);
      out = in;
      if (Matches(in, keyColor, similarity)) out.alpha = 0;
    }
}

void KeyPixelsWithMask(const Pixel8* input, Pixel8* output, ptrdiff_t inputStride,
                       ptrdiff_t outputStride, int32_t width, int32_t height, KeyColor keyColor,
                       int16_t similarity, uint8_t* mask) {
  KeyPixels(input, output, inputStride, outputStride, width, height, keyColor, similarity);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x)
      EntryAt(mask, width, x, y) =
          Matches(PixelAt(input, inputStride, x, y), keyColor, similarity) ? kMaskKeyed
                                                                           : kMaskKept;
}

void CastDropShadow(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height,
                    const uint8_t* mask, int32_t offset) {
  for (int32_t y = 0; y + offset < height; ++y)
    for (int32_t x = 0; x + offset < width; ++x) {
      const int32_t targetX = x + offset, targetY = y + offset;
      if (EntryAt(mask, width, x, y) != 0 && EntryAt(mask, width, targetX, targetY) == 0)
        PixelAt(image, stride, targetX, targetY) = kShadowPixel;
    }
}

void ShowMaskOnly(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      Pixel8& p = PixelAt(image, stride, x, y);
      p.blue = p.green = p.red = p.alpha;
    }
}

void SmoothEdges(Pixel8* image, ptrdiff_t stride, int32_t width, int32_t height, uint8_t* mask) {
  if (width <= 0 || height <= 0) return;
  // Every neighbour is read as it was before the pass, and a neighbour beyond the frame's edge
  // is the nearest pixel of the frame.
  std::vector<Pixel8> pixels;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) pixels.push_back(PixelAt(image, stride, x, y));
  const std::vector<uint8_t> entries(mask, mask + ptrdiff_t(width) * height);
  auto pixel = [&](int32_t x, int32_t y) {
    return pixels[size_t(std::clamp(y, 0, height - 1)) * width + std::clamp(x, 0, width - 1)];
  };
  auto entry = [&](int32_t x, int32_t y) {
    return unsigned(entries[size_t(std::clamp(y, 0, height - 1)) * width +
                            std::clamp(x, 0, width - 1)]);
  };
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const unsigned sum =
          entry(x, y - 1) + entry(x, y + 1) + entry(x - 1, y) + entry(x + 1, y) + entry(x, y);
      if (sum == 0 || sum >= kSmoothSumLimit) continue;
      PixelAt(image, stride, x, y) = SmoothedPixel(pixel(x, y - 1), pixel(x, y + 1),
                                                   pixel(x - 1, y), pixel(x + 1, y), pixel(x, y));
      EntryAt(mask, width, x, y) = kMaskKept;
    }
}

void RenormalizeMask(uint8_t* mask, int32_t width, int32_t height, uint8_t value) {
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t& e = EntryAt(mask, width, x, y);
      e = e == value ? kMaskKept : kMaskKeyed;
    }
}

void RenderFrameStaged(const FrameImages& f, const RenderSettings& s) {
  if (f.width <= 0 || f.height <= 0) return;
  const int32_t passes = SmoothingPassesToRun(s);
  if (!s.dropShadow && passes == 0 && !MatteControlsChangePixels(s.matte)) {
    KeyPixels(f.input, f.output, f.inputStride, f.outputStride, f.width, f.height, s.keyColor,
              s.similarity);
    if (s.maskOnly) ShowMaskOnly(f.output, f.outputStride, f.width, f.height);
    return;
  }
  std::vector<uint8_t> mask(size_t(f.width) * size_t(f.height));
  if (MatteControlsChangePixels(s.matte)) {
    const MatteControls m = ControlsInRange(s.matte);
    std::vector<uint8_t> matte(mask.size());
    MatteOfFrame(f.input, f.inputStride, f.width, f.height, s, matte.data());
    if (m.grow != 0) GrowMatte(matte.data(), f.width, f.height, m.grow);
    if (m.feather != 0) FeatherMatte(matte.data(), f.width, f.height, m.feather);
    ApplyMatte(f.input, f.output, f.inputStride, f.outputStride, f.width, f.height, s,
               matte.data(), mask.data());
  } else {
    KeyPixelsWithMask(f.input, f.output, f.inputStride, f.outputStride, f.width, f.height,
                      s.keyColor, s.similarity, mask.data());
  }
  if (s.dropShadow)
    CastDropShadow(f.output, f.outputStride, f.width, f.height, mask.data(),
                   ShadowOffsetToCast(s));
  if (s.maskOnly) ShowMaskOnly(f.output, f.outputStride, f.width, f.height);
  for (int32_t pass = 0; pass < passes; ++pass) {
    // The mask a pass leaves (31 at kept and smoothed pixels) is what the next pass widens.
    if (pass > 0) RenormalizeMask(mask.data(), f.width, f.height, kMaskKept);
    SmoothEdges(f.output, f.outputStride, f.width, f.height, mask.data());
  }
}

}  // namespace vesperine::oracle
