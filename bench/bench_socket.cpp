// The socket wrapper's event path on 127.0.0.1, one TSioSocket on the main thread serving
// both ends (a listener, the client and the accepted socket):
//   1. round trip of one byte bounced by OnRead on both ends (median and 99th percentile);
//   2. throughput of a bulk send, the writer driven by OnWrite, the reader by OnRead with
//      one read of up to 64 KiB per event; the bytes are checked at the end.
// Run by hand: build/bench/bench_socket [round trips (2000)] [MiB (64)]
// Exits non-zero when the data arrive wrong or an expected event does not come.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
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

// Pumps the main thread's messages until done() holds; false on an error event or when
// nothing moved for kStall.
bool PumpUntil(State& s, const std::function<bool()>& done, const char* what) {
  auto progress = [&s] {
    const Counts& e = s.events;
    return e.accept + e.connect + e.read + e.write + e.disconnect + e.error + s.sent + s.received;
  };
  std::uint64_t last = progress();
  auto deadline = Clock::now() + kStall;
  while (!done()) {
    if (s.failed) break;
    if (PumpOneMessage() != 0) continue;
    const auto now = Clock::now();
    if (const std::uint64_t p = progress(); p != last) {
      last = p;
      deadline = now + kStall;
    } else if (now >= deadline) {
      std::fprintf(stderr, "stalled %lld s while waiting for %s\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kStall).count()), what);
      PrintState(s);
      return false;
    }
    WaitForMessages(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1);
  }
  if (s.failed) {
    std::fprintf(stderr, "failed while waiting for %s\n", what);
    PrintState(s);
    return false;
  }
  return true;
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
  s.phase = Phase::PingPong;
  SendPing(sock, s);
  if (!PumpUntil(s, [&s] { return s.tripsDone >= s.tripsWanted; }, "the round trips")) return 1;
  std::sort(s.tripUs.begin(), s.tripUs.end());
  std::printf("socket round trip: median %.0f us, p99 %.0f us (%d trips)\n", Percentile(s.tripUs, 0.5),
              Percentile(s.tripUs, 0.99), trips);
  std::fflush(stdout);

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
  if (!PumpUntil(s, [&s] { return s.received >= s.out.size(); }, "the bulk transfer")) return 1;
  const double seconds = std::chrono::duration<double>(s.bulkEnd - s.bulkStart).count();
  const std::uint64_t sentSum = Fnv1a(s.out.data(), s.out.size());
  const std::uint64_t receivedSum = Fnv1a(s.in.data(), s.received);
  if (s.received != s.out.size() || sentSum != receivedSum) {
    std::fprintf(stderr, "socket throughput: data mismatch: %zu of %zu bytes, checksum %016llx, expected %016llx\n",
                 s.received, s.out.size(), static_cast<unsigned long long>(receivedSum),
                 static_cast<unsigned long long>(sentSum));
    return 1;
  }
  std::printf("socket throughput: %.0f MiB/s (%zu MiB)\n", static_cast<double>(mib) / seconds, mib);
  std::printf("  %llu read events (%.1f KiB each), %llu would-blocks, %llu write events\n",
              static_cast<unsigned long long>(s.events.read),
              static_cast<double>(s.received) / 1024.0 / static_cast<double>(std::max<std::uint64_t>(1, s.events.read)),
              static_cast<unsigned long long>(s.wouldBlocks), static_cast<unsigned long long>(s.events.write));

  // The client's close must reach the server as OnDisconnect.
  s.phase = Phase::Closing;
  sock.CloseSocket(s.client);
  const bool closed = PumpUntil(s, [&s] { return s.serverClosed; }, "OnDisconnect after the client closed");
  sock.CloseSocket(s.server);
  sock.CloseSocket(s.listener);
  return closed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const int trips = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
  const std::size_t mib = argc > 2 ? static_cast<std::size_t>(std::max(1, std::atoi(argv[2]))) : 64;
  try {
    return Run(trips, mib);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "socket bench: %s\n", e.what());
    return 1;
  }
}
