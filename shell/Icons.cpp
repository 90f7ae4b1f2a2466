/*
 * Draws the menu and tool bar images and the program's icon at run time, each on a transparent
 * pixmap with antialiasing. MenuImage makes a 24-pixel square and hands its painter to Draw, which
 * picks a picture by index. Small helpers draw shapes that several pictures share. ProgramIcon
 * draws its own 32-pixel picture without them. All coordinates are pixels of the pixmap being
 * painted.
 */
#include "shell/Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// Side of every menu image, so every shape in Draw stays within 0 to 24 on both axes.
constexpr int kSize = 24;

// A page with a folded corner. The polygon cuts the top right corner from (15,2) to (19,6), and
// the two lines draw the fold's inner edges. The outline uses the caller's pen, and the brush
// stays set to fill afterwards.
void Page(QPainter& p, QColor fill = Qt::white) {
  p.setBrush(fill);
  QPolygonF page({{5, 2}, {15, 2}, {19, 6}, {19, 22}, {5, 22}});
  p.drawPolygon(page);
  p.drawLine(QPointF(15, 2), QPointF(15, 6));
  p.drawLine(QPointF(15, 6), QPointF(19, 6));
}

void Folder(QPainter& p) {
  p.setBrush(QColor(230, 190, 80));
  p.drawPolygon(QPolygonF({{2, 7}, {8, 7}, {10, 9}, {21, 9}, {21, 20}, {2, 20}}));
}

void Disk(QPainter& p) {
  p.setBrush(QColor(40, 80, 160));
  p.drawRect(QRectF(3, 3, 18, 18));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(7, 3, 10, 6));
  p.setBrush(QColor(200, 200, 200));
  p.drawRect(QRectF(6, 13, 12, 8));
}

// Leaves the pen changed, so any later stroke in the same picture is this colour at 2.5 wide. For
// r = (8,10,8,8) the diagonals run from (8,10) to (16,18) and from (16,10) to (8,18).
void Cross(QPainter& p, QColor c, QRectF r) {
  p.setPen(QPen(c, 2.5));
  p.drawLine(r.topLeft(), r.bottomRight());
  p.drawLine(r.topRight(), r.bottomLeft());
}

void Printer(QPainter& p) {
  p.setBrush(Qt::white);
  p.drawRect(QRectF(7, 3, 10, 7));
  p.setBrush(QColor(120, 120, 120));
  p.drawRoundedRect(QRectF(3, 10, 18, 8), 2, 2);
  p.setBrush(Qt::white);
  p.drawRect(QRectF(7, 15, 10, 6));
}

void Detector(QPainter& p, QColor c) {
  p.setBrush(c);
  p.drawEllipse(QRectF(3, 3, 18, 18));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(9, 9, 6, 6));
}

