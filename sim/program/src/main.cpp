// qbxsim: serves simulated adapters to the driver libraries of this machine
// (its Windows directory) until stopped.
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "qbx/sim/sim_server.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // A simulator started by a test ends with it, even when the test dies.
  bool exitWithParent = false;
  if (!args.empty() && args[0] == "--exit-with-parent") {
    exitWithParent = true;
    args.erase(args.begin());
  }
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(qbx::sim::SimUsage().c_str(), stdout);
    return 0;
  }
  std::string error;
  auto options = qbx::sim::ParseSimArguments(args, error);
  if (!options) {
    std::fprintf(stderr, "qbxsim: %s\n%s", error.c_str(), qbx::sim::SimUsage().c_str());
    return 2;
  }
  for (const std::string& note : options->notes) std::fprintf(stderr, "qbxsim: %s\n", note.c_str());
  // The signals are taken by the server's loop, not by handlers: the threads
  // the server starts inherit the mask.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2}) sigaddset(&set, s);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return 1;
  if (exitWithParent) {
    const pid_t parent = getppid();
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) return 1;
  }
  const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
  if (signalFd < 0) {
    std::perror("qbxsim: signalfd");
    return 1;
  }
  qbx::sim::SimServer server(std::move(*options));
  if (!server.Start(error)) {
    std::fprintf(stderr, "qbxsim: %s\n", error.c_str());
    return 1;
  }
  server.Run(signalFd);
  return 0;
}
