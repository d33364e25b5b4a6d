// Every fast variant of every matte kernel equals the reference byte for byte: rows of random
// content of every width up to a little past two groups of the widest vectors, and some wide
// ones, starting at any byte and pixel offset, over random controls and the keys that break a
// strongest channel's ties; in place where a kernel may work in place. Every buffer is exactly
// as long as its kernel may use, so that AddressSanitizer sees any access past it.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "render/RenderFrame.h"
#include "render/StageVariants.h"
#include "testkit/ImageFixtures.h"
#include "tests/unit/RenderSettingsTable.h"

namespace vesperine {
namespace {

const KeyColor kKeys[] = {MakeKeyColor(0, 255, 0),    MakeKeyColor(40, 200, 60),
                          MakeKeyColor(0, 0, 255),    MakeKeyColor(255, 0, 0),
                          MakeKeyColor(255, 255, 0),  MakeKeyColor(128, 128, 128),
                          MakeKeyColor(0, 0, 0),      MakeKeyColor(255, 255, 255),
                          MakeKeyColor(200, 100, 50), MakeKeyColor(1, 2, 1)};

std::vector<int32_t> Widths() {
  std::vector<int32_t> widths;
  for (int32_t w = 0; w <= 140; ++w) widths.push_back(w);
  for (int32_t w : {255, 1000, 1921, 3840}) widths.push_back(w);
  return widths;
}

std::vector<const PixelStages*> FastVariants() {
  std::vector<const PixelStages*> fast = AvailableStages();
  fast.erase(fast.begin());
  return fast;
}

// A random row of `width` entries at a random offset into its buffer, which ends with the row.
template <class Element>
struct RandomRow {
  std::vector<Element> storage;
  size_t offset;
  RandomRow(int32_t width, std::mt19937& rng, int maxValue = 255) {
    offset = rng() % 8;
    storage.resize(offset + size_t(width));
    std::uniform_int_distribution<int> value(0, maxValue);
    for (Element& e : storage) e = Element(value(rng));
  }
  Element* data() { return storage.data() + offset; }
};

struct RandomPixels {
  std::vector<Pixel8> storage;
  size_t offset;
  RandomPixels(int32_t width, std::mt19937& rng, KeyColor key) {
    offset = rng() % 4;
    storage.resize(offset + size_t(width));
    std::uniform_int_distribution<int> byte(0, 255), near(-40, 40), coin(0, 2);
    auto clamp = [](int v) { return uint8_t(std::clamp(v, 0, 255)); };
    for (Pixel8& p : storage) {
      if (coin(rng) != 0) {
        p = {clamp(KeyBlue(key) + near(rng)), clamp(KeyGreen(key) + near(rng)),
             clamp(KeyRed(key) + near(rng)), uint8_t(byte(rng))};
      } else {
        p = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng))};
      }
    }
  }
  Pixel8* data() { return storage.data() + offset; }
};

// The controls for one row: random, each on or off, with every key in turn.
std::vector<RenderSettings> Controls(uint32_t seed) {
  std::vector<RenderSettings> all;
  uint32_t i = 0;
  for (RenderSettings s : testing::RandomMatteSettings(kKeys[0], seed, 40)) {
    s.keyColor = kKeys[i++ % std::size(kKeys)];
    all.push_back(s);
  }
  return all;
}

class MatteVariants : public ::testing::Test {
 protected:
  void SetUp() override {
    if (FastVariants().empty()) GTEST_SKIP() << "no fast variant on this processor";
  }
};

TEST_F(MatteVariants, MatteRowEqualsTheReference) {
  std::mt19937 rng(1);
  const std::vector<RenderSettings> controls = Controls(11);
  for (int32_t width : Widths()) {
    const RenderSettings& s = controls[size_t(width) % controls.size()];
    SCOPED_TRACE("width " + std::to_string(width) + " " + testing::Describe(s));
    const MatteFactors f = MakeMatteFactors(s);
    RandomPixels input(width, rng, s.keyColor);
    RandomRow<uint8_t> expected(width, rng), actual = expected;
    reference::MatteRow(input.data(), expected.data(), width, f);
    for (const PixelStages* stages : FastVariants()) {
      SCOPED_TRACE(stages->name);
      stages->matteRow(input.data(), actual.data(), width, f);
      ASSERT_EQ(actual.storage, expected.storage);
    }
  }
}

