#include "serial/socket/SwWinsock.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "serial/socket/SwWinsockLookup.h"

namespace {

// ---- errors --------------------------------------------------------------------------------

// errno of the C library beside the desktop library's code of the same meaning.
constexpr std::pair<int, int> kErrnoCodes[] = {
    {EINTR, WSAEINTR},      {EBADF, WSAEBADF},          {EACCES, 10013},
    {EPERM, 10013},         {EFAULT, WSAEFAULT},        {EINVAL, WSAEINVAL},
    {EMFILE, 10024},        {ENFILE, 10024},            {EWOULDBLOCK, WSAEWOULDBLOCK},
    {EINPROGRESS, 10036},   {EALREADY, WSAEALREADY},    {ENOTSOCK, WSAENOTSOCK},
    {EDESTADDRREQ, 10039},  {EMSGSIZE, 10040},          {EPROTOTYPE, 10041},
    {ENOPROTOOPT, 10042},   {EPROTONOSUPPORT, 10043},   {ESOCKTNOSUPPORT, 10044},
    {EOPNOTSUPP, 10045},    {EPFNOSUPPORT, 10046},      {EAFNOSUPPORT, WSAEAFNOSUPPORT},
    {EADDRINUSE, 10048},    {EADDRNOTAVAIL, 10049},     {ENETDOWN, 10050},
    {ENETUNREACH, 10051},   {ENETRESET, 10052},         {ECONNABORTED, 10053},
    {ECONNRESET, WSAECONNRESET}, {EPIPE, WSAECONNRESET}, {ENOBUFS, WSAENOBUFS},
    {ENOMEM, WSAENOBUFS},   {EISCONN, 10056},           {ENOTCONN, WSAENOTCONN},
    {ESHUTDOWN, WSAESHUTDOWN}, {ETOOMANYREFS, 10059},    {ETIMEDOUT, 10060},
    {ECONNREFUSED, WSAECONNREFUSED}, {ELOOP, 10062},    {ENAMETOOLONG, 10063},
    {EHOSTDOWN, 10064},     {EHOSTUNREACH, 10065},      {ENOTEMPTY, 10066},
    {EUSERS, 10068},        {EDQUOT, 10069},            {ESTALE, 10070},
    {EREMOTE, 10071},
};

// Codes of 10000 and above were set as such (WSASetLastError, the look-ups) and stay; an
// errno without a counterpart keeps its number.
int CodeOfErrno(int error) {
  if (error >= 10000) return error;
  for (const auto& [number, code] : kErrnoCodes)
    if (number == error) return code;
  return error;
}

int ErrnoOfCode(int code) {
  for (const auto& [number, mapped] : kErrnoCodes)
    if (mapped == code) return number;
  return code;
}

// Keeps errno across the bookkeeping that follows a failed call.
class SavedErrno {
 public:
  SavedErrno() : value_(errno) {}
  ~SavedErrno() { errno = value_; }
  SavedErrno(const SavedErrno&) = delete;
  SavedErrno& operator=(const SavedErrno&) = delete;

 private:
  int value_;
};

int SocketError(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return errno;
  return error;
}

// ---- the library's state -------------------------------------------------------------------

// What a socket went through here, which the system forgets: a send that fails on a socket
// never connected, or after we shut its sending side, reports that, not a reset.
class History {
 public:
  static constexpr unsigned kConnected = 1;  // connected, or accepted
  static constexpr unsigned kSendShut = 2;

  void Mark(int fd, unsigned what) {
    std::lock_guard guard(lock_);
    seen_[fd] |= what;
  }
  void Forget(int fd) {
    std::lock_guard guard(lock_);
    seen_.erase(fd);
  }
  unsigned Of(int fd) {
    std::lock_guard guard(lock_);
    const auto found = seen_.find(fd);
    return found == seen_.end() ? 0 : found->second;
  }

