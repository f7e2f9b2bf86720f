/*
 * Shows a J1939 trip 1 reset in two grids over a TripResetController, which holds the phase and
 * each controller's status; the dialog copies its rows into a grid and mirrors the phase on the
 * buttons. A reset click starts the timer, then runs the sends, repainting through a callback;
 * later ticks redraw when acknowledgements change a row. Cancel, Escape and the close box meet in
 * reject, which closes the controller before the dialog.
 */
#include "trip_reset_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "qbx/apps/widgets.h"

namespace qbx::diagnostics {

namespace {

constexpr int kControllerCols = 3;

// The grid starts without a parent; the dialog owns it once the layout takes it.
apps::GridView* Grid(int rows, int cols, const char* name) {
  auto* grid = new apps::GridView(std::make_shared<apps::GridModel>(rows, cols));
  grid->setFont(apps::MsSansSerifFont());
  grid->setObjectName(name);
  return grid;
}

}  // namespace

CTripResetDialog::CTripResetDialog(DiagnosticsProgram& program, QWidget* parent)
    : QDialog(parent), program_(program), controller_(program.ctx) {
  setWindowTitle("Reset J1939 Trip 1 Parameters");
  setModal(true);

  const auto parameterRows = TripResetController::ParameterRows();
  // Row 0 holds the headers, so a table of 5 entries needs 6 rows and entry 4 lands in row 5.
  parameters_ = Grid(static_cast<int>(parameterRows.size()) + 1, 2, "tripParameters");
  parameters_->SetColWidthTwips(0, 8000);
  parameters_->SetColWidthTwips(1, 5000);
  apps::GridModel& p = parameters_->Model();
  p.SetText(0, 0, "Parameter Reset");
  p.SetText(0, 1, "PGN or SPN");
  for (std::size_t i = 0; i < parameterRows.size(); ++i) {
    p.SetText(static_cast<int>(i) + 1, 0, parameterRows[i].first);
    p.SetText(static_cast<int>(i) + 1, 1, parameterRows[i].second);
  }

  controllers_ = Grid(1, kControllerCols, "tripControllers");
  controllers_->SetColWidthTwips(0, 600);
  controllers_->SetColWidthTwips(1, 4000);
  controllers_->SetColWidthTwips(2, 2500);

  reset_ = new QPushButton("Reset J1939 Trip 1 Parameters");
  reset_->setObjectName("resetTrip");
  reset_->setDefault(true);
  cancel_ = new QPushButton("Cancel");
  cancel_->setObjectName("cancel");
  // Keeps Cancel from becoming the default button when it gets focus.
  cancel_->setAutoDefault(false);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(reset_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("J1939 Controllers and Trip 1 Reset Response"));
  layout->addWidget(controllers_, 1);
  layout->addWidget(new QLabel(
      "Parameters (PGNs and SPNs) Affected by a J1939 Trip 1 Reset (PGN 56832 SPN 988)"));
  layout->addWidget(parameters_, 2);
  layout->addLayout(buttons);
  setMinimumSize(640, 560);

  connect(reset_, &QPushButton::clicked, this, &CTripResetDialog::OnResetTrip);
  connect(cancel_, &QPushButton::clicked, this, &CTripResetDialog::reject);
  connect(&timer_, &QTimer::timeout, this, &CTripResetDialog::OnTimer);
  ShowRows();
  parameters_->Refresh();
}

// Covers destruction without a reject; after one, Close runs a second time here and must allow it.
CTripResetDialog::~CTripResetDialog() {
  timer_.stop();
  controller_.Close();
}

void CTripResetDialog::ShowRows() {
  apps::GridModel& grid = controllers_->Model();
  const std::vector<ControllerRow>& rows = controller_.Rows();
  // The headers share the model with the rows, so each rebuild writes them again.
  grid.Clear();
  // As many rows as there are controllers, whatever their number.
  grid.SetRows(static_cast<int>(rows.size()) + 1);
  grid.SetText(0, 0, "ECM");
  grid.SetText(0, 1, "Description");
  grid.SetText(0, 2, "Status ");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const int r = static_cast<int>(i) + 1;
    grid.SetText(r, 0, rows[i].addressText);
    grid.SetText(r, 1, rows[i].name);
    grid.SetText(r, 2, rows[i].status);
    for (int c = 0; c < kControllerCols; ++c) grid.SetBackground(r, c, rows[i].background);
  }
  controllers_->Refresh();
}

void CTripResetDialog::EnableButtons() {
  const bool enabled = controller_.ButtonsEnabled();
  reset_->setEnabled(enabled);
  cancel_->setEnabled(enabled);
}

void CTripResetDialog::OnResetTrip() {
  if (!controller_.ButtonsEnabled()) return;
  timer_.start(250);
  // The phase changes inside this call, so the callback is what disables the buttons while the
  // sends run.
  controller_.OnResetTrip([this] {
    EnableButtons();
    ShowRows();
  });
  // The last callback may have seen the resetting phase; this reads the phase left after the
  // sends.
  EnableButtons();
  ShowRows();
}

void CTripResetDialog::OnTimer() {
  if (controller_.Poll()) ShowRows();
}

void CTripResetDialog::reject() {
  // Escape and the close box come here too; not while the sends run (their
  // buttons are disabled), since a box of a failed send runs an event loop.
  if (!controller_.ButtonsEnabled()) return;
  controller_.Close();
  timer_.stop();
  QDialog::reject();
}

}  // namespace qbx::diagnostics
