// The row kernels written once over a vector type S (Sse2, Avx2 or Avx512 from SimdVectors.h).
// Each kernel works in whole groups of vectors. The pixels that do not fill a group (before the
// first aligned streaming store, after the last whole group) go to one more group that
// overlaps its neighbour, where the kernel may write a pixel twice; rows narrower than a group,
// and rows a kernel cannot go over twice, go to the reference definition, which every kernel
// must equal byte for byte.
//
// Include this from exactly one file per instruction set; it has internal linkage.
#pragma once

#include <type_traits>

#include "render/PixelStages.h"
#include "render/SimdVectors.h"

namespace vesperine {
namespace {

constexpr uint32_t kAlphaByte = 0xFF000000u;

// The key colour's bytes in pixel memory order: blue, green, red.
inline uint32_t KeyWord(KeyColor keyColor) {
  return uint32_t(KeyBlue(keyColor)) | uint32_t(KeyGreen(keyColor)) << 8 |
         uint32_t(KeyRed(keyColor)) << 16;
}

// The keying decision for one vector of pixels: all ones in each 32-bit lane that is keyed.
// A channel matches when its distance to the key, both halved in similarity mode, is at most
// the threshold; the alpha byte's threshold of 255 always matches.
template <class S>
struct VectorMatcher {
  typename S::V key, threshold, halfMask;
  bool halve;
  bool none;  // a similarity below 1 in similarity mode matches nothing

  VectorMatcher(KeyColor keyColor, int16_t similarity)
      : halfMask(S::Splat32(0x7F7F7F7Fu)), halve(similarity != 0), none(similarity < 0) {
    uint32_t keyWord = KeyWord(keyColor);
    uint32_t limit = 0;  // exact-match mode
    if (halve) {
      keyWord = (keyWord >> 1) & 0x7F7F7F7Fu;
      // |difference| < similarity, where a difference of halves lies in 0..127.
      limit = similarity > 127 ? 0xFF : similarity > 0 ? uint32_t(similarity - 1) : 0;
    }
    key = S::Splat32(keyWord);
    threshold = S::Splat32(limit | limit << 8 | limit << 16 | kAlphaByte);
  }

