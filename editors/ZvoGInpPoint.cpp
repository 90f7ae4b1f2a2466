/*
 * Drives the point fields of the points window: address box, label, active-output check and type
 * list. It loads a selected point, prepares a new one from the tree's selection, checks the
 * address and stores an edit, an addition or a readdressing. Before each store it calls SetPoints
 * on the zone editor (window_.Zone()) with the point before and after, so the zone side can move
 * the right nodes. Tree nodes are updated only in the line view. Fields the program sets have
 * their signals blocked, so that only the user's changes reach the handlers.
 */
#include "editors/ZvoGInpPoint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>

#include "editors/FormBits.h"
#include "editors/FormZvoPoints.h"
#include "editors/ZvoGInpZone.h"
#include "editors/ZvoTreeView.h"
#include "model/GroupTable.h"
#include "model/Lignes.h"
#include "model/Points.h"
#include "model/Zones.h"
#include "platform/Convert.h"
#include "platform/Format.h"
#include "platform/StringList.h"
#include "shell/Boxes.h"
#include "shell/UiText.h"

namespace {

// The field's signals do not fire for text the program sets.
void SetText(QLineEdit* edit, const QString& text) {
  const QSignalBlocker blocker(edit);
  edit->setText(text);
}

void SetEditText(QComboBox* box, const QString& text) {
  const QSignalBlocker blocker(box);
  box->setEditText(text);
}

// For these types TypeChanged clears and disables the active-output check.
bool WithoutZoneOutput(int type) { return type == 6 || type == 14 || type == 18; }

// A new point is what the fields show and nothing else: a free address whose record still
// holds groups or security functions (a loaded file's) gives none of them to it.
void ClearIfFree(TPoints& point) {
  if (!point.IsUsed()) point.Reset();
}

}  // namespace

TGInpPoint::TGInpPoint(TFormZvoPoints& window) : window_(window), points_(GstPointsInstance) {
  platform::StringList types;
  FillPointTypeList(types);
  QComboBox* ident = window.CBIdent();
  Fill(ident, types);
  Select(ident, ident->findData(DefaultPointType()));
}

TPoints* TGInpPoint::ShownPoint() const {
  int address = 0;
  // The box shows addresses from 1 while GetPoint takes an index, so "12" looks up index 11; text
  // that is not a number gives null.
  if (!platform::TryStrToInt(ToAnsi(window_.CBAdresse()->currentText()), address)) return nullptr;
  return points_->GetPoint(address - 1);
}

int TGInpPoint::ShownType() const {
  const QVariant code = window_.CBIdent()->currentData();
  // Gives -1 when the current entry carries no data.
  return code.isValid() ? code.toInt() : -1;
}

void TGInpPoint::FillFreeAddresses() {
  platform::StringList free;
  points_->FillFreeAddresses(free);
  Fill(window_.CBAdresse(), free);
}

void TGInpPoint::LoadFields(const TPoints& point) {
  SetEditText(window_.CBAdresse(), QString::number(point.Address()));
  SetText(window_.EditPoint(), FromAnsi(point.Label()));
  {
    const QSignalBlocker blocker(window_.CBActiveEC());
    window_.CBActiveEC()->setChecked(point.ActiveOutput());
  }
  QComboBox* ident = window_.CBIdent();
  Select(ident, ident->findData(static_cast<int>(point.Type())));
  TypeChanged();
}

void TGInpPoint::Reload() {
  if (point_) LoadFields(*point_);
}

void TGInpPoint::SelectPoint(TPoints* point) {
  point_ = point;
  // Remembered so that a point stored as new later goes on this line (see StoreNew).
  line_ = point ? point->Line() : nullptr;
  FillFreeAddresses();
  if (!point) return;
  LoadFields(*point);
  const QString label = window_.EditPoint()->text();
  // The label counts as automatic only while it still equals the generated one, so later changes
  // of address or type rewrite it only if the user has not typed their own.
  autoLabel_ = label == AutoLabel() ? label : QString();
}

QString TGInpPoint::AutoLabel() const {
  // The type's text is cut to 16 characters. For example, type "Smoke" and address "12" give
  // "Smoke 12".
  return window_.CBIdent()->currentText().left(16) + QLatin1Char(' ') + window_.CBAdresse()->currentText();
}

void TGInpPoint::RefreshAutoLabel() {
  autoLabel_ = AutoLabel();
  SetText(window_.EditPoint(), autoLabel_);
}

void TGInpPoint::PrepareNew() {
  FillFreeAddresses();
  QComboBox* address = window_.CBAdresse();
  // A new point starts on the first free address.
  Select(address, 0);
  QComboBox* ident = window_.CBIdent();
  Select(ident, ident->findData(DefaultPointType()));
  RefreshAutoLabel();
  TypeChanged();
}

