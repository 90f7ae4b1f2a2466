// The Kermit engine: its prefix encoding and option limits; scripted peers on a pty for
// the exact packets of the Send-Init exchange and the check proposed and answered, NAKs,
// padding, interrupts and a discarded file, normal packets longer than 94, the replies to a
// break, and file names that go whole or fail the file; G-Kermit and C-Kermit through
// the line simulator for whole transfers, batches, files ending on each packet boundary at the
// packet lengths about the normal limit, long packets, sliding windows, prefixes on the line, damaged and lost bytes
// in each kind of packet, and cancels.
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "serial/EngineFixture.h"
#include "serial/core/SlConst.h"
#include "serial/protocol/SwKermit.h"
#include "support/LineSimFixture.h"
#include "support/Patience.h"

namespace {

using namespace std::chrono_literals;
using namespace enginetest;
using testwait::kPatience;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Logs = std::vector<std::uint16_t>;

// ---- The wire, as a test sees it -------------------------------------------------------

char ToChar(std::uint32_t x) { return static_cast<char>(x + 32); }
std::uint32_t UnChar(char c) { return static_cast<std::uint8_t>(c) - 32u; }
std::size_t CheckLen(char check) { return check == '3' ? 3 : check == '2' ? 2 : 1; }

std::string BlockCheck(const std::string& text, char check) {
  if (check == '3') {
    std::uint32_t crc = 0;
    for (const char c : text) crc = apUpdateCrcKermit(static_cast<std::uint8_t>(c), crc);
    return {ToChar((crc >> 12) & 15), ToChar((crc >> 6) & 63), ToChar(crc & 63)};
  }
  std::uint32_t sum = 0;
  for (const char c : text) sum += static_cast<std::uint8_t>(c);
  if (check == '2') return {ToChar((sum >> 6) & 63), ToChar(sum & 63)};
  return {ToChar((sum + ((sum >> 6) & 3)) & 63)};
}

std::uint8_t MethodOf(char check) { return check == '3' ? bcmCrcK : check == '2' ? bcmChecksum2 : bcmChecksum; }

// A packet as a peer sends it: a long one when the data do not fit a normal one.
// normal: a normal header however long (C-Kermit fills normal packets past 94).
std::string Packet(std::uint32_t seq, char type, const std::string& data, char check = '1', bool normal = false) {
  const std::size_t n = data.size() + CheckLen(check);
  std::string body;
  if (n + 2 <= KMaxPacketLen || normal) {
    body = {ToChar(static_cast<std::uint32_t>(n + 2)), ToChar(seq % 64), type};
  } else {
    body = {' ', ToChar(seq % 64), type, ToChar(static_cast<std::uint32_t>(n / 95)),
            ToChar(static_cast<std::uint32_t>(n % 95))};
    body += BlockCheck(body, '1');
  }
  body += data;
  return "\x01" + body + BlockCheck(body, check) + "\r";
}

// A packet that went over a line: its header (LEN to TYPE, or to HCHECK when long), and its
// data and check.
struct KPacket {
  bool valid = false;
  std::string head;
  std::string rest;
  std::string raw;     // SOH to the check
  std::size_t at = 0;  // offset of the SOH on the wire

  std::uint32_t Seq() const { return UnChar(head[1]); }
  char Type() const { return head[2]; }
  bool Long() const { return head[0] == ' '; }
  std::string Data(char check) const { return rest.substr(0, rest.size() - std::min(rest.size(), CheckLen(check))); }
  bool CheckOk(char check) const {
    return rest.size() >= CheckLen(check) &&
           BlockCheck(head + Data(check), check) == rest.substr(rest.size() - CheckLen(check));
  }
  bool Is(char type, std::uint32_t seq) const { return valid && Type() == type && Seq() == seq; }
};

void PrintTo(const KPacket& p, std::ostream* os) {
  if (!p.valid) {
    *os << "(nothing)";
    return;
  }
  for (const char c : p.raw) {
    const auto u = static_cast<std::uint8_t>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", u);
    *os << (u >= 32 && u < 127 ? std::string(1, c) : std::string(hex));
  }
}

// Cuts the packets out of what one side sent, from pos on; pos stays at a packet still
// incomplete. A packet that the next SOH cuts short (a damaged length) is left out.
std::vector<KPacket> TakePackets(const std::string& w, std::size_t& pos) {
  std::vector<KPacket> out;
  for (;;) {
    const std::size_t soh = w.find('\x01', pos);
    if (soh == std::string::npos) {
      pos = w.size();
      return out;
    }
    pos = soh;
    if (soh + 1 >= w.size()) return out;
    KPacket p;
    const std::size_t headLen = w[soh + 1] == ' ' ? 6 : 3;
    if (soh + 1 + headLen > w.size()) return out;
    p.head = w.substr(soh + 1, headLen);
    const std::size_t next = w.find('\x01', soh + 1);
    std::size_t restLen = 0;
    if (p.Long()) {
      restLen = UnChar(p.head[3]) * 95 + UnChar(p.head[4]);
    } else if (UnChar(p.head[0]) >= 3 && UnChar(p.head[0]) <= 0xFF - 32) {
      restLen = UnChar(p.head[0]) - 2;  // LEN counts SEQ and TYPE too; C-Kermit goes past 94
    } else {
      pos = soh + 1;
      continue;
    }
    const std::size_t end = soh + 1 + headLen + restLen;
    if (next < end || (p.Long() && BlockCheck(p.head.substr(0, 5), '1')[0] != p.head[5])) {
      if (next == std::string::npos) return out;
      pos = next;
      continue;
    }
    if (end > w.size()) return out;
    p.rest = w.substr(soh + 1 + headLen, restLen);
    p.raw = w.substr(soh, end - soh);
    p.at = soh;
    p.valid = true;
    out.push_back(p);
    pos = end;
  }
}

// What the line simulator delivered in a direction ("a2b" or "b2a"), with each byte's time.
struct Delivered {
  std::string bytes;
  std::vector<long long> us;
};

Delivered DeliveredOf(const std::string& timingFile, const std::string& direction) {
  std::ifstream timing(timingFile);
  Delivered d;
  for (std::string dir, index, us, hex; timing >> dir >> index >> us >> hex;) {
    if (dir != direction) continue;
    d.bytes += static_cast<char>(std::stoul(hex, nullptr, 16));
    d.us.push_back(std::stoll(us));
  }
  return d;
}

std::vector<KPacket> PacketsOf(const std::string& wire) {
  std::size_t pos = 0;
  return TakePackets(wire, pos);
}

// The most data packets under way at once: sent (first byte delivered) and not yet
// acknowledged (the ACK's first byte delivered). One without sliding windows.
std::size_t MostUnacknowledged(const Delivered& data, const Delivered& acks) {
  struct Event {
    long long us;
    bool ack;
    std::uint32_t seq;
  };
  std::vector<Event> events;
  for (const KPacket& p : PacketsOf(data.bytes))
    if (p.Type() == KData) events.push_back({data.us[p.at], false, p.Seq()});
  for (const KPacket& p : PacketsOf(acks.bytes))
    if (p.Type() == KAck) events.push_back({acks.us[p.at], true, p.Seq()});
  // At the same time an ACK counts first: it cannot make a window appear.
  std::stable_sort(events.begin(), events.end(),
                   [](const Event& a, const Event& b) { return a.us != b.us ? a.us < b.us : a.ack && !b.ack; });
  std::set<std::uint32_t> open;
  std::size_t most = 0;
  for (const Event& ev : events) {
    if (ev.ack) {
      open.erase(ev.seq);
    } else {
      open.insert(ev.seq);
      most = std::max(most, open.size());
    }
  }
  return most;
}

// Test data with what the encoding must get right scattered through it: the prefixes,
// runs of four and five, a run longer than one repeat count can hold, runs of control and
// of high characters, and a high character whose low bits are a prefix.
std::string KermitData(std::size_t size, std::uint8_t seed) {
  static const std::string tricky = std::string("#~&##~~&&xAAAAyxBBBBBy") + std::string(100, 'C') +
                                    std::string(7, '\0') + std::string(6, '~') + std::string(5, '\xff') +
                                    std::string(5, '#') + "\r\n\x01\x7f\x81\x8d\xa3\xa6\xfe";
  std::string data = MakeData(size, seed);
  for (std::size_t at = 50; at + tricky.size() <= size; at += 1777) data.replace(at, tricky.size(), tricky);
  return data;
}

// ---- Options and their limits (no port) ---------------------------------------------------

struct SetterCase {
  const char* name;
  std::int32_t (*set)(PProtocolData);
  std::int32_t rc;
  void (*expect)(const TProtocolData&);
};
void PrintTo(const SetterCase& c, std::ostream* os) { *os << c.name; }

class KermitSetterTest : public ::testing::TestWithParam<SetterCase> {};

TEST_P(KermitSetterTest, ValuesUpToTheLimitAreTakenAndBeyondRefused) {
  const SetterCase& c = GetParam();
  PProtocolData P = nullptr;
  ASSERT_EQ(kpInit(P, nullptr, 0), 0);
  EXPECT_EQ(c.set(P), c.rc);
  c.expect(*P);
  kpDone(P);
  EXPECT_EQ(P, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, KermitSetterTest,
    ::testing::Values(
        SetterCase{"PacketLength94", [](PProtocolData P) { return kpSetMaxPacketLen(P, 94); }, 0,
                   [](const TProtocolData& p) { EXPECT_EQ(p.KermitOptions.MaxPacketLen, 94); }},
        SetterCase{"PacketLength95", [](PProtocolData P) { return kpSetMaxPacketLen(P, 95); }, ecBadArgument,
                   [](const TProtocolData& p) { EXPECT_EQ(p.KermitOptions.MaxPacketLen, 80); }},
        SetterCase{"LongPackets1024", [](PProtocolData P) { return kpSetMaxLongPacketLen(P, 1024); }, 0,
                   [](const TProtocolData& p) {
                     EXPECT_NE(p.KermitOptions.CapabilitiesMask & KCapLongPackets, 0);
                     EXPECT_EQ(p.KermitOptions.MaxLongPacketLen, 1024u);
                     EXPECT_EQ(p.BlockLen, 1024u);
                     EXPECT_EQ(p.KermitOptions.Check, '3');
                     EXPECT_EQ(p.BlockCheckMethod, bcmCrcK);
                   }},
        SetterCase{"LongPackets1025", [](PProtocolData P) { return kpSetMaxLongPacketLen(P, 1025); }, ecBadArgument,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.CapabilitiesMask & KCapLongPackets, 0);
                     EXPECT_EQ(p.KermitOptions.MaxLongPacketLen, 0u);
                     EXPECT_EQ(p.KermitOptions.Check, '3');
                   }},
        SetterCase{"LongPacketsOffAgain",
                   [](PProtocolData P) {
                     kpSetMaxLongPacketLen(P, 1000);
                     return kpSetMaxLongPacketLen(P, 0);
                   },
                   0,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.CapabilitiesMask & KCapLongPackets, 0);
                     EXPECT_EQ(p.BlockLen, 80u);
                   }},
        // A one-character checksum is too weak for a long packet.
        SetterCase{"LongPacketsTakeTwoCharactersForOne",
                   [](PProtocolData P) {
                     kpSetKermitCheck(P, bcmChecksum);
                     return kpSetMaxLongPacketLen(P, 500);
                   },
                   0,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.Check, '2');
                     EXPECT_EQ(p.BlockCheckMethod, bcmChecksum2);
                   }},
        SetterCase{"Windows27", [](PProtocolData P) { return kpSetMaxWindows(P, 27); }, 0,
                   [](const TProtocolData& p) {
                     EXPECT_NE(p.KermitOptions.CapabilitiesMask & KCapWindows, 0);
                     EXPECT_EQ(p.KermitOptions.WindowSize, 27);
                   }},
        SetterCase{"Windows28", [](PProtocolData P) { return kpSetMaxWindows(P, 28); }, ecBadArgument,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.CapabilitiesMask & KCapWindows, 0);
                     EXPECT_EQ(p.KermitOptions.WindowSize, 0);
                   }},
        SetterCase{"WindowsOffAgain",
                   [](PProtocolData P) {
                     kpSetMaxWindows(P, 4);
                     return kpSetMaxWindows(P, 0);
                   },
                   0,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.CapabilitiesMask & KCapWindows, 0);
                     EXPECT_EQ(p.KermitOptions.WindowSize, 0);
                   }},
        SetterCase{"CheckOfTwoCharacters", [](PProtocolData P) { return kpSetKermitCheck(P, bcmChecksum2); }, 0,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.Check, '2');
                     EXPECT_EQ(p.BlockCheckMethod, bcmChecksum2);
                   }},
        SetterCase{"CheckCrc", [](PProtocolData P) { return kpSetKermitCheck(P, bcmCrcK); }, 0,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.Check, '3');
                     EXPECT_EQ(p.BlockCheckMethod, bcmCrcK);
                   }},
        SetterCase{"CheckOfAnotherEngineFallsBackToOneCharacter",
                   [](PProtocolData P) {
                     kpSetKermitCheck(P, bcmCrcK);
                     return kpSetKermitCheck(P, bcmCrc16);
                   },
                   ecBadArgument,
                   [](const TProtocolData& p) {
                     EXPECT_EQ(p.KermitOptions.Check, '1');
                     EXPECT_EQ(p.BlockCheckMethod, bcmChecksum);
                   }}),
    CaseName);

