// `vesperine key` over many frames: numbered sequences, frame ranges of sequences and raw
// streams, --resume after a run that was killed, --jobs, the progress shown, and a shot keyed
// by a Slurm job array on a one-node cluster of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/FramePattern.h"
#include "cli/FrameRange.h"
#include "cli/Picture.h"
#include "devhost/EffectModule.h"
#include "testkit/ImageFixtures.h"
#include "tests/ShellCommand.h"
#include "tests/TestCases.h"

namespace vesperine {
namespace {

using cli::Picture;
using testing::BuiltCommand;
using testing::Quote;
using testing::ReadText;
using testing::RunResult;
using testing::VisibleFiles;
using ::testing::HasSubstr;
using testing::operator<<;

// Each file of a folder with its bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  // Name and bytes together make one value of a folder, so that a single == between two folders
  // catches a missing file, an extra one and a changed byte alike.
  std::map<std::string, std::string> files;
  for (const std::string& name : VisibleFiles(folder)) files[name] = ReadText(folder + "/" + name);
  return files;
}

// Frame f of a shot: a keyable scene of its own, so that frames put in the wrong place show.
Picture Frame(int f, int32_t width = 24, int32_t height = 16) {
  // The seed is 1000 + f, so frame 7 is painted from seed 1007. A test that needs a frame again,
  // as the raw tests do, paints it anew from its number.
  devhost::HostImage image(width, height);
  testing::PaintKeyableScene(image, 0x00FF00, uint32_t(1000 + f));
  Picture p(width, height);
  p.pixels = image.Pixels();
  // The input goes in fully opaque, whatever alpha the painted scene came with.
  for (Pixel8& px : p.pixels) px.alpha = 255;
  return p;
}

// The file name of frame f as printf writes `format` (one %d or %0Nd field).
std::string Named(const char* format, int f) {
  // The format is not a literal, so the compiler can't check it: it must hold exactly one int
  // field, with a percent sign of the name written %%. A name over 255 characters would be cut
  // short, not written past the buffer.
  char name[256];
  std::snprintf(name, sizeof name, format, f);
  return name;
}

// Both ends are included: Frames(7, 11) gives 7, 8, 9, 10, 11, and a first above last gives none.
// The step must be above 0, or the loop would not move towards its end.
std::vector<int> Frames(int first, int last, int step = 1) {
  std::vector<int> frames;
  for (int f = first; f <= last; f += step) frames.push_back(f);
  return frames;
}

// Key() puts these at the end of its command lines, and the tests that build a command line
// themselves add the same ones. Outputs are compared byte for byte between runs, so a run with
// other options would differ for that reason alone. ResumeAfterAStop also counts on their number
// to cut them off again.
const std::vector<std::string> kKey = {"--color", "00ff00", "--similarity", "12",
                                       "--smoothing", "high", "--drop-shadow"};

// A case that is not a pattern comes in two kinds: with a refusal the text is a faulty pattern and
// the error must say so; with "" it is an ordinary path, and the error must stay empty.
struct FieldCase {
  const char* name;
  const char* path;
  bool taken;            // a pattern; else not one, with `refusal` in the error ("" for none)
  const char* frame7;    // the path of frame 7
  const char* frame1234;  // and of frame 1234
  const char* refusal = "";
};

class PatternFields : public ::testing::TestWithParam<FieldCase> {};

TEST_P(PatternFields, NameTheFramesAsPrintfWould) {
  const FieldCase& c = GetParam();
  cli::FramePattern pattern;
  std::string error;
  ASSERT_EQ(cli::ParseFramePattern(c.path, &pattern, &error), c.taken) << error;
  if (!c.taken) {
    // Every string contains the empty one, so this line proves nothing for a case without a
    // refusal; the next line then demands that there be no error at all.
    EXPECT_THAT(error, HasSubstr(c.refusal));
    EXPECT_EQ(error.empty(), std::string(c.refusal).empty()) << error;
    return;
  }
  EXPECT_EQ(pattern.PathOf(7), c.frame7);
  EXPECT_EQ(pattern.PathOf(1234), c.frame1234);
  // Each path names its frame back, and no other way of writing the number does.
  for (const int64_t frame : {int64_t(7), int64_t(1234)}) {
    // FrameOf is given the file name without its folder. For a path with no slash find_last_of
    // returns npos, and npos + 1 wraps to 0, so substr keeps the whole path.
    const std::string path = pattern.PathOf(frame);
    // Starting from -1, which is none of the frames asked for, shows a FrameOf that returns true
    // without setting the number.
    int64_t back = -1;
    EXPECT_TRUE(pattern.FrameOf(path.substr(path.find_last_of('/') + 1), &back)) << path;
    EXPECT_EQ(back, frame);
  }
  int64_t frame = -1;
  const std::string name = pattern.PathOf(7).substr(pattern.PathOf(7).find_last_of('/') + 1);
  // One more zero goes in where the number starts: plate.0007.png becomes plate.00007.png, and
  // plate.7.png becomes plate.07.png. Both still read as 7, but printf would not write them so,
  // and taking them would give one frame two files. The prefix is measured on the file name, so it
  // must not include the folder.
  const std::string widened = name.substr(0, pattern.prefix.size()) + "0" +
                              name.substr(pattern.prefix.size());
  EXPECT_FALSE(pattern.FrameOf(widened, &frame)) << widened;
}

// The width of a field is a minimum: %03d writes 7 as 007 but 1234 in full. Only the file name is
// read for fields, so the # in the folder take#2 stays as it is, while %% in the name comes out as
// a single percent sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, PatternFields,
    ::testing::Values(
        FieldCase{"Padded", "shot/plate.%04d.png", true, "shot/plate.0007.png",
                  "shot/plate.1234.png"},
        FieldCase{"Unpadded", "plate.%d.png", true, "plate.7.png", "plate.1234.png"},
        FieldCase{"PaddedToOne", "plate.%01d.png", true, "plate.7.png", "plate.1234.png"},
        FieldCase{"Hashes", "/shots/plate.######.png", true, "/shots/plate.000007.png",
                  "/shots/plate.001234.png"},
        FieldCase{"OneHash", "plate#.png", true, "plate7.png", "plate1234.png"},
        FieldCase{"PercentOfTheName", "50%%_%03d.png", true, "50%_007.png", "50%_1234.png"},
        FieldCase{"FieldFirst", "/%02d", true, "/07", "/1234"},
        FieldCase{"FoldersAreTakenAsWritten", "take#2/%d%%.png", true, "take#2/7%.png",
                  "take#2/1234%.png"},
        FieldCase{"NoField", "take#2/plate.png", false, "", ""},
        FieldCase{"OnlyPercents", "100%%.png", false, "", ""},
        FieldCase{"SpacePadded", "plate.%4d.png", false, "", "", "starts no frame field"},
        FieldCase{"Hexadecimal", "plate.%x.png", false, "", "", "starts no frame field"},
        FieldCase{"TenDigits", "plate.%010d.png", false, "", "", "N from 1 to 9"},
        FieldCase{"ZeroWidth", "plate.%00d.png", false, "", "", "N from 1 to 9"},
        FieldCase{"TenHashes", "plate.##########.png", false, "", "", "more than 9 digits"},
        FieldCase{"TwoFields", "plate.%d.#.png", false, "", "", "more than one frame field"}),
    testing::CaseName());

