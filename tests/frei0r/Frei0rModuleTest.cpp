// The frei0r module in-process, driven as a frei0r host drives it, against the effect itself:
// the effect is linked in and renders every expected frame through EffectMain. Scratch memory
// comes from a counting allocator that can refuse.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "devhost/DevHost.h"
#include "devhost/HostImage.h"
#include "effect/EffectIdentity.h"
#include "effect/EffectMain.h"
#include "effect/StringTable.h"
#include "frei0r/Frei0rApi.h"
#include "params/Controls.h"
#include "testkit/ImageFixtures.h"
#include "tests/TestCases.h"
#include "tests/ThreadsVariable.h"
#include "tests/unit/CountingScratch.h"

namespace vesperine {
namespace {

using devhost::DeclaredParam;
using devhost::HostImage;
using devhost::ParamSet;
using testing::operator<<;
using testing::Scratch;
using testing::SetThreadsVariable;

constexpr int kParams = 5;
// The matte controls that follow the effect's five.
constexpr int kMatteParams = 10;
constexpr KeyColor kSceneKey = MakeKeyColor(30, 200, 60);

// The effect, set up and declared once, as the command loads it.
class Effect {
 public:
  Effect() : host_(EffectMain) {
    host_.SetRecording(false);
    EXPECT_EQ(host_.Setup(), kErrNone);
    EXPECT_EQ(host_.DeclareParams(), kErrNone);
    declared_ = host_.declaredParams();
  }
  ~Effect() { host_.Teardown(); }

  const DeclaredParam& Declared(int32_t paramId) const {
    for (const DeclaredParam& p : declared_)
      if (p.definition.paramId == paramId) return p;
    throw std::out_of_range("not declared");
  }
  ParamSet Defaults() const { return ParamSet(declared_); }

  // The frame as the effect renders it; safe from several threads, each with its own records.
  std::vector<Pixel8> Render(const HostImage& input, const ParamSet& params,
                             int32_t* code = nullptr) {
    HostImage output(input.width(), input.height());
    ParamSet frame = params;
    frame.SetInput(const_cast<HostImage&>(input).buffer());
    HostContext context = host_.context();
    EffectReply reply{};
    const int32_t result =
        host_.CallWith(kCmdRender, context, reply, frame.list(), &output.buffer());
    if (code != nullptr) *code = result;
    return output.Pixels();
  }

 private:
  devhost::DevHost host_;
  std::vector<DeclaredParam> declared_;
};

Effect& TheEffect() {
  static Effect effect;
  return effect;
}

// A frame as a frei0r host holds it: rows of red, green, blue, alpha with no gap, followed by
// guard bytes that f0r_update must not touch.
struct Frei0rFrame {
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kGuardByte = 0xA7;
  int32_t width, height;
  std::vector<uint32_t> words;

  Frei0rFrame(int32_t w, int32_t h)
      : width(w), height(h), words(size_t(w) * size_t(h) + kGuard / 4) {
    std::memset(words.data(), kGuardByte, words.size() * 4);
  }
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }

