/*
 * Checks the truck data report in two halves. First, grids are filled by hand, copied into
 * snapshots and rendered to HTML with a fixed date, and the text is compared byte for byte with
 * golden files. Then a fixture saves a short fixed text through a scripted file chooser, while a
 * scripted presenter catches the message boxes, so the tests see both what is left on disk and
 * what the user is told. Each save takes the answer queued just before it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "qbx/diagnostics/app/grid_columns.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/truck_report.h"
#include "qbx/platform/files.h"
#include "qbx/platform/local_time.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::diagnostics {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as they are for the byte comparison. A file that cannot be
// opened reads as empty text, so a missing golden file shows up as a difference.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The grids as the pages hold them before any data: headers only, and the
// Truck Data layout.
struct PageGrids {
  apps::GridModel j1587Components{kGridRows, kJ1587EcuCols};
  apps::GridModel j1587Faults{kGridRows, kJ1587FaultCols};
  apps::GridModel j1939Components{kGridRows, kJ1939EcuCols};
  apps::GridModel j1939Faults{kGridRows, kJ1939FaultCols};
  TruckDataTable truck;

  PageGrids() {
    SetUpGridModel(j1587Components, J1587ComponentColumns());
    SetUpGridModel(j1587Faults, J1587FaultColumns());
    SetUpGridModel(j1939Components, J1939ComponentColumns());
    SetUpGridModel(j1939Faults, J1939FaultColumns());
  }
  // The result is filled by position, so this order must follow the fields of TruckReportGrids.
  TruckReportGrids Snapshots() const {
    return {j1587Components.Snapshot(),
            j1587Faults.Snapshot(),
            j1939Components.Snapshot(),
            j1939Faults.Snapshot(),
            TruckSnapshot(truck.Copy(TruckGrid::Total)),
            TruckSnapshot(truck.Copy(TruckGrid::Dynamic))};
  }
  void Row(apps::GridModel& grid, int row, std::initializer_list<const char*> cells) {
    int c = 0;
    for (const char* text : cells) grid.SetText(row, c++, text);
  }
};

// Compares with a golden file; QBX_UPDATE_GOLDEN=1 writes it instead.
void ExpectGolden(const std::string& text, const char* name) {
  const fs::path golden = fs::path(QBX_REPORT_GOLDEN_DIR) / name;
  // Just the exact value 1 rewrites the golden file, and such a run compares nothing. Unset or any
  // other value compares.
  if (const char* update = std::getenv("QBX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    std::ofstream(golden, std::ios::binary) << text;
    return;
  }
  const std::string expected = ReadFile(golden);
  if (text != expected) {
    // The differing text goes to the temporary folder, for example as actual_report_empty.html,
    // and the golden file stays untouched.
    const fs::path actual = fs::temp_directory_path() / (std::string("actual_") + name);
    std::ofstream(actual, std::ios::binary) << text;
    ADD_FAILURE() << "report differs from " << golden << "; written: " << actual;
  }
}

const std::string kDate = "Fri Dec  4 09:05:03 2026";

TEST(TruckReport, DateTextIsTheCtimeForm) {
  // A one-digit day is padded with a blank while the time keeps its zeros: day 4 at 9, 5 and 3
  // gives "Dec  4 09:05:03".
  const struct {
    std::tm moment;
    const char* text;
  } cases[] = {
      {plat::MakeLocalTime(2026, 12, 4, 9, 5, 3), "Fri Dec  4 09:05:03 2026"},
      {plat::MakeLocalTime(2026, 12, 14, 21, 36, 55), "Mon Dec 14 21:36:55 2026"},
      {plat::MakeLocalTime(2027, 1, 31, 0, 0, 0), "Sun Jan 31 00:00:00 2027"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TruckReportWriter::DateText(c.moment), c.text);
    // ctime itself ends with a newline, 25 characters in all; 24 shows that the newline is left
    // off here.
    EXPECT_EQ(TruckReportWriter::DateText(c.moment).size(), 24u);
  }
}

TEST(TruckReport, BeforeAnyData) {
  PageGrids grids;
  ExpectGolden(TruckReportWriter::Render(grids.Snapshots(), kDate), "report_empty.html");
}

TEST(TruckReport, FaultCodesAndTruckData) {
  PageGrids grids;
  grids.Row(grids.j1939Components, 1,
            {"0", "Engine #1", "1XKWD49X0HJ123456*", "VHT", "MX-13", "SN4711", "U12", "SW 1.2.3*",
             "P-1", "S-1", "Chassis", "ECM"});
  grids.Row(grids.j1939Faults, 1,
            {"A", "0", "Engine #1", "100", "1", "3", "Engine Oil Pressure/Low", "0", "0", "1", "0",
             "0", "0", "0", "0", "0"});
  grids.Row(grids.j1939Faults, 2,
            {"A", "0", "Engine #1", "110", "0", "1", "Coolant Temperature/High", "0", "1", "0", "0",
             "0", "0", "0", "0", "0"});
  grids.Row(grids.j1939Faults, 3,
            {"I", "3", "Transmission #1", "177", "2", "7", "Transmission Oil Temperature/Erratic",
             "0", "0", "0", "0", "0", "0", "0", "0", "0"});
  // A row after a gap never makes it into the report.
  grids.Row(grids.j1939Faults, 5, {"A", "11"});
  grids.Row(grids.j1587Faults, 1,
            {"A", "128", "Engine #1", "84", "2", "Road Speed/Erratic", "1", "STD", "PID"});
  // The values come already formatted, right-aligned in twelve characters. Both truck tables get
  // at least one, so a mix-up of Total and Dynamic shows in the golden file.
  grids.truck.SetCell(TruckGrid::Dynamic, 1, kColJ1939Metric, "    1250.000");
  grids.truck.SetCell(TruckGrid::Dynamic, 17, kColJ1939Metric, "      35.000");
  grids.truck.SetCell(TruckGrid::Total, 7, kColJ1587English, "  123456.700");
  const std::string report = TruckReportWriter::Render(grids.Snapshots(), kDate);
  ExpectGolden(report, "report_faults.html");
  // A cell text is written as it is, a percent sign included.
  EXPECT_NE(report.find("<TD CLASS=btext>% Load (61443/92)</TD>"), std::string::npos);
}

TEST(TruckReport, CellTextsAreEscaped) {
  PageGrids grids;
  grids.Row(grids.j1939Components, 1, {"0", "Engine #1", "1XK<b>&\"9", "<script>"});
  grids.Row(grids.j1587Components, 1, {"128", "Engine #1", "A&B>C"});
  const std::string report = TruckReportWriter::Render(grids.Snapshots(), kDate);
  ExpectGolden(report, "report_escaped.html");
  // These checks hold apart from the golden file, which an update run would rewrite with whatever
  // was rendered. They also require that the report's own markup uses neither tag in lower case.
  EXPECT_EQ(report.find("<b>"), std::string::npos);
  EXPECT_EQ(report.find("<script>"), std::string::npos);
}

class TruckReportFile : public ::testing::Test {
 protected:
  TruckReportFile() {
    // mkdtemp writes the final name over the X characters, so the template must be a writable
    // array; the name is copied into folder_ before the array goes out of scope.
    char folder[] = "/tmp/qbxreportXXXXXX";
    folder_ = ::mkdtemp(folder);
  }
  ~TruckReportFile() override { fs::remove_all(folder_); }

  // Queues one answer and runs one save; nullopt plays the user who cancels. The report is a fixed
  // seven-byte text, so it is easy to tell from what the file held before.
  ReportOutcome Save(std::optional<std::string> answer) {
    chooser_.Push(std::move(answer));
    return SaveTruckReport(
        chooser_, folder_, [] { return std::string("report\n"); }, kProgramTitle);
  }

  std::string folder_;
  apps::ScriptedFileChooser chooser_;
  std::shared_ptr<qbx::testing::ScriptedPresenter> boxes_ =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter scope_{boxes_};
};

TEST_F(TruckReportFile, ChoosingWritingAndFailing) {
  // Cancelled: nothing written, nothing said.
  EXPECT_EQ(Save(std::nullopt), ReportOutcome::kCancelled);
  ASSERT_EQ(chooser_.Requests().size(), 1u);
  const auto asked = chooser_.Requests()[0];
  EXPECT_TRUE(asked.save);
  EXPECT_EQ(asked.request.title, "Select Truck Data Report File");
  EXPECT_EQ(asked.request.initialPath, folder_);
  EXPECT_FALSE(asked.request.confirmOverwrite);
  EXPECT_TRUE(fs::is_empty(folder_));

  // An existing file is replaced without a question; success is silent.
  const std::string path = folder_ + "/truck.html";
  // The old text has 32 bytes and the new one 7, so a write that did not shorten the file would
  // leave a tail. The temporary stream closes at the end of the statement, before the save.
  std::ofstream(path) << "an older and much longer report\n";
  EXPECT_EQ(Save(path), ReportOutcome::kWritten);
  EXPECT_EQ(ReadFile(path), "report\n");
  EXPECT_EQ(boxes_->Count(), 0u);

  // A folder that does not exist, a device, and a FIFO without a reader (an
  // open of it waited for ever, with the window): each refused, and left as
  // it was.
  const std::string fifo = folder_ + "/fifo.html";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const struct {
    std::string path;
    std::string reason;
  } failures[] = {{folder_ + "/missing/truck.html", "No such file or directory"},
                  {"/dev/full", "Not a regular file"},
                  {fifo, "Not a regular file"},
                  {folder_, "Is a directory"}};
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    // Boxes add up over the cases, so each case checks for exactly one more.
    const std::size_t before = boxes_->Count();
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), fifo,
                                         [&] { EXPECT_EQ(Save(f.path), ReportOutcome::kFailed); }));
    ASSERT_EQ(boxes_->Count(), before + 1);
    const auto box = boxes_->Requests().back();
    EXPECT_EQ(box.text, "Unable to write Truck Data Report file [" + f.path + "].  " + f.reason);
    EXPECT_EQ(box.caption, kProgramTitle);
  }
  // A failed save creates no folder on its way, and neither special file has been replaced by a
  // regular one.
  EXPECT_FALSE(fs::exists(folder_ + "/missing"));
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));
}

// The hook is handed just a path, so the error number it is to report is set here beforehand.
int gReplaceError = 0;
// Stands in for the step that replaces the file. The reason in the message box follows from errno:
// ENOSPC reads "No space left on device".
bool FailAsAFullDisk(const std::string&) {
  errno = gReplaceError;
  return false;
}

// A report that cannot be written whole (a full disk) leaves the previous
// report as it was, and no part of the new one.
TEST_F(TruckReportFile, AFailedReportKeepsThePreviousOne) {
  const std::string path = folder_ + "/truck.html";
  const std::string previous(8000, 'p');
  std::ofstream(path) << previous;
  gReplaceError = ENOSPC;
  const plat::detail::ReplaceFileHook hook = plat::detail::SetReplaceFileHook(&FailAsAFullDisk);
  const ReportOutcome outcome = Save(path);
  // Put back before the first check, since a failed ASSERT leaves the test at once and would keep
  // the hook in place for later tests.
  plat::detail::SetReplaceFileHook(hook);

  EXPECT_EQ(outcome, ReportOutcome::kFailed);
  ASSERT_EQ(boxes_->Count(), 1u);
  EXPECT_EQ(boxes_->Requests()[0].text,
            "Unable to write Truck Data Report file [" + path + "].  No space left on device");
  EXPECT_EQ(ReadFile(path), previous);
  // The one entry is truck.html itself.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1)
      << "no temporary file left";
}

}  // namespace
}  // namespace qbx::diagnostics
