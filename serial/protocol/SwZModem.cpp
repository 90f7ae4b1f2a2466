#include "serial/protocol/SwZModem.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <new>
#include <thread>

#include "serial/core/OoMisc.h"
#include "serial/core/SlConst.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SwEngine.h"

namespace {

using namespace engine;

constexpr std::uint8_t cXon = 0x11;
constexpr std::uint8_t cXoff = 0x13;
constexpr std::uint8_t cCan = 0x18;
constexpr std::uint8_t cBs = 0x08;
constexpr std::int32_t ReceiverStartDelay = 9;  // ticks before the first ZRINIT
constexpr std::uint32_t MaxDataErrors = 20;
constexpr std::uint32_t RoomMargin = 60;       // free output beyond a subpacket before it goes
constexpr std::uint32_t WorkSlack = 32;        // ZDLE, end, escaped CRC and XON after the data
constexpr std::uint32_t RecoveryBlocks = 4;    // reduced subpackets after a ZRPOS
constexpr std::uint32_t MinRecoveryBlock = 256;
constexpr std::int32_t MinEofDrainSecs = 10;
constexpr std::size_t MaxNameLength = 255;
constexpr std::uint32_t CancelCount = 5;       // CAN characters in a row that cancel

std::uint32_t MaxBlock(PProtocolData P) { return P->BigSubpackets ? ZMaxBlockBig : ZMaxBlockNormal; }
std::uint32_t MaxWork(PProtocolData P) { return P->BigSubpackets ? ZMaxWorkBig : ZMaxWorkNormal; }
std::uint32_t MinOutBuffer(bool big) { return big ? ZMinOutBufferBig : ZMinOutBufferNormal; }

void FreeBuffers(PProtocolData P) {
  P->ZBlock = nullptr;
  P->ZWork = nullptr;
}

// The work buffer holds a whole escaped subpacket: every data byte may take two. The block
// buffer always takes the largest subpacket a receiver may be sent.
bool AllocBuffers(PProtocolData P) {
  FreeBuffers(P);
  P->ZBlock = new (std::nothrow) std::uint8_t[ZMaxBlockBig];
  P->ZWork = new (std::nothrow) std::uint8_t[MaxWork(P) + WorkSlack];
  if (P->ZBlock != nullptr && P->ZWork != nullptr) return true;
  FreeBuffers(P);
  return false;
}

bool OutBufferTooSmall(TSioCustomComPort* port, bool big) {
  return port != nullptr && port->OutSize() < MinOutBuffer(big);
}

bool IsFlowChar(std::uint8_t c) { return (c & 0x7F) == cXon || (c & 0x7F) == cXoff; }

std::int32_t HeaderPos(const std::uint8_t* h) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(h[0]) | static_cast<std::uint32_t>(h[1]) << 8 |
                                   static_cast<std::uint32_t>(h[2]) << 16 | static_cast<std::uint32_t>(h[3]) << 24);
}

void SetHeaderPos(PProtocolData P, std::int64_t pos) {
  const auto v = static_cast<std::uint32_t>(pos);
  for (int i = 0; i < 4; ++i) P->TransHeader[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void SetHeaderFlags(PProtocolData P, std::uint8_t zf3, std::uint8_t zf2, std::uint8_t zf1, std::uint8_t zf0) {
  P->TransHeader[0] = zf3;
  P->TransHeader[1] = zf2;
  P->TransHeader[2] = zf1;
  P->TransHeader[3] = zf0;
}

std::uint32_t Crc16Close(std::uint32_t crc) { return apUpdateCrc(0, apUpdateCrc(0, crc)) & 0xFFFF; }

// ---- Time on the line ----

// A wait that counts from a write would otherwise run while what was written still waits
// in the ring or in the device (a driver's queue): at a low rate many seconds of data. It
// counts from when the last byte can have left (PendingLineNs).

// Changes while the output moves: the ring and the device's queue shrink. 0 once nothing is
// held any more, so that the step to empty counts as a move and an empty output never does.
std::uint64_t OutputMark(PProtocolData P) {
  TSioBaseDispatcher* d = Disp(P);
  if (d == nullptr) return 0;
  return static_cast<std::uint64_t>(std::max(d->OutBuffUsed(), 0) + std::max(d->DeviceOutQueue(), 0));
}

// Remembers the output's state when a wait begins; true when it has moved since the last look.
bool OutputMoved(PProtocolData P) {
  const std::uint64_t mark = OutputMark(P);
  const bool moved = mark != P->OutMark;
  P->OutMark = mark;
  return moved;
}

// The wait for an answer to what was just written: Ticks after it can have left the line.
void ArmAnswer(PProtocolData P, std::int32_t Ticks) {
  ArmTimeout(P, Ticks + PendingLineTicks(P));
  OutputMoved(P);
}

// At the end of a wait for an answer: true, with the wait armed again, while the question
// is still going out (output still held that moved since the wait began, or the line has
// not had the time for it yet), so that only a wait that began after it left can run out.
// An output that has emptied meanwhile left within the line time the wait already counted:
// waiting once more would double every wait of a silent peer. A queue that does not move
// (flow control held) does not keep the wait going.
bool AnswerStillDue(PProtocolData P, std::int32_t Ticks) {
  const bool moved = OutputMoved(P);
  const bool held = P->OutMark != 0;
  // The ring's bytes are left out: a ring that does not move is a stuck queue.
  const bool lineBusy = Disp(P) != nullptr && Disp(P)->DeviceOutTimeNs() > 0;
  if (!(moved && held) && !lineBusy) return false;
  ArmAnswer(P, Ticks);
  return true;
}

// ---- Sending characters ----

std::uint32_t EscapeByte(PProtocolData P, std::uint8_t c, std::uint8_t* out) {
  bool escape = false;
  if (P->EscapeAll && (c & 0x60) == 0) {
    escape = true;
  } else {
    switch (c) {
      case 0x10:
      case cXon:
      case cXoff:
      case ZDLE:
      case 0x90:
      case 0x91:
      case 0x93: escape = true; break;
      case 0x0D:
      case 0x8D: escape = (P->LastChar & 0x7F) == '@'; break;
      default: break;
    }
  }
  if (!escape) {
    out[0] = c;
    P->LastChar = c;
    return 1;
  }
  out[0] = ZDLE;
  out[1] = static_cast<std::uint8_t>(c ^ 0x40);
  P->LastChar = out[1];
  return 2;
}

std::int32_t PutText(PProtocolData P, const std::string& s) {
  return Put(P, s.data(), static_cast<std::uint32_t>(s.size()));
}

void SendHexHeader(PProtocolData P, std::uint8_t type) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "**";
  out += static_cast<char>(ZDLE);
  out += static_cast<char>(ZHEX);
  const auto put = [&](std::uint8_t b) {
    out += hex[b >> 4];
    out += hex[b & 15];
  };
  std::uint32_t crc = 0;
  const std::uint8_t bytes[5] = {type, P->TransHeader[0], P->TransHeader[1], P->TransHeader[2], P->TransHeader[3]};
  for (std::uint8_t b : bytes) {
    put(b);
    crc = apUpdateCrc(b, crc);
  }
  crc = Crc16Close(crc);
  put(static_cast<std::uint8_t>(crc >> 8));
  put(static_cast<std::uint8_t>(crc));
  out += '\r';
  out += '\x8A';
  if (type != ZFIN && type != ZACK) out += static_cast<char>(cXon);
  P->LastChar = static_cast<std::uint8_t>(out.back());
  P->LastFrame = type;
  PutText(P, out);
}

void SendBinaryHeader(PProtocolData P, std::uint8_t type) {
  std::uint8_t out[2 * 9 + 3];
  std::uint32_t n = 0;
  out[n++] = ZPAD;
  out[n++] = ZDLE;
  out[n++] = P->CanCrc32 ? ZBIN32 : ZBIN;
  const std::uint8_t bytes[5] = {type, P->TransHeader[0], P->TransHeader[1], P->TransHeader[2], P->TransHeader[3]};
  if (P->CanCrc32) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) {
      crc = apUpdateCrc32(b, crc);
      n += EscapeByte(P, b, out + n);
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) n += EscapeByte(P, static_cast<std::uint8_t>(crc >> (8 * i)), out + n);
  } else {
    std::uint32_t crc = 0;
    for (std::uint8_t b : bytes) {
      crc = apUpdateCrc(b, crc);
      n += EscapeByte(P, b, out + n);
    }
    crc = Crc16Close(crc);
    n += EscapeByte(P, static_cast<std::uint8_t>(crc >> 8), out + n);
    n += EscapeByte(P, static_cast<std::uint8_t>(crc), out + n);
  }
  P->LastFrame = type;
  Put(P, out, n);
}

