/*
 * Exercises platform::WriteFileAtomic and checks that a write either fully replaces the target or
 * leaves its previous bytes, mode and folder entries as they were. The fixture gives each test a
 * fresh temporary folder and wraps the call so the error text and AtomicStage out-parameters are
 * optional. Entries lists the whole folder, so a temporary that outlives a write fails the test.
 * SetWriteFaultForTests injects an errno once a given number of bytes has been written, and
 * TearDown clears it with -1. The permission and leftover tests run the write as nobody through
 * RunAsNobody, and skip when that account cannot reach the folder.
 */
#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/AsNobody.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// Free function because the permission test is a plain TEST with no fixture; unlike ModeOf, it
// returns 0 for a failed stat instead of failing an expectation.
mode_t ModeOfFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class AtomicFileTest : public ::testing::Test {
 protected:
  // Runs after every test, even one stopped by a failed assertion, so an injected fault cannot
  // reach the next test.
  void TearDown() override {
    platform::SetWriteFaultForTests(-1, 0);
    ::chmod(dir_.c_str(), 0700);  // a test may have left it read-only
  }

  std::string Path(const std::string& name) const { return folder_.Sub(name); }

  // Writes through std::ofstream rather than the code under test, so the prior contents do not
  // depend on WriteFileAtomic. The temporary stream is closed at the end of the statement, so the
  // file is complete before the next line reads it.
  static void Put(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
  }
  // Everything in the folder, to catch stray temporaries.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    // directory_iterator skips "." and ".." and yields entries in no set order. Comparisons
    // against this list therefore only use empty or one-entry vectors.
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    return names;
  }
  static mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // Masks off the file-type bits so results compare directly with octal modes such as 0640. A
    // failed stat leaves the zeroed struct and yields 0, next to the failed expectation.
    return st.st_mode & 07777;
  }
  static bool Write(const std::string& path, const std::string& data, std::string* error = nullptr,
                    platform::AtomicStage* stage = nullptr) {
    // Passes the size explicitly so embedded NUL bytes are written too.
    return platform::WriteFileAtomic(path, data.data(), data.size(), error, stage);
  }

  TempFolder folder_{"atomic"};
  // Declared after folder_, so it is initialised from an already constructed folder.
  const std::string dir_ = folder_.Path();
};

TEST_F(AtomicFileTest, NewFileGetsContentsAndUmaskMode) {
  // 0640 is what 0666 gives under mask 027. The old mask is restored before any assertion can end
  // the test early.
  const mode_t old = ::umask(027);
  std::string error = "stale";
  // Seeded with Write so that the None check below shows a successful call resets the stage.
  platform::AtomicStage stage = platform::AtomicStage::Write;
  // Six bytes including a NUL, CR, LF and a high byte. The length constructor keeps the NUL that a
  // C-string literal would cut off.
  const std::string data("a\0b\r\n\xff", 6);
  const bool ok = Write(Path("new.ini"), data, &error, &stage);
  ::umask(old);

  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(stage, platform::AtomicStage::None);
  EXPECT_EQ(ReadWholeFile(Path("new.ini")), data);
  EXPECT_EQ(ModeOf(Path("new.ini")), 0640u);
  EXPECT_EQ(Entries(), std::vector<std::string>{"new.ini"});
}

TEST_F(AtomicFileTest, ReplacesExistingFileKeepingItsMode) {
  // The old contents are longer than the new ones, so a leftover tail would show if the file were
  // rewritten without truncation.
  Put(Path("a.ini"), "old contents that are longer than the new ones");
  // 0604 is unlike any usual umask result, so finding it again shows the mode was carried over
  // from the replaced file.
  ASSERT_EQ(::chmod(Path("a.ini").c_str(), 0604), 0);

  ASSERT_TRUE(Write(Path("a.ini"), "new"));
  EXPECT_EQ(ReadWholeFile(Path("a.ini")), "new");
  EXPECT_EQ(ModeOf(Path("a.ini")), 0604u);

  // An empty write succeeds and leaves a zero-length file.
  ASSERT_TRUE(Write(Path("a.ini"), ""));
  EXPECT_EQ(ReadWholeFile(Path("a.ini")), "");
  EXPECT_EQ(Entries(), std::vector<std::string>{"a.ini"});
}

TEST_F(AtomicFileTest, FollowsSymlinkAndKeepsIt) {
  Put(Path("real.ini"), "old");
  // The target is relative, so it resolves against the link's own folder.
  fs::create_symlink("real.ini", Path("link.ini"));

  // The write must go through the link to real.ini and leave link.ini a symlink, not a regular
  // file.
  ASSERT_TRUE(Write(Path("link.ini"), "new"));
  EXPECT_TRUE(fs::is_symlink(Path("link.ini")));
  EXPECT_EQ(ReadWholeFile(Path("real.ini")), "new");
}

