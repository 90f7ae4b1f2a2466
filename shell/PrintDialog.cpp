#include "shell/PrintDialog.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QPagedPaintDevice>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrintEngine>
#include <QPrinter>
#include <QPrinterInfo>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTemporaryFile>
#include <algorithm>

#include "shell/Boxes.h"
#include "shell/ModalLoop.h"

namespace {

constexpr int kPdfResolution = 600;
// About the unprintable edges of a laser printer: what the report's A4 geometry assumes.
constexpr double kPdfMarginMm = 5.0;
// Where Qt's printer keeps the options its properties dialog gave the queue, as name and
// value in turn.
constexpr auto kCupsOptions = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);

// The PDF file every print goes to without a dialog; empty when none.
QString FixedPdfFile() { return qEnvironmentVariable("KORVANEX_PRINT_TO_PDF"); }

PrintDialogHook& Hook() {
  static PrintDialogHook hook;
  return hook;
}

std::shared_ptr<QPrinter>& Choice() {
  // Never destroyed: the printing back end must not be torn down after the application.
  // Empty until made: making it asks the print system.
  static auto* choice = new std::shared_ptr<QPrinter>();
  return *choice;
}

// A new printer that the dialog shows as the choice stands: the same printer or file, paper
// and resolution. A printer removed from the print system leaves the new one on the
// system's default.
std::shared_ptr<QPrinter> CopyOfChoice() {
  const QPrinter& chosen = GlobalPrinter();
  auto copy = std::make_shared<QPrinter>(QPrinter::HighResolution);
  if (chosen.outputFormat() == QPrinter::NativeFormat) {
    if (!QPrinterInfo::availablePrinterNames().contains(chosen.printerName())) return copy;
    copy->setPrinterName(chosen.printerName());
  } else {
    copy->setOutputFormat(QPrinter::PdfFormat);
    copy->setOutputFileName(chosen.outputFileName());
    copy->setResolution(chosen.resolution());
  }
  copy->setPageLayout(chosen.pageLayout());
  copy->setColorMode(chosen.colorMode());
  copy->setDuplex(chosen.duplex());
  return copy;
}

// The dialog's copies, collation and page order: the print engines draw every page once, in
// order, and a PDF file would not repeat them.
void HideCopies(QPrintDialog& dialog) {
  auto* copies = dialog.findChild<QSpinBox*>(QStringLiteral("copies"));
  if (copies == nullptr || copies->parentWidget() == nullptr) return;
  copies->parentWidget()->hide();
  // The tab that held them and the page range then shows nothing.
  auto* tabs = dialog.findChild<QTabWidget*>(QStringLiteral("tabs"));
  auto* tab = dialog.findChild<QWidget*>(QStringLiteral("copiesTab"));
  if (tabs != nullptr && tab != nullptr && tabs->indexOf(tab) >= 0) tabs->removeTab(tabs->indexOf(tab));
}

// Hides the orientation of every page set-up the dialog shows, its properties' included,
// which Qt makes only when they are asked for.
class HideOrientation : public QObject {
 public:
  explicit HideOrientation(QWidget& dialog) : dialog_(dialog) { qApp->installEventFilter(this); }
  ~HideOrientation() override { qApp->removeEventFilter(this); }
  HideOrientation(const HideOrientation&) = delete;
  HideOrientation& operator=(const HideOrientation&) = delete;

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
      auto* window = static_cast<QWidget*>(watched);
      if (window->isWindow() && OwnedByDialog(window)) Hide(*window);
    }
    return false;
  }

 private:
  // The dialog's own windows: isAncestorOf() stops at a window.
  bool OwnedByDialog(const QWidget* window) const {
    for (const QWidget* w = window; w != nullptr; w = w->parentWidget()) {
      if (w == &dialog_) return true;
    }
    return false;
  }

  static void Hide(QWidget& window) {
    for (auto* portrait : window.findChildren<QRadioButton*>(QStringLiteral("portrait"))) {
      if (portrait->parentWidget() != nullptr) portrait->parentWidget()->hide();
    }
  }

  QWidget& dialog_;
};

