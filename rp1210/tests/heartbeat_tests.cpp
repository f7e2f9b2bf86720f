// The heartbeat against the fake selector (on the fixture's scaled clock: its
// 200 ms cycle and 1000 ms quiet time pass ten times faster), and the two
// information exports that read the adapter's version text.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "client_table.h"
#include "device_context.h"
#include "heartbeat.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"
#include "rp1210_test_support.h"
#include "transmit_path.h"

namespace qbx::rp1210 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Eventually;
using testing::ForgedMailbox;
using testing::kDevice1;
using testing::kLevel4;
using testing::ManualTime;
using testing::Rp1210Test;
using testing::Send;
using testing::StandardVendorIni;
using testing::WriteWindowsFile;

// A J1939 send message: PGN FEF1, priority 6, source 0x25, global, 3 bytes.
const Bytes kJ1939Message{0xF1, 0xFE, 0x00, 6, 0x25, 0xFF, 1, 2, 3};

std::string VendorIni(bool heartbeat) {
  std::string text = StandardVendorIni();
  const std::string off = "HeartbeatFlag=0";
  text.replace(text.find(off), off.size(), heartbeat ? "HeartbeatFlag=1" : off);
  return text;
}

std::future<short> BlockingRead(short id) {
  return std::async(std::launch::async, [id] {
    char buffer[64];
    return RP1210_ReadMessage(id, buffer, sizeof buffer, 1);
  });
}

class HeartbeatTest : public Rp1210Test {
 protected:
  void SetUp() override {
    Rp1210Test::SetUp();
    WriteWindowsFile("VH121032.INI", VendorIni(true));
  }

  static bool Faulty(short id) {
    ClientPin client(id);
    return client && client->hardwareFault;
  }
  static bool HasHeartbeat(short id) {
    ClientPin client(id);
    return client && client->heartbeatThread.joinable();
  }
  // The adapter stops answering, or answers again.
  void Silence(bool on) { Fake().SetSilent(on); }
  int Asked() { return Fake().Count("RequestTimerValue"); }
  // A disconnect waits out delays of its own: the test's clock moves for it.
  static void DisconnectOn(ManualTime& time, short id) {
    auto disconnect = std::async(std::launch::async, [id] { return RP1210_ClientDisconnect(id); });
    ASSERT_TRUE(
        time.AdvanceUntil([&] { return disconnect.wait_for(0s) == std::future_status::ready; }));
    EXPECT_EQ(disconnect.get(), 0);
  }
};

TEST_F(HeartbeatTest, SwitchedOffThereIsNoThreadAndNeverAFault) {
  WriteWindowsFile("VH121032.INI", VendorIni(false));
  ASSERT_EQ(Connect("J1939"), 1);
  EXPECT_FALSE(HasHeartbeat(1));
  Silence(true);
  auto read = BlockingRead(1);
  // The read waits in the library (it pins its client) before the quiet
  // time is counted and the disconnect comes.
  ASSERT_TRUE(Eventually([] { return Clients().PinsOf(1) == 1; }));
  // Many quiet seconds on the scaled clock.
  EXPECT_EQ(read.wait_for(400ms), std::future_status::timeout);
  EXPECT_EQ(Asked(), 0);
  EXPECT_FALSE(Faulty(1));
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(read.get(), -kErrClientDisconnected) << "not -162";
}

// A disconnect of the id a connect is about to hand out (a stale id in another
// thread) waits for the connect to finish with the record and then joins the
// heartbeat it started: nothing is freed under the connect, no thread is left.
TEST_F(HeartbeatTest, DisconnectRacingAConnectWaitsForIt) {
  for (int round = 0; round < 20; ++round) {
    std::atomic<bool> connected{false};
    std::thread stale([&] {
      while (RP1210_ClientDisconnect(1) != kNoErrors) {
        if (connected) return;
      }
    });
    const short id = Connect("J1939");
    connected = true;
    stale.join();
    ASSERT_EQ(id, 1);
    RP1210_ClientDisconnect(1);
    EXPECT_FALSE(HasHeartbeat(1));
  }
}

