/*
 * Keeps one application context for the whole process, made on first use by GetContexte and
 * written back and freed by FreeContexte. The constructor finds the program, documents and
 * settings folders. When the settings file exists it reads it, records each value it could not use
 * in ignored_, and marks in replaced_ each written-back key whose file value was set aside. With
 * no file, it marks every key changed and writes the defaults. Setters mark keys in changed_, and
 * WriteSettings writes only those keys, clearing changed_ and replaced_ once the file is updated.
 * The panel-type rules are lookups on panelType_, with types 2/3, 4/5 and 8/9 paired.
 */
#include "model/Contexte.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <iterator>
#include <memory>
#include <utility>

#include "platform/Format.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Texts.h"
#include "platform/Version.h"

using platform::LoadStr;

namespace {

// Null until the first GetContexte and again after FreeContexte.
std::unique_ptr<TContexte> gContexte;

SettingsErrorHandler& ErrorHandler() {
  // A function-local static exists on first use, whatever order the globals are built in.
  static SettingsErrorHandler handler;
  return handler;
}

void ReportSettingsError(const std::string& message) {
  // An empty handler, the default, sends the message to standard error.
  if (ErrorHandler()) {
    ErrorHandler()(message);
  } else {
    std::cerr << message << '\n';
  }
}

bool In(std::uint8_t t, std::initializer_list<int> types) {
  for (int x : types) {
    if (t == x) return true;
  }
  return false;
}

// The partner of a type in the pairs 2/3, 4/5, 8/9; 0 when it has none.
std::uint8_t Partner(std::uint8_t t) {
  switch (t) {
    case 2: return 3;
    case 3: return 2;
    case 4: return 5;
    case 5: return 4;
    case 8: return 9;
    case 9: return 8;
    default: return 0;
  }
}

constexpr const char* kGeneral = "GENERAL";
constexpr const char* kMultiLangue = "MULTILANGUE";
constexpr const char* kPoint = "POINT";
constexpr int kLastPort = 65535;  // port numbers are 16-bit

}  // namespace

TContexte& GetContexte() {
  // Building the context can already write the settings file, at a first start.
  if (!gContexte) gContexte = std::make_unique<TContexte>();
  return *gContexte;
}

void FreeContexte() {
  if (!gContexte) return;
  std::string error;
  // WriteSettings runs first in every case; its error is reported only when the user was not told
  // at the start.
  if (!gContexte->WriteSettings(&error) && !gContexte->WriteProblemTold()) ReportSettingsError(error);
  gContexte.reset();
}

void SetSettingsErrorHandler(SettingsErrorHandler handler) { ErrorHandler() = std::move(handler); }

TContexte::TContexte() {
  FindFolders();
  // These defaults must follow FindFolders, which may have swapped the documents folder for the
  // program folder; ReadSettings overwrites them when a file exists.
  loadSavePath_ = saveAsPath_ = uploadedPath_ = documentsFolder_;
  ReadFileVersion();
  settingsFilePath_ = platform::JoinPath(settingsFolder_, LoadStr(471));
  if (platform::FileExists(settingsFilePath_)) {
    ReadSettings();
    // Only an existing file is probed; without one, the failed write below fills
    // startWriteProblem_ instead.
    startWriteProblem_ = ProbeWrite();
  } else {
    // The first start writes every key with its default. A failure is kept for the main
    // window to tell once it shows; the keys stay due, so the shut-down tries again.
    std::fill(std::begin(changed_), std::end(changed_), true);
    // On success changed_ is cleared, so the shut-down writes nothing more unless the session
    // changes something.
    WriteSettings(&startWriteProblem_);
  }
}

void TContexte::FindFolders() {
  programFolder_ = platform::ProgramFolder();
  documentsFolder_ = platform::DocumentsFolder();
  // The configuration folder may not exist yet on a fresh account; it is ours to create.
  settingsFolder_ = platform::ConfigHomeFolder();
  // The result is not checked here; the existence test below decides which folder is used.
  platform::CreateDirs(settingsFolder_);
  if (!platform::DirectoryExists(documentsFolder_)) documentsFolder_ = programFolder_;
  // Without a configuration folder the settings go straight into the documents folder, with no
  // subfolder.
  if (!platform::DirectoryExists(settingsFolder_)) {
    settingsFolder_ = documentsFolder_;
    return;
  }
  std::string candidate = platform::JoinPath(settingsFolder_, LoadStr(472));
  // The subfolder named by text 472 is used only when CreateDir answers true.
  if (platform::CreateDir(candidate)) settingsFolder_ = candidate;
}

