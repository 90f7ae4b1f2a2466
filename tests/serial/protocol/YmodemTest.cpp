// The YMODEM engine end to end: batches sent to lrzsz's rb and received from its sb through
// the line simulator, and scripted peers on a pty for the exact header bytes, lengths and
// names a real peer will not produce on demand.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/BothEnds.h"
#include "serial/EngineFixture.h"
#include "serial/PtyPair.h"
#include "serial/core/SlConst.h"
#include "serial/protocol/SwYModem.h"
#include "support/LineSimFixture.h"
#include "support/Patience.h"
#include "support/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using namespace enginetest;
using namespace bothends;
using testwait::kPatience;
namespace fs = std::filesystem;

// The bytes a line simulator's side A sent, from its closing counts.
long BytesFromA(const std::string& log) {
  const auto at = log.find("a2b: ");
  return at == std::string::npos ? -1 : std::stol(log.substr(at + 5));
}

class YmodemLineTest : public LrzszLineTest {
 protected:
  YmodemLineTest() : LrzszLineTest({"sb", "rb", "socat"}) {}

  ChildProcess& Rb() { return Receiver("rb"); }
  // Started before us: its first block must find side B open. A streaming sb exits right
  // after its last header, which the flush of its terminal could take with it.
  ChildProcess& Sb(const std::vector<std::string>& args) { return Sender("sb", args); }

  // Two files with times to the second: one of the site file's size, one with a long name
  // (sb cuts names at 127 characters; we send longer ones in a 1K header).
  std::vector<std::string> MakeBatch(std::size_t nameLength) {
    const std::string longName(nameLength, 'n');
    const std::vector<std::pair<std::string, std::size_t>> files{{"a.bin", 10322}, {longName + ".bin", 3000}};
    std::vector<std::string> paths;
    std::uint8_t seed = 1;
    for (const auto& [name, size] : files) {
      paths.push_back(names_.Of(name));
      WriteFile(paths.back(), MakeData(size, seed++));
      SetMTime(paths.back(), 1714979289 + seed);
    }
    return paths;
  }

  ShortPaths names_{Dir()};

  static void ExpectSameFile(const std::string& sent, const std::string& got) {
    const std::string a = ReadWholeFile(got), b = ReadWholeFile(sent);
    EXPECT_TRUE(a == b) << got << ": " << a.size() << " bytes for " << b.size();
    EXPECT_EQ(MTimeOf(got), MTimeOf(sent)) << got;
  }
};

// ---- Sending to rb ------------------------------------------------------------------------

struct SendCase {
  const char* name;
  bool blocks128;
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class YmodemSendTest : public YmodemLineTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(YmodemSendTest, ABatchReachesRbWithItsLengthsAndTimes) {
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  const std::vector<std::string> files = MakeBatch(150);
  Engine e;
  e.Init(ptYmodem);
  ASSERT_EQ(ypSet128ByteBlocks(e.P(), GetParam().blocks128), 0);
  e.SendAll(files);
  ChildProcess& rb = Rb();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rb.Wait(kPatience), 0);
  for (const std::string& f : files) ExpectSameFile(f, Path("dest/" + fs::path(f).filename().string()));
  EXPECT_EQ(e.sink.logs,
            (std::vector<std::uint16_t>{lfTransmitStart, lfTransmitOk, lfTransmitStart, lfTransmitOk}));
  EXPECT_EQ(e.sink.lastReports, 1);
  e.Read([&](const TProtocolData& p) {
    EXPECT_EQ(p.InProgress, 0);
    EXPECT_FALSE(p.FileOpen);
    return 0;
  });
}

INSTANTIATE_TEST_SUITE_P(Blocks, YmodemSendTest,
                         ::testing::Values(SendCase{"OneK", false}, SendCase{"Blocks128", true}),
                         CaseName);

// ---- Receiving from sb --------------------------------------------------------------------

struct ReceiveCase {
  const char* name;
  std::uint8_t type;
  std::vector<std::string> sbArgs;
};
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class YmodemReceiveTest : public YmodemLineTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(YmodemReceiveTest, ABatchFromSbArrivesWithItsLengthsAndTimes) {
  const ReceiveCase& c = GetParam();
  ASSERT_TRUE(StartLine({}));
  const std::vector<std::string> files = MakeBatch(100);
  std::vector<std::string> args = c.sbArgs;
  for (const std::string& f : files) args.push_back(fs::path(f).filename());  // sb runs in Dir()
  ChildProcess& sb = Sb(args);
  Engine e;
  e.Init(c.type);
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sb.Wait(kPatience), 0);
  for (const std::string& f : files) ExpectSameFile(f, Path("dest/" + fs::path(f).filename().string()));
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveStart, lfReceiveOk, lfReceiveStart, lfReceiveOk}));
}

