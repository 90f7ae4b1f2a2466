// The ASCII engine end to end on a pty: what goes on the line for a text file (translation,
// the end marker, pacing, failures) and what a reception makes of the bytes a scripted
// peer writes until the line falls silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/EngineFixture.h"
#include "serial/PtyPair.h"
#include "serial/SerialTestSupport.h"
#include "serial/core/SlConst.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SwAbsPcl.h"
#include "serial/protocol/SwAscii.h"
#include "serial/protocol/SwXModem.h"
#include "support/LineSimFixture.h"
#include "support/Patience.h"

namespace {

using namespace std::chrono_literals;
using namespace enginetest;
using Clock = std::chrono::steady_clock;
using serialtest::MsSince;
using testwait::kPatience;

// A pty paces nothing by its rate: it only feeds the engine's estimates.
constexpr std::uint32_t kBaud = 115200;

// Printable lines of varying length, each ended by CR LF.
std::string MakeText(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    if (i % 53 == 52) {
      text += "\r\n";
    } else {
      text += static_cast<char>(' ' + serialtest::Pattern(i) % 95);
    }
  }
  text.resize(size);
  return text;
}

// Delivers the thread's messages for a while: the engine's status and log messages wait for
// this thread.
void PumpFor(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end)
    if (PumpOneMessage() == 0) WaitForMessages(5);
}

// ---- Record and settings -------------------------------------------------------------------

TEST(AsciiRecordTest, DelaysAreKeptInWholeTicksRoundedUp) {
  PProtocolData P = nullptr;
  ASSERT_EQ(spInit(P, nullptr, 0), 0);
  const struct {
    std::uint32_t ms, ticks;
  } cases[] = {{0, 0}, {1, 1}, {55, 1}, {56, 2}, {110, 2}, {111, 3}};
  for (const auto& c : cases) {
    ASSERT_EQ(spSetDelays(P, c.ms, c.ms), 0);
    EXPECT_EQ(P->CharDelayTicks, c.ticks) << c.ms;
    EXPECT_EQ(P->LineDelayTicks, c.ticks) << c.ms;
  }
  ASSERT_EQ(spSetDelays(P, 10, 110), 0);
  EXPECT_EQ(P->CharDelay, 10u);
  EXPECT_EQ(P->LineDelay, 110u);
  EXPECT_EQ(P->CharDelayTicks, 1u);
  EXPECT_EQ(P->LineDelayTicks, 2u);
  spDone(P);
  EXPECT_EQ(P, nullptr);
}

TEST(AsciiRecordTest, AnOutputBufferBelowAKilobyteIsRefused) {
  TSioComPort port;
  port.SetOutSize(AsciiBufferSize - 1);
  PProtocolData P = nullptr;
  EXPECT_EQ(spInit(P, &port, 0), ecOutputBufferTooSmall);
  EXPECT_EQ(P, nullptr);
  port.SetOutSize(AsciiBufferSize);
  ASSERT_EQ(spInit(P, &port, 0), 0);
  spDone(P);
}

TEST(AsciiRecordTest, SettersRefuseARecordOfAnotherEngine) {
  PProtocolData P = nullptr;
  ASSERT_EQ(xpInit(P, nullptr, true, false, false, 0), 0);
  P->BlockNum = 7;
  EXPECT_EQ(spSetDelays(P, 10, 10), ecBadProtocolFunction);
  EXPECT_EQ(spSetEOLChar(P, 10), ecBadProtocolFunction);
  EXPECT_EQ(spSetEOLTranslation(P, aetStrip, aetStrip), ecBadProtocolFunction);
  EXPECT_EQ(spSetEOFTimeout(P, 9), ecBadProtocolFunction);
  EXPECT_EQ(spGetLineNumber(P), 0u);
  EXPECT_EQ(P->CharDelay, 0u);
  // Switching the record over replaces the other engine's buffer (a leak shows under ASan).
  P->DataBlock = new std::uint8_t[XmodemRxBufferSize];
  ASSERT_EQ(spReinit(P), 0);
  EXPECT_EQ(P->ProtocolType, ptAscii);
  EXPECT_EQ(P->BlockLen, AsciiBlockLen);
  EXPECT_EQ(P->EOFTimeout, DefAsciiEOFTimeout);
  EXPECT_EQ(P->Overhead, 0u);
  EXPECT_NE(P->DataBlock, nullptr);
  EXPECT_EQ(spGetLineNumber(P), 7u);
  EXPECT_EQ(spSetEOLTranslation(P, aetStrip, aetAddCRBefore), 0);
  EXPECT_EQ(P->LFTranslation, aetAddCRBefore);
  spDonePart(P);
  EXPECT_EQ(P->DataBlock, nullptr);
  apDoneProtocol(P);
}

