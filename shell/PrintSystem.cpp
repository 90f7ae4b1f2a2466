#include "shell/PrintSystem.h"

#include <cups/cups.h>

#include <QPrinter>
#include <cstring>
#include <memory>

namespace {

bool ToQueue(const QPrinter& printer) {
  return printer.outputFormat() == QPrinter::NativeFormat && !printer.printerName().isEmpty();
}

bool LastCallFailed() { return cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE; }

QString LastError() { return QString::fromUtf8(cupsLastErrorString()).trimmed(); }

bool ServerAnswers() {
  http_t* http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 5000, nullptr);
  if (http == nullptr) return false;
  httpClose(http);
  return true;
}

// The reason a queue was given when it was told to refuse jobs; empty when it has none.
QString StateMessage(const char* printerUri) {
  if (printerUri == nullptr) return {};
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printerUri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr, "printer-state-message");
  std::unique_ptr<ipp_t, void (*)(ipp_t*)> response(cupsDoRequest(CUPS_HTTP_DEFAULT, request, "/"), ippDelete);
  if (!response) return {};
  ipp_attribute_t* message = ippFindAttribute(response.get(), "printer-state-message", IPP_TAG_TEXT);
  return message ? QString::fromUtf8(ippGetString(message, 0, nullptr)).trimmed() : QString();
}

}  // namespace

QString QueueRefusal(const QPrinter& printer) {
  if (!ToQueue(printer)) return {};
  // Qt names an instance of a queue "queue/instance".
  const QByteArray full = printer.printerName().toLocal8Bit();
  const qsizetype slash = full.indexOf('/');
  const QByteArray name = slash < 0 ? full : full.left(slash);
  const QByteArray instance = slash < 0 ? QByteArray() : full.mid(slash + 1);
  cups_dest_t* dest =
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), instance.isEmpty() ? nullptr : instance.constData());
  if (dest == nullptr) {
    // Asking for a queue of a print system that is down says only that the queue is unknown.
    if (!ServerAnswers()) {
      return QStringLiteral("The print system cannot be reached (%1): %2.")
          .arg(QString::fromLocal8Bit(cupsServer()), LastError());
    }
    return LastError();
  }
  QString why;
  const char* accepting = cupsGetOption("printer-is-accepting-jobs", dest->num_options, dest->options);
  if (accepting != nullptr && std::strcmp(accepting, "false") == 0) {
    const QString reason = StateMessage(cupsGetOption("printer-uri-supported", dest->num_options, dest->options));
    why = reason.isEmpty() ? QStringLiteral("The printer does not accept jobs.")
                           : QStringLiteral("The printer does not accept jobs: %1").arg(reason);
  }
  cupsFreeDests(1, dest);
  return why;
}

QString JobRefusal(const QPrinter& printer) {
  if (!ToQueue(printer)) return {};
  // Qt's print engine hands the document to the print system as its document ends, on this
  // thread, and drops the answer: the last call's status is that answer.
  return LastCallFailed() ? LastError() : QString();
}