TEST_F(MatteVariants, GrowAndExtremeRowsEqualTheReference) {
  std::mt19937 rng(2);
  for (int32_t width : Widths())
    for (int32_t grow : {-kMaxGrowRadius, -3, -1, 1, 2, 7, kMaxGrowRadius}) {
      SCOPED_TRACE("width " + std::to_string(width) + " grow " + std::to_string(grow));
      RenderSettings s{kKeys[0], 10, 0, false, false, {}};
      s.matte.grow = int16_t(grow);
      const MatteFactors f = MakeMatteFactors(s);
      RandomRow<uint8_t> in(width, rng), other(width, rng), expected(width, rng);
      RandomRow<uint8_t> actual = expected, scratch(width, rng);
      reference::GrowRow(in.data(), expected.data(), scratch.data(), width, f);
      for (const PixelStages* stages : FastVariants()) {
        SCOPED_TRACE(stages->name);
        stages->growRow(in.data(), actual.data(), scratch.data(), width, f);
        ASSERT_EQ(actual.storage, expected.storage);
        // Into a row of its own, and into one of its inputs.
        RandomRow<uint8_t> extreme = other, expectedExtreme = other;
        reference::ExtremeRow(in.data(), other.data(), expectedExtreme.data(), width, f.dilate);
        stages->extremeRow(in.data(), other.data(), extreme.data(), width, f.dilate);
        ASSERT_EQ(extreme.storage, expectedExtreme.storage);
        stages->extremeRow(in.data(), extreme.data(), extreme.data(), width, f.dilate);
        ASSERT_EQ(extreme.storage, expectedExtreme.storage);
      }
    }
}

// The averages a box pass left from `sums`, which its next step takes up.
RandomRow<uint8_t> AveragesOf(const RandomRow<uint16_t>& sums, int32_t width,
                              const MatteFactors& f, std::mt19937& rng) {
  RandomRow<uint16_t> unchanged = sums;
  RandomRow<uint8_t> averages(width, rng);
  const std::vector<uint8_t> nothing(size_t(width), 0);
  reference::BoxRow(unchanged.data(), nothing.data(), nullptr, nullptr, averages.data(), width,
                    f);
  return averages;
}

// A step of the box pass from `sums`, handed the averages of the step before in a row of their
// own, and over them, against the reference's sums and averages.
void ExpectBoxStepsEqualTheReference(const PixelStages& stages, const RandomRow<uint16_t>& sums,
                                     const uint8_t* entering, const uint8_t* leaving,
                                     int32_t width, const MatteFactors& f, std::mt19937& rng) {
  RandomRow<uint16_t> expectedSums = sums;
  RandomRow<uint8_t> expected(width, rng);
  reference::BoxRow(expectedSums.data(), entering, leaving, nullptr, expected.data(), width, f);
  const RandomRow<uint8_t> previous = AveragesOf(sums, width, f, rng);
  for (bool overPrevious : {false, true}) {
    SCOPED_TRACE(overPrevious ? "over the previous" : "into a row of its own");
    RandomRow<uint16_t> stepped = sums;
    RandomRow<uint8_t> before = previous, actual = previous;
    if (!overPrevious) std::fill(actual.storage.begin(), actual.storage.end(), uint8_t(7));
    stages.boxRow(stepped.data(), entering, leaving, overPrevious ? actual.data() : before.data(),
                  actual.data(), width, f);
    ASSERT_EQ(stepped.storage, expectedSums.storage);
    ASSERT_TRUE(std::equal(actual.data(), actual.data() + width, expected.data()));
  }
}

TEST_F(MatteVariants, FeatherAndBoxRowsEqualTheReference) {
  std::mt19937 rng(3);
  for (int32_t width : Widths())
    for (int32_t feather : {1, 2, 9, kMaxFeatherRadius}) {
      SCOPED_TRACE("width " + std::to_string(width) + " feather " + std::to_string(feather));
      RenderSettings s{kKeys[0], 10, 0, false, false, {}};
      s.matte.feather = int16_t(feather);
      const MatteFactors f = MakeMatteFactors(s);
      RandomRow<uint8_t> in(width, rng), expected(width, rng), scratch(width, rng);
      RandomRow<uint8_t> actual = expected;
      reference::FeatherRow(in.data(), expected.data(), scratch.data(), width, f);
      // The sums of a window of 2 * feather + 1 rows, the first of which leaves.
      RandomRow<uint16_t> sums(width, rng, 0);
      RandomRow<uint8_t> leaving(width, rng), entering(width, rng);
      for (int32_t x = 0; x < width; ++x) {
        sums.data()[x] = leaving.data()[x];
        for (int32_t row = 1; row < 2 * feather + 1; ++row)
          sums.data()[x] = uint16_t(sums.data()[x] + rng() % 256);
      }
      RandomRow<uint16_t> expectedSums = sums;
      RandomRow<uint8_t> expectedBox(width, rng), box = expectedBox;
      reference::BoxRow(expectedSums.data(), entering.data(), leaving.data(), nullptr,
                        expectedBox.data(), width, f);
      for (const PixelStages* stages : FastVariants()) {
        SCOPED_TRACE(stages->name);
        stages->featherRow(in.data(), actual.data(), scratch.data(), width, f);
        ASSERT_EQ(actual.storage, expected.storage);
        RandomRow<uint16_t> stepped = sums;
        stages->boxRow(stepped.data(), entering.data(), leaving.data(), nullptr, box.data(),
                       width, f);
        ASSERT_EQ(stepped.storage, expectedSums.storage);
        ASSERT_EQ(box.storage, expectedBox.storage);
        ExpectBoxStepsEqualTheReference(*stages, sums, entering.data(), leaving.data(), width, f,
                                        rng);
        // Filling a window: nothing leaves, nothing is written.
        RandomRow<uint16_t> filling = sums, expectedFilling = sums;
        reference::BoxRow(expectedFilling.data(), entering.data(), nullptr, nullptr, nullptr,
                          width, f);
        stages->boxRow(filling.data(), entering.data(), nullptr, nullptr, nullptr, width, f);
        ASSERT_EQ(filling.storage, expectedFilling.storage);
      }
    }
}

