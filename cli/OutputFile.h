// Where the command writes a result, whatever the path names:
// - nothing, or a regular file: a temporary file in the same folder, renamed over the target on
//   Commit, so the name shows either the old file or the whole new one; the permission bits
//   (and, where allowed, the owner) of a replaced file are kept;
// - a symlink: the file it resolves to is replaced in that way, and the link stays;
// - a FIFO, a character or block device, or a socket: written in place, never renamed over;
// - "-": standard output.
// Destroyed uncommitted, it removes its temporary file; so does an interruption (Interruption.h).
#pragma once

#include <cstddef>
#include <string>

namespace vesperine::cli {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Returns false, with the reason in *error, when the output cannot be opened.
  bool Open(const std::string& path, std::string* error);
  // Writes all of it.
  bool Write(const void* data, size_t size, std::string* error);
  // Whether a write failed because the reader of a pipe went away.
  bool readerClosed() const { return readerClosed_; }
  // Finishes the output: closes it and, for a file, renames it into place.
  bool Commit(std::string* error);

 private:
  void Discard();
  std::string name_;       // as the user named it, for messages
  std::string target_;     // the file replaced: the path with its symlinks resolved
  std::string temporary_;  // empty when written in place
  int temporarySlot_ = -1;
  int fd_ = -1;
  bool ownsDescriptor_ = false;
  bool readerClosed_ = false;
};

}  // namespace vesperine::cli
