/*
 * Runs file transfers by keeping one protocol record, data_, which the XMODEM, YMODEM, ZMODEM,
 * Kermit and ASCII engines drive over the assigned com port. The engines post their progress to a
 * hidden message window. WindowProc reaches the component through a shared TLink that the
 * destructor clears, so late messages are dropped, and forwards them to user events, the status
 * display and the history log. While an engine is selected its options live in the record, and
 * otherwise they are kept in member fields; SetProtocolType saves the old engine's options and
 * pushes the new engine's. Cancelling, a port close, a port change and destruction all stop a
 * running step under the record's DataLock and then drain the port's output. Status displays and
 * logs are linked to protocols in both directions.
 */
#include "serial/protocol/SlProtcl.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>

#include "serial/core/SlConst.h"
#include "serial/core/SlExcept.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SwAscii.h"
#include "serial/protocol/SwKermit.h"
#include "serial/protocol/SwTPcl.h"
#include "serial/protocol/SwXModem.h"
#include "serial/protocol/SwYModem.h"

// Shared with the window callback, so the callback can still find out that the component is gone
// after its destruction.
struct TSioCustomProtocol::TLink {
  TSioCustomProtocol* protocol = nullptr;
};

namespace {

// Total time DrainOutput may wait across all its phases.
constexpr int kDrainMs = 1000;
// Extra wait for a device whose transmitter state cannot be read.
constexpr int kPtyGraceMs = 50;
// A Send-Init field carries a number as one printable character.
constexpr std::uint32_t kMaxInitField = 94;

std::int32_t Check(std::int32_t result) { return CheckException(result); }

// Puts the port handle in the high 16 bits, the same layout SendNotify uses for lParam. Example:
// handle 3 gives 0x30000.
std::int32_t PortParam(const TSioBaseDispatcher& d) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(d.Handle()) << 16);
}

// The codes travel in the low 16 bits of wParam.
std::int32_t SignedCode(std::uintptr_t wParam) {
  // Example: a wParam of 0xFFFE becomes -2, so negative error codes survive the trip.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(wParam & 0xFFFFu));
}

// Up to the normal limit plain packets; above it long packets, with the normal length at
// its maximum for a peer that has none.
std::int32_t SetKermitLengths(PProtocolData p, std::uint32_t maxLen) {
  // When dropping to plain packets, the long length is zeroed before the normal length is set.
  if (maxLen <= KMaxPacketLen) {
    const std::int32_t result = kpSetMaxLongPacketLen(p, 0);
    return result != ecOK ? result : kpSetMaxPacketLen(p, maxLen);
  }
  const std::int32_t result = kpSetMaxPacketLen(p, KMaxPacketLen);
  return result != ecOK ? result : kpSetMaxLongPacketLen(p, maxLen);
}

std::string CurrentDateTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  localtime_r(&now, &local);
  char text[32] = {};
  // The formatted text takes 19 characters and fits the 32-byte buffer.
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

// ---- text routines ----------------------------------------------------------------------

std::string ProtocolName(int type) {
  static const char* const names[] = {"None",    "Xmodem",  "XmodemCRC", "Xmodem1K", "Xmodem1KG",
                                      "Ymodem",  "YmodemG", "Zmodem",    "Kermit",   "Ascii"};
  // Indices follow the protocol type order, and values out of range fall back to "None".
  if (type < 0 || type > ptAscii) return names[0];
  return names[type];
}

std::string CheckNameString(int method) {
  switch (method) {
    case bcmChecksum: return "Checksum";
    case bcmChecksum2: return "Checksum2";
    case bcmCrc16: return "Crc16";
    case bcmCrc32: return "Crc32";
    case bcmCrcK: return "CrcKermit";
    // Any unknown method is reported as "No check".
    default: return "No check";
  }
}

std::string FormatMinSec(std::int32_t seconds) {
  // Negative counts show as 0:00.
  if (seconds < 0) seconds = 0;
  char secs[8];
  std::snprintf(secs, sizeof secs, "%02d", static_cast<int>(seconds % 60));
  std::string text = std::to_string(seconds / 60) + ":" + secs;
  // Pads on the left to six characters, and longer text is kept whole. Example: 125 seconds gives
  // "2:05", which becomes "  2:05".
  if (text.size() < 6) text.insert(0, 6 - text.size(), ' ');
  return text;
}

// ---- status display ----------------------------------------------------------------------

TSioAbstractStatus::TSioAbstractStatus(TSioBaseComponent* owner) : TSioBaseComponent(owner) {
  // Binds to the first protocol component of the owner that has no display yet, and stays unbound
  // if there is none.
  if (owner == nullptr) return;
  for (std::size_t i = 0; i < owner->ComponentCount(); ++i) {
    auto* p = dynamic_cast<TSioCustomProtocol*>(owner->Components(i));
    if (p != nullptr && p->StatusDisplay() == nullptr) {
      SetProtocol(p);
      break;
    }
  }
}

TSioAbstractStatus::~TSioAbstractStatus() {
  // Unlinks both sides, so the protocol keeps no pointer to a destroyed display.
  if (protocol_ != nullptr) protocol_->SetStatusDisplay(nullptr);
}

void TSioAbstractStatus::SetProtocol(TSioCustomProtocol* protocol) {
  // A non-null protocol is bound through its SetStatusDisplay, which also breaks any earlier
  // pairing on both sides. Null detaches the current protocol.
  if (protocol != nullptr)
    protocol->SetStatusDisplay(this);
  else if (protocol_ != nullptr)
    protocol_->SetStatusDisplay(nullptr);
}

// ---- history log --------------------------------------------------------------------------

TSioProtocolLog::TSioProtocolLog(TSioBaseComponent* owner) : TSioBaseComponent(owner) {
  // Binds to the first protocol component of the owner that has no log yet.
  if (owner == nullptr) return;
  for (std::size_t i = 0; i < owner->ComponentCount(); ++i) {
    auto* p = dynamic_cast<TSioCustomProtocol*>(owner->Components(i));
    if (p != nullptr && p->ProtocolLog() == nullptr) {
      SetProtocol(p);
      break;
    }
  }
}

TSioProtocolLog::~TSioProtocolLog() {
  if (protocol_ != nullptr) protocol_->SetProtocolLog(nullptr);
}

void TSioProtocolLog::SetProtocol(TSioCustomProtocol* protocol) {
  // Same pairing rules as TSioAbstractStatus::SetProtocol.
  if (protocol != nullptr)
    protocol->SetProtocolLog(this);
  else if (protocol_ != nullptr)
    protocol_->SetProtocolLog(nullptr);
}