INSTANTIATE_TEST_SUITE_P(Peers, YmodemReceiveTest,
                         ::testing::Values(ReceiveCase{"Blocks128", ptYmodem, {}},
                                           ReceiveCase{"OneK", ptYmodem, {"-k"}},
                                           ReceiveCase{"Streaming", ptYmodemG, {"-k"}}),
                         CaseName);

TEST_F(YmodemLineTest, AStreamingReceiverAcknowledgesNoBlock) {
  ASSERT_TRUE(StartLine({}));
  const std::string data = MakeData(64 * 1024, 5);
  WriteFile(Path("big.bin"), data);
  ChildProcess& sb = Sb({"-k", "big.bin"});
  Engine e;
  e.Init(ptYmodemG);
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sb.Wait(kPatience), 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/big.bin")), data);
  Line().Stop();
  // 64 data blocks and two headers: a handshake per phase and the end-of-file replies only.
  const long sent = BytesFromA(Line().Log());
  EXPECT_GE(sent, 3);
  EXPECT_LT(sent, 16);
}

// sb -f sends the name as given, "../x" included.
TEST_F(YmodemLineTest, ANameClimbingOutOfTheFolderStaysInIt) {
  ASSERT_TRUE(StartLine({}));
  fs::create_directories(Path("src/sub"));
  WriteFile(Path("src/x"), MakeData(500, 2));
  ChildProcess sb;
  ASSERT_TRUE(sb.Start({"sb", "-f", "../x"}, {PeerPath(), "", Path("sb.log"), Path("src/sub")}));
  Engine e;
  e.Init(ptYmodem);
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sb.Wait(kPatience), 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/x")), MakeData(500, 2));
  EXPECT_FALSE(fs::exists(Path("x")));
}

// ---- Our engine on both ends of a faulty line ---------------------------------------------

// The receiving engine on the far side.
class FarEngine {
 public:
  explicit FarEngine(const std::string& dir) : far_(dir, [](PProtocolData& P) { ypDone(P); }) {}

  void ReceiveBatch(std::uint8_t type, const std::string& dir) {
    PProtocolData& P = far_.P;
    ASSERT_EQ(ypInit(P, far_.Port(), true, type == ptYmodemG, 0), 0);
    apSetProtocolWindow(P, sink.Wnd());
    Quicken(P, false);
    apSetDestinationDirectory(P, dir);
    apStartProtocol(P, P->ProtocolType, ypReceive, ypPrepareReceive);
  }

  ProtocolSink sink;

 private:
  FarPort far_;
};

// A batch of two files, 1500 bytes (two 1K blocks) and 300 (one), each with a 128-byte
// header. On a2b (the sender's direction): the first header at 0, its blocks at 133 and
// 1162, the EOTs at 2191 and 2192, the second file from 2193 on, and the closing header at
// 3357. On b2a the receiver's handshakes, ACKs and replies to the EOTs, in G mode without
// the ACKs of blocks and headers.
std::vector<LineFaultCase> LineFaultCases() {
  std::vector<LineFaultCase> cases;
  for (const bool g : {false, true}) {
    const std::uint8_t type = g ? ptYmodemG : ptYmodem;
    const char* variant = g ? "Streaming" : "Plain";
    const Outcome damage = g ? Outcome::kFails : Outcome::kWhole;
    // Noise at the end of a stream, which allows no error, and a second EOT taken for noise
    // may end in a failure with the file whole; so does a closing header that never comes
    // whole: the sender does not wait for its acknowledgement.
    const Outcome endNoise = g ? Outcome::kEither : Outcome::kWhole;
    struct Spot {
      const char* what;
      std::size_t at;
      bool a2b;
      Outcome flipped;
      Outcome dropped;
      std::int32_t code;
    };
    std::vector<Spot> spots{
        {"Header", 50, true, damage, damage, ecTooManyErrors},
        {"Data", 1162 + 50, true, damage, damage, ecTooManyErrors},
        {"HeaderHandshake", 0, false, Outcome::kWhole, Outcome::kWhole, 0},
        // A streaming sender takes no second request for the data.
        {"DataHandshake", g ? 1u : 2u, false, Outcome::kWhole, endNoise, 0},
        {"FirstEot", 2191, true, endNoise, endNoise, 0},
        {"SecondEot", 2192, true, Outcome::kEither, endNoise, 0},
        {"EotNak", g ? 2u : 5u, false, endNoise, Outcome::kWhole, 0},
        {"EotAck", g ? 3u : 6u, false, endNoise, endNoise, 0},
        {"NextHeaderHandshake", g ? 4u : 7u, false, Outcome::kWhole, Outcome::kWhole, 0},
        {"ClosingHandshake", g ? 8u : 13u, false, Outcome::kWhole, Outcome::kWhole, 0},
        {"ClosingHeader", 3357 + 50, true, Outcome::kEither, Outcome::kEither, 0},
        // A header that never starts: a streaming sender gives up the batch, and the
        // receiver may fail first on its own time-out.
        {"HeaderStart", 0, true, damage, damage, 0},
        {"SecondHeaderStart", 2193, true, damage, damage, 0},
    };
    if (!g) {
      spots.push_back({"HeaderAck", 1, false, Outcome::kWhole, Outcome::kWhole, 0});
      spots.push_back({"DataAck", 3, false, Outcome::kWhole, Outcome::kWhole, 0});
    }
    for (const Spot& s : spots) {
      const std::string at = std::string(s.a2b ? "a2b:" : "b2a:") + std::to_string(s.at);
      cases.push_back({std::string(variant) + "_" + s.what + "Flipped", type, {"--flip", at}, s.flipped, s.code});
      cases.push_back({std::string(variant) + "_" + s.what + "Dropped", type, {"--drop", at}, s.dropped, s.code});
    }
    // The block numbers' complements no longer match.
    cases.push_back({std::string(variant) + "_HeaderNumberFlipped", type, {"--flip", "a2b:1"}, damage, ecSequenceError});
    cases.push_back({std::string(variant) + "_DataNumberFlipped", type, {"--flip", "a2b:1163"}, damage, ecSequenceError});
  }
  return cases;
}

