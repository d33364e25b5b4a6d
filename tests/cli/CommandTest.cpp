// The vesperine command end to end: the built program run as a person runs it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "cli/FrameRenderer.h"
#include "cli/KeyerSession.h"
#include "cli/Picture.h"
#include "devhost/EffectModule.h"
#include "testkit/ImageFixtures.h"
#include "tests/ShellCommand.h"
#include "tests/TestCases.h"

namespace vesperine {
namespace {

using cli::Picture;
using testing::Quote;
using testing::ReadText;
using testing::RunResult;
using ::testing::HasSubstr;
using testing::operator<<;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::set<std::string> DirectoryEntries(const std::string& path) {
  std::set<std::string> names;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}

// A case's arguments with "IN" and "OUT" standing for the input and the output given.
std::vector<std::string> WithFiles(const std::vector<std::string>& args, const std::string& input,
                                   const std::string& output) {
  std::vector<std::string> words;
  for (const std::string& a : args) words.push_back(a == "IN" ? input : a == "OUT" ? output : a);
  return words;
}

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-cli")); }

  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // Runs a shell command line; `vesperine` in it is the built command.
  RunResult Shell(const std::string& line) const {
    return testing::RunShell("vesperine() { " + Quote(Binary()) + " \"$@\"; }; " + line, folder_.path());
  }

  // The line that runs `program` with the arguments, each one word to the shell.
  static std::string CommandLine(const std::vector<std::string>& args,
                                 const std::string& program = Binary()) {
    std::string line = Quote(program);
    for (const std::string& a : args) line += " " + Quote(a);
    return line;
  }

  RunResult Run(const std::vector<std::string>& args) const { return Shell(CommandLine(args)); }

  // A device like the system's (1, minor: 3 null, 7 full), made here; false when this system
  // does not let the tests.
  bool MakeDevice(const std::string& name, unsigned minor) const {
    if (geteuid() != 0) return false;
    if (mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, minor)) != 0) return false;
    const int fd = open(Path(name).c_str(), O_WRONLY);
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  testing::ScratchFolder folder_;

 public:
  static std::string Binary() { return devhost::ExecutableDirectory() + "vesperine"; }
  // The environment that makes the command run as on a file system without unnamed files
  // (O_TMPFILE), with AddressSanitizer content not to be the first library.
  static std::vector<std::string> WithoutUnnamedFiles() {
    return {"LD_PRELOAD=" + devhost::ExecutableDirectory() + "no_unnamed_files.so",
            std::string("ASAN_OPTIONS=") +
                (std::getenv("ASAN_OPTIONS") != nullptr ? std::getenv("ASAN_OPTIONS") + std::string(":") : "") +
                "verify_asan_link_order=0"};
  }
};

// Writes a PNG in the given libpng simplified format: the picture is encoded as BGRA in
// memory, read back converted to the format by libpng, and written in that format.
bool WritePngAs(const std::string& path, const Picture& picture, png_uint_32 format) {
  png_image source;
  std::memset(&source, 0, sizeof source);
  source.version = PNG_IMAGE_VERSION;
  source.width = png_uint_32(picture.width);
  source.height = png_uint_32(picture.height);
  source.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&source, nullptr, &size, 0, picture.pixels.data(), 0, nullptr))
    return false;
  std::vector<uint8_t> encoded(size);
  if (!png_image_write_to_memory(&source, encoded.data(), &size, 0, picture.pixels.data(), 0,
                                 nullptr))
    return false;

  png_image converted;
  std::memset(&converted, 0, sizeof converted);
  converted.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&converted, encoded.data(), size)) return false;
  converted.format = format;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(converted));
  std::vector<uint8_t> colormap(PNG_IMAGE_COLORMAP_SIZE(converted));
  if (!png_image_finish_read(&converted, nullptr, pixels.data(), 0, colormap.data())) {
    ADD_FAILURE() << converted.message;
    return false;
  }

  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  const bool written =
      png_image_write_to_stdio(&converted, out, 0, pixels.data(), 0, colormap.data()) != 0;
  if (!written) ADD_FAILURE() << converted.message;
  return std::fclose(out) == 0 && written;
}

Picture GreenScene(int32_t w = 40, int32_t h = 24) {
  devhost::HostImage image(w, h);
  testing::PaintKeyableScene(image, 0x00FF00, 4);
  Picture p(w, h);
  p.pixels = image.Pixels();
  for (Pixel8& px : p.pixels) px.alpha = 255;
  return p;
}

Picture ReadBack(const std::string& path) {
  Picture p;
  std::string error;
  EXPECT_TRUE(cli::ReadPng(path, &p, &error)) << error;
  return p;
}

// The picture keyed in this process through the development host and the module, as the
// command's pictures must come out: green keyed, High, with the drop shadow.
std::vector<Pixel8> RenderInProcess(const Picture& input, const std::string& similarity,
                                    bool matte) {
  std::string error;
  auto session = cli::KeyerSession::Open(devhost::ExecutableDirectory() + "vesperine.so", &error);
  EXPECT_NE(session, nullptr) << error;
  if (session == nullptr) return {};
  cli::KeyOptions options;
  options.keyColor = MakeKeyColor(0, 255, 0);
  options.similarity = similarity;
  options.smoothing = "high";
  options.dropShadow = true;
  options.maskOnly = matte;
  devhost::ParamSet params;
  const bool made = session->MakeParams(options, &params, &error);
  EXPECT_TRUE(made) << error;
  if (!made) return {};
  Picture output(input.width, input.height);
  EXPECT_TRUE(session->Render(params, input.pixels.data(), input.stride(), output.pixels.data(),
                              output.stride(), input.width, input.height, &error))
      << error;
  return output.pixels;
}

TEST_F(CommandTest, KeyedPngEqualsTheRenderThroughTheHostInProcess) {
  const Picture input = GreenScene();
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error)) << error;
  const RunResult r = Run({"key", Path("in.png"), Path("out.png"), "--color", "00ff00",
                           "--similarity", "6", "--smoothing", "HIGH", "--drop-shadow"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadBack(Path("out.png")).pixels, RenderInProcess(input, "6", false));
}

struct ColourTypeCase {
  const char* name;
  png_uint_32 format;
};

class PngColourTypes : public CommandTest,
                       public ::testing::WithParamInterface<ColourTypeCase> {};

TEST_P(PngColourTypes, AreReadAndKeyed) {
  // Pure green and pure white survive every conversion, so the key decision is known.
  Picture input(4, 2, {255, 255, 255, 255});
  for (int32_t x = 0; x < 2; ++x) input.at(x, 0) = input.at(x, 1) = {0, 255, 0, 255};
  if ((GetParam().format & PNG_FORMAT_FLAG_COLOR) == 0)  // grey: key black instead
    for (int32_t x = 0; x < 2; ++x) input.at(x, 0) = input.at(x, 1) = {0, 0, 0, 255};
  ASSERT_TRUE(WritePngAs(Path("in.png"), input, GetParam().format));
  const std::string key = (GetParam().format & PNG_FORMAT_FLAG_COLOR) ? "#00FF00" : "000000";
  const RunResult r = Run({"key", Path("in.png"), Path("out.png"), "--color", key});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture out = ReadBack(Path("out.png"));
  ASSERT_EQ(out.width, 4);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, y).alpha, x < 2 ? 0 : 255) << x << "," << y;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, PngColourTypes,
    ::testing::Values(ColourTypeCase{"Grey", PNG_FORMAT_GRAY},
                      ColourTypeCase{"GreyAlpha", PNG_FORMAT_GA},
                      ColourTypeCase{"Palette", PNG_FORMAT_RGBA_COLORMAP},
                      ColourTypeCase{"Rgb", PNG_FORMAT_RGB},
                      ColourTypeCase{"Rgba", PNG_FORMAT_RGBA},
                      ColourTypeCase{"Rgb16", PNG_FORMAT_LINEAR_RGB},
                      ColourTypeCase{"Rgba16", PNG_FORMAT_LINEAR_RGB_ALPHA}),
    testing::CaseName());

TEST_F(CommandTest, PickTakesTheKeyFromTheInput) {
  Picture input(3, 1);
  input.pixels = {{10, 20, 30, 255}, {10, 20, 30, 255}, {200, 100, 50, 255}};
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error));
  ASSERT_EQ(Run({"key", Path("in.png"), Path("a.png"), "--pick", "1,0"}).status, 0);
  ASSERT_EQ(Run({"key", Path("in.png"), Path("b.png"), "--pick", "2,0"}).status, 0);
  const Picture a = ReadBack(Path("a.png")), b = ReadBack(Path("b.png"));
  EXPECT_EQ(a.at(0, 0).alpha, 0);
  EXPECT_EQ(a.at(2, 0).alpha, 255);
  EXPECT_EQ(b.at(0, 0).alpha, 255);
  EXPECT_EQ(b.at(2, 0).alpha, 0);
}

TEST_F(CommandTest, SimilarityBelowOneKeysOnlyExactMatches) {
  Picture input(3, 1);
  input.pixels = {{0, 255, 0, 255}, {1, 255, 0, 255}, {0, 254, 0, 255}};
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error));
  ASSERT_EQ(Run({"key", Path("in.png"), Path("half.png"), "--color", "00ff00", "--similarity",
                 "0.5"}).status, 0);
  ASSERT_EQ(Run({"key", Path("in.png"), Path("one.png"), "--color", "00ff00", "--similarity",
                 "1"}).status, 0);
  const Picture half = ReadBack(Path("half.png")), one = ReadBack(Path("one.png"));
  EXPECT_EQ(half.at(0, 0).alpha, 0);
  EXPECT_EQ(half.at(1, 0).alpha, 255);
  EXPECT_EQ(half.at(2, 0).alpha, 255);
  EXPECT_EQ(one.at(1, 0).alpha, 0);  // same upper seven bits
  EXPECT_EQ(one.at(2, 0).alpha, 0);
}

TEST_F(CommandTest, PreviewIsOpaqueAndStatsCount) {
  Picture input(2, 1);
  input.pixels = {{0, 255, 0, 255}, {9, 9, 9, 255}};
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error));
  const RunResult r = Run({"key", Path("in.png"), Path("out.png"), "--color", "00ff00",
                           "--preview", Path("preview.png"), "--stats"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "keyed 1\nkept 1\nedge 0\nshadow 0\npartial 0\n");
  const Picture preview = ReadBack(Path("preview.png"));
  EXPECT_EQ(preview.at(0, 0), (Pixel8{204, 204, 204, 255}));  // the checkerboard shows through
  EXPECT_EQ(preview.at(1, 0), (Pixel8{9, 9, 9, 255}));
}

