/*
 * Holds the part of a serial port dispatcher that does not depend on the device: a process-wide
 * list gives each dispatcher a small integer handle, and the class methods open and close a port,
 * change its line and flow settings, and move bytes through an input ring and the output path.
 * InitPort opens the device, allocates the rings, sets DTR, RTS and the line, and starts the
 * dispatch thread last; DonePort or Shutdown undo this, and Shutdown must have run before
 * destruction. The input ring is filled by ExtractData and emptied by GetChar and GetBlock.
 * Settings and status sit under stateLock_, the input ring under inLock_ and the output side under
 * outLock_, and the methods take them again while already holding them.
 */
#include "serial/port/SwDispatcher.h"

#include <algorithm>
#include <cassert>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "serial/core/SlConst.h"
#include "serial/port/PortMap.h"

namespace {

// The input ring always has this fixed size; the inSize passed to InitPort is only stored in
// inSize_ and used as the base of the flow thresholds.
constexpr std::uint32_t kRing = TSioBaseDispatcher::kInRingSize;

// A slot's index is a dispatcher's handle and a null slot is free. cache remembers the last handle
// found by GetTComRecPtr. The mutex is recursive, so a thread holding it through LockPortList can
// still call the lookups below.
struct PortList {
  std::recursive_mutex lock;
  std::vector<TSioBaseDispatcher*> slots;
  std::int32_t cacheHandle = -1;
  TSioBaseDispatcher* cache = nullptr;
};

// Never destroyed: a dispatcher may still leave the list during static destruction.
PortList& Ports() {
  // The function-local static is initialised once on first use and is never deleted, so the list
  // outlives every static dispatcher.
  static PortList* const list = new PortList;
  return *list;
}

// Applied to every control block SetLine reads, so rewriting the line settings also puts the port
// in raw binary mode.
void ForceBinary(TDeviceControlBlock& dcb) {
  dcb.binary = true;
  dcb.parityCheck = false;
  dcb.dsrSensitivity = false;
  dcb.txContinueOnXoff = true;
  dcb.nullStrip = false;
}

}  // namespace

// Turns a rate code into bits per second and passes any other value through. For example 0xFF16
// gives index 6 and so 9600, while 0xFF19 hits a zero entry and is returned unchanged.
std::uint32_t BaudFromRateCode(std::uint32_t baud) {
  if (baud == 0xFEFF) return 115200;
  if (baud < 0xFF10 || baud > 0xFF27) return baud;
  static constexpr std::uint32_t kRates[] = {110,   300,   600, 1200, 2400,   4800, 9600, 14400,
                                             19200, 0,     0,   38400, 0,     0,    0,    56000,
                                             0,     0,     0,   128000, 0,    0,    0,    256000};
  // The 24 entries cover codes 0xFF10 to 0xFF27, which the range check above has already ensured.
  const std::uint32_t rate = kRates[baud - 0xFF10];
  return rate != 0 ? rate : baud;
}

// The pair keeps the list locked across several calls; each call must be matched by an unlock on
// the same thread.
void LockPortList() { Ports().lock.lock(); }
void UnlockPortList() { Ports().lock.unlock(); }

// Returns null for a negative, out-of-range or freed handle. The cache is only filled with a live
// pointer, and the destructor clears it when it points to the dispatcher being destroyed, so a hit
// never returns a dispatcher that has gone.
TSioBaseDispatcher* GetTComRecPtr(std::int32_t handle) {
  PortList& ports = Ports();
  std::lock_guard guard(ports.lock);
  if (ports.cache != nullptr && ports.cacheHandle == handle) return ports.cache;
  if (handle < 0 || static_cast<std::size_t>(handle) >= ports.slots.size()) return nullptr;
  TSioBaseDispatcher* found = ports.slots[static_cast<std::size_t>(handle)];
  if (found != nullptr) {
    ports.cacheHandle = handle;
    ports.cache = found;
  }
  return found;
}

// Counts freed slots in the middle as well; since the destructor trims trailing null slots, this
// is one more than the highest live handle, or 0.
std::size_t PortListSize() {
  PortList& ports = Ports();
  std::lock_guard guard(ports.lock);
  return ports.slots.size();
}

// Takes the lowest free slot, so handles are reused. With slots [A, null, B] the new dispatcher
// gets handle 1; with no free slot it is appended and gets the old size.
TSioBaseDispatcher::TSioBaseDispatcher(void* owner) : owner_(owner) {
  PortList& ports = Ports();
  std::lock_guard guard(ports.lock);
  auto slot = std::find(ports.slots.begin(), ports.slots.end(), nullptr);
  if (slot == ports.slots.end()) slot = ports.slots.insert(ports.slots.end(), nullptr);
  *slot = this;
  handle_ = static_cast<std::int32_t>(slot - ports.slots.begin());
}

TSioBaseDispatcher::~TSioBaseDispatcher() {
  // A concrete dispatcher shuts down in its own destructor, while its device operations
  // still exist; here only the bookkeeping is left.
  assert(shutdownDone_.load() || (fd_.load() < 0 && liveThreads_.load() == 0));
  // Frees the slot, then drops trailing free slots, so [A, null, this] shrinks to [A].
  PortList& ports = Ports();
  std::lock_guard guard(ports.lock);
  if (handle_ >= 0 && static_cast<std::size_t>(handle_) < ports.slots.size())
    ports.slots[static_cast<std::size_t>(handle_)] = nullptr;
  while (!ports.slots.empty() && ports.slots.back() == nullptr) ports.slots.pop_back();
  if (ports.cache == this) {
    ports.cache = nullptr;
    ports.cacheHandle = -1;
  }
}

// ---- life cycle ----

