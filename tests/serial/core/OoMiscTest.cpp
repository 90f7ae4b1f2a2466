/*
 * Tests for the OoMisc helpers: converting between seconds, milliseconds and ticks, event timers
 * on TickClock, delays that may deliver this thread's messages, flag and buffer helpers, number
 * and file-name text functions, running a shell command, the growable TAdStr with its cursor,
 * TLineReader, and enumeration names. The wait tests judge a wait by blocking context switches and
 * this thread's CPU time, so a loaded machine cannot turn a spin into a pass. The WaitTest fixture
 * gives each wait test a message window that records what it handles, and its TearDown takes any
 * quit message still queued so that it cannot end a later test's delay.
 */
#include "serial/core/OoMisc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/SerialTestSupport.h"
#include "serial/core/SwMsgWindow.h"
#include "support/Patience.h"
#include "support/TempFolder.h"

namespace {

using serialtest::BlockingSwitches;
using serialtest::MsSince;

using Clock = std::chrono::steady_clock;

// CPU time this thread has used, in milliseconds with fractions; for example tv_sec 2 and tv_nsec
// 500000 give 2000.5.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// ---- Ticks and timers ----------------------------------------------------------------

TEST(TickConversion, TruncatesLikeTheTickClock) {
  // One input run through all three conversions; MSecs2Ticks gives 0 at 54 and 1 at 55, so one
  // tick is counted as 55 ms there.
  struct Case {
    std::int32_t in, secs2Ticks, ticks2Secs, msecs2Ticks;
  } cases[] = {
      {0, 0, 0, 0},
      {1, 18, 0, 0},
      {10, 182, 1, 0},
      {54, 983, 3, 0},  // 54 ms is still less than one tick
      {55, 1001, 3, 1},
      {120, 2184, 7, 2},
      {182, 3313, 10, 3},
      {1000, 18206, 55, 18},
      {2184, 39763, 120, 39},
      // The products overflow 32 bits; the results do not.
      {2000000, 36413043, 109851, 36413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Secs2Ticks(c.in), c.secs2Ticks);
    EXPECT_EQ(Ticks2Secs(c.in), c.ticks2Secs);
    EXPECT_EQ(MSecs2Ticks(c.in), c.msecs2Ticks);
  }
}

// A timer of zero ticks is unexpired only while TickClock still shows its start tick.
TEST(EventTimerTest, ZeroTicksExpireWhenTheTickClockMoves) {
  EventTimer timer;
  bool sawUnexpired = false;
  // Retried: the clock may tick between NewTimer and the first check, the more often the
  // more loaded the machine.
  for (int attempt = 0; attempt < 1000 && !sawUnexpired; ++attempt) {
    NewTimer(timer, 0);
    const bool expired = TimerExpired(timer);
    // The check counts only when the clock has not moved since NewTimer; otherwise the timer may
    // already be legitimately expired.
    if (TickClock() == timer.StartTicks) {
      EXPECT_FALSE(expired);
      sawUnexpired = true;
    }
  }
  // At least one of the 1000 attempts must have landed inside a single tick.
  EXPECT_TRUE(sawUnexpired);
  const auto t0 = Clock::now();
  while (TickClock() == timer.StartTicks && MsSince(t0) < 60000) std::this_thread::yield();
  EXPECT_TRUE(TimerExpired(timer));
  EXPECT_EQ(RemainingTime(timer), 0);
}

TEST(EventTimerTest, LengthIsCappedAtTheWrapConstant) {
  EventTimer timer;
  // The largest 32-bit length is cut to MaxTicks, measured as ExpireTicks minus StartTicks.
  NewTimer(timer, 0x7FFFFFFF);
  EXPECT_EQ(timer.ExpireTicks - timer.StartTicks, MaxTicks);
  EXPECT_LE(RemainingTime(timer), MaxTicks);
  EXPECT_FALSE(TimerExpired(timer));

  // 120 seconds is 2184 ticks, the same value Secs2Ticks gives in the table above, and 2184 ticks
  // convert back to 120 seconds.
  NewTimerSecs(timer, 120);
  EXPECT_EQ(timer.ExpireTicks - timer.StartTicks, 2184);
  EXPECT_EQ(RemainingTimeInSecs(timer), 120);
}

// Timers that started longer ago than a 32-bit millisecond clock can count (24.8 days)
// behave like any other.
TEST(EventTimerTest, NoWrapArithmeticOnOldTimers) {
  // TickClock is read into 64 bits, so start and expiry can lie further apart than MaxTicks.
  const std::int64_t now = TickClock();
  // Started MaxTicks + 1000 ticks ago and due 1000 ticks from now; the tolerance of 2 allows for
  // ticks passing between TickClock and the checks.
  EventTimer running{now - MaxTicks - 1000, now + 1000};
  EXPECT_FALSE(TimerExpired(running));
  EXPECT_NEAR(RemainingTime(running), 1000, 2);
  EXPECT_NEAR(ElapsedTime(running), MaxTicks + 1000, 2);

  // Started twice MaxTicks ago and expired 5 ticks ago, so no time remains and the elapsed time is
  // at least MaxTicks in seconds.
  EventTimer over{now - 2 * static_cast<std::int64_t>(MaxTicks), now - 5};
  EXPECT_TRUE(TimerExpired(over));
  EXPECT_EQ(RemainingTime(over), 0);
  EXPECT_GE(ElapsedTimeInSecs(over), Ticks2Secs(MaxTicks));
}

// ---- Waits ----------------------------------------------------------------------------

class WaitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each message the window handles is recorded in handled_ and counted in handledCount_.
    wnd_ = CreateMsgWindow("wait", [this](std::uint32_t msg, std::uintptr_t, std::intptr_t) {
      handled_.push_back(msg);
      ++handledCount_;
      return 0;
    });
  }
  void TearDown() override {
    DestroyMsgWindow(wnd_);
    // A quit message posted by a test would otherwise stay queued for the next one.
    TakeQuitMessage(nullptr);
  }
  HWND wnd_ = 0;
  std::vector<std::uint32_t> handled_;
  std::atomic<std::size_t> handledCount_{0};  // handled_.size(), readable from other threads
};

