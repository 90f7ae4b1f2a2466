// The fixture of the editor windows: the main window of support/MainWindowFixture.h with
// the editor windows registered into its menus as the program registers them.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "editors/EditorWindows.h"
#include "editors/ZvoTreeView.h"
#include "model/Points.h"
#include "support/MainWindowFixture.h"

class EditorFixture : public MainWindowFixture {
 protected:
  explicit EditorFixture(std::uint8_t panelType = 7, std::string siteName = "Site")
      : MainWindowFixture(panelType, std::move(siteName)) {}

  void SetUp() override {
    RegisterEditorWindows();
    MainWindowFixture::SetUp();
  }
  // The points and security windows set the points' caption form for the whole program; the
  // next test finds it as it was.
  void TearDown() override {
    MainWindowFixture::TearDown();
    PointCaptionView = captionView_;
  }

  // The user's choice of an entry, by keys on the focused list.
  static void Choose(QComboBox* box, const QString& text) {
    const int target = box->findText(text);
    if (target < 0) throw std::logic_error("no entry " + text.toStdString());
    box->setFocus();
    while (box->currentIndex() != target) {
      QTest::keyClick(box, box->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    }
  }
  // A key pressed and released where the focus is, as the keyboard sends it.
  static void KeyOnFocus(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) throw std::logic_error("no widget has the focus");
    QTest::keyClick(focus, key, modifiers);
  }
  // Whether the focus is on the control or inside it.
  static bool Focused(const QWidget* control) {
    const QWidget* focus = QApplication::focusWidget();
    return focus && (focus == control || control->isAncestorOf(focus));
  }
  static void Press(QAbstractButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  // The field's text replaced as the user does it: all selected, erased, then typed.
  static void Retype(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
  }
  // The user's click on the node of the element, brought into sight first.
  static void ClickNode(QTreeWidget* tree, const void* element) {
    QTreeWidgetItem* node = FindNodeByObject(tree, element);
    if (!node) throw std::logic_error("no node for the element");
    if (node->parent()) node->parent()->setExpanded(true);
    tree->scrollToItem(node);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(node).center());
  }
  static QStringList Entries(const QComboBox* box) {
    QStringList entries;
    for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
    return entries;
  }
  // The image as a save writes it.
  std::vector<std::uint8_t> Encoded() {
    Root().WriteImage();
    return {Image(), Image() + kSiteImageSize};
  }
  // The site as the image was, unmodified.
  void Restore(const std::vector<std::uint8_t>& image) {
    std::copy(image.begin(), image.end(), Image());
    Reload();
    Root().SetModified(false);
  }

 private:
  std::uint8_t captionView_ = PointCaptionView;
};
