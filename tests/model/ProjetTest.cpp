/*
 * Tests for the single current database behind NewDatabase, OpenDatabase, SaveDatabase and
 * CloseDatabase. They cover its name and folder, the .bak backup made on each save, saves that
 * fail partway, files changed by another program, and relative paths. Each save stamps the time
 * into the site file, so the fixture fixes the clock before each test and moves it with At;
 * StampOf then reads a file's stamp to tell which save wrote it. TearDown closes the database and
 * lifts the fixed time, the write fault and any change of working directory.
 */
#include "model/Projet.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/SiteImage.h"
#include "model/Zavo.h"
#include "platform/AtomicFile.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/FileBytes.h"
#include "support/TempHome.h"
#include "support/Checks.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

class ProjetTest : public ::testing::Test {
 protected:
  void SetUp() override { At(1); }
  void TearDown() override {
    CloseDatabase();
    platform::SetFixedNow(std::nullopt);
    platform::SetWriteFaultForTests(-1, 0);
    if (!oldCwd_.empty()) fs::current_path(oldCwd_);
  }

  // Saves get distinct time stamps, so that files tell which save wrote them.
  static void At(int minute) { platform::SetFixedNow(platform::LocalDateTime{2031, 1, 1, 9, minute, 0}); }
  std::string PathOf(const std::string& name) const { return home_.Sub(name); }
  static std::string StampOf(const Bytes& b) {
    // The stamp is the ten bytes from offset 262 through 271, and a file too short to hold them
    // gives an empty string. A save at At(2) reads back as 3101010902.
    return b.size() < 272 ? std::string() : std::string(b.begin() + 262, b.begin() + 272);
  }
  void EnterHome() {
    oldCwd_ = fs::current_path();
    // Relative paths in a test then resolve inside the scratch home; TearDown restores the old
    // directory.
    fs::current_path(home_.Path());
  }
  std::vector<std::string> Entries(const std::string& folder) const {
    std::vector<std::string> names;
    // Sorted, so the comparisons with expected lists do not depend on directory order.
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempHome home_;
  fs::path oldCwd_;
};

}  // namespace

TEST_F(ProjetTest, OneDatabaseAtATime) {
  EXPECT_FALSE(IsDatabaseLoaded());
  CloseDatabase();  // nothing open: nothing happens

  // The trailing slash is dropped: Folder() reports the home without it.
  NewDatabase("Alpha", home_.Path() + "/");
  TProjet* db = CurrentDatabase();
  ASSERT_NE(db, nullptr);
  EXPECT_NE(SiteImage, nullptr);
  EXPECT_EQ(db->Name(), "Alpha");
  EXPECT_EQ(db->Folder(), home_.Path());
  EXPECT_EQ(SiteFileName(*db), "Alpha.srd");
  EXPECT_EQ(DatabasePath(*db), PathOf("Alpha.srd"));
  EXPECT_EQ(db->CaptionText(), "[" + PathOf("Alpha.srd") + "]");
  EXPECT_FALSE(fs::exists(PathOf("Alpha.srd")));  // nothing written yet

  // A second NewDatabase throws with this message and leaves the first database current.
  EXPECT_EQ(MessageOf([] { NewDatabase("Beta", "/tmp"); }),
            "Unable to create new [Beta] database :\r\nA database is already loaded");
  EXPECT_EQ(CurrentDatabase(), db);

  // Deleting returns true even when no file was ever written.
  EXPECT_TRUE(DeleteSiteFile(*db));  // never saved
  SaveDatabase(*db);
  EXPECT_TRUE(fs::exists(PathOf("Alpha.srd")));
  EXPECT_TRUE(DeleteSiteFile(*db));
  EXPECT_FALSE(fs::exists(PathOf("Alpha.srd")));

  CloseDatabase();
  EXPECT_FALSE(IsDatabaseLoaded());
  // Closing also releases the site image.
  EXPECT_EQ(SiteImage, nullptr);
}