std::int32_t TSioBaseDispatcher::InitPort(const std::string& deviceName, std::uint32_t baud,
                                          std::uint32_t parity, std::uint32_t dataBits,
                                          std::uint32_t stopBits, std::uint32_t inSize,
                                          std::uint32_t outSize, std::uint32_t options) {
  // A second InitPort on an open port, or while its threads still run, is refused without touching
  // anything.
  if (fd_.load() >= 0 || active_.load()) return ecAlreadyOpen;
  if (outSize == 0) return ecBadArgument;
  // These flags can still be set from a previous session that closed through the dispatch thread.
  ringSeen_ = false;
  eventBusy_ = false;
  closePending_ = false;
  outFlushed_ = false;
  {
    std::lock_guard state(stateLock_);
    deregistrationPending_ = false;
  }

  const std::int32_t opened = OpenCom(deviceName, inSize, outSize);
  if (opened < 0) return opened;
  // Once OpenCom has succeeded, every later failure goes through DonePort so that the device is
  // closed again.
  if (!SetupCom(inSize, outSize)) {
    DonePort();
    return ecGeneralFailure;
  }

  {
    std::lock_guard input(inLock_);
    // The input ring and all counters that index into it start fresh, under the same lock that
    // readers take.
    inBuf_ = std::make_unique<std::uint8_t[]>(kRing);
    inPut_ = inGet_ = 0;
    inFull_ = false;
    getCount_ = maxGetCount_ = 0;
    inAvailMessage_ = false;
    lastTailData_ = 0;
    scanPending_ = 0;
    received_ = 0;
    notifyTail_ = 0;
  }
  {
    std::lock_guard output(outLock_);
    outBuf_ = std::make_unique<std::uint8_t[]>(outSize);
    outHead_ = outTail_ = 0;
    outFull_ = false;
  }
  inSize_ = inSize;
  outSize_ = outSize;

  {
    std::lock_guard state(stateLock_);
    lineErrors_ = 0;
    dataWritten_ = false;
    lastLineError_ = 0;
    lastModemStatus_ = 0;
    rs485Mode_ = false;
    baseAddress_ = 0;

    // With DTR under handshake the wanted level is only recorded, because SetDtr returns 1 without
    // touching the line while dtrAuto_ is set. Otherwise SetDtr drives the line now and records
    // it, taking stateLock_ again while it is held here.
    dtrAuto_ = (options & ipDtrHwFlow) != 0;
    if (dtrAuto_)
      dtrState_ = (options & ipDtrOn) != 0;
    else
      SetDtr((options & ipDtrOn) != 0);
    rtsAuto_ = (options & ipRtsHwFlow) != 0;
    if (rtsAuto_)
      rtsState_ = (options & ipRtsOn) != 0;
    else
      SetRts((options & ipRtsOn) != 0);

    lastTailLength_ = 1;
    RemoveAllTriggers();
    ResetStatusHits();
    modemStatus_ = 0;
    // modemStatus_ is zero here, so this first read would report every high line as changed; the
    // mask 0xF0 keeps only the upper four bits, the levels, and drops those deltas.
    GetModemStatusPrim(0xF0);
    // A starting value for the character time until SetCommStateFix records the rate actually set.
    lastBaud_ = 115200;
  }
  {
    std::lock_guard input(inLock_);
    inAvailMessage_ = false;
  }

  // Any nonzero result, including a positive one, closes the port again and is passed on.
  const std::int32_t line = SetLine(baud, parity, dataBits, stopBits);
  if (line != 0) {
    DonePort();
    return line;
  }

  RefreshStatus();
  {
    std::lock_guard state(stateLock_);
    // Trace and log restart with each open, and the time base they count from is the moment of
    // this open.
    trace_.AbortTracing();
    log_.AbortDispatchLogging();
    timeBase_ = SlTimeGetTime64();
    log_.SetTimeBase(timeBase_);
    deviceName_ = deviceName;
  }
  // Started only once the rings, the line and the modem state exist, since the dispatch thread
  // uses all of them.
  const std::int32_t started = StartDispatcher();
  if (started < 0) {
    DonePort();
    return started;
  }
  return ecOK;
}

// Drains and flushes only while the device is open. When a notification is running on an active
// dispatch thread, closing here is deferred and only closePending_ is set.
void TSioBaseDispatcher::DonePort() {
  if (fd_.load() >= 0) {
    // What was written goes out before the close: the peer is owed the last reply.
    DrainOutput();
    FlushInBuffer();
  }
  bool defer;
  {
    std::lock_guard state(stateLock_);
    defer = (eventBusy_.load() || notifying_.load()) && active_.load();
    if (defer) closePending_ = true;
  }
  if (defer) {
    // The running notification ends first; the dispatch thread then finishes the close
    // on its way out.
    WakeDispatcher();
    return;
  }
  // DonePortPrim checks fd_ before closing again and then stops the dispatcher and frees both
  // rings.
  CloseCom();
  DonePortPrim();
}

void TSioBaseDispatcher::DonePortPrim() {
  // Cleared before StopDispatcher, so a dispatch thread that leaves meanwhile does not run this
  // again through ThreadGone.
  closeOnExit_ = false;
  StopDispatcher();
  if (fd_.load() >= 0) CloseCom();
  {
    std::lock_guard output(outLock_);
    outBuf_.reset();
    outHead_ = outTail_ = 0;
    outFull_ = false;
  }
  {
    std::lock_guard input(inLock_);
    inBuf_.reset();
    inPut_ = inGet_ = 0;
    inFull_ = false;
  }
}

