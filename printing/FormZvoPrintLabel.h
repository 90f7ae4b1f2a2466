// The label window: all points or an address range, zone numbers or not, a printer, and
// heads or bases labels, each print adjusted in the page-adjustment dialog. The layouts
// and the zone choice are read from the settings file when it opens and written back when
// it closes.
#pragma once

#include <memory>

#include "shell/ChildForm.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class TMemImpLbl;
class TPageAC;
class TPagACSoc;
class TPagACTet;
class TPrintLabel;

class TFormZvoPrintLabel : public TZvoChildForm {
  Q_OBJECT

 public:
  static constexpr int kHelpContext = 31;

  // Needs an open site.
  explicit TFormZvoPrintLabel(TFormZvoPrincipale* owner);
  ~TFormZvoPrintLabel() override;
  void ApplyTexts() override;

  void RBChange();
  void ImprimerTetes();
  void ImprimerSocles();
  // The printer dialog; the printer geometry is re-read however it was closed.
  void Configurer();
  void Fermer();
  // Checks the range, then the dialog, then the print.
  void Valider(TPageAC& layout);

  TPrintLabel& Engine() const { return *engine_; }
  TPagACTet& Heads() const { return *heads_; }
  TPagACSoc& Bases() const { return *bases_; }
  int FirstAddress() const { return firstAddress_; }
  int LastAddress() const { return lastAddress_; }

 protected:
  // The settings are written here, where a failure can still be told.
  void closeEvent(QCloseEvent* event) override;

 private:
  void Imprimer(TPageAC& layout);
  // The address of the edit, or 0 with the message told and the focus on it.
  int CheckedAddress(QLineEdit* edit);
  bool SaveSettings(QString& error);

  std::unique_ptr<TPrintLabel> engine_;
  std::unique_ptr<TPagACTet> heads_;
  std::unique_ptr<TPagACSoc> bases_;
  std::unique_ptr<TMemImpLbl> zoneOption_;
  int firstAddress_ = 1;
  int lastAddress_ = 128;
  QGroupBox* gbReglages_;
  QRadioButton* rbAll_;
  QRadioButton* rbRange_;
  QLineEdit* editFrom_;
  QLabel* labelTo_;
  QLineEdit* editTo_;
  QCheckBox* cbZones_;
  QPushButton* bitBtnImprimTetes_;
  QPushButton* bitBtnImprimSocles_;
  QPushButton* bitBtnConfig_;
  QPushButton* bitBtnSortir_;
};
