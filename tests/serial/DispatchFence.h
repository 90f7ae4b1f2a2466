// Fences for showing that a port does NOT do something: each waits for an event that must
// come after any unwanted one, where a pause would only show that nothing came yet.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/PtyPair.h"
#include "serial/SerialTestSupport.h"
#include "serial/core/SlConst.h"
#include "serial/port/SwDispatcher.h"

namespace serialtest {

// Arms a one-tick timer trigger and waits until it has been notified, delivering this
// thread's messages meanwhile (synchronised handlers run here). The dispatch thread sends one
// notification at a time, in order, and this one comes from the timer checks that end a
// pass, at least a tick from now: after that pass's status and receive checks and after
// every timer armed before it. So whatever the dispatcher was to notify about its state as
// it is now has been notified by then. The test's own handlers hear the fence too. Returns
// the fence timer's handle, 0 when it was not notified.
inline std::int32_t PassFence(TSioBaseDispatcher& d) {
  const std::int32_t timer = d.AddTimerTrigger();
  if (timer <= 0) return 0;
  // Shared: the handler may still be in a notification's list when this returns.
  auto heard = std::make_shared<std::atomic<bool>>(false);
  const std::int32_t id =
      d.RegisterProcTriggerHandler([heard, timer](std::uint32_t msg, std::uint32_t wParam, std::int32_t) {
        if (msg == MsgTriggerTimer && wParam == static_cast<std::uint32_t>(timer)) *heard = true;
      });
  const bool notified = d.SetTimerTrigger(timer, 1, true) == ecOK && PumpUntil([&] { return heard->load(); });
  d.DeregisterProcTriggerHandler(id);
  d.RemoveTrigger(timer);
  return notified ? timer : 0;
}

// What the pty's master got from the port before a marker put through the port now: the
// output is first in, first out, so that is everything put before this call, however late
// the output thread writes it. nullopt when the marker did not come.
inline std::optional<std::vector<std::uint8_t>> SentBeforeMarker(TSioBaseDispatcher& d, PtyPair& pty) {
  // A byte at a time, each once the ring has room: a small ring may never hold the whole
  // marker, and a full one empties only as the pty takes its bytes; what is read meanwhile
  // may hold the marker's first bytes.
  std::vector<std::uint8_t> sent;
  for (const char c : std::string(PtyPair::kMarker)) {
    std::int32_t put = ecOutputBufferTooSmall;
    WaitFor([&] {
      put = d.PutChar(static_cast<std::uint8_t>(c));
      if (put != ecOutputBufferTooSmall) return true;
      const std::vector<std::uint8_t> more = pty.Drain(0);
      sent.insert(sent.end(), more.begin(), more.end());
      return false;
    });
    if (put != ecOK) return std::nullopt;
  }
  return pty.ReadUntil(PtyPair::kMarker, kPatienceMs, std::move(sent));
}

}  // namespace serialtest
