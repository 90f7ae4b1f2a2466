// The line-of-sounders window, opened from Configuration as the user opens it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "editors/FormDragList.h"
#include "editors/FormZvoSounders.h"
#include "model/Points.h"
#include "model/SiteImage.h"
#include "model/SiteSettings.h"
#include "model/Zones.h"
#include "support/EditorFixture.h"
#include "support/Typing.h"

namespace {

// Byte offsets into the encoded site image that the tests read back directly. Zone z's flag lies
// at kZoneFlagOfZone1 + kZoneRecord * (z - 1), so zone 3's flag is at 2477 + 54 = 2531.
constexpr std::size_t kResistance = 10234;
constexpr std::size_t kMode = 10303;
constexpr std::size_t kZoneFlagOfZone1 = 2451 + 26;
constexpr std::size_t kZoneRecord = 27;

using Bytes = std::vector<std::uint8_t>;

class SoundersTest : public EditorFixture {
 protected:
  // This is the model record the window edits, so tests can seed it before opening the window and
  // read it back after OK.
  TLineSound& Sounders() { return *Root().LineSound(); }

  // Zones 1 to 3 in use, labelled; zone 2 triggers the sounders.
  void ThreeZones() {
    const char* labels[] = {"Hall", "Stairs", "Cellar"};
    for (int z = 1; z <= 3; ++z) {
      // One point per zone puts each of zones 1 to 3 in use, which is what gets a zone listed in
      // the window's trees.
      MakePoint(z, 19, z);
      Zone(z).SetLabel(labels[z - 1]);
    }
    Zone(2).SetZoneFlag(true);
    // Zone 9 gets a label but no point, so it stays out of use; the listing test shows it is not
    // offered.
    Zone(9).SetLabel("Unused");
  }

  // Opens the window through the same menu item the user clicks. It throws instead of returning
  // null, so every caller can use the result directly.
  TFormZvoSounders* OpenSounders() {
    auto* s = Open<TFormZvoSounders>("MenuItemSirene");
    if (!s) throw std::logic_error("the window did not open");
    return s;
  }
  template <class T = QWidget>
  static T* C(const QWidget* s, const char* name) {
    return Control<T>(s, name);
  }
  // Returns the column-0 text of each top-level item, in tree order, so whole lists can be
  // compared at once.
  static QStringList Captions(const QTreeWidget* tree) {
    QStringList captions;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) captions << tree->topLevelItem(i)->text(0);
    return captions;
  }
  // Formats the picker's time as hh:mm, so a delay of 1 h 15 reads "01:15".
  static QString Shown(const QTimeEdit* picker) { return picker->time().toString(QStringLiteral("hh:mm")); }
};

