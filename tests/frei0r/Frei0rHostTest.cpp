// The frei0r module in the real hosts that load it: ffmpeg, MLT's melt and GStreamer render a
// picture through it, and the decoded pixels must equal those of `vesperine key` for the same
// picture and settings, byte for byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cli/Picture.h"
#include "devhost/HostImage.h"
#include "tests/CommandPictures.h"
#include "testkit/ImageFixtures.h"
#include "tests/ShellCommand.h"
#include "tests/TestCases.h"
#include "tests/frei0r/MeltRender.h"

namespace vesperine {
namespace {

using cli::Picture;
using testing::BuiltCommand;
using testing::Hex;
using testing::kAstronaut;
using testing::kChelsea;
using testing::kSample;
using testing::PictureCase;
using testing::Quote;
using testing::RunResult;
using testing::operator<<;

// One row of settings, as the command takes them and as frei0r does (0 to 1).
struct Settings {
  const char* name;
  const char* similarity;        // --similarity
  const char* frei0rSimilarity;  // the same over 100
  const char* smoothing;         // --smoothing, or "" for none
  double frei0rSmoothing;
  bool maskOnly, dropShadow;
};

const Settings kSettings[] = {
    {"Key", "15", "0.15", "", 0, false, false},
    {"Low", "15", "0.15", "low", 0.5, false, false},
    {"High", "15", "0.15", "high", 1, false, false},
    {"DropShadow", "15", "0.15", "", 0, false, true},
    {"MaskOnly", "15", "0.15", "", 0, true, false},
    // 0.29 x 100 is 28.999999999999996 in a double, which the module rounds to 29.
    {"Everything", "29", "0.29", "high", 1, true, true},
};

std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

class Frei0rHost : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-frei0r")); }

  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // Runs a command line with the hosts finding the module in the build's frei0r-1 folder and
  // GStreamer keeping its registry in the test's folder, so that it scans the module afresh.
  // A host that hangs is stopped after two minutes.
  void Shell(const std::string& line) const {
    const std::string script = "export FREI0R_PATH=" + Quote(VESPERINE_FREI0R_DIR) +
                               " GST_REGISTRY=" + Quote(Path("gst-registry.bin")) + "; " + line +
                               " > " + Quote(Path("log")) + " 2>&1";
    const int status = std::system(("timeout -k 5 120 bash -c " + Quote(script)).c_str());
    std::string log;
    if (std::FILE* f = std::fopen(Path("log").c_str(), "rb")) {
      char buffer[4096];
      for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) log.append(buffer, n);
      std::fclose(f);
    }
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 124)
        << "timed out after 120 s: " << line << "\n"
        << log;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << line << "\n" << log;
  }

  // A file of its own for each picture a host writes in a test, so that no picture can stand
  // in for one that a host did not write.
  std::string Output(const std::string& host) {
    return Path(host + "-" + std::to_string(++outputs_) + ".png");
  }

  std::string Log() const { return testing::ReadText(Path("log")); }

  static void RequireProgram(const char* program) {
    ASSERT_EQ(std::system(("command -v " + std::string(program) + " > /dev/null").c_str()), 0)
        << program << " is not installed: run tools/install-deps.sh";
  }

  static Picture Read(const std::string& path) {
    Picture p;
    if (access(path.c_str(), F_OK) != 0) {
      ADD_FAILURE() << "the host exited 0 but wrote no " << path;
      return p;
    }
    std::string error;
    EXPECT_TRUE(cli::ReadPng(path, &p, &error)) << error;
    return p;
  }

  Pixel8 KeyOf(const PictureCase& picture) const {
    const Picture p = Read(picture.path);
    return p.at(picture.keyX, picture.keyY);
  }

  // What the command gives.
  Picture Command(const std::string& input, const Pixel8& key, const Settings& s) {
    const std::string output = Output("command");
    Shell(testing::KeyCommandLine(input, output, key, s.similarity, s.smoothing, s.maskOnly,
                                  s.dropShadow));
    return Read(output);
  }

  // ffmpeg's frei0r filter, with any filters to run before and after it.
  Picture Ffmpeg(const std::string& input, const Pixel8& key, const Settings& s,
                 const std::string& before = "", const std::string& after = "") {
    const std::string params = "0x" + Hex(key) + "|" + s.frei0rSimilarity + "|" +
                               Number(s.frei0rSmoothing) + "|" + (s.maskOnly ? "y" : "n") + "|" +
                               (s.dropShadow ? "y" : "n");
    const std::string filter =
        before + "frei0r=filter_name=vesperine:filter_params=" + params + after;
    const std::string output = Output("ffmpeg");
    Shell("ffmpeg -v error -y -i " + Quote(input) + " -vf " + Quote(filter) + " -pix_fmt rgba " +
          Quote(output));
    return Read(output);
  }

  Picture Melt(const std::string& input, const Pixel8& key, const Settings& s) {
    const Picture in = Read(input);
    // A profile of the picture's own size with square pixels, so that MLT scales nothing.
    // melt 7.12 crashes on a profile without a description.
    std::FILE* profile = std::fopen(Path("profile").c_str(), "w");
    std::fprintf(profile,
                 "description=picture\nwidth=%d\nheight=%d\nprogressive=1\nsample_aspect_num="
                 "1\nsample_aspect_den=1\n"
                 "display_aspect_num=%d\ndisplay_aspect_den=%d\nframe_rate_num=25\n"
                 "frame_rate_den=1\ncolorspace=709\n",
                 in.width, in.height, in.width, in.height);
    std::fclose(profile);
    const std::string output = Output("melt");
    Shell(testing::MeltRenderLine("-profile " + Quote(Path("profile")) + " " + Quote(input) +
                                      " in=0 out=0 -filter frei0r.vesperine Color=#" + Hex(key) +
                                      " Similarity=" + s.frei0rSimilarity +
                                      " Smoothing=" + Number(s.frei0rSmoothing) +
                                      " 'Mask Only=" + (s.maskOnly ? "1" : "0") +
                                      "' 'Drop Shadow=" + (s.dropShadow ? "1" : "0") + "'",
                                  output, output));
    return Read(output);
  }

  Picture Gstreamer(const std::string& input, const Pixel8& key, const Settings& s) {
    const std::string output = Output("gstreamer");
    Shell("gst-launch-1.0 -q filesrc location=" + Quote(input) +
          " ! pngdec ! videoconvert ! frei0r-filter-vesperine color-r=" + Number(key.red / 255.0) +
          " color-g=" + Number(key.green / 255.0) + " color-b=" + Number(key.blue / 255.0) +
          " similarity=" + s.frei0rSimilarity + " smoothing=" + Number(s.frei0rSmoothing) +
          " mask-only=" + (s.maskOnly ? "true" : "false") +
          " drop-shadow=" + (s.dropShadow ? "true" : "false") +
          " ! videoconvert ! pngenc ! filesink location=" + Quote(output));
    return Read(output);
  }

  testing::ScratchFolder folder_;
  int outputs_ = 0;
};

