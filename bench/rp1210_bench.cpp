// The whole stack as an RP1210 program meets it: VH121032 bound by name, over
// the real selector and USB driver library, the simulator serving a virtual USB
// adapter from a process of its own. Measures received J1939 frames at 8,000,
// 20,000 and 40,000 a second to one client and at 4,000 (a saturated
// 500 kbit/s bus) and 8,000 to 16 clients, with the loss told by each node's
// sequence counter and the CPU per message set against a pipeline of the
// same shape fed the same way, measured at the same time
// (reference_pipeline.h); the delay of delivery to a client with the default
// 8 KB queue at 20,000 and 40,000 a second; the round trip of a blocking
// 8-byte send; and
// 1785-byte J1939 transfers by broadcast and by connection mode from a client
// with a protected address, on a quiet bus so that the flood does not blur the
// transport figures. Runs in a temporary Windows directory of its own.
//
// --receive_seconds=<s> sets the measured window of the receive benchmarks
// (default 1).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "counting_reader.h"
#include "qbx/platform/counters.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "reference_pipeline.h"
#include "rp1210_bench_session.h"
#include "sim_process.h"

namespace {

namespace api = qbx::rp1210;
using namespace std::chrono_literals;
using qbx::bench::AdapterFrames;
using qbx::bench::BusSetup;
using qbx::bench::CountingReader;
using qbx::bench::Entries;
using qbx::bench::FiredBySource;
using qbx::bench::gEntries;
using qbx::bench::gSession;
using qbx::bench::gWindir;
using qbx::bench::kOwnAddress;
using qbx::bench::kPeerAddress;
using qbx::bench::kQuiet;
using qbx::bench::ReferencePipeline;
using qbx::bench::Session;
using qbx::bench::Use;

// The receive window in seconds (--receive_seconds).
double gReceiveSeconds = 1.0;
constexpr std::size_t kTransferBytes = api::kJ1939MaxDataLength;

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Reading threads for a session's clients; the first follows the delays.
std::vector<std::unique_ptr<CountingReader>> StartReaders(const Session& session, bool keepDelays) {
  std::vector<std::unique_ptr<CountingReader>> readers;
  for (std::size_t i = 0; i < session.clients.size(); ++i) {
    readers.push_back(std::make_unique<CountingReader>(gEntries->read, session.clients[i], i == 0,
                                                       keepDelays && i == 0));
  }
  return readers;
}

// What became of the messages the nodes sent between two moments.
struct Loss {
  long offered = 0;    // sent by the nodes in the window
  long lost = 0;       // missing at the clients, over the whole run
  long overflows = 0;  // reads that answered -139
};

// Waits for what the nodes sent by firedAfter to reach every client (or
// counts it lost).
Loss CountLoss(std::vector<std::unique_ptr<CountingReader>>& readers,
               const std::map<int, std::uint32_t>& firedBefore,
               const std::map<int, std::uint32_t>& firedAfter) {
  qbx::e2e::Eventually(
      [&] {
        return std::all_of(readers.begin(), readers.end(),
                           [&](auto& r) { return r->CaughtUp(firedAfter); });
      },
      5s);
  Loss loss;
  for (auto& r : readers) {
    loss.lost += r->Gaps() + r->Missing(firedAfter);
    loss.overflows += r->Overflows();
  }
  for (const auto& [source, n] : firedAfter) {
    auto it = firedBefore.find(source);
    if (it != firedBefore.end()) loss.offered += static_cast<long>(n - it->second);
  }
  return loss;
}

// One window of gReceiveSeconds on a bus of state.range(0) nodes (thousands
// of messages a second) heard by state.range(1) clients, each reading with
// blocking reads on a thread of its own. lost: messages the node counters
// show missing at the clients, over the whole run, after a drain of what the
// nodes had sent by the window's end. cpu_us/msg: process CPU per delivery in
// the window, the reference's own threads taken out; ratio: that over the
// reference's CPU per consumed message in the same window; ratio_median: the
// median of that ratio over the window's slices (tenths, at most a second).
void BM_ReceiveThroughput(benchmark::State& state) {
  const BusSetup bus{.senders = static_cast<int>(state.range(0)),
                     .clients = static_cast<int>(state.range(1))};
  Session* session = Use(bus, state);
  if (session == nullptr) return;
  const std::uint64_t ringDropsBefore = qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingDrops);
  const std::uint64_t ringWaitsBefore = qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingWaits);
  const std::uint64_t queueDropsBefore =
      qbx::plat::ReadProcessCounter(qbx::plat::kClientQueueDrops);
  auto readers = StartReaders(*session, false);
  const auto delivered = [&] {
    long n = 0;
    for (auto& r : readers) n += r->Delivered();
    return n;
  };
  double lagStart = 0;
  double lagEnd = 0;
  for (auto _ : state) {
    ReferencePipeline reference(bus.senders, bus.clients);
    // Both pipelines settle first.
    std::this_thread::sleep_for(500ms);
    readers.front()->TakeLag();
    const auto firedBefore = FiredBySource(*session);
    const long deliveredBefore = delivered();
    const long referenceBefore = reference.Consumed();
    const double referenceCpuBefore = reference.CpuSeconds();
    const double cpuBefore = ProcessCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    const auto window = std::chrono::duration<double>(gReceiveSeconds);
    // The window in slices of a tenth (at most a second); each slice's ratio
    // too, whose median a burst of load on a shared machine moves less.
    const auto slice = std::min<std::chrono::duration<double>>(window / 10, 1s);
    const int slices = std::max(1, static_cast<int>(window / slice + 0.5));
    std::vector<double> sliceRatios;
    double sliceCpu = cpuBefore;
    double sliceRefCpu = referenceCpuBefore;
    long sliceGot = deliveredBefore;
    long sliceRefGot = referenceBefore;
    for (int k = 1; k <= slices; ++k) {
      if (k == slices) readers.front()->TakeLag();
      std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                k == slices ? window : slice * k));
      if (k == 1) lagStart = readers.front()->TakeLag();
      const double cpuNow = ProcessCpuSeconds();
      const double refCpuNow = reference.CpuSeconds();
      const long gotNow = delivered();
      const long refGotNow = reference.Consumed();
      if (gotNow > sliceGot && refGotNow > sliceRefGot && refCpuNow > sliceRefCpu) {
        const double stack = (cpuNow - sliceCpu) - (refCpuNow - sliceRefCpu);
        const double refPerMsg =
            (refCpuNow - sliceRefCpu) / static_cast<double>(refGotNow - sliceRefGot);
        sliceRatios.push_back(stack / static_cast<double>(gotNow - sliceGot) / refPerMsg);
      }
      sliceCpu = cpuNow;
      sliceRefCpu = refCpuNow;
      sliceGot = gotNow;
      sliceRefGot = refGotNow;
    }
    lagEnd = readers.front()->TakeLag();
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long got = delivered() - deliveredBefore;
    const long referenceGot = reference.Consumed() - referenceBefore;
    const double referenceCpu = reference.CpuSeconds() - referenceCpuBefore;
    const auto firedAfter = FiredBySource(*session);
    state.SetIterationTime(elapsed);

    const Loss loss = CountLoss(readers, firedBefore, firedAfter);
    const double stackCpu = cpu - referenceCpu;
    const double usPerMsg = got > 0 ? stackCpu * 1e6 / static_cast<double>(got) : 0;
    const double refUsPerMsg =
        referenceGot > 0 ? referenceCpu * 1e6 / static_cast<double>(referenceGot) : 0;
    state.counters["offered/s"] = static_cast<double>(loss.offered) / elapsed;
    state.counters["delivered/s"] = static_cast<double>(got) / elapsed;
    state.counters["lost"] = static_cast<double>(loss.lost);
    state.counters["overflows"] = static_cast<double>(loss.overflows);
    state.counters["cpu_us/msg"] = usPerMsg;
    state.counters["ref_us/msg"] = refUsPerMsg;
    state.counters["ratio"] = refUsPerMsg > 0 ? usPerMsg / refUsPerMsg : 0;
    if (!sliceRatios.empty()) {
      std::nth_element(sliceRatios.begin(), sliceRatios.begin() + sliceRatios.size() / 2,
                       sliceRatios.end());
      state.counters["ratio_median"] = sliceRatios[sliceRatios.size() / 2];
    }
    state.counters["backlog_ms"] = lagEnd - lagStart;
  }
  for (auto& r : readers) r->Stop();
  state.counters["ring_drops"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingDrops) - ringDropsBefore);
  state.counters["ring_waits"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kUsbRingWaits) - ringWaitsBefore);
  state.counters["queue_drops"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kClientQueueDrops) - queueDropsBefore);
}
BENCHMARK(BM_ReceiveThroughput)
    ->ArgNames({"kmsg/s", "clients"})
    ->Args({8, 1})
    ->Args({20, 1})
    ->Args({40, 1})
    ->Args({4, 16})
    ->Args({8, 16})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One window of gReceiveSeconds on a bus of state.range(0) nodes heard by one