// Sets the dark outline pen that every case starts from; cases then change pen and brush freely,
// since each picture gets its own painter. Any index outside 0 to 17, negative ones included,
// falls to the default picture.
void Draw(int index, QPainter& p) {
  p.setPen(QPen(QColor(40, 40, 40), 1.2));
  switch (index) {
    case 0:  // new
      Page(p);
      p.setPen(QPen(QColor(230, 170, 0), 2));
      p.drawLine(QPointF(16, 14), QPointF(22, 14));
      p.drawLine(QPointF(19, 11), QPointF(19, 17));
      break;
    case 1: Folder(p); break;
    case 2: Disk(p); break;
    case 3:  // save as
      Disk(p);
      p.setPen(QPen(QColor(230, 170, 0), 2));
      p.drawLine(QPointF(12, 21), QPointF(21, 12));
      break;
    case 4:  // close
      Page(p);
      Cross(p, QColor(200, 30, 30), QRectF(8, 10, 8, 8));
      break;
    case 5: Printer(p); break;
    case 6:  // labels
      p.setBrush(QColor(255, 250, 200));
      // Three label strips 5 high, at y = 3, 10 and 17, so the last one ends at 22.
      for (int row = 0; row < 3; ++row) p.drawRect(QRectF(4, 3 + row * 7, 16, 5));
      break;
    case 7:  // exit: a door and an arrow
      p.setBrush(QColor(150, 100, 60));
      p.drawRect(QRectF(4, 3, 10, 18));
      p.setPen(QPen(QColor(200, 30, 30), 2));
      p.drawLine(QPointF(12, 12), QPointF(21, 12));
      p.drawLine(QPointF(18, 9), QPointF(21, 12));
      p.drawLine(QPointF(18, 15), QPointF(21, 12));
      break;
    case 8:  // general parameters: sliders
      for (int i = 0; i < 3; ++i) {
        p.drawLine(QPointF(4, 6 + i * 6), QPointF(20, 6 + i * 6));
        p.setBrush(QColor(40, 80, 160));
        // Each knob is centred on its track, because 4 + i*6 + 2 equals 6 + i*6, and it moves 5
        // pixels right per row, to x = 6, 11 and 16.
        p.drawRect(QRectF(6 + i * 5, 4 + i * 6, 4, 4));
      }
      break;
    case 9: Detector(p, QColor(220, 220, 220)); break;
    case 10:  // line of sounders: a bell
      p.setBrush(QColor(230, 60, 40));
      // Builds the bell path in place: two curves rise from (5,18) to the top at (12,4) and fall
      // back to (19,18), and closeSubpath draws the flat bottom edge.
      p.drawPath([] {
        QPainterPath path;
        path.moveTo(5, 18);
        path.cubicTo(7, 16, 6, 5, 12, 4);
        path.cubicTo(18, 5, 17, 16, 19, 18);
        path.closeSubpath();
        return path;
      }());
      p.drawEllipse(QRectF(10, 18, 4, 4));
      break;
    case 11:  // security: a shield
      p.setBrush(QColor(40, 140, 60));
      p.drawPolygon(QPolygonF({{12, 2}, {20, 5}, {19, 14}, {12, 22}, {5, 14}, {4, 5}}));
      break;
    case 12:  // repetitions: two arrows in a circle
      p.setPen(QPen(QColor(40, 80, 160), 2.5));
      // Arc angles are in sixteenths of a degree. The two 150° arcs start at 30° and 210°, which
      // leaves two 30° gaps between them.
      p.drawArc(QRectF(4, 4, 16, 16), 30 * 16, 150 * 16);
      p.drawArc(QRectF(4, 4, 16, 16), 210 * 16, 150 * 16);
      break;
    case 13:  // identification: a card
      p.setBrush(QColor(240, 240, 255));
      p.drawRoundedRect(QRectF(2, 6, 20, 13), 2, 2);
      p.setBrush(QColor(40, 80, 160));
      p.drawEllipse(QRectF(5, 9, 6, 6));
      break;
    case 14:  // diagnosis: a magnifier
      p.setBrush(QColor(200, 230, 255));
      p.drawEllipse(QRectF(3, 3, 12, 12));
      p.setPen(QPen(QColor(40, 40, 40), 3));
      p.drawLine(QPointF(13, 13), QPointF(21, 21));
      break;
    case 15:  // panel transfer: a panel and two arrows
      p.setBrush(QColor(200, 40, 40));
      p.drawRect(QRectF(10, 3, 11, 18));
      p.setPen(QPen(QColor(40, 80, 160), 2));
      p.drawLine(QPointF(2, 8), QPointF(9, 8));
      p.drawLine(QPointF(6, 5), QPointF(9, 8));
      p.drawLine(QPointF(2, 16), QPointF(9, 16));
      p.drawLine(QPointF(2, 16), QPointF(5, 13));
      break;
    case 16:  // help
      p.setBrush(QColor(40, 80, 160));
      p.drawEllipse(QRectF(2, 2, 20, 20));
      // The text is drawn in the pen's colour, so the white pen colours the mark.
      p.setPen(Qt::white);
      p.setFont(QFont(QStringLiteral("Liberation Sans"), 12, QFont::Bold));
      p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, QStringLiteral("?"));
      break;
    case 17:  // about
      p.setBrush(QColor(40, 140, 60));
      p.drawEllipse(QRectF(2, 2, 20, 20));
      p.setPen(Qt::white);
      p.setFont(QFont(QStringLiteral("Liberation Serif"), 12, QFont::Bold));
      p.drawText(QRectF(2, 2, 20, 20), Qt::AlignCenter, QStringLiteral("i"));
      break;
    default:  // installer: a spanner
      p.setPen(QPen(QColor(90, 90, 90), 3.5));
      p.drawLine(QPointF(6, 18), QPointF(16, 8));
      p.setBrush(QColor(90, 90, 90));
      p.drawEllipse(QRectF(13, 3, 8, 8));
      break;
  }
}

}  // namespace

QIcon MenuImage(int index) {
  // Filled transparent so that pixels the picture does not cover show whatever lies behind the
  // icon.
  QPixmap pixmap(kSize, kSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  Draw(index, painter);
  return QIcon(pixmap);
}

// A 32-pixel front panel: a red frame, a light face and three rows of a lamp beside a grey bar.
// The rows are 6 pixels apart, with lamps centred at y = 10, 16 and 22 and the bars on the same
// lines.
QIcon ProgramIcon() {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(40, 40, 40), 1.5));
  p.setBrush(QColor(150, 20, 20));
  p.drawRoundedRect(QRectF(1, 1, 30, 30), 5, 5);
  p.setBrush(QColor(235, 235, 230));
  p.drawRoundedRect(QRectF(6, 5, 20, 22), 3, 3);
  const QColor leds[] = {QColor(230, 30, 30), QColor(240, 180, 0), QColor(40, 170, 60)};
  for (int i = 0; i < 3; ++i) {
    // The lamps and bars have no outline, while the frame and the face were outlined with the 1.5
    // pen.
    p.setPen(Qt::NoPen);
    p.setBrush(leds[i]);
    p.drawEllipse(QRectF(9, 8 + i * 6, 4, 4));
    p.setBrush(QColor(90, 90, 90));
    p.drawRect(QRectF(15, 9 + i * 6, 8, 2));
  }
  return QIcon(pixmap);
}
