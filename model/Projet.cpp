/*
 * Keeps the one open site database in a file-level pointer. The constructor allocates the site
 * image, builds the root and registers itself, and the destructor undoes all three. OpenDatabase
 * and SaveDatabase make user paths absolute, leave the bytes to the root's LoadFromFile and
 * SaveToFile, and record the file through RememberFile. Before a save overwrites that remembered
 * file, CompareWithFile judges whether another program changed it, and the question set by
 * SetChangedFileQuestion may let the save go on. NewDatabase refuses while a database is open,
 * while OpenDatabase closes the current one first.
 */
#include "model/Projet.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "model/Contexte.h"
#include "model/SiteImage.h"
#include "model/Zavo.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Paths.h"
#include "platform/Texts.h"

using platform::LoadStr;

namespace {

// Set by the constructor and cleared only when that same object is destroyed, so CloseDatabase's
// delete leaves it null.
TProjet* gCurrent = nullptr;

ChangedFileQuestion& ChangedQuestion() {
  // Built on first use, so it exists whenever SaveDatabase or SetChangedFileQuestion reaches it,
  // whatever the order of static initialisation.
  static ChangedFileQuestion question;
  return question;
}

// One text per file, whatever links or dots lead to it.
std::string FileKey(const std::string& path) {
  std::error_code ec;
  // weakly_canonical resolves the existing part of the path and keeps the rest lexically, so a
  // file not yet created still gets a key; on error the path is used as given.
  std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : canonical.string();
}

long long TimeNs(const struct stat& st) {
  // Seconds and nanoseconds folded into one count: tv_sec 2 and tv_nsec 5 give 2000000005.
  return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

unsigned long long FileId(const struct stat& st) {
  // A file replaced under the same name usually gets another inode, so it compares as a different
  // file.
  return static_cast<unsigned long long>(st.st_ino) ^ (static_cast<unsigned long long>(st.st_dev) << 32);
}

// The whole file, when it is a regular file of a site file's size that can be read.
bool ReadRegularFile(const std::string& path, std::vector<std::uint8_t>& bytes) {
  // O_NONBLOCK keeps the open from waiting on a FIFO; the size check below then rejects anything
  // that is not a regular file of exactly kSiteImageSize bytes.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // When the check fails, the loop never runs, bytes stays empty and false is returned.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == static_cast<off_t>(kSiteImageSize);
  bytes.clear();
  std::uint8_t buf[16384];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file ends in success, and a read error ends in failure.
      ok = n == 0;
      break;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return ok;
}

// A folder given relative, or not at all, is the current directory's.
std::string AbsoluteFolder(const std::string& folder) {
  if (!folder.empty() && folder[0] == '/') return folder;
  std::string cwd = platform::CurrentDirectory();
  // An empty folder or "." gives the current directory; "sites" gives the current directory joined
  // with "sites".
  return folder.empty() || folder == "." ? cwd : platform::JoinPath(cwd, folder);
}

std::string AbsolutePath(const std::string& path) {
  // An empty path stays empty rather than becoming the current directory.
  return path.empty() || path[0] == '/' ? path : platform::JoinPath(platform::CurrentDirectory(), path);
}

}  // namespace

TProjet::TProjet(const std::string& name, const std::string& folder) {
  // Allocated before the root because the root's constructor resets every element and writes them
  // into the image.
  AllocSiteImage();
  try {
    // The file-name field of the site holds ANSI text; names and paths are the file system's.
    root_ = new TZavo(platform::FromUnicode(name), GetContexte().PanelType());
  } catch (...) {
    // The image is freed and the exception passed on; gCurrent is not touched, so any open
    // database stays current.
    FreeSiteImage();
    throw;
  }
  // Registered only once the root exists.
  gCurrent = this;
  name_ = name;
  folder_ = platform::ExcludeTrailingSeparator(folder);
  // Built once from the name and folder; it is not updated afterwards.
  caption_ = "[" + DatabasePath(*this) + "]";
}

TProjet::~TProjet() {
  delete root_;
  FreeSiteImage();
  if (gCurrent == this) gCurrent = nullptr;
}

void TProjet::RememberFile(const std::string& path, std::vector<std::uint8_t> bytes) {
  fileKey_ = FileKey(path);
  fileBytes_ = std::move(bytes);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    fileSize_ = st.st_size;
    fileTimeNs_ = TimeNs(st);
    fileId_ = FileId(st);
  } else {
    // A real file never has size -1, so after a failed stat the metadata comparison in
    // CompareWithFile can never report Same.
    fileSize_ = -1;
    fileTimeNs_ = -1;
    fileId_ = 0;
  }
}

TProjet::FileChange TProjet::CompareWithFile(const std::string& path) const {
  // Any other path, or no remembered file, does not count as changed, so SaveDatabase asks no
  // question.
  if (fileKey_.empty() || FileKey(path) != fileKey_) return FileChange::NotRemembered;
  struct stat st {};
  // A missing file is Gone, and any other stat error counts as Same.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? FileChange::Gone : FileChange::Same;
  // A size that differs from the remembered bytes is a change, found without reading the file.
  if (static_cast<std::size_t>(st.st_size) != fileBytes_.size()) return FileChange::Changed;
  std::vector<std::uint8_t> bytes;
  // This succeeds only for a regular file of image size, so the content alone decides; otherwise
  // size, time and identity must all match.
  if (ReadRegularFile(path, bytes)) return bytes == fileBytes_ ? FileChange::Same : FileChange::Changed;
  return st.st_size == fileSize_ && TimeNs(st) == fileTimeNs_ && FileId(st) == fileId_ ? FileChange::Same
                                                                                       : FileChange::Changed;
}

