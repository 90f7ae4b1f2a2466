// The label window and its page-adjustment dialog, opened from File as the user opens them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model/Contexte.h"
#include "platform/IniFile.h"
#include "printing/FormZvoPrintLabAd.h"
#include "printing/FormZvoPrintLabel.h"
#include "printing/ZvoPageAC.h"
#include "printing/ZvoPrint.h"
#include "printing/ZvoPrintLabel.h"
#include "shell/Boxes.h"
#include "shell/PrintDialog.h"
#include "support/FileBytes.h"
#include "support/PdfText.h"
#include "support/PrintQueues.h"
#include "support/PrintWindowFixture.h"
#include "support/Typing.h"

namespace {

const char* const kLabels = "LABELS";

// The points in use of the print tests, some inside 5..7 and some around it.
const std::vector<int> kUsed = {1, 4, 5, 6, 7, 8, 17, 128};

// The zone every test puts a point in: eight points a zone (17 is in zone 3).
int ZoneOf(int address) { return 1 + (address - 1) / 8; }

QString Expected(int address, bool zones) {
  const QString number = QStringLiteral("%1").arg(address, 3, 10, QLatin1Char('0'));
  return zones ? QStringLiteral("Z%1 / %2").arg(ZoneOf(address), 3, 10, QLatin1Char('0')).arg(number) : number;
}

QStringList ExpectedLabels(const std::vector<int>& addresses, bool zones) {
  QStringList labels;
  for (int a : addresses) labels << Expected(a, zones);
  labels.sort();
  return labels;
}

// The labels printed on the pages, sorted; a word that is no label fails the test.
QStringList LabelsOn(const std::vector<pdf::Page>& pages) {
  static const QRegularExpression label(QStringLiteral(R"(\bZ\d{3} / \d{3}\b|\b\d{3}\b)"));
  QStringList labels;
  for (const pdf::Page& page : pages) {
    QString rest = page.Joined();
    for (auto it = label.globalMatch(rest); it.hasNext();) labels << it.next().captured();
    rest.remove(label);
    EXPECT_TRUE(rest.trimmed().isEmpty()) << "not a label: " << rest.toStdString();
  }
  labels.sort();
  return labels;
}

QStringList LabelsIn(const QString& file) { return LabelsOn(pdf::Pages(file)); }

QString FileText(const std::string& path) {
  const std::string bytes = ReadWholeFile(path);
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

void WriteFile(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
    throw std::runtime_error("cannot write " + path);
  }
}

// One bar position the user sets.
using Position = std::pair<const char*, int>;

// What one press of a print button showed of the page-adjustment dialog.
struct DialogRun {
  bool shown = false;
  bool stayedOpen = false;  // the act left it open; it was then cancelled
  QString caption;          // as it opened
};

class PrintLabelWindowTest : public PrintWindowFixture {
 protected:
  using PrintWindowFixture::PrintWindowFixture;

  static std::string Settings() { return GetContexte().SettingsFilePath(); }
  static int Stored(const char* key) { return platform::IniFile(Settings()).ReadInteger(kLabels, key, -1); }

  // Prints go to the file; set before the window opens, whose engine reads it then.
  TFormZvoPrintLabel* OpenLabels(const QString& file) {
    SendPrintsTo(file);
    auto* w = Open<TFormZvoPrintLabel>("MenuItemEtiquette");
    if (!w) throw std::logic_error("the window did not open");
    return w;
  }
  bool CloseLabels(TFormZvoPrintLabel* w) {
    Click(w, "BitBtnSortir");
    return WaitNoChild();
  }

  void Use(const std::vector<int>& addresses) {
    for (int a : addresses) MakePoint(a, 19, ZoneOf(a));
  }
  void UseAll() {
    for (int a = 1; a <= 128; ++a) MakePoint(a, 19, ZoneOf(a));
  }

  static void Click(const QWidget* in, const char* button) {
    QTest::mouseClick(Control<QPushButton>(in, button), Qt::LeftButton);
  }
  // Replaces the edit's text by keys, as the user does.
  static void Enter(QLineEdit* edit, const char* text) {
    edit->setFocus();
    edit->selectAll();
    if (*text == '\0') {
      QTest::keyClick(edit, Qt::Key_Backspace);
    } else {
      QTest::keyClicks(edit, QString::fromLatin1(text));
    }
  }
  // RBRange, then the addresses as typed (an empty text clears the edit).
  static void ChooseRange(TFormZvoPrintLabel* w, const char* from, const char* to) {
    Control<QRadioButton>(w, "RBRange")->click();
    Enter(Control<QLineEdit>(w, "EditFrom"), from);
    Enter(Control<QLineEdit>(w, "EditTo"), to);
  }

  static void Set(TFormZvoPrintLabAd& d, const std::vector<Position>& positions) {
    for (const auto& [bar, value] : positions) {
      d.Bar(bar)->setValue(value);
      EXPECT_EQ(d.Bar(bar)->value(), value) << bar << " out of its range";
    }
  }
  static QString LabelText(const TFormZvoPrintLabAd& d, const char* name) { return Control<QLabel>(&d, name)->text(); }
  static void Ok(TFormZvoPrintLabAd& d) { Click(&d, "BitBtnValider"); }
  static void Cancel(TFormZvoPrintLabAd& d) { Click(&d, "BitBtnAnnuler"); }

