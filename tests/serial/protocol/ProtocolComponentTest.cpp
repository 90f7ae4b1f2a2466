// The file-transfer protocol component: its settings and their defaults, engine selection
// and the options it keeps across engines, the companions it links, the engines' messages
// turned into events on the user-interface thread, the history log, and transfers over a
// pty and through the line simulator to lrzsz: finish, cancel (also while an engine step
// waits for the window), a port closing under a transfer, a refused file, and the output
// drained before the port closes.
#include <dirent.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serial/PtyPair.h"
#include "serial/SerialTestSupport.h"
#include "serial/core/SlConst.h"
#include "serial/core/SlExcept.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/SioComPort.h"
#include "serial/port/SwDispatcher.h"
#include "serial/protocol/SlProtcl.h"
#include "serial/protocol/SwTPcl.h"
#include "support/FileBytes.h"
#include "support/LineSimFixture.h"
#include "support/TempFolder.h"

namespace {

using serialtest::CodeOf;
using serialtest::PtyPair;
using serialtest::PumpQueued;
using serialtest::PumpUntil;
using serialtest::ThreadCount;

void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary);
  out << data;
}

// Builds size bytes from serialtest::Pattern by index, so the byte at a given offset is the same
// in every call and a received file can be compared with a freshly built copy.
std::string PatternData(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(serialtest::Pattern(i));
  return data;
}

// What the component reported, in order, and on which thread.
struct EventLog {
  // Installs one handler for each event on p. Each handler appends a short name in arrival order
  // and sets offThread if it runs on a thread other than the one that built the log. The handlers
  // capture this, so the log must outlive any event p can still raise.
  explicit EventLog(TSioCustomProtocol& p) {
    const auto note = [this](const std::string& e) {
      if (std::this_thread::get_id() != ui) offThread = true;
      events.push_back(e);
    };
    // One status report can carry both flags, and first is always noted before last. The block
    // number is read on every report, so lastBlock holds the value from the latest one.
    p.SetOnProtocolStatus([note, this](TSioCustomProtocol* s, std::uint16_t options) {
      if (options & StatusFirst) note("first");
      if (options & StatusLast) note("last");
      lastBlock = s->BlockNumber();
      ++statuses;
    });
    p.SetOnProtocolLog([note](TSioCustomProtocol*, std::uint16_t log) { note("log" + std::to_string(log)); });
    p.SetOnProtocolError([note](TSioCustomProtocol*, std::int32_t code) { note("error" + std::to_string(code)); });
    // Only the finish event sets finished, which the tests wait on with PumpUntil, and it records
    // the code for the checks that follow.
    p.SetOnProtocolFinish([note, this](TSioCustomProtocol*, std::int32_t code) {
      note("finish" + std::to_string(code));
      finished = true;
      finishCode = code;
    });
  }
  // Searches all recorded events, status reports included, for an exact name such as "log2".
  bool Has(const std::string& e) const { return std::find(events.begin(), events.end(), e) != events.end(); }
  // Events without the status reports, joined by blanks.
  std::string Flow() const {
    // Example: the events first, log4, last and finish0 give "log4 finish0".
    std::string out;
    for (const auto& e : events)
      if (e != "first" && e != "last") out += (out.empty() ? "" : " ") + e;
    return out;
  }

  // Captured when the log is constructed, which is the test thread that later pumps the window's
  // messages.
  std::thread::id ui = std::this_thread::get_id();
  std::vector<std::string> events;
  bool offThread = false;
  bool finished = false;
  // Starts at 1, which differs from 0, the success code the tests check, so that check passes only
  // once a finish event has set the code.
  std::int32_t finishCode = 1;
  int statuses = 0;
  std::uint32_t lastBlock = 0;
};

class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetMainThread();
    std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
  }
  // Pumps this thread's queue until every port has left the port list, so a port closed by a test
  // finishes its shutdown before the next test starts.
  void TearDown() override { EXPECT_TRUE(PumpUntil([] { return PortListSize() == 0; })); }
  // Every file a test writes or reads lives under the fixture's own temporary folder.
  std::string InDir(const std::string& name) const { return dir_.Sub(name); }

  TempFolder dir_{"protocol"};
};

// ---- settings -----------------------------------------------------------------------------

TEST_F(ProtocolTest, StartsWithTheDocumentedSettingsAndFindsThePortDepthFirst) {
  TSioBaseComponent owner;
  TSioBaseComponent panel(&owner);
  TSioComPort nested(&panel);
  TSioComPort later(&owner);
  // The protocol is built last. It finds nested, a grandchild through panel, before later, a
  // direct child, because the search goes depth-first.
  TSioProtocol p(&owner);

  EXPECT_EQ(p.ComPort(), &nested);
  EXPECT_EQ(p.ProtocolType(), ptNoProtocol);
  EXPECT_EQ(p.DestinationDirectory(), "");
  EXPECT_EQ(p.FileMask(), "*.*");
  EXPECT_EQ(p.HandshakeRetry(), 10u);
  EXPECT_EQ(p.HandshakeWait(), 182);
  EXPECT_EQ(p.TransmitTimeout(), 1092);
  EXPECT_EQ(p.FinishWait(), 364);
  EXPECT_EQ(p.TurnDelay(), 0u);
  EXPECT_EQ(p.Overhead(), 0u);
  EXPECT_EQ(p.WriteFailAction(), wfWriteRename);
  EXPECT_FALSE(p.HonorDirectory() || p.IncludeDirectory() || p.RTSLowForWrite() || p.AbortNoCarrier() ||
               p.BP2KTransmit() || p.AsciiSuppressCtrlZ());
  EXPECT_EQ(p.StatusDisplay(), nullptr);
  EXPECT_EQ(p.ProtocolLog(), nullptr);
  EXPECT_EQ(p.StatusInterval(), 10);
  EXPECT_EQ(p.FileName(), "");
  EXPECT_EQ(p.XYmodemBlockWait(), 91);
  EXPECT_FALSE(p.ZmodemOptionOverride() || p.ZmodemSkipNoFile() || p.ZmodemRecover() || p.Zmodem8K());
  EXPECT_EQ(p.ZmodemFileOption(), zfoWriteNewer);
  EXPECT_EQ(p.ZmodemFinishRetry(), 0u);
  EXPECT_EQ(p.KermitMaxLen(), 80u);
  EXPECT_EQ(p.KermitMaxWindows(), 0u);
  EXPECT_EQ(p.KermitTimeoutSecs(), 5u);
  EXPECT_EQ(p.KermitPadCharacter(), 0);
  EXPECT_EQ(p.KermitTerminator(), 13);
  EXPECT_EQ(p.KermitCtlPrefix(), '#');
  EXPECT_EQ(p.KermitHighbitPrefix(), 'Y');
  EXPECT_EQ(p.KermitRepeatPrefix(), '~');
  EXPECT_EQ(p.AsciiEOLChar(), 13);
  EXPECT_EQ(p.AsciiCRTranslation(), aetNone);
  EXPECT_EQ(p.AsciiLFTranslation(), aetNone);
  EXPECT_EQ(p.AsciiEOFTimeout(), 364);
  EXPECT_TRUE(p.UpcaseFileNames());
  EXPECT_FALSE(p.InProgress());
  // The protocol owns its message window from construction, before any type or port is set.
  EXPECT_NE(p.WindowHandle(), 0u);
  EXPECT_TRUE(IsMsgWindow(p.WindowHandle()));

  // The flags land on their bits of the record.
  p.SetHonorDirectory(true);
  // HonorDirectory alone is bit 0x002 and AsciiSuppressCtrlZ is bit 0x100: both set give 0x102,
  // and clearing the first leaves 0x100. Only the low nine bits are compared.
  p.SetAsciiSuppressCtrlZ(true);
  EXPECT_EQ(p.Data()->Flags & 0x1FFu, 0x102u);
  p.SetHonorDirectory(false);
  EXPECT_EQ(p.Data()->Flags & 0x1FFu, 0x100u);
}

