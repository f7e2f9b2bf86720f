/*
 * Decodes one J1939 message at a time and passes the results to the objects in the DecoderContext.
 * DecodeJ1939Message is the entry point: it reads the header, registers the sender with the store,
 * then picks a handler by PGN. Faults, trip-reset acknowledgements and gear ranges have handlers
 * of their own; other vehicle data goes through kDispatch, whose matching rows are scaled by
 * DecodeJ1939Parameter, converted to English units and written to the Truck Data cells.
 * Compile-time checks tie kDispatch to the Truck Data layout, so the two must change together.
 */
#include "qbx/diagnostics/j1939_decoder.h"

#include <cstdio>

#include "qbx/diagnostics/cell_format.h"
#include "qbx/diagnostics/decoding_tables.h"
#include "qbx/diagnostics/truck_data_rows.h"
#include "qbx/rp1210client/value_helpers.h"

namespace qbx::diagnostics {

namespace {

namespace rc = qbx::rp1210client;

constexpr std::uint32_t kPgnDm1 = 65226;
constexpr std::uint32_t kPgnDm2 = 65227;
constexpr std::uint32_t kPgnAck = 59392;
constexpr std::uint32_t kPgnTransmission2 = 61445;
constexpr std::uint32_t kSpnRequestedRange = 162;
constexpr std::uint32_t kSpnCurrentRange = 163;
constexpr std::uint32_t kPgnHighResDistance = 65217;

enum class Conversion {
  Same,
  KmPerLiterToMpg,
  KpaToPsi,
  LitersToGallons,
  KmToMiles,
  KphToMph,
  CToF
};

// A vehicle-data parameter and the Truck Data row that shows it, found in the
// rows' layout by parameter group and SPN.
struct DispatchRow {
  std::uint32_t pgn;
  std::uint32_t spn;
  // When true, the metric value is rounded to a whole number before conversion, so the English
  // figure starts from the rounded one.
  bool integerFormat;
  Conversion conversion;
  bool englishInteger;  // column 4 printed "%12d" (else "%12.3f")
  // Filled in at compile time from pgn and spn, which must stay declared above it; the kDispatch
  // entries give five values and leave this one to its initializer.
  TruckRow truck = FindJ1939Row(pgn, spn);
};

// Vehicle-data parameters, in the order they are handled within a PGN.
constexpr DispatchRow kDispatch[] = {
    {61443, 91, false, Conversion::Same, false},
    {61443, 92, false, Conversion::Same, false},
    {61444, 190, true, Conversion::Same, false},
    {65101, 1835, false, Conversion::KmPerLiterToMpg, false},
    {65198, 46, true, Conversion::KpaToPsi, true},
    {65203, 1028, true, Conversion::LitersToGallons, false},
    {65209, 1002, true, Conversion::LitersToGallons, false},
    {65209, 1003, true, Conversion::LitersToGallons, false},
    {65217, 917, true, Conversion::KmToMiles, true},
    {65217, 918, true, Conversion::KmToMiles, true},
    {65244, 235, true, Conversion::Same, false},
    {65244, 236, true, Conversion::LitersToGallons, true},
    {65248, 245, true, Conversion::KmToMiles, true},
    {65248, 244, true, Conversion::KmToMiles, true},
    {65253, 247, true, Conversion::Same, false},
    {65255, 246, true, Conversion::Same, false},
    {65255, 248, true, Conversion::Same, false},
    {65257, 250, true, Conversion::LitersToGallons, true},
    {65257, 182, true, Conversion::LitersToGallons, true},
    {65262, 110, false, Conversion::CToF, false},
    {65262, 174, false, Conversion::CToF, false},
    {65263, 100, true, Conversion::KpaToPsi, true},
    {65265, 84, true, Conversion::KphToMph, true},
    {65266, 185, false, Conversion::KmPerLiterToMpg, false},
    {65266, 184, false, Conversion::KmPerLiterToMpg, false},
    {65269, 172, false, Conversion::CToF, false},
    {65269, 171, false, Conversion::CToF, false},
    {65271, 158, false, Conversion::Same, false},
    {65271, 167, false, Conversion::Same, false},
    {65271, 168, false, Conversion::Same, false},
    {65272, 177, true, Conversion::CToF, true},
    {65272, 127, true, Conversion::KpaToPsi, true},
    {65276, 96, true, Conversion::Same, false},
    {65276, 38, true, Conversion::Same, false},
};

// Transmission 2: the requested and the current range, each two characters.
constexpr TruckRow kGearSelectedRow = FindJ1939Row(kPgnTransmission2, kSpnRequestedRange);
constexpr TruckRow kGearAttainedRow = FindJ1939Row(kPgnTransmission2, kSpnCurrentRange);

// Every parameter decoded has its row, and every row with a J1939 parameter is
// decoded.
constexpr bool EveryJ1939RowDecoded() {
  for (const auto& d : kDispatch) {
    if (d.truck.row < 0) return false;
  }
  if (kGearSelectedRow.row < 0 || kGearAttainedRow.row < 0) return false;
  for (const TruckGrid grid : {TruckGrid::Total, TruckGrid::Dynamic}) {
    for (const auto& row : TruckDataRows(grid)) {
      bool decoded = row.pgn == kPgnTransmission2 &&
                     (row.spn == kSpnRequestedRange || row.spn == kSpnCurrentRange);
      for (const auto& d : kDispatch) decoded = decoded || (d.pgn == row.pgn && d.spn == row.spn);
      if (!decoded) return false;
    }
  }
  return true;
}
// A parameter added to the layout or to kDispatch alone stops the build here instead of leaving a
// cell unfilled.
static_assert(EveryJ1939RowDecoded());

double Convert(Conversion c, double v) {
  switch (c) {
    case Conversion::KmPerLiterToMpg:
      return rc::KmPerLiterToMpg(v);
    case Conversion::KpaToPsi:
      return rc::KpaToPsi(v);
    case Conversion::LitersToGallons:
      return rc::LitersToGallons(v);
    case Conversion::KmToMiles:
      return rc::KmToMiles(v);
    case Conversion::KphToMph:
      return rc::KphToMph(v);
    case Conversion::CToF:
      return rc::CelsiusToFahrenheit(v);
    case Conversion::Same:
      break;
  }
  return v;
}

const char* ControlByteText(std::uint32_t control) {
  switch (control) {
    case 0:
      return "ACK";
    case 1:
      return "NAK";
    case 2:
      return "Access Denied";
    default:
      return "Unknown Control Byte";
  }
}

// Stores the codes of a DM1 or DM2: two lamp bytes, then four bytes per code. One J1939FaultCode
// is reused, so every code carries the message's lamp states.
void DecodeDm(DecoderContext& cx, std::uint32_t pgn, std::uint8_t source,
              std::span<const std::uint8_t> data) {
  char line[128];
  std::snprintf(line, sizeof line,
                pgn == kPgnDm1
                    ? "Received J1939 Active Fault Code (DM1) - PGN 65226 From ECU (%d)"
                    : "Received J1939 Inactive Fault Code (DM2) - PGN 65227 From ECU (%d)",
                source);
  cx.status.ShowStatus(line);
  if (data.size() < 2) return;  // no lamp bytes: nothing to store
  const std::uint8_t lamps = data[0];
  const std::uint8_t flash = data[1];
  // Only DM1 updates the lamp state, and it does so even when the message lists no fault code.
  if (pgn == kPgnDm1) cx.lamps.Record(source, {lamps, flash});
  J1939FaultCode code;
  code.type = pgn == kPgnDm1 ? 1 : 2;
  code.sourceAddress = source;
  // Each lamp takes two bits, highest pair first: 0x44 is 01 00 01 00, so mil 1, rsl 0, awl 1, pl
  // 0. The flash byte is split the same way.
  code.mil = (lamps >> 6) & 3;
  code.rsl = (lamps >> 4) & 3;
  code.awl = (lamps >> 2) & 3;
  code.pl = lamps & 3;
  code.fMil = (flash >> 6) & 3;
  code.fRsl = (flash >> 4) & 3;
  code.fAwl = (flash >> 2) & 3;
  code.fPl = flash & 3;
  // Only whole groups of four count: 8 data bytes give (8 - 2) / 4 = 1 code, and the last two
  // bytes are ignored.
  const std::size_t count = (data.size() - 2) / 4;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* b = &data[2 + 4 * i];
    // The SPN has 19 bits; its top three share the third byte with the FMI. Bytes 64 00 23 85 in
    // hex give SPN 100 + 65536 * 1 = 65636, FMI 3, cm 1 and oc 5.
    code.spn = b[0] + 256 * b[1] + 65536 * (b[2] >> 5);
    code.fmi = b[2] & 0x1F;
    code.cm = b[3] >> 7;
    code.oc = b[3] & 0x7F;
    // Zero, 16 one bits (65535) and 19 one bits (524287) are not stored as faults; the codes after
    // them are still read.
    if (code.spn == 0 || code.spn == 65535 || code.spn == 524287) continue;
    cx.store.StoreJ1939Fault(code);
  }
}

void DecodeAck(DecoderContext& cx, std::uint8_t source, std::span<const std::uint8_t> data) {
  if (data.size() < 8) return;
  // Acknowledgements are queued only while a trip reset is active; at other times they are
  // dropped.
  if (!cx.state.TripResetActive.load()) return;
  TripResetAck ack;
  ack.sourceAddress = source;
  ack.controlByte = data[0];
  ack.text = ControlByteText(data[0]);
  // Low byte first: E0 FE 00 in hex at bytes 5 to 7 gives 0x00FEE0, PGN 65248.
  ack.acknowledgedPgn = rc::ReadUInt24LE(data, 5);
  cx.acks.Push(std::move(ack));
}

// Gear selected / attained: the two characters (or their bytes in hex), "N/A"
// when either is 0xFF or missing.
void DecodeGear(DecoderContext& cx, std::uint8_t source, std::span<const std::uint8_t> data,
                std::size_t offset, TruckRow truck) {
  const bool available =
      data.size() >= offset + 2 && data[offset] != 0xFF && data[offset + 1] != 0xFF;
  std::string text = available ? GearText(data[offset], data[offset + 1]) : "N/A";
  // A gear has no unit, so both columns get the same text; available tells the table whether this
  // is a real value or just "N/A".
  cx.truck.SetJ1939Cells(truck.grid, truck.row, text, text, {source, available, cx.clock.NowMs()});
}

// Fills the metric and English cells of one row. When decoding fails, both show the reason text,
// and ok marks it as not being a value.
void DecodeVehicleData(DecoderContext& cx, std::uint8_t source, const DispatchRow& row,
                       std::span<const std::uint8_t> data) {
  double value = -1.0;
  std::string text;
  const bool ok = DecodeJ1939Parameter(row.pgn, row.spn, data, &value, &text, row.integerFormat);
  std::string english;
  if (!ok) {
    english = text;
  } else if (row.pgn == kPgnHighResDistance) {
    // Metres (rounded, 64 bits: the range reaches 21,055,406,075 m) to whole
    // km; the miles come from those km.
    const std::int64_t km = RoundHalfAway64(value) / 1000;
    text = FormatInt12(km);
    english = FormatInt12(TruncateToInt64(Convert(row.conversion, static_cast<double>(km))));
  } else if (row.conversion == Conversion::Same) {
    english = text;
  } else {
    // For integerFormat rows value is already rounded, and the integer English form then drops the
    // fraction: 88.5 km/h becomes 89, which is 55.3 mph and prints as 55.
    const double converted = Convert(row.conversion, value);
    english =
        row.englishInteger ? FormatInt12(TruncateToInt64(converted)) : FormatFixed3(converted);
  }
  cx.truck.SetJ1939Cells(row.truck.grid, row.truck.row, std::move(text), std::move(english),
                         {source, ok, cx.clock.NowMs()});
}

}  // namespace

