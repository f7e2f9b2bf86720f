// vhdiag_snapshot: runs the diagnostics program's real main window offscreen
// against the adapter its caller set up (Windows directory, simulator), presses
// Connect through the page's own handler, waits until data has arrived or the
// limit passes, saves a PNG of each tab and a text dump of the decoded grids,
// writes the truck report, runs a trip reset and saves a PNG of its dialog,
// and leaves through the normal Exit path.
//
//   vhdiag_snapshot --out <folder> [--limit <seconds>]
//
// Exit status 0 only when a client connected and messages arrived. No
// message-box presenter is installed: a box prints to standard error and
// answers "unavailable", so nothing that needs a person's consent goes ahead.
// Every received message goes to standard output, as in the program.
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "main_window.h"
#include "qbx/apps/grid_view.h"
#include "qbx/diagnostics/app/program.h"
#include "qbx/diagnostics/app/truck_report.h"
#include "qbx/platform/local_time.h"
#include "qbx/platform/paths.h"
#include "trip_reset_dialog.h"

namespace {

using qbx::diagnostics::CVHDiagnosticsDlg;
using qbx::diagnostics::DiagnosticsProgram;

struct Options {
  std::string out;
  int limitSeconds = 30;
};

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      options.out = argv[++i];
    } else if (arg == "--limit" && i + 1 < argc) {
      options.limitSeconds = std::atoi(argv[++i]);
    } else {
      return false;
    }
  }
  return !options.out.empty() && options.limitSeconds > 0;
}

// The engine's VIN and the J1708 controllers are the last things a first
// request cycle brings; once they are in, every page has something to show.
bool Complete(const DiagnosticsProgram& program) {
  const auto& ctx = program.ctx;
  const bool j1939 = ctx.j1939Client.load() != qbx::diagnostics::kNoClient;
  const bool j1708 = ctx.j1708Client.load() != qbx::diagnostics::kNoClient;
  bool vin = false;
  for (int row = 1; row < 20; ++row) {
    if (!ctx.j1939EcuGrid->Text(row, 2).empty()) vin = true;
  }
  const bool midKnown = !ctx.j1587EcuGrid->Text(1, 0).empty();
  return (!j1939 || vin) && (!j1708 || midKnown);
}

void DumpGrid(std::ofstream& out, const char* title, const qbx::apps::GridModel& grid) {
  out << "== " << title << " ==\n";
  const qbx::apps::GridSnapshot snap = grid.Snapshot();
  for (int r = 0; r < snap.rows; ++r) {
    bool any = false;
    for (int c = 0; c < snap.cols; ++c) any = any || !snap.At(r, c).text.empty();
    if (!any) continue;
    for (int c = 0; c < snap.cols; ++c) {
      out << (c == 0 ? "" : " | ") << snap.At(r, c).text;
    }
    out << "\n";
  }
  out << "\n";
}

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: vhdiag_snapshot --out <folder> [--limit <seconds>]\n"
      "Runs VH Diagnostics' window offscreen (QT_QPA_PLATFORM=offscreen without a\n"
      "display), presses Connect with the page's first choices (device 150 when it is\n"
      "listed), waits for data (at most --limit seconds, 30), and writes a PNG of each\n"
      "page, the decoded grids (decoded-data.txt), the truck report and a trip\n"
      "reset's PNG into the folder. Every message read goes to standard output.\n"
      "The INI files are those of the Windows directory: $WINDIR, else /etc/rp1210.\n"
      "Exit status 0 when a client connected and messages arrived.\n",
      to);
}

