/*
 * Prints the site report: a header on every page, then sections for general parameters, points,
 * zones, the sounder line, security settings, groups and a summary, each placed on a grid of cells
 * of the current font. Every page is opened through NewPage. On the report's first page it checks
 * the paper with PaperRefusal before anything is output; on every page it draws the header, whose
 * data signature is computed once per report. Each TGiv class gives, for each index, either the
 * number of a zone, point, relay or break function that belongs to a group or selection, or an
 * empty text. DrawCellRow prints these as number grids. The remarks, points, zones and groups open
 * further pages when their rows run out.
 */
#include "printing/ZvoPrintSite.h"

#include <QDate>
#include <QFont>
#include <QLocale>
#include <QPageSize>
#include <QRect>
#include <QRegularExpression>
#include <QSizeF>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/Contexte.h"
#include "model/Crc16.h"
#include "model/Groupes.h"
#include "model/Lignes.h"
#include "model/ParamsGen.h"
#include "model/Points.h"
#include "model/Projet.h"
#include "model/Relais.h"
#include "model/Security.h"
#include "model/SigEvt.h"
#include "model/SiteSettings.h"
#include "model/Zavo.h"
#include "model/Zones.h"
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "shell/UiText.h"

namespace {

const QString kFont = QStringLiteral("Arial");
constexpr int kFontSize = 11;
constexpr int kSmallFontSize = 8;
constexpr int kTitleFontSize = 12;
constexpr int kHeaderPen = 5;
// How far a text box's clip stays inside the text's line, top and bottom (DrawTextBox).
constexpr int kTextInset = 5;
// First row of a page's tables, under the header.
constexpr int kTableRow = 10;
constexpr int kCellsPerRow = 10;
constexpr int kCellColumns = 2;
// Rows the sections place at fixed places, which the paper must hold (PaperRefusal).
// General parameters: the remarks' title, then the remarks, which go on to further pages.
constexpr int kRemarksTitleRow = 48;
constexpr int kRemarksRow = 50;
// A table keeps its last three rows free (PrintPoints, PrintZones).
constexpr int kTableFreeRows = 3;
// The summary's list of point types, and its last title that far under the list's end.
constexpr int kSummaryListRow = 17;
constexpr int kSummaryTail = 6;
// A framed block of the security settings or of a group, in the small font.
constexpr int kBlockRows = 18;
constexpr int kSecurityRow = 15;
constexpr int kSecurityStep = 25;
constexpr int kSecurityBlocks = 3;

QString Ansi(const std::string& text) { return FromAnsi(text); }

QString Number(int n) { return QString::number(n); }

// Gives an empty text rather than "0" for a slot that does not qualify, so a grid shows only
// qualifying numbers.
QString Blank(bool shown, int n) { return shown ? Number(n) : QString(); }

struct SounderSection {
  const char* title;    // on paper
  const char* caption;  // in the section list
};

// By the sounder-line mode; mode 0 (not used) has neither.
SounderSection SounderTexts(int mode) {
  // Modes 1 and 2 share one title. PrintSounderLine also chooses which delays to print by this
  // mode.
  switch (mode) {
    case 1:
    case 2: return {"LINE OF SOUNDERS", "Line of sounders"};
    case 3: return {"ALERT / EVAC FUNCTION", "Alert/evac function"};
    case 4: return {"ALERT OUTPUT", "Alert output"};
    default: return {"", ""};
  }
}

// The first group block's row in the small font: under the header's eight rows of the
// normal font.
int GroupsFirstRow(int normalHeight, int smallHeight) { return (8 * normalHeight) / smallHeight; }

// Counts of 0 and 1 take the singular and larger counts the plural: 0 gives "0 DECLARED POINT".
QString Counted(int count, const char* singular, const char* plural) {
  return Number(count) + QLatin1String(count > 1 ? plural : singular);
}

}  // namespace

// Covers 99 zone slots. A slot shows its zone number when the zone exists, is used and has a
// nonzero zone flag.
TGivZonActLDS::TGivZonActLDS(const TGstZones& zones) : TGetTabVal(99), zones_(zones) {}

