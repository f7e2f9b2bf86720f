// The USB path of the driver library against the simulator running as its own
// process: the round trip of an acknowledged command with its answer
// (CheckDataLink) and the rate at which mailbox data frames from the vehicle
// reach a receive callback. Runs in a temporary Windows directory of its own.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "qbx/driver/driver_exports.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "sim_process.h"

namespace {

namespace drv = qbx::driver;
namespace ex = qbx::driver::exports;
using namespace std::chrono_literals;

// Vehicle nodes each sending PGN 0xFEF1 every millisecond: 100,000 frames a
// second offered. Many more nodes keep the simulator's one thread so busy that
// its acknowledgements come late.
constexpr int kSenders = 100;

struct Link {
  qbx::plat::Library library{"QBXU2K"};
  std::uint16_t handle = 0;
  ex::CheckDataLink* checkDataLink = nullptr;
  ex::InitDataLink* initDataLink = nullptr;
  ex::LoadMailBox* loadMailBox = nullptr;
  ex::RestoreUSBLink* restore = nullptr;
};
Link* gLink = nullptr;
std::atomic<std::uint64_t> gFrames{0};

void OnFrame(drv::MailBoxRecord*) {
  gFrames.fetch_add(1, std::memory_order_relaxed);
}

void BM_CheckDataLinkRoundTrip(benchmark::State& state) {
  char text[128];
  for (auto _ : state) {
    if (gLink->checkDataLink(gLink->handle, text) != 0) {
      state.SkipWithError("CheckDataLink failed");
      break;
    }
  }
}
BENCHMARK(BM_CheckDataLinkRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_MailBoxFramesToCallback(benchmark::State& state) {
  static bool loaded = false;
  if (!loaded) {
    drv::DataLinkRecord init{};
    init.linkType = 3;
    init.parameters[0] = 0x41;
    init.parameters[1] = 0x58;
    drv::MailBoxBlock rx{};
    rx.linkType = 3;
    rx.kind = 1;
    rx.identifierWidth = 29;
    rx.identifier = 0xFEF100;
    rx.mask = 0x3FFFF00;
    rx.dataCallback = OnFrame;
    rx.length = 8;
    if (gLink->initDataLink(gLink->handle, &init) != 0 ||
        gLink->loadMailBox(gLink->handle, &rx) != 0) {
      state.SkipWithError("the receive mailbox cannot be loaded");
      return;
    }
    loaded = true;
    std::this_thread::sleep_for(200ms);
  }
  std::uint64_t delivered = 0;
  for (auto _ : state) {
    const std::uint64_t before = gFrames.load();
    std::this_thread::sleep_for(100ms);
    delivered += gFrames.load() - before;
  }
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MailBoxFramesToCallback)->UseRealTime()->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/qbxb.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("WINDIR", dir, 1);
  const std::string vehicle = qbx::plat::JoinPath(dir, "bench.txt");
  if (FILE* f = std::fopen(vehicle.c_str(), "w")) {
    for (int i = 0; i < kSenders; ++i) {
      std::fprintf(
          f, "j1939-periodic 3 pgn=0xFEF1 source=%d period=1 data=F1 22 33 44 55 66 77 88\n", i);
    }
    std::fclose(f);
  }
  int rc = 0;
  {
    qbx::e2e::SimProcess sim({"--vehicle", vehicle});
    auto link = std::make_unique<Link>();
    link->checkDataLink = link->library.EntryAs<ex::CheckDataLink*>("CheckDataLink");
    link->initDataLink = link->library.EntryAs<ex::InitDataLink*>("InitDataLink");
    link->loadMailBox = link->library.EntryAs<ex::LoadMailBox*>("LoadMailBox");
    link->restore = link->library.EntryAs<ex::RestoreUSBLink*>("RestoreUSBLink");
    auto open = link->library.EntryAs<ex::InitUSBLink*>("InitUSBLink");
    drv::TransportConfig config{};
    config.bytes[0] = 1;
    if (!sim.Started() || open == nullptr || link->checkDataLink == nullptr ||
        link->initDataLink == nullptr || link->loadMailBox == nullptr ||
        open(&link->handle, &config) != 0) {
      std::fprintf(stderr, "usb bench: no link to the simulator\n");
      rc = 1;
    } else {
      gLink = link.get();
      benchmark::RunSpecifiedBenchmarks();
      link->restore(link->handle);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return rc;
}
