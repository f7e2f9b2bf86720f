// The updater's dialogs offscreen over the fake download libraries: what a run
// does to buttons, bar and closing, and pictures of the dialogs for review.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QThread>
#include <cstdlib>
#include <filesystem>

#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/temp_dir.h"
#include "updater_dialogs.h"

namespace qbx::updater {
namespace {

using qbx::testing::ScopedPresenter;
using qbx::testing::ScriptedPresenter;
using qbx::testing::TempDir;
using qbx::testing::WriteFile;

// Drives real dialog objects through a download that the fake library holds open on demand. The
// fixture points the loader at the fakes and scripts two progress values and a hold file; a test
// waits for a state in mid-run, tries to close the dialog, then writes the hold file and pumps
// events until the run is over. Message boxes go to a scripted presenter that the tests can count
// and read. The script lives in the environment, so it has to be set before a run starts.
constexpr plat::OsVersion kNt{plat::kPlatformNt, 10, 0, 19045};

// Runs the event loop until the condition holds (generous limit).
template <typename Condition>
bool ProcessUntil(Condition condition, int limitMs = 20000) {
  QElapsedTimer timer;
  timer.start();
  while (!condition()) {
    if (timer.elapsed() > limitMs) return false;
    // Timers and queued signals of the dialogs are delivered on this thread, so waiting has to
    // pump events; a plain sleep would leave the bar and buttons unchanged.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

void PressEscape(QWidget& widget) {
  // Goes straight to the widget, so no window needs the keyboard focus, and sendEvent returns only
  // after the key was handled.
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&widget, &press);
}

void SaveForReview(QWidget& widget, const std::string& name) {
  std::filesystem::create_directories(QBX_UPDATER_REVIEW_DIR);
  EXPECT_TRUE(widget.grab().save(
      QString::fromStdString(std::string(QBX_UPDATER_REVIEW_DIR) + "/" + name + ".png")));
}

class DialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QBX_LIBRARY_PATH", QBX_UPDATER_FAKES_DIR "/ok", 1);
    firmware_ = dir_ / "APP.S19";
    WriteFile(firmware_, "S0030000FC\n");
    hold_ = dir_ / "go";
    // The fake reports 25 and 60, then polls for the hold file before it returns. It cuts both
    // values at the next blank, so the path must not contain one.
    setenv("FAKE_DOWNLOAD_SCRIPT", ("progress=25,60 hold=" + hold_).c_str(), 1);
  }
  void TearDown() override { unsetenv("FAKE_DOWNLOAD_SCRIPT"); }
  // An empty file is enough: the fake checks only that it exists.
  void Release() { WriteFile(hold_, ""); }

