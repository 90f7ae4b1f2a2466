// Small helpers the serial tests share: delivering this thread's messages until a
// condition holds or up to a message posted now, the error code an operation raises, the
// number of threads and of open descriptors, how often this thread blocked, and
// milliseconds between two moments.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "serial/core/SlExcept.h"
#include "serial/core/SwMsgWindow.h"
#include "support/Patience.h"

namespace serialtest {

// Milliseconds from start to end (to now when end is not given), with fractions.
inline double MsSince(std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now()) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

// Delivers this thread's messages until cond holds or timeoutMs passed; cond's last value.
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = testwait::kPatienceMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return cond();
    if (PumpOneMessage() == 0) WaitForMessages(2);
  }
  return true;
}

// Delivers this thread's messages up to one posted now; false when it did not come. The
// queue keeps arrival order, so whatever was posted, sent or synchronised to this thread
// before, by a sender that has done so, has been handled by then: a fence where a pause
// would only show that nothing came yet.
inline bool PumpQueued(int timeoutMs = testwait::kPatienceMs) {
  bool seen = false;
  const HWND wnd =
      CreateMsgWindow("queue fence", [&seen](std::uint32_t, std::uintptr_t, std::intptr_t) -> std::intptr_t {
        seen = true;
        return 0;
      });
  const bool done = PostMessage(wnd, 0x0400, 0, 0) && PumpUntil([&seen] { return seen; }, timeoutMs);
  DestroyMsgWindow(wnd);
  return done;
}

// The code of the serial exception f raises; 0 when it raises none.
inline std::int32_t CodeOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESioException& e) {
    return e.ErrorCode;
  }
  return 0;
}

// The entries of a folder, with . and ..; -1 when unreadable.
inline int EntriesIn(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

// Threads of this process (entries of /proc/self/task); -1 when unreadable.
inline int ThreadCount() { return EntriesIn("/proc/self/task"); }

// Descriptors this process holds open (entries of /proc/self/fd, the one reading them
// included); -1 when unreadable.
inline int OpenFds() { return EntriesIn("/proc/self/fd"); }

// The thread count once it holds still: a thread just joined stays listed until the kernel
// has finished its exit, so a count taken right after a join can be one too high.
inline int SettledThreadCount() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testwait::kPatienceMs);
  int last = ThreadCount();
  for (int same = 0; same < 3 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = ThreadCount();
    same = now == last ? same + 1 : 0;
    last = now;
  }
  return last;
}

// How often this thread gave up the processor by blocking (a sleep, a wait, a contended
// lock); preemption is not counted. A call that adds nothing to it never waited, however
// loaded the machine, which elapsed time cannot show.
inline long BlockingSwitches() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return u.ru_nvcsw;
}

}  // namespace serialtest