TEST_F(ProtocolTest, SelectsTheEnginesAndRefusesOneWithoutRoutines) {
  TSioProtocol p;
  p.SetProtocolType(ptXmodemCRC);
  EXPECT_EQ(p.BlockLength(), 128u);
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc16);
  EXPECT_EQ(p.FinishWait(), 0);  // selecting XMODEM lets the engine compute it

  // The same type again changes nothing.
  p.SetFinishWait(100);
  p.SetProtocolType(ptXmodemCRC);
  EXPECT_EQ(p.FinishWait(), 100);

  // Both 1K variants use 1024-byte blocks. Going back to plain XMODEM restores 128-byte blocks and
  // switches the check from CRC to checksum.
  p.SetProtocolType(ptXmodem1K);
  EXPECT_EQ(p.BlockLength(), 1024u);
  p.SetProtocolType(ptXmodem1KG);
  EXPECT_EQ(p.BlockLength(), 1024u);
  p.SetProtocolType(ptXmodem);
  EXPECT_EQ(p.BlockLength(), 128u);
  EXPECT_EQ(p.BlockCheckMethod(), bcmChecksum);

  // An engine whose routines are missing is refused, and the old one stays whole.
  const TProtocolRoutines kermit = ProtocolRoutines(ptKermit);
  RegisterProtocolRoutines(ptKermit, TProtocolRoutines{});
  EXPECT_EQ(CodeOf([&] { p.SetProtocolType(ptKermit); }), ecBadProtocolFunction);
  RegisterProtocolRoutines(ptKermit, kermit);
  // After the refusal the type and the block length are still those of plain XMODEM.
  EXPECT_EQ(p.ProtocolType(), ptXmodem);
  EXPECT_EQ(p.BlockLength(), 128u);
  // With its routines back, Kermit is accepted as a batch protocol with its own CRC check.
  p.SetProtocolType(ptKermit);
  EXPECT_EQ(p.ProtocolType(), ptKermit);
  EXPECT_TRUE(p.Batch());
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrcK);
  p.SetProtocolType(ptNoProtocol);
  EXPECT_EQ(p.ProtocolType(), ptNoProtocol);
}

TEST_F(ProtocolTest, YmodemTakesTheBlockWaitAndItsBlockSizeOnlyWhenPlain) {
  TSioProtocol p;
  p.SetXYmodemBlockWait(40);
  // The block wait set before any engine is carried into YMODEM-G.
  p.SetProtocolType(ptYmodemG);
  EXPECT_TRUE(p.Batch());
  EXPECT_EQ(p.XYmodemBlockWait(), 40);
  p.SetYModem128ByteBlocks(true);  // streaming: not settable
  EXPECT_FALSE(p.YModem128ByteBlocks());
  // Plain YMODEM starts with 1024-byte blocks and, unlike the streaming variant, takes the
  // 128-byte option.
  p.SetProtocolType(ptYmodem);
  EXPECT_EQ(p.BlockLength(), 1024u);
  p.SetYModem128ByteBlocks(true);
  EXPECT_TRUE(p.YModem128ByteBlocks());
  // The header buffer is the engine's own: it goes with the engine and comes back with it.
  p.SetProtocolType(ptXmodemCRC);
  EXPECT_EQ(p.Data()->HeaderBlock, nullptr);
  EXPECT_FALSE(p.Batch());
  p.SetProtocolType(ptYmodem);
  EXPECT_NE(p.Data()->HeaderBlock, nullptr);
}

TEST_F(ProtocolTest, AsciiOptionsReachTheEngineAndSurviveAnotherEngine) {
  // Every option here is set before any engine exists and is stored until ptAscii is selected.
  TSioProtocol p;
  p.SetAsciiCharDelay(10);
  p.SetAsciiLineDelay(110);
  p.SetAsciiLFTranslation(aetAddCRBefore);
  p.SetAsciiEOFTimeout(36);
  p.SetProtocolType(ptAscii);
  // The delays reach the engine converted: 10 becomes 1 and 110 becomes 2.
  EXPECT_EQ(p.Data()->CharDelayTicks, 1u);
  EXPECT_EQ(p.Data()->LineDelayTicks, 2u);
  EXPECT_EQ(p.Data()->LFTranslation, aetAddCRBefore);
  EXPECT_EQ(p.Data()->EOFTimeout, 36);
  // The ASCII engine uses a block length of 60.
  EXPECT_EQ(p.Data()->BlockLen, 60u);
  // A value changed in the engine is read back, and kept across another engine.
  p.Data()->EOLChar = 10;
  EXPECT_EQ(p.AsciiEOLChar(), 10);
  // A different engine does not discard the ASCII values. AsciiEOLChar still reads 10, the value
  // written straight into the engine record above.
  p.SetProtocolType(ptYmodem);
  EXPECT_EQ(p.AsciiEOLChar(), 10);
  p.SetProtocolType(ptAscii);
  EXPECT_EQ(p.Data()->EOLChar, 10);
  EXPECT_EQ(p.AsciiEOFTimeout(), 36);
}

TEST_F(ProtocolTest, ZmodemOptionsReachTheEngineAndSurviveAnotherEngine) {
  TSioProtocol p;
  // The finish wait is set before ZMODEM is selected, and the other ZMODEM options are stored
  // until then.
  p.SetFinishWait(100);
  p.SetZmodemSkipNoFile(true);
  p.SetZmodemFileOption(zfoWriteClobber);
  p.SetZmodemRecover(true);
  p.SetZmodem8K(true);
  p.SetZmodemFinishRetry(2);
  p.SetProtocolType(ptZmodem);
  EXPECT_TRUE(p.Batch());
  // SkipNoFile is carried as bit 0x80 on top of the file option in FileMgmtOpts.
  EXPECT_EQ(p.Data()->FileMgmtOpts, 0x80 | zfoWriteClobber);
  EXPECT_FALSE(p.Data()->ManagementOverride);
  EXPECT_TRUE(p.Data()->ReceiverRecover);
  EXPECT_TRUE(p.Data()->BigSubpackets);
  EXPECT_TRUE(p.Data()->Flags & 0x0040);
  // With the 8K option, blocks are 8192 bytes and flag 0x0040 is set. Clearing the option below
  // gives 1024-byte blocks and clears the flag.
  EXPECT_EQ(p.BlockLength(), 8192u);
  EXPECT_EQ(p.Data()->FinishRetry, 2u);
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc32);
  p.SetBlockCheckMethod(bcmChecksum);  // not a ZMODEM check: ignored
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc32);
  p.SetBlockCheckMethod(bcmCrc16);
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc16);

  // Set while the engine runs, read back from it, and kept across another engine.
  p.SetZmodemOptionOverride(true);
  EXPECT_TRUE(p.Data()->ManagementOverride);
  p.SetZmodem8K(false);
  EXPECT_EQ(p.BlockLength(), 1024u);
  EXPECT_FALSE(p.Data()->Flags & 0x0040);
  // The value is written into the engine record without bit 0x80, so the component reads
  // SkipNoFile as false from then on.
  p.Data()->FileMgmtOpts = zfoWriteNewerLonger;
  EXPECT_EQ(p.ZmodemFileOption(), zfoWriteNewerLonger);
  EXPECT_FALSE(p.ZmodemSkipNoFile());
  // Leaving ZMODEM clears bit 0x0040. The component still keeps the file option, the override and
  // the 8K setting read back from the engine, and hands them on when ZMODEM is selected again.
  p.SetProtocolType(ptXmodem);
  EXPECT_EQ(p.Data()->Flags & 0x0040, 0u);
  EXPECT_EQ(p.ZmodemFileOption(), zfoWriteNewerLonger);
  EXPECT_TRUE(p.ZmodemOptionOverride());
  EXPECT_FALSE(p.Zmodem8K());
  p.SetProtocolType(ptZmodem);
  EXPECT_EQ(p.Data()->FileMgmtOpts, zfoWriteNewerLonger);
  EXPECT_TRUE(p.Data()->ManagementOverride);
  EXPECT_EQ(p.ZmodemFinishRetry(), 2u);
}

