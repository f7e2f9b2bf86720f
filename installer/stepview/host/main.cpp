// stepview_host: loads StepView32a by name, as the installation engine would,
// and runs it through a script of steps (create, updates, minimise and
// restore, hide and show, button presses, destroy), saving screenshots on the
// way. Without a display run it with QT_QPA_PLATFORM=offscreen.
//
//   stepview_host [--out <folder>] [--owner | --owned] [--plugin-app]
//
// --owner gives the window an owner widget, --owned also asks for the owned
// layout; --plugin-app leaves the QApplication to the plug-in (a host without
// Qt of its own). Exit status 0 when every step did what it should.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "host_record.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/library.h"
#include "qbx/stepview/stepview.h"

namespace {

using qbx::stepview::host::HostRecord;

// The defaults give a window without owner in the unowned layout, with screenshots in the current
// folder and the QApplication made by the host.
struct Options {
  std::string out = ".";
  bool owner = false;
  bool owned = false;
  bool pluginApp = false;
};

bool Parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A trailing --out without a folder falls through to the last branch and is refused like an
    // unknown option.
    if (arg == "--out" && i + 1 < argc) {
      options.out = argv[++i];
    } else if (arg == "--owner") {
      options.owner = true;
    } else if (arg == "--owned") {
      // The owned layout needs an owner widget, so --owned implies --owner.
      options.owner = options.owned = true;
    } else if (arg == "--plugin-app") {
      options.pluginApp = true;
    } else {
      return false;
    }
  }
  // An owner is a QWidget, which needs a QApplication before it; with --plugin-app the host makes
  // none, so the two are refused together.
  return !(options.pluginApp && options.owner);
}

// Lets the window's timer and pending events run for a while.
void Pump(qbx::plat::Millis ms) {
  // Works through QCoreApplication's static functions, so it serves an application made by either
  // side. The short delay between passes keeps the loop from spinning.
  const auto deadline = qbx::plat::DeadlineAfter(ms);
  while (qbx::plat::Remaining(deadline) > 0) {
    QCoreApplication::processEvents();
    qbx::plat::Delay(10);
  }
  QCoreApplication::processEvents();
}

// The engine's icon, drawn for the host and handed to the plug-in as a file.
std::string WriteEngineIcon(const std::string& folder) {
  QImage icon(32, 32, QImage::Format_ARGB32_Premultiplied);
  icon.fill(Qt::transparent);
  QPainter p(&icon);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x60, 0x30, 0x00), 1));
  p.setBrush(QColor(0xF0, 0x90, 0x20));
  p.drawRoundedRect(QRectF(3.5, 7.5, 25, 19), 3, 3);
  p.setBrush(QColor(0xFF, 0xE0, 0xA0));
  p.drawRect(QRectF(8.5, 3.5, 15, 6));
  // The painter has to finish before the image it draws on is saved.
  p.end();
  const std::string path = folder + "/engine_icon.png";
  // A failed save gives an empty path, which SetIconSource turns into a null pointer in the
  // record.
  return icon.save(QString::fromStdString(path)) ? path : std::string();
}

// Runs the steps in a fixed order on one window and counts failed checks. The record is a member,
// so its buffers stay valid through all the calls.
class Script {
 public:
  Script(const Options& options, StepViewUpdateFn update, StepViewProgressDlgFn dialog)
      : options_(options), update_(update), dialog_(dialog) {}