QString TGivZonActLDS::GetText(int index) const {
  TZones* zone = zones_.GetZone(index);
  return Blank(zone && zone->IsUsed() && zone->ZoneFlag() != 0, zone ? zone->Number() : 0);
}

TGivZonActGrp::TGivZonActGrp(const TGstZones& zones, int group) : TGetTabVal(99, group), zones_(zones) {}

// A zone qualifies when it is used and its group set contains this group's number.
QString TGivZonActGrp::GetText(int index) const {
  TZones* zone = zones_.GetZone(index);
  return Blank(zone && zone->IsUsed() && zone->Groups()->Contains(group_), zone ? zone->Number() : 0);
}

TGivGrpActDet::TGivGrpActDet(const TGstPoints& points, int group)
    : TGetTabVal(TGstPoints::kPointCount, group), points_(points) {}

// Runs over the whole point table and shows each used point's address when its groups contain this
// group.
QString TGivGrpActDet::GetText(int index) const {
  TPoints* point = points_.GetPoint(index);
  return Blank(point && point->IsUsed() && point->Groups()->Contains(group_), point ? point->Address() : 0);
}

// Sized by the on-board relays; TGivGrpActRxR below does the same over the card relays.
TGivGrpActCmR::TGivGrpActCmR(const TGstRelais& relays, int group)
    : TGetTabVal(relays.OnBoardCount(), group), relays_(relays) {}

QString TGivGrpActCmR::GetText(int index) const {
  TRelais* relay = relays_.OnBoardRelay(index);
  return Blank(relay && relay->IsUsed() && relay->Groups()->Contains(group_), relay ? relay->Number() : 0);
}

TGivGrpActRxR::TGivGrpActRxR(const TGstRelais& relays, int group)
    : TGetTabVal(relays.CardCount(), group), relays_(relays) {}

QString TGivGrpActRxR::GetText(int index) const {
  TRelais* relay = relays_.CardRelay(index);
  return Blank(relay && relay->IsUsed() && relay->Groups()->Contains(group_), relay ? relay->Number() : 0);
}

TGivGrpActBrk::TGivGrpActBrk(const TSecurity& security, int group) : TGetTabVal(2, group), security_(security) {}

QString TGivGrpActBrk::GetText(int index) const {
  // Index 0 and 1 map to breaking functions 1 and 2.
  TFoncBrk* function = security_.Breaking(index + 1);
  return Blank(function->Groups()->Contains(group_), function->Number());
}

TGivPtsActSel::TGivPtsActSel(const TGstPoints& points, int selection)
    : TGetTabVal(TGstPoints::kPointCount), points_(points), selection_(selection) {}

// selection_ chooses which of the point's evacuation flags is read.
QString TGivPtsActSel::GetText(int index) const {
  TPoints* point = points_.GetPoint(index);
  return Blank(point && point->IsUsed() && point->Evacuation(selection_), point ? point->Address() : 0);
}

// Throws before the root is read when no site is open, so every member below has a database behind
// it.
TPrintSite::TPrintSite() : context_(&GetContexte()), database_(CurrentDatabase()) {
  if (!database_) throw std::logic_error("no site is open");
  root_ = database_->Root();
  params_ = root_->ParamsGen();
  // The print job's name, a PDF file's title.
  SetDocName(QString::fromStdString(SiteFileName(*database_)));
}

void TPrintSite::NewPage(const QString& title) {
  if (PageCount() == 0) {
    // Before the job is opened: a refused paper leaves no file and no half report behind.
    const QString refusal = PaperRefusal();
    if (!refusal.isEmpty()) throw platform::Exception(ToAnsi(refusal));
    // Each report computes its signature again, so a site changed between two prints shows its
    // current signature.
    signature_.clear();
  }
  // The base opens the page and keeps the title; the header then draws on it and reads that title.
  TZvoPrint::NewPage(title);
  PrintHeader();
}

// The security section needs both the variant and enabled security; PaperRefusal uses the same
// test to decide whether to reserve its rows.
bool TPrintSite::PrintsSecurity() const {
  return context_->IsFscCieVariant() && root_->Security()->IsEnabled();
}

