// The socket wrapper's event path on 127.0.0.1:
//   1. round trip of one byte bounced by OnRead on both ends (median and 99th percentile);
//   2. throughput of a bulk send, the writer driven by OnWrite, the reader by OnRead with
//      one read of up to 64 KiB per event; the bytes are checked at the end;
//      (both through one TSioSocket on the main thread serving the listener and both ends)
//   3. N connections at once: N clients connect without blocking, the listener accepts them
//      from OnAccept, and only when all N pairs are open does each client write 2 bytes,
//      which the accepted end reads from OnRead and answers with 2 bytes the client reads
//      from OnRead; then every client shuts down its sending side, the accepted end closes
//      on its OnDisconnect and the client closes on its own. Timed from the first connect
//      to the last close: wall time, time per connection, user and system CPU, and each of
//      the three steps, so that a cost per event that grows with the number of open
//      sockets shows as a time per connection that grows with N.
// Run by hand: build/bench/bench_socket [round trips (2000)] [MiB (64)] [N ... (1000 4000 10000)]
//   0 round trips or 0 MiB skips that part; N of 0 skips the third.
// Exits non-zero when the data arrive wrong or an expected event does not come; a stall
// names the connections stuck and the step each end is in.
//
// In part 3 the clients live in a second process, this program started again with a
// hidden first argument (not forked: the component's threads already run here), each
// process with a TSioSocket of its own: the server process holds the listener and the
// accepted ends, the client process the connecting ends. 10,000 pairs need over 20,000
// descriptors, more than one process may hold where the hard limit is 20,000; split, each
// needs about N. Both raise their soft limit to the hard one (and the hard one where they
// may); where N still does not fit, the largest N that fits runs instead, and the bench
// says so.
//
// A control line (a socket pair, watched by each component like the rest) carries the
// marks that keep the steps apart: the client says it is ready, the server starts the
// clock and says "start"; the open step ends once the server has accepted all N and the
// client has had all N OnConnect; the exchange step once the server has answered all N
// and the client has checked all N answers; the close step once the server has closed
// all N on their OnDisconnect and the client has closed all N on theirs. CPU time is the
// server's over the run plus the client's from "start" to its last close (which it sends
// with its end mark), each with its watcher thread. A failure or a stall is reported by
// the process it happens in, with its own ends' steps. The client then sends "failed" and
// keeps its sockets until the server ends the control line, so that the server reports
// the client's failure, not the resets its exit would bring; the server, failing or told
// of a failure, ends the control line, on which the client reports its state and exits
// non-zero, and reports the client's exit status.
//
// The listener's OnAccept accepts one connection per event, the way the component's users
// do (accept re-enables FD_ACCEPT, and an accept that fails goes to OnError), so that every
// connection costs the layer an event round of its own, as its reads and its end do;
// accepting until accept would block lets one event serve many connections and hides what
// an event costs. An OnAccept with nothing waiting is no failure: its accept would block,
// which reaches OnError on the listener, where the bench takes it (and also takes an
// accept that answers "would block" without OnError). The kernel's accept queue holds at
// most the listen backlog (net.core.somaxconn); a connect beyond it has its handshake
// dropped and retried a second later, which would time the kernel, not this layer. So the
// client keeps no more connects made and not yet accepted than the backlog: the server
// tells it on the control line how many it has accepted, every backlog/16 accepts and at
// the last, and the client starts more connects as each count arrives. It counts against
// the last count told, never above the real one, so it stays within the backlog; and as
// it is told at least every backlog/16 accepts, a client waiting at the full backlog is
// always told again. A rise in the kernel's ListenDrops during a run is reported beside
// its figures.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/core/SlStrMap.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/socket/SlSocket.h"

namespace {

using Clock = std::chrono::steady_clock;

// A pump that gives up only when nothing has moved for this long, so that a slow machine
// is no failure but a lost event is.
constexpr auto kStall = std::chrono::seconds(10);
constexpr int kWarmupTrips = 100;
constexpr int kReadChunk = 64 * 1024;
constexpr int kWriteChunk = 64 * 1024;

constexpr long kAllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;

enum class Phase { Connect, PingPong, Bulk, Closing };

struct Counts {
  std::uint64_t accept = 0, connect = 0, read = 0, write = 0, disconnect = 0, error = 0;
};

struct State {
  Phase phase = Phase::Connect;
  TSocket listener = INVALID_SOCKET;
  TSocket client = INVALID_SOCKET;
  TSocket server = INVALID_SOCKET;
  bool connected = false;
  bool serverClosed = false;
  bool failed = false;
  Counts events;

  // Round trips.
  int tripsWanted = 0;
  int tripsDone = 0;
  Clock::time_point sentAt;
  std::vector<double> tripUs;

