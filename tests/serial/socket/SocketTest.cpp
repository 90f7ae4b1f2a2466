// The socket component over loopback connections: the order of its events, their
// re-enabling, refused connects and failed calls reaching OnError or raising, waiting for a
// socket, a peer that has gone, address conversions and look-ups, the packing of the
// notification parameter, and a sockets library that is missing or too old. The table of
// entry points is checked as loading and freeing fill and empty it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/SerialTestSupport.h"
#include "serial/core/SlExcept.h"
#include "serial/core/SlStrMap.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/socket/SlSocket.h"
#include "serial/socket/SlWUtil.h"
#include "serial/socket/SwWinsock.h"

namespace {

using serialtest::PumpUntil;

// Events a connecting socket selects; it takes FD_CONNECT where the listener in kServerEvents
// takes FD_ACCEPT, and both take read, write and close.
constexpr long kClientEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_CLOSE;
constexpr long kServerEvents = FD_ACCEPT | FD_READ | FD_WRITE | FD_CLOSE;

// Delivers this thread's messages for ms milliseconds, to pace what comes next.
void PumpFor(int ms) {
  // The predicate never holds, so the pump always runs the whole ms before returning, and its
  // result carries nothing.
  PumpUntil([] { return false; }, ms);
}

// One handled notification as the log keeps it; the defaulted == compares all three fields, so
// logs are compared event by event, and events other than "error" carry error 0.
struct Event {
  std::string what;  // accept, connect, disconnect, read, write or error
  TSocket socket;
  int error;
  bool operator==(const Event&) const = default;
};

// Found by googletest to print an Event in failure messages; the error is shown only when
// non-zero, so a read on socket 5 prints as read(5) and an error 10053 on it as error(5, 10053).
void PrintTo(const Event& e, std::ostream* os) {
  *os << e.what << "(" << e.socket;
  if (e.error != 0) *os << ", " << e.error;
  *os << ")";
}

// What an ESioSocketException carried, or code -1 with an empty message when the call raised
// nothing.
struct Raised {
  std::string message;
  std::int32_t code;  // -1: nothing raised
  bool operator==(const Raised&) const = default;
};

void PrintTo(const Raised& r, std::ostream* os) { *os << r.code << " \"" << r.message << "\""; }

// Runs f and catches only ESioSocketException; any other exception passes through to the test.
Raised RaisedBy(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESioSocketException& e) {
    return {e.what(), e.ErrorCode};
  }
  return {"", -1};
}

// The Raised a failing call is expected to give: the message must be exactly the string SioLoadStr
// gives for the code.
Raised SocketError(std::int32_t code) { return {SioLoadStr(code), code}; }

// The port is stored as given, so it must already be in network order; port 0 lets bind choose a
// free one.
TSockAddrIn Loopback(const TSioSocket& c, std::uint16_t portInNetworkOrder) {
  TSockAddrIn a{};
  a.sin_family = AF_INET;
  a.sin_port = portInNetworkOrder;
  a.sin_addr = c.String2NetAddr("127.0.0.1");
  return a;
}

// The port the socket is bound to, in network byte order.
std::uint16_t PortOf(TSocket s) {
  // Read back with getsockname through the library's table, which is how tests learn the port that
  // a bind to port 0 was given.
  TSockAddrIn a{};
  socklen_t size = sizeof a;
  EXPECT_EQ(SockFuncs.getsockname(s, reinterpret_cast<sockaddr*>(&a), &size), 0);
  return a.sin_port;
}

// Reads the file status flags straight from the descriptor, so it shows whether the component
// itself put the socket in non-blocking mode.
bool NonBlocking(TSocket s) { return (fcntl(s, F_GETFL) & O_NONBLOCK) != 0; }

// Bytes waiting to be read.
unsigned long Waiting(TSocket s) {
  unsigned long n = 0;
  // WS_FIONREAD through the table's ioctlsocket; tests use it to see that data has arrived without
  // reading it, and so without re-enabling a read notification.
  EXPECT_EQ(SockFuncs.ioctlsocket(s, WS_FIONREAD, &n), 0);
  return n;
}

// Turns a member name into a pair of its text and whether the table holds a function for it.
#define KVX_ENTRY(name) {#name, SockFuncs.name != nullptr}

// Each entry of the table with whether it is filled.
std::vector<std::pair<const char*, bool>> Entries() {
  return {KVX_ENTRY(accept),
          KVX_ENTRY(bind),
          KVX_ENTRY(closesocket),
          KVX_ENTRY(connect),
          KVX_ENTRY(ioctlsocket),
          KVX_ENTRY(getpeername),
          KVX_ENTRY(getsockname),
          KVX_ENTRY(getsockopt),
          KVX_ENTRY(htonl),
          KVX_ENTRY(htons),
          KVX_ENTRY(inet_addr),
          KVX_ENTRY(inet_ntoa),
          KVX_ENTRY(listen),
          KVX_ENTRY(ntohl),
          KVX_ENTRY(ntohs),
          KVX_ENTRY(recv),
          KVX_ENTRY(recvfrom),
          KVX_ENTRY(select),
          KVX_ENTRY(send),
          KVX_ENTRY(sendto),
          KVX_ENTRY(setsockopt),
          KVX_ENTRY(shutdown),
          KVX_ENTRY(socket),
          KVX_ENTRY(gethostbyaddr),
          KVX_ENTRY(gethostbyname),
          KVX_ENTRY(gethostname),
          KVX_ENTRY(getservbyport),
          KVX_ENTRY(getservbyname),
          KVX_ENTRY(getprotobynumber),
          KVX_ENTRY(getprotobyname),
          KVX_ENTRY(WSAStartup),
          KVX_ENTRY(WSACleanup),
          KVX_ENTRY(WSASetLastError),
          KVX_ENTRY(WSAGetLastError),
          KVX_ENTRY(WSAIsBlocking),
          KVX_ENTRY(WSAUnhookBlockingHook),
          KVX_ENTRY(WSASetBlockingHook),
          KVX_ENTRY(WSACancelBlockingCall),
          KVX_ENTRY(WSAAsyncGetServByName),
          KVX_ENTRY(WSAAsyncGetServByPort),
          KVX_ENTRY(WSAAsyncGetProtoByName),
          KVX_ENTRY(WSAAsyncGetProtoByNumber),
          KVX_ENTRY(WSAAsyncGetHostByName),
          KVX_ENTRY(WSAAsyncGetHostByAddr),
          KVX_ENTRY(WSACancelAsyncRequest),
          KVX_ENTRY(WSAAsyncSelect)};
}
#undef KVX_ENTRY

// The list above misses no entry.
static_assert(sizeof(TSockFuncs) == 46 * sizeof(void (*)()));

// The name is streamed into each expectation so a failure says which entry was filled or empty.
void ExpectAllEntries(bool filled) {
  for (const auto& [name, set] : Entries()) EXPECT_EQ(set, filled) << name;
}

