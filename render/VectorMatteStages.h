// The matte row kernels written once over a vector type S (Sse2, Avx2 or Avx512 from
// SimdVectors.h), as VectorStages.h writes the keyer's. Matte rows are bytes, one a pixel, so a
// vector holds S::kBytes of their entries. What does not fill a vector goes, as there, to one
// more vector that overlaps its neighbour where the kernel may write an entry twice, or else to
// the reference definition, which every kernel must equal byte for byte.
//
// Included by VectorStages.h alone; it has internal linkage.
#pragma once

#include <algorithm>
#include <array>

#include "render/PixelStages.h"
#include "render/RenderFrame.h"
#include "render/SimdVectors.h"

namespace vesperine {
namespace {

// Runs `step(x)` over entries [x, x + S::kBytes) of a row of `width` entries, then once more
// over the last S::kBytes entries if the vectors left some: for kernels whose every output
// entry depends on entries that no step writes, so that writing one twice changes nothing.
// Rows narrower than a vector go to `byReference(0, width)`.
template <class S, class Step, class ByReference>
void EveryVectorOfRow(int32_t width, Step step, ByReference byReference) {
  if (width < S::kBytes) {
    byReference(0, width);
    return;
  }
  int32_t x = 0;
  for (; x + S::kBytes <= width; x += S::kBytes) step(x);
  if (x < width) step(width - S::kBytes);
}

// How far ahead of its pixels the matte fetches the input into the caches: the matte is the
// first stage to read an input row, and a row of a large frame spans several pages, at each
// of which the processor's own prefetch starts over. A fetch past the row's end is only a
// hint, which no processor faults on. With Shrink/Grow or Feather the matte of a whole row
// runs at once, faster than memory answers a fetch made 4 KB ahead; 16 KB ahead costs 0.1 to
// 0.4 of a copy less at 4K.
constexpr int32_t kPrefetchPixels = 4096;

// Fetches into the caches the input kPrefetchPixels ahead of a group of S::kBytes pixels.
template <class S>
[[gnu::always_inline]] inline void PrefetchAheadOfGroup(const Pixel8* in) {
  for (int32_t line = 0; line < 4 * S::kBytes; line += 64)
    _mm_prefetch(reinterpret_cast<const char*>(in + kPrefetchPixels) + line, _MM_HINT_T0);
}

// The matte of S::kBytes pixels, four vectors of them, from the 32-bit lane a pixel's value
// `of(pixels)` takes in each: values narrowed to 16-bit lanes, worked by `finish`, clamped to
// bytes.
template <class S, class Of, class Finish>
[[gnu::always_inline]] inline typename S::V MatteOfGroup(const Pixel8* in, Of of,
                                                         Finish finish) {
  constexpr int32_t kPixels = S::kBytes / 4;
  PrefetchAheadOfGroup<S>(in);
  typename S::V lanes[4];
  for (int q = 0; q < 4; ++q) lanes[q] = of(S::Load(in + q * kPixels));
  return S::NarrowPacked16(finish(S::Pack32(lanes[0], lanes[1])),
                           finish(S::Pack32(lanes[2], lanes[3])));
}

// Colour match: the keyer's halved distance d in each pixel's lane, then the ramp step
// t = clamp(d - rampOrigin, 0, rampSteps) and (t * rampFactor + 2^15) >> 16 in 16-bit lanes:
// with the factor split into its high and low 16 bits, t * high + (t * low >> 16) plus the
// rounding bit, the highest of t * low's low 16 bits. The origin is clamped to +-255, where
// a distance of 0..127 already gives the same step. Fits only the factors that
// ColourMatchFitsVectors accepts.
template <class S>
struct ColourMatchRamp {
  using V = typename S::V;
  V halfKey, halfMask, colour, key, byteMask, origin, steps, zero, high, low;
  bool exact;
  explicit ColourMatchRamp(const MatteFactors& f) {
    const uint32_t keyWord = KeyWord(f.keyColor);
    halfKey = S::Splat32((keyWord >> 1) & 0x007F7F7Fu);
    halfMask = S::Splat32(0x007F7F7Fu);
    colour = S::Splat32(0x00FFFFFFu);
    key = S::Splat32(keyWord);
    byteMask = S::Splat32(0xFF);
    origin = S::Splat16(uint16_t(std::clamp(f.rampOrigin, -255, 255)));
    steps = S::Splat16(uint16_t(f.rampSteps));
    zero = S::Zero();
    high = S::Splat16(uint16_t(f.rampFactor >> 16));
    low = S::Splat16(uint16_t(f.rampFactor));
    exact = f.exactMatch;
  }
  [[gnu::always_inline]] V Distance(V pixels) const {
    const V halves = S::And(S::ShiftRight16(pixels), halfMask);
    const V apart = S::Or(S::SubSat8(halves, halfKey), S::SubSat8(halfKey, halves));
    const V largest = S::Max8(S::Max8(apart, S::template ShiftRight32By<8>(apart)),
                              S::template ShiftRight32By<16>(apart));
    const V d = S::And(largest, byteMask);
    // The key colour itself is keyed outright: its distance pushed below every origin.
    return exact ? S::Select(S::Equal32(S::And(pixels, colour), key), S::Splat32(0xFFFF8000u), d)
                 : d;
  }
  [[gnu::always_inline]] V Ramp(V d) const {
    const V t = S::Min16(S::Max16(S::Sub16(d, origin), zero), steps);
    const V rounding = S::template ShiftRight16By<15>(S::MulLow16(t, low));
    return S::Add16(S::Add16(S::MulLow16(t, high), S::MulHigh16(t, low)), rounding);
  }
  // The matte of the S::kBytes pixels from `in`, one byte each.
  [[gnu::always_inline]] V MatteOf(const Pixel8* in) const {
    return MatteOfGroup<S>(
        in, [&](V pixels) { return Distance(pixels); }, [&](V d) { return Ramp(d); });
  }
  // The matte of two vectors of pixels in 16-bit lanes, in Pack32's order, as MatteOf makes it.
  [[gnu::always_inline]] V PairMatte(V first, V second) const {
    return Ramp(S::Pack32(Distance(first), Distance(second)));
  }
};

inline bool ColourMatchFitsVectors(const MatteFactors& f) {
  return !f.screenDifference && f.rampSteps >= 1 && f.rampSteps <= 255 &&
         f.rampFactor <= (255u << 16);
}

template <class S>
void ColourMatchMatteRow(const Pixel8* input, uint8_t* matte, int32_t width,
                         const MatteFactors& f) {
  const ColourMatchRamp<S> ramp(f);
  auto group = [&](int32_t x) { S::Store(matte + x, ramp.MatteOf(input + x)); };
  EveryVectorOfRow<S>(width, group, [&](int32_t from, int32_t to) {
    reference::MatteRow(input + from, matte + from, to - from, f);
  });
}

// A pixel's screen difference times `scale` (at most 100) in its 32-bit lane, by two
// multiply-adds of its channels as 16-bit pairs: blue with red, and green with alpha (weighed
// 0), which a shift of each 16-bit lane by a byte brings down.
// With levels up to 255 and weights up to 100 * 100 in size, the sums stay within 32 bits.
// A key with no strongest channel weighs every channel 0.
struct ScreenDifferenceWeights {
  uint32_t blueRed, greenAlpha;  // the weights of each pair, low lane first
  ScreenDifferenceWeights(const MatteFactors& f, int32_t scale) {
    int32_t weight[4] = {0, 0, 0, 0};  // blue, green, red, alpha
    if (f.strongest >= 0) {
      weight[f.strongest] = 100 * scale;
      weight[f.firstOther] = -scale * f.firstWeight;
      weight[f.secondOther] = -scale * f.secondWeight;
    }
    auto pair = [](int32_t lowWeight, int32_t highWeight) {
      return uint32_t(uint16_t(int16_t(lowWeight))) | uint32_t(uint16_t(int16_t(highWeight))) << 16;
    };
    blueRed = pair(weight[0], weight[2]);
    greenAlpha = pair(weight[1], weight[3]);
  }
  template <class S>
  typename S::V Of(typename S::V pixels) const {
    const typename S::V evenBytes = S::Splat32(0x00FF00FFu);
    return S::Add32(
        S::MultiplyAddPairs16(S::And(pixels, evenBytes), S::Splat32(blueRed)),
        S::MultiplyAddPairs16(S::template ShiftRight16By<8>(pixels), S::Splat32(greenAlpha)));
  }
};

// Screen difference: 100 times the pixel's difference from madds of its channels against the
// weights times 100, then the lack of it below the origin, and (lack * screenFactor + 2^23) >>
// 24, clamped to 255 by the narrowing. A difference times 100 lies within +-2550000, and the
// lack below 2^23. With a factor below 2^24, the lack is clamped first to where the matte
// reaches 255, which keeps the product in 32 bits; a larger factor (Clip white within a few
// percent of Clip black) takes the product in 64-bit lanes.
template <class S>
struct ScreenDifferenceRamp {
  using V = typename S::V;
  ScreenDifferenceWeights weights;
  V zero, origin, factor, saturated, half, wideHalf;
  bool narrowFactor;  // below 2^24: the product in 32-bit lanes
  explicit ScreenDifferenceRamp(const MatteFactors& f)
      : weights(f, 100),
        zero(S::Zero()),
        origin(S::Splat32(uint32_t(f.screenOrigin))),
        factor(S::Splat32(uint32_t(f.screenFactor))),
        saturated(zero),
        half(S::Splat32(uint32_t(1) << 23)),
        wideHalf(S::Splat64(uint64_t(1) << 23)),
        narrowFactor(f.screenFactor < (uint64_t(1) << 24)) {
    // The smallest lack whose matte is 255: one division a row, none a pixel.
    const uint64_t full = (uint64_t(255) << 24) - (uint64_t(1) << 23);
    if (narrowFactor)
      saturated = S::Splat32(uint32_t((full + f.screenFactor - 1) / f.screenFactor));
  }
  [[gnu::always_inline]] V Lack(V pixels) const {
    return S::Max32(S::Sub32(origin, weights.Of<S>(pixels)), zero);
  }
  // The matte in each pixel's 32-bit lane: at most 255 with a narrow factor, below 2^31 with
  // a wide one.
  template <bool kNarrow>
  [[gnu::always_inline]] V Matte(V pixels) const {
    if constexpr (kNarrow) {
      const V lack = S::Min32(Lack(pixels), saturated);
      return S::template ShiftRight32By<24>(S::Add32(S::MulLow32(lack, factor), half));
    } else {
      const V lack = Lack(pixels);
      const V even =
          S::template ShiftRight64By<24>(S::Add64(S::MultiplyEven32(lack, factor), wideHalf));
      const V odd = S::template ShiftRight64By<24>(
          S::Add64(S::MultiplyEven32(S::template ShiftRight64By<32>(lack), factor), wideHalf));
      return S::Or(even, S::template ShiftLeft64By<32>(odd));
    }
  }
  // The matte of two vectors of pixels in 16-bit lanes, in Pack32's order, clamped to 255.
  template <bool kNarrow>
  [[gnu::always_inline]] V PairMatte(V first, V second) const {
    const V m = S::Pack32(Matte<kNarrow>(first), Matte<kNarrow>(second));
    return kNarrow ? m : S::Min16(m, S::Splat16(255));
  }
};

inline bool ScreenDifferenceFitsVectors(const MatteFactors& f) {
  return f.screenDifference && f.screenFactor < (uint64_t(1) << 32) &&
         std::abs(f.screenOrigin) <= 2550000;
}

template <class S>
void ScreenDifferenceMatteRow(const Pixel8* input, uint8_t* matte, int32_t width,
                              const MatteFactors& f) {
  using V = typename S::V;
  const ScreenDifferenceRamp<S> ramp(f);
  auto unchanged = [](V v) { return v; };
  auto byReference = [&](int32_t from, int32_t to) {
    reference::MatteRow(input + from, matte + from, to - from, f);
  };
  auto everyGroup = [&](auto narrow) {
    auto matteOf = [&](V pixels) { return ramp.template Matte<decltype(narrow)::value>(pixels); };
    EveryVectorOfRow<S>(
        width,
        [&](int32_t x) { S::Store(matte + x, MatteOfGroup<S>(input + x, matteOf, unchanged)); },
        byReference);
  };
  if (ramp.narrowFactor) {
    everyGroup(std::true_type{});
  } else {
    everyGroup(std::false_type{});
  }
}

template <class S>
void MatteRowVector(const Pixel8* input, uint8_t* matte, int32_t width, const MatteFactors& f) {
  if (ScreenDifferenceFitsVectors(f)) {
    ScreenDifferenceMatteRow<S>(input, matte, width, f);
    return;
  }
  if (ColourMatchFitsVectors(f)) {
    ColourMatchMatteRow<S>(input, matte, width, f);
    return;
  }
  reference::MatteRow(input, matte, width, f);
}

// The larger or smaller of two matte rows. Taking it again changes nothing, so the last vector
// may overlap the one before it even when out is a or b.
template <class S>
void ExtremeRowVector(const uint8_t* a, const uint8_t* b, uint8_t* out, int32_t width,
                      bool dilate) {
  auto byReference = [&](int32_t from, int32_t to) {
    reference::ExtremeRow(a + from, b + from, out + from, to - from, dilate);
  };
  if (dilate) {
    EveryVectorOfRow<S>(
        width, [&](int32_t x) { S::Store(out + x, S::Max8(S::Load(a + x), S::Load(b + x))); },
        byReference);
  } else {
    EveryVectorOfRow<S>(
        width, [&](int32_t x) { S::Store(out + x, S::Min8(S::Load(a + x), S::Load(b + x))); },
        byReference);
  }
}

// Runs `kernel(from, to)` only where a row kernel that reaches `reach` entries either side
// can change the row: an entry whose input holds one level over all it reaches keeps that
// level under an extreme or a box average, so out = in there, which is copied. The row is
// scanned a vector at a time for a change between neighbours, each vector copied as it is
// scanned; every entry within `reach` of a change must be worked, in stretches that take in
// `reach` more entries either side, so that the ends the kernel repeats lie no nearer than
// that to the entries it must get right (or are the row's own), and at least `least` entries
// where the row has them. A stretch is worked once the scan has copied past it, and stretches
// never overlap, so the kernel may use its output and scratch entries over [from, to) as it
// likes; what it leaves in the margins is then copied over from the input.
template <class S, class Kernel>
void ChangingStretches(const uint8_t* in, uint8_t* out, int32_t width, int32_t reach,
                       int32_t least, Kernel kernel) {
  int32_t workedTo = 0;  // no stretch is worked before this entry
  int32_t begin = 0, end = -1;  // the entries the stretch being gathered must get right
  auto work = [&] {
    int32_t from = std::max(begin - reach, int32_t(0));
    int32_t to = std::min(std::max(end + reach, from + least), width);
    from = std::max(std::min(from, to - least), workedTo);
    kernel(from, to);
    std::copy(in + from, in + begin, out + from);
    std::copy(in + end, in + to, out + end);
    workedTo = to;
  };
  // Entries [x, x + count) have a neighbour to their right of another level.
  auto changed = [&](int32_t x, int32_t count) {
    const int32_t first = std::max(x - reach, int32_t(0));
    const int32_t last = std::min(x + count + reach, width);
    // A stretch this near the last shares its margins and its least width with it.
    if (end >= 0 && first < end + 2 * reach + least) {
      end = last;
      return;
    }
    if (end >= 0) work();
    begin = first;
    end = last;
  };
  // Copies the vector at x and tells whether a neighbour of its entries differs from them.
  auto copyAndScan = [&](int32_t x) {
    const typename S::V entries = S::Load(in + x);
    S::Store(out + x, entries);
    return !S::AllEqual8(entries, S::Load(in + x + 1));
  };
  if (width <= S::kBytes) {
    std::copy(in, in + width, out);
    for (int32_t x = 0; x + 1 < width; ++x)
      if (in[x] != in[x + 1]) changed(x, 1);
  } else {
    int32_t x = 0;
    for (; x + S::kBytes < width; x += S::kBytes)
      if (copyAndScan(x)) changed(x, S::kBytes);
    // The last neighbours in one more vector, which overlaps the one before: a change it
    // finds again only widens the stretch already gathered. No stretch worked so far reaches
    // the entries it copies again.
    S::Store(out + width - S::kBytes, S::Load(in + width - S::kBytes));
    const int32_t last = width - 1 - S::kBytes;
    if (x + 1 < width && copyAndScan(last)) changed(last, S::kBytes);
  }
  if (end >= 0) work();
}

// The window's extreme along a stretch of a row, by doubling, a chunk of kGrowChunk entries
// at a time: the chunk's entries and the window's radius either side go into a copy with the
// stretch's ends repeated beyond them (for an extreme the same as clipping the window to the
// stretch), far enough that every vector takes its entries whole. After step k, copy[j] holds
// the extreme of entries j .. j + 2^k - 1, and the window of 2 * radius + 1 entries is the
// union of two such spans that overlap, one from each of its ends. The cost grows with the
// logarithm of the radius, a few byte operations a vector per doubling.
constexpr int32_t kGrowChunk = 512;
template <class S>
void GrowAlongStretch(const uint8_t* in, uint8_t* out, int32_t width, const MatteFactors& f) {
  using V = typename S::V;
  const int32_t radius = f.growRadius, window = 2 * radius + 1;
  int32_t span = 1;
  while (2 * span <= window) span *= 2;
  // Copy entry j is stretch entry c - radius + j, filled a span and a vector past the entries
  // the doublings work, [0, worked): those past them keep their own levels, so that the last
  // entries a doubling works fall short of their span, but only entries beyond the windows of
  // the chunk's n entries, which end at n - 1 + window.
  constexpr int32_t kWidestWindow = 2 * kMaxGrowRadius + 1;  // and so the longest span
  constexpr int32_t kCopy = kGrowChunk + 2 * kWidestWindow + 3 * S::kBytes;
  alignas(64) uint8_t copy[kCopy];
  const bool dilate = f.dilate;
  auto extreme = [dilate](V a, V b) { return dilate ? S::Max8(a, b) : S::Min8(a, b); };
  for (int32_t c = 0; c < width; c += kGrowChunk) {
    const int32_t n = std::min(kGrowChunk, width - c);
    const int32_t worked = (n + window + S::kBytes - 1) / S::kBytes * S::kBytes;
    const int32_t filled = worked + span + S::kBytes;
    const int32_t first = std::max(c - radius, int32_t(0));
    const int32_t last = std::min(c - radius + filled, width);
    uint8_t* const into = copy + (first - (c - radius));
    std::fill(copy, into, in[0]);
    std::copy(in + first, in + last, into);
    std::fill(into + (last - first), copy + filled, in[width - 1]);
    for (int32_t s = 1; s < span; s *= 2)
      for (int32_t j = 0; j < worked; j += S::kBytes)
        S::Store(copy + j, extreme(S::Load(copy + j), S::Load(copy + j + s)));
    // The window at x runs from copy entry x to x + window - 1.
    auto windowAt = [&](int32_t x) {
      return extreme(S::Load(copy + x), S::Load(copy + x + window - span));
    };
    int32_t x = 0;
    for (; x + S::kBytes <= n; x += S::kBytes) S::Store(out + c + x, windowAt(x));
    if (x == n) continue;
    if (n >= S::kBytes) {
      S::Store(out + c + n - S::kBytes, windowAt(n - S::kBytes));
    } else {
      alignas(64) uint8_t part[S::kBytes];
      S::Store(part, windowAt(0));
      std::copy(part, part + n, out + c);
    }
  }
}

// The window's extreme only where the row changes within its reach.
template <class S>
void GrowRowVector(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
                   const MatteFactors& factors) {
  const int32_t radius = factors.growRadius;
  if (radius <= 0 || radius > kMaxGrowRadius) {
    reference::GrowRow(in, out, scratch, width, factors);
    return;
  }
  ChangingStretches<S>(in, out, width, radius, 0, [&](int32_t from, int32_t to) {
    GrowAlongStretch<S>(in + from, out + from, to - from, factors);
  });
}

// The rounded box average of 16-bit window sums, as BoxStep works it.
template <class S>
[[gnu::always_inline]] inline typename S::V BoxAverage16(typename S::V sum, typename S::V high,
                                                         typename S::V low) {
  return S::template ShiftRight16By<6>(
      S::Add16(S::Add16(S::MulLow16(sum, high), S::MulHigh16(sum, low)), S::Splat16(32)));
}

// Whether BoxAverage16's terms fit in 16 bits for every sum of a box of this radius.
inline bool BoxAveragesFit(const MatteFactors& f) {
  const uint64_t largestSum = uint64_t(255) * uint64_t(2 * int64_t(f.featherRadius) + 1);
  return largestSum * ((f.boxReciprocal >> 16) + 1) + 32 < 65536;
}

// One step of a box pass down the rows over S::kBytes entries: the sums in 16-bit lanes, then
// their rounded averages, (sum * boxReciprocal + 2^21) >> 22. With the reciprocal split into
// its high and low 16 bits, that is (sum * high + (sum * low >> 16) + 32) >> 6 exactly: the
// low 16 bits of sum * low lie below the bits kept. Every term fits in 16 bits, as a window's
// sum is at most 255 times the rows it adds, and high at most 2^22 / 65536 over those rows.
template <class S>
[[gnu::always_inline]] inline void BoxStep(uint16_t* sums, const uint8_t* entering,
                                           const uint8_t* leaving, const uint8_t* previous,
                                           uint8_t* out, int32_t x, typename S::V high,
                                           typename S::V low) {
  constexpr int32_t kHalf = S::kBytes / 2;
  // Where the entering entries are the leaving ones, as down most of a matte, the sums stay.
  const bool same = leaving != nullptr &&
                    S::AllZero(S::AndNot(S::Equal8(S::Load(entering + x), S::Load(leaving + x)),
                                         S::Splat8(0xFF)));
  // And so do their averages, which the step before made: the sums are not even read.
  if (same && previous != nullptr) {
    if (out != nullptr && out != previous) S::Store(out + x, S::Load(previous + x));
    return;
  }
  typename S::V average[2];
  for (int h = 0; h < 2; ++h) {
    const int32_t at = x + h * kHalf;
    typename S::V sum = S::Load(sums + at);
    if (!same) {
      sum = S::Add16(sum, S::LoadWidened8(entering + at));
      if (leaving != nullptr) sum = S::Sub16(sum, S::LoadWidened8(leaving + at));
      S::Store(sums + at, sum);
    }
    average[h] = BoxAverage16<S>(sum, high, low);
  }
  if (out != nullptr) S::Store(out + x, S::NarrowUnsigned16(average[0], average[1]));
}

// Each sum changes once, so the entries that fill no vector go to the reference.
template <class S>
void BoxRowVector(uint16_t* sums, const uint8_t* entering, const uint8_t* leaving,
                  const uint8_t* previous, uint8_t* out, int32_t width,
                  const MatteFactors& factors) {
  const typename S::V high = S::Splat16(uint16_t(factors.boxReciprocal >> 16));
  const typename S::V low = S::Splat16(uint16_t(factors.boxReciprocal));
  int32_t x = 0;
  if (BoxAveragesFit(factors)) {
    for (; x + S::kBytes <= width; x += S::kBytes)
      BoxStep<S>(sums, entering, leaving, previous, out, x, high, low);
  }
  if (x < width)
    reference::BoxRow(sums + x, entering + x, leaving != nullptr ? leaving + x : nullptr,
                      nullptr, out != nullptr ? out + x : nullptr, width - x, factors);
}

// Each whole block is told changed or not by its vectors together; the first changed block
// is sought from the row's start and the last from its end, so a row that changes in one
// place is read once. A block cut at the row's end goes to the reference.
template <class S>
void ChangedBlocksVector(const uint8_t* a, const uint8_t* b, int32_t width, int32_t* begin,
                         int32_t* end) {
  static_assert(kChangedBlock % S::kBytes == 0, "a block is whole vectors");
  const int32_t wholeBlocks = width / kChangedBlock;
  auto changed = [&](int32_t block) {
    typename S::V equal = S::Splat8(0xFF);
    for (int32_t x = block * kChangedBlock; x < (block + 1) * kChangedBlock; x += S::kBytes)
      equal = S::And(equal, S::Equal8(S::Load(a + x), S::Load(b + x)));
    return !S::AllZero(S::AndNot(equal, S::Splat8(0xFF)));
  };
  int32_t tailBegin = 0, tailEnd = 0;
  const int32_t tail = wholeBlocks * kChangedBlock;
  reference::ChangedBlocks(a + tail, b + tail, width - tail, &tailBegin, &tailEnd);
  int32_t first = 0;
  while (first < wholeBlocks && !changed(first)) ++first;
  if (first == wholeBlocks) {
    *begin = tailEnd > 0 ? tail : 0;
    *end = tailEnd > 0 ? width : 0;
    return;
  }
  *begin = first * kChangedBlock;
  if (tailEnd > 0) {
    *end = width;
    return;
  }
  int32_t last = wholeBlocks - 1;
  while (last > first && !changed(last)) --last;
  *end = (last + 1) * kChangedBlock;
}

// One box pass along a row as a running sum, a vector of sums at a time: each sum is the one
// before it plus the entry that enters the window less the one that leaves, so a vector's
// sums are the last sum before it plus the prefix sums of those differences. The 16-bit
// lanes may wrap on the way, as every window's sum is below 2^16. Where no entry changes
// across a vector's windows (the flat inside and outside of a matte) the differences are all
// zero and the prefix sums are skipped. Beyond the row's ends its end entries repeat.
//
// With `endsPadded`, in[-kBoxPad, width + kBoxPad) may be read and repeats the row's end
// entries beyond them, so that every vector takes its entries whole.
constexpr int32_t kBoxPad = kMaxFeatherRadius + 1 + 64;  // a radius, the leaving entry, two halves
template <class S>
void BoxPassAlongRowVector(const uint8_t* in, uint8_t* out, int32_t width,
                           const MatteFactors& f, bool endsPadded) {
  using V = typename S::V;
  constexpr int32_t kLanes = S::kBytes / 2;
  const int32_t r = f.featherRadius;
  const V high = S::Splat16(uint16_t(f.boxReciprocal >> 16));
  const V low = S::Splat16(uint16_t(f.boxReciprocal));
  auto entry = [&](int32_t x) {
    return endsPadded ? in[x] : in[std::clamp(x, int32_t(0), width - 1)];
  };
  // kLanes entries from x on, widened, the ends repeated where they lie outside the row.
  auto entries = [&](int32_t x) {
    if (endsPadded || (x >= 0 && x + kLanes <= width)) return S::LoadWidened8(in + x);
    uint8_t clamped[kLanes];
    for (int32_t k = 0; k < kLanes; ++k) clamped[k] = entry(x + k);
    return S::LoadWidened8(clamped);
  };
  // The window's sum before entry 0, in every lane.
  uint32_t before = 0;
  for (int32_t x = -1 - r; x <= r - 1; ++x) before += entry(x);
  V carry = S::Splat16(uint16_t(before));
  // The averages of a flat stretch, while the carry stays what they were made from.
  V flat = S::Zero();
  bool flatMade = false;
  for (int32_t x = 0; x < width; x += S::kBytes) {
    // A whole vector of windows that no entry changes: the last average again, unwidened.
    if (x - r - 1 >= 0 && x + r + S::kBytes <= width &&
        S::AllZero(S::AndNot(S::Equal8(S::Load(in + x + r), S::Load(in + x - r - 1)),
                             S::Splat8(0xFF)))) {
      if (!flatMade) {
        const V average = BoxAverage16<S>(carry, high, low);
        flat = S::NarrowUnsigned16(average, average);
        flatMade = true;
      }
      S::Store(out + x, flat);
      continue;
    }
    flatMade = false;
    V average[2];
    for (int h = 0; h < 2; ++h) {
      const int32_t at = x + h * kLanes;
      const V change = S::Sub16(entries(at + r), entries(at - r - 1));
      if (S::AllZero(change)) {
        average[h] = BoxAverage16<S>(carry, high, low);
        continue;
      }
      const V steps = S::PrefixSum16(change);
      average[h] = BoxAverage16<S>(S::Add16(steps, carry), high, low);
      carry = S::Add16(carry, S::BroadcastLast16(steps));
    }
    const V bytes = S::NarrowUnsigned16(average[0], average[1]);
    if (x + S::kBytes <= width) {
      S::Store(out + x, bytes);
    } else {
      uint8_t last[S::kBytes];
      S::Store(last, bytes);
      std::copy(last, last + (width - x), out + x);
    }
  }
}

// A stretch narrower than this goes through a copy with its ends repeated beyond it, so that
// none of its vectors, most of which lie near an end, takes its entries one by one.
constexpr int32_t kPaddedBoxWidth = 512;
template <class S>
void BoxPassAlongStretch(const uint8_t* in, uint8_t* out, int32_t width, const MatteFactors& f) {
  if (width > kPaddedBoxWidth) {
    BoxPassAlongRowVector<S>(in, out, width, f, false);
    return;
  }
  alignas(64) uint8_t padded[kBoxPad + kPaddedBoxWidth + kBoxPad];
  std::fill(padded, padded + kBoxPad, in[0]);
  std::copy(in, in + width, padded + kBoxPad);
  std::fill(padded + kBoxPad + width, padded + 2 * kBoxPad + width, in[width - 1]);
  BoxPassAlongRowVector<S>(padded + kBoxPad, out, width, f, true);
}

template <class S>
void FeatherRowVector(const uint8_t* in, uint8_t* out, uint8_t* scratch, int32_t width,
                      const MatteFactors& f) {
  if (width <= 0 || f.featherRadius <= 0 || f.featherRadius > kMaxFeatherRadius ||
      !BoxAveragesFit(f)) {
    reference::FeatherRow(in, out, scratch, width, f);
    return;
  }
  // Three passes reach three radii.
  ChangingStretches<S>(in, out, width, 3 * f.featherRadius, 0, [&](int32_t from, int32_t to) {
    BoxPassAlongStretch<S>(in + from, out + from, to - from, f);
    BoxPassAlongStretch<S>(out + from, scratch + from, to - from, f);
    BoxPassAlongStretch<S>(scratch + from, out + from, to - from, f);
  });
}

// Whether every byte of a vector of mattes is 255, a group kept whole.
template <class S>
[[gnu::always_inline]] inline bool AllSolid(typename S::V m) {
  return S::AllZero(S::AndNot(m, S::Splat8(0xFF)));
}

// Whether any pixel of a group is partly kept, 0 < m < 255.
template <class S>
bool AnyPartlyKept(const uint8_t* matte) {
  const typename S::V m = S::Load(matte);
  return !S::AllZero(S::AndNot(S::Or(S::Equal8(m, S::Zero()), S::Equal8(m, S::Splat8(255))),
                               S::Splat8(0xFF)));
}

// round(255 * 2^16 / m) for every matte m above 0, which the screen subtraction multiplies a
// colour's distance from the key by, as the reference's table holds it.
constexpr std::array<uint32_t, 256> MakeUnmixTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t m = 1; m < 256; ++m) table[m] = ((255u << 16) + m / 2) / m;
  return table;
}
alignas(64) constexpr std::array<uint32_t, 256> kUnmixTable = MakeUnmixTable();

