// Every editor window, in every state that shows or hides a part of it, shows each of its
// controls whole at the size it takes by itself (support/LayoutCheck.h).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QRect>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <utility>

#include "editors/FormDragList.h"
#include "editors/FormZvoDiagnostic.h"
#include "editors/FormZvoGeneral.h"
#include "editors/FormZvoGroups.h"
#include "editors/FormZvoPoints.h"
#include "editors/FormZvoSounders.h"
#include "editors/ZvoTreeView.h"
#include "model/Points.h"
#include "shell/Icons.h"
#include "model/SiteSettings.h"
#include "support/EditorFixture.h"

namespace {

class WholeWindowsTest : public EditorFixture {
 protected:
  // A site whose captions are as long as the site allows; a point's caption is longer
  // than its zone's.
  void LongCaptions() {
    for (int z = 1; z <= 4; ++z) {
      MakePoint(z, 19, z, "Manual Call Point East W");
      Zone(z).SetLabel("Lobby and Stairs North W");
    }
    Zone(2).SetZoneFlag(true);
    Point(3).SetLabel(std::string(20, 'W'));
    Point(2).SetType(25);  // the longest type
  }
  // Zone labels in the widest letters, on either side of the sounders' picker.
  void WideZoneLabels() {
    Zone(1).SetLabel(std::string(20, 'W'));
    Zone(2).SetLabel("Zone WWWWWWWWWW 002");
  }
  // Forty zones, each with a point, all labelled in the widest letters: more than any
  // picker's lists hold, so they show a vertical scroll bar beside the captions.
  void ManyWideZones() {
    for (int z = 1; z <= 40; ++z) {
      MakePoint(z, 19, z, std::string(20, 'W'));
      Zone(z).SetLabel(std::string(20, 'W'));
    }
  }
  // Whole with its lists as loaded, then with every element on the right, then back.
  static void ExpectPickersWhole(const QWidget* window, const QWidget* holder, const std::string& state) {
    ExpectWhole(window, state);
    for (auto* picker : holder->findChildren<TFormDragList*>()) {
      if (!picker->isVisible()) continue;
      EXPECT_TRUE(picker->SourceTree()->verticalScrollBar()->isVisible() ||
                  picker->DestinationTree()->verticalScrollBar()->isVisible())
          << state << ": the lists fit without scrolling";
      picker->BBAddAllClick();
      ExpectWhole(window, state + ", every element selected");
      picker->BBDelAllClick();
      ExpectWhole(window, state + ", every element available");
    }
  }
};

TEST_F(WholeWindowsTest, PickersWhoseListsScroll) {
  ManyWideZones();
  for (int stored : {1, 2}) {
    Root().LineSound()->mode = static_cast<std::uint8_t>(stored);
    auto* s = Open<TFormZvoSounders>("MenuItemSirene");
    ExpectPickersWhole(s, s, "sounders in mode " + std::to_string(stored));
    s->close();
    ASSERT_TRUE(WaitNoChild());
  }
  auto* g = Open<TFormZvoGroups>("MenuItemRepetition");
  Press(g->BBAjouter());
  QTabWidget* pages = g->PCEdition();
  for (int i = 1; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    ExpectPickersWhole(g, pages->currentWidget(), "a new group, page " + pages->tabText(i).toStdString());
  }
}

TEST_F(WholeWindowsTest, Sounders) {
  LongCaptions();
  WideZoneLabels();
  for (int stored : {0, 1, 2}) {
    Root().LineSound()->mode = static_cast<std::uint8_t>(stored);
    auto* s = Open<TFormZvoSounders>("MenuItemSirene");
    ExpectWhole(s, "opened in mode " + std::to_string(stored));
    // Its picker widens it no further than the screen: beyond, the trees scroll.
    EXPECT_LE(s->SubWindow()->width(), s->screen()->availableGeometry().width());
    auto* modes = Control<QComboBox>(s, "CBFunMode");
    for (int i = 0; i < modes->count(); ++i) {
      Choose(modes, modes->itemText(i));
      ExpectWhole(s, "opened in mode " + std::to_string(stored) + ", then " + modes->itemText(i).toStdString());
    }
    s->close();
    ASSERT_TRUE(WaitNoChild());
  }
}

TEST_F(WholeWindowsTest, General) {
  auto* g = Open<TFormZvoGeneral>("MenuItemParamGen");
  auto* pages = Control<QTabWidget>(g, "PageControl");
  for (int i = 0; i < pages->count(); ++i) {
    pages->setCurrentIndex(i);
    ExpectWhole(g, "page " + pages->tabText(i).toStdString());
  }
  pages->setCurrentWidget(Control(g, "TabSheetCarry"));
  for (const char* type : {"CBCar1Typ", "CBCar2Typ"}) {
    auto* box = Control<QComboBox>(g, type);
    for (int i = box->count() - 1; i >= 0; --i) {
      Choose(box, box->itemText(i));
      ExpectWhole(g, std::string(type) + " " + box->itemText(i).toStdString());
    }
    Choose(box, box->itemText(1));
  }
  ExpectWhole(g, "both carry inputs used");
  // Used or not, each input's type stands in the column both take when used.
  auto* first = Control<QComboBox>(g, "CBCar1Typ");
  auto* second = Control<QComboBox>(g, "CBCar2Typ");
  auto columnOf = [g](const QWidget* box) {
    const QRect at(box->mapTo(g, QPoint(0, 0)), box->size());
    return std::pair(at.left(), at.width());
  };
  const auto column = columnOf(first);
  EXPECT_EQ(columnOf(second), column);
  for (int i = 0; i < first->count(); ++i) {
    Choose(first, first->itemText(i));
    for (int j = 0; j < second->count(); ++j) {
      Choose(second, second->itemText(j));
      const std::string state =
          "carry inputs " + first->itemText(i).toStdString() + " and " + second->itemText(j).toStdString();
      EXPECT_EQ(columnOf(first), column) << state;
      EXPECT_EQ(columnOf(second), column) << state;
    }
  }
  pages->setCurrentWidget(Control(g, "TabSheetDayNight"));
  auto* dayNight = Control<QCheckBox>(g, "CBDayNight");
  for (int i = 0; i < 2; ++i) {
    dayNight->click();
    ExpectWhole(g, dayNight->isChecked() ? "day/night on" : "day/night off");
  }
}

TEST_F(WholeWindowsTest, PointsViewsAndDiagnosis) {
  LongCaptions();
  auto* p = Open<TFormZvoPoints>("MenuItemDetecteur");
  auto* views = Control<QTabBar>(p, "TCView");
  for (int i = 0; i < views->count(); ++i) {
    views->setCurrentIndex(i);
    ExpectWhole(p, "points view " + views->tabText(i).toStdString());
    // The points' captions are longer than their parents'.
    p->TreeView()->expandAll();
    ExpectWhole(p, "points view " + views->tabText(i).toStdString() + ", every node expanded");
  }
  p->close();
  ASSERT_TRUE(WaitNoChild());
  // A finding that would need a second line, and the title with its time.
  Zone(3).SetLabel("");
  auto* d = Open<TFormZvoDiagnostic>("MenuItemDiagnostic");
  ASSERT_NE(d, nullptr);
  ExpectWhole(d, "diagnosis");
  // Its frame shows the program's icon, not the toolkit's, and a sizeable frame.
  const QImage icon = d->SubWindow()->windowIcon().pixmap(16, 16).toImage();
  EXPECT_EQ(icon, ProgramIcon().pixmap(16, 16).toImage());
  EXPECT_TRUE(d->SubWindow()->windowFlags() & Qt::WindowMaximizeButtonHint);
  const QTextDocument* report = Control<QPlainTextEdit>(d, "Memo")->document();
  ASSERT_GT(report->blockCount(), 6);
  for (QTextBlock line = report->begin(); line.isValid(); line = line.next()) {
    EXPECT_EQ(line.layout()->lineCount(), 1) << line.text().toStdString();
  }
}

// The closed box shows each type whole, the longest ones too.
TEST_F(WholeWindowsTest, PointTypes) {
  LongCaptions();
  auto* p = Open<TFormZvoPoints>("MenuItemDetecteur");
  Control<QTabBar>(p, "TCView")->setCurrentIndex(TFormZvoPoints::kZoneView);
  ClickNode(p->TreeView(), &Point(1));
  Press(p->BBEdit());
  QComboBox* types = p->CBIdent();
  ASSERT_GE(types->findText(QStringLiteral("Interactive double optical multicriteria")), 0);
  for (int i = 0; i < types->count(); ++i) {
    Choose(types, types->itemText(i));
    ExpectWhole(p, "a point of type " + types->itemText(i).toStdString());
  }
}

}  // namespace