void TSioProtocolLog::UpdateLog(std::uint16_t log) {
  // Writes nothing without a history file or protocol, and nothing for codes above lfTransmitSkip.
  if (historyName_.empty() || protocol_ == nullptr || log > lfTransmitSkip) return;
  const TSioCustomProtocol& p = *protocol_;
  const std::string name = ProtocolName(p.ProtocolType());
  // Codes up to lfReceiveSkip belong to receiving, and the rest to transmitting.
  const char* const direction = log <= lfReceiveSkip ? " receive " : " transmit ";
  std::string text;
  switch (log) {
    case lfReceiveOk:
    case lfTransmitOk: {
      const std::int32_t ticks = p.ElapsedTicks();
      const std::int32_t secs = Ticks2Secs(ticks);
      // Very short transfers report the whole file length as the rate instead of dividing by the
      // seconds.
      const std::int32_t cps = ticks <= 17 || secs <= 0 ? p.FileLength() : p.FileLength() / secs;
      text = name + direction + "finished OK " + CurrentDateTime() + " : " + p.FileName() + "\r\n" +
             "   Elapsed time: " + FormatMinSec(secs) + "   CPS: " + std::to_string(cps) +
             "   Size: " + std::to_string(p.FileLength()) + "\r\n";
      break;
    }
    case lfReceiveFail:
    case lfReceiveSkip:
    case lfTransmitFail:
    case lfTransmitSkip: {
      const char* what = log == lfReceiveFail    ? " receive failed "
                         : log == lfReceiveSkip  ? " receive skipped "
                         : log == lfTransmitFail ? " transmit failed "
                                                 : " transmit skipped ";
      text = name + what + p.FileName() + " " + p.StatusMsg(p.ProtocolStatus()) + "\r\n";
      break;
    }
    default:
      // Every remaining code up to lfTransmitSkip logs the start of a transfer.
      text = name + direction + "started on  " + CurrentDateTime() + " : " + p.FileName() + "\r\n";
      break;
  }

  // Opened for appending in binary mode, so earlier entries stay and the CR LF endings are written
  // as given.
  std::FILE* f = std::fopen(historyName_.c_str(), "ab");
  if (f == nullptr) {
    const int err = errno;
    throw EInOutError(err, std::strerror(err));
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // errno is saved before fclose, which may overwrite it.
  const int writeErr = errno;
  const bool closed = std::fclose(f) == 0;
  if (!written || !closed) {
    // A failed write reports the write's error, and otherwise the close's.
    const int err = written ? errno : writeErr;
    throw EInOutError(err, std::strerror(err));
  }

  // A failed reception leaves a partial file; -6012 means the file was someone else's.
  if (log == lfReceiveFail && p.ProtocolError() != ecCantWriteFile &&
      (deleteFailed_ == dfAlways || (deleteFailed_ == dfNonRecoverable && p.ProtocolType() != ptZmodem)))
    std::remove(p.FileName().c_str());
}

// ---- protocol component -------------------------------------------------------------------

TSioCustomProtocol::TSioCustomProtocol(TSioBaseComponent* owner)
    : TSioBaseComponent(owner), link_(std::make_shared<TLink>()) {
  // The record is set up before any other step, because everything below writes into it.
  Check(apInitProtocolData(data_, nullptr, 0));
  data_->HandshakeWait = DefHandshakeWait;
  data_->HandshakeRetry = DefHandshakeRetry;
  data_->TransmitTimeout = DefTransmitTimeout;
  data_->FinishWait = 364;
  data_->TurnDelay = 0;
  data_->Overhead = 0;
  // These options start off for every new component.
  apOptionsOff(data_, apIncludeDirectory | apHonorDirectory | apRTSLowForWrite | apAbortNoCarrier |
                          apBP2KTransmit | apAsciiSuppressCtrlZ);
  data_->UpcaseFileNames = true;

  // Attaches to a port found through the owner, if any.
  SetComPort(SearchComPort(owner));
  if (owner != nullptr) {
    for (std::size_t i = 0; i < owner->ComponentCount(); ++i) {
      TSioBaseComponent* c = owner->Components(i);
      // Links the first display and the first log in the owner that serve no protocol yet.
      if (auto* s = dynamic_cast<TSioAbstractStatus*>(c); s && !statusDisplay_ && !s->Protocol())
        SetStatusDisplay(s);
      if (auto* l = dynamic_cast<TSioProtocolLog*>(c); l && !protocolLog_ && !l->Protocol())
        SetProtocolLog(l);
    }
  }

  link_->protocol = this;
  // The window callback captures the link and not this, so a message arriving after destruction
  // finds a null protocol instead of a freed component.
  const std::shared_ptr<TLink> link = link_;
  wnd_ = CreateMsgWindow("swMsgHandler", [link](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    return WindowProc(link, msg, wParam, lParam);
  });
  // If the window cannot be made, the links and the record are undone before the error is raised.
  if (wnd_ == 0) {
    link_->protocol = nullptr;
    SetStatusDisplay(nullptr);
    SetProtocolLog(nullptr);
    apDoneProtocol(data_);
    Check(ecInternal);
  }
  // From here on the engine posts its messages to this window.
  apSetProtocolWindow(data_, wnd_);
}

TSioCustomProtocol::~TSioCustomProtocol() {
  // From here on the window delivers nothing: a dying component raises no events.
  link_->protocol = nullptr;
  // A running transfer is cancelled and its last bytes are sent while the port is still attached.
  if (CancelWaiting()) DrainOutput();
  if (TSioBaseDispatcher* d = PortDispatcher()) {
    // The engine must not find this record again once it is freed.
    std::lock_guard guard(data_->DataLock);
    void* slot = nullptr;
    // Clears the dispatcher's data slot only while it still points at this record.
    if (d->GetDataPointer(slot, 1) == 0 && slot == data_) d->SetDataPointer(nullptr, 1);
  }
  // The record is freed last, after the window, callback and links that could still reach it are
  // gone.
  DestroyMsgWindow(wnd_);
  DeregisterPortCallback();
  SetStatusDisplay(nullptr);
  SetProtocolLog(nullptr);
  apDoneProtocol(data_);
}

std::intptr_t TSioCustomProtocol::WindowProc(const std::shared_ptr<TLink>& link, std::uint32_t msg,
                                             std::uintptr_t wParam, std::intptr_t lParam) {
  // A null protocol means the component is being or has been destroyed, so the message is dropped.
  TSioCustomProtocol* self = link->protocol;
  if (self == nullptr) return 0;
  try {
    switch (msg) {
      case MsgProtocolStatus:
        self->apwProtocolStatus(static_cast<std::uint16_t>(wParam));
        return 0;
      case MsgProtocolLog:
        self->apwProtocolLog(static_cast<std::uint16_t>(wParam));
        return 0;
      case MsgProtocolNextFile: {
        std::string name;
        // Returning 1 hands the engine a next file name copied into its buffer, and 0 ends the
        // batch.
        self->apwProtocolNextFile(name);
        auto* buffer = reinterpret_cast<char*>(lParam);
        if (name.empty() || buffer == nullptr) return 0;
        apCopyName(buffer, name);
        return 1;
      }
      case MsgProtocolAcceptFile: {
        auto* buffer = reinterpret_cast<char*>(lParam);
        // The engine's buffer is read no further than NameBufferSize, even without a terminating
        // NUL.
        std::string name = buffer != nullptr ? std::string(buffer, strnlen(buffer, NameBufferSize)) : std::string();
        bool accept = true;
        self->apwProtocolAccept(accept, name);
        // Returning 0 rejects the file. Otherwise the handler may have renamed it, and the new
        // name is copied back.
        if (!accept) return 0;
        if (buffer != nullptr) apCopyName(buffer, name);
        return 1;
      }
      case MsgProtocolFinish:
        self->apwProtocolFinish(SignedCode(wParam));
        return 0;
      case MsgProtocolResume: {
        auto action = static_cast<TWriteFailAction>(wParam);
        self->apwProtocolResume(action);
        // The handler may change the action, and the changed value is returned to the engine.
        return action;
      }
      case MsgProtocolError:
        self->apwProtocolError(SignedCode(wParam));
        return 0;
      default:
        return 0;
    }
  } catch (const std::exception& e) {
    // Exceptions are reported here and not passed back into the message loop.
    ReportSioException(e);
  }
  return 0;
}

// ---- events ----------------------------------------------------------------------------------

void TSioCustomProtocol::apwProtocolAccept(bool& accept, std::string& fileName) {
  // A file is accepted unless a handler refuses it.
  accept = true;
  // The handler is copied first, so replacing it during the call does not affect this one.
  const TProtocolAcceptEvent event = onProtocolAccept_;
  if (event) event(this, accept, fileName);
}

void TSioCustomProtocol::apwProtocolError(std::int32_t errorCode) {
  const TProtocolErrorEvent event = onProtocolError_;
  if (event) event(this, errorCode);
}

void TSioCustomProtocol::apwProtocolFinish(std::int32_t errorCode) {
  // Whoever closes the port in the event still gets the last bytes to the peer.
  DrainOutput();
  // The transfer is over, so port closes no longer need to cancel it.
  DeregisterPortCallback();
  const TProtocolFinishEvent event = onProtocolFinish_;
  if (event) event(this, errorCode);
}

void TSioCustomProtocol::apwProtocolLog(std::uint16_t log) {
  if (protocolLog_ != nullptr) protocolLog_->UpdateLog(log);
  const TProtocolLogEvent event = onProtocolLog_;
  if (event) event(this, log);
}

void TSioCustomProtocol::apwProtocolNextFile(std::string& fileName) {
  const TProtocolNextFileEvent event = onProtocolNextFile_;
  // A handler fully decides the next file. Without one, the next match of the file mask is used,
  // and an empty name ends the batch.
  if (event) {
    event(this, fileName);
    return;
  }
  char buffer[NameBufferSize] = {};
  fileName = apNextFileMask(data_, buffer) ? std::string(buffer) : std::string();
}

void TSioCustomProtocol::apwProtocolResume(TWriteFailAction& resume) {
  const TProtocolResumeEvent event = onProtocolResume_;
  if (event) event(this, resume);
}

void TSioCustomProtocol::apwProtocolStatus(std::uint16_t options) {
  // Tells the display whether this is the first or last update of the transfer.
  if (statusDisplay_ != nullptr)
    statusDisplay_->UpdateDisplay((options & StatusFirst) != 0, (options & StatusLast) != 0);
  const TProtocolStatusEvent event = onProtocolStatus_;
  if (event) event(this, options);
}

void TSioCustomProtocol::apwPortCallbackEx(TSioCustomComPort* /*sender*/, TSioCallbackType kind) {
  if (kind != ctClosing && kind != ctClosed) return;
  // CancelProtocol is already stopping the transfer and drains afterwards.
  if (cancelling_) return;
  // Inside the port's close: wait for the lock without delivering other messages.
  if (CancelWaiting()) DrainOutput();
}

bool TSioCustomProtocol::CancelWaiting() {
  // Returns true only when a cancel message was actually given to a running step, and callers
  // drain the output after that.
  if (stateRoutine_ == nullptr) return false;
  // Bounded: a step that waits for the window gives up after 1000 ms.
  std::lock_guard guard(data_->DataLock);
  TSioBaseDispatcher* d = PortDispatcher();
  if (d == nullptr || data_->InProgress <= 0) return false;
  // The cancel goes to the engine's current routine with the port handle in lParam.
  stateRoutine_(MsgProtocolCancel, 0, PortParam(*d));
  return true;
}

// ---- transfers -------------------------------------------------------------------------------

void TSioCustomProtocol::StartTransmit() { Start(true); }
void TSioCustomProtocol::StartReceive() { Start(false); }

void TSioCustomProtocol::Start(bool transmit) {
  // With no protocol selected, starting does nothing.
  if (protocolType_ == ptNoProtocol) return;
  if (comPort_ == nullptr) Check(ecPortNotAssigned);
  const TProtocolRoutines& routines = ProtocolRoutines(protocolType_);
  const TProtocolFunc routine = transmit ? routines.Transmit : routines.Receive;
  const TPrepareProc prepare = transmit ? routines.PrepareTransmit : routines.PrepareReceive;
  if (routine == nullptr) Check(ecBadProtocolFunction);
  apSetProtocolPort(data_, comPort_);
  // A port close during the transfer now cancels it through apwPortCallbackEx.
  RegisterPortCallback();
  // Takes the port's baud once as the actual rate. SetActualBPS also clears the flag, so a rate
  // set by hand is kept.
  if (baudFromPort_) {
    apSetActualBPS(data_, comPort_->Baud());
    baudFromPort_ = false;
  }
  // Remembered so CancelWaiting and CancelProtocol can send the cancel to the same routine.
  stateRoutine_ = routine;
  apStartProtocol(data_, protocolType_, routine, prepare);
}

void TSioCustomProtocol::CancelProtocol() {
  if (stateRoutine_ == nullptr || cancelling_) return;
  TSioBaseDispatcher* d = PortDispatcher();
  if (d == nullptr) return;
  // Guards against re-entry from events delivered while waiting, and stops apwPortCallbackEx and
  // SetComPort from cancelling a second time.
  cancelling_ = true;
  // A running step may be waiting for this thread to take its message: keep delivering
  // messages until the step lets go of the record, rather than leaving it to time out.
  const std::shared_ptr<TLink> link = link_;
  while (!data_->DataLock.try_lock()) {
    const int got = PumpOneMessage();
    // After destruction no member is touched, and the function returns at once.
    if (link->protocol != this) return;  // destroyed by an event meanwhile
    if (got == 0)
      WaitForMessages(1);
    else if (got == 18)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a quit waits behind us
  }
  bool cancelled = false;
  {
    // Adopts the lock won by try_lock above, so it is released when the block ends.
    std::lock_guard guard(data_->DataLock, std::adopt_lock);
    // Looked up again, because the port may have closed while messages were pumped.
    d = PortDispatcher();
    if (d != nullptr && data_->InProgress > 0) {
      stateRoutine_(MsgProtocolCancel, 0, PortParam(*d));
      cancelled = true;
    }
  }
  cancelling_ = false;
  if (cancelled) DrainOutput();
}

TSioBaseDispatcher* TSioCustomProtocol::PortDispatcher() const {
  // Returns null for a missing or closed port, and every user treats that as nothing to do.
  if (comPort_ == nullptr || comPort_->PortState() == psClosed) return nullptr;
  return comPort_->Dispatcher();
}

void TSioCustomProtocol::DrainOutput() const {
  TSioBaseDispatcher* d = PortDispatcher();
  if (d == nullptr) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
  // Each phase polls every 2 ms and stops at the common deadline.
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(2)); };
  const auto due = [&deadline] { return std::chrono::steady_clock::now() >= deadline; };
  while (d->OutBuffUsed() > 0 && !due()) pause();
  // Then the device's own queue and transmitter, which closing would discard.
  const int fd = d->DeviceHandle();
  // A negative handle means there is no device to wait for.
  if (fd < 0) return;
  int queued = 0;
  while (ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0 && !due()) pause();
  unsigned int lsr = 0;
  if (ioctl(fd, TIOCSERGETLSR, &lsr) == 0) {
    // TIOCSER_TEMT is set once the transmitter has sent its last bit.
    while ((lsr & TIOCSER_TEMT) == 0 && !due()) {
      pause();
      if (ioctl(fd, TIOCSERGETLSR, &lsr) != 0) break;
    }
    // Once the line status could be read, the pty wait below is not needed.
    return;
  }
  // A pty cannot tell: its last bytes may still wait for the kernel to hand them to the
  // other side, and a flush at close discards them. Give that a moment.
  const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPtyGraceMs);
  std::this_thread::sleep_until(grace < deadline ? grace : deadline);
}