// Each channel taken off the key at the matte m in each 32-bit lane: key + (level - key) *
// 255 / m clamped to 0..255, which at m = 255 is the level itself. A distance beyond m + 1 is
// clamped to it first: the channel clamps either way, and the product then fits in 32 bits.
template <class S>
[[gnu::always_inline]] inline void UnmixFromKey(typename S::V (&channel)[3], typename S::V m,
                                                uint32_t keyWord) {
  using V = typename S::V;
  const V zero = S::Zero(), byteMask = S::Splat32(0xFF);
  const V factor = S::Gather32(kUnmixTable.data(), m);
  const V reach = S::Add32(m, S::Splat32(1));
  const V negativeReach = S::Sub32(zero, reach);
  for (int c = 0; c < 3; ++c) {
    const uint32_t key = keyWord >> (8 * c) & 0xFF;
    const V distance = S::Min32(S::Max32(S::Sub32(channel[c], S::Splat32(key)), negativeReach), reach);
    const V scaled =
        S::Add32(S::MulLow32(distance, factor), S::Splat32(key << 16 | uint32_t(1) << 15));
    channel[c] = S::Min32(S::Max32(S::template ShiftRightSigned32By<16>(scaled), zero), byteMask);
  }
}

// The screen light a colour holds, for a key with a strongest channel: its screen difference
// e (100 times the strongest level less the Balance mix of the others) as a share of the
// key's own, (e * spillShareFactor + 2^23) >> 24, in 32-bit lanes; the matte that share leaves,
// 255 - share, where the share is partial, and 255 (nothing to take out) elsewhere. Beyond the
// key's own difference the share is full, so e is clamped to it, and e times the factor stays
// in 32 bits.
//
// A share is above 0 exactly where e * spillShareFactor >= 2^23, that is where e is at least
// ceil(2^23 / spillShareFactor): a bound worked out once a row, against which Holds tells by
// two multiply-adds a pixel whose colour may hold some screen light from one that holds none.
struct ScreenLight {
  uint32_t keyDifference;
  ScreenDifferenceWeights excessWeights;
  int32_t leastExcess;  // the least e with a share above 0
  ScreenLight(const MatteFactors& f, uint32_t keyWord)
      : keyDifference(0), excessWeights(f, 1), leastExcess(INT32_MAX) {
    auto level = [&](int32_t c) { return int32_t(keyWord >> (8 * c) & 0xFF); };
    if (f.strongest >= 0)
      keyDifference = uint32_t(100 * level(f.strongest) - f.firstWeight * level(f.firstOther) -
                               f.secondWeight * level(f.secondOther));
    if (f.spillShareFactor > 0)
      leastExcess = int32_t(((uint64_t(1) << 23) + f.spillShareFactor - 1) / f.spillShareFactor);
  }
  // All ones in the lane of each pixel whose colour holds a share of screen light above 0.
  template <class S>
  typename S::V Holds(typename S::V pixels) const {
    return S::GreaterSigned32(excessWeights.Of<S>(pixels), S::Splat32(uint32_t(leastExcess - 1)));
  }
  // The share itself, 0..255.
  template <class S>
  typename S::V Share(const typename S::V (&channel)[3], const MatteFactors& f) const {
    using V = typename S::V;
    const V difference = S::Sub32(
        S::Zero(), S::Add32(S::MulLow16(channel[f.firstOther], S::Splat32(f.firstWeight)),
                                 S::MulLow16(channel[f.secondOther], S::Splat32(f.secondWeight))));
    const V excess = S::Add32(difference, S::MulLow16(channel[f.strongest], S::Splat32(100)));
    const V clamped = S::Min32(S::Max32(excess, S::Zero()), S::Splat32(keyDifference));
    return S::template ShiftRight32By<24>(S::Add32(
        S::MulLow32(clamped, S::Splat32(f.spillShareFactor)), S::Splat32(uint32_t(1) << 23)));
  }
  template <class S>
  typename S::V MatteLeft(const typename S::V (&channel)[3], const MatteFactors& f) const {
    using V = typename S::V;
    const V share = Share<S>(channel, f), full = S::Splat32(255);
    return S::Select(S::GreaterSigned32(full, share), S::Sub32(full, share), full);
  }
};

