#pragma once
// One open link on a fresh simulated adapter, for the export families' tests:
// the library's constants, the adapter's log cleared after the open, and
// helpers to read what reached the adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "support/scripted_transport.h"
#include "support/sim_transport.h"
#include "support/waiting.h"

namespace qbx::driver::testing {

struct Library {
  LibraryConfig config;
  sim::Framing framing;
};
inline const Library kUsbSim{kUsbLibrary, sim::Framing::kUsb};
inline const Library kRtsCtsSim{kRtsCtsLibrary, sim::Framing::kSerial};
inline const Library kDsrDtrSim{kDsrDtrLibrary, sim::Framing::kSerial};
// Test parameters print as the library's name.
inline void PrintTo(const Library& library, std::ostream* out) {
  *out << library.config.name;
}

class SimLink {
 public:
  explicit SimLink(const Library& library = kUsbSim, sim::AdapterConfig config = {},
                   std::uint16_t portId = 1) {
    SetLibraryConfig(library.config);
    adapter = SimAdapter::Make(library.framing, std::move(config), portId);
    EXPECT_EQ(OpenLink(&handle, adapter->MakeTransport(), {}), kSuccess);
    state = FindLink(handle);
    Settle();
  }
  ~SimLink() {
    state.reset();
    if (FindLink(handle)) static_cast<void>(RestoreCommLink(handle));  // clean-up
    SetLibraryConfig(kUsbLibrary);
  }
  SimLink(const SimLink&) = delete;
  SimLink& operator=(const SimLink&) = delete;

  sim::AdapterEngine& Engine() { return adapter->Engine(); }
  LinkState& State() { return *state; }
  // Waits until the adapter has handled everything, then forgets its log.
  void Settle() {
    Engine().AwaitIdle();
    Engine().ClearLog();
  }
  // The frames that reached the adapter since the last Settle.
  std::vector<sim::PcFrame> Received() {
    Engine().AwaitIdle();
    return Engine().Received();
  }
  std::vector<Bytes> DataOf(std::uint8_t code) {
    std::vector<Bytes> out;
    for (const sim::PcFrame& f : Received()) {
      if (f.code == code) out.push_back(f.data);
    }
    return out;
  }

  std::shared_ptr<SimAdapter> adapter;
  std::uint16_t handle = 0;
  std::shared_ptr<LinkState> state;
};

}  // namespace qbx::driver::testing
