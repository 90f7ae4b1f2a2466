// A window fixture over a print server of the test's own (support/PrivateCups.h) with three
// queues that print into files: "A4", the server's default, "Letter", and "Refuse", which
// refuses jobs. The program's printer choice starts as the program's does on that server:
// on "A4". Without a print server to start, the test is skipped with the reason.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <string>

#include "shell/PrintDialog.h"
#include "support/PdfText.h"
#include "support/PrivateCups.h"

inline constexpr const char* kRefusal = "closed for the test";

template <class Base>
class WithPrintQueues : public Base {
 protected:
  using Base::Base;

  void SetUp() override {
    Base::SetUp();
    if (::testing::Test::HasFatalFailure()) return;
    if (!cups_.Why().empty()) GTEST_SKIP() << cups_.Why();
    ASSERT_EQ(cups_.AddFileQueue("A4", PrivateCups::Paper::kA4), "");
    ASSERT_EQ(cups_.AddFileQueue("Letter", PrivateCups::Paper::kLetter), "");
    ASSERT_EQ(cups_.AddFileQueue("Refuse", PrivateCups::Paper::kA4), "");
    ASSERT_EQ(cups_.RejectJobs("Refuse", kRefusal), "");
    ASSERT_EQ(cups_.SetDefault("A4"), "");
    SetGlobalPrinter(InitialGlobalPrinter());
  }

  // The text of what the queue printed last, once its jobs have ended.
  QString Printed(const char* queue) {
    const std::string late = cups_.WaitJobsEnded(queue);
    if (!late.empty()) ADD_FAILURE() << late;
    return pdf::Text(QString::fromStdString(cups_.OutputPath(queue)));
  }

  PrivateCups cups_;
};