class YmodemBothEndsTest : public LrzszLineTest, public ::testing::WithParamInterface<LineFaultCase> {
 protected:
  YmodemBothEndsTest() : LrzszLineTest({}) {}
};

// A fault anywhere ends with every file of the batch the same on the receiver's side, or
// with a failure it reports: never with a success over a damaged, short or missing file.
TEST_P(YmodemBothEndsTest, EndsWithTheSameFilesOrAReportedFailure) {
  const LineFaultCase& c = GetParam();
  ASSERT_TRUE(StartLine(c.line));
  const std::vector<std::pair<std::string, std::string>> files{{"a.bin", MakeData(1500, 3)},
                                                               {"b.bin", MakeData(300, 4)}};
  std::vector<std::string> paths;
  for (const auto& [name, data] : files) {
    paths.push_back(Path(name));
    WriteFile(paths.back(), data);
  }
  Engine tx;
  tx.Init(c.type);
  Quicken(tx.P(), true);
  FarEngine rx(Dir());
  rx.ReceiveBatch(c.type, Path("dest"));
  tx.SendAll(paths);
  ASSERT_TRUE(rx.sink.WaitFinish(kPatience));
  ASSERT_TRUE(tx.sink.WaitFinish(kPatience));
  bool whole = true;
  for (const auto& [name, data] : files) whole = whole && ReadWholeFile(Path("dest/" + name)) == data;
  ExpectOutcome(c, *rx.sink.finish, rx.sink.logs, *tx.sink.finish, whole);
  EXPECT_NE(Line().Log().find(" byte "), std::string::npos) << "the fault never happened";
}

INSTANTIATE_TEST_SUITE_P(Faults, YmodemBothEndsTest, ::testing::ValuesIn(LineFaultCases()), CaseName);

// COM7 and, through "peer" as on the line simulator's side B, COM8 lead to two ptys whose
// masters a thread joins at 115200 baud, putting bytes on the line before a byte of a
// direction (0 a2b, from COM7; 1 b2a), counted from 0. It reads all that comes at once, so
// the ports' devices never show what the line still holds.
class JoinedPtys {
 public:
  struct Insert {
    int direction;
    std::size_t index;
    std::uint8_t byte;
  };

