/*
 * Lays out the main window in the constructor, with four pages on tabs above the Help and Exit
 * buttons, and handles its closing. The Exit button, Escape and the close box all end in OnExit,
 * which refuses while playback runs and otherwise tears down once, guarded by exited_. The order
 * there matters: the workers stop before the pages are deleted, and the dialog is accepted last.
 */
#include "main_window.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "qbx/apps/help_launcher.h"
#include "qbx/apps/widgets.h"

namespace qbx::diagnostics {

namespace {

constexpr const char* kHelpFile = "VHDiagnostics.pdf";
constexpr const char* kAboutMenuText = "&About Varnholt Group Technology VH Diagnostics...";
constexpr const char* kAboutCaption = "About Varnholt Group Technology - VH Diagnostics";

QPushButton* Button(const QString& text) {
  auto* b = new QPushButton(text);
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

}  // namespace

CVHDiagnosticsDlg::CVHDiagnosticsDlg(DiagnosticsProgram& program, QWidget* parent)
    : QDialog(parent), program_(program) {
  const QIcon icon = apps::ProgramIcon();
  setWindowIcon(icon);
  setWindowTitle(kProgramTitle);
  apps::SetMinimumDialogSize(this, 491, 374);
  apps::InstallAboutAction(this, kAboutMenuText, kAboutCaption, kProgramTitle, icon);

  tabs_ = new QTabWidget;
  tabs_->setObjectName("tabs");
  // The pages in their start-up order; the Connect page loads the vendors.
  config_ = new CConfigDialog(program_);
  j1939_ = new CJ1939Dialog(program_);
  j1587_ = new CJ1587Dialog(program_);
  dataMon_ = new CDataMonDialog(program_);
  tabs_->addTab(config_, "Connect");
  tabs_->addTab(j1939_, "J1939");
  tabs_->addTab(j1587_, "J1587");
  tabs_->addTab(dataMon_, "Truck Data");
  tabs_->setCurrentIndex(0);

  exit_ = Button("Exit Application");
  exit_->setObjectName("exit");
  help_ = Button("&Help");
  help_->setObjectName("help");
  connect(exit_, &QPushButton::clicked, this, &CVHDiagnosticsDlg::OnExit);
  connect(help_, &QPushButton::clicked, this, &CVHDiagnosticsDlg::ShowHelp);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(help_);
  buttons->addWidget(exit_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tabs_, 1);
  layout->addLayout(buttons);
}

CVHDiagnosticsDlg::~CVHDiagnosticsDlg() {
  // Whatever ended the window, no worker outlives the pages.
  program_.connectPage.Shutdown();
}

void CVHDiagnosticsDlg::ShowHelp() {
  apps::RunHelpCommand(kHelpFile, kProgramTitle,
                       [this](const std::string& line) { program_.ctx.ShowStatus(line); });
}

// Takes each page off the tabs before deleting it, then nulls the pointers so that the page
// accessors return null after the exit instead of dangling pointers.
void CVHDiagnosticsDlg::DeletePages() {
  for (QWidget* page : {static_cast<QWidget*>(config_), static_cast<QWidget*>(j1939_),
                        static_cast<QWidget*>(j1587_), static_cast<QWidget*>(dataMon_)}) {
    tabs_->removeTab(tabs_->indexOf(page));
    delete page;
  }
  config_ = nullptr;
  j1939_ = nullptr;
  j1587_ = nullptr;
  dataMon_ = nullptr;
}

void CVHDiagnosticsDlg::OnExit() {
  if (program_.playbackRunning.load() || exited_) return;
  // Set before the shutdown, so that a nested or later close returns at the check above instead of
  // deleting the pages twice.
  exited_ = true;
  // Workers first (joined without a time-out), then the clients, then the pages.
  program_.connectPage.Shutdown();
  DeletePages();
  QDialog::accept();
}

// Escape arrives here through QDialog. The base reject is not called, so a refused exit leaves the
// window open and a completed one ends as accepted.
void CVHDiagnosticsDlg::reject() {
  OnExit();
}

void CVHDiagnosticsDlg::closeEvent(QCloseEvent* event) {
  OnExit();
  // exited_ is still false only when playback made OnExit refuse; ignoring the event then keeps
  // the window open.
  if (exited_) {
    event->accept();
  } else {
    event->ignore();
  }
}

void CVHDiagnosticsDlg::keyPressEvent(QKeyEvent* event) {
  // Enter presses no button here (the system's dialog would press its OK,
  // which is Exit).
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace qbx::diagnostics
