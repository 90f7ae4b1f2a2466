// The XMODEM engine end to end: sending to and receiving from lrzsz's rx and sx through the
// line simulator (clean and with faults), and scripted peers on a pty for the cases a real
// peer will not produce on demand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "serial/BothEnds.h"
#include "serial/EngineFixture.h"
#include "serial/PtyPair.h"
#include "serial/core/SlConst.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwPosixDispatcher.h"
#include "serial/protocol/SwAbsPcl.h"
#include "serial/protocol/SwXModem.h"
#include "support/LineSimFixture.h"
#include "support/Patience.h"

namespace {

using namespace std::chrono_literals;
using namespace enginetest;
using namespace bothends;
using testwait::kPatience;

class XmodemLineTest : public LrzszLineTest {
 protected:
  XmodemLineTest() : LrzszLineTest({"sx", "rx", "socat"}) {}

  // rx as a peer. rx flushes its terminal as it exits, right after acknowledging the end
  // of transmission; on a loaded machine that flush can take the acknowledgement off a pty
  // before it was passed on. Behind socat, rx's terminal is a socket and the byte is safe.
  ChildProcess& Rx(const std::vector<std::string>& args) {
    std::string cmd = "EXEC:rx";
    for (const auto& a : args) cmd += " " + a;
    return StartPeer({"socat", "-", cmd});
  }

  ChildProcess& Peer(const std::vector<std::string>& argv) { return PeerOnOpenLine(argv); }
};

// ---- Clean line, lrzsz on the far side -----------------------------------------------

struct SendCase {
  const char* name;
  std::uint8_t type;
  std::vector<std::string> rx;
  std::size_t size;
  std::size_t block;
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class XmodemSendTest : public XmodemLineTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(XmodemSendTest, ReachesRxPaddedToAWholeBlock) {
  const SendCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--timing", Path("timing.txt")}));
  const std::string data = MakeData(c.size);
  WriteFile(Path("site.bin"), data);
  std::vector<std::string> argv(c.rx.begin() + 1, c.rx.end());
  argv.push_back("got.bin");

  // The sender first: what the receiver says before the sender is ready is discarded.
  Engine e;
  e.Init(c.type);
  e.Send(Path("site.bin"));
  ChildProcess& rx = Rx(argv);
  ASSERT_TRUE(e.sink.WaitFinish(60s));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rx.Wait(20s), 0);
  EXPECT_TRUE(PaddedEqual(ReadWholeFile(Path("got.bin")), data, c.block));
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfTransmitStart, lfTransmitOk}));
  EXPECT_EQ(e.sink.firstReports, 1);
  EXPECT_EQ(e.sink.lastReports, 1);
  e.Read([&](const TProtocolData& p) {
    EXPECT_EQ(p.ProtocolStatus, psEndFile);
    EXPECT_EQ(p.FileLength, static_cast<std::int32_t>(c.size));
    EXPECT_EQ(p.InProgress, 0);
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(
    Variants, XmodemSendTest,
    ::testing::Values(SendCase{"Crc", ptXmodemCRC, {"rx", "-c"}, 10322, 128},
                      SendCase{"OneK", ptXmodem1K, {"rx", "-c"}, 10322, 1024},
                      SendCase{"OneKGFollowsACrcReceiver", ptXmodem1KG, {"rx", "-c"}, 10322, 1024},
                      SendCase{"Checksum", ptXmodem, {"rx"}, 10322, 128},
                      SendCase{"CrcSenderFollowsAChecksumReceiver", ptXmodemCRC, {"rx"}, 3000, 128},
                      SendCase{"EmptyFile", ptXmodemCRC, {"rx", "-c"}, 0, 128},
                      SendCase{"ExactBlocks", ptXmodemCRC, {"rx", "-c"}, 8192, 128}),
    CaseName);

struct ReceiveCase {
  const char* name;
  std::uint8_t type;
  std::vector<std::string> sx;
  std::size_t size;
};
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class XmodemReceiveTest : public XmodemLineTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(XmodemReceiveTest, TakesWhatSxSends) {
  const ReceiveCase& c = GetParam();
  ASSERT_TRUE(StartLine({}));
  const std::string data = MakeData(c.size, 3);
  WriteFile(Path("out.bin"), data);
  std::vector<std::string> argv = c.sx;
  argv.push_back("out.bin");
  ChildProcess& sx = Peer(argv);

  Engine e;
  e.Init(c.type);
  e.Receive(Path("in.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(60s));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sx.Wait(20s), 0);
  EXPECT_TRUE(PaddedEqual(ReadWholeFile(Path("in.bin")), data, 128));
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveStart, lfReceiveOk}));
  e.Read([&](const TProtocolData& p) {
    EXPECT_EQ(p.ProtocolStatus, psEndFile);
    EXPECT_FALSE(p.FileOpen);
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Peers, XmodemReceiveTest,
                         ::testing::Values(ReceiveCase{"Sx", ptXmodemCRC, {"sx"}, 10322},
                                           ReceiveCase{"SxOneK", ptXmodemCRC, {"sx", "-k"}, 10322},
                                           ReceiveCase{"SxChecksum", ptXmodem, {"sx"}, 4000}),
                         CaseName);

// A block that needs longer on the line than the wait for its reply: the wait counts from
// when the block can have left, not from when the device took it, so nothing is sent twice.
TEST_F(XmodemLineTest, TheReplyWaitStartsOnceTheBlockHasLeft) {
  ASSERT_TRUE(StartLine({"--baud", "9600"}));
  const std::string data = MakeData(3000);
  WriteFile(Path("site.bin"), data);
  Engine e;
  e.Init(ptXmodem1K);
  xpSetBlockWait(e.P(), 9);  // half a second; a 1K block takes 1.07 s at 9600
  e.Send(Path("site.bin"));
  ChildProcess& rx = Rx({"-c", "got.bin"});
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rx.Wait(20s), 0);
  EXPECT_TRUE(PaddedEqual(ReadWholeFile(Path("got.bin")), data, 1024));
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), 0u);
}