// Components whose events go to one log, and a connection made through them: a listener
// and the socket it accepted on the server, the connecting socket on the client.
class SocketTest : public ::testing::Test {
 protected:
  // Every exception that reaches the application's handler is recorded; one that is not a socket
  // exception is kept with code 0. TearDown fails the test if any is left.
  void SetUp() override {
    SetMainThread();
    SetSioExceptionHandler([this](const std::exception& e) {
      const auto* s = dynamic_cast<const ESioSocketException*>(&e);
      raised_.push_back({e.what(), s != nullptr ? s->ErrorCode : 0});
    });
  }
  // Sockets are closed while the library is still loaded; then the library file and version are
  // put back to their defaults so a test that changed them affects no later test, and only then is
  // the library freed.
  void TearDown() override {
    Shut();
    SetSocketLibraryFile(nullptr);
    SetSocketLibraryVersion(0x0101);
    FreeWinsock();
    SetSioExceptionHandler(nullptr);
    // googletest evaluates the streamed message only when the expectation fails, so front() is
    // reached only when raised_ holds something.
    EXPECT_TRUE(raised_.empty()) << raised_.front().message;
  }

  // OnError is cleared before it is perhaps set, so with withOnError false errors go to the
  // application's handler instead of the log.
  void Record(TSioSocket& c, bool withOnError = true) {
    c.OnAccept = [this](TSioSocket*, TSocket s) { log_.push_back({"accept", s, 0}); };
    c.OnConnect = [this](TSioSocket*, TSocket s) { log_.push_back({"connect", s, 0}); };
    c.OnDisconnect = [this](TSioSocket*, TSocket s) { log_.push_back({"disconnect", s, 0}); };
    c.OnRead = [this](TSioSocket*, TSocket s) { log_.push_back({"read", s, 0}); };
    c.OnWrite = [this](TSioSocket*, TSocket s) { log_.push_back({"write", s, 0}); };
    c.OnError = nullptr;
    if (withOnError)
      c.OnError = [this](TSioSocket*, TSocket s, int error) { log_.push_back({"error", s, error}); };
  }

  // A call that fails: what it is, the socket its error names, the error.
  struct Refusal {
    // Text for SCOPED_TRACE, naming the case in failures.
    const char* what;
    // The call to make; its result is compared against SOCKET_ERROR.
    std::function<int()> call;
    // The socket the single logged error event must name.
    TSocket socket;
    // The error code that event must carry.
    int error;
  };

  // With OnError assigned: the call answers SOCKET_ERROR, raises nothing, and OnError alone
  // tells the error.
  void ExpectToOnError(const Refusal& k) {
    // The log is cleared first so only the events this call causes are compared; exactly one error
    // event must appear, synchronously, before the call returns.
    log_.clear();
    int result = 0;
    const Raised raised = RaisedBy([&] { result = k.call(); });
    EXPECT_EQ(result, SOCKET_ERROR);
    EXPECT_EQ(raised.code, -1) << raised.message;
    EXPECT_EQ(log_, (std::vector<Event>{{"error", k.socket, k.error}}));
  }

  // How many events of this kind were logged for socket s.
  int Count(const std::string& what, TSocket s) const {
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const Event& e) {
      return e.what == what && e.socket == s;
    }));
  }
  // Only the error events of the log, in their order; an empty result means nothing failed.
  std::vector<Event> Errors() const {
    std::vector<Event> errors;
    std::copy_if(log_.begin(), log_.end(), std::back_inserter(errors),
                 [](const Event& e) { return e.what == "error"; });
    return errors;
  }

  // The client connects while the server accepts in OnAccept; returns when both are told.
  void Connect() {
    // Fresh components each time, so a test that runs Connect in a loop starts from a new pair;
    // the old ones must first be released by Shut.
    server_ = std::make_unique<TSioSocket>();
    client_ = std::make_unique<TSioSocket>();
    Record(*server_);
    Record(*client_);
    // Replaces the logging OnAccept set by Record: the accept happens inside the handler, and the
    // peer's address lands in peer_.
    server_->OnAccept = [this](TSioSocket* sender, TSocket s) {
      log_.push_back({"accept", s, 0});
      accepted_ = sender->AcceptSocket(s, peer_);
    };
    listener_ = server_->CreateSocket();
    ASSERT_NE(listener_, INVALID_SOCKET);
    // Port 0, so the system picks one; PortOf(listener_) learns it below.
    ASSERT_EQ(server_->BindSocket(listener_, Loopback(*server_, 0)), 0);
    ASSERT_EQ(server_->ListenSocket(listener_, 5), 0);
    // Events are selected only after listening, on the listening socket; the accepted socket later
    // shares them.
    ASSERT_EQ(server_->SetAsyncStyles(listener_, kServerEvents), 0);

    conn_ = client_->CreateSocket();
    ASSERT_NE(conn_, INVALID_SOCKET);
    // Events are selected before connecting, which leaves the socket non-blocking, so the connect
    // cannot finish inside the call.
    ASSERT_EQ(client_->SetAsyncStyles(conn_, kClientEvents), 0);
    // Non-blocking: "would block", which is no error.
    EXPECT_EQ(client_->ConnectSocket(conn_, Loopback(*client_, PortOf(listener_))), SOCKET_ERROR);
    EXPECT_EQ(client_->GetLastError(), WSAEWOULDBLOCK);
    // Both sides must be told: the accept that fills accepted_ and the connect event on conn_;
    // these come in either order.
    ASSERT_TRUE(PumpUntil([this] { return accepted_ != INVALID_SOCKET && Count("connect", conn_) > 0; }))
        << ::testing::PrintToString(log_);
    // The accepted peer is the client socket itself: same loopback address, same local port.
    EXPECT_EQ(peer_.sin_addr, client_->String2NetAddr("127.0.0.1"));
    EXPECT_EQ(peer_.sin_port, PortOf(conn_));
    EXPECT_EQ(Errors(), std::vector<Event>{});
  }

  // Returns once every event the watcher has found by now has been handled here. It posts
  // events in the order it finds them, and this thread's queue keeps that order. A byte
  // sent over a pair of our own now is found in a round of the watcher whose poll ends after
  // now, yet perhaps before an event of that same round; a second byte, sent once the
  // first was heard, can only be found in a later round.
  void PassWatcher() {
    // A private pair of connected sockets, never shared with the components under test, carries
    // the fence bytes.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Its own component, selecting only FD_READ on one end, so fence reads never enter log_.
    TSioSocket fence;
    int heard = 0;
    fence.OnRead = [&heard](TSioSocket* sender, TSocket s) {
      char c;
      if (sender->ReadSocket(s, &c, 1, 0) == 1) ++heard;  // the read enables the next
    };
    ASSERT_EQ(fence.SetAsyncStyles(pair[0], FD_READ), 0);
    // Two rounds: the second byte, written only after the first was heard, proves that a whole
    // later watcher round has been delivered.
    for (int round = 1; round <= 2; ++round) {
      ASSERT_EQ(::write(pair[1], "x", 1), 1);
      ASSERT_TRUE(PumpUntil([&] { return heard == round; })) << "round " << round;
    }
    // The watched end is closed through the component that watches it; the other end is a plain
    // descriptor.
    fence.CloseSocket(pair[0]);
    ::close(pair[1]);
  }

  // Closes what is open and destroys the components.
  void Shut() {
    // Handles are reset even when server_ is null, so a second call, as from TearDown after a test
    // already called Shut, does nothing.
    for (TSocket* s : {&conn_, &accepted_, &listener_}) {
      if (*s != INVALID_SOCKET && server_ != nullptr) server_->CloseSocket(*s);
      *s = INVALID_SOCKET;
    }
    client_.reset();
    server_.reset();
    log_.clear();
  }

  // The side that listens and accepts; its handlers also serve the accepted socket.
  std::unique_ptr<TSioSocket> server_;
  // The side that connects; it owns conn_.
  std::unique_ptr<TSioSocket> client_;
  // The listening socket; INVALID_SOCKET until Connect and again after Shut.
  TSocket listener_ = INVALID_SOCKET;
  // Filled inside the server's OnAccept during Connect.
  TSocket accepted_ = INVALID_SOCKET;
  // The connecting socket; tests reset it to INVALID_SOCKET when they close it themselves, so Shut
  // skips it.
  TSocket conn_ = INVALID_SOCKET;
  // The client address AcceptSocket reports.
  TSockAddrIn peer_{};
  // Every handled notification, in the order handled.
  std::vector<Event> log_;
  // Exceptions that reached the application's handler.
  std::vector<Raised> raised_;
};

