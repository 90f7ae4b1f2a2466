// The triggers of TSioBaseDispatcher, their notification, and its trace and dispatch log.
#include <algorithm>
#include <cstring>

#include "serial/core/SlConst.h"
#include "serial/port/SwDispatcher.h"

namespace {

// Ring size used to wrap the scan index and the get index of the input ring.
constexpr std::uint32_t kRing = TSioBaseDispatcher::kInRingSize;
constexpr std::int32_t kMaxSeed = 4096;         // seeds 1..4095 give 8..32760
// Upper bound of the free-handle scan once the seeds run out, so only handles 8 through 4096 are
// ever handed out a second time.
constexpr std::int32_t kMaxReusedHandle = 4096;

// Folds only the 26 ASCII lowercase letters. Every other byte, including those above 127, passes
// unchanged.
std::uint8_t Upper(std::uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - ('a' - 'A')) : c;
}

// Returns the first entry whose handle equals handle exactly, or end(). It serves the timer,
// status and data lists alike.
template <class List>
auto FindHandle(List& list, std::int32_t handle) {
  return std::find_if(list.begin(), list.end(), [handle](const auto& t) { return t.handle == handle; });
}

}  // namespace

// ---- data-trigger matcher ----

void TDataTrigger::Reset() {
  // Clears every partial-match slot, so no progress from earlier bytes survives a reset.
  std::fill(std::begin(positions), std::end(positions), 0u);
  matched = false;
}

// Feeds one received byte to the matcher and reports whether it completes the sequence. positions
// holds up to length overlapping partial matches, each the count of bytes matched so far. Example
// with data "aab": after 'a' the slots are 1,0,0, a second 'a' makes them 2,1,0, and 'b' takes the
// first slot to 3 and reports a match.
bool TDataTrigger::Step(std::uint8_t c) {
  // A zero-length sequence never matches.
  if (length == 0) return false;
  // The stored sequence was folded when it was added, so folding the byte here makes the compare
  // case-blind.
  if (ignoreCase) c = Upper(c);
  bool started = false;  // a new partial match was begun with this byte
  bool visit = true;
  for (std::uint32_t i = 0; i < length; ++i) {
    if (visit) {
      std::uint32_t& p = positions[i];
      if (data[p] == c) {
        if (++p == length) {
          // A full match clears all partial matches, so bytes already used in one match cannot
          // complete another. With data "aa", the input "aaaa" reports two matches, at the second
          // and fourth byte.
          std::fill(std::begin(positions), std::end(positions), 0u);
          return true;
        }
      } else {
        // A mismatch restarts this slot: it holds 1 if the byte can begin the sequence again, and
        // otherwise it empties.
        p = c == data[0] ? 1 : 0;
      }
      // Records that this byte already began a match, so no later empty slot begins a duplicate
      // one.
      if (p == 1) started = true;
    }
    // Slot 0 is always checked. A later slot is checked when it holds progress, or when it is
    // empty and still needed to begin a new match with this byte.
    if (i + 1 < length) visit = positions[i + 1] != 0 || (!started && c == data[0]);
  }
  return false;
}

// ---- handles and lists ----

std::int32_t TSioBaseDispatcher::GetTriggerHandle() {
  // Handles are seed times 8, so seed 1 gives 8 and the low three bits stay free for a status
  // trigger's kind. The post-increment hands out each seed once.
  if (triggerSeed_ < static_cast<std::uint32_t>(kMaxSeed)) return static_cast<std::int32_t>(triggerSeed_++ * 8);
  // With the seeds used up, the first multiple of 8 up to 4096 that no trigger holds is reused.
  for (std::int32_t h = 8; h <= kMaxReusedHandle; h += 8) {
    const bool used =
        std::any_of(timerTriggers_.begin(), timerTriggers_.end(), [h](const auto& t) { return t.handle == h; }) ||
        std::any_of(statusTriggers_.begin(), statusTriggers_.end(), [h](const auto& t) { return (t.handle & ~7) == h; }) ||
        std::any_of(dataTriggers_.begin(), dataTriggers_.end(), [h](const auto& t) { return t.handle == h; });
    if (!used) return h;
  }
  // 0 tells the callers that no handle is left, and they turn it into ecNoMoreTriggers.
  return 0;
}

void TSioBaseDispatcher::LogTriggerEntry(TDispatchType type, TDispatchSubType subType,
                                         std::uint32_t value, const void* data,
                                         std::uint32_t length) {
  // Nothing is built when dispatch logging is off. AddDispatchEntry takes stateLock_ again while
  // the callers already hold it, so that lock must allow one thread to lock it recursively.
  if (log_.IsLogging()) AddDispatchEntry(type, subType, value, data, length);
}

std::int32_t TSioBaseDispatcher::AddTimerTrigger() {
  std::lock_guard state(stateLock_);
  // The handle is drawn under stateLock_, so the free-handle scan and the push below see the same
  // lists.
  const std::int32_t handle = GetTriggerHandle();
  if (handle == 0) return ecNoMoreTriggers;
  TTimerTrigger t;
  t.handle = handle;
  // Its timer is first started only by SetTimerTrigger.
  timerTriggers_.push_back(t);
  LogTriggerEntry(dtTriggerAlloc, dstTimerTrigger, static_cast<std::uint32_t>(handle));
  return handle;
}