// The user's own default destination, as libcups finds it: LPDEST, PRINTER, then the
// user's lpoptions. Qt's default printer drops its instance ("queue/instance"), and with it
// the options the instance was saved with.
QString UserDefaultDestination() {
  for (const char* variable : {"LPDEST", "PRINTER"}) {
    const QString value = qEnvironmentVariable(variable).trimmed();
    if (!value.isEmpty() && value != QLatin1String("lp")) return value;
  }
  QFile options(QDir::home().filePath(QStringLiteral(".cups/lpoptions")));
  if (!options.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  while (!options.atEnd()) {
    const QList<QByteArray> words = options.readLine().simplified().split(' ');
    if (words.size() >= 2 && words[0].toLower() == "default") return QString::fromLocal8Bit(words[1]);
  }
  return {};
}

// The queue's own paper, as its driver or the user's saved options give it: Qt starts
// every printer on A4 when the queue offers A4.
void TakeQueuePaper(QPrinter& printer) {
  const QPageSize paper = QPrinterInfo(printer).defaultPageSize();
  if (paper.isValid() && paper.id() != printer.pageLayout().pageSize().id()) printer.setPageSize(paper);
}

QString DuplexKeyword(QPrinter::DuplexMode duplex, QPageLayout::Orientation orientation) {
  switch (duplex) {
    case QPrinter::DuplexNone: return QStringLiteral("one-sided");
    case QPrinter::DuplexLongSide: return QStringLiteral("two-sided-long-edge");
    case QPrinter::DuplexShortSide: return QStringLiteral("two-sided-short-edge");
    case QPrinter::DuplexAuto:
      return orientation == QPageLayout::Portrait ? QStringLiteral("two-sided-long-edge")
                                                  : QStringLiteral("two-sided-short-edge");
  }
  return {};
}

// Whether the PDF file was written whole: Qt's writer says nothing of a full disk, which
// leaves a file cut short, without its end-of-file mark.
bool WrittenWhole(const QString& pdf) {
  QFile file(pdf);
  if (!file.open(QIODevice::ReadOnly) || file.size() == 0) return false;
  constexpr qint64 kTail = 1024;
  file.seek(std::max<qint64>(0, file.size() - kTail));
  return file.read(kTail).contains("%%EOF");
}

void Spool(QPdfWriter& writer, const TPrintTarget& target, const QString& docName) {
  writer.setResolution(target.resolution);
  writer.setPageLayout(target.layout);
  writer.setTitle(docName);
  writer.setCreator(QApplication::applicationName());
}

}  // namespace

void SetPrintDialogHook(PrintDialogHook hook) { Hook() = std::move(hook); }

QString TPrintTarget::Name() const {
  return ToQueue() ? queue : QDir::toNativeSeparators(file);
}

QPrinter& GlobalPrinter() { return *SharedGlobalPrinter(); }

std::shared_ptr<QPrinter> SharedGlobalPrinter() {
  if (!Choice()) Choice() = InitialGlobalPrinter();
  return Choice();
}

bool PrinterChosen() { return Choice() != nullptr; }

std::shared_ptr<QPrinter> InitialGlobalPrinter() {
  auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
  if (printer->outputFormat() == QPrinter::NativeFormat) {
    const QString instance = UserDefaultDestination();
    if (instance.contains(QLatin1Char('/')) && QPrinterInfo::availablePrinterNames().contains(instance)) {
      printer->setPrinterName(instance);
    }
    TakeQueuePaper(*printer);
  } else {
    printer->setPageSize(QPageSize(QPageSize::A4));
  }
  printer->setPageOrientation(QPageLayout::Portrait);
  return printer;
}

void SetGlobalPrinter(std::shared_ptr<QPrinter> printer) {
  Choice() = std::move(printer);
}

bool EnsurePrinterChoice(QWidget* owner, bool forDialog, bool* made) {
  if (made != nullptr) *made = false;
  if (!forDialog) {
    if (!FixedPdfFile().isEmpty()) return true;
    // A choice made asks nothing more here: its queue is asked off the window's thread.
    if (PrinterChosen()) return true;
  }
  const printsys::Server server = printsys::CurrentServer();
  printsys::Reach reach = printsys::Reach::kAnswers;
  QString why;
  const bool waited = WaitForPrintSystem(owner, QStringLiteral("Waiting for the print system (%1)...").arg(server.Where()),
                                         [&](const printsys::Cancel& cancel) { reach = printsys::Probe(server, cancel, &why); });
  if (!waited || reach == printsys::Reach::kCancelled) return false;
  if (reach == printsys::Reach::kSilent) {
    ShowErrorBox(owner, why);
    return false;
  }
  // Nothing listening on this machine's own socket is a machine without a print system,
  // where a PDF file is the way; a server named elsewhere that cannot be reached is told.
  if (reach == printsys::Reach::kAbsent && !server.host.startsWith('/')) {
    ShowBox(BoxKind::Message, owner, why + QStringLiteral("\r\nOnly a PDF file can be printed."));
  }
  if (!PrinterChosen()) {
    Choice() = InitialGlobalPrinter();
    if (made != nullptr) *made = true;
  }
  return true;
}

