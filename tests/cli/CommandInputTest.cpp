// The command end to end on what it reads: bad and hostile inputs, the effect's errors, cut
// and odd raw streams, full file systems, the counts of --stats, standard input and compression.
#include "tests/cli/CommandFixture.h"

namespace vesperine {
namespace {

// Casting to char keeps the low eight bits, so each shift leaves one byte, highest first: 100000
// is 0x000186A0 and gives 00 01 86 A0. PNG stores its lengths, sizes and checksums in this order.
// The braces build the string from a list of characters, so zero bytes stay in it, where a C
// string would end at the first.
std::string BigEndian32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// A PNG chunk as stored; `declared` is the length its header gives, when not the data's own.
std::string PngChunk(const std::string& kind, const std::string& data, int64_t declared = -1) {
  // The checksum of a PNG chunk covers its kind and data but not its length. With a false
  // `declared` the checksum still fits the bytes that are there, and the length alone is wrong.
  const std::string body = kind + data;
  // A negative `declared` selects the real size. Any other value goes into the header as given
  // while the body stays short, so a reader that follows 0x7fffffff runs into the end of the file.
  return BigEndian32(uint32_t(declared < 0 ? int64_t(data.size()) : declared)) + body +
         BigEndian32(uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// The signature and the header of an 8-bit RGBA picture, then `chunks`.
std::string HandMadePng(uint32_t width, uint32_t height, const std::string& chunks) {
  // The lengths 8 and 5 are given because the header bytes contain zeros, at which a plain literal
  // would end. The five bytes follow width and height: 8 bits a channel, colour type RGBA, then
  // zeros for compression, filter and interlace. No IEND is added here, so callers pass one in
  // `chunks` when the file is to have it.
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         PngChunk("IHDR", BigEndian32(width) + BigEndian32(height) + std::string("\x08\x06\0\0\0", 5)) +
         chunks;
}

// The image data of an 8-bit RGBA picture of `width` by `height` opaque black pixels.
std::string BlackImageData(uint32_t width, uint32_t height) {
  // PNG compresses the rows as one run of bytes, with a filter byte in front of each. For 8 by 8
  // pixels that is 8 * (1 + 8 * 4) = 264 bytes.
  std::string rows;
  for (uint32_t y = 0; y < height; ++y) {
    rows += '\0';  // no filter
    // The length 4 is needed: without it the literal ends at its first zero byte and adds nothing.
    for (uint32_t x = 0; x < width; ++x) rows += std::string("\0\0\0\xff", 4);
  }
  // compressBound gives the largest size the packed rows can take, so the buffer is big enough
  // before the real size is known.
  uLongf size = compressBound(uLong(rows.size()));
  std::string packed(size, '\0');
  // `size` goes in as the room in the buffer and comes back as the bytes used.
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()));
  // Cuts off the unused end of the buffer, which would otherwise follow the compressed data inside
  // the chunk as stray zeros.
  packed.resize(size);
  return PngChunk("IDAT", packed);
}

// A PNG whose header claims 100,000 by 100,000 pixels and whose data is a few bytes.
std::string HugeHeaderPng() {
  // At four bytes a pixel the claimed picture would need 40 GB, so the case depends on the command
  // judging the size from the header before it makes room for the pixels.
  return HandMadePng(100000, 100000,
                     PngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) +
                         PngChunk("IEND", ""));
}

// One command line that must fail. In `args` the test replaces the word "OUT" and words that begin
// with "FILE:", and passes the others on as typed.
struct BadInputCase {
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the files of the case
  // A part of what the command prints on standard error; the cases that end in a newline also pin
  // the end of the line.
  std::string message;
  const char* standardInput = nullptr;  // a file of the folder, else the test's own
};

class BadInput : public CommandTest, public ::testing::WithParamInterface<BadInputCase> {};

// Makes the same set of input files for each case, runs the case's command line on them, and
// checks three things: a failing status, one line of error with the expected words, and a folder
// that holds just what it held before.
TEST_P(BadInput, FailsWithAMessageAndLeavesNoFile) {
  const BadInputCase& c = GetParam();
  std::string error;
  // 8 by 6 pixels, 48 in all. The cases rely on this size: --max-pixels 47 is one too few, and
  // --pick 8,0 is one column past the last.
  ASSERT_TRUE(cli::WritePng(Path("good.png"), GreenScene(8, 6), &error));
  const std::string good = ReadText(Path("good.png"));
  WriteBytes(Path("text.png"), "this is not a picture\n");
  // Half of a good file keeps the signature and the start of the picture, so the reader accepts it
  // as a PNG and fails later, unlike text.png, which is refused at once.
  WriteBytes(Path("cut.png"), good.substr(0, good.size() / 2));
  // One whole frame of 8 * 6 * 4 = 192 bytes and 100 bytes of a second.
  WriteBytes(Path("short.raw"), RawClip(1, 8, 6) + std::string(100, '\0'));
  WriteBytes(Path("huge.png"), HugeHeaderPng());
  WriteBytes(Path("empty.png"), "");
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  // Taken after the inputs are made and before the command runs, so that a difference later comes
  // from the run. Names with a leading dot are listed too, so a temporary file left behind shows.
  // The two files in which RunShell catches the output are removed before it returns.
  const std::set<std::string> before = DirectoryEntries(folder_.path());

  std::vector<std::string> args;
  // rfind with position 0 can match at the start alone, which makes it a test for a prefix.
  // "FILE:good.png" loses its five characters and becomes the path of good.png in the scratch
  // folder; "--color" stays as it is.
  for (const std::string& a : c.args)
    args.push_back(a == "OUT"                 ? Path("out.png")
                   : a.rfind("FILE:", 0) == 0 ? Path(a.substr(5))
                                              : a);
  std::string line = CommandLine(args);
  // The redirection is added after quoting, so the shell acts on it instead of passing it on as an
  // argument. Without it the command inherits the standard input of the test program.
  if (c.standardInput != nullptr) line += " < " + Quote(Path(c.standardInput));
  const RunResult r = Shell(line);

  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr(c.message));
  // One newline means one line of message. This also catches a newline from an argument that is
  // printed raw instead of as \x0a.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  std::set<std::string> after = DirectoryEntries(folder_.path());
  EXPECT_EQ(after, before);
}

