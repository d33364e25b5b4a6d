#include "cli/OutputFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "cli/Interruption.h"

namespace vesperine::cli {
namespace {

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The path with every symlink of its last component followed, as open(2) would; a dangling
// link resolves to the file it names. Returns false with errno set on a loop.
bool FollowLinks(const std::string& path, std::string* target) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = at;
      return true;
    }
    std::vector<char> link(size_t(info.st_size) + 2);
    const ssize_t n = readlink(at.c_str(), link.data(), link.size() - 1);
    if (n < 0) return false;
    const std::string next(link.data(), size_t(n));
    at = next[0] == '/' ? next : DirectoryOf(at) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

int ConnectToSocket(const std::string& path) {
  sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int reason = errno;
    close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

}  // namespace

bool OutputFile::Open(const std::string& path, std::string* error) {
  name_ = path;
  if (path == "-") {
    name_ = "standard output";
    fd_ = STDOUT_FILENO;
    return true;
  }
  if (!FollowLinks(path, &target_)) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  struct stat existing;
  const bool exists = stat(target_.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) {
    *error = path + ": is a directory";
    return false;
  }
  if (exists && !S_ISREG(existing.st_mode)) {
    fd_ = S_ISSOCK(existing.st_mode) ? ConnectToSocket(target_)
                                     : open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    ownsDescriptor_ = true;
    return true;
  }

  const std::string directory = DirectoryOf(target_);
  struct stat folder;
  if (stat(directory.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode)) {
    *error = path + ": no such directory: " + directory;
    return false;
  }
  {
    InterruptionsHeld held;
    fd_ = CreateRecordedTemporary(directory + "/." + BaseName(target_) + ".tmp-XXXXXX",
                                  &temporarySlot_, &temporary_);
  }
  if (fd_ < 0) {
    *error = path + ": cannot write in " + directory + ": " + std::strerror(errno);
    return false;
  }
  ownsDescriptor_ = true;
  if (exists) {
    if ((existing.st_uid != geteuid() || existing.st_gid != getegid()) &&
        fchown(fd_, existing.st_uid, existing.st_gid) != 0) {
      // Only root may give a file away: anyone else's replacement is their own, as it was.
    }
    fchmod(fd_, existing.st_mode & 07777);
  } else {
    // mkstemp makes the file private; a new output gets the usual permissions.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd_, 0666 & ~mask);
  }
  return true;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) {
      readerClosed_ = true;
      *error = name_ + ": closed by its reader";
      return false;
    }
    if (n < 0) {
      *error = name_ + ": cannot write: " + std::strerror(errno);
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = name_ + ": not open";
    return false;
  }
  const bool closed = !ownsDescriptor_ || close(fd_) == 0;
  const int reason = errno;
  fd_ = -1;
  if (!closed) {
    *error = name_ + ": cannot write: " + std::strerror(reason);
    Discard();
    return false;
  }
  if (temporary_.empty()) return true;
  InterruptionsHeld held;
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    *error = name_ + ": cannot rename into place: " + std::strerror(errno);
    Discard();
    return false;
  }
  ForgetTemporary(temporarySlot_);
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  if (fd_ >= 0 && ownsDescriptor_) close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return;
  InterruptionsHeld held;
  unlink(temporary_.c_str());
  ForgetTemporary(temporarySlot_);
  temporary_.clear();
}

OutputFile::~OutputFile() { Discard(); }

}  // namespace vesperine::cli