std::int32_t TSioBaseDispatcher::AddDataTrigger(std::string_view text, bool ignoreCase) {
  // The view need not be NUL-terminated, because only its size bytes are copied.
  return AddDataTriggerLen(text.data(), ignoreCase, static_cast<std::uint32_t>(text.size()));
}

std::int32_t TSioBaseDispatcher::AddDataTriggerLen(const void* data, bool ignoreCase,
                                                   std::uint32_t length) {
  // A too-long sequence is refused before any lock or handle is taken, so nothing needs undoing.
  if (length > MaxTriggerDataLen) return ecTriggerTooLong;
  std::lock_guard state(stateLock_);
  const std::int32_t handle = GetTriggerHandle();
  if (handle == 0) return ecNoMoreTriggers;
  TDataTrigger t;
  t.handle = handle;
  t.length = length;
  t.ignoreCase = ignoreCase;
  // A zero length skips the copy, so data may be null then. Such a trigger never matches.
  if (length > 0) std::memcpy(t.data, data, length);
  if (ignoreCase)
    for (std::uint32_t i = 0; i < length; ++i) t.data[i] = Upper(t.data[i]);
  dataTriggers_.push_back(t);
  // The log receives the bytes as the caller gave them, before folding.
  LogTriggerEntry(dtTriggerAlloc, dstDataTrigger, static_cast<std::uint32_t>(handle), data, length);
  return handle;
}

std::int32_t TSioBaseDispatcher::AddStatusTrigger(std::uint32_t kind) {
  // Kinds above skOutSent are refused.
  if (kind > skOutSent) return ecBadArgument;
  std::lock_guard state(stateLock_);
  const std::int32_t base = GetTriggerHandle();
  if (base == 0) return ecNoMoreTriggers;
  TStatusTrigger t;
  // The kind is ORed into the low bits of the base. Example: base 24 and kind 2 give handle 26,
  // and GetTriggerHandle masks the low bits off again when it checks for reuse.
  t.handle = base | static_cast<std::int32_t>(kind);
  t.kind = kind;
  statusTriggers_.push_back(t);
  const auto kindByte = static_cast<std::uint8_t>(kind);
  LogTriggerEntry(dtTriggerAlloc, dstStatusTrigger, static_cast<std::uint32_t>(t.handle), &kindByte, 1);
  return t.handle;
}

std::int32_t TSioBaseDispatcher::SetTimerTrigger(std::int32_t handle, std::int32_t ticks, bool activate) {
  {
    std::lock_guard state(stateLock_);
    const auto t = FindHandle(timerTriggers_, handle);
    if (t == timerTriggers_.end()) return ecBadTriggerHandle;
    if (activate) {
      // A zero tick count re-arms the timer with the count stored at the last activation.
      if (ticks != 0) t->ticks = ticks;
      // The timer restarts from now on each activation, so activating an already armed trigger
      // pushes its expiry back.
      NewTimer(t->timer, t->ticks);
      t->active = true;
      LogTriggerEntry(dtTriggerDataChange, dstTimerTrigger, static_cast<std::uint32_t>(handle), &t->ticks,
                      sizeof t->ticks);
    } else {
      t->active = false;
      static constexpr char kOff[] = "Deactivated";
      LogTriggerEntry(dtTriggerDataChange, dstTimerTrigger, static_cast<std::uint32_t>(handle), kOff,
                      sizeof kOff - 1);
    }
  }
  WakeDispatcher();  // its wait may now be too long
  return ecOK;
}

std::int32_t TSioBaseDispatcher::ExtendTimer(std::int32_t handle, std::int32_t ticks) {
  {
    std::lock_guard state(stateLock_);
    const auto t = FindHandle(timerTriggers_, handle);
    if (t == timerTriggers_.end()) return ecBadTriggerHandle;
    // Shifts the expiry whether or not the trigger is armed, and a negative count brings it
    // forward. Example: ExpireTicks 100 and ticks 18 give 118.
    t->timer.ExpireTicks += ticks;
  }
  WakeDispatcher();
  return ecOK;
}

std::int32_t TSioBaseDispatcher::TimerTicksRemaining(std::int32_t handle, std::int32_t& ticks) {
  std::lock_guard state(stateLock_);
  // Zeroed first, so an unknown handle reports 0 ticks.
  ticks = 0;
  const auto t = FindHandle(timerTriggers_, handle);
  if (t == timerTriggers_.end()) return ecBadTriggerHandle;
  ticks = RemainingTime(t->timer);
  return ecOK;
}