void TGInpPoint::PrepareAdd(TElemIHM* selected) {
  TZvoTreeView* tree = window_.TreeView();
  TGInpZone& zones = window_.Zone();
  if (auto* line = dynamic_cast<TLignes*>(selected)) {
    line_ = line;
    zones.PrepareNumber();
    PrepareNew();
    ExpandNode(tree, line);
  } else if (auto* zone = dynamic_cast<TZones*>(selected)) {
    zones.SelectZone(zone);
    PrepareNew();
    ExpandNode(tree, zone);
  } else if (auto* point = dynamic_cast<TPoints*>(selected)) {
    zones.SelectPointZone(point);
    SelectPoint(point);
    // Offers the free address after the selected point; when none is left (0 or less) the box is
    // emptied.
    const int next = points_->NextFreeAddress(point->Address());
    SetEditText(window_.CBAdresse(), next > 0 ? QString::number(next) : QString());
    if (window_.EditPoint()->text() == autoLabel_) RefreshAutoLabel();
  } else {
    zones.PrepareNumber();
    PrepareNew();
  }
}

void TGInpPoint::TypeChanged() {
  QCheckBox* output = window_.CBActiveEC();
  if (WithoutZoneOutput(ShownType())) {
    const QSignalBlocker blocker(output);
    output->setChecked(false);
    output->setEnabled(false);
  } else {
    output->setEnabled(true);
  }
}

bool TGInpPoint::CheckAddress(bool editing) {
  QComboBox* box = window_.CBAdresse();
  std::string message;
  if (TGstPoints::CheckAddress(ToAnsi(box->currentText()), message)) {
    TPoints* shown = ShownPoint();
    // While editing, the loaded point's own address, or any address when no point is loaded, does
    // not count as used.
    const bool own = editing && (!point_ || shown == point_);
    if (!own && shown->IsUsed()) {
      message = platform::Format(ToAnsi(TFormZvoPoints::Text("MsgAddressUsed", "Address %3.3d is already used")),
                                 {shown->Address()});
    }
  }
  if (message.empty()) return true;
  box->setFocus();
  ShowMessageBox(FromAnsi(message));
  return false;
}

bool TGInpPoint::CheckEdit() { return CheckAddress(true); }

bool TGInpPoint::CheckAdd() { return CheckAddress(false); }

void TGInpPoint::StoreFields(TPoints& point) const {
  point.SetLabel(ToAnsi(window_.EditPoint()->text()));
  point.SetActiveOutput(window_.CBActiveEC()->isChecked());
  int zone = 0;
  // A zone box that is not a number stores zone 0.
  point.SetZone(platform::TryStrToInt(ToAnsi(window_.CBNumZone()->currentText()), zone) ? zone : 0);
  // A stored type the list does not offer shows no entry and is kept.
  if (const int type = ShownType(); type > 0) point.SetType(type);
}

void TGInpPoint::StoreNew(TPoints& point) {
  point.SetLine(line_ ? line_->Number() : 1);
  StoreFields(point);
}

void TGInpPoint::StoreEdit() {
  TPoints* target = ShownPoint();
  if (!target) return;
  // With no point loaded, the target stands for both the point before and the point after.
  window_.Zone().SetPoints(point_ ? point_ : target, target);
  TZvoTreeView* tree = window_.TreeView();
  const bool lineView = !window_.IsZoneView();
  if (!point_) {
    // A free record is cleared before the fields are stored, so it only holds what they show.
    ClearIfFree(*target);
    StoreNew(*target);
  } else if (target == point_) {
    StoreFields(*point_);
    if (lineView) {
      RefreshNode(tree, point_, PointsShowTypes);
      // The line's caption counts its zones, which a new zone number changes.
      if (TLignes* line = point_->Line()) RefreshNode(tree, line, false);
    }
  } else {
    // Readdressed: the point's groups and security functions go with it.
    TPoints* old = point_;
    TLignes* oldLine = old->Line();
    target->Groups()->Assign(*old->Groups());
    // All three evacuation entries, 1 to 3, go to the new address.
    for (int n = 1; n <= 3; ++n) target->SetEvacuation(n, old->Evacuation(n));
    // The old point is reset only after its groups and evacuations have been copied.
    old->Reset();
    StoreNew(*target);
    // point_ follows the new address, so the next edit or Reload uses it.
    point_ = target;
    if (lineView) {
      DeleteChildNode(tree, oldLine, old);
      AddChildNode(tree, target->Line(), target, PointsShowTypes);
      RefreshNode(tree, target->Line(), false);
    }
  }
}

void TGInpPoint::StoreAdd() {
  TPoints* target = ShownPoint();
  if (!target) return;
  window_.Zone().SetPoints(target, target);
  ClearIfFree(*target);
  StoreNew(*target);
  if (window_.IsZoneView()) {
    // In the zone view, StoreInto files the point under its zone node.
    window_.Zone().StoreInto(target->Zone());
  } else {
    TZvoTreeView* tree = window_.TreeView();
    AddChildNode(tree, target->Line(), target, PointsShowTypes);
    RefreshNode(tree, target->Line(), false);
  }
}