void TContexte::ReadFileVersion() {
  versionMajor_ = platform::kVersionMajor;
  versionMinor_ = platform::kVersionMinor;
  versionRelease_ = platform::kVersionRelease;
  versionBuild_ = platform::kVersionBuild;
}

std::string TContexte::ReadFolder(const platform::IniFile& ini, const char* key, Key field) {
  std::string folder = ini.ReadString(kGeneral, key, "");
  if (folder.empty()) return documentsFolder_;  // as good as missing
  // One trailing slash goes: "/home/u/" becomes "/home/u", and "//" becomes "/", which the next
  // test refuses as the root.
  if (folder.back() == '/') folder.pop_back();
  // An empty or relative folder, or the root in any spelling, is not kept.
  TIgnoredSetting::Why why;
  if (folder.find_first_not_of('/') == std::string::npos) {
    why = TIgnoredSetting::Why::RootFolder;
  } else if (folder[0] != '/') {
    why = TIgnoredSetting::Why::NotFullPath;
  } else if (!platform::DirectoryExists(folder)) {
    why = TIgnoredSetting::Why::NoSuchFolder;
  } else {
    return folder;
  }
  const platform::IniFile::NumberedLine line = ini.KeyLine(kGeneral, key);
  ignored_.push_back({why, line.text, line.number, documentsFolder_});
  // Marking the key replaced lets a later choice of the same folder still count as a change, so
  // the file's bad value gets overwritten.
  replaced_[field] = true;
  return documentsFolder_;
}

int TContexte::ReadNumber(const platform::IniFile& ini, const char* section, const char* key, int def, bool boolean,
                          Key field) {
  // An empty value gives def silently, with no ignored entry.
  if (ini.ReadString(section, key, "").empty()) return def;  // missing, or as good as missing
  int value = 0;
  int used = def;
  TIgnoredSetting::Why why;
  if (!ini.TryReadInteger(section, key, value)) {
    why = TIgnoredSetting::Why::NotANumber;
  } else if (boolean && value != 0 && value != 1) {
    why = TIgnoredSetting::Why::NotZeroOrOne;
    used = 1;  // any other number reads as yes
  } else if (!boolean && (value < 1 || value > kLastPort)) {
    why = TIgnoredSetting::Why::NotAPort;
  } else {
    return value;
  }
  const platform::IniFile::NumberedLine line = ini.KeyLine(section, key);
  ignored_.push_back({why, line.text, line.number, std::to_string(used), boolean});
  // TRACE and LOG pass kKeyCount, as they are never written back.
  if (field != kKeyCount) replaced_[field] = true;
  return used;
}

void TContexte::ReadSettings() {
  ignored_.clear();
  platform::IniFile ini(settingsFilePath_);
  if (!ini.LoadError().empty()) ignored_.push_back({TIgnoredSetting::Why::Unreadable, ini.LoadError(), 0, {}});
  comPort_ = ReadNumber(ini, kGeneral, "COM", 1, false, kCom);
  trace_ = ReadNumber(ini, kGeneral, "TRACE", 0, true) != 0;
  log_ = ReadNumber(ini, kGeneral, "LOG", 0, true) != 0;
  saveAsPath_ = ReadFolder(ini, "SAVE_AS_PATH", kSaveAsPath);
  loadSavePath_ = ReadFolder(ini, "LOADSAVEPATH", kLoadSavePath);
  uploadedPath_ = ReadFolder(ini, "UPLOADEDPATH", kUploadedPath);
  // The language key is taken as it stands, without checks.
  langueDefaut_ = ini.ReadString(kMultiLangue, "LANGUEDEFAUT", "LANGUE_ANGLAIS");
  avsa_ = ReadNumber(ini, kPoint, "AVSA", 1, true, kAvsa) != 0;
  // Lines that no read above consumed are noted as NotASetting.
  for (const platform::IniFile::NumberedLine& line : ini.UnreadLines()) {
    ignored_.push_back({TIgnoredSetting::Why::NotASetting, line.text, line.number, {}});
  }
  std::stable_sort(ignored_.begin(), ignored_.end(),
                   [](const TIgnoredSetting& a, const TIgnoredSetting& b) { return a.line < b.line; });
}

