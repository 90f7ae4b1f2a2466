/*
 * Holds the core that every protocol engine shares, all working on one TProtocolData record: its
 * life cycle, file search and file lists, starting and stopping a transfer on the port's
 * dispatcher, status and finish reports to the protocol window, block checks, octal and time-stamp
 * conversions, and the default buffered file reader and writer. apInitProtocolData builds the
 * record and installs hooks that turn status, log, next-file and accept requests into messages to
 * ProtocolWindow. apStartProtocol opens the dispatcher, adds the triggers, stores the record in
 * the dispatcher's data slot 1 and runs PrepProc and the first state step under DataLock.
 * apSignalFinish then tears down and posts the finish, and apDoneProtocol frees the record. The
 * engines read and write files only through the six hooks set by apResetReadWriteHooks.
 */
#include "serial/protocol/SwAbsPcl.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <new>

#include "serial/core/SlConst.h"
#include "serial/core/SlStrMap.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"

namespace {

// The finish or error code used when the port gives no dispatcher at the start and when a block is
// read or written with no open work file.
constexpr std::int32_t ecFileNotOpen = -103;

// The record's address travels as lParam so that the window's handler can reach the record the
// message came from.
std::intptr_t RecordParam(PProtocolData P) { return reinterpret_cast<std::intptr_t>(P); }

// A negative code travels in wParam as its 32-bit two's complement.
std::uintptr_t CodeParam(std::int32_t code) {
  // For example, -5 goes as 0xFFFFFFFB; the receiver casts it back to a 32-bit signed value.
  return static_cast<std::uintptr_t>(static_cast<std::uint32_t>(code));
}

bool SendToWindow(PProtocolData P, std::uint32_t msg, std::uintptr_t wParam, std::intptr_t lParam,
                  std::intptr_t* result) {
  // Without a protocol window nothing is sent, and callers read false as "no answer".
  if (P->ProtocolWindow == 0) return false;
  // Waits at most ProtocolSendTimeoutMs for the window; a non-null result receives the window's
  // answer.
  return SendMessageTimeout(P->ProtocolWindow, msg, wParam, lParam, ProtocolSendTimeoutMs, result);
}

TSioBaseDispatcher* OpenDispatcher(PProtocolData P) {
  // Null when there is no port or its Open() is false; the transfer then cannot run.
  if (P->ComPort == nullptr || !P->ComPort->Open()) return nullptr;
  return P->ComPort->Dispatcher();
}

// The dispatcher the transfer runs on, else the open port's.
TSioBaseDispatcher* ActiveDispatcher(PProtocolData P) {
  if (P->Dispatcher != nullptr) return P->Dispatcher;
  return OpenDispatcher(P);
}

void FreeFileBuffer(PProtocolData P) { P->FileBuffer = nullptr; }

void CloseWorkFile(PProtocolData P) {
  // -1 marks "no work file", so a second call closes nothing.
  if (P->WorkFile >= 0) ::close(P->WorkFile);
  P->WorkFile = -1;
}

// Must be called straight after the failing call, before anything else can change errno.
std::int32_t LastFileError() { return SioFileErrorCode(errno); }

std::uint32_t FileDateOf(int fd) {
  struct stat st {};
  // 0 stands for "no date" when fstat fails.
  if (::fstat(fd, &st) != 0) return 0;
  return apPackDosDate(st.st_mtime);
}

// Writes all of count bytes at offset; 0, or the code to report.
std::int32_t WriteAt(PProtocolData P, const std::uint8_t* data, std::int32_t count, std::int32_t offset) {
  // With nothing to write, RTS is left as it is.
  if (count <= 0) return 0;
  // With apRTSLowForWrite on, RTS is held low for the whole write and raised again afterwards,
  // also after a failure.
  TSioBaseDispatcher* d = apOptionsAreOn(P, apRTSLowForWrite) ? ActiveDispatcher(P) : nullptr;
  if (d != nullptr) d->SetRts(false);
  std::int32_t result = 0;
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::pwrite(P->WorkFile, data + done, static_cast<std::size_t>(count - done),
                               static_cast<off_t>(offset) + done);
    if (n < 0) {
      // A write interrupted by a signal is retried at the same position.
      if (errno == EINTR) continue;
      result = errno == ENOSPC ? ecDiskFull : LastFileError();
      break;
    }
    // A write that takes no bytes would loop for ever; it is reported as a full disk.
    if (n == 0) {
      result = ecDiskFull;
      break;
    }
    done += static_cast<std::int32_t>(n);
  }
  if (d != nullptr) d->SetRts(true);
  return result;
}

// Reads up to count bytes at offset; the count read, or a negative code.
std::int32_t ReadAt(int fd, std::uint8_t* data, std::int32_t count, std::int32_t offset) {
  // A short count means end of file. A failure before any byte is read returns a negative code,
  // even when an earlier chunk has already been read.
  std::int32_t done = 0;
  while (done < count) {
    const ssize_t n = ::pread(fd, data + done, static_cast<std::size_t>(count - done),
                              static_cast<off_t>(offset) + done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastFileError();
    }
    if (n == 0) break;
    done += static_cast<std::int32_t>(n);
  }
  return done;
}

// The wildcards of a mask are "*" and "?"; a name with neither is taken literally.
bool HasWildcards(const std::string& mask) { return mask.find_first_of("*?") != std::string::npos; }

// Drops the names and the position, so the next apNextFileMask finds nothing until a new search
// starts.
void CloseSearch(PProtocolData P) { P->SearchRec = TProtocolSearch{}; }

// The failure statuses and the finish codes they stand for, read both ways.
struct FailurePair {
  std::int32_t status;
  std::int32_t code;
};
// One table for both directions: FailureStatus maps a code to a status, CodeOfStatus maps a status
// to a code, and apIsFailureStatus tests membership.
constexpr FailurePair kFailurePairs[] = {
    {psFileRejected, ecFileRejected},       {psCantWriteFile, ecCantWriteFile},
    {psTimeout, ecTimeout},                 {psProtocolError, ecProtocolError},
    {psCancelRequested, ecCancelRequested}, {psSequenceError, ecSequenceError},
    {psAbortNoCarrier, ecAbortNoCarrier},   {psAbort, ecProtocolAbort},
};

// The status a failed transfer ends with: the one its code stands for, else "Error in
// protocol"; a status that already tells of a failure stays.
void FailureStatus(PProtocolData P) {
  // Nothing changes on success, or when the status already names a failure, such as psTimeout set
  // by the engine itself.
  if (P->ProtocolError == 0 || apIsFailureStatus(P->ProtocolStatus)) return;
  // A code missing from the table, such as a file-system error, leaves psProtocolError; ecTimeout,
  // for example, becomes psTimeout.
  P->ProtocolStatus = psProtocolError;
  for (const FailurePair& pair : kFailurePairs) {
    if (pair.code == P->ProtocolError) P->ProtocolStatus = pair.status;
  }
}