void TSioCustomProtocol::RegisterPortCallback() {
  // Removed first, so the callback is registered with at most one port.
  DeregisterPortCallback();
  if (comPort_ == nullptr) return;
  comPort_->RegisterUserCallbackEx(this, [this](TSioCustomComPort* sender, TSioCallbackType kind) {
    apwPortCallbackEx(sender, kind);
  });
  // Remembers the port used, so deregistration reaches it even after comPort_ changes.
  callbackPort_ = comPort_;
}

void TSioCustomProtocol::DeregisterPortCallback() {
  if (callbackPort_ != nullptr) callbackPort_->DeregisterUserCallbackEx(this);
  callbackPort_ = nullptr;
}

std::string TSioCustomProtocol::StatusMsg(std::int32_t code) const { return apStatusMsg(code); }

std::int32_t TSioCustomProtocol::EstimateTransferSecs(std::int32_t bytes) const {
  return apEstimateTransferSecs(data_, bytes);
}

void TSioCustomProtocol::Assign(const TSioCustomProtocol& source) {
  // Self-assignment is ignored, because clearing the type first would lose this component's
  // options.
  if (&source == this) return;
  const TProtocolType type = source.protocolType_;
  // Ending the current engine first saves its options and frees its part before the record is
  // overwritten.
  SetProtocolType(ptNoProtocol);
  apAssignProtocolData(data_, *source.data_);
  // The copied record names the source's window, so this component's own window is put back.
  apSetProtocolWindow(data_, wnd_);
  SetComPort(source.comPort_);
  baudFromPort_ = source.baudFromPort_;
  xyBlockWait_ = source.XYmodemBlockWait();
  // These read the source's record for its active engine and its stored fields for the others.
  KeepZmodemOptions(source);
  KeepKermitOptions(source);
  KeepAsciiOptions(source);
  // Selecting the type pushes the copied options into the record.
  SetProtocolType(type);
  // The block size is set after the type, because only a YMODEM engine accepts it.
  if (type == ptYmodem) SetYModem128ByteBlocks(source.YModem128ByteBlocks());
}

