// The general parameters window, opened from Configuration as the user opens it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimeEdit>
#include <QToolBar>
#include <ostream>
#include <string>
#include <vector>

#include "editors/FormZvoGeneral.h"
#include "editors/RangeSlider.h"
#include "model/ParamsGen.h"
#include "model/SiteImage.h"
#include "model/SiteSettings.h"
#include "support/EditorFixture.h"
#include "support/Typing.h"

// Lets gtest print a QString in a failure message as its quoted UTF-8 text, so a mismatch shows
// readable strings and not the object's raw bytes.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// Image offsets of the fields the window edits.
constexpr std::size_t kSiteName = 34;
// Each offset is a position in the encoded site image. The text fields hold 20 bytes (site name,
// editor, local) or 160 (remark), zero-padded, and the data index is one byte.
constexpr std::size_t kDataIndex = 54;
constexpr std::size_t kEditor = 55;
constexpr std::size_t kLocal = 75;
constexpr std::size_t kRemark = 95;
// The two access codes are 3 ASCII digits each and sit side by side, so one read of 6 bytes from
// here covers both, e.g. "012009".
constexpr std::size_t kCode2 = 255;
constexpr std::size_t kCode3 = 258;
// Relay card byte: 0 is "No Card", 1 "Brenn Card", 2 "Orla Card", which is not the order of the
// list entries.
constexpr std::size_t kCard = 261;
// Detection mode byte, where 0 is what "Open Lines" stores.
constexpr std::size_t kLineSystem = 272;
// Threshold bytes in order: optical, static thermal, multi-criteria, S2H, then two bytes the
// window leaves at 0.
constexpr std::size_t kThresholds = 10228;
// Each carry input is a 22-byte record: function code, polarity (1 is "Normally Active"), then a
// 20-byte zero-padded label.
constexpr std::size_t kCarry1 = 10238;
constexpr std::size_t kCarry2 = 10260;
// Day/night block: an enable byte, then 8 ASCII digits, start HHMM followed by end HHMM.
constexpr std::size_t kDayNight = 10310;

using Bytes = std::vector<std::uint8_t>;

// Returns the string's chars as bytes with no terminator, for comparing fixed-width fields.
Bytes Ascii(const std::string& text) { return {text.begin(), text.end()}; }

class GeneralTest : public EditorFixture {
 protected:
  // The second argument is the file name that the window shows while the site still has its
  // default name.
  explicit GeneralTest(std::uint8_t panelType = 7, std::string siteName = "Alpha")
      : EditorFixture(panelType, std::move(siteName)) {}

  void SetUp() override {
    // The automatic carry labels are remembered across windows, so that memory is cleared before
    // each test and one test's stored label cannot change another's.
    TFormZvoGeneral::ForgetAutomaticLabels();
    EditorFixture::SetUp();
  }

  TFormZvoGeneral* OpenGeneral() {
    TFormZvoGeneral* g = Open<TFormZvoGeneral>("MenuItemParamGen");
    // Throwing fails the test at once, instead of letting the later control lookups work on a null
    // window.
    if (!g) throw std::logic_error("the window did not open");
    return g;
  }
  template <class T = QWidget>
  static T* C(const TFormZvoGeneral* g, const char* name) {
    return Control<T>(g, name);
  }
  void Click(const TFormZvoGeneral* g, const char* button) {
    QTest::mouseClick(C<QPushButton>(g, button), Qt::LeftButton);
  }
  // OK that passes its checks: the window is gone afterwards.
  void Ok(const TFormZvoGeneral* g) {
    Click(g, "BitBtnValider");
    ASSERT_TRUE(WaitNoChild()) << boxes_.Texts().join(QLatin1Char('|')).toStdString();
  }
  // Encodes the whole site again on each call and returns bytes [offset, offset + n), e.g.
  // At(kCode2, 6) returns bytes 255 to 260.
  Bytes At(std::size_t offset, std::size_t n) {
    const Bytes all = Encoded();
    return {all.begin() + static_cast<std::ptrdiff_t>(offset), all.begin() + static_cast<std::ptrdiff_t>(offset + n)};
  }
  // Writes straight into the image, cutting the text to width or padding it with zeros: "Ed" at
  // width 20 is 'E', 'd' and 18 zero bytes.
  void PatchText(std::size_t offset, const std::string& text, std::size_t width) {
    std::string padded = text;
    padded.resize(width, '\0');
    for (std::size_t i = 0; i < width; ++i) Image()[offset + i] = static_cast<std::uint8_t>(padded[i]);
  }
  // A site with every field of the window away from its default, some the window cannot
  // show as they are: an unused input with a label, a remark with a bare LF, an optical
  // threshold beyond the list.
  void LoadFullSite() {
    // Brings the image up to date with the model first, so the patches below land on current
    // bytes.
    Root().WriteImage();
    // The padded name should show trimmed, as "Beta Site".
    PatchText(kSiteName, "  Beta Site  ", 20);
    Image()[kDataIndex] = 'Q';
    PatchText(kEditor, "Ed", 20);
    PatchText(kLocal, "Lyon", 20);
    // Holds a CRLF and a bare LF; only the CRLF is a line end the window writes itself.
    PatchText(kRemark, "ab\r\ncd\nef", 160);
    PatchText(kCode2, "123", 3);
    PatchText(kCode3, "045", 3);
    // Code 1 shows as "Brenn Card".
    Image()[kCard] = 1;
    Image()[kLineSystem] = 0;
    // The optical threshold 9 lies past the 8 entries of its list, so that list shows no selection
    // (index -1); S2H 1 shows "++ (1)".
    const std::uint8_t thresholds[] = {9, 2, 0, 1};
    std::copy(std::begin(thresholds), std::end(thresholds), Image() + kThresholds);
    Image()[kCarry1] = 2;
    Image()[kCarry1 + 1] = 1;
    PatchText(kCarry1 + 2, "Reset key", 20);
    // Carry 2 is "Not used" yet keeps a polarity and a label, and the window still shows that
    // label.
    Image()[kCarry2] = 0;
    Image()[kCarry2 + 1] = 1;
    PatchText(kCarry2 + 2, "stale", 20);
    // Day/night is off while times 06:30 and 22:00 stay stored, and the start picker still shows
    // 06:30.
    Image()[kDayNight] = 0;
    PatchText(kDayNight + 1, "06302200", 8);
    // Writes byte 0 back unchanged through Patch, as the tests do after raw image edits, so the
    // patched bytes are what the window opens on.
    Patch(0, {Image()[0]});
  }
};

