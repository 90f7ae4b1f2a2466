/*
 * Checks two combo-box behaviours: AdjustDropDownWidth, which gives a box's drop-down list a
 * minimum width and returns that width, and the arrow and page keys of TNumberComboBox. The width
 * tests share a fixture whose box is fixed at kBoxWidth and, in most cases, holds the point-type
 * list. Expected widths come from kWidest measured by Plain in the box's font at normal weight,
 * plus ScrollBarRoom. Each width case resets the box's font, items and view width first, so no
 * case depends on the one before it.
 */
#include "editors/ParamComboBox.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <vector>

#include "model/Contexte.h"
#include "model/Points.h"
#include "platform/StringList.h"
#include "shell/UiText.h"
#include "support/Patience.h"
#include "support/TempHome.h"

namespace {

// The item the tests treat as widest; the first test checks that no other point type is wider and
// that it overflows the box.
const QString kWidest = QStringLiteral("Interactive double optical multicriteria");
constexpr int kBoxWidth = 120;

void FillPointTypes(QComboBox& box) {
  platform::StringList types;
  FillPointTypeList(types);
  box.clear();
  for (int i = 0; i < types.Count(); ++i) box.addItem(FromAnsi(types[i]));
}

// Width of a text in the box's font at normal weight.
int Plain(const QComboBox& box, const QString& text) {
  QFont font = box.font();
  font.setWeight(QFont::Normal);
  return QFontMetrics(font).horizontalAdvance(text);
}

// The scroll bar's width and its thumb's smallest length.
int ScrollBarRoom(const QComboBox& box) {
  const QScrollBar* bar = box.view()->verticalScrollBar();
  return bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar) +
         bar->style()->pixelMetric(QStyle::PM_ScrollBarSliderMin, nullptr, bar);
}

class DropDownWidthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the shared context in one panel type with Avsa off before any test fills the point-type
    // list.
    GetContexte().SetCurrentPanelType(7);
    GetContexte().SetAvsa(false);
    box_.setFixedWidth(kBoxWidth);
    // Confirms that the fixed width holds on a box that is never shown, since the cases'
    // expectations lean on it.
    ASSERT_EQ(box_.width(), kBoxWidth);
  }

  TempHome home_;
  QComboBox box_;
};

TEST_F(DropDownWidthTest, ThePointTypeListHoldsItsWidestItem) {
  FillPointTypes(box_);
  ASSERT_GE(box_.findText(kWidest), 0);
  for (int i = 0; i < box_.count(); ++i) {
    EXPECT_LE(Plain(box_, box_.itemText(i)), Plain(box_, kWidest)) << box_.itemText(i).toStdString();
  }
  // If the widest item fitted in 120 px, a measured width could not be told apart from the box
  // width.
  EXPECT_GT(Plain(box_, kWidest), kBoxWidth);
  // Else the bold case below would prove nothing.
  QFont bold = box_.font();
  bold.setBold(true);
  EXPECT_GT(QFontMetrics(bold).horizontalAdvance(kWidest), Plain(box_, kWidest));
}

