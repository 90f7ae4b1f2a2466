#include "shell/Boxes.h"

#include <QApplication>
#include <QPointer>

#include "shell/FormZvoBoxes.h"

namespace {

BoxHandler* g_handler = nullptr;

// Each box lives for one modal run only: a caller never reuses one.
int Run(BoxKind kind, QWidget* owner, const QString& text) {
  switch (kind) {
    case BoxKind::Message: {
      TFormZvoMessage box(owner, text);
      return box.exec();
    }
    case BoxKind::Query: {
      TFormZvoQuery box(owner, text);
      return box.exec();
    }
    case BoxKind::Error: {
      TFormZvoError box(owner, text);
      return box.exec();
    }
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
  if (g_handler) return g_handler->Show(kind, owner, text);
  // The window comes back active, with the focus where it was (a check focuses its faulty
  // field before it shows the box). Without a window manager, X gives the activation to
  // nobody when a box goes: the window would take keys but no mnemonic. And once active
  // again it may give the focus to a child window's frame.
  const QPointer<QWidget> focus = QApplication::focusWidget();
  const QPointer<QWidget> window = focus ? focus->window() : owner ? owner->window() : nullptr;
  const int result = Run(kind, owner, text);
  if (window && window->isVisible()) window->activateWindow();
  if (focus && focus->isVisible() && focus->isEnabled()) focus->setFocus(Qt::OtherFocusReason);
  return result;
}

void ShowMessageBox(const QString& text) { ShowBox(BoxKind::Message, nullptr, text); }

void ShowErrorBox(QWidget* owner, const QString& text) { ShowBox(BoxKind::Error, owner, text); }

bool AskQuestion(QWidget* owner, const QString& text) {
  return ShowBox(BoxKind::Query, owner, text) == kResultYes;
}
