#include "editors/SiteMemo.h"

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>

#include "editors/ZvoInc.h"
#include "shell/UiText.h"

namespace {

// Whether the key brings text into the field, as the system's key-press handlers see it
// (no Ctrl, Alt or Meta), a character beyond the 16-bit plane included. Tab is no text: it
// moves the focus on.
bool TypesText(const QKeyEvent& event) {
  const QString text = event.text();
  if (text.isEmpty() || (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) return false;
  const QChar c = text.at(0);
  return c.isPrint() || c.isHighSurrogate() || c.category() == QChar::Other_Format ||
         c.category() == QChar::Other_PrivateUse;
}

}  // namespace

TSiteMemo::TSiteMemo(int maxLength, QWidget* parent) : QPlainTextEdit(parent), maxLength_(maxLength) {
  // Tab goes on to the next control, Shift+Tab back, as in every other field of a window.
  setTabChangesFocus(true);
}

bool TSiteMemo::Accepts(QChar c) {
  if (c == QLatin1Char('\n') || c == QLatin1Char('\t')) return true;
  return c.isPrint() && IsAnsiChar(c);
}

QString TSiteMemo::Storable(const QString& text) {
  QString kept;
  kept.reserve(text.size());
  for (QChar c : text) {
    if (Accepts(c)) kept += c;
  }
  return kept;
}

int TSiteMemo::StoredLength(const QString& text) {
  // The field holds LF (or the paragraph separator it may hand out) for a line end.
  int length = 0;
  for (QChar c : text) length += (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator) ? 2 : 1;
  return length;
}

void TSiteMemo::SetSiteText(const std::string& ansi) {
  loaded_ = ansi;
  setPlainText(FromAnsi(ansi));
  shown_ = toPlainText();
}

std::string TSiteMemo::SiteText() const {
  const QString text = toPlainText();
  if (text == shown_) return loaded_;
  QString stored = Fitting(text, maxLength_);
  stored.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
  return ToAnsi(stored);
}

QString TSiteMemo::Fitting(const QString& text, int room) {
  int used = 0;
  qsizetype n = 0;
  for (; n < text.size(); ++n) {
    const int units = StoredLength(QString(text.at(n)));
    if (used + units > room) break;
    used += units;
  }
  return text.left(n);
}

int TSiteMemo::Room() const {
  const QString selected = textCursor().selectedText();  // line ends as paragraph separators
  return maxLength_ - Length() + StoredLength(selected);
}

void TSiteMemo::keyPressEvent(QKeyEvent* event) {
  const bool newLine = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const QString text = newLine ? QStringLiteral("\n") : event->text();
  const bool inserts =
      newLine ? !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) : TypesText(*event);
  if (inserts) {
    // A character the site cannot hold is refused as it is typed, not turned into '?' at OK.
    const QString kept = Storable(text);
    if (kept != text || StoredLength(text) > Room()) {
      if (!kept.isEmpty() && StoredLength(kept) <= Room()) insertPlainText(kept);
      event->accept();
      return;
    }
  }
  QPlainTextEdit::keyPressEvent(event);
}

void TSiteMemo::insertFromMimeData(const QMimeData* source) {
  if (!source || !source->hasText()) return;
  // Carriage returns of foreign text would be kept as characters of their own.
  QString text = source->text();
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QString kept = Fitting(Storable(text), Room());
  if (kept.isEmpty()) return;
  QMimeData fitting;
  fitting.setText(kept);
  QPlainTextEdit::insertFromMimeData(&fitting);
}

void TSiteMemo::inputMethodEvent(QInputMethodEvent* event) {
  const QString commit = event->commitString();
  if (!commit.isEmpty()) {
    const QString kept = Fitting(Storable(commit), Room());
    if (kept != commit) event->setCommitString(kept, event->replacementStart(), event->replacementLength());
  }
  QPlainTextEdit::inputMethodEvent(event);
}
