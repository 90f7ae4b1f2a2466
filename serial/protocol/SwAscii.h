// The ASCII engine (ptAscii): sends a text file as plain characters, with optional delays
// after every character and after every end-of-line character and with CR and LF
// translation, and receives plain characters into a file until the line stays silent for
// EOFTimeout ticks. No blocks, checks or replies on the line; the file is read and written
// in 60-byte pieces through the framework of SwAbsPcl.h.
#pragma once

#include <cstdint>

#include "serial/protocol/SwAbsPcl.h"

constexpr std::uint32_t AsciiBlockLen = 60;
constexpr std::uint32_t AsciiBufferSize = 1024;
constexpr std::int32_t DefAsciiEOFTimeout = 364;  // ticks, about 20 s
constexpr std::uint32_t DefAsciiMaxAccumDelay = 250;  // milliseconds
constexpr std::uint8_t DefAsciiEOLChar = 13;

// The engine's states (dispatch-log subtype dst<name>, same order).
enum TAsciiState : std::uint8_t {
  taInitial,
  taGetBlock,
  taWaitFreeSpace,
  taSendBlock,
  taSendDelay,
  taFinishDrain,
  taFinished,
  taDone,
  raInitial,
  raCollectBlock,
  raProcessBlock,
  raFinished,
  raDone
};

// ecOutputBufferTooSmall when the port's output buffer is below 1024 bytes; else a new
// record set up by spReinit. 0 on success.
std::int32_t spInit(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options);
// The engine's buffer and defaults on an existing record; type ptAscii.
std::int32_t spReinit(PProtocolData P);
// Frees the engine's buffer (spDone also the record).
void spDonePart(PProtocolData P);
void spDone(PProtocolData& P);

// Setters: ecBadProtocolFunction when the record does not run ptAscii, else 0.
std::int32_t spSetDelays(PProtocolData P, std::uint32_t CharDelay, std::uint32_t LineDelay);
std::int32_t spSetEOLChar(PProtocolData P, std::uint8_t C);
std::int32_t spSetEOLTranslation(PProtocolData P, std::uint8_t CR, std::uint8_t LF);
std::int32_t spSetEOFTimeout(PProtocolData P, std::int32_t EOFTimeout);
// Pieces sent so far when the record runs ptAscii, else 0.
std::uint32_t spGetLineNumber(PProtocolData P);

void spPrepareTransmit(PProtocolData P);
std::int32_t spTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
void spPrepareReceive(PProtocolData P);
std::int32_t spReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
