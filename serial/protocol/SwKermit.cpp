/*
 * Kermit sender and receiver, each a state machine that RunStateRoutine steps once per dispatcher
 * notification through TransmitStep or ReceiveStep, with KermitState as the shared state. Bytes
 * from the port gather in KInBuff and CollectPacket parses them into KPacket, checking the header
 * and block check as they come. Outgoing packets are framed by PutPacket, with data quoted and
 * run-length coded by kpEncode and restored by kpDecode. Negotiate merges the two Send-Init
 * packets into the packet length, check type, prefixes and window size both sides then use. Up to
 * KTableSize packets wait in the circular KSlots table, their data in KWindowData;
 * kpPrepareTransmit or kpPrepareReceive must reset a record before its first notification.
 */
#include "serial/protocol/SwKermit.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "serial/core/SlConst.h"
#include "serial/core/SwTrace.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SwEngine.h"

// The 16-bit CRC is proposed: a one-character checksum lets too many damaged packets through
// on a noisy line. A peer that knows only that one answers '1', and both use it.
const TKermitOptions DefKermitOptions{80, 5, 0, 0, 13, '#', 'Y', '3', '~', 0, 0, 0};
// Stands in for each Send-Init field the peer leaves out: a blank 8th-bit or repeat prefix lies
// outside InPrefixRange, so an old peer gets neither quoting nor repeat counts, and check '1'
// keeps the one-character checksum.
const TKermitOptions MissingKermitOptions{80, 5, 0, 0, 13, '#', ' ', '1', ' ', 0, 0, 0};

namespace {

using namespace engine;

constexpr std::uint8_t cSoh = 0x01;
// FillInput moves the unread rest down only once the read position passes this, so most reads
// append without copying.
constexpr std::uint32_t CompactAt = 2048;     // read position past which the input moves down
constexpr std::uint32_t WriteBlock = 1024;    // decoded data go to the writer in these
constexpr std::uint32_t ReadBlock = 1024;     // file data come from the reader in these
// The largest count ToChar keeps printable: ToChar(94) is 126, '~'.
constexpr std::uint32_t MaxRun = 94;
constexpr std::uint32_t MinRun = 5;           // shorter runs cost no more sent plain
constexpr std::uint32_t PacketSlack = 20;     // pads aside, what a packet adds to its data
constexpr std::uint32_t MinPacketLen = 20;    // below this a packet could not carry one byte
constexpr std::uint32_t LongHeaderAndCheck = 9;
constexpr std::uint32_t InitFields = 13;
// The file data held for sending: what is left of a packet's worth, and a block read behind it.
constexpr std::uint32_t DataHeld = 2 * ReadBlock;
// TopUpData keeps less than one packet's data, or MaxRun, before reading ReadBlock more behind it;
// this keeps that sum within DataBlock.
static_assert(KMaxData - LongHeaderAndCheck + ReadBlock <= DataHeld);
const char* const OpenFailedText = "Error opening or writing file";
const char* const SyncFailedText = "Failed to syncronize protocol";
const char* const NameTooLongText = "Name too long: ";

std::uint8_t ToChar(std::uint32_t x) { return static_cast<std::uint8_t>(x + 32); }
std::uint32_t UnChar(std::uint8_t c) { return static_cast<std::uint8_t>(c - 32); }
// Flips bit 6, so 0x0D becomes 'M' and DEL (127) becomes '?', and back again.
std::uint8_t Ctl(std::uint8_t c) { return c ^ 64; }
bool IsControl(std::uint8_t c) { return c < 32 || c == 127; }
// Sequence numbers wrap at 64: 63 is followed by 0.
std::uint8_t NextSeq(std::uint8_t n) { return (n + 1) & 63; }
// The prefix characters Kermit allows: '!' to '>' and '`' to '~'.
bool InPrefixRange(char c) {
  const auto u = static_cast<std::uint8_t>(c);
  return (u >= 33 && u <= 62) || (u >= 96 && u <= 126);
}
// Anything other than '2' or '3' counts as the one-character checksum.
std::uint32_t CheckLen(char check) { return check == '2' ? 2 : check == '3' ? 3 : 1; }
std::uint8_t MethodOf(char check) { return check == '2' ? bcmChecksum2 : check == '3' ? bcmCrcK : bcmChecksum; }
bool IsCheckType(char c) { return c >= '1' && c <= '3'; }

// ---- Buffers ----

void FreeBuffers(PProtocolData P) {
  P->KPacket = nullptr;
  P->KInBuff = nullptr;
  P->KWindowData = nullptr;
  FreeDataBlock(P);
}

// Every window slot takes the largest data field, whatever the packet length and window
// size agreed: a peer that sends more than it was allowed cannot write past its slot.
bool AllocBuffers(PProtocolData P) {
  // Starts from FreeBuffers so a second call replaces the buffers; on any failed allocation all
  // three pointers are cleared again, so a null KPacket means none of them is there, the test
  // PrepareTransfer makes.
  FreeBuffers(P);
  P->KPacket = new (std::nothrow) std::uint8_t[KMaxData];
  P->KInBuff = new (std::nothrow) std::uint8_t[KInBufferSize];
  P->KWindowData = new (std::nothrow) std::uint8_t[KMaxWindows * KMaxData];
  if (P->KPacket != nullptr && P->KInBuff != nullptr && P->KWindowData != nullptr) return true;
  FreeBuffers(P);
  return false;
}

// Slot i starts i * KMaxData bytes into KWindowData.
std::uint8_t* SlotData(PProtocolData P, std::uint32_t slot) { return P->KWindowData + slot * KMaxData; }

void ClearTable(PProtocolData P) {
  for (TKermitSlot& s : P->KSlots) s = TKermitSlot{};
  P->KTableHead = 0;
  P->KTableCount = 0;
}

void UpdateBlockLen(PProtocolData P) {
  // The reported block length is the long packet length when one is set, else the normal maximum.
  P->BlockLen = P->KermitOptions.MaxLongPacketLen != 0 ? P->KermitOptions.MaxLongPacketLen : P->KermitOptions.MaxPacketLen;
}

// ---- Packets out ----

// The one-character checksum of a sum, also the long header's HCHECK.
std::uint8_t Check1(std::uint32_t s) { return ToChar((s + ((s >> 6) & 3)) & 63); }

// The check characters from the running sum and Kermit CRC of what they cover.
std::string CheckChars(std::uint32_t sum, std::uint32_t crc, char check) {
  // Worked example for Check1: a sum of 200 gives (200 + 3) & 63 = 11, sent as ToChar(11), '+'.
  // Type '3' sends the 16-bit CRC as 4, 6 and 6 bits; type '2' sends the low 12 bits of the sum.
  const auto c = [](std::uint32_t x) { return static_cast<char>(ToChar(x)); };
  if (check == '3') return {c((crc >> 12) & 15), c((crc >> 6) & 63), c(crc & 63)};
  if (check == '2') return {c((sum >> 6) & 63), c(sum & 63)};
  return {static_cast<char>(Check1(sum))};
}

// The running sum and the CRC are both built over every byte, and CheckChars picks the one the
// check type uses.
std::string BlockCheck(const std::uint8_t* p, std::size_t n, char check) {
  std::uint32_t sum = 0, crc = 0;
  for (std::size_t i = 0; i < n; ++i) {
    sum += p[i];
    crc = apUpdateCrcKermit(p[i], crc);
  }
  return CheckChars(sum, crc, check);
}

// Until a Send-Init has been answered, every packet but the Send-Init's own uses the one-character
// checksum.
char SendCheck(PProtocolData P) { return P->KCheckAgreed ? P->KCheck : '1'; }

// Padding and terminator are the peer's once its Send-Init has said what it needs.
void PutPacket(PProtocolData P, std::uint8_t type, std::uint8_t seq, const std::uint8_t* data, std::uint32_t len,
               char check) {
  // Layout: pads, SOH, LEN, SEQ, TYPE, for a long packet LENX1, LENX2 and HCHECK, then data, check
  // and terminator. n counts SEQ, TYPE, data and check; past KMaxPacketLen LEN is ToChar(0) and n
  // - 2 goes base 95 into LENX1 and LENX2, so 502 becomes 5 and 25. HCHECK covers LEN to LENX2,
  // and the block check covers everything from LEN on, HCHECK included.
  const TKermitOptions& o = P->KCheckAgreed ? P->RmtKermitOptions : P->KermitOptions;
  std::string pkt(o.PadCount, o.PadChar);
  pkt += static_cast<char>(cSoh);
  const std::size_t start = pkt.size();
  const std::uint32_t n = 2 + len + CheckLen(check);
  const bool isLong = n > KMaxPacketLen;
  pkt += static_cast<char>(ToChar(isLong ? 0 : n));
  pkt += static_cast<char>(ToChar(seq));
  pkt += static_cast<char>(type);
  if (isLong) {
    pkt += static_cast<char>(ToChar((n - 2) / 95));
    pkt += static_cast<char>(ToChar((n - 2) % 95));
    std::uint32_t s = 0;
    for (std::size_t i = start; i < pkt.size(); ++i) s += static_cast<std::uint8_t>(pkt[i]);
    pkt += static_cast<char>(Check1(s));
  }
  pkt.append(reinterpret_cast<const char*>(data), len);
  pkt += BlockCheck(reinterpret_cast<const std::uint8_t*>(pkt.data()) + start, pkt.size() - start, check);
  pkt += o.Terminator;
  Put(P, pkt.data(), static_cast<std::uint32_t>(pkt.size()));
}

void SendPacket(PProtocolData P, std::uint8_t type, std::uint8_t seq, const std::string& data = {}) {
  PutPacket(P, type, seq, reinterpret_cast<const std::uint8_t*>(data.data()), static_cast<std::uint32_t>(data.size()),
            SendCheck(P));
}

// Data characters one packet may carry to the peer.
std::uint32_t DataRoom(PProtocolData P) {
  // Normal packets leave KPacketLen - 5 data characters (75 at length 80); long ones are held to
  // KMaxData.
  if (P->UseLongPackets) return std::min(P->KLongLen, KMaxData) - LongHeaderAndCheck;
  return P->KPacketLen - 5;
}

// A text, encoded, in one packet.
std::string EncodedText(PProtocolData P, const std::string& text) {
  // A text that does not fit is cut at the last whole encoded unit; how much was taken is dropped.
  std::uint32_t used = 0;
  return kpEncode(P, reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()),
                  DataRoom(P), used);
}

