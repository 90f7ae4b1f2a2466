// The transfer window driven as the user drives it, offscreen, against the simulated
// panel (tests/tools/panelsim) on a pseudo-terminal line behind linesim.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "model/Contexte.h"
#include "model/Projet.h"
#include "model/SiteImage.h"
#include "serial/core/SlConst.h"
#include "serial/core/SlStrMap.h"
#include "serial/core/SwMsgWindow.h"
#include "serial/port/SlSelCom.h"
#include "serial/protocol/SlProtcl.h"
#include "serial/qt/QtMsgPump.h"
#include "shell/ChildFactories.h"
#include "shell/FormZvoPrincipale.h"
#include "shell/UiText.h"
#include "shell/ZvoApplication.h"
#include "support/BoxRecorder.h"
#include "support/Checks.h"
#include "support/LayoutCheck.h"
#include "support/PanelSimFixture.h"
#include "support/Patience.h"
#include "support/QtTestMain.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"
#include "support/TempHome.h"
#include "support/Typing.h"
#include "transfer/FormZvoConsole.h"

static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kTransferMs = 120000;  // a whole transfer at 9600 baud on a loaded machine

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string Bytes(const std::string& path) { return ReadWholeFile(path); }

void WriteBytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}


// A new site saved in the folder, left open or closed.
std::string MakeSite(const std::string& folder, const std::string& name, bool keepOpen) {
  NewDatabase(name, folder);
  SaveDatabase(*CurrentDatabase());
  const std::string path = DatabasePath(*CurrentDatabase());
  if (!keepOpen) CloseDatabase();
  return path;
}

// Whether expected appears in lines in this order (other lines may come between).
::testing::AssertionResult InOrder(const QStringList& lines, const QStringList& expected) {
  qsizetype at = 0;
  for (const QString& want : expected) {
    while (at < lines.size() && lines[at] != want) ++at;
    if (at == lines.size()) {
      return ::testing::AssertionFailure() << "no \"" << want.toStdString() << "\" in order in:\n"
                                           << lines.join(QLatin1Char('\n')).toStdString();
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

bool StartsAny(const QStringList& lines, const QString& prefix) {
  for (const QString& line : lines) {
    if (line.startsWith(prefix)) return true;
  }
  return false;
}

// The serial library's idle hook on this thread while it lives; then the program's own
// (serial/qt/QtMsgPump.cpp).
class ScopedIdleHook {
 public:
  explicit ScopedIdleHook(std::function<void()> hook) { SetMainThreadIdleHook(std::move(hook)); }
  ~ScopedIdleHook() {
    SetMainThreadIdleHook([] { QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers); });
  }
  ScopedIdleHook(const ScopedIdleHook&) = delete;
  ScopedIdleHook& operator=(const ScopedIdleHook&) = delete;
};

// A fresh home, a main window, the boxes recorded, and the line with the panel.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TFormZvoConsole::SetFileDialogHook([this](QFileDialog& dialog) {
      dialogs_.push_back({dialog.objectName(), dialog.windowTitle(), dialog.directory().absolutePath(),
                          dialog.selectedFiles().value(0)});
      if (answers_.empty()) return QString();
      QString answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    });
  }
  void TearDown() override {
    if (console_) {
      // Idle by now, so the first close closes it.
      console_->close();
      EXPECT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
    }
    main_.reset();
    TFormZvoConsole::SetFileDialogHook({});
  }

  // Settings written before the program reads them.
  void Settings(const std::string& text) {
    fs::create_directories(fs::path(home_.SettingsFile()).parent_path());
    WriteBytes(home_.SettingsFile(), text);
  }

  void StartMain() {
    main_ = std::make_unique<TFormZvoPrincipale>();
    main_->show();
  }
  // The panel's line up, the settings on its port COM7, and the main window shown; false
  // when the line could not start.
  bool StartOnThePanelsPort() {
    if (!panel_.StartLine()) return false;
    Settings("[GENERAL]\nCOM=7\n");
    StartMain();
    return true;
  }

  // A folder for received databases, remembered as the uploaded-files folder.
  std::string UploadsFolder() {
    const std::string uploads = home_.Sub("uploads");
    fs::create_directories(uploads);
    GetContexte().SetUploadedPath(uploads + "/x.srd");
    return uploads;
  }

  // Tools > Panel Upload / Download, as the menu does.
  TFormZvoConsole* OpenConsole() {
    if (!main_) StartMain();
    main_->TeleChargement();
    console_ = main_->findChild<TFormZvoConsole*>();
    return console_.data();
  }

  QStringList Log() const { return console_->MemoLog()->toPlainText().split(QLatin1Char('\n')); }
  bool WaitIdle(int ms = kTransferMs) {
    return QTest::qWaitFor([this] { return console_ && console_->State() == TFormZvoConsole::kIdle; }, ms);
  }
  bool WaitLog(const QString& line, int ms = kTransferMs) {
    return QTest::qWaitFor([&] { return console_ && Log().contains(line); }, ms);
  }
  // The transfer ended and its port is closed.
  bool WaitDone(int ms = kTransferMs) { return WaitIdle(ms) && WaitLog(QStringLiteral("Close COM7"), 10000); }

  struct DialogSeen {
    QString name;
    QString title;
    QString folder;
    QString selected;
  };

  TempHome home_;
  BoxRecorder boxes_;
  PanelSimLine panel_;
  std::unique_ptr<TFormZvoPrincipale> main_;
  QPointer<TFormZvoConsole> console_;
  std::vector<DialogSeen> dialogs_;
  std::vector<QString> answers_;
};

