/*
 * Tests the language manager. It builds a menu on the menu bar listing the wished languages; each
 * item is enabled only when its module exists, a file named after the program file plus "." and
 * the language's abbreviation, and English is built in. Choosing an item queues the switch for the
 * event loop; IsSwitching stays true until it ends. The switch loads the module's key-tab-text
 * lines so that Str and FormText return them, and open translatable windows re-apply their texts,
 * with before and after callbacks around the switch. A failed load keeps the previous language,
 * shows one box with the reason and skips the after callback.
 */
#include "shell/GestionMultiLangue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Texts.h"
#include "shell/Translatable.h"
#include "shell/UiText.h"
#include "support/BoxRecorder.h"
#include "support/Patience.h"
#include "support/ScopedEnv.h"
#include "support/TempFolder.h"

// Failures show texts as texts.
static void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

using Manager = TGestionMultiLangue;

// One key and one text per line, separated by a tab. Numbered keys feed Str and
// "Form.Widget.Property" keys feed FormText; the "#" line is skipped rather than refused. Spaces
// around a text are kept, as the expected value of Str(464) shows.
constexpr const char* kFrench =
    "# test module\n"
    "464\t Korvanex FR \n"
    "7511\tFran\xC3\xA7" "ais\n"
    "TTestForm.Label.Caption\tEtiquette\n";

// An open window that takes its texts from the language, as the program's windows do.
class TestForm : public QWidget, public TZvoTranslatable {
 public:
  // ApplyTexts runs here and again on each switch, so the title and label follow the current
  // language.
  TestForm() { ApplyTexts(); }
  void ApplyTexts() override {
    setWindowTitle(Str(464));
    // FormText falls back to "Label" when the language has no entry for the key, as it does after
    // switching back to English.
    label = FormText("TTestForm", "Label", "Caption", QStringLiteral("Label"));
  }
  QString label;
};

class GestionMultiLangueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With four menus in place, position 3 puts the language menu between "&Tools" and "&Help".
    for (const char* title : {"&File", "&Configuration", "&Tools", "&Help"}) window_.menuBar()->addMenu(title);
  }
  void TearDown() override {
    platform::SetTextOverrides({});
    platform::SetFormTextOverrides({});
    // The Arabic test turns the application right to left; this reset lets later tests start left
    // to right.
    QApplication::setLayoutDirection(Qt::LeftToRight);
  }

  std::string ProgramFile() const { return dir_ + "/korvanex"; }
  void WriteModule(const char* abbreviation, const std::string& content) const {
    // Binary mode keeps the bytes exactly as written, the UTF-8 sequences included.
    std::ofstream(ProgramFile() + "." + abbreviation, std::ios::binary) << content;
  }

  // The manager as the main window sets it up, counting the notifications.
  std::unique_ptr<Manager> MakeManager(std::initializer_list<int> wished, int index = Manager::kDefaultIndex) {
    auto m = std::make_unique<Manager>(nullptr, ProgramFile());
    m->SetBeforeChange([this] { ++before_; });
    m->SetAfterChange([this] { ++after_; });
    for (int id : wished) m->AddWishedLanguage(id);
    // Building the menu also picks and loads the start language from the index, without calling
    // the after callback (see StartLanguage).
    m->BuildLanguageMenu(3, index, window_.menuBar());
    return m;
  }

  static QAction* Item(const Manager& m, int id) {
    for (QAction* a : m.LanguageMenu()->actions()) {
      // Each item carries its language id in its data.
      if (a->data().toInt() == id) return a;
    }
    return nullptr;
  }

  // Clicks the item and lets the steps run out.
  static void Choose(Manager& m, int id) {
    QAction* item = Item(m, id);
    ASSERT_NE(item, nullptr);
    item->trigger();
    // trigger only queues the switch; the wait lets it finish before the caller checks the result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !m.IsSwitching(); }, testwait::kPatienceMs));
  }

  TempFolder folder_{"langue"};
  const std::string dir_ = folder_.Path();
  BoxRecorder boxes_;
  QMainWindow window_;
  int before_ = 0;
  int after_ = 0;
};

}  // namespace

