// The OpenFX plug-in's bundle, loaded by the test host as a compositing host loads it (natively
// and, in the Windows build, the Win64 binary under Wine): what it declares, the pixels it
// renders at every depth and over any tiling and any number of threads, and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "params/Labels.h"
#include "params/Controls.h"
#include "testkit/ImageFixtures.h"
#include "tests/TestCases.h"
#include "tests/ofx/OfxFixture.h"

namespace vesperine {
namespace {

using ofxhost::Grown;
using ofxhost::HostOptions;
using ofxhost::Inside;
using ofxhost::Intersect;
using ofxhost::PropertySet;
using ofxhost::RenderRequest;
using testing::operator<<;
using namespace testing;

// A picture to key: a key-coloured background with ragged edges, at frame bounds that do not
// start at the origin.
constexpr RectI kFrame = {7, -4, 68, 43};
constexpr KeyerValues kGreen = {0.1, 0.8, 0.2, 12, 0, false, false};

std::unique_ptr<devhost::HostImage> Scene(uint32_t seed) {
  auto picture = std::make_unique<devhost::HostImage>(kFrame.x2 - kFrame.x1, kFrame.y2 - kFrame.y1);
  PaintKeyableScene(*picture, MakeKeyColor(26, 204, 51), seed);
  return picture;
}

RenderRequest WholeFrame(const RgbaImage& source, double time = 0) {
  RenderRequest r;
  r.time = time;
  r.window = source.bounds();
  r.frame = source.bounds();
  r.source = &source;
  r.depth = source.depth();
  return r;
}

// --- What the plug-in declares ---

TEST(OfxDescribe, DeclaresOneKeyerForFilterAndGeneral) {
  std::string error;
  auto host = OfxTestHost::Open(BundlePath(), {}, &error);
  ASSERT_NE(host, nullptr) << error;
  EXPECT_STREQ(host->plugin().pluginIdentifier, "org.vesperine.keyer");
  EXPECT_EQ(host->plugin().pluginVersionMajor, uint32_t(VESPERINE_VERSION_MAJOR));
  EXPECT_EQ(host->plugin().pluginVersionMinor, uint32_t(VESPERINE_VERSION_MINOR));
  ASSERT_EQ(host->Load(), ofx::kStatOK);
  ASSERT_EQ(host->Describe(), ofx::kStatOK);
  const PropertySet& d = host->descriptor();
  EXPECT_EQ(d.String(ofx::kPropLabel), "Vesperine");
  EXPECT_EQ(d.String(ofx::kEffectPluginPropGrouping), "Keyer");
  EXPECT_EQ(d.String(ofx::kPropVersionLabel), VESPERINE_VERSION);
  EXPECT_EQ(d.Strings(ofx::kEffectPropSupportedContexts),
            (std::vector<std::string>{ofx::kContextFilter, ofx::kContextGeneral}));
  EXPECT_EQ(d.Strings(ofx::kEffectPropSupportedPixelDepths),
            (std::vector<std::string>{ofx::kBitDepthByte, ofx::kBitDepthShort,
                                      ofx::kBitDepthFloat}));
  EXPECT_EQ(d.Ints(ofx::kEffectPropSupportsTiles), std::vector<int32_t>{1});
  EXPECT_EQ(d.Ints(ofx::kEffectPropSupportsMultipleClipDepths), std::vector<int32_t>{0});
  EXPECT_EQ(d.String(ofx::kEffectPluginRenderThreadSafety), ofx::kEffectRenderFullySafe);

  for (const char* context : {ofx::kContextFilter, ofx::kContextGeneral}) {
    SCOPED_TRACE(context);
    ASSERT_EQ(host->DescribeInContext(context), ofx::kStatOK);
    for (const char* clip : {ofx::kSourceClipName, ofx::kOutputClipName}) {
      const PropertySet* c = host->clipDefinition(clip);
      ASSERT_NE(c, nullptr) << clip;
      EXPECT_EQ(c->Strings(ofx::kEffectPropSupportedComponents),
                std::vector<std::string>{ofx::kComponentRGBA});
      EXPECT_EQ(c->Ints(ofx::kEffectPropSupportsTiles), std::vector<int32_t>{1});
    }
    // The five first as projects store them; the matte controls after them, in their group.
    EXPECT_EQ(host->paramNames(),
              (std::vector<std::string>{"color", "similarity", "smoothing", "maskOnly",
                                        "dropShadow", "matte", "keyMode", "balance", "clipBlack",
                                        "clipWhite", "softness", "spill", "grow", "feather",
                                        "mixStrength", "localScreen"}));
    EXPECT_EQ(host->paramType("matte"), ofx::kParamTypeGroup);
    EXPECT_EQ(host->paramDefinition("matte")->String(ofx::kPropLabel), "Matte");
  }
  EXPECT_EQ(host->DescribeInContext("OfxImageEffectContextTransition"),
            ofx::kStatErrUnsupported);
  EXPECT_EQ(host->Unload(), ofx::kStatOK);
  EXPECT_EQ(host->faults(), std::vector<std::string>{});
}

// Each parameter as the host shows it: its type, default and range, and the label, hint and
// choices of the table of controls.
struct ParamCase {
  const char* name;
  const char* type;
  std::vector<double> defaults;
  std::vector<double> range;  // minimum and maximum, display and allowed alike
  std::vector<std::string> choices;
  bool matte;
};

const ParamCase kParamCases[] = {
    {"color", ofx::kParamTypeRGB, {1, 1, 1}, {}, {}, false},
    {"similarity", ofx::kParamTypeDouble, {0}, {0, 100}, {}, false},
    {"smoothing", ofx::kParamTypeChoice, {0}, {}, {"None", "Low", "High"}, false},
    {"maskOnly", ofx::kParamTypeBoolean, {0}, {}, {}, false},
    {"dropShadow", ofx::kParamTypeBoolean, {0}, {}, {}, false},
    {"keyMode", ofx::kParamTypeChoice, {0}, {}, {"Colour match", "Screen difference"}, true},
    {"balance", ofx::kParamTypeInteger, {50}, {0, 100}, {}, true},
    {"clipBlack", ofx::kParamTypeInteger, {0}, {0, 100}, {}, true},
    {"clipWhite", ofx::kParamTypeInteger, {100}, {0, 100}, {}, true},
    {"softness", ofx::kParamTypeInteger, {0}, {0, 100}, {}, true},
    {"spill", ofx::kParamTypeInteger, {0}, {0, 100}, {}, true},
    {"grow", ofx::kParamTypeInteger, {0}, {-20, 20}, {}, true},
    {"feather", ofx::kParamTypeInteger, {0}, {0, 50}, {}, true},
    {"mixStrength", ofx::kParamTypeInteger, {100}, {0, 100}, {}, true},
    {"localScreen", ofx::kParamTypeInteger, {0}, {0, 50}, {}, true},
};

const params::Control& ControlNamed(const std::string& scriptName) {
  for (const params::Control& c : params::kControls)
    if (c.scriptName == scriptName) return c;
  throw std::invalid_argument("no control " + scriptName);
}

class OfxParam : public ::testing::TestWithParam<ParamCase> {};

TEST_P(OfxParam, IsTheTablesControl) {
  const ParamCase& c = GetParam();
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  const PropertySet* p = host->paramDefinition(c.name);
  ASSERT_NE(p, nullptr);
  const params::Control& control = ControlNamed(c.name);
  EXPECT_EQ(host->paramType(c.name), c.type);
  EXPECT_EQ(p->String(ofx::kPropLabel), control.label);
  EXPECT_EQ(p->String(ofx::kParamPropHint), control.hint);
  EXPECT_EQ(p->String(ofx::kParamPropScriptName), c.name);
  std::vector<double> defaults = p->Doubles(ofx::kParamPropDefault);
  for (int32_t v : p->Ints(ofx::kParamPropDefault)) defaults.push_back(v);
  EXPECT_EQ(defaults, c.defaults);
  for (const char* bounds : {ofx::kParamPropMin, ofx::kParamPropDisplayMin}) {
    if (c.range.empty()) continue;
    std::vector<double> low = p->Doubles(bounds), high;
    for (int32_t v : p->Ints(bounds)) low.push_back(v);
    const char* upper = bounds == ofx::kParamPropMin ? ofx::kParamPropMax : ofx::kParamPropDisplayMax;
    high = p->Doubles(upper);
    for (int32_t v : p->Ints(upper)) high.push_back(v);
    EXPECT_EQ(low, std::vector<double>{c.range[0]}) << bounds;
    EXPECT_EQ(high, std::vector<double>{c.range[1]}) << upper;
  }
  if (!c.choices.empty()) {
    EXPECT_EQ(p->Strings(ofx::kParamPropChoiceOption), c.choices);
  }
  EXPECT_EQ(p->String(ofx::kParamPropParent), c.matte ? "matte" : "");
  CloseInstance(host);
}

INSTANTIATE_TEST_SUITE_P(Params, OfxParam, ::testing::ValuesIn(kParamCases), CaseName());

// The controls the chosen Key mode does not use are disabled, from the new instance on and
// after each change.
TEST(OfxParamsOfMode, AreEnabledWhereTheKeyModeUsesThem) {
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  const auto enabled = [&](const char* name) {
    const std::vector<int32_t> value = host->instanceParam(name)->Ints(ofx::kParamPropEnabled);
    return value.empty() || value[0] != 0;
  };
  struct Expected {
    const char* name;
    bool inColourMatch, inScreenDifference;
  };
  const Expected controls[] = {
      {"similarity", true, false}, {"softness", true, false},   {"balance", true, true},
      {"clipBlack", false, true},  {"clipWhite", false, true},  {"spill", true, true},
      {"grow", true, true},        {"feather", true, true},     {"keyMode", true, true},
      {"mixStrength", true, true}, {"localScreen", false, true},
  };
  for (const Expected& c : controls) EXPECT_EQ(enabled(c.name), c.inColourMatch) << c.name;
  host->SetParam("keyMode", {1});
  EXPECT_TRUE(Succeeded(host->Call(ofx::kActionInstanceChanged)));
  for (const Expected& c : controls) EXPECT_EQ(enabled(c.name), c.inScreenDifference) << c.name;
  host->SetParam("keyMode", {0});
  EXPECT_TRUE(Succeeded(host->Call(ofx::kActionInstanceChanged)));
  for (const Expected& c : controls) EXPECT_EQ(enabled(c.name), c.inColourMatch) << c.name;
  CloseInstance(host);
}

TEST(OfxClipPreferences, DeclareTheOutputUnpremultiplied) {
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  PropertySet prefs;
  ASSERT_EQ(host->ClipPreferences(&prefs), ofx::kStatOK);
  EXPECT_EQ(prefs.String(ofx::kEffectPropPreMultiplication), ofx::kImageUnPreMultiplied);
  EXPECT_EQ(prefs.String("OfxImageClipPropComponents_Output"), ofx::kComponentRGBA);
  CloseInstance(host);
}

// The window grown by what the shadow and the smoothing read, in pixels at any scale, and by
// what Shrink/Grow and Feather read at that scale: `matteReach` pixels more.
struct RoiCase {
  const char* name;
  RectI window;
  double scale;
  int32_t grow = 0;
  int32_t feather = 0;
  int32_t matteReach = 0;
};

const RoiCase kRoiCases[] = {
    {"Full", {0, 0, 64, 48}, 1},
    {"Tile", {10, 20, 30, 25}, 1},
    {"HalfScale", {5, 3, 17, 40}, 0.5},
    {"QuarterScale", {-8, -6, 3, 2}, 0.25},
    {"ShrinkAndFeather", {10, 20, 30, 25}, 1, -3, 5, 3 + 3 * 5},
    {"GrowAtHalfScale", {5, 3, 17, 40}, 0.5, 8, 0, 4},
    {"FeatherAtQuarterScale", {-8, -6, 3, 2}, 0.25, 0, 8, 3 * 2},
};

class OfxRegionOfInterest : public ::testing::TestWithParam<RoiCase> {};

TEST_P(OfxRegionOfInterest, IsTheWindowGrownByTheStagesReach) {
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  const RoiCase& c = GetParam();
  host->SetParam("grow", {double(c.grow)});
  host->SetParam("feather", {double(c.feather)});
  RenderRequest r;
  r.window = c.window;
  r.renderScale = c.scale;
  RectI roi;
  ASSERT_EQ(host->RegionOfInterest(r, &roi), ofx::kStatOK);
  const RectI& w = r.window;
  EXPECT_EQ(roi.x1, w.x1 - kBandReachLeft - c.matteReach);
  EXPECT_EQ(roi.y1, w.y1 - kBandReachBelow - c.matteReach);
  EXPECT_EQ(roi.x2, w.x2 + kBandReachRight + c.matteReach);
  EXPECT_EQ(roi.y2, w.y2 + kBandReachAbove + c.matteReach);
  CloseInstance(host);
}

INSTANTIATE_TEST_SUITE_P(Windows, OfxRegionOfInterest, ::testing::ValuesIn(kRoiCases),
                         CaseName());

// --- Pixels ---

struct SettingsCase {
  const char* name;
  KeyerValues values;
};

const SettingsCase kSettingsCases[] = {
    {"Defaults", {}},
    {"Key", kGreen},
    {"ExactMatch", {0.1, 0.8, 0.2, 0, 0, false, false}},
    {"Low", {0.1, 0.8, 0.2, 12, 1, false, false}},
    {"High", {0.1, 0.8, 0.2, 12, 2, false, false}},
    {"DropShadow", {0.1, 0.8, 0.2, 12, 0, false, true}},
    {"MaskOnly", {0.1, 0.8, 0.2, 12, 0, true, false}},
    {"Everything", {0.1, 0.8, 0.2, 40, 2, true, true}},
};

class OfxByteRender : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(OfxByteRender, GivesThePipelinesFrame) {
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  SetValues(*host, GetParam().values);
  for (uint32_t seed : {1u, 2u}) {
    const auto scene = Scene(seed);
    const devhost::HostImage& picture = *scene;
    const RgbaImage source = ToOfxImage(picture, kFrame);
    RgbaImage output;
    ASSERT_EQ(host->Render(WholeFrame(source), &output), ofx::kStatOK);
    EXPECT_EQ(Differences(FromOfxImage(output, kFrame), PipelineRender(picture, GetParam().values),
                          picture.width()),
              0u);
  }
  CloseInstance(host);
}

INSTANTIATE_TEST_SUITE_P(Settings, OfxByteRender, ::testing::ValuesIn(kSettingsCases),
                         CaseName());

// --- Render scale ---

// A proxy render (a compositor's preview at a reduced render scale) shows what the full render
// gives, scaled down: the shadow falls as far in the frame's own terms. The picture is of
// blocks, 4 x 4 pixels each at full scale, so that it scales down to a half and a quarter
// exactly, and so does the full render, whose shadow falls one block on. Smoothing works on
// the pixels' own neighbours and is left out.
struct ScaleCase {
  const char* name;
  double scale;
  bool maskOnly;
};

const ScaleCase kScaleCases[] = {
    {"Half", 0.5, false},
    {"Quarter", 0.25, false},
    {"HalfInTheMatteView", 0.5, true},
    {"QuarterInTheMatteView", 0.25, true},
};

// Blocks of `side` pixels, as an OpenFX image at `frame`: a ground of the key's colour, and a
// third of the blocks kept in colours far from it.
RgbaImage BlockPicture(int32_t blocksWide, int32_t blocksHigh, int32_t side, const RectI& frame) {
  const int32_t width = blocksWide * side;
  std::vector<Pixel8> picture(size_t(width) * size_t(blocksHigh * side));
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> byte(0, 255), third(0, 2);
  for (int32_t by = 0; by < blocksHigh; ++by)
    for (int32_t bx = 0; bx < blocksWide; ++bx) {
      Pixel8 p = {51, 204, 26, 255};
      if (third(rng) == 0)
        p = {uint8_t(byte(rng)), uint8_t(byte(rng) / 2), uint8_t(128 + byte(rng) / 2),
             uint8_t(byte(rng))};
      for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x)
          picture[size_t(by * side + y) * size_t(width) + size_t(bx * side + x)] = p;
    }
  return ToOfxImage(picture, width, blocksHigh * side, frame);
}

class OfxRenderScale : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(OfxRenderScale, ProxyIsTheFullRenderScaledDown) {
  const ScaleCase& c = GetParam();
  constexpr int32_t kBlocksWide = 16, kBlocksHigh = 12, kFullSide = 4;
  const int32_t side = int32_t(kFullSide * c.scale);
  const RectI fullFrame = {8, -4, 8 + kBlocksWide * kFullSide, -4 + kBlocksHigh * kFullSide};
  const RectI proxyFrame = {int32_t(fullFrame.x1 * c.scale), int32_t(fullFrame.y1 * c.scale),
                            int32_t(fullFrame.x2 * c.scale), int32_t(fullFrame.y2 * c.scale)};
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  SetValues(*host, {0.1, 0.8, 0.2, 12, 0, c.maskOnly, true});