  explicit JoinedPtys(std::vector<Insert> inserts) : dir_("joined"), inserts_(std::move(inserts)) {
    for (int side = 0; side < 2; ++side) {
      char name[128] = {};
      if (openpty(&master_[side], &slave_[side], name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
      termios t{};
      tcgetattr(slave_[side], &t);
      cfmakeraw(&t);
      tcsetattr(slave_[side], TCSANOW, &t);
      fcntl(master_[side], F_SETFL, fcntl(master_[side], F_GETFL) | O_NONBLOCK);
      fs::create_symlink(name, dir_.Sub(side == 0 ? "COM7" : "peer"));
    }
    setenv("KORVANEX_SERIAL_DIR", dir_.Path().c_str(), 1);
    thread_ = std::thread([this] { Run(); });
  }
  ~JoinedPtys() {
    stop_ = true;
    thread_.join();
    unsetenv("KORVANEX_SERIAL_DIR");
    for (int side = 0; side < 2; ++side) {
      ::close(master_[side]);
      ::close(slave_[side]);
    }
  }
  JoinedPtys(const JoinedPtys&) = delete;
  JoinedPtys& operator=(const JoinedPtys&) = delete;

  const std::string& Dir() const { return dir_.Path(); }
  std::size_t Inserted() const { return inserted_; }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    constexpr auto kByteTime = std::chrono::nanoseconds(1'000'000'000 / 11520);
    std::size_t index[2] = {0, 0};
    std::vector<std::uint8_t> queue[2];
    Clock::time_point due[2] = {Clock::now(), Clock::now()};
    while (!stop_) {
      pollfd fds[2] = {{master_[0], POLLIN, 0}, {master_[1], POLLIN, 0}};
      poll(fds, 2, 1);
      for (int from = 0; from < 2; ++from) {
        std::uint8_t buffer[4096];
        const ssize_t n = (fds[from].revents & POLLIN) ? ::read(master_[from], buffer, sizeof buffer) : 0;
        // An idle line starts at once.
        if (n > 0 && queue[from].empty()) due[from] = std::max(due[from], Clock::now());
        for (ssize_t i = 0; i < n; ++i, ++index[from]) {
          for (const Insert& f : inserts_) {
            if (f.direction == from && f.index == index[from]) {
              queue[from].push_back(f.byte);
              ++inserted_;
            }
          }
          queue[from].push_back(buffer[i]);
        }
        // What the line has carried by now goes to the other side.
        const Clock::time_point now = Clock::now();
        std::size_t count = 0;
        for (; count < queue[from].size() && due[from] <= now; ++count) due[from] += kByteTime;
        const ssize_t w = ::write(master_[1 - from], queue[from].data(), count);
        if (w > 0) queue[from].erase(queue[from].begin(), queue[from].begin() + w);
      }
    }
  }

  TempFolder dir_;
  std::vector<Insert> inserts_;
  int master_[2] = {-1, -1};
  int slave_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> inserted_{0};
  std::thread thread_;
};

struct InsertCase {
  const char* name;
  std::vector<JoinedPtys::Insert> inserts;
};
void PrintTo(const InsertCase& c, std::ostream* os) { *os << c.name; }

class YmodemInsertTest : public ::testing::TestWithParam<InsertCase> {
 protected:
  void SetUp() override { SetMainThread(); }
};

// Bytes that are no reply to what the sender waits for, on the receiver's line: a batch of
// three files of three blocks ends whole, with a success on both sides. b2a carries the
// receiver's 'C', the header's ACK, its 'C' for the data, then the ACKs of the blocks.
TEST_P(YmodemInsertTest, ABatchEndsWholeWithASuccessOnBothSides) {
  JoinedPtys line(GetParam().inserts);
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> paths;
  for (std::uint8_t i = 0; i < 3; ++i) {
    files.emplace_back(std::string(1, static_cast<char>('a' + i)) + ".bin", MakeData(2500 + i, i));
    paths.push_back(line.Dir() + "/" + files.back().first);
    WriteFile(paths.back(), files.back().second);
  }
  fs::create_directories(line.Dir() + "/dest");
  Engine tx;
  tx.Init(ptYmodem);
  Quicken(tx.P(), true);
  FarEngine rx(line.Dir());
  rx.ReceiveBatch(ptYmodem, line.Dir() + "/dest");
  tx.SendAll(paths);
  ASSERT_TRUE(rx.sink.WaitFinish(kPatience));
  ASSERT_TRUE(tx.sink.WaitFinish(kPatience));
  EXPECT_EQ(*rx.sink.finish, 0);
  EXPECT_EQ(*tx.sink.finish, 0);
  for (const auto& [name, data] : files) {
    const std::string got = ReadWholeFile(line.Dir() + "/dest/" + name);
    EXPECT_TRUE(got == data) << name << ": " << got.size() << " bytes for " << data.size();
  }
  EXPECT_EQ(line.Inserted(), GetParam().inserts.size()) << "the fault never happened";
}

INSTANTIATE_TEST_SUITE_P(Replies, YmodemInsertTest,
                         ::testing::Values(InsertCase{"StrayByteBeforeABlocksAck", {{1, 3, 0x41}}},
                                           InsertCase{"StrayByteBeforeAHeadersAck", {{1, 1, 0x41}}},
                                           InsertCase{"SpuriousAckBeforeABlocksAck", {{1, 3, cAck}}}),
                         CaseName);

// ---- Scripted peers -----------------------------------------------------------------------

class YmodemPtyTest : public EnginePtyTest {
 protected:
  // Block 0 of a header text, zero-filled to 128 bytes (or 1024).
  static std::vector<std::uint8_t> Header(const std::string& text, std::size_t size = 128) {
    std::vector<std::uint8_t> b{size == 1024 ? cStx : cSoh, 0x00, 0xFF};
    std::string padded = text;
    padded.resize(size, '\0');
    b.insert(b.end(), padded.begin(), padded.end());
    const std::uint16_t crc =
        apCrc16OfBlock(reinterpret_cast<const std::uint8_t*>(padded.data()), static_cast<std::uint32_t>(size));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return b;
  }

  void Write(const std::vector<std::uint8_t>& bytes) { ASSERT_TRUE(pty_.Write(bytes.data(), bytes.size())); }
  void WriteByte(std::uint8_t c) { Write({c}); }

  // The engine receives a batch with the protocol into the folder "dest".
  void StartReceiving(Engine& e, std::uint8_t type) {
    fs::create_directories(Path("dest"));
    e.Init(type);
    e.ReceiveBatch(Path("dest"));
  }

  // Plays the sender of one file after the receiver's handshake: header, its data in 1K
  // blocks, the end of transmission twice, then the empty header.
  void SendOneFile(Engine& e, const std::string& headerText, const std::string& data) {
    ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
    SendFile(e, headerText, data);
    Write(Header(""));
    ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  }
  // The same from the header up to the receiver's request for the next header.
  void SendFile(Engine& e, const std::string& headerText, const std::string& data) {
    Write(Header(headerText));
    ASSERT_EQ(ReadPumping(e, 2, kPatience), (std::vector<std::uint8_t>{cAck, ChrC}));
    for (std::size_t at = 0, n = 1; at < data.size(); at += 1024, ++n) {
      Write(Block(static_cast<std::uint8_t>(n), data.substr(at, 1024), false, 1024));
      ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
    }
    WriteByte(cEot);
    ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
    WriteByte(cEot);
    ASSERT_EQ(ReadPumping(e, 2, kPatience), (std::vector<std::uint8_t>{cAck, ChrC}));
  }
};

TEST_F(YmodemPtyTest, TheHeaderCarriesNameLengthAndOctalTimeAndTheBatchEndsEmpty) {
  const std::string data = MakeData(10322, 4);
  WriteFile(Path("A.bin"), data);
  SetMTime(Path("A.bin"), 1714979289);
  Engine e;
  e.Init(ptYmodem);
  e.Send(Path("A.bin"));
  WriteByte(ChrC);
  const std::vector<std::uint8_t> header = ReadPumping(e, 133, kPatience);
  // Lower case on the wire, the local name as it is.
  EXPECT_EQ(header, Header(std::string("a.bin") + '\0' + "10322 014616100731"));
  WriteByte(cAck);
  WriteByte(ChrC);
  std::string got;
  for (std::size_t n = 1; got.size() < data.size(); ++n) {
    const std::vector<std::uint8_t> block = ReadPumping(e, 1029, kPatience);
    ASSERT_EQ(block.size(), 1029u);
    ASSERT_EQ(block[0], cStx);
    ASSERT_EQ(block[1], static_cast<std::uint8_t>(n));
    got.append(block.begin() + 3, block.begin() + 1027);
    WriteByte(cAck);
  }
  EXPECT_EQ(got.substr(0, data.size()), data);
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot});
  WriteByte(cAck);
  WriteByte(ChrC);
  // The batch ends on the empty header's ACK: refused, it goes again.
  EXPECT_EQ(ReadPumping(e, 133, kPatience), Header(""));
  WriteByte(cNak);
  EXPECT_EQ(ReadPumping(e, 133, kPatience), Header(""));
  WriteByte(cAck);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_TRUE(SentInAll(e).empty());
  EXPECT_STREQ(e.P()->PathName, Path("A.bin").c_str());
}