  void SetPixels(const std::vector<Pixel8>& bgra) {
    for (size_t i = 0; i < bgra.size(); ++i) {
      const Pixel8& p = bgra[i];
      const uint8_t rgba[4] = {p.red, p.green, p.blue, p.alpha};
      std::memcpy(bytes() + 4 * i, rgba, 4);
    }
  }
  std::vector<Pixel8> Pixels() {
    std::vector<Pixel8> bgra(size_t(width) * size_t(height));
    for (size_t i = 0; i < bgra.size(); ++i) {
      const uint8_t* p = bytes() + 4 * i;
      bgra[i] = {p[2], p[1], p[0], p[3]};
    }
    return bgra;
  }
  bool GuardIntact() {
    const uint8_t* guard = bytes() + 4 * size_t(width) * size_t(height);
    for (size_t i = 0; i < kGuard; ++i)
      if (guard[i] != kGuardByte) return false;
    return true;
  }
};

f0r_param_color_t ColorOf(KeyColor key) {
  return {KeyRed(key) / 255.0f, KeyGreen(key) / 255.0f, KeyBlue(key) / 255.0f};
}

// The five values as a frei0r host sets them, and the same settings as the effect takes them:
// the Similarity in 16.16 as the command passes it, the Smoothing choice, the two switches and
// the key colour.
struct Settings {
  const char* name;
  double similarity, smoothing, maskOnly, dropShadow;
  int32_t similarityFixed, smoothingChoice, maskOnlyCheck, dropShadowCheck;
  f0r_param_color_t color = ColorOf(kSceneKey);
  KeyColor keyColor = kSceneKey;
};

// Similarity 100 times the value in 16.16, as `--similarity` turns typed text into the slider.
int32_t Percent(double typed) { return int32_t(std::lround(typed * 65536)); }

constexpr int32_t kNone = kSmoothingNone, kLow = kSmoothingLow, kHigh = kSmoothingHigh;

// clang-format off
const Settings kSettings[] = {
    {"ExactKey",                         0,     0,       0,    0,    0,            kNone, 0, 0},
    {"Similarity20",                     0.2,   0,       0,    0,    Percent(20),  kNone, 0, 0},
    // 0.29 x 100 is 28.999999999999996: rounded to 16.16 it is 29, as the command takes "29".
    {"Similarity29Rounded",              0.29,  0,       0,    0,    Percent(29),  kNone, 0, 0},
    {"SimilarityHalfIsExact",            0.005, 0,       0,    0,    Percent(0.5), kNone, 0, 0},
    {"SimilarityAboveOneIs100",          1.7,   0,       0,    0,    Percent(100), kNone, 0, 0},
    {"SimilarityNegativeIs0",            -0.4,  0,       0,    0,    0,            kNone, 0, 0},
    {"SmoothingJustBelowThirdIsNone",    0.1,   0.33,    0,    0,    Percent(10),  kNone, 0, 0},
    {"SmoothingThirdIsLow",              0.1,   1.0 / 3, 0,    0,    Percent(10),  kLow,  0, 0},
    {"SmoothingHalfIsLow",               0.1,   0.5,     0,    0,    Percent(10),  kLow,  0, 0},
    {"SmoothingJustBelowTwoThirdsIsLow", 0.1,   0.66,    0,    0,    Percent(10),  kLow,  0, 0},
    {"SmoothingTwoThirdsIsHigh",         0.1,   2.0 / 3, 0,    0,    Percent(10),  kHigh, 0, 0},
    {"SmoothingOneIsHigh",               0.1,   1,       0,    0,    Percent(10),  kHigh, 0, 0},
    {"DropShadow",                       0.1,   0,       0,    1,    Percent(10),  kNone, 0, 1},
    {"MaskOnly",                         0.1,   0,       1,    0,    Percent(10),  kNone, 1, 0},
    {"SwitchesOnFromHalf",               0.1,   0,       0.5,  0.5,  Percent(10),  kNone, 1, 1},
    {"SwitchesOffBelowHalf",             0.1,   0,       0.49, 0.49, Percent(10),  kNone, 0, 0},
    {"Everything",                       0.3,   1,       1,    1,    Percent(30),  kHigh, 1, 1},
    // Components between two byte levels go to the nearer; outside 0..1 they are clamped.
    {"ColorRounded",                     0.5,   0.5,     0,    1,    Percent(50),  kLow,  0, 1,
     {0.5f, 0.998f, 0.001f}, MakeKeyColor(128, 254, 0)},
    {"ColorClamped",                     0.6,   0,       0,    0,    Percent(60),  kNone, 0, 0,
     {1.5f, -2.0f, 0.2353f}, MakeKeyColor(255, 0, 60)},
};
// clang-format on

const Settings& Named(const std::string& name) {
  for (const Settings& s : kSettings)
    if (name == s.name) return s;
  throw std::out_of_range(name);
}

ParamSet EffectParams(const Settings& s) {
  ParamSet params = TheEffect().Defaults();
  params.SetColor(KeyRed(s.keyColor), KeyGreen(s.keyColor), KeyBlue(s.keyColor));
  params.SetSimilarity(s.similarityFixed);
  params.SetSmoothing(s.smoothingChoice);
  params.SetMaskOnly(s.maskOnlyCheck);
  params.SetDropShadow(s.dropShadowCheck);
  return params;
}

void SetAll(f0r_instance_t instance, const Settings& s) {
  f0r_param_color_t color = s.color;
  double values[kParams] = {0, s.similarity, s.smoothing, s.maskOnly, s.dropShadow};
  f0r_set_param_value(instance, &color, 0);
  for (int i = 1; i < kParams; ++i) f0r_set_param_value(instance, &values[i], i);
}

// A scene with a key-coloured half, ragged edges and random alpha; odd sizes reach every
// tail and edge of the stages.
void PaintScene(HostImage& image, uint32_t seed) {
  testing::PaintKeyableScene(image, kSceneKey, seed);
}

std::vector<Pixel8> RenderWithModule(const Settings& s, const HostImage& scene) {
  f0r_instance_t instance = f0r_construct(unsigned(scene.width()), unsigned(scene.height()));
  EXPECT_NE(instance, nullptr);
  SetAll(instance, s);
  Frei0rFrame in(scene.width(), scene.height()), out(scene.width(), scene.height());
  in.SetPixels(scene.Pixels());
  f0r_update(instance, 0.0, in.words.data(), out.words.data());
  f0r_destruct(instance);
  EXPECT_TRUE(out.GuardIntact()) << "f0r_update wrote past width x height x 4 bytes";
  return out.Pixels();
}

class Frei0rModule : public ::testing::Test {
 protected:
  void SetUp() override {
    Scratch() = {};
    TheEffect();
  }
  void TearDown() override { EXPECT_EQ(Scratch().allocations, Scratch().releases); }
};

TEST_F(Frei0rModule, PluginInfoNamesAFilterOnRgbaFrames) {
  ASSERT_EQ(f0r_init(), 1);
  f0r_plugin_info_t info{};
  f0r_get_plugin_info(&info);
  EXPECT_STREQ(info.name, "vesperine");
  ASSERT_NE(info.author, nullptr);
  EXPECT_GT(std::strlen(info.author), 0u);
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  EXPECT_EQ(info.major_version, VESPERINE_VERSION_MAJOR);
  EXPECT_EQ(info.minor_version, VESPERINE_VERSION_MINOR);
  EXPECT_EQ(info.num_params, kParams + kMatteParams);
  // The line the effect's name text shows under the name.
  const std::string effectName =
      devhost::DevHost::ResolveKeyText(gStringTableDescriptor.entries[kStrName].keyText);
  ASSERT_NE(info.explanation, nullptr);
  EXPECT_EQ(effectName, "Vesperine...\n" + std::string(info.explanation));
  f0r_deinit();
}

// Each parameter's name is the label the effect declares at its position, and a new instance
// holds the effect's declared default.
TEST_F(Frei0rModule, ParametersAreTheEffectsInOrderWithItsDefaults) {
  const int expectedTypes[kParams] = {F0R_PARAM_COLOR, F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE,
                                      F0R_PARAM_BOOL, F0R_PARAM_BOOL};
  for (int i = 0; i < kParams; ++i) {
    f0r_param_info_t info{};
    f0r_get_param_info(&info, i);
    const DeclaredParam& declared = TheEffect().Declared(kParamColorId + i);
    EXPECT_EQ(std::string(info.name), declared.label) << "parameter " << i;
    EXPECT_EQ(info.type, expectedTypes[i]) << declared.label;
    ASSERT_NE(info.explanation, nullptr);
    EXPECT_GT(std::strlen(info.explanation), 0u);
  }
  for (int outside : {-1, kParams + kMatteParams, 1000}) {
    f0r_param_info_t info = {"untouched", 77, nullptr};
    f0r_get_param_info(&info, outside);
    EXPECT_STREQ(info.name, "untouched");
    EXPECT_EQ(info.type, 77);
  }

  f0r_instance_t instance = f0r_construct(16, 8);
  ASSERT_NE(instance, nullptr);
  f0r_param_color_t color{};
  double similarity = -1, smoothing = -1, maskOnly = -1, dropShadow = -1;
  f0r_get_param_value(instance, &color, 0);
  f0r_get_param_value(instance, &similarity, 1);
  f0r_get_param_value(instance, &smoothing, 2);
  f0r_get_param_value(instance, &maskOnly, 3);
  f0r_get_param_value(instance, &dropShadow, 4);
  f0r_destruct(instance);

  const ColorValue white = TheEffect().Declared(kParamColorId).definition.value.color.defaultColor;
  EXPECT_EQ(color.r, white.red / 255.0f);
  EXPECT_EQ(color.g, white.green / 255.0f);
  EXPECT_EQ(color.b, white.blue / 255.0f);
  const SliderParamValue& slider = TheEffect().Declared(kParamSimilarityId).definition.value.slider;
  EXPECT_EQ(similarity, slider.sliderDefault / double(slider.allowedMax));
  // Choice 1 is the first, None, which the value 0 stands for.
  EXPECT_EQ(TheEffect().Declared(kParamSmoothingId).definition.value.popup.popupDefault,
            kSmoothingNone);
  EXPECT_EQ(smoothing, 0.0);
  EXPECT_EQ(maskOnly,
            TheEffect().Declared(kParamMaskOnlyId).definition.value.checkbox.checkDefault);
  EXPECT_EQ(dropShadow,
            TheEffect().Declared(kParamDropShadowId).definition.value.checkbox.checkDefault);
}

// After the effect's five, the matte controls as frei0r hosts list them: the names projects
// store, the types, and defaults that leave the render as the five alone make it.
struct MatteParam {
  const char* name;
  int type;
  double defaultValue;
  const char* mapping;  // what the explanation says of 0 to 1
};

TEST_F(Frei0rModule, MatteParametersFollowTheFive) {
  const MatteParam matte[kMatteParams] = {
      {"Key Mode", F0R_PARAM_DOUBLE, 0, "0 Colour match, 1 Screen difference; below 0.5 is Colour match"},
      {"Balance", F0R_PARAM_DOUBLE, 0.5, "0 to 1 for 0 to 100%"},
      {"Clip Black", F0R_PARAM_DOUBLE, 0, "0 to 1 for 0 to 100%"},
      {"Clip White", F0R_PARAM_DOUBLE, 1, "0 to 1 for 0 to 100%"},
      {"Softness", F0R_PARAM_DOUBLE, 0, "0 to 1 for 0 to 100"},
      {"Spill", F0R_PARAM_DOUBLE, 0, "0 to 1 for 0 to 100%"},
      {"Shrink/Grow", F0R_PARAM_DOUBLE, 0.5, "0 to 1 for -20 to 20px"},
      {"Feather", F0R_PARAM_DOUBLE, 0, "0 to 1 for 0 to 50px"},
      {"Mix Strength", F0R_PARAM_DOUBLE, 1, "0 to 1 for 0 to 100%"},
      {"Local Screen", F0R_PARAM_DOUBLE, 0, "0 to 1 for 0 to 50px"},
  };
  f0r_instance_t instance = f0r_construct(8, 8);
  ASSERT_NE(instance, nullptr);
  for (int i = 0; i < kMatteParams; ++i) {
    const MatteParam& m = matte[i];
    SCOPED_TRACE(m.name);
    f0r_param_info_t info{};
    f0r_get_param_info(&info, kParams + i);
    EXPECT_STREQ(info.name, m.name);
    EXPECT_EQ(info.type, m.type);
    EXPECT_EQ(std::string(info.explanation),
              std::string(params::kControls[kParams + i].hint) + " (" + m.mapping + ")");
    double value = -1;
    f0r_get_param_value(instance, &value, kParams + i);
    EXPECT_EQ(value, m.defaultValue);
  }
  f0r_destruct(instance);
}

struct RoundTrip {
  const char* name;
  int index;
  double value;
};

class ParamRoundTrip : public Frei0rModule, public ::testing::WithParamInterface<RoundTrip> {};

// The value comes back as it was set, whatever it means to the render, and no other parameter
// changes.
TEST_P(ParamRoundTrip, GivesBackWhatWasSetAndLeavesTheOthers) {
  const RoundTrip& c = GetParam();
  f0r_instance_t instance = f0r_construct(8, 8);
  ASSERT_NE(instance, nullptr);
  double before[kParams] = {};
  for (int i = 1; i < kParams; ++i) f0r_get_param_value(instance, &before[i], i);

  double value = c.value;
  f0r_set_param_value(instance, &value, c.index);
  for (int i = 1; i < kParams; ++i) {
    double now = -99;
    f0r_get_param_value(instance, &now, i);
    const double expected = i == c.index ? c.value : before[i];
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(now)) << "parameter " << i;
    } else {
      EXPECT_EQ(now, expected) << "parameter " << i;
    }
  }
  f0r_param_color_t color{};
  f0r_get_param_value(instance, &color, 0);
  EXPECT_EQ(color.r, 1.0f);
  f0r_destruct(instance);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParamRoundTrip,
    ::testing::Values(RoundTrip{"SimilarityPlain", 1, 0.25},
                      RoundTrip{"SimilarityOdd", 1, 0.123456789},
                      RoundTrip{"SimilarityAboveRange", 1, 3.5},
                      RoundTrip{"SimilarityNegative", 1, -0.75},
                      RoundTrip{"SimilarityNaN", 1, std::numeric_limits<double>::quiet_NaN()},
                      RoundTrip{"SmoothingLow", 2, 0.5}, RoundTrip{"SmoothingBetween", 2, 0.4},
                      RoundTrip{"MaskOnlyOn", 3, 1}, RoundTrip{"MaskOnlyHalf", 3, 0.5},
                      RoundTrip{"DropShadowOn", 4, 1}, RoundTrip{"DropShadowOdd", 4, 0.3},
                      // An index outside 0..12 is ignored: every value stays as it was.
                      RoundTrip{"IndexOutside", 13, 0.9}, RoundTrip{"IndexNegative", -1, 0.9}),
    testing::CaseName());