  // Presses the window's print button and, once the dialog is up, runs act in it. A
  // press that shows no dialog returns without running act: the timer dies with the call,
  // so nothing of it fires later into another test step.
  static DialogRun Press(TFormZvoPrintLabel* w, const char* button,
                         const std::function<void(TFormZvoPrintLabAd&)>& act) {
    DialogRun run;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&run, &act, &timer] {
      TFormZvoPrintLabAd* dialog = FormZvoPrintLabAd;
      if (!dialog || !dialog->isVisible()) return;
      timer.stop();
      run.shown = true;
      run.caption = dialog->windowTitle();
      act(*dialog);
      if (FormZvoPrintLabAd == dialog && dialog->isVisible()) {
        run.stayedOpen = true;
        dialog->reject();
      }
    });
    timer.start(0);
    Click(w, button);
    return run;
  }
  static DialogRun PressOk(TFormZvoPrintLabel* w, const char* button) { return Press(w, button, Ok); }

  // Print Heads, then the dialog's test page, which stays open: each is told once by the
  // application, and leaves no document begun and no hourglass.
  void ExpectHeadsAndTestPageTell(TFormZvoPrintLabel* w, const QString& told) {
    PressOk(w, "BitBtnImprimTetes");
    EXPECT_EQ(boxes_.Texts(), QStringList{told});
    for (const BoxRecorder::Box& box : boxes_.Boxes()) EXPECT_EQ(box.kind, BoxKind::Message);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(w->Engine().Printing());
    EXPECT_TRUE(w->isVisible());

    boxes_.Clear();
    const DialogRun run = Press(w, "BitBtnImprimSocles", [](TFormZvoPrintLabAd& d) { Click(&d, "BitBtnTester"); });
    EXPECT_TRUE(run.stayedOpen);
    EXPECT_EQ(boxes_.Texts(), QStringList{told});
    EXPECT_FALSE(w->Engine().Printing());
    boxes_.Clear();
  }
};

