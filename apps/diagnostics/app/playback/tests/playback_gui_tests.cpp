// The playback configuration dialog and the Connect page's playback box,
// offscreen: "Save and Continue" writes the settings, Cancel starts nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include "data_file_controls.h"
#include "playback_config_dlg.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "test_support.h"

namespace qbx::diagnostics {
namespace {

using testing::ReadAll;
using testing::TempFolder;

TEST(PlaybackConfigDlg, SaveWritesTheSettingsAndPutsThemInForce) {
  TempFolder folder;
  const std::string ini = folder.File("VHD.INI");
  plat::WritePrivateProfileString(kSetupSection, kJ1939SkipKey, "128", ini.c_str());
  PlaybackSettings settings(ini);
  PlaybackConfigDlg dialog(settings);

  EXPECT_EQ(dialog.j1587Controllers()->count(), 127);
  EXPECT_EQ(dialog.j1939Controllers()->count(), 256);
  EXPECT_TRUE(dialog.j1587Controllers()->itemText(0).startsWith("128-"));
  EXPECT_TRUE(dialog.j1939Controllers()->itemText(255).startsWith("255-"));
  EXPECT_EQ(dialog.j1939List()->text(), "128");
  EXPECT_EQ(dialog.factorEdit()->text(), "  1.000");

  // Source address 1 is not 128: it is added once.
  dialog.j1939Controllers()->setCurrentIndex(1);
  dialog.addJ1939()->click();
  dialog.addJ1939()->click();
  EXPECT_EQ(dialog.j1939List()->text(), "128,1");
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

TEST(PlaybackBox, CancellingTheDialogStartsNothing) {
  TempFolder folder;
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
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<PlaybackConfigDlg*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    dialog->cancelButton()->click();
    cancelled = true;
  });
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