// ---- events of a connection ----------------------------------------------------------------

TEST_F(SocketTest, AcceptConnectReadAndCloseReachTheirHandlersInOrder) {
  // Without the NO_FATAL_FAILURE check a failed assertion inside Connect would let the test go on
  // with half a connection.
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::string received;
  // The accepted socket was never given events of its own: it has the listener's.
  server_->OnRead = [&](TSioSocket* sender, TSocket s) {
    log_.push_back({"read", s, 0});
    char buffer[64];
    const int n = sender->ReadSocket(s, buffer, sizeof buffer, 0);
    if (n > 0) received.append(buffer, static_cast<std::size_t>(n));
  };
  ASSERT_EQ(client_->WriteSocket(conn_, "hello", 5, 0), 5);
  ASSERT_TRUE(PumpUntil([&] { return received == "hello"; })) << received;
  PumpFor(100);  // the close comes while the connection idles
  // Kept because conn_ is reset below, while the expected connect event still names this handle.
  const TSocket conn = conn_;
  // Closing the client end is what makes the server see a disconnect on accepted_.
  ASSERT_EQ(client_->CloseSocket(conn_), 0);
  conn_ = INVALID_SOCKET;
  ASSERT_TRUE(PumpUntil([&] { return Count("disconnect", accepted_) > 0; })) << ::testing::PrintToString(log_);
  PassWatcher();  // a second close or a read of the end would show by then

  std::vector<Event> got;
  // Write events are left out: how many arrive depends on timing, and other tests check them.
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(got), [](const Event& e) { return e.what != "write"; });
  // Exactly accept, connect, one read of all five bytes, and the disconnect; a second read or a
  // second close would make it five.
  ASSERT_EQ(got.size(), 4u) << ::testing::PrintToString(got);
  // Connect and accept are told through two windows in either order.
  const std::vector<Event> opening{{"accept", listener_, 0}, {"connect", conn, 0}};
  // Only the first two may swap; the read and the disconnect must follow in that order.
  EXPECT_TRUE(std::is_permutation(got.begin(), got.begin() + 2, opening.begin())) << ::testing::PrintToString(got);
  EXPECT_EQ(got[2], (Event{"read", accepted_, 0}));
  EXPECT_EQ(got[3], (Event{"disconnect", accepted_, 0}));
  Shut();
}

TEST_F(SocketTest, DataWaitingWhenThePeerClosesIsReadBeforeTheDisconnect) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  std::string received;
  // Reads one byte per notification, so five bytes need five read events if each read that leaves
  // data brings another.
  server_->OnRead = [&](TSioSocket* sender, TSocket s) {
    log_.push_back({"read", s, 0});
    char c = 0;
    if (sender->ReadSocket(s, &c, 1, 0) == 1) received += c;
  };
  ASSERT_EQ(client_->WriteSocket(conn_, "hello", 5, 0), 5);
  // The close follows the write at once, so the data is still waiting when the close is found.
  ASSERT_EQ(client_->CloseSocket(conn_), 0);
  conn_ = INVALID_SOCKET;
  EXPECT_TRUE(PumpUntil([&] { return Count("disconnect", accepted_) > 0; })) << received;
  PassWatcher();
  EXPECT_EQ(received, "hello");
  // Each read that leaves data brings another; the close comes after the last.
  std::vector<Event> got;
  std::copy_if(log_.begin(), log_.end(), std::back_inserter(got),
               [&](const Event& e) { return e.socket == accepted_ && e.what != "write"; });
  // Five reads, one per byte of "hello", and then the disconnect, with nothing in between.
  std::vector<Event> expected(5, Event{"read", accepted_, 0});
  expected.push_back({"disconnect", accepted_, 0});
  EXPECT_EQ(got, expected);
  Shut();
}

TEST_F(SocketTest, ReadIsNotifiedAgainOnlyAfterARead) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // One byte, then wait for its notification before sending a second.
  ASSERT_EQ(client_->WriteSocket(conn_, "a", 1, 0), 1);
  ASSERT_TRUE(PumpUntil([&] { return Count("read", accepted_) == 1; }));
  ASSERT_EQ(client_->WriteSocket(conn_, "b", 1, 0), 1);
  // The second byte is known to have arrived, unread, before the watcher is passed.
  ASSERT_TRUE(PumpUntil([&] { return Waiting(accepted_) == 2; }));
  PassWatcher();
  EXPECT_EQ(Count("read", accepted_), 1) << "more data while the first is unread";

  char c = 0;
  // Reads one of the two waiting bytes; the one left must bring a new notification.
  ASSERT_EQ(server_->ReadSocket(accepted_, &c, 1, 0), 1);  // one of two
  EXPECT_EQ(c, 'a');
  EXPECT_TRUE(PumpUntil([&] { return Count("read", accepted_) == 2; })) << "data left after a read";
  ASSERT_EQ(server_->ReadSocket(accepted_, &c, 1, 0), 1);
  EXPECT_EQ(c, 'b');
  // After the last byte is read nothing waits, so no notification may come.
  PassWatcher();
  EXPECT_EQ(Count("read", accepted_), 2) << "nothing left";
  ASSERT_EQ(client_->WriteSocket(conn_, "c", 1, 0), 1);
  // Fresh data after an empty buffer must be reported again.
  EXPECT_TRUE(PumpUntil([&] { return Count("read", accepted_) == 3; })) << "new data after everything was read";
  EXPECT_EQ(Errors(), std::vector<Event>{});
  Shut();
}