// Counts the pixels in which two pictures differ and reports the first few.
size_t Differences(const Picture& actual, const Picture& expected) {
  if (actual.width != expected.width || actual.height != expected.height) {
    ADD_FAILURE() << actual.width << "x" << actual.height << " against " << expected.width << "x"
                  << expected.height;
    return SIZE_MAX;
  }
  size_t differing = 0;
  for (int32_t y = 0; y < actual.height; ++y) {
    for (int32_t x = 0; x < actual.width; ++x) {
      if (actual.at(x, y) != expected.at(x, y) && differing++ < 3) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << actual.at(x, y)
                      << ", the command gives " << expected.at(x, y);
      }
    }
  }
  return differing;
}

Picture Crop(const Picture& p, int32_t width) {
  Picture cropped(width, p.height);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < width; ++x) cropped.at(x, y) = p.at(x, y);
  return cropped;
}

class HostRender : public Frei0rHost, public ::testing::WithParamInterface<Settings> {};

// Each picture through the host and through the command, with the row's settings.
template <class RenderInHost>
void ExpectTheCommandsPixels(Frei0rHost& test, const Settings& s,
                             std::initializer_list<PictureCase> pictures, RenderInHost host) {
  for (const PictureCase& picture : pictures) {
    SCOPED_TRACE(picture.name);
    const Pixel8 key = test.KeyOf(picture);
    EXPECT_EQ(Differences(host(picture.path, key), test.Command(picture.path, key, s)), 0u);
  }
}