TEST_F(ProtocolTest, KermitOptionsReachTheEngineAndSurviveAnotherEngineAndAssign) {
  TSioProtocol p;
  p.SetKermitMaxLen(1000);
  p.SetKermitMaxWindows(4);
  p.SetKermitSWCTurnDelay(20);
  // The 300 asked for is stored as 94, as MaxTimeout shows below.
  p.SetKermitTimeoutSecs(300);  // one printable character of the Send-Init: at most 94
  p.SetKermitPadCharacter(0x7F);
  p.SetKermitPadCount(3);
  p.SetKermitTerminator(10);
  p.SetKermitCtlPrefix('$');
  p.SetKermitHighbitPrefix('&');
  p.SetKermitRepeatPrefix('`');
  p.SetProtocolType(ptKermit);
  const TKermitOptions& o = p.Data()->KermitOptions;
  // Long packets keep the normal length at its maximum for a peer that has none.
  EXPECT_EQ(o.MaxPacketLen, 94u);
  EXPECT_EQ(o.MaxLongPacketLen, 1000u);
  // The component reports the long length as its maximum.
  EXPECT_EQ(p.KermitMaxLen(), 1000u);
  EXPECT_EQ(o.WindowSize, 4u);
  EXPECT_EQ(p.Data()->KSWCTurnDelay, 20u);
  EXPECT_EQ(o.MaxTimeout, 94u);
  EXPECT_EQ(o.PadChar, 0x7F);
  EXPECT_EQ(o.PadCount, 3u);
  EXPECT_EQ(o.Terminator, 10);
  EXPECT_EQ(o.CtlPrefix, '$');
  EXPECT_EQ(o.HibitPrefix, '&');
  EXPECT_EQ(o.RepeatPrefix, '`');
  // The total is the configured window count. Used stays 0 because no transfer has run.
  EXPECT_EQ(p.KermitWindowsTotal(), 4u);
  EXPECT_EQ(p.KermitWindowsUsed(), 0u);
  EXPECT_FALSE(p.KermitLongBlocks());  // nothing agreed before a transfer
  // Kermit keeps its check method as a character, so Checksum2 becomes '2'.
  p.SetBlockCheckMethod(bcmChecksum2);
  EXPECT_EQ(o.Check, '2');
  p.SetBlockCheckMethod(bcmCrc32);  // not a Kermit check: ignored
  EXPECT_EQ(p.BlockCheckMethod(), bcmChecksum2);

  // Set while the engine runs, read back from it, and kept across another engine.
  p.SetKermitMaxLen(60);
  EXPECT_EQ(o.MaxPacketLen, 60u);
  EXPECT_EQ(o.MaxLongPacketLen, 0u);
  p.SetKermitMaxWindows(1);  // one slot is no window
  EXPECT_EQ(o.WindowSize, 0u);
  p.Data()->KermitOptions.PadChar = 0;
  p.SetKermitPadCount(5);  // goes with the engine's pad character
  EXPECT_EQ(o.PadChar, 0);
  p.Data()->KermitOptions.CtlPrefix = '!';
  EXPECT_EQ(p.KermitCtlPrefix(), '!');
  // With ZMODEM running, the windows total reads 0. The Kermit getters return the stored values,
  // including the pad count and the prefix changed in the engine record before the switch.
  p.SetProtocolType(ptZmodem);
  EXPECT_EQ(p.KermitWindowsTotal(), 0u);
  EXPECT_EQ(p.KermitMaxLen(), 60u);
  EXPECT_EQ(p.KermitMaxWindows(), 0u);
  EXPECT_EQ(p.KermitPadCount(), 5u);
  EXPECT_EQ(p.KermitCtlPrefix(), '!');

  // Assign copies the stored Kermit settings, so the loop expects the same engine options from the
  // source and from the copy once each selects Kermit again.
  TSioProtocol copy;
  copy.Assign(p);
  for (TSioProtocol* q : {&p, &copy}) {
    q->SetProtocolType(ptKermit);
    const TKermitOptions& k = q->Data()->KermitOptions;
    EXPECT_EQ(k.MaxPacketLen, 60u);
    EXPECT_EQ(k.MaxLongPacketLen, 0u);
    EXPECT_EQ(k.WindowSize, 0u);
    EXPECT_EQ(q->Data()->KSWCTurnDelay, 20u);
    EXPECT_EQ(k.PadChar, 0);
    EXPECT_EQ(k.PadCount, 5u);
    EXPECT_EQ(k.CtlPrefix, '!');
    EXPECT_EQ(k.RepeatPrefix, '`');
  }
}

TEST_F(ProtocolTest, BlockCheckMethodSwitchesBetweenChecksumAndCrc) {
  // For XMODEM the check method and the type are one setting: CRC16 turns ptXmodem into
  // ptXmodemCRC, and checksum turns it back.
  TSioProtocol p;
  p.SetProtocolType(ptXmodem);
  p.SetBlockCheckMethod(bcmCrc16);
  EXPECT_EQ(p.ProtocolType(), ptXmodemCRC);
  p.SetBlockCheckMethod(bcmCrc32);  // not an XMODEM check: ignored
  EXPECT_EQ(p.ProtocolType(), ptXmodemCRC);
  EXPECT_EQ(p.BlockCheckMethod(), bcmCrc16);
  p.SetBlockCheckMethod(bcmChecksum);
  EXPECT_EQ(p.ProtocolType(), ptXmodem);
  p.SetProtocolType(ptXmodem1K);
  p.SetBlockCheckMethod(bcmChecksum);  // 1K blocks always carry a CRC
  EXPECT_EQ(p.ProtocolType(), ptXmodem1K);
}