 private:
  std::mutex lock_;
  std::unordered_map<int, unsigned> seen_;
};

History& TheHistory() {
  static History history;
  return history;
}

enum class Phase { Idle, Connecting, Connected, Listening };

struct Watch {
  HWND wnd = 0;
  std::uint32_t msg = 0;
  long events = 0;
  std::uint32_t generation = 0;
  Phase phase = Phase::Idle;
  bool readArmed = true;
  bool writeArmed = true;
  bool acceptArmed = true;
  bool readEnded = false;   // FD_CLOSE was posted: the socket may still write
  bool dropped = false;     // reset, or its connect failed: nothing more to watch
  bool registered = false;  // known to the epoll set
  std::uint32_t armed = 0;  // the epoll events enabled now; 0 once a one-shot event fired
};

// The sockets under WSAAsyncSelect and the thread that watches them. A socket's events are
// posted under the lock, so that closesocket, which takes the lock before the socket goes,
// never lets a late event reach the handle's next owner.
//
// Each socket is in one epoll set, one-shot, with the events its state wants; a change of
// state re-arms only that socket, so an event costs the same however many are watched.
class Watcher {
 public:
  ~Watcher() { Stop(); }

  std::mutex lock;
  std::map<int, Watch> watches;

  // With the lock held: a new watch of fd, all its events enabled.
  void Add(int fd, HWND wnd, std::uint32_t msg, long events, Phase phase) {
    Start();
    Remove(fd);
    Watch& w = watches[fd];
    w.wnd = wnd;
    w.msg = msg;
    w.events = events;
    w.phase = phase;
    w.generation = ++generation_;
    Sync(fd, w);
  }

  // With the lock held: fd is no longer watched, and no event of it is posted any more.
  void Remove(int fd) {
    const auto found = watches.find(fd);
    if (found == watches.end()) return;
    if (found->second.registered) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
    watches.erase(found);
  }

