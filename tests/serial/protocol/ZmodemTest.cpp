// The ZMODEM engine: batches sent to lrzsz's rz and received from its sz through the line
// simulator (sz's options, faults, cancels, resume, file management), scripted peers on a
// pty for the exact frames a real peer will not produce on demand, and the escaping rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "serial/EngineFixture.h"
#include "serial/core/SlConst.h"
#include "serial/protocol/SwZModem.h"
#include "support/LineSimFixture.h"
#include "support/Patience.h"

namespace {

using namespace std::chrono_literals;
using namespace enginetest;
using testwait::kPatience;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Logs = std::vector<std::uint16_t>;

constexpr std::int64_t kTime = 1714979289;  // the sent files' time; octal 14616100731
constexpr std::uint8_t kXon = 0x11;

// A direction's bytes read by the line simulator ("a2b: N bytes in"), from its closing counts.
long LineBytes(const std::string& log, const char* direction) {
  const auto at = log.rfind(std::string(direction) + ": ");
  return at == std::string::npos ? -1 : std::stol(log.substr(at + 5));
}

// The bytes of a direction ("a2b" or "b2a") as the line simulator's --timing file has them.
Bytes DeliveredBytes(const std::string& timingFile, const std::string& direction) {
  std::ifstream timing(timingFile);
  Bytes bytes;
  for (std::string dir, index, us, hex; timing >> dir >> index >> us >> hex;)
    if (dir == direction) bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
  return bytes;
}

// Test data with what the escaping must get right scattered through it: "@" before CR,
// runs of CAN longer than a cancel, flow-control characters with and without parity, DEL
// and 0xFF, and what looks like a header.
std::string TrickyData(std::size_t size, std::uint8_t seed) {
  static const std::string tricky("@\r@\x8d\x18\x18\x18\x18\x18\x18\x11\x13\x91\x93\x10\x90\x7f\xff**\x18" "B0100");
  std::string data = MakeData(size, seed);
  for (std::size_t at = 100; at + tricky.size() <= size; at += 3001) data.replace(at, tricky.size(), tricky);
  return data;
}

// ---- The wire, as a test sees it -------------------------------------------------------

// Four header bytes ZP0..ZP3: a position, or flags with ZF0 in ZP3.
using HeaderData = std::array<std::uint8_t, 4>;

HeaderData Pos(std::uint32_t pos) {
  return {static_cast<std::uint8_t>(pos), static_cast<std::uint8_t>(pos >> 8), static_cast<std::uint8_t>(pos >> 16),
          static_cast<std::uint8_t>(pos >> 24)};
}

std::uint32_t Crc32Of(const Bytes& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t b : bytes) crc = apUpdateCrc32(b, crc);
  return ~crc;
}

// A peer's escaping: more than the engine needs (every control character), which any
// receiver must take.
void PutEscaped(Bytes& out, std::uint8_t c) {
  if (c == ZDLE || (c & 0x60) == 0) {
    out.push_back(ZDLE);
    out.push_back(static_cast<std::uint8_t>(c ^ 0x40));
  } else {
    out.push_back(c);
  }
}

Bytes HexHeader(std::uint8_t type, const HeaderData& zp, bool upperCase = false) {
  const Bytes five{type, zp[0], zp[1], zp[2], zp[3]};
  const std::uint16_t crc = apCrc16OfBlock(five.data(), 5);
  std::string hex;
  char two[3];
  for (std::uint8_t b : five) {
    std::snprintf(two, sizeof two, upperCase ? "%02X" : "%02x", b);
    hex += two;
  }
  std::snprintf(two, sizeof two, upperCase ? "%02X" : "%02x", crc >> 8);
  hex += two;
  std::snprintf(two, sizeof two, upperCase ? "%02X" : "%02x", crc & 0xFF);
  hex += two;
  Bytes out{ZPAD, ZPAD, ZDLE, ZHEX};
  out.insert(out.end(), hex.begin(), hex.end());
  out.insert(out.end(), {'\r', 0x8A});
  if (type != ZFIN && type != ZACK) out.push_back(kXon);
  return out;
}

