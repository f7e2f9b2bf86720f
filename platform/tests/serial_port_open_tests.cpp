// Finding and opening COM ports: dosdevices links, the fallback without a
// Windows directory, and one owner per port across processes.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "qbx/platform/paths.h"
#include "qbx/platform/serial.h"
#include "qbx/platform/serial_cable.h"
#include "serial_test_support.h"

// POSIX leaves it to the program to declare this variable; the child's environment is built from
// it.
extern char** environ;

namespace qbx::plat {
namespace {

namespace fs = std::filesystem;
using testsupport::LinkComPort;
using testsupport::Pty;

// Restores an environment variable at the end of a scope.
class ScopedUnsetEnv {
 public:
  // Copies the value before removing the variable, as the pointer from getenv need not stay valid
  // after unsetenv.
  explicit ScopedUnsetEnv(const char* name) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    unsetenv(name);
  }
  ~ScopedUnsetEnv() {
    // A variable that was not set before stays unset.
    if (old_) setenv(name_, old_->c_str(), 1);
  }
  ScopedUnsetEnv(const ScopedUnsetEnv&) = delete;
  ScopedUnsetEnv& operator=(const ScopedUnsetEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as a string literal does.
  const char* name_;
  std::optional<std::string> old_;
};

// A socket file with nobody listening, as a simulator that died leaves it.
std::string StaleSocket(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  // Binding creates the socket file, and closing the descriptor does not remove it. With no
  // listener behind it, a later connect is refused.
  bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  close(fd);
  return path;
}

TEST(SerialResolve, ComNumbersLeadThroughDosdevicesLinks) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  // The adapter end makes the com4 link itself; the other links are made by hand below.
  auto adapter = VirtualSerialAdapterEnd::Create(4);
  ASSERT_NE(adapter, nullptr);
  const std::string dir = DosDevicesDirectory();
  LinkComPort("com3", pty.Terminal());
  LinkComPort("COM12", pty.Terminal());  // made by hand, upper case
  LinkComPort("com5", dir + "/nothing-here");
  std::ofstream(dir + "/plain-file") << "x";
  LinkComPort("com6", dir + "/plain-file");

  struct Row {
    int com;
    ComPortKind kind;
    std::string path;
  };
  // Device paths are expected in canonical form, with links followed to the end, while a virtual
  // port gives its socket path. COM numbers start at 1, so 0 and -1 lead nowhere.
  const std::vector<Row> rows = {
      {3, ComPortKind::kDevice, fs::canonical(pty.Terminal()).string()},
      {12, ComPortKind::kDevice, fs::canonical(pty.Terminal()).string()},
      {4, ComPortKind::kVirtual, adapter->SocketPath()},
      {5, ComPortKind::kNone, ""},  // dangling link
      {6, ComPortKind::kNone, ""},  // neither a device nor a socket
      {7, ComPortKind::kNone, ""},  // no link, and a Windows directory is set
      {0, ComPortKind::kNone, ""},
      {-1, ComPortKind::kNone, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.com);
    const ComPortTarget t = ResolveComPort(row.com);
    EXPECT_EQ(t.kind, row.kind);
    EXPECT_EQ(t.path, row.path);
  }
  EXPECT_EQ(adapter->LinkPath(), dir + "/com4");

