#include "shell/ZvoApplication.h"

#include <QAbstractButton>
#include <QShortcutEvent>
#include <cstdio>
#include <exception>

#include "shell/UiText.h"

namespace {
std::function<void(const QString&)>& Handler() {
  static std::function<void(const QString&)> handler;
  return handler;
}

// A mnemonic that several buttons share only moves the focus, as Qt does; a button's own
// clicks it.
bool ClickedAtOnce(QAbstractButton* button, const QShortcutEvent& shortcut) {
  if (shortcut.isAmbiguous() || shortcut.key() != button->shortcut()) return false;
  if (button->isEnabled()) {
    if (button->isCheckable() && (button->focusPolicy() & Qt::TabFocus)) button->setFocus(Qt::ShortcutFocusReason);
    button->click();
  }
  return true;
}
}  // namespace

TZvoApplication::TZvoApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TZvoApplication::SetExceptionHandler(std::function<void(const QString&)> handler) {
  Handler() = std::move(handler);
}

void TZvoApplication::HandleException(const std::exception& e) {
  QString message = MessageOf(e);
  if (Handler()) {
    Handler()(message);
  } else {
    std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
  }
}

bool TZvoApplication::notify(QObject* receiver, QEvent* event) {
  try {
    if (event->type() == QEvent::Polish && qobject_cast<QAbstractButton*>(receiver)) receiver->installEventFilter(this);
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    HandleException(e);
  } catch (...) {
    // Not one of ours and without a message: nothing to show, but the program goes on.
  }
  return false;
}

bool TZvoApplication::eventFilter(QObject* watched, QEvent* event) {
  // Only the button's own filters come after the application's, which must see the key:
  // the menu bar's ends its Alt navigation on it, or the release of Alt gives it the keys.
  if (event->type() == QEvent::Shortcut) {
    return ClickedAtOnce(static_cast<QAbstractButton*>(watched), *static_cast<QShortcutEvent*>(event));
  }
  return QApplication::eventFilter(watched, event);
}
