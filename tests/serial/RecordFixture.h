// A protocol record without a port or window, with a folder of its own under $TMPDIR for
// the files it reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "serial/protocol/SwAbsPcl.h"
#include "support/TempFolder.h"

class RecordFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(apInitProtocolData(P, nullptr, 0), 0); }
  void TearDown() override { apDoneProtocol(P); }
  std::string Path(const std::string& name) const { return dir_.Sub(name); }

  PProtocolData P = nullptr;
  TempFolder dir_{"pcl"};
};
