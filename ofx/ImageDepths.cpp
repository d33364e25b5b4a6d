#include "ofx/ImageDepths.h"

#include <cmath>
#include <cstring>

#include "ofx/DepthConversions.h"
#include "render/StageVariants.h"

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

bool CpuHasFma() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("fma");
}

}  // namespace

const DepthConversions& ScalarConversions() {
  static const DepthConversions scalar = {
      "scalar",
      ReadSamples<uint16_t, ShortToByte>,
      ReadSamples<float, FloatToByte>,
      WriteSamples<uint16_t, ByteToShort>,
      WriteSamples<float, ByteToFloat>,
      WriteSamples<uint16_t, ByteToShort>,
      WriteSamples<float, ByteToFloat>};
  return scalar;
}

std::vector<const DepthConversions*> AvailableConversions() {
  std::vector<const DepthConversions*> sets = {&ScalarConversions(), &Sse2Conversions()};
  if (CpuHasAvx2() && CpuHasFma()) sets.push_back(&Avx2Conversions());
  if (CpuHasAvx512()) sets.push_back(&Avx512Conversions());
  return sets;
}

const DepthConversions& SelectedConversions() {
  static const DepthConversions& selected = *AvailableConversions().back();
  return selected;
}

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
      std::memcpy(pixels, row, samples);
      return;
    case SampleDepth::kShort:
      return SelectedConversions().readShorts(row, samples, BytesOf(pixels));
    case SampleDepth::kFloat:
      return SelectedConversions().readFloats(row, samples, BytesOf(pixels));
  }
}

void WritePixels(const void* sourceRow, const Pixel8* keyedInput, const Pixel8* keyedOutput,
                 SampleDepth depth, int32_t count, void* outputRow, OutputStores stores) {
  const size_t samples = size_t(count) * 4;
  const uint8_t* before = BytesOf(keyedInput);
  const uint8_t* after = BytesOf(keyedOutput);
  const DepthConversions& set = SelectedConversions();
  const bool streamed = stores == OutputStores::kStreamed;
  switch (depth) {
    case SampleDepth::kByte:
      // The render's input holds the source's own bytes, so a sample it left as it was is the
      // source's too: the output is the render's.
      std::memcpy(outputRow, after, samples);
      return;
    case SampleDepth::kShort:
      return (streamed ? set.streamShorts : set.writeShorts)(sourceRow, before, after, samples,
                                                            outputRow);
    case SampleDepth::kFloat:
      return (streamed ? set.streamFloats : set.writeFloats)(sourceRow, before, after, samples,
                                                            outputRow);
  }
}

}  // namespace vesperine::ofx
