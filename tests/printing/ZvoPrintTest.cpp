// The printer base printing to a PDF file: the A4 geometry, the life of a document, and
// where the grid operations put their texts, read back from the file.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QPageSize>
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Exception.h"
#include "printing/ZvoPrint.h"
#include "support/ChosenPdfPaper.h"
#include "support/PdfText.h"
#include "support/TempHome.h"

namespace {

// The environment variable names the PDF file that the engine prints into; UseFile sets it and
// TearDown clears it, so no test inherits another's file.
constexpr const char* kEnvironment = "KORVANEX_PRINT_TO_PDF";
constexpr float kDpm300 = 300 * 0.0393700787F;
constexpr float kDpm600 = 600 * 0.0393700787F;
// The PDF route's printable area begins 5 mm from the sheet's top-left corner.
constexpr double kMarginPt = 5 * 72 / 25.4;
// The PDF route prints at 600 dpi, so one dot is 72 / 600 = 0.12 points; Pt uses this to turn the
// engine's dot positions into the points that the PDF reader reports.
constexpr double kPointsPerDot = 72.0 / 600;
// Font bearings and the PDF's rounding of the margin; far less than a grid cell.
constexpr double kTolerancePt = 1.0;

// One call of PaperOffsets: the resolution per direction, the paper size in mm and the printable
// area in dots as inputs, and the two offsets in dots it must return.
struct OffsetCase {
  const char* what;
  float dotsPerMmX;
  float dotsPerMmY;
  float paperWidthMm;
  float paperHeightMm;
  int width;
  int height;
  int horizontal;
  int vertical;
};

// The expected offset is half of the paper-minus-area difference in whole dots, plus half a
// millimetre of dots across and minus it down, truncated toward zero. At 300 dpi on A4 that is 0 +
// 5.9 giving 5 across and 0 - 5.9 giving -5 down; with 2111 dots, -11 / 2 = -5, and -5 + 5 gives
// 0.
TEST(PaperOffsetsTest, CentreThePrintableAreaOnThePaperHalfAMillimetreOutwardAcrossInwardDown) {
  constexpr float kA4W = 210;
  constexpr float kA4H = 297;
  constexpr float kLetterW = 215.9F;
  constexpr float kLetterH = 279.4F;
  const OffsetCase cases[] = {
      {"exactly A4 at 10 dots/mm", 10, 10, kA4W, kA4H, 2100, 2970, 5, -5},
      {"exactly A4 at 300 dpi", kDpm300, kDpm300, kA4W, kA4H, 2480, 3508, 5, -5},
      {"exactly A4 at 600 dpi", kDpm600, kDpm600, kA4W, kA4H, 4961, 7016, 11, -11},
      {"200 x 287 mm centred", 10, 10, kA4W, kA4H, 2000, 2870, 55, 45},
      {"odd differences", 10, 10, kA4W, kA4H, 2001, 2871, 54, 44},
      // (4960.63 - 4724) / 2 = 118, + 11.81 = 129; (7015.75 - 6783) / 2 = 116, - 11.81 = 104
      {"200 x 287 mm at 600 dpi", kDpm600, kDpm600, kA4W, kA4H, 4724, 6783, 129, 104},
      {"wider and taller than A4, toward zero", 10, 10, kA4W, kA4H, 2111, 2981, 0, -10},
      {"each direction its own resolution", 10, 20, kA4W, kA4H, 2000, 5740, 55, 90},
      // The same area on A4 and on Letter: (2159 - 2100) / 2 = 29, + 5; (2794 - 2700) / 2 = 47, - 5.
      {"210 x 270 mm on A4", 10, 10, kA4W, kA4H, 2100, 2700, 5, 130},
      {"210 x 270 mm on Letter", 10, 10, kLetterW, kLetterH, 2100, 2700, 34, 42},
      // Letter is 5100 x 6600 dots: (5100 - 4861) / 2 = 119, + 11.81; (6600 - 6361) / 2 = 119, - 11.81.
      {"Letter at 600 dpi", kDpm600, kDpm600, kLetterW, kLetterH, 4861, 6361, 130, 107},
  };
  for (const OffsetCase& c : cases) {
    SCOPED_TRACE(c.what);
    // The sentinel makes a case fail if PaperOffsets leaves either out-parameter unwritten.
    int horizontal = -999;
    int vertical = -999;
    TZvoPrint::PaperOffsets(c.dotsPerMmX, c.dotsPerMmY, c.paperWidthMm, c.paperHeightMm, c.width, c.height, horizontal,
                            vertical);
    EXPECT_EQ(horizontal, c.horizontal);
    EXPECT_EQ(vertical, c.vertical);
  }
}

// Each test gets a fresh engine printing into out.pdf under a temporary home, with Arial 11 set
// before any width or cell size is measured.
class ZvoPrintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file is named before the engine is made, because the geometry test reads the offsets
    // without calling UpdatePrinterGeometry.
    UseFile(File("out.pdf"));
    engine_ = std::make_unique<TZvoPrint>();
    engine_->SetFont(QStringLiteral("Arial"), 11);
  }
  void TearDown() override {
    engine_.reset();
    ::unsetenv(kEnvironment);
  }

  // Builds a path under the temporary home; the path does not have to exist, and the
  // unwritable-file test relies on that.
  QString File(const char* name) const { return QString::fromStdString(home_.Sub(name)); }
  // The engine reads the file when it re-reads its geometry.
  void UseFile(const QString& file) {
    file_ = file;
    ::setenv(kEnvironment, file.toLocal8Bit().constData(), 1);
  }
  // Reads back file_, so file_ must name the file that the engine actually wrote; the
  // chosen-printer test sets it directly, without the variable.
  std::vector<pdf::Page> Printed() const { return pdf::Pages(file_); }

  // A position of the printable area in dots, in points from the sheet's corner.
  static double Pt(int dots) { return kMarginPt + dots * kPointsPerDot; }
  // Cell width and height in dots; grid column c starts at W() * (c - 1), so column 1 sits at
  // Pt(0), the 5 mm margin of about 14.17 pt.
  int W() const { return engine_->CellWidth(); }
  int H() const { return engine_->CellHeight(); }
  // The one word of the page that is the text.
  static pdf::Word Only(const pdf::Page& page, const QString& text) {
    // A text printed twice, or not at all, fails here rather than letting the position checks
    // measure the wrong word.
    const std::vector<pdf::Word> found = page.Find(text);
    EXPECT_EQ(found.size(), 1U) << text.toStdString() << " in: " << page.Joined().toStdString();
    // With nothing found, an empty word is returned so that later checks fail instead of reading
    // past an empty vector.
    return found.empty() ? pdf::Word{} : found.front();
  }
  static double Centre(const pdf::Word& w) { return (w.xMin + w.xMax) / 2; }

  // Holds the temporary directory that every output file of the test is placed in.
  TempHome home_;
  QString file_;
  std::unique_ptr<TZvoPrint> engine_;
};