// A matte row as frames have them: runs of screen and of subject, some long and some short,
// joined by a short ramp, a single odd entry, or nothing, so that the fast kernels' stretches
// around the changes meet one another, the row's ends and the flat entries between them.
RandomRow<uint8_t> RowOfRuns(int32_t width, std::mt19937& rng) {
  RandomRow<uint8_t> row(width, rng);
  std::uniform_int_distribution<int32_t> run(1, 400), join(0, 3), ramp(1, 12);
  uint8_t* entry = row.data();
  int32_t x = 0;
  uint8_t level = rng() % 2 ? 0 : 255;
  while (x < width) {
    for (int32_t end = std::min(x + run(rng), width); x < end; ++x) entry[x] = level;
    const uint8_t next = level == 0 ? 255 : 0;
    switch (join(rng)) {
      case 0:  // a ramp
        for (int32_t k = 1, steps = ramp(rng); k < steps && x < width; ++k, ++x)
          entry[x] = uint8_t(level + (next - level) * k / steps);
        level = next;
        break;
      case 1:  // an odd entry
        if (x < width) entry[x++] = uint8_t(rng());
        break;
      default:
        level = next;
    }
  }
  return row;
}

// Shrink/Grow and Feather along `in` by every fast variant, against the reference.
void ExpectGrowAndFeatherRowsEqualTheReference(RandomRow<uint8_t>& in, int32_t width,
                                               const MatteFactors& f, std::mt19937& rng) {
  RandomRow<uint8_t> scratch(width, rng), grown(width, rng), feathered(width, rng);
  RandomRow<uint8_t> expectedGrown = grown, expectedFeathered = feathered;
  reference::GrowRow(in.data(), expectedGrown.data(), scratch.data(), width, f);
  reference::FeatherRow(in.data(), expectedFeathered.data(), scratch.data(), width, f);
  for (const PixelStages* stages : FastVariants()) {
    SCOPED_TRACE(stages->name);
    stages->growRow(in.data(), grown.data(), scratch.data(), width, f);
    ASSERT_EQ(grown.storage, expectedGrown.storage);
    stages->featherRow(in.data(), feathered.data(), scratch.data(), width, f);
    ASSERT_EQ(feathered.storage, expectedFeathered.storage);
  }
}

// Shrink/Grow and Feather along the row work only around its changes and copy the rest.
TEST_F(MatteVariants, GrowAndFeatherRowsOfRunsEqualTheReference) {
  std::mt19937 rng(5);
  std::vector<int32_t> widths = Widths();
  for (int32_t w : {700, 2000, 3841}) widths.push_back(w);
  for (int32_t width : widths)
    for (int32_t radius : {1, 2, 7, kMaxGrowRadius, kMaxFeatherRadius}) {
      SCOPED_TRACE("width " + std::to_string(width) + " radius " + std::to_string(radius));
      RenderSettings s{kKeys[0], 10, 0, false, false, {}};
      s.matte.grow = int16_t(std::min(radius, kMaxGrowRadius) * (rng() % 2 ? 1 : -1));
      s.matte.feather = int16_t(radius);
      const MatteFactors f = MakeMatteFactors(s);
      RandomRow<uint8_t> in = RowOfRuns(width, rng);
      ExpectGrowAndFeatherRowsEqualTheReference(in, width, f, rng);
    }
}

// A row flat but for one step, at each place among its last entries, which the scan for
// changes reaches with a vector of its own: the step must be found wherever it lies.
TEST_F(MatteVariants, GrowAndFeatherRowsChangingOnlyNearTheEndEqualTheReference) {
  std::mt19937 rng(7);
  for (int32_t width : {65, 130, 200, 3840})
    for (int32_t radius : {1, 5}) {
      RenderSettings s{kKeys[0], 10, 0, false, false, {}};
      s.matte.grow = int16_t(radius);
      s.matte.feather = int16_t(radius);
      const MatteFactors f = MakeMatteFactors(s);
      for (int32_t step = std::max(width - 70, int32_t(1)); step < width; ++step) {
        SCOPED_TRACE("width " + std::to_string(width) + " radius " + std::to_string(radius) +
                     " step at " + std::to_string(step));
        RandomRow<uint8_t> in(width, rng);
        std::fill(in.data(), in.data() + step, uint8_t(0));
        std::fill(in.data() + step, in.data() + width, uint8_t(255));
        ExpectGrowAndFeatherRowsEqualTheReference(in, width, f, rng);
      }
    }
}

