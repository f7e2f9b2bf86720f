// The receive path end to end under a flood: VH121032 loaded by name over the
// real selector and USB driver library, the simulator sending numbered J1939
// messages from a process of its own. A host program's window handler that
// takes its time holds up the driver's dispatching thread (posts run on the
// posting thread), so the link's other receive thread takes the reading over
// and fills the ring faster than anything is dispatched from it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/paths.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/testing/temp_dir.h"
#include "rp1210_binding.h"
#include "sim_process.h"

namespace qbx::e2e {
namespace {

namespace api = qbx::rp1210;
using namespace std::chrono_literals;

constexpr int kSenders = 20;  // one message a millisecond each
// Offsets in a J1939 read message: timestamp, PGN, how/priority, source,
// destination, then the data, whose first four bytes carry the counter.
constexpr std::size_t kSourceOffset = 8;
constexpr std::size_t kDataOffset = 10;
// More mailbox frames than the driver's ring holds (about 24 bytes each in a
// ring of 1 MB).
constexpr long kBurst = 50000;
constexpr long kRingFrames = (1L << 20) / 24;

void WriteIniFiles() {
  const std::string windir = plat::WindowsDirectory();
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\r\nAPIImplementations=VH121032\r\n");
  qbx::testing::WriteFile(
      plat::JoinPath(windir, "VH121032.INI"),
      "[VendorInformation]\r\nName=QBX\r\nMessageString=QBX_RP1210_MESSAGE\r\n"
      "ErrorString=QBX_RP1210_ERROR\r\nProtocols=1\r\nDevices=1\r\n"
      "[ProtocolInformation1]\r\nProtocolString=J1939\r\nProtocolDescription=SAE J1939\r\n"
      "ProtocolParams=Baud=250\r\nDevices=1\r\n"
      "[DeviceInformation1]\r\nDeviceName=QBX USB\r\nDeviceDescription=QBX USB\r\n"
      "DeviceParams=USB\r\n[Heartbeat]\r\nHeartbeatFlag=0\r\n");
  qbx::testing::WriteFile(plat::JoinPath(windir, "VH_QBX32.ini"),
                          "[QBXInformation1]\r\nQBXParams=USB\r\n");
  std::string vehicle;
  for (int i = 0; i < kSenders; ++i) {
    vehicle += "j1939-periodic 3 pgn=0xFEF1 source=" + std::to_string(i) +
               " period=1 counter=0-3 data=00 00 00 00 55 66 77 88\n";
  }
  qbx::testing::WriteFile(plat::JoinPath(windir, "flood.txt"), vehicle);
}

// Messages each node of the vehicle sent so far, by source address (node n
// of the file sends from n - 1).
std::map<int, long> FiredBySource(SimProcess& sim) {
  std::map<int, long> fired;
  const std::string reply = sim.Command("fired qbx0");
  for (std::size_t at = reply.find(' '); at != std::string::npos; at = reply.find(' ', at + 1)) {
    const int node = std::atoi(reply.c_str() + at + 1);
    const std::size_t colon = reply.find(':', at);
    if (colon == std::string::npos) break;
    fired[node - 1] = std::atol(reply.c_str() + colon + 1);
  }
  return fired;
}

long Fired(SimProcess& sim) {
  long sum = 0;
  for (const auto& [source, n] : FiredBySource(sim)) sum += n;
  return sum;
}

// Per source: the counters read, which must follow each other without a gap.
struct Sequences {
  std::map<int, std::uint32_t> next;
  std::map<int, long> read;
  long gaps = 0;
  std::string firstGap;

