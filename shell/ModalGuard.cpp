#include "shell/ModalGuard.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace {

// Also through the windows it opened: its lists, menus and the boxes it shows.
bool Within(const QWidget* modal, const QWidget* window) {
  for (const QWidget* w = window; w; w = w->parentWidget()) {
    if (w == modal) return true;
  }
  return false;
}

}  // namespace

TModalGuard::TModalGuard(QObject* parent) : QObject(parent) { QApplication::instance()->installEventFilter(this); }

bool TModalGuard::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::WindowStateChange && type != QEvent::WindowActivate) return false;
  auto* window = qobject_cast<QWidget*>(watched);
  if (!window || !window->isWindow() || window->windowType() == Qt::Popup || window->windowType() == Qt::ToolTip) {
    return false;
  }
  QWidget* modal = QApplication::activeModalWidget();
  if (!modal) return false;
  if (type == QEvent::WindowStateChange) {
    if (window == modal && window->isMinimized()) BringBack(modal);
  } else if (!Within(modal, window)) {
    // The owner was raised or clicked: the box it waits for comes along.
    BringBack(modal);
  }
  return false;
}

void TModalGuard::BringBack(QWidget* modal) {
  // Once the window manager has ended its own change, or it would undo ours.
  QTimer::singleShot(0, modal, [modal = QPointer<QWidget>(modal)] {
    if (!modal || !modal->isVisible()) return;
    if (modal->isMinimized()) modal->setWindowState(modal->windowState() & ~Qt::WindowMinimized);
    modal->show();
    modal->raise();
    modal->activateWindow();
  });
}