TEST_F(ProtocolTest, EngineOptionsSurviveAChangeOfEngine) {
  TSioProtocol p;
  p.SetXYmodemBlockWait(40);  // no engine yet: stored
  p.SetProtocolType(ptXmodemCRC);
  EXPECT_EQ(p.Data()->BlockWait, 40);
  p.SetXYmodemBlockWait(55);
  EXPECT_EQ(p.Data()->BlockWait, 55);
  // The block wait lives in the component too, so going through no engine keeps 55 for the next
  // XMODEM engine.
  p.SetProtocolType(ptNoProtocol);
  p.SetProtocolType(ptXmodem1K);
  EXPECT_EQ(p.Data()->BlockWait, 55);
  EXPECT_EQ(p.XYmodemBlockWait(), 55);

  // Options of other engines are kept with their limits.
  p.SetAsciiEOLChar(10);
  // ASCII options set while XMODEM-CRC runs are stored and still read back after XMODEM-CRC is
  // selected again.
  p.SetAsciiCRTranslation(aetStrip);
  p.SetProtocolType(ptXmodemCRC);
  EXPECT_EQ(p.AsciiEOLChar(), 10);
  EXPECT_EQ(p.AsciiCRTranslation(), aetStrip);
  // in is passed to both setters; maxLen and windows are what the getters must then return.
  struct Clamp {
    std::uint32_t in, maxLen, windows;
  };
  // Worked cases: 2000 is capped to length 1024 and 27 windows. 500 keeps length 500 but its
  // windows are capped to 27. 1 keeps length 1 and becomes 0 windows, since one slot is no window.
  // 5 passes unchanged.
  for (const Clamp& c : {Clamp{5, 5, 5}, Clamp{1, 1, 0}, Clamp{2000, 1024, 27}, Clamp{500, 500, 27}}) {
    p.SetKermitMaxLen(c.in);
    p.SetKermitMaxWindows(c.in);
    EXPECT_EQ(p.KermitMaxLen(), c.maxLen) << c.in;
    EXPECT_EQ(p.KermitMaxWindows(), c.windows) << c.in;
  }
  p.SetZmodemFileOption(zfoWriteClobber);
  // zfoWriteCrc is refused, and the option stays zfoWriteClobber.
  p.SetZmodemFileOption(zfoWriteCrc);
  EXPECT_EQ(p.ZmodemFileOption(), zfoWriteClobber);
}

TEST_F(ProtocolTest, AssignCopiesTheSettingsAndTheEngine) {
  TSioComPort port;
  TSioProtocol source;
  // Assign must copy the port too, because a copy without an owner finds no port of its own.
  source.SetComPort(&port);
  source.SetProtocolType(ptXmodem1K);
  source.SetXYmodemBlockWait(33);
  source.SetHandshakeWait(50);
  source.SetFileMask(InDir("*.bin"));
  source.SetAbortNoCarrier(true);
  source.SetKermitMaxLen(500);
  TSioProtocol copy;
  copy.Assign(source);
  EXPECT_EQ(copy.ComPort(), &port);
  EXPECT_EQ(copy.ProtocolType(), ptXmodem1K);
  EXPECT_EQ(copy.BlockLength(), 1024u);
  EXPECT_EQ(copy.XYmodemBlockWait(), 33);
  EXPECT_EQ(copy.HandshakeWait(), 50);
  EXPECT_EQ(copy.FileMask(), InDir("*.bin"));
  EXPECT_TRUE(copy.AbortNoCarrier());
  EXPECT_EQ(copy.KermitMaxLen(), 500u);
  // The engine record in the copy points at the copy's window, not at the source's.
  EXPECT_EQ(copy.Data()->ProtocolWindow, copy.WindowHandle());  // its own window still
  EXPECT_EQ(source.ProtocolType(), ptXmodem1K);
}

TEST_F(ProtocolTest, StartingNeedsATypeAndAPort) {
  // This protocol has no owner, so it finds no port.
  TSioProtocol p;
  EventLog log(p);
  // With ptNoProtocol a start is ignored: no error, no event, nothing queued.
  p.StartTransmit();  // ptNoProtocol: nothing at all
  p.StartReceive();
  ASSERT_TRUE(PumpQueued());  // nor anything they left for this thread
  EXPECT_TRUE(log.events.empty());
  p.SetProtocolType(ptXmodemCRC);
  // Once a type is set, each start without a port fails with ecPortNotAssigned.
  EXPECT_EQ(CodeOf([&] { p.StartTransmit(); }), ecPortNotAssigned);
  EXPECT_EQ(CodeOf([&] { p.StartReceive(); }), ecPortNotAssigned);
}

TEST_F(ProtocolTest, CompanionsLinkBothWaysAndForgetEachOther) {
  // Records each UpdateDisplay call as a first/last pair, so the mapping from status flags can be
  // checked.
  struct Display : TSioAbstractStatus {
    using TSioAbstractStatus::TSioAbstractStatus;
    void UpdateDisplay(bool first, bool last) override { calls.push_back({first, last}); }
    std::vector<std::pair<bool, bool>> calls;
  };
  TSioBaseComponent owner;
  // Both companions are built in the owner before the protocol, which links them to itself at
  // construction, and each side points at the other.
  auto display = std::make_unique<Display>(&owner);
  auto history = std::make_unique<TSioProtocolLog>(&owner);
  TSioProtocol p(&owner);
  EXPECT_EQ(p.StatusDisplay(), display.get());
  EXPECT_EQ(display->Protocol(), &p);
  EXPECT_EQ(p.ProtocolLog(), history.get());
  EXPECT_EQ(history->Protocol(), &p);
  EXPECT_EQ(display->Caption(), "Protocol Status");
  EXPECT_EQ(history->HistoryName(), "SIO.HIS");
  EXPECT_EQ(history->DeleteFailed(), dfNonRecoverable);

  // A second protocol finds them taken; a display made after it links to it.
  TSioProtocol second(&owner);
  // A display or log already linked is not taken by a second protocol in the same owner.
  EXPECT_EQ(second.StatusDisplay(), nullptr);
  Display late(&owner);
  EXPECT_EQ(late.Protocol(), &second);
  EXPECT_EQ(second.StatusDisplay(), &late);

  // Status messages sent to the window reach the linked display: StatusFirst arrives as first only
  // and StatusLast as last only.
  ASSERT_TRUE(SendMessageTimeout(p.WindowHandle(), MsgProtocolStatus, StatusFirst, 0, 1000, nullptr));
  ASSERT_TRUE(SendMessageTimeout(p.WindowHandle(), MsgProtocolStatus, StatusLast, 0, 1000, nullptr));
  EXPECT_EQ(display->calls, (std::vector<std::pair<bool, bool>>{{true, false}, {false, true}}));

  // Destroying a companion clears the protocol's pointer to it.
  display.reset();
  history.reset();
  EXPECT_EQ(p.StatusDisplay(), nullptr);
  EXPECT_EQ(p.ProtocolLog(), nullptr);
  auto third = std::make_unique<TSioProtocol>();
  // SetProtocol moves the display from second to third and unlinks it from second. Destroying
  // third then clears the display's link.
  late.SetProtocol(third.get());
  EXPECT_EQ(third->StatusDisplay(), &late);
  EXPECT_EQ(second.StatusDisplay(), nullptr);
  third.reset();
  EXPECT_EQ(late.Protocol(), nullptr);
}

// ---- messages and events ------------------------------------------------------------------------

