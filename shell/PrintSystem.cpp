#include "shell/PrintSystem.h"

#include <cups/cups.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "shell/ModalLoop.h"
#include "shell/WaitCursor.h"

namespace printsys {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kWait{kWaitMs};
// How often a wait looks at the Cancel flag and at the time. libcups takes a connect's
// failure for a time-out when its bound is 250 ms or less.
constexpr int kTickMs = 250;
constexpr int kConnectTickMs = 500;
constexpr qint64 kChunk = 64 * 1024;

QString LastError() { return QString::fromUtf8(cupsLastErrorString()).trimmed(); }

// This thread asks the window's server for what libcups asks on its own, and never a
// password on the terminal: nobody would answer it there. The window's thread keeps its own.
void AdoptServer(const Server& server) {
  const QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && QThread::currentThread() == app->thread()) return;
  cupsSetServer(server.host.constData());
  ippSetPort(server.port);
  cupsSetEncryption(static_cast<http_encryption_t>(server.encryption));
  cupsSetPasswordCB2([](const char*, http_t*, const char*, const char*, void*) -> const char* { return nullptr; },
                     nullptr);
}

// One connection to the print system, for one piece of work, on which every wait is bounded:
// it ends once kWaitMs pass without progress, or at the next tick once the flag is set.
class TConnection {
 public:
  TConnection(const Server& server, const Cancel& cancel) : server_(server), cancel_(cancel) {
    AdoptServer(server);
    // Only resolves: the connect comes in ticks, so that a cancel ends a wait for a host
    // out of reach.
    http_ = httpConnect2(server.host.constData(), server.port, nullptr, AF_UNSPEC,
                         static_cast<http_encryption_t>(server.encryption), 1, 0, nullptr);
    if (http_ == nullptr) {
      reach_ = Reach::kAbsent;
      reason_ = LastError();
      return;
    }
    httpSetTimeout(http_, kTickMs / 1000.0, KeepWaiting, this);
    Progressed();
    while (httpReconnect2(http_, kConnectTickMs, nullptr) != 0) {
      const int error = httpError(http_);
      if (error != ETIMEDOUT && error != EAGAIN && error != EINTR && error != EINPROGRESS) {
        // Refused at once, or no socket: libcups tells these apart no further.
        reach_ = Reach::kAbsent;
        reason_ = LastError();
      } else if (cancel_) {
        reach_ = Reach::kCancelled;
      } else if (Clock::now() - since_ >= kWait) {
        reach_ = Reach::kSilent;
      } else {
        continue;
      }
      httpClose(http_);
      http_ = nullptr;
      return;
    }
  }
  ~TConnection() {
    if (http_ != nullptr) httpClose(http_);
  }
  TConnection(const TConnection&) = delete;
  TConnection& operator=(const TConnection&) = delete;

  // Null when there is no connection: Failure() tells why.
  http_t* Http() const { return http_; }
  const Server& Where() const { return server_; }
  // The last step went through: the next wait has its whole bound again.
  void Progressed() { since_ = Clock::now(); }

  // After a step that failed, read on this thread: the server's refusal (kAnswers) or why
  // it gave none, with the text for the user.
  Reach Failure(QString* why) const {
    const QString where = server_.Where();
    switch (reach_) {
      case Reach::kAbsent:
        *why = QStringLiteral("The print system cannot be reached (%1): %2.").arg(where, reason_);
        return reach_;
      case Reach::kSilent:
        *why = QStringLiteral("The print system does not answer (%1).").arg(where);
        return reach_;
      case Reach::kCancelled:
        *why = QStringLiteral("The wait for the print system (%1) was cancelled.").arg(where);
        return reach_;
      case Reach::kAnswers:
        break;
    }
    // libcups' own status for a connection that failed; the error may be left from a try
    // at the connect when the server refused with its own.
    const ipp_status_t status = cupsLastError();
    if (http_ != nullptr && httpError(http_) != 0 &&
        (status == IPP_STATUS_ERROR_INTERNAL || status == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE)) {
      // It went away mid-way: it will answer no more.
      *why = QStringLiteral("The connection to the print system (%1) was lost: %2").arg(where, LastError());
      return Reach::kSilent;
    }
    *why = LastError();
    return Reach::kAnswers;
  }