  TempDir dir_;
  std::string firmware_;
  std::string hold_;
  std::shared_ptr<ScriptedPresenter> presenter_ = std::make_shared<ScriptedPresenter>();
  // Declared after presenter_ because it is built from it; members are destroyed in reverse order,
  // so the scope ends first.
  ScopedPresenter scope_{presenter_};
};

TEST_F(DialogTest, AdapterChoiceRefusesEverythingDuringARun) {
  const std::string ini = dir_ / "Flash3.INI";
  WriteFile(ini,
            "[ApplicationSetup]\nMode=1\nProgramName=Shop Flasher\n[WriteQBXSiriusUSB]\n"
            "DefaultFirmwareFile=" +
                firmware_ + "\n");
  apps::ScriptedFileChooser chooser;
  InteractiveDialog dialog(InteractiveKind::kAdapterChoice, ini, dir_.Path(), {"COM1", "COM3"},
                           chooser, kNt);
  dialog.show();
  EXPECT_EQ(dialog.windowTitle(), "Shop Flasher");
  // The settings name no DefaultQBX, so the choice falls to entry 2, whose section holds the
  // firmware file.
  EXPECT_EQ(dialog.AdapterBox()->currentIndex(), 2);
  EXPECT_EQ(dialog.PortBox()->currentText(), "USB");
  EXPECT_EQ(dialog.PathEdit()->text().toStdString(), firmware_);
  EXPECT_EQ(dialog.PathEdit()->palette().color(QPalette::Base), QColor(0, 255, 0));
  EXPECT_TRUE(dialog.UpdateButton()->isEnabled());
  EXPECT_TRUE(dialog.UpdateButton()->isDefault());
  SaveForReview(dialog, "adapter_choice_dialog");

  dialog.UpdateButton()->click();
  EXPECT_FALSE(dialog.SelectButton()->isEnabled());
  EXPECT_FALSE(dialog.UpdateButton()->isEnabled());
  EXPECT_FALSE(dialog.ExitButton()->isEnabled());
  // The bar follows the library's values while the run goes on.
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Bar()->value() == 60; }));
  // Key, reject() and close() are three separate ways out of a dialog, and each must be refused
  // while the library is working.
  PressEscape(dialog);
  dialog.reject();
  dialog.close();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.ExitButton()->isEnabled());

  bool finished = false;
  // Connected before the library is released, so the end of the run cannot be missed.
  QObject::connect(&dialog, &InteractiveDialog::runFinished, [&] { finished = true; });
  Release();
  ASSERT_TRUE(ProcessUntil([&] { return finished; }));
  EXPECT_TRUE(dialog.ExitButton()->isEnabled());
  EXPECT_TRUE(dialog.UpdateButton()->isEnabled());
  EXPECT_EQ(dialog.Bar()->value(), 0);
  // The adapter's entry and file were remembered.
  EXPECT_EQ(ReadSetting(ini, kSetupSection, "DefaultQBX"), "2");

  // Another entry without a file: red, Update disabled.
  dialog.AdapterBox()->setCurrentIndex(3);
  // Entry 3 is a serial adapter, so the box now lists the two ports given to the constructor in
  // place of "USB".
  EXPECT_EQ(dialog.PortBox()->count(), 2);
  EXPECT_EQ(dialog.PathEdit()->text(), "");
  EXPECT_EQ(dialog.PathEdit()->palette().color(QPalette::Base), QColor(255, 0, 0));
  EXPECT_FALSE(dialog.UpdateButton()->isEnabled());
  PressEscape(dialog);
  EXPECT_FALSE(dialog.isVisible());
}

TEST_F(DialogTest, CommandLineDialogIgnoresEscapeAndClosesAfterTheResultBox) {
  AutomaticSetup setup;
  setup.run = true;
  setup.title = "QBX Auto Firmware Upgrade";
  setup.firmwarePath = firmware_;
  setup.port = 0;
  AutoModeDialog dialog(AutomaticKind::kCommandLine, setup, kNt);
  EXPECT_TRUE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(dialog.windowTitle(), "QBX Auto Firmware Upgrade");
  dialog.show();
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Bar()->value() == 60; }));
  SaveForReview(dialog, "automatic_dialog");
  PressEscape(dialog);
  dialog.reject();
  dialog.close();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
  Release();
  ASSERT_TRUE(ProcessUntil([&] { return !dialog.isVisible(); }));
  EXPECT_TRUE(dialog.Succeeded());
  const auto boxes = presenter_->Requests();
  // The first box is the fake's own result, the second the updater's message.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].caption, kUpdatedCaption);
  EXPECT_EQ(dialog.Bar()->value(), 0);
}

TEST_F(DialogTest, SettingsFileDialogClosesWhenIdleOnly) {
  AutomaticSetup setup;
  setup.run = true;
  setup.title = kDefaultTitle;
  setup.firmwarePath = firmware_;
  setup.port = 3;
  setup.modeText = "2";
  AutoModeDialog dialog(AutomaticKind::kSettingsFile, setup, kNt);
  EXPECT_FALSE(dialog.windowFlags() & Qt::WindowStaysOnTopHint);
  dialog.show();
  // Waits for the run itself, not for a bar value: Escape is refused from the moment the run is
  // active.
  ASSERT_TRUE(ProcessUntil([&] { return dialog.Run().Active(); }));
  PressEscape(dialog);
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
  Release();
  ASSERT_TRUE(ProcessUntil([&] { return !dialog.isVisible(); }));
  EXPECT_EQ(presenter_->Count(), 1u);  // the library's own box only
}

}  // namespace
}  // namespace qbx::updater
