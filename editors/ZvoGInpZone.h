// The points window's zone box and zone nodes: the fields of one zone, its checks, and
// the stores and moves that change zones, with the zone view's nodes kept in step.
#pragma once

#include <QString>
#include <map>

class TFormZvoPoints;
class TGstZones;
class TPoints;
class TZones;

// A zone whose last point has left is reset, as a renumbered zone's old number is: no label,
// no mode, no group and no sounders' trigger stays behind, unseen, for a point that later
// takes the number. Answers whether the zone was reset (it holds no point); a zone still in
// use keeps everything.
bool ReleaseIfEmpty(TZones* zone);

class TGInpZone {
 public:
  explicit TGInpZone(TFormZvoPoints& window);
  ~TGInpZone();
  TGInpZone(const TGInpZone&) = delete;
  TGInpZone& operator=(const TGInpZone&) = delete;

  // The user's change of the number. Editing a zone alone, the number is the zone's new
  // number and loads nothing. For a point, it chooses the point's zone: a zone in use shows
  // its fields, a free number the fields the user gave the new zone.
  void NumberChanged();
  // The user's change of the label or the mode.
  void FieldsTyped();
  void LoadFields(const TZones& zone);
  void StoreFields(TZones& zone) const;
  // The current zone's fields again, after a cancelled edit; none for a point of no zone.
  void Reload();
  void SelectZone(TZones* zone);
  void SelectPointZone(const TPoints* point);
  // The zones in use to choose from, the first shown with its fields (a fresh zone's
  // when none is in use).
  void PrepareNumber();
  bool Check();
  void Store();
  void DeleteZone(TZones* zone);
  void DeletePoint(TPoints* point);
  void MovePoint(TPoints* point, TZones* zone);
  void MergeZone(TZones* source, TZones* destination);
  // Step 4 of the store: the point after arrives in the zone of the number shown.
  void StoreInto(TZones* zone);

  // The point as it was before a store and as it is after (another one when the address changed).
  void SetPoints(TPoints* before, TPoints* after) {
    pointBefore_ = before;
    pointAfter_ = after;
  }
  TZones* CurrentZone() const { return zone_; }

 private:
  // The number the box shows; 0 when it holds none.
  int ShownNumber() const;
  TZones* ShownZone() const;
  bool ZoneAloneEdited() const;
  bool ZoneView() const;
  // The zone's node after a point left it: gone with its last point, else refreshed.
  void AfterPointLeft(TZones* zone, TPoints* point);
  void ShowFields(const QString& number, const QString& label, bool preAlarm);
  struct Fields {
    QString label;
    bool preAlarm = false;
  };
  void ShowFields(const Fields& fields);
  Fields ShownFields() const;
  // What the user typed is forgotten: the fields shown are the stored ones.
  void StartTyping();

  TFormZvoPoints& window_;
  TGstZones* zones_;
  TZones* zone_ = nullptr;
  TPoints* pointBefore_ = nullptr;
  TPoints* pointAfter_ = nullptr;
  // What the user typed while a zone in use was shown, by its number.
  std::map<int, Fields> typed_;
  // What a free number shows: the fields the user typed last, else those first shown.
  Fields draft_;
};