// On a clock that moves only by the test's steps: a busy machine must not
// make a stretch of traffic look quiet.
TEST_F(HeartbeatTest, TrafficKeepsTheAdapterUnasked) {
  ManualTime time;
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_TRUE(HasHeartbeat(1));
  ASSERT_TRUE(Eventually([&] { return Asked() == 1; })) << "the first question at start";
  ForgedMailbox mailbox(ContextOf(1));
  // A message every 100 ms for 5 seconds, each delivered before time moves on.
  for (int i = 0; i < 50; ++i) {
    Fake().Receive(&mailbox.record, 0x18FEF125, {1, 2, 3}, 0);
    ASSERT_TRUE(Fake().AwaitIdle(5000));
    time.Advance(100);
  }
  EXPECT_EQ(Asked(), 1);
  EXPECT_TRUE(time.AdvanceUntil([&] { return Asked() >= 2; }, 100)) << "quiet again";
  DisconnectOn(time, 1);
}

TEST_F(HeartbeatTest, SilentAdapterFaultsTheClientAtTheFirstQuietCycle) {
  const plat::Millis connected = plat::Now();
  ASSERT_EQ(Connect("J1939"), 1);
  auto first = BlockingRead(1);
  Silence(true);
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(first.get(), -kErrHardwareStatusChange);
  EXPECT_GE(plat::Now() - connected, kHeartbeatQuiet) << "asked before the client was quiet";
  EXPECT_TRUE(Faulty(1));

  // Sends and status answer 142 at once, without asking the adapter.
  Fake().ClearCalls();
  char status[16];
  EXPECT_EQ(RP1210_GetHardwareStatus(1, status, sizeof status, 0), kErrHardwareNotResponding);
  EXPECT_EQ(RP1210_SendMessage(1, reinterpret_cast<const char*>(kJ1939Message.data()),
                               static_cast<short>(kJ1939Message.size()), 0, 0),
            kErrHardwareNotResponding);
  EXPECT_EQ(RP1210_SendCommand(kCmdSetAllFiltersToPass, 1, nullptr, 0), kErrHardwareNotResponding);
  EXPECT_EQ(Fake().Count("CheckDataLink"), 0);

  // Once: the cycles that keep failing do not report it again.
  auto second = BlockingRead(1);
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(Eventually([&] { return Fake().Count("InitQBX") >= 2; }))
      << "the heartbeat kept opening the adapter again";

  // The adapter answers again: the context is set up anew and the fault ends.
  Fake().ClearCalls();
  Silence(false);
  ASSERT_TRUE(Eventually([] { return !Faulty(1); }));
  EXPECT_EQ(Fake().Count("InitDataLink"), 1);
  EXPECT_EQ(RP1210_GetHardwareStatus(1, status, sizeof status, 0), kNoErrors);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(second.get(), -kErrClientDisconnected);
}

TEST_F(HeartbeatTest, BlockedSendEndsWithTheFault) {
  ASSERT_EQ(Connect("J1939"), 1);
  // The adapter takes the message and never reports it sent.
  Fake().SetAutoComplete(false);
  const plat::Millis start = plat::Now();
  auto send = std::async(std::launch::async, [] {
    return RP1210_SendMessage(1, reinterpret_cast<const char*>(kJ1939Message.data()),
                              static_cast<short>(kJ1939Message.size()), 0, 1);
  });
  ASSERT_TRUE(Eventually([&] { return Fake().Count("LoadMailBox") == 1; }));
  // From here on the adapter answers neither the heartbeat nor a new open;
  // the load in progress still gets its acknowledgement.
  Fake().ForceResult("RequestTimerValue", 1, -1);
  Fake().ForceResult("InitQBX", 1, -1);
  ASSERT_EQ(send.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(send.get(), kErrHardwareNotResponding);
  EXPECT_TRUE(Faulty(1));
  EXPECT_LT(plat::Now() - start, kCompletionBound) << "ended by its bound, not by the fault";
}

TEST_F(HeartbeatTest, RecoveryRebuildsTheContextOnceForAllItsClients) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  Silence(true);
  ASSERT_TRUE(Eventually([] { return Faulty(1) && Faulty(2); }));
  Fake().ClearCalls();
  Fake().ResetAdapterTimer(kDevice1);  // restarted while it was mute
  Silence(false);
  ASSERT_TRUE(Eventually([] { return !Faulty(1) && !Faulty(2); }));
  // Both heartbeats keep asking; neither rebuilds again.
  const int asked = Asked();
  ASSERT_TRUE(Eventually([&] { return Asked() >= asked + 4; }));
  EXPECT_EQ(Fake().Count("InitDataLink"), 1);
  EXPECT_FALSE(Faulty(1));
  EXPECT_FALSE(Faulty(2));
}

