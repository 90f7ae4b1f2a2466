// The requests to the print system, against a print server of the test's own: what it says of
// itself, of a queue and of a job, exactly as it says it; a server that hangs is given up
// within the bound while the window's thread goes on turning; the user's Cancel and a window
// that closes end the wait.
#include <gtest/gtest.h>

#include "shell/PrintSystem.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/ModalLoop.h"
#include "support/FileBytes.h"
#include "support/PrivateCups.h"
#include "support/TempHome.h"

namespace {

using printsys::Reach;

// A reason in two scripts, to see it passed on whole.
const QString kCyrillicReason = QStringLiteral("Принтер на обслуживании до пятницы — 修理中");
const QString kStoppedReason = QStringLiteral("Бумага кончилась");

std::string Std(const QString& text) { return text.toStdString(); }

// The box of the wait, when it is up.
QDialog* WaitBox() { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); }

QString BoxText(QDialog* box) {
  const QList<QLabel*> labels = box->findChildren<QLabel*>();
  return labels.isEmpty() ? QString() : labels.first()->text();
}

class PrintSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cups_.Why().empty()) GTEST_SKIP() << cups_.Why();
    server_ = printsys::CurrentServer();
    QPdfWriter writer(QString::fromStdString(pdf_));
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("One page"));
  }

  // While the server is frozen: the wait it takes, with act run on the window's thread at each
  // tick of a timer once the box is up.
  struct Wait {
    bool finished = false;  // WaitForPrintSystem's answer
    int ticks = 0;          // of a timer on the window's thread, meanwhile
    QString boxText;        // what the box said when it came
  };
  Wait WaitFor(QWidget* owner, const std::function<void(const printsys::Cancel&)>& work,
               const std::function<void(QDialog*)>& act = {}) {
    Wait wait;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&wait, &act] {
      ++wait.ticks;
      QDialog* box = WaitBox();
      if (box == nullptr) return;
      if (wait.boxText.isEmpty()) wait.boxText = BoxText(box);
      if (act) act(box);
    });
    timer.start(20);
    wait.finished = WaitForPrintSystem(owner, QStringLiteral("Asking the print system"), work);
    return wait;
  }

  // Asked as the program asks, on a thread of its own: libcups reads the user's HOME, and
  // with it the lpoptions, once for each thread.
  printsys::QueueState Ask(const char* queue) {
    printsys::QueueState state;
    WaitForPrintSystem(nullptr, QStringLiteral("Asking"), [&](const printsys::Cancel& cancel) {
      state = printsys::AskQueue(server_, QString::fromUtf8(queue), cancel);
    });
    return state;
  }
  printsys::Submission Submit(const char* queue, const printsys::Options& options, const std::string& pdf) {
    printsys::Submission job;
    WaitForPrintSystem(nullptr, QStringLiteral("Printing"), [&](const printsys::Cancel& cancel) {
      job = printsys::SubmitPdf(server_, QString::fromUtf8(queue), QStringLiteral("Label"), options,
                                QString::fromStdString(pdf), cancel);
    });
    return job;
  }

  const printsys::Cancel never_{false};
  TempHome home_;  // for the user's lpoptions
  PrivateCups cups_;
  printsys::Server server_;
  TempFolder folder_{"print-system"};
  std::string pdf_ = folder_.Sub("page.pdf");
};

TEST_F(PrintSystemTest, TheServerIsWhereTheWindowsThreadAsksIt) {
  EXPECT_EQ(server_.host.toStdString(), cups_.Socket());
  EXPECT_EQ(Std(server_.Where()), cups_.Socket());
  EXPECT_EQ(Std(printsys::Server{"printhost", 8631, 0}.Where()), "printhost:8631");
}

TEST_F(PrintSystemTest, AProbeTellsAServerThatAnswersFromOneThatIsAbsent) {
  QString why = QStringLiteral("stale");
  EXPECT_EQ(printsys::Probe(server_, never_, &why), Reach::kAnswers);
  EXPECT_TRUE(why.isEmpty()) << Std(why);

  const printsys::Server nowhere{QByteArray::fromStdString(folder_.Sub("none.sock")), 631, 0};
  EXPECT_EQ(printsys::Probe(nowhere, never_, &why), Reach::kAbsent);
  EXPECT_TRUE(why.startsWith(QStringLiteral("The print system cannot be reached (%1): ").arg(nowhere.Where())))
      << Std(why);

  // A server that ended leaves nothing listening either.
  cups_.Stop();
  EXPECT_EQ(printsys::Probe(server_, never_, &why), Reach::kAbsent) << Std(why);
}