void SetChangedFileQuestion(ChangedFileQuestion question) { ChangedQuestion() = std::move(question); }

void NewDatabase(const std::string& name, const std::string& folder) {
  // Text 34 carries the new name, not the open one.
  if (gCurrent) throw platform::Exception(platform::FmtLoadStr(34, {platform::FromUnicode(name)}));
  // The constructor stores the object in gCurrent, so the pointer is not kept here.
  new TProjet(name, AbsoluteFolder(folder));
}

void OpenDatabase(const std::string& path) {
  std::string full = AbsolutePath(path);
  std::string folder = platform::ExtractFileDir(full);
  std::string ext = platform::ExtractFileExt(full);
  std::string fileName = platform::ExtractFileName(full);
  std::string name = fileName.substr(0, fileName.size() - ext.size());
  if (!platform::FileExists(full)) throw platform::Exception(platform::FmtLoadStr(35, {platform::FromUnicode(path)}));
  // Closed only after the file is known to exist, so a missing file leaves the current database
  // open.
  CloseDatabase();
  auto* db = new TProjet(name, folder);
  std::vector<std::uint8_t> bytes;
  try {
    bytes = db->Root()->LoadFromFile(full);
  } catch (const std::exception& e) {
    // The new object had already registered itself, so deleting it leaves no database open.
    delete db;
    throw platform::Exception(LoadStr(37) + e.what());
  }
  // The bytes kept are those on disk, even where decoding left the image different.
  db->RememberFile(full, std::move(bytes));
}

void SaveDatabase(TProjet& database, const std::string& path) {
  // An empty path means the database's own file.
  std::string target = path.empty() ? DatabasePath(database) : AbsolutePath(path);
  // As opening refuses them, before anything (the backup too) is written.
  const platform::TargetKind kind = platform::WriteTargetKind(target);
  // Other means something that exists but is not a regular file, and it is refused before the
  // backup.
  if (kind == platform::TargetKind::Other) throw platform::Exception(LoadStr(38) + NotARegularFileMessage(target));
  if (kind == platform::TargetKind::RegularFile && ::access(target.c_str(), W_OK) != 0) {
    // A write-protected file is kept as it is, and so is its backup.
    throw platform::Exception(LoadStr(38) + LoadStr(90) + "\r\n" + std::strerror(errno));
  }
  // Only Changed asks; NotRemembered, Same and Gone go on, and with no question set the save is
  // refused.
  if (database.CompareWithFile(target) == TProjet::FileChange::Changed) {
    const ChangedFileQuestion& question = ChangedQuestion();
    if (!question || !question(target)) {
      throw SaveRefused(platform::FmtLoadStr(9511, {platform::FromUnicode(target)}));
    }
  }
  std::string folder = platform::ExtractFileDir(target);
  // A missing folder is created, and failure raises text 36 before anything is copied.
  if (!platform::DirectoryExists(folder) && !platform::CreateDir(folder)) {
    throw platform::Exception(platform::FmtLoadStr(36, {platform::FromUnicode(folder)}));
  }
  const std::string backup = platform::ChangeFileExt(target, LoadStr(474));
  // Even when there is nothing to back up now, no dead copy of an earlier save may stay.
  platform::RemoveLeftoverTemporaries(backup);
  if (platform::FileExists(target)) {
    // A failed backup does not stop the save; the previous backup stays as it was. In a
    // folder that takes no new file, only an existing writable backup can take the copy.
    platform::CopyFileAtomic(target, backup, nullptr, platform::WhenFolderLocked::WriteInPlace);
  }
  try {
    database.Root()->SaveToFile(target);
  } catch (const std::exception& e) {
    // The write's own reason follows text 38.
    throw platform::Exception(LoadStr(38) + e.what());
  }
  // The image holds what was written.
  if (FileKey(target) == FileKey(DatabasePath(database))) {
    database.RememberFile(target, std::vector<std::uint8_t>(SiteImage, SiteImage + kSiteImageSize));
  }
}

// The destructor clears gCurrent, and deleting null does nothing.
void CloseDatabase() { delete gCurrent; }

TProjet* CurrentDatabase() { return gCurrent; }

bool IsDatabaseLoaded() { return gCurrent != nullptr; }

std::string SiteFileName(const TProjet& database) { return database.Name() + LoadStr(473); }

std::string DatabasePath(const TProjet& database) { return platform::JoinPath(database.Folder(), SiteFileName(database)); }

std::string SiteFilePath(const std::string& path) {
  std::string fileName = platform::ExtractFileName(path);
  while (!fileName.empty() && fileName.back() == '.') fileName.pop_back();
  std::string name = fileName.substr(0, fileName.size() - platform::ExtractFileExt(fileName).size());
  return platform::JoinPath(platform::ExtractFileDir(path), name + LoadStr(473));
}

bool DeleteSiteFile(const TProjet& database) {
  std::string path = DatabasePath(database);
  // A file that is already missing counts as deleted.
  if (!platform::FileExists(path)) return true;
  return platform::DeleteFileAt(path);
}
