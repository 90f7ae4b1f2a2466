// The site-report window, opened from File as the user opens it.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPageSize>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "editors/FormDragList.h"
#include "editors/ZvoTreeView.h"
#include "model/Groupes.h"
#include "model/Projet.h"
#include "model/Security.h"
#include "model/SiteImage.h"
#include "model/SiteSettings.h"
#include "model/Zavo.h"
#include "platform/Exception.h"
#include "printing/FormZvoPrintSite.h"
#include "printing/ZvoPrint.h"
#include "printing/ZvoPrintSite.h"
#include "shell/Boxes.h"
#include "shell/PrintDialog.h"
#include "shell/UiText.h"
#include "support/FileBytes.h"
#include "support/PdfText.h"
#include "support/PrintQueues.h"
#include "support/PrintWindowFixture.h"
#include "support/RunModal.h"
#include "support/Typing.h"

namespace {

using Bytes = std::vector<std::uint8_t>;


// The title in a page's header: half a row under the site name, above the data index.
QString PageTitle(const pdf::Page& page) {
  auto top = [&page](const char* word) {
    double y = page.height;
    for (const pdf::Word& w : page.Find(QString::fromLatin1(word))) y = std::min(y, w.yMin);
    return y;
  };
  const double below = top("Site") + 2;
  const double above = top("Data") - 2;
  QStringList words;
  for (const pdf::Word& w : page.words) {
    if (w.yMin > below && w.yMin < above) words << w.text;
  }
  return words.join(QLatin1Char(' '));
}

// The header titles of the file's pages, in page order.
QStringList Titles(const QString& file) {
  QStringList titles;
  for (const pdf::Page& page : pdf::Pages(file)) titles << PageTitle(page);
  return titles;
}

// The page number each page shows at its foot.
QStringList PageNumbers(const QString& file) {
  static const QRegularExpression number(QStringLiteral("Page \\d+"));
  QStringList numbers;
  for (const pdf::Page& page : pdf::Pages(file)) {
    QString last;
    for (auto it = number.globalMatch(page.Joined()); it.hasNext();) last = it.next().captured();
    numbers << last;
  }
  return numbers;
}

QStringList Numbered(int count) {
  QStringList numbers;
  for (int n = 1; n <= count; ++n) numbers << QStringLiteral("Page %1").arg(n);
  return numbers;
}

Bytes FileBytes(const std::string& path) {
  const std::optional<std::string> bytes = ReadFileIfPresent(path);
  if (!bytes) throw std::runtime_error("cannot read " + path);
  return {bytes->begin(), bytes->end()};
}

class PrintSiteWindowTest : public PrintWindowFixture {
 protected:
  using PrintWindowFixture::PrintWindowFixture;

  TFormZvoPrintSite* OpenPrint() {
    auto* w = Open<TFormZvoPrintSite>("MenuItemImprimer");
    if (!w) throw std::logic_error("the window did not open");
    return w;
  }
  static void Click(const QWidget* in, const char* button) {
    QTest::mouseClick(Control<QPushButton>(in, button), Qt::LeftButton);
  }
  static QTreeWidget* Available(const TFormZvoPrintSite* w) { return w->Picker().SourceTree(); }
  static QTreeWidget* Selected(const TFormZvoPrintSite* w) { return w->Picker().DestinationTree(); }
  static QStringList Captions(const QTreeWidget* tree) {
    QStringList captions;
    for (int i = 0; i < tree->topLevelItemCount(); ++i) captions << tree->topLevelItem(i)->text(0);
    return captions;
  }
  static QTreeWidgetItem* Node(const QTreeWidget* tree, const char* caption) {
    const auto found = tree->findItems(QString::fromLatin1(caption), Qt::MatchExactly);
    if (found.size() != 1) throw std::logic_error(std::string("no node ") + caption);
    return found.front();
  }
  // The node alone selected, as a click leaves it (not current: no expansion).
  static void Pick(QTreeWidget* tree, const char* caption) {
    tree->clearSelection();
    Node(tree, caption)->setSelected(true);
  }
  // As the window system sends it: a click, then a press that is a double click.
  static void DoubleClick(QTreeWidget* tree, const char* caption) {
    const QPoint at = tree->visualItemRect(Node(tree, caption)).center();
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
  }

  // Points 1 (in zone 1 when zones) and a zone-triggered group 1, as asked.
  void Fill(bool points, bool zones, bool groups) {
    if (points || zones) MakePoint(1, 19, zones ? 1 : 0, "Hall");
    if (groups) {
      TGroupe& group = *Root().Groups()->GetGroup(0);
      group.SetTriggerType(1);
      group.SetZoneEvent(1);
      group.SetZoneLogic(1);
    }
  }