// ---- On a pty ------------------------------------------------------------------------------

class AsciiPtyTest : public EnginePtyTest {
 protected:
  // What the engine sends, read while pumping until its finish came, and the rest up to a
  // marker behind it; complete becomes the time the wire first held expect bytes.
  std::string ReadUntilFinish(Engine& e, std::size_t expect = 0, Clock::time_point* complete = nullptr) {
    std::string wire;
    const auto end = Clock::now() + kPatience;
    while (!e.sink.finish && Clock::now() < end) {
      const auto more = pty_.Read(1 << 20, 1);
      wire.append(more.begin(), more.end());
      if (complete != nullptr && expect > 0 && wire.size() >= expect && *complete == Clock::time_point{})
        *complete = Clock::now();
      if (PumpOneMessage() == 0) WaitForMessages(1);
    }
    if (!e.sink.finish) return wire;
    const auto rest = SentInAll(e);
    wire.append(rest.begin(), rest.end());
    if (complete != nullptr && *complete == Clock::time_point{}) *complete = Clock::now();
    return wire;
  }

  // Writes to the engine's side and gives it time to take the bytes.
  void Feed(const std::string& bytes) {
    ASSERT_TRUE(pty_.Write(bytes));
    PumpFor(20ms);
  }
};

struct SendCase {
  const char* name;
  std::string text;
  std::uint8_t cr, lf;
  std::uint32_t flags;
  std::string wire;
  std::int32_t bytes;  // BytesTransferred
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class AsciiSendTest : public AsciiPtyTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(AsciiSendTest, PutsTheTextOnTheLine) {
  const SendCase& c = GetParam();
  WriteFile(Path("site.txt"), c.text);
  Engine e(kBaud);
  e.Init(ptAscii);
  apOptionsOn(e.P(), c.flags);
  ASSERT_EQ(spSetEOLTranslation(e.P(), c.cr, c.lf), 0);
  e.Send(Path("site.txt"));
  EXPECT_EQ(ReadUntilFinish(e), c.wire);
  ASSERT_TRUE(e.sink.finish.has_value());
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfTransmitStart, lfTransmitOk}));
  EXPECT_EQ(e.sink.firstReports, 1);
  EXPECT_EQ(e.sink.lastReports, 1);
  e.Read([&](const TProtocolData& p) {
    EXPECT_EQ(p.BytesTransferred, c.bytes);
    EXPECT_EQ(p.ProtocolStatus, psEndFile);
    EXPECT_FALSE(p.FileOpen);
    return 0;
  });
  EXPECT_EQ(spGetLineNumber(e.P()), (c.text.size() + AsciiBlockLen - 1) / AsciiBlockLen);
}

// The far end reads far slower than the port writes, so the port waits for room in the pty
// until the last piece. The finish comes once the port has handed the pty the last byte,
// and what the far end has not read by then still reaches it after the port has closed.
TEST_F(AsciiPtyTest, WhatThePtyHoldsAtTheFinishReachesTheFarEndAfterTheClose) {
  const std::string text = MakeText(64000);  // more than the pty and the ring hold together
  WriteFile(Path("site.txt"), text);
  Engine e(kBaud);
  e.Init(ptAscii);
  std::atomic<bool> stop{false};
  std::string got;
  std::thread reader([&] {
    while (!stop.load()) {
      const auto more = pty_.Read(256, 1);
      got.append(more.begin(), more.end());
      std::this_thread::sleep_for(5ms);
    }
  });
  e.Send(Path("site.txt"));
  const bool finished = e.sink.WaitFinish(kPatience);
  const std::int32_t ring = e.Port().Dispatcher()->OutBuffUsed();
  stop = true;
  reader.join();
  ASSERT_TRUE(finished);
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ring, 0) << "the finish came before the port had handed over the file";
  e.Close();
  const auto rest = pty_.Read(text.size() - std::min(got.size(), text.size()));
  got.append(rest.begin(), rest.end());
  EXPECT_EQ(got.size(), text.size());
  EXPECT_TRUE(got == text) << "the bytes differ";
}

const std::string kPieceWithMarker = "0123456789\x1A" + std::string(49, 'z');  // one whole piece