TEST_F(CommandTest, InfoNamesTheParametersAndTheDescriptor) {
  const RunResult r = Run({"info"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* text : {"\"Color\"", "\"Similarity\"", "\"Smoothing\"", "\"Mask Only\"",
                           "\"Drop Shadow\"", "choices None|Low|High, default None\n",
                           "range 0 to 100",
                           "$$$/Vantrel/QyFilters/QyVesperine/Name=Vesperine", "\"Obsolete\"",
                           "\"EffectMain\"", "version     0x00080000", "setup flags 0x00200040",
                           "\"ZELK Legacy Key Vesperine\""})
    EXPECT_THAT(r.out, HasSubstr(text));
}

TEST_F(CommandTest, VersionNamesTheCommandsAndTheEffectsVersions) {
  const RunResult r = Run({"--version"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "vesperine " VESPERINE_VERSION "\neffect version 0x00080000 from " +
                       devhost::ExecutableDirectory() + "vesperine.so\n");
}

// Where the command looks for its module when given none: an unpacked package holds it in
// lib/vesperine/ beside bin/, the build tree beside the command.
struct ModuleLayoutCase {
  const char* name;
  bool installed, beside;
  const char* loaded;  // relative to the prefix; null: nothing to load
};

class ModuleLayouts : public CommandTest, public ::testing::WithParamInterface<ModuleLayoutCase> {};

TEST_P(ModuleLayouts, DecideWhichModuleTheCommandLoads) {
  const ModuleLayoutCase& c = GetParam();
  const std::string built = devhost::ExecutableDirectory();
  std::string setup = "mkdir -p " + Quote(Path("prefix/bin")) + " && cp " + Quote(Binary()) +
                      " " + Quote(Path("prefix/bin/"));
  const auto copyModuleTo = [&](const std::string& folder) {
    setup += " && mkdir -p " + Quote(Path(folder)) + " && cp " + Quote(built + "vesperine.so") +
             " " + Quote(built + "vesperine.pipl") + " " + Quote(Path(folder));
  };
  if (c.installed) copyModuleTo("prefix/lib/vesperine");
  if (c.beside) copyModuleTo("prefix/bin");
  ASSERT_EQ(Shell(setup).status, 0);

  const RunResult r = Shell(CommandLine({"--version"}, Path("prefix/bin/vesperine")));
  EXPECT_THAT(r.out, ::testing::StartsWith("vesperine " VESPERINE_VERSION "\n"));
  if (c.loaded != nullptr) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::EndsWith(" from " + Path(std::string("prefix/") + c.loaded) + "\n"));
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_THAT(r.err, HasSubstr("cannot load " + Path("prefix/bin/vesperine.so")));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, ModuleLayouts,
    ::testing::Values(ModuleLayoutCase{"Installed", true, false, "lib/vesperine/vesperine.so"},
                      ModuleLayoutCase{"BesideTheCommand", false, true, "bin/vesperine.so"},
                      ModuleLayoutCase{"InstalledComesFirst", true, true, "lib/vesperine/vesperine.so"},
                      ModuleLayoutCase{"Neither", false, false, nullptr}),
    testing::CaseName());

TEST_F(CommandTest, SheetIsWritten) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(), &error));
  const RunResult r = Run({"sheet", Path("in.png"), Path("sheet.png"), "--color", "00ff00"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture sheet = ReadBack(Path("sheet.png"));
  EXPECT_GT(sheet.width, 3 * 40);
  EXPECT_GT(sheet.height, 2 * 24);
}

// Raw frames: 64x48 BGRA, pure green on the left half, red on the right.
std::string RawClip(int frames, int32_t w = 64, int32_t h = 48) {
  std::string bytes;
  for (int f = 0; f < frames; ++f)
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        const bool green = x < w / 2 + f;
        const char px[4] = {0, char(green ? 255 : 0), char(green ? 0 : 255), char(255)};
        bytes.append(px, 4);
      }
  return bytes;
}

TEST_F(CommandTest, RawJobsFourEqualsJobsOne) {
  WriteBytes(Path("in.raw"), RawClip(9));
  const std::vector<std::string> common = {"key", "--raw", "64x48", "--color", "00ff00",
                                           "--smoothing", "high", "--drop-shadow"};
  std::vector<std::string> one = common, four = common;
  one.insert(one.end(), {Path("in.raw"), Path("one.raw"), "--jobs", "1"});
  four.insert(four.end(), {Path("in.raw"), Path("four.raw"), "--jobs", "4"});
  ASSERT_EQ(Run(one).status, 0);
  ASSERT_EQ(Run(four).status, 0);
  const std::string a = ReadText(Path("one.raw")), b = ReadText(Path("four.raw"));
  EXPECT_EQ(a.size(), size_t(9 * 64 * 48 * 4));
  EXPECT_TRUE(a == b);
}

// Frames large enough to be cut into bands on a few threads, keyed through the command and
// held to one render of each whole frame through the host in-process.
class BandedFrames : public CommandTest {
 protected:
  static constexpr int32_t kWidth = 900, kHeight = 640;

  static Picture Scene(uint32_t seed) {
    devhost::HostImage image(kWidth, kHeight);
    testing::PaintKeyableScene(image, 0x00FF00, seed);
    Picture p(kWidth, kHeight);
    p.pixels = image.Pixels();
    return p;
  }

  // The options as typed and as the session takes them: High, the shadow and, if asked, the
  // matte view.
  static std::vector<std::string> Typed(bool matte) {
    std::vector<std::string> typed = {"--color", "00ff00", "--similarity", "4",
                                      "--smoothing", "high", "--drop-shadow"};
    if (matte) typed.push_back("--mask-only");
    return typed;
  }
  static std::vector<Pixel8> WholeFrame(const Picture& input, bool matte) {
    return RenderInProcess(input, "4", matte);
  }

  RunResult RunWithThreads(const std::string& threads, std::vector<std::string> args) const {
    return Shell("VESPERINE_THREADS=" + Quote(threads) + " " + CommandLine(args));
  }
};

TEST_F(BandedFrames, APictureOnAnyThreadCountIsTheWholeFramesRender) {
  const Picture input = Scene(21);
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error)) << error;
  for (bool matte : {false, true}) {
    const std::vector<Pixel8> expected = WholeFrame(input, matte);
    for (const char* threads : {"1", "2", "3", "7", "16"}) {
      SCOPED_TRACE(std::string(threads) + " threads" + (matte ? ", matte" : ""));
      std::vector<std::string> args = {"key", Path("in.png"), Path("out.png")};
      for (const std::string& option : Typed(matte)) args.push_back(option);
      const RunResult r = RunWithThreads(threads, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(ReadBack(Path("out.png")).pixels == expected);
    }
  }
}

TEST_F(BandedFrames, RawFramesOnAnyThreadsAndJobsAreTheWholeFramesRenders) {
  constexpr int kFrames = 4;
  std::string stream, expected;
  for (int f = 0; f < kFrames; ++f) {
    const Picture frame = Scene(uint32_t(30 + f));
    stream.append(reinterpret_cast<const char*>(frame.pixels.data()), frame.pixels.size() * 4);
    const std::vector<Pixel8> keyed = WholeFrame(frame, false);
    expected.append(reinterpret_cast<const char*>(keyed.data()), keyed.size() * 4);
  }
  WriteBytes(Path("in.raw"), stream);
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  struct Case {
    const char* threads;
    const char* jobs;
  };
  const Case cases[] = {{"1", "1"}, {"4", "1"}, {"7", "1"}, {"4", "2"},
                        {"7", "3"}, {"2", "3"}, {"16", "16"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.threads) + " threads, " + c.jobs + " jobs");
    std::vector<std::string> args = {"key", "--raw", size, Path("in.raw"), Path("out.raw"),
                                     "--jobs", c.jobs};
    for (const std::string& option : Typed(false)) args.push_back(option);
    const RunResult r = RunWithThreads(c.threads, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadText(Path("out.raw")) == expected);
  }
}

// A setting that is no thread count is said and then ignored: the frame renders as ever.
TEST_F(BandedFrames, ABadThreadCountIsSaidAndIgnored) {
  const Picture input = Scene(5);
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error)) << error;
  const std::vector<Pixel8> expected = WholeFrame(input, false);
  for (const char* threads : {"lots", "-2", "257", "4 "}) {
    SCOPED_TRACE(std::string("VESPERINE_THREADS=") + threads);
    std::vector<std::string> args = {"key", Path("in.png"), Path("out.png")};
    for (const std::string& option : Typed(false)) args.push_back(option);
    const RunResult r = RunWithThreads(threads, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.err, ::testing::MatchesRegex(
                           "vesperine: VESPERINE_THREADS=.* is not a number of threads from 0 "
                           "to 256; rendering on [0-9]+\n"));
    EXPECT_TRUE(ReadBack(Path("out.png")).pixels == expected);
  }
}

// Jobs times the threads of each frame stays within the threads there are, and every thread
// there is renders while jobs are fewer than the threads.
TEST(ThreadShare, JobsTimesThreadsStayWithinTheThreads) {
  struct Case {
    int32_t threads, jobs, perFrame, pool;
  };
  const Case cases[] = {
      {1, 1, 1, 1},  {15, 1, 15, 15}, {15, 2, 7, 14}, {15, 4, 3, 12},
      {15, 8, 1, 1}, {15, 15, 1, 1},  {15, 64, 1, 1}, {2, 1, 2, 2},
  };
  for (const Case& c : cases) {
    const cli::ThreadShare share = cli::ShareThreads(c.threads, c.jobs);
    EXPECT_EQ(share.threadsPerFrame, c.perFrame) << c.threads << " threads, " << c.jobs << " jobs";
    EXPECT_EQ(share.poolThreads, c.pool) << c.threads << " threads, " << c.jobs << " jobs";
  }
}

