// Saving a site as a user who is not root (as root, in a child that becomes nobody): a
// folder that takes no new file, write-protected files, names that lead through links to
// something other than a regular file, a full disk, and saves killed at every step. What
// counts is what the folder holds afterwards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "model/Contexte.h"
#include "model/Projet.h"
#include "model/Zavo.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "support/AsNobody.h"
#include "support/Checks.h"
#include "support/FileBytes.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

const std::string kSaveError = "An error occurs while saving database :\r\n";

void At(int minute) { platform::SetFixedNow(platform::LocalDateTime{2031, 1, 1, 9, minute, 0}); }

// The save time stamp of a site file's bytes ("3101010902": saved at 9:02).
std::string StampOf(const std::string& bytes) { return bytes.size() < 272 ? std::string() : bytes.substr(262, 10); }

// A whole site file: its size, and a CRC that checks (computed apart from the site code).
bool Whole(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  if (bytes.size() != 10322) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  return ReferenceSiteCrc7(p) == (p[10320] | (p[10321] << 8));
}

// What a folder holds, entry by entry: the kind, and the bytes or the link's text.
using Listing = std::map<std::string, std::string>;
Listing ListingOf(const std::string& folder) {
  Listing listing;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string path = entry.path().string();
    const fs::file_status st = fs::symlink_status(path);
    std::string what;
    if (fs::is_symlink(st)) {
      what = "link to " + fs::read_symlink(path).string();
    } else if (fs::is_regular_file(st)) {
      what = "file " + ReadWholeFile(path);
    } else if (fs::is_fifo(st)) {
      what = "fifo";
    } else if (fs::is_directory(st)) {
      what = "folder";
    } else {
      what = "other";
    }
    listing[entry.path().filename().string()] = what;
  }
  return listing;
}

std::vector<std::string> Names(const Listing& listing) {
  std::vector<std::string> names;
  for (const auto& [name, what] : listing) names.push_back(name);
  return names;
}

// Runs the calls as nobody; answers the message raised, "" when none.
ChildEnd SaveAsNobody(const std::function<void()>& save) {
  return RunAsNobody([&]() -> std::string {
    try {
      save();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  });
}

class SaveSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GetContexte();  // made here: a child reads no settings of its own
    if (!shared_.Unreachable().empty()) GTEST_SKIP() << shared_.Unreachable();
  }
  void TearDown() override {
    CloseDatabase();
    platform::SetFixedNow(std::nullopt);
    platform::SetWriteFaultForTests(-1, 0);
  }

  // A folder of its own for one case, open to nobody, holding Site.srd saved at 9:02 and
  // Site.bak saved at 9:01, both given to nobody.
  std::string SiteFolder(const std::string& name) {
    const std::string dir = shared_.Sub(name);
    EXPECT_EQ(::mkdir(dir.c_str(), 0755), 0) << dir;
    EXPECT_TRUE(GiveToNobody(dir));
    At(1);
    NewDatabase("Site", dir);
    SaveDatabase(*CurrentDatabase());
    At(2);
    SaveDatabase(*CurrentDatabase());
    CloseDatabase();
    EXPECT_TRUE(GiveToNobody(dir + "/Site.srd"));
    EXPECT_TRUE(GiveToNobody(dir + "/Site.bak"));
    return dir;
  }

  TempHome home_;
  NobodyFolder shared_{"save"};
};

