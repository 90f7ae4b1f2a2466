#include "support/PrivateCups.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/AsNobody.h"
#include "support/FileBytes.h"
#include "support/Patience.h"

namespace {

namespace fs = std::filesystem;

// access() checks with the process's real user and group, so a cupsd the process cannot run counts
// as absent.
bool Executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

// cupsd lies in sbin, which a user's PATH often leaves out.
std::string FindCupsd() {
  // The fixed sbin folders come before PATH's entries, so a cupsd in them wins over one found
  // through PATH.
  std::vector<std::string> places{"/usr/sbin", "/usr/local/sbin", "/sbin"};
  if (const char* path = std::getenv("PATH")) {
    std::stringstream dirs(path);
    // Splitting on ':' turns "a::b" into "a", "", "b"; the empty entry is skipped below, so it
    // never becomes "/cupsd".
    for (std::string dir; std::getline(dirs, dir, ':');) places.push_back(dir);
  }
  for (const std::string& dir : places) {
    if (!dir.empty() && Executable(dir + "/cupsd")) return dir + "/cupsd";
  }
  return {};
}

// The folder of cupsd's filters and backends (ServerBin) that has the filter the file
// queues need.
std::string FindServerBin() {
  // ServerBin is the first of these folders with an executable filter/gziptoany; the file queues'
  // PPD names that filter.
  for (const char* dir : {"/usr/lib/cups", "/usr/libexec/cups", "/usr/local/lib/cups"}) {
    if (Executable(std::string(dir) + "/filter/gziptoany")) return dir;
  }
  return {};
}

std::string Tail(const std::string& path, std::size_t size) {
  const std::string all = ReadWholeFile(path);
  // Keeps the last size bytes behind "..."; with size 1000, a 1500-byte log gives "..." and its
  // bytes 500 to 1499, and a log of at most 1000 bytes comes back whole.
  return all.size() <= size ? all : "..." + all.substr(all.size() - size);
}

std::string PrinterUri(const std::string& name) { return "ipp://localhost/printers/" + name; }

ipp_t* NewRequest(ipp_op_t op, const std::string& printer) {
  ipp_t* request = ippNewRequest(op);
  // With no printer the request addresses the server itself, as the CUPS-Get-Default that Start
  // uses as a probe does.
  if (!printer.empty()) {
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, PrinterUri(printer).c_str());
  }
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  return request;
}

// A connection of its own for each request, so the server's restarts leave no stale one.
// Takes the request; answers the response (null on failure) and the error, empty when none.
ipp_t* Send(const std::string& socket, ipp_t* request, const char* resource, const std::string& file,
            std::string& error) {
  http_t* http =
      httpConnect2(socket.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, testwait::kPatienceMs, nullptr);
  if (http == nullptr) {
    // The request is freed on both paths: here, and otherwise by cupsDoFileRequest, which takes
    // it.
    ippDelete(request);
    error = "cannot connect to " + socket + ": " + cupsLastErrorString();
    return nullptr;
  }
  ipp_t* response = cupsDoFileRequest(http, request, resource, file.empty() ? nullptr : file.c_str());
  // Statuses up to successful-ok-conflicting-attributes are the successful ones; anything above
  // counts as an error and the response is dropped.
  if (cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
    error = std::string(ippErrorString(cupsLastError())) + ": " + cupsLastErrorString();
    ippDelete(response);
    response = nullptr;
  }
  httpClose(http);
  return response;
}

// For operations whose answer only matters as success or failure.
std::string Do(const std::string& socket, ipp_t* request, const char* resource, const std::string& file = {}) {
  std::string error;
  ippDelete(Send(socket, request, resource, file, error));
  return error;
}

// name is the PPD keyword and text its human-readable label, both written into each option line.
struct PaperSize {
  const char* name;
  const char* text;
  int width, height;  // points
};
constexpr PaperSize kA4{"A4", "A4", 595, 842};
constexpr PaperSize kLetter{"Letter", "US Letter", 612, 792};
constexpr PaperSize kA5{"A5", "A5", 420, 595};
// Every queue's PPD lists all three papers in this order, whatever its default.
constexpr PaperSize kPapers[] = {kA4, kLetter, kA5};

