/*
 * Implements the four tab pages as thin views over the shared program object. Each page builds its
 * widgets, connects its buttons and then polls on its own timer: the Connect page every 500 ms,
 * the others every 250 ms. Button presses go to the logic objects behind the pages, and the next
 * tick shows what changed in the shared state. The fault and component grids display models held
 * by the program context, while the truck data page keeps its own models and copies cells into
 * them when the data's generation number changes.
 */
#include "pages.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>
#include <filesystem>

#include "data_file_controls.h"
#include "qbx/apps/qt_file_chooser.h"
#include "qbx/apps/widgets.h"
#include "qbx/platform/local_time.h"
#include "qbx/platform/message_box.h"
#include "trip_reset_dialog.h"

namespace qbx::diagnostics {

namespace {

QString Qs(const std::string& s) {
  return QString::fromStdString(s);
}

QPushButton* Button(const QString& text) {
  auto* b = new QPushButton(text);
  // No button of the program is a default one: Enter never presses anything.
  b->setAutoDefault(false);
  b->setDefault(false);
  return b;
}

// Read-only output box. NoFocus keeps it out of the tab order and stops a click from putting the
// cursor in it.
QLineEdit* StatusBox(const QFont& font) {
  auto* e = new QLineEdit;
  e->setReadOnly(true);
  e->setFont(font);
  e->setFocusPolicy(Qt::NoFocus);
  return e;
}

// Gives the colour in the #rrggbb form that a style sheet accepts.
QString Hex(std::uint32_t bgr) {
  return apps::ColorFromBgr(bgr).name(QColor::HexRgb);
}

}  // namespace

CConfigDialog::CConfigDialog(DiagnosticsProgram& program, QWidget* parent)
    : QWidget(parent), program_(program) {
  // The order matters: the layout needs the widgets, and StartPage fills the vendor list before
  // the signals are connected, so filling it does not reload the devices for each change. The last
  // call paints the first state without waiting 500 ms.
  BuildWidgets();
  BuildLayout();
  StartPage();
  ConnectSignals();
  connect(&timer_, &QTimer::timeout, this, &CConfigDialog::OnTimer);
  timer_.start(500);
  OnTimer();
}

void CConfigDialog::BuildWidgets() {
  const QFont courier = apps::CourierNewFont(16, 400);
  vendor_ = new QComboBox;
  vendor_->setEditable(false);
  vendor_->setFont(courier);
  vendor_->setObjectName("vendor");
  device_ = new QComboBox;
  device_->setEditable(false);
  device_->setFont(courier);
  device_->setObjectName("device");
  connect_ = Button("Connect");
  connect_->setObjectName("connect");
  j1587_ = StatusBox(courier);
  j1587_->setObjectName("j1587Status");
  j1939_ = StatusBox(courier);
  j1939_->setObjectName("j1939Status");
  address_ = StatusBox(courier);
  address_->setObjectName("j1939Address");
  status_ = new apps::StatusLogView(program_.ctx.statusLog);
  status_->setFont(courier);
  status_->setObjectName("statusWindow");
  decimal_ = new QCheckBox("Decimal");
  hexadecimal_ = new QCheckBox("Hexadecimal");
  base_ = new QButtonGroup(this);
  base_->setExclusive(true);
  // The button ids are the number bases themselves, so the id from a click can go straight to
  // SetNumberBase as 10 or 16.
  base_->addButton(decimal_, 10);
  base_->addButton(hexadecimal_, 16);

  recordingOn_ = new QCheckBox("On");
  recordingFile_ = Button("File Name");
  playbackOn_ = new QCheckBox("On");
  playbackOn_->setEnabled(false);
  playbackFile_ = Button("File Name");
  parameterLogOn_ = new QCheckBox("Off");
  parameterLogFile_ = Button("File Name");
  parameterLogInterval_ = new QLineEdit("5");
  parameterLogInterval_->setMaximumWidth(60);
}

void CConfigDialog::BuildLayout() {
  QHBoxLayout* top = BuildAdapterRow();
  QHBoxLayout* middle = BuildOptionsRow();
  auto* statusGroup = new QGroupBox("Program Status Messages");
  auto* statusLayout = new QVBoxLayout(statusGroup);
  statusLayout->addWidget(status_);

  auto* banner = new QLabel;
  banner->setPixmap(apps::BannerPixmap(QSize(712, 131), "QBX Vehicle Diagnostics"));
  banner->setAlignment(Qt::AlignCenter);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(middle);
  // The status messages have the only stretch factor here, so they take the spare height when the
  // window grows.
  layout->addWidget(statusGroup, 1);
  layout->addWidget(banner);
}

QHBoxLayout* CConfigDialog::BuildAdapterRow() {
  auto* adapter = new QGroupBox("QBX Adapter Selection");
  auto* adapterLayout = new QGridLayout(adapter);
  adapterLayout->addWidget(new QLabel("Vendor"), 0, 0);
  adapterLayout->addWidget(vendor_, 0, 1);
  adapterLayout->addWidget(new QLabel("Device"), 1, 0);
  adapterLayout->addWidget(device_, 1, 1);
  adapterLayout->addWidget(connect_, 0, 2, 2, 1);
  adapterLayout->setColumnStretch(1, 1);

  auto* messages = new QGroupBox("J1587/J1939 Message Status");
  auto* messagesLayout = new QGridLayout(messages);
  messagesLayout->addWidget(new QLabel("J1587"), 0, 0);
  messagesLayout->addWidget(j1587_, 0, 1);
  messagesLayout->addWidget(new QLabel("J1939"), 1, 0);
  messagesLayout->addWidget(j1939_, 1, 1);
  messagesLayout->addWidget(new QLabel("J1939 Address"), 2, 0);
  messagesLayout->addWidget(address_, 2, 1);

  auto* top = new QHBoxLayout;
  top->addWidget(adapter, 3);
  top->addWidget(messages, 2);
  return top;
}

QHBoxLayout* CConfigDialog::BuildOptionsRow() {
  auto* numbers = new QGroupBox("Numeric Data Display");
  auto* numbersLayout = new QVBoxLayout(numbers);
  numbersLayout->addWidget(decimal_);
  numbersLayout->addWidget(hexadecimal_);

  auto* recording = new QGroupBox("Data Recording");
  auto* recordingLayout = new QHBoxLayout(recording);
  recordingLayout->addWidget(recordingOn_);
  recordingLayout->addWidget(recordingFile_);
  auto* playback = new QGroupBox("Data Playback");
  auto* playbackLayout = new QHBoxLayout(playback);
  playbackLayout->addWidget(playbackOn_);
  playbackLayout->addWidget(playbackFile_);
  auto* parameterLog = new QGroupBox("Parameter Logging");
  auto* parameterLogLayout = new QHBoxLayout(parameterLog);
  parameterLogLayout->addWidget(parameterLogOn_);
  parameterLogLayout->addWidget(parameterLogFile_);
  parameterLogLayout->addWidget(parameterLogInterval_);
  parameterLogLayout->addWidget(new QLabel("Seconds"));

  auto* middle = new QHBoxLayout;
  middle->addWidget(numbers);
  middle->addWidget(recording);
  middle->addWidget(playback);
  middle->addWidget(parameterLog);
  return middle;
}

// Fills the vendor list from the logic's answer to the ini path. A negative selection leaves the
// combo box on its own choice, which is the first item if there is one. FillDevices comes last
// because it reads the vendor that is current by then.
void CConfigDialog::StartPage() {
  ConnectPageLogic& logic = program_.connectPage;
  decimal_->setChecked(true);
  const Choices vendors = logic.Start(program_.paths.vhdIni);
  for (const std::string& item : vendors.items) vendor_->addItem(Qs(item));
  if (vendors.selected >= 0) vendor_->setCurrentIndex(vendors.selected);
  connect_->setEnabled(vendors.connectEnabled);
  FillDevices();
}

void CConfigDialog::ConnectSignals() {
  connect(vendor_, &QComboBox::currentIndexChanged, this, [this] { FillDevices(); });
  connect(connect_, &QPushButton::clicked, this, &CConfigDialog::OnConnectButton);
  // idClicked reports user clicks only, so the setChecked calls in OnTimer do not come back here
  // as a new choice of base.
  connect(base_, &QButtonGroup::idClicked, this,
          [this](int id) { program_.connectPage.SetNumberBase(id); });
  DataFileWidgets files;
  files.recordingOn = recordingOn_;
  files.recordingFile = recordingFile_;
  files.playbackOn = playbackOn_;
  files.playbackFile = playbackFile_;
  files.parameterLogOn = parameterLogOn_;
  files.parameterLogFile = parameterLogFile_;
  files.parameterLogInterval = parameterLogInterval_;
  files.connect = connect_;
  // The folder passed is the one that holds the ini file. The callback reads vendor and device
  // when it is called, so it gives the selection of that moment rather than the one at start-up.
  dataFiles_ = new DataFileControls(
      program_.files, files, std::filesystem::path(program_.paths.vhdIni).parent_path().string(),
      [this] {
        return std::make_pair(vendor_->currentText().toStdString(),
                              device_->currentText().toStdString());
      },
      this);
}

// Replaces the device list with the one for the current vendor. With no devices the box stays
// empty, and OnConnectButton then passes an empty device name.
void CConfigDialog::FillDevices() {
  const Choices devices = program_.connectPage.DevicesFor(vendor_->currentText().toStdString());
  device_->clear();
  for (const std::string& item : devices.items) device_->addItem(Qs(item));
  if (devices.selected >= 0) device_->setCurrentIndex(devices.selected);
}

void CConfigDialog::OnConnectButton() {
  // A connect takes about a second (address claims) and may raise boxes whose
  // loops run this page's timer: no second press while one is under way.
  if (inConnect_) return;
  inConnect_ = true;
  program_.connectPage.OnConnectButton(vendor_->currentText().toStdString(),
                                       device_->currentText().toStdString());
  inConnect_ = false;
  // Shows the outcome at once instead of at the next tick, up to 500 ms later.
  OnTimer();
}

// The selector has to name the widget's class or the rule would not match: the status window is a
// plain text edit, the other boxes are line edits. Setting a style sheet restyles the widget, so
// an unchanged one is skipped; this runs on every tick.
void CConfigDialog::ApplyColour(QWidget* widget, std::uint32_t bgr) {
  const QString sheet =
      QString("%1 { background-color: %2; color: #000000; }")
          .arg(qobject_cast<QPlainTextEdit*>(widget) ? "QPlainTextEdit" : "QLineEdit", Hex(bgr));
  if (widget->styleSheet() != sheet) widget->setStyleSheet(sheet);
}

// Takes one view from the logic per tick and paints all the boxes from it. Text is set only when
// it differs, because setText on a line edit drops the user's selection and moves the cursor.
void CConfigDialog::OnTimer() {
  const ConnectPageView view = program_.connectPage.OnTimer();
  if (j1587_->text() != Qs(view.j1587Box)) j1587_->setText(Qs(view.j1587Box));
  if (j1939_->text() != Qs(view.j1939Box)) j1939_->setText(Qs(view.j1939Box));
  if (address_->text() != Qs(view.addressBox)) address_->setText(Qs(view.addressBox));
  connect_->setText(Qs(view.buttonText));
  ApplyColour(j1587_, view.j1587Colour);
  ApplyColour(j1939_, view.j1939Colour);
  ApplyColour(status_, view.statusWindowColour);
  status_->Refresh();
  if (dataFiles_ != nullptr) dataFiles_->Refresh();
  const bool hex = program_.connectPage.NumberBase() == 16;
  // The group is exclusive, so unchecking the checked box has no effect by itself. On a change
  // from 10 to 16 the first call is ignored, and checking Hexadecimal in the second clears
  // Decimal.
  decimal_->setChecked(!hex);
  hexadecimal_->setChecked(hex);
}

// Sets the widths on the view and the rest of the column set-up on its model, both from the same
// column list, so column c of one is column c of the other.
void SetUpGrid(apps::GridView& grid, std::span<const GridColumn> columns) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    grid.SetColWidthTwips(static_cast<int>(c), columns[c].twips);
  }
  SetUpGridModel(grid.Model(), columns);
  grid.AllowUserResizing(true);
}