 private:
};

// Which sections a site offers, by panel type and what the site uses.
struct OfferCase {
  const char* name;
  std::uint8_t panelType;
  bool points;
  bool zones;
  bool groups;
  std::uint8_t mode;  // of the line of sounders
  bool security;      // a breaking function enabled
  std::vector<const char*> titles;
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

const OfferCase kOffers[] = {
    {"NewSite", 7, false, false, false, 0, false, {"General parameters", "Site summary"}},
    {"PointsWithoutZone", 7, true, false, false, 0, false, {"General parameters", "Points", "Site summary"}},
    {"GroupsOnly", 7, false, false, true, 0, false, {"General parameters", "Repetitions", "Site summary"}},
    {"EverythingDirectEvacuation",
     7,
     true,
     true,
     true,
     1,
     true,
     {"General parameters", "Points", "Zones", "Line of sounders", "Repetitions", "Site summary"}},
    {"HotelEvacuation", 7, false, false, false, 2, false, {"General parameters", "Line of sounders", "Site summary"}},
    {"OptionC", 7, false, false, false, 3, false, {"General parameters", "Alert/evac function", "Site summary"}},
    {"AlertOutput", 7, false, false, false, 4, false, {"General parameters", "Alert output", "Site summary"}},
    {"SecurityNeverOnType7", 7, false, false, false, 0, true, {"General parameters", "Site summary"}},
    {"SoundersOnType4", 4, false, false, false, 1, true, {"General parameters", "Line of sounders", "Site summary"}},
    {"Type3SoundersNever", 3, false, false, false, 1, false, {"General parameters", "Site summary"}},
    {"Type3Security", 3, false, false, false, 0, true, {"General parameters", "Security settings", "Site summary"}},
    {"Type5Everything",
     5,
     true,
     true,
     true,
     4,
     true,
     {"General parameters", "Points", "Zones", "Security settings", "Repetitions", "Site summary"}},
    {"Type9SecurityNotSounders", 9, false, false, false, 2, true, {"General parameters", "Security settings", "Site summary"}},
};

class PrintSiteWindowOffers : public PrintSiteWindowTest, public testing::WithParamInterface<OfferCase> {
 protected:
  PrintSiteWindowOffers() : PrintSiteWindowTest(GetParam().panelType) {}
};

// Numbered from 1 without gaps, every one selected, with its section's image.
TEST_P(PrintSiteWindowOffers, NumberedInOrderAndAllSelected) {
  const OfferCase& c = GetParam();
  Fill(c.points, c.zones, c.groups);
  Root().LineSound()->mode = c.mode;
  Root().Security()->Breaking(2)->SetEnabled(c.security);
  TFormZvoPrintSite* w = OpenPrint();

  const std::map<QString, int> images = {
      {"General parameters", 0}, {"Points", 1},       {"Zones", 2},       {"Line of sounders", 3},
      {"Alert/evac function", 3}, {"Alert output", 3}, {"Security settings", 4}, {"Repetitions", 5},
      {"Site summary", 6},
  };
  QStringList expected;
  for (const char* title : c.titles) {
    expected << QStringLiteral("%1 - %2").arg(expected.size() + 1).arg(QString::fromLatin1(title));
  }
  ASSERT_EQ(Captions(Selected(w)), expected);
  EXPECT_EQ(Available(w)->topLevelItemCount(), 0);
  for (int i = 0; i < Selected(w)->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* node = Selected(w)->topLevelItem(i);
    EXPECT_EQ(NodeImageIndex(node), images.at(QString::fromLatin1(c.titles[static_cast<std::size_t>(i)])))
        << node->text(0).toStdString();
  }
  ASSERT_EQ(w->Sections().Sections().size(), c.titles.size());
  for (const auto& section : w->Sections().Sections()) {
    EXPECT_TRUE(section->IsSelected()) << section->Caption();
  }
}

INSTANTIATE_TEST_SUITE_P(Sites, PrintSiteWindowOffers, testing::ValuesIn(kOffers),
                         [](const testing::TestParamInfo<OfferCase>& c) { return std::string(c.param.name); });

TEST_F(PrintSiteWindowTest, OpensFromFileAndCloseClosesIt) {
  TFormZvoPrintSite* w = OpenPrint();
  ExpectWhole(w, "opened");
  ExpectTabFollowsScreen(w, "opened");
  // Its captions whole on either side, as the picker opens.
  EXPECT_EQ(w->Picker().DestinationTree()->topLevelItem(0)->text(0), QStringLiteral("1 - General parameters"));
  w->Picker().BBDelAllClick();
  ExpectWhole(w, "every section available");
  // A frame with a system menu only: nothing to minimise or maximise.
  EXPECT_FALSE(w->SubWindow()->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
  EXPECT_EQ(w->SubWindow()->windowTitle(), QStringLiteral("Site database print"));
  EXPECT_EQ(w->HelpContext(), 30);
  EXPECT_FALSE(MenusEnabled());
  EXPECT_EQ(Control<QPushButton>(w, "BitBtnImprimantes")->text(), QStringLiteral("P&rinters..."));
  EXPECT_EQ(Control<QPushButton>(w, "BitBtnImprimer")->text(), QStringLiteral("&Print"));
  auto* close = Control<QPushButton>(w, "BitBtnSortir");
  EXPECT_EQ(close->text(), QStringLiteral("&Close"));
  EXPECT_TRUE(close->isDefault());
  EXPECT_EQ(Control<QLabel>(&w->Picker(), "LabelSrc")->text(), QStringLiteral("Available items"));
  EXPECT_EQ(Control<QLabel>(&w->Picker(), "LabelDst")->text(), QStringLiteral("Selected items"));
  EXPECT_EQ(w->Picker().parentWidget(), Control(w, "PanelDrag"));

  QPointer<TFormZvoPrintSite> alive = w;
  Click(w, "BitBtnSortir");
  EXPECT_TRUE(WaitNoChild());
  EXPECT_TRUE(alive.isNull());
  EXPECT_TRUE(MenusEnabled());
  EXPECT_TRUE(boxes_.Boxes().empty());
}

// The window's mnemonics win over the disabled main menus' ("&Configuration" for Alt+C).
TEST_F(PrintSiteWindowTest, AltKeysReachItsButtons) {
  TFormZvoPrintSite* w = OpenPrint();
  ASSERT_TRUE(w->isAncestorOf(QApplication::focusWidget()));
  AltKey('r');
  // The key reaches the button through the event queue.
  EXPECT_TRUE(QTest::qWaitFor([this] { return printDialogs_.size() == 1; }, testwait::kPatienceMs));
  AltKey('p');  // still no printer: the dialog again
  EXPECT_TRUE(QTest::qWaitFor([this] { return printDialogs_.size() == 2; }, testwait::kPatienceMs));
  AltKey('c');
  EXPECT_TRUE(WaitNoChild());
}

// Whatever the order the user put them back in, the sections print in their own order as
// one document whose page numbers run on.
TEST_F(PrintSiteWindowTest, PrintsTheSelectedSectionsInTheirFixedOrder) {
  Fill(true, true, true);
  Zone(1).SetZoneFlag(true);
  Root().LineSound()->mode = 1;
  const QString file = Pdf("report.pdf");
  SendPrintsTo(file);
  TFormZvoPrintSite* w = OpenPrint();

  Click(w, "BitBtnImprimer");
  EXPECT_EQ(Titles(file), (QStringList{"GENERAL PARAMETERS", "POINTS", "ZONES", "LINE OF SOUNDERS", "REPETITIONS",
                                       "SITE SUMMARY"}));
  EXPECT_EQ(PageNumbers(file), Numbered(6));
  EXPECT_TRUE(printDialogs_.empty());
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  Click(&w->Picker(), "BBDelAll");
  ASSERT_EQ(Selected(w)->topLevelItemCount(), 0);
  for (const char* caption : {"6 - Site summary", "3 - Zones", "1 - General parameters"}) {
    Pick(Available(w), caption);
    Click(&w->Picker(), "BBAdd");
  }
  ASSERT_EQ(Captions(Selected(w)), (QStringList{"1 - General parameters", "3 - Zones", "6 - Site summary"}));
  ASSERT_TRUE(QFile::remove(file));
  Click(w, "BitBtnImprimer");
  EXPECT_EQ(Titles(file), (QStringList{"GENERAL PARAMETERS", "ZONES", "SITE SUMMARY"}));
  EXPECT_EQ(PageNumbers(file), Numbered(3));
}

// A section moved to "Available items", by its button or a double click, is left out.
TEST_F(PrintSiteWindowTest, SectionsMovedOutAreNotPrinted) {
  Fill(true, true, false);
  const QString file = Pdf("some.pdf");
  SendPrintsTo(file);
  TFormZvoPrintSite* w = OpenPrint();
  Pick(Selected(w), "2 - Points");
  Click(&w->Picker(), "BBDel");
  DoubleClick(Selected(w), "4 - Site summary");
  ASSERT_EQ(Captions(Available(w)), (QStringList{"2 - Points", "4 - Site summary"}));
  ASSERT_EQ(Captions(Selected(w)), (QStringList{"1 - General parameters", "3 - Zones"}));

  Click(w, "BitBtnImprimer");
  EXPECT_EQ(Titles(file), (QStringList{"GENERAL PARAMETERS", "ZONES"}));
  EXPECT_EQ(PageNumbers(file), Numbered(2));
}

// With nothing selected there is no print job: not even the printer dialog a first print
// without a printer shows.
TEST_F(PrintSiteWindowTest, NothingSelectedPrintsNothingAndAsksNothing) {
  printTo_ = Pdf("unwanted.pdf");
  TFormZvoPrintSite* w = OpenPrint();
  ASSERT_FALSE(w->Engine().HasDestination());
  Click(&w->Picker(), "BBDelAll");
  ASSERT_EQ(Available(w)->topLevelItemCount(), 2);

  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(printDialogs_.empty());
  EXPECT_FALSE(QFile::exists(printTo_));
  EXPECT_FALSE(w->Engine().Printing());
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// The dialog changes the printer it shows as the user goes: cancelled, the program's choice
// stays as it was, name and settings; confirmed, the engine re-reads it, and so does the
// next window.
TEST_F(PrintSiteWindowTest, PrintersKeepsTheChoiceWhenCancelledAndTakesItWhenConfirmed) {
  TFormZvoPrintSite* w = OpenPrint();
  ASSERT_FALSE(w->Engine().HasDestination());
  const float dotsBefore = w->Engine().DotsPerMmX();
  const QString file = Pdf("chosen.pdf");
  bool confirm = false;
  int shown = 0;
  SetPrintDialogHook([&](QPrinter& printer) {
    ++shown;
    PrintToPdf(printer, confirm ? file : Pdf("only-highlighted.pdf"));  // 600 dpi
    printer.setPageSize(QPageSize(QPageSize::Letter));
    return confirm;
  });

  Click(w, "BitBtnImprimantes");
  EXPECT_EQ(shown, 1);
  EXPECT_FALSE(w->Engine().HasDestination());
  EXPECT_TRUE(GlobalPrinter().outputFileName().isEmpty());
  EXPECT_EQ(GlobalPrinter().pageLayout().pageSize().id(), QPageSize::A4);
  EXPECT_EQ(w->Engine().DotsPerMmX(), dotsBefore);

  confirm = true;
  Click(w, "BitBtnImprimantes");
  EXPECT_EQ(shown, 2);
  EXPECT_TRUE(w->Engine().HasDestination());
  EXPECT_EQ(w->Engine().Target().file, file);
  EXPECT_NEAR(w->Engine().DotsPerMmX(), 600 / 25.4, 0.01);

  // Cancelled again: the confirmed choice stays, file and paper.
  confirm = false;
  Click(w, "BitBtnImprimantes");
  EXPECT_EQ(w->Engine().Target().file, file);
  EXPECT_EQ(w->Engine().Target().layout.pageSize().id(), QPageSize::Letter);

  // &Print now goes there without asking.
  Click(w, "BitBtnImprimer");
  EXPECT_EQ(shown, 3);
  EXPECT_EQ(Titles(file), (QStringList{"GENERAL PARAMETERS", "SITE SUMMARY"}));
  EXPECT_FALSE(QFile::exists(Pdf("only-highlighted.pdf")));

  Click(w, "BitBtnSortir");
  ASSERT_TRUE(WaitNoChild());
  w = OpenPrint();
  EXPECT_TRUE(w->Engine().HasDestination());
  EXPECT_EQ(w->Engine().Target().file, file);
}

// With no printer chosen and none installed, &Print shows the dialog first; cancelled,
// nothing prints. Once a printer is chosen it asks no more.
TEST_F(PrintSiteWindowTest, WithoutADestinationPrintAsksForAPrinterFirst) {
  TFormZvoPrintSite* w = OpenPrint();
  Click(w, "BitBtnImprimer");
  ASSERT_EQ(printDialogs_.size(), 1U);
  EXPECT_EQ(printDialogs_[0].outputFile, Pdf("Site.pdf"));  // proposed, and dropped when cancelled
  EXPECT_FALSE(w->Engine().HasDestination());
  EXPECT_FALSE(w->Engine().Printing());
  EXPECT_TRUE(QDir(QString::fromStdString(home_.Path())).entryList({QStringLiteral("*.pdf")}).isEmpty());
  EXPECT_TRUE(boxes_.Boxes().empty());

  printTo_ = Pdf("dialog.pdf");
  Click(w, "BitBtnImprimer");
  ASSERT_EQ(printDialogs_.size(), 2U);
  EXPECT_EQ(Titles(printTo_), (QStringList{"GENERAL PARAMETERS", "SITE SUMMARY"}));

  ASSERT_TRUE(QFile::remove(printTo_));
  Click(w, "BitBtnImprimer");
  EXPECT_EQ(printDialogs_.size(), 2U);
  EXPECT_EQ(PageNumbers(printTo_), Numbered(2));
}

// A print server named elsewhere that cannot be reached is told, where it was asked, before
// the dialog offers the PDF file; no print server on this machine needs no word.
TEST_F(PrintSiteWindowTest, AnUnreachableServerIsToldBeforeThePdfFileIsOffered) {
  const std::string before = cupsServer();
  const int port = ippPort();
  cupsSetServer("127.0.0.1:1");  // nothing listens on port 1: refused at once
  TFormZvoPrintSite* w = OpenPrint();
  Click(w, "BitBtnImprimantes");
  cupsSetServer(before.c_str());
  ippSetPort(port);  // which a socket's path does not give back
  ASSERT_EQ(boxes_.Boxes().size(), 1U);
  EXPECT_EQ(boxes_.Boxes()[0].kind, BoxKind::Message);
  EXPECT_TRUE(boxes_.Texts()[0].startsWith(QStringLiteral("The print system cannot be reached (127.0.0.1:1): ")))
      << boxes_.Texts()[0].toStdString();
  EXPECT_TRUE(boxes_.Texts()[0].endsWith(QStringLiteral("\r\nOnly a PDF file can be printed.")));
  EXPECT_EQ(printDialogs_.size(), 1U);

  boxes_.Clear();
  Click(w, "BitBtnImprimantes");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  EXPECT_EQ(printDialogs_.size(), 2U);
}

// Printing changes nothing in the site, on disk or in memory, nor whether it needs saving:
// closing it afterwards asks to save only a site modified before.
class PrintSiteWindowLeavesTheSite : public PrintSiteWindowTest, public testing::WithParamInterface<bool> {};

TEST_P(PrintSiteWindowLeavesTheSite, AsItWasAndClosingAsksAsBefore) {
  const bool modified = GetParam();
  Fill(true, true, true);
  Root().LineSound()->mode = 2;
  const Bytes saved = SavedImage();
  const std::string path = DatabasePath(*CurrentDatabase());
  if (modified) {
    // An edit not saved yet: in the fields, not in the image.
    MakePoint(2, 19, 1, "Stairs");
    Root().SetModified(true);
  }
  const Bytes image(Image(), Image() + kSiteImageSize);
  const QString file = Pdf("site.pdf");
  SendPrintsTo(file);
  TFormZvoPrintSite* w = OpenPrint();

  for (int run = 0; run < 2; ++run) {
    Click(w, "BitBtnImprimer");
    ASSERT_EQ(Titles(file).size(), 6);
  }
  EXPECT_EQ(Root().Modified(), modified);
  EXPECT_EQ(Bytes(Image(), Image() + kSiteImageSize), image);
  EXPECT_EQ(FileBytes(path), saved);

  Click(w, "BitBtnSortir");
  ASSERT_TRUE(WaitNoChild());
  boxes_.Clear();
  boxes_.Answer(kResultYes);  // close it; a save question gets No
  Item("MenuItemFermer")->trigger();
  const QStringList texts = boxes_.Texts();
  ASSERT_EQ(texts.size(), modified ? 2 : 1) << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(texts[0].startsWith(Str(7)));
  if (modified) {
    EXPECT_TRUE(texts[1].startsWith(Str(8)));
  }
  EXPECT_FALSE(IsDatabaseLoaded());
  EXPECT_EQ(FileBytes(path), saved);
}

INSTANTIATE_TEST_SUITE_P(Flag, PrintSiteWindowLeavesTheSite, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& c) {
                           return std::string(c.param ? "Modified" : "Unmodified");
                         });

// An engine whose zones section fails once, after its page began.
class JammedZones : public TPrintSite {
 public:
  void PrintZones() override {
    if (jams_ > 0) {
      --jams_;
      NewPage(QStringLiteral("ZONES"));
      throw platform::Exception("Paper jam");
    }
    TPrintSite::PrintZones();
  }

 private:
  int jams_ = 1;
};

// The document a failure interrupted is dropped: the failure reaches the caller, and the
// next run is a new document from page 1.
TEST_F(PrintSiteWindowTest, ARunThatFailsMidwayIsDroppedAndTheNextStartsAtPageOne) {
  Fill(true, true, false);
  const QString file = Pdf("jam.pdf");
  SendPrintsTo(file);
  JammedZones engine;
  TTreeLstPrt sections;
  sections.Build(engine);
  ASSERT_EQ(sections.Sections().size(), 4U);

  try {
    PrintSections(sections, engine);
    ADD_FAILURE() << "the failure was swallowed";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), "Paper jam");
  }
  EXPECT_FALSE(engine.Printing());
  EXPECT_EQ(engine.PageCount(), 0);

