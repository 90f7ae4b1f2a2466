/*
 * Shows the editors' element trees and keeps the node routines they share. A view sizes its single
 * column to the widest caption that shows: model changes, expansions and collapses only mark the
 * width stale, and updateGeometries measures it again on the next layout. With the guard on, a
 * click's release time, read from one process-wide clock, holds back expansion by mouse or key for
 * 300 ms. Drags carry an empty payload, and handlers set by the window decide and perform each
 * drop. Each node stores an element pointer and its image indexes in item data roles, and the free
 * functions find nodes by comparing those pointers while walking the whole tree in NextNode order.
 */
#include "editors/ZvoTreeView.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QToolTip>
#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "model/ElemIHM.h"
#include "model/Points.h"
#include "shell/ModalLoop.h"
#include "shell/UiText.h"

namespace {

// A node keeps its object in one of these two roles, as an integer, and SetNodeObject clears the
// other one so that NodeObject sees only one kind.
constexpr int kElementRole = Qt::UserRole;
constexpr int kTreeElemRole = Qt::UserRole + 1;
// The indexes are stored even when out of range, so RefreshNode can give back a node's state index
// while it changes the image.
constexpr int kImageRole = Qt::UserRole + 2;
constexpr int kStateRole = Qt::UserRole + 3;
// What a drag between the editors' trees carries: nothing the drop reads, only a
// format no other program offers or takes.
constexpr const char* kDragFormat = "application/x-korvanex-tree-node";

// A steady clock, so changing the system time neither opens nor extends the expansion guard.
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A function-local static shared by every view; an empty function means NowMs falls back to
// SteadyMs.
TZvoTreeView::Clock& CurrentClock() {
  static TZvoTreeView::Clock clock;
  return clock;
}

std::int64_t NowMs() { return CurrentClock() ? CurrentClock()() : SteadyMs(); }

// A role with no value gives a QVariant whose quintptr is 0, so a node without an object reads as
// null.
template <class T>
T* Stored(const QTreeWidgetItem* node, int role) {
  if (!node) return nullptr;
  return reinterpret_cast<T*>(node->data(0, role).value<quintptr>());
}

// The type caption applies only to points; every other element shows its Caption even when
// typeCaption is set.
QString ItemText(TElemIHM* item, bool typeCaption) {
  if (typeCaption) {
    if (auto* point = dynamic_cast<TPoints*>(item)) return FromAnsi(point->TypeCaption());
  }
  return FromAnsi(item->Caption());
}

// The node is appended last, under the parent or at top level; callers sort afterwards. The state
// index is left at -1.
QTreeWidgetItem* AddElementNode(TZvoTreeView* view, QTreeWidgetItem* parent, TElemIHM* element, const QString& text) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(view);
  node->setText(0, text);
  SetNodeObject(node, element);
  view->SetNodeImages(node, element->ImageIndex());
  return node;
}

}  // namespace

// Qt's lock does not nest: a widget locked inside a locked parent keeps its own lock when
// the parent's ends. So each lock ends its own, and leaves one the widget had before.
TUpdateLock::TUpdateLock(QWidget* widget)
    : widget_(widget), wasLocked_(widget->testAttribute(Qt::WA_ForceUpdatesDisabled)) {
  // setUpdatesEnabled(false) sets WA_ForceUpdatesDisabled, so the value read in the initializer
  // records whether an outer lock already held the widget.
  widget_->setUpdatesEnabled(false);
}

TUpdateLock::~TUpdateLock() {
  if (wasLocked_) return;
  // The flag is cleared first because setUpdatesEnabled(true) returns early under a disabled
  // parent; without the flag, the parent's unlock can then reach this widget.
  widget_->setAttribute(Qt::WA_ForceUpdatesDisabled, false);
  // Under a parent still locked this does nothing; the parent's unlock reaches it then.
  widget_->setUpdatesEnabled(true);
}