TEST_F(CommandTest, RawProgressShowsOnATerminalOnly) {
  WriteBytes(Path("in.raw"), RawClip(3, 8, 6));
  const RunResult quiet = Run({"key", "--raw", "8x6", Path("in.raw"), Path("a.raw"), "--color", "00ff00"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  if (std::system("command -v script > /dev/null") != 0) GTEST_SKIP() << "no script(1)";
  // A chroot or container without /dev/pts has no terminal to give.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal on this machine: " << std::strerror(errno);
  close(terminal);
  // script(1) gives the command a terminal and copies what it shows to its own stdout.
  const RunResult shown =
      Shell("script -qec " +
            Quote(CommandLine({"key", "--raw", "8x6", Path("in.raw"), Path("b.raw"), "--color",
                               "00ff00"})) +
            " /dev/null");
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, ::testing::ContainsRegex("frames 3 +[0-9.]+ fps"));
  EXPECT_EQ(ReadText(Path("a.raw")), ReadText(Path("b.raw")));
}

TEST_F(CommandTest, RawStreamThroughPipes) {
  WriteBytes(Path("in.raw"), RawClip(3));
  const RunResult r =
      Shell("cat " + Quote(Path("in.raw")) + " | vesperine key --raw 64x48 --color 00ff00 - - | cat > " +
            Quote(Path("out.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = ReadText(Path("out.raw"));
  ASSERT_EQ(out.size(), size_t(3 * 64 * 48 * 4));
  EXPECT_EQ(uint8_t(out[3]), 0);                // frame 0, pixel (0,0): green, keyed
  EXPECT_EQ(uint8_t(out[(63) * 4 + 3]), 255);   // pixel (63,0): red, kept
}

TEST_F(CommandTest, FfmpegPipelineKeysAVideoClip) {
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  WriteBytes(Path("in.raw"), RawClip(5));
  // Encode a lossless clip, then run the documented pipeline, then decode the result.
  const std::string clip = Quote(Path("clip.mkv")), keyed = Quote(Path("keyed.mov"));
  RunResult r = Shell("ffmpeg -v error -f rawvideo -pix_fmt bgra -s 64x48 -i " + Quote(Path("in.raw")) +
                      " -c:v ffv1 -pix_fmt bgra " + clip);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Shell("ffmpeg -v error -i " + clip +
            " -f rawvideo -pix_fmt bgra - | vesperine key --raw 64x48 --color 00ff00 "
            "--similarity 20 - - | ffmpeg -v error -f rawvideo -pix_fmt bgra -s 64x48 -i - "
            "-c:v qtrle " + keyed);
  ASSERT_EQ(r.status, 0) << r.err;
  r = Shell("ffmpeg -v error -i " + keyed + " -f rawvideo -pix_fmt bgra " + Quote(Path("back.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string back = ReadText(Path("back.raw"));
  ASSERT_EQ(back.size(), size_t(5 * 64 * 48 * 4));
  for (int f = 0; f < 5; ++f) {
    const size_t frame = size_t(f) * 64 * 48 * 4;
    EXPECT_EQ(uint8_t(back[frame + 3]), 0) << "frame " << f;                  // green: keyed
    EXPECT_EQ(uint8_t(back[frame + (10 * 64 + 63) * 4 + 3]), 255) << "frame " << f;  // red: kept
  }
}

std::string BigEndian32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG chunk as stored; `declared` is the length its header gives, when not the data's own.
std::string PngChunk(const std::string& kind, const std::string& data, int64_t declared = -1) {
  const std::string body = kind + data;
  return BigEndian32(uint32_t(declared < 0 ? int64_t(data.size()) : declared)) + body +
         BigEndian32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// The signature and the header of an 8-bit RGBA picture, then `chunks`.
std::string HandMadePng(uint32_t width, uint32_t height, const std::string& chunks) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         PngChunk("IHDR", BigEndian32(width) + BigEndian32(height) + std::string("\x08\x06\0\0\0", 5)) +
         chunks;
}

// The image data of an 8-bit RGBA picture of `width` by `height` opaque black pixels.
std::string BlackImageData(uint32_t width, uint32_t height) {
  std::string rows;
  for (uint32_t y = 0; y < height; ++y) {
    rows += '\0';  // no filter
    for (uint32_t x = 0; x < width; ++x) rows += std::string("\0\0\0\xff", 4);
  }
  uLongf size = compressBound(uLong(rows.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()));
  packed.resize(size);
  return PngChunk("IDAT", packed);
}

// A PNG whose header claims 100,000 by 100,000 pixels and whose data is a few bytes.
std::string HugeHeaderPng() {
  return HandMadePng(100000, 100000,
                     PngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                         PngChunk("IEND", ""));
}

struct BadInputCase {
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the files of the case
  std::string message;
  const char* standardInput = nullptr;  // a file of the folder, else the test's own
};

class BadInput : public CommandTest, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(BadInput, FailsWithAMessageAndLeavesNoFile) {
  const BadInputCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("good.png"), GreenScene(8, 6), &error));
  const std::string good = ReadText(Path("good.png"));
  WriteBytes(Path("text.png"), "this is not a picture\n");
  WriteBytes(Path("cut.png"), good.substr(0, good.size() / 2));
  WriteBytes(Path("short.raw"), RawClip(1, 8, 6) + std::string(100, '\0'));
  WriteBytes(Path("huge.png"), HugeHeaderPng());
  WriteBytes(Path("empty.png"), "");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  const std::set<std::string> before = DirectoryEntries(folder_.path());

  std::vector<std::string> args;
  for (const std::string& a : c.args)
    args.push_back(a == "OUT"                 ? Path("out.png")
                   : a.rfind("FILE:", 0) == 0 ? Path(a.substr(5))
                                              : a);
  std::string line = CommandLine(args);
  if (c.standardInput != nullptr) line += " < " + Quote(Path(c.standardInput));
  const RunResult r = Shell(line);

  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr(c.message));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  std::set<std::string> after = DirectoryEntries(folder_.path());
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadInput,
    ::testing::Values(
        BadInputCase{"MissingFile", {"key", "FILE:none.png", "OUT"}, "No such file or directory"},
        BadInputCase{"NotAPng", {"key", "FILE:text.png", "OUT"}, "not a readable PNG"},
        BadInputCase{"TruncatedPng", {"key", "FILE:cut.png", "OUT"}, "damaged PNG"},
        BadInputCase{"Directory", {"key", "FILE:folder", "OUT"}, "is a directory"},
        BadInputCase{"HugeHeader", {"key", "FILE:huge.png", "OUT"},
                     "a picture of 100000x100000 pixels is larger than this command reads"},
        BadInputCase{"OutputUnderAFile", {"key", "FILE:good.png", "FILE:good.png/out.png"},
                     "no such directory"},
        BadInputCase{"RawOutputUnderAFile",
                     {"key", "--raw", "8x6", "FILE:short.raw", "FILE:good.png/out.raw"},
                     "no such directory"},
        BadInputCase{"OutputIsADirectory", {"key", "FILE:good.png", "FILE:folder"}, "is a directory"},
        BadInputCase{"NoSubcommand", {},
                     "a subcommand is required (key, info or sheet); see vesperine --help"},
        BadInputCase{"UnknownSubcommand", {"keys", "FILE:good.png", "OUT"},
                     "keys: unknown subcommand (key, info or sheet); see vesperine --help"},
        BadInputCase{"UnknownOption", {"key", "FILE:good.png", "OUT", "--bogus"},
                     "vesperine: unknown option --bogus; see vesperine key --help\n"},
        BadInputCase{"UnknownOptionBeforeTheSubcommand", {"--bogus", "key", "FILE:good.png", "OUT"},
                     "vesperine: unknown option --bogus; see vesperine --help\n"},
        BadInputCase{"MistypedOptionWithItsValue",
                     {"key", "FILE:good.png", "OUT", "--Color", "00ff00"},
                     "vesperine: unknown option --Color (did you mean --color?); see vesperine key "
                     "--help\n"},
        BadInputCase{"MistypedOptionBeforeThePositionals",
                     {"key", "--Color=00ff00", "FILE:good.png", "OUT"},
                     "unknown option --Color (did you mean --color?)"},
        BadInputCase{"DashesAlone", {"key", "FILE:good.png", "OUT", "---"},
                     "unknown option ---; see vesperine key --help"},
        BadInputCase{"ThirdPositional", {"key", "FILE:good.png", "OUT", "extra"},
                     "unexpected argument extra; see vesperine key --help"},
        BadInputCase{"MissingOutput", {"key", "FILE:good.png"},
                     "OUTPUT is required; see vesperine key --help"},
        BadInputCase{"EmptyFile", {"key", "FILE:empty.png", "OUT"},
                     "empty.png: empty input, not a PNG"},
        BadInputCase{"EmptyStandardInput", {"key", "-", "OUT"},
                     "vesperine: standard input: empty input, not a PNG\n", "empty.png"},
        BadInputCase{"JpegName", {"key", "FILE:good.png", "FILE:out.jpg"},
                     "out.jpg: the name says JPEG, but the command writes PNG; name the output "
                     ".png"},
        BadInputCase{"TiffNameInCapitals", {"key", "FILE:good.png", "FILE:out.TIFF"},
                     "out.TIFF: the name says TIFF"},
        BadInputCase{"PreviewWebpName", {"key", "FILE:good.png", "OUT", "--preview", "FILE:p.webp"},
                     "p.webp: the name says WebP"},
        BadInputCase{"SheetGifName", {"sheet", "FILE:good.png", "FILE:sheet.gif"},
                     "sheet.gif: the name says GIF"},
        BadInputCase{"RawPngName", {"key", "--raw", "8x6", "FILE:short.raw", "FILE:out.png"},
                     "out.png: the name says PNG, but --raw writes raw BGRA frames with no header"},
        BadInputCase{"RawVideoName", {"key", "--raw", "8x6", "FILE:short.raw", "FILE:out.mov"},
                     "out.mov: the name says QuickTime video, but --raw writes raw BGRA frames with "
                     "no header; pipe them to ffmpeg to make a video"},
        BadInputCase{"PngAsRaw", {"key", "--raw", "8x6", "FILE:good.png", "FILE:out.raw"},
                     "the input is a PNG picture, not raw BGRA frames: key it without --raw"},
        BadInputCase{"PngAsRawOnStandardInput", {"key", "--raw", "64x48", "-", "FILE:out.raw"},
                     "the input is a PNG picture, not raw BGRA frames", "good.png"},
        BadInputCase{"MalformedColour", {"key", "FILE:good.png", "OUT", "--color", "12345g"},
                     "--color 12345g: expected RRGGBB"},
        BadInputCase{"ColourAndPick",
                     {"key", "FILE:good.png", "OUT", "--color", "00ff00", "--pick", "1,1"},
                     "excludes"},
        BadInputCase{"PickOutside", {"key", "FILE:good.png", "OUT", "--pick", "8,0"},
                     "outside the 8x6 input"},
        BadInputCase{"SimilarityTooHigh", {"key", "FILE:good.png", "OUT", "--similarity", "100.5"},
                     "Similarity takes a number from 0 to 100"},
        BadInputCase{"SimilarityNegative", {"key", "FILE:good.png", "OUT", "--similarity", "-1"},
                     "Similarity takes a number from 0 to 100"},
        BadInputCase{"SimilarityNotANumber", {"key", "FILE:good.png", "OUT", "--similarity", "lots"},
                     "--similarity lots"},
        BadInputCase{"UnknownSmoothing", {"key", "FILE:good.png", "OUT", "--smoothing", "medium"},
                     "choose one of none, low, high"},
        BadInputCase{"MalformedRaw", {"key", "--raw", "64by48", "FILE:short.raw", "OUT"},
                     "--raw 64by48: expected WIDTHxHEIGHT"},
        BadInputCase{"ZeroRaw", {"key", "--raw", "0x48", "FILE:short.raw", "OUT"}, "--raw 0x48"},
        BadInputCase{"OutputInMissingDirectory", {"key", "FILE:good.png", "FILE:no/such/out.png"},
                     "no such directory"},
        BadInputCase{"MissingPlugin", {"key", "FILE:good.png", "OUT", "--plugin", "FILE:none.so"},
                     "cannot load"},
        BadInputCase{"JobsZero", {"key", "--raw", "8x6", "FILE:short.raw", "OUT", "--jobs", "0"},
                     "--jobs"},
        // --jobs is written as VESPERINE_THREADS is: decimal digits alone.
        BadInputCase{"JobsInHexadecimal",
                     {"key", "--raw", "8x6", "FILE:short.raw", "OUT", "--jobs", "0x10"},
                     "vesperine: --jobs 0x10: expected a whole number of frames from 1 to 256\n"},
        BadInputCase{"JobsWithASign", {"key", "--raw", "8x6", "FILE:short.raw", "OUT", "--jobs", "+4"},
                     "--jobs +4: expected a whole number of frames from 1 to 256"},
        BadInputCase{"JobsAboveTheLargest",
                     {"key", "--raw", "8x6", "FILE:short.raw", "OUT", "--jobs", "257"},
                     "--jobs 257: expected a whole number of frames from 1 to 256"},
        BadInputCase{"MaxPixelsNotAWholeNumber",
                     {"key", "FILE:good.png", "OUT", "--max-pixels", "1e6"},
                     "vesperine: --max-pixels 1e6: expected a whole number from 1 to 268435456\n"},
        BadInputCase{"MaxPixelsZero", {"key", "FILE:good.png", "OUT", "--max-pixels", "0"},
                     "--max-pixels 0: expected a whole number from 1 to 268435456"},
        BadInputCase{"MaxPixelsAboveTheLargest",
                     {"key", "FILE:good.png", "OUT", "--max-pixels", "268435457"},
                     "--max-pixels 268435457: expected a whole number from 1 to 268435456"},
        BadInputCase{"PictureAboveMaxPixels", {"key", "FILE:good.png", "OUT", "--max-pixels", "47"},
                     "good.png: a picture of 8x6 is 48 pixels, more than --max-pixels allows (47)\n"},
        BadInputCase{"SheetAboveMaxPixels",
                     {"sheet", "FILE:good.png", "FILE:sheet.png", "--max-pixels", "47"},
                     "good.png: a picture of 8x6 is 48 pixels, more than --max-pixels allows (47)\n"},
        BadInputCase{"RawFrameAboveMaxPixels",
                     {"key", "--raw", "8x6", "FILE:short.raw", "FILE:out.raw", "--max-pixels", "47"},
                     "vesperine: --raw 8x6: 48 pixels, more than --max-pixels allows (47)\n"},
        BadInputCase{"RawFrameAboveTheDefaultMaxPixels",
                     {"key", "--raw", "8192x8193", "FILE:short.raw", "FILE:out.raw"},
                     "--raw 8192x8193: 67117056 pixels, more than --max-pixels allows (67108864)"}),
    testing::CaseName());

// Memory follows the data, not the header: a few bytes that claim a picture of 1 GB, or a chunk
// of 2 GB, end with the reader's own message within 256 MB of address space, not out of memory.
struct HostilePngCase {
  const char* name;
  std::string png;
  std::string message;
};

class HostilePng : public CommandTest, public ::testing::WithParamInterface<HostilePngCase> {};

TEST_P(HostilePng, EndsWithTheReadersMessageInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitized build reserves more address space than the limit; it checks the rest.
  const std::string limit = "true";
#else
  const std::string limit = "ulimit -v 262144";
#endif
  WriteBytes(Path("in.png"), GetParam().png);
  // At the largest --max-pixels, so that what ends the run is the reader's own check.
  const RunResult r =
      Shell("cd " + Quote(folder_.path()) + " && (" + limit + " && exec " +
            CommandLine({"key", "in.png", "out.png", "--color", "00ff00", "--max-pixels",
                         std::to_string(cli::kMaxPicturePixels)}) + ")");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesperine: in.png: " + GetParam().message + "\n");
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"in.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostilePng,
    ::testing::Values(
        HostilePngCase{"LargestPictureWithEmptyData",
                       HandMadePng(16384, 16384, PngChunk("IDAT", "") + PngChunk("IEND", "")),
                       "damaged PNG: Not enough image data"},
        HostilePngCase{"HugeTextBeforeTheImage",
                       HandMadePng(8, 8, PngChunk("tEXt", std::string("Comment\0", 8) + "a few words",
                                                  0x7fffffff)),
                       "not a readable PNG: the file ends early"},
        HostilePngCase{"HugeUnknownChunkBeforeTheImage",
                       HandMadePng(8, 8, PngChunk("vpRg", "a few bytes", 0x7fffffff)),
                       "not a readable PNG: the file ends early"},
        HostilePngCase{"HugeTextAfterTheImage",
                       HandMadePng(8, 8, BlackImageData(8, 8) +
                                             PngChunk("zTXt", std::string("Comment\0\0", 9) + "xx",
                                                      0x7fffffff)),
                       "damaged PNG: the file ends early"}),
    testing::CaseName());

// A 1-bit grey PNG of `width` by `height` black pixels: a few bytes a row, 4 bytes a pixel once
// read.
std::string OneBitBlackPng(uint32_t width, uint32_t height) {
  const std::string rows = std::string(size_t(height) * (1 + (width + 7) / 8), '\0');
  uLongf size = compressBound(uLong(rows.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()), 9);
  packed.resize(size);
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         PngChunk("IHDR", BigEndian32(width) + BigEndian32(height) + std::string("\x01\0\0\0\0", 5)) +
         PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

// 32 KB that would take 2.6 GB to key (3.7 GB with --preview) are refused from the header under
// the default --max-pixels, within 256 MB of address space.
TEST_F(CommandTest, OneBitBombPngIsRefusedUnderTheDefaultLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::string limit = "true";
#else
  const std::string limit = "ulimit -v 262144";
#endif
  WriteBytes(Path("bomb.png"), OneBitBlackPng(16384, 16384));
  ASSERT_LT(ReadText(Path("bomb.png")).size(), size_t(40000));
  const RunResult r = Shell("cd " + Quote(folder_.path()) + " && (" + limit + " && exec " +
                            CommandLine({"key", "bomb.png", "out.png", "--color", "00ff00",
                                         "--preview", "preview.png"}) + ")");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesperine: bomb.png: a picture of 16384x16384 is 268435456 pixels, more than "
                   "--max-pixels allows (67108864)\n");
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"bomb.png"}));
}

// The package installs the frei0r module as vesperine.so too; given to --plugin, it is named for
// what it is, found by its folder or by its functions.
TEST_F(CommandTest, Frei0rModuleAsPluginIsNamedAndTheEffectModuleShown) {
  const std::string built = devhost::ExecutableDirectory() + "../frei0r-1/vesperine.so";
  ASSERT_EQ(Shell("cp " + Quote(built) + " " + Quote(Path("copied.so"))).status, 0);
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error)) << error;
  const std::string expected =
      ": a frei0r module, for frei0r hosts such as ffmpeg and melt, not an effect module; the "
      "effect module is " + devhost::ExecutableDirectory() + "vesperine.so\n";
  for (const std::string& module : {built, Path("copied.so")}) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"info", "--plugin", module},
          std::vector<std::string>{"key", Path("in.png"), Path("out.png"), "--plugin", module}}) {
      const RunResult r = Run(args);
      EXPECT_EQ(r.status, 1) << module;
      EXPECT_EQ(r.err, "vesperine: " + module + expected);
    }
  }
  // A missing module in such a folder keeps the loader's reason.
  const RunResult missing = Run({"info", "--plugin", Path("frei0r-1/none.so")});
  EXPECT_THAT(missing.err, HasSubstr("cannot load"));
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"copied.so", "in.png"}));
}

