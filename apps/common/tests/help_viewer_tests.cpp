// qbx-help-viewer as a process, offscreen: no one could close a box there, so
// its boxes reach standard error through the platform's box call. What it does
// with the help file, and what it says when it cannot open it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::apps {
namespace {

using qbx::testing::ReadFile;
using qbx::testing::WriteFile;
using ::testing::HasSubstr;

struct ViewerRun {
  int status = -1;
  std::string err;
};

// Runs the viewer with PATH set to one folder only.
ViewerRun RunViewer(const std::string& path, const std::string& file) {
  const std::string err = plat::WindowsDirectory() + "/viewer.err";
  const std::string command = "/usr/bin/env PATH='" + path + "' '" + plat::ProgramDirectory() +
                              "/qbx-help-viewer' /n '" + file + "' 2>'" + err + "'";
  ViewerRun run;
  const int status = std::system(command.c_str());
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = ReadFile(err);
  return run;
}

TEST(HelpViewer, OpensTheFileOrSaysInABoxWhyNot) {
  const std::string dir = plat::WindowsDirectory();
  const std::string help = dir + "/Help.pdf";
  const std::string record = dir + "/opened.txt";
  WriteFile(help, "%PDF-1.4\n");
  const struct {
    const char* name;
    const char* opener;  // the body of a fake xdg-open; null: there is none
    std::string file;
    int status;
    std::string box;  // "" when no box may be shown
  } cases[] = {
      {"opened", "echo \"$@\" > '%RECORD%'", help, 0, ""},
      {"no xdg-open", nullptr, help, 1,
       "[message box] Help: The help file " + help +
           " cannot be opened: xdg-open is not installed (Debian package xdg-utils).\n"},
      {"xdg-open fails", "exit 3", help, 1,
       "[message box] Help: xdg-open could not open the help file " + help + " (status 3)"},
      {"no such file", "exit 0", dir + "/Missing.pdf", 1,
       "[message box] Help: The help file " + dir + "/Missing.pdf cannot be read.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bin = dir + "/bin-" + std::to_string(&c - cases);
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    if (c.opener != nullptr) {
      std::string body = c.opener;
      if (const auto at = body.find("%RECORD%"); at != std::string::npos) {
        body.replace(at, 8, record);
      }
      WriteFile(bin + "/xdg-open", "#!/bin/sh\n" + body + "\n");
      ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    }
    const ViewerRun run = RunViewer(bin, c.file);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.box.empty()) {
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(ReadFile(record), help + "\n");
    } else {
      EXPECT_THAT(run.err, HasSubstr(c.box));
    }
  }
}

}  // namespace
}  // namespace qbx::apps