TEST_F(YmodemPtyTest, AStreamingSenderWaitsForNoAcknowledgement) {
  const std::string data = MakeData(3000, 8);
  WriteFile(Path("g.bin"), data);
  Engine e;
  e.Init(ptYmodemG);
  e.Send(Path("g.bin"));
  WriteByte(ChrG);
  ASSERT_EQ(ReadPumping(e, 133, kPatience).size(), 133u);
  WriteByte(ChrG);  // the data's handshake, no ACK before it
  std::string got;
  for (std::uint8_t n = 1; n <= 3; ++n) {
    const std::vector<std::uint8_t> block = ReadPumping(e, 1029, kPatience);
    ASSERT_EQ(block.size(), 1029u);
    EXPECT_EQ(block[1], n);
    got.append(block.begin() + 3, block.begin() + 1027);
  }
  EXPECT_EQ(got.substr(0, data.size()), data);
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot});
  WriteByte(cAck);
  WriteByte(ChrG);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(SentInAll(e), Header(""));
}

// The reply to a header skips what is no reply, as the reply to a block does.
TEST_F(YmodemPtyTest, AByteThatIsNoReplyToAHeaderIsSkipped) {
  WriteFile(Path("a.bin"), MakeData(3000, 3));
  Engine e;
  e.Init(ptYmodem);
  e.Send(Path("a.bin"));
  WriteByte(ChrC);
  ASSERT_EQ(ReadPumping(e, 133, kPatience).size(), 133u);
  Write({0x41, cAck, ChrC});
  // The data, not the header again.
  const std::vector<std::uint8_t> block = ReadPumping(e, 1029, kPatience);
  ASSERT_EQ(block.size(), 1029u);
  EXPECT_EQ(block[0], cStx);
  EXPECT_EQ(block[1], 1);
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
}