TEST(KermitSetup, SettersRefuseARecordOfAnotherEngine) {
  PProtocolData P = nullptr;
  ASSERT_EQ(zpInit(P, nullptr, 0), 0);
  using Setter = std::int32_t (*)(PProtocolData);
  const Setter setters[] = {
      [](PProtocolData p) { return kpSetKermitOptions(p, DefKermitOptions); },
      [](PProtocolData p) { return kpSetMaxPacketLen(p, 90); },
      [](PProtocolData p) { return kpSetMaxLongPacketLen(p, 500); },
      [](PProtocolData p) { return kpSetMaxWindows(p, 3); },
      [](PProtocolData p) { return kpSetSWCTurnDelay(p, 10); },
      [](PProtocolData p) { return kpSetMaxTimeoutSecs(p, 9); },
      [](PProtocolData p) { return kpSetPacketPadding(p, 'x', 2); },
      [](PProtocolData p) { return kpSetTerminator(p, '\n'); },
      [](PProtocolData p) { return kpSetCtlPrefix(p, '$'); },
      [](PProtocolData p) { return kpSetHibitPrefix(p, '&'); },
      [](PProtocolData p) { return kpSetRepeatPrefix(p, '^'); },
      [](PProtocolData p) { return kpSetKermitCheck(p, bcmCrcK); },
  };
  for (std::size_t k = 0; k < std::size(setters); ++k)
    EXPECT_EQ(setters[k](P), ecBadProtocolFunction) << "setter " << k;
  EXPECT_EQ(P->ProtocolType, ptZmodem);
  EXPECT_EQ(P->BlockCheckMethod, bcmCrc32);
  EXPECT_EQ(kpGetSWCSize(P), 0);
  bool inUse = true;
  std::uint32_t size = 7;
  kpGetLPStatus(P, inUse, size);
  EXPECT_FALSE(inUse);
  EXPECT_EQ(size, 0u);
  zpDone(P);
}

TEST(KermitSetup, APortWithAnOutputBufferBelowAKilobyteIsRefused) {
  TSioComPort port;
  port.SetOutSize(KMinOutBuffer - 1);
  PProtocolData P = nullptr;
  EXPECT_EQ(kpInit(P, &port, 0), ecOutputBufferTooSmall);
  EXPECT_EQ(P, nullptr);
  port.SetOutSize(KMinOutBuffer);
  ASSERT_EQ(kpInit(P, &port, 0), 0);
  EXPECT_EQ(P->ProtocolType, ptKermit);
  kpDone(P);
}

// ---- The prefix encoding (no port) --------------------------------------------------------

// A record encoding with '#', '&' and '~' as the prefixes, the 8th-bit and repeat ones in
// use as asked: both sides quote with '#', '&' is the agreed 8th-bit prefix.
class Codec {
 public:
  Codec(bool repeat, bool hibit) {
    EXPECT_EQ(kpInit(P_, nullptr, 0), 0);
    P_->UseRepeat = repeat;
    P_->UseHibit = hibit;
    P_->KHibit = '&';
    for (TKermitOptions* o : {&P_->KermitOptions, &P_->RmtKermitOptions}) {
      o->CtlPrefix = '#';
      o->HibitPrefix = '&';
      o->RepeatPrefix = '~';
    }
  }
  ~Codec() { kpDone(P_); }
  Codec(const Codec&) = delete;
  Codec& operator=(const Codec&) = delete;

  std::string Encode(const std::string& raw, std::uint32_t room, std::uint32_t& consumed) {
    return kpEncode(P_, reinterpret_cast<const std::uint8_t*>(raw.data()), static_cast<std::uint32_t>(raw.size()),
                    room, consumed);
  }
  std::string Decode(const std::string& field) {
    return kpDecode(P_, reinterpret_cast<const std::uint8_t*>(field.data()), static_cast<std::uint32_t>(field.size()));
  }

 private:
  PProtocolData P_ = nullptr;
};

struct CodecCase {
  const char* name;
  bool repeat;
  bool hibit;
  std::string raw;
  std::string field;
};
void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class KermitCodecTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(KermitCodecTest, EncodesToTheFieldAndDecodesBack) {
  const CodecCase& c = GetParam();
  Codec k(c.repeat, c.hibit);
  std::uint32_t consumed = 0;
  EXPECT_EQ(k.Encode(c.raw, KMaxData, consumed), c.field);
  EXPECT_EQ(consumed, c.raw.size());
  EXPECT_EQ(k.Decode(c.field), c.raw);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, KermitCodecTest,
    ::testing::Values(CodecCase{"RunOfFourGoesPlain", true, false, "xAAAAy", "xAAAAy"},
                      CodecCase{"RunOfFiveIsRepeated", true, false, "xAAAAAy", "x~%Ay"},
                      CodecCase{"RunBeyondOneCountSplits", true, false, std::string(95, 'A'), "~~AA"},
                      CodecCase{"RunsOnlyWithTheRepeatPrefixInUse", false, false, "AAAAA~", "AAAAA~"},
                      CodecCase{"ControlsQuoted", false, false, std::string("\x01\x1f\x7f\r\0", 5), "#A#_#?#M#@"},
                      CodecCase{"PrefixesInUseQuoted", true, true, "#~&", "###~#&"},
                      // Bytes with bit 7 are no control characters; 0xA3 is '#' with bit 7: quoted, and
                      // kept whole.
                      CodecCase{"HighBytesPlainWithoutTheEighthBitPrefix", false, false, "\xc1\x81\xff\xa3",
                                "\xc1\x81\xff#\xa3"},
                      CodecCase{"HighBytesPrefixed", false, true, "\xc1\x81\xff\xa3\xa6", "&A&#A&#?&##&#&"},
                      CodecCase{"RunOfQuotedHighBytes", true, true, std::string(5, '\x81'), "~%&#A"},
                      // The count char(6) is '&': a count, not an 8th-bit prefix.
                      CodecCase{"CountThatLooksLikeAPrefix", true, true, std::string(6, '\0'), "~&#@"},
                      CodecCase{"RunOfTheRepeatPrefix", true, false, std::string(5, '~'), "~%#~"}),
    CaseName);

// A field never splits what belongs together: a prefix and its character, a repeat count.
TEST(KermitPrefixes, AFieldEndsBeforeAQuotedCharacterThatWouldNotFit) {
  Codec k(true, true);
  std::uint32_t consumed = 0;
  EXPECT_EQ(k.Encode("AB\x01" "C", 3, consumed), "AB");
  EXPECT_EQ(consumed, 2u);
  EXPECT_EQ(k.Encode("A\x81", 3, consumed), "A");
  EXPECT_EQ(consumed, 1u);
  EXPECT_EQ(k.Encode("ABBBBBB", 3, consumed), "A");
  EXPECT_EQ(consumed, 1u);
}

TEST(KermitPrefixes, EveryByteValueAndRunSurvivesEncodingPacketByPacket) {
  std::string raw;
  for (int v = 0; v < 256; ++v) raw.append(static_cast<std::size_t>(v % 7 + 1), static_cast<char>(v));
  raw.append(200, '\xa3');
  for (const bool repeat : {false, true}) {
    for (const bool hibit : {false, true}) {
      for (const std::uint32_t room : {5u, 90u}) {
        SCOPED_TRACE(std::string(repeat ? "repeat " : "") + (hibit ? "8th-bit " : "") + "room " + std::to_string(room));
        Codec k(repeat, hibit);
        std::string back;
        for (std::size_t at = 0; at < raw.size();) {
          std::uint32_t consumed = 0;
          const std::string field = k.Encode(raw.substr(at), room, consumed);
          ASSERT_GT(consumed, 0u) << "at " << at;
          ASSERT_LE(field.size(), room);
          for (const char ch : field) {
            const auto u = static_cast<std::uint8_t>(ch);
            ASSERT_TRUE(u >= 32 && u != 127) << "control character " << int(u) << " at " << at;
            if (hibit) {
              ASSERT_LT(u, 0x80) << "at " << at;
            }
          }
          back += k.Decode(field);
          at += consumed;
        }
        EXPECT_TRUE(back == raw) << back.size() << " bytes for " << raw.size();
      }
    }
  }
}