TEST_F(SoundersTest, TitleModesAndNotUsedResetsTheDelays) {
  ThreeZones();
  // Mode 2 is the third combo entry, "Mode Hotel Evacuation", as the check on currentText below
  // confirms.
  Sounders().mode = 2;
  Sounders().delay = {3, 30};
  Sounders().hotelDelay1 = {7, 0};
  Sounders().hotelDelay2 = {1, 15};
  TFormZvoSounders* s = OpenSounders();
  EXPECT_EQ(s->windowTitle(), QStringLiteral("Line of sounders configuration"));
  auto* modes = C<QComboBox>(s, "CBFunMode");
  EXPECT_EQ(Entries(modes), (QStringList{"Not used", "Direct Evacuation", "Mode Hotel Evacuation", "Option C Evacuation"}));
  EXPECT_EQ(modes->currentText(), QStringLiteral("Mode Hotel Evacuation"));
  // The hotel mode shows its two delays as stored; the standard delay it does not use is reset.
  EXPECT_FALSE(C(s, "PanelStandard")->isVisibleTo(s));
  EXPECT_TRUE(C(s, "PanelHotel")->isVisibleTo(s));
  EXPECT_TRUE(C(s, "PanelDrag")->isVisibleTo(s));
  // The stored 3:30 standard delay is not shown. The hotel mode does not use it, so the picker
  // starts at 00:00.
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiStd")), QStringLiteral("00:00"));
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiHo1")), QStringLiteral("07:00"));
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiHo2")), QStringLiteral("01:15"));

  Choose(modes, QStringLiteral("Direct Evacuation"));
  EXPECT_TRUE(C(s, "PanelStandard")->isVisibleTo(s));
  EXPECT_FALSE(C(s, "PanelHotel")->isVisibleTo(s));
  // Leaving the hotel mode drops the stored 7:00 and 1:15 delays; both hotel pickers now show
  // 05:00 and 02:00.
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiHo1")), QStringLiteral("05:00"));
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiHo2")), QStringLiteral("02:00"));
  auto* standard = C<QTimeEdit>(s, "DtpDelaiStd");
  standard->setFocus();
  standard->setCurrentSection(QDateTimeEdit::HourSection);
  // Up on the hour section raises the standard delay from 00:00 to 01:00. The next step then shows
  // whether "Not used" clears it.
  QTest::keyClick(standard, Qt::Key_Up);
  ASSERT_EQ(Shown(standard), QStringLiteral("01:00"));

  Choose(modes, QStringLiteral("Not used"));
  for (const char* panel : {"PanelStandard", "PanelHotel", "PanelDrag"}) EXPECT_FALSE(C(s, panel)->isVisibleTo(s));
  // "Not used" brings the standard delay back to 00:00, while the hotel pickers keep 05:00 and
  // 02:00.
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiStd")), QStringLiteral("00:00"));
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiHo1")), QStringLiteral("05:00"));
  EXPECT_EQ(Shown(C<QTimeEdit>(s, "DtpDelaiHo2")), QStringLiteral("02:00"));

  // "Not used" stores with any selection, none included.
  QTest::mouseClick(C<QPushButton>(s, "BitBtnValider"), Qt::LeftButton);
  // OK closes the window without any message box, even though no zone trigger was chosen in this
  // mode.
  ASSERT_TRUE(WaitNoChild());
  EXPECT_TRUE(boxes_.Boxes().empty());
  // The stored delay is 0:00, not the 01:00 typed earlier, because the reset made by "Not used" is
  // what gets saved.
  EXPECT_EQ(Sounders().mode, 0);
  EXPECT_EQ(Sounders().delay, (TTimeHM{0, 0}));
  EXPECT_EQ(Sounders().hotelDelay1, (TTimeHM{5, 0}));
}

// The pickers stay within 0:00 to 10:00, wrapping at both ends.
// Tab goes down the window as it is drawn: the picker's trees before OK and Cancel.
TEST_F(SoundersTest, TabReachesThePickerBeforeTheButtons) {
  ThreeZones();
  Sounders().mode = 1;
  // TabChain lists the object names of the widgets in focus order, starting from the opened
  // window.
  const QStringList chain = TabChain(OpenSounders());
  ASSERT_TRUE(chain.contains(QStringLiteral("TVSrc"))) << chain.join(QLatin1Char(' ')).toStdString();
  EXPECT_LT(chain.indexOf(QStringLiteral("TVSrc")), chain.indexOf(QStringLiteral("BitBtnValider")));
  EXPECT_LT(chain.indexOf(QStringLiteral("TVDst")), chain.indexOf(QStringLiteral("BitBtnValider")));
  // Cancel must be the last stop, after OK and both trees of the drag picker.
  EXPECT_EQ(chain.back().toStdString(), "BitBtnAnnuler");
}

TEST_F(SoundersTest, DelaysWrapWithinTenMinutes) {
  ThreeZones();
  Sounders().mode = 1;
  struct Case {
    TTimeHM from;
    QDateTimeEdit::Section section;
    Qt::Key key;
    const char* shown;
  };
  // Each case seeds the stored delay, presses one key on one section and gives the expected
  // result. For example, 00:00 hour-down wraps to 10:00, 10:00 minute-up wraps to 00:00, and 04:00
  // minute-down gives 04:59 without touching the hour.
  const Case cases[] = {
      {{0, 0}, QDateTimeEdit::HourSection, Qt::Key_Down, "10:00"},
      {{10, 0}, QDateTimeEdit::HourSection, Qt::Key_Up, "00:00"},
      {{10, 0}, QDateTimeEdit::MinuteSection, Qt::Key_Down, "09:59"},
      {{10, 0}, QDateTimeEdit::MinuteSection, Qt::Key_Up, "00:00"},
      {{9, 59}, QDateTimeEdit::HourSection, Qt::Key_Up, "10:00"},
      {{4, 0}, QDateTimeEdit::MinuteSection, Qt::Key_Down, "04:59"},
  };
  for (const Case& c : cases) {
    Sounders().delay = c.from;
    TFormZvoSounders* s = OpenSounders();
    auto* picker = C<QTimeEdit>(s, "DtpDelaiStd");
    picker->setFocus();
    picker->setCurrentSection(c.section);
    QTest::keyClick(picker, c.key);
    EXPECT_EQ(Shown(picker), QString::fromLatin1(c.shown)) << TimeToStr(c.from) << " key " << c.key;
    // Each case closes its window before the next one reopens it. The picker only reads the stored
    // delay when the window opens.
    s->Fermer();
    ASSERT_TRUE(WaitNoChild());
  }
}

