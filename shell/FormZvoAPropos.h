// The about box: the product picture and the program's version.
#pragma once

#include "shell/ChildForm.h"

class QKeyEvent;
class QLabel;

class TFormZvoAPropos : public TZvoChildForm {
  Q_OBJECT

 public:
  explicit TFormZvoAPropos(TFormZvoPrincipale* owner);
  void ApplyTexts() override;
  void Fermer();

 protected:
  // Escape and Enter close the window: it has no control of its own to take them.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QLabel* imageLogo_;
  QLabel* labelVersion_;
};
