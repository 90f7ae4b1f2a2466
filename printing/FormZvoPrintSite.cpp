/*
 * The site-database print window builds the list of printable sections for the open site, shows
 * them in a two-list drag picker, and prints the selected ones as one document through its
 * TPrintSite engine. Each section class supplies only a title and forwards Print to one engine
 * method, so all the drawing stays in the engine. The section list owns the sections, while the
 * picker and the temporary lists only point at them; that is why the picker is deleted before the
 * list. The printer button reconfigures the engine, which may only happen between documents.
 */
#include "printing/FormZvoPrintSite.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "editors/FormBits.h"
#include "editors/FormDragList.h"
#include "editors/TreeImages.h"
#include "model/Contexte.h"
#include "model/Groupes.h"
#include "model/Points.h"
#include "model/Security.h"
#include "model/SiteSettings.h"
#include "model/Zavo.h"
#include "model/Zones.h"
#include "printing/ZvoPrintSite.h"
#include "shell/FormZvoPrincipale.h"
#include "shell/UiText.h"

namespace {

constexpr const char* kForm = "FormZvoPrintSite";

QString Text(const char* component, const char* builtin) {
  return FormText(kForm, component, "Caption", QString::fromUtf8(builtin));
}

// The section images, one per section in their order.
const TImageList& SectionImages() {
  // Never destroyed: pixmaps must not outlive the application object.
  static const TImageList* images = [] {
    auto* list = new TImageList;
    const std::pair<QColor, char> glyphs[] = {
        {QColor(190, 190, 190), 'G'}, {QColor(120, 170, 255), 'P'}, {QColor(255, 170, 60), 'Z'},
        {QColor(240, 90, 90), 'S'},   {QColor(120, 200, 160), 'F'}, {QColor(190, 140, 230), 'R'},
        {QColor(250, 230, 90), 'T'},
    };
    // Each pair becomes one coloured letter glyph, appended in array order, so the list holds
    // seven images in that order.
    for (const auto& [colour, letter] : glyphs) *list << TreeGlyph(colour, QLatin1Char(letter));
    return list;
  }();
  return *images;
}

bool AnyUsed(TZvoList& list) { return list.UsedCount() > 0; }

}  // namespace

// The caption is the section's number, then its title, e.g. "3 - Zones" when points and zones are
// both used, converted with ToAnsi.
std::string TTreeElmPrt::Caption() { return ToAnsi(QString::number(number_) + QStringLiteral(" - ") + SectionTitle()); }

QString TTreePrtParGen::SectionTitle() const { return QStringLiteral("General parameters"); }
void TTreePrtParGen::Print() { Engine().PrintGeneral(); }

QString TTreePrtPoints::SectionTitle() const { return QStringLiteral("Points"); }
void TTreePrtPoints::Print() { Engine().PrintPoints(); }

QString TTreePrtZones::SectionTitle() const { return QStringLiteral("Zones"); }
void TTreePrtZones::Print() { Engine().PrintZones(); }

// Unlike the other sections, this title comes from the engine rather than a fixed string.
QString TTreePrtFonctions::SectionTitle() const { return Engine().SounderSectionCaption(); }
void TTreePrtFonctions::Print() { Engine().PrintSounderLine(); }

QString TTreePrtSecurite::SectionTitle() const { return QStringLiteral("Security settings"); }
void TTreePrtSecurite::Print() { Engine().PrintSecurity(); }

QString TTreePrtGroupes::SectionTitle() const { return QStringLiteral("Repetitions"); }
void TTreePrtGroupes::Print() { Engine().PrintGroups(); }

QString TTreePrtResume::SectionTitle() const { return QStringLiteral("Site summary"); }
void TTreePrtResume::Print() { Engine().PrintSummary(); }

// Numbers count only the sections actually added, so on a site with no points in use Zones gets 2.
// Outside the IsFscCieVariant variant the sounder section is added when the line's mode is not 0.
// In the variant the security section is added instead, when the engine prints security, so at
// most one of the two appears.
void TTreeLstPrt::Build(TPrintSite& engine) {
  TZavo& root = engine.Root();
  int number = 0;
  // Every section starts selected, and the list's storage takes over each raw pointer.
  auto add = [&](auto* section) {
    section->InitSelected(true);
    sections_.emplace_back(section);
  };
  add(new TTreePrtParGen(++number, &engine));
  if (AnyUsed(*root.Points())) add(new TTreePrtPoints(++number, &engine));
  if (AnyUsed(*root.Zones())) add(new TTreePrtZones(++number, &engine));
  if (!GetContexte().IsFscCieVariant()) {
    if (root.LineSound()->mode != 0) add(new TTreePrtFonctions(++number, &engine));
  } else if (engine.PrintsSecurity()) {
    add(new TTreePrtSecurite(++number, &engine));
  }
  if (AnyUsed(*root.Groups())) add(new TTreePrtGroupes(++number, &engine));
  add(new TTreePrtResume(++number, &engine));
}