TEST_F(GestionMultiLangueTest, MenuHasOneItemPerWishedLanguageEnabledWhenItsModuleExists) {
  WriteModule("FRA", kFrench);
  // An empty NLB module still enables its item (2067), since the menu only checks that the module
  // exists.
  WriteModule("NLB", "");
  // Eight ids with 12 repeated: the repeat is ignored, leaving seven items. English, 2057, is
  // enabled with no module because it is built in.
  auto m = MakeManager({12, 2057, 16, 2067, 27, 25, 21, 12});

  QMenu* menu = m->LanguageMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->objectName(), "LANGUE");
  EXPECT_EQ(window_.menuBar()->actions().indexOf(menu->menuAction()), 3);
  EXPECT_EQ(menu->title(), "&Language");
  EXPECT_EQ(m->ModulePath(12), dir_ + "/korvanex.FRA");

  struct Row {
    int id;
    bool enabled;
    const char* caption;  // nullptr: any non-empty one
  };
  const Row rows[] = {{12, true, "French"},  {2057, true, nullptr},  {16, false, "Italian"}, {2067, true, "Dutch"},
                      {27, false, "Slovak"}, {25, false, "Russian"}, {21, false, "Polish"}};
  const QList<QAction*> items = menu->actions();
  ASSERT_EQ(static_cast<size_t>(items.size()), std::size(rows));  // the second 12 was not added
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].id);
    QAction* item = items.at(static_cast<qsizetype>(i));
    EXPECT_EQ(item->data().toInt(), rows[i].id);
    EXPECT_EQ(item->isEnabled(), rows[i].enabled);
    EXPECT_FALSE(item->icon().isNull());
    if (rows[i].caption) {
      EXPECT_EQ(item->text(), rows[i].caption);
    } else {
      EXPECT_FALSE(item->text().isEmpty());
    }
  }

  // The menu bar keeps the state the main window asked for, before and after a rebuild.
  m->EnableLanguageMenu(false);
  // The trailing true rebuilds the menu. The new menu keeps the disabled state and replaces the
  // old one instead of adding a second.
  m->BuildLanguageMenu(3, Manager::kDefaultIndex, window_.menuBar(), true);
  EXPECT_FALSE(m->LanguageMenu()->menuAction()->isEnabled());
  EXPECT_EQ(window_.menuBar()->findChildren<QMenu*>("LANGUE").size(), 1);

  // A bar with fewer items than the position takes the menu at its end.
  QMainWindow other;
  other.menuBar()->addMenu("&File");
  // Position 3 on a bar of one menu lands at index 1, the end of the bar.
  m->BuildLanguageMenu(3, Manager::kDefaultIndex, other.menuBar(), true);
  EXPECT_EQ(other.menuBar()->actions().indexOf(m->LanguageMenu()->menuAction()), 1);
}

