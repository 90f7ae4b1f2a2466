// An environment variable changed for a scope, then put back as it was (or unset again).
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv {
 public:
  // Only remembers the value, for a scope that sets it later (Set) or more than once.
  explicit ScopedEnv(const char* name) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
  }
  // Sets the value at once; a null value unsets the variable.
  ScopedEnv(const char* name, const char* value) : ScopedEnv(name) { Set(value); }
  ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

  void Set(const char* value) const {
    if (value) {
      ::setenv(name_, value, 1);
    } else {
      ::unsetenv(name_);
    }
  }
  void Set(const std::string& value) const { Set(value.c_str()); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};