  SerialOpenFailure failure;
  // A number that resolves to nothing must be reported as not found rather than as busy or some
  // other failure.
  EXPECT_EQ(OpenSerialPort(7, &failure), nullptr);
  EXPECT_EQ(failure.error, SerialOpenError::kNotFound) << failure.detail;
}

TEST(SerialResolve, WithoutWindowsDirectoryMissingLinkMeansTtyS) {
  ScopedUnsetEnv unset("WINDIR");
  // The machine's own dosdevices folder may name ports; pick one it does not.
  for (int com : {97, 98, 99}) {
    if (fs::exists(fs::path(DosDevicesDirectory()) / ComLinkName(com))) continue;
    const ComPortTarget t = ResolveComPort(com);
    EXPECT_EQ(t.kind, ComPortKind::kDevice);
    // COM numbers count from 1 and ttyS from 0, so COM97 is /dev/ttyS96. The port is only
    // resolved, not opened, so the device need not exist.
    EXPECT_EQ(t.path, "/dev/ttyS" + std::to_string(com - 1));
    return;
  }
  GTEST_SKIP() << "every candidate COM number is linked on this machine";
}

TEST(SerialOpen, VirtualPortWithoutItsSimulatorIsNotFound) {
  // The folder must be there first, since bind does not create missing directories.
  fs::create_directories(WindowsDirectory() + "/serial");
  LinkComPort("com4", StaleSocket(WindowsDirectory() + "/serial/com4.sock"));
  SerialOpenFailure failure;
  // The link and the socket file both exist, so the failure shows only on connecting and still has
  // to count as not found.
  EXPECT_EQ(OpenSerialPort(4, &failure), nullptr);
  EXPECT_EQ(failure.error, SerialOpenError::kNotFound) << failure.detail;
}

TEST(SerialOpen, PortHasOneOwnerWhateverItsName) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto adapter = VirtualSerialAdapterEnd::Create(4);
  ASSERT_NE(adapter, nullptr);
  LinkComPort("com3", pty.Terminal());
  LinkComPort("com8", pty.Terminal());         // a second name, same device
  LinkComPort("com9", adapter->SocketPath());  // a second name, same virtual port

  // Each kind of port is tried twice under one name and then under two. Ownership must therefore
  // hang on the device or socket behind the link and not on the COM number.
  for (auto [first, second] :
       {std::pair{3, 3}, std::pair{3, 8}, std::pair{4, 4}, std::pair{4, 9}}) {
    SCOPED_TRACE(std::to_string(first) + " then " + std::to_string(second));
    SerialOpenFailure failure;
    auto owner = OpenSerialPort(first, &failure);
    ASSERT_NE(owner, nullptr) << failure.detail;
    EXPECT_EQ(OpenSerialPort(second, &failure), nullptr);
    EXPECT_EQ(failure.error, SerialOpenError::kBusy) << failure.detail;
    owner.reset();
    // The port opened here is a temporary and closes at the end of the statement, so the next
    // round starts with nothing held.
    EXPECT_NE(OpenSerialPort(second, &failure), nullptr)
        << "free again once closed: " << failure.detail;
  }
}

// A link planted where a virtual port's lock file goes is not opened through:
// the port is refused and what the link points at is neither changed nor made.
TEST(SerialOpen, LockFileThroughALinkIsRefused) {
  auto adapter = VirtualSerialAdapterEnd::Create(4);
  ASSERT_NE(adapter, nullptr);
  const std::string lock = adapter->SocketPath() + ".lock";
  const std::string target = WindowsDirectory() + "/precious";
  const std::string missing = WindowsDirectory() + "/made-through-a-link";
  std::ofstream(target) << "keep";
  // The first link would let an open change an existing file, the second would let it create one.
  for (const std::string& to : {target, missing}) {
    SCOPED_TRACE(to);
    // Fails if the lock file already exists, so COM4 must not have been opened before this loop.
    ASSERT_EQ(symlink(to.c_str(), lock.c_str()), 0);
    SerialOpenFailure failure;
    EXPECT_EQ(OpenSerialPort(4, &failure), nullptr);
    // Only a failure is required here; which kind it is stays open.
    EXPECT_NE(failure.error, SerialOpenError::kNone);
    // Removes the link itself and not the file it points at, so the name is free for the next
    // round.
    fs::remove(lock);
  }
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
  EXPECT_FALSE(fs::exists(missing));
  // With the links gone the same port opens, so the refusals came from them and not from the
  // adapter end.
  SerialOpenFailure failure;
  EXPECT_NE(OpenSerialPort(4, &failure), nullptr)
      << "a plain lock file is taken: " << failure.detail;
}

