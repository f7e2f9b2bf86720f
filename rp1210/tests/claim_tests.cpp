// J1939 address claims against the fake selector: command 19, the Address
// Claimed messages and their place in the transmit queue, the contention
// watch, answers to requests, defending and yielding by NAME, claims between
// the library's own clients, and the transport receive mailboxes a held
// address brings.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "address_claim.h"
#include "client_table.h"
#include "device_context.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"
#include "rp1210_test_support.h"
#include "transmit_path.h"

namespace qbx::rp1210 {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::Eventually;
using testing::J1939;
using testing::kDevice1;
using testing::KeptClock;
using testing::kErrorString;
using testing::kLevel4;
using testing::kLevel5;
using testing::ManualTime;
using testing::Rp1210Test;
using testing::Send;
using testing::SendAsync;
using testing::StandardVendorIni;
using testing::Value;
using testing::Window;
using testing::WriteWindowsFile;

// The link code under which the fake adapter is given frames from the bus.
constexpr std::uint8_t kJ1939Link = 3;

// The lowest byte comes first: 0x1234 becomes 0x34, 0x12 and six zeros. Comparing two numbers
// passed here therefore tells which NAME has priority, the lower one winning.
J1939Name NameOf(std::uint64_t number) {
  J1939Name name;
  for (std::size_t i = 0; i < name.size(); ++i) name[i] = static_cast<std::uint8_t>(number >> 8 * i);
  return name;
}

Bytes Data(const J1939Name& name) {
  return Bytes(name.begin(), name.end());
}

// Sends command 19 on the calling thread and returns its result. The data is the address, the
// eight NAME bytes and the wait byte, ten in all.
short Claim(short id, std::uint8_t address, const J1939Name& name, std::uint8_t wait = 0,
            int length = kProtectAddressDataLength) {
  Bytes data = {address};
  data.insert(data.end(), name.begin(), name.end());
  data.push_back(wait);
  // Another length cuts the data or pads it with zeros, so that the buffer really holds as many
  // bytes as the command is told.
  data.resize(static_cast<std::size_t>(length), 0);
  return RP1210_SendCommand(kCmdProtectJ1939Address, id, reinterpret_cast<char*>(data.data()),
                            static_cast<short>(length));
}

short Release(short id) {
  return Claim(id, kReleaseAddress, {});
}

// Runs the claim on its own thread, so that the test can act while it blocks. The arguments are
// captured by value, and the future's destructor waits for the thread.
std::future<short> ClaimAsync(short id, std::uint8_t address, const J1939Name& name,
                              std::uint8_t wait) {
  return std::async(std::launch::async, [=] { return Claim(id, address, name, wait); });
}

// The 29-bit identifier of an Address Claimed frame: priority 6 from bit 26, 0xEE from bit 16,
// then destination and source. From 0x25 to 0xFF this gives 0x18EEFF25.
constexpr std::uint32_t ClaimedId(std::uint8_t source, std::uint8_t destination) {
  return (6u << 26) | (0xEEu << 16) | (static_cast<std::uint32_t>(destination) << 8) | source;
}

// A frame handed to the adapter: its identifier and data.
struct Frame {
  // The driver call that took the frame, such as "LoadMailBox" or "UpdateTransmitMailBoxAsync".
  std::string entry;
  std::uint32_t id = 0;
  Bytes data;
};

// A receive mailbox as loaded, copied out of its packed block.
struct RxBox {
  // The tests look for 1, which matches by identifier and mask, 2 for broadcast transport
  // messages, and 4 or 6 for those to one address, which is then in extra.
  std::uint8_t kind = 0;
  std::uint32_t id = 0;
  std::uint32_t mask = 0;
  std::uint8_t extra = 0;
  std::uint16_t length = 0;
  std::uint16_t offset = 0;
};

// Runs each test against a level 5 adapter on a slower clock, and gives the tests views of what
// the library sent and loaded. Frames and mailboxes are copied from the fake at each call, so a
// test has to ask again after something changed.
class ClaimTest : public Rp1210Test {
 protected:
  // Time runs only twice as fast here: a claim waits 550 ms for its message,
  // which passes several threads of the fake on its way, and that wait must
  // not run out on a loaded machine.
  static constexpr int kClaimClockFactor = 2;

  void SetUp() override {
    // Kept for TearDown, which puts it back after everything that still uses the slower clock has
    // ended.
    saved_ = &plat::CurrentClock();
    static plat::Clock& slower = KeptClock<plat::ScaledClock>(kClaimClockFactor);
    // Set before the base SetUp, so that whatever starts there already runs on this clock.
    plat::SetClock(&slower);
    Rp1210Test::SetUp();
    Fake().SetVersionText(-1, kLevel5);
  }
  void TearDown() override {
    // Completions still held back would keep messages with the adapter, so holding ends and the
    // held ones are let go before the base class cleans up.
    Fake().HoldCompletions(false);
    while (Fake().ReleaseCompletion()) {
    }
    Rp1210Test::TearDown();
    // Checked after the base teardown, so each test of this fixture also proves that its claims
    // leave nothing behind.
    EXPECT_EQ(OpenClaimObjects(), 0) << "a claim object outlived its clients";
    plat::SetClock(saved_);
  }
  // Counts the message with the adapter as well as those waiting behind it.
  static std::size_t Pending(short id) { return ContextOf(id).transmit.Pending(); }

