// Typing as a keyboard does it, for any text.
#pragma once

#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>

// One character per key event, with the text a keyboard gives (QTest::keyClicks cannot
// send non-ASCII text).
inline void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// The names of the window's controls in the order Tab reaches them, from its first.
inline QStringList TabChain(QWidget* window) {
  QStringList names;
  for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
    if (!window->isAncestorOf(w)) continue;
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window) && w->isEnabled()) names << w->objectName();
  }
  return names;
}