  PrintSections(sections, engine);
  EXPECT_EQ(Titles(file), (QStringList{"GENERAL PARAMETERS", "POINTS", "ZONES", "SITE SUMMARY"}));
  EXPECT_EQ(PageNumbers(file), Numbered(4));
}

// A printer that cannot write: the main window tells it, the hourglass is gone, and once
// the printer can write again the same window prints.
TEST_F(PrintSiteWindowTest, APrinterFailureIsToldAndTheNextPrintWorks) {
  const QString folder = Pdf("later");
  const QString file = folder + QStringLiteral("/report.pdf");
  SendPrintsTo(file);
  TFormZvoPrintSite* w = OpenPrint();

  Click(w, "BitBtnImprimer");
  ASSERT_EQ(boxes_.Texts(), QStringList{QStringLiteral("Unable to print to the file\r\n") + QDir::toNativeSeparators(file)});
  EXPECT_EQ(boxes_.Boxes().front().kind, BoxKind::Message);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(w->Engine().Printing());
  EXPECT_TRUE(w->isVisible());

  ASSERT_TRUE(QDir().mkpath(folder));
  boxes_.Clear();
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(Titles(file), (QStringList{"GENERAL PARAMETERS", "SITE SUMMARY"}));
  EXPECT_EQ(PageNumbers(file), Numbered(2));
}

// The same windows printing through a print server: what it is given, and what it refuses.
using PrintSiteQueueTest = WithPrintQueues<PrintSiteWindowTest>;

QString RefusedText(const char* queue) {
  return QStringLiteral("Unable to print on %1.\r\nThe printer does not accept jobs: %2")
      .arg(QLatin1String(queue), QLatin1String(kRefusal));
}

// P&rinters... with the real print dialog, which act answers once it is up.
void RealPrintersDialog(QWidget* w, const std::function<void(QDialog&)>& act) {
  SetPrintDialogHook({});
  RunModal(
      [w] {
        QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("BitBtnImprimantes")), Qt::LeftButton);
        return 0;
      },
      act);
}