// With the variable set, the engine's geometry is that of the PDF route: A4 with 200 x 287 mm
// printable at about 23.62 dots/mm.
TEST_F(ZvoPrintTest, ThePdfRouteIsA4PortraitAt600DpiWithFiveMillimetreMargins) {
  EXPECT_FLOAT_EQ(engine_->DotsPerMmX(), kDpm600);
  EXPECT_FLOAT_EQ(engine_->DotsPerMmY(), kDpm600);
  EXPECT_EQ(engine_->PhysicalWidth(), 200);
  EXPECT_EQ(engine_->PhysicalHeight(), 287);
  EXPECT_FLOAT_EQ(engine_->PaperWidthMm(), 210);
  EXPECT_FLOAT_EQ(engine_->PaperHeightMm(), 297);
  // 200 mm at 23.62 dots/mm is 4724.4 dots, and 287 mm is 6779.5, hence the tolerances.
  EXPECT_NEAR(engine_->ClipRight(), 4724, 2);
  EXPECT_NEAR(engine_->ClipBottom(), 6780, 4);
  // About 5 mm and a half across, 4 mm and a half down: rounded up.
  EXPECT_NEAR(engine_->HorizontalOffset(), 129, 2);
  EXPECT_NEAR(engine_->VerticalOffset(), 105, 3);
  // 129 dots is 5.46 mm, which gives 6; 105 dots is 4.45 mm, which gives 5.
  EXPECT_EQ(engine_->HorizontalOffsetMm(), 6);
  EXPECT_EQ(engine_->VerticalOffsetMm(), 5);
  // True here because the environment variable names a file.
  EXPECT_TRUE(engine_->HasDestination());
}

