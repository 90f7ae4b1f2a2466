/*
 * Tests the message, question and error boxes that ShowBox and its wrappers put up. RunModal runs
 * the showing call and, while the box is up, hands the dialog to a checker that inspects it and
 * closes it; it then reports the modal result and whether the box stayed open. Layouts gives, for
 * each kind, the object names of its label, picture and buttons and the text ids read through Str,
 * so one table drives the checks of titles, texts, frame and results. Further tests feed long or
 * huge texts and check that each box stays on screen with its text reachable, and a parameterised
 * suite checks that each line shows unwrapped. The last test puts a BoxRecorder in place of the
 * real boxes.
 */
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <ostream>
#include <vector>

#include "platform/Texts.h"
#include "shell/Boxes.h"
#include "shell/FormZvoBoxes.h"
#include "support/RunModal.h"
#include "shell/UiText.h"
#include "support/BoxRecorder.h"

namespace {

// Returns "<no name>" instead of failing when the button is missing, so the comparison fails with
// a readable value rather than dereferencing null.
QString ButtonText(QDialog& box, const char* name) {
  auto* button = box.findChild<QPushButton*>(QString::fromLatin1(name));
  return button ? button->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// Same as ButtonText, for labels.
QString LabelText(QDialog& box, const char* name) {
  auto* label = box.findChild<QLabel*>(QString::fromLatin1(name));
  return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
}

// What each kind of box shows, by the names of its components.
struct Layout {
  // Which box ShowBox puts up for this entry.
  BoxKind kind;
  const char* label;
  const char* picture;
  // Text id of the window title, compared through Str(caption).
  int caption;
  // Object name of each button with the text id of its caption.
  std::vector<std::pair<const char*, int>> buttons;
};

const std::vector<Layout>& Layouts() {
  // Built once on first use and shared by reference by every test.
  static const std::vector<Layout> layouts = {
      {BoxKind::Message, "LabelMessage", "ImageInfo", 5, {{"ButtonOK", 2}}},
      {BoxKind::Query, "LabelQuery", "ImageQuery", 6, {{"ButtonOui", 0}, {"ButtonNon", 1}}},
      {BoxKind::Error, "LabelError", "ImageError", 4, {{"ButtonOK", 2}}},
  };
  return layouts;
}

class BoxesTest : public ::testing::Test {
 protected:
  // Drops the texts NewBoxesShowTheTextsOfTheCurrentLanguage installs, so later tests see the
  // default ones.
  void TearDown() override { platform::SetTextOverrides({}); }

  // Shows the real box of the kind and checks its texts while it is up.
  static void ExpectTexts(const Layout& layout, const QString& text, const QString& shownText) {
    // The checker runs while ShowBox's box is up and ends with reject(); stayedOpen being false
    // shows the box really closed.
    ModalRun run = RunModal([&] { return ShowBox(layout.kind, nullptr, text); },
                            [&](QDialog& box) {
                              EXPECT_EQ(box.windowTitle(), Str(layout.caption));
                              EXPECT_EQ(LabelText(box, layout.label), shownText);
                              auto* picture = box.findChild<QLabel*>(QString::fromLatin1(layout.picture));
                              ASSERT_NE(picture, nullptr) << layout.picture;
                              EXPECT_FALSE(picture->pixmap().isNull()) << layout.picture;
                              for (const auto& [name, id] : layout.buttons) {
                                EXPECT_EQ(ButtonText(box, name), Str(id)) << name;
                              }
                              // A dialog with a title only: nothing to minimise, maximise or close.
                              EXPECT_EQ(box.windowType(), Qt::Dialog);
                              // None of the close, minimise or maximise hints may be set.
                              EXPECT_FALSE(box.windowFlags() &
                                           (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                                            Qt::WindowMaximizeButtonHint));
                              // Equal minimum and maximum sizes: the box cannot be resized.
                              EXPECT_EQ(box.minimumSize(), box.maximumSize());
                              EXPECT_TRUE(box.windowFlags() & Qt::WindowStaysOnTopHint);
                              box.reject();
                            });
    EXPECT_FALSE(run.stayedOpen);
  }
};

TEST_F(BoxesTest, CaptionsButtonsAndLineBreaks) {
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.label);
    // The "\r\n" line break in the given text must show as a single "\n".
    ExpectTexts(layout, QStringLiteral("First line\r\nSecond line"), QStringLiteral("First line\nSecond line"));
  }
}