// The channels of each pixel in their 32-bit lanes.
template <class S>
[[gnu::always_inline]] inline void ChannelsOf(typename S::V pixels, typename S::V (&channel)[3]) {
  for (int c = 0; c < 3; ++c)
    channel[c] = S::And(S::ShiftRight32(pixels, 8 * c), S::Splat32(0xFF));
}

// The least matte at which a colour is the key mixed with a colour in range: in each channel
// of distance d from the key's level, ceil(d * aboveKey / 2^16) above it and
// ceil(-d * belowKey / 2^16) below, the largest of the three, clamped to 255. A distance of at
// most 255 times a factor of at most 255 * 2^16, plus the rounding, stays below 2^32.
template <class S>
[[gnu::always_inline]] inline typename S::V MatteExplaining(const typename S::V (&channel)[3],
                                                            const MatteFactors& f) {
  using V = typename S::V;
  const V zero = S::Zero(), roundUp = S::Splat32(0xFFFF);
  const uint32_t keyWord = KeyWord(f.keyColor);
  auto needed = [&](V distance, uint32_t factor) {
    return S::template ShiftRight32By<16>(
        S::Add32(S::MulLow32(S::Max32(distance, zero), S::Splat32(factor)), roundUp));
  };
  V least = zero;
  for (int c = 0; c < 3; ++c) {
    const V distance = S::Sub32(channel[c], S::Splat32(keyWord >> (8 * c) & 0xFF));
    least = S::Max32(least, S::Max32(needed(distance, f.aboveKey[c]),
                                     needed(S::Sub32(zero, distance), f.belowKey[c])));
  }
  return S::Min32(least, S::Splat32(0xFF));
}