bool FindJ1939Parameter(std::uint32_t pgn, std::uint32_t spn, J1939ParameterScaling* scaling) {
  for (const auto& row : J1939ParameterTable) {
    // A pgn of -1 ends the table. It is tested before the cast to unsigned, which would turn it
    // into 4294967295.
    if (row.pgn == -1) break;
    if (static_cast<std::uint32_t>(row.pgn) == pgn && static_cast<std::uint32_t>(row.spn) == spn) {
      if (scaling != nullptr) {
        *scaling = {row.resolution, row.offset, row.minimum,
                    row.maximum,    row.length, row.startByte};
      }
      return true;
    }
  }
  if (scaling != nullptr) *scaling = {};
  return false;
}

// Returns true only for a value within its range. Otherwise value becomes -1.0 and text tells why,
// so callers must go by the result, not by value. Either pointer may be null.
bool DecodeJ1939Parameter(std::uint32_t pgn, std::uint32_t spn, std::span<const std::uint8_t> data,
                          double* value, std::string* text, bool integerFormat) {
  double v = -1.0;
  std::string t;
  J1939ParameterScaling s;
  bool ok = false;
  if (!FindJ1939Parameter(pgn, spn, &s)) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "SPN %u Not Found", spn);
    t = buf;
  } else {
    // startByte counts from 1: a start byte of 3 is index 2.
    const auto offset = static_cast<std::size_t>(s.startByte) - 1;
    const auto length = static_cast<std::size_t>(s.length);
    bool notAvailable = false;
    std::uint32_t raw = 0;
    // Test the fit first: the readers would report all-ones for bytes past the
    // end, which a 1-byte row (no not-available test) would show as "OOR_h".
    if (offset + length > data.size()) {
      notAvailable = true;
    } else if (length == 1) {
      raw = data[offset];  // a 1-byte 0xFF is left to the range test
    } else if (length == 2) {
      raw = rc::ReadUInt16LE(data, offset, &notAvailable);
    } else if (length == 3) {
      raw = rc::ReadUInt24LE(data, offset, &notAvailable);
    } else {
      raw = rc::ReadUInt32LE(data, offset, &notAvailable);
    }
    // With a resolution of 0.5 and an offset of 0, raw 177 gives 88.5, shown with three decimals
    // or, in integer format, rounded to 89. The range tests use the unrounded figure.
    const double scaled = raw * s.resolution + s.offset;
    // This has to come before the range tests: raw stays 0 when the data is too short and would
    // otherwise be scaled like a reading.
    if (notAvailable) {
      t = "N/A";
    } else if (scaled < s.minimum) {
      t = "OOR_l";
    } else if (scaled > s.maximum) {
      t = "OOR_h";
    } else if (integerFormat) {
      const std::int64_t rounded = RoundHalfAway64(scaled);
      v = static_cast<double>(rounded);
      t = FormatInt12(rounded);
      ok = true;
    } else {
      v = scaled;
      t = FormatFixed3(scaled);
      ok = true;
    }
  }
  if (value != nullptr) *value = v;
  if (text != nullptr) *text = std::move(t);
  return ok;
}

