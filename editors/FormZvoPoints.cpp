/*
 * Maintains the points and zones of the open site through one tree, shown either by line or loop
 * or by zone, beside a point box and a zone box. The constructor builds every control before
 * creating the four controllers, which reach those controls through the window's accessors. Every
 * user action comes into one handler here, which asks the mode controller what the current state
 * allows and hands the work to the zone, line or point controller. `Selectionner` is the point
 * every action returns to: it reads the tree's selection, picks the controllers' calls by element
 * type and records the element shown, for `FollowSelection` to compare against.
 */
#include "editors/FormZvoPoints.h"

#include <QActionGroup>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QToolTip>
#include <QVBoxLayout>

#include "editors/ChoiceTabs.h"
#include "editors/FormBits.h"
#include "editors/ParamComboBox.h"
#include "editors/TreeImages.h"
#include "editors/ZvoCtrlModePoints.h"
#include "editors/ZvoGInpLigne.h"
#include "editors/ZvoGInpPoint.h"
#include "editors/ZvoGInpZone.h"
#include "editors/ZvoInc.h"
#include "editors/ZvoTreeView.h"
#include "model/Lignes.h"
#include "model/Points.h"
#include "model/Projet.h"
#include "model/Zavo.h"
#include "model/Zones.h"
#include "shell/Boxes.h"
#include "shell/FormZvoPrincipale.h"
#include "shell/UiText.h"

// Set only by `AffichagePointsClick`; each new window checks its own menu item from it, and
// `VisuModeChange` passes it to every tree fill.
bool PointsShowTypes = false;

namespace {

constexpr const char* kForm = "TFormZvoPoints";
// The longest label the point and zone edits accept, in characters.
constexpr int kLabelWidth = 20;
constexpr int kNumberWidth = 3;
// The right-hand column of the window; the boxes' tops follow the state.
constexpr int kColumnLeft = 300;
constexpr int kColumnWidth = 261;
constexpr int kWindowWidth = 569;
constexpr int kWindowHeight = 361;
// The column stacks down the window: the point box runs from 27 to 187, the zone box from 195 to
// 315, and the button row from 321 to 357, inside the 361 pixels of the window.
constexpr int kPointBoxTop = 27;
constexpr int kPointBoxHeight = 160;
constexpr int kZoneBoxHeight = 120;
constexpr int kButtonRowHeight = 36;
constexpr int kButtonRowTop = 321;

// A label edit capped at `kLabelWidth` characters, with the name key filter installed on it.
QLineEdit* LabelEdit(QWidget* parent, const char* name) {
  auto* edit = Named(new QLineEdit(parent), name);
  edit->setMaxLength(kLabelWidth);
  InstallNameKeyFilter(edit);
  return edit;
}

// The buttons have no parent yet; adding them to the row reparents them to the panel. The panel
// sits in the button row of the right-hand column and starts hidden.
QWidget* ButtonPanel(QWidget* parent, const char* name, std::initializer_list<QWidget*> left,
                     std::initializer_list<QWidget*> right) {
  auto* panel = Named(new QWidget(parent), name);
  auto* row = new QHBoxLayout(panel);
  row->setContentsMargins(0, 0, 0, 0);
  for (QWidget* b : left) row->addWidget(b);
  row->addStretch();
  for (QWidget* b : right) row->addWidget(b);
  panel->setGeometry(kColumnLeft, kButtonRowTop, kColumnWidth, kButtonRowHeight);
  panel->hide();
  return panel;
}

}  // namespace

// Looks up the component's "Caption" text under this form's name, with `builtin` as the fallback.
QString TFormZvoPoints::Text(const char* component, const char* builtin) {
  return FormText(kForm, component, "Caption", QString::fromUtf8(builtin));
}

