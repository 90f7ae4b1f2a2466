// The tests' own print server: what a file queue is given arrives in its file, a queue that
// refuses jobs says so, a stop and a start keep the queues, and without it no printer of the
// machine is in sight.
#include "support/PrivateCups.h"

#include <cups/cups.h>

#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QString>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace {

class PrivateCupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cups_.Why().empty()) GTEST_SKIP() << cups_.Why();
    QPdfWriter writer(QString::fromStdString(pdf_));
    QPainter painter(&writer);
    painter.drawText(100, 100, QStringLiteral("One page"));
  }

  // The job's id, 0 when refused (cupsLastError() tells why).
  int Print(const std::string& queue, const char* title, int copies = 1) {
    cups_option_t* options = nullptr;
    const int count = cupsAddOption("copies", std::to_string(copies).c_str(), 0, &options);
    const int id = cupsPrintFile(queue.c_str(), pdf_.c_str(), title, count, options);
    cupsFreeOptions(count, options);
    return id;
  }

  PrivateCups cups_;
  TempFolder folder_{"cups-test"};
  std::string pdf_ = folder_.Sub("page.pdf");
};

TEST_F(PrivateCupsTest, AFileQueuePrintsThePdfAsGiven) {
  ASSERT_EQ(cups_.AddFileQueue("A4", PrivateCups::Paper::kA4), "");
  const int id = Print("A4", "The title", 2);
  ASSERT_GT(id, 0) << cupsLastErrorString();
  ASSERT_EQ(cups_.WaitJobsEnded("A4"), "");
  const std::vector<PrivateCups::Job> jobs = cups_.Jobs("A4");
  ASSERT_EQ(jobs.size(), 1U);
  EXPECT_EQ(jobs[0].id, id);
  EXPECT_EQ(jobs[0].title, "The title");
  EXPECT_EQ(jobs[0].state, IPP_JSTATE_COMPLETED);
  // The copies are the printer's to make: the file has the document once.
  EXPECT_EQ(jobs[0].copies, 2);
  const std::string pdf = ReadWholeFile(pdf_);
  ASSERT_FALSE(pdf.empty());
  EXPECT_TRUE(cups_.Output("A4") == pdf) << cups_.Output("A4").size() << " bytes printed of " << pdf.size();

  // A second job replaces the first one's output.
  ASSERT_GT(Print("A4", "Again"), 0) << cupsLastErrorString();
  ASSERT_EQ(cups_.WaitJobsEnded("A4"), "");
  EXPECT_TRUE(cups_.Output("A4") == pdf) << cups_.Output("A4").size() << " bytes printed of " << pdf.size();
  ASSERT_EQ(cups_.Jobs("A4").size(), 2U);
  EXPECT_EQ(cups_.Jobs("A4")[1].title, "Again");
}

TEST_F(PrivateCupsTest, ARejectingQueueRefusesTheJob) {
  ASSERT_EQ(cups_.AddFileQueue("Refuse", PrivateCups::Paper::kLetter), "");
  ASSERT_EQ(cups_.RejectJobs("Refuse", "Out of order"), "");
  EXPECT_EQ(Print("Refuse", "Refused"), 0);
  EXPECT_EQ(cupsLastError(), IPP_STATUS_ERROR_NOT_ACCEPTING_JOBS) << cupsLastErrorString();
  EXPECT_TRUE(cups_.Jobs("Refuse").empty());
  EXPECT_TRUE(cups_.Output("Refuse").empty());
}

TEST_F(PrivateCupsTest, AStopAndAStartKeepTheQueuesAndTheDefault) {
  ASSERT_EQ(cups_.AddFileQueue("A4", PrivateCups::Paper::kA4), "");
  ASSERT_EQ(cups_.AddFileQueue("Letter", PrivateCups::Paper::kLetter), "");
  ASSERT_EQ(cups_.SetDefault("Letter"), "");
  ASSERT_EQ(cups_.DeleteQueue("A4"), "");

  cups_.Stop();
  EXPECT_EQ(Print("Letter", "Down"), 0);
  EXPECT_NE(cupsLastError(), IPP_STATUS_OK) << cupsLastErrorString();
  ASSERT_TRUE(cups_.Start()) << cups_.Why();

  cups_dest_t* dest = cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr);
  ASSERT_NE(dest, nullptr) << cupsLastErrorString();
  EXPECT_STREQ(dest->name, "Letter");
  cupsFreeDests(1, dest);
  ASSERT_GT(Print("Letter", "Up again"), 0) << cupsLastErrorString();
  ASSERT_EQ(cups_.WaitJobsEnded("Letter"), "");
  EXPECT_TRUE(cups_.Output("Letter") == ReadWholeFile(pdf_));
  EXPECT_EQ(Print("A4", "Deleted"), 0);
  EXPECT_NE(cupsLastError(), IPP_STATUS_OK);
}

// Qt's print support sees the queues, the server's default and each queue's paper and margins.
TEST_F(PrivateCupsTest, QtSeesTheQueuesWithTheirPaper) {
  const PrivateCups::Margins uneven{5, 20, 30, 40};
  ASSERT_EQ(cups_.AddFileQueue("A4", PrivateCups::Paper::kA4), "");
  ASSERT_EQ(cups_.AddFileQueue("A5", PrivateCups::Paper::kA5, uneven), "");
  ASSERT_EQ(cups_.AddFileQueue("Letter", PrivateCups::Paper::kLetter), "");
  ASSERT_EQ(cups_.SetDefault("Letter"), "");
  EXPECT_EQ(QPrinterInfo::availablePrinterNames(), QStringList({"A4", "A5", "Letter"}));
  EXPECT_EQ(QPrinterInfo::defaultPrinterName(), QStringLiteral("Letter"));
  struct Case {
    const char* queue;
    QPageSize::PageSizeId size;
    QMarginsF margins;
  };
  for (const Case& c :
       {Case{"A4", QPageSize::A4, {12, 14, 12, 14}}, Case{"Letter", QPageSize::Letter, {12, 14, 12, 14}},
        Case{"A5", QPageSize::A5, {5, 20, 30, 40}}}) {
    const QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromLatin1(c.queue));
    EXPECT_EQ(info.defaultPageSize().id(), c.size) << c.queue;
    const QList<QPageSize> sizes = info.supportedPageSizes();
    for (const QPageSize::PageSizeId offered : {QPageSize::A4, QPageSize::Letter, QPageSize::A5}) {
      EXPECT_TRUE(std::any_of(sizes.begin(), sizes.end(), [offered](const QPageSize& s) { return s.id() == offered; }))
          << c.queue << " " << offered;
    }
    // A printer keeps the page size it had when the new queue has it too, which all have.
    QPrinter printer(QPrinter::HighResolution);
    printer.setPrinterName(info.printerName());
    ASSERT_TRUE(printer.isValid()) << c.queue;
    ASSERT_TRUE(printer.setPageSize(info.defaultPageSize())) << c.queue;
    // Qt keeps wider margins than the printer's own: its edges are the minimum.
    EXPECT_EQ(printer.pageLayout().minimumMargins(), c.margins) << c.queue;
    EXPECT_EQ(printer.pageLayout().units(), QPageLayout::Point) << c.queue;
  }
}

// Every test program's main points libcups at a socket where no server listens.
TEST(NoPrintServerTest, TheMachinesPrintersAreOutOfSight) {
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  cupsFreeDests(count, dests);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(cupsGetNamedDest(CUPS_HTTP_DEFAULT, nullptr, nullptr), nullptr);
}

}  // namespace