// ---- engine selection --------------------------------------------------------------------------

void TSioCustomProtocol::SetProtocolType(TProtocolType type) {
  if (type == protocolType_) return;
  // The live values of the outgoing engine are saved into the fields before reinit overwrites the
  // record.
  if (IsXYmodem()) xyBlockWait_ = data_->BlockWait;
  if (protocolType_ == ptAscii) KeepAsciiOptions(*this);
  if (protocolType_ == ptZmodem) KeepZmodemOptions(*this);
  if (protocolType_ == ptKermit) KeepKermitOptions(*this);
  // Forces the setters to push even values equal to the current ones.
  pushOptions_ = true;
  // An engine without routines cannot run: the old engine stays as it is.
  if (type != ptNoProtocol && ProtocolRoutines(type).Transmit == nullptr) Check(ecBadProtocolFunction);
  // Frees the old engine's part of the record before the new engine is set up.
  EndEnginePart();
  std::int32_t result = ecOK;
  switch (type) {
    case ptXmodem:
    case ptXmodemCRC:
    case ptXmodem1K:
    case ptXmodem1KG:
      // Example: ptXmodem1KG gives CRC on, 1K on and 1KG on, while ptXmodem gives all three off.
      result = xpReinit(data_, type != ptXmodem, type == ptXmodem1K, type == ptXmodem1KG);
      if (result == ecOK) result = xpSetBlockWait(data_, xyBlockWait_);
      break;
    case ptYmodem:
    case ptYmodemG:
      result = ypReinit(data_, true, type == ptYmodemG);
      if (result == ecOK) result = xpSetBlockWait(data_, xyBlockWait_);
      break;
    case ptZmodem:
      result = zpReinit(data_);
      // Each step runs only if the previous one succeeded, and Check raises the first failure.
      if (result == ecOK)
        result = zpSetFileMgmtOptions(data_, zmodemOptionOverride_, zmodemSkipNoFile_, zmodemFileOption_);
      if (result == ecOK) result = zpSetRecoverOption(data_, zmodemRecover_);
      if (result == ecOK) result = zpSetBigSubpacketOption(data_, zmodem8K_);
      if (result == ecOK) result = zpSetZmodemFinishWait(data_, data_->FinishWait, zmodemFinishRetry_);
      break;
    case ptKermit:
      result = kpReinit(data_);
      if (result == ecOK) result = SetKermitLengths(data_, kermitMaxLen_);
      if (result == ecOK) result = kpSetMaxWindows(data_, kermitMaxWindows_);
      if (result == ecOK) result = kpSetSWCTurnDelay(data_, kermitSWCTurnDelay_);
      if (result == ecOK) result = kpSetMaxTimeoutSecs(data_, static_cast<std::uint8_t>(kermitTimeoutSecs_));
      if (result == ecOK)
        result = kpSetPacketPadding(data_, kermitPadCharacter_, static_cast<std::uint8_t>(kermitPadCount_));
      if (result == ecOK) result = kpSetTerminator(data_, kermitTerminator_);
      if (result == ecOK) result = kpSetCtlPrefix(data_, kermitCtlPrefix_);
      if (result == ecOK) result = kpSetHibitPrefix(data_, kermitHighbitPrefix_);
      if (result == ecOK) result = kpSetRepeatPrefix(data_, kermitRepeatPrefix_);
      break;
    case ptAscii:
      result = spReinit(data_);
      if (result == ecOK) result = spSetDelays(data_, asciiCharDelay_, asciiLineDelay_);
      if (result == ecOK) result = spSetEOLChar(data_, static_cast<std::uint8_t>(asciiEOLChar_));
      if (result == ecOK) result = spSetEOLTranslation(data_, asciiCRTranslation_, asciiLFTranslation_);
      if (result == ecOK) result = spSetEOFTimeout(data_, asciiEOFTimeout_);
      break;
    default: break;
  }
  Check(result);
  // The type changes only after all the options were pushed without error.
  protocolType_ = type;
}

