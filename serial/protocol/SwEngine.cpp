/*
 * Helpers the batch engines share for names, lengths and times. A peer's file name is split on '/'
 * and mapped to a path inside DestDirectory, or refused. Decimal lengths and octal seconds are
 * parsed with range limits, and octal text is written. File times are set through utimes, and the
 * port's estimate of unsent line time is turned into ticks.
 */
#include "serial/protocol/SwEngine.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cerrno>
#include <vector>

#include "serial/core/OoMisc.h"
#include "serial/core/SlConst.h"

namespace engine {

namespace {

// Empty parts are kept, so "a//b/" gives "a", "", "b", "". An empty name gives one empty part,
// never an empty list, which LocalPathOf's parts.back() needs.
std::vector<std::string> SplitName(const std::string& name) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '/') {
      parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  parts.push_back(part);
  return parts;
}

bool IsDotName(const std::string& s) { return s.empty() || s == "." || s == ".."; }

}  // namespace

std::string LowerCase(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::int64_t SendTimeOf(PProtocolData P) {
  struct stat st {};
  if (P->WorkFile >= 0 && ::fstat(P->WorkFile, &st) == 0) return st.st_mtime;
  // When no open file can be read, the packed date given with the file is used; 0 when there is
  // neither.
  return P->FileDate != 0 ? apUnpackDosDate(P->FileDate) : 0;
}

std::string LocalPathOf(PProtocolData P, std::string name) {
  if (name.empty()) return {};
  std::replace(name.begin(), name.end(), '\\', '/');
  const std::vector<std::string> parts = SplitName(name);
  std::string relative;
  if (!apOptionsAreOn(P, apHonorDirectory)) {
    relative = parts.back();
    if (IsDotName(relative)) return {};
  } else {
    // An absolute name or any ".." part is refused. Empty and "." parts are skipped unless last,
    // so "a/./b" gives "a/b" but "a/b/" gives nothing.
    if (name.front() == '/') return {};
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (parts[i] == "..") return {};
      if (parts[i].empty() || parts[i] == ".") {
        if (i + 1 == parts.size()) return {};
        continue;
      }
      relative += (relative.empty() ? "" : "/") + parts[i];
    }
  }
  const std::string dir = P->DestDirectory;
  return dir.empty() ? relative : AddBackSlashZ(dir) + relative;
}

void MakeFolders(const std::string& path) {
  // Starts past position 0 so a leading "/" makes no empty folder. "d/a/f" makes "d" and "d/a",
  // never "f", and a folder that already exists is passed over.
  for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    ::mkdir(path.substr(0, at).c_str(), 0777);
}

std::int32_t ParseLength(const std::string& text) {
  if (text.empty()) return 0;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return 0;
  }
  return static_cast<std::int32_t>(value);
}

std::int64_t ParseOctalTime(const std::string& text) {
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return 0;
    value = value * 8 + (c - '0');
    if (value > (std::int64_t{1} << 40)) return 0;
  }
  return value;
}

std::string OctalText(std::int64_t t, std::size_t Width) {
  std::string digits;
  auto u = static_cast<std::uint64_t>(t);
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + (u & 7)));
    u >>= 3;
  } while (u != 0);
  if (digits.size() < Width) digits.insert(0, Width - digits.size(), '0');
  return digits;
}

std::int32_t SetFileTime(const std::string& path, std::int64_t t) {
  const timeval times[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
  return ::utimes(path.c_str(), times) == 0 ? 0 : SioFileErrorCode(errno);
}

std::int64_t PendingLineNs(PProtocolData P) { return Disp(P) != nullptr ? Disp(P)->PendingLineNs() : 0; }

std::int32_t PendingLineTicks(PProtocolData P) {
  constexpr std::int64_t tickNs = MsPerTick * 1'000'000;
  // Rounded up: one tick and one nanosecond counts as two ticks, and the result is capped at
  // MaxTicks / 2.
  const std::int64_t ticks = (PendingLineNs(P) + tickNs - 1) / tickNs;
  return static_cast<std::int32_t>(std::min<std::int64_t>(ticks, MaxTicks / 2));
}

}  // namespace engine