TEST_F(XmodemLineTest, AnExistingTargetIsKeptAndTheNewFileTakesADollarName) {
  ASSERT_TRUE(StartLine({}));
  const std::string data = MakeData(1000, 5);
  WriteFile(Path("out.bin"), data);
  WriteFile(Path("data.bin"), "old contents");
  ChildProcess& sx = Peer({"sx", "out.bin"});

  Engine e;
  e.Init(ptXmodemCRC);
  apSetOverwriteOption(e.P(), wfWriteRename);
  e.Receive(Path("data.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(60s));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sx.Wait(20s), 0);
  EXPECT_EQ(ReadWholeFile(Path("data.bin")), "old contents");
  EXPECT_TRUE(PaddedEqual(ReadWholeFile(Path("$ata.bin")), data, 128));
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return std::string(p.PathName); }), Path("$ata.bin"));
}

TEST_F(XmodemLineTest, AnExistingTargetWithWriteFailIsSkipped) {
  ASSERT_TRUE(StartLine({}));
  WriteFile(Path("data.bin"), "old contents");
  Engine e;
  e.Init(ptXmodemCRC);
  apSetOverwriteOption(e.P(), wfWriteFail);
  e.Receive(Path("data.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCantWriteFile);
  EXPECT_EQ(ReadWholeFile(Path("data.bin")), "old contents");
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveStart, lfReceiveSkip}));
}

TEST_F(XmodemLineTest, ARefusedFileIsNotCreated) {
  ASSERT_TRUE(StartLine({}));
  Engine e;
  e.Init(ptXmodemCRC);
  e.sink.accept = false;
  e.Receive(Path("data.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecFileRejected);
  EXPECT_FALSE(std::filesystem::exists(Path("data.bin")));
}

TEST_F(XmodemLineTest, AMissingFileToSendFinishesWithItsCode) {
  ASSERT_TRUE(StartLine({}));
  Engine e;
  e.Init(ptXmodemCRC);
  e.Send(Path("nothing.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecFileNotFound);
  EXPECT_EQ(e.sink.errors, std::vector<std::int32_t>{ecFileNotFound});
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfTransmitStart, lfTransmitFail}));
}

// ---- Faults on the line ----------------------------------------------------------------

struct FaultCase {
  const char* name;
  bool weSend;
  std::vector<std::string> line;
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class XmodemFaultTest : public XmodemLineTest, public ::testing::WithParamInterface<FaultCase> {};

// Every fault the protocol can repair ends with the same data, and a success is never
// reported for anything else.
TEST_P(XmodemFaultTest, IsRepairedWithIdenticalData) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(StartLine(c.line));
  const std::string data = MakeData(3000, 7);
  Engine e;
  e.Init(ptXmodemCRC);
  std::string received;
  if (c.weSend) {
    WriteFile(Path("site.bin"), data);
    e.Send(Path("site.bin"));
    ChildProcess& rx = Rx({"-c", "got.bin"});
    ASSERT_TRUE(e.sink.WaitFinish(90s));
    EXPECT_EQ(rx.Wait(20s), 0);
    received = ReadWholeFile(Path("got.bin"));
  } else {
    WriteFile(Path("out.bin"), data);
    ChildProcess& sx = Peer({"sx", "out.bin"});
    e.Receive(Path("in.bin"));
    ASSERT_TRUE(e.sink.WaitFinish(90s));
    EXPECT_EQ(sx.Wait(20s), 0);
    received = ReadWholeFile(Path("in.bin"));
  }
  EXPECT_EQ(*e.sink.finish, 0) << Line().Log();
  EXPECT_TRUE(PaddedEqual(received, data, 128));
  EXPECT_NE(Line().Log().find(" byte "), std::string::npos) << "the fault never happened";
}

// a2b carries what we send (blocks when sending), b2a what the peer sends. Byte 0 of a
// direction is the first byte of block 1 for the sending side.
INSTANTIATE_TEST_SUITE_P(
    Faults, XmodemFaultTest,
    ::testing::Values(FaultCase{"SendFlippedData", true, {"--flip", "a2b:150:3"}},
                      FaultCase{"SendFlippedCrc", true, {"--flip", "a2b:264:0"}},
                      FaultCase{"SendDroppedByte", true, {"--drop", "a2b:200"}},
                      FaultCase{"SendDroppedBlock", true, {"--drop-block", "a2b:3"}},
                      FaultCase{"SendAckTurnedNak", true, {"--ack-to-nak", "b2a:2"}},
                      FaultCase{"ReceiveFlippedData", false, {"--flip", "b2a:150:3"}},
                      FaultCase{"ReceiveFlippedCrc", false, {"--flip", "b2a:265:1"}},
                      FaultCase{"ReceiveFlippedComplement", false, {"--flip", "b2a:135:2"}},
                      FaultCase{"ReceiveDroppedByte", false, {"--drop", "b2a:200"}},
                      FaultCase{"ReceiveDroppedBlock", false, {"--drop-block", "b2a:3"}},
                      FaultCase{"ReceiveRepeatedBlock", false, {"--repeat-block", "b2a:2"}}),
    CaseName);

// ACKs of a 1K transfer turned into NAKs: the receiver holds the block the sender keeps
// repeating. However it ends, a success on either side means the file arrived whole.
struct AckFaultCase {
  const char* name;
  const char* acks;  // the ACKs, counted from 1, that reach us as NAKs
  bool repairable;
};
void PrintTo(const AckFaultCase& c, std::ostream* os) { *os << c.name; }

class XmodemOneKAckFaultTest : public XmodemLineTest, public ::testing::WithParamInterface<AckFaultCase> {};

TEST_P(XmodemOneKAckFaultTest, ASuccessAlwaysMeansAnIdenticalFile) {
  const AckFaultCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--ack-to-nak", std::string("b2a:") + c.acks}));
  const std::string data = MakeData(10322, 8);
  WriteFile(Path("site.bin"), data);
  Engine e;
  e.Init(ptXmodem1K);
  e.Send(Path("site.bin"));
  ChildProcess& rx = Rx({"-c", "got.bin"});
  ASSERT_TRUE(e.sink.WaitFinish(120s));
  const int rxStatus = rx.Wait(60s);
  const std::string got = ReadWholeFile(Path("got.bin"));
  if (*e.sink.finish == 0 || rxStatus == 0) {
    EXPECT_TRUE(PaddedEqual(got, data, 1024)) << "finish " << *e.sink.finish << ", rx " << rxStatus;
  }
  EXPECT_EQ(*e.sink.finish == 0, c.repairable) << *e.sink.finish;
  if (!c.repairable) {
    EXPECT_EQ(*e.sink.finish, ecTooManyErrors);
  }
}

INSTANTIATE_TEST_SUITE_P(OneK, XmodemOneKAckFaultTest,
                         ::testing::Values(AckFaultCase{"FirstBlockSixTimes", "1-6", false},
                                           AckFaultCase{"SecondBlockSixTimes", "2-7", false},
                                           AckFaultCase{"FirstBlockThreeTimes", "1-3", true}),
                         CaseName);

// A receiver on a line that carries only noise ends with a failure, never a success.
struct NoiseCase {
  const char* name;
  const char* command;  // the far side's program, writing to the line
};
void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name; }

