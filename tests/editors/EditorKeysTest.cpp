// The keys every editor window shares: Tab goes down the window as it is drawn, with the
// buttons last, and the page keys move between a window's pages without changing a value.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QTreeWidget>
#include <QWheelEvent>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "editors/ChoiceTabs.h"
#include "editors/FormZvoDiagnostic.h"
#include "editors/FormZvoGeneral.h"
#include "editors/FormZvoGroups.h"
#include "editors/FormZvoPoints.h"
#include "editors/FormZvoSecurity.h"
#include "editors/FormZvoSounders.h"
#include "editors/ZvoCtrlModePoints.h"
#include "editors/ZvoGroupsMode.h"
#include "editors/ZvoTreeView.h"
#include "model/GroupTable.h"
#include "model/Groupes.h"
#include "model/SiteSettings.h"
#include "support/EditorFixture.h"
#include "support/Typing.h"

namespace {

class EditorKeysTest : public EditorFixture {
 protected:
  // A panel type with every window, the security settings included.
  EditorKeysTest() : EditorFixture(3) {}

  // Zones 1 and 2 with a detector each, an output in zone 1, group 5 triggered by zone 1
  // and activating the output.
  void SmallSite() {
    for (int a : {1, 2, 3}) MakePoint(a, a == 3 ? 12 : 19, a == 2 ? 2 : 1).SetLine(1);
    TGroupe& group = *Root().Groups()->GetGroup(4);
    group.SetLabel("Stairs");
    group.SetTriggerType(1);
    group.SetZoneEvent(1);
    group.SetZoneLogic(1);
    Zone(1).Groups()->Add(5);
    Point(3).Groups()->Add(5);
  }
};

// Every window in every state that shows or hides controls, with real Tab presses round
// and round, forwards and backwards: each round reaches every control once, never climbs
// back up a column or runs right to left, so the buttons below come last, and wraps from
// the last control to the first without leaving the window.
TEST_F(EditorKeysTest, TabFollowsTheScreen) {
  SmallSite();
  const auto check = ExpectTabFollowsScreen;

  auto* general = Open<TFormZvoGeneral>("MenuItemParamGen");
  auto* pages = Control<QTabWidget>(general, "PageControl");
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    check(general, "general, page " + pages->tabText(i).toStdString());
  }
  pages->setCurrentWidget(Control<QWidget>(general, "TabSheetCarry"));
  for (const char* type : {"CBCar1Typ", "CBCar2Typ"})
    Choose(Control<QComboBox>(general, type), QStringLiteral("Panel reset"));
  check(general, "general, both carry inputs used");
  pages->setCurrentWidget(Control<QWidget>(general, "TabSheetDayNight"));
  Control<QCheckBox>(general, "CBDayNight")->click();
  check(general, "general, day/night function on");
  general->close();
  ASSERT_TRUE(WaitNoChild());

  auto* groups = Open<TFormZvoGroups>("MenuItemRepetition");
  check(groups, "groups, browsing");
  Press(groups->BBEdit());
  check(groups, "groups, editing by zones");
  for (QWidget* page : {groups->TSTrigger(), groups->TSTrigged()}) {
    groups->PCEdition()->setCurrentWidget(page);
    check(groups, "groups, editing, page " + page->objectName().toStdString());
  }
  groups->PCEdition()->setCurrentWidget(groups->TSParametres());
  Press(groups->TCType()->Button(1));
  check(groups, "groups, editing by a signal");
  Press(Control<QPushButton>(groups, "BBAnnuler"));
  Press(groups->BBAjouter());
  check(groups, "groups, adding");
  for (QWidget* page : {groups->TSTrigger(), groups->TSTrigged()}) {
    groups->PCEdition()->setCurrentWidget(page);
    check(groups, "groups, adding, page " + page->objectName().toStdString());
  }
  groups->close();
  ASSERT_TRUE(WaitNoChild());

  auto* points = Open<TFormZvoPoints>("MenuItemDetecteur");
  check(points, "points, a loop selected");
  ClickNode(points->TreeView(), &Point(1));
  check(points, "points, a point selected");
  Press(points->BBEdit());
  ASSERT_EQ(points->Mode().State(), TCtrlMode::kPointEditing);
  check(points, "points, editing a point");
  Press(points->BBAnnuler());
  Press(points->BBAjouter());
  check(points, "points, adding from a point");
  Press(points->BBAnnuler());
  QTest::mouseClick(points->TCView(), Qt::LeftButton, {},
                    points->TCView()->tabRect(TFormZvoPoints::kZoneView).center());
  check(points, "points, a zone selected");
  ClickNode(points->TreeView(), &Point(1));
  check(points, "points, a point selected in the zone view");
  Press(points->BBEdit());
  ASSERT_EQ(points->Mode().State(), TCtrlMode::kPointEditing);
  check(points, "points, editing a point in the zone view");
  Press(points->BBAnnuler());
  ClickNode(points->TreeView(), &Zone(1));
  Press(points->BBEdit());
  ASSERT_EQ(points->Mode().State(), TCtrlMode::kZoneEditing);
  check(points, "points, editing a zone");
  Press(points->BBAnnuler());
  Press(points->BBAjouter());
  ASSERT_EQ(points->Mode().State(), TCtrlMode::kAddingFromZone);
  check(points, "points, adding from a zone");
  points->close();
  ASSERT_TRUE(WaitNoChild());

