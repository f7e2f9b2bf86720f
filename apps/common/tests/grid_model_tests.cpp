#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "qbx/apps/grid_model.h"

namespace qbx::apps {
namespace {

TEST(GridModel, WritesGrowRowsAndIgnoreCellsOutsideTheColumns) {
  GridModel grid(3, 4);
  grid.SetText(0, 1, "ECU");
  grid.SetText(9, 3, "tenth row");  // below the last row: the grid grows
  grid.SetText(1, 4, "no such column");
  grid.SetText(-1, 0, "negative");
  EXPECT_EQ(grid.Rows(), 10);
  EXPECT_EQ(grid.Cols(), 4);
  EXPECT_EQ(grid.Text(0, 1), "ECU");
  EXPECT_EQ(grid.Text(9, 3), "tenth row");
  EXPECT_EQ(grid.Text(1, 4), "");
  EXPECT_EQ(grid.Text(50, 0), "");

  grid.SetCols(2);  // keeps what still fits
  EXPECT_EQ(grid.Text(0, 1), "ECU");
  EXPECT_EQ(grid.Text(9, 3), "");
}

TEST(GridModel, SnapshotCarriesCellsAndChangesVersionOnlyOnChange) {
  GridModel grid(2, 2);
  grid.SetText(1, 1, "0xF9");
  grid.SetAlignment(1, 1, kAlignRightCenter);
  grid.SetBackground(1, 0, 0x0000FFu);
  const GridSnapshot snap = grid.Snapshot();
  ASSERT_EQ(snap.rows, 2);
  ASSERT_EQ(snap.cols, 2);
  EXPECT_EQ(snap.At(1, 1).text, "0xF9");
  EXPECT_EQ(snap.At(1, 1).alignment, kAlignRightCenter);
  EXPECT_EQ(snap.At(0, 0).alignment, kAlignLeftCenter);
  EXPECT_EQ(snap.At(1, 0).background, 0x0000FFu);
  EXPECT_FALSE(snap.At(1, 1).background.has_value());

  grid.SetText(1, 1, "0xF9");  // same text: nothing to repaint
  EXPECT_EQ(grid.Version(), snap.version);
  grid.SetText(1, 1, "249");
  EXPECT_NE(grid.Version(), snap.version);
}

TEST(GridModel, ClearEmptiesEveryCellHeaderIncludedAndKeepsTheSize) {
  GridModel grid(3, 2);
  grid.SetText(0, 0, "A/I");
  grid.SetText(2, 1, "x");
  grid.SetAllAlignment(kAlignRightCenter);
  grid.SetBackground(2, 1, 0xFFFFFFu);
  grid.Clear();
  const GridSnapshot snap = grid.Snapshot();
  EXPECT_EQ(snap.rows, 3);
  EXPECT_EQ(snap.cols, 2);
  for (const GridCell& cell : snap.cells) EXPECT_EQ(cell, GridCell{});
}

// A worker writes while the GUI side takes snapshots (run under tsan): every
// snapshot is whole: its size matches its cells.
TEST(GridModel, SnapshotsWhileAWorkerWritesAreConsistent) {
  GridModel grid(1, 3);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 5000; ++i) {
      grid.SetText(1 + i % 50, 0, std::to_string(i));
      grid.SetText(1 + i % 50, 2, std::to_string(i));
    }
    done = true;
  });
  while (!done.load()) {
    const GridSnapshot snap = grid.Snapshot();
    ASSERT_EQ(snap.cells.size(), static_cast<std::size_t>(snap.rows * snap.cols));
  }
  writer.join();
  EXPECT_EQ(grid.Rows(), 51);
}

}  // namespace
}  // namespace qbx::apps
