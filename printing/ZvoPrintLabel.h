// The address labels of the points in use on a sheet of adhesive labels: one label per
// point, its address as three digits, optionally after its zone number, placed in
// millimetres on the A4 sheet whatever the printer's unprintable margins. Also a test page
// of empty frames to hold against a real sheet.
#pragma once

#include <QString>

#include "printing/ZvoPrint.h"

class TPageAC;
class TZavo;

class TPrintLabel : public TZvoPrint {
 public:
  // Needs an open site.
  TPrintLabel();

  // Copies the layout's ten numbers, start column to vertical margin.
  void SetLayout(const TPageAC& layout);
  void SetRange(int firstAddress, int lastAddress, bool showZone);
  // The points in use whose address is in first..last.
  int CountInRange(int first, int last) const;

  // Each opens its pages as it needs them; the caller ends the document. A range with no
  // point in use opens none.
  void PrintHeads();
  void PrintBases();
  void PrintTestPage();
  // One label at a column and row counted from 0: a frame when the text is empty, else
  // the text centred in it without frame.
  void DrawLabel(int column, int row, const QString& text);

  // The label's text of an address and zone number ("017", "Z003 / 017").
  static QString LabelText(int address, int zone, bool showZone);
  // The family the labels print in: the label font when installed, else its stand-in.
  static QString LabelFontFamily();

  int FirstAddress() const { return firstAddress_; }
  int LastAddress() const { return lastAddress_; }
  bool ShowZone() const { return showZone_; }
  int StartColumn() const { return startColumn_; }
  int StartRow() const { return startRow_; }
  int CountAcross() const { return countAcross_; }
  int CountDown() const { return countDown_; }

 private:
  void PrintInFont(int pointSize);
  void PrintLabels();

  TZavo* root_;
  int firstAddress_ = 0;
  int lastAddress_ = 0;
  bool showZone_ = false;
  int startColumn_ = 1;
  int startRow_ = 1;
  int countAcross_ = 1;
  int countDown_ = 1;
  int labelWidth_ = 10;
  int labelHeight_ = 10;
  int horizontalSpacing_ = 10;
  int verticalSpacing_ = 10;
  int horizontalMargin_ = 10;
  int verticalMargin_ = 10;
};