  // Bulk transfer.
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> in;  // one read chunk longer than out, to catch surplus bytes
  std::size_t sent = 0;
  std::size_t received = 0;
  bool writerBlocked = false;
  std::uint64_t wouldBlocks = 0;
  Clock::time_point bulkStart, bulkEnd;
};

std::uint64_t Fnv1a(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

void PrintState(const State& s) {
  std::fprintf(stderr,
               "  phase %d, trips %d/%d, sent %zu, received %zu, writer blocked %d\n"
               "  events: accept %llu, connect %llu, read %llu, write %llu, disconnect %llu, error %llu\n",
               static_cast<int>(s.phase), s.tripsDone, s.tripsWanted, s.sent, s.received, s.writerBlocked ? 1 : 0,
               static_cast<unsigned long long>(s.events.accept), static_cast<unsigned long long>(s.events.connect),
               static_cast<unsigned long long>(s.events.read), static_cast<unsigned long long>(s.events.write),
               static_cast<unsigned long long>(s.events.disconnect), static_cast<unsigned long long>(s.events.error));
}

// Pumps the main thread's messages until done() holds; false once failed() holds or when
// progress() has not moved for kStall, after report() has told where things stand.
bool Pump(const std::function<bool()>& done, const std::function<std::uint64_t()>& progress,
          const std::function<bool()>& failed, const std::function<void()>& report, const char* what) {
  std::uint64_t last = progress();
  auto deadline = Clock::now() + kStall;
  while (!done()) {
    if (failed()) break;
    if (PumpOneMessage() != 0) continue;
    const auto now = Clock::now();
    if (const std::uint64_t p = progress(); p != last) {
      last = p;
      deadline = now + kStall;
    } else if (now >= deadline) {
      std::fprintf(stderr, "stalled %lld s while waiting for %s\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStall).count()), what);
      report();
      return false;
    }
    WaitForMessages(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1);
  }
  if (failed()) {
    std::fprintf(stderr, "failed while waiting for %s\n", what);
    report();
    return false;
  }
  return true;
}

bool PumpUntil(State& s, const std::function<bool()>& done, const char* what) {
  return Pump(
      done,
      [&s] {
        const Counts& e = s.events;
        return e.accept + e.connect + e.read + e.write + e.disconnect + e.error + s.sent + s.received;
      },
      [&s] { return s.failed; }, [&s] { PrintState(s); }, what);
}

void Fail(State& s, const char* why) {
  std::fprintf(stderr, "%s\n", why);
  s.failed = true;
}

void SendPing(TSioSocket& sock, State& s) {
  const std::uint8_t byte = static_cast<std::uint8_t>(s.tripsDone);
  s.sentAt = Clock::now();
  if (sock.WriteSocket(s.client, &byte, 1, 0) != 1) Fail(s, "client: ping not written");
}

// Writes until the socket would block (then OnWrite resumes) or all is sent.
void FeedWriter(TSioSocket& sock, State& s) {
  s.writerBlocked = false;
  while (s.sent < s.out.size()) {
    const int size = static_cast<int>(std::min<std::size_t>(kWriteChunk, s.out.size() - s.sent));
    const int n = sock.WriteSocket(s.client, s.out.data() + s.sent, size, 0);
    if (n < 0) {
      if (sock.GetLastError() == WSAEWOULDBLOCK) {
        s.writerBlocked = true;
        ++s.wouldBlocks;
      } else {
        Fail(s, "client: write failed");
      }
      return;
    }
    s.sent += static_cast<std::size_t>(n);
  }
}

void OnServerRead(TSioSocket& sock, State& s) {
  if (s.phase == Phase::PingPong) {
    std::uint8_t byte = 0;
    const int n = sock.ReadSocket(s.server, &byte, 1, 0);
    if (n == 1 && sock.WriteSocket(s.server, &byte, 1, 0) != 1) Fail(s, "server: pong not written");
    if (n == 0) Fail(s, "server: end of stream during the round trips");
  } else if (s.phase == Phase::Bulk) {
    const int room = static_cast<int>(std::min<std::size_t>(kReadChunk, s.in.size() - s.received));
    const int n = sock.ReadSocket(s.server, s.in.data() + s.received, room, 0);
    if (n > 0) {
      s.received += static_cast<std::size_t>(n);
      if (s.received >= s.out.size()) s.bulkEnd = Clock::now();
      if (s.received > s.out.size()) Fail(s, "server: more bytes than were sent");
    } else if (n == 0) {
      Fail(s, "server: end of stream during the bulk transfer");
    }
  } else if (s.phase == Phase::Closing) {
    std::uint8_t scratch[256];
    sock.ReadSocket(s.server, scratch, sizeof scratch, 0);
  }
}

void OnClientRead(TSioSocket& sock, State& s) {
  if (s.phase == Phase::Closing) return;  // a notice queued before the client closed
  std::uint8_t byte = 0;
  const int n = sock.ReadSocket(s.client, &byte, 1, 0);
  if (n != 1 || s.phase != Phase::PingPong) {
    if (n >= 0) Fail(s, "client: unexpected read");
    return;
  }
  const double us = std::chrono::duration<double, std::micro>(Clock::now() - s.sentAt).count();
  if (byte != static_cast<std::uint8_t>(s.tripsDone)) Fail(s, "client: wrong byte came back");
  if (s.tripsDone >= kWarmupTrips) s.tripUs.push_back(us);
  if (++s.tripsDone < s.tripsWanted) SendPing(sock, s);
}

// A listener on an ephemeral port of 127.0.0.1 with all events selected; its address in
// address. INVALID_SOCKET after telling why.
TSocket Listen(TSioSocket& sock, int backlog, TSockAddrIn& address) {
  const TSocket listener = sock.CreateSocket();
  address = TSockAddrIn{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr = sock.String2NetAddr("127.0.0.1");
  socklen_t length = sizeof address;
  if (sock.BindSocket(listener, address) != 0 ||
      SockFuncs.getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      sock.ListenSocket(listener, backlog) != 0 || sock.SetAsyncStyles(listener, kAllEvents) != 0) {
    std::fprintf(stderr, "listener set-up failed: %d\n", sock.GetLastError());
    sock.CloseSocket(listener);
    return INVALID_SOCKET;
  }
  return listener;
}

double Percentile(const std::vector<double>& sorted, double p) {
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

bool Bulk(TSioSocket& sock, State& s, std::size_t mib) {
  // 2. Bulk transfer of xorshift bytes, so that a lost, doubled or misplaced chunk shows.
  s.out.resize(mib << 20);
  std::uint64_t x = 88172645463325252ull;
  for (std::uint8_t& b : s.out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    b = static_cast<std::uint8_t>(x >> 32);
  }
  s.in.assign(s.out.size() + kReadChunk, 0);
  s.phase = Phase::Bulk;
  s.bulkStart = Clock::now();
  FeedWriter(sock, s);
  if (!PumpUntil(s, [&s] { return s.received >= s.out.size(); }, "the bulk transfer")) return false;
  const double seconds = std::chrono::duration<double>(s.bulkEnd - s.bulkStart).count();
  const std::uint64_t sentSum = Fnv1a(s.out.data(), s.out.size());
  const std::uint64_t receivedSum = Fnv1a(s.in.data(), s.received);
  if (s.received != s.out.size() || sentSum != receivedSum) {
    std::fprintf(stderr, "socket throughput: data mismatch: %zu of %zu bytes, checksum %016llx, expected %016llx\n",
                 s.received, s.out.size(), static_cast<unsigned long long>(receivedSum),
                 static_cast<unsigned long long>(sentSum));
    return false;
  }
  std::printf("socket throughput: %.0f MiB/s (%zu MiB)\n", static_cast<double>(mib) / seconds, mib);
  std::printf("  %llu read events (%.1f KiB each), %llu would-blocks, %llu write events\n",
              static_cast<unsigned long long>(s.events.read),
              static_cast<double>(s.received) / 1024.0 / static_cast<double>(std::max<std::uint64_t>(1, s.events.read)),
              static_cast<unsigned long long>(s.wouldBlocks), static_cast<unsigned long long>(s.events.write));
  std::fflush(stdout);
  return true;
}

int Run(int trips, std::size_t mib) {
  TSioSocket sock;
  State s;
  s.tripsWanted = trips + kWarmupTrips;
  s.tripUs.reserve(static_cast<std::size_t>(trips));

  sock.OnError = [&s](TSioSocket*, TSocket socket, int errorCode) {
    ++s.events.error;
    std::fprintf(stderr, "OnError on socket %d: %d %s\n", socket, errorCode, SioLoadStr(errorCode).c_str());
    s.failed = true;
  };
  sock.OnAccept = [&s](TSioSocket* sender, TSocket socket) {
    ++s.events.accept;
    if (socket != s.listener || s.server != INVALID_SOCKET) return Fail(s, "OnAccept on an unexpected socket");
    TSockAddrIn peer{};
    s.server = sender->AcceptSocket(socket, peer);
    if (s.server == INVALID_SOCKET) return Fail(s, "accept failed");
    const int one = 1;
    sender->SetSocketOptions(s.server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  };
  sock.OnConnect = [&s](TSioSocket*, TSocket socket) {
    ++s.events.connect;
    if (socket != s.client) return Fail(s, "OnConnect on an unexpected socket");
    s.connected = true;
  };
  sock.OnRead = [&s](TSioSocket* sender, TSocket socket) {
    ++s.events.read;
    if (socket == s.server) {
      OnServerRead(*sender, s);
    } else if (socket == s.client) {
      OnClientRead(*sender, s);
    } else {
      Fail(s, "OnRead on an unexpected socket");
    }
  };
  sock.OnWrite = [&s](TSioSocket* sender, TSocket socket) {
    ++s.events.write;
    if (socket == s.client && s.phase == Phase::Bulk && s.writerBlocked) FeedWriter(*sender, s);
  };
  sock.OnDisconnect = [&s](TSioSocket*, TSocket socket) {
    ++s.events.disconnect;
    if (socket == s.server) s.serverClosed = true;
  };

  TSockAddrIn address{};
  s.listener = Listen(sock, 1, address);
  if (s.listener == INVALID_SOCKET) return 1;

  s.client = sock.CreateSocket();
  const int one = 1;
  if (sock.SetSocketOptions(s.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      sock.SetAsyncStyles(s.client, kAllEvents) != 0) {
    std::fprintf(stderr, "client set-up failed: %d\n", sock.GetLastError());
    return 1;
  }
  const int connected = sock.ConnectSocket(s.client, address);
  if (connected != 0 && sock.GetLastError() != WSAEWOULDBLOCK) {
    std::fprintf(stderr, "connect to port %u failed: %d\n", static_cast<unsigned>((sock.ntohs)(address.sin_port)),
                 sock.GetLastError());
    return 1;
  }
  if (!PumpUntil(s, [&s] { return s.connected && s.server != INVALID_SOCKET; }, "OnConnect and OnAccept")) return 1;

  // 1. Round trips; the first few warm up the path and are not counted.
  if (trips > 0) {
    s.phase = Phase::PingPong;
    SendPing(sock, s);
    if (!PumpUntil(s, [&s] { return s.tripsDone >= s.tripsWanted; }, "the round trips")) return 1;
    std::sort(s.tripUs.begin(), s.tripUs.end());
    std::printf("socket round trip: median %.0f us, p99 %.0f us (%d trips)\n", Percentile(s.tripUs, 0.5),
                Percentile(s.tripUs, 0.99), trips);
    std::fflush(stdout);
  }
  if (mib > 0 && !Bulk(sock, s, mib)) return 1;

  // The client's close must reach the server as OnDisconnect.
  s.phase = Phase::Closing;
  sock.CloseSocket(s.client);
  const bool closed = PumpUntil(s, [&s] { return s.serverClosed; }, "OnDisconnect after the client closed");
  sock.CloseSocket(s.server);
  sock.CloseSocket(s.listener);
  return closed ? 0 : 1;
}

// ---- 3. many connections at once, the client ends in a second process ----------------------

constexpr long kControlEvents = FD_READ | FD_CLOSE;
constexpr int kMessage = 2;  // bytes each way
// Descriptors kept free in each process beside its sockets (the message queue's, the
// watcher's, the standard streams).
constexpr long kSpareDescriptors = 16;
constexpr int kMaxNamed = 10;  // stuck connections a stall report names
const std::vector<int> kDefaultConnections = {1000, 4000, 10000};
// The first argument that makes the program the client process of a run:
//   bench_socket --connection-clients <port> <connections> <window>
// with the control line on descriptor 3.
constexpr const char* kClientRole = "--connection-clients";
constexpr TSocket kClientControl = 3;

enum class Stage { Ready, Open, Exchange, Close };
constexpr const char* kStages[] = {"ready", "open", "exchange", "close"};

// The marks on the control line, in the order they pass.
enum class MarkKind : std::uint32_t {
  Ready,      // client: set up, waiting for the start
  Start,      // server: connect (the clock runs from here)
  Accepted,   // server: this many accepted so far
  Connected,  // client: every connect has ended in OnConnect
  Exchange,   // server: send the requests
  Answered,   // client: every answer came and was right
  Close,      // server: shut the sending sides
  Ended,      // client: every client closed; its CPU time since the start
  Failed,     // client: it failed and has told where; it holds its sockets until the line ends
};
constexpr const char* kMarks[] = {"ready",    "start", "accepted", "connected", "exchange",
                                  "answered", "close", "ended",    "failed"};

struct Mark {
  MarkKind kind = MarkKind::Ready;
  std::uint32_t value = 0;
  std::uint64_t lateEvents = 0;
  double user = 0, system = 0;
};

// The request names the client's port; the answer is its complement. The accepted end
// knows its peer's port and the client its own, so a byte on another connection shows.
std::uint8_t RequestByte(int port, int k) { return static_cast<std::uint8_t>(port >> (8 * k)); }
std::uint8_t AnswerByte(int port, int k) { return static_cast<std::uint8_t>(~RequestByte(port, k)); }
int PortOf(const std::uint8_t* request) { return request[0] | request[1] << 8; }

std::string ErrorText(int code) { return std::to_string(code) + " " + SioLoadStr(code); }

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// What both processes have: the component, the control line to the other process, the
// connection each socket belongs to, and the stage the run is in.
class Side {
 public:
  Side(TSioSocket& s, const char* who) : sock(s), who_(who) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    byFd.assign(static_cast<std::size_t>(limit.rlim_cur), -1);
  }
  virtual ~Side() = default;
  Side(const Side&) = delete;
  Side& operator=(const Side&) = delete;

  TSioSocket& sock;
  TSocket control = INVALID_SOCKET;
  TSocket listener = INVALID_SOCKET;  // the server's
  Stage stage = Stage::Ready;
  std::vector<int> byFd;  // a socket's connection; -1 for none
  bool failed = false;
  std::uint64_t events = 0, marks = 0, lateEvents = 0;

  int Connection(TSocket socket) const {
    if (socket < 0 || static_cast<std::size_t>(socket) >= byFd.size()) return -1;
    return byFd[static_cast<std::size_t>(socket)];
  }

  bool Track(TSocket socket, int i) {
    if (socket < 0 || static_cast<std::size_t>(socket) >= byFd.size()) {
      Fail(socket, "beyond the open-file limit");
      return false;
    }
    byFd[static_cast<std::size_t>(socket)] = i;
    return true;
  }

  void Fail(TSocket socket, const std::string& why) {
    if (!failed) std::fprintf(stderr, "%s: %s: %s\n", who_, Where(socket).c_str(), why.c_str());
    failed = true;
  }

  void Send(const Mark& mark) {
    if ((!failed || mark.kind == MarkKind::Failed) &&
        sock.WriteSocket(control, &mark, sizeof mark, 0) != static_cast<int>(sizeof mark))
      Fail(control, std::string("mark \"") + kMarks[static_cast<int>(mark.kind)] + "\" not sent");
  }

  // Takes the whole marks the control line holds; a part of one waits for the rest.
  void ReadMarks() {
    std::uint8_t buffer[16 * sizeof(Mark)];
    const int n = sock.ReadSocket(control, buffer, sizeof buffer, 0);
    if (n < 0 && sock.GetLastError() != WSAEWOULDBLOCK) return Fail(control, "read failed");
    if (n <= 0) return;  // its end comes as OnDisconnect
    pending_.insert(pending_.end(), buffer, buffer + n);
    std::size_t used = 0;
    for (; !failed && pending_.size() - used >= sizeof(Mark); used += sizeof(Mark)) {
      Mark mark;
      std::memcpy(&mark, pending_.data() + used, sizeof mark);
      ++marks;
      if (mark.kind > MarkKind::Failed) {
        Fail(control, "unknown mark " + std::to_string(static_cast<std::uint32_t>(mark.kind)));
      } else {
        Take(mark);
      }
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }

  void OutOfTurn(const Mark& mark) {
    Fail(control, std::string("mark \"") + kMarks[static_cast<int>(mark.kind)] + "\" in stage " +
                      kStages[static_cast<int>(stage)]);
  }

  // Pumps until done() holds; false on a failure or a stall, after this side's report. A
  // stall counts as the failure, so that what follows from it is not reported as its cause.
  bool PumpTill(const std::function<bool()>& done, const std::string& what) {
    const std::string whole = std::string(who_) + ": " + what;
    if (Pump(
            done, [this] { return events + marks + Progress(); }, [this] { return failed; }, [this] { Report(); },
            whole.c_str()))
      return true;
    failed = true;
    return false;
  }

  const char* Who() const { return who_; }

 protected:
  virtual void Take(const Mark& mark) = 0;
  // Connection i, with its step and the bytes it has.
  virtual std::string Describe(int i) const = 0;
  // Whether connection i lags behind the stage.
  virtual bool Stuck(int i) const = 0;
  virtual void Report() const = 0;
  virtual std::uint64_t Progress() const { return 0; }

  std::string Where(TSocket socket) const {
    if (socket == listener && socket != INVALID_SOCKET) return "listener";
    if (socket == control && socket != INVALID_SOCKET) return "control line";
    const int i = Connection(socket);
    if (i < 0) return "socket " + std::to_string(socket);
    return Describe(i);
  }

  // Names the first stuck ones of connections 0..count-1 and counts the rest.
  void ReportStuck(int count) const {
    int stuck = 0;
    for (int i = 0; i < count; ++i)
      if (Stuck(i) && ++stuck <= kMaxNamed) std::fprintf(stderr, "  stuck: %s\n", Describe(i).c_str());
    if (stuck > kMaxNamed) std::fprintf(stderr, "  and %d more stuck\n", stuck - kMaxNamed);
  }

 private:
  const char* who_;
  std::vector<std::uint8_t> pending_;
};

// Reads what the event offers into in[got..]; false after a failure. An end of stream or
// nothing to read is no failure here: OnDisconnect decides about the end.
bool ReadSome(Side& side, TSocket socket, std::uint8_t* in, int& got, bool expected) {
  const int n = side.sock.ReadSocket(socket, in + got, kMessage + 1 - got, 0);
  if (n < 0) {
    if (side.sock.GetLastError() != WSAEWOULDBLOCK) side.Fail(socket, "read failed");
    return !side.failed;
  }
  if (n == 0) return true;
  if (!expected) {
    side.Fail(socket, std::to_string(n) + " bytes where none were due");
    return false;
  }
  got += n;
  if (got > kMessage) {
    side.Fail(socket, "more bytes than were sent");
    return false;
  }
  return true;
}

template <typename Step, std::size_t kCount, typename End>
void PrintSteps(const char* what, const char* const (&names)[kCount], const std::vector<End>& ends) {
  std::vector<int> counts(kCount);
  for (const End& e : ends) ++counts[static_cast<std::size_t>(e.step)];
  std::fprintf(stderr, "  %s:", what);
  for (std::size_t k = 0; k < kCount; ++k)
    if (counts[k] != 0) std::fprintf(stderr, " %s %d;", names[k], counts[k]);
  std::fprintf(stderr, "\n");
}

// ---- the server process: the listener and the accepted ends --------------------------------

enum class ServerStep { Accepted, Replied, Ended };
constexpr const char* kServerSteps[] = {"accepted", "replied", "ended"};

struct AcceptedEnd {
  TSocket fd = INVALID_SOCKET;
  int port = 0;  // the client's
  ServerStep step = ServerStep::Accepted;
  int got = 0;
  std::uint8_t in[kMessage + 1] = {};  // one byte more, to catch a surplus
};

class Server : public Side {
 public:
  Server(TSioSocket& s, int connections, int window)
      : Side(s, "server process"), n(connections), reportEvery_(std::max(1, window / 16)) {
    ends.reserve(static_cast<std::size_t>(n));
  }

  const int n;
  std::vector<AcceptedEnd> ends;  // in the order accepted
  int replied = 0, closed = 0;
  bool inAccept = false, acceptWouldBlock = false;
  std::uint64_t acceptEvents = 0, emptyAccepts = 0;
  bool clientReady = false, clientConnected = false, clientAnswered = false, clientEnded = false;
  Mark clientEnd;

  int Accepted() const { return static_cast<int>(ends.size()); }

  // One connection per event, the way the component's users accept: accept re-enables
  // FD_ACCEPT, so every connection takes an event round of its own, as its reads and its
  // end do. An event with nothing waiting is no failure; its accept would block, which the
  // component reports to OnError (see there).
  void OnAccept(TSocket socket) {
    ++acceptEvents;
    if (socket != listener) return Fail(socket, "OnAccept on a socket that does not listen");
    TSockAddrIn peer{};
    inAccept = true;
    acceptWouldBlock = false;
    const TSocket fd = sock.AcceptSocket(socket, peer);
    inAccept = false;
    if (fd == INVALID_SOCKET) {
      if (acceptWouldBlock || sock.GetLastError() == WSAEWOULDBLOCK) {
        ++emptyAccepts;
        return;
      }
      return Fail(socket, "accept failed: " + ErrorText(sock.GetLastError()));
    }
    if (stage != Stage::Open || Accepted() == n) return Fail(socket, "a connection more than were made");
    AcceptedEnd& e = ends.emplace_back();
    e.fd = fd;
    e.port = (sock.ntohs)(peer.sin_port);
    if (!Track(fd, Accepted() - 1)) return;
    if (Accepted() - reported_ >= reportEvery_ || Accepted() == n) {
      reported_ = Accepted();
      Send({MarkKind::Accepted, static_cast<std::uint32_t>(reported_)});
    }
  }

  void OnRead(TSocket socket) {
    if (socket == control) return ReadMarks();
    const int i = Connection(socket);
    if (i < 0) return Fail(socket, "OnRead on a socket of no connection");
    AcceptedEnd& e = ends[static_cast<std::size_t>(i)];
    if (e.step == ServerStep::Ended) {
      ++lateEvents;
      return;
    }
    if (!ReadSome(*this, socket, e.in, e.got, stage == Stage::Exchange && e.step == ServerStep::Accepted)) return;
    if (e.step != ServerStep::Accepted || e.got < kMessage) return;
    if (PortOf(e.in) != e.port)
      return Fail(socket, "the request of the client on port " + std::to_string(PortOf(e.in)));
    const std::uint8_t answer[kMessage] = {AnswerByte(e.port, 0), AnswerByte(e.port, 1)};
    if (sock.WriteSocket(socket, answer, kMessage, 0) != kMessage) return Fail(socket, "answer not written");
    e.step = ServerStep::Replied;
    ++replied;
  }

  // The client ends first (it shuts down its sending side); the accepted end closes on that.
  void OnDisconnect(TSocket socket) {
    if (socket == control) {
      if (!clientEnded) Fail(control, "the client process closed it before its part was done");
      sock.CloseSocket(control);
      control = INVALID_SOCKET;
      return;
    }
    const int i = Connection(socket);
    if (i < 0) return Fail(socket, "OnDisconnect on a socket of no connection");
    AcceptedEnd& e = ends[static_cast<std::size_t>(i)];
    if (stage != Stage::Close || e.step != ServerStep::Replied)
      return Fail(socket, "OnDisconnect before the client shut down");
    e.step = ServerStep::Ended;
    if (sock.CloseSocket(socket) != 0) return Fail(socket, "close failed");
    ++closed;
  }

 protected:
  void Take(const Mark& mark) override {
    switch (mark.kind) {
      case MarkKind::Ready:
        if (stage != Stage::Ready || clientReady) return OutOfTurn(mark);
        clientReady = true;
        return;
      case MarkKind::Connected:
        if (stage != Stage::Open || clientConnected || mark.value != static_cast<std::uint32_t>(n))
          return OutOfTurn(mark);
        clientConnected = true;
        return;
      case MarkKind::Answered:
        if (stage != Stage::Exchange || clientAnswered || mark.value != static_cast<std::uint32_t>(n))
          return OutOfTurn(mark);
        clientAnswered = true;
        return;
      case MarkKind::Ended:
        if (stage != Stage::Close || clientEnded || mark.value != static_cast<std::uint32_t>(n)) return OutOfTurn(mark);
        clientEnded = true;
        clientEnd = mark;
        return;
      case MarkKind::Failed:
        return Fail(control, "the client process failed (its report says where)");
      default:
        return OutOfTurn(mark);
    }
  }

  std::string Describe(int i) const override {
    const AcceptedEnd& e = ends[static_cast<std::size_t>(i)];
    return "accepted end #" + std::to_string(i) + " (fd " + std::to_string(e.fd) + ", client port " +
           std::to_string(e.port) + ", " + kServerSteps[static_cast<int>(e.step)] + ", " + std::to_string(e.got) + "/" +
           std::to_string(kMessage) + " request bytes)";
  }

  void Report() const override {
    std::fprintf(stderr,
                 "  server process, stage %s: %d connections, %d accepted, %d replied, %d closed; the client's marks: "
                 "ready %d, connected %d, answered %d, ended %d\n"
                 "  %llu events (%llu OnAccept, %llu of them with nothing to accept; %llu after a close), %llu marks\n",
                 kStages[static_cast<int>(stage)], n, Accepted(), replied, closed, clientReady, clientConnected,
                 clientAnswered, clientEnded, static_cast<unsigned long long>(events),
                 static_cast<unsigned long long>(acceptEvents), static_cast<unsigned long long>(emptyAccepts),
                 static_cast<unsigned long long>(lateEvents), static_cast<unsigned long long>(marks));
    PrintSteps<ServerStep>("accepted ends", kServerSteps, ends);
    if (stage == Stage::Open && Accepted() < n)
      std::fprintf(stderr, "  %d connections not accepted (the client process names its own)\n", n - Accepted());
    ReportStuck(Accepted());
  }

  bool Stuck(int i) const override {
    const ServerStep step = ends[static_cast<std::size_t>(i)].step;
    return (stage == Stage::Exchange && step != ServerStep::Replied) ||
           (stage == Stage::Close && step != ServerStep::Ended);
  }

 private:
  const int reportEvery_;
  int reported_ = 0;  // the count of accepted connections last told
};

// ---- the client process: the connecting ends -----------------------------------------------

enum class ClientStep { Unmade, Connecting, Connected, Sent, Answered, ShutDown, Ended };
constexpr const char* kClientSteps[] = {"not made", "connecting",       "connected", "request sent",
                                        "answered", "shut down (send)", "ended"};

struct ClientEnd {
  TSocket fd = INVALID_SOCKET;
  int port = 0;
  ClientStep step = ClientStep::Unmade;
  int got = 0;
  std::uint8_t in[kMessage + 1] = {};  // one byte more, to catch a surplus
};

class Clients : public Side {
 public:
  Clients(TSioSocket& s, int connections, int window)
      : Side(s, "client process"), n(connections), window_(window), clients(static_cast<std::size_t>(n)) {}

  const int n;
  TSockAddrIn address{};
  int made = 0, connected = 0, answered = 0, ended = 0;
  bool controlEnded = false;
  rusage startUsage{};

  // Starts connects until all are made or as many wait to be accepted as the backlog
  // holds, as far as the server has told.
  void ConnectMore() {
    while (!failed && made < n && made - known_ < window_) {
      const int i = made++;
      ClientEnd& c = clients[static_cast<std::size_t>(i)];
      try {
        c.fd = sock.CreateSocket();
      } catch (const std::exception& e) {
        return Fail(INVALID_SOCKET, "no socket for connection #" + std::to_string(i) + ": " + e.what());
      }
      if (!Track(c.fd, i)) return;
      c.step = ClientStep::Connecting;
      if (sock.SetAsyncStyles(c.fd, kAllEvents) != 0) return Fail(c.fd, "events not selected");
      if (sock.ConnectSocket(c.fd, address) != 0 && sock.GetLastError() != WSAEWOULDBLOCK)
        return Fail(c.fd, "connect refused at once");
      TSockAddrIn local{};
      socklen_t length = sizeof local;
      if (SockFuncs.getsockname(c.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        return Fail(c.fd, "no local address");
      c.port = (sock.ntohs)(local.sin_port);
    }
  }

  void OnConnect(TSocket socket) {
    const int i = Connection(socket);
    if (i < 0 || clients[static_cast<std::size_t>(i)].step != ClientStep::Connecting)
      return Fail(socket, "OnConnect where no connect was under way");
    clients[static_cast<std::size_t>(i)].step = ClientStep::Connected;
    ++connected;
  }

  void SendRequests() {
    for (ClientEnd& c : clients) {
      if (failed) return;
      const std::uint8_t request[kMessage] = {RequestByte(c.port, 0), RequestByte(c.port, 1)};
      c.step = ClientStep::Sent;
      if (sock.WriteSocket(c.fd, request, kMessage, 0) != kMessage) Fail(c.fd, "request not written");
    }
  }

  void ShutDown() {
    for (ClientEnd& c : clients) {
      if (failed) return;
      c.step = ClientStep::ShutDown;
      if (sock.ShutdownSocket(c.fd, SHUT_WR) != 0) Fail(c.fd, "shutdown failed");
    }
  }

  void OnRead(TSocket socket) {
    if (socket == control) return ReadMarks();
    const int i = Connection(socket);
    if (i < 0) return Fail(socket, "OnRead on a socket of no connection");
    ClientEnd& c = clients[static_cast<std::size_t>(i)];
    if (c.step == ClientStep::Ended) {
      ++lateEvents;
      return;
    }
    if (!ReadSome(*this, socket, c.in, c.got, c.step == ClientStep::Sent)) return;
    if (c.step != ClientStep::Sent || c.got < kMessage) return;
    for (int k = 0; k < kMessage; ++k)
      if (c.in[k] != AnswerByte(c.port, k))
        return Fail(socket, "the answer to the client on port " + std::to_string(PortOf(c.in) ^ 0xFFFF));
    c.step = ClientStep::Answered;
    ++answered;
  }

  // The accepted end closes on our shutdown; the client closes on that.
  void OnDisconnect(TSocket socket) {
    if (socket == control) {
      controlEnded = true;
      return Fail(control, "the server process closed it");
    }
    const int i = Connection(socket);
    if (i < 0) return Fail(socket, "OnDisconnect on a socket of no connection");
    ClientEnd& c = clients[static_cast<std::size_t>(i)];
    if (c.step != ClientStep::ShutDown) return Fail(socket, "OnDisconnect before the client shut down");
    c.step = ClientStep::Ended;
    if (sock.CloseSocket(socket) != 0) return Fail(socket, "close failed");
    ++ended;
  }

 protected:
  void Take(const Mark& mark) override {
    switch (mark.kind) {
      case MarkKind::Start:
        if (stage != Stage::Ready) return OutOfTurn(mark);
        getrusage(RUSAGE_SELF, &startUsage);
        stage = Stage::Open;
        return ConnectMore();
      case MarkKind::Accepted:
        if (stage != Stage::Open || mark.value < static_cast<std::uint32_t>(known_) ||
            mark.value > static_cast<std::uint32_t>(made))
          return Fail(control, "the server tells of " + std::to_string(mark.value) + " accepted, " +
                                   std::to_string(known_) + " told before, " + std::to_string(made) + " made");
        known_ = static_cast<int>(mark.value);
        return ConnectMore();
      case MarkKind::Exchange:
        if (stage != Stage::Open || connected != n) return OutOfTurn(mark);
        stage = Stage::Exchange;
        return;
      case MarkKind::Close:
        if (stage != Stage::Exchange || answered != n) return OutOfTurn(mark);
        stage = Stage::Close;
        return;
      default:
        return OutOfTurn(mark);
    }
  }

  std::uint64_t Progress() const override { return static_cast<std::uint64_t>(made); }

  std::string Describe(int i) const override {
    const ClientEnd& c = clients[static_cast<std::size_t>(i)];
    return "client #" + std::to_string(i) + " (fd " + std::to_string(c.fd) + ", port " + std::to_string(c.port) + ", " +
           kClientSteps[static_cast<int>(c.step)] + ", " + std::to_string(c.got) + "/" + std::to_string(kMessage) +
           " answer bytes)";
  }

  bool Stuck(int i) const override {
    const ClientEnd& c = clients[static_cast<std::size_t>(i)];
    switch (stage) {
      case Stage::Ready:
        return false;
      case Stage::Open:
        return c.step == ClientStep::Connecting;
      case Stage::Exchange:
        return c.step != ClientStep::Answered;
      case Stage::Close:
        return c.step != ClientStep::Ended;
    }
    return false;
  }

  void Report() const override {
    std::fprintf(stderr,
                 "  client process, stage %s: %d connections, %d made, %d accepted as the server told, %d connected, "
                 "%d answered, %d closed\n"
                 "  %llu events (%llu after a close), %llu marks\n",
                 kStages[static_cast<int>(stage)], n, made, known_, connected, answered, ended,
                 static_cast<unsigned long long>(events), static_cast<unsigned long long>(lateEvents),
                 static_cast<unsigned long long>(marks));
    PrintSteps<ClientStep>("clients", kClientSteps, clients);
    ReportStuck(n);
  }

 private:
  const int window_;
  int known_ = 0;  // accepted, as the server last told
  std::vector<ClientEnd> clients;
};

// Raises the limit of open files so that `wanted` more descriptors fit: the soft limit to
// the hard one, the hard one too where the process may. Answers how many more fit.
long RoomForDescriptors(long wanted) {
  long open = 0;
  std::error_code error;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++open;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t needed = static_cast<rlim_t>(open + wanted);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
    rlimit raised{needed, needed};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) {
      limit = raised;
    } else {
      std::printf("open files: the hard limit of %llu stays (%s)\n", static_cast<unsigned long long>(limit.rlim_max),
                  std::strerror(errno));
    }
  }
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<long>(limit.rlim_cur) - open;
}

// After a failure of the client process: the server learns of it from the control line
// before any of the client's sockets goes (which it would take for a failure of its own),
// and ends the line once it has reported.
int Quit(Clients& m) {
  m.Send({MarkKind::Failed});
  Pump([&m] { return m.controlEnded; }, [] { return 0; }, [] { return false; }, [] {},
       "the server process to end the control line");
  return 1;
}

// The client process's part of a run; its exit status says whether all went right.
int RunClients(int port, int n, int window) {
  const long wanted = n + 1 + kSpareDescriptors;
  if (const long room = RoomForDescriptors(wanted); room < wanted) {
    std::fprintf(stderr, "client process: %d connections need %ld descriptors, %ld are free\n", n, wanted, room);
    return 1;
  }
  TSioSocket sock;
  Clients m(sock, n, window);
  m.control = kClientControl;
  m.address.sin_family = AF_INET;
  m.address.sin_port = (sock.htons)(static_cast<std::uint16_t>(port));
  m.address.sin_addr = sock.String2NetAddr("127.0.0.1");

  sock.OnError = [&m](TSioSocket*, TSocket socket, int errorCode) {
    ++m.events;
    if (socket == m.control) m.controlEnded = true;  // reset, when the server left a mark unread
    m.Fail(socket, "OnError " + ErrorText(errorCode));
  };
  sock.OnAccept = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.Fail(socket, "OnAccept in the client process");
  };
  sock.OnConnect = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.OnConnect(socket);
  };
  sock.OnRead = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.OnRead(socket);
  };
  sock.OnWrite = [&m](TSioSocket*, TSocket) { ++m.events; };  // 2 bytes never wait for room
  sock.OnDisconnect = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.OnDisconnect(socket);
  };
  if (sock.SetAsyncStyles(m.control, kControlEvents) != 0) {
    std::fprintf(stderr, "client process: no events on the control line: %s\n", ErrorText(sock.GetLastError()).c_str());
    return 1;  // the server learns of it as the control line ends
  }

  m.Send({MarkKind::Ready});
  if (!m.PumpTill([&m] { return m.stage != Stage::Ready; }, "the start")) return Quit(m);
  if (!m.PumpTill([&m] { return m.connected == m.n; }, "every OnConnect")) return Quit(m);
  m.Send({MarkKind::Connected, static_cast<std::uint32_t>(n)});
  if (!m.PumpTill([&m] { return m.stage != Stage::Open; }, "the mark to send the requests")) return Quit(m);
  m.SendRequests();
  if (!m.PumpTill([&m] { return m.answered == m.n; }, "every answer")) return Quit(m);
  m.Send({MarkKind::Answered, static_cast<std::uint32_t>(n)});
  if (!m.PumpTill([&m] { return m.stage != Stage::Exchange; }, "the mark to shut down")) return Quit(m);
  m.ShutDown();
  if (!m.PumpTill([&m] { return m.ended == m.n; }, "every OnDisconnect")) return Quit(m);
  rusage end{};
  getrusage(RUSAGE_SELF, &end);
  m.Send({MarkKind::Ended, static_cast<std::uint32_t>(n), m.lateEvents,
          Seconds(end.ru_utime) - Seconds(m.startUsage.ru_utime),
          Seconds(end.ru_stime) - Seconds(m.startUsage.ru_stime)});
  sock.CloseSocket(m.control);
  return m.failed ? 1 : 0;
}

// The client process of one run, started from this program's own file (a fork would copy
// a process whose watcher and message threads already run), and reaped by the time this
// goes.
class ClientProcess {
 public:
  ClientProcess() = default;
  ~ClientProcess() { Finish(); }
  ClientProcess(const ClientProcess&) = delete;
  ClientProcess& operator=(const ClientProcess&) = delete;

  // The control line's other end becomes the process's descriptor 3; no other descriptor
  // of ours goes with it.
  bool Start(int control, int port, int n, int window) {
    std::error_code error;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) {
      std::fprintf(stderr, "this program's file is unknown: %s\n", error.message().c_str());
      return false;
    }
    const std::string args[] = {self, kClientRole, std::to_string(port), std::to_string(n), std::to_string(window)};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, control, kClientControl);
    posix_spawn_file_actions_addclosefrom_np(&actions, kClientControl + 1);
    const int failed = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
      pid_ = -1;
      std::fprintf(stderr, "client process not started: %s\n", std::strerror(failed));
      return false;
    }
    return true;
  }

