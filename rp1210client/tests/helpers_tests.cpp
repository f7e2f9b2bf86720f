// Text helpers of the discovery and the programs, byte readers and numeric
// helpers of the decoders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qbx/rp1210client/text_helpers.h"
#include "qbx/rp1210client/value_helpers.h"

namespace qbx::rp1210client {
namespace {

// The checks run small tables of inputs through the list and name helpers, then through the byte
// readers, writers and number conversions. The text cases fix which characters are dropped, kept
// or refused, and the value cases fix byte order, limits and what a message that is too short
// gives. The tests share no state, so they can run in any order.
TEST(RP1210TextHelpers, NormalizeListKeepsOnlyTheEntries) {
  // Blanks inside an entry go too, not just those around it: "A B" becomes "AB".
  const std::pair<std::string, std::string> cases[] = {
      {" A , ,B,", "A,B"}, {",,A", "A"},      {"A,,,B", "A,B"}, {",,,", ""}, {"", ""},
      {"\tA\r\n", "A"},    {"A B,C", "AB,C"},
  };
  for (const auto& [in, out] : cases) {
    std::string text = in;
    EXPECT_EQ(NormalizeList(text), out) << in;
  }
}

// The names counted are those NormalizeList keeps; the split falls at the end
// of the last one's entry, and the rest starts after its comma, as written.
TEST(RP1210TextHelpers, SplitAfterNamesCountsTheEntriesThatHoldAName) {
  struct Case {
    const char* list;
    std::size_t names;
    const char* head;
    const char* rest;
  };
  // The comma at the split belongs to neither part. Two names from "A, B ,,C" give "A, B " and
  // ",C", where the second comma remains in the rest. Zero names remove nothing, and asking for
  // more names than there are puts the whole list in the head.
  const Case cases[] = {
      {"A, B ,,C", 2, "A, B ", ",C"},
      {"A, B ,,C", 0, "", "A, B ,,C"},
      {",, ,A,B", 1, ",, ,A", "B"},
      {"A,B", 2, "A,B", ""},
      {"A,B,", 2, "A,B", ""},
      {"A,B", 5, "A,B", ""},
      {"", 1, "", ""},
  };
  for (const Case& c : cases) {
    const ListSplit split = SplitAfterNames(c.list, c.names);
    EXPECT_EQ(split.head, c.head) << c.list << " after " << c.names;
    EXPECT_EQ(split.rest, c.rest) << c.list << " after " << c.names;
  }
}

// Blanks and tabs are dropped without a report. A and ; are reported in the order found, while the
// digits beside them stay.
TEST(RP1210TextHelpers, CleanDevicesListReportsEachIllegalCharacter) {
  std::vector<char> illegal;
  EXPECT_EQ(CleanDevicesList(" 1 ,A2,;3,\t", &illegal), "1,2,3");
  EXPECT_EQ(illegal, (std::vector<char>{'A', ';'}));
}

TEST(RP1210TextHelpers, Trims) {
  // The first word ends at a blank but not at a tab, so "VH121032\t- QBX" keeps its tab and
  // hyphen.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      // input, TrimToFirstWord, TrimWhiteSpace
      {"  150 - QBX Sirius - USB ", "150", "150 - QBX Sirius - USB"},
      {"VH121032\t- QBX", "VH121032\t-", "VH121032\t- QBX"},
      {" \t ", "", ""},
      {"single", "single", "single"},
  };
  for (const auto& [in, first, trimmed] : cases) {
    // Each helper gets its own copy, so a change one makes in place cannot reach the other.
    std::string a = in;
    std::string b = in;
    EXPECT_EQ(TrimToFirstWord(a), first) << in;
    EXPECT_EQ(TrimWhiteSpace(b), trimmed) << in;
  }
}

TEST(RP1210TextHelpers, OnlyPlainNamesNameAFile) {
  for (const char* good : {"VH121032", "AB.X", "RP1210KTV-D", "rp1210ktv_d", "a..b"}) {
    EXPECT_TRUE(IsPlainImplementationName(good)) << good;
  }
  // Separators, colons, blanks and wildcards are refused. Dots are refused only when they are the
  // whole name: ".." fails but "a..b" passes.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "C:X", "a b", "x*"}) {
    EXPECT_FALSE(IsPlainImplementationName(bad)) << bad;
  }
}

