/*
 * Tests TRangeSlider and the painting helpers and model behind it: scale bounds and their error
 * codes, day-time conversion, keyboard and mouse moves, the order and blocking of its callbacks,
 * and gradients, fill rectangles and thumb shapes. Errors come as ERangeSlider with messages
 * "RangeSlider Error 00N". Raised turns a throw into its message so each case compares one string.
 * ReportedErrors collects what the control hands to TZvoApplication's exception handler instead of
 * throwing out of an event. MakeDayScale sets the 0..1440 minute scale with thumbs at 100 and 200,
 * which the key and drag tests start from.
 */
#include "editors/RangeSlider.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <string>
#include <vector>

#include "shell/ZvoApplication.h"
#include "support/Patience.h"
#include "support/PostedFence.h"

namespace {

// Other exception types pass through; a call that throws nothing yields "nothing".
std::string Raised(const std::function<void()>& action) {
  try {
    action();
  } catch (const ERangeSlider& e) {
    return e.what();
  }
  return "nothing";
}

// The day/night function's slider: minutes of the day.
void MakeDayScale(TRangeSlider& slider) {
  slider.SetMax(1440);
  slider.SetMin(0);
  slider.SetIsDay(true);
  slider.SetMinPosition(100);
  slider.SetMaxPosition(200);
}

// Records what reaches the program's exception handler while it lives.
class ReportedErrors {
 public:
  ReportedErrors() {
    // The handler holds this, so the object cannot be copied, and the destructor must unhook it
    // before the collector is gone.
    TZvoApplication::SetExceptionHandler([this](const QString& text) { texts << text; });
  }
  ~ReportedErrors() { TZvoApplication::SetExceptionHandler({}); }
  ReportedErrors(const ReportedErrors&) = delete;
  ReportedErrors& operator=(const ReportedErrors&) = delete;
  QStringList texts;
};

TEST(RangeSliderTest, DefaultsAndBounds) {
  TRangeSlider slider;
  EXPECT_EQ(slider.Min(), 0);
  EXPECT_EQ(slider.Max(), 10);
  EXPECT_EQ(slider.MinPosition(), 0);
  EXPECT_EQ(slider.MaxPosition(), 10);

  // On the default 0..10 scale, a minimum not below the maximum raises 001, and a maximum not
  // above the minimum raises 002. A refused bound leaves the scale and both thumbs as they were
  // and fires neither callback.
  const struct {
    bool min;
    int value;
    const char* raised;
  } cases[] = {
      {true, 10, "RangeSlider Error 001"}, {true, 11, "RangeSlider Error 001"},
      {false, 0, "RangeSlider Error 002"}, {false, -3, "RangeSlider Error 002"},
  };
  int changes = 0;
  slider.OnMinChange = slider.OnMaxChange = [&](TRangeSlider*, int) { ++changes; };
  for (const auto& c : cases) {
    changes = 0;
    EXPECT_EQ(Raised([&] { c.min ? slider.SetMin(c.value) : slider.SetMax(c.value); }), c.raised) << c.value;
    EXPECT_EQ(slider.Min(), 0);
    EXPECT_EQ(slider.Max(), 10);
    EXPECT_EQ(slider.MinPosition(), 0);
    EXPECT_EQ(slider.MaxPosition(), 10);
    EXPECT_EQ(changes, 0);
  }
  // A narrower scale takes the thumbs with it.
  slider.SetMin(4);
  slider.SetMax(6);
  EXPECT_EQ(slider.MinPosition(), 4);
  EXPECT_EQ(slider.MaxPosition(), 6);
}

TEST(RangeSliderTest, DayTimes) {
  TRangeSlider slider;
  MakeDayScale(slider);
  // 6:30 is 6 × 60 + 30 = 390 minutes.
  slider.SetMinTime({6, 30});
  EXPECT_EQ(slider.MinPosition(), 390);
  slider.SetMaxPosition(390);
  EXPECT_EQ(slider.GetMaxTime(), (TTimeHM{6, 30}));
  // Midnight at the end of the day is the last minute.
  slider.SetMaxTime({24, 0});
  EXPECT_EQ(slider.MaxPosition(), 1439);
  EXPECT_EQ(slider.GetMaxTime(), (TTimeHM{23, 59}));
  // In day mode 1440 is clamped to 1439 for either thumb.
  slider.SetMinPosition(1440);
  EXPECT_EQ(slider.MinPosition(), 1439);
  // Outside day mode a thumb reaches Max, which reads as the day's last minute.
  slider.SetIsDay(false);
  slider.SetMaxPosition(1440);
  EXPECT_EQ(slider.MaxPosition(), 1440);
  EXPECT_EQ(slider.GetMaxTime(), (TTimeHM{23, 59}));
}

TEST(RangeSliderTest, KeysMoveTheThumbs) {
  // Left and Right move the minimum thumb, Up and Down the maximum, and Shift both; a step is 1,
  // or 10 with Control. Where one thumb would leave the day, both move by what the blocked one can
  // still go. For example, 1300/1435 plus 10 moves by 4 to 1304/1439, and the wrapped 1000/5 minus
  // 10 moves by 5 to 995/0. Home moves nothing.
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int minPosition;
    int maxPosition;
    int expectedMin;
    int expectedMax;
  } cases[] = {
      {Qt::Key_Right, Qt::NoModifier, 100, 200, 101, 200},
      {Qt::Key_Right, Qt::ControlModifier, 100, 200, 110, 200},
      {Qt::Key_Left, Qt::NoModifier, 100, 200, 99, 200},
      {Qt::Key_Left, Qt::ControlModifier, 5, 200, 0, 200},
      {Qt::Key_Up, Qt::NoModifier, 100, 200, 100, 201},
      {Qt::Key_Down, Qt::ControlModifier, 100, 200, 100, 190},
      {Qt::Key_Right, Qt::ShiftModifier, 100, 200, 101, 201},
      {Qt::Key_Down, Qt::ShiftModifier | Qt::ControlModifier, 100, 200, 90, 190},
      // Both past the start: the range keeps its span against 0.
      {Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier, 5, 105, 0, 100},
      // Both past the end of the day: the range ends on its last minute.
      {Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier, 1300, 1435, 1304, 1439},
      // ... and goes no further from there.
      {Qt::Key_Right, Qt::ShiftModifier, 1300, 1439, 1300, 1439},
      // A wrapped range pushed past the start keeps its two parts' sum.
      {Qt::Key_Left, Qt::ShiftModifier | Qt::ControlModifier, 1000, 5, 995, 0},
      // Past the end: the minimum thumb ends the day, the maximum follows.
      {Qt::Key_Right, Qt::ShiftModifier | Qt::ControlModifier, 1435, 100, 1439, 104},
      {Qt::Key_Right, Qt::ShiftModifier, 1439, 100, 1439, 100},
      {Qt::Key_Home, Qt::NoModifier, 100, 200, 100, 200},
  };
  for (const auto& c : cases) {
    TRangeSlider slider;
    MakeDayScale(slider);
    slider.SetMinPosition(c.minPosition);
    slider.SetMaxPosition(c.maxPosition);
    int changes = 0;
    slider.OnChange = [&](TRangeSlider*) { ++changes; };
    // The slider is never shown, and each case takes a fresh one, so no case starts from the last
    // one's positions.
    QTest::keyClick(&slider, c.key, c.modifiers);
    EXPECT_EQ(slider.MinPosition(), c.expectedMin) << c.key << " " << c.modifiers << " " << c.minPosition;
    EXPECT_EQ(slider.MaxPosition(), c.expectedMax) << c.key << " " << c.modifiers << " " << c.maxPosition;
    // Nothing set, nothing reported.
    EXPECT_EQ(changes > 0, c.expectedMin != c.minPosition || c.expectedMax != c.maxPosition);
  }
}

