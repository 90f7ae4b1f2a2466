#include "serial/protocol/SwAscii.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "serial/core/SlConst.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SwEngine.h"

namespace {

using namespace engine;

constexpr std::uint8_t cCR = 13;
constexpr std::uint8_t cLF = 10;
constexpr std::uint8_t cSub = 0x1A;  // the end-of-file marker of a text file

bool SuppressCtrlZ(PProtocolData P) { return (P->Flags & apAsciiSuppressCtrlZ) != 0; }

// A piece is read into DataBlock and may grow by one byte while it is collected.
std::uint32_t PieceLen(PProtocolData P) { return std::min(P->BlockLen, AsciiBufferSize - 1); }

bool AllocateBlock(PProtocolData P) {
  if (P->DataBlock == nullptr) P->DataBlock = new (std::nothrow) std::uint8_t[AsciiBufferSize]();
  return P->DataBlock != nullptr;
}

// The bytes c stands for on the line (sending) or in the file (receiving), into out;
// how many. The end marker is left to the caller.
std::uint32_t Translate(PProtocolData P, std::uint8_t c, std::uint8_t* out) {
  const auto pair = [out] {
    out[0] = cCR;
    out[1] = cLF;
    return 2u;
  };
  if (c == cLF) {
    if (P->LFTranslation == aetAddCRBefore) return pair();
    if (P->LFTranslation == aetStrip) return 0;
  } else if (c == cCR) {
    if (P->CRTranslation == aetAddLFAfter) return pair();
    if (P->CRTranslation == aetStrip) return 0;
  }
  out[0] = c;
  return 1;
}

// What a step looks at first: a cancel from the user or a lost carrier ends the transfer
// in the finished state given; neither direction has anything to tell the peer. True when
// the step was woken by its time-out.
bool BeginStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam, std::uint8_t finished) {
  const auto stop = [&](std::int32_t status) {
    P->ProtocolStatus = status;
    FlushOut(P);
    P->ForceStatus = false;
    P->AsciiState = finished;
  };
  if (Msg == MsgProtocolCancel) {
    stop(psCancelRequested);
  } else if (CarrierLost(P, wParam)) {
    stop(psAbortNoCarrier);
  }
  apHandleStatus(P, wParam);
  return IsTrigger(wParam, P->TimeoutTrigger);
}

// ---- Sending ----

// Bytes the current piece puts on the line.
std::uint32_t PieceOutput(PProtocolData P) {
  std::uint8_t out[2];
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < P->CurBlockLen; ++i) {
    const std::uint8_t c = P->DataBlock[i];
    if (c == cSub) {
      if (SuppressCtrlZ(P)) break;
      continue;
    }
    n += Translate(P, c, out);
  }
  return n;
}

// Room for the whole piece before its first byte goes: a piece interrupted by a line delay
// then never finds the ring too full for its rest, as only the ring's drain changes it.
std::uint32_t RoomNeeded(PProtocolData P) { return std::max(P->BlockLen, PieceOutput(P)) + 1; }


void CheckFreeSpace(PProtocolData P) {
  TSioBaseDispatcher* d = Disp(P);
  const std::uint32_t need = RoomNeeded(P);
  if (!HasRoom(P, need)) {
    ArmTimeout(P, P->TransmitTimeout);
    if (P->OutBuffFreeTrigger > 0) d->SetStatusTrigger(P->OutBuffFreeTrigger, need, true);
    P->AsciiState = taWaitFreeSpace;
  } else {
    P->AsciiState = taSendBlock;
  }
}

void BeginDrain(PProtocolData P) {
  ArmDrain(P, P->TransmitTimeout);
  P->AsciiState = taFinishDrain;
}

enum class PieceResult { Done, Delayed, Failed };

