/*
 * This engine measures and draws on a grid of character cells for the portrait page of the
 * program's chosen printer. Its geometry comes from a PDF writer set to the target's resolution
 * and page layout, so text can be measured before any job exists; once the first NewPage opens a
 * job, measures come from the job's device. A document runs NewPage, the drawing, then
 * EndDocument, or AbortDocument after a failure; both clear the page count and title for the next
 * run. The free functions wrap that run for windows: choose a printer, run one document, report
 * failures.
 */
#include "printing/ZvoPrint.h"

#include <QFile>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QSizeF>
#include <cmath>
#include <stdexcept>

#include "model/Projet.h"
#include "platform/Exception.h"
#include "shell/PrintDialog.h"
#include "shell/UiText.h"
#include "shell/ZvoApplication.h"

namespace {

// Times the device's dots per inch this gives dots per millimetre: 300 dpi becomes about 11.81.
constexpr float kMmPerInchInverse = 0.0393700787F;
// The paper taken when the printer names none.
constexpr float kA4WidthMm = 210;
constexpr float kA4HeightMm = 297;
// Pen widths in dots; each text's clip is inset by the same width, so letters keep off their
// frame.
constexpr int kTextBoxPen = 5;
constexpr int kCellPen = 3;

// Texts of the print system may be in any script: they are not forced into ANSI.
[[noreturn]] void Fail(const QString& text) { throw TUiError(text); }

}  // namespace

// The default provider's text is the index itself, so the cells read 0, 1, 2 and so on.
QString TGetTabVal::GetText(int index) const { return QString::number(index); }

TZvoPrint::TZvoPrint() { UpdatePrinterGeometry(); }

// An engine destroyed in the middle of a document abandons the job rather than finishing it.
TZvoPrint::~TZvoPrint() { AbortDocument(); }

void TZvoPrint::PaperOffsets(float dotsPerMmX, float dotsPerMmY, float paperWidthMm, float paperHeightMm, int width,
                             int height, int& horizontal, int& vertical, float skewX, float skewY) {
  horizontal = static_cast<int>((dotsPerMmX * paperWidthMm - static_cast<float>(width)) * 0.5F + skewX);
  horizontal = static_cast<int>(static_cast<float>(horizontal) + dotsPerMmX * 0.5F);
  vertical = static_cast<int>((dotsPerMmY * paperHeightMm - static_cast<float>(height)) * 0.5F + skewY);
  vertical = static_cast<int>(static_cast<float>(vertical) - dotsPerMmY * 0.5F);
}

