// What the engine tests share: the protocol component's window as a sink of the engine's
// messages, one engine on COM7 with that window, a scripted peer on a pty, and lrzsz on
// the far side of the line simulator.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "serial/DispatchFence.h"
#include "serial/PtyPair.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/SioComPort.h"
#include "serial/protocol/SwAbsPcl.h"
#include "serial/protocol/SwAscii.h"
#include "serial/protocol/SwKermit.h"
#include "serial/protocol/SwTPcl.h"
#include "serial/protocol/SwXModem.h"
#include "serial/protocol/SwYModem.h"
#include "serial/protocol/SwZModem.h"
#include "support/LineSimFixture.h"
#include "support/Patience.h"

namespace enginetest {

using namespace std::chrono_literals;
using testwait::kPatience;

// Names each instance of a table of cases after the case's name field.
inline constexpr auto CaseName = [](const auto& info) { return std::string(info.param.name); };

bool HaveProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string MakeData(std::size_t size, std::uint8_t seed = 0) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(serialtest::Pattern(i, seed));
  return data;
}

// The letters a to z over and over: no byte a protocol escapes, and no run it compresses.
std::string Letters(std::size_t size) {
  std::string text(size, 'a');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

std::int64_t MTimeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : -1;
}

void SetMTime(const std::string& path, std::int64_t t) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::from_sys(
                                             std::chrono::sys_seconds(std::chrono::seconds(t))));
}

// received is sent followed by 0x1A fill up to a whole number of blocks.
::testing::AssertionResult PaddedEqual(const std::string& received, const std::string& sent, std::size_t block) {
  if (received.size() < sent.size() || received.compare(0, sent.size(), sent) != 0)
    return ::testing::AssertionFailure() << "data differs (got " << received.size() << " bytes for " << sent.size()
                                         << ")";
  if (received.size() % block != 0 || received.size() - sent.size() >= block + (sent.empty() ? 1 : 0))
    return ::testing::AssertionFailure() << "length " << received.size() << " is not " << sent.size()
                                         << " padded to " << block;
  for (std::size_t i = sent.size(); i < received.size(); ++i)
    if (received[i] != '\x1A') return ::testing::AssertionFailure() << "fill byte " << i << " is not 0x1A";
  return ::testing::AssertionSuccess();
}

// The port's dispatch log, for the periods an engine arms its timers with: on from now,
// dumped all hex into path by ArmedPeriods.
void LogTimers(TSioComPort& port, const std::string& path) {
  port.SetLogName(path);
  port.SetLogHex(true);
  port.SetLogAllHex(true);
  port.SetLogSize(TSioComPort::kMaxLogSize);
  port.SetLogging(tlOn);
}

// The periods, in ticks, that the timer trigger handle was armed with since LogTimers.
std::vector<std::int32_t> ArmedPeriods(TSioComPort& port, std::int32_t handle, const std::string& path) {
  port.SetLogging(tlDump);
  std::ifstream in(path);
  char id[16];
  std::snprintf(id, sizeof id, "%08x", static_cast<unsigned>(handle));
  const std::string entry = std::string("Timer         ") + id + "  ";
  std::vector<std::int32_t> periods;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(entry);
    unsigned b[4];
    int used = 0;
    if (line.find("TrDatChg") == std::string::npos || at == std::string::npos) continue;
    const std::string data = line.substr(at + entry.size());
    if (std::sscanf(data.c_str(), "[%2X][%2X][%2X][%2X]%n", &b[0], &b[1], &b[2], &b[3], &used) == 4 &&
        static_cast<std::size_t>(used) == data.size())
      periods.push_back(static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24));
  }
  return periods;
}

