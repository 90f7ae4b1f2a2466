// A protocol record without a port or window, with a folder of its own under $TMPDIR for
// the files it reads and writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "serial/SwAbsPcl.h"
#include "support/TempFolder.h"

class RecordFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempFolder("kvx-pcl");
    ASSERT_EQ(apInitProtocolData(P, nullptr, 0), 0);
  }
  void TearDown() override {
    apDoneProtocol(P);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  PProtocolData P = nullptr;
  std::string dir_;
};
