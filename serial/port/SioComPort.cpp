/*
 * Implements a serial port component that keeps its line, flow, trace and log settings in fields,
 * creates a dispatcher on open (InitPort), hands it every setting, and frees it on close
 * (DonePort) after saving its triggers for the next open. Dispatcher events arrive as messages to
 * a hidden window whose handler holds a shared TPortLink rather than the port, so a handler may
 * close or destroy the port. portState_ runs psClosed, psOpen, psShuttingDown, psClosed; a close
 * that a running notification keeps pending is finished later by the window's MsgPortClosing
 * message. Setters store a value and, while open, apply it at once.
 */
#include "serial/port/SioComPort.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "serial/core/SlConst.h"
#include "serial/core/SlExcept.h"
#include "serial/port/PortMap.h"

namespace {

// A send to a user window that waits for the answer, however long it takes.
constexpr unsigned kBlockingSendMs = UINT_MAX;
// How long a port being destroyed waits for a running notification to end: longer than
// a window handler's time-out.
constexpr int kCloseWaitMs = 3500;
// WaitForMultiString keeps at most this many texts: the 127th ends at its own separator and
// anything after it is ignored.
constexpr std::size_t kMaxMultiStrings = 127;

// Guards the prompt hook, which SetPortPrompt replaces and ValidateComport copies.
std::mutex& HooksLock() {
  static std::mutex lock;
  return lock;
}
// The hook ValidateComport calls when no port number is set; empty until SetPortPrompt gives one.
TPortPrompt& Prompt() {
  static TPortPrompt prompt;
  return prompt;
}

// Holds the port list lock for one scope, so every return path of DispatchTrigger's lookup
// releases it.
struct PortListGuard {
  PortListGuard() { LockPortList(); }
  ~PortListGuard() { UnlockPortList(); }
  PortListGuard(const PortListGuard&) = delete;
  PortListGuard& operator=(const PortListGuard&) = delete;
};

// CheckException under a short name; its return value is kept, so callers such as SetDTR can
// compare it with ecOK.
std::int32_t Check(std::int32_t result) { return CheckException(result); }

// The dispatcher handle sits in bits 16 to 31 of lParam: 0x00030040 gives 3, and the low word
// (0x40) is left to DispatchTrigger as data.
std::int32_t PortHandleOf(std::intptr_t lParam) {
  return static_cast<std::int32_t>((static_cast<std::uintptr_t>(lParam) >> 16) & 0xFFFFu);
}

// Puts the handle in the high word with a zero low word, the form PortHandleOf reads back: handle
// 7 gives 458752, which yields 7 again.
std::intptr_t ClosingParam(const TSioBaseDispatcher& d) {
  return static_cast<std::intptr_t>(d.Handle()) * 65536;
}

// While the dispatch thread finishes a pending close, the window's re-posted message
// comes round again at once; a short pause keeps that from spinning the thread.
void RepostClosing(HWND wnd, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  PostMessage(wnd, msg, wParam, lParam);
}

// A quit message stops a wait that does not pump; it stays queued for the outer loop.
bool QuitPending() {
  int code = 0;
  if (!TakeQuitMessage(&code)) return false;
  PostQuitMessage(code);
  return true;
}

// Keeps the low 16 bits of a dispatcher result, for counts and trigger handles.
std::uint16_t Word(std::int32_t value) { return static_cast<std::uint16_t>(value); }

}  // namespace

// Replaced under HooksLock, so ValidateComport copies either the old or the new hook whole.
void SetPortPrompt(TPortPrompt prompt) {
  std::lock_guard guard(HooksLock());
  Prompt() = std::move(prompt);
}

// ---- life cycle ------------------------------------------------------------------------

TSioCustomComPort::TSioCustomComPort(TSioBaseComponent* owner)
    : TSioBaseComponent(owner), link_(std::make_shared<TPortLink>()) {
  // WindowProc, DonePort and the waits compare link->port with the port to learn whether it still
  // exists; the destructor sets it back to null.
  link_->port = this;
}

TSioCustomComPort::~TSioCustomComPort() {
  // Set before DonePort, so the close does not reopen the port, and Deregister calls that users
  // make during the close leave users_ alone.
  destroying_ = true;
  try {
    DonePort();
  } catch (...) {
    // A failed dump must not stop the close.
  }
  // A close left pending by a running notification: outside our own events that
  // notification ends by itself (it may be sending to this thread, so messages keep
  // being delivered meanwhile). Bounded, for a notification that waits on our caller.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseWaitMs);
  // Waits only outside the port's own window handlers (windowDepth_ 0); a WM_QUIT answer from
  // SafeYield pauses 1 ms, an answer of 0 waits in WaitForMessages(1).
  while (windowDepth_ == 0 && dispatcher_ && dispatcher_->Active() && std::chrono::steady_clock::now() < deadline) {
    const int got = SafeYield();
    if (got == static_cast<int>(WM_QUIT))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    else if (got == 0)
      WaitForMessages(1);
  }
  // The dispatcher moves into link->orphan together with the window; ReapOrphan re-posts
  // MsgPortClosing until the dispatcher stops, then destroys window and dispatcher. Clearing wnd_
  // keeps the port from touching the window again.
  if (dispatcher_ && dispatcher_->Active() && wnd_ != 0) {
    // Still running, most likely one of our own events that cannot end before we
    // return: the window frees the dispatcher once it has stopped.
    const std::intptr_t param = ClosingParam(*dispatcher_);
    link_->orphan = std::move(dispatcher_);
    link_->wnd = wnd_;
    PostMessage(wnd_, MsgPortClosing, 0, param);
    wnd_ = 0;
  } else {
    // Nothing running: the window is deregistered and destroyed while the dispatcher still exists,
    // then the dispatcher is freed.
    RegisterComPort(false);
    dispatcher_.reset();
  }
  // From here the window's handler and any wait that outlives this call see a destroyed port and
  // touch none of its members.
  link_->port = nullptr;
}

// Closes this port and copies the source's settings. When the source is open, its current triggers
// go into savedTriggers_, so the next InitPort here restores them. The copy itself stays closed,
// whatever the source's state.
void TSioCustomComPort::Assign(const TSioCustomComPort& source) {
  if (&source == this) return;
  SetOpen(false);
  deviceLayer_ = source.deviceLayer_;
  comNumber_ = source.comNumber_;
  baud_ = source.baud_;
  promptForPort_ = source.promptForPort_;
  parity_ = source.parity_;
  dataBits_ = source.dataBits_;
  stopBits_ = source.stopBits_;
  inSize_ = source.inSize_;
  outSize_ = source.outSize_;
  autoOpen_ = source.autoOpen_;
  dtr_ = source.dtr_;
  rts_ = source.rts_;
  hwFlowOptions_ = source.hwFlowOptions_;
  swFlowOptions_ = source.swFlowOptions_;
  xonChar_ = source.xonChar_;
  xoffChar_ = source.xoffChar_;
  bufferFull_ = source.bufferFull_;
  bufferResume_ = source.bufferResume_;
  trace_.Assign(source.trace_);
  log_.Assign(source.log_);
  useMSRShadow_ = source.useMSRShadow_;
  useEventWord_ = source.useEventWord_;
  commNotificationLevel_ = source.commNotificationLevel_;
  tapiMode_ = source.tapiMode_;
  rs485Mode_ = source.rs485Mode_;
  triggerLength_ = source.triggerLength_;
  threadBoost_ = source.threadBoost_;
  baseAddress_ = source.baseAddress_;
  // The user list is copied as well, so both ports notify the same windows and callbacks.
  users_ = source.users_;
  if (source.IsOpenState()) {
    source.dispatcher_->SaveTriggers(savedTriggers_);
    triggersSaved_ = true;
  }
  open_ = false;
}