TEST_F(GestionMultiLangueTest, SwitchToAModuleAndBackToTheBuiltinEnglish) {
  WriteModule("FRA", kFrench);
  WriteModule("ITA", "464\t Korvanex IT \n");
  auto m = MakeManager({12, 2057, 16});
  TestForm form;
  EXPECT_EQ(form.windowTitle(), " Korvanex ");
  EXPECT_EQ(m->CurrentLanguageName(), "LANGUE_ANGLAIS");

  Item(*m, 12)->trigger();
  // The switch waits for the event loop, so the clicked menu has closed first.
  EXPECT_TRUE(m->IsSwitching());
  EXPECT_EQ(Str(464), " Korvanex ");
  // Refused because a switch is already pending, so French is what gets loaded.
  Item(*m, 16)->trigger();  // refused while switching
  EXPECT_TRUE(QTest::qWaitFor([&] { return !m->IsSwitching(); }, testwait::kPatienceMs));

  EXPECT_EQ(Str(464), " Korvanex FR ");
  EXPECT_EQ(form.windowTitle(), " Korvanex FR ");  // open windows follow
  EXPECT_EQ(form.label, "Etiquette");
  EXPECT_EQ(before_, 1);
  EXPECT_EQ(after_, 1);
  // Index 1 goes with id 12 here, the same mapping that TableOfLanguages checks both ways.
  EXPECT_EQ(m->CurrentIndex(), 1);
  EXPECT_EQ(m->CurrentId(), 12);
  EXPECT_EQ(m->CurrentAbbreviation(), "FRA");
  EXPECT_EQ(m->CurrentLanguageName(), "LANGUE_FRANCAIS");
  EXPECT_EQ(m->LanguageMenu()->title(), "&Langue");        // French block, built-in
  EXPECT_EQ(Item(*m, 12)->text(), "Fran\xC3\xA7" "ais");   // French block, from the module
  // NumShape is "1" for the left-to-right languages and "2" for Arabic.
  EXPECT_EQ(m->NumShape(), "1");

  Choose(*m, 12);  // the language in use: nothing happens
  EXPECT_EQ(after_, 1);

  // Going back to English loads no module: Str gives the built-in text and FormText its fallback.
  Choose(*m, 2057);
  EXPECT_EQ(Str(464), " Korvanex ");
  EXPECT_EQ(form.label, "Label");
  EXPECT_EQ(after_, 2);
  EXPECT_EQ(m->CurrentAbbreviation(), "ENG");
  EXPECT_EQ(m->LanguageMenu()->title(), "&Language");
  EXPECT_TRUE(boxes_.Texts().isEmpty());
}

TEST_F(GestionMultiLangueTest, MissingModuleCannotBeChosen) {
  auto m = MakeManager({12, 2057, 16});
  QAction* italian = Item(*m, 16);
  EXPECT_FALSE(italian->isEnabled());
  italian->trigger();
  m->OnChangeMenuLangue(italian);  // even when asked directly
  EXPECT_FALSE(m->IsSwitching());
  // An index whose language has no module leaves the current language, English (2057).
  m->SetLanguage(Manager::LanguageIndexFromId(16));
  EXPECT_EQ(m->CurrentId(), 2057);

  // Dutch has no module of its own, whatever lies beside the program.
  WriteModule("", "464\tx\n");
  EXPECT_EQ(m->ModulePath(19), "");
  EXPECT_FALSE(m->IsLanguageAvailable(19));
}

