// IniMender: repairs the main RP1210 INI file after a numbered backup.
#include <QApplication>
#include <QGuiApplication>
#include <clocale>
#include <memory>

#include "ini_mender_dlg.h"
#include "qbx/apps/qt_presenter.h"
#include "qbx/platform/paths.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt adopts the environment's numeric locale; the texts need the C one.
  std::setlocale(LC_NUMERIC, "C");
  // Offscreen nobody can answer a box: without a presenter the boxes print to
  // standard error and answer "unavailable".
  std::shared_ptr<qbx::apps::QtMessageBoxPresenter> presenter;
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    presenter = qbx::apps::InstallQtPresenter();
  }
  qbx::config::CIniMenderDlg dialog(qbx::plat::WindowsDirectory());
  if (presenter) presenter->SetParentWindow(&dialog);
  dialog.exec();
  return 0;
}