// At once: without blocking at all, which a sleep of even one tick would.
TEST_F(WaitTest, NoTicksReturnAtOnceWithoutPumping) {
  ASSERT_TRUE(PostMessage(wnd_, 0x7E01, 0, 0));
  // Zero and negative tick counts must return 0 without a single blocking switch, even when asked
  // to yield.
  for (std::int32_t ticks : {0, -1}) {
    const long before = BlockingSwitches();
    EXPECT_EQ(DelayTicks(ticks, true), 0);
    EXPECT_EQ(BlockingSwitches() - before, 0) << ticks << " ticks";
  }
  // The posted message was neither delivered nor dropped.
  EXPECT_TRUE(handled_.empty());
  EXPECT_TRUE(HasPendingMessages());
  // Delivers it now, while the fixture's window still exists.
  while (PumpOneMessage() != 0) {
  }
}

// Never shorter than asked; how much longer depends on the machine's load.
TEST_F(WaitTest, DelaysSleepRatherThanSpin) {
  struct Case {
    const char* name;
    int (*wait)();
    double minMs;
  } cases[] = {
      // Expiry means the tick clock moved past start + 4: at least 4 ticks.
      {"DelayTicks", [] { return DelayTicks(4, false); }, 4 * 55 - 1},
      {"DelayTicks yielding", [] { return DelayTicks(4, true); }, 4 * 55 - 1},
      {"DelayMS", [] { return static_cast<int>(DelayMS(120)); }, 120},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Wall time proves the wait lasted long enough, and CPU time proves it slept.
    const double cpu0 = ThreadCpuMs();
    const auto t0 = Clock::now();
    c.wait();
    const double wall = MsSince(t0);
    const double cpu = ThreadCpuMs() - cpu0;
    EXPECT_GE(wall, c.minMs);
    // A spinning wait would use nearly all of its wall time; a sleeping one stays well under a
    // fifth.
    EXPECT_LT(cpu, wall * 0.2) << "cpu " << cpu << " ms of " << wall << " ms";
  }
  // A zero-millisecond delay returns 0.
  EXPECT_EQ(DelayMS(0), 0U);
}