// Reads the site from the current database, so it needs one open. The push buttons are made
// parentless here and get their parent in `ButtonPanel`.
TFormZvoPoints::TFormZvoPoints(TFormZvoPrincipale* owner)
    : TZvoChildForm(owner, kHelpContext),
      root_(CurrentDatabase()->Root()),
      zones_(root_->Zones()),
      lines_(root_->Lignes()),
      panelTree_(Named(new QWidget(this), "PanelTree")),
      tcView_(Named(new QTabBar(panelTree_), "TCView")),
      treeView_(Named(new TZvoTreeView(panelTree_), "TreeView")),
      gbPoint_(Named(new QGroupBox(this), "GBPoint")),
      cbAdresse_(NumberComboBox(gbPoint_, "CBAdresse", kNumberWidth)),
      cbIdent_(Named(new TDropDownComboBox(gbPoint_), "CBIdent")),
      editPoint_(LabelEdit(gbPoint_, "EditPoint")),
      cbActiveEC_(Named(new QCheckBox(gbPoint_), "CBActiveEC")),
      gbZone_(Named(new QGroupBox(this), "GBZone")),
      cbNumZone_(NumberComboBox(gbZone_, "CBNumZone", kNumberWidth)),
      tcMode_(Named(new TChoiceTabs(gbZone_), "TCMode")),
      editZone_(LabelEdit(gbZone_, "EditZone")),
      bbAjouter_(Named(new QPushButton, "BBAjouter")),
      bbRetirer_(Named(new QPushButton, "BBRetirer")),
      bbEdit_(Named(new QPushButton, "BBEdit")),
      bbFermer_(Named(new QPushButton, "BBFermer")),
      bbValider_(Named(new QPushButton, "BBValider")),
      bbAnnuler_(Named(new QPushButton, "BBAnnuler")),
      bbSuivant_(Named(new QPushButton, "BBSuivant")),
      menu_(Named(new QMenu(this), "pMenuAffichListPoints")) {
  setObjectName(QString::fromLatin1(kForm));
  setFixedSize(kWindowWidth, kWindowHeight);

  tcView_->setDrawBase(false);
  // Tab 0 shows the lines and tab 1 the zones, matching `kLineView` and `kZoneView`.
  tcView_->addTab(TreeGlyph(QColor(130, 210, 120), QLatin1Char('L')), QString());
  tcView_->addTab(TreeGlyph(QColor(255, 170, 60), QLatin1Char('Z')), QString());
  treeView_->SetImages(&TreeImages());
  treeView_->SetExpansionGuard(true);
  treeView_->SetDragScrollMargin(20);
  treeView_->SetMouseMoveHandler([this](QPoint pos) { TreeViewInfoBulle(pos); });
  // Only drags that started in this same tree may drop; drags from any other source are refused
  // and ignored.
  treeView_->SetDropHandlers([this](QObject* source, QPoint pos) { return source == treeView_ && CanDrop(pos); },
                             [this](QObject* source, QPoint pos) {
                               if (source == treeView_) Drop(pos);
                             });
  treeView_->setContextMenuPolicy(Qt::CustomContextMenu);
  auto* tree = new QVBoxLayout(panelTree_);
  tree->setContentsMargins(0, 0, 0, 0);
  tree->setSpacing(2);
  tree->addWidget(tcView_);
  tree->addWidget(treeView_, 1);
  // The tree fills the left column: 290 pixels wide (300 − 10) and 353 high (361 − 8).
  panelTree_->setGeometry(4, 4, kColumnLeft - 10, kWindowHeight - 8);

  BuildPointBox();
  BuildZoneBox();
  bbAjouter_->setIcon(TreeGlyph(QColor(130, 210, 120), QLatin1Char('+')));
  bbRetirer_->setIcon(TreeGlyph(QColor(240, 90, 90), QLatin1Char('-')));
  panelSelect_ = ButtonPanel(this, "PanelSelect", {bbAjouter_, bbRetirer_}, {bbEdit_, bbFermer_});
  panelEdit_ = ButtonPanel(this, "PanelEdit", {bbSuivant_}, {bbValider_, bbAnnuler_});

  // The action group makes the two display items exclusive. Tag 1 is checked when types are not
  // shown, tag 2 when they are.
  auto* views = new QActionGroup(menu_);
  for (int tag : {1, 2}) {
    QAction* item = menu_->addAction(QString());
    item->setObjectName(QStringLiteral("MenuPosting%1").arg(tag));
    item->setCheckable(true);
    item->setChecked(PointsShowTypes == (tag == 2));
    views->addAction(item);
    connect(item, &QAction::triggered, this, [this, tag] { AffichagePointsClick(tag); });
  }
  connect(treeView_, &QWidget::customContextMenuRequested, this,
          [this](QPoint pos) { menu_->popup(treeView_->viewport()->mapToGlobal(pos)); });

  connect(treeView_, &QTreeWidget::itemClicked, this, [this] { Selectionner(); });
  connect(treeView_, &TZvoTreeView::DoubleClicked, this, [this] { DoubleCliquer(); });
  // The press that started a drag may have moved the selection without a click.
  connect(treeView_, &TZvoTreeView::DragFinished, this, [this] { FollowSelection(); });
  connect(bbAjouter_, &QPushButton::clicked, this, [this] { Ajouter(); });
  connect(bbRetirer_, &QPushButton::clicked, this, [this] { Retirer(); });
  connect(bbEdit_, &QPushButton::clicked, this, [this] { Editer(); });
  connect(bbFermer_, &QPushButton::clicked, this, [this] { Fermer(); });
  connect(bbValider_, &QPushButton::clicked, this, [this] { Valider(); });
  connect(bbAnnuler_, &QPushButton::clicked, this, [this] { Annuler(); });
  connect(bbSuivant_, &QPushButton::clicked, this, [this] { Suivant(); });
  connect(cbIdent_, &QComboBox::activated, this, [this] { CBIdentChange(); });
  connect(cbIdent_, &TDropDownComboBox::DropDown, this, [this] { CapturerOuvertureCombo(); });

  // The controllers come after every control, since they take the window and work on its controls.
  // They come before the address handlers, which call `point_`.
  mode_ = std::make_unique<TCtrlMode>(*this);
  zone_ = std::make_unique<TGInpZone>(*this);
  ligne_ = std::make_unique<TGInpLigne>(*this);
  point_ = std::make_unique<TGInpPoint>(*this);
  // An automatic label follows the address the user gives as it follows the type.
  auto addressChanged = [this] {
    // Only a label that still equals the one the controller filled in is replaced; a label the
    // user typed stays.
    if (editPoint_->text() == point_->RememberedAutoLabel()) point_->RefreshAutoLabel();
  };
  connect(cbAdresse_->lineEdit(), &QLineEdit::textEdited, this, addressChanged);
  connect(cbAdresse_, &QComboBox::activated, this, addressChanged);

  TKeyPreview::Install(this);

  // `ApplyTexts` needs the panels and both menu items to exist, and ends by fitting the column to
  // the new captions.
  ApplyTexts();
  SetTabOrder({tcView_, treeView_, cbAdresse_, cbIdent_, editPoint_, cbActiveEC_, cbNumZone_, tcMode_, editZone_,
               bbAjouter_, bbRetirer_, bbEdit_, bbFermer_, bbSuivant_, bbValider_, bbAnnuler_});
  // The tab signal is connected only after this first fill, so the tree is filled once here and
  // later only when the user switches tabs.
  tcView_->setCurrentIndex(kLineView);
  VisuModeChange();
  connect(tcView_, &QTabBar::currentChanged, this, [this] { VisuModeChange(); });
  ShowAsChild(Frame::SystemMenuOnly);
  MainWindow()->CentreChild(SubWindow());
  Affichage();
}

