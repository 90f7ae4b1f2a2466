// The label printer printing to a PDF file: the label texts, where each label lands on the
// A4 sheet (read back in millimetres), the start position and new sheets, and the test
// page's frames (read back from the rendered page).
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QMarginsF>
#include <QPageLayout>
#include <QPageSize>
#include <QString>
#include <QStringList>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "printing/ZvoPageAC.h"
#include "printing/ZvoPrintLabel.h"
#include "support/ChosenPdfPaper.h"
#include "support/PdfText.h"
#include "support/SiteFixture.h"

namespace {

constexpr const char* kEnvironment = "KORVANEX_PRINT_TO_PDF";
constexpr double kMmPerPoint = 25.4 / 72;
// The PDF route's printable area is centred on the sheet to within a millimetre.
constexpr double kToleranceMm = 1.5;
constexpr int kType = 19;

struct Centre {
  double x;
  double y;
};

class LabelPrinterTest : public SiteFixture {
 protected:
  void SetUp() override {
    SiteFixture::SetUp();
    file_ = QString::fromStdString(home_.Sub("labels.pdf"));
    ::setenv(kEnvironment, file_.toLocal8Bit().constData(), 1);
    engine_ = std::make_unique<TPrintLabel>();
    heads_ = std::make_unique<TPagACTet>(home_.Sub("settings.ini"));
  }
  void TearDown() override {
    engine_.reset();
    heads_.reset();
    ::unsetenv(kEnvironment);
    SiteFixture::TearDown();
  }

  void Use(int first, int last) {
    for (int address = first; address <= last; ++address) MakePoint(address, kType, 0);
  }
  void PrintHeads(int first = 1, int last = 128, bool showZone = false) {
    engine_->SetLayout(*heads_);
    engine_->SetRange(first, last, showZone);
    engine_->PrintHeads();
    engine_->EndDocument();
  }
  // Where the word is centred, in mm from the sheet's top-left corner.
  static Centre At(const pdf::Page& page, const QString& text) {
    const std::vector<pdf::Word> found = page.Find(text);
    EXPECT_EQ(found.size(), 1U) << text.toStdString() << " in: " << page.Joined().toStdString();
    if (found.empty()) return {-100, -100};
    const pdf::Word& w = found.front();
    return {(w.xMin + w.xMax) / 2 * kMmPerPoint, (w.yMin + w.yMax) / 2 * kMmPerPoint};
  }
  static void ExpectAt(const pdf::Page& page, const QString& text, double x, double y) {
    const Centre c = At(page, text);
    EXPECT_NEAR(c.x, x, kToleranceMm) << text.toStdString();
    EXPECT_NEAR(c.y, y, kToleranceMm) << text.toStdString();
  }