 private:
  static int KeepWaiting(http_t*, void* data) {
    auto* self = static_cast<TConnection*>(data);
    if (self->reach_ != Reach::kAnswers) return 0;  // gave up already: libcups may try again
    if (self->cancel_) {
      self->reach_ = Reach::kCancelled;
    } else if (Clock::now() - self->since_ >= kWait) {
      self->reach_ = Reach::kSilent;
    }
    return self->reach_ == Reach::kAnswers ? 1 : 0;
  }

  const Server server_;
  const Cancel& cancel_;
  http_t* http_ = nullptr;
  Clock::time_point since_ = Clock::now();
  Reach reach_ = Reach::kAnswers;  // what ended the waits
  QString reason_;                 // why the connect failed
};

using Response = std::unique_ptr<ipp_t, void (*)(ipp_t*)>;

// The request (taken) on the connection; null when no answer came.
Response Send(TConnection& connection, ipp_t* request, const char* resource) {
  connection.Progressed();
  return Response(cupsDoRequest(connection.Http(), request, resource), ippDelete);
}

QString ReadFailure(const QFile& file) {
  return QStringLiteral("The file to print cannot be read (%1): %2").arg(file.fileName(), file.errorString());
}

bool Refused() { return cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE; }

// A queue's name and the instance after its slash.
struct QueueName {
  QByteArray name;
  QByteArray instance;
  explicit QueueName(const QString& queue) {
    const QByteArray full = queue.toUtf8();
    const qsizetype slash = full.indexOf('/');
    name = slash < 0 ? full : full.left(slash);
    instance = slash < 0 ? QByteArray() : full.mid(slash + 1);
  }
  QByteArray Uri(const Server& server) const {
    char uri[HTTP_MAX_URI];
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof(uri), "ipp", nullptr, "localhost", server.port, "/printers/%s",
                     name.constData());
    return uri;
  }
  QByteArray Resource() const { return "/printers/" + name; }
};

QString Text(ipp_t* response, const char* name) {
  ipp_attribute_t* attribute = ippFindAttribute(response, name, IPP_TAG_ZERO);
  return attribute ? QString::fromUtf8(ippGetString(attribute, 0, nullptr)).trimmed() : QString();
}

QueueState AskOn(TConnection& connection, const QueueName& queue) {
  QueueState state;
  if (connection.Http() == nullptr) {
    state.reach = connection.Failure(&state.refusal);
    return state;
  }
  // The queue's state on this connection first: for a queue the server does not know,
  // libcups' own look-up goes on over a connection of its own, whose waits are not ours.
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               queue.Uri(connection.Where()).constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  static const char* const kWanted[] = {"printer-is-accepting-jobs", "printer-state", "printer-state-message"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 3, nullptr, kWanted);
  const Response response = Send(connection, request, "/");
  if (!response || Refused()) {
    state.reach = connection.Failure(&state.refusal);
    return state;
  }
  const QString message = Text(response.get(), "printer-state-message");
  ipp_attribute_t* accepting = ippFindAttribute(response.get(), "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
  if (accepting != nullptr && !ippGetBoolean(accepting, 0)) {
    state.refusal = message.isEmpty() ? QStringLiteral("The printer does not accept jobs.")
                                      : QStringLiteral("The printer does not accept jobs: %1").arg(message);
  }
  ipp_attribute_t* printerState = ippFindAttribute(response.get(), "printer-state", IPP_TAG_ENUM);
  if (printerState != nullptr && ippGetInteger(printerState, 0) == IPP_PSTATE_STOPPED) {
    state.stopped = true;
    state.stoppedReason = message;
  }

  // The destination with its instance's saved options.
  connection.Progressed();
  cups_dest_t* dest = cupsGetNamedDest(connection.Http(), queue.name.constData(),
                                       queue.instance.isEmpty() ? nullptr : queue.instance.constData());
  if (dest == nullptr) {
    state.reach = connection.Failure(&state.refusal);
    return state;
  }
  for (int i = 0; i < dest->num_options; ++i) {
    state.options.append(qMakePair(QByteArray(dest->options[i].name), QByteArray(dest->options[i].value)));
  }
  cupsFreeDests(1, dest);
  return state;
}

// Options as libcups takes them, freed with it.
class TCupsOptions {
 public:
  ~TCupsOptions() { cupsFreeOptions(count_, options_); }
  bool Has(const char* name) const { return cupsGetOption(name, count_, options_) != nullptr; }
  void Add(const QByteArray& name, const QByteArray& value) {
    count_ = cupsAddOption(name.constData(), value.constData(), count_, &options_);
  }
  void Encode(ipp_t* request) const {
    cupsEncodeOptions2(request, count_, options_, IPP_TAG_OPERATION);
    cupsEncodeOptions2(request, count_, options_, IPP_TAG_JOB);
  }

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
};

// The id of the job the server made, 0 when it made none (*failure tells why).
int CreateJob(TConnection& connection, const QueueName& queue, const QString& title, const TCupsOptions& options,
              Submission* failure) {
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               queue.Uri(connection.Where()).constData());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.toUtf8().constData());
  options.Encode(request);
  const Response response = Send(connection, request, queue.Resource().constData());
  ipp_attribute_t* id = response ? ippFindAttribute(response.get(), "job-id", IPP_TAG_INTEGER) : nullptr;
  if (!response || Refused() || id == nullptr || ippGetInteger(id, 0) <= 0) {
    failure->reach = connection.Failure(&failure->failure);
    if (failure->failure.isEmpty()) failure->failure = QStringLiteral("The print system gave the job no number.");
    return 0;
  }
  return ippGetInteger(id, 0);
}

