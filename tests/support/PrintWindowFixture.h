// The fixture of the print windows: the editor fixture with the print windows registered.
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
    EditorFixture::SetUp();
  }
  void TearDown() override {
    EditorFixture::TearDown();
    ::unsetenv(kPdfVariable);
  }

  QString Pdf(const char* name) const { return QString::fromStdString(home_.Sub(name)); }
  // Before the window opens: its engine reads the variable when it reads the printer.
  static void SendPrintsTo(const QString& file) { ::setenv(kPdfVariable, file.toLocal8Bit().constData(), 1); }

  static constexpr const char* kPdfVariable = "KORVANEX_PRINT_TO_PDF";
};