// The engines keep paths of fewer than NameBufferSize bytes, and a deep scratch folder (a long
// build tree or TMPDIR) leaves little of that to a long file name. Of(name) is the folder's
// file by its own path where that fits, else the same file through this process's
// descriptor of the folder, opened then and held while this lives.
class ShortPaths {
 public:
  explicit ShortPaths(std::string dir) : dir_(std::move(dir)) {}
  ~ShortPaths() {
    if (fd_ >= 0) ::close(fd_);
  }
  ShortPaths(const ShortPaths&) = delete;
  ShortPaths& operator=(const ShortPaths&) = delete;

  std::string Of(const std::string& name) {
    const std::string path = dir_ + "/" + name;
    if (path.size() < NameBufferSize) return path;
    if (fd_ < 0) fd_ = ::open(dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return "/proc/self/fd/" + std::to_string(fd_) + "/" + name;
  }

 private:
  std::string dir_;
  int fd_ = -1;
};

// The protocol component's window, as a test sees it: records every message.
class ProtocolSink {
 public:
  ProtocolSink() {
    wnd_ = CreateMsgWindow("swMsgHandler", [this](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
      return Handle(msg, wParam, lParam);
    });
  }
  ~ProtocolSink() { DestroyMsgWindow(wnd_); }
  ProtocolSink(const ProtocolSink&) = delete;
  ProtocolSink& operator=(const ProtocolSink&) = delete;

  HWND Wnd() const { return wnd_; }

  // Pumps the thread's messages until the finish message came; false on time-out.
  bool WaitFinish(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!finish) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (PumpOneMessage() == 0) WaitForMessages(20);
    }
    finishedAt = std::chrono::steady_clock::now();
    return true;
  }

  std::deque<std::string> sendNames;  // given one by one to the next-file question
  bool accept = true;
  std::optional<std::int32_t> finish;
  // When WaitFinish saw the finish: a bound on when the engine ended, for timing checks.
  std::chrono::steady_clock::time_point finishedAt;
  std::vector<std::uint16_t> logs;
  std::vector<std::int32_t> errors;
  std::vector<std::int32_t> statuses;  // ProtocolStatus at each report
  int statusReports = 0;
  int firstReports = 0;
  int lastReports = 0;

 private:
  std::intptr_t Handle(std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    switch (msg) {
      case MsgProtocolStatus:
        // The engine waits for this reply: the record is the engine's to read meanwhile.
        statuses.push_back(reinterpret_cast<PProtocolData>(lParam)->ProtocolStatus);
        ++statusReports;
        if (wParam & StatusFirst) ++firstReports;
        if (wParam & StatusLast) ++lastReports;
        return 0;
      case MsgProtocolLog: logs.push_back(static_cast<std::uint16_t>(wParam)); return 0;
      case MsgProtocolError: errors.push_back(static_cast<std::int16_t>(wParam)); return 0;
      case MsgProtocolFinish: finish = static_cast<std::int16_t>(wParam); return 0;
      case MsgProtocolNextFile:
        if (sendNames.empty()) return 0;
        apCopyName(reinterpret_cast<char*>(lParam), sendNames.front());
        sendNames.pop_front();
        return 1;
      case MsgProtocolAcceptFile: return accept ? 1 : 0;
      default: return 0;
    }
  }

  HWND wnd_ = 0;
};

