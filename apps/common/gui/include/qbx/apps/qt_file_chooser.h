#pragma once
// FileChooser over QFileDialog (GUI thread only).
#include <QPointer>
#include <QString>
#include <QWidget>

#include "qbx/apps/file_chooser.h"

namespace qbx::apps {

// "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||" -> "Text Files (*.txt);;All Files (*.*)".
QString QtFilterFromWindows(const std::string& filter);

class QtFileChooser : public FileChooser {
 public:
  explicit QtFileChooser(QWidget* parent = nullptr) : parent_(parent) {}
  std::optional<std::string> ChooseOpen(const FileChoiceRequest& request) override;
  std::optional<std::string> ChooseSave(const FileChoiceRequest& request) override;

 private:
  QPointer<QWidget> parent_;
};

}  // namespace qbx::apps