  QString file_;
  std::unique_ptr<TPrintLabel> engine_;
  std::unique_ptr<TPagACTet> heads_;
};

TEST(LabelTextTest, AddressAsThreeDigitsAfterTheZoneWhenAsked) {
  struct Case {
    int address;
    int zone;
    bool showZone;
    const char* text;
  };
  const Case cases[] = {
      {17, 3, false, "017"},       {17, 3, true, "Z003 / 017"}, {17, 0, true, "Z000 / 017"},
      {128, 99, true, "Z099 / 128"}, {1, 0, false, "001"},
  };
  for (const Case& c : cases) EXPECT_EQ(TPrintLabel::LabelText(c.address, c.zone, c.showZone), c.text);
}

TEST_F(LabelPrinterTest, CountsThePointsInUseInTheRangeAndCopiesTheLayout) {
  for (int address : {1, 5, 17, 128}) MakePoint(address, kType, 0);
  EXPECT_EQ(engine_->CountInRange(1, 128), 4);
  EXPECT_EQ(engine_->CountInRange(5, 17), 2);
  EXPECT_EQ(engine_->CountInRange(6, 16), 0);
  EXPECT_EQ(engine_->CountInRange(128, 128), 1);
  EXPECT_EQ(engine_->CountInRange(5, 3), 0);

  heads_->startColumn = 3;
  heads_->startRow = 2;
  engine_->SetLayout(*heads_);
  EXPECT_EQ(engine_->StartColumn(), 3);
  EXPECT_EQ(engine_->StartRow(), 2);
  EXPECT_EQ(engine_->CountAcross(), 5);
  EXPECT_EQ(engine_->CountDown(), 36);
}

TEST_F(LabelPrinterTest, HeadsLabelsAreCentredInTheirPlacesOfTheSheet) {
  Use(1, 7);
  MakePoint(17, kType, 3);
  PrintHeads();
  const std::vector<pdf::Page> pages = pdf::Pages(file_);
  ASSERT_EQ(pages.size(), 1U);
  // 6 mm margin, 38 mm labels 2 mm apart; 7 mm down, 6 mm high.
  ExpectAt(pages[0], QStringLiteral("001"), 25, 10);
  ExpectAt(pages[0], QStringLiteral("002"), 65, 10);
  ExpectAt(pages[0], QStringLiteral("003"), 105, 10);
  ExpectAt(pages[0], QStringLiteral("005"), 185, 10);
  ExpectAt(pages[0], QStringLiteral("006"), 25, 18);
  ExpectAt(pages[0], QStringLiteral("017"), 105, 18);
  QStringList words;
  for (const pdf::Word& w : pages[0].words) words << w.text;
  words.sort();
  EXPECT_EQ(words.join(QLatin1Char(' ')), QStringLiteral("001 002 003 004 005 006 007 017"));
}

// On the chosen printer's Letter paper the labels land where the layout says, as on A4:
// the offsets are those of the printable area on that paper.
TEST_F(LabelPrinterTest, OnLetterPaperTheLabelsLandInTheirPlacesToo) {
  Use(1, 7);
  ::unsetenv(kEnvironment);
  const ChosenPdfPaper letter(file_, QPageSize::Letter);
  engine_->UpdatePrinterGeometry();
  PrintHeads();
  const std::vector<pdf::Page> pages = pdf::Pages(file_);
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_DOUBLE_EQ(pages[0].width, 612);
  EXPECT_DOUBLE_EQ(pages[0].height, 792);
  ExpectAt(pages[0], QStringLiteral("001"), 25, 10);
  ExpectAt(pages[0], QStringLiteral("005"), 185, 10);
  ExpectAt(pages[0], QStringLiteral("007"), 65, 18);
}

TEST_F(LabelPrinterTest, TheFirstSheetStartsAtTheStartPositionAndAFullOneGoesOnAtTheTopOfANewPage) {
  Use(1, 6);
  heads_->countDown = 2;
  heads_->startColumn = 3;
  heads_->startRow = 2;
  PrintHeads();
  const std::vector<pdf::Page> pages = pdf::Pages(file_);
  ASSERT_EQ(pages.size(), 2U);
  ExpectAt(pages[0], QStringLiteral("001"), 105, 18);
  ExpectAt(pages[0], QStringLiteral("002"), 145, 18);
  ExpectAt(pages[0], QStringLiteral("003"), 185, 18);
  EXPECT_EQ(pages[0].words.size(), 3U);
  ExpectAt(pages[1], QStringLiteral("004"), 25, 10);
  ExpectAt(pages[1], QStringLiteral("005"), 65, 10);
  ExpectAt(pages[1], QStringLiteral("006"), 105, 10);
}

TEST_F(LabelPrinterTest, OnlyTheRangeIsPrintedWithZonesAndAnEmptyRangeOpensNoPage) {
  Use(1, 10);
  MakePoint(4, kType, 12);
  PrintHeads(4, 6, true);
  const std::vector<pdf::Page> pages = pdf::Pages(file_);
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(pages[0].Joined(), QStringLiteral("Z012 / 004 Z000 / 005 Z000 / 006"));
  // The label is centred as a whole.
  const Centre slash = At(pages[0], QStringLiteral("Z012"));
  EXPECT_LT(slash.x, 25);

  QFile::remove(file_);
  PrintHeads(11, 128);
  EXPECT_FALSE(QFileInfo::exists(file_));
  EXPECT_EQ(engine_->PageCount(), 0);
}

TEST_F(LabelPrinterTest, BasesPrintLargerInTheBasesPlacesAndTheFontAndPenComeBack) {
  Use(1, 3);
  TPagACSoc bases(home_.Sub("settings.ini"));
  engine_->SetFont(QStringLiteral("Arial"), 9);
  engine_->SetPenWidth(7);
  engine_->SetLayout(bases);
  engine_->SetRange(1, 128, false);
  engine_->PrintBases();
  EXPECT_EQ(engine_->Font().family(), QStringLiteral("Arial"));
  EXPECT_EQ(engine_->Font().pointSize(), 9);
  EXPECT_FALSE(engine_->Font().bold());
  EXPECT_EQ(engine_->PenWidth(), 7);
  engine_->EndDocument();
  const std::vector<pdf::Page> pages = pdf::Pages(file_);
  ASSERT_EQ(pages.size(), 1U);
  // 24 mm margin, 76 mm labels 10 mm apart; 7 mm down, 10 mm high.
  ExpectAt(pages[0], QStringLiteral("001"), 62, 12);
  ExpectAt(pages[0], QStringLiteral("002"), 148, 12);
  ExpectAt(pages[0], QStringLiteral("003"), 62, 24);
  const pdf::Word big = pages[0].Find(QStringLiteral("001")).front();
  // 30 points against the heads' 12: the digits are a good 7 mm high.
  EXPECT_GT((big.yMax - big.yMin) * kMmPerPoint, 7);
}

// Whether the rendered page has ink (a hairline renders light grey) within a millimetre of the point (in mm).
bool InkNear(const QImage& page, double dotsPerMm, double xMm, double yMm) {
  const int cx = static_cast<int>(xMm * dotsPerMm);
  const int cy = static_cast<int>(yMm * dotsPerMm);
  const int reach = static_cast<int>(dotsPerMm);
  for (int y = cy - reach; y <= cy + reach; ++y) {
    for (int x = cx - reach; x <= cx + reach; ++x) {
      if (page.valid(x, y) && qGray(page.pixel(x, y)) < 240) return true;
    }
  }
  return false;
}

TEST_F(LabelPrinterTest, TheTestPageFramesTheRestOfTheFirstSheetFromTheStartPosition) {
  heads_->countDown = 3;
  heads_->startColumn = 3;
  heads_->startRow = 2;
  engine_->SetLayout(*heads_);
  engine_->PrintTestPage();
  engine_->EndDocument();
  ASSERT_EQ(pdf::Pages(file_).size(), 1U);
  // The frames are drawn with the pen as it is, one dot wide: rendered at the PDF's
  // resolution they show.
  constexpr int kDpi = 600;
  const QImage page = pdf::Rendered(file_, 1, kDpi, 45);
  ASSERT_FALSE(page.isNull());
  const double dotsPerMm = kDpi / 25.4;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 5; ++column) {
      const bool framed = row < 3 && (row > 1 || (row == 1 && column >= 2));
      const double left = 6 + column * 40.0;
      const double middle = 7 + row * 8.0 + 3;
      SCOPED_TRACE(testing::Message() << "column " << column + 1 << ", row " << row + 1);
      EXPECT_EQ(InkNear(page, dotsPerMm, left, middle), framed);
      EXPECT_EQ(InkNear(page, dotsPerMm, left + 38, middle), framed);
      // Frames only: nothing inside them.
      EXPECT_FALSE(InkNear(page, dotsPerMm, left + 19, middle));
    }
  }
}

