/*
 * Tests the asynchronous lookups reached through SockFuncs, where each request posts kReply to the
 * message window made in SetUp. That window's callback records every (wParam, lParam) pair in
 * replies_, and Await pumps messages until a handle's pair is there, then returns its lParam for
 * wsaGetAsyncError and wsaGetAsyncBuflen to split. Buffers start filled with kPattern, so
 * Untouched can prove that nothing was written, and Answer checks that each pointer in a returned
 * record lands inside the length the reply reported. Tests that call WSACleanup themselves start
 * Winsock again, so TearDown's cleanup still pairs with a start.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "serial/SerialTestSupport.h"
#include "serial/socket/SlWUtil.h"

namespace {

// Message number every request is told to post; the window callback keeps only messages with this
// number and drops all others.
constexpr std::uint32_t kReply = 0x0400 + 31;
// Fill byte for every buffer: a buffer still made only of this byte after its reply shows the
// lookup wrote nothing into it.
constexpr char kPattern = '\x5A';

// Ports travel in network order, so expected ports go through the loaded library's own htons, as
// in comparing s_port with Htons(22).
std::uint16_t Htons(std::uint16_t v) { return (SockFuncs.htons)(v); }

// Copies the record out with memcpy, so reading it also works when the buffer starts at an odd
// address (offset 1), where a cast and dereference would read a misaligned struct.
template <class R>
R RecordAt(const char* buf) {
  R r;
  std::memcpy(&r, buf, sizeof r);
  return r;
}

// True only when every byte still equals kPattern; an empty vector also counts as untouched.
bool Untouched(const std::vector<char>& buf) {
  for (char c : buf)
    if (c != kPattern) return false;
  return true;
}

// The record's storage as the reply gave it: every pointer must lead into [at, at + size).
struct Answer {
  const char* at;
  std::size_t size;

  // True when all n bytes from p fit in [at, at + size). For example, with at = 1000 and size =
  // 100, p = 1096 passes with n = 4 (ends at 1100) and fails with n = 5.
  bool Inside(const void* p, std::size_t n = 1) const {
    const char* c = static_cast<const char*>(p);
    return c >= at && c + n <= at + size;
  }
  std::string Str(const char* s) const {
    // Fails the expectation and returns an empty string rather than reading through a pointer that
    // starts outside the reply's storage.
    EXPECT_TRUE(Inside(s)) << "string outside the buffer";
    return Inside(s) ? std::string(s) : std::string();
  }
  // The items of a null-terminated pointer array, itemLen bytes each (0 = strings).
  std::vector<std::string> List(char** list, std::size_t itemLen = 0) const {
    std::vector<std::string> items;
    // The array must be aligned for char* even when the caller's buffer starts at an odd address,
    // which AnswersLandInTheCallersBuffer exercises with offset 1.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(list) % alignof(char*), 0u) << "pointer array misaligned";
    // The walk ends at the null slot or as soon as a slot would lie outside the buffer, so a bad
    // record cannot make it read beyond the storage.
    for (char** q = list; Inside(q, sizeof(char*)) && *q != nullptr; ++q) {
      EXPECT_TRUE(Inside(*q, itemLen != 0 ? itemLen : 1)) << "item outside the buffer";
      if (!Inside(*q)) return items;
      // With itemLen set, each item is read as exactly that many bytes, as for 4-byte addresses
      // whose zero bytes would cut a C string short.
      items.push_back(itemLen != 0 ? std::string(*q, itemLen) : std::string(*q));
    }
    // The whole array, its closing null slot included, must be inside: two items need three
    // pointer slots.
    EXPECT_TRUE(Inside(list, (items.size() + 1) * sizeof(char*))) << "array outside the buffer";
    return items;
  }
};

class WinsockLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unloads first so each test loads and starts the library afresh, whatever an earlier test
    // left behind.
    FreeWinsock();
    ASSERT_TRUE(LoadWinsock());
    TWSAData d{};
    ASSERT_EQ(SockFuncs.WSAStartup(0x0101, &d), 0);
    // The callback stores only kReply messages, in arrival order, with wParam holding the request
    // handle.
    wnd_ = CreateMsgWindow("test", [this](std::uint32_t msg, std::uintptr_t w, std::intptr_t l) -> std::intptr_t {
      if (msg == kReply) replies_.emplace_back(w, l);
      return 0;
    });
  }
  void TearDown() override {
    // Skips the call when no WSACleanup entry is loaded.
    if (SockFuncs.WSACleanup != nullptr) SockFuncs.WSACleanup();
    DestroyMsgWindow(wnd_);
  }

  // Counts the replies seen so far for h, so tests can require exactly one reply per answered
  // request and none for a cancelled one.
  int Replies(TAsyncHandle h) const {
    int n = 0;
    for (const auto& r : replies_) n += r.first == h ? 1 : 0;
    return n;
  }
  // Delivers messages until h's reply came; its lParam (0 when none came).
  std::uint32_t Await(TAsyncHandle h) {
    EXPECT_TRUE(serialtest::PumpUntil([&] { return Replies(h) != 0; })) << "no reply for handle " << h;
    for (const auto& r : replies_)
      if (r.first == h) return static_cast<std::uint32_t>(r.second);
    return 0;
  }

  HWND wnd_ = 0;
  std::vector<std::pair<std::uintptr_t, std::intptr_t>> replies_;
};

// A lookup that must succeed: ask starts it into a given buffer and length, and check reads the
// record at the buffer's start against the reply's Answer.
struct Found {
  const char* what;
  std::function<TAsyncHandle(HWND, char*, int)> ask;
  std::function<void(const char*, const Answer&)> check;
};

const Found kFound[] = {
    {"service ssh/tcp",
     [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetServByName(w, kReply, "ssh", "tcp", b, n); },
     [](const char* b, const Answer& a) {
       const auto s = RecordAt<servent>(b);
       EXPECT_EQ(a.Str(s.s_name), "ssh");
       EXPECT_EQ(a.Str(s.s_proto), "tcp");
       EXPECT_EQ(s.s_port, Htons(22));
       // Only where the alias list lies is checked, not what it holds.
       a.List(s.s_aliases);
     }},
    {"service ssh, any protocol",
     [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetServByName(w, kReply, "ssh", nullptr, b, n); },
     [](const char* b, const Answer& a) {
       const auto s = RecordAt<servent>(b);
       EXPECT_EQ(a.Str(s.s_name), "ssh");
       EXPECT_EQ(s.s_port, Htons(22));
     }},
    {"port 22/tcp",
     [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetServByPort(w, kReply, Htons(22), "tcp", b, n); },
     [](const char* b, const Answer& a) {
       const auto s = RecordAt<servent>(b);
       EXPECT_EQ(a.Str(s.s_name), "ssh");
       EXPECT_EQ(a.Str(s.s_proto), "tcp");
     }},
    {"protocol tcp",
     [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetProtoByName(w, kReply, "tcp", b, n); },
     [](const char* b, const Answer& a) {
       const auto p = RecordAt<protoent>(b);
       EXPECT_EQ(a.Str(p.p_name), "tcp");
       EXPECT_EQ(p.p_proto, 6);
       EXPECT_EQ(a.List(p.p_aliases), std::vector<std::string>{"TCP"});
     }},
    {"protocol 17",
     [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetProtoByNumber(w, kReply, 17, b, n); },
     [](const char* b, const Answer& a) {
       const auto p = RecordAt<protoent>(b);
       EXPECT_EQ(a.Str(p.p_name), "udp");
       EXPECT_EQ(p.p_proto, 17);
     }},
    {"host 127.0.0.1",
     [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetHostByName(w, kReply, "127.0.0.1", b, n); },
     [](const char* b, const Answer& a) {
       const auto h = RecordAt<hostent>(b);
       EXPECT_EQ(h.h_addrtype, AF_INET);
       // Asserted, because the List call below reads 4 bytes per address.
       ASSERT_EQ(h.h_length, 4);
       EXPECT_EQ(a.Str(h.h_name), "127.0.0.1");
       // The address list is read as 4-byte items, matching h_length, and must hold just the four
       // bytes of 127.0.0.1.
       EXPECT_EQ(a.List(h.h_addr_list, 4), std::vector<std::string>{std::string("\x7F\x00\x00\x01", 4)});
       a.List(h.h_aliases);
     }},
};

// All in flight at once, each into a buffer at an aligned and at an odd address: the
// pointer arrays must be aligned wherever the buffer starts.
TEST_F(WinsockLookup, AnswersLandInTheCallersBuffer) {
  // One request: its lookup, the offset at which its buffer starts and the handle the call
  // returned.
  struct Flight {
    const Found* found;
    std::size_t offset;
    std::vector<char> buf = std::vector<char>(1024, kPattern);
    TAsyncHandle handle = 0;
  };
  std::vector<Flight> flights;
  for (const Found& f : kFound)
    for (std::size_t offset : {0, 1}) flights.push_back({&f, offset});
  // Every request is started before any is awaited, so all are pending together.
  for (Flight& f : flights) {
    f.handle = f.found->ask(wnd_, f.buf.data() + f.offset, static_cast<int>(f.buf.size() - f.offset));
    ASSERT_NE(f.handle, 0u) << f.found->what;
  }
  for (Flight& f : flights) {
    SCOPED_TRACE(std::string(f.found->what) + (f.offset != 0 ? " at an odd address" : ""));
    // Replies may come in any order; Await finds each one by its handle.
    const std::uint32_t reply = Await(f.handle);
    ASSERT_EQ(wsaGetAsyncError(reply), 0);
    const std::size_t size = wsaGetAsyncBuflen(reply);
    // The reported length must fit in what was given from the offset on.
    EXPECT_LE(size, f.buf.size() - f.offset);
    f.found->check(f.buf.data() + f.offset, Answer{f.buf.data() + f.offset, size});
    // Checked after all pumping so far, so a second reply for the same handle would show here.
    EXPECT_EQ(Replies(f.handle), 1);
  }
}

TEST_F(WinsockLookup, WhatIsNotThereIsNoData) {
  // Names and numbers that exist nowhere: each call must still return a handle, and the reply must
  // carry WSANO_DATA.
  const std::function<TAsyncHandle(HWND, char*, int)> missing[] = {
      [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetServByName(w, kReply, "kvx-none", "tcp", b, n); },
      [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetServByPort(w, kReply, Htons(22), "kvx-none", b, n); },
      [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetProtoByName(w, kReply, "kvx-no-such-proto", b, n); },
      [](HWND w, char* b, int n) { return SockFuncs.WSAAsyncGetProtoByNumber(w, kReply, 250, b, n); },
  };
  for (const auto& ask : missing) {
    std::vector<char> buf(512, kPattern);
    const TAsyncHandle h = ask(wnd_, buf.data(), static_cast<int>(buf.size()));
    ASSERT_NE(h, 0u);
    EXPECT_EQ(wsaGetAsyncError(Await(h)), WSANO_DATA) << "handle " << h;
  }
}

// A buffer one byte short gets WSAENOBUFS, the size it needs, and no byte written; that
// size then suffices.
TEST_F(WinsockLookup, ShortBufferIsLeftAloneAndToldTheSize) {
  for (const Found& f : {kFound[0], kFound[5]}) {
    SCOPED_TRACE(f.what);
    std::vector<char> buf(1024, kPattern);
    // A length of 1 cannot hold a record: the reply carries WSAENOBUFS, and its buffer length is
    // the size needed.
    const std::uint32_t first = Await(f.ask(wnd_, buf.data(), 1));
    ASSERT_EQ(wsaGetAsyncError(first), WSAENOBUFS);
    const int need = wsaGetAsyncBuflen(first);
    ASSERT_GT(need, 1);
    EXPECT_TRUE(Untouched(buf));

    // One byte less than need fails again with the same need, so need is the exact minimum.
    const std::uint32_t shorter = Await(f.ask(wnd_, buf.data(), need - 1));
    EXPECT_EQ(wsaGetAsyncError(shorter), WSAENOBUFS);
    EXPECT_EQ(wsaGetAsyncBuflen(shorter), need);
    EXPECT_TRUE(Untouched(buf));

    const std::uint32_t exact = Await(f.ask(wnd_, buf.data(), need));
    ASSERT_EQ(wsaGetAsyncError(exact), 0);
    EXPECT_EQ(wsaGetAsyncBuflen(exact), need);
    f.check(buf.data(), Answer{buf.data(), static_cast<std::size_t>(need)});
    // A call given need bytes must leave every byte from need onward as it was.
    for (std::size_t i = static_cast<std::size_t>(need); i < buf.size(); ++i)
      ASSERT_EQ(buf[i], kPattern) << "written past the given length at " << i;
  }
}

TEST_F(WinsockLookup, BadArgumentsAreRefusedAtOnce) {
  char buf[256];
  // A valid address, so the last case is refused only for its null buffer.
  const char addr[4] = {127, 0, 0, 1};
  const std::pair<const char*, std::function<TAsyncHandle()>> bad[] = {
      {"null buffer", [&] { return SockFuncs.WSAAsyncGetServByName(wnd_, kReply, "ssh", "tcp", nullptr, 256); }},
      {"zero length", [&] { return SockFuncs.WSAAsyncGetProtoByNumber(wnd_, kReply, 6, buf, 0); }},
      {"negative length", [&] { return SockFuncs.WSAAsyncGetServByPort(wnd_, kReply, Htons(22), "tcp", buf, -1); }},
      {"null service", [&] { return SockFuncs.WSAAsyncGetServByName(wnd_, kReply, nullptr, "tcp", buf, 256); }},
      {"null protocol", [&] { return SockFuncs.WSAAsyncGetProtoByName(wnd_, kReply, nullptr, buf, 256); }},
      {"null host", [&] { return SockFuncs.WSAAsyncGetHostByName(wnd_, kReply, nullptr, buf, 256); }},
      {"null address", [&] { return SockFuncs.WSAAsyncGetHostByAddr(wnd_, kReply, nullptr, 4, AF_INET, buf, 256); }},
      {"address, null buffer",
       [&] { return SockFuncs.WSAAsyncGetHostByAddr(wnd_, kReply, addr, 4, AF_INET, nullptr, 256); }},
  };
  for (const auto& [what, call] : bad) {
    // Cleared first, so a WSAEFAULT left over from an earlier case cannot pass for this one.
    SockFuncs.WSASetLastError(0);
    // Refusals come at call time: handle 0 is returned and no reply is posted.
    EXPECT_EQ(call(), 0u) << what;
    EXPECT_EQ(SockFuncs.WSAGetLastError(), WSAEFAULT) << what;
  }
}

TEST_F(WinsockLookup, RefusedWhileNotStarted) {
  // After the only start is undone, requests return handle 0 with WSANOTINITIALISED.
  ASSERT_EQ(SockFuncs.WSACleanup(), 0);
  char buf[256];
  EXPECT_EQ(SockFuncs.WSAAsyncGetServByName(wnd_, kReply, "ssh", "tcp", buf, sizeof buf), 0u);
  EXPECT_EQ(SockFuncs.WSAGetLastError(), WSANOTINITIALISED);
  EXPECT_EQ(SockFuncs.WSAAsyncGetHostByName(wnd_, kReply, "127.0.0.1", buf, sizeof buf), 0u);
  EXPECT_EQ(SockFuncs.WSAGetLastError(), WSANOTINITIALISED);
  TWSAData d{};
  // Starts again, so TearDown's WSACleanup pairs with a start.
  ASSERT_EQ(SockFuncs.WSAStartup(0x0101, &d), 0);
}

TEST_F(WinsockLookup, CancelTellsUnknownFromAnswered) {
  std::vector<char> buf(512, kPattern);
  const TAsyncHandle h = SockFuncs.WSAAsyncGetProtoByName(wnd_, kReply, "udp", buf.data(), 512);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(wsaGetAsyncError(Await(h)), 0);
  // No handle other than h was ever issued here, so 0, h + 1 and h + 1000 are unknown and give
  // WSAEINVAL, while h, already answered, gives WSAEALREADY.
  for (TAsyncHandle unknown : {TAsyncHandle{0}, h + 1, h + 1000}) {
    EXPECT_EQ(SockFuncs.WSACancelAsyncRequest(unknown), SOCKET_ERROR) << unknown;
    EXPECT_EQ(SockFuncs.WSAGetLastError(), WSAEINVAL) << unknown;
  }
  EXPECT_EQ(SockFuncs.WSACancelAsyncRequest(h), SOCKET_ERROR);
  EXPECT_EQ(SockFuncs.WSAGetLastError(), WSAEALREADY);
}

// Which requests a cancel catches still pending depends on the worker's pace; what must
// hold is that a successful cancel is final: no reply, no byte written, and a second
// cancel finds it gone. A last request's reply shows every earlier one is settled.
TEST_F(WinsockLookup, CancelledRequestsStaySilent) {
  constexpr int kCount = 24;
  std::vector<std::vector<char>> bufs(kCount, std::vector<char>(512, kPattern));
  std::vector<TAsyncHandle> handles;
  for (auto& b : bufs) {
    handles.push_back(SockFuncs.WSAAsyncGetServByName(wnd_, kReply, "ssh", "tcp", b.data(), 512));
    ASSERT_NE(handles.back(), 0u);
  }
  std::vector<bool> cancelled(kCount);
  // Cancels from the last request to the first.
  for (int i = kCount - 1; i >= 0; --i) {
    const int rc = SockFuncs.WSACancelAsyncRequest(handles[i]);
    // rc 0 marks a cancel; otherwise the request must have been answered already, which shows as
    // SOCKET_ERROR with WSAEALREADY.
    cancelled[i] = rc == 0;
    if (rc != 0) {
      EXPECT_EQ(rc, SOCKET_ERROR);
      EXPECT_EQ(SockFuncs.WSAGetLastError(), WSAEALREADY);
    }
  }
  std::vector<char> last(512, kPattern);
  const TAsyncHandle lastHandle = SockFuncs.WSAAsyncGetProtoByNumber(wnd_, kReply, 6, last.data(), 512);
  ASSERT_NE(lastHandle, 0u);
  ASSERT_EQ(wsaGetAsyncError(Await(lastHandle)), 0);
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    if (cancelled[i]) {
      EXPECT_EQ(Replies(handles[i]), 0);
      EXPECT_TRUE(Untouched(bufs[i]));
      EXPECT_EQ(SockFuncs.WSACancelAsyncRequest(handles[i]), SOCKET_ERROR);
      EXPECT_EQ(SockFuncs.WSAGetLastError(), WSAEALREADY);
    } else {
      EXPECT_EQ(Replies(handles[i]), 1);
    }
  }
}

// The last clean-up drops what is pending and ends the worker thread; a new start gets a
// new one.
TEST_F(WinsockLookup, CleanupDropsPendingAndEndsTheWorker) {
  // Counted with the worker running: a sanitizer's runtime starts a thread of its own beside
  // the first thread the process makes.
  std::vector<char> first(512, kPattern);
  const TAsyncHandle started = SockFuncs.WSAAsyncGetProtoByNumber(wnd_, kReply, 6, first.data(), 512);
  ASSERT_NE(started, 0u);
  ASSERT_EQ(wsaGetAsyncError(Await(started)), 0);
  // Counted after a request has been answered, when the worker thread exists.
  const int threadsWithWorker = serialtest::SettledThreadCount();
  constexpr int kCount = 16;
  std::vector<std::vector<char>> bufs(kCount, std::vector<char>(512, kPattern));
  std::vector<TAsyncHandle> handles;
  for (auto& b : bufs) {
    handles.push_back(SockFuncs.WSAAsyncGetProtoByName(wnd_, kReply, "tcp", b.data(), 512));
    ASSERT_NE(handles.back(), 0u);
  }
  ASSERT_EQ(SockFuncs.WSACleanup(), 0);
  // The cleanup must have ended the worker: exactly one thread fewer.
  EXPECT_EQ(serialtest::SettledThreadCount(), threadsWithWorker - 1);
  // Delivers what was posted before the cleanup, so replies to requests answered in time are
  // recorded.
  while (PumpOneMessage() != 0) {
  }
  std::vector<int> answered(kCount);
  for (int i = 0; i < kCount; ++i) {
    answered[i] = Replies(handles[i]);
    // Each request either replied and wrote its buffer or did neither; a reply with an untouched
    // buffer, or the reverse, fails.
    EXPECT_EQ(answered[i] == 0, Untouched(bufs[i])) << i;
  }

  TWSAData d{};
  ASSERT_EQ(SockFuncs.WSAStartup(0x0101, &d), 0);
  std::vector<char> buf(512, kPattern);
  const TAsyncHandle h = SockFuncs.WSAAsyncGetProtoByNumber(wnd_, kReply, 17, buf.data(), 512);
  ASSERT_NE(h, 0u);
  ASSERT_EQ(wsaGetAsyncError(Await(h)), 0);
  // The new worker answered correctly, which the record's protocol number shows.
  EXPECT_EQ(RecordAt<protoent>(buf.data()).p_proto, 17);
  // Requests dropped by the cleanup must stay silent even after a new worker has run.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(Replies(handles[i]), answered[i]) << "late reply for " << i;
}

}  // namespace
