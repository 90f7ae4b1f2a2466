// The layer the file-transfer engines share: the per-transfer record TProtocolData,
// starting, stopping and finishing a transfer, the buffered file reader and writer with
// their write-fail actions, the file search for sending, the block checks, the status and
// log codes and the messages that carry them to the protocol component's window.
//
// Threads. An engine's state routine runs on the port's dispatch thread (a procedure
// trigger handler) and, for a cancel, on the user-interface thread; either way inside
// the record's DataLock. Status, log, next-file, accept-file and error messages are sent
// to ProtocolWindow with a 1000 ms time-out (the sender waits, so a handler of one of
// them may read the record freely); the finish message is posted. Anything else on the
// user-interface thread that reads a record while a transfer runs takes DataLock first.
//
// Nothing here raises: failures are codes in ProtocolError and ProtocolStatus, reported by
// MsgProtocolError at once and MsgProtocolFinish at the end.
//
// Platform notes: names go through UpcaseFileNames only where they are exchanged with the
// peer, never local paths; a search mask without wildcards names one file literally, else
// it is matched with fnmatch against the names of its folder; file dates are UTC.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serial/core/OoMisc.h"
#include "serial/core/SwMsgWindow.h"

class TSioCustomComPort;
class TSioBaseDispatcher;

// ---- Enumerations (ordinals fixed) -------------------------------------------------

enum TProtocolType : std::uint8_t {
  ptNoProtocol,
  ptXmodem,
  ptXmodemCRC,
  ptXmodem1K,
  ptXmodem1KG,
  ptYmodem,
  ptYmodemG,
  ptZmodem,
  ptKermit,
  ptAscii
};
constexpr int ProtocolTypeCount = ptAscii + 1;

enum TBlockCheckMethod : std::uint8_t { bcmNone, bcmChecksum, bcmChecksum2, bcmCrc16, bcmCrc32, bcmCrcK };

enum TWriteFailAction : std::uint8_t { wfWriteNone, wfWriteFail, wfWriteRename, wfWriteAnyway, wfWriteResume };

enum TDirection : std::uint8_t { dUpload, dDownload };

// How the ASCII engine treats CR and LF: unchanged, dropped, an LF becomes CR LF, a CR
// becomes CR LF.
enum TAsciiEOLTranslation : std::uint8_t { aetNone, aetStrip, aetAddCRBefore, aetAddLFAfter };

// ---- Messages ------------------------------------------------------------------------

constexpr std::uint32_t MsgFromYmodem = 0x7E05;          // YMODEM running an XMODEM step
constexpr std::uint32_t MsgProtocolCancel = 0x7E14;      // to a state routine: cancel
constexpr std::uint32_t MsgProtocolStatus = 0x7E15;      // wParam options (bit 0 first, bit 1 last), lParam record
constexpr std::uint32_t MsgProtocolLog = 0x7E16;         // wParam log code, lParam record
constexpr std::uint32_t MsgProtocolNextFile = 0x7E17;    // lParam 256-byte name buffer; nonzero = given
constexpr std::uint32_t MsgProtocolAcceptFile = 0x7E18;  // lParam name buffer (may be rewritten); 1 = accept
constexpr std::uint32_t MsgProtocolFinish = 0x7E19;      // wParam final code (0 success), lParam record; posted
constexpr std::uint32_t MsgProtocolResume = 0x7E1A;      // wParam proposed TWriteFailAction; no sender here
constexpr std::uint32_t MsgProtocolError = 0x7E1B;       // wParam error code, lParam 0
constexpr std::uint32_t MsgProtocolAbort = 0x7E1C;       // to a batch engine: abort (status 4730); no sender here

// How long a sent protocol message may take before the engine goes on without it.
constexpr unsigned ProtocolSendTimeoutMs = 1000;

// Options word of MsgProtocolStatus.
constexpr std::uint16_t StatusFirst = 0x0001;
constexpr std::uint16_t StatusLast = 0x0002;

// ---- Status and log codes ------------------------------------------------------------

