/*
 * Edits the sounder line of the current database: a functional mode, a standard delay, two hotel
 * delays, and which used zones trigger the sounders. The constructor builds the three panels
 * hidden. Fill then loads the zones into the drag list and the stored values into the controls.
 * FuncModeChange shows the panels the chosen mode needs and resets the delays of the hidden ones
 * to their defaults. Valider checks that a triggering zone is chosen, writes everything back and
 * marks the root modified. Fermer closes without storing, except that Ctrl+Alt opens
 * ChooseResistance, which stores the resistance at once.
 */
#include "editors/FormZvoSounders.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "editors/FormBits.h"
#include "editors/FormDragList.h"
#include "editors/TreeImages.h"
#include "model/Projet.h"
#include "model/SiteSettings.h"
#include "model/Zavo.h"
#include "model/Zones.h"
#include "shell/Boxes.h"
#include "shell/ModalLoop.h"
#include "shell/UiText.h"

namespace {

// Object name of the form and the key under which its texts are looked up.
constexpr const char* kForm = "TFormZvoSounders";

// The caption FormText finds for the component under this form, given builtin as its built-in
// text.
QString Text(const char* component, const char* builtin) {
  return FormText(kForm, component, "Caption", QString::fromUtf8(builtin));
}

// The mode code carried as the selected entry's data. It is -1 when no entry is selected:
// FuncModeChange then leaves the panels alone, and Valider leaves the stored mode as it was.
int ModeCode(const QComboBox* box) { return box->currentIndex() >= 0 ? box->currentData().toInt() : -1; }

}  // namespace

