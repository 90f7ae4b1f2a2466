// The Kermit engine (ptKermit): packets of printable characters opened by SOH, with a
// one- or two-character checksum or a three-character CRC, normal and long packets,
// sliding windows, repeat counts and 8th-bit prefixing, all agreed in the Send-Init
// exchange. Packet types, field order and encodings are those of the published protocol.
#pragma once

#include <cstdint>
#include <string>

#include "serial/protocol/SwAbsPcl.h"

// Packet types.
constexpr std::uint8_t KSendInit = 'S';
constexpr std::uint8_t KAck = 'Y';
constexpr std::uint8_t KNak = 'N';
constexpr std::uint8_t KData = 'D';
constexpr std::uint8_t KFile = 'F';
constexpr std::uint8_t KAttribute = 'A';
constexpr std::uint8_t KEndOfFile = 'Z';
constexpr std::uint8_t KBreak = 'B';
constexpr std::uint8_t KError = 'E';
constexpr std::uint8_t KDisplay = 'X';

// Limits of the options.
constexpr std::uint32_t KMaxPacketLen = 94;
constexpr std::uint32_t KMaxLongPacketLen = 1024;
constexpr std::uint32_t KMaxWindows = 27;
constexpr std::uint32_t KMaxData = 1024;       // data characters of one packet, sent or received
constexpr std::uint32_t KInBufferSize = 4096;  // raw received characters
constexpr std::uint32_t KMinOutBuffer = 1024;

// Capability bits (after unchar).
constexpr std::uint8_t KCapContinues = 1;
constexpr std::uint8_t KCapLongPackets = 2;
constexpr std::uint8_t KCapWindows = 4;

// Internal statuses of the packet collector, within a step.
constexpr std::int32_t psKNoPacket = 4725;      // characters still missing in the header
constexpr std::int32_t psKGotHeader = 4726;     // header complete
constexpr std::int32_t psKGotPacket = 4727;     // packet complete and its check good
constexpr std::int32_t psKWaitingData = 4728;   // data or check still missing

// The engine's states (dispatch-log subtype dst<name>, same order).
enum TKermitState : std::uint8_t {
  tkInit,
  tkInitReply,
  tkCollectInit,
  tkOpenFile,
  tkSendFile,
  tkFileReply,
  tkCollectFile,
  tkCheckTable,
  tkSendData,
  tkBlockReply,
  tkCollectBlock,
  tkSendEof,
  tkEofReply,
  tkCollectEof,
  tkSendBreak,
  tkBreakReply,
  tkCollectBreak,
  tkComplete,
  tkWaitCancel,
  tkError,
  tkDone,
  rkInit,
  rkGetInit,
  rkCollectInit,
  rkGetFile,
  rkCollectFile,
  rkGetData,
  rkCollectData,
  rkComplete,
  rkWaitCancel,
  rkError,
  rkDone
};

extern const TKermitOptions DefKermitOptions;
extern const TKermitOptions MissingKermitOptions;

// ecOutputBufferTooSmall when the port's output buffer holds less than 1024 bytes,
// ecOutOfMemory when the record cannot be made; else a new record set up by kpReinit.
std::int32_t kpInit(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options);
// Turns a record of another engine into a Kermit record with the default options.
std::int32_t kpReinit(PProtocolData P);
void kpDonePart(PProtocolData P);
void kpDone(PProtocolData& P);

// Setters: ecBadProtocolFunction when the record does not run ptKermit; ecBadArgument for
// a value beyond its limit; else 0.
std::int32_t kpSetKermitOptions(PProtocolData P, const TKermitOptions& Options);
std::int32_t kpSetMaxPacketLen(PProtocolData P, std::uint32_t MaxLen);
// Nonzero: long packets on, the block length MaxLen, a one-character checksum becomes two.
std::int32_t kpSetMaxLongPacketLen(PProtocolData P, std::uint32_t MaxLen);
// Nonzero: sliding windows of MaxWindows slots; 0: one slot.
std::int32_t kpSetMaxWindows(PProtocolData P, std::uint32_t MaxWindows);
std::int32_t kpSetSWCTurnDelay(PProtocolData P, std::uint32_t TurnDelay);
std::int32_t kpSetMaxTimeoutSecs(PProtocolData P, std::uint8_t MaxTimeout);
std::int32_t kpSetPacketPadding(PProtocolData P, char C, std::uint8_t Count);
std::int32_t kpSetTerminator(PProtocolData P, char C);
std::int32_t kpSetCtlPrefix(PProtocolData P, char C);
std::int32_t kpSetHibitPrefix(PProtocolData P, char C);
std::int32_t kpSetRepeatPrefix(PProtocolData P, char C);
// bcmChecksum, bcmChecksum2 or bcmCrcK; another method sets the one-character checksum
// and gives ecBadArgument.
std::int32_t kpSetKermitCheck(PProtocolData P, std::uint8_t Method);

// The window size of the options (0 for a record that is not Kermit).
std::uint8_t kpGetSWCSize(PProtocolData P);
// Whether long packets are in use and, when they are, their length (else 0).
void kpGetLPStatus(PProtocolData P, bool& InUse, std::uint32_t& PacketSize);
// Window slots holding packets (0 when none is).
std::uint32_t kpWindowsUsed(PProtocolData P);

// The data field of a packet for Data under the prefixes in use (UseRepeat, UseHibit and
// the options' prefixes), at most Room characters; Consumed is the bytes of Data it holds.
std::string kpEncode(PProtocolData P, const std::uint8_t* Data, std::uint32_t Length, std::uint32_t Room,
                     std::uint32_t& Consumed);
// The bytes of a received data field under the prefixes in use.
std::string kpDecode(PProtocolData P, const std::uint8_t* Data, std::uint32_t Length);

void kpPrepareTransmit(PProtocolData P);
std::int32_t kpTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
void kpPrepareReceive(PProtocolData P);
std::int32_t kpReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
