#include "cli/OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/random.h>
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

// The descriptor that a path names as the shells and /proc name descriptors: "-", /dev/stdout,
// /dev/stderr, /dev/fd/N and /proc/self/fd/N.
bool DescriptorNamed(const std::string& path, int* fd) {
  if (path == "-" || path == "/dev/stdout") {
    *fd = STDOUT_FILENO;
    return true;
  }
  if (path == "/dev/stderr") {
    *fd = STDERR_FILENO;
    return true;
  }
  for (const std::string prefix : {"/dev/fd/", "/proc/self/fd/"}) {
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string digits = path.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    *fd = std::stoi(digits);
    return true;
  }
  return false;
}

// The file an output reaches, for comparing two outputs: its (device, inode) when it exists,
// else the folder's real path and the name, with links followed.
struct FileIdentity {
  bool exists = false;
  bool characterDevice = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;
};

FileIdentity ExistingIdentity(const struct stat& info) {
  FileIdentity id;
  id.exists = true;
  id.characterDevice = S_ISCHR(info.st_mode);
  id.device = info.st_dev;
  id.inode = info.st_ino;
  return id;
}

FileIdentity IdentityOf(const std::string& path, int* descriptor) {
  struct stat info;
  *descriptor = -1;
  if (DescriptorNamed(path, descriptor)) {
    if (fstat(*descriptor, &info) == 0) return ExistingIdentity(info);
    FileIdentity closed;
    closed.path = "descriptor " + std::to_string(*descriptor);
    return closed;
  }
  if (stat(path.c_str(), &info) == 0) return ExistingIdentity(info);
  FileIdentity id;
  LinkEnd end;
  if (!FollowLinks(path, &end)) end.target = path;
  char folder[PATH_MAX];
  id.path = realpath(DirectoryOf(end.target).c_str(), folder) != nullptr
                ? std::string(folder) + "/" + BaseName(end.target)
                : end.target;
  return id;
}

// "." NAME ".tmp-XXXXXX", NAME cut (at a UTF-8 character's start) so that the whole fits the
// longest name of the file system of `folder`.
std::string TemporaryName(int folder, const std::string& name) {
  static const char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string tail = ".tmp-";
  constexpr size_t kRandomLetters = 6;
  const long longest = fpathconf(folder, _PC_NAME_MAX);
  const size_t limit = longest > 0 ? size_t(longest) : NAME_MAX;
  const size_t room = limit - 1 - tail.size() - kRandomLetters;
  size_t cut = std::min(name.size(), room);
  while (cut > 0 && cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  uint8_t random[kRandomLetters];
  if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
    for (size_t i = 0; i < kRandomLetters; ++i) random[i] = uint8_t(std::rand());
  std::string letters;
  for (uint8_t r : random) letters += kLetters[r % (sizeof kLetters - 1)];
  return "." + name.substr(0, cut) + tail + letters;
}

// Makes a new name in the folder with `create`, trying other names while one is taken, and
// records it for removal on interruption. Call with the interruptions held. Returns false
// with errno set.
template <typename Create>
bool CreateTemporaryName(int folder, const std::string& name, Create create, std::string* made,
                         int* slot) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string candidate = TemporaryName(folder, name);
    if (!create(candidate)) {
      if (errno == EEXIST) continue;
      return false;
    }
    *slot = RecordTemporary(folder, candidate);
    if (*slot < 0) {
      const int reason = errno;
      unlinkat(folder, candidate.c_str(), 0);
      errno = reason;
      return false;
    }
    *made = candidate;
    return true;
  }
  errno = EEXIST;
  return false;
}

std::string ProcPathOf(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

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

void OutputFile::OpenDescriptor(int fd) {
  fd_ = fd;
  if (fd == STDOUT_FILENO) name_ = "standard output";
}

bool OutputFile::Open(const std::string& path, std::string* error) {
  name_ = path;
  const auto fail = [&](const std::string& reason) {
    *error = name_ + ": " + reason;
    return false;
  };
  int descriptor = -1;
  if (DescriptorNamed(path, &descriptor)) {
    OpenDescriptor(descriptor);
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0) return fail(std::strerror(errno));
    if ((flags & O_ACCMODE) == O_RDONLY) return fail("not open for writing");
    return true;
  }
  // What the kernel reaches through the path decides first: a pipe behind /dev/fd/N of another
  // process is reached by opening that path, never by the text of /proc's links.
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

  // Every later step is taken relative to the folder opened here, so that a folder of the path
  // swapped for a link while the output is written cannot send the file anywhere else.
  const std::string directory = DirectoryOf(target_);
  nameInFolder_ = BaseName(target_);
  folder_ = open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) {
    *error = errno == ENOENT || errno == ENOTDIR
                 ? path + ": no such directory: " + directory
                 : name_ + ": cannot write in " + directory + ": " + std::strerror(errno);
    return false;
  }
  exists = fstatat(folder_, nameInFolder_.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
  // Links were followed to a file or to nothing; anything else is there since then.
  if (exists && !S_ISREG(existing.st_mode)) return fail("changed while it was being opened");
  // The folder's rights let anyone who may write in it replace a file there; the file's own
  // decide, as for a shell's redirection. Root passes, as for cp.
  if (exists && faccessat(folder_, nameInFolder_.c_str(), W_OK, AT_EACCESS) != 0)
    return fail(std::strerror(errno));
  targetExisted_ = exists;
  if (exists) replaced_ = existing;
  if (!OpenReplacement(directory, error)) return false;
  replaces_ = true;
  ownsDescriptor_ = true;
  // Set-user-ID and set-group-ID bits are not carried to contents their owner never gave them;
  // the owner is given back at Commit, once it is sure the name still holds the same file.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, exists ? existing.st_mode & 01777 : 0666 & ~mask);
  return true;
}

