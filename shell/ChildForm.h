// The child-window pattern: a child is constructed by a menu handler with the main
// window as owner, is visible at once inside the main window's MDI area, frees itself
// when closed, and while it is open the main menus are disabled, so one child window is
// usable at a time.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "shell/Translatable.h"

class TFormZvoPrincipale;
class QMdiSubWindow;
class QTabBar;

class TZvoChildForm : public QWidget, public TZvoTranslatable {
  Q_OBJECT

 public:
  // Help context: the topic the help file opens on for this window.
  TZvoChildForm(TFormZvoPrincipale* owner, int helpContext);
  int HelpContext() const { return helpContext_; }
  TFormZvoPrincipale* MainWindow() const { return owner_; }
  QMdiSubWindow* SubWindow() const { return subWindow_; }
  // Grows the window, frame and all, to what its visible controls need; called after each
  // change that shows or hides a part of it. It never shrinks a window.
  void FitToContents();
  // Ctrl+Tab and Ctrl+PageDown (step 1), Ctrl+Shift+Tab and Ctrl+PageUp (step -1), wherever
  // the focus is in the window: the next or previous enabled page of its page bar, wrapping.
  // The keys reach none of its controls, so they never change a value.
  void StepPage(int step);

 protected:
  // The bar of the window's pages; null when it has none.
  virtual QTabBar* PageBar() const { return nullptr; }
  // Tab enters the window at the first of the controls and goes through them in the order
  // given, the order the window draws them in, and from the last back to the first; Shift+Tab
  // the other way. Left alone, Tab follows the order the controls were made in, which pages,
  // rows of choices made later and buttons made first do not. A control that holds others (a
  // row of choices, a picker, a page) gives its own in the order they were made in, as they
  // are when the key is pressed.
  void SetTabOrder(const QList<QWidget*>& controls);
  // Tab and Shift+Tab, from whichever control of the window has the focus: the next or
  // previous control in the order above that is shown, enabled and takes the focus by Tab.
  bool focusNextPrevChild(bool next) override;
  // The frame: a sizeable one, or a single border with a system menu only, which the user
  // can neither resize, minimise nor maximise.
  enum class Frame { Sizeable, SystemMenuOnly };
  // Puts the window into the MDI area and shows it at its layout size or larger when its
  // contents need it; the constructor of the most derived class calls it once its contents
  // exist.
  void ShowAsChild(Frame frame = Frame::Sizeable);
  // The close query: a window answers false to stay open (a running transfer does).
  virtual bool CanClose() { return true; }
  void closeEvent(QCloseEvent* event) override;

 private:
  void GrowTo(QSize least);
  QList<QWidget*> TabChain();

  TFormZvoPrincipale* owner_;
  QMdiSubWindow* subWindow_ = nullptr;
  Frame frame_ = Frame::Sizeable;
  // What SetTabOrder was given; the window's own controls when it was not called.
  QList<QPointer<QWidget>> tabControls_;
  int helpContext_;
};
