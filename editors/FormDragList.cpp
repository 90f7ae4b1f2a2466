/*
 * A two-tree picker: elements move between a source tree and a destination tree by the arrow
 * buttons, a double click or a drag from one tree onto the other. Load fills both trees from
 * TTreeList hierarchies, and Store hands each tree's leaf elements back to its list. A move copies
 * a node with its subtree into the other tree, under a chain of parents found by the object each
 * node carries or rebuilt, then deletes the node and any parents it leaves empty. In single mode
 * the all-buttons are hidden and a move into the destination first sends back whatever the
 * destination holds.
 */
#include "editors/FormDragList.h"

#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QMdiSubWindow>
#include <QPalette>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <tuple>
#include <vector>

#include "editors/TreeElem.h"
#include "shell/ChildForm.h"
#include "shell/UiText.h"

namespace {

// Fixed pixel sizes of the caption labels and of each arrow button; LayOut places every child by
// hand with them.
constexpr int kLabelHeight = 17;
constexpr int kButtonWidth = 41;
constexpr int kButtonHeight = 25;

// The first node in tree order carrying the object.
QTreeWidgetItem* FindNodeWithSameData(const QTreeWidget* tree, const void* object) {
  // An empty tree has no first node to start the walk from.
  if (tree->topLevelItemCount() == 0) return nullptr;
  for (QTreeWidgetItem* at = tree->topLevelItem(0); at; at = NextNode(at)) {
    if (NodeObject(at) == object) return at;
  }
  return nullptr;
}

// A node for the element under the parent (top level when none), with the element's images.
QTreeWidgetItem* AddElementNode(TZvoTreeView* tree, QTreeWidgetItem* parent, TTreeElem* element, const QString& text) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  node->setText(0, text);
  SetNodeObject(node, element);
  tree->SetNodeImages(node, element->ImageIndex(), element->StateIndex());
  return node;
}

// A node of the tree like the given one: its text and element, the element's images, or
// the given node's own where it has no element.
QTreeWidgetItem* CopyOfNode(TZvoTreeView* tree, QTreeWidgetItem* parent, const QTreeWidgetItem* like) {
  // Nodes without an element, such as copied folders, keep their text and images but carry no
  // object.
  if (TTreeElem* element = NodeTreeElem(like)) return AddElementNode(tree, parent, element, like->text(0));
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree);
  node->setText(0, like->text(0));
  tree->SetNodeImages(node, NodeImageIndex(like), NodeStateIndex(like));
  return node;
}

// The node of the tree carrying the given node's element; when there is none, a copy of
// it under the (found or created) copy of its parent, expanded as the given parent is.
QTreeWidgetItem* FindOrCreateNodePath(TZvoTreeView* tree, const QTreeWidgetItem* node) {
  // Recursion rebuilds a missing chain top down from the deepest ancestor the tree already has:
  // for C under B under A with only A present, B is copied under A, then C under B.
  if (QTreeWidgetItem* found = FindNodeWithSameData(tree, NodeObject(node))) return found;
  QTreeWidgetItem* parentCopy = node->parent() ? FindOrCreateNodePath(tree, node->parent()) : nullptr;
  QTreeWidgetItem* copy = CopyOfNode(tree, parentCopy, node);
  // This only ever opens a parent: one already present stays as it was when the original parent is
  // collapsed.
  if (parentCopy && node->parent()->isExpanded()) parentCopy->setExpanded(true);
  return copy;
}

// The node's parent as it stands in the other tree, created with its chain when missing.
QTreeWidgetItem* ParentInTarget(TZvoTreeView* target, const QTreeWidgetItem* node) {
  return node->parent() ? FindOrCreateNodePath(target, node->parent()) : nullptr;
}

// Expansion is copied one level: each copy as its original.
void CopyNodeTree(TZvoTreeView* target, const QTreeWidgetItem* node, QTreeWidgetItem* parent) {
  QTreeWidgetItem* copy = CopyOfNode(target, parent, node);
  for (int i = 0; i < node->childCount(); ++i) CopyNodeTree(target, node->child(i), copy);
  copy->setExpanded(node->isExpanded());
}

