// The whole stack as an RP1210 program meets it: VH121032 bound by name, over
// the real selector and USB driver library, the simulator serving a virtual USB
// adapter from a process of its own. Measures how many received J1939 frames a
// client reading without blocking gets (and loses) against a bus offered about
// twice what a saturated 500 kbit/s J1939 bus carries, and the round trip of a
// blocking 8-byte send. Runs in a temporary Windows directory of its own.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "sim_process.h"

namespace {

namespace api = qbx::rp1210;
using namespace std::chrono_literals;

// Nodes each sending one 8-byte frame every millisecond: 8,000 frames a second.
constexpr int kSenders = 8;

struct Stack {
  qbx::plat::Library library{"VH121032"};
  api::ClientConnectFn connect = nullptr;
  api::ClientDisconnectFn disconnect = nullptr;
  api::ReadMessageFn read = nullptr;
  api::SendMessageFn send = nullptr;
  api::SendCommandFn command = nullptr;
  short client = 0;
};
Stack* gStack = nullptr;
qbx::e2e::SimProcess* gSim = nullptr;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Frames the simulated bus carried so far (its recorder hears every node).
long BusFrames() {
  const std::string reply = gSim->Command("recorded qbx0");
  return reply.rfind("ok ", 0) == 0 ? std::atol(reply.c_str() + 3) : -1;
}

void BM_ReceiveThroughput(benchmark::State& state) {
  char buffer[64];
  long delivered = 0;
  long overflows = 0;
  double cpu = 0;
  long offered = 0;
  for (auto _ : state) {
    const long busBefore = BusFrames();
    const double cpuBefore = ProcessCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < end) {
      const short n = gStack->read(gStack->client, buffer, sizeof buffer, 0);
      if (n > 0) {
        ++delivered;
      } else if (n == -api::kErrRxQueueFull) {
        ++overflows;
      } else {
        std::this_thread::sleep_for(200us);
      }
    }
    cpu += ProcessCpuSeconds() - cpuBefore;
    offered += BusFrames() - busBefore;
  }
  state.counters["delivered/s"] =
      benchmark::Counter(static_cast<double>(delivered), benchmark::Counter::kIsRate);
  state.counters["offered/s"] =
      benchmark::Counter(static_cast<double>(offered), benchmark::Counter::kIsRate);
  state.counters["lost"] = static_cast<double>(offered > delivered ? offered - delivered : 0);
  state.counters["queue_overflows"] = static_cast<double>(overflows);
  state.counters["cpu_us/msg"] = delivered > 0 ? cpu * 1e6 / static_cast<double>(delivered) : 0;
}
BENCHMARK(BM_ReceiveThroughput)->UseRealTime()->Iterations(6)->Unit(benchmark::kMillisecond);

void BM_BlockingSendRoundTrip(benchmark::State& state) {
  // PGN 0xFF00 from 0xF9, priority 6, eight data bytes.
  const char message[14] = {0x00, static_cast<char>(0xFF), 0x00, 6, static_cast<char>(0xF9),
                            static_cast<char>(0xFF), 1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    if (gStack->send(gStack->client, message, sizeof message, 0, 1) != 0) {
      state.SkipWithError("the send failed");
      break;
    }
  }
}
BENCHMARK(BM_BlockingSendRoundTrip)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  char dir[] = "/tmp/qbxr.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("WINDIR", dir, 1);
  const std::string windir = dir;
  auto write = [&](const char* name, const std::string& text) {
    if (FILE* f = std::fopen(qbx::plat::JoinPath(windir, name).c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  };
  write("RP121032.INI", "[RP1210Support]\nAPIImplementations=VH121032\n");
  write("VH121032.INI",
        "[VendorInformation]\nName=QBX\nMessageString=QBX_RP1210_MESSAGE\nErrorString=QBX_RP1210_ERROR\n"
        "Protocols=1\nDevices=1\n"
        "[ProtocolInformation1]\nProtocolString=J1939\nProtocolDescription=SAE J1939\nProtocolParams=Baud=250\nDevices=1\n"
        "[DeviceInformation1]\nDeviceName=QBX USB\nDeviceDescription=QBX USB\nDeviceParams=USB\n"
        "[Heartbeat]\nHeartbeatFlag=0\n");
  write("VH_QBX32.ini", "[QBXInformation1]\nQBXParams=USB\n");
  std::string vehicle = "recorder 3\n";
  for (int i = 0; i < kSenders; ++i) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "j1939-periodic 3 pgn=0xFEF1 source=%d period=1 data=F1 22 33 44 55 66 77 88\n",
                  i);
    vehicle += line;
  }
  write("bench.txt", vehicle);

  int rc = 0;
  {
    qbx::e2e::SimProcess sim({"--usb", "qbx0", "--vehicle", qbx::plat::JoinPath(windir, "bench.txt")});
    Stack stack;
    stack.connect = stack.library.EntryAs<api::ClientConnectFn>(api::kClientConnectName);
    stack.disconnect = stack.library.EntryAs<api::ClientDisconnectFn>(api::kClientDisconnectName);
    stack.read = stack.library.EntryAs<api::ReadMessageFn>(api::kReadMessageName);
    stack.send = stack.library.EntryAs<api::SendMessageFn>(api::kSendMessageName);
    stack.command = stack.library.EntryAs<api::SendCommandFn>(api::kSendCommandName);
    if (!sim.Started() || stack.connect == nullptr || stack.read == nullptr ||
        stack.send == nullptr || stack.command == nullptr || stack.disconnect == nullptr) {
      std::fprintf(stderr, "rp1210 bench: no stack: %s\n", qbx::plat::LastLoadError().c_str());
      rc = 1;
    } else if ((stack.client = stack.connect(0, 1, "J1939", 0, 1 << 20, 0)) <= 0 ||
               stack.client > 127 ||
               stack.command(api::kCmdSetAllFiltersToPass, stack.client, nullptr, 0) != 0) {
      std::fprintf(stderr, "rp1210 bench: the client cannot connect (%d)\n", stack.client);
      rc = 1;
    } else {
      gStack = &stack;
      gSim = &sim;
      benchmark::RunSpecifiedBenchmarks();
      stack.disconnect(stack.client);
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return rc;
}