// An end without a value is an open one, to be settled by the sequence the range is used on. For a
// refused text only `parsed` is compared; the values after it are fillers.
struct RangeTextCase {
  const char* name;
  const char* text;
  bool parsed;
  std::optional<int64_t> first, last;
  int64_t step;
};

class RangeTexts : public ::testing::TestWithParam<RangeTextCase> {};

TEST_P(RangeTexts, ParseOrAreRefused) {
  const RangeTextCase& c = GetParam();
  cli::FrameRange range;
  ASSERT_EQ(cli::ParseFrameRange(c.text, &range), c.parsed);
  if (!c.parsed) return;
  EXPECT_EQ(range.first, c.first);
  EXPECT_EQ(range.last, c.last);
  EXPECT_EQ(range.step, c.step);
}

// A short name for the open end, so that the table below reads in columns.
constexpr std::nullopt_t kOpen = std::nullopt;
// A leading dash means an open start, so "-5" is everything up to 5 and not a negative number;
// that leaves "-3-5" with one dash too many. A single number is a range of one, first and last
// alike. Nine digits are the most a number may have, the same limit as for the field of a pattern.
INSTANTIATE_TEST_SUITE_P(
    Cases, RangeTexts,
    ::testing::Values(RangeTextCase{"Both", "1001-1100", true, 1001, 1100, 1},
                      RangeTextCase{"OpenEnd", "5-", true, 5, kOpen, 1},
                      RangeTextCase{"OpenStart", "-5", true, kOpen, 5, 1},
                      RangeTextCase{"One", "0", true, 0, 0, 1},
                      RangeTextCase{"Step", "1-9x4", true, 1, 9, 4},
                      RangeTextCase{"StepOfOpenEnds", "3-x2", true, 3, kOpen, 2},
                      RangeTextCase{"NineDigits", "999999999", true, 999999999, 999999999, 1},
                      RangeTextCase{"TenDigits", "1000000000", false, kOpen, kOpen, 1},
                      RangeTextCase{"Empty", "", false, kOpen, kOpen, 1},
                      RangeTextCase{"Dash", "-", false, kOpen, kOpen, 1},
                      RangeTextCase{"ThreeParts", "1-2-3", false, kOpen, kOpen, 1},
                      RangeTextCase{"Negative", "-3-5", false, kOpen, kOpen, 1},
                      RangeTextCase{"NoStep", "1-9x", false, kOpen, kOpen, 1},
                      RangeTextCase{"StepAlone", "x2", false, kOpen, kOpen, 1},
                      RangeTextCase{"Spaces", "1 - 9", false, kOpen, kOpen, 1},
                      RangeTextCase{"Backwards", "9-1", false, kOpen, kOpen, 1}),
    testing::CaseName());

// The files are made in a fresh folder. `pattern` is the file name part of what must be found
// there, and an empty one means the folder is refused with `refusal` in the error.
struct FolderCase {
  const char* name;
  std::vector<const char*> files;
  const char* pattern;  // "" when refused
  const char* refusal = "";
};

class SequenceFolders : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SequenceFolders, NameTheirOneSequence) {
  const FolderCase& c = GetParam();
  testing::ScratchFolder folder;
  ASSERT_TRUE(folder.Make("vesperine-folder"));
  // The unnamed stream closes at the end of the statement, so each file is complete before the
  // search. They hold a line of text and no picture, even those called .png: the sequence has to
  // be found by the names alone.
  for (const char* file : c.files) std::ofstream(folder.Path(file)) << "frame\n";
  cli::FramePattern pattern;
  std::string error;
  const bool found = cli::FindSequenceInFolder(folder.path(), &pattern, &error);
  if (std::string(c.pattern).empty()) {
    EXPECT_FALSE(found);
    EXPECT_THAT(error, HasSubstr(c.refusal));
    return;
  }
  ASSERT_TRUE(found) << error;
  // The pattern found carries the folder in front, so that it can be used as if it had been typed
  // as INPUT.
  EXPECT_EQ(pattern.Text(), folder.Path(c.pattern));
}