// ---- helpers that need no line ---------------------------------------------------------

TEST(PortListTest, ListsTheExistingComEntriesSortedByText) {
  const TempFolder folder("ports");
  const std::string& dir = folder.Path();
  for (const char* name : {"COM7", "COM10", "COM2"}) fs::create_symlink("/dev/null", dir + "/" + name);
  fs::create_symlink(dir + "/gone", dir + "/COM3");  // leads nowhere
  for (const char* name : {"com4", "COM05", "COMX", "notes"}) WriteBytes(dir + "/" + name, "");
  std::vector<PortListItem> ports;
  {
    const ScopedEnv serialDir("KORVANEX_SERIAL_DIR", dir);
    ports = ListSerialPorts();
  }
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0].text, "COM10");
  EXPECT_EQ(ports[0].number, 10);
  EXPECT_EQ(ports[1].text, "COM2");
  EXPECT_EQ(ports[1].number, 2);
  EXPECT_EQ(ports[2].text, "COM7");
  EXPECT_EQ(ports[2].number, 7);
}

TEST(OfferedNameTest, KeepsNothingThatLeavesTheFolder) {
  struct Case {
    std::string stored;
    QString offered;
  };
  const Case cases[] = {
      {"Plant 4", "Plant 4"},
      {"../../etc/passwd", "etcpasswd"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"a/b\\c", "abc"},
      {std::string("Si\x01te\x1F\x7F", 7), "Site"},
      {"....", ""},
      {".", ""},
      {"...x", ".x"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeOfferedFileName(c.stored), c.offered) << c.stored;
}

class MoveTest : public ::testing::Test {
 protected:
  void SetUp() override { WriteBytes(Path("Database.tmp"), "received"); }
  std::string Path(const std::string& name) const { return folder_.Sub(name); }
  TempFolder folder_{"move"};
  const std::string dir_ = folder_.Path();
};

TEST_F(MoveTest, TheReceivedFileItselfIsLeftAlone) {
  std::string error;
  EXPECT_TRUE(MoveReceivedFile(Path("Database.tmp"), Path("Database.tmp"), &error));
  EXPECT_TRUE(MoveReceivedFile(Path("Database.tmp"), dir_ + "/./sub/../Database.tmp", &error));
  EXPECT_EQ(Bytes(Path("Database.tmp")), "received");
}

TEST_F(MoveTest, ReplacesAnOlderFileOfTheChosenName) {
  WriteBytes(Path("Site.srd"), "older");
  std::string error;
  ASSERT_TRUE(MoveReceivedFile(Path("Database.tmp"), Path("Site.srd"), &error)) << error;
  EXPECT_EQ(Bytes(Path("Site.srd")), "received");
  EXPECT_FALSE(fs::exists(Path("Database.tmp")));
}

TEST_F(MoveTest, AFailedMoveIsReportedAndKeepsTheReceivedFile) {
  std::string error;
  EXPECT_FALSE(MoveReceivedFile(Path("Database.tmp"), Path("missing/Site.srd"), &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(Bytes(Path("Database.tmp")), "received");
}

TEST_F(MoveTest, MovesAcrossFileSystemsByCopying) {
  struct stat here {}, shm {};
  if (::stat(dir_.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  const std::string target = "/dev/shm/kvx-move-" + std::to_string(::getpid()) + ".srd";
  // Gone however the test ends: /dev/shm outlives the run.
  const std::unique_ptr<const std::string, void (*)(const std::string*)> removal(
      &target, [](const std::string* path) { std::error_code ec; fs::remove(*path, ec); });
  std::string error;
  ASSERT_TRUE(MoveReceivedFile(Path("Database.tmp"), target, &error)) << error;
  EXPECT_EQ(Bytes(target), "received");
  EXPECT_FALSE(fs::exists(Path("Database.tmp")));
}

// ---- the window -------------------------------------------------------------------------

TEST_F(ConsoleTest, OffersTheRoadsOfTheDatabaseState) {
  ASSERT_TRUE(StartOnThePanelsPort());
  {
    OpenConsole();
    ASSERT_TRUE(console_);
    ExpectWhole(console_, "no site open");
    ExpectTabFollowsScreen(console_, "no site open");
    // A frame with a system menu only: nothing to minimise or maximise.
    EXPECT_FALSE(console_->SubWindow()->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(console_->windowTitle(), Str(48));
    EXPECT_FALSE(console_->BitBtnTransferer()->isVisibleTo(console_));
    EXPECT_TRUE(console_->BitBtnLanguage()->isVisibleTo(console_));
    EXPECT_TRUE(console_->BitBtnLanguage()->isEnabled());
    EXPECT_TRUE(console_->BitBtnRecevoir()->isEnabled());
    EXPECT_EQ(console_->BitBtnFermer()->text(), Str(50));
    EXPECT_EQ(console_->CBport()->currentText(), "COM7");
    // While it is open the menus are off: one child window at a time.
    EXPECT_FALSE(main_->Action(QStringLiteral("MenuItemConsole"))->isEnabled());
    console_->BitBtnFermer()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
    // The installer's Upload opens the same window.
    main_->TraitementUploadInstaller();
    console_ = main_->findChild<TFormZvoConsole*>();
    ASSERT_TRUE(console_);
    EXPECT_EQ(console_->windowTitle(), Str(48));
    console_->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
  }
  MakeSite(home_.Path(), "Site", true);
  OpenConsole();
  ASSERT_TRUE(console_);
  ExpectWhole(console_, "a site open");
  EXPECT_EQ(console_->windowTitle(), Str(49));
  EXPECT_TRUE(console_->BitBtnTransferer()->isVisibleTo(console_));
  EXPECT_TRUE(console_->BitBtnTransferer()->isEnabled());
  EXPECT_FALSE(console_->BitBtnLanguage()->isVisibleTo(console_));
  EXPECT_FALSE(console_->BitBtnRecevoir()->isEnabled());
}

TEST_F(ConsoleTest, TheChosenPortBecomesTheSetting) {
  ASSERT_TRUE(panel_.StartLine());
  fs::create_symlink("/dev/null", panel_.Dir() + "/COM12");
  Settings("[GENERAL]\nCOM=12\n");
  OpenConsole();
  ASSERT_EQ(console_->CBport()->count(), 2);
  EXPECT_EQ(console_->CBport()->currentText(), "COM12");
  console_->CBport()->setCurrentIndex(console_->CBport()->findText(QStringLiteral("COM7")));
  EXPECT_EQ(GetContexte().ComPort(), 7);
}

// Download: the site is saved, the request answered, the file sent; trace and log are
// written at every close of the port, not only the first.
TEST_F(ConsoleTest, DownloadsTheSavedSite) {
  ASSERT_TRUE(panel_.StartLine());
  Settings("[GENERAL]\nCOM=7\nTRACE=1\nLOG=1\n");
  StartMain();
  const std::string site = MakeSite(home_.Path(), "Site", true);
  const std::string folder = GetContexte().SettingsFolder();
  OpenConsole();
  ASSERT_TRUE(console_);
  int highest = 0;
  QObject::connect(console_->ProgressBar(), &QProgressBar::valueChanged, console_,
                   [&highest](int v) { highest = std::max(highest, v); });

  for (int run = 1; run <= 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    fs::remove(folder + "/Zavo.trc");
    fs::remove(folder + "/Zavo.log");
    fs::remove(site.substr(0, site.size() - 4) + ".bak");
    const std::string received = "got" + std::to_string(run) + ".srd";
    highest = 0;
    // The port first: bytes due to a side nobody holds open are lost.
    console_->BitBtnTransferer()->click();
    ASSERT_TRUE(panel_.StartPanel({"--type", "7", "download", received}));
    EXPECT_EQ(console_->BitBtnFermer()->text(), Str(51));
    EXPECT_EQ(console_->ProgressBar()->maximum(), 10322);
    ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
    EXPECT_EQ(panel_.WaitPanel(30s), 0) << panel_.PanelLog();

    const std::string got = Bytes(panel_.File(received));
    ASSERT_EQ(got.size(), 10368u);
    EXPECT_EQ(got.substr(0, 10322), Bytes(site));
    EXPECT_EQ(got.substr(10322), std::string(46, '\x1A'));
    EXPECT_TRUE(fs::exists(site.substr(0, site.size() - 4) + ".bak"));
    const QString finish = Q(console_->Protocol()->StatusMsg(console_->Protocol()->ProtocolStatus()));
    EXPECT_TRUE(InOrder(Log(), {"Open COM7", "Waiting for database transmission...",
                                "Database has been successfully transmitted.", finish, "Close COM7"}))
        << panel_.PanelLog() << panel_.Timing();
    EXPECT_EQ(Log().indexOf(finish) + 1, Log().indexOf(QStringLiteral("Close COM7")));
    EXPECT_EQ(highest, 10322);
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(folder + "/Zavo.trc"); }, testwait::kPatienceMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(folder + "/Zavo.log"); }, testwait::kPatienceMs));
    EXPECT_EQ(console_->BitBtnFermer()->text(), Str(50));
    EXPECT_TRUE(console_->BitBtnTransferer()->isEnabled());
  }
}

// A panel that computes another variant refuses the answer with CAN CAN at once, before
// the sender has started: the cancel is kept for it, so the conflict shows without a
// single handshake time-out (which would end with "Fatal time out" ten handshakes later).
TEST_F(ConsoleTest, APanelOfAnotherVariantIsAConflict) {
  ASSERT_TRUE(StartOnThePanelsPort());
  MakeSite(home_.Path(), "Site", true);
  OpenConsole();
  console_->BitBtnTransferer()->click();
  ASSERT_TRUE(panel_.StartPanel({"--type", "4", "download", "got.srd"}));
  ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
  EXPECT_EQ(panel_.WaitPanel(30s), 102) << panel_.PanelLog();
  EXPECT_TRUE(InOrder(Log(), {"Open COM7", "Waiting for database transmission...",
                              "Conflict: incompatible equipment", Q(ErrorMsg(ecCancelRequested)), "Close COM7"}))
      << Log().join('\n').toStdString();
}

TEST_F(ConsoleTest, UploadsASiteIntoTheChosenFile) {
  ASSERT_TRUE(StartOnThePanelsPort());
  const std::string sent = MakeSite(panel_.Dir(), "Sent", false);
  std::string bytes = Bytes(sent);
  bytes.replace(9, 20, std::string("../Pl/a\\nt\x02", 12) + std::string(8, '\0'));
  StoreSiteCrc7(bytes);
  WriteBytes(sent, bytes);
  const std::string uploads = UploadsFolder();
  const std::string chosen = home_.Sub("chosen/Plant.srd");
  fs::create_directories(fs::path(chosen).parent_path());
  answers_.push_back(Q(chosen));

  OpenConsole();
  console_->BitBtnRecevoir()->click();
  ASSERT_TRUE(panel_.StartPanel({"--type", "7", "upload", "Sent.srd"}));
  ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
  EXPECT_EQ(panel_.WaitPanel(30s), 0) << panel_.PanelLog();

  EXPECT_TRUE(InOrder(Log(), {"Open COM7", "Waiting for incoming database...",
                              "Incoming database successfully received.", "Close COM7"}));
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].title, Str(466));
  EXPECT_EQ(dialogs_[0].folder, Q(uploads));
  // The offered name, with the default extension the dialog adds.
  EXPECT_EQ(QFileInfo(dialogs_[0].selected).fileName(), "Plant.srd");
  EXPECT_EQ(Bytes(chosen), bytes);
  EXPECT_FALSE(fs::exists(uploads + "/Database.tmp"));
  EXPECT_EQ(GetContexte().UploadedPath(), home_.Sub("chosen"));
  EXPECT_TRUE(boxes_.Texts().isEmpty()) << boxes_.Texts().join('|').toStdString();
}