namespace {

// The view shares the model with the other holders of the pointer. For the fault and component
// grids that is the program context, so no cells are copied for them here.
apps::GridView* Grid(std::shared_ptr<apps::GridModel> model, const char* name) {
  auto* grid = new apps::GridView(std::move(model));
  grid->setFont(apps::ArialFont());
  grid->setObjectName(name);
  return grid;
}

// A lamp drawn as a read-only line edit. The text is fixed; the state shows only in the background
// that Colour sets.
QLineEdit* Indicator(const char* text, const char* name) {
  auto* e = new QLineEdit(text);
  e->setReadOnly(true);
  e->setFont(apps::CourierNewFont(16, 400));
  e->setFocusPolicy(Qt::NoFocus);
  e->setObjectName(name);
  return e;
}

// Background from the page's colours, black text in either state.
void Colour(QLineEdit* edit, std::uint32_t bgr) {
  const QString sheet = QString("QLineEdit { background-color: %1; color: #000000; }")
                            .arg(apps::ColorFromBgr(bgr).name(QColor::HexRgb));
  // Called four times a second for each lamp, so the restyling is skipped while the colour stays
  // the same.
  if (edit->styleSheet() != sheet) edit->setStyleSheet(sheet);
}

// Stacks label, grid, label, grid as layout items 0 to 3 and gives both grids equal stretch.
// Callers that insert at an index depend on this order.
QVBoxLayout* TwoGrids(const char* firstLabel, QWidget* first, const char* secondLabel,
                      QWidget* second, QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(new QLabel(firstLabel));
  layout->addWidget(first, 1);
  layout->addWidget(new QLabel(secondLabel));
  layout->addWidget(second, 1);
  return layout;
}

constexpr int kPageRefreshMs = 250;

}  // namespace

