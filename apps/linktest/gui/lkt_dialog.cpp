/*
 * Shows the vendor, device and protocol choices, runs one link test at a time on a worker thread
 * and opens the verdict in a second dialog. Initialize comes after construction: it loads the
 * vendors and fills the combos, and without a vendor OnRunTest does nothing. A selection goes from
 * its combo into lists_, and the combos below it are then refilled from there. During a run the
 * worker sends lines and colours back as posts to the GUI; its last post is RunFinished, which
 * joins the thread. Between those two points running_ holds off a second run and closing.
 */
#include "lkt_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

#include "qbx/apps/post_to_gui.h"
#include "qbx/apps/widgets.h"
#include "qbx/linktest/ini_health_check.h"
#include "qbx/linktest/texts.h"
#include "qbx/rp1210client/rp1210_client.h"

namespace qbx::linktest {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

// The windows wrap their lines at their width and scroll only vertically,
// so no line of a run or of the verdict is cut at the right.
void WrapAtWidth(QPlainTextEdit* window) {
  window->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  window->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  window->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

// Starts from a copy of the window's own palette, so the other roles stay as they are. setColor
// without a group sets active, inactive and disabled alike, so the colours hold while a run has
// the window disabled.
void SetWindowColour(QPlainTextEdit* window, const QColor& colour) {
  QPalette palette = window->palette();
  palette.setColor(QPalette::Base, colour);
  palette.setColor(QPalette::Text, Qt::black);
  window->setPalette(palette);
}

QPlainTextEdit* MakeWindow(QWidget* parent, const char* name) {
  auto* window = new QPlainTextEdit(parent);
  window->setObjectName(name);
  window->setReadOnly(true);
  WrapAtWidth(window);
  window->setFont(apps::CourierNewFont(16));
  SetWindowColour(window, CLKTDlg::StateColour(kStateNotRun));
  return window;
}

}  // namespace

CResultsDialog::CResultsDialog(const std::string& verdict, QWidget* parent) : QDialog(parent) {
  setWindowTitle("Test Results Discussion and Next Troubleshooting Steps");
  apps::SetMinimumDialogSize(this, 383, 287);
  text_ = new QPlainTextEdit(this);
  text_->setObjectName("resultsText");
  text_->setReadOnly(true);
  WrapAtWidth(text_);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setFont(apps::CourierNewFont(16));
  SetWindowColour(text_, Qt::white);
  text_->setPlainText(Q(WithNewlines(verdict)));
  auto* close = new QPushButton("Close", this);
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(text_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(close);
  layout->addLayout(buttons);
}

// The client is kept by reference, here and for the worker of a run, so it must outlive the
// dialog.
CLKTDlg::CLKTDlg(rp1210client::CRP1210Client& client, IniMenderLauncher launcher, QWidget* parent)
    : QDialog(parent), client_(client), lists_(client), launcher_(std::move(launcher)) {
  // The template's caption until start-up finds a vendor.
  setWindowTitle("Set Programmatically");
  const QIcon icon = apps::ProgramIcon(QColor(0, 120, 60));
  setWindowIcon(icon);
  setFont(apps::ArialFont(8));
  apps::SetMinimumDialogSize(this, 414, 305);
  apps::InstallAboutAction(this, "&About Varnholt Group Technology - Link Test Kit (LKT)...",
                           "About Link Test Kit (LKT)",
                           "Varnholt Group Technology - RP1210 Link Test Kit (LKT)\nVersion 1.9",
                           icon);
  // The order matters: the widget pointers have no value until BuildControls sets them, and the
  // other two steps use them.
  BuildControls();
  BuildLayout();
  ConnectControls();
}

void CLKTDlg::BuildControls() {
  const QFont fixed = apps::CourierNewFont(16);
  vendor_ = new QComboBox(this);
  device_ = new QComboBox(this);
  protocol_ = new QComboBox(this);
  vendor_->setObjectName("vendorCombo");
  device_->setObjectName("deviceCombo");
  protocol_->setObjectName("protocolCombo");
  for (QComboBox* combo : {vendor_, device_, protocol_}) {
    combo->setFont(fixed);
    // Keeps a long vendor or device text from widening the combo, and with it the dialog's minimum
    // width.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  }
  status_ = MakeWindow(this, "statusWindow");
  data_ = MakeWindow(this, "dataWindow");

  runTest_ = new QPushButton("Run Test", this);
  quit_ = new QPushButton("Quit", this);
  fixIni_ = new QPushButton("Fix/Change RP121032.INI File", this);
  runTest_->setObjectName("runTestButton");
  quit_->setObjectName("quitButton");
  fixIni_->setObjectName("fixIniButton");
  runTest_->setDefault(true);
  // An auto-default button takes Enter when it has the focus. With that off here and on the INI
  // button, Enter on either still goes to Run Test.
  quit_->setAutoDefault(false);
  fixIni_->setAutoDefault(false);
  picture_ = new QLabel(this);
  picture_->setPixmap(apps::BannerPixmap(QSize(560, 60), "RP1210 Link Test Kit"));
}

void CLKTDlg::BuildLayout() {
  auto* choices = new QGridLayout;
  choices->addWidget(new QLabel("Vendor:", this), 0, 0);
  choices->addWidget(vendor_, 0, 1);
  choices->addWidget(new QLabel("Device:", this), 1, 0);
  choices->addWidget(device_, 1, 1);
  choices->addWidget(new QLabel("Protocol:", this), 2, 0);
  choices->addWidget(protocol_, 2, 1);
  choices->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(runTest_);
  buttons->addWidget(fixIni_);
  buttons->addStretch();
  buttons->addWidget(quit_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(choices);
  layout->addWidget(new QLabel("RP1210 Status Window (Tests PC to VDA Connection)", this));
  // This window and the data window both have stretch 1, so they share the spare height equally.
  layout->addWidget(status_, 1);
  layout->addWidget(
      new QLabel("RP1210 Data Message Window (Tests VDA to Vehicle Connection)", this));
  layout->addWidget(data_, 1);
  layout->addLayout(buttons);
  layout->addWidget(picture_);
}

void CLKTDlg::ConnectControls() {
  // Connected before any item exists, which is why the Fill methods must block a combo's signals
  // while they rebuild it.
  connect(vendor_, &QComboBox::currentIndexChanged, this, &CLKTDlg::OnVendorSelected);
  connect(device_, &QComboBox::currentIndexChanged, this, &CLKTDlg::OnDeviceSelected);
  connect(protocol_, &QComboBox::currentIndexChanged, this,
          [this](int index) { lists_.SelectProtocol(index); });
  connect(runTest_, &QPushButton::clicked, this, &CLKTDlg::OnRunTest);
  connect(fixIni_, &QPushButton::clicked, this, &CLKTDlg::OnRepairIniFile);
  connect(quit_, &QPushButton::clicked, this, &CLKTDlg::reject);
}

// Destroying a std::thread that is still joinable ends the process, so the join must happen before
// the members go.
CLKTDlg::~CLKTDlg() {
  // A run is over before the dialog can close; this only collects the thread.
  if (worker_.joinable()) worker_.join();
}

// Any value other than the two tested here comes out red, so an unexpected state never looks
// passed.
QColor CLKTDlg::StateColour(int state) {
  if (state == kStateNotRun) return QColor(255, 255, 255);
  if (state == kStatePassed) return QColor(0, 255, 0);
  return QColor(255, 0, 0);
}

void CLKTDlg::Initialize(std::uint32_t osMajor) {
  if (osMajor == 6) fixIni_->setIcon(style()->standardIcon(QStyle::SP_VistaShield));
  vendorsLoaded_ = client_.LoadRP1210Vendors() > 0;
  if (!vendorsLoaded_) {
    client_.ShowMessage(
        "No vendors found in the RP121032.INI file.  Check that the file exists in the Windows "
        "directory.");
    SetControlsEnabled(false);
    return;
  }
  // A problem is only reported and start-up goes on with what did load: with two names in the list
  // and one vendor INI present, that one vendor can still be chosen and tested.
  if (auto problem = CheckRP1210Ini(client_, osMajor)) client_.ShowMessage(*problem);
  // Must precede FillVendors, which only copies what lists_ holds into the combos.
  lists_.LoadVendorChoices();
  FillVendors();
  setWindowTitle(Q(client_.ProgramTitle().empty() ? kProgramTitle : client_.ProgramTitle()));
}

void CLKTDlg::FillVendors() {
  // clear() moves the index to -1 and the first addItem moves it to 0. Unblocked, each move would
  // call OnVendorSelected and overwrite the selection in lists_ in the middle of the refill.
  const QSignalBlocker block(vendor_);
  vendor_->clear();
  // Rows are added in the order of lists_ because a row number is all that OnVendorSelected later
  // hands back. A combo that sorted itself would select the wrong entry.
  for (const VendorItem& item : lists_.Vendors()) vendor_->addItem(Q(item.text));
  vendor_->setCurrentIndex(lists_.VendorIndex());
  // Refills cascade from vendors to devices to protocols, since each list depends on the choice
  // above it.
  FillDevices();
}

void CLKTDlg::FillDevices() {
  const QSignalBlocker block(device_);
  device_->clear();
  for (const DeviceItem& item : lists_.Devices()) device_->addItem(Q(item.text));
  device_->setCurrentIndex(lists_.DeviceIndex());
  FillProtocols();
}

void CLKTDlg::FillProtocols() {
  const QSignalBlocker block(protocol_);
  protocol_->clear();
  for (const ProtocolItem& item : lists_.Protocols()) protocol_->addItem(Q(item.text));
  protocol_->setCurrentIndex(lists_.ProtocolIndex());
}

void CLKTDlg::OnVendorSelected(int index) {
  // Select first, then fill: FillDevices reads the devices and the index that this selection
  // leaves in lists_.
  lists_.SelectVendor(index);
  FillDevices();
}

void CLKTDlg::OnDeviceSelected(int index) {
  lists_.SelectDevice(index);
  FillProtocols();
}

void CLKTDlg::SetStates(int statusState, int dataState) {
  SetWindowColour(status_, StateColour(statusState));
  SetWindowColour(data_, StateColour(dataState));
}

// Quit is left out, so that it stays usable when no vendor was found. A run disables and enables
// it separately.
void CLKTDlg::SetControlsEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{vendor_, device_, protocol_, status_, data_,
                                                    runTest_, fixIni_}) {
    w->setEnabled(enabled);
  }
}

void CLKTDlg::OnRunTest() {
  if (running_ || !vendorsLoaded_) return;
  status_->clear();
  data_->clear();
  SetStates(kStateNotRun, kStateNotRun);
  // The choice is taken here and copied into the thread, so the worker does not read lists_. With
  // no device chosen the id is 0.
  const RunChoice choice{lists_.ImplementationName(), lists_.DeviceId().value_or(0),
                         lists_.ProtocolString()};
  running_ = true;
  SetControlsEnabled(false);
  quit_->setEnabled(false);

  // The worker never touches a widget: it posts its lines, and the dialog is
  // not closed before the run's last post.
  worker_ = std::thread([this, choice] {
    RunSinks sinks;
    sinks.statusLine = [this](const std::string& line) {
      // The text is converted and captured by value, because the line is only a reference and the
      // post may run after the caller has moved on.
      apps::PostToGui(this,
                      [this, text = Q(WithNewlines(line))] { status_->appendPlainText(text); });
    };
    sinks.dataLine = [this](const std::string& line) {
      apps::PostToGui(this, [this, text = Q(line)] { data_->appendPlainText(text); });
    };
    sinks.states = [this](int s, int d) {
      apps::PostToGui(this, [this, s, d] { SetStates(s, d); });
    };
    LinkTestRunner runner(client_);
    // Runs on the worker thread, so whatever the setup captures must be usable from there. Calling
    // an empty std::function would throw, hence the test.
    if (runnerSetup_) runnerSetup_(runner);
    const RunResult result = runner.Run(choice, sinks);
    apps::PostToGui(this, [this, result] { RunFinished(result); });
  });
}

void CLKTDlg::RunFinished(const RunResult& result) {
  // This is posted as the worker's last step, so the join is short. It must come before running_
  // is cleared: the next OnRunTest assigns worker_, and assigning over a joinable thread ends the
  // process.
  if (worker_.joinable()) worker_.join();
  running_ = false;
  SetControlsEnabled(true);
  quit_->setEnabled(true);
  SetStates(result.statusState, result.dataState);
  if (!result.libraryLoaded) {
    client_.ShowMessage(result.loadFailure);
  } else {
    auto* results = new CResultsDialog(result.verdict, this);
    // The dialog deletes itself when closed; if it is still open when the main dialog goes, its
    // parent deletes it.
    results->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once, unlike exec(), so runFinished is emitted while the results are on screen.
    results->open();
  }
  emit runFinished();
}

void CLKTDlg::OnRepairIniFile() {
  launcher_.Launch();
}

void CLKTDlg::reject() {
  // Quit, Escape and the close box wait for the run to end.
  if (running_) return;
  QDialog::reject();
}

void CLKTDlg::closeEvent(QCloseEvent* event) {
  if (running_) {
    // An ignored event leaves the window open. The posts of a run capture this dialog, so it has
    // to stay until RunFinished.
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace qbx::linktest