// The finish code a failure status stands for; none for any other status.
void CodeOfStatus(PProtocolData P) {
  // A status outside the table leaves ProtocolError as it is, so psOK keeps 0.
  for (const FailurePair& pair : kFailurePairs) {
    if (pair.status == P->ProtocolStatus) P->ProtocolError = pair.code;
  }
}

std::uint16_t ListCapacity(const std::uint8_t* list) {
  // The first two bytes of a file list hold its total size, low byte first: 0x20 0x00 is 32 bytes.
  return static_cast<std::uint16_t>(list[0] | (list[1] << 8));
}

const std::uint32_t* CrcTable() {
  // The table is built once, on first use; the language makes that initialisation happen only once
  // across threads.
  static const auto table = [] {
    static std::uint32_t t[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i << 8;
      // CRC-16 with polynomial 0x1021, most significant bit first.
      for (int b = 0; b < 8; ++b) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
      t[i] = crc & 0xFFFF;
    }
    return t;
  }();
  return table;
}

const std::uint32_t* Crc32Table() {
  static const auto table = [] {
    static std::uint32_t t[256];
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t crc = i;
      // Reflected CRC-32 with polynomial 0xEDB88320, least significant bit first.
      for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
      t[i] = crc;
    }
    return t;
  }();
  return table;
}

}  // namespace

// ---- Record life cycle ---------------------------------------------------------------

std::int32_t apInitProtocolData(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options) {
  // Allocation failure is reported as ecOutOfMemory instead of throwing; P is then null.
  P = new (std::nothrow) TProtocolData();
  if (P == nullptr) return ecOutOfMemory;
  P->ComPort = ComPort;
  P->Flags = Options;
  P->WriteFailAction = wfWriteRename;
  P->UpcaseFileNames = true;
  // An open port gives 10 bits per character: 9600 baud gives 960 characters per second.
  // apSetActualBPS refines this from the line settings.
  P->ActCPS = (ComPort != nullptr && ComPort->Open()) ? ComPort->Baud() / 10 : 0;
  apCopyName(P->SearchMask, "*.*");
  // These default hooks reach the user only through ProtocolWindow; an engine may replace them.
  P->ShowStatus = apMsgStatus;
  P->LogFile = apMsgLog;
  P->NextFile = apMsgNextFile;
  P->AcceptFile = apMsgAcceptFile;
  apResetReadWriteHooks(P);
  return ecOK;
}

void apDoneProtocol(PProtocolData& P) {
  if (P == nullptr) return;
  {
    // A state routine that has just posted the finish may still be leaving the lock.
    std::lock_guard guard(P->DataLock);
  }
  // The work file is closed here because apStopProtocol may not have run.
  CloseWorkFile(P);
  delete P;  // with its buffers
  P = nullptr;
}

void apAssignProtocolData(PProtocolData Dest, const TProtocolData& Source) {
  // Self-assignment would close the record's own file and then copy the closed state, so it is
  // skipped.
  if (Dest == &Source) return;
  CloseWorkFile(Dest);
  *Dest = Source;  // the lock stays Dest's own; Dest's buffers are freed, none taken
  // These fields belong to a running transfer. Copying them would let two records share one
  // descriptor, one search, one dispatcher slot and one handler.
  Dest->WorkFile = -1;
  Dest->FileOpen = false;
  Dest->SearchRec = TProtocolSearch{};
  Dest->Dispatcher = nullptr;
  Dest->ProcHandlerId = 0;
  Dest->InProgress = 0;
}

void apResetReadWriteHooks(PProtocolData P) {
  // Restores the buffered default file access; engines that read or write their own way replace
  // some of these hooks.
  P->PrepareReading = aapPrepareReading;
  P->ReadProtocolBlock = aapReadProtocolBlock;
  P->FinishReading = aapFinishReading;
  P->PrepareWriting = aapPrepareWriting;
  P->WriteProtocolBlock = aapWriteProtocolBlock;
  P->FinishWriting = aapFinishWriting;
}

void apSetProtocolWindow(PProtocolData P, HWND Window) { P->ProtocolWindow = Window; }
void apSetProtocolPort(PProtocolData P, TSioCustomComPort* ComPort) { P->ComPort = ComPort; }

// ---- File lists and search -----------------------------------------------------------

void apSetFileList(PProtocolData P, std::uint8_t* List) { P->FileList = List; }

std::int32_t apMakeFileList(PProtocolData, std::uint8_t*& List, std::uint16_t Size) {
  // A list needs its two size bytes and at least one byte for the text's terminator.
  if (Size < 3) return ecBadArgument;
  // Zero-filled, so the text starts empty.
  List = new std::uint8_t[Size]();
  List[0] = static_cast<std::uint8_t>(Size & 0xFF);
  List[1] = static_cast<std::uint8_t>(Size >> 8);
  return ecOK;
}

void apDisposeFileList(PProtocolData P, std::uint8_t*& List) {
  // Detaches the list from the record when the record still points at it, so the record keeps no
  // freed pointer.
  if (P != nullptr && P->FileList == List) P->FileList = nullptr;
  delete[] List;
  List = nullptr;
}

std::int32_t apAddFileToList(PProtocolData, std::uint8_t* List, const std::string& Name) {
  const std::uint16_t capacity = ListCapacity(List);
  // A capacity of 3 leaves room only for the terminator, so no name fits.
  if (capacity <= 3) return ecBadArgument;
  std::uint8_t* text = List + 2;
  const std::uint32_t room = capacity - 2u;
  // The terminator is looked for only inside the list's own room; a list without one is reported
  // as bad.
  const auto* end = static_cast<const std::uint8_t*>(std::memchr(text, 0, room));
  if (end == nullptr) return ecBadFileList;
  const auto used = static_cast<std::uint32_t>(end - text);
  const std::uint32_t separator = used > 0 ? 1 : 0;
  // With capacity 16 (room 14) and "a.txt" stored, adding "b.bin" needs 5+1+5+1 = 12 bytes and
  // fits; a further "c.bin" would need 11+1+5+1 = 18 and gets ecOutOfMemory.
  if (used + separator + Name.size() + 1 > room || capacity < Name.size() + 1) return ecOutOfMemory;
  std::uint8_t* at = text + used;
  if (separator != 0) *at++ = ';';
  std::memcpy(at, Name.data(), Name.size());
  at[Name.size()] = 0;
  return ecOK;
}