CJ1939Dialog::CJ1939Dialog(DiagnosticsProgram& program, QWidget* parent)
    : QWidget(parent), program_(program) {
  faults_ = Grid(program.ctx.j1939FaultGrid, "j1939Faults");
  components_ = Grid(program.ctx.j1939EcuGrid, "j1939Components");
  clear_ = Button("Clear J1939 Faults");
  clear_->setObjectName("clearJ1939Faults");
  stop_ = Indicator("Stop Lamp", "stopLamp");
  warning_ = Indicator("Warning Lamp", "warningLamp");
  mil_ = Indicator("MIL Lamp", "milLamp");
  QVBoxLayout* layout =
      TwoGrids("J1939 Fault Codes", faults_, "J1939 Component Information", components_, this);
  auto* row = new QHBoxLayout;
  row->addWidget(clear_);
  row->addStretch(1);
  row->addWidget(stop_);
  row->addWidget(warning_);
  row->addWidget(mil_);
  // Index 2 is the second label, so the button and the lamps land between the first grid and that
  // label.
  layout->insertLayout(2, row);
  SetUpFaultGrid();
  SetUpComponentGrid();
  connect(clear_, &QPushButton::clicked, this, &CJ1939Dialog::OnClearJ1939Faults);
  connect(&timer_, &QTimer::timeout, this, &CJ1939Dialog::OnTimer);
  timer_.start(kPageRefreshMs);
  OnTimer();
}

