#include "shell/ChildForm.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTextEdit>

#include "shell/FormZvoPrincipale.h"
#include "shell/ModalLoop.h"

namespace {

// The page keys of a child window, taken before any control sees them and before the MDI
// area, which filters the whole application for Ctrl+Tab to switch its windows, and before
// combo boxes, spin boxes and trees, which would step their value on Ctrl+PageDown. Also
// the Alt keys that no shortcut of the window took, before its text fields type them.
class TPageKeys : public QObject {
 public:
  explicit TPageKeys(TZvoChildForm* form) : QObject(form), form_(form) {}

  // The filter installed last acts first: it goes in once the MDI area has its own.
  void Install() { QCoreApplication::instance()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // An Alt key no shortcut took (a menu's mnemonic while the menus are off) would type
    // its letter into the field with the focus, changing a value the user only meant to
    // leave alone.
    if (type == QEvent::KeyPress && UnclaimedAltKey(*key) && TakesText(watched) && InForm(watched)) return true;
    const int step = Step(*key);
    if (step == 0 || !InForm(watched)) return false;
    if (type == QEvent::ShortcutOverride) {
      // No shortcut takes the key: it comes as a key press.
      event->accept();
    } else {
      form_->StepPage(step);
    }
    return true;
  }

 private:
  static int Step(const QKeyEvent& key) {
    if (!(key.modifiers() & Qt::ControlModifier) || (key.modifiers() & Qt::AltModifier)) return 0;
    switch (key.key()) {
      case Qt::Key_Tab:
        return key.modifiers() & Qt::ShiftModifier ? -1 : 1;
      case Qt::Key_Backtab:
      case Qt::Key_PageUp:
        return -1;
      case Qt::Key_PageDown:
        return 1;
      default:
        return 0;
    }
  }
  static bool UnclaimedAltKey(const QKeyEvent& key) {
    return (key.modifiers() & Qt::AltModifier) && !(key.modifiers() & Qt::ControlModifier) && !key.text().isEmpty();
  }
  static bool TakesText(QObject* watched) {
    return qobject_cast<QLineEdit*>(watched) || qobject_cast<QAbstractSpinBox*>(watched) ||
           qobject_cast<QPlainTextEdit*>(watched) || qobject_cast<QTextEdit*>(watched);
  }
  bool InForm(QObject* watched) const {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    const QWidget* frame = form_->SubWindow();
    return frame ? (widget == frame || frame->isAncestorOf(widget)) : (widget == form_ || form_->isAncestorOf(widget));
  }

  TZvoChildForm* form_;
};

// A control Tab may stop at: one that takes the focus at all. A button of a group takes it by
// Tab only while it is the one of its group the focus was in last (Qt moves the group's
// stop along), so its place is kept whether it is the stop now or not.
bool TabStop(const QWidget* w) { return w->focusPolicy() != Qt::NoFocus; }

// A control Tab stops at, with the parts that pass their focus to it or take it from it (a
// combo box's field, a page control's bar); a holder of controls gives its own in turn.
void TabStops(QWidget* control, QList<QWidget*>& chain) {
  if (!TabStop(control)) {
    for (QObject* child : control->children()) {
      if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) TabStops(w, chain);
    }
    return;
  }
  chain << control;
  for (QWidget* part : control->findChildren<QWidget*>()) {
    if (TabStop(part) && (part->focusProxy() == control || control->focusProxy() == part)) chain << part;
  }
}

// Whether Tab lands on the control now. One that hands its focus on is passed: the control
// it hands it to has its own place.
bool TabReaches(const QWidget* control, const QWidget* window) {
  return (control->focusPolicy() & Qt::TabFocus) && !control->focusProxy() && control->isEnabled() &&
         control->isVisibleTo(window);
}

}  // namespace

TZvoChildForm::TZvoChildForm(TFormZvoPrincipale* owner, int helpContext)
    : QWidget(nullptr), owner_(owner), helpContext_(helpContext) {
  setAttribute(Qt::WA_DeleteOnClose);
}

void TZvoChildForm::ShowAsChild(Frame frame) {
  frame_ = frame;
  Qt::WindowFlags flags = Qt::SubWindow;
  if (frame == Frame::SystemMenuOnly) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  // The size the window was laid out with, if any, is its least size.
  const QSize laidOut = testAttribute(Qt::WA_Resized) ? size() : QSize(0, 0);
  subWindow_ = owner_->MdiArea()->addSubWindow(this, flags);
  subWindow_->setAttribute(Qt::WA_DeleteOnClose);
  // A window closed while a box is up (its own or one it waits for) is freed once the
  // box's handler has returned, not inside the box's loop.
  HoldDeletion(this);
  HoldDeletion(subWindow_);
  owner_->ChildOpened(subWindow_);
  subWindow_->show();
  GrowTo(laidOut);
  (new TPageKeys(this))->Install();
}