// A binary header with CRC-32; its subpackets carry CRC-32 too.
Bytes BinHeader(std::uint8_t type, const HeaderData& zp) {
  Bytes five{type, zp[0], zp[1], zp[2], zp[3]};
  const std::uint32_t crc = Crc32Of(five);
  Bytes out{ZPAD, ZDLE, ZBIN32};
  for (std::uint8_t b : five) PutEscaped(out, b);
  for (int i = 0; i < 4; ++i) PutEscaped(out, static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

Bytes Subpacket(const std::string& data, std::uint8_t end) {
  Bytes raw(data.begin(), data.end());
  Bytes out;
  for (std::uint8_t b : raw) PutEscaped(out, b);
  out.insert(out.end(), {ZDLE, end});
  raw.push_back(end);
  const std::uint32_t crc = Crc32Of(raw);
  for (int i = 0; i < 4; ++i) PutEscaped(out, static_cast<std::uint8_t>(crc >> (8 * i)));
  return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A header or a data subpacket the engine sent.
struct Frame {
  bool valid = false;      // false: nothing came
  bool header = false;     // else a subpacket
  std::uint8_t form = 0;   // a header's ZBIN, ZHEX or ZBIN32
  std::uint8_t type = 0;   // a header's frame type, a subpacket's end (ZCRCE..ZCRCW)
  HeaderData zp{};
  std::string data;        // a subpacket's data
  bool crcOk = false;
  std::size_t start = 0;   // its offset on the wire
  std::size_t end = 0;     // just past it

  std::uint32_t Pos() const {
    return static_cast<std::uint32_t>(zp[0]) | static_cast<std::uint32_t>(zp[1]) << 8 |
           static_cast<std::uint32_t>(zp[2]) << 16 | static_cast<std::uint32_t>(zp[3]) << 24;
  }
  bool Is(std::uint8_t headerType) const { return valid && header && type == headerType; }
};

void PrintTo(const Frame& f, std::ostream* os) {
  if (!f.valid) {
    *os << "(nothing)";
  } else if (f.header) {
    *os << "header " << static_cast<char>(f.form) << " type " << int(f.type) << " zp " << int(f.zp[0]) << ","
        << int(f.zp[1]) << "," << int(f.zp[2]) << "," << int(f.zp[3]);
  } else {
    *os << "subpacket of " << f.data.size() << " ending '" << static_cast<char>(f.type) << "'"
        << (f.crcOk ? "" : " BAD CRC");
  }
}

// Decodes what the engine sends into frames as it comes. A subpacket cut off by a header
// (the engine drops what it had queued on a reposition) is left out.
class WireDecoder {
 public:
  void Feed(const Bytes& bytes) {
    wire_.insert(wire_.end(), bytes.begin(), bytes.end());
    Parse();
  }
  const std::vector<Frame>& Frames() const { return frames_; }
  const Bytes& Wire() const { return wire_; }

 private:
  enum class Got { Frame, Short, Bad };
  static constexpr int kShort = -1;
  static constexpr int kEnd = 0x100;  // | the end character

  static bool IsFlow(std::uint8_t c) { return (c & 0x7F) == 0x11 || (c & 0x7F) == 0x13; }

  // The escaped byte at i: a value, kEnd | a subpacket end, or kShort.
  int Unescaped(std::size_t& i) const {
    while (i < wire_.size() && IsFlow(wire_[i])) ++i;
    if (i >= wire_.size()) return kShort;
    if (wire_[i] != ZDLE) return wire_[i++];
    std::size_t j = i + 1;
    while (j < wire_.size() && IsFlow(wire_[j])) ++j;
    if (j >= wire_.size()) return kShort;
    const std::uint8_t c = wire_[j];
    i = j + 1;
    if (c >= ZCRCE && c <= ZCRCW) return kEnd | c;
    if (c == ZRUB0) return 0x7F;
    if (c == ZRUB1) return 0xFF;
    return c ^ 0x40;
  }

  static int HexDigit(std::uint8_t c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }

  // A header at i (ZPAD ZDLE form ...).
  Got HeaderAt(std::size_t& i, Frame& f) const {
    if (i + 2 >= wire_.size()) return Got::Short;
    f.form = wire_[i + 2];
    i += 3;
    Bytes b;
    if (f.form == ZHEX) {
      if (i + 14 > wire_.size()) return Got::Short;
      for (int k = 0; k < 7; ++k, i += 2) {
        const int hi = HexDigit(wire_[i]), lo = HexDigit(wire_[i + 1]);
        if (hi < 0 || lo < 0) return Got::Bad;
        b.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
      }
      f.crcOk = apCrc16OfBlock(b.data(), 5) == (b[5] << 8 | b[6]);
    } else if (f.form == ZBIN || f.form == ZBIN32) {
      const std::size_t n = f.form == ZBIN ? 7 : 9;
      while (b.size() < n) {
        const int v = Unescaped(i);
        if (v == kShort) return Got::Short;
        if (v & kEnd) return Got::Bad;
        b.push_back(static_cast<std::uint8_t>(v));
      }
      if (f.form == ZBIN) {
        f.crcOk = apCrc16OfBlock(b.data(), 5) == (b[5] << 8 | b[6]);
      } else {
        const std::uint32_t crc = Crc32Of(Bytes(b.begin(), b.begin() + 5));
        f.crcOk = crc == (static_cast<std::uint32_t>(b[5]) | static_cast<std::uint32_t>(b[6]) << 8 |
                          static_cast<std::uint32_t>(b[7]) << 16 | static_cast<std::uint32_t>(b[8]) << 24);
      }
    } else {
      return Got::Bad;
    }
    if (!f.crcOk) return Got::Bad;
    f.valid = f.header = true;
    f.type = b[0];
    std::copy(b.begin() + 1, b.begin() + 5, f.zp.begin());
    return Got::Frame;
  }

  // A subpacket at i; Bad with i at the header that cut it off.
  Got SubpacketAt(std::size_t& i, Frame& f) const {
    for (;;) {
      if (i + 1 < wire_.size() && wire_[i] == ZPAD && wire_[i + 1] == ZDLE) {
        Frame h;
        std::size_t j = i;
        const Got g = HeaderAt(j, h);
        if (g == Got::Short) return Got::Short;
        if (g == Got::Frame) return Got::Bad;
      }
      const int v = Unescaped(i);
      if (v == kShort) return Got::Short;
      if ((v & kEnd) == 0) {
        f.data += static_cast<char>(v);
        continue;
      }
      f.type = static_cast<std::uint8_t>(v);
      Bytes covered(f.data.begin(), f.data.end());
      covered.push_back(f.type);
      std::uint32_t got = 0;
      const int n = crc32_ ? 4 : 2;
      for (int k = 0; k < n; ++k) {
        const int c = Unescaped(i);
        if (c == kShort) return Got::Short;
        got = crc32_ ? got | static_cast<std::uint32_t>(c & 0xFF) << (8 * k) : got << 8 | (c & 0xFF);
      }
      f.crcOk = crc32_ ? Crc32Of(covered) == got
                       : apCrc16OfBlock(covered.data(), static_cast<std::uint32_t>(covered.size())) == got;
      f.valid = true;
      return Got::Frame;
    }
  }

  void Parse() {
    for (;;) {
      Frame f;
      std::size_t i = pos_;
      f.start = pos_;
      if (inData_) {
        const Got g = SubpacketAt(i, f);
        if (g == Got::Short) return;
        pos_ = i;
        if (g == Got::Bad) {
          inData_ = false;
          continue;
        }
        if (f.type == ZCRCE || f.type == ZCRCW) inData_ = false;
      } else {
        while (i + 1 < wire_.size() && !(wire_[i] == ZPAD && wire_[i + 1] == ZDLE)) ++i;
        pos_ = f.start = i;
        if (i + 1 >= wire_.size()) return;
        const Got g = HeaderAt(i, f);
        if (g == Got::Short) return;
        if (g == Got::Bad) {
          ++pos_;
          continue;
        }
        pos_ = i;
        inData_ = f.type == ZFILE || f.type == ZDATA || f.type == ZSINIT || f.type == ZCOMMAND;
        crc32_ = f.form == ZBIN32;
      }
      f.end = pos_;
      frames_.push_back(f);
    }
  }

  Bytes wire_;
  std::vector<Frame> frames_;
  std::size_t pos_ = 0;
  bool inData_ = false;
  bool crc32_ = false;
};

TEST(ZmodemWireDecoder, ReadsBackWhatThePeerSideEncodes) {
  WireDecoder d;
  const std::string data("\x18\x7f\xff\x11*\x18" "C", 7);
  d.Feed(HexHeader(ZRPOS, Pos(70000)) + BinHeader(ZDATA, Pos(5)) + Subpacket(data, ZCRCG) + Subpacket("x", ZCRCE));
  ASSERT_EQ(d.Frames().size(), 4u);
  EXPECT_TRUE(d.Frames()[0].Is(ZRPOS));
  EXPECT_EQ(d.Frames()[0].Pos(), 70000u);
  EXPECT_TRUE(d.Frames()[1].Is(ZDATA));
  EXPECT_EQ(d.Frames()[2].data, data);
  EXPECT_EQ(d.Frames()[2].type, ZCRCG);
  EXPECT_TRUE(d.Frames()[2].crcOk);
  EXPECT_EQ(d.Frames()[3].data, "x");
}

// ---- Escaping and the file information (no port) ----------------------------------------

struct EscapeCase {
  const char* name;
  bool escapeAll;
  Bytes in;
  Bytes out;
};

TEST(ZmodemEscaping, EscapesWhatALineOrATelnetHopWouldEat) {
  const EscapeCase cases[] = {
      {"CrAfterAt", false, {'@', 0x0D}, {'@', ZDLE, 'M'}},
      {"CrWithParityAfterAtWithParity", false, {0xC0, 0x8D}, {0xC0, ZDLE, 0xCD}},
      {"CrAfterAnythingElse", false, {'A', 0x0D, 0x0D, 0x8D}, {'A', 0x0D, 0x0D, 0x8D}},
      {"AlwaysEscaped",
       false,
       {0x10, 0x11, 0x13, 0x18, 0x90, 0x91, 0x93},
       {ZDLE, 0x50, ZDLE, 0x51, ZDLE, 0x53, ZDLE, 0x58, ZDLE, 0xD0, ZDLE, 0xD1, ZDLE, 0xD3}},
      {"OtherControlsPlain", false, {0x00, 0x01, 0x1F, 0x7F, 0x80, 0xFF}, {0x00, 0x01, 0x1F, 0x7F, 0x80, 0xFF}},
      {"EscapeAllTakesBitsFiveAndSixClear",
       true,
       {0x00, 0x1F, 0x80, 0x9F, 0x20, 0x7F, 0xA0, 'A'},
       {ZDLE, 0x40, ZDLE, 0x5F, ZDLE, 0xC0, ZDLE, 0xDF, 0x20, 0x7F, 0xA0, 'A'}},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.name);
    PProtocolData P = nullptr;
    ASSERT_EQ(zpInit(P, nullptr, 0), 0);
    P->EscapeAll = c.escapeAll;
    std::string out;
    zpEscapeInto(P, c.in.data(), static_cast<std::uint32_t>(c.in.size()), out);
    EXPECT_EQ(Bytes(out.begin(), out.end()), c.out);
    zpDone(P);
  }
}

// The subpackets of a file are escaped piece by piece: an "@" at the end of one piece
// still counts for the CR that starts the next.
TEST(ZmodemEscaping, TheCharacterBeforeACrIsRememberedAcrossCalls) {
  PProtocolData P = nullptr;
  ASSERT_EQ(zpInit(P, nullptr, 0), 0);
  std::string out;
  const std::uint8_t at = '@', cr = 0x0D;
  zpEscapeInto(P, &at, 1, out);
  zpEscapeInto(P, &cr, 1, out);
  EXPECT_EQ(out, std::string("@\x18M"));
  zpDone(P);
}

TEST(ZmodemFileInfo, NameZeroLengthBlankOctalTimeZero) {
  EXPECT_EQ(zpFileInfo("a.bin", 10322, kTime), std::string("a.bin") + '\0' + "10322 14616100731" + '\0');
  EXPECT_EQ(zpFileInfo("a.bin", 10322, 0), std::string("a.bin") + '\0' + "10322" + '\0');
}

TEST(ZmodemSetup, AFinishWaitOfZeroStaysZero) {
  PProtocolData P = nullptr;
  ASSERT_EQ(zpInit(P, nullptr, 0), 0);
  EXPECT_EQ(zpSetZmodemFinishWait(P, 100, 4), 0);
  EXPECT_EQ(P->FinishWait, 100);
  EXPECT_EQ(zpSetZmodemFinishWait(P, 0, 5), 0);
  EXPECT_EQ(P->FinishWait, 0);
  EXPECT_EQ(P->FinishRetry, 5u);
  EXPECT_EQ(zpSetZmodemFinishWait(P, 364, 2), 0);
  EXPECT_EQ(P->FinishWait, 0);
  EXPECT_EQ(P->FinishRetry, 2u);
  zpDone(P);
  EXPECT_EQ(P, nullptr);
}

// ---- Against lrzsz through the line simulator --------------------------------------------

class ZmodemLineTest : public LrzszLineTest {
 protected:
  ZmodemLineTest() : LrzszLineTest({"sz", "rz", "socat"}) {}

  ChildProcess& Rz() { return Receiver("rz"); }
  // Started before us: its first header must find side B open.
  ChildProcess& Sz(const std::vector<std::string>& args) { return Sender("sz", args); }

  // Files in Dir() of the sizes given, named f0.bin, f1.bin ..., with times to the second.
  std::vector<std::string> MakeFiles(const std::vector<std::size_t>& sizes) {
    std::vector<std::string> names;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
      names.push_back("f" + std::to_string(k) + ".bin");
      WriteFile(Path(names.back()), TrickyData(sizes[k], static_cast<std::uint8_t>(k + 1)));
      SetMTime(Path(names.back()), kTime + static_cast<std::int64_t>(k));
    }
    return names;
  }

  void ExpectArrived(const std::string& name) {
    const std::string got = ReadWholeFile(Path("dest/" + name)), sent = ReadWholeFile(Path(name));
    EXPECT_TRUE(got == sent) << name << ": " << got.size() << " bytes for " << sent.size();
    EXPECT_NEAR(static_cast<double>(MTimeOf(Path("dest/" + name))), static_cast<double>(MTimeOf(Path(name))), 2.0)
        << name;
  }

  // Pumps the engine's messages until cond holds or the engine finished.
  static void PumpUntil(Engine& e, const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!cond() && !e.sink.finish && std::chrono::steady_clock::now() < end)
      if (PumpOneMessage() == 0) WaitForMessages(5);
  }

  static std::size_t SizeOf(const std::string& path) {
    std::error_code ec;
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::size_t>(n);
  }

  static Logs StartOkPerFile(std::size_t files, std::uint16_t start, std::uint16_t ok) {
    Logs logs;
    for (std::size_t k = 0; k < files; ++k) logs.insert(logs.end(), {start, ok});
    return logs;
  }
};

