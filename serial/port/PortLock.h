// Who else has a serial device: the UUCP lock files of /var/lock, and the descriptors
// other processes hold on it (/proc/<pid>/fd). flock() and TIOCEXCL only stop openers that
// take them too, and TIOCEXCL never stops root; a terminal program or a plain `cat` of the
// device would otherwise share the line and take bytes of a transfer.
//
// A lock file is "LCK..<name>" in the lock folder, <name> being the device path after
// "/dev/" with every '/' turned into '_' (/dev/ttyS0 -> LCK..ttyS0, /dev/pts/3 ->
// LCK..pts_3; a device outside /dev by its last path element). It holds the owner's PID as
// ten ASCII digits right-aligned and a newline. See docs/serial-ports.md.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// The folder of lock files: /var/lock, unless a test set another. Empty restores /var/lock.
void SetPortLockDir(const std::string& dir);
std::string PortLockDir();

// The lock file name of a device path that is already resolved (no symlinks).
std::string PortLockName(const std::string& device);

// The lock file of one device, held from Acquire until Release or destruction.
class TPortLock {
 public:
  TPortLock() = default;
  ~TPortLock() { Release(); }
  TPortLock(TPortLock&& other) noexcept;
  TPortLock& operator=(TPortLock&& other) noexcept;
  TPortLock(const TPortLock&) = delete;
  TPortLock& operator=(const TPortLock&) = delete;

  // ecOK when the device is free: the lock file is this process's now, or the folder takes
  // no lock file from this user (then Path() is empty). ecAccessDenied when a live process
  // holds the lock, this process among them (a second open here), or the lock is unreadable.
  // A lock of a dead process, or garbage, is removed and taken.
  std::int32_t Acquire(const std::string& device);
  // Removes the lock file if it is still the one Acquire made.
  void Release();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  pid_t owner_ = 0;  // a forked child inherits the object, not the lock
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// The number of a pseudo-terminal's slave device (/dev/pts/N), or -1 for any other device.
int PtySlaveNumber(dev_t rdev);

// A process's descriptor of a pseudo-terminal's master.
struct TPtyMaster {
  pid_t pid = 0;
  int fd = -1;
};

// Whether a process other than this one has a descriptor open on the character device
// rdev. Processes whose descriptors this user may not read are not seen. A pseudo-terminal
// whose slave is held only by processes that also hold its master (the program that made
// the pty, such as socat with its two ends) has no other holder: that process is the far
// end of the line, not another user of it. When master is given and rdev is a pty's slave,
// it receives a descriptor of that pty's master held by some process, this one included
// (pid 0 when none was seen).
bool DeviceOpenElsewhere(dev_t rdev, TPtyMaster* master = nullptr);

// Bytes the holder of a pty's master has not read yet, through a copy of its descriptor;
// -1 when the master cannot be reached (gone, or not this user's to look at).
int PtyMasterUnread(const TPtyMaster& master, int number);

// Bytes the process has read so far (all its reads, /proc/PID/io), or -1 when that is not
// this user's to look at.
long long ProcessReadBytes(pid_t pid);
