#pragma once
// Everything a decoder writes to, and builders of read-format messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/diagnostics/decoder_context.h"

namespace qbx::diagnostics::testing {

// Moves only when a test sets it.
struct ManualDecoderClock final : DecoderClock {
  std::int64_t now = 1000;
  std::int64_t NowMs() const override { return now; }
};

struct Harness {
  CVehicleDataStore store;
  TruckDataTable truck;
  DiagState state;
  StatusLineQueue status;
  StopFlag stop;
  TripResetAckQueue acks;
  J1939LampState lamps;
  ManualDecoderClock clock;
  DecoderContext cx{store, truck, state, status, stop, acks, lamps, clock};
};

// A Truck Data row as the page names it: its label up to " (". The tests find
// rows by these names in the grids' layout, never by number, so a value that
// lands in another row than the one its label names fails them.
struct NamedRow {
  TruckGrid grid = TruckGrid::Total;
  int row = -1;  // none: every cell reads empty
};

inline NamedRow RowNamed(std::string_view name) {
  for (const TruckGrid grid : {TruckGrid::Total, TruckGrid::Dynamic}) {
    const TruckCells layout = TruckDataTable::Layout(grid);
    for (std::size_t r = 1; r < layout.size(); ++r) {
      const std::string& label = layout[r][kColLabel];
      if (std::string_view(label).substr(0, label.find(" (")) == name) {
        return {grid, static_cast<int>(r)};
      }
    }
  }
  ADD_FAILURE() << "no Truck Data row named " << name;
  return {};
}

inline std::string CellOf(const Harness& h, std::string_view rowName, int column) {
  const NamedRow r = RowNamed(rowName);
  return h.truck.Cell(r.grid, r.row, column);
}

// The cell as the layout presets it.
inline std::string LayoutCellOf(std::string_view rowName, int column) {
  const NamedRow r = RowNamed(rowName);
  if (r.row < 0) return {};
  return TruckDataTable::Layout(
      r.grid)[static_cast<std::size_t>(r.row)][static_cast<std::size_t>(column)];
}

// J1939 read message: timestamp, PGN (LSB first), how/priority, source,
// destination, data.
inline std::vector<std::uint8_t> J1939(std::uint32_t pgn, std::uint8_t source,
                                       std::vector<std::uint8_t> data) {
  std::vector<std::uint8_t> m = {0x00,
                                 0x00,
                                 0x10,
                                 0x00,
                                 static_cast<std::uint8_t>(pgn),
                                 static_cast<std::uint8_t>(pgn >> 8),
                                 static_cast<std::uint8_t>(pgn >> 16),
                                 0x06,
                                 source,
                                 0xFF};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// J1708 read message: timestamp, MID, parameters.
inline std::vector<std::uint8_t> J1708(std::uint8_t mid, std::vector<std::uint8_t> parameters) {
  std::vector<std::uint8_t> m = {0x00, 0x00, 0x20, 0x00, mid};
  m.insert(m.end(), parameters.begin(), parameters.end());
  return m;
}

}  // namespace qbx::diagnostics::testing