class XmodemNoiseTest : public XmodemLineTest, public ::testing::WithParamInterface<NoiseCase> {};

TEST_P(XmodemNoiseTest, EndsTheReceptionWithAFailure) {
  const NoiseCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "9600"}));
  Engine e;
  e.Init(ptXmodemCRC);
  const auto start = std::chrono::steady_clock::now();
  e.Receive(Path("in.bin"));
  StartPeer({"sh", "-c", c.command});
  // Only a guard against a hang: how long it takes is no business of this test's.
  ASSERT_TRUE(e.sink.WaitFinish(300s));
  std::fprintf(stderr, "noise (%s) ended after %.1f s with %d\n", c.name,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), *e.sink.finish);
  EXPECT_NE(*e.sink.finish, 0);
  EXPECT_EQ(e.sink.logs.back(), lfReceiveFail);
}

INSTANTIATE_TEST_SUITE_P(Lines, XmodemNoiseTest,
                         ::testing::Values(NoiseCase{"Letters", "yes abcdefghij | tr -d '\\n'"},
                                           NoiseCase{"RandomBytes", "exec cat /dev/urandom"}),
                         CaseName);

TEST_F(XmodemLineTest, ASenderWhoseReceiverFallsSilentGivesUpWithTooManyErrors) {
  // rx sends its 'C' and two ACKs, then nothing reaches us any more.
  ASSERT_TRUE(StartLine({"--silent-after", "b2a:3"}));
  WriteFile(Path("site.bin"), MakeData(10322));
  Engine e;
  e.Init(ptXmodemCRC);
  e.Send(Path("site.bin"));
  Rx({"-c", "got.bin"});
  ASSERT_TRUE(e.sink.WaitFinish(180s));
  EXPECT_EQ(*e.sink.finish, ecTooManyErrors);
  EXPECT_EQ(e.sink.logs.back(), lfTransmitFail);
}