  std::vector<Frame> Frames() {
    std::vector<Frame> out;
    for (const auto& t : Fake().Transmissions(kDevice1)) {
      // A one-shot load has its identifier in the mailbox block; for a standing mailbox's update
      // the fake notes it beside the data.
      const std::uint32_t id = t.entry == "LoadMailBox" ? Value(t.block.identifier) : t.identifier;
      out.push_back({t.entry, id, t.data});
    }
    return out;
  }
  // The Address Claimed frames, in order.
  std::vector<Frame> Claims() {
    std::vector<Frame> out;
    // The vector Frames() returns is a temporary that lives as long as the loop, so its elements
    // can be moved out.
    for (Frame& f : Frames()) {
      // Bits 16 to 23 hold the format byte, which is 0xEE for Address Claimed whatever the
      // priority, source or destination.
      if (((f.id >> 16) & 0xFF) == 0xEE) out.push_back(std::move(f));
    }
    return out;
  }
  std::vector<RxBox> RxBoxes() {
    std::vector<RxBox> out;
    for (const auto& m : Fake().Mailboxes(kDevice1)) {
      const driver::MailBoxBlock b = m.block;
      // Transmit mailboxes are on the same list; left in, they would break the checks that nothing
      // is loaded for reception.
      if (b.transmit) continue;
      out.push_back({b.kind, b.identifier, b.mask, b.extraByte, b.length, b.bufferOffset});
    }
    return out;
  }
  // The extra byte counts for kind 4 alone, where it is the address. Boxes(2) therefore counts all
  // broadcast mailboxes.
  int Boxes(std::uint8_t kind, std::uint8_t extra = 0) {
    const auto all = RxBoxes();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const RxBox& b) {
      return b.kind == kind && (kind != 4 || b.extra == extra);
    }));
  }
  bool FilterBox(std::uint8_t format) {
    const auto all = RxBoxes();
    return std::any_of(all.begin(), all.end(), [&](const RxBox& b) {
      // The mask covers bits 16 to 25: the format byte and the two bits above it, which must be 0.
      // Priority, source and destination are not compared, so requests to any address pass.
      return b.kind == 1 && b.id == static_cast<std::uint32_t>(format) << 16 && b.mask == 0x3FF0000;
    });
  }
  // Frames from other nodes, through the mailboxes the library loaded.
  bool Bus(std::uint32_t id, Bytes data) {
    // The result tells whether a loaded mailbox accepted the frame. Waiting for the fake to be
    // idle lets its reports finish first, but an answer of the library may still follow, so tests
    // wait for answers with Eventually.
    const bool taken = Fake().Deliver(kDevice1, kJ1939Link, 29, id, std::move(data), 0x01020304);
    EXPECT_TRUE(Fake().AwaitIdle(5000));
    return taken;
  }
  bool ClaimOnBus(std::uint8_t source, const J1939Name& name) {
    return Bus(ClaimedId(source, kJ1939GlobalAddress), Data(name));
  }
  bool RequestOnBus(std::uint8_t source, std::uint8_t destination) {
    const std::uint32_t id = (6u << 26) | (0xEAu << 16) | (destination << 8) | source;
    // The data is the number of the wanted message, 0x00EE00, lowest byte first: a request for
    // Address Claimed.
    return Bus(id, {0x00, 0xEE, 0x00});
  }
  // The entries belong to the context, not to the client: asked through client 1, the list also
  // shows an address that client 2 holds.
  static std::vector<ClaimEntryInfo> Entries(short id) { return ClaimEntriesOf(ContextOf(id)); }

 private:
  plat::Clock* saved_ = nullptr;
};

// ---------------------------------------------------------------------------