TZvoTreeView::TZvoTreeView(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // Long captions scroll sideways rather than end in an ellipsis.
  setTextElideMode(Qt::ElideNone);
  header()->setStretchLastSection(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Expanding or collapsing changes which captions show, so the width is measured again.
  connect(this, &QTreeView::expanded, this, [this] { widthStale_ = true; });
  connect(this, &QTreeView::collapsed, this, [this] { widthStale_ = true; });
}

// These overrides only mark the width stale. The measuring waits for the next updateGeometries, so
// a refill of many rows is measured once.
void TZvoTreeView::rowsInserted(const QModelIndex& parent, int start, int end) {
  widthStale_ = true;
  QTreeWidget::rowsInserted(parent, start, end);
}

void TZvoTreeView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  widthStale_ = true;
  QTreeWidget::rowsAboutToBeRemoved(parent, start, end);
}

void TZvoTreeView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  widthStale_ = true;
  QTreeWidget::dataChanged(topLeft, bottomRight, roles);
}

void TZvoTreeView::reset() {
  widthStale_ = true;
  QTreeWidget::reset();
}

// For example, captions 180 px wide in a 250 px viewport give a 250 px section; captions 400 px
// wide give 400 px and a horizontal scroll bar. The section is resized only when its size differs.
void TZvoTreeView::updateGeometries() {
  if (widthStale_) {
    widthStale_ = false;
    captionsWidth_ = CaptionsWidth();
  }
  // No narrower than the view, so a selected node's bar runs across it.
  const int wanted = std::max(captionsWidth_, viewport()->width());
  if (header()->sectionSize(0) != wanted) header()->resizeSection(0, wanted);
  QTreeWidget::updateGeometries();
}

// Indentation, and what the item delegate needs to draw the node whole (its icon, text
// and margins, measured with the view's own font and icon size), for every node that shows.
int TZvoTreeView::CaptionsWidth(bool collapsedToo) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  int widest = 0;
  std::vector<std::pair<const QTreeWidgetItem*, int>> pending;
  // Top-level nodes start at depth 1 when the root is decorated, because the expand button takes
  // one indentation. With an indentation of 20, a child 100 px wide needs 2*20+100 = 140.
  for (int i = topLevelItemCount() - 1; i >= 0; --i) pending.emplace_back(topLevelItem(i), rootIsDecorated() ? 1 : 0);
  while (!pending.empty()) {
    const auto [node, depth] = pending.back();
    pending.pop_back();
    const QModelIndex index = indexFromItem(node);
    const int item = itemDelegateForIndex(index)->sizeHint(option, index).width();
    widest = std::max(widest, depth * indentation() + item);
    // Children of a collapsed node are skipped unless every caption is wanted.
    if (!node->isExpanded() && !collapsedToo) continue;
    for (int i = node->childCount() - 1; i >= 0; --i) pending.emplace_back(node->child(i), depth + 1);
  }
  return widest;
}