TEST(RangeSliderTest, VerticalKeysCountDown) {
  TRangeSlider slider;
  MakeDayScale(slider);
  slider.SetOrientation(TOrientation::rsVertical);
  // Vertical reverses the keys: Right lowers the minimum thumb from 100 to 99, and Control+Up
  // lowers the maximum from 200 to 190.
  QTest::keyClick(&slider, Qt::Key_Right);
  QTest::keyClick(&slider, Qt::Key_Up, Qt::ControlModifier);
  EXPECT_EQ(slider.MinPosition(), 99);
  EXPECT_EQ(slider.MaxPosition(), 190);
}

class RangeSliderDragTest : public ::testing::Test {
 protected:
  void SetUp() override {
    slider_.setFixedSize(400, 40);
    MakeDayScale(slider_);
    slider_.SetThumbStyle(TThumbStyle::rsTransparent);
    slider_.SetDragArea(5);
    slider_.SetMinPosition(360);
    slider_.SetMaxPosition(1080);
    slider_.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider_, testwait::kPatienceMs));
    // Hooked only after the thumbs are placed and the window shown, so the setup's own moves are
    // not recorded.
    slider_.OnMinPosChange = [this](TRangeSlider*, int v) { minMoves_.push_back(v); };
    slider_.OnMaxPosChange = [this](TRangeSlider*, int v) { maxMoves_.push_back(v); };
    slider_.OnChange = [this](TRangeSlider*) { ++changes_; };
  }

  // A point of the control at a value's pixel, across the minimum thumb.
  QPoint At(int value) const {
    // Mouse events use control coordinates, so the ruler's left edge is added to the value's
    // offset along the ruler.
    return {slider_.RulerRect().left() + slider_.ValueToPix(value), slider_.ThumbRect(TRangeThumb::Min).center().y()};
  }

  TRangeSlider slider_;
  std::vector<int> minMoves_;
  std::vector<int> maxMoves_;
  int changes_ = 0;
};

