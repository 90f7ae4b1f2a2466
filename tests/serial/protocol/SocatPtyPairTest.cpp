// The pseudo-terminal pair of the README carries a transfer, and is not taken for another
// program on the port.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "serial/EngineFixture.h"
#include "serial/LockDir.h"
#include "serial/PortHolder.h"
#include "serial/SerialTestSupport.h"
#include "serial/core/SlConst.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/PortLock.h"
#include "serial/port/SwPosixDispatcher.h"
#include "support/FileBytes.h"
#include "support/LineSimFixture.h"
#include "support/Patience.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using serialtest::Cat;
using serialtest::WaitFor;

// `socat -d -d pty,raw,echo=0 pty,raw,echo=0` prints two pty paths; one linked as COM7 is
// the port, the other the far end. socat keeps both slaves open as well as their masters:
// it is the line itself, not another program on the port. A program that opens the slave
// by itself still is.
class SocatPtyPairTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainThread();
    for (const char* program : {"socat", "rx", "cat"})
      if (!enginetest::HaveProgram(program)) GTEST_SKIP() << program << " is not installed (socat, lrzsz)";
    dir_ = folder_.emplace("socat").Path();
    ::setenv("KORVANEX_SERIAL_DIR", dir_.c_str(), 1);
    ASSERT_TRUE(socat_.Start({"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"}, {"", "", dir_ + "/socat.log", dir_}));
    // "... N PTY is /dev/pts/N" for each end, then "starting data transfer loop".
    ASSERT_TRUE(WaitFor([&] { return ReadWholeFile(dir_ + "/socat.log").find("starting data transfer loop") != std::string::npos; }));
    std::istringstream log(ReadWholeFile(dir_ + "/socat.log"));
    for (std::string line; std::getline(log, line);)
      if (const auto at = line.find("PTY is "); at != std::string::npos) ends_.push_back(line.substr(at + 7));
    ASSERT_EQ(ends_.size(), 2u) << ReadWholeFile(dir_ + "/socat.log");
    fs::create_symlink(ends_[0], dir_ + "/COM7");
  }
  void TearDown() override {
    socat_.Stop();
    ::unsetenv("KORVANEX_SERIAL_DIR");
  }

  std::optional<TempFolder> folder_;  // not made when the test is skipped
  std::string dir_;
  ChildProcess socat_;
  std::vector<std::string> ends_;  // the two slaves socat printed; the first is COM7
  serialtest::LockDir lockDir_;
};

TEST_F(SocatPtyPairTest, ItsEndOpensAsAPortAndCarriesAnXmodemCrcSendToRx) {
  struct stat node {};
  ASSERT_EQ(stat(ends_[0].c_str(), &node), 0);
  EXPECT_FALSE(DeviceOpenElsewhere(node.st_rdev)) << "socat's own slave counted as another holder";

  // cat of the same end is another program on the port: refused, as ever. (First: socat
  // ends once rx's side closes.)
  {
    Cat cat(ends_[0], dir_ + "/cat.out", nullptr);
    ASSERT_TRUE(cat.Started());
    ASSERT_TRUE(WaitFor([&] { return DeviceOpenElsewhere(node.st_rdev); }));
    TSioPosixDispatcher d(nullptr);
    EXPECT_EQ(d.InitPort("COM7", 9600, 0, 8, 1, 4096, 4096, ipDtrOn | ipRtsOn), ecAccessDenied);
  }
  ASSERT_TRUE(WaitFor([&] { return !DeviceOpenElsewhere(node.st_rdev); }));

  const std::string data = enginetest::MakeData(10322);
  enginetest::WriteFile(dir_ + "/site.srd", data);
  enginetest::Engine e(9600);  // opens COM7
  e.Init(ptXmodemCRC);
  e.Send(dir_ + "/site.srd");
  // rx behind a second socat on the far end: rx flushes its terminal as it exits, which on
  // a pty could take its last reply; behind socat its terminal is a socket.
  ChildProcess rx;
  ASSERT_TRUE(rx.Start({"socat", ends_[1] + ",raw,echo=0", "EXEC:rx -c got.bin"}, {"", "", dir_ + "/rx.log", dir_}));
  ASSERT_TRUE(e.sink.WaitFinish(testwait::kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(rx.Wait(testwait::kPatience), 0) << ReadWholeFile(dir_ + "/rx.log");
  EXPECT_TRUE(enginetest::PaddedEqual(ReadWholeFile(dir_ + "/got.bin"), data, 128));
}

}  // namespace