TEST_F(CommandTest, EffectErrorIsReportedWithTheMessageTheEffectWrote) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  const std::string refusing = devhost::ExecutableDirectory() + "refusing_effect.so";
  const RunResult png =
      Run({"key", Path("in.png"), Path("out.png"), "--color", "00ff00", "--plugin", refusing});
  EXPECT_EQ(png.status, 1);
  EXPECT_EQ(png.err, "vesperine: render failed with effect code 516: Not able to render this frame.\n");
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6));
  const RunResult raw = Run({"key", "--raw", "8x6", Path("in.raw"), Path("out.raw"), "--color",
                             "00ff00", "--plugin", refusing});
  EXPECT_EQ(raw.status, 1);
  EXPECT_THAT(raw.err, HasSubstr("frame 1: render failed with effect code 516: Not able to render"));
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"in.png", "in.raw"}));
}

TEST_F(CommandTest, OutputThatCannotBeWrittenIsReported) {
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6));
  const RunResult r = Shell("vesperine key --raw 8x6 " + Quote(Path("in.raw")) + " - > /dev/full");
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("standard output: cannot write: No space left on device"));
}

// A stream cut inside a frame replaces the output, new or old, with exactly the whole frames
// before the cut.
class RawStreamCut : public CommandTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RawStreamCut, DeliversTheWholeFramesBefore) {
  const bool existing = GetParam();
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6) + std::string(100, '\0'));
  if (existing) WriteBytes(Path("out.raw"), RawClip(5, 8, 6));
  const RunResult r = Run({"key", "--raw", "8x6", Path("in.raw"), Path("out.raw")});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("ends inside frame 3: 100 of 192 bytes"));
  EXPECT_THAT(r.err, HasSubstr("2 complete frames written"));
  ASSERT_TRUE(Run({"key", "--raw", "8x6", Path("in.raw"), Path("expected.raw")}).status != 0);
  EXPECT_EQ(ReadText(Path("out.raw")).size(), size_t(2 * 192));
  EXPECT_TRUE(ReadText(Path("out.raw")) == ReadText(Path("expected.raw")));
  EXPECT_EQ(DirectoryEntries(folder_.path()),
            (std::set<std::string>{"expected.raw", "in.raw", "out.raw"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, RawStreamCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ExistingOutput" : "NewOutput";
                         });

// A tmpfs of 1 MiB mounted in the test's folder, unmounted however the test ends.
class SmallFileSystem {
 public:
  SmallFileSystem() = default;
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  ~SmallFileSystem() {
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }
  // Returns false, with errno set, when it cannot be mounted.
  bool Mount(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0 || mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0)
      return false;
    path_ = path;
    return true;
  }
  uint64_t freeBytes() const {
    struct statvfs info;
    return statvfs(path_.c_str(), &info) == 0 ? uint64_t(info.f_bavail) * info.f_frsize : 0;
  }

 private:
  std::string path_;
};

// 100 frames of 63x63 (1.5 MB) on a 1 MiB file system: a write fails inside a frame. The file
// being made is dropped, with its space, and an old output stays exactly as it was.
class RawToAFullFileSystem : public CommandTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RawToAFullFileSystem, LeavesTheOldOutputOrNone) {
  const bool existing = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "a full file system can be mounted only as root";
  SmallFileSystem small;
  if (!small.Mount(Path("small")))
    GTEST_SKIP() << "this system does not let the tests mount a tmpfs: " << std::strerror(errno);
  WriteBytes(Path("in.raw"), RawClip(100, 63, 63));
  const std::string out = Path("small/out.raw");
  const std::string old = existing ? RawClip(30, 63, 63) : "";
  if (existing) WriteBytes(out, old);
  const uint64_t freeBefore = small.freeBytes();

  const RunResult r = Run({"key", "--raw", "63x63", Path("in.raw"), out, "--color", "00ff00"});

  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("vesperine: " + out +
                                           ": cannot write: No space left on device ("));
  EXPECT_THAT(r.err, ::testing::EndsWith(" frames had been keyed; " + out +
                                         (existing ? " is left as it was)\n" : " was not made)\n")));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(DirectoryEntries(Path("small")),
            existing ? std::set<std::string>{"out.raw"} : std::set<std::string>{});
  EXPECT_TRUE(!existing || ReadText(out) == old);
  EXPECT_EQ(small.freeBytes(), freeBefore);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RawToAFullFileSystem, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ExistingOutput" : "NewOutput";
                         });

// A file size limit (ulimit -f) below the output: the write fails as on a full disk, with the
// command's own message, instead of the process dying of SIGXFSZ; the old output stays.
struct FileSizeLimitCase {
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the input and the output
  std::string message;            // what the line ends with, after "vesperine: OUT"; OUT in it
                                  // stands for the output too
};

class FileSizeLimit : public CommandTest, public ::testing::WithParamInterface<FileSizeLimitCase> {};

TEST_P(FileSizeLimit, IsAWriteErrorAndKeepsTheOldOutput) {
  const FileSizeLimitCase& c = GetParam();
  // 128x128 pixels of noise: a PNG of about 64 KiB, where the limit is 16 KiB.
  Picture noise(128, 128);
  std::mt19937 rng(7);
  for (Pixel8& p : noise.pixels) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255};
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), noise, &error)) << error;
  WriteBytes(Path("in.raw"), RawClip(4));
  const bool raw = c.args[1] == "--raw";
  const std::string out = Path(raw ? "out.raw" : "out.png");
  WriteBytes(out, "the output before");

  const std::vector<std::string> args = WithFiles(c.args, Path(raw ? "in.raw" : "in.png"), out);
  const RunResult r = Shell("(ulimit -f 16; exec " + CommandLine(args) + ")");

  EXPECT_EQ(r.status, 1);
  const std::string message = std::regex_replace(c.message, std::regex("OUT"), out);
  EXPECT_EQ(r.err, "vesperine: " + out + message);
  EXPECT_EQ(ReadText(out), "the output before");
  EXPECT_EQ(DirectoryEntries(folder_.path()),
            (std::set<std::string>{"in.png", "in.raw", raw ? "out.raw" : "out.png"}));
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, FileSizeLimit,
    ::testing::Values(
        FileSizeLimitCase{"Png", {"key", "IN", "OUT", "--color", "00ff00"},
                          ": cannot write: File too large\n"},
        FileSizeLimitCase{"Raw", {"key", "--raw", "64x48", "IN", "OUT", "--color", "00ff00"},
                          ": cannot write: File too large (1 frames had been keyed; "
                          "OUT is left as it was)\n"}),
    testing::CaseName());

struct RawEndCase {
  const char* name;
  std::string input;
  int status;
  std::string message;  // all of stderr
  size_t outputBytes;
};

class RawStreamEnd : public CommandTest, public ::testing::WithParamInterface<RawEndCase> {};