void TZvoChildForm::SetTabOrder(const QList<QWidget*>& controls) {
  tabControls_.clear();
  for (QWidget* control : controls) tabControls_ << control;
  // Qt's own chain in the same order, for what else of Qt walks it. The window itself takes
  // a place in it only while the first control goes right after it.
  const QList<QWidget*> chain = TabChain();
  const Qt::FocusPolicy policy = focusPolicy();
  setFocusPolicy(Qt::TabFocus);
  QWidget* previous = this;
  for (QWidget* control : chain) {
    QWidget::setTabOrder(previous, control);
    previous = control;
  }
  setFocusPolicy(policy);
}

QList<QWidget*> TZvoChildForm::TabChain() {
  QList<QWidget*> chain;
  if (tabControls_.isEmpty()) {
    for (QObject* child : children()) {
      if (auto* w = qobject_cast<QWidget*>(child); w && !w->isWindow()) TabStops(w, chain);
    }
  }
  for (QWidget* control : tabControls_) {
    if (control) TabStops(control, chain);
  }
  return chain;
}

// Qt walks its focus chain, which holds every widget of the main window in the order they
// were made and moved, and takes the first widget of this window it meets that would take
// the focus: a row of choices that passes its focus to its first button, or a control made
// after the order was set, lies after the last control and took Tab from it. The window's
// own order is walked instead, as the controls are at the key press.
bool TZvoChildForm::focusNextPrevChild(bool next) {
  const QList<QWidget*> chain = TabChain();
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !isAncestorOf(focus)) focus = focusWidget();
  // The control that has the focus or holds the widget that has it.
  qsizetype at = -1;
  for (QWidget* w = focus; w && w != this && at < 0; w = w->parentWidget()) at = chain.indexOf(w);
  const qsizetype count = chain.size();
  for (qsizetype step = 1; step <= count; ++step) {
    // From the focus, or from before the first control (after the last one, backwards).
    const qsizetype from = at >= 0 ? at : (next ? count - 1 : 0);
    QWidget* control = chain[((from + (next ? step : -step)) % count + count) % count];
    if (TabReaches(control, this)) {
      control->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
      return true;
    }
  }
  return false;
}

void TZvoChildForm::StepPage(int step) {
  QTabBar* bar = PageBar();
  if (!bar || !bar->isEnabled() || !bar->isVisibleTo(this) || bar->count() < 2) return;
  const int count = bar->count();
  int page = bar->currentIndex();
  for (int tried = 1; tried < count; ++tried) {
    page = ((page + step) % count + count) % count;
    if (bar->isTabEnabled(page) && bar->isTabVisible(page)) {
      bar->setCurrentIndex(page);
      break;
    }
  }
  // A control hidden with its page leaves the focus to the bar, as a click on a tab would.
  const QWidget* focus = QApplication::focusWidget();
  if (!focus || !focus->isVisible() || !isAncestorOf(focus)) bar->setFocus();
}

void TZvoChildForm::FitToContents() { GrowTo(size()); }

void TZvoChildForm::GrowTo(QSize least) {
  // What was just shown or hidden is measured only once the layouts have heard of it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (layout()) layout()->activate();
  const QSize needed = least.expandedTo(sizeHint()).expandedTo(minimumSizeHint()).boundedTo(maximumSize());
  if (!subWindow_) {
    resize(needed);
    return;
  }
  // The frame's own share: its title bar and borders.
  const QSize frame = subWindow_->size() - size();
  const QSize wanted = needed + frame;
  const bool fixed = frame_ == Frame::SystemMenuOnly;
  if (fixed) {
    subWindow_->setMinimumSize(0, 0);
    subWindow_->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (wanted.width() > subWindow_->width() || wanted.height() > subWindow_->height()) {
    subWindow_->resize(wanted.expandedTo(subWindow_->size()));
  }
  // A single border: only the window's own contents change its size.
  if (fixed) subWindow_->setFixedSize(subWindow_->size());
  owner_->MakeRoomFor(subWindow_);
}

void TZvoChildForm::closeEvent(QCloseEvent* event) {
  if (!CanClose()) {
    event->ignore();
    return;
  }
  event->accept();
  // Its boxes go with it, and nothing it still does opens another.
  LetModalLoopsGo(this);
  // A window that closes itself takes its frame along: an empty frame would stay in the
  // MDI area and keep the main window's menus disabled. When the frame started the close,
  // this returns at once.
  if (subWindow_) subWindow_->close();
}