QString TPrintSite::PaperRefusal() {
  // The caller's font is saved and put back before the size checks return, because the checks
  // switch between the report's two font sizes.
  const QFont font = Font();
  SetFont(kFont, kFontSize);
  const int h = CellHeight();
  // Nothing may reach into the page number's row, the last whole one (PrintHeader).
  const int limit = (Rows() - 1) * h;
  platform::StringList summary;
  root_->Points()->FillTypeSummary(summary);
  // A type summary of 5 lines needs 17 + 5 + 6 = 28 rows, down to the summary's last title.
  const int summaryRows = kSummaryListRow + static_cast<int>(summary.Lines().size()) + kSummaryTail;
  // Sections that go on to further pages need a table's heading and one row under it, over
  // the free rows a table keeps (the page number's among them).
  int needed = std::max({kRemarksTitleRow, summaryRows, kTableRow + kTableFreeRows}) * h;
  SetFont(kFont, kSmallFontSize);
  const int small = CellHeight();
  // Group blocks are measured in small-font rows. With line heights of 40 and 30 dots, the first
  // block starts at 8 × 40 / 30 = 10, so one block needs (10 + 18) × 30 dots.
  needed = std::max(needed, (GroupsFirstRow(h, small) + kBlockRows) * small);
  if (PrintsSecurity()) {
    // The third security block starts at row 15 + 25 × 2 = 65, and its frame ends at row 65 + 18 −
    // 1 = 82 of the small font.
    needed = std::max(needed, (kSecurityRow + kSecurityStep * (kSecurityBlocks - 1) + kBlockRows - 1) * small);
  }
  Font() = font;
  if (needed <= limit) return {};

  // The least printable area whose page number row starts under the needed rows.
  const int rows = (needed + h - 1) / h + 1;
  // Rounded up to whole millimetres: 47 × 50 = 2350 dots at 11.8 dots per mm is 199.2, which
  // reports as 200 mm.
  const auto mm = static_cast<int>(std::ceil(static_cast<float>(rows * h) / DotsPerMmY()));
  // The paper is named by matching its size, with some tolerance, against the standard page sizes.
  const QString paper =
      QPageSize(QSizeF(PaperWidthMm(), PaperHeightMm()), QPageSize::Millimeter, QString(), QPageSize::FuzzyMatch)
          .name();
  return QStringLiteral("The paper %1 is too small for the site report: it needs a printable height of at least %2 mm.")
      .arg(paper)
      .arg(mm);
}

QString TPrintSite::SignatureText() {
  // Computed on first use and reused by every later header. NewPage clears it on a report's first
  // page.
  if (signature_.isEmpty()) signature_ = QString::fromStdString(TCrc16DDS::SignatureText(*root_));
  return signature_;
}

QString TPrintSite::DurationText(TTimeHM t) {
  // Two-digit hours and minutes: 1 hour 5 minutes prints 01'05".
  return QStringLiteral("%1'%2\"").arg(t.hour, 2, 10, QLatin1Char('0')).arg(t.minute, 2, 10, QLatin1Char('0'));
}

QString TPrintSite::SounderSectionTitle() const { return QLatin1String(SounderTexts(root_->LineSound()->mode).title); }

QString TPrintSite::SounderSectionCaption() const {
  return QLatin1String(SounderTexts(root_->LineSound()->mode).caption);
}

