/*
 * Turns a port number into a device path, a "COMn" name back into its number, and an errno from a
 * failed open or lock into a result code. ComPortDevice looks at the KORVANEX_SERIAL_DIR folder
 * first and uses the fixed ranges table only when that variable is unset or empty. ComPortNumber
 * reads the "COMn" part of a name either way. The three functions keep no state between calls.
 */
#include "serial/port/PortMap.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "serial/core/SlConst.h"

namespace {

constexpr int kMaxPortNumber = 65535;  // ports are 16-bit numbers

struct DeviceRange {
  int first;
  const char* prefix;
};

// Sixteen ports per family, in this order.
constexpr DeviceRange kRanges[] = {{1, "/dev/ttyS"}, {17, "/dev/ttyUSB"}, {33, "/dev/ttyACM"}};
constexpr int kPortsPerRange = 16;

}  // namespace

std::string ComPortDevice(int n) {
  if (n < 1 || n > kMaxPortNumber) return {};
  const char* dir = std::getenv("KORVANEX_SERIAL_DIR");
  if (dir != nullptr && *dir != '\0') {
    std::string path(dir);
    if (path.back() != '/') path += '/';
    return path + "COM" + std::to_string(n);
  }
  for (const DeviceRange& range : kRanges) {
    if (n >= range.first && n < range.first + kPortsPerRange)
      return range.prefix + std::to_string(n - range.first);
  }
  return {};
}

int ComPortNumber(const std::string& name) {
  std::size_t pos = 0;
  if (name.rfind("\\\\.\\", 0) == 0) pos = 4;
  // At least "COM" and one digit must follow the prefix, so "COM" alone, or "\\.\COM", yields 0.
  if (name.size() < pos + 4) return 0;
  for (int i = 0; i < 3; ++i) {
    const char expected = "COM"[i];
    if (std::toupper(static_cast<unsigned char>(name[pos + static_cast<std::size_t>(i)])) != expected)
      return 0;
  }
  pos += 3;
  long value = 0;
  for (; pos < name.size(); ++pos) {
    const unsigned char c = static_cast<unsigned char>(name[pos]);
    if (!std::isdigit(c)) return 0;
    value = value * 10 + (c - '0');
    // Checked after each digit, so "COM70000" gives 0 instead of wrapping; "COM0" also gives 0,
    // the same as no match.
    if (value > kMaxPortNumber) return 0;
  }
  return static_cast<int>(value);
}

std::int32_t OpenErrorCode(int err) {
  switch (err) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTTY:  // not a serial device at all
    case EIO:     // a device node without hardware behind it
      return ecFileNotFound;
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG:
      return ecPathNotFound;
    case EBUSY:
    case EWOULDBLOCK:  // the exclusive lock is held
    case EACCES:
    case EPERM:
    case EROFS:
      return ecAccessDenied;
    case EMFILE:
    case ENFILE:
      return ecTooManyFiles;
    case ENOMEM:
      return ecOutOfMemory;
    default:
      return ecGeneralFailure;
  }
}
