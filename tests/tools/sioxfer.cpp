// sioxfer: sends or receives files over a serial port with the library's protocol
// component, for trying the engines against other programs (lrzsz, kermit) by hand and
// in the acceptance scripts.
//
//   sioxfer send --port N --protocol P [--baud B] [KERMIT OPTIONS] FILE...
//   sioxfer receive --port N --protocol P [--baud B] [--dir DIR] [KERMIT OPTIONS] [FILE]
//
// The port is COMn as the port mapping resolves it (KORVANEX_SERIAL_DIR). It prints the
// protocol's log and status lines as they come and the final status; the exit status is
// 0 only when the transfer succeeded, else 1 after the error text.
#include <sys/stat.h>

#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "serial/core/OoMisc.h"
#include "serial/core/SlConst.h"
#include "serial/core/SlExcept.h"
#include "serial/core/SlStrMap.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/SioComPort.h"
#include "serial/protocol/SlProtcl.h"

namespace {

const char* const kUsage =
    "usage: sioxfer send --port N --protocol P [--baud B] [--idle-timeout S] [KERMIT OPTIONS] FILE...\n"
    "       sioxfer receive --port N --protocol P [--baud B] [--dir DIR] [--idle-timeout S]\n"
    "               [KERMIT OPTIONS] [FILE]\n"
    "  P: xmodem, xmodem-crc, xmodem-1k, xmodem-1k-g, ymodem, ymodem-g, zmodem, kermit, ascii\n"
    "  N: the port number (COMn of KORVANEX_SERIAL_DIR); B: 9600 by default\n"
    "  S: cancel after S seconds without progress (60 by default, 0 never)\n"
    "  KERMIT OPTIONS: --packet-length L (up to 94 normal packets, above long ones, at most\n"
    "  1024; 80 by default), --window W (sliding-window slots, at most 27; 1 by default),\n"
    "  --block-check C (proposed when sending: 1 or 2 checksum characters, 3 the CRC; 3 by default)\n";

// One --protocol name and the engine type it selects. Parse compares the whole string against each
// entry's name.
struct ProtocolChoice {
  const char* name;
  TProtocolType type;
};
constexpr ProtocolChoice kProtocols[] = {
    {"xmodem", ptXmodem}, {"xmodem-crc", ptXmodemCRC}, {"xmodem-1k", ptXmodem1K},
    {"xmodem-1k-g", ptXmodem1KG}, {"ymodem", ptYmodem}, {"ymodem-g", ptYmodemG},
    {"zmodem", ptZmodem}, {"kermit", ptKermit}, {"ascii", ptAscii},
};

// Zero stands for "not given" in port, packetLength, window and check. ParseNumber's lower bounds
// keep a given value from ever being zero, so Parse can tell a missing --port, and Run can leave
// the engine's own Kermit settings alone.
struct Arguments {
  bool send = false;
  int port = 0;
  std::string protocol;
  TProtocolType type = ptNoProtocol;
  long baud = 9600;
  std::string dir;
  long idleSeconds = 60;
  long packetLength = 0;  // 0: the engine's own
  long window = 0;
  long check = 0;  // 0: the engine's own
  std::vector<std::string> files;
};

// Set by SIGINT or SIGTERM. Run's wait loop reads it and cancels the protocol once, then keeps
// pumping until the finish callback comes.
volatile std::sig_atomic_t gStop = 0;
extern "C" void OnSignal(int) { gStop = 1; }

int Fail(const std::string& text) {
  std::fprintf(stderr, "sioxfer: %s\n", text.c_str());
  return 1;
}

// Accepts only a complete base-10 number of at least low, so "12x", "" and, with low 1, "0" all
// fail. Upper limits are checked by each caller.
bool ParseNumber(const std::string& text, long low, long& value) {
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || v < low) return false;
  value = v;
  return true;
}

