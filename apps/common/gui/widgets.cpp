/*
 * Supplies the fonts, dialog sizes, About box and pictures that windows share. Dialog units are
 * converted with the metrics of the MS Sans Serif font made here, so minimum sizes follow whatever
 * face the system supplies for it. The icon and the banner are painted at run time from
 * coordinates relative to the target size, so they scale without image files. InstallAboutAction
 * ties a context-menu entry to an AboutBox that is built afresh each time it is triggered.
 */
#include "qbx/apps/widgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace qbx::apps {

QFont CourierNewFont(int pixelHeight, int weight) {
  QFont font;
  // The name alone may come out as any face the machine's font aliases put
  // first: the metric-compatible stand-in is asked for by name, and the face
  // must be fixed-pitch.
  font.setFamilies({"Courier New", "Liberation Mono"});
  font.setStyleHint(QFont::Monospace);
  font.setFixedPitch(true);
  // A pixel size keeps the height independent of the screen's DPI, unlike the point sizes of the
  // two fonts below.
  font.setPixelSize(pixelHeight);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

QFont ArialFont(int pointSize) {
  QFont font("Arial");
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(pointSize);
  return font;
}

QFont MsSansSerifFont(int pointSize) {
  QFont font("MS Sans Serif");
  font.setStyleHint(QFont::SansSerif);
  font.setPointSize(pointSize);
  return font;
}

QSize DialogUnitsToPixels(int width, int height) {
  const QFontMetrics metrics(MsSansSerifFont());
  // A dialog unit is a quarter of the average character width and an eighth of
  // the character height.
  const int baseX = qMax(1, metrics.averageCharWidth());
  const int baseY = qMax(1, metrics.height());
  // Multiplying before dividing loses less to rounding: with an average width of 6 and a height of
  // 13, 100 x 50 units become 150 x 81 pixels.
  return QSize(width * baseX / 4, height * baseY / 8);
}

void SetMinimumDialogSize(QWidget* widget, int widthDu, int heightDu) {
  widget->setMinimumSize(DialogUnitsToPixels(widthDu, heightDu));
}

AboutBox::AboutBox(const QString& caption, const QString& text, const QIcon& icon, QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(caption);
  setWindowIcon(icon);
  // The labels and the button are made without a parent; once the layouts are installed on this
  // dialog it owns and deletes them.
  auto* iconLabel = new QLabel;
  iconLabel->setPixmap(icon.pixmap(32, 32));
  auto* textLabel = new QLabel(text);
  textLabel->setObjectName("aboutText");
  auto* ok = new QPushButton("OK");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* row = new QHBoxLayout;
  row->addWidget(iconLabel);
  row->addWidget(textLabel, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(ok, 0, Qt::AlignRight);
}

QAction* InstallAboutAction(QWidget* dialog, const QString& menuText, const QString& aboutCaption,
                            const QString& aboutText, const QIcon& icon) {
  if (menuText.isEmpty()) return nullptr;
  // With this policy Qt builds the context menu from the widget's own actions, so adding them
  // below is enough.
  dialog->setContextMenuPolicy(Qt::ActionsContextMenu);
  auto* separator = new QAction(dialog);
  separator->setSeparator(true);
  dialog->addAction(separator);
  auto* about = new QAction(menuText, dialog);
  about->setObjectName("aboutAction");
  // The strings and the icon are captured by value because the action outlives this call. Passing
  // the dialog as context ends the connection when the dialog is destroyed.
  QObject::connect(about, &QAction::triggered, dialog, [=] {
    AboutBox box(aboutCaption, aboutText, icon, dialog);
    box.exec();
  });
  dialog->addAction(about);
  return about;
}

QIcon ProgramIcon(const QColor& accent) {
  QIcon icon;
  for (int side : {16, 32, 48}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is laid out on a 16 x 16 grid with u as one cell: at side 32, u is 2 and the
    // body covers 24 x 16 pixels from (4, 8).
    const qreal u = side / 16.0;
    // The adapter's body.
    p.setPen(QPen(Qt::black, qMax<qreal>(1.0, u * 0.75)));
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(2 * u, 4 * u, 12 * u, 8 * u), 2 * u, 2 * u);
    // Two plugs: one per network.
    p.setBrush(QColor(235, 202, 80));
    p.drawRect(QRectF(4 * u, 1 * u, 3 * u, 3 * u));
    p.setBrush(QColor(0, 200, 0));
    p.drawRect(QRectF(9 * u, 1 * u, 3 * u, 3 * u));
    // A status light.
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8 * u, 8 * u), 1.6 * u, 1.6 * u);
    // The painter has to release the pixmap before the icon takes it.
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPixmap BannerPixmap(const QSize& size, const QString& title) {
  QPixmap pixmap(size);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0, QColor(23, 23, 150));
  sky.setColorAt(1, QColor(90, 120, 210));
  // A new QPixmap starts with undefined contents, so the sky is painted over the whole area first.
  p.fillRect(pixmap.rect(), sky);
  const qreal h = size.height();
  const qreal w = size.width();
  // Road.
  p.fillRect(QRectF(0, h * 0.82, w, h * 0.18), QColor(60, 60, 60));
  p.setPen(QPen(QColor(235, 202, 80), qMax<qreal>(1.0, h * 0.02), Qt::DashLine));
  p.drawLine(QPointF(0, h * 0.91), QPointF(w, h * 0.91));
  // A truck: trailer, cab, wheels.
  const qreal x = w * 0.62;
  p.setPen(QPen(Qt::black, 1));
  p.setBrush(QColor(230, 230, 230));
  p.drawRect(QRectF(x, h * 0.30, w * 0.24, h * 0.42));
  p.setBrush(QColor(200, 30, 30));
  QPainterPath cab;
  // The cab starts 0.01 w behind the trailer's 0.24 w, and its front ends at 0.62 w + 0.34 w =
  // 0.96 w, inside the banner.
  cab.moveTo(x + w * 0.25, h * 0.72);
  cab.lineTo(x + w * 0.25, h * 0.40);
  cab.lineTo(x + w * 0.31, h * 0.40);
  cab.lineTo(x + w * 0.34, h * 0.55);
  cab.lineTo(x + w * 0.34, h * 0.72);
  cab.closeSubpath();
  p.drawPath(cab);
  p.setBrush(Qt::black);
  for (qreal wx : {x + w * 0.04, x + w * 0.08, x + w * 0.20, x + w * 0.30}) {
    p.drawEllipse(QPointF(wx, h * 0.76), h * 0.06, h * 0.06);
  }
  // The network line from the truck to the adapter.
  p.setPen(QPen(QColor(0, 255, 0), qMax<qreal>(1.0, h * 0.025)));
  // Runs from the trailer's left edge to the adapter's right edge (0.42 w + 0.06 w) at the
  // adapter's mid-height, so moving either shape means moving this line.
  p.drawLine(QPointF(x, h * 0.62), QPointF(w * 0.48, h * 0.62));
  p.setBrush(QColor(23, 23, 150));
  p.setPen(QPen(Qt::white, 1));
  p.drawRoundedRect(QRectF(w * 0.42, h * 0.54, w * 0.06, h * 0.16), 3, 3);
  // Title.
  QFont font = ArialFont();
  // The pixel size replaces ArialFont's point size: a banner 100 pixels high gets 22-pixel text,
  // one 40 high the floor of 10.
  font.setPixelSize(qMax(10, static_cast<int>(h * 0.22)));
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  // The title's area ends at 0.58 w, short of the truck at 0.62 w, and stays above the adapter,
  // which starts at 0.54 h.
  p.drawText(QRectF(w * 0.03, 0, w * 0.55, h * 0.5), Qt::AlignLeft | Qt::AlignVCenter, title);
  p.end();
  return pixmap;
}

}  // namespace qbx::apps
