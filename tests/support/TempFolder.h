// The one way tests, benchmarks and fuzz programs get a scratch folder: a fresh
// kvx-<purpose>-XXXXXX under $TMPDIR (/tmp when unset). A folder that cannot be made is
// an error with the reason, never a shared folder in its place, and only a folder this
// helper made is ever removed.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// Makes the folder and returns its path; the caller owns its removal.
inline std::string MakeTempFolder(std::string_view purpose) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/kvx-" + std::string(purpose) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) {
    throw std::runtime_error("cannot make a scratch folder " + pattern + ": " + std::strerror(errno));
  }
  return pattern;
}

// Owns a folder from MakeTempFolder and removes it, with all it holds, when it goes.
class TempFolder {
 public:
  explicit TempFolder(std::string_view purpose) : path_(MakeTempFolder(purpose)) {}
  ~TempFolder() { Remove(); }
  TempFolder(TempFolder&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  TempFolder& operator=(TempFolder&& other) noexcept {
    if (this != &other) {
      Remove();
      path_ = std::exchange(other.path_, {});
    }
    return *this;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string Sub(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  void Remove() {
    if (path_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
    path_.clear();
  }
  std::string path_;
};
