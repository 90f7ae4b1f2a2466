#include "platform/AtomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <vector>

namespace platform {
namespace {

std::atomic<long> g_fault_bytes{-1};
std::atomic<int> g_fault_errno{0};
std::atomic<AtomicStepHook> g_step_hook{nullptr};
std::atomic<bool> g_unnamed{true};

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit
constexpr std::size_t kSuffixLength = 6;
// A failed write in place puts back what the file held, up to this size.
constexpr off_t kMaxRestore = 1 << 20;

void Step(AtomicStep step) {
  if (AtomicStepHook hook = g_step_hook.load()) hook(step);
}

// The process umask without the umask(2) set-and-restore dance, which would
// briefly change it for every other thread.
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
    }
  }
  mode_t old = ::umask(022);
  ::umask(old);
  return old;
}

std::string FolderOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The name that path ends at after following links, at any depth: an entry that is not
// a link, or a name that does not exist (a dangling link's target). A user who links the
// file elsewhere (dotfiles, a shared folder) expects the link to survive the write.
bool FinalName(const std::string& path, std::string& out) {
  std::string current = path;
  for (int hops = 0; hops <= kMaxLinkHops; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      out = current;
      return true;
    }
    if (!S_ISLNK(st.st_mode)) {
      out = current;
      return true;
    }
    char buf[PATH_MAX];
    ssize_t n = ::readlink(current.c_str(), buf, sizeof buf - 1);
    if (n < 0) return false;
    std::string next(buf, static_cast<std::size_t>(n));
    current = next[0] == '/' ? next : FolderOf(current) + "/" + next;
  }
  errno = ELOOP;
  return false;
}

bool IsSuffixChar(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

std::string RandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[kSuffixLength];
  if (::getrandom(raw, sizeof raw, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof raw)) {
    static std::atomic<unsigned> counter{0};
    unsigned seed = static_cast<unsigned>(::getpid()) * 2654435761U ^ static_cast<unsigned>(std::time(nullptr)) ^
                    (counter.fetch_add(1) * 40503U);
    for (unsigned char& c : raw) {
      seed = seed * 1103515245U + 12345U;
      c = static_cast<unsigned char>(seed >> 16);
    }
  }
  std::string suffix;
  for (unsigned char c : raw) suffix += kChars[c % (sizeof kChars - 1)];
  return suffix;
}

bool WriteRange(int fd, const char* p, std::size_t from, std::size_t to) {
  while (from < to) {
    ssize_t n = ::pwrite(fd, p + from, to - from, static_cast<off_t>(from));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {  // no progress and no errno: treat like a full device
      errno = ENOSPC;
      return false;
    }
    from += static_cast<std::size_t>(n);
  }
  return true;
}

// Writes the data from the file's start in two halves, so that a test can stop the
// writer between them; the injected fault applies.
bool WriteData(int fd, const char* p, std::size_t size) {
  const long fault = g_fault_bytes.load();
  std::size_t limit = size;
  if (fault >= 0 && static_cast<unsigned long>(fault) < size) limit = static_cast<std::size_t>(fault);
  const std::size_t half = std::min(size / 2, limit);
  if (!WriteRange(fd, p, 0, half)) return false;
  if (half == size / 2) Step(AtomicStep::PartWritten);
  if (!WriteRange(fd, p, half, limit)) return false;
  if (limit < size) {
    errno = g_fault_errno.load();
    return false;
  }
  return true;
}

int CloseKeepErrno(int fd) {
  int saved = errno;
  int rc = ::close(fd);
  errno = saved;
  return rc;
}

void SyncFolder(const std::string& folder) {
  // Makes a rename durable; the data is already safe, so a failure is not worth reporting.
  int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

bool LeftoverName(const std::string& name, const std::string& prefix) {
  if (name.size() != prefix.size() + kSuffixLength || name.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), IsSuffixChar);
}

// target is a final name (no link). A live write holds a lock on its temporary, which
// the kernel drops when the writer dies, so only a dead write's file can be locked here.
void RemoveLeftovers(const std::string& target) {
  const std::string prefix = BaseOf(target) + ".tmp";
  DIR* dir = ::opendir(FolderOf(target).c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    if (LeftoverName(entry->d_name, prefix)) names.emplace_back(entry->d_name);
  }
  const int dfd = ::dirfd(dir);
  for (const std::string& name : names) {
    int fd = ::openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dfd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      ::unlinkat(dfd, name.c_str(), 0);
    }
    ::close(fd);
  }
  ::closedir(dir);
}

// The temporary file of one write: unnamed (O_TMPFILE) until Name, or named from the start
// where the file system has no unnamed files. Locked while it lives, against
// RemoveLeftovers of another writer of the same file.
struct Temporary {
  int fd = -1;
  std::string name;  // empty while unnamed

  ~Temporary() { Discard(); }
  void Discard() {
    int saved = errno;
    if (!name.empty()) ::unlink(name.c_str());
    if (fd >= 0) ::close(fd);
    fd = -1;
    name.clear();
    errno = saved;
  }

  bool Make(const std::string& target) {
    if (g_unnamed.load()) {
      fd = ::open(FolderOf(target).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd >= 0) {
        ::flock(fd, LOCK_EX);
        return true;
      }
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return false;
    }
    std::string pattern = target + ".tmpXXXXXX";
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return false;
    name = pattern;
    ::flock(fd, LOCK_EX);
    return true;
  }

