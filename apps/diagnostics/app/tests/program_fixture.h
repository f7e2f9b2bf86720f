#pragma once
// A diagnostics program without widgets over the fake RP1210 library: its
// context, worker set and Connect page logic, standard output thrown away and
// every box recorded.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fake_rp1210.h"
#include "qbx/diagnostics/app/connect_logic.h"
#include "qbx/diagnostics/app/program_context.h"
#include "qbx/diagnostics/app/worker_set.h"
#include "qbx/platform/testing/scripted_presenter.h"

namespace qbx::diagnostics::testing {

inline constexpr const char* kVendorEntry = "VH121032 - QBX Rigel/Sirius USB";
inline constexpr const char* kDeviceEntry = "150, QBX Sirius USB, USB";

// Records what the pump hands to the recording.
class CapturingRecording : public RecordingSink {
 public:
  void Record(Link link, std::string_view rendered) override {
    std::lock_guard<std::mutex> lk(mutex_);
    (link == Link::kJ1708 ? j1708 : j1939).emplace_back(rendered);
  }
  void Flush() override {
    std::lock_guard<std::mutex> lk(mutex_);
    ++flushes;
  }
  std::mutex mutex_;
  std::vector<std::string> j1708;
  std::vector<std::string> j1939;
  int flushes = 0;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    FakeRp1210::Get().Reset();
    devNull_ = std::fopen("/dev/null", "w");
    ctx_.out = devNull_;
    page_.Controller().loadLibrary = [this](std::string_view) {
      return ctx_.client.UseFunctionTable(FakeRp1210::Table());
    };
  }
  ~ProgramTest() override {
    page_.Shutdown();
    std::fclose(devNull_);
    FakeRp1210::Get().Reset();
  }

  std::shared_ptr<qbx::testing::ScriptedPresenter> boxes_ =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope_{boxes_};
  std::FILE* devNull_ = nullptr;
  DiagnosticsContext ctx_;
  WorkerSet workers_{ctx_.stop};
  ConnectPageLogic page_{ctx_, workers_};
};

}  // namespace qbx::diagnostics::testing