enum : std::int32_t {
  psOK = 4700,
  psProtocolHandshake = 4701,
  psInvalidDate = 4702,
  psFileRejected = 4703,
  psFileRenamed = 4704,
  psSkipFile = 4705,
  psFileDoesntExist = 4706,
  psCantWriteFile = 4707,
  psTimeout = 4708,
  psBlockCheckError = 4709,
  psLongPacket = 4710,
  psDuplicateBlock = 4711,
  psProtocolError = 4712,
  psCancelRequested = 4713,
  psEndFile = 4714,
  psResumeBad = 4715,
  psSequenceError = 4716,
  psAbortNoCarrier = 4717,
  psGotCrcE = 4718,
  psGotCrcG = 4719,
  psGotCrcW = 4720,
  psGotCrcQ = 4721,
  psTryResume = 4722,
  psHostResume = 4723,
  psAbort = 4730,
};

enum : std::uint16_t {
  lfReceiveStart = 0,
  lfReceiveOk = 1,
  lfReceiveFail = 2,
  lfReceiveSkip = 3,
  lfTransmitStart = 4,
  lfTransmitOk = 5,
  lfTransmitFail = 6,
  lfTransmitSkip = 7,
};

// ---- Option bits of Flags ------------------------------------------------------------

constexpr std::uint32_t apIncludeDirectory = 0x0001;  // send names with their folder
constexpr std::uint32_t apHonorDirectory = 0x0002;    // use the folder of a received name
constexpr std::uint32_t apRTSLowForWrite = 0x0004;    // drop RTS while writing to disk
constexpr std::uint32_t apAbortNoCarrier = 0x0008;    // abort when carrier detect drops
constexpr std::uint32_t apBP2KTransmit = 0x0080;
constexpr std::uint32_t apAsciiSuppressCtrlZ = 0x0100;
// apOptionsOn/Off never touch these (0x0040 is ZMODEM's own big-subpacket flag).
constexpr std::uint32_t apReservedOptions = 0x0070;
constexpr std::uint32_t apZmodemBigSubpacket = 0x0040;

// ---- Sizes and bytes -------------------------------------------------------------------

constexpr std::uint32_t FileBufferSize = 8192;
constexpr std::uint32_t NameBufferSize = 256;  // PathName, SearchMask, DestDirectory, name buffers
constexpr std::uint8_t BlockFillChar = 0x1A;
constexpr std::uint32_t MaxFileListName = 79;
// A short write, or a file grown past what a transfer can take.
constexpr std::int32_t ecDiskFull = -101;
// The longest file a transfer takes: every offset the reader, the writer and the engines
// reach, a buffer or block beyond the data included, stays within the record's 32 bits.
constexpr std::int64_t MaxTransferFileLength = INT32_MAX - static_cast<std::int64_t>(FileBufferSize);

// Defaults of a fresh record.
constexpr std::uint32_t DefHandshakeRetry = 10;
constexpr std::int32_t DefHandshakeWait = 182;
constexpr std::int32_t DefTransmitTimeout = 1092;
constexpr std::int32_t DefStatusInterval = 10;

// ---- The record ----------------------------------------------------------------------

struct TProtocolData;
using PProtocolData = TProtocolData*;

// A state routine: (message, wParam, lParam) as the dispatcher hands them to a procedure
// handler, or MsgProtocolCancel, or 0 for the first call, or MsgFromYmodem; lParam holds
// the port's dispatcher handle in its high 16 bits. 1 once the transfer is in its final state.
using TProtocolFunc = std::int32_t (*)(std::uint32_t Msg, std::uint32_t wParam, std::int32_t lParam);
using TPrepareProc = void (*)(PProtocolData P);
using ShowStatusProc = void (*)(PProtocolData P, std::uint16_t Options);
using LogFileProc = void (*)(PProtocolData P, std::uint16_t Log);
// The name buffers hold NameBufferSize bytes, zero-terminated.
using NextFileFunc = bool (*)(PProtocolData P, char* FName);
using AcceptFileFunc = bool (*)(PProtocolData P, char* FName);
// Reads up to BlockSize bytes at FileOfs into Block; BlockSize becomes the true count;
// true when this is the file's last block.
using ReadProtProc = bool (*)(PProtocolData P, std::uint8_t* Block, std::uint32_t& BlockSize);
// Writes BlockSize bytes at FileOfs; true on failure.
using WriteProtProc = bool (*)(PProtocolData P, const std::uint8_t* Block, std::uint32_t BlockSize);
using PrepFinishProc = void (*)(PProtocolData P);

// The open search of apNextFileMask: the matching names of one folder, in name order.
struct TProtocolSearch {
  bool Open = false;
  std::vector<std::string> Names;
  std::size_t Index = 0;
};

