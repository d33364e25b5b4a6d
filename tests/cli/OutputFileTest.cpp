// The command's output file while someone changes the folders it is written into: a folder of
// the path swapped for a link between opening and committing the output, an output replaced by
// another file, root writing in another user's folder, a file with setuid and setgid bits.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "cli/OutputFile.h"
#include "tests/ShellCommand.h"
#include "tests/TestCases.h"

namespace vesperine {
namespace {

using testing::operator<<;

constexpr uid_t kNobody = 65534;

struct SwapCase {
  const char* name;
  bool writerIsNobody;     // else the test's own user
  bool folderOfNobody;     // the output's folder and the old output belong to nobody
  bool outputExisted;
  mode_t oldMode;
  bool outputReplacedMeanwhile;  // by another file of nobody's, before the commit
  bool needsRoot;
  mode_t newMode;          // of the committed file; 0: the new-file mode the umask leaves
  bool ownedByNobody;      // else by the test's user
};

bool WriteText(const std::string& path, const std::string& text, mode_t mode, uid_t owner) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  const bool owned = owner == geteuid() || fchown(fd, owner, owner) == 0;
  const bool moded = fchmod(fd, mode) == 0;
  return close(fd) == 0 && written && owned && moded;
}

// Opens area/out/picture.png, writes, lets area/out become a link to area/elsewhere (the
// folder itself moved to area/held), replaces the old output if asked, and commits. Runs in the
// writer's own process, so reports only whether each step did as it should.
bool WriteWhileTheFolderIsSwapped(const std::string& area, const SwapCase& c) {
  cli::OutputFile output;
  std::string error;
  if (!output.Open(area + "/out/picture.png", &error)) return false;
  if (!output.Write("the new picture", 15, &error)) return false;
  if (std::rename((area + "/out").c_str(), (area + "/held").c_str()) != 0) return false;
  if (symlink("elsewhere", (area + "/out").c_str()) != 0) return false;
  if (c.outputReplacedMeanwhile) {
    if (!WriteText(area + "/held/other", "another file", 0644, kNobody)) return false;
    if (std::rename((area + "/held/other").c_str(), (area + "/held/picture.png").c_str()) != 0)
      return false;
  }
  return output.Commit(&error);
}

using testing::ReadText;

class OutputFolderSwapped : public ::testing::TestWithParam<SwapCase> {};

TEST_P(OutputFolderSwapped, TheFileLandsInTheFolderFirstOpened) {
  const SwapCase& c = GetParam();
  if (c.needsRoot && geteuid() != 0)
    GTEST_SKIP() << "nobody's files and runs as nobody need the tests to run as root";
  testing::ScratchFolder scratch;
  ASSERT_TRUE(scratch.Make("vesperine-output"));
  // The writer reaches the area; nobody owns it when nobody writes or swaps there.
  ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
  const std::string area = scratch.Path("area");
  const uid_t folderOwner = c.folderOfNobody || c.writerIsNobody ? kNobody : geteuid();
  ASSERT_EQ(mkdir(area.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((area + "/out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((area + "/elsewhere").c_str(), 0755), 0);
  if (folderOwner != geteuid()) {
    ASSERT_EQ(chown(area.c_str(), folderOwner, folderOwner), 0);
    ASSERT_EQ(chown((area + "/out").c_str(), folderOwner, folderOwner), 0);
    // Root's own folder, where nobody must not get a file; nobody's own when nobody writes.
    if (c.writerIsNobody) {
      ASSERT_EQ(chown((area + "/elsewhere").c_str(), kNobody, kNobody), 0);
    }
  }
  if (c.outputExisted) {
    ASSERT_TRUE(WriteText(area + "/out/picture.png", "the old picture", c.oldMode, folderOwner));
  }

  bool committed = false;
  if (c.writerIsNobody) {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      const bool dropped = setgroups(0, nullptr) == 0 &&
                           setresgid(kNobody, kNobody, kNobody) == 0 &&
                           setresuid(kNobody, kNobody, kNobody) == 0;
      _exit(dropped && WriteWhileTheFolderIsSwapped(area, c) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    committed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  } else {
    committed = WriteWhileTheFolderIsSwapped(area, c);
  }

  ASSERT_TRUE(committed);
  EXPECT_EQ(ReadText(area + "/held/picture.png"), "the new picture");
  EXPECT_EQ(testing::VisibleFiles(area + "/held", true), (std::set<std::string>{"picture.png"}));
  EXPECT_EQ(testing::VisibleFiles(area + "/elsewhere", true), (std::set<std::string>{}));
  struct stat placed;
  ASSERT_EQ(lstat((area + "/held/picture.png").c_str(), &placed), 0);
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(placed.st_mode & 07777, c.newMode != 0 ? c.newMode : 0666 & ~mask);
  EXPECT_EQ(placed.st_uid, c.ownedByNobody ? kNobody : geteuid());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Writers, OutputFolderSwapped,
    ::testing::Values(
        //       name                          nobody writes, nobody's folder, existed, old mode, replaced, root, new mode, nobody's
        SwapCase{"NewOutput",                  false, false, false, 0,     false, false, 0,     false},
        SwapCase{"ExistingOutput",             false, false, true,  0640,  false, false, 0640,  false},
        SwapCase{"OwnSetuidFileLosesTheBits",  false, false, true,  06755, false, false, 0755,  false},
        SwapCase{"NobodyWritesANewOutput",     true,  true,  false, 0,     false, true,  0,     true},
        SwapCase{"NobodyReplacesTheirOutput",  true,  true,  true,  0600,  false, true,  0600,  true},
        SwapCase{"RootInNobodysFolder",        false, true,  true,  0644,  false, true,  0644,  true},
        SwapCase{"RootOnNobodysSetuidFile",    false, true,  true,  04755, false, true,  0755,  true},
        SwapCase{"RootKeepsAFileSwappedUnder", false, true,  true,  0644,  true,  true,  0644,  false}),
    testing::CaseName());
// clang-format on

}  // namespace
}  // namespace vesperine
