/*
 * Drives the group editing pages of the groups window: it loads a group's number, label, delay,
 * trigger type, zone event and logic into the window's controls, checks them, and writes them
 * back. current_ is the group being edited. ShowGroup and NewGroup set it, TypeChanged reads it to
 * fill the event and logic tabs and the trigger list, and Store clears it. Two list helpers, one
 * for triggers and one for activated elements, load and apply their links by group number. Stored
 * types, events and logics count from 1, tab indexes from 0, so each crossing adds or subtracts
 * one.
 */
#include "editors/ZvoGInpGroup.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTabWidget>

#include "editors/ChoiceTabs.h"
#include "editors/FormBits.h"
#include "editors/FormDragList.h"
#include "editors/FormZvoGroups.h"
#include "editors/TreeImages.h"
#include "editors/ZvoGInpElmGrp.h"
#include "model/Groupes.h"
#include "platform/Convert.h"
#include "platform/Format.h"
#include "platform/StringList.h"
#include "shell/UiText.h"

namespace {

// Signals are blocked so that text set by the program is not taken for an edit of the user's.
void SetText(QLineEdit* edit, const QString& text) {
  const QSignalBlocker blocker(edit);
  edit->setText(text);
}

// The page shown and the control focused for a failed check.
void FocusOn(QTabWidget* pages, QWidget* page, QWidget* control) {
  pages->setCurrentWidget(page);
  control->setFocus();
}

}  // namespace

TGInpGroup::TGInpGroup(TFormZvoGroups& window)
    : window_(window),
      groups_(GstGroupsInstance),
      triggers_(std::make_unique<TGInpElmTgr>(window.TSTrigger(), &TreeImages(), &StateImages())),
      activated_(std::make_unique<TGInpElmTgd>(window.TSTrigged(), &TreeImages(), &StateImages())) {
  // The user's changes only: the program fills the field itself. A number typed loads
  // nothing: the fields stay those of the group edited, whatever group a first digit names
  // on the way, and OK refuses a number in use.
  QObject::connect(window.TCType(), &TChoiceTabs::Changed, &window, [this] { TypeChanged(); });
}

// Removes every connection from the type tabs' Changed signal to the window, the constructor's
// included, so the window can no longer call TypeChanged on this destroyed object.
TGInpGroup::~TGInpGroup() { QObject::disconnect(window_.TCType(), &TChoiceTabs::Changed, &window_, nullptr); }

void TGInpGroup::FillGroupsTree() { RenseigneTree(*groups_, window_.TVGroups(), nullptr, false); }

void TGInpGroup::FillFreeNumbers() {
  platform::StringList free;
  groups_->FillFreeGroups(free);
  ::Fill(window_.CBNumGroupe(), free);
}

void TGInpGroup::ShowGroup(TGroupe* group) {
  // The same group again reloads nothing, keeping what the user typed; Store resets current_ so
  // that a later call reloads it.
  if (group == current_) return;
  // Set before LoadFields, whose TypeChanged reads current_ for the event, logic and trigger list.
  current_ = group;
  FillFreeNumbers();
  LoadFields(group);
  CopySummaries();
}

void TGInpGroup::LoadFields(TGroupe* group) {
  {
    QComboBox* number = window_.CBNumGroupe();
    const QSignalBlocker blocker(number);
    number->setEditText(QString::number(group->Number()));
  }
  SetText(window_.EditGroupe(), FromAnsi(group->Label()));
  SetText(window_.EditRetard(), FromAnsi(group->Delay()));
  // Stored types count from 1, tabs from 0: type 1 selects the first tab, by zones.
  window_.TCType()->SetIndex(group->TriggerType() - 1);
  // Called here whatever SetIndex emits, so the panels and lists follow the group even when the
  // index is unchanged.
  TypeChanged();
  activated_->Load(group->Number());
}

bool TGInpGroup::IsByZones() const { return window_.TCType()->Index() == 0; }

void TGInpGroup::TypeChanged() {
  const bool byZones = IsByZones();
  if (byZones && current_) {
    // Group event 1 selects tab 0; with no group or the other trigger type, both tab rows get -1,
    // no selection.
    window_.TCEvent()->SetIndex(current_->ZoneEvent() - 1);
    window_.TCLogic()->SetIndex(current_->ZoneLogic() - 1);
  } else {
    window_.TCEvent()->SetIndex(-1);
    window_.TCLogic()->SetIndex(-1);
  }
  window_.PanelByZones()->setVisible(byZones);
  window_.PanelPulsExt()->setVisible(!byZones);
  // A hidden field keeps nothing typed into it: OK checks and stores it all the same.
  if (byZones) window_.LoadPulseExtension();
  // With no group being edited, the trigger list keeps what it holds.
  if (current_) triggers_->Load(current_->Number(), byZones);
}

TGroupe* TGInpGroup::Numbered() const {
  int n = 0;
  // Text that is no number answers null; number n names the group at index n - 1, e.g. "12" index
  // 11.
  if (!platform::TryStrToInt(ToAnsi(window_.CBNumGroupe()->currentText()), n)) return nullptr;
  return groups_->GetGroup(n - 1);
}

void TGInpGroup::CopySummaries() {
  triggers_->Picker().CopyDestinationTo(window_.TVTgr());
  activated_->Picker().CopyDestinationTo(window_.TVTgd());
}