// Climbs after each delete: a parent left childless is deleted too, stopping at the first ancestor
// that still has children or after a top-level node.
void DeleteNodeAndEmptyParents(QTreeWidgetItem* node) {
  while (node) {
    QTreeWidgetItem* parent = node->parent();
    delete node;
    if (parent && parent->childCount() > 0) return;
    node = parent;
  }
}

// Leaves are collected in tree order; folders with children are never part of the result.
std::vector<QTreeWidgetItem*> Leaves(const QTreeWidget* tree) {
  std::vector<QTreeWidgetItem*> leaves;
  if (tree->topLevelItemCount() == 0) return leaves;
  for (QTreeWidgetItem* at = tree->topLevelItem(0); at; at = NextNode(at)) {
    if (at->childCount() == 0) leaves.push_back(at);
  }
  return leaves;
}

// Only leaves that carry an element reach the list, so the stored lists are flat even where the
// trees are nested.
void CollectLeaves(const QTreeWidget* tree, TTreeList& list) {
  list.Release();
  for (QTreeWidgetItem* leaf : Leaves(tree)) {
    if (TTreeElem* element = NodeTreeElem(leaf)) list.Add(element);
  }
}

}  // namespace

TFormDragList::TFormDragList(QWidget* host)
    : QWidget(host),
      labelSrc_(new QLabel(this)),
      labelDst_(new QLabel(this)),
      tvSrc_(new TZvoTreeView(this)),
      panelBtn_(new QWidget(this)),
      bbAdd_(new QPushButton(QStringLiteral(">"), panelBtn_)),
      bbDel_(new QPushButton(QStringLiteral("< "), panelBtn_)),
      bbAddAll_(new QPushButton(QStringLiteral(">>"), panelBtn_)),
      bbDelAll_(new QPushButton(QStringLiteral("<< "), panelBtn_)),
      tvDst_(new TZvoTreeView(this)) {
  // The host shows nothing of the picker until it is whole.
  TUpdateLock lock(host);
  setObjectName(QStringLiteral("TFormDragList"));
  setMinimumSize(306, 204);
  labelSrc_->setObjectName(QStringLiteral("LabelSrc"));
  labelDst_->setObjectName(QStringLiteral("LabelDst"));
  tvSrc_->setObjectName(QStringLiteral("TVSrc"));
  tvDst_->setObjectName(QStringLiteral("TVDst"));
  panelBtn_->setObjectName(QStringLiteral("PanelBtn"));
  bbAdd_->setObjectName(QStringLiteral("BBAdd"));
  bbDel_->setObjectName(QStringLiteral("BBDel"));
  bbAddAll_->setObjectName(QStringLiteral("BBAddAll"));
  bbDelAll_->setObjectName(QStringLiteral("BBDelAll"));
  for (QLabel* label : {labelSrc_, labelDst_}) label->setAlignment(Qt::AlignCenter);

  QFont arrows = font();
  arrows.setPixelSize(19);
  arrows.setBold(true);
  // Large bold blue arrows; without autoDefault, Enter in the window does not press an arrow
  // button.
  for (QPushButton* b : {bbAdd_, bbDel_, bbAddAll_, bbDelAll_}) {
    b->setFont(arrows);
    QPalette palette = b->palette();
    palette.setColor(QPalette::ButtonText, Qt::blue);
    b->setPalette(palette);
    b->setAutoDefault(false);
  }
  connect(bbAdd_, &QPushButton::clicked, this, [this] { BBAddClick(); });
  connect(bbDel_, &QPushButton::clicked, this, [this] { BBDelClick(); });
  connect(bbAddAll_, &QPushButton::clicked, this, [this] { BBAddAllClick(); });
  connect(bbDelAll_, &QPushButton::clicked, this, [this] { BBDelAllClick(); });

  for (TZvoTreeView* tree : {tvSrc_, tvDst_}) {
    tree->setIndentation(19);
    tree->setExpandsOnDoubleClick(false);  // a double click moves the node
    connect(tree, &TZvoTreeView::DoubleClicked, this, [this, tree] { TreeViewDblClick(tree); });
    // Drag-over accepts only a drop from the other tree; the drop moves the source tree's selected
    // node.
    tree->SetDropHandlers([this, tree](QObject* source, QPoint) { return TreeViewDragOver(source, tree); },
                          [this, tree](QObject* source, QPoint) { TreeViewDragDrop(source, tree); });
    tree->SetMouseMoveHandler([this, tree](QPoint pos) { TreeViewInfoBulle(tree, pos); });
  }

  // The picker fills its host: a margin-free vertical layout is made when the host has none,
  // otherwise it joins the host's layout.
  if (!host->layout()) {
    auto* fill = new QVBoxLayout(host);
    fill->setContentsMargins(0, 0, 0, 0);
  }
  host->layout()->addWidget(this);
  LayOut();
}