TEST_F(HeartbeatTest, TimerGoingBackwardsRebuildsEveryContextOfTheAdapterOnce) {
  Fake().SetVersionText(-1, kLevel4);  // standing mailboxes to load again
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  ASSERT_EQ(Connect("J1708"), 3);  // a second context on the same adapter
  DeviceContext& j1939 = ContextOf(1);
  DeviceContext& j1708 = ContextOf(3);
  ASSERT_EQ(j1939.adapter, j1708.adapter);
  // Long enough for every heartbeat's last timer to be well above what the
  // timer shows shortly after its reset.
  std::this_thread::sleep_for(600ms);
  Fake().ClearCalls();
  Fake().ResetAdapterTimer(kDevice1);

  ASSERT_TRUE(Eventually([&] { return Fake().Count("InitDataLink") >= 2; }));
  // Every heartbeat has seen the restarted timer by now, some twice.
  ASSERT_TRUE(Eventually([&] { return Asked() >= 9; }));
  EXPECT_EQ(Fake().Count("InitDataLink"), 2);
  const auto links = Fake().DataLinks(kDevice1);
  ASSERT_GE(links.size(), 2u);
  std::vector<int> relinked{links[links.size() - 2].linkType, links.back().linkType};
  std::sort(relinked.begin(), relinked.end());
  std::vector<int> expected{j1939.linkCode, j1708.linkCode};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(relinked, expected);

  // The standing mailboxes are on the adapter again, and in use.
  EXPECT_EQ(Fake().Count("LoadMailBox"), 3);
  const auto loaded = Fake().Mailboxes(kDevice1);
  EXPECT_EQ(loaded.size(), 3u);
  for (driver::MailBoxRecord* standing :
       {j1939.standingTransmit, j1939.standingClaim, j1708.standingTransmit}) {
    EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(),
                            [&](const auto& m) { return m.record == standing; }));
  }
  for (short id : {1, 2, 3}) EXPECT_FALSE(Faulty(id)) << id;
}

TEST_F(HeartbeatTest, FailedRebuildKeepsTheClientsFaultyUntilOneSucceeds) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  Silence(true);
  ASSERT_TRUE(Eventually([] { return Faulty(1) && Faulty(2); }));
  Fake().ClearCalls();
  Fake().ForceResult("InitDataLink", 1, 1);
  Fake().ResetAdapterTimer(kDevice1);  // restarted while it was mute
  Silence(false);
  ASSERT_TRUE(Eventually([&] { return Fake().Count("InitDataLink") >= 1; }));
  // Read before the count: while no second rebuild has started, the clients
  // are faulty.
  const bool faulty = Faulty(1) && Faulty(2);
  if (Fake().Count("InitDataLink") == 1) {
    EXPECT_TRUE(faulty);
  }
  ASSERT_TRUE(Eventually([] { return !Faulty(1) && !Faulty(2); }));
  EXPECT_EQ(Fake().Count("InitDataLink"), 2);
}