// One engine on COM7 (or another port) with its window; the port closes before the record
// goes.
class Engine {
 public:
  explicit Engine(std::uint32_t baud = 9600, std::uint16_t com = 7) {
    port_.SetComNumber(com);
    port_.SetBaud(baud);
    port_.SetOutSize(8192);
    port_.SetOpen(true);
  }
  ~Engine() {
    Close();
    if (P_ != nullptr) apDoneProtocol(P_);
  }
  // A close during a notification finishes later, on the window: wait for it, so that no
  // dispatch thread is left in the engine when the record goes.
  void Close() {
    port_.SetOpen(false);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (port_.PortState() != psClosed && std::chrono::steady_clock::now() < end)
      if (PumpOneMessage() == 0) WaitForMessages(5);
  }
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The engine of the type, set up as the component does.
  void Init(std::uint8_t type) {
    std::int32_t rc = 0;
    switch (type) {
      case ptYmodem:
      case ptYmodemG: rc = ypInit(P_, &port_, true, type == ptYmodemG, 0); break;
      case ptAscii: rc = spInit(P_, &port_, 0); break;
      case ptZmodem: rc = zpInit(P_, &port_, 0); break;
      case ptKermit: rc = kpInit(P_, &port_, 0); break;
      default:
        rc = xpInit(P_, &port_, type != ptXmodem, type == ptXmodem1K || type == ptXmodem1KG, type == ptXmodem1KG, 0);
        break;
    }
    ASSERT_EQ(rc, 0);
    apSetProtocolWindow(P_, sink.Wnd());
  }
  void Send(const std::string& path) { SendAll({path}); }
  void SendAll(const std::vector<std::string>& paths) {
    sink.sendNames.assign(paths.begin(), paths.end());
    routine_ = ProtocolRoutines(P_->ProtocolType).Transmit;
    apStartProtocol(P_, P_->ProtocolType, routine_, ProtocolRoutines(P_->ProtocolType).PrepareTransmit);
  }
  // A batch into the folder dir, under the names the sender gives.
  void ReceiveBatch(const std::string& dir) {
    apSetDestinationDirectory(P_, dir);
    Receive("");
  }
  // Into path, or (for a batch) into the destination folder.
  void Receive(const std::string& path) {
    if (!path.empty()) apSetReceiveFilename(P_, path);
    routine_ = ProtocolRoutines(P_->ProtocolType).Receive;
    apStartProtocol(P_, P_->ProtocolType, routine_, ProtocolRoutines(P_->ProtocolType).PrepareReceive);
  }
  // The record's fields, read under its lock once the transfer has ended.
  template <class F>
  auto Read(F f) {
    std::lock_guard guard(P_->DataLock);
    return f(*P_);
  }
  // As the component cancels: the running state routine, called with the cancel message.
  void Cancel() { routine_(MsgProtocolCancel, 0, port_.Dispatcher()->Handle() * 65536); }

  PProtocolData P() { return P_; }
  TSioComPort& Port() { return port_; }
  ProtocolSink sink;

 private:
  TSioComPort port_;
  PProtocolData P_ = nullptr;
  TProtocolFunc routine_ = nullptr;
};

// A test whose peer is scripted on the master side of a pty (COM7 is its slave).
class EnginePtyTest : public ::testing::Test {
 protected:
  void SetUp() override { SetMainThread(); }

  // A sender's end of transmission: an EOT, the receiver's NAK, and the EOT again.
  void EndOfTransmission(Engine& e) {
    const std::uint8_t eot = cEot;
    ASSERT_TRUE(pty_.Write(&eot, 1));
    EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cNak});
    ASSERT_TRUE(pty_.Write(&eot, 1));
  }

  // Pumps messages until cond holds; false on time-out.
  static bool PumpUntil(Engine& e, const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      if (PumpOneMessage() == 0) WaitForMessages(5);
      (void)e;
    }
    return true;
  }

  // Reads from the master while pumping, until n bytes came.
  std::vector<std::uint8_t> ReadPumping(Engine& e, std::size_t n, std::chrono::milliseconds timeout) {
    std::vector<std::uint8_t> got;
    PumpUntil(
        e,
        [&] {
          auto more = pty_.Read(n - got.size(), 1);
          got.insert(got.end(), more.begin(), more.end());
          return got.size() >= n;
        },
        timeout);
    return got;
  }

  // What the engine sent, once at least n bytes have come: a finished engine's last bytes may
  // still be on their way through the port's writer.
  std::vector<std::uint8_t> SentAtLeast(Engine& e, std::size_t n) {
    auto got = ReadPumping(e, n, kPatience);
    const auto rest = pty_.Drain();
    got.insert(got.end(), rest.begin(), rest.end());
    return got;
  }

  // Everything the engine sent, once it has finished: every byte it put went before its
  // finish, so a marker put through the port after the finish comes behind the last of them,
  // however late the port's writer runs.
  std::vector<std::uint8_t> SentInAll(Engine& e) {
    EXPECT_TRUE(e.sink.finish.has_value()) << "the engine has not finished";
    const auto sent = serialtest::SentBeforeMarker(*e.Port().Dispatcher(), pty_);
    EXPECT_TRUE(sent.has_value()) << "the marker did not come";
    return sent.value_or(std::vector<std::uint8_t>{});
  }

  // A CRC block of size 128 (SOH) or 1024 (STX), the data padded with SUB.
  static std::vector<std::uint8_t> Block(std::uint8_t num, const std::string& data, bool badComplement = false,
                                         std::size_t size = 128) {
    std::vector<std::uint8_t> b{size == 1024 ? cStx : cSoh, num, static_cast<std::uint8_t>(badComplement ? num : ~num)};
    std::string padded = data;
    padded.resize(size, '\x1A');
    b.insert(b.end(), padded.begin(), padded.end());
    const std::uint16_t crc = apCrc16OfBlock(reinterpret_cast<const std::uint8_t*>(padded.data()), static_cast<std::uint32_t>(size));
    b.push_back(static_cast<std::uint8_t>(crc >> 8));
    b.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    return b;
  }

  std::string Path(const std::string& name) const { return pty_.Dir() + "/" + name; }

  serialtest::PtyPair pty_;
};