struct SendCase {
  const char* name;
  std::vector<std::size_t> sizes;
  bool big;
};
void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class ZmodemSendTest : public ZmodemLineTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(ZmodemSendTest, ABatchReachesRzWithItsBytesAndTimes) {
  const SendCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200", "--timing", Path("timing.txt")}));
  const std::vector<std::string> names = MakeFiles(c.sizes);
  Engine e(115200);
  e.Init(ptZmodem);
  if (c.big) {
    // The ring is made at open: an 8K subpacket needs more than the 8192 bytes of the
    // fixture's.
    e.Port().SetOpen(false);
    e.Port().SetOutSize(32768);
    e.Port().SetOpen(true);
    ASSERT_EQ(zpSetBigSubpacketOption(e.P(), true), 0);
  }
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(Path(n));
  e.SendAll(paths);
  ChildProcess& rz = Rz();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rz.Wait(kPatience), 0);
  for (const std::string& n : names) ExpectArrived(n);
  EXPECT_EQ(e.sink.logs, StartOkPerFile(names.size(), lfTransmitStart, lfTransmitOk));
  EXPECT_FALSE(e.Read([](const TProtocolData& p) { return p.FileOpen; }));
  // The subpackets on the line, every one sound, the largest of the size asked for.
  Line().Stop();
  WireDecoder wire;
  wire.Feed(DeliveredBytes(Path("timing.txt"), "a2b"));
  std::size_t largest = 0;
  for (const Frame& f : wire.Frames()) {
    if (f.header) continue;
    EXPECT_TRUE(f.crcOk);
    largest = std::max(largest, f.data.size());
  }
  EXPECT_EQ(largest, c.big ? ZMaxBlockBig : ZMaxBlockNormal);
}

INSTANTIATE_TEST_SUITE_P(Batches, ZmodemSendTest,
                         ::testing::Values(SendCase{"OneFile", {40000}, false},
                                           SendCase{"TwoFiles", {40000, 10322}, false},
                                           SendCase{"AnEmptyFileFirst", {0, 10322}, false},
                                           SendCase{"BigSubpackets", {40000, 10322}, true}),
                         CaseName);

// ---- At a low rate, with the device holding many seconds of data -----------------------

struct SlowLineCase {
  const char* name;
  std::size_t size;
  std::int32_t finishWait;  // ticks; 0 leaves the default
};
void PrintTo(const SlowLineCase& c, std::ostream* os) { *os << c.name; }

class ZmodemSlowLineTest : public ZmodemLineTest, public ::testing::WithParamInterface<SlowLineCase> {};

// At 9600 baud the pty takes some 13 KB that the line has not sent yet, with the ring's
// rest behind it. The ZEOF leaves the ring only when all that has gone, and its answer
// comes only after the receiver had the data: neither wait may run out on a clean line
// meanwhile, nor may the ZEOF go twice.
TEST_P(ZmodemSlowLineTest, TheZeofWaitsForTheDataStillOnTheLine) {
  const SlowLineCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "9600", "--timing", Path("timing.txt")}));
  const std::string data = TrickyData(c.size, 7);
  WriteFile(Path("slow.bin"), data);
  Engine e(9600);
  e.Init(ptZmodem);
  if (c.finishWait != 0) {
    ASSERT_EQ(zpSetZmodemFinishWait(e.P(), c.finishWait, 3), 0);
  }
  ChildProcess& rz = PeerOnOpenLine({"socat", "-", "SYSTEM:cd dest && exec rz"});
  e.Send(Path("slow.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rz.Wait(kPatience), 0);
  const std::string got = ReadWholeFile(Path("dest/slow.bin"));
  EXPECT_TRUE(got == data) << got.size() << " bytes for " << data.size();
  EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitOk}));
  Line().Stop();
  WireDecoder wire;
  wire.Feed(DeliveredBytes(Path("timing.txt"), "a2b"));
  int zeofs = 0;
  for (const Frame& f : wire.Frames()) zeofs += f.header && f.type == ZEOF ? 1 : 0;
  EXPECT_EQ(zeofs, 1);
}

// Longer than the pty holds, so that the ring still has data when the ZEOF is queued; and
// shorter, all in the pty at once, with an answer wait far below the data's line time.
INSTANTIATE_TEST_SUITE_P(Sizes, ZmodemSlowLineTest,
                         ::testing::Values(SlowLineCase{"MoreThanTheDeviceHolds", 20000, 0},
                                           SlowLineCase{"AllInTheDeviceShortFinishWait", 10000, 6 * 18}),
                         CaseName);

// Every byte escaped: a subpacket twice its data's size, plus its end, CRC and XON, must
// fit the work buffer and the ring.
TEST_F(ZmodemLineTest, DataThatAllNeedEscapingStillGoWhole) {
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  std::string data(5000, '\x18');
  for (std::size_t i = 0; i < data.size(); i += 3) data[i] = '\x91';
  WriteFile(Path("esc.bin"), data);
  Engine e(115200);
  e.Init(ptZmodem);
  e.Send(Path("esc.bin"));
  ChildProcess& rz = Rz();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rz.Wait(kPatience), 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/esc.bin")), data);
}

struct ReceiveCase {
  const char* name;
  std::vector<std::string> szArgs;
  std::vector<std::size_t> sizes;
  bool big;
};
void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class ZmodemReceiveTest : public ZmodemLineTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(ZmodemReceiveTest, ABatchFromSzArrivesWithItsBytesAndTimes) {
  const ReceiveCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  const std::vector<std::string> names = MakeFiles(c.sizes);
  std::vector<std::string> args = c.szArgs;
  args.insert(args.end(), names.begin(), names.end());
  ChildProcess& sz = Sz(args);
  Engine e(115200);
  e.Init(ptZmodem);
  if (c.big) {
    ASSERT_EQ(zpSetBigSubpacketOption(e.P(), true), 0);
  }
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sz.Wait(kPatience), 0);
  for (const std::string& n : names) ExpectArrived(n);
  EXPECT_EQ(e.sink.logs, StartOkPerFile(names.size(), lfReceiveStart, lfReceiveOk));
}

INSTANTIATE_TEST_SUITE_P(
    SzOptions, ZmodemReceiveTest,
    ::testing::Values(ReceiveCase{"OneFile", {}, {40000}, false},
                      ReceiveCase{"TwoFiles", {}, {40000, 10322}, false},
                      ReceiveCase{"AnEmptyFileFirst", {}, {0, 10322}, false},
                      ReceiveCase{"EscapeAll", {"-e"}, {40000, 10322}, false},
                      ReceiveCase{"Crc16", {"-o"}, {40000, 10322}, false},
                      ReceiveCase{"Window2048", {"-w", "2048"}, {40000, 10322}, false},
                      ReceiveCase{"Frames2048OfSubpackets512", {"-L", "512", "-l", "2048"}, {40000, 10322}, false},
                      ReceiveCase{"Subpackets8K", {"-8"}, {40000, 10322}, false},
                      ReceiveCase{"Subpackets8KWithBigOn", {"-8"}, {40000, 10322}, true}),
    CaseName);

// ---- Faults and cancels on the line ----

