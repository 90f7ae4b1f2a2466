/*
 * Keeps two in-memory diagnostic rings and writes them to text files. TSioTrace stores two bytes
 * per entry (kind, byte) in a circular buffer that overwrites its oldest entry; DumpTracePrim
 * reads it oldest first, puts a heading over each run of one kind and wraps lines by width.
 * TSioDispatchLog packs each event as a 14-byte header plus its data into a byte ring, dropping
 * the oldest entries to make room; its dump pops entries one at a time into a scratch buffer and
 * formats each with WriteLogEntry, using texts from the message table. Both dumps write through
 * TextFile, which buffers output and keeps the first error for Close to report. Both dumps free
 * their buffers, so the ring must be initialised again before anything more is recorded.
 */
#include "serial/core/SwTrace.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "serial/core/SlConst.h"
#include "serial/core/SlStrMap.h"

namespace {

// Codes of the log's texts in the code table.
constexpr std::int32_t kTypeTexts = 15001;
constexpr std::int32_t kSubTypeTexts = 15100;
constexpr std::int32_t kColumnLine = 15501;
constexpr std::int32_t kDashLine = 15502;
constexpr std::int32_t kModemBitNames = 15601;
constexpr std::int32_t kTelnetOptions = 15700;
// Highest telnet option number with a text; larger values give empty brackets in the log.
constexpr std::uint32_t kLastTelnetOption = 42;

// A data item goes onto the current line while the column count stays within this.
constexpr std::uint32_t kLastColumn = 78;
// The log's data column: the entry prefix is 44 characters wide and the count is kept
// one ahead of the real column, as the trace's is not.
constexpr std::uint32_t kLogDataIndent = 44;
constexpr std::uint32_t kLogDataCount = 45;

// Buffered text output to one file that remembers the first error.
class TextFile {
 public:
  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  // Closes without flushing: pending text reaches the file only through Close.
  ~TextFile() {
    if (file_ != nullptr) std::fclose(file_);
  }

  // "a" creates a missing file, so appending needs no existence check.
  std::int32_t Open(const std::string& name, bool append) {
    // errno is cleared first, so the code read after a failure comes from this fopen and not from
    // an earlier call.
    errno = 0;
    file_ = std::fopen(name.c_str(), append ? "a" : "w");
    if (file_ == nullptr) return SioFileErrorCode(errno);
    return 0;
  }

  // Text collects in memory and goes to the file in chunks of at least 65536 bytes (1 << 16).
  void Put(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= kFlushAt) Flush();
  }
  void Put(char c) {
    pending_.push_back(c);
    if (pending_.size() >= kFlushAt) Flush();
  }

  std::int32_t Close() {
    Flush();
    errno = 0;
    // Expects a successful Open, since file_ is passed to fclose as it is. A close failure is kept
    // only when no write failed before, so the first error is the one returned.
    if (std::fclose(file_) != 0 && error_ == 0) error_ = SioFileErrorCode(errno);
    file_ = nullptr;
    return error_;
  }

 private:
  static constexpr std::size_t kFlushAt = 1 << 16;

  // After the first write error, further text is discarded but still cleared, so pending_ does not
  // grow without limit.
  void Flush() {
    if (!pending_.empty() && error_ == 0) {
      errno = 0;
      if (std::fwrite(pending_.data(), 1, pending_.size(), file_) != pending_.size())
        error_ = SioFileErrorCode(errno);
    }
    pending_.clear();
  }

  std::FILE* file_ = nullptr;
  std::string pending_;
  std::int32_t error_ = 0;
};

// One byte as the trace writes it; returns the item's width.
std::size_t FormatByte(char (&out)[8], std::uint8_t b, bool inHex, bool allHex) {
  // In hex the space is bracketed too, so that trailing blanks stay visible.
  const bool plain = !allHex && b >= (inHex ? 0x21 : 0x20) && b <= 0x7E;
  // Examples: 'A' gives "A"; a space gives " " without inHex and "[20]" with it; byte 7 gives
  // "[7]" or "[07]"; with allHex 'A' gives "[41]". The widest item, "[255]", needs 6 of the 8
  // bytes, NUL included.
  if (plain) {
    out[0] = static_cast<char>(b);
    out[1] = '\0';
    return 1;
  }
  const int n = (allHex || inHex) ? std::snprintf(out, sizeof out, "[%02X]", static_cast<unsigned>(b))
                                        : std::snprintf(out, sizeof out, "[%u]", static_cast<unsigned>(b));
  return static_cast<std::size_t>(n);
}

