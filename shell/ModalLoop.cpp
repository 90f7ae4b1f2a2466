#include "shell/ModalLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QVariant>
#include <QWidget>
#include <utility>

namespace {

constexpr const char* kClosed = "kvxWindowClosed";

TModalLoop* g_innermost = nullptr;

// The objects whose deletion came while a loop was up.
QList<QPointer<QObject>>& Held() {
  static QList<QPointer<QObject>> held;
  return held;
}

// Lives with the object it watches.
class TDeletionHold : public QObject {
 public:
  explicit TDeletionHold(QObject* object) : QObject(object) { object->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::DeferredDelete || !TModalLoop::Running()) return false;
    if (!Held().contains(watched)) Held().append(watched);
    return true;
  }
};

// Through its owners: a dialog is a window of its own, inside none.
bool Within(const QWidget* window, const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w == window) return true;
  }
  return false;
}

}  // namespace

TModalLoop::TModalLoop(QWidget* dialog) : dialog_(dialog), outer_(g_innermost) { g_innermost = this; }

TModalLoop::~TModalLoop() {
  g_innermost = outer_;
  if (g_innermost) return;
  // Posted from the handler that ran the loop: delivered once it, and every handler
  // around it, has returned.
  for (const QPointer<QObject>& object : std::exchange(Held(), {})) {
    if (object) QCoreApplication::postEvent(object, new QDeferredDeleteEvent());
  }
}

bool TModalLoop::Running() { return g_innermost != nullptr; }

void HoldDeletion(QObject* object) { new TDeletionHold(object); }

void LetModalLoopsGo(QWidget* window) {
  window->setProperty(kClosed, true);
  QList<QPointer<QDialog>> owned;
  for (const TModalLoop* loop = g_innermost; loop; loop = loop->outer_) {
    if (auto* dialog = qobject_cast<QDialog*>(loop->dialog_.data()); dialog && Within(window, dialog)) owned << dialog;
  }
  // Its loop ends once control is back in it.
  for (const QPointer<QDialog>& dialog : owned) {
    if (dialog) dialog->reject();
  }
}

bool InClosedWindow(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (w->property(kClosed).toBool()) return true;
  }
  return false;
}

int ExecModal(QDialog* dialog) {
  if (!dialog || InClosedWindow(dialog)) return QDialog::Rejected;
  const QPointer<QDialog> guard(dialog);
  const TModalLoop loop(dialog);
  const int result = dialog->exec();
  return guard ? result : QDialog::Rejected;
}
