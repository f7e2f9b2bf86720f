#pragma once
// Programs an end-to-end test starts beside itself: the adapter simulator
// (qbxsim) serving in the test's Windows directory, and one-shot helper
// programs whose exit code is their answer.
#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qbx/testing/eventually.h"

namespace qbx::e2e {

using qbx::testing::Eventually;

// A program of the build's output folder (where the test program lies).
std::string OutputProgram(const std::string& name);

// Runs a program with the test's environment and waits up to timeoutMs for
// its end: its exit code, or -1 when it did not end (it is then killed) or
// was killed by a signal.
int RunProgram(const std::vector<std::string>& argv, int timeoutMs);

// The same in a working folder of the caller's choice ("" keeps the test's),
// with standard output and error captured.
struct ProgramRun {
  int exitCode = -1;  // as RunProgram answers
  std::string out;
  std::string err;
};
ProgramRun RunProgramIn(const std::vector<std::string>& argv, const std::string& workingFolder,
                        int timeoutMs);

class SimProcess {
 public:
  // Starts qbxsim with these arguments and waits until its control socket
  // answers (it then serves every adapter it was given).
  explicit SimProcess(std::vector<std::string> args);
  // Stops it: "stop", then SIGTERM, then SIGKILL if it lingers.
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  bool Started() const { return connected_; }
  // One control command; its reply line ("" when the simulator does not answer).
  std::string Command(const std::string& line);
  // One control command whose reply is "ok <n> ...": n; -1 for any other reply.
  int Count(const std::string& line);
  // Stops it and answers its exit code (-1 when it had to be killed).
  int Stop();
  // Kills it at once (SIGKILL), as a crash would end it, and reaps it.
  void Kill();

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  bool connected_ = false;
};

}  // namespace qbx::e2e
