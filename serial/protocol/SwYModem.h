// The YMODEM engine (ptYmodem, ptYmodemG): batches of files, each announced by a header
// block (block 0: name, length and modification time), its data carried by the XMODEM
// states of SwXModem.h, and the batch ended by an empty header block.
#pragma once

#include <cstdint>

#include "serial/protocol/SwAbsPcl.h"

constexpr std::uint32_t YmodemHeaderSize = 1029;

// The engine's states (dispatch-log subtype dst<name>, same order; ryOpenFile is never
// entered).
enum TYmodemState : std::uint8_t {
  tyInitial,
  tyHandshake,
  tyGetFileName,
  tySendFileName,
  tyDraining,
  tyReplyPending,
  tyPrepXmodem,
  tySendXmodem,
  tyFinished,
  tyFinishDrain,
  tyDone,
  ryInitial,
  ryDelay,
  ryWaitForHSReply,
  ryWaitForBlockStart,
  ryCollectBlock,
  ryProcessBlock,
  ryOpenFile,
  ryPrepXmodem,
  ryReceiveXmodem,
  ryFinished,
  ryDone
};

// ecOutputBufferTooSmall when the port's output buffer is below 1029 bytes; else a new
// record set up by ypReinit. 0 on success.
std::int32_t ypInit(PProtocolData& P, TSioCustomComPort* ComPort, bool Use1K, bool UseGMode, std::uint32_t Options);
std::int32_t ypReinit(PProtocolData P, bool Use1K, bool UseGMode);
void ypDonePart(PProtocolData P);
void ypDone(PProtocolData& P);
// Data in 128-byte blocks (ptYmodem only; ecBadProtocolFunction otherwise).
std::int32_t ypSet128ByteBlocks(PProtocolData P, bool Enable);

// The header text of a file: name, zero, length, and a blank and 12 octal digits of the
// time when it has one. Exposed for the tests.
std::string ypHeaderText(const std::string& WireName, std::int64_t Length, std::int64_t UnixTime);

void ypPrepareTransmit(PProtocolData P);
std::int32_t ypTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
void ypPrepareReceive(PProtocolData P);
std::int32_t ypReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
