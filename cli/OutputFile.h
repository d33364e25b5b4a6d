// An output file that appears under its name only when it is complete: written to a temporary
// file in the same directory and renamed over the target on Commit. Destroyed uncommitted, it
// removes the temporary file, so a failed run leaves nothing behind.
#pragma once

#include <cstdio>
#include <string>

namespace vesperine::cli {

class OutputFile {
 public:
  // Returns false, with the reason in *error, when the temporary file cannot be made.
  bool Open(const std::string& path, std::string* error);
  ~OutputFile();

  std::FILE* stream() const { return stream_; }
  const std::string& path() const { return path_; }
  // Flushes, closes and renames into place. Returns false with the reason on any failure.
  bool Commit(std::string* error);

 private:
  void Discard();
  std::string path_;
  std::string temporary_;
  std::FILE* stream_ = nullptr;
};

}  // namespace vesperine::cli