TEST_F(WaitTest, YieldingDelayDeliversMessagesAsTheyCome) {
  // Queued before the delay starts, so a yielding delay must deliver them in this order.
  for (std::uint32_t m : {0x7E01U, 0x7E02U, 0x7E03U}) ASSERT_TRUE(PostMessage(wnd_, m, 0, 0));
  // The late message ends the delay with a quit message, so it is delivered during the delay
  // however late it comes; a delay that delivered nothing would run its full minute.
  const HWND last = CreateMsgWindow("last", [this](std::uint32_t msg, std::uintptr_t, std::intptr_t) {
    handled_.push_back(msg);
    PostQuitMessage(5);
    return 0;
  });
  // Posted once the delay has delivered the others, so it comes while the delay runs.
  std::thread late([this, last] {
    const auto t0 = Clock::now();
    // Reads the atomic count, since handled_ itself is filled on the test thread.
    while (handledCount_ < 3 && MsSince(t0) < testwait::kPatienceMs) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    PostMessage(last, 0x7E04, 0, 0);
  });
  // A delay ended by a quit message returns 18, as in the quit test below, long before its 60
  // seconds.
  EXPECT_EQ(DelayTicks(Secs2Ticks(60), true), 18);
  late.join();
  DestroyMsgWindow(last);
  int code = 0;
  // The quit message stays queued after ending the delay and still carries the code 5 that the
  // last window posted.
  EXPECT_TRUE(TakeQuitMessage(&code));
  EXPECT_EQ(code, 5);
  EXPECT_EQ(handled_, (std::vector<std::uint32_t>{0x7E01, 0x7E02, 0x7E03, 0x7E04}));
  // Without yield nothing is delivered.
  ASSERT_TRUE(PostMessage(wnd_, 0x7E05, 0, 0));
  // A non-yielding delay of one tick returns 0 and leaves the new message queued.
  EXPECT_EQ(DelayTicks(1, false), 0);
  EXPECT_EQ(handled_.size(), 4U);
  // SafeYield delivers that one message and returns its number.
  EXPECT_EQ(SafeYield(), 0x7E05);
}

// Stopped at once: without blocking, which its 10 s of short waits for messages would.
TEST_F(WaitTest, QuitMessageStopsAYieldingDelayAndStaysQueued) {
  ASSERT_TRUE(PostMessage(wnd_, 0x7E01, 0, 0));
  // The quit is queued behind 0x7E01, so the delay handles that message first and then stops.
  PostQuitMessage(4);
  const long before = BlockingSwitches();
  EXPECT_EQ(DelayTicks(Secs2Ticks(10), true), 18);
  // Fewer than 10 blocking switches: a delay that went through its short waits for messages would
  // block many times.
  EXPECT_LT(BlockingSwitches() - before, 10);
  EXPECT_EQ(handled_, std::vector<std::uint32_t>{0x7E01});
  int code = 0;
  EXPECT_TRUE(TakeQuitMessage(&code));
  EXPECT_EQ(code, 4);
}

// ---- Flags, pointers, texts ------------------------------------------------------------