// The XMODEM engine's states (dispatch-log subtype dst<name>, same order).
enum TXmodemState : std::uint8_t {
  txInitial,
  txHandshake,
  txGetBlock,
  txWaitFreeSpace,
  txSendBlock,
  txDraining,
  txReplyPending,
  txEndDrain,
  txFirstEndOfTransmit,
  txRestEndOfTransmit,
  txEotReply,
  txFinished,
  txDone,
  rxInitial,
  rxWaitForHSReply,
  rxWaitForBlockStart,
  rxCollectBlock,
  rxProcessBlock,
  rxFinishedSkip,
  rxFinished,
  rxDone
};

// The Kermit options, as the Send-Init exchange carries them.
struct TKermitOptions {
  std::uint8_t MaxPacketLen = 80;
  std::uint8_t MaxTimeout = 5;  // seconds the peer should wait
  std::uint8_t PadCount = 0;
  char PadChar = 0;
  char Terminator = 13;
  char CtlPrefix = '#';
  char HibitPrefix = 'Y';
  char Check = '1';  // '1', '2' or '3'
  char RepeatPrefix = '~';
  std::uint8_t CapabilitiesMask = 0;
  std::uint8_t WindowSize = 0;  // 0 = no sliding windows
  std::uint32_t MaxLongPacketLen = 0;  // 0 = no long packets
};

// One sliding-window slot: a packet sent and not yet acknowledged, or one received and not
// yet written. Its data field lies in the window buffer.
struct TKermitSlot {
  std::uint8_t Seq = 0;
  bool InUse = false;
  bool Acked = false;
  std::uint8_t Type = 0;
  std::uint32_t Length = 0;
  std::uint32_t Resends = 0;
};