// Rows that differ in a few entries here and there, or none, or everywhere.
TEST_F(MatteVariants, ChangedBlocksEqualTheReference) {
  std::mt19937 rng(8);
  for (int32_t width : Widths())
    for (int32_t differing : {0, 1, 2, 5, 1000}) {
      SCOPED_TRACE("width " + std::to_string(width) + " differing " + std::to_string(differing));
      RandomRow<uint8_t> a = RowOfRuns(width, rng), b = a;
      for (int32_t k = 0; k < differing && width > 0; ++k)
        b.data()[rng() % uint32_t(width)] ^= uint8_t(1 + rng() % 255);
      int32_t expectedBegin = 0, expectedEnd = 0;
      reference::ChangedBlocks(a.data(), b.data(), width, &expectedBegin, &expectedEnd);
      for (const PixelStages* stages : FastVariants()) {
        SCOPED_TRACE(stages->name);
        int32_t begin = -1, end = -1;
        stages->changedBlocks(a.data(), b.data(), width, &begin, &end);
        ASSERT_EQ(begin, expectedBegin);
        ASSERT_EQ(end, expectedEnd);
      }
    }
}

// A box pass down a matte mostly takes in the entries it lets go: the row entering equals the
// one leaving but for a few entries, here and there in a vector, or none.
TEST_F(MatteVariants, BoxRowsWhereMostEntriesLeaveAsTheyEnterEqualTheReference) {
  std::mt19937 rng(6);
  for (int32_t width : Widths())
    for (int32_t feather : {1, 9, kMaxFeatherRadius}) {
      SCOPED_TRACE("width " + std::to_string(width) + " feather " + std::to_string(feather));
      RenderSettings s{kKeys[0], 10, 0, false, false, {}};
      s.matte.feather = int16_t(feather);
      const MatteFactors f = MakeMatteFactors(s);
      RandomRow<uint8_t> leaving = RowOfRuns(width, rng), entering = leaving;
      for (int32_t changes = int32_t(rng() % 4); changes > 0 && width > 0; --changes)
        entering.data()[rng() % uint32_t(width)] = uint8_t(rng());
      // Sums of a window whose every row is the leaving one.
      RandomRow<uint16_t> sums(width, rng, 0);
      for (int32_t x = 0; x < width; ++x)
        sums.data()[x] = uint16_t(leaving.data()[x] * (2 * feather + 1));
      RandomRow<uint16_t> expectedSums = sums;
      RandomRow<uint8_t> expected(width, rng), actual = expected;
      reference::BoxRow(expectedSums.data(), entering.data(), leaving.data(), nullptr,
                        expected.data(), width, f);
      for (const PixelStages* stages : FastVariants()) {
        SCOPED_TRACE(stages->name);
        RandomRow<uint16_t> stepped = sums;
        stages->boxRow(stepped.data(), entering.data(), leaving.data(), nullptr, actual.data(),
                       width, f);
        ASSERT_EQ(stepped.storage, expectedSums.storage);
        ASSERT_EQ(actual.storage, expected.storage);
        // The averages the step before left, taken up where the sums stay.
        ExpectBoxStepsEqualTheReference(*stages, sums, entering.data(), leaving.data(), width, f,
                                        rng);
      }
    }
}

// The apply step of every fast table on `matte`, into a copy of `painted` or in place,
// streamed or not, equals the reference's, and unstreamed so does the mask it writes over a
// copy of `paintedMask`.
void ExpectApplyMatteRowEqualsTheReference(RandomPixels input, RandomPixels painted,
                                           RandomRow<uint8_t> paintedMask, const uint8_t* matte,
                                           int32_t width, const MatteFactors& f,
                                           bool showMaskOnly, bool inPlace) {
  RandomPixels expected = inPlace ? input : painted;
  RandomRow<uint8_t> expectedMask = paintedMask;
  reference::ApplyMatteRow(input.data(), matte, expected.data(), width, f, showMaskOnly,
                           expectedMask.data(), false);
  for (const PixelStages* stages : FastVariants()) {
    SCOPED_TRACE(stages->name + std::string(inPlace ? " in place" : ""));
    for (bool streaming : {false, true}) {
      RandomPixels source = input, actual = inPlace ? input : painted;
      RandomRow<uint8_t> mask = paintedMask;
      const Pixel8* from = inPlace ? actual.data() : source.data();
      stages->applyMatteRow(from, matte, actual.data(), width, f, showMaskOnly,
                            streaming ? nullptr : mask.data(), streaming);
      stages->endStreaming();
      ASSERT_TRUE(actual.storage == expected.storage);
      if (!streaming) {
        ASSERT_EQ(mask.storage, expectedMask.storage);
      }
    }
  }
}