// An adapter restarted under traffic, however long it ran: the timer read at
// the next quiet cycle advanced less than the PC's clock since the last
// reading (which traffic keeps old). Seen once per restart, each time, and
// never without one. The client connected right after the adapter started,
// so every reading before a restart is lower than the ones after it.
TEST_F(HeartbeatTest, EveryRestartUnderTrafficIsSeenOnce) {
  ASSERT_EQ(Connect("J1939"), 1);
  // No later than the adapter's timer started: stamps never run ahead of it.
  plat::Millis adapterStart = plat::Now();
  Fake().ClearCalls();
  ForgedMailbox mailbox(ContextOf(1));
  // A message every 100 ms of the scaled clock for 3 of its seconds, stamped
  // with the adapter's timer as an adapter stamps them.
  auto traffic = [&] {
    for (int i = 0; i < 30; ++i) {
      Fake().Receive(&mailbox.record, 0x18FEF125, {1, 2, 3},
                     static_cast<std::uint32_t>(plat::Now() - adapterStart));
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(Fake().AwaitIdle(5000));
  };
  for (int restart = 1; restart <= 3; ++restart) {
    SCOPED_TRACE(restart);
    traffic();
    EXPECT_EQ(Fake().Count("InitDataLink"), restart - 1) << "no restart yet";
    Fake().ResetAdapterTimer(kDevice1);
    adapterStart = plat::Now();
    ASSERT_TRUE(Eventually([&] { return Fake().Count("InitDataLink") == restart; }, 3s));
    EXPECT_FALSE(Faulty(1));
  }
  // Quiet cycles after the last one, each asking: nothing more to rebuild.
  const int asked = Asked();
  ASSERT_TRUE(Eventually([&] { return Asked() >= asked + 5; }));
  EXPECT_EQ(Fake().Count("InitDataLink"), 3);
}

// A timer below the timestamp of a message the adapter delivered since was
// restarted, however close to the last reading: rebuilt once.
TEST_F(HeartbeatTest, TimerBelowADeliveredTimestampIsARestart) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_TRUE(Eventually([&] { return Asked() >= 3; })) << "quiet cycles asking";
  Fake().ClearCalls();
  ForgedMailbox mailbox(ContextOf(1));
  // Stamped an hour on: the adapter's timer now reads below it.
  Fake().Receive(&mailbox.record, 0x18FEF125, {1, 2, 3}, 3600u * 1000u);
  ASSERT_TRUE(Eventually([&] { return Fake().Count("InitDataLink") == 1; }));
  const int asked = Asked();
  ASSERT_TRUE(Eventually([&] { return Asked() >= asked + 5; }));
  EXPECT_EQ(Fake().Count("InitDataLink"), 1) << "the stamp counts once";
  EXPECT_FALSE(Faulty(1));
}

// Only messages the adapter confirmed show it alive: a client whose every
// message fails at once keeps no dead adapter from being noticed.
TEST_F(HeartbeatTest, OnlyConfirmedMessagesCountAsActivity) {
  ManualTime time;  // moves 100 ms after each send, however slow the machine
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_TRUE(Eventually([&] { return Asked() == 1; })) << "the first question at start";
  auto sendThenWait100ms = [&] {
    RP1210_SendMessage(1, reinterpret_cast<const char*>(kJ1939Message.data()),
                       static_cast<short>(kJ1939Message.size()), 0, 1);
    time.Advance(100);
  };
  // Confirmed sends for 3 seconds: never quiet.
  for (int i = 0; i < 30; ++i) sendThenWait100ms();
  EXPECT_EQ(Asked(), 1);

  // The adapter answers nothing more, and every message fails at once.
  Fake().ForceResult("LoadMailBox", 1, -1);
  Fake().ForceResult("RequestTimerValue", 1, -1);
  Fake().ForceResult("InitQBX", 1, -1);
  auto read = BlockingRead(1);
  EXPECT_TRUE(Eventually([&] {
    if (read.wait_for(0s) == std::future_status::ready) return true;
    sendThenWait100ms();
    return false;
  })) << "the failures kept it busy";
  EXPECT_TRUE(Faulty(1));
  if (read.wait_for(0s) == std::future_status::ready) {
    EXPECT_EQ(read.get(), -kErrHardwareStatusChange);
  }
  DisconnectOn(time, 1);
}