std::string_view TableText(std::int32_t code) { return MessageNumberToString(code); }

// Only spaces are trimmed; a text of spaces alone gives an empty view.
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(' ');
  return s.substr(first, last - first + 1);
}

// A longer text is not cut, so every column after it shifts right.
void PadRight(std::string& line, std::string_view text, std::size_t width) {
  line.append(text);
  if (text.size() < width) line.append(width - text.size(), ' ');
}

// The entry's time: milliseconds as at least seven digits with a point before the last
// three, right-aligned in eight columns (1234 ms: "0001.234").
std::string TimeText(std::uint32_t ms) {
  char digits[16];
  const int n = std::snprintf(digits, sizeof digits, "%07u", static_cast<unsigned>(ms));
  std::string text(digits, static_cast<std::size_t>(n) - 3);
  text.push_back('.');
  text.append(digits + n - 3, 3);
  if (text.size() < 8) text.insert(0, 8 - text.size(), ' ');
  return text;
}

// Kinds 0 to 5 have a text; any other kind gives null, and the caller then dumps the data as
// bytes.
const char* StatusKindText(std::uint8_t kind) {
  static const char* const kTexts[] = {"(Not active)",         "(Modem status)",        "(Line status)",
                                       "(Output buffer free)", "(Output buffer used)", "(Output sent)"};
  return kind < std::size(kTexts) ? kTexts[kind] : nullptr;
}

// The prefix is time 8, two spaces, type 8, two spaces, subtype 12 and "  %08x  " 12, which adds
// up to the 44 columns of kLogDataIndent.
void WriteLogEntry(TextFile& file, const TDispatchRecord& header, const std::uint8_t* data, bool inHex,
                   bool allHex) {
  std::string line = TimeText(header.drTime);
  line.append("  ");
  // A type outside the type table gets a blank field of 8 spaces.
  PadRight(line, header.drType < DispatchTypeCount ? TableText(kTypeTexts + header.drType) : "", 8);
  line.append("  ");
  PadRight(line, TableText(kSubTypeTexts + header.drSubType), 12);
  char value[16];
  std::snprintf(value, sizeof value, "  %08x  ", static_cast<unsigned>(header.drData));
  line.append(value);

  const std::uint32_t length = header.drMoreData;
  const char* kindText = nullptr;
  // For status-trigger allocate and dispose entries, the first data byte picks a kind text that
  // replaces the byte dump.
  if (length > 0 && header.drSubType == dstStatusTrigger &&
      (header.drType == dtTriggerAlloc || header.drType == dtTriggerDispose))
    kindText = StatusKindText(data[0]);
  if (kindText != nullptr) {
    line.append(kindText);
  } else if (length > 0) {
    const bool hexAll = allHex && header.drType != dtUser;  // user texts stay readable
    // The count starts one ahead of the real column, so a line wraps once count exceeds 78, which
    // keeps each line at 77 characters or fewer. With one-character items, the 34th byte moves to
    // a new line indented by 44.
    std::uint32_t column = kLogDataCount;
    char item[8];
    for (std::uint32_t i = 0; i < length; ++i) {
      const std::size_t width = FormatByte(item, data[i], inHex, hexAll);
      column += static_cast<std::uint32_t>(width);
      if (column > kLastColumn) {
        line.push_back('\n');
        line.append(kLogDataIndent, ' ');
        column = static_cast<std::uint32_t>(width) + kLogDataCount;
      }
      line.append(item, width);
    }
  }

  // Names come from the table entries for each set bit of drData's low byte, joined in bit order;
  // spaces at either end of the joined text are trimmed.
  if (length > 0 && header.drSubType == dstModemStatus) {
    std::string names;
    for (int bit = 0; bit < 8; ++bit)
      if ((header.drData >> bit) & 1U) names.append(TableText(kModemBitNames + bit));
    line.append(" (");
    line.append(Trim(names));
    line.push_back(')');
  }
  // A telnet entry without data shows its option name in brackets.
  if (length == 0 && header.drType == dtTelnet) {
    line.append(" [");
    if (header.drData <= kLastTelnetOption)
      line.append(Trim(TableText(kTelnetOptions + static_cast<std::int32_t>(header.drData))));
    line.push_back(']');
  }
  line.push_back('\n');
  file.Put(line);
}

}  // namespace