// Disconnects the tab bar so that no tab change during teardown refills the tree. Then releases
// the controllers, point first and mode last, while the controls they work on still exist.
TFormZvoPoints::~TFormZvoPoints() {
  disconnect(tcView_, &QTabBar::currentChanged, this, nullptr);
  point_.reset();
  zone_.reset();
  ligne_.reset();
  mode_.reset();
}

void TFormZvoPoints::BuildPointBox() {
  gbPoint_->setGeometry(kColumnLeft, kPointBoxTop, kColumnWidth, kPointBoxHeight);
  gbPoint_->hide();
  cbIdent_->setMinimumContentsLength(16);
  cbIdent_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  auto* grid = new QGridLayout(gbPoint_);
  // `AddRows` places a caption and its control on each row and returns the next free row, where
  // the check box spans both columns.
  const int row =
      AddRows(gbPoint_, grid, {{"LabelAdresse", cbAdresse_}, {"LabelIdent", cbIdent_}, {"LabelPoint", editPoint_}});
  grid->addWidget(cbActiveEC_, row, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  cbAdresse_->setFixedWidth(70);
}

void TFormZvoPoints::BuildZoneBox() {
  // Its top is 195, 8 pixels under the point box's bottom (27 + 160).
  gbZone_->setGeometry(kColumnLeft, 195, kColumnWidth, kZoneBoxHeight);
  gbZone_->hide();
  auto* grid = new QGridLayout(gbZone_);
  AddRows(gbZone_, grid, {{"LabelNumZone", cbNumZone_}, {"LabelMode", tcMode_}, {"LabelZone", editZone_}});
  grid->setColumnStretch(1, 1);
  cbNumZone_->setFixedWidth(70);
}

// The drawn sizes are the least: the captions in the window's font may need more, and the
// window widens with its right-hand column.
void TFormZvoPoints::FitColumn() {
  // The closed identification box shows the longest type whole.
  cbIdent_->setMinimumWidth(cbIdent_->sizeHint().width());
  // For example, if the point box needs 300 pixels, the column becomes 300, both boxes and both
  // button panels take that width, and the window becomes 569 − 261 + 300 = 608 pixels wide.
  const int column = std::max({kColumnWidth, gbPoint_->minimumSizeHint().width(), gbZone_->minimumSizeHint().width(),
                               panelSelect_->minimumSizeHint().width(), panelEdit_->minimumSizeHint().width()});
  gbPoint_->resize(column, std::max(kPointBoxHeight, gbPoint_->minimumSizeHint().height()));
  gbZone_->resize(column, std::max(kZoneBoxHeight, gbZone_->minimumSizeHint().height()));
  for (QWidget* panel : {panelSelect_, panelEdit_}) panel->resize(column, panel->height());
  setFixedSize(kWindowWidth - kColumnWidth + column, kWindowHeight);
  FitToContents();
}

void TFormZvoPoints::ApplyTexts() {
  setWindowTitle(Text(kForm, "Points declaration"));
  static const std::pair<const char*, const char*> kLabels[] = {
      {"LabelAdresse", "Address"}, {"LabelIdent", "Identification"}, {"LabelPoint", "Label"},
      {"LabelNumZone", "Number"},  {"LabelMode", "Mode"},            {"LabelZone", "Label"},
  };
  for (const auto& [name, builtin] : kLabels) {
    if (auto* label = findChild<QLabel*>(QString::fromLatin1(name))) label->setText(Text(name, builtin));
  }
  tcView_->setTabText(kLineView, FromAnsi(lines_->PluralTitle()));
  tcView_->setTabText(kZoneView, FromAnsi(zones_->Title()));
  gbPoint_->setTitle(Text("GBPoint", "Point"));
  gbZone_->setTitle(Text("GBZone", "Zone"));
  cbActiveEC_->setText(Text("CBActiveEC", "Output activated by zone alarm"));
  cbAdresse_->setToolTip(FormText(kForm, "CBAdresse", "Hint", QStringLiteral("Available point numbers")));
  cbNumZone_->setToolTip(FormText(kForm, "CBNumZone", "Hint", QStringLiteral("Available zone numbers")));
  // The mode choice is read before its captions are reset and put back afterwards; with no choice
  // made (−1) it becomes the first.
  const int mode = tcMode_->Index();
  tcMode_->SetCaptions({Text("TCMode0", "Alarm"), Text("TCMode1", "Pre Alarm")});
  tcMode_->Button(0)->setIcon(TreeImages().at(0));
  tcMode_->Button(1)->setIcon(TreeImages().at(2));
  tcMode_->SetIndex(mode < 0 ? 0 : mode);
  bbEdit_->setText(Text("BBEdit", "&Edit"));
  bbFermer_->setText(Text("BBFermer", "&Close"));
  bbAjouter_->setToolTip(Text("BBAjouter", "Add"));
  bbRetirer_->setToolTip(Text("BBRetirer", "Remove"));
  bbValider_->setText(Text("BBValider", "&OK"));
  bbAnnuler_->setText(Text("BBAnnuler", "&Cancel"));
  bbSuivant_->setText(Text("BBSuivant", "&Next"));
  // Item 0 is tag 1 (labels) and item 1 is tag 2 (types), in the order the constructor added them.
  const QList<QAction*> items = menu_->actions();
  items[0]->setText(Text("MenuPosting1", "Labels posting"));
  items[1]->setText(Text("MenuPosting2", "Types posting"));
  FitColumn();
}

QComboBox* TFormZvoPoints::CBIdent() const { return cbIdent_; }

bool TFormZvoPoints::IsZoneView() const { return tcView_->currentIndex() == kZoneView; }

TElemIHM* TFormZvoPoints::SelectedElement() const { return SelectedNodeObject<TElemIHM>(treeView_); }

void TFormZvoPoints::Affichage() { treeView_->setFocus(); }

void TFormZvoPoints::Fermer() { close(); }

// `PointCaptionView` is set before the tree is filled: 1 for the zone view, 2 for the line view.
// The first top node becomes current so that `Selectionner` has an element to show.
void TFormZvoPoints::VisuModeChange() {
  if (IsZoneView()) {
    PointCaptionView = 1;
    RenseigneTree(*zones_, treeView_, nullptr, PointsShowTypes);
  } else {
    PointCaptionView = 2;
    RenseigneTree(*lines_, treeView_, nullptr, PointsShowTypes);
  }
  if (treeView_->topLevelItemCount() > 0) treeView_->setCurrentItem(treeView_->topLevelItem(0));
  Selectionner();
}

// Dispatches on the selected element's type: a line only selects it in the mode, a zone also loads
// the zone box, and a point also loads its zone and the point box. `shown_` keeps the element, so
// `FollowSelection` can tell when the selection moved without a click.
void TFormZvoPoints::Selectionner() {
  treeView_->NoteClick();
  // A deleted node leaves the tree a current node without a selection: the system's
  // tree selects it.
  if (!SelectedNode(treeView_) && treeView_->currentItem()) treeView_->currentItem()->setSelected(true);
  TElemIHM* element = SelectedElement();
  shown_ = element;
  if (auto* line = dynamic_cast<TLignes*>(element)) {
    mode_->SelectLine(line);
  } else if (auto* zone = dynamic_cast<TZones*>(element)) {
    mode_->SelectZone();
    zone_->SelectZone(zone);
  } else if (auto* point = dynamic_cast<TPoints*>(element)) {
    mode_->SelectPoint();
    zone_->SelectPointZone(point);
    point_->SelectPoint(point);
  } else {
    // Nothing to edit or remove: an empty zone view.
    mode_->SelectLine(nullptr);
  }
}

// A line gives an error box, and no selection does nothing. A zone or point puts the mode into
// editing before its boxes are loaded.
void TFormZvoPoints::DoubleCliquer() {
  TElemIHM* element = SelectedElement();
  if (dynamic_cast<TLignes*>(element)) {
    ShowErrorBox(this, Text("MsgLineEdit", "Lines / loops cannot be edited."));
  } else if (auto* zone = dynamic_cast<TZones*>(element)) {
    mode_->Edit();
    zone_->SelectZone(zone);
  } else if (auto* point = dynamic_cast<TPoints*>(element)) {
    mode_->Edit();
    zone_->SelectPointZone(point);
    point_->SelectPoint(point);
  }
}

// As a double click: the zone numbers offered are those a renumbering may take.
void TFormZvoPoints::Editer() {
  if (mode_->Has(TCtrlMode::kEditButton)) DoubleCliquer();
}

// The mode switches to adding before the point controller prepares the new point from the selected
// element; nothing happens when the mode refuses.
void TFormZvoPoints::Ajouter() {
  if (!mode_->CanAdd()) return;
  mode_->Add();
  point_->PrepareAdd(SelectedElement());
  editPoint_->setFocus();
}

void TFormZvoPoints::Retirer() {
  // The question is about the element on screen.
  FollowSelection();
  // A refused remove, or a declined question, still reaches `Selectionner` below, so the boxes
  // always match the tree afterwards.
  if (mode_->CanRemove()) {
    TElemIHM* element = SelectedElement();
    if (auto* line = dynamic_cast<TLignes*>(element)) {
      if (AskQuestion(this, Text("MsgDeleteLine", "Do you really want to delete all points associated\r\nto this line ?"))) {
        ligne_->DeleteLinePoints(line);
        root_->SetModified(true);
      }
    } else if (auto* zone = dynamic_cast<TZones*>(element)) {
      if (AskQuestion(this, Text("MsgDeleteZone", "Do you really want to delete this zone and all\r\nhosted points ?"))) {
        zone_->DeleteZone(zone);
        root_->SetModified(true);
      }
    } else if (auto* point = dynamic_cast<TPoints*>(element)) {
      if (AskQuestion(this, Text("MsgDeletePoint", "Do you really want to delete this point ?"))) {
        // A point is removed through the controller of the view it was selected in: the zone
        // controller in the zone view, the line controller otherwise.
        if (IsZoneView()) {
          zone_->DeletePoint(point);
        } else {
          ligne_->DeletePoint(point);
        }
        root_->SetModified(true);
      }
    }
  }
  Selectionner();
}

bool TFormZvoPoints::ConfirmNew() {
  // Both checks run before anything is stored, so a failed zone check leaves the site untouched
  // and the window still adding. The zone is stored only when the zone box was edited.
  if (!point_->CheckAdd() || !zone_->Check()) return false;
  point_->StoreAdd();
  if (mode_->Has(TCtrlMode::kZoneEdited)) zone_->Store();
  root_->SetModified(true);
  return true;
}

void TFormZvoPoints::Valider() {
  // On success, `Annuler` reselects and leaves the adding state; on failure, the entries stay for
  // correction.
  if (mode_->Has(TCtrlMode::kAdding)) {
    if (ConfirmNew()) Annuler();
    return;
  }
  const bool point = mode_->Has(TCtrlMode::kPointEdited);
  const bool zone = mode_->Has(TCtrlMode::kZoneEdited);
  // All checks come before any store, so a rejected zone also keeps an edited point out of the
  // site.
  if (point && !point_->CheckEdit()) return;
  if (zone && !zone_->Check()) return;
  if (point) point_->StoreEdit();
  if (zone) zone_->Store();
  mode_->Cancel();
  root_->SetModified(true);
  // The boxes show the element as stored, under its new address or number.
  Selectionner();
}

void TFormZvoPoints::Suivant() {
  // Only a stored point prepares the next one from the selection. A failed check keeps the
  // entries, and the mode updates its Next state either way.
  if (ConfirmNew()) point_->PrepareAdd(SelectedElement());
  mode_->UpdateNext();
  editPoint_->setFocus();
}

// While adding, reselecting the tree's element discards the entries. While editing, each edited
// box is reloaded from the site before the mode cancels.
void TFormZvoPoints::Annuler() {
  if (mode_->Has(TCtrlMode::kAdding)) {
    Selectionner();
  } else if (mode_->Has(TCtrlMode::kEditPanel)) {
    if (mode_->Has(TCtrlMode::kPointEdited)) point_->Reload();
    if (mode_->Has(TCtrlMode::kZoneEdited)) zone_->Reload();
  }
  mode_->Cancel();
}

QTabBar* TFormZvoPoints::PageBar() const { return tcView_; }

bool TFormZvoPoints::eventFilter(QObject* watched, QEvent* event) {
  // `mode_` is null before the controllers are built and after the destructor releases them; key
  // releases are then ignored. The event always goes on to the base filter, so it is never
  // consumed here.
  if (const QKeyEvent* key = mode_ ? keys_.Release(event) : nullptr) {
    SurPressionClavier(key->key(), key->modifiers() & Qt::KeypadModifier);
  }
  return TZvoChildForm::eventFilter(watched, event);
}

void TFormZvoPoints::SurPressionClavier(int key, bool keypad) {
  // Keys act only while browsing: Delete or keypad minus removes, Insert or keypad plus adds, each
  // only when the mode allows it.
  if (!mode_->Has(TCtrlMode::kBrowsing)) return;
  if (key == Qt::Key_Delete || (keypad && key == Qt::Key_Minus)) {
    if (mode_->CanRemove()) Retirer();
  } else if (key == Qt::Key_Insert || (keypad && key == Qt::Key_Plus)) {
    if (mode_->CanAdd()) Ajouter();
  } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
    Selectionner();
  } else {
    // Other keys command nothing, but one that moved the selection (Home, a letter) has
    // the boxes follow it.
    FollowSelection();
  }
}