void TZvoPrint::UpdatePrinterGeometry() {
  // The painter draws in coordinates based on this geometry, so it may not change while a document
  // is open.
  if (painter_) throw std::logic_error("the printer changes only between documents");
  target_ = CurrentTarget();
  // The engines print portrait: a choice in landscape is another print's, and stays.
  target_.layout.setOrientation(QPageLayout::Portrait);
  // The unnamed writer only serves for measuring; drawing needs a painter, and a painter is only
  // ever begun on the job's device.
  measures_ = std::make_unique<QPdfWriter>(QString());
  measures_->setResolution(target_.resolution);
  measures_->setPageLayout(target_.layout);
  const QPagedPaintDevice& device = *measures_;
  dotsPerMmX_ = static_cast<float>(device.logicalDpiX()) * kMmPerInchInverse;
  dotsPerMmY_ = static_cast<float>(device.logicalDpiY()) * kMmPerInchInverse;
  physicalWidth_ = device.widthMM();
  physicalHeight_ = device.heightMM();
  const QSizeF paper = target_.layout.fullRect(QPageLayout::Millimeter).size();
  // A layout with no paper size gives an empty rectangle, and A4 portrait is taken then.
  const bool named = paper.width() > 0 && paper.height() > 0;
  paperWidthMm_ = named ? static_cast<float>(paper.width()) : kA4WidthMm;
  paperHeightMm_ = named ? static_cast<float>(paper.height()) : kA4HeightMm;
  const QMarginsF margins = target_.layout.margins(QPageLayout::Millimeter);
  // Uneven margins move the centre: left 10 mm and right 4 mm at 11.81 dots per mm give 6 × 11.81
  // × 0.5, about 35 dots.
  const auto skewX = static_cast<float>(margins.left() - margins.right()) * dotsPerMmX_ * 0.5F;
  const auto skewY = static_cast<float>(margins.top() - margins.bottom()) * dotsPerMmY_ * 0.5F;
  PaperOffsets(dotsPerMmX_, dotsPerMmY_, paperWidthMm_, paperHeightMm_, device.width(), device.height(),
               horizontalOffset_, verticalOffset_, skewX, skewY);
  // With a zero resolution the millimetre offsets keep their previous values instead of dividing
  // by zero.
  if (dotsPerMmX_ != 0) {
    // Rounded up: 45 dots at 11.81 dots per mm is 3.8 mm, stored as 4.
    horizontalOffsetMm_ = static_cast<int>(std::ceil(static_cast<float>(horizontalOffset_) / dotsPerMmX_));
  }
  if (dotsPerMmY_ != 0) {
    verticalOffsetMm_ = static_cast<int>(std::ceil(static_cast<float>(verticalOffset_) / dotsPerMmY_));
  }
}

bool TZvoPrint::HasDestination() const { return target_.HasDestination(); }

void TZvoPrint::NewPage(const QString& title) {
  if (!title.isEmpty()) title_ = title;
  // The first page opens the job and the painter; every later page asks the job's device for a new
  // page.
  if (pageCount_ == 0) {
    if (!painter_) {
      // Asked first: a refused print is told before the pages are drawn for nothing.
      auto job = std::make_unique<TPrintJob>(owner_, target_, docName_);
      if (!job->Start()) {
        // A user cancel becomes TPrintCancelled, which RunPrint turns into a quiet false; any
        // other refusal is raised with the job's own text.
        if (job->Cancelled()) throw TPrintCancelled();
        Fail(job->Failure());
      }
      auto painter = std::make_unique<QPainter>();
      if (!painter->begin(&job->Device())) {
        // The job is aborted before raising, so a painter that cannot start leaves no job open.
        job->Abort();
        Fail(PrintFailureText(target_));
      }
      // Job and painter are kept only once both have started, so a throw above leaves the engine
      // with no document.
      job_ = std::move(job);
      painter_ = std::move(painter);
    }
  } else if (!job_->Device().newPage()) {
    Fail(PrintFailureText(target_));
  }
  ++pageCount_;
}

void TZvoPrint::EndDocument() {
  QString failure;
  bool cancelled = false;
  if (painter_) {
    // The painter is ended and dropped before the job is finished or aborted, whatever the
    // outcome.
    const bool ended = painter_->end();
    painter_.reset();
    if (!ended) {
      job_->Abort();
      failure = PrintFailureText(target_);
    } else if (!job_->Finish()) {
      cancelled = job_->Cancelled();
      failure = job_->Failure();
    } else {
      // Only a finished job records its id.
      lastJobId_ = job_->JobId();
    }
    job_.reset();
  }
  // The state is cleared before anything is raised, so a failed end still leaves the engine ready
  // for a new document.
  pageCount_ = 0;
  title_.clear();
  if (cancelled) throw TPrintCancelled();
  if (!failure.isEmpty()) Fail(failure);
}

void TZvoPrint::AbortDocument() {
  if (painter_) {
    painter_->end();
    painter_.reset();
  }
  // No job for a queue, and no half a report taken for a whole one.
  if (job_) job_->Abort();
  job_.reset();
  pageCount_ = 0;
  title_.clear();
}

void TZvoPrint::SetFont(const QString& family, int pointSize) {
  font_.setFamily(family);
  font_.setPointSize(pointSize);
}