bool apNextFileMask(PProtocolData P, char* FName) {
  FName[0] = 0;
  // The mask is split into a folder part and a file-name pattern; an empty folder means the
  // current directory.
  const std::string mask = P->SearchMask;
  if (mask.empty()) {
    apProtocolError(P, ecNoSearchMask);
    return false;
  }
  const std::string folder = JustPathnameZ(mask);
  const std::string pattern = JustFilenameZ(mask);
  // The first call after apStartProtocol builds the whole sorted list of names; every later call
  // only hands out the next one.
  if (P->FindFirstPending) {
    CloseSearch(P);
    std::vector<std::string> names;
    if (!HasWildcards(pattern)) {
      // No wildcards: the mask names one file, taken literally.
      struct stat st {};
      // Only a regular file counts. A literal name that is missing, or that is a directory, leaves
      // the list empty and ends in ecNoMatchingFiles, unless the folder itself is missing.
      if (::stat(mask.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        names.push_back(pattern);
      } else if (!folder.empty() && ::stat(folder.c_str(), &st) != 0) {
        apProtocolError(P, ecDirNotFound);
        return false;
      }
    } else {
      // "*.*" means every file, as it did where the mask syntax comes from.
      const std::string glob = pattern == "*.*" ? "*" : pattern;
      DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
      if (dir == nullptr) {
        apProtocolError(P, (errno == ENOENT || errno == ENOTDIR) ? ecDirNotFound : LastFileError());
        return false;
      }
      while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        // fnmatch without flags, so "*" also matches names that begin with a dot.
        if (::fnmatch(glob.c_str(), name.c_str(), 0) != 0) continue;
        struct stat st {};
        const std::string full = folder.empty() ? name : AddBackSlashZ(folder) + name;
        if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
      }
      ::closedir(dir);
      // Byte-wise sort, so files are sent in a fixed order whatever order the directory returns.
      std::sort(names.begin(), names.end());
    }
    if (names.empty()) {
      apProtocolError(P, ecNoMatchingFiles);
      return false;
    }
    P->SearchRec.Open = true;
    P->SearchRec.Names = std::move(names);
    P->SearchRec.Index = 0;
    P->FindFirstPending = false;
  }
  // Once the names are used up, the search is closed, and later calls also return false.
  if (!P->SearchRec.Open || P->SearchRec.Index >= P->SearchRec.Names.size()) {
    CloseSearch(P);
    return false;
  }
  const std::string& found = P->SearchRec.Names[P->SearchRec.Index++];
  // The returned name keeps the mask's folder part; longer results are cut by apCopyName.
  apCopyName(FName, folder.empty() ? found : AddBackSlashZ(folder) + found);
  return true;
}

bool apNextFileList(PProtocolData P, char* FName) {
  FName[0] = 0;
  if (P->FileList == nullptr) return false;
  const std::uint16_t capacity = ListCapacity(P->FileList);
  // FileListIndex is set to 2 by apStartProtocol. For "a.txt;b.bin" the first call returns "a.txt"
  // and leaves the index at 8, the second returns "b.bin" with the index at the terminator (13),
  // and the third returns false.
  std::uint32_t at = P->FileListIndex < 2 ? 2 : P->FileListIndex;
  if (at >= capacity || P->FileList[at] == 0) return false;
  std::string name;
  while (at < capacity && P->FileList[at] != 0 && P->FileList[at] != ';') {
    // A name of MaxFileListName characters or more ends the list with ecBadFileList instead of
    // being cut.
    if (name.size() >= MaxFileListName) {
      apProtocolError(P, ecBadFileList);
      return false;
    }
    name.push_back(static_cast<char>(P->FileList[at++]));
  }
  // The separator is stepped over so that the next call starts on the next name.
  if (at < capacity && P->FileList[at] == ';') ++at;
  P->FileListIndex = at;
  apCopyName(FName, name);
  // An empty entry, as in "a;;b", returns false and so ends the list.
  return !name.empty();
}

// ---- Queries and settings ------------------------------------------------------------

std::int32_t apGetBytesTransferred(PProtocolData P) {
  TSioBaseDispatcher* d = ActiveDispatcher(P);
  if (d == nullptr) return 0;
  const std::int32_t waiting = d->OutBuffUsed();
  // Data still waiting in the output buffer has been counted as transferred but has not left yet.
  // Less than one block waiting, or an unknown block length, keeps the plain count.
  if (waiting < static_cast<std::int32_t>(P->BlockLen) || P->BlockLen == 0) return P->BytesTransferred;
  // Example: 2048 counted, 1100 bytes waiting, BlockLen 1024, Overhead 5 gives 2048 + 1·5 − 1100 =
  // 953. The whole blocks' overhead bytes in the buffer are not file data, so they are added back.
  const std::int32_t total = P->BytesTransferred +
                             (waiting / static_cast<std::int32_t>(P->BlockLen)) * static_cast<std::int32_t>(P->Overhead) -
                             waiting;
  return std::max(total, 0);
}

std::int32_t apGetBytesRemaining(PProtocolData P) {
  return std::max(P->FileLength - apGetBytesTransferred(P), 0);
}

bool apSupportsBatch(PProtocolData P) { return P->BatchProtocol; }
std::int32_t apGetInitialFilePos(PProtocolData P) { return P->InitialPosition; }

std::int32_t apEstimateTransferSecs(PProtocolData P, std::int32_t Bytes) {
  // Zero bytes, and any zero rate below, give 0 instead of dividing by zero.
  if (Bytes == 0) return 0;
  const std::int64_t cps = P->ActCPS;
  // The turn-around delay is turned into the characters that could have been sent meanwhile, then
  // added to the block and its overhead to give the cost of one block.
  const std::int64_t denominator = static_cast<std::int64_t>(P->TurnDelay) * cps / 1000 + P->BlockLen + P->Overhead;
  if (denominator <= 0) return 0;
  // Example: ActCPS 960, TurnDelay 0, BlockLen 1024, Overhead 5 give efficiency 102400/1029 = 99,
  // a rate of 950 characters per second, and 95000 bytes take 100 seconds.
  const std::int64_t efficiency = static_cast<std::int64_t>(P->BlockLen) * 100 / denominator;
  const std::int64_t rate = cps * efficiency / 100;
  if (rate <= 0) return 0;
  return static_cast<std::int32_t>(Bytes / rate);
}

std::uint32_t apGetProtocolInfo(PProtocolData P, TProtocolInfo& Info) {
  Info.piProtocolStatus = P->ProtocolStatus;
  Info.piProtocolError = P->ProtocolError;
  Info.piProtocolType = P->ProtocolType;
  Info.piFileName = P->PathName;
  Info.piFileLength = P->FileLength;
  Info.piBytesTransferred = apGetBytesTransferred(P);
  Info.piBytesRemaining = apGetBytesRemaining(P);
  Info.piInitialPosition = P->InitialPosition;
  Info.piElapsedTicks = P->ElapsedTicks;
  Info.piBlockErrors = P->BlockErrors;
  Info.piTotalErrors = P->TotalErrors;
  Info.piBlockSize = P->BlockLen;
  // The block number is derived from the bytes already sent, not read from BlockNum.
  Info.piBlockNum = P->BlockLen != 0 ? static_cast<std::uint32_t>(Info.piBytesTransferred) / P->BlockLen : 0;
  Info.piBlockCheck = P->BlockCheckMethod;
  Info.piFlags = P->Flags;
  return P->Flags;
}

