/*
 * Implements the shared helpers that the header declares. Timers hold absolute tick numbers taken
 * from the steady clock (milliseconds divided by 55), so TimerExpired, ElapsedTime and
 * RemainingTime just compare them with TickClock at the moment of the call. DelayTicks either
 * sleeps to the expiry or pumps messages in short slices. The text helpers split paths at "/".
 * TAdStr maps its 1-based positions onto a std::string and keeps its cursor clamped. TLineReader
 * refills a 4096-byte page as NextLine consumes it. The enumeration names come from the header's
 * X-macro lists.
 */
#include "serial/core/OoMisc.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <iterator>
#include <limits>
#include <thread>

#include "serial/core/SwMsgWindow.h"

// Handed to posix_spawn so the child runs with this process's environment.
extern char** environ;

namespace {

using Millis = std::chrono::milliseconds;
using SteadyMs = std::chrono::time_point<std::chrono::steady_clock, Millis>;

// Saturates instead of wrapping; for example, 3,000,000,000 gives 2,147,483,647.
std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// The moment the tick clock first exceeds the timer's expiry.
SteadyMs ExpiryMoment(const EventTimer& timer) { return SteadyMs(Millis((timer.ExpireTicks + 1) * MsPerTick)); }

// Offset of the file name within a path.
std::size_t NameStart(const std::string& path) {
  // "a/b.txt" gives 2, and a path without "/" gives 0.
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? 0 : slash + 1;
}

// Offset of the file name's last dot, npos when it has none.
std::size_t ExtensionDot(const std::string& path) {
  const auto start = NameStart(path);
  // The search runs over the whole path, so the dot in "dir.d/file" lies before the name start and
  // is rejected.
  const auto dot = path.rfind('.');
  return dot == std::string::npos || dot < start ? std::string::npos : dot;
}

}  // namespace

// ---- Clock, ticks and timers -------------------------------------------------------