TFormDragList::~TFormDragList() { OnMoved = nullptr; }

void TFormDragList::Load(TTreeList& source, TTreeList& destination, const QString& sourceCaption,
                         const QString& destinationCaption, const TImageList* images, const TImageList* states) {
  // All four buttons are shown again, so a picker last loaded with LoadSingle returns to full
  // mode; LoadSingle hides two after this.
  bbAddAll_->show();
  bbDelAll_->show();
  labelSrc_->setText(sourceCaption);
  labelDst_->setText(destinationCaption);
  for (TZvoTreeView* tree : {tvSrc_, tvDst_}) {
    tree->SetImages(images);
    if (states) tree->SetStateImages(states);
  }
  // Source elements start unselected and destination ones selected; each tree is cleared, filled
  // recursively and sorted under an update lock.
  for (auto [list, tree, selected] : {std::tuple{&source, tvSrc_, false}, std::tuple{&destination, tvDst_, true}}) {
    list->InitSelected(selected);
    TUpdateLock lock(tree);
    tree->clear();
    FillTree(*list, tree, nullptr);
    SortAlphabetically(tree);
  }
  // A picker that shows only now fits its window as it shows.
  const bool shown = isVisible();
  show();
  LayOut();
  // A hidden picker is not fitted here because show() raises showEvent, which calls FitHost
  // itself.
  if (shown) FitHost();
}

void TFormDragList::LoadSingle(TTreeList& source, TTreeList& destination, const QString& sourceCaption,
                               const QString& destinationCaption, const TImageList* images,
                               const TImageList* states) {
  Load(source, destination, sourceCaption, destinationCaption, images, states);
  bbAddAll_->hide();
  bbDelAll_->hide();
}

// Single mode has no flag of its own: it is read from the hidden add-all button, so the buttons'
// visibility must stay in step with Load and LoadSingle.
bool TFormDragList::IsSingle() const { return bbAddAll_->isHidden(); }

void TFormDragList::Store(TTreeList& source, TTreeList& destination) const {
  CollectLeaves(tvSrc_, source);
  CollectLeaves(tvDst_, destination);
}

// The view is rebuilt leaf by leaf, each under a found or recreated parent chain, and sorted after
// every leaf.
void TFormDragList::CopyDestinationTo(TZvoTreeView* view) const {
  TUpdateLock lock(view);
  view->clear();
  for (QTreeWidgetItem* leaf : Leaves(tvDst_)) {
    QTreeWidgetItem* parent = ParentInTarget(view, leaf);
    CopyNodeTree(view, leaf, parent);
    if (parent && leaf->parent()->isExpanded()) parent->setExpanded(true);
    SortAlphabetically(view);
  }
}

void TFormDragList::FillTree(TTreeList& list, TZvoTreeView* tree, QTreeWidgetItem* parent) {
  for (TTreeElem* element : list.Items()) {
    QTreeWidgetItem* node = AddElementNode(tree, parent, element, FromAnsi(element->Caption()));
    // An element that is itself a TTreeList gets its items as child nodes, to any depth.
    if (auto* children = dynamic_cast<TTreeList*>(element)) FillTree(*children, tree, node);
  }
}

