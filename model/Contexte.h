// The application context: folders, the settings file, the program's version and
// its current panel type with the rules that switch features by panel type.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {
class IniFile;
}

// A setting of the file that the program could not use, and what it used in its place.
struct TIgnoredSetting {
  enum class Why {
    NotANumber,    // an integer or boolean key whose value is no number
    NotZeroOrOne,  // a boolean key with another number
    NotAPort,      // COM outside the port numbers
    NotFullPath,   // a remembered folder given as a relative path
    RootFolder,    // a remembered folder that is the root
    NoSuchFolder,  // a remembered folder that does not exist (or is no folder)
    NotASetting,   // a line that reads as nothing
    Unreadable,    // the whole file: it could not be read
  };
  Why why;
  std::string text;    // the line as the file has it, trimmed; for Unreadable the cause
  std::size_t line;    // its number in the file (from 1); 0 for Unreadable
  std::string used;    // the value used in its place
  bool yesNo = false;  // used is a boolean value, "1" or "0"
};

class TContexte {
 public:
  TContexte();
  TContexte(const TContexte&) = delete;
  TContexte& operator=(const TContexte&) = delete;

  // Panel type: the program's current one and the rules on it.
  std::uint8_t PanelType() const { return panelType_; }
  // Makes the type current when it is compatible with the current one; answers that verdict.
  bool SetPanelType(std::uint8_t type);
  // Sets the type outright: the command-line option of the test tools, and tests.
  void SetCurrentPanelType(std::uint8_t type) { panelType_ = type; }
  void SelectFscVariant(bool security);
  void SetInstallerMode(bool) {}
  bool SettingsFlag() const { return settingsFlag_; }

  bool IsCompatible(std::uint8_t type) const;
  bool HasEvacuationModes() const;
  bool HasOptionCEvacuation() const;
  bool HasFscVariants() const;
  bool IsFscVariant() const;
  bool IsFscCieVariant() const;
  bool IsType2Or3() const;
  bool IsType4Or5() const;
  bool IsType6Or10Or11() const;
  bool IsType11() const;
  bool IsType7() const;
  int OnBoardRelayCount() const;
  int CrcVariant() const;

  // Folders (no trailing separator).
  const std::string& ProgramFolder() const { return programFolder_; }
  const std::string& DocumentsFolder() const { return documentsFolder_; }
  const std::string& SettingsFolder() const { return settingsFolder_; }
  const std::string& SettingsFilePath() const { return settingsFilePath_; }
  const std::string& LoadSavePath() const { return loadSavePath_; }
  const std::string& SaveAsPath() const { return saveAsPath_; }
  // UPLOADEDPATH; replaced by the documents folder first when it no longer exists.
  const std::string& UploadedPath();
  void SetLoadSavePath(const std::string& filePath);
  void SetSaveAsPath(const std::string& filePath);
  void SetUploadedPath(const std::string& filePath);
  std::string HelpFilePath() const;

  // Settings values.
  int ComPort() const { return comPort_; }
  // The setters below record a change of the session, which the shut-down writes back.
  void SetComPort(int port);
  bool Trace() const { return trace_; }
  bool Log() const { return log_; }
  bool Avsa() const { return avsa_; }
  void SetAvsa(bool avsa);
  const std::string& LangueDefaut() const { return langueDefaut_; }
  // The user chose this language.
  void SetLangueDefaut(const std::string& key);
  // The language the program started in: held for the session but not a change, so the
  // file keeps the key its user wrote (an unknown one included). Only an empty key, where
  // no language is remembered yet, gets it.
  void UseLangueDefaut(const std::string& key);

  int VersionMajor() const { return versionMajor_; }
  int VersionMinor() const { return versionMinor_; }
  int VersionRelease() const { return versionRelease_; }
  int VersionBuild() const { return versionBuild_; }
  std::string VersionText() const;

  void ReadSettings();
  // Writes the keys the session changed (at the first start: all written-back keys, the
  // defaults), each in place; lines it does not know stay as they are, and a file with
  // nothing to write is not touched. On failure answers false and sets error.
  bool WriteSettings(std::string* error = nullptr);

  // What the start found in the settings file and could not use, in file order.
  const std::vector<TIgnoredSetting>& IgnoredSettings() const { return ignored_; }
  // Why the settings cannot be saved, as the start found it without changing the file
  // (the message of text 9501); empty when nothing stood in the way.
  const std::string& StartWriteProblem() const { return startWriteProblem_; }
  // The user was told that the settings cannot be saved: no later failure is told again.
  void SetWriteProblemTold() { writeProblemTold_ = true; }
  bool WriteProblemTold() const { return writeProblemTold_; }
  // The start's notices are shown once, by the first main window.
  bool StartNoticesShown() const { return startNoticesShown_; }
  void SetStartNoticesShown() { startNoticesShown_ = true; }

 private:
  // The settings of the written-back keys, each changed in this session or not.
  enum Key { kCom, kSaveAsPath, kLoadSavePath, kUploadedPath, kLangueDefaut, kAvsa, kKeyCount };

  void FindFolders();
  void ReadFileVersion();
  // A remembered folder, or the documents folder in place of one that cannot be used.
  std::string ReadFolder(const platform::IniFile& ini, const char* key, Key field);
  // An integer or boolean key, or def in place of a value that cannot be used; field is
  // kKeyCount for a key that is never written back.
  int ReadNumber(const platform::IniFile& ini, const char* section, const char* key, int def, bool boolean,
                 Key field = kKeyCount);
  void RememberFolder(Key key, std::string& field, const std::string& filePath);
  void Changed(Key key) { changed_[key] = true; }
  // Why the existing settings file cannot be written, found without writing it.
  std::string ProbeWrite() const;
  // The cause of a failed write, in the user's terms where the file system tells it.
  std::string WriteFailureCause(const std::string& cause) const;

  std::uint8_t panelType_ = 7;
  bool settingsFlag_ = true;
  std::string settingsFilePath_;
  std::string programFolder_;
  std::string documentsFolder_;
  std::string settingsFolder_;
  std::string loadSavePath_;
  std::string saveAsPath_;
  std::string uploadedPath_;
  std::string langueDefaut_;
  int versionMajor_ = 0;
  int versionMinor_ = 0;
  int versionRelease_ = 0;
  int versionBuild_ = 0;
  int comPort_ = 1;
  bool trace_ = false;
  bool log_ = false;
  bool avsa_ = true;
  bool changed_[kKeyCount] = {};
  bool replaced_[kKeyCount] = {};  // the file's value was not used: any setting replaces it
  std::vector<TIgnoredSetting> ignored_;
  std::string startWriteProblem_;
  bool writeProblemTold_ = false;
  bool startNoticesShown_ = false;
};

// Creates the context on the first call, then answers the same object.
TContexte& GetContexte();
// Writes the settings changed in the session back and frees the context, when it exists.
// Never throws: a settings file that cannot be written is reported through the handler
// below, unless the user was told at the start already.
void FreeContexte();

// Where a settings file that cannot be written is reported (the main window shows it
// in its message box; by default it goes to standard error).
using SettingsErrorHandler = std::function<void(const std::string& message)>;
void SetSettingsErrorHandler(SettingsErrorHandler handler);
