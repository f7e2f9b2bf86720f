/*
 * Checks the launcher that looks up a reader program in the classes-root registry store, decides
 * whether it may run, and starts it on a help file. The fixture makes the reader, writes the store
 * and supplies a start hook that records the argument list instead of running anything, so a
 * launch is mostly judged by its returned texts and by what the hook saw. Within a test, files and
 * modes are arranged first and the launch follows. Passes of a loop share one Windows directory
 * and one record, so what a pass leaves behind is reset or kept under a name of its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qbx/apps/help_launcher.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/trust_layouts.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::apps {
namespace {

// A reader program in a folder of its own below the test's Windows directory,
// registered as the help reader unless the case says otherwise.
class HelpLauncher : public ::testing::Test {
 public:
  // The mkdir must succeed, so the Windows directory may not already hold a "reader" folder when a
  // test begins. The reader's name contains a space, which makes a path split at blanks show up as
  // a wrong first argument.
  void SetUp() override {
    folder_ = plat::JoinPath(plat::WindowsDirectory(), "reader");
    ASSERT_EQ(mkdir(folder_.c_str(), 0755), 0);
    reader_ = plat::JoinPath(folder_, "pdf reader");
    // The temporary stream closes at the end of this statement, so the script is on disk before
    // its mode is set.
    std::ofstream(reader_) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(reader_.c_str(), 0755), 0);
    hooks_.start = [this](const plat::TrustedFile& program, const std::vector<std::string>& argv) {
      EXPECT_TRUE(program.Trusted());
      // The arguments are recorded before the outcome is chosen, so a start that is told to fail
      // still leaves an entry.
      started_.push_back(argv);
      plat::ProcessStartResult r;
      r.started = startError_ == 0;
      r.error = startError_;
      return r;
    };
  }

  // Writes the reader's entry; nullopt leaves the key in place without a default value, which
  // fails at reading rather than at opening. A failed ASSERT here ends only this helper, and the
  // calling test goes on.
  void Register(const std::optional<std::string>& value) {
    plat::RegKey key;
    ASSERT_EQ(plat::RegOpenKey(plat::RegRoot::kClassesRoot, kHelpReaderKey, plat::RegAccess::kWrite,
                               &key),
              plat::kErrorSuccess);
    if (value) {
      // The stored size counts the terminating NUL: "AcroRd32.exe" has 12 characters and is
      // written as 13 bytes.
      ASSERT_EQ(plat::RegSetValue(key, nullptr, plat::kRegSz, value->c_str(),
                                  static_cast<std::uint32_t>(value->size() + 1)),
                plat::kErrorSuccess);
    }
    plat::RegCloseKey(&key);
    // A store its group can write is refused, so the mode is set outright instead of being left to
    // the umask. Cases that want another mode must change it after this call.
    ASSERT_EQ(chmod(plat::RegistryStorePath(plat::RegRoot::kClassesRoot).c_str(), 0644), 0);
  }

  std::string folder_;
  std::string reader_;
  HelpLaunchHooks hooks_;
  // Zero lets the hook report a start; any other value is returned as the errno of a failed one.
  int startError_ = 0;
  // One argument list per hook call: the program at index 0, "/n" at 1 and the help file at 2.
  std::vector<std::vector<std::string>> started_;
};

TEST_F(HelpLauncher, StartsTheRegisteredReaderWithSlashNAndTheHelpFile) {
  // The path is stored bare and then in double quotes; both must give the same first argument,
  // without the quotes.
  for (const std::string& stored : {reader_, "\"" + reader_ + "\""}) {
    SCOPED_TRACE(stored);
    started_.clear();
    Register(stored);
    const HelpLaunchResult r = LaunchHelpReader("/opt/qbx/bin/Help/VHDiagnostics.pdf", hooks_);
    EXPECT_TRUE(r.started);
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0],
              (std::vector<std::string>{reader_, "/n", "/opt/qbx/bin/Help/VHDiagnostics.pdf"}));
  }
}

// Without a start hook the reader really runs, from the descriptor it was
// checked on, with "/n" and the help file as its arguments.
TEST_F(HelpLauncher, TheCheckedReaderRuns) {
  const std::string out = plat::JoinPath(folder_, "args");
  // The script writes to a temporary name and renames it, so once the final name exists its
  // content is complete. The printf format repeats for each argument, which gives
  // "/n|/h/VHDiagnostics.pdf|" and would reveal an extra or a split argument.
  qbx::testing::WriteFile(reader_, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + out + ".tmp'\nmv '" +
                                       out + ".tmp' '" + out + "'\n");
  Register(reader_);
  const HelpLaunchResult r = LaunchHelpReader("/h/VHDiagnostics.pdf");
  ASSERT_TRUE(r.started) << r.failureText << " " << r.systemText;
  // The launch may return before the script has finished, so the test polls for the output file.
  EXPECT_TRUE(qbx::testing::Eventually([&] { return access(out.c_str(), F_OK) == 0; },
                                       std::chrono::seconds(20)));
  EXPECT_EQ(qbx::testing::ReadFile(out), "/n|/h/VHDiagnostics.pdf|");
}

// Every failure names the program's text and the system's, and starts nothing.
TEST_F(HelpLauncher, FailuresGiveThePartTextsAndStartNothing) {
  struct Case {
    const char* name;
    std::function<void(HelpLauncher&)> arrange;
    const char* failure;
    std::string system;
  };
  // The cases follow the stages of a launch: opening the key, reading its value, starting the
  // program. A reader or folder that others can write reports the same text as a key that cannot
  // be opened, with access denied as the system's part.
  const std::vector<Case> cases = {
      {"no key", [](HelpLauncher&) {}, kHelpKeyOpenFailed,
       "The system cannot find the file specified."},
      {"key without a default value", [](HelpLauncher& t) { t.Register(std::nullopt); },
       kHelpKeyReadFailed, "The system cannot find the file specified."},
      {"value longer than the buffer",
       [](HelpLauncher& t) { t.Register("/" + std::string(1200, 'x')); }, kHelpKeyReadFailed,
       "More data is available."},
      {"store writable by its group",
       [](HelpLauncher& t) {
         // Register comes first because it sets the store back to 0644 and would undo the group's
         // write bit.
         t.Register(t.reader_);
         chmod(plat::RegistryStorePath(plat::RegRoot::kClassesRoot).c_str(), 0664);
       },
       kHelpKeyOpenFailed, "Access is denied."},
      {"reader writable by others",
       [](HelpLauncher& t) {
         t.Register(t.reader_);
         chmod(t.reader_.c_str(), 0757);
       },
       kHelpKeyOpenFailed, "Access is denied."},
      {"reader's folder writable by others",
       [](HelpLauncher& t) {
         t.Register(t.reader_);
         chmod(t.folder_.c_str(), 0777);
       },
       kHelpKeyOpenFailed, "Access is denied."},
      {"a name without a folder", [](HelpLauncher& t) { t.Register("AcroRd32.exe"); },
       kHelpKeyOpenFailed, "Access is denied."},
      {"reader does not start",
       [](HelpLauncher& t) {
         t.Register(t.reader_);
         // The registered file exists and passes its checks; only the hook reports this error, so
         // the system text must come from the start result.
         t.startError_ = ENOENT;
       },
       kHelpStartFailed, std::strerror(ENOENT)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh arrangement per case.
    std::remove(plat::RegistryStorePath(plat::RegRoot::kClassesRoot).c_str());
    // Undoes the modes that earlier cases loosened; otherwise a later case would be refused for
    // the wrong reason.
    chmod(reader_.c_str(), 0755);
    chmod(folder_.c_str(), 0755);
    startError_ = 0;
    started_.clear();
    c.arrange(*this);
    const HelpLaunchResult r = LaunchHelpReader("/h/VHDiagnostics.pdf", hooks_);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.failureText, c.failure);
    EXPECT_EQ(r.systemText, c.system);
    // The hook has already recorded the attempt when it reports a failed start, so the record is
    // empty only for failures before that stage.
    if (std::string(c.failure) != kHelpStartFailed) {
      EXPECT_TRUE(started_.empty());
    }
  }
}

// A store that is a FIFO, a device or huge would freeze the Help button or
// take the memory: it is refused at once, as a key that cannot be opened.
TEST_F(HelpLauncher, AStoreThatIsNoSmallRegularFileIsRefusedAtOnce) {
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kClassesRoot);
  // Register has not run in this test, so the store's parent folder is made here; cutting the path
  // at its last slash gives that folder.
  ASSERT_EQ(mkdir(store.substr(0, store.rfind('/')).c_str(), 0755), 0);
  for (const auto& c : qbx::testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(qbx::testing::MakeUnusableFile(c.kind, store, "REGEDIT4\r\n"));
    const bool inTime = qbx::testing::EndsWithin(std::chrono::seconds(20), store, [&] {
      const HelpLaunchResult r = LaunchHelpReader("/h/VHDiagnostics.pdf", hooks_);
      EXPECT_FALSE(r.started);
      EXPECT_EQ(r.failureText, kHelpKeyOpenFailed);
      EXPECT_EQ(r.systemText, "Access is denied.");
    });
    EXPECT_TRUE(inTime) << "the help command took more than 20 s";
    EXPECT_TRUE(started_.empty());
    // Clears the path so that the next kind of file can be made under the same name.
    std::remove(store.c_str());
  }
}

// Resolves links in a path. With a null buffer realpath allocates the result, which is why free is
// the deleter; when it fails the path is returned unchanged.
std::string RealPathOf(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? real.get() : path;
}

// Every layout of the reader, its folders and the links on its way: a reader
// starts, by its real path, only when no other user could have changed it or
// anything on its way; otherwise nothing starts.
TEST_F(HelpLauncher, OnlyAReaderNoOtherUserCouldHaveChangedStarts) {
  int n = 0;
  for (const qbx::testing::TrustLayout& layout : qbx::testing::TrustLayouts()) {
    SCOPED_TRACE(layout.what);
    if (layout.needsRoot && geteuid() != 0) continue;  // only root can give files away
    // Each layout gets a folder of its own, l0, l1 and so on, so links and modes from one cannot
    // affect the next. Skipped layouts use up no number.
    const std::string base = plat::JoinPath(plat::WindowsDirectory(), "l" + std::to_string(n++));
    qbx::testing::MakeTrustLayoutFile(base, "#!/bin/sh\n", 0755);
    // The arrangement returns the name to register, which need not be the file's real path; an
    // empty name means it could not be set up.
    const std::string name = layout.arrange(base);
    ASSERT_FALSE(name.empty());
    Register(name);
    started_.clear();
    const HelpLaunchResult r = LaunchHelpReader("/h/VHDiagnostics.pdf", hooks_);
    if (layout.trusted) {
      EXPECT_TRUE(r.started) << r.failureText;
      ASSERT_EQ(started_.size(), 1u);
      // The first argument is compared with the resolved path, not with the registered name, so a
      // reader reached through a link must be started by its target.
      EXPECT_EQ(started_[0][0], RealPathOf(base + "/a/b/file"));
    } else {
      EXPECT_FALSE(r.started);
      EXPECT_EQ(r.failureText, kHelpKeyOpenFailed);
      EXPECT_EQ(r.systemText, "Access is denied.");
      EXPECT_TRUE(started_.empty());
    }
  }
}

// The store that names the reader is held to the same rule.
TEST_F(HelpLauncher, AStoreNoOtherUserCouldHaveChangedIsNeeded) {
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kClassesRoot);
  const std::string registry = store.substr(0, store.rfind('/'));
  const std::string windir = plat::WindowsDirectory();
  struct Case {
    const char* what;
    // Runs after Register, since it changes or moves a store that must already exist.
    std::function<void()> spoil;
  };
  const Case cases[] = {
      {"the registry folder writable by others", [&] { chmod(registry.c_str(), 0777); }},
      {"the Windows directory writable by others", [&] { chmod(windir.c_str(), 0777); }},
      {"the store a link into a folder writable by others",
       [&] {
         const std::string open = windir + "/open";
         mkdir(open.c_str(), 0777);
         // The umask can take bits away from mkdir's mode, for example 0777 to 0755 under 022, so
         // chmod sets them again.
         chmod(open.c_str(), 0777);
         rename(store.c_str(), (open + "/store.reg").c_str());
         symlink((open + "/store.reg").c_str(), store.c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Register(reader_);
    // The Windows directory is not made by this test, so its mode is noted before the spoiling and
    // put back afterwards.
    struct stat before {};
    ASSERT_EQ(stat(windir.c_str(), &before), 0);
    c.spoil();
    started_.clear();
    const HelpLaunchResult r = LaunchHelpReader("/h/VHDiagnostics.pdf", hooks_);
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.systemText, "Access is denied.");
    EXPECT_TRUE(started_.empty());
    // The mask drops the file type and keeps the permission bits: 040755 becomes 0755.
    chmod(windir.c_str(), before.st_mode & 07777);
    chmod(registry.c_str(), 0755);
    // When the store is a link this removes the link itself, so the next Register does not write
    // through it.
    std::remove(store.c_str());
  }
}

TEST_F(HelpLauncher, AStoreOfAnotherUserStartsNothing) {
  // Without root the test returns early and counts as passed.
  if (geteuid() != 0) return;  // only root can give a file away
  Register(reader_);
  // Content and mode stay as Register left them, so the owner alone causes the refusal.
  ASSERT_EQ(chown(plat::RegistryStorePath(plat::RegRoot::kClassesRoot).c_str(),
                  qbx::testing::kOtherUser, qbx::testing::kOtherUser),
            0);
  const HelpLaunchResult r = LaunchHelpReader("/h/VHDiagnostics.pdf", hooks_);
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.failureText, kHelpKeyOpenFailed);
  EXPECT_TRUE(started_.empty());
}

TEST_F(HelpLauncher, HelpCommandShowsTheSystemErrorBoxThenTheStatusLine) {
  auto presenter = std::make_shared<testing::ScriptedPresenter>();
  testing::ScopedPresenter scope(presenter);
  std::vector<std::string> status;
  // Nothing is registered yet, so the command fails at opening the key. The box carries both
  // texts, while the status line gets only the program's own.
  EXPECT_FALSE(RunHelpCommand(
      "VHDiagnostics.pdf", "Program Title", [&](const std::string& s) { status.push_back(s); },
      hooks_));
  ASSERT_EQ(presenter->Count(), 1u);
  const plat::MessageBoxRequest box = presenter->Requests()[0];
  EXPECT_EQ(box.caption, "Program Title");
  EXPECT_EQ(box.text, std::string(kHelpKeyOpenFailed) +
                          "\n\nSystem Message=[The system cannot find the file specified.]");
  EXPECT_EQ(box.type, plat::kMbOk);
  EXPECT_EQ(status, std::vector<std::string>{kHelpKeyOpenFailed});

  Register(reader_);
  // With the reader registered the same command succeeds, here without a status callback.
  EXPECT_TRUE(RunHelpCommand("VHDiagnostics.pdf", "Program Title", nullptr, hooks_));
  ASSERT_EQ(started_.size(), 1u);
  // The command takes a bare file name and must hand the reader an absolute path inside the Help
  // folder.
  EXPECT_EQ(started_[0][2], HelpFilePath("VHDiagnostics.pdf"));
  EXPECT_NE(started_[0][2].find("/Help/VHDiagnostics.pdf"), std::string::npos);
  EXPECT_EQ(started_[0][2].front(), '/');
}

}  // namespace
}  // namespace qbx::apps
