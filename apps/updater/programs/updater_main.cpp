// QBXFirmwareUpdate: reflashes a QBX adapter through a firmware download
// library. With /A the command-line automatic dialog; otherwise the dialog that
// Mode of Flash3.INI in the current folder names.
#include <QApplication>
#include <QGuiApplication>
#include <clocale>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "qbx/apps/qt_file_chooser.h"
#include "qbx/apps/qt_presenter.h"
#include "qbx/platform/paths.h"
#include "updater_dialogs.h"

int main(int argc, char** argv) {
  using namespace qbx::updater;
  // The arguments as they came: QApplication takes out the ones it knows.
  const std::vector<std::string> arguments(argv, argv + argc);
  const std::string currentFolder = qbx::plat::CurrentFolder();
  QApplication app(argc, argv);
  // Qt adopts the environment's numeric locale; the texts need the C one.
  std::setlocale(LC_NUMERIC, "C");
  // Offscreen nobody can answer a box: without a presenter the boxes print to
  // standard error and every question is a No.
  const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
  std::shared_ptr<qbx::apps::QtMessageBoxPresenter> presenter;
  if (!offscreen) presenter = qbx::apps::InstallQtPresenter();

  const MyCommandLineInfo info = ParseCommandLine(arguments);
  const std::string title = info.titleGiven ? info.title : kDefaultTitle;
  const StartChoice choice = ChooseStartDialog(info, currentFolder, title);
  switch (choice.dialog) {
    case StartDialog::kNone:
      return 1;
    case StartDialog::kCommandLineAuto:
    case StartDialog::kSettingsFileAuto: {
      const bool commandLine = choice.dialog == StartDialog::kCommandLineAuto;
      const AutomaticSetup setup =
          commandLine ? CommandLineSetup(info, title) : SettingsFileSetup(choice.settingsFile);
      if (!setup.run) return 1;
      AutoModeDialog dialog(
          commandLine ? AutomaticKind::kCommandLine : AutomaticKind::kSettingsFile, setup);
      dialog.exec();
      return dialog.Succeeded() ? 0 : 1;
    }
    case StartDialog::kAdapterChoice:
    case StartDialog::kSmall:
    case StartDialog::kSmallLogo: {
      // These dialogs wait for a person's clicks, which never come offscreen.
      if (offscreen) {
        std::fprintf(stderr,
                     "QBXFirmwareUpdate: the interactive modes (Mode 1, 3, 4) need a display; "
                     "without one only the automatic modes run.\n");
        return 2;
      }
      const InteractiveKind kind =
          choice.dialog == StartDialog::kAdapterChoice ? InteractiveKind::kAdapterChoice
          : choice.dialog == StartDialog::kSmall       ? InteractiveKind::kSmall
                                                       : InteractiveKind::kSmallLogo;
      qbx::apps::QtFileChooser chooser;
      InteractiveDialog dialog(
          kind, choice.settingsFile, currentFolder,
          kind == InteractiveKind::kAdapterChoice ? ComPortList() : std::vector<std::string>{},
          chooser);
      dialog.exec();
      return 0;
    }
  }
  return 1;
}
