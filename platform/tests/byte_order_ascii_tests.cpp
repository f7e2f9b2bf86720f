// The shared byte-order, ASCII and formatting helpers against values worked out
// by hand.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "qbx/platform/ascii.h"
#include "qbx/platform/byte_order.h"
#include "qbx/platform/format.h"

namespace qbx::plat {
namespace {

TEST(ByteOrder, KnownValuesBothWays) {
  // Four different bytes, so any swapped pair shows up. The last two have their top bit set, which
  // would reveal a sign extension.
  const std::uint8_t bytes[4] = {0x12, 0x34, 0xA5, 0xF0};
  EXPECT_EQ(Le16(bytes), 0x3412);
  EXPECT_EQ(Be16(bytes), 0x1234);
  EXPECT_EQ(Le32(bytes), 0xF0A53412u);
  EXPECT_EQ(Be32(bytes), 0x1234A5F0u);

  // Lambdas without captures convert to plain function pointers, giving all four helpers one
  // signature. The 16-bit rows narrow 0x1234A5F0 to its low half, 0xA5F0.
  const struct {
    void (*put)(std::vector<std::uint8_t>&, std::uint32_t);
    std::vector<std::uint8_t> expected;
  } rows[] = {
      {[](auto& out, std::uint32_t v) { PutLe16(out, static_cast<std::uint16_t>(v)); },
       {0xF0, 0xA5}},
      {[](auto& out, std::uint32_t v) { PutBe16(out, static_cast<std::uint16_t>(v)); },
       {0xA5, 0xF0}},
      {[](auto& out, std::uint32_t v) { PutLe32(out, v); }, {0xF0, 0xA5, 0x34, 0x12}},
      {[](auto& out, std::uint32_t v) { PutBe32(out, v); }, {0x12, 0x34, 0xA5, 0xF0}},
  };
  for (const auto& row : rows) {
    std::vector<std::uint8_t> out{0xEE};  // appended after what is there
    row.put(out, 0x1234A5F0u);
    std::vector<std::uint8_t> expected{0xEE};
    expected.insert(expected.end(), row.expected.begin(), row.expected.end());
    EXPECT_EQ(out, expected);
  }

  // Covers the overloads that write in place, at an odd offset too. After the first call the area
  // is 00 01 02 03 04 00; the second replaces the last two bytes with EF BE.
  std::uint8_t area[6] = {};
  PutBe32(area + 1, 0x01020304u);
  PutLe16(area + 4, 0xBEEF);  // overwrites the last byte of the value before
  const std::uint8_t expected[6] = {0x00, 0x01, 0x02, 0x03, 0xEF, 0xBE};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(area[i], expected[i]) << i;
}

TEST(Ascii, LettersDigitsAndCase) {
  // Besides letters and digits, the rows hold the characters just outside each range: '@' and '['
  // around A-Z, '`' and '{' around a-z, '/' and ':' around 0-9. 0xC4 and 0xE4 differ by 0x20, as
  // ASCII case pairs do, yet must not change.
  const struct {
    char c;
    char lower;
    char upper;
    int hex;
  } rows[] = {{'A', 'a', 'A', 10}, {'F', 'f', 'F', 15},          {'G', 'g', 'G', -1},
              {'Z', 'z', 'Z', -1}, {'a', 'a', 'A', 10},          {'f', 'f', 'F', 15},
              {'g', 'g', 'G', -1}, {'z', 'z', 'Z', -1},          {'0', '0', '0', 0},
              {'9', '9', '9', 9},  {'@', '@', '@', -1},          {'[', '[', '[', -1},
              {'`', '`', '`', -1}, {'{', '{', '{', -1},          {'/', '/', '/', -1},
              {':', ':', ':', -1}, {'\xC4', '\xC4', '\xC4', -1}, {'\xE4', '\xE4', '\xE4', -1}};
  for (const auto& row : rows) {
    // Through unsigned char, so that 0xC4 is reported as 196 even where char is signed.
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(row.c)));
    EXPECT_EQ(Lower(row.c), row.lower);
    EXPECT_EQ(Upper(row.c), row.upper);
    EXPECT_EQ(HexDigit(row.c), row.hex);
  }
  EXPECT_TRUE(EqualsIgnoringCase("Channel", "cHANNEL"));
  EXPECT_TRUE(EqualsIgnoringCase("", ""));
  // One text is a prefix of the other, so the lengths must be compared as well.
  EXPECT_FALSE(EqualsIgnoringCase("Channel", "Channels"));
  EXPECT_FALSE(EqualsIgnoringCase("a[", "A{"));      // '[' and '{' are not a case pair
  EXPECT_FALSE(EqualsIgnoringCase("\xC4", "\xE4"));  // beyond ASCII nothing folds
}

// The whole text whatever its length (no fixed buffer cuts it), and an empty
// one stays empty.
TEST(Format, WholeTextOfAnyLength) {
  EXPECT_EQ(Format("FMI [%d] text was not found.", -7), "FMI [-7] text was not found.");
  EXPECT_EQ(Format("%s", ""), "");
  // Long enough to overrun a typical fixed formatting buffer.
  const std::string version(3000, '9');
  // %04x pads 0xAB with zeros to "00ab".
  const std::string text = Format("available (%s).\n%04x", version.c_str(), 0xAB);
  EXPECT_EQ(text, "available (" + version + ").\n00ab");
}

}  // namespace
}  // namespace qbx::plat
