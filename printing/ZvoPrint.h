// The base of the print engines: one printer of its own, the geometry of its paper in
// portrait, the document opened by the first page and closed by EndDocument, and
// drawing on a character grid whose cell is the letter "W" in the current font. All
// coordinates are device dots of the printable area unless a name says column or row;
// columns and rows count from 1.
#pragma once

#include <QFont>
#include <QPdfWriter>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "shell/PrintDialog.h"

class QPainter;

// Gives the texts of the cells of a table: here the index itself in decimal.
class TGetTabVal {
 public:
  explicit TGetTabVal(int count = 0, int group = 0) : count_(count), group_(group) {}
  TGetTabVal(const TGetTabVal&) = delete;
  TGetTabVal& operator=(const TGetTabVal&) = delete;
  virtual ~TGetTabVal() = default;

  // An empty text leaves the cell blank.
  virtual QString GetText(int index) const;
  int Count() const { return count_; }
  int Group() const { return group_; }

 protected:
  int count_;
  int group_;
};

class TZvoPrint {
 public:
  // Alignments of DrawTextAligned (any other value is left) and of DrawCell.
  static constexpr int kLeft = 0;
  static constexpr int kRight = 1;
  static constexpr int kCentre = 2;

  TZvoPrint();
  TZvoPrint(const TZvoPrint&) = delete;
  TZvoPrint& operator=(const TZvoPrint&) = delete;
  virtual ~TZvoPrint();

  // Opens the document with the first page; an empty title keeps the previous one.
  // Raises when the output cannot be written or the print system would not take the job.
  virtual void NewPage(const QString& title);
  virtual void PrintHeader() {}
  // Hands the document to the printer; raises when its output could not be written or the
  // print system did not take it.
  virtual void EndDocument();
  // Drops a document a failure interrupted, so the next print starts a new one.
  void AbortDocument();
  // Re-reads the printer choice and the device geometry; outside a document only. The engine
  // prints on the program's printer choice as it stood then (CurrentTarget), in portrait,
  // and changes nothing of the choice.
  void UpdatePrinterGeometry();
  // Whether prints have somewhere to go: a printer, or a PDF file named.
  bool HasDestination() const;

  void DrawTextBox(const QString& text, bool framed, int x, int y);
  void DrawTextAt(int column, int row, bool framed, const QString& text);
  void DrawTextAligned(int alignment, int row, bool framed, const QString& text);
  void DrawCellFrame(int column, int row, int yOrigin, int xOrigin, int rows, int columns);
  void DrawLabelValue(int column, int row, const QString& value, const QString& label);
  void DrawCell(int first, int last, bool bold, const QString& text, int row, int alignment);
  void DrawCellRow(int column, int row, const TGetTabVal& provider, const QString& title, int perRow,
                   int cellWidth);

  // The canvas: its font (name, size, bold), pen width and measures in dots.
  QFont& Font() { return font_; }
  void SetFont(const QString& family, int pointSize);
  void SetBold(bool bold) { font_.setBold(bold); }
  int PenWidth() const { return penWidth_; }
  void SetPenWidth(int width) { penWidth_ = width; }
  int TextWidth(const QString& text) const;
  int TextHeight(const QString& text) const;
  // The grid cell: the size of "W" in the current font.
  int CellWidth() const { return TextWidth(QStringLiteral("W")); }
  int CellHeight() const { return TextHeight(QStringLiteral("W")); }
  // The clip rectangle's right and bottom edges: the printable area.
  int ClipRight() const;
  int ClipBottom() const;
  int Columns() const { return ClipRight() / CellWidth(); }
  int Rows() const { return ClipBottom() / CellHeight(); }

  int PageCount() const { return pageCount_; }
  const QString& Title() const { return title_; }
  bool Printing() const { return painter_ != nullptr; }
  float DotsPerMmX() const { return dotsPerMmX_; }
  float DotsPerMmY() const { return dotsPerMmY_; }
  int PhysicalWidth() const { return physicalWidth_; }
  int PhysicalHeight() const { return physicalHeight_; }
  int HorizontalOffset() const { return horizontalOffset_; }
  int VerticalOffset() const { return verticalOffset_; }
  int HorizontalOffsetMm() const { return horizontalOffsetMm_; }
  int VerticalOffsetMm() const { return verticalOffsetMm_; }
  // The printer's paper, portrait, in mm.
  float PaperWidthMm() const { return paperWidthMm_; }
  float PaperHeightMm() const { return paperHeightMm_; }
  // Where the engine prints, and on what page.
  const TPrintTarget& Target() const { return target_; }
  // The print job's name, a PDF file's title.
  const QString& DocName() const { return docName_; }
  void SetDocName(const QString& name) { docName_ = name; }
  // The window whose boxes tell of the waits on the print system.
  void SetOwner(QWidget* owner) { owner_ = owner; }
  // The id the print system gave the last document; 0 for a file.
  int LastJobId() const { return lastJobId_; }

  // The offsets of a printable area of width x height dots on a sheet of the paper size:
  // half a millimetre outward horizontally, inward vertically. Margins that are not even
  // shift it: skew is half the left (top) margin less the right (bottom) one, in dots.
  static void PaperOffsets(float dotsPerMmX, float dotsPerMmY, float paperWidthMm, float paperHeightMm, int width,
                           int height, int& horizontal, int& vertical, float skewX = 0, float skewY = 0);

 protected:
  // Draws the text with its top-left corner at (x, y), clipped to the box.
  void DrawClipped(const QString& text, int x, int y, const QRect& clip);
  void DrawFrame(const QRect& box, int penWidth);

 private:
  QPainter& Canvas();
  // The device of the document under way, else one with the target's page for measures.
  QPagedPaintDevice& Device() const;

  TPrintTarget target_;
  QString docName_;
  QPointer<QWidget> owner_;  // a dialog that printed may be gone by the next print
  int lastJobId_ = 0;
  std::unique_ptr<QPdfWriter> measures_;
  std::unique_ptr<TPrintJob> job_;
  std::unique_ptr<QPainter> painter_;
  QFont font_;
  int penWidth_ = 1;
  int pageCount_ = 0;
  QString title_;
  float dotsPerMmX_ = 0;
  float dotsPerMmY_ = 0;
  int physicalWidth_ = 0;
  int physicalHeight_ = 0;
  int horizontalOffset_ = 0;
  int verticalOffset_ = 0;
  int horizontalOffsetMm_ = 0;
  int verticalOffsetMm_ = 0;
  float paperWidthMm_ = 0;
  float paperHeightMm_ = 0;
};

// One print run is one document: print, then the document's end. A failure drops the
// document begun, so the next run starts a new one, and is raised again.
void PrintOneDocument(TZvoPrint& engine, const std::function<void()>& print);
// The printer dialog for the engine (proposing a PDF file named after the open site); the
// engine re-reads the printer however it was closed.
void ConfigurePrinter(QWidget* owner, TZvoPrint& engine);
// Before a print from a window: the printer choice made (asking the print system off the
// window's thread), and the engine's page read from it when it was made just now. False
// when the print system does not answer (told) or the wait was cancelled.
bool ReadyToPrint(QWidget* owner, TZvoPrint& engine);
// A print run from a window: the printer dialog first when there is nowhere to print yet,
// then the document under the hourglass. A failure is told by the application's handler,
// the cursor back first. False when nothing was printed.
bool RunPrint(QWidget* owner, TZvoPrint& engine, const std::function<void()>& print);
