// The conversions between the host's samples and the render's bytes, row by row as the
// plug-in runs them (16 samples at a time where the processor has vectors), against the rule
// one sample at a time: FloatToByte reading, and writing each changed sample as the byte over
// 255 and each kept one as the source's own bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "ofx/ImageDepths.h"

namespace vesperine::ofx {
namespace {

// Floats of every kind a host may hand over: around each byte's rounding boundary, out of
// range, infinite, NaN, negative zero.
std::vector<float> RandomFloats(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> kind(0, 9), byte(0, 255);
  std::uniform_real_distribution<float> near(-1e-6f, 1e-6f), wide(-4, 4);
  std::vector<float> values(count);
  for (float& v : values) {
    switch (kind(rng)) {
      case 0: v = wide(rng); break;
      case 1: v = std::numeric_limits<float>::quiet_NaN(); break;
      case 2: v = kind(rng) < 5 ? INFINITY : -INFINITY; break;
      case 3: v = -0.0f; break;
      case 4: v = (byte(rng) + 0.5f) / 255 + near(rng); break;  // a rounding boundary
      default: v = byte(rng) / 255.0f + near(rng) * 1000;
    }
  }
  return values;
}

// Row lengths around the vectors' 16 samples, at every offset from alignment.
struct RowCase {
  int32_t pixels;
  size_t offset;  // bytes from an aligned start
};

class FloatRows : public ::testing::TestWithParam<RowCase> {};

TEST_P(FloatRows, ReadAsTheRuleReadsEachSample) {
  const RowCase c = GetParam();
  const size_t samples = size_t(c.pixels) * 4;
  const std::vector<float> values = RandomFloats(samples, 1 + uint32_t(c.pixels));
  std::vector<unsigned char> row(samples * 4 + 16);
  std::memcpy(row.data() + c.offset, values.data(), samples * 4);
  std::vector<Pixel8> pixels(size_t(c.pixels));
  ReadPixels(row.data() + c.offset, SampleDepth::kFloat, c.pixels, pixels.data());
  const auto* bytes = reinterpret_cast<const uint8_t*>(pixels.data());
  for (size_t i = 0; i < samples; ++i)
    ASSERT_EQ(bytes[i], FloatToByte(values[i])) << "sample " << i << " = " << values[i];
}

TEST_P(FloatRows, WriteAsTheRuleWritesEachSample) {
  const RowCase c = GetParam();
  const size_t samples = size_t(c.pixels) * 4;
  const std::vector<float> source = RandomFloats(samples, 100 + uint32_t(c.pixels));
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255), changes(0, 2);
  std::vector<Pixel8> before(size_t(c.pixels)), after(size_t(c.pixels));
  auto* b = reinterpret_cast<uint8_t*>(before.data());
  auto* a = reinterpret_cast<uint8_t*>(after.data());
  for (size_t i = 0; i < samples; ++i) {
    b[i] = uint8_t(byte(rng));
    a[i] = changes(rng) == 0 ? uint8_t(byte(rng)) : b[i];
  }
  std::vector<unsigned char> in(samples * 4 + 16), out(samples * 4 + 16);
  std::memcpy(in.data() + c.offset, source.data(), samples * 4);
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "a source row" : "no source row");
    WritePixels(held ? in.data() + c.offset : nullptr, before.data(), after.data(),
                SampleDepth::kFloat, c.pixels, out.data() + c.offset);
    for (size_t i = 0; i < samples; ++i) {
      const float expected = a[i] != b[i] ? float(a[i]) / 255.0f : held ? source[i] : 0.0f;
      ASSERT_EQ(std::memcmp(out.data() + c.offset + i * 4, &expected, 4), 0)
          << "sample " << i << " (" << int(b[i]) << " -> " << int(a[i]) << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FloatRows,
                         ::testing::Values(RowCase{1, 0}, RowCase{3, 4}, RowCase{4, 0},
                                           RowCase{5, 12}, RowCase{61, 4}, RowCase{64, 8},
                                           RowCase{1000, 0}, RowCase{1003, 12}));

}  // namespace
}  // namespace vesperine::ofx
