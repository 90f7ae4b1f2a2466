/*
 * Checks that one set of escape cases is decoded the same way in three places:
 * platform::UnescapeText, the gentable generator program, and the language-module parser reading
 * the checked-in built-in texts file. The shared kEscapeCases table drives the first two suites.
 * The last test parses the built-in texts file and compares each entry with what BuiltinTextUtf8
 * returns for the same number.
 */
#include "platform/TextEscapes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/LanguageModule.h"
#include "platform/Texts.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace platform {
// The number of entries in the generated built-in table, compared below with the number of texts
// the parser reads from the same file.
extern const std::size_t BuiltinTextsCount;
}

namespace {

struct EscapeCase {
  const char* name;
  std::string in;
  std::string out;     // the decoded text, when reason is empty
  std::string reason;  // why the text is refused; empty when it is accepted
};

// Lets gtest name a failing parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << c.name; }

const EscapeCase kEscapeCases[] = {
    {"Plain", "no escapes at all", "no escapes at all", ""},
    {"Empty", "", "", ""},
    {"CrLf", "a :\\r\\nb", "a :\r\nb", ""},
    {"Tab", "x\\ty", "x\ty", ""},
    {"Backslash", "C:\\\\dir", "C:\\dir", ""},
    {"Quote", "say \\\"hi\\\"", "say \"hi\"", ""},
    {"EscapedBackslashThenN", "\\\\n", "\\n", ""},
    {"TrailingBlankAsHex", "File skipped\\x20", "File skipped ", ""},
    {"HexBothCases", "\\xc3\\xA9", "\xC3\xA9", ""},
    {"HexTakesTwoDigitsOnly", "\\x414", "A4", ""},
    {"EscapesBackToBack", "\\r\\n\\n", "\r\n\n", ""},
    {"LoneBackslashAtEnd", "ends with \\", "", "a backslash ends the line"},
    {"OddBackslashesAtEnd", "\\\\\\", "", "a backslash ends the line"},
    {"HexAtEnd", "\\x", "", "\\x needs two hexadecimal digits"},
    {"HexOneDigitAtEnd", "\\x4", "", "\\x needs two hexadecimal digits"},
    {"HexNonDigit", "\\xg1", "", "\\x needs two hexadecimal digits"},
    {"HexLeadingBlank", "\\x 1", "", "\\x needs two hexadecimal digits"},
    {"HexMinus", "\\x-1", "", "\\x needs two hexadecimal digits"},
    {"HexPlus", "\\x+f", "", "\\x needs two hexadecimal digits"},
    {"HexNul", "\\x00", "", "\\x00 is not allowed"},
    {"OctalIsNoEscape", "\\101", "", "unknown escape \\1"},
    {"NulOctal", "\\0", "", "unknown escape \\0"},
    {"UnknownLetter", "a\\qb", "", "unknown escape \\q"},
    {"BackslashBlank", "a\\ b", "", "unknown escape: a backslash before byte 0x20"},
    {"BackslashTab", "a\\\tb", "", "unknown escape: a backslash before byte 0x09"},
    {"BackslashBeforeUtf8", "\\\xC3\xA9", "", "unknown escape: a backslash before byte 0xC3"},
};

class TextEscapes : public testing::TestWithParam<EscapeCase> {};

TEST_P(TextEscapes, DecodesOrGivesTheReason) {
  const EscapeCase& c = GetParam();
  // Prefilled so a decoder that appends to out instead of replacing it fails; the "Empty" case,
  // for example, expects "" and would get "stale".
  std::string out = "stale";
  EXPECT_EQ(platform::UnescapeText(c.in, out), c.reason);
  if (c.reason.empty()) {
    EXPECT_EQ(out, c.out);
  }
}

// Test names take the case's name, such as Cases/TextEscapes.DecodesOrGivesTheReason/CrLf, so each
// name must be unique and made of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, TextEscapes, testing::ValuesIn(kEscapeCases),
                         [](const testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

// The generator runs on each case as a one-line table: it must take and refuse exactly
// what the language modules take and refuse, and give the reason.
class Gentable : public testing::TestWithParam<EscapeCase> {
 protected:
  // Runs gentable on the table; answers its exit code and fills its error output.
  int Run(const std::string& table, std::string& errors) {
    const std::string input = folder_.Sub("table.txt");
    std::ofstream(input, std::ios::binary) << table;
    // Every path is wrapped in single quotes, so a temporary folder whose path has blanks still
    // reaches gentable as one argument; stderr goes to errors.txt.
    const std::string command = std::string("'") + KVX_GENTABLE_PATH + "' '" + input + "' '" + folder_.Sub("out.cpp") +
                                "' Rows 2>'" + folder_.Sub("errors.txt") + "'";
    int status = std::system(command.c_str());
    errors = ReadWholeFile(folder_.Sub("errors.txt"));
    // std::system gives a wait status; a run ended by a signal rather than by exit is reported as
    // -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  TempFolder folder_{"gentable"};
};

TEST_P(Gentable, TakesAndRefusesWhatTheLanguageModulesDo) {
  const EscapeCase& c = GetParam();
  std::string errors;
  int code = Run("# a comment\n7\t" + c.in + "\n", errors);
  if (c.reason.empty()) {
    EXPECT_EQ(code, 0) << errors;
  } else {
    EXPECT_EQ(code, 1);
    EXPECT_NE(errors.find(":2: malformed line: " + c.reason), std::string::npos) << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Gentable, testing::ValuesIn(kEscapeCases),
                         [](const testing::TestParamInfo<EscapeCase>& i) { return std::string(i.param.name); });

// The checked-in table read as a language module gives, entry by entry, what the
// generated built-in table holds.
TEST(TextEscapesAgree, BuiltinTableReadAsAModuleMatchesTheGeneratedTable) {
  const auto read = ReadFileIfPresent(KVX_BUILTIN_TEXTS_PATH);
  ASSERT_TRUE(read) << KVX_BUILTIN_TEXTS_PATH;
  const std::string& content = *read;
  platform::LanguageModule m;
  std::string error;
  ASSERT_TRUE(platform::ParseLanguageModule(content, m, &error)) << error;
  EXPECT_TRUE(m.refused.empty());
  // Entry 15 is checked for first, because at() on the next line would throw if it were missing.
  ASSERT_EQ(m.texts.count(15), 1U);
  EXPECT_EQ(m.texts.at(15), " :\r\n\n");  // an entry with escapes, spelled out once
  // Equal sizes, together with each parsed number being found in the built-in table, mean both
  // tables hold the same set of numbers.
  EXPECT_EQ(m.texts.size(), platform::BuiltinTextsCount);
  for (const auto& [number, text] : m.texts) {
    const char* builtin = platform::BuiltinTextUtf8(number);
    ASSERT_NE(builtin, nullptr) << number;
    EXPECT_EQ(text, builtin) << number;
  }
}

}  // namespace