// cupsd's socket: cups.sock in the folder or, when that path is too long for a socket's
// address (a deep build tree or TMPDIR), the same file reached through this process's
// descriptor of the folder, which cupsd, a child of this process, and libcups here resolve
// alike. fd is then that descriptor, for the caller to close.
std::string SocketIn(const TempFolder& folder, int& fd) {
  const std::string path = folder.Sub("cups.sock");
  // Strictly less, as the path needs its terminating NUL inside sun_path.
  if (path.size() < sizeof(sockaddr_un{}.sun_path)) return path;
  fd = ::open(folder.Path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  // fd stays -1 and the long path comes back, which WriteConfiguration then rejects with its
  // length.
  if (fd < 0) return path;  // refused, with the reason, by WriteConfiguration
  // With pid 4242 and descriptor 7 this gives "/proc/4242/fd/7/cups.sock", short whatever the
  // folder's depth.
  return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd) + "/cups.sock";
}

}  // namespace

// folderFd_ is declared between folder_ and socket_, so its -1 is set before SocketIn writes the
// descriptor into it and is not overwritten afterwards.
PrivateCups::PrivateCups() : folder_("cups"), socket_(SocketIn(folder_, folderFd_)) {
  // Saved before cupsSetServer so the destructor can hand libcups its earlier server.
  previousServer_ = cupsServer();
  cupsServer_.Set(socket_);
  cupsSetServer(socket_.c_str());
  // The socket is set even when no server will start, so requests reach nothing rather than the
  // machine's print server.
  why_ = WriteConfiguration();
  if (why_.empty()) Start();
}

PrivateCups::~PrivateCups() {
  Stop();  // thaws it first
  // Only after Stop, so cupsd is gone before libcups points elsewhere; the descriptor is closed
  // last, once nothing uses the /proc path.
  cupsSetServer(previousServer_.c_str());
  if (folderFd_ >= 0) ::close(folderFd_);
}

// Answers why the server cannot run, or empty; only on success does it set cupsdPath_, which Start
// needs.
std::string PrivateCups::WriteConfiguration() {
  const std::string cupsd = FindCupsd();
  if (cupsd.empty()) return "no cupsd (package cups-daemon) in /usr/sbin, /usr/local/sbin, /sbin or PATH";
  const std::string serverBin = FindServerBin();
  if (serverBin.empty()) return "no filter gziptoany (package cups-core-drivers) for the file queues";
  if (socket_.size() >= sizeof(sockaddr_un{}.sun_path)) return "the socket's path is too long: " + socket_;

  // cupsd runs its filters as User; as root that may not be root itself.
  std::string user, groupName, systemGroup;
  // As root the filters run as nobody, so the folder is opened to others and nobody's reach of it
  // is checked before cupsd is started.
  if (::geteuid() == 0) {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) return "running as root and there is no user nobody for cupsd's filters";
    user = nobody->pw_name;
    const struct group* nogroup = ::getgrnam("nogroup");
    // Falls back to nobody's primary group when no group is named nogroup.
    if (nogroup == nullptr) nogroup = ::getgrgid(nobody->pw_gid);
    if (nogroup == nullptr) return "no group for the user nobody";
    groupName = nogroup->gr_name;
    systemGroup = "root";
    if (::chmod(folder_.Path().c_str(), 0755) != 0) return "cannot open " + folder_.Path() + " to nobody";
    if (std::string why = WhyNobodyCannotReach(folder_.Path()); !why.empty()) {
      return "cupsd's filters, run as nobody, could not read its spool: " + why;
    }
  } else {
    // Not root: the process's own user and group serve as User, Group and SystemGroup.
    const passwd* me = ::getpwuid(::geteuid());
    const struct group* mine = ::getgrgid(::getegid());
    if (me == nullptr || mine == nullptr) return "no name for this process's user or group";
    user = me->pw_name;
    groupName = mine->gr_name;
    systemGroup = groupName;
  }

  for (const char* dir : {"root", "cache", "state", "spool", "tmp", "log", "out"}) {
    std::error_code ec;
    // create_directory answers false for a folder that already exists too, so each subfolder must
    // be new.
    if (!fs::create_directory(folder_.Sub(dir), ec)) return "cannot make " + folder_.Sub(dir) + ": " + ec.message();
    ::chmod(folder_.Sub(dir).c_str(), 0755);
  }
  const std::string& f = folder_.Path();
  // cups-files.conf holds the paths and identities; FileDevice Yes lets the queues use file:
  // device URIs.
  std::ofstream files(folder_.Sub("cups-files.conf"));
  files << "ServerRoot " << f << "/root\n"
        << "ServerBin " << serverBin << "\n"
        << "CacheDir " << f << "/cache\n"
        << "StateDir " << f << "/state\n"
        << "RequestRoot " << f << "/spool\n"
        << "TempDir " << f << "/tmp\n"
        << "AccessLog " << f << "/log/access_log\n"
        << "ErrorLog " << f << "/log/error_log\n"
        << "PageLog " << f << "/log/page_log\n"
        << "Printcap " << f << "/printcap\n"
        << "FileDevice Yes\n"
        << "User " << user << "\n"
        << "Group " << groupName << "\n"
        << "SystemGroup " << systemGroup << "\n";
  // Everyone may do anything on the socket, and see every job's name; printers.conf is
  // written at each change, so a stop at any time keeps the queues.
  std::ofstream conf(folder_.Sub("cupsd.conf"));
  // Browsing is off so the server neither announces its queues nor picks up other printers.
  conf << "Listen " << socket_ << "\n"
       << "LogLevel info\n"
       << "Browsing No\n"
       << "BrowseLocalProtocols none\n"
       << "DefaultAuthType None\n"
       << "WebInterface No\n"
       << "DirtyCleanInterval 0\n"
       << "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
       << "<Policy default>\n"
       << "JobPrivateAccess all\nJobPrivateValues none\n"
       << "SubscriptionPrivateAccess all\nSubscriptionPrivateValues none\n"
       << "<Limit All>\nOrder deny,allow\n</Limit>\n"
       << "</Policy>\n";
  // Closed before the check so a failed flush shows in the streams' state.
  files.close();
  conf.close();
  if (!files || !conf) return "cannot write cupsd's configuration in " + f;
  cupsdPath_ = cupsd;
  return {};
}