TEST(ClaimName, LowerNumberWinsAndTheLastByteWeighsMost) {
  // The first byte is the lowest of the number, so the last byte decides before the others are
  // looked at.
  EXPECT_EQ(NameNumber({1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201u);
  struct Case {
    const char* what;
    J1939Name challenger;
    J1939Name holder;
    bool takes;
  } cases[] = {
      {"lower first byte, the rest equal", {1, 0, 0, 0, 0, 0, 0, 0x80}, {2, 0, 0, 0, 0, 0, 0, 0x80},
       true},
      {"higher first byte, the rest equal", {2, 0, 0, 0, 0, 0, 0, 0x80}, {1, 0, 0, 0, 0, 0, 0, 0x80},
       false},
      {"lower last byte against a lower first byte", {0xFF, 0, 0, 0, 0, 0, 0, 0x10},
       {0x00, 0, 0, 0, 0, 0, 0, 0x11}, true},
      {"higher last byte against a higher first byte", {0x00, 0, 0, 0, 0, 0, 0, 0x11},
       {0xFF, 0, 0, 0, 0, 0, 0, 0x10}, false},
      {"equal NAMEs: the holder keeps it", {9, 8, 7, 6, 5, 4, 3, 2}, {9, 8, 7, 6, 5, 4, 3, 2},
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(NameOutranks(c.challenger, c.holder), c.takes) << c.what;
}

// Bad lengths, missing data, the null address and a client of another protocol each get their own
// error, and none of them may leave a frame or a claim object behind.
TEST_F(ClaimTest, CommandArguments) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1708"), 2);
  const J1939Name name = NameOf(0x1234);
  EXPECT_EQ(Claim(1, 0x25, name, 0, 9), kErrInvalidCommand);
  EXPECT_EQ(Claim(1, 0x25, name, 0, 11), kErrInvalidCommand);
  EXPECT_EQ(RP1210_SendCommand(kCmdProtectJ1939Address, 1, nullptr, 10), kErrInvalidCommand);
  EXPECT_EQ(Claim(1, kJ1939NullAddress, name), kErrAddressClaimFailed);
  EXPECT_EQ(Claim(2, 0x25, name), kErrInvalidProtocol);
  EXPECT_EQ(Release(1), kNoErrors) << "nothing held: nothing to release";
  EXPECT_TRUE(Claims().empty());
  EXPECT_EQ(OpenClaimObjects(), 0);
}

// Follows one address through its life: long messages are refused before the claim, go out by
// transport mailboxes while it is held, and are refused again after the release.
TEST_F(ClaimTest, ProtectedAddressIsClaimedAndCarriesLongMessages) {
  ASSERT_EQ(Connect("J1939"), 1);
  // Twenty data bytes do not fit a single frame. This message goes to one node, 0x30, and the next
  // one to all, which leads to different mailbox kinds below.
  const Bytes connectionMode = J1939(0xEF00, 6, 0x25, 0x30, 20);
  const Bytes broadcast = J1939(0xFECA, 0x86, 0x25, 0xFF, 20);
  EXPECT_EQ(Send(1, connectionMode), kErrAddressNeverClaimed);
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0xFF, 8)), kNoErrors) << "a single frame needs none";

  const J1939Name name = NameOf(0x80000000'00001234);
  ASSERT_EQ(Claim(1, 0x25, name, 0), kNoErrors);
  const auto claims = Claims();
  ASSERT_EQ(claims.size(), 1u);
  // At level 5 the claim is a one-shot load; below that level the standing claim mailbox takes it.
  EXPECT_EQ(claims[0].entry, "LoadMailBox");
  EXPECT_EQ(claims[0].id, 0x18EEFF25u);
  EXPECT_EQ(claims[0].data, Data(name));
  ASSERT_EQ(Entries(1).size(), 1u);
  EXPECT_EQ(Entries(1)[0].address, 0x25);

  // Requests and claims of other nodes reach the monitor; the adapter
  // reassembles transport messages for the context and for the address.
  EXPECT_TRUE(FilterBox(0xEA));
  EXPECT_TRUE(FilterBox(0xEE));
  for (const RxBox& b : RxBoxes()) {
    if (b.kind == 1) continue;
    EXPECT_EQ(b.length, 1785);
    // The two areas must not overlap: 1017 + 1785 = 2802, just below the second one's start at
    // 2803.
    EXPECT_EQ(b.offset, b.kind == 2 ? 1017 : 2803);
    if (b.kind == 4) {
      EXPECT_EQ(b.extra, 0x25);
    }
  }
  EXPECT_EQ(Boxes(2), 1);
  EXPECT_EQ(Boxes(4, 0x25), 1);

  // Earlier frames, the single frame and the claim, stay on the fake's list, so the new ones are
  // found from this index on.
  const std::size_t before = Frames().size();
  EXPECT_EQ(Send(1, connectionMode, 0, 1), kNoErrors);
  EXPECT_EQ(Send(1, broadcast, 0, 1), kNoErrors);
  const auto sent = Fake().Transmissions(kDevice1);
  ASSERT_EQ(sent.size(), before + 2);
  EXPECT_EQ(sent[before].block.kind, 4);
  // On a transmit mailbox the extra byte is the receiver's address, whereas on the receive mailbox
  // above it is our own.
  EXPECT_EQ(sent[before].block.extraByte, 0x30);
  EXPECT_EQ(sent[before + 1].block.kind, 2);

  // Released: the claim's mailboxes go, and long messages need a claim again.
  ASSERT_EQ(Release(1), kNoErrors);
  // This client has loaded no filters of its own, so with the claim gone nothing may be left.
  EXPECT_TRUE(RxBoxes().empty());
  EXPECT_EQ(OpenClaimObjects(), 0);
  // A released address counts as never claimed, not as lost.
  EXPECT_EQ(Send(1, connectionMode), kErrAddressNeverClaimed);
}

TEST_F(ClaimTest, ContendingClaimDuringTheWatchFailsTheClaim) {
  ASSERT_EQ(Connect("J1939"), 1);
  {
    // The clock stands still from here, so the watch cannot run out before the other node's claim
    // arrives.
    ManualTime time;
    // Our NAME has the higher priority: the claim fails all the same.
    auto claim = ClaimAsync(1, 0x25, NameOf(0x100), 2);
    // The contender must come after our claim is out, since the watch is what is tested.
    ASSERT_TRUE(Eventually([&] { return Claims().size() == 1; }));
    // The 30 ms are real time, while the library's clock does not move.
    EXPECT_EQ(claim.wait_for(30ms), std::future_status::timeout) << "the watch waits for time";
    EXPECT_TRUE(ClaimOnBus(0x25, NameOf(0x200)));
    ASSERT_EQ(claim.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(claim.get(), kErrAddressClaimFailed);

    // Without a contender the watch ends with the time.
    auto second = ClaimAsync(1, 0x26, NameOf(0x100), 2);
    ASSERT_TRUE(Eventually([&] { return Claims().size() == 2; }));
    EXPECT_EQ(second.wait_for(30ms), std::future_status::timeout);
    // Ten steps make up one watch. Stepping and polling in turn lets the claim's thread notice the
    // time as it passes.
    for (int i = 0; i < 1000 && second.wait_for(1ms) != std::future_status::ready; ++i) {
      time.Advance(kContentionWatch / 10);
    }
    EXPECT_EQ(second.get(), kNoErrors);
  }
  ASSERT_EQ(Entries(1).size(), 1u);
  EXPECT_EQ(Entries(1)[0].address, 0x26);
  // The address of the failed claim must leave no transport mailbox behind.
  EXPECT_EQ(Boxes(4, 0x25), 0);
  EXPECT_EQ(Boxes(4, 0x26), 1);
}

TEST_F(ClaimTest, FailedClaimLeavesTheClientUnprotected) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Claim(1, 0x25, NameOf(0x100)), kNoErrors);
  {
    ManualTime time;
    auto claim = ClaimAsync(1, 0x26, NameOf(0x100), 2);
    ASSERT_TRUE(Eventually([&] { return Claims().size() == 2; }));
    // No time is moved in this block: the contending claim alone has to wake and end the wait.
    EXPECT_TRUE(ClaimOnBus(0x26, NameOf(0x50)));
    EXPECT_EQ(claim.get(), kErrAddressClaimFailed);
  }
  // The address held before went first; nothing is held now.
  EXPECT_EQ(OpenClaimObjects(), 0);
  EXPECT_TRUE(RxBoxes().empty());
  // The answer is that of a client that never claimed, although it held 0x25 before.
  EXPECT_EQ(Send(1, J1939(0xEF00, 6, 0x25, 0x30, 20)), kErrAddressNeverClaimed);
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0xFF, 8)), kNoErrors);
}