// Carries out an open asked for while loading (by SetOpen or ForcePortOpen); a failure derived
// from std::exception is reported through ReportSioException rather than thrown.
void TSioCustomComPort::Loaded() {
  loading_ = false;
  if (!openRequested_) return;
  openRequested_ = false;
  try {
    InitPort();
  } catch (const std::exception& e) {
    open_ = false;
    ReportSioException(e);
  }
}

void TSioCustomComPort::ForcePortOpen() {
  // Only a request: Loaded performs it, and only when autoOpen_ is set.
  if (autoOpen_) openRequested_ = true;
}

// While loading, the request is kept for Loaded, and during a close for ReopenIfRequested;
// otherwise the port opens or closes only when open_ differs.
void TSioCustomComPort::SetOpen(bool open) {
  if (loading_) {
    openRequested_ = open;
    return;
  }
  if (Shutting()) {
    // Carried out (or not) when the pending close has finished.
    reopenRequested_ = open;
    return;
  }
  if (open == open_) return;
  if (open)
    InitPort();
  else
    DonePort();
}

// A port number already set is used as is. Otherwise, with promptForPort_ set, the hook is copied
// under HooksLock and called without it, so a hook that calls SetPortPrompt does not deadlock.
void TSioCustomComPort::ValidateComport() {
  if (comNumber_ != 0) return;
  if (!promptForPort_) CheckException(ecNoPortSelected);
  TPortPrompt prompt;
  {
    std::lock_guard guard(HooksLock());
    prompt = Prompt();
  }
  int chosen = 0;
  // No hook, a refusal, or a number outside 1 to 65535 (say 70000) all go to CheckException as
  // ecNoPortSelected.
  if (!prompt || !prompt(chosen) || chosen <= 0 || chosen > 0xFFFF) CheckException(ecNoPortSelected);
  comNumber_ = static_cast<std::uint16_t>(chosen);
}

TSioBaseDispatcher* TSioCustomComPort::ActivateDeviceLayer() {
  // Only dlWin32 is served; any other layer goes to CheckException as ecNullApi.
  if (deviceLayer_ != dlWin32) CheckException(ecNullApi);
  // The telephony layer that would supply the device handle does not exist here.
  if (tapiMode_ == tmOn) CheckException(ecNotOpenedByTapi);
  // The port passes itself as owner; DispatchTrigger later matches d->Owner() against link->port
  // to drop messages of a foreign dispatcher.
  return CreateDispatcher(static_cast<void*>(this));
}

// Builds the open options from dtr_, rts_ and the DTR/RTS handshake bits, then opens the device of
// comNumber_. Lock and open failures are renamed for the component: access denied becomes
// ecAlreadyOpen, and file or path not found becomes ecBadId.
void TSioCustomComPort::InitializePort() {
  std::uint32_t options = 0;
  if (dtr_) options |= ipDtrOn;
  if (rts_) options |= ipRtsOn;
  if (hwFlowOptions_ & hwfUseDTR) options |= ipDtrHwFlow;
  if (hwFlowOptions_ & hwfUseRTS) options |= ipRtsHwFlow;
  std::int32_t result = dispatcher_->InitPort(ComPortDevice(comNumber_), baud_, parity_, dataBits_,
                                              stopBits_, inSize_, outSize_, options);
  if (result == ecAccessDenied)
    result = ecAlreadyOpen;
  else if (result == ecFileNotFound || result == ecPathNotFound)
    result = ecBadId;
  Check(result);
  // The device name is set only after the open succeeded.
  dispatcher_->SetDeviceName(ComName(comNumber_));
}

// Does nothing unless closed. With the telephony mode on, no port number is checked, and
// ActivateDeviceLayer then refuses the open.
void TSioCustomComPort::InitPort() {
  if (portState_ != psClosed) return;
  if (tapiMode_ != tmOn) ValidateComport();
  dispatcher_.reset(ActivateDeviceLayer());
  try {
    InitializePort();
    // Set before the setters below run, since they act on the dispatcher only when IsOpenState()
    // holds.
    portState_ = psOpen;
    // Counts opens; WaitFor and EndWait compare it to tell the dispatcher they started with from
    // one of a later open.
    ++openCount_;
    UpdateHandlerFlag();
    // Makes each setter below skip its unchanged-value check and send the stored value to the new
    // dispatcher.
    forceApply_ = true;
    SetTracing(trace_.state);
    SetLogging(log_.state);
    SetHWFlowOptions(hwFlowOptions_);
    SetSWFlowOptions(swFlowOptions_);
    SetXOnChar(xonChar_);
    SetXOffChar(xoffChar_);
    SetTriggerLength(triggerLength_);
    SetDTR(dtr_);
    SetRTS(rts_);
    SetUseEventWord(useEventWord_);
    SetRS485Mode(rs485Mode_);
    SetThreadBoost(threadBoost_);
    forceApply_ = false;
    open_ = true;
    // The window is registered before the triggers saved by an earlier close or by Assign are put
    // back and before users are told.
    RegisterComPort(true);
    if (triggersSaved_) dispatcher_->RestoreTriggers(savedTriggers_);
    PortOpen();
  } catch (...) {
    forceApply_ = false;
    RegisterComPort(false);
    open_ = false;
    portState_ = psClosed;
    dispatcher_.reset();
    throw;
  }
}