void apSetFileMask(PProtocolData P, const std::string& NewMask) { apCopyName(P->SearchMask, NewMask); }

void apSetReceiveFilename(PProtocolData P, const std::string& FName) {
  // A name that holds a '/' is used as given; only a bare name is put into DestDirectory.
  if (FName.find('/') != std::string::npos) {
    apCopyName(P->PathName, FName);
    return;
  }
  const std::string dir = P->DestDirectory;
  apCopyName(P->PathName, dir.empty() ? FName : AddBackSlashZ(dir) + FName);
}

void apSetDestinationDirectory(PProtocolData P, const std::string& Dir) { apCopyName(P->DestDirectory, Dir); }

void apSetHandshakeWait(PProtocolData P, std::int32_t NewHandshake, std::uint32_t NewRetry) {
  // A zero argument keeps the current value, so either setting can be changed alone.
  if (NewHandshake != 0) P->HandshakeWait = NewHandshake;
  if (NewRetry != 0) P->HandshakeRetry = NewRetry;
}

void apSetEfficiencyParms(PProtocolData P, std::uint32_t BlockOverhead, std::uint32_t TurnAroundDelay) {
  P->Overhead = BlockOverhead;
  P->TurnDelay = TurnAroundDelay;
}

void apSetOverwriteOption(PProtocolData P, std::uint8_t Opt) {
  // A value above wfWriteResume is ignored and the old action stays.
  if (Opt <= wfWriteResume) P->WriteFailAction = Opt;
}

void apSetActualBPS(PProtocolData P, std::uint32_t BPS) {
  // Bits per character are start, data and stop, plus one for parity. 8N1 is 10 bits, so 9600 bps
  // gives 960; a closed port assumes 10.
  std::uint32_t bits = 10;
  if (P->ComPort != nullptr && P->ComPort->Open()) {
    bits = P->ComPort->DataBits() + 2u;
    if (P->ComPort->Parity() != pNone) ++bits;
  }
  P->ActCPS = BPS / bits;
}

void apSetStatusInterval(PProtocolData P, std::int32_t NewInterval) { P->StatusInterval = NewInterval; }

// Reserved bits are masked out of every change and query, so users can neither set nor clear them.
void apOptionsOn(PProtocolData P, std::uint32_t OptionFlags) { P->Flags |= OptionFlags & ~apReservedOptions; }
void apOptionsOff(PProtocolData P, std::uint32_t OptionFlags) { P->Flags &= ~(OptionFlags & ~apReservedOptions); }
bool apOptionsAreOn(PProtocolData P, std::uint32_t OptionFlags) {
  const std::uint32_t bits = OptionFlags & ~apReservedOptions;
  // True only when every requested bit is set; for a mask made only of reserved bits it is true.
  return (P->Flags & bits) == bits;
}

// ---- Transfer control ----------------------------------------------------------------

void apStartProtocol(PProtocolData P, std::uint8_t Protocol, TProtocolFunc StateProc, TPrepareProc PrepProc) {
  // These resets make each start begin a fresh search, restart the file list at its first name
  // (offset 2) and clear the previous result.
  P->ProtocolType = Protocol;
  P->StateRoutine = StateProc;
  P->BatchStarted = false;
  P->FindFirstPending = true;
  P->FileListIndex = 2;
  P->ProtocolError = 0;

  // Every failure from here on is reported through apSignalFinish, so the finish message always
  // arrives, even when no state step ever ran.
  TSioBaseDispatcher* d = OpenDispatcher(P);
  P->Dispatcher = d;
  if (d == nullptr) {
    P->ProtocolError = ecFileNotOpen;
    apSignalFinish(P);
    return;
  }

  // A length trigger of one byte so that every received byte wakes the state routine.
  d->ChangeLengthTrigger(1);
  P->TimeoutTrigger = d->AddTimerTrigger();
  P->StatusTrigger = d->AddTimerTrigger();
  P->OutBuffFreeTrigger = d->AddStatusTrigger(skOutBuffFree);
  P->OutBuffUsedTrigger = d->AddStatusTrigger(skOutBuffUsed);
  P->NoCarrierTrigger = d->AddStatusTrigger(skModemStatus);
  P->HangUpTrigger = d->AddStatusTrigger(skLineError);
  // A negative handle means the dispatcher has no trigger left.
  if (P->TimeoutTrigger < 0 || P->StatusTrigger < 0 || P->OutBuffFreeTrigger < 0 || P->OutBuffUsedTrigger < 0 ||
      P->HangUpTrigger < 0) {
    P->ProtocolError = ecNoMoreTriggers;
    apSignalFinish(P);
    return;
  }

  // Slot 1 lets apFindProtocolData find this record from a trigger message's lParam.
  d->SetDataPointer(P, 1);
  // The dispatcher's handle goes in the upper 16 bits: handle 3 gives 196608.
  const std::int32_t lParam = d->Handle() * 65536;
  {
    std::lock_guard guard(P->DataLock);
    // PrepProc opens files and sets up the engine under the same lock the state steps take, and an
    // error it records ends the start.
    if (PrepProc != nullptr) PrepProc(P);
    if (P->ProtocolError != 0) {
      apSignalFinish(P);
      return;
    }
  }

  if (StateProc == nullptr) {
    P->ProtocolError = ecBadProtocolFunction;
    apSignalFinish(P);
    return;
  }
  {
    // The handler is in place before the first step: a trigger that step arms may fire at
    // once, and its notification would reach nobody. Until the first step is done, the
    // notification waits for the record's lock.
    std::lock_guard guard(P->DataLock);
    P->ProcHandlerId = d->RegisterProcTriggerHandler(
        [StateProc](std::uint32_t msg, std::uint32_t wParam, std::int32_t lp) { StateProc(msg, wParam, lp); });
    // Message 0 is the engine's start step; its lParam carries the handle like every later
    // notification.
    StateProc(0, 0, lParam);
    if (P->ProtocolError != 0) return;  // the engine has finished the transfer itself

    d->SetTimerTrigger(P->StatusTrigger, P->StatusInterval, true);
    // Option 16 watches the hang-up alone. A port already hung up fires it at once.
    d->SetStatusTrigger(P->HangUpTrigger, 16, true);

    // With apAbortNoCarrier on, a missing carrier at the start ends the transfer at once;
    // afterwards the carrier is watched by a trigger.
    if (apOptionsAreOn(P, apAbortNoCarrier)) {
      if (!d->CheckDCD()) {
        P->ProtocolError = ecAbortNoCarrier;
        apSignalFinish(P);
        return;
      }
      d->SetStatusTrigger(P->NoCarrierTrigger, 0x80, true);
    }
  }
  // Bytes that came before the handler was in place were announced to nobody; the next
  // notification would only come with more bytes.
  if (d->CharReady()) StateProc(MsgTriggerAvail, 0, lParam);
}