  // Waits for the process to end, up to kStall, then ends it; true when it exited with 0,
  // else tells how it ended.
  bool Finish() {
    if (pid_ <= 0) return true;
    int status = 0;
    const auto deadline = Clock::now() + kStall;
    pid_t done = 0;
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (done == 0) {
      std::fprintf(stderr, "client process %d has not ended after %lld s: killed\n", static_cast<int>(pid_),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStall).count()));
      kill(pid_, SIGKILL);
      done = waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    if (done < 0) {
      std::fprintf(stderr, "client process not reaped: %s\n", std::strerror(errno));
      return false;
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    if (WIFEXITED(status))
      std::fprintf(stderr, "client process exited with status %d\n", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      std::fprintf(stderr, "client process ended by signal %d (%s)\n", WTERMSIG(status), strsignal(WTERMSIG(status)));
    return false;
  }

 private:
  pid_t pid_ = -1;
};

// The kernel's count of connections its listeners dropped (a full accept queue among the
// reasons); -1 when it cannot be read.
long long ListenDrops() {
  std::ifstream file("/proc/net/netstat");
  std::string names, values;
  while (std::getline(file, names) && std::getline(file, values)) {
    if (names.rfind("TcpExt:", 0) != 0) continue;
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
      if (name == "ListenDrops") return std::atoll(value.c_str());
  }
  return -1;
}

int Backlog() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  int value = 0;
  if (file >> value && value > 0) return value;
  return SOMAXCONN;
}