// Without the fixed file the engine takes the paper of the chosen printer. Its printable
// area, 5 mm in from every edge, is centred on that paper, so the offsets stay those of
// A4; taken on an A4 sheet they would be 2.5 mm across and 13.3 mm down on Letter.
TEST_F(ZvoPrintTest, TheGeometryFollowsThePaperOfTheChosenPrinter) {
  // A paper the chosen printer offers, its size in mm, and the page size in points that the
  // written PDF must have.
  struct Case {
    const char* name;
    QPageSize::PageSizeId paper;
    float widthMm;
    float heightMm;
    double widthPt;
    double heightPt;
  };
  const Case cases[] = {
      {"A4", QPageSize::A4, 210, 297, 595, 842},
      {"Letter", QPageSize::Letter, 215.9F, 279.4F, 612, 792},
  };
  ::unsetenv(kEnvironment);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each paper prints into its own file, named after the case, so each reading of the pages sees
    // only that case's document.
    file_ = File(c.name);
    const ChosenPdfPaper chosen(file_, c.paper);
    // The geometry is re-read only after the paper is chosen; it must happen before NewPage,
    // because re-reading while a document is open throws.
    engine_->UpdatePrinterGeometry();
    EXPECT_NEAR(engine_->PaperWidthMm(), c.widthMm, 0.01);
    EXPECT_NEAR(engine_->PaperHeightMm(), c.heightMm, 0.01);
    EXPECT_NEAR(engine_->HorizontalOffset(), 129, 2);
    EXPECT_NEAR(engine_->VerticalOffset(), 105, 3);
    EXPECT_EQ(engine_->HorizontalOffsetMm(), 6);
    EXPECT_EQ(engine_->VerticalOffsetMm(), 5);
    engine_->NewPage(QStringLiteral("Paper"));
    engine_->DrawTextAt(1, 1, false, QStringLiteral("corner"));
    // Ending the document here is also what lets the next iteration re-read its geometry without
    // the logic_error.
    engine_->EndDocument();
    const std::vector<pdf::Page> pages = Printed();
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_DOUBLE_EQ(pages[0].width, c.widthPt);
    EXPECT_DOUBLE_EQ(pages[0].height, c.heightPt);
  }
}

TEST_F(ZvoPrintTest, TheFirstPageOpensTheDocumentAndEndDocumentWritesIt) {
  EXPECT_FALSE(engine_->Printing());
  EXPECT_EQ(engine_->PageCount(), 0);
  EXPECT_TRUE(engine_->Title().isEmpty());

  // The first NewPage opens the document and sets the title; a later NewPage with an empty title
  // keeps the current one.
  engine_->NewPage(QStringLiteral("Points"));
  EXPECT_TRUE(engine_->Printing());
  EXPECT_EQ(engine_->PageCount(), 1);
  EXPECT_EQ(engine_->Title(), QStringLiteral("Points"));
  engine_->DrawTextAt(1, 1, false, QStringLiteral("first"));
  // The geometry cannot change while a document is open.
  EXPECT_THROW(engine_->UpdatePrinterGeometry(), std::logic_error);

  engine_->NewPage(QString());
  EXPECT_EQ(engine_->PageCount(), 2);
  EXPECT_EQ(engine_->Title(), QStringLiteral("Points"));
  engine_->DrawTextAt(1, 1, false, QStringLiteral("second"));
  // Pages three and four carry no text; a new title replaces the old one, and an empty one after
  // it keeps "Zones".
  engine_->NewPage(QStringLiteral("Zones"));
  engine_->NewPage(QString());
  EXPECT_EQ(engine_->PageCount(), 4);
  EXPECT_EQ(engine_->Title(), QStringLiteral("Zones"));

  // Ending the document writes it and resets the page count and title to their state before the
  // first page.
  engine_->EndDocument();
  EXPECT_FALSE(engine_->Printing());
  EXPECT_EQ(engine_->PageCount(), 0);
  EXPECT_TRUE(engine_->Title().isEmpty());
  const std::vector<pdf::Page> pages = Printed();
  ASSERT_EQ(pages.size(), 4U);
  EXPECT_EQ(pages[0].Joined(), QStringLiteral("first"));
  EXPECT_EQ(pages[1].Joined(), QStringLiteral("second"));
  EXPECT_DOUBLE_EQ(pages[0].width, 595);
  EXPECT_DOUBLE_EQ(pages[0].height, 842);
}

