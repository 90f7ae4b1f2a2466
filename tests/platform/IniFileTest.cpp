/*
 * Tests platform::IniFile, which loads an INI file into memory on construction, answers reads from
 * that copy and writes edits back through UpdateFile. Rewrite is the common path: it puts known
 * bytes on disk, applies an edit, saves, and checks that Modified is false afterwards. It then
 * returns the bytes on disk so tests can compare exact text. Reads fold ASCII case in section and
 * key names, trim blanks, strip one pair of matching quotes and let the first duplicate win.
 * Writes change only the affected line and keep comments, unread lines, line endings and a
 * byte-order mark. Failed loads and saves use the write fault shared with AtomicFile, and TearDown
 * clears it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/AtomicFile.h"
#include "platform/IniFile.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using platform::IniFile;
using Keys = std::vector<std::string>;

class IniFileTest : public ::testing::Test {
 protected:
  void TearDown() override { platform::SetWriteFaultForTests(-1, 0); }

  void Put(const std::string& data) const { std::ofstream(path_, std::ios::binary) << data; }
  std::string Get() const { return ReadWholeFile(path_); }
  // Applies edit to a file holding before and returns what lands on disk.
  template <typename Edit>
  std::string Rewrite(const std::string& before, Edit edit) {
    Put(before);
    // Constructed after Put, so it loads exactly the given bytes.
    IniFile ini(path_);
    edit(ini);
    std::string error;
    EXPECT_TRUE(ini.UpdateFile(&error)) << error;
    EXPECT_FALSE(ini.Modified());
    return Get();
  }

  TempFolder folder_{"ini"};
  const std::string path_ = folder_.Sub("test.ini");
};

TEST_F(IniFileTest, ReadsLikeTheProfileFunctions) {
  // Covers a key before any section, padded names, quotes, '=' and ';' inside a value, comment
  // lines, a line without '=', an empty key, a section repeated in other case and a key with a
  // non-ASCII byte.
  Put(
      "top=before any section\n"
      "[Port]\n"
      "com=3\n"
      "  Baud  =  9600  \n"
      "Name=\"  quoted  \"\n"
      "Single='x y'\n"
      "Mixed=\"abc'\n"
      "Eq=a=b ; not a comment\n"
      ";Hidden=1\n"
      "#Hash=1\n"
      "just some text\n"
      "=orphan\n"
      "Empty=\n"
      "Com=4\n"
      "[ Other ]\n"
      "k=other\n"
      "[PORT]\n"
      "Late=merged\n"
      "\xC4=upper umlaut\n");
  IniFile ini(path_);

  struct Case {
    const char* section;
    const char* key;
    const char* expected;  // nullptr: missing, reads as the default
  };
  // A ';' in mid-value is not a comment. "[ Other ]" matches "Other", so blanks inside the
  // brackets are trimmed. "top" lies before any section and reads as missing even with section "".
  const Case cases[] = {
      {"PORT", "COM", "3"},  // case-insensitive, first duplicate wins
      {"port", "baud", "9600"},
      {"Port", "Name", "  quoted  "},
      {"Port", "Single", "x y"},
      {"Port", "Mixed", "\"abc'"},
      {"Port", "Eq", "a=b ; not a comment"},
      {"Port", "Empty", ""},
      {"Port", "Hidden", nullptr},
      {"Port", "#Hash", nullptr},
      {"Port", "just some text", nullptr},
      {"Port", "", nullptr},
      {"", "top", nullptr},
      {"Other", "K", "other"},
      {"Other", "com", nullptr},
      {"Port", "late", "merged"},
      {"Port", "\xC4", "upper umlaut"},
      {"Port", "\xE4", nullptr},  // only ASCII folds
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    // A missing key returns the default as given, and ValueExists agrees with the read in every
    // case.
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<def>"), c.expected ? c.expected : "<def>");
    EXPECT_EQ(ini.ValueExists(c.section, c.key), c.expected != nullptr);
  }
  EXPECT_EQ(ini.ReadInteger("PORT", "COM", 0), 3);
  // Keys come back in file order, spelled as first written, with the second [PORT] block merged in
  // and the later duplicate Com left out.
  EXPECT_EQ(ini.ReadSection("port"), (Keys{"com", "Baud", "Name", "Single", "Mixed", "Eq", "Empty",
                                           "Late", "\xC4"}));
  EXPECT_FALSE(ini.Modified());
}

TEST_F(IniFileTest, IntegersAndBooleans) {
  struct Case {
    const char* text;
    int expected;  // -99 is the default
  };
  // Accepts decimal, and '$' or 0x hexadecimal with an optional sign, within 32 bits; hex wraps,
  // so $FFFFFFFF reads as -1. Decimal overflow, trailing junk, empty or bare prefixes, decimals
  // and a blank after the sign give the default. Quotes are stripped before parsing.
  const Case cases[] = {
      {"42", 42},          {"-7", -7},          {"+5", 5},
      {"$1F", 31},         {"0x1f", 31},        {"0X1F", 31},
      {"-$10", -16},       {"$FFFFFFFF", -1},   {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},         {"2147483648", -99},
      {"$100000000", -99}, {"12abc", -99},      {"abc", -99},
      {"", -99},           {"0x", -99},         {"$", -99},
      {"1.5", -99},        {"- 5", -99},        {"\"12\"", 12},
  };
  // One key per case, k0, k1 and so on, so a single file holds every input.
  std::string text = "[N]\n";
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    text += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
  }
  Put(text);
  IniFile ini(path_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].text);
    EXPECT_EQ(ini.ReadInteger("N", "k" + std::to_string(i), -99), cases[i].expected);
  }

  // Any nonzero integer reads as true. A non-number falls back to the default, so "word" reads as
  // whichever default is given.
  Put("[B]\none=1\nzero=0\nfive=5\nword=true\n");
  IniFile b(path_);
  EXPECT_TRUE(b.ReadBool("B", "one", false));
  EXPECT_FALSE(b.ReadBool("B", "zero", true));
  EXPECT_TRUE(b.ReadBool("B", "five", false));
  EXPECT_TRUE(b.ReadBool("B", "word", true));
  EXPECT_FALSE(b.ReadBool("B", "word", false));
  EXPECT_TRUE(b.ReadBool("B", "missing", true));
}

// Edits made through differently cased names must change only the value text. The line's padding,
// the quotes around the old value and every other byte stay the same.
TEST_F(IniFileTest, WriteBackChangesOnlyTheWrittenLine) {
  const std::string before =
      "; Hand-written notes\n"
      "\n"
      "[Com]\n"
      "  Port = 1\n"
      "Quoted = \"old\"\n"
      "# keep this\n"
      "\n"
      "[LABELS]\n"
      "Label1=First\n"
      "weird line\n"
      "Label1=Second\n";
  const std::string after = Rewrite(before, [](IniFile& ini) {
    ini.WriteInteger("COM", "port", 2);
    ini.WriteString("com", "QUOTED", "new value");
  });
  std::string expected = before;
  // 10 is the length of "  Port = 1", so only the digit changes.
  expected.replace(expected.find("  Port = 1"), 10, "  Port = 2");
  // 5 covers "old" with its quotes; the new value is expected inside quotes again.
  expected.replace(expected.find("\"old\""), 5, "\"new value\"");
  EXPECT_EQ(after, expected);
}

TEST_F(IniFileTest, NewKeysAndSectionsGoWhereExpected) {
  struct Case {
    const char* name;
    std::string before;
    std::string expected;
  };
  // A new key goes after the section's last key, ahead of any comments and blanks that follow it.
  // A missing section is appended after one blank line, with no second blank when the file already
  // ends in one. A missing final newline is added first, and a CRLF file gets CRLF on every new
  // line.
  const Case cases[] = {
      {"key after the section's last key, before its trailing comment",
       "[A]\nx=1\n; about B\n\n[B]\ny=2\n",
       "[A]\nx=1\nNew=v\n; about B\n\n[B]\ny=2\n"},
      {"key right after the header of a section without keys",
       "[A]\n\n[B]\n", "[A]\nNew=v\n\n[B]\n"},
      {"missing section appended after a blank line", "[B]\ny=2\n",
       "[B]\ny=2\n\n[A]\nNew=v\n"},
      {"no second blank line", "[B]\ny=2\n\n", "[B]\ny=2\n\n[A]\nNew=v\n"},
      {"unterminated last line", "[B]\ny=2", "[B]\ny=2\n\n[A]\nNew=v\n"},
      {"new file", "", "[A]\nNew=v\n"},
      {"CRLF kept for old and new lines", "[A]\r\nx=1\r\n[B]\r\ny=2",
       "[A]\r\nx=1\r\nNew=v\r\n[B]\r\ny=2\r\n\r\n[C]\r\nk=1\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Rewrite(c.before, [&](IniFile& ini) {
                ini.WriteString("A", "New", "v");
                // Only the CRLF case also adds a new section, to show that appended sections use
                // CRLF too.
                if (c.before.find('\r') != std::string::npos) ini.WriteBool("C", "k", true);
              }),
              c.expected);
  }
}

TEST_F(IniFileTest, NewFileIsCreatedOnUpdate) {
  // A missing file is not a load error, and an unmodified UpdateFile succeeds without creating it.
  IniFile ini(path_);
  EXPECT_EQ(ini.FileName(), path_);
  EXPECT_TRUE(ini.LoadError().empty());
  EXPECT_FALSE(ini.SectionExists("S"));
  EXPECT_TRUE(ini.UpdateFile());  // nothing to write
  EXPECT_FALSE(fs::exists(path_));

  ini.WriteBool("S", "On", false);
  EXPECT_TRUE(ini.Modified());
  ASSERT_TRUE(ini.UpdateFile());
  // Booleans are written as 0 or 1.
  EXPECT_EQ(Get(), "[S]\nOn=0\n");
}

TEST_F(IniFileTest, AwkwardValuesSurviveAReload) {
  struct Case {
    const char* value;
    const char* reads_back;
  };
  // Values with leading or trailing blanks or their own quotes must read back unchanged. A line
  // break cuts the value at its first line, so it cannot start a line of its own.
  const Case cases[] = {
      {"  padded  ", "  padded  "}, {"\"quoted\"", "\"quoted\""}, {"'single'", "'single'"},
      {"\"", "\""},                 {"", ""},                     {"first\r\nsecond", "first"},
      {"\xff\x01 bytes", "\xff\x01 bytes"},
  };
  Put("[V]\nold1='was quoted'\nold2 = plain\n");
  IniFile ini(path_);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.value);
    const std::string key = "new" + std::to_string(i);
    ini.WriteString("V", key, c.value);
    ini.WriteString("V", "old1", c.value);  // replaces a quoted value
    ini.WriteString("V", "old2", c.value);  // replaces a plain one
    EXPECT_EQ(ini.ReadString("V", key, "<def>"), c.reads_back);
    EXPECT_EQ(ini.ReadString("V", "old1", "<def>"), c.reads_back);
    EXPECT_EQ(ini.ReadString("V", "old2", "<def>"), c.reads_back);
  }
  ASSERT_TRUE(ini.UpdateFile());

  // What is in memory is what the file says.
  IniFile reread(path_);
  EXPECT_EQ(reread.ReadSection("V"), ini.ReadSection("V"));
  for (const std::string& key : ini.ReadSection("V")) {
    SCOPED_TRACE(key);
    EXPECT_EQ(reread.ReadString("V", key, "<def>"), ini.ReadString("V", key, "<none>"));
  }

  // Line breaks in names cannot split the line either; blanks around them do not count.
  ini.WriteString(" V\nX", " new0 \r\njunk", "replaced");
  // Section and key are cut at their first line break and trimmed, so the write lands on V/new0.
  EXPECT_EQ(ini.ReadString("v", "NEW0", "<def>"), "replaced");
  // The value was replaced, not added, so the key count still equals the reloaded file's.
  EXPECT_EQ(ini.ReadSection("V").size(), reread.ReadSection("V").size());
}

TEST_F(IniFileTest, ModifiedTracksRealChanges) {
  Put("[A]\nx=1\nq=\"v\"\n");
  IniFile ini(path_);
  // Writing the current value (names differing only in case, quotes already stripped), deleting
  // what is missing and writing with an empty key all leave Modified false.
  ini.WriteString("a", "X", "1");
  ini.WriteString("A", "q", "v");
  ini.DeleteKey("A", "missing");
  ini.EraseSection("missing");
  ini.WriteString("A", "", "ignored");
  EXPECT_FALSE(ini.Modified());
  ini.WriteInteger("A", "x", 2);
  EXPECT_TRUE(ini.Modified());
}

// DeleteKey removes every case variant of the key in every block of the section and keeps comments
// and blank lines. EraseSection removes every block of the section along with the lines inside it.
TEST_F(IniFileTest, DeleteKeyAndEraseSection) {
  const std::string before =
      "[A]\n"
      "x=1\n"
      "; note\n"
      "y=2\n"
      "X=3\n"
      "\n"
      "[B]\n"
      "z=1\n"
      "[a]\n"
      "x=4\n"
      "w=5\n";
  EXPECT_EQ(Rewrite(before, [](IniFile& ini) {
              ini.DeleteKey("a", "X");
              EXPECT_FALSE(ini.ValueExists("A", "x"));
              // The keys left come from both the [A] and [a] blocks, in file order.
              EXPECT_EQ(ini.ReadSection("A"), (Keys{"y", "w"}));
            }),
            "[A]\n; note\ny=2\n\n[B]\nz=1\n[a]\nw=5\n");
  EXPECT_EQ(Rewrite(before, [](IniFile& ini) {
              ini.EraseSection("A");
              EXPECT_FALSE(ini.SectionExists("a"));
              EXPECT_TRUE(ini.SectionExists("b"));
            }),
            "[B]\nz=1\n");

  // Like the Windows functions, a section is only there while it holds keys.
  Put("[Empty]\n; only a comment\n[Full]\nk=1\n");
  IniFile ini(path_);
  EXPECT_FALSE(ini.SectionExists("Empty"));
  EXPECT_TRUE(ini.SectionExists("FULL"));
  ini.DeleteKey("Full", "k");
  // Removing the last key makes the section count as absent.
  EXPECT_FALSE(ini.SectionExists("Full"));
}

TEST_F(IniFileTest, ByteOrderMarkIsKeptAndSkipped) {
  // The three byte-order-mark bytes are skipped when parsing, so [A] is found. They stay at the
  // start of the rewritten file even after its only section is erased.
  const std::string bom = "\xEF\xBB\xBF";
  EXPECT_EQ(Rewrite(bom + "[A]\nx=1\n",
                    [](IniFile& ini) {
                      EXPECT_EQ(ini.ReadInteger("A", "x", 0), 1);
                      ini.EraseSection("A");
                      ini.WriteString("B", "y", "2");
                    }),
            bom + "[B]\ny=2\n");
}

TEST_F(IniFileTest, FailedUpdateKeepsChangesForRetry) {
  const std::string before = "[A]\nx=1\n";
  Put(before);
  IniFile ini(path_);
  ini.WriteString("A", "x", "2");

  // A fault after 3 bytes makes the save fail. The previous file stays on disk and Modified stays
  // true, so a later UpdateFile without the fault writes the same pending change.
  platform::SetWriteFaultForTests(3, ENOSPC);
  std::string error;
  EXPECT_FALSE(ini.UpdateFile(&error));
  EXPECT_EQ(error, std::strerror(ENOSPC));
  EXPECT_TRUE(ini.Modified());
  EXPECT_EQ(Get(), before);

  platform::SetWriteFaultForTests(-1, 0);
  EXPECT_TRUE(ini.UpdateFile(&error)) << error;
  EXPECT_FALSE(ini.Modified());
  EXPECT_EQ(Get(), "[A]\nx=2\n");
}

TEST_F(IniFileTest, UnreadableFileIsNotOverwritten) {
  fs::create_directory(path_);  // reading a folder fails on every account, root included
  IniFile ini(path_);
  // The load error is kept as strerror text.
  EXPECT_EQ(ini.LoadError(), std::strerror(EISDIR));
  EXPECT_TRUE(ini.UpdateFile());  // nothing changed, nothing to lose

  ini.WriteString("A", "x", "1");
  std::string error;
  // Once there are changes, the save fails with the load error instead of replacing the folder
  // with a file.
  EXPECT_FALSE(ini.UpdateFile(&error));
  EXPECT_EQ(error, std::strerror(EISDIR));
  EXPECT_TRUE(fs::is_directory(path_));
}

TEST_F(IniFileTest, LinesThatReadAsNothingAreListedAndKept) {
  const std::string before =
      "\xEF\xBB\xBF; comment\r\n"
      "  garbage here  \r\n"
      "\r\n"
      "[A\r\n"
      "[A]\r\n"
      "# other comment\r\n"
      "=no key\r\n"
      " x = 12 \r\n"
      "y=banana\r\n"
      "x=13\r\n"
      "tail";
  Put(before);
  IniFile ini(path_);
  std::vector<std::pair<std::size_t, std::string>> unread;
  // Lines that read as nothing are listed with 1-based numbers and trimmed text. The mark,
  // comments, blank lines and good keys are not listed.
  for (const IniFile::NumberedLine& l : ini.UnreadLines()) unread.emplace_back(l.number, l.text);
  EXPECT_EQ(unread, (std::vector<std::pair<std::size_t, std::string>>{
                        {2, "garbage here"}, {4, "[A"}, {7, "=no key"}, {11, "tail"}}));
  // KeyLine gives the first matching key's line, trimmed, and number 0 when the key is missing.
  EXPECT_EQ(ini.KeyLine("a", "X").number, 8u);
  EXPECT_EQ(ini.KeyLine("a", "X").text, "x = 12");
  EXPECT_EQ(ini.KeyLine("a", "missing").number, 0u);
  int value = 0;
  EXPECT_TRUE(ini.TryReadInteger("A", "x", value));
  EXPECT_EQ(value, 12);
  // TryReadInteger returns false both for a value that is not a number and for a missing key.
  EXPECT_FALSE(ini.TryReadInteger("A", "y", value));
  EXPECT_FALSE(ini.TryReadInteger("A", "missing", value));

  ini.WriteInteger("A", "y", 3);
  ASSERT_TRUE(ini.UpdateFile());
  std::string expected = before;
  // Only the value text changes. The unread lines, CRLF endings and unterminated last line stay as
  // they were.
  expected.replace(expected.find("banana"), 6, "3");
  EXPECT_EQ(Get(), expected);
}

TEST_F(IniFileTest, AFifoOrDeviceIsNotReadNorReplaced) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);  // opening it to read would wait for a writer
  // A FIFO and /dev/null are both refused with the same load error, and neither save replaces them
  // with a regular file.
  for (const std::string& path : {path_, std::string("/dev/null")}) {
    SCOPED_TRACE(path);
    IniFile ini(path);
    EXPECT_EQ(ini.LoadError(), "Not a regular file");
    ini.WriteString("A", "x", "1");
    EXPECT_FALSE(ini.UpdateFile());
  }
  EXPECT_TRUE(fs::is_fifo(path_));
}

}  // namespace