TEST_P(RawStreamEnd, SaysWhatTheStreamMayBe) {
  const RawEndCase& c = GetParam();
  WriteBytes(Path("in.raw"), c.input);
  const RunResult r = Run({"key", "--raw", "8x6", Path("in.raw"), Path("out.raw")});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(ReadText(Path("out.raw")).size(), c.outputBytes);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RawStreamEnd,
    ::testing::Values(
        RawEndCase{"Empty", "", 0, "vesperine: no frames in the input\n", 0},
        RawEndCase{"InsideTheFirstFrame", std::string(100, '\0'), 1,
                   "vesperine: the input ends inside frame 1: 100 of 192 bytes; the stream may "
                   "not be 8x6 BGRA, whose frames are 192 bytes each (0 complete frames "
                   "written)\n",
                   0},
        RawEndCase{"NotAWholeNumberOfFrames", RawClip(2, 8, 6) + std::string(100, '\0'), 1,
                   "vesperine: the input ends inside frame 3: 100 of 192 bytes; the stream may "
                   "not be 8x6 BGRA, whose frames are 192 bytes each (2 complete frames "
                   "written)\n",
                   2 * 192}),
    testing::CaseName());

// The counts describe the key, whatever the picture shows of it.
class StatsWithMatteView : public CommandTest,
                           public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(StatsWithMatteView, CountAsThePictureDoes) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(), &error));
  std::vector<std::string> picture = {"key", Path("in.png"), Path("a.png"), "--color", "00ff00",
                                      "--similarity", "6", "--stats"};
  picture.insert(picture.end(), GetParam().begin(), GetParam().end());
  std::vector<std::string> matte = picture;
  matte[2] = Path("b.png");
  matte.push_back("--mask-only");
  const RunResult a = Run(picture), b = Run(matte);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_THAT(a.out, ::testing::MatchesRegex(
                         "keyed [1-9][0-9]*\nkept [1-9][0-9]*\nedge [0-9]+\nshadow [0-9]+\npartial [0-9]+\n"));
  EXPECT_EQ(b.out, a.out);
}

INSTANTIATE_TEST_SUITE_P(Options, StatsWithMatteView,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--smoothing", "high"},
                                           std::vector<std::string>{"--drop-shadow"}));

// Each pixel counts once, for the last stage that changed it. The fixture: one kept red pixel
// at (0,0) in a 9x9 green screen. Its shadow falls on (4,4), away from the edge; Low smooths the
// red pixel and its keyed neighbours right and below.
struct StatsCase {
  const char* name;
  std::vector<std::string> options;
  const char* counts;
};

class StatsCount : public CommandTest, public ::testing::WithParamInterface<StatsCase> {};

TEST_P(StatsCount, CountsEachPixelForWhatChangedIt) {
  Picture input(9, 9, {0, 255, 0, 255});
  input.at(0, 0) = {0, 0, 255, 255};
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error)) << error;
  std::vector<std::string> args = {"key", Path("in.png"), Path("out.png"), "--color", "00ff00",
                                   "--stats"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const RunResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, GetParam().counts);
}

INSTANTIATE_TEST_SUITE_P(
    Stages, StatsCount,
    ::testing::Values(
        StatsCase{"KeyAlone", {}, "keyed 80\nkept 1\nedge 0\nshadow 0\npartial 0\n"},
        StatsCase{"Shadow", {"--drop-shadow"}, "keyed 79\nkept 1\nedge 0\nshadow 1\npartial 1\n"},
        StatsCase{"Low", {"--smoothing", "low"}, "keyed 78\nkept 0\nedge 3\nshadow 0\npartial 3\n"},
        StatsCase{"LowAndShadow", {"--smoothing", "low", "--drop-shadow"},
                  "keyed 77\nkept 0\nedge 3\nshadow 1\npartial 4\n"},
        StatsCase{"ShadowAsMatte", {"--drop-shadow", "--mask-only"},
                  "keyed 79\nkept 1\nedge 0\nshadow 1\npartial 1\n"}),
    testing::CaseName());