struct Figures {
  double wall = 0, open = 0, exchange = 0, close = 0, user = 0, system = 0;
  std::uint64_t emptyAccepts = 0, lateEvents = 0;
};

// Opens n pairs at once, the clients in a process of their own, exchanges 2 bytes each
// way on every pair and closes them all.
bool RunMany(int n, int backlog, Figures& f) {
  TSioSocket sock;
  Server m(sock, n, backlog);

  sock.OnError = [&m](TSioSocket*, TSocket socket, int errorCode) {
    ++m.events;
    // Nothing to accept: told here as well as by the accept's result.
    if (socket == m.listener && m.inAccept && errorCode == WSAEWOULDBLOCK) {
      m.acceptWouldBlock = true;
      return;
    }
    m.Fail(socket, "OnError " + ErrorText(errorCode));
  };
  sock.OnAccept = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.OnAccept(socket);
  };
  sock.OnConnect = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.Fail(socket, "OnConnect in the server process");
  };
  sock.OnRead = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.OnRead(socket);
  };
  sock.OnWrite = [&m](TSioSocket*, TSocket) { ++m.events; };  // 2 bytes never wait for room
  sock.OnDisconnect = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    m.OnDisconnect(socket);
  };

  TSockAddrIn address{};
  m.listener = Listen(sock, backlog, address);
  if (m.listener == INVALID_SOCKET) return false;
  int line[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line) != 0) {
    std::fprintf(stderr, "no control line: %s\n", std::strerror(errno));
    return false;
  }
  m.control = line[0];
  ClientProcess client;
  const bool started = client.Start(line[1], (sock.ntohs)(address.sin_port), n, backlog);
  ::close(line[1]);
  if (!started) {
    ::close(line[0]);
    return false;
  }
  // On a failure the client process learns of it by the end of the control line.
  const auto abandon = [&] {
    if (m.control != INVALID_SOCKET) sock.CloseSocket(m.control);
    m.control = INVALID_SOCKET;
    client.Finish();
    return false;
  };
  if (sock.SetAsyncStyles(m.control, kControlEvents) != 0) {
    std::fprintf(stderr, "no events on the control line: %s\n", ErrorText(sock.GetLastError()).c_str());
    return abandon();
  }
  if (!m.PumpTill([&m] { return m.clientReady; }, "the client process to start")) return abandon();

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  m.stage = Stage::Open;
  m.Send({MarkKind::Start});
  if (!m.PumpTill([&m, n] { return m.Accepted() == n && m.clientConnected; }, "every accept and OnConnect"))
    return abandon();
  const auto opened = Clock::now();

  m.stage = Stage::Exchange;
  m.Send({MarkKind::Exchange});
  if (!m.PumpTill([&m, n] { return m.replied == n && m.clientAnswered; }, "every answer")) return abandon();
  const auto exchanged = Clock::now();

  m.stage = Stage::Close;
  m.Send({MarkKind::Close});
  if (!m.PumpTill([&m, n] { return m.closed == n && m.clientEnded; }, "every OnDisconnect")) return abandon();
  const auto closed = Clock::now();
  getrusage(RUSAGE_SELF, &after);
  sock.CloseSocket(m.listener);
  if (!client.Finish()) return false;
  if (m.control != INVALID_SOCKET) sock.CloseSocket(m.control);

  using Sec = std::chrono::duration<double>;
  f.wall = Sec(closed - start).count();
  f.open = Sec(opened - start).count();
  f.exchange = Sec(exchanged - opened).count();
  f.close = Sec(closed - exchanged).count();
  f.user = Seconds(after.ru_utime) - Seconds(before.ru_utime) + m.clientEnd.user;
  f.system = Seconds(after.ru_stime) - Seconds(before.ru_stime) + m.clientEnd.system;
  f.emptyAccepts = m.emptyAccepts;
  f.lateEvents = m.lateEvents + m.clientEnd.lateEvents;
  return true;
}