// The escaped subpacket of Length bytes of Data with its end into ZWork.
void BuildSubpacket(PProtocolData P, const std::uint8_t* Data, std::uint32_t Length, std::uint8_t End) {
  std::uint8_t* w = P->ZWork;
  std::uint32_t n = 0;
  if (P->CanCrc32) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < Length; ++i) {
      crc = apUpdateCrc32(Data[i], crc);
      n += EscapeByte(P, Data[i], w + n);
    }
    w[n++] = ZDLE;
    w[n++] = End;
    P->LastChar = End;
    crc = ~apUpdateCrc32(End, crc);
    for (int i = 0; i < 4; ++i) n += EscapeByte(P, static_cast<std::uint8_t>(crc >> (8 * i)), w + n);
  } else {
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; i < Length; ++i) {
      crc = apUpdateCrc(Data[i], crc);
      n += EscapeByte(P, Data[i], w + n);
    }
    w[n++] = ZDLE;
    w[n++] = End;
    P->LastChar = End;
    crc = Crc16Close(apUpdateCrc(End, crc));
    n += EscapeByte(P, static_cast<std::uint8_t>(crc >> 8), w + n);
    n += EscapeByte(P, static_cast<std::uint8_t>(crc), w + n);
  }
  if (End == ZCRCW) {
    w[n++] = cXon;
    P->LastChar = cXon;
  }
  P->ZWorkLen = n;
}

void SendAttention(PProtocolData P) {
  for (std::size_t i = 0; i < ZAttentionSize && P->AttentionStr[i] != 0; ++i) {
    const std::uint8_t c = P->AttentionStr[i];
    if (c == 0xDD) {
      if (Disp(P) != nullptr) Disp(P)->SendBreak(1, false);
    } else if (c == 0xDE) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      PutByte(P, c);
    }
  }
}

// Drops what is queued for the receiver. The cut may fall just after the ZDLE of an escape:
// that ZDLE would take the next character for the one it escapes, and a receiver hunting
// for a header would then lose the single ZPAD of our next binary header and skip
// everything up to the header after it. One more ZPAD goes out for it to take; receivers
// skip any number of ZPADs before the ZDLE of a header.
void DropQueuedOutput(PProtocolData P) {
  FlushOut(P);
  PutByte(P, ZPAD);
}

void PutCancelSequence(PProtocolData P) {
  static const std::uint8_t sequence[16] = {cCan, cCan, cCan, cCan, cCan, cCan, cCan, cCan,
                                            cBs,  cBs,  cBs,  cBs,  cBs,  cBs,  cBs,  cBs};
  FlushOut(P);
  Put(P, sequence, sizeof sequence);
  P->CancelSent = true;
}

void SendCancel(PProtocolData P) {
  PutCancelSequence(P);
  P->ProtocolStatus = psCancelRequested;
  P->ForceStatus = true;
}

// At the end of a failed transfer the peer must stop too, unless it stopped it or the line
// has gone; what was still queued for it is dropped either way.
void StopPeer(PProtocolData P) {
  if (P->CancelSent) return;
  if (P->ProtocolStatus != psCancelRequested && P->ProtocolStatus != psAbortNoCarrier)
    PutCancelSequence(P);
  else
    FlushOut(P);
}

// Room a subpacket waits for: its bytes and a margin, but never more than the ring holds.
std::uint32_t RoomFor(PProtocolData P, std::uint32_t length) {
  std::uint32_t in = 0, out = 0;
  if (Disp(P) != nullptr) Disp(P)->BufferSizes(in, out);
  const std::uint32_t want = length + RoomMargin;
  return out == 0 ? want : std::max(length, std::min(want, out));
}

// ---- Receiving characters ----

// Received bytes come through the record's small buffer: the ring is locked once per block
// instead of once per byte.
std::int32_t NextByte(PProtocolData P) {
  if (P->ZInHead == P->ZInTail) {
    TSioBaseDispatcher* d = Disp(P);
    if (d == nullptr) return -1;
    const std::int32_t n = std::min<std::int32_t>(d->InBuffUsed(), sizeof P->ZIn);
    if (n <= 0 || d->GetBlock(P->ZIn, static_cast<std::uint32_t>(n)) <= 0) return -1;
    P->ZInHead = 0;
    P->ZInTail = static_cast<std::uint32_t>(n);
  }
  return P->ZIn[P->ZInHead++];
}

bool HaveInput(PProtocolData P) { return P->ZInHead != P->ZInTail || CharReady(P); }

void DropInput(PProtocolData P) {
  P->ZInHead = P->ZInTail = 0;
  FlushIn(P);
}

enum class HeaderResult { None, Got, Bad, Cancel };

bool CountCan(PProtocolData P, std::uint8_t c) {
  if (c != cCan) {
    P->ZCanCount = 0;
    return false;
  }
  if (++P->ZCanCount < CancelCount) return false;
  P->ProtocolStatus = psCancelRequested;
  P->ForceStatus = true;
  return true;
}

int HexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A header that failed its check or its form: counted, and hunted for again.
HeaderResult BadHeader(PProtocolData P) {
  P->HeaderState = hsNone;
  P->ProtocolStatus = psBlockCheckError;
  ++P->TotalErrors;
  P->ForceStatus = true;
  return HeaderResult::Bad;
}

HeaderResult HeaderDone(PProtocolData P) {
  const std::uint8_t* h = P->HeaderBytes;
  const std::uint32_t n = P->HeaderState == hsGotZBin32 ? 9 : 7;
  bool good;
  if (P->HeaderState == hsGotZBin32) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::uint32_t i = 0; i < n; ++i) crc = apUpdateCrc32(h[i], crc);
    good = crc == 0xDEBB20E3u;
  } else {
    std::uint32_t crc = 0;
    for (std::uint32_t i = 0; i < n; ++i) crc = apUpdateCrc(h[i], crc);
    good = (crc & 0xFFFF) == 0;
  }
  if (!good) return BadHeader(P);
  // The subpacket after a header carries the header's kind of check.
  P->UseCrc32 = P->HeaderState == hsGotZBin32;
  P->SkipHexTrailer = P->HeaderState == hsGotZHex;
  P->HeaderState = hsNone;
  P->RcvFrame = h[0];
  std::memcpy(P->RcvHeader, h + 1, 4);
  if (P->RcvFrame == ZACK || P->RcvFrame == ZRPOS || P->RcvFrame == ZDATA || P->RcvFrame == ZEOF)
    P->LastFileOfs = HeaderPos(P->RcvHeader);
  P->ProtocolStatus = psGotHeader;
  return HeaderResult::Got;
}