void TPrintSite::PrintHeader() {
  const bool bold = Font().bold();
  const int size = Font().pointSize();
  const int pen = PenWidth();
  SetFont(kFont, kFontSize);
  SetPenWidth(kHeaderPen);
  const int w = CellWidth();
  const int h = CellHeight();
  const int c = Columns();
  // k and m split the width into three compartments: with 60 columns, k = 24 and m = 40.
  const int k = c * 8 / 20;
  const int m = c - c / 3;

  // An outer frame, then a frame from column k over m − k columns whose sides divide the left,
  // middle and right compartments.
  DrawCellFrame(1, 2, h / 2, 0, 5, c - 1);
  DrawCellFrame(k, 2, h / 2, 0, 5, m - k);

  // The insides of the three compartments, within their frames' lines: a long site name
  // or a long version stops at its frame rather than running over the title.
  const int top = h / 2 + h;
  const int leftEdge = w / 2;
  const int middleEdge = w * (k - 1) + w / 2;
  const int rightEdge = w * (m - 1) + w / 2;
  const int outerEdge = w / 2 + w * (c - 1);
  const auto inside = [top, h](int left, int right) {
    return QRect(left, top, right - left, 5 * h).adjusted(kHeaderPen, kHeaderPen, -kHeaderPen, -kHeaderPen);
  };
  const QRect leftPart = inside(leftEdge, middleEdge);
  const QRect middlePart = inside(middleEdge, rightEdge);
  const QRect rightPart = inside(rightEdge, outerEdge);
  // Unframed DrawTextBox at (x, y), its text clipped to the compartment too.
  const auto text = [this](const QRect& part, int x, int y, const QString& s) {
    // The clip is one text line tall, kept kTextInset inside it top and bottom, and cut to the
    // compartment.
    DrawClipped(s, x, y, QRect(part.left(), y + kTextInset, part.width(), CellHeight() - 2 * kTextInset) & part);
  };
  const auto textAt = [&text, w, h](const QRect& part, int column, int row, const QString& s) {
    text(part, w * (column - 1), h * (row - 1), s);
  };

  const QString editor = Ansi(params_->EditorName()->Text());
  textAt(leftPart, 2, 3, QStringLiteral("File name : %1").arg(QString::fromStdString(SiteFileName(*database_))));
  textAt(leftPart, 2, 4, QStringLiteral("Site name : %1").arg(Ansi(params_->SiteName()->Text())));
  textAt(leftPart, 2, 5, QStringLiteral("Data index : %1").arg(Ansi(params_->DataIndex()->Text())));
  // Here an empty editor name prints as "unknown"; the general parameters page prints it as it is.
  textAt(leftPart, 2, 6, QStringLiteral("Editor name : %1").arg(editor.isEmpty() ? QStringLiteral("unknown") : editor));

  const platform::LocalDateTime now = platform::Now();
  // The print date, in the system locale's short form.
  const QString date = QLocale::system().toString(QDate(now.year, now.month, now.day), QLocale::ShortFormat);
  textAt(rightPart, m + 1, 3, QStringLiteral("Software Version %1").arg(Ansi(context_->VersionText())));
  textAt(rightPart, m + 1, 4, QStringLiteral("Printed  %1").arg(date));
  textAt(rightPart, m + 1, 5, QStringLiteral("Datas sign : %1h").arg(SignatureText()));

  // Placed on the last whole row of the clip, the row PaperRefusal keeps free of all other
  // content.
  DrawTextAligned(kCentre, ClipBottom() / h, false, QStringLiteral("Page %1").arg(PageCount()));

  // The title prints in bold at the title size. Afterwards only bold, point size and pen are put
  // back, not the family that SetFont above replaced.
  SetBold(true);
  Font().setPointSize(kTitleFontSize);
  // Centres the title on the middle compartment, which starts half a cell left of column k and
  // spans m − k cells.
  const int x = ((m - k) * w) / 2 + k * w - w / 2 - TextWidth(Title()) / 2;
  text(middlePart, x, (7 * h) / 2, Title());

  SetBold(bold);
  Font().setPointSize(size);
  SetPenWidth(pen);
}