  // With the lock held, after a change of w's state: enables what it now wants.
  void Sync(int fd, Watch& w) {
    const std::uint32_t wanted = Wanted(w);
    if (wanted == w.armed) return;
    if (wanted == 0) {
      // A socket enabled for nothing would still report its hang-up: it leaves the set.
      if (w.registered) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, fd, nullptr);
      w.registered = false;
      w.armed = 0;
      return;
    }
    epoll_event e{};
    e.events = wanted | EPOLLONESHOT;
    e.data.u64 = (std::uint64_t{w.generation} << 32) | static_cast<std::uint32_t>(fd);
    int result = ::epoll_ctl(epollFd_, w.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &e);
    // Closed behind our back (close, not closesocket) and perhaps reused: the set lost it.
    if (result != 0 && errno == ENOENT) result = ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &e);
    w.registered = result == 0;
    w.armed = result == 0 ? wanted : 0;
  }

  // Without the lock held.
  void Stop() {
    {
      std::lock_guard guard(lock);
      watches.clear();
      if (!thread_.joinable()) return;
      stop_ = true;
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
    }
    thread_.join();
    ::close(wakeFd_);
    ::close(epollFd_);
    wakeFd_ = epollFd_ = -1;
  }

 private:
  static constexpr std::uint64_t kWakeKey = ~std::uint64_t{0};

  // With the lock held.
  void Start() {
    if (thread_.joinable()) return;
    epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeKey;
    ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &e);
    stop_ = false;
    thread_ = std::thread([this] { Run(); });
  }

  static std::uint32_t Wanted(const Watch& w) {
    if (w.dropped) return 0;
    switch (w.phase) {
      case Phase::Idle:
        return 0;
      case Phase::Connecting:
        return EPOLLOUT;
      case Phase::Listening:
        return (w.events & FD_ACCEPT) != 0 && w.acceptArmed ? static_cast<std::uint32_t>(EPOLLIN) : 0;
      case Phase::Connected: {
        std::uint32_t wanted = 0;
        if ((w.events & FD_WRITE) != 0 && w.writeArmed) wanted |= EPOLLOUT;
        if (w.readEnded) return wanted;
        // While an FD_READ is unanswered the socket's input is left alone: its end is
        // reported once the data before it have been read.
        const bool readWatched = (w.events & FD_READ) != 0;
        if (!readWatched || w.readArmed) wanted |= EPOLLRDHUP;
        if (readWatched && w.readArmed) wanted |= EPOLLIN;
        return wanted;
      }
    }
    return 0;
  }

  static void Post(int fd, const Watch& w, long event, int error) {
    if ((w.events & event) == 0) return;
    PostMessage(w.wnd, w.msg, static_cast<std::uintptr_t>(fd),
                MakeWinsockParam(static_cast<std::uint32_t>(event), static_cast<std::uint32_t>(error)));
  }

  static void Handle(int fd, Watch& w, std::uint32_t revents) {
    if (w.phase == Phase::Connecting) {
      const int error = SocketError(fd);
      Post(fd, w, FD_CONNECT, CodeOfErrno(error));
      if (error == 0) {
        w.phase = Phase::Connected;
        TheHistory().Mark(fd, History::kConnected);
      } else {
        w.dropped = true;
      }
      return;
    }
    if (w.phase == Phase::Listening) {
      if ((revents & EPOLLIN) != 0 && w.acceptArmed) {
        w.acceptArmed = false;
        Post(fd, w, FD_ACCEPT, 0);
      }
      return;
    }
    const bool hungUp = (revents & (EPOLLHUP | EPOLLERR)) != 0;
    if (w.readEnded) {
      // The peer only stopped sending: our answer still goes out, paced by FD_WRITE, until
      // the connection is gone both ways. The write that then fails tells the error.
      if ((revents & EPOLLOUT) != 0 && w.writeArmed) {
        w.writeArmed = false;
        Post(fd, w, FD_WRITE, 0);
      }
      if (hungUp) w.dropped = true;
      return;
    }
    const bool readWatched = (w.events & FD_READ) != 0;
    bool ended = false;
    int error = 0;
    if ((revents & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) {
      char byte;
      const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      if (got > 0) {
        if (readWatched && w.readArmed) {
          w.readArmed = false;
          Post(fd, w, FD_READ, 0);
        } else if (!readWatched) {
          ended = (revents & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0;
        }
      } else if (got == 0) {
        ended = true;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
        ended = true;
        error = errno;
      }
    }
    if ((revents & EPOLLOUT) != 0 && w.writeArmed && !ended) {
      w.writeArmed = false;
      Post(fd, w, FD_WRITE, 0);
    }
    if (ended) {
      if (error == 0) error = SocketError(fd);
      w.readEnded = true;
      w.dropped = error != 0;
      Post(fd, w, FD_CLOSE, CodeOfErrno(error));
    }
  }

  void Run() {
    constexpr int kBatch = 256;
    epoll_event events[kBatch];
    for (;;) {
      const int count = ::epoll_wait(epollFd_, events, kBatch, -1);
      std::lock_guard guard(lock);
      if (stop_) return;
      for (int i = 0; i < count; ++i) {
        const std::uint64_t key = events[i].data.u64;
        if (key == kWakeKey) continue;
        // A socket closed (and its number perhaps reused) since the event was taken is not
        // the one that had it.
        const int fd = static_cast<int>(key & 0xFFFFFFFF);
        const auto found = watches.find(fd);
        if (found == watches.end() || found->second.generation != key >> 32) continue;
        Watch& w = found->second;
        w.armed = 0;
        Handle(fd, w, events[i].events);
        Sync(fd, w);
      }
    }
  }

  std::thread thread_;
  int epollFd_ = -1;
  int wakeFd_ = -1;
  bool stop_ = false;
  std::uint32_t generation_ = 0;
};

struct Library {
  std::mutex lock;
  int starts = 0;
  TBlockingHook blockingHook = nullptr;
  std::string fileName;
  bool ownCLibrary = true;
  std::uint16_t highVersion = 0x0101;
};

Library& TheLibrary() {
  static Library library;
  return library;
}

Watcher& TheWatcher() {
  static Watcher watcher;
  return watcher;
}

// Runs change on the socket's watch, if it has one, and wakes the watcher.
template <typename Change>
void OnWatch(int fd, Change change) {
  const SavedErrno saved;
  Watcher& watcher = TheWatcher();
  std::lock_guard guard(watcher.lock);
  const auto found = watcher.watches.find(fd);
  if (found == watcher.watches.end()) return;
  change(found->second);
  watcher.Sync(fd, found->second);
}

Phase PhaseOf(int fd) {
  int listening = 0;
  socklen_t size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening != 0)
    return Phase::Listening;
  sockaddr_storage peer{};
  socklen_t peerSize = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) return Phase::Connected;
  // A connect under way shows nothing yet; an unused socket is at once writable and hung up.
  pollfd probe{fd, POLLOUT, 0};
  if (::poll(&probe, 1, 0) == 0) return Phase::Connecting;
  return Phase::Idle;
}