void TFormZvoPoints::FollowSelection() {
  if (mode_->Has(TCtrlMode::kBrowsing) && SelectedElement() != shown_) Selectionner();
}

void TFormZvoPoints::TreeViewInfoBulle(QPoint pos) {
  QString hint;
  if (TElemIHM* element = NodeObjectAt<TElemIHM>(treeView_, pos)) {
    hint = dynamic_cast<TLignes*>(element) ? Text("HintLine", "Click to select")
                                           : Text("HintElement", "Click to select, double click to edit");
    // An element's check text, when it has one, replaces the usual hint.
    if (const std::string check = element->CheckText(); !check.empty()) hint = FromAnsi(check);
  }
  // The tooltip is rewritten, and the visible tip hidden, only when the text changes, so the next
  // hover shows the new text.
  if (hint != treeView_->toolTip()) {
    treeView_->setToolTip(hint);
    QToolTip::hideText();
  }
}

void TFormZvoPoints::CBIdentChange() {
  // The label is compared before the controller learns the new type.
  if (editPoint_->text() == point_->RememberedAutoLabel()) point_->RefreshAutoLabel();
  point_->TypeChanged();
}

void TFormZvoPoints::AffichagePointsClick(int tag) {
  // Tag 1 sets types off and checks item 0; tag 2 sets them on and checks item 1; then the tree is
  // refilled with the new setting.
  if (tag != 1 && tag != 2) return;
  PointsShowTypes = tag == 2;
  const QList<QAction*> items = menu_->actions();
  items[tag - 1]->setChecked(true);
  VisuModeChange();
}