class PanelType3GeneralTest : public GeneralTest {
 protected:
  PanelType3GeneralTest() : GeneralTest(3) {}
};

TEST_F(GeneralTest, OpensFromConfigurationOnItsFirstPage) {
  // Opens the window through its toolbar button, the same action as the menu item.
  QWidget* tool = window_->findChild<QToolBar*>(QStringLiteral("ToolBar"))->widgetForAction(Item("MenuItemParamGen"));
  ASSERT_NE(tool, nullptr);
  QTest::mouseClick(tool, Qt::LeftButton);
  auto* g = window_->findChild<TFormZvoGeneral*>();
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->SubWindow()->windowTitle(), QStringLiteral("General Parameters"));
  EXPECT_EQ(g->HelpContext(), 40);
  EXPECT_FALSE(MenusEnabled());
  auto* pages = C<QTabWidget>(g, "PageControl");
  QStringList tabs;
  for (int i = 0; i < pages->count(); ++i) tabs << pages->tabText(i);
  EXPECT_EQ(tabs, (QStringList{"Panel Parameters", "Carry Input", "Day / Night Function", "Alarm thresholds setting",
                               "Site Information"}));
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheetPanel"));
  EXPECT_EQ(Entries(C<QComboBox>(g, "CBDetMode")), (QStringList{"Open Lines", "Loop System"}));
  EXPECT_EQ(Entries(C<QComboBox>(g, "CBOptRelP2")), (QStringList{"No Card", "Orla Card", "Brenn Card"}));
  // The optical threshold list has 8 entries, so it holds indices 0 to 7.
  EXPECT_EQ(C<QComboBox>(g, "CBSeuilOPT")->count(), 8);
  EXPECT_EQ(C<QComboBox>(g, "CBSeuilThStatic")->count(), 3);
  EXPECT_EQ(C<QComboBox>(g, "CBSeuilS2H")->count(), 7);
  auto* velo = C<QComboBox>(g, "CBSeuilThVelo");
  // The velocity threshold offers a single fixed entry and cannot be changed.
  EXPECT_EQ(Entries(velo), QStringList{"A1R (0)"});
  EXPECT_FALSE(velo->isEnabled());
  EXPECT_EQ(Entries(C<QComboBox>(g, "CBCar1Typ")),
            (QStringList{"Not used", "Class change", "Panel reset", "General fault", "Power supply fault",
                         "Technical input", "Scandinavian key"}));
  Click(g, "BitBtnAnnuler");
  EXPECT_TRUE(WaitNoChild());
  // Cancel on an unchanged window leaves the site unmodified.
  EXPECT_FALSE(Root().Modified());
}