int TZvoPrint::TextWidth(const QString& text) const {
  // Widths are taken on the job's device during a document and on the measuring writer otherwise,
  // so they are in the same dots either way.
  return QFontMetrics(font_, &Device()).horizontalAdvance(text);
}

int TZvoPrint::TextHeight(const QString& text) const {
  // One line's height, whatever its letters: the grid's rows do not depend on the text.
  static_cast<void>(text);
  return QFontMetrics(font_, &Device()).height();
}

int TZvoPrint::ClipRight() const { return Device().width(); }

int TZvoPrint::ClipBottom() const { return Device().height(); }

QPagedPaintDevice& TZvoPrint::Device() const { return job_ ? job_->Device() : *measures_; }

QPainter& TZvoPrint::Canvas() {
  if (!painter_) throw std::logic_error("drawing outside a document");
  return *painter_;
}

void TZvoPrint::DrawFrame(const QRect& box, int penWidth) {
  QPainter& canvas = Canvas();
  QPen pen(Qt::black);
  pen.setWidth(penWidth);
  canvas.setPen(pen);
  canvas.setBrush(Qt::NoBrush);
  canvas.drawRect(box);
}

void TZvoPrint::DrawClipped(const QString& text, int x, int y, const QRect& clip) {
  QPainter& canvas = Canvas();
  // This check comes after Canvas, so even an empty text drawn outside a document raises.
  if (text.isEmpty()) return;
  // The clip and font are restored afterwards, so later frames are not clipped.
  canvas.save();
  canvas.setClipRect(clip);
  canvas.setFont(font_);
  canvas.setPen(Qt::black);
  // y is the text's top, and the ascent moves it down to the baseline that drawText expects.
  canvas.drawText(QPoint(x, y + QFontMetrics(font_, &Device()).ascent()), text);
  canvas.restore();
}

void TZvoPrint::DrawTextBox(const QString& text, bool framed, int x, int y) {
  const int w = CellWidth();
  const int h = CellHeight();
  // The box runs from half a cell left of x to half a cell past the text: with a 50-dot cell and
  // 200-dot text at x 100 it spans 75 to 325.
  const int left = x - w / 2;
  const int right = x + TextWidth(text) + w / 2;
  const QRect box(left, y, right - left, h);
  if (framed) DrawFrame(box, kTextBoxPen);
  DrawClipped(text, x, y, box.adjusted(kTextBoxPen, kTextBoxPen, -kTextBoxPen, -kTextBoxPen));
}

void TZvoPrint::DrawTextAt(int column, int row, bool framed, const QString& text) {
  // Column 1 maps to x 0, so a first-column box reaches half a cell left of the printable area.
  DrawTextBox(text, framed, CellWidth() * (column - 1), CellHeight() * (row - 1));
}

void TZvoPrint::DrawTextAligned(int alignment, int row, bool framed, const QString& text) {
  const int w = CellWidth();
  // The right edge is rounded down to whole cells: ClipRight 2430 with a 50-dot cell gives 2400,
  // and a 300-dot text then gives d 2100, so right alignment puts it at 2100 and centring at 1050.
  const int d = w * (ClipRight() / w) - TextWidth(text);
  const int x = alignment == kRight ? d : alignment == kCentre ? d / 2 : 0;
  DrawTextBox(text, framed, x, CellHeight() * (row - 1));
}

void TZvoPrint::DrawCellFrame(int column, int row, int yOrigin, int xOrigin, int rows, int columns) {
  const int w = CellWidth();
  const int h = CellHeight();
  // The frame starts half a cell into the column, covers columns × rows cells and uses the
  // engine's own pen width.
  const int left = xOrigin + w * (column - 1) + w / 2;
  const int top = yOrigin + h * (row - 1);
  DrawFrame(QRect(left, top, columns * w, rows * h), penWidth_);
}