void TFormDragList::BBAddClick() { MoveSelected(tvSrc_, tvDst_); }
void TFormDragList::BBDelClick() { MoveSelected(tvDst_, tvSrc_); }
void TFormDragList::BBAddAllClick() { MoveAll(tvSrc_, tvDst_); }
void TFormDragList::BBDelAllClick() { MoveAll(tvDst_, tvSrc_); }

void TFormDragList::TreeViewDblClick(TZvoTreeView* tree) {
  if (SelectedNode(tree)) MoveSelected(tree, Other(tree));
}

// A drag within one tree, or from any other widget, is refused.
bool TFormDragList::TreeViewDragOver(const QObject* source, const QObject* target) const {
  const bool sourceOurs = source && (source == tvSrc_ || source == tvDst_);
  const bool targetOurs = target && (target == tvSrc_ || target == tvDst_);
  return sourceOurs && targetOurs && source != target;
}

void TFormDragList::TreeViewDragDrop(QObject* source, QObject* target) {
  if (!TreeViewDragOver(source, target)) return;
  // The cast holds because TreeViewDragOver has just matched the source to one of the two trees.
  auto* from = static_cast<TZvoTreeView*>(source);
  if (SelectedNode(from)) MoveSelected(from, Other(from));
}

void TFormDragList::TreeViewInfoBulle(TZvoTreeView* tree, QPoint pos) {
  TTreeElem* element = NodeTreeElem(tree->itemAt(pos));
  // Without an element under the pointer the tooltip is left as it was.
  if (!element) return;
  const QString hint = FromAnsi(element->Hint());
  if (hint.isEmpty()) {
    tree->setToolTip(QString());
  } else if (hint != tree->toolTip()) {
    tree->setToolTip(hint);
    QToolTip::hideText();  // the new text shows at the next pause
  }
}

void TFormDragList::MoveSelected(TZvoTreeView* from, TZvoTreeView* to) {
  {
    TUpdateLock lock(this);
    if (QTreeWidgetItem* node = SelectedNode(from)) {
      // The context holds both trees, whether the move goes into the destination, and single mode.
      MoveNode({from, to, to == tvDst_, IsSingle()}, node);
      if (OnMoved) OnMoved();
    }
  }
  // Focus goes back to the tree moved from, after the lock ends.
  from->setFocus();
}

void TFormDragList::MoveAll(TZvoTreeView* from, TZvoTreeView* to) {
  {
    TUpdateLock lock(this);
    // Moving everything never applies the single rule, so all leaves cross.
    MoveAllLeaves(from, {from, to, to == tvDst_, false});
    if (OnMoved) OnMoved();
  }
  from->setFocus();
}

void TFormDragList::MoveAllLeaves(TZvoTreeView* from, const MoveContext& context) {
  // Collected first: a move deletes the leaf and the parents it leaves empty, never another leaf.
  for (QTreeWidgetItem* leaf : Leaves(from)) MoveNode(context, leaf);
}

void TFormDragList::MoveNode(const MoveContext& context, QTreeWidgetItem* node) {
  TTreeElem* element = NodeTreeElem(node);
  // Nodes without an element, or whose element refuses to move, stay where they are.
  if (!element || !element->CanMove()) return;
  // Keeps at most one element in the destination in single mode: with X there and Y added, X goes
  // back to the source before Y goes in.
  if (context.toDestination && context.single) MoveAllLeaves(tvDst_, {tvDst_, tvSrc_, false, false});
  // An element is flagged selected exactly when it ends in the destination.
  element->SetSelected(context.toDestination);

  // Saved now because the node is deleted below.
  QTreeWidgetItem* sourceParent = node->parent();
  QTreeWidgetItem* parent = ParentInTarget(context.to, node);
  CopyNodeTree(context.to, node, parent);
  if (parent && sourceParent->isExpanded()) parent->setExpanded(true);
  SortAlphabetically(context.to);

  // Deleting the item also deletes its children; the source parent, if now empty, goes with its
  // emptied ancestors.
  delete node;
  if (sourceParent && sourceParent->childCount() == 0) DeleteNodeAndEmptyParents(sourceParent);
}