// A sender that gives up never ends the batch with the empty header, which would leave the
// receiver with the files it has for the whole batch: it sends the cancel sequence.
TEST_F(YmodemPtyTest, ASenderThatFailsCancelsInsteadOfEndingTheBatch) {
  struct Case {
    const char* what;
    std::uint8_t type;
    bool secondFileMissing;
    std::int32_t code;
  };
  const Case cases[] = {
      {"a streaming header never answered", ptYmodemG, false, ecTooManyErrors},
      {"a second file that cannot be read", ptYmodem, true, ecFileNotFound},
  };
  const std::string data = MakeData(100, 5);
  WriteFile(Path("a.bin"), data);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e;
    e.Init(c.type);
    xpSetBlockWait(e.P(), 9);  // half a second
    const std::uint8_t ask = c.type == ptYmodemG ? ChrG : ChrC;
    std::vector<std::string> files{Path("a.bin")};
    if (c.secondFileMissing) files.push_back(Path("missing.bin"));
    e.SendAll(files);
    WriteByte(ask);
    ASSERT_EQ(ReadPumping(e, 133, kPatience).size(), 133u);
    if (c.secondFileMissing) {
      Write({cAck, ask});
      ASSERT_EQ(ReadPumping(e, 1029, kPatience).size(), 1029u);
      WriteByte(cAck);
      ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cEot});
      Write({cAck, ask});
    }
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, c.code);
    EXPECT_EQ(SentInAll(e), (std::vector<std::uint8_t>{cCan, cCan, cCan, cBs, cBs, cBs}));
  }
}

// A receiver that missed a file's header may have missed the file: a sender that gave it up
// and ended the batch must not leave it with a success. A handshake that nobody answered
// yet missed nothing, and a header that came whole after a miss makes up for it.
struct MissedHeaderCase {
  const char* name;
  std::uint8_t type;
  bool damaged;       // else the header comes without its first byte
  bool fileFollows;   // the header comes whole after the miss, with its file
  std::int32_t code;  // 0 also for a handshake that went unanswered first
};
void PrintTo(const MissedHeaderCase& c, std::ostream* os) { *os << c.name; }

class YmodemMissedHeaderTest : public YmodemPtyTest, public ::testing::WithParamInterface<MissedHeaderCase> {};

TEST_P(YmodemMissedHeaderTest, AnEndOfTheBatchAfterAMissedHeaderFails) {
  const MissedHeaderCase& c = GetParam();
  fs::create_directories(Path("dest"));
  const bool unanswered = c.code == 0 && !c.fileFollows;
  Engine e;
  e.Init(c.type);
  if (unanswered) apSetHandshakeWait(e.P(), 9, 0);  // half a second
  e.ReceiveBatch(Path("dest"));
  const std::uint8_t ask = c.type == ptYmodemG ? ChrG : ChrC;
  const std::string data = MakeData(1500, 6);
  const std::vector<std::uint8_t> header = Header(std::string("x.bin") + '\0' + "1500");
  ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ask});
  if (unanswered) {
    // Unanswered, the receiver asks again.
    ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ask});
  } else if (c.damaged) {
    std::vector<std::uint8_t> bad = header;
    bad[10] ^= 1;
    Write(bad);
    ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
  } else {
    Write(std::vector<std::uint8_t>(header.begin() + 1, header.end()));
  }
  if (c.fileFollows) SendFile(e, std::string("x.bin") + '\0' + "1500", data);
  Write(Header(""));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, c.code);
  // The end of the batch came whole: a plain receiver acknowledges it however it ends.
  EXPECT_EQ(SentInAll(e), c.type == ptYmodem ? std::vector<std::uint8_t>{cAck} : std::vector<std::uint8_t>{});
  if (c.code != 0) {
    EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveFail}));
  }
  if (c.fileFollows) {
    EXPECT_TRUE(ReadWholeFile(Path("dest/x.bin")) == data);
  }
}

INSTANTIATE_TEST_SUITE_P(Misses, YmodemMissedHeaderTest,
                         ::testing::Values(MissedHeaderCase{"Damaged", ptYmodem, true, false, ecProtocolError},
                                           MissedHeaderCase{"WithoutItsStart", ptYmodem, false, false, ecProtocolError},
                                           MissedHeaderCase{"StreamingWithoutItsStart", ptYmodemG, false, false,
                                                            ecProtocolError},
                                           MissedHeaderCase{"DamagedThenWhole", ptYmodem, true, true, 0},
                                           MissedHeaderCase{"HandshakeUnanswered", ptYmodem, false, false, 0}),
                         CaseName);