TEST_F(ClaimTest, HeldAddressIsDefendedAgainstNamesOfLowerPriority) {
  ASSERT_EQ(Connect("J1939"), 1);
  const J1939Name ours = NameOf(0x500);
  ASSERT_EQ(Claim(1, 0x25, ours), kNoErrors);
  // 0x501 loses as the higher number, and 0x500 is our own NAME, for which the holder also keeps
  // the address. Each must bring exactly one defence.
  for (const std::uint64_t contender : {std::uint64_t{0x501}, std::uint64_t{0x500}}) {
    const std::size_t before = Claims().size();
    EXPECT_TRUE(ClaimOnBus(0x25, NameOf(contender)));
    ASSERT_TRUE(Eventually([&] { return Claims().size() == before + 1; })) << contender;
    const Frame defence = Claims().back();
    // For 0x25 this is identifier 0x18EE2525, with the address as both source and destination.
    EXPECT_EQ(defence.id, ClaimedId(0x25, 0x25)) << "sent to the contested address";
    EXPECT_EQ(defence.data, Data(ours));
  }
  ASSERT_EQ(Entries(1).size(), 1u);
  EXPECT_TRUE(Entries(1)[0].active);
  EXPECT_EQ(Send(1, J1939(0xEF00, 6, 0x25, 0x30, 20)), kNoErrors);
}

// A single step in the number, 0x4FF against 0x500, is enough to lose the address. The test checks
// what that does to a message already with the adapter, one in the queue, the client's window, the
// mailboxes and later sends.
TEST_F(ClaimTest, HeldAddressIsYieldedToANameOfHigherPriority) {
  Window window(0x7A01);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  ASSERT_EQ(Claim(1, 0x25, NameOf(0x500)), kNoErrors);
  ASSERT_EQ(Boxes(4, 0x25), 1);
  ASSERT_EQ(Boxes(2), 1);

  // A message with the adapter, and a blocked send queued behind it.
  Fake().HoldCompletions(true);
  auto inFlight = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0xFF, 8), 1);
  ASSERT_TRUE(Eventually([&] { return Fake().HeldCompletions() == 1; }));
  // Counted with the first message handed over and the second still waiting, so any later frame
  // would be a defence or the queued message.
  const std::size_t sent = Frames().size();
  auto queued = SendAsync(1, J1939(0xFEF2, 6, 0x25, 0xFF, 8), 1);
  // Both must be in the queue before the address is lost; otherwise the second send would be
  // refused at its start, not while it waits.
  ASSERT_TRUE(Eventually([&] { return Pending(1) == 2; }));

  EXPECT_TRUE(ClaimOnBus(0x25, NameOf(0x4FF)));
  // The blocked send has to return now, although the completion of the message ahead of it is
  // still held back.
  EXPECT_EQ(queued.get(), kErrAddressLost);
  ASSERT_TRUE(Eventually([&] { return !window.Of(kErrorString).empty(); }));
  // The window hears the error in wParam and the address it concerns in lParam.
  EXPECT_EQ(window.Of(kErrorString)[0].wParam, static_cast<std::uintptr_t>(kErrAddressLost));
  EXPECT_EQ(window.Of(kErrorString)[0].lParam, 0x25);
  // The adapter stops taking transport sessions for the address it lost.
  EXPECT_TRUE(Eventually([&] { return Boxes(4, 0x25) == 0 && Boxes(2) == 0; }));

  Fake().HoldCompletions(false);
  while (Fake().ReleaseCompletion()) {
  }
  EXPECT_EQ(inFlight.get(), kNoErrors) << "the message with the adapter went out";
  EXPECT_EQ(Frames().size(), sent) << "no defence, and the queued message never left";
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0xFF, 8)), kErrAddressLost);
  // Hearing of the loss once does not clear it: the client stays refused until the new claim
  // below.
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x25, 0xFF, 8)), kErrAddressLost);
  EXPECT_TRUE(Entries(1).empty()) << "the lost entry went with the send that heard of it";
  // A new claim protects the client again.
  ASSERT_EQ(Claim(1, 0x26, NameOf(0x500)), kNoErrors);
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x26, 0xFF, 8)), kNoErrors);
}

