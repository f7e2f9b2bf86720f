/*
 * Builds a fixed-size dialog from one of two tables in dialog units and paints the bars, the
 * picture and the separator itself, at places taken from hidden placeholder widgets. Build has to
 * choose the font first, then create the controls, widen them and record the painted places, since
 * each step reads what the earlier ones left in the members. SetPicture and SetAllBar only store a
 * value and ask for a repaint; paintEvent draws from the stored state. The icon strip is drawn by
 * paintEvent until StartAnimation hands it to a StripWidget, and both take the image from
 * ComposeStrip. Clicks, Escape and the close box all end in the onButton callback.
 */
#include "progress_window.h"

#include <QCloseEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <algorithm>
#include <utility>

#include "artwork.h"

namespace qbx::stepview {

namespace {

// kHidden makes a bare widget that only holds a place for the window's own painting. The two
// bitmap kinds make an empty label whose picture is set after widening.
enum class Kind {
  kLabel,
  kBoldLabel,
  kGroup,
  kButton,
  kDisabledButton,
  kHidden,
  kBitmap144,
  kBitmap145
};

// The id is the key in controls_ and part of the widget's object name, so it must be unique within
// a table: emplace keeps the first entry, and Control would never find a second one.
struct ControlPlan {
  int id;
  Kind kind;
  const char* text;
  int x, y, w, h;  // dialog units
};

constexpr int kBitmap144Id = 144;
constexpr int kBitmap145Id = 145;

// The unowned layout (281 x 218 dialog units).
constexpr ControlPlan kUnowned[] = {
    {kTitleLine, Kind::kBoldLabel, "Installing", 7, 7, 267, 18},
    {kStatusText, Kind::kLabel, "", 7, 27, 267, 18},
    {kCurrentGroup, Kind::kGroup, "Current", 7, 48, 267, 30},
    {kCurrentBar, Kind::kHidden, "", 14, 59, 253, 13},
    {kAllGroup, Kind::kGroup, "All", 7, 82, 267, 30},
    {kAllBar, Kind::kHidden, "", 14, 93, 253, 13},
    {kPictureArea, Kind::kHidden, "", 7, 120, 64, 52},
    {kStrip, Kind::kHidden, "", 84, 124, 140, 30},
    {kEngineLabel, Kind::kLabel, "Setup engine", 7, 177, 120, 8},
    {kSeparator, Kind::kHidden, "", 7, 187, 267, 2},
    {kBackButton, Kind::kDisabledButton, "< &Back", 110, 196, 50, 14},
    {kNextButton, Kind::kDisabledButton, "&Next >", 160, 196, 50, 14},
    {kCancelButton, Kind::kButton, "Cancel", 224, 196, 50, 14},
};
constexpr Size kUnownedSize{281, 218};

// The owned layout: a banner, a side picture, the title line and two notes
// about the diagnostics program.
constexpr ControlPlan kOwned[] = {
    {kBitmap145Id, Kind::kBitmap145, "", 0, 0, 300, 36},
    {kBitmap144Id, Kind::kBitmap144, "", 7, 44, 84, 140},
    {kTitleLine, Kind::kBoldLabel, "Installing", 100, 46, 193, 24},
    {kNoteFirst, Kind::kLabel,
     "The adapter software includes VH Diagnostics, a program that shows the live data and "
     "the fault codes of the truck's J1939 and J1587 networks.",
     100, 78, 193, 40},
    {kNoteSecond, Kind::kLabel,
     "When setup has finished, start VH Diagnostics from the programs menu to check that "
     "the adapter talks to the truck.",
     100, 124, 193, 40},
};
constexpr Size kOwnedSize{300, 192};

// Right and bottom lie one past the last pixel, unlike QRect's own: x 7 and width 10 give right
// 17, where QRect::right() is 16.
Rect RectOf(const QWidget* w) {
  const QRect g = w->geometry();
  return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

QRect ToQRect(Rect r) {
  return QRect(r.left, r.top, r.Width(), r.Height());
}

QImage ToImage(const Picture& picture) {
  const int w = picture.width;
  const int h = picture.height;
  if (picture.bitCount == 24) {
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y) {
      // QImage rows run from the top, so a bottom-up picture is read from its last row: with h =
      // 3, y = 0 reads stored row 2.
      const std::uint8_t* row = picture.bits + picture.stride * (picture.bottomUp ? h - 1 - y : y);
      auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
      // The stored bytes run blue, green, red, while qRgb takes red first.
      for (int x = 0; x < w; ++x) out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    return image;
  }
  // A palette picture keeps its colour table (palette realisation has no
  // meaning on today's displays).
  QImage image(w, h, QImage::Format_Indexed8);
  QList<QRgb> table(picture.palette.begin(), picture.palette.end());
  image.setColorTable(table);
  const int colours = static_cast<int>(table.size());
  const int bits = picture.bitCount;
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* row = picture.bits + picture.stride * (picture.bottomUp ? h - 1 - y : y);
    uchar* out = image.scanLine(y);
    for (int x = 0; x < w; ++x) {
      int index = 0;
      if (bits == 8) {
        index = row[x];
      } else if (bits == 4) {
        // The left pixel of a pair is in the high half of the byte: 0x3A gives 3 for x = 0 and 10
        // for x = 1.
        index = (row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 0xF;
      } else {
        // The leftmost pixel is the top bit. For x = 10 this reads byte 1 and shifts it by 5.
        index = (row[x / 8] >> (7 - x % 8)) & 1;
      }
      // An index beyond a short colour table takes the first colour.
      out[x] = static_cast<uchar>(index < colours ? index : 0);
    }
  }
  return image;
}

// The window is the parent of each control, so Qt deletes them with it. Geometry, font and style
// are set later, by Build and WidenAndStyle.
QWidget* MakeControl(const ControlPlan& plan, ProgressWindow* window) {
  switch (plan.kind) {
    case Kind::kLabel:
    case Kind::kBoldLabel: {
      auto* label = new QLabel(QString::fromUtf8(plan.text), window);
      label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      // SetStatus fits the status to the label's width itself, so that label must not wrap it
      // again; newlines in the text still start new lines.
      label->setWordWrap(plan.id != kStatusText && plan.id != kEngineLabel);
      // Without this a text holding something like "<b>" could be taken for markup.
      label->setTextFormat(Qt::PlainText);
      return label;
    }
    case Kind::kGroup:
      return new QGroupBox(QString::fromUtf8(plan.text), window);
    case Kind::kButton:
    case Kind::kDisabledButton: {
      auto* button = new QPushButton(QString::fromUtf8(plan.text), window);
      // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then
      // press one.
      button->setAutoDefault(false);
      button->setEnabled(plan.kind == Kind::kButton);
      // Command gets no id, so the callback can't tell which button was pressed. Back and Next are
      // connected too, but stay silent to the user while disabled.
      QObject::connect(button, &QPushButton::clicked, window, &ProgressWindow::Command);
      return button;
    }
    case Kind::kHidden:
      return new QWidget(window);
    case Kind::kBitmap144:
    case Kind::kBitmap145:
      break;
  }
  return new QLabel(window);  // the picture comes at its final size, once widened
}

}  // namespace

// The owner becomes the parent only when owned is set; otherwise the dialog is top-level even if
// an owner was passed. The animation is held by reference and must outlive the window. The timer
// is only prepared here; StartAnimation starts it.
ProgressWindow::ProgressWindow(bool owned, QWidget* owner, const char* iconSource,
                               StripAnimation& animation, std::function<void()> onButton)
    : QDialog(owned ? owner : nullptr), animation_(animation), onButton_(std::move(onButton)) {
  setWindowTitle(QStringLiteral("Setup Progress"));
  engineIcon_ = EngineIcon(iconSource);
  // ComposeStrip looks icons up with at(), which throws for a missing id, so the whole range is
  // loaded up front.
  for (int id = kPluginIcon; id <= kLastIcon; ++id) icons_.emplace(id, PluginIcon(id));
  Build(owned);
  timer_.setInterval(kTickMs);
  connect(&timer_, &QTimer::timeout, this, &ProgressWindow::OnTimer);
  // The strip's frame and the dialog base units, for a host or test that
  // looks at the strip.
  setProperty("frame", animation_.Frame());
}

ProgressWindow::~ProgressWindow() {
  timer_.stop();
}

// ChooseFont must come first: the base units that DialogX and DialogY get here are 0 until it has
// run.
void ProgressWindow::Build(bool owned) {
  const QFont dialogFont = ChooseFont(owned);
  const Size size = owned ? kOwnedSize : kUnownedSize;
  const auto* begin = owned ? std::begin(kOwned) : std::begin(kUnowned);
  const auto* end = owned ? std::end(kOwned) : std::end(kUnowned);
  for (const ControlPlan* plan = begin; plan != end; ++plan) {
    QWidget* control = MakeControl(*plan, this);
    // Gives names such as "control2", by which the host program finds widgets with findChild.
    control->setObjectName(QStringLiteral("control%1").arg(plan->id));
    control->setGeometry(QRect(DialogX(plan->x, baseX_), DialogY(plan->y, baseY_),
                               DialogX(plan->w, baseX_), DialogY(plan->h, baseY_)));
    controls_.emplace(plan->id, control);
  }
  WidenAndStyle(size, dialogFont);
  RecordPaintedPlaces();
}

QFont ProgressWindow::ChooseFont(bool owned) {
  const QFont dialogFont(owned ? QStringLiteral("Arial") : QStringLiteral("MS Sans Serif"), 8);
  setFont(dialogFont);
  // Dialog base units from the font actually used, so the layout follows it.
  const QFontMetrics metrics(dialogFont);
  const int average = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The 52 letters' width divided by 26 is twice the average letter width; adding 1 before halving
  // rounds to nearest. A width of 338 gives 13, then 14 / 2 = 7. The minimum of 1 keeps the layout
  // from collapsing.
  baseX_ = std::max(1, (average / 26 + 1) / 2);
  baseY_ = std::max(1, metrics.height());
  setProperty("baseUnits", QSize(baseX_, baseY_));
  return dialogFont;
}

// Must run just once per window, because it widens the geometry the controls have at that moment;
// a second run would widen them again.
void ProgressWindow::WidenAndStyle(Size size, const QFont& dialogFont) {
  QFont light = dialogFont;
  light.setWeight(QFont::Weight(300));
  QFont bold = dialogFont;
  bold.setWeight(QFont::Weight(700));
  // The window and every control grow by a sixth of their left and right
  // coordinates; the light font on every control, the bold one on the title line.
  const Rect window = Widen({0, 0, DialogX(size.width, baseX_), DialogY(size.height, baseY_)});
  setFixedSize(window.Width(), window.Height());
  // The classic style: its group boxes are frames only and do not cover the
  // bars the window paints inside them.
  if (QStyle* classic = QStyleFactory::create(QStringLiteral("Windows"))) {
    // QWidget::setStyle doesn't take ownership, so the dialog is made the style's parent to free
    // it.
    classic->setParent(this);
    setStyle(classic);
    // A style set on a widget doesn't pass to its children, so each control gets it too.
    for (auto& [id, control] : controls_) control->setStyle(classic);
  }
  for (auto& [id, control] : controls_) {
    control->setGeometry(ToQRect(Widen(RectOf(control))));
    control->setFont(id == kTitleLine ? bold : light);
  }
  // The unowned layout has neither bitmap label; Control then returns null, qobject_cast passes
  // that on, and the step is skipped.
  if (auto* side = qobject_cast<QLabel*>(Control(kBitmap144Id))) {
    side->setPixmap(QPixmap::fromImage(Bitmap144(side->size())));
  }
  if (auto* banner = qobject_cast<QLabel*>(Control(kBitmap145Id))) {
    banner->setPixmap(QPixmap::fromImage(Bitmap145(banner->size())));
  }
}

// Needs the widened geometry. Places that the layout lacks stay unset, which is how paintEvent
// knows to skip them in the owned layout.
void ProgressWindow::RecordPaintedPlaces() {
  if (QWidget* bar = Control(kCurrentBar)) currentBar_ = MakeBarRecord(RectOf(bar));
  if (QWidget* bar = Control(kAllBar)) allBar_ = MakeBarRecord(RectOf(bar));
  if (QWidget* strip = Control(kStrip)) {
    stripRect_ = RectOf(strip);
    // The strip is one pixel wider and taller than its placeholder. StripWidget's geometry and
    // ComposeStrip's image both use this enlarged size, so they agree.
    ++stripRect_.right;
    ++stripRect_.bottom;
    hasStrip_ = true;
  }
  if (QWidget* area = Control(kPictureArea)) pictureCorner_ = Point{area->x(), area->y()};
  // Hidden widgets keep their geometry, which paintEvent still reads for the bar edges and the
  // separator. Hiding them explicitly also keeps them hidden when the dialog is shown.
  for (int id : {kSeparator, kCurrentBar, kAllBar, kPictureArea, kStrip}) {
    if (QWidget* control = Control(id)) control->hide();
  }
}

// Null means that the current layout has no such control; callers have to test for it.
QWidget* ProgressWindow::Control(int id) const {
  const auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second;
}

void ProgressWindow::Command() {
  if (onButton_) onButton_();
}

void ProgressWindow::reject() {
  Command();
}

void ProgressWindow::closeEvent(QCloseEvent* event) {
  // Ignoring the event keeps the window open. QDialog's own handler isn't called, because it would
  // call reject and report the press twice.
  event->ignore();
  Command();
}

// An unknown id or a control of another type is silently left alone, since each cast then gives
// null.
void ProgressWindow::SetControlText(int id, const QString& text) {
  QWidget* control = Control(id);
  if (auto* label = qobject_cast<QLabel*>(control)) {
    label->setText(text);
  } else if (auto* group = qobject_cast<QGroupBox*>(control)) {
    group->setTitle(text);
  } else if (auto* button = qobject_cast<QPushButton*>(control)) {
    button->setText(text);
  }
}

void ProgressWindow::SetStatus(const QString& status) {
  auto* label = qobject_cast<QLabel*>(Control(kStatusText));
  if (label == nullptr) return;
  // Measures with the label's own font, the light one set by WidenAndStyle, so that the shortened
  // text fits as it will be drawn.
  const QFontMetrics metrics(label->font());
  const std::u32string shortened =
      ShortenPath(status.toStdU32String(), label->width(), [&](const std::u32string& text) {
        return metrics.horizontalAdvance(QString::fromStdU32String(text));
      });
  label->setText(QString::fromStdU32String(shortened));
}

// No picture gives a null image, and paintEvent then draws neither picture nor frame, whatever the
// colour.
void ProgressWindow::SetPicture(const std::optional<Picture>& picture, std::uint32_t frameColour) {
  frameColour_ = frameColour;
  picture_ = picture ? ToImage(*picture) : QImage();
  update();
}

void ProgressWindow::SetAllBar(int value) {
  if (value == allValue_) return;
  allValue_ = value;
  update();
}

void ProgressWindow::StartAnimation() {
  // Only the destructor stops the timer, so this test also guarantees that a second call never
  // creates a second StripWidget.
  if (!hasStrip_ || timer_.isActive()) return;
  strip_ = new StripWidget(this);
  strip_->setObjectName(QStringLiteral("AnimateWindow"));
  strip_->setGeometry(ToQRect(stripRect_));
  // A child added to a window that is already visible stays hidden until it is shown itself.
  strip_->show();
  timer_.start();
}

void ProgressWindow::OnTimer() {
  // The animation has to advance first: the property below and the repaint both read the new
  // Frame().
  const StripAnimation::Tick tick = animation_.OnTimer();
  setProperty("frame", animation_.Frame());
  if (strip_ == nullptr) return;
  if (tick.hideStrip) strip_->hide();
  if (tick.showStrip) strip_->show();
  strip_->repaint();
}

// Positions are relative to the strip's corner, so one image serves StripWidget at 0, 0 and
// paintEvent at stripRect_. The moving icon is drawn last and so passes over the two fixed ones.
QImage ProgressWindow::ComposeStrip() const {
  QImage strip(stripRect_.Width(), stripRect_.Height(), QImage::Format_RGB32);
  strip.fill(Qt::white);
  QPainter p(&strip);
  auto draw = [&](const QImage& icon, Point at) {
    if (!icon.isNull()) p.drawImage(DialogX(at.x, baseX_), DialogY(at.y, baseY_), icon);
  };
  draw(engineIcon_, kEngineIconAt);
  draw(icons_.at(kPluginIcon), kPluginIconAt);
  const int frame = animation_.Frame();
  draw(icons_.at(MovingIcon(frame)), PathPosition(frame));
  return strip;
}

void ProgressWindow::PaintBar(QPainter& p, const std::optional<BarRecord>& bar, int value) {
  if (!bar) return;
  // The qualifier picks the namespace's function, which works out the rectangles; a plain PaintBar
  // would find this member instead.
  const BarPaint paint = stepview::PaintBar(*bar, value);
  const QColor highlight = palette().color(QPalette::Highlight);
  for (const Rect& segment : paint.segments) p.fillRect(ToQRect(segment), highlight);
  if (paint.white.Width() > 0) p.fillRect(ToQRect(paint.white), Qt::white);
}

void ProgressWindow::paintEvent(QPaintEvent* event) {
  QDialog::paintEvent(event);
  QPainter p(this);
  if (!picture_.isNull() && pictureCorner_) {
    const Point margin = PictureMargins({picture_.width(), picture_.height()},
                                        {DialogX(100, baseX_), DialogY(100, baseY_)});
    // The margin counts on both sides: a 48 x 64 picture with margins 4 and 2 gets a 56 x 68
    // frame, and is drawn 4 right and 2 down from its corner.
    const QRect frame(pictureCorner_->x, pictureCorner_->y, picture_.width() + 2 * margin.x,
                      picture_.height() + 2 * margin.y);
    if ((margin.x != 0 || margin.y != 0) && frameColour_ != 0) {
      // Red is in the low byte: 0x00C08040 means red 0x40, green 0x80, blue 0xC0. A colour of 0
      // means no fill, not black.
      p.fillRect(frame, QColor(frameColour_ & 0xFF, (frameColour_ >> 8) & 0xFF,
                               (frameColour_ >> 16) & 0xFF));
    }
    p.drawImage(frame.x() + margin.x, frame.y() + margin.y, picture_);
    // A one-pixel edge around the frame: grey above and left, white below and right.
    p.setPen(QColor(0x80, 0x80, 0x80));
    // QRect's right() and bottom() are the last pixels inside, so adding 1 lands just outside the
    // frame. The white lines come later and take the top right and bottom left corners.
    p.drawLine(frame.left() - 1, frame.top() - 1, frame.right() + 1, frame.top() - 1);
    p.drawLine(frame.left() - 1, frame.top() - 1, frame.left() - 1, frame.bottom() + 1);
    p.setPen(Qt::white);
    p.drawLine(frame.left() - 1, frame.bottom() + 1, frame.right() + 1, frame.bottom() + 1);
    p.drawLine(frame.right() + 1, frame.top() - 1, frame.right() + 1, frame.bottom() + 1);
  }
  PaintBar(p, currentBar_, currentValue_);
  PaintBar(p, allBar_, allValue_);
  // Only until the animation starts; from then on StripWidget lies over this place and draws the
  // strip.
  if (hasStrip_ && !timer_.isActive()) p.drawImage(stripRect_.left, stripRect_.top, ComposeStrip());
  for (int id : {kCurrentBar, kAllBar}) {
    const QWidget* control = Control(id);
    if (control == nullptr) continue;
    // A sunken edge: shadow and dark shadow above and left, light below and right.
    const QRect r = control->geometry();
    const QPalette& pal = palette();
    auto edge = [&](const QRect& box, const QColor& topLeft, const QColor& bottomRight) {
      p.setPen(topLeft);
      p.drawLine(box.topLeft(), box.topRight());
      p.drawLine(box.topLeft(), box.bottomLeft());
      p.setPen(bottomRight);
      p.drawLine(box.bottomLeft(), box.bottomRight());
      p.drawLine(box.topRight(), box.bottomRight());
    };
    edge(r, pal.color(QPalette::Dark), pal.color(QPalette::Light));
    // A second ring one pixel further in. Both rings are drawn after the bars, so the edge stays
    // on top of their fill.
    edge(r.adjusted(1, 1, -1, -1), pal.color(QPalette::Shadow), pal.color(QPalette::Midlight));
  }
  if (const QWidget* separator = Control(kSeparator)) {
    const QRect r = separator->geometry();
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(r.left() + 1, r.top(), r.right() - 1, r.top());
    p.setPen(palette().color(QPalette::Base));
    p.drawLine(r.left() + 1, r.top() + 1, r.right() - 1, r.top() + 1);
  }
}

StripWidget::StripWidget(ProgressWindow* window) : QWidget(window), window_(window) {
  // Promises Qt that paintEvent covers the whole widget. That holds because the composed strip has
  // the size given to the widget in StartAnimation; a smaller image would leave stale pixels.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void StripWidget::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawImage(0, 0, window_->ComposeStrip());
}

}  // namespace qbx::stepview