// A link that died for good (its far end went away and came back) answers
// nothing until the adapter is opened again: the heartbeat opens it anew
// every cycle until an open succeeds, then sets the client up on it.
TEST_F(HeartbeatTest, DeadLinkIsOpenedAgainUntilItServes) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(RP1210_SendCommand(kCmdSetAllFiltersToPass, 1, nullptr, 0), kNoErrors);
  auto read = BlockingRead(1);
  Fake().ClearCalls();
  // The first two opens find no adapter yet.
  Fake().ForceResult("InitQBX", 1, 2);
  Fake().KillLink(kDevice1);
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read.get(), -kErrHardwareStatusChange);
  ASSERT_TRUE(Eventually([] { return !Faulty(1); }));
  EXPECT_EQ(Fake().Count("InitQBX"), 3) << "opened again until it succeeded";
  EXPECT_EQ(Fake().Count("RestoreQBX"), 1) << "the dead open closed once";
  EXPECT_EQ(Fake().UseCount(kDevice1), 1);
  EXPECT_EQ(Fake().Count("InitDataLink"), 1);
  // The client's pass-all mailbox is on the new open and delivers.
  const auto loaded = Fake().Mailboxes(kDevice1);
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_TRUE(Fake().Deliver(kDevice1, 3, 29, 0x18FEF100, {1, 2, 3}, 5));
  char buffer[64];
  EXPECT_TRUE(Eventually([&] { return RP1210_ReadMessage(1, buffer, sizeof buffer, 0) > 0; }));
  EXPECT_EQ(Send(1, kJ1939Message), kNoErrors);
}

TEST_F(HeartbeatTest, DisconnectJoinsAHeartbeatInTheMiddleOfARebuild) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  Silence(true);
  ASSERT_TRUE(Eventually([] { return Faulty(1) && Faulty(2); }));
  Fake().ClearCalls();
  Fake().SetAckDelay(1000);
  Fake().ResetAdapterTimer(kDevice1);  // restarted while it was mute
  Silence(false);
  ASSERT_TRUE(Eventually([&] { return Fake().Count("InitDataLink") >= 1; }));
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  Fake().SetAckDelay(0);
  // Whichever heartbeat was rebuilding, the client that stays is served.
  EXPECT_TRUE(Eventually([] { return !Faulty(2); }));
  EXPECT_EQ(RP1210_ClientDisconnect(2), 0);
}

TEST_F(HeartbeatTest, DisconnectStopsTheThreadItStartedWhateverTheSwitchSaysNow) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_TRUE(HasHeartbeat(1));
  WriteWindowsFile("VH121032.INI", VendorIni(false));
  ASSERT_EQ(Connect("J1939"), 2);
  EXPECT_FALSE(HeartbeatSwitch());
  EXPECT_FALSE(HasHeartbeat(2));
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  Fake().ClearCalls();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(Asked(), 0) << "client 1's heartbeat outlived it";
}

// ---------------------------------------------------------------------------

using HardwareStatusExport = Rp1210Test;

TEST_F(HardwareStatusExport, RefusesOtherSizesAndUnknownClients) {
  ASSERT_EQ(Connect("J1939"), 1);
  char info[32];
  EXPECT_EQ(RP1210_GetHardwareStatus(1, info, 15, 0), kErrInvalidCommand);
  EXPECT_EQ(RP1210_GetHardwareStatus(1, info, 17, 0), kErrInvalidCommand);
  EXPECT_EQ(RP1210_GetHardwareStatus(1, nullptr, 16, 0), kErrInvalidCommand);
  EXPECT_EQ(RP1210_GetHardwareStatus(17, info, 16, 0), kErrInvalidClientId);
  EXPECT_EQ(RP1210_GetHardwareStatus(2, info, 16, 0), kErrInvalidClientId);
  Fake().FailCheckDataLink(1);
  EXPECT_EQ(RP1210_GetHardwareStatus(1, info, 16, 0), kErrHardwareNotResponding);
}

