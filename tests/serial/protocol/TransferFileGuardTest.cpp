// What a transfer must refuse or never touch, whatever the engine: a file too long for the
// record's 32-bit counts, a link in the destination folder named like a received file; and
// the last status a failed transfer shows, which must tell of the failure.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "serial/EngineFixture.h"
#include "serial/RecordFixture.h"
#include "serial/core/SlConst.h"

namespace {

using namespace enginetest;
namespace fs = std::filesystem;

constexpr std::int64_t kTwoGiB = std::int64_t{1} << 31;

// A file of the size given that takes no room.
::testing::AssertionResult MakeSparse(const std::string& path, std::int64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ::testing::AssertionFailure() << "cannot make " << path;
  const bool ok = ::ftruncate(fd, static_cast<off_t>(size)) == 0;
  ::close(fd);
  if (!ok) return ::testing::AssertionFailure() << "cannot size " << path;
  return ::testing::AssertionSuccess();
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsPlainFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ---- The record's limits ------------------------------------------------------------------

class FileLimitTest : public RecordFixture {};

TEST_F(FileLimitTest, TheReaderTakesTheLongestFileAndRefusesAnyLonger) {
  ASSERT_TRUE(MakeSparse(Path("longest.bin"), MaxTransferFileLength));
  apCopyName(P->PathName, Path("longest.bin"));
  aapPrepareReading(P);
  ASSERT_TRUE(P->FileOpen);
  EXPECT_EQ(P->FileLength, MaxTransferFileLength);
  // The last block: its count is what is left, and no offset runs past 32 bits.
  P->FileOfs = static_cast<std::int32_t>(MaxTransferFileLength - 100);
  std::uint8_t block[1024];
  std::uint32_t count = sizeof block;
  EXPECT_TRUE(aapReadProtocolBlock(P, block, count));
  EXPECT_EQ(count, 100u);
  aapFinishReading(P);

  for (const std::int64_t size : {MaxTransferFileLength + 1, kTwoGiB, kTwoGiB * 2 + 5}) {
    ASSERT_TRUE(MakeSparse(Path("long.bin"), size));
    apCopyName(P->PathName, Path("long.bin"));
    P->ProtocolError = 0;
    P->ProtocolStatus = psOK;
    aapPrepareReading(P);
    EXPECT_EQ(P->ProtocolError, ecFileRejected) << size;
    EXPECT_EQ(P->ProtocolStatus, psFileRejected) << size;
    EXPECT_FALSE(P->FileOpen) << size;
    EXPECT_EQ(P->FileBuffer, nullptr) << size;
  }
}

// A file that grows past what the record counts fails as a full disk would, at the block
// that would cross the limit, instead of wrapping its offsets.
TEST_F(FileLimitTest, TheWriterStopsAtTheLongestFile) {
  apCopyName(P->PathName, Path("in.bin"));
  aapPrepareWriting(P);
  ASSERT_TRUE(P->FileOpen);
  // Where a resumed file would start writing: the buffer's window begins there.
  P->FileOfs = static_cast<std::int32_t>(MaxTransferFileLength - 1024);
  P->StartOfs = P->LastOfs = P->FileOfs;
  P->EndOfs = P->FileOfs + static_cast<std::int32_t>(FileBufferSize);
  const std::vector<std::uint8_t> data(1024, 'x');
  EXPECT_FALSE(aapWriteProtocolBlock(P, data.data(), 1024));
  EXPECT_EQ(P->ProtocolError, 0);
  P->FileOfs += 1024;
  EXPECT_TRUE(aapWriteProtocolBlock(P, data.data(), 1));
  EXPECT_EQ(P->ProtocolError, ecDiskFull);
  P->ProtocolError = 0;
  aapFinishWriting(P);
  EXPECT_EQ(P->ProtocolError, 0);
  EXPECT_EQ(P->FileLength, MaxTransferFileLength);
}

// ---- A file too long to send ------------------------------------------------------------------

struct LongCase {
  const char* name;
  std::uint8_t type;
  const char* receiver;  // a peer that would take the file, run in dest; null: none
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

long LineBytes(const std::string& log, const char* direction) {
  const auto at = log.rfind(std::string(direction) + ": ");
  return at == std::string::npos ? -1 : std::stol(log.substr(at + 5));
}

class LongFileTest : public LrzszLineTest, public ::testing::WithParamInterface<LongCase> {
 protected:
  LongFileTest() : LrzszLineTest({"rb", "rz", "gkermit", "socat"}) {}
};

// The headers of YMODEM and ZMODEM once announced such a file as empty, and the peer was
// left with an empty file of its name: now no engine takes it, nor says a word of it.
TEST_P(LongFileTest, IsRefusedBeforeThePeerHearsOfIt) {
  const LongCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  ASSERT_TRUE(MakeSparse(Path("big.bin"), kTwoGiB));
  Engine e(115200);
  e.Init(c.type);
  e.P()->UpcaseFileNames = false;
  e.Send(Path("big.bin"));
  if (c.receiver != nullptr) Receiver(c.receiver);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecFileRejected);
  EXPECT_NE(std::find(e.sink.errors.begin(), e.sink.errors.end(), ecFileRejected), e.sink.errors.end());
  ASSERT_FALSE(e.sink.statuses.empty());
  EXPECT_EQ(e.sink.statuses.back(), psFileRejected);
  EXPECT_EQ(e.sink.lastReports, 1);
  EXPECT_TRUE(fs::is_empty(Path("dest")));
  if (c.receiver == nullptr || c.type == ptYmodem) {
    // These speak only after the file is open: nothing at all went out.
    e.Close();
    Line().Stop();
    EXPECT_EQ(LineBytes(Line().Log(), "a2b"), 0) << Line().Log();
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, LongFileTest,
                         ::testing::Values(LongCase{"Xmodem", ptXmodemCRC, nullptr},
                                           LongCase{"Ymodem", ptYmodem, "rb"},
                                           LongCase{"Zmodem", ptZmodem, "rz"},
                                           LongCase{"Kermit", ptKermit, "gkermit -q -i -P -r"},
                                           LongCase{"Ascii", ptAscii, nullptr}),
                         CaseName);

// ---- A link where a received file goes ---------------------------------------------------------

enum class Outcome {
  Refused,   // nothing written
  Replaced,  // the link replaced by a plain file with the data
  Renamed,   // the data in a plain file whose name starts with "$"; the link stays
};

struct LinkCase {
  const char* name;
  std::uint8_t type;
  std::uint8_t action;     // WriteFailAction; for ZMODEM its file option
  bool recover = false;    // ZMODEM: the receiver resumes what is there
  Outcome outcome = Outcome::Replaced;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkedNameTest : public EnginePtyTest, public ::testing::WithParamInterface<LinkCase> {
 protected:
  void SetUp() override {
    EnginePtyTest::SetUp();
    fs::create_directories(Path("dest"));
    fs::create_directories(Path("outside"));
    WriteFile(Path("outside/target"), "secret");
  }
};

// The engine's own writer, as its receive path drives it, on a name that is a link to a file
// outside the folder and on one whose link points at nothing yet. For every engine and every
// action the link's target stays as it was (or is never made).
TEST_P(LinkedNameTest, TheLinksTargetIsNeverWritten) {
  const LinkCase& c = GetParam();
  Engine e;
  e.Init(c.type);
  PProtocolData P = e.P();
  for (const char* name : {"b.txt", "c.txt"}) {
    SCOPED_TRACE(name);
    const std::string target = std::string(name) == "b.txt" ? "target" : "missing";
    fs::create_symlink("../outside/" + target, Path(std::string("dest/") + name));
    // What a rename would take is a link too.
    fs::create_symlink("../outside/" + target, Path(std::string("dest/$") + (name + 1)));
    apCopyName(P->PathName, Path(std::string("dest/") + name));
    P->ProtocolError = 0;
    P->ProtocolStatus = psOK;
    P->FileOfs = 0;
    if (c.type == ptZmodem) {
      P->CurMgmtOpts = c.action;
      P->ReceiverRecover = c.recover;
      P->FileLength = 3;
      P->ZFileTime = std::time(nullptr) + 3600;
    } else {
      apSetOverwriteOption(P, c.action);
    }
    P->PrepareWriting(P);
    if (P->FileOpen) {
      EXPECT_FALSE(P->WriteProtocolBlock(P, reinterpret_cast<const std::uint8_t*>("new"), 3));
      P->FileOfs = 3;
      P->FinishWriting(P);
    }
    EXPECT_FALSE(P->FileOpen);

    if (target == "target") {
      EXPECT_EQ(ReadWholeFile(Path("outside/target")), "secret");
    } else {
      EXPECT_FALSE(fs::exists(Path("outside/missing")));
    }
    const std::string plain = Path("dest/") + name;
    const std::string renamed = Path("dest/$") + (name + 1);
    switch (c.outcome) {
      case Outcome::Refused:
        EXPECT_TRUE(IsLink(plain));
        EXPECT_TRUE(P->ProtocolError != 0 || P->ProtocolStatus == psCantWriteFile);
        break;
      case Outcome::Replaced:
        EXPECT_EQ(P->ProtocolError, 0);
        EXPECT_TRUE(IsPlainFile(plain));
        EXPECT_EQ(ReadWholeFile(plain), "new");
        break;
      case Outcome::Renamed:
        EXPECT_EQ(P->ProtocolError, 0);
        EXPECT_TRUE(IsLink(plain));
        EXPECT_STREQ(P->PathName, renamed.c_str());
        EXPECT_TRUE(IsPlainFile(renamed));
        EXPECT_EQ(ReadWholeFile(renamed), "new");
        break;
    }
    std::error_code ec;
    fs::remove(plain, ec);
    fs::remove(renamed, ec);
  }
}

std::vector<LinkCase> LinkCases() {
  struct Row {
    const char* name;
    std::uint8_t type;
  };
  struct Action {
    const char* name;
    std::uint8_t action;
    Outcome outcome;
  };
  std::vector<LinkCase> cases;
  static std::vector<std::string> names;  // the cases keep pointers into it
  names.reserve(64);
  for (const Row& en : {Row{"Xmodem", ptXmodemCRC}, Row{"Ymodem", ptYmodem}, Row{"Kermit", ptKermit},
                        Row{"Ascii", ptAscii}}) {
    for (const Action& a : {Action{"None", wfWriteNone, Outcome::Replaced}, Action{"Fail", wfWriteFail, Outcome::Refused},
                            Action{"Rename", wfWriteRename, Outcome::Renamed},
                            Action{"Anyway", wfWriteAnyway, Outcome::Replaced},
                            Action{"Resume", wfWriteResume, Outcome::Replaced}}) {
      names.push_back(std::string(en.name) + a.name);
      cases.push_back(LinkCase{names.back().c_str(), en.type, a.action, false, a.outcome});
    }
  }
  cases.push_back(LinkCase{"ZmodemClobber", ptZmodem, zfoWriteClobber, false, Outcome::Replaced});
  cases.push_back(LinkCase{"ZmodemNewer", ptZmodem, zfoWriteNewer, false, Outcome::Replaced});
  cases.push_back(LinkCase{"ZmodemAppend", ptZmodem, zfoWriteAppend, false, Outcome::Replaced});
  cases.push_back(LinkCase{"ZmodemRecover", ptZmodem, zfoWriteClobber, true, Outcome::Replaced});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(EnginesAndActions, LinkedNameTest, ::testing::ValuesIn(LinkCases()), CaseName);

struct PeerCase {
  const char* name;
  std::uint8_t type;
  std::vector<std::string> sender;  // run in the test's folder, where b.txt is
};
void PrintTo(const PeerCase& c, std::ostream* os) { *os << c.name; }

class LinkedNameLineTest : public LrzszLineTest, public ::testing::WithParamInterface<PeerCase> {
 protected:
  LinkedNameLineTest() : LrzszLineTest({"sx", "sb", "sz", "gkermit", "socat"}) {}
};

// A whole reception from a real sender into a folder whose b.txt is a link to a file outside
// it, with the overwrite the transfer tool uses: the data replace the link, not its target.
TEST_P(LinkedNameLineTest, TheDataReplaceTheLinkAndNotItsTarget) {
  const PeerCase& c = GetParam();
  ASSERT_TRUE(StartLine({"--baud", "115200"}));
  fs::create_directories(Path("outside"));
  WriteFile(Path("outside/target"), "secret");
  const std::string data = MakeData(3000, 5);
  WriteFile(Path("b.txt"), data);
  fs::create_symlink("../outside/target", Path("dest/b.txt"));

  Engine e(115200);
  e.Init(c.type);
  e.P()->UpcaseFileNames = false;
  apSetOverwriteOption(e.P(), wfWriteAnyway);
  if (c.type == ptAscii) {
    ASSERT_EQ(spSetEOFTimeout(e.P(), 18), 0);
  }
  if (c.type == ptXmodemCRC || c.type == ptAscii)
    e.Receive(Path("dest/b.txt"));
  else
    e.ReceiveBatch(Path("dest"));
  PeerOnOpenLine(c.sender);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, 0);
  EXPECT_EQ(ReadWholeFile(Path("outside/target")), "secret");
  EXPECT_TRUE(IsPlainFile(Path("dest/b.txt")));
  const std::string got = ReadWholeFile(Path("dest/b.txt"));
  EXPECT_EQ(got.substr(0, data.size()), data);  // XMODEM adds its fill
}

INSTANTIATE_TEST_SUITE_P(
    Engines, LinkedNameLineTest,
    ::testing::Values(PeerCase{"Xmodem", ptXmodemCRC, {"socat", "-", "EXEC:sx b.txt"}},
                      PeerCase{"Ymodem", ptYmodem, {"socat", "-", "EXEC:sb b.txt"}},
                      PeerCase{"Zmodem", ptZmodem, {"socat", "-", "EXEC:sz -y b.txt"}},
                      PeerCase{"Kermit", ptKermit, {"socat", "-", "EXEC:gkermit -q -i -P -s b.txt"}},
                      PeerCase{"Ascii", ptAscii, {"sh", "-c", "cat b.txt; sleep 2"}}),
    CaseName);

// ---- The last status of a failed transfer ---------------------------------------------------------

class LastStatusTest : public EnginePtyTest {
 protected:
  // The last report was the final one, it tells of a failure, and the record still says so.
  static void ExpectFailureShown(Engine& e) {
    ASSERT_FALSE(e.sink.statuses.empty());
    EXPECT_EQ(e.sink.lastReports, 1);
    EXPECT_TRUE(apIsFailureStatus(e.sink.statuses.back())) << e.sink.statuses.back();
    EXPECT_EQ(e.Read([](const TProtocolData& p) { return p.ProtocolStatus; }), e.sink.statuses.back());
  }
};

TEST_F(LastStatusTest, ADiskThatFillsUpEndsTheReceptionWithAFailureStatus) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Engine e;
  e.Init(ptXmodemCRC);
  apSetOverwriteOption(e.P(), wfWriteAnyway);
  e.Receive("/dev/full");
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{ChrC});
  const auto block = Block(1, MakeData(128, 1));
  ASSERT_TRUE(pty_.Write(block.data(), block.size()));
  EXPECT_EQ(ReadPumping(e, 1, kPatience), std::vector<std::uint8_t>{cAck});
  EndOfTransmission(e);
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecDiskFull);
  ExpectFailureShown(e);
}

// A Kermit peer's packet as it goes on the line, under the one-character checksum.
std::string KermitPacket(std::uint32_t seq, char type, const std::string& data) {
  const auto tochar = [](std::uint32_t x) { return static_cast<char>(x + 32); };
  std::string body{tochar(static_cast<std::uint32_t>(data.size() + 3)), tochar(seq % 64), type};
  body += data;
  std::uint32_t sum = 0;
  for (const char ch : body) sum += static_cast<std::uint8_t>(ch);
  return "\x01" + body + tochar((sum + ((sum >> 6) & 3)) & 63) + "\r";
}

// The file cannot be made (its folder is gone): the engine tells the peer with an error
// packet and fails, and its last status must say so rather than the "OK" of the header.
TEST_F(LastStatusTest, AKermitFileThatCannotBeMadeEndsWithAFailureStatus) {
  Engine e;
  e.Init(ptKermit);
  e.ReceiveBatch(Path("gone"));
  ASSERT_TRUE(pty_.Write(KermitPacket(0, 'S', "~% @-#Y1~")));
  EXPECT_FALSE(SentAtLeast(e, 10).empty());  // its acknowledgement with its own Send-Init
  ASSERT_TRUE(pty_.Write(KermitPacket(1, 'F', "f.bin")));
  ASSERT_TRUE(e.sink.WaitFinish(kPatience));
  EXPECT_EQ(*e.sink.finish, ecFileNotFound);
  ExpectFailureShown(e);
}

}  // namespace
