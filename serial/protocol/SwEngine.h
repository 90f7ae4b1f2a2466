// What the protocol engines share besides the framework of SwAbsPcl.h: the line through
// the running transfer's dispatcher (nothing happens once the port has gone) and the frame
// of a state routine. For the engines' units only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "serial/core/SlConst.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SwAbsPcl.h"

namespace engine {

inline TSioBaseDispatcher* Disp(PProtocolData P) { return P->Dispatcher; }

inline bool CharReady(PProtocolData P) { return Disp(P) != nullptr && Disp(P)->CharReady(); }

// The next received byte, or -1.
inline std::int32_t GetByte(PProtocolData P) {
  if (Disp(P) == nullptr) return -1;
  const std::int32_t c = Disp(P)->GetChar();
  return c < 0 ? -1 : c;
}

// A block the port refused because it hung up is the line's loss, as its hang-up trigger
// tells it a moment later: ecAbortNoCarrier.
inline std::int32_t Put(PProtocolData P, const void* Data, std::uint32_t Length) {
  TSioBaseDispatcher* d = Disp(P);
  if (d == nullptr) return ecCommNotOpen;
  const std::int32_t result = d->PutBlock(Data, Length);
  return result == ecPutBlockFail && d->CheckHangUp() ? ecAbortNoCarrier : result;
}

inline void PutByte(PProtocolData P, std::uint8_t C) { Put(P, &C, 1); }

inline bool IsTrigger(std::uint32_t wParam, std::int32_t Handle) {
  return Handle > 0 && wParam == static_cast<std::uint32_t>(Handle);
}

inline void ArmTimeout(PProtocolData P, std::int32_t Ticks) {
  if (Disp(P) != nullptr && P->TimeoutTrigger > 0) Disp(P)->SetTimerTrigger(P->TimeoutTrigger, Ticks, true);
}

// Waits for the output buffer to empty, or Ticks.
inline void ArmDrain(PProtocolData P, std::int32_t Ticks) {
  ArmTimeout(P, Ticks);
  if (Disp(P) != nullptr && P->OutBuffUsedTrigger > 0) Disp(P)->SetStatusTrigger(P->OutBuffUsedTrigger, 0, true);
}

inline bool HasRoom(PProtocolData P, std::uint32_t need) {
  return Disp(P) == nullptr || Disp(P)->OutBuffFree() >= static_cast<std::int32_t>(need);
}

// Nanoseconds the line still needs for what was written (the port's estimate, 0 without a
// port). A wait for an answer counts from then, not from the write: at a low rate a
// driver's queue, or the ring behind it, holds many seconds.
std::int64_t PendingLineNs(PProtocolData P);
// The same in ticks, rounded up.
std::int32_t PendingLineTicks(PProtocolData P);

inline bool Drained(PProtocolData P) { return Disp(P) == nullptr || Disp(P)->OutBuffUsed() == 0; }

// The end of a wait armed by ArmDrain: the output has gone, or its time is up.
inline bool DrainOver(PProtocolData P, std::uint32_t wParam, bool timeout) {
  return Drained(P) || timeout || IsTrigger(wParam, P->OutBuffUsedTrigger);
}

// The running transfer's output buffer holds less than Min bytes: the ring it opened with,
// or before that the port's setting.
inline bool OutRingBelow(PProtocolData P, std::uint32_t Min) {
  if (Disp(P) == nullptr) return P->ComPort != nullptr && P->ComPort->OutSize() < Min;
  std::uint32_t in = 0, out = 0;
  Disp(P)->BufferSizes(in, out);
  return out < Min;
}

// True when the line has gone: the port hung up, or the carrier-detect trigger fired and
// the carrier has gone; when the carrier came back before we looked, the watch goes on.
inline bool CarrierLost(PProtocolData P, std::uint32_t wParam) {
  if (IsTrigger(wParam, P->HangUpTrigger)) return true;
  if (!IsTrigger(wParam, P->NoCarrierTrigger) || Disp(P) == nullptr) return false;
  if (!Disp(P)->CheckDCD()) return true;
  Disp(P)->SetStatusTrigger(P->NoCarrierTrigger, msDcd, true);
  return false;
}

// The elapsed time of a file counts from here.
inline void StartTimer(PProtocolData P) {
  NewTimer(P->Timer, 1);
  P->TimerStarted = true;
}

inline void FlushOut(PProtocolData P) {
  if (Disp(P) != nullptr) Disp(P)->FlushOutBuffer();
}

// Drops what has been received so far by reading it out of the ring. The device's own
// flush is not used: on a pseudo-terminal it can also swallow bytes that arrive just after
// it, such as the reply to what is sent next.
inline void FlushIn(PProtocolData P) {
  TSioBaseDispatcher* d = Disp(P);
  if (d == nullptr) return;
  std::uint8_t junk[256];
  for (std::int32_t n; (n = d->InBuffUsed()) > 0;)
    if (d->GetBlock(junk, static_cast<std::uint32_t>(std::min<std::int32_t>(n, sizeof junk))) <= 0) break;
}

inline void CountBlockError(PProtocolData P) {
  ++P->BlockErrors;
  ++P->TotalErrors;
}

// Counts one error; true, with -6008 and status 4712, once there have been too many.
inline bool TooManyErrors(PProtocolData P) {
  CountBlockError(P);
  if (P->BlockErrors <= P->MaxBlockErrors) return false;
  apProtocolError(P, ecTooManyErrors);
  P->ProtocolStatus = psProtocolError;
  P->ForceStatus = true;
  return true;
}

// The start of a transfer that opens with a handshake: counters cleared and the handshake
// shown as the first status, with no status forced and no timer running yet.
inline void StartHandshake(PProtocolData P) {
  apResetStatus(P);
  P->ProtocolStatus = psProtocolHandshake;
  apShowFirstStatus(P);
  P->ForceStatus = false;
  P->TimerStarted = false;
}

inline void FreeDataBlock(PProtocolData P) { P->DataBlock = nullptr; }

// ---- Names, lengths and times of the batch engines (SwEngine.cpp) ----

std::string LowerCase(std::string s);
// The modification time of the file being sent (open as WorkFile), to the second.
std::int64_t SendTimeOf(PProtocolData P);
// The local path of a name from the peer ("\" taken as a separator too), inside
// DestDirectory; empty when the name could leave it or names nothing. Without
// HonorDirectory only its last part counts.
std::string LocalPathOf(PProtocolData P, std::string name);
// The folders of a received path that do not exist yet.
void MakeFolders(const std::string& path);
// A decimal length; 0 (unknown) when empty, not a number or beyond the engines' range.
std::int32_t ParseLength(const std::string& text);
// Octal seconds; 0 when not a number or out of range.
std::int64_t ParseOctalTime(const std::string& text);
// Octal digits of t, at least Width of them.
std::string OctalText(std::int64_t t, std::size_t Width);
// Gives the file the time (seconds since 1970 UTC); 0 or the code to report.
std::int32_t SetFileTime(const std::string& path, std::int64_t t);

// A step whose internal statuses First to Last (between the steps of a state routine) are
// never left for the component to see.
template <class Step>
auto StepClearing(Step step, std::int32_t First, std::int32_t Last) {
  return [step, First, Last](PProtocolData P, std::uint32_t Msg, std::uint32_t wParam) {
    step(P, Msg, wParam);
    if (P->ProtocolStatus >= First && P->ProtocolStatus <= Last) P->ProtocolStatus = psOK;
  };
}

// Steps a machine from one notification until it waits or reaches DoneState. State is the
// engine's state field, FirstState/FirstSubType its first state and dispatch-log subtype;
// Step(P, Msg, wParam) runs one state, Again(P) tells whether the next runs at once.
template <class Step, class Again>
void RunSteps(PProtocolData P, std::uint32_t Msg, std::uint32_t wParam, std::uint8_t TProtocolData::*State,
              std::uint8_t DoneState, std::uint8_t FirstState, TDispatchSubType FirstSubType, Step step, Again again) {
  if (Msg == MsgTriggerAvail) wParam = 0;
  for (;;) {
    apLogState(P, apDispatchType(P->ProtocolType), static_cast<TDispatchSubType>(FirstSubType + (P->*State - FirstState)));
    step(P, Msg, wParam);
    if (P->*State == DoneState || !again(P)) break;
    Msg = MsgTriggerAvail;
    wParam = 0;
  }
}

// One call of a state routine: the record of lParam's port, held under its lock while the
// steps run. 1 once the machine is done.
template <class Step, class Again>
std::int32_t RunStateRoutine(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam,
                             std::uint8_t TProtocolData::*State, std::uint8_t DoneState, std::uint8_t FirstState,
                             TDispatchSubType FirstSubType, Step step, Again again) {
  TSioBaseDispatcher* d = nullptr;
  PProtocolData P = nullptr;
  if (!apFindProtocolData(lParam, d, P)) return 0;
  std::lock_guard guard(P->DataLock);
  if (P->*State == DoneState) return 1;
  if (P->Dispatcher == nullptr) P->Dispatcher = d;
  RunSteps(P, Msg, wParam, State, DoneState, FirstState, FirstSubType, step, again);
  return P->*State == DoneState ? 1 : 0;
}

}  // namespace engine