TEST_F(ProtocolTest, MessagesFromAnotherThreadBecomeEventsInOrderOnTheUserInterfaceThread) {
  TSioProtocol p;
  EventLog log(p);
  const HWND wnd = p.WindowHandle();
  // The thread sends to the window as an engine does: sends wait for the reply, posts do not.
  std::thread engine([wnd] {
    SendMessageTimeout(wnd, MsgProtocolStatus, StatusFirst, 0, serialtest::kPatienceMs, nullptr);
    SendMessageTimeout(wnd, MsgProtocolLog, lfTransmitStart, 0, serialtest::kPatienceMs, nullptr);
    // The error is posted, yet the expected order has it handled before the log sent after it, so
    // messages from one thread arrive in the order they were made.
    PostMessage(wnd, MsgProtocolError, static_cast<std::uintptr_t>(std::intptr_t{ecTimeout}), 0);
    SendMessageTimeout(wnd, MsgProtocolLog, lfTransmitFail, 0, serialtest::kPatienceMs, nullptr);
    SendMessageTimeout(wnd, MsgProtocolStatus, StatusLast, 0, serialtest::kPatienceMs, nullptr);
    // A code in the low 16 bits only still reads as the negative code.
    PostMessage(wnd, MsgProtocolFinish, static_cast<std::uint16_t>(ecCancelRequested), 0);
  });
  // PumpUntil runs this thread's message loop, and that is where the handlers run.
  EXPECT_TRUE(PumpUntil([&] { return log.finished; }));
  engine.join();
  EXPECT_FALSE(log.offThread);
  // The codes arrive as numbers: ecTimeout as -6006, ecCancelRequested as -6005, lfTransmitStart
  // as 4 and lfTransmitFail as 6.
  EXPECT_EQ(log.events, (std::vector<std::string>{"first", "log4", "error-6006", "log6", "last", "finish-6005"}));
}

TEST_F(ProtocolTest, AsksForTheNextFileAndWhetherToAcceptOne) {
  TSioProtocol p;
  const HWND wnd = p.WindowHandle();
  WriteFile(InDir("a.bin"), "x");
  p.SetFileMask(InDir("a.bin"));
  p.Data()->FindFirstPending = true;  // as a start sets it

  // The engine's buffers: asked from another thread as the engine does.
  const auto ask = [wnd](std::uint32_t msg, char* buffer) {
    std::intptr_t result = -1;
    std::atomic<bool> done{false};
    std::thread t([&] {
      SendMessageTimeout(wnd, msg, 0, reinterpret_cast<std::intptr_t>(buffer), serialtest::kPatienceMs, &result);
      done = true;
    });
    PumpUntil([&] { return done.load(); });
    t.join();
    return result;
  };
  // The engine's name buffer has a fixed size, and the replies write the chosen name back into it.
  char name[NameBufferSize] = {};
  EXPECT_EQ(ask(MsgProtocolNextFile, name), 1);  // no handler: the mask's match
  EXPECT_EQ(std::string(name), InDir("a.bin"));

  // A handler's name replaces the mask's match, and the reply is 1.
  p.SetOnProtocolNextFile([](TSioCustomProtocol*, std::string& n) { n = "chosen.bin"; });
  EXPECT_EQ(ask(MsgProtocolNextFile, name), 1);
  EXPECT_EQ(std::string(name), "chosen.bin");
  // A handler that leaves the name empty ends the file list, and the reply is 0.
  p.SetOnProtocolNextFile([](TSioCustomProtocol*, std::string&) {});
  EXPECT_EQ(ask(MsgProtocolNextFile, name), 0);

  std::strcpy(name, "OFFERED.BIN");
  EXPECT_EQ(ask(MsgProtocolAcceptFile, name), 1);  // no handler: accepted as offered
  EXPECT_EQ(std::string(name), "OFFERED.BIN");
  std::string seen;
  // The handler sees the offered name, can refuse it, and can rename it. An accepted rename is
  // written back to the buffer.
  p.SetOnProtocolAccept([&](TSioCustomProtocol*, bool& accept, std::string& n) {
    seen = n;
    accept = n != "BAD.BIN";
    n = "renamed.bin";
  });
  EXPECT_EQ(ask(MsgProtocolAcceptFile, name), 1);
  EXPECT_EQ(seen, "OFFERED.BIN");
  EXPECT_EQ(std::string(name), "renamed.bin");
  std::strcpy(name, "BAD.BIN");
  // The refusal is answered with 0.
  EXPECT_EQ(ask(MsgProtocolAcceptFile, name), 0);
  EXPECT_EQ(std::string(name), "BAD.BIN");  // a refused name is left alone

  // The handler replaces the offered wfWriteResume, and the reply carries its choice.
  p.SetOnProtocolResume([](TSioCustomProtocol*, TWriteFailAction& a) { a = wfWriteFail; });
  std::intptr_t resume = -1;
  EXPECT_TRUE(SendMessageTimeout(wnd, MsgProtocolResume, wfWriteResume, 0, 1000, &resume));
  EXPECT_EQ(resume, wfWriteFail);
}

TEST_F(ProtocolTest, TextRoutines) {
  // Index 10 is out of range and reads "None", like index 0.
  const char* const names[] = {"None", "Xmodem", "XmodemCRC", "Xmodem1K", "Xmodem1KG",
                               "Ymodem", "YmodemG", "Zmodem", "Kermit", "Ascii", "None"};
  for (int t = 0; t <= 10; ++t) EXPECT_EQ(ProtocolName(t), names[t]);
  // Check method 6 is out of range and reads "No check".
  const char* const checks[] = {"No check", "Checksum", "Checksum2", "Crc16", "Crc32", "CrcKermit", "No check"};
  for (int m = 0; m <= 6; ++m) EXPECT_EQ(CheckNameString(m), checks[m]);
  // Minutes are padded to three columns: 75 s gives "  1:15" and 6005 s gives "100:05". Longer
  // minutes widen the field instead of being cut.
  EXPECT_EQ(FormatMinSec(0), "  0:00");
  EXPECT_EQ(FormatMinSec(75), "  1:15");
  EXPECT_EQ(FormatMinSec(6005), "100:05");
  EXPECT_EQ(FormatMinSec(600000), "10000:00");
  TSioProtocol p;
  // This status text keeps its trailing blank. An error code has no status text and gives an empty
  // string.
  EXPECT_EQ(p.StatusMsg(psDuplicateBlock), "Duplicate block received and ignored ");
  EXPECT_EQ(p.StatusMsg(psCancelRequested), "Cancel requested");
  EXPECT_EQ(p.StatusMsg(ecCancelRequested), "");
}

// ---- history log ----------------------------------------------------------------------------------