// A leading zero decides between the two ways of numbering: 0998, 0999, 1000 can only be %04d,
// while 998, 999, 1000 have no zero in front and grow in width, so they are %d. 01 beside 1 fits
// neither and is refused. Of several numbers in a name, the last one counts the frames.
INSTANTIATE_TEST_SUITE_P(
    Cases, SequenceFolders,
    ::testing::Values(
        FolderCase{"Padded", {"p.0998.png", "p.0999.png", "p.1000.png"}, "p.%04d.png"},
        FolderCase{"Unpadded", {"p.998.png", "p.999.png", "p.1000.png"}, "p.%d.png"},
        FolderCase{"LastDigitsAreTheFrame", {"s2_t3_01.png", "s2_t3_02.png"}, "s2_t3_%02d.png"},
        FolderCase{"UpperCaseExtension", {"A_001.PNG", "A_002.PNG"}, "A_%03d.PNG"},
        FolderCase{"OtherFilesLeftOut",
                   {"p.01.png", ".p.02.png.tmp-abcdef", "notes.txt", "p.jpg", "logo.png"},
                   "p.%02d.png"},
        FolderCase{"NumberedTwoWays", {"p.01.png", "p.1.png"}, "", "p.1.png is not numbered as"},
        FolderCase{"TwoSequences", {"a.1.png", "b.1.png"}, "", "more than one sequence"},
        FolderCase{"NoNumbers", {"logo.png", "notes.txt"}, "", "no numbered PNG files"}),
    testing::CaseName());

// Each test gets a scratch folder of its own, makes its inputs in it and runs the built command on
// them through a shell, so what is checked is the exit status, the text shown and the files left
// behind.
class SequenceTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test writes its files without
  // a scratch folder.
  void SetUp() override { ASSERT_TRUE(folder_.Make("vesperine-sequence")); }

  std::string Path(const std::string& name) const { return folder_.Path(name); }

  // A folder of the test's, made.
  std::string Folder(const std::string& name) const {
    // Asking twice for the same name is reported, as mkdir fails on a folder that exists. It is
    // EXPECT because ASSERT can only be used in a function that returns void.
    EXPECT_EQ(mkdir(Path(name).c_str(), 0755), 0) << name;
    return Path(name);
  }

  // Frames written as `format` names them in `folder`.
  void WriteFrames(const std::string& folder, const char* format, const std::vector<int>& frames,
                   int32_t width = 24, int32_t height = 16) const {
    std::string error;
    // A failed ASSERT leaves this helper but not the test that called it: the failure is recorded
    // and the test goes on with the frames written so far.
    for (int f : frames)
      ASSERT_TRUE(cli::WritePng(folder + "/" + Named(format, f), Frame(f, width, height), &error))
          << error;
  }

  static std::string CommandLine(const std::vector<std::string>& args) {
    // The line is read by a shell, so each argument is quoted by itself: the patterns contain #
    // and %, and a path could contain spaces.
    std::string line = Quote(BuiltCommand());
    for (const std::string& a : args) line += " " + Quote(a);
    return line;
  }

  RunResult Shell(const std::string& line) const { return testing::RunShell(line, folder_.path()); }

  // `vesperine key` with the arguments and the key options of every run here.
  RunResult Key(std::vector<std::string> args) const {
    // The subcommand goes in front and the key options last, around what the caller gave: {"a",
    // "b"} runs as `key a b --color 00ff00 ...`. The vector is a copy, so callers can pass the
    // same arguments again.
    args.insert(args.begin(), "key");
    args.insert(args.end(), kKey.begin(), kKey.end());
    return Shell(CommandLine(args));
  }

  // Each frame keyed alone as a picture, as every sequence must key it.
  std::map<std::string, std::string> KeyedOneByOne(const std::string& inputs, const char* format,
                                                   const std::vector<int>& frames) const {
    // The pictures go into a folder beside the sequence's output, so they never show up when that
    // folder's contents are compared. mkdir's result is not looked at, because the folder may be
    // there from an earlier call.
    const std::string alone = Path("alone");
    mkdir(alone.c_str(), 0755);
    std::map<std::string, std::string> keyed;
    for (int f : frames) {
      const std::string name = Named(format, f);
      const RunResult r = Key({inputs + "/" + name, alone + "/" + name});
      EXPECT_EQ(r.status, 0) << r.err;
      // The results are filed under the input's name, which is also the name used in "alone"; a
      // caller whose outputs are named otherwise has to translate.
      keyed[name] = ReadText(alone + "/" + name);
    }
    return keyed;
  }

  testing::ScratchFolder folder_;
};

// Inputs and outputs are each described twice, once as the command is told and once for snprintf,
// because the command also takes # and whole folders, which printf knows nothing of. The two must
// describe the same names.
struct PatternCase {
  const char* name;
  const char* files;   // how the frames are named, for snprintf
  const char* input;   // INPUT in the folder "in", "" for the folder itself
  const char* output;  // OUTPUT in the folder "out", "" for the folder itself
  const char* keyed;   // how the outputs are named, for snprintf
  int first, last;
};

class Patterns : public SequenceTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(Patterns, KeyEveryFrameAsThePictureAloneIsKeyed) {
  const PatternCase& c = GetParam();
  const std::string in = Folder("in"), out = Folder("out");
  WriteFrames(in, c.files, Frames(c.first, c.last));
  // Files beside the sequence that are none of its frames.
  std::ofstream(in + "/notes.txt") << "shot 12\n";
  // Apart from its leading dot the name is that of a numbered PNG. Where INPUT is the folder,
  // counting it would make a second sequence of it.
  std::ofstream(in + "/.hidden.0003.png") << "not a frame\n";