  typename S::V Keyed(typename S::V pixels) const {
    if (none) return S::Zero();
    const typename S::V values = halve ? S::And(S::ShiftRight16(pixels), halfMask) : pixels;
    const typename S::V distance = S::Or(S::SubSat8(values, key), S::SubSat8(key, values));
    return S::Equal32(S::SubSat8(distance, threshold), S::Zero());
  }
};

// Streamed, a store goes past the caches and needs p aligned to a vector.
template <class S, bool kStreaming>
void StoreVector(void* p, typename S::V v) {
  if (kStreaming) {
    S::StoreStreaming(p, v);
  } else {
    S::Store(p, v);
  }
}

// Copies pixels [x, x + a group) of a row. Streaming needs to + x aligned to a vector.
// Inlined into each of the row's loops and its ends, as the loop's body must be.
template <class S, bool kStreaming>
[[gnu::always_inline]] inline void CopyGroup(const Pixel8* from, Pixel8* to, int32_t x) {
  constexpr int32_t kPixels = S::kBytes / 4;
  for (int q = 0; q < 4; ++q)
    StoreVector<S, kStreaming>(to + x + q * kPixels, S::Load(from + x + q * kPixels));
}

// Keys pixels [x, x + a group) of a row. Streaming needs out + x aligned to a vector.
// Inlined, as CopyGroup is.
template <class S, bool kStreaming>
[[gnu::always_inline]] inline void KeyGroup(const VectorMatcher<S>& matcher, const Pixel8* in,
                                            Pixel8* out, bool showMaskOnly, uint8_t* mask,
                                            const Pixel8* ahead, int32_t x) {
  constexpr int32_t kPixels = S::kBytes / 4;
  const typename S::V alpha = S::Splat32(kAlphaByte);
  const typename S::V kept = S::Splat8(kMaskKept);
  if (ahead != nullptr)
    for (int32_t line = 0; line < 4 * S::kBytes; line += 64)
      _mm_prefetch(reinterpret_cast<const char*>(ahead + x) + line, _MM_HINT_T0);
  typename S::V keyed[4];
  for (int q = 0; q < 4; ++q) {
    const typename S::V pixels = S::Load(in + x + q * kPixels);
    keyed[q] = matcher.Keyed(pixels);
    typename S::V result = S::AndNot(S::And(keyed[q], alpha), pixels);
    if (showMaskOnly) result = S::SpreadHighByte(result);
    StoreVector<S, kStreaming>(out + x + q * kPixels, result);
  }
  if (mask != nullptr)
    S::Store(mask + x, S::AndNot(S::Narrow32(keyed[0], keyed[1], keyed[2], keyed[3]), kept));
}

// The pixels before the first one whose output address is aligned to a vector, or -1 when
// the row's pixels are not aligned to whole pixels and none ever is.
template <class S>
int32_t PixelsBeforeAlignment(const Pixel8* out) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(out);
  if (address % 4 != 0) return -1;
  return int32_t((S::kBytes - address % S::kBytes) % S::kBytes / 4);
}

// One row through a kernel that works a group of pixels at a time, as many as a vector holds
// bytes (one vector of mask bytes, four of pixels): `step(streamed, x)` works pixels
// [x, x + group), streamed only where out + x is aligned to a vector. Streamed, the whole groups
// start at the first pixel so aligned. The pixels before them and after the last go to one more
// group each, unstreamed, at the row's start and at its end. Such a group writes pixels that
// another already wrote, with the same values, as long as the kernel reads nothing it writes
// (`canRepeat`); otherwise, and in rows narrower than a group, `byReference(from, to)` takes
// those pixels.
template <class S, class Step, class ByReference>
void SplitRowForVectors(const Pixel8* out, int32_t width, bool streaming, bool canRepeat,
                        Step step, ByReference byReference) {
  constexpr int32_t group = S::kBytes;
  const bool repeat = canRepeat && width >= group;
  const int32_t head = streaming ? PixelsBeforeAlignment<S>(out) : -1;
  int32_t x = 0;
  if (head >= 0) {
    const int32_t start = head < width ? head : width;
    if (start > 0) {
      if (repeat) {
        step(std::false_type{}, 0);
      } else {
        byReference(0, start);
      }
    }
    for (x = start; x + group <= width; x += group) step(std::true_type{}, x);
  } else {
    for (; x + group <= width; x += group) step(std::false_type{}, x);
  }
  if (x < width) {
    if (repeat) {
      step(std::false_type{}, width - group);
    } else {
      byReference(x, width);
    }
  }
}

// Whether two rows of `width` pixels share no byte.
inline bool RowsApart(const Pixel8* a, const Pixel8* b, int32_t width) {
  const uintptr_t first = reinterpret_cast<uintptr_t>(a), second = reinterpret_cast<uintptr_t>(b);
  const uintptr_t bytes = uintptr_t(width) * sizeof(Pixel8);
  return first + bytes <= second || second + bytes <= first;
}

// Keys one row. Keyed in place, a pixel keyed twice would be keyed from its own result, so the
// pixels outside the whole groups then go to the reference.
template <class S>
void KeyRowVector(const Pixel8* in, Pixel8* out, int32_t width, KeyColor keyColor,
                  int16_t similarity, bool showMaskOnly, uint8_t* mask, const Pixel8* ahead,
                  bool streaming) {
  const VectorMatcher<S> matcher(keyColor, similarity);
  auto keyByReference = [&](int32_t from, int32_t to) {
    reference::KeyRow(in + from, out + from, to - from, keyColor, similarity, showMaskOnly,
                      mask != nullptr ? mask + from : nullptr, nullptr, false);
  };
  auto keyGroup = [&](auto streamed, int32_t x) {
    KeyGroup<S, decltype(streamed)::value>(matcher, in, out, showMaskOnly, mask, ahead, x);
  };
  SplitRowForVectors<S>(out, width, streaming, RowsApart(in, out, width), keyGroup,
                        keyByReference);
}

template <class S>
void ShadowRowVector(Pixel8* row, const uint8_t* sources, const uint8_t* targets, int32_t width,
                     int32_t offset, Pixel8 shadowPixel) {
  constexpr int32_t kPixels = S::kBytes / 4;
  const typename S::V shadow = S::Splat32(PixelWord(shadowPixel)), zero = S::Zero();
  // Each target's source lies `offset` columns left.
  auto castFrom = [&](int32_t x) {
    const typename S::V cast = S::AndNot(S::Equal8(S::Load(sources + (x - offset)), zero),
                                         S::Equal8(S::Load(targets + x), zero));
    if (S::AllZero(cast)) return;  // most of a frame casts no shadow: leave it unread
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      Pixel8* p = row + x + q * kPixels;
      S::Store(p, S::SelectPixels(cast, q, shadow, S::Load(p)));
    }
  };
  if (width - offset < S::kBytes) {
    // The reference starts `offset` pixels into what it is given.
    reference::ShadowRow(row, sources, targets, width, offset, shadowPixel);
    return;
  }
  int32_t x = offset;
  for (; x + S::kBytes <= width; x += S::kBytes) castFrom(x);
  // The shadow reads only the masks, so casting a pixel twice changes nothing: the last vector
  // may overlap the one before it.
  if (x < width) castFrom(width - S::kBytes);
}

// A finished row to its place in the output; streamed, it goes past the caches.
template <class S>
void CopyRowVector(const Pixel8* from, Pixel8* to, int32_t width, bool streaming) {
  auto copyByReference = [&](int32_t begin, int32_t end) {
    reference::CopyRow(from + begin, to + begin, end - begin, false);
  };
  auto copyGroup = [&](auto streamed, int32_t x) {
    CopyGroup<S, decltype(streamed)::value>(from, to, x);
  };
  SplitRowForVectors<S>(to, width, streaming, RowsApart(from, to, width), copyGroup,
                        copyByReference);
}

template <class S>
void EndStreamingVector() {
  S::Fence();
}