TEST_F(GeneralTest, ADefaultSiteNameShowsTheFileNameAndOkStoresItCentred) {
  ASSERT_EQ(Root().ParamsGen()->SiteName()->Text(), "SARDEL128");
  const Bytes before = Encoded();
  TFormZvoGeneral* g = OpenGeneral();
  EXPECT_EQ(C<QLineEdit>(g, "EditSiteName")->text(), QStringLiteral("Alpha"));
  Ok(g);
  EXPECT_TRUE(Root().Modified());
  Bytes after = Encoded();
  // "Alpha" is 5 chars in a 20-byte field, so 15 spaces surround it: 7 before it and 8 after.
  EXPECT_EQ(Bytes(after.begin() + kSiteName, after.begin() + kSiteName + 20), Ascii("       Alpha        "));
  // Nothing else moved but the CRC.
  std::copy(before.begin() + kSiteName, before.begin() + kSiteName + 20, after.begin() + kSiteName);
  // With the name and the bytes from the checksum offset to the end put back, any other byte that
  // moved would fail the comparison.
  std::copy(before.begin() + kSiteCrcOffset, before.end(), after.begin() + kSiteCrcOffset);
  EXPECT_EQ(after, before);
}

TEST_F(GeneralTest, OkAtOnceKeepsEveryByteOfALoadedSiteAndCancelKeepsTheSiteUnmodified) {
  LoadFullSite();
  const Bytes loaded = Encoded();
  TFormZvoGeneral* g = OpenGeneral();
  EXPECT_EQ(C<QLineEdit>(g, "EditSiteName")->text(), QStringLiteral("Beta Site"));
  EXPECT_EQ(C<QComboBox>(g, "CBOptRelP2")->currentText(), QStringLiteral("Brenn Card"));
  EXPECT_EQ(C<QComboBox>(g, "CBDetMode")->currentText(), QStringLiteral("Open Lines"));
  // Optical threshold 9 matches no entry.
  EXPECT_EQ(C<QComboBox>(g, "CBSeuilOPT")->currentIndex(), -1);
  EXPECT_EQ(C<QComboBox>(g, "CBSeuilS2H")->currentText(), QStringLiteral("++ (1)"));
  EXPECT_EQ(C<QComboBox>(g, "CBCar1Pol")->currentText(), QStringLiteral("Normally Active"));
  EXPECT_EQ(C<QLineEdit>(g, "EditCar2")->text(), QStringLiteral("stale"));
  EXPECT_EQ(C<QTimeEdit>(g, "DTPickerDNS")->time(), QTime(6, 30));
  // Changed and then cancelled: nothing of it reaches the site.
  C<QLineEdit>(g, "EditSiteName")->setFocus();
  QTest::keyClicks(C<QLineEdit>(g, "EditSiteName"), "xyz");
  Choose(C<QComboBox>(g, "CBOptRelP2"), QStringLiteral("No Card"));
  Choose(C<QComboBox>(g, "CBCar1Typ"), QStringLiteral("Not used"));
  Click(g, "BitBtnAnnuler");
  ASSERT_TRUE(WaitNoChild());
  EXPECT_FALSE(Root().Modified());
  EXPECT_EQ(Encoded(), loaded);

  // OK without edits marks the site modified, yet writes every byte as loaded, including values
  // the window cannot show.
  Ok(OpenGeneral());
  EXPECT_TRUE(Root().Modified());
  EXPECT_EQ(Encoded(), loaded);
}