// Reads what has come towards a header. Bit 7 is cleared only while hunting and in hex
// headers: binary headers carry bytes above 0x7F.
HeaderResult CheckForHeader(PProtocolData P) {
  for (;;) {
    const std::int32_t got = NextByte(P);
    if (got < 0) {
      if (P->ProtocolStatus != psCancelRequested) P->ProtocolStatus = psNoHeader;
      return HeaderResult::None;
    }
    const auto raw = static_cast<std::uint8_t>(got);
    if (CountCan(P, raw)) return HeaderResult::Cancel;
    const auto c = static_cast<std::uint8_t>(raw & 0x7F);
    switch (P->HeaderState) {
      case hsNone:
        if (c == ZPAD) P->HeaderState = hsGotZPad;
        break;
      case hsGotZPad:
        if (c == ZDLE) P->HeaderState = hsGotZDle;
        else if (c != ZPAD && !IsFlowChar(raw)) P->HeaderState = hsNone;
        break;
      case hsGotZDle:
        P->HeaderIndex = 0;
        P->HeaderEscape = false;
        if (c == ZBIN) P->HeaderState = hsGotZBin;
        else if (c == ZBIN32) P->HeaderState = hsGotZBin32;
        else if (c == ZHEX) P->HeaderState = hsGotZHex;
        else if (!IsFlowChar(raw)) P->HeaderState = hsNone;
        break;
      case hsGotZHex: {
        if (IsFlowChar(raw)) break;
        const int v = HexValue(c);
        if (v < 0) return BadHeader(P);
        const std::uint8_t at = P->HeaderIndex / 2;
        if (P->HeaderIndex % 2 == 0)
          P->HeaderBytes[at] = static_cast<std::uint8_t>(v << 4);
        else
          P->HeaderBytes[at] = static_cast<std::uint8_t>(P->HeaderBytes[at] | v);
        if (++P->HeaderIndex == 14) return HeaderDone(P);
        break;
      }
      case hsGotZBin:
      case hsGotZBin32: {
        if (IsFlowChar(raw)) break;
        std::uint8_t b = raw;
        if (!P->HeaderEscape) {
          if (raw == ZDLE) {
            P->HeaderEscape = true;
            break;
          }
        } else {
          P->HeaderEscape = false;
          b = raw == ZRUB0 ? 0x7F : raw == ZRUB1 ? 0xFF : static_cast<std::uint8_t>(raw ^ 0x40);
        }
        P->HeaderBytes[P->HeaderIndex] = b;
        if (++P->HeaderIndex == (P->HeaderState == hsGotZBin32 ? 9 : 7)) return HeaderDone(P);
        break;
      }
      default: P->HeaderState = hsNone; break;
    }
  }
}

void StartSubpacket(PProtocolData P) {
  P->ZBlockLen = 0;
  P->DataEscape = false;
  P->DataInCrc = false;
  P->DataCrcCount = 0;
  P->DataCrc = P->UseCrc32 ? 0xFFFFFFFFu : 0;
}

std::uint32_t UpdateDataCrc(PProtocolData P, std::uint8_t b, std::uint32_t crc) {
  return P->UseCrc32 ? apUpdateCrc32(b, crc) : apUpdateCrc(b, crc);
}

std::int32_t EndStatus(std::uint8_t end) {
  switch (end) {
    case ZCRCE: return psGotCrcE;
    case ZCRCG: return psGotCrcG;
    case ZCRCQ: return psGotCrcQ;
    default: return psGotCrcW;
  }
}

enum class DataResult { None, Done, Bad, Cancel };

// Reads subpacket bytes into ZBlock until its end and check have come (Done, with the end's
// status), it is damaged (Bad) or the input runs out (None).
DataResult CollectSubpacket(PProtocolData P) {
  std::uint32_t crc = P->DataCrc;
  const auto result = [&](DataResult r) {
    P->DataCrc = crc;
    return r;
  };
  for (;;) {
    const std::int32_t got = NextByte(P);
    if (got < 0) return result(DataResult::None);
    const auto raw = static_cast<std::uint8_t>(got);
    if (CountCan(P, raw)) return result(DataResult::Cancel);
    if (P->SkipHexTrailer) {
      // The CR and LF that end a hex header may come before its subpacket.
      if ((raw & 0x7F) == '\r' || (raw & 0x7F) == '\n') continue;
      P->SkipHexTrailer = false;
    }
    if (IsFlowChar(raw)) continue;
    std::uint8_t b = raw;
    if (!P->DataEscape) {
      if (raw == ZDLE) {
        P->DataEscape = true;
        continue;
      }
    } else {
      if (raw == ZDLE) continue;  // a run of CAN: counted above
      P->DataEscape = false;
      if (!P->DataInCrc && raw >= ZCRCE && raw <= ZCRCW) {
        P->DataEndChar = raw;
        P->DataInCrc = true;
        crc = UpdateDataCrc(P, raw, crc);
        continue;
      }
      b = raw == ZRUB0 ? 0x7F : raw == ZRUB1 ? 0xFF : static_cast<std::uint8_t>(raw ^ 0x40);
    }
    crc = UpdateDataCrc(P, b, crc);
    if (P->DataInCrc) {
      if (++P->DataCrcCount < (P->UseCrc32 ? 4u : 2u)) continue;
      const bool good = P->UseCrc32 ? crc == 0xDEBB20E3u : (crc & 0xFFFF) == 0;
      P->ProtocolStatus = good ? EndStatus(P->DataEndChar) : psBlockCheckError;
      return result(good ? DataResult::Done : DataResult::Bad);
    }
    if (P->ZBlockLen >= P->BlockLen) {
      P->ProtocolStatus = psLongPacket;
      return result(DataResult::Bad);
    }
    P->ZBlock[P->ZBlockLen++] = b;
  }
}

// ---- Common to both directions ----

// A cancel from the user, an abort or a lost carrier; true when the transfer must end.
bool Interrupted(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  if (Msg == MsgProtocolCancel) {
    SendCancel(P);
    return true;
  }
  if (Msg == MsgProtocolAbort) {
    P->ProtocolStatus = psAbort;
    return true;
  }
  if (CarrierLost(P, wParam)) {
    P->ProtocolStatus = psAbortNoCarrier;
    return true;
  }
  return false;
}

// One error of the data phase; true, with a cancel and -6008, once there are too many.
bool TooManyDataErrors(PProtocolData P) {
  CountBlockError(P);
  P->ForceStatus = true;
  if (++P->SubpacketErrors <= MaxDataErrors) return false;
  SendCancel(P);
  apProtocolError(P, ecTooManyErrors);
  return true;
}

// One error of a handshake; true, with a cancel and -6008, beyond HandshakeRetry. A damaged
// header has been counted in the total already.
bool TooManyHandshakeErrors(PProtocolData P, bool counted = false) {
  ++P->BlockErrors;
  if (!counted) ++P->TotalErrors;
  P->ForceStatus = true;
  if (++P->HandshakeAttempt <= P->HandshakeRetry) return false;
  SendCancel(P);
  apProtocolError(P, ecTooManyErrors);
  return true;
}

// The file of a transfer that fails is closed and logged as failed.
void FailOpenFile(PProtocolData P, bool sending) {
  if (!P->FileOpen) return;
  if (!sending) {
    apEndReceivedFile(P, reFailed);
    return;
  }
  if (P->FinishReading != nullptr) P->FinishReading(P);
  if (P->LogFile != nullptr) P->LogFile(P, lfTransmitFail);
}

// ---- Sending files ----

void BeginFile(PProtocolData P) {
  if (P->LogFile != nullptr) P->LogFile(P, lfTransmitStart);
  if (P->PrepareReading != nullptr) P->PrepareReading(P);
  if (P->ProtocolError != 0) {
    if (P->LogFile != nullptr) P->LogFile(P, lfTransmitFail);
    P->ZmodemState = tzError;
    return;
  }
  StartTimer(P);
  ++P->FilesOffered;
  std::string name = P->PathName;
  if (!apOptionsAreOn(P, apIncludeDirectory)) name = JustFilenameZ(name);
  std::replace(name.begin(), name.end(), '\\', '/');
  // Names go to the peer in lower case as the protocol asks; UpcaseFileNames changes no
  // local path.
  const std::string info = zpFileInfo(LowerCase(name), P->FileLength, SendTimeOf(P));
  P->ZBlockLen = static_cast<std::uint32_t>(std::min<std::size_t>(info.size(), MaxBlock(P)));
  std::memcpy(P->ZBlock, info.data(), P->ZBlockLen);
  P->BytesTransferred = 0;
  P->BytesRemaining = P->FileLength;
  P->HandshakeAttempt = 0;
  P->SubpacketErrors = 0;
  P->ZmodemState = tzSendFile;
}

void FileEnded(PProtocolData P, std::uint16_t log, std::int32_t status) {
  P->ProtocolStatus = status;
  P->ForceStatus = true;
  if (P->FinishReading != nullptr) P->FinishReading(P);
  if (P->LogFile != nullptr) P->LogFile(P, log);
  P->ZmodemState = tzGetFile;
}