TEST_F(MatteVariants, ApplyMatteRowEqualsTheReference) {
  std::mt19937 rng(4);
  const std::vector<RenderSettings> controls = Controls(12);
  for (int32_t width : Widths())
    for (int variant = 0; variant < 4; ++variant) {
      const RenderSettings& s = controls[size_t(width * 4 + variant) % controls.size()];
      const bool showMaskOnly = variant & 1, inPlace = variant & 2;
      SCOPED_TRACE("width " + std::to_string(width) + " " + testing::Describe(s) +
                   (showMaskOnly ? " matte view" : "") + (inPlace ? " in place" : ""));
      const MatteFactors f = MakeMatteFactors(s);
      RandomPixels input(width, rng, s.keyColor), painted(width, rng, s.keyColor);
      // Mattes of every kind: keyed, solid and partial.
      RandomRow<uint8_t> matte(width, rng);
      for (int32_t x = 0; x < width; x += 3) matte.data()[x] = rng() % 2 ? 0 : 255;
      ExpectApplyMatteRowEqualsTheReference(input, painted, RandomRow<uint8_t>(width, rng),
                                            matte.data(), width, f, showMaskOnly, inPlace);
      if (HasFatalFailure()) return;
    }
}

// The matte of `input` made and applied in one pass by every table, into a copy of `painted`
// or in place, equals the reference's matte row applied, streamed or not.
void ExpectOnePassEqualsTheMatteRowApplied(RandomPixels input, RandomPixels painted,
                                           const MatteFactors& f, bool showMaskOnly,
                                           bool inPlace) {
  const int32_t width = int32_t(input.storage.size() - input.offset);
  std::vector<uint8_t> matte(static_cast<size_t>(width));
  reference::MatteRow(input.data(), matte.data(), width, f);
  RandomPixels expected = inPlace ? input : painted;
  reference::ApplyMatteRow(input.data(), matte.data(), expected.data(), width, f, showMaskOnly,
                           nullptr, false);
  for (const PixelStages* stages : AvailableStages()) {
    SCOPED_TRACE(stages->name);
    for (bool streaming : {false, true}) {
      RandomPixels source = input, actual = inPlace ? input : painted;
      const Pixel8* from = inPlace ? actual.data() : source.data();
      stages->matteAndApplyRow(from, actual.data(), width, f, showMaskOnly, streaming);
      stages->endStreaming();
      ASSERT_TRUE(actual.storage == expected.storage);
    }
  }
}

// The matte made and applied in one pass equals the matte row applied, in the reference and in
// every variant: Colour match without Spill (which the variants key a group at a time) in every
// other case, the rest of the controls at random.
TEST_F(MatteVariants, MatteAndApplyRowEqualsTheMatteRowApplied) {
  std::mt19937 rng(10);
  const std::vector<RenderSettings> controls = Controls(13);
  for (int32_t width : Widths())
    for (int variant = 0; variant < 8; ++variant) {
      RenderSettings s = controls[size_t(width * 8 + variant) % controls.size()];
      if (variant & 4) {
        s.matte.mode = KeyMode::kColourMatch;
        s.matte.spill = 0;
      }
      const bool showMaskOnly = variant & 1, inPlace = variant & 2;
      SCOPED_TRACE("width " + std::to_string(width) + " " + testing::Describe(s) +
                   (showMaskOnly ? " matte view" : "") + (inPlace ? " in place" : ""));
      const MatteFactors f = MakeMatteFactors(s);
      RandomPixels input(width, rng, s.keyColor), painted(width, rng, s.keyColor);
      ExpectOnePassEqualsTheMatteRowApplied(input, painted, f, showMaskOnly, inPlace);
      if (HasFatalFailure()) return;
    }
}

