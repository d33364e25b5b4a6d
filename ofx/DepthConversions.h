// The row conversions behind ReadPixels and WritePixels for 16-bit and float samples, one set
// for each instruction set the build carries. The scalar set is the rule; every other set
// converts every sample to the same bytes, tails and all, and the plug-in runs the fastest
// one the processor has.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesperine::ofx {

// `samples` samples of a row (four a pixel), which need not be aligned to the sample's size.
// A read makes each sample's 8-bit value. A write makes each output sample: the render's
// value `after` at the output's depth where it differs from `before`, else the source's own
// sample, or zero where sourceRow is null.
using ReadSamplesFn = void (*)(const void* row, size_t samples, uint8_t* bytes);
using WriteSamplesFn = void (*)(const void* sourceRow, const uint8_t* before,
                                const uint8_t* after, size_t samples, void* outputRow);

struct DepthConversions {
  const char* name;
  ReadSamplesFn readShorts;
  ReadSamplesFn readFloats;
  WriteSamplesFn writeShorts;
  WriteSamplesFn writeFloats;
  // The same writes with stores that go past the caches, for outputs far larger than they are:
  // the processor then need not read each output line before writing it. A set without such
  // stores has its plain writes here.
  WriteSamplesFn streamShorts;
  WriteSamplesFn streamFloats;
};

const DepthConversions& ScalarConversions();
const DepthConversions& Sse2Conversions();
// Callable only where CpuHasAvx2() and the processor has FMA.
const DepthConversions& Avx2Conversions();
// Callable only where CpuHasAvx512().
const DepthConversions& Avx512Conversions();

// The scalar set first, then every faster set this processor can run: for the tests.
std::vector<const DepthConversions*> AvailableConversions();
// The fastest set this processor can run, decided once.
const DepthConversions& SelectedConversions();

// A row through a vector loop that converts whole vectors and returns how many samples it
// did, the rest by the scalar rule `Rule`: the one place where the vector sets meet their tails.
using ReadVectorsFn = size_t (*)(const void*, size_t, uint8_t*);
using WriteVectorsFn = size_t (*)(const void*, const uint8_t*, const uint8_t*, size_t, void*);

template <size_t kSampleBytes, ReadVectorsFn Vectors, ReadSamplesFn DepthConversions::*Rule>
void ReadVectorsThenRule(const void* row, size_t samples, uint8_t* bytes) {
  const size_t done = Vectors(row, samples, bytes);
  (ScalarConversions().*Rule)(static_cast<const unsigned char*>(row) + done * kSampleBytes,
                              samples - done, bytes + done);
}

template <size_t kSampleBytes, WriteVectorsFn Vectors, WriteSamplesFn DepthConversions::*Rule>
void WriteVectorsThenRule(const void* sourceRow, const uint8_t* before, const uint8_t* after,
                          size_t samples, void* outputRow) {
  const size_t done = Vectors(sourceRow, before, after, samples, outputRow);
  const void* sourceRest = sourceRow == nullptr
                               ? nullptr
                               : static_cast<const unsigned char*>(sourceRow) + done * kSampleBytes;
  (ScalarConversions().*Rule)(sourceRest, before + done, after + done, samples - done,
                              static_cast<unsigned char*>(outputRow) + done * kSampleBytes);
}

// The set of one vector loop for each conversion, each row's tail by the scalar rule; a set
// made so has no stores past the caches, and streams with its plain writes.
template <ReadVectorsFn kReadShorts, ReadVectorsFn kReadFloats, WriteVectorsFn kWriteShorts,
          WriteVectorsFn kWriteFloats>
DepthConversions VectorsThenRule(const char* name) {
  const WriteSamplesFn writeShorts =
      WriteVectorsThenRule<2, kWriteShorts, &DepthConversions::writeShorts>;
  const WriteSamplesFn writeFloats =
      WriteVectorsThenRule<4, kWriteFloats, &DepthConversions::writeFloats>;
  return {name,
          ReadVectorsThenRule<2, kReadShorts, &DepthConversions::readShorts>,
          ReadVectorsThenRule<4, kReadFloats, &DepthConversions::readFloats>,
          writeShorts,
          writeFloats,
          writeShorts,
          writeFloats};
}

}  // namespace vesperine::ofx