// The names become parts of test names, so they must be unique and made of letters and digits.
// Several cases sit one step past a limit: 257 jobs where 256 is the most, 268435457 where
// 268435456 is, and a raw frame of 8192x8193, which is 67117056 pixels, one row of 8192 more than
// the default of 67108864.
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
                     "--raw 8192x8193: 67117056 pixels, more than --max-pixels allows (67108864)"},
        // A control character typed into a value comes back as \xNN, on the refusal's one
        // line, whichever option refuses it.
        BadInputCase{"SimilarityNewline", {"key", "FILE:good.png", "OUT", "--similarity", "1\n0"},
                     "--similarity 1\\x0a0: Similarity takes a number from 0 to 100"},
        BadInputCase{"PickTab", {"key", "FILE:good.png", "OUT", "--pick", "4,\t5"},
                     "--pick 4,\\x095: expected X,Y in pixels, or auto"},
        BadInputCase{"PickEscape", {"key", "FILE:good.png", "OUT", "--pick", "\x1b[2J"},
                     "--pick \\x1b[2J: expected X,Y"},
        BadInputCase{"ColorNewline", {"key", "FILE:good.png", "OUT", "--color", "00ff\n00"},
                     "--color 00ff\\x0a00: expected RRGGBB"},
        BadInputCase{"SmoothingNewline", {"key", "FILE:good.png", "OUT", "--smoothing", "lo\nw"},
                     "--smoothing lo\\x0aw: choose one of"},
        BadInputCase{"MaxPixelsNewline", {"key", "FILE:good.png", "OUT", "--max-pixels", "4\n7"},
                     "--max-pixels 4\\x0a7: expected a whole number"},
        BadInputCase{"RawSizeNewline", {"key", "--raw", "8x\n6", "FILE:short.raw", "OUT"},
                     "--raw 8x\\x0a6: expected WIDTHxHEIGHT"},
        BadInputCase{"RawFramesNewline",
                     {"key", "--raw", "8x6", "FILE:short.raw", "OUT", "--frames", "1-\n2"},
                     "--frames 1-\\x0a2: expected A-B"},
        BadInputCase{"JobsDelete", {"key", "FILE:good.png", "OUT", "--jobs", "\x7f"},
                     "--jobs \\x7f: expected a whole number"},
        BadInputCase{"MatteNewline", {"key", "FILE:good.png", "OUT", "--spill", "5\n0"},
                     "--spill 5\\x0a0: Spill takes a whole number"}),
    testing::CaseName());

// Memory follows the data, not the header: a few bytes that claim a picture of 1 GB, or a chunk
// of 2 GB, end with the reader's own message within 256 MB of address space, not out of memory.
struct HostilePngCase {
  // A file built by hand and the reader's complaint about it.
  const char* name;
  std::string png;
  // The text between "vesperine: in.png: " and the final newline; the test compares the whole of
  // standard error with it.
  std::string message;
};

class HostilePng : public CommandTest, public ::testing::WithParamInterface<HostilePngCase> {};

