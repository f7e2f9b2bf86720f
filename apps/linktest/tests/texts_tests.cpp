// The link test's texts: verdicts against golden files (padding and CR LF
// included), the data-window line, the test box's reply, the error lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbx/linktest/texts.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::linktest {
namespace {

std::string Golden(const char* name) {
  return qbx::testing::ReadFile(std::string(QBX_LINKTEST_GOLDEN_DIR) + "/" + name);
}

const VerdictHead kHead{"150", "VH121032", "J1939"};

TEST(LinkTestVerdict, TextsMatchTheirGoldenFilesExactly) {
  EXPECT_EQ(VerdictText(kStateFailed, kStateFailed, kHead, 0, 5), Golden("verdict_a.txt"));
  EXPECT_EQ(VerdictText(kStateFailed, kStatePassed, kHead, 0, 5), Golden("verdict_b.txt"));
  EXPECT_EQ(VerdictText(kStatePassed, kStatePassed, kHead, 42, 5), Golden("verdict_c.txt"));
}

TEST(LinkTestVerdict, CountLineLengthFollowsTheDigitsAndOtherStatesGiveNothing) {
  // The count line's format was padded before the numbers went in.
  for (const auto& [count, length] :
       std::vector<std::pair<int, std::size_t>>{{7, 80}, {42, 81}, {4999, 83}}) {
    const std::string text = VerdictText(kStatePassed, kStatePassed, kHead, count, 5);
    const std::size_t start = text.find("     => There were");
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(text.find("\r\n", start) - start, length) << count;
  }
  EXPECT_EQ(VerdictText(kStatePassed, kStateNotRun, kHead, 0, 5), "");
  EXPECT_EQ(VerdictText(kStateFailed, kStatePassed, {"1000", "X", "J1708"}, 0, 5).substr(0, 88),
            "SUCCESS - Successful connect to Device# [1000], DLL [X.DLL], and Protocol [J1708]."
            "     \r");
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

TEST(LinkTestDataLine, StampedBytesAndShortReads) {
  struct Case {
    std::string bytes;
    std::string line;
  };
  const Case cases[] = {
      {Bytes({0, 0, 1, 0, 0x9D, 0xEA}), "TS[256]:[9D][EA]"},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFE, 0x01}), "TS[-2]:[01]"},
      {Bytes({0x12, 0x34, 0x56, 0x78}), "TS[305419896]:"},
      // Shorter than a time stamp: the bytes there are, no stamp.
      {Bytes({0xAB}), "[AB]"},
      {Bytes({0x01, 0x02, 0x03}), "[01][02][03]"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DataLineFormatter(c.bytes.data(), static_cast<int>(c.bytes.size())), c.line);
  }
  // The longest message makes a complete line.
  std::string longest(2000, '\x5A');
  const std::string line = DataLineFormatter(longest.data(), 2000);
  EXPECT_EQ(line.size(), std::string("TS[1515870810]:").size() + 4 * 1996);
  EXPECT_EQ(line.substr(line.size() - 8), "[5A][5A]");
}

TEST(LinkTestLoopBox, RepliesAreJudgedOnlyWithinTheMessage) {
  const std::string head = Bytes({0, 0, 0, 1, 157, 234, 11}) + "VHPLC" + "*";
  struct Case {
    std::string bytes;
    int length;  // -1: all of it
    std::optional<std::string> version;
  };
  const std::string stale = head + "1.02*" + std::string(20, 'x');
  const Case cases[] = {
      {head + "1.02*", -1, "1.02"},
      {head + "1.02", -1, "1.02"},  // no '*': to the end of the message
      {head + "1.02*9", -1, "1.02"},
      {head, -1, ""},
      // An 11-byte read after a longer message left "VHPLC" in the buffer.
      {stale, 11, std::nullopt},
      {stale, 15, "1."},
      {Bytes({0, 0, 0, 1, 158, 234, 11}) + "VHPLC*1.02*", -1, std::nullopt},
      {Bytes({0, 0, 0, 1, 157, 233, 11}) + "VHPLC*1.02*", -1, std::nullopt},
      {Bytes({0, 0, 0, 1, 157, 234, 11}) + "VHPLD*1.02*", -1, std::nullopt},
  };
  for (const Case& c : cases) {
    const int n = c.length < 0 ? static_cast<int>(c.bytes.size()) : c.length;
    EXPECT_EQ(LoopBoxReply::Parse(c.bytes.data(), n), c.version) << c.bytes << " " << n;
  }
}

TEST(LinkTestErrors, TableTextsAndLines) {
  const auto& table = Rp1210ErrorTextTable();
  ASSERT_EQ(table.size(), 58u);
  for (const auto& row : table) EXPECT_EQ(row.text.size(), 48u) << row.code;
  EXPECT_EQ(table[1].text, "128 - ERR_DLL_NOT_INITIALIZED" + std::string(19, ' '));
  EXPECT_EQ(table.back().text, "999 - ERR_CODE_UNKNOWN" + std::string(26, ' '));

  struct Case {
    int code;
    std::string line;
  };
  const Case cases[] = {
      {0, "[RP1210_ReadMessage]   0 - NO_ERRORS" + std::string(33, ' ') + " lib"},
      {129, "[RP1210_ReadMessage] 129 - ERR_INVALID_CLIENT_ID" + std::string(21, ' ') + " lib"},
      {300, "[RP1210_ReadMessage] ERROR_CODE_UNKNOWN 300 lib"},
      // The end row only ends the lookup.
      {999, "[RP1210_ReadMessage] ERROR_CODE_UNKNOWN 999 lib"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rp1210ErrorLine("RP1210_ReadMessage", c.code, "lib"), c.line);
  }
}

}  // namespace
}  // namespace qbx::linktest
