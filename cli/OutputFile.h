// Where the command writes a result, whatever the path names (what the kernel reaches through
// it decides):
// - nothing, or a regular file: a temporary file in the same folder, synced and renamed over the
//   target on Commit, so the name shows either the old file or the whole new one, even after a
//   crash; the permission bits (and, where allowed, the owner) of a replaced file are kept;
// - a symlink: the file it resolves to is replaced in that way, and the link stays; a link in a
//   sticky world-writable folder is followed only as the kernel's fs.protected_symlinks allows
//   (its owner is the user or the folder's owner), else the output is refused with EACCES;
// - a FIFO, a character or block device, or a socket: written in place, never renamed over, as
//   is what /dev/stdout, /dev/fd/N or a shell's >(...) reaches;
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

// The message for a write to `name` that failed with errno `reason`.
std::string WriteFailure(const std::string& name, int reason);

// Whether two output paths name one file: the same (device, inode) when it exists, else the
// same place once links are followed.
bool NameTheSameFile(const std::string& a, const std::string& b);

}  // namespace vesperine::cli
