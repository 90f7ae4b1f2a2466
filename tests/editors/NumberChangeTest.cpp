// What the user typed into an editor survives every change of the number beside it: a
// group's or a zone's number, a point's zone number and a point's address, whether typed
// straight to a free number, typed through a number in use or pasted.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "editors/ChoiceTabs.h"
#include "editors/FormZvoGroups.h"
#include "editors/FormZvoPoints.h"
#include "editors/ZvoCtrlModePoints.h"
#include "editors/ZvoGroupsMode.h"
#include "model/GroupTable.h"
#include "model/Groupes.h"
#include "model/Projet.h"
#include "support/EditorFixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Numbers 1 to 60 in use but 6: groups, zones and point addresses alike.
constexpr int kFree = 6;
constexpr int kTo = 61;

class NumberChangeTest : public EditorFixture {
 protected:
  TGroupe& Group(int n) { return *Root().Groups()->GetGroup(n - 1); }

  // Group n is triggered by zone n, which holds point n. Zone 2 also holds the output 100,
  // which group 2 activates; zone 2 triggers the sounders and group 3 too, and point 2 is
  // in group 4 and evacuation function 1.
  void Site() {
    for (int n = 1; n <= 60; ++n) {
      if (n == kFree) continue;
      MakePoint(n, 19, n, "Point " + std::to_string(n)).SetLine(1);
      Zone(n).SetLabel("Zone " + std::to_string(n));
      Zone(n).SetPreAlarm(n % 3 == 0);
      TGroupe& g = Group(n);
      g.SetLabel("Group " + std::to_string(n));
      g.SetTriggerType(1);
      g.SetZoneEvent(1);
      g.SetZoneLogic(1);
      g.SetDelay("010");
      Zone(n).Groups()->Add(n);
    }
    MakePoint(100, 12, 2, "Output").SetLine(1);
    Point(100).Groups()->Add(2);
    Zone(2).SetZoneFlag(true);
    Zone(2).Groups()->Add(3);
    Point(2).Groups()->Add(4);
    Point(2).SetEvacuation(1, true);
    Root().WriteImage();
    Reload();
  }

  // The three ways to a free number; check runs after each key of the way.
  enum class Way { Straight, ThroughUsed, Pasted };
  static void Renumber(QLineEdit* number, Way way, const std::function<void()>& check) {
    number->setFocus();
    number->selectAll();
    const auto key = [&](Qt::Key k, Qt::KeyboardModifiers modifiers = {}) {
      QTest::keyClick(number, k, modifiers);
      check();
    };
    switch (way) {
      case Way::Straight:  // 6, then 61: free all the way
        key(Qt::Key_6);
        key(Qt::Key_1);
        break;
      case Way::ThroughUsed:  // 3, none, 6, 61
        key(Qt::Key_3);
        key(Qt::Key_Backspace);
        key(Qt::Key_6);
        key(Qt::Key_1);
        break;
      case Way::Pasted:
        QApplication::clipboard()->setText(QString::number(kTo));
        key(Qt::Key_V, Qt::ControlModifier);
        break;
    }
    ASSERT_EQ(number->text().toInt(), kTo);
  }

  // One editor with a number: opens it on the element and enters edit mode, types into
  // the other fields, answers the line edit of the number, checks the fields still hold
  // what was typed, confirms with OK and closes the window; then checks the site as saved.
  struct Editor {
    const char* name;
    std::function<void()> open;
    std::function<void()> type;
    std::function<QLineEdit*()> number;
    std::function<void()> stillTyped;
    std::function<void()> ok;
    std::function<void()> stored;
  };