// Bytes an earlier run left on the panel's side of the line (here another variant's answer)
// are not read as the answer to this run's request: the transfer goes through.
TEST_F(ConsoleTest, StaleBytesOnThePanelsSideAreNoAnswer) {
  ASSERT_TRUE(StartOnThePanelsPort());
  MakeSite(panel_.Dir(), "Sent", false);
  const auto openRaw = [](const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    if (fd >= 0 && ::tcgetattr(fd, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
  };
  // Held open throughout, so that what waits there stays until panelsim opens the side.
  const int peer = openRaw(panel_.PeerPath());
  ASSERT_GE(peer, 0);
  const std::unique_ptr<const int, void (*)(const int*)> closePeer(&peer, [](const int* fd) { ::close(*fd); });
  {
    const int com = openRaw(panel_.ComPath());
    ASSERT_GE(com, 0);
    const char stale[] = {0x01, static_cast<char>(0xC7), 0x0C, 0x03};
    EXPECT_EQ(::write(com, stale, sizeof stale), static_cast<ssize_t>(sizeof stale));
    int queued = 0;
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return ::ioctl(peer, FIONREAD, &queued) == 0 && queued == 4; }, testwait::kPatienceMs))
        << queued;
    ::close(com);
  }
  OpenConsole();
  console_->BitBtnRecevoir()->click();
  ASSERT_TRUE(panel_.StartPanel({"--type", "7", "upload", "Sent.srd"}));
  ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
  EXPECT_EQ(panel_.WaitPanel(30s), 0) << panel_.PanelLog();
  EXPECT_TRUE(InOrder(Log(), {"Waiting for incoming database...", "Incoming database successfully received."}))
      << Log().join('\n').toStdString();
}