TEST_F(XmodemLineTest, AReceiverWhoseSenderFallsSilentGivesUpWithTooManyErrors) {
  ASSERT_TRUE(StartLine({"--silent-after", "b2a:300"}));
  WriteFile(Path("out.bin"), MakeData(10322));
  Peer({"sx", "out.bin"});
  Engine e;
  e.Init(ptXmodemCRC);
  apSetHandshakeWait(e.P(), 55, 0);  // 3 s between our NAKs keeps the test short
  e.Receive(Path("in.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(180s));
  EXPECT_EQ(*e.sink.finish, ecTooManyErrors);
  EXPECT_EQ(e.sink.logs.back(), lfReceiveFail);
}

TEST_F(XmodemLineTest, ThreeCansFromTheSenderCancelTheReception) {
  // Before the third block's SOH: between blocks, as a cancelling sender sends them.
  ASSERT_TRUE(StartLine({"--insert-can", "b2a:266:3"}));
  WriteFile(Path("out.bin"), MakeData(3000));
  Peer({"sx", "out.bin"});
  Engine e;
  e.Init(ptXmodemCRC);
  e.Receive(Path("in.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs.back(), lfReceiveFail);
}

TEST_F(XmodemLineTest, CansFromTheReceiverCancelTheSending) {
  // In place of rx's second ACK (b2a byte 0 is its 'C').
  ASSERT_TRUE(StartLine({"--insert-can", "b2a:2:3"}));
  WriteFile(Path("site.bin"), MakeData(3000));
  Engine e;
  e.Init(ptXmodemCRC);
  e.Send(Path("site.bin"));
  Rx({"-c", "got.bin"});
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs.back(), lfTransmitFail);
}

// ---- Our engine on both ends of a faulty line ---------------------------------------------

// The receiving engine on the far side.
class FarEngine {
 public:
  explicit FarEngine(const std::string& dir) : far_(dir, [](PProtocolData& P) { apDoneProtocol(P); }) {}

  void Receive(std::uint8_t type, const std::string& path) {
    PProtocolData& P = far_.P;
    ASSERT_EQ(xpInit(P, far_.Port(), type != ptXmodem, type == ptXmodem1K || type == ptXmodem1KG,
                     type == ptXmodem1KG, 0),
              0);
    apSetProtocolWindow(P, sink.Wnd());
    Quicken(P, false);
    apSetReceiveFilename(P, path);
    apStartProtocol(P, P->ProtocolType, xpReceive, xpPrepareReceive);
  }

  ProtocolSink sink;

 private:
  FarPort far_;
};

struct Variant {
  const char* name;
  std::uint8_t type;
  std::size_t frame;  // bytes of a block on the line
};

// A flip and a drop of each kind of byte in a file of two blocks, the second short: data
// and block number of the second block, the receiver's handshake, its ACK of the first
// block, the sender's two EOTs and the replies to them. a2b is the sender's direction.
std::vector<LineFaultCase> LineFaultCases() {
  const Variant variants[] = {
      {"Checksum", ptXmodem, 132}, {"Crc", ptXmodemCRC, 133}, {"OneK", ptXmodem1K, 1029}, {"OneKG", ptXmodem1KG, 1029}};
  std::vector<LineFaultCase> cases;
  for (const Variant& v : variants) {
    const bool g = v.type == ptXmodem1KG;
    const std::size_t eot = 2 * v.frame;
    // b2a: handshake, an ACK per block (not in G), NAK to the first EOT, ACK to the second.
    const std::size_t eotNak = g ? 1 : 3;
    // What a flip and a drop of the byte lead to. Noise at the end of a stream, which
    // allows no error, and a second EOT taken for noise (three NAKs to the EOTs that follow)
    // may end in a failure with the file whole.
    const Outcome endNoise = g ? Outcome::kEither : Outcome::kWhole;
    struct Spot {
      const char* what;
      std::string at;
      Outcome flipped;
      Outcome dropped;
      std::int32_t code;
    };
    const Outcome dataFault = g ? Outcome::kFails : Outcome::kWhole;
    std::vector<Spot> spots{
        {"Data", "a2b:" + std::to_string(v.frame + 50), dataFault, dataFault, ecTooManyErrors},
        {"Handshake", "b2a:0", Outcome::kWhole, Outcome::kWhole, 0},
        {"FirstEot", "a2b:" + std::to_string(eot), endNoise, endNoise, 0},
        {"SecondEot", "a2b:" + std::to_string(eot + 1), Outcome::kEither, Outcome::kWhole, 0},
        {"EotNak", "b2a:" + std::to_string(eotNak), endNoise, Outcome::kWhole, 0},
        {"EotAck", "b2a:" + std::to_string(eotNak + 1), Outcome::kWhole, Outcome::kWhole, 0},
    };
    if (!g) spots.push_back({"Ack", "b2a:1", Outcome::kWhole, Outcome::kWhole, 0});
    for (const Spot& s : spots) {
      cases.push_back({std::string(v.name) + "_" + s.what + "Flipped", v.type, {"--flip", s.at}, s.flipped, s.code});
      cases.push_back({std::string(v.name) + "_" + s.what + "Dropped", v.type, {"--drop", s.at}, s.dropped, s.code});
    }
    // The block number of the second block: a bad complement.
    cases.push_back({std::string(v.name) + "_BlockNumberFlipped", v.type,
                     {"--flip", "a2b:" + std::to_string(v.frame + 1)}, g ? Outcome::kFails : Outcome::kWhole,
                     ecSequenceError});
  }
  for (LineFaultCase& c : cases)
    if (c.type == ptXmodem) c.line.push_back("--checksum-blocks");
  return cases;
}

class XmodemBothEndsTest : public LrzszLineTest, public ::testing::WithParamInterface<LineFaultCase> {
 protected:
  XmodemBothEndsTest() : LrzszLineTest({}) {}
};

// A fault anywhere ends with the same file on the receiver's side, or with a failure it
// reports: never with a success over a damaged or short file.
TEST_P(XmodemBothEndsTest, EndsWithTheSameFileOrAReportedFailure) {
  const LineFaultCase& c = GetParam();
  ASSERT_TRUE(StartLine(c.line));
  const bool oneK = c.type == ptXmodem1K || c.type == ptXmodem1KG;
  const std::string data = MakeData(oneK ? 1500 : 200, 9);
  WriteFile(Path("out.bin"), data);
  Engine tx;
  tx.Init(c.type);
  Quicken(tx.P(), true);
  FarEngine rx(Dir());
  rx.Receive(c.type, Path("in.bin"));
  tx.Send(Path("out.bin"));
  ASSERT_TRUE(rx.sink.WaitFinish(kPatience));
  ASSERT_TRUE(tx.sink.WaitFinish(kPatience));
  const std::string got = ReadWholeFile(Path("in.bin"));
  const std::size_t block = oneK ? 1024 : 128;
  ExpectOutcome(c, *rx.sink.finish, rx.sink.logs, *tx.sink.finish, PaddedEqual(got, data, block));
  EXPECT_NE(Line().Log().find(" byte "), std::string::npos) << "the fault never happened";
}

INSTANTIATE_TEST_SUITE_P(Faults, XmodemBothEndsTest, ::testing::ValuesIn(LineFaultCases()), CaseName);

// ---- Scripted peers on a pty --------------------------------------------------------------

class XmodemPtyTest : public EnginePtyTest {
 protected:
  // Sends a file of 100 bytes (data) with CRC blocks: the receiver asks, and the one block
  // comes, unanswered yet.
  void SendUpToTheOnlyBlock(Engine& e, std::string& data) {
    data = MakeData(100);
    WriteFile(Path("site.bin"), data);
    e.Init(ptXmodemCRC);
    e.Send(Path("site.bin"));
    const std::uint8_t c = ChrC;
    ASSERT_TRUE(pty_.Write(&c, 1));
    EXPECT_EQ(ReadPumping(e, 133, kPatience), Block(1, data));
  }
};

TEST_F(XmodemPtyTest, ABadComplementIsNakedAndTheBlockTakenWhenRepeated) {
  Engine e;
  e.Init(ptXmodemCRC);
  e.Receive(Path("in.bin"));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
  const std::string data = MakeData(128, 1);
  auto bad = Block(1, data, true);
  ASSERT_TRUE(pty_.Write(bad.data(), bad.size()));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
  auto good = Block(1, data);
  ASSERT_TRUE(pty_.Write(good.data(), good.size()));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  // A repeat of the block just taken is acknowledged and not written twice.
  ASSERT_TRUE(pty_.Write(good.data(), good.size()));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  EndOfTransmission(e);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("in.bin")), data);
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), 1u);
}