// ---- Scripted peers on a pty ----------------------------------------------------------------

// A peer's Send-Init data: packets up to 94, 5 s, no padding, CR, '#', 8th-bit prefixing
// only when asked, the check, '~' repeats, then the capabilities given.
std::string InitData(char check, const std::string& capas = "") { return std::string("~% @-#Y") + check + "~" + capas; }

class KermitPtyTest : public EnginePtyTest {
 protected:
  void SetUp() override {
    EnginePtyTest::SetUp();
    fs::create_directories(Path("dest"));
  }

  void Write(const std::string& s) { ASSERT_TRUE(pty_.Write(s)); }

  // The engine's next packet, a repeat of the one before skipped (a slow run may see the
  // engine time out and send it again); invalid when the engine ended without one.
  KPacket Next(Engine& e) {
    for (;;) {
      if (got_.empty()) {
        PumpUntil(
            e,
            [&] {
              Feed(pty_.Read(4096, 1));
              if (!got_.empty()) return true;
              if (!e.sink.finish) return false;
              Feed(pty_.Drain());
              return true;
            },
            kPatience);
        if (got_.empty()) return {};
      }
      const KPacket p = got_.front();
      got_.pop_front();
      if (p.raw == last_.raw) continue;
      last_ = p;
      return p;
    }
  }

  // The engine's acknowledgement of seq under the check.
  void ExpectAck(Engine& e, std::uint32_t seq, char check) {
    const KPacket p = Next(e);
    EXPECT_TRUE(p.Is(KAck, seq)) << "for " << seq << ": " << ::testing::PrintToString(p);
    EXPECT_TRUE(p.CheckOk(check)) << ::testing::PrintToString(p);
  }

  // Our sending of a file of one data packet, answered up to its end of file after the
  // Send-Init's answer; gives the break that follows.
  KPacket AckUpToTheBreak(Engine& e) {
    EXPECT_TRUE(Next(e).Is(KFile, 1));
    Write(Packet(1, KAck, ""));
    EXPECT_TRUE(Next(e).Is(KData, 2));
    Write(Packet(2, KAck, ""));
    EXPECT_TRUE(Next(e).Is(KEndOfFile, 3));
    Write(Packet(3, KAck, ""));
    return Next(e);
  }

  // A file of one data packet, then the end of the batch, each acknowledged.
  void SendFile(Engine& e, const std::string& name, const std::string& data, char check) {
    Write(Packet(1, KFile, name, check));
    ExpectAck(e, 1, check);
    Write(Packet(2, KData, data, check));
    ExpectAck(e, 2, check);
    Write(Packet(3, KEndOfFile, "", check));
    ExpectAck(e, 3, check);
    Write(Packet(4, KBreak, "", check));
    ExpectAck(e, 4, check);
  }

  // The engine's reply to a Send-Init: seq 0, always under the one-character checksum.
  std::string Init(Engine& e, const std::string& data) {
    Write(Packet(0, KSendInit, data));
    const KPacket p = Next(e);
    EXPECT_TRUE(p.Is(KAck, 0)) << ::testing::PrintToString(p);
    EXPECT_TRUE(p.CheckOk('1')) << ::testing::PrintToString(p);
    return p.Data('1');
  }

  const std::string& Wire() const { return wire_; }

  // Pumps and reads what the engine sends until cond holds for all it sent, or it finished.
  bool WaitWire(Engine& e, const std::function<bool(const std::string&)>& cond) {
    return PumpUntil(
        e,
        [&] {
          Feed(pty_.Read(4096, 1));
          return cond(wire_) || e.sink.finish.has_value();
        },
        kPatience);
  }

 private:
  void Feed(const Bytes& b) {
    wire_.append(b.begin(), b.end());
    for (const KPacket& p : TakePackets(wire_, pos_)) got_.push_back(p);
  }

  std::string wire_;
  std::size_t pos_ = 0;
  std::deque<KPacket> got_;
  KPacket last_;
};

struct CheckCase {
  const char* name;
  char check;
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class KermitCheckTest : public KermitPtyTest, public ::testing::WithParamInterface<CheckCase> {};

// The receiver takes the sender's check: its reply to the Send-Init says so, and every later
// packet, a NAK too, carries it.
TEST_P(KermitCheckTest, TheSendersCheckShapesEveryPacketAfterTheInit) {
  const char check = GetParam().check;
  Engine e;
  e.Init(ptKermit);
  e.ReceiveBatch(Path("dest"));
  const std::string reply = Init(e, InitData(check));
  ASSERT_GE(reply.size(), 8u);
  EXPECT_EQ(reply[7], check);
  // A damaged file header.
  std::string bad = Packet(1, KFile, "k.bin", check);
  bad[bad.size() - 2] ^= 1;
  Write(bad);
  const KPacket nak = Next(e);
  ASSERT_TRUE(nak.Is(KNak, 1)) << ::testing::PrintToString(nak);
  EXPECT_EQ(nak.head[0], ToChar(static_cast<std::uint32_t>(2 + CheckLen(check))));
  EXPECT_TRUE(nak.CheckOk(check)) << ::testing::PrintToString(nak);
  Write(Packet(1, KFile, "k.bin", check));
  ExpectAck(e, 1, check);
  Write(Packet(2, KData, "~%x#A", check));
  ExpectAck(e, 2, check);
  // Again, as when the acknowledgement was lost: acknowledged, not written twice.
  Write(Packet(2, KData, "~%x#A", check));
  Write(Packet(3, KEndOfFile, "", check));
  ExpectAck(e, 3, check);
  Write(Packet(4, KBreak, "", check));
  ExpectAck(e, 4, check);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/k.bin")), "xxxxx\x01");
  EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, lfReceiveOk}));
}

INSTANTIATE_TEST_SUITE_P(Checks, KermitCheckTest,
                         ::testing::Values(CheckCase{"OneCharacter", '1'}, CheckCase{"TwoCharacters", '2'},
                                           CheckCase{"Crc", '3'}),
                         CaseName);

struct InitCase {
  const char* name;
  std::string init;  // the sender's Send-Init data
  std::string data;  // its one data packet
  std::string file;  // what that makes
};
void PrintTo(const InitCase& c, std::ostream* os) { *os << c.name; }

class KermitInitTest : public KermitPtyTest, public ::testing::WithParamInterface<InitCase> {};

// Each side quotes control characters with its own prefix; repeats need the same prefix on
// both sides; the sender's own 8th-bit prefix is taken (ours is 'Y', willing).
TEST_P(KermitInitTest, TheSendersInitDecidesHowItsDataDecode) {
  const InitCase& c = GetParam();
  Engine e;
  e.Init(ptKermit);
  e.ReceiveBatch(Path("dest"));
  Init(e, c.init);
  SendFile(e, "s.bin", c.data, '1');
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/s.bin")), c.file);
}

INSTANTIATE_TEST_SUITE_P(
    Senders, KermitInitTest,
    ::testing::Values(InitCase{"ShortInitTakesDefaults", "~% @-", "~%x#A", "~%x\x01"},
                      InitCase{"OwnControlPrefix", "~% @-!Y1~", "!A#~%b", "\x01#bbbbb"},
                      InitCase{"EighthBitPrefix", "~% @-#&1~", "&A&#A#&", "\xc1\x81&"},
                      InitCase{"NoRepeats", "~% @-#Y1 ", "~%x", "~%x"},
                      InitCase{"AnotherRepeatPrefix", "~% @-#Y1^", "^%x~", "^%x~"}),
    CaseName);

// The padding and the terminator the sender asks for go with every packet to it: two NULs
// before each and LF after.
TEST_F(KermitPtyTest, ThePeersPaddingAndTerminatorGoWithEveryPacket) {
  Engine e;
  e.Init(ptKermit);
  e.ReceiveBatch(Path("dest"));
  Init(e, std::string("~%") + ToChar(2) + "@" + ToChar('\n') + "#Y1~");
  SendFile(e, "t.bin", "text", '1');
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  std::size_t pos = 0;
  const std::vector<KPacket> packets = TakePackets(Wire(), pos);
  ASSERT_FALSE(packets.empty());
  for (const KPacket& p : packets) {
    EXPECT_TRUE(p.at >= 2 && Wire().compare(p.at - 2, 2, std::string(2, '\0')) == 0) << ::testing::PrintToString(p);
    EXPECT_EQ(Wire().substr(p.at + p.raw.size(), 1), "\n") << ::testing::PrintToString(p);
  }
}

// CAPAS with its continuation bit is followed by another capability byte; WINDO and MAXLX
// come after the last one.
TEST_F(KermitPtyTest, ASecondCapabilityByteIsSkippedToReachTheWindowAndLongLength) {
  Engine e;
  e.Init(ptKermit);
  ASSERT_EQ(kpSetMaxLongPacketLen(e.P(), 1000), 0);
  ASSERT_EQ(kpSetMaxWindows(e.P(), 4), 0);
  e.ReceiveBatch(Path("dest"));
  const std::string capas{ToChar(KCapLongPackets | KCapWindows | KCapContinues), ToChar(0), ToChar(4),
                          ToChar(1000 / 95), ToChar(1000 % 95)};
  Init(e, InitData('3', capas));
  const std::string letters = Letters(900);
  SendFile(e, "w.bin", letters, '3');
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/w.bin")), letters);
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.RmtKermitOptions.WindowSize; }), 4);
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.RmtKermitOptions.MaxLongPacketLen; }), 1000u);
  bool inUse = false;
  std::uint32_t size = 0;
  kpGetLPStatus(e.P(), inUse, size);
  EXPECT_TRUE(inUse);
}

struct NormalLengthCase {
  const char* name;
  std::uint32_t len;  // the LEN field's value
  char check;
};
void PrintTo(const NormalLengthCase& c, std::ostream* os) { *os << c.name; }

class KermitNormalLengthTest : public KermitPtyTest, public ::testing::WithParamInterface<NormalLengthCase> {};

// C-Kermit fills a normal packet to a LEN past 94 (DEL, 0x80, ...) when it is told 90 or more,
// and in the last piece of a file sent with long packets: such a packet is taken like any.
TEST_P(KermitNormalLengthTest, ANormalPacketLongerThan94IsTaken) {
  const NormalLengthCase& c = GetParam();
  Engine e;
  e.Init(ptKermit);
  e.ReceiveBatch(Path("dest"));
  Init(e, InitData(c.check));
  const std::string letters = Letters(c.len - 2 - CheckLen(c.check));
  Write(Packet(1, KFile, "n.bin", c.check));
  ExpectAck(e, 1, c.check);
  const std::string data = Packet(2, KData, letters, c.check, true);
  ASSERT_EQ(static_cast<std::uint8_t>(data[1]), c.len + 32);
  Write(data);
  ExpectAck(e, 2, c.check);
  Write(Packet(3, KEndOfFile, "", c.check));
  ExpectAck(e, 3, c.check);
  Write(Packet(4, KBreak, "", c.check));
  ExpectAck(e, 4, c.check);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("dest/n.bin")), letters);
  EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), 0u);
}

