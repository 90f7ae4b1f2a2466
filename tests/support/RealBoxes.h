// The program's real modal boxes in place of the recorder's stand-in (support/BoxRecorder.h),
// each answered as the user answers it: a key pressed in the box. As under X11 without a
// window manager, no window is active once the box is gone, and the key's release comes
// then, to the box's owner. Giving the window back its activation is the program's work.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include "shell/Boxes.h"
#include "support/Patience.h"

class RealBoxes {
 public:
  // Return answers Yes or OK; Escape closes the box, which AskQuestion takes for No.
  explicit RealBoxes(Qt::Key answer) : answer_(answer), previous_(SetBoxHandler(nullptr)) {
    QObject::connect(&poll_, &QTimer::timeout, [this] { Answer(); });
    poll_.start(5);
  }
  ~RealBoxes() { SetBoxHandler(previous_); }
  RealBoxes(const RealBoxes&) = delete;
  RealBoxes& operator=(const RealBoxes&) = delete;

  // The texts of the boxes answered, as they showed them.
  const QStringList& Texts() const { return texts_; }
  // Until the focus is back in a window after the last box.
  static bool FocusBack() {
    return QTest::qWaitFor([] { return QApplication::focusWidget() != nullptr; }, testwait::kPatienceMs);
  }

 private:
  void Answer() {
    auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!box || !box->isVisible()) return;
    QStringList shown;
    for (const QLabel* label : box->findChildren<QLabel*>()) {
      if (!label->text().isEmpty()) shown << label->text();
    }
    texts_ << shown.join(QLatin1Char('|'));
    const QPointer<QWidget> owner = box->parentWidget();
    QTest::keyPress(box->focusWidget() ? box->focusWidget() : box, answer_);
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (owner) QTest::keyRelease(owner, answer_);
  }

  Qt::Key answer_;
  BoxHandler* previous_;
  QTimer poll_;
  QStringList texts_;
};