// A test against lrzsz on the far side of the line simulator: skipped without the programs
// it names, with a dest folder, and telling what the peers and the line said when it fails.
class LrzszLineTest : public LineSimFixture {
 protected:
  explicit LrzszLineTest(std::vector<std::string> programs) : programs_(std::move(programs)) {}

  void SetUp() override {
    LineSimFixture::SetUp();
    SetMainThread();
    for (const std::string& p : programs_)
      if (!HaveProgram(p.c_str())) GTEST_SKIP() << p << " is not installed (lrzsz, socat)";
    std::filesystem::create_directories(Path("dest"));
  }
  void TearDown() override {
    if (HasFailure()) {
      for (int i = 1; i <= 3; ++i) {
        const std::string log = ReadWholeFile(Path("peer" + std::to_string(i) + ".log"));
        if (!log.empty()) std::fprintf(stderr, "peer %d:\n%s\n", i, log.substr(0, 3000).c_str());
      }
      Line().Stop();  // for its counts
      const std::string timing = ReadWholeFile(Path("timing.txt"));
      if (!timing.empty())
        std::fprintf(stderr, "timing tail:\n%s\n", timing.substr(timing.size() > 2000 ? timing.size() - 2000 : 0).c_str());
      std::fprintf(stderr, "line:\n%s\n", Line().Log().c_str());
    }
    LineSimFixture::TearDown();
  }
  std::string Path(const std::string& name) const { return Dir() + "/" + name; }

  // A peer whose first bytes must not be lost: bytes to a side nobody has open are dropped.
  ChildProcess& PeerOnOpenLine(const std::vector<std::string>& argv) {
    ChildProcess& p = StartPeer(argv);
    EXPECT_TRUE(serialtest::WaitFor([&] { return Line().Log().find("side B opened") != std::string::npos; }, 5000));
    return p;
  }

  // lrzsz runs behind socat: its exit flushes its terminal, which on a pty could swallow its
  // last bytes. A receiver writes into dest.
  ChildProcess& Receiver(const std::string& program) {
    return StartPeer({"socat", "-", "SYSTEM:cd dest && exec " + program});
  }
  // A sender with its arguments (names in Dir()), started before us.
  ChildProcess& Sender(const std::string& program, const std::vector<std::string>& args) {
    std::string cmd = "EXEC:" + program;
    for (const std::string& a : args) cmd += " " + a;
    return PeerOnOpenLine({"socat", "-", cmd});
  }

 private:
  std::vector<std::string> programs_;
};

}  // namespace enginetest
