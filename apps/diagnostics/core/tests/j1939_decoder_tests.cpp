/*
 * Feeds hand-built J1939 messages to the decoder and checks what they leave behind in a test
 * harness. A message goes in through the harness context, and its effects are read back from the
 * grid cells, the fault store, the lamp record, the status lines, the acknowledgements and the
 * status flag. These effects persist between messages, so table-driven tests build a new harness
 * for each case. The tests that keep one harness depend on the order of their messages.
 */
#include <gtest/gtest.h>

#include "decoder_harness.h"
#include "qbx/diagnostics/j1939_decoder.h"

namespace qbx::diagnostics {
namespace {

using testing::CellOf;
using testing::Harness;
using testing::J1939;
using testing::LayoutCellOf;
using Bytes = std::vector<std::uint8_t>;

void Decode(Harness& h, const Bytes& message) {
  DecodeJ1939Message(h.cx, message);
}

// Message bytes -> the two J1939 cells of one grid row.
TEST(J1939Decoder, VehicleDataCells) {
  // One message and the two texts it must leave in one row. A message may fill several rows, but a
  // case looks at just one of them.
  struct Case {
    const char* what;
    Bytes message;
    const char* row;
    // Numbers are compared as displayed, right-aligned to 12 characters, so the leading blanks are
    // part of the expectation. Failure texts and gear texts have no padding.
    const char* metric;   // column 1
    const char* english;  // column 4
  };
  // Multi-byte values are low byte first: 0x40, 0x1F is 0x1F40 = 8000, and 8000 x 0.125 km = 1000
  // km. Cells without decimals cut the fraction: 123456 x 5 m = 617.28 km shows 617, and its
  // 383.56 miles show 383. Rows differ in decimals for the same quantity: 200 x 0.5 l = 100 l is
  // 26 gallons in the idle row and 26.417 in the PTO row. Gear pairs are bytes 5-6 for selected
  // and 7-8 for attained; one unprintable byte turns both into hex.
  const Case cases[] = {
      {"coolant 0xFF is out of range, not N/A", J1939(65262, 0, {0xFF, 0xFF}), "Engine Temp",
       "OOR_h", "OOR_h"},
      {"fuel temperature 90 C", J1939(65262, 0, {0x50, 130}), "Fuel Temperature", "      90.000",
       "     194.000"},
      {"vehicle distance not available", J1939(65248, 0, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}),
       "Vehicle Odometer", "N/A", "N/A"},
      {"trip distance 1000 km", J1939(65248, 0, {0x40, 0x1F, 0, 0, 0, 0, 0, 0}),
       "Vehicle Trip Odometer", "        1000", "         621"},
      {"high resolution distance", J1939(65217, 0, {0x40, 0xE2, 0x01, 0x00, 0, 0, 0, 0}),
       "High Resolution Vehicle Odometer", "         617", "         383"},
      // 100,000,000 x 5 m: above 2^31 m, still exact.
      {"high resolution distance beyond the int range",
       J1939(65217, 0, {0x00, 0xE1, 0xF5, 0x05, 0, 0, 0, 0}), "High Resolution Vehicle Odometer",
       "      500000", "      310685"},
      {"high resolution distance at its maximum",
       J1939(65217, 0, {0xFF, 0xFF, 0xFF, 0xFA, 0, 0, 0, 0}), "High Resolution Vehicle Odometer",
       "    21055406", "    13083222"},
      {"high resolution trip distance above the maximum",
       J1939(65217, 0, {0, 0, 0, 0, 0x00, 0x00, 0x00, 0xFB}),
       "High Resolution Vehicle Trip Odometer", "OOR_h", "OOR_h"},
      {"fuel temperature missing from a 1-byte message", J1939(65262, 0, {0x50}),
       "Fuel Temperature", "N/A", "N/A"},
      {"oil pressure past the end of a short message", J1939(65263, 0, {0, 0}),
       "Engine Oil Pressure", "N/A", "N/A"},
      {"engine load", J1939(61443, 0, {0, 0, 125}), "% Load", "     125.000", "     125.000"},
      {"engine load above 125 %", J1939(61443, 0, {0, 0, 126}), "% Load", "OOR_h", "OOR_h"},
      {"transmission oil temperature below range", J1939(65272, 0, {0, 0, 0, 0, 0, 0}),
       "Transmission Temp", "        -273", "        -459"},
      {"air pressure in psi", J1939(65198, 0, {100}), "Air Pressure", "         800",
       "         116"},
      {"idle fuel in gallons", J1939(65244, 0, {200, 0, 0, 0}), "Total Idle Fuel Used",
       "         100", "          26"},
      {"PTO fuel in gallons with decimals", J1939(65203, 0, {200, 0, 0, 0}), "Total PTO Fuel Used",
       "         100", "      26.417"},
      {"gear characters", J1939(61445, 0, {0, 0, 0, 0, 0x4E, 0x31, 0x44, 0x32}), "Gear Selected",
       "N1", "N1"},
      {"gear attained", J1939(61445, 0, {0, 0, 0, 0, 0x4E, 0x31, 0x44, 0x32}), "Gear Attained",
       "D2", "D2"},
      {"gear not available", J1939(61445, 0, {0, 0, 0, 0, 0x4E, 0xFF, 0x44, 0x32}), "Gear Selected",
       "N/A", "N/A"},
      {"gear pair past the end", J1939(61445, 0, {0, 0, 0, 0, 0x4E, 0x31, 0x44}), "Gear Attained",
       "N/A", "N/A"},
      {"gear bytes that are no characters", J1939(61445, 0, {0, 0, 0, 0, 0x0C, 0x00, 0x44, 0x32}),
       "Gear Selected", "0x0C/0x00", "0x0C/0x00"},
      {"gear attained led by a NUL", J1939(61445, 0, {0, 0, 0, 0, 0x4E, 0x31, 0x00, 0x55}),
       "Gear Attained", "0x00/0x55", "0x00/0x55"},
      {"gear byte 0x7F", J1939(61445, 0, {0, 0, 0, 0, 0x7F, 0x31, 0x44, 0x32}), "Gear Selected",
       "0x7F/0x31", "0x7F/0x31"},
  };
  // Several cases write the same row, so a shared harness could let a value of an earlier case
  // pass for one that was never written.
  for (const auto& c : cases) {
    Harness h;
    Decode(h, c.message);
    EXPECT_EQ(CellOf(h, c.row, kColJ1939Metric), c.metric) << c.what;
    EXPECT_EQ(CellOf(h, c.row, kColJ1939English), c.english) << c.what;
    // J1939 never writes the J1587 columns.
    EXPECT_EQ(CellOf(h, c.row, kColJ1587Metric), LayoutCellOf(c.row, kColJ1587Metric)) << c.what;
  }
}

// Worked out by hand from the public definitions of the parameter groups, not
// from the data files.
TEST(J1939Decoder, IndependentlyWorkedMessages) {
  // One harness can serve all these messages because each of them is checked in rows or records
  // that the others are not checked in.
  Harness h;
  // EEC1: engine speed in bytes 4-5, 0.125 rpm/bit: 0x3E80 = 16000 -> 2000 rpm.
  Decode(h, J1939(61444, 0, {0xF0, 0x7D, 0x7D, 0x80, 0x3E, 0x00, 0xF0, 0x7D}));
  EXPECT_EQ(CellOf(h, "Engine Speed", kColJ1939Metric), "        2000");
  // CCVS: wheel-based speed in bytes 2-3, 1/256 km/h per bit: 0x5000 = 80 km/h,
  // 49.7 mph.
  Decode(h, J1939(65265, 0, {0xFF, 0x00, 0x50, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CellOf(h, "Vehicle Speed", kColJ1939Metric), "          80");
  // The fraction is cut, not rounded: 49.7 mph shows as 49.
  EXPECT_EQ(CellOf(h, "Vehicle Speed", kColJ1939English), "          49");
  // ET1: coolant in byte 1, 1 C/bit, -40 offset: 0x7D = 85 C = 185 F.
  Decode(h, J1939(65262, 0, {0x7D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(CellOf(h, "Engine Temp", kColJ1939Metric), "      85.000");
  EXPECT_EQ(CellOf(h, "Engine Temp", kColJ1939English), "     185.000");
  // VEP1: charging system potential in bytes 3-4, battery potential in 5-6,
  // keyswitch battery potential in 7-8, 0.05 V/bit: 0x118 = 280 -> 14 V,
  // 0x10E = 270 -> 13.5 V, 0xF0 = 240 -> 12 V. Three values of one parameter
  // group: each must land in the row whose label names it.
  Decode(h, J1939(65271, 0, {0xFF, 0xFF, 0x18, 0x01, 0x0E, 0x01, 0xF0, 0x00}));
  EXPECT_EQ(CellOf(h, "Alternator Voltage", kColJ1939Metric), "      14.000");
  EXPECT_EQ(CellOf(h, "Battery Voltage", kColJ1939Metric), "      13.500");
  EXPECT_EQ(CellOf(h, "Switched Voltage", kColJ1939Metric), "      12.000");
  // DM1 from the transmission (3): amber lamp on (bits 4-3 = 01), two codes:
  // SPN 190 FMI 2 OC 1, and SPN 0x5F0AB = 389291 (high bits in byte 3) FMI 31 OC 127.
  Decode(h, J1939(65226, 3, {0x04, 0xFF, 0xBE, 0x00, 0x02, 0x01, 0xAB, 0xF0, 0xBF, 0x7F}));
  // After the two lamp bytes each code takes four bytes. The first is 0xBE, 0x00, 0x02, 0x01: SPN
  // 0x00BE = 190, FMI 2, count 1.
  const auto s = h.store.Snapshot();
  // A fatal check, because the lines below index both records. The store sorts by SPN within one
  // sender, so 190 comes before 389291.
  ASSERT_EQ(s.j1939Faults.size(), 2u);
  EXPECT_EQ(s.j1939Faults[0].spn, 190);
  EXPECT_EQ(s.j1939Faults[0].fmi, 2);
  EXPECT_EQ(s.j1939Faults[0].oc, 1);
  EXPECT_EQ(s.j1939Faults[0].awl, 1);
  EXPECT_EQ(s.j1939Faults[0].mil, 0);
  // The third byte 0xBF holds two things. Its top three bits, 0xBF >> 5 = 5, extend the SPN: 5 x
  // 65536 + 0xF0AB = 327680 + 61611 = 389291. Its low five bits are the FMI, 31.
  EXPECT_EQ(s.j1939Faults[1].spn, 389291);
  EXPECT_EQ(s.j1939Faults[1].fmi, 31);
  // The count has only the low seven bits of the fourth byte, so 127 is the largest it can show.
  EXPECT_EQ(s.j1939Faults[1].oc, 127);
  EXPECT_EQ(s.j1939Faults[1].sourceName.View(), "Transmission #1");
}

// Two controllers sending one parameter group, one of them leaving a field not
// available: a failure text does not replace the other's value of the last
// 5 seconds; from the same sender, or once the value is 5 seconds old, it does.
TEST(J1939Decoder, FailureTextsAndTwoSenders) {
  // Two source addresses; the cases need them only to differ.
  constexpr std::uint8_t A = 0x00;
  constexpr std::uint8_t B = 0x21;
  const Bytes speed80 = {0xFF, 0x00, 0x50, 0, 0, 0, 0, 0};    // 80 km/h, 49 mph
  const Bytes speed60 = {0xFF, 0x00, 0x3C, 0, 0, 0, 0, 0};    // 60 km/h, 37 mph
  const Bytes speedNa = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0};    // not available
  // Raw 0xFB01 / 256 = 251.004 km/h. That is too high but is not the not-available pattern, so it
  // tests the other failure text.
  const Bytes speedHigh = {0xFF, 0x01, 0xFB, 0, 0, 0, 0, 0};  // above 251 km/h
  const Bytes gearN1 = {0, 0, 0, 0, 0x4E, 0x31, 0x44, 0x32};
  // Only the selected pair is not available; the attained pair still holds D2.
  const Bytes gearNa = {0, 0, 0, 0, 0xFF, 0xFF, 0x44, 0x32};
  struct Step {
    std::int64_t atMs;  // since the first step
    std::uint8_t source;
    // A reference to one of the byte vectors above, which outlive the cases. A temporary vector
    // given here would dangle once the step is built.
    const Bytes& data;
  };
  // Messages of one parameter group, sent in order; the cells are read once, after the last step.
  struct Case {
    const char* what;
    std::uint32_t pgn;
    std::vector<Step> steps;
    const char* row;
    const char* metric;
    const char* english;
  };
  // The limit is exact: at 4999 ms the other sender's N/A is ignored, at 5000 ms it is shown. An
  // ignored N/A does not renew the value, which is why the one at 1000 ms changes nothing about
  // the one at 5000 ms. A repeated value does renew it: sent again at 4000 ms, it is only 4000 ms
  // old at 8000 ms. Once the value's own sender has reported N/A, nothing is left to protect.
  const Case cases[] = {
      {"N/A from the other sender: the value stays",
       65265,
       {{0, A, speed80}, {1000, B, speedNa}},
       "Vehicle Speed",
       "          80",
       "          49"},
      {"N/A from the other sender just inside 5 s",
       65265,
       {{0, A, speed80}, {4999, B, speedNa}},
       "Vehicle Speed",
       "          80",
       "          49"},
      {"out of range from the other sender: the value stays",
       65265,
       {{0, A, speed80}, {10, B, speedHigh}},
       "Vehicle Speed",
       "          80",
       "          49"},
      {"N/A from the same sender",
       65265,
       {{0, A, speed80}, {10, A, speedNa}},
       "Vehicle Speed",
       "N/A",
       "N/A"},
      {"N/A from the other after the value's sender was silent 5 s",
       65265,
       {{0, A, speed80}, {1000, B, speedNa}, {5000, B, speedNa}},
       "Vehicle Speed",
       "N/A",
       "N/A"},
      {"N/A from the other after the value's sender gave N/A itself",
       65265,
       {{0, A, speed80}, {10, A, speedNa}, {20, B, speedNa}},
       "Vehicle Speed",
       "N/A",
       "N/A"},
      {"two values: the last one",
       65265,
       {{0, A, speed80}, {10, B, speed60}},
       "Vehicle Speed",
       "          60",
       "          37"},
      {"a value again renews the 5 s",
       65265,
       {{0, A, speed80}, {4000, A, speed80}, {8000, B, speedNa}},
       "Vehicle Speed",
       "          80",
       "          49"},
      {"gear N/A from the other sender",
       61445,
       {{0, A, gearN1}, {10, B, gearNa}},
       "Gear Selected",
       "N1",
       "N1"},
  };
  for (const auto& c : cases) {
    Harness h;
    // Step times are relative to whatever time the harness clock starts with, so the test does not
    // depend on that number.
    const std::int64_t start = h.clock.now;
    for (const auto& step : c.steps) {
      // The clock must be moved before the decode, since the age of a value is measured between
      // the times at which messages are decoded.
      h.clock.now = start + step.atMs;
      Decode(h, J1939(c.pgn, step.source, step.data));
    }
    EXPECT_EQ(CellOf(h, c.row, kColJ1939Metric), c.metric) << c.what;
    EXPECT_EQ(CellOf(h, c.row, kColJ1939English), c.english) << c.what;
  }
}

TEST(J1939Decoder, TroubleCodes) {
  struct Case {
    const char* what;
    std::uint32_t pgn;
    Bytes data;
    // Expected in the order of the store, not of the message: the 10-byte case sends SPN 110 first
    // and still expects 100 in front.
    std::vector<std::pair<int, int>> codes;  // SPN, FMI in store order
  };
  // In the 19-bit case the third byte 0xE3 gives 7 as its top bits, so the SPN is 7 x 65536 =
  // 458752, and 3 as the FMI. With 0xFF, 0xFF before it the same byte gives 524287, which is
  // skipped like 0 and 65535. Two padding bytes at the end are too few for a code and yield none.
  const Case cases[] = {
      {"SPN 0 skipped", 65226, {0x00, 0xFF, 0x00, 0x00, 0x00, 0x00}, {}},
      {"no codes", 65226, {0x00, 0xFF}, {}},
      {"lamp bytes missing", 65226, {0x44}, {}},
      {"nothing at all", 65227, {}, {}},
      {"SPN 65535 and 524287 skipped",
       65226,
       {0, 0, 0xFF, 0xFF, 0x03, 0x01, 0xFF, 0xFF, 0xE3, 0x01},
       {}},
      {"19-bit SPN", 65226, {0, 0, 0x00, 0x00, 0xE3, 0x01}, {{458752, 3}}},
      {"two codes in 10 bytes", 65226, {0, 0, 110, 0, 3, 5, 100, 0, 1, 1}, {{100, 1}, {110, 3}}},
      {"FF padding after one code", 65226, {0, 0, 110, 0, 3, 5, 0xFF, 0xFF}, {{110, 3}}},
      {"a DM2 code", 65227, {0, 0, 110, 0, 3, 5}, {{110, 3}}},
  };
  for (const auto& c : cases) {
    Harness h;
    Decode(h, J1939(c.pgn, 0, c.data));
    const auto s = h.store.Snapshot();
    // Fatal, so that a record too few ends the test before the loop indexes past the end.
    ASSERT_EQ(s.j1939Faults.size(), c.codes.size()) << c.what;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      EXPECT_EQ(s.j1939Faults[i].spn, c.codes[i].first) << c.what;
      EXPECT_EQ(s.j1939Faults[i].fmi, c.codes[i].second) << c.what;
      // The record type tells active from inactive codes: 1 for DM1, 2 for DM2.
      EXPECT_EQ(s.j1939Faults[i].type, c.pgn == 65226 ? 1 : 2) << c.what;
    }
    // The status line comes with every DM1/DM2, codes or not.
    const auto lines = h.status.Drain();
    // Exactly one line, even when the data is empty or too short to hold the lamp bytes.
    ASSERT_EQ(lines.size(), 1u) << c.what;
    EXPECT_EQ(lines[0], c.pgn == 65226
                            ? "Received J1939 Active Fault Code (DM1) - PGN 65226 From ECU (0)"
                            : "Received J1939 Inactive Fault Code (DM2) - PGN 65227 From ECU (0)");
  }
}

TEST(J1939Decoder, TroubleCodeFieldsAndLamps) {
  Harness h;
  Decode(h, J1939(65226, 0, {0x44, 0x00, 0x6E, 0x00, 0x03, 0x05}));
  auto s = h.store.Snapshot();
  ASSERT_EQ(s.j1939Faults.size(), 1u);
  // Refers into the snapshot held by s, so f must not be used after s is assigned the second
  // snapshot below.
  const auto& f = s.j1939Faults[0];
  EXPECT_EQ(f.spn, 110);
  EXPECT_EQ(f.fmi, 3);
  EXPECT_EQ(f.cm, 0);
  EXPECT_EQ(f.oc, 5);
  // The first lamp byte 0x44 is 01 00 01 00 in two-bit fields: first and third lamp on, second and
  // fourth off. The second byte 0x00 leaves the four f fields at 0.
  EXPECT_EQ(std::vector<int>({f.mil, f.rsl, f.awl, f.pl, f.fMil, f.fRsl, f.fAwl, f.fPl}),
            std::vector<int>({1, 0, 1, 0, 0, 0, 0, 0}));
  // SPNs below 512 take their text from the PID table, hence PID and not SPN.
  EXPECT_EQ(f.spnText.View(), "PID 110");
  EXPECT_EQ(f.fmiText.View(), "Voltage Above Normal, Or Shorted To High Source");
  // The latest DM1's lamps per controller, while the stored code keeps the first.
  Decode(h, J1939(65226, 0, {0x00, 0x00, 0x6E, 0x00, 0x03, 0x06}));
  EXPECT_EQ(h.lamps.Of(0), (LampBytes{0x00, 0x00}));
  s = h.store.Snapshot();
  ASSERT_EQ(s.j1939Faults.size(), 1u);
  EXPECT_EQ(s.j1939Faults[0].oc, 6);
  // The second DM1 came with all lamps off, yet only the occurrence count of the stored code has
  // changed.
  EXPECT_EQ(s.j1939Faults[0].mil, 1);
  // DM2 lamps are not the active lamps.
  Decode(h, J1939(65227, 0, {0xFF, 0xFF}));
  EXPECT_EQ(h.lamps.Of(0), (LampBytes{0x00, 0x00}));
}

TEST(J1939Decoder, AcknowledgementsOnlyDuringATripReset) {
  Harness h;
  // Byte 1 is the control byte, and bytes 6-8 are the acknowledged PGN, low byte first: 0x00,
  // 0xDE, 0x00 is 0x00DE00 = 56832.
  const Bytes ack = J1939(59392, 0, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xDE, 0x00});
  Decode(h, ack);
  // Without an active trip reset the same acknowledgement is dropped, not kept for later.
  EXPECT_TRUE(h.acks.Drain().empty());
  h.state.TripResetActive = true;
  Decode(h, ack);
  Decode(h, J1939(59392, 3, {0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xDE, 0x00}));
  Decode(h, J1939(59392, 3, {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xDE}));  // too short
  const auto acks = h.acks.Drain();
  // Three messages were sent while the reset was active; the one with seven data bytes lacks part
  // of the PGN and leaves no entry.
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0], (TripResetAck{0, 1, "NAK", 56832}));
  // An unknown control byte is still reported, with its number and a text that says so.
  EXPECT_EQ(acks[1], (TripResetAck{3, 3, "Unknown Control Byte", 56832}));
}

TEST(J1939Decoder, RegistersEveryControllerAndShortMessagesGoNowhere) {
  Harness h;
  // Neither this request nor the empty message after it fills a cell, yet their senders must be
  // registered.
  Decode(h, J1939(59904, 11, {0xEC, 0xFE, 0x00}));
  Decode(h, J1939(65280, 0, {}));
  Bytes shortMessage = J1939(65226, 5, {});
  // A message without data loses its last byte and is now shorter than a header. Sender 5 must not
  // be registered, and no DM1 status line may appear.
  shortMessage.pop_back();
  Decode(h, shortMessage);
  const auto s = h.store.Snapshot();
  // Sorted by address: 0 stands first although 11 was heard first.
  ASSERT_EQ(s.j1939Ecus.size(), 2u);
  EXPECT_EQ(s.j1939Ecus[0].sourceAddress, 0);
  EXPECT_EQ(s.j1939Ecus[0].name.View(), "Engine #1");
  EXPECT_EQ(s.j1939Ecus[1].sourceAddress, 11);
  EXPECT_TRUE(h.status.Drain().empty());
  EXPECT_EQ(h.state.J1939Status, 1);
}

TEST(J1939Decoder, StatusIsSetOnlyWhileNotStopping) {
  Harness h;
  // Set before the decode: a message that arrives while stopping must leave the status at 0.
  h.stop.Set(true);
  Decode(h, J1939(65262, 0, {0x7D}));
  EXPECT_EQ(h.state.J1939Status, 0);
  h.stop.Set(false);
  Decode(h, J1939(65262, 0, {0x7D}));
  EXPECT_EQ(h.state.J1939Status, 1);
}

TEST(J1939Decoder, ParameterLookupAndFailureTexts) {
  J1939ParameterScaling s;
  ASSERT_TRUE(FindJ1939Parameter(65262, 110, &s));
  EXPECT_EQ(s.offset, -40);
  EXPECT_EQ(s.length, 1);
  // The scaling from the successful lookup is reused on purpose: its length was 1, so the 0 below
  // proves that a miss resets the output.
  EXPECT_FALSE(FindJ1939Parameter(65262, 111, &s));
  EXPECT_EQ(s.length, 0);
  double value = 0;
  std::string text;
  // A failed decode still fills both outputs, the value with -1 and the text with the reason.
  EXPECT_FALSE(DecodeJ1939Parameter(65262, 111, Bytes{1}, &value, &text, false));
  EXPECT_EQ(text, "SPN 111 Not Found");
  EXPECT_EQ(value, -1.0);
  // A known parameter whose bytes are missing reads N/A, unlike an unknown one, which names the
  // SPN.
  EXPECT_FALSE(DecodeJ1939Parameter(65262, 110, Bytes{}, &value, &text, false));
  EXPECT_EQ(text, "N/A");
  // The value is in bytes 5-6, low byte first: 0x2F2A = 12074. Not only the text but the returned
  // value itself is a whole number here.
  EXPECT_TRUE(DecodeJ1939Parameter(65272, 177, Bytes{0, 0, 0, 0, 0x2A, 0x2F}, &value, &text, true));
  EXPECT_EQ(value, 104);  // 12074 x 0.03125 - 273 = 104.3125, rounded
  EXPECT_EQ(text, "         104");
}

}  // namespace
}  // namespace qbx::diagnostics