TEST_F(ProtocolTest, HistoryLogWritesALineShapePerCodeAndDeletesFailedReceptions) {
  // The protocol and the log share an owner, so the log links to this protocol.
  TSioBaseComponent owner;
  TSioProtocol p(&owner);
  TSioProtocolLog history(&owner);
  history.SetHistoryName(InDir("SIO.HIS"));
  p.SetProtocolType(ptXmodemCRC);
  p.SetFileName(InDir("got.bin"));
  // d is the engine record. Fields written into it directly shape each line.
  PProtocolData d = p.Data();

  history.UpdateLog(lfReceiveStart);
  d->FileLength = 10000;
  d->ElapsedTicks = 182;  // 10 s
  // 10000 bytes in 182 ticks, which is 10 s, are logged as "0:10" and CPS 1000.
  history.UpdateLog(lfTransmitOk);
  d->ElapsedTicks = 10;  // too short to divide by
  // 10 ticks are logged as "0:01" with CPS 10000, so the time counts as one second.
  history.UpdateLog(lfReceiveOk);
  d->ProtocolStatus = psTimeout;
  // The skipped line ends with the status text for psTimeout.
  history.UpdateLog(lfTransmitSkip);
  history.UpdateLog(8);  // no line

  const std::string text = ReadWholeFile(InDir("SIO.HIS"));
  std::vector<std::string> lines;
  // Splits on CR LF. A trailing fragment without CR LF would be dropped, so six lines means six
  // complete entries.
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(text.substr(at, end - at));
  // Every line ends with one CR LF: no empty lines between entries.
  ASSERT_EQ(lines.size(), 6u) << text;
  const std::string file = InDir("got.bin");
  // Lines start with the protocol name and the action. The start line ends with " : " and the file
  // name, and the time stamp between is not compared.
  EXPECT_EQ(lines[0].rfind("XmodemCRC receive started on  ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].substr(lines[0].size() - file.size() - 3), " : " + file);
  EXPECT_EQ(lines[1].rfind("XmodemCRC transmit finished OK ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "   Elapsed time:   0:10   CPS: 1000   Size: 10000");
  EXPECT_EQ(lines[3].rfind("XmodemCRC receive finished OK ", 0), 0u) << lines[3];
  EXPECT_EQ(lines[4], "   Elapsed time:   0:01   CPS: 10000   Size: 10000");
  EXPECT_EQ(lines[5], "XmodemCRC transmit skipped " + file + " Time out in protocol");
  EXPECT_EQ(text.find("\r\n\r\n"), std::string::npos) << text;

  // Failed receptions: the partial file goes unless it was not ours to write.
  struct Case {
    TDeleteFailed mode;
    TProtocolType type;
    std::int32_t error;
    bool deleted;
  };
  // dfNever keeps the file. dfAlways deletes it after a time-out but keeps it after
  // ecCantWriteFile. dfNonRecoverable deletes it for a plain XMODEM time-out.
  const Case cases[] = {
      {dfNever, ptXmodemCRC, ecTimeout, false},
      {dfAlways, ptXmodemCRC, ecTimeout, true},
      {dfAlways, ptXmodemCRC, ecCantWriteFile, false},
      {dfNonRecoverable, ptXmodem, ecTimeout, true},
  };
  for (const Case& c : cases) {
    // The partial file is made again for each case, so every case starts with the file present.
    WriteFile(file, "partial");
    p.SetProtocolType(c.type);
    history.SetDeleteFailed(c.mode);
    d->ProtocolError = c.error;
    history.UpdateLog(lfReceiveFail);
    EXPECT_EQ(std::filesystem::exists(file), !c.deleted) << c.mode << " " << c.error;
  }
  // Each failed reception also adds a line, with the error text after the file name.
  EXPECT_NE(ReadWholeFile(InDir("SIO.HIS")).find("XmodemCRC receive failed " + file + " Time out in protocol\r\n"),
            std::string::npos);

  history.SetHistoryName(InDir("no/such/folder/SIO.HIS"));
  // A history file that cannot be created raises EInOutError from UpdateLog.
  EXPECT_THROW(history.UpdateLog(lfReceiveStart), EInOutError);
  history.SetHistoryName("");
  history.UpdateLog(lfReceiveStart);  // no history: nothing
}

// ---- transfers over a pty -----------------------------------------------------------------------

// Reads everything the port sends to the pty's master on a thread of its own, so that the
// far side never holds up the port.
class MasterReader {
 public:
  // thread_ is declared last, so stop_, lock_ and data_ are built before Run starts on the new
  // thread.
  explicit MasterReader(int master) : master_(master), thread_([this] { Run(); }) {}
  // The 5 ms poll in Run bounds how long the join waits after stop_ is set.
  ~MasterReader() {
    stop_ = true;
    thread_.join();
  }
  std::string Data() {
    // A copy is returned under the lock, so callers never see the buffer while Run appends to it.
    std::lock_guard guard(lock_);
    return data_;
  }
  bool WaitFor(const std::function<bool(const std::string&)>& cond, int timeoutMs = serialtest::kPatienceMs) {
    // Polls a fresh copy of the data until cond holds or timeoutMs passes.
    return serialtest::WaitFor([&] { return cond(Data()); }, timeoutMs);
  }

 private:
  void Run() {
    char buffer[4096];
    while (!stop_) {
      pollfd fd{master_, POLLIN, 0};
      // The short poll keeps the loop checking stop_. A time-out or an error simply goes round
      // again.
      if (poll(&fd, 1, 5) <= 0) continue;
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      // A failed or empty read is ignored, and the loop tries again.
      if (n <= 0) continue;
      std::lock_guard guard(lock_);
      data_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  int master_;
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::string data_;
  std::thread thread_;
};

// The bytes the engine sends when a transfer is cancelled. Tests search the peer's data for them.
const std::string kCancelSequence = "\x18\x18\x18\x08\x08\x08";

// The last bytes of what the peer got, in hex, for a failure message.
std::string Tail(const std::string& d) {
  // Example: 20 bytes give "20 bytes, last:" followed by bytes 8 to 19, each as a blank and two
  // hex digits.
  std::string out = std::to_string(d.size()) + " bytes, last:";
  // Room for a blank, two hex digits and the terminating NUL.
  char hex[4];
  for (std::size_t i = d.size() > 12 ? d.size() - 12 : 0; i < d.size(); ++i) {
    std::snprintf(hex, sizeof hex, " %02x", static_cast<unsigned>(static_cast<std::uint8_t>(d[i])));
    out += hex;
  }
  return out;
}

class ProtocolPtyTest : public ProtocolTest {
 protected:
  void SetUp() override {
    ProtocolTest::SetUp();
    // Counted after the base setup, so TearDown can check that no transfer thread outlives the
    // test.
    threads_ = serialtest::SettledThreadCount();
    port_ = std::make_unique<TSioComPort>(&owner_);
    port_->SetComNumber(7);
    port_->SetBaud(115200);
    protocol_ = std::make_unique<TSioProtocol>(&owner_);
    // Every pty transfer starts as XMODEM-CRC unless a test changes it.
    protocol_->SetProtocolType(ptXmodemCRC);
  }
  void TearDown() override {
    // The protocol goes first, while the port it was found on still exists. The base TearDown then
    // waits for the port list to empty before threads are counted.
    protocol_.reset();
    port_.reset();
    ProtocolTest::TearDown();
    EXPECT_TRUE(serialtest::WaitFor([&] { return ThreadCount() == threads_; })) << "a thread is left";
  }
  // Bytes written here reach the port as the peer's, as the "C" handshakes below show.
  bool Write(const std::string& bytes) { return pty_.Write(bytes.data(), bytes.size()); }

  PtyPair pty_;
  int threads_ = 0;
  TSioBaseComponent owner_;
  std::unique_ptr<TSioComPort> port_;
  std::unique_ptr<TSioProtocol> protocol_;
};

TEST_F(ProtocolPtyTest, CancellingARunningTransmitEndsItAndTheCancelReachesThePeerDespiteTheClose) {
  // 5000 bytes keep the transfer running when the cancel comes. Only the first block is awaited: 3
  // header bytes, 128 data bytes and 2 CRC bytes make 133.
  WriteFile(InDir("data.bin"), PatternData(5000));
  EventLog log(*protocol_);
  protocol_->SetFileMask(InDir("data.bin"));
  port_->SetOpen(true);
  MasterReader peer(pty_.Master());
  protocol_->StartTransmit();
  // The receiver's "C" asks for CRC blocks and starts the transfer.
  ASSERT_TRUE(Write("C"));
  ASSERT_TRUE(peer.WaitFor([](const std::string& d) { return d.size() >= 133; }));
  EXPECT_TRUE(protocol_->InProgress());

  protocol_->CancelProtocol();
  port_->SetOpen(false);  // at once, as the transfer window does after an abort
  // The cancel bytes must reach the peer even though the port closes right after the cancel.
  EXPECT_TRUE(peer.WaitFor([](const std::string& d) { return d.find(kCancelSequence) != std::string::npos; }))
      << Tail(peer.Data());
  ASSERT_TRUE(PumpUntil([&] { return log.finished; }));
  EXPECT_EQ(log.finishCode, ecCancelRequested);
  // Start log, failure log, then the finish with the cancel code. Status reports are left out.
  EXPECT_EQ(log.Flow(), "log4 log6 finish-6005");
  EXPECT_FALSE(log.offThread);
  EXPECT_FALSE(protocol_->InProgress());
  EXPECT_FALSE(port_->Open());
}

TEST_F(ProtocolPtyTest, CancelWhileAnEngineStepWaitsForTheWindowDoesNotHoldEitherUp) {
  // The file is only written so the start has something to send. No handshake is given, so the
  // engine stays in its wait.
  WriteFile(InDir("data.bin"), PatternData(500));
  EventLog log(*protocol_);
  protocol_->SetFileMask(InDir("data.bin"));
  port_->SetOpen(true);
  MasterReader peer(pty_.Master());
  protocol_->StartTransmit();  // waits for the receiver's handshake

  // A step as the dispatch thread runs it: the record held while a status goes to the window.
  PProtocolData data = protocol_->Data();
  const HWND wnd = protocol_->WindowHandle();
  std::atomic<bool> holding{false};
  std::atomic<int> delivered{-1};
  std::thread step([&] {
    // Holds the record's lock while sending a status to the window. CancelProtocol on this thread
    // must keep delivering window messages instead of blocking on the lock.
    std::lock_guard guard(data->DataLock);
    holding = true;
    // A time-out no correct run reaches: a cancel that waited for the record rather than
    // delivering the step's message would have it fail.
    delivered = SendMessageTimeout(wnd, MsgProtocolStatus, 0, reinterpret_cast<std::intptr_t>(data),
                                   2 * serialtest::kPatienceMs, nullptr);
  });
  // The cancel comes only once the lock is held, so the cancel always meets a held record.
  ASSERT_TRUE(serialtest::WaitFor([&] { return holding.load(); }));
  const int statusesBefore = log.statuses;
  protocol_->CancelProtocol();
  step.join();
  EXPECT_EQ(delivered.load(), 1);  // the step's message ran during the cancel
  // The status delivered during the cancel reached the event handler.
  EXPECT_GT(log.statuses, statusesBefore);
  ASSERT_TRUE(PumpUntil([&] { return log.finished; }));
  EXPECT_EQ(log.finishCode, ecCancelRequested);
  EXPECT_TRUE(peer.WaitFor([](const std::string& d) { return d.find(kCancelSequence) != std::string::npos; }))
      << Tail(peer.Data());
}

TEST_F(ProtocolPtyTest, ClosingThePortUnderATransferFinishesItWithACancel) {
  EventLog log(*protocol_);
  // A receive with a fixed file name. The peer never sends a block.
  protocol_->SetFileName(InDir("got.bin"));
  port_->SetOpen(true);
  MasterReader peer(pty_.Master());
  protocol_->StartReceive();
  // The engine's "C" shows the reception is running before the port closes under it.
  ASSERT_TRUE(peer.WaitFor([](const std::string& d) { return d.find('C') != std::string::npos; }));
  port_->SetOpen(false);
  // Drained before the close: what reached the pty stays readable after it.
  EXPECT_TRUE(peer.WaitFor([](const std::string& d) { return d.find(kCancelSequence) != std::string::npos; }))
      << Tail(peer.Data());
  ASSERT_TRUE(PumpUntil([&] { return log.finished; }));
  EXPECT_EQ(log.finishCode, ecCancelRequested);
  // The reception also logged code 2 on its way to the cancel.
  EXPECT_TRUE(log.Has("log2"));
}

TEST_F(ProtocolPtyTest, DestroyingTheComponentUnderATransferCancelsItQuietly) {
  WriteFile(InDir("data.bin"), PatternData(5000));
  MasterReader peer(pty_.Master());
  // As it is, and as the transfer window frees it: detached from the port first.
  for (const bool detachFirst : {false, true}) {
    SCOPED_TRACE(detachFirst ? "detached first" : "destroyed");
    // The first round destroyed the protocol, so the second builds a new one with the same type.
    if (!protocol_) {
      protocol_ = std::make_unique<TSioProtocol>(&owner_);
      protocol_->SetProtocolType(ptXmodemCRC);
    }
    // Counts log and finish calls. before takes the count after the start's queued messages, so
    // only later events would change it.
    int events = 0;
    protocol_->SetOnProtocolLog([&](TSioCustomProtocol*, std::uint16_t) { ++events; });
    protocol_->SetOnProtocolFinish([&](TSioCustomProtocol*, std::int32_t) { ++events; });
    protocol_->SetFileMask(InDir("data.bin"));
    port_->SetOpen(true);
    const std::size_t from = peer.Data().size();
    protocol_->StartTransmit();
    // With no rate set, ActualBPS comes from the port's 115200 baud.
    EXPECT_EQ(protocol_->ActualBPS(), 115200u);  // taken from the port
    ASSERT_TRUE(Write("C"));
    // Measured from from, because the peer buffer still holds the first round's bytes.
    ASSERT_TRUE(peer.WaitFor([from](const std::string& d) { return d.size() >= from + 133; }));
    ASSERT_TRUE(PumpQueued());  // what the start told this thread is counted before
    const int before = events;
    if (detachFirst) {
      protocol_->SetOnProtocolLog(nullptr);
      protocol_->SetOnProtocolFinish(nullptr);
      // The detached case clears both handlers and the port link before destruction.
      protocol_->SetComPort(nullptr);
    }
    // The protocol is destroyed mid-transfer while the port stays open, and the cancel must still
    // reach the peer.
    protocol_.reset();
    port_->SetOpen(false);
    // Searching from from keeps the first round's cancel from satisfying the second.
    EXPECT_TRUE(peer.WaitFor([from](const std::string& d) { return d.find(kCancelSequence, from) != std::string::npos; }))
        << Tail(peer.Data());
    // Once the port's threads have ended, all they left for this thread is in its queue.
    ASSERT_TRUE(PumpUntil([&] { return port_->PortState() == psClosed; }));
    ASSERT_TRUE(PumpQueued());
    EXPECT_EQ(events, before);  // a component being destroyed raises no events
  }
}

TEST_F(ProtocolPtyTest, ARefusedFileEndsTheReceptionWithFileRejected) {
  EventLog log(*protocol_);
  // Every offered file is refused.
  protocol_->SetOnProtocolAccept([](TSioCustomProtocol*, bool& accept, std::string&) { accept = false; });
  protocol_->SetFileName(InDir("got.bin"));
  // Set before the start, so the start keeps 2400 instead of the port's rate.
  protocol_->SetActualBPS(2400);
  port_->SetOpen(true);
  MasterReader peer(pty_.Master());
  protocol_->StartReceive();
  EXPECT_EQ(protocol_->ActualBPS(), 2400u);  // set: not taken from the port
  ASSERT_TRUE(PumpUntil([&] { return log.finished; }));
  EXPECT_EQ(log.finishCode, ecFileRejected);
  // The refusal logs code 3 before finishing with ecFileRejected.
  EXPECT_TRUE(log.Has("log3"));
  // A refused file is never created.
  EXPECT_FALSE(std::filesystem::exists(InDir("got.bin")));
}

TEST_F(ProtocolPtyTest, TheFinalAckReachesThePeerWhenTheFinishEventClosesThePort) {
  EventLog log(*protocol_);
  bool closedInEvent = false;
  // The log's own finish handler is kept and called first, so the finish is still recorded when
  // the new handler closes the port inside the event.
  const TProtocolFinishEvent noted = protocol_->OnProtocolFinish();
  protocol_->SetOnProtocolFinish([&](TSioCustomProtocol* s, std::int32_t code) {
    noted(s, code);
    port_->SetOpen(false);
    closedInEvent = true;
  });
  protocol_->SetFileName(InDir("got.bin"));
  port_->SetOpen(true);
  MasterReader peer(pty_.Master());
  protocol_->StartReceive();
  ASSERT_TRUE(peer.WaitFor([](const std::string& d) { return d == "C"; }));

  // One CRC block, then the two EOTs.
  std::string block = "\x01\x01\xFE";
  const std::string data = PatternData(128);
  block += data;
  std::uint32_t crc = 0;
  // The CRC runs over the data. Two zero bytes follow before the high byte and then the low byte
  // are appended.
  for (char c : data) crc = apUpdateCrc(static_cast<std::uint8_t>(c), crc);
  crc = apUpdateCrc(0, apUpdateCrc(0, crc));
  block += static_cast<char>((crc >> 8) & 0xFF);
  block += static_cast<char>(crc & 0xFF);
  ASSERT_TRUE(Write(block));
  // The block is answered with 0x06 after the initial "C".
  ASSERT_TRUE(peer.WaitFor([](const std::string& d) { return d == "C\x06"; }));
  ASSERT_TRUE(Write("\x04"));
  // The first EOT is answered with 0x15, and only a second EOT completes the reception.
  ASSERT_TRUE(peer.WaitFor([](const std::string& d) { return d == "C\x06\x15"; }));
  ASSERT_TRUE(Write("\x04"));
  ASSERT_TRUE(PumpUntil([&] { return log.finished; }));
  EXPECT_TRUE(closedInEvent);
  EXPECT_EQ(log.finishCode, 0);
  // The last 0x06 is written while the finish handler closes the port, and it must still reach the
  // peer.
  EXPECT_EQ(peer.Data(), "C\x06\x15\x06");
  // Receive start, receive success, then finish with 0.
  EXPECT_EQ(log.Flow(), "log0 log1 finish0");
  EXPECT_EQ(ReadWholeFile(InDir("got.bin")), data);
}

// ---- transfers with lrzsz through the line simulator ---------------------------------------------

class ProtocolLineTest : public LineSimFixture {
 protected:
  void SetUp() override {
    // Without sx, rx and socat the whole fixture is skipped before any line starts.
    if (system("command -v sx >/dev/null && command -v rx >/dev/null && command -v socat >/dev/null") != 0)
      GTEST_SKIP() << "lrzsz or socat not installed";
    LineSimFixture::SetUp();
    // SetMainThread runs only after the line is up.
    SetMainThread();
  }
  void TearDown() override {
    LineSimFixture::TearDown();
    // As in the pty fixture, the ports must be gone before the next test.
    EXPECT_TRUE(PumpUntil([] { return PortListSize() == 0; }));
  }
};

TEST_F(ProtocolLineTest, SendsToRxAndReceivesFromSxWithEventsInOrder) {
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  const std::string data = PatternData(3000);
  // Peers are started in Dir, so rx and sx name their files relative to it.
  WriteFile(Dir() + "/out.bin", data);

  TSioBaseComponent owner;
  TSioComPort port(&owner);
  port.SetComNumber(7);
  port.SetBaud(115200);
  TSioProtocol p(&owner);
  p.SetProtocolType(ptXmodemCRC);
  p.SetFileMask(Dir() + "/out.bin");
  port.SetOpen(true);
  {
    EventLog log(p);
    p.StartTransmit();
    // rx flushes its tty as it ends, which on a pty can discard its last ACK before the line
    // has read it; through socat its tty is a socket, and socat passes everything on.
    ChildProcess& rx = StartPeer({"socat", "STDIO", "EXEC:rx -c got.bin"});
    // A whole transfer over the simulated line may take twice the usual patience.
    ASSERT_TRUE(PumpUntil([&] { return log.finished; }, 2 * serialtest::kPatienceMs));
    EXPECT_EQ(rx.Wait(testwait::kPatience), 0);
    EXPECT_EQ(log.finishCode, 0);
    EXPECT_EQ(log.Flow(), "log4 log5 finish0");
    EXPECT_EQ(log.events.front(), "first");
    EXPECT_FALSE(log.offThread);
    // 3000 bytes fill 24 blocks of 128, 23 full and one padded, so rx's file is 3072 bytes and
    // starts with the pattern.
    EXPECT_EQ(log.lastBlock, 25u);  // 24 blocks acknowledged
    const std::string got = ReadWholeFile(Dir() + "/got.bin");
    ASSERT_EQ(got.size(), 3072u);
    EXPECT_EQ(got.substr(0, 3000), data);
  }
  {
    EventLog log(p);
    ChildProcess& sx = StartPeer({"sx", "out.bin"});
    // The receive starts only after the line log shows side B opened, so sx is attached before the
    // engine sends its first "C".
    ASSERT_TRUE(serialtest::WaitFor([&] { return Line().Log().find("side B opened") != std::string::npos; }));
    p.SetFileName(Dir() + "/back.bin");
    p.StartReceive();
    ASSERT_TRUE(PumpUntil([&] { return log.finished; }, 2 * serialtest::kPatienceMs));
    EXPECT_EQ(log.finishCode, 0);
    EXPECT_EQ(log.Flow(), "log0 log1 finish0");
    // The port closes after the finish, and sx must still exit with 0, having received the final
    // acknowledgement.
    port.SetOpen(false);
    EXPECT_EQ(sx.Wait(testwait::kPatience), 0) << "sx missed the final ACK";
    EXPECT_EQ(ReadWholeFile(Dir() + "/back.bin").substr(0, 3000), data);
  }
}

}  // namespace