void CJ1939Dialog::SetUpFaultGrid() {
  SetUpGrid(*faults_, J1939FaultColumns());
}

void CJ1939Dialog::SetUpComponentGrid() {
  SetUpGrid(*components_, J1939ComponentColumns());
}

// The sequence object lives only for this call, as nothing asks for its progress later. The grid
// and the lamps are refreshed right after it returns.
void CJ1939Dialog::OnClearJ1939Faults() {
  FaultClearSequence(program_.ctx).ClearJ1939();
  faults_->Refresh();
  OnTimer();
}

// Turns the current lamp snapshot into flags, stores them in the shared state and colours the
// three lamps from them. The timer does not depend on the page being visible, so the stored flags
// stay current while another tab is in front.
void CJ1939Dialog::OnTimer() {
  DiagnosticsContext& ctx = program_.ctx;
  ctx.state.J1939LampFlags = LampFlagsFrom(ctx.lamps.Snapshot());
  const LampColours colours = LampColoursFor(ctx.state.J1939LampFlags.load());
  Colour(stop_, colours.stop);
  Colour(warning_, colours.warning);
  Colour(mil_, colours.mil);
}

CJ1587Dialog::CJ1587Dialog(DiagnosticsProgram& program, QWidget* parent)
    : QWidget(parent), program_(program), sequence_(program.ctx) {
  faults_ = Grid(program.ctx.j1587FaultGrid, "j1587Faults");
  components_ = Grid(program.ctx.j1587EcuGrid, "j1587Components");
  clear_ = Button("Clear J1587 Faults");
  clear_->setObjectName("clearJ1587Faults");
  trailerAbs_ = Indicator("Trailer ABS Fault", "trailerAbsLamp");
  QVBoxLayout* layout =
      TwoGrids("J1587 Fault Codes", faults_, "J1587 Component Information", components_, this);
  auto* row = new QHBoxLayout;
  row->addWidget(clear_);
  row->addStretch(1);
  row->addWidget(trailerAbs_);
  // As on the J1939 page, the row goes between the first grid and the second label.
  layout->insertLayout(2, row);
  SetUpFaultGrid();
  SetUpComponentGrid();
  connect(clear_, &QPushButton::clicked, this, &CJ1587Dialog::OnClearJ1587Faults);
  connect(&timer_, &QTimer::timeout, this, &CJ1587Dialog::OnTimer);
  timer_.start(kPageRefreshMs);
  OnTimer();
}