TFormZvoSounders::TFormZvoSounders(TFormZvoPrincipale* owner)
    : TZvoChildForm(owner, kHelpContext),
      root_(CurrentDatabase()->Root()),
      sounders_(root_->LineSound()),
      zones_(root_->Zones()),
      labelFunMode_(Caption(this, "LabelFunMode")),
      cbFunMode_(Named(new QComboBox(this), "CBFunMode")),
      panelStandard_(Named(new QWidget(this), "PanelStandard")),
      dtpDelaiStd_(DurationPicker(panelStandard_, "DtpDelaiStd")),
      panelHotel_(Named(new QWidget(this), "PanelHotel")),
      dtpDelaiHo1_(DurationPicker(panelHotel_, "DtpDelaiHo1")),
      dtpDelaiHo2_(DurationPicker(panelHotel_, "DtpDelaiHo2")),
      panelDrag_(Named(new QWidget(this), "PanelDrag")),
      picker_(nullptr),
      bitBtnValider_(Named(new QPushButton(this), "BitBtnValider")),
      bitBtnAnnuler_(Named(new QPushButton(this), "BitBtnAnnuler")) {
  setObjectName(QString::fromLatin1(kForm));

  auto* standard = new QHBoxLayout(panelStandard_);
  standard->addWidget(Caption(panelStandard_, "LabelDelaiStd"));
  standard->addWidget(dtpDelaiStd_);
  standard->addWidget(Caption(panelStandard_, "LabelMinSecStd"));
  standard->addStretch();
  auto* hotel = new QGridLayout(panelHotel_);
  hotel->addWidget(Caption(panelHotel_, "LabelDelaiHo1"), 0, 0);
  hotel->addWidget(dtpDelaiHo1_, 0, 1);
  hotel->addWidget(Caption(panelHotel_, "LabelMinSecHo1"), 0, 2);
  hotel->addWidget(Caption(panelHotel_, "LabelDelaiHo2"), 1, 0);
  hotel->addWidget(dtpDelaiHo2_, 1, 1);
  hotel->addWidget(Caption(panelHotel_, "LabelMinSecHo2"), 1, 2);
  hotel->setColumnStretch(3, 1);
  // All three panels start hidden; FuncModeChange, run at the end of Fill, shows the ones the mode
  // needs.
  for (QWidget* panel : {panelStandard_, panelHotel_, panelDrag_}) panel->hide();

  auto* mode = new QHBoxLayout;
  mode->addWidget(labelFunMode_);
  mode->addWidget(cbFunMode_, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(mode);
  layout->addWidget(panelStandard_);
  layout->addWidget(panelHotel_);
  layout->addWidget(panelDrag_, 1);
  layout->addStretch();
  layout->addLayout(ButtonRow({bitBtnValider_, bitBtnAnnuler_}));

  picker_ = new TFormDragList(panelDrag_);
  SetTabOrder({cbFunMode_, panelStandard_, panelHotel_, panelDrag_, bitBtnValider_, bitBtnAnnuler_});
  // activated fires on the user's choice only; Fill calls FuncModeChange itself after selecting
  // the stored mode.
  connect(cbFunMode_, &QComboBox::activated, this, [this] { FuncModeChange(); });
  for (QTimeEdit* picker : {dtpDelaiStd_, dtpDelaiHo1_, dtpDelaiHo2_}) {
    // After every change of its time, each picker is held within zero and ten minutes.
    connect(picker, &QTimeEdit::timeChanged, this, [this, picker] { BriderADixMinutes(picker); });
  }
  connect(bitBtnValider_, &QPushButton::clicked, this, [this] { Valider(); });
  connect(bitBtnAnnuler_, &QPushButton::clicked, this, [this] { Fermer(); });

  resize(470, 430);
  ApplyTexts();
  Fill();
  ShowAsChild();
  cbFunMode_->setFocus();
}

void TFormZvoSounders::ApplyTexts() {
  setWindowTitle(Str(477));
  static const std::pair<const char*, const char*> kCaptions[] = {
      {"LabelFunMode", "Functional Mode"}, {"LabelDelaiStd", "Delay"},     {"LabelMinSecStd", "min sec"},
      {"LabelDelaiHo1", "Delay 1"},        {"LabelMinSecHo1", "min sec"},  {"LabelDelaiHo2", "Delay 2"},
      {"LabelMinSecHo2", "min sec"},
  };
  for (const auto& [name, builtin] : kCaptions) {
    // A caption not found among the form's children is skipped; the others take their text under
    // their object name.
    if (auto* label = findChild<QLabel*>(QString::fromLatin1(name))) label->setText(Text(name, builtin));
  }
  bitBtnValider_->setText(Text("BitBtnValider", "&OK"));
  bitBtnAnnuler_->setText(Text("BitBtnAnnuler", "&Cancel"));
}

void TFormZvoSounders::Fill() {
  // Only used zones go to the picker: those with ZoneFlag set start on the selected side, the rest
  // on the available side.
  for (int i = 0; i < TGstZones::kZoneCount; ++i) {
    TZones* zone = zones_->GetZone(i);
    if (!zone->IsUsed()) continue;
    (zone->ZoneFlag() ? triggering_ : notTriggering_).Add(new TTreeZone(zone));
  }
  picker_->Load(notTriggering_, triggering_, Text("Available", "Available zones"),
                Text("Selected", "Selected zones"), &TreeImages());

  platform::StringList modes;
  TLineSound::FillModeList(modes);
  ::Fill(cbFunMode_, modes);
  // findData answers -1 when no entry carries the stored mode.
  Select(cbFunMode_, cbFunMode_->findData(static_cast<int>(sounders_->mode)));

  ShowDuration(dtpDelaiStd_, sounders_->delay);
  ShowDuration(dtpDelaiHo1_, sounders_->hotelDelay1);
  ShowDuration(dtpDelaiHo2_, sounders_->hotelDelay2);
  // Run after the stored delays are shown: it overwrites the pickers of the panels it hides with
  // defaults, so only the visible panel keeps the stored delays.
  FuncModeChange();
}

void TFormZvoSounders::FuncModeChange() {
  const int code = ModeCode(cbFunMode_);
  bool standard = false;
  bool hotel = false;
  // Code 0 resets all three delays and shows no panel, not even the zone list. Codes 1, 3 and 4
  // reset the two hotel delays and show the standard panel. Code 2 resets the standard delay and
  // shows the hotel panel. The zone list shows for every code but 0.
  switch (code) {
    case 0:
      ShowDuration(dtpDelaiStd_, TLineSound::DefaultDelay());
      [[fallthrough]];
    case 1:
    case 3:
    case 4:
      ShowDuration(dtpDelaiHo1_, TLineSound::DefaultHotelDelay1());
      ShowDuration(dtpDelaiHo2_, TLineSound::DefaultHotelDelay2());
      standard = code != 0;
      break;
    case 2:
      ShowDuration(dtpDelaiStd_, TLineSound::DefaultDelay());
      hotel = true;
      break;
    default: return;  // no entry: the panels stay as they are
  }
  panelStandard_->setVisible(standard);
  panelHotel_->setVisible(hotel);
  panelDrag_->setVisible(code != 0);
  FitToContents();
}

// Holds the picker between {0, 0} and {10, 0}, the ten-minute ceiling.
void TFormZvoSounders::BriderADixMinutes(QTimeEdit* picker) { LimitPicker(picker, {0, 0}, {10, 0}); }

void TFormZvoSounders::Valider() {
  // The picker's two sides are copied back first, so the check below sees the zones as the user
  // left them.
  picker_->Store(notTriggering_, triggering_);
  // Any entry but the first needs at least one triggering zone; on the error the form stays open.
  if (cbFunMode_->currentIndex() != 0 && triggering_.Count() == 0) {
    ShowErrorBox(this, Text("ErrorNoZone", "Error : no zone trigger selected"));
    return;
  }
  // Applied only once the check has passed.
  triggering_.ApplySelected(0);
  notTriggering_.ApplyUnselected(0);
  const int code = ModeCode(cbFunMode_);
  // A code outside 0 to 4, or -1 for no entry, keeps the stored mode. The delays are stored from
  // the pickers in every case, hidden panels giving the defaults FuncModeChange put there.
  if (code >= 0 && code <= 4) sounders_->mode = static_cast<std::uint8_t>(code);
  sounders_->delay = ToTimeHM(dtpDelaiStd_->time());
  sounders_->hotelDelay1 = ToTimeHM(dtpDelaiHo1_->time());
  sounders_->hotelDelay2 = ToTimeHM(dtpDelaiHo2_->time());
  root_->SetModified(true);
  close();
}

void TFormZvoSounders::Fermer() {
  const Qt::KeyboardModifiers held = QGuiApplication::keyboardModifiers();
  // With Ctrl+Alt held on Cancel and any entry but the first selected, the resistance chooser
  // opens and the form stays open; otherwise the form closes and nothing is stored.
  if ((held & Qt::ControlModifier) && (held & Qt::AltModifier) && cbFunMode_->currentIndex() != 0) {
    ChooseResistance();
    return;
  }
  close();
}

void TFormZvoSounders::ChooseResistance() {
  TModalDialog<QDialog> chooser(this, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  chooser->setObjectName(QStringLiteral("SoundersResistance"));
  chooser->setWindowTitle(Text("ResistanceCaption", "Sounders"));
  chooser->move(100, 100);
  auto* list = Named(new QComboBox(chooser.get()), "CBResistance");
  // Entries 0 to kMaxResistance, each showing its own number, so the text found and read back is
  // the value.
  for (int r = 0; r <= kMaxResistance; ++r) list->addItem(QString::number(r));
  // A stored resistance not in the list gives index -1, an empty current text.
  list->setCurrentIndex(list->findText(QString::number(sounders_->resistance)));
  list->setMinimumWidth(60);
  auto* label = Named(new QLabel(Text("ResistanceLabel", "Choose Default Sounders Resistance"), chooser.get()),
                      "LabelResistance");
  auto* ok = Named(new QPushButton(QStringLiteral("OK"), chooser.get()), "OK");
  ok->setDefault(true);
  auto* cancel = Named(new QPushButton(Text("ResistanceCancel", "Cancel"), chooser.get()), "Cancel");
  // Laid out in the drawn order, sized by the captions: the drawn 210 x 150 is the least.
  auto* listRow = new QHBoxLayout;
  listRow->addStretch();
  listRow->addWidget(list);
  listRow->addStretch();
  auto* layout = new QVBoxLayout(chooser.get());
  layout->addWidget(label);
  layout->addLayout(listRow);
  layout->addLayout(ButtonRow({ok, cancel}));
  // A dialog border: sized by its captions, not by the user.
  chooser->setFixedSize(layout->sizeHint().expandedTo(QSize(210, 150)));
  connect(ok, &QPushButton::clicked, chooser.get(), &QDialog::accept);
  connect(cancel, &QPushButton::clicked, chooser.get(), &QDialog::reject);
  // Cancel or closing the dialog leaves the resistance unchanged.
  if (chooser.Exec() != QDialog::Accepted) return;
  // Nothing chosen (a stored value beyond the list) keeps the value.
  bool number = false;
  const int chosen = list->currentText().toInt(&number);
  if (!number) return;
  sounders_->resistance = static_cast<std::uint8_t>(chosen);
  // Stored at once, whatever the window's OK or Cancel: the site must know it changed.
  root_->SetModified(true);
}
