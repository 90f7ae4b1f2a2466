// The fixture of the print windows: the editor fixture with the print windows registered,
// starting each test from the printer choice of a machine with no printer installed and
// none chosen yet, and giving it back afterwards (the choice outlives every window).
#pragma once

#include <QPageLayout>
#include <QPrinter>
#include <QString>
#include <cstdlib>

#include "printing/PrintingWindows.h"
#include "printing/ZvoPrint.h"
#include "support/EditorFixture.h"

class PrintWindowFixture : public EditorFixture {
 protected:
  using EditorFixture::EditorFixture;

  void SetUp() override {
    RegisterPrintingWindows();
    QPrinter& printer = GlobalPrinter();
    savedFormat_ = printer.outputFormat();
    savedFile_ = printer.outputFileName();
    savedLayout_ = printer.pageLayout();
    savedResolution_ = printer.resolution();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString());
    EditorFixture::SetUp();
  }
  void TearDown() override {
    EditorFixture::TearDown();
    ::unsetenv(kPdfVariable);
    QPrinter& printer = GlobalPrinter();
    printer.setOutputFormat(savedFormat_);
    printer.setOutputFileName(savedFile_);
    printer.setPageLayout(savedLayout_);
    printer.setResolution(savedResolution_);
  }

  QString Pdf(const char* name) const { return QString::fromStdString(home_.Sub(name)); }
  // Before the window opens: its engine reads the variable when it reads the printer.
  static void SendPrintsTo(const QString& file) { ::setenv(kPdfVariable, file.toLocal8Bit().constData(), 1); }

  static constexpr const char* kPdfVariable = "KORVANEX_PRINT_TO_PDF";

 private:
  QPrinter::OutputFormat savedFormat_ = QPrinter::PdfFormat;
  QString savedFile_;
  QPageLayout savedLayout_;
  int savedResolution_ = 0;
};