TEST_F(SocketTest, WriteIsNotifiedAgainOnlyAfterAWriteThatWouldBlock) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // A socket is writable as soon as it connects, and that is reported once.
  ASSERT_TRUE(PumpUntil([&] { return Count("write", conn_) == 1; })) << "writable once connected";
  std::vector<char> chunk(65536, 'x');
  const int size = static_cast<int>(chunk.size());
  // A 64 KiB write fits the buffers here, so it does not block; sent counts every byte for the
  // drain below.
  long long sent = client_->WriteSocket(conn_, chunk.data(), size, 0);
  ASSERT_GT(sent, 0);
  PassWatcher();
  EXPECT_EQ(Count("write", conn_), 1) << "a write that did not block";

  // With OnError cleared any reported error would raise into raised_, which TearDown requires to
  // be empty, so a "would block" reported as an error fails the test.
  client_->OnError = nullptr;  // "would block" must not be reported
  int n = 0;
  // Writes until one fails; at most 20000 writes of 64 KiB, so a peer that never fills still ends
  // the loop.
  for (int i = 0; i < 20000 && (n = client_->WriteSocket(conn_, chunk.data(), size, 0)) > 0; ++i) sent += n;
  ASSERT_EQ(n, SOCKET_ERROR);
  EXPECT_EQ(client_->GetLastError(), WSAEWOULDBLOCK);

  std::vector<char> buffer(chunk.size());
  long long got = 0;
  // Drains everything sent; when a read finds nothing it waits up to ten seconds for more and
  // gives up if none comes.
  while (got < sent) {
    const int r = server_->ReadSocket(accepted_, buffer.data(), size, 0);
    if (r > 0)
      got += r;
    else if (!server_->CanReadSocket(accepted_, 10000))
      break;
  }
  EXPECT_EQ(got, sent);
  // Room made by the drain must bring the second write notification.
  EXPECT_TRUE(PumpUntil([&] { return Count("write", conn_) == 2; })) << "room again after a write that would block";
  Shut();
}

TEST_F(SocketTest, SelectingEventsAgainReplacesTheFormerOnes) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // Selecting again with FD_WRITE alone drops the read events chosen in Connect.
  ASSERT_EQ(client_->SetAsyncStyles(conn_, FD_WRITE), 0);
  ASSERT_EQ(server_->WriteSocket(accepted_, "x", 1, 0), 1);
  // The byte has arrived on conn_ while reads are not selected.
  ASSERT_TRUE(PumpUntil([&] { return Waiting(conn_) == 1; }));
  PassWatcher();
  EXPECT_EQ(Count("read", conn_), 0) << "reads were not selected";
  // Reads selected again with the byte already waiting must be reported without new data.
  ASSERT_EQ(client_->SetAsyncStyles(conn_, kClientEvents), 0);
  EXPECT_TRUE(PumpUntil([&] { return Count("read", conn_) == 1; })) << "reads selected again";
  EXPECT_EQ(Errors(), std::vector<Event>{});
  Shut();
}

// A peer that sends its request, shuts its sending side and goes on reading: the answer,
// written from OnDisconnect in pieces that OnWrite resumes, reaches it whole.
TEST_F(SocketTest, APeerThatOnlyStoppedSendingGetsTheWholeAnswer) {
  // Bytes of a period no write or read size divides, so a lost or doubled piece shows.
  constexpr std::size_t kPeriod = 65521;
  // 64 MiB; the two cases use its first 4 MiB and then all of it.
  std::vector<char> whole(std::size_t{64} << 20);
  // Only the first period is computed; the doubling loop below repeats it.
  for (std::size_t i = 0; i < kPeriod; ++i) whole[i] = static_cast<char>(i * 7 + i / 251);
  // Each copy doubles the filled part from its start, as 65521 to 131042 to 262084, with the last
  // copy cut to what is left, so byte i always equals byte i % kPeriod.
  for (std::size_t filled = kPeriod; filled < whole.size(); filled *= 2)
    std::memcpy(whole.data() + filled, whole.data(), std::min(filled, whole.size() - filled));
  for (const std::size_t size : {std::size_t{4} << 20, whole.size()}) {
    // Sizes in MiB in failure messages: 4, then 64.
    SCOPED_TRACE(::testing::Message() << (size >> 20) << " MiB");
    TSioSocket c;
    Record(c);
    TSocket listener = c.CreateSocket();
    ASSERT_EQ(c.BindSocket(listener, Loopback(c, 0)), 0);
    ASSERT_EQ(c.ListenSocket(listener, 1), 0);
    ASSERT_EQ(c.SetAsyncStyles(listener, kServerEvents), 0);
    // Small buffers, and a peer that reads only once a write would block: the answer
    // must wait for OnWrite at least once.
    constexpr int kBuffer = 65536;
    std::size_t written = 0;
    std::atomic<bool> blocked{false};
    std::atomic<bool> answered{false};
    // Writes up to 1 MiB at a time from where the last call stopped, since written outlives each
    // call; a failed write leaves the rest for OnWrite, and the socket is closed only after the
    // whole answer is sent.
    const auto answer = [&](TSioSocket* sender, TSocket s) {
      while (written < size) {
        const std::size_t n = std::min(std::size_t{1} << 20, size - written);
        const int sent = sender->WriteSocket(s, whole.data() + written, static_cast<int>(n), 0);
        // A write that would block returns SOCKET_ERROR; blocked records that the answer had to
        // wait for OnWrite.
        if (sent <= 0) {
          blocked = true;
          return;
        }
        written += static_cast<std::size_t>(sent);
      }
      sender->CloseSocket(s);
      answered = true;
    };
    bool requestEnded = false;
    // The accepted socket gets a small send buffer so the answer fills it quickly.
    c.OnAccept = [&](TSioSocket* sender, TSocket s) {
      const TSocket accepted = sender->AcceptSocket(s, peer_);
      sender->SetSocketOptions(accepted, SOL_SOCKET, SO_SNDBUF, &kBuffer, sizeof kBuffer);
    };
    // The request is read and dropped; the read also allows the next read notification.
    c.OnRead = [&](TSioSocket* sender, TSocket s) {
      char request[64];
      sender->ReadSocket(s, request, sizeof request, 0);
    };
    // The peer's SHUT_WR arrives here as a disconnect, though the connection can still carry data
    // towards the peer.
    c.OnDisconnect = [&](TSioSocket* sender, TSocket s) {
      requestEnded = true;
      answer(sender, s);
    };
    // Resumes the answer only after it has begun and while bytes remain; write events before the
    // request ended do nothing.
    c.OnWrite = [&](TSioSocket* sender, TSocket s) {
      if (requestEnded && written < size) answer(sender, s);
    };

    // A plain socket outside any component, so its reads do not depend on this thread's message
    // pump.
    const int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(peer, 0);
    // Set before connecting so the small receive window applies to the connection.
    ASSERT_EQ(::setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &kBuffer, sizeof kBuffer), 0);
    const TSockAddrIn address = Loopback(c, PortOf(listener));
    // The listener's backlog completes the connect before OnAccept runs, so a blocking connect
    // returns here.
    ASSERT_EQ(::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::send(peer, "request", 7, 0), 7);
    // Shutting only the sending side: the peer will still read.
    ASSERT_EQ(::shutdown(peer, SHUT_WR), 0);
    std::atomic<std::size_t> received{0};
    std::atomic<bool> ended{false};
    bool wrong = false;
    // The reader waits until the server has blocked, finished, or the test ended, so the answer
    // must stall before anything is read.
    std::thread reader([&] {
      while (!blocked && !answered && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::vector<char> buffer(65536);
      for (;;) {
        const ssize_t n = ::recv(peer, buffer.data(), buffer.size(), 0);
        if (n <= 0) break;
        const std::size_t at = received;
        const auto count = static_cast<std::size_t>(n);
        // Each chunk must continue the pattern at its offset, and nothing may come past size.
        wrong = wrong || at + count > size || std::memcmp(buffer.data(), whole.data() + at, count) != 0;
        received = at + count;
      }
      ended = true;
    });
    // Patience runs from the last byte that came.
    std::size_t seen = 0;
    while (!ended && PumpUntil([&] { return ended || received != seen; })) seen = received;
    // Also frees the reader if it is still in its first waiting loop.
    ended = true;
    ::shutdown(peer, SHUT_RDWR);  // ends the reader should the answer stall
    reader.join();
    ::close(peer);
    // The answer must have waited for OnWrite at least once, or the test proved nothing about
    // resuming.
    EXPECT_TRUE(blocked);
    EXPECT_EQ(received, size) << written << " written";
    EXPECT_FALSE(wrong);
    EXPECT_EQ(Errors(), std::vector<Event>{});
    // c is destroyed at the end of each iteration, so the listener is closed and the log cleared
    // before the next size.
    c.CloseSocket(listener);
    log_.clear();
  }
}