// Runs the command under a limit on address space. The limit and the change of folder are set in a
// subshell, so they end with the command and do not touch the test's later work. Running inside
// the folder lets the message name plain in.png instead of a path that differs from run to run.
TEST_P(HostilePng, EndsWithTheReadersMessageInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // A sanitized build reserves more address space than the limit; it checks the rest.
  const std::string limit = "true";
#else
  // bash counts this limit in KiB: 262144 of them are 256 MiB. A picture of 16384 by 16384 at four
  // bytes a pixel takes 1 GiB, so making room for it from the header alone would fail here.
  const std::string limit = "ulimit -v 262144";
#endif
  WriteBytes(Path("in.png"), GetParam().png);
  // At the largest --max-pixels, so that what ends the run is the reader's own check.
  const RunResult r =
      Shell("cd " + Quote(folder_.path()) + " && (" + limit + " && exec " +
            CommandLine({"key", "in.png", "out.png", "--color", "00ff00", "--max-pixels",
                         std::to_string(cli::kMaxPicturePixels)}) + ")");
  // Status 1 is the command's own refusal; a process killed by a signal would come back as a
  // status above 128.
  EXPECT_EQ(r.status, 1);
  // Compares everything printed, so a second message, such as one about memory, fails the test as
  // well.
  EXPECT_EQ(r.err, "vesperine: in.png: " + GetParam().message + "\n");
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"in.png"}));
}

// 16384 by 16384 is 268435456 pixels, exactly the most that --max-pixels takes, so the size check
// lets it through and the empty data is what ends the run. 0x7fffffff is the largest length PNG
// allows a chunk. The two files with a huge chunk before the image stop inside that chunk, so they
// need no image data; the last one holds a complete image first, and its message changes from "not
// a readable PNG" to "damaged PNG".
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
  // (width + 7) / 8 rounds up to whole bytes, and the 1 is the filter byte of the row. For 16384
  // pixels that is 2049 bytes a row and 33570816 bytes for 16384 rows. Zeros serve as both the "no
  // filter" mark and the black pixels. Converting the height first makes the product a size_t.
  const std::string rows = std::string(size_t(height) * (1 + (width + 7) / 8), '\0');
  uLongf size = compressBound(uLong(rows.size()));
  std::string packed(size, '\0');
  // Level 9 is zlib's strongest, which keeps the file as small as the test needs it: about 33 MB
  // of zeros shrink roughly a thousandfold.
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(rows.data()), uLong(rows.size()), 9);
  // The buffer has the worst-case size; what lies past the compressed data must not go into the
  // chunk.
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
  // 256 MiB again, in KiB. The pixels alone would take 1 GiB, so the expected message can appear
  // only if the picture is refused before they are given room.
  const std::string limit = "ulimit -v 262144";
#endif
  WriteBytes(Path("bomb.png"), OneBitBlackPng(16384, 16384));
  // Guards the point of the test: the file must be tiny beside the picture it claims, or the
  // refusal would show little.
  ASSERT_LT(ReadText(Path("bomb.png")).size(), size_t(40000));
  const RunResult r = Shell("cd " + Quote(folder_.path()) + " && (" + limit + " && exec " +
                            CommandLine({"key", "bomb.png", "out.png", "--color", "00ff00",
                                         "--preview", "preview.png"}) + ")");
  EXPECT_EQ(r.status, 1);
  // The default limit of 67108864 is 8192 by 8192, a quarter of this picture. The test passes no
  // --max-pixels, so the number in the message is the default itself.
  EXPECT_EQ(r.err, "vesperine: bomb.png: a picture of 16384x16384 is 268435456 pixels, more than "
                   "--max-pixels allows (67108864)\n");
  // Neither out.png nor preview.png may exist, not even as an empty file.
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"bomb.png"}));
}

// The package installs the frei0r module as vesperine.so too; given to --plugin, it is named for
// what it is, found by its folder or by its functions.
TEST_F(CommandTest, Frei0rModuleAsPluginIsNamedAndTheEffectModuleShown) {
  // The module has the same file name as the effect module but lies in a folder called frei0r-1,
  // next to the folder of the test programs.
  const std::string built = devhost::ExecutableDirectory() + "../frei0r-1/vesperine.so";
  // The copy has another name and no frei0r-1 folder in its path, so what it is can be told only
  // from its functions.
  ASSERT_EQ(Shell("cp " + Quote(built) + " " + Quote(Path("copied.so"))).status, 0);
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error)) << error;
  // Starts with the colon because the path of the module, which differs between the two rounds, is
  // put in front. The path at the end is that of the effect module in the test programs' folder.
  const std::string expected =
      ": a frei0r module, for frei0r hosts such as ffmpeg and melt, not an effect module; the "
      "effect module is " + devhost::ExecutableDirectory() + "vesperine.so\n";
  for (const std::string& module : {built, Path("copied.so")}) {
    // Both subcommands load a module, so each of the two paths is tried with each: four runs with
    // the same message.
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
  // The path lies in a folder named frei0r-1 but has no file behind it. The folder's name must not
  // be enough to call it a frei0r module.
  EXPECT_THAT(missing.err, HasSubstr("cannot load"));
  // The key runs were given a good input, so a missing out.png shows that the module was refused
  // before any output was left.
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"copied.so", "in.png"}));
}