TEST_F(BoxesTest, NewBoxesShowTheTextsOfTheCurrentLanguage) {
  // Overrides the texts behind the ids that Layouts uses, before any box exists, so each new box
  // must read them when it is made.
  platform::SetTextOverrides({{0, "&Oui"}, {1, "&Non"}, {2, "&D'accord"},
                              {4, "Erreur"}, {5, "Attention"}, {6, "Question ?"}});
  // Confirms the override is in force before the boxes are checked.
  ASSERT_EQ(Str(5), QStringLiteral("Attention"));
  for (const Layout& layout : Layouts()) {
    SCOPED_TRACE(layout.label);
    ExpectTexts(layout, QStringLiteral("Texte"), QStringLiteral("Texte"));
  }
}

// Every way out of each box and the modal result it gives.
TEST_F(BoxesTest, ModalResults) {
  enum class Way { Click, Return, Escape, Close };
  struct Case {
    BoxKind kind;
    Way way;
    const char* button;
    int expected;
  };
  const Case cases[] = {
      {BoxKind::Message, Way::Click, "ButtonOK", kResultOk},
      {BoxKind::Message, Way::Return, nullptr, kResultOk},
      {BoxKind::Message, Way::Escape, nullptr, kResultOk},
      {BoxKind::Message, Way::Close, nullptr, kResultOk},
      {BoxKind::Query, Way::Click, "ButtonOui", kResultYes},
      {BoxKind::Query, Way::Click, "ButtonNon", kResultNo},
      {BoxKind::Query, Way::Return, nullptr, kResultYes},
      // Not No: where No means "discard", a closed question must not.
      {BoxKind::Query, Way::Escape, nullptr, kResultClosed},
      {BoxKind::Query, Way::Close, nullptr, kResultClosed},
      {BoxKind::Error, Way::Click, "ButtonOK", kResultOk},
      {BoxKind::Error, Way::Return, nullptr, kResultOk},
      {BoxKind::Error, Way::Close, nullptr, kResultOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(c.kind) << " way "
                                    << static_cast<int>(c.way) << " " << (c.button ? c.button : ""));
    ModalRun run = RunModal([&] { return ShowBox(c.kind, nullptr, QStringLiteral("Text")); },
                            [&](QDialog& box) {
                              // Keys go to the focused widget, or to the box itself when nothing
                              // has focus.
                              QWidget* focus = box.focusWidget() ? box.focusWidget() : &box;
                              switch (c.way) {
                                case Way::Click:
                                  QTest::mouseClick(box.findChild<QPushButton*>(QString::fromLatin1(c.button)),
                                                    Qt::LeftButton);
                                  break;
                                case Way::Return: QTest::keyClick(focus, Qt::Key_Return); break;
                                case Way::Escape: QTest::keyClick(focus, Qt::Key_Escape); break;
                                case Way::Close: box.close(); break;
                              }
                            });
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_EQ(run.result, c.expected);
  }
}

TEST_F(BoxesTest, AskQuestionIsTrueOnlyForYes) {
  for (const auto& [button, expected] : {std::pair{"ButtonOui", true}, std::pair{"ButtonNon", false}}) {
    // Starts at the opposite of the expected value, so a call that never sets answer fails.
    bool answer = !expected;
    // The call's own result is kept in answer; 0 is returned only because RunModal expects a
    // result.
    RunModal([&] { answer = AskQuestion(nullptr, QStringLiteral("?")); return 0; },
             [&](QDialog& box) { box.findChild<QPushButton*>(QString::fromLatin1(button))->click(); });
    EXPECT_EQ(answer, expected) << button;
  }
}

