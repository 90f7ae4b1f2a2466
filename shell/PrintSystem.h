// What the print system says of a printer queue and of the job handed to it. Qt's printing
// says nothing when the print system refuses a job: a refused, deleted or unreachable queue
// would lose the print without a word.
#pragma once

#include <QString>

class QPrinter;

// Why the print system would not take a job for the printer now: it cannot be reached, the
// queue does not exist or does not accept jobs. Empty when it would, and for a file.
QString QueueRefusal(const QPrinter& printer);
// Right after a document ended on the printer: why the print system did not take it.
// Empty when it did, and for a file.
QString JobRefusal(const QPrinter& printer);