bool SetNonBlocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK)) == 0;
}

bool Watched(int fd) {
  Watcher& watcher = TheWatcher();
  std::lock_guard guard(watcher.lock);
  return watcher.watches.count(fd) != 0;
}

bool IsSocket(int fd) {
  int type = 0;
  socklen_t size = sizeof type;
  return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0;
}

// The errno a send that broke its pipe (Linux's answer to all three) stands for.
int BrokenPipeErrno(int fd) {
  const unsigned seen = TheHistory().Of(fd);
  if ((seen & History::kSendShut) != 0) return ESHUTDOWN;
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if ((seen & History::kConnected) == 0 && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0 &&
      errno == ENOTCONN)
    return ENOTCONN;
  return EPIPE;
}

// Linux takes family 0 as "no address": connect undoes a connection, bind picks any. The
// desktop library refuses it.
bool UnspecifiedFamily(const sockaddr* address, socklen_t size) {
  return address != nullptr && size >= sizeof(sa_family_t) && address->sa_family == AF_UNSPEC;
}

// ---- the entry points that are our own -----------------------------------------------------

int ws_closesocket(TSocket s) {
  {
    Watcher& watcher = TheWatcher();
    std::lock_guard guard(watcher.lock);
    watcher.Remove(s);
  }
  TheHistory().Forget(s);
  return ::close(s);
}

int ws_ioctlsocket(TSocket s, long command, unsigned long* argument) {
  if (argument == nullptr) {
    errno = EFAULT;
    return SOCKET_ERROR;
  }
  if (command == WS_FIONBIO) {
    // The desktop library refuses blocking mode while events are selected.
    if (*argument == 0 && Watched(s)) {
      errno = EINVAL;
      return SOCKET_ERROR;
    }
    return SetNonBlocking(s, *argument != 0) ? 0 : SOCKET_ERROR;
  }
  if (command == WS_FIONREAD) {
    int count = 0;
    if (::ioctl(s, FIONREAD, &count) != 0) return SOCKET_ERROR;
    *argument = static_cast<unsigned long>(count);
    return 0;
  }
  errno = EINVAL;
  return SOCKET_ERROR;
}

int ws_bind(int s, const sockaddr* address, socklen_t size) {
  if (UnspecifiedFamily(address, size)) {
    errno = EAFNOSUPPORT;
    return SOCKET_ERROR;
  }
  return ::bind(s, address, size);
}

int ws_connect(int s, const sockaddr* address, socklen_t size) {
  if (UnspecifiedFamily(address, size)) {
    errno = EAFNOSUPPORT;
    return SOCKET_ERROR;
  }
  const int result = ::connect(s, address, size);
  if (result == 0 || errno == EINPROGRESS) {
    const SavedErrno saved;
    bool watched = false;
    OnWatch(s, [&watched](Watch& w) {
      w.phase = Phase::Connecting;
      watched = true;
    });
    // A watched connect counts once its FD_CONNECT tells success; of another we never
    // learn the outcome, so it counts at once.
    if (result == 0 || !watched) TheHistory().Mark(s, History::kConnected);
  }
  if (result != 0 && errno == EINPROGRESS) errno = EWOULDBLOCK;
  return result;
}

int ws_shutdown(int s, int how) {
  const int result = ::shutdown(s, how);
  if (result == 0 && (how == SHUT_WR || how == SHUT_RDWR)) TheHistory().Mark(s, History::kSendShut);
  return result;
}

int ws_listen(int s, int backlog) {
  const int result = ::listen(s, backlog);
  if (result == 0) OnWatch(s, [](Watch& w) { w.phase = Phase::Listening; });
  return result;
}

