// The site report as it lands in a PDF file: read back word by word with the words'
// positions mapped onto the engine's own character grid.
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QRectF>
#include <QRegularExpression>
#include <QString>
#include <QSizeF>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/GroupTable.h"
#include "model/Groupes.h"
#include "model/ParamsGen.h"
#include "model/Relais.h"
#include "model/Security.h"
#include "model/SigEvt.h"
#include "model/SiteImage.h"
#include "model/SiteSettings.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "printing/ZvoPrintSite.h"
#include "shell/PrintDialog.h"
#include "support/ChosenPdfPaper.h"
#include "support/FileBytes.h"
#include "support/PdfText.h"
#include "support/SiteFixture.h"

namespace {

// The font family every grid and width measurement in this file sets on the engine, so cell sizes
// and text widths are all taken in one face.
const QString kArial = QStringLiteral("Arial");
// The size of the header, general, point, sounder and summary rows, read through g11_; the group
// blocks and the security page are read on the size-8 grid g8_.
constexpr int kNormalSize = 11;
constexpr int kSmallSize = 8;
// Pinned as the clock in SetUp, so saves made during a test stamp this time and the header's
// "Printed" date comes from its day.
constexpr platform::LocalDateTime kNow{2024, 2, 1, 13, 37, 52};
// A print some minutes after the save: a print that wrote the site would date it anew.
constexpr platform::LocalDateTime kLater{2024, 2, 1, 15, 5, 0};

using Bytes = std::vector<std::uint8_t>;

// An engine's character grid on the PDF page, in points from the page's top-left corner.
struct Grid {
  // left and top are the paint rectangle's origin, and w and h one cell's size, all in points;
  // rows and columns are the engine's own counts at the grid's font size.
  double left = 0;
  double top = 0;
  double w = 0;
  double h = 0;
  int rows = 0;
  int columns = 0;

