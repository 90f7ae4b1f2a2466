/*
 * Tests the path helpers in platform::Paths: string splitting and joining of POSIX paths, file and
 * folder checks in a temporary folder, and user folders derived from HOME, XDG_CONFIG_HOME and the
 * user-dirs file. PathsOnDisk points HOME at a fresh folder and unsets XDG_CONFIG_HOME through
 * ScopedEnv members, so each test starts from a known environment.
 */
#include "platform/Paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

namespace fs = std::filesystem;
using namespace platform;

TEST(Paths, ComponentsOfAPath) {
  struct Case {
    const char* path;
    const char* filePath;
    const char* dir;
    const char* name;
    const char* ext;
    const char* asBak;
  };
  // ExtractFilePath keeps the trailing slash and ExtractFileDir drops it except for "/". The
  // extension is taken from the last dot in the name only, so "/a.d/b" has none and ".srd" is its
  // own extension. ChangeFileExt replaces that extension or appends one.
  const Case cases[] = {
      {"/a/b.srd", "/a/", "/a", "b.srd", ".srd", "/a/b.bak"},
      {"/b.srd", "/", "/", "b.srd", ".srd", "/b.bak"},
      {"b.srd", "", "", "b.srd", ".srd", "b.bak"},
      {"/a.d/b", "/a.d/", "/a.d", "b", "", "/a.d/b.bak"},
      {"/a/b.tar.gz", "/a/", "/a", "b.tar.gz", ".gz", "/a/b.tar.bak"},
      {"/a/b/", "/a/b/", "/a/b", "", "", "/a/b/.bak"},
      {"/a/.srd", "/a/", "/a", ".srd", ".srd", "/a/.bak"},
      {"", "", "", "", "", ".bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtractFilePath(c.path), c.filePath);
    EXPECT_EQ(ExtractFileDir(c.path), c.dir);
    EXPECT_EQ(ExtractFileName(c.path), c.name);
    EXPECT_EQ(ExtractFileExt(c.path), c.ext);
    EXPECT_EQ(ChangeFileExt(c.path, ".bak"), c.asBak);
  }
}

TEST(Paths, SeparatorsAndJoining) {
  EXPECT_EQ(ExcludeTrailingSeparator("/a/b/"), "/a/b");
  EXPECT_EQ(ExcludeTrailingSeparator("/a/b"), "/a/b");
  EXPECT_EQ(ExcludeTrailingSeparator("/"), "/");
  EXPECT_EQ(ExcludeTrailingSeparator(""), "");
  EXPECT_EQ(JoinPath("/a", "b.srd"), "/a/b.srd");
  EXPECT_EQ(JoinPath("/a/", "b.srd"), "/a/b.srd");
  EXPECT_EQ(JoinPath("/", "b.srd"), "/b.srd");
  EXPECT_EQ(JoinPath("", "b.srd"), "b.srd");
}

class PathsOnDisk : public ::testing::Test {
 protected:
  // Rewrites ~/.config/user-dirs.dirs with one assignment under a header comment, as each
  // DocumentsFolder case needs.
  void WriteUserDirs(const std::string& line) {
    fs::create_directories(dir_ + "/.config");
    std::ofstream(dir_ + "/.config/user-dirs.dirs") << "# written by xdg-user-dirs-update\n" << line << "\n";
  }

  TempFolder folder_{"paths"};
  const std::string dir_ = folder_.Path();
  // Declared after dir_, so the folder exists before HOME points at it.
  const ScopedEnv home_{"HOME", dir_};
  const ScopedEnv configHome_{"XDG_CONFIG_HOME", nullptr};
};

TEST_F(PathsOnDisk, FoldersAndFiles) {
  const std::string file = dir_ + "/f.srd";
  std::ofstream(file) << "x";
  EXPECT_TRUE(FileExists(file));
  // FileExists is false for a folder and DirectoryExists is false for a file; both are false for
  // an empty path.
  EXPECT_FALSE(FileExists(dir_));
  EXPECT_FALSE(FileExists(""));
  EXPECT_TRUE(DirectoryExists(dir_));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(DirectoryExists(""));

  EXPECT_TRUE(CreateDir(dir_ + "/one"));
  EXPECT_TRUE(CreateDir(dir_ + "/one"));  // already there
  // CreateDir makes one level only, while CreateDirs makes every level and accepts a trailing
  // slash.
  EXPECT_FALSE(CreateDir(dir_ + "/two/three"));
  EXPECT_TRUE(CreateDirs(dir_ + "/two/three/"));
  EXPECT_TRUE(DirectoryExists(dir_ + "/two/three"));
  EXPECT_FALSE(CreateDir(file));

  EXPECT_TRUE(CopyFileAtomic(file, dir_ + "/one/copy.srd"));
  EXPECT_TRUE(FileExists(dir_ + "/one/copy.srd"));
  // A failed copy leaves the earlier copy in place.
  EXPECT_FALSE(CopyFileAtomic(dir_ + "/missing", dir_ + "/one/copy.srd"));
  EXPECT_TRUE(FileExists(dir_ + "/one/copy.srd"));

  EXPECT_TRUE(DeleteFileAt(file));
  // A second delete of the same file fails, and FileDate is empty for a missing file.
  EXPECT_FALSE(DeleteFileAt(file));
  EXPECT_TRUE(FileDate(dir_ + "/one/copy.srd").has_value());
  EXPECT_FALSE(FileDate(file).has_value());
}

TEST_F(PathsOnDisk, UserFolders) {
  EXPECT_EQ(HomeFolder(), dir_);
  EXPECT_EQ(ConfigHomeFolder(), dir_ + "/.config");
  // Without a user-dirs file, Documents is the home folder itself.
  EXPECT_EQ(DocumentsFolder(), dir_);

  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente/\"");
  // $HOME is expanded and the trailing slash dropped.
  EXPECT_EQ(DocumentsFolder(), dir_ + "/Dokumente");
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/\"");  // disabled: the home folder
  EXPECT_EQ(DocumentsFolder(), dir_);
  WriteUserDirs("XDG_DOCUMENTS_DIR=\"/srv/docs\"");
  EXPECT_EQ(DocumentsFolder(), "/srv/docs");

  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(ConfigHomeFolder(), dir_ + "/.config");
  ::setenv("XDG_CONFIG_HOME", (dir_ + "/cfg/").c_str(), 1);
  // An absolute value is used, with its trailing slash dropped.
  EXPECT_EQ(ConfigHomeFolder(), dir_ + "/cfg");

  EXPECT_FALSE(ProgramFolder().empty());
  // ProgramFolder is the folder that holds ProgramFile.
  EXPECT_EQ(ExtractFileDir(ProgramFile()), ProgramFolder());
  EXPECT_EQ(CurrentDirectory(), fs::current_path().string());
}
