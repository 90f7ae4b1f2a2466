// The ZMODEM engine (ptZmodem): batches of files in ZDLE-escaped data subpackets with
// CRC-16 or CRC-32, headers in hex or binary, recovery by repositioning (ZRPOS), crash
// recovery and the receiver's file-management options. Frame types, header layouts and
// control characters are those of the published protocol.
#pragma once

#include <cstdint>
#include <string>

#include "serial/protocol/SwAbsPcl.h"

// Frame types.
enum : std::uint8_t {
  ZRQINIT = 0,
  ZRINIT = 1,
  ZSINIT = 2,
  ZACK = 3,
  ZFILE = 4,
  ZSKIP = 5,
  ZNAK = 6,
  ZABORT = 7,
  ZFIN = 8,
  ZRPOS = 9,
  ZDATA = 10,
  ZEOF = 11,
  ZFERR = 12,
  ZCRC = 13,
  ZCHALLENGE = 14,
  ZCOMPL = 15,
  ZCAN = 16,
  ZFREECNT = 17,
  ZCOMMAND = 18,
};

// Line characters.
constexpr std::uint8_t ZPAD = '*';
constexpr std::uint8_t ZDLE = 0x18;
constexpr std::uint8_t ZBIN = 'A';
constexpr std::uint8_t ZHEX = 'B';
constexpr std::uint8_t ZBIN32 = 'C';
constexpr std::uint8_t ZCRCE = 'h';
constexpr std::uint8_t ZCRCG = 'i';
constexpr std::uint8_t ZCRCQ = 'j';
constexpr std::uint8_t ZCRCW = 'k';
constexpr std::uint8_t ZRUB0 = 'l';
constexpr std::uint8_t ZRUB1 = 'm';

// Sizes: the largest data subpacket and its escaped form, normal and big.
constexpr std::uint32_t ZMaxBlockNormal = 1024;
constexpr std::uint32_t ZMaxBlockBig = 8192;
constexpr std::uint32_t ZMaxWorkNormal = 2048;
constexpr std::uint32_t ZMaxWorkBig = 16384;
constexpr std::uint32_t ZMinOutBufferNormal = 2078;
constexpr std::uint32_t ZMinOutBufferBig = 16414;
constexpr std::uint32_t ZAttentionSize = 32;

// ZF0 of the receiver's ZRINIT: full duplex, overlapped I/O, break, CRC-32.
constexpr std::uint8_t ZRInitFlags = 0x27;
constexpr std::uint8_t ZCanFC32 = 0x20;
constexpr std::uint8_t ZEscapeCtl = 0x40;
constexpr std::uint8_t ZConvResume = 3;
constexpr std::uint8_t ZSkipNoLocal = 0x80;

// Internal status codes between the steps of a state routine.
constexpr std::int32_t psNoHeader = 4725;
constexpr std::int32_t psGotHeader = 4726;

// The engine's states (dispatch-log subtype dst<name>, same order).
enum TZmodemState : std::uint8_t {
  tzInitial,
  tzHandshake,
  tzGetFile,
  tzSendFile,
  tzCheckFile,
  tzStartData,
  tzEscapeData,
  tzSendData,
  tzWaitAck,
  tzSendEof,
  tzDrainEof,
  tzCheckEof,
  tzSendFinish,
  tzCheckFinish,
  tzError,
  tzCleanup,
  tzDone,
  rzRqstFile,
  rzDelay,
  rzWaitFile,
  rzCollectFile,
  rzSendInit,
  rzSendBlockPrep,
  rzSendBlock,
  rzSync,
  rzStartFile,
  rzStartData,
  rzCollectData,
  rzGotData,
  rzWaitEof,
  rzEndOfFile,
  rzSendFinish,
  rzCollectFinish,
  rzError,
  rzWaitCancel,
  rzCleanup,
  rzDone
};

enum THeaderState : std::uint8_t { hsNone, hsGotZPad, hsGotZDle, hsGotZBin, hsGotZBin32, hsGotZHex, hsGotHeader };

// The receiver's file-management options (ZF1 of a ZFILE).
enum TZmodemFileOptions : std::uint8_t {
  zfoNoOption,
  zfoWriteNewerLonger,
  zfoWriteCrc,
  zfoWriteAppend,
  zfoWriteClobber,
  zfoWriteNewer,
  zfoWriteDifferent,
  zfoWriteProtect
};

// ecOutputBufferTooSmall when the port's output buffer is below the minimum (by the
// big-subpacket bit 0x0040 of Options); else a new record set up by zpReinit. 0 on success.
std::int32_t zpInit(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options);
// Turns a record of another engine into a ZMODEM record.
std::int32_t zpReinit(PProtocolData P);
void zpDonePart(PProtocolData P);
void zpDone(PProtocolData& P);

// Setters: ecBadProtocolFunction when the record does not run ptZmodem, else 0.
std::int32_t zpSetFileMgmtOptions(PProtocolData P, bool Override, bool SkipNoFile, std::uint8_t Option);
std::int32_t zpSetRecoverOption(PProtocolData P, bool On);
std::int32_t zpSetBigSubpacketOption(PProtocolData P, bool On);
// FinishWait becomes Ticks unless it is 0 already.
std::int32_t zpSetZmodemFinishWait(PProtocolData P, std::int32_t Ticks, std::uint32_t Retries);

// The line form of Length data bytes under the record's escape rules (ZDLE escapes, the CR
// after "@"), appended to Out; the record remembers the last character for the next call.
void zpEscapeInto(PProtocolData P, const std::uint8_t* Data, std::uint32_t Length, std::string& Out);
// The file information of a ZFILE: name, zero, length, and a blank and the octal time when
// it has one, then zero.
std::string zpFileInfo(const std::string& WireName, std::int64_t Length, std::int64_t UnixTime);

void zpPrepareTransmit(PProtocolData P);
std::int32_t zpTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
void zpPrepareReceive(PProtocolData P);
std::int32_t zpReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