std::int32_t TSioBaseDispatcher::SetStatusTrigger(std::int32_t handle, std::uint32_t value, bool activate) {
  {
    std::lock_guard state(stateLock_);
    const auto t = FindHandle(statusTriggers_, handle);
    if (t == statusTriggers_.end()) return ecBadTriggerHandle;
    if (activate) {
      switch (t->kind) {
        case skModemStatus: {
          // A modem condition packs the watched mask in bits 8 to 15 and, in bits 0 to 7, the
          // masked status at arming time. It fires once the masked status differs. Example: value
          // 0x10 with status 0x30 stores 0x1010, and a later status 0x20 masks to 0 and fires.
          const std::uint32_t mask = value & 0xFF;
          t->condition = mask << 8 | (mask & GetModemStatusPrim(0xFF));
          break;
        }
        case skLineError:
          // Options 1, 2, 4, 8, 16 watch the error bits overrun 2, parity 4, framing 8,
          // break 16 and the hang-up 32.
          t->condition = (value & 0x1F) << 1;
          break;
        case skOutBuffFree:
        case skOutBuffUsed:
          // Buffer thresholds are stored as given. Free space at or above the threshold fires, and
          // so does used space at or below it.
          t->condition = value;
          break;
        default:
          // skOutSent keeps no condition and fires on the next write.
          break;
      }
    }
    // Arming does not clear hit. A trigger that already fired stays silent until ResetStatusHits
    // or RestoreTriggers clears the mark.
    t->armed = activate;
    LogTriggerEntry(dtTriggerDataChange, dstStatusTrigger, static_cast<std::uint32_t>(handle), &t->condition,
                    sizeof t->condition);
  }
  WakeDispatcher();
  return ecOK;
}

std::int32_t TSioBaseDispatcher::ChangeLengthTrigger(std::uint32_t threshold) {
  {
    std::lock_guard state(stateLock_);
    // A threshold of 0 turns the length trigger off, because CheckReceiveTriggers only acts on a
    // non-zero value.
    lengthTrigger_ = threshold;
    LogTriggerEntry(dtTriggerDataChange, dstAvailTrigger, threshold);
  }
  WakeDispatcher();  // bytes already waiting may be enough now
  return ecOK;
}

std::uint32_t TSioBaseDispatcher::LengthTrigger() {
  std::lock_guard state(stateLock_);
  return lengthTrigger_;
}

std::int32_t TSioBaseDispatcher::FindTriggerFromHandle(std::int32_t handle, bool remove,
                                                       TTriggerRecord& record, TTriggerType& type) {
  std::lock_guard state(stateLock_);
  // The outputs are reset first, so a failed lookup leaves an empty record and ttNone.
  record = std::monostate{};
  type = ttNone;
  // Handles below 2 are refused without searching.
  if (handle < 2) return ecBadTriggerHandle;
  if (const auto t = FindHandle(timerTriggers_, handle); t != timerTriggers_.end()) {
    record = *t;
    type = ttTimer;
    if (remove) timerTriggers_.erase(t);
    return ecOK;
  }
  // Status triggers are matched on their full handle, kind bits included.
  if (const auto t = FindHandle(statusTriggers_, handle); t != statusTriggers_.end()) {
    record = *t;
    type = ttStatus;
    if (remove) statusTriggers_.erase(t);
    return ecOK;
  }
  // Data triggers are looked up with the low three bits of the handle cleared.
  if (const auto t = FindHandle(dataTriggers_, handle & ~7); t != dataTriggers_.end()) {
    record = *t;
    type = ttData;
    if (remove) dataTriggers_.erase(t);
    return ecOK;
  }
  return ecBadTriggerHandle;
}

std::int32_t TSioBaseDispatcher::RemoveTrigger(std::int32_t handle) {
  std::lock_guard state(stateLock_);
  // The length trigger has no list entry, so its handle only clears the threshold.
  if (handle == LengthTriggerHandle) {
    lengthTrigger_ = 0;
    LogTriggerEntry(dtTriggerDataChange, dstAvailTrigger, 0);
    return ecOK;
  }
  TTriggerRecord record;
  TTriggerType type;
  // Removes the entry and returns a copy of it, so the log below can still read its fields.
  const std::int32_t result = FindTriggerFromHandle(handle, true, record, type);
  if (result != ecOK) return result;
  if (const auto* timer = std::get_if<TTimerTrigger>(&record)) {
    LogTriggerEntry(dtTriggerDispose, dstTimer, static_cast<std::uint32_t>(timer->handle));
  } else if (const auto* status = std::get_if<TStatusTrigger>(&record)) {
    const auto kind = static_cast<std::uint8_t>(status->kind);
    LogTriggerEntry(dtTriggerDispose, dstStatusTrigger, static_cast<std::uint32_t>(status->handle), &kind, 1);
  } else if (const auto* data = std::get_if<TDataTrigger>(&record)) {
    LogTriggerEntry(dtTriggerDispose, dstData, static_cast<std::uint32_t>(data->handle));
  }
  return ecOK;
}

void TSioBaseDispatcher::RemoveAllTriggers() {
  std::lock_guard state(stateLock_);
  timerTriggers_.clear();
  dataTriggers_.clear();
  statusTriggers_.clear();
  lengthTrigger_ = 0;
  // Seeds start over at 1, so handles are handed out again from 8.
  triggerSeed_ = 1;
}

