// The vesperine command end to end: the built program run as a person runs it.
#include "tests/cli/CommandFixture.h"

namespace vesperine {
namespace {

// The command and the in-process host must agree pixel for pixel. RenderInProcess is told only the
// similarity and whether to show the matte, so High smoothing and the drop shadow typed here have
// to match what it sets itself.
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
  // A format without the colour flag turns green into some middle grey, which the key 00FF00 would
  // no longer match. Black stays black in grey, so it takes green's place.
  if ((GetParam().format & PNG_FORMAT_FLAG_COLOR) == 0)  // grey: key black instead
    for (int32_t x = 0; x < 2; ++x) input.at(x, 0) = input.at(x, 1) = {0, 0, 0, 255};
  ASSERT_TRUE(WritePngAs(Path("in.png"), input, GetParam().format));
  // One spelling has a leading # and the other none; the command has to take both.
  const std::string key = (GetParam().format & PNG_FORMAT_FLAG_COLOR) ? "#00FF00" : "000000";
  const RunResult r = Run({"key", Path("in.png"), Path("out.png"), "--color", key});
  ASSERT_EQ(r.status, 0) << r.err;
  const Picture out = ReadBack(Path("out.png"));
  ASSERT_EQ(out.width, 4);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, y).alpha, x < 2 ? 0 : 255) << x << "," << y;
}

// The two linear formats hold 16 bits a channel in linear light. Zero and full channels stay zero
// and full when brought down to 8 bits, so the key still matches.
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

// Pixels 0 and 1 share a colour. Picking 1,0 therefore clears pixel 0 as well, which shows that
// the colour is keyed and not the picked position; picking 2,0 turns the result round.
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

// A similarity of 0.5 drops only the pixel equal to the key, while 1 also takes in neighbours that
// differ in the lowest bit of a channel: 1 and 0 both halve to 0, and 254 and 255 both halve to
// 127.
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
  // The whole text is compared, so the names, their order and the zero lines are fixed, and
  // nothing else may go to standard output.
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

// The version macro has to be a string literal to join its neighbours, and ExecutableDirectory has
// to end in a slash, as the file name is put straight after it.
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
  // Each flag puts one copy of the module into the prefix: installed into lib/vesperine, beside
  // into bin. Both may be set, which is how the order of the search is tested.
  bool installed, beside;
  const char* loaded;  // relative to the prefix; null: nothing to load
};

class ModuleLayouts : public CommandTest, public ::testing::WithParamInterface<ModuleLayoutCase> {};

TEST_P(ModuleLayouts, DecideWhichModuleTheCommandLoads) {
  const ModuleLayoutCase& c = GetParam();
  const std::string built = devhost::ExecutableDirectory();
  std::string setup = "mkdir -p " + Quote(Path("prefix/bin")) + " && cp " + Quote(BuiltCommand()) +
                      " " + Quote(Path("prefix/bin/"));
  // Each call adds to the one shell line, joined by &&, so a failing step fails the whole setup
  // and the assertion after it. The module's .pipl file travels with it.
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
    // With neither copy there, the message names the place beside the command, the one that comes
    // second in the search.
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

// Nine frames do not divide evenly among four jobs, so the work cannot end on a full round. The
// output still has to come out whole and in the order of the input.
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
  // Four bytes a pixel: 9 times 64 times 48 times 4 is 110592. Without this check two equally
  // short or empty files would pass as equal.
  EXPECT_EQ(a.size(), size_t(9 * 64 * 48 * 4));
  // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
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
    // The similarity of 4 is repeated in WholeFrame, and High and the shadow are RenderInProcess's
    // own settings. A change in one place without the others breaks the comparison.
    std::vector<std::string> typed = {"--color", "00ff00", "--similarity", "4",
                                      "--smoothing", "high", "--drop-shadow"};
    if (matte) typed.push_back("--mask-only");
    return typed;
  }
  static std::vector<Pixel8> WholeFrame(const Picture& input, bool matte) {
    return RenderInProcess(input, "4", matte);
  }

  // Written in front of the command, the variable is set for that run alone and not for the test
  // process. Quoting keeps a value with a trailing space intact.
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