bool OutputFile::OpenReplacement(const std::string& directory, std::string* error) {
  // An unnamed file is linked into place through /proc; without /proc it could not be.
  const bool linkable = access("/proc/self/fd", X_OK) == 0;
  if (linkable) {
    fd_ = openat(folder_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    unnamed_ = fd_ >= 0;
    if (unnamed_) return true;
  }
  // File systems without O_TMPFILE answer EOPNOTSUPP; kernels older than it, EISDIR or EINVAL.
  if (!linkable || errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) {
    InterruptionsHeld held;
    const auto create = [this](const std::string& name) {
      fd_ = openat(folder_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
      return fd_ >= 0;
    };
    if (CreateTemporaryName(folder_, nameInFolder_, create, &temporary_, &temporarySlot_))
      return true;
    const int reason = errno;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    errno = reason;
  }
  *error = name_ + ": cannot write in " + directory + ": " + std::strerror(errno);
  return false;
}

bool OutputFile::Write(const void* data, size_t size, std::string* error) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      writeFailed_ = true;
      readerClosed_ = errno == EPIPE;
      *error = WriteFailure(name_, errno);
      return false;
    }
    bytes += n;
    size -= size_t(n);
  }
  return true;
}

bool OutputFile::Sync(std::string* error) {
  if (!replaces_ || fsync(fd_) == 0) return true;
  writeFailed_ = true;
  *error = WriteFailure(name_, errno);
  return false;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0) {
    *error = name_ + ": not open";
    return false;
  }
  const auto fail = [&](std::string message) {
    *error = std::move(message);
    Discard();
    return false;
  };
  const auto cannot = [&](const char* what, int reason) {
    return fail(name_ + ": cannot " + what + ": " + std::strerror(reason));
  };
  if (!replaces_) {
    const bool closed = !ownsDescriptor_ || close(fd_) == 0;
    const int reason = errno;
    fd_ = -1;
    return closed || fail(WriteFailure(name_, reason));
  }
  // The new file reaches the disk before its name, so that after a crash the name shows the
  // old file or the whole new one, never a new one cut short.
  if (fsync(fd_) != 0) return fail(WriteFailure(name_, errno));
  InterruptionsHeld held;
  GiveToTheOldOwner();
  bool placed = false;
  if (unnamed_) {
    // A new output takes its name at once; an existing one is replaced by a rename, which
    // needs a name to rename from.
    const std::string self = ProcPathOf(fd_);
    const auto link = [this, &self](const std::string& name) {
      return linkat(AT_FDCWD, self.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    };
    placed = !targetExisted_ && link(nameInFolder_);
    if (!placed && (targetExisted_ || errno == EEXIST)) {
      if (!CreateTemporaryName(folder_, nameInFolder_, link, &temporary_, &temporarySlot_))
        return cannot("put it in place", errno);
    } else if (!placed) {
      return cannot("put it in place", errno);
    }
  }
  const bool closed = close(fd_) == 0;
  const int reason = errno;
  fd_ = -1;
  if (!closed) {
    if (placed) unlinkat(folder_, nameInFolder_.c_str(), 0);
    return fail(WriteFailure(name_, reason));
  }
  if (placed) return true;
  if (renameat(folder_, temporary_.c_str(), folder_, nameInFolder_.c_str()) != 0)
    return cannot("rename into place", errno);
  ForgetTemporary(temporarySlot_);
  temporary_.clear();
  return true;
}

void OutputFile::Discard() {
  // An unnamed file goes with its descriptor.
  if (fd_ >= 0 && ownsDescriptor_) close(fd_);
  fd_ = -1;
  if (temporary_.empty()) return;
  InterruptionsHeld held;
  unlinkat(folder_, temporary_.c_str(), 0);
  ForgetTemporary(temporarySlot_);
  temporary_.clear();
}

void OutputFile::GiveToTheOldOwner() {
  if (!targetExisted_ || (replaced_.st_uid == geteuid() && replaced_.st_gid == getegid())) return;
  // Only when the name still holds the file it held at Open, of the same owner: a file put in
  // its place since (by whoever may write in the folder) says nothing of whom to give ours.
  struct stat now;
  if (fstatat(folder_, nameInFolder_.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      now.st_dev != replaced_.st_dev || now.st_ino != replaced_.st_ino ||
      now.st_uid != replaced_.st_uid || now.st_gid != replaced_.st_gid)
    return;
  if (fchown(fd_, replaced_.st_uid, replaced_.st_gid) != 0) {
    // Only root may give a file away: anyone else's replacement is their own, as it was.
  }
}

OutputFile::~OutputFile() {
  Discard();
  if (folder_ >= 0) close(folder_);
}

std::string WriteFailure(const std::string& name, int reason) {
  return name + (reason == EPIPE ? std::string(": closed by its reader")
                                 : ": cannot write: " + std::string(std::strerror(reason)));
}

std::string OutputClash(const std::string& a, const std::string& b) {
  int da = -1, db = -1;
  const FileIdentity x = IdentityOf(a, &da), y = IdentityOf(b, &db);
  if (da >= 0 && da == db)
    return da == STDOUT_FILENO ? "both write to standard output"
                               : "both write to descriptor " + std::to_string(da);
  const bool same = x.exists == y.exists &&
                    (x.exists ? x.device == y.device && x.inode == y.inode && !x.characterDevice
                              : x.path == y.path);
  return same ? "name the same file" : "";
}

}  // namespace vesperine::cli