int ws_accept(int s, sockaddr* address, socklen_t* size) {
  const int accepted = ::accept4(s, address, size, SOCK_CLOEXEC);
  const SavedErrno saved;
  if (accepted >= 0) TheHistory().Mark(accepted, History::kConnected);
  Watcher& watcher = TheWatcher();
  std::lock_guard guard(watcher.lock);
  const auto found = watcher.watches.find(s);
  if (found == watcher.watches.end()) return accepted;
  Watch& listener = found->second;
  listener.acceptArmed = true;
  watcher.Sync(s, listener);
  if (accepted < 0) return accepted;
  // The accepted socket is watched like its listener.
  SetNonBlocking(accepted, true);
  watcher.Add(accepted, listener.wnd, listener.msg, listener.events, Phase::Connected);
  return accepted;
}

// FD_READ comes again after any read, whatever it got.
ssize_t ws_recvfrom(int s, void* buffer, std::size_t size, int flags, sockaddr* from, socklen_t* fromSize) {
  const ssize_t result = ::recvfrom(s, buffer, size, flags, from, fromSize);
  OnWatch(s, [](Watch& w) { w.readArmed = true; });
  return result;
}

ssize_t ws_recv(int s, void* buffer, std::size_t size, int flags) {
  return ws_recvfrom(s, buffer, size, flags, nullptr, nullptr);
}

// FD_WRITE comes again once a send that would block can go on.
ssize_t ws_sendto(int s, const void* buffer, std::size_t size, int flags, const sockaddr* to, socklen_t toSize) {
  const ssize_t result = ::sendto(s, buffer, size, flags | MSG_NOSIGNAL, to, toSize);
  if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    OnWatch(s, [](Watch& w) { w.writeArmed = true; });
  if (result < 0 && errno == EPIPE) errno = BrokenPipeErrno(s);
  return result;
}

ssize_t ws_send(int s, const void* buffer, std::size_t size, int flags) {
  return ws_sendto(s, buffer, size, flags, nullptr, 0);
}

void CopyText(char* target, std::size_t size, std::string_view text) {
  const std::size_t n = std::min(size - 1, text.size());
  std::memcpy(target, text.data(), n);
  target[n] = '\0';
}

// Versions compare by major (low byte), then minor (high byte).
int VersionRank(std::uint16_t version) { return (version & 0xFF) * 256 + (version >> 8); }