bool PrivateCups::Start() {
  // A second Start on a running server does nothing.
  if (started_ && cupsd_.Running()) return true;
  if (cupsdPath_.empty()) return false;  // no configuration: Why() tells
  started_ = false;
  std::error_code ec;
  // A socket file left from a run before Stop would keep the new cupsd from listening; the error
  // when none exists is ignored.
  fs::remove(socket_, ec);
  const std::string log = folder_.Sub("log/cupsd");
  // -f keeps cupsd in the foreground, so the child stays the server process and Stop can end it.
  if (!cupsd_.Start({cupsdPath_, "-f", "-c", folder_.Sub("cupsd.conf"), "-s", folder_.Sub("cups-files.conf")},
                    {"", log + ".out", log + ".err", folder_.Path()})) {
    return StartFailure("cannot start " + cupsdPath_);
  }
  // One connect attempt of up to a second, then 20 ms of rest, until the test patience runs out.
  const auto end = std::chrono::steady_clock::now() + testwait::kPatience;
  for (;;) {
    if (!cupsd_.Running()) return StartFailure("cupsd ended at its start");
    // Any answer will do, the "no printers" of a fresh server too.
    if (http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr)) {
      // cupsDoRequest takes the request; any response means cupsd is listening and answering.
      ipp_t* response = cupsDoRequest(http, NewRequest(IPP_OP_CUPS_GET_DEFAULT, {}), "/");
      httpClose(http);
      if (response != nullptr) {
        ippDelete(response);
        started_ = true;
        // Cleared so a restart after a failed start reports none.
        why_.clear();
        return true;
      }
    }
    // The deadline is checked after an attempt, so even a short patience makes at least one.
    if (std::chrono::steady_clock::now() >= end) return StartFailure("cupsd did not answer on " + socket_);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Always false, so Start can return it; the reason carries up to 1000 bytes of cupsd's stderr and
// 2000 of its error_log.
bool PrivateCups::StartFailure(const std::string& what) {
  cupsd_.Stop();
  why_ = what + "; the end of its logs:\n" + Tail(folder_.Sub("log/cupsd.err"), 1000) +
         Tail(folder_.Sub("log/error_log"), 2000);
  return false;
}

void PrivateCups::Freeze() {
  // frozen_ keeps a second Freeze from stacking and tells Thaw whether a SIGCONT is owed.
  if (!cupsd_.Running() || frozen_) return;
  ::kill(cupsd_.Pid(), SIGSTOP);
  frozen_ = true;
}

void PrivateCups::Thaw() {
  if (!frozen_) return;
  ::kill(cupsd_.Pid(), SIGCONT);
  frozen_ = false;
}

void PrivateCups::Stop() {
  Thaw();  // a stopped process would not hear its end
  // SIGTERM goes first, then the connection that makes cupsd notice it; ChildProcess's Stop
  // follows either way.
  if (cupsd_.Running()) {
    // cupsd notices a SIGTERM only when its wait for clients ends, a second later when
    // idle; a connection ends it at once.
    ::kill(cupsd_.Pid(), SIGTERM);
    if (http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_UNSPEC, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr)) {
      httpClose(http);
    }
  }
  cupsd_.Stop();
  // Cleared so the next Start launches anew instead of trusting a stale flag.
  started_ = false;
}