  // Gives an unnamed temporary a fresh name beside the target, just before the rename.
  bool Name(const std::string& target) {
    if (!name.empty()) return true;
    char proc[64];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    for (int tries = 0; tries < 100; ++tries) {
      std::string candidate = target + ".tmp" + RandomSuffix();
      if (::linkat(AT_FDCWD, proc, AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
          (errno == ENOENT && ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0)) {
        name = candidate;
        return true;
      }
      if (errno != EEXIST) return false;
    }
    return false;
  }
};

// Overwrites the existing regular file target with the data, without a new file: for
// a folder that takes none. A failure puts back what the file held where it can.
bool WriteInPlace(const std::string& target, const char* data, std::size_t size, AtomicStage& stage) {
  int fd = ::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    stage = AtomicStage::Create;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    stage = AtomicStage::Create;
    CloseKeepErrno(fd);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    stage = AtomicStage::NotAFile;
    ::close(fd);
    return false;
  }
  std::vector<char> previous;
  bool restorable = false;
  if (st.st_size <= kMaxRestore) {
    previous.resize(static_cast<std::size_t>(st.st_size));
    restorable = ::pread(fd, previous.data(), previous.size(), 0) == static_cast<ssize_t>(previous.size());
  }
  if (!WriteData(fd, data, size) || ::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::fsync(fd) != 0) {
    int saved = errno;
    if (restorable && WriteRange(fd, previous.data(), 0, previous.size())) {
      if (::ftruncate(fd, static_cast<off_t>(previous.size())) == 0) ::fsync(fd);
    }
    ::close(fd);
    errno = saved;
    stage = AtomicStage::Write;
    return false;
  }
  Step(AtomicStep::Synced);
  if (::close(fd) != 0) {
    stage = AtomicStage::Write;
    return false;
  }
  return true;
}

bool MayWriteInPlace(WhenFolderLocked locked, bool exists, int err) {
  return locked == WhenFolderLocked::WriteInPlace && exists && (err == EACCES || err == EPERM);
}

}  // namespace

void SetWriteFaultForTests(long bytes, int err) {
  g_fault_errno.store(err);
  g_fault_bytes.store(bytes < 0 ? -1 : bytes);
}

void SetStepHookForTests(AtomicStepHook hook) { g_step_hook.store(hook); }

void SetUnnamedTemporariesForTests(bool allowed) { g_unnamed.store(allowed); }

TargetKind WriteTargetKind(const std::string& path) {
  std::string target;
  if (!FinalName(path, target)) return TargetKind::Unknown;
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) return errno == ENOENT ? TargetKind::NewName : TargetKind::Unknown;
  return S_ISREG(st.st_mode) ? TargetKind::RegularFile : TargetKind::Other;
}

void RemoveLeftoverTemporaries(const std::string& path) {
  std::string target;
  if (FinalName(path, target)) RemoveLeftovers(target);
}

bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size, std::string* error,
                     AtomicStage* stage, WhenFolderLocked locked) {
  auto fail = [&](AtomicStage where) {
    if (error) *error = where == AtomicStage::NotAFile ? "Not a regular file" : std::strerror(errno);
    if (stage) *stage = where;
    return false;
  };
  const char* bytes = static_cast<const char*>(data);

  std::string target;
  if (!FinalName(path, target)) return fail(AtomicStage::Create);
  mode_t mode;
  struct stat st {};
  const bool exists = ::lstat(target.c_str(), &st) == 0;
  if (exists) {
    // A rename over a device node or a FIFO would replace it by a plain file.
    if (!S_ISREG(st.st_mode)) return fail(AtomicStage::NotAFile);
    // rename() would happily replace a read-only file; a plain open would not,
    // and users make settings files read-only on purpose.
    if (::access(target.c_str(), W_OK) != 0) return fail(AtomicStage::Create);
    mode = st.st_mode & 07777;
  } else {
    if (errno != ENOENT) return fail(AtomicStage::Create);
    mode = 0666 & ~CurrentUmask();
  }

  // Before the new temporary: on a nearly full disk the leftovers hold the room it needs.
  RemoveLeftovers(target);

  auto inPlace = [&]() {
    AtomicStage where = AtomicStage::None;
    if (!WriteInPlace(target, bytes, size, where)) return fail(where);
    if (stage) *stage = AtomicStage::None;
    return true;
  };

  Temporary temp;
  if (!temp.Make(target)) {
    if (MayWriteInPlace(locked, exists, errno)) return inPlace();
    return fail(AtomicStage::Create);
  }
  Step(AtomicStep::Created);
  if (!WriteData(temp.fd, bytes, size) || ::fsync(temp.fd) != 0 || ::fchmod(temp.fd, mode) != 0) {
    temp.Discard();
    return fail(AtomicStage::Write);
  }
  Step(AtomicStep::Synced);
  if (!temp.Name(target)) {
    temp.Discard();
    return fail(AtomicStage::Write);
  }
  Step(AtomicStep::Named);
  if (::rename(temp.name.c_str(), target.c_str()) != 0) {
    const int err = errno;
    temp.Discard();
    errno = err;
    // A sticky shared folder lets us write another user's file but not replace it.
    if (MayWriteInPlace(locked, exists, err)) return inPlace();
    return fail(AtomicStage::Write);
  }
  temp.name.clear();  // it is the target now
  Step(AtomicStep::Replaced);
  // Closed only now, so that its lock guards the name until the rename; the data went
  // to the disk with the fsync.
  ::close(temp.fd);
  temp.fd = -1;
  SyncFolder(FolderOf(target));
  if (stage) *stage = AtomicStage::None;
  return true;
}

}  // namespace platform
