/*
 * Starts child programs, bounds the wait for each with a deadline, and talks to a long-lived
 * simulator over a Unix socket, one text line out and one back per command. One-shot runs go
 * through Spawn and then Finish, which kills a child that outlives its time. SimProcess holds a
 * pid and a control socket, with -1 marking either as absent. Stop and Kill reap the child and
 * reset both, so a later call of either finds nothing to do.
 */
#include "sim_process.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"

extern char** environ;

namespace qbx::e2e {

namespace {

using namespace std::chrono_literals;

// The first element is used as a path, with no PATH search, so argv must not be empty. The child
// inherits this process's environment.
pid_t Spawn(const std::vector<std::string>& argv,
            const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  // The child wrote through a duplicate of this descriptor and so moved the shared offset; without
  // the rewind, reading would start at the end.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  return text;
}

// Waits for the child's end: its exit code, -1 when killed by a signal, or -2
// when it is still running after timeoutMs.
int Reap(pid_t pid, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    // Polled before the deadline is checked, so a timeoutMs of 0 still notices a child that has
    // already ended.
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) return -2;
    std::this_thread::sleep_for(5ms);
  }
}

// Reap with a time-out after which the child is killed: its exit code, or -1
// when killed by a signal or past timeoutMs.
int Finish(pid_t pid, int timeoutMs) {
  const int code = Reap(pid, timeoutMs);
  if (code != -2) return code;
  kill(pid, SIGKILL);
  // Collects the killed child, which would otherwise remain a zombie.
  Reap(pid, 10000);
  return -1;
}

int ConnectControl(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating zero must fit too: with Linux's 108-byte sun_path, 107 characters is the
  // longest path accepted.
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string OutputProgram(const std::string& name) {
  return plat::JoinPath(plat::ProgramDirectory(), name);
}

int RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
  const pid_t pid = Spawn(argv);
  if (pid < 0) return -1;
  return Finish(pid, timeoutMs);
}

ProgramRun RunProgramIn(const std::vector<std::string>& argv, const std::string& workingFolder,
                        int timeoutMs) {
  ProgramRun run;
  // Files rather than pipes: a child with much output cannot block on a full pipe while Finish
  // merely waits.
  char outName[] = "/tmp/qbxout.XXXXXX";
  char errName[] = "/tmp/qbxerr.XXXXXX";
  const int out = mkstemp(outName);
  const int err = mkstemp(errName);
  if (out < 0 || err < 0) return run;
  // The open descriptors keep the unnamed files alive, and nothing stays in /tmp even if the test
  // dies.
  unlink(outName);
  unlink(errName);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!workingFolder.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  const pid_t pid = Spawn(argv, &actions);
  posix_spawn_file_actions_destroy(&actions);
  if (pid >= 0) run.exitCode = Finish(pid, timeoutMs);
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  ::close(out);
  ::close(err);
  return run;
}

SimProcess::SimProcess(std::vector<std::string> args) {
  args.insert(args.begin(), {OutputProgram("qbxsim"), "--exit-with-parent"});
  pid_ = Spawn(args);
  if (pid_ < 0) return;
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "qbxsim.ctl");
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    control_ = ConnectControl(path);
    if (control_ >= 0) break;
    // A simulator that could not start has ended already.
    if (Reap(pid_, 0) != -2) {
      // Reap has collected this pid and the system may reuse it, so Stop and Kill must no longer
      // see it.
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  // Connecting is not enough: the simulator must also answer a command. After a time-out pid_
  // stays set, so the destructor still ends the process.
  connected_ = control_ >= 0 && Command("list").rfind("ok", 0) == 0;
}

SimProcess::~SimProcess() {
  Stop();
}

std::string SimProcess::Command(const std::string& line) {
  if (control_ < 0) return "";
  const std::string out = line + "\n";
  // MSG_NOSIGNAL turns a vanished simulator into an error here instead of a SIGPIPE that would end
  // the test.
  if (::send(control_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size())) {
    return "";
  }
  std::string reply;
  char c = 0;
  for (;;) {
    pollfd p{control_, POLLIN, 0};
    // The 10 s limit applies to each byte, not to the whole reply.
    if (::poll(&p, 1, 10000) <= 0 || ::recv(control_, &c, 1, 0) != 1) return "";
    if (c == '\n') return reply;
    reply += c;
  }
}

int SimProcess::Count(const std::string& line) {
  const std::string reply = Command(line);
  // "ok 3 x" gives 3, while a bare "ok" lacks the space and gives -1.
  return reply.rfind("ok ", 0) == 0 ? std::atoi(reply.c_str() + 3) : -1;
}

int SimProcess::Stop() {
  if (pid_ < 0) return -1;
  Command("stop");
  if (control_ >= 0) {
    ::close(control_);
    control_ = -1;
  }
  // Each stage waits up to 10 s, and only -2, still running, moves on to the next stronger signal.
  int code = Reap(pid_, 10000);
  if (code == -2) {
    kill(pid_, SIGTERM);
    code = Reap(pid_, 10000);
  }
  if (code == -2) {
    kill(pid_, SIGKILL);
    Reap(pid_, 10000);
    code = -1;
  }
  pid_ = -1;
  return code;
}

void SimProcess::Kill() {
  if (pid_ < 0) return;
  kill(pid_, SIGKILL);
  Reap(pid_, 10000);
  pid_ = -1;
  if (control_ >= 0) {
    ::close(control_);
    control_ = -1;
  }
}

}  // namespace qbx::e2e
