#pragma once
// The progress window: the owned and the unowned layout, their painting and
// the icon strip's timer. The rules it follows come from the core.
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <map>
#include <optional>

#include "qbx/stepview/core.h"

namespace qbx::stepview {

class StripWidget;

class ProgressWindow : public QDialog {
  Q_OBJECT

 public:
  // owner may be null; an owned window is the owner's child window.
  ProgressWindow(bool owned, QWidget* owner, const char* iconSource, StripAnimation& animation,
                 std::function<void()> onButton);
  ~ProgressWindow() override;

  // A press of any button, from a click or from the command message.
  void Command();

  QWidget* Control(int id) const;
  void SetControlText(int id, const QString& text);
  void SetStatus(const QString& status);
  void SetPicture(const std::optional<Picture>& picture, std::uint32_t frameColour);
  void SetAllBar(int value);
  void StartAnimation();
  QImage ComposeStrip() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Escape and the close box send the cancel command, as they do to a
  // dialog on Windows: a press the engine hears of, not a closed window.
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Build's steps: the font and its dialog units, then (once the controls
  // are placed) the widened geometry with the style, then the places the
  // window paints itself.
  void Build(bool owned);
  QFont ChooseFont(bool owned);
  void WidenAndStyle(Size size, const QFont& dialogFont);
  void RecordPaintedPlaces();
  void OnTimer();
  void PaintBar(QPainter& p, const std::optional<BarRecord>& bar, int value);

  StripAnimation& animation_;
  std::function<void()> onButton_;
  std::map<int, QWidget*> controls_;
  int baseX_ = 0;
  int baseY_ = 0;
  QImage engineIcon_;
  std::map<int, QImage> icons_;
  std::optional<BarRecord> currentBar_;
  std::optional<BarRecord> allBar_;
  int currentValue_ = 0;
  int allValue_ = 0;
  Rect stripRect_;
  bool hasStrip_ = false;
  std::optional<Point> pictureCorner_;
  QImage picture_;
  std::uint32_t frameColour_ = 0;
  QTimer timer_;
  StripWidget* strip_ = nullptr;
};

// The strip's own widget while the animation runs: draws the composed strip in
// one piece and never erases its background first.
class StripWidget : public QWidget {
  Q_OBJECT

 public:
  explicit StripWidget(ProgressWindow* window);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ProgressWindow* window_;
};

}  // namespace qbx::stepview