TEST_F(XmodemPtyTest, AGoodBlockWithAnUnexpectedNumberCancels) {
  Engine e;
  e.Init(ptXmodemCRC);
  e.Receive(Path("in.bin"));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
  auto block = Block(5, "x");
  ASSERT_TRUE(pty_.Write(block.data(), block.size()));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecSequenceError);
  const auto sent = SentInAll(e);
  const std::uint8_t cans[] = {cCan, cCan, cCan};
  EXPECT_NE(std::search(sent.begin(), sent.end(), std::begin(cans), std::end(cans)), sent.end());
}

TEST_F(XmodemPtyTest, SilenceAfterAGoodBlockIsAnsweredWithNak) {
  Engine e;
  e.Init(ptXmodemCRC);
  xpSetBlockWait(e.P(), 9);  // half a second
  e.Receive(Path("in.bin"));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
  auto block = Block(1, "first");
  ASSERT_TRUE(pty_.Write(block.data(), block.size()));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
}

TEST_F(XmodemPtyTest, ThreeNaksToTheEndOfTransmissionGiveUp) {
  Engine e;
  std::string data;
  ASSERT_NO_FATAL_FAILURE(SendUpToTheOnlyBlock(e, data));
  const std::uint8_t ack = cAck;
  ASSERT_TRUE(pty_.Write(&ack, 1));
  const std::uint8_t nak = cNak;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot}) << i;
    ASSERT_TRUE(pty_.Write(&nak, 1));
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecTooManyErrors);
}

// A cancel that comes right behind the last block's ACK ends the sending: the end of
// transmission does not drop it with the stale replies and wait out its time-outs.
TEST_F(XmodemPtyTest, ACancelBehindTheLastAckEndsTheSendingAtOnce) {
  Engine e;
  std::string data;
  ASSERT_NO_FATAL_FAILURE(SendUpToTheOnlyBlock(e, data));
  const std::uint8_t ackThenCancel[] = {cAck, cCan, cCan, cCan};
  ASSERT_TRUE(pty_.Write(ackThenCancel, sizeof ackThenCancel));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
}

