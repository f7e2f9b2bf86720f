/*
 * Feeds hand-built J1708 messages to the J1587 decoder and checks what it leaves in the harness:
 * Truck Data cells, stored faults and controllers, status lines and the trailer ABS lamp.
 * SplitJ1708Message walks the parameters of a whole message, while DecodeJ1587Parameter takes a
 * record with the same five header bytes and a single parameter. A parameter is its PID followed
 * by one data byte, two data bytes with the low one first, or a count and that many bytes. State
 * stays in a harness between calls, so the tests that send several messages depend on their order.
 */
#include <gtest/gtest.h>

#include "decoder_harness.h"
#include "qbx/diagnostics/j1587_decoder.h"

namespace qbx::diagnostics {
namespace {

using testing::CellOf;
using testing::Harness;
using testing::J1708;
using Bytes = std::vector<std::uint8_t>;

// Both texts are compared exactly, padding included. An empty text means the decoder wrote
// nothing, which differs from "N/A", written when a value arrived but is not available.
struct Cell {
  const char* row;
  const char* english;  // column 5
  const char* metric;   // column 2
};

// Parameters -> the two J1587 cells of their rows.
TEST(J1587Decoder, VehicleDataCells) {
  struct Case {
    const char* what;
    Bytes parameters;
    std::vector<Cell> cells;
  };
  // Raw values are scaled first, then converted. Temperature bytes 0x00, 0xFE are 0xFE00, read as
  // signed -512; times 0.25 that is -128 F, and -88.9 C prints as -88 because the whole-number
  // cell drops the fraction. Oil pressure 81 x 0.5 = 40.5 psi rounds to 41, and the metric cell
  // starts from 41, giving 282 kPa where 40.5 would give 279. After PID 255 the next parameter
  // belongs to page 2: its bytes are skipped by the same length rules, so the 84 behind it is read
  // as road speed again.
  const Case cases[] = {
      {"speed, engine speed and distance in one message",
       {84, 0x64, 190, 0x20, 0x4E, 245, 4, 0x10, 0x27, 0x00, 0x00},
       {{"Vehicle Speed", "          50", "          80"},
        {"Engine Speed", "        5000", "        5000"},
        {"Vehicle Odometer", "        1000", "        1610"}}},
      {"signed transmission temperature",
       {177, 0x00, 0xFE},
       {{"Transmission Temp", "        -128", "         -88"}}},
      {"ambient temperature below 0 F is signed",
       {171, 0x00, 0xFE},
       {{"Ambient Air Temperature", "    -128.000", "     -88.889"}}},
      {"air inlet temperature below 0 F is signed",
       {172, 0xD8, 0xFF},
       {{"Enging Air Inlet Temperature", "     -10.000", "     -23.333"}}},
      {"ambient temperature above 0 F",
       {171, 0x40, 0x01},
       {{"Ambient Air Temperature", "      80.000", "      26.667"}}},
      {"pedal position prints its rounded value",
       {91, 101},
       {{"Accelerator Pedal Position", "      40.000", "      40.000"}}},
      {"engine load with decimals", {92, 81}, {{"% Load", "      40.500", "      40.500"}}},
      {"one-byte 0xFF is not available", {110, 0xFF}, {{"Engine Temp", "N/A", "N/A"}}},
      {"oil pressure whole, kPa from the rounded value",
       {100, 81},
       {{"Engine Oil Pressure", "          41", "         282"}}},
      {"battery voltage", {168, 0x18, 0x01}, {{"Battery Voltage", "      14.000", "      14.000"}}},
      {"fuel economy, converted from the unrounded value",
       {184, 0x80, 0x06},
       {{"Instant Fuel Economy", "       6.500", "       2.763"}}},
      {"trip fuel in litres",
       {182, 0x20, 0x03},
       {{"Total Trip Fuel Used", "         100", "         378"}}},
      {"distance with a two-byte count is not available",
       {245, 2, 0x10, 0x27},
       {{"Vehicle Odometer", "N/A", "N/A"}}},
      {"total hours",
       {247, 4, 0xA0, 0x86, 0x01, 0x00},
       {{"Total Engine Hours", "        5000", "        5000"}}},
      {"transmission range characters", {162, 'N', '1'}, {{"Gear Selected", "N1", "N1"}}},
      {"transmission range bytes",
       {163, 0x00, 0x31},
       {{"Gear Attained", "0x00/0x31", "0x00/0x31"}}},
      {"page-2 parameter stepped over",
       {255, 5, 0x11, 84, 0x64},
       {{"Vehicle Speed", "          50", "          80"}}},
      {"page-2 extension twice",
       {255, 255, 5, 0x11, 84, 0x64},
       {{"Vehicle Speed", "          50", "          80"}}},
      {"page-2 parameter with a count",
       {255, 200, 2, 1, 2, 84, 0x64},
       {{"Vehicle Speed", "          50", "          80"}}},
      {"page-2 end stops", {255, 254, 84, 0x64}, {{"Vehicle Speed", "", ""}}},
      {"PID 254 stops", {254, 84, 0x64}, {{"Vehicle Speed", "", ""}}},
      {"truncated last parameter",
       {84, 0x64, 190, 0x20},
       {{"Vehicle Speed", "          50", "          80"}, {"Engine Speed", "", ""}}},
      {"truncated counted parameter", {245, 4, 0x10, 0x27, 0x00}, {{"Vehicle Odometer", "", ""}}},
  };
  for (const auto& c : cases) {
    // A fresh harness per case keeps an earlier case's cells from hiding a value that was not
    // written.
    Harness h;
    SplitJ1708Message(h.cx, J1708(128, c.parameters));
    for (const auto& cell : c.cells) {
      EXPECT_EQ(CellOf(h, cell.row, kColJ1587English), cell.english) << c.what;
      EXPECT_EQ(CellOf(h, cell.row, kColJ1587Metric), cell.metric) << c.what;
      // J1587 never writes the J1939 columns.
      EXPECT_EQ(CellOf(h, cell.row, kColJ1939Metric), "") << c.what;
    }
  }
}

TEST(J1587Decoder, DiagnosticCodes) {
  // Status is 1 for active and 2 for inactive, kind is 1 for a PID and 2 for a SID, and oc is the
  // occurrence count, 0 when none was sent. On page 2 the code already includes the added 256.
  struct Code {
    int status, code, fmi, page, kind, oc;
  };
  struct Case {
    const char* what;
    Bytes parameters;
    std::vector<Code> codes;  // in store order
    std::size_t statusLines;
  };
  // An entry is a code byte, a flag byte and, if flag 0x80 is set, a count. The low four flag bits
  // are the FMI, 0x10 marks a SID, 0x20 a page-1 code and 0x40 an inactive fault. So 0x05, 0xB3,
  // 0x07 is SID 5, FMI 3, active, seen 7 times, while 0x05, 0x03 lacks 0x20 and becomes PID 5 +
  // 256 = 261. An entry that would run past the parameter's own count is dropped, and those before
  // it stay. Active faults are stored ahead of inactive ones, whatever order they arrived in.
  const Case cases[] = {
      {"standard PID", {194, 2, 0x05, 0x23}, {{1, 5, 3, 1, 1, 0}}, 1},
      {"page-2 PID", {194, 2, 0x05, 0x03}, {{1, 261, 3, 2, 1, 0}}, 1},
      {"SID with occurrence count", {194, 3, 0x05, 0xB3, 0x07}, {{1, 5, 3, 1, 2, 7}}, 1},
      {"page-2 PID 257 sorts before 255 (byte-wise order)",
       {194, 4, 0xFF, 0x23, 0x01, 0x03},
       {{1, 257, 3, 2, 1, 0}, {1, 255, 3, 1, 1, 0}},
       2},
      {"three entries without count",
       {194, 6, 0x10, 0x61, 0x11, 0x22, 0x12, 0x34},
       {{1, 17, 2, 1, 1, 0}, {1, 18, 4, 1, 2, 0}, {2, 16, 1, 1, 1, 0}},
       3},
      {"odd count stops inside the parameter", {194, 3, 0x05, 0x23, 0x06}, {{1, 5, 3, 1, 1, 0}}, 1},
      {"count flag pointing past the parameter",
       {194, 4, 0x05, 0x23, 0x06, 0xA3},
       {{1, 5, 3, 1, 1, 0}},
       1},
  };
  for (const auto& c : cases) {
    Harness h;
    SplitJ1708Message(h.cx, J1708(128, c.parameters));
    const auto s = h.store.Snapshot();
    // Must stop the test on a mismatch, since the loop below indexes the stored faults by the
    // expected count.
    ASSERT_EQ(s.j1587Faults.size(), c.codes.size()) << c.what;
    for (std::size_t i = 0; i < c.codes.size(); ++i) {
      const auto& got = s.j1587Faults[i];
      const auto& want = c.codes[i];
      EXPECT_EQ(got.mid, 128) << c.what;
      EXPECT_EQ(got.status, want.status) << c.what << " " << i;
      EXPECT_EQ(got.code, want.code) << c.what << " " << i;
      EXPECT_EQ(got.fmi, want.fmi) << c.what << " " << i;
      EXPECT_EQ(got.page, want.page) << c.what << " " << i;
      EXPECT_EQ(got.kind, want.kind) << c.what << " " << i;
      EXPECT_EQ(got.oc, want.oc) << c.what << " " << i;
    }
    EXPECT_EQ(h.status.Drain().size(), c.statusLines) << c.what;
  }
}

TEST(J1587Decoder, CodeTextsAndStatusLines) {
  Harness h;
  // Both entries are SIDs with FMI 3; 0x73 differs from 0x33 by the inactive flag 0x40.
  SplitJ1708Message(h.cx, J1708(128, {194, 4, 0x05, 0x33, 0x06, 0x73}));
  const auto s = h.store.Snapshot();
  ASSERT_EQ(s.j1587Faults.size(), 2u);
  EXPECT_EQ(s.j1587Faults[0].codeText.View(), "SID 5");  // from the MID-128 part
  EXPECT_EQ(s.j1587Faults[0].midName.View(), "Engine #1");
  EXPECT_EQ(s.j1587Faults[0].fmiText.View(), "Voltage above normal or shorted high");
  EXPECT_EQ(s.j1587Faults[1].status, 2);
  const auto lines = h.status.Drain();
  ASSERT_EQ(lines.size(), 2u);
  // PID 194 is the parameter that carried the fault, not the faulty item, which is SID 5 here.
  EXPECT_EQ(lines[0], "Received J1587 Active Fault Code - PID 194 From ECU (128)");
  EXPECT_EQ(lines[1], "Received J1587 InActive Fault Code - PID 194 From ECU (128)");
}

TEST(J1587Decoder, TrailerAbsLampAndControllers) {
  Harness h;
  SplitJ1708Message(h.cx, J1708(10, {0x00}));
  EXPECT_EQ(h.state.TrailerAbsLamp, 1);
  // MID 11 does not clear the lamp by itself: this message leaves it on, and the single 0xFF below
  // turns it off.
  SplitJ1708Message(h.cx, J1708(11, {0x00, 0x00}));
  EXPECT_EQ(h.state.TrailerAbsLamp, 1);
  SplitJ1708Message(h.cx, J1708(11, {0xFF}));
  EXPECT_EQ(h.state.TrailerAbsLamp, 0);
  EXPECT_EQ(h.store.J1587EcuCount(), 0u);  // the lamp MIDs are no controllers
  // Sent in descending order to show that the snapshot lists controllers by MID, not by arrival.
  SplitJ1708Message(h.cx, J1708(130, {84, 0x64}));
  SplitJ1708Message(h.cx, J1708(128, {84, 0x64}));
  SplitJ1708Message(h.cx, J1708(140, {}));  // no parameter: no controller
  const auto s = h.store.Snapshot();
  ASSERT_EQ(s.j1587Ecus.size(), 2u);
  EXPECT_EQ(s.j1587Ecus[0].mid, 128);
  EXPECT_EQ(s.j1587Ecus[1].mid, 130);
  EXPECT_EQ(s.j1587Ecus[1].name.View(), "Transmission");
  EXPECT_EQ(h.state.J1587Status, 1);
}

TEST(J1587Decoder, IdentificationTexts) {
  Harness h;
  // PID 237 with 60 characters, more than the stored VIN keeps; the check below expects the first
  // 49, after skipping the PID and count bytes.
  Bytes vin = {237, 60};
  for (int i = 0; i < 60; ++i) vin.push_back(static_cast<std::uint8_t>('A' + i % 26));
  SplitJ1708Message(h.cx, J1708(128, vin));
  // The leading 0x01 is not part of the make. Asterisks separate make, model and serial number,
  // what follows the third one is ignored, and the unprintable 0x07 becomes a space.
  SplitJ1708Message(
      h.cx, J1708(128, {243, 12, 0x01, 'M', 'K', '*', 'M', 'D', '*', 'S', 0x07, '*', 'X', 'X'}));
  SplitJ1708Message(h.cx, J1708(128, {233, 3, 'U', '1', 0x80}));
  SplitJ1708Message(h.cx, J1708(128, {234, 4, 'S', 'W', '*', '1'}));
  const auto s = h.store.Snapshot();
  // All four messages came from MID 128, so their texts gather in one controller entry.
  ASSERT_EQ(s.j1587Ecus.size(), 1u);
  const auto& e = s.j1587Ecus[0];
  EXPECT_EQ(e.vin.View(), std::string(vin.begin() + 2, vin.begin() + 2 + 49));
  EXPECT_EQ(e.make.View(), "MK");
  EXPECT_EQ(e.model.View(), "MD");
  EXPECT_EQ(e.serialNumber.View(), "S ");
  EXPECT_EQ(e.unitNumber.View(), "U1 ");
  // Unlike in PID 243, the asterisk is kept as text here.
  EXPECT_EQ(e.softwareId.View(), "SW*1");
}

// A J1587 controller worked out by hand: engine (MID 128) coolant 0xC8 = 200 F
// (1 F/bit) = 93.3 C, and oil pressure 0x78 x 0.5 = 60 psi = 413.7 kPa. Then
// the three voltages, 0.05 V/bit: switched battery potential (PID 158) 0xF0 =
// 12 V, charging system potential (167) 0x118 = 14 V, battery potential (168)
// 0x10E = 13.5 V, each in the row whose label names it.
TEST(J1587Decoder, IndependentlyWorkedMessage) {
  Harness h;
  SplitJ1708Message(h.cx, J1708(128, {110, 0xC8, 100, 0x78}));
  EXPECT_EQ(CellOf(h, "Engine Temp", kColJ1587English), "         200");
  // Whole-number metric cells drop the fraction: 93.3 prints as 93 and, below, 413.7 as 413.
  EXPECT_EQ(CellOf(h, "Engine Temp", kColJ1587Metric), "          93");
  EXPECT_EQ(CellOf(h, "Engine Oil Pressure", kColJ1587English), "          60");
  EXPECT_EQ(CellOf(h, "Engine Oil Pressure", kColJ1587Metric), "         413");
  SplitJ1708Message(h.cx, J1708(128, {158, 0xF0, 0x00, 167, 0x18, 0x01, 168, 0x0E, 0x01}));
  EXPECT_EQ(CellOf(h, "Switched Voltage", kColJ1587English), "      12.000");
  EXPECT_EQ(CellOf(h, "Alternator Voltage", kColJ1587English), "      14.000");
  EXPECT_EQ(CellOf(h, "Battery Voltage", kColJ1587English), "      13.500");
}

TEST(J1587Decoder, ShortRecordsReadNothing) {
  Harness h;
  // Records as another caller might hand them: cut anywhere.
  const Bytes full = {0, 0, 0, 0, 128, 245, 4, 0x10, 0x27, 0, 0};
  // The cuts fall inside the header, before the PID, before the count and within the four data
  // bytes. Even ten of the eleven bytes must not yield the reading.
  for (std::size_t n = 0; n < full.size(); ++n) {
    DecodeJ1587Parameter(h.cx, std::span(full.data(), n));
    EXPECT_NE(CellOf(h, "Vehicle Odometer", kColJ1587English), "        1000") << n;
  }
  // Decoded only after the loop, because the cell keeps its value and would make the shorter cuts
  // fail. It also proves that the uncut record does give 1000.
  DecodeJ1587Parameter(h.cx, full);
  EXPECT_EQ(CellOf(h, "Vehicle Odometer", kColJ1587English), "        1000");
  // A byte count below four: not available, whatever follows in the record.
  DecodeJ1587Parameter(h.cx, Bytes{0, 0, 0, 0, 128, 245, 2, 0x10, 0x27, 0, 0});
  // The cell held 1000 from the call before, so an unavailable value replaces an old reading.
  EXPECT_EQ(CellOf(h, "Vehicle Odometer", kColJ1587English), "N/A");
}

}  // namespace
}  // namespace qbx::diagnostics