void SendError(PProtocolData P, const std::string& text) {
  // Error packets take the number after KSeq; KCancelSent stops TellPeer from sending a second
  // one.
  SendPacket(P, KError, NextSeq(P->KSeq), EncodedText(P, text));
  P->KCancelSent = true;
}

void SendAck(PProtocolData P, std::uint8_t seq, const std::string& data = {}) { SendPacket(P, KAck, seq, data); }
void SendNak(PProtocolData P, std::uint8_t seq) { SendPacket(P, KNak, seq); }

// The 13 Send-Init fields. A reply carries what was agreed: the check type, the 8th-bit
// prefix and the window size.
std::string InitData(PProtocolData P, bool reply) {
  // Field order is fixed by the protocol and Negotiate reads it back by position. The pad
  // character goes through Ctl (NUL as '@') and the terminator through ToChar (CR 13 as '-').
  const TKermitOptions& o = P->KermitOptions;
  std::string d;
  d += static_cast<char>(ToChar(o.MaxPacketLen));
  d += static_cast<char>(ToChar(o.MaxTimeout));
  d += static_cast<char>(ToChar(o.PadCount));
  d += static_cast<char>(Ctl(static_cast<std::uint8_t>(o.PadChar)));
  d += static_cast<char>(ToChar(static_cast<std::uint8_t>(o.Terminator)));
  d += o.CtlPrefix;
  d += reply && P->UseHibit ? P->KHibit : o.HibitPrefix;
  d += reply ? P->KCheck : o.Check;
  d += o.RepeatPrefix;
  // The continuation bit is cleared, so exactly one capability byte is sent and the window field
  // is always the 11th.
  d += static_cast<char>(ToChar(o.CapabilitiesMask & ~KCapContinues));
  // A reply names the window agreed when there is one; otherwise this side's own size, held to 5
  // bits.
  d += static_cast<char>(ToChar(reply && P->KTableSize > 1 ? P->KTableSize : o.WindowSize & 31));
  // The long length in base 95: 500 goes as ToChar(5) and ToChar(25).
  d += static_cast<char>(ToChar(o.MaxLongPacketLen / 95));
  d += static_cast<char>(ToChar(o.MaxLongPacketLen % 95));
  return d;
}

// The Send-Init and its reply always go with the one-character checksum.
void SendInitPacket(PProtocolData P, std::uint8_t type, std::uint8_t seq, bool reply) {
  // Sent with '1' whatever was configured: the peer cannot know another check before it has read
  // this packet.
  const std::string d = InitData(P, reply);
  PutPacket(P, type, seq, reinterpret_cast<const std::uint8_t*>(d.data()), static_cast<std::uint32_t>(d.size()), '1');
}

// ---- Packets in ----

enum TCollect : std::uint8_t { kcSoh, kcLen, kcSeq, kcType, kcLenX1, kcLenX2, kcHCheck, kcData, kcCheck };

// Unread bytes already in KInBuff count as well as bytes still in the port.
bool HaveInput(PProtocolData P) { return P->KInPos < P->KInLen || CharReady(P); }

// Resets the parser as well as both buffers, so a half-read packet is not carried into the next
// wait.
void DropInput(PProtocolData P) {
  P->KInPos = P->KInLen = 0;
  P->KCollect = kcSoh;
  FlushIn(P);
}

void FillInput(PProtocolData P) {
  // Fully read input restarts at 0 without a copy; a partly read buffer is compacted only past
  // CompactAt.
  if (P->KInPos == P->KInLen) {
    P->KInPos = P->KInLen = 0;
  } else if (P->KInPos > CompactAt) {
    std::memmove(P->KInBuff, P->KInBuff + P->KInPos, P->KInLen - P->KInPos);
    P->KInLen -= P->KInPos;
    P->KInPos = 0;
  }
  TSioBaseDispatcher* d = Disp(P);
  if (d == nullptr) return;
  // Reads until the port has nothing or KInBuff is full; KInLen never passes KInBufferSize, and
  // the rest stays in the port for the next call.
  while (P->KInLen < KInBufferSize) {
    const std::int32_t ready = d->InBuffUsed();
    if (ready <= 0) break;
    const std::uint32_t want = std::min<std::uint32_t>(static_cast<std::uint32_t>(ready), KInBufferSize - P->KInLen);
    const std::int32_t got = d->GetBlock(P->KInBuff + P->KInLen, want);
    if (got <= 0) break;
    P->KInLen += static_cast<std::uint32_t>(got);
  }
}

void AddToChecks(PProtocolData P, std::uint8_t c) {
  P->KSum += c;
  P->KCrc = apUpdateCrcKermit(c, P->KCrc);
}

// The check of the packet being read: the Send-Init goes with the one-character checksum.
std::uint32_t IncomingCheckLen(PProtocolData P) {
  // The ACK to our Send-Init arrives before KCheckAgreed is set, so it too is read with the
  // one-character check.
  return CheckLen(P->KRcvType == KSendInit || !P->KCheckAgreed ? '1' : P->KCheck);
}

void StartData(PProtocolData P, std::uint32_t dataLen) {
  P->KDataLen = dataLen;
  P->KDataGot = 0;
  P->KCheckCount = 0;
  P->KCollect = dataLen == 0 ? kcCheck : kcData;
  P->ProtocolStatus = psKGotHeader;
}

// Reads what has come into the packet being collected. ProtocolStatus tells how far it
// got: psKNoPacket, psKGotHeader, psKWaitingData, psKGotPacket or psBlockCheckError.
void CollectPacket(PProtocolData P) {
  // An SOH anywhere, even inside data, starts a new packet and clears the running sum and CRC; the
  // SOH itself is not checked. Header bytes fill KHeader at KCollect - kcLen, indices 0 to 4.
  FillInput(P);
  while (P->KInPos < P->KInLen) {
    const std::uint8_t c = P->KInBuff[P->KInPos++];
    if (c == cSoh) {
      P->KCollect = kcLen;
      P->KSum = 0;
      P->KCrc = 0;
      continue;
    }
    switch (P->KCollect) {
      case kcSoh: break;  // terminators and noise between packets
      case kcLen:
      case kcSeq:
      case kcType:
      case kcLenX1:
      case kcLenX2: {
        P->KHeader[P->KCollect - kcLen] = c;
        AddToChecks(P, c);
        if (P->KCollect == kcSeq) P->KRcvSeq = UnChar(c) & 63;
        if (P->KCollect != kcType) {
          P->KCollect = static_cast<std::uint8_t>(P->KCollect + 1);
          break;
        }
        P->KRcvType = c;
        P->KCheckLen = IncomingCheckLen(P);
        // A normal packet may be longer than 94: C-Kermit fills one to a LEN of DEL and past
        // it. Only a LEN too short for the check, or a control character, is bad.
        const std::uint32_t n = UnChar(P->KHeader[0]);
        // A LEN of zero marks a long packet: the extended header fields follow.
        if (n == 0) {
          P->KCollect = kcLenX1;
        } else if (n < 2 + P->KCheckLen || P->KHeader[0] < ' ') {
          P->KCollect = kcSoh;
          P->ProtocolStatus = psBlockCheckError;
          return;
        } else {
          StartData(P, n - 2 - P->KCheckLen);
        }
        break;
      }
      case kcHCheck: {
        // The extended length, LENX1 * 95 + LENX2, is refused when HCHECK is wrong, when it cannot
        // hold the check, or when its data would not fit KPacket, which is KMaxData long.
        const std::uint32_t total = UnChar(P->KHeader[3]) * 95 + UnChar(P->KHeader[4]);
        if (c != Check1(P->KSum) || total < P->KCheckLen || total - P->KCheckLen > KMaxData) {
          P->KCollect = kcSoh;
          P->ProtocolStatus = psBlockCheckError;
          return;
        }
        // HCHECK is added only once it has been verified; PutPacket counts it in the block check
        // too.
        AddToChecks(P, c);
        StartData(P, total - P->KCheckLen);
        break;
      }
      case kcData:
        AddToChecks(P, c);
        P->KPacket[P->KDataGot++] = c;
        if (P->KDataGot == P->KDataLen) P->KCollect = kcCheck;
        break;
      case kcCheck: {
        P->KCheckGot[P->KCheckCount++] = c;
        if (P->KCheckCount < P->KCheckLen) break;
        // The check type follows from its length: 1, 2 or 3 characters give '1', '2' or '3'.
        const char check = static_cast<char>('0' + P->KCheckLen);
        const std::string expect = CheckChars(P->KSum, P->KCrc, check);
        P->KCollect = kcSoh;
        P->ProtocolStatus = std::memcmp(expect.data(), P->KCheckGot, P->KCheckLen) == 0 ? psKGotPacket : psBlockCheckError;
        return;
      }
      default: P->KCollect = kcSoh; break;
    }
  }
  // Once input runs out, being in the data or check means the body is still coming; stopping
  // anywhere before that counts as no packet yet.
  P->ProtocolStatus = P->KCollect >= kcData ? psKWaitingData : psKNoPacket;
}