  for (int mode : {0, 1, 2}) {
    Root().LineSound()->mode = static_cast<std::uint8_t>(mode);
    auto* sounders = Open<TFormZvoSounders>("MenuItemSirene");
    check(sounders, "sounders in mode " + std::to_string(mode));
    sounders->close();
    ASSERT_TRUE(WaitNoChild());
  }
  auto* security = Open<TFormZvoSecurity>("MenuItemEvacuation");
  check(security, "security");
  security->close();
  ASSERT_TRUE(WaitNoChild());
  auto* diagnosis = Open<TFormZvoDiagnostic>("MenuItemDiagnostic");
  check(diagnosis, "diagnosis");
}

// The page keys, pressed wherever the focus is, turn the pages of a window that has some,
// forwards and backwards and round, and never reach the control with the focus: a number
// box or a time picker would step its value.
TEST_F(EditorKeysTest, PageKeysTurnThePagesAndChangeNoValue) {
  SmallSite();
  Root().WriteImage();
  Reload();
  const auto site = Encoded();
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int step;
  };
  const Key keys[] = {{Qt::Key_PageDown, Qt::ControlModifier, 1},
                      {Qt::Key_PageDown, Qt::ControlModifier, 1},
                      {Qt::Key_PageDown, Qt::ControlModifier, 1},
                      {Qt::Key_PageUp, Qt::ControlModifier, -1},
                      {Qt::Key_Tab, Qt::ControlModifier, 1},
                      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier, -1},
                      {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier, -1}};
  // Each key where the focus is: the page moves by its step, the focus stays in the window.
  const auto turn = [&keys](QWidget* window, QTabBar* bar, const std::string& state) {
    int page = bar->currentIndex();
    for (const Key& k : keys) {
      KeyOnFocus(k.key, k.modifiers);
      page = (page + k.step + bar->count()) % bar->count();
      EXPECT_EQ(bar->currentIndex(), page) << state << ", key " << k.key;
      EXPECT_TRUE(Focused(window)) << state << ", key " << k.key;
    }
  };

  // The groups window in edit mode, from the number box.
  auto* groups = Open<TFormZvoGroups>("MenuItemRepetition");
  Press(groups->BBEdit());
  ASSERT_EQ(QApplication::focusWidget(), groups->CBNumGroupe());
  const QString number = groups->CBNumGroupe()->currentText();
  turn(groups, groups->PCEdition()->tabBar(), "groups");
  EXPECT_EQ(groups->CBNumGroupe()->currentText(), number);
  Press(Control<QPushButton>(groups, "BBValider"));
  ASSERT_TRUE(groups->Mode().IsBrowsing());
  groups->close();
  ASSERT_TRUE(WaitNoChild());
  EXPECT_EQ(Encoded(), site);

  // The general parameters, from the site name and from a time picker.
  auto* general = Open<TFormZvoGeneral>("MenuItemParamGen");
  auto* pages = Control<QTabWidget>(general, "PageControl");
  ASSERT_EQ(QApplication::focusWidget(), Control<QLineEdit>(general, "EditSiteName"));
  turn(general, pages->tabBar(), "general");
  pages->setCurrentWidget(Control<QWidget>(general, "TabSheetDayNight"));
  Control<QCheckBox>(general, "CBDayNight")->click();
  auto* start = Control<QTimeEdit>(general, "DTPickerDNS");
  start->setFocus();
  const QTime time = start->time();
  KeyOnFocus(Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(pages->currentWidget(), Control<QWidget>(general, "TabSheetThresholds"));
  EXPECT_EQ(start->time(), time);
  general->close();
  ASSERT_TRUE(WaitNoChild());

  // The points window's views while browsing; while editing, the view stays with the edit.
  auto* points = Open<TFormZvoPoints>("MenuItemDetecteur");
  turn(points, points->TCView(), "points");
  ClickNode(points->TreeView(), &Point(2));
  Press(points->BBEdit());
  points->CBNumZone()->setFocus();
  const QString zone = points->CBNumZone()->currentText();
  const int view = points->TCView()->currentIndex();
  for (const Key& k : keys) KeyOnFocus(k.key, k.modifiers);
  EXPECT_EQ(points->TCView()->currentIndex(), view);
  EXPECT_EQ(points->Mode().State(), TCtrlMode::kPointEditing);
  EXPECT_EQ(points->CBNumZone()->currentText(), zone);
  Press(points->BBAnnuler());
  points->close();
  ASSERT_TRUE(WaitNoChild());
}