// False with a message on a bad command line.
bool Parse(int argc, char** argv, Arguments& args, std::string& error) {
  if (argc < 2) {
    error = "no command";
    return false;
  }
  const std::string command = argv[1];
  if (command != "send" && command != "receive") {
    error = "unknown command '" + command + "'";
    return false;
  }
  args.send = command == "send";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as this option's value and moves i past it. It fails, with a
    // message, when the option is the last argument.
    const auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--port") {
      long n = 0;
      if (!value(v)) return false;
      if (!ParseNumber(v, 1, n) || n > 65535) {
        error = "bad port number '" + v + "'";
        return false;
      }
      args.port = static_cast<int>(n);
    } else if (a == "--protocol") {
      if (!value(args.protocol)) return false;
    } else if (a == "--baud") {
      if (!value(v)) return false;
      if (!ParseNumber(v, 1, args.baud)) {
        error = "bad baud rate '" + v + "'";
        return false;
      }
    } else if (a == "--dir" && !args.send) {
      if (!value(args.dir)) return false;
    } else if (a == "--idle-timeout") {
      if (!value(v)) return false;
      if (!ParseNumber(v, 0, args.idleSeconds)) {
        error = "bad idle time-out '" + v + "'";
        return false;
      }
    } else if (a == "--packet-length") {
      if (!value(v)) return false;
      if (!ParseNumber(v, 10, args.packetLength) || args.packetLength > 1024) {
        error = "bad packet length '" + v + "' (10 to 1024)";
        return false;
      }
    } else if (a == "--window") {
      if (!value(v)) return false;
      if (!ParseNumber(v, 1, args.window) || args.window > 27) {
        error = "bad window '" + v + "' (1 to 27)";
        return false;
      }
    } else if (a == "--block-check") {
      if (!value(v)) return false;
      if (!ParseNumber(v, 1, args.check) || args.check > 3) {
        error = "bad block check '" + v + "' (1, 2 or 3)";
        return false;
      }
    } else if (a.size() > 1 && a[0] == '-') {
      error = "unknown option '" + a + "'";
      return false;
    } else {
      args.files.push_back(a);
    }
  }
  if (args.port == 0) {
    error = "--port is missing";
    return false;
  }
  if (args.protocol.empty()) {
    error = "--protocol is missing";
    return false;
  }
  bool known = false;
  for (const ProtocolChoice& p : kProtocols) {
    if (args.protocol == p.name) {
      args.type = p.type;
      known = true;
    }
  }
  if (!known) {
    error = "unknown protocol '" + args.protocol + "'";
    return false;
  }
  // Checked after the loop because --protocol may come after the Kermit options.
  if ((args.packetLength != 0 || args.window != 0 || args.check != 0) && args.type != ptKermit) {
    error = "--packet-length, --window and --block-check are for kermit";
    return false;
  }
  if (args.send && args.files.empty()) {
    error = "no file to send";
    return false;
  }
  if (!args.send && args.files.size() > 1) {
    error = "receive takes at most one file name";
    return false;
  }
  return true;
}

const char* LogText(std::uint16_t log) {
  switch (log) {
    case lfReceiveStart: return "receive started";
    case lfReceiveOk: return "receive finished OK";
    case lfReceiveFail: return "receive failed";
    case lfReceiveSkip: return "receive skipped";
    case lfTransmitStart: return "transmit started";
    case lfTransmitOk: return "transmit finished OK";
    case lfTransmitFail: return "transmit failed";
    case lfTransmitSkip: return "transmit skipped";
    default: return "log";
  }
}

// Falls back to the numeric status, such as "status 7", when the engine has no text for it.
std::string StatusText(const TSioCustomProtocol& p) {
  const std::string text = p.StatusMsg(p.ProtocolStatus());
  return text.empty() ? "status " + std::to_string(p.ProtocolStatus()) : text;
}