// With Spill, a kept pixel's matte m lifted to the least at which its colour is the key mixed
// with a colour in range; a keyed pixel (m = 0) stays keyed.
template <class S>
[[gnu::always_inline]] inline typename S::V LiftedMatte(typename S::V pixels, typename S::V m,
                                                        const MatteFactors& f) {
  typename S::V channel[3];
  ChannelsOf<S>(pixels, channel);
  return S::AndNot(S::Equal32(m, S::Zero()), S::Max32(m, MatteExplaining<S>(channel, f)));
}

// The despilled colour of pixels kept in part or whole, with the matte m in each 32-bit lane:
// the colour taken off the key at m, or in Screen difference, where m is partial, at the
// matte the colour gives before the clips (255 less its share of screen light), lifted to the
// least that keeps it in range, as the reference's SubtractionMatte; for a key with a strongest channel, then the screen light
// it still holds taken out (off the key again at the matte that light leaves, or at the least
// that keeps the colour in range where that is more) and the strongest channel limited to the
// larger of the other two; the result mixed into the input by
// spillWeight 256ths.
template <class S>
[[gnu::always_inline]] inline typename S::V DespilledPixels(typename S::V pixels,
                                                            typename S::V m,
                                                            const MatteFactors& f,
                                                            const ScreenLight& light) {
  using V = typename S::V;
  const uint32_t keyWord = KeyWord(f.keyColor);
  V input[3], channel[3];
  ChannelsOf<S>(pixels, input);
  for (int c = 0; c < 3; ++c) channel[c] = input[c];
  if (f.screenDifference) {
    const V full = S::Splat32(255);
    const V unclipped = S::Max32(S::Sub32(full, light.Share<S>(input, f)),
                                 MatteExplaining<S>(input, f));
    m = S::Select(S::Equal32(m, full), full, unclipped);
  }
  UnmixFromKey<S>(channel, m, keyWord);
  if (f.strongest >= 0) {
    // No less than the matte that keeps the colour in range; where no light is left that is
    // 255 already.
    UnmixFromKey<S>(channel,
                    S::Max32(light.MatteLeft<S>(channel, f), MatteExplaining<S>(channel, f)),
                    keyWord);
    channel[f.strongest] = S::Min32(channel[f.strongest],
                                    S::Max32(channel[f.firstOther], channel[f.secondOther]));
  }
  const V keep = S::Splat32(256 - f.spillWeight), take = S::Splat32(f.spillWeight);
  const V rounding = S::Splat32(128);
  V result = S::And(pixels, S::Splat32(kAlphaByte));
  for (int c = 0; c < 3; ++c) {
    const V mixed = S::template ShiftRight32By<8>(
        S::Add32(S::Add32(S::MulLow16(input[c], keep), S::MulLow16(channel[c], take)), rounding));
    result = S::Or(result, S::ShiftLeft32(mixed, 8 * c));
  }
  return result;
}