  // An empty input or output leaves the folder with a slash at its end, which names the folder
  // itself. Three jobs let frames finish in another order than their numbers.
  const RunResult r = Key({in + "/" + c.input, out + "/" + c.output, "--jobs", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("keyed " + std::to_string(c.last - c.first + 1) + " frames"));
  std::map<std::string, std::string> expected;
  const std::map<std::string, std::string> alone = KeyedOneByOne(in, c.files, Frames(c.first, c.last));
  // From the input's name to the output's: in the case Hashes, frame 998 was keyed alone as
  // plate.0998.png and is expected as keyed.998.png.
  for (int f = c.first; f <= c.last; ++f) expected[Named(c.keyed, f)] = alone.at(Named(c.files, f));
  // Equality of the whole folder also rules out outputs made from the two extra files.
  EXPECT_EQ(Contents(out), expected);
}

// Hashes runs from 998 to 1002, so ### has to grow from three digits to four on the way. In
// FolderToPattern the names contain a percent sign of their own: a%b099.png is found in the folder
// and becomes k%99.png.
INSTANTIATE_TEST_SUITE_P(
    Cases, Patterns,
    ::testing::Values(
        PatternCase{"ZeroPadded", "plate.%04d.png", "plate.%04d.png", "keyed.%04d.png",
                    "keyed.%04d.png", 1, 5},
        // Unpadded numbers change width from 9 to 10.
        PatternCase{"Unpadded", "plate.%d.png", "plate.%d.png", "keyed_%d.png", "keyed_%d.png",
                    7, 11},
        PatternCase{"Hashes", "plate.%04d.png", "plate.####.png", "keyed.###.png",
                    "keyed.%03d.png", 998, 1002},
        PatternCase{"FolderToFolder", "shot_%05d.png", "", "", "shot_%05d.png", 0, 3},
        PatternCase{"FolderToPattern", "a%%b%03d.png", "", "k%%%d.png", "k%%%d.png", 99, 101}),
    testing::CaseName());

// `keyed` lists the frame numbers that must come out of a sequence of frames 1 to 12.
struct RangeCase {
  const char* name;
  const char* frames;
  std::vector<int> keyed;
};

class Ranges : public SequenceTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(Ranges, KeyTheFramesTheyName) {
  const RangeCase& c = GetParam();
  const std::string in = Folder("in"), out = Folder("out");
  WriteFrames(in, "p.%03d.png", Frames(1, 12));
  const RunResult r = Key({in + "/p.%03d.png", out + "/k.%03d.png", "--frames", c.frames});
  ASSERT_EQ(r.status, 0) << r.err;
  std::set<std::string> expected;
  for (int f : c.keyed) expected.insert(Named("k.%03d.png", f));
  // Only the names are compared here; what is in the files is the business of the Patterns tests.
  EXPECT_EQ(VisibleFiles(out), expected);
}

// Steps count from the first frame of the range, and an open start is the first frame of the
// sequence: -12x5 gives 1, 6, 11. The last frame is keyed only if a step lands on it, as 11 does
// in 2-11x3, from 2 by way of 5 and 8.
INSTANTIATE_TEST_SUITE_P(Cases, Ranges,
                         ::testing::Values(RangeCase{"Both", "3-7", Frames(3, 7)},
                                           RangeCase{"FromTheStart", "-4", Frames(1, 4)},
                                           RangeCase{"ToTheEnd", "9-", Frames(9, 12)},
                                           RangeCase{"Whole", "1-12", Frames(1, 12)},
                                           RangeCase{"OneFrame", "12", {12}},
                                           RangeCase{"Step", "2-11x3", {2, 5, 8, 11}},
                                           RangeCase{"StepFromTheStart", "-12x5", {1, 6, 11}},
                                           RangeCase{"StepToTheEnd", "10-x2", {10, 12}}),
                         testing::CaseName());

struct RefusedCase {
  const char* name;
  // "IN" and "OUT" are the sequence's patterns, "FIRST" its first frame, "OTHER" a pattern of
  // no frames there, "OUT/NAME" a name in the output's folder.
  std::vector<std::string> args;
  std::string message;
};

// Each case must end with status 1, a single line of error and an empty output folder, so the
// refusal has to come before the first frame is put in place.
class Refused : public SequenceTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, FailsWithOneLineAndKeysNothing) {
  const RefusedCase& c = GetParam();
  const std::string in = Folder("in"), out = Folder("out");
  WriteFrames(in, "p.%02d.png", {1, 2, 3, 4, 5, 7, 8});  // frame 6 is missing
  const std::map<std::string, std::string> words = {{"IN", in + "/p.%02d.png"},
                                                    {"OUT", out + "/k.%02d.png"},
                                                    {"FIRST", in + "/p.01.png"},
                                                    {"OTHER", in + "/q.%02d.png"}};
  std::vector<std::string> args;
  // A placeholder is replaced only when it is the whole argument, so "OUT" becomes the output
  // pattern. "OUT/one.png" is not in the map; dropping its first three characters leaves
  // "/one.png", which goes behind the output folder. Options and numbers pass through as they are.
  for (const std::string& a : c.args)
    args.push_back(words.count(a) != 0      ? words.at(a)
                   : a.rfind("OUT/", 0) == 0 ? out + a.substr(3)
                                             : a);
  const RunResult r = Key(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr(c.message));
  // Exactly one newline, so neither a usage text nor a second message comes with the error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_THAT(VisibleFiles(out), ::testing::IsEmpty());
}

