// The page-adjustment dialog of one label print: the sheet's layout as ten track bars,
// the pages the print needs in the caption, the check that the labels stay on the paper
// of the chosen printer, a test page and the default layout. What OK, the test page or Default put into
// the layout stays there even when the dialog is then cancelled.
#pragma once

#include <QDialog>
#include <QString>
#include <map>

#include "shell/Translatable.h"

class QLabel;
class QPushButton;
class QSlider;
class QWidget;
class TPageAC;
class TPrintLabel;

class TFormZvoPrintLabAd : public QDialog, public TZvoTranslatable {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 31;

  TFormZvoPrintLabAd(QWidget* owner, int labelCount, TPageAC& layout, TPrintLabel& engine);
  ~TFormZvoPrintLabAd() override;
  void ApplyTexts() override;

  // OK: takes the positions into the layout and closes when they fit; else the error
  // box, and the dialog stays open.
  void Valider();
  void TesterPage();
  void Initialiser();
  void TBChange(QObject* sender);
  void TBHNChange();
  void TBVNChange();
  void TBNPChange(QObject* sender);

  // Whether the layout of the bars' positions stays on the printer's paper: at most as
  // wide and as high as the paper in whole mm.
  bool Fits() const;
  // Sheets needed for count labels from the start position (0 for none).
  static int PagesNeeded(int count, int across, int down, int startColumn, int startRow);
  int PagesNeeded() const;
  QSlider* Bar(const char* name) const;
  bool OkShowsRed() const;

 private:
  // Takes the positions into the layout when they fit; else tells the error.
  bool StoreIfFits();
  void ShowLayout();

  TPrintLabel& engine_;
  TPageAC& layout_;
  int labelCount_;
  QSlider* tbHO_;
  QSlider* tbVO_;
  QSlider* tbHT_;
  QSlider* tbVT_;
  QSlider* tbHS_;
  QSlider* tbVS_;
  QSlider* tbHN_;
  QSlider* tbVN_;
  QSlider* tbHR_;
  QSlider* tbVR_;
  // Each bar's label; the label keeps its text's number, the bar whether it is in mm.
  std::map<QObject*, QLabel*> labels_;
  QPushButton* bitBtnValider_;
  QPushButton* bitBtnAnnuler_;
  QPushButton* bitBtnTester_;
  QPushButton* bitBtnDefaut_;
};

// The dialog while it is shown, else null.
extern TFormZvoPrintLabAd* FormZvoPrintLabAd;
