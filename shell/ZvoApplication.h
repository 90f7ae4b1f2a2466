// The application object. An exception that escapes an event handler reaches
// ExceptionHandler instead of ending the program.
#pragma once

#include <QApplication>
#include <functional>

class TZvoApplication : public QApplication {
 public:
  TZvoApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // A button's mnemonic clicks it as its key comes, where Qt shows the button down and
  // clicks it 100 ms later. Meanwhile the next keys would act first (a Delete after Alt+C
  // asking about an element of a window about to close), and the click would land inside
  // the modal loop of a box they opened, closing the box's owner from under it.
  bool eventFilter(QObject* watched, QEvent* event) override;

  // The main window shows the message; until one is set, it goes to standard error.
  static void SetExceptionHandler(std::function<void(const QString&)> handler);
  static void HandleException(const std::exception& e);
};
