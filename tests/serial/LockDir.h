// A folder of lock files of the test's own, in place of /var/lock while it lives, so that
// tests running side by side never meet each other's locks.
#pragma once

#include <sys/stat.h>

#include <string>

#include "serial/port/PortLock.h"
#include "support/TempFolder.h"

namespace serialtest {

class LockDir {
 public:
  LockDir() : folder_("lock") { SetPortLockDir(folder_.Path()); }
  ~LockDir() {
    SetPortLockDir("");
    chmod(folder_.Path().c_str(), 0755);  // a test may have made it read-only
  }
  LockDir(const LockDir&) = delete;
  LockDir& operator=(const LockDir&) = delete;

  const std::string& Path() const { return folder_.Path(); }

 private:
  TempFolder folder_;
};

}  // namespace serialtest