// A byte on the reply line that is no ACK, NAK or CAN is skipped, and the sender waits on
// for the reply; taken for a refusal, the block would go out twice and the receiver's ACK of
// the first copy would answer the second, putting the sender a block ahead.
TEST_F(XmodemPtyTest, AByteThatIsNoReplyIsSkipped) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> replies;  // to block 1
    std::uint8_t next;                  // the block that follows
    std::uint32_t errors;
  };
  const Case cases[] = {
      {"a stray byte before the ACK", {0x41, cAck}, 2, 0},
      {"a repeated handshake before the ACK", {ChrC, cAck}, 2, 0},
      {"a stray byte before a NAK", {0x41, cNak}, 1, 1},
  };
  const std::string data = MakeData(200, 3);
  WriteFile(Path("site.bin"), data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.Init(ptXmodemCRC);
    e.Send(Path("site.bin"));
    const std::uint8_t start = ChrC, ack = cAck;
    ASSERT_TRUE(pty_.Write(&start, 1));
    ASSERT_EQ(ReadPumping(e, 133, kPatience), Block(1, data.substr(0, 128)));
    ASSERT_TRUE(pty_.Write(c.replies.data(), c.replies.size()));
    const auto next = ReadPumping(e, 133, kPatience);
    ASSERT_EQ(next.size(), 133u);
    EXPECT_EQ(next[1], c.next);
    if (c.next == 1) {
      ASSERT_TRUE(pty_.Write(&ack, 1));
      ASSERT_EQ(ReadPumping(e, 133, kPatience), Block(2, data.substr(128)));
    } else {
      EXPECT_EQ(next, Block(2, data.substr(128)));
    }
    ASSERT_TRUE(pty_.Write(&ack, 1));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot});
    ASSERT_TRUE(pty_.Write(&ack, 1));
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, 0);
    EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), c.errors);
    EXPECT_TRUE(SentInAll(e).empty());  // nothing else went out
  }
}

// A device that says it still holds bytes of what was written while the test says so.
class HeldOutputDispatcher : public TSioPosixDispatcher {
 public:
  explicit HeldOutputDispatcher(void* owner) : TSioPosixDispatcher(owner) {}
  ~HeldOutputDispatcher() override { Shutdown(); }
  std::int32_t DeviceOutQueue() override { return held ? 1 : TSioPosixDispatcher::DeviceOutQueue(); }
  static inline std::atomic<bool> held{false};
};

// The receiver cannot answer a block before all of it has left: an ACK that came earlier
// answered an earlier block (a late duplicate) or is noise, and the block's reply is still
// to come. Here none comes, so the block goes again after the reply time-out.
TEST_F(XmodemPtyTest, AnAckWhileTheBlockStillLeavesAnswersNothing) {
  SetDispatcherFactory([](void* owner) { return new HeldOutputDispatcher(owner); });
  Engine e;
  SetDispatcherFactory({});
  struct Release {
    ~Release() { HeldOutputDispatcher::held = false; }  // before the port closes
  } release;
  e.Init(ptXmodemCRC);
  xpSetBlockWait(e.P(), 9);  // half a second
  const std::string data = MakeData(200, 4);
  WriteFile(Path("site.bin"), data);
  e.Send(Path("site.bin"));
  const std::uint8_t start = ChrC, ack = cAck;
  ASSERT_TRUE(pty_.Write(&start, 1));
  ASSERT_EQ(ReadPumping(e, 133, kPatience), Block(1, data.substr(0, 128)));
  HeldOutputDispatcher::held = true;
  ASSERT_TRUE(pty_.Write(&ack, 1));
  EXPECT_EQ(ReadPumping(e, 133, kPatience), Block(1, data.substr(0, 128)));
  HeldOutputDispatcher::held = false;
  ASSERT_TRUE(pty_.Write(&ack, 1));
  EXPECT_EQ(ReadPumping(e, 133, kPatience), Block(2, data.substr(128)));
  ASSERT_TRUE(pty_.Write(&ack, 1));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot});
  ASSERT_TRUE(pty_.Write(&ack, 1));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
}

// The panel starts its receiver as soon as it has its answer: a 'C' that came before the
// sender started is answered with the first block at once, while what came before it is
// dropped.
TEST_F(XmodemPtyTest, AHandshakeThatCameBeforeTheStartIsAnsweredAtOnce) {
  const std::string data = MakeData(100);
  WriteFile(Path("site.bin"), data);
  Engine e;
  e.Init(ptXmodemCRC);
  const std::uint8_t early[] = {0x01, 0x12, ChrC, 0x34};
  const std::uint8_t c = ChrC;
  for (bool handshake : {true, false}) {
    SCOPED_TRACE(handshake ? "with a 'C' waiting" : "with no 'C' waiting");
    if (handshake)
      ASSERT_TRUE(pty_.Write(early, 3));  // ends with the 'C'
    else
      ASSERT_TRUE(pty_.Write(early + 3, 1));
    ASSERT_TRUE(PumpUntil(e, [&] { return e.Port().InBuffUsed() == (handshake ? 3u : 1u); }, kPatience));
    e.sink.finish.reset();
    e.Send(Path("site.bin"));
    if (!handshake) {
      // Nothing goes out until the receiver asks.
      EXPECT_TRUE(ReadPumping(e, 1, 300ms).empty());
      ASSERT_TRUE(pty_.Write(&c, 1));
    }
    EXPECT_EQ(ReadPumping(e, 133, kPatience), Block(1, data));
    const std::uint8_t ack = cAck;
    ASSERT_TRUE(pty_.Write(&ack, 1));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot});
    ASSERT_TRUE(pty_.Write(&ack, 1));
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, 0);
  }
}

