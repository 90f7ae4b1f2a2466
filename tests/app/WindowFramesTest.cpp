// The frame of every child window: a sizeable one, or a single border with a system menu
// only, which offers neither minimise nor maximise, by its buttons or its menu, and which
// the user cannot resize. And where it opens: at the middle of the main window's work area
// or at its top left corner; within the area, also when the main window was small, and at
// the area's edge with a scroll bar to the rest when the screen holds no main window large
// enough.
#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScreen>
#include <QScrollBar>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>

#include "app/ProgramWindows.h"
#include "shell/ChildForm.h"
#include "support/MainWindowFixture.h"

namespace {

enum class Frame { Sizeable, SystemMenuOnly };
// Where a window opens; Any (within the work area) for one drawn with no place of its own.
enum class Place { Centred, TopLeft, Any };

struct FrameCase {
  const char* item;
  std::uint8_t panelType;
  Frame frame;
  Place place;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.item; }

class WindowFrameTest : public MainWindowFixture, public ::testing::WithParamInterface<FrameCase> {
 protected:
  WindowFrameTest() : MainWindowFixture(GetParam().panelType) {}
  void SetUp() override {
    RegisterProgramWindows();
    MainWindowFixture::SetUp();
  }

  // Whether the frame's system menu offers the command ("Maximize"...).
  static bool MenuOffers(QMdiSubWindow* frame, const QString& command) {
    QMenu* menu = frame->systemMenu();
    if (!menu) return false;
    // The menu enables its commands as it opens.
    QMetaObject::invokeMethod(menu, "aboutToShow");
    for (QAction* action : menu->actions()) {
      if (action->text().remove(QLatin1Char('&')) == command) return action->isVisible() && action->isEnabled();
    }
    return false;
  }

  TZvoChildForm* OpenChild() {
    Item(GetParam().item)->trigger();
    return window_->findChild<TZvoChildForm*>();
  }

  // Along one axis: the frame's offset and length in an area of the given length, whether
  // the main window is as large as the screen allows and whether the area scrolls.
  static void ExpectAxis(const char* axis, int at, int length, int room, bool mainAtScreen, bool scrolls,
                         Place place) {
    SCOPED_TRACE(std::string(axis) + ": at " + std::to_string(at) + ", " + std::to_string(length) + " of " +
                 std::to_string(room));
    if (length > room) {
      // Its title bar or left edge shows, and the area reaches the rest.
      EXPECT_EQ(at, 0);
      EXPECT_TRUE(mainAtScreen) << "the main window did not grow to hold the window";
      EXPECT_TRUE(scrolls) << "the work area does not scroll to the rest";
    } else if (place == Place::TopLeft) {
      EXPECT_EQ(at, 0);
    } else if (place == Place::Any) {
      EXPECT_GE(at, 0);
      EXPECT_LE(at + length, room);
    } else {
      EXPECT_LE(std::abs(2 * at - (room - length)), 1) << "not centred";
    }
  }

  void ExpectPlaced(const std::string& state) {
    SCOPED_TRACE(state);
    QApplication::sendPostedEvents();
    QApplication::processEvents();
    auto* child = window_->findChild<TZvoChildForm*>();
    ASSERT_NE(child, nullptr);
    const QMdiSubWindow* frame = child->SubWindow();
    const QMdiArea* area = frame->mdiArea();
    const QRect view = area->viewport()->rect();
    const QRect screen = window_->screen()->availableGeometry();
    const QRect outer = window_->frameGeometry();
    // The main window itself keeps to the screen.
    EXPECT_TRUE(screen.contains(outer)) << layoutcheck::Rect(outer) << " in " << layoutcheck::Rect(screen);
    ExpectAxis("left", frame->x(), frame->width(), view.width(), outer.width() >= screen.width(),
               area->horizontalScrollBar()->isVisible(), GetParam().place);
    ExpectAxis("top", frame->y(), frame->height(), view.height(), outer.height() >= screen.height(),
               area->verticalScrollBar()->isVisible(), GetParam().place);
    ExpectWhole(child, state);
  }
};

TEST_P(WindowFrameTest, FollowsTheWindowsBorder) {
  const FrameCase& c = GetParam();
  TZvoChildForm* child = OpenChild();
  ASSERT_NE(child, nullptr);
  QMdiSubWindow* frame = child->SubWindow();
  ASSERT_NE(frame, nullptr);
  const Qt::WindowFlags flags = frame->windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_TRUE(flags & Qt::WindowSystemMenuHint);
  const bool sizeable = c.frame == Frame::Sizeable;
  EXPECT_EQ(bool(flags & Qt::WindowMinimizeButtonHint), sizeable);
  EXPECT_EQ(bool(flags & Qt::WindowMaximizeButtonHint), sizeable);
  EXPECT_EQ(MenuOffers(frame, QStringLiteral("Minimize")), sizeable);
  EXPECT_EQ(MenuOffers(frame, QStringLiteral("Maximize")), sizeable);
  EXPECT_EQ(frame->minimumSize() != frame->maximumSize(), sizeable);
  child->close();
  EXPECT_TRUE(WaitNoChild());
}

TEST_P(WindowFrameTest, OpensWhereItIsDrawn) {
  ASSERT_NE(OpenChild(), nullptr);
  ExpectPlaced("the main window as it opened");
  window_->findChild<TZvoChildForm*>()->close();
  ASSERT_TRUE(WaitNoChild());
  // The user made the main window small: it grows again to hold the window. With the
  // child gone, nothing holds it larger.
  ASSERT_TRUE(QTest::qWaitFor([this] { return window_->minimumHeight() < 200; }, testwait::kPatienceMs));
  window_->resize(320, 200);
  QApplication::processEvents();
  ASSERT_LT(window_->height(), 300) << "the main window could not be made small";
  ASSERT_NE(OpenChild(), nullptr);
  ExpectPlaced("the main window made small");
}

INSTANTIATE_TEST_SUITE_P(
    EveryChild, WindowFrameTest,
    ::testing::Values(FrameCase{"MenuItemParamGen", 7, Frame::Sizeable, Place::Any},
                      FrameCase{"MenuItemDetecteur", 7, Frame::SystemMenuOnly, Place::Centred},
                      FrameCase{"MenuItemSirene", 7, Frame::Sizeable, Place::Any},
                      FrameCase{"MenuItemEvacuation", 3, Frame::SystemMenuOnly, Place::Centred},
                      FrameCase{"MenuItemRepetition", 7, Frame::SystemMenuOnly, Place::TopLeft},
                      FrameCase{"MenuItemDiagnostic", 7, Frame::Sizeable, Place::Any},
                      FrameCase{"MenuItemImprimer", 7, Frame::SystemMenuOnly, Place::Centred},
                      FrameCase{"MenuItemEtiquette", 7, Frame::SystemMenuOnly, Place::Centred},
                      FrameCase{"MenuItemConsole", 7, Frame::SystemMenuOnly, Place::Centred},
                      FrameCase{"MenuItemAPropos", 7, Frame::SystemMenuOnly, Place::Centred}),
    [](const ::testing::TestParamInfo<FrameCase>& param) { return std::string(param.param.item + 8); });

}  // namespace