// Sends the current piece from SendIndex on. Bytes are gathered and put to the ring in one
// go before every wait and at the end, so an unpaced file goes as fast as the line.
PieceResult SendPiece(PProtocolData P, std::uint32_t& waited) {
  std::uint8_t out[2 * AsciiBufferSize];
  std::uint32_t n = 0;
  const auto flush = [&] {
    const std::int32_t result = n > 0 ? Put(P, out, n) : 0;
    n = 0;
    if (result < 0) {
      FlushOut(P);
      apProtocolError(P, result);
    }
    return result >= 0;
  };
  // False when the delay is left to the time-out trigger.
  const auto pace = [&](std::uint32_t ms, std::uint32_t ticks) {
    if (waited + ms >= P->MaxAccumDelay) {
      ArmTimeout(P, static_cast<std::int32_t>(ticks));
      P->AsciiState = taSendDelay;
      return false;
    }
    DelayMS(ms);
    waited += ms;
    return true;
  };

  while (P->SendIndex < P->CurBlockLen) {
    const std::uint8_t c = P->DataBlock[P->SendIndex++];
    if (c == cSub) {
      // The marker ends the text: it never goes out, and with the option neither does
      // the rest of its piece.
      if (SuppressCtrlZ(P)) P->SendIndex = P->CurBlockLen;
      continue;
    }
    const std::uint32_t k = Translate(P, c, out + n);
    if (k == 0) continue;
    n += k;
    P->BytesTransferred += static_cast<std::int32_t>(k);
    P->BytesRemaining = std::max(P->BytesRemaining - static_cast<std::int32_t>(k), 0);
    if (c == P->EOLChar && P->LineDelay > 0) {
      if (!flush()) return PieceResult::Failed;
      if (!pace(P->LineDelay, P->LineDelayTicks)) return PieceResult::Delayed;
    }
    if (P->CharDelay > 0) {
      if (!flush()) return PieceResult::Failed;
      if (!pace(P->CharDelay, P->CharDelayTicks)) return PieceResult::Delayed;
    }
  }
  return flush() ? PieceResult::Done : PieceResult::Failed;
}

void TransmitStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam, std::uint32_t& waited) {
  const bool timeout = BeginStep(P, Msg, wParam, taFinished);
  switch (P->AsciiState) {
    case taInitial:
      if (P->LogFile != nullptr) P->LogFile(P, lfTransmitStart);
      if (!AllocateBlock(P)) {
        apProtocolError(P, ecOutOfMemory);
        P->AsciiState = taFinished;
        break;
      }
      P->FileOfs = 0;
      if (P->PrepareReading != nullptr) P->PrepareReading(P);
      if (P->ProtocolError != 0) {
        P->AsciiState = taFinished;
        break;
      }
      NewTimer(P->Timer, 1);
      P->TimerStarted = true;
      P->AsciiState = taGetBlock;
      ArmTimeout(P, P->TransmitTimeout);
      break;

    case taGetBlock:
      P->CurBlockLen = PieceLen(P);
      P->NoMoreData =
          P->ReadProtocolBlock != nullptr ? P->ReadProtocolBlock(P, P->DataBlock, P->CurBlockLen) : true;
      if (P->ProtocolError != 0) {
        // A piece that cannot be read ends the transfer with its code, not as a short file.
        P->AsciiState = taFinished;
      } else if (P->CurBlockLen == 0) {
        // Nothing more to read (an empty file, or a reader that finds the end only now):
        // what went before must still leave the ring.
        BeginDrain(P);
      } else {
        P->SendIndex = 0;
        CheckFreeSpace(P);
      }
      break;

    // Both waits look at the ring themselves too: a time-out that comes with the
    // condition met is no failure.
    case taWaitFreeSpace:
      if (IsTrigger(wParam, P->OutBuffFreeTrigger) || HasRoom(P, RoomNeeded(P))) {
        P->AsciiState = taSendBlock;
      } else if (timeout) {
        apProtocolError(P, ecTimeout);
        P->AsciiState = taFinished;
      }
      break;

    case taSendBlock:
      switch (SendPiece(P, waited)) {
        case PieceResult::Failed: P->AsciiState = taFinished; break;
        case PieceResult::Delayed: break;
        case PieceResult::Done:
          ++P->BlockNum;
          P->FileOfs += static_cast<std::int32_t>(PieceLen(P));
          if (P->TimerStarted) P->ElapsedTicks = ElapsedTime(P->Timer);
          P->ForceStatus = true;
          if (P->NoMoreData)
            BeginDrain(P);
          else
            P->AsciiState = taGetBlock;
          break;
      }
      break;

    case taSendDelay:
      if (timeout) P->AsciiState = taSendBlock;
      break;

    case taFinishDrain:
      // The file has been sent once the device has sent it too: its driver's queue is part
      // of the output. A pseudo-terminal keeps what it took for its far end.
      if (IsTrigger(wParam, P->OutBuffUsedTrigger) || Drained(P)) {
        TSioBaseDispatcher* d = Disp(P);
        if (d == nullptr || d->DeviceOutQueue() <= 0) {
          P->ProtocolStatus = psEndFile;
          P->AsciiState = taFinished;
        } else if (d->DeviceOutOverdue()) {
          apProtocolError(P, ecTimeout);
          P->AsciiState = taFinished;
        } else {
          // Nothing wakes the step while the device sends: look again a tick later. The
          // device's own bound replaces the transmit time-out, as the ring is empty.
          ArmTimeout(P, 1);
        }
      } else if (timeout) {
        apProtocolError(P, ecTimeout);
        P->AsciiState = taFinished;
      }
      break;

    case taFinished: {
      // Only a drained ring is a success: a cancel has no error code until the finish.
      const bool ok = P->ProtocolError == 0 && P->ProtocolStatus == psEndFile;
      if (!ok) FlushIn(P);
      if (P->FinishReading != nullptr) P->FinishReading(P);
      if (P->LogFile != nullptr) P->LogFile(P, ok ? lfTransmitOk : lfTransmitFail);
      P->AsciiState = taDone;
      apShowLastStatus(P);
      apSignalFinish(P);
      break;
    }

    default: break;
  }
}