// One wheel notch on a number box, Up or Down (or a page key), goes to the listed number
// next to the one shown, above or below it, whether the list holds the number shown or not
// (a group's or a point's own number is not free; the user may type any number): none is
// skipped, and the number stays where the list holds none beyond it.
TEST_F(EditorKeysTest, ANumberStepGoesToTheListedNumberNextToTheOneShown) {
  SmallSite();
  struct Step {
    const char* typed;  // null: the number as the window shows it
    const char* up;     // after a step up the list (the wheel rolled up, Up, PageUp): the number below
    const char* down;
  };
  struct Box {
    std::string name;
    std::function<QComboBox*()> open;
    std::vector<Step> steps;
  };
  // Free groups 1 to 4 and from 6; free addresses from 4; free zones from 3.
  const Box boxes[] = {
      {"group 5's number",
       [this] {
         auto* groups = Open<TFormZvoGroups>("MenuItemRepetition");
         Press(groups->BBEdit());
         return groups->CBNumGroupe();
       },
       {{nullptr, "4", "6"}, {"9", "8", "10"}, {"50", "49", "51"}, {"99", "98", "99"}, {"0", "0", "1"}}},
      {"point 3's address",
       [this] {
         auto* points = Open<TFormZvoPoints>("MenuItemDetecteur");
         ClickNode(points->TreeView(), &Point(3));
         Press(points->BBEdit());
         return points->CBAdresse();
       },
       {{nullptr, "3", "4"}, {"1", "1", "4"}, {"128", "127", "128"}}},
      {"zone 1's number, alone",
       [this] {
         auto* points = Open<TFormZvoPoints>("MenuItemDetecteur");
         QTest::mouseClick(points->TCView(), Qt::LeftButton, {},
                           points->TCView()->tabRect(TFormZvoPoints::kZoneView).center());
         ClickNode(points->TreeView(), &Zone(1));
         Press(points->BBEdit());
         return points->CBNumZone();
       },
       {{nullptr, "1", "3"}, {"2", "2", "3"}, {"99", "98", "99"}}},
  };
  // A notch of the wheel over the box (a test's wheel event never passes from the field to
  // the box as the mouse's does).
  const auto notch = [](QComboBox* box, int up) {
    const QPointF at = QRectF(box->rect()).center();
    QWheelEvent wheel(at, box->mapToGlobal(at), {}, {0, up * QWheelEvent::DefaultDeltasPerStep}, Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &wheel);
  };
  struct Way {
    const char* name;
    std::function<void(QComboBox*)> up, down;
  };
  const Way ways[] = {
      {"a wheel notch", [&](QComboBox* box) { notch(box, 1); }, [&](QComboBox* box) { notch(box, -1); }},
      {"the arrow key", [](QComboBox*) { KeyOnFocus(Qt::Key_Up); }, [](QComboBox*) { KeyOnFocus(Qt::Key_Down); }},
      {"the page key", [](QComboBox*) { KeyOnFocus(Qt::Key_PageUp); },
       [](QComboBox*) { KeyOnFocus(Qt::Key_PageDown); }},
  };
  for (const Box& b : boxes) {
    QComboBox* box = b.open();
    ASSERT_NE(box, nullptr) << b.name;
    const QString shown = box->currentText();
    for (const Step& step : b.steps) {
      const QString typed = step.typed ? QString::fromLatin1(step.typed) : shown;
      for (const Way& way : ways) {
        for (const auto& [go, expected, direction] :
             {std::tuple{way.up, step.up, "up"}, {way.down, step.down, "down"}}) {
          Retype(box->lineEdit(), typed);
          go(box);
          EXPECT_EQ(box->currentText().toStdString(), expected)
              << b.name << ", " << typed.toStdString() << " shown, " << way.name << " " << direction;
        }
      }
    }
    QWidget* window = Window().MdiArea()->activeSubWindow()->widget();
    Press(Control<QPushButton>(window, "BBAnnuler"));
    window->close();
    ASSERT_TRUE(WaitNoChild());
  }
}

}  // namespace
