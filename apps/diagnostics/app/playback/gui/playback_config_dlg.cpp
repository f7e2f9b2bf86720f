/*
 * Builds the playback dialog from the stored settings and hands the edited texts back to
 * PlaybackSettings on save. The two combos only help to fill the list edits; what counts is the
 * text in the edits, which may also be typed by hand. Nothing changed here reaches the settings
 * before OnSave, so Cancel simply drops it.
 */
#include "playback_config_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <cstdio>

#include "qbx/apps/widgets.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/decoding_tables.h"
#include "qbx/platform/message_box.h"

namespace qbx::diagnostics {

namespace {

// AddController reads the number back from the text before the first "-", so the number must come
// first. A name too long for the buffer is cut, which leaves the number whole.
QString Entry(int number, const std::string& name) {
  char text[160];
  std::snprintf(text, sizeof text, "%d-%s", number, name.c_str());
  return QString::fromLatin1(text);
}

// Plain buttons: Enter must not press one by accident.
QPushButton* Button(const char* text) {
  auto* button = new QPushButton(text);
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

}  // namespace

PlaybackConfigDlg::PlaybackConfigDlg(PlaybackSettings& settings, QWidget* parent)
    : QDialog(parent), settings_(settings) {
  setWindowTitle("Playback Configuration");
  setFont(apps::MsSansSerifFont());
  apps::SetMinimumDialogSize(this, 311, 185);

  // Must precede the edits, which take their texts from it. It also resets the values in force to
  // the stored ones, even if the dialog is then cancelled.
  settings_.Load();
  j1587Combo_ = new QComboBox;
  for (int mid = 128; mid <= 254; ++mid) {
    j1587Combo_->addItem(Entry(mid, LookupMidName(static_cast<std::uint8_t>(mid))));
  }
  j1939Combo_ = new QComboBox;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would never
  // end.
  for (int address = 0; address <= 255; ++address) {
    j1939Combo_->addItem(Entry(address, LookupSourceName(address)));
  }
  j1587Combo_->setCurrentIndex(0);
  j1939Combo_->setCurrentIndex(0);
  addJ1587_ = Button("Add J1587 Controller");
  addJ1939_ = Button("Add J1939 Controller");
  j1587List_ = new QLineEdit(QString::fromStdString(settings_.J1587Text()));
  j1939List_ = new QLineEdit(QString::fromStdString(settings_.J1939Text()));
  auto* clearJ1587 = Button("Clear List");
  auto* clearJ1939 = Button("Clear List");
  // The text is padded and rounded to three decimals: 0.5 shows as "  0.500", and the parser skips
  // the leading blanks.
  factor_ = new QLineEdit(QString::fromStdString(settings_.FactorText()));
  save_ = Button("Save and Continue");
  cancel_ = Button("Cancel");

  auto* controllers = new QGridLayout;
  controllers->addWidget(new QLabel("J1587 Controllers"), 0, 0);
  controllers->addWidget(j1587Combo_, 0, 1);
  controllers->addWidget(addJ1587_, 0, 2);
  controllers->addWidget(new QLabel("J1939 Controllers"), 1, 0);
  controllers->addWidget(j1939Combo_, 1, 1);
  controllers->addWidget(addJ1939_, 1, 2);
  controllers->addWidget(new QLabel("J1587 Controllers Not To Transmit For"), 2, 0);
  controllers->addWidget(j1587List_, 2, 1);
  controllers->addWidget(clearJ1587, 2, 2);
  controllers->addWidget(new QLabel("J1939 Controllers Not To Transmit For"), 3, 0);
  controllers->addWidget(j1939List_, 3, 1);
  controllers->addWidget(clearJ1939, 3, 2);
  controllers->addWidget(
      new QLabel("Percent of Actual Timestamp Delay (Delta) Between Messages 0 <= Pct <= 1"), 4, 0,
      1, 2);
  // The factor scales the recorded gaps: with 0.5, timestamps 1000 and 1200 give a wait of 100 ms;
  // 0 gives no wait.
  controllers->addWidget(factor_, 4, 2);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(save_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  // The widgets were made without a parent; joining the dialog's own layout makes the dialog their
  // owner, which deletes them with it.
  layout->addLayout(controllers);
  layout->addStretch();
  layout->addLayout(buttons);

  // Works on a copy of the edit's text, so a refused entry, such as 130 when 130 is already
  // listed, leaves the edit untouched. It captures nothing, so the connections can keep copies of
  // it after the constructor returns.
  auto add = [](QComboBox* combo, QLineEdit* list) {
    std::string text = list->text().toStdString();
    if (AddController(text, combo->currentText().toStdString())) {
      list->setText(QString::fromStdString(text));
    }
  };
  connect(addJ1587_, &QPushButton::clicked, this, [this, add] { add(j1587Combo_, j1587List_); });
  connect(addJ1939_, &QPushButton::clicked, this, [this, add] { add(j1939Combo_, j1939List_); });
  connect(clearJ1587, &QPushButton::clicked, j1587List_, &QLineEdit::clear);
  connect(clearJ1939, &QPushButton::clicked, j1939List_, &QLineEdit::clear);
  connect(save_, &QPushButton::clicked, this, &PlaybackConfigDlg::OnSave);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void PlaybackConfigDlg::OnSave() {
  // The values are in force either way; unsaved, they would be gone at the
  // next start without a word.
  if (!settings_.Save(j1587List_->text().toStdString(), j1939List_->text().toStdString(),
                      factor_->text().toStdString())) {
    plat::MessageBox(settings_.SaveFailure(), kProgramTitle, plat::kMbOk | plat::kMbIconWarning);
  }
  // Accepted even after a failed save, so the caller sees "Save and Continue" and playback goes on
  // with the new values.
  accept();
}

}  // namespace qbx::diagnostics