// Connections opened together, each with its own exchange: no event is lost, nor given to
// another socket, while the others come and go.
TEST_F(SocketTest, ManyConnectionsAtOnceEachGetTheirOwnEvents) {
  // Also the listen backlog below, so every connect can be queued at once.
  constexpr int kConnections = 200;
  TSioSocket c;
  Record(c);
  const TSocket listener = c.CreateSocket();
  ASSERT_EQ(c.BindSocket(listener, Loopback(c, 0)), 0);
  ASSERT_EQ(c.ListenSocket(listener, kConnections), 0);
  ASSERT_EQ(c.SetAsyncStyles(listener, kServerEvents), 0);
  // Each client sends its number, the server sends it back and closes; the client closes
  // when it has it.
  std::map<TSocket, int> clients;  // socket to number
  // Client socket to the number it got back.
  std::map<TSocket, int> echoed;
  // Server-side sockets that saw their client close.
  int serverEnds = 0;
  // The address is not needed; the accepted socket gets the listener's events.
  c.OnAccept = [&](TSioSocket* sender, TSocket s) {
    TSockAddrIn from{};
    sender->AcceptSocket(s, from);
  };
  // Only client sockets get connect events; each sends its number as two bytes, and numbers below
  // 200 fit in sixteen bits.
  c.OnConnect = [&](TSioSocket* sender, TSocket s) {
    const std::uint16_t number = static_cast<std::uint16_t>(clients.at(s));
    EXPECT_EQ(sender->WriteSocket(s, &number, sizeof number, 0), 2);
  };
  c.OnRead = [&](TSioSocket* sender, TSocket s) {
    std::uint16_t number = 0;
    // Two bytes make a whole number; less leaves the handler at once.
    if (sender->ReadSocket(s, &number, sizeof number, 0) != 2) return;
    // A socket not in clients is server-side: it echoes the number and shuts its sending side,
    // which the client sees as its answer ending.
    if (clients.count(s) == 0) {
      EXPECT_EQ(sender->WriteSocket(s, &number, sizeof number, 0), 2);
      sender->ShutdownSocket(s, 1);
    } else {
      echoed[s] = number;
    }
  };
  // Only server-side disconnects count, each closing its socket; a client's disconnect after the
  // server's shutdown is ignored.
  c.OnDisconnect = [&](TSioSocket* sender, TSocket s) {
    if (clients.count(s) != 0) return;
    ++serverEnds;
    sender->CloseSocket(s);
  };
  for (int i = 0; i < kConnections; ++i) {
    const TSocket s = c.CreateSocket();
    clients[s] = i;
    ASSERT_EQ(c.SetAsyncStyles(s, kClientEvents), 0);
    // The result is not checked: with the socket non-blocking the connect cannot finish inside the
    // call.
    c.ConnectSocket(s, Loopback(c, PortOf(listener)));
  }
  std::size_t heard = 0;
  while (echoed.size() < clients.size() && PumpUntil([&] { return echoed.size() != heard; })) heard = echoed.size();
  ASSERT_EQ(echoed.size(), clients.size());
  // A number that came back to the wrong socket shows here.
  for (const auto& [s, number] : clients) EXPECT_EQ(echoed[s], number) << "socket " << s;
  // Closing each client gives its server-side socket the disconnect counted below.
  for (const auto& [s, number] : clients) c.CloseSocket(s);
  EXPECT_TRUE(PumpUntil([&] { return serverEnds == kConnections; })) << serverEnds;
  EXPECT_EQ(Errors(), std::vector<Event>{});
  c.CloseSocket(listener);
}

// ---- errors --------------------------------------------------------------------------------

TEST_F(SocketTest, ARefusedConnectGoesToOnErrorOrToTheApplicationsHandler) {
  // The refusal's text must be loaded: rfind at position 0 tests only the prefix, so a text that
  // begins with "Unknown error" fails.
  const std::string text = SioLoadStr(WSAECONNREFUSED);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.rfind("Unknown error", 0), 0u) << text;
  for (const bool withOnError : {true, false}) {
    SCOPED_TRACE(withOnError ? "with OnError" : "without OnError");
    TSioSocket c;
    Record(c, withOnError);
    // Bound but not listening, and kept so, so that no one else takes the port meanwhile.
    const TSocket bound = c.CreateSocket();
    ASSERT_EQ(c.BindSocket(bound, Loopback(c, 0)), 0);
    const TSocket s = c.CreateSocket();
    ASSERT_EQ(c.SetAsyncStyles(s, kClientEvents), 0);
    // The connect answers "would block" at once; the refusal arrives later as a connect event with
    // an error.
    EXPECT_EQ(c.ConnectSocket(s, Loopback(c, PortOf(bound))), SOCKET_ERROR);
    if (withOnError) {
      ASSERT_TRUE(PumpUntil([&] { return !log_.empty(); }));
      PassWatcher();
      EXPECT_EQ(log_, (std::vector<Event>{{"error", s, WSAECONNREFUSED}}));
    } else {
      ASSERT_TRUE(PumpUntil([&] { return !raised_.empty(); }));
      PassWatcher();
      EXPECT_EQ(raised_, std::vector<Raised>{SocketError(WSAECONNREFUSED)});
      EXPECT_EQ(log_, std::vector<Event>{});
      // The exception was expected, so it is removed before TearDown checks raised_.
      raised_.clear();
    }
    c.CloseSocket(s);
    c.CloseSocket(bound);
    log_.clear();
  }
}