void TSioBaseDispatcher::SaveTriggers(TTriggerSave& save) {
  std::lock_guard state(stateLock_);
  save.lengthTrigger = lengthTrigger_;
  // The lists are copied, so later changes to the live triggers do not alter the save.
  save.timers = timerTriggers_;
  save.data = dataTriggers_;
  save.status = statusTriggers_;
}

void TSioBaseDispatcher::RestoreTriggers(const TTriggerSave& save) {
  {
    // inLock_ is taken before stateLock_, in the same order as CheckReceiveTriggers and
    // ResetDataTriggers. Any other order could deadlock against them.
    std::lock_guard input(inLock_);
    std::lock_guard state(stateLock_);
    // The port is restored after its threads started: bytes that arrived meanwhile and
    // nobody read yet are scanned again, so the restored data triggers see them.
    if (inBuf_ && !inAvailMessage_) {
      lastTailData_ = inGet_;
      // scanPending_ becomes the whole unread count, starting at the get index, so
      // CheckReceiveTriggers walks every unread byte.
      scanPending_ = InAvailLocked();
    }
    lengthTrigger_ = save.lengthTrigger;
    timerTriggers_ = save.timers;
    dataTriggers_ = save.data;
    statusTriggers_ = save.status;
    // The match states and hit marks belonged to the old ring and the old pass.
    for (TDataTrigger& t : dataTriggers_) t.Reset();
    for (TStatusTrigger& t : statusTriggers_) t.hit = false;
    // New handles continue above every restored one, so none is handed out twice.
    std::int32_t largest = 0;
    for (const auto& t : timerTriggers_) largest = std::max(largest, t.handle);
    for (const auto& t : dataTriggers_) largest = std::max(largest, t.handle);
    for (const auto& t : statusTriggers_) largest = std::max(largest, t.handle & ~7);
    // Example: a largest handle of 40 gives seed 6, so the next handle is 48. The max keeps the
    // seed from ever moving backwards.
    triggerSeed_ = std::max(triggerSeed_, static_cast<std::uint32_t>(largest / 8 + 1));
  }
  WakeDispatcher();
}

void TSioBaseDispatcher::ClearSaveBuffers(TTriggerSave& save) {
  save.lengthTrigger = 0;
  save.timers.clear();
  save.data.clear();
  save.status.clear();
}

// ---- handlers ----

std::int32_t TSioBaseDispatcher::AddHandler(HandlerKind kind, HWND wnd, TTriggerProc call, bool sync) {
  // Window handlers need no callback. The other kinds are refused without one.
  if (kind != kWnd && !call) return ecBadArgument;
  std::lock_guard state(stateLock_);
  // Handlers are shared, so a notification's snapshot keeps one alive after it is erased from its
  // list.
  auto handler = std::make_shared<Handler>();
  handler->wnd = wnd;
  handler->call = std::move(call);
  handler->sync = sync;
  std::uint32_t logValue = 0;
  TDispatchSubType subType = dstWndHandler;
  switch (kind) {
    case kWnd:
      wndHandlers_.push_back(handler);
      logValue = wnd;
      break;
    case kProc:
      // Only proc and event handlers draw an id from nextHandlerId_. A window handler is found
      // again by its window.
      handler->id = nextHandlerId_++;
      procHandlers_.push_back(handler);
      subType = dstProcHandler;
      break;
    case kEvent:
      handler->id = nextHandlerId_++;
      eventHandlers_.push_back(handler);
      subType = dstEventHandler;
      logValue = sync ? 1 : 0;
      break;
  }
  // Set without counting. UpdateHandlerFlags recomputes the flag exactly on the next removal or
  // purge.
  handlerServiceNeeded_ = true;
  LogTriggerEntry(dtTriggerHandlerAlloc, subType, logValue);
  return handler->id;
}

std::int32_t TSioBaseDispatcher::RemoveHandler(HandlerKind kind, HWND wnd, std::int32_t id) {
  std::lock_guard state(stateLock_);
  // The kind picks one of three lists, and anything that is neither kWnd nor kProc falls to the
  // event list.
  HandlerList& list = kind == kWnd ? wndHandlers_ : kind == kProc ? procHandlers_ : eventHandlers_;
  const auto found = std::find_if(list.begin(), list.end(), [&](const std::shared_ptr<Handler>& h) {
    // Handlers already marked deleted are skipped, so deregistering the same one twice gives
    // ecBadHandle the second time.
    return !h->deleted.load() && (kind == kWnd ? h->wnd == wnd : h->id == id);
  });
  if (found == list.end()) return ecBadHandle;
  // The logged value mirrors AddHandler: the window, 1 for a synchronous event handler, and 0
  // otherwise.
  const std::uint32_t logValue = kind == kWnd ? (*found)->wnd : kind == kEvent && (*found)->sync ? 1 : 0;
  const TDispatchSubType subType = kind == kWnd ? dstWndHandler : kind == kProc ? dstProcHandler : dstEventHandler;
  if (eventBusy_.load() || notifying_.load()) {
    // A notification may be walking a snapshot that holds it: skipped now, purged later.
    (*found)->deleted = true;
    deregistrationPending_ = true;
  } else {
    list.erase(found);
  }
  LogTriggerEntry(dtTriggerHandlerDispose, subType, logValue);
  // Passing 0 leaves portHandlerInstalled_ alone and only recounts the live handlers.
  UpdateHandlerFlags(0);
  return ecOK;
}

