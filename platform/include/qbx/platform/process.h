#pragma once
// Starting another program, the way the system starts its tools and updaters:
// no shell and no quoting, the arguments go over as a vector exactly as given.
#include <string>
#include <vector>

namespace qbx::plat {

struct ProcessStartOptions {
  // The "runas" verb. There is no elevation prompt here, so the program starts
  // with the caller's rights like any other; one that needs more fails on its
  // own and says so.
  bool runAsAdministrator = false;
  // A program already opened and checked (TrustedFile::Fd, trusted_file.h):
  // the file open on this descriptor is started, whatever its name means by
  // now, and argv[0] is only what the program is told. The child has the file
  // open as its descriptor 3 (a script's interpreter reads it from there);
  // -1: argv[0] is looked up as below.
  int programFd = -1;
};

struct ProcessStartResult {
  bool started = false;
  // errno when the start failed (ENOENT: no such program, EACCES: not
  // executable, or the working folder's chdir error), 0 when started.
  int error = 0;
  // For logs only: the child is reaped on its own when it ends, after which
  // the number may belong to another process.
  long pid = 0;

  explicit operator bool() const { return started; }
};

// Starts argv[0] with the arguments argv[1..] and returns once the new program
// is running (or failed to start, which is reported, not thrown).
// - argv[0] written the Windows way ('\' or a drive) goes through
//   TranslatePath. A name without a folder is looked up in PATH; a relative
//   name with a folder counts from the caller's current folder (not from
//   workingDir), as on Windows. The child's argv[0] is the path it was
//   started by.
// - A name ending in ".exe" that does not exist is tried without the ending,
//   since the programs of this system have none here.
// - workingDir (empty: the caller's) is where the program starts; a
//   Windows-style one is translated too.
// - The child keeps standard input, output and error and inherits no other
//   descriptor (with programFd, but its program's as descriptor 3), and gets
//   the caller's environment with default signal handling and an empty signal
//   mask.
// - The child is detached: a small thread of ours waits for its end, so no
//   zombie is left behind and the host needs no SIGCHLD handler.
ProcessStartResult StartProcess(const std::vector<std::string>& argv,
                                const std::string& workingDir = "",
                                const ProcessStartOptions& options = {});

}  // namespace qbx::plat