// Closes in a fixed order: dump trace and log while the dispatcher runs, mark psShuttingDown, tell
// extended users, save triggers, and stop the dispatcher. The dispatcher is then freed here, or by
// the window if a notification still runs. PortClose and a requested reopen follow. Failures of
// the wrapped steps do not stop the close; the first is thrown at the end.
void TSioCustomComPort::DonePort() {
  if (portState_ != psOpen || !dispatcher_) return;
  // The close goes through whatever fails on the way; the first failure is raised after.
  std::exception_ptr failure;
  const auto step = [&failure](auto&& action) {
    try {
      action();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  step([this] { SetTracing(tlDump); });
  step([this] { SetLogging(tlDump); });
  // Set before PortClosing, and DispatchTrigger accepts MsgPortClosing only in this state, that
  // is, for a close under way.
  portState_ = psShuttingDown;
  step([this] { PortClosing(); });
  TSioBaseDispatcher* d = dispatcher_.get();
  d->SaveTriggers(savedTriggers_);
  triggersSaved_ = true;
  d->DonePort();
  if (d->ClosePending() && d->Active()) {
    // A notification is still running (we may be inside it): the window finishes.
    PostMessage(wnd_, MsgPortClosing, 0, ClosingParam(*d));
    // A local copy of the link survives the port: SafeYield may run the window handler, which can
    // finish the close, or code that destroys the port, and then this returns without touching
    // members.
    const std::shared_ptr<TPortLink> link = link_;
    SafeYield();
    if (link->port != this) return;
  } else {
    // No notification is running, so the dispatcher is freed at once.
    FinishClose();
  }
  step([this] { PortClose(); });
  // Skipped while destroying, so a reopen request never brings back a port that is going away.
  if (!destroying_) step([this] { ReopenIfRequested(); });
  if (failure) std::rethrow_exception(failure);
}

// The window goes first, while dispatcher_ is still set, so DeregisterWndTriggerHandler runs.
// dispatcher_ is then emptied before the free, so a message delivered meanwhile fails
// DispatchTrigger's dispatcher check.
void TSioCustomComPort::FinishClose() {
  RegisterComPort(false);
  // Out of reach first: freeing it may deliver messages.
  std::unique_ptr<TSioBaseDispatcher> d = std::move(dispatcher_);
  d.reset();
  portState_ = psClosed;
  open_ = false;
}

void TSioCustomComPort::ReopenIfRequested() {
  // Only after a complete close and outside the destructor; the flag is cleared before InitPort,
  // so a failed reopen is not tried again.
  if (!reopenRequested_ || portState_ != psClosed || destroying_) return;
  reopenRequested_ = false;
  InitPort();
}

// enable creates the window once and registers it with the dispatcher; the window's handler
// captures a copy of link_, not this, so it can still run after the port is gone. disable
// deregisters the window and destroys it.
void TSioCustomComPort::RegisterComPort(bool enable) {
  if (enable) {
    if (wnd_ != 0 || !dispatcher_) return;
    const std::shared_ptr<TPortLink> link = link_;
    wnd_ = CreateMsgWindow("swComWindow", [link](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
      return WindowProc(link, msg, wParam, lParam);
    });
    link_->wnd = wnd_;
    Check(dispatcher_->RegisterWndTriggerHandler(wnd_));
    return;
  }
  if (wnd_ == 0) return;
  if (dispatcher_) dispatcher_->DeregisterWndTriggerHandler(wnd_);
  DestroyMsgWindow(wnd_);
  wnd_ = 0;
  link_->wnd = 0;
}

// ---- the hidden window ---------------------------------------------------------------------

std::intptr_t TSioCustomComPort::WindowProc(const std::shared_ptr<TPortLink>& link, std::uint32_t msg,
                                            std::uintptr_t wParam, std::intptr_t lParam) {
  // Only trigger messages and MsgPortClosing are handled; every message returns 0.
  if ((msg < MsgTriggerAvail || msg > MsgTriggerStatus) && msg != MsgPortClosing) return 0;
  // Held for the whole message: a handler may destroy the port, the window or both.
  const std::shared_ptr<TPortLink> hold = link;
  try {
    // With the port gone, a closing message only frees the orphaned dispatcher, and trigger
    // messages are dropped.
    if (hold->port == nullptr) {
      if (msg == MsgPortClosing) ReapOrphan(hold, msg, wParam, lParam);
    } else {
      DispatchTrigger(hold, msg, wParam, lParam);
    }
  } catch (const std::exception& e) {
    ReportSioException(e);
  } catch (...) {
    ReportSioException(ESioException("Unknown exception in a port event"));
  }
  return 0;
}

// While the orphan still runs, the message goes round again. Once it has stopped, the window is
// destroyed first and the dispatcher freed after; the caller's hold keeps link alive.
void TSioCustomComPort::ReapOrphan(const std::shared_ptr<TPortLink>& link, std::uint32_t msg,
                                   std::uintptr_t wParam, std::intptr_t lParam) {
  if (!link->orphan) return;
  if (link->orphan->Active()) {
    RepostClosing(link->wnd, msg, wParam, lParam);
    return;
  }
  std::unique_ptr<TSioBaseDispatcher> orphan = std::move(link->orphan);
  DestroyMsgWindow(link->wnd);
  link->wnd = 0;
  orphan.reset();
}

// Looks up the dispatcher named in lParam's high word under the port list lock. The message is
// dropped unless that dispatcher is the current one of this link's port, so messages of another
// port's dispatcher, or of one no longer current, do nothing.
void TSioCustomComPort::DispatchTrigger(const std::shared_ptr<TPortLink>& link, std::uint32_t msg,
                                        std::uintptr_t wParam, std::intptr_t lParam) {
  TSioCustomComPort* port = nullptr;
  {
    // Only to find the port; the handlers run without it (they may show a modal box, or
    // close the port, which takes the lock to leave the list).
    PortListGuard guard;
    TSioBaseDispatcher* d = GetTComRecPtr(PortHandleOf(lParam));
    if (d == nullptr || d->Owner() != static_cast<void*>(link->port) || link->port->dispatcher_.get() != d)
      return;
    port = link->port;
  }

  if (msg == MsgPortClosing) {
    // Acted on only during a close. While the dispatcher still runs, the message is re-posted;
    // after that the close is finished here. FinishClose may deliver messages, so the reopen first
    // checks again that the port exists.
    if (port->portState_ != psShuttingDown) return;
    if (port->dispatcher_->Active()) {
      RepostClosing(link->wnd, msg, wParam, lParam);
      return;
    }
    port->FinishClose();
    if (link->port == port) port->ReopenIfRequested();
    return;
  }

  // Re-checked after every handler: one may have closed or destroyed the port.
  const auto live = [&] { return link->port == port && port->portState_ == psOpen; };
  if (!live()) return;
  // Counts nested handlers in windowDepth_, so the destructor does not wait for a notification it
  // is called from; the count is lowered only if the port still exists.
  struct Depth {
    const std::shared_ptr<TPortLink>& link;
    TSioCustomComPort* port;
    explicit Depth(const std::shared_ptr<TPortLink>& l, TSioCustomComPort* p) : link(l), port(p) {
      ++port->windowDepth_;
    }
    ~Depth() {
      if (link->port == port) --port->windowDepth_;
    }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;
  } depth(link, port);
  const auto handle = static_cast<std::uint16_t>(wParam);
  // wParam carries the trigger handle; for MsgTriggerAvail the data is that same value, and for
  // the others it is the low word of lParam.
  const auto data = msg == MsgTriggerAvail ? handle : static_cast<std::uint16_t>(lParam & 0xFFFF);
  port->Trigger(static_cast<std::uint16_t>(msg), handle, data);
  if (!live()) return;
  switch (msg) {
    case MsgTriggerAvail:
      port->TriggerAvail(handle);
      break;
    case MsgTriggerData:
      port->TriggerData(handle);
      break;
    case MsgTriggerTimer:
      port->TriggerTimer(handle);
      break;
    case MsgTriggerStatus:
      port->TriggerStatus(handle);
      if (!live()) return;
      // The low three bits of the status trigger's handle pick the kind; other values call no
      // further event.
      switch (handle & 7u) {
        case skModemStatus:
          port->TriggerModemStatus();
          break;
        case skLineError: {
          const bool lineBreak = port->LineBreak();  // read (and cleared) before the error
          const std::uint16_t error = port->LineError();
          port->TriggerLineError(error, lineBreak);
          break;
        }
        case skOutBuffFree:
          port->TriggerOutbuffFree();
          break;
        case skOutBuffUsed:
          port->TriggerOutbuffUsed();
          break;
        case skOutSent:
          port->TriggerOutSent();
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

// ---- users -------------------------------------------------------------------------------

void TSioCustomComPort::RegisterUser(HWND wnd) { users_.push_back(TUserRecord{wnd, nullptr, {}, {}, false}); }

// Each registration appends a record, so one window or key registered twice is notified twice; the
// Deregister calls remove every match.
void TSioCustomComPort::RegisterUserEx(HWND wnd) { users_.push_back(TUserRecord{wnd, nullptr, {}, {}, true}); }

void TSioCustomComPort::RegisterUserCallback(const void* key, TPortCallback callback) {
  users_.push_back(TUserRecord{0, key, std::move(callback), {}, false});
}

void TSioCustomComPort::RegisterUserCallbackEx(const void* key, TPortCallbackEx callback) {
  users_.push_back(TUserRecord{0, key, {}, std::move(callback), true});
}

void TSioCustomComPort::DeregisterUser(HWND wnd) {
  if (destroying_) return;
  // A zero handle never matches, so callback records (stored with wnd 0) are not removed by this.
  std::erase_if(users_, [wnd](const TUserRecord& r) { return r.wnd != 0 && r.wnd == wnd; });
}

void TSioCustomComPort::DeregisterUserCallback(const void* key) {
  if (destroying_) return;
  // Plain and extended callbacks are kept apart: this removes only non-extended records with the
  // key.
  std::erase_if(users_, [key](const TUserRecord& r) { return r.wnd == 0 && !r.extended && r.key == key; });
}

void TSioCustomComPort::DeregisterUserCallbackEx(const void* key) {
  if (destroying_) return;
  std::erase_if(users_, [key](const TUserRecord& r) { return r.wnd == 0 && r.extended && r.key == key; });
}

// Window users get a send that waits without limit, and callback users are called directly.
// extendedOnly limits a notice to records made by the Ex calls, as PortClosing uses.
void TSioCustomComPort::NotifyUsers(std::uint32_t msg, TSioCallbackType type, bool extendedOnly, bool opening) {
  // Last registered first; a user may deregister (itself or others) meanwhile.
  for (std::size_t i = users_.size(); i-- > 0;) {
    // Each record is copied before the call, and an index beyond a list that shrank meanwhile is
    // skipped.
    if (i >= users_.size()) continue;
    const TUserRecord user = users_[i];
    if (extendedOnly && !user.extended) continue;
    if (user.wnd != 0) {
      SendMessageTimeout(user.wnd, msg, 0, 0, kBlockingSendMs, nullptr);
    } else if (user.extended) {
      if (user.callbackEx) user.callbackEx(this, type);
    } else if (user.callback) {
      user.callback(this, opening);
    }
  }
}

// Users are told before onPortOpen_ runs.
void TSioCustomComPort::PortOpen() {
  NotifyUsers(MsgPortOpen, ctOpen, false, true);
  const TPortNotifyEvent event = onPortOpen_;
  if (event) event(this);
}

void TSioCustomComPort::PortClose() {
  NotifyUsers(MsgPortClose, ctClosed, false, false);
  const TPortNotifyEvent event = onPortClose_;
  if (event) event(this);
}

void TSioCustomComPort::PortClosing() { NotifyUsers(MsgPortClosing, ctClosing, true, false); }

// ---- properties ----------------------------------------------------------------------------

void TSioCustomComPort::SetDeviceLayer(TDeviceLayer layer) {
  // Only while closed, and only for a layer whose bit is in deviceLayers_; any other request is
  // ignored silently.
  if (portState_ != psClosed || (deviceLayers_ & DeviceLayerBit(layer)) == 0) return;
  deviceLayer_ = layer;
  DeviceLayerChanged();
}

void TSioCustomComPort::SetComNumber(std::uint16_t number) {
  if (number == comNumber_) return;
  // While loading or not open, only the number changes.
  if (loading_ || portState_ != psOpen) {
    comNumber_ = number;
    return;
  }
  // Close and re-open on the new port, keeping the triggers (saved by the close) and
  // the trace and log states (which the close's dumps switch off).
  const TTraceLogState tracing = trace_.state;
  const TTraceLogState logging = log_.state;
  DonePort();
  comNumber_ = number;
  // The close's dumps switched trace and log off. A paused one comes back as on, so InitPort
  // restarts its buffer, and it is paused again below: tracing tlPause gives trace_.state tlOn,
  // InitPort inits tracing, then SetTracing(tlPause) stops it.
  trace_.state = tracing == tlOff ? tlOff : tlOn;
  log_.state = logging == tlOff ? tlOff : tlOn;
  // A close left pending by a notification: the reopen waits for ReopenIfRequested, and the pause
  // states are not restored.
  if (Shutting()) {
    reopenRequested_ = true;
    return;
  }
  InitPort();
  if (tracing == tlPause) SetTracing(tlPause);
  if (logging == tlPause) SetLogging(tlPause);
}

void TSioCustomComPort::ApplyLine(std::uint32_t baud, TParity parity, std::uint16_t dataBits,
                                  std::uint16_t stopBits) {
  // The setters below call this before storing, so their field changes only after ApplyLine
  // returns.
  if (IsOpenState()) Check(dispatcher_->SetLine(baud, parity, dataBits, stopBits));
}

void TSioCustomComPort::SetBaud(std::uint32_t baud) {
  if (baud == baud_ && !forceApply_) return;
  ApplyLine(baud, parity_, dataBits_, stopBits_);
  baud_ = baud;
}

void TSioCustomComPort::SetParity(TParity parity) {
  if (parity == parity_ && !forceApply_) return;
  ApplyLine(baud_, parity, dataBits_, stopBits_);
  parity_ = parity;
}

void TSioCustomComPort::SetDataBits(std::uint16_t bits) {
  if (bits == dataBits_ && !forceApply_) return;
  ApplyLine(baud_, parity_, bits, stopBits_);
  dataBits_ = bits;
}

void TSioCustomComPort::SetStopBits(std::uint16_t bits) {
  if (bits == stopBits_ && !forceApply_) return;
  ApplyLine(baud_, parity_, dataBits_, bits);
  stopBits_ = bits;
}

// The field is stored first here; SetupCom answers a bool, and a refusal goes to Check as
// ecGeneralFailure.
void TSioCustomComPort::SetInSize(std::uint16_t size) {
  if (size == inSize_ && !forceApply_) return;
  inSize_ = size;
  if (IsOpenState() && !dispatcher_->SetupCom(inSize_, outSize_)) Check(ecGeneralFailure);
}

void TSioCustomComPort::SetOutSize(std::uint16_t size) {
  if (size == outSize_ && !forceApply_) return;
  outSize_ = size;
  if (IsOpenState() && !dispatcher_->SetupCom(inSize_, outSize_)) Check(ecGeneralFailure);
}

void TSioCustomComPort::SetDTR(bool on) {
  if (on == dtr_ && !forceApply_) return;
  if (IsOpenState()) {
    // Under hardware flow control the dispatcher keeps the line itself and answers 1.
    if (Check(dispatcher_->SetDtr(on)) != ecOK) return;
  }
  // Reached when closed or on ecOK; any other answer, such as 1 under hardware flow control,
  // leaves dtr_ as it was.
  dtr_ = on;
}

void TSioCustomComPort::SetRTS(bool on) {
  if (on == rts_ && !forceApply_) return;
  if (IsOpenState()) {
    if (Check(dispatcher_->SetRts(on)) != ecOK) return;
  }
  rts_ = on;
}

// Applies the thresholds clamped to the input size and in order: bufferFull_ 5000 with inSize_
// 4096 gives full 4096, and a resume of 4500 then becomes 4096.
void TSioCustomComPort::ApplyFlow(bool hardware) {
  // The dispatcher refuses thresholds beyond the input size or the wrong way round.
  const std::uint16_t full = std::min(bufferFull_, inSize_);
  const std::uint16_t resume = std::min(bufferResume_, full);
  if (hardware) {
    Check(dispatcher_->HWFlowOptions(full, resume, hwFlowOptions_));
  } else if (swFlowOptions_ == swfNone) {
    Check(dispatcher_->SWFlowDisable());
  } else {
    // The dispatcher's bits: 1 obey XON/XOFF received (transmit), 2 send them (receive).
    static constexpr std::uint32_t kOptions[] = {0, 2, 1, 3};
    Check(dispatcher_->SWFlowEnable(full, resume, kOptions[swFlowOptions_]));
    // Enabling puts the standard characters back.
    if (xonChar_ != 17 || xoffChar_ != 19)
      Check(dispatcher_->SWFlowChars(static_cast<std::uint8_t>(xonChar_), static_cast<std::uint8_t>(xoffChar_)));
  }
}

void TSioCustomComPort::SetHWFlowOptions(THWFlowOptions options) {
  // Unknown bits are dropped before the comparison.
  options &= hwfUseDTR | hwfUseRTS | hwfRequireDSR | hwfRequireCTS;
  if (options == hwFlowOptions_ && !forceApply_) return;
  if (options != 0) {
    // Enabling fills missing or oversized thresholds with 90 % and 10 % of the input size: inSize_
    // 4096 gives 3686 and 409.
    if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = static_cast<std::uint16_t>(inSize_ * 9 / 10);
    if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = static_cast<std::uint16_t>(inSize_ / 10);
    // Only when a kept bufferFull_ is small: with bufferFull_ 5, resume 409 becomes 5 / 10 = 0.
    if (bufferResume_ > bufferFull_) bufferResume_ = static_cast<std::uint16_t>(bufferFull_ / 10);
  }
  // An RTS/CTS handshake and RS485's own use of RTS exclude each other; RS485 goes first,
  // so that the handshake is what the device keeps.
  if (options & (hwfUseRTS | hwfRequireCTS)) SetRS485Mode(false);
  // The old options come back if the dispatcher refuses the new ones.
  const THWFlowOptions old = hwFlowOptions_;
  hwFlowOptions_ = options;
  if (IsOpenState()) {
    try {
      ApplyFlow(true);
    } catch (...) {
      hwFlowOptions_ = old;
      throw;
    }
  }
}

void TSioCustomComPort::SetSWFlowOptions(TSWFlowOptions options) {
  if (options == swFlowOptions_ && !forceApply_) return;
  if (options != swfNone) {
    // Software flow uses 75 % and 25 % instead: inSize_ 4096 gives 3072 and 1024.
    if (bufferFull_ == 0 || bufferFull_ > inSize_) bufferFull_ = static_cast<std::uint16_t>(inSize_ * 3 / 4);
    if (bufferResume_ == 0 || bufferResume_ > bufferFull_) bufferResume_ = static_cast<std::uint16_t>(inSize_ / 4);
    if (bufferResume_ > bufferFull_) bufferResume_ = static_cast<std::uint16_t>(bufferFull_ / 4);
  }
  const TSWFlowOptions old = swFlowOptions_;
  swFlowOptions_ = options;
  if (IsOpenState()) {
    try {
      ApplyFlow(false);
    } catch (...) {
      swFlowOptions_ = old;
      throw;
    }
  }
}

void TSioCustomComPort::SetXOnChar(char c) {
  if (c == xonChar_ && !forceApply_) return;
  if (IsOpenState())
    Check(dispatcher_->SWFlowChars(static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(xoffChar_)));
  xonChar_ = c;
}

void TSioCustomComPort::SetXOffChar(char c) {
  if (c == xoffChar_ && !forceApply_) return;
  if (IsOpenState())
    Check(dispatcher_->SWFlowChars(static_cast<std::uint8_t>(xonChar_), static_cast<std::uint8_t>(c)));
  xoffChar_ = c;
}

void TSioCustomComPort::SetBufferFull(std::uint16_t full) {
  if (full == bufferFull_ && !forceApply_) return;
  // Clamped to 90 % of the input size, so that it can still be applied.
  if (full > inSize_) full = static_cast<std::uint16_t>(inSize_ * 9 / 10);
  bufferFull_ = full;
  if (bufferResume_ > bufferFull_) bufferResume_ = static_cast<std::uint16_t>(bufferFull_ / 10);
  // Both flow modes are forced to re-apply with the new thresholds; the caller's forceApply_ comes
  // back even when one of them throws.
  const bool forced = forceApply_;
  forceApply_ = true;
  try {
    SetHWFlowOptions(hwFlowOptions_);
    SetSWFlowOptions(swFlowOptions_);
  } catch (...) {
    forceApply_ = forced;
    throw;
  }
  forceApply_ = forced;
}

void TSioCustomComPort::SetBufferResume(std::uint16_t resume) {
  if (resume == bufferResume_ && !forceApply_) return;
  // With bufferFull_ 3686, a resume of 4000 becomes 368.
  if (resume > bufferFull_) resume = static_cast<std::uint16_t>(bufferFull_ / 10);
  bufferResume_ = resume;
  const bool forced = forceApply_;
  forceApply_ = true;
  try {
    SetHWFlowOptions(hwFlowOptions_);
    SetSWFlowOptions(swFlowOptions_);
  } catch (...) {
    forceApply_ = forced;
    throw;
  }
  forceApply_ = forced;
}

void TSioCustomComPort::SetRS485Mode(bool on) {
  if (on == rs485Mode_ && !forceApply_) return;
  // Turning on drops the RTS handshake bits and lowers RTS before the dispatcher switches; turning
  // off changes neither.
  if (on) {
    // RTS belongs to the transmitter from now on: no RTS/CTS handshake, line low.
    SetHWFlowOptions(hwFlowOptions_ & ~(hwfUseRTS | hwfRequireCTS));
    SetRTS(false);
  }
  if (IsOpenState()) Check(dispatcher_->SetRS485Mode(on));
  rs485Mode_ = on;
}

void TSioCustomComPort::SetUseMSRShadow(bool) {}

void TSioCustomComPort::SetUseEventWord(bool use) {
  if (use == useEventWord_ && !forceApply_) return;
  // The dispatcher's answer is not checked here.
  if (IsOpenState()) {
    if (use)
      dispatcher_->OptionsOn(kUseEventWordOption);
    else
      dispatcher_->OptionsOff(kUseEventWordOption);
  }
  useEventWord_ = use;
}

void TSioCustomComPort::SetTriggerLength(std::uint16_t length) {
  if (length == triggerLength_ && !forceApply_) return;
  if (IsOpenState()) Check(dispatcher_->ChangeLengthTrigger(length));
  triggerLength_ = length;
}

void TSioCustomComPort::SetThreadBoost(TApThreadBoost boost) {
  if (boost == threadBoost_ && !forceApply_) return;
  if (IsOpenState()) dispatcher_->SetThreadBoost(boost);
  threadBoost_ = boost;
}

std::uint16_t TSioCustomComPort::BaseAddress() {
  // The dispatcher's address while open, the stored one otherwise.
  return IsOpenState() ? dispatcher_->GetBaseAddress() : baseAddress_;
}

void TSioCustomComPort::SetBaseAddress(std::uint16_t address) {
  if (IsOpenState()) Check(dispatcher_->SetBaseAddress(address));
  baseAddress_ = address;
}

// ---- trace and log states ------------------------------------------------------------------

const TSioRecorder::Calls TSioRecorder::TraceCalls{
    &TSioBaseDispatcher::InitTracing,  &TSioBaseDispatcher::StartTracing, &TSioBaseDispatcher::StopTracing,
    &TSioBaseDispatcher::ClearTracing, &TSioBaseDispatcher::AbortTracing, &TSioBaseDispatcher::DumpTrace,
    &TSioBaseDispatcher::AppendTrace};
// In the same order as TraceCalls; Apply, Restart and the recorder calls go through these members,
// so trace and log share one code path.
const TSioRecorder::Calls TSioRecorder::LogCalls{
    &TSioBaseDispatcher::InitDispatchLogging,  &TSioBaseDispatcher::StartDispatchLogging,
    &TSioBaseDispatcher::StopDispatchLogging,  &TSioBaseDispatcher::ClearDispatchLogging,
    &TSioBaseDispatcher::AbortDispatchLogging, &TSioBaseDispatcher::DumpDispatchLog,
    &TSioBaseDispatcher::AppendDispatchLog};

void TSioRecorder::Assign(const TSioRecorder& other) {
  // Only tlOn or tlOff is copied, so the copy never starts paused or in a dump state.
  state = other.Active() ? tlOn : tlOff;
  size = other.size;
  name = other.name;
  hex = other.hex;
  allHex = other.allHex;
}

// Moves a recorder to the state to. On resumes a paused recorder or inits a new buffer of size.
// Dump and append act only when active and end off even if the write fails. Clear keeps the state,
// and pause acts only from on.
void TSioRecorder::Apply(TSioBaseDispatcher& d, TTraceLogState to) {
  const TTraceLogState current = state;
  const bool active = Active();
  switch (to) {
    case tlOff:
      if (active) (d.*calls->abort)();
      state = tlOff;
      break;
    case tlOn:
      if (current == tlPause)
        (d.*calls->start)();
      else
        Check((d.*calls->init)(size));
      state = tlOn;
      break;
    case tlDump:
    case tlAppend:
      if (!active) break;
      (d.*calls->start)();
      state = tlOff;  // the dump frees the buffer, written or not
      Check((d.*(to == tlDump ? calls->dump : calls->append))(name, hex, allHex));
      break;
    case tlClear:
      if (active) (d.*calls->clear)();
      break;
    case tlPause:
      if (current == tlOn) {
        (d.*calls->stop)();
        state = tlPause;
      }
      break;
  }
}

// A new size needs a new buffer: the old one is aborted and its contents lost. The state is off
// between the two calls, so a failed init leaves it off.
void TSioRecorder::Restart(TSioBaseDispatcher& d) {
  if (!Active()) return;
  (d.*calls->abort)();
  state = tlOff;
  Check((d.*calls->init)(size));
  state = tlOn;
}

void TSioCustomComPort::SetRecorderState(TSioRecorder& r, TTraceLogState state) {
  if (state == r.state && !forceApply_) return;
  // While closed, only on or off is kept (tlPause becomes tlOff); InitPort passes it back through
  // SetTracing and SetLogging at the next open.
  if (!IsOpenState()) {
    r.state = state == tlOn ? tlOn : tlOff;
    return;
  }
  r.Apply(*dispatcher_, state);
}

void TSioCustomComPort::SetRecorderSize(TSioRecorder& r, std::uint32_t size) {
  // Clamped to maxSize first; while open, an active recorder restarts with the new size.
  size = std::min(size, r.maxSize);
  if (size == r.size && !forceApply_) return;
  r.size = size;
  if (IsOpenState()) r.Restart(*dispatcher_);
}

// ---- events ----------------------------------------------------------------------------------

bool TSioCustomComPort::AnyTriggerEvent() const {
  return onTrigger_ || onTriggerAvail_ || onTriggerData_ || onTriggerStatus_ || onTriggerTimer_ ||
         onTriggerLineError_ || onTriggerModemStatus_ || onTriggerOutbuffFree_ ||
         onTriggerOutbuffUsed_ || onTriggerOutSent_;
}

// 1 when any trigger event is assigned, 2 when none; every SetOnTrigger call sends it anew.
void TSioCustomComPort::UpdateHandlerFlag() {
  if (IsOpenState()) dispatcher_->UpdateHandlerFlags(AnyTriggerEvent() ? 1 : 2);
}

void TSioCustomComPort::SetOnTrigger(TTriggerEvent e) {
  onTrigger_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerAvail(TTriggerAvailEvent e) {
  onTriggerAvail_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerData(TTriggerDataEvent e) {
  onTriggerData_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerStatus(TTriggerStatusEvent e) {
  onTriggerStatus_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerTimer(TTriggerTimerEvent e) {
  onTriggerTimer_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerLineError(TTriggerLineErrorEvent e) {
  onTriggerLineError_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerModemStatus(TPortNotifyEvent e) {
  onTriggerModemStatus_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerOutbuffFree(TPortNotifyEvent e) {
  onTriggerOutbuffFree_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerOutbuffUsed(TPortNotifyEvent e) {
  onTriggerOutbuffUsed_ = std::move(e);
  UpdateHandlerFlag();
}
void TSioCustomComPort::SetOnTriggerOutSent(TPortNotifyEvent e) {
  onTriggerOutSent_ = std::move(e);
  UpdateHandlerFlag();
}

// Each copies its event first: a handler may assign another one meanwhile.
void TSioCustomComPort::Trigger(std::uint16_t msg, std::uint16_t triggerHandle, std::uint16_t data) {
  const TTriggerEvent e = onTrigger_;
  if (e) e(this, msg, triggerHandle, data);
}
void TSioCustomComPort::TriggerAvail(std::uint16_t count) {
  const TTriggerAvailEvent e = onTriggerAvail_;
  if (e) e(this, count);
}
void TSioCustomComPort::TriggerData(std::uint16_t triggerHandle) {
  const TTriggerDataEvent e = onTriggerData_;
  if (e) e(this, triggerHandle);
}
void TSioCustomComPort::TriggerStatus(std::uint16_t triggerHandle) {
  const TTriggerStatusEvent e = onTriggerStatus_;
  if (e) e(this, triggerHandle);
}
void TSioCustomComPort::TriggerTimer(std::uint16_t triggerHandle) {
  const TTriggerTimerEvent e = onTriggerTimer_;
  if (e) e(this, triggerHandle);
}
void TSioCustomComPort::TriggerLineError(std::uint16_t error, bool lineBreak) {
  const TTriggerLineErrorEvent e = onTriggerLineError_;
  if (e) e(this, error, lineBreak);
}
void TSioCustomComPort::TriggerModemStatus() {
  const TPortNotifyEvent e = onTriggerModemStatus_;
  if (e) e(this);
}
void TSioCustomComPort::TriggerOutbuffFree() {
  const TPortNotifyEvent e = onTriggerOutbuffFree_;
  if (e) e(this);
}
void TSioCustomComPort::TriggerOutbuffUsed() {
  const TPortNotifyEvent e = onTriggerOutbuffUsed_;
  if (e) e(this);
}
void TSioCustomComPort::TriggerOutSent() {
  const TPortNotifyEvent e = onTriggerOutSent_;
  if (e) e(this);
}
void TSioCustomComPort::WaitChar(char c) {
  const TWaitCharEvent e = onWaitChar_;
  if (e) e(this, c);
}

// ---- dispatcher and status ---------------------------------------------------------------------

TSioBaseDispatcher* TSioCustomComPort::Dispatcher() {
  // Opens on first use when autoOpen_ is set and the port is closed and not loading; otherwise
  // this may return null.
  if (!dispatcher_ && !loading_ && portState_ == psClosed && !open_ && autoOpen_) InitPort();
  return dispatcher_.get();
}

TSioBaseDispatcher* TSioCustomComPort::ValidDispatcher() {
  TSioBaseDispatcher* d = Dispatcher();
  // A missing dispatcher goes to CheckException as ecCommNotOpen.
  if (d == nullptr) CheckException(ecCommNotOpen);
  return d;
}

// The status reads give 0 or false while the port is not open, without an error.
std::uint8_t TSioCustomComPort::ModemStatus() { return IsOpenState() ? dispatcher_->GetModemStatus() : 0; }
bool TSioCustomComPort::DSR() { return IsOpenState() && dispatcher_->CheckDSR(); }
bool TSioCustomComPort::CTS() { return IsOpenState() && dispatcher_->CheckCTS(); }
bool TSioCustomComPort::RI() { return IsOpenState() && dispatcher_->CheckRI(); }
bool TSioCustomComPort::DCD() { return IsOpenState() && dispatcher_->CheckDCD(); }
bool TSioCustomComPort::DeltaDSR() { return IsOpenState() && dispatcher_->CheckDeltaDSR(); }
bool TSioCustomComPort::DeltaCTS() { return IsOpenState() && dispatcher_->CheckDeltaCTS(); }
bool TSioCustomComPort::DeltaRI() { return IsOpenState() && dispatcher_->CheckDeltaRI(); }
bool TSioCustomComPort::DeltaDCD() { return IsOpenState() && dispatcher_->CheckDeltaDCD(); }
std::uint16_t TSioCustomComPort::LineError() {
  return IsOpenState() ? Word(Check(dispatcher_->GetLineError())) : 0;
}
bool TSioCustomComPort::LineBreak() { return IsOpenState() && dispatcher_->CheckLineBreak(); }

std::uint32_t TSioCustomComPort::InBuffUsed() {
  return IsOpenState() ? static_cast<std::uint32_t>(Check(dispatcher_->InBuffUsed())) : 0;
}
std::uint32_t TSioCustomComPort::InBuffFree() {
  // Closed, the free space reported is the input ring size, whereas OutBuffFree reports outSize_.
  return IsOpenState() ? static_cast<std::uint32_t>(Check(dispatcher_->InBuffFree()))
                       : TSioBaseDispatcher::kInRingSize;
}
std::uint32_t TSioCustomComPort::OutBuffUsed() {
  return IsOpenState() ? static_cast<std::uint32_t>(Check(dispatcher_->OutBuffUsed())) : 0;
}
std::uint32_t TSioCustomComPort::OutBuffFree() {
  return IsOpenState() ? static_cast<std::uint32_t>(Check(dispatcher_->OutBuffFree())) : outSize_;
}

TFlowControlState TSioCustomComPort::FlowState() {
  if (!IsOpenState()) return fcOff;
  // The dispatcher's states run one above TFlowControlState, and after the shift each is clamped
  // into fcOff to fcXBothHold. A hardware state other than fcOff wins over the software one.
  const auto clamp = [](std::int32_t state) {
    return static_cast<TFlowControlState>(std::clamp<std::int32_t>(state - 1, fcOff, fcXBothHold));
  };
  const TFlowControlState hardware = clamp(Check(dispatcher_->HWFlowState()));
  if (hardware != fcOff) return hardware;
  return clamp(Check(dispatcher_->SWFlowState()));
}

// ---- data, line, triggers, trace and log ------------------------------------------------------

bool TSioCustomComPort::CharReady() { return !Shutting() && ValidDispatcher()->CharReady(); }

// During a close the data calls return '\0', 0 or nothing without reaching the dispatcher;
// otherwise ValidDispatcher may open the port first.
char TSioCustomComPort::PeekChar(std::uint16_t n) {
  if (Shutting()) return '\0';
  return static_cast<char>(Check(ValidDispatcher()->PeekChar(n)));
}

char TSioCustomComPort::GetChar() {
  if (Shutting()) return '\0';
  return static_cast<char>(Check(ValidDispatcher()->GetChar()));
}

std::uint16_t TSioCustomComPort::PeekBlock(void* buffer, std::uint16_t length) {
  if (Shutting()) return 0;
  return Word(Check(ValidDispatcher()->PeekBlock(buffer, length)));
}

std::uint16_t TSioCustomComPort::GetBlock(void* buffer, std::uint16_t length) {
  if (Shutting()) return 0;
  return Word(Check(ValidDispatcher()->GetBlock(buffer, length)));
}

void TSioCustomComPort::PutChar(char c) {
  if (Shutting()) return;
  Check(ValidDispatcher()->PutChar(static_cast<std::uint8_t>(c)));
}

void TSioCustomComPort::PutString(std::string_view text) {
  if (Shutting()) return;
  Check(ValidDispatcher()->PutString(text));
}

std::int32_t TSioCustomComPort::PutBlock(const void* buffer, std::uint16_t length) {
  if (Shutting()) return 0;
  // Returns 0 whenever it returns; the dispatcher's result has gone through Check.
  Check(ValidDispatcher()->PutBlock(buffer, length));
  return 0;
}

void TSioCustomComPort::FlushInBuffer() {
  if (Shutting()) return;
  Check(ValidDispatcher()->FlushInBuffer());
}

void TSioCustomComPort::FlushOutBuffer() {
  if (Shutting()) return;
  Check(ValidDispatcher()->FlushOutBuffer());
}

void TSioCustomComPort::ProcessCommunications() {
  if (Shutting()) return;
  Check(ValidDispatcher()->ProcessCommunications());
}

// The break calls return the dispatcher's result unchecked.
std::int32_t TSioCustomComPort::SendBreak(std::uint16_t ticks, bool yield) {
  if (Shutting()) return 0;
  return ValidDispatcher()->SendBreak(ticks, yield);
}

std::int32_t TSioCustomComPort::SetBreak(bool on) {
  if (Shutting()) return 0;
  return ValidDispatcher()->SetBreak(on);
}

std::uint16_t TSioCustomComPort::AddDataTrigger(std::string_view text, bool ignoreCase) {
  if (Shutting()) return 0;
  return Word(Check(ValidDispatcher()->AddDataTrigger(text, ignoreCase)));
}

std::uint16_t TSioCustomComPort::AddTimerTrigger() {
  if (Shutting()) return 0;
  return Word(Check(ValidDispatcher()->AddTimerTrigger()));
}

std::uint16_t TSioCustomComPort::AddStatusTrigger(std::uint16_t kind) {
  if (Shutting()) return 0;
  return Word(Check(ValidDispatcher()->AddStatusTrigger(kind)));
}

void TSioCustomComPort::RemoveTrigger(std::uint16_t handle) {
  // While closed nothing happens, so the saved triggers still come back at the next open.
  if (IsOpenState()) Check(dispatcher_->RemoveTrigger(handle));
}

void TSioCustomComPort::RemoveAllTriggers() {
  // The length trigger is dropped as well.
  triggerLength_ = 0;
  if (IsOpenState()) {
    dispatcher_->RemoveAllTriggers();
  } else if (portState_ == psClosed) {
    // Or the next open would bring them back.
    savedTriggers_ = TTriggerSave{};
    triggersSaved_ = false;
  }
}

void TSioCustomComPort::SetTimerTrigger(std::uint16_t handle, std::int32_t ticks, bool activate) {
  if (Shutting()) return;
  Check(ValidDispatcher()->SetTimerTrigger(handle, ticks, activate));
}

void TSioCustomComPort::SetStatusTrigger(std::uint16_t handle, std::uint16_t value, bool activate) {
  if (Shutting()) return;
  Check(ValidDispatcher()->SetStatusTrigger(handle, value, activate));
}

void TSioCustomComPort::InitRecorder(TSioRecorder& r, std::uint32_t size) {
  if (Shutting()) return;
  // A size of 0 keeps the current one; other sizes are clamped to maxSize.
  if (size != 0) r.size = std::min(size, r.maxSize);
  Check((ValidDispatcher()->*r.calls->init)(r.size));
  r.state = tlOn;
}

void TSioCustomComPort::DumpRecorder(TSioRecorder& r, const std::string& fileName, bool inHex, bool append) {
  if (Shutting()) return;
  const std::int32_t result = (ValidDispatcher()->*(append ? r.calls->append : r.calls->dump))(fileName, inHex, r.allHex);
  // Set before Check, so a failed dump also ends with the state off.
  r.state = tlOff;
  Check(result);
}

void TSioCustomComPort::SwitchRecorder(TSioRecorder& r, void (TSioBaseDispatcher::*call)(),
                                       std::optional<TTraceLogState> after) {
  if (Shutting()) return;
  (ValidDispatcher()->*call)();
  // Without after, the state is left alone.
  if (after) r.state = *after;
}

void TSioCustomComPort::AddTraceEntry(char kind, char c) {
  if (Shutting()) return;
  ValidDispatcher()->AddTraceEntry(kind, static_cast<std::uint8_t>(c));
}

void TSioCustomComPort::AddStringToLog(std::string_view text) {
  if (Shutting()) return;
  Check(ValidDispatcher()->AddStringToLog(text));
}

// ---- waiting for text --------------------------------------------------------------------------

void TSioCustomComPort::PrepareWait() {
  // Marks the dispatcher busy ahead of a wait and remembers whether it was busy already; the next
  // BeginWait uses that instead of marking again.
  if (Shutting()) return;
  bool wasBusy = false;
  ValidDispatcher()->SetEventBusy(wasBusy, true);
  waitPrepared_ = true;
  waitWasBusy_ = wasBusy;
}

bool TSioCustomComPort::BeginWait() {
  if (waitPrepared_) return waitWasBusy_;
  bool wasBusy = false;
  // Reached only after WaitFor's ValidDispatcher, so dispatcher_ is set.
  dispatcher_->SetEventBusy(wasBusy, true);
  return wasBusy;
}

void TSioCustomComPort::EndWait(std::uint32_t openCount, bool wasBusy) {
  // Only the dispatcher the wait marked; the port may have been closed meanwhile.
  if (!wasBusy && IsOpenState() && openCount_ == openCount) {
    bool busy = false;
    dispatcher_->SetEventBusy(busy, false);
  }
  waitPrepared_ = false;
  waitWasBusy_ = false;
}

// Advances one text's match by one character, with matchIndex kept across calls. For "ok" fed o,
// x, o, k the index goes 1, 0, 1, then 2 equals the length, so it returns true and resets to 0.
bool TSioCustomComPort::CheckForString(std::uint16_t& matchIndex, char c, std::string_view text,
                                       bool ignoreCase) {
  if (text.empty()) return false;
  const auto fold = [ignoreCase](char x) {
    const auto u = static_cast<unsigned char>(x);
    return ignoreCase ? std::toupper(u) : static_cast<int>(u);
  };
  // An index left from a longer text restarts at 0.
  if (matchIndex >= text.size()) matchIndex = 0;
  const int got = fold(c);
  if (got == fold(text[matchIndex])) {
    if (++matchIndex < text.size()) return false;
    matchIndex = 0;
    return true;
  }
  // On a mismatch the character may still start the text again.
  matchIndex = got == fold(text[0]) ? 1 : 0;
  return false;
}

// Reads ready characters, fires onWaitChar_ for each, and returns the 1-based index of the first
// text matched. It returns 0 on timeout, quit, close, reopen or destroy. Between bursts it pumps
// messages when yield is set, and otherwise sleeps 1 ms.
int TSioCustomComPort::WaitFor(const std::vector<std::string_view>& texts, std::int32_t ticks,
                               bool yield, bool ignoreCase) {
  ValidDispatcher();
  const std::uint32_t openCount = openCount_;
  const bool wasBusy = BeginWait();
  const std::shared_ptr<TPortLink> link = link_;
  // A close, a destroy or a reopen (openCount_ changed, for instance by SetComNumber in a handler)
  // ends the wait.
  const auto mine = [&] { return link->port == this && IsOpenState() && openCount_ == openCount; };
  std::vector<std::uint16_t> positions(texts.size(), 0);
  EventTimer timer;
  NewTimer(timer, ticks);
  int found = 0;
  while (found == 0 && mine()) {
    while (found == 0 && mine() && dispatcher_->CharReady()) {
      const char c = GetChar();
      WaitChar(c);
      // Destroyed by the handler: return at once, touching no member, so EndWait is skipped.
      if (link->port != this) return 0;
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (CheckForString(positions[i], c, texts[i], ignoreCase)) {
          found = static_cast<int>(i) + 1;
          break;
        }
      }
    }
    if (found != 0 || TimerExpired(timer) || !mine()) break;
    if (yield) {
      const int got = SafeYield();
      if (link->port != this) return 0;
      if (got == static_cast<int>(WM_QUIT)) break;
      if (got == 0) WaitForMessages(1);
    } else {
      // Without pumping, a queued WM_QUIT still ends the wait and stays queued.
      if (QuitPending()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  EndWait(openCount, wasBusy);
  return found;
}

bool TSioCustomComPort::WaitForString(std::string_view text, std::int32_t ticks, bool yield,
                                      bool ignoreCase) {
  // An empty text counts as found, and a prepared wait is forgotten.
  if (text.empty() || Shutting()) {
    waitPrepared_ = false;
    return true;
  }
  return WaitFor({text}, ticks, yield, ignoreCase) != 0;
}

// Splits texts at separator: "OK|ERROR" with '|' waits for either and returns 2 for ERROR. An
// empty piece, as in "OK||", never matches.
int TSioCustomComPort::WaitForMultiString(std::string_view texts, std::int32_t ticks, bool yield,
                                          bool ignoreCase, char separator) {
  if (Shutting()) {
    waitPrepared_ = false;
    return 0;
  }
  std::vector<std::string_view> list;
  std::size_t start = 0;
  while (list.size() < kMaxMultiStrings) {
    const std::size_t end = texts.find(separator, start);
    list.push_back(texts.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return WaitFor(list, ticks, yield, ignoreCase);
}

// ---- unit functions ----------------------------------------------------------------------------

TSioCustomComPort* SearchComPort(const TSioBaseComponent* owner) {
  // Depth first in component order: the children of an earlier component are searched before its
  // later siblings; nullptr when none is a port.
  if (owner == nullptr) return nullptr;
  for (std::size_t i = 0; i < owner->ComponentCount(); ++i) {
    TSioBaseComponent* c = owner->Components(i);
    if (auto* port = dynamic_cast<TSioCustomComPort*>(c)) return port;
    if (TSioCustomComPort* port = SearchComPort(c)) return port;
  }
  return nullptr;
}

// 3 gives "COM3".
std::string ComName(int number) { return "COM" + std::to_string(number); }
