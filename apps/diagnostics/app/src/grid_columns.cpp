/*
 * Defines the columns of four grids, the faults and components of J1939 and J1587, as compile-time
 * tables that pair a GridColumn with a function giving a record's cell text. The header lists are
 * derived from those same tables, so a header and its cells cannot drift apart in order. Callers
 * receive spans over the tables, and SetUpGridModel writes a header list into a grid.
 */
#include "qbx/diagnostics/app/grid_columns.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "qbx/diagnostics/app/program_context.h"

namespace qbx::diagnostics {

namespace {

std::string Number(long value) {
  return std::to_string(value);
}

std::string ActiveOrInactive(bool active) {
  return active ? "A" : "I";
}

// The length is part of the type, which lets Join add lengths and the assertions below check them
// at compile time.
template <typename Record, std::size_t N>
using Columns = std::array<RecordColumn<Record>, N>;

// Column lists joined into one table.
template <typename Record, std::size_t... N>
constexpr auto Join(const Columns<Record, N>&... parts) {
  // The fold adds up the part lengths: the J1939 component table gets 1 + 7 + 4 = 12 entries.
  Columns<Record, (N + ...)> all{};
  // Start of the next part in the joined table. The comma fold works left to right, so for parts
  // of 1, 7 and 4 it is 0, then 1, then 8.
  std::size_t at = 0;
  ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += N),
   ...);
  return all;
}

// The controller's identity, the columns both controller grids share after
// the address.
template <typename Record>
constexpr Columns<Record, 7> IdentityColumns(const char* description) {
  // Works for any record type with these seven members; only the first header differs between the
  // buses, hence the parameter. The lambdas capture nothing, so they can sit in a constexpr table,
  // and they ignore the number base because all of them return stored text.
  return {{{{2000, description}, [](const Record& e, int) { return e.name.Str(); }},
           {{2000, "VIN"}, [](const Record& e, int) { return e.vin.Str(); }},
           {{2000, "Make"}, [](const Record& e, int) { return e.make.Str(); }},
           {{2000, "Model"}, [](const Record& e, int) { return e.model.Str(); }},
           {{2000, "Serial #"}, [](const Record& e, int) { return e.serialNumber.Str(); }},
           {{2000, "Unit #"}, [](const Record& e, int) { return e.unitNumber.Str(); }},
           {{2000, "Software ID"}, [](const Record& e, int) { return e.softwareId.Str(); }}}};
}

using J1939Fault = J1939FaultRecord;
// Entry order is column order from left to right. Each function gets the record and the number
// base, but only the ECU address uses the base; SPN, FMI and the others stay decimal. A type of 1
// shows as "A" and any other value as "I". The description joins two texts with a slash, which
// appears even when one of them is empty.
constexpr Columns<J1939Fault, 16> kJ1939Faults{{
    {{600, "A/I"}, [](const J1939Fault& f, int) { return ActiveOrInactive(f.type == 1); }},
    {{600, "ECU"},
     [](const J1939Fault& f, int base) { return FormatAddress(f.sourceAddress, base); }},
    {{3000, "ECU Description"}, [](const J1939Fault& f, int) { return f.sourceName.Str(); }},
    {{600, "SPN"}, [](const J1939Fault& f, int) { return Number(f.spn); }},
    {{600, "FMI"}, [](const J1939Fault& f, int) { return Number(f.fmi); }},
    {{800, "Count"}, [](const J1939Fault& f, int) { return Number(f.oc); }},
    {{6000, "SPN/FMI Description"},
     [](const J1939Fault& f, int) { return f.spnText.Str() + "/" + f.fmiText.Str(); }},
    {{600, "MIL"}, [](const J1939Fault& f, int) { return Number(f.mil); }},
    {{600, "RSL"}, [](const J1939Fault& f, int) { return Number(f.rsl); }},
    {{600, "AWL"}, [](const J1939Fault& f, int) { return Number(f.awl); }},
    {{600, "PL"}, [](const J1939Fault& f, int) { return Number(f.pl); }},
    {{600, "fMIL"}, [](const J1939Fault& f, int) { return Number(f.fMil); }},
    {{600, "fRSL"}, [](const J1939Fault& f, int) { return Number(f.fRsl); }},
    {{600, "fAWL"}, [](const J1939Fault& f, int) { return Number(f.fAwl); }},
    {{600, "fPL"}, [](const J1939Fault& f, int) { return Number(f.fPl); }},
    {{600, "CM"}, [](const J1939Fault& f, int) { return Number(f.cm); }},
}};

using J1939Ecu = J1939EcuRecord;
// The address comes first, then the seven shared columns, then four that only J1939 has.
constexpr auto kJ1939Components = Join(
    Columns<J1939Ecu, 1>{
        {{{600, "ECU"},
          [](const J1939Ecu& e, int base) { return FormatAddress(e.sourceAddress, base); }}}},
    IdentityColumns<J1939Ecu>("ECU Description"),
    Columns<J1939Ecu, 4>{{
        {{2000, "ECU Part #"}, [](const J1939Ecu& e, int) { return e.ecuPartNumber.Str(); }},
        {{2000, "ECU Serial #"}, [](const J1939Ecu& e, int) { return e.ecuSerialNumber.Str(); }},
        {{2000, "ECU Location"}, [](const J1939Ecu& e, int) { return e.ecuLocation.Str(); }},
        {{2000, "ECU Type"}, [](const J1939Ecu& e, int) { return e.ecuType.Str(); }},
    }});