TEST_F(SoundersTest, AModeWithoutTriggeringZoneIsRefused) {
  ThreeZones();
  // Clearing zone 2 leaves no zone triggering the sounders, while direct mode still needs one.
  Zone(2).SetZoneFlag(false);
  Sounders().mode = 1;
  // This snapshot lets the test show that the refused OK leaves the encoded image unchanged.
  const Bytes before = Encoded();
  QPointer<TFormZvoSounders> s = OpenSounders();
  QTest::mouseClick(C<QPushButton>(s, "BitBtnValider"), Qt::LeftButton);
  // Exactly one error box appears. The window stays open and the site is not marked modified.
  ASSERT_EQ(boxes_.Texts(), QStringList{QStringLiteral("Error : no zone trigger selected")});
  EXPECT_EQ(boxes_.Boxes().front().kind, BoxKind::Error);
  EXPECT_TRUE(s && s->isVisible());
  EXPECT_FALSE(Root().Modified());
  EXPECT_EQ(Encoded(), before);
}

TEST_F(SoundersTest, OkStoresTheTriggeringZonesModeAndDelays) {
  ThreeZones();
  TFormZvoSounders* s = OpenSounders();
  auto* src = C<QTreeWidget>(s, "TVSrc");
  auto* dst = C<QTreeWidget>(s, "TVDst");
  // Only zones in use are listed; one in use but not triggering starts on the left.
  EXPECT_EQ(Captions(src), (QStringList{"Z001  \"Hall\"", "Z003  \"Cellar\""}));
  EXPECT_EQ(Captions(dst), (QStringList{"Z002  \"Stairs\""}));
  EXPECT_EQ(C<QLabel>(s, "LabelSrc")->text(), QStringLiteral("Available zones"));
  EXPECT_EQ(C<QLabel>(s, "LabelDst")->text(), QStringLiteral("Selected zones"));

  // "Option C Evacuation" is stored as mode 3, which is checked later at kMode.
  Choose(C<QComboBox>(s, "CBFunMode"), QStringLiteral("Option C Evacuation"));
  // Item 1 of the source tree is "Z003 \"Cellar\"", so Add moves zone 3 to the selected side.
  src->setCurrentItem(src->topLevelItem(1));
  QTest::mouseClick(C<QPushButton>(s, "BBAdd"), Qt::LeftButton);
  // Removing Stairs leaves zone 3 as the only selected zone, so zone 2's flag must be cleared on
  // save.
  dst->setCurrentItem(dst->findItems(QStringLiteral("Z002  \"Stairs\""), Qt::MatchExactly).front());
  QTest::mouseClick(C<QPushButton>(s, "BBDel"), Qt::LeftButton);
  auto* delay = C<QTimeEdit>(s, "DtpDelaiStd");
  delay->setFocus();
  delay->setCurrentSection(QDateTimeEdit::HourSection);
  QTest::keyClick(delay, Qt::Key_Up);
  QTest::mouseClick(C<QPushButton>(s, "BitBtnValider"), Qt::LeftButton);
  ASSERT_TRUE(WaitNoChild());

  EXPECT_TRUE(Root().Modified());
  const Bytes image = Encoded();
  // Only zone 3's flag byte is 1; zones 1 and 2 must both read 0.
  for (int z = 1; z <= 3; ++z) EXPECT_EQ(image[kZoneFlagOfZone1 + kZoneRecord * (z - 1)], z == 3 ? 1 : 0) << z;
  EXPECT_EQ(image[kMode], 3);
  // The six bytes just after the mode byte are pinned as a whole, together with the delay raised
  // by the Up key.
  EXPECT_EQ(Bytes(image.begin() + kMode + 1, image.begin() + kMode + 7), (Bytes{1, 0, 5, 0, 2, 0}));
}

