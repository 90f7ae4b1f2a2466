// Starts a test from the printer choice the program starts with (with no print system
// reachable: no printer, no file named), and gives the choice before back at the end, for
// the choice outlives every window and test.
#pragma once

#include <QPrinter>
#include <memory>

#include "shell/PrintDialog.h"

class FreshPrinterChoice {
 public:
  FreshPrinterChoice() : saved_(SharedGlobalPrinter()) { SetGlobalPrinter(InitialGlobalPrinter()); }
  FreshPrinterChoice(const FreshPrinterChoice&) = delete;
  FreshPrinterChoice& operator=(const FreshPrinterChoice&) = delete;
  ~FreshPrinterChoice() { SetGlobalPrinter(saved_); }

 private:
  std::shared_ptr<QPrinter> saved_;
};