void TZvoPrint::DrawLabelValue(int column, int row, const QString& value, const QString& label) {
  DrawTextAt(column, row, false, label);
  SetBold(true);
  DrawTextBox(value, false, CellWidth() * (column - 1) + TextWidth(label), CellHeight() * (row - 1));
  SetBold(false);
}

void TZvoPrint::DrawCell(int first, int last, bool bold, const QString& text, int row, int alignment) {
  const int w = CellWidth();
  const int h = CellHeight();
  const int a = w * (first - 1);
  const int d = w * (last - 1);
  const int left = a - w / 2;
  const int top = h * (row - 1);
  // The cell reaches from half a cell before column first to half a cell after column last: with
  // first 2 and last 4 at 50 dots it spans 25 to 175.
  const QRect cell(left, top, d + w / 2 - left, h);
  DrawFrame(cell, kCellPen);
  if (bold) SetBold(true);
  const int width = TextWidth(text);
  // The offset counts from column first's left edge; centring puts the text's middle halfway
  // between the two columns' edges.
  const int m = alignment == kCentre ? (d - a) / 2 - width / 2 : alignment == kRight ? d - a - width : 0;
  DrawClipped(text, a + m, top, cell.adjusted(kCellPen, kCellPen, -kCellPen, -kCellPen));
  if (bold) SetBold(false);
}

void TZvoPrint::DrawCellRow(int column, int row, const TGetTabVal& provider, const QString& title, int perRow,
                            int cellWidth) {
  // The title cell spans the whole row, and the value cells wrap under it. At column 1 with 4 per
  // row and width 3, last is 12, the cells cover 1–3, 4–6, 7–9 and 10–12, and the fifth starts the
  // next row at column 1.
  const int last = column + perRow * cellWidth - 1;
  DrawCell(column, last, false, title, row, kCentre);
  int r = row + 1;
  int c = column;
  for (int i = 0; i < provider.Count(); ++i) {
    DrawCell(c, c + cellWidth - 1, false, provider.GetText(i), r, kCentre);
    c += cellWidth;
    if (c > last) {
      ++r;
      c = column;
    }
  }
}

// The document is either ended, or aborted with the exception passed on, so no job outlives a
// failed print.
void PrintOneDocument(TZvoPrint& engine, const std::function<void()>& print) {
  try {
    print();
    engine.EndDocument();
  } catch (...) {
    engine.AbortDocument();
    throw;
  }
}

void ConfigurePrinter(QWidget* owner, TZvoPrint& engine) {
  const TProjet* database = CurrentDatabase();
  // With no database open the dialog gets an empty name.
  ChooseGlobalPrinter(owner, database ? QString::fromStdString(database->Name()) : QString(), true);
  engine.UpdatePrinterGeometry();
}

bool ReadyToPrint(QWidget* owner, TZvoPrint& engine) {
  // The owner is recorded before the choice is made, so the waits that follow belong to this
  // window.
  engine.SetOwner(owner);
  bool made = false;
  if (!EnsurePrinterChoice(owner, false, &made)) return false;
  // The engine read the page before there was a choice.
  if (made) engine.UpdatePrinterGeometry();
  return true;
}

bool RunPrint(QWidget* owner, TZvoPrint& engine, const std::function<void()>& print) {
  if (!ReadyToPrint(owner, engine)) return false;
  if (!engine.HasDestination()) {
    // No printer installed and none chosen yet: the dialog offers a PDF file.
    ConfigurePrinter(owner, engine);
    if (!engine.HasDestination()) return false;
  }
  try {
    TWaitCursor wait;
    PrintOneDocument(engine, print);
  } catch (const TPrintCancelled&) {
    return false;
  } catch (const std::exception& e) {
    // Told here: an exception must not unwind through Qt's event delivery, which does not
    // clean up behind it.
    TZvoApplication::HandleException(e);
    return false;
  }
  return true;
}