void DecodeJ1939Message(DecoderContext& cx, std::span<const std::uint8_t> message) {
  // Any message counts as J1939 traffic, even one too short to decode; after a stop the status is
  // left alone.
  if (!cx.stop.Stopped()) cx.state.J1939Status.store(1);
  // Shorter than the header: nothing to register or decode.
  if (message.size() < 10) return;
  // Bytes 4 to 6 hold the PGN, low byte first, and byte 8 the sender; the data starts at 10. A
  // message of exactly 10 bytes has empty data, which each handler must accept.
  const std::uint32_t pgn = rc::ReadUInt24LE(message, 4);
  const std::uint8_t source = message[8];
  const auto data = message.subspan(10);

  // Runs before the dispatch and for every PGN, so a sender can be registered even if nothing
  // below decodes its message.
  cx.store.StoreJ1939Component(source, pgn, message);

  if (pgn == kPgnDm1 || pgn == kPgnDm2) {
    DecodeDm(cx, pgn, source, data);
  } else if (pgn == kPgnAck) {
    DecodeAck(cx, source, data);
  } else if (pgn == kPgnTransmission2) {
    DecodeGear(cx, source, data, 4, kGearSelectedRow);
    DecodeGear(cx, source, data, 6, kGearAttainedRow);
  } else {
    // No early exit, because a PGN can have several rows, as 65217 has for SPNs 917 and 918.
    for (const auto& row : kDispatch) {
      if (row.pgn == pgn) DecodeVehicleData(cx, source, row, data);
    }
  }
}

}  // namespace qbx::diagnostics
