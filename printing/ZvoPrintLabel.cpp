/*
 * Prints the address labels of a site's points in use onto a sheet of adhesive labels, or a test
 * page of empty frames. SetLayout and SetRange fill the fields that printing reads (grid,
 * spacings, margins, address range), and the constructor only binds the open site's root.
 * PrintHeads and PrintBases pick a point size. PrintInFont sets the font and pen around
 * PrintLabels and puts them back afterwards, even when it throws. PrintLabels walks the points in
 * index order, filling each sheet left to right and then top to bottom. DrawLabel turns a column
 * and row into a box in millimetres and converts that box to device dots.
 */
#include "printing/ZvoPrintLabel.h"

#include <QFontDatabase>
#include <QRect>
#include <stdexcept>

#include "model/Points.h"
#include "model/Projet.h"
#include "model/Zavo.h"
#include "printing/ZvoPageAC.h"

namespace {

constexpr int kHeadsPointSize = 12;
constexpr int kBasesPointSize = 30;
constexpr int kLabelPen = 3;
// The text keeps this far from the label's edges, in dots.
constexpr int kTextInset = 3;

const QString kLabelFont = QStringLiteral("USABlack");
// A heavy face of the fonts the program installs, close to the label font's weight.
const QString kStandIn = QStringLiteral("Liberation Sans");

// Throws std::logic_error when no database is open, so a TPrintLabel is never built without a
// root.
TZavo* OpenRoot() {
  TProjet* database = CurrentDatabase();
  if (!database) throw std::logic_error("no site is open");
  return database->Root();
}

}  // namespace

TPrintLabel::TPrintLabel() : root_(OpenRoot()) {
  SetDocName(QString::fromStdString(SiteFileName(*CurrentDatabase())));
}

void TPrintLabel::SetLayout(const TPageAC& layout) {
  // Numbers are taken by position. Sizes, spacings and margins are millimetres, since DrawLabel
  // multiplies them by dots per mm. Start column and row count from 1, since PrintLabels subtracts
  // 1 before DrawLabel.
  const auto n = layout.Numbers();
  startColumn_ = n[0];
  startRow_ = n[1];
  countAcross_ = n[2];
  countDown_ = n[3];
  labelWidth_ = n[4];
  labelHeight_ = n[5];
  horizontalSpacing_ = n[6];
  verticalSpacing_ = n[7];
  horizontalMargin_ = n[8];
  verticalMargin_ = n[9];
}

void TPrintLabel::SetRange(int firstAddress, int lastAddress, bool showZone) {
  firstAddress_ = firstAddress;
  lastAddress_ = lastAddress;
  showZone_ = showZone;
}

int TPrintLabel::CountInRange(int first, int last) const {
  int count = 0;
  // Scans every slot of the fixed point table with the same test PrintLabels uses, so the count
  // matches the labels printed.
  for (int i = 0; i < TGstPoints::kPointCount; ++i) {
    TPoints* point = root_->Points()->GetPoint(i);
    if (point->IsUsed() && point->Address() >= first && point->Address() <= last) ++count;
  }
  return count;
}

QString TPrintLabel::LabelText(int address, int zone, bool showZone) {
  // Zero-padded to at least three digits: 17 gives "017", and a four-digit address keeps all four
  // digits.
  const QString number = QStringLiteral("%1").arg(address, 3, 10, QLatin1Char('0'));
  if (!showZone) return number;
  return QStringLiteral("Z%1 / %2").arg(zone, 3, 10, QLatin1Char('0')).arg(number);
}

QString TPrintLabel::LabelFontFamily() {
  // Looked up once: the static keeps the first answer for the rest of the run, so a font installed
  // later is not seen.
  static const QString family = QFontDatabase::hasFamily(kLabelFont) ? kLabelFont : kStandIn;
  return family;
}

void TPrintLabel::PrintHeads() { PrintInFont(kHeadsPointSize); }