void TFormZvoPoints::CapturerOuvertureCombo() { AdjustDropDownWidth(-1, cbIdent_); }

// A point may drop on a line or a zone; a line only on another line, and a zone only on another
// zone. Dropping on itself, on empty space or with nothing selected is refused.
bool TFormZvoPoints::CanDrop(QPoint pos) const {
  TElemIHM* dragged = SelectedElement();
  TElemIHM* target = NodeObjectAt<TElemIHM>(treeView_, pos);
  if (!dragged || !target || dragged == target) return false;
  const bool toLine = dynamic_cast<TLignes*>(target) != nullptr;
  const bool toZone = dynamic_cast<TZones*>(target) != nullptr;
  if (dynamic_cast<TPoints*>(dragged)) return toLine || toZone;
  if (dynamic_cast<TLignes*>(dragged)) return toLine;
  if (dynamic_cast<TZones*>(dragged)) return toZone;
  return false;
}

// Rechecks the target, because the drop position may differ from the last one accepted. After
// `CanDrop`, a non-point dropped on a line is a line and one dropped on a zone is a zone, which
// the casts below rely on.
void TFormZvoPoints::Drop(QPoint pos) {
  if (!CanDrop(pos)) return;
  TElemIHM* dragged = SelectedElement();
  TElemIHM* target = NodeObjectAt<TElemIHM>(treeView_, pos);
  auto* point = dynamic_cast<TPoints*>(dragged);
  if (auto* line = dynamic_cast<TLignes*>(target)) {
    if (point) {
      ligne_->MovePoint(point, line);
    } else {
      ligne_->MergeLine(static_cast<TLignes*>(dragged), line);
    }
  } else if (auto* zone = dynamic_cast<TZones*>(target)) {
    if (point) {
      zone_->MovePoint(point, zone);
    } else {
      zone_->MergeZone(static_cast<TZones*>(dragged), zone);
    }
  }
  // A drop always marks the site modified and refreshes the boxes from the new selection.
  root_->SetModified(true);
  Selectionner();
}
