/*
 * Edits the zone part of the points window (number box, label and mode tabs) and keeps the zone
 * view's nodes in step. What the user types is kept per zone in use in typed_ and for free numbers
 * in draft_, so picking another number and coming back shows the typed text again. Store chooses
 * among several cases: a zone edited alone and either kept or renumbered, the point's zone
 * unchanged, or the point placed in another zone. SetPoints must be called first. The constructor
 * connects handlers to signals that only user actions emit, and the destructor removes them.
 */
#include "editors/ZvoGInpZone.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "editors/ChoiceTabs.h"
#include "editors/FormBits.h"
#include "editors/FormZvoPoints.h"
#include "editors/ZvoCtrlModePoints.h"
#include "editors/ZvoTreeView.h"
#include "model/GroupTable.h"
#include "model/Points.h"
#include "model/Zones.h"
#include "platform/Convert.h"
#include "platform/Format.h"
#include "platform/StringList.h"
#include "shell/Boxes.h"
#include "shell/UiText.h"
#include "shell/WaitCursor.h"

bool ReleaseIfEmpty(TZones* zone) {
  // A null zone or one still in use is left as it is and gives false.
  if (!zone || zone->IsUsed()) return false;
  zone->Reset();
  return true;
}

TGInpZone::TGInpZone(TFormZvoPoints& window)
    : window_(window), zones_(GstZonesInstance) {
  // The user's changes only: the program fills the box itself.
  QComboBox* number = window.CBNumZone();
  // Both signals fire only on user action, not on setEditText, so loading a zone never counts as
  // typing.
  QObject::connect(number->lineEdit(), &QLineEdit::textEdited, &window, [this] { NumberChanged(); });
  QObject::connect(number, &QComboBox::activated, &window, [this] { NumberChanged(); });
  QObject::connect(window.EditZone(), &QLineEdit::textEdited, &window, [this] { FieldsTyped(); });
  QObject::connect(window.TCMode(), &TChoiceTabs::Changed, &window, [this] { FieldsTyped(); });
}

TGInpZone::~TGInpZone() {
  // Removes the connections made with the window as context, so the lambdas no longer call into
  // this object once it is destroyed.
  QObject::disconnect(window_.CBNumZone()->lineEdit(), &QLineEdit::textEdited, &window_, nullptr);
  QObject::disconnect(window_.CBNumZone(), &QComboBox::activated, &window_, nullptr);
  QObject::disconnect(window_.EditZone(), &QLineEdit::textEdited, &window_, nullptr);
  QObject::disconnect(window_.TCMode(), &TChoiceTabs::Changed, &window_, nullptr);
}

int TGInpZone::ShownNumber() const {
  int n = 0;
  // Text that is not a number gives 0, which callers treat as no number.
  return platform::TryStrToInt(ToAnsi(window_.CBNumZone()->currentText()), n) ? n : 0;
}

TZones* TGInpZone::ShownZone() const { return zones_->GetZone(ShownNumber() - 1); }

bool TGInpZone::ZoneAloneEdited() const {
  const TCtrlMode& mode = window_.Mode();
  // A zone is edited alone when the zone-edited flag is set and no point is shown.
  return mode.Has(TCtrlMode::kZoneEdited) && !mode.Has(TCtrlMode::kPointShown);
}

bool TGInpZone::ZoneView() const { return window_.IsZoneView(); }

void TGInpZone::NumberChanged() {
  // A zone renumbered keeps what the user typed; OK refuses a number in use.
  if (ZoneAloneEdited()) return;
  const int n = ShownNumber();
  // An empty box or a non-numeric one loads nothing.
  if (n == 0) return;
  TZones* zone = zones_->GetZone(n - 1);
  // For example, typing "Hall" while zone 3 is shown, picking 5, then 3 again shows "Hall" from
  // typed_, not the stored label.
  if (!zone || !zone->IsUsed()) {
    ShowFields(draft_);
  } else if (const auto typed = typed_.find(n); typed != typed_.end()) {
    ShowFields(typed->second);
  } else {
    ShowFields({FromAnsi(zone->Label()), zone->PreAlarm()});
  }
}

TGInpZone::Fields TGInpZone::ShownFields() const {
  return {window_.EditZone()->text(), window_.TCMode()->Index() != 0};
}

void TGInpZone::FieldsTyped() {
  draft_ = ShownFields();
  // Typed fields are kept by number only for zones in use; every free number shares draft_.
  if (TZones* zone = ShownZone(); zone && zone->IsUsed()) typed_[zone->Number()] = draft_;
}

