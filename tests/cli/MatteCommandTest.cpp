// The command's matte options: what --help says of them, what it refuses, and that a key with
// them, rendered through the render library, gives the pixels of the frei0r module with the
// same settings, in PNG and raw modes alike.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli/MatteOptions.h"
#include "cli/Picture.h"
#include "devhost/EffectModule.h"
#include "frei0r/Frei0rApi.h"
#include "params/Controls.h"
#include "tests/ShellCommand.h"
#include "tests/TestCases.h"

namespace vesperine::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using vesperine::testing::BuiltCommand;
using vesperine::testing::Quote;
using vesperine::testing::RunResult;

const std::string kSample = VESPERINE_SAMPLE_PICTURE;
// The frei0r plugin has the same file name as the effect module that the command loads; only the
// folder tells them apart.
const std::string kFrei0rModule = std::string(VESPERINE_FREI0R_DIR) + "/vesperine.so";

class MatteCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-matte")); }
  std::string Path(const std::string& name) const { return folder_.Path(name); }
  // The prefix goes in front of the line unquoted, so that the shell reads it as an assignment to
  // the environment. The arguments are quoted one by one, which lets even a value with a newline
  // reach the command in one piece.
  RunResult Run(const std::vector<std::string>& args, const std::string& prefix = "") const {
    std::string line = prefix + Quote(BuiltCommand());
    for (const std::string& a : args) line += " " + Quote(a);
    return vesperine::testing::RunShell(line, folder_.path());
  }
  vesperine::testing::ScratchFolder folder_;
};

// --help names every matte option with the range and the default of the table.
TEST_F(MatteCommand, HelpGivesEachOptionItsRangeAndDefault) {
  const RunResult r = Run({"key", "--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The ranges are written out and not taken from the table, so a changed limit or default has to
  // be confirmed here.
  const struct {
    const char* option;
    const char* range;
  } options[] = {
      {"--mode match|screen", "match (Colour match) or screen (Screen difference); default match."},
      {"--balance N", "a whole number from 0 to 100 %; default 50."},
      {"--clip-black N", "a whole number from 0 to 100 %; default 0."},
      {"--clip-white N", "a whole number from 0 to 100 %; default 100."},
      {"--softness N", "a whole number from 0 to 100; default 0."},
      {"--spill N", "a whole number from 0 to 100 %; default 0."},
      {"--grow N", "a whole number from -20 to 20 px; default 0."},
      {"--feather N", "a whole number from 0 to 50 px; default 0."},
      {"--mix-strength N", "a whole number from 0 to 100 %; default 100."},
      {"--local-screen N", "a whole number from 0 to 50 px; default 0."},
  };
  for (const auto& o : options) {
    EXPECT_THAT(r.out, HasSubstr(o.option));
    EXPECT_THAT(r.out, HasSubstr(o.range)) << o.option;
  }
  // Hints come from the table itself, so a control added after kFirstMatteControl is covered
  // without a new line here.
  for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i)
    EXPECT_THAT(r.out, HasSubstr(params::kControls[i].hint));
}

// The manual page says of each option what --help says.
TEST_F(MatteCommand, ManualPageGivesEachOptionAsHelpDoes) {
  const std::string page = vesperine::testing::ReadText(VESPERINE_MANUAL_PAGE);
  ASSERT_FALSE(page.empty());
  // A manual page writes each hyphen as a backslash and a hyphen, so --clip-black is looked for as
  // \-\-clip\-black.
  const auto roff = [](const std::string& text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
  };
  for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i) {
    SCOPED_TRACE(params::kControls[i].option);
    // The space and quotation mark after the name keep an option from matching the start of a
    // longer one.
    EXPECT_THAT(page, HasSubstr(roff(std::string("--") + params::kControls[i].option) + " \""));
    EXPECT_THAT(page, HasSubstr(roff(OptionHelp(params::ControlIndex(i))) + "\n"));
  }
  EXPECT_THAT(page, Not(HasSubstr("written here by write-manual")));
}

// One bad value and the message for it. The line leaves out the leading program name and the final
// newline, which the test adds. It shows option and value parted by a space even if they were
// typed with an equals sign: --grow=-21 is reported as --grow -21.
struct Refusal {
  const char* name;
  std::vector<std::string> args;
  const char* line;
};

