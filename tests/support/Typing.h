// Typing as a keyboard does it, for any text, and the order Tab goes in.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QList>
#include <QRect>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <string>

// One character per key event, with the text a keyboard gives (QTest::keyClicks cannot
// send non-ASCII text).
inline void Type(QWidget* widget, const QString& text) {
  for (QChar c : text) QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// ---- Tab -------------------------------------------------------------------------------
// Tab is tried with real presses on the control with the focus, round and round, forwards
// and backwards: Qt's focus chain (nextInFocusChain) holds the whole main window and is not
// what Tab does.

namespace tabkeys {

// The stop a control stands for: the buttons of a group, which the arrow keys move within,
// are one stop, wherever Tab enters it.
inline const QObject* Stop(const QWidget* w) {
  if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
    if (button->group()) return button->group();
    if (button->autoExclusive() && button->isCheckable()) return button->parentWidget();
  }
  return w;
}

inline QString Name(const QWidget* w) {
  if (!w) return QStringLiteral("(outside the window)");
  return w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
}

// A stop by name: a group by the row that holds its buttons.
inline QString StopName(const QObject* stop) {
  if (const auto* group = qobject_cast<const QButtonGroup*>(stop); group && !group->buttons().isEmpty()) {
    return Name(group->buttons().first()->parentWidget());
  }
  return stop->isWidgetType() ? Name(static_cast<const QWidget*>(stop)) : stop->objectName();
}

inline QString Names(const QList<QWidget*>& widgets) {
  QStringList names;
  for (const QWidget* w : widgets) names << Name(w);
  return names.join(QLatin1Char(' '));
}

inline bool Within(const QWidget* window, const QWidget* w) { return w && (w == window || window->isAncestorOf(w)); }

// Every control of the window Tab must reach as it is now: shown, enabled, taking the focus
// by Tab, not handing it on to another, and no part of a control that takes the focus (a
// tab bar's scroll buttons; a page control hands its focus to its bar and holds its pages).
inline QSet<const QObject*> Controls(QWidget* window) {
  QSet<const QObject*> stops;
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->isWindow() || !(w->focusPolicy() & Qt::TabFocus) || w->focusProxy() || !w->isEnabled() ||
        !w->isVisibleTo(window)) {
      continue;
    }
    bool part = false;
    for (const QWidget* up = w->parentWidget(); up && up != window && !part; up = up->parentWidget()) {
      part = up->focusPolicy() != Qt::NoFocus && !up->focusProxy();
    }
    if (!part) stops.insert(Stop(w));
  }
  return stops;
}

// The controls the focus stands on while the key is pressed on it, from the one that has it,
// until `length` of them: one entry per control however many presses it keeps the focus (a
// time picker takes one per field). A focus that leaves the window ends the list with null;
// one that stays put, short.
inline QList<QWidget*> Walk(QWidget* window, bool forward, qsizetype length) {
  QList<QWidget*> seen{QApplication::focusWidget()};
  for (qsizetype i = 0; i < 4 * length && seen.size() < length && Within(window, seen.back()); ++i) {
    if (forward) {
      QTest::keyClick(seen.back(), Qt::Key_Tab);
    } else {
      QTest::keyClick(seen.back(), Qt::Key_Backtab, Qt::ShiftModifier);
    }
    QWidget* focus = QApplication::focusWidget();
    if (focus != seen.back()) seen << (Within(window, focus) ? focus : nullptr);
  }
  return seen;
}