void Highlight(QDialog& dialog, const char* queue) {
  auto* names = dialog.findChild<QComboBox*>(QStringLiteral("printers"));
  ASSERT_NE(names, nullptr);
  const int index = names->findText(QString::fromLatin1(queue));
  ASSERT_GE(index, 0) << queue;
  names->setCurrentIndex(index);
}

TEST_F(PrintSiteQueueTest, AGoodJobsPagesArriveInTheQueue) {
  TFormZvoPrintSite* w = OpenPrint();
  ASSERT_TRUE(w->Engine().HasDestination());
  EXPECT_EQ(w->Engine().Target().queue, QStringLiteral("A4"));
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(printDialogs_.empty());
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  const QString printed = Printed("A4");
  EXPECT_TRUE(printed.contains(QStringLiteral("GENERAL PARAMETERS"))) << printed.toStdString();
  EXPECT_TRUE(printed.contains(QStringLiteral("SITE SUMMARY")));
  ASSERT_EQ(cups_.Jobs("A4").size(), 1U);
  EXPECT_EQ(cups_.Jobs("A4")[0].state, IPP_JSTATE_COMPLETED);
}

// Refused at the start: told with the print system's reason, nothing queued, the window
// still usable; and a refusal that comes between the first page and the end is told too.
TEST_F(PrintSiteQueueTest, ARefusedJobIsToldWithTheReasonAndTheWindowStaysUsable) {
  printOn_ = QStringLiteral("Refuse");
  TFormZvoPrintSite* w = OpenPrint();
  Click(w, "BitBtnImprimantes");
  ASSERT_EQ(w->Engine().Target().queue, QStringLiteral("Refuse"));
  Click(w, "BitBtnImprimer");
  EXPECT_EQ(boxes_.Texts(), QStringList{RefusedText("Refuse")});
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_FALSE(w->Engine().Printing());
  EXPECT_TRUE(cups_.Jobs("Refuse").empty());

  printOn_ = QStringLiteral("A4");
  Click(w, "BitBtnImprimantes");
  boxes_.Clear();
  w->Engine().NewPage(QStringLiteral("GENERAL PARAMETERS"));
  ASSERT_EQ(cups_.RejectJobs("A4", kRefusal), "");
  try {
    w->Engine().EndDocument();
    ADD_FAILURE() << "the refused job was taken for printed";
  } catch (const std::exception& e) {
    const QString message = MessageOf(e);
    EXPECT_TRUE(message.startsWith(QStringLiteral("Unable to print on A4.\r\n"))) << e.what();
    EXPECT_TRUE(message.endsWith(QLatin1String(kRefusal))) << e.what();
  }
  EXPECT_TRUE(cups_.Jobs("A4").empty());
}

