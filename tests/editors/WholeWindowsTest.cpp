// Every editor window, in every state that shows or hides a part of it, shows each of its
// controls whole at the size it takes by itself (support/LayoutCheck.h).
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

#include "editors/FormZvoDiagnostic.h"
#include "editors/FormZvoGeneral.h"
#include "editors/FormZvoPoints.h"
#include "editors/FormZvoSounders.h"
#include "model/Points.h"
#include "shell/Icons.h"
#include "model/SiteSettings.h"
#include "support/EditorFixture.h"

namespace {

class WholeWindowsTest : public EditorFixture {
 protected:
  // A site whose captions are as long as the site allows.
  void LongCaptions() {
    for (int z = 1; z <= 4; ++z) {
      MakePoint(z, 19, z, "Manual Call Point East W");
      Zone(z).SetLabel("Lobby and Stairs North W");
    }
    Zone(2).SetZoneFlag(true);
  }
};

TEST_F(WholeWindowsTest, Sounders) {
  LongCaptions();
  for (int stored : {0, 1, 2}) {
    Root().LineSound()->mode = static_cast<std::uint8_t>(stored);
    auto* s = Open<TFormZvoSounders>("MenuItemSirene");
    ExpectWhole(s, "opened in mode " + std::to_string(stored));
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

}  // namespace
