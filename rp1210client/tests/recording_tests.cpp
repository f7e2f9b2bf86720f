// Reading recordings back: rendered received messages parse to the same read
// messages, and a broken record is skipped without taking a good one with it.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "qbx/rp1210client/message_text.h"
#include "qbx/rp1210client/recording.h"

namespace qbx::rp1210client {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes Counting(std::size_t n) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return data;
}

// The two recording lines of a received message, as the diagnostics program
// writes them (echo off, no checksum).
std::string Render(RecordKind kind, int channel, const Bytes& message) {
  std::string text;
  const ReportSink sink{nullptr, nullptr, &text, 1u << 20};
  const bool ok = kind == RecordKind::kJ1939 ? FormatRxJ1939(channel, sink, message, false)
                                             : FormatRxJ1708(channel, sink, message, true, false);
  EXPECT_TRUE(ok);
  return text;
}

// Both ways in: the whole text at once, and a stream read line by line.
struct Parsed {
  Recording whole;
  Recording streamed;
};

Parsed ParseBothWays(const std::string& text) {
  Parsed parsed;
  parsed.whole = ParseRecording(text);
  std::istringstream in(text);
  RecordingReader reader(in);
  while (auto message = reader.Next()) parsed.streamed.messages.push_back(std::move(*message));
  parsed.streamed.skipped = reader.Skipped();
  parsed.streamed.tally = reader.Tally();
  return parsed;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(RecordingParseBack, RenderedMessagesReadBackToTheSameBytes) {
  struct Case {
    const char* name;
    RecordKind kind;
    int channel;
    Bytes message;
  };
  const Bytes ts1 = {0x00, 0x00, 0x00, 0x01};
  const Bytes tsMinusOne = {0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes tsMin = {0x80, 0x00, 0x00, 0x00};
  const Bytes tsMax = {0x7F, 0xFF, 0xFF, 0xFF};
  // PGN 0xFECA (PDU2), priority 6, source 0, destination 255.
  const Bytes pdu2 = {0xCA, 0xFE, 0x00, 0x06, 0x00, 0xFF};
  const std::vector<Case> cases = {
      {"J1939, no data", RecordKind::kJ1939, 1, Concat(ts1, pdu2)},
      {"J1939, 1 byte", RecordKind::kJ1939, 1, Concat(Concat(ts1, pdu2), Counting(1))},
      {"J1939, 8 bytes", RecordKind::kJ1939, 2, Concat(Concat(tsMinusOne, pdu2), Counting(8))},
      {"J1939, 9 bytes RTS", RecordKind::kJ1939, 3,
       Concat(Concat(tsMin, {0x00, 0xEF, 0x00, 0x03, 0x25, 0x17}), Counting(9))},
      {"J1939, 9 bytes BAM", RecordKind::kJ1939, 16,
       Concat(Concat(tsMax, {0xCA, 0xFE, 0x00, 0x87, 0xF9, 0x00}), Counting(9))},
      {"J1939, 1785 bytes BAM", RecordKind::kJ1939, 1,
       Concat(Concat(ts1, {0xCA, 0xFE, 0x00, 0x86, 0x00, 0x00}), Counting(1785))},
      {"J1939, 1785 bytes RTS", RecordKind::kJ1939, 1,
       Concat(Concat(ts1, {0x00, 0xDA, 0x00, 0x07, 0x00, 0xF9}), Counting(1785))},
      {"J1939, PF 239", RecordKind::kJ1939, 1,
       Concat(Concat(ts1, {0x00, 0xEF, 0x00, 0x00, 0x80, 0x17}), Counting(8))},
      {"J1939, PF 240", RecordKind::kJ1939, 1,
       Concat(Concat(ts1, {0x00, 0xF0, 0x00, 0x06, 0x00, 0x00}), Counting(8))},
      {"J1939, data page 1, small PGN", RecordKind::kJ1939, 0,
       Concat(Concat(ts1, {0x05, 0x00, 0x01, 0x06, 0xFF, 0xFF}), Counting(3))},
      {"J1939, all-ones bytes", RecordKind::kJ1939, 127,
       Concat(Concat(tsMinusOne, {0xFF, 0xFF, 0xFF, 0x07, 0xFF, 0xFF}), Bytes(8, 0xFF))},
      {"J1708, no data", RecordKind::kJ1708, 1, Concat(ts1, {0x80, 0x54})},
      {"J1708, 1 byte", RecordKind::kJ1708, 1,
       Concat(Concat(tsMinusOne, {0x80, 0x54}), Counting(1))},
      {"J1708, 8 bytes", RecordKind::kJ1708, 2, Concat(Concat(tsMin, {0xAC, 0x00}), Counting(8))},
      {"J1708, 9 bytes", RecordKind::kJ1708, 2, Concat(Concat(tsMax, {0xFF, 0xFF}), Counting(9))},
      {"J1708, longest", RecordKind::kJ1708, 2, Concat(Concat(ts1, {0x80, 0xC0}), Counting(505))},
  };
  std::string recording;
  for (const Case& c : cases) recording += Render(c.kind, c.channel, c.message);

  for (const std::string& text : {recording, Replace(recording, "\n", "\r\n")}) {
    const Parsed parsed = ParseBothWays(text);
    for (const Recording* r : {&parsed.whole, &parsed.streamed}) {
      EXPECT_TRUE(r->skipped.empty());
      ASSERT_EQ(r->messages.size(), cases.size());
      for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const RecordedMessage& m = r->messages[i];
        EXPECT_EQ(m.kind, cases[i].kind);
        EXPECT_EQ(m.channel, cases[i].channel);
        EXPECT_EQ(m.line, 2 * i + 1);
        EXPECT_EQ(m.message, cases[i].message);
      }
    }
  }
}

TEST(RecordingMalformed, ABrokenRecordIsSkippedAlone) {
  const Bytes good = {0x00, 0x00, 0x00, 0x01, 0xCA, 0xFE, 0x00, 0x06, 0x00,
                      0xFF, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};
  const std::string goodText = Render(RecordKind::kJ1939, 2, good);
  const std::string goodHead = goodText.substr(0, goodText.find('\n') + 1);
  const std::string goodData = goodText.substr(goodHead.size());
  Bytes goodLower = good;
  goodLower.back() = 0x8A;
  const Bytes j1708 = {0x00, 0x00, 0x00, 0x09, 0x80, 0x54, 0x10, 0x20};
  const std::string j1708Text = Render(RecordKind::kJ1708, 1, j1708);
  const std::string j1708Head = j1708Text.substr(0, j1708Text.find('\n') + 1);
  const Bytes empty = {0x00, 0x00, 0x00, 0x02, 0x00, 0xF0, 0x00, 0x03, 0xF9, 0x00};
  const std::string emptyText = Render(RecordKind::kJ1939, 2, empty);
  const Bytes twenty = Concat({0, 0, 0, 3, 0xCA, 0xFE, 0x00, 0x86, 0x00, 0x00}, Bytes(20, 0xAB));
  const std::string twentyText = Render(RecordKind::kJ1939, 2, twenty);

  // A head-line variant: the good head with one field changed.
  auto head = [&](const std::string& from, const std::string& to) {
    return Replace(goodHead, from, to);
  };
  using R = SkipReason;
  struct Expected {
    std::size_t line;
    const Bytes* message;
  };
  struct Case {
    std::string name;
    std::string text;
    std::vector<Expected> messages;
    std::vector<SkippedRecord> skipped;
  };
  const std::vector<Case> cases = {
      {"head without its data line", goodHead + goodText, {{2, &good}}, {{1, R::kMissingData}}},
      {"data line without a head", goodData + goodText, {{2, &good}}, {{1, R::kStrayData}}},
      {"two data lines",
       goodText + goodData + goodText,
       {{1, &good}, {4, &good}},
       {{3, R::kStrayData}}},
      {"no data bytes, then a good record", emptyText + goodText, {{1, &empty}, {3, &good}}, {}},
      {"DL 0 but items on the data line",
       Replace(emptyText, "DATA-HEX", "DATA-HEX[01]") + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"data line cut inside an item",
       goodHead + "\tDATA-HEX[10][2" + "\n" + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"data line cut between items",
       goodHead + "\tDATA-HEX[10][20]\n" + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"data line cut inside its lead",
       goodHead + "\tDATA-H\n" + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"more items than DL",
       goodHead + Replace(goodData, "[80]", "[80][90]") + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"lower-case data digits, edited by hand",
       goodHead + Replace(goodData, "[80]", "[8a]") + goodText,
       {{1, &goodLower}, {3, &good}},
       {}},
      {"not a hexadecimal digit",
       goodHead + Replace(goodData, "[80]", "[8g]") + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"checksum item",
       goodHead + Replace(goodData, "[80]", "CSUM[80]") + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"head cut short",
       "Rx J1939 TS=[         1] Chan=[ 2] EB=[of\n" + goodText,
       {{2, &good}},
       {{1, R::kBadHead}}},
      {"bad head with its data line",
       head("DL=[   8]", "DL=[   x]") + goodData + goodText,
       {{3, &good}},
       {{1, R::kBadHead}}},
      {"file ends after a head", goodText + goodHead, {{1, &good}}, {{3, R::kMissingData}}},
      {"file ends inside a data line",
       goodText + goodHead + "\tDATA-HEX[10][20][3",
       {{1, &good}},
       {{3, R::kBadData}}},
      {"no line feed after the last record",
       goodText + goodText.substr(0, goodText.size() - 1),
       {{1, &good}, {3, &good}},
       {}},
      {"a foreign line between head and data",
       goodHead + "some text\n" + goodData + goodText,
       {{4, &good}},
       {{1, R::kMissingData}, {2, R::kForeignLine}, {3, R::kStrayData}}},
      {"a blank line between head and data",
       goodHead + "\n" + goodData + goodText,
       {{4, &good}},
       {{1, R::kMissingData}, {3, R::kStrayData}}},
      {"blank lines and sent messages around records",
       "\n" + goodText + "\nTx J1939 Chan=[ 2] PGN=[59904|0xEA00]\n" + goodText,
       {{2, &good}, {6, &good}},
       {{5, R::kForeignLine}}},
      {"a J1708 head with a J1939 record's data",
       j1708Head + goodData + goodText,
       {{3, &good}},
       {{1, R::kBadData}}},
      {"wider padding than the field width",
       Replace(j1708Text, "MID=[128|", "MID=[    128|") + goodText,
       {{1, &j1708}, {3, &good}},
       {}},
  };
  // Head fields damaged one at a time: each skips its own record only.
  const std::vector<std::pair<std::string, std::string>> headDamage = {
      {"TS=[         1]", "TS=[2147483648]"},
      {"TS=[         1]", "TS=[        -0]"},
      {"TS=[         1]", "TS=[        01]"},
      {"Chan=[ 2]", "Chan=[128]"},
      {"Chan=[ 2]", "Chan=[-1]"},
      {"EB=[off]", "EB=[  1]"},
      {"PGN=[65226|0xFECA]", "PGN=[65226|0xFECG]"},
      {"PGN=[65226|0xFECA]", "PGN=[65226|0xFECB]"},
      {"PGN=[65226|0xFECA]", "PGN=[65226|0x0FECA]"},
      {"PGN=[65226|0xFECA]", "PGN=[16777216|0x1000000]"},
      {"PF=[0xFE|254]", "PF=[0xFD|254]"},
      {"PF=[0xFE|254]", "PF=[0xFE|253]"},
      {"PS=[PDU2-GE|0xCA|202]", "PS=[PDU1-DS|0xCA|202]"},
      {"PS=[PDU2-GE|0xCA|202]", "PS=[PDU2-GE|0xCA|203]"},
      {"HOW=[N/A]", "HOW=[BAM]"},
      {"P=[6]", "P=[8]"},
      {"SRC=[  0]", "SRC=[256]"},
      {"DST=[255]", "DST=[ 25]5"},
      {"DL=[   8]", "DL=[1786]"},
      {"DL=[   8]", "DL=[   8] "},
      {"DL=[   8]", "DL=[   8"},
      {" SRC=[  0]", ""},
      {"] PF", "]  PF"},
  };
  std::vector<Case> all = cases;
  for (const auto& [from, to] : headDamage) {
    all.push_back({"J1939 head: " + to,
                   head(from, to) + goodData + goodText,
                   {{3, &good}},
                   {{1, R::kBadHead}}});
  }
  const std::vector<std::pair<std::string, std::string>> j1708Damage = {
      {"MID=[128|0x80]", "MID=[128|0x81]"},
      {"MID=[128|0x80]", "MID=[256|0x100]"},
      {"PID=[ 84|0x54]", "PID=[ 84|0x5]"},
      {"DL=[   2]", "DL=[ 506]"},
  };
  for (const auto& [from, to] : j1708Damage) {
    all.push_back({"J1708 head: " + to,
                   Replace(j1708Text, from, to) + goodText,
                   {{3, &good}},
                   {{1, R::kBadHead}}});
  }
  // HOW must follow DL: a long message is BAM or RTS, never N/A.
  all.push_back({"HOW N/A on a long message",
                 Replace(twentyText, "HOW=[BAM]", "HOW=[N/A]") + goodText,
                 {{3, &good}},
                 {{1, R::kBadHead}}});

  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    const Parsed parsed = ParseBothWays(c.text);
    for (const Recording* r : {&parsed.whole, &parsed.streamed}) {
      ASSERT_EQ(r->messages.size(), c.messages.size()) << c.text;
      for (std::size_t m = 0; m < c.messages.size(); ++m) {
        EXPECT_EQ(r->messages[m].line, c.messages[m].line);
        EXPECT_EQ(r->messages[m].message, *c.messages[m].message);
      }
      // Broken records are kept; lines of no record only counted.
      std::vector<SkippedRecord> broken;
      SkipTally tally;
      for (const SkippedRecord& s : c.skipped) {
        ++tally.byReason[static_cast<std::size_t>(s.reason)];
        if (IsBrokenRecord(s.reason)) broken.push_back(s);
      }
      EXPECT_EQ(r->tally.byReason, tally.byReason) << c.text;
      ASSERT_EQ(r->skipped.size(), broken.size()) << c.text;
      for (std::size_t s = 0; s < broken.size(); ++s) {
        EXPECT_EQ(r->skipped[s].line, broken[s].line) << c.text;
        EXPECT_EQ(r->skipped[s].reason, broken[s].reason) << DescribeSkip(r->skipped[s]);
      }
    }
  }
}