// The read hook of a disk that fails on the second block.
bool FailingRead(PProtocolData P, std::uint8_t* block, std::uint32_t& count) {
  if (P->FileOfs >= 128) {
    apProtocolError(P, -100);
    count = 0;
    return true;
  }
  return aapReadProtocolBlock(P, block, count);
}

TEST_F(XmodemPtyTest, ADiskReadErrorCancelsInsteadOfEndingTheFileShort) {
  WriteFile(Path("site.bin"), MakeData(1000));
  Engine e;
  e.Init(ptXmodemCRC);
  e.P()->ReadProtocolBlock = FailingRead;
  e.Send(Path("site.bin"));
  const std::uint8_t c = ChrC, ack = cAck;
  ASSERT_TRUE(pty_.Write(&c, 1));
  EXPECT_EQ(ReadPumping(e, 133, kPatience).size(), 133u);
  ASSERT_TRUE(pty_.Write(&ack, 1));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, -100);
  const auto sent = SentInAll(e);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{cCan, cCan, cCan, cBs, cBs, cBs}));
  EXPECT_EQ(e.sink.logs.back(), lfTransmitFail);
}

// The receiver may hold a 1024-byte block whose ACKs were damaged: a 128-byte resend would
// be taken as its duplicate and the next as the following block. Too many errors end the
// transfer instead.
TEST_F(XmodemPtyTest, AOneKBlockRefusedTooOftenCancelsWithoutFallingBack) {
  WriteFile(Path("site.bin"), MakeData(3000, 4));
  Engine e;
  e.Init(ptXmodem1K);
  e.Send(Path("site.bin"));
  const std::uint8_t c = ChrC, nak = cNak;
  ASSERT_TRUE(pty_.Write(&c, 1));
  for (int i = 0; i < 6; ++i) {  // more than MaxBlockErrors refusals of the 1024-byte block
    const auto block = ReadPumping(e, 1029, kPatience);
    ASSERT_EQ(block.size(), 1029u) << i;
    EXPECT_EQ(block[0], cStx);
    EXPECT_EQ(block[1], 1);
    ASSERT_TRUE(pty_.Write(&nak, 1));
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecTooManyErrors);
  EXPECT_EQ(SentInAll(e), (std::vector<std::uint8_t>{cCan, cCan, cCan, cBs, cBs, cBs}));
  EXPECT_EQ(e.sink.logs.back(), lfTransmitFail);
}

// A streaming sender whose receiver asks for CRC blocks sends 1024-byte blocks that each
// wait for their ACK, and ends only on the reply to its own end of transmission.
TEST_F(XmodemPtyTest, AStreamingSenderFollowsAReceiverThatAsksForCrc) {
  const std::string data = MakeData(1500, 2);
  WriteFile(Path("site.bin"), data);
  Engine e;
  e.Init(ptXmodem1KG);
  e.Send(Path("site.bin"));
  const std::uint8_t c = ChrC, ack = cAck;
  ASSERT_TRUE(pty_.Write(&c, 1));
  std::string got;
  for (std::uint8_t n = 1; n <= 2; ++n) {
    const auto block = ReadPumping(e, 1029, kPatience);
    ASSERT_EQ(block.size(), 1029u) << int(n);
    EXPECT_EQ(block[1], n);
    got.append(block.begin() + 3, block.begin() + 1027);
    EXPECT_TRUE(ReadPumping(e, 1, 300ms).empty()) << "streamed on without the ACK of block " << int(n);
    ASSERT_TRUE(pty_.Write(&ack, 1));
  }
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot});
  EXPECT_FALSE(e.sink.finish.has_value());
  ASSERT_TRUE(pty_.Write(&ack, 1));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_TRUE(PaddedEqual(got, data, 1024));
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.ProtocolType; }), ptXmodem1K);
}

// The receiver's side of the same fault: the block it holds, again in another size, would
// shift the file.
TEST_F(XmodemPtyTest, ADuplicateInAnotherSizeCancelsTheReception) {
  Engine e;
  e.Init(ptXmodemCRC);
  e.Receive(Path("in.bin"));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
  const std::string data = MakeData(1024, 6);
  const auto big = Block(1, data, false, 1024);
  ASSERT_TRUE(pty_.Write(big.data(), big.size()));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  const auto small = Block(1, data.substr(0, 128));
  ASSERT_TRUE(pty_.Write(small.data(), small.size()));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecSequenceError);
  EXPECT_EQ(e.sink.logs.back(), lfReceiveFail);
}

// A line that carries only noise ends the reception with a failure, whatever end of
// transmission bytes come by: each of the receiver's replies is answered with the pattern.
TEST_F(XmodemPtyTest, NoiseEndsTheReceptionAsAFailureNeverAsASuccess) {
  const std::pair<const char*, std::string> cases[] = {
      {"letters", "abc"},
      {"two EOTs behind noise", "ab\x04\x04"},
      {"two EOTs at once", "\x04\x04"},
      {"an EOT behind noise", "q\x04"},
  };
  for (const auto& [what, pattern] : cases) {
    SCOPED_TRACE(what);
    Engine e;
    e.Init(ptXmodemCRC);
    xpSetBlockWait(e.P(), 9);  // half a second
    apSetHandshakeWait(e.P(), 9, 0);
    e.Receive(Path("in.bin"));
    int replies = 0;
    ASSERT_TRUE(PumpUntil(
        e,
        [&] {
          if (!pty_.Read(64, 1).empty()) {
            ++replies;
            EXPECT_TRUE(pty_.Write(pattern.data(), pattern.size()));
          }
          return e.sink.finish.has_value();
        },
        60s));
    EXPECT_EQ(*e.sink.finish, ecTooManyErrors) << replies << " replies";
    EXPECT_EQ(e.sink.logs.back(), lfReceiveFail);
    SentInAll(e);  // nothing of this engine's is left for the next
  }
}

