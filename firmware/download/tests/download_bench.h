#pragma once
// Shared pieces of the download engine's tests: S-record files made by
// srec_cat or by a small writer of the tests' own (never the engine's
// reader), and a bench of engine, in-process link and simulated adapter on a
// scaled clock, run in a folder of its own (ZP.log lands there).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/firmware/download_engine.h"
#include "qbx/firmware/testing/sim_download_link.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/local_time.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/sim/flashing_adapter.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::firmware::testing {

struct Segment {
  std::uint32_t address = 0;
  std::vector<std::uint8_t> bytes;
};

inline std::vector<std::uint8_t> Bytes(const std::string& s) {
  return {s.begin(), s.end()};
}

// S0, S2 or S3 records of `perLine` data bytes, S8/S7 at the end.
inline std::string WriteSRecords(const std::vector<Segment>& segments, std::size_t perLine = 32,
                                 const char* eol = "\n") {
  std::string out = std::string("S00600004844521B") + eol;
  char buf[16];
  for (const auto& seg : segments) {
    for (std::size_t i = 0; i < seg.bytes.size(); i += perLine) {
      const std::uint32_t address = seg.address + static_cast<std::uint32_t>(i);
      const bool wide = address + perLine > 0xFFFFFF;
      const std::size_t n = std::min(perLine, seg.bytes.size() - i);
      const std::size_t addressBytes = wide ? 4 : 3;
      unsigned sum = static_cast<unsigned>(n + addressBytes + 1);
      std::snprintf(buf, sizeof buf, "S%c%02X", wide ? '3' : '2',
                    static_cast<unsigned>(n + addressBytes + 1));
      std::string line = buf;
      for (std::size_t k = addressBytes; k-- > 0;) {
        const unsigned b = (address >> (8 * k)) & 0xFF;
        sum += b;
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
      }
      for (std::size_t k = 0; k < n; ++k) {
        sum += seg.bytes[i + k];
        std::snprintf(buf, sizeof buf, "%02X", seg.bytes[i + k]);
        line += buf;
      }
      std::snprintf(buf, sizeof buf, "%02X", ~sum & 0xFF);
      out += line + buf + eol;
    }
  }
  return out + "S8040080007B" + eol;
}

// Runs srec_cat with `args` in `dir`. A machine without it fails the test
// that needs it, never skips it.
inline bool SrecCat(const std::string& dir, const std::string& args) {
  if (std::system("command -v srec_cat >/dev/null 2>&1") != 0) {
    ADD_FAILURE() << "srec_cat not found: install the Debian package srecord "
                     "(scripts/test installs it)";
    return false;
  }
  const std::string command = "cd '" + dir + "' && srec_cat " + args + " 2>&1";
  const int rc = std::system(command.c_str());
  EXPECT_EQ(rc, 0) << command;
  return rc == 0;
}

// Progress values of the running test (the callback is a plain function).
inline std::mutex gProgressMutex;
inline std::vector<int> gProgress;
inline void RecordProgress(int percent) {
  std::lock_guard lk(gProgressMutex);
  gProgress.push_back(percent);
}
inline std::vector<int> TakeProgress() {
  std::lock_guard lk(gProgressMutex);
  return std::exchange(gProgress, {});
}

inline const LocalDateTime kJuly4 = {2010, 7, 4, 9, 8, 7};

// Changes into a folder for a scope and back.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    old_ = getcwd(buf, sizeof buf) ? buf : "/";
    if (chdir(dir.c_str()) != 0) ADD_FAILURE() << "chdir " << dir;
  }
  ~ScopedCwd() { (void)chdir(old_.c_str()); }

 private:
  std::string old_;
};

struct BenchOptions {
  std::string version = "Varnholt,,4.10.0,3.01.07,BUF8192";
  sim::FlashLoaderOptions loader;
  StatusRule rule = StatusRule::kUsb;
  bool framePerRead = false;
  bool startInLoader = false;
  std::vector<int> answers;  // box answers in order
  bool presenter = true;
  const char* firmwareSetting = "1";  // Flash3.ini's Firmware; null: no file
  std::int16_t port = 0;
  int clockFactor = 200;
};

class Bench {
 public:
  explicit Bench(BenchOptions options = {})
      : clock_(options.clockFactor),
        useClock_(clock_),
        cwd_(dir_.Path()),
        adapter_(options.rule == StatusRule::kUsb ? sim::Framing::kUsb : sim::Framing::kSerial,
                 Config(options.version), options.loader),
        link_(adapter_, options.rule),
        engine_(link_),
        presenter_(std::make_shared<qbx::testing::ScriptedPresenter>()),
        usePresenter_(options.presenter ? presenter_ : nullptr),
        port_(options.port) {
    for (int a : options.answers) presenter_->Push(a);
    adapter_.SetFramePerRead(options.framePerRead);
    if (options.startInLoader) {
      const std::uint8_t usb[] = {0x80, 0x02, 0x00, 0x31, 0x4D};
      adapter_.FromHost({usb, options.rule == StatusRule::kUsb ? 4u : 5u});
    }
    const std::string settings = dir_ / "program";
    ::mkdir(settings.c_str(), 0755);
    if (options.firmwareSetting) {
      qbx::testing::WriteFile(
          settings + "/Flash3.ini",
          std::string("[ApplicationSetup]\nFirmware=") + options.firmwareSetting + "\n");
    }
    engine_.SetSettingsFolder(settings);
    TakeProgress();
  }

  static sim::AdapterConfig Config(const std::string& version) {
    sim::AdapterConfig c;
    c.versionText = version;
    return c;
  }

  // Writes a file into the bench's folder; returns its path.
  std::string File(const std::string& name, const std::string& content) {
    qbx::testing::WriteFile(dir_ / name, content);
    return dir_ / name;
  }
  int Init() { return engine_.InitializeCommunication(port_, &RecordProgress); }
  int Begin(const std::string& path) { return engine_.BeginDownload(path.c_str(), "tag"); }
  // Init, then Begin when Init succeeded.
  int Run(const std::string& path) {
    const int init = Init();
    return init == 0 ? Begin(path) : init;
  }

  std::string Log() const { return qbx::testing::ReadFile(dir_ / "ZP.log"); }
  int LoaderCommands(const std::string& command) const {
    int n = 0;
    for (const auto& c : adapter_.Loader().CommandLog()) n += c == command;
    return n;
  }
  int LinkWrites(const std::string& text, bool reachedOnly) const {
    int n = 0;
    for (const auto& w : link_.Writes()) n += w.text == text && (w.reached || !reachedOnly);
    return n;
  }

  plat::ScaledClock clock_;
  plat::ScopedClock useClock_;
  plat::FixedLocalTime localTime_{plat::MakeLocalTime(kJuly4.year, kJuly4.month, kJuly4.day,
                                                      kJuly4.hour, kJuly4.minute, kJuly4.second)};
  plat::ScopedLocalTime useLocalTime_{localTime_};
  qbx::testing::TempDir dir_;
  ScopedCwd cwd_;
  sim::FlashingAdapter adapter_;
  SimDownloadLink link_;
  DownloadEngine engine_;
  std::shared_ptr<qbx::testing::ScriptedPresenter> presenter_;
  qbx::testing::ScopedPresenter usePresenter_;
  std::int16_t port_;
};

}  // namespace qbx::firmware::testing
