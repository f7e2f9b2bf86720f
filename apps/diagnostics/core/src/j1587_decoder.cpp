/*
 * Cuts a J1708 message into single J1587 parameters and turns each into store entries and cell
 * texts. The splitter takes each parameter's size from its PID and passes it on behind a copy of
 * the message's timestamp and MID, so the decoding functions find the PID at index 5 and its data
 * from index 6. The decoder first registers the sender in the store, then picks by PID between
 * fault codes, transmission range and scaled vehicle values. Vehicle values are driven by a
 * constant table that is checked against the grid layout when the program is built.
 */
#include "qbx/diagnostics/j1587_decoder.h"

#include <array>
#include <cstdio>

#include "qbx/diagnostics/cell_format.h"
#include "qbx/diagnostics/decoding_tables.h"
#include "qbx/diagnostics/truck_data_rows.h"
#include "qbx/rp1210client/value_helpers.h"

namespace qbx::diagnostics {

namespace {

namespace rc = qbx::rp1210client;

constexpr std::size_t kHeader = 5;  // timestamp and MID
constexpr std::uint8_t kMidTrailerAbsOn = 10;
constexpr std::uint8_t kMidTrailerAbsOff = 11;

// Width and sign of the data. The U32 values follow a byte count, the others start right after the
// PID.
enum class Raw { U8, U16, S16, U32 };
// Column 5 (English) format: whole, "%12.3f", or the rounded value with three
// decimals.
enum class Format { Whole, Fixed3, RoundedFixed3 };
// Leads from the English unit, in which the scaled value arrives, to the metric column.
enum class Conversion {
  Same,
  PsiToKpa,
  MphToKph,
  FToC,
  GallonsToLiters,
  MpgToKmPerLiter,
  MilesToKm
};

// A vehicle-data parameter and the Truck Data row that shows it, found in the
// rows' layout by PID.
struct PidRow {
  int pid;
  Raw raw;
  Format format;
  Conversion conversion;
  // Computed from pid, which must therefore be declared before it. The entries of kPids leave it
  // out and get it by this default.
  TruckRow truck = FindJ1587Row(pid);
};

// Temperatures in 0.25 degF (171, 172, 174, 177) are all signed: read unsigned,
// any value below 0 degF would show about 16,000 degF.
constexpr PidRow kPids[] = {
    {38, Raw::U8, Format::Whole, Conversion::Same},
    {46, Raw::U8, Format::Whole, Conversion::PsiToKpa},
    {84, Raw::U8, Format::Whole, Conversion::MphToKph},
    {91, Raw::U8, Format::RoundedFixed3, Conversion::Same},
    {92, Raw::U8, Format::Fixed3, Conversion::Same},
    {96, Raw::U8, Format::Whole, Conversion::Same},
    {100, Raw::U8, Format::Whole, Conversion::PsiToKpa},
    {110, Raw::U8, Format::Whole, Conversion::FToC},
    {127, Raw::U8, Format::Whole, Conversion::PsiToKpa},
    {158, Raw::U16, Format::Fixed3, Conversion::Same},
    {167, Raw::U16, Format::Fixed3, Conversion::Same},
    {168, Raw::U16, Format::Fixed3, Conversion::Same},
    {171, Raw::S16, Format::Fixed3, Conversion::FToC},
    {172, Raw::S16, Format::Fixed3, Conversion::FToC},
    {174, Raw::S16, Format::Fixed3, Conversion::FToC},
    {177, Raw::S16, Format::Whole, Conversion::FToC},
    {182, Raw::U16, Format::Whole, Conversion::GallonsToLiters},
    {184, Raw::U16, Format::Fixed3, Conversion::MpgToKmPerLiter},
    {185, Raw::U16, Format::Fixed3, Conversion::MpgToKmPerLiter},
    {190, Raw::U16, Format::Whole, Conversion::Same},
    {235, Raw::U32, Format::Whole, Conversion::Same},
    {236, Raw::U32, Format::Whole, Conversion::GallonsToLiters},
    {244, Raw::U32, Format::Whole, Conversion::MilesToKm},
    {245, Raw::U32, Format::Whole, Conversion::MilesToKm},
    {246, Raw::U32, Format::Whole, Conversion::Same},
    {247, Raw::U32, Format::Whole, Conversion::Same},
    {248, Raw::U32, Format::Whole, Conversion::Same},
    {250, Raw::U32, Format::Whole, Conversion::GallonsToLiters},
};

// The transmission range selected and attained, two characters each.
constexpr int kPidRangeSelected = 162;
constexpr int kPidRangeAttained = 163;
constexpr TruckRow kRangeSelectedRow = FindJ1587Row(kPidRangeSelected);
// Both range rows are looked up at compile time, like those of kPids, but stay outside that table
// because their data is text and has no resolution.
constexpr TruckRow kRangeAttainedRow = FindJ1587Row(kPidRangeAttained);

// Every parameter decoded has its row, and every row with a J1587 parameter is
// decoded.
constexpr bool EveryJ1587RowDecoded() {
  for (const auto& p : kPids) {
    // Row 0 is the header and -1 means not found, so a negative row marks a PID missing from the
    // layout.
    if (p.truck.row < 0) return false;
  }
  if (kRangeSelectedRow.row < 0 || kRangeAttainedRow.row < 0) return false;
  for (const TruckGrid grid : {TruckGrid::Total, TruckGrid::Dynamic}) {
    for (const auto& row : TruckDataRows(grid)) {
      bool decoded =
          row.pid == kNoPid || row.pid == kPidRangeSelected || row.pid == kPidRangeAttained;
      for (const auto& p : kPids) decoded = decoded || p.pid == row.pid;
      if (!decoded) return false;
    }
  }
  return true;
}
// Adding a PID to only one of the two tables stops the build here.
static_assert(EveryJ1587RowDecoded());

// Row of each PID in kPids, -1 for PIDs without one.
constexpr std::array<int, 256> MakePidIndex() {
  std::array<int, 256> index{};
  // 0 is a valid index (the entry of PID 38), so unused PIDs need a different mark.
  for (auto& i : index) i = -1;
  for (std::size_t i = 0; i < std::size(kPids); ++i) index[kPids[i].pid] = static_cast<int>(i);
  return index;
}
constexpr auto kPidIndex = MakePidIndex();

double Convert(Conversion c, double v) {
  switch (c) {
    case Conversion::PsiToKpa:
      return rc::PsiToKpa(v);
    case Conversion::MphToKph:
      return rc::MphToKph(v);
    case Conversion::FToC:
      return rc::FahrenheitToCelsius(v);
    case Conversion::GallonsToLiters:
      return rc::GallonsToLiters(v);
    case Conversion::MpgToKmPerLiter:
      return rc::MpgToKmPerLiter(v);
    case Conversion::MilesToKm:
      return rc::MilesToKm(v);
    case Conversion::Same:
      break;
  }
  return v;
}

// Writes both J1587 columns of a row, so a failure text in one does not stand beside an old value
// in the other.
void SetBoth(DecoderContext& cx, TruckRow truck, std::string english, std::string metric) {
  cx.truck.SetCell(truck.grid, truck.row, kColJ1587English, std::move(english));
  cx.truck.SetCell(truck.grid, truck.row, kColJ1587Metric, std::move(metric));
}

// Reads the raw number, scales it by the PID's resolution into the English value and derives the
// metric text from that. The table entry alone selects width, format and conversion, so a new
// parameter of a known kind needs no code here.
void DecodeVehicleData(DecoderContext& cx, const PidRow& p, std::span<const std::uint8_t> record) {
  bool notAvailable = false;
  double raw = 0;
  switch (p.raw) {
    case Raw::U8:
      raw = rc::ReadByte(record, 6, &notAvailable);
      break;
    case Raw::U16:
      raw = rc::ReadUInt16LE(record, 6, &notAvailable);
      break;
    case Raw::S16:
      // Availability is judged on the unsigned reading, before the sign is applied. Raw 65532
      // becomes -4, which at 0.25 degF is -1 degF.
      raw = rc::ToSigned16(rc::ReadUInt16LE(record, 6, &notAvailable));
      break;
    case Raw::U32:
      // After the byte count, which must cover the four bytes.
      if (record.size() < 7 || record[6] < 4) {
        notAvailable = true;
      } else {
        // Index 6 holds the byte count, so the value starts one byte later than in the other
        // cases.
        raw = rc::ReadUInt32LE(record, 7, &notAvailable);
      }
      break;
  }
  if (notAvailable) {
    SetBoth(cx, p.truck, "N/A", "N/A");
    return;
  }
  const double value = raw * PidResolution(p.pid);
  std::string english;
  std::string metric;
  switch (p.format) {
    case Format::Whole: {
      // The conversion starts from the rounded value.
      const int rounded = rc::RoundHalfAway(value);
      english = FormatInt12(rounded);
      // The metric number is cut, not rounded: 0 degF converts to about -17.8 and shows as -17.
      metric = p.conversion == Conversion::Same
                   ? english
                   : FormatInt12(TruncateToInt64(Convert(p.conversion, rounded)));
      break;
    }
    case Format::RoundedFixed3:
      english = FormatFixed3(rc::RoundHalfAway(value));
      metric = english;
      break;
    case Format::Fixed3:
      english = FormatFixed3(value);
      // Unlike the whole format, this converts the unrounded value, so the metric text does not
      // inherit a rounding error.
      metric =
          p.conversion == Conversion::Same ? english : FormatFixed3(Convert(p.conversion, value));
      break;
  }
  SetBoth(cx, p.truck, std::move(english), std::move(metric));
}

void DecodeTransmissionRange(DecoderContext& cx, std::span<const std::uint8_t> record,
                             TruckRow truck) {
  // Eight bytes are the header, the PID and the two characters.
  const std::string text = record.size() >= 8 ? GearText(record[6], record[7]) : "N/A";
  SetBoth(cx, truck, text, text);
}

// Walks the list of PID 194, whose entries take two bytes, or three when an occurrence count
// follows. Each complete entry gives one status line and one store call.
void DecodeDiagnosticCodes(DecoderContext& cx, std::uint8_t mid,
                           std::span<const std::uint8_t> record) {
  // Index 6 is the byte count. This test also keeps the subtraction below from wrapping around.
  if (record.size() < 7) return;
  // The entries lie within both the byte count and the record.
  const std::size_t n = std::min<std::size_t>(record[6], record.size() - 7);
  const auto entries = record.subspan(7, n);
  std::size_t consumed = 0;
  while (consumed + 2 <= entries.size()) {
    const std::uint8_t code = entries[consumed];
    // Packs flags and FMI. For example 0xB3 has 0x80 set (a count follows), 0x40 clear (active),
    // 0x20 set (page 1), 0x10 set (kind 2, a SID) and FMI 3 in the low four bits.
    const std::uint8_t character = entries[consumed + 1];
    const bool hasCount = (character & 0x80) != 0;
    // An entry whose announced count byte is cut off is dropped, not stored with a count of 0.
    if (hasCount && consumed + 3 > entries.size()) break;
    const int oc = hasCount ? entries[consumed + 2] : 0;
    const int status = (character & 0x40) ? 2 : 1;
    char line[96];
    std::snprintf(line, sizeof line,
                  status == 2 ? "Received J1587 InActive Fault Code - PID 194 From ECU (%d)"
                              : "Received J1587 Active Fault Code - PID 194 From ECU (%d)",
                  mid);
    cx.status.ShowStatus(line);
    const int page = (character & 0x20) ? 1 : 2;
    const int kind = (character & 0x10) ? 2 : 1;
    cx.store.StoreJ1587Fault(mid, status, page, code, character & 0x0F, oc, kind);
    consumed += hasCount ? 3 : 2;
  }
}

}  // namespace

void DecodeJ1587Parameter(DecoderContext& cx, std::span<const std::uint8_t> record) {
  // Set before the length test, so even a record too short to decode counts as reception. While
  // the program is stopping only this status is held back; decoding goes on.
  if (!cx.stop.Stopped()) cx.state.J1587Status.store(1);
  if (record.size() < 6) return;
  const std::uint8_t mid = record[4];
  const std::uint8_t pid = record[5];
  // The two trailer lamp MIDs are not listed as controllers.
  if (mid != kMidTrailerAbsOn && mid != kMidTrailerAbsOff) {
    cx.store.StoreJ1587Component(mid, pid, record);
  }
  if (pid == 194) {
    DecodeDiagnosticCodes(cx, mid, record);
  } else if (pid == kPidRangeSelected || pid == kPidRangeAttained) {
    DecodeTransmissionRange(cx, record,
                            pid == kPidRangeSelected ? kRangeSelectedRow : kRangeAttainedRow);
  } else if (kPidIndex[pid] >= 0) {
    // PIDs without an entry end here, having had only their component registration.
    DecodeVehicleData(cx, kPids[static_cast<std::size_t>(kPidIndex[pid])], record);
  }
}

void SplitJ1708Message(DecoderContext& cx, std::span<const std::uint8_t> message) {
  const std::size_t length = message.size();
  if (length > kHeader) {
    const std::uint8_t mid = message[4];
    // Only the first byte after the MID is looked at: MID 10 with 0 switches the lamp on, MID 11
    // with 255 switches it off, and other combinations leave it as it was.
    if (mid == kMidTrailerAbsOn && message[5] == 0) cx.state.TrailerAbsLamp.store(1);
    if (mid == kMidTrailerAbsOff && message[5] == 0xFF) cx.state.TrailerAbsLamp.store(0);
  }
  if (length <= kHeader) return;

  // The record: timestamp and MID of the message, then one parameter.
  std::array<std::uint8_t, 4 + 1 + 1 + 1 + 255> record{};
  // The header is copied once and shared by all parameters of the message.
  for (std::size_t k = 0; k < kHeader; ++k) record[k] = message[k];
  const auto decode = [&](std::size_t at, std::size_t bytes) {
    // PID and its data (with the count byte where there is one).
    for (std::size_t k = 0; k < bytes; ++k) record[kHeader + k] = message[at + k];
    // The view ends with this parameter, so bytes left from a longer earlier one stay out of
    // sight. The largest, a PID with its count byte and 255 data bytes, fills the record's 262
    // bytes exactly.
    DecodeJ1587Parameter(cx, std::span<const std::uint8_t>(record.data(), kHeader + bytes));
  };

  // Example: after the MID come 84, 110, 190, 16, 39. PID 84 takes two bytes at index 5, PID 190
  // takes three at index 7, and the walk ends at 10.
  std::size_t i = kHeader;
  while (i < length) {
    const std::uint8_t p = message[i];
    if (p <= 127) {
      // A parameter cut off by the end of the message is not decoded; those before it already have
      // been.
      if (i + 2 > length) return;
      decode(i, 2);
      i += 2;
    } else if (p <= 191) {
      if (i + 3 > length) return;
      decode(i, 3);
      i += 3;
    } else if (p <= 253) {
      if (i + 2 > length) return;
      const std::size_t n = message[i + 1];
      // The count must fit in what is left of the message, which also bounds the copy into the
      // record.
      if (i + 2 + n > length) return;
      decode(i, 2 + n);
      i += n + 2;
    } else if (p == 254) {
      return;
    } else {
      // A page-2 PID follows; stepped over, not decoded.
      if (i + 2 > length) return;
      const std::uint8_t q = message[i + 1];
      if (q <= 127) {
        // The 255 byte, the PID and one data byte; the next range has two data bytes.
        i += 3;
      } else if (q <= 191) {
        i += 4;
      } else if (q <= 253) {
        if (i + 3 > length) return;
        // The three bytes are 255, the PID and its count. A count that runs past the end simply
        // ends the loop.
        i += static_cast<std::size_t>(message[i + 2]) + 3;
      } else if (q == 254) {
        return;
      } else {
        i += 1;  // the next byte is again a page-2 PID
      }
    }
  }
}

}  // namespace qbx::diagnostics