// Sends the document of the job; true when the server took it whole.
bool SendDocument(TConnection& connection, const QueueName& queue, int jobId, const QString& title, QFile& pdf,
                  Submission* failure) {
  http_t* http = connection.Http();
  const QByteArray name = title.toUtf8();
  connection.Progressed();
  bool sent = cupsStartDocument(http, queue.name.constData(), jobId, name.constData(), CUPS_FORMAT_PDF, 1) ==
              HTTP_STATUS_CONTINUE;
  QByteArray chunk(kChunk, Qt::Uninitialized);
  while (sent) {
    const qint64 size = pdf.read(chunk.data(), kChunk);
    if (size < 0) {
      // The request stays unfinished: half a document is never printed.
      failure->failure = ReadFailure(pdf);
      return false;
    }
    if (size == 0) break;
    connection.Progressed();
    sent = cupsWriteRequestData(http, chunk.constData(), static_cast<size_t>(size)) == HTTP_STATUS_CONTINUE;
  }
  if (sent) {
    connection.Progressed();
    if (cupsFinishDocument(http, queue.name.constData()) <= IPP_STATUS_OK_EVENTS_COMPLETE) return true;
  }
  failure->reach = connection.Failure(&failure->failure);
  return false;
}

}  // namespace

QString Server::Where() const {
  return host.startsWith('/') ? QString::fromLocal8Bit(host)
                              : QStringLiteral("%1:%2").arg(QString::fromLocal8Bit(host)).arg(port);
}

Server CurrentServer() { return {cupsServer(), ippPort(), cupsEncryption()}; }

Reach Probe(const Server& server, const Cancel& cancel, QString* why) {
  TConnection connection(server, cancel);
  QString text;
  Reach reach = Reach::kAnswers;
  if (connection.Http() == nullptr) {
    reach = connection.Failure(&text);
  } else {
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_DEFAULT);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
    // Any answer will do: "no default queue" too.
    if (!Send(connection, request, "/")) reach = connection.Failure(&text);
  }
  if (why != nullptr) *why = reach == Reach::kAnswers ? QString() : text;
  return reach;
}

QueueState AskQueue(const Server& server, const QString& queue, const Cancel& cancel) {
  TConnection connection(server, cancel);
  return AskOn(connection, QueueName(queue));
}