INSTANTIATE_TEST_SUITE_P(Lengths, KermitNormalLengthTest,
                         ::testing::Values(NormalLengthCase{"LenOfDel", 95, '3'}, NormalLengthCase{"Len96", 96, '3'},
                                           NormalLengthCase{"Len99OneCharacterCheck", 99, '1'},
                                           NormalLengthCase{"LongestAByteHolds", 0xFF - 32, '2'}),
                         CaseName);

struct BreakReplyCase {
  const char* name;
  char type;            // the receiver's first reply to the break
  std::uint32_t ahead;  // its sequence less the break's
};
void PrintTo(const BreakReplyCase& c, std::ostream* os) { *os << c.name; }

class KermitBreakReplyTest : public KermitPtyTest, public ::testing::WithParamInterface<BreakReplyCase> {};

// The files are all delivered when the break goes out: a NAK or an acknowledgement of another
// packet is a line error like any before it, and the break goes again.
TEST_P(KermitBreakReplyTest, TheBreakGoesAgainUntilItIsAcknowledged) {
  const BreakReplyCase& c = GetParam();
  WriteFile(Path("b.bin"), "brief");
  Engine e;
  e.Init(ptKermit);
  e.Send(Path("b.bin"));
  ASSERT_TRUE(Next(e).Is(KSendInit, 0));
  Write(Packet(0, KAck, InitData('1')));
  const KPacket brk = AckUpToTheBreak(e);
  ASSERT_TRUE(brk.Is(KBreak, 4)) << ::testing::PrintToString(brk);
  Write(Packet(4 + c.ahead, c.type, ""));
  // The same break again.
  EXPECT_TRUE(WaitWire(e, [&](const std::string& w) { return w.find(brk.raw, brk.at + 1) != std::string::npos; }));
  EXPECT_FALSE(e.sink.finish.has_value()) << "ended with " << e.sink.finish.value_or(0);
  Write(Packet(4, KAck, ""));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitOk}));
  const std::vector<KPacket> sent = PacketsOf(Wire());
  EXPECT_TRUE(std::none_of(sent.begin(), sent.end(), [](const KPacket& p) { return p.Type() == KError; }))
      << "an error packet went out";
}

INSTANTIATE_TEST_SUITE_P(Replies, KermitBreakReplyTest,
                         ::testing::Values(BreakReplyCase{"Nak", KNak, 0},
                                           BreakReplyCase{"AckOfTheEndOfFile", KAck, 63}),
                         CaseName);

struct DataWaitCase {
  const char* name;
  std::uint8_t peerSecs;  // TIME of the receiver's Send-Init
  std::uint8_t ownSecs;   // ours, for a receiver that names none
  std::int32_t ticks;     // of 55 ms
};
void PrintTo(const DataWaitCase& c, std::ostream* os) { *os << c.name; }

class KermitDataWaitTest : public KermitPtyTest, public ::testing::WithParamInterface<DataWaitCase> {};

// The sender waits for each answer as long as the receiver asked, else as long as we would
// ask, in ticks of 55 ms: 18.2 a second, so 5 s are 91 ticks and 10 s are 182.
TEST_P(KermitDataWaitTest, TheAnswerIsAwaitedForTheAgreedSecondsInTicks) {
  const DataWaitCase& c = GetParam();
  WriteFile(Path("b.bin"), "brief");
  Engine e;
  e.Init(ptKermit);
  apSetHandshakeWait(e.P(), 300, 5);  // no other wait of the same length
  ASSERT_EQ(kpSetMaxTimeoutSecs(e.P(), c.ownSecs), 0);
  LogTimers(e.Port(), Path("dispatch.log"));
  e.Send(Path("b.bin"));
  ASSERT_TRUE(Next(e).Is(KSendInit, 0));
  const std::int32_t timer = e.Read([](const TProtocolData& p) { return p.TimeoutTrigger; });
  Write(Packet(0, KAck, std::string("~") + ToChar(c.peerSecs) + " @-#Y1~"));
  ASSERT_TRUE(AckUpToTheBreak(e).Is(KBreak, 4));
  Write(Packet(4, KAck, ""));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  const std::vector<std::int32_t> periods = ArmedPeriods(e.Port(), timer, Path("dispatch.log"));
  EXPECT_TRUE(std::find(periods.begin(), periods.end(), c.ticks) != periods.end())
      << "armed: " << ::testing::PrintToString(periods);
}

INSTANTIATE_TEST_SUITE_P(Waits, KermitDataWaitTest,
                         ::testing::Values(DataWaitCase{"PeerAsksFiveSeconds", 5, 0, 91},
                                           DataWaitCase{"PeerAsksTenSeconds", 10, 0, 182},
                                           DataWaitCase{"PeerAsksNoneOursIsTen", 0, 10, 182}),
                         CaseName);

TEST_F(KermitPtyTest, AnEndOfFileThatSaysDiscardDeletesTheUnfinishedFile) {
  Engine e;
  e.Init(ptKermit);
  e.ReceiveBatch(Path("dest"));
  Init(e, InitData('1'));
  Write(Packet(1, KFile, "p.bin"));
  ExpectAck(e, 1, '1');
  Write(Packet(2, KData, "some data"));
  ExpectAck(e, 2, '1');
  Write(Packet(3, KEndOfFile, "D"));
  ExpectAck(e, 3, '1');
  Write(Packet(4, KBreak, ""));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs, (Logs{lfReceiveStart, lfReceiveFail}));
  EXPECT_FALSE(fs::exists(Path("dest/p.bin")));
}

struct InterruptCase {
  const char* name;
  std::string ack;  // the data of the receiver's acknowledgement
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class KermitInterruptTest : public KermitPtyTest, public ::testing::WithParamInterface<InterruptCase> {};

// A receiver interrupts with "X" (this file) or "Z" (the batch) in an acknowledgement: the
// transfer is cancelled, and the sender discards the file with a "D" end of file before its
// error packet; the batch's next file is not offered.
TEST_P(KermitInterruptTest, TheSenderDiscardsTheFileAndEndsAsCancelled) {
  const InterruptCase& c = GetParam();
  const std::string letters = Letters(500);
  WriteFile(Path("a.bin"), letters);
  WriteFile(Path("b.bin"), letters);
  Engine e;
  e.Init(ptKermit);
  e.SendAll({Path("a.bin"), Path("b.bin")});
  ASSERT_TRUE(Next(e).Is(KSendInit, 0));
  Write(Packet(0, KAck, InitData('1')));
  ASSERT_TRUE(Next(e).Is(KFile, 1));
  Write(Packet(1, KAck, ""));
  ASSERT_TRUE(Next(e).Is(KData, 2));
  Write(Packet(2, KAck, c.ack));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitFail}));
  KPacket eof;
  do eof = Next(e);
  while (eof.valid && eof.Type() == KData);
  EXPECT_TRUE(eof.Is(KEndOfFile, 3) && eof.Data('1') == "D") << ::testing::PrintToString(eof);
  const KPacket error = Next(e);
  EXPECT_TRUE(error.valid && error.Type() == KError) << ::testing::PrintToString(error);
}

INSTANTIATE_TEST_SUITE_P(Receivers, KermitInterruptTest,
                         ::testing::Values(InterruptCase{"FileOnly", "X"}, InterruptCase{"Batch", "Z"}), CaseName);

// A sender whose file header is answered with an end of file gives up the transfer: it
// recorded no error of its own on the way, and must still not end as a success.
TEST_F(KermitPtyTest, AnEndOfFileForAnswerToTheFileHeaderFailsTheTransfer) {
  WriteFile(Path("z.bin"), Letters(300));
  Engine e;
  e.Init(ptKermit);
  e.Send(Path("z.bin"));
  ASSERT_TRUE(Next(e).Is(KSendInit, 0));
  Write(Packet(0, KAck, InitData('1')));
  ASSERT_TRUE(Next(e).Is(KFile, 1));
  Write(Packet(1, KEndOfFile, ""));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecProtocolError);
  EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitFail}));
  const KPacket error = Next(e);
  EXPECT_TRUE(error.valid && error.Type() == KError) << ::testing::PrintToString(error);
}

struct LengthCase {
  const char* name;
  std::string maxlx;  // the receiver's MAXLX fields
  std::size_t expected;
};
void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class KermitLongLengthTest : public KermitPtyTest, public ::testing::WithParamInterface<LengthCase> {};

