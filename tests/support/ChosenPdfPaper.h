// The program's printer choice pointed at a PDF file on a paper of the test's, for a scope,
// and given back as it was afterwards (the choice outlives every engine). Engines read it
// when they read their geometry, unless KORVANEX_PRINT_TO_PDF names a file, which is A4.
#pragma once

#include <QPageSize>
#include <QPrinter>
#include <QString>

#include "shell/PrintDialog.h"
#include "support/PrinterChoice.h"

class ChosenPdfPaper : private FreshPrinterChoice {
 public:
  ChosenPdfPaper(const QString& file, QPageSize::PageSizeId paper) {
    PrintToPdf(GlobalPrinter(), file);
    GlobalPrinter().setPageSize(QPageSize(paper));
  }
};