TEST_F(PrintSystemTest, AFrozenServerIsGivenUpWhileTheWindowKeepsTurning) {
  cups_.Freeze();
  Reach reach = Reach::kAnswers;
  QString why;
  const Wait wait =
      WaitFor(nullptr, [&](const printsys::Cancel& cancel) { reach = printsys::Probe(server_, cancel, &why); });
  EXPECT_TRUE(wait.finished);
  EXPECT_EQ(reach, Reach::kSilent);
  EXPECT_EQ(Std(why), "The print system does not answer (" + cups_.Socket() + ").");
  // The bound is seconds long: the window's thread turned many times meanwhile, and the box came.
  EXPECT_GT(wait.ticks, 10);
  EXPECT_EQ(Std(wait.boxText), "Asking the print system");
  EXPECT_EQ(WaitBox(), nullptr);
}

TEST_F(PrintSystemTest, AQueueIsToldAsTheServerTellsIt) {
  for (const char* queue : {"Open", "Refusing", "Stopped", "CA4"}) {
    ASSERT_EQ(cups_.AddFileQueue(queue, PrivateCups::Paper::kA4), "");
  }
  ASSERT_EQ(cups_.RejectJobs("Refusing", Std(kCyrillicReason)), "");
  ASSERT_EQ(cups_.StopQueue("Stopped", Std(kStoppedReason)), "");
  ASSERT_EQ(PrivateCups::SetLpOptions("Dest CA4/twoup number-up=2\n"), "");

  struct Case {
    const char* queue;
    QString refusal;  // "?": the server's own words, whatever they are
    bool stopped;
    QString stoppedReason;
    const char* numberUp;  // the saved option, when the instance has one
  };
  const std::vector<Case> cases = {
      {"Open", {}, false, {}, nullptr},
      {"Nowhere", QStringLiteral("?"), false, {}, nullptr},
      {"Refusing", QStringLiteral("The printer does not accept jobs: ") + kCyrillicReason, false, {}, nullptr},
      {"Stopped", {}, true, kStoppedReason, nullptr},
      {"CA4/twoup", {}, false, {}, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    const printsys::QueueState state = Ask(c.queue);
    EXPECT_EQ(state.reach, Reach::kAnswers);
    if (c.refusal == QStringLiteral("?")) {
      EXPECT_FALSE(state.refusal.isEmpty());
      EXPECT_FALSE(state.refusal.startsWith(QStringLiteral("The print system"))) << Std(state.refusal);
    } else {
      EXPECT_EQ(Std(state.refusal), Std(c.refusal));
    }
    EXPECT_EQ(state.stopped, c.stopped);
    EXPECT_EQ(Std(state.stoppedReason), Std(c.stoppedReason));
    const auto numberUp = std::find_if(state.options.begin(), state.options.end(),
                                       [](const auto& option) { return option.first == "number-up"; });
    if (c.numberUp != nullptr) {
      ASSERT_NE(numberUp, state.options.end());
      EXPECT_EQ(numberUp->second.toStdString(), c.numberUp);
    }
  }
}

TEST_F(PrintSystemTest, AJobCarriesItsOptionsAndThoseOfItsInstance) {
  ASSERT_EQ(cups_.AddFileQueue("CA4", PrivateCups::Paper::kA4), "");
  ASSERT_EQ(PrivateCups::SetLpOptions("Dest CA4/twoup number-up=2 media=A4\n"), "");
  struct Case {
    const char* queue;
    printsys::Options options;
    const char* media;
    int numberUp;
  };
  const std::vector<Case> cases = {
      // As lp does, the queue's defaults go along.
      {"CA4", {{"media", "Letter"}}, "Letter", 1},
      // The job's own media wins over the instance's; its number-up comes from the instance.
      {"CA4/twoup", {{"media", "Letter"}}, "Letter", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.queue);
    const printsys::Submission job = Submit(c.queue, c.options, pdf_);
    ASSERT_GT(job.jobId, 0) << Std(job.failure);
    EXPECT_EQ(job.reach, Reach::kAnswers);
    EXPECT_TRUE(job.failure.isEmpty()) << Std(job.failure);
    ASSERT_EQ(cups_.WaitJobsEnded("CA4"), "");
    const PrivateCups::Job printed = cups_.Jobs("CA4").back();
    EXPECT_EQ(printed.id, job.jobId);
    EXPECT_EQ(printed.title, "Label");
    EXPECT_EQ(printed.state, IPP_JSTATE_COMPLETED) << printed.reasons;
    EXPECT_EQ(printed.media, c.media);
    EXPECT_EQ(printed.numberUp, c.numberUp);
    EXPECT_TRUE(cups_.Output("CA4") == ReadWholeFile(pdf_));
  }
}

TEST_F(PrintSystemTest, ARefusedJobHasNoIdAndTheReason) {
  ASSERT_EQ(cups_.AddFileQueue("Refusing", PrivateCups::Paper::kA4), "");
  ASSERT_EQ(cups_.RejectJobs("Refusing", Std(kCyrillicReason)), "");
  const printsys::Submission job = Submit("Refusing", {}, pdf_);
  EXPECT_EQ(job.jobId, 0);
  EXPECT_EQ(job.reach, Reach::kAnswers);
  EXPECT_EQ(Std(job.failure), Std(QStringLiteral("The printer does not accept jobs: ") + kCyrillicReason));
  EXPECT_TRUE(cups_.Jobs("Refusing").empty());

  const printsys::Submission unreadable = Submit("Refusing", {}, folder_.Sub("none.pdf"));
  EXPECT_EQ(unreadable.jobId, 0);
  EXPECT_TRUE(unreadable.failure.startsWith(QStringLiteral("The file to print cannot be read")))
      << Std(unreadable.failure);
}

TEST_F(PrintSystemTest, AJobForAFrozenServerIsGivenUpAndNeverPrints) {
  ASSERT_EQ(cups_.AddFileQueue("A4", PrivateCups::Paper::kA4), "");
  cups_.Freeze();
  printsys::Submission job;
  const Wait wait = WaitFor(nullptr, [&](const printsys::Cancel& cancel) {
    job = printsys::SubmitPdf(server_, QStringLiteral("A4"), QStringLiteral("Label"), {}, QString::fromStdString(pdf_),
                              cancel);
  });
  EXPECT_TRUE(wait.finished);
  EXPECT_EQ(job.reach, Reach::kSilent);
  EXPECT_EQ(job.jobId, 0);
  EXPECT_EQ(Std(job.failure), "The print system does not answer (" + cups_.Socket() + ").");
  cups_.Thaw();
  EXPECT_TRUE(cups_.Jobs("A4").empty());
}

TEST_F(PrintSystemTest, CancelEndsTheWaitForAFrozenServer) {
  ASSERT_EQ(cups_.AddFileQueue("A4", PrivateCups::Paper::kA4), "");
  cups_.Freeze();
  printsys::Submission job;
  QString cancelling;
  const Wait wait = WaitFor(
      nullptr,
      [&](const printsys::Cancel& cancel) {
        job = printsys::SubmitPdf(server_, QStringLiteral("A4"), QStringLiteral("Label"), {},
                                  QString::fromStdString(pdf_), cancel);
      },
      [&cancelling](QDialog* box) {
        if (!cancelling.isEmpty()) return;
        QPushButton* cancel = box->findChild<QPushButton*>();
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(Std(cancel->text()), "Cancel");
        cancel->click();
        cancelling = BoxText(box);
      });
  EXPECT_FALSE(wait.finished);
  EXPECT_EQ(Std(cancelling), "Cancelling...");
  EXPECT_EQ(job.reach, Reach::kCancelled);
  EXPECT_EQ(job.jobId, 0);
  cups_.Thaw();
  EXPECT_TRUE(cups_.Jobs("A4").empty());
}

// The program's windows close as a child window does: their dialogs' loops let go, and the
// deletion waits for the loops (ChildForm).
TEST_F(PrintSystemTest, AWindowThatClosesDuringTheWaitCancelsItAndGoesAfter) {
  cups_.Freeze();
  for (const bool deletedAtOnce : {false, true}) {
    SCOPED_TRACE(deletedAtOnce ? "deleted at once" : "deleted later");
    auto* window = new QWidget;
    HoldDeletion(window);
    window->show();
    QPointer<QWidget> alive(window);
    Reach reach = Reach::kAnswers;
    const Wait wait = WaitFor(
        window, [&](const printsys::Cancel& cancel) { reach = printsys::Probe(server_, cancel); },
        [&alive, deletedAtOnce](QDialog*) {
          if (!alive) return;
          LetModalLoopsGo(alive);
          if (deletedAtOnce) {
            delete alive.data();
          } else {
            alive->deleteLater();
          }
        });
    EXPECT_FALSE(wait.finished);
    EXPECT_EQ(reach, Reach::kCancelled);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(alive.isNull());
    delete alive.data();
  }
}

}  // namespace
