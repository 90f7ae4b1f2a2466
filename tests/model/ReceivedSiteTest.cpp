// The check of a site file received from the panel: the failures opening it would give,
// on a root and an image of its own that leave the program's state as it was.
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/Contexte.h"
#include "model/Groupes.h"
#include "model/Lignes.h"
#include "model/Points.h"
#include "model/Projet.h"
#include "model/Relais.h"
#include "model/Security.h"
#include "model/SigEvt.h"
#include "model/SiteImage.h"
#include "model/Zavo.h"
#include "model/Zones.h"
#include "support/Checks.h"
#include "support/FileBytes.h"
#include "support/TempHome.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// One kind of received file: how the saved site is altered, the size the file is cut or padded to,
// and the message the check must throw.
struct ReceivedCase {
  const char* name;
  void (*damage)(Bytes& site);  // on the image, before the XMODEM padding
  std::size_t size;             // of the received file
  const char* failure;          // none: it would open
};

// Lets gtest print a case by its name in failure output.
void PrintTo(const ReceivedCase& c, std::ostream* os) { *os << c.name; }

// Sizes: 10368 and 10322 pass, while 10321 and 10000 give a format error. Changes followed by
// StoreSiteCrc7 keep the stored check value right, so OneByteChanged is the only integrity
// failure.
const ReceivedCase kCases[] = {
    {"Whole", [](Bytes&) {}, 10368, nullptr},
    {"WholeUnpadded", [](Bytes&) {}, 10322, nullptr},
    {"ManuallyModified",
     [](Bytes& b) {
       b[33] = 1;
       StoreSiteCrc7(b);
     },
     10368, nullptr},
    {"OneByteChanged", [](Bytes& b) { b[100] ^= 0x01; }, 10368, "File integrity corrupted"},
    {"Short", [](Bytes&) {}, 10000, "Wrong file format"},
    {"OneByteShort", [](Bytes&) {}, 10321, "Wrong file format"},
    {"OtherPanelType",
     [](Bytes& b) {
       b[0] = 2;
       StoreSiteCrc7(b);
     },
     10368, "Identification conflict! Wrong file for this application"},
    {"NoPanelType",
     [](Bytes& b) {
       b[0] = 0;
       StoreSiteCrc7(b);
     },
     10368, "Identification conflict! Wrong file for this application"},
    {"LaterMapVersion",
     [](Bytes& b) {
       std::memcpy(b.data() + 1, "0005", 4);
       StoreSiteCrc7(b);
     },
     10368, "Open file error:version is superior than the application one!"},
};

class ReceivedSiteTest : public ::testing::TestWithParam<ReceivedCase> {
 protected:
  void TearDown() override { CloseDatabase(); }

  // A site of type 7 as the program saves it.
  Bytes NewSite() {
    NewDatabase("Sent", home_.Path());
    SaveDatabase(*CurrentDatabase());
    CloseDatabase();
    return ReadWholeFileBytes(home_.Sub("Sent.srd"));
  }

  void Write(const std::string& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }

  TempHome home_;
};

// Returns the exception's message, or an empty string when f returns normally.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Checked with a site open, whose image, managers and panel type stay as they were.
TEST_P(ReceivedSiteTest, FailsAsOpeningWouldAndDisturbsNothing) {
  const ReceivedCase& c = GetParam();
  Bytes site = NewSite();
  c.damage(site);
  Bytes received = site;
  // Bytes past the site are filled with 0x1A, the XMODEM padding byte; a smaller size cuts the
  // site short.
  received.resize(c.size, 0x1A);
  const std::string path = home_.Sub("Database.tmp");
  Write(path, received);

  // A site is open during the check, so the test can see that its state is left untouched.
  NewDatabase("Open", home_.Path());
  TZavo* root = CurrentDatabase()->Root();
  std::uint8_t* const image = SiteImage;
  // A copy of the image bytes, compared again after the check.
  const Bytes imageBytes(SiteImage, SiteImage + kSiteImageSize);

  // An empty string stands for no exception at all.
  EXPECT_EQ(Failure([&] { CheckReceivedSiteFile(path); }), c.failure ? c.failure : "");

  EXPECT_EQ(ReadWholeFileBytes(path), received);
  EXPECT_EQ(SiteImage, image);
  EXPECT_EQ(Bytes(SiteImage, SiteImage + kSiteImageSize), imageBytes);
  EXPECT_EQ(GetContexte().PanelType(), 7);
  // Each manager instance must still be the open root's own.
  EXPECT_EQ(GstPointsInstance, root->Points());
  EXPECT_EQ(GstRelaisInstance, root->Relais());
  EXPECT_EQ(GstZonesInstance, root->Zones());
  EXPECT_EQ(GstLignesInstance, root->Lignes());
  EXPECT_EQ(GstSigEvtInstance, root->SigEvt());
  EXPECT_EQ(GstGroupsInstance, root->Groups());
  EXPECT_EQ(SecurityInstance, root->Security());
  EXPECT_FALSE(root->Modified());
}

INSTANTIATE_TEST_SUITE_P(Received, ReceivedSiteTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReceivedCase>& p) { return std::string(p.param.name); });

TEST_F(ReceivedSiteTest, WithNoSiteOpenNothingIsLeftBehind) {
  Bytes site = NewSite();
  site[100] ^= 0x01;
  Write(home_.Sub("Bad.tmp"), site);
  // No database is open, so the check must build and drop its own state.
  ASSERT_EQ(SiteImage, nullptr);
  EXPECT_EQ(Failure([&] { CheckReceivedSiteFile(home_.Sub("Bad.tmp")); }), "File integrity corrupted");
  EXPECT_EQ(Failure([&] { CheckReceivedSiteFile(home_.Sub("Sent.srd")); }), "");
  // A missing file gives the open error.
  EXPECT_EQ(Failure([&] { CheckReceivedSiteFile(home_.Sub("None.tmp")); }), "Open file error");
  EXPECT_EQ(SiteImage, nullptr);
  EXPECT_EQ(GstPointsInstance, nullptr);
  EXPECT_EQ(SecurityInstance, nullptr);
  EXPECT_FALSE(IsDatabaseLoaded());
}

// Opening a file of the pair's partner switches the program to that type; the check,
// which opens nothing, leaves the program's type alone.
TEST_F(ReceivedSiteTest, APartnerTypePassesWithoutSwitchingTheProgram) {
  GetContexte().SetCurrentPanelType(3);
  Bytes site = NewSite();
  // Saved while type 3 is current, the file's first byte holds 3.
  ASSERT_EQ(site[0], 3);
  Write(home_.Sub("Cie.tmp"), site);
  GetContexte().SetCurrentPanelType(2);
  // Type 2 accepts the file of its partner type 3 without switching to it.
  EXPECT_EQ(Failure([&] { CheckReceivedSiteFile(home_.Sub("Cie.tmp")); }), "");
  EXPECT_EQ(GetContexte().PanelType(), 2);
  GetContexte().SetCurrentPanelType(4);
  // Type 4 is not 3's partner, so the file is refused.
  EXPECT_EQ(Failure([&] { CheckReceivedSiteFile(home_.Sub("Cie.tmp")); }),
            "Identification conflict! Wrong file for this application");
  EXPECT_EQ(GetContexte().PanelType(), 4);
  // Type 7 is set back, the default the other tests expect.
  GetContexte().SetCurrentPanelType(7);
}

}  // namespace
