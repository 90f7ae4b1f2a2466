/*
 * Child window for printing point labels, as heads or as bases. The user picks all addresses (1 to
 * 128) or a typed range, and whether zone numbers are printed. It owns the print engine, the heads
 * and bases layouts and the zone option, each built from the settings file path. A print button
 * calls Valider, which checks the range. Imprimer then checks that the printer is ready, counts
 * the labels, runs the adjustment dialog on the chosen layout and, on OK, prints through RunPrint.
 * Closing saves the settings, and the destructor releases the settings objects in a fixed order.
 */
#include "printing/FormZvoPrintLabel.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>
#include <string>

#include "editors/FormBits.h"
#include "editors/ZvoInc.h"
#include "model/Contexte.h"
#include "printing/FormZvoPrintLabAd.h"
#include "printing/ZvoPageAC.h"
#include "printing/ZvoPrintLabel.h"
#include "shell/Boxes.h"
#include "shell/FormZvoPrincipale.h"
#include "shell/ModalLoop.h"
#include "shell/UiText.h"

namespace {

constexpr const char* kForm = "FormZvoPrintLabel";
// Valid point addresses; CheckedAddress relies on 0 lying outside them.
constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 128;

QString Text(const char* component, const char* builtin) {
  return FormText(kForm, component, "Caption", QString::fromUtf8(builtin));
}

// Three digits with leading zeros, matching the fields' length of 3: 7 gives "007".
QString Address(int address) { return QStringLiteral("%1").arg(address, 3, 10, QLatin1Char('0')); }

}  // namespace

TFormZvoPrintLabel::TFormZvoPrintLabel(TFormZvoPrincipale* owner)
    : TZvoChildForm(owner, kHelpContext),
      engine_(std::make_unique<TPrintLabel>()),
      heads_(std::make_unique<TPagACTet>(GetContexte().SettingsFilePath())),
      bases_(std::make_unique<TPagACSoc>(GetContexte().SettingsFilePath())),
      zoneOption_(std::make_unique<TMemImpLbl>(GetContexte().SettingsFilePath())),
      gbReglages_(Named(new QGroupBox(this), "GBReglages")),
      rbAll_(Named(new QRadioButton(gbReglages_), "RBAll")),
      rbRange_(Named(new QRadioButton(gbReglages_), "RBRange")),
      editFrom_(Named(new QLineEdit(gbReglages_), "EditFrom")),
      labelTo_(Named(new QLabel(gbReglages_), "LabelTo")),
      editTo_(Named(new QLineEdit(gbReglages_), "EditTo")),
      cbZones_(Named(new QCheckBox(gbReglages_), "CBZones")),
      bitBtnImprimTetes_(Named(new QPushButton(this), "BitBtnImprimTetes")),
      bitBtnImprimSocles_(Named(new QPushButton(this), "BitBtnImprimSocles")),
      bitBtnConfig_(Named(new QPushButton(this), "BitBtnConfig")),
      bitBtnSortir_(Named(new QPushButton(this), "BitBtnSortir")) {
  setObjectName(QString::fromLatin1(kForm));
  // Both fields take at most three characters, and their keys pass through InstallDigitKeyFilter.
  for (QLineEdit* edit : {editFrom_, editTo_}) {
    edit->setMaxLength(3);
    edit->setFixedWidth(48);
    InstallDigitKeyFilter(edit);
  }
  // The range's fields go under its button: beside it they would cut its caption.
  auto* range = new QHBoxLayout;
  // The left indent of 24 places the fields under the range button.
  range->setContentsMargins(24, 0, 0, 0);
  range->addWidget(editFrom_);
  range->addWidget(labelTo_);
  range->addWidget(editTo_);
  range->addStretch();
  auto* settings = new QVBoxLayout(gbReglages_);
  settings->addWidget(rbAll_);
  settings->addWidget(rbRange_);
  settings->addLayout(range);
  settings->addWidget(cbZones_);
  auto* buttons = new QGridLayout;
  buttons->addWidget(bitBtnImprimTetes_, 0, 0);
  buttons->addWidget(bitBtnImprimSocles_, 1, 0);
  buttons->addWidget(bitBtnConfig_, 0, 1);
  buttons->addWidget(bitBtnSortir_, 1, 1);
  // The stretch row keeps the buttons at the top.
  buttons->setRowStretch(2, 1);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(gbReglages_, 1);
  layout->addLayout(buttons);

  bitBtnSortir_->setDefault(true);
  connect(rbAll_, &QRadioButton::toggled, this, [this] { RBChange(); });
  connect(bitBtnImprimTetes_, &QPushButton::clicked, this, [this] { ImprimerTetes(); });
  connect(bitBtnImprimSocles_, &QPushButton::clicked, this, [this] { ImprimerSocles(); });
  connect(bitBtnConfig_, &QPushButton::clicked, this, [this] { Configurer(); });
  connect(bitBtnSortir_, &QPushButton::clicked, this, [this] { Fermer(); });

  // The zone option starts from its stored setting.
  cbZones_->setChecked(zoneOption_->showZone);
  rbAll_->setChecked(true);
  // Called directly as well, so the fields are disabled whether or not toggled fired.
  RBChange();
  // The fields show the last range used, which a print with "All points" resets to 1 and 128.
  editFrom_->setText(Address(firstAddress_));
  editTo_->setText(Address(lastAddress_));

  ApplyTexts();
  // Measured with the captions in: the drawn size is the least.
  const QSize hint = sizeHint();
  // The drawn size of 409 by 137 is the minimum, and the window grows when the captions need it.
  setFixedSize(std::max(409, hint.width()), std::max(137, hint.height()));
  ShowAsChild(Frame::SystemMenuOnly);
  MainWindow()->CentreChild(SubWindow());
}

