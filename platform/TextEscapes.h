// The backslash escapes of the text tables and the language modules: \r \n \t \\ \" and
// \xHH (exactly two hexadecimal digits, not \x00). Header-only and standard-library-only
// because the build-time table generator compiles it too: the generator runs before this
// library exists, and the built-in table and a module must read the same line alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

namespace escapes_detail {

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace escapes_detail

// Decodes in into out. Answers "" on success, else the reason (out is then incomplete).
// Anything that is not exactly one of the escapes fails rather than being dropped or
// guessed at, so a typing slip in a table shows up instead of reaching the screen.
inline std::string UnescapeText(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= in.size()) return "a backslash ends the line";
    switch (in[i]) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'x': {
        int hi = i + 1 < in.size() ? escapes_detail::HexDigit(in[i + 1]) : -1;
        int lo = i + 2 < in.size() ? escapes_detail::HexDigit(in[i + 2]) : -1;
        if (hi < 0 || lo < 0) return "\\x needs two hexadecimal digits";
        // The texts travel as C strings further on; a NUL would cut them short.
        if (hi == 0 && lo == 0) return "\\x00 is not allowed";
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default: {
        auto b = static_cast<unsigned char>(in[i]);
        // The reason ends up in a message box: name a control or non-ASCII byte by its
        // value instead of pasting a stray byte (half a UTF-8 sequence) into the text.
        if (b > 0x20 && b < 0x7F) return std::string("unknown escape \\") + in[i];
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned>(b));
        return std::string("unknown escape: a backslash before byte ") + hex;
      }
    }
  }
  return {};
}

}  // namespace platform