INSTANTIATE_TEST_SUITE_P(
    Texts, AsciiSendTest,
    ::testing::Values(
        SendCase{"Unchanged", "one\r\ntwo\n", aetNone, aetNone, 0, "one\r\ntwo\n", 9},
        SendCase{"LfGetsACrBefore", "A\n", aetNone, aetAddCRBefore, 0, "A\r\n", 3},
        SendCase{"CrGetsAnLfAfter", "A\rB", aetAddLFAfter, aetNone, 0, "A\r\nB", 4},
        SendCase{"BothStripped", "A\r\nB\n", aetStrip, aetStrip, 0, "AB", 2},
        SendCase{"DosTextFileLosesItsEndMarker", "line 1\r\nline 2\r\n\x1A", aetNone, aetNone, 0,
                 "line 1\r\nline 2\r\n", 16},
        SendCase{"MarkerInsideIsNotSent", kPieceWithMarker + "next", aetNone, aetNone, 0,
                 "0123456789" + std::string(49, 'z') + "next", 63},
        SendCase{"SuppressedMarkerDropsTheRestOfItsPiece", kPieceWithMarker + "next", aetNone, aetNone,
                 apAsciiSuppressCtrlZ, "0123456789next", 14},
        SendCase{"EmptyFile", "", aetNone, aetNone, 0, "", 0},
        SendCase{"OneMegabyteUnpaced", MakeText(1 << 20), aetNone, aetNone, 0, MakeText(1 << 20), 1 << 20}),
    CaseName);

// Short delays are waited in place, long ones handed to the dispatcher's timer; either way
// the text arrives no sooner than its delays allow.
struct PacingCase {
  const char* name;
  std::string text;
  std::uint8_t eol;
  std::uint32_t charMs, lineMs;
  double minMs;                  // from the start to the text's last byte
  std::optional<bool> viaTimer;  // whether taSendDelay shows in the dispatch log
};
void PrintTo(const PacingCase& c, std::ostream* os) { *os << c.name; }

class AsciiPacingTest : public AsciiPtyTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(AsciiPacingTest, DelaysPaceTheText) {
  const PacingCase& c = GetParam();
  WriteFile(Path("site.txt"), c.text);
  Engine e(kBaud);
  e.Init(ptAscii);
  TSioBaseDispatcher* d = e.Port().Dispatcher();
  ASSERT_EQ(d->InitDispatchLogging(100000), 0);
  ASSERT_EQ(spSetEOLChar(e.P(), c.eol), 0);
  ASSERT_EQ(spSetDelays(e.P(), c.charMs, c.lineMs), 0);
  const auto start = Clock::now();
  Clock::time_point complete{};
  e.Send(Path("site.txt"));
  EXPECT_EQ(ReadUntilFinish(e, c.text.size(), &complete), c.text);
  ASSERT_TRUE(e.sink.finish.has_value());
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_GE(MsSince(start, complete), c.minMs);
  if (c.viaTimer.has_value()) {
    const std::string log = Path("dispatch.log");
    ASSERT_EQ(d->DumpDispatchLog(log, false, false), 0);
    EXPECT_EQ(ReadWholeFile(log).find("taSendDelay") != std::string::npos, *c.viaTimer);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, AsciiPacingTest,
    ::testing::Values(PacingCase{"ShortLineDelayInPlace", "a\rb\rc\r", 13, 0, 50, 100, false},
                      PacingCase{"LongLineDelayByTimer", "a\rb\rc\r", 13, 0, 300, 600, true},
                      PacingCase{"LineDelayFollowsTheEolChar", "a\nb\rc\nd\n", 10, 0, 300, 600, true},
                      PacingCase{"CharDelay", "abcdefghijkl", 13, 30, 0, 11 * 30, std::nullopt}),
    CaseName);

struct NothingToSendCase {
  const char* name;
  const char* file;  // offered to the next-file question; "" = none
  std::int32_t code;
  std::vector<std::uint16_t> logs;
};
void PrintTo(const NothingToSendCase& c, std::ostream* os) { *os << c.name; }

class AsciiNothingToSendTest : public AsciiPtyTest, public ::testing::WithParamInterface<NothingToSendCase> {};

TEST_P(AsciiNothingToSendTest, FinishesWithTheCode) {
  const NothingToSendCase& c = GetParam();
  Engine e(kBaud);
  e.Init(ptAscii);
  // With no file the next-file question goes unanswered; an empty name would be an answer.
  if (*c.file != 0) {
    e.Send(Path(c.file));
  } else {
    e.SendAll({});
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, c.code);
  EXPECT_EQ(e.sink.logs, c.logs);
  EXPECT_EQ(e.sink.firstReports, 1);
  EXPECT_EQ(e.sink.lastReports, 1);
  EXPECT_TRUE(SentInAll(e).empty());
}

INSTANTIATE_TEST_SUITE_P(Files, AsciiNothingToSendTest,
                         ::testing::Values(NothingToSendCase{"NoFileGiven", "", ecNoMatchingFiles, {}},
                                           NothingToSendCase{"MissingFile", "none.txt", ecFileNotFound,
                                                             {lfTransmitStart, lfTransmitFail}}),
                         CaseName);

// A peer that reads nothing: the ring fills and the sending stops, by itself or by the user.
TEST_F(AsciiPtyTest, ASendingThatCannotGoOnFailsAndSaysSo) {
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancelled" : "no room within the time-out");
    WriteFile(Path("site.txt"), MakeText(256 * 1024));
    Engine e(kBaud);
    e.Init(ptAscii);
    e.P()->TransmitTimeout = cancel ? DefTransmitTimeout : 9;
    e.Send(Path("site.txt"));
    if (cancel) e.Cancel();
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, cancel ? ecCancelRequested : ecTimeout);
    EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfTransmitStart, lfTransmitFail}));
    EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.FileOpen; }), false);
    pty_.Drain();
  }
}

