// The OpenFX plug-in's 8-bit renders against `vesperine key`, run as a person runs it, on the
// sample and on photos, for a table of settings.
#include <gtest/gtest.h>

#include <cstdlib>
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

const PictureCase kPictures[] = {kSample, kAstronaut, kChelsea};

struct CommandCase {
  const char* name;
  int similarity;
  const char* smoothing;  // --smoothing, or "" for none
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
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-ofx")); }

  static Picture Read(const std::string& path) {
    Picture p;
    std::string error;
    EXPECT_TRUE(cli::ReadPng(path, &p, &error)) << error;
    return p;
  }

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

    SetValues(*host, {key.red / 255.0, key.green / 255.0, key.blue / 255.0, double(c.similarity),
                      c.smoothingIndex, c.maskOnly, c.dropShadow});
    const RgbaImage source = ToOfxImage(input.pixels, input.width, input.height, {0, 0, 0, 0});
    ofxhost::RenderRequest r;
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

}  // namespace
}  // namespace vesperine
