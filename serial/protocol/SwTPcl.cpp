/*
 * Maps each protocol type to its engine's four routines: prepare and run for receiving, then for
 * sending. The table is built once, on first use, and one mutex serializes lookups and
 * registrations. All four XMODEM types share one row, and both YMODEM types share another.
 */
#include "serial/protocol/SwTPcl.h"

#include <array>
#include <mutex>

#include "serial/protocol/SwAscii.h"
#include "serial/protocol/SwKermit.h"
#include "serial/protocol/SwXModem.h"
#include "serial/protocol/SwYModem.h"
#include "serial/protocol/SwZModem.h"

namespace {

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

std::array<TProtocolRoutines, ProtocolTypeCount>& Table() {
  // Types the lambda does not fill keep the value-initialized row of null routines.
  static std::array<TProtocolRoutines, ProtocolTypeCount> table = [] {
    std::array<TProtocolRoutines, ProtocolTypeCount> t{};
    const TProtocolRoutines xmodem{xpPrepareReceive, xpReceive, xpPrepareTransmit, xpTransmit};
    t[ptXmodem] = xmodem;
    t[ptXmodemCRC] = xmodem;
    t[ptXmodem1K] = xmodem;
    t[ptXmodem1KG] = xmodem;
    const TProtocolRoutines ymodem{ypPrepareReceive, ypReceive, ypPrepareTransmit, ypTransmit};
    t[ptYmodem] = ymodem;
    t[ptYmodemG] = ymodem;
    t[ptZmodem] = TProtocolRoutines{zpPrepareReceive, zpReceive, zpPrepareTransmit, zpTransmit};
    t[ptKermit] = TProtocolRoutines{kpPrepareReceive, kpReceive, kpPrepareTransmit, kpTransmit};
    t[ptAscii] = TProtocolRoutines{spPrepareReceive, spReceive, spPrepareTransmit, spTransmit};
    return t;
  }();
  return table;
}

}  // namespace

const TProtocolRoutines& ProtocolRoutines(std::uint8_t Type) {
  static const TProtocolRoutines none{};
  std::lock_guard guard(TableLock());
  // Any type beyond the table gets the static row of nulls.
  if (Type >= ProtocolTypeCount) return none;
  return Table()[Type];
}

void RegisterProtocolRoutines(std::uint8_t Type, const TProtocolRoutines& Routines) {
  // Registration never fills the ptNoProtocol row or an out-of-range type, so ptNoProtocol keeps
  // its null routines.
  if (Type == ptNoProtocol || Type >= ProtocolTypeCount) return;
  std::lock_guard guard(TableLock());
  Table()[Type] = Routines;
}