std::int32_t TSioBaseDispatcher::RegisterWndTriggerHandler(HWND wnd) { return AddHandler(kWnd, wnd, {}, false); }
std::int32_t TSioBaseDispatcher::RegisterProcTriggerHandler(TTriggerProc proc) {
  return AddHandler(kProc, 0, std::move(proc), false);
}
std::int32_t TSioBaseDispatcher::RegisterEventTriggerHandler(TTriggerProc method) {
  return AddHandler(kEvent, 0, std::move(method), false);
}
std::int32_t TSioBaseDispatcher::RegisterSyncEventTriggerHandler(TTriggerProc method) {
  return AddHandler(kEvent, 0, std::move(method), true);
}
std::int32_t TSioBaseDispatcher::DeregisterWndTriggerHandler(HWND wnd) { return RemoveHandler(kWnd, wnd, 0); }
std::int32_t TSioBaseDispatcher::DeregisterProcTriggerHandler(std::int32_t id) { return RemoveHandler(kProc, 0, id); }
std::int32_t TSioBaseDispatcher::DeregisterEventTriggerHandler(std::int32_t id) { return RemoveHandler(kEvent, 0, id); }

void TSioBaseDispatcher::PurgeDeletedHandlers() {
  // The callers SetEventBusy and SendNotify run this with stateLock_ held and no notification in
  // progress.
  auto deleted = [](const std::shared_ptr<Handler>& h) { return h->deleted.load(); };
  for (HandlerList* list : {&wndHandlers_, &procHandlers_, &eventHandlers_})
    list->erase(std::remove_if(list->begin(), list->end(), deleted), list->end());
  deregistrationPending_ = false;
  UpdateHandlerFlags(0);
}

void TSioBaseDispatcher::UpdateHandlerFlags(std::int32_t kind) {
  std::lock_guard state(stateLock_);
  auto live = [](const HandlerList& list) {
    return std::count_if(list.begin(), list.end(), [](const auto& h) { return !h->deleted.load(); });
  };
  // kind 1 records that the port handler is installed and kind 2 that it is removed. Other values
  // leave that flag as it is.
  if (kind == 1)
    portHandlerInstalled_ = true;
  else if (kind == 2)
    portHandlerInstalled_ = false;
  // The first window handler is the component's own; it needs serving only with the
  // port handler installed.
  handlerServiceNeeded_ =
      live(wndHandlers_) > 1 || live(procHandlers_) > 0 || live(eventHandlers_) > 0 || portHandlerInstalled_;
}

void TSioBaseDispatcher::SetEventBusy(bool& oldBusy, bool busy) {
  {
    std::lock_guard state(stateLock_);
    // The old busy state is handed back so the caller can restore it, which lets busy sections
    // nest.
    oldBusy = eventBusy_.exchange(busy);
    // Purging waits until busy is cleared and no notification is running.
    if (busy || notifying_.load()) return;
    if (deregistrationPending_) PurgeDeletedHandlers();
  }
  WakeDispatcher();  // the checks it skipped meanwhile run now
}

// ---- notification ----

bool TSioBaseDispatcher::NotifyHandlers(const HandlerList& list, bool window, std::uint32_t msg,
                                        std::uint32_t wParam, std::int32_t lParam) {
  // Walks the snapshot taken by SendNotify, so entries erased from the live list meanwhile stay
  // reachable here.
  for (const std::shared_ptr<Handler>& h : list) {
    {
      std::lock_guard input(inLock_);
      // Each handler starts its count at 0, so every handler is offered the same unread bytes.
      getCount_ = 0;
    }
    // A handler deregistered during this pass is skipped from here on.
    if (!h->deleted.load()) {
      try {
        if (window)
          SendMessageTimeout(h->wnd, msg, wParam, lParam, TriggerSendTimeoutMs, nullptr);
        else if (h->sync)
          SyncCall([&] { h->call(msg, wParam, lParam); });
        else
          h->call(msg, wParam, lParam);
      } catch (...) {
        // A failing handler must not end the dispatch thread; the others still hear.
      }
    }
    {
      std::lock_guard input(inLock_);
      // Keeps the largest count any single handler read, and SendNotify later consumes that many
      // bytes from the ring.
      maxGetCount_ = std::max(maxGetCount_, getCount_);
    }
    // A pending close ends the pass. Handlers not yet reached are not notified, and false is
    // returned.
    if (closePending_.load()) return false;
  }
  return true;
}

