// A child window that closes while one of its handlers waits in a modal loop: the dialog it
// owns goes with it, what it opens after is never shown, and the window is freed only once
// the handler has returned. And a button's mnemonic clicks it as its key comes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QPointer>
#include <QPrinter>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>
#include <vector>

#include "shell/Boxes.h"
#include "shell/ChildForm.h"
#include "shell/ModalLoop.h"
#include "shell/PrintDialog.h"
#include "support/MainWindowFixture.h"

namespace {

class AskingChild : public TZvoChildForm {
 public:
  explicit AskingChild(TFormZvoPrincipale* owner) : TZvoChildForm(owner, 0) {
    auto* layout = new QVBoxLayout(this);
    close_ = new QPushButton(QStringLiteral("&Close"), this);
    copy_ = new QPushButton(QStringLiteral("Co&py"), this);
    other_ = new QPushButton(QStringLiteral("&Other"), this);
    layout->addWidget(close_);
    layout->addWidget(copy_);
    layout->addWidget(other_);
    connect(close_, &QPushButton::clicked, this, &QWidget::close);
    ApplyTexts();
    ShowAsChild();
    copy_->setFocus();
  }
  void ApplyTexts() override { setWindowTitle(QStringLiteral("Asking")); }

  // A handler that shows a dialog of the window's, then goes on in the window.
  int Ask(const std::function<int(QWidget*)>& show) {
    const int result = show(this);
    wentOnHidden_ = isHidden();
    return result;
  }
  bool WentOnHidden() const { return wentOnHidden_; }
  QPushButton* CloseButton() const { return close_; }
  QPushButton* CopyButton() const { return copy_; }
  QPushButton* OtherButton() const { return other_; }

 private:
  QPushButton* close_;
  QPushButton* copy_;
  QPushButton* other_;
  bool wentOnHidden_ = false;
};

// Counts the events of a type as the application's filters see them.
class EventSeen : public QObject {
 public:
  explicit EventSeen(QEvent::Type type) : type_(type) { QApplication::instance()->installEventFilter(this); }
  int Count() const { return count_; }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type_) ++count_;
    return false;
  }

 private:
  QEvent::Type type_;
  int count_ = 0;
};

class ModalLoopTest : public MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    recorder_ = SetBoxHandler(nullptr);
    SetPrintDialogHook({});
  }
  void TearDown() override {
    SetBoxHandler(recorder_);
    MainWindowFixture::TearDown();
  }

  static QDialog* ShownDialog() {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() ? dialog : nullptr;
  }

  BoxHandler* recorder_ = nullptr;
};

struct DialogCase {
  const char* name;
  std::function<int(QWidget* owner)> show;
  // The window's own, and so taken along when it closes; else it stays until answered.
  bool owned;
  // What the handler gets when the window closes, or when the dialog is answered.
  int result;
};

const std::vector<DialogCase>& DialogCases() {
  static const std::vector<DialogCase> cases = {
      {"question box", [](QWidget* owner) { return ShowBox(BoxKind::Query, owner, QStringLiteral("Delete ?")); }, true,
       kResultClosed},
      {"error box", [](QWidget* owner) { return ShowBox(BoxKind::Error, owner, QStringLiteral("Wrong")); }, true,
       kResultOk},
      {"file dialog",
       [](QWidget* owner) {
         TModalDialog<QFileDialog> dialog(owner);
         dialog->setOption(QFileDialog::DontUseNativeDialog);
         return dialog.Exec();
       },
       true, QDialog::Rejected},
      {"print dialog",
       [](QWidget* owner) {
         QPrinter printer;
         return ShowPrintDialog(owner, printer) ? 1 : 0;
       },
       true, 0},
      {"message box of no window", [](QWidget*) { return ShowBox(BoxKind::Message, nullptr, QStringLiteral("Told")); },
       false, kResultOk},
  };
  return cases;
}

// The close comes from inside the dialog's loop, as a click delivered late would.
TEST_F(ModalLoopTest, AWindowThatClosesDuringItsDialogIsFreedOnlyOnceTheHandlerReturned) {
  for (const DialogCase& c : DialogCases()) {
    SCOPED_TRACE(c.name);
    const QPointer<AskingChild> child = new AskingChild(window_.get());
    bool closed = false, freedUnderTheDialog = false;
    int sightings = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QDialog* dialog = ShownDialog();
      if (!dialog) return;
      if (!child) freedUnderTheDialog = true;
      if (!closed) {
        closed = true;
        if (child) child->CloseButton()->click();
      } else if (++sightings == 5) {
        // A dialog not the window's stays after the close; the user answers it.
        dialog->done(kResultOk);
      }
    });
    poll.start(5);
    const int result = child->Ask(c.show);
    poll.stop();

    EXPECT_TRUE(closed) << "no dialog showed";
    EXPECT_FALSE(freedUnderTheDialog);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(sightings > 0, !c.owned) << "the window's dialog stayed after it closed";
    EXPECT_EQ(ShownDialog(), nullptr);
    ASSERT_TRUE(child) << "freed before its handler returned";
    EXPECT_TRUE(child->WentOnHidden());

    // Still there until the events come, it opens no dialog of its own.
    if (c.owned) {
      bool shown = false;
      QTimer watch;
      QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QDialog* dialog = ShownDialog()) {
          shown = true;
          dialog->done(0);
        }
      });
      watch.start(5);
      EXPECT_EQ(child->Ask(c.show), c.result);
      watch.stop();
      EXPECT_FALSE(shown);
    }
    EXPECT_TRUE(WaitNoChild());
    EXPECT_FALSE(child);
  }
}

// Qt shows the button down and clicks it 100 ms later; the next key must find it clicked.
// A mnemonic two buttons share only moves the focus between them, as Qt does.
TEST_F(ModalLoopTest, AMnemonicClicksItsButtonAsItsKeyComes) {
  const QPointer<AskingChild> child = new AskingChild(window_.get());
  int other = 0;
  QObject::connect(child->OtherButton(), &QPushButton::clicked, [&other] { ++other; });
  // The application's filters see the mnemonic too: the menu bar ends its Alt navigation on
  // it, or the release of Alt would give it the keys.
  EventSeen shortcuts(QEvent::Shortcut);
  QTest::keyClick(child->CopyButton(), Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(shortcuts.Count(), 1);
  auto* twin = new QPushButton(QStringLiteral("&Other too"), child);
  child->layout()->addWidget(twin);
  twin->show();
  QTest::keyClick(child->CopyButton(), Qt::Key_O, Qt::AltModifier);
  EXPECT_EQ(other, 1);
  EXPECT_TRUE(child->OtherButton()->hasFocus() || twin->hasFocus());

  QTest::keyClick(child->CopyButton(), Qt::Key_C, Qt::AltModifier);
  ASSERT_TRUE(child);
  EXPECT_TRUE(child->isHidden());
  EXPECT_TRUE(WaitNoChild());
}

}  // namespace
