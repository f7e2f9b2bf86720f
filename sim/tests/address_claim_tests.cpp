// J1939 address claims on the simulated bus: a claimer's arbitration by NAME
// against the adapter's claims, its answers to requests, its schedule, and a
// requester that collects the answers. Time runs on a manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/address_claim_nodes.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::AckOf;
using testing::CanLoad;
using testing::ClockedHarness;
using testing::Hex;
using Frames = std::vector<std::string>;
using Lines = std::vector<std::string>;

constexpr std::uint8_t kContested = 0x80;
constexpr std::uint8_t kTool = 0xF9;  // the adapter's client
// The claimer's NAME: a number whose last (most significant) byte is 0x80.
const j1939::Name kName{0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};

std::string Text(const j1939::Name& name) {
  return Hex(std::vector<std::uint8_t>(name.begin(), name.end()));
}

// A bus message as "<identifier> <data>", e.g. "18EEFF80 10 00 00 00 00 00 00 80".
std::string Line(const BusMessage& m) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X ", static_cast<unsigned>(m.id));
  return id + Hex(m.data);
}
std::string ClaimLine(std::uint8_t source, std::uint8_t destination, const j1939::Name& name) {
  char id[16];
  std::snprintf(id, sizeof id, "18EE%02X%02X ", destination, source);
  return id + Text(name);
}

// An adapter on a manual clock with CAN channel 1 up and a pass-all receive
// mailbox; the adapter's client claims and requests through one-shot transmit
// mailboxes.
class ClaimBus {
 public:
  ClaimBus() {
    c_.h.Command(0x01, {3, 0x41, 0x58, 0x00, 0x00, 0x00});
    c_.h.Command(0x42, CanLoad{.flagsA = testing::kAllFields}.Receive());
    EXPECT_EQ(c_.h.Take(), (Frames{AckOf(0x01), AckOf(0x42, 0)}));
  }
  AdapterEngine& Engine() { return c_.h.Engine(); }
  void Advance(qbx::plat::Millis ms) {
    c_.Advance(ms);
    c_.h.Take();
  }
  template <typename Node>
  std::shared_ptr<Node> Attach(typename Node::Config config, int* id = nullptr) {
    auto node = std::make_shared<Node>(config);
    const int attached = Engine().AttachNode(3, node);
    EXPECT_GT(attached, 0);
    if (id != nullptr) *id = attached;
    c_.h.Take();
    return node;
  }
  void AdapterSends(std::uint32_t pgn, std::uint8_t source, std::uint8_t destination,
                    std::vector<std::uint8_t> data) {
    c_.h.Command(0x43, CanLoad{.id = j1939::Identifier(6, pgn, source, destination),
                               .extra = destination,
                               .length = static_cast<std::uint16_t>(data.size()),
                               .data = std::move(data)}
                           .Transmit());
    c_.h.Take();
  }
  void AdapterClaims(std::uint8_t source, const j1939::Name& name) {
    AdapterSends(j1939::kAddressClaimedPgn, source, j1939::kGlobal, {name.begin(), name.end()});
  }
  void AdapterRequests(std::uint8_t source, std::uint8_t destination,
                       std::uint32_t pgn = j1939::kAddressClaimedPgn) {
    AdapterSends(j1939::kRequestPgn, source, destination,
                 {static_cast<std::uint8_t>(pgn), static_cast<std::uint8_t>(pgn >> 8),
                  static_cast<std::uint8_t>(pgn >> 16)});
  }
  // What went onto the bus since the last call, every sender's.
  Lines NewOnBus() {
    const auto log = Engine().BusLog();
    Lines out;
    for (std::size_t i = seen_; i < log.size(); ++i) out.push_back(Line(log[i]));
    seen_ = log.size();
    return out;
  }

 private:
  ClockedHarness c_;
  std::size_t seen_ = 0;
};

j1939::Name WithBytes(j1939::Name name, std::size_t at, std::uint8_t value) {
  name[at] = value;
  return name;
}

TEST(SimClaimName, IsANumberWhoseFirstByteIsTheLeastSignificant) {
  EXPECT_EQ(j1939::NameNumber(kName), 0x8000000000000010u);
  EXPECT_LT(j1939::NameNumber(WithBytes(kName, 7, 0x7F)),
            j1939::NameNumber(WithBytes(kName, 0, 0xFF)))
      << "the last byte dominates";
}

