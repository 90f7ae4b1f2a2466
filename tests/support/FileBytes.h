// The one way tests, benchmarks and fuzz programs read a whole file.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// The file's bytes, or nothing when it cannot be opened.
inline std::optional<std::string> ReadFileIfPresent(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The file's bytes; empty when it cannot be opened.
inline std::string ReadWholeFile(const std::string& path) { return ReadFileIfPresent(path).value_or(std::string()); }

inline std::vector<std::uint8_t> ReadWholeFileBytes(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  return {bytes.begin(), bytes.end()};
}
