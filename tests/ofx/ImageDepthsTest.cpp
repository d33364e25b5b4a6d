// The conversions between the host's samples and the render's bytes, row by row as the
// plug-in runs them (a vector at a time where the processor has vectors), against the rule
// one sample at a time: ShortToByte and FloatToByte reading, and writing each changed sample
// as the byte times 257 or over 255 and each kept one as the source's own bits. Every set of
// vector conversions the processor can run must give the scalar set's bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ofx/DepthConversions.h"
#include "ofx/ImageDepths.h"

namespace vesperine::ofx {
namespace {

// Floats of every kind a host may hand over: around each byte's rounding boundary, out of
// range, infinite, NaN, negative zero.
std::vector<float> RandomFloats(size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> kind(0, 11), byte(0, 255);
  std::uniform_int_distribution<uint32_t> subnormal(1, 0x7FFFFF);
  std::uniform_real_distribution<float> near(-1e-6f, 1e-6f), wide(-4, 4), huge(-3e38f, 3e38f);
  std::vector<float> values(count);
  for (float& v : values) {
    switch (kind(rng)) {
      case 0: v = wide(rng); break;
      case 10: {
        const uint32_t bits = subnormal(rng) | (kind(rng) < 6 ? 0 : 0x80000000u);
        std::memcpy(&v, &bits, sizeof v);
        break;
      }
      case 11: v = huge(rng); break;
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

// Every float within 16 steps of each byte's rounding boundary (k + 1/2) / 255, and of the
// values where the exponent changes below and at 1.
std::vector<float> BoundaryFloats() {
  std::vector<float> centres = {0.0f, 1.0f, 0.5f, 0x1p-9f, 0x1p-8f};
  for (int k = 0; k < 256; ++k) centres.push_back((float(k) + 0.5f) / 255.0f);
  std::vector<float> values;
  for (float centre : centres) {
    float v = centre;
    for (int step = 0; step < 16; ++step) v = std::nextafter(v, -1.0f);
    for (int step = 0; step <= 32; ++step, v = std::nextafter(v, 2.0f)) values.push_back(v);
  }
  return values;
}

// Bytes before the render and after it, about a third of them changed, every byte value among
// the changed ones.
void RandomRender(size_t samples, uint32_t seed, std::vector<uint8_t>* before,
                  std::vector<uint8_t>* after) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255), changes(0, 2);
  before->resize(samples);
  after->resize(samples);
  for (size_t i = 0; i < samples; ++i) {
    (*before)[i] = uint8_t(byte(rng));
    (*after)[i] = changes(rng) == 0 ? uint8_t(i % 256) : (*before)[i];
    if ((*after)[i] == (*before)[i] && changes(rng) == 0) (*before)[i] = uint8_t((*after)[i] + 1);
  }
}

class EveryConversionSet : public ::testing::TestWithParam<const DepthConversions*> {};

// Rows of these many samples start these many bytes after an aligned start: lengths around the
// vectors' 16, 32 and 64 samples, and a long row with a tail.
struct SampleRun {
  size_t samples;
  size_t offset;
};
constexpr SampleRun kRuns[] = {{1, 0},  {4, 2},   {15, 4},   {16, 0},   {17, 6},
                               {31, 2}, {32, 4},  {33, 0},   {63, 2},   {64, 12},
                               {65, 0}, {4099, 6}, {1000, 4}, {1001, 8}, {1003, 60}};

template <class Sample>
std::vector<unsigned char> RowAt(const std::vector<Sample>& values, size_t offset) {
  std::vector<unsigned char> row(values.size() * sizeof(Sample) + offset + 64);
  std::memcpy(row.data() + offset, values.data(), values.size() * sizeof(Sample));
  return row;
}

TEST_P(EveryConversionSet, ReadsEveryShortAsTheRule) {
  std::vector<uint16_t> values(65536 + 37);
  for (size_t i = 0; i < values.size(); ++i) values[i] = uint16_t(i * 40503);  // all, scattered
  for (const size_t offset : {0, 2, 5}) {
    const std::vector<unsigned char> row = RowAt(values, offset);
    std::vector<uint8_t> bytes(values.size() + 1, 0xEE);
    GetParam()->readShorts(row.data() + offset, values.size(), bytes.data());
    for (size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(bytes[i], ShortToByte(values[i])) << "offset " << offset << ", value " << values[i];
    EXPECT_EQ(bytes.back(), 0xEE) << "wrote past the row";
  }
}

TEST_P(EveryConversionSet, ReadsFloatsAsTheRule) {
  std::vector<float> boundaries = BoundaryFloats();
  for (const SampleRun run : kRuns) {
    std::vector<float> values = RandomFloats(run.samples, uint32_t(run.samples));
    if (run.samples == 4099) std::copy(boundaries.begin(), boundaries.begin() + 4099, values.begin());
    const std::vector<unsigned char> row = RowAt(values, run.offset);
    std::vector<uint8_t> bytes(run.samples + 1, 0xEE);
    GetParam()->readFloats(row.data() + run.offset, run.samples, bytes.data());
    for (size_t i = 0; i < run.samples; ++i)
      ASSERT_EQ(bytes[i], FloatToByte(values[i]))
          << run.samples << " samples, sample " << i << " = " << values[i];
    EXPECT_EQ(bytes.back(), 0xEE) << "wrote past the row";
  }
  // The boundaries whole, past the first 4099.
  const std::vector<unsigned char> row = RowAt(boundaries, 4);
  std::vector<uint8_t> bytes(boundaries.size());
  GetParam()->readFloats(row.data() + 4, boundaries.size(), bytes.data());
  for (size_t i = 0; i < boundaries.size(); ++i)
    ASSERT_EQ(bytes[i], FloatToByte(boundaries[i])) << "sample " << i << " = " << boundaries[i];
}

// A write of each run against the scalar set's, from a source row and from none; both output
// rows start filled with a pattern, and the bytes after the row must keep it.
template <class Sample>
void ExpectWritesAsTheScalarSet(WriteSamplesFn write, WriteSamplesFn rule,
                                const std::vector<Sample>& source, const SampleRun& run,
                                uint32_t seed) {
  std::vector<uint8_t> before, after;
  RandomRender(run.samples, seed, &before, &after);
  const std::vector<unsigned char> in = RowAt(source, run.offset);
  for (const bool held : {true, false}) {
    SCOPED_TRACE(std::string(held ? "a source row, " : "no source row, ") +
                 std::to_string(run.samples) + " samples");
    std::vector<unsigned char> got(in.size(), 0xEE), want(in.size(), 0xEE);
    const unsigned char* from = held ? in.data() + run.offset : nullptr;
    write(from, before.data(), after.data(), run.samples, got.data() + run.offset);
    rule(from, before.data(), after.data(), run.samples, want.data() + run.offset);
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_EQ(got[i], want[i]) << "byte " << i << " of the row (sample "
                                 << (i - run.offset) / sizeof(Sample) << ")";
  }
}

// Both writes of a set, through the caches and streamed past them.
TEST_P(EveryConversionSet, WritesShortsAsTheScalarSet) {
  for (const WriteSamplesFn write : {GetParam()->writeShorts, GetParam()->streamShorts})
    for (const SampleRun run : kRuns) {
      std::vector<uint16_t> source(run.samples);
      for (size_t i = 0; i < run.samples; ++i) source[i] = uint16_t(i * 40503 + 7);
      ExpectWritesAsTheScalarSet(write, ScalarConversions().writeShorts, source, run,
                                 uint32_t(run.samples));
    }
}

TEST_P(EveryConversionSet, WritesFloatsAsTheScalarSet) {
  for (const WriteSamplesFn write : {GetParam()->writeFloats, GetParam()->streamFloats})
    for (const SampleRun run : kRuns)
      ExpectWritesAsTheScalarSet(write, ScalarConversions().writeFloats,
                                 RandomFloats(run.samples, 50 + uint32_t(run.samples)), run,
                                 uint32_t(run.samples));
}

INSTANTIATE_TEST_SUITE_P(
    Sets, EveryConversionSet, ::testing::ValuesIn(AvailableConversions()),
    [](const ::testing::TestParamInfo<const DepthConversions*>& info) {
      std::string name = info.param->name;
      name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
      return name;
    });

// The scalar set's writes are the rule itself, sample by sample.
TEST(ScalarConversions, WriteEachChangedSampleAtTheOutputsDepth) {
  std::vector<uint8_t> before(256), after(256);
  for (int b = 0; b < 256; ++b) {
    before[size_t(b)] = uint8_t(b + 1);
    after[size_t(b)] = uint8_t(b);
  }
  std::vector<uint16_t> shorts(256);
  std::vector<float> floats(256);
  ScalarConversions().writeShorts(nullptr, before.data(), after.data(), 256, shorts.data());
  ScalarConversions().writeFloats(nullptr, before.data(), after.data(), 256, floats.data());
  for (int b = 0; b < 256; ++b) {
    EXPECT_EQ(shorts[size_t(b)], b * 257);
    EXPECT_EQ(floats[size_t(b)], float(b) / 255.0f);
  }
}

}  // namespace
}  // namespace vesperine::ofx