TEST(RecordingReader, OverlongLinesAreBoundedAndSkipped) {
  const Bytes good = {0x00, 0x00, 0x00, 0x01, 0x80, 0x54, 0x10};
  const std::string goodText = Render(RecordKind::kJ1708, 1, good);
  // A megabyte without a line end, a head of the same length, a data line of
  // far more items than any DL: each is one skipped record.
  std::string items;
  for (int i = 0; i < 3000; ++i) items += "[00]";
  const std::string text = std::string(1 << 20, 'x') + "\n" + goodText + "Rx J1939 " +
                           std::string(1 << 20, ' ') + "\n" + goodText + "\tDATA-HEX" + items +
                           "\n" + goodText;
  std::istringstream in(text);
  RecordingReader reader(in);
  std::vector<std::size_t> lines;
  while (auto message = reader.Next()) {
    EXPECT_EQ(message->message, good);
    lines.push_back(message->line);
  }
  EXPECT_EQ(lines, (std::vector<std::size_t>{2, 5, 8}));
  ASSERT_EQ(reader.Skipped().size(), 1u);
  EXPECT_EQ(DescribeSkip(reader.Skipped()[0]), "line 4: malformed head line");
  EXPECT_EQ(reader.Tally().Of(SkipReason::kForeignLine), 1u);
  EXPECT_EQ(reader.Tally().Of(SkipReason::kStrayData), 1u);
  EXPECT_EQ(reader.Tally().BrokenRecords(), 1u);
}