TEST_F(ProjetTest, SavingTwiceKeepsTheFirstSaveAsBackup) {
  NewDatabase("Alpha", home_.Path());
  SaveDatabase(*CurrentDatabase());
  // The first save has no earlier file to back up.
  EXPECT_FALSE(fs::exists(PathOf("Alpha.bak")));
  const Bytes first = ReadWholeFileBytes(PathOf("Alpha.srd"));

  At(2);
  SaveDatabase(*CurrentDatabase());
  // The second save turns the first file, byte for byte, into Alpha.bak.
  EXPECT_EQ(ReadWholeFileBytes(PathOf("Alpha.bak")), first);
  EXPECT_EQ(StampOf(ReadWholeFileBytes(PathOf("Alpha.srd"))), "3101010902");

  // Saving elsewhere backs up the file there and leaves the database where it was.
  At(3);
  // The backup's name replaces the last extension of the target: Alpha.srd.copy is backed up as
  // Alpha.srd.bak, which holds the save made at minute 3.
  SaveDatabase(*CurrentDatabase(), PathOf("Alpha.srd.copy"));
  At(4);
  SaveDatabase(*CurrentDatabase(), PathOf("Alpha.srd.copy"));
  EXPECT_EQ(StampOf(ReadWholeFileBytes(PathOf("Alpha.srd.bak"))), "3101010903");
  EXPECT_EQ(DatabasePath(*CurrentDatabase()), PathOf("Alpha.srd"));
  EXPECT_EQ(Entries(home_.Path()),
            (std::vector<std::string>{".config", "Alpha.bak", "Alpha.srd", "Alpha.srd.bak", "Alpha.srd.copy"}));
}

TEST_F(ProjetTest, FailedSaveKeepsThePreviousFileAndTheBackup) {
  NewDatabase("Alpha", home_.Path());
  SaveDatabase(*CurrentDatabase());
  At(2);
  SaveDatabase(*CurrentDatabase());
  const Bytes previous = ReadWholeFileBytes(PathOf("Alpha.srd"));
  const Bytes backup = ReadWholeFileBytes(PathOf("Alpha.bak"));

  At(3);
  // Marked modified, so the checks below can see that a failed save leaves the changes unsaved.
  CurrentDatabase()->Root()->SetModified(true);
  // The fault strikes at several points of the write, the first before any byte is written.
  for (long after : {0L, 5000L, 10321L}) {
    SCOPED_TRACE(after);
    platform::SetWriteFaultForTests(after, ENOSPC);
    // Each failure throws a message ending in the system text for ENOSPC.
    EXPECT_EQ(MessageOf([] { SaveDatabase(*CurrentDatabase()); }),
              "An error occurs while saving database :\r\nWrite datas error\r\n" + std::string(std::strerror(ENOSPC)));
    platform::SetWriteFaultForTests(-1, 0);
    EXPECT_EQ(ReadWholeFileBytes(PathOf("Alpha.srd")), previous);
    EXPECT_EQ(ReadWholeFileBytes(PathOf("Alpha.bak")), backup);
    // No temporary or partial file is left beside the two.
    EXPECT_EQ(Entries(home_.Path()), (std::vector<std::string>{".config", "Alpha.bak", "Alpha.srd"}));
    EXPECT_TRUE(IsDatabaseLoaded());
    EXPECT_TRUE(CurrentDatabase()->Root()->Modified()) << "the changes are still unsaved";
  }
  // Once the fault is lifted, the same save succeeds and clears the modified flag.
  SaveDatabase(*CurrentDatabase());  // the next save works again
  EXPECT_FALSE(CurrentDatabase()->Root()->Modified());
  EXPECT_EQ(StampOf(ReadWholeFileBytes(PathOf("Alpha.srd"))), "3101010903");
}

