#include "cli/OutputFile.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// The kernel's fs.protected_symlinks rule, applied whatever the setting: in a sticky
// world-writable folder, only a link of the follower's or of the folder's owner is followed, so
// that a link planted in /tmp cannot turn a write into one on someone else's file.
bool MayFollow(const std::string& link, const struct stat& linkInfo) {
  struct stat folder;
  if (stat(DirectoryOf(link).c_str(), &folder) != 0) return false;
  const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
  return !shared || linkInfo.st_uid == geteuid() || linkInfo.st_uid == folder.st_uid;
}

// Where a path that names a regular file or nothing leads: the path with every symlink of its
// last component followed, as open(2) would (a dangling link leads to the file it names), or
// nowhere, when a link's text names no directory entry although the kernel reaches a file
// through it: /proc's links to descriptors ("pipe:[12345]", a deleted file), which only an open
// of the path itself reaches. Returns false with errno set on a loop or a refused link.
struct LinkEnd {
  std::string target;
  bool reachedOnlyByOpen = false;
};

bool FollowLinks(const std::string& path, LinkEnd* end) {
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat info;
    if (lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      end->target = at;
      return true;
    }
    if (!MayFollow(at, info)) {
      errno = EACCES;
      return false;
    }
    std::vector<char> link(size_t(info.st_size) + 2);
    const ssize_t n = readlink(at.c_str(), link.data(), link.size() - 1);
    if (n < 0) return false;
    const std::string text(link.data(), size_t(n));
    const std::string next = text[0] == '/' ? text : DirectoryOf(at) + "/" + text;
    struct stat reached, named;
    if (stat(at.c_str(), &reached) == 0 && lstat(next.c_str(), &named) != 0) {
      end->reachedOnlyByOpen = true;
      return true;
    }
    at = next;
  }
  errno = ELOOP;
  return false;
}

// The file a path names for comparing two outputs: its (device, inode) when it exists, else
// the folder's real path and the name, with links followed.
struct FileIdentity {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

FileIdentity IdentityOf(const std::string& path) {
  FileIdentity id;
  struct stat info;
  if (stat(path.c_str(), &info) == 0) {
    id.exists = true;
    id.device = info.st_dev;
    id.inode = info.st_ino;
    return id;
  }
  LinkEnd end;
  if (!FollowLinks(path, &end)) end.target = path;
  char folder[PATH_MAX];
  id.path = realpath(DirectoryOf(end.target).c_str(), folder) != nullptr
                ? std::string(folder) + "/" + BaseName(end.target)
                : end.target;
  return id;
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
  const auto fail = [&](const std::string& reason) {
    *error = path + ": " + reason;
    return false;
  };
  // What the kernel reaches through the path decides first: a pipe behind /dev/stdout or
  // /dev/fd/N is reached by opening that path, never by the text of /proc's links.
  struct stat existing;
  bool exists = stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) return fail("is a directory");
  bool inPlace = exists && !S_ISREG(existing.st_mode);
  if (!inPlace) {
    LinkEnd end;
    if (!FollowLinks(path, &end)) return fail(std::strerror(errno));
    inPlace = end.reachedOnlyByOpen;
    target_ = end.target;
    if (!inPlace) exists = stat(target_.c_str(), &existing) == 0;
  }
  if (inPlace) {
    const int truncate = exists && S_ISREG(existing.st_mode) ? O_TRUNC : 0;
    fd_ = exists && S_ISSOCK(existing.st_mode)
              ? ConnectToSocket(path)
              : open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | truncate);
    if (fd_ < 0) return fail(std::strerror(errno));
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
    if (n < 0) {
      readerClosed_ = errno == EPIPE;
      *error = WriteFailure(name_, errno);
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
  // A renamed file reaches the disk first, so that after a crash the name shows the old file or
  // the whole new one, never a new one cut short.
  if (!temporary_.empty() && fsync(fd_) != 0) {
    *error = WriteFailure(name_, errno);
    Discard();
    return false;
  }
  const bool closed = !ownsDescriptor_ || close(fd_) == 0;
  const int reason = errno;
  fd_ = -1;
  if (!closed) {
    *error = WriteFailure(name_, reason);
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

std::string WriteFailure(const std::string& name, int reason) {
  return name + (reason == EPIPE ? std::string(": closed by its reader")
                                 : ": cannot write: " + std::string(std::strerror(reason)));
}

bool NameTheSameFile(const std::string& a, const std::string& b) {
  const FileIdentity x = IdentityOf(a), y = IdentityOf(b);
  if (x.exists != y.exists) return false;
  return x.exists ? x.device == y.device && x.inode == y.inode : x.path == y.path;
}

}  // namespace vesperine::cli