// The adapter's client claims the claimer's address: the claimer keeps it
// against a higher NAME number and yields to a lower one.
TEST(SimClaimArbitration, DefendsAgainstAHigherNameAndYieldsToALowerOne) {
  const struct {
    const char* name;
    j1939::Name contender;
    bool keeps;
    Lines answer;
  } cases[] = {
      {"HigherLastByte", WithBytes(kName, 7, 0x81), true, {ClaimLine(kContested, 0xFF, kName)}},
      {"HigherFirstByteOnly",
       WithBytes(kName, 0, 0x11),
       true,
       {ClaimLine(kContested, 0xFF, kName)}},
      {"LowerLastByteDespiteAHighFirstByte",
       WithBytes(WithBytes(kName, 7, 0x7F), 0, 0xFF),
       false,
       {ClaimLine(j1939::kNullAddress, 0xFF, kName)}},
      {"LowerFirstByteOnly",
       WithBytes(kName, 0, 0x0F),
       false,
       {ClaimLine(j1939::kNullAddress, 0xFF, kName)}},
      {"EqualIsNoContest", kName, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaimBus bus;
    auto claimer = bus.Attach<J1939Claimer>({.address = kContested, .name = kName});
    EXPECT_EQ(bus.NewOnBus(), Lines{ClaimLine(kContested, 0xFF, kName)}) << "claims at start";
    EXPECT_EQ(claimer->GetState(), J1939Claimer::State::kHolding);

    bus.AdapterClaims(kContested, c.contender);
    Lines expected{ClaimLine(kContested, 0xFF, c.contender)};
    expected.insert(expected.end(), c.answer.begin(), c.answer.end());
    EXPECT_EQ(bus.NewOnBus(), expected);
    EXPECT_EQ(claimer->GetState(),
              c.keeps ? J1939Claimer::State::kHolding : J1939Claimer::State::kLost);

    const auto heard = claimer->Heard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].source, kContested);
    EXPECT_EQ(heard[0].destination, 0xFF);
    EXPECT_EQ(heard[0].name, c.contender);
    EXPECT_EQ(heard[0].sender, VehicleBus::kAdapterSender);

    // Whoever lost answers a global request with Cannot Claim, and a request
    // to the address is no longer its business.
    bus.AdapterRequests(kTool, 0xFF);
    bus.AdapterRequests(kTool, kContested);
    Lines after;
    const std::string request = "18EAFFF9 00 EE 00";
    if (c.keeps) {
      after = {request, ClaimLine(kContested, 0xFF, kName), "18EA80F9 00 EE 00",
               ClaimLine(kContested, kTool, kName)};
    } else {
      after = {request, ClaimLine(j1939::kNullAddress, 0xFF, kName), "18EA80F9 00 EE 00"};
    }
    EXPECT_EQ(bus.NewOnBus(), after);
  }
}

TEST(SimClaimArbitration, AClaimOfAnotherAddressOrACannotClaimIsNoContest) {
  ClaimBus bus;
  auto claimer = bus.Attach<J1939Claimer>({.address = kContested, .name = kName});
  bus.NewOnBus();
  const j1939::Name lower = WithBytes(kName, 7, 0x01);
  bus.AdapterClaims(0x81, lower);
  bus.AdapterClaims(j1939::kNullAddress, lower);
  EXPECT_EQ(bus.NewOnBus(),
            (Lines{ClaimLine(0x81, 0xFF, lower), ClaimLine(j1939::kNullAddress, 0xFF, lower)}));
  EXPECT_EQ(claimer->GetState(), J1939Claimer::State::kHolding);
  EXPECT_EQ(claimer->Heard().size(), 2u);
}