TEST(RP1210TextHelpers, VendorNameDropsFolderAndTheFinalExtensionOnly) {
  // Both kinds of slash end a folder, even mixed in one path, and the dot in virt.dir is not taken
  // for an extension. The result is in upper case.
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\WINDOWS\\AB.X.INI", "AB.X"},
      {"/tmp/w/vh121032.ini", "VH121032"},
      {"/tmp/a.b\\c/X.INI.INI", "X.INI"},
      {"/tmp/virt.dir/NoExt", "NOEXT"},
      {"x.Ini", "X"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(VendorNameFromIniPath(path), name) << path;
}

TEST(RP1210TextHelpers, FixedBuffersGetWholeEntriesOnly) {
  const std::string list = "  1,QBX Sirius, USB|150,QBX Rigel,Auto";
  struct Case {
    std::size_t size;
    std::string expected;
  };
  // The list is 38 characters, so it needs 39 with its NUL; at 38 the second entry is left out
  // whole. The first entry is 19 characters and fits from size 20, so size 19 gives an empty text.
  const Case cases[] = {
      {list.size() + 1, list},
      {list.size(), "  1,QBX Sirius, USB"},
      {19, ""},
      {20, "  1,QBX Sirius, USB"},
      {1, ""},
  };
  for (const Case& c : cases) {
    // Filled with Z so that a missing NUL would show up in the comparison below.
    std::vector<char> buffer(c.size, 'Z');
    EXPECT_EQ(CopyListText(list, buffer.data(), buffer.size()), c.expected.size()) << c.size;
    EXPECT_EQ(std::string(buffer.data()), c.expected);
  }
}

TEST(RP1210ValueHelpers, ReadersFlagAllOnesAndNeverReadPastTheMessage) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::size_t offset;
    int width;  // 1, 2, 3, 4 (little-endian) or -4 (big-endian)
    std::uint32_t value;
    bool notAvailable;
  };
  // A value is flagged only when every byte of its width is 0xFF, so FF 00 is plain 255. A value
  // that is only partly inside the message is not pieced together: one byte read as two gives
  // 0xFFFF.
  const Case cases[] = {
      {{0xFF, 0x00}, 0, 2, 255, false},
      {{0xFF, 0xFF}, 0, 2, 65535, true},
      {{0xFF}, 0, 1, 255, true},
      {{0x00, 0xCA, 0xFE, 0x00}, 1, 3, 0x00FECA, false},
      {{0x01, 0x02, 0x03, 0x04}, 0, 4, 0x04030201, false},
      {{0x01, 0x02, 0x03, 0x04}, 0, -4, 0x01020304, false},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0, -4, 0xFFFFFFFF, true},
      // Past the end: not available, value all ones of its width.
      {{0x12}, 0, 2, 0xFFFF, true},
      {{0x12, 0x34}, 1, 4, 0xFFFFFFFF, true},
      {{0x12}, 5, 1, 0xFF, true},
      {{}, 0, 3, 0xFFFFFF, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "@" << c.offset);
    // Exactly sized on the heap, so a read past the end is a sanitizer error.
    auto heap = std::make_unique<std::uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), heap.get());
    const std::span<const std::uint8_t> bytes(heap.get(), c.bytes.size());
    // Starts as the opposite of what is expected, so a reader that does not set the flag fails.
    bool na = !c.notAvailable;
    std::uint32_t v = 0;
    switch (c.width) {
      case 1:
        v = ReadByte(bytes, c.offset, &na);
        break;
      case 2:
        v = ReadUInt16LE(bytes, c.offset, &na);
        break;
      case 3:
        v = ReadUInt24LE(bytes, c.offset, &na);
        break;
      case 4:
        v = ReadUInt32LE(bytes, c.offset, &na);
        break;
      default:
        v = ReadUInt32BE(bytes, c.offset, &na);
        break;
    }
    EXPECT_EQ(v, c.value);
    EXPECT_EQ(na, c.notAvailable);
  }
  EXPECT_EQ(ReadByte({}, 0), 0xFFu);  // the flag may be left out
}

// The 24-bit writer puts the low byte first, so 0x00FECA becomes CA FE 00. The 32-bit one puts the
// high byte first. Each returns false if the span is a byte too short.
TEST(RP1210ValueHelpers, WritersRefuseShortBuffers) {
  std::uint8_t b[4] = {};
  EXPECT_TRUE(WriteUInt24LE(0x00FECA, b));
  EXPECT_EQ(b[0], 0xCA);
  EXPECT_EQ(b[2], 0x00);
  EXPECT_TRUE(WriteUInt32BE(0x01020304, b));
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[3], 0x04);
  EXPECT_FALSE(WriteUInt32BE(0, std::span<std::uint8_t>(b, 3)));
  EXPECT_FALSE(WriteUInt24LE(0, std::span<std::uint8_t>(b, 2)));
}

// The two distance factors are not exact inverses: 100 miles give 161 km, but 161 km give about
// 100.04 miles, so a value changes when converted there and back.
TEST(RP1210ValueHelpers, ConversionsUseTheirOwnFactors) {
  EXPECT_DOUBLE_EQ(MilesToKm(100), 161.0);
  EXPECT_DOUBLE_EQ(KmToMiles(100), 62.1371192237334);
  // The speed factor is not the distance factor.
  EXPECT_NE(KphToMph(100), KmToMiles(100));
  EXPECT_NEAR(FahrenheitToCelsius(212), 100.0, 1e-9);
}

TEST(RP1210ValueHelpers, RoundingAndSignedValues) {
  // Halves go away from zero in both directions. Values beyond the range of int stop at its
  // limits, and NaN gives 0.
  const std::pair<double, int> rounding[] = {
      {2.5, 3},
      {-2.5, -3},
      {0.49, 0},
      {-0.49, 0},
      {2147483647.4, std::numeric_limits<int>::max()},
      {1e12, std::numeric_limits<int>::max()},
      {-1e12, std::numeric_limits<int>::min()},
      {std::nan(""), 0},
  };
  for (const auto& [x, r] : rounding) EXPECT_EQ(RoundHalfAway(x), r) << x;
  // Only the low 16 bits count, so 0x1FFFF reads as 0xFFFF, which is -1. From 0x8000 up, 65536 is
  // subtracted: 32768 becomes -32768.
  EXPECT_EQ(ToSigned16(0xFFFF), -1);
  EXPECT_EQ(ToSigned16(0x8000), -32768);
  EXPECT_EQ(ToSigned16(0x7FFF), 32767);
  EXPECT_EQ(ToSigned16(0x1FFFF), -1);
}

}  // namespace
}  // namespace qbx::rp1210client
