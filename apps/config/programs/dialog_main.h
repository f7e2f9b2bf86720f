#pragma once
// The start of IniMender and QBXOptions: one dialog over the Windows
// directory, its boxes through Qt where someone can answer them.
#include <QApplication>
#include <QGuiApplication>
#include <clocale>
#include <memory>

#include "qbx/apps/qt_presenter.h"
#include "qbx/platform/paths.h"

namespace qbx::config {

template <typename Dialog>
int RunDialogProgram(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt adopts the environment's numeric locale; the texts need the C one.
  std::setlocale(LC_NUMERIC, "C");
  // Offscreen nobody can answer a box: without a presenter the boxes print to
  // standard error and answer "unavailable".
  std::shared_ptr<qbx::apps::QtMessageBoxPresenter> presenter;
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
    presenter = qbx::apps::InstallQtPresenter();
  }
  Dialog dialog(qbx::plat::WindowsDirectory());
  if (presenter) presenter->SetParentWindow(&dialog);
  dialog.exec();
  return 0;
}

}  // namespace qbx::config
