// The conversions 16 samples at a time with SSE2, which every x86-64 processor has.
#include <emmintrin.h>

#include "ofx/DepthConversions.h"

namespace vesperine::ofx {
namespace {

// Converts rows of 16-bit and float samples to bytes and back, 16 samples per pass, and publishes
// the four loops as one DepthConversions set. Each loop returns how many samples it converted, a
// multiple of 16, and the wrappers from VectorsThenRule hand the rest to the scalar set: of 40
// samples, 32 go here and 8 there. Both sides must therefore give the same byte or sample for the
// same input. Loads and stores are the unaligned kind, as rows may start at any address.
__m128i Load16(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// Eight 16-bit samples' bytes in 16-bit lanes: round(v / 257) is (t - t / 256) / 256 with
// t = v + 128, saturated at 65535 (which the samples from 65407 up reach, all 255).
__m128i BytesOfShorts(__m128i v) {
  // A wrapping add would turn 65408 into 0 and so white into black. Near a rounding boundary, 385
  // gives t = 513 and (513 - 2) >> 8 = 1, while 386 gives t = 514 and (514 - 2) >> 8 = 2.
  const __m128i t = _mm_adds_epu16(v, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_sub_epi16(t, _mm_srli_epi16(t, 8)), 8);
}

size_t ReadShortVectors(const void* row, size_t samples, uint8_t* bytes) {
  const auto* in = static_cast<const unsigned char*>(row);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i),
                     _mm_packus_epi16(BytesOfShorts(Load16(in + 2 * i)),
                                      BytesOfShorts(Load16(in + 2 * i + 16))));
  return i;
}

// A changed sample's 16-bit value is its byte times 257: the byte in both halves.
size_t WriteShortVectors(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                         size_t samples, void* outputRow) {
  const auto* in = static_cast<const unsigned char*>(sourceRow);
  auto* out = static_cast<unsigned char*>(outputRow);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m128i a = Load16(after + i);
    // Bytes of all ones mark samples the render left alone; these take the source's own 16 bits,
    // which a trip through 8 bits would lose.
    const __m128i same = _mm_cmpeq_epi8(Load16(before + i), a);
    for (int half = 0; half < 2; ++half) {
      // Interleaving a with itself doubles each byte: 0x12 becomes 0x1212, which is 18 x 257 =
      // 4626.
      const __m128i changed = half == 0 ? _mm_unpacklo_epi8(a, a) : _mm_unpackhi_epi8(a, a);
      const __m128i keep =
          half == 0 ? _mm_unpacklo_epi8(same, same) : _mm_unpackhi_epi8(same, same);
      const size_t at = 2 * i + 16 * size_t(half);
      const __m128i kept = in != nullptr ? Load16(in + at) : _mm_setzero_si128();
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at),
                       _mm_or_si128(_mm_and_si128(keep, kept), _mm_andnot_si128(keep, changed)));
    }
  }
  return i;
}

// Four float samples' bytes as four 32-bit lanes, by FloatToByte's rule: v x 255 in a double,
// then max with 0 (which gives its second operand, 0, for NaN), min with 255, a half added and
// truncated.
__m128i FourBytesOf(const unsigned char* samples) {
  const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(samples));
  const __m128d k255 = _mm_set1_pd(255), zero = _mm_setzero_pd(), half = _mm_set1_pd(0.5);
  auto round = [&](__m128d d) {
    // The clamp must come before the conversion, which cannot represent large values or infinity
    // as an integer. 0.5 gives 127.5, then 128 after the half is added.
    d = _mm_min_pd(_mm_max_pd(_mm_mul_pd(d, k255), zero), k255);
    return _mm_cvttpd_epi32(_mm_add_pd(d, half));
  };
  // Each conversion to double takes only the two low floats, so movehl brings the upper pair down;
  // each rounded pair fills a low 64-bit half.
  return _mm_unpacklo_epi64(round(_mm_cvtps_pd(v)), round(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
}

size_t ReadFloatVectors(const void* row, size_t samples, uint8_t* bytes) {
  const auto* in = static_cast<const unsigned char*>(row);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    // SSE2 has no unsigned 32-bit pack; the signed one serves because the lanes hold 0 to 255.
    const __m128i low = _mm_packs_epi32(FourBytesOf(in + 4 * i), FourBytesOf(in + 4 * i + 16));
    const __m128i high =
        _mm_packs_epi32(FourBytesOf(in + 4 * i + 32), FourBytesOf(in + 4 * i + 48));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(low, high));
  }
  return i;
}

size_t WriteFloatVectors(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                         size_t samples, void* outputRow) {
  const auto* in = static_cast<const unsigned char*>(sourceRow);
  auto* out = static_cast<unsigned char*>(outputRow);
  const __m128 k255 = _mm_set1_ps(255);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m128i a = Load16(after + i);
    const __m128i same = _mm_cmpeq_epi8(Load16(before + i), a);
    // Values widen with zeros, but masks widen with themselves, so that a kept sample's mask
    // covers all 32 bits.
    const __m128i words[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
    const __m128i sameWords[2] = {_mm_unpacklo_epi8(same, same), _mm_unpackhi_epi8(same, same)};
    for (int q = 0; q < 4; ++q) {
      const __m128i word = words[q / 2], sameWord = sameWords[q / 2];
      const __m128i value = q % 2 == 0 ? _mm_unpacklo_epi16(word, zero)
                                       : _mm_unpackhi_epi16(word, zero);
      const __m128 keep = _mm_castsi128_ps(q % 2 == 0 ? _mm_unpacklo_epi16(sameWord, sameWord)
                                                      : _mm_unpackhi_epi16(sameWord, sameWord));
      // A true division rounds as ByteToFloat's does; multiplying by 1/255 alone could differ in
      // the last bit.
      const __m128 changed = _mm_div_ps(_mm_cvtepi32_ps(value), k255);
      const __m128 kept = in != nullptr ? _mm_loadu_ps(reinterpret_cast<const float*>(
                                              in + 4 * (i + size_t(q) * 4)))
                                        : _mm_setzero_ps();
      // The bitwise select copies kept floats bit for bit, including NaN and values outside 0 to
      // 1.
      _mm_storeu_ps(reinterpret_cast<float*>(out + 4 * (i + size_t(q) * 4)),
                    _mm_or_ps(_mm_and_ps(keep, kept), _mm_andnot_ps(keep, changed)));
    }
  }
  return i;
}

}  // namespace

const DepthConversions& Sse2Conversions() {
  // Static because AvailableConversions hands out its address.
  static const DepthConversions sse2 =
      VectorsThenRule<ReadShortVectors, ReadFloatVectors, WriteShortVectors, WriteFloatVectors>(
          "SSE2");
  return sse2;
}

}  // namespace vesperine::ofx
