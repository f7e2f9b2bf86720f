#pragma once
// One run of the link test: the chosen vendor's library version block, the
// binding, a client connect, an address claim (J1939) or a look for the
// power-line test box (J1708), five seconds of reading the bus, the
// disconnect, and the inputs of the verdict. Lines go to two sinks, the status
// window and the data window; boxes and the results dialog are the caller's.
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "qbx/platform/version_info.h"

namespace qbx::rp1210client {
class CRP1210Client;
}

namespace qbx::linktest {

struct RunChoice {
  std::string implementationName;
  long deviceId = 0;
  std::string protocol;
};

// Where a run reports while it runs. Every member may be empty. Called on the
// running thread: a window's sinks post to the GUI thread (apps::PostToGui).
struct RunSinks {
  std::function<void(const std::string&)> statusLine;
  std::function<void(const std::string&)> dataLine;
  std::function<void(int statusState, int dataState)> states;
};

struct RunResult {
  // The library bound; without it the run ended at once, with no verdict.
  bool libraryLoaded = false;
  // The text of the box that tells the library did not load.
  std::string loadFailure;
  int statusState = -1;
  int dataState = -1;
  int messagesSeen = 0;
  int readSeconds = 5;
  // The verdict text (empty when the run ended without one).
  std::string verdict;
};

class LinkTestRunner {
 public:
  // The version block of the library file the loader would load; nullopt
  // when the file carries none.
  using VersionReader = std::function<std::optional<plat::VersionInfo>(const std::string& file)>;
  // Binds the library file ("NAME.DLL"); 1 when bound.
  using Binder = std::function<int(rp1210client::CRP1210Client&, const std::string& file)>;

  static constexpr int kReadSeconds = 5;
  static constexpr int kBufferSize = 2000;
  // Buffers handed to a vendor's library for texts: zeroed and far larger
  // than any version text.
  static constexpr int kTextBufferSize = 256;

  explicit LinkTestRunner(rp1210client::CRP1210Client& client);

  void SetVersionReader(VersionReader reader) { versionReader_ = std::move(reader); }
  void SetBinder(Binder binder) { binder_ = std::move(binder); }
  // The streams the client's own reports go to (standard output and error).
  void SetStreams(std::FILE* out, std::FILE* err) {
    out_ = out;
    err_ = err;
  }

  RunResult Run(const RunChoice& choice, const RunSinks& sinks);

  // The file the loader would load for a library file name, read for its
  // version block without binding anything.
  static std::optional<plat::VersionInfo> ReadLibraryVersion(const std::string& fileName);

 private:
  rp1210client::CRP1210Client& client_;
  VersionReader versionReader_;
  Binder binder_;
  std::FILE* out_ = stdout;
  std::FILE* err_ = stderr;
};

}  // namespace qbx::linktest