TEST(SimClaimRequests, AnswersWhereJ1939SaysWhileItHoldsTheAddress) {
  const struct {
    const char* name;
    std::uint8_t requester;
    std::uint8_t to;
    std::uint32_t pgn;
    Lines answer;
  } cases[] = {
      {"Global", kTool, 0xFF, j1939::kAddressClaimedPgn, {ClaimLine(kContested, 0xFF, kName)}},
      {"GlobalFromTheNullAddress",
       j1939::kNullAddress,
       0xFF,
       j1939::kAddressClaimedPgn,
       {ClaimLine(kContested, 0xFF, kName)}},
      {"ToItsAddress",
       kTool,
       kContested,
       j1939::kAddressClaimedPgn,
       {ClaimLine(kContested, kTool, kName)}},
      {"ToItsAddressFromTheNullAddress",
       j1939::kNullAddress,
       kContested,
       j1939::kAddressClaimedPgn,
       {ClaimLine(kContested, 0xFF, kName)}},
      {"ToAnotherAddress", kTool, 0x81, j1939::kAddressClaimedPgn, {}},
      {"ForAnotherGroup", kTool, kContested, 0xFEE5, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClaimBus bus;
    auto claimer = bus.Attach<J1939Claimer>({.address = kContested, .name = kName});
    bus.NewOnBus();
    bus.AdapterRequests(c.requester, c.to, c.pgn);
    const Lines got = bus.NewOnBus();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(Lines(got.begin() + 1, got.end()), c.answer);
    EXPECT_EQ(claimer->GetCounts().answers, static_cast<int>(c.answer.size()));
  }
}

TEST(SimClaimRequests, ANodeThatNeverClaimedStaysSilent) {
  ClaimBus bus;
  auto claimer = bus.Attach<J1939Claimer>({.address = kContested, .name = kName, .firstDelay = -1});
  bus.Advance(1000);
  bus.AdapterRequests(kTool, 0xFF);
  bus.AdapterRequests(kTool, kContested);
  EXPECT_EQ(bus.NewOnBus(), (Lines{"18EAFFF9 00 EE 00", "18EA80F9 00 EE 00"}));
  EXPECT_EQ(claimer->GetState(), J1939Claimer::State::kUnclaimed);
}

// A contender that comes back: it claims after its delay and every period,
// and a claim when told takes the address back from a higher NAME.
TEST(SimClaimSchedule, ClaimsAfterItsDelayEveryPeriodAndWhenTold) {
  ClaimBus bus;
  int id = 0;
  auto claimer = bus.Attach<J1939Claimer>(
      {.address = kContested, .name = kName, .firstDelay = 30, .period = 100}, &id);
  bus.Advance(29);
  EXPECT_EQ(bus.NewOnBus(), Lines{});
  bus.Advance(1);
  EXPECT_EQ(bus.NewOnBus(), Lines{ClaimLine(kContested, 0xFF, kName)});

  // It loses to a lower NAME, then claims again on its schedule.
  const j1939::Name lower = WithBytes(kName, 7, 0x01);
  bus.AdapterClaims(kContested, lower);
  EXPECT_EQ(claimer->GetState(), J1939Claimer::State::kLost);
  bus.NewOnBus();
  bus.Advance(100);
  EXPECT_EQ(bus.NewOnBus(), Lines{ClaimLine(kContested, 0xFF, kName)});
  EXPECT_EQ(claimer->GetState(), J1939Claimer::State::kHolding);

  // Told to: at once, between its scheduled claims.
  bus.Advance(10);
  ASSERT_TRUE(bus.Engine().RunOnNode(id, [claimer](BusContext& b) { claimer->ClaimNow(b); }));
  EXPECT_TRUE(bus.Engine().AwaitIdle());
  EXPECT_EQ(bus.NewOnBus(), Lines{ClaimLine(kContested, 0xFF, kName)});
  EXPECT_EQ(claimer->GetCounts().claims, 3);
  EXPECT_EQ(claimer->GetCounts().cannotClaims, 1);
  EXPECT_FALSE(bus.Engine().RunOnNode(id + 1, [](BusContext&) {})) << "no such node";
}

// Two claimers of one address and a requester, without the adapter: the lower
// NAME wins whichever claims first, and the requester hears every claim and
// every answer, Cannot Claim included.
TEST(SimClaimRequester, HearsTheContendersAndTheirAnswers) {
  ClaimBus bus;
  const j1939::Name higher = WithBytes(kName, 7, 0x90);
  auto requester = bus.Attach<J1939ClaimRequester>({.firstDelay = 50});
  auto high = bus.Attach<J1939Claimer>({.address = kContested, .name = higher});
  auto low = bus.Attach<J1939Claimer>({.address = kContested, .name = kName, .firstDelay = 10});
  bus.Advance(10);
  EXPECT_EQ(high->GetState(), J1939Claimer::State::kLost);
  EXPECT_EQ(low->GetState(), J1939Claimer::State::kHolding);
  bus.Advance(40);
  // The answers to the request come in the order the nodes hear it.
  EXPECT_EQ(
      bus.NewOnBus(),
      (Lines{ClaimLine(kContested, 0xFF, higher), ClaimLine(kContested, 0xFF, kName),
             ClaimLine(j1939::kNullAddress, 0xFF, higher), "18EAFFFE 00 EE 00",
             ClaimLine(j1939::kNullAddress, 0xFF, higher), ClaimLine(kContested, 0xFF, kName)}));

  const auto heard = requester->Heard();
  ASSERT_EQ(heard.size(), 5u);
  EXPECT_EQ(heard[2].source, j1939::kNullAddress);
  EXPECT_EQ(heard[2].name, higher);
  for (std::size_t i = 1; i < heard.size(); ++i)
    EXPECT_GT(heard[i].sequence, heard[i - 1].sequence);
  EXPECT_EQ(requester->RequestsSent(), 1);
}

TEST(SimClaimRequester, AsksOnItsScheduleAndKeepsTheAdaptersAnswers) {
  ClaimBus bus;
  auto requester = bus.Attach<J1939ClaimRequester>(
      {.source = 0x33, .destination = kTool, .firstDelay = -1, .period = 200});
  bus.Advance(199);
  EXPECT_EQ(bus.NewOnBus(), Lines{});
  bus.Advance(1);
  EXPECT_EQ(bus.NewOnBus(), Lines{"18EAF933 00 EE 00"});
  bus.Advance(200);
  EXPECT_EQ(bus.NewOnBus(), Lines{"18EAF933 00 EE 00"}) << "one period on";

  // The adapter's client answers it, to the requester.
  bus.AdapterSends(j1939::kAddressClaimedPgn, kTool, 0x33, {kName.begin(), kName.end()});
  const auto heard = requester->Heard();
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].source, kTool);
  EXPECT_EQ(heard[0].destination, 0x33);
  EXPECT_EQ(heard[0].name, kName);
  EXPECT_EQ(heard[0].sender, VehicleBus::kAdapterSender);
  // Requests and other groups are not claims.
  bus.AdapterRequests(kTool, 0xFF);
  bus.AdapterSends(0xFEF1, kTool, 0xFF, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(requester->Heard().size(), 1u);
}

}  // namespace
}  // namespace qbx::sim
