// Identity parsing, the search of identification answers, layouts and stamps.
#include <gtest/gtest.h>

#include "qbx/firmware/firmware_image.h"
#include "qbx/firmware/loader_protocol.h"

namespace qbx::firmware {
namespace {

// Copies the whole view byte for byte, so NULs inside a received answer survive.
std::vector<std::uint8_t> B(std::string_view s) {
  return {s.begin(), s.end()};
}

// The received bytes are searched as runs ended by NULs. The earliest run with a match wins, so
// Marlow beats the Varnholt behind the NUL; inside one run the pattern order decides, so Varnholt
// beats the Marlow before it. The answer stops before the NUL or at 119 characters: 10 for
// "Varnholt,," and 109 nines.
TEST(IdentityAnswerSearch, EarliestRunThenPatternOrder) {
  using namespace std::string_literals;
  // The s suffix keeps the NULs in these literals; a std::string made from a plain literal would
  // end at the first one.
  struct Case {
    std::string received;
    std::optional<std::string> found;
  } cases[] = {
      {"\xc0\x20\x00\x00\x80\x20\x00Varnholt,,5.0.0,3.02.04,BUF32768\0"s,
       "Varnholt,,5.0.0,3.02.04,BUF32768"},
      {"xMarlow,,1.0,1.0,Varnholt,,4.10.0,3.01\0Marlow,,2"s, "Varnholt,,4.10.0,3.01"},
      {"Marlow,,1.0\0Varnholt,,4.10.0"s, "Marlow,,1.0"},
      {"no pattern\0here"s, std::nullopt},
      {"Varnholt,,"s + std::string(300, '9'),
       "Varnholt,," + std::string(109, '9')},  // capped, no NUL
      {"Varnholt,"s, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindIdentityAnswer(B(c.received), kFirstIdentifyPatterns), c.found) << c.received;
  }
  // The pattern list also decides where the answer begins: the retry patterns match at Flint and
  // drop the word before it.
  EXPECT_EQ(FindIdentityAnswer(B("..Tandem Flint,,1.0,2.0"), kRetryIdentifyPatterns),
            "Flint,,1.0,2.0");
  EXPECT_EQ(FindIdentityAnswer(B("..Tandem Flint,,1.0,2.0"), kFirstIdentifyPatterns),
            "Tandem Flint,,1.0,2.0");
}

// Missing version parts read as 0, so 5.0 gives 5, 0, 0. A name of 60 characters is cut to 40, and
// its versions stay 0 although the text carries 4.0 and 1.0.0.
TEST(AdapterIdentityParse, TextAndVersionsBounded) {
  struct Case {
    std::string answer;
    AdapterIdentity want;
  } cases[] = {
      {"Varnholt,,4.10.0,3.02.04,BUF8192", {"Varnholt", 4, 10, 0, 3, 2, 4}},
      {"Varnholt Vega,,5.0,1.2.3", {"Varnholt Vega", 5, 0, 0, 1, 2, 3}},
      {"Varnholt,,4.10.0", {"Varnholt", 4, 10, 0, 0, 0, 0}},
      {std::string(60, 'V') + ",,4.0,1.0.0", {std::string(40, 'V'), 0, 0, 0, 0, 0, 0}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseAdapterIdentity(c.answer), c.want) << c.answer;
}

// The name starts at the maker's word, so leading line ends are skipped, and an answer without
// that word gives an empty identity. Third version parts are dropped: HW 6.10.2 gives 6, 10, 0.
// The name is capped at 40 characters, here 23 plus 17, but unlike in ParseAdapterIdentity the
// versions behind an overlong name are still read.
TEST(IndustrialIdentityParse, MakerWordToCommaAndTwoPartVersions) {
  const std::string sim = "Varnholt Industrial QBX,HW 5.00,FW1.23";
  struct Case {
    std::string answer;
    AdapterIdentity want;
  } cases[] = {
      {sim + "\r\n", {"Varnholt Industrial QBX", 5, 0, 0, 1, 23, 0}},
      {"\r\n" + sim, {"Varnholt Industrial QBX", 5, 0, 0, 1, 23, 0}},  // after a prompt
      {"Varnholt Industrial QBX,HW 6.10.2,FW 2.5.7",
       {"Varnholt Industrial QBX", 6, 10, 0, 2, 5, 0}},
      {"Varnholt Industrial QBX,HW 5.00", {"Varnholt Industrial QBX", 5, 0, 0, 0, 0, 0}},
      {"Varnholt Industrial QBX", {"Varnholt Industrial QBX", 0, 0, 0, 0, 0, 0}},
      {"Varnholt Industrial QBX" + std::string(30, 'x') + ",HW 5.00,FW1.2",
       {"Varnholt Industrial QBX" + std::string(17, 'x'), 5, 0, 0, 1, 2, 0}},
      {"Varnholt Industrial QBX,HW", {"Varnholt Industrial QBX", 0, 0, 0, 0, 0, 0}},
      {"Industrial,HW 5.00,FW1.23", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseIndustrialIdentity(c.answer), c.want) << c.answer;
}

// Of three hardware parts the last two are kept: 1.4.10 gives 4 and 10, 4.10.0 gives 10 and 0, and
// hwParts tells the two forms apart. A missing firmware version is code 55 under the industrial
// rules and 65 under the others.
TEST(FileIdentityParse, VersionsAndMalformedCodes) {
  struct Case {
    std::string text;
    std::string_view pattern;
    bool industrial;
    int code;  // 0: parsed
    int hwMajor = 0, hwMinor = 0, fwMajor = 0, fwMinor = 0, fwThird = 0, hwParts = 0;
  } cases[] = {
      {"Varnholt,,4.10,3.02.04,", "Varnholt,,", false, 0, 4, 10, 3, 2, 4, 2},
      {"Varnholt,,1.4.10,3.01.07", "Varnholt,,", false, 0, 4, 10, 3, 1, 7, 3},
      {"Varnholt,,4.10.0,3.0.0", "Varnholt,,", false, 0, 10, 0, 3, 0, 0, 3},
      {"Varnholt Industrial QBX,HW 5.00,FW 1.23.0", kIndustrialPattern, true, 0, 5, 0, 1, 23, 0, 2},
      {"Varnholt Industrial QBX,HX", kIndustrialPattern, true, 50},
      {"Varnholt Industrial QBX,HW 5.00", kIndustrialPattern, true, 55},
      {"Varnholt,,4.10,3.0.0", "Varnholt,,", true, 50},  // the flag rules, not the pattern
      {"Varnholt,,4.10", "Varnholt,,", false, 65},
  };
  for (const auto& c : cases) {
    int code = 0;
    const auto id = ParseFileIdentity(c.text, c.pattern, c.industrial, code);
    if (c.code != 0) {
      EXPECT_FALSE(id) << c.text;
      EXPECT_EQ(code, c.code) << c.text;
      continue;
    }
    ASSERT_TRUE(id) << c.text;
    EXPECT_EQ(
        std::tie(id->hwMajor, id->hwMinor, id->fwMajor, id->fwMinor, id->fwThird, id->hwParts),
        std::tie(c.hwMajor, c.hwMinor, c.fwMajor, c.fwMinor, c.fwThird, c.hwParts))
        << c.text;
  }
  int code = 0;
  EXPECT_EQ(ParseFileIdentity("Varnholt Vega,,7.0,1.0.0", "Varnholt Vega,,", false, code)->maker,
            "Varnholt Vega");
  EXPECT_EQ(
      ParseFileIdentity("Varnholt Industrial QBX,HW 5.00,FW 1.23.0", kIndustrialPattern, true, code)
          ->maker,
      kIndustrialPattern);
}

TEST(Layouts, BlocksAndStampPlaces) {
  for (int hw : {1, 2, 4}) {
    const auto l = LayoutFor(hw);
    ASSERT_TRUE(l);
    // Block indexes start at 0, so the last of 2047 whole blocks starts at start + 2046 *
    // blockSize.
    EXPECT_EQ((l->limit - l->start) / l->blockSize, 2047u);  // the last block at 0x7FE20
    EXPECT_EQ(l->start + 2046 * l->blockSize, 0x7FE20u);
    EXPECT_EQ(l->stampAddress, 0x7FF00u);
    EXPECT_EQ(l->mode, VerifyMode::kReadBack);
  }
  for (int hw : {5, 6, 7}) {
    const auto l = LayoutFor(hw);
    ASSERT_TRUE(l);
    EXPECT_EQ((l->limit - l->start) / l->blockSize, 431u);  // the last block at 0x3DC00
    EXPECT_EQ(l->start + 430 * l->blockSize, 0x3DC00u);
    EXPECT_EQ(l->stampAddress, 0x3DE00u);
    EXPECT_EQ(l->StampLength(20), 512u);
  }
  for (int hw : {0, 3, 8, 10}) EXPECT_FALSE(LayoutFor(hw)) << hw;
}

TEST(Stamp, NameAfterEitherSlashCappedToTheArea) {
  const LocalDateTime july4{2010, 7, 4, 0, 0, 0};
  EXPECT_EQ(MakeStampText("C:\\fw\\APP.S19", july4, 253), "APP.S19 7,4,2010");
  EXPECT_EQ(MakeStampText("/fw/APP.S19", july4, 253), "APP.S19 7,4,2010");
  EXPECT_EQ(MakeStampText("APP.S19", july4, 253), "APP.S19 7,4,2010");
  // The limit covers name and date together, and only the name is shortened: the date with its
  // space takes 9 characters, which leaves 244 for the name.
  const std::string capped = MakeStampText("/x/" + std::string(300, 'a'), july4, 253);
  EXPECT_EQ(capped.size(), 253u);
  EXPECT_TRUE(capped.ends_with("a 7,4,2010"));
  EXPECT_EQ(MakeStampText(std::string(600, 'b'), july4, 509).size(), 509u);

  // The record needs three bytes beyond the text, for the NUL, the checksum and a last 0; the
  // limits 253 and 509 are 256 and 512 less those three. The checksum brings the byte sum to 0
  // modulo 256: 0x83 + 0x7D = 0x100.
  const auto record = MakeStampRecord("AB", 5);  // 0x41 + 0x42 = 0x83
  EXPECT_EQ(record, (std::vector<std::uint8_t>{'A', 'B', 0, 0x7D, 0}));
  EXPECT_EQ(MakeStampRecord(std::string(1, '\0'), 4)[2], 0);  // sum 0 gives checksum 0
  EXPECT_EQ(MakeStampRecord("AB", 512).size(), 512u);
}

}  // namespace
}  // namespace qbx::firmware
