/*
 * Keeps a line's points and the line view's tree in step when points are deleted, moved to another
 * line or merged from one line into another. Each operation first changes the model (resetting
 * points or setting their line number), then releases any zone a point left empty through
 * ReleaseIfEmpty, and only then updates the tree nodes. A point's zone and old line are read
 * before the point is changed, because they are needed afterwards.
 */
#include "editors/ZvoGInpLigne.h"

#include <QTreeWidgetItem>

#include "editors/FormZvoPoints.h"
#include "editors/ZvoGInpZone.h"
#include "editors/ZvoTreeView.h"
#include "model/Lignes.h"
#include "model/Points.h"
#include "model/Zones.h"
#include "shell/WaitCursor.h"

TGInpLigne::TGInpLigne(TFormZvoPoints& window) : window_(window) {}

// Each pass resets the point at index 0, so Count shrinks until the line holds no point and the
// loop ends.
void TGInpLigne::DeleteLinePoints(TLignes* line) {
  if (!line) return;
  while (line->Count() > 0) {
    TPoints* point = line->PointAt(0);
    TZones* zone = point->Zone();
    point->Reset();
    ReleaseIfEmpty(zone);
  }
  line->Reset();
  // The line's node and its children are only touched in the line view.
  if (window_.IsZoneView()) return;
  TZvoTreeView* tree = window_.TreeView();
  if (QTreeWidgetItem* node = FindNodeByObject(tree, line)) qDeleteAll(node->takeChildren());
  RefreshNode(tree, line, false);
}

void TGInpLigne::DeletePoint(TPoints* point) {
  if (!point) return;
  TLignes* line = point->Line();
  TZones* zone = point->Zone();
  point->Reset();
  ReleaseIfEmpty(zone);
  TZvoTreeView* tree = window_.TreeView();
  DeleteChildNode(tree, line, point);
  if (line) RefreshNode(tree, line, false);
}

void TGInpLigne::MovePoint(TPoints* point, TLignes* line) {
  if (!point || !line) return;
  TLignes* old = point->Line();
  // The old line is captured before the point moves, so its child node can be removed and its
  // caption refreshed.
  point->SetLine(line->Number());
  TZvoTreeView* tree = window_.TreeView();
  DeleteChildNode(tree, old, point);
  if (old) RefreshNode(tree, old, false);
  AddChildNode(tree, line, point, PointsShowTypes);
  RefreshNode(tree, line, false);
}

void TGInpLigne::MergeLine(TLignes* source, TLignes* destination) {
  if (!source || !destination || source == destination) return;
  const TWaitCursor wait;
  TZvoTreeView* tree = window_.TreeView();
  const TUpdateLock lock(tree);
  // The lambda sets each moved point's line number while MovePointNodes carries its node over, so
  // both captions are refreshed afterwards.
  MovePointNodes(tree, *source, destination, PointsShowTypes,
                 [destination](TPoints& point) { point.SetLine(destination->Number()); });
  RefreshNode(tree, source, false);
  RefreshNode(tree, destination, false);
  CollapseNode(tree, destination);
}
