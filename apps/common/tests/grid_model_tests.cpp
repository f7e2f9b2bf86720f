#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

TEST(GridModel, RowWritesKeepCellsPastTheirTextsAndEmptyTheOldRowsBelow) {
  GridModel grid(6, 3);
  grid.SetRowTexts(0, {"ECU", "VIN", "Make"});
  grid.SetRowsTexts(1, {{"0", "A"}, {"3", "B"}, {"11", "C"}});
  grid.SetText(5, 0, "after a gap");
  grid.SetRowTexts(7, {"grows", "the", "grid", "no such column"});
  EXPECT_EQ(grid.Rows(), 8);
  EXPECT_EQ(grid.Text(7, 2), "grid");

  // Fewer records than before: the rows after them are emptied down to the
  // first empty one; cells past the given texts and the header keep theirs.
  grid.SetText(1, 2, "kept");
  grid.SetRowsTexts(1, {{"0", "Z"}}, true);
  EXPECT_EQ(grid.Text(1, 1), "Z");
  EXPECT_EQ(grid.Text(1, 2), "kept");
  EXPECT_EQ(grid.Text(2, 0), "");
  EXPECT_EQ(grid.Text(3, 1), "");
  EXPECT_EQ(grid.Text(5, 0), "after a gap");
  EXPECT_EQ(grid.Text(0, 1), "VIN");

  const std::uint64_t version = grid.Version();
  grid.SetRowsTexts(1, {{"0", "Z"}}, true);  // nothing new: nothing to repaint
  EXPECT_EQ(grid.Version(), version);
}

// A writer rewrites rows whole, every cell of a write carrying the same marker,
// while the GUI side takes snapshots: no snapshot may show a row (or, for a
// block write, a body) holding two writes' markers.
TEST(GridModel, SnapshotsNeverCatchARowHalfRewritten) {
  constexpr int kRows = 12;
  constexpr int kCols = 8;
  constexpr int kSnapshots = 300;
  const auto rowOf = [](int marker) {
    return std::vector<std::string>(kCols, std::to_string(marker));
  };
  struct Writer {
    const char* name;
    bool wholeBody;  // one marker for every row of the body
    std::function<void(GridModel&, int marker)> write;
  };
  const Writer writers[] = {
      {"a row per write", false,
       [&](GridModel& grid, int marker) { grid.SetRowTexts(1 + marker % kRows, rowOf(marker)); }},
      {"the body per write", true,
       [&](GridModel& grid, int marker) {
         grid.SetRowsTexts(1, std::vector<std::vector<std::string>>(kRows, rowOf(marker)), true);
       }},
  };
  for (const Writer& w : writers) {
    GridModel grid(kRows + 1, kCols);
    std::atomic<bool> done{false};
    // The writer keeps writing until the reader has all its snapshots.
    std::thread writer([&] {
      for (int marker = 0; !done.load(); ++marker) w.write(grid, marker);
    });
    // Only snapshots that differ from the one before count: each was taken
    // after a write and before the next ones. A busy machine gives fewer in
    // the time allowed, never a wrong one.
    int mixed = 0;
    int taken = 0;
    std::uint64_t last = grid.Version();
    const auto enough = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (taken < kSnapshots && (taken == 0 || std::chrono::steady_clock::now() < enough)) {
      const GridSnapshot snap = grid.Snapshot();
      if (snap.version == last) {
        std::this_thread::yield();  // the writer's turn, however busy the machine
        continue;
      }
      last = snap.version;
      ++taken;
      const std::string& body = snap.At(1, 0).text;
      for (int r = 1; r < snap.rows; ++r) {
        const std::string& first = w.wholeBody ? body : snap.At(r, 0).text;
        for (int c = 0; c < snap.cols; ++c) mixed += snap.At(r, c).text != first ? 1 : 0;
      }
    }
    done = true;
    writer.join();
    EXPECT_EQ(mixed, 0) << w.name << " in " << taken << " snapshots";
  }
}

}  // namespace
}  // namespace qbx::apps
