// Close and Delete pressed together in the windows that ask before they delete: the window
// that closes never goes from under the question box, and never asks once closed.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>
#include <vector>

#include "editors/FormZvoGroups.h"
#include "editors/FormZvoPoints.h"
#include "editors/ZvoTreeView.h"
#include "model/Groupes.h"
#include "support/EditorFixture.h"
#include "support/PostedFence.h"

namespace {

class CloseWhileAskingTest : public EditorFixture {
 protected:
  // The window, its tree with the element to delete selected and the focus on it.
  struct Opened {
    QPointer<TZvoChildForm> window;
    TZvoTreeView* tree;
  };
  struct Case {
    const char* name;
    std::function<Opened(CloseWhileAskingTest&)> open;
    std::function<bool(CloseWhileAskingTest&)> elementKept;
  };

  void SetUp() override {
    EditorFixture::SetUp();
    MakePoint(3, 19, 2, "Hall").SetLine(1);
    MakePoint(7, 19, 2, "Door").SetLine(2);
    TGroupe& group = *Root().Groups()->GetGroup(4);
    group.SetLabel("Stairs");
    group.SetTriggerType(1);
    group.SetZoneEvent(1);
    group.SetZoneLogic(1);
    Root().SetModified(false);
  }

  Opened OpenPoints(int view, const void* element) {
    auto* w = Open<TFormZvoPoints>("MenuItemDetecteur");
    if (!w) throw std::logic_error("the points window did not open");
    QTest::mouseClick(w->TCView(), Qt::LeftButton, {}, w->TCView()->tabRect(view).center());
    return Select(w, w->TreeView(), element);
  }
  Opened OpenGroups() {
    auto* w = Open<TFormZvoGroups>("MenuItemRepetition");
    if (!w) throw std::logic_error("the groups window did not open");
    return Select(w, w->TVGroups(), Root().Groups()->GetGroup(4));
  }
  static Opened Select(TZvoChildForm* w, TZvoTreeView* tree, const void* element) {
    ClickNode(tree, element);
    tree->setFocus();
    return {w, tree};
  }

  static std::vector<Case> Cases() {
    return {
        {"points, zone view", [](CloseWhileAskingTest& t) { return t.OpenPoints(TFormZvoPoints::kZoneView, &t.Point(7)); },
         [](CloseWhileAskingTest& t) { return t.Point(7).IsUsed(); }},
        {"points, loop view", [](CloseWhileAskingTest& t) { return t.OpenPoints(TFormZvoPoints::kLineView, &t.Point(3)); },
         [](CloseWhileAskingTest& t) { return t.Point(3).IsUsed(); }},
        {"points, a zone", [](CloseWhileAskingTest& t) { return t.OpenPoints(TFormZvoPoints::kZoneView, &t.Zone(2)); },
         [](CloseWhileAskingTest& t) { return t.Point(3).IsUsed() && t.Point(7).IsUsed(); }},
        {"groups", [](CloseWhileAskingTest& t) { return t.OpenGroups(); },
         [](CloseWhileAskingTest& t) { return t.Root().Groups()->GetGroup(4)->IsUsed(); }},
    };
  }
};

// Qt clicks a button 100 ms after its mnemonic; a Delete pressed meanwhile opened its
// question first, and the click then closed the window from inside the question's loop,
// which freed the window and the box under their callers. Here the click comes inside the
// loop of the real question box: the box goes with the window, and the window is freed only
// once the Delete's handler has returned.
TEST_F(CloseWhileAskingTest, AWindowClosedWhileItAsksTakesTheQuestionAlongAndIsFreedAfterIt) {
  BoxHandler* recorder = SetBoxHandler(nullptr);
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const Opened opened = c.open(*this);
    ASSERT_TRUE(opened.window);
    auto* close = Control<QPushButton>(opened.window, "BBFermer");
    bool asked = false, closed = false, freedUnderTheBox = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      asked = true;
      if (!opened.window) freedUnderTheBox = true;
      if (!closed) {
        closed = true;
        close->click();
      }
    });
    poll.start(5);
    QTest::keyPress(opened.tree, Qt::Key_Delete);
    QTest::keyRelease(opened.tree, Qt::Key_Delete);
    poll.stop();

    EXPECT_TRUE(asked);
    EXPECT_FALSE(freedUnderTheBox);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the question stayed after its window closed";
    EXPECT_TRUE(opened.window) << "freed before the handler that asked had returned";
    EXPECT_TRUE(c.elementKept(*this)) << "a question gone with its window deleted the element";
    EXPECT_FALSE(Root().Modified());
    EXPECT_TRUE(WaitNoChild());
    EXPECT_FALSE(opened.window);
  }
  SetBoxHandler(recorder);
}

// Alt+C closes at once: a Delete that follows, however soon, reaches a window that has
// closed and asks nothing, even sent straight to the tree that had the focus.
TEST_F(CloseWhileAskingTest, ADeleteRightAfterAltCAsksNothing) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    const Opened opened = c.open(*this);
    ASSERT_TRUE(opened.window);
    QTest::keyClick(opened.tree, Qt::Key_C, Qt::AltModifier);
    QTest::keyPress(opened.tree, Qt::Key_Delete);
    QTest::keyRelease(opened.tree, Qt::Key_Delete);
    EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join('|').toStdString();
    EXPECT_TRUE(c.elementKept(*this));
    EXPECT_TRUE(WaitNoChild());
    EXPECT_FALSE(opened.window);
  }
}

}  // namespace
