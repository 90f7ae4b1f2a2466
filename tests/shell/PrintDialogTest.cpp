// Where a print goes: the PDF file the environment names, the test's answer, or the
// print dialog; and what the user is told when it cannot be written.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/PrintDialog.h"
#include "support/BoxRecorder.h"
#include "support/PdfText.h"
#include "support/PrinterChoice.h"
#include "support/RunModal.h"
#include "support/TempHome.h"

namespace {

// Names a PDF file to print to; when it is set, Print writes that file without calling the dialog
// hook, so seen_ stays empty.
constexpr const char* kEnvironment = "KORVANEX_PRINT_TO_PDF";

class PrintDialogTest : public ::testing::Test {
 protected:
  // Unsetting the variable first keeps a value left in the environment from sending every print to
  // a file and skipping the hook.
  void SetUp() override {
    ::unsetenv(kEnvironment);
    SetPrintDialogHook([this](QPrinter& printer) {
      seen_.push_back({printer.docName(), printer.outputFileName(), printer.outputFormat()});
      // With no answer_ set, the hook returns false, which PrintDocument treats as a cancelled
      // dialog.
      return answer_ ? answer_(printer) : false;
    });
  }
  // Clearing the hook here lets a later test reach the real print dialog.
  void TearDown() override {
    ::unsetenv(kEnvironment);
    SetPrintDialogHook({});
  }

  // Prints one line of text; counts the runs.
  bool Print(const QString& docName) {
    // painted_ counts how often the paint callback runs, so a test can tell a print that stopped
    // before painting.
    return PrintDocument(nullptr, docName, [this](QPagedPaintDevice& device) {
      ++painted_;
      QPainter painter(&device);
      painter.drawText(QPointF(100, 100), QStringLiteral("Printed line"));
    });
  }
  QString File(const char* name) const { return QString::fromStdString(home_.Sub(name)); }

  // Each entry holds the printer's settings as the hook receives them, before answer_ can change
  // them.
  struct Seen {
    QString docName;
    QString outputFile;
    QPrinter::OutputFormat format;
  };
  TempHome home_;
  FreshPrinterChoice choice_;
  BoxRecorder boxes_;
  std::function<bool(QPrinter&)> answer_;
  std::vector<Seen> seen_;
  int painted_ = 0;
};

TEST_F(PrintDialogTest, TheEnvironmentsFileIsPrintedWithoutDialog) {
  ::setenv(kEnvironment, File("env.pdf").toLocal8Bit().constData(), 1);
  EXPECT_TRUE(Print(QStringLiteral("Job 1/2")));
  EXPECT_TRUE(seen_.empty());
  EXPECT_TRUE(pdf::Text(File("env.pdf")).contains(QStringLiteral("Printed line")));
  EXPECT_EQ(pdf::Title(File("env.pdf")), QStringLiteral("Job 1/2"));
  EXPECT_TRUE(boxes_.Texts().isEmpty());
}

// No answer_ is set, so the hook declines: Print returns false, painting never runs and no PDF
// appears in the home folder.
TEST_F(PrintDialogTest, ACancelledDialogPrintsNothing) {
  EXPECT_FALSE(Print(QStringLiteral("Job")));
  EXPECT_EQ(seen_.size(), 1U);
  EXPECT_EQ(painted_, 0);
  EXPECT_TRUE(QDir(QString::fromStdString(home_.Path())).entryList({QStringLiteral("*.pdf")}).isEmpty());
  EXPECT_TRUE(boxes_.Texts().isEmpty());
}

TEST_F(PrintDialogTest, WithoutHookThePrintDialogAsks) {
  // This drops the hook installed in SetUp, so the real QPrintDialog opens; RunModal's second
  // callback receives it and rejects it.
  SetPrintDialogHook({});
  bool printed = true;
  bool shown = false;
  const ModalRun run = RunModal(
      [&] {
        printed = Print(QStringLiteral("Job"));
        return 0;
      },
      [&](QDialog& dialog) {
        shown = qobject_cast<QPrintDialog*>(&dialog) != nullptr;
        dialog.reject();
      });
  EXPECT_TRUE(shown);
  EXPECT_FALSE(run.stayedOpen);
  EXPECT_FALSE(printed);
  EXPECT_EQ(painted_, 0);
}

// Without a printer the dialog prints to a file named after the document: taken as it
// is proposed, it is written, though the name holds a date's slashes, colons and dots;
// the job itself keeps its name.
TEST_F(PrintDialogTest, TheProposedFileCanBeWrittenWhateverTheDocumentsName) {
  const QString name = QStringLiteral("DATABASE DIAGNOSIS  01/02/2024 10:00:00 v1.2");
  answer_ = [](QPrinter& printer) { return printer.outputFormat() == QPrinter::PdfFormat; };
  ASSERT_TRUE(Print(name));
  ASSERT_EQ(seen_.size(), 1U);
  if (seen_[0].format != QPrinter::PdfFormat) GTEST_SKIP() << "a printer is installed";
  const QFileInfo proposed(seen_[0].outputFile);
  EXPECT_EQ(proposed.absolutePath(), QString::fromStdString(home_.Path()));
  // From the name above, each slash, colon and dot becomes a hyphen and ".pdf" is appended:
  // "01/02/2024 10:00:00 v1.2" gives "01-02-2024 10-00-00 v1-2.pdf"; the double space is kept.
  EXPECT_EQ(proposed.fileName(), QStringLiteral("DATABASE DIAGNOSIS  01-02-2024 10-00-00 v1-2.pdf"));
  EXPECT_TRUE(proposed.exists());
  EXPECT_EQ(pdf::Title(proposed.filePath()), name);
  EXPECT_TRUE(boxes_.Texts().isEmpty());
}

TEST_F(PrintDialogTest, APrintThatCannotBeWrittenIsTold) {
  const QString unwritable = File("no-such-folder/out.pdf");
  // The environment's file and a file chosen in the dialog must each give one Error box naming the
  // path, and leave no file behind.
  for (bool fromEnvironment : {false, true}) {
    SCOPED_TRACE(fromEnvironment ? "file of the environment" : "file chosen in the dialog");
    // Clearing keeps the second round from counting the first round's box; answer_ stays set, but
    // the environment's file bypasses the hook.
    boxes_.Clear();
    if (fromEnvironment) {
      ::setenv(kEnvironment, unwritable.toLocal8Bit().constData(), 1);
    } else {
      answer_ = [&unwritable](QPrinter& printer) {
        PrintToPdf(printer, unwritable);
        return true;
      };
    }
    EXPECT_FALSE(Print(QStringLiteral("Job")));
    ASSERT_EQ(boxes_.Boxes().size(), 1U);
    EXPECT_EQ(boxes_.Boxes()[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes_.Texts()[0].contains(unwritable)) << boxes_.Texts()[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(unwritable));
  }
}

TEST_F(PrintDialogTest, TheHourglassGoesAlsoWhenPaintingFails) {
  // A writable file is chosen so that printing reaches the paint callback, which throws.
  answer_ = [this](QPrinter& printer) {
    PrintToPdf(printer, File("out.pdf"));
    return true;
  };
  // The exception must leave PrintDocument unchanged, and the override cursor must still be
  // removed.
  EXPECT_THROW(PrintDocument(nullptr, QStringLiteral("Job"), [](QPagedPaintDevice&) { throw std::runtime_error("broken"); }),
               std::runtime_error);
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

}  // namespace
