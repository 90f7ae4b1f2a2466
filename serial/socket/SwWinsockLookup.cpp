#include "serial/socket/SwWinsockLookup.h"

#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

enum class Rec { Serv, Proto, Host };

// What a look-up found; its pointers lead into scratch.
struct Found {
  int error = 0;
  std::vector<char> scratch;
  servent serv{};
  protoent proto{};
  hostent host{};
};

struct Request {
  TAsyncHandle handle = 0;
  HWND wnd = 0;
  std::uint32_t msg = 0;
  Rec rec = Rec::Serv;
  char* buf = nullptr;
  std::size_t buflen = 0;
  std::function<int(Found&)> lookup;  // the error code
};

int HostError(int herr) {
  switch (herr) {
    case HOST_NOT_FOUND: return WSAHOST_NOT_FOUND;
    case TRY_AGAIN: return WSATRY_AGAIN;
    case NO_DATA: return WSANO_DATA;
    default: return WSANO_RECOVERY;
  }
}

// Runs one of the C library's _r look-ups, growing the scratch buffer while it is too
// small; the error code. herr, for host look-ups, is where call leaves h_errno.
template <class R, class Call>
int Query(R* rec, std::vector<char>& scratch, Call call, const int* herr = nullptr) {
  scratch.resize(1024);
  for (;;) {
    R* result = nullptr;
    const int rc = call(rec, scratch.data(), scratch.size(), &result);
    if (rc != ERANGE) return result != nullptr ? 0 : herr != nullptr ? HostError(*herr) : WSANO_DATA;
    if (scratch.size() >= (std::size_t{1} << 24)) return WSAENOBUFS;
    scratch.resize(scratch.size() * 2);
  }
}

// The parts of a record that point elsewhere.
struct Parts {
  const char* strings[2] = {};  // the name, and a service's protocol
  char** aliases = nullptr;
  char** addrs = nullptr;  // a host's addresses, addrLen bytes each
  int addrLen = 0;
};

struct Placed {
  char* strings[2] = {};
  char** aliases = nullptr;
  char** addrs = nullptr;
};

// Lays the parts out after a record of recSize bytes at the start of buf, each aligned by
// its address in memory. Only measures unless write; the bytes needed from buf on.
std::size_t Lay(const Parts& p, std::size_t recSize, char* buf, bool write, Placed& out) {
  const auto base = reinterpret_cast<std::uintptr_t>(buf);
  std::size_t off = recSize;
  auto take = [&](std::size_t n, std::size_t align) {
    off += (align - (base + off) % align) % align + n;
    return off - n;
  };
  auto put = [&](const char* src, std::size_t n, std::size_t align) -> char* {
    const std::size_t at = take(n, align);
    if (!write) return nullptr;
    std::memcpy(buf + at, src, n);
    return buf + at;
  };
  auto putString = [&](const char* s) { return s != nullptr ? put(s, std::strlen(s) + 1, 1) : nullptr; };
  auto putList = [&](char** list, int itemLen) -> char** {
    std::size_t n = 0;
    while (list != nullptr && list[n] != nullptr) ++n;
    const std::size_t at = take((n + 1) * sizeof(char*), alignof(char*));
    for (std::size_t i = 0; i <= n; ++i) {
      char* item = i == n         ? nullptr
                   : itemLen == 0 ? putString(list[i])
                                  : put(list[i], static_cast<std::size_t>(itemLen), alignof(std::uint32_t));
      if (write) std::memcpy(buf + at + i * sizeof(char*), &item, sizeof item);
    }
    return write ? reinterpret_cast<char**>(buf + at) : nullptr;
  };
  for (int i = 0; i < 2; ++i) out.strings[i] = putString(p.strings[i]);
  out.aliases = putList(p.aliases, 0);
  if (p.addrs != nullptr) out.addrs = putList(p.addrs, p.addrLen);
  return off;
}

// Copies rec into buf with its parts after it, when all fit; the bytes needed.
template <class R, class Fix>
std::size_t Flatten(R rec, const Parts& parts, char* buf, std::size_t buflen, Fix fix) {
  Placed where;
  const std::size_t need = Lay(parts, sizeof(R), buf, false, where);
  if (need > buflen) return need;
  Lay(parts, sizeof(R), buf, true, where);
  fix(rec, where);
  std::memcpy(buf, &rec, sizeof(R));
  return need;
}