void TPrintSite::PrintGeneral() {
  // Opening the page first means a refused paper throws before this section draws anything.
  NewPage(QStringLiteral("GENERAL PARAMETERS"));
  SetFont(kFont, kFontSize);
  // Values on the right-hand side start at the middle column.
  const int half = Columns() / 2;
  TParamsGen& p = *params_;

  DrawTextAt(2, 10, true, QStringLiteral("PANEL PARAMETERS"));
  DrawLabelValue(2, 12, Ansi(p.SiteName()->Text()), QStringLiteral("Site name : "));
  DrawLabelValue(2, 13, Ansi(root_->Lignes()->PluralTitle()), QStringLiteral("Detection mode : "));
  DrawLabelValue(half, 13, Ansi(p.AccessCode2()->Text()), QStringLiteral("Access code level 2 : "));
  DrawLabelValue(2, 14, Ansi(root_->Relais()->CardTypeText()), QStringLiteral("Optional card : "));
  DrawLabelValue(half, 14, Ansi(p.AccessCode3()->Text()), QStringLiteral("Access code level 3 : "));

  const TCarInpDDS* inputs[] = {root_->CarryInput1(), root_->CarryInput2()};
  for (int i = 0; i < 2; ++i) {
    const TCarInpDDS& input = *inputs[i];
    // Each carry input takes six rows: input 1 at row 17, input 2 at row 23.
    const int row = 17 + 6 * i;
    DrawTextAt(2, row, true, QStringLiteral("CARRY INPUT %1").arg(i + 1));
    // Function 0 prints only its function text, in bold, with no type, contact or label.
    if (input.function == 0) {
      SetBold(true);
      DrawTextAt(2, row + 2, false, Ansi(input.FunctionText()));
      SetBold(false);
      continue;
    }
    DrawLabelValue(2, row + 2, Ansi(input.FunctionText()), QStringLiteral("Type : "));
    DrawLabelValue(half, row + 2, Ansi(input.StateText()), QStringLiteral("Contact : "));
    DrawLabelValue(2, row + 3, Ansi(input.label), QStringLiteral("Label : "));
  }

  const TDayNightF& dayNight = *root_->DayNight();
  DrawTextAt(2, 29, true, QStringLiteral("DAY/NIGHT FUNCTION"));
  if (dayNight.enabled) {
    DrawLabelValue(2, 31, QString::fromStdString(TimeToStr(dayNight.start)), QStringLiteral("Startup time : "));
    DrawLabelValue(half, 31, QString::fromStdString(TimeToStr(dayNight.end)), QStringLiteral("End time : "));
  } else {
    SetBold(true);
    DrawTextAt(2, 31, false, QStringLiteral("Disabled"));
    SetBold(false);
  }

  const TAlarmThresholds& t = *root_->Thresholds();
  DrawTextAt(2, 34, true, QStringLiteral("ALARM THRESHOLDS SETTING"));
  DrawLabelValue(2, 35, Ansi(t.OpticalText()), QStringLiteral("Optical : "));
  DrawLabelValue(2, 36, Ansi(t.StaticHeatText()), QStringLiteral("Static heat : "));
  DrawLabelValue(2, 37, Ansi(t.RateOfRiseText()), QStringLiteral("Rate of rise : "));
  DrawLabelValue(2, 38, Ansi(t.MulticriteriaText()), QStringLiteral("Multicriteria : "));
  DrawLabelValue(2, 39, Ansi(t.MulticriteriaText()), QStringLiteral("Combined : "));
  DrawLabelValue(2, 40, Ansi(t.AirSamplingText()), QStringLiteral("Air sampling Fire localization : "));

  DrawTextAt(2, 44, true, QStringLiteral("SITE INFORMATION"));
  DrawLabelValue(2, 45, Ansi(p.EditorName()->Text()), QStringLiteral("Editor name : "));
  DrawLabelValue(2, 46, Ansi(p.Localisation()->Text()), QStringLiteral("Localization : "));
  DrawLabelValue(2, 47, Ansi(p.DataIndex()->Text()), QStringLiteral("Data index : "));
  DrawTextAt(2, kRemarksTitleRow, false, QStringLiteral("Remarks : "));

  // Long remarks go on under the same title rather than past the page's last rows.
  QStringList lines = Ansi(p.Remarks()->Text()).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
  // Blank lines at the end print nothing and must not open a page of their own.
  while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
  // The last row a remark may use, leaving the table's free rows. A continued page has an empty
  // title and resumes at kTableRow under its header.
  const int last = Rows() - kTableFreeRows;
  int row = kRemarksRow;
  for (const QString& line : lines) {
    if (row > last) {
      NewPage(QString());
      row = kTableRow;
    }
    DrawTextAt(2, row++, false, line);
  }
}

