// The command end to end on what it writes: outputs of every kind, interruptions and signals,
// memory, closed pipes, descriptors, links and the caller's rights on an existing output.
#include "tests/cli/CommandFixture.h"

namespace vesperine {
namespace {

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
  std::vector<std::string> argv = {BuiltCommand()};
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
  std::string command = BuiltCommand();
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
                              Quote(BuiltCommand()) + " " + args + " && cat trace && rm trace");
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
