#include "shell/PrintDialog.h"

#include <QDir>
#include <QPageSize>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QSpinBox>
#include <QTabWidget>

#include "shell/Boxes.h"
#include "shell/ModalLoop.h"
#include "shell/PrintSystem.h"

namespace {

constexpr int kPdfResolution = 600;
// About the unprintable edges of a laser printer: what the report's A4 geometry assumes.
constexpr double kPdfMarginMm = 5.0;

PrintDialogHook& Hook() {
  static PrintDialogHook hook;
  return hook;
}

std::shared_ptr<QPrinter>& Choice() {
  // Never destroyed: the printing back end must not be torn down after the application.
  static auto* choice = new std::shared_ptr<QPrinter>(InitialGlobalPrinter());
  return *choice;
}

// A new printer that the dialog shows as the choice stands: the same printer or file, paper
// and resolution. A printer removed from the print system leaves the new one on the
// system's default.
std::shared_ptr<QPrinter> CopyOfChoice() {
  const QPrinter& chosen = GlobalPrinter();
  auto copy = std::make_shared<QPrinter>(QPrinter::HighResolution);
  if (chosen.outputFormat() == QPrinter::NativeFormat) {
    if (!QPrinterInfo::availablePrinterNames().contains(chosen.printerName())) return copy;
    copy->setPrinterName(chosen.printerName());
  } else {
    copy->setOutputFormat(QPrinter::PdfFormat);
    copy->setOutputFileName(chosen.outputFileName());
    copy->setResolution(chosen.resolution());
  }
  copy->setPageLayout(chosen.pageLayout());
  copy->setColorMode(chosen.colorMode());
  copy->setDuplex(chosen.duplex());
  return copy;
}

// The dialog's copies, collation and page order: the print engines draw every page once, in
// order, and a PDF file would not repeat them.
void HideCopies(QPrintDialog& dialog) {
  auto* copies = dialog.findChild<QSpinBox*>(QStringLiteral("copies"));
  if (copies == nullptr || copies->parentWidget() == nullptr) return;
  copies->parentWidget()->hide();
  // The tab that held them and the page range then shows nothing.
  auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("tabs"));
  auto* tab = dialog.findChild<QWidget*>(QStringLiteral("copiesTab"));
  if (tabs != nullptr && tab != nullptr && tabs->indexOf(tab) >= 0) tabs->removeTab(tabs->indexOf(tab));
}

}  // namespace

void SetPrintDialogHook(PrintDialogHook hook) { Hook() = std::move(hook); }

QPrinter& GlobalPrinter() { return *Choice(); }

std::shared_ptr<QPrinter> InitialGlobalPrinter() {
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  printer->setPageSize(QPageSize(QPageSize::A4));
  printer->setPageOrientation(QPageLayout::Portrait);
  return printer;
}

std::shared_ptr<QPrinter> SharedGlobalPrinter() { return Choice(); }

void SetGlobalPrinter(std::shared_ptr<QPrinter> printer) {
  if (printer) Choice() = std::move(printer);
}

bool ChooseGlobalPrinter(QWidget* owner, const QString& docName) {
  std::shared_ptr<QPrinter> printer = CopyOfChoice();
  // The dialog proposes a PDF file named after the document, and a name holding the
  // slashes of a date would name folders that do not exist: it sees a safe name, and
  // the job takes its own name once the choice is made.
  printer->setDocName(SafeFileName(docName));
  if (printer->outputFormat() == QPrinter::PdfFormat && printer->outputFileName().isEmpty()) {
    // No printer installed: printing to a file is the default, into the home folder.
    printer->setOutputFileName(ProposedPdfFile(docName));
  }
  if (!ShowPrintDialog(owner, *printer)) return false;
  printer->setDocName(docName);
  SetGlobalPrinter(std::move(printer));
  return true;
}

std::shared_ptr<QPrinter> FixedPdfPrinter() {
  const QString file = qEnvironmentVariable("KORVANEX_PRINT_TO_PDF");
  if (file.isEmpty()) return nullptr;
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  PrintToPdf(*printer, file);
  return printer;
}

bool ShowPrintDialog(QWidget* owner, QPrinter& printer) {
  if (Hook()) return Hook()(printer);
  TModalDialog<QPrintDialog> dialog(&printer, owner);
  dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
  HideCopies(*dialog);
  return dialog.Exec() == QDialog::Accepted;
}

QString PrintFailureText(const QPrinter& printer, const QString& reason) {
  const QString target = printer.outputFileName();
  QString text = target.isEmpty()
                     ? QStringLiteral("Unable to print on %1.").arg(printer.printerName())
                     : QStringLiteral("Unable to print to the file\r\n%1").arg(QDir::toNativeSeparators(target));
  if (!reason.isEmpty()) text += QStringLiteral("\r\n") + reason;
  return text;
}

QString PrintStartFailure(const QPrinter& printer) {
  const QString refusal = QueueRefusal(printer);
  return refusal.isEmpty() ? QString() : PrintFailureText(printer, refusal);
}

QString PrintEndFailure(const QPrinter& printer) {
  // Qt's printing says nothing when the file cannot be written: the printer is then left in
  // its error state.
  if (printer.printerState() == QPrinter::Error) return PrintFailureText(printer);
  const QString refusal = JobRefusal(printer);
  return refusal.isEmpty() ? QString() : PrintFailureText(printer, refusal);
}

void PrintToPdf(QPrinter& printer, const QString& file) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Portrait);
  printer.setResolution(kPdfResolution);
  printer.setFullPage(false);
  printer.setPageMargins(QMarginsF(kPdfMarginMm, kPdfMarginMm, kPdfMarginMm, kPdfMarginMm), QPageLayout::Millimeter);
}

QString SafeFileName(const QString& text) {
  QString name;
  name.reserve(text.size());
  for (QChar c : text) {
    name += c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_')
                ? c
                : QLatin1Char('-');
  }
  name = name.trimmed();
  return name.isEmpty() ? QStringLiteral("print") : name;
}

QString ProposedPdfFile(const QString& docName) {
  return QDir::home().filePath(SafeFileName(docName) + QStringLiteral(".pdf"));
}

bool PrintDocument(QWidget* owner, const QString& docName, const std::function<void(QPrinter&)>& paint) {
  std::shared_ptr<QPrinter> printer = FixedPdfPrinter();
  if (!printer) {
    if (!ChooseGlobalPrinter(owner, docName)) return false;
    printer = SharedGlobalPrinter();
  }
  printer->setDocName(docName);
  QString failure = PrintStartFailure(*printer);
  if (failure.isEmpty()) {
    TWaitCursor wait;
    paint(*printer);
    failure = PrintEndFailure(*printer);
  }
  if (failure.isEmpty()) return true;
  ShowErrorBox(owner, failure);
  return false;
}