  Editor GroupEditor() {
    return {"group",
            [this] {
              groups_ = Open<TFormZvoGroups>("MenuItemRepetition");
              ClickNode(groups_->TVGroups(), &Group(2));
              Press(groups_->BBEdit());
            },
            [this] {
              Retype(groups_->EditGroupe(), QStringLiteral("Stairs"));
              Retype(groups_->EditRetard(), QStringLiteral("030"));
            },
            [this] { return groups_->CBNumGroupe()->lineEdit(); },
            [this] {
              EXPECT_EQ(groups_->EditGroupe()->text(), QStringLiteral("Stairs"));
              EXPECT_EQ(groups_->EditRetard()->text(), QStringLiteral("030"));
            },
            [this] {
              boxes_.Clear();
              Press(Control<QPushButton>(groups_, "BBValider"));
              ASSERT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join('|').toStdString();
              ASSERT_TRUE(groups_->Mode().IsBrowsing());
              groups_->close();
              ASSERT_TRUE(WaitNoChild());
            },
            [this] {
              EXPECT_EQ(Group(kTo).Label(), "Stairs");
              EXPECT_EQ(Group(kTo).Delay(), "030");
              EXPECT_FALSE(Group(2).IsUsed());
              for (TTabGrpDDS* table : {Zone(2).Groups(), Point(100).Groups()}) {
                EXPECT_TRUE(table->Contains(kTo));
                EXPECT_FALSE(table->Contains(2));
              }
            }};
  }

  void OkPoints() {
    boxes_.Clear();
    Press(points_->BBValider());
    ASSERT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join('|').toStdString();
    ASSERT_TRUE(points_->Mode().Has(TCtrlMode::kBrowsing));
    points_->close();
    ASSERT_TRUE(WaitNoChild());
  }

  Editor ZoneEditor() {
    return {"zone in the zone editor",
            [this] { OpenPointsOn(&Zone(2), TFormZvoPoints::kZoneView, TCtrlMode::kZoneEditing); },
            [this] {
              Retype(points_->EditZone(), QStringLiteral("Lobby"));
              Press(points_->TCMode()->Button(1));
            },
            [this] { return points_->CBNumZone()->lineEdit(); },
            [this] {
              EXPECT_EQ(points_->EditZone()->text(), QStringLiteral("Lobby"));
              EXPECT_EQ(points_->TCMode()->Index(), 1);
            },
            [this] { OkPoints(); },
            [this] {
              TZones& to = Zone(kTo);
              EXPECT_EQ(to.Label(), "Lobby");
              EXPECT_TRUE(to.PreAlarm());
              EXPECT_EQ(to.ZoneFlag(), 1);
              EXPECT_TRUE(to.Groups()->Contains(2) && to.Groups()->Contains(3));
              for (int a : {2, 100}) EXPECT_EQ(Point(a).ZoneNumber(), kTo) << a;
              EXPECT_FALSE(Zone(2).IsUsed());
            }};
  }

  // In the point editor the zone number chooses the point's zone: a zone in use shows its
  // own fields, a free number what the user typed for the new zone.
  Editor PointZoneEditor() {
    return {"zone in the point editor",
            [this] { OpenPointsOn(&Point(2), TFormZvoPoints::kLineView, TCtrlMode::kPointEditing); },
            [this] {
              Retype(points_->EditZone(), QStringLiteral("NEWZONE"));
              Press(points_->TCMode()->Button(1));
            },
            [this] { return points_->CBNumZone()->lineEdit(); },
            [this] {
              const int n = points_->CBNumZone()->currentText().toInt();
              if (n != 0 && Zone(n).IsUsed() && n != 2) {
                EXPECT_EQ(points_->EditZone()->text(), QString::fromStdString(Zone(n).Label())) << n;
                EXPECT_EQ(points_->TCMode()->Index(), Zone(n).PreAlarm() ? 1 : 0) << n;
              } else if (n != 0) {
                EXPECT_EQ(points_->EditZone()->text(), QStringLiteral("NEWZONE")) << n;
                EXPECT_EQ(points_->TCMode()->Index(), 1) << n;
              }
            },
            [this] { OkPoints(); },
            [this] {
              EXPECT_EQ(Point(2).ZoneNumber(), kTo);
              EXPECT_EQ(Zone(kTo).Label(), "NEWZONE");
              EXPECT_TRUE(Zone(kTo).PreAlarm());
              EXPECT_EQ(Zone(2).Label(), "Zone 2");
              EXPECT_TRUE(Zone(2).IsUsed());
            }};
  }