TEST_F(CommandTest, PngFromStandardInputToStandardOutput) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(), &error));
  ASSERT_EQ(Run({"key", Path("in.png"), Path("file.png"), "--color", "00ff00"}).status, 0);
  RunResult r = Shell("vesperine key - - --color 00ff00 < " + Quote(Path("in.png")) + " > " +
                      Quote(Path("piped.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadText(Path("piped.png")) == ReadText(Path("file.png")));
  ASSERT_EQ(Run({"sheet", Path("in.png"), Path("sheet.png")}).status, 0);
  r = Shell("cat " + Quote(Path("in.png")) + " | vesperine sheet - - > " +
            Quote(Path("piped-sheet.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadText(Path("piped-sheet.png")) == ReadText(Path("sheet.png")));
  // The counts keep out of a picture on standard output.
  r = Shell("vesperine key - - --stats < " + Quote(Path("in.png")) + " > " +
            Quote(Path("stats.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("keyed "));
  EXPECT_EQ(ReadBack(Path("stats.png")).width, 40);
}

TEST_F(CommandTest, FfmpegImagePipeInAndOut) {
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  // A 16-bit picture: a green screen left, a dark red right, both off the 8-bit grid.
  constexpr int32_t w = 16, h = 8;
  std::vector<uint16_t> samples;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool green = x < w / 2;
      for (uint16_t v : {uint16_t(green ? 4000 : 35723), uint16_t(green ? 60000 : 12850),
                         uint16_t(green ? 3000 : 4626)})
        samples.push_back(v);
    }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_LINEAR_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, Path("in.png").c_str(), 0, samples.data(), 0,
                                      nullptr))
      << image.message;
  const auto to8 = [](uint16_t v) { return uint8_t((v * 255 + 32767) / 65535); };
  const std::string key = [&] {
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", to8(4000), to8(60000), to8(3000));
    return std::string(text);
  }();
  const RunResult r = Shell(
      "ffmpeg -v error -f image2pipe -c:v png -i " + Quote(Path("in.png")) +
      " -f image2pipe -c:v png -pix_fmt rgb48be - | vesperine key - - --color " + key +
      " | ffmpeg -v error -f image2pipe -c:v png -i - -f rawvideo -pix_fmt bgra " +
      Quote(Path("out.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = ReadText(Path("out.raw"));
  ASSERT_EQ(out.size(), size_t(w * h * 4));
  for (int32_t x = 0; x < w; ++x) {
    const bool green = x < w / 2;
    const uint8_t expected[4] = {to8(green ? 3000 : 4626), to8(green ? 60000 : 12850),
                                 to8(green ? 4000 : 35723), uint8_t(green ? 0 : 255)};
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(uint8_t(out[size_t(x) * 4 + size_t(c)]), expected[c]) << "x " << x << " byte " << c;
  }
}

// --- PNG compression ---

struct CompressionCase {
  const char* name;
  std::vector<std::string> args;
};

class PngCompressions : public CommandTest,
                        public ::testing::WithParamInterface<CompressionCase> {};

// Each form is a plain PNG: libpng, ffmpeg and Python read the same pixels from it.
TEST_P(PngCompressions, GiveEveryReaderThePixels) {
  const Picture input = GreenScene(97, 61);  // rows of an odd length, keyed and kept runs
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error)) << error;
  std::vector<std::string> args = {"key", Path("in.png"), Path("out.png"), "--color", "00ff00",
                                   "--similarity", "6", "--smoothing", "high", "--drop-shadow"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Pixel8> expected = RenderInProcess(input, "6", false);
  EXPECT_EQ(ReadBack(Path("out.png")).pixels, expected);
  const std::string bytes(reinterpret_cast<const char*>(expected.data()),
                          expected.size() * sizeof(Pixel8));
  if (std::system("command -v ffmpeg > /dev/null") == 0) {
    const RunResult f = Shell("ffmpeg -v error -i " + Quote(Path("out.png")) +
                              " -f rawvideo -pix_fmt bgra " + Quote(Path("ffmpeg.raw")));
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(ReadText(Path("ffmpeg.raw")) == bytes) << "ffmpeg reads other pixels";
  }
  if (std::system("/usr/bin/python3 -c 'import skimage.io' 2> /dev/null") == 0) {
    const RunResult py = Shell(
        "/usr/bin/python3 -c 'import sys, skimage.io; "
        "sys.stdout.buffer.write(skimage.io.imread(sys.argv[1])[..., [2, 1, 0, 3]].tobytes())' " +
        Quote(Path("out.png")) + " > " + Quote(Path("python.raw")));
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_TRUE(ReadText(Path("python.raw")) == bytes) << "Python reads other pixels";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PngCompressions,
    ::testing::Values(CompressionCase{"Default", {}},
                      CompressionCase{"Fast", {"--compression", "fast"}},
                      CompressionCase{"Small", {"--compression", "SMALL"}}),
    testing::CaseName());

// On a photograph the small form takes fewer bytes than the fast one, for the same pixels.
TEST_F(CommandTest, SmallCompressionTakesFewerBytesOfAPhoto) {
  const std::string photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  if (access(photo.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << photo;
  for (const char* form : {"fast", "small"}) {
    const RunResult r = Run({"key", photo, Path(std::string(form) + ".png"), "--pick", "20,20",
                             "--compression", form});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_LT(ReadText(Path("small.png")).size(), ReadText(Path("fast.png")).size());
  EXPECT_EQ(ReadBack(Path("small.png")).pixels, ReadBack(Path("fast.png")).pixels);
}

// --- Outputs of every kind ---

// The Dev* kinds reach a regular file through a descriptor the shell opened, in append mode or
// at an offset past bytes of its own: the output goes between what is there and what follows.
enum class OutputKind { New, Existing, Symlink, DanglingSymlink, Fifo, NullDevice, FullDevice,
                        StandardOutput, DevStdoutAppended, DevStdoutAtOffset, DevFdAppended,
                        DevFdAtOffset, LongestName, NewWithoutUnnamedFiles,
                        ExistingWithoutUnnamedFiles, LongestNameWithoutUnnamedFiles };

// What writes the output named OUT: the keyed picture, its preview, the sheet, a raw stream.
struct OutputWriter {
  const char* name;
  // "IN", "OUT" and "KEYED" stand for the input, the output and the keyed picture of a preview
  std::vector<std::string> args;
  std::string input;              // the input file of the case
};

struct OutputCase {
  OutputKind kind;
  OutputWriter writer;
};

std::string OutputCaseName(const ::testing::TestParamInfo<OutputCase>& info) {
  static const char* const kKinds[] = {
      "New",           "Existing",          "Symlink",           "DanglingSymlink",
      "Fifo",          "NullDevice",        "FullDevice",        "StandardOutput",
      "DevStdoutAppended", "DevStdoutAtOffset", "DevFdAppended", "DevFdAtOffset",
      "LongestName", "NewWithoutUnnamedFiles", "ExistingWithoutUnnamedFiles",
      "LongestNameWithoutUnnamedFiles"};
  return std::string(kKinds[int(info.param.kind)]) + info.param.writer.name;
}

void PrintTo(const OutputCase& c, std::ostream* os) { *os << int(c.kind) << " " << c.writer.name; }

mode_t ModeOf(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

class Outputs : public CommandTest, public ::testing::WithParamInterface<OutputCase> {
 protected:
  std::vector<std::string> Args(const std::string& out) const {
    std::vector<std::string> args;
    for (const std::string& a : GetParam().writer.args)
      args.push_back(a == "IN"      ? Path(GetParam().writer.input)
                     : a == "OUT"   ? out
                     : a == "KEYED" ? Path("key.png")
                                    : a);
    return args;
  }
  std::string Line(const std::string& out) const { return CommandLine(Args(out)); }
};

TEST_P(Outputs, AreWrittenThroughAndLeaveNothingElse) {
  const OutputCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  WriteBytes(Path("in.raw"), RawClip(3, 8, 6));
  WriteBytes(Path("key.png"), "the keyed picture before");
  // What the writer makes as a new file is what every kind of output must receive.
  RunResult r = Run(Args(Path("expected")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string expected = ReadText(Path("expected"));
  ASSERT_FALSE(expected.empty());
  std::remove(Path("expected").c_str());
  WriteBytes(Path("key.png"), "the keyed picture before");

  const std::string old = "the file before";
  std::string out = Path("out"), written = Path("out");
  std::string before, after;  // what the written file holds around the output
  switch (c.kind) {
    case OutputKind::New:
    case OutputKind::NewWithoutUnnamedFiles: break;
    case OutputKind::Existing:
    case OutputKind::ExistingWithoutUnnamedFiles:
      WriteBytes(out, old);
      ASSERT_EQ(chmod(out.c_str(), 0640), 0);
      break;
    case OutputKind::Symlink:
      WriteBytes(Path("target"), old);
      ASSERT_EQ(chmod(Path("target").c_str(), 0640), 0);
      ASSERT_EQ(symlink("target", out.c_str()), 0);
      written = Path("target");
      break;
    case OutputKind::DanglingSymlink:
      ASSERT_EQ(symlink("target", out.c_str()), 0);
      written = Path("target");
      break;
    case OutputKind::Fifo:
      ASSERT_EQ(mkfifo(out.c_str(), 0600), 0);
      written = Path("received");
      break;
    case OutputKind::NullDevice:
    case OutputKind::FullDevice:
      if (!MakeDevice("out", c.kind == OutputKind::NullDevice ? 3 : 7))
        GTEST_SKIP() << "devices can be made only as root, on a file system that allows them";
      break;
    case OutputKind::StandardOutput:
      out = "-";
      written = Path("received");
      break;
    case OutputKind::DevStdoutAppended:
    case OutputKind::DevFdAppended:
      written = Path("log");
      before = "line one\n";
      WriteBytes(written, before);
      break;
    case OutputKind::DevStdoutAtOffset:
    case OutputKind::DevFdAtOffset:
      written = Path("all.bin");
      before = "HDR";
      after = "END";
      break;
    case OutputKind::LongestName:
    case OutputKind::LongestNameWithoutUnnamedFiles:
      out = written = Path(std::string(255, 'n'));
      WriteBytes(out, old);
      ASSERT_EQ(chmod(out.c_str(), 0640), 0);
      break;
  }
  const std::string command = Line(out);
  const std::string file = Quote(written);
  switch (c.kind) {
    case OutputKind::Fifo:
      // A command that never opened the FIFO would leave the reader waiting, not the test.
      r = Shell("timeout 30 cat " + Quote(Path("out")) + " > " + file + " & " + command +
                "; wait");
      break;
    case OutputKind::StandardOutput: r = Shell(command + " > " + file); break;
    case OutputKind::DevStdoutAppended: r = Shell(Line("/dev/stdout") + " >> " + file); break;
    case OutputKind::DevStdoutAtOffset:
      r = Shell("{ printf HDR && " + Line("/dev/stdout") + " && printf END; } > " + file);
      break;
    case OutputKind::DevFdAppended: r = Shell("exec 3>> " + file + " && " + Line("/dev/fd/3")); break;
    case OutputKind::DevFdAtOffset:
      r = Shell("exec 3> " + file + " && printf HDR >&3 && " + Line("/dev/fd/3") +
                " && printf END >&3");
      break;
    case OutputKind::NewWithoutUnnamedFiles:
    case OutputKind::ExistingWithoutUnnamedFiles:
    case OutputKind::LongestNameWithoutUnnamedFiles: {
      std::string environment;
      for (const std::string& setting : WithoutUnnamedFiles()) {
        const size_t equals = setting.find('=');
        environment += setting.substr(0, equals + 1) + Quote(setting.substr(equals + 1)) + " ";
      }
      r = Shell(environment + command);
      break;
    }
    default: r = Shell(command); break;
  }

  if (c.kind == OutputKind::FullDevice) {
    EXPECT_NE(r.status, 0);
    EXPECT_THAT(r.err, HasSubstr(Path("out") + ": cannot write: No space left on device"));
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // The keyed picture is not replaced when its preview fails.
    EXPECT_EQ(ReadText(Path("key.png")), "the keyed picture before");
  } else {
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    if (c.kind != OutputKind::NullDevice) {
      EXPECT_TRUE(ReadText(written) == before + expected + after);
    }
  }
  switch (c.kind) {
    case OutputKind::Existing:
    case OutputKind::LongestName:
    case OutputKind::ExistingWithoutUnnamedFiles:
    case OutputKind::LongestNameWithoutUnnamedFiles: EXPECT_EQ(ModeOf(out), S_IFREG | 0640); break;
    case OutputKind::Symlink:
      EXPECT_TRUE(S_ISLNK(ModeOf(out)));
      EXPECT_EQ(ModeOf(written), S_IFREG | 0640);
      break;
    case OutputKind::DanglingSymlink: EXPECT_TRUE(S_ISLNK(ModeOf(out))); break;
    case OutputKind::Fifo: EXPECT_TRUE(S_ISFIFO(ModeOf(out))); break;
    case OutputKind::NullDevice:
    case OutputKind::FullDevice: EXPECT_TRUE(S_ISCHR(ModeOf(out))); break;
    default: break;
  }
  for (const std::string& name : DirectoryEntries(folder_.path()))
    EXPECT_EQ(name.find(".tmp-"), std::string::npos) << name;
}

std::vector<OutputCase> AllOutputCases() {
  const OutputWriter writers[] = {
      {"Keyed", {"key", "IN", "OUT", "--color", "00ff00"}, "in.png"},
      {"Preview", {"key", "IN", "KEYED", "--color", "00ff00", "--preview", "OUT"}, "in.png"},
      {"Sheet", {"sheet", "IN", "OUT", "--color", "00ff00"}, "in.png"},
      {"Raw", {"key", "--raw", "8x6", "IN", "OUT", "--color", "00ff00"}, "in.raw"},
  };
  std::vector<OutputCase> cases;
  for (int kind = 0; kind <= int(OutputKind::LongestNameWithoutUnnamedFiles); ++kind)
    for (const OutputWriter& writer : writers) cases.push_back({OutputKind(kind), writer});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, Outputs, ::testing::ValuesIn(AllOutputCases()), OutputCaseName);

// --- Interruptions ---

// What the command inherits from the parent that starts it.
struct Inherited {
  int input = STDIN_FILENO;
  int output = STDOUT_FILENO;
  std::vector<int> blocked;  // signals in its mask
  std::vector<int> ignored;  // signals set to SIG_IGN, as nohup and a script's `&` leave them
  std::vector<std::string> environment;  // settings added to the test's own
};

// The command started with its stderr in a file.
pid_t Start(const std::vector<std::string>& args, const Inherited& from,
            const std::string& errorsPath) {
  std::vector<std::string> argv = {CommandTest::Binary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (std::string& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, from.input, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&files, from.output, STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, errorsPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t mask;
  sigemptyset(&mask);
  for (int signal : from.blocked) sigaddset(&mask, signal);
  posix_spawnattr_setsigmask(&attributes, &mask);
  // An ignored signal is inherited as such; every other one starts at its default.
  sigset_t defaults;
  sigfillset(&defaults);
  std::vector<struct sigaction> saved(from.ignored.size());
  for (size_t i = 0; i < from.ignored.size(); ++i) {
    sigdelset(&defaults, from.ignored[i]);
    struct sigaction ignore;
    std::memset(&ignore, 0, sizeof ignore);
    ignore.sa_handler = SIG_IGN;
    sigaction(from.ignored[i], &ignore, &saved[i]);
  }
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> settings(from.environment);
  for (char** setting = environ; *setting != nullptr; ++setting) {
    const std::string text = *setting;
    const auto sameName = [&text](const std::string& added) {
      return text.compare(0, text.find('=') + 1, added, 0, added.find('=') + 1) == 0;
    };
    if (std::none_of(settings.begin(), settings.end(), sameName)) settings.push_back(text);
  }
  std::vector<char*> environment;
  for (std::string& setting : settings) environment.push_back(setting.data());
  environment.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0].c_str(), &files, &attributes, pointers.data(),
                  environment.data()) != 0)
    pid = -1;
  for (size_t i = 0; i < from.ignored.size(); ++i) sigaction(from.ignored[i], &saved[i], nullptr);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attributes);
  return pid;
}

int ExitStatus(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

// Waits up to ten seconds for the condition.
template <typename Condition>
bool Eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition()) return true;
    usleep(10000);
  }
  return false;
}

// --- Memory ---

// The largest resident size the command reached, in KiB, reading and writing the files given.
long PeakKilobytes(const std::vector<std::string>& args, const std::string& input,
                   const std::string& output, const std::string& errors, int* status) {
  Inherited from;
  from.input = open(input.c_str(), O_RDONLY | O_CLOEXEC);
  from.output = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const pid_t pid = from.input >= 0 && from.output >= 0 ? Start(args, from, errors) : -1;
  close(from.input);
  close(from.output);
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  int raw = 0;
  *status = pid < 0 || wait4(pid, &raw, 0, &usage) != pid ? -1
            : WIFEXITED(raw)                                ? WEXITSTATUS(raw)
                                                            : 1000 + WTERMSIG(raw);
  return usage.ru_maxrss;
}

// A job's buffers are as large as its frames: tiny frames at many jobs cost little more than
// at one, where each buffer once took a huge page of its own (256 jobs of 8x8 frames: 1 GB).
TEST_F(CommandTest, TinyRawFramesAtManyJobsTakeMemoryInProportion) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer keeps about 1 MB of its own for each thread";
#endif
  WriteBytes(Path("in.raw"), RawClip(512, 8, 8));
  const auto peakAt = [&](int jobs) {
    int status = -1;
    const long peak = PeakKilobytes({"key", "--raw", "8x8", "--color", "00ff00", "--jobs",
                                     std::to_string(jobs), "-", "-"},
                                    Path("in.raw"), Path("out.raw"), Path("errors"), &status);
    EXPECT_EQ(status, 0) << ReadText(Path("errors"));
    EXPECT_EQ(ReadText(Path("out.raw")).size(), size_t(512 * 8 * 8 * 4));
    return peak;
  };
  const long oneJob = peakAt(1);
  for (int jobs : {16, 64, 256}) {
    // Each job's thread and its allocator's arena take some of their own.
    EXPECT_LE(peakAt(jobs), oneJob + 16384 + jobs * 128) << jobs << " jobs";
  }
}

// Whether the file system of `folder` makes files without a name (O_TMPFILE).
bool MakesUnnamedFiles(const std::string& folder) {
  const int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  close(fd);
  return true;
}

enum class Destination { ExistingFile, Pipe };

struct SignalCase {
  const char* name;
  int signal;
  Destination destination;
  int status;            // 0: the run goes on to the end of its input
  std::string message;
  std::vector<int> ignored = {};  // as the command inherits them
  bool withoutUnnamedFiles = false;
};

class Interrupted : public CommandTest, public ::testing::WithParamInterface<SignalCase> {};

// The input is a FIFO whose writer sends one frame and then stalls, as a camera or an encoder
// that hangs does; the command is stopped while it waits for the second frame.
TEST_P(Interrupted, RawRunRemovesItsTemporaryFileAndSaysSo) {
  const SignalCase& c = GetParam();
  constexpr size_t kFrameBytes = 8 * 6 * 4;
  ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
  WriteBytes(Path("out.raw"), "the output before");
  int reader[2] = {-1, -1};
  ASSERT_EQ(pipe2(reader, O_CLOEXEC), 0);
  const bool toPipe = c.destination == Destination::Pipe;
  Inherited from;
  from.output = toPipe ? reader[1] : STDOUT_FILENO;
  from.ignored = c.ignored;
  if (c.withoutUnnamedFiles) from.environment = WithoutUnnamedFiles();
  const pid_t pid = Start({"key", "--raw", "8x6", "--color", "00ff00", Path("in.fifo"),
                           toPipe ? "-" : Path("out.raw")},
                          from, Path("errors"));
  ASSERT_GT(pid, 0);
  close(reader[1]);
  // Opened once the command reads it; without a reader a nonblocking open fails.
  int input = -1;
  ASSERT_TRUE(Eventually([&] {
    input = open(Path("in.fifo").c_str(), O_WRONLY | O_NONBLOCK);
    return input >= 0;
  }));
  ASSERT_EQ(fcntl(input, F_SETFL, 0), 0);
  const std::string frame = RawClip(1, 8, 6);
  ASSERT_EQ(write(input, frame.data(), frame.size()), ssize_t(frame.size()));

  // The frame is keyed and written before the signal comes.
  std::string delivered;
  if (toPipe) {
    char block[kFrameBytes];
    size_t got = 0;
    while (got < kFrameBytes) {
      const ssize_t n = read(reader[0], block + got, kFrameBytes - got);
      ASSERT_GT(n, 0);
      got += size_t(n);
    }
    delivered.assign(block, kFrameBytes);
  } else {
    // The new file has no name where the file system makes unnamed files: it is found
    // among the command's descriptors.
    const std::string descriptors = "/proc/" + std::to_string(pid) + "/fd";
    ASSERT_TRUE(Eventually([&] {
      for (const std::string& fd : DirectoryEntries(descriptors)) {
        struct stat info;
        if (stat((descriptors + "/" + fd).c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            size_t(info.st_size) == kFrameBytes)
          return true;
      }
      return false;
    }));
  }
  kill(pid, c.signal);
  // The signal is pending before the last frame comes: a command it ends never sees the frame.
  if (c.status == 0) {
    ASSERT_EQ(write(input, frame.data(), frame.size()), ssize_t(frame.size()));
  }
  close(input);
  EXPECT_EQ(ExitStatus(pid), c.status);
  close(reader[0]);

  EXPECT_EQ(ReadText(Path("errors")), c.message);
  EXPECT_EQ(ReadText(Path("out.raw")).size(), c.status == 0 ? 2 * kFrameBytes : 17);
  std::set<std::string> left = {"errors", "in.fifo", "out.raw"};
  // SIGKILL gives no handler a chance: only a file that never had a name leaves nothing.
  const bool named = c.withoutUnnamedFiles || !MakesUnnamedFiles(folder_.path());
  if (c.signal == SIGKILL && named && !toPipe) {
    int stray = 0;
    for (const std::string& name : DirectoryEntries(folder_.path()))
      if (name.rfind(".out.raw.tmp-", 0) == 0) {
        left.insert(name);
        ++stray;
      }
    EXPECT_EQ(stray, 1);
  }
  EXPECT_EQ(DirectoryEntries(folder_.path()), left);
  if (toPipe) {
    EXPECT_TRUE(delivered.substr(0, 4) == std::string("\0\xff\0\0", 4));  // green, keyed
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Interrupted,
    ::testing::Values(
        SignalCase{"IntToFile", SIGINT, Destination::ExistingFile, 130,
                   "vesperine: interrupted (SIGINT)\n"},
        SignalCase{"TermToFile", SIGTERM, Destination::ExistingFile, 143,
                   "vesperine: terminated (SIGTERM)\n"},
        SignalCase{"HupToFile", SIGHUP, Destination::ExistingFile, 129,
                   "vesperine: hung up (SIGHUP)\n"},
        SignalCase{"KillToFile", SIGKILL, Destination::ExistingFile, 1000 + SIGKILL, ""},
        SignalCase{"IntToFileWithoutUnnamedFiles", SIGINT, Destination::ExistingFile, 130,
                   "vesperine: interrupted (SIGINT)\n", {}, true},
        SignalCase{"KillToFileWithoutUnnamedFiles", SIGKILL, Destination::ExistingFile,
                   1000 + SIGKILL, "", {}, true},
        SignalCase{"IntToPipe", SIGINT, Destination::Pipe, 130, "vesperine: interrupted (SIGINT)\n"},
        SignalCase{"TermToPipe", SIGTERM, Destination::Pipe, 143,
                   "vesperine: terminated (SIGTERM)\n"},
        // nohup, and a script's background job for SIGINT: an ignored signal stays ignored.
        SignalCase{"IgnoredHupToFile", SIGHUP, Destination::ExistingFile, 0, "", {SIGHUP}},
        SignalCase{"IgnoredIntToFile", SIGINT, Destination::ExistingFile, 0, "", {SIGINT}}),
    testing::CaseName());

// What writes to standard output, and how the parent left SIGPIPE: the command ignores it
// itself, so each ends at the failed write whatever the parent did.
struct PipeWriter {
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the input and an output file
  std::string input;
};

enum class PipeSignal { Default, Blocked, Ignored };

struct ClosedPipeCase {
  std::string name;
  PipeWriter writer;
  PipeSignal parent;
};

class ClosedPipe : public CommandTest, public ::testing::WithParamInterface<ClosedPipeCase> {};

TEST_P(ClosedPipe, EndsWithStatus141AndOneLine) {
  const ClosedPipeCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(), &error));
  WriteBytes(Path("in.raw"), RawClip(40));
  const std::vector<std::string> args =
      WithFiles(c.writer.args, Path(c.writer.input), Path("out.png"));
  int reader[2] = {-1, -1};
  ASSERT_EQ(pipe2(reader, O_CLOEXEC), 0);
  close(reader[0]);  // the reader went away before the first byte
  Inherited from;
  from.output = reader[1];
  if (c.parent == PipeSignal::Blocked) from.blocked = {SIGPIPE};
  if (c.parent == PipeSignal::Ignored) from.ignored = {SIGPIPE};
  const pid_t pid = Start(args, from, Path("errors"));
  ASSERT_GT(pid, 0);
  close(reader[1]);
  EXPECT_EQ(ExitStatus(pid), 141);
  const std::string errors = ReadText(Path("errors"));
  EXPECT_THAT(errors, ::testing::StartsWith("vesperine: standard output: closed by its reader"));
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  std::set<std::string> expected = {"errors", "in.png", "in.raw"};
  if (std::count(c.writer.args.begin(), c.writer.args.end(), "OUT") > 0) expected.insert("out.png");
  EXPECT_EQ(DirectoryEntries(folder_.path()), expected);
}

std::vector<ClosedPipeCase> AllClosedPipeCases() {
  const PipeWriter writers[] = {
      {"Raw", {"key", "--raw", "64x48", "IN", "-"}, "in.raw"},
      {"RawFourJobs", {"key", "--raw", "64x48", "--jobs", "4", "IN", "-"}, "in.raw"},
      {"Png", {"key", "IN", "-"}, "in.png"},
      {"Sheet", {"sheet", "IN", "-"}, "in.png"},
      // The reports on standard output.
      {"Stats", {"key", "IN", "OUT", "--stats"}, "in.png"},
      {"Version", {"--version"}, ""},
      {"Info", {"info"}, ""},
  };
  const std::pair<PipeSignal, const char*> parents[] = {
      {PipeSignal::Default, ""}, {PipeSignal::Blocked, "ParentBlocksSigpipe"},
      {PipeSignal::Ignored, "ParentIgnoresSigpipe"}};
  std::vector<ClosedPipeCase> cases;
  for (const PipeWriter& w : writers)
    for (const auto& [parent, suffix] : parents) cases.push_back({w.name + std::string(suffix), w, parent});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Writers, ClosedPipe, ::testing::ValuesIn(AllClosedPipeCases()),
                         testing::CaseName());

// The reports a run prints on standard output reach it, or the run fails.
struct ReportCase {
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the input and an output file
};

class ReportToAFullDevice : public CommandTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ReportToAFullDevice, Fails) {
  if (!MakeDevice("full", 7))
    GTEST_SKIP() << "devices can be made only as root, on a file system that allows them";
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  const std::vector<std::string> args = WithFiles(GetParam().args, Path("in.png"), Path("out.png"));
  const RunResult r = Shell(CommandLine(args) + " > " + Quote(Path("full")));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesperine: standard output: cannot write: No space left on device\n");
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportToAFullDevice,
                         ::testing::Values(ReportCase{"Stats", {"key", "IN", "OUT", "--stats"}},
                                           ReportCase{"Version", {"--version"}},
                                           ReportCase{"Info", {"info"}}),
                         testing::CaseName());

// --- What escapes a run ---

struct EscapeCase {
  const char* name;
  std::string limits;             // ulimit settings for the run
  std::vector<std::string> args;  // "IN" and "OUT" stand for the input and the output
  std::string message;
};

class Escaping : public CommandTest, public ::testing::WithParamInterface<EscapeCase> {};

// A memory limit makes the failures real: a frame that cannot be allocated, and (with a stack
// limit larger than the memory limit) a render thread that cannot be started.
TEST_P(Escaping, EndsWithOneLineAndLeavesNoTemporaryFile) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitized build reserves more address space than any ulimit -v here allows";
#endif
  const EscapeCase& c = GetParam();
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6));
  WriteBytes(Path("out.raw"), "the output before");
  const std::vector<std::string> args = WithFiles(c.args, Path("in.raw"), Path("out.raw"));
  const RunResult r = Shell("(" + c.limits + "; exec " + CommandLine(args) + ")");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(ReadText(Path("out.raw")), "the output before");
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"in.raw", "out.raw"}));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, Escaping,
    ::testing::Values(
        EscapeCase{"OutOfMemory", "ulimit -v 400000",
                   {"key", "--raw", "16000x16000", "--max-pixels", "268435456", "IN", "OUT"},
                   "vesperine: out of memory\n"},
        EscapeCase{"NoThread", "ulimit -v 2000000 && ulimit -s 3000000",
                   {"key", "--raw", "8x6", "--jobs", "4", "IN", "OUT"},
                   "vesperine: Resource temporarily unavailable\n"}),
    testing::CaseName());

// --- Outputs reached through a descriptor ---

struct DescriptorOutputCase {
  const char* name;
  std::vector<std::string> args;  // "IN" stands for the input
  std::string input;
  std::string output;  // the shell's words for the output; it must deliver to `received`
};

class DescriptorOutputs : public CommandTest,
                          public ::testing::WithParamInterface<DescriptorOutputCase> {};

TEST_P(DescriptorOutputs, ReachTheirReader) {
  const DescriptorOutputCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  WriteBytes(Path("in.raw"), RawClip(3, 8, 6));
  std::vector<std::string> args;
  for (const std::string& a : c.args) args.push_back(a == "IN" ? c.input : a);
  const std::string line = "cd " + Quote(folder_.path()) + " && " + CommandLine(args);
  RunResult r = Shell(line + " expected");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Shell(line + " " + c.output);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(ReadText(Path("received")) == ReadText(Path("expected")));
  EXPECT_EQ(DirectoryEntries(folder_.path()),
            (std::set<std::string>{"expected", "in.png", "in.raw", "received"}));
}

INSTANTIATE_TEST_SUITE_P(
    Shells, DescriptorOutputs,
    ::testing::Values(
        DescriptorOutputCase{"PngToDevStdout", {"key", "--color", "00ff00", "IN"}, "in.png", "/dev/stdout | cat > received"},
        // A pipe on descriptor 3, so that the shell waits for its reader as for any pipeline.
        DescriptorOutputCase{"PngToDevFd", {"key", "--color", "00ff00", "IN"}, "in.png", "/dev/fd/3 3>&1 | cat > received"},
        DescriptorOutputCase{"PngToProcessSubstitution", {"key", "--color", "00ff00", "IN"}, "in.png",
                             ">(cat > received); wait $!"},
        DescriptorOutputCase{"RawToDevStdout", {"key", "--raw", "8x6", "--color", "00ff00", "IN"}, "in.raw",
                             "/dev/stdout | cat > received"},
        DescriptorOutputCase{"RawToProcessSubstitution", {"key", "--raw", "8x6", "--color", "00ff00", "IN"}, "in.raw",
                             ">(cat > received); wait $!"},
        DescriptorOutputCase{"SheetToDevStdout", {"sheet", "--color", "00ff00", "IN"}, "in.png", "/dev/stdout | cat > received"}),
    testing::CaseName());

// --- Links in a sticky world-writable folder, as the kernel's fs.protected_symlinks treats them ---

struct StickyLinkCase {
  const char* name;
  uid_t folderOwner, linkOwner;
  bool followed;
};

class StickyFolderLinks : public CommandTest,
                          public ::testing::WithParamInterface<StickyLinkCase> {};

TEST_P(StickyFolderLinks, AreFollowedOnlyForTheirOwners) {
  const StickyLinkCase& c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "links of another user can be made only as root";
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  ASSERT_EQ(mkdir(Path("shared").c_str(), 0755), 0);
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(chown(Path("shared").c_str(), c.folderOwner, 0), 0);
  WriteBytes(Path("victim"), "someone else's file");
  ASSERT_EQ(symlink(Path("victim").c_str(), Path("shared/out.png").c_str()), 0);
  ASSERT_EQ(lchown(Path("shared/out.png").c_str(), c.linkOwner, c.linkOwner), 0);

  const RunResult r = Run({"key", Path("in.png"), Path("shared/out.png")});
  if (c.followed) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadBack(Path("victim")).width, 8);
  } else {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesperine: " + Path("shared/out.png") + ": Permission denied\n");
    EXPECT_EQ(ReadText(Path("victim")), "someone else's file");
  }
  EXPECT_TRUE(S_ISLNK(ModeOf(Path("shared/out.png"))));
  EXPECT_EQ(DirectoryEntries(Path("shared")), (std::set<std::string>{"out.png"}));
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"in.png", "shared", "victim"}));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, StickyFolderLinks,
    ::testing::Values(StickyLinkCase{"AnotherUsersLink", 0, 65534, false},
                      StickyLinkCase{"TheUsersOwnLink", 65534, 0, true},
                      StickyLinkCase{"TheFolderOwnersLink", 65534, 65534, true}),
    testing::CaseName());