TEST_F(GeneralTest, RelayCardEntriesMapToTheirCodes) {
  const struct {
    std::uint8_t stored;
    const char* shown;
    const char* chosen;
    std::uint8_t written;
  } cases[] = {{1, "Brenn Card", "Orla Card", 2}, {2, "Orla Card", "Brenn Card", 1}, {0, "No Card", "Brenn Card", 1},
               {1, "Brenn Card", "No Card", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    Encoded();
    Patch(kCard, {c.stored});
    TFormZvoGeneral* g = OpenGeneral();
    auto* card = C<QComboBox>(g, "CBOptRelP2");
    EXPECT_EQ(card->currentText(), QString::fromLatin1(c.shown));
    Choose(card, QString::fromLatin1(c.chosen));
    Ok(g);
    EXPECT_EQ(At(kCard, 1), Bytes{c.written});
  }
}

TEST_F(GeneralTest, EveryFieldTheUserSetsIsStored) {
  TFormZvoGeneral* g = OpenGeneral();
  // Selecting all first makes typing replace the field's text, not add to it.
  auto type = [&](const char* edit, const char* text) {
    auto* e = C<QLineEdit>(g, edit);
    e->setFocus();
    e->selectAll();
    Type(e, QString::fromUtf8(text));
  };
  // The slash is dropped by the key filter, so the 8-char "GareNord" is centred in 20 bytes with 6
  // spaces on each side.
  type("EditSiteName", "Gare/Nord");  // the slash names a folder
  Choose(C<QComboBox>(g, "CBDetMode"), QStringLiteral("Open Lines"));
  // Codes shorter than 3 digits are stored zero-padded: "12" becomes "012" and "9" becomes "009".
  type("EditCod2", "12");
  type("EditCod3", "9");
  // The é is stored as the single byte 0xE9 followed by a zero terminator.
  type("EditEditor", "Zoé");
  type("EditLocal", "Quai 3");
  Choose(C<QComboBox>(g, "CBSeuilOPT"), QStringLiteral("-- (5)"));
  Choose(C<QComboBox>(g, "CBSeuilThStatic"), QStringLiteral("BS (2)"));
  Choose(C<QComboBox>(g, "CBSeuilMultic"), QStringLiteral("+++ (0)"));
  Choose(C<QComboBox>(g, "CBSeuilS2H"), QStringLiteral("---- (7)"));
  Choose(C<QComboBox>(g, "CBCar2Typ"), QStringLiteral("Technical input"));
  Choose(C<QComboBox>(g, "CBCar2Pol"), QStringLiteral("Normally Active"));
  Ok(g);
  EXPECT_EQ(At(kSiteName, 20), Ascii("      GareNord      "));
  EXPECT_EQ(At(kLineSystem, 1), Bytes{0});
  EXPECT_EQ(At(kCode2, 6), Ascii("012009"));
  EXPECT_EQ(At(kEditor, 4), (Bytes{'Z', 'o', 0xE9, 0}));
  EXPECT_EQ(At(kLocal, 7), (Bytes{'Q', 'u', 'a', 'i', ' ', '3', 0}));
  // Chosen entries store the number in their brackets: 5, 2, 0 and 7.
  EXPECT_EQ(At(kThresholds, 6), (Bytes{5, 2, 0, 7, 0, 0}));
  // "Technical input" stores function code 5 with polarity 1, and its label is the function name,
  // zero-padded to the 22-byte record.
  Bytes carry2 = {5, 1};
  const Bytes label = Ascii("Technical input");
  carry2.insert(carry2.end(), label.begin(), label.end());
  carry2.resize(22, 0);
  EXPECT_EQ(At(kCarry2, 22), carry2);
}

// A failed check shows its message, turns to the field's page, focuses the field and
// stores nothing; the first failure in the order of the checks wins.
TEST_F(GeneralTest, TheChecksComeInTheirOrderEachWithItsPageAndFocus) {
  // Each row breaks one field more than the checks before it allow, so the message must come from
  // the first check that fails: index character, index length, code 2, code 3, carry 1 label,
  // carry 2 label.
  const struct {
    const char* index;
    const char* code2;
    const char* code3;
    int carry1;  // function chosen, with the label emptied
    int carry2;
    const char* message;
    const char* page;
    const char* focus;
  } cases[] = {
      {"é", "", "", 2, 0, "Data index must be an A to Z character", "TabSheetInfo", "EditIndice"},
      {"", "1", "2", 0, 0, "Incorrect length, 1 character(s) allowed", "TabSheetInfo", "EditIndice"},
      // An empty code fails both the size and the number test; the number's message wins.
      {"B", "", "", 2, 0, "Access Code must be a three digits numeric value", "TabSheetPanel", "EditCod2"},
      {"B", "7x9", "", 0, 0, "Access Code must be a three digits numeric value", "TabSheetPanel", "EditCod2"},
      {"B", "12", "", 2, 0, "Access Code must be a three digits numeric value", "TabSheetPanel", "EditCod3"},
      {"B", "12", "3", 2, 3, "A label must be set to enable carry input.", "TabSheetCarry", "EditCar1"},
      {"B", "12", "3", 0, 3, "A label must be set to enable carry input.", "TabSheetCarry", "EditCar2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    boxes_.Clear();
    TFormZvoGeneral* g = OpenGeneral();
    auto* index = C<QLineEdit>(g, "EditIndice");
    index->setFocus();
    // An empty index case clears the field instead of typing.
    if (*c.index) {
      Type(index, QString::fromUtf8(c.index));
      // The key filter lets "é" in; only the check at OK refuses it.
      EXPECT_EQ(index->text(), QString::fromUtf8(c.index));
    } else {
      index->clear();
    }
    // Set directly rather than typed, so texts such as "7x9" that the key filter would stop still
    // reach the checks.
    C<QLineEdit>(g, "EditCod2")->setText(QString::fromLatin1(c.code2));
    C<QLineEdit>(g, "EditCod3")->setText(QString::fromLatin1(c.code3));
    // Picks the entry whose item data is the function code, then empties the label; any function
    // other than 0 with an empty label fails its label check.
    for (const auto& [n, code] : {std::pair{1, c.carry1}, std::pair{2, c.carry2}}) {
      auto* typ = C<QComboBox>(g, n == 1 ? "CBCar1Typ" : "CBCar2Typ");
      Choose(typ, typ->itemText(typ->findData(code)));
      C<QLineEdit>(g, n == 1 ? "EditCar1" : "EditCar2")->clear();
    }
    // Starts on the day/night page, so a passing case shows that the check itself turned to the
    // field's page.
    C<QTabWidget>(g, "PageControl")->setCurrentIndex(2);
    Click(g, "BitBtnValider");
    // Exactly one box: once a check fails, no later check runs.
    EXPECT_EQ(boxes_.Texts(), QStringList{QString::fromLatin1(c.message)});
    EXPECT_EQ(C<QTabWidget>(g, "PageControl")->currentWidget()->objectName(), QString::fromLatin1(c.page));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::fromLatin1(c.focus));
    EXPECT_FALSE(Root().Modified());
    Click(g, "BitBtnAnnuler");
    ASSERT_TRUE(WaitNoChild());
  }
}

TEST_F(GeneralTest, KeyFiltersOfTheFields) {
  TFormZvoGeneral* g = OpenGeneral();
  const struct {
    const char* field;
    const char* typed;
    const char* pasted;
    const char* shown;
  } cases[] = {
      {"EditSiteName", "a:b?c", "d/e*f", "abcdef"},
      {"EditCod2", "1a", "x2", "12"},
      {"EditCar1", "Zo~é", "/1\\€", "Zoé1"},
      {"EditEditor", "x|y", "", "x|y"},
      {"EditIndice", "q1", "", "Q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    // The carry label is there only for an input in use.
    if (std::string(c.field) == "EditCar1") Choose(C<QComboBox>(g, "CBCar1Typ"), QStringLiteral("Panel reset"));
    auto* edit = C<QLineEdit>(g, c.field);
    edit->setFocus();
    // Clearing first makes each case start from an empty field.
    edit->clear();
    Type(edit, QString::fromUtf8(c.typed));
    if (*c.pasted) {
      QGuiApplication::clipboard()->setText(QString::fromUtf8(c.pasted));
      QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    EXPECT_EQ(edit->text(), QString::fromUtf8(c.shown));
  }
  Click(g, "BitBtnAnnuler");
  EXPECT_TRUE(WaitNoChild());
}

TEST_F(GeneralTest, ACarryInputsLabelFollowsItsFunctionUntilTheUserTypesOne) {
  TFormZvoGeneral* g = OpenGeneral();
  auto* typ = C<QComboBox>(g, "CBCar1Typ");
  auto* label = C<QLineEdit>(g, "EditCar1");
  auto* box = C<QGroupBox>(g, "GroupBoxCar1");
  C<QTabWidget>(g, "PageControl")->setCurrentWidget(C(g, "TabSheetCarry"));
  // Posted layout events are handled here so that the group box heights read below are current.
  QApplication::sendPostedEvents();
  EXPECT_GE(box->height(), TFormZvoGeneral::kUnusedCarryHeight);
  EXPECT_LT(box->height(), TFormZvoGeneral::kUsedCarryHeight);
  EXPECT_TRUE(label->isHidden());
  // Choosing a function fills the label with the function's name and shows the label.
  Choose(typ, QStringLiteral("Panel reset"));
  EXPECT_EQ(label->text(), QStringLiteral("Panel reset"));
  QApplication::sendPostedEvents();
  EXPECT_GE(box->height(), TFormZvoGeneral::kUsedCarryHeight);
  EXPECT_FALSE(label->isHidden());
  Choose(typ, QStringLiteral("General fault"));
  EXPECT_EQ(label->text(), QStringLiteral("General fault"));
  label->setFocus();
  label->selectAll();
  // Once the user types a label, later function changes leave it as typed.
  QTest::keyClicks(label, "Door");
  Choose(typ, QStringLiteral("Technical input"));
  EXPECT_EQ(label->text(), QStringLiteral("Door"));
  Choose(C<QComboBox>(g, "CBCar1Pol"), QStringLiteral("Normally Active"));
  // "Not used" empties the label, puts polarity back to its first entry and shrinks the box again.
  Choose(typ, QStringLiteral("Not used"));
  EXPECT_EQ(label->text(), QString());
  EXPECT_EQ(C<QComboBox>(g, "CBCar1Pol")->currentIndex(), 0);
  QApplication::sendPostedEvents();
  EXPECT_LT(box->height(), TFormZvoGeneral::kUsedCarryHeight);
  Click(g, "BitBtnAnnuler");
  ASSERT_TRUE(WaitNoChild());
}

TEST_F(GeneralTest, TheAutomaticLabelOutlivesTheWindowOnlyWhenStored) {
  // The first pass cancels and the second stores, so the window opened last starts from a stored
  // automatic label.
  for (bool store : {false, true}) {
    SCOPED_TRACE(store);
    TFormZvoGeneral* g = OpenGeneral();
    Choose(C<QComboBox>(g, "CBCar1Typ"), QStringLiteral("Panel reset"));
    if (store) {
      Ok(g);
    } else {
      Click(g, "BitBtnAnnuler");
      ASSERT_TRUE(WaitNoChild());
    }
  }
  // The stored label is still the automatic one: the next function replaces it.
  TFormZvoGeneral* g = OpenGeneral();
  Choose(C<QComboBox>(g, "CBCar1Typ"), QStringLiteral("General fault"));
  // The stored label was the automatic "Panel reset", so a new function still replaces it.
  EXPECT_EQ(C<QLineEdit>(g, "EditCar1")->text(), QStringLiteral("General fault"));
  Click(g, "BitBtnAnnuler");
  ASSERT_TRUE(WaitNoChild());
}

// Panel type 3 offers no "Class change": list entries are not function codes.
TEST_F(PanelType3GeneralTest, AFunctionShowsAndStoresAsItsOwnCode) {
  Encoded();
  // Record bytes: function 2, polarity 0, then the label "Key"; the rest stays as encoded.
  Patch(kCarry1, {2, 0, 'K', 'e', 'y'});
  Patch(kCarry2, {1, 0, 'O', 'l', 'd'});  // not offered on this panel type
  TFormZvoGeneral* g = OpenGeneral();
  auto* typ1 = C<QComboBox>(g, "CBCar1Typ");
  EXPECT_EQ(Entries(typ1),
            (QStringList{"Not used", "Panel reset", "General fault", "Power supply fault", "Technical input"}));
  // Code 2 appears as list index 1 here, so the list is matched by code and not by position.
  EXPECT_EQ(typ1->currentText(), QStringLiteral("Panel reset"));
  // A code the list does not offer still shows its function name and is kept on OK.
  EXPECT_EQ(C<QComboBox>(g, "CBCar2Typ")->currentText(), QStringLiteral("Class change"));
  Ok(g);
  EXPECT_EQ(At(kCarry1, 1), Bytes{2});
  EXPECT_EQ(At(kCarry2, 1), Bytes{1});

  g = OpenGeneral();
  Choose(C<QComboBox>(g, "CBCar1Typ"), QStringLiteral("General fault"));
  Ok(g);
  // "General fault" is list index 2 on this panel type but stores code 3.
  EXPECT_EQ(At(kCarry1, 1), Bytes{3});
}

TEST_F(GeneralTest, DayNightTimesFollowTheSliderAndThePickers) {
  TFormZvoGeneral* g = OpenGeneral();
  C<QTabWidget>(g, "PageControl")->setCurrentWidget(C(g, "TabSheetDayNight"));
  auto* enable = C<QCheckBox>(g, "CBDayNight");
  auto* start = C<QTimeEdit>(g, "DTPickerDNS");
  auto* end = C<QTimeEdit>(g, "DTPickerDNE");
  auto* warning = C<QLabel>(g, "lWarningJourNuit");
  auto* slider = C<TRangeSlider>(g, "RangeSlider");
  // The pickers show hours and minutes; the format ends with a space.
  EXPECT_EQ(start->displayFormat(), QStringLiteral("HH:mm "));
  EXPECT_TRUE(start->isHidden());
  EXPECT_TRUE(slider->isHidden());
  EXPECT_TRUE(warning->isHidden());

  QTest::mouseClick(enable, Qt::LeftButton);
  ASSERT_TRUE(enable->isChecked());
  EXPECT_FALSE(slider->isHidden());
  // Both times start at 00:00, and equal start and end times leave the function inactive, so the
  // warning shows until they differ.
  EXPECT_EQ(warning->text(), QStringLiteral("Inactive function ! Please select different pre-alarm startup and outage times."));
  EXPECT_FALSE(warning->isHidden());

  slider->setFocus();
  // Right moves the start thumb by one minute and Ctrl+Right by ten, so 00:01 becomes 00:11.
  QTest::keyClick(slider, Qt::Key_Right);
  EXPECT_EQ(start->time(), QTime(0, 1));
  EXPECT_TRUE(warning->isHidden());
  QTest::keyClick(slider, Qt::Key_Right, Qt::ControlModifier);
  EXPECT_EQ(start->time(), QTime(0, 11));

  // A picker moves its thumb, and the thumb's event does not come back to the picker.
  start->setTime(QTime(6, 30));
  end->setTime(QTime(22, 0));
  // Slider positions are minutes of the day: 6 × 60 + 30 = 390 and 22 × 60 = 1320.
  EXPECT_EQ(slider->MinPosition(), 390);
  EXPECT_EQ(slider->MaxPosition(), 1320);
  // Still 06:30: the slider did not write its position back into the picker.
  EXPECT_EQ(start->time(), QTime(6, 30));
  Ok(g);
  // Enable byte 1, then "0630" and "2200".
  EXPECT_EQ(At(kDayNight, 9), (Bytes{1, '0', '6', '3', '0', '2', '2', '0', '0'}));

  // Turned off, the times go back to their defaults.
  g = OpenGeneral();
  C<QTabWidget>(g, "PageControl")->setCurrentWidget(C(g, "TabSheetDayNight"));
  // The site was stored with day/night on, so this click turns it off.
  QTest::mouseClick(C<QCheckBox>(g, "CBDayNight"), Qt::LeftButton);
  EXPECT_EQ(C<QTimeEdit>(g, "DTPickerDNS")->time(), QTime(0, 0));
  EXPECT_TRUE(C(g, "RangeSlider")->isHidden());
  Ok(g);
  // Off stores enable 0 and eight '0' digits.
  EXPECT_EQ(At(kDayNight, 9), (Bytes{0, '0', '0', '0', '0', '0', '0', '0', '0'}));
}

TEST_F(GeneralTest, TheRemarkIsStoredWithCrLfWithinItsSize) {
  TFormZvoGeneral* g = OpenGeneral();
  auto* memo = C<QPlainTextEdit>(g, "MemoRemark");
  memo->setFocus();
  QTest::keyClicks(memo, "ab");
  QTest::keyClick(memo, Qt::Key_Return);
  QTest::keyClicks(memo, "cd");
  // The memo holds "ab\ncd", 5 chars, but the count is 6 because a line end takes CR and LF.
  EXPECT_EQ(memo->toolTip(), QStringLiteral("6 characters / 160 max."));
  Ok(g);
  // The line end is stored as CR LF, and the text is followed by a zero byte.
  EXPECT_EQ(At(kRemark, 7), (Bytes{'a', 'b', '\r', '\n', 'c', 'd', 0}));

  // Full up: a line end needs two characters, a paste is cut to the room left.
  g = OpenGeneral();
  memo = C<QPlainTextEdit>(g, "MemoRemark");
  memo->setFocus();
  memo->moveCursor(QTextCursor::End);
  QGuiApplication::clipboard()->setText(QString(160, QLatin1Char('x')));
  // The 6 chars already there leave room for 154, so the pasted 160 'x' are cut to 154.
  QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(memo->toolTip(), QStringLiteral("160 characters / 160 max."));
  QTest::keyClick(memo, Qt::Key_Backspace);
  // After Backspace only one char is free, which a two-char line end cannot use, so Return adds
  // nothing; of "yz" only 'y' fits.
  QTest::keyClick(memo, Qt::Key_Return);
  QTest::keyClicks(memo, "yz");
  Ok(g);
  // Expected: 6 bytes, then 153 'x' and the 'y', 160 in all with no terminator.
  Bytes expected = {'a', 'b', '\r', '\n', 'c', 'd'};
  expected.resize(160, 'x');
  expected.back() = 'y';
  EXPECT_EQ(At(kRemark, 160), expected);
}

// A character outside the site's code page would be stored as '?'. Typed, pasted or given
// by an input method, it is refused as the labels refuse theirs; the characters of the code
// page (the euro sign, accented capitals) pass, and a pasted text keeps its tabs and line
// breaks but no other control character.
TEST_F(GeneralTest, TheRemarkTakesOnlyCharactersTheSiteHolds) {
  TFormZvoGeneral* g = OpenGeneral();
  auto* memo = C<QPlainTextEdit>(g, "MemoRemark");
  memo->setFocus();
  // The two characters outside the code page are dropped, while the euro sign and É pass.
  Type(memo, QString::fromUtf8("a\u03A9b\u1E9Ec\u20AC\u00C9"));
  EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("abc\u20AC\u00C9"));
  // The clipboard holds refused characters, a NUL, a tab and a CRLF: the tab stays, and the CRLF
  // becomes a single line break in the memo.
  QGuiApplication::clipboard()->setText(QString::fromUtf8("x\u03A9y") + QChar(0) + QString::fromUtf8("z\tw\U0001F600\r\nv"));
  QTest::keyClick(memo, Qt::Key_V, Qt::ControlModifier);
  EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("abc\u20AC\u00C9xyz\tw\nv"));
  QInputMethodEvent commit;
  // Text committed by an input method is filtered too, so only 'q' arrives.
  commit.setCommitString(QString::fromUtf8("\u03A9q"));
  QApplication::sendEvent(memo, &commit);
  EXPECT_EQ(memo->toPlainText(), QString::fromUtf8("abc\u20AC\u00C9xyz\tw\nvq"));
  // 13 chars shown, with the line break counted as 2, gives 14.
  EXPECT_EQ(memo->toolTip(), QStringLiteral("14 characters / 160 max."));
  Ok(g);
  // The euro sign and É are stored as single code-page bytes, and the line break as CR LF.
  const std::string stored = "abc\x80\xC9xyz\tw\r\nvq";
  Bytes expected(stored.begin(), stored.end());
  expected.push_back(0);
  EXPECT_EQ(At(kRemark, expected.size()), expected);
}

// Tab goes on from the remark to the next control and Shift+Tab back, typing no tab
// character (byte 9) into it; Ctrl+Tab turns the page.
TEST_F(GeneralTest, TabLeavesTheRemarkAndTypesNothing) {
  TFormZvoGeneral* g = OpenGeneral();
  auto* pages = C<QTabWidget>(g, "PageControl");
  pages->setCurrentWidget(C(g, "TabSheetInfo"));
  auto* memo = C<QPlainTextEdit>(g, "MemoRemark");
  // The controls Tab and Shift+Tab reach from the remark, as the window's focus chain has them.
  const auto reachable = [g](QWidget* w) {
    return g->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled();
  };
  // Follows the chain in each direction to the first control Tab would reach.
  QWidget* next = memo->nextInFocusChain();
  while (!reachable(next)) next = next->nextInFocusChain();
  QWidget* previous = memo->previousInFocusChain();
  while (!reachable(previous)) previous = previous->previousInFocusChain();
  // Fails early if the chain has no other stop, since the Tab check below would then prove
  // nothing.
  ASSERT_NE(next, memo);
  ASSERT_NE(previous, memo);

  memo->setFocus();
  QTest::keyClicks(memo, "ab");
  QTest::keyClick(memo, Qt::Key_Tab);
  EXPECT_TRUE(Focused(next)) << QApplication::focusWidget()->objectName().toStdString();
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("ab"));
  memo->setFocus();
  QTest::keyClick(memo, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(Focused(previous)) << QApplication::focusWidget()->objectName().toStdString();
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("ab"));
  memo->setFocus();
  // Ctrl+Tab turns the page while the memo has focus and adds nothing to the text.
  QTest::keyClick(memo, Qt::Key_Tab, Qt::ControlModifier);
  EXPECT_NE(pages->currentWidget(), C(g, "TabSheetInfo"));
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("ab"));
  Ok(g);
  EXPECT_EQ(At(kRemark, 3), (Bytes{'a', 'b', 0}));
}

