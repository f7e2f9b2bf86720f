/*
 * Turns clicks on the Connect page's file controls into calls on the recording, playback and
 * parameter-log objects in DataFiles, then sets the widgets from what those calls return. A
 * playback that starts locks the recording, logging, Connect and exit controls, and unchecking its
 * box releases them. Handlers hang on clicked, which setChecked does not emit, so a handler can
 * correct a box without running itself again. Refresh brings the boxes back in line when a file
 * stopped without a click.
 */
#include "data_file_controls.h"

#include <QFileDialog>

#include "playback_config_dlg.h"
#include "qbx/apps/qt_file_chooser.h"

namespace qbx::diagnostics {

std::optional<std::string> DataFileChooser::ChooseOpen(const apps::FileChoiceRequest& request) {
  return apps::QtFileChooser(parent_).ChooseOpen(request);
}

std::optional<std::string> DataFileChooser::ChooseSave(const apps::FileChoiceRequest& request) {
  const QString path = QFileDialog::getSaveFileName(
      parent_, QString::fromStdString(request.title), QString::fromStdString(request.initialPath),
      apps::QtFilterFromWindows(request.filter), nullptr, QFileDialog::DontConfirmOverwrite);
  // Qt returns an empty name on cancel; as nullopt it makes the callers keep the name they have.
  if (path.isEmpty()) return std::nullopt;
  return path.toStdString();
}

DataFileControls::DataFileControls(DataFiles& files, DataFileWidgets widgets,
                                   std::string startFolder,
                                   std::function<std::pair<std::string, std::string>()> adapter,
                                   QWidget* page)
    : QObject(page),
      files_(files),
      w_(widgets),
      startFolder_(std::move(startFolder)),
      adapter_(std::move(adapter)),
      page_(page),
      chooser_(std::make_shared<DataFileChooser>(page)) {
  // The stored callback uses this object and its page, so playback must not be started once they
  // are destroyed.
  files_.playback.runConfigDialog = [this] {
    PlaybackConfigDlg dialog(files_.settings, page_);
    return dialog.exec() == QDialog::Accepted;
  };
  connect(w_.recordingOn, &QCheckBox::clicked, this, &DataFileControls::OnRecordingClicked);
  connect(w_.recordingFile, &QPushButton::clicked, this, &DataFileControls::OnRecordingFile);
  connect(w_.playbackOn, &QCheckBox::clicked, this, &DataFileControls::OnPlaybackClicked);
  connect(w_.playbackFile, &QPushButton::clicked, this, &DataFileControls::OnPlaybackFile);
  connect(w_.parameterLogOn, &QCheckBox::clicked, this, &DataFileControls::OnParameterLogClicked);
  connect(w_.parameterLogFile, &QPushButton::clicked, this, &DataFileControls::OnParameterLogFile);
}

void DataFileControls::OnRecordingClicked(bool on) {
  if (on) {
    if (!files_.recording.Start()) w_.recordingOn->setChecked(false);
  } else {
    files_.recording.Stop();
  }
}

void DataFileControls::OnRecordingFile() {
  if (auto path = chooser_->ChooseSave(RecordingFileRequest(files_.recording.FileName()))) {
    files_.recording.SetFileName(*path);
  }
}

void DataFileControls::OnPlaybackFile() {
  if (auto path = chooser_->ChooseOpen(PlaybackFileRequest(startFolder_))) {
    files_.playback.SetFileName(*path);
    w_.playbackOn->setEnabled(true);
  }
}

void DataFileControls::OnParameterLogFile() {
  if (auto path = chooser_->ChooseSave(ParameterLogFileRequest(startFolder_))) {
    files_.parameterLog.SetFileName(*path);
  }
}

void DataFileControls::OnParameterLogClicked() {
  // The interval is read back after the toggle so the edit shows the number in use: by
  // ParseLogInterval's rules "1500" becomes 999. The click has already flipped the box, and
  // Refresh then sets it from whether the log is really open.
  files_.parameterLog.Toggle(w_.parameterLogInterval->text().toStdString());
  w_.parameterLogInterval->setText(QString::number(files_.parameterLog.Interval()));
  Refresh();
}

void DataFileControls::SetExitEnabled(bool enabled) {
  if (auto* exit = page_->window()->findChild<QPushButton*>("exit")) exit->setEnabled(enabled);
}

void DataFileControls::OnPlaybackClicked(bool on) {
  if (!on) {
    // Stop joins the workers and disconnects first, so Connect is released only when nothing of
    // the playback still runs.
    files_.playback.Stop();
    w_.connect->setText("Connect");
    w_.connect->setEnabled(true);
    w_.recordingOn->setChecked(false);
    w_.recordingOn->setEnabled(true);
    w_.parameterLogOn->setEnabled(true);
    SetExitEnabled(true);
    Refresh();
    return;
  }
  const auto [vendor, device] = adapter_();
  const PlaybackController::Outcome outcome = files_.playback.Start(vendor, device);
  // A cancel, a refusal or a file problem only unchecks the box, as the other controls are not
  // locked until below.
  if (outcome != PlaybackController::Outcome::kStarted) {
    w_.playbackOn->setChecked(false);
    return;
  }
  w_.recordingOn->setChecked(false);
  w_.recordingOn->setEnabled(false);
  w_.parameterLogOn->setEnabled(false);
  w_.connect->setEnabled(false);
  SetExitEnabled(false);
  Refresh();
}

void DataFileControls::Refresh() {
  // One way only: a recording that ended by itself clears the box, but a running one never checks
  // it.
  if (w_.recordingOn->isChecked() && !files_.recording.IsOn()) w_.recordingOn->setChecked(false);
  const bool logOpen = files_.parameterLog.IsOpen();
  w_.parameterLogOn->setChecked(logOpen);
  const QString text = logOpen ? "On" : "Off";
  if (w_.parameterLogOn->text() != text) w_.parameterLogOn->setText(text);
}

}  // namespace qbx::diagnostics
