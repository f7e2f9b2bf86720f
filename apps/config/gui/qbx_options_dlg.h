#pragma once
// The adapter options program's dialog: a thin view over OptionsController.
#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <optional>
#include <string>

#include "qbx/config/options_controller.h"

namespace qbx::config {

class CQBXOptionsDlg : public QDialog {
  Q_OBJECT

 public:
  // Runs the program's start (with its messages) before the dialog is shown.
  // When the start decided that the program ends, exec() ends the dialog as
  // cancelled without ever showing it: the decision is taken after the
  // construction, never from inside it.
  explicit CQBXOptionsDlg(const std::string& windowsDirectory, ReadOnlySeam seam = {},
                          QWidget* parent = nullptr);

  const OptionsController& Controller() const { return controller_; }
 public slots:
  int exec() override;
  // Exit, Escape and the close box: ask for each pending change, then end.
  void reject() override;

 private:
  void OnSave();
  void OnHelp();
  std::optional<FastTransportChoice> FastTransport() const;
  std::optional<int> Level() const;

  OptionsController controller_;
  QComboBox* fastTransport_ = nullptr;  // 1000
  QComboBox* level_ = nullptr;          // 1001
  QPushButton* save_ = nullptr;         // 1
  QPushButton* exit_ = nullptr;         // 2
  QPushButton* help_ = nullptr;         // 57670
  bool ending_ = false;
};

}  // namespace qbx::config
