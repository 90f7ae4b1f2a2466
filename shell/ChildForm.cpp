#include "shell/ChildForm.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "shell/FormZvoPrincipale.h"

TZvoChildForm::TZvoChildForm(TFormZvoPrincipale* owner, int helpContext)
    : QWidget(nullptr), owner_(owner), helpContext_(helpContext) {
  setAttribute(Qt::WA_DeleteOnClose);
}

void TZvoChildForm::ShowAsChild(Frame frame) {
  Qt::WindowFlags flags = Qt::SubWindow;
  if (frame == Frame::SystemMenuOnly) {
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  }
  // The size the window was laid out with, if any, is its least size.
  const QSize laidOut = testAttribute(Qt::WA_Resized) ? size() : QSize(0, 0);
  subWindow_ = owner_->MdiArea()->addSubWindow(this, flags);
  subWindow_->setAttribute(Qt::WA_DeleteOnClose);
  owner_->ChildOpened(subWindow_);
  subWindow_->show();
  GrowTo(laidOut);
}

void TZvoChildForm::FitToContents() { GrowTo(size()); }

void TZvoChildForm::GrowTo(QSize least) {
  // What was just shown or hidden is measured only once the layouts have heard of it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  if (layout()) layout()->activate();
  const QSize needed = least.expandedTo(sizeHint()).expandedTo(minimumSizeHint()).boundedTo(maximumSize());
  if (!subWindow_) {
    resize(needed);
    return;
  }
  // The frame's own share: its title bar and borders.
  const QSize frame = subWindow_->size() - size();
  const QSize wanted = needed + frame;
  if (wanted.width() > subWindow_->width() || wanted.height() > subWindow_->height()) {
    subWindow_->resize(wanted.expandedTo(subWindow_->size()));
  }
  owner_->MakeRoomFor(subWindow_);
}

void TZvoChildForm::closeEvent(QCloseEvent* event) {
  if (!CanClose()) {
    event->ignore();
    return;
  }
  event->accept();
  // A window that closes itself takes its frame along: an empty frame would stay in the
  // MDI area and keep the main window's menus disabled. When the frame started the close,
  // this returns at once.
  if (subWindow_) subWindow_->close();
}
