// Typing as a keyboard does it, for any text, and the order Tab goes in.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <string>

// One character per key event, with the text a keyboard gives (QTest::keyClicks cannot
// send non-ASCII text).
inline void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The window's controls in the order Tab reaches them, from its first.
inline QList<QWidget*> TabWidgets(QWidget* window) {
  QList<QWidget*> chain;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
    if (!window->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled()) chain << w;
  }
  return chain;
}

// The names of the window's controls in the order Tab reaches them, from its first.
inline QStringList TabChain(QWidget* window) {
  QStringList names;
  for (const QWidget* w : TabWidgets(window)) names << w->objectName();
  return names;
}

// The steps of Tab that go against the screen, as readable lines: Tab goes left to right
// along a row and down a column, and climbs only into a column to the right of the control
// it leaves. The last step, back to the first control, is the wrap.
inline QStringList TabOrderFaults(QWidget* window) {
  const QList<QWidget*> chain = TabWidgets(window);
  const auto place = [window](const QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
  const auto name = [](const QWidget* w) {
    return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
  };
  QStringList faults;
  for (qsizetype i = 1; i < chain.size(); ++i) {
    const QRect a = place(chain[i - 1]), b = place(chain[i]);
    const bool sameRow = (b.center().y() >= a.top() && b.center().y() <= a.bottom()) ||
                         (a.center().y() >= b.top() && a.center().y() <= b.bottom());
    const bool ahead = sameRow ? b.left() >= a.left() : b.top() >= a.top() || b.left() >= a.right();
    if (!ahead) {
      faults << QStringLiteral("%1 (%2,%3) then %4 (%5,%6)")
                    .arg(name(chain[i - 1]))
                    .arg(a.left())
                    .arg(a.top())
                    .arg(name(chain[i]))
                    .arg(b.left())
                    .arg(b.top());
    }
  }
  return faults;
}

// Tab follows the screen in the window as it is now; state names the case in a failure.
inline void ExpectTabFollowsScreen(QWidget* window, const std::string& state) {
  ASSERT_NE(window, nullptr) << state;
  QApplication::processEvents();
  const QStringList faults = TabOrderFaults(window);
  EXPECT_TRUE(faults.isEmpty()) << state << ": " << faults.join(QStringLiteral("; ")).toStdString() << "\n  Tab goes "
                                << TabChain(window).join(QLatin1Char(' ')).toStdString();
}