// A remark loaded with a tab character keeps it: OK at once writes it back byte for byte,
// and an edit elsewhere in the text keeps it too.
TEST_F(GeneralTest, ALoadedTabInTheRemarkRoundTrips) {
  LoadFullSite();
  // Patches the remark after LoadFullSite, then passes the image through Patch again so the window
  // opens on the tab.
  PatchText(kRemark, "a\tb\r\nc", 160);
  Patch(0, {Image()[0]});
  const Bytes loaded = Encoded();
  Ok(OpenGeneral());
  EXPECT_EQ(Encoded(), loaded);

  TFormZvoGeneral* g = OpenGeneral();
  auto* memo = C<QPlainTextEdit>(g, "MemoRemark");
  // The memo shows the stored CR LF as a single line break, and the tab as is.
  EXPECT_EQ(memo->toPlainText(), QStringLiteral("a\tb\nc"));
  memo->setFocus();
  memo->moveCursor(QTextCursor::End);
  QTest::keyClicks(memo, "d");
  Ok(g);
  // After the edit the tab is still written, and the line break is CR LF again.
  EXPECT_EQ(At(kRemark, 8), (Bytes{'a', '\t', 'b', '\r', '\n', 'c', 'd', 0}));
}

// A site still under the default name shows its file's name in the characters a typed name
// may hold, and OK stores what the field shows: a file name may hold any character, the
// site name only those of its code page that the panel shows.
class FileNamedGeneralTest : public GeneralTest {
 protected:
  // The file name is given as UTF-8 bytes: a character outside the code page, then "mega", a '~'
  // and accented letters.
  FileNamedGeneralTest() : GeneralTest(7, "\xCE\xA9mega~\xC3\xA9t\xC3\xA9") {}
};

TEST_F(FileNamedGeneralTest, ADefaultSiteNameShowsOnlyWhatTheSiteCanHold) {
  TFormZvoGeneral* g = OpenGeneral();
  // The leading character and the '~' are gone; the accented letters stay.
  EXPECT_EQ(C<QLineEdit>(g, "EditSiteName")->text(), QString::fromUtf8("mega\u00E9t\u00E9"));
  Ok(g);
  // The model holds the name in code-page bytes, one byte (0xE9) per é.
  EXPECT_EQ(Root().ParamsGen()->SiteName()->Text(), "mega\xE9t\xE9");
}

}  // namespace