TEST_F(PrintLabelWindowTest, OpensOnAllPointsAndFollowsTheStoredZoneChoice) {
  TFormZvoPrintLabel* w = OpenLabels(Pdf("labels.pdf"));
  ExpectWhole(w, "opened");
  ExpectTabFollowsScreen(w, "opened");
  EXPECT_EQ(w->SubWindow()->windowTitle(), QStringLiteral("Point labels print"));
  EXPECT_FALSE(MenusEnabled());
  auto* all = Control<QRadioButton>(w, "RBAll");
  auto* range = Control<QRadioButton>(w, "RBRange");
  auto* from = Control<QLineEdit>(w, "EditFrom");
  auto* to = Control<QLineEdit>(w, "EditTo");
  auto* zones = Control<QCheckBox>(w, "CBZones");
  EXPECT_TRUE(all->isChecked());
  EXPECT_FALSE(range->isChecked());
  EXPECT_FALSE(from->isEnabled());
  EXPECT_FALSE(to->isEnabled());
  EXPECT_EQ(from->text(), QStringLiteral("001"));
  EXPECT_EQ(to->text(), QStringLiteral("128"));
  EXPECT_TRUE(zones->isChecked());  // nothing stored yet

  range->click();
  ExpectWhole(w, "a range");
  ExpectTabFollowsScreen(w, "a range");
  EXPECT_FALSE(all->isChecked());
  EXPECT_TRUE(from->isEnabled());
  EXPECT_TRUE(to->isEnabled());
  all->click();
  EXPECT_FALSE(from->isEnabled());
  EXPECT_FALSE(to->isEnabled());

  zones->click();
  ASSERT_TRUE(CloseLabels(w));
  EXPECT_EQ(Stored("SHOWZONE"), 0);
  w = OpenLabels(Pdf("labels.pdf"));
  zones = Control<QCheckBox>(w, "CBZones");
  EXPECT_FALSE(zones->isChecked());
  zones->click();
  ASSERT_TRUE(CloseLabels(w));
  EXPECT_EQ(Stored("SHOWZONE"), 1);
  w = OpenLabels(Pdf("labels.pdf"));
  EXPECT_TRUE(Control<QCheckBox>(w, "CBZones")->isChecked());
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// The start position holds for the window's prints only: each opening starts at 1, 1,
// while the rest of the layout is kept.
TEST_F(PrintLabelWindowTest, StartPositionIsOneWheneverTheWindowOpens) {
  TFormZvoPrintLabel* w = OpenLabels(Pdf("labels.pdf"));
  for (const char* button : {"BitBtnImprimTetes", "BitBtnImprimSocles"}) {
    SCOPED_TRACE(button);
    EXPECT_TRUE(Press(w, button, [](TFormZvoPrintLabAd& d) {
                  ExpectWhole(&d, "layout dialog");
                  Set(d, {{"TBHN", 2}, {"TBHR", 2}, {"TBVR", 3}});
                  Ok(d);
                }).shown);
  }
  EXPECT_EQ(w->Heads().startColumn, 2);
  EXPECT_EQ(w->Heads().startRow, 3);
  EXPECT_EQ(w->Bases().startColumn, 2);
  EXPECT_EQ(w->Bases().startRow, 3);
  ASSERT_TRUE(CloseLabels(w));

  w = OpenLabels(Pdf("labels.pdf"));
  for (TPageAC* layout : {static_cast<TPageAC*>(&w->Heads()), static_cast<TPageAC*>(&w->Bases())}) {
    EXPECT_EQ(layout->startColumn, 1);
    EXPECT_EQ(layout->startRow, 1);
    EXPECT_EQ(layout->countAcross, 2);
  }
  for (const char* button : {"BitBtnImprimTetes", "BitBtnImprimSocles"}) {
    SCOPED_TRACE(button);
    EXPECT_TRUE(Press(w, button, [](TFormZvoPrintLabAd& d) {
                  EXPECT_EQ(d.Bar("TBHR")->value(), 1);
                  EXPECT_EQ(d.Bar("TBVR")->value(), 1);
                  EXPECT_EQ(d.Bar("TBHN")->value(), 2);
                  Cancel(d);
                }).shown);
  }
}

struct RangeCase {
  const char* from;
  const char* to;
  const char* button;
  bool order;  // told the order, else the bounds
  const char* focus;
};

// A bad range is told and the faulty edit gets the focus; no dialog, nothing printed.
TEST_F(PrintLabelWindowTest, ABadRangeIsToldWithTheFocusOnTheFaultyEdit) {
  const QString between = QStringLiteral("Address must be a value between 1 and 128.");
  const QString order = QStringLiteral("First address must be lower or equal to the second.");
  const RangeCase cases[] = {
      {"", "10", "BitBtnImprimTetes", false, "EditFrom"},
      {"0", "10", "BitBtnImprimTetes", false, "EditFrom"},
      {"000", "10", "BitBtnImprimTetes", false, "EditFrom"},
      {"129", "10", "BitBtnImprimTetes", false, "EditFrom"},
      {"0", "129", "BitBtnImprimTetes", false, "EditFrom"},  // the first edit is told first
      {"1", "", "BitBtnImprimTetes", false, "EditTo"},
      {"1", "0", "BitBtnImprimTetes", false, "EditTo"},
      {"1", "129", "BitBtnImprimTetes", false, "EditTo"},
      {"5", "3", "BitBtnImprimTetes", true, "EditTo"},
      {"128", "127", "BitBtnImprimTetes", true, "EditTo"},
      {"129", "10", "BitBtnImprimSocles", false, "EditFrom"},
      {"5", "3", "BitBtnImprimSocles", true, "EditTo"},
  };
  Use(kUsed);
  const QString file = Pdf("labels.pdf");
  TFormZvoPrintLabel* w = OpenLabels(file);
  for (const RangeCase& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " from '" + c.from + "' to '" + c.to + "'");
    boxes_.Clear();
    ChooseRange(w, c.from, c.to);
    const DialogRun run = Press(w, c.button, Ok);
    EXPECT_FALSE(run.shown);
    ASSERT_EQ(boxes_.Boxes().size(), 1U);
    EXPECT_EQ(boxes_.Boxes()[0].kind, BoxKind::Message);
    EXPECT_EQ(boxes_.Boxes()[0].text, c.order ? order : between);
    EXPECT_EQ(QApplication::focusWidget(), Control(w, c.focus));
    EXPECT_FALSE(QFile::exists(file));
  }
  // A good range after the bad ones prints.
  boxes_.Clear();
  ChooseRange(w, "5", "5");
  EXPECT_TRUE(PressOk(w, "BitBtnImprimTetes").shown);
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(LabelsIn(file), QStringList{Expected(5, true)});
}

TEST_F(PrintLabelWindowTest, AddressEditsTakeThreeDigitsAndBackspaceOnly) {
  TFormZvoPrintLabel* w = OpenLabels(Pdf("labels.pdf"));
  Control<QRadioButton>(w, "RBRange")->click();
  for (const char* name : {"EditFrom", "EditTo"}) {
    SCOPED_TRACE(name);
    auto* edit = Control<QLineEdit>(w, name);
    Enter(edit, "1a2");
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
    QTest::keyClicks(edit, QStringLiteral("-+ .x"));
    EXPECT_EQ(edit->text(), QStringLiteral("12"));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_EQ(edit->text(), QStringLiteral("1"));
    QTest::keyClicks(edit, QStringLiteral("2345"));
    EXPECT_EQ(edit->text(), QStringLiteral("123"));
  }
}

struct PagesCase {
  const char* name;
  const char* button;
  int first;  // 0: All points
  int last;
  std::vector<Position> bars;
  const char* caption;  // after the bars moved
  int pages;            // printed
};