// Frame 6 is absent from the input, so cases about something else pass --skip-missing where the
// gap could be refused first. FrameOverMaxPixels relies on the default size of the frames: 24 x 16
// is 384 pixels, over the 10 allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Refused,
    ::testing::Values(
        RefusedCase{"PastTheEnd", {"IN", "OUT", "--frames", "5-9"},
                    "--frames 5-9: the sequence ends at frame 8 ("},
        RefusedCase{"OpenStartPastTheEnd", {"IN", "OUT", "--frames", "-10"},
                    "the sequence ends at frame 8"},
        RefusedCase{"BeforeTheStart", {"IN", "OUT", "--frames", "0-3"},
                    "--frames 0-3: the sequence starts at frame 1 ("},
        RefusedCase{"MissingFrame", {"IN", "OUT"}, "frame 6 is missing: "},
        RefusedCase{"MissingFrameInTheRange", {"IN", "OUT", "--frames", "5-7"},
                    "p.06.png (1 missing in all; --skip-missing"},
        RefusedCase{"Backwards", {"IN", "OUT", "--frames", "5-3"}, "--frames 5-3: expected"},
        RefusedCase{"NoStep", {"IN", "OUT", "--frames", "1-5x0"}, "--frames 1-5x0: expected"},
        RefusedCase{"NotANumber", {"IN", "OUT", "--frames", "a-b"}, "--frames a-b: expected"},
        RefusedCase{"NoSuchFrames", {"OTHER", "OUT"}, "no frame so named in"},
        RefusedCase{"OutputOverTheInput", {"IN", "IN", "--skip-missing"},
                    "INPUT and OUTPUT name the same file"},
        RefusedCase{"OutputIsOnePicture", {"IN", "OUT/one.png"}, "name the output frames with a pattern"},
        RefusedCase{"TwoFields", {"IN", "OUT/k.%02d.%02d.png"}, "more than one frame field"},
        RefusedCase{"FieldNotTaken", {"IN", "OUT/k.%4d.png"}, "starts no frame field"},
        RefusedCase{"PreviewOfASequence", {"IN", "OUT", "--preview", "OUT/p.png"}, "--preview: for one"},
        RefusedCase{"RangeOfOnePicture", {"FIRST", "OUT/one.png", "--frames", "1"},
                    "--frames: for a sequence"},
        RefusedCase{"ResumeOfARawStream", {"--raw", "8x6", "FIRST", "OUT/one.raw", "--resume"},
                    "--resume: for a sequence of pictures, not a raw stream"},
        RefusedCase{"FrameOverMaxPixels", {"IN", "OUT", "--skip-missing", "--max-pixels", "10"},
                    "more than --max-pixels allows (10)"},
        RefusedCase{"JobsNotInDecimal", {"IN", "OUT", "--skip-missing", "--jobs", "0x2"},
                    "--jobs 0x2: expected a whole number of frames from 1 to 256"}),
    testing::CaseName());

TEST_F(SequenceTest, SkipMissingKeysTheFramesThereAre) {
  const std::string in = Folder("in"), out = Folder("out");
  // The sequence runs from 1 to 8 with 4, 6 and 7 absent, hence five frames keyed and three
  // skipped.
  WriteFrames(in, "p.%02d.png", {1, 2, 3, 5, 8});
  const RunResult r = Key({in + "/p.%02d.png", out + "/k.%02d.png", "--skip-missing"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("keyed 5 frames"));
  EXPECT_THAT(r.err, HasSubstr("3 frames missing, skipped"));
  EXPECT_EQ(VisibleFiles(out),
            (std::set<std::string>{"k.01.png", "k.02.png", "k.03.png", "k.05.png", "k.08.png"}));
}

TEST_F(SequenceTest, AFolderOfTwoSequencesIsNamedAndRefused) {
  const std::string in = Folder("in"), out = Folder("out");
  WriteFrames(in, "a.%04d.png", {1, 2});
  WriteFrames(in, "b.%d.png", {1, 2});
  const RunResult r = Key({in, out});
  EXPECT_EQ(r.status, 1);
  // The error has to give each sequence as a pattern that can be pasted back as INPUT, with its
  // own way of numbering: %04d for a.0001.png, %d for b.1.png.
  EXPECT_THAT(r.err, HasSubstr("more than one sequence (" + in + "/a.%04d.png, " + in + "/b.%d.png)"));
}

TEST_F(SequenceTest, JobsOneToSixteenWriteTheSameFiles) {
  const std::string in = Folder("in");
  WriteFrames(in, "p.%03d.png", Frames(1, 20), 96, 64);
  std::map<std::string, std::string> first;
  for (int jobs = 1; jobs <= 16; ++jobs) {
    // Each number of jobs writes into a new folder, so a file left by an earlier run can't stand
    // in for one that this run failed to write.
    const std::string out = Folder("out" + std::to_string(jobs));
    const RunResult r = Key({in + "/p.%03d.png", out + "/k.%03d.png", "--jobs", std::to_string(jobs)});
    ASSERT_EQ(r.status, 0) << jobs << " jobs: " << r.err;
    const std::map<std::string, std::string> files = Contents(out);
    // Checked before the comparison, since the run with one job becomes the reference: without the
    // count, equally incomplete folders would pass.
    ASSERT_EQ(files.size(), 20u) << jobs << " jobs";
    if (jobs == 1) first = files;
    // EXPECT_TRUE on == rather than EXPECT_EQ, which would print the bytes of all the pictures
    // when they differ.
    EXPECT_TRUE(files == first) << jobs << " jobs wrote other files than one job";
  }
}

// The frames a run kills mid-shot has put in place, by name and inode.
std::map<std::string, ino_t> Inodes(const std::string& folder) {
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : VisibleFiles(folder)) {
    struct stat info;
    // A file that replaces another under the same name has an inode of its own, since both exist
    // at the moment of the change. An unchanged inode therefore shows that no new file was put
    // there, even where the bytes would be equal.
    if (stat((folder + "/" + name).c_str(), &info) == 0) inodes[name] = info.st_ino;
  }
  return inodes;
}

