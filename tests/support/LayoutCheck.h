// Whether a window shows every control it shows whole: each visible control inside its
// parent's area, no two visible siblings over each other, every caption within its
// control, every control at least the size its contents need, no widget left with its
// updates locked, trees that scroll instead of cutting their captions, combo boxes that
// show their current text whole, and pickers as wide as their captions while the screen
// has room for them.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabBar>
#include <QTreeWidget>
#include <QWidget>
#include <algorithm>
#include <string>
#include <vector>

namespace layoutcheck {

inline std::string Name(const QWidget* w) {
  std::string name = w->metaObject()->className();
  if (!w->objectName().isEmpty()) name += " " + w->objectName().toStdString();
  return name;
}

inline std::string Rect(const QRect& r) {
  return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
         std::to_string(r.height());
}

inline QString Bare(QString caption) {
  caption.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
  caption.remove(QLatin1Char('&'));
  caption.replace(QStringLiteral("\x01"), QStringLiteral("&"));
  return caption;
}

// The width of a caption's widest line.
inline int TextWidth(const QFontMetrics& fm, const QString& caption) {
  int widest = 0;
  for (const QString& line : Bare(caption).split(QLatin1Char('\n'))) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// Widgets whose children are their own machinery, placed and clipped by them.
inline bool Composite(const QWidget* w) {
  return qobject_cast<const QComboBox*>(w) || qobject_cast<const QAbstractSpinBox*>(w) ||
         qobject_cast<const QAbstractScrollArea*>(w) || qobject_cast<const QTabBar*>(w) ||
         qobject_cast<const QMdiArea*>(w);
}

// The nodes that show: every parent up to the top expanded, none hidden.
inline std::vector<const QTreeWidgetItem*> ShownNodes(const QTreeWidget* tree) {
  std::vector<const QTreeWidgetItem*> shown;
  std::vector<const QTreeWidgetItem*> pending;
  for (int i = tree->topLevelItemCount() - 1; i >= 0; --i) pending.push_back(tree->topLevelItem(i));
  while (!pending.empty()) {
    const QTreeWidgetItem* node = pending.back();
    pending.pop_back();
    if (node->isHidden()) continue;
    shown.push_back(node);
    if (!node->isExpanded()) continue;
    for (int i = node->childCount() - 1; i >= 0; --i) pending.push_back(node->child(i));
  }
  return shown;
}

// The width a node's caption takes from the column's left edge: its indentation, and what
// the view's item delegate asks to draw it (icon, text and margins in the view's font), at
// least its icon (the style's small icon where the view sets no size) and its text.
inline int NodeWidth(const QTreeWidget* tree, const QTreeWidgetItem* node) {
  int depth = tree->rootIsDecorated() ? 1 : 0;
  for (const QTreeWidgetItem* parent = node->parent(); parent; parent = parent->parent()) ++depth;
  const int iconSide = tree->iconSize().isValid() ? tree->iconSize().width()
                                                  : tree->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, tree);
  const int icon = node->icon(0).isNull() ? 0 : iconSide;
  const int drawn = tree->sizeHintForIndex(tree->indexFromItem(node)).width();
  return depth * tree->indentation() + std::max(drawn, icon + tree->fontMetrics().horizontalAdvance(node->text(0)));
}

inline void CaptionFaults(const QWidget* w, std::vector<std::string>& faults) {
  auto report = [&](const QString& caption, int need, int have) {
    if (need > have) {
      faults.push_back(Name(w) + ": \"" + Bare(caption).toStdString() + "\" needs " + std::to_string(need) +
                       " pixels, has " + std::to_string(have));
    }
  };
  if (const auto* label = qobject_cast<const QLabel*>(w)) {
    if (label->text().isEmpty()) return;
    const QRect area = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
    if (label->wordWrap()) {
      report(label->text(), label->heightForWidth(label->width()), label->height());
      // A word longer than the line is cut whatever the height.
      int longest = 0;
      for (const QString& word : Bare(label->text()).split(QRegularExpression(QStringLiteral("\\s+")))) {
        longest = std::max(longest, label->fontMetrics().horizontalAdvance(word));
      }
      report(label->text(), longest, area.width());
    } else {
      report(label->text(), TextWidth(label->fontMetrics(), label->text()), area.width());
    }
  } else if (qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w)) {
    const auto* button = static_cast<const QAbstractButton*>(w);
    report(button->text(), button->sizeHint().width(), button->width());
  } else if (const auto* button = qobject_cast<const QPushButton*>(w)) {
    if (button->text().isEmpty()) return;
    // Within the frame, and the icon beside it.
    const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
    const int icon = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    report(button->text(), TextWidth(button->fontMetrics(), button->text().trimmed()) + icon + frame,
           button->width());
    report(button->text(), button->fontMetrics().height() + frame, button->height());
  } else if (const auto* box = qobject_cast<const QGroupBox*>(w)) {
    if (box->title().isEmpty()) return;
    const int check = box->isCheckable() ? box->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 6 : 0;
    report(box->title(), TextWidth(box->fontMetrics(), box->title()) + check + 16, box->width());
  } else if (const auto* bar = qobject_cast<const QTabBar*>(w)) {
    for (int i = 0; i < bar->count(); ++i) {
      const QRect tab = bar->tabRect(i);
      if (!bar->rect().contains(tab)) {
        faults.push_back(Name(w) + ": tab \"" + Bare(bar->tabText(i)).toStdString() + "\" at " + Rect(tab) +
                         " lies outside the bar's " + Rect(bar->rect()));
      }
      report(bar->tabText(i), TextWidth(bar->fontMetrics(), bar->tabText(i)), tab.width());
    }
  } else if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
    // The closed box draws its text in the style's field, a pixel in from either side.
    if (combo->currentText().isEmpty()) return;
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    option.frame = combo->hasFrame();
    option.currentText = combo->currentText();
    option.currentIcon = combo->itemIcon(combo->currentIndex());
    option.iconSize = combo->iconSize();
    const QRect field =
        combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
    report(combo->currentText(), combo->fontMetrics().horizontalAdvance(combo->currentText()) + icon,
           field.width() - 2);
  } else if (const auto* view = qobject_cast<const QAbstractItemView*>(w)) {
    if (view->textElideMode() != Qt::ElideNone) faults.push_back(Name(w) + ": cuts its captions with an ellipsis");
    // The column holds each caption: what the view cannot show, it scrolls to.
    if (const auto* tree = qobject_cast<const QTreeWidget*>(w)) {
      for (const QTreeWidgetItem* node : ShownNodes(tree)) {
        report(node->text(0), NodeWidth(tree, node), tree->columnWidth(0));
      }
      // What the viewport does not show, a horizontal scroll bar reaches.
      const QScrollBar* sideways = tree->horizontalScrollBar();
      const int beyond = tree->columnWidth(0) - tree->viewport()->width();
      if (beyond > 0 && (!sideways->isVisible() || sideways->maximum() < beyond)) {
        faults.push_back(Name(w) + ": its column of " + std::to_string(tree->columnWidth(0)) +
                         " pixels shows " + std::to_string(tree->viewport()->width()) + " and scrolls " +
                         std::to_string(sideways->isVisible() ? sideways->maximum() : 0) + " to the rest");
      }
    }
  }
}