enum class Got { Nothing, Packet, Bad };

// A wait for a packet: the header state stays while nothing or part of a header came, the
// body state follows once the header is complete.
Got Await(PProtocolData P, std::uint8_t headerState) {
  // headerState + 1 is the matching collect state. With psKNoPacket the state is left as it was,
  // so a wait that has reached its collect state stays there.
  CollectPacket(P);
  switch (P->ProtocolStatus) {
    case psKGotPacket: P->KermitState = headerState; return Got::Packet;
    case psBlockCheckError: P->KermitState = headerState; return Got::Bad;
    case psKGotHeader:
    case psKWaitingData: P->KermitState = static_cast<std::uint8_t>(headerState + 1); return Got::Nothing;
    default: return Got::Nothing;
  }
}

// ---- Negotiation ----

std::uint32_t Field(const std::uint8_t* d, std::uint32_t n, std::uint32_t i, std::uint32_t missing) {
  // A field the peer did not send, its index beyond the data length, takes the default given.
  return i < n ? UnChar(d[i]) : missing;
}

// The peer's Send-Init in KPacket: its fields (only those it sent), then what both use.
void Negotiate(PProtocolData P) {
  // The peer's fields are read by position over MissingKermitOptions. A maximum length of 0 means
  // the default, and any larger length is held to KMaxPacketLen.
  TKermitOptions r = MissingKermitOptions;
  const std::uint8_t* d = P->KPacket;
  const std::uint32_t n = P->KDataLen;
  const std::uint32_t maxLen = Field(d, n, 0, r.MaxPacketLen);
  r.MaxPacketLen = static_cast<std::uint8_t>(maxLen == 0 ? MissingKermitOptions.MaxPacketLen : std::min(maxLen, KMaxPacketLen));
  r.MaxTimeout = static_cast<std::uint8_t>(Field(d, n, 1, r.MaxTimeout));
  r.PadCount = static_cast<std::uint8_t>(Field(d, n, 2, r.PadCount));
  if (n > 3) r.PadChar = static_cast<char>(Ctl(d[3]));
  const std::uint32_t eol = Field(d, n, 4, static_cast<std::uint8_t>(r.Terminator));
  // Only a non-zero control character is taken as the peer's terminator; any other value keeps CR.
  if (eol != 0 && eol < 32) r.Terminator = static_cast<char>(eol);
  if (n > 5 && d[5] != ' ') r.CtlPrefix = static_cast<char>(d[5]);
  if (n > 6) r.HibitPrefix = static_cast<char>(d[6]);
  if (n > 7) r.Check = static_cast<char>(d[7]);
  if (n > 8) r.RepeatPrefix = static_cast<char>(d[8]);
  std::uint32_t i = 9;
  // Capability bytes continue while KCapContinues is set; i ends on the last one, so with a single
  // byte the window is at index 10 and the long length at 11 and 12.
  if (n > i) {
    r.CapabilitiesMask = static_cast<std::uint8_t>(UnChar(d[i]));
    while (i < n && (UnChar(d[i]) & KCapContinues) != 0) ++i;  // further capability bytes
  }
  r.WindowSize = static_cast<std::uint8_t>(Field(d, n, i + 1, 0) & 31);
  // The long length counts only when both of its bytes were sent.
  r.MaxLongPacketLen = i + 3 < n ? Field(d, n, i + 2, 0) * 95 + Field(d, n, i + 3, 0) : 0;
  P->RmtKermitOptions = r;
  P->KCheckAgreed = true;

  const TKermitOptions& o = P->KermitOptions;
  // Repeat counts only when both sides named the same prefix and it is a legal one.
  P->UseRepeat = r.RepeatPrefix == o.RepeatPrefix && InPrefixRange(o.RepeatPrefix);
  P->UseHibit = false;
  // The peer's prefix is used when it names one; when it only says 'Y' ours is used. If both say
  // 'Y' neither names one and no 8th-bit quoting is done.
  if (InPrefixRange(r.HibitPrefix)) {
    P->UseHibit = true;
    P->KHibit = r.HibitPrefix;
  } else if (InPrefixRange(o.HibitPrefix) && r.HibitPrefix == 'Y') {
    P->UseHibit = true;
    P->KHibit = o.HibitPrefix;
  }
  // The shorter of the two lengths, but never below MinPacketLen.
  P->KPacketLen = std::max<std::uint32_t>(MinPacketLen, std::min<std::uint32_t>(o.MaxPacketLen, r.MaxPacketLen));
  P->UseLongPackets = false;
  P->KLongLen = 0;
  // Long packets need the capability on both sides and a long length of our own; a peer that gives
  // no long length falls back to KPacketLen, which never passes KMaxPacketLen, so long packets
  // stay off.
  if ((r.CapabilitiesMask & KCapLongPackets) != 0 && (o.CapabilitiesMask & KCapLongPackets) != 0 &&
      o.MaxLongPacketLen != 0) {
    std::uint32_t len = r.MaxLongPacketLen;
    if (len == 0) len = P->KPacketLen;
    if (len > KMaxLongPacketLen) len = 500;
    if (len > KMaxPacketLen) {
      P->UseLongPackets = true;
      P->KLongLen = len;
    }
  }
  // A table size of 1 is one packet at a time; with windows on both sides it is the smaller size,
  // held to KMaxWindows.
  P->KTableSize = 1;
  if ((r.CapabilitiesMask & KCapWindows) != 0 && (o.CapabilitiesMask & KCapWindows) != 0 && o.WindowSize != 0 &&
      r.WindowSize != 0)
    P->KTableSize = std::min<std::uint32_t>(o.WindowSize & 31, r.WindowSize);
  if (P->KTableSize > KMaxWindows) P->KTableSize = KMaxWindows;
  if (P->KTableSize > 1) P->TurnDelay = P->KSWCTurnDelay;
  // An unknown check character from the peer falls back to '1'.
  P->KCheck = IsCheckType(r.Check) ? r.Check : '1';
  P->BlockCheckMethod = MethodOf(P->KCheck);
  // The table size may have changed, so the window starts empty.
  ClearTable(P);
}

// ---- Common to both directions ----

// The sender discards the file, the receiver asks the sender to stop; the error packet that
// follows tells the peer the session is over.
void Cancel(PProtocolData P, bool sending) {
  // The sender's EOF with 'D' tells the peer to discard the file; the receiver's ACK with 'Z' asks
  // the sender to stop the batch. KCancelSent is cleared so that EndFailed still sends the error
  // packet, and psCancelRequested makes Retry end at once.
  if (sending)
    SendPacket(P, KEndOfFile, NextSeq(P->KSeq), "D");
  else
    SendAck(P, NextSeq(P->KSeq), "Z");
  P->KCancelSent = false;
  P->ProtocolStatus = psCancelRequested;
  P->ForceStatus = true;
}

// A cancel from the user, an abort or a lost carrier; true when the transfer must end.
bool Interrupted(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam, bool sending) {
  // A user cancel tells the peer first; an abort and a lost carrier send nothing more.
  if (Msg == MsgProtocolCancel) {
    Cancel(P, sending);
    return true;
  }
  if (Msg == MsgProtocolAbort) {
    P->ProtocolStatus = psAbort;
    P->KCancelSent = true;
    return true;
  }
  if (CarrierLost(P, wParam)) {
    P->ProtocolStatus = psAbortNoCarrier;
    P->KCancelSent = true;  // nobody is there to tell
    return true;
  }
  return false;
}

// One failed wait or bad packet; true once there have been more than HandshakeRetry, or
// at once after a cancel.
bool Retry(PProtocolData P) {
  // KRetries counts failures since the last Progress; HandshakeRetry retries are allowed, and one
  // more ends the transfer with ecProtocolError unless an error was set already.
  if (P->ProtocolStatus == psCancelRequested) return true;
  CountBlockError(P);
  P->ForceStatus = true;
  if (++P->KRetries <= P->HandshakeRetry) return false;
  if (P->ProtocolError == 0) apProtocolError(P, ecProtocolError);
  return true;
}

void Progress(PProtocolData P) {
  P->KRetries = 0;
  P->BlockErrors = 0;
}

