// The conversions a full vector at a time with AVX-512 F, BW and VL, the row's tail as one
// masked vector; built with those options, run only where CpuHasAvx512(). Rows are addressed
// in bytes: a host's rows need not be aligned to the sample's size.
#include <immintrin.h>

#include <algorithm>
#include <cstdint>

#include "ofx/DepthConversions.h"

namespace vesperine::ofx {
namespace {

// The loads and stores of a whole vector. Whole vectors take no mask: masked loads of memory
// the caches do not hold stall the processor, and read a 4K float frame at half the speed.
struct WholeVector {
  __m512 LoadFloats(const void* at) const { return _mm512_loadu_ps(at); }
  __m512i LoadShorts(const void* at) const { return _mm512_loadu_si512(at); }
  __m128i Load16Bytes(const void* at) const {
    return _mm_loadu_si128(static_cast<const __m128i*>(at));
  }
  __m256i Load32Bytes(const void* at) const {
    return _mm256_loadu_si256(static_cast<const __m256i*>(at));
  }
  void StoreFloats(void* at, __m512 v) const { _mm512_storeu_ps(at, v); }
  void StoreShorts(void* at, __m512i v) const { _mm512_storeu_si512(at, v); }
  void StoreLowBytesOfDwords(void* at, __m512i v) const {
    _mm_storeu_si128(static_cast<__m128i*>(at), _mm512_cvtepi32_epi8(v));
  }
  void StoreLowBytesOfWords(void* at, __m512i v) const {
    _mm256_storeu_si256(static_cast<__m256i*>(at), _mm512_cvtepi16_epi8(v));
  }
};

// The same for the first lanes of a vector, those `lanes` sets: a row's tail, or the samples
// before its first cache-line boundary.
struct PartVector {
  uint32_t lanes;
  __m512 LoadFloats(const void* at) const { return _mm512_maskz_loadu_ps(__mmask16(lanes), at); }
  __m512i LoadShorts(const void* at) const { return _mm512_maskz_loadu_epi16(lanes, at); }
  __m128i Load16Bytes(const void* at) const { return _mm_maskz_loadu_epi8(__mmask16(lanes), at); }
  __m256i Load32Bytes(const void* at) const { return _mm256_maskz_loadu_epi8(lanes, at); }
  void StoreFloats(void* at, __m512 v) const { _mm512_mask_storeu_ps(at, __mmask16(lanes), v); }
  void StoreShorts(void* at, __m512i v) const { _mm512_mask_storeu_epi16(at, lanes, v); }
  void StoreLowBytesOfDwords(void* at, __m512i v) const {
    _mm512_mask_cvtepi32_storeu_epi8(at, __mmask16(lanes), v);
  }
  void StoreLowBytesOfWords(void* at, __m512i v) const {
    _mm512_mask_cvtepi16_storeu_epi8(at, lanes, v);
  }
};

// Whole vectors stored past the caches, to whole cache lines.
struct StreamedVector : WholeVector {
  void StoreFloats(void* at, __m512 v) const { _mm512_stream_ps(static_cast<float*>(at), v); }
  void StoreShorts(void* at, __m512i v) const {
    _mm512_stream_si512(static_cast<__m512i*>(at), v);
  }
};

// Runs step(first sample, access) over the row's vectors of kLanes samples.
template <size_t kLanes, class Step>
void ForEachVector(size_t samples, const Step& step) {
  size_t i = 0;
  for (; i + kLanes <= samples; i += kLanes) step(i, WholeVector{});
  if (i < samples) step(i, PartVector{(1u << (samples - i)) - 1});
}

// The same for a write of kLanes samples of a vector's size to `out`, streaming the vectors
// that fill whole cache lines: the samples before the first line boundary go as one part
// vector. An output not aligned to its samples' size is written with plain stores.
template <size_t kLanes, class Step>
void ForEachStreamedVector(size_t samples, const void* out, const Step& step) {
  constexpr size_t kSampleBytes = 64 / kLanes;
  const auto address = reinterpret_cast<uintptr_t>(out);
  if (address % kSampleBytes != 0) return ForEachVector<kLanes>(samples, step);
  const size_t head = std::min(samples, (64 - address % 64) % 64 / kSampleBytes);
  if (head > 0) step(0, PartVector{(1u << head) - 1});
  size_t i = head;
  for (; i + kLanes <= samples; i += kLanes) step(i, StreamedVector{});
  if (i < samples) step(i, PartVector{(1u << (samples - i)) - 1});
  // Streaming stores are weakly ordered: the host, or the next thread, reads the row next.
  _mm_sfence();
}

// 16-bit samples' bytes as the SSE2 set works them out, 32 at a time.
void ReadShorts(const void* row, size_t samples, uint8_t* bytes) {
  const auto* in = static_cast<const unsigned char*>(row);
  ForEachVector<32>(samples, [&](size_t i, auto access) {
    const __m512i t = _mm512_adds_epu16(access.LoadShorts(in + 2 * i), _mm512_set1_epi16(128));
    access.StoreLowBytesOfWords(bytes + i,
                                _mm512_srli_epi16(_mm512_sub_epi16(t, _mm512_srli_epi16(t, 8)), 8));
  });
}

// A write's vectors, and the same with the whole cache lines streamed.
struct PlainWrite {
  template <size_t kLanes, class Step>
  static void Run(size_t samples, const void*, const Step& step) {
    ForEachVector<kLanes>(samples, step);
  }
};
struct StreamedWrite {
  template <size_t kLanes, class Step>
  static void Run(size_t samples, const void* out, const Step& step) {
    ForEachStreamedVector<kLanes>(samples, out, step);
  }
};

template <class Write>
void WriteShorts(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                 size_t samples, void* outputRow) {
  const auto* in = static_cast<const unsigned char*>(sourceRow);
  auto* out = static_cast<unsigned char*>(outputRow);
  Write::template Run<32>(samples, out, [&](size_t i, auto access) {
    const __m256i a = access.Load32Bytes(after + i);
    const __mmask32 changed = _mm256_cmpneq_epu8_mask(a, access.Load32Bytes(before + i));
    const __m512i words = _mm512_cvtepu8_epi16(a);
    const __m512i kept = in != nullptr ? access.LoadShorts(in + 2 * i) : _mm512_setzero_si512();
    access.StoreShorts(out + 2 * i, _mm512_mask_blend_epi16(
                                        changed, kept,
                                        _mm512_or_si512(words, _mm512_slli_epi16(words, 8))));
  });
}

// Float samples' bytes in integers, as the AVX2 set works them out, 16 at a time.
void ReadFloats(const void* row, size_t samples, uint8_t* bytes) {
  const auto* in = static_cast<const unsigned char*>(row);
  ForEachVector<16>(samples, [&](size_t i, auto access) {
    const __m512 v = access.LoadFloats(in + 4 * i);
    const __m512i bits = _mm512_castps_si512(
        _mm512_min_ps(_mm512_max_ps(v, _mm512_setzero_ps()), _mm512_set1_ps(1)));
    const __m512i exponent = _mm512_srli_epi32(bits, 23);
    const __m512i significand = _mm512_or_si512(
        _mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFF)), _mm512_set1_epi32(0x800000));
    const __m512i times255 = _mm512_sub_epi32(_mm512_slli_epi32(significand, 8), significand);
    const __m512i halves =
        _mm512_srlv_epi32(times255, _mm512_sub_epi32(_mm512_set1_epi32(149), exponent));
    access.StoreLowBytesOfDwords(
        bytes + i, _mm512_srli_epi32(_mm512_add_epi32(halves, _mm512_set1_epi32(1)), 1));
  });
}