// The read hook of a disk that fails on the second piece.
bool FailingRead(PProtocolData P, std::uint8_t* block, std::uint32_t& count) {
  if (P->FileOfs >= static_cast<std::int32_t>(AsciiBlockLen)) {
    apProtocolError(P, -100);
    count = 0;
    return true;
  }
  return aapReadProtocolBlock(P, block, count);
}

TEST_F(AsciiPtyTest, ADiskReadErrorEndsTheSendingWithItsCodeNotAsAShortFile) {
  const std::string text = MakeText(500);
  WriteFile(Path("site.txt"), text);
  Engine e(kBaud);
  e.Init(ptAscii);
  e.P()->ReadProtocolBlock = FailingRead;
  e.Send(Path("site.txt"));
  EXPECT_EQ(ReadUntilFinish(e), text.substr(0, AsciiBlockLen));
  ASSERT_TRUE(e.sink.finish.has_value());
  EXPECT_EQ(*e.sink.finish, -100);
  EXPECT_EQ(e.sink.logs.back(), lfTransmitFail);
}

// ---- Receiving -------------------------------------------------------------------------------

struct ReceiveCase {
  const char* name;
  std::vector<std::string> writes;  // each written, then a moment for the engine
  std::uint8_t cr, lf;
  std::uint32_t flags;
  std::string file;
};
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class AsciiReceiveTest : public AsciiPtyTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(AsciiReceiveTest, TakesTheBytesUntilTheLineFallsSilent) {
  const ReceiveCase& c = GetParam();
  Engine e(kBaud);
  e.Init(ptAscii);
  ASSERT_EQ(spSetEOFTimeout(e.P(), 9), 0);
  ASSERT_EQ(spSetEOLTranslation(e.P(), c.cr, c.lf), 0);
  apOptionsOn(e.P(), c.flags);
  e.Receive(Path("in.txt"));
  for (const std::string& w : c.writes) Feed(w);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("in.txt")), c.file);
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveStart, lfReceiveOk}));
  e.Read([&](const TProtocolData& p) {
    EXPECT_EQ(p.BytesTransferred, static_cast<std::int32_t>(c.file.size()));
    EXPECT_FALSE(p.FileOpen);
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Peers, AsciiReceiveTest,
    ::testing::Values(
        ReceiveCase{"Unchanged", {"one\r\ntwo\n"}, aetNone, aetNone, 0, "one\r\ntwo\n"},
        ReceiveCase{"ManyPieces", {MakeText(5000)}, aetNone, aetNone, 0, MakeText(5000)},
        ReceiveCase{"LfGetsACrBefore", {"a\nb"}, aetNone, aetAddCRBefore, 0, "a\r\nb"},
        ReceiveCase{"CrGetsAnLfAfter", {"a\rb"}, aetAddLFAfter, aetNone, 0, "a\r\nb"},
        ReceiveCase{"BothStripped", {"a\r\nb"}, aetStrip, aetStrip, 0, "ab"},
        // The 60th byte grows into two: the piece holds one byte more.
        ReceiveCase{"TranslationAtAPieceEnd", {std::string(59, 'x') + "\nyz"}, aetNone, aetAddCRBefore, 0,
                    std::string(59, 'x') + "\r\nyz"},
        // The end marker ends no reception: what follows it is taken too.
        ReceiveCase{"MarkerKept", {"ab\x1A", "cd"}, aetNone, aetNone, 0, "ab\x1A" "cd"},
        ReceiveCase{"MarkerSuppressed", {"ab\x1A" "cd"}, aetNone, aetNone, apAsciiSuppressCtrlZ, "abcd"},
        ReceiveCase{"NothingComes", {}, aetNone, aetNone, 0, ""}),
    CaseName);

// A slow sender is not cut off: the silence is counted from its last byte.
TEST_F(AsciiPtyTest, ATrickleIsTakenWholeAndTheEndComesAfterTheSilence) {
  Engine e(kBaud);
  e.Init(ptAscii);
  ASSERT_EQ(spSetEOFTimeout(e.P(), 18), 0);  // about a second
  e.Receive(Path("in.txt"));
  std::string sent;
  Clock::time_point last;
  for (int i = 0; i < 15; ++i) {
    const std::string chunk = "line " + std::to_string(i) + "\r\n";
    ASSERT_TRUE(pty_.Write(chunk));
    last = Clock::now();
    sent += chunk;
    PumpFor(150ms);
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("in.txt")), sent);
  EXPECT_GE(MsSince(last, e.sink.finishedAt), 17 * 55.0);
}