TEST_P(HostRender, FfmpegGivesTheCommandsPixels) {
  RequireProgram("ffmpeg");
  // Widths of a multiple of 16 pixels: ffmpeg's rows are as frei0r describes them.
  ExpectTheCommandsPixels(
      *this, GetParam(), {kSample, kAstronaut},
      [&](const std::string& in, Pixel8 key) { return Ffmpeg(in, key, GetParam()); });
}

TEST_P(HostRender, MeltGivesTheCommandsPixels) {
  RequireProgram("melt");
  ExpectTheCommandsPixels(
      *this, GetParam(), {kSample, kAstronaut, kChelsea},
      [&](const std::string& in, Pixel8 key) { return Melt(in, key, GetParam()); });
}

TEST_P(HostRender, GstreamerGivesTheCommandsPixels) {
  RequireProgram("gst-launch-1.0");
  ExpectTheCommandsPixels(
      *this, GetParam(), {kSample, kAstronaut, kChelsea},
      [&](const std::string& in, Pixel8 key) { return Gstreamer(in, key, GetParam()); });
}

INSTANTIATE_TEST_SUITE_P(Settings, HostRender, ::testing::ValuesIn(kSettings), testing::CaseName());

// ffmpeg hands frei0r rows padded to a multiple of 64 bytes. A width that is not a multiple of
// 16 pixels comes out scrambled; padded to one and cropped back, the frame is the command's
// for the padded picture.
struct WidthCase {
  const char* name;
  int32_t width;
  bool rowsPadded;
};

class FfmpegRows : public Frei0rHost, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(FfmpegRows, AreWholeOnlyForWidthsOfAMultipleOf16) {
  RequireProgram("ffmpeg");
  const WidthCase& c = GetParam();
  std::string input = kChelsea.path;
  if (c.width != 451) {
    devhost::HostImage scene(c.width, 12);
    testing::PaintKeyableScene(scene, MakeKeyColor(30, 200, 60), uint32_t(c.width));
    Picture picture(c.width, 12);
    picture.pixels = scene.Pixels();
    for (Pixel8& p : picture.pixels) p.alpha = 255;
    std::string error;
    input = Path("scene.png");
    ASSERT_TRUE(cli::WritePng(input, picture, &error)) << error;
  }
  const Pixel8 key = c.width == 451 ? KeyOf(kChelsea) : Pixel8{60, 200, 30, 255};
  const Settings& s = kSettings[5];  // every stage, the neighbourhood ones included

  const Picture direct = Ffmpeg(input, key, s);
  const Picture command = Command(input, key, s);
  if (!c.rowsPadded) {
    EXPECT_EQ(Differences(direct, command), 0u);
    return;
  }
  size_t differing = 0;
  for (size_t i = 0; i < command.pixels.size(); ++i)
    differing += direct.pixels[i] != command.pixels[i];
  EXPECT_GT(differing, command.pixels.size() / 10) << "rows of this width reach frei0r whole";

