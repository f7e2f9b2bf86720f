// qbx-help-viewer: the PDF reader the programs' "Help" buttons can be pointed
// at (the default value of HKEY_CLASSES_ROOT\Software\Adobe\Acrobat\Exe). It
// opens the help file with the desktop's document opener:
//   qbx-help-viewer /n <file>
// and says in a box when it cannot. With a display the box is a window;
// offscreen or without a display it goes to standard error.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "qbx/apps/help_viewer.h"
#include "qbx/apps/qt_presenter.h"

extern char** environ;

namespace {

bool Readable(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), R_OK) == 0;
}

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return "";
  const std::string list = path;
  for (std::size_t at = 0; at <= list.size();) {
    std::size_t end = list.find(':', at);
    if (end == std::string::npos) end = list.size();
    // An empty entry would mean the current folder, which is never searched.
    if (end > at) {
      const std::string candidate = list.substr(at, end - at) + "/" + name;
      struct stat st {};
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    at = end + 1;
  }
  return "";
}

int Run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Qt cannot start without a platform to draw on; without one the boxes fall
// back to standard error.
bool CanShowWindows() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments as given: QApplication takes out the ones it knows.
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::unique_ptr<QApplication> app;
  std::shared_ptr<qbx::apps::QtMessageBoxPresenter> presenter;
  if (CanShowWindows()) {
    app = std::make_unique<QApplication>(argc, argv);
    // Offscreen nobody could close the box.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
      presenter = qbx::apps::InstallQtPresenter();
    }
  }
  return qbx::apps::RunHelpViewer(args, {&Readable, &FindProgram, &Run});
}