TEST_F(SocketTest, AFailedCallGoesToOnErrorOrRaises) {
  for (const bool withOnError : {true, false}) {
    SCOPED_TRACE(withOnError ? "with OnError" : "without OnError");
    TSioSocket c;
    Record(c, withOnError);
    const TSocket first = c.CreateSocket();
    ASSERT_EQ(c.BindSocket(first, Loopback(c, 0)), 0);
    ASSERT_EQ(c.ListenSocket(first, 1), 0);
    // Selecting events makes the socket non-blocking, which the next line checks; the accept below
    // depends on it.
    ASSERT_EQ(c.SetAsyncStyles(first, FD_ACCEPT), 0);
    ASSERT_TRUE(NonBlocking(first));
    const TSocket second = c.CreateSocket();
    TSockAddrIn peer{};
    // Unlike reading, accepting has no "would block" exemption.
    const Refusal cases[] = {
        {"bind to a port in use", [&] { return c.BindSocket(second, Loopback(c, PortOf(first))); }, second, 10048},
        {"accept with none waiting", [&] { return c.AcceptSocket(first, peer); }, first, WSAEWOULDBLOCK},
    };
    // With OnError the error goes to it alone; without, the same call must raise with the same
    // code.
    for (const auto& k : cases) {
      SCOPED_TRACE(k.what);
      if (withOnError) {
        ExpectToOnError(k);
      } else {
        log_.clear();
        // The message must match the loaded text for the code, not only the code.
        EXPECT_EQ(RaisedBy([&] { k.call(); }), SocketError(k.error));
      }
    }
    c.CloseSocket(second);
    c.CloseSocket(first);
    log_.clear();
  }
}

// Calls Linux would take, or answer otherwise, are refused as the desktop library does.
TEST_F(SocketTest, BadCallsAreRefusedAtOnceWithTheDesktopLibrarysCodes) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  // The client shuts its sending side; a later write on it must fail.
  ASSERT_EQ(client_->ShutdownSocket(conn_, 1), 0);
  // Created but never connected, and used for the family and unconnected cases.
  const TSocket unused = client_->CreateSocket();
  // A port bound and not listening refuses.
  const TSocket bound = client_->CreateSocket();
  ASSERT_EQ(client_->BindSocket(bound, Loopback(*client_, 0)), 0);
  const TSocket refused = client_->CreateSocket();
  ASSERT_EQ(client_->SetAsyncStyles(refused, kClientEvents), 0);
  // The result is not checked; the refusal arrives as an event.
  client_->ConnectSocket(refused, Loopback(*client_, PortOf(bound)));
  // The refusal must be seen before the write on refused below, or that write would meet a connect
  // still in progress.
  ASSERT_TRUE(PumpUntil([&] { return !Errors().empty(); }));
  ASSERT_EQ(Errors(), (std::vector<Event>{{"error", refused, WSAECONNREFUSED}}));
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  TSockAddrIn noFamily = Loopback(*client_, PortOf(listener_));
  // A family of 0 in an otherwise good loopback address.
  noFamily.sin_family = 0;
  const Refusal cases[] = {
      {"connect to address family 0", [&] { return client_->ConnectSocket(unused, noFamily); }, unused,
       WSAEAFNOSUPPORT},
      {"bind to address family 0", [&] { return client_->BindSocket(unused, noFamily); }, unused, WSAEAFNOSUPPORT},
      {"write after a refused connect", [&] { return client_->WriteSocket(refused, "x", 1, 0); }, refused, WSAENOTCONN},
      {"write on a socket never connected", [&] { return client_->WriteSocket(unused, "x", 1, 0); }, unused,
       WSAENOTCONN},
      {"write after shutting the sending side", [&] { return client_->WriteSocket(conn_, "x", 1, 0); }, conn_,
       WSAESHUTDOWN},
      {"events on a pipe", [&] { return client_->SetAsyncStyles(pipeEnds[0], FD_READ); }, pipeEnds[0], WSAENOTSOCK},
      {"events on no handle", [&] { return client_->SetAsyncStyles(INVALID_SOCKET, FD_READ); }, INVALID_SOCKET,
       WSAENOTSOCK},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ExpectToOnError(k);
  }
  // Waiting on what is no socket answers at once: with no end to the wait, a poll that
  // ignored the handle would never return.
  for (const TSocket handle : {INVALID_SOCKET, pipeEnds[0]}) {
    SCOPED_TRACE(handle);
    EXPECT_FALSE(client_->CanReadSocket(handle, INT_MAX));
    EXPECT_EQ(client_->GetLastError(), WSAENOTSOCK);
    EXPECT_FALSE(client_->CanWriteSocket(handle, INT_MAX));
    EXPECT_EQ(client_->GetLastError(), WSAENOTSOCK);
  }
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  for (const TSocket s : {refused, bound, unused}) client_->CloseSocket(s);
  Shut();
}

TEST_F(SocketTest, ReadingWithNothingThereIsNoError) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  ASSERT_TRUE(NonBlocking(accepted_));
  // With OnError cleared any error would raise, so no exception proves the read reported none.
  server_->OnError = nullptr;  // an error would raise
  char buffer[8];
  int n = 0;
  // Code -1: nothing was raised.
  EXPECT_EQ(RaisedBy([&] { n = server_->ReadSocket(accepted_, buffer, sizeof buffer, 0); }).code, -1);
  EXPECT_EQ(n, SOCKET_ERROR);
  EXPECT_EQ(server_->GetLastError(), WSAEWOULDBLOCK);
  Shut();
}

TEST_F(SocketTest, WritingToAPeerThatHasGoneIsAnErrorNotASignal) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "peer reset" : "peer closed");
    ASSERT_NO_FATAL_FAILURE(Connect());
    if (reset) {
      // Linger on with a zero timeout makes the close reset the connection; the other round closes
      // normally.
      const linger hardClose{1, 0};
      ASSERT_EQ(server_->SetSocketOptions(accepted_, SOL_SOCKET, SO_LINGER, &hardClose, sizeof hardClose), 0);
    }
    ASSERT_EQ(server_->CloseSocket(accepted_), 0);
    accepted_ = INVALID_SOCKET;
    // Until the error is seen, then more, which meet a connection that is gone for good.
    for (int i = 0; i < 500 && Errors().empty(); ++i) {
      client_->WriteSocket(conn_, "x", 1, 0);
      PumpFor(10);
    }
    // More writes after the first error, each reported once more, and all checked below.
    for (int i = 0; i < 5; ++i) client_->WriteSocket(conn_, "x", 1, 0);
    PassWatcher();
    const std::vector<Event> errors = Errors();
    ASSERT_FALSE(errors.empty());
    for (const Event& e : errors) {
      EXPECT_EQ(e.socket, conn_);
      // The error may be any of these three codes, depending on how the loss is seen; every error
      // must name conn_.
      EXPECT_TRUE(e.error == 10053 || e.error == 10054 || e.error == 10058) << e.error;
    }
    Shut();
  }
}