// One upload that ends otherwise than in the chosen file; each its own test, so that they
// run side by side.
struct UploadCase {
  const char* name;
  bool manual;
  std::size_t size;
  bool tmpExists;
  QString (*box)();  // the box shown; none: no box
  const char* landsAs;
  std::size_t landedSize;
  const char* chosen;  // the name given in the save dialog; none: cancelled
};

void PrintTo(const UploadCase& c, std::ostream* os) { *os << c.name; }

const UploadCase kUploadCases[] = {
    {"ManuallyModified", true, 10322, false, [] { return Str(77); }, "Database.tmp", 10322, nullptr},
    {"DatabaseTmpTaken", false, 10322, true, nullptr, "$atabase.tmp", 10322, nullptr},
    {"MoveFails", false, 10322, false, nullptr, "Database.tmp", 10322, "missing/Site.srd"},
};

class UploadVariantTest : public ConsoleTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadVariantTest, LandsWhereExpected) {
  const UploadCase& c = GetParam();
  ASSERT_TRUE(StartOnThePanelsPort());
  const std::string uploads = UploadsFolder();
  std::string bytes = Bytes(MakeSite(panel_.Dir(), "Base", false));
  bytes[33] = c.manual ? 1 : 0;
  StoreSiteCrc7(bytes);
  bytes.resize(c.size);
  WriteBytes(panel_.File("Sent.srd"), bytes);
  if (c.tmpExists) WriteBytes(uploads + "/Database.tmp", "older");
  if (c.chosen) answers_.push_back(Q(uploads + "/" + c.chosen));
  OpenConsole();

  console_->BitBtnRecevoir()->click();
  ASSERT_TRUE(panel_.StartPanel({"--type", "7", "upload", "Sent.srd"}));
  ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
  EXPECT_EQ(panel_.WaitPanel(30s), 0) << panel_.PanelLog();

  if (c.box == nullptr) {
    EXPECT_TRUE(boxes_.Texts().isEmpty());
  } else {
    EXPECT_EQ(boxes_.Texts(), QStringList{c.box()});
  }
  // The save dialog was cancelled, or the move failed: the received file stays where it
  // landed, and a failed move says so.
  EXPECT_EQ(dialogs_.size(), c.size == 10322 ? 1u : 0u);
  EXPECT_EQ(Log().contains(Str(91)), c.chosen != nullptr) << Log().join('\n').toStdString();
  EXPECT_EQ(Bytes(uploads + "/" + c.landsAs).size(), c.landedSize);
  if (c.tmpExists) {
    EXPECT_EQ(Bytes(uploads + "/Database.tmp"), "older");
  }
}