using J1587Fault = J1587FaultRecord;
// Each two-way column tests for one value and gives every other value the second text: status 1 is
// "A", else "I"; page 1 is "STD", else "PP2"; kind 2 is "SID", else "PID".
constexpr Columns<J1587Fault, 9> kJ1587Faults{{
    {{600, "A/I"}, [](const J1587Fault& f, int) { return ActiveOrInactive(f.status == 1); }},
    {{600, "MID"}, [](const J1587Fault& f, int base) { return FormatAddress(f.mid, base); }},
    {{2000, "MID Description"}, [](const J1587Fault& f, int) { return f.midName.Str(); }},
    {{600, "Code"}, [](const J1587Fault& f, int) { return Number(f.code); }},
    {{600, "FMI"}, [](const J1587Fault& f, int) { return Number(f.fmi); }},
    {{7000, "Code/FMI Description"},
     [](const J1587Fault& f, int) { return f.codeText.Str() + "/" + f.fmiText.Str(); }},
    {{600, "Count"}, [](const J1587Fault& f, int) { return Number(f.oc); }},
    {{1000, "STD/PP2"},
     [](const J1587Fault& f, int) { return std::string(f.page == 1 ? "STD" : "PP2"); }},
    {{1000, "SID/PID"},
     [](const J1587Fault& f, int) { return std::string(f.kind == 2 ? "SID" : "PID"); }},
}};

using J1587Ecu = J1587EcuRecord;
// The address and the shared columns alone, 1 + 7 = 8.
constexpr auto kJ1587Components = Join(
    Columns<J1587Ecu, 1>{
        {{{600, "MID"}, [](const J1587Ecu& e, int base) { return FormatAddress(e.mid, base); }}}},
    IdentityColumns<J1587Ecu>("MID Description"));

// The same constants size the grid models in DiagnosticsContext, so adding or removing a column
// means changing the table and its constant together. A mismatch stops the build here instead of
// giving a grid the wrong width.
static_assert(kJ1939Faults.size() == kJ1939FaultCols);
static_assert(kJ1939Components.size() == kJ1939EcuCols);
static_assert(kJ1587Faults.size() == kJ1587FaultCols);
static_assert(kJ1587Components.size() == kJ1587EcuCols);

// Keeps the index: header c belongs to the function in entry c of the record table.
template <typename Record, std::size_t N>
constexpr std::array<GridColumn, N> HeadersOf(const Columns<Record, N>& columns) {
  std::array<GridColumn, N> headers{};
  for (std::size_t c = 0; c < N; ++c) headers[c] = columns[c].column;
  return headers;
}

// Namespace-scope constants last for the whole program, so the spans returned below never dangle.
constexpr auto kJ1939FaultHeaders = HeadersOf(kJ1939Faults);
constexpr auto kJ1939ComponentHeaders = HeadersOf(kJ1939Components);
constexpr auto kJ1587FaultHeaders = HeadersOf(kJ1587Faults);
constexpr auto kJ1587ComponentHeaders = HeadersOf(kJ1587Components);

}  // namespace

std::span<const RecordColumn<J1939FaultRecord>> J1939FaultRecordColumns() {
  return kJ1939Faults;
}
std::span<const RecordColumn<J1939EcuRecord>> J1939ComponentRecordColumns() {
  return kJ1939Components;
}
std::span<const RecordColumn<J1587FaultRecord>> J1587FaultRecordColumns() {
  return kJ1587Faults;
}
std::span<const RecordColumn<J1587EcuRecord>> J1587ComponentRecordColumns() {
  return kJ1587Components;
}

// Runs parallel to J1939FaultRecordColumns: index 3, for example, is "SPN" here and the function
// returning f.spn there.
std::span<const GridColumn> J1939FaultColumns() {
  return kJ1939FaultHeaders;
}
std::span<const GridColumn> J1939ComponentColumns() {
  return kJ1939ComponentHeaders;
}
std::span<const GridColumn> J1587FaultColumns() {
  return kJ1587FaultHeaders;
}
std::span<const GridColumn> J1587ComponentColumns() {
  return kJ1587ComponentHeaders;
}

// Base 10 prints decimal and every other base prints hexadecimal without padding: 249 becomes
// "249" or "0xF9", and 5 becomes "0x5" rather than "0x05".
std::string FormatAddress(int value, int numberBase) {
  char text[16];
  std::snprintf(text, sizeof text, numberBase == 10 ? "%d" : "0x%0X", value);
  return text;
}

// Writes the headers to row 0 and sets one alignment for the whole grid; the other rows' texts are
// not touched. The grid should have as many columns as the span has entries.
void SetUpGridModel(apps::GridModel& grid, std::span<const GridColumn> columns) {
  std::vector<std::string> headers;
  headers.reserve(columns.size());
  for (const GridColumn& column : columns) headers.emplace_back(column.header);
  grid.SetRowTexts(0, std::move(headers));
  grid.SetAllAlignment(apps::kAlignLeftCenter);
}

}  // namespace qbx::diagnostics
