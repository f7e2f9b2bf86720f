#pragma once
// Small pieces every program's windows share: the system's font names (on
// Debian the fonts-liberation package's metric-compatible faces stand in),
// dialog units, the About action and the pictures drawn for this project.
#include <QAction>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

namespace qbx::apps {

// "Courier New", or its stand-in, always fixed-pitch: with a cell height in
// pixels and a weight (400 normal).
QFont CourierNewFont(int pixelHeight = 16, int weight = 400);
QFont ArialFont(int pointSize = 8);
QFont MsSansSerifFont(int pointSize = 8);

// Dialog units of a dialog laid out in "MS Sans Serif" 8 into pixels.
QSize DialogUnitsToPixels(int width, int height);
// A minimum size near the dialog's size in dialog units.
void SetMinimumDialogSize(QWidget* widget, int widthDu, int heightDu);

// Puts an "About" entry into the dialog's context menu (Qt has no portable
// system menu); nothing when menuText is empty. The entry shows AboutBox.
QAction* InstallAboutAction(QWidget* dialog, const QString& menuText, const QString& aboutCaption,
                            const QString& aboutText, const QIcon& icon);

// The About box: icon, text and an OK button.
class AboutBox : public QDialog {
  Q_OBJECT

 public:
  AboutBox(const QString& caption, const QString& text, const QIcon& icon,
           QWidget* parent = nullptr);
};

// The programs' icon: a small adapter with its two network plugs, in the
// program's colour.
QIcon ProgramIcon(const QColor& accent = QColor(23, 23, 150));
// A banner for a page: the title over a stylised truck and network line.
QPixmap BannerPixmap(const QSize& size, const QString& title);

}  // namespace qbx::apps
