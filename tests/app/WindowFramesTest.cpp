// The frame of every child window: a sizeable one, or a single border with a system menu
// only, which offers neither minimise nor maximise, by its buttons or its menu, and which
// the user cannot resize.
#include <gtest/gtest.h>

#include <QMdiSubWindow>
#include <QMenu>
#include <cstdint>
#include <ostream>

#include "app/ProgramWindows.h"
#include "shell/ChildForm.h"
#include "support/MainWindowFixture.h"

namespace {

enum class Frame { Sizeable, SystemMenuOnly };

struct FrameCase {
  const char* item;
  std::uint8_t panelType;
  Frame frame;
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
};

TEST_P(WindowFrameTest, FollowsTheWindowsBorder) {
  const FrameCase& c = GetParam();
  Item(c.item)->trigger();
  auto* child = window_->findChild<TZvoChildForm*>();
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

INSTANTIATE_TEST_SUITE_P(EveryChild, WindowFrameTest,
                         ::testing::Values(FrameCase{"MenuItemParamGen", 7, Frame::Sizeable},
                                           FrameCase{"MenuItemDetecteur", 7, Frame::SystemMenuOnly},
                                           FrameCase{"MenuItemSirene", 7, Frame::Sizeable},
                                           FrameCase{"MenuItemEvacuation", 3, Frame::SystemMenuOnly},
                                           FrameCase{"MenuItemRepetition", 7, Frame::SystemMenuOnly},
                                           FrameCase{"MenuItemDiagnostic", 7, Frame::Sizeable},
                                           FrameCase{"MenuItemImprimer", 7, Frame::SystemMenuOnly},
                                           FrameCase{"MenuItemEtiquette", 7, Frame::SystemMenuOnly},
                                           FrameCase{"MenuItemConsole", 7, Frame::SystemMenuOnly},
                                           FrameCase{"MenuItemAPropos", 7, Frame::SystemMenuOnly}),
                         [](const ::testing::TestParamInfo<FrameCase>& param) {
                           return std::string(param.param.item + 8);
                         });

}  // namespace