  void Add(const std::vector<std::uint8_t>& m) {
    ASSERT_GE(m.size(), kDataOffset + 4);
    const int source = m[kSourceOffset];
    const std::uint32_t n = m[kDataOffset] | (m[kDataOffset + 1] << 8) |
                            (m[kDataOffset + 2] << 16) |
                            (static_cast<std::uint32_t>(m[kDataOffset + 3]) << 24);
    auto it = next.find(source);
    if (it != next.end() && it->second != n) {
      if (gaps++ == 0) {
        firstGap = "source " + std::to_string(source) + ": expected " + std::to_string(it->second) +
                   ", got " + std::to_string(n);
      }
    }
    next[source] = n + 1;
    ++read[source];
  }
};

TEST(Rp1210ReceiveEndToEnd, AFullDriverRingLosesNothingAndAFullClientQueueSays139) {
  ::unsetenv("QBX_LIBRARY_PATH");
  WriteIniFiles();
  SimProcess sim(
      {"--usb", "qbx0", "--vehicle", plat::JoinPath(plat::WindowsDirectory(), "flood.txt")});
  ASSERT_TRUE(sim.Started());
  Rp1210Library vh;
  ASSERT_TRUE(vh.Ready()) << plat::LastLoadError();

  // The slow host program: its first notification holds the dispatcher until
  // the vehicle has sent more than the ring holds, or until the adapter
  // itself stops sending because nothing more is taken from it.
  constexpr plat::WindowHandle kWindow = 0x5E9;
  std::atomic<bool> released{false};
  std::atomic<long> heldFor{0};
  std::atomic<int> posts{0};
  ASSERT_TRUE(plat::RegisterWindowHandler(kWindow, [&](unsigned, std::uintptr_t, std::intptr_t) {
    if (posts++ != 0) return;
    const long start = Fired(sim);
    long last = start;
    auto still = std::chrono::steady_clock::now();
    const auto limit = still + 60s;
    while (std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(20ms);
      const long now = Fired(sim);
      if (now - start >= kBurst) break;
      if (now != last) {
        last = now;
        still = std::chrono::steady_clock::now();
      } else if (now - start > kRingFrames * 9 / 10 &&
                 std::chrono::steady_clock::now() - still > 200ms) {
        break;
      }
    }
    heldFor = Fired(sim) - start;
    released = true;
  }));

  // Client 1 takes everything into a large queue; client 2 has room for a
  // few messages only and reads nothing while the dispatcher is held. (A
  // failed connect answers an error code, which is positive too.)
  const short all = vh.connect(kWindow, 1, "J1939", 0, 16L << 20, 0);
  ASSERT_EQ(all, 1);
  const short small = vh.connect(0, 1, "J1939", 0, 2000, 0);
  ASSERT_EQ(small, 2);
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, small, nullptr, 0), 0);
  ASSERT_EQ(vh.sendCommand(api::kCmdSetAllFiltersToPass, all, nullptr, 0), 0);

  ASSERT_TRUE(Eventually([&] { return released.load(); }, 90s));
  EXPECT_GT(heldFor.load(), kRingFrames * 9 / 10)
      << "the vehicle sent less than the ring holds while the dispatcher was held";

  // Client 1 reads until it has caught up with what each node sent by now.
  Sequences seq;
  const std::map<int, long> target = FiredBySource(sim);
  ASSERT_EQ(static_cast<int>(target.size()), kSenders);
  const auto caughtUp = [&] {
    for (const auto& [source, n] : target) {
      auto it = seq.next.find(source);
      if (it == seq.next.end() || static_cast<long>(it->second) < n) return false;
    }
    return true;
  };
  char buffer[64];
  long got = 0;
  const auto readStart = std::chrono::steady_clock::now();
  auto lastRead = readStart;
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!caughtUp() && std::chrono::steady_clock::now() < limit) {
    const short n = vh.readMessage(all, buffer, sizeof buffer, 0);
    if (n > 0) {
      seq.Add(std::vector<std::uint8_t>(buffer, buffer + n));
      ++got;
      lastRead = std::chrono::steady_clock::now();
    } else {
      ASSERT_EQ(n, 0) << "client 1 must not overflow";
      std::this_thread::sleep_for(1ms);
    }
  }
  EXPECT_TRUE(caughtUp()) << "read " << got << ", the last one "
                          << std::chrono::duration<double>(lastRead - readStart).count()
                          << " s into the reading; fired by now " << Fired(sim) << ", at release "
                          << [&] {
                               long sum = 0;
                               for (const auto& [source, n] : target) sum += n;
                               return sum;
                             }();
  EXPECT_EQ(seq.gaps, 0) << seq.firstGap;
  EXPECT_EQ(static_cast<int>(seq.read.size()), kSenders);
  EXPECT_GE(got, heldFor.load()) << "client 1 read what was sent while the dispatcher was held";

  // Client 2's queue overflowed: its next read says so once, then it gets
  // messages again.
  EXPECT_EQ(vh.readMessage(small, buffer, sizeof buffer, 0), -api::kErrRxQueueFull);
  EXPECT_TRUE(Eventually([&] { return vh.readMessage(small, buffer, sizeof buffer, 0) > 0; }, 5s));

  EXPECT_EQ(vh.disconnect(small), 0);
  EXPECT_EQ(vh.disconnect(all), 0);
  plat::UnregisterWindowHandler(kWindow);
}

}  // namespace
}  // namespace qbx::e2e