std::uint64_t SlTimeGetTime64() {
  // The steady clock's epoch is unspecified, so these values only mean something as differences.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, which is where the wrap comes from.
std::uint32_t SlTimeGetTime() { return static_cast<std::uint32_t>(SlTimeGetTime64()); }

// Integer division: 109 ms is tick 1, and 110 ms is tick 2.
std::int64_t TickClock() { return static_cast<std::int64_t>(SlTimeGetTime64() / MsPerTick); }

void NewTimer(EventTimer& timer, std::int32_t ticks) {
  timer.StartTicks = TickClock();
  // Only the upper bound is capped; negative ticks give an expiry before the start, so the timer
  // is expired at once.
  timer.ExpireTicks = timer.StartTicks + std::min(ticks, MaxTicks);
}

void NewTimerSecs(EventTimer& timer, std::int32_t secs) { NewTimer(timer, Secs2Ticks(secs)); }

// The test is strict: a timer set at tick 100 for 0 ticks expires when the clock reads 101.
bool TimerExpired(const EventTimer& timer) { return TickClock() > timer.ExpireTicks; }

std::int32_t ElapsedTime(const EventTimer& timer) { return Clamp32(std::max<std::int64_t>(TickClock() - timer.StartTicks, 0)); }

std::int32_t ElapsedTimeInSecs(const EventTimer& timer) { return Ticks2Secs(ElapsedTime(timer)); }

std::int32_t RemainingTime(const EventTimer& timer) {
  // An expired timer gives 0, never a negative count.
  return Clamp32(std::max<std::int64_t>(timer.ExpireTicks - TickClock(), 0));
}

std::int32_t RemainingTimeInSecs(const EventTimer& timer) { return Ticks2Secs(RemainingTime(timer)); }

int DelayTicks(std::int32_t ticks, bool yield) {
  if (ticks < 1) return 0;
  EventTimer timer;
  NewTimer(timer, ticks);
  // For ExpireTicks 102 this is 103 × 55 = 5665 ms, the first millisecond at which TickClock reads
  // 103, so a wake at this moment finds TimerExpired true.
  const SteadyMs until = ExpiryMoment(timer);
  int last = 0;
  while (!TimerExpired(timer)) {
    if (!yield) {
      // The loop re-checks afterwards in case sleep_until returns early.
      std::this_thread::sleep_until(until);
      continue;
    }
    last = SafeYield();
    if (last == static_cast<int>(WM_QUIT)) return last;
    // A nonzero result means a message was handled, so the loop pumps again without waiting and
    // drains the queue one message per turn.
    if (last != 0) continue;
    // Short slices so that the idle hook of the main thread keeps its events moving; a
    // message cuts the slice short.
    const auto left = std::chrono::duration_cast<Millis>(until - std::chrono::steady_clock::now()).count();
    // With 37 ms left the wait is 10 ms; once the moment has passed but the tick has not yet
    // changed, it is 0.
    WaitForMessages(static_cast<int>(std::clamp<std::int64_t>(left, 0, 10)));
  }
  return last;
}

std::uint32_t DelayMS(std::uint32_t ms) {
  const auto until = std::chrono::steady_clock::now() + Millis(ms);
  while (std::chrono::steady_clock::now() < until) std::this_thread::sleep_until(until);
  return ms;
}

int SafeYield() { return PumpOneMessage(); }

// ---- Flags and pointers --------------------------------------------------------------

void NotBuffer(void* buffer, std::uint32_t size) {
  auto* p = static_cast<unsigned char*>(buffer);
  // Each byte is complemented, so 0x0F becomes 0xF0.
  for (std::uint32_t i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(~p[i]);
}

// ---- Texts and file names -------------------------------------------------------------

std::string Long2StrZ(std::int32_t n) { return std::to_string(n); }

bool Str2LongZ(const std::string& text, std::int32_t& n) {
  const char* first = text.data();
  const char* last = first + text.size();
  const bool plus = first != last && *first == '+';  // from_chars takes only "-"
  if (plus) ++first;
  // Rejects "", "+", "++1" and "+-1"; "-1" goes on to from_chars unchanged.
  if (first == last || *first == '+' || (plus && *first == '-')) return false;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  // "2147483648" fails with result_out_of_range, and "12a" stops short of last; on any failure n
  // keeps its old value.
  if (ec != std::errc() || end != last) return false;
  n = value;
  return true;
}

std::string JustPathnameZ(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "a/b/c" gives "a/b", and "/etc" gives "/".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string JustFilenameZ(const std::string& path) { return path.substr(NameStart(path), 255); }

std::string JustExtensionZ(const std::string& path) {
  const auto dot = ExtensionDot(path);
  // "a.tar.gz" gives "gz", "f.text" gives "tex", and "f." gives "".
  return dot == std::string::npos ? std::string() : path.substr(dot + 1, 3);
}

std::string StrStCopy(const std::string& src, std::size_t pos, std::size_t count) {
  // Guards substr, which throws when pos exceeds the size.
  return pos >= src.size() ? std::string() : src.substr(pos, count);
}

std::string AddBackSlashZ(const std::string& path) {
  return path.empty() || path.back() == '/' ? path : path + '/';
}

std::string AddBackSlash(const std::string& path) {
  // "\"/tmp\"" becomes "\"/tmp/\"".
  if (!path.empty() && path.back() == '"') return AddBackSlashZ(path.substr(0, path.size() - 1)) + '"';
  return AddBackSlashZ(path);
}

bool ExistFileZ(const std::string& path) {
  struct stat st {};
  // Checks emptiness before calling stat; stat follows symbolic links, so a link to a file counts.
  return !path.empty() && stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string ForceExtensionZ(const std::string& path, const std::string& ext) {
  const auto dot = ExtensionDot(path);
  // "a/b.txt" with "log" gives "a/b.log", and "a.d/b" gives "a.d/b.log".
  return (dot == std::string::npos ? path : path.substr(0, dot)) + '.' + ext;
}

std::string DefaultExtensionZ(const std::string& path, const std::string& ext) {
  return ExtensionDot(path) == std::string::npos ? path + '.' + ext : path;
}

std::string JustName(const std::string& path) {
  const std::string name = path.substr(NameStart(path));
  // Cuts at the first dot: "x/a.tar.gz" gives "a", and ".profile" gives "".
  return name.substr(0, name.find('.'));
}

// ---- System ---------------------------------------------------------------------------

bool IsWinNT() { return true; }
bool IsWin2000() { return false; }

int ApWinExecAndWait32(const std::string& program, const std::string& parameters, int /*show*/) {
  const std::string command = program + parameters;
  char sh[] = "sh";
  char dashC[] = "-c";
  std::string line = command;  // posix_spawn wants writable argument strings
  char* argv[] = {sh, dashC, line.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn reports failure by its return value, not through errno; the shell is taken by its
  // full path, not searched on PATH.
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  // A wait interrupted by a signal is retried; any other error gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by signal 9 gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// ---- TAdStr ---------------------------------------------------------------------------

TAdStr::TAdStr(std::uint32_t capacity) : capacity_(capacity) {}

void TAdStr::Grow(std::size_t len) {
  // Capacity only rises, so it tracks the longest text seen.
  if (len > capacity_) capacity_ = static_cast<std::uint32_t>(len);
}

void TAdStr::ClampCursor() { cursor_ = std::min(cursor_, GetLen()); }

void TAdStr::SetMaxLen(std::uint32_t n) {
  capacity_ = n;
  Clear();
}

void TAdStr::Resize(std::uint32_t n) {
  capacity_ = n;
  // With n = 4, "abcdef" keeps "abc"; with n = 0 the text is emptied.
  if (text_.size() + 1 > n) text_.resize(n == 0 ? 0 : n - 1);
  ClampCursor();
}

std::uint32_t TAdStr::Append(const std::string& text) {
  text_ += text;
  Grow(text_.size());
  return GetLen();
}

std::uint32_t TAdStr::AppendBuff(const char* buffer) { return buffer ? Append(buffer) : GetLen(); }

std::uint32_t TAdStr::AppendTAdStr(const TAdStr& other) { return Append(other.text_); }

std::uint32_t TAdStr::Insert(const std::string& text, std::uint32_t pos) {
  if (pos < 1 || pos > GetLen() + 1) return GetLen();
  // Converts the 1-based position to an index: on "abc", pos 4 appends.
  text_.insert(pos - 1, text);
  Grow(text_.size());
  return GetLen();
}

std::uint32_t TAdStr::Prepend(const std::string& text) { return Insert(text, 1); }

void TAdStr::Delete(std::uint32_t pos, std::uint32_t count) {
  if (pos < 1 || pos > GetLen()) return;
  // erase stops at the end, so Delete(2, 100) on "abcd" leaves "a"; the cursor is then pulled back
  // inside the shorter text.
  text_.erase(pos - 1, count);
  ClampCursor();
}

std::string TAdStr::Copy(std::uint32_t pos, std::uint32_t count) const {
  // substr cuts count at the end of the text.
  if (pos == 0 || count == 0 || pos > GetLen()) return {};
  return text_.substr(pos - 1, count);
}

std::uint32_t TAdStr::Pos(const std::string& text) { return PosIdx(text, 1); }

std::uint32_t TAdStr::PosIdx(const std::string& text, std::uint32_t from) {
  // A from of 0 is treated as 1, and a from beyond the length finds nothing.
  if (text.empty() || from > GetLen()) return 0;
  const auto at = text_.find(text, from == 0 ? 0 : from - 1);
  if (at == std::string::npos) return 0;
  // The cursor moves only when the text is found.
  cursor_ = static_cast<std::uint32_t>(at);
  return cursor_ + 1;
}

void TAdStr::Assign(const TAdStr& other) {
  capacity_ = other.capacity_;
  text_ = other.text_;
  cursor_ = other.cursor_;
}

void TAdStr::Clear() {
  text_.clear();
  cursor_ = 0;
}

void TAdStr::First() { cursor_ = 0; }
// Points at the last character, whereas Next can step one past it, to GetLen.
void TAdStr::Last() { cursor_ = GetLen() == 0 ? 0 : GetLen() - 1; }
void TAdStr::Next() {
  if (cursor_ < GetLen()) ++cursor_;
}
void TAdStr::Prev() {
  if (cursor_ > 0) --cursor_;
}
void TAdStr::GotoPos(std::uint32_t pos) {
  // 1-based position to index; 0 lands on the first character, like 1.
  cursor_ = pos == 0 ? 0 : pos - 1;
  ClampCursor();
}
void TAdStr::MoveBy(std::int32_t n) {
  const std::int64_t to = static_cast<std::int64_t>(cursor_) + n;
  // Kept within [0, length], so MoveBy(-5) at index 2 lands on 0.
  cursor_ = static_cast<std::uint32_t>(std::clamp<std::int64_t>(to, 0, GetLen()));
}

char TAdStr::GetChar(std::uint32_t index) const { return index < GetLen() ? text_[index] : '\0'; }

void TAdStr::SetChar(std::uint32_t index, char c) {
  if (index < GetLen()) text_[index] = c;
}

char TAdStr::GetCurChar() const { return GetChar(cursor_); }

void TAdStr::SetLen(std::uint32_t n) {
  // Growing pads with zero bytes and raises the capacity to match.
  text_.resize(n, '\0');
  Grow(n);
  ClampCursor();
}

// ---- TLineReader ------------------------------------------------------------------------

TLineReader::TLineReader(std::unique_ptr<std::istream> stream) : stream_(std::move(stream)) {
  if (stream_) {
    stream_->seekg(0, std::ios::end);
    const auto end = stream_->tellg();
    // tellg gives -1 when the stream cannot seek, so the size becomes 0.
    size_ = end < 0 ? 0 : static_cast<std::int64_t>(end);
    // Clears the flags the end seek may have set, so that the seek back to the start can succeed.
    stream_->clear();
    stream_->seekg(0, std::ios::beg);
  }
  // Loads the first page now, so the first NextLine has data.
  ReadPage();
}

bool TLineReader::ReadPage() {
  page_.clear();
  at_ = 0;
  if (ended_ || !stream_) {
    ended_ = true;
    return false;
  }
  page_.resize(PageSize);
  stream_->read(page_.data(), static_cast<std::streamsize>(PageSize));
  // gcount is the number of bytes actually read, so a short last page shrinks to them.
  page_.resize(static_cast<std::size_t>(stream_->gcount()));
  if (page_.empty()) ended_ = true;
  return !ended_;
}

bool TLineReader::NextLine(std::string& line) {
  line.clear();
  bool any = false;
  for (;;) {
    // A last line without CR returns true once; the following call returns false.
    if (at_ == page_.size() && !ReadPage()) return any;
    const char c = page_[at_++];
    // skipLf_ survives between calls and page refills, so a CR at the end of one page still
    // swallows the LF that starts the next.
    if (skipLf_) {
      skipLf_ = false;
      if (c == '\n') continue;
    }
    // Drops the rest of the page, and ended_ stops any further reads.
    if (c == 26) {
      ended_ = true;
      page_.clear();
      at_ = 0;
      return any;
    }
    // Returns true even for an empty line, so "\r\r" yields two empty lines.
    if (c == '\r') {
      skipLf_ = true;
      return true;
    }
    line += c;
    any = true;
  }
}

// ---- Enumerations -----------------------------------------------------------------------

namespace {
// Stringizes each entry of the header's lists, so the name arrays follow the enumerations' order.
#define KVX_ENUM_NAME(name) #name,
constexpr const char* kTriggerTypeNames[] = {"ttNone", "ttAvail", "ttTimer", "ttData", "ttStatus"};
constexpr const char* kDispatchTypeNames[] = {KVX_DISPATCH_TYPES(KVX_ENUM_NAME)};
constexpr const char* kDispatchSubTypeNames[] = {KVX_DISPATCH_SUB_TYPES(KVX_ENUM_NAME)};
#undef KVX_ENUM_NAME
// These pin the list lengths: changing a list without changing the count breaks the build.
static_assert(std::size(kDispatchTypeNames) == 21);
static_assert(std::size(kDispatchSubTypeNames) == 252);

template <std::size_t N>
const char* NameAt(const char* const (&names)[N], int value) {
  // Negative or past-the-end values give "".
  return value >= 0 && static_cast<std::size_t>(value) < N ? names[value] : "";
}
}  // namespace

// This table is written out by hand and must follow the five values of TTriggerType in order.
const char* TriggerTypeName(TTriggerType t) { return NameAt(kTriggerTypeNames, t); }
const char* DispatchTypeName(TDispatchType t) { return NameAt(kDispatchTypeNames, t); }
const char* DispatchSubTypeName(TDispatchSubType t) { return NameAt(kDispatchSubTypeNames, t); }