void CJ1587Dialog::SetUpFaultGrid() {
  SetUpGrid(*faults_, J1587FaultColumns());
}

void CJ1587Dialog::SetUpComponentGrid() {
  SetUpGrid(*components_, J1587ComponentColumns());
}

// The clear goes on after this returns, so sequence_ is a member that OnTimer can ask about it.
// The button is disabled at once, since waiting for the tick would leave up to 250 ms for a second
// press. If the start is refused, the button is left as it is.
void CJ1587Dialog::OnClearJ1587Faults() {
  if (sequence_.StartJ1587Clear(program_.workers)) clear_->setEnabled(false);
}

void CJ1587Dialog::OnTimer() {
  Colour(trailerAbs_, TrailerAbsColour(program_.ctx.state.TrailerAbsLamp.load()));
  // Enables the button again on the first tick after the clear has ended.
  clear_->setEnabled(!sequence_.J1587ClearRunning());
}

// Rebuilds the cells as rows of strings and hands them to the model in a single call, starting at
// row 0.
void CopyTruckCells(const TruckCells& cells, apps::GridModel& grid) {
  std::vector<std::vector<std::string>> rows;
  rows.reserve(cells.size());
  for (const auto& row : cells) rows.emplace_back(row.begin(), row.end());
  grid.SetRowsTexts(0, std::move(rows));
}