// Uses an effect module that refuses to render, and checks that its code and its own words reach
// the user, for a picture and for a raw stream, and that no output is left.
TEST_F(CommandTest, EffectErrorIsReportedWithTheMessageTheEffectWrote) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(8, 6), &error));
  const std::string refusing = devhost::ExecutableDirectory() + "refusing_effect.so";
  const RunResult png =
      Run({"key", Path("in.png"), Path("out.png"), "--color", "00ff00", "--plugin", refusing});
  EXPECT_EQ(png.status, 1);
  EXPECT_EQ(png.err, "vesperine: render failed with effect code 516: Not able to render this frame.\n");
  // Two frames, so that the message has to say which one failed; it is the first.
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6));
  const RunResult raw = Run({"key", "--raw", "8x6", Path("in.raw"), Path("out.raw"), "--color",
                             "00ff00", "--plugin", refusing});
  EXPECT_EQ(raw.status, 1);
  EXPECT_THAT(raw.err, HasSubstr("frame 1: render failed with effect code 516: Not able to render"));
  // Lists the inputs alone: neither the PNG run nor the raw run left an output or a temporary
  // file.
  EXPECT_EQ(DirectoryEntries(folder_.path()), (std::set<std::string>{"in.png", "in.raw"}));
}

TEST_F(CommandTest, OutputThatCannotBeWrittenIsReported) {
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6));
  // /dev/full accepts being opened and fails each write with "No space left on device", so the
  // error arises while writing. The redirection stands inside the line, so it takes the place of
  // the capture file that RunShell sets up around it.
  const RunResult r = Shell("vesperine key --raw 8x6 " + Quote(Path("in.raw")) + " - > /dev/full");
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("standard output: cannot write: No space left on device"));
}

// A stream cut inside a frame replaces the output, new or old, with exactly the whole frames
// before the cut.
class RawStreamCut : public CommandTest, public ::testing::WithParamInterface<bool> {};

// Keys a stream of two and a half frames, once with no output there and once over an old one, and
// checks the size, the bytes and the files left.
TEST_P(RawStreamCut, DeliversTheWholeFramesBefore) {
  const bool existing = GetParam();
  // Two frames of 192 bytes and then 100 bytes, so the cut lies in frame 3.
  WriteBytes(Path("in.raw"), RawClip(2, 8, 6) + std::string(100, '\0'));
  // Five frames, 960 bytes, are longer than the 384 that must come out. If the old file were
  // written over without being shortened, its tail would show in the size.
  if (existing) WriteBytes(Path("out.raw"), RawClip(5, 8, 6));
  const RunResult r = Run({"key", "--raw", "8x6", Path("in.raw"), Path("out.raw")});
  EXPECT_NE(r.status, 0);
  EXPECT_THAT(r.err, HasSubstr("ends inside frame 3: 100 of 192 bytes"));
  EXPECT_THAT(r.err, HasSubstr("2 complete frames written"));
  // The same input into a new name gives the bytes to compare with. This run meets the same cut,
  // so it must fail as well while still leaving its two frames.
  ASSERT_TRUE(Run({"key", "--raw", "8x6", Path("in.raw"), Path("expected.raw")}).status != 0);
  EXPECT_EQ(ReadText(Path("out.raw")).size(), size_t(2 * 192));
  // Comparing inside EXPECT_TRUE keeps a failure from printing the raw bytes of both files.
  EXPECT_TRUE(ReadText(Path("out.raw")) == ReadText(Path("expected.raw")));
  // No temporary file stays beside the outputs, although both runs ended in an error.
  EXPECT_EQ(DirectoryEntries(folder_.path()),
            (std::set<std::string>{"expected.raw", "in.raw", "out.raw"}));
}

INSTANTIATE_TEST_SUITE_P(Outputs, RawStreamCut, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           // A bool has no `name` for CaseName to use, so the two tests get their
                           // names here.
                           return info.param ? "ExistingOutput" : "NewOutput";
                         });