bool ChooseGlobalPrinter(QWidget* owner, const QString& docName, bool portraitOnly) {
  if (!EnsurePrinterChoice(owner, true)) return false;
  std::shared_ptr<QPrinter> printer = CopyOfChoice();
  // The dialog proposes a PDF file named after the document, and a name holding the
  // slashes of a date would name folders that do not exist.
  printer->setDocName(SafeFileName(docName));
  if (printer->outputFormat() == QPrinter::PdfFormat && printer->outputFileName().isEmpty()) {
    // No printer installed: printing to a file is the default, into the home folder.
    printer->setOutputFileName(ProposedPdfFile(docName));
  }
  if (!ShowPrintDialog(owner, *printer, portraitOnly)) return false;
  SetGlobalPrinter(std::move(printer));
  return true;
}

TPrintTarget TargetOf(const QPrinter& printer) {
  TPrintTarget target;
  if (printer.outputFormat() == QPrinter::NativeFormat) {
    target.queue = printer.printerName();
  } else {
    target.file = printer.outputFileName();
  }
  target.layout = printer.pageLayout();
  target.resolution = printer.resolution();
  if (!target.ToQueue()) return target;
  target.options.append(qMakePair(QByteArray("media"), target.layout.pageSize().key().toUtf8()));
  target.options.append(qMakePair(QByteArray("sides"), DuplexKeyword(printer.duplex(), target.layout.orientation()).toUtf8()));
  // const_cast: Qt's printer hands out its engine only to a caller that may change it.
  const QStringList cups =
      const_cast<QPrinter&>(printer).printEngine()->property(kCupsOptions).toStringList();
  for (qsizetype i = 0; i + 1 < cups.size(); i += 2) {
    const QByteArray name = cups.at(i).toUtf8();
    const QByteArray value = cups.at(i + 1).toUtf8();
    auto same = std::find_if(target.options.begin(), target.options.end(),
                             [&name](const auto& option) { return option.first == name; });
    if (same != target.options.end()) {
      same->second = value;
    } else {
      target.options.append(qMakePair(name, value));
    }
  }
  return target;
}

TPrintTarget CurrentTarget() {
  const QString file = FixedPdfFile();
  if (file.isEmpty() && PrinterChosen()) return TargetOf(GlobalPrinter());
  TPrintTarget target;
  target.file = file;
  target.layout = PdfPageLayout();
  target.resolution = kPdfResolution;
  return target;
}

QPageLayout PdfPageLayout() {
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                     QMarginsF(kPdfMarginMm, kPdfMarginMm, kPdfMarginMm, kPdfMarginMm), QPageLayout::Millimeter);
}

int PdfResolution() { return kPdfResolution; }

bool ShowPrintDialog(QWidget* owner, QPrinter& printer, bool portraitOnly) {
  if (Hook()) return Hook()(printer);
  TModalDialog<QPrintDialog> dialog(&printer, owner);
  dialog->setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
  HideCopies(*dialog);
  std::unique_ptr<HideOrientation> hidden;
  if (portraitOnly) hidden = std::make_unique<HideOrientation>(*dialog);
  return dialog.Exec() == QDialog::Accepted;
}

QString PrintFailureText(const TPrintTarget& target, const QString& reason) {
  QString text = target.ToQueue() ? QStringLiteral("Unable to print on %1.").arg(target.queue)
                                  : QStringLiteral("Unable to print to the file\r\n%1").arg(target.Name());
  if (!reason.isEmpty()) text += QStringLiteral("\r\n") + reason;
  return text;
}

void PrintToPdf(QPrinter& printer, const QString& file) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(file);
  printer.setResolution(kPdfResolution);
  printer.setFullPage(false);
  printer.setPageLayout(PdfPageLayout());
}

QString SafeFileName(const QString& text) {
  QString name;
  name.reserve(text.size());
  for (QChar c : text) {
    name += c.isLetterOrNumber() || c == QLatin1Char(' ') || c == QLatin1Char('-') || c == QLatin1Char('_')
                ? c
                : QLatin1Char('-');
  }
  name = name.trimmed();
  return name.isEmpty() ? QStringLiteral("print") : name;
}