int RunConnections(std::vector<int> counts) {
  // Each process holds its ends of the pairs, and the server the listener and the control
  // line beside them.
  const long wanted = *std::max_element(counts.begin(), counts.end()) + 2 + kSpareDescriptors;
  const long room = RoomForDescriptors(wanted);
  const int fits = static_cast<int>(std::max(0L, room - 2 - kSpareDescriptors));
  for (int& n : counts) {
    if (n <= fits) continue;
    std::printf(
        "open files: %d connections need %ld descriptors in each process, %ld are free: %d connections instead\n", n,
        n + 2 + kSpareDescriptors, room, fits);
    n = fits;
  }
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  const int backlog = Backlog();
  std::printf(
      "socket connections at once (connect, accept, 2 bytes each way, close; clients in a second process; "
      "backlog %d):\n",
      backlog);
  std::printf("  connections    wall s   us each   user s  system s   open s  exchange s  close s\n");
  std::fflush(stdout);
  for (const int n : counts) {
    if (n <= 0) continue;
    const long long dropsBefore = ListenDrops();
    Figures f;
    if (!RunMany(n, backlog, f)) {
      std::fprintf(stderr, "socket connections at once: %d connections failed\n", n);
      return 1;
    }
    const long long dropsAfter = ListenDrops();
    std::printf("  %11d %9.3f %9.1f %8.3f %9.3f %8.3f %11.3f %8.3f\n", n, f.wall, f.wall * 1e6 / n, f.user, f.system,
                f.open, f.exchange, f.close);
    if (dropsBefore >= 0 && dropsAfter > dropsBefore)
      std::printf(
          "    the kernel dropped %lld connection attempts at a listener meanwhile (ListenDrops); their "
          "retries a second later are in these figures\n",
          dropsAfter - dropsBefore);
    if (f.emptyAccepts != 0 || f.lateEvents != 0)
      std::printf("    %llu OnAccept with nothing to accept, %llu events for sockets already closed\n",
                  static_cast<unsigned long long>(f.emptyAccepts), static_cast<unsigned long long>(f.lateEvents));
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], kClientRole) == 0) {
    try {
      return RunClients(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "client process: %s\n", e.what());
      return 1;
    }
  }
  const int trips = argc > 1 ? std::max(0, std::atoi(argv[1])) : 2000;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::max(0, std::atoi(argv[2]))) : 64;
  std::vector<int> connections = kDefaultConnections;
  if (argc > 3) {
    connections.clear();
    for (int a = 3; a < argc; ++a)
      if (const int n = std::atoi(argv[a]); n > 0) connections.push_back(n);
  }
  try {
    if ((trips > 0 || mib > 0) && Run(trips, mib) != 0) return 1;
    return connections.empty() ? 0 : RunConnections(connections);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "socket bench: %s\n", e.what());
    return 1;
  }
}