  const RgbaImage fullSource = BlockPicture(kBlocksWide, kBlocksHigh, kFullSide, fullFrame);
  RgbaImage full;
  ASSERT_EQ(host->Render(WholeFrame(fullSource), &full), ofx::kStatOK);
  const RgbaImage proxySource = BlockPicture(kBlocksWide, kBlocksHigh, side, proxyFrame);
  RenderRequest r = WholeFrame(proxySource);
  r.renderScale = c.scale;
  RgbaImage proxy;
  ASSERT_EQ(host->Render(r, &proxy), ofx::kStatOK);

  // The full render's pixel at the top left of each proxy pixel's square.
  const std::vector<Pixel8> fullPixels = FromOfxImage(full, fullFrame);
  const int32_t fullWidth = fullFrame.x2 - fullFrame.x1, step = kFullSide / side;
  std::vector<Pixel8> scaledDown;
  for (int32_t y = 0; y < kBlocksHigh * side; ++y)
    for (int32_t x = 0; x < kBlocksWide * side; ++x)
      scaledDown.push_back(fullPixels[size_t(y * step) * size_t(fullWidth) + size_t(x * step)]);
  EXPECT_EQ(Differences(FromOfxImage(proxy, proxyFrame), scaledDown, kBlocksWide * side), 0u);
  CloseInstance(host);
}

INSTANTIATE_TEST_SUITE_P(Scales, OfxRenderScale, ::testing::ValuesIn(kScaleCases), CaseName());

// The depth rule: the key decides on each sample's 8-bit value; a sample the 8-bit render
// keeps is the input's own, a changed one the 8-bit result at the image's depth.
uint8_t ByteOf(Depth depth, double v) {
  if (depth == Depth::kShort) return uint8_t(std::lround(v * 255 / 65535));
  if (!(v > 0)) return 0;
  return uint8_t(std::lround(std::min(v, 1.0) * 255));
}

double AtDepth(Depth depth, uint8_t v) {
  return depth == Depth::kShort ? v * 257.0 : double(float(v) / 255.0f);
}

// Samples of `depth` around each 8-bit sample of the scene, on both sides of every rounding
// boundary; a float image also carries values below 0 and above 1.
RgbaImage DeepImage(const RgbaImage& bytes, Depth depth, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> offset(-0.5, 0.5);
  std::uniform_int_distribution<int> outside(0, 9);
  RgbaImage deep(depth, bytes.bounds(), 4);
  const RectI& b = bytes.bounds();
  for (int32_t y = b.y1; y < b.y2; ++y)
    for (int32_t x = b.x1; x < b.x2; ++x)
      for (int c = 0; c < 4; ++c) {
        const double v = bytes.Sample(x, y, c);
        if (depth == Depth::kShort) {
          deep.SetSample(x, y, c, std::clamp(std::round(v * 257 + offset(rng) * 257), 0.0, 65535.0));
        } else {
          double f = (v + offset(rng)) / 255;
          const int o = outside(rng);
          if (o == 0) f = -0.25 - offset(rng);
          if (o == 1) f = 1.25 + offset(rng);
          deep.SetSample(x, y, c, f);
        }
      }
  return deep;
}

struct DepthCase {
  const char* name;
  Depth depth;
  KeyerValues values;
};

const DepthCase kDepthCases[] = {
    {"ShortKey", Depth::kShort, kGreen},
    {"ShortEverything", Depth::kShort, {0.1, 0.8, 0.2, 40, 2, false, true}},
    {"ShortMaskOnly", Depth::kShort, {0.1, 0.8, 0.2, 12, 1, true, false}},
    {"FloatKey", Depth::kFloat, kGreen},
    {"FloatEverything", Depth::kFloat, {0.1, 0.8, 0.2, 40, 2, false, true}},
    {"FloatMaskOnly", Depth::kFloat, {0.1, 0.8, 0.2, 12, 1, true, false}},
};

// The 8-bit picture that the depth rule makes of a deep one.
RgbaImage BytesByTheRule(const RgbaImage& deep) {
  const RectI& b = deep.bounds();
  RgbaImage bytes(Depth::kByte, b);
  for (int32_t y = b.y1; y < b.y2; ++y)
    for (int32_t x = b.x1; x < b.x2; ++x)
      for (int s = 0; s < 4; ++s) bytes.SetSample(x, y, s, ByteOf(deep.depth(), deep.Sample(x, y, s)));
  return bytes;
}

// Checks a deep render of `area` against the 8-bit render of the same picture by the rule:
// each sample the 8-bit render kept is the deep input's own, each one it changed the 8-bit
// result at the deep depth. Both halves of the rule must be exercised.
void ExpectTheDepthRule(const RgbaImage& deep, const RgbaImage& deepOutput, const RgbaImage& bytes,
                        const RgbaImage& byteOutput, const RectI& area) {
  const Depth depth = deep.depth();
  size_t kept = 0, changed = 0, wrong = 0;
  for (int32_t y = area.y1; y < area.y2; ++y)
    for (int32_t x = area.x1; x < area.x2; ++x)
      for (int s = 0; s < 4; ++s) {
        const auto before = uint8_t(bytes.Sample(x, y, s));
        const auto after = uint8_t(byteOutput.Sample(x, y, s));
        const double expected = before == after ? deep.Sample(x, y, s) : AtDepth(depth, after);
        (before == after ? kept : changed)++;
        if (deepOutput.Sample(x, y, s) != expected && wrong++ < 3)
          ADD_FAILURE() << "sample " << s << " of (" << x << ", " << y << "): "
                        << deepOutput.Sample(x, y, s) << ", expected " << expected
                        << " (input " << deep.Sample(x, y, s) << ", 8-bit " << int(before)
                        << " -> " << int(after) << ")";
      }
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(kept, 0u);
  EXPECT_GT(changed, 0u);
}

class OfxDeepRender : public ::testing::TestWithParam<DepthCase> {};

TEST_P(OfxDeepRender, KeysOnEightBitValuesAndKeepsWhatItLeaves) {
  const DepthCase& c = GetParam();
  const RgbaImage scene = ToOfxImage(*Scene(3), kFrame);
  const RgbaImage deep = DeepImage(scene, c.depth, 4);
  // The same picture at 8 bits, by the rule.
  const RgbaImage bytes = BytesByTheRule(deep);

  RgbaImage byteOutput, deepOutput;
  {
    auto host = OpenInstance({}, Depth::kByte);
    ASSERT_NE(host, nullptr);
    SetValues(*host, c.values);
    ASSERT_EQ(host->Render(WholeFrame(bytes), &byteOutput), ofx::kStatOK);
    CloseInstance(host);
  }
  auto host = OpenInstance({}, c.depth);
  ASSERT_NE(host, nullptr);
  SetValues(*host, c.values);
  ASSERT_EQ(host->Render(WholeFrame(deep), &deepOutput), ofx::kStatOK);
  CloseInstance(host);
  ExpectTheDepthRule(deep, deepOutput, bytes, byteOutput, kFrame);
}

INSTANTIATE_TEST_SUITE_P(Depths, OfxDeepRender, ::testing::ValuesIn(kDepthCases), CaseName());

TEST(OfxDepthRule, RoundsEachSampleToTheNearestEightBitValue) {
  struct Sample {
    Depth depth;
    double value;
    uint8_t expected;
  };
  const Sample samples[] = {
      {Depth::kShort, 0, 0},        {Depth::kShort, 128, 0},     {Depth::kShort, 129, 1},
      {Depth::kShort, 257, 1},      {Depth::kShort, 65406, 254}, {Depth::kShort, 65407, 255},
      {Depth::kShort, 65535, 255},  {Depth::kFloat, -3.5, 0},    {Depth::kFloat, 0.5 / 255 - 1e-6, 0},
      {Depth::kFloat, 0.5 / 255 + 1e-6, 1}, {Depth::kFloat, 1, 255}, {Depth::kFloat, 7.25, 255},
      {Depth::kFloat, std::nan(""), 0},
  };
  // A one-pixel picture of each value, keyed on exactly that value: it is keyed (alpha 0) when
  // the value falls on the key's byte.
  for (const Sample& s : samples) {
    SCOPED_TRACE(s.value);
    auto host = OpenInstance({}, s.depth);
    ASSERT_NE(host, nullptr);
    KeyerValues v;
    v.red = v.green = v.blue = s.expected / 255.0;
    SetValues(*host, v);
    RgbaImage source(s.depth, {0, 0, 1, 1});
    for (int c = 0; c < 3; ++c) source.SetSample(0, 0, c, s.value);
    source.SetSample(0, 0, 3, s.depth == Depth::kShort ? 65535 : 1.0);
    RgbaImage output;
    ASSERT_EQ(host->Render(WholeFrame(source), &output), ofx::kStatOK);
    EXPECT_EQ(output.Sample(0, 0, 3), 0);
    for (int c = 0; c < 3; ++c) {
      const double kept = source.Sample(0, 0, c), got = output.Sample(0, 0, c);
      EXPECT_TRUE(got == kept || (std::isnan(got) && std::isnan(kept))) << got;
    }
    CloseInstance(host);
  }
}

// --- Windows and tiles ---

// Cuts [low, high) at random places into pieces of 1 to `most` pixels.
std::vector<int32_t> Cuts(int32_t low, int32_t high, int32_t most, std::mt19937& rng) {
  std::uniform_int_distribution<int32_t> step(1, most);
  std::vector<int32_t> cuts = {low};
  while (cuts.back() < high) cuts.push_back(std::min(high, cuts.back() + step(rng)));
  return cuts;
}

// A random tiling of `area`: strips of random heights, each cut across at its own places.
std::vector<RectI> RandomTiling(const RectI& area, std::mt19937& rng) {
  std::vector<RectI> tiles;
  const std::vector<int32_t> rows = Cuts(area.y1, area.y2, 20, rng);
  for (size_t r = 1; r < rows.size(); ++r) {
    const std::vector<int32_t> columns = Cuts(area.x1, area.x2, 25, rng);
    for (size_t c = 1; c < columns.size(); ++c)
      tiles.push_back({columns[c - 1], rows[r - 1], columns[c], rows[r]});
  }
  return tiles;
}

// Samples of `area` outside `except` that are not zero: what should be transparent black.
size_t SamplesNotZero(const RgbaImage& image, const RectI& area, const RectI& except) {
  size_t count = 0;
  for (int32_t y = area.y1; y < area.y2; ++y)
    for (int32_t x = area.x1; x < area.x2; ++x)
      for (int s = 0; s < 4 && !Inside(except, x, y); ++s) count += image.Sample(x, y, s) != 0;
  return count;
}


// Where the source image a tile gets reaches, given the tile's region of interest.
enum class SourceBounds { kRegionOfInterest, kLarger, kSmaller };

struct TilingCase {
  const char* name;
  Depth depth;
  KeyerValues values;
  SourceBounds source;
  bool outputLargerThanWindow;
  bool topRowFirst;
};

// Source pixels outside this are not there: a host that gives less than the region asked for.
constexpr RectI kHeld = {kFrame.x1 + 10, kFrame.y1 + 6, kFrame.x2 - 13, kFrame.y2 - 8};

const TilingCase kTilingCases[] = {
    {"Everything", Depth::kByte, {0.1, 0.8, 0.2, 40, 2, false, true}, SourceBounds::kRegionOfInterest, false, false},
    {"LargerSource", Depth::kByte, {0.1, 0.8, 0.2, 12, 2, false, true}, SourceBounds::kLarger, true, false},
    {"SmallerSource", Depth::kByte, {0.1, 0.8, 0.2, 12, 1, false, true}, SourceBounds::kSmaller, false, true},
    {"MaskAndShadow", Depth::kByte, {0.1, 0.8, 0.2, 12, 2, true, true}, SourceBounds::kLarger, false, true},
    {"FloatLargerSource", Depth::kFloat, {0.1, 0.8, 0.2, 12, 2, false, true}, SourceBounds::kLarger, true, false},
    {"ShortSmallerSource", Depth::kShort, {0.1, 0.8, 0.2, 40, 2, false, true}, SourceBounds::kSmaller, true, true},
};

class OfxTiling : public ::testing::TestWithParam<TilingCase> {};

TEST_P(OfxTiling, AnyTilingGivesTheWholeRender) {
  const TilingCase& c = GetParam();
  const RgbaImage scene = ToOfxImage(*Scene(5), kFrame);
  const RgbaImage source = c.depth == Depth::kByte ? scene : DeepImage(scene, c.depth, 6);
  // What a source held only within kHeld looks like in full: transparent black elsewhere.
  RgbaImage held = source;
  if (c.source == SourceBounds::kSmaller)
    for (int32_t y = kFrame.y1; y < kFrame.y2; ++y)
      for (int32_t x = kFrame.x1; x < kFrame.x2; ++x)
        if (!Inside(kHeld, x, y)) std::memset(held.At(x, y), 0, held.pixelBytes());

  auto host = OpenInstance({}, c.depth);
  ASSERT_NE(host, nullptr);
  SetValues(*host, c.values);
  // The whole frame, and around it a margin that lies outside the frame.
  const RectI area = Grown(kFrame, 4, 4, 4, 4);
  RenderRequest whole = WholeFrame(held);
  whole.window = area;
  RgbaImage expected;
  ASSERT_EQ(host->Render(whole, &expected), ofx::kStatOK);
  EXPECT_EQ(SamplesNotZero(expected, area, kFrame), 0u);

  std::mt19937 rng(7);
  for (int tiling = 0; tiling < 3; ++tiling) {
    SCOPED_TRACE("tiling " + std::to_string(tiling));
    RgbaImage assembled(c.depth, area);
    for (const RectI& tile : RandomTiling(area, rng)) {
      RenderRequest r = WholeFrame(source);
      r.window = tile;
      r.outputTopRowFirst = c.topRowFirst;
      r.outputPadBytes = 5;
      if (c.outputLargerThanWindow)
        r.outputBounds = [](const RectI& w) { return Grown(w, 3, 3, 3, 3); };
      if (c.source == SourceBounds::kLarger)
        r.sourceBounds = [](const RectI& roi) { return Grown(roi, 9, 9, 9, 9); };
      if (c.source == SourceBounds::kSmaller)
        r.sourceBounds = [](const RectI& roi) { return Intersect(roi, kHeld); };
      RgbaImage output;
      ASSERT_EQ(host->Render(r, &output), ofx::kStatOK);
      const RectI& b = output.bounds();
      for (int32_t y = b.y1; y < b.y2; ++y)
        for (int32_t x = b.x1; x < b.x2; ++x) {
          if (Inside(tile, x, y)) {
            std::memcpy(assembled.At(x, y), output.At(x, y), output.pixelBytes());
          } else {
            for (size_t i = 0; i < output.pixelBytes(); ++i)
              ASSERT_EQ(output.At(x, y)[i], ofxhost::kNoiseByte)
                  << "the render of window " << tile.x1 << "," << tile.y1 << " writes (" << x
                  << ", " << y << ")";
          }
        }
    }
    size_t differing = 0;
    for (int32_t y = area.y1; y < area.y2; ++y)
      for (int32_t x = area.x1; x < area.x2; ++x)
        if (std::memcmp(assembled.At(x, y), expected.At(x, y), expected.pixelBytes()) != 0 &&
            differing++ < 3)
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs from the whole render";
    EXPECT_EQ(differing, 0u);
  }
  CloseInstance(host);
}

INSTANTIATE_TEST_SUITE_P(Tilings, OfxTiling, ::testing::ValuesIn(kTilingCases), CaseName());

// --- Threads ---

struct ThreadCase {
  const char* name;
  uint32_t cpus;
  bool refuse;
};

const ThreadCase kThreadCases[] = {
    {"Two", 2, false},     {"Three", 3, false},           {"Seven", 7, false},
    {"Many", 64, false},   {"RefusedThreads", 8, true},
};

class OfxThreads : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(OfxThreads, GiveTheSamePixelsAsOne) {
  const RgbaImage source = ToOfxImage(*Scene(8), kFrame);
  auto render = [&](const HostOptions& options, RgbaImage* output, std::vector<uint32_t>* calls) {
    auto host = OpenInstance(options);
    ASSERT_NE(host, nullptr);
    SetValues(*host, {0.1, 0.8, 0.2, 30, 2, false, true});
    ASSERT_EQ(host->Render(WholeFrame(source), output), ofx::kStatOK);
    *calls = host->threadCalls();
    CloseInstance(host);
  };
  RgbaImage one, many;
  std::vector<uint32_t> oneCalls, calls;
  render({}, &one, &oneCalls);
  EXPECT_EQ(oneCalls, std::vector<uint32_t>{});
  HostOptions options;
  options.cpus = GetParam().cpus;
  options.refuseThreads = GetParam().refuse;
  render(options, &many, &calls);
  // As many bands as the host offers threads, never more than the rows.
  const uint32_t bands = std::min<uint32_t>(GetParam().cpus, kFrame.y2 - kFrame.y1);
  EXPECT_FALSE(calls.empty());
  for (uint32_t n : calls) EXPECT_LE(n, bands);
  EXPECT_NE(std::find(calls.begin(), calls.end(), bands), calls.end());
  EXPECT_EQ(Differences(FromOfxImage(many, kFrame), FromOfxImage(one, kFrame),
                        kFrame.x2 - kFrame.x1),
            0u);
}

INSTANTIATE_TEST_SUITE_P(Counts, OfxThreads, ::testing::ValuesIn(kThreadCases), CaseName());

// --- In place ---

// An 8-bit frame renders on the host's images themselves, whichever way the output's rows run
// and however long they are, and takes no memory of the host.
TEST(OfxInPlace, RendersThePipelinesFrameInEitherRowOrder) {
  const auto scene = Scene(23);
  const RgbaImage source = ToOfxImage(*scene, kFrame);
  constexpr KeyerValues kEverything = {0.1, 0.8, 0.2, 40, 2, false, true};
  for (const bool topRowFirst : {false, true}) {
    SCOPED_TRACE(topRowFirst ? "top row first" : "bottom row first");
    HostOptions options;
    options.allocationsAllowed = 0;
    options.cpus = 3;
    auto host = OpenInstance(options);
    ASSERT_NE(host, nullptr);
    SetValues(*host, kEverything);
    RenderRequest r = WholeFrame(source);
    r.outputTopRowFirst = topRowFirst;
    r.outputPadBytes = 12;
    RgbaImage output;
    ASSERT_EQ(host->Render(r, &output), ofx::kStatOK);
    EXPECT_EQ(Differences(FromOfxImage(output, kFrame), PipelineRender(*scene, kEverything),
                          scene->width()),
              0u);
    CloseInstance(host);
  }
}

// --- Scratch bands ---

// A frame of several scratch bands and a part of one, so that every thread's share of it
// renders in more than one.
constexpr RectI kTallFrame = {-3, 5, 37, 5 + 3 * 64 + 29};

struct BandCase {
  const char* name;
  Depth depth;
  uint32_t cpus;
  bool tile;  // a window inside the frame, which never renders in place
};

const BandCase kBandCases[] = {
    {"ShortWholeOneThread", Depth::kShort, 1, false},
    {"FloatWholeThreeThreads", Depth::kFloat, 3, false},
    {"ShortTileTwoThreads", Depth::kShort, 2, true},
    {"ByteTileOneThread", Depth::kByte, 1, true},
    {"ByteTileThreeThreads", Depth::kByte, 3, true},
};

class OfxScratchBands : public ::testing::TestWithParam<BandCase> {};

// Rendered band by band through scratch, a tall frame is the 8-bit frame rendered in place.
TEST_P(OfxScratchBands, RenderAsTheFrameInPlace) {
  const BandCase& c = GetParam();
  devhost::HostImage picture(kTallFrame.x2 - kTallFrame.x1, kTallFrame.y2 - kTallFrame.y1);
  PaintKeyableScene(picture, MakeKeyColor(26, 204, 51), 21);
  const RgbaImage scene = ToOfxImage(picture, kTallFrame);
  const RgbaImage source = c.depth == Depth::kByte ? scene : DeepImage(scene, c.depth, 22);
  const RgbaImage bytes = c.depth == Depth::kByte ? scene : BytesByTheRule(source);
  constexpr KeyerValues kEverything = {0.1, 0.8, 0.2, 40, 2, false, true};
  RgbaImage byteOutput, output;
  {
    HostOptions inPlace;
    inPlace.allocationsAllowed = 0;  // an 8-bit frame takes no scratch of the host
    auto host = OpenInstance(inPlace, Depth::kByte);
    ASSERT_NE(host, nullptr);
    SetValues(*host, kEverything);
    ASSERT_EQ(host->Render(WholeFrame(bytes), &byteOutput), ofx::kStatOK);
    CloseInstance(host);
  }
  HostOptions options;
  options.cpus = c.cpus;
  auto host = OpenInstance(options, c.depth);
  ASSERT_NE(host, nullptr);
  SetValues(*host, kEverything);
  RenderRequest r = WholeFrame(source);
  if (c.tile) r.window = {kTallFrame.x1 + 3, kTallFrame.y1 + 20, kTallFrame.x2 - 5, kTallFrame.y2 - 17};
  ASSERT_EQ(host->Render(r, &output), ofx::kStatOK);
  // A thread's scratch stays for the next render, at most one block a thread; CloseInstance
  // checks that none outlives the unload.
  EXPECT_LE(host->liveAllocations(), size_t(c.cpus));
  CloseInstance(host);
  if (c.depth == Depth::kByte) {
    EXPECT_EQ(Differences(FromOfxImage(output, r.window), FromOfxImage(byteOutput, r.window),
                          r.window.x2 - r.window.x1),
              0u);
  } else {
    ExpectTheDepthRule(source, output, bytes, byteOutput, r.window);
  }
}

INSTANTIATE_TEST_SUITE_P(Renders, OfxScratchBands, ::testing::ValuesIn(kBandCases), CaseName());

// --- Time ---

TEST(OfxAnimation, EachFrameRendersWithItsOwnSimilarity) {
  const auto scene = Scene(9);
  const devhost::HostImage& picture = *scene;
  const RgbaImage source = ToOfxImage(picture, kFrame);
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  KeyerValues v = kGreen;
  SetValues(*host, v);
  host->SetParamKey("similarity", 0, {0});
  host->SetParamKey("similarity", 10, {40});
  for (double time : {0.0, 2.5, 5.0, 10.0, 12.0}) {
    SCOPED_TRACE(time);
    RgbaImage output;
    ASSERT_EQ(host->Render(WholeFrame(source, time), &output), ofx::kStatOK);
    v.similarity = std::min(40.0, time * 4);
    EXPECT_EQ(Differences(FromOfxImage(output, kFrame), PipelineRender(picture, v),
                          picture.width()),
              0u);
  }
  CloseInstance(host);
}

// --- Errors ---

class OfxMissingSuite : public ::testing::TestWithParam<const char*> {};

TEST_P(OfxMissingSuite, RefusesTheHostAtLoad) {
  HostOptions options;
  options.withheldSuites = {GetParam()};
  std::string error;
  auto host = OfxTestHost::Open(BundlePath(), options, &error);
  ASSERT_NE(host, nullptr) << error;
  EXPECT_EQ(host->Load(), ofx::kStatErrMissingHostFeature);
  EXPECT_EQ(host->faults(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Suites, OfxMissingSuite,
                         ::testing::Values(ofx::kPropertySuite, ofx::kImageEffectSuite,
                                           ofx::kParameterSuite, ofx::kMemorySuite,
                                           ofx::kMultiThreadSuite));

TEST(OfxMessageSuite, IsNotNeeded) {
  HostOptions options;
  options.withheldSuites = {ofx::kMessageSuite};
  options.allocationsAllowed = 0;
  auto host = OpenInstance(options, Depth::kShort);
  ASSERT_NE(host, nullptr);
  const RgbaImage source = DeepImage(ToOfxImage(*Scene(10), kFrame), Depth::kShort, 10);
  RgbaImage output;
  EXPECT_EQ(host->Render(WholeFrame(source), &output), ofx::kStatErrMemory);
  CloseInstance(host);
}

TEST(OfxActions, TheOnesNotHandledReplyDefault) {
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  for (const char* action :
       {"OfxActionBeginInstanceChanged", "OfxActionEndInstanceChanged",
        "OfxActionSyncPrivateData", "OfxImageEffectActionIsIdentity",
        "OfxImageEffectActionGetRegionOfDefinition", "OfxImageEffectActionBeginSequenceRender",
        "OfxImageEffectActionEndSequenceRender", "OfxImageEffectActionGetTimeDomain",
        "NotAnAction"}) {
    EXPECT_EQ(host->Call(action), ofx::kStatReplyDefault) << action;
  }
  CloseInstance(host);
}

// A render through scratch bands on two threads, the first and then the second thread's
// scratch refused: the memory error, reported, nothing kept.
struct RefusalCase {
  const char* name;
  Depth depth;
  bool tile;
};

const RefusalCase kRefusalCases[] = {
    {"Short", Depth::kShort, false},
    {"Float", Depth::kFloat, false},
    {"ByteTile", Depth::kByte, true},
};

class OfxAllocation : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(OfxAllocation, RefusedIsTheMemoryError) {
  const RefusalCase& c = GetParam();
  const RgbaImage scene = ToOfxImage(*Scene(11), kFrame);
  const RgbaImage source = c.depth == Depth::kByte ? scene : DeepImage(scene, c.depth, 11);
  for (size_t allowed : {0u, 1u}) {
    SCOPED_TRACE(allowed);
    HostOptions options;
    options.allocationsAllowed = allowed;
    options.cpus = 2;
    auto host = OpenInstance(options, c.depth);
    ASSERT_NE(host, nullptr);
    RenderRequest r = WholeFrame(source);
    if (c.tile) r.window = {kFrame.x1 + 5, kFrame.y1, kFrame.x2 - 5, kFrame.y2};
    RgbaImage output;
    EXPECT_EQ(host->Render(r, &output), ofx::kStatErrMemory);
    EXPECT_EQ(host->messages().size(), 1u);
    EXPECT_LE(host->liveAllocations(), allowed);
    CloseInstance(host);
  }
}

INSTANTIATE_TEST_SUITE_P(Renders, OfxAllocation, ::testing::ValuesIn(kRefusalCases), CaseName());

// A host that gives one block of memory in all renders 16-bit and float frames with it, frame
// after frame and instance after instance, as MLT makes an instance a frame, each render as
// the first (a block used before holds nothing a render reads); a larger frame trades the
// block for a larger one.
TEST(OfxScratchMemory, LastsFromRenderToRenderAndInstanceToInstance) {
  const RgbaImage scene = ToOfxImage(*Scene(12), kFrame);
  HostOptions options;
  options.allocationsAllowed = 2;
  options.cpus = 1;
  std::string error;
  auto host = OfxTestHost::Open(BundlePath(), options, &error);
  ASSERT_NE(host, nullptr) << error;
  ASSERT_EQ(host->Load(), ofx::kStatOK);
  ASSERT_EQ(host->Describe(), ofx::kStatOK);
  ASSERT_EQ(host->DescribeInContext(ofx::kContextFilter), ofx::kStatOK);
  for (const Depth depth : {Depth::kFloat, Depth::kShort}) {
    const RgbaImage source = DeepImage(scene, depth, 12);
    RgbaImage first;
    for (int instance = 0; instance < 2; ++instance) {
      ASSERT_TRUE(Succeeded(host->CreateInstance(depth)));
      SetValues(*host, {0.1, 0.8, 0.2, 40, 2, false, true});
      for (int frame = 0; frame < 2; ++frame) {
        RgbaImage output;
        ASSERT_EQ(host->Render(WholeFrame(source, frame), &output), ofx::kStatOK);
        if (instance == 0 && frame == 0) first = output;
        for (int32_t y = kFrame.y1; y < kFrame.y2; ++y)
          for (int32_t x = kFrame.x1; x < kFrame.x2; ++x)
            for (int c = 0; c < 4; ++c)
              ASSERT_EQ(output.Sample(x, y, c), first.Sample(x, y, c)) << x << ", " << y;
      }
      ASSERT_TRUE(Succeeded(host->DestroyInstance()));
    }
  }
  EXPECT_EQ(host->allocationsMade(), 1u);
  // Twice the frame's width: the block is too small, the second allowed block replaces it.
  devhost::HostImage widePicture(2 * (kFrame.x2 - kFrame.x1), kFrame.y2 - kFrame.y1);
  PaintKeyableScene(widePicture, MakeKeyColor(26, 204, 51), 13);
  const RgbaImage wideSource = DeepImage(ToOfxImage(widePicture, kFrame), Depth::kFloat, 13);
  ASSERT_TRUE(Succeeded(host->CreateInstance(Depth::kFloat)));
  RgbaImage output;
  ASSERT_EQ(host->Render(WholeFrame(wideSource), &output), ofx::kStatOK);
  EXPECT_EQ(host->allocationsMade(), 2u);
  EXPECT_EQ(host->liveAllocations(), 1u);
  ASSERT_TRUE(Succeeded(host->DestroyInstance()));
  EXPECT_EQ(host->Unload(), ofx::kStatOK);
  EXPECT_EQ(host->liveAllocations(), 0u);
  EXPECT_EQ(host->faults(), std::vector<std::string>{});
}

// A host short of memory asks the plug-in to purge its caches: the kept blocks go back at once,
// and the next render takes a new one and renders as before.
TEST(OfxScratchMemory, GoesBackWhenTheHostPurgesCaches) {
  HostOptions options;
  options.cpus = 1;
  auto host = OpenInstance(options, Depth::kFloat);
  ASSERT_NE(host, nullptr);
  const RgbaImage source = DeepImage(ToOfxImage(*Scene(14), kFrame), Depth::kFloat, 14);
  RgbaImage before, after;
  ASSERT_EQ(host->Render(WholeFrame(source), &before), ofx::kStatOK);
  EXPECT_EQ(host->liveAllocations(), 1u);
  EXPECT_EQ(host->Call("OfxActionPurgeCaches"), ofx::kStatOK);
  EXPECT_EQ(host->liveAllocations(), 0u);
  ASSERT_EQ(host->Render(WholeFrame(source, 1), &after), ofx::kStatOK);
  EXPECT_EQ(host->allocationsMade(), 2u);
  for (int32_t y = kFrame.y1; y < kFrame.y2; ++y)
    for (int32_t x = kFrame.x1; x < kFrame.x2; ++x)
      for (int c = 0; c < 4; ++c)
        ASSERT_EQ(after.Sample(x, y, c), before.Sample(x, y, c)) << x << ", " << y;
  CloseInstance(host);
}

// A host that throws from its property suite, at each call of a render in turn: the plug-in
// returns the memory error, and nothing leaves its entry.
TEST(OfxExceptions, NeverLeaveTheEntry) {
  const RgbaImage source = ToOfxImage(*Scene(12), kFrame);
  for (size_t calls = 0; calls < 60; ++calls) {
    SCOPED_TRACE(calls);
    auto host = OpenInstance();
    ASSERT_NE(host, nullptr);
    RgbaImage output;
    host->options().propertyCallsBeforeThrow = calls;
    // The host counts from its first call; the instance is made by then.
    const ofx::Status s = host->Render(WholeFrame(source), &output);
    host->options().propertyCallsBeforeThrow = SIZE_MAX;
    EXPECT_TRUE(s == ofx::kStatOK || s == ofx::kStatErrMemory) << ofxhost::StatusName(s);
    const std::vector<std::string> faults = host->faults();
    for (const std::string& f : faults) {
      EXPECT_EQ(f.find("exception"), std::string::npos) << f;
    }
    host.reset();
  }
}

TEST(OfxImages, OfAnotherDepthAreRefused) {
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  const RgbaImage source = ToOfxImage(*Scene(13), kFrame);
  RenderRequest r = WholeFrame(source);
  r.outputDepthName = "OfxBitDepthHalf";
  RgbaImage output;
  EXPECT_EQ(host->Render(r, &output), ofx::kStatErrImageFormat);
  EXPECT_EQ(host->messages().size(), 1u);
  CloseInstance(host);
}

TEST(OfxImages, NoSourceIsTransparentBlack) {
  auto host = OpenInstance();
  ASSERT_NE(host, nullptr);
  SetValues(*host, {0.1, 0.8, 0.2, 12, 2, false, true});
  const RgbaImage picture(Depth::kByte, kFrame);
  RenderRequest r = WholeFrame(picture);
  r.source = nullptr;
  RgbaImage output;
  ASSERT_EQ(host->Render(r, &output), ofx::kStatOK);
  EXPECT_EQ(SamplesNotZero(output, kFrame, {0, 0, 0, 0}), 0u);
  CloseInstance(host);
}

}  // namespace
}  // namespace vesperine