// The apply step on pixels [x, x + a group), S::kBytes of them with one vector of their matte.
// Alpha becomes round(alpha * m / 255) as ((p + (p >> 8)) >> 8) with p = alpha * m + 128, in
// 32-bit lanes. Spill, on a vector of solid and keyed pixels whose colours hold no screen
// light, changes a solid pixel (m = 255) only in the key's strongest channel: the input mixed
// with the channel limited to the larger of the other two. A group with a partly kept pixel
// takes its pixels' mattes lifted (LiftedMatte), and it and a vector with a solid pixel that
// holds screen light (ScreenLight::Holds; DespilledPixels equals that cheaper change wherever
// the share is none or full) take DespilledPixels for every pixel they keep anything of. A group
// the caller knows to be solid whole (kSolid) keeps every alpha as it is, and needs no lane
// told from a keyed one. A strongest channel known when compiled (kStrongest, then f.strongest)
// makes every shift of the spill limit one by a constant. Streaming needs out + x aligned to a
// vector. Inlined, as CopyGroup is.
template <class S, bool kStreaming, bool kSpill, bool kSolid = false, int kStrongest = -1>
[[gnu::always_inline]] inline void ApplyGroup(const Pixel8* in, const uint8_t* matte, Pixel8* out,
                                              const MatteFactors& f, const ScreenLight& light,
                                              bool showMaskOnly, uint8_t* mask, int32_t x) {
  constexpr bool spill = kSpill;
  static_assert(spill || !kSolid, "a solid group is told apart for Spill alone");
  using V = typename S::V;
  constexpr int32_t kPixels = S::kBytes / 4;
  const V byteMask = S::Splat32(0xFF), colour = S::Splat32(0x00FFFFFFu);
  const V rounding = S::Splat32(128), solid = S::Splat32(255), zero = S::Zero();
  const int32_t strongest = kStrongest >= 0 ? kStrongest : f.strongest;
  const bool limitStrongest = spill && strongest >= 0;
  const bool partlyKept = spill && !kSolid && AnyPartlyKept<S>(matte + x);
  // The larger of the other two channels needs no order between them.
  const int32_t strongestShift = 8 * strongest, firstShift = 8 * ((strongest + 1) % 3),
                secondShift = 8 * ((strongest + 2) % 3);
  const V take = S::Splat32(f.spillWeight), below = S::Splat32(127);
  // The mix of the strongest level S with S limited to the others' larger level L is
  // S - ((S - min(S, L)) * spillWeight + 127) >> 8, and S - min(S, L) is S - L saturated:
  // bytewise, so S's and the others' bytes need only be aligned, not isolated, before the
  // lowest byte of the excess is. What that takes off S, in the lowest byte of each lane.
  auto strongestCut = [&](V pixels) {
    const V others =
        S::Max8(S::ShiftRight32(pixels, firstShift), S::ShiftRight32(pixels, secondShift));
    const V excess =
        S::And(S::SubSat8(S::ShiftRight32(pixels, strongestShift), others), byteMask);
    return S::template ShiftRight32By<8>(S::Add32(S::MulLow16(excess, take), below));
  };
  if constexpr (!spill) {
    // A group keyed whole keeps its colours at alpha 0, and one solid whole its pixels, with
    // no alpha scaled: most groups of a frame.
    const V groupMatte = S::Load(matte + x);
    const bool keyed = S::AllZero(groupMatte);
    if (keyed || AllSolid<S>(groupMatte)) {
      for (int q = 0; q < 4; ++q) {
        const V pixels = S::Load(in + x + q * kPixels);
        const V result = keyed ? S::And(pixels, colour) : pixels;
        StoreVector<S, kStreaming>(out + x + q * kPixels,
                                   showMaskOnly ? S::SpreadHighByte(result) : result);
      }
      if (mask != nullptr) S::Store(mask + x, keyed ? zero : S::Splat8(kMaskKept));
      return;
    }
  }
  for (int q = 0; q < 4; ++q) {
    const int32_t at = x + q * kPixels;
    V pixels = S::Load(in + at);
    if constexpr (kSolid) {
      // Every lane is kept whole: alpha * 255 / 255 is alpha.
      if (limitStrongest && !S::AllZero(light.Holds<S>(pixels))) {
        pixels = DespilledPixels<S>(pixels, solid, f, light);
      } else if (limitStrongest) {
        pixels = S::Sub32(pixels, S::ShiftLeft32(strongestCut(pixels), strongestShift));
      }
      StoreVector<S, kStreaming>(out + at, showMaskOnly ? S::SpreadHighByte(pixels) : pixels);
      continue;
    }
    const V given = S::LoadWidenedTo32(matte + at);
    const V m = partlyKept ? LiftedMatte<S>(pixels, given, f) : given;
    const V product = S::Add32(S::MulLow16(S::template ShiftRight32By<24>(pixels), m), rounding);
    const V alpha =
        S::template ShiftRight32By<8>(S::Add32(product, S::template ShiftRight32By<8>(product)));
    // Solid pixels that hold some screen light by their colour take the whole despill too.
    bool despillWhole = partlyKept;
    if (!despillWhole && limitStrongest)
      despillWhole = !S::AllZero(S::And(S::Equal32(m, solid), light.Holds<S>(pixels)));
    if (despillWhole) {
      pixels = S::Select(S::Equal32(m, zero), pixels, DespilledPixels<S>(pixels, m, f, light));
    } else if (limitStrongest) {
      pixels = S::Sub32(pixels,
                        S::ShiftLeft32(S::And(strongestCut(pixels), S::Equal32(m, solid)),
                                       strongestShift));
    }
    V result = S::Or(S::And(pixels, colour), S::ShiftLeft32(alpha, 24));
    if (showMaskOnly) result = S::SpreadHighByte(result);
    StoreVector<S, kStreaming>(out + at, result);
  }
  if (mask != nullptr)
    S::Store(mask + x, S::AndNot(S::Equal8(S::Load(matte + x), zero), S::Splat8(kMaskKept)));
}

