#include "shell/FormZvoBoxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <algorithm>

#include "shell/Boxes.h"
#include "shell/UiText.h"

namespace {
constexpr int kPicture = 32;
constexpr int kButtonW = 75;
constexpr int kButtonH = 23;
// A text from outside (a settings line, a file name, a message of the system, a language
// module's text) may be of any length: a box shows at most this many lines of it, each of
// at most this many characters (a full path fits), and marks what it leaves out.
constexpr int kMaxLines = 500;
constexpr int kMaxLineLength = 4096;
// The frame a window manager gives a box, until the program's own window tells it.
constexpr QSize kFrameAllowance(16, 40);

QString BoundedText(const QString& text) {
  const QString ellipsis(QChar(0x2026));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (lines.size() > kMaxLines) {
    lines.erase(lines.begin() + kMaxLines, lines.end());
    lines << ellipsis;
  }
  for (QString& line : lines) {
    if (line.size() > kMaxLineLength) line = line.left(kMaxLineLength) + ellipsis;
  }
  return lines.join(QLatin1Char('\n'));
}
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
  auto* label = new QLabel(BoundedText(WithLineBreaks(text)), this);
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

QSize TFormZvoBox::RoomOnScreen() const {
  const QWidget* owner = parentWidget() ? parentWidget()->window() : QApplication::activeWindow();
  const QScreen* screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
  if (!screen) return {800, 600};
  // The box's frame is known only once it shows: take the one of the window it belongs to.
  QSize frame = kFrameAllowance;
  if (owner && owner->isVisible()) frame = frame.expandedTo(owner->frameGeometry().size() - owner->size());
  return screen->availableGeometry().size() - frame;
}

void TFormZvoBox::FitToText(QLabel* label, std::initializer_list<QPushButton*> buttons, QSize layoutSize) {
  constexpr int kGap = 11;
  const QRect layoutLabel = label->geometry();
  const int left = layoutLabel.x(), top = layoutLabel.y();
  const int minW = layoutLabel.width(), minH = layoutLabel.height();
  const int layoutButtonY = (*buttons.begin())->y();
  const int bottom = layoutSize.height() - layoutButtonY - kButtonH;
  const QSize room = RoomOnScreen();
  const int maxW = std::max(minW, room.width() * 3 / 4 - left);
  // Laid out at the widest the box may take, each line of the text keeps to one line
  // unless it is longer than that; the widest line gives the width. A word longer than
  // that (a path without separators) keeps its whole width.
  const int margins = label->width() - label->contentsRect().width() + 2 * label->margin();
  const QRect needed = label->fontMetrics().boundingRect(QRect(0, 0, maxW - margins, 100000),
                                                         Qt::TextWordWrap | label->alignment(), label->text());
  const int textW = std::max(minW, needed.width() + margins);
  const int textH = std::max(minH, label->heightForWidth(textW));
  // What the screen holds of the text, with the buttons below it; the rest scrolls.
  const int maxH = std::max(minH, room.height() - top - kGap - kButtonH - bottom);
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  bool across = false, down = false;
  for (int pass = 0; pass < 2; ++pass) {
    across = textW + (down ? bar : 0) > maxW;
    down = textH + (across ? bar : 0) > maxH;
  }
  QWidget* text = label;
  int w = textW, h = textH;
  if (across || down) {
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("ScrollText"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    label->resize(textW, textH);
    scroll->setWidget(label);
    w = std::min(textW + (down ? bar : 0), maxW);
    h = std::min(textH + (across ? bar : 0), maxH);
    text = scroll;
  }
  text->setGeometry(left, top, w, h);
  // The fixed layout lets the label reach the edge; a widened one keeps a margin.
  const int clientW = w > minW ? left + w + kGap : layoutSize.width();
  // The buttons keep their places of the fixed layout unless the text reaches them, and
  // their row stays centred as the box widens.
  const int buttonY = h > minH ? top + h + kGap : layoutButtonY;
  const int shift = (clientW - layoutSize.width()) / 2;
  for (QPushButton* button : buttons) button->move(button->x() + shift, buttonY);
  setFixedSize(clientW, std::max(layoutSize.height(), buttonY + kButtonH + bottom));
}
