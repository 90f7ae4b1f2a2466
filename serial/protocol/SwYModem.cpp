#include "serial/protocol/SwYModem.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "serial/core/SlConst.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SwEngine.h"
#include "serial/protocol/SwXModem.h"

namespace {

using namespace engine;

constexpr std::int32_t HeaderDrainWait = 1092;  // ticks the header may take to leave
constexpr std::int32_t ReceiverStartDelay = 9;  // ticks before each handshake of the receiver
constexpr std::int32_t DefFinishWait = 364;
constexpr std::uint32_t EndOfBatchZeros = 117;  // a header this empty ends the batch

// One error of the header phase; true when there have been too many.
bool TooManyHeaderErrors(PProtocolData P) {
  P->ForceStatus = true;
  return TooManyErrors(P);
}

// The fields of a good header block; false when its name is refused.
bool ParseHeader(PProtocolData P) {
  const char* data = reinterpret_cast<const char*>(P->HeaderBlock + 2);
  const std::uint32_t len = P->BlockLen;
  std::uint32_t i = 0;
  std::string name;
  while (i < len && data[i] != 0 && name.size() < 254) name += data[i++];
  while (i < len && data[i] != 0) ++i;
  ++i;
  std::string length;
  while (i < len && data[i] != 0 && data[i] != ' ' && length.size() < 255) length += data[i++];
  std::string time;
  if (i < len && data[i] == ' ') {
    ++i;
    while (i < len && data[i] != 0 && data[i] != ' ' && time.size() < 255) time += data[i++];
  }

  const std::string path = name.empty() ? std::string() : LocalPathOf(P, name);
  P->SavedLength = ParseLength(length);
  P->FileLength = P->SavedLength;
  P->BytesRemaining = P->SavedLength;
  P->SavedDate = 0;
  if (!time.empty()) {
    P->SavedDate = ParseOctalTime(time);
    if (P->SavedDate == 0) {
      P->ProtocolStatus = psInvalidDate;
      if (P->ShowStatus != nullptr) P->ShowStatus(P, 0);
    }
  }
  P->BytesTransferred = 0;
  P->ElapsedTicks = 0;
  xpSet1KMode(P, true);
  P->BlockCheckMethod = bcmCrc16;
  apCopyName(P->PathName, path.empty() ? name : path);
  if (path.empty()) return false;
  if (apOptionsAreOn(P, apHonorDirectory)) MakeFolders(path);
  return true;
}

// Cuts the received file to the length its header gave (the last block's fill) and gives
// it the header's time. Never lengthens it.
void FinishReceivedFile(PProtocolData P) {
  struct stat st {};
  if (::lstat(P->PathName, &st) != 0) {
    apProtocolError(P, SioFileErrorCode(errno));
    return;
  }
  if (S_ISLNK(st.st_mode)) return;  // put in the file's place since: not followed
  const std::int64_t saved = P->SavedLength;
  if (saved != 0 && st.st_size > saved && st.st_size < saved + 1024) {
    if (::truncate(P->PathName, saved) != 0) {
      apProtocolError(P, SioFileErrorCode(errno));
      return;
    }
    P->FileLength = P->SavedLength;
  }
  if (P->SavedDate != 0) {
    if (const std::int32_t code = SetFileTime(P->PathName, P->SavedDate); code != 0) {
      apProtocolError(P, code);
      return;
    }
    P->FileDate = apPackDosDate(P->SavedDate);
  }
}

// ---- Common to both directions ----

// A cancel from the user, an abort or a lost carrier: the batch ends.
void Interrupted(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam, bool sending) {
  if (Msg == MsgProtocolCancel) {
    xpCancel(P);
    P->ProtocolStatus = psCancelRequested;
  } else if (Msg == MsgProtocolAbort) {
    P->ProtocolStatus = psAbort;
  } else if (CarrierLost(P, wParam)) {
    P->ProtocolStatus = psAbortNoCarrier;
  } else {
    return;
  }
  if (P->LogFile != nullptr) P->LogFile(P, sending ? lfTransmitFail : lfReceiveFail);
  P->ForceStatus = false;
  P->YmodemState = sending ? tyFinished : ryFinished;
}

// ---- Sending ----

// Only a file the receiver took whole goes on to the next; a cancel from the receiver
// ends the batch like an error.
void AfterFileSent(PProtocolData P) {
  const bool ok = P->ProtocolError == 0 && P->ProtocolStatus == psEndFile;
  P->YmodemState = ok ? tyInitial : tyFinished;
}

// The header in HeaderBlock ends the batch: a file's header always holds its length.
bool EndsBatch(PProtocolData P) {
  return std::all_of(P->HeaderBlock.Get(), P->HeaderBlock.Get() + 128, [](std::uint8_t b) { return b == 0; });
}

// The receiver's answer to a header (a reply byte is waiting): true for its ACK. The header
// that ends the batch carries no file, so its ACK counts no bytes.
bool HeaderAcked(PProtocolData P) {
  std::uint8_t c = 0;
  if (EndsBatch(P) && Disp(P)->PeekBlock(&c, 1) == 1 && c == cAck) {
    GetByte(P);
    P->ProtocolStatus = psOK;
    return true;
  }
  return xpProcessBlockReply(P);
}

// After a file, a NAK where the request for the next header is due answers our end of
// transmission: the ACK taken for its reply answered the last block, late. The receiver
// waits for the end again. (A receiver that asked for checksum blocks asks with NAK.)
bool EndRefused(PProtocolData P) {
  std::uint8_t c = 0;
  return P->BatchStarted && P->CRCMode && Disp(P)->PeekBlock(&c, 1) == 1 && c == cNak;
}

void BatchDone(PProtocolData P) {
  apShowLastStatus(P);
  P->YmodemState = tyDone;
  apSignalFinish(P);
}

void TransmitStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  Interrupted(P, Msg, wParam, true);
  if (P->YmodemState != tySendXmodem) apHandleStatus(P, wParam);
  const bool timeout = IsTrigger(wParam, P->TimeoutTrigger);
  switch (P->YmodemState) {
    case tyInitial:
      P->HandshakeAttempt = 0;
      P->YmodemState = xpPrepHandshake(P) ? tyHandshake : tyFinished;
      break;

    case tyHandshake:
      if (!timeout && CharReady(P)) {
        if (EndRefused(P)) {
          GetByte(P);
          PutByte(P, cEot);
          if (!xpPrepHandshake(P)) P->YmodemState = tyFinished;
        } else if (xpProcessHandshake(P)) {
          if (!P->TimerStarted) {
            NewTimer(P->Timer, 1);
            P->TimerStarted = true;
          }
          P->BlockErrors = 0;
          if (P->GMode) P->MaxBlockErrors = 0;
          P->YmodemState = tyGetFileName;
        } else if (!xpPrepHandshake(P)) {
          P->YmodemState = tyFinished;
        }
      } else if (timeout && !xpPrepHandshake(P)) {
        P->YmodemState = tyFinished;
      }
      break;

    case tyGetFileName: {
      if (P->NextFile == nullptr || !P->NextFile(P, P->PathName)) {
        // The receiver has asked for a header: an empty batch still ends with one.
        if (!P->BatchStarted) P->ProtocolError = ecNoMatchingFiles;
        P->YmodemState = tyFinished;
        break;
      }
      if (P->PrepareReading != nullptr) P->PrepareReading(P);
      if (P->ProtocolError != 0) {
        P->YmodemState = tyFinished;
        break;
      }
      apCopyName(P->SavedName, P->PathName);
      P->SavedLength = P->FileLength;
      std::string name = P->PathName;
      if (!apOptionsAreOn(P, apIncludeDirectory)) name = JustFilenameZ(name);
      // Names go to the peer in lower case as the protocol asks; UpcaseFileNames changes
      // no local path.
      const std::string text = ypHeaderText(LowerCase(name), P->FileLength, SendTimeOf(P));
      std::memset(P->HeaderBlock, 0, YmodemHeaderSize);
      std::memcpy(P->HeaderBlock, text.data(), std::min<std::size_t>(text.size(), XmodemMaxBlock));
      xpSet1KMode(P, text.size() > 128);
      P->FileLength = static_cast<std::int32_t>(P->BlockLen);
      P->BytesRemaining = static_cast<std::int32_t>(P->BlockLen);
      P->BytesTransferred = 0;
      P->ElapsedTicks = 0;
      P->PathName[0] = 0;
      P->YmodemState = tySendFileName;
      break;
    }

    case tySendFileName: {
      P->BlockNum = 0;
      const std::int32_t before = P->ProtocolError;  // an empty batch's code goes out with its end
      xpTransmitBlock(P, P->HeaderBlock, P->BlockLen, P->StartChar);
      if (P->ProtocolError != before) {
        P->YmodemState = tyFinished;
        break;
      }
      P->BatchStarted = true;
      if (P->GMode && EndsBatch(P)) {
        // A streaming receiver does not acknowledge the end of the batch.
        ArmDrain(P, P->FinishWait != 0 ? P->FinishWait : DefFinishWait);
        P->YmodemState = tyFinishDrain;
        break;
      }
      ArmDrain(P, HeaderDrainWait);
      P->YmodemState = tyDraining;
      break;
    }

    case tyDraining:
      if (timeout || IsTrigger(wParam, P->OutBuffUsedTrigger) || CharReady(P)) {
        ArmTimeout(P, P->BlockWait);
        P->YmodemState = tyReplyPending;
      }
      break;

    case tyReplyPending:
      if (!timeout && CharReady(P)) {
        // A streaming receiver does not acknowledge the header: what comes is its
        // handshake for the data, which the XMODEM states take.
        if (P->GMode) {
          P->YmodemState = tyPrepXmodem;
        } else if (!xpSkipToReply(P)) {
          break;
        } else if (HeaderAcked(P)) {
          if (EndsBatch(P))
            BatchDone(P);
          else
            P->YmodemState = tyPrepXmodem;
        } else if (P->ProtocolStatus == psCancelRequested) {
          P->YmodemState = tyFinished;
        } else if (P->BlockErrors > P->MaxBlockErrors) {
          apProtocolError(P, ecTooManyErrors);
          P->ProtocolStatus = psProtocolError;
          P->YmodemState = tyFinished;
        } else {
          P->YmodemState = tySendFileName;
        }
      } else if (timeout) {
        P->YmodemState = TooManyHeaderErrors(P) ? tyFinished : tySendFileName;
      }
      break;

    case tyPrepXmodem:
      P->BytesTransferred = 0;
      P->ElapsedTicks = 0;
      apCopyName(P->PathName, P->SavedName);
      P->FileLength = P->SavedLength;
      P->BytesRemaining = P->SavedLength;
      xpSet1KMode(P, !P->Use128ByteBlocks);
      P->BlockCheckMethod = bcmCrc16;
      P->ForceStatus = true;
      P->XmodemState = txInitial;
      FreeDataBlock(P);
      P->YmodemState = tySendXmodem;
      if (xpRunTransmitSteps(P, MsgFromYmodem, 0)) AfterFileSent(P);
      break;

    case tySendXmodem:
      if (xpRunTransmitSteps(P, Msg, wParam)) AfterFileSent(P);
      break;

    case tyFinished: {
      if (P->FinishReading != nullptr) P->FinishReading(P);
      FreeDataBlock(P);
      // Nothing more goes out after a cancel, ours or the receiver's, or an abort.
      const bool stopped = P->ProtocolStatus == psCancelRequested || P->ProtocolStatus == psAbort;
      const bool emptyBatch = !P->BatchStarted && P->ProtocolError == ecNoMatchingFiles;
      // Only the handshake for a next header that the next-file question had none for
      // leaves a status of OK here.
      const bool allSent = P->BatchStarted && P->ProtocolError == 0 && P->ProtocolStatus == psOK;
      if (!stopped && (allSent || emptyBatch)) {
        // The empty header ends the batch; the batch ends well on its ACK.
        std::memset(P->HeaderBlock, 0, YmodemHeaderSize);
        xpSet1KMode(P, false);
        P->BlockErrors = 0;
        P->YmodemState = tySendFileName;
        break;
      }
      // A sender that failed never ends the batch: the receiver would take the files it
      // has for all of them. Once a header has gone out, the cancel tells it; before, it
      // has heard nothing of a file.
      if (!stopped && !P->XCancelSent && P->BatchStarted) xpCancel(P);
      BatchDone(P);
      break;
    }

    case tyFinishDrain:
      if (timeout || IsTrigger(wParam, P->OutBuffUsedTrigger)) BatchDone(P);
      break;

    default: break;
  }
}