void TPrintLabel::PrintBases() { PrintInFont(kBasesPointSize); }

void TPrintLabel::PrintInFont(int pointSize) {
  const QFont saved = Font();
  const int savedPen = PenWidth();
  SetFont(LabelFontFamily(), pointSize);
  if (LabelFontFamily() != kLabelFont) SetBold(true);
  SetPenWidth(kLabelPen);
  // Both paths put back the saved font and pen, so an exception from PrintLabels still leaves the
  // printer's settings as they were before.
  try {
    PrintLabels();
  } catch (...) {
    Font() = saved;
    SetPenWidth(savedPen);
    throw;
  }
  Font() = saved;
  SetPenWidth(savedPen);
}

void TPrintLabel::PrintLabels() {
  // When rowSet is false, a page must be opened before the next label. It starts false, so no page
  // opens when no point is in range.
  bool rowSet = false;
  bool firstSheet = true;
  int row = 0;
  int column = startColumn_;
  for (int i = 0; i < TGstPoints::kPointCount; ++i) {
    TPoints* point = root_->Points()->GetPoint(i);
    const int address = point->Address();
    if (!point->IsUsed() || address < firstAddress_ || address > lastAddress_) continue;
    if (!rowSet) {
      // Only the first sheet starts at the chosen start row; later sheets start at row 1. The
      // column needs no reset here: after a full sheet it is already 1.
      row = firstSheet ? startRow_ : 1;
      rowSet = true;
      NewPage(QString());
    }
    DrawLabel(column - 1, row - 1, LabelText(address, point->ZoneNumber(), showZone_));
    // With 3 across, 2 down and a start at column 2, row 1, the labels go to (2,1), (3,1), (1,2),
    // (2,2) and (3,2). A sixth label opens a new sheet at (1,1).
    if (++column > countAcross_) {
      column = 1;
      if (++row > countDown_) {
        rowSet = false;
        firstSheet = false;
      }
    }
  }
}

void TPrintLabel::PrintTestPage() {
  NewPage(QString());
  // Frames from the start position to the sheet's end: on the start row only from the start
  // column, and on later rows from column 0.
  for (int i = startRow_ - 1; i < countDown_; ++i) {
    for (int j = i == startRow_ - 1 ? startColumn_ - 1 : 0; j < countAcross_; ++j) DrawLabel(j, i, QString());
  }
}

void TPrintLabel::DrawLabel(int column, int row, const QString& text) {
  // With label width 38, spacing 2 and margin 5, column 2 gives x = 2 × 40 + 5 = 85 mm.
  const int x = column * (labelWidth_ + horizontalSpacing_) + horizontalMargin_;
  const int y = row * (labelHeight_ + verticalSpacing_) + verticalMargin_;
  const float dx = DotsPerMmX();
  const float dy = DotsPerMmY();
  // Each edge is converted separately and then shifted by the printer's offset. A box's width in
  // dots can therefore differ by one between labels.
  const int left = static_cast<int>(static_cast<float>(x) * dx) - HorizontalOffset();
  const int right = static_cast<int>(static_cast<float>(x + labelWidth_) * dx) - HorizontalOffset();
  const int top = static_cast<int>(static_cast<float>(y) * dy) - VerticalOffset();
  const int bottom = static_cast<int>(static_cast<float>(y + labelHeight_) * dy) - VerticalOffset();
  const QRect box(left, top, right - left, bottom - top);
  if (text.isEmpty()) {
    DrawFrame(box, PenWidth());
    return;
  }
  // The text is centred on one line's height and on its own width. A text wider than the label
  // starts left of the box, and the inset clip cuts it on both sides.
  const int textTop = top + (bottom - top - CellHeight()) / 2;
  const int textLeft = left + (right - left - TextWidth(text)) / 2;
  DrawClipped(text, textLeft, textTop, box.adjusted(kTextInset, kTextInset, -kTextInset, -kTextInset));
}
