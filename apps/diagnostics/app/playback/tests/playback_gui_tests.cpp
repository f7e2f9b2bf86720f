// The playback configuration dialog and the Connect page's playback box,
// offscreen: "Save and Continue" writes the settings, Cancel starts nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cerrno>

#include "data_file_controls.h"
#include "playback_config_dlg.h"
#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "test_support.h"

namespace qbx::diagnostics {
namespace {

using testing::ReadAll;
using testing::TempFolder;

// Drives the real widgets by clicking their buttons, then checks the three places a setting can
// show up: the widget text, the INI file on disk and the values held by PlaybackSettings. The
// dialog tests put a PlaybackSettings over an INI file in a temporary folder and build the dialog
// on it. The last test assembles the Connect page's controls over DataFiles and answers the modal
// dialog from a timer. Where a ScriptedPresenter is installed, message boxes are collected and can
// be counted and read.
TEST(PlaybackConfigDlg, SaveWritesTheSettingsAndPutsThemInForce) {
  TempFolder folder;
  const std::string ini = folder.File("VHD.INI");
  plat::WritePrivateProfileString(kSetupSection, kJ1939SkipKey, "128", ini.c_str());
  PlaybackSettings settings(ini);
  PlaybackConfigDlg dialog(settings);

  // If the numbers run without gaps, 127 entries starting at 128 end at 254. The J1939 box has an
  // entry for each address from 0 to 255, so its index equals the source address; selecting index
  // 1 below relies on that.
  EXPECT_EQ(dialog.j1587Controllers()->count(), 127);
  EXPECT_EQ(dialog.j1939Controllers()->count(), 256);
  EXPECT_TRUE(dialog.j1587Controllers()->itemText(0).startsWith("128-"));
  EXPECT_TRUE(dialog.j1939Controllers()->itemText(255).startsWith("255-"));
  EXPECT_EQ(dialog.j1939List()->text(), "128");
  // The INI file has no factor key, so this is the default of 1, with three decimals and padded to
  // seven characters.
  EXPECT_EQ(dialog.factorEdit()->text(), "  1.000");

  // Source address 1 is not 128: it is added once.
  dialog.j1939Controllers()->setCurrentIndex(1);
  dialog.addJ1939()->click();
  dialog.addJ1939()->click();
  EXPECT_EQ(dialog.j1939List()->text(), "128,1");
  // No J1587 entry was selected, so the click takes the one the box starts on, index 0, which is
  // 128.
  dialog.addJ1587()->click();
  EXPECT_EQ(dialog.j1587List()->text(), "128");
  dialog.factorEdit()->setText("0.250");

  dialog.saveButton()->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const std::string text = ReadAll(ini);
  EXPECT_NE(text.find("J1939_CONTROLLERS_NOT_TO_TRANSMIT_FOR=128,1"), std::string::npos) << text;
  EXPECT_NE(text.find("J1587_CONTROLLERS_NOT_TO_TRANSMIT_FOR=128"), std::string::npos) << text;
  EXPECT_NE(text.find("PERCENT_OF_TIMESTAMP_DELAY=0.250"), std::string::npos) << text;
  EXPECT_EQ(settings.Values().j1939Skip, (std::vector<std::uint8_t>{128, 1}));
  EXPECT_EQ(settings.Values().factor, 0.25);
}

// FailTheSave receives only a string, so the error it should leave in errno is passed through this
// global. Set it before the save.
int gSaveError = 0;
bool FailTheSave(const std::string&) {
  errno = gSaveError;
  return false;
}

// A save that fails (a full disk, a file over the size limit) keeps the old
// file, and the settings are in force for this run only: that is said, with
// the system's reason, rather than left to be found at the next start.
TEST(PlaybackConfigDlg, ASaveThatFailsIsSaid) {
  auto boxes = std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope(boxes);
  TempFolder folder;
  const std::string ini = folder.File("VHD.INI");
  const std::string kept = "[Setup]\r\nPERCENT_OF_TIMESTAMP_DELAY=1.0\r\n";
  testing::WriteAll(ini, kept);
  PlaybackSettings settings(ini);
  PlaybackConfigDlg dialog(settings);
  dialog.factorEdit()->setText("0.500");

  gSaveError = ENOSPC;
  // The earlier hook is put back right after the click, so the later saves in this process take
  // the normal path again.
  const plat::detail::ReplaceFileHook hook = plat::detail::SetReplaceFileHook(&FailTheSave);
  dialog.saveButton()->click();
  plat::detail::SetReplaceFileHook(hook);

  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(settings.Values().factor, 0.5);
  EXPECT_EQ(ReadAll(ini), kept);
  ASSERT_EQ(boxes->Count(), 1u);
  EXPECT_EQ(boxes->Requests()[0].text,
            "Unable to save the playback settings to [" + ini + "]: No space left on device");
  EXPECT_EQ(boxes->Requests()[0].caption, kProgramTitle);

  // A file over the size limit is not replaced by a new one either.
  ASSERT_EQ(truncate(ini.c_str(), static_cast<off_t>(plat::kMaxProfileFileSize) + 1), 0);
  // The file is now one byte past the limit and the hook is gone, so this second failure comes
  // from the real save path.
  PlaybackConfigDlg again(settings);
  again.saveButton()->click();
  ASSERT_EQ(boxes->Count(), 2u);
  EXPECT_EQ(boxes->Requests()[1].text,
            "Unable to save the playback settings to [" + ini + "]: File too large");
}

TEST(PlaybackBox, CancellingTheDialogStartsNothing) {
  TempFolder folder;
  // The file is not empty, so the cancelled dialog is what keeps playback from starting, not an
  // unusable file.
  testing::WriteAll(folder.File("datalog.txt"), "Rx J1708 nothing\n");
  auto boxes = std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope(boxes);
  DiagnosticsContext ctx;
  WorkerSet workers(ctx.stop);
  ConnectPageLogic page(ctx, workers);
  std::atomic<bool> flag{false};
  DataFiles files(ctx, workers, page, flag, folder.File("VHD.INI"), folder.File("r.txt"),
                  folder.File("datalog.txt"), folder.File("p.csv"));

  QWidget window;
  DataFileWidgets w;
  w.recordingOn = new QCheckBox(&window);
  w.recordingFile = new QPushButton(&window);
  w.playbackOn = new QCheckBox(&window);
  w.playbackFile = new QPushButton(&window);
  w.parameterLogOn = new QCheckBox("Off", &window);
  w.parameterLogFile = new QPushButton(&window);
  w.parameterLogInterval = new QLineEdit("5", &window);
  w.connect = new QPushButton("Connect", &window);
  DataFileControls controls(
      files, w, folder.File(""), [] { return std::make_pair(std::string(), std::string()); },
      &window);

  bool cancelled = false;
  // This must be queued before OnPlaybackClicked, which blocks in the modal dialog. The timer
  // fires inside the dialog's own event loop. A failed ASSERT only leaves the lambda, so the flag
  // checked afterwards shows that Cancel was really clicked.
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<PlaybackConfigDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    cancelled = true;
  });
  // setChecked does not emit clicked, so the handler is called by hand in the state a user's click
  // would leave.
  w.playbackOn->setChecked(true);
  controls.OnPlaybackClicked(true);
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(w.playbackOn->isChecked());
  EXPECT_EQ(workers.Count(), 0);
  EXPECT_FALSE(flag.load());
  EXPECT_EQ(boxes->Count(), 0u);
  EXPECT_TRUE(w.connect->isEnabled());
  EXPECT_EQ(ReadAll(folder.File("VHD.INI")), "");
}

}  // namespace
}  // namespace qbx::diagnostics
