// A line that vanishes mid-transfer ends every engine, sending and receiving, soon and with
// the line's loss: the line simulator carries COM7 to COM8 with an engine of ours on each
// end, and ends while the file is on its way. Its pseudo-terminals' far ends close with it,
// which hangs up both ports as a pulled USB adapter hangs up its tty.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <system_error>

#include "serial/EngineFixture.h"
#include "serial/core/SlConst.h"
#include "support/LineSimFixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using enginetest::Engine;
using Clock = std::chrono::steady_clock;

// The behaviour is "within 2 s"; the bound only tells an end from a hang on a loaded machine.
constexpr auto kEndBound = 20s;
// Nine seconds of the paced line: no engine gets through it before the line goes, however
// late this thread runs.
constexpr std::size_t kFileSize = 100 << 10;
// The receiver has written the first of the file (its writer keeps 8 KB before it writes):
// the transfer is under way.
constexpr std::uintmax_t kUnderWay = 1;

struct HangUpCase {
  const char* name;
  std::uint8_t type;
};

const HangUpCase kCases[] = {
    {"Xmodem", ptXmodem},       {"XmodemCrc", ptXmodemCRC}, {"Xmodem1K", ptXmodem1K},
    {"Xmodem1KG", ptXmodem1KG}, {"Ymodem", ptYmodem},       {"YmodemG", ptYmodemG},
    {"Zmodem", ptZmodem},       {"Kermit", ptKermit},       {"Ascii", ptAscii},
};

void PrintTo(const HangUpCase& c, std::ostream* os) { *os << c.name; }

bool SingleFile(std::uint8_t type) { return type <= ptXmodem1KG || type == ptAscii; }

// Pumps this thread's messages, which both engines' windows get, until cond holds.
bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!cond()) {
    if (Clock::now() >= end) return false;
    if (PumpOneMessage() == 0) WaitForMessages(5);
  }
  return true;
}

std::uintmax_t SizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path, ec);
  return ec ? 0 : size;
}

class HangUpTest : public LineSimFixture, public ::testing::WithParamInterface<HangUpCase> {
 protected:
  void SetUp() override {
    LineSimFixture::SetUp();
    SetMainThread();
  }
};

// How one end finished after the line went.
void ExpectLineLost(Engine& e, const char* side, Clock::time_point lost, std::uint16_t failLog) {
  SCOPED_TRACE(side);
  ASSERT_TRUE(e.sink.WaitFinish(kEndBound)) << "no end within " << kEndBound.count() << " s";
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(e.sink.finishedAt - lost).count();
  std::printf("[ hang-up ] %s ended %lld ms after the line went\n", side, static_cast<long long>(ms));
  ::testing::Test::RecordProperty(std::string(side) + "_ms", static_cast<int>(ms));
  EXPECT_EQ(*e.sink.finish, ecAbortNoCarrier);
  // The last report and any error on the way name the line's loss, not a refused write.
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.ProtocolStatus; }), psAbortNoCarrier);
  for (const std::int32_t code : e.sink.errors) EXPECT_EQ(code, ecAbortNoCarrier);
  ASSERT_FALSE(e.sink.logs.empty());
  EXPECT_EQ(e.sink.logs.back(), failLog);
}

TEST_P(HangUpTest, BothEndsFinishWithTheLinesLoss) {
  const HangUpCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200"})) << Line().Log();
  const std::string dir = Dir();
  fs::create_symlink(PeerPath(), dir + "/COM8");
  fs::create_directories(dir + "/in");
  const std::string sent = dir + "/data.bin";
  // Letters: no end-of-file byte for the ASCII receiver, nothing escaped or compressed.
  enginetest::WriteFile(sent, enginetest::Letters(kFileSize));
  const std::string received = dir + "/in/data.bin";

  Engine receiver(115200, 8);
  receiver.Init(c.type);
  if (SingleFile(c.type)) {
    receiver.Receive(received);
  } else {
    receiver.ReceiveBatch(dir + "/in");
  }
  Engine sender(115200, 7);
  sender.Init(c.type);
  sender.Send(sent);

  const bool underWay =
      PumpUntil([&] { return SizeOf(received) >= kUnderWay || sender.sink.finish || receiver.sink.finish; }, 60s);
  ASSERT_TRUE(underWay) << "the transfer did not get going";
  ASSERT_FALSE(sender.sink.finish.has_value()) << "the sender finished before the line went";
  ASSERT_FALSE(receiver.sink.finish.has_value()) << "the receiver finished before the line went";
  // Measured from the line's stop, which includes the simulator's exit.
  const Clock::time_point lost = Clock::now();
  Line().Stop();

  ExpectLineLost(sender, "sender", lost, lfTransmitFail);
  ExpectLineLost(receiver, "receiver", lost, lfReceiveFail);
  EXPECT_LT(SizeOf(received), kFileSize);
}

INSTANTIATE_TEST_SUITE_P(Engines, HangUpTest, ::testing::ValuesIn(kCases), enginetest::CaseName);

}  // namespace