bool TSioBaseDispatcher::SendNotify(std::uint32_t msg, std::uint32_t wParam, std::uint32_t data) {
  HandlerList events, procs, windows;
  bool sendWindows;
  bool oldBusy;
  {
    std::lock_guard state(stateLock_);
    // With no handler to serve, nothing is sent and the message counts as handled.
    if (!handlerServiceNeeded_) return true;
    // eventBusy_ and notifying_ stay set through the pass, so RemoveHandler only marks handlers
    // and never erases them from the lists.
    oldBusy = eventBusy_.exchange(true);
    notifying_ = true;
    events = eventHandlers_;
    procs = procHandlers_;
    windows = wndHandlers_;
    // Window handlers are notified only when there is more than the component's own one, or when
    // the port handler is installed, which is the same test UpdateHandlerFlags uses.
    sendWindows = std::count_if(windows.begin(), windows.end(), [](const auto& h) { return !h->deleted.load(); }) > 1 ||
                  portHandlerInstalled_;
  }
  // Only receive notifications share the input. Handlers read the same bytes, and the ring
  // advances once afterwards.
  const bool shared = msg == MsgTriggerAvail || msg == MsgTriggerData;
  {
    std::lock_guard input(inLock_);
    maxGetCount_ = 0;
    getCount_ = 0;
    inAvailMessage_ = shared;
  }
  // lParam carries data in the low 16 bits and the port handle above them. Example: handle 3 and
  // data 5 give 3*65536+5 = 196613.
  const auto lParam = static_cast<std::int32_t>(data + static_cast<std::uint32_t>(handle_) * 65536u);

  // Event handlers go first, then proc handlers, then windows. && stops at the first pass a close
  // cut short.
  const bool completed = NotifyHandlers(events, false, msg, wParam, lParam) &&
                         NotifyHandlers(procs, false, msg, wParam, lParam) &&
                         (!sendWindows || NotifyHandlers(windows, true, msg, wParam, lParam));

  bool result = true;
  {
    std::lock_guard input(inLock_);
    if (shared) {
      // The ring gives up what the most eager handler read, once.
      inAvailMessage_ = false;
      // Never consumes more than is unread. Example: handlers that read 4, 10 and 7 of 12
      // available bytes advance the get index by 10.
      const std::uint32_t take = std::min(maxGetCount_, InAvailLocked());
      if (take != 0 && inBuf_) {
        // The index wraps at the ring end, and after bytes are removed the ring is no longer full.
        inGet_ = (inGet_ + take) % kRing;
        inFull_ = false;
      }
      // An availability message reports false unless some handler read exactly the count it was
      // offered.
      if (msg == MsgTriggerAvail && maxGetCount_ != wParam) result = false;
    }
    getCount_ = 0;
  }
  {
    std::lock_guard state(stateLock_);
    // Restores the busy state from before the call instead of clearing it, for callers that had
    // set it themselves.
    eventBusy_ = oldBusy;
    notifying_ = false;
    // Deregistrations deferred during the pass are applied now, unless an outer busy section still
    // holds them off.
    if (deregistrationPending_ && !eventBusy_.load()) PurgeDeletedHandlers();
  }
  return completed && result;
}

bool TSioBaseDispatcher::SendAll(const std::vector<Notification>& fired) {
  // Returns the result of the last notification sent. It returns false if none was sent or a close
  // is pending.
  bool result = false;
  for (const Notification& n : fired) {
    if (closePending_.load()) return false;
    result = SendNotify(n.msg, n.wParam, n.data);
  }
  return result;
}

// ---- checks (dispatch thread) ----

bool TSioBaseDispatcher::CheckTimerTriggers() {
  std::vector<Notification> fired;
  {
    std::lock_guard state(stateLock_);
    for (TTimerTrigger& t : timerTriggers_) {
      if (!t.active || !TimerExpired(t.timer)) continue;
      // Disarmed before notifying, so a timer fires once per activation.
      t.active = false;
      LogTriggerEntry(dtTrigger, dstTimer, static_cast<std::uint32_t>(t.handle));
      fired.push_back({MsgTriggerTimer, static_cast<std::uint32_t>(t.handle), 0});
      // At most one timer fires per call, and any other expired timer waits for the next pass.
      break;
    }
  }
  return !fired.empty() && SendAll(fired);
}

// Reports whether the trigger's condition holds. For the buffer kinds it also yields the byte
// count that is sent as the notification's data.
bool TSioBaseDispatcher::StatusConditionHolds(const TStatusTrigger& t, std::uint32_t& value) {
  value = 0;
  switch (t.kind) {
    case skModemStatus: {
      // The last seen value is recorded on every check, whether or not the trigger fires.
      lastModemStatus_ = modemStatus_;
      const std::uint32_t mask = t.condition >> 8;
      return (modemStatus_ & mask) != (t.condition & 0xFF);
    }
    case skLineError:
      lastLineError_ = lineErrors_;
      return (lineErrors_ & t.condition) != 0;
    case skOutBuffFree:
    case skOutBuffUsed: {
      std::lock_guard output(outLock_);
      // Without an output buffer the buffer kinds never fire.
      if (!outBuf_) return false;
      const std::uint32_t used = OutCountLocked();
      if (t.kind == skOutBuffFree) {
        // Example: outSize_ 4096 with 1000 used gives 3096 free, which fires a condition of 3000.
        value = outSize_ - used;
        return value >= t.condition;
      }
      value = used;
      return used <= t.condition;
    }
    case skOutSent:
      // Consumes the written mark, so after one write only the first armed skOutSent trigger in
      // the list fires.
      if (!dataWritten_) return false;
      dataWritten_ = false;
      return true;
    default:
      return false;
  }
}

