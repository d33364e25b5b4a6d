// The readable definition of each matte kernel, in integers alone: every constant that would
// need a division comes from the frame's MatteFactors or from a table fixed at compile time.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "render/PixelStages.h"

namespace vesperine {
namespace reference {
namespace {

// A pixel's blue, green and red in pixel memory order, as MatteFactors indexes them.
struct Colour {
  int32_t level[3];
  explicit Colour(const Pixel8& p) : level{p.blue, p.green, p.red} {}
};

// The largest of the three halved channel differences: the keyer's distance.
int32_t HalvedDistance(const Pixel8& p, const Colour& key) {
  const Colour c(p);
  int32_t distance = 0;
  for (int32_t i = 0; i < 3; ++i)
    distance = std::max(distance, std::abs((c.level[i] >> 1) - (key.level[i] >> 1)));
  return distance;
}

uint8_t ColourMatchMatte(const Pixel8& p, const Colour& key, const MatteFactors& f) {
  if (f.exactMatch && p.blue == key.level[0] && p.green == key.level[1] && p.red == key.level[2])
    return 0;
  const int32_t step = std::clamp(HalvedDistance(p, key) - f.rampOrigin, 0, f.rampSteps);
  return uint8_t((uint32_t(step) * f.rampFactor + (1u << 15)) >> 16);
}

Colour KeyColour(const MatteFactors& f) {
  return Colour(Pixel8{KeyBlue(f.keyColor), KeyGreen(f.keyColor), KeyRed(f.keyColor), 0});
}

// How much more of the key's strongest channel the pixel holds than of the Balance mix of the
// other two, times 100.
int32_t ScreenDifference(const Colour& c, const MatteFactors& f) {
  return 100 * c.level[f.strongest] - f.firstWeight * c.level[f.firstOther] -
         f.secondWeight * c.level[f.secondOther];
}

uint8_t ScreenDifferenceMatte(const Pixel8& p, const MatteFactors& f) {
  const int64_t lack = int64_t(f.screenOrigin) - 100 * int64_t(ScreenDifference(Colour(p), f));
  if (lack <= 0) return 0;
  return uint8_t(std::min<uint64_t>(255, (uint64_t(lack) * f.screenFactor + (1u << 23)) >> 24));
}

uint8_t PixelMatte(const Pixel8& p, const Colour& key, const MatteFactors& f) {
  return f.screenDifference ? ScreenDifferenceMatte(p, f) : ColourMatchMatte(p, key, f);
}

// round(255 * 2^16 / m) for every matte m above 0: dividing a colour's distance from the key
// by the matte's share of the pixel, m / 255.
constexpr std::array<uint32_t, 256> MakeUnmixFactors() {
  std::array<uint32_t, 256> factors{};
  for (uint32_t m = 1; m < 256; ++m) factors[m] = ((255u << 16) + m / 2) / m;
  return factors;
}
constexpr std::array<uint32_t, 256> kUnmixFactors = MakeUnmixFactors();

// round(a * m / 255) for a and m in 0..255, without a division.
uint8_t ScaleByMatte(uint8_t a, uint8_t m) {
  const uint32_t product = uint32_t(a) * m + 128;
  return uint8_t((product + (product >> 8)) >> 8);
}

// The colour that, laid over the key colour with the matte as its alpha, gives `level`,
// clamped to the channel's range: key + (level - key) * 255 / m.
int32_t UnmixedFromKey(int32_t level, int32_t key, uint8_t m) {
  const int64_t scaled =
      (int64_t(key) << 16) + int64_t(level - key) * kUnmixFactors[m] + (int64_t(1) << 15);
  return scaled <= 0 ? 0 : int32_t(std::min<int64_t>(255, scaled >> 16));
}

// The colour a pixel's screen light is measured against and unmixed from, with the factors
// that depend on it: the key colour with the frame's (MatteFactors), or a pixel's local screen
// colour with factors from the tables below.
struct ScreenColour {
  Colour colour;
  uint32_t aboveKey[3], belowKey[3];  // as MatteFactors::aboveKey and belowKey
  uint32_t shareFactor;               // as MatteFactors::spillShareFactor
};

ScreenColour KeyScreen(const MatteFactors& f) {
  ScreenColour s{KeyColour(f), {}, {}, f.spillShareFactor};
  for (int32_t i = 0; i < 3; ++i) {
    s.aboveKey[i] = f.aboveKey[i];
    s.belowKey[i] = f.belowKey[i];
  }
  return s;
}

// ceil(255 * 2^16 / room) for every room 1..255 a level has above or below it (0 for none).
constexpr std::array<uint32_t, 256> MakeRoomFactors() {
  std::array<uint32_t, 256> factors{};
  for (uint32_t room = 1; room < 256; ++room) factors[room] = ((255u << 16) + room - 1) / room;
  return factors;
}
constexpr std::array<uint32_t, 256> kRoomFactors = MakeRoomFactors();

// round(255 * 2^24 / d) for every screen difference d (times 100) a colour can have, 1..25500:
// the share of screen light a difference is of a screen colour's own.
constexpr int32_t kMaxScreenDifference = 100 * 255;
constexpr std::array<uint32_t, kMaxScreenDifference + 1> MakeScreenShareFactors() {
  std::array<uint32_t, kMaxScreenDifference + 1> factors{};
  for (uint64_t d = 1; d <= uint64_t(kMaxScreenDifference); ++d)
    factors[d] = uint32_t(((uint64_t(255) << 24) + d / 2) / d);
  return factors;
}
constexpr std::array<uint32_t, kMaxScreenDifference + 1> kScreenShareFactors =
    MakeScreenShareFactors();

// ScreenDifference as weights on blue, green and red, for the loops over whole rows of Local
// screen, which the compiler can then run several pixels at a time.
struct ChannelWeights {
  int32_t blue, green, red;
  explicit ChannelWeights(const MatteFactors& f) {
    int32_t weight[3] = {0, 0, 0};
    weight[f.strongest] = 100;
    weight[f.firstOther] = -f.firstWeight;
    weight[f.secondOther] = -f.secondWeight;
    blue = weight[0];
    green = weight[1];
    red = weight[2];
  }
  int32_t Of(const Pixel8& p) const { return blue * p.blue + green * p.green + red * p.red; }
};

// A local screen colour's factor: its screen difference counts as at least 1.
uint32_t PlateShareFactor(const Pixel8& plate, const ChannelWeights& w) {
  return kScreenShareFactors[size_t(std::max(w.Of(plate), 1))];
}

ScreenColour PlateScreen(const Pixel8& plate, const MatteFactors& f) {
  ScreenColour s{Colour(plate), {}, {}, PlateShareFactor(plate, ChannelWeights(f))};
  for (int32_t i = 0; i < 3; ++i) {
    s.aboveKey[i] = kRoomFactors[size_t(255 - s.colour.level[i])];
    s.belowKey[i] = kRoomFactors[size_t(s.colour.level[i])];
  }
  return s;
}

// The least matte at which a colour is the screen colour mixed with a colour in range, so
// that unmixing it needs no clamping: per channel, the level's distance from the screen's over
// the room the channel has on that side of it.
uint8_t MatteExplaining(const Colour& c, const ScreenColour& screen) {
  uint32_t least = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int32_t d = c.level[i] - screen.colour.level[i];
    const uint32_t need = d > 0 ? (uint32_t(d) * screen.aboveKey[i] + 0xFFFFu) >> 16
                                : (uint32_t(-d) * screen.belowKey[i] + 0xFFFFu) >> 16;
    least = std::max(least, need);
  }
  return uint8_t(std::min<uint32_t>(least, 255));
}

// The share of screen light a colour holds, 0..255: its screen difference (the Balance mix) as
// a share of the screen colour's own, for a key with a strongest channel.
uint32_t ScreenLightShare(const Colour& c, const ScreenColour& screen, const MatteFactors& f) {
  const int32_t excess = ScreenDifference(c, f);
  if (excess <= 0) return 0;
  return uint32_t(std::min<uint64_t>(
      255, (uint64_t(excess) * screen.shareFactor + (1u << 23)) >> 24));
}

// The matte a partly kept pixel is unmixed from the screen colour at. In Screen difference
// that is the matte its colour gives before Clip black and Clip white: the clips shape its
// alpha, not how much of the screen the colour holds, and unmixing at a clipped matte takes
// too much of the screen out (or too little). Lifted as the matte is, so that the unmixed
// colour stays in range. It is 0 only for the screen's own colour, which kUnmixFactors[0]
// leaves as it is.
uint8_t SubtractionMatte(const Colour& c, uint8_t m, const ScreenColour& screen,
                         const MatteFactors& f) {
  if (!f.screenDifference) return m;
  return std::max(uint8_t(255 - ScreenLightShare(c, screen, f)), MatteExplaining(c, screen));
}

// The larger of the two channels other than the key's strongest.
int32_t LargerOther(const Colour& c, const MatteFactors& f) {
  return std::max(c.level[f.firstOther], c.level[f.secondOther]);
}

// Spill on a pixel the matte keeps anything of (m above 0): screen subtraction where the
// matte is partial (at SubtractionMatte); then the screen light the colour still holds by its
// screen difference (the Balance mix), as a share of the screen colour's own, taken out too
// (unmixed from the screen at 255 minus that share, or at the least matte that keeps it in
// range where that is more), and the strongest channel limited to the larger other; the
// result mixed into the colour by spillWeight 256ths.
void RemoveSpill(Pixel8* p, uint8_t m, const ScreenColour& screen, const MatteFactors& f) {
  const Colour input(*p);
  const Colour& key = screen.colour;
  Colour despilled = input;
  if (m < 255) {
    const uint8_t subtraction = SubtractionMatte(input, m, screen, f);
    for (int32_t i = 0; i < 3; ++i)
      despilled.level[i] = UnmixedFromKey(input.level[i], key.level[i], subtraction);
  }
  if (f.strongest >= 0) {
    const uint32_t share = ScreenLightShare(despilled, screen, f);
    if (share > 0 && share < 255) {
      const uint8_t rest = std::max(uint8_t(255 - share), MatteExplaining(despilled, screen));
      for (int32_t i = 0; i < 3; ++i)
        despilled.level[i] = UnmixedFromKey(despilled.level[i], key.level[i], rest);
    }
    int32_t& strongest = despilled.level[f.strongest];
    strongest = std::min(strongest, LargerOther(despilled, f));
  }
  int32_t mixed[3];
  for (int32_t i = 0; i < 3; ++i)
    mixed[i] = (input.level[i] * int32_t(256 - f.spillWeight) +
                despilled.level[i] * int32_t(f.spillWeight) + 128) >> 8;
  p->blue = uint8_t(mixed[0]);
  p->green = uint8_t(mixed[1]);
  p->red = uint8_t(mixed[2]);
}

// The apply step on one pixel of matte `given`, with its screen colour.
void ApplyPixel(const Pixel8& input, uint8_t given, const ScreenColour& screen,
                const MatteFactors& f, bool showMaskOnly, Pixel8* output, uint8_t* mask) {
  Pixel8 p = input;
  const uint8_t m = given != 0 && f.spillWeight != 0
                        ? std::max(given, MatteExplaining(Colour(p), screen)) : given;
  p.alpha = ScaleByMatte(p.alpha, m);
  if (m != 0 && f.spillWeight != 0) RemoveSpill(&p, m, screen, f);
  if (showMaskOnly) p.blue = p.green = p.red = p.alpha;
  *output = p;
  if (mask != nullptr) *mask = m != 0 ? kMaskKept : kMaskKeyed;
}

// Whether a pixel is pure screen: Clip black 30 against the key keys it whole. 100 times a
// difference stays within 32 bits.
bool PureScreen(const Pixel8& p, const ChannelWeights& w, const MatteFactors& f) {
  return 100 * w.Of(p) >= f.pureOrigin;
}

// ceil(2^39 / (2 * n)) for every count n of pure pixels: with it, ((2 * sum + n) * factor)
// >> 39 is round(sum / n) = floor((2 * sum + n) / (2 * n)) exactly. Writing factor as
// (2^39 + e) / (2n) with 0 <= e < 2n, the product over 2^39 exceeds the true quotient by
// N * e / (2n * 2^39) < 1 / (2n) for every numerator N < 2^24 (255 * kMaxPlateCount * 2 + n
// is below it), too little to reach the next whole number.
constexpr int32_t kMeanShift = kPlateMeanShift;
constexpr std::array<uint64_t, kMaxPlateCount + 1> MakeMeanFactors() {
  std::array<uint64_t, kMaxPlateCount + 1> factors{};
  for (uint64_t n = 1; n <= uint64_t(kMaxPlateCount); ++n)
    factors[n] = ((uint64_t(1) << kMeanShift) + 2 * n - 1) / (2 * n);
  return factors;
}
constexpr std::array<uint64_t, kMaxPlateCount + 1> kMeanFactors = MakeMeanFactors();

uint8_t RoundedMean(uint32_t sum, uint32_t count) {
  return uint8_t(((2 * uint64_t(sum) + count) * kMeanFactors[count]) >> kMeanShift);
}

uint8_t PlateMatte(const Pixel8& p, const Pixel8& plate, const ChannelWeights& w,
                   const MatteFactors& f) {
  const int32_t e = w.Of(p);
  const uint64_t screen = e > 0 ? 100 * uint64_t(e) * PlateShareFactor(plate, w) : 0;
  if (screen >= f.plateOrigin) return 0;
  if (f.plateClipFactor == 0) return 255;
  const uint64_t lack = f.plateOrigin - screen;
  return uint8_t(
      std::min<uint64_t>(255, ((lack >> 8) * f.plateClipFactor + (uint64_t(1) << 39)) >> 40));
}

uint8_t Extreme(uint8_t a, uint8_t b, bool dilate) {
  return dilate ? std::max(a, b) : std::min(a, b);
}

// The rounded average of a box's sum: exactly round(sum / (2 * radius + 1)), as the sum is at
// most 255 times the box's width (see MatteFactors::boxReciprocal).
uint8_t BoxAverage(uint32_t sum, const MatteFactors& f) {
  return uint8_t((sum * f.boxReciprocal + (1u << 21)) >> 22);
}

// One box pass along a row, its end entries repeated beyond them: a running sum, so that the
// cost is the same for every radius.
void BoxPassAlongRow(const uint8_t* in, uint8_t* out, int32_t width, const MatteFactors& f) {
  if (width <= 0) return;
  const int32_t r = f.featherRadius;
  auto at = [&](int32_t x) { return uint32_t(in[std::clamp(x, 0, width - 1)]); };
  uint32_t sum = 0;
  for (int32_t x = -r; x <= r; ++x) sum += at(x);
  for (int32_t x = 0; x < width; ++x) {
    out[x] = BoxAverage(sum, f);
    sum += at(x + r + 1) - at(x - r);
  }
}

}  // namespace

const uint64_t* const kPlateMeanFactors = kMeanFactors.data();
const uint32_t* const kPlateShareFactors = kScreenShareFactors.data();

void MatteRow(const Pixel8* input, uint8_t* matte, int32_t width, const MatteFactors& f) {
  const Colour key = KeyColour(f);
  for (int32_t x = 0; x < width; ++x) matte[x] = PixelMatte(input[x], key, f);
}

// Van Herk / Gil-Werman: the row, with its ends repeated growRadius entries out, is cut into
// blocks as wide as the window, 2r + 1. A window then spans the end of one block and the
// start of the next (or one whole block), so its extreme is that of the suffix of the first
// from the window's start and of the prefix of the second up to its end: three comparisons an
// entry, whatever the radius. Entry u of the extended row is in[u - r].
void GrowRow(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
             const MatteFactors& f) {
  if (width <= 0) return;
  const int32_t r = f.growRadius, window = 2 * r + 1, extended = width + 2 * r;
  auto at = [&](int32_t u) { return in[std::clamp(u - r, 0, width - 1)]; };
  // Suffixes, from the right; only those where a window starts (u < width) are kept.
  uint8_t suffix = 0;
  for (int32_t u = extended - 1; u >= 0; --u) {
    const bool blockEnd = u % window == window - 1 || u == extended - 1;
    suffix = blockEnd ? at(u) : Extreme(suffix, at(u), f.dilate);
    if (u < width) scratch[u] = suffix;
  }
  // Prefixes, from the left; the window starting at x ends at u = x + 2r.
  uint8_t prefix = 0;
  for (int32_t u = 0; u < extended; ++u) {
    prefix = u % window == 0 ? at(u) : Extreme(prefix, at(u), f.dilate);
    const int32_t x = u - 2 * r;
    if (x >= 0) out[x] = Extreme(scratch[x], prefix, f.dilate);
  }
}

void ExtremeRow(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width, bool dilate) {
  for (int32_t x = 0; x < width; ++x) out[x] = Extreme(a[x], b[x], dilate);
}

void FeatherRow(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
                const MatteFactors& f) {
  BoxPassAlongRow(in, out, width, f);
  BoxPassAlongRow(out, scratch, width, f);
  BoxPassAlongRow(scratch, out, width, f);
}

// Every sum averaged anew, `previous` left aside: where the sums stay, it holds those averages.
void BoxRow(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving, const uint8_t*,
            uint8_t* out, int32_t width, const MatteFactors& f) {
  for (int32_t x = 0; x < width; ++x) {
    sums[x] = uint16_t(sums[x] + entering[x] - (leaving != nullptr ? leaving[x] : 0));
    if (out != nullptr) out[x] = BoxAverage(sums[x], f);
  }
}

void ChangedBlocks(const uint8_t* a, const uint8_t* b, int32_t width, int32_t* begin,
                   int32_t* end) {
  *begin = *end = 0;
  bool found = false;
  for (int32_t x = 0; x < width; ++x) {
    if (a[x] == b[x]) continue;
    const int32_t block = x / kChangedBlock * kChangedBlock;
    if (!found) *begin = block;
    found = true;
    *end = std::min(block + kChangedBlock, width);
  }
}

void ApplyMatteRow(const Pixel8* input, const uint8_t* matte, Pixel8* output, int32_t width,
                   const MatteFactors& f, bool showMaskOnly, uint8_t* mask, bool) {
  const ScreenColour key = KeyScreen(f);
  for (int32_t x = 0; x < width; ++x)
    ApplyPixel(input[x], matte[x], key, f, showMaskOnly, &output[x],
               mask != nullptr ? &mask[x] : nullptr);
}

void MatteAndApplyRow(const Pixel8* input, Pixel8* output, int32_t width, const MatteFactors& f,
                      bool showMaskOnly, bool) {
  const Colour key = KeyColour(f);
  const ScreenColour screen = KeyScreen(f);
  for (int32_t x = 0; x < width; ++x)
    ApplyPixel(input[x], PixelMatte(input[x], key, f), screen, f, showMaskOnly, &output[x],
               nullptr);
}

void PlateEntriesRow(const Pixel8* input, uint32_t* entries, int32_t width,
                     const MatteFactors& f) {
  const ChannelWeights w(f);
  for (int32_t x = 0; x < width; ++x) {
    const uint32_t pure = PureScreen(input[x], w, f) ? 1 : 0;
    uint32_t* entry = entries + 4 * x;
    entry[0] = input[x].blue * pure;
    entry[1] = input[x].green * pure;
    entry[2] = input[x].red * pure;
    entry[3] = pure;
  }
}

// The columns' sums along the row: a running sum over the window, so that the cost is the same
// for every radius.
void PlateRow(uint32_t* column, const uint32_t* entering, const uint32_t* leaving, Pixel8* plate,
              int32_t width, const MatteFactors& f) {
  if (entering != nullptr)
    for (int32_t i = 0; i < 4 * width; ++i) column[i] += entering[i];
  if (leaving != nullptr)
    for (int32_t i = 0; i < 4 * width; ++i) column[i] -= leaving[i];
  if (plate == nullptr || width <= 0) return;
  const int32_t r = f.plateRadius;
  const Pixel8 key = {KeyBlue(f.keyColor), KeyGreen(f.keyColor), KeyRed(f.keyColor), 0};
  uint32_t window[4] = {0, 0, 0, 0};
  for (int32_t x = 0; x <= std::min(r, width - 1); ++x)
    for (int32_t i = 0; i < 4; ++i) window[i] += column[4 * x + i];
  for (int32_t x = 0; x < width; ++x) {
    if (x > 0 && x + r < width)
      for (int32_t i = 0; i < 4; ++i) window[i] += column[4 * (x + r) + i];
    if (x - r - 1 >= 0)
      for (int32_t i = 0; i < 4; ++i) window[i] -= column[4 * (x - r - 1) + i];
    const uint32_t count = window[3];
    plate[x] = count == 0 ? key
                          : Pixel8{RoundedMean(window[0], count), RoundedMean(window[1], count),
                                   RoundedMean(window[2], count), 0};
  }
}

void PlateMatteRow(const Pixel8* input, const Pixel8* plate, uint8_t* matte, int32_t width,
                   const MatteFactors& f) {
  const ChannelWeights w(f);
  for (int32_t x = 0; x < width; ++x) matte[x] = PlateMatte(input[x], plate[x], w, f);
}

void PlateApplyMatteRow(const Pixel8* input, const Pixel8* plate, const uint8_t* matte,
                        Pixel8* output, int32_t width, const MatteFactors& f, bool showMaskOnly,
                        uint8_t* mask, bool) {
  // A keyed pixel keeps its colour: its screen colour is never read.
  const ScreenColour key = KeyScreen(f);
  for (int32_t x = 0; x < width; ++x)
    ApplyPixel(input[x], matte[x], matte[x] != 0 ? PlateScreen(plate[x], f) : key, f,
               showMaskOnly, &output[x], mask != nullptr ? &mask[x] : nullptr);
}

}  // namespace reference
}  // namespace vesperine