// Calls `loop` with Spill or none and, with Spill, the key's strongest channel (-1 for a key
// with none) as constants, so that each row's loop carries only its own work and the spill
// limit shifts by constants.
template <class Loop>
[[gnu::always_inline]] inline void WithSpillAndStrongest(const MatteFactors& f, Loop loop) {
  using None = std::integral_constant<int, -1>;
  if (f.spillWeight == 0) {
    loop(std::false_type{}, None{});
  } else if (f.strongest == 0) {
    loop(std::true_type{}, std::integral_constant<int, 0>{});
  } else if (f.strongest == 1) {
    loop(std::true_type{}, std::integral_constant<int, 1>{});
  } else if (f.strongest == 2) {
    loop(std::true_type{}, std::integral_constant<int, 2>{});
  } else {
    loop(std::true_type{}, None{});
  }
}

// Applied in place, a pixel applied twice would be despilled from its own result, so the
// pixels outside the whole groups then go to the reference, as the keyer's do.
template <class S>
void ApplyMatteRowVector(const Pixel8* in, const uint8_t* matte, Pixel8* out, int32_t width,
                         const MatteFactors& f, bool showMaskOnly, uint8_t* mask,
                         bool streaming) {
  const ScreenLight light(f, KeyWord(f.keyColor));
  auto applyByReference = [&](int32_t from, int32_t to) {
    reference::ApplyMatteRow(in + from, matte + from, out + from, to - from, f, showMaskOnly,
                             mask != nullptr ? mask + from : nullptr, false);
  };
  // Spill or none is decided for the row, so that the plain apply step carries none of
  // Spill's work in its loop. With Spill, a group it keys whole is despilled nowhere and takes
  // the plain step too: the screen of most frames. Each group is inlined where it runs and
  // holds copies of the factors, which no store to the output can then change, so that their
  // vectors are made once a row.
  WithSpillAndStrongest(f, [&](auto spill, auto strongest) {
    auto group = [=](auto streamed, int32_t x) __attribute__((always_inline)) {
      constexpr bool kStreamed = decltype(streamed)::value;
      constexpr int kStrongest = decltype(strongest)::value;
      if constexpr (!decltype(spill)::value) {
        ApplyGroup<S, kStreamed, false>(in, matte, out, f, light, showMaskOnly, mask, x);
      } else {
        const typename S::V groupMatte = S::Load(matte + x);
        if (S::AllZero(groupMatte)) {
          ApplyGroup<S, kStreamed, false>(in, matte, out, f, light, showMaskOnly, mask, x);
        } else if (AllSolid<S>(groupMatte)) {
          ApplyGroup<S, kStreamed, true, true, kStrongest>(in, matte, out, f, light,
                                                           showMaskOnly, mask, x);
        } else {
          ApplyGroup<S, kStreamed, true, false, kStrongest>(in, matte, out, f, light,
                                                            showMaskOnly, mask, x);
        }
      }
    };
    SplitRowForVectors<S>(out, width, streaming, RowsApart(in, out, width), group,
                          applyByReference);
  });
}