// The peer's error packet ends the transfer, failed: whatever the peer gave up on, the
// files are not all there.
void PeerError(PProtocolData P) {
  // ecProtocolError is set only if no error was recorded yet, so an earlier cause is kept.
  P->ProtocolStatus = psProtocolError;
  P->ForceStatus = true;
  P->KCancelSent = true;
  if (P->ProtocolError == 0) apProtocolError(P, ecProtocolError);
}

// The end of a failed transfer: the peer hears why, unless it knows already.
void TellPeer(PProtocolData P) {
  // When the status has no text of its own, the generic protocol error's text is sent.
  if (P->KCancelSent) return;
  std::string text = apStatusMsg(P->ProtocolStatus);
  if (P->ProtocolStatus == psOK || text.empty()) text = apStatusMsg(psProtocolError);
  SendError(P, text);
}

// A failed transfer tells the peer and lets that leave. A way here that recorded no failure
// (a packet resent past its limit, an end of file where the file header's answer was due)
// still ends the transfer failed, never as a success over files that are not all there.
void EndFailed(PProtocolData P, std::uint8_t next) {
  // Order matters: the error packet is queued, unread input dropped, and a drain armed so the
  // packet leaves before the transfer reports its end, at most HandshakeWait later.
  if (P->ProtocolError == 0 && !apIsFailureStatus(P->ProtocolStatus)) apProtocolError(P, ecProtocolError);
  TellPeer(P);
  DropInput(P);
  ArmDrain(P, P->HandshakeWait);
  P->KermitState = next;
}

void Complete(PProtocolData P, std::uint8_t done) {
  // The finish signal comes last, after the final state is set.
  apShowLastStatus(P);
  DropInput(P);
  P->KermitState = done;
  apSignalFinish(P);
}

// ---- Sending files ----

std::int32_t DataWaitTicks(PProtocolData P) {
  // The peer's timeout is used first, then our own, then the 5 seconds of DefKermitOptions.
  std::uint32_t secs = P->RmtKermitOptions.MaxTimeout;
  if (secs == 0) secs = P->KermitOptions.MaxTimeout;
  if (secs == 0) secs = DefKermitOptions.MaxTimeout;
  return Secs2Ticks(static_cast<std::int32_t>(secs));
}

bool OpenFileToSend(PProtocolData P) {
  // PrepareReading reports failure only through ProtocolError, which is tested straight after.
  if (P->LogFile != nullptr) P->LogFile(P, lfTransmitStart);
  if (P->PrepareReading != nullptr) P->PrepareReading(P);
  if (P->ProtocolError != 0) {
    if (P->LogFile != nullptr) P->LogFile(P, lfTransmitFail);
    return false;
  }
  StartTimer(P);
  P->FileOfs = 0;
  P->BlockPos = 0;
  P->CurBlockLen = 0;
  P->NoMoreData = false;
  P->KFileClosed = false;
  P->BytesTransferred = 0;
  P->BytesRemaining = P->FileLength;
  // The file header takes the number after the previous packet: 1 after the Send-Init's 0.
  P->KSeq = NextSeq(P->KSeq);
  return true;
}

void CloseSentFile(PProtocolData P) {
  if (P->KFileClosed) return;
  P->KFileClosed = true;
  if (P->FinishReading != nullptr) P->FinishReading(P);
}

// The file data not yet in a packet; the next block is read once less than a full packet
// (or a longest run) is left, so that packets go full.
void TopUpData(PProtocolData P) {
  // With DataRoom 75 a new block is read once fewer than 94 bytes (MaxRun) are waiting, so a
  // packet or a run never stops short while more file data exists.
  if (P->NoMoreData || P->CurBlockLen - P->BlockPos >= std::max(MaxRun, DataRoom(P))) return;
  const std::uint32_t keep = P->CurBlockLen - P->BlockPos;
  std::memmove(P->DataBlock, P->DataBlock + P->BlockPos, keep);
  std::uint32_t count = ReadBlock;
  // A read error leaves no count; a read of 0 bytes or one flagged as the last ends the file's
  // data.
  const bool last = P->ReadProtocolBlock != nullptr ? P->ReadProtocolBlock(P, P->DataBlock + keep, count) : true;
  if (P->ProtocolError != 0) count = 0;
  P->FileOfs += static_cast<std::int32_t>(count);
  P->BlockPos = 0;
  P->CurBlockLen = keep + count;
  P->NoMoreData = last || count == 0;
}

// A name cut to the packet would make another file at the peer: this file fails, and the
// peer hears which. The error packet takes the sequence number the file header would have
// had, the one the peer awaits (G-Kermit ignores another).
void RefuseName(PProtocolData P, const std::string& name) {
  // KSeq is moved back one (1 becomes 0), so SendError's NextSeq gives the file header's number.
  P->ProtocolStatus = psFileRejected;
  P->ForceStatus = true;
  apProtocolError(P, ecFileRejected);
  P->KSeq = (P->KSeq + 63) & 63;
  SendError(P, NameTooLongText + name);
  P->KermitState = tkError;
}

bool EndOfData(PProtocolData P) { return P->NoMoreData && P->BlockPos >= P->CurBlockLen; }

// The next data packet into a free slot; false when the file has no more.
bool BuildDataPacket(PProtocolData P) {
  TopUpData(P);
  if (P->ProtocolError != 0 || EndOfData(P)) return false;
  // The next free slot follows the last one in use, modulo the table size.
  const std::uint32_t slot = (P->KTableHead + P->KTableCount) % P->KTableSize;
  std::uint32_t used = 0;
  const std::string data = kpEncode(P, P->DataBlock + P->BlockPos, P->CurBlockLen - P->BlockPos, DataRoom(P), used);
  P->BlockPos += used;
  TKermitSlot& s = P->KSlots[slot];
  // Each data packet takes the next sequence number; a slot starts in use and unacknowledged.
  P->KSeq = NextSeq(P->KSeq);
  s = TKermitSlot{P->KSeq, true, false, KData, static_cast<std::uint32_t>(data.size()), 0};
  std::memcpy(SlotData(P, slot), data.data(), data.size());
  ++P->KTableCount;
  P->KSendSlot = slot;
  ++P->BlockNum;
  return true;
}

// The return value KMaxWindows means no slot holds that sequence number.
std::uint32_t SlotOf(PProtocolData P, std::uint8_t seq) {
  for (std::uint32_t i = 0; i < P->KTableCount; ++i) {
    const std::uint32_t slot = (P->KTableHead + i) % P->KTableSize;
    if (P->KSlots[slot].InUse && P->KSlots[slot].Seq == seq) return slot;
  }
  return KMaxWindows;
}

// The window moves past the acknowledged packets at its start.
void Acknowledge(PProtocolData P, std::uint32_t slot) {
  // Only the acknowledged packets at the window's start free their slots; an ACK that comes out of
  // order only marks its slot. Bytes sent are those read minus those not yet encoded: with FileOfs
  // 2048 and 100 bytes waiting this gives 1948.
  P->KSlots[slot].Acked = true;
  while (P->KTableCount > 0 && P->KSlots[P->KTableHead].Acked) {
    P->KSlots[P->KTableHead] = TKermitSlot{};
    P->KTableHead = (P->KTableHead + 1) % P->KTableSize;
    --P->KTableCount;
  }
  const std::int32_t sent = P->FileOfs - static_cast<std::int32_t>(P->CurBlockLen - P->BlockPos);
  P->BytesTransferred = sent;
  P->BytesRemaining = P->FileLength - sent;
}

std::uint32_t OldestUnacked(PProtocolData P) {
  for (std::uint32_t i = 0; i < P->KTableCount; ++i) {
    const std::uint32_t slot = (P->KTableHead + i) % P->KTableSize;
    if (P->KSlots[slot].InUse && !P->KSlots[slot].Acked) return slot;
  }
  return KMaxWindows;
}

void SendSlot(PProtocolData P) {
  const TKermitSlot& s = P->KSlots[P->KSendSlot];
  PutPacket(P, s.Type, s.Seq, SlotData(P, P->KSendSlot), s.Length, SendCheck(P));
  ArmTimeout(P, DataWaitTicks(P));
}

// Nothing yet, a damaged or unexpected reply, or a time-out while the sender awaits a
// reply: after a failure the packet goes again, or the transfer fails past the retries.
void SenderWaitFailed(PProtocolData P, Got got, bool timeout, std::uint8_t resend) {
  // With no packet and no time-out the wait simply goes on; a damaged or wrong packet, or a
  // time-out, uses a retry, and past the limit the transfer fails.
  if (got == Got::Nothing) {
    if (!timeout) return;
    P->ProtocolStatus = psTimeout;
  }
  P->KermitState = Retry(P) ? static_cast<std::uint8_t>(tkError) : resend;
}

// An acknowledgement of the packet awaited, or a NAK of the one after it.
bool Acknowledges(PProtocolData P) {
  // A NAK for the packet after the one awaited means the receiver already has the one awaited.
  return (P->KRcvType == KAck && P->KRcvSeq == P->KSeq) || (P->KRcvType == KNak && P->KRcvSeq == NextSeq(P->KSeq));
}