void TPrintSite::PrintPoints() {
  SetFont(kFont, kFontSize);
  const TGstPoints& points = *root_->Points();
  // The grid of the section's font, which every page's header gives back.
  const int rows = Rows();
  const int c = Columns();
  // Starting at the page's row count makes the first used point open the first page; with no used
  // point no page opens.
  int row = rows;
  for (int i = 0; i < TGstPoints::kPointCount; ++i) {
    TPoints* point = points.GetPoint(i);
    if (!point->IsUsed()) continue;
    // A page opens when the next row would enter the free rows. With 60 rows, points fill rows 11
    // to 57, which is 47 per page.
    if (row + 1 > rows - kTableFreeRows) {
      NewPage(QStringLiteral("POINTS"));
      DrawCell(2, 5, true, QStringLiteral("Address"), kTableRow, kCentre);
      DrawCell(6, 11, true, QStringLiteral("Line/Loop"), kTableRow, kCentre);
      DrawCell(12, 14, true, QStringLiteral("Zone"), kTableRow, kCentre);
      DrawCell(15, 30, true, QStringLiteral("Identification"), kTableRow, kCentre);
      DrawCell(31, 34, true, QStringLiteral("Out. Act."), kTableRow, kCentre);
      DrawCell(35, c, true, QStringLiteral("Label"), kTableRow, kLeft);
      row = kTableRow;
    }
    ++row;
    DrawCell(2, 5, false, QStringLiteral("%1").arg(point->Address(), 3, 10, QLatin1Char('0')), row, kCentre);
    DrawCell(6, 11, false, Number(point->LineNumber()), row, kCentre);
    DrawCell(12, 14, false, Number(point->ZoneNumber()), row, kCentre);
    DrawCell(15, 30, false, Ansi(point->TypeName()), row, kCentre);
    DrawCell(31, 34, false, point->ActiveOutput() ? QStringLiteral("X") : QString(), row, kCentre);
    DrawCell(35, c, false, Ansi(point->Label()), row, kLeft);
  }
}

void TPrintSite::PrintZones() {
  SetFont(kFont, kFontSize);
  const TGstZones& zones = *root_->Zones();
  const int rows = Rows();
  // Starts past the limit like PrintPoints, so the first used zone opens the first page and no
  // used zone opens none.
  int row = rows;
  for (int i = 0; i < zones.Count(); ++i) {
    TZones* zone = zones.GetZone(i);
    if (!zone->IsUsed()) continue;
    if (row + 1 > rows - kTableFreeRows) {
      NewPage(QStringLiteral("ZONES"));
      DrawCell(2, 7, true, QStringLiteral("Number"), kTableRow, kCentre);
      DrawCell(8, 15, true, QStringLiteral("Mode"), kTableRow, kCentre);
      DrawCell(16, 28, true, QStringLiteral("Label"), kTableRow, kLeft);
      row = kTableRow;
    }
    ++row;
    DrawCell(2, 7, false, Number(zone->Number()), row, kCentre);
    DrawCell(8, 15, false, Ansi(zone->ModeText()), row, kCentre);
    DrawCell(16, 28, false, Ansi(zone->Label()), row, kLeft);
  }
}

void TPrintSite::PrintSounderLine() {
  NewPage(SounderSectionTitle());
  SetFont(kFont, kFontSize);
  const TLineSound& line = *root_->LineSound();
  // Mode 1 prints the mode text and one delay, mode 2 the mode text and two delays, mode 3 two
  // delays, and mode 4 one delay.
  if (line.mode == 1 || line.mode == 2) {
    DrawLabelValue(2, 10, Ansi(line.ModeText()), QStringLiteral("Fonctionnal mode : "));
  }
  if (line.mode == 1 || line.mode == 4) DrawLabelValue(2, 12, DurationText(line.delay), QStringLiteral("Delay : "));
  if (line.mode == 2 || line.mode == 3) {
    DrawLabelValue(2, 12, DurationText(line.hotelDelay1), QStringLiteral("Delay 1 : "));
    DrawLabelValue(14, 12, DurationText(line.hotelDelay2), QStringLiteral("Delay 2 : "));
  }
  // Mode 0 leaves the page with its header alone, under an empty title.
  if (line.mode != 0) {
    DrawCellRow(2, 15, TGivZonActLDS(*root_->Zones()), QStringLiteral("TRIGGERING ZONES"), kCellsPerRow, kCellColumns);
  }
}