// The matte made and applied in one pass over rows of runs, as a frame's screen, subject and
// edges give them: groups keyed whole, solid whole (some of whose pixels hold screen light)
// and partly kept, and every mix of them where a group starts, in both modes and both forms
// of Screen difference's product, with Spill and without, in the matte view and in place.
TEST_F(MatteVariants, MatteAndApplyRowOfRunsEqualsTheMatteRowApplied) {
  struct Case {
    const char* name;
    KeyMode mode;
    KeyColor key;
    int16_t softness, clipBlack, clipWhite, spill;
    int keyJitter;  // how far the screen's levels stray from the key's
  };
  const KeyColor green = MakeKeyColor(40, 200, 60), dark = MakeKeyColor(1, 2, 1);
  const Case cases[] = {
      {"colour match", KeyMode::kColourMatch, green, 10, 0, 100, 0, 1},
      {"colour match with spill", KeyMode::kColourMatch, green, 10, 0, 100, 60, 1},
      {"colour match, spill alone", KeyMode::kColourMatch, green, 0, 0, 100, 100, 1},
      {"screen difference", KeyMode::kScreenDifference, green, 0, 10, 90, 0, 1},
      {"screen difference with spill", KeyMode::kScreenDifference, green, 0, 10, 90, 60, 1},
      {"clips a percent apart", KeyMode::kScreenDifference, dark, 0, 50, 51, 0, 0},
      {"clips a percent apart, spill", KeyMode::kScreenDifference, dark, 0, 50, 51, 40, 0},
  };
  std::mt19937 rng(21);
  for (const Case& c : cases) {
    RenderSettings s{c.key, 6, 0, false, false, {}};
    s.matte.mode = c.mode;
    s.matte.softness = c.softness;
    s.matte.clipBlack = c.clipBlack;
    s.matte.clipWhite = c.clipWhite;
    s.matte.spill = c.spill;
    const MatteFactors f = MakeMatteFactors(s);
    const Pixel8 key = {KeyBlue(c.key), KeyGreen(c.key), KeyRed(c.key), 255};
    std::uniform_int_distribution<int> longRun(130, 300), shortRun(1, 100), byte(0, 255),
        jitter(-c.keyJitter, c.keyJitter);
    for (int32_t width : {1921, 3840}) {
      // Runs of the key (0), of a subject whose strongest channel is below the others (1), of
      // one whose strongest is above them (2), and of the key mixed with a subject (3); every
      // other run long enough to fill a group of the widest vectors.
      const int kRunKinds[] = {0, 3, 1, 3, 2, 3, 0, 1, 0, 2, 1};
      RandomPixels input(width, rng, c.key);
      for (int32_t x = 0, run = 0; x < width; ++run) {
        const int runKind = kRunKinds[run % std::size(kRunKinds)];
        const int32_t end = std::min(width, x + (run % 2 == 0 ? longRun(rng) : shortRun(rng)));
        for (; x < end; ++x) {
          Pixel8 subject = {uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)),
                            uint8_t(byte(rng))};
          uint8_t* level[3] = {&subject.blue, &subject.green, &subject.red};
          const int strongest = std::max(f.strongest, 0);
          const uint8_t others = std::min(*level[(strongest + 1) % 3], *level[(strongest + 2) % 3]);
          *level[strongest] = runKind == 2 ? uint8_t(std::min(255, others + 90)) : others / 2;
          Pixel8& p = input.data()[x];
          if (runKind == 0) {
            auto near = [&](uint8_t k) { return uint8_t(std::clamp(k + jitter(rng), 0, 255)); };
            p = {near(key.blue), near(key.green), near(key.red), subject.alpha};
          } else if (runKind == 3) {
            const int a = byte(rng);
            auto mix = [&](uint8_t k, uint8_t l) { return uint8_t((k * (255 - a) + l * a) / 255); };
            p = {mix(key.blue, subject.blue), mix(key.green, subject.green),
                 mix(key.red, subject.red), subject.alpha};
          } else {
            p = subject;
          }
        }
      }
      std::vector<uint8_t> matte(static_cast<size_t>(width));
      reference::MatteRow(input.data(), matte.data(), width, f);
      // The rows hold groups of the widest vectors keyed whole and solid whole.
      auto longestRun = [&](uint8_t level) {
        int32_t longest = 0, run = 0;
        for (uint8_t m : matte) longest = std::max(longest, run = m == level ? run + 1 : 0);
        return longest;
      };
      ASSERT_GE(longestRun(0), 128) << c.name;
      ASSERT_GE(longestRun(255), 128) << c.name;
      for (int view = 0; view < 4; ++view) {
        const bool showMaskOnly = view & 1, inPlace = view & 2;
        SCOPED_TRACE(std::string(c.name) + " width " + std::to_string(width) +
                     (showMaskOnly ? " matte view" : "") + (inPlace ? " in place" : ""));
        ExpectOnePassEqualsTheMatteRowApplied(input, RandomPixels(width, rng, c.key), f,
                                              showMaskOnly, inPlace);
        if (HasFatalFailure()) return;
      }
    }
  }
}