// The engine sends long packets as long as the receiver takes them; a receiver announcing
// more than 1024 gets 500 (G-Kermit and C-Kermit announce 4000 unless told otherwise).
TEST_P(KermitLongLengthTest, LongPacketsAsLongAsBothSidesTake) {
  const LengthCase& c = GetParam();
  const std::string letters = Letters(3000);
  WriteFile(Path("l.bin"), letters);
  Engine e;
  e.Init(ptKermit);
  ASSERT_EQ(kpSetMaxLongPacketLen(e.P(), 1000), 0);
  e.Send(Path("l.bin"));
  const KPacket init = Next(e);
  ASSERT_TRUE(init.Is(KSendInit, 0)) << ::testing::PrintToString(init);
  const char check = init.Data('1').at(7);
  Write(Packet(0, KAck, std::string("~% @-#Y") + check + "~" + ToChar(KCapLongPackets) + ToChar(0) + c.maxlx));
  const KPacket file = Next(e);
  ASSERT_TRUE(file.Is(KFile, 1)) << ::testing::PrintToString(file);
  Write(Packet(1, KAck, "", check));
  const KPacket data = Next(e);
  ASSERT_TRUE(data.Is(KData, 2) && data.CheckOk(check)) << ::testing::PrintToString(data);
  EXPECT_TRUE(data.Long());
  // Filled up to the length less its header and check.
  EXPECT_LE(data.rest.size(), c.expected);
  EXPECT_GT(data.rest.size() + 16, c.expected);
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  bool inUse = false;
  std::uint32_t size = 0;
  kpGetLPStatus(e.P(), inUse, size);
  EXPECT_TRUE(inUse);
  EXPECT_EQ(size, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Receivers, KermitLongLengthTest,
                         ::testing::Values(LengthCase{"TakingLess", {ToChar(300 / 95), ToChar(300 % 95)}, 300},
                                           LengthCase{"TakingMoreThan1024", {ToChar(4000 / 95), ToChar(4000 % 95)},
                                                      500}),
                         CaseName);

struct ProposalCase {
  const char* name;
  std::string answer;  // the receiver's Send-Init reply
  char agreed;
};
void PrintTo(const ProposalCase& c, std::ostream* os) { *os << c.name; }

class KermitProposalTest : public KermitPtyTest, public ::testing::WithParamInterface<ProposalCase> {};

// Our Send-Init proposes the CRC; every packet after it carries the check the receiver answered,
// the one-character checksum for a receiver that knows only that one or names none.
TEST_P(KermitProposalTest, TheSenderProposesTheCrcAndTakesTheReceiversAnswer) {
  const ProposalCase& c = GetParam();
  WriteFile(Path("b.bin"), "brief");
  Engine e;
  e.Init(ptKermit);
  e.Send(Path("b.bin"));
  const KPacket init = Next(e);
  ASSERT_TRUE(init.Is(KSendInit, 0) && init.CheckOk('1')) << ::testing::PrintToString(init);
  ASSERT_GE(init.Data('1').size(), 8u);
  EXPECT_EQ(init.Data('1')[7], '3');
  Write(Packet(0, KAck, c.answer));
  const std::pair<char, std::uint32_t> packets[] = {{KFile, 1}, {KData, 2}, {KEndOfFile, 3}, {KBreak, 4}};
  for (const auto& [type, seq] : packets) {
    const KPacket p = Next(e);
    EXPECT_TRUE(p.Is(type, seq) && p.CheckOk(c.agreed)) << ::testing::PrintToString(p);
    Write(Packet(seq, KAck, "", c.agreed));
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
}

INSTANTIATE_TEST_SUITE_P(Receivers, KermitProposalTest,
                         ::testing::Values(ProposalCase{"TakingTheCrc", InitData('3'), '3'},
                                           ProposalCase{"KnowingOnlyOneCharacter", InitData('1'), '1'},
                                           ProposalCase{"NamingNoCheck", "~% @-#Y", '1'}),
                         CaseName);

// The long-packet fields of a Send-Init: long packets of up to 1000, no windows.
const std::string kLong1000{ToChar(KCapLongPackets), ToChar(0), ToChar(1000 / 95), ToChar(1000 % 95)};

struct SentNameCase {
  const char* name;
  std::string file;
  std::uint32_t length;  // ours; above 94 long packets, which the receiver takes
  bool whole;            // the name fits, else the file fails
};
void PrintTo(const SentNameCase& c, std::ostream* os) { *os << c.name; }

class KermitSentNameTest : public KermitPtyTest, public ::testing::WithParamInterface<SentNameCase> {};

// A file goes under its whole name or not at all: a name whose encoded form does not fit the
// file header fails the file, with the error naming it, and the receiver hears why.
TEST_P(KermitSentNameTest, TheNameGoesWholeOrTheFileFails) {
  const SentNameCase& c = GetParam();
  WriteFile(Path(c.file), "brief");
  Engine e;
  e.Init(ptKermit);
  if (c.length > KMaxPacketLen) {
    ASSERT_EQ(kpSetMaxLongPacketLen(e.P(), c.length), 0);
  } else {
    ASSERT_EQ(kpSetMaxPacketLen(e.P(), c.length), 0);
  }
  e.Send(Path(c.file));
  ASSERT_TRUE(Next(e).Is(KSendInit, 0));
  Write(Packet(0, KAck, InitData('3', c.length > KMaxPacketLen ? kLong1000 : "")));
  const KPacket p = Next(e);
  if (c.whole) {
    ASSERT_TRUE(p.Is(KFile, 1) && p.CheckOk('3')) << ::testing::PrintToString(p);
    EXPECT_EQ(p.Data('3'), c.file);
    EXPECT_EQ(p.Long(), c.length > KMaxPacketLen);
    e.Cancel();
    ASSERT_TRUE(e.sink.WaitFinish(kPatience));
    return;
  }
  // At the header's sequence number, the one the receiver awaits.
  ASSERT_TRUE(p.Is(KError, 1) && p.CheckOk('3')) << ::testing::PrintToString(p);
  EXPECT_EQ(p.Data('3').rfind("Name too long: ", 0), 0u) << p.Data('3');
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecFileRejected);
  EXPECT_EQ(e.sink.errors, std::vector<std::int32_t>{ecFileRejected});
  EXPECT_EQ(e.Read([](const TProtocolData& d) { return std::string(d.PathName); }), Path(c.file));
  EXPECT_EQ(e.sink.logs, (Logs{lfTransmitStart, lfTransmitFail}));
}

// Room for data: the packet length less 5 (normal packets), the long length less 9.
INSTANTIATE_TEST_SUITE_P(
    Names, KermitSentNameTest,
    ::testing::Values(SentNameCase{"NinetyNineCharactersInALongPacket", Letters(95) + ".bin", 1000, true},
                      SentNameCase{"NinetyNineCharactersInNormalPackets", Letters(95) + ".bin", 94, false},
                      SentNameCase{"SpacesAtLength20", "name with space.bin", 20, false},
                      SentNameCase{"FillingTheRoom", Letters(21) + ".bin", 30, true},
                      SentNameCase{"OneOverTheRoom", Letters(22) + ".bin", 30, false},
                      // 22 characters, 31 once each '#' is prefixed.
                      SentNameCase{"PrefixedPastTheRoom", "a#b#c#d#e#f#g#h#i#.bin", 30, false}),
    CaseName);

struct ReceivedNameCase {
  const char* name;
  std::size_t length;  // of the name, letters and ".bin"
  bool whole;          // the name fits a local path, else the file is refused
};
void PrintTo(const ReceivedNameCase& c, std::ostream* os) { *os << c.name; }

class KermitReceivedNameTest : public KermitPtyTest, public ::testing::WithParamInterface<ReceivedNameCase> {};

// A name in a long file header arrives whole; one whose path would have to be cut is refused,
// and no file is made under a shorter name.
TEST_P(KermitReceivedNameTest, TheNameIsKeptWholeOrTheFileRefused) {
  const ReceivedNameCase& c = GetParam();
  const std::string name = Letters(c.length - 4) + ".bin";
  ASSERT_EQ(Path("dest/" + name).size() < NameBufferSize, c.whole) << "the temporary folder's path is too long";
  Engine e;
  e.Init(ptKermit);
  ASSERT_EQ(kpSetMaxLongPacketLen(e.P(), 1000), 0);
  e.ReceiveBatch(Path("dest"));
  Init(e, InitData('3', kLong1000));
  Write(Packet(1, KFile, name, '3'));
  if (c.whole) {
    ExpectAck(e, 1, '3');
    Write(Packet(2, KData, "data", '3'));
    ExpectAck(e, 2, '3');
    Write(Packet(3, KEndOfFile, "", '3'));
    ExpectAck(e, 3, '3');
    Write(Packet(4, KBreak, "", '3'));
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, c.whole ? 0 : ecFileRejected);
  std::vector<std::string> made;
  for (const auto& f : fs::directory_iterator(Path("dest"))) made.push_back(f.path().filename().string());
  EXPECT_EQ(made, c.whole ? std::vector<std::string>{name} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Names, KermitReceivedNameTest,
                         ::testing::Values(ReceivedNameCase{"LongerThanANormalPacket", 120, true},
                                           ReceivedNameCase{"PathPast255", 250, false}),
                         CaseName);

// ---- Against G-Kermit and C-Kermit through the line simulator ------------------------------

enum class Peer { GKermit, CKermit };

class KermitLineTest : public LrzszLineTest {
 protected:
  KermitLineTest() : LrzszLineTest({"kermit", "gkermit"}) {}

  void TearDown() override {
    if (HasFailure())
      for (const char* f : {"kermit.log", "kermit.out"}) {
        const std::string s = ReadWholeFile(Path(f));
        if (!s.empty()) std::fprintf(stderr, "%s:\n%s\n", f, s.substr(0, 3000).c_str());
      }
    kermits_.clear();
    LrzszLineTest::TearDown();
  }

  bool StartLine115200(const std::vector<std::string>& faults = {}) {
    std::vector<std::string> args{"--baud", "115200", "--timing", Path("timing.txt")};
    args.insert(args.end(), faults.begin(), faults.end());
    return StartLine(args);
  }

  // The peer on side B, sending files (names in Dir()) or receiving into dest. C-Kermit
  // runs in local mode with the settings given (one command a line). It starts once our
  // side is open, and is waited for until its end of the line is raw: before that the pty
  // would echo what we send.
  ChildProcess& StartKermit(Peer peer, bool sends, const std::vector<std::string>& files = {},
                            const std::string& settings = "") {
    EXPECT_TRUE(WaitLog("side A opened"));
    ChildProcess* p = nullptr;
    if (peer == Peer::GKermit) {
      std::string cmd = std::string(sends ? "" : "cd dest && ") + "exec gkermit -q -i -P " + (sends ? "-s" : "-r");
      for (const std::string& f : files) cmd += " " + f;
      p = &StartPeer({"sh", "-c", cmd});
    } else {
      WriteFile(Path("k.ini"), settings);
      std::vector<std::string> argv{"sh", "-c", "exec \"$0\" \"$@\" </dev/null", "kermit", "-y", Path("k.ini"), "-B",
                                    "-q", "-l", PeerPath(), "-b", "115200", "-i", "-P", sends ? "-s" : "-r"};
      argv.insert(argv.end(), files.begin(), files.end());
      p = &kermits_.emplace_back();
      EXPECT_TRUE(p->Start(argv, {"", Path("kermit.out"), Path("kermit.log"), sends ? Dir() : Path("dest")}));
    }
    EXPECT_TRUE(WaitLog("side B opened"));
    EXPECT_TRUE(serialtest::WaitFor([&] { return PeerSideRaw() || !p->Running(); }))
        << "the peer's line never went raw";
    return *p;
  }

  // Pumps the engine's messages until cond holds or the engine finished.
  static void PumpUntil(Engine& e, const std::function<bool()>& cond) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (!cond() && !e.sink.finish && std::chrono::steady_clock::now() < end)
      if (PumpOneMessage() == 0) WaitForMessages(5);
  }

  bool WaitLog(const std::string& text) {
    return serialtest::WaitFor([&] { return Line().Log().find(text) != std::string::npos; });
  }

  bool PeerSideRaw() const {
    const int fd = ::open(PeerPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    termios t{};
    const bool raw = ::tcgetattr(fd, &t) == 0 && (t.c_lflag & (ICANON | ECHO)) == 0;
    ::close(fd);
    return raw;
  }

  // After our cancel the peer may still be writing: our side stays open (a close could
  // flush what we have not sent yet) and throws its input away until the peer ended.
  static int DrainUntilEnded(Engine& e, ChildProcess& peer) {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (peer.Running() && std::chrono::steady_clock::now() < end) {
      e.Port().FlushInBuffer();
      std::this_thread::sleep_for(5ms);
    }
    return peer.Wait(kPatience);
  }

  std::vector<KPacket> LinePackets(const char* direction) {
    return PacketsOf(DeliveredOf(Path("timing.txt"), direction).bytes);
  }

  static Logs OkPerFile(std::size_t files, bool weSend) {
    Logs logs;
    for (std::size_t k = 0; k < files; ++k)
      logs.insert(logs.end(), {weSend ? lfTransmitStart : lfReceiveStart, weSend ? lfTransmitOk : lfReceiveOk});
    return logs;
  }

 private:
  std::list<ChildProcess> kermits_;
};

struct TransferCase {
  const char* name;
  Peer peer;
  bool weSend;
  char check;   // the sender's
  char agreed;  // what the packets after the Send-Init exchange carry
};
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class KermitTransferTest : public KermitLineTest, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(KermitTransferTest, TheFileArrivesWholeUnderTheAgreedCheck) {
  const TransferCase& c = GetParam();
  ASSERT_TRUE(StartLine115200());
  const std::string data = KermitData(12000, 3);
  WriteFile(Path("t.bin"), data);
  const std::string settings = std::string("set block-check ") + c.check + "\n";
  Engine e(115200);
  e.Init(ptKermit);
  ChildProcess* peer = nullptr;
  if (c.weSend) {
    ASSERT_EQ(kpSetKermitCheck(e.P(), MethodOf(c.check)), 0);
    peer = &StartKermit(c.peer, false, {}, settings);
    e.Send(Path("t.bin"));
  } else {
    e.ReceiveBatch(Path("dest"));
    peer = &StartKermit(c.peer, true, {"t.bin"}, settings);
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(peer->Wait(kPatience), 0);
  const std::string got = ReadWholeFile(Path("dest/t.bin"));
  EXPECT_TRUE(got == data) << got.size() << " bytes for " << data.size();
  EXPECT_EQ(e.sink.logs, OkPerFile(1, c.weSend));
  Line().Stop();
  // The Send-Init and its reply under the one-character checksum, all after them (the
  // sequence numbers wrap) under the agreed one.
  for (const char* direction : {"a2b", "b2a"}) {
    const std::vector<KPacket> packets = LinePackets(direction);
    ASSERT_FALSE(packets.empty()) << direction;
    bool init = true;
    for (const KPacket& p : packets) {
      init = init && p.Seq() == 0;
      EXPECT_TRUE(p.CheckOk(init ? '1' : c.agreed)) << direction << ": " << ::testing::PrintToString(p);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Peers, KermitTransferTest,
    ::testing::Values(TransferCase{"ToGKermitCheck1", Peer::GKermit, true, '1', '1'},
                      // G-Kermit knows no two-character checksum and answers '1'.
                      TransferCase{"ToGKermitCheck2Refused", Peer::GKermit, true, '2', '1'},
                      TransferCase{"ToGKermitCheck3", Peer::GKermit, true, '3', '3'},
                      TransferCase{"FromGKermit", Peer::GKermit, false, '3', '3'},
                      TransferCase{"ToCKermitCheck1", Peer::CKermit, true, '1', '1'},
                      TransferCase{"ToCKermitCheck2", Peer::CKermit, true, '2', '2'},
                      TransferCase{"ToCKermitCheck3", Peer::CKermit, true, '3', '3'},
                      TransferCase{"FromCKermitCheck1", Peer::CKermit, false, '1', '1'},
                      TransferCase{"FromCKermitCheck2", Peer::CKermit, false, '2', '2'},
                      TransferCase{"FromCKermitCheck3", Peer::CKermit, false, '3', '3'}),
    CaseName);

struct DirectionCase {
  const char* name;
  bool weSend;
};
void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class KermitBatchTest : public KermitLineTest, public ::testing::WithParamInterface<DirectionCase> {};

// Names go as they are, case and all; an empty file is a file too.
TEST_P(KermitBatchTest, TwoFilesKeepTheirNamesAndBytes) {
  const bool weSend = GetParam().weSend;
  ASSERT_TRUE(StartLine115200());
  const std::vector<std::string> names{"Mixed.Case.bin", "empty.dat"};
  WriteFile(Path(names[0]), KermitData(9000, 5));
  WriteFile(Path(names[1]), "");
  Engine e(115200);
  e.Init(ptKermit);
  ChildProcess* peer = nullptr;
  if (weSend) {
    peer = &StartKermit(Peer::CKermit, false);
    e.SendAll({Path(names[0]), Path(names[1])});
  } else {
    e.ReceiveBatch(Path("dest"));
    peer = &StartKermit(Peer::CKermit, true, names);
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(peer->Wait(kPatience), 0);
  for (const std::string& n : names) {
    EXPECT_TRUE(fs::exists(Path("dest/" + n))) << n;
    EXPECT_TRUE(ReadWholeFile(Path("dest/" + n)) == ReadWholeFile(Path(n))) << n;
  }
  EXPECT_EQ(e.sink.logs, OkPerFile(2, weSend));
}

INSTANTIATE_TEST_SUITE_P(Directions, KermitBatchTest,
                         ::testing::Values(DirectionCase{"ToCKermit", true}, DirectionCase{"FromCKermit", false}),
                         CaseName);

struct LongCase {
  const char* name;
  Peer peer;
  bool weSend;
  bool windows;  // the peer takes sliding windows
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class KermitLongTest : public KermitLineTest, public ::testing::WithParamInterface<LongCase> {};

// Long packets of up to 1000 and four window slots, as far as the peer takes them:
// G-Kermit takes long packets but no windows.
TEST_P(KermitLongTest, LongPacketsAndWindowsAsFarAsThePeerTakesThem) {
  const LongCase& c = GetParam();
  ASSERT_TRUE(StartLine115200());
  const std::string data = KermitData(30000, 9);
  WriteFile(Path("l.bin"), data);
  Engine e(115200);
  e.Init(ptKermit);
  ASSERT_EQ(kpSetMaxLongPacketLen(e.P(), 1000), 0);
  ASSERT_EQ(kpSetMaxWindows(e.P(), 4), 0);
  const std::string settings = "set window 4\nset receive packet-length 1000\n";
  ChildProcess* peer = nullptr;
  if (c.weSend) {
    peer = &StartKermit(c.peer, false, {}, settings);
    e.Send(Path("l.bin"));
  } else {
    e.ReceiveBatch(Path("dest"));
    peer = &StartKermit(c.peer, true, {"l.bin"}, settings);
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(peer->Wait(kPatience), 0);
  const std::string got = ReadWholeFile(Path("dest/l.bin"));
  EXPECT_TRUE(got == data) << got.size() << " bytes for " << data.size();
  bool inUse = false;
  std::uint32_t size = 0;
  kpGetLPStatus(e.P(), inUse, size);
  EXPECT_TRUE(inUse);
  EXPECT_GT(size, KMaxPacketLen);
  EXPECT_LE(size, 1000u);
  Line().Stop();
  const Delivered sent = DeliveredOf(Path("timing.txt"), c.weSend ? "a2b" : "b2a");
  const Delivered acks = DeliveredOf(Path("timing.txt"), c.weSend ? "b2a" : "a2b");
  std::size_t longest = 0;
  for (const KPacket& p : PacketsOf(sent.bytes))
    if (p.Type() == KData) longest = std::max(longest, p.rest.size());
  EXPECT_GT(longest, std::size_t{KMaxPacketLen}) << "no long packet on the line";
  const std::size_t most = MostUnacknowledged(sent, acks);
  EXPECT_LE(most, 4u);
  if (c.weSend) {
    EXPECT_LE(longest, 1000u);
    // Our packets go ahead as far as the window lets them: with a window, the next is on the
    // line before the last is acknowledged.
    if (c.windows) {
      EXPECT_GE(most, 2u) << "no packet went before the one before was acknowledged";
    } else {
      EXPECT_EQ(most, 1u) << "more packets under way than the peer's single window slot";
    }
  } else {
    // How far the peer goes ahead is its own affair: the slots agreed.
    EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.KTableSize; }), c.windows ? 4u : 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, KermitLongTest,
                         ::testing::Values(LongCase{"ToCKermit", Peer::CKermit, true, true},
                                           LongCase{"FromCKermit", Peer::CKermit, false, true},
                                           LongCase{"ToGKermit", Peer::GKermit, true, false},
                                           LongCase{"FromGKermit", Peer::GKermit, false, false}),
                         CaseName);

class KermitPrefixLineTest : public KermitLineTest, public ::testing::WithParamInterface<DirectionCase> {};

// Our 8th-bit prefix '&' against C-Kermit's 'Y' (willing): the data packets carry no high
// byte; runs of five and more go repeat-prefixed.
TEST_P(KermitPrefixLineTest, EighthBitAndRepeatPrefixesOnTheLine) {
  const bool weSend = GetParam().weSend;
  ASSERT_TRUE(StartLine115200());
  const std::string data = "xAAAAyxBBBBBy\xc1\xe9&~#\x81" + std::string(5, '\xc1') + KermitData(3000, 11);
  WriteFile(Path("p.bin"), data);
  Engine e(115200);
  e.Init(ptKermit);
  ASSERT_EQ(kpSetHibitPrefix(e.P(), '&'), 0);
  ASSERT_EQ(kpSetKermitCheck(e.P(), bcmCrcK), 0);
  ChildProcess* peer = nullptr;
  if (weSend) {
    peer = &StartKermit(Peer::CKermit, false);
    e.Send(Path("p.bin"));
  } else {
    e.ReceiveBatch(Path("dest"));
    peer = &StartKermit(Peer::CKermit, true, {"p.bin"}, "set block-check 3\n");
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(peer->Wait(kPatience), 0);
  EXPECT_TRUE(ReadWholeFile(Path("dest/p.bin")) == data);
  EXPECT_TRUE(e.Read([](const TProtocolData& p) { return p.UseHibit && p.UseRepeat; }));
  Line().Stop();
  std::string fields;
  std::string first;
  for (const KPacket& p : LinePackets(weSend ? "a2b" : "b2a")) {
    if (p.Type() != KData) continue;
    if (first.empty()) first = p.Data('3');
    fields += p.Data('3');
  }
  ASSERT_FALSE(first.empty());
  EXPECT_TRUE(std::none_of(fields.begin(), fields.end(), [](char ch) { return (ch & 0x80) != 0; }))
      << "a high byte in the data";
  if (weSend) {
    const std::string expected = "xAAAAyx~%By&A&i#&#~##&#A~%&A";
    EXPECT_EQ(first.substr(0, expected.size()), expected);
  } else {
    EXPECT_NE(first.find("x~%By"), std::string::npos) << first;
    EXPECT_NE(first.find("&A&i"), std::string::npos) << first;
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, KermitPrefixLineTest,
                         ::testing::Values(DirectionCase{"ToCKermit", true}, DirectionCase{"FromCKermit", false}),
                         CaseName);

struct FaultCase {
  const char* name;
  bool weSend;
  std::vector<std::string> fault;  // the line simulator's
  const char* logged;              // what it says when the fault happens
  bool windows;                    // long packets of 1000 and four window slots
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class KermitFaultTest : public KermitLineTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(KermitFaultTest, ADamagedPacketIsNakedAndSentAgain) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(StartLine115200(c.fault));
  const std::string data = KermitData(20000, 13);
  WriteFile(Path("f.bin"), data);
  Engine e(115200);
  e.Init(ptKermit);
  std::string settings = "set block-check 3\n";
  if (c.windows) {
    ASSERT_EQ(kpSetMaxLongPacketLen(e.P(), 1000), 0);
    ASSERT_EQ(kpSetMaxWindows(e.P(), 4), 0);
    settings += "set window 4\nset receive packet-length 1000\n";
  }
  ASSERT_EQ(kpSetKermitCheck(e.P(), bcmCrcK), 0);
  ChildProcess* peer = nullptr;
  if (c.weSend) {
    peer = &StartKermit(Peer::CKermit, false, {}, settings);
    e.Send(Path("f.bin"));
  } else {
    e.ReceiveBatch(Path("dest"));
    peer = &StartKermit(Peer::CKermit, true, {"f.bin"}, settings);
  }
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(peer->Wait(kPatience), 0);
  EXPECT_TRUE(ReadWholeFile(Path("dest/f.bin")) == data);
  EXPECT_NE(Line().Log().find(c.logged), std::string::npos) << "the fault never happened";
  Line().Stop();
  const std::vector<KPacket> replies = LinePackets(c.weSend ? "b2a" : "a2b");
  EXPECT_TRUE(std::any_of(replies.begin(), replies.end(), [](const KPacket& p) { return p.Type() == KNak; }))
      << "no NAK on the line";
  if (!c.weSend) {
    EXPECT_GT(e.Read([](const TProtocolData& p) { return p.TotalErrors; }), 0u);
  }
}

// Byte 6000 of either direction lies in the data packets. A lost byte leaves a packet short:
// the next SOH must start a packet again.
INSTANTIATE_TEST_SUITE_P(
    Faults, KermitFaultTest,
    ::testing::Values(FaultCase{"FlipToCKermit", true, {"--flip", "a2b:6000"}, "flipped", false},
                      FaultCase{"FlipFromCKermit", false, {"--flip", "b2a:6000"}, "flipped", false},
                      FaultCase{"FlipToCKermitWindowed", true, {"--flip", "a2b:6000"}, "flipped", true},
                      FaultCase{"FlipFromCKermitWindowed", false, {"--flip", "b2a:6000"}, "flipped", true},
                      FaultCase{"LostByteToCKermitWindowed", true, {"--drop", "a2b:6000"}, "dropped", true},
                      FaultCase{"LostByteFromCKermitWindowed", false, {"--drop", "b2a:6000"}, "dropped", true}),
    CaseName);

// Packet and window lengths as the component sets them: up to 94 normal packets, above that
// long ones with the normal length at its most.
void SetLengths(PProtocolData P, std::uint32_t length, std::uint32_t window) {
  if (length <= KMaxPacketLen) {
    ASSERT_EQ(kpSetMaxPacketLen(P, length), 0);
  } else {
    ASSERT_EQ(kpSetMaxPacketLen(P, KMaxPacketLen), 0);
    ASSERT_EQ(kpSetMaxLongPacketLen(P, length), 0);
  }
  ASSERT_EQ(kpSetMaxWindows(P, window > 1 ? window : 0), 0);
}

struct PacketLengthCase {
  const char* name;
  std::uint32_t length;
  std::uint32_t window;
  bool pastNormal;  // C-Kermit's packets go past a LEN of 94
};
void PrintTo(const PacketLengthCase& c, std::ostream* os) { *os << c.name; }

class KermitPacketLengthTest : public KermitLineTest, public ::testing::WithParamInterface<PacketLengthCase> {};

// One batch: files of 1 to 200 bytes end at each place of the first normal packets, files of
// 1000 to 1200 at each place of the packet after the first long ones (C-Kermit starts those
// short and lets them grow), so the last piece falls on each boundary about the normal limit;
// a few sizes up to 2000 besides. Letters go unprefixed: a file's bytes are its data characters.
TEST_P(KermitPacketLengthTest, FilesEndingOnEachBoundaryArriveFromCKermit) {
  const PacketLengthCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--timing", Path("timing.txt")}));  // unpaced
  std::vector<std::string> names;
  for (std::size_t size = 1; size <= 2000; size += size < 200 || (size >= 1000 && size < 1200) ? 1 : 97) {
    names.push_back("f" + std::to_string(size));
    WriteFile(Path(names.back()), Letters(size));
  }
  Engine e(115200);
  e.Init(ptKermit);
  SetLengths(e.P(), c.length, c.window);
  ASSERT_EQ(kpSetKermitCheck(e.P(), bcmCrcK), 0);
  e.ReceiveBatch(Path("dest"));
  ChildProcess& peer =
      StartKermit(Peer::CKermit, true, names, "set block-check 3\nset window " + std::to_string(c.window) + "\n");
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(peer.Wait(kPatience), 0);
  std::size_t wrong = 0;
  for (const std::string& n : names)
    if (ReadWholeFile(Path("dest/" + n)) != ReadWholeFile(Path(n)) && ++wrong <= 5) ADD_FAILURE() << n << " differs";
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(e.sink.logs, OkPerFile(names.size(), false));
  Line().Stop();
  std::uint32_t longest = 0;
  for (const KPacket& p : LinePackets("b2a"))
    if (!p.Long()) longest = std::max(longest, UnChar(p.head[0]));
  EXPECT_EQ(longest > KMaxPacketLen, c.pastNormal) << "longest normal packet " << longest;
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, KermitPacketLengthTest,
    ::testing::Values(PacketLengthCase{"Length80", 80, 1, false}, PacketLengthCase{"Length80Window4", 80, 4, false},
                      PacketLengthCase{"Length90", 90, 1, true}, PacketLengthCase{"Length90Window4", 90, 4, true},
                      PacketLengthCase{"Length94", 94, 1, true}, PacketLengthCase{"Length94Window4", 94, 4, true},
                      PacketLengthCase{"Length95", 95, 1, true}, PacketLengthCase{"Length95Window4", 95, 4, true},
                      PacketLengthCase{"Length100", 100, 1, true}, PacketLengthCase{"Length100Window4", 100, 4, true},
                      PacketLengthCase{"Length1024", 1024, 1, true},
                      PacketLengthCase{"Length1024Window4", 1024, 4, true}),
    CaseName);

// A packet on the line by what it is: the n-th (from 1; -1 the last) of its type sent by one
// side, or the reply ('Y' or 'N') to the first packet of another type.
struct PacketOnLine {
  char type;
  char repliesTo;  // 0: not a reply
  int nth;
};

struct LineFaultCase {
  const char* name;
  bool weSend;
  bool windows;  // long packets of 1000 and four window slots
  bool ours;     // the packet hit is one our engine sends
  PacketOnLine hit;
  bool drop;      // a byte lost, else one flipped
  bool recovers;  // the transfer can end whole; else a failure may be reported
};
void PrintTo(const LineFaultCase& c, std::ostream* os) { *os << c.name; }

class KermitLineFaultTest : public KermitLineTest, public ::testing::WithParamInterface<LineFaultCase> {
 protected:
  struct Outcome {
    std::int32_t finish = 1;
    int peer = -1;  // not waited for when the transfer need not recover
    Logs logs;
    std::vector<std::int32_t> errors;
    bool whole = false;
    std::string a2b, b2a;  // what was delivered
  };

  // One transfer of f.bin under the faults given.
  Outcome Run(const std::vector<std::string>& faults, bool waitPeer) {
    const LineFaultCase& c = GetParam();
    Outcome out;
    std::error_code ec;
    fs::remove_all(Path("dest"), ec);
    fs::create_directories(Path("dest"));
    EXPECT_TRUE(StartLine115200(faults));
    Engine e(115200);
    e.Init(ptKermit);
    // Time-outs of two seconds on both sides, and few retries: a lost packet costs little.
    apSetHandshakeWait(e.P(), 2 * 18, 4);
    EXPECT_EQ(kpSetMaxTimeoutSecs(e.P(), 2), 0);
    EXPECT_EQ(kpSetKermitCheck(e.P(), bcmCrcK), 0);
    std::string settings = "set block-check 3\nset receive timeout 2\nset send timeout 2\nset retry-limit 6\n";
    if (c.windows) {
      EXPECT_EQ(kpSetMaxLongPacketLen(e.P(), 1000), 0);
      EXPECT_EQ(kpSetMaxWindows(e.P(), 4), 0);
      settings += "set window 4\nset receive packet-length 1000\n";
    }
    ChildProcess* peer = nullptr;
    if (c.weSend) {
      peer = &StartKermit(Peer::CKermit, false, {}, settings);
      e.Send(Path("f.bin"));
    } else {
      e.ReceiveBatch(Path("dest"));
      peer = &StartKermit(Peer::CKermit, true, {"f.bin"}, settings);
    }
    EXPECT_TRUE(e.sink.WaitFinish(kPatience));
    out.finish = e.sink.finish.value_or(1);
    if (waitPeer) out.peer = DrainUntilEnded(e, *peer);
    out.logs = e.sink.logs;
    out.errors = e.sink.errors;
    out.whole = ReadWholeFile(Path("dest/f.bin")) == ReadWholeFile(Path("f.bin"));
    e.Close();
    peer->Stop();
    Line().Stop();
    out.a2b = DeliveredOf(Path("timing.txt"), "a2b").bytes;
    out.b2a = DeliveredOf(Path("timing.txt"), "b2a").bytes;
    return out;
  }

  // The line of a run without the fault: the same for the cases of one set-up.
  const Outcome& Probe(const std::vector<std::string>& faults) {
    const LineFaultCase& c = GetParam();
    static std::map<std::string, Outcome> probes;
    std::string key = std::string(c.weSend ? "send" : "receive") + (c.windows ? " windows" : "");
    for (const std::string& f : faults) key += " " + f;
    const auto known = probes.find(key);
    if (known != probes.end()) return known->second;
    Outcome probe = Run(faults, true);
    EXPECT_EQ(probe.finish, 0) << "without the fault";
    if (probe.finish != 0) return probes[key + " failed"] = probe;
    return probes[key] = probe;
  }

  // Where the packet starts in what its side sent; npos when it is not there.
  static std::size_t Find(const PacketOnLine& hit, const std::string& from, const std::string& to) {
    const std::vector<KPacket> mine = PacketsOf(from);
    if (hit.repliesTo != 0) {
      const std::vector<KPacket> theirs = PacketsOf(to);
      const auto asked =
          std::find_if(theirs.begin(), theirs.end(), [&](const KPacket& p) { return p.Type() == hit.repliesTo; });
      if (asked == theirs.end()) return std::string::npos;
      for (const KPacket& p : mine)
        if (p.Type() == hit.type && p.Seq() == asked->Seq()) return p.at;
      return std::string::npos;
    }
    std::vector<std::size_t> at;
    for (const KPacket& p : mine)
      if (p.Type() == hit.type) at.push_back(p.at);
    if (at.empty() || static_cast<std::size_t>(std::abs(hit.nth)) > at.size()) return std::string::npos;
    return hit.nth < 0 ? at[at.size() - static_cast<std::size_t>(-hit.nth)] : at[static_cast<std::size_t>(hit.nth) - 1];
  }
};

// Each kind of packet, damaged or cut short once: a transfer that can recover ends whole, with
// success on both sides; otherwise it ends with a failure reported, never with a false success.
// A run without the fault finds where the packet lies on the line; a NAK is made by damaging
// the second data packet first.
TEST_P(KermitLineFaultTest, OneLineErrorIsRecoveredOrReported) {
  const LineFaultCase& c = GetParam();
  WriteFile(Path("f.bin"), KermitData(c.windows ? 5000 : 1500, 23));
  std::vector<std::string> faults;
  if (c.hit.type == KNak) {
    const Outcome& clean = Probe({});
    const std::size_t data2 = Find({KData, 0, 2}, c.weSend ? clean.a2b : clean.b2a, "");
    ASSERT_NE(data2, std::string::npos) << "no second data packet";
    faults = {"--flip", std::string(c.weSend ? "a2b" : "b2a") + ":" + std::to_string(data2 + 3)};
  }
  const Outcome& probe = Probe(faults);
  const std::string& from = c.ours ? probe.a2b : probe.b2a;
  const std::size_t at = Find(c.hit, from, c.ours ? probe.b2a : probe.a2b);
  ASSERT_NE(at, std::string::npos) << "the packet is not on the line";
  // The type for a flip, the sequence number for a loss: either leaves a bad packet.
  const std::size_t index = at + (c.drop ? 2 : 3);
  faults.insert(faults.end(),
                {c.drop ? "--drop" : "--flip", std::string(c.ours ? "a2b:" : "b2a:") + std::to_string(index)});
  const Outcome got = Run(faults, c.recovers);
  // C-Kermit's reply to the file header names the file in this test's folder: packets are
  // compared by their kind and size.
  const auto shape = [&](const std::string& wire) {
    std::string kinds;
    for (const KPacket& p : PacketsOf(wire.substr(0, at)))
      kinds += std::string(1, p.Type()) + std::to_string(p.Seq()) + "/" + std::to_string(p.raw.size()) + " ";
    return kinds;
  };
  ASSERT_EQ(shape(c.ours ? got.a2b : got.b2a), shape(from)) << "the line went another way than without the fault";
  EXPECT_NE(Line().Log().find(c.drop ? "dropped" : "flipped"), std::string::npos) << "the fault never happened";
  if (c.recovers || got.finish == 0) {
    EXPECT_EQ(got.finish, 0);
    EXPECT_TRUE(got.whole);
    EXPECT_EQ(got.logs, OkPerFile(1, c.weSend));
  } else {
    EXPECT_FALSE(got.errors.empty()) << "a failure that was not reported";
  }
  if (c.recovers) {
    EXPECT_EQ(got.peer, 0) << "the peer failed";
  }
}

// C-Kermit as the receiver NAKs a damaged packet; as the sender it sends a packet again that
// was damaged or whose reply was. The reply to a break is the last packet of a session: once
// it is lost, the side that sent the break finds nobody left to answer it again.
INSTANTIATE_TEST_SUITE_P(
    Faults, KermitLineFaultTest,
    ::testing::Values(
        LineFaultCase{"OurSendInitFlipped", true, false, true, {KSendInit, 0, 1}, false, true},
        LineFaultCase{"OurSendInitCut", true, false, true, {KSendInit, 0, 1}, true, true},
        LineFaultCase{"OurFileHeaderFlipped", true, false, true, {KFile, 0, 1}, false, true},
        LineFaultCase{"OurFileHeaderCut", true, false, true, {KFile, 0, 1}, true, true},
        LineFaultCase{"OurDataFlipped", true, false, true, {KData, 0, 2}, false, true},
        LineFaultCase{"OurDataCut", true, false, true, {KData, 0, 2}, true, true},
        LineFaultCase{"OurEndOfFileFlipped", true, false, true, {KEndOfFile, 0, -1}, false, true},
        LineFaultCase{"OurEndOfFileCut", true, false, true, {KEndOfFile, 0, -1}, true, true},
        LineFaultCase{"OurBreakFlipped", true, false, true, {KBreak, 0, -1}, false, true},
        LineFaultCase{"OurBreakCut", true, false, true, {KBreak, 0, -1}, true, true},
        LineFaultCase{"AckOfOurSendInitFlipped", true, false, false, {KAck, KSendInit, 1}, false, true},
        LineFaultCase{"AckOfOurFileHeaderCut", true, false, false, {KAck, KFile, 1}, true, true},
        LineFaultCase{"AckOfOurEndOfFileFlipped", true, false, false, {KAck, KEndOfFile, 1}, false, true},
        LineFaultCase{"AckOfOurBreakFlipped", true, false, false, {KAck, KBreak, 1}, false, false},
        LineFaultCase{"NakToUsFlipped", true, false, false, {KNak, 0, 1}, false, true},
        LineFaultCase{"OurBreakFlippedWindowed", true, true, true, {KBreak, 0, -1}, false, true},
        LineFaultCase{"OurEndOfFileCutWindowed", true, true, true, {KEndOfFile, 0, -1}, true, true},
        LineFaultCase{"NakToUsFlippedWindowed", true, true, false, {KNak, 0, 1}, false, true},
        LineFaultCase{"TheirSendInitFlipped", false, false, false, {KSendInit, 0, 1}, false, true},
        LineFaultCase{"TheirSendInitCut", false, false, false, {KSendInit, 0, 1}, true, true},
        LineFaultCase{"TheirFileHeaderFlipped", false, false, false, {KFile, 0, 1}, false, true},
        LineFaultCase{"TheirFileHeaderCut", false, false, false, {KFile, 0, 1}, true, true},
        LineFaultCase{"TheirEndOfFileFlipped", false, false, false, {KEndOfFile, 0, -1}, false, true},
        LineFaultCase{"TheirEndOfFileCut", false, false, false, {KEndOfFile, 0, -1}, true, true},
        LineFaultCase{"TheirBreakFlipped", false, false, false, {KBreak, 0, -1}, false, true},
        LineFaultCase{"TheirBreakCut", false, false, false, {KBreak, 0, -1}, true, true},
        LineFaultCase{"OurAckOfTheSendInitFlipped", false, false, true, {KAck, KSendInit, 1}, false, true},
        LineFaultCase{"OurAckOfTheFileHeaderCut", false, false, true, {KAck, KFile, 1}, true, true},
        LineFaultCase{"OurAckOfTheEndOfFileFlipped", false, false, true, {KAck, KEndOfFile, 1}, false, true},
        LineFaultCase{"OurAckOfTheBreakFlipped", false, false, true, {KAck, KBreak, 1}, false, false},
        LineFaultCase{"OurNakFlipped", false, false, true, {KNak, 0, 1}, false, true},
        LineFaultCase{"TheirEndOfFileFlippedWindowed", false, true, false, {KEndOfFile, 0, -1}, false, true},
        LineFaultCase{"TheirBreakCutWindowed", false, true, false, {KBreak, 0, -1}, true, true},
        LineFaultCase{"OurNakFlippedWindowed", false, true, true, {KNak, 0, 1}, false, true}),
    CaseName);

class KermitCancelTest : public KermitLineTest, public ::testing::WithParamInterface<DirectionCase> {};

// Sending, the cancel is an end of file that says discard, and the peer keeps nothing;
// receiving, it is an acknowledgement that says stop the batch.
TEST_P(KermitCancelTest, OurCancelMidFileEndsThePeer) {
  const bool weSend = GetParam().weSend;
  ASSERT_TRUE(StartLine115200());
  WriteFile(Path("big.bin"), KermitData(300000, 17));
  Engine e(115200);
  e.Init(ptKermit);
  ASSERT_EQ(kpSetKermitCheck(e.P(), bcmCrcK), 0);
  ChildProcess* peer = nullptr;
  if (weSend) {
    // C-Kermit keeps an incomplete file unless told otherwise.
    peer = &StartKermit(Peer::CKermit, false, {}, "set file incomplete discard\n");
    e.Send(Path("big.bin"));
  } else {
    e.ReceiveBatch(Path("dest"));
    peer = &StartKermit(Peer::CKermit, true, {"big.bin"}, "set block-check 3\n");
  }
  // The record is the engine's while it runs: progress shows in the receiver's file.
  PumpUntil(e, [&] {
    std::error_code ec;
    return fs::file_size(Path("dest/big.bin"), ec) >= 16384 && !ec;
  });
  ASSERT_FALSE(e.sink.finish.has_value()) << "ended before the cancel: " << e.sink.finish.value_or(0);
  e.Cancel();
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecCancelRequested);
  EXPECT_EQ(e.sink.logs, weSend ? (Logs{lfTransmitStart, lfTransmitFail}) : (Logs{lfReceiveStart, lfReceiveFail}));
  EXPECT_NE(DrainUntilEnded(e, *peer), -1) << "the peer did not end";
  Line().Stop();
  const std::vector<KPacket> ours = LinePackets("a2b");
  const auto says = [&](char type, const char* data) {
    return std::any_of(ours.begin(), ours.end(),
                       [&](const KPacket& p) { return p.Type() == type && p.Data('3') == data; });
  };
  if (weSend) {
    EXPECT_TRUE(says(KEndOfFile, "D")) << "no discarding end of file";
    EXPECT_FALSE(fs::exists(Path("dest/big.bin"))) << "the peer kept an incomplete file";
  } else {
    EXPECT_TRUE(says(KAck, "Z")) << "no acknowledgement that stops the batch";
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, KermitCancelTest,
                         ::testing::Values(DirectionCase{"ToCKermit", true}, DirectionCase{"FromCKermit", false}),
                         CaseName);

}  // namespace