// A tmpfs of 1 MiB mounted in the test's folder, unmounted however the test ends.
class SmallFileSystem {
 public:
  // Needed because declaring the copy constructor, even as deleted, takes away the implicit
  // default one.
  SmallFileSystem() = default;
  // A copy would hold the same path, and its destructor would unmount the file system while the
  // other still uses it.
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;
  // The object lives in the test body, so this runs before the fixture removes its folder; a
  // folder with something still mounted in it could not be deleted. MNT_DETACH takes the mount out
  // of the tree at once even when a file on it is still open.
  ~SmallFileSystem() {
    if (!path_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }
  // Returns false, with errno set, when it cannot be mounted.
  bool Mount(const std::string& path) {
    // The mount is tried only after the folder is made, and errno stays that of the call that
    // failed. After a failed mount the empty folder remains and goes away with the scratch folder.
    if (mkdir(path.c_str(), 0755) != 0 || mount("tmpfs", path.c_str(), "tmpfs", 0, "size=1m") != 0)
      return false;
    // Set after the mount has succeeded, so the destructor does not try to unmount a path where
    // nothing was mounted.
    path_ = path;
    return true;
  }
  // Free blocks times the size of a block: 256 free blocks of 4096 bytes are 1 MiB. Returns 0 when
  // the file system cannot be asked.
  uint64_t freeBytes() const {
    struct statvfs info;
    return statvfs(path_.c_str(), &info) == 0 ? uint64_t(info.f_bavail) * info.f_frsize : 0;
  }

 private:
  // Empty as long as nothing is mounted.
  std::string path_;
};

// 100 frames of 63x63 (1.5 MB) on a 1 MiB file system: a write fails inside a frame. The file
// being made is dropped, with its space, and an old output stays exactly as it was.
class RawToAFullFileSystem : public CommandTest, public ::testing::WithParamInterface<bool> {};

// Fills a small file system during a raw run and checks that the command reports it, leaves the
// old output byte for byte, and gives back all the space it took.
TEST_P(RawToAFullFileSystem, LeavesTheOldOutputOrNone) {
  const bool existing = GetParam();
  // Checked before the mount, so that an ordinary user's run is reported as skipped and not as
  // failed.
  if (geteuid() != 0) GTEST_SKIP() << "a full file system can be mounted only as root";
  SmallFileSystem small;
  if (!small.Mount(Path("small")))
    GTEST_SKIP() << "this system does not let the tests mount a tmpfs: " << std::strerror(errno);
  // A frame is 63 * 63 * 4 = 15876 bytes, which does not divide 1 MiB evenly: 66 frames fit and
  // the next one breaks off part way. The input lies outside the small file system, so it takes
  // none of the space.
  WriteBytes(Path("in.raw"), RawClip(100, 63, 63));
  const std::string out = Path("small/out.raw");
  const std::string old = existing ? RawClip(30, 63, 63) : "";
  if (existing) WriteBytes(out, old);
  // Measured with the old output already in place, so its 30 frames do not count as space lost.
  const uint64_t freeBefore = small.freeBytes();

  const RunResult r = Run({"key", "--raw", "63x63", Path("in.raw"), out, "--color", "00ff00"});

  EXPECT_EQ(r.status, 1);
  // The number of frames keyed before the failure depends on the space left, so the test checks
  // the text on both sides of it and leaves the number open.
  EXPECT_THAT(r.err, ::testing::StartsWith("vesperine: " + out +
                                           ": cannot write: No space left on device ("));
  EXPECT_THAT(r.err, ::testing::EndsWith(" frames had been keyed; " + out +
                                         (existing ? " is left as it was)\n" : " was not made)\n")));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(DirectoryEntries(Path("small")),
            existing ? std::set<std::string>{"out.raw"} : std::set<std::string>{});
  // With no old output the first half is true and the file is not read.
  EXPECT_TRUE(!existing || ReadText(out) == old);
  // The same free space as before means that nothing of the unfinished output stays on the file
  // system, under whatever name.
  EXPECT_EQ(small.freeBytes(), freeBefore);
}

INSTANTIATE_TEST_SUITE_P(Outputs, RawToAFullFileSystem, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ExistingOutput" : "NewOutput";
                         });

// A file size limit (ulimit -f) below the output: the write fails as on a full disk, with the
// command's own message, instead of the process dying of SIGXFSZ; the old output stays.
struct FileSizeLimitCase {
  // A command line whose output is larger than the limit, and the error it must end in.
  const char* name;
  std::vector<std::string> args;  // "IN" and "OUT" stand for the input and the output
  std::string message;            // what the line ends with, after "vesperine: OUT"; OUT in it
                                  // stands for the output too
};