// Sections print in the order Build added them, each into the document already under way, so a
// caller wraps this in one document run.
void TTreeLstPrt::PrintSelected() {
  for (const auto& section : sections_) {
    if (section->IsSelected()) section->Print();
  }
}

// Target is released first so it holds only this call's matches; the sections are shared, not
// handed over.
void TTreeLstPrt::CollectBySelection(TTreeList& target, bool wanted) {
  target.Release();
  for (const auto& section : sections_) {
    if (section->IsSelected() == wanted) target.Add(section.get());
  }
}

// Lets printing be skipped when the user moved every section to the available side.
bool TTreeLstPrt::AnySelected() const {
  for (const auto& section : sections_) {
    if (section->IsSelected()) return true;
  }
  return false;
}

// The same one-document run, but without the printer checks that RunPrint makes.
void PrintSections(TTreeLstPrt& sections, TPrintSite& engine) {
  PrintOneDocument(engine, [&sections] { sections.PrintSelected(); });
}

TFormZvoPrintSite::TFormZvoPrintSite(TFormZvoPrincipale* owner)
    : TZvoChildForm(owner, kHelpContext),
      engine_(std::make_unique<TPrintSite>()),
      sections_(std::make_unique<TTreeLstPrt>()),
      panelDrag_(Named(new QWidget(this), "PanelDrag")),
      picker_(nullptr),
      bitBtnImprimantes_(Named(new QPushButton(this), "BitBtnImprimantes")),
      bitBtnImprimer_(Named(new QPushButton(this), "BitBtnImprimer")),
      bitBtnSortir_(Named(new QPushButton(this), "BitBtnSortir")) {
  setObjectName(QString::fromLatin1(kForm));
  bitBtnSortir_->setDefault(true);
  connect(bitBtnImprimantes_, &QPushButton::clicked, this, [this] { Configurer(); });
  connect(bitBtnImprimer_, &QPushButton::clicked, this, [this] { Imprimer(); });
  connect(bitBtnSortir_, &QPushButton::clicked, this, [this] { Fermer(); });

  // The drawn size is the least: the picker widens the panel for its captions.
  panelDrag_->setMinimumSize(409, 249);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(bitBtnImprimantes_);
  buttons->addStretch();
  buttons->addWidget(bitBtnImprimer_);
  buttons->addStretch();
  buttons->addWidget(bitBtnSortir_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->addWidget(panelDrag_);
  layout->addLayout(buttons);

  // The sections must exist before the picker is loaded, because the picker's two lists are filled
  // from their selection.
  sections_->Build(*engine_);
  {
    TUpdateLock lock(this);
    picker_ = new TFormDragList(panelDrag_);
    SetTabOrder({panelDrag_, bitBtnImprimantes_, bitBtnImprimer_, bitBtnSortir_});
    TTreeList available;
    TTreeList selected;
    // Since Build selects every section, the available list starts empty and the selected list
    // holds them all.
    sections_->CollectBySelection(available, false);
    sections_->CollectBySelection(selected, true);
    picker_->Load(available, selected, Text("Available", "Available items"), Text("Selected", "Selected items"),
                  &SectionImages());
    // The sections stay the section list's; the lists only referred to them.
    available.Release();
    selected.Release();
  }

  // Called after every widget exists, so each caption is set here in one place.
  ApplyTexts();
  ShowAsChild(Frame::SystemMenuOnly);
  MainWindow()->CentreChild(SubWindow());
  // Focus goes to Print, while Close remains the default button.
  bitBtnImprimer_->setFocus();
}

TFormZvoPrintSite::~TFormZvoPrintSite() {
  // The picker's nodes refer to the sections: it goes first.
  delete picker_;
}

void TFormZvoPrintSite::ApplyTexts() {
  setWindowTitle(Text(kForm, "Site database print"));
  bitBtnImprimantes_->setText(Text("BitBtnImprimantes", "P&rinters..."));
  bitBtnImprimer_->setText(Text("BitBtnImprimer", "&Print"));
  bitBtnSortir_->setText(Text("BitBtnSortir", "&Close"));
}

void TFormZvoPrintSite::Imprimer() {
  // With nothing selected the button does nothing and no printer is asked for.
  if (!sections_->AnySelected()) return;
  // RunPrint makes the printer choice, opens the dialog when there is nowhere to print, and
  // reports failures itself, so nothing is raised out of the button's slot.
  RunPrint(this, *engine_, [this] { sections_->PrintSelected(); });
}

void TFormZvoPrintSite::Configurer() { ConfigurePrinter(this, *engine_); }

void TFormZvoPrintSite::Fermer() { close(); }