// A reply in the data phase.
void DataReply(PProtocolData P) {
  // A data-phase ACK frees its slot only when the sequence is in the table; a stray one is
  // ignored, and either way the table is looked at again.
  switch (P->KRcvType) {
    case KError: PeerError(P); P->KermitState = tkError; return;
    case KAck: {
      const char first = P->KDataLen > 0 ? static_cast<char>(P->KPacket[0]) : 0;
      if (first == 'D' || first == 'X' || first == 'Z') {  // the receiver cancels
        Cancel(P, true);
        P->KermitState = tkError;
        return;
      }
      const std::uint32_t slot = SlotOf(P, P->KRcvSeq);
      if (slot < KMaxWindows) {
        Acknowledge(P, slot);
        Progress(P);
      }
      P->KermitState = tkCheckTable;
      return;
    }
    case KNak: {
      // Only the last packet's slot is marked, since a NAK for the number after the last sent
      // means the receiver has everything.
      if (P->KRcvSeq == NextSeq(P->KSeq)) {  // all sent has come
        if (const std::uint32_t slot = SlotOf(P, P->KSeq); slot < KMaxWindows) Acknowledge(P, slot);
        P->KermitState = tkCheckTable;
        return;
      }
      // A NAK for a packet in the window that is still unacknowledged resends it, within both the
      // transfer's retry limit and that slot's Resends limit.
      const std::uint32_t slot = SlotOf(P, P->KRcvSeq);
      if (slot == KMaxWindows || P->KSlots[slot].Acked) {
        P->KermitState = tkCheckTable;
        return;
      }
      if (Retry(P) || ++P->KSlots[slot].Resends > P->HandshakeRetry) {
        P->KermitState = tkError;
        return;
      }
      P->KSendSlot = slot;
      P->KermitState = tkSendData;
      return;
    }
    default: P->KermitState = tkCheckTable; return;
  }
}

void TransmitStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  // Not checked in the ending states, so a cancel is not sent twice.
  if (P->KermitState < tkComplete && P->KermitState != tkError && Interrupted(P, Msg, wParam, true))
    P->KermitState = tkError;
  apHandleStatus(P, wParam);
  // A time-out is seen only when wParam is the timeout trigger's handle; RunSteps passes 0 on the
  // steps it runs without a new notification.
  const bool timeout = IsTrigger(wParam, P->TimeoutTrigger);
  switch (P->KermitState) {
    case tkInit:
      // Only 5 bits fit the window field of the Send-Init.
      P->KermitOptions.WindowSize &= 31;
      DropInput(P);
      SendInitPacket(P, KSendInit, 0, false);
      ArmTimeout(P, P->HandshakeWait);
      P->KermitState = tkInitReply;
      break;

    case tkInitReply:
    case tkCollectInit: {
      const Got got = Await(P, tkInitReply);
      if (got != Got::Packet) {
        SenderWaitFailed(P, got, timeout, tkInit);
      } else if (P->KRcvType == KError) {
        PeerError(P);
        P->KermitState = tkError;
      } else if (P->KRcvType == KAck && P->KRcvSeq == 0) {
        Negotiate(P);
        Progress(P);
        P->KermitState = tkOpenFile;
      } else {
        SenderWaitFailed(P, Got::Bad, timeout, tkInit);
      }
      break;
    }

    case tkOpenFile:
      // With no first file to send the error is ecNoMatchingFiles, unless the hook has set one
      // already.
      if (P->NextFile == nullptr || !P->NextFile(P, P->PathName)) {
        if (P->ProtocolError == 0) apProtocolError(P, ecNoMatchingFiles);
        P->KermitState = tkError;
        break;
      }
      P->KermitState = OpenFileToSend(P) ? tkSendFile : tkError;
      break;

    case tkSendFile: {
      std::string name = P->PathName;
      // Without IncludeDirectory only the file's own name is sent.
      if (!apOptionsAreOn(P, apIncludeDirectory)) name = JustFilenameZ(name);
      std::uint32_t used = 0;
      const std::string field = kpEncode(P, reinterpret_cast<const std::uint8_t*>(name.data()),
                                         static_cast<std::uint32_t>(name.size()), DataRoom(P), used);
      // The whole name has to fit in one packet.
      if (used < name.size()) {
        RefuseName(P, name);
        break;
      }
      SendPacket(P, KFile, P->KSeq, field);
      ArmTimeout(P, P->HandshakeWait);
      P->KermitState = tkFileReply;
      break;
    }

    case tkFileReply:
    case tkCollectFile: {
      const Got got = Await(P, tkFileReply);
      if (got != Got::Packet) {
        SenderWaitFailed(P, got, timeout, tkSendFile);
      } else if (P->KRcvType == KError || P->KRcvType == KEndOfFile) {
        if (P->KRcvType == KError) PeerError(P);
        P->KermitState = tkError;
      } else if (Acknowledges(P)) {
        Progress(P);
        // The window starts empty for the file's data.
        ClearTable(P);
        P->ProtocolStatus = psOK;
        P->KermitState = tkCheckTable;
      } else {
        SenderWaitFailed(P, Got::Bad, timeout, tkSendFile);
      }
      break;
    }

    case tkCheckTable:
      // Checked in this order: a full window waits for replies, a new packet is sent, a read error
      // ends the transfer, packets still out wait, and only an empty table with no data left goes
      // on to EOF under the next number.
      if (P->KTableCount >= P->KTableSize) {
        P->KermitState = tkBlockReply;
      } else if (BuildDataPacket(P)) {
        P->KermitState = tkSendData;
      } else if (P->ProtocolError != 0) {
        P->KermitState = tkError;
      } else if (P->KTableCount > 0) {
        P->KermitState = tkBlockReply;
      } else {
        P->KSeq = NextSeq(P->KSeq);
        P->KermitState = tkSendEof;
      }
      break;

    case tkSendData: {
      // Room is the encoded data plus the framing slack and the peer's pad characters.
      const std::uint32_t need = P->KSlots[P->KSendSlot].Length + PacketSlack + P->RmtKermitOptions.PadCount;
      if (HasRoom(P, need)) {
        P->KRoomWait = false;
        SendSlot(P);
        P->KermitState = tkBlockReply;
      } else if (timeout && P->KRoomWait) {
        // A second time-out while waiting for room ends the transfer with ecTimeout.
        apProtocolError(P, ecTimeout);
        P->KermitState = tkError;
      } else if (!P->KRoomWait) {
        // The wait for room replaces the wait for replies: the line may take a while.
        P->KRoomWait = true;
        ArmTimeout(P, P->TransmitTimeout);
        if (P->OutBuffFreeTrigger > 0 && Disp(P) != nullptr)
          Disp(P)->SetStatusTrigger(P->OutBuffFreeTrigger, static_cast<std::int32_t>(need), true);
      }
      break;
    }

    case tkBlockReply:
    case tkCollectBlock:
      switch (Await(P, tkBlockReply)) {
        case Got::Packet: DataReply(P); break;
        case Got::Bad:
          // A damaged reply only counts an error; the time-out still decides when to resend.
          CountBlockError(P);
          P->KermitState = tkCheckTable;
          break;
        case Got::Nothing:
          // Without a time-out, a collect state keeps reading the packet it began; the header
          // state goes back so more packets can fill the window.
          if (P->KermitState == tkCollectBlock && !timeout) break;
          if (!timeout) {
            P->KermitState = tkCheckTable;
            break;
          }
          P->ProtocolStatus = psTimeout;
          if (Retry(P)) {
            P->KermitState = tkError;
            break;
          }
          // A time-out resends the oldest unacknowledged packet; when there is none, more data can
          // go.
          P->KSendSlot = OldestUnacked(P);
          P->KermitState = P->KSendSlot < KMaxWindows ? tkSendData : tkCheckTable;
          break;
      }
      break;

    case tkSendEof:
      // Closing first means a close error is caught before the EOF says the file is whole.
      CloseSentFile(P);
      if (P->ProtocolError != 0) {
        P->KermitState = tkError;
        break;
      }
      SendPacket(P, KEndOfFile, P->KSeq);
      ArmTimeout(P, P->HandshakeWait);
      P->KermitState = tkEofReply;
      break;

    case tkEofReply:
    case tkCollectEof: {
      const Got got = Await(P, tkEofReply);
      if (got != Got::Packet) {
        SenderWaitFailed(P, got, timeout, tkSendEof);
      } else if (P->KRcvType == KError) {
        PeerError(P);
        P->KermitState = tkError;
      } else if (Acknowledges(P)) {
        Progress(P);
        P->ProtocolStatus = psEndFile;
        P->ForceStatus = true;
        if (P->LogFile != nullptr) P->LogFile(P, lfTransmitOk);
        // A next file goes straight to its header; OpenFileToSend moves KSeq on past the EOF.
        // Without one, the Break takes the number after the EOF.
        if (P->NextFile != nullptr && P->NextFile(P, P->PathName)) {
          apResetStatus(P);
          P->KermitState = OpenFileToSend(P) ? tkSendFile : tkError;
        } else {
          P->KSeq = NextSeq(P->KSeq);
          P->KermitState = tkSendBreak;
        }
      } else {
        SenderWaitFailed(P, Got::Bad, timeout, tkSendEof);
      }
      break;
    }

    case tkSendBreak:
      SendPacket(P, KBreak, P->KSeq);
      ArmTimeout(P, P->HandshakeWait);
      P->KermitState = tkBreakReply;
      break;

    case tkBreakReply:
    case tkCollectBreak: {
      // A NAK or a stray reply is a line error like any other: the break goes again.
      const Got got = Await(P, tkBreakReply);
      if (got != Got::Packet) {
        SenderWaitFailed(P, got, timeout, tkSendBreak);
      } else if (P->KRcvType == KError) {
        PeerError(P);
        P->KermitState = tkError;
      } else if (Acknowledges(P)) {
        P->ProtocolStatus = psOK;
        P->KermitState = tkComplete;
      } else {
        SenderWaitFailed(P, Got::Bad, timeout, tkSendBreak);
      }
      break;
    }

    case tkError:
      // The file is closed and its failure logged only once, and not when no file is open.
      if (!P->KFileClosed) {
        CloseSentFile(P);
        if (P->LogFile != nullptr) P->LogFile(P, lfTransmitFail);
      }
      EndFailed(P, tkWaitCancel);
      break;

    case tkWaitCancel:
      if (DrainOver(P, wParam, timeout)) P->KermitState = tkComplete;
      break;

    case tkComplete: Complete(P, tkDone); break;

    default: break;
  }
}