  // Rounds the word's top edge to the nearest row boundary and counts from 1: with top 36, h 12
  // and yMin 72.4, (72.4 - 36) / 12 = 3.03 rounds to 3, giving row 4, so a small offset of the
  // glyph box does not move it to another row.
  int Row(const pdf::Word& word) const { return static_cast<int>(std::lround((word.yMin - top) / h)) + 1; }
  // Where a left-aligned text starts.
  int Column(const pdf::Word& word) const { return static_cast<int>(std::lround((word.xMin - left) / w)) + 1; }
  // The column under the middle of a word: where a centred cell text sits.
  int MiddleColumn(const pdf::Word& word) const {
    // Floors instead of rounding because the midpoint lies inside its cell, not on an edge: with
    // left 0 and w 6, a word from 25 to 33 has its middle at 29, 29 / 6 = 4.83 floors to 4, giving
    // column 5.
    return static_cast<int>(std::floor(((word.xMin + word.xMax) / 2 - left) / w)) + 1;
  }
};

// PDF coordinates are in points, 72 to the inch, while the engine measures in dots of its target:
// at 600 dpi one dot is 0.12 pt.
double PointsPerDot(TPrintSite& engine) { return 72.0 / engine.Target().resolution; }

// The grid of the engine in the font size (this leaves the engine's font at that size).
Grid GridOf(TPrintSite& engine, int size) {
  // The font is set first because the cell size, rows and columns read below all follow the
  // current font.
  engine.SetFont(kArial, size);
  // The paint rectangle in points places the grid's origin from the page's top-left corner, the
  // same frame the extracted words' coordinates use.
  const QRectF paint = engine.Target().layout.paintRect(QPageLayout::Point);
  const double p = PointsPerDot(engine);
  return {paint.left(), paint.top(), engine.CellWidth() * p, engine.CellHeight() * p, engine.Rows(), engine.Columns()};
}

// Keeps the words whose row and column fall inside the bounds, taking the column under a word's
// middle when centred and its left edge otherwise, then orders them by row and, within a row, by
// left edge.
std::vector<pdf::Word> WordsIn(const pdf::Page& page, const Grid& g, int firstRow, int lastRow, int firstColumn,
                               int lastColumn, bool centred = false) {
  // Empty when no word falls inside; callers then join to an empty string.
  std::vector<pdf::Word> found;
  for (const pdf::Word& w : page.words) {
    const int row = g.Row(w);
    const int column = centred ? g.MiddleColumn(w) : g.Column(w);
    if (row >= firstRow && row <= lastRow && column >= firstColumn && column <= lastColumn) found.push_back(w);
  }
  // stable_sort keeps extraction order for words with the same row and left edge.
  std::stable_sort(found.begin(), found.end(), [&g](const pdf::Word& a, const pdf::Word& b) {
    return g.Row(a) != g.Row(b) ? g.Row(a) < g.Row(b) : a.xMin < b.xMin;
  });
  return found;
}

// The texts in the order of the words given, which WordsIn has already sorted.
QStringList Texts(const std::vector<pdf::Word>& words) {
  QStringList texts;
  for (const pdf::Word& w : words) texts << w.text;
  return texts;
}

using Cells = std::vector<std::string>;

// The words of one row whose middles lie between the columns, left to right, joined by
// blanks.
std::string RowText(const pdf::Page& page, const Grid& g, int row, int firstColumn = 1, int lastColumn = 1000) {
  // Always matches on word middles; the default last column of 1000 lies past any grid's column
  // count, so it takes the rest of the row. A row with no words gives "".
  return Texts(WordsIn(page, g, row, row, firstColumn, lastColumn, true)).join(QLatin1Char(' ')).toStdString();
}

// The texts of the cells of a table drawn with DrawCellRow (title at titleRow, ten cells
// of two columns a row).
Cells CellTexts(const pdf::Page& page, const Grid& g, int titleRow, int column, int rows) {
  // Columns column to column + 19 cover the ten two-column cells of a row, and the rows start
  // under the title: a title on row 20 with rows 2 reads rows 21 and 22.
  Cells texts;
  for (const QString& t : Texts(WordsIn(page, g, titleRow + 1, titleRow + rows, column, column + 19, true))) {
    texts.push_back(t.toStdString());
  }
  return texts;
}

// The header's compartments: k and m as the header computes them from its columns.
int HeaderK(const Grid& g11) { return g11.columns * 8 / 20; }
// Keeps integer division as the header does: with 80 columns, k is 80 * 8 / 20 = 32 and m is 80 -
// 26 = 54; the title lies in columns k + 1 to m, the left texts are read up to k - 1 and the right
// ones from m + 1.
int HeaderM(const Grid& g11) { return g11.columns - g11.columns / 3; }

// Rows 2 to 7 of the middle compartment, matched by word middles since the title is centred,
// joined into one line.
std::string HeaderTitle(const pdf::Page& page, const Grid& g11) {
  return Texts(WordsIn(page, g11, 2, 7, HeaderK(g11) + 1, HeaderM(g11), true)).join(QLatin1Char(' ')).toStdString();
}

// Row 5 of the right compartment must read exactly "Datas sign : " then four lowercase hex digits
// then "h"; any other text gives an empty string.
std::string Signature(const pdf::Page& page, const Grid& g11) {
  // Static, so the pattern is built once for all calls.
  static const QRegularExpression re("^Datas sign : ([0-9a-f]{4})h$");
  const QRegularExpressionMatch m = re.match(QString::fromStdString(RowText(page, g11, 5, HeaderM(g11) + 1)));
  return m.hasMatch() ? m.captured(1).toStdString() : std::string();
}

// Lowercase hex padded with zeros to four digits, the form Signature captures: 0x3a gives "003a".
std::string Hex4(unsigned value) { return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0')).toStdString(); }

// Zero-padded to three digits as addresses and type counts print: 7 gives "007".
std::string Pad3(int n) { return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0')).toStdString(); }

// The text of the last row on page n, counted from 1.
std::string PageText(std::size_t n) { return "Page " + std::to_string(n); }

}  // namespace

// Pins the clock, sends the engine's output to report.pdf in the fixture's home through an
// environment variable, and measures the two grids once on that target for the tests that keep the
// default paper.
class SiteReportTest : public SiteFixture {
 protected:
  using SiteFixture::SiteFixture;

  // The clock and the output variable are set before any engine is built here, including the probe
  // below that measures g11_ and g8_.
  void SetUp() override {
    SiteFixture::SetUp();
    platform::SetFixedNow(kNow);
    // The same path the environment variable names, so pdf::Pages reads what the engine wrote.
    file_ = QString::fromStdString(home_.Sub("report.pdf"));
    ::setenv("KORVANEX_PRINT_TO_PDF", home_.Sub("report.pdf").c_str(), 1);
    // A probe used only for measuring; GridOf leaves its font at size 8, which does not matter
    // since it prints nothing.
    TPrintSite engine;
    g11_ = GridOf(engine, kNormalSize);
    g8_ = GridOf(engine, kSmallSize);
  }
  // Undoes SetUp in reverse order so the next test starts with no output variable and a free
  // clock.
  void TearDown() override {
    ::unsetenv("KORVANEX_PRINT_TO_PDF");
    platform::SetFixedNow(std::nullopt);
    SiteFixture::TearDown();
  }

  // One run on the engine: the sections, then the end of the document; its pages.
  std::vector<pdf::Page> Run(TPrintSite& engine, const std::function<void(TPrintSite&)>& sections) {
    // The file is read only after EndDocument, once the whole document has been produced.
    sections(engine);
    engine.EndDocument();
    return pdf::Pages(file_);
  }
  // A fresh engine for each call, so nothing of an earlier run, such as its signature or page
  // count, carries over.
  std::vector<pdf::Page> Print(const std::function<void(TPrintSite&)>& sections) {
    TPrintSite engine;
    return Run(engine, sections);
  }
  // The order of these calls is the order of the page titles the header test expects.
  static void AllSections(TPrintSite& e) {
    e.PrintGeneral();
    e.PrintPoints();
    e.PrintZones();
    e.PrintSounderLine();
    e.PrintSecurity();
    e.PrintGroups();
    e.PrintSummary();
  }

  // A copy of kSiteImageSize bytes of the in-memory site image, compared before and after
  // printing.
  Bytes ImageBytes() { return Bytes(Image(), Image() + kSiteImageSize); }
  std::string SitePath() { return DatabasePath(*CurrentDatabase()); }
  // Saves the site and gives the file's stored CRC as the header shows it.
  std::string SaveAndReadCrc() {
    SaveDatabase(*CurrentDatabase());
    const Bytes bytes = ReadWholeFileBytes(SitePath());
    EXPECT_EQ(bytes.size(), kSiteImageSize);
    if (bytes.size() != kSiteImageSize) return {};
    return Hex4(static_cast<unsigned>(bytes[kSiteCrcOffset] | (bytes[kSiteCrcOffset + 1] << 8)));
  }

  // Whether the word was drawn bold: its width is nearer the bold one than the plain one.
  static bool LooksBold(const pdf::Word& word, int size = kNormalSize) {
    TPrintSite engine;
    engine.SetFont(kArial, size);
    const double p = PointsPerDot(engine);
    const double plain = engine.TextWidth(word.text) * p;
    engine.SetBold(true);
    const double bold = engine.TextWidth(word.text) * p;
    const double width = word.xMax - word.xMin;
    return std::abs(width - bold) < std::abs(width - plain);
  }

  // Groups are numbered from 1 here but indexed from 0 by GetGroup; the zone event and logic are
  // both set to 1 and the label is set even when empty.
  void MakeGroup(int number, std::uint8_t triggerType, const std::string& label = {}) {
    TGroupe& g = *Root().Groups()->GetGroup(number - 1);
    g.SetTriggerType(triggerType);
    g.SetZoneEvent(1);
    g.SetZoneLogic(1);
    g.SetLabel(label);
  }
  // The first row (a) of each group block on the page, by its title "GROUP NUMBER n" on a + 1.
  std::vector<std::pair<int, int>> GroupBlocks(const pdf::Page& page) {
    // Each "GROUP" word is checked by reading its whole row in columns 3 to 26 of the 8-pt grid;
    // only a three-word "GROUP NUMBER n" counts, giving (n, row - 1): a title on row 21 starts its
    // block on row 20.
    std::vector<std::pair<int, int>> blocks;
    for (const pdf::Word& w : page.words) {
      if (w.text != QLatin1String("GROUP")) continue;
      const int row = g8_.Row(w);
      const QStringList title = QString::fromStdString(RowText(page, g8_, row, 3, 26)).split(QLatin1Char(' '));
      if (title.size() == 3 && title[1] == QLatin1String("NUMBER")) blocks.emplace_back(title[2].toInt(), row - 1);
    }
    return blocks;
  }
  // The first block with the number wins; when none has it, the failure is recorded and -100, a
  // row on no page, makes the caller's row reads come back empty.
  int BlockRow(const pdf::Page& page, int group) {
    for (const auto& [number, a] : GroupBlocks(page)) {
      if (number == group) return a;
    }
    ADD_FAILURE() << "no block of group " << group;
    return -100;
  }

  // A paper the printer's properties offer, and the printable height the report refuses
  // it with (0: it prints).
  struct PaperCase {
    // name is the paper as the refusal message spells it; refusedMm is the height in the message,
    // 0 for a paper that prints.
    const char* name;
    QPageSize::PageSizeId paper;
    int refusedMm;
  };
  // Each paper either takes the sections whole, no text but the page number reaching into
  // its row, or is refused before a job or a file exists.
  void ExpectPapers(std::initializer_list<PaperCase> cases, const std::function<void(TPrintSite&)>& sections) {
    ::unsetenv("KORVANEX_PRINT_TO_PDF");
    // With the output variable unset, each case's ChosenPdfPaper decides the paper and the file. A
    // refused paper must be named by PaperRefusal and by the exception PrintOneDocument throws,
    // leaving no job and no file; an accepted one must number every page on its last row with
    // every other text above that row.
    for (const PaperCase& c : cases) {
      SCOPED_TRACE(c.name);
      // Scoped to the case, so the next case chooses its own paper.
      const ChosenPdfPaper chosen(file_, c.paper);
      TPrintSite engine;
      if (c.refusedMm != 0) {
        const std::string refusal = std::string("The paper ") + c.name +
                                    " is too small for the site report: it needs a printable height of at least " +
                                    std::to_string(c.refusedMm) + " mm.";
        EXPECT_EQ(engine.PaperRefusal().toStdString(), refusal);
        // PrintOneDocument must throw before any section is drawn; reaching the next line means it
        // printed.
        try {
          PrintOneDocument(engine, [&engine, &sections] { sections(engine); });
          ADD_FAILURE() << "printed";
        } catch (const platform::Exception& e) {
          EXPECT_EQ(e.Message(), refusal);
        }
        // The refusal comes before a job starts, so the engine is not left printing.
        EXPECT_FALSE(engine.Printing());
        EXPECT_FALSE(QFile::exists(file_));
        continue;
      }
      // An accepted paper has no refusal text at all.
      EXPECT_EQ(engine.PaperRefusal(), QString());
      // Measured on this paper, since g11_ belongs to the default target.
      const Grid g = GridOf(engine, kNormalSize);
      // This engine built its grid under this paper, so the run prints on it.
      const std::vector<pdf::Page> pages = Run(engine, sections);
      ASSERT_FALSE(pages.empty());
      // Half a point for the rounding of the file's coordinates.
      const double pageNumberTop = g.top + (g.rows - 1) * g.h + 0.5;
      for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE(testing::Message() << "page " << p + 1);
        EXPECT_EQ(RowText(pages[p], g, g.rows), PageText(p + 1));
        for (const pdf::Word& w : pages[p].words) {
          // A word counts as the page number only if it is "Page" or this page's number and sits
          // on the last row; any other word, even one with the same text, must end above that row.
          const bool pageNumber = w.text == QLatin1String("Page") || w.text == QString::number(p + 1);
          if (!pageNumber || g.Row(w) != g.rows) {
            EXPECT_LE(w.yMax, pageNumberTop) << w.text.toStdString();
          }
        }
      }
      // Removed so that the next case finds no file, which a refused paper's check depends on;
      // ASSERT stops the loop when removal fails.
      ASSERT_TRUE(QFile::remove(file_));
    }
  }

  // The report's path, set in SetUp and read by every run.
  QString file_;
  Grid g11_;
  Grid g8_;
};

// ---------------------------------------------------------------------------------------
// The header

TEST_F(SiteReportTest, HeaderRepeatsOnEveryPageWithTheSavedSignatureAndRunningPageNumbers) {
  // Sixty points of type 19 spread over zones 1 to 5 by 1 + a % 5, five groups and sounder mode 1,
  // so every section prints something.
  for (int a = 1; a <= 60; ++a) MakePoint(a, 19, 1 + a % 5);
  for (int g = 1; g <= 5; ++g) MakeGroup(g, 1);
  Root().LineSound()->mode = 1;
  // The CRC of the saved file, taken before printing, which every page's signature must show.
  const std::string saved = SaveAndReadCrc();

  const std::vector<pdf::Page> pages = Print(AllSections);
  // One page each but two of points and two of groups.
  ASSERT_EQ(pages.size(), 9U);
  // Listed in the order of AllSections, with each section's extra page repeating its title.
  const Cells titles = {"GENERAL PARAMETERS", "POINTS",      "POINTS",      "ZONES",       "LINE OF SOUNDERS",
                        "SECURITY SETTINGS",  "REPETITIONS", "REPETITIONS", "SITE SUMMARY"};
  // The right compartment starts after column m.
  const int m = HeaderM(g11_);
  // The system locale's short date of the pinned day, the form the "Printed" row is compared with.
  const std::string date =
      QLocale::system().toString(QDate(kNow.year, kNow.month, kNow.day), QLocale::ShortFormat).toStdString();
  // Measures the width of one blank at 11 pt for the gap check below.
  TPrintSite engine;
  engine.SetFont(kArial, kNormalSize);
  const double blank = engine.TextWidth(" ") * PointsPerDot(engine);

  for (std::size_t i = 0; i < pages.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "page " << i + 1);
    const pdf::Page& page = pages[i];
    // The left compartment is read up to k - 1 so the centred title never mixes in.
    EXPECT_EQ(RowText(page, g11_, 3, 1, HeaderK(g11_) - 1), "File name : Site.srd");
    EXPECT_EQ(RowText(page, g11_, 4, 1, HeaderK(g11_) - 1), "Site name : SARDEL128");
    EXPECT_EQ(RowText(page, g11_, 5, 1, HeaderK(g11_) - 1), "Data index : A");
    // Only the prefix is checked; the version text after it is not fixed here.
    EXPECT_TRUE(RowText(page, g11_, 3, m + 1).starts_with("Software Version "));
    EXPECT_EQ(RowText(page, g11_, 4, m + 1), "Printed " + date);
    // Every page, not only the first, shows the CRC of the last save.
    EXPECT_EQ(Signature(page, g11_), saved);
    EXPECT_EQ(HeaderTitle(page, g11_), titles[i]);
    // The page number on the last whole row.
    EXPECT_EQ(RowText(page, g11_, g11_.rows), PageText(i + 1));

    // "Printed" is followed by two blanks, which the text extraction folds into one.
    const std::vector<pdf::Word> printed = WordsIn(page, g11_, 4, 4, m + 1, 1000);
    // At least "Printed" and the date.
    ASSERT_GE(printed.size(), 2U);
    // The distance between the end of "Printed" and the start of the date: with a 3 pt blank it
    // must lie within 6 pt plus or minus 1.5 pt.
    const double gap = printed[1].xMin - printed[0].xMax;
    EXPECT_NEAR(gap, 2 * blank, blank / 2);
  }
}