QString ProposedPdfFile(const QString& docName) {
  return QDir::home().filePath(SafeFileName(docName) + QStringLiteral(".pdf"));
}

TPrintJob::TPrintJob(QWidget* owner, TPrintTarget target, QString docName)
    : owner_(owner), target_(std::move(target)), docName_(std::move(docName)) {}

TPrintJob::~TPrintJob() { Abort(); }

bool TPrintJob::Start() {
  failure_.clear();
  cancelled_ = false;
  if (target_.ToQueue()) {
    const printsys::Server server = printsys::CurrentServer();
    printsys::QueueState state;
    const bool waited =
        WaitForPrintSystem(owner_, QStringLiteral("Asking the print system (%1) about %2...").arg(server.Where(), target_.queue),
                           [&](const printsys::Cancel& cancel) { state = printsys::AskQueue(server, target_.queue, cancel); });
    if (!waited || state.reach == printsys::Reach::kCancelled) {
      cancelled_ = true;
      return false;
    }
    if (!state.refusal.isEmpty()) {
      failure_ = PrintFailureText(target_, state.refusal);
      return false;
    }
    stopped_ = state.stopped;
    stoppedReason_ = state.stoppedReason;
    spool_ = std::make_unique<QTemporaryFile>(QDir::temp().filePath(QStringLiteral("korvanex-XXXXXX.pdf")));
    if (!spool_->open()) {
      failure_ = PrintFailureText(target_, QStringLiteral("%1: %2").arg(spool_->fileName(), spool_->errorString()));
      spool_.reset();
      return false;
    }
    spool_->close();
    writer_ = std::make_unique<QPdfWriter>(spool_->fileName());
  } else {
    writer_ = std::make_unique<QPdfWriter>(target_.file);
  }
  Spool(*writer_, target_, docName_);
  return true;
}

QPagedPaintDevice& TPrintJob::Device() { return *writer_; }

bool TPrintJob::Finish() {
  failure_.clear();
  cancelled_ = false;
  if (!writer_) return true;
  writer_.reset();
  const QString pdf = spool_ ? spool_->fileName() : target_.file;
  if (!WrittenWhole(pdf)) {
    failure_ = PrintFailureText(target_);
    Abort();
    return false;
  }
  if (!spool_) return true;
  const printsys::Server server = printsys::CurrentServer();
  printsys::Submission submitted;
  const bool waited = WaitForPrintSystem(
      owner_, QStringLiteral("Handing the print to the print system (%1)...").arg(server.Where()),
      [&](const printsys::Cancel& cancel) {
        submitted = printsys::SubmitPdf(server, target_.queue, docName_, target_.options, pdf, cancel);
      });
  spool_.reset();
  if (!waited || submitted.reach == printsys::Reach::kCancelled) {
    cancelled_ = true;
    return false;
  }
  if (submitted.jobId == 0) {
    failure_ = PrintFailureText(target_, submitted.failure);
    return false;
  }
  jobId_ = submitted.jobId;
  if (stopped_) {
    QString text = QStringLiteral("The printer %1 is stopped").arg(target_.queue);
    text += stoppedReason_.isEmpty() ? QStringLiteral(".") : QStringLiteral(": %1").arg(stoppedReason_);
    text += QStringLiteral("\r\nThe print (job %1) waits in its queue until the printer is started again.").arg(jobId_);
    ShowBox(BoxKind::Message, owner_, text);
  }
  return true;
}

void TPrintJob::Abort() {
  if (!writer_ && !spool_) return;
  writer_.reset();
  // A PDF file drawn in part must not be taken for a whole one.
  if (!spool_ && !target_.file.isEmpty()) QFile::remove(target_.file);
  spool_.reset();
}

bool PrintDocument(QWidget* owner, const QString& docName, const std::function<void(QPagedPaintDevice&)>& paint) {
  TPrintTarget target = CurrentTarget();
  if (FixedPdfFile().isEmpty()) {
    if (!ChooseGlobalPrinter(owner, docName)) return false;
    target = TargetOf(GlobalPrinter());
  }
  TPrintJob job(owner, target, docName);
  bool done = job.Start();
  if (done) {
    TWaitCursor wait;
    try {
      paint(job.Device());
    } catch (...) {
      job.Abort();
      throw;
    }
    done = job.Finish();
  }
  if (done) return true;
  if (!job.Cancelled()) ShowErrorBox(owner, job.Failure());
  return false;
}
