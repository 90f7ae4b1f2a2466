// The label layouts and the zone choice in the settings file's LABELS section: their
// defaults, what they read, and what they leave in the file when they go.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <array>
#include <memory>
#include <string>

#include "platform/IniFile.h"
#include "printing/ZvoPageAC.h"
#include "support/FileBytes.h"
#include "support/TempHome.h"

namespace {

using Numbers = std::array<int, TPageAC::kNumberCount>;

// Start column and row, then the eight stored values.
constexpr Numbers kHeadsDefaults{1, 1, 5, 36, 38, 6, 2, 2, 6, 7};
// The bases' eight stored values follow in the order of the keys BHN to BVO: 2, 24, 76, 10, 10, 2,
// 24, 7, as the values table of the first test shows.
constexpr Numbers kBasesDefaults{1, 1, 2, 24, 76, 10, 10, 2, 24, 7};

// Each test gets its own temporary home, and the settings file in it is written and read here
// directly, apart from the layouts.
class LabelLayoutTest : public ::testing::Test {
 protected:
  // Replaces the whole file. A failed ASSERT here ends only this helper, not the test.
  void Write(const std::string& text) const {
    QFile file(QString::fromStdString(Path()));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text.data(), static_cast<qint64>(text.size()));
  }
  std::string Contents() const { return ReadWholeFile(Path()); }
  std::string Path() const { return home_.Sub("settings.ini"); }
  // Returns "missing" for an absent key, so a key that was never written can be told apart from
  // one written empty.
  std::string Value(const char* key) const {
    return platform::IniFile(Path()).ReadString("LABELS", key, "missing");
  }

  TempHome home_;
};

TEST_F(LabelLayoutTest, WithoutTheSectionEachLayoutHasItsDefaultsAndWritesThemAllWhenItGoes) {
  Write("; kept by hand\n[GENERAL]\nCOM=2\n");
  {
    TPagACTet heads(Path());
    TPagACSoc bases(Path());
    TMemImpLbl zones(Path());
    EXPECT_EQ(heads.Numbers(), kHeadsDefaults);
    EXPECT_EQ(bases.Numbers(), kBasesDefaults);
    EXPECT_TRUE(zones.showZone);
    // Nothing reaches the file before they go.
    EXPECT_EQ(Contents(), "; kept by hand\n[GENERAL]\nCOM=2\n");
  }
  // Heads' keys, then bases' keys; each value is the matching default from the third entry on,
  // e.g. THN is 5 and BHN is 2.
  const char* keys[] = {"THN", "TVN", "THT", "TVT", "THS", "TVS", "THO", "TVO",
                        "BHN", "BVN", "BHT", "BVT", "BHS", "BVS", "BHO", "BVO"};
  const char* values[] = {"5", "36", "38", "6", "2", "2", "6", "7", "2", "24", "76", "10", "10", "2", "24", "7"};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Value(keys[i]), values[i]) << keys[i];
  EXPECT_EQ(Value("SHOWZONE"), "1");
  const std::string contents = Contents();
  // An rfind at position 0 checks for a prefix: the hand-kept lines still come first and are
  // unchanged.
  EXPECT_EQ(contents.rfind("; kept by hand\n[GENERAL]\nCOM=2\n", 0), 0U) << contents;
  EXPECT_NE(contents.find("\n[LABELS]\n"), std::string::npos) << contents;
}

TEST_F(LabelLayoutTest, StoredValuesAreReadAndUnreadableOnesGiveTheDefault) {
  // The section and key names differ in case from the written ones yet are read: thn = 7 becomes
  // heads' third number. TVN=abc and the empty BVO read as their defaults 36 and 7. SHOWZONE=0 and
  // THR=4 are also written.
  const std::string full =
      "[Labels]\nthn = 7\nTVN=abc\nTHT=40\nTVT=6\nTHS=2\nTVS=2\nTHO=6\nTVO=7\nBHN=3\nBVN=24\nBHT=76\nBVT=10\n"
      "BHS=10\nBVS=2\nBHO=24\nBVO=\nSHOWZONE=0\nTHR=4\n";
  Write(full);
  {
    TPagACTet heads(Path());
    TPagACSoc bases(Path());
    TMemImpLbl zones(Path());
    // The start position is never stored: it begins at 1 whatever the file holds.
    EXPECT_EQ(heads.Numbers(), (Numbers{1, 1, 7, 36, 40, 6, 2, 2, 6, 7}));
    EXPECT_EQ(bases.Numbers(), (Numbers{1, 1, 3, 24, 76, 10, 10, 2, 24, 7}));
    EXPECT_FALSE(zones.showZone);
  }
  // Unchanged, nothing is rewritten: the values that read as the default stay as written.
  EXPECT_EQ(Contents(), full);
  {
    TPagACTet heads(Path());
    // countDown is stored under TVN. Afterwards the file differs only on that line, so "thn = 7"
    // keeps its spacing.
    heads.countDown = 30;
  }
  std::string expected = full;
  expected.replace(expected.find("TVN=abc"), 7, "TVN=30");
  EXPECT_EQ(Contents(), expected);
}

TEST_F(LabelLayoutTest, ChangesAndDefaultsReachTheFileAsIntegersAndBooleans) {
  {
    TPagACTet heads(Path());
    TMemImpLbl zones(Path());
    heads.countAcross = 4;
    heads.verticalMargin = 12;
    // The start column is changed here, but the check below finds THR still missing and the column
    // back at 1 on the next load.
    heads.startColumn = 3;
    zones.showZone = false;
  }
  EXPECT_EQ(Value("THN"), "4");
  EXPECT_EQ(Value("TVO"), "12");
  EXPECT_EQ(Value("SHOWZONE"), "0");
  EXPECT_EQ(Value("THR"), "missing");

  TPagACTet heads(Path());
  EXPECT_EQ(heads.countAcross, 4);
  EXPECT_EQ(heads.startColumn, 1);
  heads.startColumn = 4;
  heads.startRow = 2;
  // SetDefaults also puts the start column and row back to 1.
  heads.SetDefaults();
  EXPECT_EQ(heads.Numbers(), kHeadsDefaults);
  TPagACSoc bases(Path());
  bases.labelWidth = 90;
  bases.startRow = 5;
  bases.SetDefaults();
  EXPECT_EQ(bases.Numbers(), kBasesDefaults);
  // With nullptr no error text is wanted. The save writes now, so THN returns to its default 5.
  ASSERT_TRUE(heads.Save(nullptr));
  EXPECT_EQ(Value("THN"), "5");
}

TEST_F(LabelLayoutTest, ASettingsFileThatCannotBeWrittenIsToldBySave) {
  // The settings path is made a plain file, so a file beneath it cannot be created. The layouts
  // still load their defaults, but each Save fails.
  Write("not a folder");
  const std::string path = Path() + "/Korvanex.ini";
  TPagACSoc bases(path);
  TMemImpLbl zones(path);
  EXPECT_EQ(bases.Numbers(), kBasesDefaults);
  std::string error;
  EXPECT_FALSE(bases.Save(&error));
  EXPECT_EQ(error.rfind("Unable to write the settings file\r\n" + path + " :\r\n", 0), 0U) << error;
  error.clear();
  EXPECT_FALSE(zones.Save(&error));
  EXPECT_FALSE(error.empty());
}

}  // namespace