// OK at once stores what the window showed: nothing changes but the modified flag; Cancel
// changes nothing at all, not even after moves.
TEST_F(SoundersTest, OkAtOnceKeepsTheImageAndCancelDiscards) {
  ThreeZones();
  Sounders().mode = 1;
  Sounders().delay = {3, 30};
  Sounders().resistance = 12;
  // Encoding and then reloading makes the baseline the image as decoded from storage. The
  // OK-at-once comparison is then not skewed by values that only the model held.
  Encoded();
  Reload();
  const Bytes loaded = Encoded();

  TFormZvoSounders* s = OpenSounders();
  QTest::mouseClick(C<QPushButton>(s, "BitBtnValider"), Qt::LeftButton);
  ASSERT_TRUE(WaitNoChild());
  EXPECT_TRUE(Root().Modified());
  EXPECT_EQ(Encoded(), loaded);

  // Clearing the flag lets the Cancel half show that cancelling leaves the flag false.
  Root().SetModified(false);
  s = OpenSounders();
  Choose(C<QComboBox>(s, "CBFunMode"), QStringLiteral("Mode Hotel Evacuation"));
  // This moves every listed zone to the selected side before cancelling, so the discard covers
  // zone moves as well as the mode.
  s->findChild<TFormDragList*>()->BBAddAllClick();
  QTest::mouseClick(C<QPushButton>(s, "BitBtnAnnuler"), Qt::LeftButton);
  ASSERT_TRUE(WaitNoChild());
  EXPECT_FALSE(Root().Modified());
  EXPECT_EQ(Encoded(), loaded);
}

TEST_F(SoundersTest, CtrlAltCancelChoosesTheDefaultResistance) {
  ThreeZones();
  Sounders().mode = 1;
  Sounders().resistance = 12;
  TFormZvoSounders* s = OpenSounders();
  QStringList entries;
  QString preselected;
  // Chooser runs the first callback, which opens the modal resistance dialog, then runs the second
  // on that dialog.
  const ModalRun run = Chooser(
      [&] { QTest::mouseClick(C<QPushButton>(s, "BitBtnAnnuler"), Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier); },
      [&](QDialog& d) {
        EXPECT_EQ(d.windowTitle(), QStringLiteral("Sounders"));
        ExpectWhole(&d, "resistance chooser");
        auto* list = C<QComboBox>(&d, "CBResistance");
        entries = Entries(list);
        preselected = list->currentText();
        list->setCurrentIndex(list->findText(QStringLiteral("7")));
        QTest::mouseClick(C<QPushButton>(&d, "OK"), Qt::LeftButton);
      });
  EXPECT_FALSE(run.stayedOpen);
  // The list offers 0 to 30, which is 31 entries, and preselects the stored resistance of 12.
  ASSERT_EQ(entries.size(), 31);
  EXPECT_EQ(entries.front(), QStringLiteral("0"));
  EXPECT_EQ(entries.back(), QStringLiteral("30"));
  EXPECT_EQ(preselected, QStringLiteral("12"));
  // Choosing 7 is written to the model and to byte kResistance at once, and the sounders window
  // stays open.
  EXPECT_EQ(Sounders().resistance, 7);
  EXPECT_TRUE(Root().Modified());
  EXPECT_TRUE(s->isVisible());
  EXPECT_EQ(Encoded()[kResistance], 7);

  // With "Not used" chosen the same click simply closes.
  Choose(C<QComboBox>(s, "CBFunMode"), QStringLiteral("Not used"));
  QTest::mouseClick(C<QPushButton>(s, "BitBtnAnnuler"), Qt::LeftButton, Qt::ControlModifier | Qt::AltModifier);
  EXPECT_TRUE(WaitNoChild());
}

}  // namespace
