/*
 * Page-adjustment dialog for a label print, with the sheet layout shown as ten sliders. The
 * constructor builds each slider and its caption label from one table, then ShowLayout loads the
 * positions from the TPageAC with signals blocked. Any slider change rewrites that slider's label
 * and turns the OK text red whenever Fits finds the labels off the paper. Count and start changes
 * also refresh the page count in the window title. StoreIfFits copies the positions back into the
 * layout, and both OK and Test Page go through it; Default resets the layout and reloads the
 * sliders. The global pointer FormZvoPrintLabAd names the dialog while it exists.
 */
#include "printing/FormZvoPrintLabAd.h"

#include <QGridLayout>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "editors/FormBits.h"
#include "printing/ZvoPageAC.h"
#include "printing/ZvoPrintLabel.h"
#include "shell/Boxes.h"
#include "shell/UiText.h"

// Set by the constructor; the destructor clears it only while it still points at that dialog.
TFormZvoPrintLabAd* FormZvoPrintLabAd = nullptr;

namespace {

constexpr const char* kForm = "FormZvoPrintLabAd";
// Property on each label holding the number of its translated caption, which TBChange reads back
// through Str.
constexpr const char* kTextTag = "textId";
// Property on each slider, 1 when its value is shown in mm and 0 for a count.
constexpr const char* kMmTag = "millimetres";

// The whole millimetres of a paper's side: Letter's 279.4 mm take a layout of 279 mm. A
// size given in points comes a hair short of A4's 297 mm, which must still take 297.
int WholeMm(float mm) { return static_cast<int>(std::floor(mm + 0.05F)); }

// The translated caption of a component, falling back to the built-in English text.
QString Text(const char* component, const char* builtin) {
  return FormText(kForm, component, "Caption", QString::fromUtf8(builtin));
}

}  // namespace

TFormZvoPrintLabAd::TFormZvoPrintLabAd(QWidget* owner, int labelCount, TPageAC& layout, TPrintLabel& engine)
    : QDialog(owner),
      engine_(engine),
      layout_(layout),
      labelCount_(labelCount),
      bitBtnValider_(Named(new QPushButton(this), "BitBtnValider")),
      bitBtnAnnuler_(Named(new QPushButton(this), "BitBtnAnnuler")),
      bitBtnTester_(Named(new QPushButton(this), "BitBtnTester")),
      bitBtnDefaut_(Named(new QPushButton(this), "BitBtnDefaut")) {
  setObjectName(QString::fromLatin1(kForm));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  setModal(true);
  FormZvoPrintLabAd = this;

  // bar is a reference to a member pointer, so the loop below fills tbHO_ and the other sliders in
  // place.
  struct Pair {
    QSlider*& bar;
    const char* barName;
    const char* labelName;
    int textId;
    bool millimetres;
    int minimum;
    int maximum;
  };
  // The offset sliders start at the printer's own offset (at least 0). The start sliders' 1..1
  // range is widened to the counts by ShowLayout.
  const Pair pairs[] = {
      {tbHO_, "TBHO", "LBHO", 312, true, std::max(0, engine.HorizontalOffsetMm()), 50},
      {tbVO_, "TBVO", "LBVO", 313, true, std::max(0, engine.VerticalOffsetMm()), 50},
      {tbHT_, "TBHT", "LBHT", 314, true, 10, 100},
      {tbVT_, "TBVT", "LBVT", 315, true, 5, 50},
      {tbHS_, "TBHS", "LBHS", 316, true, 0, 50},
      {tbVS_, "TBVS", "LBVS", 317, true, 0, 50},
      {tbHN_, "TBHN", "LBHN", 318, false, 1, 12},
      {tbVN_, "TBVN", "LBVN", 319, false, 1, 60},
      {tbHR_, "TBHR", "LBHR", 320, false, 1, 1},
      {tbVR_, "TBVR", "LBVR", 321, false, 1, 1},
  };
  auto* grid = new QGridLayout;
  int index = 0;
  for (const Pair& p : pairs) {
    auto* label = Named(new QLabel(this), p.labelName);
    label->setProperty(kTextTag, p.textId);
    p.bar = Named(new QSlider(Qt::Horizontal, this), p.barName);
    p.bar->setProperty(kMmTag, p.millimetres ? 1 : 0);
    // A printer's margin wider than the bar's range leaves the range that margin alone.
    p.bar->setRange(p.minimum, std::max(p.minimum, p.maximum));
    p.bar->setPageStep(1);
    // Keyed by slider, so TBChange can find the label from the sender.
    labels_[p.bar] = label;
    // Two columns, with each pair taking two rows and the label above its slider: index 3 goes to
    // column 1, rows 2 and 3.
    const int column = index % 2;
    const int row = index / 2 * 2;
    grid->addWidget(label, row, column);
    grid->addWidget(p.bar, row + 1, column);
    ++index;
  }
  auto* layoutBox = new QVBoxLayout(this);
  layoutBox->addLayout(grid);
  layoutBox->addLayout(ButtonRow({bitBtnTester_, bitBtnDefaut_, bitBtnValider_, bitBtnAnnuler_}));
  // Positions are loaded before the size is measured and before any handler below is connected.
  ShowLayout();
  // A dialog border: the drawn size or what the captions need, not the user's choice.
  setFixedSize(sizeHint().expandedTo(QSize(409, 289)));
  // The six size sliders only rewrite their own label and the OK colour. The count and start
  // sliders also change the title's page count.
  for (QSlider* bar : {tbHO_, tbVO_, tbHT_, tbVT_, tbHS_, tbVS_}) {
    connect(bar, &QSlider::valueChanged, this, [this, bar] { TBChange(bar); });
  }
  connect(tbHN_, &QSlider::valueChanged, this, [this] { TBHNChange(); });
  connect(tbVN_, &QSlider::valueChanged, this, [this] { TBVNChange(); });
  connect(tbHR_, &QSlider::valueChanged, this, [this] { TBNPChange(tbHR_); });
  connect(tbVR_, &QSlider::valueChanged, this, [this] { TBNPChange(tbVR_); });
  connect(bitBtnValider_, &QPushButton::clicked, this, [this] { Valider(); });
  // Cancel writes nothing to the layout; changes already stored by Test Page or Default remain.
  connect(bitBtnAnnuler_, &QPushButton::clicked, this, &QDialog::reject);
  connect(bitBtnTester_, &QPushButton::clicked, this, [this] { TesterPage(); });
  connect(bitBtnDefaut_, &QPushButton::clicked, this, [this] { Initialiser(); });
  bitBtnValider_->setDefault(true);

  // Sets the captions and then the labels and title from the loaded positions.
  ApplyTexts();
}