int TZvoTreeView::WidthForAllCaptions() const {
  // A vertical scroll bar's width is always added, whether or not one shows.
  return CaptionsWidth(true) + 2 * frameWidth() + style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

void TZvoTreeView::SetNodeImages(QTreeWidgetItem* node, int imageIndex, int stateIndex) {
  node->setData(0, kImageRole, imageIndex);
  node->setData(0, kStateRole, stateIndex);
  // An index outside its list, or a list not set, counts as no image.
  const bool hasImage = images_ && imageIndex >= 0 && imageIndex < images_->size();
  const bool hasState = states_ && stateIndex >= 0 && stateIndex < states_->size();
  if (!hasState) {
    node->setIcon(0, hasImage ? images_->at(imageIndex) : QIcon());
    return;
  }
  // Qt's tree has no state image: the two are drawn side by side in one icon.
  const int side = 16;
  QPixmap both(2 * side, side);
  both.fill(Qt::transparent);
  {
    QPainter painter(&both);
    painter.drawPixmap(0, 0, states_->at(stateIndex).pixmap(side, side));
    if (hasImage) painter.drawPixmap(side, 0, images_->at(imageIndex).pixmap(side, side));
  }
  node->setIcon(0, QIcon(both));
  // The icon size only grows, so every node keeps room for two images once one node has a state
  // image.
  if (iconSize().width() < 2 * side) setIconSize(QSize(2 * side, side));
}

void TZvoTreeView::NoteClick() {
  lastClick_ = NowMs();
  clicked_ = true;
}

bool TZvoTreeView::ExpansionAllowed() const {
  // Allowed when the guard is off, when no click has been noted, or 300 ms after the click: with a
  // click at 1000, a toggle at 1200 is refused and one at 1300 goes through.
  return !guard_ || !clicked_ || NowMs() >= lastClick_ + kExpansionDelayMs;
}

void TZvoTreeView::SetClock(Clock clock) { CurrentClock() = std::move(clock); }

void TZvoTreeView::SetDropHandlers(DropTest canDrop, DropAction drop) {
  canDrop_ = std::move(canDrop);
  drop_ = std::move(drop);
  // Only canDrop switches drag and drop on; with an empty drop action, drops are still accepted
  // but nothing is done.
  const bool on = static_cast<bool>(canDrop_);
  setDragEnabled(on);
  setAcceptDrops(on);
  viewport()->setAcceptDrops(on);
  setDropIndicatorShown(false);
  setDragDropMode(on ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
  setDefaultDropAction(Qt::MoveAction);
}

void TZvoTreeView::SetMouseMoveHandler(std::function<void(QPoint)> handler) {
  mouseMoved_ = std::move(handler);
  // Tracking is on only while a handler is set, so moves with no button held reach mouseMoveEvent.
  setMouseTracking(static_cast<bool>(mouseMoved_));
}

bool TZvoTreeView::OnExpandButton(const QPoint& pos) const {
  QTreeWidgetItem* node = itemAt(pos);
  if (!node || node->childCount() == 0) return false;
  const QRect r = visualItemRect(node);
  // The expand button sits in the indentation strip just left of the node's rectangle: with the
  // rectangle at x=40 and an indentation of 20, x from 20 to 39 hits it. A childless node has no
  // button.
  return pos.x() < r.x() && pos.x() >= r.x() - indentation();
}

void TZvoTreeView::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // Empty space takes the focus and keeps the selection, which the next double click acts on.
  if (!itemAt(pos)) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  // A press on the expand button inside the guard delay is swallowed, so the node does not toggle.
  if (event->button() == Qt::LeftButton && OnExpandButton(pos) && !ExpansionAllowed()) {
    event->accept();
    return;
  }
  // As the system's trees: the right button opens the menu on the selection it finds.
  if (event->button() == Qt::RightButton) {
    setFocus(Qt::MouseFocusReason);
    event->accept();
    return;
  }
  // Only a left or middle press over a node reaches Qt's handling, which selects the node and may
  // start a drag.
  QTreeWidget::mousePressEvent(event);
}

void TZvoTreeView::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  // The guard's delay counts from the release, and only for a left button over a node.
  if (event->button() == Qt::LeftButton && itemAt(event->position().toPoint())) NoteClick();
}

void TZvoTreeView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (ExpansionAllowed()) {
    QTreeWidget::mouseDoubleClickEvent(event);
  } else {
    // Turning off expandsOnDoubleClick for this one call keeps Qt's double-click signals but stops
    // the toggle; the setting is then restored.
    const bool expands = expandsOnDoubleClick();
    setExpandsOnDoubleClick(false);
    QTreeWidget::mouseDoubleClickEvent(event);
    setExpandsOnDoubleClick(expands);
  }
  if (event->button() == Qt::LeftButton) emit DoubleClicked();
}

void TZvoTreeView::mouseMoveEvent(QMouseEvent* event) {
  QTreeWidget::mouseMoveEvent(event);
  if (mouseMoved_) mouseMoved_(event->position().toPoint());
}

