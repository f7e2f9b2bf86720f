/*
 * Drives the diagnostics dialog with real Qt clicks and key events and reads back its texts,
 * colours and message boxes. The fixture writes the adapter's INI files, builds the program,
 * points its library loading at FakeRp1210 and then builds the dialog on top. The tests run no
 * event loop of their own, so they call the Connect page's OnTimer by hand before they look at
 * what a connection changed. FakeRp1210 is reached through one Get() and shared by the tests, so
 * it is reset before and after each one.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <fstream>
#include <memory>
#include <string>

#include "fake_rp1210.h"
#include "main_window.h"
#include "qbx/diagnostics/app/program.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/testing/scripted_presenter.h"

namespace qbx::diagnostics::testing {
namespace {

// The main window over the fake RP1210 library, with one vendor installed.
class MainWindow : public ::testing::Test {
 protected:
  // The INI files must exist before the program and dialog are built, as the vendor and device
  // boxes are expected to be filled at once. APIImplementations in the first file names VH121032,
  // the base name of the second.
  MainWindow() {
    FakeRp1210::Get().Reset();
    const std::string windir = plat::WindowsDirectory();
    std::ofstream(plat::JoinPath(windir, "RP121032.INI"))
        << "[RP1210Support]\nAPIImplementations=VH121032\n";
    std::ofstream(plat::JoinPath(windir, "VH121032.INI"))
        << "[VendorInformation]\nName=Varnholt QBX\nDevices=150\nProtocols=1,2\n"
           "[DeviceInformation150]\nDeviceID=150\nDeviceDescription=QBX Sirius USB,USB\n"
           "DeviceName=Sirius\nDeviceParams=USB\n"
           "[ProtocolInformation1]\nProtocolDescription=SAE "
           "J1939\nProtocolString=J1939\nDevices=150\n"
           "[ProtocolInformation2]\nProtocolDescription=SAE "
           "J1708\nProtocolString=J1708\nDevices=150\n";
    program_ = std::make_unique<DiagnosticsProgram>(StartPaths::Resolve(windir));
    devNull_ = std::fopen("/dev/null", "w");
    program_->ctx.out = devNull_;
    // Replaces the loading of a vendor library: whatever name is asked for, the client is bound to
    // the fake's functions. It has to be in place before the first click on Connect.
    program_->connectPage.Controller().loadLibrary = [this](std::string_view) {
      return program_->ctx.client.UseFunctionTable(FakeRp1210::Table());
    };
    dialog_ = std::make_unique<CVHDiagnosticsDlg>(*program_);
  }
  // Takes things down in reverse: the dialog works on the program, and the program's context
  // writes to devNull_, so the stream is closed last of the three.
  ~MainWindow() override {
    dialog_.reset();
    program_.reset();
    std::fclose(devNull_);
    FakeRp1210::Get().Reset();
  }

  void Key(int key) {
    // sendEvent delivers straight to the dialog and returns once it was handled, so focus plays no
    // part and the result can be checked on the next line.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(dialog_.get(), &press);
  }

  // These initialisers run before the constructor's body, so a box raised while the program starts
  // is already recorded. boxes_ must stay above presenterScope_, which is built from it.
  std::shared_ptr<qbx::testing::ScriptedPresenter> boxes_ =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope_{boxes_};
  std::FILE* devNull_ = nullptr;
  std::unique_ptr<DiagnosticsProgram> program_;
  std::unique_ptr<CVHDiagnosticsDlg> dialog_;
};

// The share of a widget's pixels in one colour.
double ShareOf(QWidget* widget, const QColor& colour) {
  // Counts exact matches only, so captions and frames lower the share; the tests ask for more than
  // half. A widget of zero size gives 0.0 / 0, which is NaN and fails EXPECT_GT.
  const QImage image = widget->grab().toImage();
  int hits = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) hits += image.pixelColor(x, y) == colour ? 1 : 0;
  }
  return double(hits) / (image.width() * image.height());
}

TEST_F(MainWindow, FourTabsConnectFirstAndNoDefaultButton) {
  QTabWidget* tabs = dialog_->tabs();
  ASSERT_EQ(tabs->count(), 4);
  EXPECT_EQ(tabs->tabText(0), "Connect");
  EXPECT_EQ(tabs->tabText(1), "J1939");
  EXPECT_EQ(tabs->tabText(2), "J1587");
  EXPECT_EQ(tabs->tabText(3), "Truck Data");
  EXPECT_EQ(tabs->currentIndex(), 0);
  EXPECT_EQ(dialog_->windowTitle(), kProgramTitle);
  // Qt makes push buttons inside a dialog autoDefault unless told otherwise, and Enter would then
  // press one of them. The search also covers the buttons nested in the pages.
  for (QPushButton* b : dialog_->findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
    EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
  }
  // The grids as the pages set them up.
  apps::GridView* faults = dialog_->j1939Page()->faultGrid();
  dialog_->j1939Page()->faultGrid()->Refresh();
  EXPECT_EQ(faults->columnCount(), 16);
  EXPECT_EQ(faults->rowCount(), 999);
  EXPECT_EQ(faults->model()->headerData(6, Qt::Horizontal).toString(), "SPN/FMI Description");
  // The integer division lets 6000 to 6009 twips pass as 600.
  EXPECT_EQ(faults->ColWidthTwips(6) / 10, 600);
  dialog_->truckDataPage()->Refresh();
  EXPECT_EQ(dialog_->truckDataPage()->dynamicGrid()->rowCount(), kDynamicRows - 1);
  EXPECT_EQ(
      dialog_->truckDataPage()->totalGrid()->model()->headerData(0, Qt::Horizontal).toString(),
      "Parameter (J1939 PGN/J1587 PID)");
  // The vendor and its device.
  EXPECT_EQ(dialog_->connectPage()->vendorBox()->currentText(), "VH121032 - QBX Rigel/Sirius USB");
  // Built from the INI: DeviceID 150, then the description "QBX Sirius USB,USB" with a space after
  // its comma.
  EXPECT_EQ(dialog_->connectPage()->deviceBox()->currentText(), "150, QBX Sirius USB, USB");
}

// Walks one page through idle (white), connected without traffic (amber), traffic seen (green),
// disconnected (white) and a failed connect (red). Each step builds on the state the one before
// left.
TEST_F(MainWindow, ConnectButtonAndColoursFollowTheController) {
  CConfigDialog* page = dialog_->connectPage();
  dialog_->resize(1000, 700);
  dialog_->show();
  EXPECT_EQ(page->connectButton()->text(), "Connect");
  EXPECT_GT(ShareOf(page->j1939Box(), Qt::white), 0.5);

  page->connectButton()->click();
  page->OnTimer();
  EXPECT_EQ(page->connectButton()->text(), "Disconnect");
  EXPECT_EQ(page->addressBox()->text(), "249");
  const QColor amber(0xEB, 0xCA, 0x50);
  EXPECT_GT(ShareOf(page->j1939Box(), amber), 0.5);
  EXPECT_GT(ShareOf(page->j1587Box(), amber), 0.5);

  // Stands in for traffic: the statuses are set directly, and the boxes pick them up at the next
  // OnTimer.
  program_->ctx.state.J1939Status = 1;
  program_->ctx.state.J1587Status = 1;
  page->OnTimer();
  EXPECT_GT(ShareOf(page->j1939Box(), QColor(0, 255, 0)), 0.5);
  // The status window paints its contents on its viewport, so the colour is measured there and not
  // on the outer widget.
  EXPECT_GT(ShareOf(page->statusWindow()->viewport(), QColor(0, 255, 0)), 0.5);

  page->connectButton()->click();  // disconnect
  page->OnTimer();
  EXPECT_EQ(page->connectButton()->text(), "Connect");
  EXPECT_GT(ShareOf(page->j1939Box(), Qt::white), 0.5);

  // RP1210 gives client ids up to 127 and error codes above that, so 134 makes both connects fail.
  // The button therefore still reads "Connect" and both boxes turn red.
  FakeRp1210::Get().SetConnectResult("J1939", 134);
  FakeRp1210::Get().SetConnectResult("J1708", 134);
  page->connectButton()->click();
  page->OnTimer();
  EXPECT_EQ(page->connectButton()->text(), "Connect");
  const QColor red(255, 0, 0);
  EXPECT_GT(ShareOf(page->j1939Box(), red), 0.5);
  EXPECT_GT(ShareOf(page->j1587Box(), red), 0.5);
  EXPECT_GT(ShareOf(page->statusWindow()->viewport(), red), 0.5);
}

TEST_F(MainWindow, EscapeAndCloseDuringPlaybackAreIgnoredEnterNeverExits) {
  dialog_->show();
  // The flag alone is enough to block Escape and close(); no playback has to run.
  program_->playbackRunning = true;
  Key(Qt::Key_Escape);
  dialog_->close();
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_NE(dialog_->connectPage(), nullptr);

  program_->playbackRunning = false;
  Key(Qt::Key_Return);
  Key(Qt::Key_Enter);
  EXPECT_TRUE(dialog_->isVisible());

  Key(Qt::Key_Escape);
  EXPECT_FALSE(dialog_->isVisible());
  // Escape leaves through the program's own exit, which accepts; a plain QDialog would answer
  // Escape with Rejected.
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_EQ(dialog_->connectPage(), nullptr);  // the pages are deleted
}

TEST_F(MainWindow, ExitWhileConnectedJoinsWorkersThenDisconnects) {
  dialog_->connectPage()->connectButton()->click();
  ASSERT_TRUE(program_->connectPage.Connected());
  std::vector<int> workersAtDisconnect;
  // Notes how many workers still run at the moment of each disconnect. A count taken after the
  // exit would be zero even if the order were wrong.
  FakeRp1210::Get().onDisconnect = [&](short) {
    workersAtDisconnect.push_back(program_->workers.Running());
  };
  dialog_->exitButton()->click();
  // Two entries, one for each client (J1939 and J1708), and both zero: the workers had ended
  // before the first disconnect.
  EXPECT_EQ(workersAtDisconnect, (std::vector<int>{0, 0}));
  EXPECT_EQ(FakeRp1210::Get().CallsAfterDisconnect(), 0);
  EXPECT_EQ(dialog_->tabs()->count(), 0);
}

TEST_F(MainWindow, HelpWithoutAReaderShowsTheBoxAndTheStatusLine) {
  dialog_->helpButton()->click();
  // The count is asserted first because the next lines index the first request.
  ASSERT_EQ(boxes_->Count(), 1u);
  EXPECT_EQ(boxes_->Requests()[0].caption, kProgramTitle);
  EXPECT_NE(boxes_->Requests()[0].text.find("System Message=["), std::string::npos);
  EXPECT_NE(program_->ctx.statusLog->Text().find("Unable to open Adobe Acrobat registry key."),
            std::string::npos);
}

}  // namespace
}  // namespace qbx::diagnostics::testing