// Local screen's entries: the pure test on a vector of pixels at a time, 100 times each
// pixel's screen difference from the same multiply-adds as Screen difference's, then each
// pixel's colour bytes with a count byte of 1 where it is pure (all zero elsewhere), widened to
// the four 32-bit entries.
template <class S>
void PlateEntriesRowVector(const Pixel8* input, uint32_t* entries, int32_t width,
                           const MatteFactors& f) {
  using V = typename S::V;
  constexpr int32_t kPixels = S::kBytes / 4, kQuarter = S::kBytes / 4;
  const ScreenDifferenceWeights weights(f, 100);
  const V belowPure = S::Splat32(uint32_t(f.pureOrigin - 1));
  const V countOfOne = S::Splat32(0x01000000u), colour = S::Splat32(0x00FFFFFFu);
  int32_t x = 0;
  for (; x + kPixels <= width; x += kPixels) {
    _mm_prefetch(reinterpret_cast<const char*>(input + x + kPrefetchPixels), _MM_HINT_T0);
    const V pixels = S::Load(input + x);
    const V pure = S::GreaterSigned32(weights.Of<S>(pixels), belowPure);
    alignas(64) uint8_t bytes[S::kBytes];
    S::Store(bytes, S::And(pure, S::Or(S::And(pixels, colour), countOfOne)));
    for (int32_t q = 0; q < 4; ++q)
      S::Store(entries + 4 * x + q * kQuarter, S::LoadWidenedTo32(bytes + q * kQuarter));
  }
  if (x < width) reference::PlateEntriesRow(input + x, entries + 4 * x, width - x, f);
}

// Local screen's window along a row, a chunk of pixels at a time: first the window's running
// sums pixel by pixel (its four sums one 128-bit vector), each with its mean's numerators
// 2 * sum + count and its count's factor beside them; then the means of a vector's pixels at
// once, each numerator times its 64-bit factor from two 32-bit products (the numerators lie
// below 2^23, the factors below 2^38). A window that counts no pure pixel takes numerators
// whose means are the key's levels: 2 * level + 1 over a count of 1. The count's own mean is
// 3n / 2n, always 1, which the alpha mask clears.
template <class S>
void PlateAlongRowVector(const uint32_t* column, Pixel8* plate, int32_t width,
                         const MatteFactors& f) {
  using V = typename S::V;
  constexpr int32_t kGroup = S::kBytes / 4;  // the pixels of four vectors of sums
  constexpr int32_t kQuarter = kGroup / 4;   // the pixels of one
  constexpr int32_t kChunk = 64;
  static_assert(kChunk % kGroup == 0, "a chunk holds whole groups");
  alignas(64) uint32_t numerators[4 * kChunk];
  alignas(64) uint32_t factors[4 * kChunk];  // the low and high halves, twice a pixel
  const int32_t r = f.plateRadius;
  auto at = [&](int32_t x) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(column + 4 * x));
  };
  const __m128i keyNumerators =
      _mm_setr_epi32(2 * KeyBlue(f.keyColor) + 1, 2 * KeyGreen(f.keyColor) + 1,
                     2 * KeyRed(f.keyColor) + 1, 3);
  __m128i window = _mm_setzero_si128();
  for (int32_t x = 0; x <= std::min(r, width - 1); ++x) window = _mm_add_epi32(window, at(x));
  auto meanOf = [&](int32_t i) {
    const V n = S::Load(numerators + 4 * i), low = S::Load(factors + 4 * i);
    const V high = S::template ShiftRight64By<32>(low);
    auto times = [&](V a) {
      return S::template ShiftRight64By<reference::kPlateMeanShift>(
          S::Add64(S::MultiplyEven32(a, low),
                   S::template ShiftLeft64By<32>(S::MultiplyEven32(a, high))));
    };
    return S::Or(times(n), S::template ShiftLeft64By<32>(times(S::template ShiftRight64By<32>(n))));
  };
  const V colour = S::Splat32(0x00FFFFFFu);
  for (int32_t start = 0; start < width; start += kChunk) {
    const int32_t pixels = std::min(kChunk, width - start);
    for (int32_t i = 0; i < pixels; ++i) {
      const int32_t x = start + i;
      if (x > 0 && x + r < width) window = _mm_add_epi32(window, at(x + r));
      if (x - r - 1 >= 0) window = _mm_sub_epi32(window, at(x - r - 1));
      const __m128i count = _mm_shuffle_epi32(window, 0xFF);
      const uint32_t n = uint32_t(_mm_cvtsi128_si32(count));
      const __m128i none = _mm_cmpeq_epi32(count, _mm_setzero_si128());
      const __m128i sums = _mm_add_epi32(_mm_add_epi32(window, window), count);
      _mm_store_si128(reinterpret_cast<__m128i*>(numerators + 4 * i),
                      _mm_or_si128(_mm_and_si128(none, keyNumerators),
                                   _mm_andnot_si128(none, sums)));
      _mm_store_si128(reinterpret_cast<__m128i*>(factors + 4 * i),
                      _mm_set1_epi64x(int64_t(reference::kPlateMeanFactors[n != 0 ? n : 1])));
    }
    // The last chunk's group past its pixels works on zeros, and only its pixels are kept.
    const int32_t groups = (pixels + kGroup - 1) / kGroup * kGroup;
    std::fill(numerators + 4 * pixels, numerators + 4 * groups, 0u);
    std::fill(factors + 4 * pixels, factors + 4 * groups, 0u);
    for (int32_t i = 0; i < groups; i += kGroup) {
      const V means = S::And(
          S::NarrowPacked16(S::Pack32(meanOf(i), meanOf(i + kQuarter)),
                            S::Pack32(meanOf(i + 2 * kQuarter), meanOf(i + 3 * kQuarter))),
          colour);
      if (i + kGroup <= pixels) {
        S::Store(plate + start + i, means);
      } else {
        alignas(64) Pixel8 last[kGroup];
        S::Store(last, means);
        std::copy(last, last + (pixels - i), plate + start + i);
      }
    }
  }
}

// Local screen's matte, a vector of pixels at a time: each pixel's screen difference times 100
// and its plate's, as Screen difference's multiply-adds give them; the plate's factor gathered
// from the reference's table; their product in 64-bit lanes (below 2^54), and the lack of it
// below plateOrigin shifted down 8 bits, which fits 32 bits where the product is below the
// origin and has bits above 32 set where it is not (then the lack counts as 0). A plate clip
// factor of 0 (a step) goes to the reference, as the lack's low bits then decide.
template <class S>
void PlateMatteRowVector(const Pixel8* input, const Pixel8* plate, uint8_t* matte, int32_t width,
                         const MatteFactors& f) {
  using V = typename S::V;
  constexpr int32_t kPixels = S::kBytes / 4;
  auto byReference = [&](int32_t from, int32_t to) {
    reference::PlateMatteRow(input + from, plate + from, matte + from, to - from, f);
  };
  if (f.plateClipFactor == 0) {
    byReference(0, width);
    return;
  }
  const ScreenDifferenceWeights hundredTimes(f, 100), once(f, 1);
  const V zero = S::Zero(), one = S::Splat32(1), clip = S::Splat32(f.plateClipFactor);
  const V origin = S::Splat64(f.plateOrigin), half = S::Splat64(uint64_t(1) << 39);
  auto matteOfEven = [&](V screenTimes100, V factor) {
    const V lack = S::template ShiftRight64By<8>(
        S::Sub64(origin, S::MultiplyEven32(screenTimes100, factor)));
    const V below = S::Equal32(S::template ShiftRight64By<32>(lack), zero);
    return S::template ShiftRight64By<40>(
        S::Add64(S::MultiplyEven32(S::And(lack, below), clip), half));
  };
  auto matteOf = [&](int32_t x) {
    const V e = S::Max32(hundredTimes.Of<S>(S::Load(input + x)), zero);
    const V p = S::Max32(once.Of<S>(S::Load(plate + x)), one);
    const V factor = S::Gather32(reference::kPlateShareFactors, p);
    const V even = matteOfEven(e, factor);
    const V odd = matteOfEven(S::template ShiftRight64By<32>(e),
                              S::template ShiftRight64By<32>(factor));
    return S::Or(even, S::template ShiftLeft64By<32>(odd));
  };
  auto group = [&](int32_t x) {
    S::Store(matte + x,
             S::NarrowPacked16(S::Pack32(matteOf(x), matteOf(x + kPixels)),
                               S::Pack32(matteOf(x + 2 * kPixels), matteOf(x + 3 * kPixels))));
  };
  EveryVectorOfRow<S>(width, group, byReference);
}