bool TransmitAgain(PProtocolData P) {
  switch (P->YmodemState) {
    case tyInitial:
      // A file has just ended: the receiver's handshake for the next header may wait.
      return true;
    case tyGetFileName:
    case tySendFileName:
    case tyFinished: return true;
    case tyHandshake:
    case tyDraining:
    case tyReplyPending:
    case tyPrepXmodem: return CharReady(P);
    default: return false;
  }
}

// ---- Receiving ----

void AfterFileReceived(PProtocolData P) {
  if (P->ProtocolError == 0 && P->ProtocolStatus == psEndFile) FinishReceivedFile(P);
  if (P->ProtocolError != 0 || P->ProtocolStatus != psEndFile) {
    P->YmodemState = ryFinished;
    return;
  }
  P->BatchStarted = true;
  ArmTimeout(P, P->HandshakeWait);
  P->ForceStatus = true;
  P->YmodemState = ryInitial;
}

// An end of transmission while we ask for a header repeats the end of the file just
// received: our ACK to it was lost. The sender needs the ACK before it announces the next
// file; taken as the end of the batch, it would end the reception early as a success.
void AckRepeatedEnd(PProtocolData P) {
  PutByte(P, cAck);
  P->NoiseSinceReply = false;
  P->EotCount = 0;
}