// The header's row 6 and the general page's row 45 both name the editor; an empty name reads
// "unknown" in the header but leaves the label bare on row 45.
TEST_F(SiteReportTest, HeaderNamesAnEmptyEditorUnknownWhileTheSiteInformationLeavesItEmpty) {
  struct Case {
    const char* editor;
    const char* header;
    const char* information;
  };
  // One case with no editor and one with a name that both places show as given.
  const Case cases[] = {
      {"", "Editor name : unknown", "Editor name :"},
      {"Jane Doe", "Editor name : Jane Doe", "Editor name : Jane Doe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.editor);
    // Set before each print; the cases share the site, so the second overwrites the first.
    Root().ParamsGen()->EditorName()->SetText(c.editor);
    const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGeneral(); });
    ASSERT_EQ(pages.size(), 1U);
    EXPECT_EQ(RowText(pages[0], g11_, 6, 1, HeaderK(g11_) - 1), c.header);
    EXPECT_EQ(RowText(pages[0], g11_, 45), c.information);
  }
}

// Whether the page rendered at the resolution has ink in the area, given in points.
bool InkIn(const QImage& page, int dpi, const QRectF& points) {
  // Points become dots by dpi / 72: 72 pt at 300 dpi is 300 dots. Both bounds are scanned
  // inclusively, pixels outside the image are skipped by valid, and any pixel darker than gray
  // level 200 counts as ink.
  const QRectF dots(points.topLeft() * dpi / 72, points.size() * dpi / 72);
  for (int y = static_cast<int>(dots.top()); y <= static_cast<int>(dots.bottom()); ++y) {
    for (int x = static_cast<int>(dots.left()); x <= static_cast<int>(dots.right()); ++x) {
      if (page.valid(x, y) && qGray(page.pixel(x, y)) < 200) return true;
    }
  }
  return false;
}

// Each header text is clipped to its own compartment: twenty wide letters of a site name
// stop at the left compartment's frame instead of running over the title. The text
// extraction ignores the clip; the rendered page shows it.
TEST_F(SiteReportTest, AHeaderTextStopsAtItsCompartmentsFrame) {
  // Twenty wide letters, long enough to run past the left compartment.
  Root().ParamsGen()->SiteName()->SetText("WWWWWWWWWWWWWWWWWWWW");
  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGeneral(); });
  ASSERT_EQ(pages.size(), 1U);
  // The extracted text still holds all twenty letters, because extraction ignores the clip.
  EXPECT_EQ(RowText(pages[0], g11_, 4, 1, HeaderK(g11_) - 1), "Site name : WWWWWWWWWWWWWWWWWWWW");
  EXPECT_EQ(HeaderTitle(pages[0], g11_), "GENERAL PARAMETERS");
  const std::vector<pdf::Word> title = pages[0].Find(QStringLiteral("GENERAL"));
  const std::vector<pdf::Word> name = WordsIn(pages[0], g11_, 4, 4, 1, HeaderK(g11_) - 1);
  ASSERT_EQ(title.size(), 1U);
  // "Site", "name", ":" and the run of letters.
  ASSERT_EQ(name.size(), 4U);
  constexpr int kDpi = 300;
  // Page 1 rendered at kDpi so ink can be looked for in point areas.
  const QImage page = pdf::Rendered(file_, 1, kDpi, 40);
  ASSERT_FALSE(page.isNull());

  // The frames around the middle compartment and its top, in points; a millimetre's room
  // for their lines.
  constexpr double kMm = 72 / 25.4;
  // The frame sits half a cell right of column k's left edge: with left 36, w 6 and k 32, 36 + 31
  // * 6 + 3 = 225 pt; the right frame is found the same way from m.
  const double left = g11_.left + g11_.w * (HeaderK(g11_) - 1) + g11_.w / 2;
  const double right = g11_.left + g11_.w * (HeaderM(g11_) - 1) + g11_.w / 2;
  // One and a half rows down, where the middle compartment's top frame lies.
  const double top = g11_.top + g11_.h * 1.5;
  // The vertical middle of the letters' word, where the name's ink is sought just left of the
  // frame.
  const double middle = (name[3].yMin + name[3].yMax) / 2;
  // The name is drawn up to the frame...
  EXPECT_TRUE(InkIn(page, kDpi, QRectF(left - 2 * kMm, middle - kMm, kMm, 2 * kMm)));
  // ...and nothing of it in the middle compartment above the title.
  EXPECT_FALSE(InkIn(page, kDpi, QRectF(left + kMm, top + kMm, right - left - 2 * kMm, title[0].yMin - top - kMm)));
}