// One line naming the option and its range; no output is made.
const Refusal kRefusals[] = {
    {"BalanceAbove", {"--balance", "101"}, "--balance 101: Balance takes a whole number from 0 to 100 %"},
    {"ClipBlackNegative", {"--clip-black=-1"}, "--clip-black -1: Clip Black takes a whole number from 0 to 100 %"},
    {"ClipWhiteWord", {"--clip-white", "high"}, "--clip-white high: Clip White takes a whole number from 0 to 100 %"},
    {"SoftnessFraction", {"--softness", "2.5"}, "--softness 2.5: Softness takes a whole number from 0 to 100"},
    {"SpillHuge", {"--spill", "99999999999"}, "--spill 99999999999: Spill takes a whole number from 0 to 100 %"},
    {"ShrinkBeyond", {"--grow=-21"}, "--grow -21: Shrink/Grow takes a whole number from -20 to 20 px"},
    {"FeatherHex", {"--feather", "0x10"}, "--feather 0x10: Feather takes a whole number from 0 to 50 px"},
    {"LocalScreenNegative", {"--local-screen=-1"}, "--local-screen -1: Local Screen takes a whole number from 0 to 50 px"},
    {"MixStrengthAbove", {"--mix-strength", "101"}, "--mix-strength 101: Mix Strength takes a whole number from 0 to 100 %"},
    {"ModeUnknown", {"--mode", "chroma"}, "--mode chroma: Key Mode takes match or screen"},
    {"ModeCase", {"--mode", "Screen"}, "--mode Screen: Key Mode takes match or screen"},
    // The line stays one line whatever was typed.
    {"Newline", {"--spill", "5\n0"}, "--spill 5\\x0a0: Spill takes a whole number from 0 to 100 %"},
};

class MatteRefusal : public MatteCommand, public ::testing::WithParamInterface<Refusal> {};