// ---- waiting for a socket ------------------------------------------------------------------

TEST_F(SocketTest, CanReadWaitsForDataAndCanWriteAnswersForAConnectedSocket) {
  ASSERT_NO_FATAL_FAILURE(Connect());
  const auto start = std::chrono::steady_clock::now();
  // No data, so the wait runs its full 1.5 seconds.
  EXPECT_FALSE(server_->CanReadSocket(accepted_, 1500));
  // Allows 100 ms less than the timeout for clock granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1400));
  // A connected socket with empty buffers is writable at once.
  EXPECT_TRUE(client_->CanWriteSocket(conn_, 10000));
  ASSERT_EQ(client_->WriteSocket(conn_, "x", 1, 0), 1);
  EXPECT_TRUE(server_->CanReadSocket(accepted_, 10000));

  // A handle beyond what a select set holds.
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit saved = limit;
  constexpr int kHigh = 1500;
  // Raises the soft limit only when a handle at 1500 could not be had and the hard limit allows
  // it.
  if (limit.rlim_cur <= kHigh && limit.rlim_max > kHigh + 10) {
    limit.rlim_cur = kHigh + 10;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
  // A duplicate of accepted_ at 1500 or above; it shares the connection, so the byte written
  // earlier is readable through it.
  const int high = fcntl(accepted_, F_DUPFD_CLOEXEC, kHigh);
  // The limit is restored before skipping, since the skip leaves the test.
  if (high < 0) {
    setrlimit(RLIMIT_NOFILE, &saved);
    GTEST_SKIP() << "no handle from " << kHigh << " on could be had";
  }
  EXPECT_TRUE(server_->CanReadSocket(high, 10000));
  EXPECT_TRUE(server_->CanWriteSocket(high, 10000));
  close(high);
  setrlimit(RLIMIT_NOFILE, &saved);
  Shut();
}

// ---- notifications -------------------------------------------------------------------------

TEST_F(SocketTest, PacksAndUnpacksTheEventAndTheError) {
  // The error goes in the high sixteen bits and the event in the low: 10053 << 16 | 1.
  const std::uint32_t param = (10053u << 16) | 1u;
  EXPECT_EQ(wsaGetSelectError(param), 10053);
  EXPECT_EQ(wsaGetSelectEvent(param), 1);
  EXPECT_EQ(wsaGetAsyncError(param), 10053);
  EXPECT_EQ(wsaGetAsyncBuflen(param), 1);
  EXPECT_EQ(wsaMakeSelectReply(1, 10053), param);
  EXPECT_EQ(wsaMakeSyncReply(1, 10053), param);
  // All sixteen bits, nothing spilling into the other half.
  EXPECT_EQ(wsaMakeSelectReply(0xFFFF, 0), 0x0000FFFFu);
  EXPECT_EQ(wsaMakeSyncReply(0, 0xFFFF), 0xFFFF0000u);
  EXPECT_EQ(wsaGetSelectEvent(0xFFFF0000u), 0);
  EXPECT_EQ(wsaGetAsyncError(0x0000FFFFu), 0);
  EXPECT_EQ(wsaGetSelectError(0xFFFFFFFFu), 0xFFFF);
}

TEST_F(SocketTest, ANotificationSelectsItsHandlerAndOneWithAnErrorGoesToOnError) {
  TSioSocket c;
  Record(c);
  // Handles that are never opened: the test posts only messages naming them.
  constexpr TSocket s = 77;
  constexpr TSocket sentinel = 78;
  // Builds the notification's parameter from the event and error exactly as the packing above
  // does.
  const auto post = [&](TSocket socket, long event, int error) {
    return PostMessage(c.GetHandle(), TSioSocket::kSocketMessage, static_cast<std::uintptr_t>(socket),
                       static_cast<std::intptr_t>(wsaMakeSelectReply(static_cast<std::uint16_t>(event),
                                                                     static_cast<std::uint16_t>(error))));
  };
  const struct {
    long event;
    int error;
    const char* handler;  // null: ignored
  } cases[] = {
      {FD_READ, 0, "read"},          {FD_WRITE, 0, "write"},       {FD_ACCEPT, 0, "accept"},
      {FD_CONNECT, 0, "connect"},    {FD_CLOSE, 0, "disconnect"},  {FD_READ, 10053, "error"},
      {FD_CLOSE, 10054, "error"},    {FD_OOB, 0, nullptr},         {64, 0, nullptr},
      {0, 0, nullptr},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << "event " << k.event << " error " << k.error);
    log_.clear();
    ASSERT_TRUE(post(s, k.event, k.error));
    // The queue keeps order, so once the sentinel's write is logged the case's message has been
    // handled.
    ASSERT_TRUE(post(sentinel, FD_WRITE, 0));  // behind it in the queue
    ASSERT_TRUE(PumpUntil([&] { return Count("write", sentinel) > 0; }));
    std::vector<Event> expected;
    // Cases with an error go to OnError with that error; FD_OOB, 64 and 0 reach no handler, so
    // only the sentinel is logged.
    if (k.handler != nullptr) expected.push_back({k.handler, s, k.error});
    expected.push_back({"write", sentinel, 0});
    EXPECT_EQ(log_, expected);
  }

  // Without OnError the exception reaches the application's handler.
  c.OnError = nullptr;
  log_.clear();
  ASSERT_TRUE(post(s, FD_READ, 10053));
  // The error now raises to the application's handler, with the loaded text for its code.
  ASSERT_TRUE(PumpUntil([&] { return !raised_.empty(); }));
  EXPECT_EQ(raised_, std::vector<Raised>{SocketError(10053)});
  EXPECT_EQ(log_, std::vector<Event>{});
  raised_.clear();

  std::intptr_t answer = 0;
  // A message that is not a socket notification still gets an answer, here 1.
  EXPECT_TRUE(SendMessageTimeout(c.GetHandle(), 0x0011, 0, 0, 10000, &answer));  // query end session
  EXPECT_EQ(answer, 1);
}

// ---- conversions and look-ups --------------------------------------------------------------