// ---------------------------------------------------------------------------------------
// The signature and the site

TEST_F(SiteReportTest, PrintingAnUnmodifiedSiteLeavesItsImageFileAndFlagAsTheyWere) {
  // Content in points, groups, signals and the sounder line, so every section has something to
  // print.
  MakePoint(1, 19, 3, "Hall").Groups()->Add(2);
  MakeGroup(2, 2, "Sirens");
  Root().SigEvt()->GetSigEvt(20)->Groups()->Add(2);
  Root().LineSound()->mode = 2;
  // Saved and read back first, so the unmodified flag and file bytes are the baseline.
  SaveDatabase(*CurrentDatabase());
  const Bytes saved = ReadWholeFileBytes(SitePath());
  ASSERT_EQ(saved.size(), kSiteImageSize);
  ASSERT_FALSE(Root().Modified());

  // A later clock, so a save made by printing would stamp a different time into the file.
  platform::SetFixedNow(kLater);
  Print(AllSections);

  // The in-memory image is unchanged as well as the file.
  EXPECT_EQ(ImageBytes(), saved);
  EXPECT_EQ(ReadWholeFileBytes(SitePath()), saved);
  EXPECT_FALSE(Root().Modified());
  // Nothing the site holds changed: saving again at the time of the first save writes the
  // same file.
  platform::SetFixedNow(kNow);
  // Saving again at the first save's time reproduces the same bytes only if nothing the site holds
  // was changed.
  SaveDatabase(*CurrentDatabase());
  EXPECT_EQ(ReadWholeFileBytes(SitePath()), saved);
}

TEST_F(SiteReportTest, AModifiedSiteSignsWithTheCrcItsNextSaveStoresAndStaysModified) {
  // The CRC before the changes, which the modified site's signature must differ from.
  const std::string before = SaveAndReadCrc();
  Root().ParamsGen()->SiteName()->SetText("HARBOUR");
  MakePoint(7, 19, 2);
  // Marked modified, so the signature cannot come from the stored file.
  Root().SetModified(true);
  // Snapshot to show that printing writes nothing into the image.
  const Bytes image = ImageBytes();

  // Printing and the later save both run at kLater.
  platform::SetFixedNow(kLater);
  const std::vector<pdf::Page> pages = Print(AllSections);
  ASSERT_FALSE(pages.empty());

  // The signature is worked out without touching the image, and the site stays modified.
  EXPECT_EQ(ImageBytes(), image);
  EXPECT_TRUE(Root().Modified());
  // The save stores a new CRC, and every page's signature already shows it.
  const std::string after = SaveAndReadCrc();
  EXPECT_NE(after, before);
  for (const pdf::Page& page : pages) EXPECT_EQ(Signature(page, g11_), after);
}

// One engine used for two runs, with the site changed in the middle of the first.
TEST_F(SiteReportTest, OneRunKeepsTheSignatureOfItsFirstPageAndTheNextRunComputesItAgain) {
  const std::string first = SaveAndReadCrc();
  TPrintSite engine;

  // The site changes between the sections of a single run.
  const std::vector<pdf::Page> run1 = Run(engine, [this](TPrintSite& e) {
    e.PrintGeneral();
    Root().ParamsGen()->SiteName()->SetText("HARBOUR");
    Root().SetModified(true);
    e.PrintSummary();
  });
  ASSERT_EQ(run1.size(), 2U);
  // Both pages of the first run keep the signature taken for its first page, although the site
  // changed before the second.
  EXPECT_EQ(Signature(run1[0], g11_), first);
  EXPECT_EQ(Signature(run1[1], g11_), first);
  // The rest of the header follows the site as it is now.
  EXPECT_EQ(RowText(run1[1], g11_, 4, 1, HeaderK(g11_) - 1), "Site name : HARBOUR");

  // The second run restarts the page numbers and works the signature out anew.
  const std::vector<pdf::Page> run2 = Run(engine, [](TPrintSite& e) { e.PrintSummary(); });
  ASSERT_EQ(run2.size(), 1U);
  EXPECT_EQ(RowText(run2[0], g11_, g11_.rows), "Page 1");
  // Saving the changed site shows which CRC the second run should print.
  const std::string changed = SaveAndReadCrc();
  EXPECT_NE(changed, first);
  EXPECT_EQ(Signature(run2[0], g11_), changed);
}

// ---------------------------------------------------------------------------------------
// Points and the summary

TEST_F(SiteReportTest, ANewSitePrintsNoPointZoneOrGroupPages) {
  // A new site: the point, zone and group sections print nothing, not even a page.
  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) {
    e.PrintGeneral();
    e.PrintPoints();
    e.PrintZones();
    e.PrintGroups();
    e.PrintSummary();
  });
  // Only the general page and the summary.
  ASSERT_EQ(pages.size(), 2U);
  EXPECT_EQ(HeaderTitle(pages[0], g11_), "GENERAL PARAMETERS");
  EXPECT_EQ(HeaderTitle(pages[1], g11_), "SITE SUMMARY");
  EXPECT_EQ(RowText(pages[1], g11_, 10), "OPTIONAL CARD");
  EXPECT_EQ(RowText(pages[1], g11_, 12), "No Card");
}

// The cases share the site and run in order; each remakes points and groups 1 to count, so the
// totals are exactly 0, 1 and 2.
TEST_F(SiteReportTest, SummaryCountsPointsZonesAndGroupsSingularUpToOne) {
  struct Case {
    int count;
    const char* points;
    const char* zones;
    const char* groups;
  };
  const Case cases[] = {
      {0, "0 DECLARED POINT", "0 DECLARED ZONE", "0 DECLARED GROUP"},
      {1, "1 DECLARED POINT", "1 DECLARED ZONE", "1 DECLARED GROUP"},
      {2, "2 DECLARED POINTS", "2 DECLARED ZONES", "2 DECLARED GROUPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    for (int i = 1; i <= c.count; ++i) {
      MakePoint(i, 19, i);
      MakeGroup(i, 1);
    }
    const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintSummary(); });
    ASSERT_EQ(pages.size(), 1U);
    const pdf::Page& page = pages[0];
    EXPECT_EQ(RowText(page, g11_, 15), c.points);
    // One type-summary line from row 17 when there are points; the boxes follow it.
    const int b = c.count > 0 ? 18 : 17;
    if (c.count > 0) {
      // The count is zero-padded to three digits before the type name.
      EXPECT_EQ(RowText(page, g11_, 17), Pad3(c.count) + " Interactive optical");
    }
    EXPECT_EQ(RowText(page, g11_, b + 2), c.zones);
    EXPECT_EQ(RowText(page, g11_, b + 6), c.groups);
  }
}

