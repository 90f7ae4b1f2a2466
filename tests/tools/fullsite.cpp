// Writes a full site for the tests that drive the real program (the key monkey): every
// point in use on many zones (bench/FullSite.h), every group in use, some triggered by
// zones and some by the panel's signals and events, each activating points and relays
// (on board and on a relay card), the panel's signals and events in groups, the general
// parameters filled. Not installed.
//
//   fullsite [--lines] NAME FOLDER   writes FOLDER/NAME.srd, at panel type 7
//
// --lines puts the points on the four open lines instead of the two loops. Exit status 0 on
// success; otherwise the message goes to stderr and the status is 1.
#include <iostream>
#include <string>
#include <vector>

#include "bench/FullSite.h"
#include "model/Contexte.h"
#include "model/Groupes.h"
#include "model/Lignes.h"
#include "model/ParamsGen.h"
#include "model/Points.h"
#include "model/Projet.h"
#include "model/Relais.h"
#include "model/SigEvt.h"
#include "model/Zavo.h"

namespace {

void Fill(TZavo& root, bool lines) {
  if (lines) root.Lignes()->SetLoopSystem(false);
  fullsite::Fill(root);
  if (lines) {
    for (int i = 0; i < TGstPoints::kPointCount; ++i) root.Points()->GetPoint(i)->SetLine(1 + i % 4);
  }
  // A third of the groups are triggered by the panel's signals and events, not by zones.
  for (int g = 0; g < TGstGroups::kGroupCount; g += 3) {
    TGroupe* group = root.Groups()->GetGroup(g);
    group->SetTriggerType(2);
    group->SetZoneEvent(0);
    group->SetZoneLogic(0);
  }
  TGstSigEvt* sigEvt = root.SigEvt();
  for (int s = 0; s < TGstSigEvt::kSigEvtCount; ++s) {
    TSigEvt* e = sigEvt->GetSigEvt(s);
    if (!e->IsUsed()) continue;
    for (int k = 0; k < 3; ++k) e->Groups()->Add(1 + (s * 3 * 4 + k * 3) % TGstGroups::kGroupCount);
  }
  TGstRelais* relais = root.Relais();
  relais->SetCardType(1);
  for (int r = 0; r < relais->Count(); ++r) {
    for (int k = 0; k < 3; ++k) relais->UsableRelay(r)->Groups()->Add(1 + (r * 7 + k * 11) % TGstGroups::kGroupCount);
  }
  TParamsGen* params = root.ParamsGen();
  params->SiteName()->SetText("Full site");
  params->EditorName()->SetText("Monkey");
  params->Localisation()->SetText("Test building, all floors");
  params->Remarks()->SetText("Every kind of element in use.");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  bool lines = false;
  if (!args.empty() && args[0] == "--lines") {
    lines = true;
    args.erase(args.begin());
  }
  if (args.size() != 2) {
    std::cerr << "usage: fullsite [--lines] NAME FOLDER\n";
    return 2;
  }
  try {
    GetContexte().SetCurrentPanelType(7);
    NewDatabase(args[0], args[1]);
    Fill(*CurrentDatabase()->Root(), lines);
    SaveDatabase(*CurrentDatabase());
    CloseDatabase();
    return 0;
  } catch (const std::exception& e) {
    std::cerr << e.what() << '\n';
    CloseDatabase();
    return 1;
  }
}