void TZvoTreeView::keyPressEvent(QKeyEvent* event) {
  if (!ExpansionAllowed()) {
    QTreeWidgetItem* node = currentItem();
    const bool expandable = node && node->childCount() > 0;
    bool toggles = false;
    // Only keys that would change expansion are swallowed: Right on an expanded node moves to its
    // child and Left on a collapsed node moves to its parent, so both still pass.
    switch (event->key()) {
      case Qt::Key_Plus:
      case Qt::Key_Minus:
      case Qt::Key_Asterisk: toggles = expandable; break;
      case Qt::Key_Right: toggles = expandable && !node->isExpanded(); break;
      case Qt::Key_Left: toggles = expandable && node->isExpanded(); break;
      default: break;
    }
    if (toggles) {
      event->accept();
      return;
    }
  }
  QTreeWidget::keyPressEvent(event);
}

// The hint is the tree's own, set as the mouse moves over its nodes.
bool TZvoTreeView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    // An empty hint hides any hint still showing; returning true keeps the base class from showing
    // the items' own hints.
    if (toolTip().isEmpty()) {
      QToolTip::hideText();
    } else {
      QToolTip::showText(help->globalPos(), toolTip(), viewport());
    }
    return true;
  }
  return QTreeWidget::viewportEvent(event);
}

// The drop handler does the move; the view must not remove the dragged node itself.
void TZvoTreeView::startDrag(Qt::DropActions) {
  // The supported actions are ignored: a drag is always offered as a move, and only when a node is
  // selected.
  if (!SelectedNode(this)) return;
  auto* drag = new QDrag(this);
  auto* mime = new QMimeData;
  mime->setData(QString::fromLatin1(kDragFormat), QByteArray());
  drag->setMimeData(mime);
  {
    // A loop of its own, in which the window must not be freed.
    const TModalLoop loop;
    // exec returns only when the drag ends, so DragFinished follows every drag, whether dropped or
    // cancelled.
    drag->exec(Qt::MoveAction);
  }
  emit DragFinished();
}

bool TZvoTreeView::ScrollForDrag(QPoint pos) {
  if (dragScrollMargin_ <= 0) return false;
  // The node at the viewport's top left is the one now scrolled to the top; an empty view has none
  // and never scrolls.
  QTreeWidgetItem* top = itemAt(QPoint(0, 0));
  if (!top) return false;
  QTreeWidgetItem* to = nullptr;
  // With a margin of 10 and a viewport 200 high, y below 10 brings the node above to the top and y
  // above 190 brings the node below.
  if (pos.y() < dragScrollMargin_) {
    to = itemAbove(top);
  } else if (pos.y() > viewport()->height() - dragScrollMargin_) {
    to = itemBelow(top);
  }
  if (!to) return false;
  TUpdateLock lock(this);
  scrollToItem(to, QAbstractItemView::PositionAtTop);
  return true;
}

bool TZvoTreeView::CanDropHere(const QDropEvent* event) const {
  // With no test set, nothing may drop.
  return canDrop_ && canDrop_(event->source(), event->position().toPoint());
}

