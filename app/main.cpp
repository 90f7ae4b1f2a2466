// Korvanex: configuration of Sardel128 fire-alarm control panels.
#include "app/ProgramWindows.h"
#include "serial/core/SlExcept.h"
#include "serial/qt/QtMsgPump.h"
#include "shell/Boxes.h"
#include "shell/FormZvoPrincipale.h"
#include "shell/UiText.h"
#include "shell/ZvoApplication.h"

int main(int argc, char** argv) {
  TZvoApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Korvanex"));
  // Serial notifications (port events, protocol and packet events) reach this thread
  // through the Qt event loop; what their handlers raise is shown like any other failure.
  InstallQtMessagePump();
  SetSioExceptionHandler([](const std::exception& e) { TZvoApplication::HandleException(e); });
  RegisterProgramWindows();
  try {
    TFormZvoPrincipale window;
    window.show();
    return QApplication::exec();
  } catch (const std::exception& e) {
    // The program cannot start (no main window): say why, then end. The program's own
    // error box keeps to the screen whatever the message holds.
    ShowErrorBox(nullptr, MessageOf(e));
    return 1;
  }
}
