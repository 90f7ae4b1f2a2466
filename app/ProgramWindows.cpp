/*
 * Registers every window factory: a transfer console for ChildKind::Transfer, built from its owner
 * and installer flag, then the editor and printing windows.
 */
#include "app/ProgramWindows.h"

#include "editors/EditorWindows.h"
#include "printing/PrintingWindows.h"
#include "shell/ChildFactories.h"
#include "transfer/FormZvoConsole.h"

void RegisterProgramWindows() {
  RegisterChildFactory(ChildKind::Transfer,
                       [](TFormZvoPrincipale* owner, bool installer) { new TFormZvoConsole(owner, installer); });
  RegisterEditorWindows();
  RegisterPrintingWindows();
}