INSTANTIATE_TEST_SUITE_P(Console, UploadVariantTest, ::testing::ValuesIn(kUploadCases),
                         [](const ::testing::TestParamInfo<UploadCase>& p) { return std::string(p.param.name); });

// A database that came whole over the line but would not open: the reception failed, for
// the reason opening would give, and the bytes stay as the line left them, where the log
// says. Nothing is offered as a site.
struct DamagedCase {
  const char* name;
  const char* damage;  // panelsim --damage
  const char* reason;
  std::string (*damaged)(std::string site);  // what panelsim sends
  std::size_t keptSize;                      // XMODEM blocks of 128 bytes, the last padded
};

void PrintTo(const DamagedCase& c, std::ostream* os) { *os << c.name; }

const DamagedCase kDamagedCases[] = {
    {"OneByteChanged", "crc", "File integrity corrupted",
     [](std::string site) {
       site[95] = static_cast<char>(site[95] ^ 0x01);
       return site;
     },
     10368},
    {"Short", "short", "Wrong file format", [](std::string site) { return site.substr(0, 10000); }, 10112},
    {"PanelTypeRefused", "type=2", "Identification conflict! Wrong file for this application",
     [](std::string site) {
       site[0] = 2;
       StoreSiteCrc7(site);
       return site;
     },
     10368},
};

class DamagedUploadTest : public ConsoleTest, public ::testing::WithParamInterface<DamagedCase> {};

TEST_P(DamagedUploadTest, IsAFailedReceptionKeptAsReceived) {
  const DamagedCase& c = GetParam();
  ASSERT_TRUE(StartOnThePanelsPort());
  const std::string uploads = UploadsFolder();
  const std::string sent = Bytes(MakeSite(panel_.Dir(), "Sent", false));
  answers_.push_back(Q(uploads + "/Site.srd"));  // taken only by a save dialog
  OpenConsole();

  console_->BitBtnRecevoir()->click();
  ASSERT_TRUE(panel_.StartPanel({"--type", "7", "--damage", c.damage, "upload", "Sent.srd"}));
  ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
  EXPECT_EQ(panel_.WaitPanel(30s), 0) << panel_.PanelLog();

  const std::string kept = uploads + "/Database.tmp";
  EXPECT_TRUE(InOrder(Log(), {"Open COM7", "Waiting for incoming database...", "Database reception failed.", c.reason,
                              "The received bytes are kept in", Q(kept), "Close COM7"}))
      << Log().join('\n').toStdString();
  EXPECT_FALSE(Log().contains(Str(58))) << Log().join('\n').toStdString();
  // The protocol's finish line ("At end of file" after a whole file) would read as the
  // reception's outcome.
  const QString finish = Q(console_->Protocol()->StatusMsg(console_->Protocol()->ProtocolStatus()));
  EXPECT_FALSE(finish.isEmpty());
  EXPECT_FALSE(Log().contains(finish)) << Log().join('\n').toStdString();
  EXPECT_TRUE(dialogs_.empty());
  EXPECT_FALSE(fs::exists(uploads + "/Site.srd"));
  ASSERT_EQ(boxes_.Texts().size(), 1) << boxes_.Texts().join('|').toStdString();
  EXPECT_TRUE(boxes_.Texts()[0].contains(Q(c.reason))) << boxes_.Texts()[0].toStdString();
  EXPECT_TRUE(boxes_.Texts()[0].contains(Q(kept))) << boxes_.Texts()[0].toStdString();

  // What the panel sent, padding and all.
  const std::string sentDamaged = c.damaged(sent);
  const std::string got = Bytes(kept);
  ASSERT_EQ(got.size(), c.keptSize);
  EXPECT_EQ(got.substr(0, sentDamaged.size()), sentDamaged);
  EXPECT_EQ(got.substr(sentDamaged.size()), std::string(c.keptSize - sentDamaged.size(), '\x1A'));
}

INSTANTIATE_TEST_SUITE_P(Console, DamagedUploadTest, ::testing::ValuesIn(kDamagedCases),
                         [](const ::testing::TestParamInfo<DamagedCase>& p) { return std::string(p.param.name); });

TEST_F(ConsoleTest, SendsALanguageFile) {
  ASSERT_TRUE(panel_.StartLine({"--baud", "38400"}));
  Settings("[GENERAL]\nCOM=7\n");
  StartMain();
  std::string data;
  for (int i = 0; i < 3000; ++i) data += static_cast<char>((i * 7 + 3) & 0xFF);
  const std::string file = home_.Sub("Panel.bin");
  WriteBytes(file, data);
  answers_.push_back(Q(file));
  OpenConsole();
  console_->BitBtnLanguage()->click();
  ASSERT_TRUE(panel_.StartPanel({"language", "got.bin"}));
  EXPECT_EQ(console_->ProgressBar()->maximum(), 3000);
  ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
  EXPECT_EQ(panel_.WaitPanel(30s), 0) << panel_.PanelLog();
  ASSERT_EQ(dialogs_.size(), 1u);
  EXPECT_EQ(dialogs_[0].title, Str(63));
  EXPECT_EQ(dialogs_[0].folder, Q(GetContexte().SettingsFolder()));
  const std::string got = Bytes(panel_.File("got.bin"));
  ASSERT_GE(got.size(), data.size());
  EXPECT_EQ(got.substr(0, data.size()), data);
  EXPECT_TRUE(InOrder(Log(), {"Open COM7", "Waiting for language file transmission...",
                              "Language file has been successfully transmitted.", "Close COM7"}))
      << panel_.PanelLog() << panel_.Timing() << panel_.LineLog();
}