CDataMonDialog::CDataMonDialog(DiagnosticsProgram& program, QWidget* parent)
    : QWidget(parent), program_(program) {
  // These models belong to this page and start without data; Refresh fills them from the program
  // context.
  total_ = Grid(std::make_shared<apps::GridModel>(kTotalRows, kTruckColumns), "totalData");
  dynamic_ = Grid(std::make_shared<apps::GridModel>(kDynamicRows, kTruckColumns), "dynamicData");
  tripReset_ = Button("Reset J1939 Trip Info");
  tripReset_->setObjectName("resetTripInfo");
  report_ = Button("Truck Data Report ");
  report_->setObjectName("truckReport");
  QVBoxLayout* layout =
      TwoGrids("Total Vehicle Data", total_, "Dynamic Vehicle Data", dynamic_, this);
  auto* row = new QHBoxLayout;
  row->addWidget(tripReset_);
  row->addWidget(report_);
  row->addStretch(1);
  layout->addLayout(row);
  for (apps::GridView* grid : {total_, dynamic_}) {
    // Widths in twips, 1440 to the inch: 4300 is about 3 inches for the label column, and the six
    // add up to 10500, about 7.3 inches. The loop bound below has to match the number of entries.
    const int widths[] = {4300, 1300, 1300, 1000, 1300, 1300};
    for (int c = 0; c < 6; ++c) grid->SetColWidthTwips(c, widths[c]);
    // Labels and units left, values right.
    apps::GridModel& model = grid->Model();
    for (int r = 0; r < model.Rows(); ++r) {
      for (int c = 0; c < kTruckColumns; ++c) {
        const bool text = c == kColLabel || c == kColMetricUnit || c == kColEnglishUnit;
        model.SetAlignment(r, c, text ? apps::kAlignLeftCenter : apps::kAlignRightCenter);
      }
    }
    grid->AllowUserResizing(true);
  }
  // ownChooser_ holds the object and chooser_ is the pointer that WriteTruckReport uses, so the
  // owner must live as long as the pointer is in use.
  ownChooser_ = std::make_unique<apps::QtFileChooser>();
  chooser_ = ownChooser_.get();
  connect(tripReset_, &QPushButton::clicked, this, &CDataMonDialog::OnResetJ1939TripInfo);
  connect(report_, &QPushButton::clicked, this, &CDataMonDialog::WriteTruckReport);
  connect(&timer_, &QTimer::timeout, this, &CDataMonDialog::Refresh);
  timer_.start(kPageRefreshMs);
  Refresh();
}

void CDataMonDialog::Refresh() {
  // The generation is read before the cells are copied. If it moves from 7 to 8 during the copy, 7
  // is remembered and the next tick copies again; reading it afterwards could record 8 for cells
  // of 7 and leave them on screen.
  const std::size_t generation = program_.ctx.truck.Generation();
  if (generation == shownGeneration_) return;
  shownGeneration_ = generation;
  CopyTruckCells(program_.ctx.truck.Copy(TruckGrid::Dynamic), dynamic_->Model());
  CopyTruckCells(program_.ctx.truck.Copy(TruckGrid::Total), total_->Model());
  dynamic_->Refresh();
  total_->Refresh();
}

// Asks for confirmation first; any answer other than OK ends here with nothing reset. The dialog
// then runs modally on the stack and is gone when exec returns.
void CDataMonDialog::OnResetJ1939TripInfo() {
  const std::string text =
      std::string(
          "Resetting of Trip Data parameters may only be authorized by certain "
          "individuals in your company.\n\n") +
      "By selecting \"Ok\" I certify that I am authorized by my company to reset these "
      "parameters.";
  const int answer = plat::MessageBox(text, program_.ctx.client.ProgramTitle(),
                                      plat::kMbOkCancel | plat::kMbIconWarning);
  if (answer != plat::kIdOk) return;
  CTripResetDialog dialog(program_, this);
  // Optional hook that receives the dialog before it is shown, while the caller can still reach
  // it; exec blocks until it closes.
  if (onTripResetDialog) onTripResetDialog(dialog);
  dialog.exec();
}

// The text is rendered from the program context, not from the grids on screen, which may be a tick
// behind. It is passed as a function, so cells and date are read when SaveTruckReport calls it.
void CDataMonDialog::WriteTruckReport() {
  SaveTruckReport(
      *chooser_, StartFolderOf(program_.paths),
      [this] {
        return TruckReportWriter::Render(ReportGridsOf(program_.ctx),
                                         TruckReportWriter::DateText(plat::LocalNow()));
      },
      program_.ctx.client.ProgramTitle());
}

// Folder of the ini file, without the trailing slash: "/etc/app/vhd.ini" has its last slash at 8
// and gives "/etc/app". A slash at 0, as in "/vhd.ini", would give an empty string, so it returns
// "/", as does a path with no slash.
std::string StartFolderOf(const StartPaths& paths) {
  const std::size_t slash = paths.vhdIni.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/")
                                                  : paths.vhdIni.substr(0, slash);
}

}  // namespace qbx::diagnostics
