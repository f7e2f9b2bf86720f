// LinkTestKit: tests an RP1210 adapter of any vendor from the PC to the
// adapter and from the adapter to the vehicle.
#include <QApplication>
#include <clocale>

#include "gui/lkt_dialog.h"
#include "qbx/apps/qt_presenter.h"
#include "qbx/linktest/texts.h"
#include "qbx/platform/library.h"
#include "qbx/platform/system_info.h"
#include "qbx/rp1210client/rp1210_client.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Qt adopts the environment's numeric locale; the texts need the C one.
  std::setlocale(LC_NUMERIC, "C");
  const auto presenter = qbx::apps::InstallQtPresenter();

  qbx::rp1210client::CRP1210Client client;
  client.SetProgramTitle(qbx::linktest::kProgramTitle);
  {
    qbx::linktest::CLKTDlg dialog(
        client, qbx::linktest::IniMenderLauncher(qbx::plat::ProgramDirectory(),
                                                 [](const std::vector<std::string>& argv) {
                                                   return qbx::plat::StartProcess(argv);
                                                 }));
    presenter->SetParentWindow(&dialog);
    dialog.Initialize(qbx::plat::GetOsVersion().major);
    dialog.exec();
    presenter->SetParentWindow(nullptr);
  }
  return 0;
}