void TPrintSite::PrintBlockTitle(const QString& title, int row) {
  // The cell spans the title's width in whole cells, plus room from column 3: a title 5.5 cells
  // wide spans columns 3 to 9.
  DrawCell(3, TextWidth(title) / CellWidth() + 4, false, title, row, kLeft);
}

void TPrintSite::PrintSecurity() {
  NewPage(QStringLiteral("SECURITY SETTINGS"));
  SetFont(kFont, kSmallFontSize);
  const TSecurity& security = *root_->Security();
  const TGstPoints& points = *root_->Points();
  const QString titles[] = {QStringLiteral("AMU"), QStringLiteral("BREAKING FUNCTION 1"),
                            QStringLiteral("BREAKING FUNCTION 2")};
  const int c = Columns();
  // The frames start at small-font rows 15, 40 and 65. Each block's contents start two rows under
  // its frame's top, at rows 17, 42 and 67.
  for (int b = 0; b < kSecurityBlocks; ++b) {
    const int first = kSecurityRow + kSecurityStep * b;
    DrawCellFrame(2, first, 0, 0, kBlockRows, c - 3);
    PrintBlockTitle(titles[b], first);
  }

  const QString triggering = QStringLiteral("TRIGGERING POINTS");
  TFoncUGA& evacuation = *security.Evacuation();
  if (evacuation.IsEnabled()) {
    DrawLabelValue(3, 17, DurationText(evacuation.Time()), QStringLiteral("Delay : "));
    DrawLabelValue(14, 17, DurationText(evacuation.Duration()), QStringLiteral("Duration : "));
    DrawCellRow(32, 17, TGivPtsActUga(points), triggering, kCellsPerRow, kCellColumns);
  } else {
    DrawTextAt(3, 17, false, QStringLiteral("Disabled"));
  }
  for (int n = 1; n <= 2; ++n) {
    TFoncBrk& breaking = *security.Breaking(n);
    // Uses the same step of 25 as the frames: breaking function 1 at row 42, function 2 at row 67.
    const int row = 17 + 25 * n;
    if (!breaking.IsEnabled()) {
      DrawTextAt(3, row, false, QStringLiteral("Disabled"));
      continue;
    }
    DrawLabelValue(3, row, DurationText(breaking.Time()), QStringLiteral("Delay : "));
    if (n == 1) {
      DrawCellRow(32, row, TGivPtsActBr1(points), triggering, kCellsPerRow, kCellColumns);
    } else {
      DrawCellRow(32, row, TGivPtsActBr2(points), triggering, kCellsPerRow, kCellColumns);
    }
  }
}

void TPrintSite::PrintGroups() {
  SetFont(kFont, kFontSize);
  const int h11 = CellHeight();
  SetFont(kFont, kSmallFontSize);
  const int h8 = CellHeight();
  const int first = GroupsFirstRow(h11, h8);
  // Rows are counted in the small font, down to the clip's bottom.
  const int rows = ClipBottom() / h8;
  int row = rows;
  const TGstGroups& groups = *root_->Groups();
  for (int i = 0; i < groups.Count(); ++i) {
    if (!groups.GetGroup(i)->IsUsed()) continue;
    // A page opens when fewer than kBlockRows rows remain under row. Each block advances 20 rows,
    // and its frame starts one row under the row it is given.
    if (rows - kBlockRows < row) {
      row = first;
      NewPage(QStringLiteral("REPETITIONS"));
    }
    PrintGroup(i, row);
    row += 20;
  }
}

