// Drop-down lists wide enough for their longest item while the box keeps its width, and
// boxes of numbers that step from the number typed.
#pragma once

#include <QComboBox>

// Sets the width of the box's drop-down list (the minimum width of its popup view) and
// answers the width computed: minimumWidth as given when it is at least the box's current
// width; otherwise the larger of minimumWidth and the widest item, measured in the box's
// font at normal weight, plus the room of the list's scroll bar. The list never becomes
// narrower than the box (Qt's popup, like the system's, never is); a negative result
// applies as 0.
int AdjustDropDownWidth(int minimumWidth, QComboBox* box);

// A combo box that tells when its list is about to drop down, as the system's does.
class TDropDownComboBox : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;
  void showPopup() override;

 signals:
  void DropDown();
};

// The entry one step from the number the box shows: step -1 the entry of the nearest
// number below it, 1 the nearest above, whether the list holds the number shown or not;
// -1 when the list holds none that far. Text that is no number stands below every entry.
int NumberStep(const QComboBox& box, int step);

// An editable box of numbers, where the user may type one its list does not hold. A wheel
// notch, Up or Down, PageUp or PageDown goes to the listed number next to the one shown:
// Qt's box steps from the entry chosen last, which typing leaves behind, and so skipped
// entries or went the wrong way.
class TNumberComboBox : public QComboBox {
  Q_OBJECT

 public:
  using QComboBox::QComboBox;

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Step(int step);
};
