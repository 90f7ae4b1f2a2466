/*
 * The two label sheet layouts and the zone-number choice are kept in the settings file's LABELS
 * section. Each layout class passes its own key-and-default table to the shared Load, Apply and
 * Write, which walk the same eight fields by position, so the tables must stay in step with
 * StoredFields. Load remembers what it read, and Write then touches only values that were changed
 * or that the file lacks; Update flushes the file and builds the failure text.
 */
#include "printing/ZvoPageAC.h"

#include <utility>

#include "platform/IniFile.h"
#include "platform/Texts.h"

namespace {

constexpr const char* kSection = "LABELS";
constexpr const char* kShowZone = "SHOWZONE";

// With these both sheets fit an A4 page: heads 204 x 293 mm, bases 186 x 293 mm.
constexpr TPageAC::Stored kHeads{{"THN", "TVN", "THT", "TVT", "THS", "TVS", "THO", "TVO"},
                                 {5, 36, 38, 6, 2, 2, 6, 7}};
// The values pair by position with StoredFields. For bases: margin 24 + 76 + spacing 10 + 76 = 186
// mm across, and 7 + 24 × 10 + 23 × 2 = 293 mm down. Heads work the same way: 6 + 5 × 38 + 4 × 2 =
// 204 and 7 + 36 × 6 + 35 × 2 = 293.
constexpr TPageAC::Stored kBases{{"BHN", "BVN", "BHT", "BVT", "BHS", "BVS", "BHO", "BVO"},
                                 {2, 24, 76, 10, 10, 2, 24, 7}};

// On failure, when a message is wanted, text 9501 is filled with the file name and the cause.
bool Update(platform::IniFile& ini, std::string* error) {
  std::string cause;
  if (ini.UpdateFile(&cause)) return true;
  if (error) *error = platform::FmtLoadStr(9501, {ini.FileName(), cause});
  return false;
}

}  // namespace

TPageAC::TPageAC(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {}

// The base layout stores nothing, so it reports success without opening the file.
bool TPageAC::Save(std::string* error) const {
  static_cast<void>(error);
  return true;
}

// The start position comes first, then the stored eight in StoredFields order.
std::array<int, TPageAC::kNumberCount> TPageAC::Numbers() const {
  return {startColumn, startRow,          countAcross,     countDown,        labelWidth,
          labelHeight, horizontalSpacing, verticalSpacing, horizontalMargin, verticalMargin};
}

std::array<int*, 8> TPageAC::StoredFields() {
  return {&countAcross,       &countDown,       &labelWidth,       &labelHeight,
          &horizontalSpacing, &verticalSpacing, &horizontalMargin, &verticalMargin};
}

std::array<const int*, 8> TPageAC::StoredFields() const {
  return {&countAcross,       &countDown,       &labelWidth,       &labelHeight,
          &horizontalSpacing, &verticalSpacing, &horizontalMargin, &verticalMargin};
}

void TPageAC::Load(const Stored& stored) {
  const platform::IniFile ini(settingsPath_);
  const auto fields = StoredFields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    *fields[i] = ini.ReadInteger(kSection, stored.keys[i], stored.defaults[i]);
    // The value as read, a default included, is the baseline that Write compares against.
    loaded_[i] = *fields[i];
  }
}

void TPageAC::Apply(const Stored& stored) {
  // A reset also moves printing back to the first label.
  startColumn = 1;
  startRow = 1;
  const auto fields = StoredFields();
  // Only the fields change and loaded_ keeps the file's values, so the reset values count as
  // changes at the next save.
  for (std::size_t i = 0; i < fields.size(); ++i) *fields[i] = stored.defaults[i];
}

bool TPageAC::Write(const Stored& stored, std::string* error) const {
  platform::IniFile ini(settingsPath_);
  const auto fields = StoredFields();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // A value the file holds is rewritten only when it was changed: one that read as the
    // default (not a number) stays as its user wrote it.
    if (*fields[i] != loaded_[i] || !ini.ValueExists(kSection, stored.keys[i])) {
      ini.WriteInteger(kSection, stored.keys[i], *fields[i]);
    }
  }
  // Update runs even when no value was written.
  return Update(ini, error);
}

// Reading at construction gives the window's dialog the file's values from the start.
TPagACTet::TPagACTet(std::string settingsPath) : TPageAC(std::move(settingsPath)) { Load(kHeads); }
// A destructor cannot report: the window saves first and tells a failure; this one finds
// nothing left to write then.
TPagACTet::~TPagACTet() { Save(nullptr); }
void TPagACTet::SetDefaults() { Apply(kHeads); }
bool TPagACTet::Save(std::string* error) const { return Write(kHeads, error); }

TPagACSoc::TPagACSoc(std::string settingsPath) : TPageAC(std::move(settingsPath)) { Load(kBases); }
TPagACSoc::~TPagACSoc() { Save(nullptr); }
void TPagACSoc::SetDefaults() { Apply(kBases); }
bool TPagACSoc::Save(std::string* error) const { return Write(kBases, error); }

TMemImpLbl::TMemImpLbl(std::string settingsPath) : settingsPath_(std::move(settingsPath)) {
  // A missing key reads as true, so zone numbers are shown by default.
  showZone = platform::IniFile(settingsPath_).ReadBool(kSection, kShowZone, true);
  loadedShowZone_ = showZone;
}

TMemImpLbl::~TMemImpLbl() { Save(nullptr); }

bool TMemImpLbl::Save(std::string* error) const {
  platform::IniFile ini(settingsPath_);
  // The same rule as the layouts: the value is rewritten only when it changed or is absent.
  if (showZone != loadedShowZone_ || !ini.ValueExists(kSection, kShowZone))
    ini.WriteBool(kSection, kShowZone, showZone);
  return Update(ini, error);
}
