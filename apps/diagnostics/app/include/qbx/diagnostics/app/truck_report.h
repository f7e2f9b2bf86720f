#pragma once
// The HTML truck report: a dump of the six grids of the J1587, J1939 and Truck
// Data pages, written whole into the file the person chose.
#include <ctime>
#include <functional>
#include <string>

#include "qbx/apps/file_chooser.h"
#include "qbx/apps/grid_model.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/truck_data_table.h"

namespace qbx::diagnostics {

// The grids, each as the page shows it (row 0 the header).
struct TruckReportGrids {
  apps::GridSnapshot j1587Components;
  apps::GridSnapshot j1587Faults;
  apps::GridSnapshot j1939Components;
  apps::GridSnapshot j1939Faults;
  apps::GridSnapshot totalData;
  apps::GridSnapshot dynamicData;
};

class TruckReportWriter {
 public:
  // The report text. Every line ends in one blank before its line end. Cell
  // texts are HTML-escaped: they come from the bus or a recording.
  static std::string Render(const TruckReportGrids& grids, const std::string& dateText);
  // "Mon Dec 14 21:36:55 2026": the 24 characters of ctime in the C locale,
  // day blank-padded, no line end.
  static std::string DateText(const std::tm& local);
  // & < > " as entities.
  static std::string Escape(const std::string& text);
};

// A Truck Data grid's cells as a grid snapshot.
apps::GridSnapshot TruckSnapshot(const TruckCells& cells);
// The six grids of the report, as the pages show them now.
TruckReportGrids ReportGridsOf(const DiagnosticsContext& ctx);

enum class ReportOutcome { kCancelled, kWritten, kFailed };

// The "Truck Data Report " button: asks for the file (a save dialog that starts
// in startFolder; an existing file is replaced without a question), renders the
// report once a file is chosen and writes it (see WriteWholeFile). A file that
// cannot be written whole, or anything but a regular file, gives a box
// captioned programTitle and leaves what was there; success and a cancel are
// silent.
ReportOutcome SaveTruckReport(apps::FileChooser& chooser, const std::string& startFolder,
                              const std::function<std::string()>& render,
                              const std::string& programTitle);

// Writes text to path, replacing the file only once the new one is whole (a
// temporary file beside it, then a rename); anything but a regular file at
// path is refused. false, with the reason when asked, when it could not.
bool WriteWholeFile(const std::string& path, const std::string& text,
                    std::string* reason = nullptr);

}  // namespace qbx::diagnostics
