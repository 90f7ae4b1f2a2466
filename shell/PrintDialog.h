// The one way every print of the program goes: one run prints one document. Where it
// goes is decided in this order:
//   1. the environment variable KORVANEX_PRINT_TO_PDF names a PDF file: printed there,
//      no dialog;
//   2. a hook is set (tests): it answers in place of the dialog;
//   3. the print dialog.
// Documents are drawn into a PDF, which a queue gets from the print system's own calls
// (shell/PrintSystem.h): no call to the print system holds the window, and a job counts as
// printed only when the server gave back its id.
#pragma once

#include <QPageLayout>
#include <QString>
#include <exception>
#include <functional>
#include <memory>

#include "shell/PrintSystem.h"
#include "shell/WaitCursor.h"

class QPagedPaintDevice;
class QPdfWriter;
class QPrinter;
class QTemporaryFile;
class QWidget;

// Gets the printer as the dialog would show it; answers whether to print. It may change
// the printer (PrintToPdf); an empty hook gives the dialog back.
using PrintDialogHook = std::function<bool(QPrinter& printer)>;
void SetPrintDialogHook(PrintDialogHook hook);

// Where one print goes and on what page, as the printer choice stood when it was read.
struct TPrintTarget {
  QString queue;  // "queue" or "queue/instance"; empty for a PDF file
  QString file;   // the PDF file, when there is no queue
  QPageLayout layout;
  int resolution = 0;        // dots per inch
  printsys::Options options;  // what the job asks of the queue: paper, sides, its properties
  bool ToQueue() const { return !queue.isEmpty(); }
  bool HasDestination() const { return ToQueue() || !file.isEmpty(); }
  // "the printer NAME" or "the file PATH", as the user is told.
  QString Name() const;
};

// The one printer choice of the program: the printer last confirmed in a print dialog, with
// every setting the dialog gave it. Prints read it when they start; a confirmed dialog
// replaces it.
// The choice is made on first use. Making it asks the print system, which only
// EnsurePrinterChoice does off the window's thread: the others are for the code that has
// called it, and for tests.
QPrinter& GlobalPrinter();
std::shared_ptr<QPrinter> SharedGlobalPrinter();
bool PrinterChosen();
// The choice the program starts with: the print system's default printer on its own
// default paper and printable area; with no printer installed, A4 into a PDF file not
// named yet.
std::shared_ptr<QPrinter> InitialGlobalPrinter();
// Null leaves no choice made, as at the program's start.
void SetGlobalPrinter(std::shared_ptr<QPrinter> printer);
// Makes sure the print system may be asked from the window's thread (as Qt's printer
// objects and dialog do) and the printer choice is made: asks the print system first, off
// the window's thread, unless the print needs nothing of it (a PDF file, no dialog). A print
// system that does not answer is told in an error box owned by owner, and false returned.
// made tells whether the choice was made just now.
bool EnsurePrinterChoice(QWidget* owner, bool forDialog, bool* made = nullptr);
// The print dialog on a copy of the choice; true when confirmed, and the copy is then the
// choice. Cancelled, the choice stays as it was. With no printer installed it proposes a
// PDF file named after docName in the home folder; a chosen printer that no longer exists
// gives way to the print system's default. portraitOnly offers no orientation, for prints
// that are always portrait.
bool ChooseGlobalPrinter(QWidget* owner, const QString& docName, bool portraitOnly = false);

// The target of the printer: its queue or file, page and options.
TPrintTarget TargetOf(const QPrinter& printer);
// The target of the next print: the file KORVANEX_PRINT_TO_PDF names, else the choice, else
// (no choice made yet) A4 into no file.
TPrintTarget CurrentTarget();

// Points the printer at a PDF file: A4 portrait at a fixed resolution and fixed margins.
void PrintToPdf(QPrinter& printer, const QString& file);
// The page of such a file.
QPageLayout PdfPageLayout();
int PdfResolution();
// The print dialog on the printer (or the test's hook in its place); true when confirmed.
// It offers only what a print honours: the printer, its paper and its own properties.
bool ShowPrintDialog(QWidget* owner, QPrinter& printer, bool portraitOnly = false);
// What the user is told when the target's output could not be written, or the print
// system did not take it, for the reason given.
QString PrintFailureText(const TPrintTarget& target, const QString& reason = QString());

// A file name made of the text, safe in any folder: no separators, no dots, no colons.
QString SafeFileName(const QString& text);
// The PDF file the print dialog proposes for a document with no printer installed: named
// after it, in the home folder.
QString ProposedPdfFile(const QString& docName);

// Raised by a print the user cancelled while it waited on the print system: nothing to
// tell.
class TPrintCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "print cancelled"; }
};

// One document on its way to a target: drawn into a PDF (the file itself, or a spool file
// for a queue), then handed to the queue. The waits on the print system keep the window
// painting, with owner's box to cancel them.
class TPrintJob {
 public:
  TPrintJob(QWidget* owner, TPrintTarget target, QString docName);
  ~TPrintJob();  // drops a job not finished
  TPrintJob(const TPrintJob&) = delete;
  TPrintJob& operator=(const TPrintJob&) = delete;

  // Asks the queue whether it would take the job, then opens the PDF. False, with
  // Failure(), when it would not or the PDF cannot be written; or when the user cancelled
  // the wait on the print system (Cancelled(), nothing to tell).
  bool Start();
  // Where to draw, once started.
  QPagedPaintDevice& Device();
  // Ends the PDF and hands it to the queue. False, with Failure(), when it could not be
  // written or the print system did not take it. A queue that holds its jobs (stopped) is
  // told in a box.
  bool Finish();
  // Drops what was drawn: no job, no half a PDF file.
  void Abort();
  const QString& Failure() const { return failure_; }
  bool Cancelled() const { return cancelled_; }
  // The id the print system gave the job; 0 for a file.
  int JobId() const { return jobId_; }

 private:
  QWidget* owner_;
  TPrintTarget target_;
  QString docName_;
  QString failure_;
  std::unique_ptr<QTemporaryFile> spool_;
  std::unique_ptr<QPdfWriter> writer_;
  bool cancelled_ = false;
  bool stopped_ = false;
  QString stoppedReason_;
  int jobId_ = 0;
};

// Prints one document, named docName (the job's name; a PDF file's title), that paint
// draws under the hourglass cursor. The dialog starts on the program's printer choice, and
// confirming it makes that choice. A print that cannot be written, or that the print system
// does not take, is told in an error box owned by owner. True when it was printed; false
// when cancelled or failed.
bool PrintDocument(QWidget* owner, const QString& docName, const std::function<void(QPagedPaintDevice&)>& paint);
