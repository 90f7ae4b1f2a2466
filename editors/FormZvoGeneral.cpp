/*
 * The general-parameters window of the open site: five pages of fields are built, captioned by
 * ApplyTexts, filled from the site's root and general parameters, and written back by StoreFields
 * only once OK passes every check. Each text field remembers what it showed at loading, so that
 * only texts the user changed are written back. The day/night pickers and the range slider mirror
 * each other; syncing_ and the slider's blocked events keep the program's own sets from echoing
 * back. The automatic carry labels sit in a file-wide pair that outlives the window; it is copied
 * at opening and put back by any close that did not store.
 */
#include "editors/FormZvoGeneral.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabBar>
#include <QTabWidget>
#include <QTime>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <utility>

#include "editors/FormBits.h"
#include "editors/RangeSlider.h"
#include "editors/SiteMemo.h"
#include "editors/ZvoInc.h"
#include "model/Contexte.h"
#include "model/Lignes.h"
#include "model/ParamsGen.h"
#include "model/Projet.h"
#include "model/Relais.h"
#include "model/SiteSettings.h"
#include "model/Zavo.h"
#include "platform/StringList.h"
#include "platform/Texts.h"
#include "shell/Boxes.h"
#include "shell/UiText.h"

namespace {

// Both the window's object name and the form name under which every caption is looked up.
constexpr const char* kForm = "TFormZvoGeneral";
// Most characters of the name-like fields: site name, carry labels, editor and localisation.
constexpr int kNameWidth = 20;
// Most characters of each access code field.
constexpr int kCodeWidth = 3;
// Hours and minutes only; DayNightFocus sets this same format again on both pickers.
const QString kTimeFormat = QStringLiteral("HH:mm ");

// The automatic label of each carry input: the label last filled in from its type.
QString gAutomatic[2];

// The card list is "No Card", "Orla Card", "Brenn Card", while code 1 is the Brenn card
// and code 2 the Orla card: the same swap maps either way.
int CardEntryOrCode(int value) { return value == 1 ? 2 : value == 2 ? 1 : value; }

// A named line edit that holds at most maxLength characters, also when the program sets its text.
QLineEdit* LineEdit(QWidget* parent, const char* name, int maxLength) {
  auto* edit = Named(new QLineEdit(parent), name);
  edit->setMaxLength(maxLength);
  return edit;
}

// A named, empty combo box; its entries come with LoadFields.
QComboBox* List(QWidget* parent, const char* name) { return Named(new QComboBox(parent), name); }

// Shows a stored text; answers what the field shows, against which the store tells a change.
QString Show(QLineEdit* edit, const std::string& ansi) {
  // The field's own text is returned, not the converted one: a stored 25-character name in a
  // 20-character field shows 20, and those 20 are what StoreIfChanged compares against, so an
  // untouched field counts as unchanged.
  edit->setText(FromAnsi(ansi));
  return edit->text();
}

// The field's text into the site, when the user changed what it showed.
void StoreIfChanged(const QLineEdit* edit, const QString& shown, TLabelDDS& field) {
  // A field left as loaded is not written back, so a stored text the field could not hold whole is
  // kept as it was.
  if (edit->text() != shown) field.SetText(ToAnsi(edit->text()));
}

}  // namespace

// Clears both automatic labels; a window opened afterwards starts from empty ones and treats no
// label as filled in from its type.
void TFormZvoGeneral::ForgetAutomaticLabels() {
  for (QString& a : gAutomatic) a.clear();
}