// client that passed 0 for its receive buffer (the 8 KB queue, about 10 ms at
// 40,000 a second) and reads as fast as it can. delay_*_ms: each delivery in
// the window, from the adapter's timestamp to the read's return, above the
// quickest delivery of the window (the simulator's timer starts at a moment
// of its own, and its stamps are whole milliseconds: the figures are good to
// about a millisecond). lost and overflows as BM_ReceiveThroughput's.
void BM_DefaultQueueDelay(benchmark::State& state) {
  const BusSetup bus{.senders = static_cast<int>(state.range(0)), .clients = 1, .queueBytes = 0};
  Session* session = Use(bus, state);
  if (session == nullptr) return;
  const std::uint64_t queueDropsBefore =
      qbx::plat::ReadProcessCounter(qbx::plat::kClientQueueDrops);
  const std::uint64_t roomWaitsBefore = qbx::plat::ReadProcessCounter(qbx::plat::kClientRoomWaits);
  auto readers = StartReaders(*session, true);
  for (auto _ : state) {
    std::this_thread::sleep_for(500ms);
    readers.front()->TakeDelays();
    const auto firedBefore = FiredBySource(*session);
    const long deliveredBefore = readers.front()->Delivered();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_until(start + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::duration<double>(gReceiveSeconds)));
    std::vector<float> delays = readers.front()->TakeDelays();
    const long got = readers.front()->Delivered() - deliveredBefore;
    const auto firedAfter = FiredBySource(*session);
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(elapsed);
    const Loss loss = CountLoss(readers, firedBefore, firedAfter);
    state.counters["offered/s"] = static_cast<double>(loss.offered) / elapsed;
    state.counters["delivered/s"] = static_cast<double>(got) / elapsed;
    state.counters["lost"] = static_cast<double>(loss.lost);
    state.counters["overflows"] = static_cast<double>(loss.overflows);
    if (delays.empty()) continue;
    std::sort(delays.begin(), delays.end());
    const double quickest = delays.front();
    const auto at = [&](double fraction) {
      const auto i = static_cast<std::size_t>(fraction * static_cast<double>(delays.size() - 1));
      return delays[i] - quickest;
    };
    state.counters["delay_p50_ms"] = at(0.5);
    state.counters["delay_p99_ms"] = at(0.99);
    state.counters["delay_max_ms"] = delays.back() - quickest;
  }
  for (auto& r : readers) r->Stop();
  state.counters["queue_drops"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kClientQueueDrops) - queueDropsBefore);
  // Times the dispatcher found the queue full and let the reader catch up.
  state.counters["room_waits"] = static_cast<double>(
      qbx::plat::ReadProcessCounter(qbx::plat::kClientRoomWaits) - roomWaitsBefore);
}
BENCHMARK(BM_DefaultQueueDelay)
    ->ArgNames({"kmsg/s"})
    ->Arg(20)
    ->Arg(40)
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