bool TContexte::WriteSettings(std::string* error) {
  // With nothing changed, the file is not even opened.
  if (std::none_of(std::begin(changed_), std::end(changed_), [](bool c) { return c; })) return true;
  platform::IniFile ini(settingsFilePath_);
  if (changed_[kCom]) ini.WriteInteger(kGeneral, "COM", comPort_);
  if (changed_[kSaveAsPath]) ini.WriteString(kGeneral, "SAVE_AS_PATH", saveAsPath_);
  if (changed_[kLoadSavePath]) ini.WriteString(kGeneral, "LOADSAVEPATH", loadSavePath_);
  if (changed_[kUploadedPath]) ini.WriteString(kGeneral, "UPLOADEDPATH", uploadedPath_);
  if (changed_[kLangueDefaut]) ini.WriteString(kMultiLangue, "LANGUEDEFAUT", langueDefaut_);
  if (changed_[kAvsa]) ini.WriteBool(kPoint, "AVSA", avsa_);
  std::string cause;
  // On failure changed_ stays set, so a later call tries the same keys again.
  if (!ini.UpdateFile(&cause)) {
    if (error) *error = platform::FmtLoadStr(9501, {settingsFilePath_, WriteFailureCause(cause)});
    return false;
  }
  std::fill(std::begin(changed_), std::end(changed_), false);
  // The file now holds the session's values, so none counts as replaced any more.
  std::fill(std::begin(replaced_), std::end(replaced_), false);
  return true;
}

std::string TContexte::ProbeWrite() const {
  // Asked of the file system, not tried: a probe that wrote would change the file.
  std::string cause;
  // AT_EACCESS checks with the effective user and group IDs; readability is tested before
  // writability.
  if (::faccessat(AT_FDCWD, settingsFilePath_.c_str(), R_OK, AT_EACCESS) != 0) {
    cause = std::strerror(errno);  // a file that cannot be read is not replaced either
  } else if (::faccessat(AT_FDCWD, settingsFilePath_.c_str(), W_OK, AT_EACCESS) != 0) {
    // Permission errors get the user text 9567; any other errno gives its system message.
    cause = errno == EACCES || errno == EPERM ? LoadStr(9567) : std::strerror(errno);
  }
  return cause.empty() ? cause : platform::FmtLoadStr(9501, {settingsFilePath_, cause});
}