TEST_F(RangeSliderDragTest, ChangeOnlyAtAReleaseThatChangedSomething) {
  // With over 300 pixels for 1440 minutes, each 30-pixel step spans several minutes, so each of
  // the three moves lands on a new value and is reported.
  ASSERT_GT(slider_.RulerRect().width(), 300);
  const QPoint grab = At(360);
  ASSERT_EQ(slider_.ThumbRect(TRangeThumb::Min).contains(grab), true);
  QTest::mousePress(&slider_, Qt::LeftButton, Qt::NoModifier, grab);
  for (const int dx : {30, 60, 90}) QTest::mouseMove(&slider_, grab + QPoint(dx, 0));
  EXPECT_EQ(minMoves_.size(), 3U);
  EXPECT_TRUE(maxMoves_.empty());
  EXPECT_EQ(changes_, 0);
  // Moves fire on each mouse move; OnChange waits for the release.
  QTest::mouseRelease(&slider_, Qt::LeftButton, Qt::NoModifier, grab + QPoint(90, 0));
  EXPECT_EQ(changes_, 1);
  ASSERT_FALSE(minMoves_.empty());
  EXPECT_GT(minMoves_.back(), 360);
  EXPECT_EQ(slider_.MinPosition(), minMoves_.back());
  EXPECT_EQ(slider_.MinPosition(), slider_.PixToValue(slider_.ValueToPix(360) + 90));

  // Out and back to the value it started from: moves, but no change. (A pixel stands for
  // several minutes, so the way back is to the pixel of the value the press gave.)
  minMoves_.clear();
  changes_ = 0;
  const int before = slider_.MinPosition();
  const QPoint again = At(before);
  QTest::mousePress(&slider_, Qt::LeftButton, Qt::NoModifier, again);
  QTest::mouseMove(&slider_, again + QPoint(40, 0));
  // Searches up to 10 pixels either way from the press point for a pixel that maps back exactly to
  // before: first left while the value is above it, then right while it is below.
  int back = 0;
  while (back > -10 && slider_.PixToValue(slider_.ValueToPix(before) + back) > before) --back;
  while (back < 10 && slider_.PixToValue(slider_.ValueToPix(before) + back) < before) ++back;
  ASSERT_EQ(slider_.PixToValue(slider_.ValueToPix(before) + back), before);
  QTest::mouseMove(&slider_, again + QPoint(back, 0));
  QTest::mouseRelease(&slider_, Qt::LeftButton, Qt::NoModifier, again + QPoint(back, 0));
  // Two moves, out and back, yet the released value equals the pressed one, so no change is
  // reported.
  EXPECT_EQ(minMoves_.size(), 2U);
  EXPECT_EQ(slider_.MinPosition(), before);
  EXPECT_EQ(changes_, 0);

  // A press and release on a thumb: no move, no change.
  QTest::mouseClick(&slider_, Qt::LeftButton, Qt::NoModifier, At(before));
  EXPECT_EQ(changes_, 0);

  // A click beside both thumbs grabs nothing.
  QTest::mouseClick(&slider_, Qt::LeftButton, Qt::NoModifier, At(720));
  // 720 lies between the thumbs, away from both of them and their drag areas.
  EXPECT_EQ(changes_, 0);
  EXPECT_EQ(slider_.MinPosition(), before);
}

