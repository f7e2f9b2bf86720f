#include "qbx/platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <system_error>
#include <thread>

#include "qbx/platform/ascii.h"
#include "qbx/platform/paths.h"

extern char** environ;

namespace qbx::plat {

namespace {

bool IsWindowsStyle(const std::string& p) {
  return p.find('\\') != std::string::npos ||
         (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0])));
}

bool EndsWithExe(const std::string& p) {
  return p.size() > 4 && EqualsIgnoringCase(std::string_view(p).substr(p.size() - 4), ".exe");
}

// The path to start: translated when written the Windows way, and a relative
// one with a folder anchored at the caller's current folder, because the child
// changes to workingDir before the program is looked up.
std::string ProgramPath(const std::string& given) {
  std::string p = IsWindowsStyle(given) ? TranslatePath(given) : given;
  if (p.find('/') != std::string::npos && p.front() != '/') p = JoinPath(CurrentFolder(), p);
  return p;
}

class FileActions {
 public:
  FileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~FileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  bool Ok() const { return ok_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool Ok() const { return ok_; }
  posix_spawnattr_t* Get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_;
};

// Where a program opened by the caller is found in the child.
constexpr int kChildProgramFd = 3;
constexpr const char* kChildProgramPath = "/proc/self/fd/3";

class ProgramDescriptor {
 public:
  explicit ProgramDescriptor(int fd)
      : fd_(fd >= 0 ? fcntl(fd, F_DUPFD_CLOEXEC, kChildProgramFd + 1) : -1) {}
  ~ProgramDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  ProgramDescriptor(const ProgramDescriptor&) = delete;
  ProgramDescriptor& operator=(const ProgramDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

// The working folder, the program's descriptor (-1: none) as the child's 3,
// and no other descriptor of ours (adapter handles, lock files, sockets).
int PrepareFileActions(FileActions& actions, const std::string& dir, int programFd) {
  int rc = 0;
  if (!dir.empty()) rc = posix_spawn_file_actions_addchdir_np(actions.Get(), dir.c_str());
  if (rc == 0 && programFd >= 0) {
    rc = posix_spawn_file_actions_adddup2(actions.Get(), programFd, kChildProgramFd);
  }
  const int firstClosed = programFd >= 0 ? kChildProgramFd + 1 : 3;
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(actions.Get(), firstClosed);
  return rc;
}

// Default handling and an empty mask, whatever the caller blocks or ignores.
int PrepareSignals(SpawnAttributes& attr) {
  sigset_t noSignals;
  sigset_t allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  int rc = posix_spawnattr_setsigmask(attr.Get(), &noSignals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(attr.Get(), &allSignals);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        attr.Get(), static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  }
  return rc;
}

// Waits for the child's end so it leaves no zombie. One thread per child keeps
// the host free of a SIGCHLD handler and reaps only what we started.
void ReapInBackground(pid_t pid) {
  try {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the child still runs; it stays a zombie after its end
    // until we exit, which is better than failing a start that happened.
  }
}

}  // namespace

ProcessStartResult StartProcess(const std::vector<std::string>& argv, const std::string& workingDir,
                                const ProcessStartOptions& options) {
  // "runas" has no elevation to ask for here; see the header.
  (void)options;
  ProcessStartResult result;
  if (argv.empty() || argv[0].empty()) {
    result.error = EINVAL;
    return result;
  }

  std::vector<std::string> args = argv;
  if (options.programFd < 0) args[0] = ProgramPath(argv[0]);
  const std::string dir = IsWindowsStyle(workingDir) ? TranslatePath(workingDir) : workingDir;

  FileActions actions;
  SpawnAttributes attr;
  if (!actions.Ok() || !attr.Ok()) {
    result.error = ENOMEM;
    return result;
  }
  // A second descriptor of the checked program, above 3 so that the child's
  // dup2 onto 3 makes a plain (inheritable) copy; closed again here after.
  ProgramDescriptor program(options.programFd);
  if (options.programFd >= 0 && program.Get() < 0) {
    result.error = errno;
    return result;
  }
  int rc = PrepareFileActions(actions, dir, program.Get());
  if (rc == 0) rc = PrepareSignals(attr);
  if (rc != 0) {
    result.error = rc;
    return result;
  }

  pid_t pid = 0;
  auto spawn = [&] {
    std::vector<char*> ptrs;
    ptrs.reserve(args.size() + 1);
    for (std::string& a : args) ptrs.push_back(a.data());
    ptrs.push_back(nullptr);
    // The checked file itself, through the child's copy of its descriptor.
    if (program.Get() >= 0) {
      return posix_spawn(&pid, kChildProgramPath, actions.Get(), attr.Get(), ptrs.data(), environ);
    }
    const bool searchPath = args[0].find('/') == std::string::npos;
    // glibc runs the file actions and the exec in the child before returning, so
    // a missing program, a non-executable one or a bad working folder comes
    // back here as an error instead of as a child that exits at once.
    return searchPath ? posix_spawnp(&pid, args[0].c_str(), actions.Get(), attr.Get(), ptrs.data(),
                                     environ)
                      : posix_spawn(&pid, args[0].c_str(), actions.Get(), attr.Get(), ptrs.data(),
                                    environ);
  };
  rc = spawn();
  if (rc == ENOENT && program.Get() < 0 && EndsWithExe(args[0])) {
    args[0].resize(args[0].size() - 4);
    rc = spawn();
  }
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  ReapInBackground(pid);
  result.started = true;
  result.pid = pid;
  return result;
}

}  // namespace qbx::plat
