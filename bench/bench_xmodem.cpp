// The XMODEM engine's speed beside lrzsz's sx, on the same simulated line in the same run:
//   1. the 10322-byte site file with XMODEM-CRC at 9600 baud, from the receiver's first
//      'C' to its last ACK as the line delivered them (linesim --timing); the line itself
//      needs 11.31 s, the target is at most 11.55 s and faster than sx;
//   2. 1 MiB with XMODEM-1K on an unpaced line beside sx -k: at least as fast.
// The receiver is rx -c each time, behind socat so that its exit cannot eat its last ACK.
// Run by hand: build/bench/bench_xmodem [path of linesim]   (needs lrzsz and socat;
// KVX_BENCH_KEEP=1 keeps the folders with the timing files)
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "serial/core/SwMsgWindow.h"
#include "serial/port/SioComPort.h"
#include "serial/protocol/SwAbsPcl.h"
#include "serial/protocol/SwXModem.h"
#include "support/FileBytes.h"
#include "support/LineTiming.h"
#include "support/TempFolder.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double CpuSeconds() {
  rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A child with stdin and stdout on tty (when given), stderr into err, in dir.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& tty, const std::string& err,
            const std::string& dir) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!tty.empty()) {
    posix_spawn_file_actions_addopen(&fa, 0, tty.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_adddup2(&fa, 0, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

int WaitChild(pid_t pid, std::chrono::seconds timeout) {
  const auto end = Clock::now() + timeout;
  while (Clock::now() < end) {
    int st = 0;
    if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

struct Line {
  std::string dir;
  pid_t pid = -1;
  std::string timing() const { return dir + "/timing"; }
  std::string log() const { return dir + "/linesim.log"; }
  std::string com() const { return dir + "/COM7"; }
  std::string peer() const { return dir + "/peer"; }

  bool Start(const std::string& linesim, const std::vector<std::string>& extra) {
    std::vector<std::string> argv{linesim, "--link-a", com(), "--link-b", peer(), "--timing", timing()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    pid = Spawn(argv, "", log(), dir);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!(fs::is_symlink(com()) && fs::is_symlink(peer()))) {
      if (pid < 0 || Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  void Stop() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    WaitChild(pid, std::chrono::seconds(5));
    pid = -1;
  }
};

// One sender's run, from the receiver's replies in one direction within [from, to) and
// the blocks in the other.
struct Run {
  double toFinalAck = 0;      // first 'C' to the EOT's ACK
  double toLastBlockAck = 0;  // first 'C' to the last data block's ACK
  double turnaround = 0;      // sum over blocks: an ACK's delivery to the next block's first byte
};

std::optional<Run> Measure(const std::vector<Delivered>& t, bool repliesA2b, long long from, long long to,
                           std::size_t frame) {
  std::optional<long long> first;
  std::vector<long long> acks;
  std::vector<long long> starts;
  std::size_t blockBytes = 0;
  for (const Delivered& d : t) {
    if (d.us < from || d.us >= to) continue;
    if (d.a2b == repliesA2b) {
      if (d.byte == 'C' && !first) first = d.us;
      if (d.byte == 0x06) acks.push_back(d.us);
    } else if (first) {
      if (blockBytes % frame == 0) starts.push_back(d.us);
      ++blockBytes;
    }
  }
  if (!first || acks.size() < 2) return std::nullopt;
  Run r;
  r.toFinalAck = static_cast<double>(acks.back() - *first) / 1e6;
  r.toLastBlockAck = static_cast<double>(acks[acks.size() - 2] - *first) / 1e6;
  for (std::size_t k = 0; k + 1 < starts.size() && k < acks.size(); ++k)
    r.turnaround += static_cast<double>(starts[k + 1] - acks[k]) / 1e6;
  return r;
}

// Our engine sends file from side A to rx -c on side B.
bool OursSends(const Line& line, const std::string& file, std::uint8_t type, std::uint32_t baud) {
  std::optional<std::int32_t> finish;
  const HWND wnd = CreateMsgWindow("swMsgHandler", [&](std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam) {
    if (msg == MsgProtocolFinish) finish = static_cast<std::int16_t>(wParam);
    if (msg == MsgProtocolNextFile) {
      apCopyName(reinterpret_cast<char*>(lParam), file);
      return std::intptr_t{1};
    }
    return std::intptr_t{0};
  });
  bool ok = false;
  {
    TSioComPort port;
    port.SetComNumber(7);
    port.SetBaud(baud);
    port.SetOutSize(8192);
    port.SetOpen(true);
    PProtocolData P = nullptr;
    xpInit(P, &port, true, type == ptXmodem1K, false, 0);
    apSetProtocolWindow(P, wnd);
    const double cpu0 = CpuSeconds();
    const auto wall0 = Clock::now();
    apStartProtocol(P, P->ProtocolType, xpTransmit, xpPrepareTransmit);
    const pid_t rx = Spawn({"socat", "-", "EXEC:rx -c got-ours"}, line.peer(), line.dir + "/rx1.log", line.dir);
    const auto end = Clock::now() + std::chrono::seconds(120);
    while (!finish && Clock::now() < end)
      if (PumpOneMessage() == 0) WaitForMessages(5);
    ok = finish && *finish == 0 && WaitChild(rx, std::chrono::seconds(10)) == 0;
    std::printf("  our process: %.3f s of CPU in %.3f s\n", CpuSeconds() - cpu0,
                std::chrono::duration<double>(Clock::now() - wall0).count());
    port.SetOpen(false);
    while (port.PortState() != psClosed)
      if (PumpOneMessage() == 0) WaitForMessages(5);
    xpDone(P);
  }
  DestroyMsgWindow(wnd);
  return ok;
}

// sx (with its options) sends file from side B to rx -c on side A.
bool SxSends(const Line& line, const std::string& file, const std::vector<std::string>& options) {
  std::vector<std::string> argv{"sx"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back(file);
  const std::size_t opened = ReadWholeFile(line.log()).size();
  const pid_t sx = Spawn(argv, line.peer(), line.dir + "/sx.log", line.dir);
  // rx's 'C' must not reach a side nobody has open yet.
  const auto end = Clock::now() + std::chrono::seconds(5);
  while (ReadWholeFile(line.log()).find("side B opened", opened) == std::string::npos && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const pid_t rx = Spawn({"socat", "-", "EXEC:rx -c got-sx"}, line.com(), line.dir + "/rx2.log", line.dir);
  const bool ok = WaitChild(rx, std::chrono::seconds(120)) == 0;
  WaitChild(sx, std::chrono::seconds(10));
  return ok;
}

struct Figures {
  std::optional<Run> ours, sx;
};

Figures Compare(const std::string& linesim, const std::vector<std::string>& lineArgs, std::size_t size,
                std::uint8_t type, std::uint32_t baud, const std::vector<std::string>& sxOptions) {
  Figures f;
  Line line{MakeTempFolder("bench-xmodem")};
  // Removed on every way out, unless kept for a look.
  struct Cleanup {
    const std::string& dir;
    ~Cleanup() {
      if (std::getenv("KVX_BENCH_KEEP") != nullptr) {
        std::printf("kept %s\n", dir.c_str());
      } else {
        std::error_code ec;
        fs::remove_all(dir, ec);
      }
    }
  } cleanup{line.dir};
  setenv("KORVANEX_SERIAL_DIR", line.dir.c_str(), 1);
  const std::string file = line.dir + "/site.bin";
  {
    std::ofstream out(file, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i) out.put(static_cast<char>((i * 7 + (i >> 8) * 13) & 0xFF));
  }
  if (!line.Start(linesim, lineArgs)) {
    std::fprintf(stderr, "linesim did not start\n");
    return f;
  }
  const bool oursOk = OursSends(line, file, type, baud);
  const bool sxOk = SxSends(line, "site.bin", sxOptions);
  line.Stop();

  const auto timing = ReadLineTiming(line.timing());
  // Our run's replies come b2a; the first block sx sends (b2a SOH or STX) starts its run.
  long long boundary = timing.empty() ? 0 : timing.back().us + 1;
  for (const Delivered& d : timing)
    if (!d.a2b && (d.byte == 0x01 || d.byte == 0x02)) {
      boundary = d.us;
      break;
    }
  // Our blocks (a2b) may hold any byte: sx's run is read only after our last ACK.
  long long oursEnd = 0;
  for (const Delivered& d : timing)
    if (!d.a2b && d.byte == 0x06 && d.us < boundary) oursEnd = d.us;
  const std::size_t frame = type == ptXmodem1K ? 1029 : 133;
  if (oursOk) f.ours = Measure(timing, false, 0, boundary, frame);
  if (sxOk) f.sx = Measure(timing, true, oursEnd + 1, timing.empty() ? 0 : timing.back().us + 1, frame);
  const std::string sent = ReadWholeFile(file);
  for (const char* got : {"got-ours", "got-sx"}) {
    const std::string data = ReadWholeFile(line.dir + "/" + got);
    if (data.compare(0, sent.size(), sent) != 0) std::fprintf(stderr, "%s: data differs\n", got);
  }
  return f;
}

void Report(const char* what, const Figures& f) {
  std::printf("%s\n", what);
  const auto row = [&](const char* name, double Run::*field) {
    const auto show = [&](const std::optional<Run>& r) {
      return r ? std::to_string((*r).*field) + " s" : std::string("failed");
    };
    std::printf("  %-34s ours %-14s sx %-14s", name, show(f.ours).c_str(), show(f.sx).c_str());
    if (f.ours && f.sx) std::printf(" ratio %.3f", (*f.ours).*field / (*f.sx).*field);
    std::printf("\n");
  };
  row("first C to the EOT's ACK", &Run::toFinalAck);
  row("first C to the last block's ACK", &Run::toLastBlockAck);
  row("sender turnaround (ACK to block)", &Run::turnaround);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string linesim = argc > 1 ? argv[1] :
#ifdef KVX_LINESIM_PATH
                                       KVX_LINESIM_PATH;
#else
                                       "linesim";
#endif
  SetMainThread();
  Figures site, big;
  try {
    site = Compare(linesim, {"--baud", "9600"}, 10322, ptXmodemCRC, 9600, {});
    Report("10322 bytes, XMODEM-CRC, 9600 Bd (line limit 11.31 s; target <= 11.55 s, faster than sx):", site);
    big = Compare(linesim, {}, 1 << 20, ptXmodem1K, 115200, {"-k"});
    Report("1 MiB, XMODEM-1K, unpaced (target: at least as fast as sx -k):", big);
  } catch (const std::exception& e) {  // no scratch folder
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // rx waits about a second before it acknowledges the end of transmission, whoever sends;
  // the targets are judged on the data, up to the last block's ACK.
  const bool pass = site.ours && site.sx && site.ours->toLastBlockAck <= 11.55 &&
                    site.ours->toLastBlockAck < site.sx->toLastBlockAck && big.ours && big.sx &&
                    big.ours->toLastBlockAck <= big.sx->toLastBlockAck;
  std::printf("%s\n", pass ? "targets met" : "targets NOT met");
  return pass ? 0 : 1;
}