TFormZvoPrintLabAd::~TFormZvoPrintLabAd() {
  if (FormZvoPrintLabAd == this) FormZvoPrintLabAd = nullptr;
}

void TFormZvoPrintLabAd::ApplyTexts() {
  setWindowTitle(Text(kForm, "Page Ajustment"));
  bitBtnValider_->setText(Text("BitBtnValider", "&OK"));
  bitBtnAnnuler_->setText(Text("BitBtnAnnuler", "&Cancel"));
  bitBtnTester_->setText(Text("BitBtnTester", "&Test Page"));
  bitBtnDefaut_->setText(Text("BitBtnDefaut", "&Default"));
  // Each slider label is rebuilt with its caption in the current language.
  for (const auto& [bar, label] : labels_) TBChange(bar);
  // Replaces the title set above with the page count.
  TBNPChange(nullptr);
}

void TFormZvoPrintLabAd::ShowLayout() {
  // The counts first: they bound the start position, which would otherwise be cut to the
  // bars' earlier counts.
  QSignalBlocker blockers[] = {QSignalBlocker(tbHN_), QSignalBlocker(tbVN_), QSignalBlocker(tbHR_),
                               QSignalBlocker(tbVR_), QSignalBlocker(tbHO_), QSignalBlocker(tbVO_),
                               QSignalBlocker(tbHT_), QSignalBlocker(tbVT_), QSignalBlocker(tbHS_),
                               QSignalBlocker(tbVS_)};
  tbHN_->setValue(layout_.countAcross);
  tbVN_->setValue(layout_.countDown);
  // The start sliders' maxima follow the counts, so QSlider clamps a stored start beyond them: a
  // start column of 5 with 3 across shows 3.
  tbHR_->setMaximum(tbHN_->value());
  tbVR_->setMaximum(tbVN_->value());
  tbHR_->setValue(layout_.startColumn);
  tbVR_->setValue(layout_.startRow);
  tbHT_->setValue(layout_.labelWidth);
  tbVT_->setValue(layout_.labelHeight);
  tbHS_->setValue(layout_.horizontalSpacing);
  tbVS_->setValue(layout_.verticalSpacing);
  tbHO_->setValue(layout_.horizontalMargin);
  tbVO_->setValue(layout_.verticalMargin);
  // The setValue calls above sent no valueChanged while blocked, so the labels, colour and title
  // are refreshed by hand.
  for (auto& blocker : blockers) blocker.unblock();
  for (const auto& [bar, label] : labels_) TBChange(bar);
  TBNPChange(nullptr);
}