TEST_F(Frei0rModule, ColorRoundTripsAndInstancesAreIndependent) {
  f0r_instance_t a = f0r_construct(8, 8), b = f0r_construct(8, 8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  f0r_param_color_t set = {0.1f, 0.7f, 1.25f};
  f0r_set_param_value(a, &set, 0);
  f0r_param_color_t fromA{}, fromB{};
  f0r_get_param_value(a, &fromA, 0);
  f0r_get_param_value(b, &fromB, 0);
  EXPECT_EQ(fromA.r, set.r);
  EXPECT_EQ(fromA.g, set.g);
  EXPECT_EQ(fromA.b, set.b);
  EXPECT_EQ(fromB.r, 1.0f);
  EXPECT_EQ(fromB.g, 1.0f);
  EXPECT_EQ(fromB.b, 1.0f);
  f0r_destruct(a);
  f0r_destruct(b);
}

TEST_F(Frei0rModule, RefusesWhatItCannotServeWithoutFailingTheHost) {
  EXPECT_EQ(f0r_construct(0, 8), nullptr);
  EXPECT_EQ(f0r_construct(8, 0), nullptr);
  EXPECT_EQ(f0r_construct(0x80000000u, 8), nullptr);  // rows of more than INT32_MAX bytes
  // Null instances, values and frames are ignored.
  double value = 0.5;
  f0r_set_param_value(nullptr, &value, 1);
  f0r_get_param_value(nullptr, &value, 1);
  f0r_update(nullptr, 0, nullptr, nullptr);
  f0r_destruct(nullptr);
  f0r_instance_t instance = f0r_construct(8, 8);
  ASSERT_NE(instance, nullptr);
  f0r_set_param_value(instance, nullptr, 1);
  f0r_get_param_value(instance, nullptr, 1);
  uint32_t frame[64] = {};
  f0r_update(instance, 0, nullptr, frame);
  f0r_update(instance, 0, frame, nullptr);
  f0r_get_plugin_info(nullptr);
  f0r_get_param_info(nullptr, 0);
  f0r_destruct(instance);
}

class Frei0rRender : public Frei0rModule, public ::testing::WithParamInterface<Settings> {};

// The module's frame equals the effect's for the same picture and settings, pixel for pixel,
// once the bytes are read in each one's channel order.
TEST_P(Frei0rRender, EqualsTheEffectsFrame) {
  const Settings& s = GetParam();
  HostImage scene(61, 37);
  PaintScene(scene, 11);
  const std::vector<Pixel8> expected = TheEffect().Render(scene, EffectParams(s));
  const std::vector<Pixel8> actual = RenderWithModule(s, scene);
  ASSERT_EQ(actual.size(), expected.size());
  size_t differing = 0, keyed = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (actual[i] != expected[i] && differing++ < 5) {
      ADD_FAILURE() << "pixel (" << i % 61 << ", " << i / 61 << "): " << actual[i]
                    << ", the effect gives " << expected[i];
    }
    keyed += expected[i].alpha == 0;
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_GT(keyed, 0u) << "the scene keys nothing with these settings";
}

INSTANTIATE_TEST_SUITE_P(Settings, Frei0rRender, ::testing::ValuesIn(kSettings),
                         testing::CaseName());

// Each thread renders its own instance with its own settings, many frames; every frame must be
// the effect's. The ThreadSanitizer leg runs this.
TEST_F(Frei0rModule, InstancesRenderAtOnce) {
  HostImage scene(64, 40);
  PaintScene(scene, 5);
  const Settings* chosen[] = {&Named("ExactKey"),           &Named("SmoothingHalfIsLow"),
                              &Named("SmoothingOneIsHigh"), &Named("DropShadow"),
                              &Named("Everything"),         &Named("ColorRounded")};
  std::vector<std::vector<Pixel8>> expected;
  for (const Settings* s : chosen) expected.push_back(TheEffect().Render(scene, EffectParams(*s)));
  const std::vector<Pixel8> input = scene.Pixels();

  constexpr int kFrames = 20;
  std::vector<int> wrongFrames(std::size(chosen), 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < std::size(chosen); ++t) {
    threads.emplace_back([&, t] {
      f0r_instance_t instance = f0r_construct(64, 40);
      if (instance == nullptr) {
        wrongFrames[t] = kFrames;
        return;
      }
      SetAll(instance, *chosen[t]);
      Frei0rFrame in(64, 40), out(64, 40);
      in.SetPixels(input);
      for (int f = 0; f < kFrames; ++f) {
        f0r_update(instance, f / 25.0, in.words.data(), out.words.data());
        if (out.Pixels() != expected[t]) ++wrongFrames[t];
      }
      f0r_destruct(instance);
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < std::size(chosen); ++t) EXPECT_EQ(wrongFrames[t], 0) << chosen[t]->name;
}

// Frames large enough to be cut into bands, on pools of any size, from instances rendering at
// once: every frame is the effect's. A deinitialised module starts its threads again at the
// next frame, with the count set then. The ThreadSanitizer leg runs this.
TEST_F(Frei0rModule, BandedFramesOnAnyThreadCountAreTheEffects) {
  constexpr int32_t kWidth = 700, kHeight = 400;
  HostImage scene(kWidth, kHeight);
  PaintScene(scene, 8);
  const Settings* chosen[] = {&Named("Everything"), &Named("ColorRounded"), &Named("ExactKey")};
  std::vector<std::vector<Pixel8>> expected;
  for (const Settings* s : chosen) expected.push_back(TheEffect().Render(scene, EffectParams(*s)));
  const std::vector<Pixel8> input = scene.Pixels();

  for (const char* threads : {"1", "2", "3", "7", "bad"}) {
    SCOPED_TRACE(std::string("VESPERINE_THREADS=") + threads);
    f0r_deinit();
    SetThreadsVariable(threads);
    ASSERT_EQ(f0r_init(), 1);
    std::vector<int> wrongFrames(std::size(chosen), 0);
    std::vector<std::thread> callers;
    for (size_t t = 0; t < std::size(chosen); ++t) {
      callers.emplace_back([&, t] {
        f0r_instance_t instance = f0r_construct(kWidth, kHeight);
        SetAll(instance, *chosen[t]);
        Frei0rFrame in(kWidth, kHeight), out(kWidth, kHeight);
        in.SetPixels(input);
        for (int f = 0; f < 3; ++f) {
          f0r_update(instance, f / 25.0, in.words.data(), out.words.data());
          if (out.Pixels() != expected[t] || !out.GuardIntact()) ++wrongFrames[t];
        }
        f0r_destruct(instance);
      });
    }
    for (std::thread& t : callers) t.join();
    for (size_t t = 0; t < std::size(chosen); ++t) EXPECT_EQ(wrongFrames[t], 0) << chosen[t]->name;
  }
  f0r_deinit();
  SetThreadsVariable(nullptr);
}

// MLT opens the module's library for each filter it creates, calling f0r_init, and calls
// f0r_deinit as it closes the filter, on whichever thread closes it. Filters opened and closed
// like that on several threads, while a filter opened before them renders all along: no call
// may take the threads from under a frame. The ThreadSanitizer leg runs this.
TEST_F(Frei0rModule, FiltersOpenedAndClosedAsMltDoesWhileOthersRender) {
  constexpr int32_t kWidth = 640, kHeight = 480;
  HostImage scene(kWidth, kHeight);
  PaintScene(scene, 12);
  const Settings& everything = Named("Everything");
  const std::vector<Pixel8> expected = TheEffect().Render(scene, EffectParams(everything));
  Frei0rFrame in(kWidth, kHeight);
  in.SetPixels(scene.Pixels());

  SetThreadsVariable("4");
  // One filter's frames, from its own f0r_init to its f0r_deinit.
  auto filter = [&](int frames) {
    int wrong = 0;
    if (f0r_init() != 1) return frames;
    f0r_instance_t instance = f0r_construct(kWidth, kHeight);
    SetAll(instance, everything);
    Frei0rFrame out(kWidth, kHeight);
    for (int f = 0; f < frames; ++f) {
      f0r_update(instance, f / 25.0, in.words.data(), out.words.data());
      if (out.Pixels() != expected || !out.GuardIntact()) ++wrong;
    }
    f0r_destruct(instance);
    f0r_deinit();
    return wrong;
  };
  std::atomic<int> wrongFrames{0};
  std::thread longFilter([&] { wrongFrames += filter(24); });
  std::vector<std::thread> shortFilters;
  for (int t = 0; t < 4; ++t)
    shortFilters.emplace_back([&] {
      for (int opened = 0; opened < 4; ++opened) wrongFrames += filter(1 + opened % 2);
    });
  for (std::thread& t : shortFilters) t.join();
  longFilter.join();
  SetThreadsVariable(nullptr);
  EXPECT_EQ(wrongFrames, 0);
}

// A process forked after the module has rendered on its threads (a host's helper started
// with fork and no exec) has none of them: the child renders on threads of its own and exits,
// and so does the parent's next frame. Not in the ThreadSanitizer leg, which cannot start
// threads in the child of a threaded process.
TEST_F(Frei0rModule, ChildForkedAfterRendersRendersAndExits) {
  constexpr int32_t kWidth = 640, kHeight = 480;
  HostImage scene(kWidth, kHeight);
  PaintScene(scene, 13);
  const Settings& everything = Named("Everything");
  const std::vector<Pixel8> expected = TheEffect().Render(scene, EffectParams(everything));
  Frei0rFrame in(kWidth, kHeight), out(kWidth, kHeight);
  in.SetPixels(scene.Pixels());

  SetThreadsVariable("4");
  ASSERT_EQ(f0r_init(), 1);
  f0r_instance_t instance = f0r_construct(kWidth, kHeight);
  SetAll(instance, everything);
  f0r_update(instance, 0.0, in.words.data(), out.words.data());
  ASSERT_TRUE(out.Pixels() == expected);

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    std::memset(out.bytes(), 0, out.words.size() * 4 - Frei0rFrame::kGuard);
    f0r_update(instance, 0.04, in.words.data(), out.words.data());
    const bool same = out.Pixels() == expected;
    f0r_destruct(instance);
    f0r_deinit();
    std::exit(same ? 0 : 3);  // with the module's destructors, as a host's child exits
  }
  int status = 0;
  pid_t ended = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    ADD_FAILURE() << "the forked child did not exit within 20 s";
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child status " << status << " (exit 3: its frame differed)";
  }

  f0r_update(instance, 0.08, in.words.data(), out.words.data());
  EXPECT_TRUE(out.Pixels() == expected);
  f0r_destruct(instance);
  f0r_deinit();
  SetThreadsVariable(nullptr);
}

// A host that keys a frame in place (inframe == outframe) gets the frame it gets from two
// buffers, on any number of threads: no band reads rows another has already written.
TEST_F(Frei0rModule, InPlaceEqualsSeparateBuffersOnAnyThreadCount) {
  constexpr int32_t kWidth = 1920, kHeight = 1080;
  HostImage scene(kWidth, kHeight);
  PaintScene(scene, 14);
  const Settings& everything = Named("Everything");
  Frei0rFrame in(kWidth, kHeight), separate(kWidth, kHeight), inPlace(kWidth, kHeight);
  in.SetPixels(scene.Pixels());
  for (int threads = 1; threads <= 16; ++threads) {
    SCOPED_TRACE("VESPERINE_THREADS=" + std::to_string(threads));
    SetThreadsVariable(std::to_string(threads).c_str());
    ASSERT_EQ(f0r_init(), 1);
    f0r_instance_t instance = f0r_construct(kWidth, kHeight);
    SetAll(instance, everything);
    f0r_update(instance, 0.0, in.words.data(), separate.words.data());
    inPlace.words = in.words;
    f0r_update(instance, 0.0, inPlace.words.data(), inPlace.words.data());
    EXPECT_TRUE(inPlace.words == separate.words);
    f0r_destruct(instance);
    f0r_deinit();
  }
  SetThreadsVariable(nullptr);
}

// Without scratch memory the module keys the frame and shows the matte if asked, as the effect
// does (which reports out of memory, where frei0r has no way to say it).
TEST_F(Frei0rModule, WithoutScratchKeysTheFrameWithoutTheMaskedStages) {
  HostImage scene(61, 37);
  PaintScene(scene, 3);
  const Settings& everything = Named("Everything");
  Settings unmasked = everything;
  unmasked.smoothingChoice = kSmoothingNone;
  unmasked.dropShadowCheck = 0;
  const std::vector<Pixel8> keyedAndMatte = TheEffect().Render(scene, EffectParams(unmasked));

  Scratch().refuse = true;
  int32_t effectCode = kErrNone;
  const std::vector<Pixel8> effect =
      TheEffect().Render(scene, EffectParams(everything), &effectCode);
  const std::vector<Pixel8> module = RenderWithModule(everything, scene);
  Scratch().refuse = false;

  EXPECT_EQ(effectCode, kErrOutOfMemory);
  EXPECT_TRUE(effect == keyedAndMatte);
  EXPECT_TRUE(module == keyedAndMatte);
  EXPECT_EQ(Scratch().allocations, 0u);
}

}  // namespace
}  // namespace vesperine
