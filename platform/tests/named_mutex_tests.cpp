/*
 * Checks NamedMutex, which gives one owner at a time to a name by means of a lock file in the lock
 * folder. The tests follow a name from its mapping to a file name, through the making and vetting
 * of folder and file, to Acquire, Release, moves and destruction. Exclusion is tried between
 * objects, between threads and, with LockHolder running a helper program, between processes. The
 * tests share names such as Global\USBQBX and rely on each owner being released or destroyed
 * before the next test asks.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "qbx/platform/clock.h"
#include "qbx/platform/named_mutex.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"

// Handed to posix_spawn so that the helper sees the same environment, WINDIR included, and
// therefore looks for its lock files in the same folder.
extern char** environ;

namespace qbx::plat {
namespace {

using namespace std::chrono_literals;

TEST(NamedMutexName, MapsToOneSafeFileName) {
  struct Case {
    const char* name;
    const char* file;
  };
  // The Global prefix is matched in any case and dropped, while a name with no prefix counts as
  // Local. Characters that could leave the folder or be ambiguous become % and their hex code, so
  // '.' (0x2E) turns into %2E. The percent sign is itself escaped, as %25, which keeps a name that
  // already contains "%2E" apart from one with a dot.
  const Case cases[] = {
      {"Global\\USBQBX", "qbx-USBQBX.lock"},
      {"global\\USBQBX", "qbx-USBQBX.lock"},
      {"Local\\USBQBX", "qbx-local.USBQBX.lock"},
      {"USBQBX", "qbx-local.USBQBX.lock"},
      {"Global\\..", "qbx-%2E%2E.lock"},
      {"Global\\../../etc/passwd", "qbx-%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.lock"},
      {"Global\\a\\b c%", "qbx-a%5Cb%20c%25.lock"},
      // Must not meet the Local namespace's "qbx-local.X".
      {"Global\\local.X", "qbx-local%2EX.lock"},
  };
  for (const Case& c : cases) EXPECT_EQ(NamedMutexFileName(c.name), c.file) << c.name;
}

TEST(NamedMutexName, LongNamesStayShortAndDistinct) {
  // The two names differ in their last character alone, so merely cutting them to length would
  // make two mutexes share a file. At 300 characters they are also past the 255 bytes that common
  // Linux file systems allow for a file name.
  const std::string base = "Global\\" + std::string(300, 'x');
  const std::string a = NamedMutexFileName(base + "a");
  const std::string b = NamedMutexFileName(base + "b");
  EXPECT_LT(a.size(), 200u);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find('/'), std::string::npos);
}

TEST(NamedMutex, MakesLockFolderAndFile) {
  const std::string dir = JoinPath(qbx::testing::TestWindowsDirectory(), "lock");
  ASSERT_FALSE(std::filesystem::exists(dir));
  NamedMutex m("Global\\USBQBX");
  EXPECT_EQ(m.LockFilePath(), JoinPath(dir, "qbx-USBQBX.lock"));
  ASSERT_EQ(m.Acquire(0), NamedMutexWait::kAcquired);
  EXPECT_TRUE(m.IsHeld());
  EXPECT_TRUE(std::filesystem::exists(m.LockFilePath()));
}

TEST(NamedMutex, FailsWhenLockFolderCannotBeMade) {
  // A file where the folder should be.
  qbx::testing::WriteFile(JoinPath(qbx::testing::TestWindowsDirectory(), "lock"), "x");
  // Constructing the mutex reports nothing; the failure shows in Acquire, which leaves the reason
  // in Error().
  NamedMutex m("Global\\USBQBX");
  EXPECT_EQ(m.Acquire(0), NamedMutexWait::kFailed);
  EXPECT_NE(m.Error(), 0);
  EXPECT_FALSE(m.IsHeld());
}

// Another user may have planted something where a lock file goes: a link to a
// file of root's, a FIFO, a second name of another file, a file of their own.
// None is taken, and what a link points at is neither changed nor made.
TEST(NamedMutex, RefusesALockFileThatIsNotAPlainFileOfOurs) {
  const std::string win = qbx::testing::TestWindowsDirectory();
  const std::string target = JoinPath(win, "precious");
  const std::string missing = JoinPath(win, "made-through-a-link");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> plant;
    // Giving a file to another user takes root's rights, so such a row is passed over when the
    // tests run as anyone else.
    bool rootOnly;
  };
  const Case cases[] = {
      {"a link to a file", [&](const std::string& p) { symlink(target.c_str(), p.c_str()); },
       false},
      {"a dangling link", [&](const std::string& p) { symlink(missing.c_str(), p.c_str()); },
       false},
      {"a second name of a file", [&](const std::string& p) { link(target.c_str(), p.c_str()); },
       false},
      {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0666); }, false},
      {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0755); }, false},
      {"another user's file",
       [](const std::string& p) {
         qbx::testing::WriteFile(p, "");
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.rootOnly && geteuid() != 0) continue;
    // Written anew for each row with a known text and mode 0600, so that a write, a truncation or
    // a chmod that went through a planted link shows up below.
    qbx::testing::WriteFile(target, "keep");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    // The mutex comes first because it knows the path at which to plant. The folder is made by
    // hand, since Acquire has not run yet to make it.
    NamedMutex m("Global\\USBQBX");
    std::filesystem::create_directories(JoinPath(win, "lock"));
    c.plant(m.LockFilePath());
    EXPECT_EQ(m.Acquire(0), NamedMutexWait::kFailed);
    EXPECT_NE(m.Error(), 0);
    EXPECT_FALSE(m.IsHeld());
    EXPECT_EQ(qbx::testing::ReadFile(target), "keep");
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Opening a dangling link with plain O_CREAT would create the file it points at, so its
    // absence shows that the link was not followed.
    EXPECT_FALSE(std::filesystem::exists(missing));
    // remove_all because the planted thing may be a folder. On a link it removes the link itself,
    // not the target.
    std::filesystem::remove_all(m.LockFilePath());
    std::filesystem::remove(target);
  }
}

// The lock folder is made 0755 whatever the umask; a link in its place or a
// folder of another user is refused; a folder of ours open to everyone is closed.
TEST(NamedMutex, LockFolderIsOnlyOursToWriteInto) {
  const std::string win = qbx::testing::TestWindowsDirectory();
  const std::string dir = JoinPath(win, "lock");
  const std::string elsewhere = JoinPath(win, "elsewhere");
  // lstat looks at the entry itself, so a link in place of the folder would not pass with the mode
  // of what it points at.
  auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(lstat(dir.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  {
    // With a umask of 0 a folder gets exactly the mode asked for, so a careless 0777 would show.
    // The umask belongs to the whole process and is put back before any check.
    const mode_t old = umask(0);
    NamedMutex m("Global\\USBQBX");
    EXPECT_EQ(m.Acquire(0), NamedMutexWait::kAcquired);
    umask(old);
    EXPECT_EQ(mode(), 0755u);
    std::filesystem::remove_all(dir);
  }
  {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
    NamedMutex m("Global\\USBQBX");
    EXPECT_EQ(m.Acquire(0), NamedMutexWait::kAcquired);
    // Of 01777 the write bits of group and others (022) are taken away; the sticky bit stays,
    // which leaves 01755.
    EXPECT_EQ(mode(), 01755u);
    std::filesystem::remove_all(dir);
  }
  {
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
    NamedMutex m("Global\\USBQBX");
    EXPECT_EQ(m.Acquire(0), NamedMutexWait::kFailed) << "a link in place of the folder";
    // An empty folder behind the link shows that no lock file was made through it.
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
    std::filesystem::remove(dir);
  }
  if (geteuid() == 0) {
    std::filesystem::create_directories(dir);
    ASSERT_EQ(chown(dir.c_str(), 65534, 65534), 0);
    NamedMutex m("Global\\USBQBX");
    EXPECT_EQ(m.Acquire(0), NamedMutexWait::kFailed) << "another user's folder";
    EXPECT_TRUE(std::filesystem::is_empty(dir));
  }
}

TEST(NamedMutex, SecondOwnerInProcessIsRefusedUntilReleased) {
  NamedMutex first("Global\\USBQBX");
  NamedMutex second("Global\\USBQBX");
  NamedMutex other("Global\\Other");
  ASSERT_EQ(first.Acquire(0), NamedMutexWait::kAcquired);
  // Asking again is not counted: first has acquired twice by now, yet the one Release further down
  // is enough to let the waiter in.
  EXPECT_EQ(first.Acquire(0), NamedMutexWait::kAcquired) << "the holder asking again keeps it";
  EXPECT_EQ(other.Acquire(0), NamedMutexWait::kAcquired) << "names are independent";

  EXPECT_EQ(second.Acquire(0), NamedMutexWait::kTimeout);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.Acquire(60), NamedMutexWait::kTimeout);
  // A little under the 60 ms asked for, to leave room for rounding in the wait.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 55ms);
  NamedMutexWait fromThread{};
  std::thread([&] { fromThread = NamedMutex("Global\\USBQBX").Acquire(0); }).join();
  EXPECT_EQ(fromThread, NamedMutexWait::kTimeout) << "another thread is refused as well";

  // A waiter gets the name once the holder lets go.
  std::atomic<bool> acquired{false};
  std::thread waiter([&] { acquired = second.Acquire(20000) == NamedMutexWait::kAcquired; });
  // Gives the waiter time to start waiting. The outcome does not depend on it: a waiter that comes
  // late finds the name free and acquires it as well.
  std::this_thread::sleep_for(20ms);
  first.Release();
  waiter.join();
  EXPECT_TRUE(acquired);
  EXPECT_FALSE(first.IsHeld());
  // The thread that acquired through second has ended, but the name is still taken. Ownership
  // belongs to the object, not to the thread.
  EXPECT_EQ(first.Acquire(0), NamedMutexWait::kTimeout);
}

TEST(NamedMutex, DestructorAndMoveHandOverOwnership) {
  {
    NamedMutex a("Global\\USBQBX");
    ASSERT_EQ(a.Acquire(0), NamedMutexWait::kAcquired);
    NamedMutex b = std::move(a);
    EXPECT_TRUE(b.IsHeld());
    NamedMutex c("Global\\Other");
    // c was made for another name. Move assignment takes over the name together with the lock, so
    // it is USBQBX that must still be refused below.
    c = std::move(b);
    EXPECT_TRUE(c.IsHeld());
    EXPECT_EQ(NamedMutex("Global\\USBQBX").Acquire(0), NamedMutexWait::kTimeout)
        << "moving must not release";
  }
  EXPECT_EQ(NamedMutex("Global\\USBQBX").Acquire(0), NamedMutexWait::kAcquired)
      << "the destructor releases";
}

TEST(NamedMutex, TimeoutRunsOnTheClockInForce) {
  NamedMutex holder("Global\\USBQBX");
  ASSERT_EQ(holder.Acquire(0), NamedMutexWait::kAcquired);
  ManualClock clock;
  ScopedClock scoped(clock);
  std::atomic<bool> done{false};
  NamedMutexWait result{};
  std::thread waiter([&] {
    // The 100 ms are counted on the manual clock, so this call cannot time out until the test
    // moves that clock.
    result = NamedMutex("Global\\USBQBX").Acquire(100);
    done = true;
  });
  // Wait until the waiter sleeps on the clock, as time advanced before that would not count
  // towards its timeout.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(done) << "no clock time has passed";
  // At 5 a step, 20 steps cover the timeout of 100. The pause in between lets the waiter wake, try
  // again and go back to sleep, and the higher bound leaves room for a slow machine.
  for (int i = 0; i < 10000 && !done; ++i) {
    clock.Advance(5);
    std::this_thread::sleep_for(1ms);
  }
  waiter.join();
  EXPECT_EQ(result, NamedMutexWait::kTimeout);
}

// The helper program holding (or trying) a named mutex in a process of its own,
// talking through pipes: it reports the outcome on its stdout and ends when its
// stdin closes or it is killed.
class LockHolder {
 public:
  explicit LockHolder(const std::string& name) {
    int toChild[2];
    int fromChild[2];
    // Close-on-exec keeps the pipe ends out of the helper except for the two copies that dup2
    // makes as its stdin and stdout. If it inherited the writing end of its own stdin, it would
    // not see that close.
    if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], STDOUT_FILENO);
    const char* argv[] = {QBX_PROCESS_HELPER, "hold-lock", name.c_str(), nullptr};
    // posix_spawn returns the error instead of setting errno, and the pid is not to be relied on
    // after a failure. Set to -1, it makes Kill and Finish leave processes alone.
    if (posix_spawn(&pid_, QBX_PROCESS_HELPER, &fa, nullptr, const_cast<char**>(argv), environ) !=
        0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(toChild[0]);
    // With our copy of the writing end closed, read reports the end of the pipe once the helper is
    // gone, and Report returns instead of waiting out its limit.
    close(fromChild[1]);
    stdin_ = toChild[1];
    stdout_ = fromChild[0];
  }
  ~LockHolder() {
    Kill();
    if (stdin_ >= 0) close(stdin_);
    if (stdout_ >= 0) close(stdout_);
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // The helper's report, or "" when none came within a generous time.
  std::string Report() {
    // Reads byte by byte up to the line end, which is not part of the result. The limit of 20 s
    // applies to each byte, and the end of the pipe ends the line as well.
    std::string line;
    char c;
    pollfd p{stdout_, POLLIN, 0};
    while (poll(&p, 1, 20000) == 1 && read(stdout_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  // Ends the helper without letting it release anything itself.
  void Kill() {
    // SIGKILL cannot be caught, so the helper gets no chance to clean up. After waitpid the
    // process is over and reaped, and the pid of -1 turns a second call, as from the destructor,
    // into nothing.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // Lets the helper end on its own and waits for it.
  void Finish() {
    // The closed pipe is the helper's signal to end, so it must come before the wait. Set to -1,
    // stdin_ is not closed again by the destructor.
    close(stdin_);
    stdin_ = -1;
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

TEST(NamedMutexProcess, OwnerInAnotherProcessExcludesUntilItDies) {
  LockHolder holder("Global\\USBQBX");
  // Reading the report first makes sure that the helper owns the lock before this process tries
  // for it.
  ASSERT_EQ(holder.Report(), "locked");
  NamedMutex m("Global\\USBQBX");
  EXPECT_EQ(m.Acquire(100), NamedMutexWait::kTimeout);
  holder.Kill();
  EXPECT_EQ(m.Acquire(20000), NamedMutexWait::kAcquired) << "a dead owner's lock is free";
}

TEST(NamedMutexProcess, OwnerHereExcludesAnotherProcess) {
  NamedMutex m("Global\\USBQBX");
  ASSERT_EQ(m.Acquire(0), NamedMutexWait::kAcquired);
  {
    LockHolder other("Global\\USBQBX");
    EXPECT_EQ(other.Report(), "busy");
    // Still running: had our lock descriptor leaked into it, the lock would
    // outlive our release.
    m.Release();
    EXPECT_EQ(m.Acquire(0), NamedMutexWait::kAcquired);
    other.Finish();
  }
  m.Release();
  LockHolder other("Global\\USBQBX");
  EXPECT_EQ(other.Report(), "locked");
  other.Finish();
}

}  // namespace
}  // namespace qbx::plat