  // The workaround: pad to a multiple of 16 pixels, key, crop back.
  const std::string pad = "pad=ceil(iw/16)*16:ih,";
  const std::string crop = ",crop=" + std::to_string(c.width) + ":ih:0:0";
  const Picture workedAround = Ffmpeg(input, key, s, pad, crop);
  Shell("ffmpeg -v error -y -i " + Quote(input) + " -vf " + Quote("pad=ceil(iw/16)*16:ih") + " " +
        Quote(Path("padded.png")));
  EXPECT_EQ(Differences(workedAround, Crop(Command(Path("padded.png"), key, s), c.width)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Widths, FfmpegRows,
    ::testing::Values(WidthCase{"Width16", 16, false}, WidthCase{"Width48", 48, false},
                      WidthCase{"Width8", 8, true}, WidthCase{"Width24", 24, true},
                      WidthCase{"Width30", 30, true}, WidthCase{"Chelsea451", 451, true}),
    testing::CaseName());

// Projects as Kdenlive 22.12 and Shotcut 22.12 saved them (cut to three frames), rendered by
// melt as the editors' render jobs run it, frame by frame against the command with the
// settings the project holds at that frame.
struct ProjectCase {
  const char* name;
  const char* project;
  std::vector<const char*> similarityPerFrame;  // Kdenlive's is keyframed: 10 to 30
};

class MeltProject : public Frei0rHost, public ::testing::WithParamInterface<ProjectCase> {};

// The image muxer numbers the frames it writes from 1.
std::string FrameName(size_t number) {
  char name[32];
  std::snprintf(name, sizeof name, "frame-%02d.png", int(number));
  return name;
}

TEST_P(MeltProject, RendersTheCommandsPixelsFrameByFrame) {
  RequireProgram("melt");
  const ProjectCase& c = GetParam();
  const size_t frames = c.similarityPerFrame.size();
  const std::string pattern = Path("frame-%02d.png");
  Shell(testing::MeltRenderLine(Quote(c.project) + " in=0 out=" + std::to_string(frames - 1),
                                pattern, Path(FrameName(frames))));
  const Pixel8 key = {0x4a, 0xb6, 0x19, 255};  // the projects' key colour, #19b64a
  for (size_t frame = 0; frame < frames; ++frame) {
    SCOPED_TRACE("frame " + std::to_string(frame));
    const Settings settings = {"", c.similarityPerFrame[frame], "", "low", 0.5, false, true};
    EXPECT_EQ(Differences(Read(Path(FrameName(frame + 1))), Command(kSample.path, key, settings)),
              0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Editors, MeltProject,
    ::testing::Values(ProjectCase{"Kdenlive", VESPERINE_KDENLIVE_PROJECT, {"10", "20", "30"}},
                      ProjectCase{"Shotcut", VESPERINE_SHOTCUT_PROJECT, {"15", "15", "15"}}),
    testing::CaseName());

// The same projects with the matte controls set as the editors store them (each range mapped
// onto 0 to 1, the choices as i / (n - 1)): melt renders what vesperine key renders with the
// same options, which go through the render library.
TEST_P(MeltProject, WithTheMatteControlsRendersTheCommandsPixels) {
  RequireProgram("melt");
  const ProjectCase& c = GetParam();
  const std::string matte =
      "<property name=\"Key Mode\">1</property><property name=\"Balance\">0.3</property>"
      "<property name=\"Clip Black\">0.1</property><property name=\"Clip White\">0.4</property>"
      "<property name=\"Spill\">0.6</property><property name=\"Shrink/Grow\">0.475</property>"
      "<property name=\"Feather\">0.04</property>";
  std::string project = testing::ReadText(c.project);
  const std::string shadow = "<property name=\"Drop Shadow\">1</property>";
  const size_t at = project.find(shadow);
  ASSERT_NE(at, std::string::npos);
  project.insert(at + shadow.size(), matte);
  // The sample named where the test's folder can reach it.
  const std::string relative = "../../samples/greenscreen.png";
  for (size_t p; (p = project.find(relative)) != std::string::npos;)
    project.replace(p, relative.size(), kSample.path);
  const std::string path = Path("matte.mlt");
  {
    std::ofstream file(path);
    file << project;
  }
  Shell(testing::MeltRenderLine(Quote(path) + " in=0 out=0", Path("frame.png"), Path("frame.png")));
  const std::string keyed = Path("command.png");
  Shell(Quote(BuiltCommand()) + " key " + Quote(kSample.path) + " " +
        Quote(keyed) + " --color 19b64a --similarity " + c.similarityPerFrame[0] +
        " --smoothing low --drop-shadow --mode screen --balance 30 --clip-black 10"
        " --clip-white 40 --spill 60 --grow=-1 --feather 2");
  EXPECT_EQ(Differences(Read(Path("frame.png")), Read(keyed)), 0u);
}

// The README's melt command, twenty times in a row on two cores, each run to a file of its
// own: every one must leave its picture, the command's. The runs that lost the avformat
// consumer's start race and were made again are counted in the test's output.
TEST_F(Frei0rHost, MeltWritesItsPictureTwentyTimesInARowOnTwoCores) {
  RequireProgram("melt");
  RequireProgram("taskset");
  const Settings& s = kSettings[1];
  const Pixel8 key = KeyOf(kSample);
  const Picture expected = Command(kSample.path, key, s);
  std::FILE* profile = std::fopen(Path("square.profile").c_str(), "w");
  std::fputs(
      "description=480x320\nwidth=480\nheight=320\nprogressive=1\nsample_aspect_num=1\n"
      "sample_aspect_den=1\ndisplay_aspect_num=3\ndisplay_aspect_den=2\n"
      "frame_rate_num=25\nframe_rate_den=1\ncolorspace=709\n",
      profile);
  std::fclose(profile);
  int lost = 0;
  for (int run = 1; run <= 20; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string output = Output("melt-run");
    const std::string line = testing::MeltRenderLine(
        "-profile " + Quote(Path("square.profile")) + " " + Quote(kSample.path) +
            " in=0 out=0 -filter frei0r.vesperine Color=#" + Hex(key) +
            " Similarity=" + s.frei0rSimilarity + " Smoothing=" + Number(s.frei0rSmoothing),
        output, output);
    ASSERT_NO_FATAL_FAILURE(Shell("taskset -c 0,1 bash -c " + Quote(line)));
    for (size_t at = 0; (at = Log().find(" lost: ", at)) != std::string::npos; ++at) ++lost;
    EXPECT_EQ(Differences(Read(output), expected), 0u);
  }
  RecordProperty("attempts_lost_to_the_race", lost);
  std::printf("attempts that lost the consumer's start race and were made again: %d\n", lost);
}

// The checks around melt, against stand-ins that behave as melt does when it loses the race:
// one that never writes its picture, and one that writes it only at the second attempt.
struct StandInCase {
  const char* name;
  const char* script;  // the stand-in's body; $counter counts its runs
  bool succeeds;
  int lost;
};

class MeltStandIn : public Frei0rHost, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(MeltStandIn, ARunWithoutItsPictureIsMadeAgainOrFailsSayingSo) {
  const StandInCase& c = GetParam();
  const std::string bin = Path("bin");
  const std::string picture = Path("out.png");
  const RunResult made =
      testing::RunShell("mkdir -p " + Quote(bin) + " && printf '%s\\n' '#!/bin/bash' " +
                            Quote(std::string("counter=") + Quote(Path("runs")) +
                                  "; echo x >> \"$counter\"; " + c.script) +
                            " > " + Quote(bin + "/melt") + " && chmod +x " + Quote(bin + "/melt"),
                        folder_.path());
  ASSERT_EQ(made.status, 0) << made.err;
  const RunResult r =
      testing::RunShell("PATH=" + Quote(bin) + ":$PATH; " +
                            testing::MeltRenderLine("-profile p in.png", picture, picture),
                        folder_.path());
  EXPECT_EQ(r.status == 0, c.succeeds) << r.err;
  size_t lost = 0;
  for (size_t at = 0; (at = r.err.find(" lost: ", at)) != std::string::npos; ++at) ++lost;
  EXPECT_EQ(lost, size_t(c.lost)) << r.err;
  if (!c.succeeds) {
    EXPECT_THAT(r.err, ::testing::HasSubstr("melt wrote no " + picture + " in 3 attempts"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, MeltStandIn,
    ::testing::Values(
        StandInCase{"NeverWrites", "exit 0", false, 3},
        // The picture is the last word of the consumer's target, avformat:PATH.
        StandInCase{
            "WritesAtTheSecondAttempt",
            "target=$(printf '%s\\n' \"$@\" | grep '^avformat:'); "
            "[ $(wc -l < \"$counter\") -ge 2 ] && echo png > \"${target#avformat:}\"; exit 0",
            true, 1}),
    testing::CaseName());

}  // namespace
}  // namespace vesperine
