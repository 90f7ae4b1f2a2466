// The one way every print of the program goes: one run prints one document. Where it
// goes is decided in this order:
//   1. the environment variable KORVANEX_PRINT_TO_PDF names a PDF file: printed there,
//      no dialog;
//   2. a hook is set (tests): it answers in place of the dialog;
//   3. the print dialog.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "shell/WaitCursor.h"

class QPrinter;
class QWidget;

// Gets the printer as the dialog would show it; answers whether to print. It may change
// the printer (PrintToPdf); an empty hook gives the dialog back.
using PrintDialogHook = std::function<bool(QPrinter& printer)>;
void SetPrintDialogHook(PrintDialogHook hook);

// The one printer choice of the program: the printer last confirmed in a print dialog, with
// every setting the dialog gave it. Prints go to this very object, so that the print
// system gets what the dialog showed. A confirmed dialog replaces it; the shared pointer
// keeps the choice an engine read alive while it prints.
QPrinter& GlobalPrinter();
std::shared_ptr<QPrinter> SharedGlobalPrinter();
// The choice the program starts with: the print system's default printer, A4 portrait;
// with no printer installed, a PDF file not named yet.
std::shared_ptr<QPrinter> InitialGlobalPrinter();
void SetGlobalPrinter(std::shared_ptr<QPrinter> printer);
// The print dialog on a copy of the choice; true when confirmed, and the copy is then the
// choice. Cancelled, the choice stays as it was. With no printer installed it proposes a
// PDF file named after docName in the home folder; a chosen printer that no longer exists
// gives way to the print system's default.
bool ChooseGlobalPrinter(QWidget* owner, const QString& docName);

// Points the printer at a PDF file: A4 portrait at a fixed resolution and fixed margins.
void PrintToPdf(QPrinter& printer, const QString& file);
// A printer of its own, for one print, on the PDF file KORVANEX_PRINT_TO_PDF names; null
// when every print goes to the chosen printer.
std::shared_ptr<QPrinter> FixedPdfPrinter();
// The print dialog on the printer (or the test's hook in its place); true when confirmed.
// It offers only what a print honours: the printer, its paper and its own properties.
bool ShowPrintDialog(QWidget* owner, QPrinter& printer);
// What the user is told when the printer's output could not be written, or the print system
// did not take it, for the reason given.
QString PrintFailureText(const QPrinter& printer, const QString& reason = QString());
// Why a print on the printer cannot start: the print system would not take it. Empty when
// it would.
QString PrintStartFailure(const QPrinter& printer);
// Why a print that ended on the printer failed: its output could not be written, or the
// print system did not take it. Empty when it was printed.
QString PrintEndFailure(const QPrinter& printer);

// A file name made of the text, safe in any folder: no separators, no dots, no colons.
QString SafeFileName(const QString& text);
// The PDF file the print dialog proposes for a document with no printer installed: named
// after it, in the home folder.
QString ProposedPdfFile(const QString& docName);

// Prints one document, named docName (the job's name; a PDF file's title), that paint
// draws on the chosen printer under the hourglass cursor. The dialog starts on the
// program's printer choice, and confirming it makes that choice. A print that cannot be
// written, or that the print system does not take, is told in an error box owned by owner.
// True when it was printed; false when cancelled or failed.
bool PrintDocument(QWidget* owner, const QString& docName, const std::function<void(QPrinter&)>& paint);