TEST_F(SiteReportTest, PointsAreListedOnePerRowUnderTheirHeadings) {
  // Created out of address order, with types 19, 12 and 6; only address 2 has an active output.
  MakePoint(7, 19, 3, "Hall");
  MakePoint(2, 12, 3, "Office").SetActiveOutput(true);
  MakePoint(100, 6, 5, "Stairs");

  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) {
    e.PrintPoints();
    e.PrintSummary();
  });
  ASSERT_EQ(pages.size(), 2U);
  const pdf::Page& list = pages[0];
  EXPECT_EQ(HeaderTitle(list, g11_), "POINTS");
  // The headings on row 10; the points follow from row 11.
  EXPECT_EQ(RowText(list, g11_, 10), "Address Line/Loop Zone Identification Out. Act. Label");
  // In address order, without rows for the addresses between.
  EXPECT_EQ(RowText(list, g11_, 11), "002 0 3 Conventional module X Office");
  EXPECT_EQ(RowText(list, g11_, 12), "007 0 3 Interactive optical Hall");
  EXPECT_EQ(RowText(list, g11_, 13), "100 0 5 Manual Call Point Stairs");
  EXPECT_EQ(RowText(list, g11_, 14), "");
  // Each value in its heading's columns.
  for (const pdf::Word& x : list.Find("X")) {
    EXPECT_GE(g11_.MiddleColumn(x), 31);
    EXPECT_LE(g11_.MiddleColumn(x), 34);
  }
  ASSERT_EQ(list.Find("Office").size(), 1U);
  // The label is left-aligned and starts at column 35.
  EXPECT_EQ(g11_.Column(list.Find("Office")[0]), 35);

  const pdf::Page& summary = pages[1];
  EXPECT_EQ(RowText(summary, g11_, 15), "3 DECLARED POINTS");
  // By type code: 6, 12, 19.
  EXPECT_EQ(RowText(summary, g11_, 17), "001 Manual Call Point");
  EXPECT_EQ(RowText(summary, g11_, 18), "001 Conventional module");
  EXPECT_EQ(RowText(summary, g11_, 19), "001 Interactive optical");
  // Points lie in zones 3 and 5, so two zones are declared.
  EXPECT_EQ(RowText(summary, g11_, 22), "2 DECLARED ZONES");
}

TEST_F(SiteReportTest, PointPagesTakeRowsElevenToThreeAboveTheLastRow) {
  // Every address in use, so the list runs over several pages.
  for (int a = 1; a <= TGstPoints::kPointCount; ++a) MakePoint(a, 19, 1);
  const int rows = g11_.rows;
  // Rows 11 to rows - 3 inclusive hold points, rows - 13 of them: with 60 rows, 47 a page.
  const int perPage = rows - 3 - 10;
  // At least five rows a page, so the fourth-point check below can run.
  ASSERT_GT(perPage, 4);
  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintPoints(); });
  // The page count is the point count divided by perPage, rounded up.
  ASSERT_EQ(static_cast<int>(pages.size()), (TGstPoints::kPointCount + perPage - 1) / perPage);

  // Only three-digit words are addresses, which keeps the "Address" heading out.
  static const QRegularExpression address("^\\d{3}$");
  int expected = 1;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    SCOPED_TRACE(testing::Message() << "page " << p + 1);
    const pdf::Page& page = pages[p];
    EXPECT_EQ(RowText(page, g11_, 10, 1, 5), "Address");
    std::vector<std::pair<int, int>> printed;  // address, row
    // Columns 1 to 5 of every row, matched by middle.
    for (const pdf::Word& w : WordsIn(page, g11_, 1, rows, 1, 5, true)) {
      if (address.match(w.text).hasMatch()) printed.emplace_back(w.text.toInt(), g11_.Row(w));
    }
    ASSERT_FALSE(printed.empty());
    // Each page starts with the next address on row 11.
    EXPECT_EQ(printed.front(), std::make_pair(expected, 11));
    if (printed.size() >= 4) {
      // The fourth point, if there is one, is on row 14, one row after the third.
      EXPECT_EQ(printed[3].second, 14);
    }
    // Addresses run on without gaps and one row apart.
    for (std::size_t i = 0; i < printed.size(); ++i) {
      EXPECT_EQ(printed[i].first, expected + static_cast<int>(i));
      EXPECT_EQ(printed[i].second, 11 + static_cast<int>(i));
    }
    EXPECT_LE(printed.back().second, rows - 3);
    // A page is left only when its next row would be R - 2.
    if (p + 1 < pages.size()) {
      // Every page but the last is full down to row rows - 3.
      EXPECT_EQ(printed.back().second, rows - 3);
    }
    expected += static_cast<int>(printed.size());
  }
  // Every address printed exactly once across the pages.
  EXPECT_EQ(expected, TGstPoints::kPointCount + 1);
}

// ---------------------------------------------------------------------------------------
// Repetitions

TEST_F(SiteReportTest, GroupBlocksAreTwentyRowsApartAndANewPageStartsBelowRowRMinus18) {
  // The page's height set so that the fourth block of a page starts exactly on R - 18,
  // or one row below it.
  struct Case {
    int extraRows;
    std::size_t perPage;
  };
  // extraRows 0 puts the fourth block exactly on R - 18, so four fit; -1 pushes it one row below,
  // so only three fit.
  const Case cases[] = {{0, 4}, {-1, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extraRows);
    // Seven groups, remade the same way in each case.
    for (int g = 1; g <= 7; ++g) MakeGroup(g, 1);
    // The page's margins are the printer choice's: a PDF file on A4 first.
    ::unsetenv("KORVANEX_PRINT_TO_PDF");
    // A4 through the printer choice, whose margins are then narrowed below.
    const ChosenPdfPaper paper(file_, QPageSize::A4);
    TPrintSite engine;
    // Cell heights in dots at both sizes, taken from the same engine.
    engine.SetFont(kArial, kNormalSize);
    const int h11 = engine.CellHeight();
    engine.SetFont(kArial, kSmallSize);
    const int h8 = engine.CellHeight();
    // The header's eight 11-pt rows counted in 8-pt rows by integer division: with h11 50 and h8
    // 36, 400 / 36 = 11.
    const int first = (8 * h11) / h8;
    // Three 20-row blocks put the fourth block's start at first + 60, and 18 more rows make that R
    // - 18 exactly when extraRows is 0.
    const int rows = first + 3 * 20 + 18 + c.extraRows;
    const double dotsPerMm = engine.Target().resolution / 25.4;
    const double top = engine.Target().layout.margins(QPageLayout::Millimeter).top();
    // Printable height in mm for rows and a half 8-pt rows, the half row keeping the engine's
    // count from rounding down: rows 100 with h8 36 at 600 dpi gives 3618 / 23.62, about 153 mm.
    const double height = (rows + 0.5) * h8 / dotsPerMm;
    // Side margins of 5 mm, the top kept, and a bottom margin taking the rest of A4's 297 mm.
    GlobalPrinter().setPageMargins(QMarginsF(5, top, 5, 297 - top - height), QPageLayout::Millimeter);
    // The engine reads the new margins here; the row check below proves it.
    engine.UpdatePrinterGeometry();
    const Grid g8 = GridOf(engine, kSmallSize);
    ASSERT_EQ(g8.rows, rows);

    const std::vector<pdf::Page> pages = Run(engine, [](TPrintSite& e) { e.PrintGroups(); });
    // Seven groups at perPage a page, rounded up: 2 pages for 4, 3 for 3.
    ASSERT_EQ(pages.size(), (7 + c.perPage - 1) / c.perPage);
    int next = 1;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      SCOPED_TRACE(testing::Message() << "page " << p + 1);
      EXPECT_EQ(HeaderTitle(pages[p], g11_), "REPETITIONS");
      const auto blocks = GroupBlocks(pages[p]);
      // Full pages hold perPage blocks; the last holds the groups left, 8 - next.
      ASSERT_EQ(blocks.size(), std::min<std::size_t>(c.perPage, 8 - static_cast<std::size_t>(next)));
      for (std::size_t j = 0; j < blocks.size(); ++j) {
        EXPECT_EQ(blocks[j].first, next++);
        // The j-th block on a page starts at first + 20 * j, and never below R - 18.
        EXPECT_EQ(blocks[j].second, first + 20 * static_cast<int>(j));
        EXPECT_LE(blocks[j].second, rows - 18);
      }
    }
  }
}