// Example: for code 1, the engine's text or "error", followed by " (1)".
std::string ErrorText(std::int32_t code) {
  std::string text = ErrorMsg(code);
  if (text.empty()) text = "error";
  return text + " (" + std::to_string(code) + ")";
}

// The file an error concerns, and why a file to send was refused: its length, or for Kermit
// a name longer than a packet holds.
std::string FileNote(const TSioCustomProtocol& p, std::int32_t code, bool sending) {
  // The name is the protocol's current file name, and stat resolves it against the working
  // directory. A reason is added only for a rejected file while sending, and only when stat
  // succeeds. If the length is not over the limit, Kermit is assumed to have refused the name.
  const std::string name = p.FileName();
  if (name.empty()) return {};
  std::string note = ": " + name;
  struct stat st {};
  if (code != ecFileRejected || !sending || ::stat(name.c_str(), &st) != 0) return note;
  if (st.st_size > MaxTransferFileLength)
    note += " (" + std::to_string(st.st_size) + " bytes; a transfer takes at most " +
            std::to_string(MaxTransferFileLength) + ")";
  else if (p.ProtocolType() == ptKermit)
    note += " (its name does not fit in one packet; long packets, --packet-length above 94, may hold it)";
  return note;
}

void Print(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// The protocol type is set before the port opens, so an unavailable protocol is reported without
// touching the port. The callbacks then feed the shared flags and the progress time, and the
// message loop runs until the finish callback fires.
int Run(const Arguments& args) {
  SetMainThread();
  TSioBaseComponent owner;
  TSioComPort port(&owner);
  TSioProtocol protocol(&owner);

  try {
    protocol.SetProtocolType(args.type);
  } catch (const ESioException&) {
    return Fail("protocol " + args.protocol + " is not available in this build");
  }
  if (args.packetLength != 0) protocol.SetKermitMaxLen(static_cast<std::uint32_t>(args.packetLength));
  if (args.window != 0) protocol.SetKermitMaxWindows(static_cast<std::uint32_t>(args.window));
  // After the lengths, which turn a one-character checksum into two for long packets.
  constexpr TBlockCheckMethod kChecks[] = {bcmChecksum, bcmChecksum2, bcmCrcK};
  // Maps --block-check 1, 2, 3 to bcmChecksum, bcmChecksum2, bcmCrcK.
  if (args.check != 0) protocol.SetBlockCheckMethod(kChecks[args.check - 1]);
  // Types from ptYmodem to ptKermit name their own files and may carry several. The others need
  // exactly one file name from the command line.
  const bool batch = args.type >= ptYmodem && args.type <= ptKermit;
  if (args.send && !batch && args.files.size() > 1)
    return Fail(args.protocol + " sends one file at a time");
  if (!args.send && !batch && args.files.empty())
    return Fail(args.protocol + " needs the name of the file to receive into");

  // With auto-open and the port prompt off, a port that cannot open surfaces as the exception
  // caught around SetOpen, in an 8N1 setting.
  port.SetAutoOpen(false);
  port.SetPromptForPort(false);
  port.SetComNumber(static_cast<std::uint16_t>(args.port));
  port.SetBaud(static_cast<std::uint32_t>(args.baud));
  port.SetParity(pNone);
  port.SetDataBits(8);
  port.SetStopBits(1);
  // For diagnosis: SIOXFER_TRACE names a file that gets the port's trace when it closes.
  if (const char* trace = std::getenv("SIOXFER_TRACE"); trace && *trace) {
    port.SetTraceName(trace);
    port.SetTracing(tlOn);
  }
  try {
    port.SetOpen(true);
  } catch (const std::exception& e) {
    return Fail(ComName(args.port) + ": " + e.what());
  }

  using Clock = std::chrono::steady_clock;
  bool finished = false;
  std::int32_t result = 0;
  // Starts at -1 so that the first status report, even at 0 bytes, counts as progress.
  std::int32_t lastBytes = -1;
  Clock::time_point lastProgress = Clock::now();
  std::size_t nextFile = 0;

  // Only a change in the byte count restarts the idle clock. Repeated status reports at the same
  // count do not keep a stalled transfer alive.
  protocol.SetOnProtocolStatus([&](TSioCustomProtocol* p, std::uint16_t) {
    const std::int32_t bytes = p->BytesTransferred();
    if (bytes != lastBytes) lastProgress = Clock::now();
    lastBytes = bytes;
    Print("status: " + StatusText(*p) + ", " + std::to_string(bytes) + " bytes, block " +
          std::to_string(p->BlockNumber()));
  });
  protocol.SetOnProtocolLog([&](TSioCustomProtocol* p, std::uint16_t log) {
    lastProgress = Clock::now();
    Print(std::string("log: ") + LogText(log) + ": " + p->FileName());
  });
  protocol.SetOnProtocolError([&](TSioCustomProtocol* p, std::int32_t code) {
    Print("error: " + ErrorText(code) + FileNote(*p, code, args.send));
  });
  // The only place that ends the wait loop. It stores the engine's final code, where 0 means
  // success.
  protocol.SetOnProtocolFinish([&](TSioCustomProtocol*, std::int32_t code) {
    finished = true;
    result = code;
  });
  if (batch) {
    // Hands out the command-line files in order. An empty name tells the engine that no file is
    // left.
    protocol.SetOnProtocolNextFile([&](TSioCustomProtocol*, std::string& name) {
      name = nextFile < args.files.size() ? args.files[nextFile++] : std::string();
    });
  }

  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  try {
    if (args.send) {
      protocol.SetFileMask(args.files.front());
      protocol.StartTransmit();
    } else {
      protocol.SetDestinationDirectory(args.dir.empty() ? "." : args.dir);
      protocol.SetWriteFailAction(wfWriteAnyway);  // the file named is the one wanted
      // For batch protocols this name is optional, because the sender supplies names.
      if (!args.files.empty()) protocol.SetFileName(args.files.front());
      protocol.StartReceive();
    }
  } catch (const std::exception& e) {
    // The port is already open at this point, so it is closed before the process reports the
    // failure.
    port.SetOpen(false);
    return Fail(e.what());
  }

  bool cancelled = false;
  while (!finished) {
    // One pending message is handled per pass. Only when none was pending does the loop wait, so
    // stop and idle are still checked regularly.
    if (PumpOneMessage() == 0) WaitForMessages(50);
    // With the default 60, a transfer whose byte count and log stay unchanged for more than 60 s
    // is cancelled. 0 turns this off.
    const bool idle = args.idleSeconds > 0 && Clock::now() - lastProgress > std::chrono::seconds(args.idleSeconds);
    // The cancelled flag makes CancelProtocol run once. The loop still waits for the engine's
    // finish callback, whose code becomes the result.
    if (!cancelled && (gStop != 0 || idle)) {
      Print(gStop != 0 ? "cancelling: stopped" : "cancelling: no progress for " +
                                                     std::to_string(args.idleSeconds) + " s");
      cancelled = true;
      protocol.CancelProtocol();
    }
  }
  Print("finished: " + StatusText(protocol));
  port.SetOpen(false);
  if (result != 0) return Fail(ErrorText(result) + FileNote(protocol, result, args.send));
  // A batch ends with no file of its own.
  const std::string name = protocol.FileName();
  Print(std::string(args.send ? "sent" : "received") + (name.empty() ? "" : " " + name));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  std::string error;
  // Every failure, from the command line or from Run, exits with status 1.
  if (!Parse(argc, argv, args, error)) {
    std::fprintf(stderr, "sioxfer: %s\n%s", error.c_str(), kUsage);
    return 1;
  }
  try {
    // Exceptions thrown while running, including from the component constructors, end as a message
    // and status 1.
    return Run(args);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}