// Throws std::logic_error when no site is open. Pages are built before the texts, because
// ApplyTexts finds captions by object name and tabs by their page; the texts come before the
// fields are loaded.
TFormZvoGeneral::TFormZvoGeneral(TFormZvoPrincipale* owner)
    : TZvoChildForm(owner, kHelpContext),
      pageControl_(Named(new QTabWidget(this), "PageControl")),
      bitBtnValider_(Named(new QPushButton(this), "BitBtnValider")),
      bitBtnAnnuler_(Named(new QPushButton(this), "BitBtnAnnuler")) {
  setObjectName(kForm);
  TProjet* database = CurrentDatabase();
  if (!database) throw std::logic_error("no site is open");
  root_ = database->Root();
  params_ = root_->ParamsGen();
  // The labels as they stand now, which closeEvent puts back if the window closes without storing.
  std::copy(std::begin(gAutomatic), std::end(gAutomatic), std::begin(automaticAtOpen_));

  BuildPanelPage();
  BuildCarryPage();
  BuildDayNightPage();
  BuildThresholdsPage();
  BuildInfoPage();
  // The window always opens on the panel page.
  pageControl_->setCurrentWidget(tabSheetPanel_);
  // Every page's tab in sight: the window is as wide as its tabs.
  pageControl_->tabBar()->setUsesScrollButtons(false);

  connect(bitBtnValider_, &QPushButton::clicked, this, [this] { Valider(); });
  connect(bitBtnAnnuler_, &QPushButton::clicked, this, [this] { Fermer(); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pageControl_);
  layout->addLayout(ButtonRow({bitBtnValider_, bitBtnAnnuler_}));

  ApplyTexts();
  SetTabOrder({pageControl_, tabSheetPanel_, tabSheetCarry_, tabSheetDayNight_, tabSheetThresholds_, tabSheetInfo_,
               bitBtnValider_, bitBtnAnnuler_});
  // Before the picker signals are connected, so the times LoadFields shows move neither the slider
  // nor the warning through PickerChanged.
  LoadFields();
  // The pickers follow the user only once the fields are loaded.
  connect(dtPickerDNS_, &QTimeEdit::timeChanged, this, [this] { PickerChanged(true); });
  connect(dtPickerDNE_, &QTimeEdit::timeChanged, this, [this] { PickerChanged(false); });
  // Each time the day/night page becomes current, both pickers get their display format set anew.
  connect(pageControl_, &QTabWidget::currentChanged, this, [this](int) {
    if (pageControl_->currentWidget() == tabSheetDayNight_) DayNightFocus();
  });
  // The warning follows the times and check box as loaded.
  UpdateWarning();
  resize(460, 400);
  ShowAsChild();
  editSiteName_->setFocus();
}

// The page has no parent until addTab takes it into the tab widget.
QWidget* TFormZvoGeneral::AddPage(const char* name) {
  auto* page = Named(new QWidget, name);
  pageControl_->addTab(page, QString());  // captions come with the texts
  return page;
}

void TFormZvoGeneral::BuildPanelPage() {
  tabSheetPanel_ = AddPage("TabSheetPanel");
  QWidget* p = tabSheetPanel_;
  editSiteName_ = LineEdit(p, "EditSiteName", kNameWidth);
  // The site name refuses the characters in kSiteNameRefused as they are typed.
  InstallNameKeyFilter(editSiteName_, kSiteNameRefused);
  cbDetMode_ = List(p, "CBDetMode");
  editCod2_ = LineEdit(p, "EditCod2", kCodeWidth);
  editCod3_ = LineEdit(p, "EditCod3", kCodeWidth);
  // Access codes take digits only, as they are typed.
  InstallDigitKeyFilter(editCod2_);
  InstallDigitKeyFilter(editCod3_);
  cbOptRelP2_ = List(p, "CBOptRelP2");

  auto* grid = new QGridLayout(p);
  // AddRows answers the row after the last one; the stretch there keeps the rows at the top of the
  // page.
  const int end = AddRows(p, grid,
                          {{"LabelSiteName", editSiteName_},
                           {"LabelDetMode", cbDetMode_},
                           {"LabelCod2", editCod2_},
                           {"LabelCod3", editCod3_},
                           {"LabelOptRelP2", cbOptRelP2_}});
  grid->setRowStretch(end, 1);
}

void TFormZvoGeneral::BuildCarryPage() {
  tabSheetCarry_ = AddPage("TabSheetCarry");
  auto* page = new QVBoxLayout(tabSheetCarry_);
  // For each input, the names of its box, label caption, label, type caption, type, contact
  // caption and contact, in that order; the indices below rely on it.
  static const char* const kNames[2][7] = {
      {"GroupBoxCar1", "LabelCar1", "EditCar1", "LabelCar1Typ", "CBCar1Typ", "LabelCar1Pol", "CBCar1Pol"},
      {"GroupBoxCar2", "LabelCar2", "EditCar2", "LabelCar2Typ", "CBCar2Typ", "LabelCar2Pol", "CBCar2Pol"}};
  for (int i = 0; i < 2; ++i) {
    const char* const* name = kNames[i];
    CarryControls& c = car_[i];
    c.box = Named(new QGroupBox(tabSheetCarry_), name[0]);
    // Made in the order they are drawn, which Tab follows.
    c.typeCaption = Caption(c.box, name[3]);
    c.type = List(c.box, name[4]);
    c.labelCaption = Caption(c.box, name[1]);
    c.label = LineEdit(c.box, name[2], kNameWidth);
    InstallNameKeyFilter(c.label);
    c.contactCaption = Caption(c.box, name[5]);
    c.contact = List(c.box, name[6]);
    auto* grid = new QGridLayout(c.box);
    grid->addWidget(c.typeCaption, 0, 0);
    grid->addWidget(c.type, 0, 1);
    grid->addWidget(c.labelCaption, 1, 0);
    grid->addWidget(c.label, 1, 1);
    grid->addWidget(c.contactCaption, 2, 0);
    grid->addWidget(c.contact, 2, 1);
    // The fields take the width the captions leave, however many of them show.
    grid->setColumnStretch(1, 1);
    page->addWidget(c.box);
    // The input's number is 1-based, as CarryTypeChange and CarryCode expect, and is captured by
    // value for each box.
    const int n = i + 1;
    // activated comes only from the user's choice, not from Select, so loading an input never
    // clears its label.
    connect(c.type, &QComboBox::activated, this, [this, n] { CarryTypeChange(n); });
  }
  page->addStretch();
}

void TFormZvoGeneral::BuildDayNightPage() {
  tabSheetDayNight_ = AddPage("TabSheetDayNight");
  QWidget* p = tabSheetDayNight_;
  cbDayNight_ = Named(new QCheckBox(p), "CBDayNight");
  // clicked comes only from the user, not from setChecked; LoadFields therefore calls
  // DayNightChange itself.
  connect(cbDayNight_, &QCheckBox::clicked, this, [this] { DayNightChange(); });
  labelStart_ = Caption(p, "LabelDNS");
  labelEnd_ = Caption(p, "LabelDNE");
  dtPickerDNS_ = Named(new QTimeEdit(p), "DTPickerDNS");
  dtPickerDNE_ = Named(new QTimeEdit(p), "DTPickerDNE");
  for (QTimeEdit* picker : {dtPickerDNS_, dtPickerDNE_}) {
    // Each part wraps on its own, as the system's time picker does.
    picker->setWrapping(true);
    picker->setDisplayFormat(kTimeFormat);
  }
  // Shown only while UpdateWarning finds the function enabled with both times at their defaults.
  lWarningJourNuit_ = Caption(p, "lWarningJourNuit");
  lWarningJourNuit_->setWordWrap(true);
  lWarningJourNuit_->setStyleSheet(QStringLiteral("color: red"));
  BuildSlider(p);
  auto* grid = new QGridLayout(p);
  grid->addWidget(cbDayNight_, 0, 0, 1, 3, Qt::AlignLeft);
  grid->addWidget(labelStart_, 1, 0);
  grid->addWidget(dtPickerDNS_, 1, 1);
  grid->addWidget(labelEnd_, 2, 0);
  grid->addWidget(dtPickerDNE_, 2, 1);
  grid->setColumnStretch(2, 1);
  // The ruler takes the page's width, at least the width it was drawn for.
  grid->addWidget(slider_, 3, 0, 1, 3);
  grid->addWidget(lWarningJourNuit_, 4, 0, 1, 3);
  grid->setRowStretch(5, 1);
}

void TFormZvoGeneral::BuildSlider(QWidget* page) {
  slider_ = new TRangeSlider(page);
  slider_->setObjectName(QStringLiteral("RangeSlider"));
  slider_->SetiGradientType(1);
  slider_->SetThumbStyle(TThumbStyle::rsTransparent);
  slider_->SetRullerHeight(14);
  // Positions are the minutes of the day.
  slider_->SetMax(1440);
  slider_->SetMaxPosition(0);
  slider_->SetMin(0);
  slider_->SetMinPosition(1440);
  slider_->SetRangeColor(0x7E00FD);
  slider_->SetDragArea(5);
  slider_->SetIsDay(true);
  slider_->SetDrawXAxis(true);
  slider_->SetiRangeOffset(2);
  // The lower thumb is the start time and the upper one the end time; ThumbChanged copies the
  // moved thumb into its picker.
  slider_->OnMinPosChange = [this](TRangeSlider*, int) { ThumbChanged(true); };
  slider_->OnMaxPosChange = [this](TRangeSlider*, int) { ThumbChanged(false); };
  slider_->SetbGradientDisplayed(true);
  slider_->GradientColors = {QStringLiteral("0x00D20000"), QStringLiteral("0x00D20000"), QStringLiteral("0x00FFCB9F"),
                             QStringLiteral("0x00FFCB9F"), QStringLiteral("0x00FFCB9F"), QStringLiteral("0x00D20000"),
                             QStringLiteral("0x00D20000")};
  slider_->UseTStringList();
}

void TFormZvoGeneral::BuildThresholdsPage() {
  tabSheetThresholds_ = AddPage("TabSheetThresholds");
  QWidget* p = tabSheetThresholds_;
  cbSeuilOPT_ = List(p, "CBSeuilOPT");
  cbSeuilThStatic_ = List(p, "CBSeuilThStatic");
  cbSeuilThVelo_ = List(p, "CBSeuilThVelo");
  // The rate-of-rise list shows the stored value only; StoreFields leaves that threshold as it
  // was.
  cbSeuilThVelo_->setEnabled(false);
  cbSeuilMultic_ = List(p, "CBSeuilMultic");
  cbSeuilS2H_ = List(p, "CBSeuilS2H");
  auto* grid = new QGridLayout(p);
  int row = AddRows(p, grid,
                    {{"LabelSeuilOPT", cbSeuilOPT_},
                     {"LabelSeuilThStatic", cbSeuilThStatic_},
                     {"LabelSeuilThVelo", cbSeuilThVelo_},
                     {"LabelSeuilMultic", cbSeuilMultic_},
                     {"LabelSeuilS2H", cbSeuilS2H_}});
  QLabel* note = Caption(p, "LabelSeuilNote");
  note->setWordWrap(true);
  // The note spans both columns, under the last threshold.
  grid->addWidget(note, row++, 0, 1, 2);
  grid->setRowStretch(row, 1);
}

void TFormZvoGeneral::BuildInfoPage() {
  tabSheetInfo_ = AddPage("TabSheetInfo");
  QWidget* p = tabSheetInfo_;
  editEditor_ = LineEdit(p, "EditEditor", kNameWidth);
  editLocal_ = LineEdit(p, "EditLocal", kNameWidth);
  InstallNameKeyFilter(editEditor_);
  InstallNameKeyFilter(editLocal_);
  // One character; read-only so that only eventFilter and ModifIndiceData can change it.
  editIndice_ = LineEdit(p, "EditIndice", 1);
  editIndice_->setReadOnly(true);
  editIndice_->installEventFilter(this);
  // The remark field takes at most kRemarkMaxLength characters of site text.
  memoRemark_ = Named(new TSiteMemo(kRemarkMaxLength, p), "MemoRemark");
  connect(memoRemark_, &QPlainTextEdit::textChanged, this, [this] { UpdateRemarkHint(); });
  AddRows(p, new QGridLayout(p),
          {{"LabelEditor", editEditor_},
           {"LabelLocal", editLocal_},
           {"LabelIndice", editIndice_},
           {"LabelRemark", memoRemark_}},
          Qt::AlignTop);
}

// Each caption comes from FormText under its component's name, with the built-in English as its
// fallback.
void TFormZvoGeneral::ApplyTexts() {
  const auto text = [](const char* component, const char* builtin) {
    return FormText(kForm, component, "Caption", QString::fromUtf8(builtin));
  };
  setWindowTitle(text(kForm, "General Parameters"));
  const std::pair<QWidget*, const char*> pages[] = {{tabSheetPanel_, "Panel Parameters"},
                                                    {tabSheetCarry_, "Carry Input"},
                                                    {tabSheetDayNight_, "Day / Night Function"},
                                                    {tabSheetThresholds_, "Alarm thresholds setting"},
                                                    {tabSheetInfo_, "Site Information"}};
  for (const auto& [page, builtin] : pages) {
    // A tab's component name is its page's object name, for example TabSheetCarry.
    pageControl_->setTabText(pageControl_->indexOf(page), text(page->objectName().toLatin1().constData(), builtin));
  }
  static const std::pair<const char*, const char*> kCaptions[] = {
      {"LabelSiteName", "Site Name"},
      {"LabelDetMode", "Detection Mode"},
      {"LabelCod2", "Access Code 2"},
      {"LabelCod3", "Access Code 3"},
      {"LabelOptRelP2", "Relay Card Option"},
      {"LabelCar1", "Label "},
      {"LabelCar2", "Label "},
      {"LabelCar1Typ", "Input Type"},
      {"LabelCar2Typ", "Input Type"},
      {"LabelCar1Pol", "Contact Type"},
      {"LabelCar2Pol", "Contact Type"},
      {"LabelDNS", "Startup time : "},
      {"LabelDNE", "End time : "},
      {"LabelSeuilOPT", "Optic :"},
      {"LabelSeuilThStatic", "Static heat :"},
      {"LabelSeuilThVelo", "Rate of rise :"},
      {"LabelSeuilMultic", "Multicriteria :           Combined : (A2S) + "},
      {"LabelSeuilS2H", "Air sampling fire localization :"},
      {"LabelSeuilNote", "The chosen thresholds are used and valid for all detection zones of panel"},
      {"LabelEditor", "Editor"},
      {"LabelLocal", "Localization"},
      {"LabelIndice", "Site Data Index"},
      {"LabelRemark", "Remark"},
  };
  // A caption with no label of that name in the window is skipped.
  for (const auto& [name, builtin] : kCaptions) {
    if (auto* label = findChild<QLabel*>(QString::fromLatin1(name))) label->setText(text(name, builtin));
  }
  car_[0].box->setTitle(text("GroupBoxCar1", "Carry input 1"));
  car_[1].box->setTitle(text("GroupBoxCar2", "Carry input 2"));
  // Both inputs' fields in one column, used or not: their captions' column as wide as the
  // widest caption either may show.
  int captions = 0;
  for (const CarryControls& c : car_) {
    for (const QLabel* caption : {c.typeCaption, c.labelCaption, c.contactCaption}) {
      captions = std::max(captions, caption->sizeHint().width());
    }
  }
  for (const CarryControls& c : car_) static_cast<QGridLayout*>(c.box->layout())->setColumnMinimumWidth(0, captions);
  cbDayNight_->setText(text("CBDayNight", "Enable Function"));
  cbDayNight_->adjustSize();  // a click beside the text is no click on the box
  lWarningJourNuit_->setText(Str(296));
  bitBtnValider_->setText(text("BitBtnValider", "&OK"));
  bitBtnAnnuler_->setText(text("BitBtnAnnuler", "&Cancel"));
}

// ---- Loading -----------------------------------------------------------------------------

void TFormZvoGeneral::LoadFields() {
  // Fills every field from the site; each Show remembers the text that StoreFields will compare
  // with.
  const std::string& siteName = params_->SiteName()->Text();
  // A site still under the default name is named after its file, in the characters a typed
  // name could hold: a file name may hold any, the site's name only those of its code page
  // that the panel shows, and what the field shows is what OK stores.
  if (siteName == platform::LoadStr(475)) {
    editSiteName_->setText(FilterNameText(QString::fromStdString(CurrentDatabase()->Name()), kSiteNameRefused));
  } else {
    editSiteName_->setText(FromAnsi(siteName));
  }
  // Against the stored name, not the field: a file name shown for the default is a change.
  shownSiteName_ = FromAnsi(siteName);

  {
    // The list is refilled with its signals blocked, so no handler runs while it is empty or half
    // filled.
    const QSignalBlocker blocker(cbDetMode_);
    cbDetMode_->clear();
    cbDetMode_->addItems({Str(148), Str(149)});
  }
  // Entry 1 is the loop system and entry 0 the other mode; StoreFields reads the same mapping
  // back.
  Select(cbDetMode_, root_->Lignes()->IsLoopSystem() ? 1 : 0);
  platform::StringList list;
  TGstRelais::FillCardTypeList(list);
  Fill(cbOptRelP2_, list);
  // Card code 1 selects entry 2 and code 2 selects entry 1; code 0 stays entry 0.
  Select(cbOptRelP2_, CardEntryOrCode(root_->Relais()->CardType()));

  shownCod2_ = Show(editCod2_, params_->AccessCode2()->Text());
  shownCod3_ = Show(editCod3_, params_->AccessCode3()->Text());

  LoadCarry(1, *root_->CarryInput1());
  LoadCarry(2, *root_->CarryInput2());

  const TDayNightF& dayNight = *root_->DayNight();
  {
    const QSignalBlocker blocker(cbDayNight_);
    cbDayNight_->setChecked(dayNight.enabled);
  }
  // The check box was set with its signals blocked, so the pages' visibility is set here. The
  // stored times are shown afterwards, so they replace the defaults DayNightChange puts in when
  // the function is off.
  DayNightChange();
  ShowTimes(dayNight.start, dayNight.end);

  shownEditor_ = Show(editEditor_, params_->EditorName()->Text());
  shownLocal_ = Show(editLocal_, params_->Localisation()->Text());
  shownIndice_ = Show(editIndice_, params_->DataIndex()->Text());
  memoRemark_->SetSiteText(params_->Remarks()->Text());
  UpdateRemarkHint();

  const TAlarmThresholds& t = *root_->Thresholds();
  // One list is refilled for each kind: optical and multicriteria share kind 1, static heat is
  // kind 2, rate of rise kind 3 and air sampling kind 4.
  TAlarmThresholds::FillThresholdList(list, 1);
  Fill(cbSeuilOPT_, list);
  Fill(cbSeuilMultic_, list);
  TAlarmThresholds::FillThresholdList(list, 2);
  Fill(cbSeuilThStatic_, list);
  TAlarmThresholds::FillThresholdList(list, 3);
  Fill(cbSeuilThVelo_, list);
  TAlarmThresholds::FillThresholdList(list, 4);
  Fill(cbSeuilS2H_, list);
  Select(cbSeuilOPT_, t.optical);
  Select(cbSeuilThStatic_, t.staticHeat);
  Select(cbSeuilThVelo_, t.rateOfRise);
  Select(cbSeuilMultic_, t.multicriteria);
  // Air sampling is stored one above its entry: a stored 1 selects entry 0, and StoreFields adds
  // the 1 back.
  Select(cbSeuilS2H_, t.airSampling - 1);
}

// Fills input n (1 or 2) from the site. The label is shown first, so that CarryTypeChange can
// compare it with its function's text.
void TFormZvoGeneral::LoadCarry(int n, const TCarInpDDS& input) {
  CarryControls& c = car_[n - 1];
  shownCarryLabel_[n - 1] = Show(c.label, input.label);
  platform::StringList list;
  input.FillFunctionList(list);
  Fill(c.type, list);
  // A stored function the panel type does not offer still shows as itself, so that it is
  // neither misread nor lost.
  if (c.type->findData(input.function) < 0 && input.function >= 0 && input.function <= 6) {
    int at = 0;
    while (at < c.type->count() && c.type->itemData(at).toInt() < input.function) ++at;
    const QSignalBlocker blocker(c.type);
    c.type->insertItem(at, FromAnsi(input.FunctionText()), input.function);
  }
  Select(c.type, c.type->findData(input.function));
  TCarInpDDS::FillStateList(list);
  Fill(c.contact, list);
  // Entry 1 when the input is normally active, entry 0 when it is not.
  Select(c.contact, input.normallyActive ? 1 : 0);
  // Loading mode: the label is neither cleared nor replaced, whatever type is shown.
  CarryTypeChange(n, true);
}

// ---- Carry inputs ------------------------------------------------------------------------

int TFormZvoGeneral::CarryCode(int n) const {
  // -1 while no type is chosen, otherwise the chosen entry's code; only codes above 0 count as a
  // used input.
  const QComboBox* type = car_[n - 1].type;
  return type->currentIndex() < 0 ? -1 : type->currentData().toInt();
}

void TFormZvoGeneral::CarryTypeChange(int n, bool loading) {
  CarryControls& c = car_[n - 1];
  QString& automatic = gAutomatic[n - 1];
  const bool used = CarryCode(n) > 0;
  // Only the user's switch to an unused type clears the label and puts the contact back on its
  // first entry; a loaded unused input keeps what was stored.
  if (!used && !loading) {
    c.label->clear();
    Select(c.contact, 0);
  }
  // The box's drawn heights are its least; what it shows decides the rest.
  c.box->setMinimumHeight(used ? kUsedCarryHeight : kUnusedCarryHeight);
  for (QWidget* w : {static_cast<QWidget*>(c.labelCaption), static_cast<QWidget*>(c.label),
                     static_cast<QWidget*>(c.contactCaption), static_cast<QWidget*>(c.contact)}) {
    w->setVisible(used);
  }
  FitToContents();
  if (!used) return;
  const QString functionText = c.type->currentText();
  if (loading) {
    // A loaded label stays as stored; one that is its function's text counts as filled in.
    if (c.label->text() == functionText) automatic = functionText;
    return;
  }
  // The label follows the type only while it is empty or still the last automatic text. With
  // automatic "A", choosing type "B" turns label "A" into "B", while a typed label stays.
  if (c.label->text().isEmpty() || c.label->text() == automatic) {
    c.label->setText(functionText);
    automatic = functionText;
  }
}

// ---- Day / night -------------------------------------------------------------------------

void TFormZvoGeneral::DayNightChange() {
  // Shows or hides the times and the slider with the check box, then brings the warning, the size
  // and the picker format up to date.
  const bool enabled = cbDayNight_->isChecked();
  // Turning the function off puts the default times back into both pickers and the slider.
  if (!enabled) ShowTimes(TDayNightF::DefaultStartTime(), TDayNightF::DefaultEndTime());
  for (QWidget* w : {static_cast<QWidget*>(labelStart_), static_cast<QWidget*>(labelEnd_),
                     static_cast<QWidget*>(dtPickerDNS_), static_cast<QWidget*>(dtPickerDNE_),
                     static_cast<QWidget*>(slider_)}) {
    w->setVisible(enabled);
  }
  UpdateWarning();
  FitToContents();
  DayNightFocus();
}

void TFormZvoGeneral::DayNightFocus() {
  for (QTimeEdit* picker : {dtPickerDNS_, dtPickerDNE_}) picker->setDisplayFormat(kTimeFormat);
}

// Checked only while the function is enabled; a disabled function shows no warning.
void TFormZvoGeneral::UpdateWarning() {
  // Start and end both at their defaults: the function would never act.
  const bool inactive = cbDayNight_->isChecked() && dtPickerDNS_->time() == ToQTime(TDayNightF::DefaultStartTime()) &&
                        dtPickerDNE_->time() == ToQTime(TDayNightF::DefaultEndTime());
  lWarningJourNuit_->setVisible(inactive);
}

// The program's own sets run no handler: picker changes pass syncing_, thumb moves run
// with the slider's events muted. Only what the user does reaches the other control.
void TFormZvoGeneral::SetPickerTime(QTimeEdit* picker, const QTime& time) {
  // The earlier flag is restored, not cleared, so a set made while syncing_ is already on leaves
  // it on.
  const bool was = std::exchange(syncing_, true);
  picker->setTime(time);
  syncing_ = was;
}

void TFormZvoGeneral::ShowTimes(TTimeHM start, TTimeHM end) {
  SetPickerTime(dtPickerDNS_, ToQTime(start));
  SetPickerTime(dtPickerDNE_, ToQTime(end));
  // The slider's events are muted, so these sets do not call ThumbChanged and write back into the
  // pickers.
  const bool was = slider_->BlockEvents(true);
  slider_->SetMaxTime(end);
  slider_->SetMinTime(start);
  slider_->BlockEvents(was);
}

void TFormZvoGeneral::PickerChanged(bool start) {
  // Set by SetPickerTime: a time the program put in does not move the slider.
  if (syncing_) return;
  const bool was = slider_->BlockEvents(true);
  if (start) {
    // The start picker drives the lower thumb and the end picker the upper one, as ThumbChanged
    // does the other way round.
    slider_->SetMinTime(ToTimeHM(dtPickerDNS_->time()));
  } else {
    slider_->SetMaxTime(ToTimeHM(dtPickerDNE_->time()));
  }
  slider_->BlockEvents(was);
  UpdateWarning();
}

void TFormZvoGeneral::ThumbChanged(bool lower) {
  if (lower) {
    // Through SetPickerTime, so PickerChanged returns at once and does not move the thumb again.
    SetPickerTime(dtPickerDNS_, ToQTime(slider_->GetMinTime()));
  } else {
    SetPickerTime(dtPickerDNE_, ToQTime(slider_->GetMaxTime()));
  }
  UpdateWarning();
}

// ---- Site information --------------------------------------------------------------------

QTabBar* TFormZvoGeneral::PageBar() const { return pageControl_->tabBar(); }

// Only key presses on the index field that type a character are taken; Tab, arrows and every other
// event go on to the base class.
bool TFormZvoGeneral::eventFilter(QObject* watched, QEvent* event) {
  if (watched == editIndice_ && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (TypesCharacter(*key)) {
      ModifIndiceData(key->text());
      return true;
    }
  }
  return TZvoChildForm::eventFilter(watched, event);
}

void TFormZvoGeneral::ModifIndiceData(const QString& key) {
  QChar c = key.at(0);
  // A lower-case a to z letter becomes upper case: typing b shows B.
  if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = c.toUpper();
  // Any letter of the code page is shown; the check at OK wants A to Z.
  if (IsAnsiLetter(c)) editIndice_->setText(QString(c));
}

void TFormZvoGeneral::UpdateRemarkHint() {
  // For example, 12 typed characters with a limit of 200 read "12 characters / 200 max.".
  memoRemark_->setToolTip(QStringLiteral("%1 characters / %2 max.").arg(memoRemark_->Length()).arg(kRemarkMaxLength));
}

// ---- OK and Cancel -----------------------------------------------------------------------

bool TFormZvoGeneral::Fails(bool valid, const std::string& message, QWidget* page, QWidget* field) {
  if (valid) return false;
  ShowMessageBox(FromAnsi(message));
  pageControl_->setCurrentWidget(page);
  field->setFocus();
  return true;
}

void TFormZvoGeneral::Valider() {
  std::string message;
  const auto ansi = [](const QLineEdit* edit) { return ToAnsi(edit->text()); };
  // The index is checked first, then both codes, then both carry inputs; the first failure leaves
  // its page open with its field focused.
  if (Fails(params_->DataIndex()->IsValidMsg(ansi(editIndice_), message), message, tabSheetInfo_, editIndice_)) return;
  if (Fails(params_->AccessCode2()->IsValidMsg(ansi(editCod2_), message), message, tabSheetPanel_, editCod2_)) return;
  if (Fails(params_->AccessCode3()->IsValidMsg(ansi(editCod3_), message), message, tabSheetPanel_, editCod3_)) return;
  for (int n = 1; n <= 2; ++n) {
    QLineEdit* label = car_[n - 1].label;
    // Each label is checked with its input's code, which is -1 while no type is chosen.
    if (Fails(TCarInpDDS::CheckInput(ansi(label), CarryCode(n), message), message, tabSheetCarry_, label)) return;
  }
  StoreFields();
  // Set before close, so that closeEvent keeps the automatic labels this session filled in.
  stored_ = true;
  close();
}

void TFormZvoGeneral::StoreFields() {
  // The site is marked modified on every OK, changed or not.
  root_->SetModified(true);
  StoreIfChanged(editSiteName_, shownSiteName_, *params_->SiteName());
  root_->Lignes()->SetLoopSystem(cbDetMode_->currentIndex() == 1);
  // The entry goes back to the card code through the same swap; with no entry chosen, the stored
  // card type stays.
  if (cbOptRelP2_->currentIndex() >= 0) root_->Relais()->SetCardType(CardEntryOrCode(cbOptRelP2_->currentIndex()));
  StoreIfChanged(editCod2_, shownCod2_, *params_->AccessCode2());
  StoreIfChanged(editCod3_, shownCod3_, *params_->AccessCode3());
  StoreCarry(1, *root_->CarryInput1());
  StoreCarry(2, *root_->CarryInput2());

  TDayNightF& dayNight = *root_->DayNight();
  // The times are stored whether the function is enabled or not; turning it off leaves the
  // defaults in the pickers.
  dayNight.enabled = cbDayNight_->isChecked();
  dayNight.start = ToTimeHM(dtPickerDNS_->time());
  dayNight.end = ToTimeHM(dtPickerDNE_->time());

  StoreIfChanged(editEditor_, shownEditor_, *params_->EditorName());
  StoreIfChanged(editLocal_, shownLocal_, *params_->Localisation());
  StoreIfChanged(editIndice_, shownIndice_, *params_->DataIndex());
  // The remarks are always written, changed or not.
  params_->Remarks()->SetText(memoRemark_->SiteText());

  TAlarmThresholds& t = *root_->Thresholds();
  if (cbSeuilOPT_->currentIndex() >= 0) t.optical = cbSeuilOPT_->currentIndex();
  if (cbSeuilThStatic_->currentIndex() >= 0) t.staticHeat = cbSeuilThStatic_->currentIndex();
  if (cbSeuilMultic_->currentIndex() >= 0) t.multicriteria = cbSeuilMultic_->currentIndex();
  // The +1 undoes the -1 applied at loading.
  if (cbSeuilS2H_->currentIndex() >= 0) t.airSampling = cbSeuilS2H_->currentIndex() + 1;
}

void TFormZvoGeneral::StoreCarry(int n, TCarInpDDS& input) {
  const CarryControls& c = car_[n - 1];
  // The label is written only when it differs from what was shown at loading.
  if (c.label->text() != shownCarryLabel_[n - 1]) input.SetLabel(ToAnsi(c.label->text()));
  const int code = CarryCode(n);
  // Only codes 0 to 6 are stored; with no type chosen (-1) the stored function stays.
  if (code >= 0 && code <= 6) input.function = code;
  // Entry 0 stores not normally active and any other entry normally active; with no entry chosen
  // the stored state stays.
  if (c.contact->currentIndex() >= 0) input.normallyActive = c.contact->currentIndex() != 0;
}

void TFormZvoGeneral::Fermer() { close(); }

// Runs for Cancel, the window's close button and OK alike; only after OK is stored_ set.
void TFormZvoGeneral::closeEvent(QCloseEvent* event) {
  // Whichever way the window closes without storing, the automatic labels go back.
  if (!stored_) std::copy(std::begin(automaticAtOpen_), std::end(automaticAtOpen_), std::begin(gAutomatic));
  TZvoChildForm::closeEvent(event);
}
