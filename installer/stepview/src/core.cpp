/*
 * Turns sizes, host data and progress values into rectangles, strings and frame numbers for the
 * window code to apply. PaintBar works on the geometry that MakeBarRecord derives from a control,
 * so the two must agree on segment width and gap. StripAnimation holds the state that outlives a
 * call, and its frame number is what PathPosition and MovingIcon take. Missing host or version
 * data comes back as nullopt or an empty list.
 */
#include "qbx/stepview/core.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "qbx/platform/version_info.h"

namespace qbx::stepview {

// Code 4 with an 800 x 600 owner and a 400 x 200 window is column 1, row 1: x = 800 * 2 / 4 - 200
// = 200, y = 600 * 2 / 4 - 100 = 200. Codes 9 to 15 give rows 3 to 5, which the edge check pulls
// back up.
Point Placement(int positionCode, Size ownerClient, Size window) {
  const int p = positionCode & 0xF;
  const int column = p % 3;
  const int row = p / 3;
  int x = ownerClient.width * (column + 1) / 4 - window.width / 2;
  int y = ownerClient.height * (row + 1) / 4 - window.height / 2;
  if (x + window.width > ownerClient.width) x = ownerClient.width - window.width;
  if (y + window.height > ownerClient.height) y = ownerClient.height - window.height;
  // Comes last, so a window larger than the owner starts at 0 and sticks out on the right or
  // below.
  return {std::max(x, 0), std::max(y, 0)};
}

Rect Widen(Rect r) {
  r.left += r.left / 6;
  r.right += r.right / 6;
  return r;
}

std::u32string ShortenPath(const std::u32string& text, int width, const MeasureFn& measure) {
  std::size_t partStart = 0;
  const std::size_t lineEnd = text.find_first_of(U"\r\n");
  if (lineEnd != std::u32string::npos) {
    partStart = text.find_first_not_of(U"\r\n", lineEnd);
    if (partStart == std::u32string::npos) partStart = text.size();
  }
  const std::u32string part = text.substr(partStart);
  if (measure(part) < width) return text;

  std::u32string copy = part.substr(0, 255);
  const std::size_t backslash = copy.find(U'\\');
  const std::size_t start = backslash == std::u32string::npos ? copy.size() : backslash + 1;
  static constexpr std::u32string_view kDots = U"...";
  static constexpr std::u32string_view kDotsStep = U"...\\";
  // Each pass shortens the copy by at least one character, so the loop ends.
  // "C:\Windows\System\a.sys" becomes "C:\...\System\a.sys", then "C:\...\a.sys", then
  // "C:\...\a...".
  while (measure(copy) >= width) {
    // Cuts at the end may have reached the start of the folders.
    const std::size_t s = std::min(start, copy.size());
    std::size_t from = s;
    if (copy.compare(s, kDotsStep.size(), kDotsStep) == 0) from = s + kDotsStep.size();
    const std::size_t next = copy.find(U'\\', from);
    // A folder name of three characters or fewer is not replaced: "..." would not make it shorter
    // and the loop could spin.
    if (next != std::u32string::npos && next > s + 3) {
      copy.replace(s, next - s, kDots);
    } else if (copy.size() > kDots.size()) {
      // Four characters go and three dots come, a net loss of one.
      copy.replace(copy.size() - std::min<std::size_t>(4, copy.size()), 4, kDots);
    } else {
      break;  // nothing left to cut: a control narrower than "..."
    }
  }
  return text.substr(0, partStart) + copy;
}

// Tenths are dropped, so 999 still reads "99%".
std::string MinimisedTitle(int progress, const std::string& savedTitle) {
  return std::to_string(progress / 10) + "% " + savedTitle;
}

std::optional<std::string> LookUpAppTitle(const InstallerHostRecord& host) {
  static constexpr std::string_view kName = "%APPTITLE%";
  if (host.names == nullptr || host.values == nullptr || host.nameWidth == 0 ||
      host.valueWidth == 0) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < host.variableCount; ++i) {
    // An entry as wide as its field carries no NUL: read within the width.
    const char* name = host.names + i * host.nameWidth;
    if (std::string_view(name, strnlen(name, host.nameWidth)) != kName) continue;
    const char* value = host.values + i * host.valueWidth;
    std::string text(value, strnlen(value, host.valueWidth));
    // The first matching name decides; a later duplicate is not tried when its value is empty.
    if (text.empty()) return std::nullopt;
    return text;
  }
  return std::nullopt;
}

std::vector<std::pair<int, std::string>> TableTexts(const char* const* table) {
  std::vector<std::pair<int, std::string>> texts;
  if (table == nullptr) return texts;
  for (const TextSlot& slot : kTextSlots) {
    if (table[slot.entry] != nullptr) texts.emplace_back(slot.control, table[slot.entry]);
  }
  return texts;
}