// Writes the answer into the request's buffer when it fits (allocating nothing, so that it
// cannot fail under the lock); the message's lParam.
std::intptr_t Answer(const Request& r, const Found& f) {
  if (f.error != 0) return MakeWinsockParam(0, static_cast<std::uint32_t>(f.error));
  std::size_t need = 0;
  switch (r.rec) {
    case Rec::Serv:
      need = Flatten(f.serv, {{f.serv.s_name, f.serv.s_proto}, f.serv.s_aliases}, r.buf, r.buflen,
                     [](servent& e, const Placed& p) {
                       e.s_name = p.strings[0];
                       e.s_proto = p.strings[1];
                       e.s_aliases = p.aliases;
                     });
      break;
    case Rec::Proto:
      need = Flatten(f.proto, {{f.proto.p_name}, f.proto.p_aliases}, r.buf, r.buflen, [](protoent& e, const Placed& p) {
        e.p_name = p.strings[0];
        e.p_aliases = p.aliases;
      });
      break;
    case Rec::Host:
      need = Flatten(f.host, {{f.host.h_name}, f.host.h_aliases, f.host.h_addr_list, f.host.h_length}, r.buf,
                     r.buflen, [](hostent& e, const Placed& p) {
                       e.h_name = p.strings[0];
                       e.h_aliases = p.aliases;
                       e.h_addr_list = p.addrs;
                     });
      break;
  }
  const int error = need > r.buflen ? WSAENOBUFS : 0;
  return MakeWinsockParam(static_cast<std::uint32_t>(std::min<std::size_t>(need, 0xFFFF)),
                          static_cast<std::uint32_t>(error));
}

class Lookups {
 public:
  ~Lookups() { Stop(); }

  TAsyncHandle Queue(Request r) {
    std::unique_lock lock(m_);
    r.handle = ++last_;
    try {
      pending_.insert(r.handle);
      queue_.push_back(std::move(r));
      if (!worker_.joinable()) worker_ = std::thread([this, gen = gen_] { Run(gen); });
    } catch (const std::exception&) {
      pending_.erase(last_);
      if (!queue_.empty() && queue_.back().handle == last_) queue_.pop_back();
      errno = WSAENOBUFS;
      return 0;
    }
    const TAsyncHandle handle = last_;
    lock.unlock();
    cv_.notify_all();
    return handle;
  }

  int Cancel(TAsyncHandle h) {
    std::lock_guard lock(m_);
    if (h == 0 || h > last_) return errno = WSAEINVAL, SOCKET_ERROR;
    if (pending_.erase(h) == 0) return errno = WSAEALREADY, SOCKET_ERROR;
    return 0;
  }

  void Stop() {
    std::thread worker;
    {
      std::lock_guard lock(m_);
      ++gen_;
      queue_.clear();
      pending_.clear();
      worker = std::move(worker_);
    }
    cv_.notify_all();
    if (worker.joinable()) worker.join();
  }

 private:
  // A worker of generation gen; a stop moves on to the next generation, so that a worker
  // started after a stop is never confused with one still ending.
  void Run(unsigned gen) {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return gen_ != gen || !queue_.empty(); });
      if (gen_ != gen) return;
      const Request r = std::move(queue_.front());
      queue_.pop_front();
      if (pending_.count(r.handle) == 0) continue;  // cancelled while it waited
      lock.unlock();
      Found f;
      try {
        f.error = r.lookup(f);
      } catch (const std::bad_alloc&) {
        f.error = WSAENOBUFS;
      }
      lock.lock();
      if (pending_.erase(r.handle) == 0) continue;  // cancelled or stopped meanwhile
      try {
        PostMessage(r.wnd, r.msg, r.handle, Answer(r, f));
      } catch (const std::exception&) {  // a message that cannot be queued is lost, as to a gone window
      }
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Request> queue_;
  std::unordered_set<TAsyncHandle> pending_;  // handed out and neither answered, cancelled nor dropped
  TAsyncHandle last_ = 0;
  unsigned gen_ = 0;
  std::thread worker_;
};

