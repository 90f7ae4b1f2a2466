// Port numbers to device paths, and open failures to result codes.
#include "serial/port/PortMap.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "serial/core/SlConst.h"
#include "support/ScopedEnv.h"

namespace {

struct DeviceCase {
  int n;
  const char* path;
};

// With the folder variable unset, ports fall into three families of sixteen in a fixed order: 1 to
// 16 are ttyS0 to ttyS15, 17 to 32 are ttyUSB0 to ttyUSB15, and 33 to 48 are ttyACM0 to ttyACM15.
// For example, 32 is the sixteenth of the second family, so it maps to ttyUSB15. Numbers 0,
// negative numbers and 49 or more give an empty path.
TEST(PortMapTest, DefaultFamiliesOfSixteen) {
  const ScopedEnv env("KORVANEX_SERIAL_DIR", nullptr);
  const DeviceCase cases[] = {
      {1, "/dev/ttyS0"},    {16, "/dev/ttyS15"},  {17, "/dev/ttyUSB0"}, {32, "/dev/ttyUSB15"},
      {33, "/dev/ttyACM0"}, {48, "/dev/ttyACM15"}, {0, ""},            {-1, ""},
      {49, ""},             {65535, ""},
  };
  for (const DeviceCase& c : cases) EXPECT_EQ(ComPortDevice(c.n), c.path) << c.n;
  // An empty value falls back to the default families, the same as an unset variable.
  setenv("KORVANEX_SERIAL_DIR", "", 1);  // empty counts as unset
  EXPECT_EQ(ComPortDevice(17), "/dev/ttyUSB0");
}

// Once a folder is set, every number from 1 to 65535 is an entry "COM<n>" in that folder. Zero and
// 65536 still give an empty path, and a trailing slash on the folder is not doubled.
TEST(PortMapTest, SerialDirNamesEveryPortByItsEntry) {
  const ScopedEnv env("KORVANEX_SERIAL_DIR");
  setenv("KORVANEX_SERIAL_DIR", "/tmp/ports", 1);
  EXPECT_EQ(ComPortDevice(7), "/tmp/ports/COM7");
  EXPECT_EQ(ComPortDevice(1), "/tmp/ports/COM1");  // no fall-back to /dev
  EXPECT_EQ(ComPortDevice(200), "/tmp/ports/COM200");
  EXPECT_EQ(ComPortDevice(0), "");
  EXPECT_EQ(ComPortDevice(65536), "");
  setenv("KORVANEX_SERIAL_DIR", "/tmp/ports/", 1);
  EXPECT_EQ(ComPortDevice(7), "/tmp/ports/COM7");
}

// Names are matched without regard to case and may carry the "\\.\" prefix. A name with characters
// after the digits or before "COM", no digits, zero, or a number above 65535 yields 0.
TEST(PortMapTest, PortNumberOfAName) {
  const struct {
    const char* name;
    int n;
  } cases[] = {
      {"COM7", 7},  {"com12", 12},     {"\\\\.\\COM3", 3}, {"COM", 0},     {"COM0", 0},
      {"COM7x", 0}, {"/dev/ttyS0", 0}, {"XCOM7", 0},       {"COM65536", 0}, {"COM65535", 65535},
  };
  for (const auto& c : cases) EXPECT_EQ(ComPortNumber(c.name), c.n) << c.name;
}

// Each errno from an open maps to one of the library's own result codes, so callers never see a
// raw errno. Any errno not listed here, such as EINVAL, becomes the general failure code.
TEST(PortMapTest, OpenErrorsBecomeResultCodesNeverErrnos) {
  const struct {
    int err;
    std::int32_t code;
  } cases[] = {
      {ENOENT, ecFileNotFound}, {ENODEV, ecFileNotFound},  {ENXIO, ecFileNotFound},
      {ENOTTY, ecFileNotFound}, {EBUSY, ecAccessDenied},   {EWOULDBLOCK, ecAccessDenied},
      {EACCES, ecAccessDenied}, {EPERM, ecAccessDenied},   {EMFILE, ecTooManyFiles},
      {ENOMEM, ecOutOfMemory},  {ENOTDIR, ecPathNotFound}, {EINVAL, ecGeneralFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenErrorCode(c.err), c.code) << c.err;
}

}  // namespace
