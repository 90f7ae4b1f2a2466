// The three modal boxes behind ShowBox. Their captions and button texts come from the
// current language at construction, so a box opened after a switch shows the new texts.
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <QStyle>
#include <initializer_list>

#include "shell/Translatable.h"

class QLabel;
class QPushButton;

// Common frame: no close box, stays on top, fixed size; a close by other means than
// the buttons (Escape, the window manager) answers the box's fallback result.
class TFormZvoBox : public QDialog, public TZvoTranslatable {
  Q_OBJECT
 public:
  void reject() override;

 protected:
  // Grows the box from its fixed layout (the label's and buttons' places, the client
  // size) until the label's text fits: wide enough for each of its lines, up to most of
  // the screen, then taller for the lines that wrap beyond that. The buttons stay centred
  // as a row below the text. The box never grows beyond its screen: a text the screen
  // cannot hold scrolls, down or across, above the buttons.
  void FitToText(QLabel* label, std::initializer_list<QPushButton*> buttons, QSize layoutSize);
  // The most the box's client area may take: its screen's work area less a window frame.
  QSize RoomOnScreen() const;
  TFormZvoBox(QWidget* owner, int fallbackResult);
  QLabel* MakePicture(const char* name, QStyle::StandardPixmap picture, int x, int y);
  QPushButton* MakeButton(const char* name, int result, int x, int y);
  // A label of the text, bounded in lines and line length (a text from outside may hold
  // anything).
  QLabel* MakeLabel(const char* name, const QString& text, int x, int y, int w, int h);

 private:
  int fallbackResult_;
};

// Warning box: the text and OK.
class TFormZvoMessage : public TFormZvoBox {
  Q_OBJECT
 public:
  TFormZvoMessage(QWidget* owner, const QString& text);
  void ApplyTexts() override;

 private:
  QPushButton* buttonOk_;
};

// Question box: Yes answers kResultYes, No kResultNo; Escape or any other close
// kResultClosed.
class TFormZvoQuery : public TFormZvoBox {
  Q_OBJECT
 public:
  TFormZvoQuery(QWidget* owner, const QString& question);
  void ApplyTexts() override;

 private:
  QPushButton* buttonOui_;
  QPushButton* buttonNon_;
};

// Error box: the text and OK, centred.
class TFormZvoError : public TFormZvoBox {
  Q_OBJECT
 public:
  TFormZvoError(QWidget* owner, const QString& text);
  void ApplyTexts() override;

 private:
  QLabel* label_;
  QLabel* picture_;
  QPushButton* buttonOk_;
};