TEST_F(AsciiPtyTest, ByDefaultAReceptionEndsAboutTwentySecondsAfterTheLastByte) {
  Engine e(kBaud);
  e.Init(ptAscii);
  e.Receive(Path("in.txt"));
  ASSERT_TRUE(pty_.Write("last words"));
  const auto last = Clock::now();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_GE(MsSince(last, e.sink.finishedAt), 19500.0);
  EXPECT_EQ(ReadWholeFile(Path("in.txt")), "last words");
}

struct RefusalCase {
  const char* name;
  const char* target;  // "" = no name
  bool accept;
  bool existing;  // the target holds an old file, kept by wfWriteFail
  std::int32_t code;
  std::vector<std::uint16_t> logs;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class AsciiRefusalTest : public AsciiPtyTest, public ::testing::WithParamInterface<RefusalCase> {};

// A reception that never opens its file ends at once and touches nothing on disk.
TEST_P(AsciiRefusalTest, EndsWithTheCodeAndLeavesTheDiskAlone) {
  const RefusalCase& c = GetParam();
  const std::string target = *c.target != 0 ? Path(c.target) : "";
  if (c.existing) WriteFile(target, "old contents");
  Engine e(kBaud);
  e.Init(ptAscii);
  e.sink.accept = c.accept;
  apSetOverwriteOption(e.P(), wfWriteFail);
  e.Receive(target);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, c.code);
  EXPECT_EQ(e.sink.logs, c.logs);
  EXPECT_EQ(e.sink.lastReports, 1);
  if (c.existing) {
    EXPECT_EQ(ReadWholeFile(target), "old contents");
  } else if (!target.empty()) {
    EXPECT_FALSE(std::filesystem::exists(target));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, AsciiRefusalTest,
    ::testing::Values(RefusalCase{"NoName", "", true, false, ecNoFilename, {}},
                      RefusalCase{"Refused", "in.txt", false, false, ecFileRejected, {lfReceiveStart, lfReceiveSkip}},
                      RefusalCase{"ExistingWithWriteFail", "in.txt", true, true, ecCantWriteFile,
                                  {lfReceiveStart, lfReceiveSkip}}),
    CaseName);

// The write hook of a disk that fails at once.
bool FailingWrite(PProtocolData P, const std::uint8_t*, std::uint32_t) {
  apProtocolError(P, -101);
  return true;
}

// A reception cut short logs a failure, so that the component's delete-failed rule takes
// the partial file; only the line's silence ends one well.
TEST_F(AsciiPtyTest, AReceptionCutShortIsLoggedAsFailed) {
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "disk error");
    Engine e(kBaud);
    e.Init(ptAscii);
    if (!cancel) e.P()->WriteProtocolBlock = FailingWrite;
    e.Receive(Path("in.txt"));
    Feed(MakeText(100));
    if (cancel) {
      ASSERT_TRUE(PumpUntil(
          e, [&] { return e.Read([](const TProtocolData& p) { return p.BytesTransferred; }) >= 60; }, kPatience));
      e.Cancel();
    }
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, cancel ? ecCancelRequested : -101);
    EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveStart, lfReceiveFail}));
    EXPECT_FALSE(e.Read([](const TProtocolData& p) { return p.FileOpen; }));
  }
}

}  // namespace