void apStopProtocol(PProtocolData P) {
  TSioBaseDispatcher* d = ActiveDispatcher(P);
  // Every trigger handle is zeroed, also those never added, so a second stop removes nothing
  // twice.
  std::int32_t* handles[] = {&P->TimeoutTrigger,     &P->StatusTrigger,    &P->OutBuffFreeTrigger,
                             &P->OutBuffUsedTrigger, &P->NoCarrierTrigger, &P->HangUpTrigger};
  for (std::int32_t* h : handles) {
    if (*h > 0 && d != nullptr) d->RemoveTrigger(*h);
    *h = 0;
  }
  if (d != nullptr) {
    if (P->ProcHandlerId > 0) d->DeregisterProcTriggerHandler(P->ProcHandlerId);
    void* slot = nullptr;
    // The slot is cleared only when it still points at this record, so another transfer that has
    // since taken the slot is left alone.
    if (d->GetDataPointer(slot, 1) == ecOK && slot == P) d->SetDataPointer(nullptr, 1);
  }
  P->ProcHandlerId = 0;
  CloseSearch(P);
  // Closes the work file without calling FinishWriting, so data still buffered by the default
  // writer is not written here.
  if (P->FileOpen || P->WorkFile >= 0) {
    CloseWorkFile(P);
    FreeFileBuffer(P);
    P->FileOpen = false;
  }
}

void apResetStatus(PProtocolData P) {
  // While a transfer is in progress, the file length and bytes remaining are kept; only the
  // counters restart.
  if (P->InProgress == 0) {
    P->FileLength = 0;
    P->BytesRemaining = 0;
  }
  P->BytesTransferred = 0;
  P->BlockNum = 0;
  P->ElapsedTicks = 0;
  P->BlockErrors = 0;
  P->TotalErrors = 0;
  P->ProtocolStatus = psOK;
  P->ProtocolError = 0;
}

void apShowFirstStatus(PProtocolData P) {
  // InProgress counts nested first/last pairs; only the outermost first report carries
  // StatusFirst.
  if (P->ShowStatus != nullptr) P->ShowStatus(P, P->InProgress == 0 ? StatusFirst : 0);
  ++P->InProgress;
}

void apShowLastStatus(PProtocolData P) {
  // An extra call without a first report is ignored, so the counter never goes negative.
  if (P->InProgress <= 0) return;
  --P->InProgress;
  // The last report of a failed transfer must not read "OK".
  if (P->InProgress == 0) FailureStatus(P);
  // Example: two first reports give InProgress 2; the first last report sends options 0, and only
  // the second sends StatusLast.
  if (P->ShowStatus != nullptr) P->ShowStatus(P, P->InProgress == 0 ? StatusLast : 0);
}

void apSignalFinish(PProtocolData P) {
  // The dispatcher is fetched before the teardown, for the log entry below.
  TSioBaseDispatcher* d = ActiveDispatcher(P);
  apStopProtocol(P);
  // Derive the code from the status first, then the status from the code: an engine that only set
  // psTimeout finishes with ecTimeout, and a bare ecCancelRequested reads psCancelRequested.
  if (P->ProtocolError == 0) CodeOfStatus(P);
  FailureStatus(P);
  const std::int32_t code = P->ProtocolError;
  if (d != nullptr && d->IsDispatchLogging()) {
    const std::string text = "ErrorCode:" + std::to_string(code);
    d->AddDispatchEntry(apDispatchType(P->ProtocolType), dstStatus, 0, text.data(),
                        static_cast<std::uint32_t>(text.size()));
  }
  P->Dispatcher = nullptr;
  // Posted, not sent: the engine does not wait for the window, and the finish reaches the window
  // after the messages sent before it.
  if (P->ProtocolWindow != 0) PostMessage(P->ProtocolWindow, MsgProtocolFinish, CodeParam(code), RecordParam(P));
}

void apProtocolError(PProtocolData P, std::int32_t Code) {
  // The error message goes out first and waits for the window, and only then is the code stored;
  // without a window the code is only stored.
  SendToWindow(P, MsgProtocolError, CodeParam(Code), 0, nullptr);
  P->ProtocolError = Code;
}

bool apFindProtocolData(std::int32_t lParam, TSioBaseDispatcher*& D, PProtocolData& P) {
  // Undoes the packing of apStartProtocol: lParam 196608 gives handle 3.
  const auto handle = static_cast<std::int32_t>((static_cast<std::uint32_t>(lParam) >> 16) & 0xFFFF);
  D = GetTComRecPtr(handle);
  P = nullptr;
  if (D == nullptr) return false;
  void* slot = nullptr;
  if (D->GetDataPointer(slot, 1) != ecOK || slot == nullptr) return false;
  P = static_cast<PProtocolData>(slot);
  return true;
}

void apHandleStatus(PProtocolData P, std::uint32_t wParam) {
  // A report runs for the status trigger's own notification, or for any notification while
  // ForceStatus is set.
  if (!(P->StatusTrigger > 0 && wParam == static_cast<std::uint32_t>(P->StatusTrigger)) && !P->ForceStatus) return;
  if (P->TimerStarted) P->ElapsedTicks = ElapsedTime(P->Timer);
  TSioBaseDispatcher* d = ActiveDispatcher(P);
  if (d == nullptr || P->StatusTrigger <= 0) return;
  std::int32_t remaining = 0;
  d->TimerTicksRemaining(P->StatusTrigger, remaining);
  // A report goes out only once the status timer has run down. A forced report before that waits,
  // and ForceStatus stays set until the report is sent.
  if (remaining <= 0) {
    if (P->ShowStatus != nullptr) P->ShowStatus(P, 0);
    d->SetTimerTrigger(P->StatusTrigger, P->StatusInterval, true);
    P->ForceStatus = false;
  }
}

void apLogState(PProtocolData P, TDispatchType Type, TDispatchSubType SubType) {
  TSioBaseDispatcher* d = ActiveDispatcher(P);
  if (d != nullptr && d->IsDispatchLogging()) d->AddDispatchEntry(Type, SubType, 0, nullptr, 0);
}

TDispatchType apDispatchType(std::uint8_t Protocol) {
  switch (Protocol) {
    case ptXmodem:
    case ptXmodemCRC:
    case ptXmodem1K:
    case ptXmodem1KG: return dtXModem;
    case ptYmodem:
    case ptYmodemG: return dtYModem;
    case ptZmodem: return dtZModem;
    case ptKermit: return dtKermit;
    case ptAscii: return dtAscii;
    default: return dtNone;
  }
}

// ---- Default hooks ----------------------------------------------------------------------

void apMsgStatus(PProtocolData P, std::uint16_t Options) {
  SendToWindow(P, MsgProtocolStatus, Options, RecordParam(P), nullptr);
}

