// The options program's Help: the program's own texts over the shared
// launcher, and the trust rule that matters most here, since this program runs
// as root: a reader is started only when no other user could have chosen it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config_test_support.h"
#include "qbx/config/options_controller.h"
#include "qbx/config/options_help.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"

namespace qbx::config {
namespace {

using testing::Boxes;
using testing::Windir;

// Checks that the help command starts the registered reader with the program's own help file, or
// shows a message and starts nothing. The fixture creates a reader file, Register stores its path
// in the classes-root registry, and the start hook records the arguments instead of running a
// process. A test creates its Boxes before it opens the help, so that the messages are caught. The
// last test spoils one permission or owner at a time and expects this text each time.
const std::string kDenied =
    "Unable to open Adobe Acrobat registry key.  Adobe Acrobat is required for use of the help "
    "feature.  System Message=[Access is denied.]";

class OptionsHelpTest : public ::testing::Test {
 public:
  void SetUp() override {
    folder_ = Windir() + "/reader";
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    reader_ = folder_ + "/acroread";
    qbx::testing::WriteFile(reader_, "#!/bin/sh\n");
    // chmod is not subject to the umask, so the reader is executable and writable by its owner
    // alone, which is the state the start depends on.
    ASSERT_EQ(chmod(reader_.c_str(), 0755), 0);
    // The hook reads startError_ when it is called, so a test can set the error after SetUp has
    // run.
    hooks_.start = [this](const plat::TrustedFile&, const std::vector<std::string>& argv) {
      started_.push_back(argv);
      plat::ProcessStartResult r;
      r.started = startError_ == 0;
      r.error = startError_;
      return r;
    };
  }
  void Register(const std::string& value) {
    plat::RegKey key;
    // Opening for writing also creates the key: a test that has just seen it missing calls this
    // next.
    ASSERT_EQ(plat::RegOpenKey(plat::RegRoot::kClassesRoot, apps::kHelpReaderKey,
                               plat::RegAccess::kWrite, &key),
              plat::kErrorSuccess);
    // The null name selects the default value of the key. The length includes the terminating
    // zero, as is usual for a REG_SZ value.
    ASSERT_EQ(plat::RegSetValue(key, nullptr, plat::kRegSz, value.c_str(),
                                static_cast<std::uint32_t>(value.size() + 1)),
              plat::kErrorSuccess);
    plat::RegCloseKey(&key);
    // Fixes the mode whatever the umask is; a store that its group or others may write to is
    // refused.
    ASSERT_EQ(chmod(Store().c_str(), 0644), 0);
  }
  static std::string Store() { return plat::RegistryStorePath(plat::RegRoot::kClassesRoot); }

  std::string folder_, reader_;
  apps::HelpLaunchHooks hooks_;
  // An errno value for the start hook to report; 0 means that the start succeeds.
  int startError_ = 0;
  std::vector<std::vector<std::string>> started_;
};

TEST_F(OptionsHelpTest, StartsTheReaderWithTheProgramsHelpFile) {
  Register("\"" + reader_ + "\"");
  Boxes boxes;
  EXPECT_TRUE(OpenOptionsHelp(hooks_));
  ASSERT_EQ(started_.size(), 1u);
  // The stored path is in quotes, but the first argument must come without them.
  EXPECT_EQ(started_[0], (std::vector<std::string>{
                             reader_, "/n", plat::ProgramDirectory() + "/Help/QBXOptions.pdf"}));
  EXPECT_EQ(boxes.presenter->Count(), 0u);
}

TEST_F(OptionsHelpTest, FailuresShowTheProgramsTexts) {
  const std::string help = OptionsHelpFile();
  // One recorder spans both failures, so the texts are compared in the order in which they happen.
  Boxes boxes;
  // No key at all.
  EXPECT_FALSE(OpenOptionsHelp(hooks_));
  // A reader that does not start.
  Register(reader_);
  startError_ = ENOENT;
  EXPECT_FALSE(OpenOptionsHelp(hooks_));
  EXPECT_THAT(boxes.TextsSeen(),
              ::testing::ElementsAre(
                  "Unable to open Adobe Acrobat registry key.  Adobe Acrobat is required for use "
                  "of the help feature.  System Message=[The system cannot find the file "
                  "specified.]",
                  "Adobe Acrobat reader exists, however unable to open file " + help +
                      ". System Message=[" + std::strerror(ENOENT) + "]"));
  for (const auto& r : boxes.presenter->Requests()) EXPECT_EQ(r.caption, kQbxOptionsTitle);
}

// Run as root (as the program is), "another user" is anyone but root.
TEST_F(OptionsHelpTest, AStoreOrReaderOthersMayChangeStartsNothing) {
  struct Case {
    const char* what;
    std::function<int(OptionsHelpTest&)> spoil;
    bool needsRoot;
  };
  // Each row changes one thing from a good state: 0646 and 0757 add write permission for others,
  // 0664 and 0775 add it for the group. The owner rows give the item to a user id that is not
  // root.
  const Case cases[] = {
      {"store writable by others", [](OptionsHelpTest&) { return chmod(Store().c_str(), 0646); },
       false},
      {"store writable by its group", [](OptionsHelpTest&) { return chmod(Store().c_str(), 0664); },
       false},
      {"reader writable by others",
       [](OptionsHelpTest& t) { return chmod(t.reader_.c_str(), 0757); }, false},
      {"reader's folder writable by its group",
       [](OptionsHelpTest& t) { return chmod(t.folder_.c_str(), 0775); }, false},
      {"store owned by another user",
       [](OptionsHelpTest&) { return chown(Store().c_str(), 65534, 65534); }, true},
      {"reader owned by another user",
       [](OptionsHelpTest& t) { return chown(t.reader_.c_str(), 65534, 65534); }, true},
      {"reader's folder owned by another user",
       [](OptionsHelpTest& t) { return chown(t.folder_.c_str(), 65534, 65534); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needsRoot && geteuid() != 0) continue;  // only root can give files away
    Register(reader_);
    // The reader and its folder outlive a row, so the mode and owner left by the previous row are
    // undone first. Otherwise a row could pass because of an earlier fault.
    ASSERT_EQ(chmod(reader_.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
    ASSERT_EQ(chown(reader_.c_str(), geteuid(), getegid()), 0);
    ASSERT_EQ(chown(folder_.c_str(), geteuid(), getegid()), 0);
    // A change that did not take effect would leave a good state and test nothing, so the row
    // stops here.
    ASSERT_EQ(c.spoil(*this), 0);
    started_.clear();
    Boxes boxes;
    EXPECT_FALSE(OpenOptionsHelp(hooks_));
    EXPECT_TRUE(started_.empty());
    EXPECT_THAT(boxes.TextsSeen(), ::testing::ElementsAre(kDenied));
    // Lets Register create a new store for the next row, with the right owner and mode.
    std::remove(Store().c_str());
  }
}

}  // namespace
}  // namespace qbx::config
