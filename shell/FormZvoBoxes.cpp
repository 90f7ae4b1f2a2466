#include "shell/FormZvoBoxes.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <algorithm>

#include "shell/Boxes.h"
#include "shell/UiText.h"

namespace {
constexpr int kPicture = 32;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
}  // namespace

TFormZvoBox::TFormZvoBox(QWidget* owner, int fallbackResult)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowStaysOnTopHint),
      fallbackResult_(fallbackResult) {}

void TFormZvoBox::reject() { done(fallbackResult_); }

QLabel* TFormZvoBox::MakePicture(const char* name, QStyle::StandardPixmap picture, int x, int y) {
  auto* image = new QLabel(this);
  image->setObjectName(QString::fromLatin1(name));
  image->setPixmap(style()->standardIcon(picture, nullptr, this).pixmap(kPicture, kPicture));
  image->setGeometry(x, y, kPicture, kPicture);
  return image;
}

QPushButton* TFormZvoBox::MakeButton(const char* name, int result, int x, int y) {
  auto* button = new QPushButton(this);
  button->setObjectName(QString::fromLatin1(name));
  button->setGeometry(x, y, kButtonW, kButtonH);
  connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
  return button;
}

QLabel* TFormZvoBox::MakeLabel(const char* name, const QString& text, int x, int y, int w, int h) {
  auto* label = new QLabel(WithLineBreaks(text), this);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setGeometry(x, y, w, h);
  return label;
}

TFormZvoMessage::TFormZvoMessage(QWidget* owner, const QString& text)
    : TFormZvoBox(owner, kResultOk) {
  // The failure messages hold paths and causes: the box grows so that none is cut off.
  QLabel* label = MakeLabel("LabelMessage", text, 58, 11, 239, 54);
  MakePicture("ImageInfo", QStyle::SP_MessageBoxInformation, 11, 11);
  buttonOk_ = MakeButton("ButtonOK", kResultOk, 112, 68);
  buttonOk_->setDefault(true);
  buttonOk_->setFocus();
  ApplyTexts();
  FitToText(label, {buttonOk_}, QSize(297, 97));
}

void TFormZvoMessage::ApplyTexts() {
  setWindowTitle(Str(5));
  buttonOk_->setText(Str(2));
}

TFormZvoQuery::TFormZvoQuery(QWidget* owner, const QString& question)
    : TFormZvoBox(owner, kResultClosed) {
  QLabel* label = MakeLabel("LabelQuery", question, 56, 16, 241, 41);
  MakePicture("ImageQuery", QStyle::SP_MessageBoxQuestion, 11, 11);
  buttonOui_ = MakeButton("ButtonOui", kResultYes, 56, 60);
  buttonNon_ = MakeButton("ButtonNon", kResultNo, 168, 60);
  buttonOui_->setDefault(true);
  buttonOui_->setFocus();
  ApplyTexts();
  FitToText(label, {buttonOui_, buttonNon_}, QSize(297, 92));
}

void TFormZvoQuery::ApplyTexts() {
  setWindowTitle(Str(6));
  buttonOui_->setText(Str(0));
  buttonNon_->setText(Str(1));
}

TFormZvoError::TFormZvoError(QWidget* owner, const QString& text) : TFormZvoBox(owner, kResultOk) {
  label_ = MakeLabel("LabelError", text, 56, 8, 241, 49);
  label_->setAlignment(Qt::AlignCenter);
  picture_ = MakePicture("ImageError", QStyle::SP_MessageBoxCritical, 19, 19);
  buttonOk_ = MakeButton("ButtonOK", kResultOk, 112, 68);
  buttonOk_->setDefault(true);
  buttonOk_->setFocus();
  ApplyTexts();
  FitToText(label_, {buttonOk_}, QSize(297, 97));
}

void TFormZvoError::ApplyTexts() {
  setWindowTitle(Str(4));
  buttonOk_->setText(Str(2));
}

void TFormZvoBox::FitToText(QLabel* label, std::initializer_list<QPushButton*> buttons, QSize layoutSize) {
  constexpr int kGap = 11;
  const QRect layoutLabel = label->geometry();
  const int left = layoutLabel.x(), top = layoutLabel.y();
  const int minW = layoutLabel.width(), minH = layoutLabel.height();
  const int layoutButtonY = (*buttons.begin())->y();
  const int bottom = layoutSize.height() - layoutButtonY - kButtonH;
  int maxW = 800;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    maxW = std::max(minW, screen->availableGeometry().width() * 3 / 4 - left);
  }
  // Laid out at the widest the box may take, each line of the text keeps to one line
  // unless it is longer than that; the widest line gives the width.
  const int margins = label->width() - label->contentsRect().width() + 2 * label->margin();
  const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, maxW - margins, 100000),
                                                         Qt::TextWordWrap | label->alignment(), label->text());
  const int w = std::clamp(needed.width() + margins, minW, maxW);
  const int h = std::max(minH, label->heightForWidth(w));
  label->setGeometry(left, top, w, h);
  // The fixed layout lets the label reach the edge; a widened one keeps a margin.
  const int clientW = w > minW ? left + w + kGap : layoutSize.width();
  // The buttons keep their places of the fixed layout unless the text reaches them, and
  // their row stays centred as the box widens.
  const int buttonY = h > minH ? top + h + kGap : layoutButtonY;
  const int shift = (clientW - layoutSize.width()) / 2;
  for (QPushButton* button : buttons) button->move(button->x() + shift, buttonY);
  setFixedSize(clientW, std::max(layoutSize.height(), buttonY + kButtonH + bottom));
}