TEST_F(HardwareStatusExport, BlockByDeviceProtocolAndClients) {
  struct Case {
    const char* protocol;
    short device;
    int clients;
    const char* version;
    std::array<std::uint8_t, 16> block;
  };
  // clang-format off
  const Case cases[] = {
      {"J1708", 1, 2, nullptr, {0x05, 2, 0, 0, 1, 2, 0, 0, 0, 0, '3', '.', '0', '2', '.', 0}},
      {"J1939", 3, 1, nullptr, {0x05, 1, 1, 1, 0, 0, 0, 0, 0, 0, '3', '.', '0', '2', '.', 0}},
      {"CAN", 1, 3, "QBX,10.01,5,7.1,BUF32768",
       {0x05, 3, 0, 0, 0, 0, 1, 3, 0, 0, '7', '.', '1', 0, 0, 0}},
      // A device neither on USB nor on a COM port; no firmware field.
      {"J1850", 4, 1, "QBX,10.01,5", {0x03, 1, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0}},
      // Channels 2 to 4 fill no protocol pair.
      {"J1939:Channel=2", 1, 1, nullptr,
       {0x05, 1, 0, 0, 0, 0, 0, 0, 0, 0, '3', '.', '0', '2', '.', 0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Fake().Reset();
    Fake().SetResponseTimeout(5000);
    if (c.version != nullptr) Fake().SetVersionText(-1, c.version);
    for (int i = 1; i <= c.clients; ++i) ASSERT_EQ(Connect(c.protocol, c.device), i);
    std::array<std::uint8_t, 16> info;
    info.fill(0xEE);
    EXPECT_EQ(RP1210_GetHardwareStatus(1, reinterpret_cast<char*>(info.data()), 16, 0), kNoErrors)
        << c.protocol;
    EXPECT_EQ(info, c.block) << c.protocol << " on device " << c.device;
    for (short id = 1; id <= c.clients; ++id) ASSERT_EQ(RP1210_ClientDisconnect(id), 0);
  }
}

// ---------------------------------------------------------------------------

using DetailedVersionExport = Rp1210Test;

struct VersionTexts {
  std::string api, dll, firmware;
  bool operator==(const VersionTexts&) const = default;
};

std::ostream& operator<<(std::ostream& os, const VersionTexts& v) {
  return os << '"' << v.api << "\" \"" << v.dll << "\" \"" << v.firmware << '"';
}

// The three outputs in 17-byte buffers, each followed by guard bytes that
// must stay untouched.
struct Outputs {
  static constexpr std::size_t kSize = 17;
  std::array<char, kSize + 8> api, dll, firmware;
  Outputs() {
    api.fill('#');
    dll.fill('#');
    firmware.fill('#');
  }
  short Read(short id) {
    return RP1210_ReadDetailedVersion(id, api.data(), dll.data(), firmware.data());
  }
  bool GuardsIntact() const {
    for (const auto* b : {&api, &dll, &firmware}) {
      if (std::any_of(b->begin() + kSize, b->end(), [](char c) { return c != '#'; })) return false;
    }
    return true;
  }
  bool Untouched() const {
    for (const auto* b : {&api, &dll, &firmware}) {
      if (std::any_of(b->begin(), b->end(), [](char c) { return c != '#'; })) return false;
    }
    return true;
  }
  VersionTexts Texts() const {
    auto text = [](const std::array<char, kSize + 8>& b) {
      return std::string(b.data(), strnlen(b.data(), kSize));
    };
    return {text(api), text(dll), text(firmware)};
  }
};

TEST_F(DetailedVersionExport, TextsFromTheAdapterBoundedTo16Characters) {
  struct Case {
    const char* adapter;
    VersionTexts expected;
  };
  const Case cases[] = {
      {"QBX,10.01,5,3.02.04,BUF32768", {"2.00", "5.55 10.01", "5 3.02.04"}},
      {"QBX\t10.01\t4\t3.02.04", {"2.00", "5.55 10.01", "4 3.02.04"}},
      // Fields of 19 characters and more, as a misbehaving adapter sends them.
      {"QBX,10.01.2345678901234567,123456789012345678901,ABCDEFGHIJKLMNOPQRSTU,BUF32768",
       {"2.00", "5.55 10.01.23456", "1234567890123456"}},
      {"QBX,10.01,5,ABCDEFGHIJKLMNOPQRSTU", {"2.00", "5.55 10.01", "5 ABCDEFGHIJKLMN"}},
  };
  for (const Case& c : cases) {
    Fake().Reset();
    Fake().SetResponseTimeout(5000);
    Fake().SetVersionText(-1, c.adapter);
    ASSERT_EQ(Connect("J1939"), 1) << c.adapter;
    Outputs out;
    EXPECT_EQ(out.Read(1), kNoErrors) << c.adapter;
    EXPECT_EQ(out.Texts(), c.expected) << c.adapter;
    EXPECT_TRUE(out.GuardsIntact()) << c.adapter;
    ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
  }
}

TEST_F(DetailedVersionExport, FailuresLeaveTheBuffersUntouched) {
  ASSERT_EQ(Connect("J1939"), 1);
  for (short id : {short{17}, short{0}, short{2}}) {
    Outputs out;
    EXPECT_EQ(out.Read(id), kErrInvalidClientId) << id;
    EXPECT_TRUE(out.Untouched()) << id;
  }
  Fake().FailCheckDataLink(1);
  Outputs out;
  EXPECT_EQ(out.Read(1), kErrHardwareNotResponding);
  EXPECT_TRUE(out.Untouched());
}

// An adapter that leaves a few timer questions unanswered and then answers
// with its timer run on was mute, not restarted: it still holds its data link
// and mailboxes, so the fault ends without the adapter being opened or set up
// again. A link that stays mute for kReopenAfter is taken for dead and opened
// again, never sooner.
TEST_F(HeartbeatTest, MuteAdapterIsSetUpAgainOnlyWhenMuteForLong) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(RP1210_SendCommand(kCmdSetAllFiltersToPass, 1, nullptr, 0), kNoErrors);
  ASSERT_TRUE(Eventually([&] { return Asked() == 1; })) << "the first question at start";
  Fake().ClearCalls();
  Fake().ForceResult("RequestTimerValue", 1, 2);
  auto read = BlockingRead(1);
  ASSERT_EQ(read.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read.get(), -kErrHardwareStatusChange);
  ASSERT_TRUE(Eventually([] { return !Faulty(1); }));
  // Two unanswered questions and the answer; a slow machine may have asked more since.
  EXPECT_GE(Asked(), 3);
  for (const char* entry : {"RestoreQBX", "InitQBX", "InitDataLink", "LoadMailBox"}) {
    EXPECT_EQ(Fake().Count(entry), 0) << entry;
  }
  // The pass-all mailbox loaded before the silence still delivers.
  EXPECT_TRUE(Fake().Deliver(kDevice1, 3, 29, 0x18FEF100, {1, 2, 3}, 5));
  char buffer[64];
  EXPECT_TRUE(Eventually([&] { return RP1210_ReadMessage(1, buffer, sizeof buffer, 0) > 0; }));
  EXPECT_EQ(Send(1, kJ1939Message), kNoErrors);

  Fake().ClearCalls();
  const plat::Millis mute = plat::Now();
  Fake().ForceResult("RequestTimerValue", 1, -1);
  ASSERT_TRUE(Eventually([&] { return Fake().Count("InitQBX") >= 1; }));
  EXPECT_GE(plat::Now() - mute, kReopenAfter) << "opened again too soon";
  Fake().ForceResult("RequestTimerValue", 1, 0);
  ASSERT_TRUE(Eventually([] { return !Faulty(1); }));
  EXPECT_EQ(Fake().Count("InitDataLink"), 1);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
}

}  // namespace
}  // namespace qbx::rp1210
