/*
 * Path-string helpers, POSIX file-system queries and the user's folders. The splitting helpers
 * find the last '/' with rfind and slice around it, and CreateDirs and ProgramFolder are built on
 * them. CopyFileAtomic reads the whole source into memory and passes it to WriteFileAtomic. The
 * folder lookups check environment variables before falling back: DocumentsFolder reads the file
 * in ConfigHomeFolder, which in turn falls back to HomeFolder.
 */
#include "platform/Paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/AtomicFile.h"

namespace platform {

// The separator is kept, so "/a/b.srd" gives "/a/"; a bare name with no '/' gives "".
std::string ExtractFilePath(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// The separator is dropped, except for a file at the root: "/x" gives "/" so that the result still
// names a folder.
std::string ExtractFileDir(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string ExtractFileName(std::string_view path) {
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// A dot before the last separator belongs to a folder name, so "/a.b/c" (slash at 4, dot at 2) has
// no extension. The dot itself is returned, as in ".srd".
std::string ExtractFileExt(std::string_view path) {
  size_t slash = path.rfind('/');
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return std::string(path.substr(dot));
}

// Replaces the old extension, or appends when there is none: ("/a/b.srd", ".bak") gives
// "/a/b.bak", and "/a.b/c" gives "/a.b/c.bak".
std::string ChangeFileExt(std::string_view path, std::string_view ext) {
  std::string old = ExtractFileExt(path);
  return std::string(path.substr(0, path.size() - old.size())) + std::string(ext);
}

std::string ExcludeTrailingSeparator(std::string_view path) {
  // The size test keeps the root "/" intact.
  if (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string JoinPath(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string r(folder);
  // "/a/" and "/a" joined with "b" both give "/a/b".
  if (r.back() != '/') r += '/';
  return r + std::string(name);
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateDir(const std::string& path) {
  if (path.empty()) return false;
  // When the path already exists, mkdir fails; DirectoryExists then turns that into success, while
  // a plain file at the path still fails.
  if (::mkdir(path.c_str(), 0777) == 0) return true;
  return DirectoryExists(path);
}

bool CreateDirs(const std::string& path) {
  if (path.empty()) return false;
  if (DirectoryExists(path)) return true;
  // The trailing separator goes first, so "/a/b/" has the parent "/a" and not "/a/b". Recursion
  // ends at "/", which exists, or at "" for a relative single name, which is skipped.
  std::string parent = ExtractFileDir(ExcludeTrailingSeparator(path));
  if (!parent.empty() && parent != path && !DirectoryExists(parent) && !CreateDirs(parent)) return false;
  return CreateDir(path);
}

bool DeleteFileAt(const std::string& path) { return ::unlink(path.c_str()) == 0; }

std::string CurrentDirectory() {
  std::vector<char> buf(4096);
  // getcwd fails with ERANGE when the buffer is too short. The buffer doubles from 4096 until it
  // exceeds 1 MiB; past that, or on any other error, "." is returned.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE || buf.size() > (1U << 20)) return ".";
    buf.resize(buf.size() * 2);
  }
  return buf.data();
}

bool CopyFileAtomic(const std::string& src, const std::string& dst, std::string* error, WhenFolderLocked locked) {
  // Not blocking: a FIFO's open would wait for a writer.
  int fd = ::open(src.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (error) *error = std::strerror(errno);
    return false;
  }
  struct stat st {};
  // fstat on the opened descriptor checks the very file that is then read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (error) *error = "Not a regular file";
    return false;
  }
  std::vector<char> data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // An interrupted read is retried; a read of 0 bytes marks the end.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      if (error) *error = "Read error";
      return false;
    }
    if (n == 0) break;
    data.insert(data.end(), buf, buf + n);
  }
  ::close(fd);
  return WriteFileAtomic(dst, data.data(), data.size(), error, nullptr, locked);
}

std::optional<LocalDateTime> FileDate(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  std::tm tm{};
  // tm counts years from 1900 and months from 0, hence +1900 and +1.
  std::time_t t = st.st_mtime;
  if (!localtime_r(&t, &tm)) return std::nullopt;
  return LocalDateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::string ProgramFile() {
  std::vector<char> buf(4096);
  // readlink does not add a NUL, so the length n it returns bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<size_t>(n));
}

std::string ProgramFolder() { return ExtractFileDir(ProgramFile()); }

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // An empty HOME counts as unset and falls through to the password database.
  if (home && *home) return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

std::string ConfigHomeFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored.
  if (xdg && xdg[0] == '/') return ExcludeTrailingSeparator(xdg);
  return JoinPath(HomeFolder(), ".config");
}

std::string DocumentsFolder() {
  // user-dirs.dirs holds lines such as XDG_DOCUMENTS_DIR="$HOME/Documents".
  std::string home = HomeFolder();
  std::ifstream in(JoinPath(ConfigHomeFolder(), "user-dirs.dirs"));
  std::string line;
  // The first acceptable XDG_DOCUMENTS_DIR line wins; a missing file reads as no lines.
  while (std::getline(in, line)) {
    const std::string key = "XDG_DOCUMENTS_DIR=";
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // Only a leading $HOME is expanded: "$HOME/Documents" becomes home + "/Documents".
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    value = ExcludeTrailingSeparator(value);
    // "$HOME/" alone means the documents folder is disabled.
    if (!value.empty() && value[0] == '/' && value != ExcludeTrailingSeparator(home)) return value;
  }
  // Reached when no line gives a usable absolute folder.
  return ExcludeTrailingSeparator(home);
}

}  // namespace platform