void TFormZvoPrintLabAd::TBChange(QObject* sender) {
  const auto found = labels_.find(sender);
  if (found != labels_.end()) {
    const auto* bar = static_cast<const QSlider*>(sender);
    // The caption followed by the value padded to two digits: 7 in a millimetre slider gives "...
    // 07 mm".
    QString text = QStringLiteral("%1 %2").arg(Str(found->second->property(kTextTag).toInt()))
                       .arg(bar->value(), 2, 10, QLatin1Char('0'));
    if (bar->property(kMmTag).toInt() == 1) text += QStringLiteral(" mm");
    found->second->setText(text);
  }
  QPalette palette = bitBtnValider_->palette();
  // Red text on OK warns that the layout leaves the paper; otherwise the dialog's normal button
  // text colour is used.
  palette.setColor(QPalette::ButtonText, Fits() ? this->palette().color(QPalette::ButtonText) : QColor(Qt::red));
  bitBtnValider_->setPalette(palette);
}

void TFormZvoPrintLabAd::TBHNChange() {
  // Lowering the count lowers the start's maximum. QSlider clamps the start and, if its value
  // changes, emits valueChanged for tbHR_.
  tbHR_->setMaximum(tbHN_->value());
  TBNPChange(tbHN_);
}

void TFormZvoPrintLabAd::TBVNChange() {
  tbVR_->setMaximum(tbVN_->value());
  TBNPChange(tbVN_);
}

void TFormZvoPrintLabAd::TBNPChange(QObject* sender) {
  const int pages = PagesNeeded();
  // 0 and 1 take the singular "page".
  setWindowTitle(pages <= 1 ? QStringLiteral("Page setting : requires %1 page").arg(pages)
                            : QStringLiteral("Page setting : requires %1 pages").arg(pages));
  TBChange(sender);
}

// Example: 30 labels, 3 across and 4 down give 12 per sheet. Starting at column 2, row 3 leaves 12
// - (2*3 + 1) = 5 labels on the first sheet. The other 25 need (25 + 11) / 12 = 3 sheets, so 4 in
// all.
int TFormZvoPrintLabAd::PagesNeeded(int count, int across, int down, int startColumn, int startRow) {
  if (count <= 0) return 0;
  const int perSheet = across * down;
  const int first = perSheet - ((startRow - 1) * across + (startColumn - 1));
  // The perSheet test keeps a zero-size sheet from reaching the division.
  if (count <= first || perSheet <= 0) return 1;
  return 1 + (count - first + perSheet - 1) / perSheet;
}

int TFormZvoPrintLabAd::PagesNeeded() const {
  return PagesNeeded(labelCount_, tbHN_->value(), tbVN_->value(), tbHR_->value(), tbVR_->value());
}

bool TFormZvoPrintLabAd::Fits() const {
  const int across = tbHN_->value();
  const int down = tbVN_->value();
  // Labels, plus the margin, plus the gaps between labels: 3 labels of 60 mm with a 5 mm margin
  // and 2 mm gaps give 180 + 5 + 4 = 189 mm.
  const int width = across * tbHT_->value() + tbHO_->value() + (across - 1) * tbHS_->value();
  const int height = down * tbVT_->value() + tbVO_->value() + (down - 1) * tbVS_->value();
  return width <= WholeMm(engine_.PaperWidthMm()) && height <= WholeMm(engine_.PaperHeightMm());
}

// Finds a slider by its object name, such as "TBHN".
QSlider* TFormZvoPrintLabAd::Bar(const char* name) const { return findChild<QSlider*>(QString::fromLatin1(name)); }

// Reads back the colour that TBChange put on OK.
bool TFormZvoPrintLabAd::OkShowsRed() const {
  return bitBtnValider_->palette().color(QPalette::ButtonText) == QColor(Qt::red);
}

bool TFormZvoPrintLabAd::StoreIfFits() {
  // The dialog stays open with the sliders unchanged, so the user can adjust them.
  if (!Fits()) {
    ShowErrorBox(this, QStringLiteral("Some label are defined out of printing area.\r\nPlease check page settings !"));
    return false;
  }
  layout_.startColumn = tbHR_->value();
  layout_.startRow = tbVR_->value();
  layout_.countAcross = tbHN_->value();
  layout_.countDown = tbVN_->value();
  layout_.labelWidth = tbHT_->value();
  layout_.labelHeight = tbVT_->value();
  layout_.horizontalSpacing = tbHS_->value();
  layout_.verticalSpacing = tbVS_->value();
  layout_.horizontalMargin = tbHO_->value();
  layout_.verticalMargin = tbVO_->value();
  return true;
}

void TFormZvoPrintLabAd::Valider() {
  if (StoreIfFits()) accept();
}

void TFormZvoPrintLabAd::TesterPage() {
  // A layout that leaves the sheet is not printed, not even as a test.
  if (!StoreIfFits()) return;
  // The engine gets the layout just stored before the test page is printed.
  engine_.SetLayout(layout_);
  RunPrint(this, engine_, [this] { engine_.PrintTestPage(); });
}

void TFormZvoPrintLabAd::Initialiser() {
  // SetDefaults changes layout_ itself; ShowLayout then reloads the sliders from it.
  layout_.SetDefaults();
  ShowLayout();
}