// Two clients on one adapter compete for an address inside the library. The same NAME rule decides
// as on the bus, but the outcome is settled without a frame.
TEST_F(ClaimTest, ClientsOfTheLibraryArbitrateByName) {
  Window window(0x7A02);
  ASSERT_EQ(Connect("J1939", 1, 0, 0, window.Handle()), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  // An address above 127 compares as the unsigned byte it is.
  ASSERT_EQ(Claim(1, 0x90, NameOf(0x500)), kNoErrors);
  const std::size_t claims = Claims().size();
  EXPECT_EQ(Claim(2, 0x90, NameOf(0x600)), kErrAddressClaimFailed);
  EXPECT_EQ(Claim(2, 0x90, NameOf(0x500)), kErrAddressClaimFailed) << "equal: the holder keeps";
  // A challenger that fails must not disturb the holder, so its window has heard nothing yet.
  EXPECT_TRUE(window.Of(kErrorString).empty());
  ASSERT_EQ(Claim(2, 0x90, NameOf(0x4FF)), kNoErrors);
  EXPECT_EQ(Claims().size(), claims) << "passed on without a message on the bus";

  const auto entries = Entries(1);
  ASSERT_EQ(entries.size(), 1u);
  // There is still one entry for the address; its owner has changed.
  EXPECT_EQ(entries[0].clientId, 2);
  EXPECT_TRUE(entries[0].active);
  EXPECT_EQ(Boxes(4, 0x90), 1) << "the address is still held here";
  ASSERT_TRUE(Eventually([&] { return window.Of(kErrorString).size() == 1; }));
  EXPECT_EQ(window.Of(kErrorString)[0].lParam, 0x90);
  // The loser is refused even a single frame, while the new holder may send long messages from the
  // same address.
  EXPECT_EQ(Send(1, J1939(0xFEF1, 6, 0x90, 0xFF, 8)), kErrAddressLost);
  EXPECT_EQ(Send(2, J1939(0xEF00, 6, 0x90, 0x30, 20)), kNoErrors);
}

TEST_F(ClaimTest, GlobalRequestIsAnsweredForEachHeldAddressInTurn) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  ASSERT_EQ(Claim(1, 0x21, NameOf(0x121)), kNoErrors);
  ASSERT_EQ(Claim(2, 0x22, NameOf(0x122)), kNoErrors);
  // With completions held, an answer stays with the adapter until the test releases it, which
  // makes the order of the answers visible.
  Fake().HoldCompletions(true);
  // A request from the null address gets the same answers as one from 0x30, since a global request
  // is answered to all.
  for (const std::uint8_t requester : {std::uint8_t{0x30}, kJ1939NullAddress}) {
    const std::size_t before = Claims().size();
    EXPECT_TRUE(RequestOnBus(requester, kJ1939GlobalAddress));
    ASSERT_TRUE(Eventually([&] { return Fake().HeldCompletions() == 1; })) << int{requester};
    // Real time in which a second answer could show up if it did not wait for the first.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Claims().size(), before + 1) << "the second answer waits for the first";
    ASSERT_TRUE(Fake().ReleaseCompletion());
    ASSERT_TRUE(Eventually(
        [&] { return Claims().size() == before + 2 && Fake().HeldCompletions() == 1; }));
    ASSERT_TRUE(Fake().ReleaseCompletion());
    ASSERT_TRUE(Fake().AwaitIdle(5000));
    const auto claims = Claims();
    ASSERT_EQ(claims.size(), before + 2);
    EXPECT_EQ(claims[before].id, ClaimedId(0x21, kJ1939GlobalAddress));
    EXPECT_EQ(claims[before].data, Data(NameOf(0x121)));
    EXPECT_EQ(claims[before + 1].id, ClaimedId(0x22, kJ1939GlobalAddress));
    EXPECT_EQ(claims[before + 1].data, Data(NameOf(0x122)));
  }
  Fake().HoldCompletions(false);

  // A request to one address: that address answers once, to the requester.
  struct Case {
    // The null address cannot be a destination, so a requester without an address is answered
    // globally.
    std::uint8_t requester;
    std::uint8_t asked;
    bool answered;
    std::uint32_t id;
  } cases[] = {
      {0x30, 0x22, true, ClaimedId(0x22, 0x30)},
      {kJ1939NullAddress, 0x21, true, ClaimedId(0x21, kJ1939GlobalAddress)},
      {0x30, 0x23, false, 0},
  };
  for (const Case& c : cases) {
    const std::size_t before = Claims().size();
    // The fake delivers the request for 0x23 too, because the filter does not look at the
    // destination; the library then has to ignore an address it does not hold.
    EXPECT_EQ(RequestOnBus(c.requester, c.asked), true);
    if (c.answered) {
      ASSERT_TRUE(Eventually([&] { return Claims().size() == before + 1; })) << int{c.asked};
      EXPECT_EQ(Claims().back().id, c.id);
    }
    // Leaves time for an answer too many, which the wait above would not notice.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Claims().size(), before + (c.answered ? 1 : 0)) << int{c.asked};
  }
}