TEST_P(MatteRefusal, NamesTheOptionAndItsRangeAndWritesNothing) {
  for (bool raw : {false, true}) {
    SCOPED_TRACE(raw ? "raw" : "png");
    std::vector<std::string> args = {"key", kSample, Path(raw ? "out.raw" : "out.png")};
    // The raw input is /dev/null, which holds no frame at all; the refusal has to come all the
    // same, because of the option and not the input.
    if (raw) args = {"key", "--raw", "4x4", "/dev/null", Path("out.raw")};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesperine: " + std::string(GetParam().line) + "\n");
    // An empty listing shows that not even a partial output was left behind.
    EXPECT_EQ(vesperine::testing::RunShell("ls " + Quote(folder_.path()), folder_.path()).out, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Values, MatteRefusal, ::testing::ValuesIn(kRefusals),
                         testing::CaseName());

// The frei0r module, loaded as a host loads it, rendering one frame with the values set.
class Frei0rModule {
 public:
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a render. RTLD_LOCAL
  // keeps the module's names away from the test program's own. f0r_init has to run before any
  // other call into the module.
  Frei0rModule() : module_(dlopen(kFrei0rModule.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    if (module_ != nullptr) Symbol<int (*)()>("f0r_init")();
  }
  // Deinit has to come before dlclose, since its code lives in the module. A copy of this object
  // would do both twice on one handle, so keep to a single one.
  ~Frei0rModule() {
    if (module_ != nullptr) {
      Symbol<void (*)()>("f0r_deinit")();
      dlclose(module_);
    }
  }
  // Must be true before Render is called: Render goes straight through the pointers it looks up.
  bool loaded() const { return module_ != nullptr; }

  // The frame keyed with the values, each control as frei0r carries it; pixels red first.
  std::vector<uint32_t> Render(const std::vector<uint32_t>& rgba, unsigned width, unsigned height,
                               const params::ControlValues& values) {
    auto construct = Symbol<f0r_instance_t (*)(unsigned, unsigned)>("f0r_construct");
    auto set = Symbol<void (*)(f0r_instance_t, f0r_param_t, int)>("f0r_set_param_value");
    auto update =
        Symbol<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>("f0r_update");
    auto destruct = Symbol<void (*)(f0r_instance_t)>("f0r_destruct");
    // The size is fixed when the instance is made and the parameters stay with it, so the order is
    // construct, set, update, destruct.
    f0r_instance_t instance = construct(width, height);
    // The colour is packed as 0xRRGGBB and frei0r wants floats from 0 to 1: 0x17b147 becomes 23,
    // 177 and 71, each divided by 255.
    const int32_t rgb = values.at[params::kColorControl];
    f0r_param_color_t color = {float((rgb >> 16) & 0xff) / 255, float((rgb >> 8) & 0xff) / 255,
                               float(rgb & 0xff) / 255};
    set(instance, &color, params::kColorControl);
    // The controls after the colour go in as one double each, from 0 to 1, and the index in the
    // table serves as the frei0r parameter number. The two lists have to keep the same order.
    for (int i = params::kColorControl + 1; i < params::kControlCount; ++i) {
      double unit = params::ToUnit(params::ControlIndex(i), values.at[i]);
      set(instance, &unit, i);
    }
    std::vector<uint32_t> out(rgba.size());
    update(instance, 0, rgba.data(), out.data());
    destruct(instance);
    return out;
  }

 private:
  // dlsym gives an untyped address, so the caller's template argument is the only statement of the
  // signature; the compiler cannot check it against the module.
  template <class Function>
  Function Symbol(const char* name) {
    return reinterpret_cast<Function>(dlsym(module_, name));
  }
  void* module_;
};

// Copying the bytes in the order red, green, blue, alpha gives the layout frei0r reads in memory,
// whatever the byte order of the machine or the order of the fields in Pixel8.
std::vector<uint32_t> Rgba(const Picture& p) {
  std::vector<uint32_t> words(p.pixels.size());
  for (size_t i = 0; i < words.size(); ++i) {
    const Pixel8& px = p.pixels[i];
    const uint8_t bytes[4] = {px.red, px.green, px.blue, px.alpha};
    std::memcpy(&words[i], bytes, 4);
  }
  return words;
}

struct MatteCase {
  const char* name;
  std::vector<std::string> args;  // besides --color 17b147
};

// Each stage alone and all at once; every case keys the sample through the render library.
const MatteCase kMatteCases[] = {
    {"Screen", {"--mode", "screen"}},
    {"ScreenClipped", {"--mode", "screen", "--clip-black", "10", "--clip-white", "40", "--balance", "30"}},
    {"Softness", {"--similarity", "20", "--softness", "15"}},
    {"Spill", {"--similarity", "25", "--spill", "70"}},
    {"Shrink", {"--similarity", "25", "--grow=-3"}},
    {"Grow", {"--similarity", "25", "--grow", "5"}},
    {"Feather", {"--similarity", "25", "--feather", "4"}},
    {"Everything", {"--mode", "screen", "--clip-black", "10", "--clip-white", "40", "--spill", "60",
                    "--grow", "-1", "--feather", "2", "--smoothing", "high", "--drop-shadow"}},
    {"MatteView", {"--mode", "screen", "--feather", "3", "--mask-only"}},
    // A matte control at its default still takes the render library's way.
    {"DefaultBalance", {"--similarity", "25", "--balance", "50"}},
};

// What the command was asked, as the table's values.
params::ControlValues ValuesOf(const std::vector<std::string>& args) {
  // Meant for the well-formed lists of kMatteCases: a name that is not in the table is passed over
  // silently, and an option that takes a value needs one after it.
  params::ControlValues v = params::DefaultValues();
  v.at[params::kColorControl] = 0x17b147;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i], value;
    // Both spellings are taken apart: --grow=-3 gives the name --grow and the value -3, while
    // --grow 5 takes the value from the next argument.
    const size_t equals = name.find('=');
    if (equals != std::string::npos) {
      value = name.substr(equals + 1);
      name = name.substr(0, equals);
    } else if (name != "--drop-shadow" && name != "--mask-only") {
      // Stepping i here skips the value on the next turn. The toggles are named above because they
      // have no value; one left out would swallow the option after it.
      value = args[++i];
    }
    for (int c = 0; c < params::kControlCount; ++c) {
      const params::Control& control = params::kControls[c];
      if (name != std::string("--") + control.option) continue;
      if (control.kind == params::ControlKind::kToggle) {
        v.at[c] = 1;
      } else if (control.kind == params::ControlKind::kChoice) {
        for (int n = 0; n < control.choiceCount; ++n)
          if (value == control.choices[n].word) v.at[c] = n;
      } else {
        // Similarity is stored as a multiple of kSimilarityOne, so 25 becomes 25 times that; the
        // other numbers are kept as typed.
        v.at[c] = std::stoi(value) * (c == params::kSimilarityControl ? params::kSimilarityOne : 1);
      }
    }
  }
  return v;
}

class MatteRender : public MatteCommand, public ::testing::WithParamInterface<MatteCase> {};

// The frei0r module is the reference: the PNG is held to its frame, and the raw output to that
// PNG, so all three have to agree to the bit.
TEST_P(MatteRender, IsTheFrei0rModulesInPngAndRawModes) {
  Picture input, keyed, streamed;
  std::string error;
  ASSERT_TRUE(ReadPng(kSample, &input, &error)) << error;
  std::vector<std::string> args = {"key", kSample, Path("keyed.png"), "--color", "17b147"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  RunResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(ReadPng(Path("keyed.png"), &keyed, &error)) << error;

  Frei0rModule module;
  ASSERT_TRUE(module.loaded()) << dlerror();
  const std::vector<uint32_t> expected =
      module.Render(Rgba(input), unsigned(input.width), unsigned(input.height), ValuesOf(GetParam().args));
  EXPECT_TRUE(Rgba(keyed) == expected) << "the command's PNG differs from the frei0r module's frame";

  // Raw frames, two at once, each cut into bands for three threads: the same pixels.
  const std::string size = std::to_string(input.width) + "x" + std::to_string(input.height);
  // The dash only holds the place at index 3 and is replaced below by the path of the frames;
  // moving the first arguments about would need that index changed too.
  std::vector<std::string> raw = {"key", "--raw", size, "-", Path("keyed.raw"), "--jobs", "2",
                                  "--color", "17b147"};
  raw.insert(raw.end(), GetParam().args.begin(), GetParam().args.end());
  std::string frames;
  for (int i = 0; i < 2; ++i)
    frames.append(reinterpret_cast<const char*>(input.pixels.data()), input.pixels.size() * 4);
  {
    // The braces close the stream, and so flush it, before the command reads the file.
    std::ofstream file(Path("frames.raw"), std::ios::binary);
    file << frames;
    ASSERT_TRUE(file.good());
  }
  raw[3] = Path("frames.raw");
  r = Run(raw, "VESPERINE_THREADS=3 ");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = vesperine::testing::ReadText(Path("keyed.raw"));
  ASSERT_EQ(out.size(), frames.size());
  std::string once(reinterpret_cast<const char*>(keyed.pixels.data()), keyed.pixels.size() * 4);
  // Both frames are the same picture, so the output has to be the PNG's pixels twice over.
  EXPECT_TRUE(out == once + once) << "a raw frame differs from the PNG's";
}

INSTANTIATE_TEST_SUITE_P(Settings, MatteRender, ::testing::ValuesIn(kMatteCases),
                         testing::CaseName());

// With no option at all the sample's screen is keyed: its colour taken from the picture, said
// once the run has succeeded, and the editors' starting state for the rest.
TEST_F(MatteCommand, KeyWithNoOptionsKeysTheSamplesScreen) {
  const RunResult r = Run({"key", kSample, Path("keyed.png"), "--stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "vesperine: key colour 16ac45 (--pick auto: 24% of the pixels)\n");
  // The same as the colour named with the starting state's settings given as options.
  const RunResult named =
      Run({"key", kSample, Path("named.png"), "--color", "16ac45", "--mode", "screen",
           "--clip-black", "10", "--clip-white", "40", "--spill", "60", "--smoothing", "low"});
  // The two files are compared byte for byte, so not only the pixels but the PNG encoding has to
  // be the same.
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(vesperine::testing::ReadText(Path("keyed.png")),
            vesperine::testing::ReadText(Path("named.png")));
  // The screen is about 70% of the sample; every screen pixel keyed, nothing left half there.
  Picture keyed;
  std::string error;
  ASSERT_TRUE(ReadPng(Path("keyed.png"), &keyed, &error)) << error;
  size_t transparent = 0;
  for (const Pixel8& p : keyed.pixels) transparent += p.alpha == 0;
  EXPECT_GT(transparent, keyed.pixels.size() * 6 / 10);
  // At most four digits may stand before the newline, so 10000 or more partly transparent pixels
  // fail.
  EXPECT_THAT(r.out, ::testing::ContainsRegex("partial [0-9]{1,4}\n"));
}

TEST_F(MatteCommand, PickAutoRefusesAPictureWithoutAStrongColour) {
  const std::string grey = Path("grey.png");
  // The channels lie only 16 apart around a value of 128, which is nearly grey and gives the
  // automatic pick nothing to choose.
  Picture picture(6, 4, Pixel8{120, 128, 136, 255});
  std::string error;
  ASSERT_TRUE(WritePng(grey, picture, &error)) << error;
  // Naming no colour and asking for --pick auto have to end the same way, with the same words.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"key", grey, Path("out.png")},
        std::vector<std::string>{"key", grey, Path("out.png"), "--pick", "auto"}}) {
    const RunResult r = Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vesperine: no strongly saturated colour in the input to key (--pick auto); name "
              "the key colour with --color RRGGBB or --pick X,Y\n");
    EXPECT_FALSE(vesperine::testing::RunShell("test -e " + Quote(Path("out.png")), "/").status == 0);
  }
}

TEST_F(MatteCommand, BritishColourIsPointedToColor) {
  const RunResult r = Run({"key", kSample, Path("out.png"), "--colour", "00ff00"});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.err, "vesperine: unknown option --colour (did you mean --color?); see vesperine key --help\n");
}