void TSioCustomProtocol::EndEnginePart() {
  switch (protocolType_) {
    case ptYmodem:
    // XMODEM types have no separate part to free.
    case ptYmodemG: ypDonePart(data_); break;
    case ptZmodem: zpDonePart(data_); break;
    case ptKermit: kpDonePart(data_); break;
    case ptAscii: spDonePart(data_); break;
    default: break;
  }
}

void TSioCustomProtocol::SetComPort(TSioCustomComPort* port) {
  // A transfer cannot go on without its port: once detached, nothing would stop it.
  if (port != comPort_ && !cancelling_ && CancelWaiting()) DrainOutput();
  if (port != callbackPort_) DeregisterPortCallback();
  comPort_ = port;
  apSetProtocolPort(data_, port);
}

void TSioCustomProtocol::SetStatusDisplay(TSioAbstractStatus* display) {
  if (display == statusDisplay_) return;
  TSioAbstractStatus* old = statusDisplay_;
  statusDisplay_ = display;
  // The old display forgets this protocol only if it still points here.
  if (old != nullptr && old->protocol_ == this) old->protocol_ = nullptr;
  if (display != nullptr) {
    // The display is taken from whichever protocol held it, so each display serves one protocol.
    if (display->protocol_ != nullptr && display->protocol_ != this) display->protocol_->statusDisplay_ = nullptr;
    display->protocol_ = this;
  }
}

void TSioCustomProtocol::SetProtocolLog(TSioProtocolLog* log) {
  if (log == protocolLog_) return;
  TSioProtocolLog* old = protocolLog_;
  protocolLog_ = log;
  // Same pairing rules as SetStatusDisplay.
  if (old != nullptr && old->protocol_ == this) old->protocol_ = nullptr;
  if (log != nullptr) {
    if (log->protocol_ != nullptr && log->protocol_ != this) log->protocol_->protocolLog_ = nullptr;
    log->protocol_ = this;
  }
}

// ---- record settings ---------------------------------------------------------------------------

std::string TSioCustomProtocol::DestinationDirectory() const { return data_->DestDirectory; }
void TSioCustomProtocol::SetDestinationDirectory(const std::string& dir) { apSetDestinationDirectory(data_, dir); }
std::string TSioCustomProtocol::FileMask() const { return data_->SearchMask; }
void TSioCustomProtocol::SetFileMask(const std::string& mask) { apSetFileMask(data_, mask); }

TBlockCheckMethod TSioCustomProtocol::BlockCheckMethod() const {
  return static_cast<TBlockCheckMethod>(data_->BlockCheckMethod);
}

void TSioCustomProtocol::SetBlockCheckMethod(TBlockCheckMethod method) {
  // Ignored while a transfer runs.
  if (InProgress()) return;
  switch (protocolType_) {
    case ptXmodem:
      // For XMODEM the check method changes the engine type between Xmodem and XmodemCRC. Other
      // requests are ignored.
      if (method == bcmCrc16) SetProtocolType(ptXmodemCRC);
      break;
    case ptXmodemCRC:
      if (method == bcmChecksum) SetProtocolType(ptXmodem);
      break;
    case ptZmodem:
      // ZMODEM accepts only the two CRC methods and stores them directly.
      if (method == bcmCrc16 || method == bcmCrc32) data_->BlockCheckMethod = method;
      break;
    case ptKermit:
      if (method == bcmChecksum || method == bcmChecksum2 || method == bcmCrcK) Check(kpSetKermitCheck(data_, method));
      break;
    default:
      break;
  }
}

std::uint32_t TSioCustomProtocol::HandshakeRetry() const { return data_->HandshakeRetry; }
void TSioCustomProtocol::SetHandshakeRetry(std::uint32_t retry) { data_->HandshakeRetry = retry; }
std::int32_t TSioCustomProtocol::HandshakeWait() const { return data_->HandshakeWait; }
void TSioCustomProtocol::SetHandshakeWait(std::int32_t ticks) { data_->HandshakeWait = ticks; }
std::int32_t TSioCustomProtocol::TransmitTimeout() const { return data_->TransmitTimeout; }
void TSioCustomProtocol::SetTransmitTimeout(std::int32_t ticks) { data_->TransmitTimeout = ticks; }
std::int32_t TSioCustomProtocol::FinishWait() const { return data_->FinishWait; }
void TSioCustomProtocol::SetFinishWait(std::int32_t ticks) { data_->FinishWait = ticks; }
std::uint32_t TSioCustomProtocol::TurnDelay() const { return data_->TurnDelay; }
void TSioCustomProtocol::SetTurnDelay(std::uint32_t ms) { data_->TurnDelay = ms; }
std::uint32_t TSioCustomProtocol::Overhead() const { return data_->Overhead; }
void TSioCustomProtocol::SetOverhead(std::uint32_t bytes) { data_->Overhead = bytes; }

