// VHDiagnostics: the vehicle diagnostics program.
#include <QApplication>
#include <clocale>

#include "main_window.h"
#include "qbx/apps/qt_presenter.h"
#include "qbx/diagnostics/app/program.h"
#include "qbx/platform/paths.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // QApplication adopts the environment's locale; cells, reports and logs keep
  // the C number form.
  std::setlocale(LC_NUMERIC, "C");
  auto presenter = qbx::apps::InstallQtPresenter();
  qbx::diagnostics::DiagnosticsProgram program(
      qbx::diagnostics::StartPaths::Resolve(qbx::plat::CurrentFolder()));
  {
    qbx::diagnostics::CVHDiagnosticsDlg dialog(program);
    presenter->SetParentWindow(&dialog);
    dialog.exec();
    presenter->SetParentWindow(nullptr);
  }
  return 0;
}