bool TransmitAgain(PProtocolData P) {
  switch (P->AsciiState) {
    case taInitial:
    case taGetBlock:
    case taSendBlock:
    case taFinished: return true;
    default: return false;
  }
}

// ---- Receiving ----

// Takes waiting bytes into the piece; true when the piece is full or ended by the marker.
bool CollectPiece(PProtocolData P) {
  const std::uint32_t len = PieceLen(P);
  while (P->BlockPos < len && CharReady(P)) {
    const std::int32_t got = GetByte(P);
    if (got < 0) break;
    if (!P->TimerStarted) {
      NewTimer(P->Timer, 1);
      P->TimerStarted = true;
    }
    const auto c = static_cast<std::uint8_t>(got);
    if (c == cSub) {
      if (!SuppressCtrlZ(P)) P->DataBlock[P->BlockPos++] = c;
      return true;
    }
    P->BlockPos += Translate(P, c, P->DataBlock + P->BlockPos);
  }
  return P->BlockPos >= len;
}

// Ends a reception; skipped means no file was opened, so there is nothing to delete.
void FinishReceive(PProtocolData P, bool skipped) {
  // Only the line's silence ends a reception well; an error, a cancel or a lost carrier
  // leaves a partial file, and the failure log lets the component delete it.
  apEndReceivedFile(P, skipped ? reSkipped : P->CtrlZReceived ? reWhole : reFailed);
  P->AsciiState = raDone;
  apShowLastStatus(P);
  apSignalFinish(P);
}