// The signal decides what may be left behind: SIGKILL gives the command no chance to tidy up,
// SIGTERM does.
struct ResumeCase {
  const char* name;
  bool unnamedFiles;  // false: as on a file system without O_TMPFILE
  const char* jobs;
  int signal;  // what stops the first run
};

class ResumeAfterAStop : public SequenceTest, public ::testing::WithParamInterface<ResumeCase> {};

// Frame 13 of 24 is a FIFO that nobody writes: the run stops on it with frames 1 to 12 in place
// and frames after it in flight, and is killed there (SIGKILL) or told to stop (SIGTERM, after
// which no temporary file may be left). The same command with --resume keys the rest, leaves
// the twelve as they are, and ends with the files of a run never stopped.
TEST_P(ResumeAfterAStop, FinishesTheShotWritingEachFrameOnce) {
  const ResumeCase& c = GetParam();
  const std::string in = Folder("in"), out = Folder("out"), whole = Folder("whole");
  WriteFrames(in, "p.%02d.png", Frames(1, 24));
  // The reference has to be made now, while frame 13 is still a picture.
  const RunResult reference = Key({in + "/p.%02d.png", whole + "/k.%02d.png"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  // The real frame waits in the scratch folder, outside the input folder, until the resumed run
  // needs it.
  const std::string stalled = in + "/p.13.png";
  ASSERT_EQ(std::rename(stalled.c_str(), Path("p.13.png").c_str()), 0);
  // Opening a FIFO to read blocks until somebody opens it to write, so the run stalls at the same
  // frame however fast the machine is, with no timing to tune.
  ASSERT_EQ(mkfifo(stalled.c_str(), 0644), 0);

  // --resume is there from the first run, when there is nothing to resume, so that the same
  // command can simply be given again. The order matters: the program and "key" come first and the
  // key options last, and both ends are cut off below.
  std::vector<std::string> args = {BuiltCommand(), "key", in + "/p.%02d.png", out + "/k.%02d.png",
                                   "--jobs", c.jobs, "--resume"};
  args.insert(args.end(), kKey.begin(), kKey.end());
  // The pointers lead into the strings of `args`, which must not be changed or moved before the
  // spawn. The null at the end is what tells posix_spawn where the list stops.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment;
  std::string asan = "ASAN_OPTIONS=";
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) == 0) {
      // Options already set are kept, with a colon behind them for the one added below:
      // detect_leaks=0 becomes detect_leaks=0:verify_asan_link_order=0. The variable is left out
      // of the copied list, so that it is not in the environment twice.
      asan = std::string(*e) + ":";
    } else {
      environment.push_back(*e);
    }
  }
  // AddressSanitizer is content not to be the first library only when told.
  environment.push_back(asan + "verify_asan_link_order=0");
  if (!c.unnamedFiles)
    environment.push_back("LD_PRELOAD=" + devhost::ExecutableDirectory() + "no_unnamed_files.so");
  // Taken only once `environment` is complete: a later push_back could move the strings and leave
  // these pointers dangling.
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Errors go to a file, which needs nobody to read it while the command runs and can still be
  // read after it was killed.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, Path("killed.err").c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  // Spawned directly and not through a shell, so that pid is the command itself: the signal has to
  // reach it, and waitpid has to report how it ended.
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  // The wait also ends after a minute, so a command that hangs too early fails the check of the
  // twelve frames below instead of holding up the tests for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (VisibleFiles(out).size() < 12 && std::chrono::steady_clock::now() < deadline) {
    // With WNOHANG, 0 means still running. A command that has ended returns its pid here, and the
    // test fails with what it wrote to stderr.
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "ended early: " << ReadText(Path("killed.err"));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(kill(pid, c.signal), 0);
  // Waiting for the end before looking at the folder means that nothing is still being written or
  // removed when the files are listed.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // SIGKILL can't be caught, so the process must have died of the signal itself. On SIGTERM the
  // command has to exit by its own doing, with the shell's convention of 128 plus the signal: 128
  // + 15 = 143.
  if (c.signal == SIGKILL) {
    ASSERT_TRUE(WIFSIGNALED(status)) << ReadText(Path("killed.err"));
  } else {
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + c.signal);
    EXPECT_EQ(ReadText(Path("killed.err")), "vesperine: terminated (SIGTERM)\n");
  }

  const std::map<std::string, ino_t> beforeKill = Inodes(out);
  std::set<std::string> firstTwelve;
  for (int f = 1; f <= 12; ++f) firstTwelve.insert(Named("k.%02d.png", f));
  // With several jobs, frames after 13 can be finished while 13 stalls. They must not be visible
  // yet: a stopped run leaves an unbroken start of the shot.
  ASSERT_EQ(VisibleFiles(out), firstTwelve) << "frames put in place out of order";
  // Without unnamed files the frames in flight leave their named temporary files behind when
  // killed, and remove them when told to stop.
  if (c.signal != SIGKILL) {
    // The second argument makes the list include the temporary files that the plain list leaves
    // out, so equality here means that none remained.
    EXPECT_EQ(VisibleFiles(out, true), firstTwelve);
  } else if (!c.unnamedFiles) {
    // More than the twelve finished frames proves that the preloaded library did its work and the
    // run really used named temporary files. With O_TMPFILE there is nothing to find, as a file
    // without a name vanishes with its last descriptor.
    EXPECT_GT(VisibleFiles(out, true).size(), 12u);
  }

  // The FIFO has to go before the resumed run, which would otherwise stall on it as the first one
  // did.
  ASSERT_EQ(std::remove(stalled.c_str()), 0);
  ASSERT_EQ(std::rename(Path("p.13.png").c_str(), stalled.c_str()), 0);
  // Without the program and "key" in front and the key options at the end, the patterns, --jobs
  // and --resume remain; Key() puts the rest back, so the command is the same as before.
  std::vector<std::string> again(args.begin() + 2, args.end() - long(kKey.size()));
  const RunResult resumed = Key(again);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_THAT(resumed.err, HasSubstr("keyed 12 frames"));
  EXPECT_THAT(resumed.err, HasSubstr("12 frames already done"));
  // The files that were resumed onto must equal those of the run that was never stopped, and no
  // temporary file may be visible among them.
  EXPECT_TRUE(Contents(out) == Contents(whole));
  const std::map<std::string, ino_t> after = Inodes(out);
  // Keying a frame again would give the same bytes, so the comparison above can't tell whether it
  // was skipped; the inode can.
  for (const auto& [name, inode] : beforeKill)
    EXPECT_EQ(after.at(name), inode) << name << " was written again";
}

