/*
 * Simulates a serial line between two pseudo-terminals, A and B, and breaks it on purpose.
 * ParseArguments turns the command line into Options, including a list of faults for each
 * direction. A LineSim built from those Options must be opened with Open before Run; Run returns 1
 * if either master is missing, and Stop ends it from outside. In Run, ReadSide takes bytes from a
 * master and passes each one through that direction's FaultFilter, which outputs bytes plus pause
 * and hang-up events; Apply and Enqueue give each of these a due time, and Deliver writes the due
 * bytes to the other master. A direction's index is the index of the side that sends it.
 */
#include "LineSim.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <random>
#include <string_view>

namespace linesim {

namespace {

// XMODEM control bytes: SOH and STX open data blocks, ACK is counted for --ack-to-nak and can
// become NAK, and CAN is what --insert-can puts on the line.
constexpr std::uint8_t kSoh = 0x01;
constexpr std::uint8_t kStx = 0x02;
constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;
constexpr std::uint8_t kCan = 0x18;

// A paced direction reads no further ahead than a UART's FIFO, so that bytes wait in the
// sender's pty (where its own flush can still reach them) and a steady stream always has a
// byte queued behind the one on the wire: the pacing clock then never restarts mid-stream.
constexpr std::size_t kPacedDepth = 16;
// With --baud 0 a direction may read up to 64 KiB ahead, since no pacing clock needs a byte
// waiting behind it.
constexpr std::size_t kUnpacedDepth = 65536;
// How often a closed side is looked at for a new opener.
constexpr auto kClosedPoll = std::chrono::milliseconds(5);
// The most bytes one insert or noise burst puts on the line.
constexpr std::size_t kMaxBurst = 65536;

// Gives two lowercase hex digits, always two characters: 0x0a gives "0a".
std::string Hex(std::uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  return {digits[b >> 4], digits[b & 15]};
}

// Succeeds only if the whole text is an unsigned decimal that fits: "", "12x", "-1", "+1" and
// anything above 2^64-1 all fail.
bool ParseNumber(std::string_view text, std::uint64_t& value) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end;
}

// Always returns at least one part and keeps empty ones: "a::b" gives {"a", "", "b"} and "" gives
// {""}. The parts point into text, so text must outlive them.
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// Sets raw mode, ignores modem control lines (CLOCAL) and turns the receiver on. VMIN 1 with VTIME
// 0 makes a read return as soon as one byte is there.
bool SetRaw(int fd) {
  termios t{};
  if (::tcgetattr(fd, &t) != 0) return false;
  ::cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

}  // namespace

// Any value other than kAtoB is named b2a.
const char* DirectionName(int direction) { return direction == kAtoB ? "a2b" : "b2a"; }

// ---------------------------------------------------------------------------------------

FaultFilter::FaultFilter(int direction, Faults faults, bool checksumBlocks, LogFn log)
    : direction_(direction), faults_(std::move(faults)), checksumBlocks_(checksumBlocks),
      log_(std::move(log)) {}

// Prefixes the message with direction and input index, as in "a2b byte 7: dropped (0x41)"; nothing
// is logged without a log function.
void FaultFilter::Log(std::uint64_t index, const std::string& what) const {
  if (log_) log_(std::string(DirectionName(direction_)) + " byte " + std::to_string(index) + ": " + what);
}

// Takes one input byte and appends zero or more bytes to out. index_ counts every input byte from
// 0, including dropped and silenced ones. Each event carries out.size() at the moment it is
// raised, which is its place in out ahead of the byte it belongs to. ReadSide relies on this to
// interleave events with bytes.
void FaultFilter::Feed(std::uint8_t byte, std::vector<std::uint8_t>& out, std::vector<Event>* events) {
  const std::uint64_t i = index_++;
  // Events come first: a pause holds what is inserted before the byte, a hang-up loses it,
  // and a silent line can still hang up.
  for (const auto& p : faults_.pauses) {
    if (p.index != i) continue;
    if (events) events->push_back({Event::kPause, out.size(), p.ms});
    Log(i, "paused " + std::to_string(p.ms) + " ms before it");
  }
  for (const auto& h : faults_.hangUps) {
    if (h.index != i) continue;
    if (events) events->push_back({Event::kHangUp, out.size(), static_cast<std::uint64_t>(h.side)});
    Log(i, std::string("side ") + "AB"[h.side] + " hangs up before it");
  }
  // Once silent, bytes are discarded without being counted as blocks or ACKs; only pauses and
  // hang-ups still act.
  if (silent_) return;
  if (faults_.silentFrom && i >= *faults_.silentFrom) {
    silent_ = true;
    Log(i, "silent from here on");
    return;
  }
  // CAN bursts go on the line before other inserts at the same index, each in the order given.
  // Both are placed ahead of the byte itself.
  for (const auto& ins : faults_.insertCans) {
    if (ins.index != i) continue;
    out.insert(out.end(), ins.count, kCan);
    Log(i, std::to_string(ins.count) + " CAN inserted before it");
  }
  for (const auto& ins : faults_.inserts) {
    if (ins.index != i) continue;
    out.insert(out.end(), ins.bytes.begin(), ins.bytes.end());
    Log(i, ins.what + " inserted before it");
  }

  // A SOH or STX only opens a block when no block is running, so these values inside a block are
  // data. blockLeft_ counts the opening byte too: a SOH sets it to 133 (132 with
  // --checksum-blocks), and the decrement below leaves 132 after the SOH, so the block ends with
  // its 133rd byte.
  bool inBlock = blockLeft_ > 0;
  if (!inBlock && (byte == kSoh || byte == kStx)) {
    ++blocks_;
    blockLeft_ = (byte == kSoh ? 133 : 1029) - (checksumBlocks_ ? 1 : 0);
    inBlock = true;
    const auto has = [this](const std::vector<std::uint64_t>& v) {
      return std::find(v.begin(), v.end(), blocks_) != v.end();
    };
    // A block listed both for dropping and for repeating is dropped. blocks_ counts from 1, like
    // the option values.
    blockAction_ = has(faults_.dropBlocks)     ? BlockAction::kDrop
                   : has(faults_.repeatBlocks) ? BlockAction::kRepeat
                                               : BlockAction::kPass;
    if (blockAction_ == BlockAction::kDrop)
      Log(i, "block " + std::to_string(blocks_) + " (" + std::to_string(blockLeft_) + " bytes) dropped");
  }
  if (inBlock) --blockLeft_;

  // Only ACKs outside a block are counted, so a 0x06 among block data never becomes a NAK. A range
  // is inclusive: "3" is stored as {1, 3} and changes ACKs 1, 2 and 3.
  const bool isAck = !inBlock && byte == kAck;
  if (isAck) ++acks_;

  // A byte index dropped inside a passing block still counts toward the block's length, and its
  // repeat lacks it too. Bytes of a dropped block are logged once, when the block starts, not one
  // by one.
  bool keep = true;
  if (inBlock && blockAction_ == BlockAction::kDrop) {
    keep = false;
  } else if (std::find(faults_.drops.begin(), faults_.drops.end(), i) != faults_.drops.end()) {
    keep = false;
    Log(i, "dropped (0x" + Hex(byte) + ")");
  } else {
    if (isAck) {
      for (const auto& r : faults_.ackToNak) {
        if (acks_ < r.first || acks_ > r.last) continue;
        byte = kNak;
        Log(i, "ACK " + std::to_string(acks_) + " replaced by NAK");
        break;
      }
    }
    for (const auto& f : faults_.flips) {
      if (f.index != i) continue;
      const std::uint8_t before = byte;
      // Bit 0 is the least significant: flipping bit 0 of 0x41 gives 0x40. A flipped byte inside a
      // repeated block is stored as changed, so both copies carry the flip.
      byte = static_cast<std::uint8_t>(byte ^ (1U << f.bit));
      Log(i, "bit " + std::to_string(f.bit) + " flipped (0x" + Hex(before) + " -> 0x" + Hex(byte) + ")");
    }
  }
  if (keep) {
    out.push_back(byte);
    if (inBlock && blockAction_ == BlockAction::kRepeat) repeat_.push_back(byte);
  }
  // The copy goes out right after the block's last byte, within the same output, so the receiver
  // sees the block twice back to back.
  if (inBlock && blockLeft_ == 0 && blockAction_ == BlockAction::kRepeat) {
    out.insert(out.end(), repeat_.begin(), repeat_.end());
    Log(i, "block " + std::to_string(blocks_) + " repeated (" + std::to_string(repeat_.size()) + " bytes)");
    repeat_.clear();
  }
}

// ---------------------------------------------------------------------------------------

const char* const kUsage =
    "usage: linesim [options]\n"
    "  Creates two pseudo-terminals A and B, prints \"A <slave>\" and \"B <slave>\", and copies\n"
    "  bytes A->B (a2b) and B->A (b2a) until SIGTERM/SIGINT or the idle time.\n"
    "  --baud N                10 bit times a byte in each direction; 0 = unpaced (default)\n"
    "  --link-a PATH           symlink PATH to A's slave (removed at exit)\n"
    "  --link-b PATH           symlink PATH to B's slave\n"
    "  --exit-when-idle MS     stop once nothing has passed for MS ms\n"
    "  --timing FILE           one line per delivered byte: DIR INDEX TIME_US HEX\n"
    "  --verbose, -v           hex trace of each direction and side open/close\n"
    "  --checksum-blocks       blocks are 132/1028 bytes (checksum XMODEM), not 133/1029\n"
    " Faults (DIR is a2b or b2a; bytes count from 0 on the input, blocks and ACKs from 1;\n"
    " each may be given more than once):\n"
    "  --flip DIR:INDEX[:BIT]  flip bit BIT (default 0) of byte INDEX\n"
    "  --drop DIR:INDEX        drop byte INDEX\n"
    "  --drop-block DIR:N      drop the N-th block (SOH: 133 bytes, STX: 1029)\n"
    "  --repeat-block DIR:N    send the N-th block twice\n"
    "  --ack-to-nak DIR:COUNT  turn the first COUNT ACKs into NAKs\n"
    "  --ack-to-nak DIR:FROM-TO  turn ACKs FROM to TO into NAKs\n"
    "  --insert-can DIR:INDEX:COUNT  put COUNT CANs on the line before byte INDEX\n"
    "  --insert DIR:INDEX:HEX  put the bytes HEX (e.g. 41 or 0618ff) on the line before byte INDEX\n"
    "  --noise DIR:INDEX:COUNT[:SEED]  put COUNT random bytes made from SEED (default 1) on the\n"
    "                          line before byte INDEX; the same seed gives the same bytes\n"
    "  --pause DIR:INDEX:MS    hold byte INDEX and all after it MS ms longer; nothing is lost\n"
    "  --silent-after DIR:INDEX  nothing passes from byte INDEX on\n"
    "  --hangup SIDE:DIR:INDEX  once the bytes of DIR before INDEX are delivered, close side\n"
    "                          SIDE's (a or b) pty master and remove its link: its process sees\n"
    "                          a vanished device (POLLHUP, EOF, EIO); bytes for it are lost\n";

// Adds to the options it is given rather than resetting them, so repeated --baud or --link values
// overwrite and faults accumulate. It returns false with error set at the first bad argument.
// --help returns true with help set and ignores the rest.
bool ParseArguments(const std::vector<std::string>& args, Options& options, bool& help,
                    std::string& error) {
  help = false;
  for (std::size_t k = 0; k < args.size(); ++k) {
    std::string name = args[k];
    std::string value;
    bool hasValue = false;
    // Only "--name=value" is split at '='; otherwise the value is the next argument, taken by
    // takeValue.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    const auto takeValue = [&]() {
      if (hasValue) return true;
      if (k + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++k];
      return true;
    };
    const auto bad = [&]() {
      error = "bad value for " + name + ": '" + value + "'";
      return false;
    };

    if (name == "--help" || name == "-h") {
      help = true;
      return true;
    }
    if (name == "--verbose" || name == "-v") {
      options.verbose = true;
      continue;
    }
    if (name == "--checksum-blocks") {
      options.checksumBlocks = true;
      continue;
    }
    if (name == "--baud" || name == "--exit-when-idle") {
      if (!takeValue()) return false;
      std::uint64_t n = 0;
      // Accepts 0 to 100000000: --baud 0 means unpaced and --exit-when-idle 0 never exits.
      if (!ParseNumber(value, n) || n > 100000000) return bad();
      (name == "--baud" ? options.baud : options.exitWhenIdleMs) = static_cast<long>(n);
      continue;
    }
    if (name == "--link-a" || name == "--link-b" || name == "--timing") {
      if (!takeValue()) return false;
      if (value.empty()) return bad();
      (name == "--link-a" ? options.linkA : name == "--link-b" ? options.linkB : options.timingFile) = value;
      continue;
    }

    // Every other option must be a fault, whose value begins with a direction and is split at ':'.
    static const char* const kFaultNames[] = {"--flip",       "--drop",         "--drop-block", "--repeat-block",
                                              "--ack-to-nak", "--insert-can",   "--insert",     "--noise",
                                              "--pause",      "--silent-after", "--hangup"};
    if (std::find(std::begin(kFaultNames), std::end(kFaultNames), name) == std::end(kFaultNames)) {
      error = "unknown option " + name;
      return false;
    }
    if (!takeValue()) return false;
    // Split always returns at least one part, so parts[0] below is always valid.
    auto parts = Split(value, ':');
    int hangUpSide = -1;
    // The side comes first and is taken off, so the rest parses like the other faults: "b:a2b:100"
    // gives side 1 and parts {"a2b", "100"}.
    if (name == "--hangup") {
      if (parts[0] == "a") hangUpSide = 0;
      if (parts[0] == "b") hangUpSide = 1;
      if (hangUpSide < 0 || parts.size() != 3) return bad();
      parts.erase(parts.begin());
    }
    int dir = -1;
    if (parts[0] == "a2b") dir = kAtoB;
    if (parts[0] == "b2a") dir = kBtoA;
    if (dir < 0 || parts.size() < 2) return bad();
    Faults& f = options.faults[dir];
    std::uint64_t n = 0;
    std::uint64_t m = 0;
    if (name == "--flip") {
      if (parts.size() > 3 || !ParseNumber(parts[1], n)) return bad();
      // The bit defaults to 0 and must be 0 to 7.
      if (parts.size() == 3 && (!ParseNumber(parts[2], m) || m > 7)) return bad();
      f.flips.push_back({n, static_cast<int>(m)});
    } else if (name == "--insert-can") {
      if (parts.size() != 3 || !ParseNumber(parts[1], n) || !ParseNumber(parts[2], m) || m == 0 || m > 1000)
        return bad();
      f.insertCans.push_back({n, static_cast<unsigned>(m)});
    } else if (name == "--insert") {
      // Needs exactly DIR:INDEX:HEX with an even number of digits, at most kMaxBurst bytes. Each
      // pair is read in base 16, so "0618FF" gives 06 18 ff, and a pair such as "0g" fails.
      const std::string_view hex = parts.size() == 3 ? parts[2] : std::string_view();
      if (!ParseNumber(parts[1], n) || hex.empty() || hex.size() % 2 != 0 || hex.size() > 2 * kMaxBurst) return bad();
      Faults::Burst burst{n, {}, {}};
      for (std::size_t at = 0; at < hex.size(); at += 2) {
        unsigned b = 0;
        auto [ptr, ec] = std::from_chars(hex.data() + at, hex.data() + at + 2, b, 16);
        if (ec != std::errc() || ptr != hex.data() + at + 2) return bad();
        burst.bytes.push_back(static_cast<std::uint8_t>(b));
      }
      // Describes at most the first 16 bytes, as in "3 bytes (06 18 ff)"; longer bursts end in "
      // ...)".
      burst.what = std::to_string(burst.bytes.size()) + (burst.bytes.size() == 1 ? " byte (" : " bytes (");
      for (std::size_t at = 0; at < std::min<std::size_t>(burst.bytes.size(), 16); ++at)
        burst.what += (at ? " " : "") + Hex(burst.bytes[at]);
      burst.what += burst.bytes.size() > 16 ? " ...)" : ")";
      f.inserts.push_back(std::move(burst));
    } else if (name == "--noise") {
      std::uint64_t seed = 1;
      // COUNT must be 1 to kMaxBurst. A seed must fit in 32 bits and defaults to 1.
      if (parts.size() < 3 || parts.size() > 4 || !ParseNumber(parts[1], n) || !ParseNumber(parts[2], m) || m == 0 ||
          m > kMaxBurst || (parts.size() == 4 && (!ParseNumber(parts[3], seed) || seed > 0xffffffffU)))
        return bad();
      // mt19937's sequence is fixed by the standard: a seed gives the same bytes everywhere.
      std::mt19937 rng(static_cast<std::uint32_t>(seed));
      Faults::Burst burst{n, {}, std::to_string(m) + " noise bytes (seed " + std::to_string(seed) + ")"};
      while (burst.bytes.size() < m) burst.bytes.push_back(static_cast<std::uint8_t>(rng()));
      f.inserts.push_back(std::move(burst));
    } else if (name == "--pause") {
      // A pause is 1 ms to one hour.
      if (parts.size() != 3 || !ParseNumber(parts[1], n) || !ParseNumber(parts[2], m) || m == 0 || m > 3600000)
        return bad();
      f.pauses.push_back({n, static_cast<std::uint32_t>(m)});
    } else if (parts.size() != 2) {
      return bad();
    } else if (name == "--ack-to-nak") {
      // "5" means ACKs 1 to 5 and "3-7" means 3 to 7. "0", "7-3" and "0-2" are rejected.
      const auto range = Split(parts[1], '-');
      if (range.size() == 1) {
        if (!ParseNumber(range[0], m) || m == 0) return bad();
        f.ackToNak.push_back({1, m});
      } else if (range.size() == 2 && ParseNumber(range[0], n) && ParseNumber(range[1], m) && n >= 1 && m >= n) {
        f.ackToNak.push_back({n, m});
      } else {
        return bad();
      }
    } else {
      if (!ParseNumber(parts[1], n)) return bad();
      if (name == "--drop") {
        f.drops.push_back(n);
      } else if (name == "--hangup") {
        f.hangUps.push_back({n, hangUpSide});
      } else if (name == "--silent-after") {
        // When given more than once, the earliest index wins.
        f.silentFrom = f.silentFrom ? std::min(*f.silentFrom, n) : n;
      } else {
        // Block numbers start at 1, so 0 is rejected; byte indexes for drop and hangup may be 0.
        if (n == 0) return bad();
        (name == "--drop-block" ? f.dropBlocks : f.repeatBlocks).push_back(n);
      }
    }
  }
  return true;
}

