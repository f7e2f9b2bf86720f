/*
 * Draws the window's pictures in code with QPainter, apart from one icon that is loaded from the
 * host's image file. PluginIcon turns an id into either the fixed computer drawing or one turn of
 * the document, and both start from a cleared transparent canvas. The two bitmaps are opaque and
 * scale their layout to the size asked for. No state is kept, so each call draws or loads its
 * picture afresh.
 */
#include "artwork.h"

#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "qbx/stepview/core.h"

namespace qbx::stepview {

namespace {

QImage Blank(QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so without this fill noise would show around the
  // shapes.
  image.fill(Qt::transparent);
  return image;
}

QImage Computer() {
  QImage image = Blank({kIconSize, kIconSize});
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
  p.setBrush(QColor(0xC8, 0xC8, 0xC0));
  p.drawRoundedRect(QRectF(3.5, 3.5, 25, 19), 2, 2);
  p.setBrush(QColor(0x10, 0x50, 0x90));
  p.drawRect(QRectF(6.5, 6.5, 19, 13));
  p.setBrush(QColor(0xA0, 0xA0, 0x98));
  p.drawRect(QRectF(12.5, 22.5, 7, 3));
  p.drawRoundedRect(QRectF(6.5, 25.5, 19, 4), 1, 1);
  return image;
}

// A sheet with a folded corner and a green seal, turned by the step's angle.
QImage Document(int step) {
  QImage image = Blank({kIconSize, kIconSize});
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // The origin moves to the icon's centre before the rotation, so the sheet turns in place. Its
  // farthest corners, such as (9, 12), lie 15 from the centre, so they stay inside the 32-pixel
  // icon at every angle.
  p.translate(16, 16);
  p.rotate(step * 18.0);
  QPainterPath sheet;
  sheet.moveTo(-9, -12);
  sheet.lineTo(4, -12);
  sheet.lineTo(9, -7);
  sheet.lineTo(9, 12);
  sheet.lineTo(-9, 12);
  sheet.closeSubpath();
  p.setPen(QPen(QColor(0x30, 0x30, 0x30), 1));
  p.setBrush(QColor(0xFF, 0xF8, 0xE0));
  p.drawPath(sheet);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1));
  for (int y = -6; y <= 2; y += 4) p.drawLine(-6, y, 5, y);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x00, 0xA0, 0x40));
  p.drawEllipse(QPointF(0, 7), 3.5, 3.5);
  return image;
}

}  // namespace

QImage PluginIcon(int id) {
  if (id == kPluginIcon) return Computer();
  // Id 112 gives step 0, upright, and 131 gives step 19, at 342 degrees; one more step of 18
  // closes the circle, so the sequence loops evenly.
  if (id > kPluginIcon && id <= kLastIcon) return Document(id - kPluginIcon - 1);
  return {};
}

QImage EngineIcon(const char* path) {
  if (path == nullptr || *path == '\0') return {};
  QImage image(QFile::decodeName(path));
  if (image.isNull()) return {};
  // The aspect ratio is kept, so a 64x32 source becomes 32x16, not a full square.
  return image.scaled(kIconSize, kIconSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage Bitmap144(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(0x2A, 0x5C, 0x9A));
  sky.setColorAt(0.6, QColor(0x9C, 0xC4, 0xE8));
  // A second stop just past 0.6 makes a sharp horizon; at exactly 0.6 it would replace the sky
  // colour.
  sky.setColorAt(0.6001, QColor(0x5A, 0x5A, 0x5A));
  sky.setColorAt(1, QColor(0x30, 0x30, 0x30));
  p.fillRect(image.rect(), sky);
  p.setRenderHint(QPainter::Antialiasing);
  // A truck: trailer, cab and wheels on the road line.
  const qreal w = size.width();
  // Matches the gradient's horizon. The truck is measured in widths up from here: at 100x200 the
  // road is at 120 and the wheels reach down to 119.
  const qreal road = size.height() * 0.6;
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xE8, 0xE8, 0xE8));
  p.drawRect(QRectF(w * 0.08, road - w * 0.42, w * 0.58, w * 0.34));
  p.setBrush(QColor(0xC0, 0x20, 0x20));
  p.drawRoundedRect(QRectF(w * 0.68, road - w * 0.36, w * 0.24, w * 0.28), 3, 3);
  p.setBrush(QColor(0xB0, 0xD8, 0xF0));
  p.drawRect(QRectF(w * 0.76, road - w * 0.32, w * 0.12, w * 0.1));
  p.setBrush(QColor(0x18, 0x18, 0x18));
  for (qreal x : {0.16, 0.28, 0.56, 0.76, 0.86}) {
    p.drawEllipse(QPointF(w * x, road - w * 0.06), w * 0.05, w * 0.05);
  }
  return image;
}

QImage Bitmap145(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  QLinearGradient band(0, 0, size.width(), 0);
  band.setColorAt(0, QColor(0x0C, 0x2C, 0x5C));
  band.setColorAt(1, QColor(0x3C, 0x78, 0xB4));
  p.fillRect(image.rect(), band);
  p.setPen(QPen(QColor(0xF0, 0xC0, 0x30), 3));
  const int y = size.height() * 2 / 3;
  // Dashes of 14 with gaps of 14; the image edge clips the last one.
  for (int x = 8; x < size.width(); x += 28) p.drawLine(x, y, x + 14, y);
  return image;
}

}  // namespace qbx::stepview