// Only a cancelled file choice closes the window; later failures stay in its log.
TEST_F(ConsoleTest, LanguageRoadFailures) {
  ASSERT_TRUE(StartOnThePanelsPort());
  const std::string file = home_.Sub("Panel.bin");
  WriteBytes(file, std::string(300, 'L'));

  OpenConsole();
  answers_.push_back(Q(home_.Sub("missing.bin")));
  console_->BitBtnLanguage()->click();
  EXPECT_TRUE(console_);
  EXPECT_EQ(Log(), QStringList{Str(90)});
  EXPECT_EQ(console_->State(), TFormZvoConsole::kIdle);

  {
    // The port is busy.
    const int fd = ::open(panel_.ComPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    answers_.push_back(Q(file));
    console_->BitBtnLanguage()->click();
    ::close(fd);
    ASSERT_TRUE(console_);
    EXPECT_EQ(Log(), (QStringList{"Unable to initialize port COM7 :", "May be another application already locks it."}));
    EXPECT_TRUE(console_->BitBtnLanguage()->isEnabled());
  }

  console_->BitBtnLanguage()->click();  // no answer: the dialog is cancelled
  EXPECT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
}

// The port taken by another program, with a lock or by a plain cat of the device that takes
// none, and no port at all: the port message, and no open.
TEST_F(ConsoleTest, APortThatCannotOpen) {
  struct Case {
    const char* what;
    bool linePresent;
    const char* holder;  // a shell script run with the port's path as $0
    QString first;
  };
  // The locking process is the one that stays: exec keeps the lock in one process, which
  // Stop ends.
  const char* flocks = "exec 9<>\"$0\" && flock -x 9 && exec sleep 60";
  // A probe of the port that comes before cat leaves the line set to return at once with
  // nothing, which cat reads as the end: so the line is opened first (no probe touches it
  // then) and set to wait for a byte.
  const char* catOnly = "exec 3<\"$0\" && stty min 1 time 0 <&3 && exec cat <&3";
  for (const Case& c : {Case{"held", true, flocks, QStringLiteral("Unable to initialize port COM7 :")},
                        Case{"held by cat, no lock", true, catOnly,
                             QStringLiteral("Unable to initialize port COM7 :")},
                        Case{"no port", false, "", QStringLiteral("Unable to initialize port  :")}}) {
    SCOPED_TRACE(c.what);
    PanelSimLine line;
    ASSERT_TRUE(!c.linePresent || line.StartLine());
    Settings("[GENERAL]\nCOM=7\n");
    main_ = std::make_unique<TFormZvoPrincipale>();
    MakeSite(home_.Path(), "Site", true);
    OpenConsole();
    ASSERT_TRUE(console_);
    ChildProcess holder;
    if (c.linePresent) {
      ASSERT_TRUE(holder.Start({"sh", "-c", c.holder, line.ComPath()},
                               {"", line.Dir() + "/holder.out", line.Dir() + "/holder.err", ""}));
      ASSERT_TRUE(QTest::qWaitFor([&] { return IsPortInUse(7); }, testwait::kPatienceMs))
          << "holder: " << ReadWholeFile(line.Dir() + "/holder.err") << "\nline: " << line.LineLog();
    }
    console_->BitBtnTransferer()->click();
    EXPECT_EQ(Log(), (QStringList{c.first, "May be another application already locks it."}));
    EXPECT_FALSE(StartsAny(Log(), QStringLiteral("Open COM")));
    EXPECT_EQ(console_->State(), TFormZvoConsole::kIdle);
    EXPECT_TRUE(console_->BitBtnTransferer()->isEnabled());
    holder.Stop();
    console_->close();
    ASSERT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
    main_.reset();
  }
}

// Closing during a transfer aborts it and keeps the window; a second close closes it.
TEST_F(ConsoleTest, AbortWhileWaitingOrTransferring) {
  enum Moment { kRequest, kHandshake, kBlocks };
  for (Moment moment : {kRequest, kHandshake, kBlocks}) {
    const bool transferring = moment == kBlocks;
    SCOPED_TRACE(moment == kRequest ? "waiting for the request" : moment == kHandshake ? "waiting for the handshake" : "transferring");
    PanelSimLine line;
    ASSERT_TRUE(line.StartLine({"--baud", "2400"}));
    Settings("[GENERAL]\nCOM=7\n");
    main_ = std::make_unique<TFormZvoPrincipale>();
    MakeSite(home_.Path(), "Site", true);
    OpenConsole();
    ASSERT_TRUE(console_);
    std::vector<int> shown;
    QObject::connect(console_->ProgressBar(), &QProgressBar::valueChanged, console_,
                     [&shown](int v) { shown.push_back(v); });
    console_->BitBtnTransferer()->click();
    if (transferring) {
      ASSERT_TRUE(line.StartPanel({"--type", "7", "download", "got.srd"}));
    } else if (moment == kHandshake) {
      // The request answered, then a panel that never starts its receiver.
      ASSERT_TRUE(line.StartPanel({"--type", "7", "--linger", "60000", "request"}));
    }
    ASSERT_TRUE(WaitLog(QStringLiteral("Open COM7"), 10000));
    if (moment == kHandshake) {
      ASSERT_TRUE(WaitLog(QStringLiteral("Waiting for database transmission..."), kTransferMs));
    } else if (transferring) {
      ASSERT_TRUE(QTest::qWaitFor([this] { return console_->ProgressBar()->value() >= 512; }, kTransferMs))
          << Log().join('\n').toStdString();
    } else {
      // While the request is awaited the bar blinks between one step and nothing.
      ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 3; }, testwait::kPatienceMs));
      EXPECT_EQ(shown[0], 128);
      EXPECT_EQ(shown[1], 0);
      EXPECT_EQ(shown[2], 128);
    }
    console_->BitBtnFermer()->click();
    ASSERT_TRUE(console_);
    ASSERT_TRUE(WaitLog(QStringLiteral("Close COM7"), 10000));
    QStringList log = Log();
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log.mid(log.size() - 2), (QStringList{"Transfer aborted by user.", "Close COM7"}));
    // Nothing conflicted and nothing failed: the user stopped it.
    EXPECT_FALSE(log.contains(QStringLiteral("Conflict: incompatible equipment"))) << log.join('\n').toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("Database transmission failed."))) << log.join('\n').toStdString();
    EXPECT_EQ(console_->State(), TFormZvoConsole::kIdle);
    EXPECT_EQ(console_->BitBtnFermer()->text(), Str(50));
    if (transferring) {
      EXPECT_NE(line.WaitPanel(30s), 0);
    }
    console_->BitBtnFermer()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
    main_.reset();
    CloseDatabase();
  }
}