TEST(Flags, SetClearAndTest) {
  std::uint32_t f = 0x80000001U;
  // 0x80000001 with 0x30 set is 0x80000031; clearing the top bit then leaves 0x31.
  SetFlag(f, 0x30);
  ClearFlag(f, 0x80000000U);
  EXPECT_EQ(f, 0x31U);
  // True with only 0x10 of the mask set, so any one bit of the mask suffices.
  EXPECT_TRUE(FlagIsSet(f, 0x10 | 0x400));
  EXPECT_FALSE(FlagIsSet(f, 0x400));
  std::uint8_t b = 0xFF;
  // 0xFF with 0x81 cleared is 0x7E; setting 0x01 gives 0x7F.
  ClearByteFlag(b, 0x81);
  SetByteFlag(b, 0x01);
  EXPECT_EQ(b, 0x7F);
  EXPECT_FALSE(ByteFlagIsSet(b, 0x80));
  EXPECT_EQ(MinWord(70000, 5), 5U);

  unsigned char bytes[9] = {0x00, 0xFF, 0x0F, 0xA5, 0x01, 0x02, 0x03, 0x80, 0x42};
  // Only the first seven bytes are inverted; the last two stay as they were.
  NotBuffer(bytes, 7);  // one word of four and a remainder of three
  const unsigned char want[9] = {0xFF, 0x00, 0xF0, 0x5A, 0xFE, 0xFD, 0xFC, 0x80, 0x42};
  EXPECT_EQ(0, std::memcmp(bytes, want, sizeof bytes));
  EXPECT_EQ(GetPtr(bytes, 3), bytes + 3);
}

TEST(Str2LongZTest, AcceptsOnlyWholeNumbersInRange) {
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"123", true, 123},           {"-5", true, -5},
      {"+7", true, 7},              {"0", true, 0},
      {"2147483647", true, 2147483647}, {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},     {"", false, 0},
      {"-", false, 0},              {"+", false, 0},
      {"+-5", false, 0},            {"12a", false, 0},
      {" 1", false, 0},             {"1 ", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Preset to 99 so that a failed parse that still wrote n is caught.
    std::int32_t n = 99;
    EXPECT_EQ(Str2LongZ(c.text, n), c.ok);
    EXPECT_EQ(n, c.ok ? c.value : 99);  // untouched on failure
  }
  // The lowest 32-bit value, whose magnitude does not fit in a positive int32, is written out in
  // full.
  EXPECT_EQ(Long2StrZ(-2147483647 - 1), "-2147483648");
}

