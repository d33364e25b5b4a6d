// Command lines run from a test as a person types them into bash, with what they printed.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace vesperine::testing {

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