// b / 255 as the AVX2 set rounds it: a product and one FMA correction.
template <class Write>
void WriteFloats(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                 size_t samples, void* outputRow) {
  const auto* in = static_cast<const unsigned char*>(sourceRow);
  auto* out = static_cast<unsigned char*>(outputRow);
  const __m512 reciprocal = _mm512_set1_ps(1.0f / 255.0f);
  Write::template Run<16>(samples, out, [&](size_t i, auto access) {
    const __m128i a = access.Load16Bytes(after + i);
    const __mmask16 changed = _mm_cmpneq_epu8_mask(a, access.Load16Bytes(before + i));
    const __m512 b = _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(a));
    const __m512 q = _mm512_mul_ps(b, reciprocal);
    const __m512 unit =
        _mm512_fmadd_ps(_mm512_fnmadd_ps(q, _mm512_set1_ps(255), b), reciprocal, q);
    const __m512 kept = in != nullptr ? access.LoadFloats(in + 4 * i) : _mm512_setzero_ps();
    access.StoreFloats(out + 4 * i, _mm512_mask_blend_ps(changed, kept, unit));
  });
}

}  // namespace

const DepthConversions& Avx512Conversions() {
  static const DepthConversions avx512 = {"AVX-512",
                                          ReadShorts,
                                          ReadFloats,
                                          WriteShorts<PlainWrite>,
                                          WriteFloats<PlainWrite>,
                                          WriteShorts<StreamedWrite>,
                                          WriteFloats<StreamedWrite>};
  return avx512;
}

}  // namespace vesperine::ofx