// A failure message must never be cut off: every box grows with its text, wider for each
// line and then, past most of the screen, taller for the lines that wrap (a path wraps at
// its separators only).
TEST_F(BoxesTest, BoxesGrowWithTheirText) {
  // One word with no break in it: the label must be at least its width, since it cannot wrap
  // inside it.
  const QString word = QStringLiteral("Installation_2024_north_building_second_floor_site.srd");
  const QString text = QStringLiteral("[/home/somebody/Documents/projects/%1] database already exists :"
                                      "\r\nPlease retry\r\n").arg(word) +
                       QStringLiteral("one more line of explanation that wraps around a few times ").repeated(3);

  TFormZvoMessage shortMessage(nullptr, QStringLiteral("Short"));
  TFormZvoMessage longMessage(nullptr, text);
  TFormZvoQuery shortQuery(nullptr, QStringLiteral("Short ?"));
  TFormZvoQuery longQuery(nullptr, text);
  TFormZvoError shortError(nullptr, QStringLiteral("Short"));
  TFormZvoError longError(nullptr, text);
  // Short texts keep the boxes' fixed sizes: 297 wide, 97 tall, and 92 for the question.
  EXPECT_EQ(shortMessage.size(), QSize(297, 97));
  EXPECT_EQ(shortQuery.size(), QSize(297, 92));
  EXPECT_EQ(shortError.size(), QSize(297, 97));

  struct Grown {
    QDialog* box;
    const char* label;
    std::vector<const char*> buttons;
  };
  const int screenW = QGuiApplication::primaryScreen()->availableGeometry().width();
  for (const Grown& g : {Grown{&longMessage, "LabelMessage", {"ButtonOK"}},
                         Grown{&longQuery, "LabelQuery", {"ButtonOui", "ButtonNon"}},
                         Grown{&longError, "LabelError", {"ButtonOK"}}}) {
    SCOPED_TRACE(g.label);
    // The long text widens each box beyond 297 but never past the screen's available width.
    EXPECT_GT(g.box->width(), 297);
    EXPECT_LE(g.box->width(), screenW);
    EXPECT_GT(g.box->height(), 97);
    auto* label = g.box->findChild<QLabel*>(QString::fromLatin1(g.label));
    ASSERT_NE(label, nullptr);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(word));
    // heightForWidth gives the height the wrapped text needs at the label's width; the label must
    // be at least that tall.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    for (const char* name : g.buttons) {
      auto* button = g.box->findChild<QPushButton*>(QString::fromLatin1(name));
      ASSERT_NE(button, nullptr) << name;
      // Every button starts at or below the label's bottom edge and ends inside the box.
      EXPECT_GE(button->y(), label->geometry().bottom()) << name;
      EXPECT_LE(button->geometry().bottom(), g.box->height()) << name;
    }
  }
}

// A text from outside (a settings line, a file name, a message of the system, a language
// module's text) may be of any size: whatever it holds, each box keeps to its screen with
// its buttons on it, and the text it shows is reachable, by scrolling where the screen
// cannot hold it.
struct OutsideText {
  const char* name;
  QString text;
};

std::vector<OutsideText> OutsideTexts() {
  QString manyLines;
  // 3000 lines, each ending in "\r\n".
  for (int i = 0; i < 3000; ++i) manyLines += QStringLiteral("line %1 of a file that holds junk\r\n").arg(i);
  QString deepPath;
  while (deepPath.size() < 4000) deepPath += QStringLiteral("/folder_%1").arg(deepPath.size());
  return {
      {"ManyLines", manyLines},
      {"OneLongWord", QString(100000, QLatin1Char('W'))},
      {"DeepPath", QStringLiteral("Unable to load\r\n%1/site.srd\r\nZavo database.").arg(deepPath)},
      {"TwoMegabyteLine", QString(2 * 1024 * 1024, QLatin1Char('x'))},
      {"ManyLongLines", (QString(300, QLatin1Char('y')) + QStringLiteral("\r\n")).repeated(1000)},
  };
}