// A ZRPOS: the data go again from its position, in smaller subpackets for a while.
void Reposition(PProtocolData P) {
  if (TooManyDataErrors(P)) {
    P->ZmodemState = tzError;
    return;
  }
  P->FileOfs = std::min(HeaderPos(P->RcvHeader), P->FileLength);
  if (P->FileOfs < 0) P->FileOfs = 0;
  if (P->BlockLen > MinRecoveryBlock) P->BlockLen /= 2;
  P->GoodAfterBad = 0;
  FlushOut(P);
  P->ZmodemState = tzStartData;
}

// A ZRINIT while the ZFILE is out says the receiver still asks for a file. It may answer
// our ZRQINIT besides one the receiver sent unasked, with the ZFILE's answer behind it; or
// the receiver lost the ZFILE and will not answer it. The ZFILE goes again unless its answer
// comes within the line time of both and a margin, not after the whole handshake wait.
std::int32_t FileAnswerTicks(PProtocolData P) {
  constexpr std::int32_t MarginTicks = Secs2Ticks(2);
  const std::int32_t lineTicks = BytesToTicks(P->ZWorkLen + 2 * RoomMargin, P->ActCPS);
  return std::min(P->HandshakeWait, MarginTicks + lineTicks);
}

// ZABORT, ZCAN or ZFIN from the receiver: the session ends as a cancel.
bool ReceiverQuits(PProtocolData P) {
  if (P->RcvFrame != ZABORT && P->RcvFrame != ZCAN && P->RcvFrame != ZFIN) return false;
  P->ProtocolStatus = psCancelRequested;
  P->ZmodemState = tzError;
  return true;
}

// Headers from the receiver while data go out; true when one changed the state.
bool DataPhaseHeader(PProtocolData P) {
  switch (CheckForHeader(P)) {
    case HeaderResult::Cancel: P->ZmodemState = tzError; return true;
    case HeaderResult::Got: break;
    default: return false;
  }
  if (ReceiverQuits(P)) return true;
  switch (P->RcvFrame) {
    case ZRPOS: Reposition(P); return true;
    case ZACK:
      if (P->ZmodemState != tzWaitAck) return false;
      P->ZmodemState = tzStartData;
      return true;
    case ZSKIP:
      DropQueuedOutput(P);  // the rest of the skipped file's data
      FileEnded(P, lfTransmitSkip, psSkipFile);
      return true;
    case ZRINIT:  // a late one of an earlier handshake
    case ZNAK: return false;  // answering a ZNAK with one could go on for ever
    default:
      SetHeaderPos(P, 0);
      SendHexHeader(P, ZNAK);
      return false;
  }
}

// The subpacket in ZWork goes out; the file position moves past its data.
void SendPending(PProtocolData P) {
  const std::int32_t result = Put(P, P->ZWork, P->ZWorkLen);
  if (result < 0) {
    apProtocolError(P, result);
    P->ZmodemState = tzError;
    return;
  }
  P->FileOfs += static_cast<std::int32_t>(P->PendingCount);
  P->BytesTransferred = P->FileOfs;
  P->BytesRemaining = P->FileLength - P->FileOfs;
  P->DataInTransit += P->PendingCount;
  ++P->GoodAfterBad;
  switch (P->PendingEnd) {
    case ZCRCE: P->ZmodemState = tzSendEof; break;
    case ZCRCW:
      ArmAnswer(P, P->HandshakeWait);
      P->ZmodemState = tzWaitAck;
      break;
    default: P->ZmodemState = tzEscapeData; break;
  }
}

void EscapeNextSubpacket(PProtocolData P) {
  if (P->GoodAfterBad >= RecoveryBlocks) P->BlockLen = MaxBlock(P);
  std::uint32_t count = P->BlockLen;
  const bool last = P->ReadProtocolBlock != nullptr ? P->ReadProtocolBlock(P, P->ZBlock, count) : true;
  if (P->ProtocolError != 0) {
    P->ZmodemState = tzError;
    return;
  }
  std::uint8_t end = ZCRCG;
  if (last)
    end = ZCRCE;
  else if (P->RcvBuffLen != 0 && P->DataInTransit + count >= P->RcvBuffLen)
    end = ZCRCW;
  P->CurBlockLen = count;
  BuildSubpacket(P, P->ZBlock, count, end);
  P->PendingEnd = end;
  P->PendingCount = count;
  const std::uint32_t need = RoomFor(P, P->ZWorkLen);
  if (HasRoom(P, need)) {
    SendPending(P);
    return;
  }
  ArmTimeout(P, P->TransmitTimeout);
  OutputMoved(P);
  if (P->OutBuffFreeTrigger > 0 && Disp(P) != nullptr)
    Disp(P)->SetStatusTrigger(P->OutBuffFreeTrigger, static_cast<std::int32_t>(need), true);
  P->ZmodemState = tzSendData;
}

