// The sheet layouts of the address labels, in millimetres on an A4 sheet: one for the
// detector heads, one for the bases, and the remembered "print zone numbers" choice. Each
// reads its values from the settings file's LABELS section when made and writes them back
// when destroyed, so a window's changes reach the file when the window closes. A write
// adds the keys the file lacks and replaces only the values that were changed.
#pragma once

#include <array>
#include <string>

class TPageAC {
 public:
  // The ten numbers a label printer copies, in this order.
  static constexpr int kNumberCount = 10;

  explicit TPageAC(std::string settingsPath);
  TPageAC(const TPageAC&) = delete;
  TPageAC& operator=(const TPageAC&) = delete;
  virtual ~TPageAC() = default;

  virtual void SetDefaults() {}
  // Writes the layout's values to the settings file; the base has none. False, with the
  // user's message in *error, when the file could not be written.
  virtual bool Save(std::string* error) const;

  std::array<int, kNumberCount> Numbers() const;
  const std::string& SettingsPath() const { return settingsPath_; }

  // Read and written directly by the label windows. The start position is not stored.
  int startColumn = 1;
  int startRow = 1;
  int countAcross = 0;
  int countDown = 0;
  int labelWidth = 0;
  int labelHeight = 0;
  int horizontalSpacing = 0;
  int verticalSpacing = 0;
  int horizontalMargin = 0;
  int verticalMargin = 0;

  // The stored eight, count across to vertical margin: their keys and defaults.
  struct Stored {
    std::array<const char*, 8> keys;
    std::array<int, 8> defaults;
  };

 protected:
  void Load(const Stored& stored);
  void Apply(const Stored& stored);
  bool Write(const Stored& stored, std::string* error) const;

 private:
  std::array<int*, 8> StoredFields();
  std::array<const int*, 8> StoredFields() const;

  std::string settingsPath_;
  std::array<int, 8> loaded_{};  // the stored eight as read, to write back only changes
};

class TPagACTet : public TPageAC {
 public:
  explicit TPagACTet(std::string settingsPath);
  ~TPagACTet() override;
  void SetDefaults() override;
  bool Save(std::string* error) const override;
};

class TPagACSoc : public TPageAC {
 public:
  explicit TPagACSoc(std::string settingsPath);
  ~TPagACSoc() override;
  void SetDefaults() override;
  bool Save(std::string* error) const override;
};

class TMemImpLbl {
 public:
  explicit TMemImpLbl(std::string settingsPath);
  TMemImpLbl(const TMemImpLbl&) = delete;
  TMemImpLbl& operator=(const TMemImpLbl&) = delete;
  virtual ~TMemImpLbl();
  bool Save(std::string* error) const;

  bool showZone = true;

 private:
  std::string settingsPath_;
  bool loadedShowZone_ = true;
};
