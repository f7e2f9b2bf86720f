#pragma once
// CTripResetDialog: the modal trip reset dialog over TripResetController. Its
// timer drains the controllers' acknowledgements on the GUI thread while the
// dialog lives; Cancel, Escape and the close box end the reset.
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <memory>

#include "qbx/apps/grid_view.h"
#include "qbx/diagnostics/app/program.h"
#include "qbx/diagnostics/app/trip_reset.h"

namespace qbx::diagnostics {

class CTripResetDialog : public QDialog {
  Q_OBJECT

 public:
  CTripResetDialog(DiagnosticsProgram& program, QWidget* parent = nullptr);
  ~CTripResetDialog() override;

  QPushButton* resetButton() const { return reset_; }
  QPushButton* cancelButton() const { return cancel_; }
  apps::GridView* controllersGrid() const { return controllers_; }
  apps::GridView* parametersGrid() const { return parameters_; }
  TripResetController& Controller() { return controller_; }

  // "Reset J1939 Trip 1 Parameters".
  void OnResetTrip();
  // One tick of the 250 ms timer: acknowledgements in, rows out.
  void OnTimer();
  // "Cancel", Escape and the close box.
  void reject() override;

 private:
  void ShowRows();
  void EnableButtons();

  DiagnosticsProgram& program_;
  TripResetController controller_;
  apps::GridView* controllers_;
  apps::GridView* parameters_;
  QPushButton* reset_;
  QPushButton* cancel_;
  QTimer timer_;
};

}  // namespace qbx::diagnostics