// The caption counts the sheets the print needs, and the print takes as many.
TEST_F(PrintLabelWindowTest, CaptionTellsThePagesThePrintTakes) {
  const PagesCase cases[] = {
      {"HeadsDefaults", "BitBtnImprimTetes", 0, 0, {}, "Page setting : requires 1 page", 1},
      {"BasesDefaults", "BitBtnImprimSocles", 0, 0, {}, "Page setting : requires 3 pages", 3},
      {"LastCellTwoPoints", "BitBtnImprimTetes", 1, 2, {{"TBHR", 5}, {"TBVR", 36}},
       "Page setting : requires 2 pages", 2},
      {"LastCellOnePoint", "BitBtnImprimTetes", 3, 3, {{"TBHR", 5}, {"TBVR", 36}}, "Page setting : requires 1 page", 1},
      {"OneLabelASheet", "BitBtnImprimSocles", 10, 14, {{"TBHN", 1}, {"TBVN", 1}},
       "Page setting : requires 5 pages", 5},
      {"AllFromTheSecondRow", "BitBtnImprimTetes", 0, 0, {{"TBVN", 26}, {"TBVR", 2}},
       "Page setting : requires 2 pages", 2},
  };
  UseAll();
  const QString file = Pdf("labels.pdf");
  TFormZvoPrintLabel* w = OpenLabels(file);
  for (const PagesCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.first == 0) {
      Control<QRadioButton>(w, "RBAll")->click();
    } else {
      ChooseRange(w, std::to_string(c.first).c_str(), std::to_string(c.last).c_str());
    }
    QFile::remove(file);
    QString caption;
    const DialogRun run = Press(w, c.button, [&](TFormZvoPrintLabAd& d) {
      Set(d, c.bars);
      caption = d.windowTitle();
      EXPECT_EQ(d.PagesNeeded(), c.pages);
      Ok(d);
    });
    ASSERT_TRUE(run.shown);
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_EQ(caption, QString::fromLatin1(c.caption));
    const auto pages = pdf::Pages(file);
    EXPECT_EQ(static_cast<int>(pages.size()), c.pages);
    const int first = c.first == 0 ? 1 : c.first;
    const int last = c.first == 0 ? 128 : c.last;
    EXPECT_EQ(LabelsOn(pages).size(), last - first + 1);
    // Reset what the case moved, for the next one.
    ASSERT_TRUE(Press(w, c.button, [](TFormZvoPrintLabAd& d) {
                  Click(&d, "BitBtnDefaut");
                  Cancel(d);
                }).shown);
  }
  EXPECT_TRUE(boxes_.Boxes().empty());

  // From the last cell the second point goes on a second sheet.
  ChooseRange(w, "1", "2");
  ASSERT_TRUE(Press(w, "BitBtnImprimTetes", [](TFormZvoPrintLabAd& d) {
                Set(d, {{"TBHR", 5}, {"TBVR", 36}});
                Ok(d);
              }).shown);
  const auto pages = pdf::Pages(file);
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(LabelsOn({pages[0]}), QStringList{Expected(1, true)});
  EXPECT_EQ(LabelsOn({pages[1]}), QStringList{Expected(2, true)});
}

