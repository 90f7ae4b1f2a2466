// The editor windows act on key releases anywhere in the window, before their controls.
// One key stroke is one command: a release is taken only when the window saw its press.
// A key that answers a modal box is pressed in the box, but its release can reach the
// window once the box is gone; and the release that opened the box goes on up to the
// window when the box closes, before the focus is back (X11). Neither may act again.
#pragma once

#include <QSet>

class QEvent;
class QKeyEvent;
class QWidget;

class TKeyPreview {
 public:
  // Makes the window the event filter of itself and of every control it holds now.
  static void Install(QWidget* window);

  // Given every event the window filters: the release to act on, or null. Auto-repeat
  // presses and releases are never taken: a held-down key is one command.
  const QKeyEvent* Release(const QEvent* event);

 private:
  // Keys pressed in the window and not yet released.
  QSet<int> pressed_;
};