// --- The caller's own rights on an existing output ---

struct RightsCase {
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the input and the output
  bool fileOfAnotherUser;         // else the caller's own
  mode_t mode;
  bool callerIsRoot;              // else an ordinary user, in a folder of their own
  bool refused;
};

class CallersRights : public CommandTest, public ::testing::WithParamInterface<RightsCase> {
 protected:
  // The command and the effect module in a folder every user may read, for a run as another
  // user: the build tree may lie where only its owner can reach, as under a home of mode 0700.
  std::string ReadableCommand() {
    if (!readable_.Make("vesperine-readable")) return "";
    const std::string folder = readable_.path();
    const std::string source = devhost::ExecutableDirectory();
    const RunResult copied = testing::RunShell(
        "chmod 755 " + Quote(folder) + " && cp " + Quote(source + "vesperine") + " " +
            Quote(source + "vesperine.so") + " " + Quote(source + "vesperine.pipl") + " " +
            Quote(folder) + " && chmod a+rX " + Quote(folder) + "/*",
        folder);
    return copied.status == 0 ? folder + "/vesperine" : "";
  }

  testing::ScratchFolder readable_;
};

// What `echo x > OUT` would refuse is refused, as cp refuses it; root may write anything.
TEST_P(CallersRights, DecideWhetherAnExistingOutputIsReplaced) {
  const RightsCase& c = GetParam();
  const bool root = geteuid() == 0;
  if (!root && (c.fileOfAnotherUser || c.callerIsRoot))
    GTEST_SKIP() << "another user's files and root's runs need the tests to run as root";
  // As root, the ordinary user is nobody, started with setpriv; each is the other's other user.
  const uid_t caller = root && !c.callerIsRoot ? 65534 : geteuid();
  const std::string asCaller =
      caller == geteuid() ? "" : "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6));
  ASSERT_EQ(chmod(folder_.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("home").c_str(), 0755), 0);
  const std::string out = Path("home/out");
  WriteBytes(out, "the file before");
  if (root) {
    ASSERT_EQ(chown(Path("home").c_str(), caller, caller), 0);
    const uid_t owner = !c.fileOfAnotherUser ? caller : caller == 0 ? 65534 : 0;
    ASSERT_EQ(chown(out.c_str(), owner, owner), 0);
  }
  ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
  struct stat before;
  ASSERT_EQ(stat(out.c_str(), &before), 0);

  const std::string input = Path(c.args[1] == "--raw" ? "in.raw" : "in.png");
  std::string command = Binary();
  if (!asCaller.empty()) {
    command = ReadableCommand();
    ASSERT_NE(command, "") << "no copy of the command that " << caller << " can run";
  }
  // From a folder the caller may enter, so that its shell says nothing of the one it left.
  const RunResult r =
      Shell("cd / && " + asCaller + CommandLine(WithFiles(c.args, input, out), command));

  struct stat after;
  ASSERT_EQ(stat(out.c_str(), &after), 0);
  if (c.refused) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vesperine: " + out + ": Permission denied\n");
    EXPECT_EQ(ReadText(out), "the file before");
    EXPECT_EQ(after.st_ino, before.st_ino);
  } else {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(ReadText(out), "the file before");
  }
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(DirectoryEntries(Path("home")), (std::set<std::string>{"out"}));
}