// A batch that fails while a header is awaited fails in the log too, as one that fails in
// a file's data does.
void HeaderPhaseFailed(PProtocolData P) {
  if (P->LogFile != nullptr) P->LogFile(P, lfReceiveFail);
  P->YmodemState = ryFinished;
}

void ReceiveStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  Interrupted(P, Msg, wParam, false);
  if (P->YmodemState != ryReceiveXmodem) apHandleStatus(P, wParam);
  const bool timeout = IsTrigger(wParam, P->TimeoutTrigger);
  switch (P->YmodemState) {
    case ryInitial:
      P->FileLength = 0;
      P->BytesRemaining = 0;
      P->BytesTransferred = 0;
      P->ElapsedTicks = 0;
      P->BlockNum = 0;
      P->HandshakeAttempt = 0;
      P->PathName[0] = 0;
      std::memset(P->HeaderBlock, 0, YmodemHeaderSize);
      xpSet1KMode(P, false);
      P->CRCMode = true;
      P->BlockCheckMethod = bcmCrc16;
      P->OverheadLen = 4;
      // Noise in a file's data says nothing of the header phase: a repeated end of that
      // file must still be taken for one.
      P->NoiseSeen = false;
      ArmTimeout(P, ReceiverStartDelay);
      P->YmodemState = ryDelay;
      break;

    case ryDelay:
      if (!timeout && CharReady(P) && P->BatchStarted) {
        // Nothing is due before our handshake but the end of the file before, again; any
        // other byte (a cancel) waits for the handshake's reply.
        bool eot = false;
        std::uint8_t c = 0;
        while (Disp(P) != nullptr && Disp(P)->PeekBlock(&c, 1) == 1 && c == cEot) {
          GetByte(P);
          eot = true;
        }
        if (eot) {
          AckRepeatedEnd(P);
          ArmTimeout(P, ReceiverStartDelay);
        }
      } else if (timeout) {
        P->HandshakeChar = P->GMode ? ChrG : ChrC;
        xpSendHandshakeChar(P, P->HandshakeChar);
        P->EotCount = 0;
        P->CanCount = 0;
        ArmTimeout(P, P->HandshakeWait);
        P->YmodemState = ryWaitForHSReply;
      }
      break;

    case ryWaitForHSReply:
      if (!timeout && CharReady(P)) {
        if (P->GMode) P->MaxBlockErrors = 0;
        P->TimerStarted = false;
        P->YmodemState = ryWaitForBlockStart;
      } else if (timeout) {
        if (++P->HandshakeAttempt > P->HandshakeRetry) {
          apProtocolError(P, ecTimeout);
          HeaderPhaseFailed(P);
          break;
        }
        if (P->BlockErrors > P->MaxBlockErrors) P->HandshakeChar = cNak;
        xpSendHandshakeChar(P, P->HandshakeChar);
        ArmTimeout(P, P->HandshakeWait);
      }
      break;

    case ryWaitForBlockStart:
      if (!timeout && CharReady(P)) {
        std::uint8_t c = 0;
        const bool found = xpCheckForBlockStart(P, c);
        // Noise where a header was due may be a header whose start was lost.
        if (P->NoiseSinceReply) P->HeaderMissed = true;
        if (!found) break;
        if (c == cEot && P->BatchStarted) {
          AckRepeatedEnd(P);
          P->YmodemState = ryInitial;
          break;
        }
        switch (xpProcessBlockStart(P, c)) {
          case pbs128:
          case pbs1024:
            if (!P->TimerStarted) {
              NewTimer(P->Timer, 1);
              P->TimerStarted = true;
            }
            ArmTimeout(P, P->BlockWait);
            P->YmodemState = ryCollectBlock;
            break;
          case pbsCancel: HeaderPhaseFailed(P); break;
          case pbsEOT:
            // Before the first file an end of transmission ends a file whose header we
            // missed: a batch ends with an empty header, never so. Taken for the end, it
            // would pass a batch with none of its files as received.
            apProtocolError(P, ecProtocolError);
            P->ProtocolStatus = psProtocolError;
            xpCancel(P);
            HeaderPhaseFailed(P);
            break;
          default: break;
        }
      } else if (timeout) {
        if (TooManyHeaderErrors(P))
          HeaderPhaseFailed(P);
        else
          P->YmodemState = ryInitial;
      }
      break;

    case ryCollectBlock:
      if (!timeout && CharReady(P)) {
        if (xpCollectBlock(P, P->HeaderBlock)) P->YmodemState = ryProcessBlock;
      } else if (timeout) {
        P->HeaderMissed = true;
        if (TooManyHeaderErrors(P))
          HeaderPhaseFailed(P);
        else
          P->YmodemState = ryInitial;
      }
      break;

    case ryProcessBlock: {
      P->BlockNum = 0;
      std::uint32_t size = 0;
      xpReceiveBlock(P, P->HeaderBlock, size, P->HandshakeChar);
      if (P->ProtocolError != 0) {  // the cancel sequence has gone
        HeaderPhaseFailed(P);
        break;
      }
      xpSendHandshakeChar(P, P->HandshakeChar);
      if (P->ProtocolStatus != psOK) {
        P->HeaderMissed = true;
        if (P->GMode) {
          xpCancel(P);
          xpStreamingBlockFailed(P, P->HeaderBlock);
          HeaderPhaseFailed(P);
        } else {
          ArmTimeout(P, P->HandshakeWait);
          P->YmodemState = ryWaitForHSReply;
        }
        break;
      }
      const std::uint8_t* data = P->HeaderBlock + 2;
      if (std::all_of(data, data + EndOfBatchZeros, [](std::uint8_t b) { return b == 0; })) {
        if (P->HeaderMissed) {
          // The header we missed may have been a file's that its sender gave up: the
          // files we have may not be all of the batch.
          apProtocolError(P, ecProtocolError);
          P->ProtocolStatus = psProtocolError;
          HeaderPhaseFailed(P);
          break;
        }
        // The batch ends well when its files did; the status stays the last file's.
        if (P->BatchStarted) P->ProtocolStatus = psEndFile;
        P->YmodemState = ryFinished;
        break;
      }
      if (!ParseHeader(P)) {
        // A name that would leave the destination folder, or that names nothing.
        xpCancel(P);
        P->ProtocolStatus = psFileRejected;
        if (P->LogFile != nullptr) P->LogFile(P, lfReceiveSkip);
        P->YmodemState = ryFinished;
        break;
      }
      P->HeaderMissed = false;
      P->YmodemState = ryPrepXmodem;
      break;
    }

    case ryPrepXmodem:
      // The data's handshake has its retries as the header's had; the stream allows no
      // error once it runs.
      P->MaxBlockErrors = DefMaxBlockErrors;
      P->XmodemState = rxInitial;
      FreeDataBlock(P);
      apResetStatus(P);
      P->ProtocolStatus = psProtocolHandshake;
      P->FileLength = P->SavedLength;
      P->BytesRemaining = P->SavedLength;
      P->YmodemState = ryReceiveXmodem;
      if (xpRunReceiveSteps(P, MsgFromYmodem, 0)) AfterFileReceived(P);
      break;

    case ryReceiveXmodem:
      if (xpRunReceiveSteps(P, Msg, wParam)) AfterFileReceived(P);
      break;

    case ryFinished:
      if (P->FileOpen && P->FinishWriting != nullptr) P->FinishWriting(P);
      FreeDataBlock(P);
      apShowLastStatus(P);
      apSignalFinish(P);
      P->YmodemState = ryDone;
      break;

    default: break;
  }
}