void TGInpZone::StartTyping() {
  typed_.clear();
  // The draft starts as the fields just shown, so a free number shows them until the user types.
  draft_ = ShownFields();
}

void TGInpZone::ShowFields(const Fields& fields) {
  const QSignalBlocker blocker(window_.EditZone());
  window_.EditZone()->setText(fields.label);
  window_.TCMode()->SetIndex(fields.preAlarm ? 1 : 0);
}

void TGInpZone::ShowFields(const QString& number, const QString& label, bool preAlarm) {
  QComboBox* box = window_.CBNumZone();
  // A number typed as "05" stays as typed.
  if (ShownNumber() == 0 || QString::number(ShownNumber()) != number) {
    const QSignalBlocker blocker(box);
    box->setEditText(number);
  }
  ShowFields(Fields{label, preAlarm});
}

void TGInpZone::LoadFields(const TZones& zone) {
  ShowFields(QString::number(zone.Number()), FromAnsi(zone.Label()), zone.PreAlarm());
}

void TGInpZone::StoreFields(TZones& zone) const {
  zone.SetLabel(ToAnsi(window_.EditZone()->text()));
  zone.SetPreAlarm(window_.TCMode()->Index() != 0);
}

void TGInpZone::Reload() {
  // A point of no zone shows none again, whatever number and fields were typed.
  if (zone_) {
    LoadFields(*zone_);
  } else {
    ShowFields(QString(), QString(), false);
  }
  StartTyping();
}

void TGInpZone::SelectZone(TZones* zone) {
  zone_ = zone;
  platform::StringList numbers;
  if (ZoneAloneEdited()) {
    // A renumbered zone needs a free number; a point chooses among zones in use.
    zones_->FillFreeZones(numbers);
  } else {
    zones_->FillUsedZones(numbers);
  }
  Fill(window_.CBNumZone(), numbers);
  if (zone) LoadFields(*zone);
  StartTyping();
}

void TGInpZone::SelectPointZone(const TPoints* point) {
  zone_ = point ? point->Zone() : nullptr;
  if (zone_) {
    SelectZone(zone_);
  } else {
    // A point of no zone (a loaded one) shows none, not the zone shown before.
    SelectZone(nullptr);
    // SelectZone(nullptr) refills the list but loads nothing, so the old zone's fields are cleared
    // here.
    ShowFields(QString(), QString(), false);
    StartTyping();
  }
}

void TGInpZone::PrepareNumber() {
  platform::StringList numbers;
  zones_->FillUsedZones(numbers);
  QComboBox* box = window_.CBNumZone();
  Fill(box, numbers);
  // The fields belong to the number shown, never to the zone seen before.
  zone_ = nullptr;
  if (box->count() > 0) {
    Select(box, 0);
    // The zone of the first number listed, which FillUsedZones filled with zones in use.
    zone_ = ShownZone();
    if (zone_) LoadFields(*zone_);
  } else {
    // With no zone in use, zone 1 is offered with empty fields.
    ShowFields(QStringLiteral("1"), QString(), false);
  }
  StartTyping();
}

bool TGInpZone::Check() {
  QComboBox* box = window_.CBNumZone();
  std::string message;
  if (TGstZones::CheckZoneNumber(ToAnsi(box->currentText()), message)) {
    const int n = ShownNumber();
    // Refused only when a zone edited alone moves onto another number that is in use; keeping its
    // own number passes.
    if (ZoneAloneEdited() && zone_ && n != zone_->Number() && zones_->GetZone(n - 1)->IsUsed()) {
      message = platform::Format(ToAnsi(TFormZvoPoints::Text("MsgZoneDeclared", "Zone %3.3d is already declared")),
                                 {n});
    }
  }
  if (message.empty()) return true;
  box->setFocus();
  ShowMessageBox(FromAnsi(message));
  return false;
}

