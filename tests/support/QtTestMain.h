// The main of a test program with windows: they need the program's application object
// for the whole run (it turns escaping exceptions into messages), and without a display
// they draw offscreen, on a screen of the size the program is used at (the offscreen
// platform's own is 800x800).
#pragma once

#include <gtest/gtest.h>

#include <QSettings>
#include <filesystem>
#include <functional>

#include "shell/ZvoApplication.h"
#include "support/TempFolder.h"

namespace qttest {

inline QtMessageHandler& DefaultHandler() {
  static QtMessageHandler handler = nullptr;
  return handler;
}

// The offscreen platform says this of every fixed-size window; it tells nothing.
inline void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (message.contains(QLatin1String("does not support propagateSizeHints"))) return;
  DefaultHandler()(type, context, message);
}

// setUp runs once the application object exists, before the tests.
inline int RunTests(int argc, char** argv, const std::function<void()>& setUp = {}) {
  ::testing::InitGoogleTest(&argc, argv);
  const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
  if (platform.isEmpty() || platform == "offscreen") {
    const auto screen = std::filesystem::path(__FILE__).parent_path() / "screen-1280x1024.json";
    qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + screen.string().c_str());
  }
  DefaultHandler() = qInstallMessageHandler(QuietHandler);
  // Run outside CTest with no TMPDIR: Qt's and the print system's temporary files go where
  // the tests' own scratch folders do, not to /tmp.
  if (qEnvironmentVariableIsEmpty("TMPDIR")) qputenv("TMPDIR", ScratchBase().c_str());
  // Qt's own settings (the file dialogs' last folders) and runtime files, for the whole run:
  // Qt settles their folder once, so a test's home, gone by the next test, will not do.
  const TempFolder qtConfig("qt-config"), qtRuntime("qt-runtime");
  const QString config = QString::fromStdString(qtConfig.Path());
  QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
  qputenv("XDG_RUNTIME_DIR", qtRuntime.Path().c_str());
  // No printer of the machine's: the print system's library, Qt's and the tests', asks a
  // socket where no server listens, until a test starts a print server of its own
  // (support/PrivateCups.h). Set before anything asks it, as libcups keeps the first answer.
  const TempFolder noPrintServer("no-cups");
  qputenv("CUPS_SERVER", noPrintServer.Sub("cups.sock").c_str());
  qunsetenv("PRINTER");
  qunsetenv("LPDEST");
  TZvoApplication app(argc, argv);
  if (setUp) setUp();
  return RUN_ALL_TESTS();
}

}  // namespace qttest