// A sender that took a late ACK for the reply to a block the receiver refused goes on to
// the end of transmission: the file would end without that block. The receiver keeps
// refusing the end until the block comes whole; a refused block whose header was garbled
// may have been noise, and the end after it is taken.
TEST_F(XmodemPtyTest, TheEndIsRefusedWhileTheBlockRefusedIsOwed) {
  struct Case {
    const char* what;
    bool owed;
  };
  for (const Case& c : {Case{"a damaged check", true}, Case{"a cut block", true}, Case{"a garbled header", false}}) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.Init(ptXmodemCRC);
    xpSetBlockWait(e.P(), 9);  // half a second
    e.Receive(Path("in.bin"));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
    const auto first = Block(1, MakeData(128, 1));
    ASSERT_TRUE(pty_.Write(first.data(), first.size()));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
    auto second = Block(2, MakeData(128, 2), std::string(c.what) == "a garbled header");
    if (std::string(c.what) == "a damaged check") second[40] ^= 1;
    if (std::string(c.what) == "a cut block") second.resize(60);
    ASSERT_TRUE(pty_.Write(second.data(), second.size()));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
    const std::uint8_t eot = cEot;
    ASSERT_TRUE(pty_.Write(&eot, 1));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
    ASSERT_TRUE(pty_.Write(&eot, 1));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{c.owed ? cNak : cAck});
    if (c.owed) {
      // The sender gives up on the NAKs with its cancel sequence.
      const std::uint8_t cans[] = {cCan, cCan, cCan};
      ASSERT_TRUE(pty_.Write(cans, sizeof cans));
    }
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    if (c.owed) {
      EXPECT_NE(*e.sink.finish, 0);
      EXPECT_EQ(e.sink.logs.back(), lfReceiveFail);
    } else {
      EXPECT_EQ(*e.sink.finish, 0);
    }
    SentInAll(e);  // nothing of this engine's is left for the next
  }
}

// A sender's lone end of transmission after a block, then silence: the reception is done.
TEST_F(XmodemPtyTest, ALoneEndOfTransmissionFollowedBySilenceEndsTheReception) {
  Engine e;
  e.Init(ptXmodemCRC);
  xpSetBlockWait(e.P(), 9);
  e.Receive(Path("in.bin"));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
  const auto block = Block(1, "only");
  ASSERT_TRUE(pty_.Write(block.data(), block.size()));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  const std::uint8_t eot = cEot;
  ASSERT_TRUE(pty_.Write(&eot, 1));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("in.bin")).substr(0, 4), "only");
}

TEST_F(XmodemPtyTest, StreamingWithAnUnknownLineRateStillFinishes) {
  // ActCPS 0 feeds the computed FinishWait; it must not divide by it.
  const std::string data = MakeData(2000);
  WriteFile(Path("site.bin"), data);
  Engine e;
  e.Init(ptXmodem1KG);
  e.P()->ActCPS = 0;
  e.Send(Path("site.bin"));
  const std::uint8_t g = ChrG;
  ASSERT_TRUE(pty_.Write(&g, 1));
  const auto blocks = ReadPumping(e, 2 * 1029 + 1, 15s);
  ASSERT_EQ(blocks.size(), 2u * 1029 + 1);
  EXPECT_EQ(blocks[0], cStx);
  EXPECT_EQ(blocks[1029], cStx);
  EXPECT_EQ(blocks.back(), cEot);
  const std::uint8_t ack = cAck;
  ASSERT_TRUE(pty_.Write(&ack, 1));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
}

TEST_F(XmodemPtyTest, ACancelFromTheUserEndsTheSendingWithTheCancelSequence) {
  WriteFile(Path("site.bin"), MakeData(1000));
  Engine e;
  e.Init(ptXmodemCRC);
  e.Send(Path("site.bin"));
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  const auto sent = SentInAll(e);
  EXPECT_EQ(sent, (std::vector<std::uint8_t>{cCan, cCan, cCan, cBs, cBs, cBs}));
  EXPECT_EQ(e.sink.logs.back(), lfTransmitFail);
}

TEST_F(XmodemPtyTest, AReceiverThatNeverAnswersFallsBackToChecksumThenGivesUp) {
  Engine e;
  e.Init(ptXmodemCRC);
  apSetHandshakeWait(e.P(), 2, 0);  // 110 ms per try
  e.Receive(Path("in.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecTooManyErrors);
  const auto sent = SentInAll(e);
  std::string text(sent.begin(), sent.end());
  EXPECT_EQ(text.substr(0, 5), "CCCC\x15");
  EXPECT_EQ(text.find('C', 4), std::string::npos);
}

}  // namespace
