// Starting the INI repair program: by absolute path from the given folder,
// nothing else on its command line, a box when the start fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qbx/linktest/ini_mender_launcher.h"
#include "qbx/linktest/texts.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::linktest {
namespace {

TEST(LinkTestIniMender, StartsTheProgramOfItsFolderByAbsolutePath) {
  auto boxes = std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter scope(boxes);
  std::vector<std::vector<std::string>> started;
  IniMenderLauncher launcher("/opt/qbx/bin", [&](const std::vector<std::string>& argv) {
    started.push_back(argv);
    plat::ProcessStartResult r;
    r.started = true;
    return r;
  });
  EXPECT_TRUE(launcher.Launch());
  EXPECT_EQ(started, (std::vector<std::vector<std::string>>{{"/opt/qbx/bin/IniMender"}}));
  EXPECT_EQ(boxes->Count(), 0u);
}

TEST(LinkTestIniMender, FailedStartShowsTheSystemText) {
  auto boxes = std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter scope(boxes);
  // An empty folder: the real start fails, nothing of the search path runs.
  qbx::testing::TempDir empty("qbxm");
  IniMenderLauncher launcher(
      empty.Path(), [](const std::vector<std::string>& argv) { return plat::StartProcess(argv); });
  EXPECT_FALSE(launcher.Launch());
  const auto requests = boxes->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].text, "Unable to start the RP1210 INI repair program [" + empty.Path() +
                                  "/IniMender].  " + std::strerror(ENOENT));
  EXPECT_EQ(requests[0].caption, kProgramTitle);
  EXPECT_EQ(requests[0].type, plat::kMbOk);
}

}  // namespace
}  // namespace qbx::linktest