TEST_F(AtomicFileTest, InjectedFaultLeavesPreviousFileAndNoTemporary) {
  // bytes is how far the write may get before the fault, err is the errno injected, and ok is
  // whether the write should still succeed.
  struct Case {
    long bytes;
    int err;
    bool ok;
  };
  const std::string data = "0123456789";
  // With 10 bytes of data, limits of 0, 1 and 9 are reached and the write fails. A limit of 10 is
  // never passed, so the last case succeeds.
  const Case cases[] = {
      {0, ENOSPC, false},
      {1, EIO, false},
      {9, ENOSPC, false},
      {10, ENOSPC, true},  // the fault only hits beyond the given size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string previous = "previous\r\ncontents\n";
    // Reset for every case because a successful case replaces the file.
    Put(Path("s.ini"), previous);
    platform::SetWriteFaultForTests(c.bytes, c.err);
    std::string error;
    platform::AtomicStage stage = platform::AtomicStage::None;
    EXPECT_EQ(Write(Path("s.ini"), data, &error, &stage), c.ok);
    if (c.ok) {
      EXPECT_EQ(ReadWholeFile(Path("s.ini")), data);
    } else {
      // The reported error is exactly the strerror text of the injected errno.
      EXPECT_EQ(error, std::strerror(c.err));
      EXPECT_EQ(stage, platform::AtomicStage::Write);
      EXPECT_EQ(ReadWholeFile(Path("s.ini")), previous);
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"s.ini"});
  }

  // Clears the fault so the follow-up write shows that a failed write leaves nothing behind that
  // blocks the next one.
  platform::SetWriteFaultForTests(-1, 0);
  EXPECT_TRUE(Write(Path("s.ini"), "after"));
  EXPECT_EQ(ReadWholeFile(Path("s.ini")), "after");
}

TEST_F(AtomicFileTest, MissingFolderFailsAtCreate) {
  std::string error;
  platform::AtomicStage stage = platform::AtomicStage::None;
  // The intermediate folders do not exist, so the write fails creating its temporary with ENOENT
  // and creates nothing in dir_.
  EXPECT_FALSE(Write(Path("no/such/folder/x.ini"), "data", &error, &stage));
  EXPECT_EQ(error, std::strerror(ENOENT));
  EXPECT_EQ(stage, platform::AtomicStage::Create);
  EXPECT_TRUE(Entries().empty());
  // The out-parameters are optional.
  EXPECT_FALSE(Write(Path("no/x.ini"), "data"));
}

// A write-protected file is never written. A writable file in a folder that takes no new
// file is written in place only when the caller asks for it (the site save), never for
// settings. As root, the writer is nobody, since root ignores permissions.
TEST(AtomicFilePermissionsTest, WriteProtectionIsRespectedAndInPlaceOnlyOnRequest) {
  // When Unreachable gives a reason, the test is skipped with that reason as its message.
  NobodyFolder folder("atomic-perm");
  if (!folder.Unreachable().empty()) GTEST_SKIP() << folder.Unreachable();
  using platform::WhenFolderLocked;
  struct Case {
    const char* what;
    mode_t fileMode;
    bool lockFolder;
    WhenFolderLocked locked;
    std::string outcome;  // "ok", or the error text and stage the write gave
    std::string contents;
  };
  // Every refusal is expected at the Create stage, in the form the lambda below reports it.
  const std::string denied = std::string(std::strerror(EACCES)) + " at create";
  // Only a writable file in a locked folder with WriteInPlace is written. A 0444 file is refused
  // even when in-place writing is allowed, and its contents and mode stay.
  const Case cases[] = {
      {"write-protected file", 0444, false, WhenFolderLocked::Fail, denied, "keep me"},
      {"write-protected file, in place allowed", 0444, true, WhenFolderLocked::WriteInPlace, denied, "keep me"},
      {"locked folder", 0644, true, WhenFolderLocked::Fail, denied, "keep me"},
      {"locked folder, in place allowed", 0644, true, WhenFolderLocked::WriteInPlace, "ok", "new"},
  };
  const std::string path = folder.Sub("ro.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ownership is handed over every round because this process recreates the file before changing
    // its mode.
    ASSERT_TRUE(GiveToNobody(folder.Path()));
    // trunc restores "keep me" after a case that wrote "new".
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "keep me";
    ASSERT_TRUE(GiveToNobody(path));
    ASSERT_EQ(::chmod(path.c_str(), c.fileMode), 0);
    if (c.lockFolder) {
      // 0555 stops new entries, so no temporary can be created beside the file.
      ASSERT_EQ(::chmod(folder.Path().c_str(), 0555), 0);
    }
    const WhenFolderLocked locked = c.locked;
    // The lambda returns an empty string on success, or the error plus where it failed; that
    // string comes back as end.report.
    const ChildEnd end = RunAsNobody([&]() -> std::string {
      std::string error;
      platform::AtomicStage stage = platform::AtomicStage::None;
      if (platform::WriteFileAtomic(path, "new", 3, &error, &stage, locked)) return "";
      return error + (stage == platform::AtomicStage::Create ? " at create" : " later");
    });
    ::chmod(folder.Path().c_str(), 0755);
    EXPECT_TRUE(end.exited) << end.Describe();
    EXPECT_EQ(end.report.empty() ? "ok" : end.report, c.outcome);
    EXPECT_EQ(ReadWholeFile(path), c.contents);
    // The file mode stays as set, including after an in-place write.
    EXPECT_EQ(ModeOfFile(path), c.fileMode);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder.Path())) names.push_back(e.path().filename());
    // No temporary is left in the folder, whatever the outcome.
    EXPECT_EQ(names, std::vector<std::string>{"ro.ini"});
  }
}

