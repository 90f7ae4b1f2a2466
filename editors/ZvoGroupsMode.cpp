/*
 * Switches the groups window between browsing and editing or adding a group. mode_ holds kBrowse,
 * kEdit or kAdd, and SetMode enables the selection or edition panels, shows the fitting buttons
 * and moves the focus. Edit and Add take effect only from browsing.
 */
#include "editors/ZvoGroupsMode.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVariant>

#include "editors/FormZvoGroups.h"
#include "editors/ZvoTreeView.h"
#include "model/Groupes.h"

void TGroupMode::Browse() {
  // Even when already browsing, the parameters page and the tree's focus are restored.
  if (mode_ != kBrowse) SetMode(kBrowse);
  window_.PCEdition()->setCurrentWidget(window_.TSParametres());
  window_.TVGroups()->setFocus();
}

void TGroupMode::Edit() {
  if (mode_ == kBrowse) SetMode(kEdit);
}

void TGroupMode::Add() {
  if (mode_ == kBrowse) SetMode(kAdd);
}

// Adding needs at least one unused group.
bool TGroupMode::CanAdd() const { return IsBrowsing() && GstGroupsInstance && GstGroupsInstance->UnusedCount() > 0; }

bool TGroupMode::CanRemove() const { return IsBrowsing() && SelectedNode(window_.TVGroups()); }

void TGroupMode::SetMode(int mode) {
  mode_ = mode;
  const bool browsing = mode == kBrowse;
  window_.PanelSelection()->setEnabled(browsing);
  window_.PCEdition()->setEnabled(!browsing);
  QWidget* panel = window_.PanelParametres();
  QList<QWidget*> controls = panel->findChildren<QWidget*>();
  controls.prepend(panel);
  for (QWidget* control : controls) {
    // Controls whose kTag property is nonzero keep their state; the panel itself is in the list
    // because it was prepended.
    if (control->property(kTag).toInt() == 0) control->setEnabled(!browsing);
  }
  window_.LabelTgr()->setEnabled(!browsing);
  window_.LabelTgd()->setEnabled(!browsing);
  window_.PanelAction()->setVisible(browsing);
  window_.BBAjouter()->setVisible(CanAdd());
  window_.BBRetirer()->setVisible(CanRemove());
  window_.BBEdit()->setVisible(CanEdit());
  window_.PanelConfirmation()->setVisible(!browsing);
  // Disabling the focused tree leaves no focus in the window, and then none of its
  // mnemonics works: a control of the mode takes it.
  if (browsing) {
    window_.TVGroups()->setFocus();
  } else {
    window_.CBNumGroupe()->setFocus();
  }
}