INSTANTIATE_TEST_SUITE_P(
    Owners, CallersRights,
    ::testing::Values(
        RightsCase{"WriteProtectedFile", {"key", "IN", "OUT"}, false, 0444, false, true},
        RightsCase{"WriteProtectedRawOutput", {"key", "--raw", "8x6", "IN", "OUT"}, false, 0444,
                   false, true},
        RightsCase{"WriteProtectedSheet", {"sheet", "IN", "OUT"}, false, 0444, false, true},
        RightsCase{"AnotherUsersFile", {"key", "IN", "OUT"}, true, 0644, false, true},
        RightsCase{"RootOnAWriteProtectedFile", {"key", "IN", "OUT"}, false, 0444, true, false},
        RightsCase{"RootOnAnotherUsersFile", {"key", "IN", "OUT"}, true, 0600, true, false}),
    testing::CaseName());

// --- OUTPUT and --preview naming one file ---

struct SameFileCase {
  const char* name;
  std::string setup;     // shell commands run in the folder first
  std::string output;    // OUTPUT, in the folder
  std::string preview;   // the --preview path, in the folder
  std::string redirect;  // the shell's redirections for the run
  std::string message;
};

class PreviewOnTheOutput : public CommandTest, public ::testing::WithParamInterface<SameFileCase> {
 protected:
  std::map<std::string, std::string> Contents() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : DirectoryEntries(folder_.path()))
      files[name] = S_ISREG(ModeOf(Path(name))) ? ReadText(Path(name)) : "not a file";
    return files;
  }
};

TEST_P(PreviewOnTheOutput, IsRefusedBeforeAnyWrite) {
  const SameFileCase& c = GetParam();
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  ASSERT_EQ(Shell("cd " + Quote(folder_.path()) + " && " + c.setup).status, 0);
  const std::map<std::string, std::string> before = Contents();
  const RunResult r = Shell("cd " + Quote(folder_.path()) + " && vesperine key in.png " + c.output +
                            " --preview " + c.preview + " " + c.redirect);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vesperine: OUTPUT and --preview " + c.message + "\n");
  EXPECT_EQ(Contents(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Names, PreviewOnTheOutput,
    ::testing::Values(
        SameFileCase{"Directly", "echo before > out.png", "out.png", "out.png", "",
                     "name the same file"},
        SameFileCase{"NewUnderAnotherSpelling", "mkdir sub", "out.png", "sub/../out.png", "",
                     "name the same file"},
        SameFileCase{"ThroughASymlink", "echo before > out.png && ln -s out.png link.png",
                     "out.png", "link.png", "", "name the same file"},
        SameFileCase{"ThroughADanglingSymlink", "ln -s out.png link.png", "out.png", "link.png",
                     "", "name the same file"},
        SameFileCase{"HardLink", "echo before > out.png && ln out.png hard.png", "out.png",
                     "hard.png", "", "name the same file"},
        SameFileCase{"StandardOutputTwice", "echo before > both.bin", "-", "/dev/stdout",
                     ">> both.bin", "both write to standard output"},
        SameFileCase{"TwoDescriptorsOnOneOpenFile", "echo before > both.bin", "/dev/fd/3",
                     "/dev/stdout", ">> both.bin 3>&1", "name the same file"},
        SameFileCase{"DescriptorOnTheOutputFile", "echo before > out.png", "out.png",
                     "/dev/fd/3", "3>> out.png", "name the same file"},
        SameFileCase{"TwoDescriptorsOnOnePipe", "touch piped.bin", "/dev/fd/3", "/dev/stdout",
                     "3>&1 | cat > piped.bin", "name the same file"}),
    testing::CaseName());

// --- Reading a PNG from a stream that stays open ---

// A producer that sends a picture and keeps the pipe open, as an encoder between frames does:
// the command keys the picture as soon as it has it, without waiting for the end of the stream.
TEST_F(CommandTest, PngFromAnOpenPipeIsKeyedWithoutWaitingForTheEnd) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(), &error));
  ASSERT_EQ(Run({"key", Path("in.png"), Path("file.png"), "--color", "00ff00"}).status, 0);
  int producer[2] = {-1, -1};
  ASSERT_EQ(pipe2(producer, O_CLOEXEC), 0);
  // More after the picture than the command would ever want buffered: it is left unread.
  const std::string picture = ReadText(Path("in.png")) + std::string(4096, 'x');
  ASSERT_LT(picture.size(), size_t(65536));  // all of it fits in the pipe
  ASSERT_EQ(write(producer[1], picture.data(), picture.size()), ssize_t(picture.size()));
  Inherited from;
  from.input = producer[0];
  const pid_t pid = Start({"key", "-", Path("piped.png"), "--color", "00ff00"}, from, Path("errors"));
  ASSERT_GT(pid, 0);
  close(producer[0]);
  int status = 0;
  const bool ended = Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; });
  close(producer[1]);
  if (!ended) {
    kill(pid, SIGKILL);
    ExitStatus(pid);
  }
  ASSERT_TRUE(ended) << "the command waited for the end of its input";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadText(Path("errors"));
  EXPECT_TRUE(ReadText(Path("piped.png")) == ReadText(Path("file.png")));
}

// --- A replaced file reaches the disk before its name ---

TEST_F(CommandTest, TemporaryFileIsSyncedBeforeItsRename) {
  if (std::system("command -v strace > /dev/null") != 0) GTEST_SKIP() << "no strace";
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6));
  for (const std::string& args : {std::string("key in.png out.png --preview preview.png"),
                                  std::string("key --raw 8x6 in.raw out.raw"),
                                  std::string("sheet in.png sheet.png")}) {
    // LeakSanitizer cannot run under ptrace; the leak check is the other tests' business.
    const RunResult r = Shell("cd " + Quote(folder_.path()) +
                              " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 "
                              "strace -f -qq -o trace -e trace=fsync,rename,linkat " +
                              Quote(Binary()) + " " + args + " && cat trace && rm trace");
    ASSERT_EQ(r.status, 0) << r.err;
    // Each new file is synced before it takes the output's name, by a link or a rename.
    std::istringstream lines(r.out);
    std::set<std::string> synced;
    int placed = 0;
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, std::regex("fsync\\(([0-9]+)\\) += 0"))) synced.insert(m[1]);
      if (std::regex_search(line, m, std::regex("(rename|linkat)\\(.*\\) += 0"))) {
        ++placed;
        EXPECT_FALSE(synced.empty()) << args << ": " << line << " with no fsync before it";
        synced.clear();
      }
    }
    EXPECT_GE(placed, 1) << args << "\n" << r.out;
  }
}

}  // namespace
}  // namespace vesperine
