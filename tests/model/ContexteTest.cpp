/*
 * Tests for the settings context that GetContexte gives and FreeContexte tears down. They cover
 * where the settings file lives, the values read from it and written back, the remembered folders,
 * the panel-type rules, the version text and how write failures are reported. Each test runs under
 * a TempHome, so the settings file lands in a scratch home. FreeContexte writes the settings back,
 * so a later GetContexte acts as a new start that reads what was written. TearDown lifts the write
 * fault, the error collector, XDG_CONFIG_HOME and any change of working directory, so no test
 * leaks state into the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "model/Contexte.h"
#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Texts.h"
#include "platform/Version.h"
#include "support/AsNobody.h"
#include "support/FileBytes.h"
#include "support/TempHome.h"

namespace {

namespace fs = std::filesystem;

class ContexteTest : public ::testing::Test {
 protected:
  // Resets every process-wide hook a test may have changed, so each test starts from the same
  // defaults.
  void TearDown() override {
    platform::SetWriteFaultForTests(-1, 0);
    SetSettingsErrorHandler({});
    ::unsetenv("XDG_CONFIG_HOME");
    // Only tests that moved the working directory set oldCwd_, so the directory is restored just
    // for them.
    if (!oldCwd_.empty()) fs::current_path(oldCwd_);
  }

  // A fresh TempHome has no settings folder, so it is made first. Binary mode writes the text byte
  // for byte, keeping CRLF line ends exactly as given.
  void WriteSettingsFile(const std::string& text) const {
    fs::create_directories(fs::path(home_.SettingsFile()).parent_path());
    std::ofstream(home_.SettingsFile(), std::ios::binary) << text;
  }
  // Settings errors land here instead of standard error.
  void CollectErrors() {
    SetSettingsErrorHandler([this](const std::string& message) { errors_.push_back(message); });
  }
  // The context of a new start, after the previous one wrote its settings back.
  static TContexte& Restart() {
    FreeContexte();
    return GetContexte();
  }

  TempHome home_;
  // Messages gathered by CollectErrors; tests compare this vector to count how often a failure was
  // reported.
  std::vector<std::string> errors_;
  // Working directory to go back to in TearDown; it stays empty when a test never changes
  // directory.
  fs::path oldCwd_;
};

}  // namespace

TEST_F(ContexteTest, FirstStartCreatesTheSettingsFileWithItsDefaults) {
  // The scratch home starts with no configuration folder, so the context must create both the
  // folder and the file.
  ASSERT_FALSE(fs::exists(home_.Path() + "/.config"));
  TContexte& ctx = GetContexte();
  const std::string& home = home_.Path();
  // With XDG_CONFIG_HOME unset, the settings folder is home/.config/Korvanex. With no user-dirs
  // file, the documents folder is the home itself.
  EXPECT_EQ(ctx.SettingsFolder(), home + "/.config/Korvanex");
  EXPECT_EQ(ctx.SettingsFilePath(), home_.SettingsFile());
  EXPECT_EQ(ctx.DocumentsFolder(), home);
  // The first start writes only these keys: COM, the three remembered folders (all the home), an
  // empty language and AVSA. Panel type, TRACE and LOG are left out, although they have defaults
  // too.
  EXPECT_EQ(ReadWholeFile(home_.SettingsFile()),
            "[GENERAL]\nCOM=1\nSAVE_AS_PATH=" + home + "\nLOADSAVEPATH=" + home + "\nUPLOADEDPATH=" + home +
                "\n\n[MULTILANGUE]\nLANGUEDEFAUT=\n\n[POINT]\nAVSA=1\n");

  EXPECT_EQ(ctx.PanelType(), 7);
  EXPECT_EQ(ctx.ComPort(), 1);
  EXPECT_FALSE(ctx.Trace());
  EXPECT_FALSE(ctx.Log());
  EXPECT_TRUE(ctx.Avsa());
  EXPECT_EQ(ctx.LangueDefaut(), "");
  EXPECT_EQ(ctx.LoadSavePath(), home);
  EXPECT_EQ(ctx.SaveAsPath(), home);
  EXPECT_EQ(ctx.UploadedPath(), home);
  EXPECT_EQ(ctx.HelpFilePath(), platform::ProgramFolder() + "/Help.html");
  // Until FreeContexte, GetContexte keeps returning the same object, checked here by address.
  EXPECT_EQ(&GetContexte(), &ctx);  // one context

  // The empty language written at the first start reads back empty, not as the default.
  EXPECT_EQ(Restart().LangueDefaut(), "");
}

TEST_F(ContexteTest, HandWrittenSettingsAreReadAndSurviveTheWriteBack) {
  // Mixed-case section and key names, spaces around '=', CRLF line ends, a comment and an unknown
  // section. Together they check that reading ignores case and that the write-back keeps the text
  // as written.
  const std::string original =
      "; kept by hand\r\n"
      "[general]\r\n"
      "com=3\r\n"
      "TRACE=1\r\n"
      "log = 1\r\n"
      "[LABELS]\r\n"
      "SHOWZONE=1\r\n"
      "Layout=Sheet 3x8\r\n"
      "[Point]\r\n"
      "Avsa=0\r\n";
  WriteSettingsFile(original);
  TContexte& ctx = GetContexte();
  EXPECT_EQ(ctx.ComPort(), 3);
  EXPECT_TRUE(ctx.Trace());
  EXPECT_TRUE(ctx.Log());
  EXPECT_FALSE(ctx.Avsa());
  EXPECT_EQ(ctx.LangueDefaut(), "LANGUE_ANGLAIS");  // missing key: its default
  EXPECT_EQ(ctx.LoadSavePath(), home_.Path());

  // Only COM and the language change. Everything else the file holds, or lacks, must come back
  // untouched.
  ctx.SetComPort(4);
  ctx.SetLangueDefaut("LANGUE_FRANCAIS");
  FreeContexte();
  // Only what changed: COM in place, the language in a new section; no default is added.
  std::string expected = original;
  // "com=3" is 5 characters, so only that line's value changes, and its lowercase spelling is
  // kept.
  expected.replace(expected.find("com=3"), 5, "com=4");
  // The new section is appended after the last line, using the file's own CRLF line ends, with a
  // blank line before it.
  expected += "\r\n[MULTILANGUE]\r\nLANGUEDEFAUT=LANGUE_FRANCAIS\r\n";
  EXPECT_EQ(ReadWholeFile(home_.SettingsFile()), expected);

  TContexte& again = GetContexte();
  EXPECT_EQ(again.ComPort(), 4);
  EXPECT_TRUE(again.Trace());
  EXPECT_FALSE(again.Avsa());
}

TEST_F(ContexteTest, RememberedFoldersMustBeAbsoluteExistingFolders) {
  const std::string home = home_.Path();
  const std::string docs = home + "/docs";
  fs::create_directories(docs);
  fs::create_directories(home + "/.config");
  // The user-dirs file points the documents folder at home/docs. A rejected folder therefore falls
  // back to docs, not to the home, which tells the two cases apart.
  std::ofstream(home + "/.config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/docs\"\n";
  fs::create_directories(home + "/sites");
  std::ofstream(home + "/file") << "x";
  oldCwd_ = fs::current_path();
  fs::current_path(home);  // so that "sites" exists as a relative folder too

  struct Case {
    std::string value;
    std::string expected;
  };
  // Each value goes into all three folder keys. Only an absolute path naming an existing folder
  // other than the root is kept, and a trailing slash is dropped (home/sites/ reads back as
  // home/sites). Root, empty, relative, missing and plain-file values all give docs. "sites" and
  // "./sites" do exist from the current directory but are still refused.
  const Case cases[] = {
      {home + "/sites", home + "/sites"},
      {home + "/sites/", home + "/sites"},
      {"/", docs},
      {"//", docs},
      {"", docs},
      {"sites", docs},
      {"./sites", docs},
      {home + "/missing", docs},
      {home + "/file", docs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.value + "'");
    // Freeing writes the previous case's values back; WriteSettingsFile then overwrites that file,
    // so each case starts from its own text only.
    FreeContexte();
    WriteSettingsFile("[GENERAL]\nLOADSAVEPATH=" + c.value + "\nSAVE_AS_PATH=" + c.value +
                      "\nUPLOADEDPATH=" + c.value + "\n");
    TContexte& ctx = GetContexte();
    EXPECT_EQ(ctx.DocumentsFolder(), docs);
    EXPECT_EQ(ctx.LoadSavePath(), c.expected);
    EXPECT_EQ(ctx.SaveAsPath(), c.expected);
    EXPECT_EQ(ctx.UploadedPath(), c.expected);
  }
}

TEST_F(ContexteTest, FoldersRememberedFromFilePaths) {
  const std::string home = home_.Path();
  fs::create_directories(home + "/a");
  fs::create_directories(home + "/gone");
  oldCwd_ = fs::current_path();
  fs::current_path(home);
  // The setters take a file path and keep the folder it lies in.
  TContexte& ctx = GetContexte();

  struct Case {
    std::string filePath;
    std::string expected;  // LOADSAVEPATH afterwards
  };
  // A file with no folder part, or one in the root, leaves LOADSAVEPATH as it was. A relative path
  // with a folder part (a/site.srd) is resolved against the current directory, the home here.
  const Case cases[] = {
      {home + "/a/site.srd", home + "/a"},
      {home + "/missing/site.srd", home + "/a"},  // unchanged
      {"/site.srd", home + "/a"},
      {"site.srd", home + "/a"},
      {home + "/gone/site.srd", home + "/gone"},
      {"a/site.srd", home + "/a"},  // relative: against the current directory
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filePath);
    ctx.SetLoadSavePath(c.filePath);
    EXPECT_EQ(ctx.LoadSavePath(), c.expected);
  }
  // Both are set while home/gone still exists, so both keep it.
  ctx.SetSaveAsPath(home + "/gone/x.srd");
  ctx.SetUploadedPath(home + "/gone/x.srd");
  EXPECT_EQ(ctx.SaveAsPath(), home + "/gone");
  fs::remove(home + "/gone");
  // The getter checks the folder each time it is read. Once the folder is removed, UploadedPath
  // reports the documents folder, which is the home here.
  EXPECT_EQ(ctx.UploadedPath(), home);  // a folder deleted meanwhile falls back
  // A file in the removed folder is now refused, and LOADSAVEPATH keeps home/a.
  ctx.SetLoadSavePath(home + "/gone/x.srd");
  EXPECT_EQ(ctx.LoadSavePath(), home + "/a");

  TContexte& again = Restart();
  EXPECT_EQ(again.LoadSavePath(), home + "/a");
  // SAVE_AS_PATH still names the removed folder at the restart, so reading it falls back to the
  // home.
  EXPECT_EQ(again.SaveAsPath(), home);  // its folder went away before the restart
}

TEST_F(ContexteTest, ConfigurationFolderFromTheEnvironment) {
  const std::string xdg = home_.Path() + "/xdg";
  ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
  // XDG_CONFIG_HOME takes the place of home/.config as the parent of the Korvanex folder, and that
  // folder is created when missing.
  EXPECT_EQ(Restart().SettingsFilePath(), xdg + "/Korvanex/Korvanex.ini");
  EXPECT_TRUE(fs::exists(xdg + "/Korvanex/Korvanex.ini"));

  // A configuration folder that cannot exist: the settings go to the documents folder.
  std::ofstream(home_.Path() + "/plain") << "x";
  ::setenv("XDG_CONFIG_HOME", (home_.Path() + "/plain/cfg").c_str(), 1);
  CollectErrors();
  TContexte& ctx = Restart();
  EXPECT_EQ(ctx.SettingsFolder(), home_.Path());
  EXPECT_EQ(ctx.SettingsFilePath(), home_.Path() + "/Korvanex.ini");
  EXPECT_TRUE(fs::exists(home_.Path() + "/Korvanex.ini"));
  // Falling back to the documents folder is silent: no settings error reaches the collector.
  EXPECT_TRUE(errors_.empty());
}

TEST_F(ContexteTest, UnwritableSettingsAreReportedOnceAndNothingThrows) {
  CollectErrors();
  // From here on, every settings write fails with ENOSPC.
  platform::SetWriteFaultForTests(0, ENOSPC);
  // The message joins, with CRLF, a fixed line, the file path followed by " :", and the system
  // text for ENOSPC.
  const std::string expected =
      "Unable to write the settings file\r\n" + home_.SettingsFile() + " :\r\n" + std::strerror(ENOSPC);

  // At the first start, with no settings file yet: the program goes on with defaults, and
  // the failure waits for the main window to tell it.
  TContexte* ctx = nullptr;
  // The failed write of the defaults must not throw out of GetContexte. The text is kept in
  // StartWriteProblem instead.
  ASSERT_NO_THROW(ctx = &GetContexte());
  EXPECT_EQ(ctx->ComPort(), 1);
  EXPECT_EQ(ctx->StartWriteProblem(), expected);
  EXPECT_TRUE(errors_.empty());
  // A failed write leaves no settings file behind.
  EXPECT_FALSE(fs::exists(home_.SettingsFile()));

  // Untold, the shut-down's failure (the defaults are still due) is reported.
  EXPECT_NO_THROW(FreeContexte());
  // The start's problem was never marked as told, so exactly one message arrives, the same as the
  // start's.
  EXPECT_EQ(errors_, std::vector<std::string>{expected});

  // Told at the start, it is not reported again.
  errors_.clear();
  // A new start fails again. SetWriteProblemTold marks that failure as shown, and the COM change
  // gives the shut-down something to write, which fails without a second report.
  GetContexte().SetWriteProblemTold();
  GetContexte().SetComPort(2);
  EXPECT_NO_THROW(FreeContexte());
  EXPECT_TRUE(errors_.empty());
  // With the fault lifted, a new start writes the file and has no problem to report.
  platform::SetWriteFaultForTests(-1, 0);
  EXPECT_TRUE(GetContexte().StartWriteProblem().empty());
  EXPECT_TRUE(fs::exists(home_.SettingsFile()));
}

TEST_F(ContexteTest, PanelTypeRules) {
  struct Case {
    int type;
    bool evacuation, fscVariants, fsc, fscCie, t23, t45, t61011, t11, t7;
    int relays, crc;
  };
  // One row per panel type from 1 to 11: each predicate's expected answer, the on-board relay
  // count and the CRC variant. Evacuation modes and option C evacuation always agree here. Types
  // 3, 5 and 9 have 4 relays; every other type has 5.
  const Case cases[] = {
      {1, false, false, false, false, false, false, false, false, false, 5, 0},
      {2, false, true, true, false, true, false, false, false, false, 5, 1},
      {3, false, true, false, true, true, false, false, false, false, 4, 1},
      {4, false, true, true, false, false, true, false, false, false, 5, 3},
      {5, false, true, false, true, false, true, false, false, false, 4, 3},
      {6, true, false, false, false, false, false, true, false, false, 5, 3},
      {7, true, false, false, false, false, false, false, false, true, 5, 1},
      {8, false, true, true, false, false, false, false, false, false, 5, 2},
      {9, false, true, false, true, false, false, false, false, false, 4, 2},
      {10, true, false, false, false, false, false, true, false, false, 5, 0},
      {11, true, false, false, false, false, false, true, true, false, 5, 0},
  };
  TContexte& ctx = GetContexte();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    ctx.SetCurrentPanelType(static_cast<std::uint8_t>(c.type));
    EXPECT_EQ(ctx.HasEvacuationModes(), c.evacuation);
    EXPECT_EQ(ctx.HasOptionCEvacuation(), c.evacuation);
    EXPECT_EQ(ctx.HasFscVariants(), c.fscVariants);
    EXPECT_EQ(ctx.IsFscVariant(), c.fsc);
    EXPECT_EQ(ctx.IsFscCieVariant(), c.fscCie);
    EXPECT_EQ(ctx.IsType2Or3(), c.t23);
    EXPECT_EQ(ctx.IsType4Or5(), c.t45);
    EXPECT_EQ(ctx.IsType6Or10Or11(), c.t61011);
    EXPECT_EQ(ctx.IsType11(), c.t11);
    EXPECT_EQ(ctx.IsType7(), c.t7);
    EXPECT_EQ(ctx.OnBoardRelayCount(), c.relays);
    EXPECT_EQ(ctx.CrcVariant(), c.crc);
    // Every byte value is tried. A type is compatible with itself and, for the pairs 2/3, 4/5 and
    // 8/9, with its partner. All other values are refused, including 0 and everything above 11.
    for (int other = 0; other < 256; ++other) {
      // partner[t] is the other member of t's pair, or 0 when t has none; index 0 is never a
      // tested type.
      const int partner[] = {0, 0, 3, 2, 5, 4, 0, 0, 9, 8, 0, 0};
      EXPECT_EQ(ctx.IsCompatible(static_cast<std::uint8_t>(other)), other == c.type || (partner[c.type] != 0 && other == partner[c.type]))
          << other;
    }
  }
}

TEST_F(ContexteTest, SwitchingThePanelType) {
  TContexte& ctx = GetContexte();
  struct SetCase {
    int current, requested;
    bool accepted;
    int after;
  };
  // SetPanelType accepts the current type or its partner (2/3, 8/9). For any other request (7 to
  // 3, 4 to 6, 1 to 10) it returns false and leaves the type unchanged.
  const SetCase sets[] = {{7, 7, true, 7}, {7, 3, false, 7}, {2, 3, true, 3}, {3, 2, true, 2},
                          {9, 8, true, 8}, {4, 6, false, 4}, {1, 10, false, 1}};
  for (const SetCase& c : sets) {
    ctx.SetCurrentPanelType(static_cast<std::uint8_t>(c.current));
    EXPECT_EQ(ctx.SetPanelType(static_cast<std::uint8_t>(c.requested)), c.accepted) << c.current << "->" << c.requested;
    EXPECT_EQ(ctx.PanelType(), c.after);
  }
  struct FscCase {
    int current;
    bool security;
    int after;
  };
  // SelectFscVariant moves within a pair. True picks the odd member (2 to 3, 4 to 5, 8 to 9) and
  // false the even one (3 to 2, 5 to 4, 9 to 8). A member already chosen stays, and so do types
  // without a pair (1, 6, 7, 11).
  const FscCase variants[] = {{2, true, 3}, {3, true, 3}, {4, true, 5}, {8, true, 9}, {3, false, 2},
                              {5, false, 4}, {9, false, 8}, {8, false, 8}, {7, true, 7}, {7, false, 7},
                              {1, true, 1}, {6, true, 6}, {11, false, 11}};
  for (const FscCase& c : variants) {
    ctx.SetCurrentPanelType(static_cast<std::uint8_t>(c.current));
    ctx.SelectFscVariant(c.security);
    EXPECT_EQ(ctx.PanelType(), c.after) << c.current << (c.security ? " +fsc" : " -fsc");
  }
  ctx.SetInstallerMode(true);  // does nothing
  // SettingsFlag still reads true after the call.
  EXPECT_TRUE(ctx.SettingsFlag());
}

TEST_F(ContexteTest, VersionFromTheBuild) {
  TContexte& ctx = GetContexte();
  EXPECT_EQ(ctx.VersionMajor(), platform::kVersionMajor);
  EXPECT_EQ(ctx.VersionMinor(), platform::kVersionMinor);
  char expected[32];
  // The major number is padded to two places and the minor to two digits: major 3, minor 7 gives "
  // 3.07".
  std::snprintf(expected, sizeof expected, "%2d.%02d", platform::kVersionMajor, platform::kVersionMinor);
  std::string text = expected;
  // A release below 100 appends B and its number, so release 12 gives " 3.07B12". From 100 up the
  // text is the version alone.
  if (platform::kVersionRelease < 100) text += "B" + std::to_string(platform::kVersionRelease);
  EXPECT_EQ(ctx.VersionText(), text);
}

TEST_F(ContexteTest, OnlyTheSessionsChangesAreWrittenBackAndInPlace) {
  const std::string home = home_.Path();
  fs::create_directories(home + "/sites");
  // The file mixes CRLF and LF and ends without a line end. It has a line with no '=', non-numbers
  // for TRACE and AVSA, a missing folder, a relative path, an unknown key and section, and an
  // unlisted language, all of which must survive a write-back.
  const std::string original =
      "; my settings\r\n"
      "junk without an equals sign\r\n"
      "[GENERAL]\r\n"
      "COM = 2\r\n"
      "TRACE=yes\r\n"
      "LOADSAVEPATH=" +
      home +
      "/gone\r\n"
      "SAVE_AS_PATH=relative\r\n"
      "UPLOADEDPATH=" +
      home +
      "/sites\r\n"
      "Custom=kept\r\n"
      "[MULTILANGUE]\n"
      "LANGUEDEFAUT=LANGUE_KLINGON\n"
      "[POINT]\r\n"
      "AVSA=banana\r\n"
      "[FUTURE]\r\n"
      "x=1";  // no line ending
  WriteSettingsFile(original);

  // A start that uses other values in place of some, and an exit without a change.
  TContexte& ctx = GetContexte();
  using Why = TIgnoredSetting::Why;
  struct Seen {
    Why why;
    std::size_t line;
    std::string text, used;
    bool operator==(const Seen&) const = default;
  };
  std::vector<Seen> seen;
  // Each ignored line is reported with its 1-based line number, its text as written and the value
  // used in its place. The "used" value is empty for a line that is no setting at all.
  for (const TIgnoredSetting& s : ctx.IgnoredSettings()) seen.push_back({s.why, s.line, s.text, s.used});
  EXPECT_EQ(seen, (std::vector<Seen>{{Why::NotASetting, 2, "junk without an equals sign", ""},
                                     {Why::NotANumber, 5, "TRACE=yes", "0"},
                                     {Why::NoSuchFolder, 6, "LOADSAVEPATH=" + home + "/gone", home},
                                     {Why::NotFullPath, 7, "SAVE_AS_PATH=relative", home},
                                     {Why::NotANumber, 13, "AVSA=banana", "1"}}));
  EXPECT_EQ(ctx.ComPort(), 2);
  EXPECT_TRUE(ctx.StartWriteProblem().empty());
  ctx.UseLangueDefaut("LANGUE_ANGLAIS");  // as the main window's first paint does
  EXPECT_EQ(ctx.UploadedPath(), home + "/sites");
  FreeContexte();
  // A session that calls no setter writes back the very bytes that were read, ignored lines
  // included.
  EXPECT_EQ(ReadWholeFile(home_.SettingsFile()), original);

  // A change rewrites its own line only; setting a value the start did not use writes it,
  // even where it equals the value used in its place.
  GetContexte().SetComPort(5);
  FreeContexte();
  std::string expected = original;
  // "COM = 2" is 7 characters; the spaces around '=' are kept.
  expected.replace(expected.find("COM = 2"), 7, "COM = 5");
  EXPECT_EQ(ReadWholeFile(home_.SettingsFile()), expected);

  // Setting COM to the 5 it already holds changes nothing. LOADSAVEPATH gets the home, the folder
  // of home/site.srd. AVSA is set to the true that was used in place of banana, which is still
  // written because banana itself was never used.
  GetContexte().SetComPort(5);  // unchanged
  GetContexte().SetLoadSavePath(home + "/site.srd");
  GetContexte().SetAvsa(true);
  FreeContexte();
  // home.size() + 5 covers the home followed by "/gone", so that line now holds the home alone.
  expected.replace(expected.find(home + "/gone"), home.size() + 5, home);
  expected.replace(expected.find("AVSA=banana"), 11, "AVSA=1");
  EXPECT_EQ(ReadWholeFile(home_.SettingsFile()), expected);
  // An unknown language value still reads back as it was written.
  EXPECT_EQ(GetContexte().LangueDefaut(), "LANGUE_KLINGON");
}

// Run as a user whom permissions bind (nobody in place of root): the start tells why the
// settings cannot be saved without touching the file; once told, the shut-down is silent.
TEST_F(ContexteTest, SettingsThatCannotBeSavedAreFoundAtTheStart) {
  // The test is skipped, with the reason WhyNoUnprivilegedUser gives, when no unprivileged user is
  // available to switch to.
  if (const std::string why = WhyNoUnprivilegedUser(); !why.empty()) GTEST_SKIP() << why;
  const std::string file = home_.SettingsFile();
  const std::string folder = fs::path(file).parent_path();
  struct Case {
    const char* name;
    std::function<void()> setUp;
    std::string cause;  // empty: nothing stands in the way
  };
  const std::string settings = "[GENERAL]\nCOM=3\n";
  // Each case blocks saving in its own way and gives the cause expected inside the start's
  // message. Where reading is denied, the cause is the system text for EACCES.
  const Case cases[] = {
      {"a folder in its place", [&] { fs::create_directories(file); }, platform::LoadStr(9566)},
      {"a read-only file",
       [&] {
         WriteSettingsFile(settings);
         fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
       },
       platform::LoadStr(9567)},
      {"a file that cannot be read",
       [&] {
         WriteSettingsFile(settings);
         fs::permissions(file, fs::perms::owner_write);
       },
       std::strerror(EACCES)},
      {"a read-only folder, no file yet", [&] { fs::create_directories(folder); }, platform::LoadStr(9568)},
      // The user's own file is written in place where no new file may be made.
      {"a read-only folder, a writable file", [&] { WriteSettingsFile(settings); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts with no .config at all, so one case's file or folder never carries into the
    // next.
    fs::remove_all(home_.Path() + "/.config");
    c.setUp();
    // The scratch folders become nobody's, reachable and with the settings folder read-only.
    fs::permissions(home_.Path() + "/..", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    for (const std::string& p : {home_.Path() + "/..", home_.Path(), home_.Path() + "/.config", folder, file}) {
      // A path the case did not create, such as a file not yet written, may be missing.
      ASSERT_TRUE(GiveToNobody(p) || errno == ENOENT) << p;
    }
    // The settings folder loses write permission, so no new file can be made in it. A file already
    // there keeps its own permissions.
    fs::permissions(folder,
                    fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec);
    // Kept to check afterwards that a failed start and shut-down left the file's bytes alone.
    const std::string before = fs::is_regular_file(file) ? ReadWholeFile(file) : "";

    // The body runs as nobody and appends each failed check to the report it returns;
    // "unreachable" flags a home that nobody cannot enter.
    const ChildEnd end = RunAsNobody([&]() -> std::string {
      if (::access(home_.Path().c_str(), X_OK) != 0) return "unreachable";  // TMPDIR kept it out of reach
      std::string report;
      std::vector<std::string> errors;
      SetSettingsErrorHandler([&](const std::string& message) { errors.push_back(message); });
      TContexte& ctx = GetContexte();
      // The start's message is FmtLoadStr(9501) filled with the file path and the cause. An empty
      // cause means the start must find no problem.
      const std::string expected = c.cause.empty() ? "" : platform::FmtLoadStr(9501, {file, c.cause});
      if (ctx.StartWriteProblem() != expected) report += "start: \"" + ctx.StartWriteProblem() + "\"; ";
      // Marking the problem as told must keep the failing shut-down that follows silent.
      if (!expected.empty()) ctx.SetWriteProblemTold();
      ctx.SetComPort(7);
      FreeContexte();
      if (!errors.empty()) report += "told again: " + errors.front() + "; ";
      // Where saving works, there is no untold failure left to check.
      if (expected.empty()) return report;
      // Untold, a failing shut-down tells it, once.
      GetContexte().SetComPort(8);
      FreeContexte();
      if (errors.size() != 1) report += "not told once at shut-down; ";
      return report;
    });
    // Write permission comes back, so the next case's remove_all can clear the folder.
    fs::permissions(folder, fs::perms::owner_all);
    if (end.report == "unreachable") GTEST_SKIP() << "nobody cannot reach the scratch folder under TMPDIR";
    EXPECT_TRUE(end.Ok()) << end.Describe();
    // With a folder in the file's place, there is no file content to compare.
    if (!fs::is_regular_file(file)) continue;
    if (c.cause.empty()) {
      // Where saving works, COM 3 became 7 in place and nothing else changed.
      EXPECT_EQ(ReadWholeFile(file), "[GENERAL]\nCOM=7\n");
    } else {
      // A save that could not happen left the file exactly as it was.
      EXPECT_EQ(ReadWholeFile(file), before);
    }
  }
}