std::string TContexte::WriteFailureCause(const std::string& cause) const {
  // Causes are tried in turn: the path is a folder (9566), it is not a regular file (9569), the
  // file is not writable (9567), the folder is not writable (9568); otherwise the IniFile's own
  // cause stands.
  struct stat st {};
  if (::stat(settingsFilePath_.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return LoadStr(9566);
    if (!S_ISREG(st.st_mode)) return LoadStr(9569);
    if (::faccessat(AT_FDCWD, settingsFilePath_.c_str(), W_OK, AT_EACCESS) != 0 && errno == EACCES) {
      return LoadStr(9567);
    }
  }
  const std::string folder = platform::ExtractFileDir(settingsFilePath_);
  // Replacing an entry in the folder needs both write and search permission.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0 && errno == EACCES) return LoadStr(9568);
  return cause;
}

void TContexte::SetComPort(int port) {
  // An equal value still counts as a change when the file's value was replaced.
  if (port == comPort_ && !replaced_[kCom]) return;
  comPort_ = port;
  Changed(kCom);
}

void TContexte::SetAvsa(bool avsa) {
  if (avsa == avsa_ && !replaced_[kAvsa]) return;
  avsa_ = avsa;
  Changed(kAvsa);
}

void TContexte::SetLangueDefaut(const std::string& key) {
  // The language is not tracked in replaced_, so only a different key counts as a change.
  if (key == langueDefaut_) return;
  langueDefaut_ = key;
  Changed(kLangueDefaut);
}

void TContexte::UseLangueDefaut(const std::string& key) {
  // Nothing remembered yet (the first start writes it empty): the language in force is.
  if (langueDefaut_.empty() && key != langueDefaut_) Changed(kLangueDefaut);
  langueDefaut_ = key;
}

void TContexte::RememberFolder(Key key, std::string& field, const std::string& filePath) {
  std::string folder = platform::ExcludeTrailingSeparator(platform::ExtractFilePath(filePath));
  // The root is never remembered, as ReadFolder would refuse it on the next start.
  if (folder == "/") return;
  // A relative path names a folder of the current directory; the settings keep it absolute.
  if (!folder.empty() && folder[0] != '/') folder = platform::JoinPath(platform::CurrentDirectory(), folder);
  if (!platform::DirectoryExists(folder)) return;
  // A folder the file had but that the start replaced is replaced by any the user takes.
  if (folder == field && !replaced_[key]) return;
  field = folder;
  Changed(key);
}

void TContexte::SetLoadSavePath(const std::string& filePath) { RememberFolder(kLoadSavePath, loadSavePath_, filePath); }
void TContexte::SetSaveAsPath(const std::string& filePath) { RememberFolder(kSaveAsPath, saveAsPath_, filePath); }
void TContexte::SetUploadedPath(const std::string& filePath) { RememberFolder(kUploadedPath, uploadedPath_, filePath); }

const std::string& TContexte::UploadedPath() {
  // The fallback is not marked changed, so the file keeps its value.
  if (!platform::DirectoryExists(uploadedPath_)) uploadedPath_ = documentsFolder_;
  return uploadedPath_;
}

std::string TContexte::HelpFilePath() const { return platform::JoinPath(programFolder_, LoadStr(20)); }

std::string TContexte::VersionText() const {
  if (versionMajor_ != 0 || versionMinor_ != 0) {
    // Major 3 and minor 7 give " 3.07"; release 42 adds "B42", and a release of 100 or more adds
    // nothing.
    std::string text = platform::Format("%2d.%2.2d", {versionMajor_, versionMinor_});
    if (versionRelease_ < 100) text += platform::Format("B%d", {versionRelease_});
    return text;
  }
  // With no version numbers, the program file's date is used as YYYYMMDD, or empty text when it
  // has none.
  auto date = platform::FileDate(platform::ProgramFile());
  if (!date) return {};
  return platform::Format("%04d%02d%02d", {date->year, date->month, date->day});
}

bool TContexte::SetPanelType(std::uint8_t type) {
  bool ok = IsCompatible(type);
  if (ok) panelType_ = type;
  return ok;
}

void TContexte::SelectFscVariant(bool security) {
  if (security) {
    // With security, 4 becomes 5; without it, 5 becomes 4; any other type is unchanged.
    if (In(panelType_, {2, 4, 8})) ++panelType_;
  } else if (In(panelType_, {3, 5, 9})) {
    --panelType_;
  }
}

bool TContexte::IsCompatible(std::uint8_t type) const {
  // With current type 4, both 4 and 5 are compatible; with 7, which has no partner, only 7 is.
  return type == panelType_ || (Partner(panelType_) != 0 && type == Partner(panelType_));
}

bool TContexte::HasEvacuationModes() const { return In(panelType_, {6, 7, 10, 11}); }
bool TContexte::HasOptionCEvacuation() const { return In(panelType_, {6, 7, 10, 11}); }
bool TContexte::HasFscVariants() const { return In(panelType_, {2, 3, 4, 5, 8, 9}); }
bool TContexte::IsFscVariant() const { return In(panelType_, {2, 4, 8}); }
bool TContexte::IsFscCieVariant() const { return In(panelType_, {3, 5, 9}); }
bool TContexte::IsType2Or3() const { return In(panelType_, {2, 3}); }
bool TContexte::IsType4Or5() const { return In(panelType_, {4, 5}); }
bool TContexte::IsType6Or10Or11() const { return In(panelType_, {6, 10, 11}); }
bool TContexte::IsType11() const { return panelType_ == 11; }
bool TContexte::IsType7() const { return panelType_ == 7; }
// Types 3, 5 and 9 have 4 on-board relays; every other type has 5.
int TContexte::OnBoardRelayCount() const { return IsFscCieVariant() ? 4 : 5; }

int TContexte::CrcVariant() const {
  if (In(panelType_, {2, 3, 7})) return 1;
  if (In(panelType_, {4, 5, 6})) return 3;
  if (In(panelType_, {8, 9})) return 2;
  // Types outside the three lists, 10 and 11 among them, get variant 0.
  return 0;
}