bool TSioBaseDispatcher::CheckStatusTriggers() {
  std::vector<Notification> fired;
  {
    std::lock_guard state(stateLock_);
    for (TStatusTrigger& t : statusTriggers_) {
      // A trigger must be armed and not yet hit, so hit blocks even a re-armed trigger.
      if (!t.armed || t.hit) continue;
      std::uint32_t value;
      if (!StatusConditionHolds(t, value)) continue;
      // Disarmed and marked before notifying. Only one status trigger fires per call.
      t.armed = false;
      t.hit = true;
      globalStatusHit_ = true;
      LogTriggerEntry(dtTrigger, dstStatus, static_cast<std::uint32_t>(t.handle));
      fired.push_back({MsgTriggerStatus, static_cast<std::uint32_t>(t.handle), value});
      break;
    }
  }
  return !fired.empty() && SendAll(fired);
}

bool TSioBaseDispatcher::CheckReceiveTriggers() {
  std::vector<Notification> fired;
  {
    std::lock_guard input(inLock_);
    // inLock_ is taken before stateLock_, as in RestoreTriggers and ResetDataTriggers.
    std::lock_guard state(stateLock_);
    if (!inBuf_) return false;
    bool found = false;
    std::uint32_t at = 0;       // ring index of the byte that completed a match
    std::uint32_t longest = 0;  // the longest sequence matched there
    // Scans unread bytes from lastTailData_ one at a time and stops after the first byte that
    // completes any sequence. The remaining bytes wait for the next pass.
    while (scanPending_ > 0 && !found) {
      at = lastTailData_;
      const std::uint8_t c = inBuf_[at];
      lastTailData_ = (at + 1) % kRing;
      --scanPending_;
      // Every trigger steps on each byte, so several sequences can end on the same byte and fire
      // together.
      for (TDataTrigger& t : dataTriggers_) {
        if (t.length != 0 && t.Step(c)) t.matched = true;
        if (t.matched) {
          found = true;
          longest = std::max(longest, t.length);
        }
      }
    }
    const std::uint32_t avail = InAvailLocked();
    // During a receive notification, bytes the current handler has already read are not offered
    // again.
    const std::uint32_t shared = inAvailMessage_ ? std::min(getCount_, avail) : 0;
    if (found) {
      // received_ counts every byte received, so subtracting the bytes still to scan gives the
      // position of at. Comparing it with notifyTail_ offers the bytes ahead of one match only
      // once.
      const std::uint64_t mark = received_ - scanPending_;  // bytes received through at
      if (lengthTrigger_ != 0 && notifyTail_ != mark) {
        // The bytes waiting ahead of the sequence are offered first.
        const std::uint32_t through = (at + kRing - inGet_) % kRing + 1;
        // If that count exceeds the unread bytes or is shorter than the match, nothing is offered
        // ahead of it.
        std::uint32_t before = through <= avail && through >= longest ? through - longest : 0;
        before -= std::min(before, shared);
        if (before >= lengthTrigger_) {
          LogTriggerEntry(dtTrigger, dstAvail, before);
          fired.push_back({MsgTriggerAvail, before, 0});
          notifyTail_ = mark;
        }
      }
      // Fired in reverse list order, so the most recently added trigger is notified first.
      for (auto t = dataTriggers_.rbegin(); t != dataTriggers_.rend(); ++t) {
        if (!t->matched) continue;
        t->matched = false;
        LogTriggerEntry(dtTrigger, dstData, static_cast<std::uint32_t>(t->handle));
        fired.push_back({MsgTriggerData, static_cast<std::uint32_t>(t->handle), t->length});
      }
    } else if (lengthTrigger_ != 0 && notifyTail_ != received_) {
      const std::uint32_t used = avail - shared;
      if (used >= lengthTrigger_) {
        LogTriggerEntry(dtTrigger, dstAvail, used);
        fired.push_back({MsgTriggerAvail, used, 0});
        notifyTail_ = received_;
      }
    }
  }
  return !fired.empty() && SendAll(fired);
}

bool TSioBaseDispatcher::CheckTriggers() {
  // Each result is taken separately before combining, so || cannot skip a check and all three run
  // every pass.
  const bool timer = CheckTimerTriggers();
  const bool status = CheckStatusTriggers();
  const bool receive = CheckReceiveTriggers();
  return timer || status || receive;
}

void TSioBaseDispatcher::ResetStatusHits() {
  std::lock_guard state(stateLock_);
  for (TStatusTrigger& t : statusTriggers_) t.hit = false;
}