// Another program (a second instance) changed the site's file since it was opened: the
// save asks before replacing it, and writes nothing unless told to. Same bytes under a
// new time, or a file gone, lose nothing and are saved without a question.
TEST_F(ProjetTest, AFileChangedByAnotherProgramIsReplacedOnlyWhenTheUserSaysSo) {
  enum class Answer { None, Yes, No };  // None: no question set
  struct Case {
    const char* what;
    std::function<void(const std::string& path, const Bytes& other)> meanwhile;
    std::string savedTo;  // "": the database's own file, as named
    Answer answer;
    bool asked;
    bool saved;
  };
  // Writes the other site's bytes over the file, a real change of content.
  auto replace = [](const std::string& path, const Bytes& other) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(other.data()), static_cast<std::streamsize>(other.size()));
  };
  // Only the modification time moves, to a later fixed value; the access time and the bytes stay
  // as they were.
  auto touch = [](const std::string& path, const Bytes&) {
    const struct timespec later[2] = {{0, UTIME_OMIT}, {1900000000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  };
  auto remove = [](const std::string& path, const Bytes&) { fs::remove(path); };
  // Each case gives what happens to the file after it is opened, the path saved to, the answer
  // given, and whether a question is expected and the save must happen. With no question handler
  // set, a changed file is never replaced. "./Alpha.srd" names the opened file by another spelling
  // and must still be recognised as that file.
  const Case cases[] = {
      {"unchanged", nullptr, "", Answer::None, false, true},
      {"the same bytes under a new time", touch, "", Answer::None, false, true},
      {"deleted", remove, "", Answer::None, false, true},
      {"changed, the user says no", replace, "", Answer::No, true, false},
      {"changed, the user says yes", replace, "", Answer::Yes, true, true},
      {"changed, no one to ask", replace, "", Answer::None, true, false},
      {"changed, saved as the same file under another spelling", replace, "./Alpha.srd", Answer::No, true, false},
      {"changed, saved as another file", nullptr, "Other.srd", Answer::None, false, true},
  };
  const std::string path = PathOf("Alpha.srd");
  // Other.srd is written once to serve as the other program's content.
  NewDatabase("Other", home_.Path());
  SaveDatabase(*CurrentDatabase());
  const Bytes other = ReadWholeFileBytes(PathOf("Other.srd"));
  CloseDatabase();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    At(1);
    fs::remove(path);
    fs::remove(PathOf("Alpha.bak"));
    // Each case rebuilds Alpha.srd from a save at minute 1 and reopens it, so the file starts as
    // this instance's own save.
    NewDatabase("Alpha", home_.Path());
    SaveDatabase(*CurrentDatabase());
    CloseDatabase();
    OpenDatabase(path);
    CurrentDatabase()->Root()->SetModified(true);
    if (c.meanwhile) c.meanwhile(path, other);
    // For a save to another file, that file differs from the open database but was never opened
    // here, so no question is due.
    if (!c.savedTo.empty()) replace(PathOf("Other.srd"), other);
    const std::string target = c.savedTo.empty() ? path : PathOf(c.savedTo);
    const Bytes before = ReadWholeFileBytes(target);
    const bool existed = fs::exists(target);

    std::vector<std::string> asked;
    if (c.answer != Answer::None) {
      SetChangedFileQuestion([&](const std::string& p) {
        asked.push_back(p);
        return c.answer == Answer::Yes;
      });
    }
    At(2);
    const std::string message = MessageOf([&] { SaveDatabase(*CurrentDatabase(), c.savedTo.empty() ? "" : target); });
    SetChangedFileQuestion({});

    // A question is counted only when a handler is set. In "no one to ask" the change is still
    // found, and the save is refused.
    EXPECT_EQ(asked.size(), c.asked && c.answer != Answer::None ? 1u : 0u);
    if (!asked.empty()) {
      EXPECT_EQ(asked[0], target);
    }
    ASSERT_TRUE(IsDatabaseLoaded());
    if (c.saved) {
      EXPECT_EQ(message, "");
      EXPECT_EQ(StampOf(ReadWholeFileBytes(target)), "3101010902");
      EXPECT_FALSE(CurrentDatabase()->Root()->Modified());
      // The other program's file is kept as the backup.
      EXPECT_EQ(ReadWholeFileBytes(platform::ChangeFileExt(target, ".bak")), existed ? before : Bytes{});
      // Saved by this instance now: the next save has nothing to ask.
      At(3);
      EXPECT_EQ(MessageOf([&] { SaveDatabase(*CurrentDatabase(), c.savedTo.empty() ? "" : target); }), "");
    } else {
      // A refused save throws this message, leaves the other program's bytes in place and makes no
      // backup.
      EXPECT_EQ(message, target + " was not saved: it was changed by another program.");
      EXPECT_EQ(ReadWholeFileBytes(target), other);
      EXPECT_FALSE(fs::exists(PathOf("Alpha.bak")));
      EXPECT_TRUE(CurrentDatabase()->Root()->Modified()) << "the edits are kept";
    }
    CloseDatabase();
  }
  // The last case saves to Other.srd, which leaves Other.bak behind; Alpha.bak is removed at the
  // start of each case.
  EXPECT_EQ(Entries(home_.Path()), (std::vector<std::string>{".config", "Alpha.srd", "Other.bak", "Other.srd"}));
}