// How much wider the widget could become within the screen: the room its frame has in the
// MDI area, and the room the top-level window has on the screen's available width.
inline int Room(const QWidget* w) {
  int room = 0;
  for (const QWidget* at = w; at; at = at->parentWidget()) {
    if (qobject_cast<const QMdiSubWindow*>(at) && at->parentWidget()) room += at->parentWidget()->width() - at->width();
    if (at->isWindow()) {
      if (const QScreen* screen = at->screen()) {
        room += screen->availableGeometry().width() - at->frameGeometry().width();
      }
      break;
    }
  }
  return room;
}

// A picker (the two-tree TFormDragList) scrolls sideways only where the screen holds no
// wider window.
inline void PickerFaults(const QWidget* w, std::vector<std::string>& faults) {
  if (!w->inherits("TFormDragList")) return;
  int missing = 0;
  for (const auto* tree : w->findChildren<const QTreeWidget*>(Qt::FindDirectChildrenOnly)) {
    int need = 0;
    for (const QTreeWidgetItem* node : ShownNodes(tree)) need = std::max(need, NodeWidth(tree, node));
    missing = std::max({missing, need - tree->viewport()->width(), tree->horizontalScrollBar()->maximum()});
  }
  if (missing > 0 && missing <= Room(w)) {
    faults.push_back(Name(w) + ": " + Rect(w->geometry()) + " scrolls its trees by " + std::to_string(missing) +
                     " pixels while the screen has " + std::to_string(Room(w)) + " more");
  }
}