// Where the first ink lies along a line of the rendered page from one point towards another
// (in mm), in mm along it; -1 when none.
double FirstInk(const QImage& page, double dotsPerMm, double xMm, double yMm, double toXMm, double toYMm) {
  const double length = std::hypot(toXMm - xMm, toYMm - yMm);
  const int steps = static_cast<int>(length * dotsPerMm);
  for (int i = 0; i <= steps; ++i) {
    const double t = static_cast<double>(i) / steps;
    const int x = static_cast<int>((xMm + t * (toXMm - xMm)) * dotsPerMm);
    const int y = static_cast<int>((yMm + t * (toYMm - yMm)) * dotsPerMm);
    if (page.valid(x, y) && qGray(page.pixel(x, y)) < 240) return t * length;
  }
  return -1;
}

// The printable area's margins, even or not, leave the frames where the layout puts them:
// the offsets are those of the real printable area, not of one centred on the sheet.
TEST_F(LabelPrinterTest, TheTestPageFramesLandWhereTheLayoutSaysWhateverTheMargins) {
  struct Case {
    const char* name;
    QMarginsF margins;  // left, top, right, bottom, in mm
  };
  const Case cases[] = {
      {"Even", {5, 5, 5, 5}},
      {"Top30Bottom3.5", {5, 30, 5, 3.5}},
      {"Left20Right3", {20, 5, 3, 5}},
      {"Bottom25Right18", {4, 4, 18, 25}},
  };
  ::unsetenv(kEnvironment);
  heads_->horizontalMargin = 30;
  heads_->verticalMargin = 40;
  heads_->countAcross = 1;
  heads_->countDown = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChosenPdfPaper a4(file_, QPageSize::A4);
    GlobalPrinter().setPageMargins(c.margins, QPageLayout::Millimeter);
    engine_->UpdatePrinterGeometry();
    engine_->SetLayout(*heads_);
    engine_->PrintTestPage();
    engine_->EndDocument();
    constexpr int kDpi = 600;
    const QImage page = pdf::Rendered(file_, 1, kDpi, 60);
    ASSERT_FALSE(page.isNull());
    const double dotsPerMm = kDpi / 25.4;
    // The frame spans 30 to 68 mm across and 40 to 46 mm down, moved as on every printer
    // half a millimetre left and half a millimetre down.
    EXPECT_NEAR(FirstInk(page, dotsPerMm, 49, 30, 49, 60), 40.5 - 30, 0.25) << "its top";
    EXPECT_NEAR(FirstInk(page, dotsPerMm, 49, 60, 49, 30), 60 - 46.5, 0.25) << "its bottom";
    EXPECT_NEAR(FirstInk(page, dotsPerMm, 10, 43, 60, 43), 29.5 - 10, 0.25) << "its left";
    EXPECT_NEAR(FirstInk(page, dotsPerMm, 90, 43, 40, 43), 90 - 67.5, 0.25) << "its right";
  }
}

}  // namespace