TEST_F(DropDownWidthTest, WidthsOfTheCases) {
  enum class Items { PointTypes, Empty, Short };
  // Below the box width, a case expects the minimum or the widest item, whichever is larger, plus
  // the scroll-bar room: -1 with point types gives widest + room, and 100 with items A and BB
  // gives 100 + room. At or above 120 the minimum comes back as given, and an empty list still
  // adds the room to a negative minimum.
  const struct {
    const char* name;
    Items items;
    std::function<void(QFont&)> font;
    int minimum;
    // Expected width from the widest item (box's font at normal weight) and the scroll-bar room.
    std::function<int(int widest, int room)> expected;
  } cases[] = {
      {"measured from -1", Items::PointTypes, {}, -1, [](int w, int r) { return w + r; }},
      {"measured from just below the box", Items::PointTypes, {}, kBoxWidth - 1, [](int w, int r) { return w + r; }},
      {"box width applied unmeasured", Items::PointTypes, {}, kBoxWidth, [](int, int) { return kBoxWidth; }},
      {"wider minimum applied unmeasured", Items::PointTypes, {}, 500, [](int, int) { return 500; }},
      {"empty list from -1", Items::Empty, {}, -1, [](int, int r) { return -1 + r; }},
      {"empty list from far below zero", Items::Empty, {}, -100, [](int, int r) { return -100 + r; }},
      {"minimum wider than the items", Items::Short, {}, 100, [](int, int r) { return 100 + r; }},
      {"bold box measured plain", Items::PointTypes, [](QFont& f) { f.setBold(true); }, -1,
       [](int w, int r) { return w + r; }},
      {"box's own font", Items::PointTypes, [](QFont& f) { f.setPixelSize(30); }, -1,
       [](int w, int r) { return w + r; }},
  };
  for (const auto& c : cases) {
    // Back to the default font, so a bold or 30-pixel font from an earlier case does not carry
    // over.
    box_.setFont(QFont());
    if (c.font) {
      QFont font = box_.font();
      c.font(font);
      box_.setFont(font);
    }
    box_.clear();
    if (c.items == Items::PointTypes) FillPointTypes(box_);
    if (c.items == Items::Short) box_.addItems({QStringLiteral("A"), QStringLiteral("BB")});
    // Clears what the last case set, so the check below sees only this call's width.
    box_.view()->setMinimumWidth(0);

    const int expected = c.expected(Plain(box_, kWidest), ScrollBarRoom(box_));
    EXPECT_EQ(AdjustDropDownWidth(c.minimum, &box_), expected) << c.name;
    // A widget's minimum width cannot be negative, so a result such as -100 + room shows in the
    // view as 0 when the room is under 100.
    EXPECT_EQ(box_.view()->minimumWidth(), std::max(expected, 0)) << c.name;
  }
}

TEST_F(DropDownWidthTest, TheOpenListIsNeverNarrowerThanItsWidestItem) {
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* box = new QComboBox(&window);
  box->setFixedWidth(kBoxWidth);
  layout->addWidget(box);
  FillPointTypes(*box);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, testwait::kPatienceMs));

  const int applied = AdjustDropDownWidth(-1, box);
  box->showPopup();
  QWidget* popup = box->view()->window();
  ASSERT_TRUE(QTest::qWaitFor([&] { return popup->isVisible(); }, testwait::kPatienceMs));
  // The popup may grow past the width the call applied but never shrinks below it, while the box
  // itself stays 120 px.
  EXPECT_EQ(box->width(), kBoxWidth);
  EXPECT_GE(box->view()->width(), applied);
  EXPECT_GE(popup->width(), Plain(*box, kWidest));
  box->hidePopup();
}

// A number box steps from the number its field shows, as a number: "05" is 5, and a field
// with no number stands below every entry. Each step the user takes is told as a choice.
TEST(NumberComboBoxTest, StepsFromTheNumberShown) {
  TNumberComboBox box;
  box.setEditable(true);
  box.addItems({QStringLiteral("3"), QStringLiteral("5"), QStringLiteral("9")});
  std::vector<int> chosen;
  QObject::connect(&box, &QComboBox::activated, [&chosen](int index) { chosen.push_back(index); });
  // Between entries the keys step to the nearest neighbour ("4" Down gives "5", Up gives "3").
  // Past the last entry, Down stays on "10" and reports nothing, while PageUp lands on "9".
  const struct {
    const char* shown;
    Qt::Key key;
    const char* after;
    std::vector<int> told;
  } cases[] = {
      {"", Qt::Key_Down, "3", {0}},    {"", Qt::Key_Up, "", {}},        {"05", Qt::Key_Up, "3", {0}},
      {"05", Qt::Key_Down, "9", {2}},  {"4", Qt::Key_Down, "5", {1}},   {"4", Qt::Key_Up, "3", {0}},
      {"10", Qt::Key_Down, "10", {}},  {"10", Qt::Key_PageUp, "9", {2}}, {"2", Qt::Key_PageDown, "3", {0}},
  };
  for (const auto& c : cases) {
    // The entry chosen last is one the steps would skip or go the wrong way from.
    box.setCurrentIndex(2);
    box.setEditText(QString::fromLatin1(c.shown));
    // Only the activations caused by this one key are compared.
    chosen.clear();
    QTest::keyClick(&box, c.key);
    EXPECT_EQ(box.currentText().toStdString(), c.after) << c.shown << " " << c.key;
    EXPECT_EQ(chosen, c.told) << c.shown << " " << c.key;
  }
}

}  // namespace