void apMsgLog(PProtocolData P, std::uint16_t Log) { SendToWindow(P, MsgProtocolLog, Log, RecordParam(P), nullptr); }

bool apMsgNextFile(PProtocolData P, char* FName) {
  std::intptr_t result = 0;
  // No window, a timeout or a zero answer all mean "no further file".
  if (!SendToWindow(P, MsgProtocolNextFile, 0, reinterpret_cast<std::intptr_t>(FName), &result)) return false;
  return result != 0;
}

bool apMsgAcceptFile(PProtocolData P, char* FName) {
  // Without a window there is nobody to refuse the file.
  if (P->ProtocolWindow == 0) return true;
  std::intptr_t result = 0;
  if (!SendToWindow(P, MsgProtocolAcceptFile, 0, reinterpret_cast<std::intptr_t>(FName), &result)) return false;
  // Only an answer of exactly 1 accepts the file; a timeout refuses it.
  return result == 1;
}

std::string apStatusMsg(std::int32_t Status) {
  // Codes outside psOK..psHostResume, negative ones among them, get empty text.
  if (Status < psOK || Status > psHostResume) return {};
  return std::string(MessageNumberToString(Status));
}

char* apStatusMsg(char* Buffer, std::size_t Size, std::int32_t Status) {
  // A zero-size buffer cannot even hold the terminator, so it is returned untouched; other text is
  // cut to Size−1 characters.
  if (Size == 0) return Buffer;
  const std::string text = apStatusMsg(Status);
  const std::size_t n = std::min(text.size(), Size - 1);
  std::memcpy(Buffer, text.data(), n);
  Buffer[n] = 0;
  return Buffer;
}

// ---- Block checks ------------------------------------------------------------------------

std::uint32_t apUpdateChecksum(std::uint8_t CurByte, std::uint32_t CheckSum) { return CheckSum + CurByte; }

std::uint32_t apUpdateCrc(std::uint8_t CurByte, std::uint32_t CurCrc) {
  // Augmented form: the byte is shifted in after the table step, so a block's value needs two
  // trailing zero bytes fed in.
  return (CrcTable()[(CurCrc >> 8) & 0xFF] ^ (CurCrc << 8) ^ CurByte) & 0xFFFF;
}

std::uint32_t apUpdateCrcKermit(std::uint8_t CurByte, std::uint32_t CurCrc) {
  // Bitwise, reflected: 0x8408 is 0x1021 with its bits reversed, and the low bit is handled first.
  std::uint32_t data = CurByte;
  for (int i = 0; i < 8; ++i) {
    const bool bit = ((data ^ CurCrc) & 1) != 0;
    CurCrc >>= 1;
    if (bit) CurCrc ^= 0x8408;
    data >>= 1;
  }
  return CurCrc & 0xFFFF;
}

std::uint32_t apUpdateCrc32(std::uint8_t CurByte, std::uint32_t CurCrc) {
  // The caller supplies the starting value; no final inversion is done here.
  return Crc32Table()[(CurCrc ^ CurByte) & 0xFF] ^ (CurCrc >> 8);
}

std::uint16_t apCrc16OfBlock(const std::uint8_t* Data, std::uint32_t Length) {
  // The direct (non-augmented) table step gives the same value as feeding two zeros.
  const std::uint32_t* table = CrcTable();
  std::uint32_t crc = 0;
  for (std::uint32_t i = 0; i < Length; ++i) crc = (table[((crc >> 8) ^ Data[i]) & 0xFF] ^ (crc << 8)) & 0xFFFF;
  return static_cast<std::uint16_t>(crc);
}

std::uint32_t apCrc32OfFile(PProtocolData P, const std::string& FName, std::int32_t Length) {
  // Starts at all ones and returns the value without final inversion, as apUpdateCrc32 leaves it.
  std::uint32_t crc = 0xFFFFFFFFu;
  const int fd = ::open(FName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    apProtocolError(P, LastFileError());
    P->BlockCheck = crc;
    return crc;
  }
  std::vector<std::uint8_t> buffer(FileBufferSize);
  // A Length of 0 or less sums the whole file.
  std::int64_t left = Length > 0 ? Length : INT64_MAX;
  while (left > 0) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, FileBufferSize));
    const ssize_t n = ::read(fd, buffer.data(), want);
    // An interrupted read is retried; end of file or a read failure ends the sum with what was
    // read so far.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) crc = apUpdateCrc32(buffer[static_cast<std::size_t>(i)], crc);
    left -= n;
  }
  ::close(fd);
  P->BlockCheck = crc;
  return crc;
}

// ---- Octal and time stamps ---------------------------------------------------------------

std::string apTrimZeros(const std::string& S) {
  // Trailing blanks and control characters go, then leading blanks and zeros, keeping at least one
  // character: "  0755 " becomes "755", and "000" becomes "0".
  std::string s = S;
  while (!s.empty() && static_cast<unsigned char>(s.back()) < 33) s.pop_back();
  std::size_t i = 0;
  while (i + 1 < s.size() && (static_cast<unsigned char>(s[i]) < 33 || s[i] == '0')) ++i;
  return s.substr(i);
}

std::string apOctalStr(std::uint32_t L) {
  // Always 12 digits, zero-padded: 8 gives "000000000010".
  std::string s(12, '0');
  for (int i = 11; i >= 0; --i) {
    s[static_cast<std::size_t>(i)] = static_cast<char>('0' + (L & 7));
    L >>= 3;
  }
  return s;
}

std::int32_t apOctalStr2Long(const std::string& S) {
  const std::string s = apTrimZeros(S);
  // More than 11 significant digits, or any non-octal character, gives 0; "755" gives 493.
  if (s.size() > 11) return 0;
  std::uint32_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '7') return 0;
    value = value * 8 + static_cast<std::uint32_t>(c - '0');
  }
  return static_cast<std::int32_t>(value);
}

std::uint32_t apPackDosDate(std::int64_t UnixSecs) {
  const auto t = static_cast<std::time_t>(UnixSecs);
  std::tm tm {};
  // Packs into the 32-bit DOS form: date in the upper 16 bits, time in the lower.
  if (::gmtime_r(&t, &tm) == nullptr) return 0;
  const int year = tm.tm_year + 1900;
  // Seven bits of year offset cover 1980 to 2107; a time outside that gives 0.
  if (year < 1980 || year > 2107) return 0;
  const std::uint32_t date = static_cast<std::uint32_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  // Seconds are stored halved: 13:45:30 gives (13<<11)|(45<<5)|15 = 28079, and 31 seconds unpacks
  // as 30.
  const std::uint32_t time = static_cast<std::uint32_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  return (date << 16) | time;
}