TWriteFailAction TSioCustomProtocol::WriteFailAction() const {
  return static_cast<TWriteFailAction>(data_->WriteFailAction);
}
void TSioCustomProtocol::SetWriteFailAction(TWriteFailAction action) { apSetOverwriteOption(data_, action); }

bool TSioCustomProtocol::Flag(std::uint32_t bit) const { return apOptionsAreOn(data_, bit); }
void TSioCustomProtocol::SetFlagBit(std::uint32_t bit, bool on) {
  if (on)
    apOptionsOn(data_, bit);
  else
    apOptionsOff(data_, bit);
}

std::int32_t TSioCustomProtocol::StatusInterval() const { return data_->StatusInterval; }
void TSioCustomProtocol::SetStatusInterval(std::int32_t ticks) { apSetStatusInterval(data_, ticks); }

std::string TSioCustomProtocol::FileName() const { return data_->PathName; }

void TSioCustomProtocol::SetFileName(const std::string& name) {
  // A step holding the record means a transfer runs; its work file may be open.
  std::unique_lock guard(data_->DataLock, std::try_to_lock);
  // Refused while a step holds the record or the work file is open.
  if (!guard.owns_lock() || data_->FileOpen) return;
  apSetReceiveFilename(data_, name);
}

bool TSioCustomProtocol::UpcaseFileNames() const { return data_->UpcaseFileNames; }
void TSioCustomProtocol::SetUpcaseFileNames(bool on) { data_->UpcaseFileNames = on; }

// ---- per-engine options -------------------------------------------------------------------------

std::int32_t TSioCustomProtocol::XYmodemBlockWait() const {
  // Reads the live record only while an XMODEM or YMODEM engine is active.
  return IsXYmodem() ? data_->BlockWait : xyBlockWait_;
}

void TSioCustomProtocol::SetXYmodemBlockWait(std::int32_t ticks) {
  // Syncs the field from the record first, so the comparison uses the live value.
  if (IsXYmodem()) xyBlockWait_ = data_->BlockWait;
  if (ticks == xyBlockWait_ && !pushOptions_) return;
  xyBlockWait_ = ticks;
  if (IsXYmodem()) Check(xpSetBlockWait(data_, ticks));
}

// The ZMODEM options live in the record while the engine runs; the stored values follow it.
bool TSioCustomProtocol::ZmodemOptionOverride() const {
  return protocolType_ == ptZmodem ? data_->ManagementOverride : zmodemOptionOverride_;
}
bool TSioCustomProtocol::ZmodemSkipNoFile() const {
  return protocolType_ == ptZmodem ? (data_->FileMgmtOpts & ZSkipNoLocal) != 0 : zmodemSkipNoFile_;
}
TZmodemFileOptions TSioCustomProtocol::ZmodemFileOption() const {
  // The file option sits in the low three bits of FileMgmtOpts.
  return protocolType_ == ptZmodem ? static_cast<TZmodemFileOptions>(data_->FileMgmtOpts & 7) : zmodemFileOption_;
}
bool TSioCustomProtocol::ZmodemRecover() const {
  return protocolType_ == ptZmodem ? data_->ReceiverRecover : zmodemRecover_;
}
bool TSioCustomProtocol::Zmodem8K() const { return protocolType_ == ptZmodem ? data_->BigSubpackets : zmodem8K_; }
std::uint32_t TSioCustomProtocol::ZmodemFinishRetry() const {
  return protocolType_ == ptZmodem ? data_->FinishRetry : zmodemFinishRetry_;
}

void TSioCustomProtocol::KeepZmodemOptions(const TSioCustomProtocol& from) {
  zmodemOptionOverride_ = from.ZmodemOptionOverride();
  zmodemSkipNoFile_ = from.ZmodemSkipNoFile();
  zmodemFileOption_ = from.ZmodemFileOption();
  zmodemRecover_ = from.ZmodemRecover();
  zmodem8K_ = from.Zmodem8K();
  zmodemFinishRetry_ = from.ZmodemFinishRetry();
}

void TSioCustomProtocol::PushZmodemFileOptions() {
  if (protocolType_ == ptZmodem)
    Check(zpSetFileMgmtOptions(data_, zmodemOptionOverride_, zmodemSkipNoFile_, zmodemFileOption_));
}

void TSioCustomProtocol::SetZmodemOptionOverride(bool on) {
  if (on == ZmodemOptionOverride() && !pushOptions_) return;
  // The three file-management options are pushed together, so the live values of the other two are
  // captured first and are not reverted.
  KeepZmodemOptions(*this);
  zmodemOptionOverride_ = on;
  PushZmodemFileOptions();
}
void TSioCustomProtocol::SetZmodemSkipNoFile(bool on) {
  if (on == ZmodemSkipNoFile() && !pushOptions_) return;
  KeepZmodemOptions(*this);
  zmodemSkipNoFile_ = on;
  PushZmodemFileOptions();
}
void TSioCustomProtocol::SetZmodemFileOption(TZmodemFileOptions option) {
  // zfoWriteCrc and values above zfoWriteProtect are ignored.
  if (option == zfoWriteCrc || option > zfoWriteProtect) return;
  if (option == ZmodemFileOption() && !pushOptions_) return;
  KeepZmodemOptions(*this);
  zmodemFileOption_ = option;
  PushZmodemFileOptions();
}
void TSioCustomProtocol::SetZmodemRecover(bool on) {
  if (on == ZmodemRecover() && !pushOptions_) return;
  zmodemRecover_ = on;
  if (protocolType_ == ptZmodem) Check(zpSetRecoverOption(data_, on));
}
void TSioCustomProtocol::SetZmodem8K(bool on) {
  if (on == Zmodem8K() && !pushOptions_) return;
  zmodem8K_ = on;
  if (protocolType_ == ptZmodem) Check(zpSetBigSubpacketOption(data_, on));
}
void TSioCustomProtocol::SetZmodemFinishRetry(std::uint32_t count) {
  if (count == ZmodemFinishRetry() && !pushOptions_) return;
  zmodemFinishRetry_ = count;
  if (protocolType_ == ptZmodem) Check(zpSetZmodemFinishWait(data_, data_->FinishWait, count));
}

