#pragma once
// The four pages of the main window. Views only: the Connect page renders
// ConnectPageLogic, the grid pages show the context's grid models.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "qbx/apps/file_chooser.h"
#include "qbx/apps/grid_view.h"
#include "qbx/apps/status_log_view.h"
#include "qbx/diagnostics/app/fault_clear.h"
#include "qbx/diagnostics/app/grid_columns.h"
#include "qbx/diagnostics/app/program.h"
#include "qbx/diagnostics/app/truck_report.h"

class QHBoxLayout;

namespace qbx::diagnostics {

class DataFileControls;

// "Connect".
class CConfigDialog : public QWidget {
  Q_OBJECT

 public:
  CConfigDialog(DiagnosticsProgram& program, QWidget* parent = nullptr);

  QComboBox* vendorBox() const { return vendor_; }
  QComboBox* deviceBox() const { return device_; }
  QPushButton* connectButton() const { return connect_; }
  QLineEdit* j1587Box() const { return j1587_; }
  QLineEdit* j1939Box() const { return j1939_; }
  QLineEdit* addressBox() const { return address_; }
  apps::StatusLogView* statusWindow() const { return status_; }

  // The Connect button's handler (also pressed by the companion program).
  void OnConnectButton();
  // One tick of the 500 ms timer (also run by tests).
  void OnTimer();

 private:
  // The constructor's steps: widgets, their groups, the page's first state,
  // then the signals (the data-file controls take over their widgets last).
  void BuildWidgets();
  void BuildLayout();
  QHBoxLayout* BuildAdapterRow();  // adapter selection, message status
  QHBoxLayout* BuildOptionsRow();  // number base, recording, playback, logging
  void StartPage();
  void ConnectSignals();
  void FillDevices();
  void ApplyColour(QWidget* widget, std::uint32_t bgr);

  DiagnosticsProgram& program_;
  QComboBox* vendor_;
  QComboBox* device_;
  QPushButton* connect_;
  QLineEdit* j1587_;
  QLineEdit* j1939_;
  QLineEdit* address_;
  apps::StatusLogView* status_;
  QCheckBox* decimal_;
  QCheckBox* hexadecimal_;
  QButtonGroup* base_;
  QCheckBox* recordingOn_;
  QPushButton* recordingFile_;
  QCheckBox* playbackOn_;
  QPushButton* playbackFile_;
  QCheckBox* parameterLogOn_;
  QPushButton* parameterLogFile_;
  QLineEdit* parameterLogInterval_;
  DataFileControls* dataFiles_ = nullptr;
  QTimer timer_;
  bool inConnect_ = false;
};

// Sets up a grid as the pages do: widths in twips, header texts, every cell
// left-aligned, columns resizable.
void SetUpGrid(apps::GridView& grid, std::span<const GridColumn> columns);

// "J1939" and "J1587": a fault grid and a component grid each, a fault-clear
// button and the lamp indicators, recoloured on the page's 250 ms timer.
class CJ1939Dialog : public QWidget {
  Q_OBJECT

 public:
  CJ1939Dialog(DiagnosticsProgram& program, QWidget* parent = nullptr);
  apps::GridView* faultGrid() const { return faults_; }
  QPushButton* clearButton() const { return clear_; }
  QLineEdit* stopLamp() const { return stop_; }
  QLineEdit* warningLamp() const { return warning_; }
  QLineEdit* milLamp() const { return mil_; }
  void SetUpFaultGrid();
  void SetUpComponentGrid();

  // "Clear J1939 Faults".
  void OnClearJ1939Faults();
  // One tick of the timer: the lamp flags from the latest DM1s, the colours.
  void OnTimer();

 private:
  DiagnosticsProgram& program_;
  apps::GridView* faults_;
  apps::GridView* components_;
  QPushButton* clear_;
  QLineEdit* stop_;
  QLineEdit* warning_;
  QLineEdit* mil_;
  QTimer timer_;
};

class CJ1587Dialog : public QWidget {
  Q_OBJECT

 public:
  CJ1587Dialog(DiagnosticsProgram& program, QWidget* parent = nullptr);
  apps::GridView* faultGrid() const { return faults_; }
  QPushButton* clearButton() const { return clear_; }
  QLineEdit* trailerAbsLamp() const { return trailerAbs_; }
  void SetUpFaultGrid();
  void SetUpComponentGrid();

  // "Clear J1587 Faults": the sends run on a worker (100 ms per MID); the
  // button stays disabled until they end.
  void OnClearJ1587Faults();
  void OnTimer();
  const FaultClearSequence& Sequence() const { return sequence_; }

 private:
  DiagnosticsProgram& program_;
  FaultClearSequence sequence_;
  apps::GridView* faults_;
  apps::GridView* components_;
  QPushButton* clear_;
  QLineEdit* trailerAbs_;
  QTimer timer_;
};

// "Truck Data": the two grids over the decoders' Truck Data cells, repainted
// every 250 ms, the trip reset and the truck report.
class CDataMonDialog : public QWidget {
  Q_OBJECT

 public:
  CDataMonDialog(DiagnosticsProgram& program, QWidget* parent = nullptr);
  apps::GridView* totalGrid() const { return total_; }
  apps::GridView* dynamicGrid() const { return dynamic_; }
  QPushButton* tripResetButton() const { return tripReset_; }
  QPushButton* reportButton() const { return report_; }
  // Copies the cells when they changed (the timer does it every 250 ms).
  void Refresh();

  // "Reset J1939 Trip Info": the confirmation, then the trip reset dialog.
  void OnResetJ1939TripInfo();
  // "Truck Data Report ".
  void WriteTruckReport();
  // The file dialog (tests put a scripted one here).
  void SetFileChooser(apps::FileChooser* chooser) { chooser_ = chooser; }
  // Runs on each trip reset dialog before it is shown modally (tests).
  std::function<void(QDialog&)> onTripResetDialog;

 private:
  DiagnosticsProgram& program_;
  apps::GridView* total_;
  apps::GridView* dynamic_;
  QPushButton* tripReset_;
  QPushButton* report_;
  std::size_t shownGeneration_ = ~std::size_t{0};
  QTimer timer_;
  std::unique_ptr<apps::FileChooser> ownChooser_;
  apps::FileChooser* chooser_ = nullptr;
};

// The folder the program started in (where its file dialogs begin).
std::string StartFolderOf(const StartPaths& paths);

// Copies a Truck Data grid into a grid model.
void CopyTruckCells(const TruckCells& cells, apps::GridModel& grid);

}  // namespace qbx::diagnostics
