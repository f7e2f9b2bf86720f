// The serial driver libraries (QBXH32, QBXS32) against the simulator's serial
// adapters on a virtual cable: the round trip of an acknowledged command with
// its answer (CheckDataLink) and the rate at which mailbox data frames from
// the vehicle reach a receive callback, at 115200 and 460800 baud with the
// line paced at 10 bits per byte, and unpaced (what the software alone costs).
// Each run reports the line's own limit for the same bytes beside it.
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
#include "qbx/sim/bus_nodes.h"
#include "qbx/sim/serial_adapter.h"

namespace {

namespace drv = qbx::driver;
namespace ex = qbx::driver::exports;
using namespace std::chrono_literals;

constexpr int kCom = 5;
constexpr std::uint32_t kRates[8] = {9600, 19200, 28800, 38400, 57600, 115200, 230400, 460800};

// Bytes on the line for one CheckDataLink: the command (5), the
// acknowledgement (6) and the version answer (the default version text with
// its NUL, framed: 5 + 34); DSR/DTR adds one reply byte per frame.
constexpr int kVersionExchangeBytes = 5 + 6 + 39;
constexpr int kVersionExchangeReplies = 3;
// A standard CAN mailbox data frame of 8 bytes: type 3, mailbox, timestamp,
// identifier, length and data (20 bytes) in a frame (5 more).
constexpr int kMailBoxFrameBytes = 25;

// Line time in milliseconds of n bytes at 10 bits each.
double LineMs(double bytes, std::uint32_t baud) {
  return bytes * 10.0 * 1000.0 / baud;
}

std::atomic<std::uint64_t> gFrames{0};
void OnFrame(drv::MailBoxRecord*) {
  gFrames.fetch_add(1, std::memory_order_relaxed);
}

// One link of a serial library on a simulated adapter of its discipline.
struct SerialLink {
  SerialLink(bool dsrDtr, int baudIndex, bool paced) : library(dsrDtr ? "QBXS32" : "QBXH32") {
    qbx::sim::SerialAdapterOptions options;
    options.discipline =
        dsrDtr ? qbx::sim::LineDiscipline::kDsrDtr : qbx::sim::LineDiscipline::kRtsCts;
    options.comNumber = kCom;
    options.pace = paced;
    adapter = qbx::sim::SerialAdapter::Create(options, &error);
    if (!adapter || !library) {
      if (!library) error = "the driver library cannot be loaded";
      return;
    }
    checkDataLink = library.EntryAs<ex::CheckDataLink*>("CheckDataLink");
    initDataLink = library.EntryAs<ex::InitDataLink*>("InitDataLink");
    loadMailBox = library.EntryAs<ex::LoadMailBox*>("LoadMailBox");
    restore = library.EntryAs<ex::RestoreCommLink*>("RestoreCommLink");
    auto open = library.EntryAs<ex::InitCommLink*>("InitCommLink");
    drv::TransportConfig config{};
    config.serial.port = kCom - 1;
    config.serial.hostBaudIndex = static_cast<std::uint8_t>(baudIndex);
    if (!open || !checkDataLink || !initDataLink || !loadMailBox || !restore ||
        open(&handle, &config) != 0) {
      error = "no link to the simulated adapter";
      handle = 0;
    }
  }
  ~SerialLink() {
    if (handle != 0) restore(handle);
    adapter.reset();
  }
  bool Ok() const { return handle != 0; }

  qbx::plat::Library library;
  std::unique_ptr<qbx::sim::SerialAdapter> adapter;
  std::string error;
  std::uint16_t handle = 0;
  ex::CheckDataLink* checkDataLink = nullptr;
  ex::InitDataLink* initDataLink = nullptr;
  ex::LoadMailBox* loadMailBox = nullptr;
  ex::RestoreCommLink* restore = nullptr;
};

// Arguments: 0 RTS/CTS or 1 DSR/DTR; host baud index; 1 paced.
void BM_CheckDataLinkRoundTrip(benchmark::State& state) {
  const bool dsrDtr = state.range(0) == 1;
  const int baudIndex = static_cast<int>(state.range(1));
  const bool paced = state.range(2) == 1;
  SerialLink link(dsrDtr, baudIndex, paced);
  if (!link.Ok()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
  char text[128];
  for (auto _ : state) {
    if (link.checkDataLink(link.handle, text) != 0) {
      state.SkipWithError("CheckDataLink failed");
      break;
    }
  }
  const int bytes = kVersionExchangeBytes + (dsrDtr ? kVersionExchangeReplies : 0);
  state.counters["line_limit_ms"] = LineMs(bytes, kRates[baudIndex]);
}

void BM_MailBoxFramesToCallback(benchmark::State& state) {
  const bool dsrDtr = state.range(0) == 1;
  const int baudIndex = static_cast<int>(state.range(1));
  const bool paced = state.range(2) == 1;
  SerialLink link(dsrDtr, baudIndex, paced);
  if (!link.Ok()) {
    state.SkipWithError(link.error.c_str());
    return;
  }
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
  if (link.initDataLink(link.handle, &init) != 0 || link.loadMailBox(link.handle, &rx) != 0) {
    state.SkipWithError("the receive mailbox cannot be loaded");
    return;
  }
  // Offered well above what the line carries: 4 senders, one group per ms each.
  for (int i = 0; i < 4; ++i) {
    qbx::sim::PeriodicJ1939Node::Config node;
    node.source = static_cast<std::uint8_t>(i);
    node.period = 1;
    node.data = {0xF1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    link.adapter->Engine().AttachNode(3, std::make_shared<qbx::sim::PeriodicJ1939Node>(node));
  }
  std::this_thread::sleep_for(200ms);
  std::uint64_t delivered = 0;
  for (auto _ : state) {
    const std::uint64_t before = gFrames.load();
    std::this_thread::sleep_for(100ms);
    delivered += gFrames.load() - before;
  }
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  const int bytes = kMailBoxFrameBytes + (dsrDtr ? 1 : 0);
  state.counters["line_limit_frames_per_s"] = 1000.0 / LineMs(bytes, kRates[baudIndex]);
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int discipline : {0, 1}) {
    for (int baudIndex : {5, 7}) b->Args({discipline, baudIndex, 1});
    b->Args({discipline, 7, 0});
  }
  b->ArgNames({"dsr_dtr", "baud_index", "paced"});
}

BENCHMARK(BM_CheckDataLinkRoundTrip)->Apply(Arguments)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MailBoxFramesToCallback)->Apply(Arguments)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/qbxs.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("WINDIR", dir, 1);
  benchmark::RunSpecifiedBenchmarks();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return 0;
}
