// Command lines run from a test as a person types them into bash, with what they printed.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "devhost/EffectModule.h"

namespace vesperine::testing {

// The vesperine command this build made, beside the test programs.
inline std::string BuiltCommand() { return devhost::ExecutableDirectory() + "vesperine"; }

// The argument as one word for the shell, whatever it holds.
inline std::string Quote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The names in a folder; without `hidden`, those that start with a dot (temporary files) left
// out.
inline std::set<std::string> VisibleFiles(const std::string& folder, bool hidden = false) {
  std::set<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.' || (hidden && std::strcmp(e->d_name, ".") != 0 &&
                                  std::strcmp(e->d_name, "..") != 0))
        names.insert(e->d_name);
    closedir(dir);
  }
  return names;
}

// A folder of the test's own under /tmp, removed with everything in it when the test is done.
class ScratchFolder {
 public:
  ScratchFolder() = default;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder() { Remove(); }

  // Returns false when the folder cannot be made.
  bool Make(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    path_ = pattern;
    return true;
  }
  void Remove() {
    if (!path_.empty()) std::system(("rm -rf " + Quote(path_)).c_str());
    path_.clear();
  }

  const std::string& path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

struct RunResult {
  int status;  // the exit status, or -1 when the shell did not exit
  std::string out, err;
};

// Runs the line under bash with pipefail; what it prints passes through two files in
// `scratchFolder`, which are gone afterwards.
inline RunResult RunShell(const std::string& line, const std::string& scratchFolder) {
  const std::string outPath = scratchFolder + "/.stdout", errPath = scratchFolder + "/.stderr";
  const std::string script = "{ " + line + "; } > " + Quote(outPath) + " 2> " + Quote(errPath);
  const int raw = std::system(("bash -o pipefail -c " + Quote(script)).c_str());
  RunResult r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, ReadText(outPath), ReadText(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return r;
}

}  // namespace vesperine::testing
