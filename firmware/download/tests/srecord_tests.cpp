// The S-record reader against files written by srec_cat and by the tests'
// own writer, and against hand-made damaged files.
#include <gtest/gtest.h>

#include "download_bench.h"
#include "qbx/firmware/firmware_image.h"

namespace qbx::firmware::testing {
namespace {

// 0xFF marks the bytes that no record wrote, so a test can see that a skipped record left its
// place alone.
std::vector<std::uint8_t> Blank() {
  return std::vector<std::uint8_t>(kImageSize, 0xFF);
}

TEST(SRecords, ImageEqualsSrecCatsBinaryOfTheSameFile) {
  qbx::testing::TempDir dir;
  qbx::testing::WriteFile(dir / "id.bin", std::string("Varnholt,,4.10,3.02.04,") + '\0');
  // Varied record sizes, CRLF lines, S2 and S3 records.
  ASSERT_TRUE(
      SrecCat(dir.Path(),
              "id.bin -binary -offset 0x20000 -generate 0x8000 0x80F0 -repeat-data 0x12 0x34 "
              "-generate 0x7FF80 0x7FFFF -constant 0x5A "
              "-o fw.s19 -motorola -address-length=3 -line-length=37 -crlf "
              "-execution-start-address=0x8000"));
  // The upper bound of a srec_cat range is exclusive, so the binary's last byte is at 0x7FFFE. The
  // 0xFF fill matches what Blank leaves in the gaps between records.
  ASSERT_TRUE(SrecCat(dir.Path(), "fw.s19 -fill 0xFF 0 0x7FFFF -o img.bin -binary"));
  const std::string file = qbx::testing::ReadFile(dir / "fw.s19");
  const std::string img = qbx::testing::ReadFile(dir / "img.bin");
  auto image = Blank();
  const auto load = LoadSRecords(file, image);
  ASSERT_TRUE(load.ok) << load.badLine;
  EXPECT_EQ(load.droppedBytes, 0u);
  // Has to stop the test on a mismatch, because std::equal below takes its length from image alone
  // and would read past a shorter img.
  ASSERT_EQ(img.size(), image.size());
  // The cast matters where char is signed: a 0xFF byte would compare as -1 against 255.
  EXPECT_TRUE(
      std::equal(image.begin(), image.end(), reinterpret_cast<const std::uint8_t*>(img.data())));
}

// The second block overwrites offsets 4 and 5 of the first. The byte at 0x1000000 is counted as
// dropped, and the load still succeeds.
TEST(SRecords, WriterRoundTripWithLaterRecordsWinning) {
  auto image = Blank();
  const std::string file = WriteSRecords(
      {{0x8000, Bytes("AAAAAAAA")}, {0x8004, Bytes("BB")}, {0x1000000, Bytes("x")}}, 4);
  const auto load = LoadSRecords(file, image);
  ASSERT_TRUE(load.ok);
  EXPECT_EQ(std::string(image.begin() + 0x8000, image.begin() + 0x8008), "AAAABBAA");
  EXPECT_EQ(load.droppedBytes, 1u);  // S3 far above the image
}

struct Fixture {
  const char* name;
  std::string text;
  int badLine;  // 0: accepted
};

class SRecordFixtures : public ::testing::TestWithParam<Fixture> {};

TEST_P(SRecordFixtures, AcceptedOrRefusedWithItsLine) {
  auto image = Blank();
  const auto load = LoadSRecords(GetParam().text, image);
  if (GetParam().badLine == 0) {
    EXPECT_TRUE(load.ok) << load.badLine;
  } else {
    EXPECT_FALSE(load.ok);
    EXPECT_EQ(load.badLine, GetParam().badLine);
  }
}

// The count 0x14 covers 3 address bytes, 16 data bytes and the checksum. Count, address and data
// sum to 0x11C, and the complement of the low byte 0x1C is 0xE3.
const std::string kGoodS2 = "S2140080000102030405060708090A0B0C0D0E0F10E3\n";  // 16 bytes at 0x8000

// Line numbers count from 1. Hex digits may be in lower case but the leading S may not, and a
// Ctrl-Z is accepted only at the end of the text. CountBelowAddress has 3 where an S2 record needs
// at least 4, for its address and checksum.
const Fixture kFixtures[] = {
    {"Good", kGoodS2, 0},
    {"LowerCaseAndCrlfAndBlank", "\r\n  \t\nS2140080000102030405060708090a0b0c0d0e0f10e3\r\n", 0},
    {"HeaderAndEndSkipped", "S00600004844521B\n" + kGoodS2 + "S804008000F7\n", 0},
    {"TrailingCtrlZ", kGoodS2 + "\x1a", 0},
    {"CtrlZInTheMiddle", kGoodS2 + "\x1a\n" + kGoodS2, 2},
    {"BadChecksum",
     "S00600004844521B\n" + std::string("S2140080000102030405060708090A0B0C0D0E0F10E4\n"), 2},
    {"CountBelowAddress", "S2030080\n", 1},
    {"NonHexDigit", "S2140080000102030405060708090A0B0C0D0E0G10E3\n", 1},
    {"DataShorterThanCount", "S21400800001020304050607\n", 1},
    {"IntelHex", ":10000000000102030405060708090A0B0C0D0E0F78\n", 1},
    {"TextLine", kGoodS2 + "hello\n" + kGoodS2, 2},
    {"LowerCaseS", "s2140080000102030405060708090A0B0C0D0E0F10E3\n", 1},
    {"OverlongLine", "S2FF008000" + std::string(2000, '0') + "\n", 1},
};
INSTANTIATE_TEST_SUITE_P(Hand, SRecordFixtures, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param.name); });

// Of the two bytes at 0x7FFFE the first fits and the second, 0x22, falls outside the image and is
// counted as dropped. Only that record and kGoodS2 count in records; the skipped ones do not.
TEST(SRecords, RecordsAtZeroOrWithoutDataAreSkippedAndTopBytesDropped) {
  auto image = Blank();
  // S1 at 0 with data; S2 without data; S2 across the image's last byte.
  const std::string text = "S1050000AABB95\nS2040090006B\nS20607FFFE1122C2\n" + kGoodS2;
  const auto load = LoadSRecords(text, image);
  ASSERT_TRUE(load.ok) << load.badLine;
  EXPECT_EQ(image[0], 0xFF);
  EXPECT_EQ(image[0x7FFFE], 0x11);
  EXPECT_EQ(load.droppedBytes, 1u);
  EXPECT_EQ(image[0x800F], 0x10);
  EXPECT_EQ(image[0x8010], 0xFF);
  EXPECT_EQ(load.records, 2);
}

TEST(SRecords, FileLargerThanAnyImageIsRefused) {
  auto image = Blank();
  // One byte over the limit, and all of it blank lines, so no damaged record can be the cause of
  // the refusal.
  const SRecordLoad load = LoadSRecords(std::string(kMaxFirmwareFileSize + 1, '\n'), image);
  EXPECT_FALSE(load.ok);
  EXPECT_TRUE(load.tooLarge);
}

}  // namespace
}  // namespace qbx::firmware::testing