TEST_F(PrintSiteQueueTest, ADeletedPrinterIsToldAndTheNextDialogProposesTheDefault) {
  printOn_ = QStringLiteral("Letter");
  TFormZvoPrintSite* w = OpenPrint();
  Click(w, "BitBtnImprimantes");
  ASSERT_EQ(cups_.DeleteQueue("Letter"), "");
  Click(w, "BitBtnImprimer");
  ASSERT_EQ(boxes_.Texts().size(), 1);
  EXPECT_TRUE(boxes_.Texts()[0].startsWith(QStringLiteral("Unable to print on Letter.\r\n")))
      << boxes_.Texts()[0].toStdString();
  EXPECT_TRUE(boxes_.Texts()[0].contains(QStringLiteral("not exist"))) << boxes_.Texts()[0].toStdString();
  // Nothing went to another queue in its place.
  EXPECT_TRUE(cups_.Jobs("A4").empty());

  printOn_.clear();
  Click(w, "BitBtnImprimantes");
  ASSERT_EQ(printDialogs_.size(), 2U);
  EXPECT_EQ(printDialogs_[1].printerName, QStringLiteral("A4"));
}

TEST_F(PrintSiteQueueTest, APrintSystemDownIsToldAndNothingIsQueuedWhenItIsBack) {
  TFormZvoPrintSite* w = OpenPrint();
  cups_.Stop();
  Click(w, "BitBtnImprimer");
  ASSERT_EQ(boxes_.Texts().size(), 1);
  EXPECT_TRUE(
      boxes_.Texts()[0].startsWith(QStringLiteral("Unable to print on A4.\r\nThe print system cannot be reached")))
      << boxes_.Texts()[0].toStdString();
  EXPECT_FALSE(w->Engine().Printing());
  ASSERT_TRUE(cups_.Start()) << cups_.Why();
  EXPECT_TRUE(cups_.Jobs("A4").empty());

  boxes_.Clear();
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  EXPECT_TRUE(Printed("A4").contains(QStringLiteral("SITE SUMMARY")));
}

