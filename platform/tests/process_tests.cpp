/*
 * Checks StartProcess by launching real programs and looking at what they leave behind: files,
 * argument lists, open descriptors and process states. A start is reported while the child may
 * still be running, so tests poll with Eventually, or through OutputOf, before they read a result.
 * The helper program named by QBX_PROCESS_HELPER writes down what it received. Failed starts are
 * expected to come back as errno values in the result, not as a child that dies later.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/paths.h"
#include "qbx/platform/process.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::plat {
namespace {

using namespace std::chrono_literals;
using qbx::testing::ReadFile;
using qbx::testing::TestWindowsDirectory;

using qbx::testing::Eventually;

// Processes start and end at the pace of a loaded machine.
constexpr auto kProcessLimit = 20s;

// True once the process is gone for good: not running and not left as a zombie.
bool Gone(long pid) {
  // Signal 0 sends nothing and merely looks the process up. A zombie is still found, and an error
  // other than ESRCH, such as EPERM, means that the process exists.
  return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// True once the process has ended, reaped or not.
bool Ended(long pid) {
  if (Gone(pid)) return true;
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // In this file the state letter follows the program name, which stands in parentheses and may
  // contain some itself, hence the search from the end. "(my) prog) Z" is still read as a zombie.
  const auto paren = stat.rfind(')');
  // No parenthesis means no state could be read, for instance because the process was reaped just
  // after the check above. The answer is then false, and the next poll finds it gone.
  return paren != std::string::npos && stat.compare(paren, 3, ") Z") == 0;
}

// Waits for the child's end and returns what it wrote to file.
std::string OutputOf(const ProcessStartResult& r, const std::string& file) {
  // The file is complete only after the child has ended, so reading must wait for that.
  EXPECT_TRUE(Eventually([&] { return Ended(r.pid); }, kProcessLimit));
  return ReadFile(file);
}

// Turns "/tmp/a" into "C:\tmp\a", a path that StartProcess has to translate back.
std::string WindowsStyle(const std::string& path) {
  std::string s = "C:" + path;
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

TEST(ProcessStart, StartsProgramByPathOrFromPath) {
  // The two rounds write to different files, so the second cannot pass on what the first one made.
  for (const char* program : {"/usr/bin/touch", "touch"}) {
    const std::string file = JoinPath(
        TestWindowsDirectory(), std::string("made-by-") + (program[0] == '/' ? "path" : "name"));
    const ProcessStartResult r = StartProcess({program, file});
    ASSERT_TRUE(r.started) << program << ": " << r.error;
    EXPECT_EQ(r.error, 0);
    EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(file); }, kProcessLimit))
        << program;
  }
}

TEST(ProcessStart, ArgumentsArriveUnchanged) {
  const std::string file = JoinPath(TestWindowsDirectory(), "args");
  // Arguments that a shell or a joined command line would split, expand, unquote or drop, the
  // empty one among them.
  const std::vector<std::string> args = {
      "two words",   "\"quoted\"", "it's", "back\\slash\\", "",          "  padded  ",
      "-x",          "$HOME",      "*",    "a;b|c&d",       "tab\there", "line\nbreak",
      "caf\xc3\xa9",
  };
  std::vector<std::string> argv = {QBX_PROCESS_HELPER, "write-args", file};
  argv.insert(argv.end(), args.begin(), args.end());
  const ProcessStartResult r = StartProcess(argv);
  ASSERT_TRUE(r.started) << r.error;
  std::string expected;
  // A zero byte closes each argument, which keeps empty arguments and those with line breaks
  // countable in the output.
  for (const std::string& a : args) expected += a + '\0';
  EXPECT_EQ(OutputOf(r, file), expected);
}

TEST(ProcessStart, WindowsStyleProgramAndWorkingFolder) {
  const std::string work = JoinPath(TestWindowsDirectory(), "Work Dir");
  std::filesystem::create_directories(work);
  // The ".exe" the system writes falls away; the relative output file lands in
  // the working folder.
  const ProcessStartResult r = StartProcess(
      {WindowsStyle(QBX_PROCESS_HELPER) + ".exe", "write-args", "out", "x"}, WindowsStyle(work));
  ASSERT_TRUE(r.started) << r.error;
  // The zero is added as a character because the literal "x\0" would be cut at its first zero when
  // made into a string.
  EXPECT_EQ(OutputOf(r, JoinPath(work, "out")), std::string("x") + '\0');
}

TEST(ProcessStart, FailureIsReported) {
  const std::string dir = TestWindowsDirectory();
  const std::string notExecutable = JoinPath(dir, "plain.txt");
  qbx::testing::WriteFile(notExecutable, "#!/bin/sh\nexit 0\n");
  chmod(notExecutable.c_str(), 0644);
  struct Case {
    std::vector<std::string> argv;
    std::string workingDir;
    int error;
  };
  // The errors tell the causes apart: a file without execute permission gives EACCES, also for
  // root, while a missing working folder gives ENOENT although the program exists. An empty argv
  // and an empty program name are refused as EINVAL.
  const Case cases[] = {
      {{JoinPath(dir, "missing")}, "", ENOENT},
      {{"qbx-no-such-program-anywhere"}, "", ENOENT},
      {{"qbx-no-such-program-anywhere.exe"}, "", ENOENT},
      {{notExecutable}, "", EACCES},
      {{"/usr/bin/touch", "x"}, JoinPath(dir, "no-such-folder"), ENOENT},
      {{}, "", EINVAL},
      {{""}, "", EINVAL},
  };
  for (const Case& c : cases) {
    const std::string what = c.argv.empty() ? "(no argv)" : c.argv[0];
    const ProcessStartResult r = StartProcess(c.argv, c.workingDir);
    EXPECT_FALSE(r.started) << what;
    EXPECT_EQ(r.error, c.error) << what;
  }
}

TEST(ProcessStart, ChildInheritsNoDescriptorsBeyondStandardOnes) {
  // Opened without close-on-exec, as a careless library might.
  const int leaky = open("/dev/null", O_RDONLY);
  // Must lie above the standard three, or a leak could not be told from them in the child's list.
  ASSERT_GE(leaky, 3);
  const std::string file = JoinPath(TestWindowsDirectory(), "fds");
  const ProcessStartResult r = StartProcess({QBX_PROCESS_HELPER, "list-fds", file});
  ASSERT_TRUE(r.started) << r.error;
  std::istringstream in(OutputOf(r, file));
  close(leaky);
  std::set<int> fds;
  for (int fd; in >> fd;) fds.insert(fd);
  EXPECT_FALSE(fds.empty()) << "the child wrote no list";
  for (int fd : fds) EXPECT_LE(fd, 2) << "descriptor " << fd << " leaked into the child";
}

// A program started from the descriptor it was checked on runs as checked,
// whatever its name was made to mean after: a script (read by its interpreter
// through descriptor 3) and a compiled program alike.
TEST(ProcessStart, AProgramStartedFromItsDescriptorIsTheFileThatWasOpened) {
  const std::string dir = TestWindowsDirectory();
  const std::string script = JoinPath(dir, "updater");
  const std::string out = JoinPath(dir, "ran");
  qbx::testing::WriteFile(script, "#!/bin/sh\necho checked \"$1\" > \"$2\"\n");
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  // The descriptor stays with the file opened here; the rename below changes which file the name
  // leads to, not what the descriptor refers to.
  const int scriptFd = open(script.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(scriptFd, 0);
  // Swapped by rename after the check, as another user could have done.
  const std::string swapped = script + ".new";
  qbx::testing::WriteFile(swapped, "#!/bin/sh\necho swapped > \"$2\"\n");
  ASSERT_EQ(chmod(swapped.c_str(), 0755), 0);
  ASSERT_EQ(rename(swapped.c_str(), script.c_str()), 0);

  ProcessStartOptions options;
  options.programFd = scriptFd;
  // The path passed as argv[0] leads to the swapped script by now, so "checked" in the output can
  // only have come through the descriptor.
  ProcessStartResult r = StartProcess({script, "one arg", out}, "", options);
  close(scriptFd);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(OutputOf(r, out), "checked one arg\n");

  const int helperFd = open(QBX_PROCESS_HELPER, O_RDONLY | O_CLOEXEC);
  ASSERT_GE(helperFd, 0);
  const std::string fdsFile = JoinPath(dir, "fds");
  options.programFd = helperFd;
  // A name that does not exist shows that the program is not looked up by argv[0] when a
  // descriptor is given.
  r = StartProcess({"/no/such/name", "list-fds", fdsFile}, "", options);
  close(helperFd);
  ASSERT_TRUE(r.started) << r.error;
  std::istringstream in(OutputOf(r, fdsFile));
  std::set<int> fds;
  for (int fd; in >> fd;) fds.insert(fd);
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2, 3})) << "only its own program beyond the standard ones";

  options.programFd = 1000;  // not open
  EXPECT_EQ(StartProcess({script}, "", options).error, EBADF);
}

TEST(ProcessStart, RunAsStartsNormally) {
  const std::string file = JoinPath(TestWindowsDirectory(), "runas");
  ProcessStartOptions options;
  // Asking for administrator rights must neither block the start nor turn it into a failure; the
  // program runs and makes its file.
  options.runAsAdministrator = true;
  const ProcessStartResult r = StartProcess({"/usr/bin/touch", file}, "", options);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_TRUE(Eventually([&] { return std::filesystem::exists(file); }, kProcessLimit));
}

TEST(ProcessStart, EndedChildIsReaped) {
  const ProcessStartResult r = StartProcess({"/bin/true"});
  ASSERT_TRUE(r.started) << r.error;
  ASSERT_GT(r.pid, 0);
  // Gone rather than Ended, because a zombie would satisfy Ended. The test does not wait for the
  // child itself, so the reaping has to come from the platform code.
  EXPECT_TRUE(Eventually([&] { return Gone(r.pid); }, kProcessLimit)) << "left behind as a zombie";
}

}  // namespace
}  // namespace qbx::plat
