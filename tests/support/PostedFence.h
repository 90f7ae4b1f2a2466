// A fence for tests that show something did not happen: an event posted now is delivered
// after every event posted before it, so once it has arrived, whatever those events would
// have done is done. A test looks after the fence, never after a sleep.
#pragma once

#include <QObject>
#include <QTest>
#include <QTimer>

#include "support/Patience.h"

// Delivers the events posted before the call; false when the fence never came.
inline bool DeliverPosted() {
  QObject context;  // a fence that never came goes with it
  bool reached = false;
  QTimer::singleShot(0, &context, [&reached] { reached = true; });
  return QTest::qWaitFor([&reached] { return reached; }, testwait::kPatienceMs);
}