// Qt's dialog moves the printer it is given as the user goes through the list: Cancel
// leaves the program's choice as it was; OK takes the queue with its own paper.
TEST_F(PrintSiteQueueTest, CancelInTheRealDialogKeepsTheQueueAndOkTakesItsPaper) {
  TFormZvoPrintSite* w = OpenPrint();
  RealPrintersDialog(w, [](QDialog& dialog) {
    Highlight(dialog, "Refuse");
    dialog.reject();
  });
  EXPECT_EQ(GlobalPrinter().printerName(), QStringLiteral("A4"));
  EXPECT_EQ(w->Engine().Target().queue, QStringLiteral("A4"));
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  EXPECT_TRUE(Printed("A4").contains(QStringLiteral("SITE SUMMARY")));
  EXPECT_TRUE(cups_.Jobs("Refuse").empty());

  RealPrintersDialog(w, [](QDialog& dialog) {
    Highlight(dialog, "Letter");
    dialog.accept();
  });
  EXPECT_EQ(w->Engine().Target().queue, QStringLiteral("Letter"));
  EXPECT_EQ(w->Engine().Target().layout.pageSize().id(), QPageSize::Letter);
  EXPECT_LT(w->Engine().PhysicalHeight(), 280);
}

// The dialog offers the printer, its paper and its properties: no copies, collation, page
// order or page range, which the print would not honour.
TEST_F(PrintSiteQueueTest, TheDialogOffersNoCopiesNorPageRanges) {
  TFormZvoPrintSite* w = OpenPrint();
  RealPrintersDialog(w, [](QDialog& dialog) {
    // The options are folded away at first: unfold them as the user does.
    for (QPushButton* b : dialog.findChildren<QPushButton*>()) {
      if (b->text().contains(QStringLiteral("Options"))) b->click();
    }
    auto* duplex = dialog.findChild<QWidget*>(QStringLiteral("duplex"));
    ASSERT_NE(duplex, nullptr);
    EXPECT_TRUE(duplex->isVisible());  // the folded options are shown indeed
    for (const char* name : {"copies", "collate", "reverse", "printRange", "pagesRadioButton", "pageSetCombo"}) {
      auto* control = dialog.findChild<QWidget*>(QString::fromLatin1(name));
      EXPECT_TRUE(control == nullptr || !control->isVisible()) << name;
    }
    dialog.reject();
  });
}