TEST_F(SocketTest, ConvertsAndLooksUpAddressesAndServices) {
  TSioSocket c;
  // The parentheses stop a function-like macro of the same name from expanding, so the component's
  // member is called.
  const std::uint16_t port = (c.htons)(0x1234);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&port);
  // Network order puts the high byte first in memory.
  EXPECT_EQ(bytes[0], 0x12);
  EXPECT_EQ((c.ntohs)(port), 0x1234);
  const std::uint32_t word = (c.htonl)(0x01020304u);
  unsigned char wordBytes[4];
  std::memcpy(wordBytes, &word, sizeof word);
  EXPECT_EQ(wordBytes[0], 1);
  EXPECT_EQ(wordBytes[3], 4);
  EXPECT_EQ((c.ntohl)(word), 0x01020304u);

  // The loopback text converted to network order, which ntohl turns back into 0x7F000001.
  const std::uint32_t loopback = c.String2NetAddr("127.0.0.1");
  EXPECT_EQ((c.ntohl)(loopback), 0x7F000001u);
  const struct {
    const char* text;
    const char* address;
  } texts[] = {
      {"10.1.2.3", "10.1.2.3"},
      {"255.255.255.255", "255.255.255.255"},
      {"127.000.000.001junk", "127.0.0.1"},        // the junk is past the 15th character
      {"127.100.100.1001", "127.100.100.100"},     // whole, its last part would be too big
  };
  // Each text converted to an address and back must give the expected dotted form.
  for (const auto& t : texts) EXPECT_EQ(c.NetAddr2String(c.String2NetAddr(t.text)), t.address) << t.text;
  EXPECT_EQ(c.String2NetAddr("255.255.255.255"), 0xFFFFFFFFu);

  // A dotted address looks up to itself.
  EXPECT_EQ(c.LookupName("127.0.0.1"), loopback);
  EXPECT_FALSE(c.LookupAddress(loopback).empty());
  char host[256] = {};
  // host is zero-filled and one byte short is offered, so the name always ends in a zero.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(c.GetLocalHost(), host);
  EXPECT_FALSE(c.GetLocalHost().empty());

  // Asks the table directly whether a services database answers; without one the service cases are
  // skipped.
  if (SockFuncs.getservbyname("ssh", "tcp") == nullptr) GTEST_SKIP() << "no services database";
  EXPECT_EQ(c.LookupService("ssh"), 22);
  EXPECT_EQ(c.LookupPort((c.htons)(22)), "ssh");
  // An unknown service gives 0.
  EXPECT_EQ(c.LookupService("kvx-no-such-service"), 0);
}

// ---- the library's table -------------------------------------------------------------------

TEST_F(SocketTest, LoadingFillsEveryEntryAndFreeingEmptiesThem) {
  // Freed first, so loading starts from an empty table even when SetUp or an earlier call loaded
  // it.
  FreeWinsock();
  ExpectAllEntries(false);
  ASSERT_TRUE(LoadWinsock());
  ExpectAllEntries(true);
  // A second load while loaded succeeds too.
  EXPECT_TRUE(LoadWinsock());  // already loaded
  // The loaded functions really convert: a round trip gives the input back.
  EXPECT_EQ((SockFuncs.ntohs)((SockFuncs.htons)(0x1234)), 0x1234);
  FreeWinsock();
  ExpectAllEntries(false);
  ASSERT_TRUE(LoadWinsock());  // again after a free
  ExpectAllEntries(true);
  FreeWinsock();
}

// ---- a library that did not start ----------------------------------------------------------

// Every public operation, on a handle that is nobody's.
std::vector<std::pair<const char*, std::function<void(TSioSocket&)>>> Operations() {
  // A handle that is not open; each operation must raise before touching it.
  constexpr TSocket none = -1;
  return {
      {"GetDescription", [](TSioSocket& c) { (void)c.GetDescription(); }},
      {"GetSystemStatus", [](TSioSocket& c) { (void)c.GetSystemStatus(); }},
      {"GetHandle", [](TSioSocket& c) { (void)c.GetHandle(); }},
      {"GetLastError", [](TSioSocket& c) { (void)c.GetLastError(); }},
      {"GetLocalHost", [](TSioSocket& c) { (void)c.GetLocalHost(); }},
      {"GetLocalAddress", [](TSioSocket& c) { (void)c.GetLocalAddress(); }},
      {"htonl", [](TSioSocket& c) { (void)(c.htonl)(1); }},
      {"htons", [](TSioSocket& c) { (void)(c.htons)(1); }},
      {"ntohl", [](TSioSocket& c) { (void)(c.ntohl)(1); }},
      {"ntohs", [](TSioSocket& c) { (void)(c.ntohs)(1); }},
      {"NetAddr2String", [](TSioSocket& c) { (void)c.NetAddr2String(0); }},
      {"String2NetAddr", [](TSioSocket& c) { (void)c.String2NetAddr("127.0.0.1"); }},
      {"LookupAddress", [](TSioSocket& c) { (void)c.LookupAddress(0); }},
      {"LookupName", [](TSioSocket& c) { (void)c.LookupName("127.0.0.1"); }},
      {"LookupPort", [](TSioSocket& c) { (void)c.LookupPort(0); }},
      {"LookupService", [](TSioSocket& c) { (void)c.LookupService("ssh"); }},
      {"CreateSocket", [](TSioSocket& c) { (void)c.CreateSocket(); }},
      {"BindSocket", [](TSioSocket& c) { c.BindSocket(none, TSockAddrIn{}); }},
      {"ConnectSocket", [](TSioSocket& c) { c.ConnectSocket(none, TSockAddrIn{}); }},
      {"ListenSocket", [](TSioSocket& c) { c.ListenSocket(none, 1); }},
      {"AcceptSocket",
       [](TSioSocket& c) {
         TSockAddrIn a{};
         c.AcceptSocket(none, a);
       }},
      {"ReadSocket",
       [](TSioSocket& c) {
         char b[4];
         c.ReadSocket(none, b, sizeof b, 0);
       }},
      {"WriteSocket", [](TSioSocket& c) { c.WriteSocket(none, "x", 1, 0); }},
      {"ShutdownSocket", [](TSioSocket& c) { c.ShutdownSocket(none, 2); }},
      {"CloseSocket", [](TSioSocket& c) { c.CloseSocket(none); }},
      {"SetSocketOptions",
       [](TSioSocket& c) {
         const int on = 1;
         c.SetSocketOptions(none, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
       }},
      {"SetAsyncStyles", [](TSioSocket& c) { c.SetAsyncStyles(none, FD_READ); }},
      {"CanReadSocket", [](TSioSocket& c) { c.CanReadSocket(none, 0); }},
      {"CanWriteSocket", [](TSioSocket& c) { c.CanWriteSocket(none, 0); }},
  };
}

TEST_F(SocketTest, EveryOperationRaisesNotInitializedWithTheReason) {
  const struct {
    const char* why;
    std::function<void()> arrange;
    bool loads;
    Raised raised;
  } cases[] = {
      {"library missing", [] { SetSocketLibraryFile("no-such-lib.so"); }, false,
       {"Winsock not initialized - Error loading Winsock DLL", 9002}},
      {"version 1.0 only", [] { SetSocketLibraryVersion(0x0001); }, true,
       {"Winsock not initialized - " + SioLoadStr(9003), 9003}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.why);
    // Freed first, so the load below uses this case's setting.
    FreeWinsock();
    k.arrange();
    EXPECT_EQ(LoadWinsock(), k.loads);
    if (!k.loads) ExpectAllEntries(false);
    {
      TSioSocket c;
      // Every operation must raise the same exception, whichever it is.
      for (const auto& [name, op] : Operations()) EXPECT_EQ(RaisedBy([&] { op(c); }), k.raised) << name;
    }
    // Defaults restored so the next case changes only its own setting.
    SetSocketLibraryFile(nullptr);
    SetSocketLibraryVersion(0x0101);
  }
}

}  // namespace