TEST_F(ZvoPrintTest, EndDocumentWithoutDocumentOnlyResets) {
  // With no page opened, EndDocument throws nothing and creates no file.
  EXPECT_NO_THROW(engine_->EndDocument());
  EXPECT_FALSE(QFileInfo::exists(file_));

  engine_->NewPage(QStringLiteral("Summary"));
  engine_->EndDocument();
  const qint64 size = QFileInfo(file_).size();
  // A second EndDocument leaves the written file untouched, as the unchanged size and its single
  // empty page show.
  EXPECT_NO_THROW(engine_->EndDocument());
  EXPECT_EQ(engine_->PageCount(), 0);
  EXPECT_TRUE(engine_->Title().isEmpty());
  EXPECT_EQ(QFileInfo(file_).size(), size);
  EXPECT_EQ(Printed().size(), 1U);
}

TEST_F(ZvoPrintTest, AfterAbortTheNextPrintIsANewDocument) {
  engine_->NewPage(QStringLiteral("Old"));
  engine_->DrawTextAt(1, 1, false, QStringLiteral("dropped"));
  engine_->NewPage(QString());
  // Aborting after two pages drops them both; the check below looks at the engine's own target,
  // not at file_.
  engine_->AbortDocument();
  EXPECT_FALSE(engine_->Printing());
  EXPECT_EQ(engine_->PageCount(), 0);
  EXPECT_TRUE(engine_->Title().isEmpty());
  // No half document is left where a whole one is expected.
  EXPECT_FALSE(QFileInfo::exists(engine_->Target().file));

  // The next NewPage starts over at page 1, so the final file holds only the new document.
  engine_->NewPage(QStringLiteral("New"));
  EXPECT_TRUE(engine_->Printing());
  EXPECT_EQ(engine_->PageCount(), 1);
  engine_->DrawTextAt(1, 1, false, QStringLiteral("kept"));
  engine_->EndDocument();
  const std::vector<pdf::Page> pages = Printed();
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(pages[0].Joined(), QStringLiteral("kept"));
}

TEST_F(ZvoPrintTest, AnUnwritableFileRaisesFromTheFirstPageAndTheNextPrintWorks) {
  // The folder does not exist, so the file cannot be created.
  const QString unwritable = File("no-such-folder/out.pdf");
  UseFile(unwritable);
  // The new variable takes effect only when the geometry is re-read.
  engine_->UpdatePrinterGeometry();
  try {
    engine_->NewPage(QStringLiteral("Report"));
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    // Caught as std::exception, so any exception type derived from it passes; the message is a
    // fixed text, a CR LF, then the path.
    EXPECT_EQ(e.what(), "Unable to print to the file\r\n" + unwritable.toStdString());
  }
  // The failed first page leaves the engine closed, with no page counted and no file created.
  EXPECT_FALSE(engine_->Printing());
  EXPECT_EQ(engine_->PageCount(), 0);
  EXPECT_FALSE(QFileInfo::exists(unwritable));

  UseFile(File("good.pdf"));
  engine_->UpdatePrinterGeometry();
  engine_->NewPage(QStringLiteral("Report"));
  EXPECT_EQ(engine_->PageCount(), 1);
  engine_->DrawTextAt(1, 1, false, QStringLiteral("recovered"));
  engine_->EndDocument();
  const std::vector<pdf::Page> pages = Printed();
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(pages[0].Joined(), QStringLiteral("recovered"));
}