// The diagnosis prints where the program's choice is (here made in the label window), and
// a queue chosen there becomes it.
TEST_F(PrintSiteQueueTest, TheDiagnosisFollowsTheProgramsChoiceAndSetsIt) {
  printOn_ = QStringLiteral("Letter");
  auto* labels = Open<QWidget>("MenuItemEtiquette");
  ASSERT_NE(labels, nullptr);
  Click(labels, "BitBtnConfig");
  Click(labels, "BitBtnSortir");
  ASSERT_TRUE(WaitNoChild());

  printOn_.clear();
  printTo_.clear();
  auto* d = Open<QWidget>("MenuItemDiagnostic");
  ASSERT_NE(d, nullptr);
  Click(d, "BitBtnImprimer");
  ASSERT_EQ(printDialogs_.size(), 2U);
  EXPECT_EQ(printDialogs_[1].printerName, QStringLiteral("Letter"));

  printOn_ = QStringLiteral("Refuse");
  Click(d, "BitBtnImprimer");
  EXPECT_EQ(boxes_.Texts(), QStringList{RefusedText("Refuse")});
  EXPECT_EQ(GlobalPrinter().printerName(), QStringLiteral("Refuse"));
  EXPECT_TRUE(d->isVisible());

  printOn_ = QStringLiteral("A4");
  boxes_.Clear();
  Click(d, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  EXPECT_TRUE(Printed("A4").contains(QStringLiteral("Site name")));
}

// Whether the orientation shows in the properties of the real dialog opened from the
// window's button.
bool PropertiesOfferOrientation(QWidget* w, const char* button) {
  SetPrintDialogHook({});
  std::optional<bool> offered;
  RunModal(
      [w, button] {
        QTest::mouseClick(w->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
        return 0;
      },
      [&offered](QDialog& dialog) {
        auto* properties = dialog.findChild<QPushButton*>(QStringLiteral("properties"));
        ASSERT_NE(properties, nullptr) << dialog.metaObject()->className();
        RunModal([properties] { properties->click(); return 0; },
                 [&offered](QDialog& shown) {
                   auto* portrait = shown.findChild<QWidget*>(QStringLiteral("portrait"));
                   if (portrait != nullptr) offered = portrait->isVisible();
                   shown.reject();
                 });
        dialog.reject();
      });
  EXPECT_TRUE(offered.has_value()) << "no properties with a page set-up";
  return offered.value_or(false);
}

// The report prints portrait: its dialog offers no orientation, and a landscape chosen for
// the diagnosis, which honours it, stays the program's choice through the report's print.
TEST_F(PrintSiteQueueTest, TheReportOffersNoOrientationAndLeavesTheChoicesOwn) {
  GlobalPrinter().setPageOrientation(QPageLayout::Landscape);
  TFormZvoPrintSite* w = OpenPrint();
  EXPECT_EQ(w->Engine().Target().layout.orientation(), QPageLayout::Portrait);
  EXPECT_FLOAT_EQ(w->Engine().PaperHeightMm(), 297);
  EXPECT_FALSE(PropertiesOfferOrientation(w, "BitBtnImprimantes"));
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  const std::vector<pdf::Page> pages = pdf::Pages(QString::fromStdString(cups_.OutputPath("A4")));
  ASSERT_FALSE(pages.empty());
  EXPECT_LT(pages[0].width, pages[0].height);
  EXPECT_EQ(GlobalPrinter().pageLayout().orientation(), QPageLayout::Landscape);

  Click(w, "BitBtnSortir");
  ASSERT_TRUE(WaitNoChild());
  auto* d = Open<QWidget>("MenuItemDiagnostic");
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(PropertiesOfferOrientation(d, "BitBtnImprimer"));
}

// The first choice is the print system's default queue on its own paper, and the job keeps
// one name whether or not Printers... was confirmed.
TEST_F(PrintSiteQueueTest, TheFirstChoiceTakesTheDefaultQueuesOwnPaper) {
  ASSERT_EQ(cups_.SetDefault("Letter"), "");
  SetGlobalPrinter(nullptr);  // as the program starts: nothing chosen yet
  TFormZvoPrintSite* w = OpenPrint();
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  ASSERT_TRUE(Printed("Letter").contains(QStringLiteral("SITE SUMMARY")));
  const std::vector<pdf::Page> pages = pdf::Pages(QString::fromStdString(cups_.OutputPath("Letter")));
  ASSERT_FALSE(pages.empty());
  EXPECT_DOUBLE_EQ(pages[0].width, 612);
  EXPECT_DOUBLE_EQ(pages[0].height, 792);

  // Confirmed without a look at the properties, the dialog keeps the queue's paper.
  RealPrintersDialog(w, [](QDialog& dialog) { dialog.accept(); });
  EXPECT_EQ(w->Engine().Target().layout.pageSize().id(), QPageSize::Letter);
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  const auto jobs = cups_.Jobs("Letter");
  ASSERT_EQ(jobs.size(), 2U);
  for (const auto& job : jobs) EXPECT_EQ(job.media, "Letter");
  EXPECT_EQ(jobs[0].title, jobs[1].title);
  EXPECT_EQ(jobs[0].title, SiteFileName(*CurrentDatabase()));
  EXPECT_TRUE(cups_.Jobs("A4").empty());
}

// The print system's reasons are shown as it gave them, in any script.
TEST_F(PrintSiteQueueTest, AReasonInCyrillicIsShownWhole) {
  const std::string reason = "\u041f\u0440\u0438\u043d\u0442\u0435\u0440 \u043d\u0430 \u043e\u0431\u0441\u043b\u0443\u0436\u0438\u0432\u0430\u043d\u0438\u0438";
  ASSERT_EQ(cups_.RejectJobs("Refuse", reason), "");
  printOn_ = QStringLiteral("Refuse");
  TFormZvoPrintSite* w = OpenPrint();
  Click(w, "BitBtnImprimantes");
  Click(w, "BitBtnImprimer");
  ASSERT_EQ(boxes_.Texts().size(), 1);
  EXPECT_TRUE(boxes_.Texts()[0].endsWith(QString::fromStdString(reason))) << boxes_.Texts()[0].toStdString();
}

// A print server that takes connections and answers nothing: Print, and Printers..., tell
// that it does not answer and where it was asked, while the window goes on turning; nothing
// is queued, and once it answers again the report prints.
TEST_F(PrintSiteQueueTest, AServerThatDoesNotAnswerIsToldWhileTheWindowGoesOn) {
  TFormZvoPrintSite* w = OpenPrint();
  int turns = 0;
  QTimer ticking;
  QObject::connect(&ticking, &QTimer::timeout, [&turns] { ++turns; });
  ticking.start(50);
  cups_.Freeze();
  const QString silent =
      QStringLiteral("The print system does not answer (%1).").arg(QString::fromStdString(cups_.Socket()));
  Click(w, "BitBtnImprimer");
  EXPECT_EQ(boxes_.Texts(), QStringList{QStringLiteral("Unable to print on A4.\r\n") + silent});
  EXPECT_GT(turns, 10);  // the kept bound is seconds: the loop turned meanwhile
  EXPECT_FALSE(w->Engine().Printing());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

  boxes_.Clear();
  printOn_ = QStringLiteral("Letter");
  Click(w, "BitBtnImprimantes");
  EXPECT_EQ(boxes_.Texts(), QStringList{silent});
  EXPECT_TRUE(printDialogs_.empty());
  EXPECT_EQ(w->Engine().Target().queue, QStringLiteral("A4"));

  cups_.Thaw();
  boxes_.Clear();
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  EXPECT_TRUE(Printed("A4").contains(QStringLiteral("SITE SUMMARY")));
  EXPECT_EQ(cups_.Jobs("A4").size(), 1U);
}

// A stopped queue takes the job and holds it: the print is done, and the user is told that
// it waits, and why.
TEST_F(PrintSiteQueueTest, AJobHeldByAStoppedQueueIsTold) {
  ASSERT_EQ(cups_.StopQueue("A4", "paper jam"), "");
  TFormZvoPrintSite* w = OpenPrint();
  Click(w, "BitBtnImprimer");
  const auto jobs = cups_.Jobs("A4");
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_LT(jobs[0].state, IPP_JSTATE_PROCESSING);  // waiting, not printed
  ASSERT_EQ(boxes_.Boxes().size(), 1U);
  EXPECT_EQ(boxes_.Boxes()[0].kind, BoxKind::Message);
  EXPECT_EQ(boxes_.Texts()[0], QStringLiteral("The printer A4 is stopped: paper jam\r\n"
                                               "The print (job %1) waits in its queue until the printer is "
                                               "started again.")
                                   .arg(jobs[0].id));
}

// What the queue's properties set, two pages a sheet here, goes with the job.
TEST_F(PrintSiteQueueTest, TheQueuesPropertiesGoWithTheJob) {
  TFormZvoPrintSite* w = OpenPrint();
  bool set = false;
  RealPrintersDialog(w, [&set](QDialog& dialog) {
    auto* properties = dialog.findChild<QPushButton*>(QStringLiteral("properties"));
    ASSERT_NE(properties, nullptr);
    RunModal([properties] { properties->click(); return 0; },
             [&set](QDialog& shown) {
               auto* perSheet = shown.findChild<QComboBox*>(QStringLiteral("pagesPerSheetCombo"));
               if (perSheet != nullptr) {
                 perSheet->setCurrentIndex(perSheet->findText(QStringLiteral("2"), Qt::MatchStartsWith));
                 set = perSheet->currentText().startsWith(QLatin1Char('2'));
               }
               shown.accept();
             });
    dialog.accept();
  });
  ASSERT_TRUE(set);
  Click(w, "BitBtnImprimer");
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
  const auto jobs = cups_.Jobs("A4");
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].numberUp, 2);
}

}  // namespace