// Qt sends the moves and the drop of a drag only to the widget that took its enter, and
// a drag from this view enters over the dragged node, where nothing may drop: the enter
// is taken for any drag of ours, and each move decides where it may drop.
void TZvoTreeView::dragEnterEvent(QDragEnterEvent* event) {
  if (canDrop_ && event->mimeData()->hasFormat(QString::fromLatin1(kDragFormat))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TZvoTreeView::dragMoveEvent(QDragMoveEvent* event) {
  // Scrolling comes first, so a drag held near an edge keeps scrolling even where it may not drop.
  ScrollForDrag(event->position().toPoint());
  if (CanDropHere(event)) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TZvoTreeView::dropEvent(QDropEvent* event) {
  if (!CanDropHere(event)) {
    event->ignore();
    return;
  }
  event->setDropAction(Qt::CopyAction);  // nothing for the source view to remove
  event->accept();
  // The drop is accepted before the action runs, and the action gets the same source and position
  // the test approved.
  if (drop_) drop_(event->source(), event->position().toPoint());
}

void SetNodeObject(QTreeWidgetItem* node, TElemIHM* element) {
  node->setData(0, kElementRole, QVariant::fromValue(reinterpret_cast<quintptr>(element)));
  node->setData(0, kTreeElemRole, QVariant());
}

void SetNodeObject(QTreeWidgetItem* node, TTreeElem* element) {
  node->setData(0, kTreeElemRole, QVariant::fromValue(reinterpret_cast<quintptr>(element)));
  node->setData(0, kElementRole, QVariant());
}

TElemIHM* NodeElement(const QTreeWidgetItem* node) { return Stored<TElemIHM>(node, kElementRole); }

TTreeElem* NodeTreeElem(const QTreeWidgetItem* node) { return Stored<TTreeElem>(node, kTreeElemRole); }

// A site element is looked for first; a node set by SetNodeObject never holds both.
const void* NodeObject(const QTreeWidgetItem* node) {
  if (const TElemIHM* e = NodeElement(node)) return e;
  return NodeTreeElem(node);
}

int NodeImageIndex(const QTreeWidgetItem* node) {
  const QVariant v = node->data(0, kImageRole);
  // -1 when the node's indexes were never set.
  return v.isValid() ? v.toInt() : -1;
}

int NodeStateIndex(const QTreeWidgetItem* node) {
  const QVariant v = node->data(0, kStateRole);
  return v.isValid() ? v.toInt() : -1;
}

QTreeWidgetItem* SelectedNode(const QTreeWidget* view) {
  if (!view) return nullptr;
  const QList<QTreeWidgetItem*> selected = view->selectedItems();
  // The first selected node; a TZvoTreeView allows one selection at most.
  return selected.isEmpty() ? nullptr : selected.front();
}

QTreeWidgetItem* NextNode(const QTreeWidgetItem* node) {
  if (node->childCount() > 0) return node->child(0);
  // No child, so the walk climbs until the node or one of its ancestors has a next sibling. With A
  // holding A1 and A2 and then B, the node after A2 is B; after the last node it is null.
  // Expansion is not taken into account.
  for (const QTreeWidgetItem* at = node; at; at = at->parent()) {
    QTreeWidgetItem* parent = at->parent();
    const int index = parent ? parent->indexOfChild(const_cast<QTreeWidgetItem*>(at))
                             : at->treeWidget()->indexOfTopLevelItem(const_cast<QTreeWidgetItem*>(at));
    const int count = parent ? parent->childCount() : at->treeWidget()->topLevelItemCount();
    if (index + 1 < count) return parent ? parent->child(index + 1) : at->treeWidget()->topLevelItem(index + 1);
  }
  return nullptr;
}

QTreeWidgetItem* FindNodeFrom(QTreeWidgetItem* node, const void* object) {
  if (!object) return node;
  // The search runs on to the end of the tree, not only through the node's own subtree.
  for (QTreeWidgetItem* at = node; at; at = NextNode(at)) {
    if (NodeObject(at) == object) return at;
  }
  return nullptr;
}

QTreeWidgetItem* FindNodeByObject(const QTreeWidget* view, const void* object) {
  if (!view || view->topLevelItemCount() == 0) return nullptr;
  return FindNodeFrom(view->topLevelItem(0), object);
}

void DeleteNodeOfObject(QTreeWidget* view, const void* object) {
  if (!object) return;
  // A null object would match the first node in FindNodeFrom, hence the early return. Deleting the
  // item takes its subtree out of the view with it.
  delete FindNodeByObject(view, object);
}

void SortAlphabetically(QTreeWidget* view) { view->sortItems(0, Qt::AscendingOrder); }

void AddNodeOnce(TZvoTreeView* view, TElemIHM* element) {
  if (FindNodeByObject(view, element)) return;
  // Top-level nodes always show Caption, and sorting the whole view may move the new node, which
  // is why it is selected last.
  QTreeWidgetItem* node = AddElementNode(view, nullptr, element, FromAnsi(element->Caption()));
  SortAlphabetically(view);
  view->setCurrentItem(node);
}

void RefreshNode(TZvoTreeView* view, TElemIHM* element, bool typeCaption) {
  QTreeWidgetItem* node = FindNodeByObject(view, element);
  if (!node) return;
  // The node keeps its state index; only the image and the text follow the element.
  view->SetNodeImages(node, element->ImageIndex(), NodeStateIndex(node));
  node->setText(0, ItemText(element, typeCaption));
}

void AddNodeTree(TZvoTreeView* view, TElemIHM* element, bool typeCaption) {
  QTreeWidgetItem* node = AddElementNode(view, nullptr, element, FromAnsi(element->Caption()));
  // Only a collection gets children; the top-level node shows Caption, and its children follow
  // typeCaption.
  if (auto* collection = dynamic_cast<TZvoList*>(element)) AddChildNodes(*collection, view, node, typeCaption);
  SortAlphabetically(view);
  view->setCurrentItem(node);
}

void DeleteChildNode(QTreeWidget* view, const void* parent, const void* object) {
  if (!object) return;
  if (QTreeWidgetItem* from = FindNodeByObject(view, parent)) {
    // The search starts after the parent's node, so the parent itself can never match.
    if (QTreeWidgetItem* node = NextNode(from)) delete FindNodeFrom(node, object);
  }
}

void AddChildNode(TZvoTreeView* view, const void* parent, TElemIHM* element, bool typeCaption) {
  QTreeWidgetItem* parentNode = FindNodeByObject(view, parent);
  // Nothing happens when the parent has no node or when the element already has a node anywhere in
  // the view.
  if (!parentNode || FindNodeByObject(view, element)) return;
  QTreeWidgetItem* node = AddElementNode(view, parentNode, element, ItemText(element, typeCaption));
  parentNode->sortChildren(0, Qt::AscendingOrder);
  view->setCurrentItem(node);
}

void MovePointNodes(TZvoTreeView* view, TLstPoints& source, TElemIHM* destination, bool typeCaption,
                    const std::function<void(TPoints&)>& move) {
  // Converting to TElemIHM* first gives the same address SetNodeObject stored, so the void* lookup
  // finds the source's node. The loop ends only because each move takes the point off the list.
  const TElemIHM* parent = &source;  // the object its node carries
  while (TPoints* point = source.PointAt(0)) {
    move(*point);
    DeleteChildNode(view, parent, point);
    AddChildNode(view, destination, point, typeCaption);
  }
}

namespace {

void SetExpandedBelow(QTreeWidgetItem* node, bool expanded) {
  node->setExpanded(expanded);
  for (int i = 0; i < node->childCount(); ++i) SetExpandedBelow(node->child(i), expanded);
}

}  // namespace

void ExpandNode(QTreeWidget* view, const void* object) {
  if (QTreeWidgetItem* node = FindNodeByObject(view, object)) SetExpandedBelow(node, true);
}

void CollapseNode(QTreeWidget* view, const void* object) {
  if (QTreeWidgetItem* node = FindNodeByObject(view, object)) SetExpandedBelow(node, false);
}

void AddChildNodes(TZvoList& collection, TZvoTreeView* view, QTreeWidgetItem* parent, bool typeCaption) {
  for (int i = 0; i < collection.Count(); ++i) {
    TElemIHM* item = collection.Item(i);
    // Null items and unused ones get no node, and nested collections recurse before the next item.
    // No sorting is done here.
    if (!item || !item->IsUsed()) continue;
    const QString text = parent ? ItemText(item, typeCaption) : FromAnsi(item->Caption());
    QTreeWidgetItem* node = AddElementNode(view, parent, item, text);
    if (auto* nested = dynamic_cast<TZvoList*>(item)) AddChildNodes(*nested, view, node, typeCaption);
  }
}

void RenseigneTree(TZvoList& collection, TZvoTreeView* view, QTreeWidgetItem* parent, bool typeCaption) {
  // The lock spans the clearing, the filling and the sort, so the view paints once at the end.
  TUpdateLock lock(view);
  // Clearing every node would free the parent too: a parent keeps itself and loses its children.
  if (parent) {
    // takeChildren detaches the children before they are deleted, so the parent node stays.
    qDeleteAll(parent->takeChildren());
  } else {
    view->clear();
  }
  AddChildNodes(collection, view, parent, typeCaption);
  // The whole view is sorted, not only the refilled parent.
  SortAlphabetically(view);
}
