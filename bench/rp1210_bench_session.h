#pragma once
// The RP1210 benchmark's vehicle and clients: the simulator as a process of
// its own with one vehicle, and the clients connected to it through
// VH121032's entry points, bound by name as a program binds them.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/rp1210/rp1210_api.h"
#include "sim_process.h"

namespace qbx::bench {

// The transfers: from the client's protected address, by connection mode to a
// recorder that answers for kPeerAddress.
inline constexpr std::uint8_t kOwnAddress = 0xF9;
inline constexpr std::uint8_t kPeerAddress = 0x20;

// The RP1210 entry points.
struct Entries {
  plat::Library library{"VH121032"};
  rp1210::ClientConnectFn connect =
      library.EntryAs<rp1210::ClientConnectFn>(rp1210::kClientConnectName);
  rp1210::ClientDisconnectFn disconnect =
      library.EntryAs<rp1210::ClientDisconnectFn>(rp1210::kClientDisconnectName);
  rp1210::ReadMessageFn read = library.EntryAs<rp1210::ReadMessageFn>(rp1210::kReadMessageName);
  rp1210::SendMessageFn send = library.EntryAs<rp1210::SendMessageFn>(rp1210::kSendMessageName);
  rp1210::SendCommandFn command = library.EntryAs<rp1210::SendCommandFn>(rp1210::kSendCommandName);

  bool Ready() const {
    return connect != nullptr && disconnect != nullptr && read != nullptr && send != nullptr &&
           command != nullptr;
  }
};
// Set by main for the benchmarks' run, with the Windows directory.
extern Entries* gEntries;
extern std::string gWindir;

// The vehicle a benchmark runs against: a flooded bus of `senders` nodes each
// sending one numbered 8-byte frame every millisecond, heard by `clients`
// clients with receive queues of `queueBytes` (0: the 8 KB default); or the
// quiet bus of the transfers.
struct BusSetup {
  bool quiet = false;
  int senders = 8;
  int clients = 1;
  long queueBytes = 1 << 20;
  bool operator==(const BusSetup&) const = default;
};
inline constexpr BusSetup kQuiet{.quiet = true, .senders = 0, .clients = 1, .queueBytes = 0};

// The simulator with one vehicle and the clients connected to it. Benchmarks
// run in their order of registration; the vehicle changes between them.
struct Session {
  BusSetup bus;
  std::unique_ptr<e2e::SimProcess> sim;
  std::vector<short> clients;

  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // The clients go before the adapter they talk to.
  ~Session();
  short client() const { return clients.front(); }
};
extern std::unique_ptr<Session> gSession;

// The session of that bus, set up on first use; null (and the benchmark
// skipped) when it cannot be.
Session* Use(const BusSetup& bus, benchmark::State& state);

// Frames the adapter itself put on the bus so far.
long AdapterFrames(Session& session);
// How often each node of the flooded bus sent so far, by source address
// (node n of the file sends from n - 1); read without copying any history.
std::map<int, std::uint32_t> FiredBySource(Session& session);

}  // namespace qbx::bench