// Groups with no partly kept pixel take a cheaper way unless a solid pixel holds some screen
// light, and groups keyed or solid whole cheaper ones still; every strongest and first other
// level, with a few second others, crosses the smallest share of that light for each key and
// Balance, in runs of keyed, of solid, and of solid among keyed pixels.
TEST_F(MatteVariants, SolidPixelsAtTheEdgeOfHoldingScreenLightEqualTheReference) {
  struct Case {
    KeyColor key;
    int16_t balance, spill;
  };
  const Case cases[] = {{MakeKeyColor(40, 200, 60), 50, 60},
                        {MakeKeyColor(0, 0, 255), 0, 100},
                        {MakeKeyColor(200, 100, 50), 100, 35},
                        {MakeKeyColor(1, 2, 1), 30, 60}};
  std::mt19937 rng(9);
  for (const Case& c : cases) {
    RenderSettings s{c.key, 10, 0, false, false, {}};
    s.matte.balance = c.balance;
    s.matte.spill = c.spill;
    SCOPED_TRACE(testing::Describe(s));
    const MatteFactors f = MakeMatteFactors(s);
    ASSERT_GE(f.strongest, 0);
    std::vector<Pixel8> input;
    for (int32_t strongest = 0; strongest < 256; ++strongest)
      for (int32_t first = 0; first < 256; ++first)
        for (int32_t second : {0, 97, 255}) {
          uint8_t level[3];
          level[f.strongest] = uint8_t(strongest);
          level[f.firstOther] = uint8_t(first);
          level[f.secondOther] = uint8_t(second);
          input.push_back({level[0], level[1], level[2], uint8_t(rng())});
        }
    const int32_t width = int32_t(input.size());
    std::vector<uint8_t> matte(input.size(), 255);
    for (size_t x = 0; x < matte.size(); ++x)
      if (x % 600 < 200 || (x % 600 >= 400 && x % 7 == 0)) matte[x] = 0;
    std::vector<Pixel8> expected(input.size());
    std::vector<uint8_t> expectedMask(input.size(), 0x5A);  // neither kept nor keyed
    reference::ApplyMatteRow(input.data(), matte.data(), expected.data(), width, f, false,
                             expectedMask.data(), false);
    for (const PixelStages* stages : FastVariants()) {
      SCOPED_TRACE(stages->name);
      std::vector<Pixel8> actual(input.size());
      std::vector<uint8_t> mask(input.size(), 0x5A);
      stages->applyMatteRow(input.data(), matte.data(), actual.data(), width, f, false,
                            mask.data(), false);
      ASSERT_TRUE(actual == expected);
      ASSERT_EQ(mask, expectedMask);
    }
  }
}

// The apply step's loop is made for each strongest channel of the key with Spill, for a key
// with none, and without Spill: each key, in either mode, with Spill and without, over runs of
// groups keyed whole, solid whole, partly kept, and keyed and solid pixels mixed, in place or
// not, streamed or not, the pixels or the matte view.
TEST_F(MatteVariants, ApplyMatteRowForEveryStrongestChannelEqualsTheReference) {
  struct Case {
    const char* name;
    KeyColor key;
    KeyMode mode;
    int strongest;  // the channel's byte in a pixel, -1 for none
  };
  const Case cases[] = {
      {"red", MakeKeyColor(220, 30, 40), KeyMode::kColourMatch, 2},
      {"red, screen difference", MakeKeyColor(220, 30, 40), KeyMode::kScreenDifference, 2},
      {"green", MakeKeyColor(40, 200, 60), KeyMode::kColourMatch, 1},
      {"green, screen difference", MakeKeyColor(40, 200, 60), KeyMode::kScreenDifference, 1},
      {"blue", MakeKeyColor(20, 50, 210), KeyMode::kColourMatch, 0},
      {"blue, screen difference", MakeKeyColor(20, 50, 210), KeyMode::kScreenDifference, 0},
      {"grey", MakeKeyColor(128, 128, 128), KeyMode::kColourMatch, -1},
  };
  std::mt19937 rng(23);
  for (const Case& c : cases)
    for (int16_t spill : {0, 70})
      for (bool showMaskOnly : {false, true}) {
        RenderSettings s{c.key, 12, 0, false, false, {}};
        s.matte.mode = c.mode;
        s.matte.spill = spill;
        SCOPED_TRACE(std::string(c.name) + " " + testing::Describe(s) +
                     (showMaskOnly ? " matte view" : ""));
        const MatteFactors f = MakeMatteFactors(s);
        ASSERT_EQ(f.strongest, c.strongest);
        const int32_t width = 8 * 256 + 45;
        RandomPixels input(width, rng, c.key), painted(width, rng, c.key);
        std::vector<uint8_t> matte(static_cast<size_t>(width));
        for (int32_t x = 0; x < width; ++x) {
          const int run = x / 256 % 4;
          matte[size_t(x)] = run == 0   ? 0
                             : run == 1 ? 255
                             : run == 2 ? uint8_t(rng())
                                        : (rng() % 2 ? 0 : 255);
        }
        const RandomRow<uint8_t> paintedMask(width, rng);
        for (bool inPlace : {false, true}) {
          ExpectApplyMatteRowEqualsTheReference(input, painted, paintedMask, matte.data(), width,
                                                f, showMaskOnly, inPlace);
          if (HasFatalFailure()) return;
        }
      }
}