std::int64_t apUnpackDosDate(std::uint32_t Packed) {
  const std::uint32_t date = Packed >> 16;
  const std::uint32_t time = Packed & 0xFFFF;
  std::tm tm {};
  tm.tm_year = static_cast<int>((date >> 9) + 1980 - 1900);
  tm.tm_mon = static_cast<int>(((date >> 5) & 15)) - 1;
  tm.tm_mday = static_cast<int>(date & 31);
  tm.tm_hour = static_cast<int>(time >> 11);
  tm.tm_min = static_cast<int>((time >> 5) & 63);
  tm.tm_sec = static_cast<int>((time & 31) * 2);
  // Fields out of range give 0, so a packed value of 0 (month 0) unpacks to 0.
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59)
    return 0;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::int32_t apPackToYMTimeStamp(std::uint32_t RawTime) {
  const std::int64_t secs = apUnpackDosDate(RawTime);
  // Times that do not fit a positive 32-bit count give 0.
  if (secs <= 0 || secs > INT32_MAX) return 0;
  return static_cast<std::int32_t>(secs);
}

// A value before 1980 or after 2107 packs to 0.
std::uint32_t apYMTimeStampToPack(std::int32_t YMTime) { return apPackDosDate(YMTime); }

// Passing through the DOS form rounds the current time down to an even second.
std::int32_t apCurrentTimeStamp() { return apPackToYMTimeStamp(apPackDosDate(std::time(nullptr))); }

// ---- Default reader ------------------------------------------------------------------------

void aapPrepareReading(PProtocolData P) {
  // A file already open is kept, so repeated calls do not reopen it.
  if (P->FileOpen) return;
  if (P->PathName[0] == 0) {
    apProtocolError(P, ecFileNotFound);
    return;
  }
  P->FileBuffer = new std::uint8_t[FileBufferSize];
  const int fd = ::open(P->PathName, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const std::int32_t code = LastFileError();
    FreeFileBuffer(P);
    apProtocolError(P, code);
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    FreeFileBuffer(P);
    apProtocolError(P, ecAccessDenied);
    return;
  }
  if (st.st_size > MaxTransferFileLength) {
    // Its length would not fit the headers and counters: refused before the peer hears of it.
    ::close(fd);
    FreeFileBuffer(P);
    P->ProtocolStatus = psFileRejected;
    P->ForceStatus = true;
    apProtocolError(P, ecFileRejected);
    return;
  }
  P->WorkFile = fd;
  P->FileLength = st.st_size >= 0 ? static_cast<std::int32_t>(st.st_size) : 0;
  P->BytesRemaining = P->FileLength;
  // The status display sees the new file's length before any block is sent.
  if (P->ShowStatus != nullptr) P->ShowStatus(P, 0);
  P->FileDate = FileDateOf(fd);
  P->FileOfs = 0;
  P->StartOfs = 0;
  P->EndOfs = 0;
  P->LastOfs = 0;
  P->EndPending = false;
  P->FileOpen = true;
}

bool aapReadProtocolBlock(PProtocolData P, std::uint8_t* Block, std::uint32_t& BlockSize) {
  if (!P->FileOpen || P->FileBuffer == nullptr) {
    apProtocolError(P, ecFileNotOpen);
    BlockSize = 0;
    return true;
  }
  // One call hands out at most FileBufferSize bytes, whatever block size is asked for.
  const auto count = static_cast<std::int32_t>(std::min(BlockSize, FileBufferSize));
  // At or past the end, the block is empty and true marks the end of the file.
  if (P->FileOfs >= P->FileLength) {
    BlockSize = 0;
    return true;
  }
  // The buffer window is StartOfs..EndOfs. A forward jump past its end, or a step back before the
  // last block (a resend), sets EndOfs to FileOfs so that nothing old is kept.
  if (P->EndOfs < P->FileOfs) P->EndOfs = P->FileOfs;
  if (P->FileOfs < P->LastOfs) P->EndOfs = P->FileOfs;

  // Refill when the block would pass the window's end: the bytes from FileOfs to EndOfs move to
  // the front and the rest is read from EndOfs on.
  if (P->FileOfs + count > P->EndOfs) {
    const std::int32_t keep = P->EndOfs - P->FileOfs;
    if (keep > 0) std::memmove(P->FileBuffer, P->FileBuffer + (P->FileOfs - P->StartOfs), static_cast<std::size_t>(keep));
    const std::int32_t want = static_cast<std::int32_t>(FileBufferSize) - keep;
    const std::int32_t got = ReadAt(P->WorkFile, P->FileBuffer + keep, want, P->EndOfs);
    if (got < 0) {
      apProtocolError(P, got);
      BlockSize = 0;
      return true;
    }
    P->StartOfs = P->FileOfs;
    P->EndOfs = P->FileOfs + static_cast<std::int32_t>(FileBufferSize);
    // A short read marks where the data ends and pads the rest of the buffer with BlockFillChar,
    // so a fixed-size block can be sent in full.
    if (got < want) {
      P->EndOfDataOfs = P->StartOfs + keep + got;
      std::memset(P->FileBuffer + keep + got, BlockFillChar, static_cast<std::size_t>(want - got));
      P->EndPending = true;
    } else {
      P->EndPending = false;
    }
  }

  std::memcpy(Block, P->FileBuffer + (P->FileOfs - P->StartOfs), static_cast<std::size_t>(count));
  P->LastOfs = P->FileOfs;
  // The block that reaches the end of the data returns true with its real length: with 1000 bytes,
  // a 128-byte block at 896 gives 104.
  if (P->EndPending && P->FileOfs + count >= P->EndOfDataOfs) {
    BlockSize = static_cast<std::uint32_t>(P->EndOfDataOfs - P->FileOfs);
    return true;
  }
  BlockSize = static_cast<std::uint32_t>(count);
  return false;
}

void aapFinishReading(PProtocolData P) {
  if (!P->FileOpen) return;
  CloseWorkFile(P);
  FreeFileBuffer(P);
  P->FileOpen = false;
}

// ---- Default writer ------------------------------------------------------------------------