struct FlipCase {
  const char* name;
  bool weSend;
  const char* flip;
};
void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class ZmodemFlipTest : public ZmodemLineTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(ZmodemFlipTest, ADamagedSubpacketIsSentAgain) {
  const FlipCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200", "--flip", c.flip}));
  const std::vector<std::string> names = MakeFiles({40000});
  Engine e(115200);
  e.Init(ptZmodem);
  ChildProcess* peer = nullptr;
  if (c.weSend) {
    e.Send(Path(names[0]));
    peer = &Rz();
  } else {
    peer = &Sz(names);
    e.ReceiveBatch(Path("dest"));
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(peer->Wait(kPatience), 0);
  ExpectArrived(names[0]);
  EXPECT_NE(Line().Log().find("flipped"), std::string::npos) << "the fault never happened";
  EXPECT_GT(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), 0u);
}

// Byte 20000 of either direction lies in the file's data.
INSTANTIATE_TEST_SUITE_P(Directions, ZmodemFlipTest,
                         ::testing::Values(FlipCase{"ToRz", true, "a2b:20000:3"},
                                           FlipCase{"FromSz", false, "b2a:20000:3"}),
                         CaseName);

// ---- Damage to each kind of frame, both ways -----------------------------------------------

struct FaultCase {
  const char* name;
  bool weSend;                      // else sz sends to us
  std::vector<std::string> faults;  // linesim's fault options
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ZmodemFaultTest : public ZmodemLineTest, public ::testing::WithParamInterface<FaultCase> {};

// The receiver is on the line first, so that the sender's stream up to the fault is always
// the same. Our sends must mend each fault on what rz says (or a short finish wait); our
// receptions may also wait for a header that does not come.
TEST_P(ZmodemFaultTest, ADamagedOrLostByteCostsARetryNotTheFile) {
  const FaultCase& c = GetParam();
  std::vector<std::string> args{"--baud", "115200"};
  args.insert(args.end(), c.faults.begin(), c.faults.end());
  ASSERT_TRUE(StartLine(args));
  // Letters only: no data byte is escaped, so where each frame lies on the line does not
  // depend on the data, and the byte indexes of the table below hold.
  WriteFile(Path("t.txt"), Letters(6000));
  Engine e(115200);
  e.Init(ptZmodem);
  ASSERT_EQ(zpSetZmodemFinishWait(e.P(), 2 * 18, 3), 0);
  if (c.weSend) {
    PeerOnOpenLine({"socat", "-", "SYSTEM:cd dest && exec rz"});
    // Longer than the test's patience: a fault that only the end of a handshake wait would
    // mend fails the test.
    e.P()->HandshakeWait = static_cast<std::int32_t>(3 * kPatience.count() * 18);
    e.Send(Path("t.txt"));
  } else {
    // A header of sz's that is lost is mended by our time-out: a short one keeps this fast.
    e.P()->HandshakeWait = 5 * 18;
    Sz({"t.txt"});
    e.ReceiveBatch(Path("dest"));
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/t.txt")), ReadWholeFile(Path("t.txt")));
  EXPECT_EQ(e.sink.logs, c.weSend ? (Logs{lfTransmitStart, lfTransmitOk}) : (Logs{lfReceiveStart, lfReceiveOk}));
  // A fault in the last bytes ("OO") may reach the line after the transfer has finished: a
  // loaded machine hands them over late, and stopping the line first would lose them.
  const auto faultSeen = [&] {
    const std::string line = Line().Log();
    return line.find("flipped") != std::string::npos || line.find("dropped") != std::string::npos;
  };
  serialtest::WaitFor(faultSeen);
  Line().Stop();
  EXPECT_TRUE(faultSeen()) << "the fault never happened";
}

// Byte indexes, from the frames of a clean run (6000 letters, file t.txt):
//  our send (a2b): "rz" CR 0-2, ZRQINIT 3-23, ZFILE header 24-35, its subpacket 36-65,
//    ZDATA 66-78, data, ZEOF 6116-6127, ZFIN 6128-6147, "OO" 6148-6149;
//  sz's send (b2a): ZRQINIT 3-23, ZFILE header 24-35, its subpacket 36-81, ZDATA 82-93,
//    data, ZEOF 6131-6142, ZFIN 6143-6162, "OO" 6163-6164;
//  either receiver's hex headers lie at 0, 21, 42 ... : ZRINIT, then a second ZRINIT when
//  the sender's ZRQINIT came after the first, ZRPOS, ZRINIT after the ZEOF, ZFIN. Where a
//  header is the second or the third, both places are hit.
INSTANTIATE_TEST_SUITE_P(
    Frames, ZmodemFaultTest,
    ::testing::Values(
        FaultCase{"SendZrqinitFlipped", true, {"--flip", "a2b:12:0"}},
        FaultCase{"SendZrqinitDropped", true, {"--drop", "a2b:12"}},
        FaultCase{"SendZfileHeaderFlipped", true, {"--flip", "a2b:29:0"}},
        FaultCase{"SendZfileHeaderDropped", true, {"--drop", "a2b:29"}},
        FaultCase{"SendZfileInfoFlipped", true, {"--flip", "a2b:50:0"}},
        FaultCase{"SendZdataHeaderFlipped", true, {"--flip", "a2b:72:0"}},
        FaultCase{"SendZdataHeaderDropped", true, {"--drop", "a2b:72"}},
        FaultCase{"SendDataFlipped", true, {"--flip", "a2b:2000:0"}},
        FaultCase{"SendDataDropped", true, {"--drop", "a2b:2000"}},
        FaultCase{"SendZeofFlipped", true, {"--flip", "a2b:6121:0"}},
        FaultCase{"SendZeofDropped", true, {"--drop", "a2b:6121"}},
        FaultCase{"SendZfinFlipped", true, {"--flip", "a2b:6138:0"}},
        FaultCase{"SendZfinDropped", true, {"--drop", "a2b:6138"}},
        FaultCase{"SendOoFlipped", true, {"--flip", "a2b:6148:0"}},
        FaultCase{"SendOoDropped", true, {"--drop", "a2b:6148"}},
        FaultCase{"RzZrinitFlipped", true, {"--flip", "b2a:10:0"}},
        FaultCase{"RzZrinitDropped", true, {"--drop", "b2a:10"}},
        FaultCase{"RzZrposFlipped", true, {"--flip", "b2a:31:0", "--flip", "b2a:52:0"}},
        FaultCase{"RzZrposDropped", true, {"--drop", "b2a:31", "--drop", "b2a:52"}},
        FaultCase{"RzZfinFlipped", true, {"--flip", "b2a:73:0", "--flip", "b2a:94:0"}},
        FaultCase{"RzZfinDropped", true, {"--drop", "b2a:73", "--drop", "b2a:94"}},
        FaultCase{"ReceiveZrqinitFlipped", false, {"--flip", "b2a:12:0"}},
        FaultCase{"ReceiveZrqinitDropped", false, {"--drop", "b2a:12"}},
        FaultCase{"ReceiveZfileHeaderFlipped", false, {"--flip", "b2a:29:0"}},
        FaultCase{"ReceiveZfileHeaderDropped", false, {"--drop", "b2a:29"}},
        FaultCase{"ReceiveZfileInfoFlipped", false, {"--flip", "b2a:60:0"}},
        FaultCase{"ReceiveZdataHeaderFlipped", false, {"--flip", "b2a:87:0"}},
        FaultCase{"ReceiveZdataHeaderDropped", false, {"--drop", "b2a:87"}},
        FaultCase{"ReceiveDataFlipped", false, {"--flip", "b2a:3000:0"}},
        FaultCase{"ReceiveDataDropped", false, {"--drop", "b2a:3000"}},
        FaultCase{"ReceiveZeofFlipped", false, {"--flip", "b2a:6136:0"}},
        FaultCase{"ReceiveZeofDropped", false, {"--drop", "b2a:6136"}},
        FaultCase{"ReceiveZfinFlipped", false, {"--flip", "b2a:6152:0"}},
        FaultCase{"ReceiveZfinDropped", false, {"--drop", "b2a:6152"}},
        FaultCase{"ReceiveOoFlipped", false, {"--flip", "b2a:6163:0"}},
        FaultCase{"ReceiveOoDropped", false, {"--drop", "b2a:6164"}},
        FaultCase{"OurZrinitFlipped", false, {"--flip", "a2b:10:0"}},
        FaultCase{"OurZrinitDropped", false, {"--drop", "a2b:10"}},
        FaultCase{"OurZrposFlipped", false, {"--flip", "a2b:31:0", "--flip", "a2b:52:0"}},
        FaultCase{"OurZrposDropped", false, {"--drop", "a2b:31", "--drop", "a2b:52"}},
        FaultCase{"OurZfinFlipped", false, {"--flip", "a2b:73:0", "--flip", "a2b:94:0"}},
        FaultCase{"OurZfinDropped", false, {"--drop", "a2b:73", "--drop", "a2b:94"}}),
    CaseName);

// Data that is all escapes, damaged in several subpackets: each ZRPOS makes us drop what we
// had queued, and the cut falls after a ZDLE about every other time. rz reads the character
// after a stray ZDLE as escaped, so the next header must still start with a ZPAD it can
// find, or rz skips the whole resent stream as garbage and asks again much later.
TEST_F(ZmodemLineTest, AfterEachRepositionRzFindsTheDataHeader) {
  ASSERT_TRUE(StartLine({"--baud", "115200", "--timing", Path("timing.txt"), "--flip", "a2b:4000:0", "--flip",
                         "a2b:12000:0", "--flip", "a2b:20000:0", "--flip", "a2b:28000:0", "--flip", "a2b:36000:0",
                         "--flip", "a2b:44000:0"}));
  const std::string data(24000, '\x18');
  WriteFile(Path("esc.bin"), data);
  Engine e(115200);
  e.Init(ptZmodem);
  ChildProcess& rz = PeerOnOpenLine({"socat", "-", "SYSTEM:cd dest && exec rz"});
  e.Send(Path("esc.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rz.Wait(kPatience), 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/esc.bin")), data);
  Line().Stop();
  // The stream is ZDLE-escape pairs but for the headers: each ZDLE "C" ZDATA is one of ours,
  // the first one and one after each reposition. Read raw, as a decoder would take the
  // ZPAD after a stray ZDLE for data.
  const Bytes wire = DeliveredBytes(Path("timing.txt"), "a2b");
  int repositions = -1;
  for (std::size_t i = 1; i + 2 < wire.size(); ++i) {
    if (wire[i] != ZDLE || wire[i + 1] != ZBIN32 || wire[i + 2] != ZDATA) continue;
    ++repositions;
    std::size_t first = i;
    while (first > 0 && wire[first - 1] == ZPAD) --first;
    EXPECT_TRUE(first < i && !(first + 1 == i && first > 0 && wire[first - 1] == ZDLE))
        << "the ZDATA at " << i << " has no ZPAD that a stray ZDLE leaves";
  }
  EXPECT_GE(repositions, 4) << "the faults did not hit the data";
}

struct CanCase {
  const char* name;
  int cans;
  std::int32_t finish;
};
void PrintTo(const CanCase& c, std::ostream* os) { *os << c.name; }

class ZmodemCanTest : public ZmodemLineTest, public ::testing::WithParamInterface<CanCase> {};

// CANs put into sz's data. Four and a letter are a damaged subpacket (the letter reads as
// an escaped byte) that is sent again; five are a cancel.
TEST_P(ZmodemCanTest, CansInTheSendersDataCancelOnlyFromFiveOn) {
  const CanCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200", "--insert-can", "b2a:6000:" + std::to_string(c.cans)}));
  // Letters only: no escaped byte next to the inserted CANs could lengthen their run.
  std::string text(20000, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  WriteFile(Path("t.txt"), text);
  ChildProcess& sz = Sz({"t.txt"});
  Engine e(115200);
  e.Init(ptZmodem);
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, c.finish);
  if (c.finish == 0) {
    EXPECT_EQ(sz.Wait(kPatience), 0);
    EXPECT_EQ(ReadWholeFile(Path("dest/t.txt")), text);
    EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, lfReceiveOk}));
    EXPECT_GT(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), 0u) << "the CANs did no damage";
  } else {
    EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, lfReceiveFail}));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ZmodemCanTest,
                         ::testing::Values(CanCase{"FourAreNoise", 4, 0}, CanCase{"FiveCancel", 5, ecCancelRequested}),
                         CaseName);

