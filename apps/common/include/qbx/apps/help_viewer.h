#pragma once
// qbx-help-viewer's logic: it takes the command line the programs give a PDF
// reader ("/n <file>", or the file alone) and opens the file with xdg-open.
// Whatever keeps it from opening the file is said in a box, because the
// program that started it does not wait and nobody reads its standard error.
#include <functional>
#include <string>
#include <vector>

namespace qbx::apps {

inline constexpr const char* kHelpViewerCaption = "Help";

// What the viewer asks of the machine; tests give their own.
struct HelpViewerSystem {
  std::function<bool(const std::string& path)> readable;
  // The full path of a program found on PATH, "" when there is none.
  std::function<std::string(const std::string& name)> findProgram;
  // Runs a program and waits for it: its exit status, or -1 when it could not
  // be started or did not exit normally.
  std::function<int(const std::vector<std::string>& argv)> run;
};

// args: the arguments after the program's name. Exit status: 0 the file was
// handed to xdg-open, 1 it could not be opened, 2 a wrong command line.
int RunHelpViewer(const std::vector<std::string>& args, const HelpViewerSystem& system);

}  // namespace qbx::apps