TEST(FileNames, SplitAtSlash) {
  struct Case {
    const char* path;
    const char* pathname;
    const char* filename;
    const char* extension;
    const char* name;
  } cases[] = {
      {"/dir/file.txt", "/dir", "file.txt", "txt", "file"},
      {"/file.txt", "/", "file.txt", "txt", "file"},
      {"file.txt", "", "file.txt", "txt", "file"},
      {"/a.b/file", "/a.b", "file", "", "file"},  // a dot in a folder is no extension
      {"d/page.html", "d", "page.html", "htm", "page"},
      {"arch.tar.gz", "", "arch.tar.gz", "gz", "arch"},
      {"/dir/", "/dir", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(JustPathnameZ(c.path), c.pathname);
    EXPECT_EQ(JustFilenameZ(c.path), c.filename);
    EXPECT_EQ(JustExtensionZ(c.path), c.extension);
    EXPECT_EQ(JustName(c.path), c.name);
  }
  // A 300-character file name comes back cut to 255 characters.
  EXPECT_EQ(JustFilenameZ("/d/" + std::string(300, 'n')).size(), 255U);
}

TEST(FileNames, ExtensionsAndSlashes) {
  EXPECT_EQ(ForceExtensionZ("/a.b/file", "trc"), "/a.b/file.trc");
  // ForceExtensionZ replaces an existing extension, while DefaultExtensionZ adds one only where
  // there is none.
  EXPECT_EQ(ForceExtensionZ("/a/f.old", "new"), "/a/f.new");
  EXPECT_EQ(DefaultExtensionZ("/a.b/f", "log"), "/a.b/f.log");
  EXPECT_EQ(DefaultExtensionZ("f.txt", "log"), "f.txt");
  EXPECT_EQ(AddBackSlashZ(""), "");
  EXPECT_EQ(AddBackSlashZ("/tmp"), "/tmp/");
  EXPECT_EQ(AddBackSlashZ("/tmp/"), "/tmp/");
  // For a quoted path the slash goes inside the closing quote, and none is added when it is
  // already there.
  EXPECT_EQ(AddBackSlash("\"/my dir\""), "\"/my dir/\"");
  EXPECT_EQ(AddBackSlash("\"/my dir/\""), "\"/my dir/\"");
  EXPECT_EQ(AddBackSlash("/plain"), "/plain/");
  // StrStCopy counts from 0 here: index 2 of "abcdef" is 'c'; a count reaching past the end is
  // clipped, and a start at the end gives nothing.
  EXPECT_EQ(StrStCopy("abcdef", 2, 3), "cde");
  EXPECT_EQ(StrStCopy("abcdef", 4, 10), "ef");
  EXPECT_EQ(StrStCopy("abcdef", 6, 1), "");
}

TEST(FileNames, ExistFileSeesFilesOnly) {
  const TempFolder dir("oomisc");
  const std::string file = dir.Sub("f.txt");
  std::ofstream(file) << "x";
  EXPECT_TRUE(ExistFileZ(file));
  // A folder does not count as a file, nor does a missing path or an empty name.
  EXPECT_FALSE(ExistFileZ(dir.Path()));
  EXPECT_FALSE(ExistFileZ(dir.Sub("missing")));
  EXPECT_FALSE(ExistFileZ(""));
}

TEST(ExecAndWait, ReturnsTheExitCodeAfterTheEnd) {
  struct Case {
    const char* program;
    const char* parameters;
    int code;
  } cases[] = {
      {"exit", " 7", 7},  // program and parameters are joined as given
      {"true", "", 0},
      {"/nonexistent/program", "", 127},
      {"kill -9 $$", "", 128 + 9},
  };
  // The commands run through a shell: 127 when the program is not found, and 128 + 9 when killed
  // by signal 9.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(ApWinExecAndWait32(c.program, c.parameters, 1), c.code);
  }
  const auto t0 = Clock::now();
  // The call returns only after the command ends, so at least its 200 ms sleep has passed.
  EXPECT_EQ(ApWinExecAndWait32("sleep 0.2; exit 3", "", 0), 3);
  EXPECT_GE(MsSince(t0), 200.0);
  EXPECT_TRUE(IsWinNT());
  EXPECT_FALSE(IsWin2000());
}

// ---- TAdStr ----------------------------------------------------------------------------

