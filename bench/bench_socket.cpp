// The socket wrapper's event path on 127.0.0.1, one TSioSocket on the main thread serving
// both ends (a listener, the client and the accepted socket):
//   1. round trip of one byte bounced by OnRead on both ends (median and 99th percentile);
//   2. throughput of a bulk send, the writer driven by OnWrite, the reader by OnRead with
//      one read of up to 64 KiB per event; the bytes are checked at the end;
//   3. N connections at once: N clients connect without blocking, the listener accepts them
//      from OnAccept, and only when all N pairs are open does each client write 2 bytes,
//      which the accepted end reads from OnRead and answers with 2 bytes the client reads
//      from OnRead; then every client shuts down its sending side, the accepted end closes
//      on its OnDisconnect and the client closes on its own. Timed from the first connect
//      to the last close: wall time, time per connection, user and system CPU of the whole
//      process (the watcher thread included), and each of the three steps, so that a cost
//      per event that grows with the number of open sockets shows as a time per
//      connection that grows with N.
// Run by hand: build/bench/bench_socket [round trips (2000)] [MiB (64)] [N ... (1000 4000 10000)]
//   0 round trips or 0 MiB skips that part; N of 0 skips the third.
// Exits non-zero when the data arrive wrong or an expected event does not come; a stall
// names the connections stuck and the step each end is in.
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
// clients connect in waves: no more connects are under way (made, not yet accepted) than
// the backlog, each accept letting the next one start, while every connection made stays
// open. A rise in the kernel's ListenDrops during a run is reported beside its figures.
//
// 10,000 pairs need over 20,000 descriptors: the soft limit of open files is raised to
// the hard one, and the hard one as well where the process may; where the limit stays too
// low, the largest N that fits runs instead, and the bench says so.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>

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
#include <iterator>
#include <sstream>
#include <string>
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

  constexpr long kAll = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
  s.listener = sock.CreateSocket();
  TSockAddrIn address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr = sock.String2NetAddr("127.0.0.1");
  socklen_t length = sizeof address;
  if (sock.BindSocket(s.listener, address) != 0 ||
      SockFuncs.getsockname(s.listener, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      sock.ListenSocket(s.listener, 1) != 0 || sock.SetAsyncStyles(s.listener, kAll) != 0) {
    std::fprintf(stderr, "listener set-up failed: %d\n", sock.GetLastError());
    return 1;
  }

  s.client = sock.CreateSocket();
  const int one = 1;
  if (sock.SetSocketOptions(s.client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0 ||
      sock.SetAsyncStyles(s.client, kAll) != 0) {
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

// ---- 3. many connections at once ------------------------------------------------------------

constexpr long kAllEvents = FD_READ | FD_WRITE | FD_ACCEPT | FD_CONNECT | FD_CLOSE;
constexpr int kMessage = 2;  // bytes each way
// Descriptors kept free beside the pairs and the listener (the message queue's, the
// watcher's, the standard streams).
constexpr long kSpareDescriptors = 16;
constexpr int kMaxNamed = 10;  // stuck connections a stall report names
const std::vector<int> kDefaultConnections = {1000, 4000, 10000};

enum class ClientStep { Unmade, Connecting, Connected, Sent, Answered, ShutDown, Ended };
constexpr const char* kClientSteps[] = {"not made", "connecting",       "connected", "request sent",
                                        "answered", "shut down (send)", "ended"};
enum class ServerStep { Waiting, Accepted, Replied, Ended };
constexpr const char* kServerSteps[] = {"not accepted", "accepted", "replied", "ended"};
enum class Stage { Open, Exchange, Close };

struct Connection {
  TSocket client = INVALID_SOCKET;
  TSocket server = INVALID_SOCKET;
  ClientStep clientStep = ClientStep::Unmade;
  ServerStep serverStep = ServerStep::Waiting;
  int clientGot = 0;
  int serverGot = 0;
  std::uint8_t clientIn[kMessage + 1] = {};  // one byte more, to catch a surplus
  std::uint8_t serverIn[kMessage + 1] = {};
};

struct Many {
  explicit Many(TSioSocket& s) : sock(s) {}

  TSioSocket& sock;
  Stage stage = Stage::Open;
  TSocket listener = INVALID_SOCKET;
  TSockAddrIn address{};
  int window = 0;  // connects under way at most: the listen backlog
  std::vector<Connection> connections;
  std::vector<int> byFd;    // connection * 2, plus 1 for the accepted end; -1 for none
  std::vector<int> byPort;  // a client's local port -> its connection
  int made = 0, connected = 0, accepted = 0, answered = 0, ends = 0;
  bool inAccept = false, acceptWouldBlock = false, failed = false;
  std::uint64_t events = 0, acceptEvents = 0, emptyAccepts = 0, lateEvents = 0;
};

// The client's request names its connection; the answer is its complement.
std::uint8_t RequestByte(int connection, int k) { return static_cast<std::uint8_t>(connection >> (8 * k)); }
std::uint8_t AnswerByte(int connection, int k) { return static_cast<std::uint8_t>(~RequestByte(connection, k)); }

std::string ErrorText(int code) { return std::to_string(code) + " " + SioLoadStr(code); }

std::string Describe(const Many& m, int i) {
  const Connection& c = m.connections[static_cast<std::size_t>(i)];
  return "connection #" + std::to_string(i) + " (client fd " + std::to_string(c.client) + " " +
         kClientSteps[static_cast<int>(c.clientStep)] + ", " + std::to_string(c.clientGot) + "/" +
         std::to_string(kMessage) + " answer bytes; accepted fd " + std::to_string(c.server) + " " +
         kServerSteps[static_cast<int>(c.serverStep)] + ", " + std::to_string(c.serverGot) + "/" +
         std::to_string(kMessage) + " request bytes)";
}

// The connection a socket belongs to (or -1), and whether it is the accepted end.
int Owner(const Many& m, TSocket socket, bool& accepted) {
  accepted = false;
  if (socket < 0 || static_cast<std::size_t>(socket) >= m.byFd.size() || m.byFd[static_cast<std::size_t>(socket)] < 0)
    return -1;
  const int slot = m.byFd[static_cast<std::size_t>(socket)];
  accepted = (slot & 1) != 0;
  return slot / 2;
}

void Fail(Many& m, TSocket socket, const std::string& why) {
  bool accepted = false;
  const int i = Owner(m, socket, accepted);
  std::string where = socket == m.listener ? std::string("listener") : "socket " + std::to_string(socket);
  if (i >= 0) where = (accepted ? "accepted end of " : "client of ") + Describe(m, i);
  if (!m.failed) std::fprintf(stderr, "%s: %s\n", where.c_str(), why.c_str());
  m.failed = true;
}

bool Track(Many& m, TSocket socket, int slot) {
  if (socket < 0 || static_cast<std::size_t>(socket) >= m.byFd.size()) {
    std::fprintf(stderr, "socket %d beyond the open-file limit\n", socket);
    m.failed = true;
    return false;
  }
  m.byFd[static_cast<std::size_t>(socket)] = slot;
  return true;
}

// Starts connects until all are made or as many are under way as the backlog holds.
void ConnectMore(Many& m) {
  while (!m.failed && m.made < static_cast<int>(m.connections.size()) && m.made - m.accepted < m.window) {
    const int i = m.made++;
    Connection& c = m.connections[static_cast<std::size_t>(i)];
    try {
      c.client = m.sock.CreateSocket();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "connection #%d: no socket: %s\n", i, e.what());
      m.failed = true;
      return;
    }
    if (!Track(m, c.client, 2 * i)) return;
    c.clientStep = ClientStep::Connecting;
    if (m.sock.SetAsyncStyles(c.client, kAllEvents) != 0) return Fail(m, c.client, "events not selected");
    if (m.sock.ConnectSocket(c.client, m.address) != 0 && m.sock.GetLastError() != WSAEWOULDBLOCK)
      return Fail(m, c.client, "connect refused at once");
    TSockAddrIn local{};
    socklen_t length = sizeof local;
    if (SockFuncs.getsockname(c.client, reinterpret_cast<sockaddr*>(&local), &length) != 0)
      return Fail(m, c.client, "no local address");
    m.byPort[(m.sock.ntohs)(local.sin_port)] = i;
  }
}

// One connection per event, the way the component's users accept: accept re-enables
// FD_ACCEPT, so every connection takes an event round of its own, as its reads and its end
// do. An event with nothing waiting is no failure; its accept would block, which the
// component reports to OnError (see there).
void OnManyAccept(Many& m, TSocket socket) {
  ++m.acceptEvents;
  if (socket != m.listener) return Fail(m, socket, "OnAccept on a socket that does not listen");
  TSockAddrIn peer{};
  m.inAccept = true;
  m.acceptWouldBlock = false;
  const TSocket server = m.sock.AcceptSocket(socket, peer);
  m.inAccept = false;
  if (server == INVALID_SOCKET) {
    if (m.acceptWouldBlock || m.sock.GetLastError() == WSAEWOULDBLOCK) {
      ++m.emptyAccepts;
      return;
    }
    return Fail(m, socket, "accept failed: " + ErrorText(m.sock.GetLastError()));
  }
  const int port = (m.sock.ntohs)(peer.sin_port);
  const int i = m.byPort[static_cast<std::size_t>(port)];
  if (i < 0 || m.connections[static_cast<std::size_t>(i)].server != INVALID_SOCKET) {
    std::fprintf(stderr, "accepted a connection from port %d that no waiting client made\n", port);
    m.failed = true;
    return;
  }
  Connection& c = m.connections[static_cast<std::size_t>(i)];
  c.server = server;
  if (!Track(m, server, 2 * i + 1)) return;
  c.serverStep = ServerStep::Accepted;
  ++m.accepted;
  ConnectMore(m);
}

// Reads what the event offers into in[got..]; false after a failure. An end of stream or
// nothing to read is no failure here: OnDisconnect decides about the end.
bool ReadSome(Many& m, TSocket socket, std::uint8_t* in, int& got, bool expected) {
  const int n = m.sock.ReadSocket(socket, in + got, kMessage + 1 - got, 0);
  if (n < 0) {
    if (m.sock.GetLastError() != WSAEWOULDBLOCK) Fail(m, socket, "read failed");
    return !m.failed;
  }
  if (n == 0) return true;
  if (!expected) {
    Fail(m, socket, std::to_string(n) + " bytes where none were due");
    return false;
  }
  got += n;
  if (got > kMessage) {
    Fail(m, socket, "more bytes than were sent");
    return false;
  }
  return true;
}

void OnManyRead(Many& m, TSocket socket) {
  bool accepted = false;
  const int i = Owner(m, socket, accepted);
  if (i < 0) return Fail(m, socket, "OnRead on a socket of no connection");
  Connection& c = m.connections[static_cast<std::size_t>(i)];
  if (accepted) {
    if (c.serverStep == ServerStep::Ended) {
      ++m.lateEvents;
      return;
    }
    if (!ReadSome(m, socket, c.serverIn, c.serverGot,
                  c.serverStep == ServerStep::Accepted && c.clientStep >= ClientStep::Sent))
      return;
    if (c.serverStep != ServerStep::Accepted || c.serverGot < kMessage) return;
    for (int k = 0; k < kMessage; ++k)
      if (c.serverIn[k] != RequestByte(i, k)) return Fail(m, socket, "wrong request byte " + std::to_string(k));
    const std::uint8_t answer[kMessage] = {AnswerByte(i, 0), AnswerByte(i, 1)};
    if (m.sock.WriteSocket(socket, answer, kMessage, 0) != kMessage) return Fail(m, socket, "answer not written");
    c.serverStep = ServerStep::Replied;
  } else {
    if (c.clientStep == ClientStep::Ended) {
      ++m.lateEvents;
      return;
    }
    if (!ReadSome(m, socket, c.clientIn, c.clientGot,
                  c.clientStep == ClientStep::Sent && c.serverStep >= ServerStep::Replied))
      return;
    if (c.clientStep != ClientStep::Sent || c.clientGot < kMessage) return;
    for (int k = 0; k < kMessage; ++k)
      if (c.clientIn[k] != AnswerByte(i, k)) return Fail(m, socket, "wrong answer byte " + std::to_string(k));
    c.clientStep = ClientStep::Answered;
    ++m.answered;
  }
}

// The client ends first (it shuts down its sending side); the accepted end closes on that
// end, and the client closes on the accepted end's close.
void OnManyDisconnect(Many& m, TSocket socket) {
  bool accepted = false;
  const int i = Owner(m, socket, accepted);
  if (i < 0) return Fail(m, socket, "OnDisconnect on a socket of no connection");
  Connection& c = m.connections[static_cast<std::size_t>(i)];
  if (accepted) {
    if (c.serverStep != ServerStep::Replied || c.clientStep < ClientStep::ShutDown)
      return Fail(m, socket, "OnDisconnect before the client shut down");
    c.serverStep = ServerStep::Ended;
  } else {
    if (c.clientStep != ClientStep::ShutDown || c.serverStep != ServerStep::Ended)
      return Fail(m, socket, "OnDisconnect before the accepted end closed");
    c.clientStep = ClientStep::Ended;
  }
  if (m.sock.CloseSocket(socket) != 0) return Fail(m, socket, "close failed");
  ++m.ends;
}

bool Stuck(const Many& m, const Connection& c) {
  switch (m.stage) {
    case Stage::Open:
      return c.clientStep < ClientStep::Connected || c.serverStep < ServerStep::Accepted;
    case Stage::Exchange:
      return c.clientStep < ClientStep::Answered;
    case Stage::Close:
      return c.clientStep != ClientStep::Ended || c.serverStep != ServerStep::Ended;
  }
  return false;
}

void PrintMany(const Many& m) {
  const int n = static_cast<int>(m.connections.size());
  std::fprintf(stderr,
               "  %d connections: %d made, %d connected, %d accepted, %d answered, %d of %d ends closed\n"
               "  %llu events (%llu OnAccept, %llu of them with nothing to accept; %llu after a close)\n",
               n, m.made, m.connected, m.accepted, m.answered, m.ends, 2 * n, static_cast<unsigned long long>(m.events),
               static_cast<unsigned long long>(m.acceptEvents), static_cast<unsigned long long>(m.emptyAccepts),
               static_cast<unsigned long long>(m.lateEvents));
  std::vector<int> clients(std::size(kClientSteps)), servers(std::size(kServerSteps));
  for (const Connection& c : m.connections) {
    ++clients[static_cast<std::size_t>(c.clientStep)];
    ++servers[static_cast<std::size_t>(c.serverStep)];
  }
  std::fprintf(stderr, "  clients:");
  for (std::size_t k = 0; k < clients.size(); ++k)
    if (clients[k] != 0) std::fprintf(stderr, " %s %d;", kClientSteps[k], clients[k]);
  std::fprintf(stderr, "\n  accepted ends:");
  for (std::size_t k = 0; k < servers.size(); ++k)
    if (servers[k] != 0) std::fprintf(stderr, " %s %d;", kServerSteps[k], servers[k]);
  std::fprintf(stderr, "\n");
  int stuck = 0;
  for (int i = 0; i < n; ++i) {
    if (!Stuck(m, m.connections[static_cast<std::size_t>(i)])) continue;
    if (++stuck <= kMaxNamed) std::fprintf(stderr, "  stuck: %s\n", Describe(m, i).c_str());
  }
  if (stuck > kMaxNamed) std::fprintf(stderr, "  and %d more stuck\n", stuck - kMaxNamed);
}

bool PumpMany(Many& m, const std::function<bool()>& done, const char* what) {
  return Pump(
      done, [&m] { return m.events + static_cast<std::uint64_t>(m.made); }, [&m] { return m.failed; },
      [&m] { PrintMany(m); }, what);
}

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

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

struct Figures {
  double wall = 0, open = 0, exchange = 0, close = 0, user = 0, system = 0;
  std::uint64_t emptyAccepts = 0, lateEvents = 0;
};

// Opens n pairs at once, exchanges 2 bytes each way on every pair and closes them all.
bool RunMany(int n, int backlog, Figures& f) {
  TSioSocket sock;
  Many m(sock);
  m.window = backlog;
  m.connections.resize(static_cast<std::size_t>(n));
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  m.byFd.assign(static_cast<std::size_t>(limit.rlim_cur), -1);
  m.byPort.assign(65536, -1);

  sock.OnError = [&m](TSioSocket*, TSocket socket, int errorCode) {
    ++m.events;
    // Nothing to accept: told here as well as by the accept's result.
    if (socket == m.listener && m.inAccept && errorCode == WSAEWOULDBLOCK) {
      m.acceptWouldBlock = true;
      return;
    }
    Fail(m, socket, "OnError " + ErrorText(errorCode));
  };
  sock.OnAccept = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    OnManyAccept(m, socket);
  };
  sock.OnConnect = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    bool accepted = false;
    const int i = Owner(m, socket, accepted);
    if (i < 0 || accepted || m.connections[static_cast<std::size_t>(i)].clientStep != ClientStep::Connecting)
      return Fail(m, socket, "OnConnect where no connect was under way");
    m.connections[static_cast<std::size_t>(i)].clientStep = ClientStep::Connected;
    ++m.connected;
  };
  sock.OnRead = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    OnManyRead(m, socket);
  };
  sock.OnWrite = [&m](TSioSocket*, TSocket) { ++m.events; };  // 2 bytes never wait for room
  sock.OnDisconnect = [&m](TSioSocket*, TSocket socket) {
    ++m.events;
    OnManyDisconnect(m, socket);
  };

  m.listener = sock.CreateSocket();
  m.address.sin_family = AF_INET;
  m.address.sin_port = 0;
  m.address.sin_addr = sock.String2NetAddr("127.0.0.1");
  socklen_t length = sizeof m.address;
  if (sock.BindSocket(m.listener, m.address) != 0 ||
      SockFuncs.getsockname(m.listener, reinterpret_cast<sockaddr*>(&m.address), &length) != 0 ||
      sock.ListenSocket(m.listener, backlog) != 0 || sock.SetAsyncStyles(m.listener, kAllEvents) != 0) {
    std::fprintf(stderr, "listener set-up failed: %d\n", sock.GetLastError());
    return false;
  }

  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  ConnectMore(m);
  if (!PumpMany(m, [&m, n] { return m.connected == n && m.accepted == n; }, "every connect and accept"))
    return false;
  const auto opened = Clock::now();

  m.stage = Stage::Exchange;
  for (int i = 0; i < n && !m.failed; ++i) {
    Connection& c = m.connections[static_cast<std::size_t>(i)];
    const std::uint8_t request[kMessage] = {RequestByte(i, 0), RequestByte(i, 1)};
    c.clientStep = ClientStep::Sent;
    if (sock.WriteSocket(c.client, request, kMessage, 0) != kMessage) Fail(m, c.client, "request not written");
  }
  if (!PumpMany(m, [&m, n] { return m.answered == n; }, "every answer")) return false;
  const auto exchanged = Clock::now();

  m.stage = Stage::Close;
  for (int i = 0; i < n && !m.failed; ++i) {
    Connection& c = m.connections[static_cast<std::size_t>(i)];
    c.clientStep = ClientStep::ShutDown;
    if (sock.ShutdownSocket(c.client, SHUT_WR) != 0) Fail(m, c.client, "shutdown failed");
  }
  if (!PumpMany(m, [&m, n] { return m.ends == 2 * n; }, "every OnDisconnect")) return false;
  const auto closed = Clock::now();
  getrusage(RUSAGE_SELF, &after);
  sock.CloseSocket(m.listener);

  using Sec = std::chrono::duration<double>;
  f.wall = Sec(closed - start).count();
  f.open = Sec(opened - start).count();
  f.exchange = Sec(exchanged - opened).count();
  f.close = Sec(closed - exchanged).count();
  f.user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
  f.system = Seconds(after.ru_stime) - Seconds(before.ru_stime);
  f.emptyAccepts = m.emptyAccepts;
  f.lateEvents = m.lateEvents;
  return true;
}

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

int RunConnections(std::vector<int> counts) {
  const long wanted = 2L * *std::max_element(counts.begin(), counts.end()) + 1 + kSpareDescriptors;
  const long room = RoomForDescriptors(wanted);
  const int fits = static_cast<int>(std::max(0L, (room - 1 - kSpareDescriptors) / 2));
  for (int& n : counts) {
    if (n <= fits) continue;
    std::printf("open files: %d connections need %ld descriptors, %ld are free: %d connections instead\n", n,
                2L * n + 1 + kSpareDescriptors, room, fits);
    n = fits;
  }
  counts.erase(std::unique(counts.begin(), counts.end()), counts.end());
  const int backlog = Backlog();
  std::printf("socket connections at once (connect, accept, 2 bytes each way, close; backlog %d):\n", backlog);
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