// What writes that died left (a temporary named after the file, six letters or digits)
// goes at the next write of that file; anything that may be someone else's stays: another
// file's, another pattern, no regular file, a temporary a live writer holds, another
// user's. As root, the writer is nobody, so that ownership means something.
TEST(AtomicFileLeftoversTest, TheNextWriteRemovesOnlyDeadWritesOwnTemporaries) {
  NobodyFolder folder("leftovers");
  if (!folder.Unreachable().empty()) GTEST_SKIP() << folder.Unreachable();
  // The folder belongs to nobody, so the writer may both create its temporary and remove
  // leftovers.
  ASSERT_TRUE(GiveToNobody(folder.Path()));
  // Each candidate is a regular file owned by nobody, so only its name decides whether it goes.
  auto put = [&](const std::string& name) {
    const std::string path = folder.Sub(name);
    std::ofstream(path, std::ios::binary) << std::string(10322, 'x');
    EXPECT_TRUE(GiveToNobody(path));
  };
  struct Row {
    const char* name;
    bool removed;
  };
  // Only exactly six letters or digits after "Site.srd.tmp" qualify. Five or seven characters, a
  // hyphen, another base name, no suffix or a missing dot all stay.
  const Row rows[] = {
      {"Site.srd.tmpAbC123", true},   {"Site.srd.tmp0Zz9aB", true},  {"Site.srd.tmpAbC12", false},
      {"Site.srd.tmpAbC1234", false}, {"Site.srd.tmpAb-123", false}, {"Other.srd.tmpAbC123", false},
      {"Site.srd.tmp", false},        {"Site.srdtmpAbC123", false},
  };
  for (const Row& row : rows) put(row.name);
  // Matches the name pattern but is a FIFO, not a regular file, so it must stay.
  ASSERT_EQ(::mkfifo(folder.Sub("Site.srd.tmpFifo01").c_str(), 0644), 0);
  put("target");
  // A symlink whose name matches the pattern; both it and its target must stay.
  fs::create_symlink("target", folder.Sub("Site.srd.tmpLink01"));
  put("Site.srd.tmpHeld01");
  // Opened and locked by this process, not by the writer, so the lock belongs to a live holder for
  // the whole write.
  const int held = ::open(folder.Sub("Site.srd.tmpHeld01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);  // as a live writer holds its temporary
  const bool root = ::geteuid() == 0;
  // Only as root can a matching leftover owned by another user be created here; nobody's write
  // must leave it.
  if (root) std::ofstream(folder.Sub("Site.srd.tmpRoot01")) << "root's";

  const ChildEnd end = RunAsNobody([&]() -> std::string {
    std::string error;
    return platform::WriteFileAtomic(folder.Sub("Site.srd"), "new", 3, &error) ? "" : error;
  });
  ::close(held);
  EXPECT_TRUE(end.Ok()) << end.Describe();

  // The survivors are the written file, the FIFO, the held and linked candidates, the target, and
  // each row not marked removed. Both lists are sorted because directory order is not set.
  std::vector<std::string> expected = {"Site.srd", "Site.srd.tmpFifo01", "Site.srd.tmpHeld01", "Site.srd.tmpLink01",
                                       "target"};
  if (root) expected.push_back("Site.srd.tmpRoot01");
  for (const Row& row : rows) {
    if (!row.removed) expected.push_back(row.name);
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder.Path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, expected);
  EXPECT_EQ(ReadWholeFile(folder.Sub("Site.srd")), "new");
}

}  // namespace