// A sequence keys each frame as the picture alone is keyed, matte options and a colour taken
// from the first frame included.
TEST_F(MatteCommand, SequenceFramesAreThePicturesKeys) {
  // Both frames are copies of the sample, so one single.png serves as reference for both, and the
  // colour picked from the first frame is right for the second as well.
  for (const char* frame : {"plate.0001.png", "plate.0002.png"})
    ASSERT_EQ(vesperine::testing::RunShell("cp " + Quote(kSample) + " " + Quote(Path(frame)),
                                           folder_.path()).status, 0);
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, std::vector<std::string>{"--color", "17b147", "--feather", "2",
                                                             "--spill", "40", "--similarity", "25"}}) {
    std::vector<std::string> sequence = {"key", Path("plate.%04d.png"), Path("out.%04d.png")};
    std::vector<std::string> single = {"key", kSample, Path("single.png")};
    sequence.insert(sequence.end(), options.begin(), options.end());
    single.insert(single.end(), options.begin(), options.end());
    const RunResult s = Run(sequence), p = Run(single);
    ASSERT_EQ(s.status, 0) << s.err;
    ASSERT_EQ(p.status, 0) << p.err;
    for (const char* frame : {"out.0001.png", "out.0002.png"})
      EXPECT_EQ(vesperine::testing::ReadText(Path(frame)),
                vesperine::testing::ReadText(Path("single.png")))
          << frame;
  }
}

// A soft matte leaves pixels between transparent and opaque, and --stats counts them.
TEST_F(MatteCommand, StatsCountThePartlyTransparentPixels) {
  // The two runs differ only in --feather 3 and the output name, so the partial pixels come from
  // the feather.
  const RunResult hard = Run({"key", kSample, Path("hard.png"), "--color", "17b147",
                              "--similarity", "25", "--stats"});
  const RunResult soft = Run({"key", kSample, Path("soft.png"), "--color", "17b147",
                              "--similarity", "25", "--feather", "3", "--stats"});
  ASSERT_EQ(hard.status, 0) << hard.err;
  ASSERT_EQ(soft.status, 0) << soft.err;
  EXPECT_THAT(hard.out, HasSubstr("\npartial 0\n"));
  // At least two digits with no leading zero, which means 10 or more pixels.
  EXPECT_THAT(soft.out, ::testing::ContainsRegex("\npartial [1-9][0-9]+\n"));
}

}  // namespace
}  // namespace vesperine::cli
