/*
 * Pins the text and rounding of the cell number helpers. Numbers come out right-aligned in twelve
 * characters, with three decimals or none, and keep the decimal point under a comma locale.
 */
#include <gtest/gtest.h>

#include <clocale>

#include "qbx/diagnostics/cell_format.h"

namespace qbx::diagnostics {
namespace {

TEST(CellFormat, MatchesPrintfLayout) {
  struct Case {
    double value;
    const char* fixed3;
  };
  // The last value needs fourteen characters: the field grows and no digit is cut.
  const Case cases[] = {{90, "      90.000"},         {194, "     194.000"},
                        {-128, "    -128.000"},       {0.0005, "       0.001"},
                        {12345678.9, "12345678.900"}, {1e9, "1000000000.000"}};
  for (const auto& c : cases) EXPECT_EQ(FormatFixed3(c.value), c.fixed3) << c.value;
  EXPECT_EQ(FormatInt12(617), "         617");
  EXPECT_EQ(FormatInt12(-88), "         -88");
  EXPECT_EQ(FormatInt12(21055406075), " 21055406075");
}

TEST(CellFormat, IgnoresTheNumericLocale) {
  // A locale with a decimal comma, when the machine has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // A later setlocale call may overwrite the string behind the returned pointer, so the name is
  // copied before the switch.
  const std::string saved = previous != nullptr ? previous : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr &&
      std::setlocale(LC_NUMERIC, "fr_FR.UTF-8") == nullptr) {
    GTEST_SKIP() << "no locale with a decimal comma installed";
  }
  EXPECT_EQ(FormatFixed3(1.5), "       1.500");
  std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CellFormat, RoundsHalfAwayInSixtyFourBits) {
  EXPECT_EQ(RoundHalfAway64(2.5), 3);
  EXPECT_EQ(RoundHalfAway64(-2.5), -3);
  EXPECT_EQ(RoundHalfAway64(0.49), 0);
  // Too large for 32 bits, so a narrower intermediate would show here.
  EXPECT_EQ(RoundHalfAway64(21055406075.0), 21055406075);
  EXPECT_EQ(TruncateToInt64(-1.9), -1);
}

}  // namespace
}  // namespace qbx::diagnostics