bool TransmitAgain(PProtocolData P) {
  // States that only send run at once in the same notification; wait states run again only when
  // input is there.
  switch (P->KermitState) {
    case tkInit:
    case tkOpenFile:
    case tkSendFile:
    case tkCheckTable:
    case tkSendEof:
    case tkSendBreak:
    case tkComplete:
    case tkError: return true;
    case tkSendData:
      // A packet waiting for room goes again at once only when the room has come.
      return HasRoom(P, P->KSlots[P->KSendSlot].Length + PacketSlack + P->RmtKermitOptions.PadCount);
    case tkWaitCancel: return Drained(P);
    case tkDone: return false;
    default: return HaveInput(P);
  }
}

// ---- Receiving files ----

std::int32_t ReceiveWaitTicks(PProtocolData P) { return P->HandshakeWait; }

bool WriteData(PProtocolData P, const std::string& data) {
  for (std::size_t at = 0; at < data.size(); at += WriteBlock) {
    // Writes in WriteBlock pieces: 2500 bytes go as 1024, 1024 and 452. A hook returning true
    // means the write failed and stops the file. BlockNum counts packets, not pieces.
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(WriteBlock, data.size() - at));
    if (P->WriteProtocolBlock != nullptr &&
        P->WriteProtocolBlock(P, reinterpret_cast<const std::uint8_t*>(data.data()) + at, n))
      return false;
    P->FileOfs += static_cast<std::int32_t>(n);
  }
  P->BytesTransferred = P->FileOfs;
  P->BytesRemaining = P->FileLength > P->FileOfs ? P->FileLength - P->FileOfs : 0;
  ++P->BlockNum;
  return true;
}

// Slots from the next sequence on are written while they hold their packet.
bool WriteCompleteSlots(PProtocolData P) {
  // The head slot always holds the number after KSeq, so writing stops at the first gap; KSeq
  // moves on one per slot freed, and attribute packets are dropped unwritten.
  while (P->KSlots[P->KTableHead].InUse) {
    TKermitSlot& s = P->KSlots[P->KTableHead];
    if (s.Type == KData && !WriteData(P, kpDecode(P, SlotData(P, P->KTableHead), s.Length))) return false;
    s = TKermitSlot{};
    --P->KTableCount;
    P->KSeq = NextSeq(P->KSeq);
    P->KTableHead = (P->KTableHead + 1) % P->KTableSize;
  }
  return true;
}

void FailFile(PProtocolData P, const char* text) {
  // ecCantWriteFile is set only when no error and no write-failure status is there already.
  if (P->ProtocolError == 0 && P->ProtocolStatus != psCantWriteFile) apProtocolError(P, ecCantWriteFile);
  SendError(P, text);
  P->KermitState = rkError;
}

void OpenReceivedFile(PProtocolData P) {
  std::string name = kpDecode(P, P->KPacket, P->KDataLen);
  name = std::string(name.c_str());  // a NUL ends a name
  std::string path = LocalPathOf(P, name);
  // PathName gets the local path, or the peer's own name when that is refused, so logs and
  // AcceptFile see the name.
  apCopyName(P->PathName, path.empty() ? name : path);
  // Cut to fit, the path would name another file: refused like a name that cannot be used.
  if (path.size() >= NameBufferSize) path.clear();
  // Without an attribute packet the length stays unknown, so BytesRemaining stays 0.
  P->FileLength = 0;
  P->FileOfs = 0;
  P->BytesTransferred = 0;
  P->BytesRemaining = 0;
  P->KLastD = false;
  if (P->LogFile != nullptr) P->LogFile(P, lfReceiveStart);
  // A refused file is answered with an ACK carrying 'Z', which asks the sender to stop.
  if (path.empty() || (P->AcceptFile != nullptr && !P->AcceptFile(P, P->PathName))) {
    if (P->LogFile != nullptr) P->LogFile(P, lfReceiveSkip);
    Cancel(P, false);
    P->ProtocolStatus = psFileRejected;
    P->KermitState = rkError;
    return;
  }
  if (apOptionsAreOn(P, apHonorDirectory)) MakeFolders(P->PathName);
  P->ProtocolStatus = psOK;
  if (P->PrepareWriting != nullptr) P->PrepareWriting(P);
  // PrepareWriting reports failure through ProtocolError, psCantWriteFile, or by leaving FileOpen
  // false.
  if (P->ProtocolError != 0 || P->ProtocolStatus == psCantWriteFile || !P->FileOpen) {
    // Never opened: an existing file of that name is not this transfer's to delete.
    if (P->LogFile != nullptr) P->LogFile(P, lfReceiveSkip);
    FailFile(P, OpenFailedText);
    return;
  }
  StartTimer(P);
  Progress(P);
  // KSeq takes the file header's number, so the first data packet is expected one after it; the
  // ACK goes only once the file is open.
  P->KSeq = P->KRcvSeq;
  SendAck(P, P->KSeq);
  ClearTable(P);
  P->KermitState = rkGetData;
}

// A data (or attribute) packet: into the slot of its sequence, then what is complete goes
// to the file; every packet taken is acknowledged.
void TakeData(PProtocolData P) {
  const std::uint8_t expected = NextSeq(P->KSeq);
  // ahead is the distance from the number awaited, modulo 64: awaiting 62 and getting 1 gives 3.
  const std::uint32_t ahead = (P->KRcvSeq - expected) & 63;
  if (ahead >= P->KTableSize) {
    // Awaiting 10 and getting 8: ahead is 62, and (10 - 8) & 63 is 2, not above 31, so 8 is
    // acknowledged again. A number further off gets no answer.
    if (((expected - P->KRcvSeq) & 63) <= 31) SendAck(P, P->KRcvSeq);  // ours went missing
    return;
  }
  const std::uint32_t slot = (P->KTableHead + ahead) % P->KTableSize;
  TKermitSlot& s = P->KSlots[slot];
  // A packet already held in its slot is not stored twice, only acknowledged again.
  if (!s.InUse) {
    s = TKermitSlot{P->KRcvSeq, true, true, P->KRcvType, P->KDataLen, 0};
    std::memcpy(SlotData(P, slot), P->KPacket, P->KDataLen);
    ++P->KTableCount;
    // Each empty slot before the new packet is asked for with a NAK.
    for (std::uint32_t i = 0; i < ahead; ++i) {  // the packets skipped over are asked for
      const std::uint32_t gap = (P->KTableHead + i) % P->KTableSize;
      if (!P->KSlots[gap].InUse) SendNak(P, static_cast<std::uint8_t>((expected + i) & 63));
    }
  }
  SendAck(P, P->KRcvSeq);
  Progress(P);
  if (!WriteCompleteSlots(P)) FailFile(P, OpenFailedText);
}

void EndOfFile(PProtocolData P) {
  // A 'D' in the EOF means the sender discards the file: it is acknowledged, KLastD makes rkError
  // delete it, and KCancelSent cleared lets the error packet go.
  if (P->KDataLen > 0 && P->KPacket[0] == 'D') {
    P->KLastD = true;
    SendAck(P, P->KRcvSeq);
    P->KCancelSent = false;
    P->ProtocolStatus = psCancelRequested;
    P->KermitState = rkError;
    return;
  }
  // The EOF must carry the next number with nothing left in the table.
  if (P->KRcvSeq != NextSeq(P->KSeq) || P->KTableCount != 0) {
    // Data are missing that the sender thinks delivered.
    apProtocolError(P, ecTableFull);
    SendError(P, SyncFailedText);
    P->KermitState = rkError;
    return;
  }
  P->ProtocolStatus = psEndFile;
  P->ForceStatus = true;
  // The file is finished as whole before the EOF is acknowledged, so a failed close gets an error
  // packet, not an ACK.
  if (!apEndReceivedFile(P, reWhole)) {
    SendError(P, OpenFailedText);
    P->KermitState = rkError;
    return;
  }
  P->KSeq = P->KRcvSeq;
  SendAck(P, P->KSeq);
  Progress(P);
  P->KermitState = rkGetFile;
}