TEST_F(SiteReportTest, AZoneTriggeredGroupShowsItsZonesPointsAndTexts) {
  // Group 1 is zone-triggered and has a delay of "30".
  MakeGroup(1, 1, "Stairwell");
  Root().Groups()->GetGroup(0)->SetDelay("30");
  // Points 43, 52 and 45 put zones 3, 12 and 5 in use.
  for (int zone : {3, 12, 5}) MakePoint(40 + zone, 19, zone);
  // Zones 3 and 12 are in use and listed; zone 20 has no point, so it is left out.
  Zone(3).Groups()->Add(1);
  Zone(12).Groups()->Add(1);
  Zone(20).Groups()->Add(1);  // no point: not in use
  Point(5).Groups()->Add(1);  // not in use
  // Points 17 and 100 trigger the group; point 6 exists but is not in it.
  MakePoint(17, 19, 5).Groups()->Add(1);
  MakePoint(6, 19, 5);
  MakePoint(100, 19, 5).Groups()->Add(1);

  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGroups(); });
  ASSERT_EQ(pages.size(), 1U);
  const pdf::Page& page = pages[0];
  const int a = BlockRow(page, 1);
  TGroupe& group = *Root().Groups()->GetGroup(0);
  // The block's three columns: 3 to 26 on the left, 27 to 50 in the middle, 51 onward on the
  // right.
  EXPECT_EQ(RowText(page, g8_, a + 2, 27, 50), "Label : Stairwell");
  EXPECT_EQ(RowText(page, g8_, a + 3, 27, 50), "Activation delay : " + group.Delay() + " sec");
  EXPECT_EQ(RowText(page, g8_, a + 3, 3, 26), "Trigger type : " + group.TriggerTypeText());
  EXPECT_EQ(RowText(page, g8_, a + 2, 51), "Event : " + group.ZoneEventText());
  EXPECT_EQ(RowText(page, g8_, a + 3, 51), "Logic : " + group.ZoneLogicText());

  EXPECT_EQ(RowText(page, g8_, a + 5, 3, 22), "TRIGGERING ZONES");
  // Zones in number order, only those in use.
  EXPECT_EQ(CellTexts(page, g8_, a + 5, 3, 10), (Cells{"3", "12"}));
  EXPECT_EQ(RowText(page, g8_, a + 5, 51), "ACTIVATED POINTS");
  EXPECT_EQ(CellTexts(page, g8_, a + 5, 51, 13), (Cells{"17", "100"}));
}

TEST_F(SiteReportTest, ASignalTriggeredGroupShowsItsSignalOrEvent) {
  struct Case {
    int group;
    int sigEvt;
    const char* kind;
    const char* label;
    const char* pulse;
  };
  // Group 4 has no signal or event, so its rows stay empty; only signal event 20 shows the pulse
  // extension.
  const Case cases[] = {
      {1, 0, "TRIGGERING SIGNAL", "Fire Alarm LED", ""},
      {2, 20, "TRIGGERING EVENT", "Panel reset", "Reset pulse extension : 25 sec"},
      {3, 16, "TRIGGERING EVENT", "Buzzer on for alarm", ""},
      {4, -1, "", "", ""},
  };
  // Set once; it prints only on the block of the group tied to event 20.
  Root().PulseExtension()->SetText("25");
  for (const Case& c : cases) {
    MakeGroup(c.group, 2);
    // -1 leaves the group without any signal or event.
    if (c.sigEvt >= 0) Root().SigEvt()->GetSigEvt(c.sigEvt)->Groups()->Add(c.group);
  }
  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGroups(); });
  ASSERT_EQ(pages.size(), 1U);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    const int a = BlockRow(pages[0], c.group);
    EXPECT_EQ(RowText(pages[0], g8_, a + 5, 3, 22), c.kind);
    EXPECT_EQ(RowText(pages[0], g8_, a + 6, 3, 22), c.label);
    EXPECT_EQ(RowText(pages[0], g8_, a + 2, 51), c.pulse);
  }
}

TEST_F(SiteReportTest, CardRelaysAreTitledByTheCardType) {
  struct Case {
    int card;
    const char* title;
  };
  // Card type 0 has no card relays, so its block shows no card title.
  const Case cases[] = {{0, ""}, {1, "ACTIVATED Brenn RELAYS"}, {2, "ACTIVATED Orla RELAYS"}};
  MakeGroup(1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    TGstRelais& relays = *Root().Relais();
    relays.SetCardType(c.card);
    // Card relay 1 is added only when the card type has card relays.
    if (relays.CardCount() > 0) relays.CardRelay(1)->Groups()->Add(1);
    relays.OnBoardRelay(0)->Groups()->Add(1);
    const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGroups(); });
    ASSERT_EQ(pages.size(), 1U);
    const int a = BlockRow(pages[0], 1);
    EXPECT_EQ(RowText(pages[0], g8_, a + 5, 27, 50), "ACTIVATED ON BOARD RELAYS");
    // The number the on-board relay reports, printed in the first cell.
    EXPECT_EQ(CellTexts(pages[0], g8_, a + 5, 27, 1), Cells{std::to_string(relays.OnBoardRelay(0)->Number())});
    EXPECT_EQ(RowText(pages[0], g8_, a + 9, 27, 50), c.title);
    if (relays.CardCount() > 0) {
      EXPECT_EQ(CellTexts(pages[0], g8_, a + 9, 27, 2), Cells{std::to_string(relays.CardRelay(1)->Number())});
    }
  }
}

class SiteReportPanelTest : public SiteReportTest, public testing::WithParamInterface<int> {
 protected:
  // The panel type from the parameter goes to the fixture's constructor.
  SiteReportPanelTest() : SiteReportTest(static_cast<std::uint8_t>(GetParam())) {}
};

TEST_P(SiteReportPanelTest, BreakFunctionRelaysPrintOnThePanelTypesWithSecurity) {
  // Only panel types 3, 5 and 9 print the break-function table.
  const bool security = GetParam() == 3 || GetParam() == 5 || GetParam() == 9;
  // The break-function table comes after the on-board relays and the card's, which take
  // five rows with the twelve relays of card 1, four otherwise.
  struct Case {
    int card;
    int row;
  };
  // Card 0 puts the table where the card title would be, row 9; card 1 adds five rows, giving 14;
  // card 2 adds four, giving 13.
  const Case cases[] = {{0, 9}, {1, 14}, {2, 13}};
  MakeGroup(1, 1);
  // Breaking function 2 is tied to group 1 on every panel type.
  Root().Security()->Breaking(2)->Groups()->Add(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.card);
    Root().Relais()->SetCardType(c.card);
    const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGroups(); });
    ASSERT_EQ(pages.size(), 1U);
    const int a = BlockRow(pages[0], 1);
    EXPECT_EQ(RowText(pages[0], g8_, a + c.row, 27, 50), security ? "ACTIVATED BREAK FUNCTION RELAYS" : "");
    EXPECT_EQ(CellTexts(pages[0], g8_, a + c.row, 27, 1), security ? Cells{"2"} : Cells{});
    // Without security, "BREAK" appears nowhere on the page.
    EXPECT_EQ(pages[0].Find("BREAK").size(), security ? 1U : 0U);
  }
}

// Three panel types with security and three without.
INSTANTIATE_TEST_SUITE_P(PanelTypes, SiteReportPanelTest, testing::Values(3, 5, 9, 2, 7, 8));

// ---------------------------------------------------------------------------------------
// The line of sounders and the security functions