TEST_F(BoxesTest, ATextOfAnySizeKeepsTheBoxToTheScreen) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  for (const OutsideText& outside : OutsideTexts()) {
    for (const Layout& layout : Layouts()) {
      SCOPED_TRACE(std::string(outside.name) + " in " + layout.label);
      ModalRun run = RunModal(
          [&] { return ShowBox(layout.kind, nullptr, outside.text); },
          [&](QDialog& box) {
            // The frame, window border included, must lie within the screen's available geometry;
            // its size is printed on failure.
            EXPECT_TRUE(screen.contains(box.frameGeometry()))
                << box.frameGeometry().width() << "x" << box.frameGeometry().height();
            for (const auto& [name, id] : layout.buttons) {
              auto* button = box.findChild<QPushButton*>(QString::fromLatin1(name));
              ASSERT_NE(button, nullptr) << name;
              // Each button must lie wholly inside the box, whatever the text.
              EXPECT_TRUE(box.rect().contains(button->geometry())) << name;
            }
            auto* label = box.findChild<QLabel*>(QString::fromLatin1(layout.label));
            ASSERT_NE(label, nullptr);
            // The label holds its whole text, and what its box does not show scrolls.
            EXPECT_GE(label->height(), label->heightForWidth(label->width()));
            // Laid out one pixel wide with word wrap, the text's bounding width is that of its
            // widest word that cannot be broken; the label's content must be at least that wide.
            const QRect longestWord =
                label->fontMetrics().boundingRect(QRect(0, 0, 1, 1000000), Qt::TextWordWrap, label->text());
            EXPECT_GE(label->contentsRect().width(), longestWord.width());
            // The label's rectangle in box coordinates, to see whether any of it falls outside the
            // box.
            const QRect shown(label->mapTo(&box, QPoint(0, 0)), label->size());
            if (!box.rect().contains(shown)) {
              // The label is expected to be the scroll area's own widget: its parent is the
              // viewport, whose parent is the scroll area.
              auto* scroll = qobject_cast<QScrollArea*>(label->parentWidget()->parentWidget());
              ASSERT_NE(scroll, nullptr) << "the text lies beyond the box and does not scroll";
              EXPECT_TRUE(box.rect().contains(scroll->geometry()));
              // Viewport size plus scroll range must cover the label in each direction, so every
              // part of the text can be scrolled into view.
              EXPECT_GE(scroll->viewport()->width() + scroll->horizontalScrollBar()->maximum(), label->width());
              EXPECT_GE(scroll->viewport()->height() + scroll->verticalScrollBar()->maximum(), label->height());
            }
            box.reject();
          });
      EXPECT_FALSE(run.stayedOpen);
    }
  }
}

// Each line of a box's text shows on one line, as the text breaks it: the box widens for
// a line that the fixed layout would wrap, its buttons centred below.
struct FitCase {
  const char* name;
  BoxKind kind;
  const char* text;
};

// Lets GoogleTest print a case by its name alone.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class BoxFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(BoxFitTest, EachLineOfTheTextShowsOnOneLine) {
  const FitCase& c = GetParam();
  const QString text = QString::fromUtf8(c.text);
  ModalRun run = RunModal(
      [&] { return ShowBox(c.kind, nullptr, text); },
      [&](QDialog& box) {
        QLabel* label = nullptr;
        // Takes the first label of the three names that exists, whichever kind of box is up.
        for (const char* name : {"LabelMessage", "LabelQuery", "LabelError"}) {
          if (!label) label = box.findChild<QLabel*>(QString::fromLatin1(name));
        }
        ASSERT_NE(label, nullptr);
        // The label shows the text with its line breaks as WithLineBreaks gives them.
        ASSERT_EQ(label->text(), WithLineBreaks(text));
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        const QFontMetrics fm = label->fontMetrics();
        int widest = 0;
        for (const QString& line : lines) widest = std::max(widest, fm.horizontalAdvance(line));
        const QRect area = label->contentsRect();
        EXPECT_GE(area.width(), widest);
        // Laid out in the label's width, the text takes as many lines as it has.
        const int flags = Qt::TextWordWrap | label->alignment();
        // The same height at the label's width and at an unlimited width means no line wrapped.
        EXPECT_EQ(fm.boundingRect(QRect(0, 0, area.width(), 100000), flags, label->text()).height(),
                  fm.boundingRect(QRect(0, 0, 100000, 100000), flags, label->text()).height());
        // The whole unwrapped text fits in the label's content height.
        EXPECT_LE(fm.boundingRect(QRect(0, 0, 100000, 100000), flags, label->text()).height(), area.height());
        EXPECT_TRUE(box.rect().contains(label->geometry()));
        // The buttons stand below the text, whole, as a row centred in the box.
        const QList<QPushButton*> buttons = box.findChildren<QPushButton*>();
        ASSERT_FALSE(buttons.isEmpty());
        // Start from the widest possible bounds so that the first button sets both.
        int rowLeft = box.width(), rowRight = 0;
        for (const QPushButton* button : buttons) {
          EXPECT_TRUE(box.rect().contains(button->geometry())) << button->objectName().toStdString();
          // Every button starts below the bottom of the laid-out text.
          EXPECT_GT(button->y(), label->y() + fm.boundingRect(QRect(0, 0, area.width(), 100000), flags,
                                                              label->text()).height())
              << button->objectName().toStdString();
          rowLeft = std::min(rowLeft, button->x());
          rowRight = std::max(rowRight, button->geometry().right() + 1);
        }
        // Left and right margins of the button row may differ by at most 2 pixels.
        EXPECT_NEAR(rowLeft, box.width() - rowRight, 2);
        box.reject();
      });
  EXPECT_FALSE(run.stayedOpen);
}

