/*
 * Drives the new-database dialog through RunModal. Each test sets the panel type on the shared
 * context, builds TFormZvoNouveau over the fixture's name_ string, and runs an action inside the
 * modal loop before checking how it ended. The dialog writes name_ only when OK succeeds and
 * changes the panel type only on success, so name_ is reset to kUntouched to show when nothing was
 * written. BoxRecorder collects every message box the dialog raises. TempHome gives a private
 * documents folder, so the taken-name checks run against files the test itself creates.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "support/RunModal.h"
#include "model/Contexte.h"
#include "platform/Texts.h"
#include "shell/Boxes.h"
#include "shell/FormZvoNouveau.h"
#include "shell/UiText.h"
#include "support/BoxRecorder.h"
#include "support/TempHome.h"

namespace {

// Sentinel left in name_ to tell that the dialog never wrote a name; '<' and '>' are dropped as
// typed, so a typed name cannot produce it.
const QString kUntouched = QStringLiteral("<untouched>");

// Widgets are found by object name, so these helpers depend on the names the dialog gives them.
QLineEdit* Edit(QDialog& d) { return d.findChild<QLineEdit*>(QStringLiteral("EditNomProjet")); }
QTabBar* Tabs(QDialog& d) { return d.findChild<QTabBar*>(QStringLiteral("TCTypeCentrale")); }
QPushButton* Button(QDialog& d, const char* name) {
  return d.findChild<QPushButton*>(QString::fromLatin1(name));
}
void ClickOk(QDialog& d) { QTest::mouseClick(Button(d, "BitBtnValider"), Qt::LeftButton); }
void ClickTab(QDialog& d, int index) {
  // Clicks the centre of the tab's rectangle, because a tab has no widget of its own to click.
  QTest::mouseClick(Tabs(d), Qt::LeftButton, {}, Tabs(d)->tabRect(index).center());
}

class NouveauTest : public ::testing::Test {
 protected:
  void SetUp() override { GetContexte().SetCurrentPanelType(7); }
  // Text overrides are process-wide; without this, the French captions set in
  // TextsComeFromTheCurrentLanguage would reach later tests.
  void TearDown() override {
    platform::SetTextOverrides({});
    platform::SetFormTextOverrides({});
  }

  // Opens the dialog at the panel type, runs act inside it and answers how it ended.
  ModalRun Run(std::uint8_t panelType, const std::function<void(QDialog&)>& act) {
    // Set before the dialog is built, so the dialog sees the requested type from the start, as it
    // must to show or hide the variant tabs.
    GetContexte().SetCurrentPanelType(panelType);
    TFormZvoNouveau dialog(nullptr, name_);
    // The dialog lives on this stack frame and is destroyed when Run returns. As the tests read
    // it, result holds the exec value and stayedOpen tells whether act left the dialog open.
    return RunModal([&] { return dialog.exec(); }, act);
  }

  std::string Folder() const { return GetContexte().LoadSavePath(); }

  // Members are destroyed in reverse order, so the temporary home outlives the recorder and the
  // name.
  TempHome home_;
  BoxRecorder boxes_;
  QString name_ = kUntouched;
};

TEST_F(NouveauTest, StartsInTheDocumentsFolderOfTheTemporaryHome) {
  EXPECT_EQ(Folder(), home_.Path());
}

// A dialog with a title only, with or without the variant tabs: nothing to minimise,
// maximise or close, and no border to resize.
TEST_F(NouveauTest, ADialogWithATitleOnly) {
  // Type 7 shows no variant tabs and type 2 shows them (see VariantTabs), so both layouts are
  // checked.
  for (std::uint8_t type : {7, 2}) {
    SCOPED_TRACE(type);
    const ModalRun run = Run(type, [](QDialog& d) {
      EXPECT_EQ(d.windowType(), Qt::Dialog);
      EXPECT_FALSE(d.windowFlags() &
                   (Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
      // Equal minimum and maximum sizes fix the size, which leaves no border to drag.
      EXPECT_EQ(d.minimumSize(), d.maximumSize());
      d.reject();
    });
    EXPECT_FALSE(run.stayedOpen);
  }
}

TEST_F(NouveauTest, OkGivesTheTrimmedName) {
  // Only outer whitespace, the tab included, is trimmed. Dots that lead a longer name are kept,
  // unlike the lone "." refused below.
  const std::pair<QString, QString> cases[] = {
      {QStringLiteral("  Site 1 \t"), QStringLiteral("Site 1")},
      {QStringLiteral("v1.2"), QStringLiteral("v1.2")},
      {QStringLiteral("..a"), QStringLiteral("..a")},
  };
  for (const auto& [typed, expected] : cases) {
    name_ = kUntouched;
    ModalRun run = Run(7, [&](QDialog& d) {
      // insert puts the text in as a paste would, so it bypasses the per-key filter and the tab
      // reaches the field.
      Edit(d)->insert(typed);
      ClickOk(d);
    });
    EXPECT_EQ(run.result, kResultOk) << typed.toStdString();
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_EQ(name_, expected);
  }
  EXPECT_TRUE(boxes_.Boxes().empty()) << boxes_.Texts().join('|').toStdString();
}

// Names that are empty once trimmed, or that would not be one plain file in the folder
// (pasted, so the key filter never saw them), are refused and the dialog stays usable.
TEST_F(NouveauTest, UnusableNamesAreRefusedAndTheDialogStaysOpen) {
  // Each case is empty once trimmed, holds a separator or a control character, is a dot name, or
  // holds characters outside the site's code page.
  const QString cases[] = {QStringLiteral("   "), QStringLiteral("\t \x01"), QStringLiteral("a/b"),
                           QStringLiteral("a\\b"), QStringLiteral("a\tb"),   QStringLiteral("."),
                           QStringLiteral(" .. "), QStringLiteral("/"),      QStringLiteral("a\x7fz"),
                           // The site's file-name field would hold '?' for them.
                           QString::fromUtf8("Site \u03A9"), QString::fromUtf8("\u1E9E\u00E9")};
  for (const QString& pasted : cases) {
    SCOPED_TRACE(pasted.toStdString());
    boxes_.Clear();
    name_ = kUntouched;
    QDialog* owner = nullptr;
    QString left = QStringLiteral("<not read>");
    // Type 3 is used so the last check can show the type was left alone. VariantTabs shows that a
    // successful OK on type 3 with no click would turn it into 2.
    ModalRun run = Run(3, [&](QDialog& d) {
      owner = &d;
      Edit(d)->insert(pasted);
      // A fatal assertion inside the lambda only returns from the lambda, so the checks after Run
      // still run.
      ASSERT_EQ(Edit(d)->text(), pasted);
      ClickOk(d);
      // Read after the refusal: the field is expected to be cleared so the user can type again.
      left = Edit(d)->text();
    });
    EXPECT_TRUE(run.stayedOpen);
    EXPECT_TRUE(left.isEmpty()) << left.toStdString();
    ASSERT_EQ(boxes_.Boxes().size(), 1U);
    EXPECT_EQ(boxes_.Boxes()[0].kind, BoxKind::Error);
    // The error box belongs to the dialog itself and not to another window.
    EXPECT_EQ(boxes_.Boxes()[0].owner, owner);
    EXPECT_EQ(boxes_.Boxes()[0].text, Str(32));
    EXPECT_EQ(name_, kUntouched);
    EXPECT_EQ(GetContexte().PanelType(), 3);  // the variant is set only on success
  }
}

TEST_F(NouveauTest, ATakenNameIsRefusedWithItsWholePath) {
  // A folder carrying the .srd name counts as taken just as a file does.
  std::filesystem::create_directory(Folder() + "/Folder.srd");
  std::ofstream(Folder() + "/Taken.srd") << "x";
  for (const char* taken : {"Taken", "Folder"}) {
    SCOPED_TRACE(taken);
    boxes_.Clear();
    name_ = kUntouched;
    QString left = QStringLiteral("<not read>");
    ModalRun run = Run(7, [&](QDialog& d) {
      // The spaces around the name show that the check works on the trimmed name.
      QTest::keyClicks(Edit(d), QStringLiteral(" %1 ").arg(QString::fromLatin1(taken)));
      ClickOk(d);
      left = Edit(d)->text();
      // The same dialog takes a free name afterwards.
      QTest::keyClicks(Edit(d), QStringLiteral("taken"));
      ClickOk(d);
    });
    EXPECT_FALSE(run.stayedOpen);
    EXPECT_EQ(run.result, kResultOk);
    EXPECT_TRUE(left.isEmpty());
    const std::string path = Folder() + "/" + taken + ".srd";
    // Exactly one box, carrying the whole path built as Folder() + "/" + name + ".srd".
    EXPECT_EQ(boxes_.Texts(), QStringList{StrF(33, {path})});
    EXPECT_TRUE(boxes_.Texts().value(0).startsWith(QStringLiteral("[/")));
    EXPECT_EQ(name_, QStringLiteral("taken"));
  }
}

TEST_F(NouveauTest, TypedFileNameCharactersAreDropped) {
  QString typed;
  Run(7, [&](QDialog& d) {
    QTest::keyClicks(Edit(d), QStringLiteral("a\\b/c:d?e\"f<g>h|i*j k"));
    typed = Edit(d)->text();
    Edit(d)->clear();
    QTest::keyClicks(Edit(d), QStringLiteral("0123456789abcdefghijKLMNO"));
    typed += QLatin1Char('|') + Edit(d)->text();
    d.reject();
  });
  EXPECT_EQ(typed, QStringLiteral("abcdefghij k|0123456789abcdefghij"));
}

// The name becomes the site's file-name field, 8-bit characters of the site's code page:
// one outside it is refused as it is typed; those of the code page pass.
TEST_F(NouveauTest, TypedCharactersTheSiteCannotHoldAreDropped) {
  QString typed;
  Run(7, [&](QDialog& d) {
    // Ω and ẞ are refused while é and € pass. Since € lies outside Latin-1, the filter follows the
    // site's code page and not Latin-1.
    for (QChar c : QString::fromUtf8("S\u03A9it\u1E9Ee \u00E9\u20AC")) {
      QTest::sendKeyEvent(QTest::Click, Edit(d), Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    typed = Edit(d)->text();
    d.reject();
  });
  EXPECT_EQ(typed, QString::fromUtf8("Site \u00E9\u20AC"));
}

// The tabs show for the panel types that come in pairs; OK leaves the chosen variant
// current, "FSC" unless the user chose otherwise, and each change of tab warns once.
TEST_F(NouveauTest, VariantTabs) {
  struct Case {
    std::uint8_t type;
    int click;  // tab clicked before OK, -1 for none
    bool shown;
    std::uint8_t after;
    int warnings;
  };
  // Types 7 and 6 hide the tabs and keep their type. Types 2 and 3 both end as 2 without a click,
  // and 9 ends as 8, so the first tab of a pair is preselected. Clicking tab 1 gives 3 with one
  // warning; clicking the already selected tab 0 gives none.
  const Case cases[] = {
      {7, -1, false, 7, 0}, {6, -1, false, 6, 0}, {2, -1, true, 2, 0}, {3, -1, true, 2, 0},
      {9, -1, true, 8, 0},  {2, 1, true, 3, 1},   {3, 1, true, 3, 1},  {2, 0, true, 2, 0},
  };
  int heightWithout = 0, heightWith = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "type " << int{c.type} << " click " << c.click);
    boxes_.Clear();
    // Starts opposite to the expected value, so the check fails if act never ran.
    bool shown = !c.shown;
    ModalRun run = Run(c.type, [&](QDialog& d) {
      shown = Tabs(d)->isVisible();
      (shown ? heightWith : heightWithout) = d.height();
      if (c.click >= 0) ClickTab(d, c.click);
      QTest::keyClicks(Edit(d), QStringLiteral("Site"));
      ClickOk(d);
    });
    EXPECT_EQ(run.result, kResultOk);
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(GetContexte().PanelType(), c.after);
    // QStringList(n, s) holds n copies, so a case with no warning expects an empty list.
    EXPECT_EQ(boxes_.Texts(), QStringList(c.warnings, Str(39)));
    for (const auto& box : boxes_.Boxes()) EXPECT_EQ(box.kind, BoxKind::Error);
  }
  EXPECT_GT(heightWith, heightWithout);
}

TEST_F(NouveauTest, CancelChecksNothingAndChangesNothing) {
  std::ofstream(Folder() + "/Taken.srd") << "x";
  // The Cancel button, the Escape key and closing the window.
  const std::function<void(QDialog&)> ways[] = {
      [](QDialog& d) { QTest::mouseClick(Button(d, "BitBtnAnnuler"), Qt::LeftButton); },
      [](QDialog& d) { QTest::keyClick(Edit(d), Qt::Key_Escape); },
      [](QDialog& d) { d.close(); },
  };
  // A taken name, a blank one and a free one: none is checked on cancel, so no box appears
  // whichever way the dialog closes.
  for (const QString& typed : {QStringLiteral("Taken"), QStringLiteral("   "), QStringLiteral("Free")}) {
    for (const auto& way : ways) {
      ModalRun run = Run(3, [&](QDialog& d) {
        QTest::keyClicks(Edit(d), typed);
        way(d);
      });
      EXPECT_EQ(run.result, TFormZvoNouveau::kResultCancel) << typed.toStdString();
      EXPECT_FALSE(run.stayedOpen);
    }
  }
  EXPECT_TRUE(boxes_.Boxes().empty());
  EXPECT_EQ(name_, kUntouched);
  EXPECT_EQ(GetContexte().PanelType(), 3);
}

TEST_F(NouveauTest, TextsComeFromTheCurrentLanguage) {
  GetContexte().SetCurrentPanelType(7);
  TFormZvoNouveau dialog(nullptr, name_);
  auto* label = dialog.findChild<QLabel*>(QStringLiteral("LabelNomPojet"));
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(dialog.windowTitle(), Str(465));
  EXPECT_EQ(label->text(), QStringLiteral("Database name"));
  EXPECT_EQ(Button(dialog, "BitBtnValider")->text(), QStringLiteral("&OK"));
  EXPECT_EQ(Button(dialog, "BitBtnAnnuler")->text(), QStringLiteral("&Cancel"));

  // Numbered texts and "Form.Widget.Property" captions are overridden; the open dialog only shows
  // them after ApplyTexts runs again.
  platform::SetTextOverrides({{465, "Nouvelle base"}});
  platform::SetFormTextOverrides({{"TFormZvoNouveau.LabelNomPojet.Caption", "Nom de la base"},
                                  {"TFormZvoNouveau.BitBtnAnnuler.Caption", "&Annuler"}});
  dialog.ApplyTexts();
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Nouvelle base"));
  EXPECT_EQ(label->text(), QStringLiteral("Nom de la base"));
  // The OK caption has no override, so it keeps its default.
  EXPECT_EQ(Button(dialog, "BitBtnValider")->text(), QStringLiteral("&OK"));
  EXPECT_EQ(Button(dialog, "BitBtnAnnuler")->text(), QStringLiteral("&Annuler"));
}

}  // namespace
