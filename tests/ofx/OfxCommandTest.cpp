// The OpenFX plug-in's 8-bit renders against `vesperine key`, run as a person runs it, on the
// sample and on photos, for a table of settings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/Picture.h"
#include "tests/CommandPictures.h"
#include "tests/ShellCommand.h"
#include "tests/TestCases.h"
#include "tests/ofx/OfxFixture.h"

namespace vesperine {
namespace {

using cli::Picture;
using namespace testing;
using testing::operator<<;

// Each settings case runs over all of these pictures, and the key colour is sampled from the
// picture's own pixel at keyX, keyY, so a new picture needs a point lying on its backdrop.
const PictureCase kPictures[] = {kSample, kAstronaut, kChelsea};

struct CommandCase {
  const char* name;
  int similarity;
  const char* smoothing;  // --smoothing, or "" for none
  // The plug-in's choice for the same smoothing: "" is 0, "low" is 1, "high" is 2. The two fields
  // must agree, or the two sides render different settings.
  int smoothingIndex;
  bool maskOnly, dropShadow;
};

const CommandCase kCommandCases[] = {
    {"Key", 15, "", 0, false, false},
    {"Low", 15, "low", 1, false, false},
    {"High", 15, "high", 2, false, false},
    {"DropShadow", 15, "", 0, false, true},
    {"MaskOnly", 15, "", 0, true, false},
    {"Everything", 29, "high", 2, true, true},
};

class OfxAgainstCommand : public ::testing::TestWithParam<CommandCase> {
 protected:
  // A fatal failure here makes the test body be skipped, so no test runs without its folder.
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-ofx")); }

  // A failed read is only recorded, since a function that returns a value cannot use ASSERT;
  // callers check the width before they index pixels.
  static Picture Read(const std::string& path) {
    Picture p;
    std::string error;
    EXPECT_TRUE(cli::ReadPng(path, &p, &error)) << error;
    return p;
  }

  // Every call writes the same command.png, so the picture is read back before returning and a
  // later call may overwrite the file.
  Picture Command(const std::string& input, const Pixel8& key, const CommandCase& c) {
    const std::string output = folder_.Path("command.png");
    const std::string line = KeyCommandLine(input, output, key, std::to_string(c.similarity),
                                            c.smoothing, c.maskOnly, c.dropShadow);
    EXPECT_EQ(std::system((line + " > " + Quote(folder_.Path("log")) + " 2>&1").c_str()), 0)
        << line << "\n" << ReadText(folder_.Path("log"));
    return Read(output);
  }

  ScratchFolder folder_;
};

TEST_P(OfxAgainstCommand, EightBitRenderIsTheCommands) {
  const CommandCase& c = GetParam();
  ofxhost::HostOptions options;
  options.cpus = 4;
  auto host = OpenInstance(options);
  ASSERT_NE(host, nullptr);
  for (const PictureCase& picture : kPictures) {
    SCOPED_TRACE(picture.name);
    const Picture input = Read(picture.path);
    ASSERT_GT(input.width, 0);
    const Pixel8 key = input.at(picture.keyX, picture.keyY);
    const Picture expected = Command(picture.path, key, c);
    ASSERT_EQ(expected.width, input.width);

    // The plug-in takes colour channels from 0 to 1, so a byte of 51 is passed as 0.2. One
    // instance serves all the pictures, and the key differs between them, so the values are set
    // again before each render.
    SetValues(*host, {key.red / 255.0, key.green / 255.0, key.blue / 255.0, double(c.similarity),
                      c.smoothingIndex, c.maskOnly, c.dropShadow});
    const RgbaImage source = ToOfxImage(input.pixels, input.width, input.height, {0, 0, 0, 0});
    ofxhost::RenderRequest r;
    // Window and frame both cover the whole source, which gives the output as many pixels as the
    // command's picture.
    r.window = r.frame = source.bounds();
    r.source = &source;
    RgbaImage output;
    ASSERT_EQ(host->Render(r, &output), ofx::kStatOK);
    EXPECT_EQ(Differences(FromOfxImage(output, r.window), expected.pixels, input.width), 0u);
  }
  CloseInstance(host);
}

INSTANTIATE_TEST_SUITE_P(Settings, OfxAgainstCommand, ::testing::ValuesIn(kCommandCases),
                         CaseName());

// The render tool, which loads any bundle and renders a PNG once for each line of settings,
// through our own bundle: each line starts from the defaults, and its 16-bit floats carry the
// command's bytes.
class OfxRenderTool : public OfxAgainstCommand {
 protected:
  // The settings reach the tool's standard input through a bash here-string; quoting keeps the
  // newline between two renders inside one word.
  std::string ToolLine(const std::string& input, const std::string& settings) {
    return Quote(devhost::ExecutableDirectory() + "vesperine-ofx-render") + " --depth short " +
           Quote(BundlePath()) + " " + Quote(input) + " <<< " + Quote(settings);
  }

  static std::vector<Pixel8> ReadRaw(const std::string& path, size_t pixels) {
    const std::string bytes = ReadText(path);
    EXPECT_EQ(bytes.size(), pixels * 4 * sizeof(float)) << path;
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    std::vector<Pixel8> out;
    // Rounding to nearest recovers the byte: a float just under 100/255 scales to just under 100,
    // which truncation would turn into 99.
    const auto byte = [](float v) { return uint8_t(std::lround(v * 255)); };
    // The first and third samples of each four swap places for Pixel8's order. An incomplete last
    // group is dropped instead of read past the end.
    for (size_t i = 0; i + 3 < samples.size(); i += 4)
      out.push_back({byte(samples[i + 2]), byte(samples[i + 1]), byte(samples[i]),
                     byte(samples[i + 3])});
    return out;
  }
};

// The fixture inherits a parameterised one, but TEST_F supplies no parameter, so nothing called
// from here may use GetParam.
TEST_F(OfxRenderTool, EachLineRendersFromTheDefaultsAsTheCommandDoes) {
  const Picture input = Read(kSample.path);
  ASSERT_GT(input.width, 0);
  const Pixel8 key = input.at(kSample.keyX, kSample.keyY);
  char color[96];
  // Seventeen significant digits carry a double through text unchanged, so the tool can parse the
  // exact key colour.
  std::snprintf(color, sizeof color, "color=%.17g,%.17g,%.17g", key.red / 255.0,
                key.green / 255.0, key.blue / 255.0);
  const std::string first = folder_.Path("first.raw"), second = folder_.Path("second.raw");
  // The second line leaves out smoothing and maskOnly, which the first one sets: a value carried
  // over between lines would show as differences in the second picture.
  const RunResult r = RunShell(
      ToolLine(kSample.path, first + " " + color + " similarity=29 smoothing=2 maskOnly=1\n" +
                                 second + " " + color + " similarity=15"),
      folder_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, first + " unpremultiplied\n" + second + " unpremultiplied\n");
  const size_t pixels = input.pixels.size();
  EXPECT_EQ(Differences(ReadRaw(first, pixels),
                        Command(kSample.path, key, {"", 29, "high", 2, true, false}).pixels,
                        input.width), 0u);
  EXPECT_EQ(Differences(ReadRaw(second, pixels),
                        Command(kSample.path, key, {"", 15, "", 0, false, false}).pixels,
                        input.width), 0u);
}

// An unknown name must fail the run and be named on stderr, not be ignored.
TEST_F(OfxRenderTool, RefusesAParameterThePlugInDoesNotHave) {
  const RunResult r =
      RunShell(ToolLine(kSample.path, folder_.Path("out.raw") + " sharpness=3"), folder_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sharpness"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vesperine