// Ticks the ZEOF may take to leave the ring: twice the time what is waiting needs (in the
// device, and the ring's bytes behind it), at least 10 s. A wait that runs out while the
// output still moves is armed again.
std::int32_t EofDrainTicks(PProtocolData P) {
  if (P->ActCPS == 0 || Disp(P) == nullptr) return P->TransmitTimeout;
  // Seconds never exceed ticks, so the cap before the conversion keeps it within 32 bits.
  const std::int64_t secs =
      std::clamp<std::int64_t>(2 * PendingLineNs(P) / 1'000'000'000, MinEofDrainSecs, MaxTicks / 2);
  return std::min(Secs2Ticks(static_cast<std::int32_t>(secs)), MaxTicks / 2);
}

// The wait for the receiver's answer at the end of a file or of the session.
std::int32_t FinishTicks(PProtocolData P) { return P->FinishWait != 0 ? P->FinishWait : P->HandshakeWait; }

void TransmitStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  if (P->ZmodemState < tzError && Interrupted(P, Msg, wParam)) P->ZmodemState = tzError;
  apHandleStatus(P, wParam);
  const bool timeout = IsTrigger(wParam, P->TimeoutTrigger);
  switch (P->ZmodemState) {
    case tzInitial:
      PutText(P, "rz\r");
      SetHeaderPos(P, 0);
      SendHexHeader(P, ZRQINIT);
      ArmAnswer(P, P->HandshakeWait);
      P->ZmodemState = tzHandshake;
      break;

    case tzHandshake:
      switch (CheckForHeader(P)) {
        case HeaderResult::Got:
          if (P->RcvFrame == ZRINIT) {
            P->RcvBuffLen = static_cast<std::uint32_t>(P->RcvHeader[0]) | static_cast<std::uint32_t>(P->RcvHeader[1]) << 8;
            P->CanCrc32 = (P->RcvHeader[3] & ZCanFC32) != 0;
            P->BlockCheckMethod = P->CanCrc32 ? bcmCrc32 : bcmCrc16;
            P->EscapeAll = (P->RcvHeader[3] & ZEscapeCtl) != 0;
            P->ZmodemState = tzGetFile;
          } else if (P->RcvFrame == ZCHALLENGE) {
            std::memcpy(P->TransHeader, P->RcvHeader, 4);
            SendHexHeader(P, ZACK);
          } else if (P->RcvFrame != ZRQINIT) {
            SetHeaderPos(P, 0);
            SendHexHeader(P, ZNAK);
          }
          break;
        case HeaderResult::Cancel: P->ZmodemState = tzError; break;
        case HeaderResult::Bad:
        case HeaderResult::None:
          if (P->ProtocolStatus != psBlockCheckError && (!timeout || AnswerStillDue(P, P->HandshakeWait))) break;
          if (TooManyHandshakeErrors(P, P->ProtocolStatus == psBlockCheckError)) {
            P->ZmodemState = tzError;
            break;
          }
          SetHeaderPos(P, 0);
          SendHexHeader(P, ZRQINIT);
          ArmAnswer(P, P->HandshakeWait);
          break;
      }
      break;

    case tzGetFile:
      if (P->NextFile == nullptr || !P->NextFile(P, P->PathName)) {
        P->ZmodemState = tzSendFinish;
        break;
      }
      BeginFile(P);
      break;

    case tzSendFile:
      SetHeaderFlags(P, 0, 0, P->FileMgmtOpts, P->ReceiverRecover ? ZConvResume : 0);
      SendBinaryHeader(P, ZFILE);
      BuildSubpacket(P, P->ZBlock, P->ZBlockLen, ZCRCW);
      Put(P, P->ZWork, P->ZWorkLen);
      ArmAnswer(P, P->HandshakeWait);
      P->ZmodemState = tzCheckFile;
      break;

    case tzCheckFile:
      switch (CheckForHeader(P)) {
        case HeaderResult::Got:
          switch (P->RcvFrame) {
            case ZSKIP: FileEnded(P, lfTransmitSkip, psSkipFile); break;
            case ZRPOS:
              P->FileOfs = std::clamp(HeaderPos(P->RcvHeader), 0, P->FileLength);
              P->InitialPosition = P->FileOfs;
              P->BytesTransferred = P->FileOfs;
              P->BytesRemaining = P->FileLength - P->FileOfs;
              P->BlockLen = MaxBlock(P);
              P->GoodAfterBad = RecoveryBlocks;
              P->ZmodemState = tzStartData;
              break;
            case ZCRC: {
              const std::uint32_t crc = apCrc32OfFile(P, P->PathName, HeaderPos(P->RcvHeader));
              SetHeaderPos(P, crc);
              SendHexHeader(P, ZCRC);
              ArmAnswer(P, P->HandshakeWait);
              break;
            }
            case ZRINIT:
              ArmTimeout(P, FileAnswerTicks(P));
              OutputMoved(P);  // that wait covers the ZFILE's line time itself
              break;
            case ZNAK: P->ZmodemState = TooManyHandshakeErrors(P) ? tzError : tzSendFile; break;
            default: ReceiverQuits(P); break;
          }
          break;
        case HeaderResult::Cancel: P->ZmodemState = tzError; break;
        default:
          if (timeout && !AnswerStillDue(P, P->HandshakeWait))
            P->ZmodemState = TooManyHandshakeErrors(P) ? tzError : tzSendFile;
          break;
      }
      break;

    case tzStartData:
      DropInput(P);
      DropQueuedOutput(P);
      P->HeaderState = hsNone;
      P->DataInTransit = 0;
      SetHeaderPos(P, P->FileOfs);
      SendBinaryHeader(P, ZDATA);
      P->ZmodemState = tzEscapeData;
      break;

    case tzEscapeData:
      if (HaveInput(P) && DataPhaseHeader(P)) break;
      EscapeNextSubpacket(P);
      break;

    case tzSendData:
      if (HaveInput(P) && DataPhaseHeader(P)) break;
      if (IsTrigger(wParam, P->OutBuffFreeTrigger) || HasRoom(P, RoomFor(P, P->ZWorkLen))) {
        SendPending(P);
      } else if (timeout && OutputMoved(P)) {
        ArmTimeout(P, P->TransmitTimeout);  // a slow line, not a stuck one
      } else if (timeout) {
        apProtocolError(P, ecTimeout);
        P->ZmodemState = tzError;
      }
      break;

    case tzWaitAck:
      if (HaveInput(P) && DataPhaseHeader(P)) break;
      if (timeout && !AnswerStillDue(P, P->HandshakeWait))
        P->ZmodemState = TooManyDataErrors(P) ? tzError : tzStartData;
      break;

    case tzSendEof:
      SetHeaderPos(P, P->FileOfs);
      SendBinaryHeader(P, ZEOF);
      ArmDrain(P, EofDrainTicks(P));
      OutputMoved(P);
      P->ZmodemState = tzDrainEof;
      break;

    case tzDrainEof:
      // The answer is awaited from when the ZEOF can have reached the receiver, not from
      // when the ring handed it to the device.
      if (IsTrigger(wParam, P->OutBuffUsedTrigger) || Drained(P)) {
        ArmAnswer(P, FinishTicks(P));
        P->ZmodemState = tzCheckEof;
      } else if (timeout && OutputMoved(P)) {
        ArmDrain(P, EofDrainTicks(P));
      } else if (timeout) {
        apProtocolError(P, ecTimeout);
        P->ZmodemState = tzError;
      }
      break;

    case tzCheckEof:
      switch (CheckForHeader(P)) {
        case HeaderResult::Got:
          switch (P->RcvFrame) {
            case ZRINIT:
            case ZSKIP: FileEnded(P, lfTransmitOk, psEndFile); break;
            case ZRPOS: Reposition(P); break;
            default: ReceiverQuits(P); break;
          }
          break;
        case HeaderResult::Cancel: P->ZmodemState = tzError; break;
        default:
          if (timeout && !AnswerStillDue(P, FinishTicks(P)))
            P->ZmodemState = TooManyHandshakeErrors(P) ? tzError : tzSendEof;
          break;
      }
      break;

    case tzSendFinish:
      SetHeaderPos(P, 0);
      SendHexHeader(P, ZFIN);
      ArmAnswer(P, FinishTicks(P));
      P->ZmodemState = tzCheckFinish;
      break;

    case tzCheckFinish:
      switch (CheckForHeader(P)) {
        case HeaderResult::Got:
          if (P->RcvFrame == ZRINIT) break;  // the reply to the last ZEOF, repeated
          if (P->RcvFrame == ZFIN) PutText(P, "OO");
          if (P->ProtocolStatus == psGotHeader) P->ProtocolStatus = psOK;
          ArmDrain(P, P->HandshakeWait);
          P->ZmodemState = tzCleanup;
          break;
        case HeaderResult::Cancel: P->ZmodemState = tzError; break;
        default:
          if (timeout && !AnswerStillDue(P, FinishTicks(P))) {
            P->ProtocolStatus = psOK;
            P->ZmodemState = tzCleanup;
          }
          break;
      }
      break;

    case tzError:
      FailOpenFile(P, true);
      StopPeer(P);
      ArmDrain(P, P->HandshakeWait);
      P->ZmodemState = tzCleanup;
      break;

    case tzCleanup:
      // What is still going out (the cancel sequence, "OO") leaves before the end.
      if (!DrainOver(P, wParam, timeout)) break;
      DropInput(P);
      SendAttention(P);
      if (P->FilesOffered == 0 && P->ProtocolError == 0 && P->ProtocolStatus == psOK)
        P->ProtocolError = ecNoMatchingFiles;
      apShowLastStatus(P);
      P->ZmodemState = tzDone;
      apSignalFinish(P);
      break;

    default: break;
  }
}

bool TransmitAgain(PProtocolData P) {
  switch (P->ZmodemState) {
    case tzInitial:
    case tzGetFile:
    case tzSendFile:
    case tzStartData:
    case tzSendEof:
    case tzSendFinish:
    case tzError:
    case tzEscapeData: return true;
    case tzSendData: return HaveInput(P) || HasRoom(P, RoomFor(P, P->ZWorkLen));
    case tzDrainEof:
    case tzCleanup: return Drained(P);
    default: return HaveInput(P);
  }
}

// ---- Receiving files ----

void SendRInit(PProtocolData P) {
  SetHeaderFlags(P, 0, 0, 0, static_cast<std::uint8_t>(ZRInitFlags | (P->EscapeAll ? ZEscapeCtl : 0)));
  SendHexHeader(P, P->RcvReplyType);
  ArmAnswer(P, P->HandshakeWait);
  P->ZmodemState = rzWaitFile;
}

void SendPosHeader(PProtocolData P, std::uint8_t type, std::int32_t pos) {
  SetHeaderPos(P, pos);
  SendHexHeader(P, type);
}