// A packet the sender repeats because our reply went missing: answered again, up to the
// retry limit.
void Repeated(PProtocolData P) {
  // Each repeat uses a retry, so a peer that keeps repeating ends the transfer.
  if (Retry(P)) {
    SendError(P, SyncFailedText);
    P->KermitState = rkError;
    return;
  }
  SendAck(P, P->KRcvSeq);
}

// Nothing or a damaged packet while one is awaited: a time-out counts and asks again.
void ReceiveWaitFailed(PProtocolData P, Got got, bool timeout, std::uint8_t state) {
  // A damaged packet is NAKed only without windows; with windows the missing numbers are NAKed by
  // TakeData when a later packet comes. While waiting for the Send-Init the NAK is numbered 0.
  if (got == Got::Bad) {
    CountBlockError(P);
    P->ForceStatus = true;
    if (P->KTableSize == 1) SendNak(P, state == rkGetInit ? 0 : NextSeq(P->KSeq));
    P->KermitState = state;
    return;
  }
  // Without a time-out, a collect state keeps its partial packet and the header state stays; only
  // a time-out uses a retry, sends a NAK and arms the wait again.
  if (P->KermitState == state + 1 && !timeout) return;
  if (!timeout) {
    P->KermitState = state;
    return;
  }
  P->ProtocolStatus = psTimeout;
  if (Retry(P)) {
    P->KermitState = rkError;
    return;
  }
  SendNak(P, state == rkGetInit ? 0 : NextSeq(P->KSeq));
  ArmTimeout(P, ReceiveWaitTicks(P));
  P->KermitState = state;
}

// A packet for a receiving state; false while there is none (a failed wait handled).
bool ReceivedPacket(PProtocolData P, std::uint8_t state, bool timeout) {
  const Got got = Await(P, state);
  if (got != Got::Packet) {
    ReceiveWaitFailed(P, got, timeout, state);
    return false;
  }
  // Every good packet arms the time-out again.
  ArmTimeout(P, ReceiveWaitTicks(P));
  return true;
}

// A packet that has no place here ends the transfer; the peer hears why, unless it was the
// peer's own error packet.
void UnexpectedPacket(PProtocolData P) {
  if (P->KRcvType == KError) {
    PeerError(P);
  } else {
    if (P->ProtocolError == 0) apProtocolError(P, ecProtocolError);
    SendError(P, SyncFailedText);
  }
  P->KermitState = rkError;
}

void AnswerSendInit(PProtocolData P) {
  Negotiate(P);
  P->KSeq = P->KRcvSeq;
  SendInitPacket(P, KAck, P->KSeq, true);
  Progress(P);
  P->KermitState = rkGetFile;
}

void ReceiveStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  if (P->KermitState < rkComplete && Interrupted(P, Msg, wParam, false)) P->KermitState = rkError;
  apHandleStatus(P, wParam);
  const bool timeout = IsTrigger(wParam, P->TimeoutTrigger);
  // The state is read before the switch, and each case then sets its own next state.
  const std::uint8_t state = P->KermitState;
  switch (state) {
    case rkInit:
      P->KSeq = 0;
      ArmTimeout(P, ReceiveWaitTicks(P));
      P->KermitState = rkGetInit;
      break;

    case rkGetInit:
    case rkCollectInit: {
      if (!ReceivedPacket(P, rkGetInit, timeout)) break;
      // While the Send-Init is awaited, any other packet but an error is ignored and the wait goes
      // on.
      if (P->KRcvType == KSendInit)
        AnswerSendInit(P);
      else if (P->KRcvType == KError)
        UnexpectedPacket(P);
      break;
    }

    case rkGetFile:
    case rkCollectFile: {
      if (!ReceivedPacket(P, rkGetFile, timeout)) break;
      switch (P->KRcvType) {
        case KBreak:
          SendAck(P, P->KRcvSeq);
          P->ProtocolStatus = psOK;
          P->KermitState = rkComplete;
          break;
        case KFile: OpenReceivedFile(P); break;
        // A repeated Send-Init means our ACK went missing; it is negotiated and answered again.
        case KSendInit: AnswerSendInit(P); break;
        case KDisplay: break;
        // A repeated EOF means our ACK to it went missing.
        case KEndOfFile: Repeated(P); break;
        default: UnexpectedPacket(P); break;
      }
      break;
    }

    case rkGetData:
    case rkCollectData: {
      if (!ReceivedPacket(P, rkGetData, timeout)) break;
      switch (P->KRcvType) {
        case KData:
        case KAttribute: TakeData(P); break;
        // A repeated file header means its ACK went missing.
        case KFile: Repeated(P); break;
        case KEndOfFile: EndOfFile(P); break;
        case KDisplay: break;
        default: UnexpectedPacket(P); break;
      }
      break;
    }

    case rkError:
      if (P->FileOpen) {
        apEndReceivedFile(P, reFailed);
        // The file is deleted only when the sender said to discard it; any other failure keeps the
        // part received.
        if (P->KLastD) ::unlink(P->PathName);  // the sender discarded it
      }
      EndFailed(P, rkWaitCancel);
      break;

    case rkWaitCancel:
      if (DrainOver(P, wParam, timeout)) P->KermitState = rkComplete;
      break;

    case rkComplete: Complete(P, rkDone); break;

    default: break;
  }
}

bool ReceiveAgain(PProtocolData P) {
  switch (P->KermitState) {
    case rkInit:
    case rkError:
    case rkComplete: return true;
    case rkWaitCancel: return Drained(P);
    case rkDone: return false;
    default: return HaveInput(P);
  }
}

// With no port there is nothing to measure, so no limit applies.
bool OutBufferTooSmall(TSioCustomComPort* port) { return port != nullptr && port->OutSize() < KMinOutBuffer; }

void PrepareTransfer(PProtocolData P, std::uint8_t firstState) {
  // Buffers are reallocated only when missing. Each failure only sets ProtocolError and leaves the
  // state unchanged, and the ring size is checked before DataBlock is allocated.
  if (P->KPacket == nullptr && !AllocBuffers(P)) {
    P->ProtocolError = ecOutOfMemory;
    return;
  }
  if (OutRingBelow(P, KMinOutBuffer)) {
    P->ProtocolError = ecOutputBufferTooSmall;
    return;
  }
  if (P->DataBlock == nullptr) P->DataBlock = new (std::nothrow) std::uint8_t[DataHeld];
  if (P->DataBlock == nullptr) {
    P->ProtocolError = ecOutOfMemory;
    return;
  }
  StartHandshake(P);
  P->KermitState = firstState;
  P->KSeq = 0;
  P->KInPos = P->KInLen = 0;
  P->KCollect = kcSoh;
  // Negotiation is undone: the one-character check, no quoting, no long packets, one packet at a
  // time, and peer defaults until its Send-Init.
  P->KCheckAgreed = false;
  P->KCheck = '1';
  P->UseRepeat = P->UseHibit = P->UseLongPackets = false;
  P->KLongLen = 0;
  P->KPacketLen = P->KermitOptions.MaxPacketLen;
  P->RmtKermitOptions = MissingKermitOptions;
  P->KTableSize = 1;
  ClearTable(P);
  P->KRetries = 0;
  P->KLastD = false;
  P->KCancelSent = false;
  // Marked closed so tkError does not close or log a file never opened.
  P->KFileClosed = true;
  P->KRoomWait = false;
  P->FileOpen = false;
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------

std::int32_t kpInit(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options) {
  // P is null after any failure, and a record already made is released when kpReinit fails.
  P = nullptr;
  if (OutBufferTooSmall(ComPort)) return ecOutputBufferTooSmall;
  if (apInitProtocolData(P, ComPort, Options) != ecOK) return ecOutOfMemory;
  const std::int32_t result = kpReinit(P);
  if (result != ecOK) apDoneProtocol(P);
  return result;
}

std::int32_t kpReinit(PProtocolData P) {
  if (!AllocBuffers(P)) return ecOutOfMemory;
  P->ProtocolType = ptKermit;
  P->BatchProtocol = true;
  P->KermitOptions = DefKermitOptions;
  // The peer defaults are in place before any Send-Init, so kpDecode has a control prefix to use.
  P->RmtKermitOptions = MissingKermitOptions;
  P->BlockCheckMethod = MethodOf(DefKermitOptions.Check);
  P->Overhead = 20;
  P->TurnDelay = 1000;
  P->KSWCTurnDelay = 0;
  UpdateBlockLen(P);
  P->FileOpen = false;
  P->KermitState = tkInit;
  P->KInPos = P->KInLen = 0;
  P->KTableSize = 1;
  ClearTable(P);
  apResetReadWriteHooks(P);
  return ecOK;
}

void kpDonePart(PProtocolData P) {
  // The record itself stays; kpDone releases it.
  FreeBuffers(P);
  P->BatchProtocol = false;
  apResetReadWriteHooks(P);
}

void kpDone(PProtocolData& P) {
  if (P != nullptr) kpDonePart(P);
  apDoneProtocol(P);
}

std::int32_t kpSetKermitOptions(PProtocolData P, const TKermitOptions& Options) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KermitOptions = Options;
  // Options are taken whole, unchecked; only the check method and the block length follow them.
  P->BlockCheckMethod = MethodOf(Options.Check);
  UpdateBlockLen(P);
  return ecOK;
}

