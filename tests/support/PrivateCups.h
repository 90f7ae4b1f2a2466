// A print server of the test's own: a cupsd whose configuration, spool, logs and socket lie
// in a scratch folder, and which this process (CUPS_SERVER and libcups) talks to while it
// lives. Its queues print into files there, so a test sees what the print system was given
// and never needs the machine's printers.
//
//   PrivateCups cups;
//   if (!cups.Why().empty()) GTEST_SKIP() << cups.Why();
//   ASSERT_EQ(cups.AddFileQueue("A4", PrivateCups::Paper::kA4), "");
//   ... print to "A4" ...
//   ASSERT_EQ(cups.WaitJobsEnded("A4"), "");
//   EXPECT_EQ(cups.Jobs("A4").at(0).state, IPP_JSTATE_COMPLETED);
//   std::string pdf = cups.Output("A4");
//
// Make and destroy it on the main thread: libcups keeps the server per thread, and the
// tests and Qt's print support ask it there. Its own requests set that thread's
// cupsLastError(), so ask it nothing between a print and the check of that print's error.
#pragma once

#include <cups/ipp.h>

#include <string>
#include <vector>

#include "support/LineSimFixture.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

class PrivateCups {
 public:
  enum class Paper { kA4, kLetter, kA5 };
  // The unprintable edges of every paper of a queue, in points. By default those of an
  // ordinary laser printer, 4.2 mm left and right and 4.9 mm top and bottom, which the
  // default label layouts fit within.
  struct Margins {
    int left = 12;
    int top = 14;
    int right = 12;
    int bottom = 14;
  };

  struct Job {
    int id = 0;
    std::string title;  // job-name
    ipp_jstate_t state = IPP_JSTATE_PENDING;
    int copies = 1;
    std::string media;    // as the job was given it; empty when not
    int numberUp = 0;     // 0 when not given
    std::string reasons;  // job-state-reasons, comma-separated
  };

  // Writes the configuration and starts cupsd; Why() tells when it could not. Either way the
  // process talks to the socket from now on (where nothing answers when it did not start).
  PrivateCups();
  // Stops the server, gives CUPS_SERVER and libcups' server back and removes the folder.
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  // Empty while the server runs or was stopped by Stop(); else why it could not start: no
  // cupsd or filter installed, a folder the print server's user cannot reach, a start
  // failure with the end of its log. Tests skip with it.
  const std::string& Why() const { return why_; }
  // The socket CUPS_SERVER names: in Folder(), or a short path to it there when the
  // folder's own path is too long for a socket.
  const std::string& Socket() const { return socket_; }
  const std::string& Folder() const { return folder_.Path(); }

  // Ends the server (the print system is down); its queues and jobs stay in its folder.
  void Stop();
  // Starts it again with the same configuration and queues; false with Why() set when it
  // does not answer. Also the start the constructor makes.
  bool Start();
  // Stops the server's process (SIGSTOP): it takes connections and answers nothing, as a
  // hung print server does. Ask it nothing here until Thaw().
  void Freeze();
  void Thaw();

  // The operations below answer empty when done, else libcups' reason.
  // A queue that prints into Output(name), for PDF jobs: the PDF as it was submitted. Its
  // driver offers A4, Letter and A5, with paper the default and margins on each; it is
  // enabled and accepting.
  std::string AddFileQueue(const std::string& name, Paper paper, const Margins& margins);
  std::string AddFileQueue(const std::string& name, Paper paper) { return AddFileQueue(name, paper, Margins{}); }
  // Like the cupsreject command: the queue refuses new jobs, with reason as its state message.
  std::string RejectJobs(const std::string& name, const std::string& reason);
  // Like the cupsdisable command: the queue is stopped, with reason as its state message. It
  // still takes jobs and holds them.
  std::string StopQueue(const std::string& name, const std::string& reason);
  std::string DeleteQueue(const std::string& name);
  // The server's default queue (what lpstat -d shows).
  std::string SetDefault(const std::string& name);

  // Writes the user's lpoptions ($HOME/.cups/lpoptions, under a test's own HOME), where
  // libcups finds the instances and their saved options: "Dest A4/twoup number-up=2".
  static std::string SetLpOptions(const std::string& text);

  // The file a file queue prints into; each job replaces the last one's output.
  std::string OutputPath(const std::string& name) const;
  // Its bytes; empty when nothing was printed.
  std::string Output(const std::string& name) const;

  // Every job of the queue, ended or not, oldest first. A request that fails is a test failure.
  std::vector<Job> Jobs(const std::string& queue) const;
  // Waits, with a generous bound, until every job of the queue has ended (completed,
  // cancelled or aborted); empty then, else the jobs that still had not.
  std::string WaitJobsEnded(const std::string& queue) const;

 private:
  std::string WriteConfiguration();
  std::string WritePpd(const std::string& name, Paper paper, const Margins& margins) const;
  bool StartFailure(const std::string& what);

  TempFolder folder_;
  int folderFd_ = -1;  // the folder, when the socket is reached through it
  std::string socket_;
  std::string cupsdPath_;
  std::string why_;
  ChildProcess cupsd_;
  bool started_ = false;
  bool frozen_ = false;
  ScopedEnv cupsServer_{"CUPS_SERVER"};
  std::string previousServer_;  // libcups' server before, for this thread
};
