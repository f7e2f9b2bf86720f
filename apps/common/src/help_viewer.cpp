/*
 * Takes one file from a reader-style command line and passes it to xdg-open. The checks run in
 * order: arguments, readable file, opener found, exit status. The first to fail shows a box
 * through Tell and sets the exit status.
 */
#include "qbx/apps/help_viewer.h"

#include "qbx/platform/message_box.h"

namespace qbx::apps {

namespace {

int Tell(const std::string& text, int status) {
  plat::MessageBox(text, kHelpViewerCaption, plat::kMbOk | plat::kMbIconError);
  return status;
}

}  // namespace

int RunHelpViewer(const std::vector<std::string>& args, const HelpViewerSystem& system) {
  std::vector<std::string> rest = args;
  // Only a leading "/n" is dropped: "/n a.pdf" leaves one argument, while "a.pdf /n" leaves two
  // and returns 2.
  if (!rest.empty() && rest.front() == "/n") rest.erase(rest.begin());
  if (rest.size() != 1 || rest.front().empty()) {
    return Tell("qbx-help-viewer takes the command line of a PDF reader: /n <file>", 2);
  }
  const std::string& file = rest.front();
  if (!system.readable(file)) return Tell("The help file " + file + " cannot be read.", 1);
  const std::string opener = system.findProgram("xdg-open");
  if (opener.empty()) {
    return Tell("The help file " + file +
                    " cannot be opened: xdg-open is not installed (Debian package xdg-utils).",
                1);
  }
  const int status = system.run({opener, file});
  // This also covers -1, when xdg-open did not start or exit normally.
  if (status != 0) {
    return Tell("xdg-open could not open the help file " + file + " (status " +
                    std::to_string(status) + "): is a PDF viewer installed?",
                1);
  }
  return 0;
}

}  // namespace qbx::apps
