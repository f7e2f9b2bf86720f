/*
 * Checks the logic of the step view that needs no widget, from window placement and text
 * shortening to bar geometry, strip animation and picture validation. Table-driven tests run
 * literal cases through one loop and print the case's own label on failure. Inputs that are read
 * as raw memory are built in buffers without spare bytes, so the bounds of the reader are tested
 * along with its answer. The bar tests pass the result of MakeBarRecord on to PaintBar, as
 * painting does. The animation test is one long sequence: its frame numbers depend on how many
 * OnTimer calls came before.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host_record.h"
#include "qbx/platform/library.h"
#include "qbx/stepview/core.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::stepview {
namespace {

// Rows fill these members by position. Owner and window share a type, so changing their order here
// would swap them in the table without a compile error.
struct PlacementCase {
  const char* what;
  int code;
  Size owner;
  Size window;
  Point expected;
};

// The expected points fit a grid that puts the window's centre on quarter points of the owner.
// Code 8 takes three quarters of 800 and 600, which is 600 and 450, less half the window, giving
// 500 and 400. The result is then held between 0 and owner minus window: for the 300 by 200 owner,
// 225 - 100 = 125 comes down to 100. Code 9 lies a row further down, where 600 - 50 = 550 comes
// down to 500.
TEST(StepViewPlacement, GridClampsAndNegatives) {
  const PlacementCase cases[] = {
      {"4 centres", 4, {800, 600}, {200, 100}, {300, 250}},
      {"0 upper-left quarter point", 0, {800, 600}, {200, 100}, {100, 100}},
      {"20 has low bits 4", 20, {800, 600}, {200, 100}, {300, 250}},
      {"8 lower-right quarter point", 8, {800, 600}, {200, 100}, {500, 400}},
      {"clamped at the right edge", 8, {300, 200}, {200, 100}, {100, 100}},
      {"9 lands on the bottom edge", 9, {800, 600}, {200, 100}, {100, 500}},
      {"a window larger than the owner goes to 0", 4, {100, 80}, {200, 100}, {0, 0}},
      {"no owner size", 4, {0, 0}, {200, 100}, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Placement(c.code, c.owner, c.window), c.expected) << c.what;
  }
}

// The expected edges are the old ones times 7 / 6, rounded down: 421 gives 2947 / 6 = 491 and 11
// gives 77 / 6 = 12. Left is scaled too, so a rectangle away from 0 also moves right. Top and
// bottom stay.
TEST(StepViewWiden, LeftAndRightGrowByASixth) {
  EXPECT_EQ(Widen({60, 10, 120, 50}), (Rect{70, 10, 140, 50}));
  EXPECT_EQ(Widen({0, 0, 421, 300}), (Rect{0, 0, 491, 300}));
  EXPECT_EQ(Widen({5, 3, 11, 9}), (Rect{5, 3, 12, 9}));  // integer division
}

// Seven pixels per character: widths are exact.
int Measure7(const std::u32string& text) {
  return 7 * static_cast<int>(text.size());
}

// The width is in the units of Measure7, so a row can be checked by counting characters and
// multiplying by 7.
struct ShortenCase {
  const char* what;
  std::u32string text;
  int width;
  std::u32string expected;
};

// A text fits only when it measures less than the width, so 39 characters need 274, not 273. At
// 160 the result has 22 characters, 154 wide; keeping Vendor would make 29, or 203. At 80 no
// folder is left to drop, and characters go from the end until 11 remain, 77 wide. The three dots
// measure 21 and are the shortest result, which is why widths of 10 and 0 still end.
TEST(StepViewShortenPath, CutsFoldersThenCharactersAndEnds) {
  const std::u32string path = U"C:\\Program Files\\Vendor\\Folder\\file.dll";  // 39 characters
  const ShortenCase cases[] = {
      {"fits: unchanged", path, 7 * 39 + 1, path},
      {"as wide as the control: cut", path, 7 * 39, U"C:\\...\\Vendor\\Folder\\file.dll"},
      {"one folder after another", path, 160, U"C:\\...\\Folder\\file.dll"},
      {"down to the file", path, 110, U"C:\\...\\file.dll"},
      {"then characters at the end", path, 80, U"C:\\...\\f..."},
      {"a control narrower than \"...\" ends the loop", path, 10, U"..."},
      {"a control of no width", path, 0, U"..."},
      {"the first line stays", U"Copying file:\r\n" + path, 160,
       U"Copying file:\r\nC:\\...\\Folder\\file.dll"},
      {"several line breaks stay", U"A\n\r\n" + path, 110, U"A\n\r\nC:\\...\\file.dll"},
      {"no backslash: cut at the end", U"abcdefghij", 50, U"abcd..."},
      {"cuts at the end pass the first backslash", U"abcdefgh\\x", 50, U"abcd..."},
      {"a first line alone is measured as the part", U"abcdefghij\n", 50, U"abcdefghij\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShortenPath(c.text, c.width, Measure7), c.expected) << c.what;
  }
}

// The 300 characters measure 2100, more than 1820, so the copying path is taken. Its 255
// characters measure 1785 and fit, hence no dots at the end.
TEST(StepViewShortenPath, TheCopyKeepsAtMost255Characters) {
  const std::u32string longPart(300, U'x');
  EXPECT_EQ(ShortenPath(longPart, 7 * 260, Measure7), std::u32string(255, U'x'));
  // A part that fits is not copied at all.
  EXPECT_EQ(ShortenPath(longPart, 7 * 301, Measure7), longPart);
}

// Progress counts in thousandths and is divided by ten, rounding down: 505 shows 50 and 9 shows 0.
// An empty title still leaves the space after the percent sign.
TEST(StepViewTitle, MinimisedTitleShowsWholePercent) {
  EXPECT_EQ(MinimisedTitle(505, "Setup"), "50% Setup");
  EXPECT_EQ(MinimisedTitle(1000, "Setup"), "100% Setup");
  EXPECT_EQ(MinimisedTitle(9, ""), "0% ");
}

// Entries in buffers of their exact size, so a read past an entry lands
// outside the allocation (caught under AddressSanitizer).
struct Variables {
  std::vector<char> names;
  std::vector<char> values;
  // Points into the two vectors above, so a copy of this struct would still refer to the buffers
  // of the original.
  InstallerHostRecord record{};
  // Needs at least as many values as names, because both are read with the same index.
  Variables(std::vector<std::string> n, std::vector<std::string> v, std::uint16_t nw,
            std::uint16_t vw)
      : names(n.size() * nw, '\0'), values(v.size() * vw, '\0') {
    // Entry i starts at i times the field width. A shorter text is followed by the zeros of the
    // initial fill, while one as long as its field or longer has no terminator: a width of 9
    // stores %APPTITLE without its last percent sign.
    for (std::size_t i = 0; i < n.size(); ++i) {
      std::memcpy(names.data() + i * nw, n[i].data(), std::min<std::size_t>(nw, n[i].size()));
      std::memcpy(values.data() + i * vw, v[i].data(), std::min<std::size_t>(vw, v[i].size()));
    }
    record.size = sizeof record;
    record.names = names.data();
    record.values = values.data();
    record.nameWidth = nw;
    record.valueWidth = vw;
    record.variableCount = static_cast<std::uint16_t>(n.size());
  }
};

// The name has to match in full, in case and with both percent signs, and an empty value counts as
// absent. The 10 and 8 wide fields are filled to the last byte, so the lookup must stop at the
// width and not search for a terminator.
TEST(StepViewAppTitle, ExactNameWithinEachEntrysWidth) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::uint16_t nameWidth, valueWidth;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"found after another",
       {"%MAINDIR%", "%APPTITLE%"},
       {"/opt", "QBX Setup"},
       16,
       32,
       "QBX Setup"},
      {"absent", {"%MAINDIR%"}, {"/opt"}, 16, 32, std::nullopt},
      {"case differs", {"%apptitle%"}, {"QBX"}, 16, 32, std::nullopt},
      {"without percent signs", {"APPTITLE"}, {"QBX"}, 16, 32, std::nullopt},
      {"a longer name", {"%APPTITLE%X"}, {"QBX"}, 16, 32, std::nullopt},
      {"empty value", {"%APPTITLE%"}, {""}, 16, 32, std::nullopt},
      {"entries as wide as their fields (no NUL)", {"%APPTITLE%"}, {"ABCDEFGH"}, 10, 8, "ABCDEFGH"},
      {"a name cut by its field", {"%APPTITLE%"}, {"QBX"}, 9, 8, std::nullopt},
      {"zero widths", {}, {}, 0, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    Variables v(c.names, c.values, c.nameWidth, c.valueWidth);
    EXPECT_EQ(LookUpAppTitle(v.record), c.expected) << c.what;
  }
}

// Null entries are left out of the result, so four filled slots give four pairs. The comparison
// covers their order as well, which follows the table index.
TEST(StepViewTexts, TableEntriesMapToTheirControls) {
  std::vector<const char*> table(kStepViewTextTableSize, nullptr);
  table[28] = "Abort";
  table[47] = "This file";
  table[48] = "Everything";
  table[51] = "Back";
  const auto texts = TableTexts(table.data());
  const std::vector<std::pair<int, std::string>> expected = {{kCancelButton, "Abort"},
                                                             {kCurrentGroup, "This file"},
                                                             {kAllGroup, "Everything"},
                                                             {kBackButton, "Back"}};
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(TableTexts(nullptr).empty());
}

// The three reads use one folder in turn: no file, a file that cannot be loaded, then a real
// library. The first two give the same empty answer.
TEST(StepViewVersion, LineFromTheDriversVersionNote) {
  EXPECT_EQ(VersionLine(std::string("5.55")),
            "Installing QBX Altair, QBX Rigel, and QBX Sirius Series Driver Version 5.55\n");
  EXPECT_EQ(VersionLine(std::nullopt),
            "Installing QBX Altair, QBX Rigel, and QBX Sirius Series Driver No Version Number "
            "Available\n");

  testing::TempDir folder;
  EXPECT_EQ(ReadDriverVersion(folder.Path()), std::nullopt) << "no file";
  std::filesystem::create_directory(folder / "NativeDrivers");
  testing::WriteFile(folder / "NativeDrivers/VH121032.so", "not a library");
  EXPECT_EQ(ReadDriverVersion(folder.Path()), std::nullopt) << "no version note";
  // The text file written above has the same name, so without overwrite_existing this copy would
  // fail.
  std::filesystem::copy_file(plat::ProgramDirectory() + "/VH121032.so",
                             folder / "NativeDrivers/VH121032.so",
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(ReadDriverVersion(folder.Path()), "5.55");
}

// The inner rectangle is the control less one pixel on each side. The segment count fits the inner
// width divided by w + 2 and rounded down: 100 / 13 = 7, 100 / 16 = 6 and 8 / 13 = 0.
TEST(StepViewBars, RecordFromTheControl) {
  struct Case {
    Rect control;
    int h, w, c;
  };
  const Case cases[] = {
      {{10, 20, 112, 41}, 17, 11, 7},  // inner 100 x 19
      {{10, 20, 112, 46}, 21, 14, 6},  // inner 100 x 24
      {{0, 0, 10, 21}, 17, 11, 0},     // narrower than one segment
  };
  for (const auto& c : cases) {
    const BarRecord bar = MakeBarRecord(c.control);
    EXPECT_EQ(bar.inner, (Rect{c.control.left + 1, c.control.top + 1, c.control.right - 1,
                               c.control.bottom - 1}));
    EXPECT_EQ(bar.h, c.h);
    EXPECT_EQ(bar.w, c.w);
    EXPECT_EQ(bar.c, c.c);
  }
}

TEST(StepViewBars, SegmentsAndWhiteRest) {
  // Inner 100 x 19: w 11, c 7, 1000 / 7 = 142 per segment.
  const BarRecord bar = MakeBarRecord({10, 20, 112, 41});
  const Rect& in = bar.inner;
  // Segments begin two pixels inside and repeat every 13 pixels, 11 for the segment and 2 for the
  // gap.
  auto left = [&](int i) { return in.left + 2 + i * 13; };

  const BarPaint empty = PaintBar(bar, 0);
  EXPECT_TRUE(empty.segments.empty());
  EXPECT_EQ(empty.white, in) << "v 0: white inside the edge";

  const BarPaint one = PaintBar(bar, 1);
  ASSERT_EQ(one.segments.size(), 1u);
  EXPECT_EQ(one.segments[0], (Rect{left(0), in.top + 3, left(0) + 11, in.bottom - 3}));
  EXPECT_EQ(one.white, (Rect{left(1), in.top, in.right, in.bottom}));

  // A segment appears as soon as its threshold is passed, not when it is reached: 142 is not more
  // than 1 x 142, so the second segment waits for 143.
  EXPECT_EQ(PaintBar(bar, 142).segments.size(), 1u);
  EXPECT_EQ(PaintBar(bar, 143).segments.size(), 2u);
  const BarPaint half = PaintBar(bar, 505);  // 505 > 3 x 142, not > 4 x 142
  EXPECT_EQ(half.segments.size(), 4u);
  EXPECT_EQ(half.white.left, left(4));

  // 7 x 142 = 994 < 1000: the eighth segment reaches 3 pixels before the right edge.
  const BarPaint full = PaintBar(bar, 1000);
  ASSERT_EQ(full.segments.size(), 8u);
  EXPECT_EQ(full.segments.back(), (Rect{left(7), in.top + 3, in.right - 3, in.bottom - 3}));
  // A ninth segment would start at 117, beyond the inner right edge of 111, so the white rest must
  // come out empty and not negative.
  EXPECT_EQ(full.white.Width(), 0);

  // No whole segment: white only, no division by zero.
  const BarRecord narrow = MakeBarRecord({0, 0, 10, 21});
  const BarPaint none = PaintBar(narrow, 1000);
  EXPECT_TRUE(none.segments.empty());
  EXPECT_EQ(none.white, narrow.inner);
}

TEST(StepViewStrip, PathAndIcons) {
  EXPECT_EQ(PathPosition(0), kPluginIconAt);
  EXPECT_EQ(PathPosition(20), kPluginIconAt);
  EXPECT_EQ(PathPosition(1), (Point{14, 6}));
  EXPECT_EQ(PathPosition(10), (Point{63, 0}));
  EXPECT_EQ(MovingIcon(0), kLastIcon);
  EXPECT_EQ(MovingIcon(20), kLastIcon);
  EXPECT_EQ(MovingIcon(1), 112);
}

// While hidden, a tick asks for the strip to be hidden and leaves the frame alone. Once shown, a
// tick moves one frame on.
TEST(StepViewStrip, FramesPauseHideAndShow) {
  StripAnimation a;
  EXPECT_EQ(a.Frame(), 1);
  auto tick = a.OnTimer();
  EXPECT_TRUE(tick.hideStrip) << "hidden after create";
  EXPECT_EQ(a.Frame(), 1);

  a.SetHidden(false);
  a.RequestShowStrip();
  tick = a.OnTimer();
  EXPECT_TRUE(tick.showStrip);
  EXPECT_FALSE(tick.hideStrip);
  EXPECT_EQ(a.Frame(), 2);
  // This tick also moves the frame from 2 to 3. The indices checked below rely on it: frames[0] is
  // 4, so frames[16] is 20.
  EXPECT_FALSE(a.OnTimer().showStrip) << "shown once";

  std::vector<int> frames;
  for (int i = 0; i < 20; ++i) {
    a.OnTimer();
    frames.push_back(a.Frame());
  }
  // From 3: up to 20, then 0 (21 wraps), then on from 1.
  EXPECT_EQ(frames[16], 20);
  EXPECT_EQ(frames[17], 0);
  EXPECT_EQ(frames[18], 1);

  a.SetPaused(true);
  const int still = a.Frame();
  a.OnTimer();
  a.OnTimer();
  EXPECT_EQ(a.Frame(), still);
}

// Picture records in buffers of their exact size.
std::vector<std::uint8_t> Picture8(int w, int h, int colours) {
  return host::MakePictureRecord(w, h, colours);
}
// Writes the low byte first whatever the machine's byte order, as the picture record stores its
// numbers.
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

TEST(StepViewPicture, AcceptsAnEightBitPictureWithItsColourTable) {
  const auto record = Picture8(20, 10, 16);
  const auto picture = CheckPicture(record.data(), record.size());
  ASSERT_TRUE(picture);
  EXPECT_EQ(picture->width, 20);
  EXPECT_EQ(picture->height, 10);
  EXPECT_EQ(picture->bitCount, 8);
  EXPECT_EQ(picture->palette.size(), 16u);
  EXPECT_EQ(picture->stride, 20u);
  // The bits follow 10 leading bytes, a 40-byte header and 16 colours of 4 bytes, so they start at
  // 114.
  EXPECT_EQ(picture->bits, record.data() + 10 + 40 + 64);
  EXPECT_TRUE(picture->bottomUp);
  EXPECT_EQ(picture->palette[0], 0xFF14'3CA0u);  // red 20, green 60, blue 160

  // A colour count of 0 means 256 entries, which must be there.
  auto full = Picture8(8, 2, 256);
  Put32(full, 42, 0);
  EXPECT_TRUE(CheckPicture(full.data(), full.size()));
}

// Each case damages one property of a record that is otherwise accepted, so a refusal can be
// traced to that property. Offsets from 10 on lie in the header: 42 is its colour count, 32 bytes
// in. With that count at 0, 256 entries would take 1024 bytes, but only 64 + 200 follow the
// header. The offset 0x7FFFFFF0 plus 200 bytes of rows passes the signed 32-bit limit, so the
// check must not wrap around.
TEST(StepViewPicture, RefusesWhatReachesOutsideTheRecord) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> spoil;
  };
  const Case cases[] = {
      {"more than 256 colours", [](auto& b) { Put32(b, 42, 300); }},
      {"a colour count of 0 with 16 entries", [](auto& b) { Put32(b, 42, 0); }},
      {"bits offset outside the record", [](auto& b) { Put32(b, 4, 0x7FFFFFF0); }},
      {"bits offset near the end",
       [](auto& b) { Put32(b, 4, static_cast<std::uint32_t>(b.size() - 12)); }},
      {"header size field too small", [](auto& b) { Put32(b, 10, 12); }},
      {"header size beyond the record", [](auto& b) { Put32(b, 10, 0x10000); }},
      {"rows cut short", [](auto& b) { b.resize(b.size() - 1); }},
      {"record shorter than its header", [](auto& b) { b.resize(30); }},
      {"16 bits per pixel", [](auto& b) { b[24] = 16; }},
      {"compressed", [](auto& b) { b[26] = 1; }},
      {"widths disagree", [](auto& b) { b[14] = 21; }},
      {"a 1-bit picture with 3 colours",
       [](auto& b) {
         // One bit can select only two colours, so a table of three contradicts the depth.
         b[24] = 1;
         Put32(b, 42, 3);
       }},
  };
  for (const auto& c : cases) {
    auto record = Picture8(20, 10, 16);
    c.spoil(record);
    // An exact copy, so nothing beyond the record is addressable.
    std::vector<std::uint8_t> exact(record.begin(), record.end());
    EXPECT_FALSE(CheckPicture(exact.data(), exact.size())) << c.what;
  }
  EXPECT_FALSE(CheckPicture(nullptr, 100));
}

TEST(StepViewPicture, MarginsFromTheDialogUnits) {
  EXPECT_EQ(PictureMargins({48, 64}, {150, 163}), (Point{0, 0}));
  EXPECT_EQ(PictureMargins({48, 64}, {200, 200}), (Point{8, 7}));
}

}  // namespace
}  // namespace qbx::stepview