void BM_BlockingSendRoundTrip(benchmark::State& state) {
  Session* session = Use(BusSetup{}, state);
  if (session == nullptr) return;
  // PGN 0xFF00 from 0xF9, priority 6, eight data bytes.
  const char message[14] = {0x00,
                            static_cast<char>(0xFF),
                            0x00,
                            6,
                            static_cast<char>(0xF9),
                            static_cast<char>(0xFF),
                            1,
                            2,
                            3,
                            4,
                            5,
                            6,
                            7,
                            8};
  std::vector<double> took;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (gEntries->send(session->client(), message, sizeof message, 0, 1) != 0) {
      state.SkipWithError("the send failed");
      break;
    }
    took.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
  }
  if (took.empty()) return;
  std::sort(took.begin(), took.end());
  state.counters["median_us"] = took[took.size() / 2];
  state.counters["p99_us"] = took[std::min(took.size() - 1, took.size() * 99 / 100)];
}
BENCHMARK(BM_BlockingSendRoundTrip)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

std::string Hex(const std::vector<char>& bytes, std::size_t from) {
  std::string out;
  char b[4];
  for (std::size_t i = from; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned>(static_cast<std::uint8_t>(bytes[i])));
    out += b;
  }
  return out;
}

// One blocking send of 1785 bytes per iteration, timed alone in real time; the
// recorder's copy is checked afterwards through the control socket.
//
// The pacing to compare the figures with (J1939-21): a BAM leaves at least
// 50 ms (at most 200 ms) between its packets, so its 255 data packets take at
// least 12.7 s whatever the stack does; the adapter's gap comes from the
// fast-transport record the library sends, and ms/packet shows it. Connection
// mode has no minimum gap: the receiver's CTS windows (16 packets here) pace
// it. The simulated bus gives frames no bit time, so this figure is the stack's
// alone; a real 250 kbit/s bus needs about 140 ms for the session's 273 frames.
void Transfer(benchmark::State& state, bool broadcast) {
  Session* session = Use(kQuiet, state);
  if (session == nullptr) return;
  const std::uint32_t pgn = broadcast ? 0xFF10 : 0xEF00;
  std::vector<char> message(api::kJ1939TxHeaderLength + kTransferBytes);
  message[api::kJ1939TxPgnOffset] = static_cast<char>(pgn & 0xFF);
  message[api::kJ1939TxPgnOffset + 1] = static_cast<char>((pgn >> 8) & 0xFF);
  message[api::kJ1939TxPgnOffset + 2] = static_cast<char>((pgn >> 16) & 0xFF);
  message[api::kJ1939TxHowPriorityOffset] =
      static_cast<char>((broadcast ? api::kJ1939HowBroadcast : 0) | 6);
  message[api::kJ1939TxSourceOffset] = static_cast<char>(kOwnAddress);
  message[api::kJ1939TxDestinationOffset] =
      static_cast<char>(broadcast ? api::kJ1939GlobalAddress : kPeerAddress);
  char kind[32];
  std::snprintf(kind, sizeof kind, " kind=%s dest=%u data=", broadcast ? "bam" : "cm",
                static_cast<unsigned>(broadcast ? api::kJ1939GlobalAddress : kPeerAddress));

  double seconds = 0;
  long packets = 0;
  long transfers = 0;
  for (auto _ : state) {
    // Data of its own per transfer, so an earlier copy cannot pass the check.
    for (std::size_t i = 0; i < kTransferBytes; ++i) {
      message[api::kJ1939TxHeaderLength + i] = static_cast<char>(i * 7 + transfers * 13);
    }
    const long framesBefore = AdapterFrames(*session);
    const int wholeBefore = session->sim->Count("reassembled qbx0");
    const auto start = std::chrono::steady_clock::now();
    const short rc =
        gEntries->send(session->client(), message.data(), static_cast<short>(message.size()), 0, 1);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(took);
    if (rc != 0) {
      state.SkipWithError(("the send failed: " + std::to_string(rc)).c_str());
      break;
    }
    const std::string expected = kind + Hex(message, api::kJ1939TxHeaderLength);
    const bool whole = qbx::e2e::Eventually(
        [&] {
          return session->sim->Count("reassembled qbx0") == wholeBefore + 1 &&
                 session->sim->Command("reassembled qbx0").ends_with(expected);
        },
        1s);
    if (!whole) {
      const std::string what = "the node did not get the message whole: " +
                               session->sim->Command("reassembled qbx0").substr(0, 80);
      state.SkipWithError(what.c_str());
      break;
    }
    seconds += took;
    packets += AdapterFrames(*session) - framesBefore;
    ++transfers;
  }
  if (transfers == 0 || seconds <= 0) return;
  state.counters["bytes/s"] =
      static_cast<double>(kTransferBytes) * static_cast<double>(transfers) / seconds;
  state.counters["packets"] = static_cast<double>(packets) / static_cast<double>(transfers);
  state.counters["ms/packet"] = packets > 0 ? seconds * 1e3 / static_cast<double>(packets) : 0;
}