Lookups& Instance() {
  static Lookups lookups;
  return lookups;
}

// The checks every request shares; then make() builds the look-up and it is queued.
template <class Make>
TAsyncHandle Start(HWND wnd, std::uint32_t msg, Rec rec, bool given, char* buf, int buflen, Make make) {
  if (!WinsockStarted()) return errno = WSANOTINITIALISED, 0;
  if (!given || buf == nullptr || buflen <= 0) return errno = WSAEFAULT, 0;
  try {
    return Instance().Queue({0, wnd, msg, rec, buf, static_cast<std::size_t>(buflen), make()});
  } catch (const std::exception&) {
    return errno = WSAENOBUFS, 0;
  }
}

std::optional<std::string> Opt(const char* s) { return s != nullptr ? std::optional<std::string>(s) : std::nullopt; }
const char* Str(const std::optional<std::string>& s) { return s ? s->c_str() : nullptr; }

}  // namespace

namespace winsock_lookup {

TAsyncHandle GetServByName(HWND wnd, std::uint32_t msg, const char* name, const char* proto, char* buf, int buflen) {
  return Start(wnd, msg, Rec::Serv, name != nullptr, buf, buflen, [&] {
    return [n = std::string(name), p = Opt(proto)](Found& f) {
      return Query(&f.serv, f.scratch, [&](auto... a) { return getservbyname_r(n.c_str(), Str(p), a...); });
    };
  });
}

TAsyncHandle GetServByPort(HWND wnd, std::uint32_t msg, int port, const char* proto, char* buf, int buflen) {
  return Start(wnd, msg, Rec::Serv, true, buf, buflen, [&] {
    return [port, p = Opt(proto)](Found& f) {
      return Query(&f.serv, f.scratch, [&](auto... a) { return getservbyport_r(port, Str(p), a...); });
    };
  });
}

TAsyncHandle GetProtoByName(HWND wnd, std::uint32_t msg, const char* name, char* buf, int buflen) {
  return Start(wnd, msg, Rec::Proto, name != nullptr, buf, buflen, [&] {
    return [n = std::string(name)](Found& f) {
      return Query(&f.proto, f.scratch, [&](auto... a) { return getprotobyname_r(n.c_str(), a...); });
    };
  });
}

TAsyncHandle GetProtoByNumber(HWND wnd, std::uint32_t msg, int number, char* buf, int buflen) {
  return Start(wnd, msg, Rec::Proto, true, buf, buflen, [&] {
    return [number](Found& f) {
      return Query(&f.proto, f.scratch, [&](auto... a) { return getprotobynumber_r(number, a...); });
    };
  });
}

TAsyncHandle GetHostByName(HWND wnd, std::uint32_t msg, const char* name, char* buf, int buflen) {
  return Start(wnd, msg, Rec::Host, name != nullptr, buf, buflen, [&] {
    return [n = std::string(name)](Found& f) {
      int herr = 0;
      return Query(&f.host, f.scratch, [&](auto... a) { return gethostbyname_r(n.c_str(), a..., &herr); }, &herr);
    };
  });
}

TAsyncHandle GetHostByAddr(HWND wnd, std::uint32_t msg, const char* addr, int len, int type, char* buf, int buflen) {
  return Start(wnd, msg, Rec::Host, addr != nullptr && len > 0, buf, buflen, [&] {
    return [a = std::string(addr, static_cast<std::size_t>(len)), type](Found& f) {
      int herr = 0;
      return Query(
          &f.host, f.scratch,
          [&](auto... r) { return gethostbyaddr_r(a.data(), static_cast<socklen_t>(a.size()), type, r..., &herr); },
          &herr);
    };
  });
}

int CancelAsyncRequest(TAsyncHandle handle) {
  if (!WinsockStarted()) return errno = WSANOTINITIALISED, SOCKET_ERROR;
  return Instance().Cancel(handle);
}

void StopLookups() { Instance().Stop(); }

}  // namespace winsock_lookup
