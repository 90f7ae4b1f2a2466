// Makes and inspects site files without the window, for tests and for trying the model
// by hand. Not installed.
//
//   srdtool [--type N] new NAME FOLDER   a new site, saved as FOLDER/NAME.srd
//   srdtool [--type N] full [--lines] NAME FOLDER
//                                        the same with every kind of element in use (for
//                                        the scripts that drive the real program)
//   srdtool [--type N] resave IN OUT     opens IN and saves it to OUT
//   srdtool [--type N] check IN          opens IN and prints the site's check messages
//
// --type sets the program's current panel type first (default 7). Exit status 0 on
// success; otherwise the user's message goes to stderr and the status is 1.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "bench/FullSite.h"
#include "model/Contexte.h"
#include "model/Diagnosis.h"
#include "model/Projet.h"
#include "model/Groupes.h"
#include "model/Lignes.h"
#include "model/ParamsGen.h"
#include "model/Points.h"
#include "model/Relais.h"
#include "model/SigEvt.h"
#include "platform/CodePage.h"
#include "platform/Convert.h"

namespace {

// Terminal text: UTF-8, with the program's "\r\n" line breaks as plain new lines.
std::string ForTerminal(const std::string& ansi) {
  std::string text = platform::ToUnicode(ansi);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i];
  }
  return out;
}

// A full site: every point in use on many zones (the benchmarks' full site), on the two
// loops or the four open lines; every group in use, some triggered by zones and some by the
// panel's signals and events, each activating points and relays (on board and on a relay
// card); the panel's signals and events in groups; the general parameters filled.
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

int Usage() {
  std::cerr << "usage: srdtool [--type N] new NAME FOLDER | full [--lines] NAME FOLDER | resave IN OUT | check IN\n";
  return 2;
}

int Run(const std::vector<std::string>& args) {
  const std::string& command = args[0];
  const bool lines = command == "full" && args.size() == 4 && args[1] == "--lines";
  if ((command == "new" || command == "full") && args.size() == 3u + lines) {
    NewDatabase(args[1 + lines], args[2 + lines]);
    if (command == "full") Fill(*CurrentDatabase()->Root(), lines);
    SaveDatabase(*CurrentDatabase());
  } else if (command == "resave" && args.size() == 3) {
    OpenDatabase(args[1]);
    SaveDatabase(*CurrentDatabase(), args[2]);
  } else if (command == "check" && args.size() == 2) {
    OpenDatabase(args[1]);
    platform::StringList findings;
    CollectSiteChecks(*CurrentDatabase()->Root(), findings);
    for (const std::string& line : findings.Lines()) std::cout << ForTerminal(line) << '\n';
  } else {
    return Usage();
  }
  CloseDatabase();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  int type = 7;
  if (args.size() >= 2 && args[0] == "--type") {
    if (!platform::TryStrToInt(args[1], type) || type < 1 || type > 255) return Usage();
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return Usage();
  try {
    GetContexte().SetCurrentPanelType(static_cast<std::uint8_t>(type));
    return Run(args);
  } catch (const std::exception& e) {
    std::cerr << ForTerminal(e.what()) << '\n';
    CloseDatabase();
    return 1;
  }
}