void TGInpZone::Store() {
  TZones* target = ShownZone();
  if (!target) return;
  TZvoTreeView* tree = window_.TreeView();
  const bool types = PointsShowTypes;
  // The zone is edited alone: either its fields change in place, or it is renumbered.
  if (zone_ && ZoneAloneEdited()) {
    if (target == zone_) {
      StoreFields(*zone_);
      if (ZoneView()) RefreshNode(tree, zone_, types);
      return;
    }
    // Renumbered: the points, the groups and the sounders' trigger go with the number.
    TZones* old = zone_;
    target->Groups()->Assign(*old->Groups());
    // The flag is carried over as a yes or no.
    target->SetZoneFlag(old->ZoneFlag() != 0);
    while (old->Count() > 0) old->PointAt(0)->SetZone(target->Number());
    // The old number is reset only after its points, groups and flag have moved.
    old->Reset();
    zone_ = target;
    StoreFields(*target);
    if (ZoneView()) {
      DeleteNodeOfObject(tree, old);
      AddNodeTree(tree, target, types);
    }
    return;
  }
  if (zone_ && target == zone_) {
    StoreFields(*zone_);
    if (ZoneView()) {
      RefreshNode(tree, zone_, false);
      // The same point only needs refreshing; a readdressed point's node is swapped for the new
      // one.
      if (pointBefore_ == pointAfter_) {
        RefreshNode(tree, pointAfter_, types);
      } else {
        DeleteChildNode(tree, zone_, pointBefore_);
        AddChildNode(tree, zone_, pointAfter_, types);
      }
    }
    return;
  }
  // The point has left its old zone: an emptied zone is reset and its node removed, otherwise only
  // the point's child node goes.
  if (zone_) {
    if (ReleaseIfEmpty(zone_)) {
      if (ZoneView()) DeleteNodeOfObject(tree, zone_);
    } else if (ZoneView()) {
      DeleteChildNode(tree, zone_, pointBefore_);
      RefreshNode(tree, zone_, false);
    }
  }
  zone_ = target;
  // The point now belongs to the zone of the number shown.
  StoreInto(target);
}

void TGInpZone::StoreInto(TZones* zone) {
  if (!zone) return;
  // A zone the point has just opened is the zone the fields show and nothing else: what an
  // earlier zone of that number left in its record (a loaded file's) is not carried over.
  if (zone->Count() == 1 && zone->PointAt(0) == pointAfter_) {
    zone->Groups()->Reset();
    zone->SetZoneFlag(false);
  }
  StoreFields(*zone);
  if (!ZoneView()) return;
  TZvoTreeView* tree = window_.TreeView();
  // A zone with fewer than two points may have no node yet.
  if (zone->Count() < 2) {
    AddNodeOnce(tree, zone);
  } else {
    RefreshNode(tree, zone, false);
  }
  if (pointAfter_) AddChildNode(tree, zone, pointAfter_, PointsShowTypes);
}

void TGInpZone::DeleteZone(TZones* zone) {
  if (!zone) return;
  while (zone->Count() > 0) zone->PointAt(0)->Reset();
  zone->Reset();
  // Cleared so a later Store does not treat the reset zone as the current one.
  if (zone_ == zone) zone_ = nullptr;
  if (ZoneView()) DeleteNodeOfObject(window_.TreeView(), zone);
}

void TGInpZone::AfterPointLeft(TZones* zone, TPoints* point) {
  if (!zone) return;
  TZvoTreeView* tree = window_.TreeView();
  // The zone node is removed when the zone became empty; otherwise only the point's node is
  // removed and the caption refreshed.
  if (ReleaseIfEmpty(zone)) {
    DeleteNodeOfObject(tree, zone);
  } else {
    DeleteChildNode(tree, zone, point);
    RefreshNode(tree, zone, false);
  }
}

void TGInpZone::DeletePoint(TPoints* point) {
  if (!point) return;
  TZones* zone = point->Zone();
  point->Reset();
  AfterPointLeft(zone, point);
}

void TGInpZone::MovePoint(TPoints* point, TZones* zone) {
  if (!point || !zone) return;
  TZones* old = point->Zone();
  point->SetZone(zone->Number());
  TZvoTreeView* tree = window_.TreeView();
  DeleteChildNode(tree, old, point);
  AfterPointLeft(old, point);
  AddChildNode(tree, zone, point, PointsShowTypes);
  RefreshNode(tree, zone, false);
}

void TGInpZone::MergeZone(TZones* source, TZones* destination) {
  if (!source || !destination || source == destination) return;
  const TWaitCursor wait;
  TZvoTreeView* tree = window_.TreeView();
  const TUpdateLock lock(tree);
  MovePointNodes(tree, *source, destination, PointsShowTypes,
                 [destination](TPoints& point) { point.SetZone(destination->Number()); });
  // After the merge the source is empty, so it is released; there is no point node left to remove,
  // hence null.
  AfterPointLeft(source, nullptr);
  RefreshNode(tree, destination, false);
  CollapseNode(tree, destination);
}