// The file information of the ZFILE in ZBlock: name, length and time; false when the name
// cannot be used here.
bool ParseFileInfo(PProtocolData P) {
  const char* data = reinterpret_cast<const char*>(P->ZBlock.Get());
  const std::uint32_t len = P->ZBlockLen;
  std::uint32_t i = 0;
  std::string name;
  while (i < len && data[i] != 0 && name.size() < MaxNameLength) name += data[i++];
  while (i < len && data[i] != 0) ++i;
  ++i;
  std::string length;
  while (i < len && data[i] != 0 && data[i] != ' ') length += data[i++];
  std::string time;
  if (i < len && data[i] == ' ') {
    ++i;
    while (i < len && data[i] != 0 && data[i] != ' ') time += data[i++];
  }
  P->FileLength = ParseLength(length.substr(0, 12));
  P->ZFileTime = time.empty() ? 0 : ParseOctalTime(time.substr(0, 16));
  if (P->ZFileTime == 0) P->ZFileTime = std::time(nullptr);
  P->BytesTransferred = 0;
  P->BytesRemaining = P->FileLength;
  P->ElapsedTicks = 0;
  const std::string path = LocalPathOf(P, name);
  apCopyName(P->PathName, path.empty() ? name : path);
  return !path.empty();
}

// A file the receiver does not take: the sender hears ZSKIP and goes on to the next.
void SkipFile(PProtocolData P, std::int32_t status) {
  P->ProtocolStatus = status;
  P->ForceStatus = true;
  if (P->LogFile != nullptr) P->LogFile(P, lfReceiveSkip);
  SendPosHeader(P, ZSKIP, 0);
  ArmAnswer(P, P->HandshakeWait);
  P->ZmodemState = rzWaitFile;
}

void StartFile(PProtocolData P) {
  if (!ParseFileInfo(P)) {
    SkipFile(P, psFileRejected);
    return;
  }
  if (P->LogFile != nullptr) P->LogFile(P, lfReceiveStart);
  if (P->AcceptFile != nullptr && !P->AcceptFile(P, P->PathName)) {
    SkipFile(P, psFileRejected);
    return;
  }
  if (apOptionsAreOn(P, apHonorDirectory)) MakeFolders(P->PathName);
  P->InitialPosition = 0;
  P->FileOfs = 0;
  P->ProtocolStatus = psOK;
  if (P->PrepareWriting != nullptr) P->PrepareWriting(P);
  if (P->ProtocolError != 0) {
    // Not a failed reception: the file never opened, and one of that name that is there
    // already must not be deleted as its remains.
    if (P->LogFile != nullptr) P->LogFile(P, lfReceiveSkip);
    SendCancel(P);
    P->ZmodemState = rzError;
    return;
  }
  if (P->ProtocolStatus == psFileDoesntExist || P->ProtocolStatus == psCantWriteFile) {
    SkipFile(P, P->ProtocolStatus);
    return;
  }
  P->SubpacketErrors = 0;
  P->HandshakeAttempt = 0;
  StartTimer(P);
  P->ZmodemState = rzSync;
}

// An error of the receiver's data phase: the sender is asked to go on from what has been
// written (interrupted by the attention string while it streams), or cancelled after too
// many.
void RetryData(PProtocolData P, bool attention) {
  if (TooManyDataErrors(P)) {
    P->ZmodemState = rzError;
    return;
  }
  if (attention) SendAttention(P);
  P->ZmodemState = rzSync;
}

// A ZEOF: the file ends when it carries the position reached, else the data go again.
void EndOfFile(PProtocolData P) {
  if (HeaderPos(P->RcvHeader) != P->FileOfs) {
    RetryData(P, false);
    return;
  }
  P->ProtocolStatus = psEndFile;
  P->ForceStatus = true;
  if (!apEndReceivedFile(P, reWhole)) {
    SendCancel(P);
    P->ZmodemState = rzError;
    return;
  }
  SendRInit(P);
}

std::uint32_t FreeSpace(PProtocolData P) {
  struct statvfs st {};
  const std::string dir = P->DestDirectory[0] != 0 ? P->DestDirectory : ".";
  if (::statvfs(dir.c_str(), &st) != 0) return 0;
  const std::uint64_t bytes = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, 0xFFFFFFFFu));
}

void WaitFileHeader(PProtocolData P) {
  switch (P->RcvFrame) {
    case ZRQINIT: P->ZmodemState = rzRqstFile; break;
    case ZSINIT: P->ZmodemState = rzSendBlockPrep; break;
    case ZFILE:
      P->ConvertOpts = P->RcvHeader[3];
      P->TransportOpts = P->RcvHeader[1];
      P->CurMgmtOpts = P->ManagementOverride ? P->FileMgmtOpts : P->RcvHeader[2];
      if ((P->CurMgmtOpts & 7) == 0) P->CurMgmtOpts |= zfoWriteProtect;
      StartSubpacket(P);
      ArmTimeout(P, P->HandshakeWait);
      P->ZmodemState = rzCollectFile;
      break;
    case ZFIN:
    case ZCOMPL: P->ZmodemState = rzSendFinish; break;
    case ZEOF:
      // The sender did not hear the ZRINIT that closed its file and asks again: it hears
      // it now, not after the whole wait of ours, counted like any failed handshake.
      if (TooManyHandshakeErrors(P)) {
        P->ZmodemState = rzError;
        break;
      }
      SendRInit(P);
      break;
    case ZFREECNT: SendPosHeader(P, ZACK, static_cast<std::int32_t>(FreeSpace(P))); break;
    case ZCOMMAND: SendPosHeader(P, ZNAK, 0); break;  // nothing the peer sends is run here
    default: break;
  }
}

// A subpacket of the file-information or ZSINIT phase: true once it is in.
bool HandshakeSubpacket(PProtocolData P, bool timeout) {
  switch (CollectSubpacket(P)) {
    case DataResult::Done: return true;
    case DataResult::Cancel: P->ZmodemState = rzError; return false;
    case DataResult::Bad: break;
    case DataResult::None:
      if (!timeout) return false;
      break;
  }
  if (TooManyHandshakeErrors(P)) {
    P->ZmodemState = rzError;
    return false;
  }
  SendPosHeader(P, ZNAK, 0);
  ArmAnswer(P, P->HandshakeWait);
  P->ZmodemState = rzWaitFile;
  return false;
}

void ReceiveStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  if (P->ZmodemState < rzError && Interrupted(P, Msg, wParam)) P->ZmodemState = rzError;
  apHandleStatus(P, wParam);
  const bool timeout = IsTrigger(wParam, P->TimeoutTrigger);
  switch (P->ZmodemState) {
    case rzRqstFile:
      ArmTimeout(P, ReceiverStartDelay);
      P->ZmodemState = rzDelay;
      break;

    case rzDelay:
      if (timeout) SendRInit(P);
      break;

    case rzWaitFile:
      switch (CheckForHeader(P)) {
        case HeaderResult::Got: WaitFileHeader(P); break;
        case HeaderResult::Cancel: P->ZmodemState = rzError; break;
        case HeaderResult::Bad:
        case HeaderResult::None:
          if (P->ProtocolStatus != psBlockCheckError && (!timeout || AnswerStillDue(P, P->HandshakeWait))) break;
          if (TooManyHandshakeErrors(P, P->ProtocolStatus == psBlockCheckError)) {
            P->ZmodemState = rzError;
            break;
          }
          SendRInit(P);
          break;
      }
      break;

    case rzCollectFile:
      if (HandshakeSubpacket(P, timeout)) P->ZmodemState = rzStartFile;
      break;

    case rzSendBlockPrep:
      StartSubpacket(P);
      ArmTimeout(P, P->HandshakeWait);
      P->ZmodemState = rzSendBlock;
      break;

    case rzSendBlock:
      if (HandshakeSubpacket(P, timeout)) P->ZmodemState = rzSendInit;
      break;

    case rzSendInit:
      std::memset(P->AttentionStr, 0, ZAttentionSize);
      std::memcpy(P->AttentionStr, P->ZBlock, std::min<std::uint32_t>(P->ZBlockLen, ZAttentionSize - 1));
      P->EscapeAll = (P->RcvHeader[3] & ZEscapeCtl) != 0;
      SendPosHeader(P, ZACK, 1);
      ArmAnswer(P, P->HandshakeWait);
      P->ZmodemState = rzWaitFile;
      break;

    case rzStartFile: StartFile(P); break;

    case rzSync:
      DropInput(P);
      P->HeaderState = hsNone;
      SendPosHeader(P, ZRPOS, P->FileOfs);
      P->BytesTransferred = P->FileOfs;
      P->BytesRemaining = P->FileLength - P->FileOfs;
      ArmAnswer(P, P->HandshakeWait);
      P->ZmodemState = rzStartData;
      break;

    case rzStartData:
      switch (CheckForHeader(P)) {
        case HeaderResult::Got:
          switch (P->RcvFrame) {
            case ZDATA:
              if (HeaderPos(P->RcvHeader) == P->FileOfs) {
                StartSubpacket(P);
                ArmTimeout(P, P->HandshakeWait);
                P->ZmodemState = rzCollectData;
              } else {
                RetryData(P, true);
              }
              break;
            case ZEOF:
              // One sent before our ZRPOS reached the sender tells nothing.
              if (P->LastFrame == ZRPOS && HeaderPos(P->RcvHeader) != P->FileOfs) break;
              P->ZmodemState = rzEndOfFile;
              break;
            case ZNAK: RetryData(P, false); break;
            case ZFILE: P->ZmodemState = rzSync; break;
            default: break;
          }
          break;
        case HeaderResult::Cancel: P->ZmodemState = rzError; break;
        default:
          if (timeout && !AnswerStillDue(P, P->HandshakeWait)) RetryData(P, false);
          break;
      }
      break;

    case rzCollectData:
      switch (CollectSubpacket(P)) {
        case DataResult::Done: {
          const bool failed =
              P->WriteProtocolBlock != nullptr && P->WriteProtocolBlock(P, P->ZBlock, P->ZBlockLen);
          if (failed) {
            SendCancel(P);
            if (P->ProtocolError == 0) apProtocolError(P, ecCantWriteFile);
            P->ZmodemState = rzError;
            break;
          }
          P->FileOfs += static_cast<std::int32_t>(P->ZBlockLen);
          P->CurBlockLen = P->ZBlockLen;
          P->BytesTransferred = P->FileOfs;
          P->BytesRemaining = P->FileLength - P->FileOfs;
          ArmTimeout(P, P->HandshakeWait);
          switch (P->DataEndChar) {
            case ZCRCE: P->ZmodemState = rzWaitEof; break;
            case ZCRCG: StartSubpacket(P); break;
            case ZCRCQ:
              SendPosHeader(P, ZACK, P->FileOfs);
              StartSubpacket(P);
              break;
            default:
              SendPosHeader(P, ZACK, P->FileOfs);
              ArmAnswer(P, P->HandshakeWait);
              P->ZmodemState = rzStartData;
              break;
          }
          break;
        }
        case DataResult::Cancel: P->ZmodemState = rzError; break;
        case DataResult::Bad: RetryData(P, true); break;
        case DataResult::None:
          if (timeout) RetryData(P, true);
          break;
      }
      break;

    case rzWaitEof:
      switch (CheckForHeader(P)) {
        case HeaderResult::Got:
          if (P->RcvFrame == ZEOF) EndOfFile(P);
          else RetryData(P, false);
          break;
        case HeaderResult::Cancel: P->ZmodemState = rzError; break;
        default:
          if (timeout) RetryData(P, false);
          break;
      }
      break;

    case rzEndOfFile: EndOfFile(P); break;

    case rzSendFinish:
      SendPosHeader(P, ZFIN, 0);
      ++P->FinishAttempts;
      P->OCount = 0;
      ArmAnswer(P, FinishTicks(P));
      P->ZmodemState = rzCollectFinish;
      break;

    case rzCollectFinish: {
      for (std::int32_t c; (c = NextByte(P)) >= 0;) {
        if (c == 'O' && ++P->OCount == 2) break;
      }
      const bool expired = timeout && P->OCount < 2 && !AnswerStillDue(P, FinishTicks(P));
      if (P->OCount >= 2 || (expired && P->FinishAttempts >= P->FinishRetry)) {
        P->ProtocolStatus = psOK;
        P->ZmodemState = rzCleanup;
      } else if (expired) {
        P->ZmodemState = rzSendFinish;
      }
      break;
    }

    case rzError:
      FailOpenFile(P, false);
      StopPeer(P);
      ArmDrain(P, P->TransmitTimeout);
      P->ZmodemState = rzWaitCancel;
      break;

    case rzWaitCancel:
      if (DrainOver(P, wParam, timeout)) P->ZmodemState = rzCleanup;
      break;

    case rzCleanup:
      DropInput(P);
      apShowLastStatus(P);
      P->ZmodemState = rzDone;
      apSignalFinish(P);
      break;

    default: break;
  }
}

bool ReceiveAgain(PProtocolData P) {
  switch (P->ZmodemState) {
    case rzRqstFile:
    case rzSendBlockPrep:
    case rzSendInit:
    case rzStartFile:
    case rzSync:
    case rzEndOfFile:
    case rzSendFinish:
    case rzError:
    case rzCleanup: return true;
    case rzDelay: return false;
    case rzWaitCancel: return Drained(P);
    default: return HaveInput(P);
  }
}

// ---- The receiver's own file hooks ----

void ZPrepareWriting(PProtocolData P) {
  if (P->ReceiverRecover) P->ConvertOpts |= ZConvResume;
  struct stat st {};
  bool exists = ::lstat(P->PathName, &st) == 0;
  if (!exists && errno != ENOENT) {
    apProtocolError(P, SioFileErrorCode(errno));
    return;
  }
  if (exists && S_ISDIR(st.st_mode)) {
    apProtocolError(P, ecAccessDenied);
    return;
  }
  // A link of that name is an existing file with nothing of ours in it: it is replaced,
  // never appended to, and what it points at is not looked at.
  const bool link = exists && S_ISLNK(st.st_mode);
  const std::int64_t localSize = exists && !link ? st.st_size : 0;
  bool append = false;
  if (exists && !link && localSize < P->FileLength && (P->ConvertOpts & ZConvResume) == ZConvResume) {
    append = true;  // crash recovery: the sender goes on from what is here
  } else {
    const std::uint8_t option = P->CurMgmtOpts & 7;
    if ((P->CurMgmtOpts & ZSkipNoLocal) != 0 && !exists) {
      P->ProtocolStatus = psFileDoesntExist;
      return;
    }
    if (exists) {
      const std::int64_t localTime = st.st_mtime;
      const bool notNewer = P->ZFileTime <= localTime + 1;
      bool skip = false;
      switch (option) {
        case zfoWriteNewerLonger: skip = notNewer && localSize >= P->FileLength; break;
        case zfoWriteCrc:
        case zfoWriteNewer: skip = notNewer; break;
        case zfoWriteAppend: append = !link; break;
        case zfoWriteClobber: break;
        case zfoWriteDifferent:
          skip = std::llabs(P->ZFileTime - localTime) <= 1 && localSize == P->FileLength;
          break;
        default: skip = true; break;
      }
      if (skip) {
        P->ProtocolStatus = psCantWriteFile;
        return;
      }
    }
  }
  if (append && localSize > MaxTransferFileLength) {
    P->ProtocolStatus = psCantWriteFile;  // too long to count on from
    return;
  }
  const int fd = apOpenReceivedFile(P->PathName, append);
  if (fd < 0) {
    apProtocolError(P, SioFileErrorCode(errno));
    return;
  }
  P->FileBuffer = new (std::nothrow) std::uint8_t[FileBufferSize];
  if (P->FileBuffer == nullptr) {
    ::close(fd);
    apProtocolError(P, ecOutOfMemory);
    return;
  }
  // An appended file is written after what is there; the sender still counts from 0
  // unless it resumes.
  const bool resume = append && (P->ConvertOpts & ZConvResume) == ZConvResume;
  P->WorkFile = fd;
  P->FileOpen = true;
  P->InitialPosition = append ? static_cast<std::int32_t>(localSize) : 0;
  P->FileOfs = resume ? P->InitialPosition : 0;
  P->AppendBase = append && !resume ? static_cast<std::int32_t>(localSize) : 0;
  P->StartOfs = P->FileOfs + P->AppendBase;
  P->LastOfs = P->StartOfs;
  P->EndOfs = P->StartOfs + static_cast<std::int32_t>(FileBufferSize);
  if (P->ShowStatus != nullptr) P->ShowStatus(P, 0);
}