constexpr const char* kGroupQuestion = "Do you really want to delete this group ?";
// "\r\n" followed by "\n" gives an empty line between the two lines of text.
constexpr const char* kTwoLines =
    "Error while openning database :\r\n\nThe site file was written by a program of another panel type";

// Each of the three kinds is tried with a single line and with its own line breaks; the case name
// becomes the test name.
INSTANTIATE_TEST_SUITE_P(Texts, BoxFitTest,
                         ::testing::Values(FitCase{"QueryOneLine", BoxKind::Query, kGroupQuestion},
                                           FitCase{"MessageOneLine", BoxKind::Message, kGroupQuestion},
                                           FitCase{"ErrorOneLine", BoxKind::Error, kGroupQuestion},
                                           FitCase{"QueryOwnBreaks", BoxKind::Query, kTwoLines},
                                           FitCase{"MessageOwnBreaks", BoxKind::Message, kTwoLines},
                                           FitCase{"ErrorOwnBreaks", BoxKind::Error, kTwoLines}),
                         [](const ::testing::TestParamInfo<FitCase>& param) { return param.param.name; });

TEST_F(BoxesTest, AnInstalledHandlerTakesEveryBox) {
  QWidget owner;
  {
    BoxRecorder recorder;
    // Queued answers are used in order: Yes for the first question, then none left for the second.
    recorder.Answer(kResultYes);
    EXPECT_TRUE(AskQuestion(&owner, QStringLiteral("Close ?")));
    EXPECT_FALSE(AskQuestion(&owner, QStringLiteral("Save ?")));  // queue empty: No
    ShowMessageBox(QStringLiteral("Warned\r\n"));
    ShowErrorBox(&owner, QStringLiteral("Failed"));
    recorder.Answer(kResultNo);
    // The recorder's queued answer becomes ShowBox's result, even for an error box.
    EXPECT_EQ(ShowBox(BoxKind::Error, nullptr, QStringLiteral("Any")), kResultNo);

    const auto& boxes = recorder.Boxes();
    ASSERT_EQ(boxes.size(), 5U);
    const BoxKind kinds[] = {BoxKind::Query, BoxKind::Query, BoxKind::Message, BoxKind::Error, BoxKind::Error};
    // ShowMessageBox takes no owner, and ShowBox is given nullptr, so both are recorded with a
    // null owner.
    QWidget* owners[] = {&owner, &owner, nullptr, &owner, nullptr};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_EQ(boxes[i].kind, kinds[i]) << i;
      EXPECT_EQ(boxes[i].owner, owners[i]) << i;
    }
    // Texts are recorded as given, "\r\n" included, with no conversion.
    EXPECT_EQ(recorder.Texts(), QStringList({"Close ?", "Save ?", "Warned\r\n", "Failed", "Any"}));
  }
  // The recorder gone, the real boxes are back.
  EXPECT_EQ(SetBoxHandler(nullptr), nullptr);
}

}  // namespace
