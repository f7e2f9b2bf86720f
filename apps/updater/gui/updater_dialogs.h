#pragma once
// The updater's dialogs: the automatic dialog (both automatic modes share its
// layout) and the interactive one (the adapter-choice dialog and the two small
// dialogs). Widgets only; the decisions are in the logic library.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "qbx/apps/file_chooser.h"
#include "qbx/updater/automatic_run.h"
#include "qbx/updater/interactive.h"

namespace qbx::updater {

// The automatic update, started from the command line or by Mode 2 of the
// settings file: the bar, its labels and the power warning; the run starts at the
// first tick of the 500 ms timer and the dialog closes when it has ended. The
// command-line dialog ignores Escape, Cancel and the close box throughout; the
// settings-file dialog while its run is active (closing would end the process
// during a flash).
class AutoModeDialog : public QDialog {
  Q_OBJECT

 public:
  AutoModeDialog(AutomaticKind kind, AutomaticSetup setup,
                 plat::OsVersion os = plat::GetOsVersion(), QWidget* parent = nullptr);
  ~AutoModeDialog() override;

  QProgressBar* Bar() const { return bar_; }
  const AutomaticRun& Run() const { return *run_; }
  bool Succeeded() const { return run_->Succeeded(); }

 public slots:
  void reject() override;

 private:
  void OnTick();

  const AutomaticKind kind_;
  std::unique_ptr<AutomaticRun> run_;
  QProgressBar* bar_ = nullptr;
  QTimer timer_;
  bool waitCursor_ = false;
};

// The update run by hand: the adapter-choice dialog (Mode 1: adapter, port and
// firmware file, remembered after a success) or one of the two small dialogs
// (Modes 3 and 4, the second under a banner picture).
class InteractiveDialog : public QDialog, private InteractiveRunView {
  Q_OBJECT

 public:
  InteractiveDialog(InteractiveKind kind, const std::string& settingsFile,
                    const std::string& currentFolder, std::vector<std::string> comPorts,
                    apps::FileChooser& chooser, plat::OsVersion os = plat::GetOsVersion(),
                    QWidget* parent = nullptr);
  ~InteractiveDialog() override;

  QComboBox* AdapterBox() const { return adapter_; }
  QComboBox* PortBox() const { return port_; }
  QLineEdit* PathEdit() const { return path_; }
  QProgressBar* Bar() const { return bar_; }
  QPushButton* SelectButton() const { return select_; }
  QPushButton* UpdateButton() const { return update_; }
  QPushButton* ExitButton() const { return exit_; }
  const InteractiveModel& Model() const { return model_; }

 public slots:
  void reject() override;  // Exit, Escape and the close box

 signals:
  void runFinished(bool succeeded);

 private:
  void SetButtonsEnabled(bool enabled) override;
  void SetBar(int position) override;
  void RunEnded(bool succeeded) override;

  // The constructor's steps.
  void BuildChoices(QVBoxLayout* layout, bool adapterChoice);
  void BuildBarAndButtons(QVBoxLayout* layout);
  void BuildBanner(QVBoxLayout* layout, bool adapterChoice);
  void ShowModel();
  void ConnectControls();
  void ShowState();
  void FillPorts();
  void OnAdapterChanged(int index);
  void OnSelectFile();
  void OnUpdate();

  InteractiveModel model_;
  apps::FileChooser& chooser_;
  InteractiveRun run_;
  bool running_ = false;  // GUI thread
  QComboBox* adapter_ = nullptr;
  QComboBox* port_ = nullptr;
  QLineEdit* path_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* select_ = nullptr;
  QPushButton* update_ = nullptr;
  QPushButton* exit_ = nullptr;
};

// The text of the adapter-choice dialog's About box.
QString AboutText();

}  // namespace qbx::updater