// ---- Trace ---------------------------------------------------------------------------

std::int32_t TSioTrace::InitTracing(std::uint32_t size) {
  // An existing buffer is reused at its own size, and size is not checked in that case.
  if (buffer_) {
    ClearTracing();
  } else {
    if (size == 0 || size > kMaxTraceEntries) return ecBadArgument;
    // Two bytes per entry: the maximum of 4000000 entries takes 8000000 bytes.
    buffer_ = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(size) * 2);
    size_ = size;
    ClearTracing();
  }
  on_ = true;
  return 0;
}

void TSioTrace::AddTraceEntry(char kind, std::uint8_t byte) {
  // Before InitTracing and after AbortTracing, entries are dropped.
  if (!buffer_) return;
  buffer_[static_cast<std::size_t>(position_) * 2] = static_cast<std::uint8_t>(kind);
  buffer_[static_cast<std::size_t>(position_) * 2 + 1] = byte;
  // With size 3, the third entry sets position back to 0 and marks the ring wrapped; the fourth
  // overwrites the first.
  if (++position_ == size_) {
    position_ = 0;
    wrapped_ = true;
  }
}

void TSioTrace::ClearTracing() {
  position_ = 0;
  wrapped_ = false;
}

void TSioTrace::StartTracing() {
  if (buffer_) on_ = true;
}

void TSioTrace::StopTracing() { on_ = false; }

void TSioTrace::AbortTracing() {
  on_ = false;
  buffer_.reset();
  size_ = 0;
  ClearTracing();
}

std::int32_t TSioTrace::DumpTrace(const std::string& fileName, bool inHex, bool allHex) {
  return DumpTracePrim(fileName, false, inHex, allHex);
}

std::int32_t TSioTrace::AppendTrace(const std::string& fileName, bool inHex, bool allHex) {
  return DumpTracePrim(fileName, true, inHex, allHex);
}

std::int32_t TSioTrace::DumpTracePrim(const std::string& fileName, bool append, bool inHex, bool allHex) {
  // Without a buffer there is nothing to write: 0 and no file.
  if (!buffer_) return 0;
  on_ = false;
  // An empty ring frees the buffer and makes no file.
  if (!wrapped_ && position_ == 0) {
    AbortTracing();
    return 0;
  }
  TextFile file;
  if (const std::int32_t code = file.Open(fileName, append); code != 0) {
    AbortTracing();
    return code;
  }

  // Once wrapped, position_ is the oldest entry (the next to be overwritten): size 4 after 6
  // entries gives position 2, read as 2, 3, 0, 1.
  const std::uint32_t count = wrapped_ ? size_ : position_;
  std::uint32_t at = wrapped_ ? position_ : 0;
  std::uint32_t column = 0;
  char lastKind = 0;
  char item[8];
  for (std::uint32_t i = 0; i < count; ++i) {
    const char kind = static_cast<char>(buffer_[static_cast<std::size_t>(at) * 2]);
    const std::uint8_t byte = buffer_[static_cast<std::size_t>(at) * 2 + 1];
    if (++at == size_) at = 0;

    // Each run of one kind gets its own heading line, and a blank line separates runs.
    if (i == 0 || kind != lastKind) {
      if (i != 0) file.Put("\n\n");
      column = 0;
      if (kind == 'R') {
        file.Put("Receive: ");
      } else if (kind == 'T') {
        file.Put("Transmit: ");
      } else {
        file.Put("Special-");
        file.Put(kind);
        file.Put(": ");
      }
      file.Put('\n');
      lastKind = kind;
    }
    const std::size_t width = FormatByte(item, byte, inHex, allHex);
    column += static_cast<std::uint32_t>(width);
    // Here the count equals the real column, so a trace line holds up to 78 characters.
    if (column > kLastColumn) {
      file.Put('\n');
      column = static_cast<std::uint32_t>(width);
    }
    file.Put(std::string_view(item, width));
  }
  file.Put('\n');

  // The buffer is freed even when writing failed; the result is TextFile's first error.
  const std::int32_t code = file.Close();
  AbortTracing();
  return code;
}

// ---- Dispatch log --------------------------------------------------------------------