// The record's lock: recursive, because a hook may call back into the framework on the
// same thread. A copied record gets a lock of its own.
class TProtocolLock {
 public:
  TProtocolLock() = default;
  TProtocolLock(const TProtocolLock&) {}
  TProtocolLock& operator=(const TProtocolLock&) { return *this; }
  void lock() { m_.lock(); }
  void unlock() { m_.unlock(); }
  bool try_lock() { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// A work buffer of the record, from new[]: the record owns it, so it is freed in one place,
// when replaced, released or when the record goes. It reads as the plain pointer the engines
// index. A copied record starts without the other's buffers, and a record copied onto
// frees its own.
class TEngineBuffer {
 public:
  TEngineBuffer() = default;
  TEngineBuffer(const TEngineBuffer&) noexcept {}
  TEngineBuffer& operator=(const TEngineBuffer&) noexcept {
    p_.reset();
    return *this;
  }
  // Takes the buffer, freeing the one held.
  TEngineBuffer& operator=(std::uint8_t* Buffer) noexcept {
    p_.reset(Buffer);
    return *this;
  }
  TEngineBuffer& operator=(std::nullptr_t) noexcept {
    p_.reset();
    return *this;
  }
  operator std::uint8_t*() const noexcept { return p_.get(); }
  std::uint8_t* Get() const noexcept { return p_.get(); }

 private:
  std::unique_ptr<std::uint8_t[]> p_;
};

struct TProtocolData {
  // Trigger handles (0 = none).
  std::int32_t StatusTrigger = 0;
  std::int32_t TimeoutTrigger = 0;
  std::int32_t OutBuffFreeTrigger = 0;
  std::int32_t OutBuffUsedTrigger = 0;
  std::int32_t NoCarrierTrigger = 0;  // armed with AbortNoCarrier
  // A line-error trigger on the port's hang-up, armed for every transfer: the engines end
  // on it as on a lost carrier.
  std::int32_t HangUpTrigger = 0;
  HWND ProtocolWindow = 0;
  TSioCustomComPort* ComPort = nullptr;
  bool BatchProtocol = false;
  bool BatchStarted = false;
  bool TimerStarted = false;
  std::uint8_t ProtocolType = ptNoProtocol;
  std::uint8_t BlockCheckMethod = bcmNone;
  std::uint32_t HandshakeRetry = DefHandshakeRetry;
  std::int32_t HandshakeWait = DefHandshakeWait;  // ticks
  std::uint32_t HandshakeAttempt = 0;
  std::uint32_t BlockLen = 128;
  std::uint32_t BlockNum = 0;
  std::uint32_t Flags = 0;
  std::int32_t TransmitTimeout = DefTransmitTimeout;  // ticks
  std::int32_t FinishWait = 0;                        // ticks; 0 = computed by the engine
  std::int32_t EOFTimeout = 0;                        // ticks (ASCII receive)
  std::int32_t ProtocolStatus = 0;
  std::uint32_t CurBlockLen = 0;
  std::int32_t ProtocolError = 0;
  std::int32_t FileLength = 0;
  std::uint32_t FileDate = 0;  // packed DOS date and time, UTC
  std::uint32_t BlockCheck = 0;
  std::int32_t InitialPosition = 0;
  TEngineBuffer DataBlock;  // owned by the running engine
  TProtocolFunc StateRoutine = nullptr;
  // Held while a state routine runs (std::lock_guard guard(P->DataLock)).
  TProtocolLock DataLock;
  bool ForceStatus = false;
  std::int32_t InProgress = 0;
  std::uint32_t BlockErrors = 0;
  std::uint32_t TotalErrors = 0;
  std::uint32_t ActCPS = 0;
  std::uint32_t Overhead = 0;
  std::uint32_t TurnDelay = 0;  // milliseconds
  std::int32_t StatusInterval = DefStatusInterval;
  std::int32_t SaveStatus = 0;
  std::int32_t BytesRemaining = 0;
  std::int32_t BytesTransferred = 0;
  std::int32_t ElapsedTicks = 0;
  EventTimer Timer;
  bool EndPending = false;
  bool FileOpen = false;
  bool NoMoreData = false;
  std::uint32_t BlockPos = 0;
  std::uint8_t WriteFailAction = wfWriteRename;
  std::int32_t StartOfs = 0;
  std::int32_t EndOfs = 0;
  std::int32_t LastOfs = 0;
  std::int32_t FileOfs = 0;
  std::int32_t EndOfDataOfs = 0;
  TEngineBuffer FileBuffer;  // FileBufferSize bytes while the file is open
  std::int32_t SaveMode = 0;
  bool UpcaseFileNames = true;
  bool FindFirstPending = false;
  std::uint32_t FileListIndex = 0;
  char PathName[NameBufferSize] = {};
  char SearchMask[NameBufferSize] = {};
  std::uint8_t* FileList = nullptr;  // see apSetFileList
  TProtocolSearch SearchRec;
  ShowStatusProc ShowStatus = nullptr;
  LogFileProc LogFile = nullptr;
  NextFileFunc NextFile = nullptr;
  AcceptFileFunc AcceptFile = nullptr;
  TPrepareProc PrepareReading = nullptr;
  ReadProtProc ReadProtocolBlock = nullptr;
  PrepFinishProc FinishReading = nullptr;
  TPrepareProc PrepareWriting = nullptr;
  WriteProtProc WriteProtocolBlock = nullptr;
  PrepFinishProc FinishWriting = nullptr;
  int WorkFile = -1;  // file descriptor of the work file (record size 1)
  char DestDirectory[NameBufferSize] = {};

  // Bookkeeping of this implementation: the dispatcher of the running transfer (set by
  // apStartProtocol) and the id of the registered procedure handler.
  TSioBaseDispatcher* Dispatcher = nullptr;
  std::int32_t ProcHandlerId = 0;

  // ---- engine part: XMODEM (the YMODEM engine runs on these too) ----
  bool CRCMode = false;
  bool OneKMode = false;
  bool GMode = false;
  std::uint32_t MaxBlockErrors = 5;
  std::int32_t BlockWait = 91;  // ticks
  std::uint8_t StartChar = 0x01;
  std::uint8_t HandshakeChar = 0x15;
  std::uint32_t EotNakCount = 0;
  std::uint32_t EotCount = 0;
  std::uint32_t CanCount = 0;
  std::uint32_t OverheadLen = 0;
  std::uint8_t XmodemState = txInitial;
  // Receiver: bytes that were no block start have come since its last reply (they count
  // as one error per reply), and since the transfer began.
  bool NoiseSinceReply = false;
  bool NoiseSeen = false;
  // Receiver: the expected block came damaged or short and was refused. Until it comes
  // whole, an end of transmission means the sender took a late reply for another block's.
  bool BlockOwed = false;
  // The cancel sequence has gone out (read by the YMODEM sender, which sends it once).
  bool XCancelSent = false;

  // ---- engine part: YMODEM (after the XMODEM fields it shares) ----
  std::int32_t SavedLength = 0;
  std::int64_t SavedDate = 0;  // seconds since 1970-01-01 UTC of the received header; 0 = none
  char SavedName[NameBufferSize] = {};
  TEngineBuffer HeaderBlock;  // YmodemHeaderSize bytes, owned by the engine
  bool Use128ByteBlocks = false;
  std::uint8_t YmodemState = 0;  // TYmodemState
  // Receiver: since the last good file header a header came damaged or cut short, or was
  // lost in noise: an end of the batch now may come from a sender that gave up a file.
  bool HeaderMissed = false;

  // ---- engine part: ASCII ----
  bool CtrlZReceived = false;
  std::uint32_t CharDelay = 0;  // milliseconds
  std::uint32_t LineDelay = 0;  // milliseconds
  std::uint32_t CharDelayTicks = 0;
  std::uint32_t LineDelayTicks = 0;
  std::uint32_t MaxAccumDelay = 250;  // milliseconds one step may wait in place
  std::uint32_t SendIndex = 0;
  std::uint8_t CRTranslation = 0;  // TAsciiEOLTranslation
  std::uint8_t LFTranslation = 0;
  std::uint8_t EOLChar = 13;
  std::uint8_t AsciiState = 0;  // TAsciiState

  // ---- engine part: ZMODEM ----
  bool BigSubpackets = false;          // mirrors Flags bit 0x0040
  TEngineBuffer ZBlock;                // ZMaxBlock bytes: a subpacket's data
  TEngineBuffer ZWork;                 // ZMaxWork bytes: an escaped subpacket
  std::uint32_t ZWorkLen = 0;          // bytes of ZWork waiting to go
  std::uint8_t LastFrame = 0;          // type of the last header sent or received
  std::uint8_t RcvReplyType = 1;       // ZRINIT
  std::uint8_t ZmodemState = 0;        // TZmodemState
  std::uint8_t HeaderState = 0;        // THeaderState
  std::uint8_t HeaderIndex = 0;        // bytes (hex: digits) of the header so far
  std::uint8_t HeaderBytes[9] = {};    // type, four bytes, CRC of the header being read
  bool HeaderEscape = false;           // a ZDLE came inside a binary header
  bool SkipHexTrailer = false;         // CR and LF of a hex header may still come
  bool DataEscape = false;             // a ZDLE came inside a subpacket
  bool DataInCrc = false;              // the subpacket's end has come, its CRC is read
  std::uint8_t DataEndChar = 0;
  std::uint32_t DataCrcCount = 0;
  std::uint32_t DataCrc = 0;
  std::uint32_t ZBlockLen = 0;         // data bytes of the subpacket being read
  bool ManagementOverride = false;
  bool ReceiverRecover = false;
  bool UseCrc32 = true;
  bool CanCrc32 = true;
  bool EscapeAll = false;
  std::uint8_t ConvertOpts = 0;
  std::uint8_t FileMgmtOpts = 5;       // zfoWriteNewer; 0x80: skip when there is no local file
  std::uint8_t CurMgmtOpts = 5;        // the option that holds for the file being received
  std::uint8_t TransportOpts = 0;
  std::uint32_t FinishRetry = 3;
  std::uint32_t FinishAttempts = 0;
  std::uint32_t ZCanCount = 0;         // CAN characters in a row
  bool CancelSent = false;             // the cancel sequence has gone to the peer
  std::uint8_t ZIn[1024] = {};         // received bytes taken from the ring, not yet read
  std::uint32_t ZInHead = 0;
  std::uint32_t ZInTail = 0;
  std::uint8_t AttentionStr[32] = {};
  std::int32_t LastFileOfs = 0;        // position of the last ZACK, ZRPOS, ZDATA or ZEOF
  std::uint32_t RcvBuffLen = 0;        // the receiver's buffer; 0 = full streaming
  std::uint32_t DataInTransit = 0;     // bytes sent since the last acknowledged subpacket
  std::uint8_t RcvFrame = 0;           // type of the header just received
  std::uint8_t RcvHeader[4] = {};      // its ZP0..ZP3
  std::uint8_t TransHeader[4] = {};    // ZP0..ZP3 of the next header sent
  std::uint8_t LastChar = 0;           // last character sent, for the CR after "@"
  std::uint32_t GoodAfterBad = 0;      // subpackets sent since the last reposition
  std::uint32_t SubpacketErrors = 0;   // errors of the data phase
  std::uint32_t FilesOffered = 0;      // ZFILEs sent in this session
  std::uint8_t PendingEnd = 0;         // end character of the escaped subpacket in ZWork
  std::uint32_t PendingCount = 0;      // its data bytes
  std::uint32_t OCount = 0;            // "O" characters of the sender's goodbye
  std::int64_t ZFileTime = 0;          // seconds since 1970 UTC from the ZFILE; 0 = none
  std::int32_t AppendBase = 0;         // local length an appended file's data follow
  std::uint64_t OutMark = 0;           // the output's state when a wait began, to see it move

  // ---- engine part: Kermit ----
  TKermitOptions KermitOptions;        // this side's
  TKermitOptions RmtKermitOptions;     // the peer's, from its Send-Init
  std::uint8_t KermitState = 0;        // TKermitState
  TEngineBuffer KPacket;               // KMaxData bytes: the data field of the packet read
  TEngineBuffer KInBuff;               // KInBufferSize raw characters from the port
  std::uint32_t KInPos = 0;            // next unread character of KInBuff
  std::uint32_t KInLen = 0;            // characters in KInBuff
  TEngineBuffer KWindowData;           // KMaxData bytes for each window slot
  TKermitSlot KSlots[27];
  std::uint32_t KTableSize = 1;        // slots in use by the transfer
  std::uint32_t KTableHead = 0;        // oldest slot (sending) or the slot of the next sequence (receiving)
  std::uint32_t KTableCount = 0;       // slots holding packets
  std::uint32_t KSendSlot = 0;         // the slot whose packet goes next
  std::uint32_t KSWCTurnDelay = 0;     // milliseconds; TurnDelay with sliding windows
  std::uint8_t KSeq = 0;               // sequence of the last packet sent (or acknowledged in order)
  bool KCheckAgreed = false;           // the peer's Send-Init has been read: the agreed check,
                                       // the peer's padding and terminator hold
  char KCheck = '1';                   // the check type in use
  bool UseRepeat = false;
  bool UseHibit = false;
  char KHibit = 'Y';                   // the 8th-bit prefix in use
  bool UseLongPackets = false;
  std::uint32_t KLongLen = 0;          // long-packet length in use
  std::uint32_t KPacketLen = 80;       // normal packet length in use
  std::uint32_t KRetries = 0;          // retries of the current wait
  // The packet collector.
  std::uint8_t KCollect = 0;           // its state
  std::uint32_t KSum = 0;              // running sum of the characters
  std::uint32_t KCrc = 0;              // running Kermit CRC
  std::uint8_t KHeader[5] = {};        // LEN, SEQ, TYPE, LENX1, LENX2
  std::uint32_t KDataLen = 0;          // data characters of the packet read
  std::uint32_t KDataGot = 0;
  std::uint8_t KCheckGot[3] = {};
  std::uint32_t KCheckCount = 0;
  std::uint32_t KCheckLen = 1;         // check characters of the packet read
  std::uint8_t KRcvSeq = 0;            // sequence and type of the packet read
  std::uint8_t KRcvType = 0;
  bool KLastD = false;                 // the last packet's data began with "D"
  bool KFileClosed = false;            // the sent file has been closed
  bool KCancelSent = false;            // the cancel or error packet has gone to the peer
  bool KRoomWait = false;              // a data packet waits for room in the output buffer
};

// What apGetProtocolInfo copies out.
struct TProtocolInfo {
  std::int32_t piProtocolStatus = 0;
  std::int32_t piProtocolError = 0;
  std::uint8_t piProtocolType = ptNoProtocol;
  std::string piFileName;
  std::int32_t piFileLength = 0;
  std::int32_t piBytesTransferred = 0;
  std::int32_t piBytesRemaining = 0;
  std::int32_t piInitialPosition = 0;
  std::int32_t piElapsedTicks = 0;
  std::uint32_t piBlockErrors = 0;
  std::uint32_t piTotalErrors = 0;
  std::uint32_t piBlockSize = 0;
  std::uint32_t piBlockNum = 0;
  std::uint8_t piBlockCheck = bcmNone;
  std::uint32_t piFlags = 0;
};

// ---- Record life cycle ---------------------------------------------------------------

// Allocates a fresh record with its lock, the defaults (ActCPS = baud / 10 of an open
// port, else 0; SearchMask "*.*") and the default hooks. 0, or ecOutOfMemory with P null.
std::int32_t apInitProtocolData(PProtocolData& P, TSioCustomComPort* ComPort, std::uint32_t Options);
// Frees the record (and anything it still owns); P becomes null.
void apDoneProtocol(PProtocolData& P);
// Copies every setting and field of Source into Dest, which keeps its own lock; buffers,
// the open file and the search are not copied (Dest has none). For the component's Assign.
void apAssignProtocolData(PProtocolData Dest, const TProtocolData& Source);
void apResetReadWriteHooks(PProtocolData P);
void apSetProtocolWindow(PProtocolData P, HWND Window);
void apSetProtocolPort(PProtocolData P, TSioCustomComPort* ComPort);

// ---- File lists and search -----------------------------------------------------------

// A file list: 16 bits of capacity in bytes, then from byte 2 names separated by ";",
// ended by a zero byte.
void apSetFileList(PProtocolData P, std::uint8_t* List);
// Allocates a list of Size bytes (capacity in its head, empty); apDisposeFileList frees it.
std::int32_t apMakeFileList(PProtocolData P, std::uint8_t*& List, std::uint16_t Size);
void apDisposeFileList(PProtocolData P, std::uint8_t*& List);
// ecBadArgument when the capacity is 3 or less, ecBadFileList without a terminating zero,
// ecOutOfMemory when the name does not fit; else 0.
std::int32_t apAddFileToList(PProtocolData P, std::uint8_t* List, const std::string& Name);
// Next file matching SearchMask into FName (NameBufferSize bytes); true when found.
bool apNextFileMask(PProtocolData P, char* FName);
// Next name of the file list into FName; false and "" at the end.
bool apNextFileList(PProtocolData P, char* FName);

// ---- Queries and settings ------------------------------------------------------------

std::int32_t apGetBytesTransferred(PProtocolData P);
std::int32_t apGetBytesRemaining(PProtocolData P);
bool apSupportsBatch(PProtocolData P);
std::int32_t apGetInitialFilePos(PProtocolData P);
std::int32_t apEstimateTransferSecs(PProtocolData P, std::int32_t Bytes);
std::uint32_t apGetProtocolInfo(PProtocolData P, TProtocolInfo& Info);
void apSetFileMask(PProtocolData P, const std::string& NewMask);
void apSetReceiveFilename(PProtocolData P, const std::string& FName);
void apSetDestinationDirectory(PProtocolData P, const std::string& Dir);
void apSetHandshakeWait(PProtocolData P, std::int32_t NewHandshake, std::uint32_t NewRetry);
void apSetEfficiencyParms(PProtocolData P, std::uint32_t BlockOverhead, std::uint32_t TurnAroundDelay);
void apSetOverwriteOption(PProtocolData P, std::uint8_t Opt);
void apSetActualBPS(PProtocolData P, std::uint32_t BPS);
void apSetStatusInterval(PProtocolData P, std::int32_t NewInterval);
void apOptionsOn(PProtocolData P, std::uint32_t OptionFlags);
void apOptionsOff(PProtocolData P, std::uint32_t OptionFlags);
bool apOptionsAreOn(PProtocolData P, std::uint32_t OptionFlags);

// ---- Transfer control ----------------------------------------------------------------

// Starts a transfer (user-interface thread): triggers, the prepare routine, the first
// call of the state routine, then the routine registered as procedure handler. A port
// that hangs up (its device gone, the far end closed) ends every transfer, with -6014
// as for a lost carrier.
void apStartProtocol(PProtocolData P, std::uint8_t Protocol, TProtocolFunc StateProc,
                     TPrepareProc PrepProc);
// Releases the transfer's triggers, handler, search and work file.
void apStopProtocol(PProtocolData P);
void apResetStatus(PProtocolData P);
void apShowFirstStatus(PProtocolData P);
void apShowLastStatus(PProtocolData P);
// Stops, maps the final status to a code when no error is set, logs it and posts
// MsgProtocolFinish. The only sender of MsgProtocolFinish.
void apSignalFinish(PProtocolData P);
// Sends MsgProtocolError, then ProtocolError = Code.
void apProtocolError(PProtocolData P, std::int32_t Code);

// For a state routine: the dispatcher of lParam's high word and its record (data slot 1);
// false when either is gone (the port has closed).
bool apFindProtocolData(std::int32_t lParam, TSioBaseDispatcher*& D, PProtocolData& P);
// For a state routine's step: refreshes ElapsedTicks and reports status when due (wParam
// is the trigger that fired).
void apHandleStatus(PProtocolData P, std::uint32_t wParam);
// A dispatch-log entry of the engine, when the port's dispatch log is on.
void apLogState(PProtocolData P, TDispatchType Type, TDispatchSubType SubType);
// The dispatch-log type of a protocol type (dtXModem for 1-4 and so on; dtNone for 0).
TDispatchType apDispatchType(std::uint8_t Protocol);

// ---- Default hooks ----------------------------------------------------------------------

void apMsgStatus(PProtocolData P, std::uint16_t Options);
void apMsgLog(PProtocolData P, std::uint16_t Log);
bool apMsgNextFile(PProtocolData P, char* FName);
bool apMsgAcceptFile(PProtocolData P, char* FName);

// Text of a status code; empty for codes without one (4724-4730 included).
std::string apStatusMsg(std::int32_t Status);
char* apStatusMsg(char* Buffer, std::size_t Size, std::int32_t Status);

// ---- Block checks ------------------------------------------------------------------------

std::uint32_t apUpdateChecksum(std::uint8_t CurByte, std::uint32_t CheckSum);
// CRC-16/XMODEM, augmented table step: feed the data, then two zero bytes.
std::uint32_t apUpdateCrc(std::uint8_t CurByte, std::uint32_t CurCrc);
std::uint32_t apUpdateCrcKermit(std::uint8_t CurByte, std::uint32_t CurCrc);
std::uint32_t apUpdateCrc32(std::uint8_t CurByte, std::uint32_t CurCrc);
// CRC-16/XMODEM of a whole block (same result as apUpdateCrc over it and two zeros).
std::uint16_t apCrc16OfBlock(const std::uint8_t* Data, std::uint32_t Length);
// CRC-32 register (no final inversion) of the file's first Length bytes (0 = all); also
// kept in BlockCheck. An open error goes through apProtocolError.
std::uint32_t apCrc32OfFile(PProtocolData P, const std::string& FName, std::int32_t Length);

// ---- Octal and time stamps of the batch headers -----------------------------------------

std::string apTrimZeros(const std::string& S);
std::string apOctalStr(std::uint32_t L);
std::int32_t apOctalStr2Long(const std::string& S);
// Packed DOS date (UTC) <-> seconds since 1970-01-01 00:00 UTC; 0 when not convertible.
std::int32_t apPackToYMTimeStamp(std::uint32_t RawTime);
std::uint32_t apYMTimeStampToPack(std::int32_t YMTime);
std::int32_t apCurrentTimeStamp();
// Packed DOS form of seconds since 1970 (UTC), and back; 0 out of range.
std::uint32_t apPackDosDate(std::int64_t UnixSecs);
std::int64_t apUnpackDosDate(std::uint32_t Packed);

// ---- Default reader and writer ---------------------------------------------------------

void aapPrepareReading(PProtocolData P);
bool aapReadProtocolBlock(PProtocolData P, std::uint8_t* Block, std::uint32_t& BlockSize);
void aapFinishReading(PProtocolData P);
void aapPrepareWriting(PProtocolData P);
bool aapWriteProtocolBlock(PProtocolData P, const std::uint8_t* Block, std::uint32_t BlockSize);
void aapFinishWriting(PProtocolData P);

// ---- Helpers for the engines --------------------------------------------------------------

// How an engine saw a received file end.
enum TReceiveEnd : std::uint8_t { reWhole, reFailed, reSkipped };
// A received file ends: its writing is finished (which closes it), then it is logged as
// skipped, as received when whole and no error was met (the finish's own included), or
// else as failed. True when logged as received.
bool apEndReceivedFile(PProtocolData P, TReceiveEnd End);

// For a single-file engine's prepare routine: the next-file hook's name into PathName.
// False when it gives none: the last status is shown and ProtocolError becomes
// ecNoMatchingFiles, on which apStartProtocol finishes the transfer at once.
bool apFirstFileToSend(PProtocolData P);
// Upper-cases a zero-terminated name in place (ASCII letters).
void apUpcaseName(char* Name);
// Copies Text into a NameBufferSize buffer, cut to fit.
void apCopyName(char* Dest, const std::string& Text);
// Whether a status tells of a failed transfer.
bool apIsFailureStatus(std::int32_t Status);
// Opens a received file for writing, never through a symbolic link: a link of that name
// is replaced by a new file, the file it points at left alone. Append keeps what a plain
// file holds. The descriptor, or -1 with errno set.
int apOpenReceivedFile(const char* Path, bool Append);