Submission SubmitPdf(const Server& server, const QString& queue, const QString& title, const Options& options,
                     const QString& pdfFile, const Cancel& cancel) {
  Submission submission;
  QFile pdf(pdfFile);
  if (!pdf.open(QIODevice::ReadOnly)) {
    submission.failure = ReadFailure(pdf);
    return submission;
  }
  const QueueName name(queue);
  TConnection connection(server, cancel);
  const QueueState state = AskOn(connection, name);
  if (!state.refusal.isEmpty()) {
    submission.reach = state.reach;
    submission.failure = state.refusal;
    return submission;
  }
  // As lp does: the destination's own options where the job's do not set them.
  TCupsOptions all;
  for (const auto& [option, value] : options) all.Add(option, value);
  for (const auto& [option, value] : state.options) {
    if (!all.Has(option.constData())) all.Add(option, value);
  }
  const int jobId = CreateJob(connection, name, title, all, &submission);
  if (jobId == 0) return submission;
  if (SendDocument(connection, name, jobId, title, pdf, &submission)) {
    submission.jobId = jobId;
    return submission;
  }
  // Half a job must not print. A server that does not answer would not hear it either.
  if (submission.reach != Reach::kSilent) {
    const Cancel never{false};
    TConnection cleanup(server, never);
    if (cleanup.Http() != nullptr) {
      cleanup.Progressed();
      cupsCancelJob2(cleanup.Http(), name.name.constData(), jobId, 0);
    }
  }
  return submission;
}

}  // namespace printsys

namespace {

// The box shows only for a wait the user would notice.
constexpr int kBoxDelayMs = 400;
constexpr int kDonePollMs = 20;

// What is awaited, and a Cancel the work sees at its next wait. The box stays until the work
// has returned: its Cancel, Escape, its close button and its owner's closing only cancel.
class TPrintWaitBox : public QDialog {
 public:
  TPrintWaitBox(QWidget* owner, const QString& what, printsys::Cancel& cancel)
      : QDialog(owner), cancel_(cancel), text_(new QLabel(what, this)) {
    setObjectName(QStringLiteral("PrintWaitBox"));
    setWindowTitle(QGuiApplication::applicationDisplayName());
    setWindowModality(Qt::ApplicationModal);
    text_->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::rejected, this, &TPrintWaitBox::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(text_);
    layout->addWidget(buttons);
    buttons_ = buttons;
  }

  void reject() override {
    cancel_ = true;
    text_->setText(QStringLiteral("Cancelling..."));
    buttons_->setEnabled(false);
  }

 protected:
  void closeEvent(QCloseEvent* event) override {
    reject();
    event->ignore();
  }

 private:
  printsys::Cancel& cancel_;
  QLabel* text_;
  QDialogButtonBox* buttons_ = nullptr;
};

// Keeps the user's input from the program's windows but the box, as the box's modality
// would, from the start of the wait: the box comes only later.
class TInputBlock : public QObject {
 public:
  explicit TInputBlock(QWidget* box) : box_(box) { QCoreApplication::instance()->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TabletPress:
      case QEvent::TabletRelease:
      case QEvent::DragEnter:
      case QEvent::Drop:
        return !InBox(watched);
      default:
        return false;
    }
  }

 private:
  bool InBox(QObject* watched) const {
    if (!box_) return false;
    if (auto* window = qobject_cast<QWindow*>(watched)) return window == box_->windowHandle();
    auto* widget = qobject_cast<QWidget*>(watched);
    return widget != nullptr && widget->window() == box_;
  }

  QPointer<QWidget> box_;
};

}  // namespace

bool WaitForPrintSystem(QWidget* owner, const QString& what, const std::function<void(const printsys::Cancel&)>& work) {
  if (InClosedWindow(owner)) return false;
  printsys::Cancel cancel{false};
  std::atomic<bool> done{false};
  std::thread worker([&work, &cancel, &done] {
    work(cancel);
    done = true;
  });
  {
    const TWaitCursor hourglass;
    TModalDialog<TPrintWaitBox> box(owner, what, cancel);
    const TInputBlock block(box.get());
    // A window that closes meanwhile rejects the box (cancels), and its deletion waits.
    const TModalLoop modal(box.get());
    QEventLoop loop;
    if (owner != nullptr) QObject::connect(owner, &QObject::destroyed, &loop, [&cancel] { cancel = true; });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&done, &loop] {
      if (done) loop.quit();
    });
    poll.start(kDonePollMs);
    QTimer later;
    later.setSingleShot(true);
    QObject::connect(&later, &QTimer::timeout, &loop, [&box] {
      if (box.get() != nullptr) box->show();
    });
    later.start(kBoxDelayMs);
    if (!done) loop.exec();
  }
  worker.join();
  return !cancel;
}