// The framework's writer counts in file offsets; an appended file's data lie past its base.
bool ZWriteProtocolBlock(PProtocolData P, const std::uint8_t* Block, std::uint32_t BlockSize) {
  const std::int32_t pos = P->FileOfs;
  const std::int64_t at = static_cast<std::int64_t>(pos) + P->AppendBase;
  if (at > MaxTransferFileLength) {
    apProtocolError(P, ecDiskFull);
    return true;
  }
  P->FileOfs = static_cast<std::int32_t>(at);
  const bool failed = aapWriteProtocolBlock(P, Block, BlockSize);
  P->FileOfs = pos;
  return failed;
}

void ZFinishWriting(PProtocolData P) {
  if (!P->FileOpen) return;
  const std::int32_t pos = P->FileOfs;
  P->FileOfs = pos + P->AppendBase;
  const bool wasOk = P->ProtocolError == 0;
  aapFinishWriting(P);
  P->FileOfs = pos;
  if (wasOk && P->ProtocolError == 0 && P->ZFileTime != 0) {
    if (const std::int32_t code = SetFileTime(P->PathName, P->ZFileTime); code != 0) {
      apProtocolError(P, code);
      return;
    }
    P->FileDate = apPackDosDate(P->ZFileTime);
  }
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------

std::int32_t zpInit(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options) {
  P = nullptr;
  if (OutBufferTooSmall(ComPort, (Options & apZmodemBigSubpacket) != 0)) return ecOutputBufferTooSmall;
  if (apInitProtocolData(P, ComPort, Options) != ecOK) return ecOutOfMemory;
  const std::int32_t result = zpReinit(P);
  if (result != ecOK) {
    apDoneProtocol(P);
    return result;
  }
  const std::int32_t big = zpSetBigSubpacketOption(P, (Options & apZmodemBigSubpacket) != 0);
  if (big != ecOK) apDoneProtocol(P);
  return big;
}

std::int32_t zpReinit(PProtocolData P) {
  P->BigSubpackets = false;
  P->Flags &= ~apZmodemBigSubpacket;
  if (!AllocBuffers(P)) return ecOutOfMemory;
  P->ProtocolType = ptZmodem;
  P->BatchProtocol = true;
  P->BlockCheckMethod = bcmCrc32;
  P->BlockLen = MaxBlock(P);
  P->Overhead = 20;
  P->TurnDelay = 0;
  P->FinishWait = 364;
  P->HandshakeWait = 1092;
  P->FileOpen = false;
  P->ZmodemState = tzInitial;
  P->HeaderState = hsNone;
  P->ManagementOverride = false;
  P->ReceiverRecover = false;
  P->UseCrc32 = true;
  P->CanCrc32 = true;
  P->EscapeAll = false;
  P->FileMgmtOpts = zfoWriteNewer;
  P->FinishRetry = 3;
  P->ZCanCount = 0;
  std::memset(P->AttentionStr, 0, ZAttentionSize);
  P->LastFileOfs = 0;
  apResetReadWriteHooks(P);
  P->PrepareWriting = ZPrepareWriting;
  P->WriteProtocolBlock = ZWriteProtocolBlock;
  P->FinishWriting = ZFinishWriting;
  return ecOK;
}

void zpDonePart(PProtocolData P) {
  FreeBuffers(P);
  P->BatchProtocol = false;
  P->BigSubpackets = false;
  P->Flags &= ~apZmodemBigSubpacket;
  apResetReadWriteHooks(P);
}

void zpDone(PProtocolData& P) {
  if (P != nullptr) zpDonePart(P);
  apDoneProtocol(P);
}

std::int32_t zpSetFileMgmtOptions(PProtocolData P, bool Override, bool SkipNoFile, std::uint8_t Option) {
  if (P->ProtocolType != ptZmodem) return ecBadProtocolFunction;
  P->ManagementOverride = Override;
  P->FileMgmtOpts = static_cast<std::uint8_t>((Option & 7) | (SkipNoFile ? ZSkipNoLocal : 0));
  return ecOK;
}

std::int32_t zpSetRecoverOption(PProtocolData P, bool On) {
  if (P->ProtocolType != ptZmodem) return ecBadProtocolFunction;
  P->ReceiverRecover = On;
  return ecOK;
}

std::int32_t zpSetBigSubpacketOption(PProtocolData P, bool On) {
  if (P->ProtocolType != ptZmodem) return ecBadProtocolFunction;
  if (On == P->BigSubpackets) return ecOK;
  const bool old = P->BigSubpackets;
  P->BigSubpackets = On;
  if (!AllocBuffers(P)) {
    P->BigSubpackets = old;
    AllocBuffers(P);
    return ecOutOfMemory;
  }
  if (On)
    P->Flags |= apZmodemBigSubpacket;
  else
    P->Flags &= ~apZmodemBigSubpacket;
  P->BlockLen = MaxBlock(P);
  return ecOK;
}

std::int32_t zpSetZmodemFinishWait(PProtocolData P, std::int32_t Ticks, std::uint32_t Retries) {
  if (P->ProtocolType != ptZmodem) return ecBadProtocolFunction;
  if (P->FinishWait != 0) P->FinishWait = Ticks;
  P->FinishRetry = Retries;
  return ecOK;
}

void zpEscapeInto(PProtocolData P, const std::uint8_t* Data, std::uint32_t Length, std::string& Out) {
  std::uint8_t two[2];
  for (std::uint32_t i = 0; i < Length; ++i) {
    const std::uint32_t n = EscapeByte(P, Data[i], two);
    Out.append(reinterpret_cast<const char*>(two), n);
  }
}

std::string zpFileInfo(const std::string& WireName, std::int64_t Length, std::int64_t UnixTime) {
  std::string info = WireName;
  info += '\0';
  info += std::to_string(Length);
  if (UnixTime > 0) info += ' ' + OctalText(UnixTime, 1);
  info += '\0';
  return info;
}

// ---- Sending -----------------------------------------------------------------------------

void zpPrepareTransmit(PProtocolData P) {
  // At the start of a transfer the ring counts: an open port keeps the size it opened with.
  if (OutRingBelow(P, MinOutBuffer(P->BigSubpackets))) {
    P->ProtocolError = ecOutputBufferTooSmall;
    return;
  }
  if (P->ZBlock == nullptr && !AllocBuffers(P)) {
    P->ProtocolError = ecOutOfMemory;
    return;
  }
  StartHandshake(P);
  P->ZmodemState = tzInitial;
  P->HeaderState = hsNone;
  P->ZCanCount = 0;
  P->CancelSent = false;
  P->ZInHead = P->ZInTail = 0;
  P->FilesOffered = 0;
  P->HandshakeAttempt = 0;
  P->BlockLen = MaxBlock(P);
  P->GoodAfterBad = RecoveryBlocks;
  P->CanCrc32 = true;
  P->LastChar = 0;
}

std::int32_t zpTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::ZmodemState, tzDone, tzInitial, dsttzInitial,
                         StepClearing(TransmitStep, psNoHeader, psGotHeader), TransmitAgain);
}

// ---- Receiving ---------------------------------------------------------------------------

void zpPrepareReceive(PProtocolData P) {
  if (P->ZBlock == nullptr && !AllocBuffers(P)) {
    P->ProtocolError = ecOutOfMemory;
    return;
  }
  apResetStatus(P);
  apShowFirstStatus(P);
  P->ForceStatus = false;
  P->TimerStarted = false;
  DropInput(P);
  P->RcvReplyType = ZRINIT;
  P->ZmodemState = rzRqstFile;
  P->HeaderState = hsNone;
  P->ZCanCount = 0;
  P->CancelSent = false;
  P->ZInHead = P->ZInTail = 0;
  P->HandshakeAttempt = 0;
  P->FinishAttempts = 0;
  // Our ZRINIT sets no limit, and senders take that as leave to send up to 8 KiB.
  P->BlockLen = ZMaxBlockBig;
  P->LastChar = 0;
  P->LastFrame = 0;
}

std::int32_t zpReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::ZmodemState, rzDone, tzInitial, dsttzInitial,
                         StepClearing(ReceiveStep, psNoHeader, psGotHeader), ReceiveAgain);
}