class FileSizeLimit : public CommandTest, public ::testing::WithParamInterface<FileSizeLimitCase> {};

// Makes both a PNG and a raw input, picks the one the case needs, and runs the command under a
// limit on file size with an old output in place.
TEST_P(FileSizeLimit, IsAWriteErrorAndKeepsTheOldOutput) {
  const FileSizeLimitCase& c = GetParam();
  // 128x128 pixels of noise: a PNG of about 64 KiB, where the limit is 16 KiB.
  Picture noise(128, 128);
  // The fixed seed gives the same noise on each run. Random colours hardly compress, so the PNG
  // stays above the limit; a plain green scene would shrink below it and the write would succeed.
  std::mt19937 rng(7);
  for (Pixel8& p : noise.pixels) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng()), 255};
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), noise, &error)) << error;
  // Frames of 64 * 48 * 4 = 12288 bytes. The limit of 16384 bytes falls inside the second, which
  // is why the expected message speaks of 1 frame keyed.
  WriteBytes(Path("in.raw"), RawClip(4));
  // Reads the kind of case from its second word, so a raw case must have --raw right after the
  // subcommand.
  const bool raw = c.args[1] == "--raw";
  const std::string out = Path(raw ? "out.raw" : "out.png");
  WriteBytes(out, "the output before");

  const std::vector<std::string> args = WithFiles(c.args, Path(raw ? "in.raw" : "in.png"), out);
  // bash counts this limit in units of 1024 bytes, so 16 is 16 KiB. The parentheses keep the limit
  // to a subshell, and exec puts the command in its place.
  const RunResult r = Shell("(ulimit -f 16; exec " + CommandLine(args) + ")");

  EXPECT_EQ(r.status, 1);
  // Puts the real path where the message says OUT; a message without the word, as in the PNG case,
  // comes through unchanged.
  const std::string message = std::regex_replace(c.message, std::regex("OUT"), out);
  EXPECT_EQ(r.err, "vesperine: " + out + message);
  EXPECT_EQ(ReadText(out), "the output before");
  // Both inputs and the old output, and nothing else: the partly written file is gone.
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

// A raw stream, and how the command must end on it.
struct RawEndCase {
  const char* name;
  std::string input;
  int status;
  std::string message;  // all of stderr
  // The size of out.raw. ReadText gives an empty string for a file it cannot open, so 0 stands for
  // an empty output as well as for none.
  size_t outputBytes;
};

class RawStreamEnd : public CommandTest, public ::testing::WithParamInterface<RawEndCase> {};

// Runs the same command on each stream and compares the status, the whole error text and the size
// of the output.
TEST_P(RawStreamEnd, SaysWhatTheStreamMayBe) {
  const RawEndCase& c = GetParam();
  WriteBytes(Path("in.raw"), c.input);
  const RunResult r = Run({"key", "--raw", "8x6", Path("in.raw"), Path("out.raw")});
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(ReadText(Path("out.raw")).size(), c.outputBytes);
}

// A frame of 8x6 BGRA is 192 bytes. An empty stream is no error and ends with status 0 and a
// remark; 100 bytes end inside frame 1; 2 * 192 + 100 = 484 bytes end inside frame 3, with the
// first two frames written.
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

// Runs the same key twice, once for the picture and once for the matte, and expects the same
// counts from both.
TEST_P(StatsWithMatteView, CountAsThePictureDoes) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(), &error));
  std::vector<std::string> picture = {"key", Path("in.png"), Path("a.png"), "--color", "00ff00",
                                      "--similarity", "6", "--stats"};
  // The options of the case go into the shared list before it is copied, so the two runs differ in
  // the output path and --mask-only alone.
  picture.insert(picture.end(), GetParam().begin(), GetParam().end());
  std::vector<std::string> matte = picture;
  // Word 2 is the output, after the subcommand and the input.
  matte[2] = Path("b.png");
  matte.push_back("--mask-only");
  const RunResult a = Run(picture), b = Run(matte);
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  // The keyed and kept counts must not be zero; otherwise two runs that counted nothing would
  // agree and the test would pass.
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
  // A set of options and all that --stats must print for the picture the test makes.
  const char* name;
  std::vector<std::string> options;
  const char* counts;
};

class StatsCount : public CommandTest, public ::testing::WithParamInterface<StatsCase> {};

TEST_P(StatsCount, CountsEachPixelForWhatChangedIt) {
  // Colours are given as blue, green, red, alpha: here opaque green, and below opaque red. The
  // picture has 81 pixels.
  Picture input(9, 9, {0, 255, 0, 255});
  input.at(0, 0) = {0, 0, 255, 255};
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), input, &error)) << error;
  std::vector<std::string> args = {"key", Path("in.png"), Path("out.png"), "--color", "00ff00",
                                   "--stats"};
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  const RunResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // Compares the whole output, so the order of the lines counts as well.
  EXPECT_EQ(r.out, GetParam().counts);
}