  // The steps depend on each other: the pending button press, the visibility and the title that a
  // check expects come from the calls before it.
  int Run() {
    std::unique_ptr<QWidget> owner;
    if (options_.owner) {
      owner = std::make_unique<QWidget>();
      owner->setWindowTitle(QStringLiteral("Installation engine"));
      owner->resize(900, 700);
      owner->show();
    }
    record_.SetOwner(owner.get(), options_.owned);
    record_.SetPicture(qbx::stepview::host::MakePictureRecord(48, 64, 16), 0x00C08040);
    record_.SetIconSource(WriteEngineIcon(options_.out));

    void* window = Call(kStepViewCreate, "create", nullptr, 0);
    Check(window != nullptr, "create returns the window");
    // Without a window the later steps have nothing to look at, so this failure ends the run at
    // once.
    if (window == nullptr) return 1;
    QWidget* widget = static_cast<QWidget*>(window);
    Check(!widget->isVisible(), "hidden after create");

    Check(Call(kStepViewUpdate, "first update", "Preparing to install...", 0) == nullptr,
          "an update returns null");
    Check(widget->isVisible(), "shown by the first update with a status");
    if (owner) Check(!owner->isEnabled(), "owner disabled while the window shows");
    // The updates are plain calls, so events must be processed here for the window to paint and
    // its timer to tick before the screenshot.
    Pump(400);
    Save(widget, "01_started.png");

    Call(kStepViewUpdate, "copying",
         "Copying file:\nC:\\Program Files\\Varnholt Group\\QBX Adapter Software\\"
         "NativeDrivers\\Release\\Unicode\\VH121032.dll",
         505);
    Pump(400);
    if (const auto* status = widget->findChild<QLabel*>(QStringLiteral("control3829"))) {
      std::printf("  status: %s\n", status->text().toUtf8().replace('\n', " | ").constData());
    }
    Save(widget, "02_copying.png");

    widget->showMinimized();
    Call(kStepViewUpdate, "minimised", nullptr, 505);
    std::printf("  title: %s\n", widget->windowTitle().toUtf8().constData());
    // Progress ends at 1000 in this script, so 505 is 50.5 percent, and the check expects it cut
    // to 50. The rest is the %APPTITLE% value from HostRecord's defaults.
    Check(widget->windowTitle() == QStringLiteral("50% QBX Adapter Software"),
          "the minimised title shows the percentage");
    widget->showNormal();
    Call(kStepViewUpdate, "restored", nullptr, 505);
    Check(widget->windowTitle() == QStringLiteral("QBX Adapter Software"),
          "the restored title is the saved one");

    Call(kStepViewHide, "hide", nullptr, 505);
    Check(!widget->isVisible(), "hidden by hide");
    if (owner) Check(owner->isEnabled(), "owner enabled after hide");
    // The update runs on the left of && and the visibility is read after it, so the check sees the
    // state the call left behind.
    Check(Call(kStepViewUpdate, "null status while hidden", nullptr, 505) == nullptr &&
              !widget->isVisible(),
          "a null status does not show a hidden window");
    Call(kStepViewUpdate, "show again", "Resuming...", 600);
    Check(widget->isVisible(), "shown again by an update with a status");

    std::printf("step: command message\n");
    dialog_(window, kStepViewCommand, 2, 0);
    // A press is expected to be reported just once: the next update returns the window, and the
    // one after it null again.
    Check(Call(kStepViewUpdate, "after the command", "Copying...", 700) == window,
          "the update after a command returns the window");
    Check(Call(kStepViewUpdate, "one more", "Copying...", 700) == nullptr,
          "the one after returns null");

    // The owned layout has no buttons, so the lookup gives null there and the click is skipped.
    if (auto* cancel = widget->findChild<QPushButton*>(QStringLiteral("control2"))) {
      std::printf("step: click Cancel\n");
      // click() runs the connected slot before it returns, so no Pump is needed before the next
      // update.
      cancel->click();
      Check(Call(kStepViewUpdate, "after the click", "Copying...", 800) == window,
            "the update after a click returns the window");
      Check(Call(kStepViewUpdate, "one more", "Copying...", 800) == nullptr,
            "the one after returns null");
    }

    Call(kStepViewUpdate, "finishing", "Finishing installation", 1000);
    Pump(400);
    Save(widget, "03_done.png");

    // The widget pointer is not to be used from here on; the remaining checks look only at the
    // owner and at return values.
    Call(kStepViewDestroy, "destroy", nullptr, 1000);
    if (owner) Check(owner->isEnabled(), "owner enabled after destroy");
    Check(Call(kStepViewUpdate, "update after destroy", "late", 1000) == nullptr,
          "an update after destroy returns null");
    Check(Call(kStepViewDestroy, "destroy again", nullptr, 0) == nullptr, "a second destroy");
    std::printf("%s\n", failures_ == 0 ? "all steps passed" : "some steps failed");
    return failures_ == 0 ? 0 : 1;
  }

 private:
  void* Call(std::int32_t action, const char* step, const char* status, std::int32_t progress) {
    std::printf("step: %s\n", step);
    return update_(action, 4, record_.Get(), status, progress, 0);
  }

  // A failed check is counted and the script goes on, so one run shows all the steps that fail.
  void Check(bool ok, const char* what) {
    std::printf("  %s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures_;
  }

  void Save(QWidget* widget, const char* name) {
    const QString path =
        QDir(QString::fromStdString(options_.out)).filePath(QString::fromUtf8(name));
    // grab() renders the widget itself instead of reading the screen, so it also works on the
    // offscreen platform.
    if (widget->grab().save(path)) {
      std::printf("  saved %s\n", path.toUtf8().constData());
    } else {
      Check(false, "screenshot saved");
    }
  }

  // A reference to main's options, which outlive the script.
  const Options& options_;
  StepViewUpdateFn update_;
  StepViewProgressDlgFn dialog_;
  HostRecord record_;
  int failures_ = 0;
};

void PrintUsage(std::FILE* to) {
  std::fputs(
      "usage: stepview_host [--out <folder>] [--owner | --owned] [--plugin-app]\n"
      "Loads StepView32a by name and runs it through create, updates, minimise and\n"
      "restore, hide and show, button presses and destroy, saving screenshots in the\n"
      "folder (default: the current one). --owner gives the window an owner widget,\n"
      "--owned also the owned layout, --plugin-app leaves the QApplication to the\n"
      "plug-in. Without a display run it with QT_QPA_PLATFORM=offscreen. Exit status\n"
      "0 when every step did what it should.\n",
      to);
}

}  // namespace

int main(int argc, char** argv) {
  // Looks for help before Parse, so that it wins over wrong options elsewhere on the line and
  // needs neither Qt nor the library.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    }
  }
  Options options;
  if (!Parse(argc, argv, options)) {
    PrintUsage(stderr);
    // Status 2 means a wrong command line; 1 means that loading or a step failed.
    return 2;
  }
  // Declared before the library, so it is destroyed after it: locals go in reverse order.
  std::unique_ptr<QApplication> app;
  if (!options.pluginApp) {
    app = std::make_unique<QApplication>(argc, argv);
    // On Unix QApplication sets the locale from the environment, so the numeric part is put back
    // to "C" after it is made.
    std::setlocale(LC_NUMERIC, "C");
  }
  // Saving an image doesn't create folders, so the folder has to exist before the icon and
  // screenshots are written.
  QDir().mkpath(QString::fromStdString(options.out));

  qbx::plat::Library library("StepView32a");
  if (!library) {
    std::fprintf(stderr, "cannot load StepView32a: %s\n", qbx::plat::LastLoadError().c_str());
    return 1;
  }
  const auto update = library.EntryAs<StepViewUpdateFn>("Update");
  const auto dialog = library.EntryAs<StepViewProgressDlgFn>("_ProgressDlg@16");
  // Both entry points are checked before use, since the script calls them without testing for
  // null.
  if (update == nullptr || dialog == nullptr) {
    std::fprintf(stderr, "StepView32a lacks its exports\n");
    return 1;
  }
  return Script(options, update, dialog).Run();
}
