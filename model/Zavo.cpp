/*
 * Reads and writes the site database file as one fixed-size site image, and drives the root
 * TZavo's elements through the shared SiteImage buffer. The root owns every element, and Reset,
 * ReadImage and WriteImage visit them in fixed orders; DecodeImage copies bytes into SiteImage
 * before reading, while EncodeImage writes before copying out. File reads go through ReadSiteFile,
 * which checks the size before reading anything. Writes go through platform::WriteFileAtomic,
 * whose failure stage picks the message. CheckSiteImage decodes on a root and an image of its own,
 * then puts back the global manager pointers, image and panel type, whether the decoding passes or
 * fails.
 */
#include "model/Zavo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "model/Contexte.h"
#include "model/Crc16.h"
#include "model/Groupes.h"
#include "model/Header.h"
#include "model/Lignes.h"
#include "model/ParamsGen.h"
#include "model/Points.h"
#include "model/Relais.h"
#include "model/Security.h"
#include "model/SigEvt.h"
#include "model/SiteImage.h"
#include "model/SiteSettings.h"
#include "model/Zones.h"
#include "platform/AtomicFile.h"
#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/Texts.h"

using platform::LoadStr;

namespace {

// Closes the descriptor on every way out.
class FileReader {
 public:
  // A failed open leaves fd_ negative; Size then answers -1, so ReadSiteFile raises text 90.
  explicit FileReader(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The size of a regular file; -1 when it is not one.
  long long Size() const {
    struct stat st {};
    // -1 when there is no descriptor, fstat fails, or the file is not regular.
    if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
  }

  bool ReadExactly(std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
      ssize_t n = ::read(fd_, buffer + done, count - done);
      if (n < 0 && errno == EINTR) continue;
      // A read of 0 means the file ended before count bytes, for example when it shrank after the
      // size check.
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

// Text 92 unless size bytes hold one site image (at least one when not exact).
void CheckImageSize(long long size, bool exact) {
  auto expected = static_cast<long long>(kSiteImageSize);
  // exact requires the size itself; otherwise any larger size passes, as for a received file
  // padded to a whole block.
  if (exact ? size != expected : size < expected) throw platform::Exception(LoadStr(92));
}

// The first kSiteImageSize bytes of a file that must hold at least that many (exactly
// that many when exact); the size is checked before anything is read.
std::vector<std::uint8_t> ReadSiteFile(const std::string& path, bool exact) {
  FileReader file(path);
  long long size = file.Size();
  if (size < 0) throw platform::Exception(LoadStr(90));
  CheckImageSize(size, exact);
  // Only the image's bytes are read, and any padding after them is ignored.
  std::vector<std::uint8_t> buffer(kSiteImageSize);
  if (!file.ReadExactly(buffer.data(), kSiteImageSize)) throw platform::Exception(LoadStr(93));
  return buffer;
}

void WriteSiteFile(const std::string& path, const std::uint8_t* buffer,
                   platform::WhenFolderLocked locked = platform::WhenFolderLocked::Fail) {
  std::string cause;
  platform::AtomicStage stage = platform::AtomicStage::None;
  if (!platform::WriteFileAtomic(path, buffer, kSiteImageSize, &cause, &stage, locked)) {
    // The stage picks the text: NotAFile names the path, Create gives 90, any later stage gives
    // 91, and the system's reason follows on its own line when there is one.
    if (stage == platform::AtomicStage::NotAFile) throw platform::Exception(NotARegularFileMessage(path));
    int id = stage == platform::AtomicStage::Create ? 90 : 91;
    throw platform::Exception(LoadStr(id) + (cause.empty() ? std::string() : "\r\n" + cause));
  }
}

}  // namespace

std::string NotARegularFileMessage(const std::string& path) {
  return LoadStr(90) + "\r\n" + platform::FmtLoadStr(9512, {platform::FromUnicode(path)});
}

TZavo::TZavo(const std::string& name, std::uint8_t panelType) {
  panelType_ = new TPanelType(panelType);
  manuModif_ = new TManuModif;
  datTim_ = new TDatTimDDS;
  verSft_ = new TVerSftDDS;
  verMap_ = new TVerMapDDS;
  filNam_ = new TFilNamDDS;
  crc_ = new TCrc16DDS;
  paramsGen_ = new TParamsGen;
  points_ = new TGstPoints;
  relais_ = new TGstRelais;
  zones_ = new TGstZones;
  lignes_ = new TGstLignes;
  sigEvt_ = new TGstSigEvt;
  groups_ = new TGstGroups;
  carIn1_ = new TCarIn1DDS;
  carIn2_ = new TCarIn2DDS;
  thresholds_ = new TAlarmThresholds;
  pulseExt_ = new TResPulExt;
  dayNight_ = new TDayNightF;
  lineSound_ = new TLineSound;
  security_ = new TSecurity;
  // The name is set before Reset, which does not visit filNam_, so it survives and WriteImage
  // stores it.
  filNam_->SetText(name);
  // Qualified, so TZavo's own Reset runs; it ends with WriteImage, which fills SiteImage with the
  // fresh site.
  TZavo::Reset();
}

TZavo::~TZavo() {
  // Zone and line lists only refer to points, so the points go last.
  delete panelType_;
  delete manuModif_;
  delete datTim_;
  delete verSft_;
  delete verMap_;
  delete filNam_;
  delete crc_;
  delete carIn1_;
  delete carIn2_;
  delete thresholds_;
  delete pulseExt_;
  delete dayNight_;
  delete lineSound_;
  delete security_;
  delete paramsGen_;
  delete zones_;
  delete lignes_;
  delete sigEvt_;
  delete groups_;
  delete relais_;
  delete points_;
}

void TZavo::Reset() {
  TElemDDS* order[] = {paramsGen_, relais_,   lignes_,     zones_,     points_,   sigEvt_,
                       groups_,    carIn1_,   carIn2_,     thresholds_, pulseExt_, dayNight_,
                       lineSound_, security_, manuModif_, verSft_,    verMap_};
  for (TElemDDS* e : order) e->Reset();
  // Taken right after verMap_ is reset and kept for CheckVersion whenever a file is read.
  programMapVersion_ = verMap_->Number();
  WriteImage();
}

void TZavo::ReadImage() {
  panelType_->ReadImage();
  verMap_->ReadImage();
  // The version is checked right after identification, before any other element is read from the
  // image.
  verMap_->CheckVersion(programMapVersion_);
  TElemDDS* order[] = {paramsGen_, relais_, lignes_, zones_, points_, sigEvt_, groups_, carIn1_, carIn2_};
  for (TElemDDS* e : order) e->ReadImage();
  // A plain string comparison: "0002" passes, while "0001" leaves the thresholds as they were.
  if (verMap_->Text() > "0001") thresholds_->ReadImage();
  TElemDDS* rest[] = {pulseExt_, dayNight_, lineSound_, security_, filNam_};
  for (TElemDDS* e : rest) e->ReadImage();
  crc_->ReadImage();
  // Cleared only when every read, the CRC included, returned without throwing.
  modified_ = false;
}

void TZavo::WriteImage() {
  TElemDDS* order[] = {panelType_, paramsGen_, relais_,     lignes_,   zones_,    points_,
                       sigEvt_,    groups_,    carIn1_,     carIn2_,   thresholds_, pulseExt_,
                       dayNight_,  lineSound_, security_,   manuModif_, filNam_,  verSft_};
  for (TElemDDS* e : order) e->WriteImage();
  // verMap_, datTim_ and crc_ are written after every other element, with the CRC last.
  verMap_->Reset();
  verMap_->WriteImage();
  datTim_->WriteImage();
  crc_->WriteImage();
  modified_ = false;
}

int TZavo::MapVersion() const { return verMap_->Number(); }

void TZavo::DecodeImage(const std::uint8_t* data, std::size_t size) {
  CheckImageSize(static_cast<long long>(size), true);
  // May be the image itself: a re-decode.
  std::memmove(SiteImage, data, kSiteImageSize);
  ReadImage();
}

std::vector<std::uint8_t> TZavo::EncodeImage() {
  WriteImage();
  return std::vector<std::uint8_t>(SiteImage, SiteImage + kSiteImageSize);
}

std::vector<std::uint8_t> TZavo::LoadFromFile(const std::string& path) {
  std::vector<std::uint8_t> bytes = ReadSiteFile(path, true);
  DecodeImage(bytes.data(), bytes.size());
  // These are the bytes as read, not a re-encoding of the decoded site.
  return bytes;
}

void TZavo::SaveToFile(const std::string& path) {
  // The encoding clears the modified flag; a write that fails leaves the changes unsaved.
  const bool modified = modified_;
  const std::vector<std::uint8_t> bytes = EncodeImage();
  try {
    // WriteInPlace lets a folder that refuses new files still take the save over an existing file.
    WriteSiteFile(path, bytes.data(), platform::WhenFolderLocked::WriteInPlace);
  } catch (...) {
    modified_ = modified;
    throw;
  }
}

void RewriteReceivedSiteFile(const std::string& path, std::string& fileName, bool& manualFlag) {
  // Not exact, because the received file may carry padding after the image.
  const std::vector<std::uint8_t> buffer = ReadSiteFile(path, false);
  // Rewritten with exactly the image bytes and without the in-place fallback; on failure, fileName
  // and manualFlag are left untouched.
  WriteSiteFile(path, buffer.data());
  fileName = TElemDDS::ReadText(buffer.data() + 9, 20);
  manualFlag = buffer[33] != 0;
}

void CheckSiteImage(const std::uint8_t* data, std::size_t size) {
  CheckImageSize(static_cast<long long>(size), true);
  // The managers of a new root register themselves as the current ones, and a decoded
  // identification switches the program's panel type (to a pair's partner): all of it is
  // put back, whether the decoding passes or fails.
  class Restore {
   public:
    Restore()
        : image_(SiteImage),
          panelType_(GetContexte().PanelType()),
          points_(GstPointsInstance),
          relais_(GstRelaisInstance),
          zones_(GstZonesInstance),
          lignes_(GstLignesInstance),
          sigEvt_(GstSigEvtInstance),
          groups_(GstGroupsInstance),
          security_(SecurityInstance) {}
    ~Restore() {
      SiteImage = image_;
      GetContexte().SetCurrentPanelType(panelType_);
      GstPointsInstance = points_;
      GstRelaisInstance = relais_;
      GstZonesInstance = zones_;
      GstLignesInstance = lignes_;
      GstSigEvtInstance = sigEvt_;
      GstGroupsInstance = groups_;
      SecurityInstance = security_;
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;
    std::uint8_t PanelType() const { return panelType_; }

   private:
    std::uint8_t* image_;
    std::uint8_t panelType_;
    TGstPoints* points_;
    TGstRelais* relais_;
    TGstZones* zones_;
    TGstLignes* lignes_;
    TGstSigEvt* sigEvt_;
    TGstGroups* groups_;
    TSecurity* security_;
  };
  // Zeroed and owned here; it is declared before restore, so restore puts SiteImage back before
  // this buffer is freed.
  const std::unique_ptr<std::uint8_t[]> image(new std::uint8_t[kSiteImageSize]());
  const Restore restore;
  // The new root's constructor resets and writes into this private buffer, not the open site's.
  SiteImage = image.get();
  // Made as the current database makes its root, so the same rules apply.
  TZavo root(std::string(), restore.PanelType());
  // Any failure propagates after root, restore and the private image unwind in that order.
  root.DecodeImage(data, size);
}

void CheckReceivedSiteFile(const std::string& path) {
  const std::vector<std::uint8_t> buffer = ReadSiteFile(path, false);
  // buffer holds exactly kSiteImageSize bytes, so it passes the exact size check.
  CheckSiteImage(buffer.data(), buffer.size());
}