TEST_F(ZmodemLineTest, OurCancelOfASendEndsWithTheCancelSequenceAndRzFails) {
  ASSERT_TRUE(StartLine({"--baud", "115200", "--timing", Path("timing.txt")}));
  // Held open (raw, so that nothing echoes), side B takes the rest of the line once rz has
  // gone: rz quits at the fifth CAN, and what follows must still reach the line's record.
  const int sideB = ::open(PeerPath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(sideB, 0);
  termios raw{};
  ASSERT_EQ(::tcgetattr(sideB, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(sideB, TCSANOW, &raw), 0);
  const std::vector<std::string> names = MakeFiles({300000});
  Engine e(115200);
  e.Init(ptZmodem);
  e.Send(Path(names[0]));
  ChildProcess& rz = Rz();
  PumpUntil(e, [&] { return SizeOf(Path("dest/" + names[0])) >= 16384; });
  ASSERT_FALSE(e.sink.finish.has_value()) << "ended before the cancel";
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitFail}));
  const int rzStatus = rz.Wait(kPatience);
  EXPECT_NE(rzStatus, 0);
  EXPECT_NE(rzStatus, -1) << "rz did not end";
  // A marker put through the port behind the engine's last byte: once the line has
  // delivered it, it has delivered all the engine sent, however late.
  const std::string marker(serialtest::PtyPair::kMarker);
  for (const char c : marker) ASSERT_EQ(e.Port().Dispatcher()->PutChar(static_cast<std::uint8_t>(c)), ecOK);
  Bytes sent;
  ASSERT_TRUE(serialtest::WaitFor([&] {
    sent = DeliveredBytes(Path("timing.txt"), "a2b");
    return sent.size() >= marker.size() && std::equal(marker.rbegin(), marker.rend(), sent.rbegin());
  })) << "the marker was not delivered";
  sent.resize(sent.size() - marker.size());
  Line().Stop();
  ::close(sideB);
  ASSERT_GE(sent.size(), 16u);
  Bytes expected(8, cCan);
  expected.insert(expected.end(), 8, cBs);
  EXPECT_EQ(Bytes(sent.end() - 16, sent.end()), expected);
}

TEST_F(ZmodemLineTest, OurCancelOfAReceptionFailsTheFileAndSz) {
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  const std::vector<std::string> names = MakeFiles({300000});
  ChildProcess& sz = Sz(names);
  Engine e(115200);
  e.Init(ptZmodem);
  e.ReceiveBatch(Path("dest"));
  PumpUntil(e, [&] { return SizeOf(Path("dest/" + names[0])) >= 16384; });
  ASSERT_FALSE(e.sink.finish.has_value()) << "ended before the cancel";
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, lfReceiveFail}));
  // sz looks for the cancel only between subpackets: with nobody reading, the line backs up
  // and could leave it blocked in a write. Closing our side instead could flush the cancel
  // sequence before the line took it, so the side stays open and its input is thrown away.
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (sz.Running() && std::chrono::steady_clock::now() < end) {
    e.Port().FlushInBuffer();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const int szStatus = sz.Wait(kPatience);
  EXPECT_NE(szStatus, 0);
  EXPECT_NE(szStatus, -1) << "sz did not end";
}

// ---- Resume and file management against sz ----

TEST_F(ZmodemLineTest, SzResumeSendsOnlyWhatThePartialFileLacks) {
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  const std::vector<std::string> names = MakeFiles({10322});
  WriteFile(Path("dest/" + names[0]), ReadWholeFile(Path(names[0])).substr(0, 4000));
  ChildProcess& sz = Sz({"-r", names[0]});
  Engine e(115200);
  e.Init(ptZmodem);
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sz.Wait(kPatience), 0);
  ExpectArrived(names[0]);
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.InitialPosition; }), 4000);
  Line().Stop();
  // The 6322 bytes left, their escapes and the headers; the whole file would be 10322 and more.
  const long fromSz = LineBytes(Line().Log(), "b2a");
  EXPECT_GT(fromSz, 6322);
  EXPECT_LT(fromSz, 6322 + 1024);
}

struct ManageCase {
  const char* name;
  std::vector<std::string> szArgs;
  std::int64_t localAge;  // the local file's time less the sent one's
  bool overrideClobber;   // the receiver's own option replaces the sender's
  bool replaced;
};
void PrintTo(const ManageCase& c, std::ostream* os) { *os << c.name; }

class ZmodemManageTest : public ZmodemLineTest, public ::testing::WithParamInterface<ManageCase> {};

// The batch's first file is in dest already; the second is not.
TEST_P(ZmodemManageTest, AnExistingFileIsReplacedOnlyWhenAsked) {
  const ManageCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  const std::vector<std::string> names = MakeFiles({5000, 3000});
  WriteFile(Path("dest/" + names[0]), "old contents");
  SetMTime(Path("dest/" + names[0]), kTime + c.localAge);
  std::vector<std::string> args = c.szArgs;
  args.insert(args.end(), names.begin(), names.end());
  ChildProcess& sz = Sz(args);
  Engine e(115200);
  e.Init(ptZmodem);
  if (c.overrideClobber) {
    ASSERT_EQ(zpSetFileMgmtOptions(e.P(), true, false, zfoWriteClobber), 0);
  }
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(sz.Wait(kPatience), 0);
  if (c.replaced) {
    ExpectArrived(names[0]);
    EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, lfReceiveOk, lfReceiveStart, lfReceiveOk}));
  } else {
    EXPECT_EQ(ReadWholeFile(Path("dest/" + names[0])), "old contents");
    EXPECT_EQ(MTimeOf(Path("dest/" + names[0])), kTime + c.localAge);
    EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, lfReceiveSkip, lfReceiveStart, lfReceiveOk}));
  }
  ExpectArrived(names[1]);
}