TEST(TAdStrTest, EditsGrowTheCapacity) {
  TAdStr s(4);
  // A capacity of 4 takes a buffer of 5, one more for the terminator; appending past the capacity
  // raises it.
  EXPECT_EQ(s.GetMaxLen(), 4U);
  EXPECT_EQ(s.GetBuffLen(), 5U);
  EXPECT_EQ(s.Append("hello"), 5U);
  EXPECT_EQ(s.GetMaxLen(), 5U);
  EXPECT_EQ(s.AppendBuff(" world"), 11U);
  EXPECT_EQ(s.Prepend(">"), 12U);
  // Positions count from 1: the text is 12 characters long, so 13 appends, while 15 leaves a gap
  // and is refused.
  EXPECT_EQ(s.Insert("!", 13), 13U);  // just after the end
  EXPECT_EQ(s.Insert("?", 15), 13U);  // beyond: refused
  EXPECT_EQ(s.Str(), ">hello world!");

  // Position 7 of ">hello world!" is the space, so everything from there is cut.
  s.Delete(7, 100);  // reaches past the end: cut at 7
  EXPECT_EQ(s.Str(), ">hello");
  s.Delete(1, 1);
  // Position 0 and a position past the end delete nothing.
  s.Delete(0, 3);
  s.Delete(9, 1);
  EXPECT_EQ(s.Str(), "hello");

  EXPECT_EQ(s.Copy(2, 3), "ell");
  EXPECT_EQ(s.Copy(4, 99), "lo");
  // Position 0, a zero count and a start past the end all copy nothing.
  EXPECT_EQ(s.Copy(0, 2), "");
  EXPECT_EQ(s.Copy(2, 0), "");
  EXPECT_EQ(s.Copy(6, 1), "");

  s.Resize(3);  // keeps n - 1 characters
  EXPECT_EQ(s.Str(), "he");
  EXPECT_EQ(s.GetMaxLen(), 3U);
  s.SetLen(1);
  EXPECT_EQ(s.Str(), "h");
  // SetMaxLen empties the text even when the capacity stays the same.
  s.SetMaxLen(3);  // same capacity: still emptied
  EXPECT_EQ(s.GetLen(), 0U);

  TAdStr other(2);
  other.Append("xyz");
  other.GotoPos(2);
  // Assign takes the other text, its capacity and its cursor, which sits on 'y' at position 2.
  s.Assign(other);
  EXPECT_EQ(s.Str(), "xyz");
  EXPECT_EQ(s.GetMaxLen(), 3U);
  EXPECT_EQ(s.GetCurChar(), 'y');
  EXPECT_EQ(s.AppendTAdStr(other), 6U);
}

TEST(TAdStrTest, SearchAndCursor) {
  TAdStr s(0);
  s.Append("abcabc");
  // Pos reports the 1-based position of the first match and moves the cursor there.
  EXPECT_EQ(s.Pos("bc"), 2U);
  EXPECT_EQ(s.GetCurChar(), 'b');
  // PosIdx searches from the given position; from 3 the next "bc" is at 5.
  EXPECT_EQ(s.PosIdx("bc", 3), 5U);
  EXPECT_EQ(s.CurPos(), 5U);
  EXPECT_EQ(s.PosIdx("bc", 6), 0U);
  EXPECT_EQ(s.CurPos(), 5U);  // a miss leaves the cursor
  EXPECT_EQ(s.Pos("zz"), 0U);
  EXPECT_EQ(s.Pos(""), 0U);

  s.First();
  EXPECT_EQ(s.GetCurChar(), 'a');
  // The cursor stops at 1 going back and at the terminator going forward, and MoveBy clamps the
  // same way.
  s.Prev();
  EXPECT_EQ(s.CurPos(), 1U);
  s.MoveBy(4);
  EXPECT_EQ(s.GetCurChar(), 'b');
  s.MoveBy(-100);
  EXPECT_EQ(s.CurPos(), 1U);
  s.Last();
  EXPECT_EQ(s.GetCurChar(), 'c');
  s.Next();
  EXPECT_EQ(s.GetCurChar(), '\0');
  s.Next();
  EXPECT_EQ(s.CurPos(), 7U);
  s.SetChar(0, 'X');
  // Writing past the end changes nothing, and reading there gives the terminator.
  s.SetChar(50, 'Y');
  EXPECT_EQ(s.GetChar(0), 'X');
  EXPECT_EQ(s.GetChar(50), '\0');
  s.Delete(2, 10);  // the cursor follows the shorter text
  EXPECT_EQ(s.CurPos(), 2U);
  s.Clear();
  // An emptied text puts the cursor back at 1, on the terminator.
  EXPECT_EQ(s.CurPos(), 1U);
  EXPECT_EQ(s.GetCurChar(), '\0');
}

// ---- TLineReader -------------------------------------------------------------------------

std::vector<std::string> ReadLines(const std::string& data) {
  TLineReader reader(std::make_unique<std::istringstream>(data));
  // Size reports the total byte count of the stream before any line is read.
  EXPECT_EQ(reader.Size(), static_cast<std::int64_t>(data.size()));
  std::vector<std::string> lines;
  std::string line;
  while (reader.NextLine(line)) {
    lines.push_back(line);
    // Caps the loop so that a reader which never reports the end fails instead of hanging.
    if (lines.size() > 100) break;
  }
  // Once the end has been reported, a further call must report it again.
  EXPECT_FALSE(reader.NextLine(line));
  return lines;
}

