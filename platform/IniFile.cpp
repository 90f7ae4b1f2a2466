/*
 * Holds an INI file as a list of lines, each keeping its raw text and line ending plus what Parse
 * read from it: kind, name, unquoted value and where a replacement value would start. The
 * constructor reads the whole file once and splits it into lines. Reads search those lines with
 * FindKey. Writes either rewrite one line's tail from value_pos or add new lines through Insert,
 * and then set modified_. UpdateFile joins the byte order mark and every line's text and ending
 * and hands the result to WriteFileAtomic, so untouched lines come back byte for byte.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#include "platform/AtomicFile.h"

namespace platform {
namespace {

// Stripped on reading and put back by UpdateFile, so it is never part of the first line's text.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// b is a caller's name, trimmed like the names read from the file.
bool SameName(std::string_view a, std::string_view b) {
  b = Trim(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// A line break would split the line and change what reading the file gives.
std::string_view FirstLine(std::string_view s) { return s.substr(0, s.find_first_of("\r\n")); }

bool IsQuoted(std::string_view v) { return v.size() >= 2 && IsQuote(v.front()) && v.front() == v.back(); }

constexpr int kNotRegular = -1;

// The whole file, or an errno on failure (ENOENT included, for the caller to excuse), or
// kNotRegular: only a regular file is read, as a FIFO or a device would block or never end.
int ReadWholeFile(const std::string& path, std::string& out) {
  // Not even opened: opening a serial device can change its lines.
  struct stat st {};
  // stat follows links, so a link to a regular file is read. A directory maps to EISDIR so its
  // message is strerror text; anything else maps to kNotRegular.
  if (::stat(path.c_str(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
  // O_NONBLOCK keeps open from waiting if a FIFO took the name's place after the stat; the fstat
  // below then turns it away.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {  // replaced in between
    const int err = S_ISDIR(st.st_mode) ? EISDIR : kNotRegular;
    ::close(fd);
    return err;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried, not reported.
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

// Digits only, no sign or prefix; false on anything else or when above limit.
bool ParseDigits(std::string_view s, unsigned base, std::uint64_t limit, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (base == 16 && Lower(c) >= 'a' && Lower(c) <= 'f') {
      d = static_cast<unsigned>(Lower(c) - 'a' + 10);
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * base + d;
    // v never exceeds limit (at most 0xFFFFFFFF) before the next multiply, so v * base + d stays
    // inside 64 bits. Example: "2147483648" with limit 2147483647 fails after its last digit.
    if (v > limit) return false;
  }
  out = v;
  return true;
}

// Hex spans the full 32 bits so "$FFFFFFFF" reads as -1, as a 32-bit program saw it.
bool ParseInteger(std::string_view s, int& out) {
  bool negative = false;
  // The sign is read before the prefix, so "-$10" is -16 and "$-10" fails.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  std::uint64_t v = 0;
  bool ok;
  if (!s.empty() && s.front() == '$') {
    ok = ParseDigits(s.substr(1), 16, 0xFFFFFFFFu, v);
  } else if (s.size() > 2 && s[0] == '0' && Lower(s[1]) == 'x') {
    ok = ParseDigits(s.substr(2), 16, 0xFFFFFFFFu, v);
  } else {
    // The decimal limit allows one more when negative, so "-2147483648" reads, while "2147483648"
    // fails and the caller's default is used.
    ok = ParseDigits(s, 10, negative ? 2147483648u : 2147483647u, v);
  }
  if (!ok) return false;
  // Negation is done in 64 bits and only the low 32 bits are kept: "-2147483648" gives 0x80000000,
  // which is INT_MIN, and "-$1" gives -1.
  if (negative) v = 0 - v;
  out = static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
  return true;
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)), default_eol_("\n") {
  std::string data;
  // A missing file is not an error: the object starts empty and the first UpdateFile creates the
  // file. Any other failure leaves lines_ empty and sets load_error_.
  if (int err = ReadWholeFile(path_, data); err != 0) {
    if (err == kNotRegular) {
      load_error_ = "Not a regular file";
    } else if (err != ENOENT) {
      load_error_ = std::strerror(err);
    }
    return;
  }
  std::string_view rest = data;
  if (rest.substr(0, kBom.size()) == kBom) {
    bom_ = kBom;
    rest.remove_prefix(kBom.size());
  }
  // Lines split on '\n' only, and a '\r' before it becomes part of the ending. A final line
  // without '\n' keeps an empty eol, and a file ending in '\n' yields no extra empty line, so
  // writing back gives the same bytes.
  while (!rest.empty()) {
    Line line;
    std::size_t nl = rest.find('\n');
    std::string_view text = rest.substr(0, nl);
    if (nl == std::string_view::npos) {
      rest = {};
    } else {
      rest.remove_prefix(nl + 1);
      line.eol = "\n";
      if (!text.empty() && text.back() == '\r') {
        text.remove_suffix(1);
        line.eol = "\r\n";
      }
      // Only the first terminated line sets the ending that new lines get; a file whose only line
      // is unterminated keeps "\n".
      if (lines_.empty()) default_eol_ = line.eol;
    }
    line.text = text;
    Parse(line);
    lines_.push_back(std::move(line));
  }
}

void IniFile::Parse(Line& line) {
  // Every parsed field is recomputed from text, so Parse runs again after any edit of text.
  line.kind = Kind::Other;
  line.name.clear();
  line.value.clear();
  line.value_pos = 0;
  line.quote = 0;

  std::string_view t = Trim(line.text);
  if (t.empty() || t.front() == ';' || t.front() == '#') return;
  if (t.front() == '[') {
    std::size_t close = t.find(']');
    // A '[' without ']' is neither a header nor a key, even when the line has an '='; UnreadLines
    // reports such a line.
    if (close == std::string_view::npos) return;
    line.kind = Kind::Section;
    line.name = Trim(t.substr(1, close - 1));
    return;
  }
  // The first '=' splits the line, so a value may contain more '='. eq is taken on the untrimmed
  // text so that it indexes line.text directly.
  std::size_t eq = line.text.find('=');
  if (eq == std::string::npos) return;
  std::string_view key = Trim(std::string_view(line.text).substr(0, eq));
  if (key.empty()) return;
  line.kind = Kind::Key;
  line.name = key;
  std::string_view value = Trim(std::string_view(line.text).substr(eq + 1));
  // Only a value that starts and ends with the same quote is unquoted; a value with mismatched
  // quotes keeps them.
  if (IsQuoted(value)) {
    line.quote = value.front();
    value = value.substr(1, value.size() - 2);
  }
  line.value = value;
  // Keep the blanks after '=' as the file had them; for an empty value keep at
  // most one so "key = " becomes "key = new", not "key =     new".
  std::size_t pos = eq + 1;
  // For "key = " eq is 4 and limit is 6, so value_pos ends at 6, and with more blanks it still
  // stops at 6. For "key =  x" pos runs to the x at 7; for a quoted value it stops on the quote.
  const std::size_t limit = line.quote || !value.empty() ? line.text.size() : eq + 2;
  while (pos < line.text.size() && pos < limit && IsBlank(line.text[pos])) ++pos;
  line.value_pos = pos;
}

std::size_t IniFile::FindKey(std::string_view section, std::string_view key) const {
  bool inside = false;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::Section) {
      inside = SameName(l.name, section);
    } else if (inside && l.kind == Kind::Key && SameName(l.name, key)) {
      return i;
    }
  }
  return npos;
}

std::size_t IniFile::FindHeader(std::string_view section) const {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // Only the first header of a repeated section is returned, so new keys go there.
    if (lines_[i].kind == Kind::Section && SameName(lines_[i].name, section)) return i;
  }
  return npos;
}

void IniFile::Insert(std::size_t at, std::string text) {
  // An unterminated last line needs an ending before anything can follow it.
  if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = default_eol_;
  Line line;
  line.text = std::move(text);
  line.eol = default_eol_;
  Parse(line);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
  std::size_t i = FindKey(section, key);
  // The stored value is already trimmed and unquoted by Parse.
  return i == npos ? std::string(def) : lines_[i].value;
}

int IniFile::ReadInteger(std::string_view section, std::string_view key, int def) const {
  std::size_t i = FindKey(section, key);
  int v;
  return i != npos && ParseInteger(lines_[i].value, v) ? v : def;
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  // Any integer other than 0 reads as true, such as "2" or "-1".
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool IniFile::TryReadInteger(std::string_view section, std::string_view key, int& value) const {
  std::size_t i = FindKey(section, key);
  return i != npos && ParseInteger(lines_[i].value, value);
}

IniFile::NumberedLine IniFile::KeyLine(std::string_view section, std::string_view key) const {
  std::size_t i = FindKey(section, key);
  if (i == npos) return {0, {}};
  // Numbers count every line from 1, blank and comment lines included; the byte order mark is not
  // a line.
  return {i + 1, std::string(Trim(lines_[i].text))};
}

std::vector<IniFile::NumberedLine> IniFile::UnreadLines() const {
  std::vector<NumberedLine> unread;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind != Kind::Other) continue;
    std::string_view t = Trim(l.text);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    unread.push_back({i + 1, std::string(t)});
  }
  return unread;
}

void IniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Section and key are cut and trimmed before the search. The value is cut but not trimmed, so
  // its blanks decide the quoting below.
  section = Trim(FirstLine(section));
  key = Trim(FirstLine(key));
  value = FirstLine(value);
  if (key.empty()) return;

  std::size_t i = FindKey(section, key);
  if (i != npos) {
    Line& l = lines_[i];
    // An equal value leaves modified_ alone, so UpdateFile does not rewrite the file.
    if (l.value == value) return;
    char quote = l.quote;
    // A value with outer blanks, or one already wrapped in matching quotes, gets double quotes so
    // it reads back unchanged: 'x' is written as "'x'".
    if (!quote && (Trim(value).size() != value.size() || IsQuoted(value))) quote = '"';
    // Everything from value_pos on is dropped, any closing quote or trailing blanks included, and
    // the new value goes there; the key and the blanks before the value stay.
    l.text.resize(l.value_pos);
    if (quote) l.text += quote;
    l.text += value;
    if (quote) l.text += quote;
    Parse(l);
    modified_ = true;
    return;
  }

  std::string text(key);
  text += '=';
  if (Trim(value).size() != value.size() || IsQuoted(value)) {
    text += '"';
    text += value;
    text += '"';
  } else {
    text += value;
  }

  std::size_t header = FindHeader(section);
  if (header == npos) {
    // A blank line separates the new section from a non-blank last line.
    if (!lines_.empty() && !Trim(lines_.back().text).empty()) Insert(lines_.size(), "");
    Insert(lines_.size(), "[" + std::string(section) + "]");
    Insert(lines_.size(), std::move(text));
  } else {
    std::size_t at = header + 1;
    // The new key goes after the section's last key line, ahead of any comments or blank lines
    // that follow it; in a section without keys it goes right after the header.
    for (std::size_t j = header + 1; j < lines_.size() && lines_[j].kind != Kind::Section; ++j) {
      if (lines_[j].kind == Kind::Key) at = j + 1;
    }
    Insert(at, std::move(text));
  }
  modified_ = true;
}

void IniFile::WriteInteger(std::string_view section, std::string_view key, int value) {
  WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

bool IniFile::SectionExists(std::string_view section) const {
  return !ReadSection(section).empty();
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
  return FindKey(section, key) != npos;
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  bool inside = false;
  for (const Line& l : lines_) {
    if (l.kind == Kind::Section) {
      inside = SameName(l.name, section);
    } else if (inside && l.kind == Kind::Key) {
      bool seen = false;
      // Duplicates fold case-insensitively, and the first spelling is kept.
      for (const std::string& k : keys) seen = seen || SameName(k, l.name);
      if (!seen) keys.push_back(l.name);
    }
  }
  return keys;
}

void IniFile::DeleteKey(std::string_view section, std::string_view key) {
  bool inside = false;
  std::size_t out = 0;
  // Kept lines move down to out, so their order never changes and the vector shrinks once at the
  // end.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::Section) inside = SameName(l.name, section);
    // Every matching key line in every occurrence of the section goes; headers and comments stay.
    if (inside && l.kind == Kind::Key && SameName(l.name, key)) continue;
    if (out != i) lines_[out] = std::move(lines_[i]);
    ++out;
  }
  // Nothing removed means nothing modified.
  if (out == lines_.size()) return;
  lines_.resize(out);
  modified_ = true;
}

void IniFile::EraseSection(std::string_view section) {
  bool inside = false;
  std::size_t out = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    if (l.kind == Kind::Section) inside = SameName(l.name, section);
    // The header itself sets inside, so it is dropped along with its lines up to the next header
    // of another name.
    if (inside) continue;
    if (out != i) lines_[out] = std::move(lines_[i]);
    ++out;
  }
  if (out == lines_.size()) return;
  lines_.resize(out);
  modified_ = true;
}

bool IniFile::UpdateFile(std::string* error) {
  // With no changes nothing is written, even when loading failed.
  if (!modified_) return true;
  if (!load_error_.empty()) {
    if (error) *error = load_error_;
    return false;
  }
  std::string data = bom_;
  for (const Line& l : lines_) {
    data += l.text;
    data += l.eol;
  }
  // A settings file its user may write stays writable in a folder they may not, as the
  // start promised when it found nothing in the way.
  if (!WriteFileAtomic(path_, data.data(), data.size(), error, nullptr, WhenFolderLocked::WriteInPlace)) return false;
  // Cleared only after WriteFileAtomic succeeds.
  modified_ = false;
  return true;
}

}  // namespace platform