TEST(YmodemHeaderText, TimeIsTwelveOctalDigitsAndOnlyWhenKnown) {
  EXPECT_EQ(ypHeaderText("a.bin", 10322, 0), std::string("a.bin") + '\0' + "10322");
  EXPECT_EQ(ypHeaderText("a.bin", 0, 8), std::string("a.bin") + '\0' + "0 000000000010");
  // Beyond 32 bits of seconds.
  EXPECT_EQ(ypHeaderText("b", 1, 0x100000000LL), std::string("b") + '\0' + "1 040000000000");
}

struct LengthCase {
  const char* name;
  std::string header;  // after "x.bin", NUL
  std::size_t dataSize;
  std::size_t fileSize;
  std::int64_t mtime;  // 0: the reception's own time
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class YmodemLengthTest : public YmodemPtyTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(YmodemLengthTest, TheFileIsCutToTheHeaderLengthButNeverLengthened) {
  const LengthCase& c = GetParam();
  Engine e;
  StartReceiving(e, ptYmodem);
  const std::string data = MakeData(c.dataSize, 6);
  const auto before = std::chrono::system_clock::now();
  SendOneFile(e, "x.bin" + std::string(1, '\0') + c.header, data);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  const std::string got = ReadWholeFile(Path("dest/x.bin"));
  EXPECT_EQ(got.size(), c.fileSize);
  EXPECT_EQ(got, (data + std::string(1024, '\x1A')).substr(0, c.fileSize));
  if (c.mtime != 0) {
    EXPECT_EQ(MTimeOf(Path("dest/x.bin")), c.mtime);
  } else {
    EXPECT_GE(MTimeOf(Path("dest/x.bin")), std::chrono::system_clock::to_time_t(before) - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Headers, YmodemLengthTest,
    ::testing::Values(LengthCase{"LongerThanTheData", "2000", 1024, 1024, 0},
                      LengthCase{"FillCutOff", "1000 014616100731", 1000, 1000, 1714979289},
                      LengthCase{"UnknownLength", "", 1000, 1024, 0},
                      LengthCase{"LengthBeyondTheEngine", "99999999999", 1000, 1024, 0},
                      LengthCase{"ZeroTimeKeepsTheFilesOwn", "1000 0", 1000, 1000, 0}),
    CaseName);

TEST_F(YmodemPtyTest, AZeroTimeIsReportedAsAnInvalidDate) {
  Engine e;
  StartReceiving(e, ptYmodem);
  SendOneFile(e, "x.bin" + std::string(1, '\0') + "10 0", "0123456789");
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_NE(std::find(e.sink.statuses.begin(), e.sink.statuses.end(), psInvalidDate), e.sink.statuses.end());
}

struct NameCase {
  const char* name;
  std::string sent;
  bool honorDirectory;
  std::string stored;  // relative to dest; empty: refused
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class YmodemNameTest : public YmodemPtyTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(YmodemNameTest, AReceivedNameNeverLeavesTheDestinationFolder) {
  const NameCase& c = GetParam();
  fs::create_directories(Path("top/dest"));
  Engine e;
  e.Init(ptYmodem);
  if (c.honorDirectory) apOptionsOn(e.P(), apHonorDirectory);
  e.ReceiveBatch(Path("top/dest"));
  if (c.stored.empty()) {
    // Refused: the sender is cancelled and nothing is written anywhere.
    ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
    Write(Header(c.sent + '\0' + "10"));
    EXPECT_EQ(SentAtLeast(e, 2)[0], cAck);
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, ecFileRejected);
    EXPECT_TRUE(fs::is_empty(Path("top/dest")));
  } else {
    SendOneFile(e, c.sent + '\0' + "10", "0123456789");
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, 0);
    EXPECT_EQ(ReadWholeFile(Path("top/dest/" + c.stored)), "0123456789");
  }
  // Nothing beside the destination folder.
  for (const auto& entry : fs::directory_iterator(Path("top")))
    EXPECT_EQ(entry.path().filename(), "dest");
}

INSTANTIATE_TEST_SUITE_P(
    Names, YmodemNameTest,
    ::testing::Values(NameCase{"ClimbingReducedToItsName", "../x", false, "x"},
                      NameCase{"AbsoluteReducedToItsName", "/etc/x", false, "x"},
                      NameCase{"BackslashIsASeparator", "..\\..\\x", false, "x"},
                      NameCase{"DotDotRefused", "..", false, ""},
                      NameCase{"TrailingSeparatorRefused", "a/", false, ""},
                      NameCase{"FolderKept", "sub/x", true, "sub/x"},
                      NameCase{"ClimbingRefused", "sub/../../x", true, ""},
                      NameCase{"AbsoluteRefused", "/tmp/x", true, ""}),
    CaseName);

TEST_F(YmodemPtyTest, ACancelDuringTheDataFailsAndSendsNoEndOfBatch) {
  WriteFile(Path("a.bin"), MakeData(5000, 3));
  Engine e;
  e.Init(ptYmodem);
  e.Send(Path("a.bin"));
  WriteByte(ChrC);
  ASSERT_EQ(ReadPumping(e, 133, kPatience).size(), 133u);
  WriteByte(cAck);
  WriteByte(ChrC);
  ASSERT_EQ(ReadPumping(e, 1029, kPatience).size(), 1029u);
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs.back(), lfTransmitFail);
  // The cancel sequence and nothing after it.
  EXPECT_EQ(SentInAll(e), (std::vector<std::uint8_t>{cCan, cCan, cCan, cBs, cBs, cBs}));
}

TEST_F(YmodemPtyTest, ACancelDuringAReceptionLogsItAsFailed) {
  Engine e;
  StartReceiving(e, ptYmodem);
  ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
  Write(Header(std::string("x.bin") + '\0' + "5000"));
  ASSERT_EQ(ReadPumping(e, 2, kPatience), (std::vector<std::uint8_t>{cAck, ChrC}));
  Write(Block(1, MakeData(1024, 1), false, 1024));
  ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveStart, lfReceiveFail}));
  EXPECT_EQ(SentInAll(e), (std::vector<std::uint8_t>{cCan, cCan, cCan, cBs, cBs, cBs}));
}