// Each case saves the open Site.srd to a target. Every entry not named in `changed` must
// come out as it went in; a refused save changes nothing at all.
TEST_F(SaveSafetyTest, WhatASaveMayWriteAndWhatItLeaves) {
  using Prepare = std::function<void(const std::string& dir)>;
  struct Case {
    const char* what = "";
    Prepare prepare = nullptr;
    const char* target = "Site.srd";
    bool lockFolder = false;   // no new file can be made in it
    long faultAfter = -1;      // bytes before an injected "No space left on device"; -1: none
    std::string message = "";  // after kSaveError, with $ for the folder; empty: saved
    std::vector<std::string> changed = {};
    Prepare check = nullptr;
  };
  auto fifo = [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path; };
  auto link = [](const std::string& to, const std::string& at) { fs::create_symlink(to, at); };
  auto readOnly = [](const std::string& path) { fs::permissions(path, fs::perms(0444)); };
  const Prepare nullStaysADevice = [](const std::string&) {
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  };
  const std::string notAFile =
      "Open file error\r\n$/Out.srd is not a regular file: a site is saved only to a new name or to a regular file.";
  const std::string denied = "Open file error\r\nPermission denied";
  const std::string full = "Write datas error\r\nNo space left on device";
  const Case cases[] = {
      {.what = "folder locked: the file and its backup are written in place",
       .lockFolder = true,
       .changed = {"Site.srd", "Site.bak"},
       .check = [](const std::string& dir) { EXPECT_EQ(StampOf(ReadWholeFile(dir + "/Site.bak")), "3101010902"); }},
      {.what = "folder locked, no backup: the file alone, without a copy of the previous one",
       .prepare = [](const std::string& dir) { fs::remove(dir + "/Site.bak"); },
       .lockFolder = true,
       .changed = {"Site.srd"}},
      {.what = "folder locked, write-protected backup: the backup stays",
       .prepare = [&](const std::string& dir) { readOnly(dir + "/Site.bak"); },
       .lockFolder = true,
       .changed = {"Site.srd"}},
      {.what = "write-protected file",
       .prepare = [&](const std::string& dir) { readOnly(dir + "/Site.srd"); },
       .message = denied},
      {.what = "write-protected file in a locked folder",
       .prepare = [&](const std::string& dir) { readOnly(dir + "/Site.srd"); },
       .lockFolder = true,
       .message = denied},
      {.what = "full disk", .faultAfter = 0, .message = full},
      {.what = "full disk in a locked folder: what was overwritten is put back",
       .lockFolder = true,
       .faultAfter = 6000,
       .message = full},
      {.what = "link to the site file: written through, the link stays",
       .prepare = [&](const std::string& dir) { link("Site.srd", dir + "/Out.srd"); },
       .target = "Out.srd",
       .changed = {"Site.srd", "Out.bak"},
       .check = [](const std::string& dir) { EXPECT_EQ(StampOf(ReadWholeFile(dir + "/Out.bak")), "3101010902"); }},
      {.what = "link to a FIFO",
       .prepare =
           [&](const std::string& dir) {
             fifo(dir + "/f");
             link("f", dir + "/Out.srd");
           },
       .target = "Out.srd",
       .message = notAFile},
      {.what = "link to a link to a FIFO",
       .prepare =
           [&](const std::string& dir) {
             fifo(dir + "/f");
             link("f", dir + "/l");
             link(dir + "/l", dir + "/Out.srd");
           },
       .target = "Out.srd",
       .message = notAFile},
      {.what = "a FIFO",
       .prepare = [&](const std::string& dir) { fifo(dir + "/Out.srd"); },
       .target = "Out.srd",
       .message = notAFile},
      {.what = "link to a device node",
       .prepare = [&](const std::string& dir) { link("/dev/null", dir + "/Out.srd"); },
       .target = "Out.srd",
       .message = notAFile,
       .check = nullStaysADevice},
      {.what = "link to a folder",
       .prepare =
           [&](const std::string& dir) {
             fs::create_directory(dir + "/sub");
             link("sub", dir + "/Out.srd");
           },
       .target = "Out.srd",
       .message = notAFile},
      {.what = "link to nothing: the file is made where it points, the link stays",
       .prepare = [&](const std::string& dir) { link("New.srd", dir + "/Out.srd"); },
       .target = "Out.srd",
       .changed = {"New.srd"}},
      {.what = "link to nothing in a missing folder",
       .prepare = [&](const std::string& dir) { link("gone/New.srd", dir + "/Out.srd"); },
       .target = "Out.srd",
       .message = "Open file error\r\nNo such file or directory"},
      {.what = "backup linked to a FIFO: no backup, the save goes on",
       .prepare =
           [&](const std::string& dir) {
             fifo(dir + "/f");
             fs::remove(dir + "/Site.bak");
             link("f", dir + "/Site.bak");
           },
       .changed = {"Site.srd"}},
      {.what = "backup linked to a device node: no backup, the save goes on",
       .prepare =
           [&](const std::string& dir) {
             fs::remove(dir + "/Site.bak");
             link("/dev/null", dir + "/Site.bak");
           },
       .changed = {"Site.srd"},
       .check = nullStaysADevice},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = SiteFolder("case" + std::to_string(++n));
    if (c.prepare) c.prepare(dir);
    if (c.lockFolder) fs::permissions(dir, fs::perms(0555));
    const Listing before = ListingOf(dir);

    At(5);
    const long fault = c.faultAfter;
    const std::string target = dir + "/" + c.target;
    const ChildEnd end = SaveAsNobody([&] {
      OpenDatabase(dir + "/Site.srd");
      platform::SetWriteFaultForTests(fault, ENOSPC);
      SaveDatabase(*CurrentDatabase(), target);
    });
    fs::permissions(dir, fs::perms(0755));

    ASSERT_TRUE(end.exited) << end.Describe();
    std::string expected;
    if (!c.message.empty()) {
      expected = kSaveError + c.message;
      for (std::size_t at; (at = expected.find('$')) != std::string::npos;) expected.replace(at, 1, dir);
    }
    EXPECT_EQ(end.report, expected);
    const Listing after = ListingOf(dir);
    std::vector<std::string> names = Names(before);
    if (end.report.empty()) names.insert(names.end(), c.changed.begin(), c.changed.end());
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(Names(after), names) << "the names that were there and those written, no temporary";
    for (const auto& [name, what] : after) {
      const bool mayChange = std::find(c.changed.begin(), c.changed.end(), name) != c.changed.end();
      if (!mayChange) {
        EXPECT_EQ(what, before.count(name) ? before.at(name) : "(new)") << name << " changed";
      } else {
        EXPECT_TRUE(Whole(dir + "/" + name)) << name;
        if (name == "Site.srd" || name == "New.srd") {
          EXPECT_EQ(StampOf(ReadWholeFile(dir + "/" + name)), "3101010905") << name << " is not the new save";
        }
      }
    }
    if (c.check) c.check(dir);
  }
}

