#pragma once
// The progress window's rules without Qt: placement, texts, the bars, the icon
// strip's frames and the picture record. The Qt window (StepView32a) draws
// what these compute.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "qbx/stepview/stepview.h"

namespace qbx::stepview {

// A rectangle the Windows way: right and bottom lie just outside.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Control ids of the two layouts.
enum Control : int {
  kCancelButton = 2,
  kNextButton = 3,
  kBackButton = 4,
  kAllBar = 1002,
  kCurrentBar = 1003,
  kStrip = 1005,
  kSeparator = 1006,
  kPictureArea = 1007,
  kAllGroup = 1008,
  kCurrentGroup = 1009,
  kTitleLine = 1011,
  kNoteFirst = 1012,
  kNoteSecond = 1013,
  kEngineLabel = 1014,
  kStatusText = 3829,
};

// Which control each text-table entry names.
struct TextSlot {
  int entry;
  int control;
};
inline constexpr std::array<TextSlot, 5> kTextSlots = {{
    {kStepViewTextCancel, kCancelButton},
    {kStepViewTextCurrent, kCurrentGroup},
    {kStepViewTextAll, kAllGroup},
    {kStepViewTextNext, kNextButton},
    {kStepViewTextBack, kBackButton},
}};

// The window's place for a position code (low four bits): a 3 x 3 grid of
// quarter points of the owner's client size, kept inside it, never negative.
// The result is used as screen coordinates, not offset by the owner's place.
Point Placement(int positionCode, Size ownerClient, Size window);

// Left and right each grow by a sixth of themselves; top and bottom stay.
Rect Widen(Rect r);

// Measures a text in the status control's font, in pixels.
using MeasureFn = std::function<int(const std::u32string&)>;

// Fits the part after the first line break (or the whole text) into width
// pixels by cutting folders after the path's first backslash, then characters
// at its end; the first line stays. Stops when nothing more can be cut.
std::u32string ShortenPath(const std::u32string& text, int width, const MeasureFn& measure);

// The title while minimised: "50% Title" for progress 505.
std::string MinimisedTitle(int progress, const std::string& savedTitle);

// The value of %APPTITLE% among the host's variables: names compared exactly
// within each entry's width, the value read within its width. nullopt when
// absent or empty.
std::optional<std::string> LookUpAppTitle(const InstallerHostRecord& host);

// The texts of the text table: control id and text, in table order; null
// entries are left out.
std::vector<std::pair<int, std::string>> TableTexts(const char* const* table);

// The first line of the window: with the version of VH121032, or the line
// saying there is none.
std::string VersionLine(const std::optional<std::string>& version);

// FileVersion of <folder>\NativeDrivers\VH121032.dll by its first translation.
std::optional<std::string> ReadDriverVersion(const std::string& folder);

// A segmented bar: inner area (the control shrunk by a pixel on each side),
// segment height and width and the number of whole segments.
struct BarRecord {
  Rect inner;
  int h = 0;
  int w = 0;
  int c = 0;
};
BarRecord MakeBarRecord(Rect control);

// What a bar with value v (0 to 1000) paints: the segments in the highlight
// colour and the white rest.
struct BarPaint {
  std::vector<Rect> segments;
  Rect white;
};
BarPaint PaintBar(const BarRecord& bar, int value);

// The icon strip: frames 0 to 20 on a path in dialog units.
inline constexpr int kFrameCount = 21;
inline constexpr int kFirstFrame = 1;
inline constexpr int kEngineIcon = 108;
inline constexpr int kPluginIcon = 111;
inline constexpr int kLastIcon = 131;
inline constexpr int kTickMs = 150;
Point PathPosition(int frame);
int MovingIcon(int frame);
inline constexpr Point kEngineIconAt{0, 8};
inline constexpr Point kPluginIconAt{113, 8};

// The strip's flags and frame. The timer's tick says what the strip does.
class StripAnimation {
 public:
  struct Tick {
    bool hideStrip = false;
    bool showStrip = false;
  };
  int Frame() const { return frame_; }
  bool Paused() const { return paused_; }
  bool Hidden() const { return hidden_; }
  void SetPaused(bool paused) { paused_ = paused; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  void RequestShowStrip() { showStrip_ = true; }
  void Reset();
  Tick OnTimer();

 private:
  int frame_ = kFirstFrame;
  bool paused_ = false;
  bool hidden_ = true;
  bool showStrip_ = false;
};

// A checked picture record: everything read lies inside the record.
struct Picture {
  int width = 0;
  int height = 0;
  int bitCount = 0;                    // 8 (with palette) or 24
  std::vector<std::uint32_t> palette;  // 0xAARRGGBB, opaque
  const std::uint8_t* bits = nullptr;  // first stored row
  std::size_t stride = 0;              // bytes per row
  bool bottomUp = true;                // the first stored row is the bottom one
};
std::optional<Picture> CheckPicture(const std::uint8_t* record, std::size_t size);

// The picture frame's margins when 100 x 100 dialog units measure p x q pixels.
Point PictureMargins(Size picture, Size hundredUnits);

// Dialog units to pixels with base units bx, by.
inline int DialogX(int x, int bx) {
  return x * bx / 4;
}
inline int DialogY(int y, int by) {
  return y * by / 8;
}

}  // namespace qbx::stepview
