// The whole stack as an RP1210 program meets it: VH121032 bound by name, over
// the real selector and USB driver library, the simulator serving a virtual USB
// adapter from a process of its own. Measures how many received J1939 frames a
// client reading without blocking gets (and loses) against a bus offered about
// twice what a saturated 500 kbit/s J1939 bus carries, the round trip of a
// blocking 8-byte send, and 1785-byte J1939 transfers by broadcast and by
// connection mode from a client with a protected address, on a quiet bus so
// that the flood does not blur the transport figures. Runs in a temporary
// Windows directory of its own.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "sim_process.h"

namespace {

namespace api = qbx::rp1210;
using namespace std::chrono_literals;

// Nodes each sending one 8-byte frame every millisecond: 8,000 frames a second.
constexpr int kSenders = 8;
// The transfers: from the client's protected address, by connection mode to a
// recorder that answers for kPeerAddress.
constexpr std::uint8_t kOwnAddress = 0xF9;
constexpr std::uint8_t kPeerAddress = 0x20;
constexpr std::size_t kTransferBytes = api::kJ1939MaxDataLength;

// The RP1210 entry points, bound by name as a program binds them.
struct Entries {
  qbx::plat::Library library{"VH121032"};
  api::ClientConnectFn connect = library.EntryAs<api::ClientConnectFn>(api::kClientConnectName);
  api::ClientDisconnectFn disconnect =
      library.EntryAs<api::ClientDisconnectFn>(api::kClientDisconnectName);
  api::ReadMessageFn read = library.EntryAs<api::ReadMessageFn>(api::kReadMessageName);
  api::SendMessageFn send = library.EntryAs<api::SendMessageFn>(api::kSendMessageName);
  api::SendCommandFn command = library.EntryAs<api::SendCommandFn>(api::kSendCommandName);

