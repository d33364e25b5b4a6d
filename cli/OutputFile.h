// Where the command writes a result, whatever the path names (what the kernel reaches through
// it decides):
// - "-", /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N: descriptor N itself, written
//   at its offset and in its append mode, whatever it leads to; never truncated or renamed over;
// - nothing, or a regular file: a new file in the same folder, synced and put in place on
//   Commit, so the name shows either the old file or the whole new one, even after a crash. The
//   new file has no name until then where the file system offers O_TMPFILE, so that even
//   SIGKILL leaves nothing behind; elsewhere it is a named ".NAME.tmp-XXXXXX" (NAME shortened
//   to fit the file system's longest name). A file the caller could not open for writing is
//   refused with EACCES, as a shell's redirection refuses it; the permission bits of a replaced
//   file are kept, but never its set-user-ID or set-group-ID bit, and so is its owner where
//   allowed, if the name still holds that file when the new one is put in place. The folder is
//   opened once, and the file made, linked and renamed in it, so that a folder of the path
//   swapped for a link during the write does not send the file elsewhere;
// - a symlink: the file it resolves to is replaced in that way, and the link stays; a link in a
//   sticky world-writable folder is followed only as the kernel's fs.protected_symlinks allows
//   (its owner is the user or the folder's owner), else the output is refused with EACCES;
// - a FIFO, a character or block device, or a socket: written in place, never renamed over.
// Destroyed uncommitted, it removes its new file; so does an interruption (Interruption.h).
#pragma once

#include <sys/stat.h>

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
  // Whether a write failed, leaving the output cut inside what was being written.
  bool writeFailed() const { return writeFailed_; }
  // Whether what was written goes to a new file that only Commit puts in place: a failed run
  // then leaves the old output exactly as it was. Otherwise what was written stays written.
  bool replacesFile() const { return replaces_; }
  // Whether that new file is to replace one that exists, rather than take a new name.
  bool replacesExistingFile() const { return replaces_ && targetExisted_; }
  // Sends a new file's bytes to the disk, so that the sync in Commit finds little left to do;
  // unlike Commit it may run on a thread of its own. Nothing to do for an output in place.
  bool Sync(std::string* error);
  // Finishes the output: closes it and, for a file, puts it in place.
  bool Commit(std::string* error);

 private:
  void OpenDescriptor(int fd);
  bool OpenReplacement(const std::string& directory, std::string* error);
  void Discard();
  void GiveToTheOldOwner();
  std::string name_;       // as the user named it, for messages
  std::string target_;     // the file replaced: the path with its symlinks resolved
  int folder_ = -1;        // target_'s folder, opened once; every name below is in it
  std::string nameInFolder_;
  bool targetExisted_ = false;
  struct stat replaced_ = {};  // the file replaced, as Open found it
  bool replaces_ = false;
  bool unnamed_ = false;   // an O_TMPFILE file, reached through /proc/self/fd until linked
  std::string temporary_;  // the new file's name while it has one
  int temporarySlot_ = -1;
  int fd_ = -1;
  bool ownsDescriptor_ = false;
  bool readerClosed_ = false;
  bool writeFailed_ = false;
};

// The message for a write to `name` that failed with errno `reason`.
std::string WriteFailure(const std::string& name, int reason);

// Why two outputs would write over each other, or "" when they would not: one descriptor, or
// one file (the same device and inode when it exists, else the same place once links are
// followed). Character devices are shared harmlessly, as /dev/null is.
std::string OutputClash(const std::string& a, const std::string& b);

}  // namespace vesperine::cli