TEST_F(ZvoPrintTest, TextsGoToTheirGridCellOrAcrossTheWholeColumns) {
  // The full printing width in dots; right-aligned texts end at it and centred ones centre on half
  // of it.
  const int full = W() * engine_->Columns();
  engine_->NewPage(QStringLiteral("Grid"));
  engine_->DrawTextAt(1, 1, false, QStringLiteral("origin"));
  engine_->DrawTextAt(7, 3, true, QStringLiteral("framed"));
  engine_->DrawTextAt(20, 40, false, QStringLiteral("far"));
  struct Aligned {
    int alignment;
    const char* text;
  };
  // The alignments 3 and -1 are neither right nor centre, and the checks below expect them at the
  // left edge, like kLeft.
  const Aligned aligned[] = {{TZvoPrint::kLeft, "left"}, {TZvoPrint::kRight, "right"}, {TZvoPrint::kCentre, "centre"},
                             {3, "three"},               {-1, "minus"}};
  int row = 10;
  // Rows 10 to 14 are taken in the order of the array, which the later loop repeats to find each
  // row.
  for (const Aligned& a : aligned) engine_->DrawTextAligned(a.alignment, row++, false, QString::fromLatin1(a.text));
  engine_->EndDocument();

  const std::vector<pdf::Page> pages = Printed();
  ASSERT_EQ(pages.size(), 1U);
  const pdf::Page& page = pages[0];
  struct At {
    const char* text;
    int column;
    int row;
  };
  for (const At& at : {At{"origin", 1, 1}, At{"framed", 7, 3}, At{"far", 20, 40}}) {
    SCOPED_TRACE(at.text);
    const pdf::Word w = Only(page, QString::fromLatin1(at.text));
    // Both coordinates are the top-left corner of the cell: "far" at column 20 and row 40 is at
    // Pt(W() * 19) and Pt(H() * 39).
    EXPECT_NEAR(w.xMin, Pt(W() * (at.column - 1)), kTolerancePt);
    EXPECT_NEAR(w.yMin, Pt(H() * (at.row - 1)), kTolerancePt);
  }
  row = 10;
  for (const Aligned& a : aligned) {
    SCOPED_TRACE(a.text);
    const pdf::Word w = Only(page, QString::fromLatin1(a.text));
    EXPECT_NEAR(w.yMin, Pt(H() * (row++ - 1)), kTolerancePt);
    if (a.alignment == TZvoPrint::kRight) {
      EXPECT_NEAR(w.xMax, Pt(full), kTolerancePt);
    } else if (a.alignment == TZvoPrint::kCentre) {
      EXPECT_NEAR(Centre(w), Pt(full / 2), kTolerancePt);
    } else {
      EXPECT_NEAR(w.xMin, Pt(0), kTolerancePt);
    }
  }
}

