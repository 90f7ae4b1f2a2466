#include "editors/ParamComboBox.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWheelEvent>
#include <algorithm>
#include <limits>

int AdjustDropDownWidth(int minimumWidth, QComboBox* box) {
  QAbstractItemView* view = box->view();
  int width = minimumWidth;
  if (width < box->width()) {
    // Face and size of the box's font and nothing else: a bold box measures as a plain one.
    QFont font = box->font();
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    font.setUnderline(false);
    font.setStrikeOut(false);
    const QFontMetrics metrics(font, box);
    for (int i = 0; i < box->count(); ++i) width = std::max(width, metrics.horizontalAdvance(box->itemText(i)));
    // Room for the list's vertical scroll bar (its width) and a margin of the height of its
    // thumb, the smallest the slider gets: the two allowances the system metrics give.
    const QScrollBar* bar = view->verticalScrollBar();
    const QStyle* style = bar->style();
    width += style->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar) +
             style->pixelMetric(QStyle::PM_ScrollBarSliderMin, nullptr, bar);
  }
  view->setMinimumWidth(std::max(width, 0));
  return width;
}

void TDropDownComboBox::showPopup() {
  emit DropDown();
  QComboBox::showPopup();
}

int NumberStep(const QComboBox& box, int step) {
  bool typed = false;
  int shown = box.currentText().toInt(&typed);
  if (!typed) shown = std::numeric_limits<int>::min();
  int found = -1, foundNumber = 0;
  for (int i = 0; i < box.count(); ++i) {
    bool listed = false;
    const int number = box.itemText(i).toInt(&listed);
    if (!listed || (step > 0 ? number <= shown : number >= shown)) continue;
    if (found < 0 || (step > 0 ? number < foundNumber : number > foundNumber)) {
      found = i;
      foundNumber = number;
    }
  }
  return found;
}

void TNumberComboBox::wheelEvent(QWheelEvent* event) {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const int delta = event->angleDelta().y();
  // Over the open list the wheel scrolls the list; a style that does not step by the wheel
  // keeps it.
  const bool steps = style()->styleHint(QStyle::SH_ComboBox_AllowWheelScrolling, &option, this);
  if (view()->isVisible() || delta == 0 || !steps) {
    QComboBox::wheelEvent(event);
    return;
  }
  // Rolled up, up the list.
  Step(delta > 0 ? -1 : 1);
  event->accept();
}

void TNumberComboBox::keyPressEvent(QKeyEvent* event) {
  // The keys Qt's box steps by, from the number shown; Ctrl+Up and Ctrl+Down stay the
  // field's and Alt+Down opens the list.
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Up:
      step = modifiers & Qt::ControlModifier ? 0 : -1;
      break;
    case Qt::Key_Down:
      step = modifiers & (Qt::ControlModifier | Qt::AltModifier) ? 0 : 1;
      break;
    case Qt::Key_PageUp:
      step = -1;
      break;
    case Qt::Key_PageDown:
      step = 1;
      break;
    default:
      break;
  }
  if (step == 0) {
    QComboBox::keyPressEvent(event);
    return;
  }
  Step(step);
  event->accept();
}

void TNumberComboBox::Step(int step) {
  const int index = NumberStep(*this, step);
  if (index < 0) return;
  // The entry's text also when it was the entry chosen last: the number typed since goes.
  setCurrentIndex(index);
  setEditText(itemText(index));
  emit activated(index);
  emit textActivated(itemText(index));
}