// ---------------------------------------------------------------------------------------

LineSim::LineSim(Options options, LogFn log) : options_(std::move(options)), log_(std::move(log)) {
  // Each direction gets its own filter with its own copy of that direction's faults and counters.
  for (int d = 0; d < 2; ++d) dir_[d].filter.emplace(d, options_.faults[d], options_.checksumBlocks, log_);
}

// Links are removed only if they still point at this simulator's slaves. Descriptors and the
// timing file left by a failed Open are closed here too.
LineSim::~LineSim() {
  RemoveLinks();
  for (auto& s : side_)
    if (s.master >= 0) ::close(s.master);
  for (int fd : stopPipe_)
    if (fd >= 0) ::close(fd);
  if (timing_) std::fclose(timing_);
}

// On failure it returns false with error set and leaves what it opened so far to the destructor.
// Each slave is closed at once, so a side starts closed until a peer opens the slave path that is
// printed or linked.
bool LineSim::Open(std::string& error) {
  if (::pipe2(stopPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  for (auto& s : side_) {
    int slave = -1;
    if (::openpty(&s.master, &slave, nullptr, nullptr, nullptr) != 0) {
      error = std::string("openpty: ") + std::strerror(errno);
      return false;
    }
    const char* name = ::ttyname(slave);
    s.slavePath = name ? name : "";
    // Raw mode is set on both ends before the slave is closed so that a later opener finds it
    // already in place.
    const bool raw = SetRaw(slave) && SetRaw(s.master);
    // The side is closed until a peer opens the slave: the termios stay with the pty.
    ::close(slave);
    ::fcntl(s.master, F_SETFD, FD_CLOEXEC);
    ::fcntl(s.master, F_SETFL, ::fcntl(s.master, F_GETFL) | O_NONBLOCK);
    if (!raw || s.slavePath.empty()) {
      error = std::string("cannot set up the pty: ") + std::strerror(errno);
      return false;
    }
  }
  if (!options_.timingFile.empty()) {
    timing_ = std::fopen(options_.timingFile.c_str(), "w");
    if (!timing_) {
      error = options_.timingFile + ": " + std::strerror(errno);
      return false;
    }
  }
  const std::string* links[2] = {&options_.linkA, &options_.linkB};
  for (int s = 0; s < 2; ++s) {
    if (links[s]->empty()) continue;
    if (!MakeLink(*links[s], side_[s].slavePath, error)) return false;
    side_[s].link = *links[s];
  }
  return true;
}

// Refuses a path that exists and is not a symlink, and otherwise replaces it by rename. The
// temporary name carries the process id so that two simulators do not share it.
bool LineSim::MakeLink(const std::string& link, const std::string& target, std::string& error) const {
  struct stat st {};
  if (::lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = link + ": exists and is not a symlink";
    return false;
  }
  // Made aside and renamed into place, so that a waiting test never sees a stale target.
  const std::string tmp = link + ".linesim-" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(target.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), link.c_str()) != 0) {
    error = link + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

// Unlinks only if the link still names this side's slave, so a link pointed elsewhere meanwhile is
// left alone. readlink does not end the name with NUL, so its length is used.
void LineSim::RemoveLink(Side& s) {
  if (s.link.empty()) return;
  char buf[4096];
  const ssize_t n = ::readlink(s.link.c_str(), buf, sizeof buf);
  if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == s.slavePath) ::unlink(s.link.c_str());
  s.link.clear();
}

void LineSim::RemoveLinks() {
  for (auto& s : side_) RemoveLink(s);
}

// Ends Run by putting one byte in the self-pipe, which Run polls. It is only a write(2), and the
// pipe is non-blocking, so a full pipe never stalls the caller.
void LineSim::Stop() {
  const char c = 's';
  [[maybe_unused]] const ssize_t n = ::write(stopPipe_[1], &c, 1);
}

// How many more bytes ReadSide may take for this direction. When paced, with 10 entries queued, 6
// more fit. Queued hang-up markers count as entries too.
std::size_t LineSim::Room(int direction) const {
  const std::size_t depth = options_.baud > 0 ? kPacedDepth : kUnpacedDepth;
  const std::size_t used = dir_[direction].queue.size();
  return used < depth ? depth - used : 0;
}

// Logs only real changes. dir_[1 - side] is the direction writing into this side; clearing its
// blocked flag makes Deliver try again, see POLLHUP and count the waiting bytes as lost.
void LineSim::SetOpen(int side, bool open) {
  if (side_[side].open == open) return;
  side_[side].open = open;
  if (!open) dir_[1 - side].blocked = false;  // bytes for it are lost from now on
  if (log_) log_(std::string("side ") + "AB"[side] + (open ? " opened" : " closed"));
}

// Gives each byte its due time. Unpaced, that is now or the end of a pause. Paced, a byte leaves
// one byte time after the previous one.
void LineSim::Enqueue(int direction, std::uint8_t byte, Clock::time_point now) {
  Flow& f = dir_[direction];
  const Clock::time_point from = std::max(now, f.holdUntil);
  Clock::time_point due = from;
  if (options_.baud > 0) {
    // Every byte of a busy run is due at an exact multiple of the byte time after the run's
    // first one arrived, so wake-up latencies never add up.
    if (f.runBytes == 0 || f.lastDue <= from) {
      f.runStart = from;
      f.runBytes = 0;
    }
    ++f.runBytes;
    const std::uint64_t bits = f.runBytes * 10;
    const auto baud = static_cast<std::uint64_t>(options_.baud);
    // Splits the division so that bits × 10^9 never overflows. At 9600 baud, the run's 3rd byte
    // has 30 bits: 0 × 10^9 + 30 × 10^9 / 9600 = 3125000 ns, so it is due 3.125 ms after runStart.
    // Even the run's first byte waits its own 10 bit times.
    const std::uint64_t ns = bits / baud * 1000000000ULL + bits % baud * 1000000000ULL / baud;
    due = f.runStart + std::chrono::nanoseconds(ns);
  }
  f.lastDue = due;
  f.queue.push_back({byte, due});
}

// A pause moves holdUntil, which delays every later byte. A hang-up becomes a queue entry with no
// byte, whose hangUp field names the side; Deliver acts on it in its turn.
void LineSim::Apply(int direction, const Event& event, Clock::time_point now) {
  Flow& f = dir_[direction];
  // Both start where the byte ahead has left the line.
  const Clock::time_point from = std::max({now, f.holdUntil, f.lastDue});
  if (event.kind == Event::kPause) {
    f.holdUntil = from + std::chrono::milliseconds(event.value);
    f.runBytes = 0;  // the next byte starts a new run there
  } else {
    f.queue.push_back({0, from, static_cast<int>(event.value)});
  }
}

// Acts once per side. The master is closed and set to -1, so Run stops polling this side and
// Deliver treats it as hung up.
void LineSim::HangUp(int side, int direction) {
  Side& s = side_[side];
  if (s.hungUp) return;
  FlushTrace(direction);
  // The link goes first: once the opener sees the hang-up, the device is gone too.
  RemoveLink(s);
  ::close(s.master);
  s.master = -1;
  s.hungUp = true;
  s.open = false;
  // What was on its way to the side is lost, and so is what the side sent after the point
  // of the hang-up; what it sent before still arrives.
  std::uint64_t lost = 0;
  // The direction into the side is always emptied. The side's own output is emptied only when the
  // hang-up came in that same direction. For "a:a2b:100" both queues are emptied; for "a:b2a:50"
  // what A sent still goes to B. Only bytes count as lost, not markers. Blocked flags are cleared
  // either way.
  for (int d = 0; d < 2; ++d) {
    Flow& f = dir_[d];
    f.blocked = false;
    if (d == side && d != direction) continue;
    const auto n = static_cast<std::uint64_t>(
        std::count_if(f.queue.begin(), f.queue.end(), [](const Pending& p) { return p.hangUp < 0; }));
    f.counts.lost += n;
    lost += n;
    f.queue.clear();
  }
  lastActivity_ = Clock::now();
  if (log_)
    log_(std::string("side ") + "AB"[side] + " hung up: its master is closed" +
         (lost ? ", " + std::to_string(lost) + " bytes lost" : ""));
}

// Returns true when the side is seen closed: read returns 0 or an error other than EINTR or
// EAGAIN, or EAGAIN comes with POLLHUP. It never reads past Room, and it stops after a short read
// because the pty is then empty.
bool LineSim::ReadSide(int side, short revents, Clock::time_point now) {
  Flow& f = dir_[side];  // a side's input is the direction leaving it
  std::uint8_t buf[4096];
  std::vector<std::uint8_t> out;
  std::vector<Event> events;
  while (std::size_t room = Room(side)) {
    const ssize_t n = ::read(side_[side].master, buf, std::min(room, sizeof buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return (revents & POLLHUP) != 0;
    if (n <= 0) return true;  // EIO: the last opener closed its slave
    lastActivity_ = now;
    f.counts.in += static_cast<std::uint64_t>(n);
    out.clear();
    events.clear();
    for (ssize_t k = 0; k < n; ++k) f.filter->Feed(buf[k], out, &events);
    auto event = events.begin();
    // k runs up to out.size() inclusive so that events placed after the last output byte are still
    // applied. With out {x, y} and an event at 1, it enqueues x, applies the event, then enqueues
    // y.
    for (std::size_t k = 0; k <= out.size(); ++k) {
      for (; event != events.end() && event->at == k; ++event) Apply(side, *event, now);
      if (k < out.size()) Enqueue(side, out[k], now);
    }
    if (static_cast<std::size_t>(n) < std::min(room, sizeof buf)) return false;
  }
  return false;
}

// Writes every due byte at the front of the queue to the other side in one write. A hang-up marker
// stops the batch, so a hang-up at INDEX comes only after the bytes before it are written.
void LineSim::Deliver(int direction, Clock::time_point now) {
  Flow& f = dir_[direction];
  const int dest = 1 - direction;
  // A hang-up due comes even while the receiving side does not read.
  while (!f.queue.empty() && f.queue.front().hangUp >= 0 && f.queue.front().due <= now) {
    const int side = f.queue.front().hangUp;
    f.queue.pop_front();
    HangUp(side, direction);
  }
  std::size_t due = 0;
  while (due < f.queue.size() && f.queue[due].due <= now && f.queue[due].hangUp < 0) ++due;
  // A blocked direction waits for POLLOUT in Run rather than retrying here.
  if (due == 0 || f.blocked) return;

  pollfd p{side_[dest].master, POLLOUT, 0};
  if (side_[dest].hungUp) {
    p.revents = POLLHUP;
  } else {
    ::poll(&p, 1, 0);
  }
  // POLLHUP on the master means no one has the destination slave open, so the due bytes are
  // counted lost and dropped.
  if (p.revents & POLLHUP) {
    SetOpen(dest, false);
    f.counts.lost += due;
    if (options_.verbose && log_)
      log_(std::string(DirectionName(direction)) + ": " + std::to_string(due) + " bytes lost, side " + "AB"[dest] +
           " not open");
    f.queue.erase(f.queue.begin(), f.queue.begin() + static_cast<std::ptrdiff_t>(due));
    lastActivity_ = now;
    return;
  }
  SetOpen(dest, true);

  std::vector<std::uint8_t> buf;
  buf.reserve(due);
  for (std::size_t k = 0; k < due; ++k) buf.push_back(f.queue[k].byte);
  ssize_t n;
  do {
    n = ::write(side_[dest].master, buf.data(), buf.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN) {
      f.blocked = true;
      return;
    }
    // Any other write error is taken as the pty being gone: the due bytes are counted lost and
    // removed.
    n = static_cast<ssize_t>(due);  // the pty is gone: the bytes are lost
    f.counts.lost += due;
  } else {
    // All bytes of one write share one time stamp. A timing line reads "a2b 12 3456 41":
    // direction, index of the delivered byte from 0, microseconds since Run began, and the byte in
    // hex.
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count();
    for (ssize_t k = 0; k < n; ++k) {
      if (timing_) {
        std::fprintf(timing_, "%s %llu %lld %s\n", DirectionName(direction),
                     static_cast<unsigned long long>(f.counts.out), static_cast<long long>(us),
                     Hex(buf[static_cast<std::size_t>(k)]).c_str());
        timingDirty_ = true;
      }
      if (options_.verbose) TraceByte(direction, buf[static_cast<std::size_t>(k)]);
      ++f.counts.out;
    }
    // After a partial write the rest stays queued and waits for POLLOUT.
    if (static_cast<std::size_t>(n) < due) f.blocked = true;
  }
  f.queue.erase(f.queue.begin(), f.queue.begin() + n);
  lastActivity_ = now;
}

// Collects delivered bytes into lines of 16 (" xx" each, 48 characters). Each line remembers the
// index and time of its first byte.
void LineSim::TraceByte(int direction, std::uint8_t byte) {
  Flow& f = dir_[direction];
  if (f.trace.empty()) {
    f.traceIndex = f.counts.out;
    f.traceStart = Clock::now();
  }
  f.trace += ' ';
  f.trace += Hex(byte);
  if (f.trace.size() >= 16 * 3) FlushTrace(direction);
}

// Logs the line with a head such as "a2b 000042 +1.234567:", giving the first byte's index and its
// seconds since Run began.
void LineSim::FlushTrace(int direction) {
  Flow& f = dir_[direction];
  if (f.trace.empty()) return;
  char head[64];
  const double t = std::chrono::duration<double>(f.traceStart - start_).count();
  std::snprintf(head, sizeof head, "%s %06llu +%.6f:", DirectionName(direction),
                static_cast<unsigned long long>(f.traceIndex), t);
  if (log_) log_(head + f.trace);
  f.trace.clear();
}

// Returns 0 after Stop or the idle time, and 1 if Open did not provide both masters or ppoll
// fails. Each pass delivers due bytes, works out the next wake-up, waits in ppoll, then reads from
// sides that are ready and checks closed sides again.
int LineSim::Run() {
  if (side_[0].master < 0 || side_[1].master < 0) return 1;
  // The default 50 us of timer slack would be a third of a byte time at 115200 baud.
  ::prctl(PR_SET_TIMERSLACK, 1UL);
  start_ = lastActivity_ = Clock::now();
  for (int s = 0; s < 2; ++s) {
    pollfd p{side_[s].master, POLLIN, 0};
    ::poll(&p, 1, 0);
    // A master whose slave no one holds reports POLLHUP, so its absence means a peer opened the
    // slave before Run began.
    if (!(p.revents & POLLHUP)) SetOpen(s, true);  // opened before the line ran
  }

  int status = 0;
  for (;;) {
    auto now = Clock::now();
    for (int d = 0; d < 2; ++d) {
      Deliver(d, now);
      // A direction's partial trace line is logged as soon as its queue drains, so a short
      // exchange is not held back.
      if (dir_[d].queue.empty()) FlushTrace(d);
    }
    // The timing file is flushed only when both queues are empty, so a burst is written out in one
    // go.
    if (timing_ && timingDirty_ && dir_[0].queue.empty() && dir_[1].queue.empty()) {
      std::fflush(timing_);
      timingDirty_ = false;
    }

    std::optional<Clock::time_point> wake;
    const auto wakeBy = [&wake](Clock::time_point t) {
      if (!wake || t < *wake) wake = t;
    };
    // Idle time is counted only while nothing is queued. With --exit-when-idle 500, the loop ends
    // on the first pass at least 500 ms after the last activity.
    if (options_.exitWhenIdleMs > 0 && dir_[0].queue.empty() && dir_[1].queue.empty()) {
      const auto idleEnd = lastActivity_ + std::chrono::milliseconds(options_.exitWhenIdleMs);
      if (now >= idleEnd) break;
      wakeBy(idleEnd);
    }

    // At most three entries: the stop pipe first, then up to two sides; sideOf maps each entry
    // back to its side.
    pollfd fds[3];
    int sideOf[3] = {-1, -1, -1};
    nfds_t nfds = 0;
    fds[nfds++] = {stopPipe_[0], POLLIN, 0};
    for (int s = 0; s < 2; ++s) {
      if (side_[s].hungUp) continue;
      // A closed side's master is not polled; instead the loop wakes every kClosedPoll to look at
      // it again.
      if (!side_[s].open) {
        wakeBy(now + kClosedPoll);
        continue;
      }
      short events = 0;
      // With no room, the side is not read and its bytes wait in its pty, which gives the sender
      // backpressure. POLLOUT is asked for only while the direction into the side is blocked.
      if (Room(s) > 0) events |= POLLIN;
      if (dir_[1 - s].blocked) events |= POLLOUT;
      if (events == 0) continue;
      sideOf[nfds] = s;
      fds[nfds++] = {side_[s].master, events, 0};
    }
    // A blocked direction is woken by POLLOUT, not its due time, except when a hang-up marker is
    // at the front, which Deliver handles regardless.
    for (const auto& f : dir_)
      if (!f.queue.empty() && (!f.blocked || f.queue.front().hangUp >= 0)) wakeBy(f.queue.front().due);

    timespec ts{};
    timespec* timeout = nullptr;
    // With no wake-up time, ppoll waits without a timeout until a descriptor is ready.
    if (wake) {
      const auto ns = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count());
      ts.tv_sec = static_cast<time_t>(ns / 1000000000);
      ts.tv_nsec = static_cast<long>(ns % 1000000000);
      timeout = &ts;
    }
    if (::ppoll(fds, nfds, timeout, nullptr) < 0 && errno != EINTR) {
      if (log_) log_(std::string("poll: ") + std::strerror(errno));
      status = 1;
      break;
    }
    // The stop byte is left in the pipe; the loop ends on first sight of it.
    if (fds[0].revents & POLLIN) break;

    now = Clock::now();
    for (nfds_t k = 1; k < nfds; ++k) {
      const int s = sideOf[k];
      const short rev = fds[k].revents;
      if (rev & POLLOUT) dir_[1 - s].blocked = false;
      // Readable, hung-up or failing sides are read; ReadSide returning true marks the side
      // closed.
      if ((rev & (POLLIN | POLLHUP | POLLERR)) && ReadSide(s, rev, now)) SetOpen(s, false);
    }
    for (int s = 0; s < 2; ++s) {
      if (side_[s].open || side_[s].hungUp) continue;
      // A closed side may have been opened, and even written to and closed again, since.
      pollfd p{side_[s].master, POLLIN, 0};
      ::poll(&p, 1, 0);
      if (!(p.revents & POLLHUP)) SetOpen(s, true);
      // Reads what a peer wrote before closing again, which would otherwise stay in the pty.
      if (p.revents & POLLIN) ReadSide(s, p.revents, now);
    }
  }

  for (int d = 0; d < 2; ++d) FlushTrace(d);
  if (timing_) std::fflush(timing_);
  RemoveLinks();
  // Bytes the filter dropped, or that were still held by a fault at the end, are in neither
  // "delivered" nor "lost", so "in" can exceed the two together.
  if (log_) {
    for (int d = 0; d < 2; ++d) {
      const Counts& c = dir_[d].counts;
      log_(std::string(DirectionName(d)) + ": " + std::to_string(c.in) + " bytes in, " + std::to_string(c.out) +
           " delivered, " + std::to_string(c.lost) + " lost" +
           (dir_[d].queue.empty() ? "" : ", " + std::to_string(dir_[d].queue.size()) + " still queued"));
    }
  }
  return status;
}

}  // namespace linesim