QSize TFormDragList::sizeHint() const {
  const QSize least = minimumSize();
  // Before it shows, neither its window's place nor its screen is known.
  if (!isVisible()) return least;
  const int tree = std::max(tvSrc_->WidthForAllCaptions(), tvDst_->WidthForAllCaptions());
  // Wanted width is two trees wide enough for every caption plus the button panel, capped by the
  // current width plus the room left to grow and never below the minimum: captions needing 250
  // with a 60-pixel panel want 560, cut to 500 at width 400 with room 100.
  const int wanted = std::min(2 * tree + kButtonPanelWidth, width() + Room());
  return {std::max(least.width(), wanted), least.height()};
}

// Climbs the ancestors: an MDI subwindow adds the free width of its area, and the top-level window
// adds its screen's available width minus its frame width; a negative sum counts as 0.
int TFormDragList::Room() const {
  int room = 0;
  for (const QWidget* at = this; at; at = at->parentWidget()) {
    if (qobject_cast<const QMdiSubWindow*>(at) && at->parentWidget()) room += at->parentWidget()->width() - at->width();
    if (at->isWindow()) {
      if (const QScreen* s = at->screen()) room += s->availableGeometry().width() - at->frameGeometry().width();
      break;
    }
  }
  return std::max(0, room);
}

// Only the nearest TZvoChildForm ancestor is asked to fit, and only when it sits in a subwindow;
// the climb stops there either way.
void TFormDragList::FitHost() {
  if (!isVisible()) return;
  updateGeometry();
  for (QWidget* at = parentWidget(); at; at = at->parentWidget()) {
    if (auto* form = qobject_cast<TZvoChildForm*>(at)) {
      if (form->SubWindow()) form->FitToContents();
      return;
    }
  }
}

void TFormDragList::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  FitHost();
}

void TFormDragList::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  LayOut();
}

void TFormDragList::LayOut() {
  const int clientWidth = width();
  const int clientHeight = height();
  // Trees share the width beside the fixed panel; the source gets half rounded down, the
  // destination the rest, so an odd pixel goes to the destination.
  const int w = clientWidth - kButtonPanelWidth;
  const int srcWidth = w / 2;
  const int dstLeft = srcWidth + kButtonPanelWidth;
  const int dstWidth = clientWidth - dstLeft;
  const int treeHeight = clientHeight - kLabelHeight;
  labelSrc_->setGeometry(0, 0, srcWidth, kLabelHeight);
  tvSrc_->setGeometry(0, kLabelHeight, srcWidth, treeHeight);
  panelBtn_->setGeometry(srcWidth, 0, kButtonPanelWidth, clientHeight);
  tvDst_->setGeometry(dstLeft, kLabelHeight, dstWidth, treeHeight);
  labelDst_->setGeometry(dstLeft, 0, dstWidth, kLabelHeight);

  // The buttons in a column at the middle of their panel.
  const int shown = IsSingle() ? 2 : 4;
  const int gap = 8;
  // Centres the column: four 25-pixel buttons with three 8-pixel gaps make 124, so at height 204
  // the first starts at 40.
  int top = (clientHeight - (shown * kButtonHeight + (shown - 1) * gap)) / 2;
  const int left = (kButtonPanelWidth - kButtonWidth) / 2;
  for (QPushButton* b : {bbAdd_, bbDel_, bbAddAll_, bbDelAll_}) {
    // Hidden buttons take no slot, so the two shown in single mode are centred without a gap for
    // the others.
    if (b->isHidden()) continue;
    b->setGeometry(left, top, kButtonWidth, kButtonHeight);
    top += kButtonHeight + gap;
  }
}