// The value is placed by the label's width in bold, the style it is drawn in.
TEST_F(ZvoPrintTest, ALabelsValueFollowsItInBold) {
  const QString label = QStringLiteral("Installer name: ");
  const QString value = QStringLiteral("Wallpaper");
  engine_->SetBold(true);
  // Both widths are measured in bold; the later checks show that DrawLabelValue places and draws
  // the value by these widths.
  const int labelWidth = engine_->TextWidth(label);
  const int boldValueWidth = engine_->TextWidth(value);
  engine_->SetBold(false);
  // The regular widths must fall short by more than 20 dots; otherwise a value placed by a regular
  // width would still pass.
  ASSERT_GT(boldValueWidth - engine_->TextWidth(value), 20) << "bold must be told from regular";
  ASSERT_GT(labelWidth - engine_->TextWidth(label), 20);

  engine_->NewPage(QStringLiteral("Labels"));
  // The value is the third argument and the label the fourth; column 4 and row 3 give the cell at
  // W() * 3, H() * 2.
  engine_->DrawLabelValue(4, 3, value, label);
  // The drawing leaves the engine's font regular again.
  EXPECT_FALSE(engine_->Font().bold());
  engine_->EndDocument();

  const std::vector<pdf::Page> pages = Printed();
  ASSERT_EQ(pages.size(), 1U);
  // The reader splits the label at its space, so the label is found by its first word.
  const pdf::Word installer = Only(pages[0], QStringLiteral("Installer"));
  const pdf::Word v = Only(pages[0], value);
  EXPECT_NEAR(installer.xMin, Pt(W() * 3), kTolerancePt);
  EXPECT_NEAR(installer.yMin, Pt(H() * 2), kTolerancePt);
  EXPECT_NEAR(v.xMin, Pt(W() * 3 + labelWidth), kTolerancePt);
  EXPECT_NEAR(v.yMin, installer.yMin, kTolerancePt);
  // The value's printed width, converted at 0.12 pt a dot, matches its bold width in dots.
  EXPECT_NEAR(v.xMax - v.xMin, boldValueWidth * kPointsPerDot, kTolerancePt);
}

TEST_F(ZvoPrintTest, ACellsTextIsAlignedBetweenItsFirstAndLastColumn) {
  const int first = 5;
  const int last = 14;
  // a and d are the left edges of the first and last columns; with columns 5 and 14 they are 4 W
  // and 13 W, so the cell's centre falls at 8.5 W.
  const int a = W() * (first - 1);
  const int d = W() * (last - 1);
  struct Case {
    int alignment;
    bool bold;
    const char* text;
  };
  const Case cases[] = {{TZvoPrint::kLeft, false, "Start"},
                        {TZvoPrint::kRight, false, "End"},
                        {TZvoPrint::kCentre, false, "Middle"},
                        {TZvoPrint::kRight, true, "Heavy"}};
  engine_->NewPage(QStringLiteral("Cells"));
  int row = 2;
  for (const Case& c : cases) engine_->DrawCell(first, last, c.bold, QString::fromLatin1(c.text), row++, c.alignment);
  EXPECT_FALSE(engine_->Font().bold());
  engine_->EndDocument();

  const std::vector<pdf::Page> pages = Printed();
  ASSERT_EQ(pages.size(), 1U);
  row = 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const pdf::Word w = Only(pages[0], QString::fromLatin1(c.text));
    EXPECT_NEAR(w.yMin, Pt(H() * (row++ - 1)), kTolerancePt);
    if (c.alignment == TZvoPrint::kRight) {
      // Right-aligned text ends at the left edge of the last column, not at its right edge.
      EXPECT_NEAR(w.xMax, Pt(d), kTolerancePt);
    } else if (c.alignment == TZvoPrint::kCentre) {
      EXPECT_NEAR(Centre(w), Pt((a + d) / 2), kTolerancePt);
    } else {
      EXPECT_NEAR(w.xMin, Pt(a), kTolerancePt);
    }
  }
}

// Every other cell blank: one-column cells side by side would read as one word.
class EvenCells : public TGetTabVal {
 public:
  using TGetTabVal::TGetTabVal;
  // Only even indices keep the text of the base class; the test expects cell i to print as the
  // number i.
  QString GetText(int index) const override { return index % 2 == 0 ? TGetTabVal::GetText(index) : QString(); }
};