INSTANTIATE_TEST_SUITE_P(
    Options, ZmodemManageTest,
    ::testing::Values(ManageCase{"PlainSzKeepsAnOlderFile", {}, -1000, false, false},
                      ManageCase{"PlainSzKeepsANewerFile", {}, 1000, false, false},
                      ManageCase{"SzOverwriteReplacesANewerFile", {"-y"}, 1000, false, true},
                      ManageCase{"OurOverrideReplacesFromPlainSz", {}, 1000, true, true}),
    CaseName);

// ---- Scripted peers on a pty ----------------------------------------------------------------

constexpr std::uint8_t kRinitFlags = 0x23;  // full duplex, overlapped I/O, CRC-32

class ZmodemPtyTest : public EnginePtyTest {
 protected:
  void Write(const Bytes& b) { ASSERT_TRUE(pty_.Write(b.data(), b.size())); }
  void Write(const std::string& s) { ASSERT_TRUE(pty_.Write(s)); }

  // The engine's next frame, read while pumping; an invalid frame when none came.
  Frame Next(Engine& e) {
    PumpUntil(
        e,
        [&] {
          if (next_ < dec_.Frames().size()) return true;
          dec_.Feed(pty_.Read(65536, 1));
          return next_ < dec_.Frames().size();
        },
        kPatience);
    return next_ < dec_.Frames().size() ? dec_.Frames()[next_++] : Frame{};
  }

  // Reads until text has come after the frame.
  bool RawAfter(Engine& e, const Frame& f, const std::string& text) {
    const auto found = [&] {
      const Bytes& w = dec_.Wire();
      return std::search(w.begin() + static_cast<std::ptrdiff_t>(f.end), w.end(), text.begin(), text.end()) != w.end();
    };
    return PumpUntil(
        e,
        [&] {
          dec_.Feed(pty_.Read(4096, 1));
          return found();
        },
        kPatience);
  }

  static Bytes Rinit(std::uint16_t buffer = 0, std::uint8_t flags = kRinitFlags) {
    return HexHeader(ZRINIT, {static_cast<std::uint8_t>(buffer), static_cast<std::uint8_t>(buffer >> 8), 0, flags});
  }

  // Plays rz up to the first file: takes "rz\r" and ZRQINIT, answers ZRINIT.
  void AnswerInit(Engine& e, std::uint16_t buffer = 0, std::uint8_t flags = kRinitFlags) {
    const Frame f = Next(e);
    ASSERT_TRUE(f.Is(ZRQINIT)) << ::testing::PrintToString(f);
    EXPECT_EQ(std::string(dec_.Wire().begin(), dec_.Wire().begin() + 3), "rz\r");
    Write(Rinit(buffer, flags));
  }

  // The next ZFILE's information.
  std::string Offer(Engine& e) {
    const Frame h = Next(e);
    EXPECT_TRUE(h.Is(ZFILE)) << ::testing::PrintToString(h);
    const Frame info = Next(e);
    EXPECT_TRUE(info.valid && !info.header && info.type == ZCRCW && info.crcOk) << ::testing::PrintToString(info);
    return info.data;
  }

  // Plays rz through a file's data from got.size() up to its ZEOF: checks every position
  // and answers each ZCRCW with ZACK. The ends of the subpackets go to ends.
  void Collect(Engine& e, std::string& got, std::vector<std::uint8_t>* ends = nullptr) {
    for (;;) {
      const Frame f = Next(e);
      ASSERT_TRUE(f.valid) << "nothing after " << got.size() << " bytes";
      if (f.header) {
        ASSERT_TRUE(f.type == ZDATA || f.type == ZEOF) << ::testing::PrintToString(f);
        EXPECT_EQ(f.Pos(), got.size()) << ::testing::PrintToString(f);
        if (f.type == ZEOF) return;
        continue;
      }
      ASSERT_TRUE(f.crcOk) << "at " << got.size();
      got += f.data;
      if (ends != nullptr) ends->push_back(f.type);
      if (f.type == ZCRCW) {
        // Nothing more until the receiver has caught up.
        Bytes early = ReadPumping(e, 1, 300ms);
        early.erase(std::remove(early.begin(), early.end(), kXon), early.end());
        EXPECT_TRUE(early.empty()) << "sent on past a ZCRCW at " << got.size();
        dec_.Feed(early);
        Write(HexHeader(ZACK, Pos(static_cast<std::uint32_t>(got.size()))));
      }
    }
  }

  // After the last ZEOF: our ZRINIT, the engine's ZFIN, ours, and its "OO"; the finish code
  // (1 when none came).
  std::int32_t EndSend(Engine& e) {
    Write(Rinit());
    const Frame fin = Next(e);
    EXPECT_TRUE(fin.Is(ZFIN)) << ::testing::PrintToString(fin);
    Write(HexHeader(ZFIN, Pos(0)));
    EXPECT_TRUE(RawAfter(e, fin, "OO"));
    return e.sink.WaitFinish(kPatience) ? *e.sink.finish : 1;
  }

  // Plays sz offering a file: ZFILE with the management option in ZF1 and the information.
  // The engine's answer.
  Frame OfferFile(Engine& e, const std::string& info, std::uint8_t option = 0) {
    Write(BinHeader(ZFILE, {0, 0, option, 0}) + Subpacket(info, ZCRCW));
    return Next(e);
  }

  // The data of an accepted file in one subpacket, and its ZEOF; the engine's answer.
  Frame SendData(Engine& e, const std::string& data) {
    Write(BinHeader(ZDATA, Pos(0)) + Subpacket(data, ZCRCE) +
          BinHeader(ZEOF, Pos(static_cast<std::uint32_t>(data.size()))));
    return Next(e);
  }

  // Our ZFIN, the engine's, and our "OO"; the finish code (1 when none came).
  std::int32_t EndReceive(Engine& e) {
    Write(HexHeader(ZFIN, Pos(0)));
    const Frame fin = Next(e);
    EXPECT_TRUE(fin.Is(ZFIN)) << ::testing::PrintToString(fin);
    Write("OO");
    return e.sink.WaitFinish(kPatience) ? *e.sink.finish : 1;
  }

  // For the next engine on the same pty.
  void Reset() {
    dec_ = WireDecoder();
    next_ = 0;
    pty_.Drain();
  }

  WireDecoder dec_;
  std::size_t next_ = 0;
};

// ---- The engine sending ----

TEST_F(ZmodemPtyTest, AfterARepositionFourSubpacketsGoAtHalfSizeThenFullAgain) {
  const std::string data = MakeData(64 * 1024, 3);
  WriteFile(Path("a.bin"), data);
  Engine e;
  e.Init(ptZmodem);
  e.Send(Path("a.bin"));
  AnswerInit(e);
  Offer(e);
  Write(HexHeader(ZRPOS, Pos(0)));
  std::size_t taken = 0;
  while (taken < 4096) {
    const Frame f = Next(e);
    ASSERT_TRUE(f.valid);
    if (f.header) continue;
    EXPECT_EQ(f.data.size(), 1024u);
    taken += f.data.size();
  }
  Write(HexHeader(ZRPOS, Pos(2048)));
  // What was on its way before goes by; then the data again from 2048.
  Frame f;
  do f = Next(e);
  while (f.valid && !(f.Is(ZDATA) && f.Pos() == 2048));
  ASSERT_TRUE(f.valid) << "no ZDATA at 2048";
  std::vector<std::size_t> sizes;
  std::string again;
  while (sizes.size() < 5) {
    f = Next(e);
    ASSERT_TRUE(f.valid && !f.header && f.crcOk) << ::testing::PrintToString(f);
    sizes.push_back(f.data.size());
    again += f.data;
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{512, 512, 512, 512, 1024}));
  EXPECT_TRUE(again == data.substr(2048, again.size()));
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), 1u);
}