void TSioBaseDispatcher::Shutdown() {
  // The exchange makes a second Shutdown return at once.
  if (shutdownDone_.exchange(true)) return;
  if (!closePending_.load()) DonePort();
  // A pending close is finished by the dispatch thread; a notification it is sending to
  // this thread must be able to run meanwhile.
  while (liveThreads_.load() > 0) {
    SafeYield();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Runs even when a deferred close already ran, since the thread itself must still be joined.
  DonePortPrim();  // joins the thread that closed the port itself
}

// Each worker thread calls this on its way out. fetch_sub returns the count before the decrement,
// so 1 means the last thread is leaving and active_ is cleared.
void TSioBaseDispatcher::ThreadGone(bool dispatchThread) {
  if (dispatchThread && closeOnExit_.load()) {
    DonePortPrim();
    closeOnExit_ = false;
  }
  if (liveThreads_.fetch_sub(1) == 1) active_ = false;
}

// ---- line settings ----

std::int32_t TSioBaseDispatcher::SetLine(std::uint32_t baud, std::uint32_t parity,
                                         std::uint32_t dataBits, std::uint32_t stopBits) {
  // stopBits 3 means keep the current setting, 0 counts as one stop bit and anything above 2 as
  // two.
  if (stopBits != 3) {
    if (stopBits == 0)
      stopBits = 1;
    else if (stopBits > 2)
      stopBits = 2;
  }
  TDeviceControlBlock dcb;
  std::uint32_t newBaud, newParity, newSize, newStop;
  {
    // The first pass works out the new settings; baud 0, parity 5 and dataBits 9 each keep the
    // current value. In the device's stop bit field 0 is one stop bit and 2 is two, and five data
    // bits always get 1. SetLine(9600, 0, 8, 2) gives newStop 2.
    std::lock_guard state(stateLock_);
    const std::int32_t got = GetComState(dcb);
    if (got < 0) return got;
    ForceBinary(dcb);
    newBaud = baud == 0 ? dcb.baud : baud;
    newParity = parity == 5 ? dcb.parity : parity;
    newSize = dataBits == 9 ? dcb.byteSize : dataBits;
    newStop = dcb.stopBits;
    if (newSize == 5) newStop = 1;
    if (stopBits != 3) newStop = (newSize == 5) ? 1 : (stopBits == 1 ? 0 : 2);
    // When nothing changes, it returns before WaitTxSent, so an unchanged call does not wait for
    // output.
    if (newBaud == dcb.baud && newParity == dcb.parity && newSize == dcb.byteSize &&
        newStop == dcb.stopBits)
      return ecOK;
  }
  // Parity codes 0 to 4 and data sizes 5 to 8 are accepted; a bad parity is reported before a bad
  // size.
  if (newParity > 4 || newSize < 5 || newSize > 8) return newParity > 4 ? ecBadArgument : ecByteSize;

  // Waits outside stateLock_, which WaitTxSent takes itself, so that pending bytes leave at the
  // old settings; the block is read again afterwards because it may have changed during the wait.
  WaitTxSent();

  std::lock_guard state(stateLock_);
  const std::int32_t got = GetComState(dcb);
  if (got < 0) return got;
  ForceBinary(dcb);
  dcb.baud = newBaud;
  dcb.parity = static_cast<std::uint8_t>(newParity);
  dcb.byteSize = static_cast<std::uint8_t>(newSize);
  dcb.stopBits = static_cast<std::uint8_t>(newStop);
  return SetCommStateFix(dcb);
}

std::int32_t TSioBaseDispatcher::ChangeBaud(std::uint32_t baud) {
  // 5, 9 and 3 are the values SetLine reads as keep the current parity, data bits and stop bits.
  return SetLine(baud, 5, 9, 3);  // every setting but the rate kept
}

void TSioBaseDispatcher::GetLine(std::uint32_t& baud, std::uint32_t& parity,
                                 std::uint32_t& dataBits, std::uint32_t& stopBits) {
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  GetComState(dcb);
  baud = BaudFromRateCode(dcb.baud);
  parity = dcb.parity;
  dataBits = dcb.byteSize;
  // Any nonzero stop bit code is reported as 2.
  stopBits = dcb.stopBits == 0 ? 1 : 2;
}

// Uses the rate last set successfully rather than the block's own field.
std::uint64_t TSioBaseDispatcher::CharTimeNs() {
  TDeviceControlBlock dcb;
  std::uint32_t baud;
  {
    std::lock_guard state(stateLock_);
    GetComState(dcb);
    baud = BaudFromRateCode(lastBaud_);
  }
  // A zero rate or a rate code with no table entry would give no time, so 9600 stands in.
  if (baud == 0 || (baud >= 0xFF10 && baud <= 0xFF27)) baud = 9600;  // a code of no rate
  return LineCharNs(dcb, baud);
}

// The device's own estimate or its queue times one character time, whichever is larger, plus the
// ring's bytes. With 1,000,000 ns per character, an estimate of 5 ms, 10 queued bytes and 20 in
// the ring: max(5 ms, 10 ms) + 20 ms = 30 ms.
std::int64_t TSioBaseDispatcher::PendingLineNs() {
  const auto charNs = static_cast<std::int64_t>(CharTimeNs());
  const std::int64_t ring = std::max(OutBuffUsed(), 0);
  // A device's estimate counts from its writes; its queue still holds what flow control
  // kept back meanwhile.
  const auto device = static_cast<std::int64_t>(std::min<std::uint64_t>(DeviceOutTimeNs(), INT64_MAX / 4));
  return std::max(device, std::max(DeviceOutQueue(), 0) * charNs) + ring * charNs;
}

void TSioBaseDispatcher::DrainOutput() {
  using Clock = std::chrono::steady_clock;
  if (outFlushed_.load()) {
    FlushOutBuffer();  // after a cancel nothing is owed any more
    return;
  }
  // Bounded twice: what is pending gets twice its time on the line, and a queue that the
  // device shows and that does not move for a while is taken as stuck (flow control held).
  // A device that shows none (a pty) has the first bound only: it takes more from the ring
  // in steps of kilobytes, once its far end has read what it held.
  const std::uint64_t charNs = CharTimeNs();
  // With 1 ms per character the stall limit is 250 + 64 = 314 ms, and ringDue lies twice the
  // pending line time plus 250 ms ahead.
  const auto stallLimit = std::chrono::milliseconds(250) + std::chrono::nanoseconds(64 * charNs);
  const auto ringDue = Clock::now() + std::chrono::nanoseconds(2 * PendingLineNs()) + std::chrono::milliseconds(250);
  // last is -1 until the first pass, which always counts as progress.
  std::int64_t last = -1;
  auto moved = Clock::now();
  for (;;) {
    if (fd_.load() < 0) return;
    const std::int32_t used = std::max(OutBuffUsed(), 0);
    const std::int32_t held = std::max(DeviceOutQueue(), 0);
    if (used == 0 && held == 0) return;
    const auto now = Clock::now();
    const std::int64_t pending = used + held;
    // Progress is any drop in pending bytes; with no device queue shown there is nothing to stall
    // on, so the stall clock restarts.
    if (last < 0 || pending < last || held == 0) moved = now;
    last = pending;
    if (now - moved >= stallLimit) break;
    // While the ring holds bytes the ring deadline applies; after that the device decides whether
    // its queue is overdue.
    if (used > 0 ? now >= ringDue : DeviceOutOverdue()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Reached only on a timeout; an empty ring and queue return above.
  AbandonOutput();
}

// At 9600 baud, 8 data bits, no parity and stop code 0: bits = 10, time = 1041 × 10 × 18 = 187,380
// units of 100 ns, and DelayMS gets (187,380 + 9,999) / 10,000 = 19 ms.
void TSioBaseDispatcher::WaitTxSent() {
  // Bounded: 5000 polls of 2 ms, then 18 character times for the device's own queue.
  for (int i = 0; i < 5000 && OutBuffUsed() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  TDeviceControlBlock dcb;
  std::uint32_t baud;
  {
    std::lock_guard state(stateLock_);
    GetComState(dcb);
    baud = BaudFromRateCode(lastBaud_);
  }
  // No rate known, so no character time can be worked out.
  if (baud == 0) return;
  std::uint64_t bits = dcb.byteSize + 2u;
  if (dcb.parity != 0) ++bits;
  if (dcb.stopBits != 0) ++bits;
  std::uint64_t time = (10'000'000u / baud) * bits * 18u;  // units of 100 ns
  // Waits below 1 ms are doubled; the sum below rounds up to whole milliseconds.
  if (time < 10'000u) time *= 2;
  DelayMS(static_cast<std::uint32_t>((time + 9'999u) / 10'000u));
}

std::int32_t TSioBaseDispatcher::SetCommStateFix(TDeviceControlBlock& dcb) {
  std::lock_guard state(stateLock_);
  // DTR and RTS lines that are not under handshake are written into the block from their recorded
  // states, so setting the line does not change their levels.
  if (!dtrAuto_) dcb.dtrControl = dtrState_ ? dtrEnable : dtrDisable;
  if (!rtsAuto_) dcb.rtsControl = rtsState_ ? rtsEnable : rtsDisable;
  const std::int32_t result = SetComState(dcb);
  if (result < 0) return result;
  // lastBaud_ changes only after the device accepted the block.
  lastBaud_ = dcb.baud;
  SetDtr(dtrState_);
  // In RS485 mode RTS is toggled around transmission, so the recorded level is not forced on it.
  if (!rs485Mode_.load()) SetRts(rtsState_);
  return result;
}

std::int32_t TSioBaseDispatcher::SetModem(bool dtr, bool rts) {
  // RTS is set only when DTR returned 0; with DTR under handshake SetDtr returns 1, which is
  // returned and RTS left as it was.
  const std::int32_t result = SetDtr(dtr);
  return result == 0 ? SetRts(rts) : result;
}

std::int32_t TSioBaseDispatcher::SetDtr(bool on) {
  std::lock_guard state(stateLock_);
  if (dtrAuto_) return 1;
  // The recorded state follows the request even when the escape fails; a negative result becomes
  // ecBadArgument.
  const std::int32_t result = EscapeComFunction(on ? escSetDtr : escClrDtr);
  dtrState_ = on;
  return result < 0 ? ecBadArgument : result;
}

std::int32_t TSioBaseDispatcher::SetRts(bool on) {
  std::lock_guard state(stateLock_);
  if (rtsAuto_) return 1;
  const std::int32_t result = EscapeComFunction(on ? escSetRts : escClrRts);
  rtsState_ = on;
  return result < 0 ? ecBadArgument : result;
}

// Option bits: 1 DTR handshake, 2 RTS handshake, 4 DSR output flow, 8 CTS output flow, the same
// bits GetFlowOptions reports. With inSize_ 4096, bufferFull 3000 and bufferResume 1000, xoffLim
// is 1096 and xonLim 1000.
std::int32_t TSioBaseDispatcher::HWFlowOptions(std::uint32_t bufferFull,
                                               std::uint32_t bufferResume,
                                               std::uint32_t options) {
  if (bufferFull < bufferResume || bufferFull > inSize_) return ecBadArgument;
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  const std::int32_t got = GetComState(dcb);
  if (got < 0) return got;
  dcb.outxCtsFlow = false;
  dcb.outxDsrFlow = false;
  dtrAuto_ = false;
  rtsAuto_ = false;
  if (options & 1) {
    dcb.dtrControl = dtrHandshake;
    dtrAuto_ = true;
  } else {
    dcb.dtrControl = dtrState_ ? dtrEnable : dtrDisable;
  }
  if (options & 2) {
    dcb.rtsControl = rtsHandshake;
    rtsAuto_ = true;
  } else {
    dcb.rtsControl = rtsState_ ? rtsEnable : rtsDisable;
  }
  // RS485 mode takes RTS over whatever the options asked for.
  if (rs485Mode_.load()) {
    dcb.rtsControl = rtsToggle;
    rtsAuto_ = true;
  }
  dcb.xoffLim = static_cast<std::uint16_t>(inSize_ - bufferFull);
  dcb.xonLim = static_cast<std::uint16_t>(bufferResume);
  if (options & 4) dcb.outxDsrFlow = true;
  if (options & 8) dcb.outxCtsFlow = true;
  return SetCommStateFix(dcb);
}

std::int32_t TSioBaseDispatcher::HWFlowState() {
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  GetComState(dcb);
  const bool dtrShake = dcb.dtrControl == dtrHandshake;
  const bool rtsShake = dcb.rtsControl == rtsHandshake;
  // 1 when no hardware flow is on, 2 when it is on and nothing holds output, 3 for a DSR hold and
  // 4 for a CTS hold, which wins when both hold.
  if (!dcb.outxCtsFlow && !dcb.outxDsrFlow && !dtrShake && !rtsShake) return 1;
  std::int32_t result = 2;
  // The hold flags are only read when DTR or RTS handshake is on.
  if (dtrShake || rtsShake) {
    TComStatus status;
    RefreshStatusPrim(&status);
    if (dcb.outxDsrFlow && (status.holdFlags & hfDsrHold)) result = 3;
    if (dcb.outxCtsFlow && (status.holdFlags & hfCtsHold)) result = 4;
  }
  return result;
}

// Option bit 2 enables receive flow with the thresholds, bit 1 transmit flow; 17 and 19 are the
// ASCII XON and XOFF characters. A clear bit leaves that direction as it was.
std::int32_t TSioBaseDispatcher::SWFlowEnable(std::uint32_t bufferFull,
                                              std::uint32_t bufferResume,
                                              std::uint32_t options) {
  if (bufferFull < bufferResume || bufferFull > inSize_) return ecBadArgument;
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  const std::int32_t got = GetComState(dcb);
  if (got < 0) return got;
  if (options & 2) {
    dcb.inX = true;
    dcb.xoffLim = static_cast<std::uint16_t>(inSize_ - bufferFull);
    dcb.xonLim = static_cast<std::uint16_t>(bufferResume);
    dcb.xonChar = 17;
    dcb.xoffChar = 19;
  }
  if (options & 1) {
    dcb.outX = true;
    dcb.xonChar = 17;
    dcb.xoffChar = 19;
  }
  return SetCommStateFix(dcb);
}

std::int32_t TSioBaseDispatcher::SWFlowDisable() {
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  const std::int32_t got = GetComState(dcb);
  if (got < 0) return got;
  dcb.inX = false;
  dcb.outX = false;
  return SetCommStateFix(dcb);
}

std::int32_t TSioBaseDispatcher::SWFlowState() {
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  GetComState(dcb);
  if (!dcb.inX && !dcb.outX) return 1;
  TComStatus status;
  RefreshStatusPrim(&status);
  const bool sent = (status.holdFlags & hfXoffSent) != 0;
  const bool held = (status.holdFlags & hfXoffHold) != 0;
  // 1 off, 2 on and idle, 6 output held by a received XOFF, 7 XOFF sent, 8 both.
  if (sent && held) return 8;
  if (sent) return 7;
  if (held) return 6;
  return 2;
}

std::int32_t TSioBaseDispatcher::SWFlowChars(std::uint8_t xon, std::uint8_t xoff) {
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  const std::int32_t got = GetComState(dcb);
  if (got < 0) return got;
  dcb.xonChar = xon;
  dcb.xoffChar = xoff;
  return SetCommStateFix(dcb);
}

void TSioBaseDispatcher::GetFlowOptions(std::uint32_t& hwOptions, std::uint32_t& swOptions,
                                        std::uint8_t& xon, std::uint8_t& xoff) {
  std::lock_guard state(stateLock_);
  TDeviceControlBlock dcb;
  GetComState(dcb);
  hwOptions = 0;
  if (dcb.dtrControl == dtrHandshake) hwOptions |= 1;
  if (dcb.rtsControl == rtsHandshake) hwOptions |= 2;
  if (dcb.outxDsrFlow) hwOptions |= 4;
  if (dcb.outxCtsFlow) hwOptions |= 8;
  swOptions = 0;
  if (dcb.inX) swOptions |= 2;
  if (dcb.outX) swOptions |= 1;
  xon = dcb.xonChar;
  xoff = dcb.xoffChar;
}

std::int32_t TSioBaseDispatcher::SetRS485Mode(bool on) {
  std::int32_t result = ecOK;
  {
    std::lock_guard state(stateLock_);
    // Setting the mode it already has changes nothing.
    if (rs485Mode_.load() == on) return ecOK;
    rs485Mode_ = on;
    // The kernel toggles RTS around each transmission (or the output thread does where
    // the driver cannot), so no base address is ever needed.
    TDeviceControlBlock dcb;
    if (GetComState(dcb) >= 0) {
      if (on) {
        dcb.rtsControl = rtsToggle;
        rtsAuto_ = true;
      } else if (dcb.rtsControl == rtsToggle) {
        rtsAuto_ = false;
      }
      result = SetCommStateFix(dcb);
    }
  }
  // Applied again once the mode has changed, outside stateLock_.
  SetThreadBoost(threadBoost_.load());
  return result;
}

std::int32_t TSioBaseDispatcher::SetBaseAddress(std::uint16_t address) {
  std::lock_guard state(stateLock_);
  baseAddress_ = address;
  return ecOK;
}

std::uint16_t TSioBaseDispatcher::GetBaseAddress() {
  std::lock_guard state(stateLock_);
  return baseAddress_;
}

void TSioBaseDispatcher::SetThreadBoost(std::uint8_t boost) { threadBoost_ = boost; }

std::int32_t TSioBaseDispatcher::SendBreak(std::uint32_t ticks, bool yield) {
  // In RS485 mode RTS is raised first so that the transceiver drives the break onto the line.
  if (rs485Mode_.load()) EscapeComFunction(escSetRts);
  EscapeComFunction(escSetBreak);
  DelayTicks(static_cast<std::int32_t>(ticks), yield);
  return SetBreak(false);
}

std::int32_t TSioBaseDispatcher::SetBreak(bool on) {
  EscapeComFunction(on ? escSetBreak : escClrBreak);
  if (!on && rs485Mode_.load()) {
    const std::int32_t used = OutBuffUsed();
    // While output is still pending, the count is returned and RTS stays raised.
    if (used != 0) return used;
    EscapeComFunction(escClrRts);
  }
  return ecOK;
}

// ---- status ----

std::uint8_t TSioBaseDispatcher::GetModemStatusPrim(std::uint8_t clearMask) {
  std::lock_guard state(stateLock_);
  const std::uint8_t levels = GetComModemStatus() & 0xF0;
  // Every read latches what changed since the last one, so that a read between two
  // dispatch passes cannot swallow a change of a polled line.
  const std::uint8_t old = modemStatus_;
  // The levels sit in the upper four bits; shifting their changes down by four gives the delta
  // bits. A CTS that was low and now is high sets msDeltaCts.
  std::uint8_t changed = static_cast<std::uint8_t>(((old ^ levels) >> 4) & (msDeltaCts | msDeltaDsr | msDeltaDcd));
  // RI reports its falling edge only.
  if ((old & msRi) != 0 && (levels & msRi) == 0) changed |= msTrailingRi;
  modemStatus_ = static_cast<std::uint8_t>((old & 0x0F) | changed | levels);
  // ringSeen_ carries a ring noticed elsewhere into this read and is consumed by it.
  if (ringSeen_.exchange(false)) modemStatus_ |= msTrailingRi;
  const std::uint8_t result = modemStatus_;
  // The value returned still has the bits the mask now clears; 254, 253, 251 and 247 each clear
  // one of bits 0 to 3 and keep the rest.
  modemStatus_ &= clearMask;
  return result;
}

std::uint8_t TSioBaseDispatcher::GetModemStatus() { return GetModemStatusPrim(0xF0); }
bool TSioBaseDispatcher::CheckCTS() { return (GetModemStatusPrim(254) & msCts) != 0; }
bool TSioBaseDispatcher::CheckDSR() { return (GetModemStatusPrim(253) & msDsr) != 0; }
bool TSioBaseDispatcher::CheckRI() { return (GetModemStatusPrim(251) & msRi) != 0; }
bool TSioBaseDispatcher::CheckDCD() { return (GetModemStatusPrim(247) & msDcd) != 0; }
bool TSioBaseDispatcher::CheckDeltaCTS() { return (GetModemStatusPrim(254) & msDeltaCts) != 0; }
bool TSioBaseDispatcher::CheckDeltaDSR() { return (GetModemStatusPrim(253) & msDeltaDsr) != 0; }
bool TSioBaseDispatcher::CheckDeltaRI() { return (GetModemStatusPrim(251) & msTrailingRi) != 0; }
bool TSioBaseDispatcher::CheckDeltaDCD() { return (GetModemStatusPrim(247) & msDeltaDcd) != 0; }

void TSioBaseDispatcher::MapEventsToMS() {
  std::lock_guard state(stateLock_);
  const std::uint8_t before = modemStatus_;
  const std::uint8_t now = GetModemStatusPrim(0xFF);
  // Adds, on top of the deltas GetModemStatusPrim latched, every level that differs from the value
  // held before this call.
  modemStatus_ |= static_cast<std::uint8_t>(((before ^ now) >> 4) & 0x0F);
}

std::uint32_t TSioBaseDispatcher::RefreshStatusPrim(TComStatus* copy) {
  std::lock_guard state(stateLock_);
  const std::uint32_t errors = GetComError(comStatus_);
  MergeLineErrors(errors);
  if (copy != nullptr) *copy = comStatus_;
  return lineErrors_;
}

void TSioBaseDispatcher::MergeLineErrors(std::uint32_t errors) {
  // Errors are ORed in, never replaced, so a latched error survives until it is read; the
  // hang-up is the device's state as it is now.
  lineErrors_ = (lineErrors_ & ceLatched) | (errors & (ceLatched | ceHangUp));
}

std::int32_t TSioBaseDispatcher::RefreshStatus() {
  return static_cast<std::int32_t>(RefreshStatusPrim(nullptr));
}

std::int32_t TSioBaseDispatcher::GetLineError() {
  std::lock_guard state(stateLock_);
  // A hang-up is reported first and is not cleared.
  if (lineErrors_ & ceHangUp) return leHangUp;
  std::int32_t result = leNoError;
  if (lineErrors_ & ceRxOver)
    result = leBuffer;
  else if (lineErrors_ & ceOverrun)
    result = leOverrun;
  else if (lineErrors_ & ceParity)
    result = leParity;
  else if (lineErrors_ & ceFrame)
    result = leFraming;
  else if (lineErrors_ & ceBreak)
    result = leBreak;
  // Only the low four error bits are cleared, and only when one of them was reported.
  if (result != leNoError) lineErrors_ &= ~0x0Fu;  // a break stays for CheckLineBreak
  return result;
}

bool TSioBaseDispatcher::CheckLineBreak() {
  std::lock_guard state(stateLock_);
  const bool brk = (lineErrors_ & ceBreak) != 0;
  lineErrors_ &= ~ceBreak;
  return brk;
}

bool TSioBaseDispatcher::CheckHangUp() {
  std::lock_guard state(stateLock_);
  return (lineErrors_ & ceHangUp) != 0;
}

// ---- input ring ----

std::uint32_t TSioBaseDispatcher::InAvailLocked() const {
  // Equal indices mean empty or full, and inFull_ tells which. For a ring of 4096, put 10 and get
  // 4090 give 10 + 4096 − 4090 = 16.
  if (inPut_ == inGet_) return inFull_ ? kRing : 0;
  return inPut_ > inGet_ ? inPut_ - inGet_ : inPut_ + kRing - inGet_;
}

bool TSioBaseDispatcher::InRingFull() {
  std::lock_guard input(inLock_);
  return inFull_;
}

void TSioBaseDispatcher::NoteRingRead(bool wasFull) {
  // The dispatch thread stops watching the device while the ring is full.
  if (wasFull) WakeDispatcher();
}

void TSioBaseDispatcher::TraceBytes(char kind, const std::uint8_t* bytes, std::uint32_t count) {
  std::lock_guard state(stateLock_);
  if (!trace_.IsTracing()) return;  // a paused trace keeps its buffer but records nothing
  for (std::uint32_t i = 0; i < count; ++i) AddTraceEntry(kind, bytes[i]);
}

bool TSioBaseDispatcher::CharReady() {
  std::lock_guard input(inLock_);
  if (!inBuf_) return false;
  // While a notification runs, getCount_ counts the bytes it has taken without moving inGet_; the
  // next unread byte is getCount_ past inGet_.
  if (inAvailMessage_) {
    const std::uint32_t pos = (inGet_ + getCount_) % kRing;
    return pos != inPut_ || (inFull_ && getCount_ < kRing);
  }
  return inPut_ != inGet_ || inFull_;
}

std::int32_t TSioBaseDispatcher::PeekCharPrim(std::uint32_t n) {
  std::lock_guard input(inLock_);
  // n counts from 1, the byte at inGet_; a byte beyond what is stored gives ecBufferIsEmpty.
  if (!inBuf_ || n == 0 || InAvailLocked() < n) return ecBufferIsEmpty;
  return inBuf_[(inGet_ + n - 1) % kRing];
}

std::int32_t TSioBaseDispatcher::PeekChar(std::uint32_t n) {
  std::lock_guard input(inLock_);
  return PeekCharPrim(inAvailMessage_ ? n + getCount_ : n);
}

std::int32_t TSioBaseDispatcher::GetChar() {
  std::int32_t result;
  bool wasFull = false;
  {
    std::lock_guard input(inLock_);
    if (inAvailMessage_) {
      // The count is moved first so the peek reads the next byte, and moved back when there is
      // none.
      ++getCount_;
      result = PeekCharPrim(getCount_);
      if (result < 0) --getCount_;
    } else {
      result = PeekCharPrim(1);
      if (result >= 0) {
        inGet_ = (inGet_ + 1) % kRing;
        // The dispatcher is woken only after the lock is released, when this read freed a full
        // ring.
        wasFull = inFull_;
        inFull_ = false;
      }
    }
    if (result >= 0) {
      const auto byte = static_cast<std::uint8_t>(result);
      TraceBytes('R', &byte, 1);
    }
  }
  NoteRingRead(wasFull);
  return result;
}

std::int32_t TSioBaseDispatcher::PeekBlockPrim(void* buffer, std::uint32_t offset,
                                               std::uint32_t length) {
  std::lock_guard input(inLock_);
  // All or nothing: less stored than offset plus length gives ecBufferIsEmpty, and nothing is
  // copied.
  if (!inBuf_ || InAvailLocked() < offset + length) return ecBufferIsEmpty;
  auto* out = static_cast<std::uint8_t*>(buffer);
  const std::uint32_t start = (inGet_ + offset) % kRing;
  const std::uint32_t first = std::min(length, kRing - start);
  std::memcpy(out, &inBuf_[start], first);
  // A span that wraps is copied in two parts.
  if (first < length) std::memcpy(out + first, &inBuf_[0], length - first);
  return static_cast<std::int32_t>(length);
}

std::int32_t TSioBaseDispatcher::PeekBlock(void* buffer, std::uint32_t length) {
  if (length == 0) return 0;
  std::lock_guard input(inLock_);
  return PeekBlockPrim(buffer, inAvailMessage_ ? getCount_ : 0, length);
}

std::int32_t TSioBaseDispatcher::GetBlock(void* buffer, std::uint32_t length) {
  if (length == 0) return 0;
  std::int32_t result;
  bool wasFull = false;
  {
    std::lock_guard input(inLock_);
    if (inAvailMessage_) {
      result = PeekBlockPrim(buffer, getCount_, length);
      // Inside a notification the block is only counted as taken; inGet_ stays for the
      // notification to advance.
      if (result > 0) getCount_ += length;
    } else {
      result = PeekBlockPrim(buffer, 0, length);
      if (result > 0) {
        inGet_ = (inGet_ + length) % kRing;
        wasFull = inFull_;
        inFull_ = false;
      }
    }
  }
  if (result > 0) TraceBytes('R', static_cast<const std::uint8_t*>(buffer), length);
  NoteRingRead(wasFull);
  return result;
}

std::int32_t TSioBaseDispatcher::InBuffUsed() {
  std::lock_guard input(inLock_);
  const std::uint32_t avail = InAvailLocked();
  // Bytes a running notification has taken are no longer counted as used.
  return static_cast<std::int32_t>(inAvailMessage_ ? avail - std::min(avail, getCount_) : avail);
}

std::int32_t TSioBaseDispatcher::InBuffFree() {
  std::lock_guard input(inLock_);
  const std::uint32_t free = kRing - InAvailLocked();
  // Those same taken bytes count as free.
  return static_cast<std::int32_t>(inAvailMessage_ ? free + getCount_ : free);
}

std::int32_t TSioBaseDispatcher::FlushInBuffer() {
  const std::int32_t result = fd_.load() >= 0 ? FlushCom(1) : ecOK;
  bool wasFull;
  {
    std::lock_guard input(inLock_);
    if (inAvailMessage_) {
      // Inside a notification, getCount_ and inGet_ are left alone and maxGetCount_ is set to
      // everything stored.
      maxGetCount_ = InAvailLocked();  // the running notification consumes everything
    } else {
      inGet_ = inPut_;
      getCount_ = 0;
    }
    wasFull = inFull_;
    inFull_ = false;
  }
  ResetDataTriggers();
  NoteRingRead(wasFull);
  return result;
}

// Returns false with no ring or nothing queued in the device, true when the ring is full or a read
// was tried. It reads the lesser of the ring's free room and the device queue, in up to two spans.
bool TSioBaseDispatcher::ExtractData() {
  std::lock_guard input(inLock_);
  if (!inBuf_) return false;
  if (inFull_) return true;
  TComStatus status;
  RefreshStatusPrim(&status);
  if (status.inQueue == 0) return false;

  std::uint32_t free, first;
  // An empty ring has all of it free, but only the run from inPut_ to its end lies in one piece.
  if (inPut_ == inGet_) {
    free = kRing;
    first = kRing - inPut_;
  } else if (inGet_ < inPut_) {
    free = inGet_ + kRing - inPut_;
    first = kRing - inPut_;
  } else {
    // With get ahead of put the free room is one piece ending at inGet_.
    free = first = inGet_ - inPut_;
  }
  const std::uint32_t wanted = std::min(free, status.inQueue);
  // Example: ring 4096, put 4000, get 100, 500 queued: free 196, first 96, wanted 196, second 100
  // from the start.
  std::uint32_t second = first < wanted ? wanted - first : 0;

  auto readSpan = [&](std::uint32_t size) {
    std::int32_t count = ReadCom(&inBuf_[inPut_], size);
    if (count < 0) {  // nothing read; the device layer retries EINTR and EAGAIN itself
      count = 0;
      GetComEventMask(-1);
    }
    const auto got = static_cast<std::uint32_t>(count);
    if (got > 0) {
      std::lock_guard state(stateLock_);
      if (log_.IsLogging()) AddDispatchEntry(dtDispatch, dstReadCom, got, &inBuf_[inPut_], got);
    }
    inPut_ += got;
    if (inPut_ == kRing) inPut_ = 0;
    received_ += got;
    scanPending_ += got;
    // More unscanned bytes than the ring holds means some were overwritten before the scan; the
    // scan restarts from inPut_.
    if (scanPending_ > kRing) {  // bytes read and taken before the trigger scan saw them
      scanPending_ = kRing;
      lastTailData_ = inPut_;
    }
    // The ring is full when a read brings put up to get.
    if (got > 0) inFull_ = inPut_ == inGet_;
    return got;
  };

  // A short first read means the device had less than its queue showed, so the second span is
  // skipped.
  if (first != 0 && readSpan(first) < first) second = 0;
  if (second != 0) readSpan(second);
  return true;
}

// ---- output ring ----

std::uint32_t TSioBaseDispatcher::OutCountLocked() const {
  // Equal indices mean empty unless outFull_ is set.
  if (outFull_) return outSize_;
  if (outTail_ < outHead_) return outHead_ - outTail_;
  if (outHead_ < outTail_) return outSize_ + outHead_ - outTail_;
  return 0;
}

void TSioBaseDispatcher::CopyToOutRing(const void* buffer, std::uint32_t size) {
  if (size == 0 || !outBuf_) return;
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  const std::uint32_t room = outSize_ - outHead_;
  // Example: outSize_ 100, head 90, size 15: 10 bytes go to the end, 5 to the start, and head
  // becomes 5.
  if (size > room) {
    std::memcpy(&outBuf_[outHead_], in, room);
    std::memcpy(&outBuf_[0], in + room, size - room);
    outHead_ = size - room;
  } else {
    std::memcpy(&outBuf_[outHead_], in, size);
    outHead_ = size == room ? 0 : outHead_ + size;
  }
  if (outHead_ == outTail_) outFull_ = true;
}

std::uint32_t TSioBaseDispatcher::PeekOutRingLocked(std::uint8_t* out, std::uint32_t max) const {
  // Copies up to max bytes from the tail, in two parts across the wrap, without removing them.
  const std::uint32_t count = std::min(OutCountLocked(), max);
  if (count == 0) return 0;
  const std::uint32_t first = std::min(count, outSize_ - outTail_);
  std::memcpy(out, &outBuf_[outTail_], first);
  if (first < count) std::memcpy(out + first, &outBuf_[0], count - first);
  return count;
}

void TSioBaseDispatcher::AdvanceOutTailLocked(std::uint32_t count) {
  if (count == 0) return;
  outTail_ += count;
  if (outTail_ >= outSize_) outTail_ -= outSize_;
  // An emptied ring restarts at 0, so the next copy lies in one piece.
  if (outTail_ == outHead_) outTail_ = outHead_ = 0;
  outFull_ = false;
}

void TSioBaseDispatcher::ClearOutRingLocked() {
  outHead_ = outTail_ = 0;
  outFull_ = false;
  // Each clear is counted in outGeneration_.
  ++outGeneration_;
}

std::int32_t TSioBaseDispatcher::PutChar(std::uint8_t c) { return PutBlock(&c, 1); }

std::int32_t TSioBaseDispatcher::PutString(std::string_view text) {
  return PutBlock(text.data(), static_cast<std::uint32_t>(text.size()));
}

std::int32_t TSioBaseDispatcher::PutBlock(const void* buffer, std::uint32_t length) {
  if (length == 0) return 0;
  std::int32_t result = ecOK;
  std::uint32_t errors;
  std::int32_t written;
  {
    std::lock_guard output(outLock_);
    if (!outBuf_) return ecCommNotOpen;
    TComStatus status;
    errors = GetComError(status);
    // The free room is measured against the device's output queue, as GetComError reports it, not
    // against the ring.
    const std::uint32_t free = outSize_ - std::min(outSize_, status.outQueue);
    if (free < length) {
      // A block that does not fit is refused whole; its error bits are still merged below.
      result = ecOutputBufferTooSmall;  // all or nothing
      written = 0;
    } else {
      if (rs485Mode_.load()) EscapeComFunction(escSetRts);
      written = WriteCom(buffer, length);
      if (written <= 0) {
        errors |= GetComError(status);
        result = ecPutBlockFail;
      } else {
        outFlushed_ = false;
      }
    }
  }
  // The error merge, log and trace run after outLock_ is released, under stateLock_.
  std::lock_guard state(stateLock_);
  MergeLineErrors(errors);
  if (result == ecOutputBufferTooSmall) return result;
  if (result == ecOK) dataWritten_ = true;
  if (log_.IsLogging()) {
    // A negative write is logged with its magnitude and no data.
    const auto count = static_cast<std::uint32_t>(written < 0 ? -written : written);
    AddDispatchEntry(dtDispatch, dstWriteCom, count, result == ecOK ? buffer : nullptr,
                     result == ecOK ? length : 0);
  }
  if (result == ecOK) TraceBytes('T', static_cast<const std::uint8_t*>(buffer), length);
  return result;
}

std::int32_t TSioBaseDispatcher::OutBuffUsed() {
  // The status is refreshed first, so line errors are merged on every query.
  RefreshStatus();
  std::lock_guard output(outLock_);
  return static_cast<std::int32_t>(OutCountLocked());
}

std::int32_t TSioBaseDispatcher::OutBuffFree() {
  const std::int32_t used = OutBuffUsed();
  return static_cast<std::int32_t>(outSize_) - used;
}

std::int32_t TSioBaseDispatcher::FlushOutBuffer() {
  // Marks the output as cancelled, so DrainOutput at close flushes instead of waiting; a
  // successful PutBlock clears the mark.
  outFlushed_ = true;
  return FlushCom(0);
}

void TSioBaseDispatcher::BufferSizes(std::uint32_t& inSize, std::uint32_t& outSize) {
  inSize = inSize_;
  outSize = outSize_;
}

// ---- the rest ----

std::int32_t TSioBaseDispatcher::AddStringToLog(std::string_view text) {
  std::lock_guard state(stateLock_);
  if (log_.IsLogging())
    AddDispatchEntry(dtUser, dstNone, 0, text.data(), static_cast<std::uint32_t>(text.size()));
  return ecOK;
}

std::int32_t TSioBaseDispatcher::SetDataPointer(void* pointer, std::uint32_t slot) {
  // Slots 1 to 3 map onto indices 0 to 2; any other slot is refused.
  if (slot < 1 || slot > 3) return ecBadArgument;
  std::lock_guard state(stateLock_);
  dataPointers_[slot - 1] = pointer;
  return ecOK;
}

std::int32_t TSioBaseDispatcher::GetDataPointer(void*& pointer, std::uint32_t slot) {
  if (slot < 1 || slot > 3) return ecBadArgument;
  std::lock_guard state(stateLock_);
  pointer = dataPointers_[slot - 1];
  return ecOK;
}

void TSioBaseDispatcher::OptionsOn(std::uint32_t bits) {
  std::lock_guard state(stateLock_);
  options_ |= bits;
}

void TSioBaseDispatcher::OptionsOff(std::uint32_t bits) {
  std::lock_guard state(stateLock_);
  options_ &= ~bits;
}

bool TSioBaseDispatcher::OptionsAreOn(std::uint32_t bits) {
  std::lock_guard state(stateLock_);
  // True only when every requested bit is set, so empty bits give true.
  return (options_ & bits) == bits;
}