void TPrintSite::PrintGroup(int groupIndex, int firstRow) {
  const int a = firstRow;
  TGroupe& group = *root_->Groups()->GetGroup(groupIndex);
  const int number = group.Number();
  // next stacks the relay lists downward from column 27. On-board relays take 4 rows; card type 1
  // takes 5 rows and any other type 4.
  int next = a + 5;

  DrawCellFrame(2, a + 1, 0, 0, kBlockRows, Columns() - 3);
  PrintBlockTitle(QStringLiteral("GROUP NUMBER %1").arg(number), a + 1);
  DrawLabelValue(27, a + 2, Ansi(group.Label()), QStringLiteral("Label : "));
  DrawLabelValue(27, a + 3, Ansi(group.Delay()) + QStringLiteral(" sec"), QStringLiteral("Activation delay : "));
  DrawLabelValue(3, a + 3, Ansi(group.TriggerTypeText()), QStringLiteral("Trigger type : "));

  if (group.TriggerType() == 1) {
    DrawLabelValue(51, a + 2, Ansi(group.ZoneEventText()), QStringLiteral("Event : "));
    DrawLabelValue(51, a + 3, Ansi(group.ZoneLogicText()), QStringLiteral("Logic : "));
    DrawCellRow(3, a + 5, TGivZonActGrp(*root_->Zones(), number), QStringLiteral("TRIGGERING ZONES"), kCellsPerRow,
                kCellColumns);
  } else if (group.TriggerType() == 2) {
    // A group with no matching signal or event leaves the trigger area blank.
    if (TSigEvt* trigger = root_->SigEvt()->FindByGroup(number)) {
      DrawCell(3, 20, false, trigger->IsSignal() ? QStringLiteral("TRIGGERING SIGNAL") : QStringLiteral("TRIGGERING EVENT"),
               a + 5, kCentre);
      DrawCell(3, 20, false, Ansi(trigger->LabelText()), a + 6, kLeft);
      if (trigger->IsPanelReset()) {
        DrawLabelValue(51, a + 2, Ansi(root_->PulseExtension()->Text()) + QStringLiteral(" sec"),
                       QStringLiteral("Reset pulse extension : "));
      }
    }
  }

  const TGstRelais& relays = *root_->Relais();
  if (relays.OnBoardCount() > 0) {
    DrawCellRow(27, next, TGivGrpActCmR(relays, number), QStringLiteral("ACTIVATED ON BOARD RELAYS"), kCellsPerRow,
                kCellColumns);
    next += 4;
  }
  if (relays.CardCount() > 0) {
    const int card = relays.CardType();
    // Any card type other than 1 or 2 prints its list under an empty title.
    const QString title = card == 1   ? QStringLiteral("ACTIVATED Brenn RELAYS")
                          : card == 2 ? QStringLiteral("ACTIVATED Orla RELAYS")
                                      : QString();
    DrawCellRow(27, next, TGivGrpActRxR(relays, number), title, kCellsPerRow, kCellColumns);
    next += card == 1 ? 5 : 4;
  }
  if (context_->IsFscCieVariant()) {
    DrawCellRow(27, next, TGivGrpActBrk(*root_->Security(), number), QStringLiteral("ACTIVATED BREAK FUNCTION RELAYS"),
                kCellsPerRow, kCellColumns);
  }
  // The activated points go in the right-hand column, level with the triggers at row a + 5.
  DrawCellRow(51, a + 5, TGivGrpActDet(*root_->Points(), number), QStringLiteral("ACTIVATED POINTS"), kCellsPerRow,
              kCellColumns);
}

void TPrintSite::PrintSummary() {
  NewPage(QStringLiteral("SITE SUMMARY"));
  SetFont(kFont, kFontSize);
  DrawTextAt(2, 10, true, QStringLiteral("OPTIONAL CARD"));
  DrawTextAt(2, 12, false, Ansi(root_->Relais()->CardTypeText()));
  const TGstPoints& points = *root_->Points();
  DrawTextAt(2, 15, true, Counted(points.UsedCount(), " DECLARED POINT", " DECLARED POINTS"));
  platform::StringList summary;
  points.FillTypeSummary(summary);
  int row = kSummaryListRow;
  // The list's length pushes the zone and group counts down the page. PaperRefusal counts these
  // same rows.
  for (const std::string& line : summary.Lines()) DrawTextAt(2, row++, false, Ansi(line));
  DrawTextAt(2, row + 2, true, Counted(root_->Zones()->UsedCount(), " DECLARED ZONE", " DECLARED ZONES"));
  DrawTextAt(2, row + kSummaryTail, true, Counted(root_->Groups()->UsedCount(), " DECLARED GROUP", " DECLARED GROUPS"));
}