TEST_F(GestionMultiLangueTest, FailedSwitchKeepsThePreviousLanguageAndSaysWhy) {
  struct Case {
    const char* name;
    const char* italian;  // the ITA module at the click; nullptr: gone since the menu was built
    bool afterThrows;
    const char* message;  // expected within the box's text
  };
  // The menu is built over an empty ITA file, so Italian is enabled. Each case then breaks the
  // module, except the last, which loads but has a throwing after callback.
  const Case cases[] = {
      {"broken line", "464\tok\nno tab here\n", false, "line 2: no tab after the key"},
      {"bad escape", "464\t\\q\n", false, "line 1: unknown escape \\q"},
      {"gone", nullptr, false, "the file does not exist"},
      {"after fails", "464\t Korvanex IT \n", true, "TGestionMultiLangue::OnChangeMenuLangue step:6\r\nboom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteModule("FRA", kFrench);
    WriteModule("ITA", "");
    // Starts in French, so a failure can be seen to keep French and not fall back to English.
    auto m = MakeManager({12, 2057, 16}, Manager::LanguageIndexFromId(12));
    ASSERT_EQ(Str(464), " Korvanex FR ");
    TestForm form;
    if (c.italian) {
      WriteModule("ITA", c.italian);
    } else {
      std::filesystem::remove(ProgramFile() + ".ITA");
    }
    if (c.afterThrows) m->SetAfterChange([] { throw std::runtime_error("boom"); });
    boxes_.Clear();
    after_ = 0;

    Choose(*m, 16);

    ASSERT_EQ(boxes_.Texts().size(), 1);
    const QString text = boxes_.Texts().at(0);
    EXPECT_TRUE(text.contains(QString::fromUtf8(c.message))) << text.toStdString();
    if (!c.afterThrows) {
      // For load failures, the box begins with the module's full path.
      EXPECT_TRUE(text.startsWith(QString::fromStdString("dll lang non valide " + dir_ + "/korvanex.ITA")));
    }
    EXPECT_EQ(Str(464), " Korvanex FR ");
    EXPECT_EQ(form.windowTitle(), " Korvanex FR ");
    EXPECT_EQ(form.label, "Etiquette");
    EXPECT_EQ(m->CurrentId(), 12);
    EXPECT_EQ(m->LanguageMenu()->title(), "&Langue");
    // Stays 0 in every case: load failures skip the callback, and in the throwing case the
    // counting callback was replaced.
    EXPECT_EQ(after_, 0);
    EXPECT_FALSE(m->IsSwitching());
  }
}

TEST_F(GestionMultiLangueTest, ArabicReadsRightToLeftWithItsDigitShape) {
  WriteModule("ARA", "464\t \xD9\x83\xD9\x88\xD8\xB1\xD9\x81\xD8\xA7\xD9\x86\xD9\x83\xD8\xB3 \n");
  // Arabic has id 1, as the locale table below also shows.
  auto m = MakeManager({2057, 1});
  m->SetLanguage(Manager::kArabicIndex);  // at once
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(m->NumShape(), "2");
  EXPECT_EQ(m->CurrentAbbreviation(), "ARA");

  Choose(*m, 2057);
  EXPECT_EQ(QApplication::layoutDirection(), Qt::LeftToRight);
  EXPECT_EQ(m->NumShape(), "1");

  Choose(*m, 1);
  EXPECT_EQ(QApplication::layoutDirection(), Qt::RightToLeft);
  EXPECT_EQ(m->NumShape(), "2");
  // Only the two menu choices count, because SetLanguage did not call the after callback.
  EXPECT_EQ(after_, 2);
}

TEST_F(GestionMultiLangueTest, StartLanguage) {
  struct Case {
    const char* name;
    int index;       // as the settings give it
    const char* lang;  // LANG; LC_ALL and LC_MESSAGES unset
    const char* french;  // the FRA module; nullptr: none
    int expectedId;
    bool message;
  };
  // Index 1 is French when its module loads. A missing module or a broken one (no tab) gives
  // English, and only the broken one shows a box. Index 0 or an index not wished (3) takes the
  // locale's language if it is wished; German is not, so English. Index 99 is unknown, so English.
  const Case cases[] = {
      {"remembered, present", 1, "C", kFrench, 12, false},
      {"remembered, missing", 1, "C", nullptr, 2057, false},
      {"remembered, broken", 1, "C", "464\n", 2057, true},
      {"none: the locale's", 0, "fr_FR.UTF-8", kFrench, 12, false},
      {"not wished: the locale's", 3, "fr_BE", kFrench, 12, false},
      {"locale not wished: English", 0, "de_DE.UTF-8", kFrench, 2057, false},
      {"unknown index: English", 99, "C", kFrench, 2057, false},
  };
  ScopedEnv all("LC_ALL", nullptr);
  ScopedEnv messages("LC_MESSAGES", nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv lang("LANG", c.lang);
    std::filesystem::remove(ProgramFile() + ".FRA");
    if (c.french) WriteModule("FRA", c.french);
    boxes_.Clear();
    // A previous case may have loaded French texts, so they are cleared before each start.
    platform::SetTextOverrides({});

    auto m = MakeManager({12, 2057}, c.index);

    EXPECT_EQ(m->CurrentId(), c.expectedId);
    EXPECT_EQ(Str(464), c.expectedId == 12 ? " Korvanex FR " : " Korvanex ");
    EXPECT_EQ(m->LanguageMenu()->title(), c.expectedId == 12 ? "&Langue" : "&Language");
    EXPECT_EQ(boxes_.Texts().size(), c.message ? 1 : 0);
    EXPECT_EQ(after_, 0);  // the main window runs its own after the start
  }
}

TEST(GestionMultiLangue, LocaleLanguageFromTheEnvironment) {
  struct Case {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    int id;
  };
  // LC_ALL wins over LC_MESSAGES, which wins over LANG, and an empty variable counts as unset.
  // Only nl_BE gets its own id, 2067; other Dutch gives 19, every English 2057, no and nb both 20.
  // C, POSIX, unlisted languages and no setting give 0.
  const Case cases[] = {
      {nullptr, nullptr, "fr_FR.UTF-8", 12}, {nullptr, nullptr, "en_GB", 2057},
      {nullptr, nullptr, "en_US.UTF-8", 2057}, {nullptr, nullptr, "it", 16},
      {nullptr, nullptr, "nl_BE", 2067},     {nullptr, nullptr, "nl_NL.UTF-8", 19},
      {nullptr, nullptr, "nl", 19},          {nullptr, nullptr, "sk_SK", 27},
      {nullptr, nullptr, "ru_RU.KOI8-R", 25}, {nullptr, nullptr, "pl_PL", 21},
      {nullptr, nullptr, "de_AT@euro", 7},   {nullptr, nullptr, "es_ES", 10},
      {nullptr, nullptr, "ar_EG", 1},        {nullptr, nullptr, "zh_CN.GB18030", 4},
      {nullptr, nullptr, "no_NO", 20},       {nullptr, nullptr, "nb_NO.UTF-8", 20},
      {nullptr, nullptr, "ro_RO", 24},       {nullptr, nullptr, "C", 0},
      {nullptr, nullptr, "POSIX", 0},        {nullptr, nullptr, "pt_BR", 0},
      {nullptr, nullptr, nullptr, 0},        {"it_IT", "de_DE", "fr_FR", 16},
      {"", "de_DE", "fr_FR", 7},             {nullptr, "", "fr_FR", 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " " + (c.lcMessages ? c.lcMessages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    ScopedEnv all("LC_ALL", c.lcAll);
    ScopedEnv messages("LC_MESSAGES", c.lcMessages);
    ScopedEnv lang("LANG", c.lang);
    EXPECT_EQ(Manager::LocaleLanguageId(), c.id);
  }
}

TEST(GestionMultiLangue, TableOfLanguages) {
  // Indexes 1 to 14 round-trip through the id, and through the setting name and abbreviation where
  // these exist.
  for (int index = 1; index <= 14; ++index) {
    SCOPED_TRACE(index);
    int id = Manager::LanguageIdFromIndex(index);
    EXPECT_EQ(Manager::LanguageIndexFromId(id), index);
    std::string key = Manager::LanguageNameFromIndex(index);
    if (!key.empty()) {
      EXPECT_EQ(Manager::LanguageIndexFromName(key), index);
    }
    std::string abbreviation = Manager::AbbreviationFromId(id);
    if (!abbreviation.empty()) {
      EXPECT_EQ(Manager::LanguageIndexFromAbbreviation(abbreviation), index);
    }
  }
  EXPECT_EQ(Manager::LanguageNameFromIndex(9), "");  // Norwegian is never remembered
  EXPECT_EQ(Manager::LanguageIndexFromName(""), 0);
  EXPECT_EQ(Manager::LanguageIndexFromName("LANGUE_KLINGON"), 0);
  EXPECT_EQ(Manager::LanguageIndexFromAbbreviation(""), 0);
  // 1033 is not in the table, so it maps to index 0.
  EXPECT_EQ(Manager::LanguageIndexFromId(1033), 0);
  EXPECT_EQ(Manager::LanguageNameFromIndex(0), "");

  // One flag per country: two languages share a picture only when they share a flag.
  std::vector<QImage> flags;
  for (int index = 1; index <= 14; ++index) {
    QPixmap flag = Manager::Flag(Manager::LanguageIdFromIndex(index));
    ASSERT_EQ(flag.size(), QSize(16, 16));
    // Pixmaps are compared through their images, pixel by pixel.
    flags.push_back(flag.toImage());
  }
  for (size_t a = 0; a < flags.size(); ++a) {
    for (size_t b = a + 1; b < flags.size(); ++b) {
      // a and b count from zero, so this is indexes 4 and 7.
      const bool sameCountry = a == 3 && b == 6;  // Dutch and Dutch (Belgium)
      EXPECT_EQ(flags[a] == flags[b], sameCountry) << a + 1 << " " << b + 1;
    }
  }
  EXPECT_EQ(Manager::Flag(1033).toImage(), flags[0]);  // unknown: French
}