TFormZvoPrintLabel::~TFormZvoPrintLabel() {
  // The checkbox is copied back before the zone option is released below.
  zoneOption_->showZone = cbZones_->isChecked();
  // The layouts and the zone option write themselves as they go, in this order.
  heads_.reset();
  bases_.reset();
  zoneOption_.reset();
}

void TFormZvoPrintLabel::ApplyTexts() {
  setWindowTitle(Text(kForm, "Point labels print"));
  gbReglages_->setTitle(Text("GBReglages", "Print setting"));
  rbAll_->setText(Text("RBAll", "All points"));
  rbRange_->setText(Text("RBRange", "Points range"));
  labelTo_->setText(Text("LabelTo", "to"));
  cbZones_->setText(Text("CBZones", "Print zone numbers"));
  bitBtnImprimTetes_->setText(Text("BitBtnImprimTetes", "Print &Heads"));
  bitBtnImprimSocles_->setText(Text("BitBtnImprimSocles", "Print &Bases"));
  bitBtnConfig_->setText(Text("BitBtnConfig", "&Printers..."));
  bitBtnSortir_->setText(Text("BitBtnSortir", "&Close"));
}

void TFormZvoPrintLabel::RBChange() {
  const bool range = rbRange_->isChecked();
  editFrom_->setEnabled(range);
  editTo_->setEnabled(range);
}

void TFormZvoPrintLabel::ImprimerTetes() { Valider(*heads_); }

void TFormZvoPrintLabel::ImprimerSocles() { Valider(*bases_); }

void TFormZvoPrintLabel::Configurer() { ConfigurePrinter(this, *engine_); }

void TFormZvoPrintLabel::Fermer() { close(); }

int TFormZvoPrintLabel::CheckedAddress(QLineEdit* edit) {
  bool number = false;
  // Empty or non-numeric text such as "12a" makes toInt fail, so number stays false.
  const int address = edit->text().toInt(&number);
  if (number && address >= kFirstAddress && address <= kLastAddress) return address;
  ShowMessageBox(QStringLiteral("Address must be a value between 1 and 128."));
  edit->setFocus();
  // 0 means rejected; the message has been shown and the field has the focus.
  return 0;
}

void TFormZvoPrintLabel::Valider(TPageAC& layout) {
  if (rbAll_->isChecked()) {
    firstAddress_ = kFirstAddress;
    lastAddress_ = kLastAddress;
  } else {
    const int first = CheckedAddress(editFrom_);
    // Validation stops at the first bad field, so only one message appears.
    if (first == 0) return;
    const int last = CheckedAddress(editTo_);
    if (last == 0) return;
    // Reversed bounds such as 010 to 005 are refused, and the focus goes to the To field.
    if (last < first) {
      ShowMessageBox(QStringLiteral("First address must be lower or equal to the second."));
      editTo_->setFocus();
      return;
    }
    // The range is stored only when both fields pass, so a failed check keeps the previous range.
    firstAddress_ = first;
    lastAddress_ = last;
  }
  Imprimer(layout);
}

void TFormZvoPrintLabel::Imprimer(TPageAC& layout) {
  // The sheet the dialog fits the labels on is that of the printer's choice.
  if (!ReadyToPrint(this, *engine_)) return;
  // This count sets the page count shown in the adjustment dialog.
  const int count = engine_->CountInRange(firstAddress_, lastAddress_);
  bool confirmed = false;
  {
    TModalDialog<TFormZvoPrintLabAd> dialog(this, count, layout, *engine_);
    dialog->move(mapToGlobal(QPoint(0, 0)));
    confirmed = dialog.Exec() == QDialog::Accepted;
  }
  if (!confirmed) return;
  // Compares addresses to tell whether the heads or the bases layout was passed.
  const bool heads = &layout == heads_.get();
  const bool showZone = cbZones_->isChecked();
  // The flags are captured by value. The layout is captured by reference and stays alive because
  // heads_ or bases_ owns it.
  RunPrint(this, *engine_, [this, &layout, heads, showZone] {
    engine_->SetLayout(layout);
    engine_->SetRange(firstAddress_, lastAddress_, showZone);
    if (heads) {
      engine_->PrintHeads();
    } else {
      engine_->PrintBases();
    }
  });
}

bool TFormZvoPrintLabel::SaveSettings(QString& error) {
  zoneOption_->showZone = cbZones_->isChecked();
  std::string cause;
  // && stops at the first failed save, so the later ones are skipped and its cause is the one
  // reported.
  const bool saved = heads_->Save(&cause) && bases_->Save(&cause) && zoneOption_->Save(&cause);
  if (!saved) error = FromAnsi(cause);
  return saved;
}

void TFormZvoPrintLabel::closeEvent(QCloseEvent* event) {
  // Told while the window is still shown; it closes all the same, as nothing more can be done.
  QString error;
  // Not told twice: the user may have heard at the start that the settings cannot be saved.
  if (!SaveSettings(error) && !GetContexte().WriteProblemTold()) {
    GetContexte().SetWriteProblemTold();
    ShowErrorBox(this, error);
  }
  // Runs after the save, so the window is still shown while any error box is up.
  TZvoChildForm::closeEvent(event);
}