// The broadcast mailbox and the filters are shared by the context's addresses, so releasing one
// address removes its own mailbox and leaves the shared ones to the other client.
TEST_F(ClaimTest, BroadcastMailboxStaysUntilTheLastAddressGoes) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  ASSERT_EQ(Claim(1, 0x21, NameOf(0x121)), kNoErrors);
  ASSERT_EQ(Claim(2, 0x22, NameOf(0x122)), kNoErrors);
  EXPECT_EQ(Boxes(2), 1) << "one per context";
  EXPECT_EQ(Boxes(4, 0x21), 1);
  EXPECT_EQ(Boxes(4, 0x22), 1);
  ASSERT_EQ(Release(1), kNoErrors);
  EXPECT_EQ(Boxes(2), 1);
  EXPECT_EQ(Boxes(4, 0x21), 0);
  EXPECT_EQ(Boxes(4, 0x22), 1);
  EXPECT_TRUE(FilterBox(0xEE));
  ASSERT_EQ(Release(2), kNoErrors);
  EXPECT_TRUE(RxBoxes().empty());
}

TEST_F(ClaimTest, TransportMailboxesFitTheAdapterBuffer) {
  // The rows sit on the edges of the buffer. On channel 2 the broadcast area ends at 7387 + 1785 =
  // 9172, so BUF9171 gets no such mailbox and BUF9172 does.
  struct Case {
    const char* protocol;
    const char* version;
    const char* claimVia;
    int bamOffset;  // -1: no broadcast mailbox
    std::uint8_t cmKind;
    int cmOffset;
  } cases[] = {
      // Below level 5 the broadcast area ends at 4086 + 1785 = 5871.
      {"J1939", "QBX,10.01,4,3.02.04,BUF5870", "UpdateTransmitMailBoxAsync", -1, 4, 0},
      {"J1939", "QBX,10.01,4,3.02.04,BUF5871", "UpdateTransmitMailBoxAsync", 4086, 4, 0},
      {"J1939", "QBX,10.01,4,3.02.04,BUF4096", "UpdateTransmitMailBoxAsync", -1, 4, 0},
      {"J1939", "QBX,10.01,4,3.02.04,BUF2048", "UpdateTransmitMailBoxAsync", -1, 6, 0},
      {"J1939", kLevel5, "LoadMailBox", 1017, 4, 2803},
      {"J1939:Channel=2", "QBX,10.01,5,3.02.04,BUF9171", "LoadMailBox", -1, 4, 9173},
      {"J1939:Channel=2", "QBX,10.01,5,3.02.04,BUF9172", "LoadMailBox", 7387, 4, 9173},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.protocol) + " " + c.version;
    // Each row starts from an empty fake, so the timeout and the version have to be set again,
    // before the connect that reads them.
    Fake().Reset();
    Fake().SetResponseTimeout(5000);
    Fake().SetVersionText(-1, c.version);
    ASSERT_EQ(Connect(c.protocol), 1) << what;
    ASSERT_EQ(Claim(1, 0x25, NameOf(0x100)), kNoErrors) << what;
    const auto claims = Claims();
    ASSERT_EQ(claims.size(), 1u) << what;
    EXPECT_EQ(claims[0].entry, c.claimVia) << what;
    EXPECT_EQ(claims[0].id, 0x18EEFF25u) << what;
    EXPECT_EQ(claims[0].data, Data(NameOf(0x100))) << what;
    if (std::string(c.claimVia) != "LoadMailBox") {
      // The update must have gone to the context's claim mailbox and not to another standing one.
      EXPECT_EQ(Fake().Transmissions(kDevice1)[0].record, ContextOf(1).standingClaim) << what;
    }
    // Stays -1 when no such mailbox is loaded, which is how the table writes a missing one.
    int bam = -1;
    int cm = -1;
    for (const RxBox& b : RxBoxes()) {
      if (b.kind == 2) bam = b.offset;
      if (b.kind == c.cmKind && b.extra == 0x25) cm = b.offset;
    }
    EXPECT_EQ(bam, c.bamOffset) << what;
    EXPECT_EQ(cm, c.cmOffset) << what;
    // Ends the claim and frees the client id, as the next row expects to be client 1 again.
    ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
  }
}

TEST_F(ClaimTest, TransportLoadWithoutRoomFallsBackToPassAll) {
  // At this level the claim message goes out as an update of a standing mailbox, so it does not
  // use up the LoadMailBox result forced below.
  Fake().SetVersionText(-1, kLevel4);
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  ASSERT_EQ(Claim(2, 0x22, NameOf(0x122)), kNoErrors);
  // The shared broadcast mailbox is there: the first load is this address's.
  Fake().ForceResult("LoadMailBox", 10, 1);
  ASSERT_EQ(Claim(1, 0x21, NameOf(0x121)), kNoErrors);
  EXPECT_EQ(Boxes(4, 0x21), 1);
  const auto boxes = RxBoxes();
  // A mask of 0 compares no bit of the identifier, so this one mailbox takes the place of the
  // filters.
  EXPECT_TRUE(std::any_of(boxes.begin(), boxes.end(),
                          [](const RxBox& b) { return b.kind == 1 && b.mask == 0; }));
  EXPECT_FALSE(FilterBox(0xEA)) << "made room";
  // Requests still reach the monitor, through the pass-all mailbox.
  const std::size_t before = Claims().size();
  // With the 0xEA filter gone, an answer proves that the frame came in through the mailbox that
  // takes everything.
  EXPECT_TRUE(RequestOnBus(0x30, 0x21));
  ASSERT_TRUE(Eventually([&] { return Claims().size() == before + 1; }));
  EXPECT_EQ(Claims().back().id, ClaimedId(0x21, 0x30));
  ASSERT_EQ(Release(1), kNoErrors);
  ASSERT_EQ(Release(2), kNoErrors);
  EXPECT_TRUE(RxBoxes().empty());
}