std::string SioCompilerName() {
  char text[32];
#if defined(__clang__)
  std::snprintf(text, sizeof text, "Clang %d.%d.%d", __clang_major__, __clang_minor__, __clang_patchlevel__);
#elif defined(__GNUC__)
  std::snprintf(text, sizeof text, "GCC %d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  std::snprintf(text, sizeof text, "C++ %ld", static_cast<long>(__cplusplus));
#endif
  std::string name(text);
  // Pads with spaces or cuts to exactly 13 characters.
  name.resize(13, ' ');
  return name;
}

std::string SioSystemDescription() {
  utsname u {};
  // When uname fails, the description is "Unknown".
  if (uname(&u) != 0) return "Unknown";
  std::string text = u.sysname;
  text.append(" ").append(u.release).append(" ").append(u.machine);
  return text;
}

TDispatchLogHeading TDispatchLogHeading::Current(const std::string& device) {
  TDispatchLogHeading heading;
  heading.Compiler = SioCompilerName();
  heading.System = SioSystemDescription();
  heading.Device = device;
  const std::time_t now = std::time(nullptr);
  std::tm local {};
  char text[64] = "";
  // When localtime_r fails, DateTime stays empty. The year is kept to two digits (tm_year % 100).
  if (localtime_r(&now, &local) != nullptr)
    std::snprintf(text, sizeof text, "%02d/%02d/%02d, %02d:%02d:%02d", local.tm_mday, local.tm_mon + 1,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
  heading.DateTime = text;
  return heading;
}

std::int32_t TSioDispatchLog::InitDispatchLogging(std::uint32_t size) {
  // An existing ring is cleared and keeps its size; size is not checked then.
  if (ring_) {
    ClearDispatchLogging();
  } else {
    if (size == 0 || size > kMaxDispatchLogSize) return ecBadArgument;
    ring_ = std::make_unique<std::uint8_t[]>(size);
    // The scratch buffer matches the ring's size: an entry must be smaller than the ring, so its
    // data fits.
    scratch_ = std::make_unique<std::uint8_t[]>(size);
    size_ = size;
    ClearDispatchLogging();
  }
  on_ = true;
  return 0;
}

std::uint32_t TSioDispatchLog::GetDispatchTime() const {
  // The 64-bit difference is cut to 32 bits, so entry times wrap after 4294967296 ms.
  return static_cast<std::uint32_t>((SlTimeGetTime64() - timeBase_) & 0xFFFFFFFFU);
}

// Writes at head_ and wraps at the end of the ring. With size 10, head 8 and count 5: 2 bytes go
// to 8 and 9, 3 bytes to 0 to 2, and head becomes 3. The caller makes room first; count must not
// exceed size_.
void TSioDispatchLog::PutBytes(const std::uint8_t* bytes, std::uint32_t count) {
  const std::uint32_t first = std::min(count, size_ - head_);
  std::memcpy(ring_.get() + head_, bytes, first);
  std::memcpy(ring_.get(), bytes + first, count - first);
  head_ = count - first > 0 ? count - first : head_ + first;
  if (head_ == size_) head_ = 0;
}

// Reads the same way from tail_. A null target only skips the bytes, which is how PopLastEntry
// drops an entry's data.
void TSioDispatchLog::GetBytes(std::uint8_t* bytes, std::uint32_t count) {
  const std::uint32_t first = std::min(count, size_ - tail_);
  if (bytes != nullptr) {
    std::memcpy(bytes, ring_.get() + tail_, first);
    std::memcpy(bytes + first, ring_.get(), count - first);
  }
  tail_ = count - first > 0 ? count - first : tail_ + first;
  if (tail_ == size_) tail_ = 0;
}

void TSioDispatchLog::AddDispatchEntry(TDispatchType type, TDispatchSubType subType, std::uint32_t dataValue,
                                       const void* data, std::uint32_t dataLength) {
  if (!on_ || !ring_) return;
  // Without a data pointer the entry has no data bytes, whatever length was given.
  if (data == nullptr) dataLength = 0;
  // Header and data go in together or not at all, so the ring never holds a header
  // announcing data that is not there.
  const std::uint64_t length = std::uint64_t{kDispatchRecordSize} + dataLength;
  // Refused when the entry is as large as the ring or larger: a ring of 100 bytes takes at most 85
  // data bytes (14 + 85 = 99).
  if (length >= size_) return;
  // Since length is less than size_, popping entries ends at the latest when the ring is empty and
  // free_ equals size_.
  while (free_ < length) {
    TDispatchRecord dropped;
    PopLastEntry(dropped, false);
  }

  std::uint8_t header[kDispatchRecordSize];
  const std::uint32_t time = GetDispatchTime();
  // Packed layout in host byte order: type at 0, subtype at 1, time at 2 to 5, value at 6 to 9,
  // data length at 10 to 13.
  header[0] = type;
  header[1] = subType;
  std::memcpy(header + 2, &time, 4);
  std::memcpy(header + 6, &dataValue, 4);
  std::memcpy(header + 10, &dataLength, 4);
  PutBytes(header, kDispatchRecordSize);
  if (dataLength > 0) PutBytes(static_cast<const std::uint8_t*>(data), dataLength);
  free_ -= static_cast<std::uint32_t>(length);
}

bool TSioDispatchLog::PopLastEntry(TDispatchRecord& header, bool keepData) {
  // free_ equal to size_ is the only sign of an empty ring; head_ and tail_ are equal both when
  // empty and when full.
  if (free_ == size_) return false;
  std::uint8_t bytes[kDispatchRecordSize];
  GetBytes(bytes, kDispatchRecordSize);
  header.drType = static_cast<TDispatchType>(bytes[0]);
  header.drSubType = static_cast<TDispatchSubType>(bytes[1]);
  std::memcpy(&header.drTime, bytes + 2, 4);
  std::memcpy(&header.drData, bytes + 6, 4);
  std::memcpy(&header.drMoreData, bytes + 10, 4);
  // drMoreData read from the header says how far to skip or copy.
  GetBytes(keepData ? scratch_.get() : nullptr, header.drMoreData);
  free_ += kDispatchRecordSize + header.drMoreData;
  return true;
}

void TSioDispatchLog::ClearDispatchLogging() {
  head_ = 0;
  tail_ = 0;
  free_ = size_;
}

void TSioDispatchLog::StartDispatchLogging() {
  if (ring_) on_ = true;
}

void TSioDispatchLog::StopDispatchLogging() { on_ = false; }

void TSioDispatchLog::AbortDispatchLogging() {
  on_ = false;
  ring_.reset();
  scratch_.reset();
  size_ = 0;
  ClearDispatchLogging();
}

std::int32_t TSioDispatchLog::DumpDispatchLog(const std::string& fileName, bool inHex, bool allHex,
                                              const TDispatchLogHeading& heading) {
  return DumpDispatchLogPrim(fileName, false, inHex, allHex, heading);
}

std::int32_t TSioDispatchLog::AppendDispatchLog(const std::string& fileName, bool inHex, bool allHex,
                                                const TDispatchLogHeading& heading) {
  return DumpDispatchLogPrim(fileName, true, inHex, allHex, heading);
}

std::int32_t TSioDispatchLog::DumpDispatchLogPrim(const std::string& fileName, bool append, bool inHex,
                                                  bool allHex, const TDispatchLogHeading& heading) {
  // With no ring or an empty ring, the buffers are freed, no file is made and 0 is returned.
  if (!ring_ || free_ == size_) {
    AbortDispatchLogging();
    return 0;
  }
  on_ = false;
  TextFile file;
  if (const std::int32_t code = file.Open(fileName, append); code != 0) {
    AbortDispatchLogging();
    return code;
  }

  // The heading is built whole and put before any entry is popped.
  std::string lines = "SIO v1.00\n";
  lines.append("Compiler : ").append(heading.Compiler).append("\n");
  lines.append("Operating System : ").append(heading.System).append("\n");
  lines.append("Device: ").append(heading.Device).append("\n");
  lines.append("Date/time: ").append(heading.DateTime).append("\n");
  lines.append(TableText(kColumnLine)).append("\n");
  lines.append(TableText(kDashLine)).append("\n");
  file.Put(lines);

  // Each pop overwrites scratch_, so every entry is written before the next one is popped; the
  // loop leaves the ring empty.
  TDispatchRecord header;
  while (PopLastEntry(header, true)) WriteLogEntry(file, header, scratch_.get(), inHex, allHex);

  // The buffers are freed whatever Close reports.
  const std::int32_t code = file.Close();
  AbortDispatchLogging();
  return code;
}
