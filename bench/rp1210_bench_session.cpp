#include "rp1210_bench_session.h"

#include <cstdio>
#include <cstdlib>

#include "qbx/platform/paths.h"

namespace qbx::bench {

Entries* gEntries = nullptr;
std::string gWindir;
std::unique_ptr<Session> gSession;

namespace {

// A client of the flooded bus hears everything; one of the quiet bus holds
// kOwnAddress, which a J1939 message of more than 8 data bytes needs.
bool SetUpClient(const BusSetup& bus, short client) {
  if (!bus.quiet) {
    return gEntries->command(rp1210::kCmdSetAllFiltersToPass, client, nullptr, 0) == 0;
  }
  char protect[rp1210::kProtectAddressDataLength] = {
      static_cast<char>(kOwnAddress),
      0x11,
      0x22,
      0x33,
      0x44,
      0x55,
      0x66,
      static_cast<char>(0x80),
      0x10,
      static_cast<char>(rp1210::kProtectWaitForClaim)};
  return gEntries->command(rp1210::kCmdProtectJ1939Address, client, protect, sizeof protect) == 0;
}

std::string WriteVehicle(const BusSetup& bus) {
  std::string text;
  char line[160];
  if (bus.quiet) {
    std::snprintf(line, sizeof line, "recorder 3 address=0x%02X\n", kPeerAddress);
    text = line;
  } else {
    for (int i = 0; i < bus.senders; ++i) {
      std::snprintf(line, sizeof line,
                    "j1939-periodic 3 pgn=0xFEF1 source=%d period=1 counter=0-3 "
                    "data=00 00 00 00 55 66 77 88\n",
                    i);
      text += line;
    }
  }
  const std::string name = bus.quiet ? "quiet.txt" : "flood" + std::to_string(bus.senders) + ".txt";
  const std::string path = plat::JoinPath(gWindir, name);
  if (FILE* f = std::fopen(path.c_str(), "w")) {
    std::fputs(text.c_str(), f);
    std::fclose(f);
  }
  return path;
}

}  // namespace

Session::~Session() {
  for (short client : clients) gEntries->disconnect(client);
}

Session* Use(const BusSetup& bus, benchmark::State& state) {
  if (gSession && gSession->bus == bus) return gSession.get();
  gSession.reset();
  auto session = std::make_unique<Session>();
  session->bus = bus;
  session->sim = std::make_unique<e2e::SimProcess>(
      std::vector<std::string>{"--usb", "qbx0", "--vehicle", WriteVehicle(bus)});
  if (!session->sim->Started()) {
    state.SkipWithError("the simulator did not start");
    return nullptr;
  }
  for (int i = 0; i < bus.clients; ++i) {
    const short client = gEntries->connect(0, 1, "J1939", 0, bus.queueBytes, 0);
    if (rp1210::ConnectFailed(client)) {
      state.SkipWithError(("a client cannot connect: " + std::to_string(client)).c_str());
      return nullptr;
    }
    session->clients.push_back(client);
    if (!SetUpClient(bus, client)) {
      state.SkipWithError("a client cannot be set up (filters or protected address)");
      return nullptr;
    }
  }
  gSession = std::move(session);
  return gSession.get();
}

// Frames the adapter itself put on the bus so far.
long AdapterFrames(Session& session) {
  return session.sim->Count("recorded qbx0 sent");
}

// How often each node of the flooded bus sent so far, by source address
// (node n of the file sends from n - 1); read without copying any history.
std::map<int, std::uint32_t> FiredBySource(Session& session) {
  std::map<int, std::uint32_t> fired;
  const std::string reply = session.sim->Command("fired qbx0");
  for (std::size_t at = reply.find(' '); at != std::string::npos; at = reply.find(' ', at + 1)) {
    const int node = std::atoi(reply.c_str() + at + 1);
    const std::size_t colon = reply.find(':', at);
    if (colon == std::string::npos) break;
    fired[node - 1] =
        static_cast<std::uint32_t>(std::strtoul(reply.c_str() + colon + 1, nullptr, 10));
  }
  return fired;
}

}  // namespace qbx::bench