TEST_F(RangeSliderDragTest, TheDragAreaGrabsOnTheOuterSide) {
  const QPoint maxThumb = At(1080);
  // Right of the maximum thumb, within the drag area.
  const QPoint outside = maxThumb + QPoint(slider_.ThumbRect(TRangeThumb::Max).right() - maxThumb.x() + 4, 0);
  // Four pixels right of the maximum thumb's right edge is inside the 5-pixel drag area set in
  // SetUp.
  QTest::mousePress(&slider_, Qt::LeftButton, Qt::NoModifier, outside);
  QTest::mouseMove(&slider_, outside + QPoint(30, 0));
  QTest::mouseRelease(&slider_, Qt::LeftButton, Qt::NoModifier, outside + QPoint(30, 0));
  EXPECT_FALSE(maxMoves_.empty());
  EXPECT_GT(slider_.MaxPosition(), 1080);
  EXPECT_EQ(changes_, 1);
}

TEST_F(RangeSliderDragTest, ExceptionsStayInTheControl) {
  ReportedErrors errors;
  // A handler that breaks the scale in the middle of a user's move.
  slider_.OnMinPosChange = [](TRangeSlider* s, int) { s->SetMax(s->Min()); };
  // With Min() at 0, SetMax(0) is refused with error 002, as in DefaultsAndBounds.
  QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  // QWidget::event is protected, but through a QObject reference the public virtual reaches the
  // slider's override, so the event goes straight in without a window.
  QObject& target = slider_;
  EXPECT_NO_THROW(target.event(&key));
  EXPECT_EQ(errors.texts, QStringList{QStringLiteral("RangeSlider Error 002")});
  // The key's move from 360 to 361 stands even though the handler it fired failed.
  EXPECT_EQ(slider_.MinPosition(), 361);

  const QPoint grab = At(361);
  QMouseEvent press(QEvent::MouseButtonPress, grab, slider_.mapToGlobal(grab), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent move(QEvent::MouseMove, grab + QPoint(20, 0), slider_.mapToGlobal(grab + QPoint(20, 0)), Qt::NoButton,
                   Qt::LeftButton, Qt::NoModifier);
  EXPECT_NO_THROW(target.event(&press));
  EXPECT_NO_THROW(target.event(&move));
  // Dragging the thumb 20 pixels fires the same handler and adds a second report.
  EXPECT_EQ(errors.texts.size(), 2);
  EXPECT_EQ(errors.texts.value(1), QStringLiteral("RangeSlider Error 002"));
}

TEST(RangeSliderPaintTest, AGradientTypeThatTakesNoStopsPaintsFlatAndSaysSoOnce) {
  ReportedErrors errors;
  TRangeSlider slider;
  slider.setFixedSize(300, 32);
  slider.SetbGradientDisplayed(true);
  slider.GradientColors = {QStringLiteral("0x00D20000"), QStringLiteral("0x00FFCB9F")};
  slider.UseTStringList();
  slider.SetDisplayRange(false);
  // Type 2 with these stops cannot be drawn, so the ruler is painted in the palette's Light colour
  // and error 003 is reported.
  slider.SetiGradientType(2);
  const QPoint middle = slider.RulerRect().center();
  QImage first;
  EXPECT_NO_THROW(first = slider.grab().toImage());
  // A second paint adds no second report.
  EXPECT_NO_THROW(slider.grab());
  // The paints report their errors through posted events.
  ASSERT_TRUE(DeliverPosted());
  EXPECT_EQ(errors.texts, QStringList{QStringLiteral("RangeSlider Error 003")});
  EXPECT_EQ(first.pixelColor(middle), slider.palette().color(QPalette::Light));

  // Type 1 takes the stops: dark blue at the start.
  slider.SetiGradientType(1);
  const QImage second = slider.grab().toImage();
  // Stops are read blue-green-red, which is why the first stop is expected as QColor(0, 0, 210).
  EXPECT_EQ(second.pixelColor(slider.RulerRect().topLeft() + QPoint(1, 3)), QColor(0, 0, 210));
  EXPECT_EQ(errors.texts.size(), 1);
}

TEST(RangeSliderPainterTest, ColourStops) {
  // One stop: the whole picture in it, nothing divided by the missing slices.
  const QImage one = MultiStopImage(QSize(50, 4), {ColorOfBgr(0x7E00FD)}, 1);
  for (const QPoint p : {QPoint(0, 0), QPoint(25, 2), QPoint(49, 3)}) EXPECT_EQ(one.pixelColor(p), QColor(253, 0, 126));

  // Three stops over 100 pixels make two 50-pixel slices: black to white ending at 49, then white
  // to black ending at 99.
  const QImage three = MultiStopImage(QSize(100, 2), {Qt::black, Qt::white, Qt::black}, 1);
  EXPECT_LT(three.pixelColor(0, 0).red(), 10);
  EXPECT_EQ(three.pixelColor(49, 0), QColor(Qt::white));
  EXPECT_GT(three.pixelColor(50, 0).red(), 245);
  EXPECT_EQ(three.pixelColor(99, 1), QColor(Qt::black));
  // A last argument of 0 is refused with error 003.
  EXPECT_EQ(Raised([] { MultiStopImage(QSize(10, 2), {Qt::black, Qt::white}, 0); }), "RangeSlider Error 003");

  // Stops beyond the tenth are not even read.
  QStringList list;
  // arg pads i to two digits, so the tenth entry is 0x000009, read as red 9.
  for (int i = 0; i < 10; ++i) list << QStringLiteral("0x0000%1").arg(i, 2, 10, QLatin1Char('0'));
  list << QStringLiteral("not a colour");
  const std::vector<QColor> colors = ColorsOfList(list);
  ASSERT_EQ(colors.size(), 10U);
  EXPECT_EQ(colors[9], QColor(0x09, 0, 0));
}

TEST(RangeSliderPainterTest, TwoColourGradientsRunFromStartToEnd) {
  const QColor start(0, 0, 128);
  const QColor end(0, 255, 255);
  // Direction 1 runs the gradient left to right along each row, and -1 runs it top to bottom.
  // Direction 0 alternates start and end from pixel to pixel with a transparent middle, and 10
  // leaves the middle at the start colour.
  const QImage across = GradientImage(QSize(256, 3), start, end, 1);
  EXPECT_EQ(across.pixelColor(0, 1), start);
  EXPECT_EQ(across.pixelColor(255, 1), end);
  EXPECT_EQ(across.pixelColor(128, 0), across.pixelColor(128, 2));
  const QImage down = GradientImage(QSize(3, 256), start, end, -1);
  EXPECT_EQ(down.pixelColor(1, 0), start);
  EXPECT_EQ(down.pixelColor(1, 255), end);
  const QImage rings = GradientImage(QSize(10, 10), start, end, 0);
  EXPECT_EQ(rings.pixelColor(0, 5), start);
  EXPECT_EQ(rings.pixelColor(1, 5), end);
  EXPECT_EQ(rings.pixelColor(2, 5), start);
  EXPECT_EQ(rings.pixelColor(5, 5).alpha(), 0);
  EXPECT_EQ(GradientImage(QSize(10, 10), start, end, 10).pixelColor(5, 5), start);
}

TEST(RangeSliderPainterTest, ARulerWithoutLengthMapsEverythingToTheMinimum) {
  // Zero and negative ruler lengths behave alike: every pixel maps to the scale's minimum, every
  // value maps to pixel 0, and even a wrapped range (100 over 0) gives no fill rectangle.
  for (const int length : {0, -7}) {
    TRangeSliderModel model;
    model.SetMax(1440);
    model.SetMin(-20);
    model.SetRulerLength(length);
    for (const int pixel : {-5, 0, 1, 300}) EXPECT_EQ(model.PixToValue(pixel), -20) << length;
    EXPECT_EQ(model.ValueToPix(1440), 0);
    model.SetMinPosition(100);
    model.SetMaxPosition(0);
    EXPECT_TRUE(RangeFillRects(model, QRect(10, 2, std::max(length, 0), 11), TOrientation::rsHorizontal, 4, 2).empty());
  }
  // A control too narrow for its ruler still paints.
  TRangeSlider slider;
  slider.SetThumbStyle(TThumbStyle::rsArrow);
  slider.SetScaleFactor(4);
  // Fifty pixels leave no room for a ruler beside scale-4 arrow thumbs, so the ruler comes out 0
  // wide.
  slider.setFixedSize(50, 32);
  slider.SetbGradientDisplayed(true);
  EXPECT_NO_THROW(slider.grab());
  EXPECT_EQ(slider.RulerRect().width(), 0);
  EXPECT_EQ(slider.PixToValue(30), slider.Min());
}

TEST(RangeSliderPainterTest, RangeFill) {
  // With ruler length 100 on a 0..100 scale, a value is its own pixel. A fill edge sits at 20 +
  // value + 4 (30 → 54, 70 → 94), an end of the scale takes the ruler's inner edge (21 or 120),
  // and the rows run 8..15 inside the ruler's 5..18. Equal positions fill nothing, and a minimum
  // above the maximum fills the two outer parts, right first.
  const QRect ruler(20, 5, 101, 14);
  const struct {
    int minPosition;
    int maxPosition;
    std::vector<QRect> rects;
  } cases[] = {
      {30, 70, {QRect(QPoint(54, 8), QPoint(94, 15))}},
      {0, 70, {QRect(QPoint(21, 8), QPoint(94, 15))}},
      {30, 100, {QRect(QPoint(54, 8), QPoint(120, 15))}},
      {50, 50, {}},
      {70, 30, {QRect(QPoint(94, 8), QPoint(120, 15)), QRect(QPoint(21, 8), QPoint(54, 15))}},
  };
  for (const auto& c : cases) {
    TRangeSliderModel model;
    model.SetMax(100);
    model.SetRulerLength(100);
    model.SetMinPosition(c.minPosition);
    model.SetMaxPosition(c.maxPosition);
    EXPECT_EQ(RangeFillRects(model, ruler, TOrientation::rsHorizontal, 4, 2), c.rects) << c.minPosition;
  }
}

TEST(RangeSliderPainterTest, ThumbShapes) {
  const TThumbShape mirrored = MakeThumbPoints(MakePointsArray(TThumbStyle::rsStandard), true, 0, 3);
  EXPECT_EQ(mirrored.polygon, (std::vector<QPoint>{{9, 12}, {0, 21}, {0, 0}, {9, 0}}));
  EXPECT_EQ(mirrored.anchor, QPoint(0, 9));
  const TThumbShape turned = MakeThumbPoints(MakePointsArray(TThumbStyle::rsStandard), false, 1, 1);
  EXPECT_EQ(turned.polygon, (std::vector<QPoint>{{7, 0}, {7, 3}, {0, 3}, {3, 0}}));
  EXPECT_EQ(turned.anchor, QPoint(4, 3));
  // A default TThumbBitmap cannot be placed and raises error 004.
  TThumbBitmap orphan;
  EXPECT_EQ(Raised([&] { PlaceThumb(orphan, QRect(0, 0, 10, 10), TOrientation::rsHorizontal, 0); }),
            "RangeSlider Error 004");
}

TEST(RangeSliderTest, EventsAndTheirBlocking) {
  TRangeSlider slider;
  std::vector<std::string> fired;
  slider.OnBeforeChange = [&](TRangeSlider*) { fired.push_back("before"); };
  slider.OnMinPosChange = [&](TRangeSlider*, int v) { fired.push_back("min " + std::to_string(v)); };
  slider.OnChange = [&](TRangeSlider*) { fired.push_back("change"); };
  // -4 is clamped to 0, and the callbacks run in the order before, move, change.
  slider.SetMinPosition(-4);
  EXPECT_EQ(fired, (std::vector<std::string>{"before", "min 0", "change"}));
  fired.clear();
  // BlockEvents returns the previous state, so restoring was puts back whatever held before rather
  // than forcing the slider unblocked.
  const bool was = slider.BlockEvents(true);
  slider.SetMinPosition(3);
  slider.BlockEvents(was);
  EXPECT_TRUE(fired.empty());
  // Blocked callbacks still let the position change.
  EXPECT_EQ(slider.MinPosition(), 3);
}

}  // namespace