void aapPrepareWriting(PProtocolData P) {
  // The buffer is made before any check, so every failure path below frees it again.
  P->FileBuffer = new std::uint8_t[FileBufferSize];
  // A link of that name counts as an existing file; what it points at is not looked at.
  struct stat link {};
  // lstat finds a link even when its target is missing; following it could write somewhere else.
  bool exists = ::lstat(P->PathName, &link) == 0 && S_ISLNK(link.st_mode);
  int probeErr = ENOENT;
  if (!exists) {
    const int probe = ::open(P->PathName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    probeErr = errno;
    // With O_NOFOLLOW a link fails with ELOOP, which still counts as an existing file.
    exists = probe >= 0 || probeErr == ELOOP;
    if (probe >= 0) ::close(probe);
  }
  if (!exists && probeErr != ENOENT) {
    // It may be there but unreadable: that is no licence to overwrite it.
    FreeFileBuffer(P);
    apProtocolError(P, SioFileErrorCode(probeErr));
    return;
  }
  // wfWriteFail refuses by status only, with ForceStatus so the refusal is reported. No error code
  // is set and no file is opened.
  if (exists && P->WriteFailAction == wfWriteFail) {
    FreeFileBuffer(P);
    P->ProtocolStatus = psCantWriteFile;
    P->ForceStatus = true;
    return;
  }
  if (exists && P->WriteFailAction == wfWriteRename) {
    const std::string path = P->PathName;
    const std::string folder = JustPathnameZ(path);
    std::string name = JustFilenameZ(path);
    // The rename replaces the first character of the name with '$': "data.txt" becomes "$ata.txt".
    if (!name.empty()) name[0] = '$';
    apCopyName(P->PathName, folder.empty() ? name : AddBackSlashZ(folder) + name);
  }
  if (P->ShowStatus != nullptr) P->ShowStatus(P, 0);
  // Opened for writing and truncated; a link at the path is replaced, not followed.
  const int fd = apOpenReceivedFile(P->PathName, false);
  if (fd < 0) {
    const std::int32_t code = LastFileError();
    FreeFileBuffer(P);
    apProtocolError(P, code);
    return;
  }
  P->WorkFile = fd;
  P->StartOfs = 0;
  P->LastOfs = 0;
  P->EndOfs = static_cast<std::int32_t>(FileBufferSize);
  P->FileOpen = true;
}

bool aapWriteProtocolBlock(PProtocolData P, const std::uint8_t* Block, std::uint32_t BlockSize) {
  // The error from the last block is cleared, so ProtocolError tells only of this one.
  P->ProtocolError = 0;
  if (!P->FileOpen || P->FileBuffer == nullptr) {
    apProtocolError(P, ecFileNotOpen);
    return true;
  }
  const auto count = static_cast<std::int32_t>(std::min(BlockSize, FileBufferSize));
  if (P->FileOfs < 0 || P->FileOfs + static_cast<std::int64_t>(count) > MaxTransferFileLength) {
    // Past what the record can count: the file is too large, as the disk would say.
    apProtocolError(P, ecDiskFull);
    return true;
  }
  // A step back (a resend) writes out the buffered bytes before FileOfs and starts the window
  // there; what lay after FileOfs is dropped, to be received again.
  if (P->FileOfs < P->LastOfs) {
    if (P->StartOfs < P->FileOfs) {
      const std::int32_t code = WriteAt(P, P->FileBuffer, P->FileOfs - P->StartOfs, P->StartOfs);
      if (code != 0) {
        apProtocolError(P, code);
        return true;
      }
    }
    P->StartOfs = P->FileOfs;
    P->EndOfs = P->FileOfs + static_cast<std::int32_t>(FileBufferSize);
  }
  // A block that would pass the buffer's end first writes out the buffered bytes and starts a new
  // window at FileOfs.
  if (P->FileOfs + count > P->EndOfs) {
    const std::int32_t code = WriteAt(P, P->FileBuffer, P->FileOfs - P->StartOfs, P->StartOfs);
    if (code != 0) {
      apProtocolError(P, code);
      return true;
    }
    P->StartOfs = P->FileOfs;
    P->LastOfs = P->FileOfs;
    P->EndOfs = P->FileOfs + static_cast<std::int32_t>(FileBufferSize);
  }
  std::memcpy(P->FileBuffer + (P->FileOfs - P->StartOfs), Block, static_cast<std::size_t>(count));
  // LastOfs marks the end of the buffered data, which the next call compares against to notice a
  // step back.
  P->LastOfs = P->FileOfs + count;
  return false;
}

void aapFinishWriting(PProtocolData P) {
  if (!P->FileOpen) return;
  if (P->FileBuffer != nullptr && P->WorkFile >= 0) {
    // Writes the bytes from StartOfs up to FileOfs; anything buffered past FileOfs is not written.
    const std::int32_t code = WriteAt(P, P->FileBuffer, P->FileOfs - P->StartOfs, P->StartOfs);
    if (code != 0) apProtocolError(P, code);
  }
  struct stat st {};
  if (P->WorkFile >= 0 && ::fstat(P->WorkFile, &st) == 0) {
    // The length and date are taken from the file as written, not from what the sender announced.
    P->FileLength = st.st_size <= INT32_MAX ? static_cast<std::int32_t>(st.st_size) : INT32_MAX;
    P->FileDate = apPackDosDate(st.st_mtime);
  }
  if (P->WorkFile >= 0 && ::close(P->WorkFile) != 0) apProtocolError(P, LastFileError());
  P->WorkFile = -1;
  FreeFileBuffer(P);
  P->FileOpen = false;
}

// ---- Helpers ---------------------------------------------------------------------------------

bool apEndReceivedFile(PProtocolData P, TReceiveEnd End) {
  // Finishing first lets a failure of the final write or close count against the file.
  if (P->FinishWriting != nullptr) P->FinishWriting(P);
  const bool ok = End == reWhole && P->ProtocolError == 0;
  // A skipped file logs as skipped whatever the error; otherwise only a whole reception without an
  // error logs as received.
  if (P->LogFile != nullptr) P->LogFile(P, End == reSkipped ? lfReceiveSkip : ok ? lfReceiveOk : lfReceiveFail);
  return ok;
}

bool apFirstFileToSend(PProtocolData P) {
  // NextFile writes the name straight into PathName; on false the transfer is ended with its last
  // status.
  if (P->NextFile != nullptr && P->NextFile(P, P->PathName)) return true;
  apShowLastStatus(P);
  // An error already set, such as ecDirNotFound from the search, is kept in place of
  // ecNoMatchingFiles.
  if (P->ProtocolError == 0) P->ProtocolError = ecNoMatchingFiles;
  return false;
}

void apUpcaseName(char* Name) {
  // ASCII letters only; other bytes and the current locale are ignored.
  for (char* c = Name; *c != 0; ++c)
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
}

bool apIsFailureStatus(std::int32_t Status) {
  for (const FailurePair& pair : kFailurePairs) {
    if (pair.status == Status) return true;
  }
  return false;
}

int apOpenReceivedFile(const char* Path, bool Append) {
  struct stat st {};
  // A link at the path is removed and a new file made with O_EXCL, so the write never follows a
  // link.
  if (::lstat(Path, &st) == 0 && S_ISLNK(st.st_mode)) {
    if (::unlink(Path) != 0) return -1;
    // Should another link take its place meanwhile, this open fails instead of following it.
    return ::open(Path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  }
  // Without Append an existing file is truncated; O_NOFOLLOW makes a link placed there since the
  // check fail to open.
  return ::open(Path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (Append ? 0 : O_TRUNC), 0666);
}

void apCopyName(char* Dest, const std::string& Text) {
  // Names longer than NameBufferSize−1 are cut, and the result is always terminated.
  const std::size_t n = std::min<std::size_t>(Text.size(), NameBufferSize - 1);
  std::memcpy(Dest, Text.data(), n);
  Dest[n] = 0;
}
