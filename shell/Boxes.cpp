#include "shell/Boxes.h"

#include <QApplication>
#include <QPointer>

#include "shell/FormZvoBoxes.h"
#include "shell/ModalLoop.h"

namespace {

BoxHandler* g_handler = nullptr;

// What a box closed without its buttons answers.
int ClosedResult(BoxKind kind) { return kind == BoxKind::Query ? kResultClosed : kResultOk; }

// Each box lives for one modal run only: a caller never reuses one.
template <class Box>
int Run(QWidget* owner, const QString& text) {
  TModalDialog<Box> box(owner, text);
  return box.Exec();
}

int Run(BoxKind kind, QWidget* owner, const QString& text) {
  switch (kind) {
    case BoxKind::Message:
      return Run<TFormZvoMessage>(owner, text);
    case BoxKind::Query:
      return Run<TFormZvoQuery>(owner, text);
    case BoxKind::Error:
      return Run<TFormZvoError>(owner, text);
  }
  return kResultOk;
}

}  // namespace

BoxHandler* SetBoxHandler(BoxHandler* handler) {
  BoxHandler* previous = g_handler;
  g_handler = handler;
  return previous;
}

int ShowBox(BoxKind kind, QWidget* owner, const QString& text) {
  if (InClosedWindow(owner)) return ClosedResult(kind);
  if (g_handler) return g_handler->Show(kind, owner, text);
  // The window comes back active, with the focus where it was (a check focuses its faulty
  // field before it shows the box). Without a window manager, X gives the activation to
  // nobody when a box goes: the window would take keys but no mnemonic. And once active
  // again it may give the focus to a child window's frame.
  const QPointer<QWidget> focus = QApplication::focusWidget();
  const QPointer<QWidget> window = focus ? focus->window() : owner ? owner->window() : nullptr;
  int result = Run(kind, owner, text);
  // Never shown, or gone with its owner.
  if (result == QDialog::Rejected) result = ClosedResult(kind);
  if (window && window->isVisible()) window->activateWindow();
  if (focus && focus->isVisible() && focus->isEnabled()) focus->setFocus(Qt::OtherFocusReason);
  return result;
}

void ShowMessageBox(const QString& text) { ShowBox(BoxKind::Message, nullptr, text); }

void ShowErrorBox(QWidget* owner, const QString& text) { ShowBox(BoxKind::Error, owner, text); }

bool AskQuestion(QWidget* owner, const QString& text) {
  return ShowBox(BoxKind::Query, owner, text) == kResultYes;
}
