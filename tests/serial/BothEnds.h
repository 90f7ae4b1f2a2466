// Our engine on both ends of a faulty line: the sender on COM7 (side A of the line
// simulator), a receiving engine on COM8, linked to side B, and what a case of line faults
// expects of them.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "serial/core/SlConst.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/SioComPort.h"
#include "serial/protocol/SwAbsPcl.h"
#include "serial/protocol/SwXModem.h"

namespace bothends {

// Waits shortened so that a fault repaired by a time-out costs a second or two. The
// sender waits longer for a reply than the receiver for a block, as on a real line, where
// the receiver's wait starts as the block starts and the sender's once it has gone: on an
// unpaced line both would end together.
inline void Quicken(PProtocolData P, bool sender) {
  apSetHandshakeWait(P, 18, 5);
  xpSetBlockWait(P, sender ? 36 : 18);
  P->TransmitTimeout = 36;
}

// The far side's port: COM8 leads to the line's side B (dir/peer). The engine on it is
// freed by done once the port has closed.
class FarPort {
 public:
  FarPort(const std::string& dir, std::function<void(PProtocolData&)> done) : done_(std::move(done)) {
    std::error_code ec;
    std::filesystem::create_symlink(dir + "/peer", dir + "/COM8", ec);
    port_.SetComNumber(8);
    port_.SetOutSize(8192);
    port_.SetOpen(true);
  }
  ~FarPort() {
    port_.SetOpen(false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_.PortState() != psClosed && std::chrono::steady_clock::now() < end)
      if (PumpOneMessage() == 0) WaitForMessages(5);
    if (P != nullptr) done_(P);
  }
  FarPort(const FarPort&) = delete;
  FarPort& operator=(const FarPort&) = delete;

  TSioComPort* Port() { return &port_; }
  PProtocolData P = nullptr;

 private:
  TSioComPort port_;
  std::function<void(PProtocolData&)> done_;
};

enum class Outcome { kWhole, kFails, kEither };

struct LineFaultCase {
  std::string name;
  std::uint8_t type;
  std::vector<std::string> line;
  Outcome outcome;
  std::int32_t code;  // the receiver's finish code when it fails; 0 for any
};
inline void PrintTo(const LineFaultCase& c, std::ostream* os) { *os << c.name; }

// What every case asserts once both ends have finished: a success only over whole files,
// a failure the receiver reports, and the outcome the case expects.
inline void ExpectOutcome(const LineFaultCase& c, std::int32_t received, const std::vector<std::uint16_t>& logs,
                          std::int32_t sent, bool whole) {
  if (received == 0) {
    EXPECT_TRUE(whole) << "a success over files not all whole";
  } else {
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back(), lfReceiveFail);
  }
  if (sent == 0) {
    EXPECT_TRUE(whole) << "the sender reported a success";
  }
  if (c.outcome == Outcome::kWhole) {
    EXPECT_EQ(received, 0);
    EXPECT_TRUE(whole);
  } else if (c.outcome == Outcome::kFails) {
    if (c.code != 0) {
      EXPECT_EQ(received, c.code);
    } else {
      EXPECT_NE(received, 0);
    }
  }
}

}  // namespace bothends
