// Test environment of its own for code that reads the user's folders and settings: a fresh
// HOME with its XDG config folder, a runtime folder beside it (Qt looks there), and a fresh
// context. The variables get their earlier values back when it goes.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "model/Contexte.h"
#include "model/Projet.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

class TempHome {
 public:
  // HOME and the runtime folder are side by side in the one scratch folder, so that HOME
  // holds only what the code under test puts there.
  TempHome() : folder_("home"), home_(folder_.Sub("home")), runtime_(folder_.Sub("runtime")) {
    MakeFolder(home_);
    MakeFolder(runtime_);  // Qt wants its runtime folder private (0700)
    CloseDatabase();
    FreeContexteQuietly();
    homeVar_.Set(home_);
    configVar_.Set(home_ + "/.config");  // not made: the context makes it on first use
    runtimeVar_.Set(runtime_);
  }
  ~TempHome() {
    CloseDatabase();
    FreeContexteQuietly();
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::string& Path() const { return home_; }
  std::string Sub(const std::string& name) const { return home_ + "/" + name; }
  std::string SettingsFile() const { return home_ + "/.config/Korvanex/Korvanex.ini"; }

 private:
  static void MakeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0) {
      throw std::runtime_error("cannot make the folder " + path + ": " + std::strerror(errno));
    }
  }
  static void FreeContexteQuietly() {
    SetSettingsErrorHandler([](const std::string&) {});
    FreeContexte();
    SetSettingsErrorHandler({});
  }

  // Declared first so that it goes last, after the variables no longer name it.
  TempFolder folder_;
  std::string home_;
  std::string runtime_;
  ScopedEnv homeVar_{"HOME"};
  ScopedEnv configVar_{"XDG_CONFIG_HOME"};
  ScopedEnv runtimeVar_{"XDG_RUNTIME_DIR"};
};
