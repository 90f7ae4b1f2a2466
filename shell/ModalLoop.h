// Every modal loop of the program (its boxes, dialogs, file and print dialogs, drags) runs
// inside a TModalLoop. A modal loop runs nested in the handler that opened it, and what Qt
// deletes "later" meanwhile (a child window that closed) it deletes inside that loop: the
// dialog would go from under its loop with its owner, and the handler would go on in a
// deleted window. So:
// - while a loop is up, the deletion of a window that asked for it (HoldDeletion) waits
//   until the last loop has ended; it then comes once the handlers around have returned;
// - a window that closes (LetModalLoopsGo) ends the loops of the dialogs it owns, which
//   answer as if rejected, and opens no dialog afterwards: ExecModal answers at once;
// - a dialog lives on the heap (TModalDialog), so that one that went with its owner anyway
//   is never freed twice.
#pragma once

#include <QDialog>
#include <QPointer>
#include <utility>

class QObject;
class QWidget;

class TModalLoop {
 public:
  // dialog: the window the loop runs for; null for a loop of no window of the program's
  // (a drag).
  explicit TModalLoop(QWidget* dialog = nullptr);
  ~TModalLoop();
  TModalLoop(const TModalLoop&) = delete;
  TModalLoop& operator=(const TModalLoop&) = delete;

  static bool Running();

 private:
  friend void LetModalLoopsGo(QWidget* window);

  QPointer<QWidget> dialog_;
  TModalLoop* outer_;
};

// The object's deferred deletion waits while a modal loop is up.
void HoldDeletion(QObject* object);

// The window is closing: the dialogs it owns end their loops rejected, and it opens none.
void LetModalLoopsGo(QWidget* window);
// Whether the widget's window (or a window owning it) has closed.
bool InClosedWindow(const QWidget* widget);

// Runs the dialog's modal loop and answers its result; QDialog::Rejected without a loop
// when its owner has closed, and when the dialog went during the loop.
int ExecModal(QDialog* dialog);

// A dialog made on the heap for one modal run, freed with this unless it went before.
template <class Dialog>
class TModalDialog {
 public:
  template <class... Args>
  explicit TModalDialog(Args&&... args) : dialog_(new Dialog(std::forward<Args>(args)...)) {}
  ~TModalDialog() { delete dialog_.data(); }
  TModalDialog(const TModalDialog&) = delete;
  TModalDialog& operator=(const TModalDialog&) = delete;

  // Null once the dialog went: read its choices only after an accepting Exec.
  Dialog* get() const { return dialog_.data(); }
  Dialog* operator->() const { return dialog_.data(); }
  Dialog& operator*() const { return *dialog_; }
  int Exec() { return ExecModal(dialog_.data()); }

 private:
  QPointer<Dialog> dialog_;
};