// No point in the range: no sheet, no file, nothing told.
TEST_F(PrintLabelWindowTest, NoPointInRangeNeedsNoPageAndPrintsNothing) {
  Use({1, 2});
  const QString file = Pdf("labels.pdf");
  TFormZvoPrintLabel* w = OpenLabels(file);
  ChooseRange(w, "3", "128");
  for (const char* button : {"BitBtnImprimTetes", "BitBtnImprimSocles"}) {
    SCOPED_TRACE(button);
    const DialogRun run = PressOk(w, button);
    EXPECT_EQ(run.caption, QStringLiteral("Page setting : requires 0 page"));
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_FALSE(QFile::exists(file));
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_FALSE(w->Engine().Printing());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

struct FitCase {
  const char* name;
  std::vector<Position> bars;
  bool fits;
};

// width = across * width + margin + (across - 1) * spacing, and the same downwards; the
// sheet is 210 x 297 mm.
TEST_F(PrintLabelWindowTest, OkAndTestPageRefuseALayoutOffTheSheet) {
  const std::vector<Position> narrow = {{"TBHN", 1}, {"TBHT", 10}, {"TBHS", 0}, {"TBHO", 10}};
  const std::vector<Position> low = {{"TBVN", 1}, {"TBVT", 10}, {"TBVS", 0}, {"TBVO", 10}};
  auto with = [](std::vector<Position> a, const std::vector<Position>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const FitCase cases[] = {
      {"Width210", with(low, {{"TBHN", 2}, {"TBHT", 100}, {"TBHS", 0}, {"TBHO", 10}}), true},
      {"Width211", with(low, {{"TBHN", 2}, {"TBHT", 100}, {"TBHS", 1}, {"TBHO", 10}}), false},
      {"Width211ByMargin", with(low, {{"TBHN", 5}, {"TBHT", 39}, {"TBHS", 2}, {"TBHO", 8}}), false},
      {"Width210ByMargin", with(low, {{"TBHN", 5}, {"TBHT", 39}, {"TBHS", 2}, {"TBHO", 7}}), true},
      {"Height297", with(narrow, {{"TBVN", 5}, {"TBVT", 50}, {"TBVS", 10}, {"TBVO", 7}}), true},
      {"Height298", with(narrow, {{"TBVN", 5}, {"TBVT", 50}, {"TBVS", 10}, {"TBVO", 8}}), false},
      {"Height298BySpacing", with(narrow, {{"TBVN", 36}, {"TBVT", 6}, {"TBVS", 2}, {"TBVO", 12}}), false},
      {"Height297BySpacing", with(narrow, {{"TBVN", 36}, {"TBVT", 6}, {"TBVS", 2}, {"TBVO", 11}}), true},
      {"Exactly210By297",
       {{"TBHN", 2}, {"TBHT", 100}, {"TBHS", 0}, {"TBHO", 10}, {"TBVN", 5}, {"TBVT", 50}, {"TBVS", 10}, {"TBVO", 7}},
       true},
  };
  const QString error = QStringLiteral("Some label are defined out of printing area.\r\nPlease check page settings !");
  const QString file = Pdf("labels.pdf");
  TFormZvoPrintLabel* w = OpenLabels(file);
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    boxes_.Clear();
    bool red = !c.fits;
    const DialogRun run = Press(w, "BitBtnImprimTetes", [&](TFormZvoPrintLabAd& d) {
      Set(d, c.bars);
      red = d.OkShowsRed();
      EXPECT_EQ(d.Fits(), c.fits);
      Ok(d);
      if (c.fits) return;
      EXPECT_TRUE(d.isVisible());
      Click(&d, "BitBtnTester");
      EXPECT_TRUE(d.isVisible());
    });
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(red, !c.fits);
    EXPECT_EQ(run.stayedOpen, !c.fits);
    EXPECT_EQ(boxes_.Texts(), (c.fits ? QStringList{} : QStringList{error, error}));
    for (const auto& box : boxes_.Boxes()) EXPECT_EQ(box.kind, BoxKind::Error);
    EXPECT_FALSE(QFile::exists(file));  // no point in use: only a test page would print
  }
}

// The sheet is the chosen printer's paper, as chosen in Printers...: a last row ending at
// 281 mm fits A4 (297 mm) but not Letter (279.4 mm, so at most 279), nor 216 mm across
// Letter's 215.9. The margins' least positions stay the printable area's offsets.
TEST_F(PrintLabelWindowTest, TheLayoutIsCheckedAgainstThePaperOfTheChosenPrinter) {
  struct PaperCase {
    const char* name;
    QPageSize::PageSizeId paper;
    std::vector<Position> bars;
    bool fits;
  };
  const std::vector<Position> narrow = {{"TBHN", 1}, {"TBHT", 10}, {"TBHS", 0}, {"TBHO", 10}};
  const std::vector<Position> low = {{"TBVN", 1}, {"TBVT", 10}, {"TBVS", 0}, {"TBVO", 10}};
  auto with = [](std::vector<Position> a, const std::vector<Position>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // 5 x 50 + 4 x 6 + the margin down; 2 x 100 + the margin across.
  auto down = [&](int margin) { return with(narrow, {{"TBVN", 5}, {"TBVT", 50}, {"TBVS", 6}, {"TBVO", margin}}); };
  auto across = [&](int margin) { return with(low, {{"TBHN", 2}, {"TBHT", 100}, {"TBHS", 0}, {"TBHO", margin}}); };
  const PaperCase cases[] = {
      {"A4Height281", QPageSize::A4, down(7), true},
      {"LetterHeight281", QPageSize::Letter, down(7), false},
      {"LetterHeight280", QPageSize::Letter, down(6), false},
      {"LetterHeight279", QPageSize::Letter, down(5), true},
      {"LetterWidth215", QPageSize::Letter, across(15), true},
      {"LetterWidth216", QPageSize::Letter, across(16), false},
  };
  const QString error = QStringLiteral("Some label are defined out of printing area.\r\nPlease check page settings !");
  const QString file = Pdf("labels.pdf");
  auto* w = Open<TFormZvoPrintLabel>("MenuItemEtiquette");
  ASSERT_NE(w, nullptr);
  for (const PaperCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetPrintDialogHook([&](QPrinter& printer) {
      PrintToPdf(printer, file);
      printer.setPageSize(QPageSize(c.paper));
      return true;
    });
    Click(w, "BitBtnConfig");
    boxes_.Clear();
    const DialogRun run = Press(w, "BitBtnImprimTetes", [&](TFormZvoPrintLabAd& d) {
      EXPECT_EQ(d.Bar("TBHO")->minimum(), 6);
      EXPECT_EQ(d.Bar("TBVO")->minimum(), 5);
      Set(d, c.bars);
      EXPECT_EQ(d.Fits(), c.fits);
      EXPECT_EQ(d.OkShowsRed(), !c.fits);
      Ok(d);
    });
    ASSERT_TRUE(run.shown);
    EXPECT_EQ(run.stayedOpen, !c.fits);
    EXPECT_EQ(boxes_.Texts(), (c.fits ? QStringList{} : QStringList{error}));
  }
  EXPECT_FALSE(QFile::exists(file));  // no point in use
}

// Red follows the bars as they move, and back.
TEST_F(PrintLabelWindowTest, OkTurnsRedAsSoonAsALabelLeavesTheSheet) {
  TFormZvoPrintLabel* w = OpenLabels(Pdf("labels.pdf"));
  ASSERT_TRUE(Press(w, "BitBtnImprimTetes", [](TFormZvoPrintLabAd& d) {
                EXPECT_FALSE(d.OkShowsRed());  // the defaults fit
                Set(d, {{"TBHN", 6}});         // 6 * 38 + 6 + 5 * 2 = 244
                EXPECT_TRUE(d.OkShowsRed());
                Set(d, {{"TBHN", 5}});
                EXPECT_FALSE(d.OkShowsRed());
                Set(d, {{"TBVT", 7}});  // 36 * 7 + 7 + 35 * 2 = 329
                EXPECT_TRUE(d.OkShowsRed());
                Click(&d, "BitBtnDefaut");
                EXPECT_FALSE(d.OkShowsRed());
                Cancel(d);
              }).shown);
}

// OK prints the labels of the points in use in the range, as the window's choices say.
TEST_F(PrintLabelWindowTest, OkPrintsThePointsInUseOfTheRange) {
  Use(kUsed);
  const QString file = Pdf("labels.pdf");
  TFormZvoPrintLabel* w = OpenLabels(file);

  DialogRun run = PressOk(w, "BitBtnImprimTetes");
  EXPECT_EQ(run.caption, QStringLiteral("Page setting : requires 1 page"));
  auto pages = pdf::Pages(file);
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_NEAR(pages[0].width, 595.3, 1);  // A4
  EXPECT_NEAR(pages[0].height, 841.9, 1);
  EXPECT_EQ(LabelsOn(pages), ExpectedLabels(kUsed, true));
  EXPECT_TRUE(LabelsOn(pages).contains(QStringLiteral("Z003 / 017")));

  ASSERT_TRUE(QFile::remove(file));
  Control<QCheckBox>(w, "CBZones")->click();
  ChooseRange(w, "5", "7");
  PressOk(w, "BitBtnImprimTetes");
  EXPECT_EQ(LabelsIn(file), (QStringList{"005", "006", "007"}));

  ASSERT_TRUE(QFile::remove(file));
  ChooseRange(w, "2", "17");
  PressOk(w, "BitBtnImprimSocles");
  EXPECT_EQ(LabelsIn(file), ExpectedLabels({4, 5, 6, 7, 8, 17}, false));

  ASSERT_TRUE(QFile::remove(file));
  Control<QRadioButton>(w, "RBAll")->click();
  PressOk(w, "BitBtnImprimSocles");
  EXPECT_EQ(LabelsIn(file), ExpectedLabels(kUsed, false));

  ASSERT_TRUE(QFile::remove(file));
  for (const char* button : {"BitBtnImprimTetes", "BitBtnImprimSocles"}) {
    run = Press(w, button, Cancel);
    EXPECT_TRUE(run.shown);
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_FALSE(QFile::exists(file)) << button;
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_TRUE(printDialogs_.empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The test page: empty frames on one sheet, the dialog still open; what it took stays in
// the layout even when the dialog is then cancelled.
TEST_F(PrintLabelWindowTest, TestPagePrintsOneSheetAndKeepsTheDialogOpen) {
  Use(kUsed);
  const QString file = Pdf("labels.pdf");
  TFormZvoPrintLabel* w = OpenLabels(file);
  const DialogRun run = Press(w, "BitBtnImprimTetes", [&](TFormZvoPrintLabAd& d) {
    Set(d, {{"TBHN", 3}, {"TBVN", 10}, {"TBHR", 2}});
    Click(&d, "BitBtnTester");
    EXPECT_TRUE(d.isVisible());
    const auto pages = pdf::Pages(file);
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_TRUE(pages[0].words.empty()) << pages[0].Joined().toStdString();
  });
  EXPECT_TRUE(run.stayedOpen);
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(w->Heads().countAcross, 3);
  EXPECT_EQ(w->Heads().countDown, 10);
  EXPECT_EQ(w->Heads().startColumn, 2);
  EXPECT_EQ(w->Bases().countAcross, 2);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// What the window's dialogs accepted reaches the settings file when it closes, among what
// the file held; Default then Cancel leaves the defaults.
TEST_F(PrintLabelWindowTest, LayoutsReachTheSettingsFileWhenTheWindowCloses) {
  const std::string settings = Settings();
  WriteFile(settings, "; kept as written by hand\r\n[GENERAL]\r\nCOM=2\r\n\r\n[ELSEWHERE]\r\nNOTE=left alone\r\n");
  TFormZvoPrintLabel* w = OpenLabels(Pdf("labels.pdf"));
  ASSERT_TRUE(Press(w, "BitBtnImprimTetes", [](TFormZvoPrintLabAd& d) {
                Set(d, {{"TBHN", 4}, {"TBVN", 30}, {"TBHT", 40}, {"TBVT", 7}, {"TBHS", 3}, {"TBVS", 1},
                        {"TBHO", 9}, {"TBVO", 8}});
                Ok(d);
              }).shown);
  ASSERT_TRUE(Press(w, "BitBtnImprimSocles", [](TFormZvoPrintLabAd& d) {
                Set(d, {{"TBHN", 1}, {"TBVN", 20}});
                Ok(d);
              }).shown);
  Control<QCheckBox>(w, "CBZones")->click();
  EXPECT_FALSE(platform::IniFile(settings).SectionExists(kLabels)) << "written before the window closed";
  ASSERT_TRUE(CloseLabels(w));

  const std::vector<std::pair<const char*, int>> changed = {
      {"THN", 4}, {"TVN", 30}, {"THT", 40}, {"TVT", 7},  {"THS", 3},  {"TVS", 1}, {"THO", 9},  {"TVO", 8},
      {"BHN", 1}, {"BVN", 20}, {"BHT", 76}, {"BVT", 10}, {"BHS", 10}, {"BVS", 2}, {"BHO", 24}, {"BVO", 7},
      {"SHOWZONE", 0}};
  for (const auto& [key, value] : changed) EXPECT_EQ(Stored(key), value) << key;
  QString text = FileText(settings);
  for (const char* kept :
       {"; kept as written by hand\r\n", "[GENERAL]\r\nCOM=2\r\n", "[ELSEWHERE]\r\nNOTE=left alone\r\n"}) {
    EXPECT_TRUE(text.contains(QString::fromLatin1(kept))) << kept << " lost from:\n" << text.toStdString();
  }

  // Opened again it shows them; Default shows and takes the defaults, start position
  // included, kept though cancelled.
  w = OpenLabels(Pdf("labels.pdf"));
  ASSERT_TRUE(Press(w, "BitBtnImprimTetes", [](TFormZvoPrintLabAd& d) {
                EXPECT_EQ(d.Bar("TBHN")->value(), 4);
                EXPECT_EQ(d.Bar("TBVO")->value(), 8);
                EXPECT_EQ(LabelText(d, "LBHT"), QStringLiteral("Label width : 40 mm"));
                Set(d, {{"TBHR", 3}, {"TBVR", 2}});
                Ok(d);
              }).shown);
  ASSERT_TRUE(Press(w, "BitBtnImprimTetes", [](TFormZvoPrintLabAd& d) {
                EXPECT_EQ(LabelText(d, "LBHR"), QStringLiteral("Begin at column : 03"));
                Set(d, {{"TBHT", 20}});
                Click(&d, "BitBtnDefaut");
                const std::vector<std::pair<const char*, const char*>> shown = {
                    {"LBHO", "Horizontal margin : 06 mm"}, {"LBVO", "Vertical margin : 07 mm"},
                    {"LBHT", "Label width : 38 mm"},       {"LBVT", "Label height : 06 mm"},
                    {"LBHS", "Horizontal spacing : 02 mm"}, {"LBVS", "Vertical spacing : 02 mm"},
                    {"LBHN", "Horizontal count : 05"},     {"LBVN", "Vertical count : 36"},
                    {"LBHR", "Begin at column : 01"},      {"LBVR", "Begin at line : 01"}};
                for (const auto& [label, expected] : shown) {
                  EXPECT_EQ(LabelText(d, label), QString::fromLatin1(expected)) << label;
                }
                EXPECT_EQ(d.windowTitle(), QStringLiteral("Page setting : requires 0 page"));
                Cancel(d);
              }).shown);
  ASSERT_TRUE(Press(w, "BitBtnImprimSocles", [](TFormZvoPrintLabAd& d) {
                EXPECT_EQ(d.Bar("TBHN")->value(), 1);
                Click(&d, "BitBtnDefaut");
                EXPECT_EQ(LabelText(d, "LBHT"), QStringLiteral("Label width : 76 mm"));
                EXPECT_EQ(LabelText(d, "LBHN"), QStringLiteral("Horizontal count : 02"));
                EXPECT_EQ(LabelText(d, "LBVN"), QStringLiteral("Vertical count : 24"));
                Cancel(d);
              }).shown);
  Control<QCheckBox>(w, "CBZones")->click();
  ASSERT_TRUE(CloseLabels(w));

  const std::vector<std::pair<const char*, int>> defaults = {
      {"THN", 5}, {"TVN", 36}, {"THT", 38}, {"TVT", 6},  {"THS", 2},  {"TVS", 2}, {"THO", 6},  {"TVO", 7},
      {"BHN", 2}, {"BVN", 24}, {"BHT", 76}, {"BVT", 10}, {"BHS", 10}, {"BVS", 2}, {"BHO", 24}, {"BVO", 7},
      {"SHOWZONE", 1}};
  for (const auto& [key, value] : defaults) EXPECT_EQ(Stored(key), value) << key;
  text = FileText(settings);
  EXPECT_TRUE(text.contains(QStringLiteral("; kept as written by hand\r\n")));
  EXPECT_TRUE(text.contains(QStringLiteral("[ELSEWHERE]\r\nNOTE=left alone\r\n")));
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// A print that cannot be written is told by the application; the next one, once the file
// can be written, is a document of its own labels alone.
TEST_F(PrintLabelWindowTest, AFailedPrintIsToldAndTheNextPrintsItsOwnLabels) {
  Use(kUsed);
  const QString folder = Pdf("later");
  const QString file = folder + QStringLiteral("/labels.pdf");
  const QString told = QStringLiteral("Unable to print to the file\r\n") + QDir::toNativeSeparators(file);
  TFormZvoPrintLabel* w = OpenLabels(file);

  ExpectHeadsAndTestPageTell(w, told);

  ASSERT_TRUE(QDir().mkpath(folder));
  ChooseRange(w, "5", "7");
  PressOk(w, "BitBtnImprimTetes");
  EXPECT_TRUE(boxes_.Boxes().empty());
  const auto pages = pdf::Pages(file);
  EXPECT_EQ(pages.size(), 1U);
  EXPECT_EQ(LabelsOn(pages), ExpectedLabels({5, 6, 7}, true));
}

// The settings file's folder gone, a file in its place: told at close, and closed all the
// same. (A file as the folder stops a write whoever runs the test.)
TEST_F(PrintLabelWindowTest, ASettingsFileThatCannotBeWrittenIsToldAndTheWindowCloses) {
  const std::string settings = Settings();
  const std::filesystem::path folder = std::filesystem::path(settings).parent_path();
  TFormZvoPrintLabel* w = OpenLabels(Pdf("labels.pdf"));
  Control<QCheckBox>(w, "CBZones")->click();
  std::filesystem::remove_all(folder);
  WriteFile(folder.string(), "not a folder");

  Click(w, "BitBtnSortir");
  const bool closed = WaitNoChild();
  const std::vector<BoxRecorder::Box> boxes = boxes_.Boxes();
  // Back as it was, for what follows the test.
  std::filesystem::remove(folder);
  std::filesystem::create_directories(folder);

  EXPECT_TRUE(closed);
  EXPECT_TRUE(MenusEnabled());
  ASSERT_EQ(boxes.size(), 1U);
  EXPECT_EQ(boxes[0].kind, BoxKind::Error);
  EXPECT_TRUE(boxes[0].text.startsWith(QStringLiteral("Unable to write the settings file\r\n") +
                                       QString::fromStdString(settings) + QStringLiteral(" :\r\n")))
      << boxes[0].text.toStdString();
}

// Labels through a print server: a refusing queue is told, by the heads print and by the
// dialog's test page, and the labels then go to a queue that takes them.
using PrintLabelQueueTest = WithPrintQueues<PrintLabelWindowTest>;

TEST_F(PrintLabelQueueTest, ARefusingQueueIsToldAndAGoodOneGetsTheLabels) {
  Use(kUsed);
  const QString refused =
      QStringLiteral("Unable to print on Refuse.\r\nThe printer does not accept jobs: %1").arg(QLatin1String(kRefusal));
  printOn_ = QStringLiteral("Refuse");
  auto* w = Open<TFormZvoPrintLabel>("MenuItemEtiquette");
  ASSERT_NE(w, nullptr);
  Click(w, "BitBtnConfig");

  ExpectHeadsAndTestPageTell(w, refused);
  EXPECT_TRUE(cups_.Jobs("Refuse").empty());

  printOn_ = QStringLiteral("A4");
  Click(w, "BitBtnConfig");
  PressOk(w, "BitBtnImprimTetes");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  const QString printed = Printed("A4");
  for (const QString& label : ExpectedLabels(kUsed, true)) {
    EXPECT_TRUE(printed.contains(label)) << label.toStdString() << " not in " << printed.toStdString();
  }
}

// The first choice is the print system's default queue on its own paper: with a Letter
// queue the default, a layout ending at 283 mm is refused and the heads go out on Letter,
// without the user opening Printers... or its properties.
TEST_F(PrintLabelQueueTest, TheDefaultQueuesLetterPaperIsTheSheetFromTheStart) {
  Use(kUsed);
  ASSERT_EQ(cups_.SetDefault("Letter"), "");
  SetGlobalPrinter(nullptr);  // as the program starts: nothing chosen yet
  auto* w = Open<TFormZvoPrintLabel>("MenuItemEtiquette");
  ASSERT_NE(w, nullptr);
  const DialogRun run = Press(w, "BitBtnImprimTetes", [](TFormZvoPrintLabAd& d) {
    // 5 x 50 + 4 x 6 + 9: 283 mm down, on A4 but off Letter.
    Set(d, {{"TBVN", 5}, {"TBVT", 50}, {"TBVS", 6}, {"TBVO", 9}});
    EXPECT_FALSE(d.Fits());
    Ok(d);
    EXPECT_TRUE(d.isVisible());
    Cancel(d);
  });
  ASSERT_TRUE(run.shown);
  EXPECT_EQ(boxes_.Texts(),
            QStringList{QStringLiteral("Some label are defined out of printing area.\r\nPlease check page settings !")});
  boxes_.Clear();

  // The heads sheet's 36 rows (293 mm) do not fit Letter either: 30 do.
  Press(w, "BitBtnImprimTetes", [](TFormZvoPrintLabAd& d) {
    Set(d, {{"TBVN", 30}});
    Ok(d);
  });
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  EXPECT_TRUE(Printed("Letter").contains(QStringLiteral("128")));
  const auto jobs = cups_.Jobs("Letter");
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].media, "Letter");
  EXPECT_TRUE(cups_.Jobs("A4").empty());
}

}  // namespace