// The first four counts add up to the 81 pixels in each case; "partial" is not a fifth share,
// since in these cases it equals edge plus shadow. For Low and shadow together: 77 keyed, 0 kept,
// 3 edge and 1 shadow make 81, and partial is 3 + 1 = 4. Low takes the kept pixel and two keyed
// ones into the edge, so kept falls from 1 to 0 and keyed from 80 to 78.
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

// Makes each output once through named files and once through standard input and output, and
// expects the same bytes.
TEST_F(CommandTest, PngFromStandardInputToStandardOutput) {
  std::string error;
  ASSERT_TRUE(cli::WritePng(Path("in.png"), GreenScene(), &error));
  ASSERT_EQ(Run({"key", Path("in.png"), Path("file.png"), "--color", "00ff00"}).status, 0);
  // The redirection inside the line wins over the one RunShell puts around it, so the picture
  // lands in piped.png and `r.out` stays empty.
  RunResult r = Shell("vesperine key - - --color 00ff00 < " + Quote(Path("in.png")) + " > " +
                      Quote(Path("piped.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadText(Path("piped.png")) == ReadText(Path("file.png")));
  ASSERT_EQ(Run({"sheet", Path("in.png"), Path("sheet.png")}).status, 0);
  // Here the input comes through a real pipe, in which a reader cannot seek or ask for the size,
  // unlike the redirected file above.
  r = Shell("cat " + Quote(Path("in.png")) + " | vesperine sheet - - > " +
            Quote(Path("piped-sheet.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ReadText(Path("piped-sheet.png")) == ReadText(Path("sheet.png")));
  // The counts keep out of a picture on standard output.
  r = Shell("vesperine key - - --stats < " + Quote(Path("in.png")) + " > " +
            Quote(Path("stats.png")));
  ASSERT_EQ(r.status, 0) << r.err;
  // On a run that writes its picture to a file the counts go to standard output; here that carries
  // the picture, so they must appear on standard error.
  EXPECT_THAT(r.err, HasSubstr("keyed "));
  // GreenScene is 40 pixels wide by default. Reading it back shows that no text got into the PNG.
  EXPECT_EQ(ReadBack(Path("stats.png")).width, 40);
}

// Sends a 16-bit picture through ffmpeg, the command and ffmpeg again, all joined by pipes, and
// compares the pixels that come out with values worked out here.
TEST_F(CommandTest, FfmpegImagePipeInAndOut) {
  if (std::system("command -v ffmpeg > /dev/null") != 0) GTEST_SKIP() << "no ffmpeg";
  // A 16-bit picture: a green screen left, a dark red right, both off the 8-bit grid.
  constexpr int32_t w = 16, h = 8;
  // Three samples a pixel, in the order red, green, blue, without padding between rows.
  std::vector<uint16_t> samples;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const bool green = x < w / 2;
      for (uint16_t v : {uint16_t(green ? 4000 : 35723), uint16_t(green ? 60000 : 12850),
                         uint16_t(green ? 3000 : 4626)})
        samples.push_back(v);
    }
  png_image image;
  // libpng's simplified interface wants the whole structure zeroed before its fields are set.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_LINEAR_RGB;
  ASSERT_TRUE(png_image_write_to_file(&image, Path("in.png").c_str(), 0, samples.data(), 0,
                                      nullptr))
      << image.message;
  // Brings 16 bits to 8 with rounding to the nearest: adding half of 65535 before dividing turns
  // 4000 into 16, where plain division would give 15. 60000 becomes 233 and 3000 becomes 12.
  const auto to8 = [](uint16_t v) { return uint8_t((v * 255 + 32767) / 65535); };
  // The key is the green half's colour after the same rounding, "10e90c", so those pixels match it
  // exactly if the command rounds the same way.
  const std::string key = [&] {
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x%02x", to8(4000), to8(60000), to8(3000));
    return std::string(text);
  }();
  // The first ffmpeg writes 16-bit PNG, the second unpacks the command's PNG into plain BGRA
  // bytes. RunShell sets pipefail, so a failure of any of the three shows in the status.
  const RunResult r = Shell(
      "ffmpeg -v error -f image2pipe -c:v png -i " + Quote(Path("in.png")) +
      " -f image2pipe -c:v png -pix_fmt rgb48be - | vesperine key - - --color " + key +
      " | ffmpeg -v error -f image2pipe -c:v png -i - -f rawvideo -pix_fmt bgra " +
      Quote(Path("out.raw")));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string out = ReadText(Path("out.raw"));
  ASSERT_EQ(out.size(), size_t(w * h * 4));
  // Looks at the first row. The rows of the source are alike, and the size check above covers the
  // rest.
  for (int32_t x = 0; x < w; ++x) {
    const bool green = x < w / 2;
    // In the order blue, green, red, alpha. The keyed half keeps its colour and loses its alpha;
    // the other half stays opaque.
    const uint8_t expected[4] = {to8(green ? 3000 : 4626), to8(green ? 60000 : 12850),
                                 to8(green ? 4000 : 35723), uint8_t(green ? 0 : 255)};
    for (int c = 0; c < 4; ++c)
      EXPECT_EQ(uint8_t(out[size_t(x) * 4 + size_t(c)]), expected[c]) << "x " << x << " byte " << c;
  }
}

// --- PNG compression ---

struct CompressionCase {
  // A way to ask for a form of compression; the empty list takes the command's default.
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
  // Apart from the compression, these settings must match those that RenderInProcess uses: green,
  // High and the drop shadow, with the similarity passed to it below.
  std::vector<std::string> args = {"key", Path("in.png"), Path("out.png"), "--color", "00ff00",
                                   "--similarity", "6", "--smoothing", "high", "--drop-shadow"};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const RunResult r = Run(args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected pixels come from rendering in this process, without a PNG in between, so a fault
  // in writing the file cannot hide in both sides of the comparison.
  const std::vector<Pixel8> expected = RenderInProcess(input, "6", false);
  EXPECT_EQ(ReadBack(Path("out.png")).pixels, expected);
  // The pixels as plain bytes in the order blue, green, red, alpha, the form in which both outside
  // readers are made to write theirs.
  const std::string bytes(reinterpret_cast<const char*>(expected.data()),
                          expected.size() * sizeof(Pixel8));
  // Each outside reader is used when the system has it and passed over otherwise; the check
  // through libpng above runs in either case.
  if (std::system("command -v ffmpeg > /dev/null") == 0) {
    const RunResult f = Shell("ffmpeg -v error -i " + Quote(Path("out.png")) +
                              " -f rawvideo -pix_fmt bgra " + Quote(Path("ffmpeg.raw")));
    ASSERT_EQ(f.status, 0) << f.err;
    EXPECT_TRUE(ReadText(Path("ffmpeg.raw")) == bytes) << "ffmpeg reads other pixels";
  }
  if (std::system("/usr/bin/python3 -c 'import skimage.io' 2> /dev/null") == 0) {
    // skimage gives red, green, blue, alpha; the index list [2, 1, 0, 3] swaps red and blue to
    // match `bytes`.
    const RunResult py = Shell(
        "/usr/bin/python3 -c 'import sys, skimage.io; "
        "sys.stdout.buffer.write(skimage.io.imread(sys.argv[1])[..., [2, 1, 0, 3]].tobytes())' " +
        Quote(Path("out.png")) + " > " + Quote(Path("python.raw")));
    ASSERT_EQ(py.status, 0) << py.err;
    EXPECT_TRUE(ReadText(Path("python.raw")) == bytes) << "Python reads other pixels";
  }
}

// "SMALL" in capitals checks that the name of a form is accepted in either case.
INSTANTIATE_TEST_SUITE_P(
    Forms, PngCompressions,
    ::testing::Values(CompressionCase{"Default", {}},
                      CompressionCase{"Fast", {"--compression", "fast"}},
                      CompressionCase{"Small", {"--compression", "SMALL"}}),
    testing::CaseName());

// On a photograph the small form takes fewer bytes than the fast one, for the same pixels.
TEST_F(CommandTest, SmallCompressionTakesFewerBytesOfAPhoto) {
  const std::string photo = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
  // The photograph belongs to a package that may not be installed; without it the test is skipped.
  if (access(photo.c_str(), R_OK) != 0) GTEST_SKIP() << "no " << photo;
  // Both runs pick the key from the same pixel, so the form of compression is their one
  // difference.
  for (const char* form : {"fast", "small"}) {
    const RunResult r = Run({"key", photo, Path(std::string(form) + ".png"), "--pick", "20,20",
                             "--compression", form});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  EXPECT_LT(ReadText(Path("small.png")).size(), ReadText(Path("fast.png")).size());
  // The smaller file must not come from changed pixels, so both are decoded and compared.
  EXPECT_EQ(ReadBack(Path("small.png")).pixels, ReadBack(Path("fast.png")).pixels);
}

}  // namespace
}  // namespace vesperine
