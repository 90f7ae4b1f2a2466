// Checks that need a user who is not root, as root too (CI runs as root): the check runs
// in a forked child that becomes nobody when this process is root, and runs as this user
// otherwise. Also a scratch folder that user can reach, or the reason there is none: a
// TMPDIR inside a private (0700) folder of root's keeps nobody out, and folders on the
// way that are not the test's own are never opened up.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/TempFolder.h"

// The ids of nobody, looked up before any fork (the name service is no place for a child
// of a threaded process). Nothing when there is no such user.
struct NobodyIds {
  uid_t uid;
  gid_t gid;
};
inline std::optional<NobodyIds> LookUpNobody() {
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return std::nullopt;
  return NobodyIds{nobody->pw_uid, nobody->pw_gid};
}

// In a forked child: root becomes nobody (no supplementary groups), anyone else stays who
// it is. False when root could not drop.
inline bool BecomeNobodyIfRoot(const std::optional<NobodyIds>& nobody) {
  if (::geteuid() != 0) return true;
  return nobody && ::setgroups(0, nullptr) == 0 && ::setresgid(nobody->gid, nobody->gid, nobody->gid) == 0 &&
         ::setresuid(nobody->uid, nobody->uid, nobody->uid) == 0;
}

// Empty when checks can run as a user who is not root; else why not.
inline std::string WhyNoUnprivilegedUser() {
  if (::geteuid() != 0 || LookUpNobody()) return {};
  return "running as root and there is no user nobody to check as";
}

// Gives a file or folder to nobody when this process is root (so that the child may write
// what a user owns); nothing otherwise.
inline bool GiveToNobody(const std::string& path) {
  if (::geteuid() != 0) return true;
  const std::optional<NobodyIds> nobody = LookUpNobody();
  return nobody && ::lchown(path.c_str(), nobody->uid, nobody->gid) == 0;
}

// How a child ended, and what it reported.
struct ChildEnd {
  bool exited = false;
  int code = -1;
  int signal = 0;
  std::string report;  // what the child's function found wrong

  bool Ok() const { return exited && code == 0 && report.empty(); }
  std::string Describe() const {
    std::string how = exited ? "exit " + std::to_string(code) : "signal " + std::to_string(signal);
    if (exited && code == 100) how += " (could not become nobody)";
    return how + (report.empty() ? std::string() : ": " + report);
  }
};

// Runs fn in a forked child, as nobody when this process is root, and waits for it. fn
// answers what went wrong, empty when nothing did; the child exits 0 then, 1 otherwise,
// and 100 when it could not become nobody. A child that dies by a signal reports nothing.
inline ChildEnd RunAsNobody(const std::function<std::string()>& fn) {
  ChildEnd end;
  const std::optional<NobodyIds> nobody = LookUpNobody();
  int pipefd[2];
  if (::pipe2(pipefd, O_CLOEXEC) != 0) {
    end.report = std::string("pipe: ") + std::strerror(errno);
    return end;
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    end.report = std::string("fork: ") + std::strerror(errno);
    ::close(pipefd[0]);
    ::close(pipefd[1]);
    return end;
  }
  if (child == 0) {
    ::close(pipefd[0]);
    if (!BecomeNobodyIfRoot(nobody)) ::_exit(100);
    const std::string report = fn();
    std::size_t done = 0;
    while (done < report.size()) {
      ssize_t n = ::write(pipefd[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    ::_exit(report.empty() ? 0 : 1);
  }
  ::close(pipefd[1]);
  char buf[512];
  for (;;) {
    ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    end.report.append(buf, static_cast<std::size_t>(n));
  }
  ::close(pipefd[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  end.exited = WIFEXITED(status);
  end.code = end.exited ? WEXITSTATUS(status) : -1;
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return end;
}

// Empty when the user RunAsNobody runs as may enter folder; else the reason, naming the
// first folder on the way that it may not pass.
inline std::string WhyNobodyCannotReach(const std::string& folder) {
  if (std::string why = WhyNoUnprivilegedUser(); !why.empty()) return why;
  const ChildEnd end = RunAsNobody([&]() -> std::string {
    if (::access(folder.c_str(), X_OK) == 0) return {};
    std::string way;
    std::size_t from = 0;
    while (from < folder.size()) {
      std::size_t slash = folder.find('/', from + 1);
      way = folder.substr(0, slash);
      from = slash == std::string::npos ? folder.size() : slash;
      if (way.empty() || ::access(way.c_str(), X_OK) == 0) continue;
      struct stat st {};
      char mode[16] = "?";
      if (::stat(way.c_str(), &st) == 0) std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
      return "the user checked as (uid " + std::to_string(::getuid()) + ") cannot enter " + way + " (mode " + mode +
             ", owner uid " + std::to_string(st.st_uid) + "): " + std::strerror(errno);
    }
    return "cannot enter " + folder + ": " + std::strerror(errno);
  });
  if (end.exited && end.code == 0) return {};
  return end.report.empty() ? "the check as nobody failed: " + end.Describe() : end.report;
}

// A scratch folder of the test's own under TMPDIR, open to all (0755), for checks as
// nobody; Unreachable() tells why such checks cannot run there.
class NobodyFolder {
 public:
  explicit NobodyFolder(std::string_view purpose) : folder_(purpose) {
    if (::chmod(folder_.Path().c_str(), 0755) != 0) {
      unreachable_ = "cannot open " + folder_.Path() + " to all: " + std::strerror(errno);
    } else {
      unreachable_ = WhyNobodyCannotReach(folder_.Path());
    }
  }
  ~NobodyFolder() { ::chmod(folder_.Path().c_str(), 0755); }  // a test may have locked it
  NobodyFolder(const NobodyFolder&) = delete;
  NobodyFolder& operator=(const NobodyFolder&) = delete;

  const std::string& Path() const { return folder_.Path(); }
  std::string Sub(std::string_view name) const { return folder_.Sub(name); }
  // Empty when nobody can reach the folder.
  const std::string& Unreachable() const { return unreachable_; }

 private:
  TempFolder folder_;
  std::string unreachable_;
};