void ReceiveStep(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
  const bool timeout = BeginStep(P, Msg, wParam, raFinished);
  switch (P->AsciiState) {
    case raInitial:
      if (P->PathName[0] == 0) {
        apProtocolError(P, ecNoFilename);
        P->AsciiState = raDone;
        apShowLastStatus(P);
        apSignalFinish(P);
        break;
      }
      // PathName is local and no name crosses the line: UpcaseFileNames does not apply.
      if (P->LogFile != nullptr) P->LogFile(P, lfReceiveStart);
      if (P->AcceptFile != nullptr && !P->AcceptFile(P, P->PathName)) {
        FlushOut(P);
        P->ProtocolStatus = psFileRejected;
        FinishReceive(P, true);
        break;
      }
      if (!AllocateBlock(P)) {
        apProtocolError(P, ecOutOfMemory);
        FinishReceive(P, true);
        break;
      }
      if (P->PrepareWriting != nullptr) P->PrepareWriting(P);
      if (P->ProtocolError != 0 || P->ProtocolStatus == psCantWriteFile) {
        if (P->ProtocolStatus == psCantWriteFile && P->ProtocolError == 0) P->ProtocolError = ecCantWriteFile;
        FlushOut(P);
        FinishReceive(P, true);
        break;
      }
      P->FileOfs = 0;
      P->BlockNum = 1;
      P->BlockPos = 0;
      P->ForceStatus = true;
      ArmTimeout(P, P->EOFTimeout);
      P->AsciiState = raCollectBlock;
      break;

    case raCollectBlock:
      // A time-out with bytes waiting came in the same pass as they did: not silence.
      if (timeout && !CharReady(P)) {
        P->CtrlZReceived = true;
        P->AsciiState = raProcessBlock;
      } else if (CharReady(P)) {
        // The silence that ends the file is counted from the last byte, not from the last
        // piece: a slow sender must not be cut off within a line.
        ArmTimeout(P, P->EOFTimeout);
        if (CollectPiece(P)) P->AsciiState = raProcessBlock;
      }
      break;

    case raProcessBlock: {
      // A received end marker only ends its piece; the file goes on until the line falls
      // silent, as a sender may have more to say after it.
      const std::uint32_t len = P->BlockPos;
      P->BytesTransferred += static_cast<std::int32_t>(len);
      if (P->TimerStarted) P->ElapsedTicks = ElapsedTime(P->Timer);
      if (len > 0) {
        const bool failed = P->WriteProtocolBlock != nullptr && P->WriteProtocolBlock(P, P->DataBlock, len);
        if (failed || P->ProtocolError != 0) {
          P->AsciiState = raFinished;
          break;
        }
      }
      P->FileOfs += static_cast<std::int32_t>(len);
      ArmTimeout(P, P->EOFTimeout);
      P->ForceStatus = true;
      P->BlockPos = 0;
      P->AsciiState = P->CtrlZReceived ? raFinished : raCollectBlock;
      break;
    }

    case raFinished: FinishReceive(P, false); break;

    default: break;
  }
}

bool ReceiveAgain(PProtocolData P) {
  switch (P->AsciiState) {
    case raCollectBlock: return CharReady(P);
    case raProcessBlock:
    case raFinished: return true;
    default: return false;
  }
}

std::uint32_t MsToTicks(std::uint32_t ms) {
  return ms / static_cast<std::uint32_t>(MsPerTick) + (ms % static_cast<std::uint32_t>(MsPerTick) != 0 ? 1 : 0);
}

}  // namespace

// ---- Set-up ------------------------------------------------------------------------------

std::int32_t spInit(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options) {
  P = nullptr;
  if (ComPort != nullptr && ComPort->OutSize() < AsciiBufferSize) return ecOutputBufferTooSmall;
  if (apInitProtocolData(P, ComPort, Options) != ecOK) return ecOutOfMemory;
  const std::int32_t result = spReinit(P);
  if (result != ecOK) apDoneProtocol(P);
  return result;
}

