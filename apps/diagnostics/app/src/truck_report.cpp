/*
 * Builds the truck report as one HTML string from six grid snapshots and saves it under a path the
 * person picks. ReportGridsOf copies the live data, Render works on those copies alone, and
 * SaveTruckReport takes the renderer as a callback so that it runs only after a file is chosen.
 * WriteWholeFile replaces the old report in one step and hands back an error text for the message
 * box.
 */
#include "qbx/diagnostics/app/truck_report.h"

#include <cstdio>
#include <vector>

#include "qbx/platform/message_box.h"
#include "qbx/platform/user_file.h"

namespace qbx::diagnostics {

namespace {

constexpr const char* kTableLine =
    "<TABLE WIDTH=100% BGCOLOR=White ALIGN=CENTER CELLSPACING=0 CELLPADDING=5 BORDER=1>";
constexpr const char* kInnerTableLine =
    "    <TABLE WIDTH=100% BGCOLOR=White ALIGN=CENTER CELLSPACING=0 CELLPADDING=5 BORDER=1>";
constexpr const char* kReportName = "Varnholt Group Technology - VH Diagnostics Truck Report - ";

// The property strings are written out exactly as they stand, one per line, so each must bring its
// own semicolon.
struct StyleRule {
  const char* selector;
  std::vector<const char*> properties;
};

// The stylesheet as the report has always carried it (the bare "white;" of the
// BODY rule included).
const std::vector<StyleRule>& StyleRules() {
  // Built on the first call and shared by later ones; the order here is the order in the report.
  static const std::vector<StyleRule> rules = {
      {"BODY", {"white;", "color: black"}},
      {"p",
       {"margin-top:5pt;", "margin-right:1pt;", "margin-bottom:2pt;", "margin-left:1pt;",
        "page-break-after:avoid;", "font-size:10.0pt;", "font-weight:normal;",
        "font-family:\"Verdana\";"}},
      {"redbold",
       {"margin-top:2pt;", "margin-right:1pt;", "margin-bottom:2pt;", "margin-left:1pt;",
        "page-break-after:avoid;", "font-size:10.0pt;", "font-weight:bold;",
        "font-family:\"Verdana\";", "color: Red;"}},
      {"p.pagebreak",
       {"margin-top:4pt;", "margin-right:4pt;", "margin-bottom:4pt;", "margin-left:4pt;",
        "page-break-before:always;", "font-size:9pt;", "font-weight:normal;",
        "font-family:\"Verdana\";", "color: Navy;"}},
      {"em",
       {"margin-top:12.0pt;", "margin-right:0in;", "margin-bottom:12.0pt;", "margin-left:0in;",
        "page-break-after:avoid;", "font-size:9.0pt;", "font-family:Verdana;",
        "font-style:Bold-Italic;"}},
      {"h1",
       {"margin-top:8pt;", "margin-right:0in;", "margin-bottom:10pt;", "margin-left:0in;",
        "page-break-after:avoid;", "font-size:14pt;", "font-family:Verdana;", "font-style:Normal;",
        "color: Navy;"}},
      {"h2",
       {"margin-top:4pt;", "margin-right:0pt;", "margin-bottom:4pt;", "margin-left:0pt;",
        "page-break-after:avoid;", "font-size:11pt;", "font-family:Verdana;", "color: Navy;"}},
      {"h3",
       {"margin-top:0pt;", "margin-right:0pt;", "margin-bottom:0pt;", "margin-left:0pt;",
        "page-break-after:avoid;", "font-size:10pt;", "font-family:Verdana;",
        "color: BlueViolet;"}},
      {"a",
       {"padding-top:0pt;", "padding-bottom:0pt;", "padding-right:0pt;", "padding-left:0pt;",
        "margin-top:0pt;", "margin-right:0pt;", "margin-bottom:0pt;", "margin-left:0pt;",
        "page-break-after:avoid;", "font-size:9pt;", "font-weight:normal;", "font-family:Verdana;",
        "font-style:\"Normal\";"}},
      {"td.atext",
       {"padding-top:4pt;", "padding-bottom:4pt;", "padding-right:10pt;", "padding-left:10pt;",
        "font-size:9pt;", "font-weight:Bold;", "font-family:\"Verdana\";"}},
      {"td.btext",
       {"padding-top:4pt;", "padding-bottom:4pt;", "padding-right:10pt;", "padding-left:10pt;",
        "font-size:8pt;", "font-weight:Normal;", "font-family:\"Verdana\";"}},
      {"li",
       {"padding-top:1pt;", "padding-bottom:1pt;", "font-size:9pt;", "font-weight:normal;",
        "font-family:\"Verdana\";"}},
  };
  return rules;
}

// One report line: its content, one blank, the line end.
void Line(std::string& out, const std::string& content) {
  // The blank is added to empty content too, so an empty line in the report is one blank and a
  // line end.
  out += content;
  out += " \n";
}

// Appends one titled table. The title goes in unescaped, so it must already be valid HTML; the
// callers here pass fixed texts.
void Section(std::string& out, const std::string& title, const apps::GridSnapshot& grid) {
  Line(out, "<HR ALIGN=CENTER WIDTH=100%>");
  Line(out, kTableLine);
  Line(out, "  <TR>");
  Line(out, "    <TD BGCOLOR=White> <H1>" + title + "</H1></TD>");
  Line(out, "  </TR>");
  Line(out, "  <TR>");
  Line(out, kInnerTableLine);
  // The header row and every row up to the first one without a first cell.
  for (int r = 0; r < grid.rows; ++r) {
    // The column count is tested first because a grid without columns has no first cell to read.
    // An empty first cell ends the table for good, so later cells in that row and any rows below
    // it are left out.
    if (grid.cols == 0 || grid.At(r, 0).text.empty()) break;
    Line(out, "      <TR>");
    for (int c = 0; c < grid.cols; ++c) {
      const std::string& text = grid.At(r, c).text;
      // An empty cell past the first column is shown as "N/A", so the row keeps its full number of
      // cells.
      Line(out, "        <TD CLASS=btext>" +
                    (text.empty() ? std::string("N/A") : TruckReportWriter::Escape(text)) +
                    "</TD>");
    }
    Line(out, "      </TR>");
  }
  Line(out, "    </TABLE>");
  Line(out, "  </TR>");
  Line(out, "</TABLE>");
}

}  // namespace

// Goes over the source once and never looks at its own output, so the ampersand of an added entity
// is not escaped again: A&B becomes A&amp;B. Escaping a text twice would change it, so pass raw
// text.
std::string TruckReportWriter::Escape(const std::string& text) {
  std::string out;
  // Just a first guess at the size; each replaced character makes the result longer than the
  // source.
  out.reserve(text.size());
  for (const char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// Gives weekday, month, day, time and year with English names whatever the locale. The day is
// padded with a blank to two places, the time fields with zeros, and tm_year counts from 1900, so
// 100 prints as 2000.
std::string TruckReportWriter::DateText(const std::tm& local) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // An index outside the name table falls back to entry 0 instead of reading past the array: a
  // tm_wday of 7 prints "Sun".
  const int wday = local.tm_wday >= 0 && local.tm_wday < 7 ? local.tm_wday : 0;
  const int mon = local.tm_mon >= 0 && local.tm_mon < 12 ? local.tm_mon : 0;
  char text[64];
  std::snprintf(text, sizeof text, "%s %s %2d %02d:%02d:%02d %d", kDays[wday], kMonths[mon],
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, local.tm_year + 1900);
  return text;
}

// Depends on its arguments alone: the date is passed in as text, so the same grids and date give
// the same report. The date appears twice, in the page title and in the heading.
std::string TruckReportWriter::Render(const TruckReportGrids& grids, const std::string& dateText) {
  std::string out;
  Line(out, "<HTML>");
  Line(out, "<HEAD>");
  Line(out, "  <TITLE>" + std::string(kReportName) + "Date " + dateText + " </TITLE>");
  Line(out, "</HEAD>");
  Line(out, "<STYLE type=\"text/css\">");
  for (const StyleRule& rule : StyleRules()) {
    std::string head = rule.selector;
    // Pads the selector with blanks to 17 characters so that the opening braces line up with the
    // closing ones, which follow 17 blanks below. The longest selector, "p.pagebreak", has 11; one
    // longer than 17 would be cut short.
    head.resize(17, ' ');
    Line(out, head + "{");
    for (const char* property : rule.properties) Line(out, std::string(18, ' ') + property);
    Line(out, std::string(17, ' ') + "}");
  }
  Line(out, "</STYLE>");
  Line(out, "");
  Line(out, "<BODY bgcolor=#171796>");
  Line(out, "");
  Line(out, kTableLine);
  Line(out, "  <TR>");
  Line(out, "    <TD BGCOLOR=White> <H1>" + std::string(kReportName) + dateText + "</H1></TD>");
  Line(out, "  </TR>");
  Line(out, "</TABLE>");
  Section(out, "J1587 Component Information", grids.j1587Components);
  Section(out, "J1587 Fault Codes", grids.j1587Faults);
  Section(out, "J1939 Component Information", grids.j1939Components);
  Section(out, "J1939 Fault Codes", grids.j1939Faults);
  Section(out, "Total Truck Information", grids.totalData);
  Section(out, "Dynamic Vehicle Data at Time of Report", grids.dynamicData);
  Line(out, "</BODY>");
  Line(out, "</HTML>");
  return out;
}

// Puts the truck cells into the same form as the other grids, so Section can render both kinds.
// Cells are appended row after row, which matches rows times cols as long as each row holds
// kTruckColumns texts.
apps::GridSnapshot TruckSnapshot(const TruckCells& cells) {
  apps::GridSnapshot snapshot;
  snapshot.rows = static_cast<int>(cells.size());
  snapshot.cols = kTruckColumns;
  snapshot.cells.reserve(cells.size() * kTruckColumns);
  for (const auto& row : cells) {
    for (const std::string& text : row)
      snapshot.cells.push_back(apps::GridCell{text, apps::kAlignLeftCenter, std::nullopt});
  }
  return snapshot;
}

// The values are matched to the fields of TruckReportGrids by position, and they are all grid
// snapshots, so swapping two would still compile but put data under the wrong title. The copies
// are made one after another, not at a single instant.
TruckReportGrids ReportGridsOf(const DiagnosticsContext& ctx) {
  return {ctx.j1587EcuGrid->Snapshot(),
          ctx.j1587FaultGrid->Snapshot(),
          ctx.j1939EcuGrid->Snapshot(),
          ctx.j1939FaultGrid->Snapshot(),
          TruckSnapshot(ctx.truck.Copy(TruckGrid::Total)),
          TruckSnapshot(ctx.truck.Copy(TruckGrid::Dynamic))};
}

// Returns true once the file is in place. On failure the error text goes to reason, which may be
// null; on success reason is left untouched.
bool WriteWholeFile(const std::string& path, const std::string& text, std::string* reason) {
  // Moved over the previous report only once whole, so a full disk leaves
  // that one as it was; a FIFO or a device chosen in the dialog is refused
  // rather than opened.
  const int error = plat::ReplaceUserFile(path, text);
  if (error == 0) return true;
  if (reason != nullptr) *reason = plat::UserFileErrorText(error);
  return false;
}

ReportOutcome SaveTruckReport(apps::FileChooser& chooser, const std::string& startFolder,
                              const std::function<std::string()>& render,
                              const std::string& programTitle) {
  apps::FileChoiceRequest request;
  request.title = "Select Truck Data Report File";
  request.initialPath = startFolder;
  request.filter = "*.html|*.html||";
  // Tells the chooser not to ask before an existing file is picked.
  request.confirmOverwrite = false;
  const std::optional<std::string> path = chooser.ChooseSave(request);
  // A cancel ends here, before anything is rendered or written.
  if (!path) return ReportOutcome::kCancelled;
  std::string reason;
  // Rendering happens now, after the dialog, so the report reflects the data at this point and not
  // at the time the dialog was opened.
  if (WriteWholeFile(*path, render(), &reason)) return ReportOutcome::kWritten;
  // Silence here would leave the person believing the report saved.
  plat::MessageBox("Unable to write Truck Data Report file [" + *path + "].  " + reason,
                   programTitle, plat::kMbOk);
  return ReportOutcome::kFailed;
}

}  // namespace qbx::diagnostics