// The Kermit options live in the record while the engine runs; the stored values follow it.
std::uint32_t TSioCustomProtocol::KermitMaxLen() const {
  if (protocolType_ != ptKermit) return kermitMaxLen_;
  const TKermitOptions& o = data_->KermitOptions;
  // A non-zero long length takes precedence, matching how SetKermitLengths stores lengths above
  // the plain maximum.
  return o.MaxLongPacketLen != 0 ? o.MaxLongPacketLen : o.MaxPacketLen;
}
std::uint32_t TSioCustomProtocol::KermitMaxWindows() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.WindowSize : kermitMaxWindows_;
}
std::uint32_t TSioCustomProtocol::KermitSWCTurnDelay() const {
  return protocolType_ == ptKermit ? data_->KSWCTurnDelay : kermitSWCTurnDelay_;
}
std::uint32_t TSioCustomProtocol::KermitTimeoutSecs() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.MaxTimeout : kermitTimeoutSecs_;
}
char TSioCustomProtocol::KermitPadCharacter() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.PadChar : kermitPadCharacter_;
}
std::uint32_t TSioCustomProtocol::KermitPadCount() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.PadCount : kermitPadCount_;
}
char TSioCustomProtocol::KermitTerminator() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.Terminator : kermitTerminator_;
}
char TSioCustomProtocol::KermitCtlPrefix() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.CtlPrefix : kermitCtlPrefix_;
}
char TSioCustomProtocol::KermitHighbitPrefix() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.HibitPrefix : kermitHighbitPrefix_;
}
char TSioCustomProtocol::KermitRepeatPrefix() const {
  return protocolType_ == ptKermit ? data_->KermitOptions.RepeatPrefix : kermitRepeatPrefix_;
}

void TSioCustomProtocol::KeepKermitOptions(const TSioCustomProtocol& from) {
  kermitMaxLen_ = from.KermitMaxLen();
  kermitMaxWindows_ = from.KermitMaxWindows();
  kermitSWCTurnDelay_ = from.KermitSWCTurnDelay();
  kermitTimeoutSecs_ = from.KermitTimeoutSecs();
  kermitPadCharacter_ = from.KermitPadCharacter();
  kermitPadCount_ = from.KermitPadCount();
  kermitTerminator_ = from.KermitTerminator();
  kermitCtlPrefix_ = from.KermitCtlPrefix();
  kermitHighbitPrefix_ = from.KermitHighbitPrefix();
  kermitRepeatPrefix_ = from.KermitRepeatPrefix();
}

void TSioCustomProtocol::PushKermitMaxLen() {
  if (protocolType_ == ptKermit) Check(SetKermitLengths(data_, kermitMaxLen_));
}
void TSioCustomProtocol::PushKermitPadding() {
  if (protocolType_ == ptKermit)
    Check(kpSetPacketPadding(data_, kermitPadCharacter_, static_cast<std::uint8_t>(kermitPadCount_)));
}

void TSioCustomProtocol::SetKermitMaxLen(std::uint32_t bytes) {
  // Clamped to the long-packet maximum before comparing.
  if (bytes > KMaxLongPacketLen) bytes = KMaxLongPacketLen;
  if (bytes == KermitMaxLen() && !pushOptions_) return;
  kermitMaxLen_ = bytes;
  PushKermitMaxLen();
}
void TSioCustomProtocol::SetKermitMaxWindows(std::uint32_t count) {
  if (count > KMaxWindows) count = KMaxWindows;
  // A window count of 1 is stored as 0.
  if (count == 1) count = 0;
  if (count == KermitMaxWindows() && !pushOptions_) return;
  kermitMaxWindows_ = count;
  if (protocolType_ == ptKermit) Check(kpSetMaxWindows(data_, count));
}
void TSioCustomProtocol::SetKermitSWCTurnDelay(std::uint32_t delay) {
  if (delay == KermitSWCTurnDelay() && !pushOptions_) return;
  kermitSWCTurnDelay_ = delay;
  if (protocolType_ == ptKermit) Check(kpSetSWCTurnDelay(data_, delay));
}
void TSioCustomProtocol::SetKermitTimeoutSecs(std::uint32_t secs) {
  // Clamped to 94 so the value fits one Send-Init field.
  if (secs > kMaxInitField) secs = kMaxInitField;
  if (secs == KermitTimeoutSecs() && !pushOptions_) return;
  kermitTimeoutSecs_ = secs;
  if (protocolType_ == ptKermit) Check(kpSetMaxTimeoutSecs(data_, static_cast<std::uint8_t>(secs)));
}
void TSioCustomProtocol::SetKermitPadCharacter(char c) {
  if (c == KermitPadCharacter() && !pushOptions_) return;
  // Pad character and count are pushed together, so the live count is captured first.
  KeepKermitOptions(*this);
  kermitPadCharacter_ = c;
  PushKermitPadding();
}
void TSioCustomProtocol::SetKermitPadCount(std::uint32_t count) {
  if (count > kMaxInitField) count = kMaxInitField;
  if (count == KermitPadCount() && !pushOptions_) return;
  KeepKermitOptions(*this);
  kermitPadCount_ = count;
  PushKermitPadding();
}
void TSioCustomProtocol::SetKermitTerminator(char c) {
  if (c == KermitTerminator() && !pushOptions_) return;
  kermitTerminator_ = c;
  if (protocolType_ == ptKermit) Check(kpSetTerminator(data_, c));
}
void TSioCustomProtocol::SetKermitCtlPrefix(char c) {
  if (c == KermitCtlPrefix() && !pushOptions_) return;
  kermitCtlPrefix_ = c;
  if (protocolType_ == ptKermit) Check(kpSetCtlPrefix(data_, c));
}
void TSioCustomProtocol::SetKermitHighbitPrefix(char c) {
  if (c == KermitHighbitPrefix() && !pushOptions_) return;
  kermitHighbitPrefix_ = c;
  if (protocolType_ == ptKermit) Check(kpSetHibitPrefix(data_, c));
}
void TSioCustomProtocol::SetKermitRepeatPrefix(char c) {
  if (c == KermitRepeatPrefix() && !pushOptions_) return;
  kermitRepeatPrefix_ = c;
  if (protocolType_ == ptKermit) Check(kpSetRepeatPrefix(data_, c));
}

// The ASCII options live in the record while the engine runs; the stored values follow it.
std::uint32_t TSioCustomProtocol::AsciiCharDelay() const {
  return protocolType_ == ptAscii ? data_->CharDelay : asciiCharDelay_;
}
std::uint32_t TSioCustomProtocol::AsciiLineDelay() const {
  return protocolType_ == ptAscii ? data_->LineDelay : asciiLineDelay_;
}
char TSioCustomProtocol::AsciiEOLChar() const {
  return protocolType_ == ptAscii ? static_cast<char>(data_->EOLChar) : asciiEOLChar_;
}
TAsciiEOLTranslation TSioCustomProtocol::AsciiCRTranslation() const {
  return protocolType_ == ptAscii ? static_cast<TAsciiEOLTranslation>(data_->CRTranslation) : asciiCRTranslation_;
}
TAsciiEOLTranslation TSioCustomProtocol::AsciiLFTranslation() const {
  return protocolType_ == ptAscii ? static_cast<TAsciiEOLTranslation>(data_->LFTranslation) : asciiLFTranslation_;
}
std::int32_t TSioCustomProtocol::AsciiEOFTimeout() const {
  return protocolType_ == ptAscii ? data_->EOFTimeout : asciiEOFTimeout_;
}