// The column step of Local screen is independent in every entry, a vector of them at a time.
template <class S>
void PlateRowVector(uint32_t* column, const uint32_t* entering, const uint32_t* leaving,
                    Pixel8* plate, int32_t width, const MatteFactors& f) {
  constexpr int32_t kLanes = S::kBytes / 4;
  const int32_t entries = 4 * width;
  int32_t i = 0;
  auto stepColumns = [&](auto change) {
    for (; i + kLanes <= entries; i += kLanes) S::Store(column + i, change(S::Load(column + i)));
  };
  if (entering != nullptr && leaving != nullptr) {
    stepColumns([&](typename S::V sum) {
      return S::Sub32(S::Add32(sum, S::Load(entering + i)), S::Load(leaving + i));
    });
  } else if (entering != nullptr) {
    stepColumns([&](typename S::V sum) { return S::Add32(sum, S::Load(entering + i)); });
  } else if (leaving != nullptr) {
    stepColumns([&](typename S::V sum) { return S::Sub32(sum, S::Load(leaving + i)); });
  }
  // The entries are whole pixels' four, as the vectors' lanes are whole fours.
  if (i < entries)
    reference::PlateRow(column + i, entering != nullptr ? entering + i : nullptr,
                        leaving != nullptr ? leaving + i : nullptr, nullptr, (entries - i) / 4, f);
  if (plate != nullptr) PlateAlongRowVector<S>(column, plate, width, f);
}

// Two vectors of pixels keyed by their matte m in 16-bit lanes (in Pack32's order): each alpha
// scaled, round(alpha * m / 255) as ((p + (p >> 8)) >> 8) with p = alpha * m + 128, which
// stays below 2^16.
template <class S>
[[gnu::always_inline]] inline void ScaleAlphaOfPair(typename S::V& first, typename S::V& second,
                                                    typename S::V m) {
  using V = typename S::V;
  const V colour = S::Splat32(0x00FFFFFFu);
  const V alpha = S::Pack32(S::template ShiftRight32By<24>(first),
                            S::template ShiftRight32By<24>(second));
  const V product = S::Add16(S::MulLow16(alpha, m), S::Splat16(128));
  const V scaled =
      S::template ShiftRight16By<8>(S::Add16(product, S::template ShiftRight16By<8>(product)));
  first = S::Or(S::And(first, colour), S::ShiftLeft32(S::UnpackFirst16(scaled), 24));
  second = S::Or(S::And(second, colour), S::ShiftLeft32(S::UnpackSecond16(scaled), 24));
}

// The matte and the apply step on pixels [x, x + a group), the pixels loaded once and the
// matte of each pair of their vectors made by `pairMatte` in 16-bit lanes, where it stays.
// A group keyed whole keeps its colours at alpha 0, and one solid whole its pixels, which
// with Spill take the apply step's way for solid groups; a group with a partly kept pixel has
// its alphas scaled in those 16-bit lanes, or with Spill hands its matte to the apply step.
// Those two ways read their pixels again, from the first-level cache; kStrongest is theirs.
// Streaming needs out + x aligned to a vector.
template <class S, bool kStreaming, bool kSpill, int kStrongest, class PairMatte>
[[gnu::always_inline]] inline void MatteAndApplyGroup(const Pixel8* in, Pixel8* out,
                                                      const MatteFactors& f,
                                                      const ScreenLight& light,
                                                      bool showMaskOnly, PairMatte pairMatte,
                                                      int32_t x) {
  using V = typename S::V;
  constexpr int32_t kPixels = S::kBytes / 4;
  PrefetchAheadOfGroup<S>(in + x);
  V pixels[4];
  for (int q = 0; q < 4; ++q) pixels[q] = S::Load(in + x + q * kPixels);
  V m[2] = {pairMatte(pixels[0], pixels[1]), pairMatte(pixels[2], pixels[3])};
  if (S::AllZero(S::Or(m[0], m[1]))) {
    for (V& p : pixels) p = S::And(p, S::Splat32(0x00FFFFFFu));
  } else if (S::AllZero(S::Sub16(S::Min16(m[0], m[1]), S::Splat16(255)))) {
    if constexpr (kSpill) {
      ApplyGroup<S, kStreaming, true, true, kStrongest>(in + x, nullptr, out + x, f, light,
                                                        showMaskOnly, nullptr, 0);
      return;
    }
  } else if constexpr (kSpill) {
    alignas(64) uint8_t matte[S::kBytes];
    S::Store(matte, S::NarrowPacked16(m[0], m[1]));
    ApplyGroup<S, kStreaming, true, false, kStrongest>(in + x, matte, out + x, f, light,
                                                       showMaskOnly, nullptr, 0);
    return;
  } else {
    ScaleAlphaOfPair<S>(pixels[0], pixels[1], m[0]);
    ScaleAlphaOfPair<S>(pixels[2], pixels[3], m[1]);
  }
  for (int q = 0; q < 4; ++q)
    StoreVector<S, kStreaming>(out + x + q * kPixels,
                               showMaskOnly ? S::SpreadHighByte(pixels[q]) : pixels[q]);
}

// The matte and the apply step in one pass, a group at a time, with no matte row stored and
// read back. The factors that the vectors' matte cannot take go through the two kernels in
// stretches: long enough that the kernels' set-up is paid seldom (256 pixels cost a tenth of
// a copy more at 4K), short enough that the apply step finds the stretch's pixels in the
// first-level cache.
template <class S>
void MatteAndApplyRowVector(const Pixel8* in, Pixel8* out, int32_t width, const MatteFactors& f,
                            bool showMaskOnly, bool streaming) {
  using V = typename S::V;
  if (!ScreenDifferenceFitsVectors(f) && !ColourMatchFitsVectors(f)) {
    constexpr int32_t kStretch = 1024;
    alignas(64) uint8_t matte[kStretch];
    for (int32_t x = 0; x < width; x += kStretch) {
      const int32_t count = std::min(kStretch, width - x);
      MatteRowVector<S>(in + x, matte, count, f);
      ApplyMatteRowVector<S>(in + x, matte, out + x, count, f, showMaskOnly, nullptr,
                             streaming);
    }
    return;
  }
  const ScreenLight light(f, KeyWord(f.keyColor));
  // In place, a pixel keyed twice would be keyed from its own result.
  auto byReference = [&](int32_t from, int32_t to) {
    reference::MatteAndApplyRow(in + from, out + from, to - from, f, showMaskOnly, false);
  };
  // Spill or none, the key's strongest channel with Spill, and the matte's form are decided
  // for the row, so that each loop carries only its own work. Each group is inlined where it
  // runs: called, it costs its set-up again (a quarter of a copy more with Spill at 4K). It
  // holds copies of the factors, which no store to the output can then change, so that their
  // vectors are made once a row.
  auto everyGroup = [&](auto spill, auto strongest, auto pairMatte) {
    auto group = [=](auto streamed, int32_t x) __attribute__((always_inline)) {
      MatteAndApplyGroup<S, decltype(streamed)::value, decltype(spill)::value,
                         decltype(strongest)::value>(in, out, f, light, showMaskOnly, pairMatte,
                                                     x);
    };
    SplitRowForVectors<S>(out, width, streaming, RowsApart(in, out, width), group, byReference);
  };
  auto withSpillOrNone = [&](auto pairMatte) {
    WithSpillAndStrongest(
        f, [&](auto spill, auto strongest) { everyGroup(spill, strongest, pairMatte); });
  };
  if (!f.screenDifference) {
    const ColourMatchRamp<S> ramp(f);
    withSpillOrNone([ramp](V first, V second) { return ramp.PairMatte(first, second); });
  } else {
    const ScreenDifferenceRamp<S> ramp(f);
    if (ramp.narrowFactor) {
      withSpillOrNone(
          [ramp](V first, V second) { return ramp.template PairMatte<true>(first, second); });
    } else {
      withSpillOrNone(
          [ramp](V first, V second) { return ramp.template PairMatte<false>(first, second); });
    }
  }
}

}  // namespace
}  // namespace vesperine