TEST(SerialAdapterEnd, ClaimsOnlyAComNumberNobodyElseHas) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  LinkComPort("com3", pty.Terminal());
  std::string error;
  EXPECT_EQ(VirtualSerialAdapterEnd::Create(3, &error), nullptr) << "a real port's link was taken";
  // The refused claim must also leave the existing link as it was, still leading to the terminal.
  EXPECT_EQ(ResolveComPort(3).kind, ComPortKind::kDevice) << error;

  auto first = VirtualSerialAdapterEnd::Create(4, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(VirtualSerialAdapterEnd::Create(4, &error), nullptr)
      << "a live adapter end was replaced";
  // Another socket path avoids a clash over the socket file, which leaves the com4 link as the
  // only thing in dispute.
  VirtualSerialAdapterOptions elsewhere;
  elsewhere.comNumber = 4;
  elsewhere.socketPath = WindowsDirectory() + "/other.sock";
  EXPECT_EQ(VirtualSerialAdapterEnd::Create(elsewhere, &error), nullptr) << "its link was taken";
  // Shows as well that the two failed claims did not remove the first one's link or socket on
  // their way out.
  EXPECT_NE(OpenSerialPort(4), nullptr) << "the first one still serves COM4";

  // What a simulator that was killed leaves behind is taken over.
  fs::create_directories(WindowsDirectory() + "/serial");
  // The setup is a link that leads to a dead socket, unlike com3 above, whose link leads to a live
  // device.
  LinkComPort("com6", StaleSocket(WindowsDirectory() + "/serial/com6.sock"));
  auto again = VirtualSerialAdapterEnd::Create(6, &error);
  ASSERT_NE(again, nullptr) << error;
  // Opening the port proves that the new adapter end listens behind the link.
  EXPECT_NE(OpenSerialPort(6), nullptr);
}

// Carries the device and socket paths to the child process, and by being set marks a run as that
// child.
constexpr const char* kChildTargets = "QBX_SERIAL_BUSY_TARGETS";

TEST(SerialOpen, OwnerInThisProcessExcludesAnother) {
  Pty pty;
  ASSERT_TRUE(pty.Ok());
  auto adapter = VirtualSerialAdapterEnd::Create(4);
  ASSERT_NE(adapter, nullptr);
  LinkComPort("com3", pty.Terminal());
  // Both ports stay open until the child has ended, so it must find them held.
  auto tty = OpenSerialPort(3);
  auto virt = OpenSerialPort(4);
  ASSERT_NE(tty, nullptr);
  ASSERT_NE(virt, nullptr);

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // Device path first, then the socket path; the child splits them at the first colon.
  env.push_back(std::string(kChildTargets) + "=" + pty.Terminal() + ":" + adapter->SocketPath());
  std::vector<char*> envp;
  // Pointers into the strings are taken only once env is complete, since growing the vector may
  // move short strings and leave the pointers dangling.
  for (auto& entry : env) envp.push_back(entry.data());
  // The list handed to the new process must end with a null pointer.
  envp.push_back(nullptr);
  // The running test program is started again, with a filter that picks only the child's test.
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=SerialOpenChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to look at, so that is ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the other process could open a port held here";
}

TEST(SerialOpenChild, PortsHeldByParentAreBusy) {
  const char* targets = std::getenv(kChildTargets);
  // In a normal run of all tests the variable is missing and there is no parent holding the ports.
  if (targets == nullptr)
    GTEST_SKIP() << "runs only as the child of SerialOpen.OwnerInThisProcessExcludesAnother";
  const std::string list = targets;
  const std::size_t colon = list.find(':');
  ASSERT_NE(colon, std::string::npos);
  // Names of this process's own, leading to the parent's device and socket.
  LinkComPort("com20", list.substr(0, colon));
  LinkComPort("com21", list.substr(colon + 1));
  // The parent opened these ports as COM3 and COM4. The numbers differ here, so kBusy has to come
  // from the device and the socket themselves, across two processes.
  for (int com : {20, 21}) {
    SerialOpenFailure failure;
    EXPECT_EQ(OpenSerialPort(com, &failure), nullptr) << com;
    EXPECT_EQ(failure.error, SerialOpenError::kBusy) << com << ": " << failure.detail;
  }
}

}  // namespace
}  // namespace qbx::plat