// The serial library, waiting on this thread for the line to stop (the abort's cancel and
// port close, the finish's port close), keeps delivering the program's events: a nested
// event loop. A close that comes from a handler run in it (Close pressed again, the frame's
// close, Ctrl+F4) must neither free the window under the handler that waits nor change how
// the transfer is told: the window stays, and the log tells the first close's abort, or the
// finish, as it would have without it.
TEST_F(ConsoleTest, ACloseWhileTheLineStopsIsHarmless) {
  enum Moment { kAbortAwaitingRequest, kAbortTransferring, kFinishing };
  struct Case {
    const char* what;
    Moment moment;
    bool byFrame;  // else the Close button
  };
  const Case cases[] = {
      {"abort awaiting the request, the frame's close", kAbortAwaitingRequest, true},
      {"abort transferring, Close again", kAbortTransferring, false},
      {"abort transferring, the frame's close", kAbortTransferring, true},
      {"finishing, Close", kFinishing, false},
      {"finishing, the frame's close", kFinishing, true},
  };
  // The library's wait delivers the program's events only while its own queue is empty and
  // the port's threads still run: a stop that delivered none tried nothing, and the
  // transfer is tried again.
  constexpr int kAttempts = 30;
  const QString aborted = QStringLiteral("Transfer aborted by user.");
  const QString transmitted = QStringLiteral("Database has been successfully transmitted.");
  const QString closed = QStringLiteral("Close COM7");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelSimLine line;
    ASSERT_TRUE(c.moment == kFinishing ? line.StartLine() : line.StartLine({"--baud", "2400"}));
    Settings("[GENERAL]\nCOM=7\n");
    main_ = std::make_unique<TFormZvoPrincipale>();
    MakeSite(home_.Path(), "Site", true);
    OpenConsole();
    ASSERT_TRUE(console_);
    const QPointer<TFormZvoConsole> window = console_;
    // Set while the first close's handler runs; what came meanwhile.
    bool firstClosing = false;
    bool secondCame = false, secondWhileStopping = false, goneUnderHandler = false;
    const QObject watcher;
    QObject::connect(console_, &QObject::destroyed, &watcher, [&] { goneUnderHandler = firstClosing; });
    // The library's wait goes on for one more turn after the one the second close came in,
    // as it does when the port's threads are slow to stop: what that close deferred comes
    // there.
    const ScopedIdleHook slowStop([&] {
      const bool before = secondCame;
      QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
      if (!before && secondCame) QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
    });
    // Comes in the first event loop that runs: the library's wait, or else after it.
    const auto closeAgain = [&] {
      QTimer::singleShot(0, &watcher, [&] {
        if (!window) return;
        secondCame = true;
        secondWhileStopping = c.moment == kFinishing ? !Log().contains(closed) : firstClosing;
        if (!secondWhileStopping) return;
        if (c.byFrame) {
          window->SubWindow()->close();
        } else {
          window->BitBtnFermer()->click();
        }
      });
    };
    bool armed = false;
    if (c.moment == kFinishing) {
      // Armed by the finish's own line, written just before it closes the port.
      QObject::connect(console_->MemoLog(), &QPlainTextEdit::textChanged, &watcher, [&] {
        const QStringList log = Log();
        if (armed || !log.contains(transmitted) || log.constLast() == transmitted) return;
        armed = true;
        closeAgain();
      });
    }
    for (int attempt = 1; attempt <= kAttempts && !secondWhileStopping; ++attempt) {
      SCOPED_TRACE("transfer " + std::to_string(attempt));
      armed = secondCame = false;
      console_->BitBtnTransferer()->click();
      if (c.moment == kAbortAwaitingRequest) {
        ASSERT_TRUE(WaitLog(QStringLiteral("Open COM7"), 10000));
      } else {
        ASSERT_TRUE(line.StartPanel({"--type", "7", "download", "got.srd"}));
      }
      if (c.moment == kAbortTransferring) {
        ASSERT_TRUE(QTest::qWaitFor([this] { return console_->ProgressBar()->value() >= 512; }, kTransferMs))
            << Log().join('\n').toStdString();
      }
      if (c.moment == kFinishing) {
        ASSERT_TRUE(WaitDone()) << Log().join('\n').toStdString();
      } else {
        closeAgain();
        firstClosing = true;
        console_->BitBtnFermer()->click();
        firstClosing = false;
      }
      EXPECT_FALSE(goneUnderHandler);
      ASSERT_TRUE(console_);
      ASSERT_TRUE(QTest::qWaitFor([&] { return secondCame; }, testwait::kPatienceMs));
      ASSERT_TRUE(WaitIdle(10000));
      ASSERT_TRUE(WaitLog(closed, 10000));
      if (c.moment == kFinishing) {
        EXPECT_EQ(line.WaitPanel(30s), 0) << line.PanelLog();
      } else if (c.moment == kAbortTransferring) {
        EXPECT_NE(line.WaitPanel(30s), 0);
      }
    }
    ASSERT_TRUE(secondWhileStopping) << "in " << kAttempts << " transfers no wait of the line's stop delivered events";
    // Nothing else came to be said, and the window stayed.
    QTest::qWait(200);
    ASSERT_TRUE(console_);
    const QStringList log = Log();
    if (c.moment == kFinishing) {
      EXPECT_TRUE(InOrder(log, {transmitted, closed})) << log.join('\n').toStdString();
      EXPECT_FALSE(log.contains(aborted)) << log.join('\n').toStdString();
    } else {
      ASSERT_GE(log.size(), 2);
      EXPECT_EQ(log.mid(log.size() - 2), (QStringList{aborted, closed})) << log.join('\n').toStdString();
      EXPECT_EQ(log.count(aborted), 1) << log.join('\n').toStdString();
      EXPECT_FALSE(log.contains(transmitted)) << log.join('\n').toStdString();
    }
    EXPECT_EQ(log.count(closed), 1) << log.join('\n').toStdString();
    EXPECT_EQ(console_->BitBtnFermer()->text(), Str(50));
    // Idle now: a close closes it.
    console_->BitBtnFermer()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
    main_.reset();
    CloseDatabase();
  }
}

