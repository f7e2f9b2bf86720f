/*
 * Shows an INI file as it is and as it would become, with a combo box for the vendor to put first.
 * The constructor builds the widgets, runs the model's start, and only then fills the widgets from
 * the model. After that a vendor change goes to the model, and the proposed text is read back from
 * it. Make Changes hands over to the model and accepts the dialog; Cancel rejects it without
 * calling the model.
 */
#include "ini_mender_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "qbx/apps/widgets.h"

namespace qbx::config {

namespace {

// Windows colour values 0xFFFFFF and 0x80FFFF (red in the low byte).
const QColor kWhite(255, 255, 255);
// Byte by byte, 0x80FFFF has 0xFF for red in the low byte, 0xFF for green and 0x80 = 128 for blue.
const QColor kLightYellow(255, 255, 128);

// Turns each CR LF pair into a single LF for the edit fields. It works on a copy, so the model's
// text keeps its own line ends.
QString ForDisplay(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

// The edit is created without a parent; adding it to the dialog's layout gives it its owner.
// Without wrapping, each line of the file stays one line on the screen.
QPlainTextEdit* MakeEdit(const char* name, const QFont& font) {
  auto* edit = new QPlainTextEdit;
  edit->setObjectName(QString::fromLatin1(name));
  edit->setReadOnly(true);
  edit->setFont(font);
  edit->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  return edit;
}

void SetBackground(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Base, colour);
  // The text colour is fixed along with the background, or a dark desktop theme could put light
  // text on the white or yellow field.
  palette.setColor(QPalette::Text, Qt::black);
  widget->setPalette(palette);
}

}  // namespace

CIniMenderDlg::CIniMenderDlg(const std::string& windowsDirectory, QWidget* parent)
    : QDialog(parent), model_(windowsDirectory) {
  setWindowTitle(QString::fromLatin1(kIniMenderTitle));
  const QIcon icon = apps::ProgramIcon();
  setWindowIcon(icon);
  apps::InstallAboutAction(this, QString::fromLatin1(kIniMenderAboutItem),
                           QStringLiteral("About IniMender"),
                           QString::fromLatin1(kIniMenderAboutText), icon);

  const QFont font = apps::CourierNewFont(16, 400);
  current_ = MakeEdit("currentLineEdit", font);
  proposed_ = MakeEdit("proposedLineEdit", font);
  vendors_ = new QComboBox;
  vendors_->setObjectName(QStringLiteral("vendorCombo"));
  vendors_->setEditable(false);
  vendors_->setFont(font);
  makeChanges_ = new QPushButton(QStringLiteral("Make Changes"));
  makeChanges_->setObjectName(QStringLiteral("makeChangesButton"));
  makeChanges_->setDefault(true);
  cancel_ = new QPushButton(QStringLiteral("Cancel"));
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  // Keeps Cancel from taking over the default role from Make Changes when it gets the focus.
  cancel_->setAutoDefault(false);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Current INI File (Untouched)")));
  layout->addWidget(current_);
  layout->addWidget(new QLabel(QStringLiteral("Proposed INI File (With Changes)")));
  layout->addWidget(proposed_);
  layout->addWidget(new QLabel(QStringLiteral("Vendor to Make First in List:")));
  layout->addWidget(vendors_);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(makeChanges_);
  buttons->addWidget(cancel_);
  layout->addLayout(buttons);
  apps::SetMinimumDialogSize(this, 320, 220);

  connect(makeChanges_, &QPushButton::clicked, this, &CIniMenderDlg::OnMakeChanges);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  // The start with its messages, before the window appears.
  model_.Start();
  {
    // The first item added to an empty combo box becomes current and emits currentIndexChanged.
    // Signals are blocked here, and the slot is connected only after this block, so neither the
    // filling nor the preset selection reaches the model as a vendor change.
    const QSignalBlocker blocker(vendors_);
    for (const std::string& entry : model_.VendorEntries()) {
      vendors_->addItem(QString::fromStdString(entry));
    }
    vendors_->setCurrentIndex(model_.SelectedVendor());
  }
  connect(vendors_, &QComboBox::currentIndexChanged, this, &CIniMenderDlg::OnVendorChanged);
  if (!model_.ControlsEnabled()) {
    // Cancel is left out of the list, so the dialog can still be closed by its button. The casts
    // give the list one common element type.
    for (QWidget* w : {static_cast<QWidget*>(current_), static_cast<QWidget*>(proposed_),
                       static_cast<QWidget*>(vendors_), static_cast<QWidget*>(makeChanges_)}) {
      w->setEnabled(false);
    }
  }
  ShowLines();
  ApplyColours();
}

void CIniMenderDlg::ShowLines() {
  // Unless the start ended in kReady, both fields stay empty.
  if (model_.Status() != IniMenderModel::StartStatus::kReady) return;
  current_->setPlainText(ForDisplay(model_.CurrentText()));
  proposed_->setPlainText(ForDisplay(model_.ProposedText()));
}

void CIniMenderDlg::ApplyColours() {
  SetBackground(current_, model_.ProblemFlag() ? kLightYellow : kWhite);
  SetBackground(proposed_, kWhite);
}

void CIniMenderDlg::OnVendorChanged(int index) {
  model_.OnVendorChanged(index);
  proposed_->setPlainText(ForDisplay(model_.ProposedText()));
}

void CIniMenderDlg::OnMakeChanges() {
  model_.OnMakeChanges();
  accept();
}

}  // namespace qbx::config
