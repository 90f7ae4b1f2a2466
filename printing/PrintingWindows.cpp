/*
 * Registers the two print windows with the child-window factories; each factory creates its window
 * with new, keeps no pointer and ignores the bool argument.
 */
#include "printing/PrintingWindows.h"

#include "printing/FormZvoPrintLabel.h"
#include "printing/FormZvoPrintSite.h"
#include "shell/ChildFactories.h"

void RegisterPrintingWindows() {
  RegisterChildFactory(ChildKind::PrintSite, [](TFormZvoPrincipale* owner, bool) { new TFormZvoPrintSite(owner); });
  RegisterChildFactory(ChildKind::PrintLabels, [](TFormZvoPrincipale* owner, bool) { new TFormZvoPrintLabel(owner); });
}