void TSioBaseDispatcher::ResetDataTriggers() {
  std::lock_guard input(inLock_);
  std::lock_guard state(stateLock_);
  for (TDataTrigger& t : dataTriggers_) t.Reset();
  // Flushed bytes are not scanned any more.
  lastTailData_ = inPut_;
  scanPending_ = 0;
}

std::int32_t TSioBaseDispatcher::NextTimerDue() {
  std::lock_guard state(stateLock_);
  // The result is capped at 50 ms, also when no timer is active.
  std::int64_t due = 50;
  const auto now = static_cast<std::int64_t>(SlTimeGetTime64());
  for (const TTimerTrigger& t : timerTriggers_) {
    // Expired once the tick clock has passed the expiry tick.
    if (t.active) due = std::min(due, (t.timer.ExpireTicks + 1) * MsPerTick - now);
  }
  // A timer that is already due gives 0.
  return static_cast<std::int32_t>(std::max<std::int64_t>(due, 0));
}

// ---- trace and dispatch log ----

std::int32_t TSioBaseDispatcher::InitTracing(std::uint32_t size) {
  // The tracing and dispatch-log calls below only forward to trace_ or log_ while holding
  // stateLock_.
  std::lock_guard state(stateLock_);
  return trace_.InitTracing(size);
}

std::int32_t TSioBaseDispatcher::DumpTrace(const std::string& fileName, bool inHex, bool allHex) {
  std::lock_guard state(stateLock_);
  return trace_.DumpTrace(fileName, inHex, allHex);
}

std::int32_t TSioBaseDispatcher::AppendTrace(const std::string& fileName, bool inHex, bool allHex) {
  std::lock_guard state(stateLock_);
  return trace_.AppendTrace(fileName, inHex, allHex);
}

void TSioBaseDispatcher::ClearTracing() {
  std::lock_guard state(stateLock_);
  trace_.ClearTracing();
}

void TSioBaseDispatcher::StartTracing() {
  std::lock_guard state(stateLock_);
  trace_.StartTracing();
}

void TSioBaseDispatcher::StopTracing() {
  std::lock_guard state(stateLock_);
  trace_.StopTracing();
}

void TSioBaseDispatcher::AbortTracing() {
  std::lock_guard state(stateLock_);
  trace_.AbortTracing();
}

bool TSioBaseDispatcher::IsTracing() {
  std::lock_guard state(stateLock_);
  return trace_.IsTracing();
}

void TSioBaseDispatcher::AddTraceEntry(char kind, std::uint8_t byte) {
  std::lock_guard state(stateLock_);
  // The ring itself records whenever it exists; a paused trace must not.
  if (trace_.IsTracing()) trace_.AddTraceEntry(kind, byte);
}

std::int32_t TSioBaseDispatcher::InitDispatchLogging(std::uint32_t size) {
  std::lock_guard state(stateLock_);
  // The log is given the dispatcher's time base before its ring is set up.
  log_.SetTimeBase(timeBase_);
  return log_.InitDispatchLogging(size);
}

std::int32_t TSioBaseDispatcher::DumpDispatchLog(const std::string& fileName, bool inHex, bool allHex) {
  std::lock_guard state(stateLock_);
  // The heading names the device as it is at dump time.
  return log_.DumpDispatchLog(fileName, inHex, allHex, TDispatchLogHeading::Current(deviceName_));
}

std::int32_t TSioBaseDispatcher::AppendDispatchLog(const std::string& fileName, bool inHex, bool allHex) {
  std::lock_guard state(stateLock_);
  return log_.AppendDispatchLog(fileName, inHex, allHex, TDispatchLogHeading::Current(deviceName_));
}

void TSioBaseDispatcher::ClearDispatchLogging() {
  std::lock_guard state(stateLock_);
  log_.ClearDispatchLogging();
}

void TSioBaseDispatcher::StartDispatchLogging() {
  std::lock_guard state(stateLock_);
  log_.StartDispatchLogging();
}

void TSioBaseDispatcher::StopDispatchLogging() {
  std::lock_guard state(stateLock_);
  log_.StopDispatchLogging();
}

void TSioBaseDispatcher::AbortDispatchLogging() {
  std::lock_guard state(stateLock_);
  log_.AbortDispatchLogging();
}

bool TSioBaseDispatcher::IsDispatchLogging() {
  std::lock_guard state(stateLock_);
  return log_.IsLogging();
}

void TSioBaseDispatcher::AddDispatchEntry(TDispatchType type, TDispatchSubType subType, std::uint32_t value,
                                          const void* data, std::uint32_t length) {
  std::lock_guard state(stateLock_);
  log_.AddDispatchEntry(type, subType, value, data, length);
}

void TSioBaseDispatcher::SetDeviceName(const std::string& name) {
  std::lock_guard state(stateLock_);
  deviceName_ = name;
}

std::string TSioBaseDispatcher::DeviceName() {
  std::lock_guard state(stateLock_);
  return deviceName_;
}
