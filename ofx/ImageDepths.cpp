#include "ofx/ImageDepths.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vesperine::ofx {
namespace {

uint8_t* BytesOf(Pixel8* pixels) { return reinterpret_cast<uint8_t*>(pixels); }
const uint8_t* BytesOf(const Pixel8* pixels) { return reinterpret_cast<const uint8_t*>(pixels); }

// Samples are read and written through memcpy: a host's rows need not be aligned to the
// sample's size.
template <class Sample>
Sample Load(const void* row, size_t index) {
  Sample s;
  std::memcpy(&s, static_cast<const unsigned char*>(row) + index * sizeof(Sample), sizeof s);
  return s;
}

template <class Sample>
void Store(void* row, size_t index, Sample s) {
  std::memcpy(static_cast<unsigned char*>(row) + index * sizeof(Sample), &s, sizeof s);
}

template <class Sample, uint8_t (*ToByte)(Sample)>
void ReadSamples(const void* row, size_t samples, uint8_t* bytes) {
  for (size_t i = 0; i < samples; ++i) bytes[i] = ToByte(Load<Sample>(row, i));
}

uint8_t ByteToByte(uint8_t value) { return value; }
uint16_t ByteToShort(uint8_t value) { return uint16_t(value * 257); }
float ByteToFloat(uint8_t value) { return float(value) / 255.0f; }

// Selects rather than branches, so that the loops compile to vectors: which samples the render
// changed follows the picture, not a pattern a branch predictor learns.
template <class Sample, Sample (*FromByte)(uint8_t)>
void WriteSamples(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                  size_t samples, void* outputRow) {
  if (sourceRow == nullptr) {
    for (size_t i = 0; i < samples; ++i)
      Store<Sample>(outputRow, i, before[i] != after[i] ? FromByte(after[i]) : Sample(0));
    return;
  }
  for (size_t i = 0; i < samples; ++i) {
    const Sample kept = Load<Sample>(sourceRow, i);
    Store<Sample>(outputRow, i, before[i] != after[i] ? FromByte(after[i]) : kept);
  }
}

// Float rows 16 samples at a time, each exactly as FloatToByte and WriteSamples<float> take
// one: SSE2 is in every x86-64 processor. Return how many samples they did; the rest are left
// to the scalar loops.
#if defined(__SSE2__)
// Four samples' bytes as four 32-bit lanes, by FloatToByte's rule: v x 255 in a double, then
// max with 0 (which gives its second operand, 0, for NaN), min with 255, a half added and
// truncated.
__m128i FourBytesOf(const unsigned char* samples) {
  const __m128 v = _mm_loadu_ps(reinterpret_cast<const float*>(samples));
  const __m128d k255 = _mm_set1_pd(255), zero = _mm_setzero_pd(), half = _mm_set1_pd(0.5);
  auto round = [&](__m128d d) {
    d = _mm_min_pd(_mm_max_pd(_mm_mul_pd(d, k255), zero), k255);
    return _mm_cvttpd_epi32(_mm_add_pd(d, half));
  };
  return _mm_unpacklo_epi64(round(_mm_cvtps_pd(v)), round(_mm_cvtps_pd(_mm_movehl_ps(v, v))));
}

size_t ReadFloatVectors(const void* row, size_t samples, uint8_t* bytes) {
  const auto* in = static_cast<const unsigned char*>(row);
  size_t i = 0;
  for (; i + 16 <= samples; i += 16) {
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
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(after + i));
    const __m128i same =
        _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(before + i)), a);
    const __m128i words[2] = {_mm_unpacklo_epi8(a, zero), _mm_unpackhi_epi8(a, zero)};
    const __m128i sameWords[2] = {_mm_unpacklo_epi8(same, same), _mm_unpackhi_epi8(same, same)};
    for (int q = 0; q < 4; ++q) {
      const __m128i word = words[q / 2], sameWord = sameWords[q / 2];
      const __m128i value = q % 2 == 0 ? _mm_unpacklo_epi16(word, zero)
                                       : _mm_unpackhi_epi16(word, zero);
      const __m128 keep = _mm_castsi128_ps(q % 2 == 0 ? _mm_unpacklo_epi16(sameWord, sameWord)
                                                      : _mm_unpackhi_epi16(sameWord, sameWord));
      const __m128 changed = _mm_div_ps(_mm_cvtepi32_ps(value), k255);
      const __m128 kept = in != nullptr ? _mm_loadu_ps(reinterpret_cast<const float*>(
                                              in + 4 * (i + size_t(q) * 4)))
                                        : _mm_setzero_ps();
      _mm_storeu_ps(reinterpret_cast<float*>(out + 4 * (i + size_t(q) * 4)),
                    _mm_or_ps(_mm_and_ps(keep, kept), _mm_andnot_ps(keep, changed)));
    }
  }
  return i;
}
#else
size_t ReadFloatVectors(const void*, size_t, uint8_t*) { return 0; }
size_t WriteFloatVectors(const void*, const uint8_t*, const uint8_t*, size_t, void*) {
  return 0;
}
#endif