TEST_F(SiteReportTest, SounderSectionFollowsTheSounderLineMode) {
  struct Case {
    std::uint8_t mode;
    const char* title;
    const char* caption;
    const char* row10;
    const char* row12;
  };
  // Mode 0 prints only the header, with an empty title; modes 3 and 4 have no functional-mode row.
  const Case cases[] = {
      {0, "", "", "", ""},
      {1, "LINE OF SOUNDERS", "Line of sounders", "Fonctionnal mode : Direct Evacuation", "Delay : 02'30\""},
      {2, "LINE OF SOUNDERS", "Line of sounders", "Fonctionnal mode : Mode Hotel Evacuation",
       "Delay 1 : 05'00\" Delay 2 : 01'15\""},
      {3, "ALERT / EVAC FUNCTION", "Alert/evac function", "", "Delay 1 : 05'00\" Delay 2 : 01'15\""},
      {4, "ALERT OUTPUT", "Alert output", "", "Delay : 02'30\""},
  };
  // The plain delay shows in modes 1 and 4, the two hotel delays in modes 2 and 3.
  TLineSound& line = *Root().LineSound();
  line.delay = {2, 30};
  line.hotelDelay1 = {5, 0};
  line.hotelDelay2 = {1, 15};
  // Points put zones 3, 5 and 7 in use; only 3 and 7 are flagged, and flagged zone 9 has no point,
  // so it is left out.
  for (int zone : {3, 5, 7}) MakePoint(zone, 19, zone);
  Zone(3).SetZoneFlag(true);
  Zone(7).SetZoneFlag(true);
  Zone(9).SetZoneFlag(true);  // no point: not in use

  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    line.mode = c.mode;
    TPrintSite engine;
    // The title and caption are known before anything is printed.
    EXPECT_EQ(engine.SounderSectionTitle(), c.title);
    EXPECT_EQ(engine.SounderSectionCaption(), c.caption);
    const std::vector<pdf::Page> pages = Run(engine, [](TPrintSite& e) { e.PrintSounderLine(); });
    ASSERT_EQ(pages.size(), 1U);
    const pdf::Page& page = pages[0];
    EXPECT_EQ(HeaderTitle(page, g11_), c.title);
    EXPECT_EQ(RowText(page, g11_, 10), c.row10);
    EXPECT_EQ(RowText(page, g11_, 12), c.row12);
    if (c.mode == 0) {
      // The header alone.
      EXPECT_TRUE(WordsIn(page, g11_, 8, g11_.rows - 1, 1, 1000).empty());
    } else {
      EXPECT_EQ(RowText(page, g11_, 15), "TRIGGERING ZONES");
      // The cells start at column 2.
      EXPECT_EQ(CellTexts(page, g11_, 15, 2, 10), (Cells{"3", "7"}));
    }
  }
}

TEST_F(SiteReportTest, DurationsAreMinutesApostropheSecondsQuote) {
  // Minutes and seconds are each padded to two digits.
  EXPECT_EQ(TPrintSite::DurationText({0, 4}), "00'04\"");
  EXPECT_EQ(TPrintSite::DurationText({12, 59}), "12'59\"");
}

class SiteReportSecurityTest : public SiteReportTest {
 protected:
  // Panel type 3, one of the types that print security.
  SiteReportSecurityTest() : SiteReportTest(3) {}
};

TEST_F(SiteReportSecurityTest, DisabledFunctionsSayDisabledInPlainText) {
  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintSecurity(); });
  ASSERT_EQ(pages.size(), 1U);
  const pdf::Page& page = pages[0];
  EXPECT_EQ(HeaderTitle(page, g11_), "SECURITY SETTINGS");
  const char* titles[] = {"AMU", "BREAKING FUNCTION 1", "BREAKING FUNCTION 2"};
  for (int b = 0; b < 3; ++b) {
    SCOPED_TRACE(b);
    // The three functions are 25 size-8 rows apart, titled from row 15, with "Disabled" two rows
    // under each title.
    EXPECT_EQ(RowText(page, g8_, 15 + 25 * b), titles[b]);
    EXPECT_EQ(RowText(page, g8_, 17 + 25 * b), "Disabled");
  }
  // Each "Disabled" word is plain, not bold.
  for (const pdf::Word& w : page.Find("Disabled")) EXPECT_FALSE(LooksBold(w, kSmallSize));
}

TEST_F(SiteReportSecurityTest, EnabledFunctionsShowTheirDelaysAndTriggeringPoints) {
  // Points 4 and 9 select the first function, 9 and 12 the second, 13 the third; point 20 is not
  // created, so it is not in use.
  MakePoint(4, 2, 1).SetEvacuation(1, true);
  TPoints& both = MakePoint(9, 2, 1);
  both.SetEvacuation(1, true);
  both.SetEvacuation(2, true);
  MakePoint(12, 2, 1).SetEvacuation(2, true);
  MakePoint(13, 2, 1).SetEvacuation(3, true);
  Point(20).SetEvacuation(1, true);  // not in use
  TSecurity& security = *Root().Security();
  // The first function shows its delay and duration; breaking function 1 is enabled with a delay
  // only.
  security.Evacuation()->SetTime({1, 30});
  security.Evacuation()->SetDuration({10, 0});
  security.Breaking(1)->SetEnabled(true);
  security.Breaking(1)->SetTime({0, 45});

  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintSecurity(); });
  ASSERT_EQ(pages.size(), 1U);
  const pdf::Page& page = pages[0];
  // Settings take columns 1 to 31 and the points table starts at column 32.
  EXPECT_EQ(RowText(page, g8_, 17, 1, 31), "Delay : 01'30\" Duration : 10'00\"");
  EXPECT_EQ(RowText(page, g8_, 17, 32), "TRIGGERING POINTS");
  EXPECT_EQ(CellTexts(page, g8_, 17, 32, 13), (Cells{"4", "9"}));
  EXPECT_EQ(RowText(page, g8_, 42, 1, 31), "Delay : 00'45\"");
  EXPECT_EQ(CellTexts(page, g8_, 42, 32, 13), (Cells{"9", "12"}));
  // Breaking function 2 is off although a point selects it.
  EXPECT_EQ(RowText(page, g8_, 67), "Disabled");
}

// ---------------------------------------------------------------------------------------
// General parameters

TEST_F(SiteReportTest, AnUnusedCarryInputPrintsOnlyNotUsedInBold) {
  // Carry input 2 is used; carry input 1 keeps its defaults.
  TCarInpDDS& used = *Root().CarryInput2();
  used.function = 2;
  used.normallyActive = true;
  used.SetLabel("Door");
  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGeneral(); });
  ASSERT_EQ(pages.size(), 1U);
  const pdf::Page& page = pages[0];
  // The Contact field starts at the page's middle column.
  const int half = g11_.columns / 2;

  EXPECT_EQ(RowText(page, g11_, 17), "CARRY INPUT 1");
  EXPECT_EQ(RowText(page, g11_, 19), "Not used");
  EXPECT_EQ(RowText(page, g11_, 20), "");
  // Every word of "Not used" is bold, and the row after it is empty.
  for (const pdf::Word& w : WordsIn(page, g11_, 19, 19, 1, 1000)) EXPECT_TRUE(LooksBold(w)) << w.text.toStdString();

  EXPECT_EQ(RowText(page, g11_, 23), "CARRY INPUT 2");
  EXPECT_EQ(RowText(page, g11_, 25, 1, half - 1), "Type : Panel reset");
  EXPECT_EQ(RowText(page, g11_, 25, half), "Contact : Normally Active");
  EXPECT_EQ(RowText(page, g11_, 26), "Label : Door");
  const std::vector<pdf::Word> type = WordsIn(page, g11_, 25, 25, 1, half - 1);
  // "Type", ":", "Panel" and "reset": the label is plain and the value bold.
  ASSERT_EQ(type.size(), 4U);
  EXPECT_FALSE(LooksBold(type[0]));
  EXPECT_TRUE(LooksBold(type[2]));
}

TEST_F(SiteReportTest, DayNightPrintsDisabledInBoldOrItsTwoTimes) {
  struct Case {
    bool enabled;
    const char* left;
    const char* right;
    bool bold;
  };
  // Disabled prints one bold word; enabled prints both times in plain text.
  const Case cases[] = {{false, "Disabled", "", true}, {true, "Startup time : 06:30", "End time : 22:15", false}};
  TDayNightF& dayNight = *Root().DayNight();
  dayNight.start = {6, 30};
  dayNight.end = {22, 15};
  const int half = g11_.columns / 2;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.enabled);
    dayNight.enabled = c.enabled;
    const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGeneral(); });
    ASSERT_EQ(pages.size(), 1U);
    // Both halves of row 31.
    EXPECT_EQ(RowText(pages[0], g11_, 31, 1, half - 1), c.left);
    EXPECT_EQ(RowText(pages[0], g11_, 31, half), c.right);
    // The first word of row 31, wherever it starts in columns 1 or 2.
    const std::vector<pdf::Word> first = WordsIn(pages[0], g11_, 31, 31, 1, 2);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(LooksBold(first[0]), c.bold);
  }
}

