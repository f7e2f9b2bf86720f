#include <gtest/gtest.h>

#include <string>

#include "qbx/diagnostics/truck_data_rows.h"

namespace qbx::diagnostics {
namespace {

// The decoders find a row by its keys, the page shows its label: each label
// names the row's parameter group and its J1587 PID (where there is none, "NA"
// or the SPN), and no two rows share a key, so a value lands beside the label
// that names it.
TEST(TruckDataRows, LabelsNameTheKeysTheRowsAreFoundBy) {
  for (const TruckGrid grid : {TruckGrid::Total, TruckGrid::Dynamic}) {
    const auto rows = TruckDataRows(grid);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const TruckRowLayout& row = rows[i];
      const std::string label = row.label;
      const std::string head = " (" + std::to_string(row.pgn) + "/";
      const bool named = row.pid != kNoPid
                             ? label.ends_with(head + std::to_string(row.pid) + ")")
                             : label.ends_with(head + "NA)") ||
                                   label.ends_with(head + std::to_string(row.spn) + ")");
      EXPECT_TRUE(named) << label << " holds " << row.pgn << "/" << row.spn << ", PID " << row.pid;

      const int number = static_cast<int>(i) + 1;
      const TruckRow j1939 = FindJ1939Row(row.pgn, row.spn);
      EXPECT_TRUE(j1939.grid == grid && j1939.row == number) << label;
      if (row.pid != kNoPid) {
        const TruckRow j1587 = FindJ1587Row(row.pid);
        EXPECT_TRUE(j1587.grid == grid && j1587.row == number) << label;
      }
    }
  }
}

}  // namespace
}  // namespace qbx::diagnostics