// Whether Tab from a to b goes on down the window as it is drawn: left to right along a
// row, down a column, and up only into a column to the right of the control it leaves.
inline bool Ahead(QWidget* window, const QWidget* a, const QWidget* b) {
  const auto place = [window](const QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
  const QRect from = place(a), to = place(b);
  const bool sameRow = (to.center().y() >= from.top() && to.center().y() <= from.bottom()) ||
                       (from.center().y() >= to.top() && from.center().y() <= to.bottom());
  return sameRow ? to.left() >= from.left() : to.top() >= from.top() || to.left() >= from.right();
}

struct Round {
  // One round of Tab from the window's first control: the one Tab goes to from the bottom.
  QList<QWidget*> controls;
  // What goes wrong, as readable lines.
  QStringList faults;
};

// Tab pressed round the window twice from the control with the focus, then Shift+Tab
// twice: each round reaches every control once, in the order the window draws them, wraps
// from the last to the first and never leaves the window, and Shift+Tab goes the same way
// back. The focus is left where Shift+Tab left it.
inline Round Go(QWidget* window) {
  Round round;
  QApplication::processEvents();
  if (!Within(window, QApplication::focusWidget())) {
    round.faults << QStringLiteral("the focus is outside the window, on %1").arg(Name(QApplication::focusWidget()));
    return round;
  }
  const QSet<const QObject*> controls = Controls(window);
  const qsizetype count = controls.size();
  if (count == 0) return round;
  // Twice round and back to the start.
  const QList<QWidget*> ahead = Walk(window, true, 2 * count + 1);
  if (ahead.contains(nullptr) || ahead.size() < 2 * count + 1) {
    round.faults << QStringLiteral("Tab left the window or stayed put: %1").arg(Names(ahead));
    return round;
  }
  const QList<QWidget*> once = ahead.mid(1, count);
  QSet<const QObject*> reached;
  for (const QWidget* w : once) reached.insert(Stop(w));
  QStringList missed, extra;
  for (const QObject* c : controls) {
    if (!reached.contains(c)) missed << StopName(c);
  }
  for (const QWidget* w : once) {
    if (!controls.contains(Stop(w))) extra << Name(w);
  }
  if (!missed.isEmpty()) round.faults << QStringLiteral("a round misses %1").arg(missed.join(QLatin1Char(' ')));
  if (!extra.isEmpty()) round.faults << QStringLiteral("a round reaches %1").arg(extra.join(QLatin1Char(' ')));
  for (qsizetype i = 1; i + count < ahead.size(); ++i) {
    if (Stop(ahead[i]) != Stop(ahead[i + count])) {
      round.faults << QStringLiteral("the next round goes another way");
      break;
    }
  }
  // The round from the first control: the one step against the screen is the wrap.
  qsizetype first = -1;
  QStringList back;
  for (qsizetype i = 0; i < count; ++i) {
    QWidget* from = once[(i + count - 1) % count];
    if (!Ahead(window, from, once[i])) {
      back << QStringLiteral("%1 then %2").arg(Name(from), Name(once[i]));
      if (first < 0) first = i;
    }
  }
  if (back.size() > 1) round.faults << QStringLiteral("against the screen: %1").arg(back.join(QStringLiteral("; ")));
  for (qsizetype i = 0; i < count; ++i) round.controls << once[(std::max<qsizetype>(first, 0) + i) % count];
  // Shift+Tab: the same round the other way, from where Tab left the focus.
  const QList<QWidget*> behind = Walk(window, false, 2 * count + 1);
  bool reverse = behind.size() == 2 * count + 1 && !behind.contains(nullptr);
  qsizetype at = -1;
  for (qsizetype i = 0; i < count; ++i) {
    if (Stop(once[i]) == Stop(behind.first())) at = i;
  }
  for (qsizetype i = 0; reverse && i < behind.size(); ++i) {
    reverse = at >= 0 && Stop(behind[i]) == Stop(once[((at - i) % count + count) % count]);
  }
  if (!reverse) round.faults << QStringLiteral("Shift+Tab goes %1").arg(Names(behind));
  return round;
}

}  // namespace tabkeys

// The names of the window's controls in the order Tab reaches them, from its first.
inline QStringList TabChain(QWidget* window) {
  QStringList names;
  for (const QWidget* w : tabkeys::Go(window).controls) names << tabkeys::Name(w);
  return names;
}

// Tab goes round the window as it is now, as it draws its controls; state names the case
// in a failure.
inline void ExpectTabFollowsScreen(QWidget* window, const std::string& state) {
  ASSERT_NE(window, nullptr) << state;
  const tabkeys::Round round = tabkeys::Go(window);
  EXPECT_TRUE(round.faults.isEmpty()) << state << ": " << round.faults.join(QStringLiteral("; ")).toStdString()
                                      << "\n  Tab goes " << tabkeys::Names(round.controls).toStdString();
}