void TGInpGroup::NewGroup() {
  QComboBox* number = window_.CBNumGroupe();
  FillFreeNumbers();
  {
    const QSignalBlocker blocker(number);
    // The first free number listed, or 1 when the list holds none.
    if (number->count() > 0) {
      number->setCurrentIndex(0);
    } else {
      number->setEditText(QStringLiteral("1"));
    }
  }
  // The new group is the one the box now names; without one the fields are left as they were.
  current_ = Numbered();
  if (!current_) return;
  // Defaults: the built-in delay and the first tab of type, event and logic, each stored later as
  // 1.
  SetText(window_.EditRetard(), FromAnsi(TGroupe::DefaultDelay()));
  window_.TCType()->SetIndex(0);
  window_.TCEvent()->SetIndex(0);
  window_.TCLogic()->SetIndex(0);
  TypeChanged();
  activated_->Load(current_->Number());
  CopySummaries();
}

bool TGInpGroup::Check(bool adding, std::string& message) {
  message.clear();
  QTabWidget* pages = window_.PCEdition();
  QWidget* parameters = window_.TSParametres();
  const std::string numberText = ToAnsi(window_.CBNumGroupe()->currentText());
  // Checked first: Numbered below relies on the text being a valid group number.
  if (!TGstGroups::CheckGroupNumber(numberText, message)) {
    FocusOn(pages, parameters, window_.CBNumGroupe());
    return false;
  }
  TGroupe* group = Numbered();
  const int n = group->Number();
  // A number in use is refused when adding, with no group edited, or when the number was changed.
  // For example, 7 gives "Group 07 already exists." and every later check is skipped.
  if ((adding || !current_ || n != current_->Number()) && group->IsUsed()) {
    message = platform::Format(ToAnsi(TFormZvoGroups::Text("Exists", "Group %2.2d already exists.")), {n});
    FocusOn(pages, parameters, window_.CBNumGroupe());
  }
  if (message.empty()) {
    const bool byZones = IsByZones();
    bool typeAndLogicPassed = false;
    // The checks run in order and stop at the first failure, showing its page and focusing its
    // control.
    if (!group->CheckTriggerType(window_.TCType()->Index() + 1, message)) {
      FocusOn(pages, parameters, window_.TCType());
    } else if (!group->CheckZoneEvent(byZones, window_.TCEvent()->Index() + 1, message)) {
      FocusOn(pages, parameters, window_.TCEvent());
    } else if (!group->CheckZoneLogic(byZones, window_.TCLogic()->Index() + 1, message)) {
      FocusOn(pages, parameters, window_.TCLogic());
    } else {
      // Set once type, event and logic pass, even if the delay or list checks below then fail.
      typeAndLogicPassed = true;
      if (!group->CheckDelay(ToAnsi(window_.EditRetard()->text()), message)) {
        FocusOn(pages, parameters, window_.EditRetard());
      } else if (!triggers_->CheckTriggers(message)) {
        FocusOn(pages, window_.TSTrigger(), triggers_->Picker().SourceTree());
      } else if (!activated_->CheckActivated(message)) {
        FocusOn(pages, window_.TSTrigged(), activated_->Picker().SourceTree());
      }
    }
    const int logic = window_.TCLogic()->Index();
    // Logic tabs 1 and 2 (stored 2 and 3) also go through CheckNotSingle; its message replaces any
    // from the delay or list checks.
    if (typeAndLogicPassed && (logic == 1 || logic == 2)) {
      std::string single;
      if (!triggers_->CheckNotSingle(single)) {
        message = single;
        FocusOn(pages, parameters, window_.TCLogic());
      }
    }
  }
  return message.empty();
}

void TGInpGroup::StoreFields(TGroupe* group) {
  group->SetLabel(ToAnsi(window_.EditGroupe()->text()));
  const int type = window_.TCType()->Index() + 1;
  // A type, event or logic that its validity test refuses leaves the group's own value.
  if (TGroupe::IsValidTriggerType(type)) group->SetTriggerType(static_cast<std::uint8_t>(type));
  group->SetDelay(ToAnsi(window_.EditRetard()->text()));
  if (IsByZones()) {
    const int event = window_.TCEvent()->Index() + 1;
    const int logic = window_.TCLogic()->Index() + 1;
    if (TGroupe::IsValidZoneEvent(false, event)) group->SetZoneEvent(static_cast<std::uint8_t>(event));
    if (TGroupe::IsValidZoneLogic(false, logic)) group->SetZoneLogic(static_cast<std::uint8_t>(logic));
  } else {
    // A group triggered otherwise than by zones stores 0 for its zone event and logic.
    group->SetZoneEvent(0);
    group->SetZoneLogic(0);
  }
  // Links are applied under the group's number, the one the box names.
  triggers_->Apply(group->Number());
  activated_->Apply(group->Number());
}

void TGInpGroup::Store(bool adding) {
  TGroupe* group = Numbered();
  if (!group) return;
  TZvoTreeView* tree = window_.TVGroups();
  // Adding stores into the group the box names; editing the same number updates it in place; a
  // changed number moves the group.
  if (adding) {
    StoreFields(group);
    AddNodeOnce(tree, group);
  } else if (current_ && group == current_) {
    StoreFields(current_);
    RefreshNode(tree, current_, false);
  } else if (current_) {
    // The old group is cleared of its links and reset, the group under the new number takes the
    // fields, and the tree swaps their nodes.
    TGroupe* old = current_;
    DeleteGroup(old);
    StoreFields(group);
    DeleteNodeOfObject(tree, old);
    AddNodeTree(tree, group);
  }
  // Cleared whenever a group was found, so the next ShowGroup reloads even the same group.
  current_ = nullptr;
}

void TGInpGroup::DeleteGroup(TGroupe* group) {
  // The links held under its number are cleared before the group itself is reset.
  triggers_->ClearGroup(group->Number());
  activated_->ClearGroup(group->Number());
  group->Reset();
  DeleteNodeOfObject(window_.TVGroups(), group);
}