void TSioCustomProtocol::KeepAsciiOptions(const TSioCustomProtocol& from) {
  asciiCharDelay_ = from.AsciiCharDelay();
  asciiLineDelay_ = from.AsciiLineDelay();
  asciiEOLChar_ = from.AsciiEOLChar();
  asciiCRTranslation_ = from.AsciiCRTranslation();
  asciiLFTranslation_ = from.AsciiLFTranslation();
  asciiEOFTimeout_ = from.AsciiEOFTimeout();
}

void TSioCustomProtocol::PushAsciiDelays() {
  if (protocolType_ == ptAscii) Check(spSetDelays(data_, asciiCharDelay_, asciiLineDelay_));
}
void TSioCustomProtocol::PushAsciiTranslation() {
  if (protocolType_ == ptAscii) Check(spSetEOLTranslation(data_, asciiCRTranslation_, asciiLFTranslation_));
}

void TSioCustomProtocol::SetAsciiCharDelay(std::uint32_t ms) {
  if (ms == AsciiCharDelay() && !pushOptions_) return;
  // Both delays are pushed together, so the live line delay is kept.
  asciiLineDelay_ = AsciiLineDelay();
  asciiCharDelay_ = ms;
  PushAsciiDelays();
}
void TSioCustomProtocol::SetAsciiLineDelay(std::uint32_t ms) {
  if (ms == AsciiLineDelay() && !pushOptions_) return;
  asciiCharDelay_ = AsciiCharDelay();
  asciiLineDelay_ = ms;
  PushAsciiDelays();
}
void TSioCustomProtocol::SetAsciiEOLChar(char c) {
  if (c == AsciiEOLChar() && !pushOptions_) return;
  asciiEOLChar_ = c;
  if (protocolType_ == ptAscii) Check(spSetEOLChar(data_, static_cast<std::uint8_t>(c)));
}
void TSioCustomProtocol::SetAsciiCRTranslation(TAsciiEOLTranslation t) {
  if (t == AsciiCRTranslation() && !pushOptions_) return;
  // Both translations are pushed together, so the live LF translation is kept.
  asciiLFTranslation_ = AsciiLFTranslation();
  asciiCRTranslation_ = t;
  PushAsciiTranslation();
}
void TSioCustomProtocol::SetAsciiLFTranslation(TAsciiEOLTranslation t) {
  if (t == AsciiLFTranslation() && !pushOptions_) return;
  asciiCRTranslation_ = AsciiCRTranslation();
  asciiLFTranslation_ = t;
  PushAsciiTranslation();
}
void TSioCustomProtocol::SetAsciiEOFTimeout(std::int32_t ticks) {
  if (ticks == AsciiEOFTimeout() && !pushOptions_) return;
  asciiEOFTimeout_ = ticks;
  if (protocolType_ == ptAscii) Check(spSetEOFTimeout(data_, ticks));
}

std::uint32_t TSioCustomProtocol::KermitWindowsTotal() const {
  // Window counts are 0 unless Kermit is the engine.
  return protocolType_ == ptKermit ? kpGetSWCSize(data_) : 0;
}
std::uint32_t TSioCustomProtocol::KermitWindowsUsed() const {
  return protocolType_ == ptKermit ? kpWindowsUsed(data_) : 0;
}
bool TSioCustomProtocol::KermitLongBlocks() const {
  if (protocolType_ != ptKermit) return false;
  bool inUse = false;
  std::uint32_t length = 0;
  // Only the in-use flag is returned, and the length is discarded.
  kpGetLPStatus(data_, inUse, length);
  return inUse;
}

bool TSioCustomProtocol::YModem128ByteBlocks() const {
  // True only for YMODEM types with 128-byte blocks set.
  return (protocolType_ == ptYmodem || protocolType_ == ptYmodemG) && data_->Use128ByteBlocks;
}
void TSioCustomProtocol::SetYModem128ByteBlocks(bool on) {
  // Only plain YMODEM is changed, and YMODEM-G ignores the call.
  if (protocolType_ == ptYmodem) Check(ypSet128ByteBlocks(data_, on));
}

// ---- run-time properties --------------------------------------------------------------------------

bool TSioCustomProtocol::Batch() const { return apSupportsBatch(data_); }
std::int32_t TSioCustomProtocol::ProtocolStatus() const { return data_->ProtocolStatus; }
std::int32_t TSioCustomProtocol::ProtocolError() const { return data_->ProtocolError; }
std::int32_t TSioCustomProtocol::FileLength() const { return data_->FileLength; }

std::time_t TSioCustomProtocol::FileDate() const {
  // A zero DOS date stays 0 instead of being unpacked.
  return data_->FileDate == 0 ? 0 : static_cast<std::time_t>(apUnpackDosDate(data_->FileDate));
}

std::int32_t TSioCustomProtocol::InitialPosition() const { return apGetInitialFilePos(data_); }

bool TSioCustomProtocol::InProgress() const {
  // A step that holds the record is part of a running transfer.
  std::unique_lock guard(data_->DataLock, std::try_to_lock);
  // A step that holds the record means a transfer is running, even before InProgress is set.
  return !guard.owns_lock() || data_->InProgress > 0;
}

std::uint32_t TSioCustomProtocol::BlockErrors() const { return data_->BlockErrors; }
std::uint32_t TSioCustomProtocol::TotalErrors() const { return data_->TotalErrors; }
std::int32_t TSioCustomProtocol::BytesRemaining() const { return apGetBytesRemaining(data_); }
std::int32_t TSioCustomProtocol::BytesTransferred() const { return apGetBytesTransferred(data_); }
std::int32_t TSioCustomProtocol::ElapsedTicks() const { return data_->ElapsedTicks; }

std::uint32_t TSioCustomProtocol::BlockLength() const {
  // While running, a non-zero current block length is reported, and otherwise the configured one.
  return data_->InProgress > 0 && data_->CurBlockLen != 0 ? data_->CurBlockLen : data_->BlockLen;
}

std::uint32_t TSioCustomProtocol::BlockNumber() const { return data_->BlockNum; }
// Example: an ActCPS of 960 reports 9600.
std::uint32_t TSioCustomProtocol::ActualBPS() const { return data_->ActCPS * 10; }

void TSioCustomProtocol::SetActualBPS(std::uint32_t bps) {
  apSetActualBPS(data_, bps);
  // Stops Start from replacing this rate with the port's baud.
  baudFromPort_ = false;
}
