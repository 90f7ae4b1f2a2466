// The program's printer choice pointed at a PDF file on a paper of the test's, for a scope,
// and given back as it was afterwards (the choice outlives every engine). Engines read it
// when they read their geometry, unless KORVANEX_PRINT_TO_PDF names a file, which is A4.
#pragma once

#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QString>

#include "printing/ZvoPrint.h"
#include "shell/PrintDialog.h"

class ChosenPdfPaper {
 public:
  ChosenPdfPaper(const QString& file, QPageSize::PageSizeId paper) {
    QPrinter& printer = GlobalPrinter();
    format_ = printer.outputFormat();
    file_ = printer.outputFileName();
    layout_ = printer.pageLayout();
    resolution_ = printer.resolution();
    PrintToPdf(printer, file);
    printer.setPageSize(QPageSize(paper));
  }
  ChosenPdfPaper(const ChosenPdfPaper&) = delete;
  ChosenPdfPaper& operator=(const ChosenPdfPaper&) = delete;
  ~ChosenPdfPaper() {
    QPrinter& printer = GlobalPrinter();
    printer.setOutputFormat(format_);
    printer.setOutputFileName(file_);
    printer.setPageLayout(layout_);
    printer.setResolution(resolution_);
  }

 private:
  QPrinter::OutputFormat format_ = QPrinter::PdfFormat;
  QString file_;
  QPageLayout layout_;
  int resolution_ = 0;
};