std::string VersionLine(const std::optional<std::string>& version) {
  static constexpr const char* kLead =
      "Installing QBX Altair, QBX Rigel, and QBX Sirius Series Driver ";
  if (!version) return std::string(kLead) + "No Version Number Available\n";
  return std::string(kLead) + "Version " + *version + "\n";
}

std::optional<std::string> ReadDriverVersion(const std::string& folder) {
  const auto info = plat::ReadVersionInfo(folder + "\\NativeDrivers\\VH121032.dll");
  if (!info) return std::nullopt;
  const auto translations = info->QueryTranslations("\\VarFileInfo\\Translation");
  if (!translations || translations->empty()) return std::nullopt;
  // Language 0x0409 with code page 0x04B0 gives "\StringFileInfo\040904B0\FileVersion".
  char query[64];
  std::snprintf(query, sizeof query, "\\StringFileInfo\\%04X%04X\\FileVersion",
                translations->front().language, translations->front().codePage);
  auto version = info->QueryString(query);
  if (!version || version->empty()) return std::nullopt;
  if (version->size() > 499) version->resize(499);
  return version;
}

// A 202 x 22 control has a 200 x 20 inner area: h = 18, w = 12, and c = 199 / 14 = 14, each
// segment taking its width plus a gap of 2.
BarRecord MakeBarRecord(Rect control) {
  BarRecord bar;
  bar.inner = {control.left + 1, control.top + 1, control.right - 1, control.bottom - 1};
  const int innerHeight = bar.inner.Height();
  bar.h = innerHeight > 20 ? innerHeight - 3 : innerHeight - 2;
  bar.w = 2 * bar.h / 3;
  bar.c = (bar.inner.Width() - 1) / (bar.w + 2);
  return bar;
}

BarPaint PaintBar(const BarRecord& bar, int value) {
  BarPaint paint;
  const Rect& in = bar.inner;
  paint.white = in;
  // A narrow or missing control has no whole segment: white only, and no
  // division by the segment count.
  if (bar.c <= 0 || bar.w <= 0) return paint;
  const int v = std::clamp(value, 0, 1000);
  const int step = 1000 / bar.c;
  int drawn = 0;
  // With 14 segments step is 71: value 1 draws one segment, 500 draws 8 (7 * 71 = 497 is passed),
  // and 1000 draws 15, one past the whole segments, because 14 * 71 is only 994.
  if (v > 0) {
    drawn = 1;
    while (drawn <= bar.c && v > drawn * step) ++drawn;
  }
  auto segmentLeft = [&](int i) { return in.left + 2 + i * (bar.w + 2); };
  for (int i = 0; i < drawn; ++i) {
    Rect seg{segmentLeft(i), in.top + 3, segmentLeft(i) + bar.w, in.bottom - 3};
    if (i == bar.c) seg.right = in.right - 3;  // the one after the last whole segment
    // Drops the extra segment when the space left over is too narrow, and all segments of a bar
    // too low to hold them.
    if (seg.right > seg.left && seg.bottom > seg.top) paint.segments.push_back(seg);
  }
  if (drawn > 0)
    paint.white.left = std::min(drawn > bar.c ? in.right : segmentLeft(drawn), in.right);
  return paint;
}

namespace {
constexpr std::array<Point, kFrameCount> kPath = {{
    {113, 8}, {14, 6}, {18, 6}, {24, 6},  {32, 1},  {38, 0},  {46, 0},
    {52, 0},  {55, 0}, {59, 0}, {63, 0},  {68, 0},  {74, 0},  {79, 0},
    {85, 0},  {90, 0}, {97, 0}, {101, 3}, {107, 6}, {113, 8}, {113, 8},
}};
}  // namespace

Point PathPosition(int frame) {
  return kPath[static_cast<std::size_t>(frame >= 0 && frame < kFrameCount ? frame : 0)];
}

// Frame 1 shows icon 112 and frame 20 icon 131; frame 0 falls to the same last icon.
int MovingIcon(int frame) {
  return frame >= 1 && frame < kFrameCount ? kPluginIcon + frame : kLastIcon;
}

void StripAnimation::Reset() {
  *this = StripAnimation();
}

// The frame stands still while hidden or paused and wraps from 20 to 0. A show request is reported
// by one tick and then cleared.
StripAnimation::Tick StripAnimation::OnTimer() {
  Tick tick;
  if (hidden_) {
    tick.hideStrip = true;
  } else if (!paused_) {
    ++frame_;
  }
  if (showStrip_) {
    tick.showStrip = true;
    showStrip_ = false;
  }
  if (frame_ >= kFrameCount) frame_ = 0;
  return tick;
}

}  // namespace qbx::stepview