bool ReceiveAgain(PProtocolData P) {
  switch (P->YmodemState) {
    case ryInitial:
    case ryProcessBlock:
    case ryPrepXmodem:
    case ryFinished: return true;
    case ryWaitForHSReply:
    case ryWaitForBlockStart:
    case ryCollectBlock: return CharReady(P);
    default: return false;
  }
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------

std::int32_t ypInit(PProtocolData& P, TSioCustomComPort* ComPort, bool Use1K, bool UseGMode, std::uint32_t Options) {
  P = nullptr;
  if (ComPort != nullptr && ComPort->OutSize() < YmodemHeaderSize) return ecOutputBufferTooSmall;
  if (apInitProtocolData(P, ComPort, Options) != ecOK) return ecOutOfMemory;
  return ypReinit(P, Use1K, UseGMode);
}

std::int32_t ypReinit(PProtocolData P, bool Use1K, bool UseGMode) {
  P->HeaderBlock = new std::uint8_t[YmodemHeaderSize]();
  P->ProtocolType = ptYmodem;
  // The setters fix the modes, the block size, the start byte and the turn delay.
  xpSetCRCMode(P, true);
  xpSet1KMode(P, Use1K);
  xpSetGMode(P, UseGMode);
  P->BlockWait = DefBlockWait;
  P->MaxBlockErrors = DefMaxBlockErrors;
  P->Overhead = 5;
  P->Use128ByteBlocks = false;
  P->BatchProtocol = true;
  apResetReadWriteHooks(P);
  return ecOK;
}

void ypDonePart(PProtocolData P) {
  P->HeaderBlock = nullptr;
  P->BatchProtocol = false;
}

void ypDone(PProtocolData& P) {
  if (P != nullptr) ypDonePart(P);
  apDoneProtocol(P);
}

std::int32_t ypSet128ByteBlocks(PProtocolData P, bool Enable) {
  if (P->ProtocolType != ptYmodem) return ecBadProtocolFunction;
  P->Use128ByteBlocks = Enable;
  return ecOK;
}

std::string ypHeaderText(const std::string& WireName, std::int64_t Length, std::int64_t UnixTime) {
  std::string text = WireName;
  text += '\0';
  text += std::to_string(Length);
  if (UnixTime > 0) text += ' ' + engine::OctalText(UnixTime, 12);
  return text;
}

// ---- Sending -----------------------------------------------------------------------------

void ypPrepareTransmit(PProtocolData P) {
  StartHandshake(P);
  P->XCancelSent = false;
  P->YmodemState = tyInitial;
  if (P->HeaderBlock == nullptr) P->HeaderBlock = new std::uint8_t[YmodemHeaderSize]();
  xpFlushInKeepingHandshake(P);
}

std::int32_t ypTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::YmodemState, tyDone, tyInitial, dsttyInitial,
                         TransmitStep, TransmitAgain);
}

// ---- Receiving ---------------------------------------------------------------------------

void ypPrepareReceive(PProtocolData P) {
  apResetStatus(P);
  P->ProtocolError = 0;
  P->HeaderMissed = false;
  apShowFirstStatus(P);
  P->ForceStatus = false;
  P->TimerStarted = false;
  P->YmodemState = ryInitial;
  if (P->HeaderBlock == nullptr) P->HeaderBlock = new std::uint8_t[YmodemHeaderSize]();
}

std::int32_t ypReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::YmodemState, ryDone, tyInitial, dsttyInitial,
                         ReceiveStep, ReceiveAgain);
}
