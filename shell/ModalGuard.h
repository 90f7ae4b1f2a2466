// Keeps a modal box or dialog in reach under a window manager. A window manager may let the
// user minimise a dialog whatever its hints say (openbox offers it on every window), and a
// modal window out of sight leaves a program that takes no input and shows no reason why. A
// minimised modal window comes straight back, and activating a window it blocks brings it
// to the front.
#pragma once

#include <QObject>

class QWidget;

class TModalGuard : public QObject {
 public:
  // Watches every window of the application while it lives.
  explicit TModalGuard(QObject* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  static void BringBack(QWidget* modal);
};
