/*
 * Lets the user choose the fast transport setting and the firmware update level, and leaves all
 * decisions to an OptionsController. The constructor builds the widgets, runs the controller's
 * start and copies its selections into the combo boxes. Save and exit read the boxes back through
 * FastTransport and Level, where an empty optional stands for no selection. A start that ends the
 * program is honoured in exec(), so the dialog has to be run through that call.
 */
#include "qbx_options_dlg.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "qbx/apps/widgets.h"
#include "qbx/config/options_help.h"
#include "qbx/config/update_firmware_level.h"

namespace qbx::config {

CQBXOptionsDlg::CQBXOptionsDlg(const std::string& windowsDirectory, ReadOnlySeam seam,
                               QWidget* parent)
    : QDialog(parent), controller_(windowsDirectory, std::move(seam)) {
  const QIcon icon = apps::ProgramIcon();
  setWindowIcon(icon);
  apps::InstallAboutAction(this, QString::fromLatin1(kQbxOptionsAboutItem),
                           QStringLiteral("About QBX Sirius Options"),
                           QString::fromLatin1(kQbxOptionsTitle), icon);

  fastTransport_ = new QComboBox;
  fastTransport_->setObjectName(QStringLiteral("fastTransportCombo"));
  for (const char* entry : kFastTransportEntries)
    fastTransport_->addItem(QString::fromLatin1(entry));
  // The first addItem selected entry 0. Clearing that shows no choice, and FastTransport() returns
  // nullopt, unless the start supplies a selection below.
  fastTransport_->setCurrentIndex(-1);
  level_ = new QComboBox;
  level_->setObjectName(QStringLiteral("firmwareLevelCombo"));
  for (const char* entry : kUpdateFirmwareEntries) level_->addItem(QString::fromLatin1(entry));
  level_->setCurrentIndex(1);
  // Wide enough for the longest entry, double blanks included.
  level_->setSizeAdjustPolicy(QComboBox::AdjustToContents);

  save_ = new QPushButton(QStringLiteral("Save"));
  save_->setObjectName(QStringLiteral("saveButton"));
  save_->setDefault(true);
  exit_ = new QPushButton(QStringLiteral("Exit"));
  exit_->setObjectName(QStringLiteral("exitButton"));
  exit_->setAutoDefault(false);
  help_ = new QPushButton(QStringLiteral("&Help"));
  help_->setObjectName(QStringLiteral("helpButton"));
  help_->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("J1939 Fast Transport Layer")), 0, 0);
  grid->addWidget(fastTransport_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Automatic Firmware Update")), 1, 0);
  grid->addWidget(level_, 1, 1);
  layout->addLayout(grid);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(help_);
  buttons->addStretch();
  buttons->addWidget(save_);
  buttons->addWidget(exit_);
  layout->addLayout(buttons);
  apps::SetMinimumDialogSize(this, 260, 80);

  connect(save_, &QPushButton::clicked, this, &CQBXOptionsDlg::OnSave);
  connect(exit_, &QPushButton::clicked, this, &CQBXOptionsDlg::reject);
  connect(help_, &QPushButton::clicked, this, &CQBXOptionsDlg::OnHelp);

  controller_.Start();
  if (const auto ft = controller_.FastTransportSelection()) {
    // The enum value serves directly as the combo index, here and in FastTransport(), so
    // FastTransportChoice and kFastTransportEntries must keep the same order.
    fastTransport_->setCurrentIndex(static_cast<int>(*ft));
  }
  if (!controller_.LevelEnabled()) {
    // Clearing also removes the preset index 1, so Level() returns nullopt and the controller is
    // not handed a level the user could not choose.
    level_->clear();
    level_->setEnabled(false);
  } else {
    level_->setCurrentIndex(controller_.LevelSelection().value_or(-1));
  }
  setWindowTitle(QString::fromLatin1(kQbxOptionsTitle));
}

int CQBXOptionsDlg::exec() {
  if (controller_.EndAfterStart()) {
    // Sets the stored result too, so that result() agrees with the value returned. This path does
    // not go through reject(), so OnExit is not called.
    setResult(QDialog::Rejected);
    return QDialog::Rejected;
  }
  return QDialog::exec();
}

std::optional<FastTransportChoice> CQBXOptionsDlg::FastTransport() const {
  const int index = fastTransport_->currentIndex();
  if (index < 0) return std::nullopt;
  return static_cast<FastTransportChoice>(index);
}

std::optional<int> CQBXOptionsDlg::Level() const {
  const int index = level_->currentIndex();
  if (index < 0) return std::nullopt;
  return index;
}

void CQBXOptionsDlg::OnSave() {
  controller_.OnSave(FastTransport(), Level());
}

void CQBXOptionsDlg::OnHelp() {
  OpenOptionsHelp();
}

void CQBXOptionsDlg::reject() {
  // The flag is set before OnExit, so a second Escape or close that arrives while the questions
  // are open does not ask them again. It is never cleared, so one dialog object asks only on its
  // first exit.
  if (!ending_) {
    ending_ = true;
    controller_.OnExit(FastTransport(), Level());
  }
  QDialog::reject();
}

}  // namespace qbx::config
