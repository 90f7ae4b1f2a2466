#include "editors/KeyPreview.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

void TKeyPreview::Install(QWidget* window) {
  window->installEventFilter(window);
  for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(window);
}

const QKeyEvent* TKeyPreview::Release(const QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return nullptr;
  const auto* key = static_cast<const QKeyEvent*>(event);
  if (key->isAutoRepeat()) return nullptr;
  // A key event not taken by a control passes on to its parents, each of which the window
  // filters: the first delivery takes the release, the later ones find no press.
  if (type == QEvent::KeyPress) {
    pressed_.insert(key->key());
    return nullptr;
  }
  return pressed_.remove(key->key()) ? key : nullptr;
}