std::int32_t spReinit(PProtocolData P) {
  // The record may come from another engine, whose buffer has another size.
  FreeDataBlock(P);
  if (!AllocateBlock(P)) return ecOutOfMemory;
  P->ProtocolType = ptAscii;
  P->BlockLen = AsciiBlockLen;
  P->BlockCheckMethod = bcmNone;
  P->EOFTimeout = DefAsciiEOFTimeout;
  // Nothing but the text goes on the line and nothing answers it.
  P->Overhead = 0;
  P->TurnDelay = 0;
  P->CtrlZReceived = false;
  P->CharDelay = 0;
  P->LineDelay = 0;
  P->CharDelayTicks = 0;
  P->LineDelayTicks = 0;
  P->MaxAccumDelay = DefAsciiMaxAccumDelay;
  P->SendIndex = 0;
  P->CRTranslation = aetNone;
  P->LFTranslation = aetNone;
  P->EOLChar = DefAsciiEOLChar;
  P->AsciiState = taInitial;
  apResetReadWriteHooks(P);
  return ecOK;
}

void spDonePart(PProtocolData P) {
  if (P == nullptr) return;
  std::lock_guard guard(P->DataLock);
  FreeDataBlock(P);
}

void spDone(PProtocolData& P) {
  spDonePart(P);
  apDoneProtocol(P);
}

// ---- Settings ----------------------------------------------------------------------------

std::int32_t spSetDelays(PProtocolData P, std::uint32_t CharDelay, std::uint32_t LineDelay) {
  if (P->ProtocolType != ptAscii) return ecBadProtocolFunction;
  P->CharDelay = CharDelay;
  P->LineDelay = LineDelay;
  P->CharDelayTicks = MsToTicks(CharDelay);
  P->LineDelayTicks = MsToTicks(LineDelay);
  return ecOK;
}

std::int32_t spSetEOLChar(PProtocolData P, std::uint8_t C) {
  if (P->ProtocolType != ptAscii) return ecBadProtocolFunction;
  P->EOLChar = C;
  return ecOK;
}

std::int32_t spSetEOLTranslation(PProtocolData P, std::uint8_t CR, std::uint8_t LF) {
  if (P->ProtocolType != ptAscii) return ecBadProtocolFunction;
  P->CRTranslation = CR;
  P->LFTranslation = LF;
  return ecOK;
}

std::int32_t spSetEOFTimeout(PProtocolData P, std::int32_t EOFTimeout) {
  if (P->ProtocolType != ptAscii) return ecBadProtocolFunction;
  P->EOFTimeout = EOFTimeout;
  return ecOK;
}

std::uint32_t spGetLineNumber(PProtocolData P) { return P->ProtocolType == ptAscii ? P->BlockNum : 0; }

// ---- Sending machine ---------------------------------------------------------------------

void spPrepareTransmit(PProtocolData P) {
  P->FindFirstPending = true;
  P->FileListIndex = 0;
  apResetStatus(P);
  apShowFirstStatus(P);
  if (!apFirstFileToSend(P)) return;
  // No name goes to the peer, so UpcaseFileNames has nothing to change.
  P->CtrlZReceived = false;
  P->BlockNum = 0;
  P->ForceStatus = true;
  P->ProtocolError = 0;
  P->NoMoreData = false;
  P->TimerStarted = false;
  P->SendIndex = 0;
  P->AsciiState = taInitial;
}

std::int32_t spTransmit(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  // The delay spent in place during this call: pacing never holds the dispatch thread (and
  // a cancel waiting for the record) longer than MaxAccumDelay.
  std::uint32_t waited = 0;
  const auto step = [&waited](PProtocolData P, std::uint32_t m, std::uint32_t w) { TransmitStep(P, m, w, waited); };
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::AsciiState, taDone, taInitial, dsttaInitial, step,
                         TransmitAgain);
}

// ---- Receiving machine -------------------------------------------------------------------

void spPrepareReceive(PProtocolData P) {
  P->AsciiState = raInitial;
  P->CtrlZReceived = false;
  apResetStatus(P);
  apShowFirstStatus(P);
  P->ProtocolError = 0;
  P->ForceStatus = false;
  P->TimerStarted = false;
}

std::int32_t spReceive(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam) {
  return RunStateRoutine(Msg, wParam, lParam, &TProtocolData::AsciiState, raDone, taInitial, dsttaInitial,
                         ReceiveStep, ReceiveAgain);
}