int WSAStartup(std::uint16_t version, TWSAData* data) {
  if (data == nullptr) return WSAEFAULT;
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  if (VersionRank(version) < VersionRank(0x0001)) return WSAVERNOTSUPPORTED;
  *data = TWSAData{};
  data->wHighVersion = library.highVersion;
  data->wVersion = VersionRank(version) < VersionRank(library.highVersion) ? version : library.highVersion;
  CopyText(data->szDescription, sizeof data->szDescription, "BSD sockets of the C library");
  CopyText(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  const long open = ::sysconf(_SC_OPEN_MAX);
  data->iMaxSockets = static_cast<std::uint16_t>(std::clamp(open, 1L, 32767L));
  data->iMaxUdpDg = 65507;
  ++library.starts;
  return 0;
}

int WSACleanup() {
  Library& library = TheLibrary();
  {
    std::lock_guard guard(library.lock);
    if (library.starts == 0) {
      errno = WSANOTINITIALISED;
      return SOCKET_ERROR;
    }
    if (--library.starts > 0) return 0;
  }
  TheWatcher().Stop();
  winsock_lookup::StopLookups();
  return 0;
}

void WSASetLastError(int code) { errno = ErrnoOfCode(code); }

int WSAGetLastError() { return CodeOfErrno(errno); }

// Calls here block in the kernel, with no hook that could run meanwhile.
int WSAIsBlocking() { return 0; }

int WSAUnhookBlockingHook() {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  library.blockingHook = nullptr;
  return 0;
}

TBlockingHook WSASetBlockingHook(TBlockingHook hook) {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  return std::exchange(library.blockingHook, hook);
}

int WSACancelBlockingCall() {
  errno = EINVAL;  // there is never a blocking call to cancel
  return SOCKET_ERROR;
}

int WSAAsyncSelect(TSocket s, HWND wnd, std::uint32_t msg, long events) {
  if (!WinsockStarted()) {
    errno = WSANOTINITIALISED;
    return SOCKET_ERROR;
  }
  if (events != 0 && !IsMsgWindow(wnd)) {
    errno = EINVAL;
    return SOCKET_ERROR;
  }
  if (!IsSocket(s)) {
    errno = ENOTSOCK;
    return SOCKET_ERROR;
  }
  if (!SetNonBlocking(s, true)) return SOCKET_ERROR;
  Watcher& watcher = TheWatcher();
  if (events == 0) {
    std::lock_guard guard(watcher.lock);
    watcher.Remove(s);
    return 0;
  }
  const Phase phase = PhaseOf(s);
  std::lock_guard guard(watcher.lock);
  watcher.Add(s, wnd, msg, events, phase);
  return 0;
}

// ---- names ---------------------------------------------------------------------------------

struct OwnEntry {
  std::string_view name;
  void* address;
};

template <typename Function>
void* Address(Function* function) {
  return reinterpret_cast<void*>(function);
}

const OwnEntry kOwnEntries[] = {
    {"bind", Address(ws_bind)},
    {"closesocket", Address(ws_closesocket)},
    {"ioctlsocket", Address(ws_ioctlsocket)},
    {"connect", Address(ws_connect)},
    {"listen", Address(ws_listen)},
    {"accept", Address(ws_accept)},
    {"recv", Address(ws_recv)},
    {"recvfrom", Address(ws_recvfrom)},
    {"send", Address(ws_send)},
    {"sendto", Address(ws_sendto)},
    {"shutdown", Address(ws_shutdown)},
    {"WSAStartup", Address(WSAStartup)},
    {"WSACleanup", Address(WSACleanup)},
    {"WSASetLastError", Address(WSASetLastError)},
    {"WSAGetLastError", Address(WSAGetLastError)},
    {"WSAIsBlocking", Address(WSAIsBlocking)},
    {"WSAUnhookBlockingHook", Address(WSAUnhookBlockingHook)},
    {"WSASetBlockingHook", Address(WSASetBlockingHook)},
    {"WSACancelBlockingCall", Address(WSACancelBlockingCall)},
    {"WSAAsyncGetServByName", Address(winsock_lookup::GetServByName)},
    {"WSAAsyncGetServByPort", Address(winsock_lookup::GetServByPort)},
    {"WSAAsyncGetProtoByName", Address(winsock_lookup::GetProtoByName)},
    {"WSAAsyncGetProtoByNumber", Address(winsock_lookup::GetProtoByNumber)},
    {"WSAAsyncGetHostByName", Address(winsock_lookup::GetHostByName)},
    {"WSAAsyncGetHostByAddr", Address(winsock_lookup::GetHostByAddr)},
    {"WSACancelAsyncRequest", Address(winsock_lookup::CancelAsyncRequest)},
    {"WSAAsyncSelect", Address(WSAAsyncSelect)},
};

}  // namespace

bool WinsockStarted() {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  return library.starts > 0;
}

void* LoadSocketLibrary() {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  // The program's own symbols are the C library's (or, under a sanitizer, its wrappers).
  return ::dlopen(library.ownCLibrary ? nullptr : library.fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* SocketLibrarySymbol(void* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  // A library without the C library's sockets has none of ours either.
  if (::dlsym(library, "socket") == nullptr) return nullptr;
  for (const OwnEntry& entry : kOwnEntries)
    if (entry.name == name) return entry.address;
  return ::dlsym(library, name);
}

void FreeSocketLibrary(void* library) {
  if (library != nullptr) ::dlclose(library);
}

void SetSocketLibraryFile(const char* fileName) {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  library.ownCLibrary = fileName == nullptr;
  library.fileName = fileName == nullptr ? "" : fileName;
}

void SetSocketLibraryVersion(std::uint16_t highVersion) {
  Library& library = TheLibrary();
  std::lock_guard guard(library.lock);
  library.highVersion = highVersion;
}