// Local screen's entries, and its window's step down the rows and along them: columns summed
// from the entries of a window's rows of random pixels, for every radius, so that the counts
// and sums are those a frame gives; then with a row entering alone, leaving alone, and no
// plate written.
TEST_F(MatteVariants, PlateEntriesAndRowsEqualTheReference) {
  std::mt19937 rng(5);
  const std::vector<RenderSettings> controls = Controls(13);
  std::uniform_int_distribution<int> radius(0, kMaxPlateRadius);
  for (int32_t width : Widths()) {
    RenderSettings s = controls[size_t(width) % controls.size()];
    s.matte.mode = KeyMode::kScreenDifference;
    s.matte.localScreen = int16_t(radius(rng));
    const MatteFactors f = MakeMatteFactors(s);
    // A key with no single strongest channel has no screen difference to estimate.
    if (!f.screenDifference) continue;
    SCOPED_TRACE("width " + std::to_string(width) + " " + testing::Describe(s));
    const int32_t rows = 2 * f.plateRadius + 2;
    std::vector<RandomRow<uint32_t>> entries;
    for (int32_t row = 0; row < rows; ++row) {
      RandomPixels input(width, rng, s.keyColor);
      const RandomRow<uint32_t> painted(4 * width, rng);
      RandomRow<uint32_t> expected = painted;
      reference::PlateEntriesRow(input.data(), expected.data(), width, f);
      for (const PixelStages* stages : FastVariants()) {
        SCOPED_TRACE(stages->name);
        RandomRow<uint32_t> actual = painted;
        stages->plateEntriesRow(input.data(), actual.data(), width, f);
        ASSERT_EQ(actual.storage, expected.storage);
      }
      entries.push_back(expected);
    }
    // A stretch of columns with no pure pixel, as a subject makes, now and then wider than the
    // window: there the plate is the key colour.
    const int32_t from = width > 0 ? int32_t(rng() % uint32_t(width)) : 0;
    const int32_t to = std::min(width, from + int32_t(rng() % uint32_t(4 * f.plateRadius + 8)));
    for (RandomRow<uint32_t>& row : entries)
      std::fill(row.data() + 4 * from, row.data() + 4 * to, 0u);
    // The window of rows 0 .. rows - 2, from which row 0 leaves as the last one enters.
    RandomRow<uint32_t> column(4 * width, rng, 0);
    for (int32_t row = 0; row + 1 < rows; ++row)
      for (int32_t i = 0; i < 4 * width; ++i) column.data()[i] += entries[size_t(row)].data()[i];
    const uint32_t* entering = entries.back().data();
    const uint32_t* leaving = entries.front().data();
    struct Step {
      const uint32_t* entering;
      const uint32_t* leaving;
      bool plate;
    };
    for (const Step& step : {Step{entering, leaving, true}, Step{entering, nullptr, true},
                             Step{nullptr, leaving, false}, Step{nullptr, nullptr, true}}) {
      RandomRow<uint32_t> expectedColumn = column;
      const RandomPixels painted(width, rng, s.keyColor);
      RandomPixels expectedPlate = painted;
      reference::PlateRow(expectedColumn.data(), step.entering, step.leaving,
                          step.plate ? expectedPlate.data() : nullptr, width, f);
      for (const PixelStages* stages : FastVariants()) {
        SCOPED_TRACE(stages->name);
        RandomRow<uint32_t> actualColumn = column;
        RandomPixels actualPlate = painted;
        stages->plateRow(actualColumn.data(), step.entering, step.leaving,
                         step.plate ? actualPlate.data() : nullptr, width, f);
        ASSERT_EQ(actualColumn.storage, expectedColumn.storage);
        ASSERT_TRUE(actualPlate.storage == expectedPlate.storage);
      }
    }
  }
}

// Local screen's matte against plates near the key, far from it, and each pixel's own colour
// (all screen), with the clips a step now and then.
TEST_F(MatteVariants, PlateMatteRowEqualsTheReference) {
  std::mt19937 rng(6);
  const std::vector<RenderSettings> controls = Controls(14);
  for (int32_t width : Widths()) {
    RenderSettings s = controls[size_t(width) % controls.size()];
    s.matte.mode = KeyMode::kScreenDifference;
    s.matte.localScreen = int16_t(1 + width % kMaxPlateRadius);
    if (width % 5 == 0) s.matte.clipWhite = s.matte.clipBlack;
    const MatteFactors f = MakeMatteFactors(s);
    if (!f.screenDifference) continue;
    SCOPED_TRACE("width " + std::to_string(width) + " " + testing::Describe(s));
    RandomPixels input(width, rng, s.keyColor), plate(width, rng, s.keyColor);
    for (int32_t x = 0; x < width; x += 4) plate.data()[x] = input.data()[x];
    RandomRow<uint8_t> expected(width, rng), actual = expected;
    reference::PlateMatteRow(input.data(), plate.data(), expected.data(), width, f);
    for (const PixelStages* stages : FastVariants()) {
      SCOPED_TRACE(stages->name);
      stages->plateMatteRow(input.data(), plate.data(), actual.data(), width, f);
      ASSERT_EQ(actual.storage, expected.storage);
    }
  }
}

}  // namespace
}  // namespace vesperine
