// What the print system says of itself, of a queue and of the job handed to it. Every
// request goes on a thread of its own over a connection of its own, and every wait on the
// server is bounded: a server that hangs or lies far away must not hold the window, which
// keeps painting while it waits (WaitForPrintSystem). Texts are the print system's own,
// as it gave them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <atomic>
#include <functional>

class QWidget;

namespace printsys {

// Set from the window's thread to end the requests under way at their next wait.
using Cancel = std::atomic<bool>;

// Options of a job, as name and value.
using Options = QList<QPair<QByteArray, QByteArray>>;

// Where the print system is asked, read on the window's thread (libcups keeps it per
// thread): the server, its port and encryption.
struct Server {
  QByteArray host;  // a socket's path or a host name
  int port = 631;
  int encryption = 0;  // http_encryption_t
  // "host:port", or the socket's path.
  QString Where() const;
};
Server CurrentServer();

// How long one wait on the server may last before it is taken as not answering.
constexpr int kWaitMs = 5000;

enum class Reach {
  kAnswers,    // the print system answered
  kAbsent,     // nothing listens there: it refused at once (no print system installed)
  kSilent,     // it did not answer within the bound (a server stopped, or out of reach)
  kCancelled,  // the user cancelled the wait
};
// Asks the print system for its default queue; why tells the user what went wrong.
Reach Probe(const Server& server, const Cancel& cancel, QString* why = nullptr);

struct QueueState {
  Reach reach = Reach::kAnswers;
  // Empty when the queue would take a job; else why not: it does not exist, it refuses
  // jobs (with the reason it was given), the print system did not answer.
  QString refusal;
  // A stopped queue takes jobs and holds them; its reason, as the print system gave it.
  bool stopped = false;
  QString stoppedReason;
  // The destination's own options: an instance's saved ones (lpoptions) among them.
  Options options;
};
// queue is "name" or "name/instance".
QueueState AskQueue(const Server& server, const QString& queue, const Cancel& cancel);

struct Submission {
  Reach reach = Reach::kAnswers;
  int jobId = 0;    // the id the server gave the job; 0 when it did not take it
  QString failure;  // why not: refused, not answering, connection lost mid-way
};
// Hands a PDF file to the queue ("name" or "name/instance") as one job named title, with
// options, and the destination's own options where options do not set them (as lp does).
// The job is taken when the server gives back its id.
Submission SubmitPdf(const Server& server, const QString& queue, const QString& title, const Options& options,
                     const QString& pdfFile, const Cancel& cancel);

}  // namespace printsys

// Runs work on a thread of its own. Meanwhile the window's thread goes on painting under the
// hourglass, takes no input of its own, and after a moment shows a box telling what
// is awaited, with a Cancel button that sets the flag work watches. Returns when work has
// returned; false when the user cancelled.
bool WaitForPrintSystem(QWidget* owner, const QString& what, const std::function<void(const printsys::Cancel&)>& work);