TEST_F(SiteReportTest, CombinedRepeatsTheMulticriteriaThreshold) {
  // Optical 5 prints "--" and multicriteria 1 prints "++", each followed by its number; the
  // combined row copies the multicriteria value.
  TAlarmThresholds& t = *Root().Thresholds();
  t.optical = 5;
  t.multicriteria = 1;
  const std::vector<pdf::Page> pages = Print([](TPrintSite& e) { e.PrintGeneral(); });
  ASSERT_EQ(pages.size(), 1U);
  EXPECT_EQ(RowText(pages[0], g11_, 35), "Optical : -- (5)");
  EXPECT_EQ(RowText(pages[0], g11_, 38), "Multicriteria : ++ (1)");
  EXPECT_EQ(RowText(pages[0], g11_, 39), "Combined : ++ (1)");
}

TEST_F(SiteReportTest, LongRemarksGoOnUnderTheSameTitleWithNoLineLost) {
  // Rows 50 to R - 3 take the first lines.
  const int fit = g11_.rows - 3 - 50 + 1;
  struct Case {
    int lines;
    bool blankSecond;
    std::size_t pages;
  };
  // Exactly fit lines stay on one page; one more goes on to a second; 31 lines with a blank second
  // line need two as well.
  const Case cases[] = {{fit, false, 1}, {fit + 1, false, 2}, {31, true, 2}};
  ASSERT_LT(fit + 1, 31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Cells named;
    std::string text;
    for (int i = 1; i <= c.lines; ++i) {
      // Lines named R01, R02 and so on, separated by CR LF; the blank second line is an extra CR
      // LF after R01.
      named.push_back(QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')).toStdString());
      text += (i > 1 ? "\r\n" : "") + named.back();
      if (i == 1 && c.blankSecond) text += "\r\n";
    }
    Root().ParamsGen()->Remarks()->SetText(text);
    // Guards against a field that stores fewer characters than given, which would make the cases
    // meaningless.
    ASSERT_EQ(Root().ParamsGen()->Remarks()->Text(), text) << "the field cuts the remarks";

    const std::vector<pdf::Page> pages = Print([](TPrintSite& e) {
      e.PrintGeneral();
      e.PrintSummary();
    });
    // The remarks pages plus the summary.
    ASSERT_EQ(pages.size(), c.pages + 1);
    static const QRegularExpression remark("^R\\d\\d$");
    Cells printed;
    for (std::size_t p = 0; p < c.pages; ++p) {
      SCOPED_TRACE(testing::Message() << "page " << p + 1);
      const pdf::Page& page = pages[p];
      EXPECT_EQ(HeaderTitle(page, g11_), "GENERAL PARAMETERS");
      EXPECT_EQ(RowText(page, g11_, g11_.rows), PageText(p + 1));
      std::vector<int> rows;
      for (const pdf::Word& w : WordsIn(page, g11_, 1, 1000, 1, 1000)) {
        if (!remark.match(w.text).hasMatch()) continue;
        printed.push_back(w.text.toStdString());
        rows.push_back(g11_.Row(w));
      }
      ASSERT_FALSE(rows.empty());
      // The first page's remarks start on row 50; a continuation page starts on row 10 under the
      // same title.
      EXPECT_EQ(rows.front(), p == 0 ? 50 : 10);
      EXPECT_LE(rows.back(), g11_.rows - 3);
      for (std::size_t i = 1; i < rows.size(); ++i) {
        // The blank second line keeps its row.
        const int step = p == 0 && i == 1 && c.blankSecond ? 2 : 1;
        EXPECT_EQ(rows[i] - rows[i - 1], step) << "after row " << rows[i - 1];
      }
    }
    // Every line printed once and in order.
    EXPECT_EQ(printed, named);
    EXPECT_EQ(HeaderTitle(pages[c.pages], g11_), "SITE SUMMARY");
  }
}


TEST_F(SiteReportTest, EmptyRemarksPrintNoLineAndOpenNoPage) {
  // A paper whose general page holds the remarks' title but not their first row.
  ::unsetenv("KORVANEX_PRINT_TO_PDF");
  const ChosenPdfPaper chosen(file_, QPageSize::A4);
  // A 230-mm-high page, so that R - 3 falls just before row 50: 48 < R and R - 3 < 50 leave R from
  // 49 to 52.
  GlobalPrinter().setPageSize(QPageSize(QSizeF(210, 230), QPageSize::Millimeter));
  TPrintSite probe;
  const Grid g = GridOf(probe, kNormalSize);
  ASSERT_TRUE(g.rows > 48 && g.rows - 3 < 50) << g.rows << " rows";
  // This paper is accepted, so the cases test the remarks alone.
  ASSERT_EQ(probe.PaperRefusal(), QString());

  struct Case {
    const char* remarks;
    std::size_t pages;
  };
  // Blank lines at the end are no remarks either; a line of text still goes on.
  const Case cases[] = {{"", 1}, {"\r\n \r\n", 1}, {"R01\r\n\r\n", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.remarks);
    Root().ParamsGen()->Remarks()->SetText(c.remarks);
    const std::vector<pdf::Page> pages = Print([](TPrintSite& e) {
      e.PrintGeneral();
      e.PrintSummary();
    });
    ASSERT_EQ(pages.size(), c.pages + 1);
    // The title "Remarks :" prints on row 48 in every case.
    EXPECT_EQ(RowText(pages[0], g, 48), "Remarks :");
    if (c.pages == 2) {
      EXPECT_EQ(HeaderTitle(pages[1], g), "GENERAL PARAMETERS");
      EXPECT_EQ(RowText(pages[1], g, 10), "R01");
    }
    EXPECT_EQ(HeaderTitle(pages.back(), g), "SITE SUMMARY");
  }
}

// ---------------------------------------------------------------------------------------
// The paper

TEST_F(SiteReportTest, APaperTooSmallForTheGeneralPageIsRefused) {
  // Five points of types 20, 21, 19, 20, 21 in zones 1 to 5, plus sounder mode 1, filling the
  // general, sounder and summary pages.
  for (int a = 1; a <= 5; ++a) MakePoint(a, 19 + a % 3, a);
  Root().LineSound()->mode = 1;
  // Four papers print; A5 and B6 are refused, with a stated need of 214 mm.
  ExpectPapers(
      {
          {"A4", QPageSize::A4, 0},
          {"Letter / ANSI A", QPageSize::Letter, 0},
          {"B5", QPageSize::B5, 0},
          {"Executive (7.5 x 10 in)", QPageSize::Executive, 0},
          {"A5", QPageSize::A5, 214},
          {"B6", QPageSize::B6, 214},
      },
      [](TPrintSite& e) {
        e.PrintGeneral();
        e.PrintSounderLine();
        e.PrintSummary();
      });
}

TEST_F(SiteReportSecurityTest, APaperTooSmallForTheSecurityPageIsRefused) {
  // Every function on, the last point in each table: the page's lowest texts.
  TPoints& last = MakePoint(TGstPoints::kPointCount, 2, 1);
  for (int n = 1; n <= 3; ++n) last.SetEvacuation(n, true);
  Root().Security()->Breaking(1)->SetEnabled(true);
  Root().Security()->Breaking(2)->SetEnabled(true);
  // A4, Letter and Legal print; the smaller three are refused with 266 mm, more than the general
  // page needs.
  ExpectPapers(
      {
          {"A4", QPageSize::A4, 0},
          {"Letter / ANSI A", QPageSize::Letter, 0},
          {"Legal", QPageSize::Legal, 0},
          {"Executive (7.25 x 10.5 in)", QPageSize::ExecutiveStandard, 266},
          {"JIS B5", QPageSize::JisB5, 266},
          {"A5", QPageSize::A5, 266},
      },
      [](TPrintSite& e) {
        e.PrintGeneral();
        e.PrintSecurity();
        e.PrintSummary();
      });
}
