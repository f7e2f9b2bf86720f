#pragma once
// The Connect page's "Data Recording", "Data Playback" and "Parameter
// Logging" controls over DataFiles. The boxes show the files' state: a
// recording that stopped on a write error unchecks its box on the next tick,
// and the logging box shows "On" exactly while the log is open.
#include <QCheckBox>
#include <QLineEdit>
#include <QObject>
#include <QPushButton>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "qbx/apps/file_chooser.h"
#include "qbx/diagnostics/playback/playback_controller.h"

namespace qbx::diagnostics {

struct DataFileWidgets {
  QCheckBox* recordingOn = nullptr;
  QPushButton* recordingFile = nullptr;
  QCheckBox* playbackOn = nullptr;
  QPushButton* playbackFile = nullptr;
  QCheckBox* parameterLogOn = nullptr;
  QPushButton* parameterLogFile = nullptr;
  QLineEdit* parameterLogInterval = nullptr;
  QPushButton* connect = nullptr;
};

// Recording and parameter-log files accept a new name without asking about
// overwriting (they are appended to); the playback file must exist.
class DataFileChooser : public apps::FileChooser {
 public:
  explicit DataFileChooser(QWidget* parent) : parent_(parent) {}
  std::optional<std::string> ChooseOpen(const apps::FileChoiceRequest& request) override;
  std::optional<std::string> ChooseSave(const apps::FileChoiceRequest& request) override;

 private:
  QWidget* parent_;
};

class DataFileControls : public QObject {
  Q_OBJECT

 public:
  // adapter: the vendor and device entries selected on the page.
  DataFileControls(DataFiles& files, DataFileWidgets widgets, std::string startFolder,
                   std::function<std::pair<std::string, std::string>()> adapter, QWidget* page);

  void OnRecordingClicked(bool on);
  void OnRecordingFile();
  void OnPlaybackClicked(bool on);
  void OnPlaybackFile();
  void OnParameterLogClicked();
  void OnParameterLogFile();
  // From the page's 500 ms timer.
  void Refresh();

 private:
  void SetExitEnabled(bool enabled);

  DataFiles& files_;
  DataFileWidgets w_;
  std::string startFolder_;
  std::function<std::pair<std::string, std::string>()> adapter_;
  QWidget* page_;
  std::shared_ptr<apps::FileChooser> chooser_;
};

}  // namespace qbx::diagnostics