// The end of a file whose header never came, where the first header is due, fails the
// batch: a batch ends with an empty header, and this one brought none of its files.
TEST_F(YmodemPtyTest, AnEndOfTransmissionBeforeAnyHeaderFailsTheBatch) {
  Engine e;
  StartReceiving(e, ptYmodemG);
  ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrG});
  // The first is refused, as an end always is; the second is taken.
  const std::uint8_t eot = cEot;
  ASSERT_TRUE(pty_.Write(&eot, 1));
  ASSERT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
  ASSERT_TRUE(pty_.Write(&eot, 1));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecProtocolError);
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfReceiveFail}));
  EXPECT_TRUE(fs::is_empty(Path("dest")));
}

TEST_F(YmodemPtyTest, ASenderCancelledByTheReceiverEndsTheBatch) {
  WriteFile(Path("a.bin"), MakeData(5000, 3));
  WriteFile(Path("b.bin"), MakeData(100, 3));
  Engine e;
  e.Init(ptYmodem);
  e.SendAll({Path("a.bin"), Path("b.bin")});
  WriteByte(ChrC);
  ASSERT_EQ(ReadPumping(e, 133, kPatience).size(), 133u);
  WriteByte(cAck);
  WriteByte(ChrC);
  ASSERT_EQ(ReadPumping(e, 1029, kPatience).size(), 1029u);
  Write({cCan, cCan});
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs, (std::vector<std::uint16_t>{lfTransmitStart, lfTransmitFail}));
}

TEST_F(YmodemPtyTest, ANameTooLongForASmallHeaderGoesInAOneKHeader) {
  const std::string name(140, 'q');
  ShortPaths names(pty_.Dir());
  WriteFile(names.Of(name), "abc");
  Engine e;
  e.Init(ptYmodem);
  ASSERT_EQ(ypSet128ByteBlocks(e.P(), true), 0);
  e.Send(names.Of(name));
  WriteByte(ChrC);
  const std::vector<std::uint8_t> header = ReadPumping(e, 1029, kPatience);
  ASSERT_EQ(header.size(), 1029u);
  EXPECT_EQ(header[0], cStx);
  EXPECT_EQ(std::string(header.begin() + 3, header.begin() + 3 + 140), name);
  WriteByte(cAck);
  WriteByte(ChrC);
  // The data still in 128-byte blocks.
  const std::vector<std::uint8_t> block = ReadPumping(e, 133, kPatience);
  ASSERT_EQ(block.size(), 133u);
  EXPECT_EQ(block[0], cSoh);
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
}

TEST(YmodemSetup, BlocksOf128OnlyForPlainYmodem) {
  PProtocolData P = nullptr;
  ASSERT_EQ(ypInit(P, nullptr, true, true, 0), 0);
  EXPECT_EQ(P->ProtocolType, ptYmodemG);
  EXPECT_TRUE(P->BatchProtocol);
  EXPECT_EQ(ypSet128ByteBlocks(P, true), ecBadProtocolFunction);
  ASSERT_EQ(ypReinit(P, true, false), 0);
  EXPECT_EQ(P->ProtocolType, ptYmodem);
  EXPECT_EQ(ypSet128ByteBlocks(P, true), 0);
  EXPECT_TRUE(P->Use128ByteBlocks);
  ypDone(P);
  EXPECT_EQ(P, nullptr);
}

}  // namespace