void BM_J1939BamTransfer(benchmark::State& state) {
  Transfer(state, true);
}
BENCHMARK(BM_J1939BamTransfer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_J1939ConnectionModeTransfer(benchmark::State& state) {
  Transfer(state, false);
}
BENCHMARK(BM_J1939ConnectionModeTransfer)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--receive_seconds=", 0) == 0) {
      gReceiveSeconds = std::max(0.2, std::atof(arg.c_str() + 18));
    } else {
      std::fprintf(stderr, "rp1210 bench: unknown argument %s\n", arg.c_str());
      return 1;
    }
  }
  char dir[] = "/tmp/qbxr.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  setenv("WINDIR", dir, 1);
  gWindir = dir;
  auto write = [&](const char* name, const std::string& text) {
    if (FILE* f = std::fopen(qbx::plat::JoinPath(gWindir, name).c_str(), "w")) {
      std::fputs(text.c_str(), f);
      std::fclose(f);
    }
  };
  write("RP121032.INI", "[RP1210Support]\nAPIImplementations=VH121032\n");
  write("VH121032.INI",
        "[VendorInformation]\nName=QBX\nMessageString=QBX_RP1210_MESSAGE\nErrorString=QBX_RP1210_"
        "ERROR\n"
        "Protocols=1\nDevices=1\n"
        "[ProtocolInformation1]\nProtocolString=J1939\nProtocolDescription=SAE J1939\n"
        "ProtocolParams=Baud=250,FAST_TRANSPORT\nDevices=1\n"
        "[DeviceInformation1]\nDeviceName=QBX USB\nDeviceDescription=QBX USB\nDeviceParams=USB\n"
        "[Heartbeat]\nHeartbeatFlag=0\n");
  write("VH_QBX32.ini", "[QBXInformation1]\nQBXParams=USB\n");
  int rc = 0;
  {
    Entries entries;
    if (!entries.Ready()) {
      std::fprintf(stderr, "rp1210 bench: no stack: %s\n", qbx::plat::LastLoadError().c_str());
      rc = 1;
    } else {
      gEntries = &entries;
      benchmark::RunSpecifiedBenchmarks();
      gSession.reset();
      gEntries = nullptr;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  benchmark::Shutdown();
  return rc;
}