std::string PrivateCups::WritePpd(const std::string& name, Paper paper, const Margins& margins) const {
  // Any paper other than A4 and Letter selects A5.
  const PaperSize& def = paper == Paper::kA4 ? kA4 : paper == Paper::kLetter ? kLetter : kA5;
  std::ostringstream ppd;
  ppd << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n*LanguageVersion: English\n"
      << "*LanguageEncoding: ISOLatin1\n*PCFileName: \"KVXFILE.PPD\"\n*Manufacturer: \"Test\"\n*Product: \"(File)\"\n"
      << "*ModelName: \"File printer\"\n*ShortNickName: \"File printer\"\n*NickName: \"File printer\"\n"
      << "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n*ColorDevice: False\n*DefaultColorSpace: Gray\n"
      << "*FileSystem: False\n*Throughput: \"1\"\n*LandscapeOrientation: Plus90\n*TTRasterizer: Type42\n"
      // The PDF as submitted goes to the file: no filter renders it.
      << "*cupsFilter: \"application/pdf 0 gziptoany\"\n"
      << "*OpenUI *Resolution/Resolution: PickOne\n*OrderDependency: 10 AnySetup *Resolution\n"
      << "*DefaultResolution: 600dpi\n*Resolution 600dpi/600 DPI: \"<</HWResolution[600 600]>>setpagedevice\"\n"
      << "*CloseUI: *Resolution\n";
  // PageSize and PageRegion get the same default and the same three entries.
  for (const char* option : {"PageSize", "PageRegion"}) {
    ppd << "*OpenUI *" << option << ": PickOne\n*OrderDependency: 10 AnySetup *" << option << "\n*Default" << option
        << ": " << def.name << "\n";
    for (const PaperSize& p : kPapers) {
      ppd << "*" << option << " " << p.name << "/" << p.text << ": \"<</PageSize[" << p.width << " " << p.height
          << "]>>setpagedevice\"\n";
    }
    ppd << "*CloseUI: *" << option << "\n";
  }
  // The printable area from the lower left corner, as PostScript counts.
  ppd << "*DefaultImageableArea: " << def.name << "\n";
  // Each entry is llx lly urx ury; A4 with the default margins gives "12 14 583 828", from 595 -
  // 12 and 842 - 14.
  for (const PaperSize& p : kPapers) {
    ppd << "*ImageableArea " << p.name << "/" << p.text << ": \"" << margins.left << " " << margins.bottom << " "
        << p.width - margins.right << " " << p.height - margins.top << "\"\n";
  }
  ppd << "*DefaultPaperDimension: " << def.name << "\n";
  for (const PaperSize& p : kPapers) {
    ppd << "*PaperDimension " << p.name << "/" << p.text << ": \"" << p.width << " " << p.height << "\"\n";
  }
  const std::string path = folder_.Sub(name + ".ppd");
  std::ofstream out(path);
  out << ppd.str();
  out.close();
  // Empty on a write failure, which AddFileQueue turns into its error.
  return out ? path : std::string();
}

std::string PrivateCups::AddFileQueue(const std::string& name, Paper paper, const Margins& margins) {
  const std::string ppd = WritePpd(name, paper, margins);
  if (ppd.empty()) return "cannot write the driver of " + name;
  ipp_t* request = NewRequest(IPP_OP_CUPS_ADD_MODIFY_PRINTER, name);
  // Every job on this queue writes to the same file, so only the last job's output remains.
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_URI, "device-uri", nullptr, ("file://" + OutputPath(name)).c_str());
  ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_TEXT, "printer-info", nullptr, name.c_str());
  // Accepting and idle, so the queue takes and prints jobs at once.
  ippAddBoolean(request, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  ippAddInteger(request, IPP_TAG_PRINTER, IPP_TAG_ENUM, "printer-state", IPP_PSTATE_IDLE);
  // The PPD travels as the request's attached file to the admin resource.
  return Do(socket_, request, "/admin/", ppd);
}

std::string PrivateCups::RejectJobs(const std::string& name, const std::string& reason) {
  ipp_t* request = NewRequest(IPP_OP_CUPS_REJECT_JOBS, name);
  // The reason becomes the queue's printer-state-message.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_TEXT, "printer-state-message", nullptr, reason.c_str());
  return Do(socket_, request, "/admin/");
}