  Editor AddressEditor() {
    return {"point address",
            [this] { OpenPointsOn(&Point(2), TFormZvoPoints::kLineView, TCtrlMode::kPointEditing); },
            [this] {
              Retype(points_->EditPoint(), QStringLiteral("Door"));
              Press(points_->CBActiveEC());
            },
            [this] { return points_->CBAdresse()->lineEdit(); },
            [this] {
              EXPECT_EQ(points_->EditPoint()->text(), QStringLiteral("Door"));
              EXPECT_TRUE(points_->CBActiveEC()->isChecked());
              EXPECT_EQ(points_->CBNumZone()->currentText(), QStringLiteral("2"));
            },
            [this] { OkPoints(); },
            [this] {
              TPoints& to = Point(kTo);
              EXPECT_EQ(to.Label(), "Door");
              EXPECT_TRUE(to.ActiveOutput());
              EXPECT_EQ(to.Type(), 19);
              EXPECT_EQ(to.ZoneNumber(), 2);
              EXPECT_TRUE(to.Groups()->Contains(4));
              EXPECT_TRUE(to.Evacuation(1));
              EXPECT_FALSE(Point(2).IsUsed());
            }};
  }

  void OpenPointsOn(const void* element, int view, std::uint16_t state) {
    points_ = Open<TFormZvoPoints>("MenuItemDetecteur");
    ASSERT_NE(points_, nullptr);
    if (view != points_->TCView()->currentIndex()) {
      QTest::mouseClick(points_->TCView(), Qt::LeftButton, {}, points_->TCView()->tabRect(view).center());
    }
    ClickNode(points_->TreeView(), element);
    Press(points_->BBEdit());
    ASSERT_EQ(points_->Mode().State(), state);
  }

  // The site saved after the edit.
  Bytes Edited(const Editor& editor, const std::function<void()>& fieldsAndNumber) {
    editor.open();
    fieldsAndNumber();
    editor.ok();
    return SavedImage();
  }

  // The site decoded afresh from the image, as opening its file does: decoding a group table
  // again would add its numbers to those it holds.
  void Reopen(const Bytes& image) {
    const std::string path = DatabasePath(*CurrentDatabase());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    OpenDatabase(path);
  }

  // The offsets at which two images differ, for a readable failure.
  static std::string Differences(const Bytes& a, const Bytes& b) {
    std::string offsets;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
      if (a[i] != b[i])
        offsets += " " + std::to_string(i) + " (" + std::to_string(a[i]) + " for " + std::to_string(b[i]) + ")";
      if (offsets.size() > 80) break;
    }
    return offsets;
  }

  TFormZvoGroups* groups_ = nullptr;
  TFormZvoPoints* points_ = nullptr;
};

// For each editor: the fields typed before the number, whichever way the number comes,
// are saved as they are when the number is typed first, where no number change can reach
// them; and there they are what was typed, under the new number.
TEST_F(NumberChangeTest, TypedFieldsSurviveEveryWayToANewNumber) {
  Site();
  const Bytes site = SavedImage();
  for (const Editor& editor : {GroupEditor(), ZoneEditor(), PointZoneEditor(), AddressEditor()}) {
    SCOPED_TRACE(editor.name);
    Reopen(site);
    const Bytes expected = Edited(editor, [&] {
      Renumber(editor.number(), Way::Straight, [] {});
      editor.type();
    });
    Reopen(expected);
    editor.stored();
    for (Way way : {Way::Straight, Way::ThroughUsed, Way::Pasted}) {
      SCOPED_TRACE(static_cast<int>(way));
      Reopen(site);
      const Bytes image = Edited(editor, [&] {
        editor.type();
        Renumber(editor.number(), way, editor.stillTyped);
      });
      EXPECT_TRUE(image == expected) << "the images differ at" << Differences(image, expected);
    }
  }
}

}  // namespace
