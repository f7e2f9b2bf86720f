#pragma once
// The link test's main dialog and its results dialog: thin Qt views over the
// plain classes of the link test (choices, INI health check, test run).
#include <QDialog>
#include <QPlainTextEdit>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "qbx/linktest/choice_lists.h"
#include "qbx/linktest/ini_mender_launcher.h"
#include "qbx/linktest/link_test_runner.h"
#include "qbx/linktest/texts.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace qbx::rp1210client {
class CRP1210Client;
}

namespace qbx::linktest {

// "Test Results Discussion and Next Troubleshooting Steps": the verdict text,
// read-only, fixed pitch, black on white, and "Close".
class CResultsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit CResultsDialog(const std::string& verdict, QWidget* parent = nullptr);
  QPlainTextEdit* Text() const { return text_; }

 private:
  QPlainTextEdit* text_;
};

class CLKTDlg : public QDialog {
  Q_OBJECT

 public:
  // Applied to each run's runner before it runs (tests give it their seams).
  using RunnerSetup = std::function<void(LinkTestRunner&)>;

  CLKTDlg(rp1210client::CRP1210Client& client, IniMenderLauncher launcher,
          QWidget* parent = nullptr);
  ~CLKTDlg() override;

  // The start-up: discovery, the INI health check, the choices. With no
  // vendor, a box and every control but Quit disabled.
  void Initialize(std::uint32_t osMajor);
  void SetRunnerSetup(RunnerSetup setup) { runnerSetup_ = std::move(setup); }

  bool RunInProgress() const { return running_; }

  // The controls, for the views' tests.
  QComboBox* VendorCombo() const { return vendor_; }
  QComboBox* DeviceCombo() const { return device_; }
  QComboBox* ProtocolCombo() const { return protocol_; }
  QPlainTextEdit* StatusWindow() const { return status_; }
  QPlainTextEdit* DataWindow() const { return data_; }
  QPushButton* RunTestButton() const { return runTest_; }
  QPushButton* QuitButton() const { return quit_; }
  QPushButton* FixIniButton() const { return fixIni_; }

  // The window colours of the states: white not run, green passed, red failed.
  static QColor StateColour(int state);

 public slots:
  void OnRunTest();
  void OnRepairIniFile();
  void reject() override;

 signals:
  // After the run's box or results dialog is up.
  void runFinished();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // The constructor's steps.
  void BuildControls();
  void BuildLayout();
  void ConnectControls();
  void OnVendorSelected(int index);
  void OnDeviceSelected(int index);
  void FillVendors();
  void FillDevices();
  void FillProtocols();
  void SetStates(int statusState, int dataState);
  void SetControlsEnabled(bool enabled);
  void RunFinished(const RunResult& result);

  rp1210client::CRP1210Client& client_;
  ChoiceLists lists_;
  IniMenderLauncher launcher_;
  RunnerSetup runnerSetup_;
  bool vendorsLoaded_ = false;
  bool running_ = false;
  std::thread worker_;

  QComboBox* vendor_;
  QComboBox* device_;
  QComboBox* protocol_;
  QPlainTextEdit* status_;
  QPlainTextEdit* data_;
  QPushButton* runTest_;
  QPushButton* quit_;
  QPushButton* fixIni_;
  QLabel* picture_;
};

}  // namespace qbx::linktest