// Each frame has its own seed, 30 to 33, so that frames written in the wrong order differ from the
// expected stream, as well as frames rendered wrongly.
TEST_F(BandedFrames, RawFramesOnAnyThreadsAndJobsAreTheWholeFramesRenders) {
  constexpr int kFrames = 4;
  std::string stream, expected;
  for (int f = 0; f < kFrames; ++f) {
    const Picture frame = Scene(uint32_t(30 + f));
    // The raw stream is the pixels' memory as it stands, four bytes each and no header between
    // frames, so frames can simply be joined.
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
  // The pairs cover more threads than jobs, more jobs than threads (2 and 3), and more jobs than
  // the four frames there are (16).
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
  // A word, a value below the range, the first value above it, and a number with a trailing space,
  // which has to be refused and not trimmed.
  for (const char* threads : {"lots", "-2", "257", "4 "}) {
    SCOPED_TRACE(std::string("VESPERINE_THREADS=") + threads);
    std::vector<std::string> args = {"key", Path("in.png"), Path("out.png")};
    for (const std::string& option : Typed(false)) args.push_back(option);
    const RunResult r = RunWithThreads(threads, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // MatchesRegex has to match all of standard error, so this one line is the only one allowed.
    // The number of threads used instead depends on the machine and is left open.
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
  // The threads for each frame are threads divided by jobs, rounded down, and at least 1; the pool
  // is that times the jobs. For 15 and 4 this gives 3 and 12, for 15 and 2 it gives 7 and 14. Once
  // several jobs leave a frame a single thread, the pool is 1: 15 and 8 give 1 and 1.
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
  // The quiet half has already been checked by now; only the half that needs a terminal is
  // skipped.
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
  // With -e, script returns the status of the command it ran, so a failing command shows up here.
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_THAT(shown.out, ::testing::ContainsRegex("frames 3 +[0-9.]+ fps"));
  EXPECT_EQ(ReadText(Path("a.raw")), ReadText(Path("b.raw")));
}

// The two dashes stand for standard input and standard output. The command is called by its bare
// name, which Shell has to make findable.
TEST_F(CommandTest, RawStreamThroughPipes) {
  WriteBytes(Path("in.raw"), RawClip(3));
  const RunResult r =
      Shell("cat " + Quote(Path("in.raw")) + " | vesperine key --raw 64x48 --color 00ff00 - - | cat > " +
            Quote(Path("out.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = ReadText(Path("out.raw"));
  // A shell pipeline normally reports the status of its last command, here cat, so the full 36864
  // bytes are what show that the frames came through.
  ASSERT_EQ(out.size(), size_t(3 * 64 * 48 * 4));
  EXPECT_EQ(uint8_t(out[3]), 0);                // frame 0, pixel (0,0): green, keyed
  // Alpha is the fourth byte of a pixel, so pixel 63 has it at 63 times 4 plus 3, byte 255. The
  // cast matters where char is signed: 255 would otherwise read as -1.
  EXPECT_EQ(uint8_t(out[(63) * 4 + 3]), 255);   // pixel (63,0): red, kept
}

TEST_F(CommandTest, FfmpegPipelineKeysAVideoClip) {
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  WriteBytes(Path("in.raw"), RawClip(5));
  // Encode a lossless clip, then run the documented pipeline, then decode the result.
  const std::string clip = Quote(Path("clip.mkv")), keyed = Quote(Path("keyed.mov"));
  // A raw file carries no size or format of its own, so ffmpeg has to be told both. FFV1 loses
  // nothing, so the command receives the pixels as generated.
  RunResult r = Shell("ffmpeg -v error -f rawvideo -pix_fmt bgra -s 64x48 -i " + Quote(Path("in.raw")) +
                      " -c:v ffv1 -pix_fmt bgra " + clip);
  ASSERT_EQ(r.status, 0) << r.err;
  // The result goes into QuickTime Animation, which can hold an alpha channel; a codec without one
  // would lose the matte before it could be checked.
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
    // Row 10, pixel 63 is pixel 703 of the frame, so its alpha lies 2815 bytes in.
    EXPECT_EQ(uint8_t(back[frame + (10 * 64 + 63) * 4 + 3]), 255) << "frame " << f;  // red: kept
  }
}

}  // namespace
}  // namespace vesperine