std::int32_t kpSetMaxPacketLen(PProtocolData P, std::uint32_t MaxLen) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  if (MaxLen > KMaxPacketLen) return ecBadArgument;
  P->KermitOptions.MaxPacketLen = static_cast<std::uint8_t>(MaxLen);
  UpdateBlockLen(P);
  return ecOK;
}

std::int32_t kpSetMaxLongPacketLen(PProtocolData P, std::uint32_t MaxLen) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  if (MaxLen > KMaxLongPacketLen) return ecBadArgument;
  TKermitOptions& o = P->KermitOptions;
  // A non-zero length turns long packets on and raises a one-character check to two; 0 turns them
  // off and sets the block length back to 80.
  if (MaxLen != 0) {
    o.CapabilitiesMask |= KCapLongPackets;
    o.MaxLongPacketLen = MaxLen;
    P->BlockLen = MaxLen;
    if (o.Check == '1') {  // one character cannot guard a long packet
      o.Check = '2';
      P->BlockCheckMethod = bcmChecksum2;
    }
  } else {
    o.CapabilitiesMask &= static_cast<std::uint8_t>(~KCapLongPackets);
    o.MaxLongPacketLen = 0;
    P->BlockLen = 80;
  }
  return ecOK;
}

std::int32_t kpSetMaxWindows(PProtocolData P, std::uint32_t MaxWindows) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  if (MaxWindows > KMaxWindows) return ecBadArgument;
  TKermitOptions& o = P->KermitOptions;
  // 0 turns windows off; otherwise the capability is offered with the size given.
  if (MaxWindows != 0) {
    o.CapabilitiesMask |= KCapWindows;
    o.WindowSize = static_cast<std::uint8_t>(MaxWindows & 31);
  } else {
    o.CapabilitiesMask &= static_cast<std::uint8_t>(~KCapWindows);
    o.WindowSize = 0;
  }
  return ecOK;
}

std::int32_t kpSetSWCTurnDelay(PProtocolData P, std::uint32_t TurnDelay) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KSWCTurnDelay = TurnDelay;
  return ecOK;
}

std::int32_t kpSetMaxTimeoutSecs(PProtocolData P, std::uint8_t MaxTimeout) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KermitOptions.MaxTimeout = MaxTimeout;
  return ecOK;
}

std::int32_t kpSetPacketPadding(PProtocolData P, char C, std::uint8_t Count) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KermitOptions.PadChar = C;
  P->KermitOptions.PadCount = Count;
  return ecOK;
}

std::int32_t kpSetTerminator(PProtocolData P, char C) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KermitOptions.Terminator = C;
  return ecOK;
}

std::int32_t kpSetCtlPrefix(PProtocolData P, char C) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KermitOptions.CtlPrefix = C;
  return ecOK;
}

std::int32_t kpSetHibitPrefix(PProtocolData P, char C) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KermitOptions.HibitPrefix = C;
  return ecOK;
}

std::int32_t kpSetRepeatPrefix(PProtocolData P, char C) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  P->KermitOptions.RepeatPrefix = C;
  return ecOK;
}

std::int32_t kpSetKermitCheck(PProtocolData P, std::uint8_t Method) {
  if (P->ProtocolType != ptKermit) return ecBadProtocolFunction;
  std::int32_t result = ecOK;
  // An unknown method still sets '1', but the call returns ecBadArgument.
  switch (Method) {
    case bcmChecksum: P->KermitOptions.Check = '1'; break;
    case bcmChecksum2: P->KermitOptions.Check = '2'; break;
    case bcmCrcK: P->KermitOptions.Check = '3'; break;
    default:
      P->KermitOptions.Check = '1';
      result = ecBadArgument;
      break;
  }
  P->BlockCheckMethod = MethodOf(P->KermitOptions.Check);
  return result;
}

std::uint8_t kpGetSWCSize(PProtocolData P) {
  // The size configured, not the size agreed with the peer.
  return P->ProtocolType == ptKermit ? P->KermitOptions.WindowSize : 0;
}

void kpGetLPStatus(PProtocolData P, bool& InUse, std::uint32_t& PacketSize) {
  // What was agreed in the last negotiation, not what was configured.
  InUse = P->ProtocolType == ptKermit && P->UseLongPackets;
  PacketSize = InUse ? P->KLongLen : 0;
}

std::uint32_t kpWindowsUsed(PProtocolData P) { return P->ProtocolType == ptKermit ? P->KTableCount : 0; }

// ---- Encoding ----------------------------------------------------------------------------

namespace {

// The 8th-bit prefix comes first and the byte then loses bit 7, so with '&' 0x8D goes as "&#M".
// The prefix characters themselves are quoted with the control prefix: '#' goes as "##".
void EncodeByte(PProtocolData P, std::uint8_t b, std::string& out) {
  const auto qctl = static_cast<std::uint8_t>(P->KermitOptions.CtlPrefix);
  const auto rept = static_cast<std::uint8_t>(P->KermitOptions.RepeatPrefix);
  const auto qbin = static_cast<std::uint8_t>(P->KHibit);
  if (P->UseHibit && (b & 0x80) != 0) {
    out += static_cast<char>(qbin);
    b &= 0x7F;
  }
  const std::uint8_t low = b & 0x7F;
  if (IsControl(b)) {
    out += static_cast<char>(qctl);
    out += static_cast<char>(Ctl(b));
  } else if (low == qctl || (P->UseRepeat && low == rept) || (P->UseHibit && low == qbin)) {
    out += static_cast<char>(qctl);
    out += static_cast<char>(b);
  } else {
    out += static_cast<char>(b);
  }
}

}  // namespace

// A run of at least MinRun equal bytes becomes prefix, count, byte, so 10 'A's go as "~*A";
// shorter runs go one byte at a time. Units are never split: the loop stops at the first unit that
// would pass Room, and Consumed tells the caller how many input bytes went in.
std::string kpEncode(PProtocolData P, const std::uint8_t* Data, std::uint32_t Length, std::uint32_t Room,
                     std::uint32_t& Consumed) {
  std::string out;
  std::string unit;
  std::uint32_t i = 0;
  while (i < Length) {
    const std::uint8_t b = Data[i];
    std::uint32_t run = 1;
    if (P->UseRepeat)
      while (i + run < Length && Data[i + run] == b && run < MaxRun) ++run;
    unit.clear();
    if (run >= MinRun) {
      unit += P->KermitOptions.RepeatPrefix;
      unit += static_cast<char>(ToChar(run));
    } else {
      run = 1;
    }
    EncodeByte(P, b, unit);
    if (out.size() + unit.size() > Room) break;
    out += unit;
    i += run;
  }
  Consumed = i;
  return out;
}

std::string kpDecode(PProtocolData P, const std::uint8_t* Data, std::uint32_t Length) {
  // Each side quotes with its own control prefix: what comes is decoded with the peer's.
  const auto qctl = static_cast<std::uint8_t>(P->RmtKermitOptions.CtlPrefix);
  // Our own repeat prefix is right here: repeat counts are used only when both sides named the
  // same one.
  const auto rept = static_cast<std::uint8_t>(P->KermitOptions.RepeatPrefix);
  const auto qbin = static_cast<std::uint8_t>(P->KHibit);
  std::string out;
  std::uint32_t i = 0;
  while (i < Length) {
    std::uint32_t count = 1;
    std::uint8_t c = Data[i++];
    // Undone in the order kpEncode wrote them, repeat count first, then 8th bit, then control
    // prefix; a sequence cut off at the end of the data is dropped.
    if (P->UseRepeat && c == rept) {
      if (i + 1 >= Length) break;
      count = UnChar(Data[i++]);
      c = Data[i++];
    }
    std::uint8_t hibit = 0;
    if (P->UseHibit && c == qbin) {
      if (i >= Length) break;
      hibit = 0x80;
      c = Data[i++];
    }
    if (c == qctl) {
      if (i >= Length) break;
      c = Data[i++];
      const std::uint8_t low = c & 0x7F;
      // A quoted prefix character stands for itself; anything else is flipped back with Ctl, so
      // "#M" gives 0x0D.
      if (low != qctl && !(P->UseHibit && low == qbin) && !(P->UseRepeat && low == rept)) c = Ctl(c);
    }
    out.append(count, static_cast<char>(c | hibit));
  }
  return out;
}

// ---- Transfers ---------------------------------------------------------------------------

void kpPrepareTransmit(PProtocolData P) { PrepareTransfer(P, tkInit); }

// The packet statuses psKNoPacket to psKWaitingData are cleared after each step, so the component
// never sees them.
std::int32_t kpTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::KermitState, tkDone, tkInit, dsttkInit,
                         StepClearing(TransmitStep, psKNoPacket, psKWaitingData), TransmitAgain);
}

// Must run before the first kpReceive notification; it sets the receiver going at rkInit.
void kpPrepareReceive(PProtocolData P) { PrepareTransfer(P, rkInit); }

std::int32_t kpReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::KermitState, rkDone, tkInit, dsttkInit,
                         StepClearing(ReceiveStep, psKNoPacket, psKWaitingData), ReceiveAgain);
}