void Settle(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--help" || std::string(argv[i]) == "-h") {
      PrintUsage(stdout);
      return 0;
    }
  }
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    PrintUsage(stderr);
    return 2;
  }
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  if (!QDir().mkpath(QString::fromStdString(options.out))) {
    std::fprintf(stderr, "vhdiag_snapshot: cannot make %s\n", options.out.c_str());
    return 2;
  }

  DiagnosticsProgram program(qbx::diagnostics::StartPaths::Resolve(qbx::plat::CurrentFolder()));
  bool connected = false;
  std::uint64_t messages = 0;
  std::vector<std::string> written;
  {
    CVHDiagnosticsDlg dialog(program);
    dialog.resize(1100, 800);
    dialog.show();
    Settle(100);

    dialog.connectPage()->OnConnectButton();
    connected = program.connectPage.Connected();
    if (connected) {
      const auto limit =
          std::chrono::steady_clock::now() + std::chrono::seconds(options.limitSeconds);
      while (std::chrono::steady_clock::now() < limit && !Complete(program)) Settle(100);
      // One more round of the grid refreshers and the page timers.
      Settle(1200);
    }
    messages = program.ctx.j1939Activity.Count() + program.ctx.j1587Activity.Count();

    const char* names[] = {"1-connect", "2-j1939", "3-j1587", "4-truck-data"};
    for (int i = 0; i < dialog.tabs()->count() && i < 4; ++i) {
      dialog.tabs()->setCurrentIndex(i);
      for (auto* grid : dialog.tabs()->widget(i)->findChildren<qbx::apps::GridView*>()) {
        grid->Refresh();
      }
      dialog.connectPage()->OnTimer();
      Settle(50);
      const std::string path = qbx::plat::JoinPath(options.out, std::string(names[i]) + ".png");
      if (dialog.grab().save(QString::fromStdString(path))) written.push_back(path);
    }

    const std::string textPath = qbx::plat::JoinPath(options.out, "decoded-data.txt");
    {
      std::ofstream text(textPath);
      text << "Connected: " << (connected ? "yes" : "no") << ", messages received: " << messages
           << "\n\n";
      DumpGrid(text, "J1939 Component Information", *program.ctx.j1939EcuGrid);
      DumpGrid(text, "J1939 Fault Codes", *program.ctx.j1939FaultGrid);
      DumpGrid(text, "J1587 Component Information", *program.ctx.j1587EcuGrid);
      DumpGrid(text, "J1587 Fault Codes", *program.ctx.j1587FaultGrid);
      DumpGrid(text, "Total Vehicle Data", dialog.truckDataPage()->totalGrid()->Model());
      DumpGrid(text, "Dynamic Vehicle Data", dialog.truckDataPage()->dynamicGrid()->Model());
      text << "== Program Status Messages ==\n" << program.ctx.statusLog->Text();
      if (text) written.push_back(textPath);
    }

    // The truck report, as the page's button writes it (without the chooser).
    const std::string reportPath = qbx::plat::JoinPath(options.out, "truck_report.html");
    if (qbx::diagnostics::WriteWholeFile(
            reportPath,
            qbx::diagnostics::TruckReportWriter::Render(
                qbx::diagnostics::ReportGridsOf(program.ctx),
                qbx::diagnostics::TruckReportWriter::DateText(qbx::plat::LocalNow())))) {
      written.push_back(reportPath);
    }

    // A trip reset against the vehicle. The dialog is opened here rather than
    // through the page's confirmation: without a presenter nobody can say OK.
    if (program.ctx.j1939Client.load() != qbx::diagnostics::kNoClient) {
      qbx::diagnostics::CTripResetDialog reset(program, &dialog);
      reset.resize(760, 620);
      reset.show();
      Settle(50);
      reset.OnResetTrip();
      // Acknowledgements come within milliseconds; give them a few timer ticks.
      Settle(1500);
      reset.OnTimer();
      Settle(50);
      const std::string path = qbx::plat::JoinPath(options.out, "5-trip-reset.png");
      if (reset.grab().save(QString::fromStdString(path))) written.push_back(path);
      reset.reject();
    }

    dialog.OnExit();
  }
  std::fflush(stdout);
  for (const std::string& path : written)
    std::fprintf(stderr, "vhdiag_snapshot: wrote %s\n", path.c_str());
  if (!connected) std::fprintf(stderr, "vhdiag_snapshot: no client connected\n");
  if (connected && messages == 0) std::fprintf(stderr, "vhdiag_snapshot: no message arrived\n");
  return connected && messages > 0 ? 0 : 1;
}