// Ten cells of two columns a row is how every table of the report is drawn; three of
// one column tells whether a row ends on its last column.
TEST_F(ZvoPrintTest, ACellRowFillsRowsUnderItsTitle) {
  struct Case {
    int count;
    int perRow;
    int cellWidth;
    int rows;
    int lastRowCells;
  };
  // 99 cells at 10 a row make 10 rows, the last with 9; 128 make 13 rows, the last with 8; 7
  // one-column cells at 3 a row show 0 and 2, then 4, then 6, so the last row has 1 cell.
  const Case cases[] = {{99, 10, 2, 10, 9}, {0, 10, 2, 0, 0}, {128, 10, 2, 13, 8}, {10, 10, 2, 1, 10}, {7, 3, 1, 3, 1}};
  const auto evenOnly = [](const Case& c) { return c.cellWidth == 1; };
  const int column = 3;
  const int row = 2;
  engine_->NewPage(QStringLiteral("Tables"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Each case has a page of its own; an empty title keeps "Tables".
    if (i > 0) engine_->NewPage(QString());
    const std::unique_ptr<TGetTabVal> provider = evenOnly(cases[i]) ? std::make_unique<EvenCells>(cases[i].count)
                                                                   : std::make_unique<TGetTabVal>(cases[i].count);
    engine_->DrawCellRow(column, row, *provider, QStringLiteral("Numbers"), cases[i].perRow, cases[i].cellWidth);
  }
  engine_->EndDocument();

  const std::vector<pdf::Page> pages = Printed();
  ASSERT_EQ(pages.size(), std::size(cases));
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const Case& c = cases[p];
    SCOPED_TRACE(std::to_string(c.count) + " cells, " + std::to_string(c.perRow) + " a row");
    const pdf::Page& page = pages[p];
    // With only the even cells printed, 7 cells show (7 + 1) / 2 = 4 numbers.
    const int shown = evenOnly(c) ? (c.count + 1) / 2 : c.count;
    // One word per shown cell, plus the one-word title.
    EXPECT_EQ(page.words.size(), static_cast<std::size_t>(shown) + 1) << page.Joined().toStdString();
    // Ten two-column cells from column 3 end at column 22; three one-column cells end at column 5.
    const int lastColumn = column + c.perRow * c.cellWidth - 1;
    const pdf::Word title = Only(page, QStringLiteral("Numbers"));
    EXPECT_NEAR(title.yMin, Pt(H() * (row - 1)), kTolerancePt);
    // The title is centred between the left edges of the first and last columns, as DrawCell
    // centres a text.
    EXPECT_NEAR(Centre(title), Pt((W() * (column - 1) + W() * (lastColumn - 1)) / 2), kTolerancePt);

    // Rows under the title, told by position alone, and the cells each holds.
    std::map<long, int> cellsOfRow;
    for (int i = 0; i < c.count; i += evenOnly(c) ? 2 : 1) {
      const pdf::Word w = Only(page, QString::number(i));
      // Cell 98 at 10 a row lies 98 / 10 = 9 rows below the first row under the title, at row 2 +
      // 1 + 9 = 12.
      const int expectedRow = row + 1 + i / c.perRow;
      const int a = W() * (column - 1 + c.cellWidth * (i % c.perRow));
      EXPECT_NEAR(w.yMin, Pt(H() * (expectedRow - 1)), kTolerancePt) << i;
      // A two-column cell centres its number W() / 2 to the right of its left edge, between the
      // left edges of its two columns; a one-column cell centres on its column's left edge.
      EXPECT_NEAR(Centre(w), Pt(a + W() * (c.cellWidth - 1) / 2), kTolerancePt) << i;
      // Counts cells per row under the title, taken from the vertical distance in rows alone, so a
      // row that holds too many or too few cells shows up.
      ++cellsOfRow[std::lround((w.yMin - title.yMin) / (H() * kPointsPerDot))];
    }
    EXPECT_EQ(static_cast<int>(cellsOfRow.size()), c.rows);
    if (!cellsOfRow.empty()) {
      // The first row lies right under the title, and the last is as far down as the case expects
      // rows, with no gap counted between them.
      EXPECT_EQ(cellsOfRow.begin()->first, 1);
      EXPECT_EQ(cellsOfRow.rbegin()->first, c.rows);
      EXPECT_EQ(cellsOfRow.rbegin()->second, c.lastRowCells);
    }
  }
}

}  // namespace