const void* SamplesFrom(const void* row, size_t index, size_t sampleBytes) {
  return row == nullptr ? nullptr : static_cast<const unsigned char*>(row) + index * sampleBytes;
}

}  // namespace

uint8_t ShortToByte(uint16_t value) {
  // v x 255 / 65535 is v / 257, which never falls halfway between two integers.
  return uint8_t((uint32_t(value) * 255 + 32767) / 65535);
}

uint8_t UnitToByte(double value) {
  if (!(value > 0)) return 0;
  if (value >= 1) return 255;
  return uint8_t(std::lround(value * 255));
}

uint8_t FloatToByte(float value) {
  // UnitToByte without its branches: v x 255 is exact in a double, NaN fails both comparisons
  // and becomes 0, and from 0 up adding a half and truncating rounds halves away from zero.
  double scaled = double(value) * 255;
  scaled = scaled > 0 ? scaled : 0;
  scaled = scaled < 255 ? scaled : 255;
  return uint8_t(int32_t(scaled + 0.5));
}

void ReadPixels(const void* row, SampleDepth depth, int32_t count, Pixel8* pixels) {
  const size_t samples = size_t(count) * 4;
  if (row == nullptr) {
    std::memset(pixels, 0, samples);
    return;
  }
  switch (depth) {
    case SampleDepth::kByte:
      return ReadSamples<uint8_t, ByteToByte>(row, samples, BytesOf(pixels));
    case SampleDepth::kShort:
      return ReadSamples<uint16_t, ShortToByte>(row, samples, BytesOf(pixels));
    case SampleDepth::kFloat: {
      const size_t done = ReadFloatVectors(row, samples, BytesOf(pixels));
      return ReadSamples<float, FloatToByte>(SamplesFrom(row, done, sizeof(float)),
                                             samples - done, BytesOf(pixels) + done);
    }
  }
}

void WritePixels(const void* sourceRow, const Pixel8* keyedInput, const Pixel8* keyedOutput,
                 SampleDepth depth, int32_t count, void* outputRow) {
  const size_t samples = size_t(count) * 4;
  const uint8_t* before = BytesOf(keyedInput);
  const uint8_t* after = BytesOf(keyedOutput);
  switch (depth) {
    case SampleDepth::kByte:
      // The render's input holds the source's own bytes, so a sample it left as it was is the
      // source's too: the output is the render's.
      std::memcpy(outputRow, after, samples);
      return;
    case SampleDepth::kShort:
      return WriteSamples<uint16_t, ByteToShort>(sourceRow, before, after, samples, outputRow);
    case SampleDepth::kFloat: {
      const size_t done = WriteFloatVectors(sourceRow, before, after, samples, outputRow);
      return WriteSamples<float, ByteToFloat>(
          SamplesFrom(sourceRow, done, sizeof(float)), before + done, after + done,
          samples - done, static_cast<unsigned char*>(outputRow) + done * sizeof(float));
    }
  }
}

}  // namespace vesperine::ofx