TEST_F(ProjetTest, SaveCreatesOneMissingFolderLevel) {
  // The folder "new" does not exist yet; the save creates one missing level.
  NewDatabase("Alpha", PathOf("new"));
  SaveDatabase(*CurrentDatabase());
  EXPECT_TRUE(fs::exists(PathOf("new/Alpha.srd")));

  const std::string deep = PathOf("a/b");
  // Two missing levels are refused with the backup-folder message naming the deeper folder, and
  // nothing is created.
  EXPECT_EQ(MessageOf([&] { SaveDatabase(*CurrentDatabase(), deep + "/Alpha.srd"); }),
            "Unable to create backup directory : \r\n\r\n" + deep + ".");
  EXPECT_FALSE(fs::exists(PathOf("a")));
}

TEST_F(ProjetTest, OpenReadsTheChosenFileAndKeepsItsName) {
  NewDatabase("Alpha", home_.Path());
  SaveDatabase(*CurrentDatabase());
  At(2);
  SaveDatabase(*CurrentDatabase());
  CloseDatabase();
  fs::remove(PathOf("Alpha.srd"));  // only the backup is left

  At(3);
  // Opening the backup keeps the name Alpha and the home folder, so the next save writes
  // Alpha.srd.
  OpenDatabase(PathOf("Alpha.bak"));
  ASSERT_TRUE(IsDatabaseLoaded());
  EXPECT_EQ(CurrentDatabase()->Name(), "Alpha");
  EXPECT_EQ(CurrentDatabase()->Folder(), home_.Path());
  // The image holds the first save's stamp (minute 1), since Alpha.bak is that save.
  EXPECT_EQ(StampOf(Bytes(SiteImage, SiteImage + kSiteImageSize)), "3101010901");
  SaveDatabase(*CurrentDatabase());
  EXPECT_EQ(StampOf(ReadWholeFileBytes(PathOf("Alpha.srd"))), "3101010903");

  // A file saved under another name keeps its own name as the database's.
  fs::copy_file(PathOf("Alpha.srd"), PathOf("Copy.SRD"));
  OpenDatabase(PathOf("Copy.SRD"));
  EXPECT_EQ(CurrentDatabase()->Name(), "Copy");
  // The name is the file name without its extension, and the path built from it uses a lowercase
  // .srd.
  EXPECT_EQ(DatabasePath(*CurrentDatabase()), PathOf("Copy.srd"));
}

TEST_F(ProjetTest, PathsWithoutAFolderResolveAgainstTheCurrentDirectory) {
  EnterHome();
  // An empty folder stands for the current directory, the home here.
  NewDatabase("Rel", "");
  EXPECT_EQ(CurrentDatabase()->Folder(), home_.Path());
  SaveDatabase(*CurrentDatabase());
  EXPECT_TRUE(fs::exists(PathOf("Rel.srd")));
  // "sub" does not exist yet; the save creates that one level relative to the current directory.
  SaveDatabase(*CurrentDatabase(), "sub/Other.srd");
  EXPECT_TRUE(fs::exists(PathOf("sub/Other.srd")));
  CloseDatabase();

  OpenDatabase("Rel.srd");
  EXPECT_EQ(CurrentDatabase()->Folder(), home_.Path());
  EXPECT_EQ(DatabasePath(*CurrentDatabase()), PathOf("Rel.srd"));
  CloseDatabase();
  OpenDatabase("sub/Other.srd");
  EXPECT_EQ(CurrentDatabase()->Folder(), PathOf("sub"));

  // A missing file gives this message, with the name as passed rather than resolved.
  EXPECT_EQ(MessageOf([] { OpenDatabase("Nowhere.srd"); }), "Unable to load\r\nNowhere.srd\r\nZavo database.");
}