TEST_F(ClaimTest, ClaimWithoutWaitingReturnsBeforeItGoesOutAndJumpsTheQueue) {
  ASSERT_EQ(Connect("J1939"), 1);
  Fake().HoldCompletions(true);
  const Bytes first = J1939(0xFEF1, 6, 0x25, 0xFF, 8);
  const Bytes second = J1939(0xFEF2, 6, 0x25, 0xFF, 8);
  auto inFlight = SendAsync(1, first, 1);
  ASSERT_TRUE(Eventually([&] { return Fake().HeldCompletions() == 1; }));
  // Does not block, so it returns while its message waits behind the first one.
  ASSERT_EQ(Send(1, second), kNoErrors);
  ASSERT_EQ(Pending(1), 2u);

  EXPECT_EQ(Claim(1, 0x25, NameOf(0x100), 2), kNoErrors);
  EXPECT_TRUE(Claims().empty()) << "still behind the message with the adapter";
  // The message with the adapter, the second message and the claim.
  EXPECT_EQ(Pending(1), 3u);
  ASSERT_TRUE(Fake().ReleaseCompletion());
  ASSERT_TRUE(Eventually([&] { return Frames().size() == 2 && Fake().HeldCompletions() == 1; }));
  ASSERT_TRUE(Fake().ReleaseCompletion());
  ASSERT_TRUE(Eventually([&] { return Frames().size() == 3; }));
  const auto frames = Frames();
  // Six header bytes precede the data in a send message, and the frame carries the data alone.
  EXPECT_EQ(frames[0].data, Bytes(first.begin() + 6, first.end()));
  EXPECT_EQ(frames[1].id, 0x18EEFF25u) << "right after the message with the adapter";
  // Queued before the claim, yet sent after it.
  EXPECT_EQ(frames[2].data, Bytes(second.begin() + 6, second.end()));
  EXPECT_EQ(inFlight.get(), kNoErrors);
}

TEST_F(ClaimTest, ClaimThatCannotGoOutIn550msFails) {
  ASSERT_EQ(Connect("J1939"), 1);
  Fake().HoldCompletions(true);
  auto inFlight = SendAsync(1, J1939(0xFEF1, 6, 0x25, 0xFF, 8), 1);
  ASSERT_TRUE(Eventually([&] { return Fake().HeldCompletions() == 1; }));
  // Taken from the library's clock, which runs twice as fast as real time, so that it is measured
  // like the claim's own wait.
  const plat::Millis start = plat::Now();
  EXPECT_EQ(Claim(1, 0x25, NameOf(0x100), 0), kErrHardwareNotResponding);
  EXPECT_GE(plat::Now() - start, kClaimSentWait);
  // Only the message held by the adapter remains.
  EXPECT_EQ(Pending(1), 1u) << "the claim left the queue";
  Fake().HoldCompletions(false);
  while (Fake().ReleaseCompletion()) {
  }
  EXPECT_EQ(inFlight.get(), kNoErrors);
  ASSERT_TRUE(Fake().AwaitIdle(5000));
  // With the adapter free again, the claim that was given up must not go out late.
  EXPECT_TRUE(Claims().empty());
  EXPECT_EQ(OpenClaimObjects(), 0);
  EXPECT_EQ(Send(1, J1939(0xEF00, 6, 0x25, 0x30, 20)), kErrAddressNeverClaimed);
}

// The disconnect has to wake a claim in its watch, and only that client's claim may go.
TEST_F(ClaimTest, DisconnectEndsAClaimThatWaits) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  ASSERT_EQ(Connect("J1939"), 3);
  ASSERT_EQ(Claim(2, 0x22, NameOf(0x122)), kNoErrors);
  {
    ManualTime time;
    auto claim = ClaimAsync(1, 0x25, NameOf(0x100), 2);
    // The first frame is the claim of client 2; the second shows that client 1 has reached its
    // watch.
    ASSERT_TRUE(Eventually([&] { return Claims().size() == 2; }));
    // Runs on its own thread, because the test has to move the clock for it while it is under way.
    auto disconnect = std::async(std::launch::async, [] { return RP1210_ClientDisconnect(1); });
    // Woken, not timed out: the clock stands still.
    ASSERT_EQ(claim.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(claim.get(), kErrClientDisconnected);
    while (disconnect.wait_for(1ms) != std::future_status::ready) time.Advance(10);
    EXPECT_EQ(disconnect.get(), kNoErrors);
  }
  const auto entries = Entries(2);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].address, 0x22);
  EXPECT_EQ(Boxes(4, 0x25), 0);
  // Uses the NAME of the ended claim on purpose: an entry left behind would keep the address
  // against an equal NAME, and this claim would fail.
  EXPECT_EQ(Claim(3, 0x25, NameOf(0x100)), kNoErrors);
}

