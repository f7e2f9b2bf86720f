#pragma once
// The INI repair program's dialog: a thin view over IniMenderModel.
#include <QComboBox>
#include <QDialog>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>

#include "qbx/config/ini_mender_model.h"

namespace qbx::config {

class CIniMenderDlg : public QDialog {
  Q_OBJECT

 public:
  // Runs the program's start (with its messages) before the dialog is shown.
  explicit CIniMenderDlg(const std::string& windowsDirectory, QWidget* parent = nullptr);

  const IniMenderModel& Model() const { return model_; }

 private:
  void OnVendorChanged(int index);
  void OnMakeChanges();
  void ShowLines();
  void ApplyColours();

  IniMenderModel model_;
  QPlainTextEdit* current_ = nullptr;   // 1008
  QPlainTextEdit* proposed_ = nullptr;  // 1013
  QComboBox* vendors_ = nullptr;        // 1000
  QPushButton* makeChanges_ = nullptr;  // 1001
  QPushButton* cancel_ = nullptr;       // 2
};

}  // namespace qbx::config