// The SIGTERM cases run without unnamed files because only temporary files with a name could be
// left behind for the test to find.
INSTANTIATE_TEST_SUITE_P(Cases, ResumeAfterAStop,
                         ::testing::Values(ResumeCase{"OneJob", true, "1", SIGKILL},
                                           ResumeCase{"FourJobs", true, "4", SIGKILL},
                                           ResumeCase{"NamedTemporaryFiles", false, "4", SIGKILL},
                                           ResumeCase{"TerminatedOnSixJobs", false, "6", SIGTERM},
                                           ResumeCase{"TerminatedOnOneJob", false, "1", SIGTERM}),
                         testing::CaseName());

TEST_F(SequenceTest, ResumeKeysAgainAnOutputCutShort) {
  const std::string in = Folder("in"), out = Folder("out");
  WriteFrames(in, "p.%d.png", Frames(1, 4));
  ASSERT_EQ(Key({in + "/p.%d.png", out + "/k.%d.png"}).status, 0);
  const std::map<std::string, std::string> whole = Contents(out);
  // As a copy cut short, or a file that another program left.
  const std::string cut = whole.at("k.2.png").substr(0, whole.at("k.2.png").size() - 1);
  std::ofstream(out + "/k.2.png", std::ios::binary | std::ios::trunc) << cut;
  // Opening with trunc empties the file: it exists under the right name but has no bytes.
  std::ofstream(out + "/k.3.png", std::ios::trunc) << "";
  const RunResult r = Key({in + "/p.%d.png", out + "/k.%d.png", "--resume"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_THAT(r.err, HasSubstr("keyed 2 frames"));
  EXPECT_THAT(r.err, HasSubstr("2 frames already done"));
  // Frames 2 and 3 must be back as they were, and 1 and 4 untouched.
  EXPECT_TRUE(Contents(out) == whole);
}

TEST_F(SequenceTest, ProgressIsABarOnATerminalAndOneLineElsewhere) {
  const std::string in = Folder("in"), out = Folder("out");
  WriteFrames(in, "p.%d.png", Frames(1, 6));
  const RunResult quiet = Key({in + "/p.%d.png", out + "/a.%d.png"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // MatchesRegex has to match the whole text, so anything more on stderr, such as a progress bar
  // drawn where there is no terminal, fails the test.
  EXPECT_THAT(quiet.err, ::testing::MatchesRegex(
                             "vesperine: keyed 6 frames of .*/p.%d.png \\(1 to 6\\) into "
                             ".*/a.%d.png in [0-9.]+ s, [0-9.]+ frames a second\n"));
  // script(1) gives the command a terminal and copies what it shows to its own stdout.
  if (Shell("command -v script && script -qec true /dev/null").status != 0)
    GTEST_SKIP() << "no pseudo-terminal here (script(1) cannot open one)";
  // Built by hand, since Key() would run the command and here its line has to be handed to script.
  std::vector<std::string> args = {"key", in + "/p.%d.png", out + "/b.%d.png"};
  args.insert(args.end(), kKey.begin(), kKey.end());
  // Quoted twice: each argument for the shell that script starts, then the whole line for the
  // shell that starts script. -e passes on the command's exit status, without which the check
  // below would only see script's own, and /dev/null takes the recording that script writes.
  const RunResult shown = Shell("script -qec " + Quote(CommandLine(args)) + " /dev/null");
  ASSERT_EQ(shown.status, 0) << shown.err;
  // A full bar is 24 marks wide. What the command writes to its terminal arrives in script's
  // stdout, hence `out` and not `err`.
  EXPECT_THAT(shown.out, ::testing::ContainsRegex(
                             "\\[#{24}\\] 6/6 frames +[0-9.]+ frames/s +done in [0-9.]+ s"));
  // The bar must have been drawn before the first frame was done, so that a slow start doesn't
  // look like a hang.
  EXPECT_THAT(shown.out, HasSubstr("] 0/6 frames"));
  EXPECT_THAT(shown.out, ::testing::Not(HasSubstr("vesperine: keyed")));
}

// Raw frames: a clip of six frames of 8x6, frame f (from 1) painted by Frame(f).
std::string RawFrame(int f) {
  // The rows follow each other without padding, four bytes to a pixel, so a frame is 8 * 6 * 4 =
  // 192 bytes. That is all a raw stream has to tell where a frame ends.
  const Picture p = Frame(f, 8, 6);
  return std::string(reinterpret_cast<const char*>(p.pixels.data()), p.pixels.size() * 4);
}

// An empty `keyed` stands for a range that is refused, with `message` in the error.
struct RawRangeCase {
  const char* name;
  const char* frames;
  std::vector<int> keyed;  // empty: refused
  std::string message = "";  // for a refused range
};

class RawRanges : public SequenceTest, public ::testing::WithParamInterface<RawRangeCase> {};

TEST_P(RawRanges, KeyTheFramesCountedFromOne) {
  const RawRangeCase& c = GetParam();
  std::string clip;
  // Six frames of 192 bytes make a clip of 1152 bytes, with no header and nothing between the
  // frames.
  for (int f = 1; f <= 6; ++f) clip += RawFrame(f);
  std::ofstream(Path("in.raw"), std::ios::binary) << clip;
  // Each frame keyed alone, the frame it must be in the output.
  std::map<int, std::string> alone;
  // The same two files serve each frame in turn, so the result is read before the next round
  // overwrites it.
  for (int f = 1; f <= 6; ++f) {
    std::ofstream(Path("one.raw"), std::ios::binary | std::ios::trunc) << RawFrame(f);
    ASSERT_EQ(Key({"--raw", "8x6", Path("one.raw"), Path("alone.raw")}).status, 0);
    alone[f] = ReadText(Path("alone.raw"));
  }
  // One job and several have to give the same stream: the output is a single file, so frames
  // finished out of turn must still be written in order.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(std::string(jobs) + " jobs");
    const RunResult r =
        Key({"--raw", "8x6", Path("in.raw"), Path("out.raw"), "--frames", c.frames, "--jobs", jobs});
    if (c.keyed.empty()) {
      EXPECT_EQ(r.status, 1);
      EXPECT_THAT(r.err, HasSubstr(c.message));
      // For a refused range the output file is not looked at, since frames may have been delivered
      // before the end of the stream was met.
      continue;
    }
    ASSERT_EQ(r.status, 0) << r.err;
    std::string expected;
    // The chosen frames follow each other without gaps for those left out: 1-6x2 gives frames 1, 3
    // and 5, in all 576 bytes.
    for (int f : c.keyed) expected += alone[f];
    EXPECT_TRUE(ReadText(Path("out.raw")) == expected);
  }
}

// A raw stream has no file names to take numbers from, so its frames count from 1 and a range from
// 0 is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawRanges,
    ::testing::Values(RawRangeCase{"Both", "2-4", {2, 3, 4}},
                      RawRangeCase{"FromTheStart", "-2", {1, 2}},
                      RawRangeCase{"ToTheEnd", "5-", {5, 6}},
                      RawRangeCase{"OneFrame", "6", {6}},
                      RawRangeCase{"Step", "1-6x2", {1, 3, 5}},
                      RawRangeCase{"PastTheEnd", "4-9", {}, "--frames 4-9: the stream ends at frame 6"},
                      RawRangeCase{"StartPastTheEnd", "8-", {}, "the stream ends at frame 6"},
                      RawRangeCase{"FrameZero", "0-3", {}, "raw frames counting from 1"}),
    testing::CaseName());

// The range past the end of a raw stream still delivers the frames of it there are.
TEST_F(SequenceTest, RawRangePastTheEndDeliversTheFramesThereAre) {
  std::ofstream(Path("in.raw"), std::ios::binary) << RawFrame(1) + RawFrame(2) + RawFrame(3);
  const RunResult r = Key({"--raw", "8x6", Path("in.raw"), "-", "--frames", "2-5"});
  EXPECT_EQ(r.status, 1);
  // Of frames 2 to 5 the stream has only 2 and 3, so 384 bytes arrive on stdout although the
  // command ends with status 1. Anything else printed there would spoil the stream and show in the
  // size.
  EXPECT_EQ(r.out.size(), 2u * 8 * 6 * 4);
}

// A shot sent to a one-node Slurm cluster as an array of eight tasks, each keying its frame
// range, comes out byte for byte as one machine keys it.
TEST_F(SequenceTest, SlurmArrayKeysTheShotAsOneMachineDoes) {
  const std::string in = Folder("in"), farm = Folder("farm"), one = Folder("one");
  // Frames of 16 x 12 keep a shot of 240 quick to write and key.
  WriteFrames(in, "plate.%04d.png", Frames(1, 240), 16, 12);
  const RunResult alone = Key({in + "/plate.%04d.png", one + "/keyed.%04d.png"});
  ASSERT_EQ(alone.status, 0) << alone.err;

  const std::string script = std::string(VESPERINE_SOURCE_DIR) + "/tests/cli/slurm-one-node.sh";
  // After 280 seconds timeout sends SIGTERM, and ten seconds later SIGKILL if that was not enough,
  // so a cluster that never comes up can't block the tests. The assignment in front puts the path
  // of the command into the environment of all that the line starts.
  std::string line = "VESPERINE=" + Quote(BuiltCommand()) + " timeout -k 10 280 ";
  // In a PID namespace of its own nothing it starts outlives it, even when it is killed.
  if (Shell("unshare --pid --fork --kill-child --mount-proc true").status == 0)
    line += "unshare --pid --fork --kill-child --mount-proc ";
  line += "bash " + Quote(script) + " " + Quote(Path("")) + " " + Quote(farm) + " 240 8 1 240 " +
          Quote(in + "/plate.%04d.png") + " " + Quote(farm + "/keyed.%04d.png");
  // The same key options as in the reference run; with others the frames would differ however well
  // the farm worked.
  for (const std::string& k : kKey) line += " " + Quote(k);
  const RunResult r = Shell(line);
  // Status 77 is how the script asks to be skipped, with its reason on stderr. It has to be looked
  // at before the check for 0, which would make a failure of it.
  if (r.status == 77) GTEST_SKIP() << r.err;
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("keyed 240 frames"));
  const std::map<std::string, std::string> farmed = Contents(farm), expected = Contents(one);
  // The count comes first, so that a farm that lost frames is reported by number and not just as
  // different.
  ASSERT_EQ(farmed.size(), 240u);
  EXPECT_TRUE(farmed == expected) << "the farm's frames differ from one machine's";
}

}  // namespace
}  // namespace vesperine
