// The conversions 32 samples at a time with AVX2 and FMA; built with -mavx2 -mfma, run only
// where the processor has both.
#include <immintrin.h>

#include "ofx/DepthConversions.h"

namespace vesperine::ofx {
namespace {

__m128i Load16(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }
__m256i Load32(const void* at) { return _mm256_loadu_si256(static_cast<const __m256i*>(at)); }
void Store32(void* at, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(at), v); }

// Sixteen 16-bit samples' bytes in 16-bit lanes, as the SSE2 set works them out.
__m256i BytesOfShorts(__m256i v) {
  const __m256i t = _mm256_adds_epu16(v, _mm256_set1_epi16(128));
  return _mm256_srli_epi16(_mm256_sub_epi16(t, _mm256_srli_epi16(t, 8)), 8);
}

// The packs work within 128-bit halves; this puts the halves' quarters back in order.
__m256i InRowOrder(__m256i packed) { return _mm256_permute4x64_epi64(packed, 0xD8); }

size_t ReadShortVectors(const void* row, size_t samples, uint8_t* bytes) {
  const auto* in = static_cast<const unsigned char*>(row);
  size_t i = 0;
  for (; i + 32 <= samples; i += 32)
    Store32(bytes + i, InRowOrder(_mm256_packus_epi16(BytesOfShorts(Load32(in + 2 * i)),
                                                      BytesOfShorts(Load32(in + 2 * i + 32)))));
  return i;
}

size_t WriteShortVectors(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                         size_t samples, void* outputRow) {
  const auto* in = static_cast<const unsigned char*>(sourceRow);
  auto* out = static_cast<unsigned char*>(outputRow);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m128i a = Load16(after + i);
    const __m256i same = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(Load16(before + i), a));
    const __m256i words = _mm256_cvtepu8_epi16(a);
    const __m256i changed = _mm256_or_si256(words, _mm256_slli_epi16(words, 8));
    const __m256i kept = in != nullptr ? Load32(in + 2 * i) : _mm256_setzero_si256();
    Store32(out + 2 * i, _mm256_blendv_epi8(changed, kept, same));
  }
  return i;
}

// Eight float samples' bytes in 32-bit lanes, exactly as FloatToByte rounds them, in integers:
// v clamped to 0..1 (max gives its second operand, 0, for NaN) is m x 2^(e - 150), m the
// 24-bit significand and e the biased exponent, so v x 255 + 1/2 rounded down is
// ((255 m >> (149 - e)) + 1) >> 1. A shift of 32 or more gives 0, as it should: v is then below 2^-9, or subnormal.
__m256i BytesOfFloats(const void* at) {
  const __m256 v = _mm256_loadu_ps(static_cast<const float*>(at));
  const __m256i bits = _mm256_castps_si256(
      _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1)));
  const __m256i exponent = _mm256_srli_epi32(bits, 23);
  const __m256i significand = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)),
                                              _mm256_set1_epi32(0x800000));
  const __m256i times255 = _mm256_sub_epi32(_mm256_slli_epi32(significand, 8), significand);
  const __m256i halves =
      _mm256_srlv_epi32(times255, _mm256_sub_epi32(_mm256_set1_epi32(149), exponent));
  return _mm256_srli_epi32(_mm256_add_epi32(halves, _mm256_set1_epi32(1)), 1);
}

size_t ReadFloatVectors(const void* row, size_t samples, uint8_t* bytes) {
  const auto* in = static_cast<const unsigned char*>(row);
  // Dword order after the two packs: the eight groups of four from the halves, interleaved.
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  size_t i = 0;
  for (; i + 32 <= samples; i += 32) {
    const __m256i low = _mm256_packus_epi32(BytesOfFloats(in + 4 * i), BytesOfFloats(in + 4 * i + 32));
    const __m256i high =
        _mm256_packus_epi32(BytesOfFloats(in + 4 * i + 64), BytesOfFloats(in + 4 * i + 96));
    Store32(bytes + i, _mm256_permutevar8x32_epi32(_mm256_packus_epi16(low, high), order));
  }
  return i;
}

// b / 255 for the bytes b, rounded as the division rounds: b x (1/255) and one correction
// step by its remainder, which an FMA forms exactly. Every one of the 256 values is checked.
__m256 UnitsOfBytes(__m128i eightBytes) {
  const __m256 b = _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(eightBytes));
  const __m256 reciprocal = _mm256_set1_ps(1.0f / 255.0f);
  const __m256 q = _mm256_mul_ps(b, reciprocal);
  const __m256 remainder = _mm256_fnmadd_ps(q, _mm256_set1_ps(255), b);
  return _mm256_fmadd_ps(remainder, reciprocal, q);
}

size_t WriteFloatVectors(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                         size_t samples, void* outputRow) {
  const auto* in = static_cast<const unsigned char*>(sourceRow);
  auto* out = static_cast<unsigned char*>(outputRow);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
    const __m128i a = Load16(after + i);
    const __m128i same = _mm_cmpeq_epi8(Load16(before + i), a);
    for (size_t eighth = 0; eighth < 2; ++eighth) {
      const __m128i bytes = eighth == 0 ? a : _mm_srli_si128(a, 8);
      const __m128i sameBytes = eighth == 0 ? same : _mm_srli_si128(same, 8);
      const __m256 keep = _mm256_castsi256_ps(_mm256_cvtepi8_epi32(sameBytes));
      const size_t at = 4 * (i + 8 * eighth);
      const __m256 kept = in != nullptr ? _mm256_loadu_ps(reinterpret_cast<const float*>(in + at))
                                        : _mm256_setzero_ps();
      _mm256_storeu_ps(reinterpret_cast<float*>(out + at),
                       _mm256_blendv_ps(UnitsOfBytes(bytes), kept, keep));
    }
  }
  return i;
}

}  // namespace

const DepthConversions& Avx2Conversions() {
  static const DepthConversions avx2 =
      VectorsThenRule<ReadShortVectors, ReadFloatVectors, WriteShortVectors, WriteFloatVectors>(
          "AVX2");
  return avx2;
}

}  // namespace vesperine::ofx