std::string PrivateCups::StopQueue(const std::string& name, const std::string& reason) {
  // Pause-Printer: the queue holds the jobs it takes instead of printing them.
  ipp_t* request = NewRequest(IPP_OP_PAUSE_PRINTER, name);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_TEXT, "printer-state-message", nullptr, reason.c_str());
  return Do(socket_, request, "/admin/");
}

std::string PrivateCups::SetLpOptions(const std::string& text) {
  const char* home = std::getenv("HOME");
  // An empty HOME is treated like a missing one.
  if (home == nullptr || *home == '\0') return "no HOME for the lpoptions";
  const std::string folder = std::string(home) + "/.cups";
  std::error_code ec;
  // An existing ~/.cups is no error; the lpoptions file is replaced whole.
  fs::create_directories(folder, ec);
  if (ec) return "cannot make " + folder + ": " + ec.message();
  std::ofstream out(folder + "/lpoptions");
  out << text;
  out.close();
  return out ? std::string() : "cannot write " + folder + "/lpoptions";
}

std::string PrivateCups::DeleteQueue(const std::string& name) {
  return Do(socket_, NewRequest(IPP_OP_CUPS_DELETE_PRINTER, name), "/admin/");
}

std::string PrivateCups::SetDefault(const std::string& name) {
  return Do(socket_, NewRequest(IPP_OP_CUPS_SET_DEFAULT, name), "/admin/");
}

std::string PrivateCups::OutputPath(const std::string& name) const { return folder_.Sub("out/" + name + ".out"); }

std::string PrivateCups::Output(const std::string& name) const { return ReadWholeFile(OutputPath(name)); }

std::vector<PrivateCups::Job> PrivateCups::Jobs(const std::string& queue) const {
  ipp_t* request = NewRequest(IPP_OP_GET_JOBS, queue);
  // "all" includes ended jobs, which the job-state checks need.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
  static const char* const kWanted[] = {"job-id", "job-name",  "job-state",        "copies",
                                        "media",  "number-up", "job-state-reasons"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kWanted)), nullptr, kWanted);
  std::string error;
  ipp_t* response = Send(socket_, request, "/", {}, error);
  std::vector<Job> jobs;
  if (response == nullptr) {
    ADD_FAILURE() << "the jobs of " << queue << ": " << error;
    return jobs;
  }
  // The response lists each job's attributes in a job group, with other tags between groups; the
  // first job attribute after any such boundary opens a new Job.
  bool inJob = false;
  for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr; a = ippNextAttribute(response)) {
    if (ippGetGroupTag(a) != IPP_TAG_JOB) {
      inJob = false;  // a separator between two jobs, or the operation group
      continue;
    }
    if (!inJob) jobs.emplace_back();
    inJob = true;
    // Separator attributes have no name, so a null name is read as empty.
    const std::string name = ippGetName(a) ? ippGetName(a) : "";
    Job& job = jobs.back();
    if (name == "job-id") job.id = ippGetInteger(a, 0);
    if (name == "job-name") job.title = ippGetString(a, 0, nullptr);
    if (name == "job-state") job.state = static_cast<ipp_jstate_t>(ippGetInteger(a, 0));
    if (name == "copies") job.copies = ippGetInteger(a, 0);
    if (name == "media") job.media = ippGetString(a, 0, nullptr);
    if (name == "number-up") job.numberUp = ippGetInteger(a, 0);
    if (name == "job-state-reasons") {
      // Two values such as "job-printing" and "job-stopped" join as "job-printing,job-stopped".
      for (int i = 0; i < ippGetCount(a); ++i)
        job.reasons += (i > 0 ? "," : "") + std::string(ippGetString(a, i, nullptr));
    }
  }
  ippDelete(response);
  // Job ids rise with submission, so sorting by id gives oldest first.
  std::sort(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) { return a.id < b.id; });
  return jobs;
}

std::string PrivateCups::WaitJobsEnded(const std::string& queue) const {
  const auto end = std::chrono::steady_clock::now() + testwait::kPatience;
  for (;;) {
    std::string open;
    for (const Job& job : Jobs(queue)) {
      // States below canceled (pending, held, processing, stopped) count as not ended; a
      // processing job 5 adds " 5 (processing)".
      if (job.state < IPP_JSTATE_CANCELED) {
        open += " " + std::to_string(job.id) + " (" + ippEnumString("job-state", job.state) + ")";
      }
    }
    // A failed Jobs request has already recorded a failure and gives no jobs, so the wait ends
    // here with empty.
    if (open.empty()) return {};
    if (std::chrono::steady_clock::now() >= end) return "jobs of " + queue + " not ended:" + open;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}
