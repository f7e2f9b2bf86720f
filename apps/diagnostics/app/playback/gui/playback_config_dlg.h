#pragma once
// "Playback Configuration": the view of PlaybackSettings. The controller
// lists offer MIDs 128-254 and source addresses 0-255 by name; "Save and
// Continue" writes the three settings and puts them in force at once.
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include "qbx/diagnostics/playback/playback_settings.h"

namespace qbx::diagnostics {

class PlaybackConfigDlg : public QDialog {
  Q_OBJECT

 public:
  PlaybackConfigDlg(PlaybackSettings& settings, QWidget* parent = nullptr);

  QComboBox* j1587Controllers() const { return j1587Combo_; }
  QComboBox* j1939Controllers() const { return j1939Combo_; }
  QLineEdit* j1587List() const { return j1587List_; }
  QLineEdit* j1939List() const { return j1939List_; }
  QLineEdit* factorEdit() const { return factor_; }
  QPushButton* addJ1587() const { return addJ1587_; }
  QPushButton* addJ1939() const { return addJ1939_; }
  QPushButton* saveButton() const { return save_; }
  QPushButton* cancelButton() const { return cancel_; }

  // "Save and Continue"; a box when the settings could not be saved.
  void OnSave();

 private:
  PlaybackSettings& settings_;
  QComboBox* j1587Combo_;
  QComboBox* j1939Combo_;
  QLineEdit* j1587List_;
  QLineEdit* j1939List_;
  QLineEdit* factor_;
  QPushButton* addJ1587_;
  QPushButton* addJ1939_;
  QPushButton* save_;
  QPushButton* cancel_;
};

}  // namespace qbx::diagnostics