inline void Walk(const QWidget* w, std::vector<std::string>& faults) {
  if (!w->updatesEnabled()) faults.push_back(Name(w) + ": updates are disabled");
  CaptionFaults(w, faults);
  PickerFaults(w, faults);
  const QSize need = w->minimumSizeHint();
  const bool layedOut = w->layout() != nullptr || !Composite(w);
  // Labels and buttons are measured by their captions above.
  if (layedOut && need.isValid() && (w->width() < need.width() || w->height() < need.height()) &&
      !qobject_cast<const QLabel*>(w) && !qobject_cast<const QAbstractButton*>(w)) {
    faults.push_back(Name(w) + ": " + Rect(w->geometry()) + " is smaller than the " + std::to_string(need.width()) +
                     "x" + std::to_string(need.height()) + " its contents need");
  }
  if (Composite(w)) return;
  std::vector<const QWidget*> shown;
  for (const QObject* o : w->children()) {
    const auto* child = qobject_cast<const QWidget*>(o);
    if (!child || child->isWindow() || child->isHidden()) continue;
    if (!w->rect().contains(child->geometry())) {
      faults.push_back(Name(child) + ": " + Rect(child->geometry()) + " lies outside " + Name(w) + "'s " +
                       Rect(w->rect()));
    }
    for (const QWidget* other : shown) {
      if (child->geometry().intersects(other->geometry())) {
        faults.push_back(Name(child) + " at " + Rect(child->geometry()) + " overlaps " + Name(other) + " at " +
                         Rect(other->geometry()));
      }
    }
    shown.push_back(child);
    Walk(child, faults);
  }
}

// A child window beyond the work area is in reach when the screen holds no larger main
// window and the work area scrolls to it.
inline bool ScrolledTo(const QWidget* w) {
  const auto* frame = qobject_cast<const QMdiSubWindow*>(w);
  const QMdiArea* area = frame ? frame->mdiArea() : nullptr;
  if (!area || !area->window()->screen()) return false;
  const QRect view = area->viewport()->rect(), at = w->geometry();
  const QRect screen = area->window()->screen()->availableGeometry();
  const QSize outer = area->window()->frameGeometry().size();
  const bool wide = at.left() < view.left() || at.right() > view.right();
  const bool tall = at.top() < view.top() || at.bottom() > view.bottom();
  return (!wide || (outer.width() >= screen.width() && area->horizontalScrollBar()->isVisible())) &&
         (!tall || (outer.height() >= screen.height() && area->verticalScrollBar()->isVisible()));
}

// Every fault of the window, as readable lines; none when it is whole. The window and its
// frames must lie inside what holds them too, up to the top-level window.
inline std::vector<std::string> Faults(const QWidget* window) {
  std::vector<std::string> faults;
  for (const QWidget* w = window; !w->isWindow(); w = w->parentWidget()) {
    if (!w->parentWidget()->rect().contains(w->geometry()) && !ScrolledTo(w)) {
      faults.push_back(Name(w) + ": " + Rect(w->geometry()) + " lies outside " + Name(w->parentWidget()) + "'s " +
                       Rect(w->parentWidget()->rect()));
    }
  }
  Walk(window, faults);
  return faults;
}

}  // namespace layoutcheck

// The window shows every control it shows whole, once the layouts have followed the last
// change; state names the case in a failure.
inline void ExpectWhole(const QWidget* window, const std::string& state) {
  ASSERT_NE(window, nullptr) << state;
  QApplication::sendPostedEvents();
  QApplication::processEvents();
  std::string report;
  for (const std::string& fault : layoutcheck::Faults(window)) report += "\n  " + fault;
  EXPECT_TRUE(report.empty()) << state << ":" << report;
}