// The ZEOF may take at least 10 s to leave: 182 ticks of 55 ms, not 180.
TEST_F(ZmodemPtyTest, TheEndOfFileMayTakeTenSecondsOfTicksToLeave) {
  const std::string data = MakeData(2048, 5);
  WriteFile(Path("a.bin"), data);
  Engine e;
  e.Init(ptZmodem);
  LogTimers(e.Port(), Path("dispatch.log"));
  e.Send(Path("a.bin"));
  const std::int32_t timer = e.Read([](const TProtocolData& p) { return p.TimeoutTrigger; });
  AnswerInit(e);
  Offer(e);
  Write(HexHeader(ZRPOS, Pos(0)));
  std::string got;
  Collect(e, got);
  EXPECT_TRUE(got == data) << got.size() << " bytes";
  EXPECT_EQ(EndSend(e), 0);
  const std::vector<std::int32_t> periods = ArmedPeriods(e.Port(), timer, Path("dispatch.log"));
  EXPECT_TRUE(std::find(periods.begin(), periods.end(), 182) != periods.end())
      << "armed: " << ::testing::PrintToString(periods);
}

struct InitCase {
  const char* name;
  std::uint16_t buffer;
  std::uint8_t flags;
  std::string ends;  // of the 11 subpackets of 10322 bytes
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class ZmodemInitTest : public ZmodemPtyTest, public ::testing::WithParamInterface<InitCase> {};

// The receiver's ZRINIT shapes what follows: its buffer size (ZP0-ZP1) bounds what is sent
// before a ZCRCW waits for the ZACK (none: the whole file streams), ZF0 chooses CRC-32 and
// the escaping of every control character.
TEST_P(ZmodemInitTest, TheReceiversInitShapesTheData) {
  const InitCase& c = GetParam();
  const std::string data = TrickyData(10322, 4);
  WriteFile(Path("A.bin"), data);
  SetMTime(Path("A.bin"), kTime);
  Engine e;
  e.Init(ptZmodem);
  e.Send(Path("A.bin"));
  AnswerInit(e, c.buffer, c.flags);
  // The name in lower case, the length, the time in octal.
  EXPECT_EQ(Offer(e), std::string("a.bin") + '\0' + "10322 14616100731" + '\0');
  Write(HexHeader(ZRPOS, Pos(0)));
  const std::size_t first = next_;
  std::string got;
  std::vector<std::uint8_t> ends;
  Collect(e, got, &ends);
  EXPECT_TRUE(got == data) << got.size() << " bytes";
  EXPECT_EQ(std::string(ends.begin(), ends.end()), c.ends);
  const std::vector<Frame>& frames = dec_.Frames();
  for (std::size_t k = first; k < next_; ++k) {
    if (frames[k].header) {
      EXPECT_EQ(frames[k].form, (c.flags & ZCanFC32) != 0 ? ZBIN32 : ZBIN);
    }
  }
  if ((c.flags & ZEscapeCtl) != 0) {
    const Bytes& w = dec_.Wire();
    for (std::size_t i = frames[first].start; i < frames[next_ - 1].end; ++i)
      ASSERT_FALSE((w[i] & 0x60) == 0 && w[i] != ZDLE) << "a raw control character at " << i;
  }
  EXPECT_EQ(EndSend(e), 0);
  EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitOk}));
}

INSTANTIATE_TEST_SUITE_P(Receivers, ZmodemInitTest,
                         ::testing::Values(InitCase{"Buffer4K", 4096, kRinitFlags, "iiikiiikiih"},
                                           InitCase{"NoBuffer", 0, kRinitFlags, "iiiiiiiiiih"},
                                           InitCase{"Crc16", 0, kRinitFlags & ~ZCanFC32, "iiiiiiiiiih"},
                                           InitCase{"EscapeControls", 0, kRinitFlags | ZEscapeCtl, "iiiiiiiiiih"}),
                         CaseName);

struct ReceiverCanCase {
  const char* name;
  std::string bytes;
  bool cancels;
};
void PrintTo(const ReceiverCanCase& c, std::ostream* os) { *os << c.name; }

class ZmodemReceiverCanTest : public ZmodemPtyTest, public ::testing::WithParamInterface<ReceiverCanCase> {};

TEST_P(ZmodemReceiverCanTest, OnlyFiveCansInARowCancelTheSending) {
  const ReceiverCanCase& c = GetParam();
  const std::string data = MakeData(100000, 5);
  WriteFile(Path("a.bin"), data);
  Engine e;
  e.Init(ptZmodem);
  e.Send(Path("a.bin"));
  AnswerInit(e);
  Offer(e);
  Write(HexHeader(ZRPOS, Pos(0)));
  std::string got;
  while (got.size() < 2048) {
    const Frame f = Next(e);
    ASSERT_TRUE(f.valid);
    if (!f.header) got += f.data;
  }
  Write(c.bytes);
  if (c.cancels) {
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    EXPECT_EQ(*e.sink.finish, ecCancelRequested);
    EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitFail}));
  } else {
    Collect(e, got);
    EXPECT_TRUE(got == data) << got.size() << " bytes";
    EXPECT_EQ(EndSend(e), 0);
    EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitOk}));
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, ZmodemReceiverCanTest,
                         ::testing::Values(ReceiverCanCase{"FourAndALetter", "\x18\x18\x18\x18x", false},
                                           ReceiverCanCase{"Five", "\x18\x18\x18\x18\x18", true}),
                         CaseName);

struct SkipAllCase {
  const char* name;
  int files;
  std::int32_t finish;
};
void PrintTo(const SkipAllCase& c, std::ostream* os) { *os << c.name; }

class ZmodemSkipAllTest : public ZmodemPtyTest, public ::testing::WithParamInterface<SkipAllCase> {};

// "No matching files" is for a batch that offered nothing, not for one whose receiver
// already had everything.
TEST_P(ZmodemSkipAllTest, OnlyABatchWithNoFilesEndsWithNoMatchingFiles) {
  const SkipAllCase& c = GetParam();
  std::vector<std::string> paths;
  Logs logs;
  for (int k = 0; k < c.files; ++k) {
    paths.push_back(Path("s" + std::to_string(k) + ".bin"));
    WriteFile(paths.back(), MakeData(3000, static_cast<std::uint8_t>(k)));
    logs.insert(logs.end(), {lfTransmitStart, lfTransmitSkip});
  }
  Engine e;
  e.Init(ptZmodem);
  e.SendAll(paths);
  AnswerInit(e);
  for (int k = 0; k < c.files; ++k) {
    Offer(e);
    Write(HexHeader(ZSKIP, Pos(0)));
  }
  const Frame fin = Next(e);
  ASSERT_TRUE(fin.Is(ZFIN)) << ::testing::PrintToString(fin);
  Write(HexHeader(ZFIN, Pos(0)));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, c.finish);
  EXPECT_EQ(e.sink.logs, logs);
}

INSTANTIATE_TEST_SUITE_P(Batches, ZmodemSkipAllTest,
                         ::testing::Values(SkipAllCase{"EveryFileSkipped", 2, 0},
                                           SkipAllCase{"NoFiles", 0, ecNoMatchingFiles}),
                         CaseName);

// ---- The engine receiving ----

// The port keeps the ring it opened with: an 8K send on the fixture's 8192-byte ring could
// never put a subpacket out, so it does not start, whatever size the port now claims.
TEST_F(ZmodemPtyTest, BigSubpacketsNeedARingThatHoldsOne) {
  WriteFile(Path("a.bin"), MakeData(100));
  Engine e;
  e.Init(ptZmodem);
  e.Port().SetOutSize(32768);
  ASSERT_EQ(zpSetBigSubpacketOption(e.P(), true), 0);
  e.Send(Path("a.bin"));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecOutputBufferTooSmall);
  EXPECT_TRUE(SentInAll(e).empty());
}

TEST_F(ZmodemPtyTest, AHexHeaderInUpperCaseIsRefused) {
  fs::create_directories(Path("dest"));
  for (const bool upper : {false, true}) {
    SCOPED_TRACE(upper ? "upper case" : "lower case");
    Reset();
    Engine e;
    e.Init(ptZmodem);
    e.ReceiveBatch(Path("dest"));
    ASSERT_TRUE(Next(e).Is(ZRINIT));
    // Letters in the data and the check.
    Write(HexHeader(ZFIN, {0xab, 0xcd, 0xef, 0x12}, upper));
    const Frame reply = Next(e);
    if (upper) {
      EXPECT_TRUE(reply.Is(ZRINIT)) << ::testing::PrintToString(reply);
      EXPECT_EQ(EndReceive(e), 0);
    } else {
      EXPECT_TRUE(reply.Is(ZFIN)) << ::testing::PrintToString(reply);
      Write("OO");
      ASSERT_TRUE(e.sink.WaitFinish(kPatience));
      EXPECT_EQ(*e.sink.finish, 0);
    }
    EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), upper ? 1u : 0u);
  }
}