// Smooths pixels [x, x + a group) of a row. Streaming needs imageOut + x aligned to a vector.
// Inlined, as CopyGroup is.
template <class S, bool kStreaming>
[[gnu::always_inline]] inline void SmoothGroup(const SmoothingRow& r, int32_t x) {
  constexpr int32_t kPixels = S::kBytes / 4;
  // The sums of five entries, added with saturation: exact up to 254, and 255 for any larger
  // sum. Taken as signed bytes, the sums from 1 to 127, the ones smoothed, are those above 0.
  static_assert(kSmoothSumLimit == 128, "the smoothed sums must be the positive signed bytes");
  const typename S::V zero = S::Zero(), kept = S::Splat8(kMaskKept);
  const typename S::V centre = S::Load(r.maskRow + x);
  const typename S::V sum = S::AddSat8(
      S::AddSat8(S::AddSat8(S::Load(r.maskUp + x), S::Load(r.maskDown + x)),
                 S::AddSat8(S::Load(r.maskRow + x - 1), S::Load(r.maskRow + x + 1))),
      centre);
  const typename S::V chosen = S::GreaterSigned8(sum, zero);
  if (S::AllZero(chosen)) {
    if (r.maskOut != nullptr) S::Store(r.maskOut + x, centre);
    CopyGroup<S, kStreaming>(r.row, r.imageOut, x);
    return;
  }
  if (r.maskOut != nullptr) S::Store(r.maskOut + x, S::Select(chosen, kept, centre));
  // The reference adds halves (each rounded down) three times over. Two bytes' halves add up
  // to the average of the two bytes with their lowest bits cleared (made even): the sum of two
  // even bytes is even, so the average's rounding up never shows, and no shift is needed.
  const typename S::V evenBits = S::Splat8(0xFE);
  auto even = [&](typename S::V a) { return S::And(a, evenBits); };
  // The group's row in whole vectors, as they are and made even. The left and right neighbours
  // come from the even ones, but at the group's two ends, where they lie outside it.
  typename S::V middle[4], evenMiddle[4];
  for (int q = 0; q < 4; ++q) {
    middle[q] = S::Load(r.row + x + q * kPixels);
    evenMiddle[q] = even(middle[q]);
  }
#pragma GCC unroll 4
  for (int q = 0; q < 4; ++q) {
    const int32_t at = x + q * kPixels;
    const typename S::V left = q == 0 ? even(S::Load(r.row + at - 1))
                                      : S::PixelsLeft(evenMiddle[q - 1], evenMiddle[q]);
    const typename S::V right = q == 3 ? even(S::Load(r.row + at + 1))
                                       : S::PixelsRight(evenMiddle[q], evenMiddle[q + 1]);
    const typename S::V vertical =
        S::Average8(even(S::Load(r.down + at)), even(S::Load(r.up + at)));
    const typename S::V horizontal = S::Average8(right, left);
    // What the reference halves once more, vertical and horizontal, are these sums.
    const typename S::V halves = S::Average8(even(vertical), even(horizontal));
    const typename S::V smoothed = S::Average8(even(halves), evenMiddle[q]);
    StoreVector<S, kStreaming>(r.imageOut + at,
                               S::SelectPixels(chosen, q, smoothed, middle[q]));
  }
}

// The outputs never overlap the rows read, so any pixel may be smoothed twice.
template <class S>
void SmoothRowVector(const SmoothingRow& row) {
  // A copy that no store through its pointers can change, so that they stay in registers.
  const SmoothingRow r = row;
  auto smoothByReference = [&](int32_t from, int32_t to) {
    reference::SmoothRow(SmoothingRow{r.maskUp + from, r.maskRow + from, r.maskDown + from,
                                      r.up + from, r.row + from, r.down + from,
                                      r.maskOut != nullptr ? r.maskOut + from : nullptr,
                                      r.imageOut + from, to - from, false});
  };
  auto smoothGroup = [&](auto streamed, int32_t x) {
    SmoothGroup<S, decltype(streamed)::value>(r, x);
  };
  SplitRowForVectors<S>(r.imageOut, r.width, r.streaming, true, smoothGroup, smoothByReference);
}

}  // namespace
}  // namespace vesperine

#include "render/VectorMatteStages.h"

namespace vesperine {
namespace {

template <class S>
const PixelStages& VectorStages() {
  static const PixelStages stages = {
      S::kName,
      KeyRowVector<S>,
      ShadowRowVector<S>,
      SmoothRowVector<S>,
      CopyRowVector<S>,
      EndStreamingVector<S>,
      MatteRowVector<S>,
      GrowRowVector<S>,
      ExtremeRowVector<S>,
      FeatherRowVector<S>,
      BoxRowVector<S>,
      ApplyMatteRowVector<S>,
      MatteAndApplyRowVector<S>,
      PlateEntriesRowVector<S>,
      PlateRowVector<S>,
      PlateMatteRowVector<S>,
      reference::PlateApplyMatteRow,
      ChangedBlocksVector<S>,
  };
  return stages;
}

}  // namespace
}  // namespace vesperine