TEST(TLineReaderTest, SplitsAtCarriageReturns) {
  const std::string x4095(4095, 'x');
  const std::string z5000(5000, 'z');
  struct Case {
    const char* name;
    std::string data;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty", "", {}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"CR only, last line open", "one\rtwo", {"one", "two"}},
      {"empty lines", "a\r\n\r\n\rb", {"a", "", "", "b"}},
      {"LF alone is text", "a\nb\r", {"a\nb"}},
      {"end-of-file character", "a\r\nb\x1a\r\nc\r\n", {"a", "b"}},
      {"end-of-file character first", "\x1a" "a\r", {}},
      {"CR LF split between pages", x4095 + "\r\ny\r\n", {x4095, "y"}},
      {"line longer than a page", z5000 + "\r\nend", {z5000, "end"}},
      {"page of exactly 4096", std::string(4096, 'p'), {std::string(4096, 'p')}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadLines(c.data), c.lines);
  }
}

// ---- Components and enumerations ---------------------------------------------------------

TEST(SioBaseComponent, VersionIsFixed) {
  TSioBaseComponent c;
  c.SetVersion("v9");
  // SetVersion is ignored; Version stays fixed.
  EXPECT_EQ(c.Version(), "v4.06");
}

TEST(Enumerations, ValuesAndNamesKeepTheirOrder) {
  EXPECT_EQ(ttStatus, 4);
  EXPECT_STREQ(TriggerTypeName(ttData), "ttData");
  EXPECT_EQ(DispatchTypeCount, 21);
  EXPECT_EQ(dtPacket, 18);
  EXPECT_STREQ(DispatchTypeName(dtScript), "dtScript");
  EXPECT_EQ(DispatchSubTypeCount, 252);

  // The first value of each group.
  struct Anchor {
    TDispatchSubType value;
    int number;
    const char* name;
  } anchors[] = {
      {dstNone, 0, "dstNone"},           {dstSWill, 20, "dstSWill"},
      {dsttfNone, 30, "dsttfNone"},      {dstrfNone, 79, "dstrfNone"},
      {dsttxInitial, 117, "dsttxInitial"}, {dstrxInitial, 130, "dstrxInitial"},
      {dsttyInitial, 138, "dsttyInitial"}, {dstryInitial, 149, "dstryInitial"},
      {dsttzInitial, 160, "dsttzInitial"}, {dstrzRqstFile, 177, "dstrzRqstFile"},
      {dsttkInit, 197, "dsttkInit"},     {dstrkInit, 218, "dstrkInit"},
      {dsttaInitial, 229, "dsttaInitial"}, {dstraInitial, 237, "dstraInitial"},
      {dstEnable, 242, "dstEnable"},     {dstCollecting, 251, "dstCollecting"},
  };
  // Each group's first value must keep its number and its name.
  for (const auto& a : anchors) {
    EXPECT_EQ(static_cast<int>(a.value), a.number) << a.name;
    EXPECT_STREQ(DispatchSubTypeName(a.value), a.name);
  }
  std::set<std::string> names;
  // All 252 names start with "dst" and no two are alike.
  for (int i = 0; i < DispatchSubTypeCount; ++i) {
    const std::string name = DispatchSubTypeName(static_cast<TDispatchSubType>(i));
    EXPECT_EQ(name.rfind("dst", 0), 0U) << i;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 252U);
  // Values just past the end of each enumeration have empty names.
  EXPECT_STREQ(DispatchSubTypeName(static_cast<TDispatchSubType>(252)), "");
  EXPECT_STREQ(DispatchTypeName(static_cast<TDispatchType>(21)), "");
}

}  // namespace