TEST_F(ZmodemPtyTest, ACommandFromTheSenderIsRefusedAndNotRun) {
  fs::create_directories(Path("dest"));
  const std::string marker = Path("ran");
  Engine e;
  e.Init(ptZmodem);
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(Next(e).Is(ZRINIT));
  Write(BinHeader(ZCOMMAND, Pos(0)) + Subpacket("touch " + marker + '\0', ZCRCW));
  const Frame reply = Next(e);
  EXPECT_TRUE(reply.Is(ZNAK)) << ::testing::PrintToString(reply);
  EXPECT_EQ(EndReceive(e), 0);
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_TRUE(e.sink.logs.empty());
}

struct NameCase {
  const char* name;
  std::string sent;
  bool honorDirectory;
  std::string stored;  // relative to dest; empty: skipped
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ZmodemNameTest : public ZmodemPtyTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ZmodemNameTest, AReceivedNameNeverLeavesTheDestinationFolder) {
  const NameCase& c = GetParam();
  fs::create_directories(Path("top/dest"));
  Engine e;
  e.Init(ptZmodem);
  if (c.honorDirectory) apOptionsOn(e.P(), apHonorDirectory);
  e.ReceiveBatch(Path("top/dest"));
  ASSERT_TRUE(Next(e).Is(ZRINIT));
  const Frame answer = OfferFile(e, c.sent + '\0' + "10" + '\0');
  if (c.stored.empty()) {
    EXPECT_TRUE(answer.Is(ZSKIP)) << ::testing::PrintToString(answer);
    EXPECT_EQ(EndReceive(e), 0);
    EXPECT_TRUE(fs::is_empty(Path("top/dest")));
  } else {
    ASSERT_TRUE(answer.Is(ZRPOS)) << ::testing::PrintToString(answer);
    EXPECT_TRUE(SendData(e, "0123456789").Is(ZRINIT));
    EXPECT_EQ(EndReceive(e), 0);
    EXPECT_EQ(ReadWholeFile(Path("top/dest/" + c.stored)), "0123456789");
  }
  for (const auto& entry : fs::directory_iterator(Path("top"))) EXPECT_EQ(entry.path().filename(), "dest");
}

INSTANTIATE_TEST_SUITE_P(Names, ZmodemNameTest,
                         ::testing::Values(NameCase{"ClimbingReducedToItsName", "../x", false, "x"},
                                           NameCase{"AbsoluteReducedToItsName", "/etc/x", false, "x"},
                                           NameCase{"ClimbingRefusedWithFolders", "../x", true, ""},
                                           NameCase{"AbsoluteRefusedWithFolders", "/etc/x", true, ""},
                                           NameCase{"FolderKept", "sub/x", true, "sub/x"}),
                         CaseName);

struct OptionCase {
  const char* name;
  std::uint8_t zf1;
  std::int64_t localAge;  // the local file's time less the offered one's
  bool written;
};
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class ZmodemOptionTest : public ZmodemPtyTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(ZmodemOptionTest, TheSendersManagementOptionDecidesOverAnExistingFile) {
  const OptionCase& c = GetParam();
  fs::create_directories(Path("dest"));
  WriteFile(Path("dest/m.bin"), "old contents");
  SetMTime(Path("dest/m.bin"), kTime + c.localAge);
  Engine e;
  e.Init(ptZmodem);
  e.ReceiveBatch(Path("dest"));
  ASSERT_TRUE(Next(e).Is(ZRINIT));
  const Frame answer = OfferFile(e, std::string("m.bin") + '\0' + "10 14616100731" + '\0', c.zf1);
  if (c.written) {
    ASSERT_TRUE(answer.Is(ZRPOS)) << ::testing::PrintToString(answer);
    EXPECT_EQ(answer.Pos(), 0u);
    EXPECT_TRUE(SendData(e, "0123456789").Is(ZRINIT));
  } else {
    EXPECT_TRUE(answer.Is(ZSKIP)) << ::testing::PrintToString(answer);
  }
  EXPECT_EQ(EndReceive(e), 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/m.bin")), c.written ? "0123456789" : "old contents");
  EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, c.written ? lfReceiveOk : lfReceiveSkip}));
}

INSTANTIATE_TEST_SUITE_P(Options, ZmodemOptionTest,
                         ::testing::Values(OptionCase{"NoneProtectsAnOlderFile", 0, -1000, false},
                                           OptionCase{"NoneProtectsANewerFile", 0, 1000, false},
                                           OptionCase{"ClobberReplacesANewerFile", zfoWriteClobber, 1000, true},
                                           OptionCase{"NewerReplacesAnOlderFile", zfoWriteNewer, -1000, true},
                                           OptionCase{"NewerKeepsANewerFile", zfoWriteNewer, 1000, false}),
                         CaseName);

// ---- A far side that goes silent ----

enum class SilentAt { Handshake, FileOffer, WaitAck, EndOfFile, WaitFile, FileInfo, Data };

struct SilentCase {
  const char* name;
  SilentAt at;
  std::int32_t finish;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

class ZmodemSilenceTest : public ZmodemPtyTest, public ::testing::WithParamInterface<SilentCase> {};

// A peer killed or cut off leaves only silence: each wait runs out, every retry is counted,
// and the transfer fails within its waits times its retries, whatever the step.
TEST_P(ZmodemSilenceTest, AFarSideThatGoesSilentEndsTheTransferWithAFailure) {
  const SilentCase& c = GetParam();
  constexpr std::int32_t kWaitTicks = 9;
  constexpr std::uint32_t kRetries = 5;
  WriteFile(Path("a.bin"), MakeData(6000, 3));
  fs::create_directories(Path("dest"));
  Engine e(115200);
  e.Init(ptZmodem);
  e.P()->HandshakeWait = kWaitTicks;
  e.P()->HandshakeRetry = kRetries;
  ASSERT_EQ(zpSetZmodemFinishWait(e.P(), kWaitTicks, kRetries), 0);
  const std::string info = zpFileInfo("a.bin", 6000, 0);
  // The receiver's first answer; its own ZRINITs, which its short waits repeat, are passed.
  const auto answer = [&] {
    Frame f = Next(e);
    while (f.Is(ZRINIT)) f = Next(e);
    return f;
  };
  switch (c.at) {
    case SilentAt::Handshake:
      e.Send(Path("a.bin"));
      break;
    case SilentAt::FileOffer:
      e.Send(Path("a.bin"));
      AnswerInit(e);
      break;
    case SilentAt::WaitAck:
      e.Send(Path("a.bin"));
      AnswerInit(e, 2048);
      Offer(e);
      Write(HexHeader(ZRPOS, Pos(0)));
      break;
    case SilentAt::EndOfFile: {
      e.Send(Path("a.bin"));
      AnswerInit(e);
      Offer(e);
      Write(HexHeader(ZRPOS, Pos(0)));
      std::string got;
      Collect(e, got);
      break;
    }
    case SilentAt::WaitFile:
      e.ReceiveBatch(Path("dest"));
      break;
    case SilentAt::FileInfo:
      e.ReceiveBatch(Path("dest"));
      ASSERT_TRUE(Next(e).Is(ZRINIT));
      Write(BinHeader(ZFILE, {0, 0, 0, 0}));
      break;
    case SilentAt::Data:
      e.ReceiveBatch(Path("dest"));
      ASSERT_TRUE(Next(e).Is(ZRINIT));
      Write(BinHeader(ZFILE, {0, 0, 0, 0}) + Subpacket(info, ZCRCW));
      const Frame pos = answer();
      ASSERT_TRUE(pos.Is(ZRPOS)) << ::testing::PrintToString(pos);
      Write(BinHeader(ZDATA, Pos(0)) + Subpacket(std::string(1024, 'x'), ZCRCG));
      break;
  }
  // Every wait of the step, the data phase's 20 errors at most, each with its line time, and
  // a margin for a loaded machine.
  const auto bound = std::chrono::milliseconds(22 * kWaitTicks * 55) + kPatience;
  ASSERT_TRUE(PumpUntil(
      e,
      [&] {
        dec_.Feed(pty_.Read(65536, 1));
        return e.sink.finish.has_value();
      },
      bound))
      << "still running";
  EXPECT_EQ(*e.sink.finish, c.finish);
  EXPECT_FALSE(e.sink.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Steps, ZmodemSilenceTest,
                         ::testing::Values(SilentCase{"SenderHandshake", SilentAt::Handshake, ecTooManyErrors},
                                           SilentCase{"SenderFileOffer", SilentAt::FileOffer, ecTooManyErrors},
                                           SilentCase{"SenderWaitingForAck", SilentAt::WaitAck, ecTooManyErrors},
                                           SilentCase{"SenderEndOfFile", SilentAt::EndOfFile, ecTooManyErrors},
                                           SilentCase{"ReceiverWaitingForFile", SilentAt::WaitFile, ecTooManyErrors},
                                           SilentCase{"ReceiverFileInfo", SilentAt::FileInfo, ecTooManyErrors},
                                           SilentCase{"ReceiverData", SilentAt::Data, ecTooManyErrors}),
                         CaseName);

}  // namespace