// The line vanishing under a transfer (linesim, which holds the far end of COM7's pty,
// ends, as a USB adapter pulled out hangs up its tty): the transfer ends at once, the log
// says that the line was lost, not that the panel conflicts, and the port is closed.
TEST_F(ConsoleTest, ALostLineEndsTheTransfer) {
  struct Case {
    const char* what;
    bool upload;
    std::vector<std::string> panel;
    bool transferring;  // else lost while the panel's handshake is awaited
    QString failed;
  };
  const Case cases[] = {
      {"download, handshake",
       false,
       {"--type", "7", "--linger", "60000", "request"},
       false,
       QStringLiteral("Database transmission failed.")},
      {"download, blocks",
       false,
       {"--type", "7", "download", "got.srd"},
       true,
       QStringLiteral("Database transmission failed.")},
      {"upload, blocks",
       true,
       {"--type", "7", "upload", "Sent.srd"},
       true,
       QStringLiteral("Database reception failed.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PanelSimLine line;
    ASSERT_TRUE(line.StartLine());
    Settings("[GENERAL]\nCOM=7\n");
    main_ = std::make_unique<TFormZvoPrincipale>();
    if (c.upload) {
      MakeSite(line.Dir(), "Sent", false);
    } else {
      MakeSite(home_.Path(), "Site", true);
    }
    OpenConsole();
    ASSERT_TRUE(console_);
    (c.upload ? console_->BitBtnRecevoir() : console_->BitBtnTransferer())->click();
    ASSERT_TRUE(line.StartPanel(c.panel));
    if (c.transferring) {
      ASSERT_TRUE(QTest::qWaitFor([this] { return console_->ProgressBar()->value() >= 512; }, kTransferMs))
          << Log().join('\n').toStdString();
    } else {
      ASSERT_TRUE(WaitLog(QStringLiteral("Waiting for database transmission..."), kTransferMs));
    }
    ASSERT_EQ(console_->State(), c.upload ? TFormZvoConsole::kUpload : TFormZvoConsole::kDownload);
    line.Line().Stop();
    const auto lost = std::chrono::steady_clock::now();
    // The behaviour is an end within 2 s; the bound only tells an end from a hang.
    ASSERT_TRUE(WaitDone(20000)) << Log().join('\n').toStdString();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - lost);
    std::printf("[ hang-up ] %s: the window was idle %lld ms after the line went\n", c.what,
                static_cast<long long>(ms.count()));
    const QStringList log = Log();
    EXPECT_TRUE(InOrder(log, {c.failed, Str(69), QStringLiteral("Close COM7")})) << log.join('\n').toStdString();
    EXPECT_EQ(log.mid(log.size() - 2), (QStringList{Str(69), QStringLiteral("Close COM7")}));
    EXPECT_FALSE(log.contains(QStringLiteral("Conflict: incompatible equipment"))) << log.join('\n').toStdString();
    EXPECT_EQ(console_->BitBtnFermer()->text(), Str(50));
    console_->BitBtnFermer()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return console_.isNull(); }, testwait::kPatienceMs));
    main_.reset();
    CloseDatabase();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the program sets itself up: serial notifications through the Qt event loop, and
  // the transfer window behind the Tools menu.
  return qttest::RunTests(argc, argv, [] {
    InstallQtMessagePump();
    RegisterChildFactory(ChildKind::Transfer,
                         [](TFormZvoPrincipale* owner, bool installer) { new TFormZvoConsole(owner, installer); });
  });
}
