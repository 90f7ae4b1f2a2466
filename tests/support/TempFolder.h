// The one way tests, benchmarks and fuzz programs get a scratch folder: a fresh
// kvx-<purpose>-XXXXXX under $TMPDIR, or, when that is unset or empty, under the build
// tree's tmp folder (KVX_SCRATCH_DIR, made on demand), never /tmp itself. CTest points
// TMPDIR there too when it is unset (tests/ScratchDir.cmake.in), so that Qt, the print
// system's library and the programs a test starts keep their own files there as well. A
// folder that cannot be made is an error with the reason, never a shared folder in its
// place, and only a folder this helper made is ever removed.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#ifndef KVX_SCRATCH_DIR
#error "KVX_SCRATCH_DIR (the build tree's scratch folder) is not defined for this target"
#endif

// The folder scratch folders are made in: $TMPDIR, else the build tree's, made here.
inline std::string ScratchBase() {
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && *tmpdir != '\0') return tmpdir;
  std::error_code ec;
  std::filesystem::create_directories(KVX_SCRATCH_DIR, ec);
  if (ec) throw std::runtime_error("cannot make the scratch folder " KVX_SCRATCH_DIR ": " + ec.message());
  return KVX_SCRATCH_DIR;
}

// Makes the folder and returns its path; the caller owns its removal.
inline std::string MakeTempFolder(std::string_view purpose) {
  std::string pattern = ScratchBase() + "/kvx-" + std::string(purpose) + "-XXXXXX";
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
