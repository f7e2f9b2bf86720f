/*
 * Builds the updater's two dialogs with Qt widgets and passes events between them and the logic
 * classes. The automatic dialog is driven by a timer: each tick goes to its run, which moves the
 * bar and says when to close. The interactive dialog shows the state of a model, changes it
 * through the adapter box and the file chooser, and starts a run from it. That run reports back
 * through the dialog's private view methods, which hand their work to the GUI thread. The running_
 * flag is touched on the GUI thread only and blocks input and closing from the start of a run
 * until its end was handled.
 */
#include "updater_dialogs.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPalette>
#include <QVBoxLayout>

#include "qbx/apps/post_to_gui.h"
#include "qbx/apps/widgets.h"

namespace qbx::updater {
namespace {

// The five labels get equal stretch, and the outer two are aligned outwards so that 0% and 100%
// sit at the ends of the bar below.
QWidget* PercentLabels(QWidget* parent) {
  auto* row = new QWidget(parent);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  const char* texts[] = {"0%", "25%", "50%", "75%", "100%"};
  for (int i = 0; i < 5; ++i) {
    auto* label = new QLabel(QString::fromLatin1(texts[i]), row);
    label->setAlignment(i == 0 ? Qt::AlignLeft : i == 4 ? Qt::AlignRight : Qt::AlignHCenter);
    layout->addWidget(label, 1);
  }
  return row;
}

QProgressBar* MakeBar(QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setTextVisible(false);
  return bar;
}

QColor ToQColor(const Rgb& c) {
  return QColor(c.r, c.g, c.b);
}

}  // namespace

QString AboutText() {
  return QStringLiteral("QBXFirmwareUpdate Version %1\nCopyright (C) Varnholt Group Technology")
      .arg(QString::fromLatin1(kProgramVersion));
}

AutoModeDialog::AutoModeDialog(AutomaticKind kind, AutomaticSetup setup, plat::OsVersion os,
                               QWidget* parent)
    : QDialog(parent), kind_(kind) {
  // Copied before the setup is moved into the run on the next line; afterwards the title in it
  // could no longer be relied on.
  const QString title = QString::fromStdString(setup.title);
  run_ = std::make_unique<AutomaticRun>(kind, std::move(setup), os);
  setObjectName(QStringLiteral("QBXFirmwareUpdateDlgAutoMode"));
  setWindowTitle(title);
  setWindowIcon(apps::ProgramIcon());
  // Set once here: changing the flag on a shown window re-creates it.
  if (kind_ == AutomaticKind::kCommandLine) setWindowFlag(Qt::WindowStaysOnTopHint, true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(PercentLabels(this));
  bar_ = MakeBar(this);
  layout->addWidget(bar_);
  auto* warning =
      new QLabel(QStringLiteral("Do not disconnect power until update is completed."), this);
  warning->setAlignment(Qt::AlignHCenter);
  layout->addWidget(warning);
  apps::SetMinimumDialogSize(this, 220, 60);
  timer_.setInterval(kTimerPeriodMs);
  connect(&timer_, &QTimer::timeout, this, &AutoModeDialog::OnTick);
  timer_.start();
}

AutoModeDialog::~AutoModeDialog() {
  timer_.stop();
  // Override cursors form a stack, so one set by a tick must be taken off once, here if the dialog
  // goes before a tick has seen the run end.
  if (waitCursor_) QApplication::restoreOverrideCursor();
  // Only reached once the run ended (the dialog refuses to close before).
  run_->Join();
}

// Escape and the close box end up here, and returning without the base call keeps the dialog open.
// OnTick closes through done() instead, so these refusals do not stop the dialog from closing by
// itself.
void AutoModeDialog::reject() {
  if (kind_ == AutomaticKind::kCommandLine) return;
  if (run_->Active()) return;
  QDialog::reject();
}

void AutoModeDialog::OnTick() {
  if (kind_ == AutomaticKind::kCommandLine && !waitCursor_ && !run_->Ended()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    waitCursor_ = true;
  }
  // Restored before OnTimer is called, so that a result box shown from there appears under the
  // normal cursor.
  if (run_->Ended() && waitCursor_) {
    QApplication::restoreOverrideCursor();
    waitCursor_ = false;
  }
  const auto setBar = [this](int position) {
    bar_->setValue(position);
    // Paints at once instead of waiting for the event loop to come round.
    bar_->repaint();
  };
  if (run_->OnTimer(setBar)) {
    timer_.stop();
    done(run_->Succeeded() ? QDialog::Accepted : QDialog::Rejected);
  }
}

InteractiveDialog::InteractiveDialog(InteractiveKind kind, const std::string& settingsFile,
                                     const std::string& currentFolder,
                                     std::vector<std::string> comPorts, apps::FileChooser& chooser,
                                     plat::OsVersion os, QWidget* parent)
    : QDialog(parent),
      model_(kind, settingsFile, currentFolder, std::move(comPorts), os),
      chooser_(chooser),
      run_(*this) {
  const bool adapterChoice = kind == InteractiveKind::kAdapterChoice;
  setObjectName(adapterChoice ? QStringLiteral("QBXFirmwareUpdateDlgQBXMode")
                              : QStringLiteral("QBXFirmwareUpdateDlgSmallMode"));
  setWindowIcon(apps::ProgramIcon());
  auto* layout = new QVBoxLayout(this);
  BuildChoices(layout, adapterChoice);
  BuildBarAndButtons(layout);
  BuildBanner(layout, adapterChoice);
  // The boxes are filled before their signals are connected; otherwise adding the first adapter
  // would already call OnAdapterChanged while the dialog is being set up.
  ShowModel();
  ConnectControls();
}

void InteractiveDialog::BuildChoices(QVBoxLayout* layout, bool adapterChoice) {
  auto* grid = new QGridLayout();
  adapter_ = new QComboBox(this);
  port_ = new QComboBox(this);
  path_ = new QLineEdit(this);
  path_->setReadOnly(true);
  path_->setAutoFillBackground(true);
  grid->addWidget(new QLabel(QStringLiteral("Adapter:"), this), 0, 0);
  grid->addWidget(adapter_, 0, 1);
  if (adapterChoice) {
    grid->addWidget(new QLabel(QStringLiteral("Port:"), this), 0, 2);
    grid->addWidget(port_, 0, 3);
  } else {
    // The port box exists in the small dialogs too, only hidden, because FillPorts and OnUpdate
    // use it without asking which dialog this is.
    port_->hide();
  }
  grid->addWidget(new QLabel(QStringLiteral("Firmware:"), this), 1, 0);
  // With the port column present the path spans columns 1 to 3, ending under the port box; without
  // it, column 1 alone.
  grid->addWidget(path_, 1, 1, 1, adapterChoice ? 3 : 1);
  layout->addLayout(grid);
}

void InteractiveDialog::BuildBarAndButtons(QVBoxLayout* layout) {
  layout->addWidget(PercentLabels(this));
  bar_ = MakeBar(this);
  layout->addWidget(bar_);
  auto* buttons = new QHBoxLayout();
  select_ = new QPushButton(QStringLiteral("Select Firmware File"), this);
  update_ = new QPushButton(QStringLiteral("Update Firmware"), this);
  exit_ = new QPushButton(QStringLiteral("Exit"), this);
  for (QPushButton* b : {select_, update_, exit_}) {
    // Qt would otherwise let whichever button has the focus take over Enter; this way the default
    // is the one set explicitly.
    b->setAutoDefault(false);
    buttons->addWidget(b);
  }
  layout->addLayout(buttons);
}

void InteractiveDialog::BuildBanner(QVBoxLayout* layout, bool adapterChoice) {
  if (adapterChoice) {
    auto* picture = new QLabel(this);
    picture->setPixmap(apps::BannerPixmap(QSize(712, 131), QStringLiteral("QBX Firmware Update")));
    layout->addWidget(picture);
    apps::InstallAboutAction(this, QStringLiteral("&About QBXFirmwareUpdate..."),
                             QStringLiteral("About QBXFirmwareUpdate"), AboutText(),
                             apps::ProgramIcon());
    apps::SetMinimumDialogSize(this, 480, 190);
  } else {
    apps::SetMinimumDialogSize(this, 300, 90);
  }
}

void InteractiveDialog::ShowModel() {
  model_.Init();
  for (const std::string& text : model_.EntryTexts())
    adapter_->addItem(QString::fromStdString(text));
  adapter_->setCurrentIndex(model_.Index());
  FillPorts();
  ShowState();
  setWindowTitle(QString::fromStdString(model_.Title()));
}

void InteractiveDialog::ConnectControls() {
  connect(adapter_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &InteractiveDialog::OnAdapterChanged);
  connect(select_, &QPushButton::clicked, this, &InteractiveDialog::OnSelectFile);
  connect(update_, &QPushButton::clicked, this, &InteractiveDialog::OnUpdate);
  connect(exit_, &QPushButton::clicked, this, &InteractiveDialog::reject);
}

InteractiveDialog::~InteractiveDialog() {
  if (running_) QApplication::restoreOverrideCursor();
  // The run holds a reference to this dialog as its view, so its thread has to be finished before
  // the members go.
  run_.Join();
}

// Starts again from an empty list, so an earlier port choice is dropped for the first item. With
// no items the current text is empty, and OnUpdate passes that on.
void InteractiveDialog::FillPorts() {
  port_->clear();
  for (const std::string& item : model_.PortItems()) port_->addItem(QString::fromStdString(item));
  if (port_->count() > 0) port_->setCurrentIndex(0);
}

void InteractiveDialog::ShowState() {
  const FileStateLook look = model_.Look();
  path_->setText(look.showPath ? QString::fromStdString(model_.Path()) : QString());
  QPalette palette = path_->palette();
  palette.setColor(QPalette::Base, ToQColor(look.background));
  palette.setColor(QPalette::Text, ToQColor(look.text));
  path_->setPalette(palette);
  if (!running_) update_->setEnabled(look.updateEnabled);
  // Exactly one of the two buttons ends up as default and with the focus, so Enter leads to the
  // next sensible step.
  QPushButton* def = look.updateIsDefault ? update_ : select_;
  (look.updateIsDefault ? select_ : update_)->setDefault(false);
  def->setDefault(true);
  def->setFocus();
}

void InteractiveDialog::OnAdapterChanged(int index) {
  // The adapter box is not disabled during a run, so this check is what keeps the model unchanged
  // meanwhile.
  if (running_) return;
  model_.SelectEntry(index);
  FillPorts();
  ShowState();
}

void InteractiveDialog::OnSelectFile() {
  if (running_) return;
  model_.SelectFirmwareFile(chooser_);
  ShowState();
}

void InteractiveDialog::OnUpdate() {
  if (running_ || !model_.Look().updateEnabled) return;
  // Disabled before the thread starts, so no second run can be asked for.
  running_ = true;
  for (QPushButton* b : {select_, update_, exit_}) b->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!run_.Start(model_.MakeRunRequest(port_->currentText().toStdString()))) {
    running_ = false;
    QApplication::restoreOverrideCursor();
  }
}

void InteractiveDialog::reject() {
  // Closing now could lead to the destructor, whose Join would block the GUI thread until the run
  // is over.
  if (running_) return;
  model_.ConfirmExit();
  QDialog::reject();
}

// The run's reports arrive on the download thread: each is posted to the GUI
// thread and the download thread goes on at once.
void InteractiveDialog::SetButtonsEnabled(bool enabled) {
  apps::PostToGui(this, [this, enabled] {
    select_->setEnabled(enabled);
    exit_->setEnabled(enabled);
    // The model is read when the posted call runs, hence on the GUI thread. Enabling the buttons
    // still leaves Update off if the model does not allow it.
    update_->setEnabled(enabled && model_.Look().updateEnabled);
  });
}

void InteractiveDialog::SetBar(int position) {
  apps::PostToGui(this, [this, position] {
    bar_->setValue(position);
    bar_->repaint();
  });
}

void InteractiveDialog::RunEnded(bool succeeded) {
  apps::PostToGui(this, [this, succeeded] {
    // Joined inside the posted call because the download thread cannot join itself, and before
    // running_ is cleared so that a new run cannot start while the old thread is still there.
    run_.Join();
    running_ = false;
    QApplication::restoreOverrideCursor();
    for (QPushButton* b : {select_, exit_}) b->setEnabled(true);
    update_->setEnabled(model_.Look().updateEnabled);
    select_->setDefault(false);
    update_->setDefault(true);
    update_->setFocus();
    bar_->setValue(0);
    // Emitted last, so that receivers find the thread joined, the buttons usable and the bar back
    // at 0.
    emit runFinished(succeeded);
  });
}

}  // namespace qbx::updater