TEST_F(ClaimTest, SendsOfTheClaimingClientGoOnDuringItsClaim) {
  ASSERT_EQ(Connect("J1939"), 1);
  ManualTime time;
  auto claim = ClaimAsync(1, 0x25, NameOf(0x100), 0);
  // Its message is out: the claim now watches for contenders, on a clock
  // that stands still until the test moves it.
  ASSERT_TRUE(Eventually([&] { return Claims().size() == 1; }));
  const Bytes message = J1939(0xFEF1, 6, 0x25, 0xFF, 8);
  auto sent = SendAsync(1, message, 1);
  // Ten real seconds for the send to end while the library's clock does not move.
  const bool atOnce = sent.wait_for(10s) == std::future_status::ready;
  // Read before the time moves; afterwards the claim would have ended in either case.
  const bool watching = claim.wait_for(0s) != std::future_status::ready;
  // Time moves on only now, so that both end whatever happened.
  while (claim.wait_for(1ms) != std::future_status::ready ||
         sent.wait_for(0s) != std::future_status::ready) {
    time.Advance(10);
  }
  EXPECT_TRUE(atOnce) << "the send waited for the claim to end";
  EXPECT_TRUE(watching);
  EXPECT_EQ(sent.get(), kNoErrors);
  EXPECT_EQ(claim.get(), kNoErrors);
  const auto frames = Frames();
  ASSERT_EQ(frames.size(), 2u);
  // The claim went out first, so the client's message is the second frame.
  EXPECT_EQ(frames[1].data, Bytes(message.begin() + 6, message.end()));
}

// ---------------------------------------------------------------------------

std::string VendorIniWithHeartbeat() {
  std::string text = StandardVendorIni();
  const std::string off = "HeartbeatFlag=0";
  // If the standard text had no such line, replace would throw, so the test cannot run with the
  // heartbeat off unnoticed.
  text.replace(text.find(off), off.size(), "HeartbeatFlag=1");
  return text;
}

// The heartbeat on, on the claim tests' slower clock as well: a claim's wait
// for its message must not run out on a loaded machine.
using ClaimHeartbeat = ClaimTest;

// An adapter that lost its state is found by its timer falling back. The library must then set up
// the data link, the mailboxes and the addresses of both clients again without being asked.
TEST_F(ClaimHeartbeat, AdapterResetRestoresAndAnnouncesHeldAddresses) {
  // Written before the connects, which read the flag.
  WriteWindowsFile("VH121032.INI", VendorIniWithHeartbeat());
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  ASSERT_EQ(Claim(1, 0x21, NameOf(0x121)), kNoErrors);
  ASSERT_EQ(Claim(2, 0x22, NameOf(0x122)), kNoErrors);
  // Compared again after the reset: as many receive mailboxes as before, so none is missing and
  // none is loaded twice.
  const std::size_t rxBefore = RxBoxes().size();
  // Long enough for the heartbeats' last timers to lie well above the timer
  // shortly after its reset, and a question of the heartbeats after that.
  plat::Delay(6000);
  Fake().ClearCalls();
  // Waits until the timer has been asked for at least twice since the calls were cleared, so the
  // heartbeat has values to compare with.
  ASSERT_TRUE(Eventually([&] { return Fake().Count("RequestTimerValue") >= 2; }));
  const std::size_t before = Claims().size();
  // Cleared again, so that an InitDataLink counted below belongs to the recovery and not to the
  // connects.
  Fake().ClearCalls();
  Fake().ResetAdapterTimer(kDevice1);

  ASSERT_TRUE(Eventually([&] { return Claims().size() >= before + 2; }));
  EXPECT_GE(Fake().Count("InitDataLink"), 1);
  const auto claims = Claims();
  std::vector<std::uint32_t> announced;
  // The identifiers are collected and searched, as the order of the two announcements does not
  // matter here.
  for (std::size_t i = before; i < claims.size(); ++i) announced.push_back(claims[i].id);
  EXPECT_NE(std::find(announced.begin(), announced.end(), ClaimedId(0x21, 0xFF)), announced.end());
  EXPECT_NE(std::find(announced.begin(), announced.end(), ClaimedId(0x22, 0xFF)), announced.end());
  // The claim's filter and transport mailboxes are on the adapter again.
  EXPECT_EQ(RxBoxes().size(), rxBefore);
  EXPECT_TRUE(FilterBox(0xEA));
  EXPECT_EQ(Boxes(2), 1);
  EXPECT_EQ(Boxes(4, 0x21), 1);
  EXPECT_EQ(Boxes(4, 0x22), 1);
  // Long messages go out without a new claim, so both clients still count as holders.
  EXPECT_EQ(Send(1, J1939(0xEF00, 6, 0x21, 0x30, 20), 0, 1), kNoErrors);
  EXPECT_EQ(Send(2, J1939(0xEF00, 6, 0x22, 0x30, 20), 0, 1), kNoErrors);
  // And the monitor still answers.
  const std::size_t answered = Claims().size();
  EXPECT_TRUE(RequestOnBus(0x30, 0x22));
  EXPECT_TRUE(Eventually([&] { return Claims().size() == answered + 1; }));
}

}  // namespace
}  // namespace qbx::rp1210