// A long recording of foreign text and broken records: only the first few
// broken records are kept and the rest counted, so reading it takes no memory
// by its length; the whole-text parse keeps the same.
TEST(RecordingReader, KeepsTheFirstBrokenRecordsAndCountsTheRest) {
  const Bytes good = {0x00, 0x00, 0x00, 0x01, 0x80, 0x54, 0x10};
  const std::string goodText = Render(RecordKind::kJ1708, 1, good);
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    text += "foreign text\nRx J1939 broken\n\tDATA-HEX[00]\n" + goodText.substr(0, 20) + "\n";
  }
  text += goodText;
  const Parsed parsed = ParseBothWays(text);
  for (const Recording* r : {&parsed.whole, &parsed.streamed}) {
    ASSERT_EQ(r->messages.size(), 1u);
    EXPECT_EQ(r->messages[0].line, 80001u);
    ASSERT_EQ(r->skipped.size(), kMaxKeptSkips);
    EXPECT_EQ(DescribeSkip(r->skipped[0]), "line 2: malformed head line");
    EXPECT_EQ(DescribeSkip(r->skipped[1]), "line 4: malformed head line");
    EXPECT_EQ(DescribeSkip(r->skipped.back()), "line 40: malformed head line");
    EXPECT_EQ(r->tally.Of(SkipReason::kForeignLine), 20000u);
    EXPECT_EQ(r->tally.Of(SkipReason::kBadHead), 40000u);
    EXPECT_EQ(r->tally.BrokenRecords(), 40000u);
    EXPECT_LE(r->skipped.capacity(), 2 * kMaxKeptSkips);
  }
}

}  // namespace
}  // namespace qbx::rp1210client