int gSteps = 0;
int gKillAt = 0;
void KillAtStep(platform::AtomicStep) {
  if (++gSteps == gKillAt) ::raise(SIGKILL);
}

// A save killed at each of its steps (the backup's, then the file's). With a new file
// made beside the old one, the file and its backup are whole at every moment, and the
// next save leaves no temporary behind, however the one before died. Written in place,
// the file may be torn by the kill, and then the backup holds the previous save.
TEST_F(SaveSafetyTest, ASaveKilledAtAnyStepLeavesNothingTheNextSaveTripsOver) {
  struct Mode {
    const char* what;
    bool unnamed;
    bool lockFolder;
  };
  const Mode modes[] = {
      {"unnamed temporaries", true, false},
      {"named temporaries", false, false},
      {"in place, in a locked folder", true, true},
  };
  int n = 0;
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.what);
    bool finished = false;
    for (int step = 1; step <= 40 && !finished; ++step) {
      SCOPED_TRACE(testing::Message() << "killed at step " << step);
      const std::string dir = SiteFolder("kill" + std::to_string(++n));
      if (mode.lockFolder) fs::permissions(dir, fs::perms(0555));
      At(5);
      const bool unnamed = mode.unnamed;
      const ChildEnd killed = SaveAsNobody([&] {
        platform::SetUnnamedTemporariesForTests(unnamed);
        OpenDatabase(dir + "/Site.srd");
        gKillAt = step;
        platform::SetStepHookForTests(KillAtStep);
        SaveDatabase(*CurrentDatabase());
      });
      if (killed.exited) {
        // Past the last step: the save ran to its end.
        EXPECT_TRUE(killed.Ok()) << killed.Describe();
        EXPECT_GT(step, 2) << "the save passed too few steps to be killed at";
        finished = true;
      } else {
        EXPECT_EQ(killed.signal, SIGKILL) << killed.Describe();
      }
      const Listing after = ListingOf(dir);
      if (mode.lockFolder) {
        EXPECT_EQ(Names(after), (std::vector<std::string>{"Site.bak", "Site.srd"}));
        if (!Whole(dir + "/Site.srd")) {
          EXPECT_TRUE(Whole(dir + "/Site.bak"));
          EXPECT_EQ(StampOf(ReadWholeFile(dir + "/Site.bak")), "3101010902");
        }
      } else {
        EXPECT_TRUE(Whole(dir + "/Site.srd"));
        EXPECT_TRUE(Whole(dir + "/Site.bak"));
      }

      // The next save, of a site that knows nothing of the one that died.
      At(6);
      const ChildEnd next = SaveAsNobody([&] {
        platform::SetUnnamedTemporariesForTests(unnamed);
        NewDatabase("Site", dir);
        SaveDatabase(*CurrentDatabase());
      });
      fs::permissions(dir, fs::perms(0755));
      EXPECT_TRUE(next.Ok()) << next.Describe();
      EXPECT_EQ(Names(ListingOf(dir)), (std::vector<std::string>{"Site.bak", "Site.srd"}));
      EXPECT_TRUE(Whole(dir + "/Site.srd"));
      EXPECT_EQ(StampOf(ReadWholeFile(dir + "/Site.srd")), "3101010906");
      if (!mode.lockFolder) {
        EXPECT_TRUE(Whole(dir + "/Site.bak"));
      }
    }
    EXPECT_TRUE(finished) << "the save never ran to its end";
  }
}

}  // namespace