  bool Ready() const {
    return connect != nullptr && disconnect != nullptr && read != nullptr && send != nullptr &&
           command != nullptr;
  }
};
Entries* gEntries = nullptr;
std::string gWindir;

// The vehicle a benchmark runs against.
enum class Bus { kFlooded, kQuiet };

// The simulator with one vehicle and the client connected to it. Benchmarks
// run in their order of registration, so the vehicle changes at most once.
struct Session {
  Bus bus = Bus::kFlooded;
  std::unique_ptr<qbx::e2e::SimProcess> sim;
  short client = 0;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The client goes before the adapter it talks to.
  ~Session() {
    if (client > 0) gEntries->disconnect(client);
  }
};
std::unique_ptr<Session> gSession;

// A client of the flooded bus hears everything; one of the quiet bus holds
// kOwnAddress, which a J1939 message of more than 8 data bytes needs.
bool SetUpClient(Bus bus, short client) {
  if (bus == Bus::kFlooded) {
    return gEntries->command(api::kCmdSetAllFiltersToPass, client, nullptr, 0) == 0;
  }
  char protect[api::kProtectAddressDataLength] = {
      static_cast<char>(kOwnAddress), 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, static_cast<char>(0x80),
      0x10, static_cast<char>(api::kProtectWaitForClaim)};
  return gEntries->command(api::kCmdProtectJ1939Address, client, protect, sizeof protect) == 0;
}

// The session of that bus, set up on first use; null (and the benchmark
// skipped) when it cannot be.
Session* Use(Bus bus, benchmark::State& state) {
  if (gSession && gSession->bus == bus) return gSession.get();
  gSession.reset();
  auto session = std::make_unique<Session>();
  session->bus = bus;
  const char* vehicle = bus == Bus::kFlooded ? "flooded.txt" : "quiet.txt";
  session->sim = std::make_unique<qbx::e2e::SimProcess>(std::vector<std::string>{
      "--usb", "qbx0", "--vehicle", qbx::plat::JoinPath(gWindir, vehicle)});
  if (!session->sim->Started()) {
    state.SkipWithError("the simulator did not start");
    return nullptr;
  }
  const short client = gEntries->connect(0, 1, "J1939", 0, bus == Bus::kFlooded ? 1 << 20 : 0, 0);
  if (api::ConnectFailed(client)) {
    state.SkipWithError(("the client cannot connect: " + std::to_string(client)).c_str());
    return nullptr;
  }
  session->client = client;
  if (!SetUpClient(bus, client)) {
    state.SkipWithError("the client cannot be set up (filters or protected address)");
    return nullptr;
  }
  gSession = std::move(session);
  return gSession.get();
}

double ProcessCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Frames the simulated bus carried so far (its recorder hears every node).
long BusFrames(Session& session) {
  return session.sim->Count("recorded qbx0");
}

// Frames the adapter itself put on the bus so far.
long AdapterFrames(Session& session) {
  return session.sim->Count("recorded qbx0 sent");
}

void BM_ReceiveThroughput(benchmark::State& state) {
  Session* session = Use(Bus::kFlooded, state);
  if (session == nullptr) return;
  char buffer[64];
  long delivered = 0;
  long overflows = 0;
  double cpu = 0;
  long offered = 0;
  for (auto _ : state) {
    const long busBefore = BusFrames(*session);
    const double cpuBefore = ProcessCpuSeconds();
    const auto end = std::chrono::steady_clock::now() + 500ms;
    while (std::chrono::steady_clock::now() < end) {
      const short n = gEntries->read(session->client, buffer, sizeof buffer, 0);
      if (n > 0) {
        ++delivered;
      } else if (n == -api::kErrRxQueueFull) {
        ++overflows;
      } else {
        std::this_thread::sleep_for(200us);
      }
    }
    cpu += ProcessCpuSeconds() - cpuBefore;
    offered += BusFrames(*session) - busBefore;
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
  Session* session = Use(Bus::kFlooded, state);
  if (session == nullptr) return;
  // PGN 0xFF00 from 0xF9, priority 6, eight data bytes.
  const char message[14] = {0x00, static_cast<char>(0xFF), 0x00, 6, static_cast<char>(0xF9),
                            static_cast<char>(0xFF), 1, 2, 3, 4, 5, 6, 7, 8};
  for (auto _ : state) {
    if (gEntries->send(session->client, message, sizeof message, 0, 1) != 0) {
      state.SkipWithError("the send failed");
      break;
    }
  }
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
  Session* session = Use(Bus::kQuiet, state);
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
    const short rc = gEntries->send(session->client, message.data(),
                                    static_cast<short>(message.size()), 0, 1);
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

void BM_J1939BamTransfer(benchmark::State& state) { Transfer(state, true); }
BENCHMARK(BM_J1939BamTransfer)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_J1939ConnectionModeTransfer(benchmark::State& state) { Transfer(state, false); }
BENCHMARK(BM_J1939ConnectionModeTransfer)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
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
        "[VendorInformation]\nName=QBX\nMessageString=QBX_RP1210_MESSAGE\nErrorString=QBX_RP1210_ERROR\n"
        "Protocols=1\nDevices=1\n"
        "[ProtocolInformation1]\nProtocolString=J1939\nProtocolDescription=SAE J1939\n"
        "ProtocolParams=Baud=250,FAST_TRANSPORT\nDevices=1\n"
        "[DeviceInformation1]\nDeviceName=QBX USB\nDeviceDescription=QBX USB\nDeviceParams=USB\n"
        "[Heartbeat]\nHeartbeatFlag=0\n");
  write("VH_QBX32.ini", "[QBXInformation1]\nQBXParams=USB\n");
  std::string flooded = "recorder 3\n";
  for (int i = 0; i < kSenders; ++i) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "j1939-periodic 3 pgn=0xFEF1 source=%d period=1 data=F1 22 33 44 55 66 77 88\n",
                  i);
    flooded += line;
  }
  write("flooded.txt", flooded);
  char quiet[64];
  std::snprintf(quiet, sizeof quiet, "recorder 3 address=0x%02X\n", kPeerAddress);
  write("quiet.txt", quiet);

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
