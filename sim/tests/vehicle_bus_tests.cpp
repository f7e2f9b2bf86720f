// The simulated vehicle: J1939 identifiers, the scripted nodes, who hears
// what, and node life across engine restarts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/bus_nodes.h"
#include "qbx/sim/vehicle_bus.h"
#include "qbx/sim/vehicle_file.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::AckOf;
using testing::AnswerOf;
using testing::CanLoad;
using testing::ClockedHarness;
using testing::Hex;
using testing::J1708Load;
using Frames = std::vector<std::string>;

TEST(SimJ1939Identifier, PutsPriorityPgnAndSourceWithTheDestinationInPdu1Groups) {
  const struct {
    std::uint8_t priority;
    std::uint32_t pgn;
    std::uint8_t source;
    std::uint8_t destination;
    std::uint32_t id;
    std::uint32_t pgnBack;
    std::uint8_t destinationBack;
  } cases[] = {
      {6, 0xFEF1, 0x00, 0xFF, 0x18FEF100, 0xFEF1, 0xFF},
      {6, 0xFEF1, 0x00, 0x17, 0x18FEF100, 0xFEF1, 0xFF},  // PDU2: no destination
      {6, 0xEA00, 0xF9, 0x17, 0x18EA17F9, 0xEA00, 0x17},
      {6, 0xEA55, 0xF9, 0x17, 0x18EA17F9, 0xEA00, 0x17},  // PS of a PDU1 group is the destination
      {3, 0xF004, 0x00, 0xFF, 0x0CF00400, 0xF004, 0xFF},
      {7, 0xEF00, 0x21, 0x80, 0x1CEF8021, 0xEF00, 0x80},
      {6, 0x1FEF1, 0x00, 0xFF, 0x19FEF100, 0x1FEF1, 0xFF},  // data page
  };
  for (const auto& c : cases) {
    const std::uint32_t id = j1939::Identifier(c.priority, c.pgn, c.source, c.destination);
    EXPECT_EQ(id, c.id) << std::hex << c.pgn;
    EXPECT_EQ(j1939::PgnOf(id), c.pgnBack);
    EXPECT_EQ(j1939::DestinationOf(id), c.destinationBack);
    EXPECT_EQ(j1939::SourceOf(id), c.source);
    EXPECT_EQ(j1939::PriorityOf(id), c.priority);
  }
}

// A node that sends one message 10 ms after it starts and keeps what it hears.
class ProbeNode final : public BusNode {
 public:
  explicit ProbeNode(std::uint32_t id) : id_(id) {}
  void Start(BusContext& bus) override {
    bus.After(10, [this](BusContext& b) {
      BusMessage m;
      m.id = id_;
      m.extended = true;
      m.data = {0x01};
      b.Transmit(m);
    });
  }
  void Receive(BusContext&, const BusMessage& m) override {
    std::lock_guard lk(m_);
    heard_.push_back(m.id);
  }
  std::vector<std::uint32_t> Heard() const {
    std::lock_guard lk(m_);
    return heard_;
  }

 private:
  std::uint32_t id_;
  mutable std::mutex m_;
  std::vector<std::uint32_t> heard_;
};

// An adapter on a manual clock with CAN channel 1 up and a J1939 pass-all
// receive mailbox (number 0, every field).
class Vehicle : public ::testing::Test {
 protected:
  void SetUp() override {
    Command(0x01, {3, 0x41, 0x58, 0x03, 0x00, 0x00});
    Command(0x42, CanLoad{.flagsA = testing::kAllFields}.Receive());
    EXPECT_EQ(c.h.Take(), (Frames{AckOf(0x01), AckOf(0x42, 0)}));
  }
  void Command(std::uint8_t code, const std::vector<std::uint8_t>& data,
               std::uint8_t type = kTypeCommand) {
    c.h.Command(code, data, type);
  }
  Frames Take() { return c.h.Take(); }
  AdapterEngine& Engine() { return c.h.Engine(); }
  // The RP1210 one-shot request for a PGN from 0xF9 to `to`, no reports.
  void Request(std::uint32_t pgn, std::uint8_t to) {
    Command(0x43,
            CanLoad{.id = j1939::Identifier(6, j1939::kRequestPgn, 0xF9, to),
                    .extra = to,
                    .length = 3,
                    .data = {static_cast<std::uint8_t>(pgn), static_cast<std::uint8_t>(pgn >> 8),
                             static_cast<std::uint8_t>(pgn >> 16)}}
                .Transmit());
  }

  ClockedHarness c;
};

TEST_F(Vehicle, PeriodicParameterGroupReachesTheReceiveMailboxWithItsTimestamp) {
  auto recorder = std::make_shared<RecordingNode>();
  Engine().AttachNode(3, recorder);
  const int node = Engine().AttachNode(
      3, std::make_shared<PeriodicJ1939Node>(PeriodicJ1939Node::Config{
             .pgn = 0xFEF1, .source = 0x00, .data = {1, 2, 3, 4, 5, 6, 7, 8}, .period = 100}));
  c.Advance(99);
  EXPECT_EQ(Take(), Frames{});
  c.Advance(1);
  EXPECT_EQ(Take(),
            Frames{AnswerOf(0x04, "03 00 64 00 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08")});
  c.Advance(100);
  EXPECT_EQ(Take(),
            Frames{AnswerOf(0x04, "03 00 C8 00 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08")});

  const auto heard = recorder->Messages();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].sender, node);
  EXPECT_EQ(heard[1].timestamp, 200u);

  // Detached, it sends no more.
  EXPECT_TRUE(Engine().DetachNode(node));
  c.Advance(500);
  EXPECT_EQ(Take(), Frames{});
}

// When the simulator's thread runs late (a loaded machine), the messages it
// owed meanwhile still carry the times they were due on the bus, as a real
// adapter's receive stamps would: never one time for two of them.
TEST_F(Vehicle, MessagesSentLateKeepTheTimesTheyWereDueOnTheBus) {
  auto recorder = std::make_shared<RecordingNode>();
  Engine().AttachNode(3, recorder);
  Engine().AttachNode(3, std::make_shared<PeriodicJ1939Node>(PeriodicJ1939Node::Config{
                             .pgn = 0xFEF1, .source = 0x00, .data = {1, 2}, .period = 100}));
  c.Advance(250);  // both firings, due at 100 and 200, run at 250
  EXPECT_EQ(Take(), (Frames{AnswerOf(0x04, "03 00 64 00 00 00 C7 F7 88 00 02 00 01 02"),
                            AnswerOf(0x04, "03 00 C8 00 00 00 C7 F7 88 00 02 00 01 02")}));
  const auto heard = recorder->Messages();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].timestamp, 100u);
  EXPECT_EQ(heard[1].timestamp, 200u);
}

// Late, the vehicle still keeps its order: each message reaches the others
// on the bus before the work due after it runs, not after everything owed.
TEST_F(Vehicle, LateWorkDeliversEachMessageBeforeTheWorkDueAfterIt) {
  auto sender = std::make_shared<PeriodicJ1939Node>(
      PeriodicJ1939Node::Config{.pgn = 0xFEF1, .source = 0x00, .data = {1, 2}, .period = 100});
  // What the sender had fired when each of its messages was heard.
  class Witness final : public BusNode {
   public:
    explicit Witness(const PeriodicJ1939Node& watched) : watched_(watched) {}
    void Receive(BusContext&, const BusMessage&) override {
      std::lock_guard lk(m_);
      firedWhenHeard_.push_back(watched_.Fired());
    }
    std::vector<std::uint64_t> FiredWhenHeard() {
      std::lock_guard lk(m_);
      return firedWhenHeard_;
    }

   private:
    const PeriodicJ1939Node& watched_;
    std::mutex m_;
    std::vector<std::uint64_t> firedWhenHeard_;
  };
  auto witness = std::make_shared<Witness>(*sender);
  Engine().AttachNode(3, witness);
  Engine().AttachNode(3, sender);
  c.Advance(350);  // firings due at 100, 200 and 300 all run at 350
  EXPECT_EQ(Take().size(), 3u);
  EXPECT_EQ(witness->FiredWhenHeard(), (std::vector<std::uint64_t>{1, 2, 3}));
}

// A node's counter numbers its firings so a reader can see every gap; a
// recorder keeps only its latest history but counts everything, so a long run
// does not grow the simulator.
TEST_F(Vehicle, CounterNumbersEachFiringAndTheRecorderKeepsABoundedHistory) {
  const VehicleParse parse = ParseVehicle(
      "j1939-periodic 3 pgn=0xFEF1 source=0 period=10 counter=1-2 data=AA 00 00 BB\n"
      "recorder 3 history=3\n");
  ASSERT_TRUE(parse.ok) << parse.error;
  auto sender = std::dynamic_pointer_cast<PeriodicJ1939Node>(MakeNode(parse.vehicle.nodes[0]));
  auto recorder = std::dynamic_pointer_cast<RecordingNode>(MakeNode(parse.vehicle.nodes[1]));
  ASSERT_TRUE(sender && recorder);
  Engine().AttachNode(3, sender);
  Engine().AttachNode(3, recorder);
  c.Advance(10);
  Frames first = Take();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("AA 00 00 BB"), std::string::npos) << first[0];
  for (int i = 1; i < 300; ++i) c.Advance(10);
  Take();

  EXPECT_EQ(sender->Fired(), 300u);
  EXPECT_EQ(recorder->Count(), 300u);
  EXPECT_EQ(recorder->GetTotals().heard, 300u);
  EXPECT_EQ(recorder->GetTotals().fromAdapter, 0u);
  // The last three firings, 297 to 299, the counter over two bytes, the
  // bytes around it as given.
  const auto kept = recorder->Messages();
  ASSERT_EQ(kept.size(), 3u);
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const unsigned n = 297 + static_cast<unsigned>(i);
    EXPECT_EQ(kept[i].data, (std::vector<std::uint8_t>{0xAA, static_cast<std::uint8_t>(n & 0xFF),
                                                       static_cast<std::uint8_t>(n >> 8), 0xBB}));
  }
  BusMessage last;
  ASSERT_TRUE(recorder->Last(false, last));
  EXPECT_EQ(last.data, kept.back().data);
  EXPECT_FALSE(recorder->Last(true, last)) << "the adapter sent nothing";
}

TEST_F(Vehicle, ResponderAnswersRequestsForTheGroupsItHolds) {
  auto responder = std::make_shared<J1939Responder>(
      J1939Responder::Config{.source = 0x17,
                             .groups = {{0xFEE5, {0x10, 0x27, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
                                        {0xFEEC, std::vector<std::uint8_t>(17, 'V')}}});
  Engine().AttachNode(3, responder);
  // A connection-mode receive mailbox for the adapter's address 0xF9.
  Command(0x42, CanLoad{.flagsA = 0x90, .kind = 4, .extra = 0xF9, .length = 1785}.Receive());
  EXPECT_EQ(Take(), Frames{AckOf(0x42, 1)});

  // PDU2 groups answer as broadcasts from the responder's address.
  Request(0xFEE5, 0x17);
  EXPECT_EQ(
      Take(),
      (Frames{AckOf(0x43, 0),
              AnswerOf(0x04, "03 00 00 00 00 00 C7 F7 28 B8 08 00 10 27 00 00 FF FF FF FF")}));
  // Too long for one frame: connection mode to the requester.
  Request(0xFEEC, 0x17);
  EXPECT_EQ(Take(), (Frames{AckOf(0x43, 0),
                            AnswerOf(0x04, "03 01 " + Hex(std::vector<std::uint8_t>(17, 'V')))}));
  // A group it lacks, asked of it alone: a negative acknowledgement to all.
  Request(0xFECA, 0x17);
  EXPECT_EQ(Take(), (Frames{AckOf(0x43, 0), AnswerOf(0x04,
                                                     "03 00 00 00 00 00 C7 47 F8 B8 08 00 "
                                                     "01 FF FF FF F9 CA FE 00")}));
  // Asked of all: only what it holds is answered.
  Request(0xFECA, 0xFF);
  EXPECT_EQ(Take(), Frames{AckOf(0x43, 0)});
  Request(0xFEE5, 0xFF);
  EXPECT_EQ(Take().size(), 2u);
  // Asked of another address: not its business.
  Request(0xFEE5, 0x33);
  EXPECT_EQ(Take(), Frames{AckOf(0x43, 0)});
  EXPECT_EQ(responder->RequestsSeen(), 5);
}

// Requests in quick succession for several long groups: one BAM session at a
// time from a sender, so the answers follow one another instead of being lost.
TEST_F(Vehicle, ResponderSendsLongAnswersOneSessionAfterAnother) {
  const std::vector<std::uint8_t> vin(18, 'V');
  const std::vector<std::uint8_t> ecu(30, 'E');
  auto responder = std::make_shared<J1939Responder>(J1939Responder::Config{
      .source = 0x00,
      .groups = {{0xFEEC, vin}, {0xFDC5, ecu}, {0xFEE5, {1, 2, 3, 4, 5, 6, 7, 8}}}});
  auto recorder = std::make_shared<RecordingNode>(RecordingNode::Config{.address = 0xF9});
  Engine().AttachNode(3, responder);
  Engine().AttachNode(3, recorder);
  for (std::uint32_t pgn : {0xFEECu, 0xFDC5u, 0xFEECu, 0xFEE5u}) Request(pgn, 0xFF);
  for (std::uint32_t pgn : {0xFEECu, 0xFDC5u}) Request(pgn, 0x00);
  for (int ms = 0; ms < 3000; ms += 50) {
    c.Advance(50);
    Take();
  }
  std::vector<std::string> whole;
  for (const BusMessage& m : recorder->Reassembled()) {
    whole.push_back(std::to_string(m.transportKind) + " " + std::to_string(j1939::PgnOf(m.id)) +
                    " " + std::to_string(m.data.size()));
  }
  std::sort(whole.begin(), whole.end());
  EXPECT_EQ(whole, (std::vector<std::string>{"2 64965 30", "2 65260 18", "2 65260 18", "4 64965 30",
                                             "4 65260 18"}))
      << "broadcasts in turn, connection mode to the requester beside them";
  bool single = false;
  for (const BusMessage& m : Engine().BusLog()) single |= j1939::PgnOf(m.id) == 0xFEE5;
  EXPECT_TRUE(single) << "a single-frame answer does not wait";
}

// Fault clears and trip resets as a service tool at 0xF9 sends them: what goes
// onto the bus afterwards, as "<identifier> <data>".
class ServiceTool : public Vehicle {
 protected:
  void Send(std::uint32_t pgn, std::uint8_t to, std::vector<std::uint8_t> data) {
    BusMessage m;
    m.network = 3;
    m.id = j1939::Identifier(6, pgn, 0xF9, to);
    m.extended = true;
    m.data = std::move(data);
    Engine().SendOnBus(m);
    Take();
  }
  void Ask(std::uint32_t pgn, std::uint8_t to) {
    Send(j1939::kRequestPgn, to,
         {static_cast<std::uint8_t>(pgn), static_cast<std::uint8_t>(pgn >> 8),
          static_cast<std::uint8_t>(pgn >> 16)});
  }
  std::vector<std::string> Answers() {
    c.Advance(1);
    Take();
    std::vector<std::string> out;
    const auto log = Engine().BusLog();
    for (std::size_t i = seen_; i < log.size(); ++i) {
      if (log[i].sender <= 0) continue;  // the tool's own
      char id[16];
      std::snprintf(id, sizeof id, "%08X ", static_cast<unsigned>(log[i].id));
      out.push_back(id + Hex(log[i].data));
    }
    seen_ = log.size();
    return out;
  }
  std::size_t seen_ = 0;
};

TEST_F(ServiceTool, Dm3EmptiesTheDm2OfAResponderThatClearsAndResetsAreAcknowledged) {
  const std::vector<std::uint8_t> dm2{0x40, 0xFF, 0x5E, 0x00, 0x01, 0x02};
  Engine().AttachNode(
      3, std::make_shared<J1939Responder>(J1939Responder::Config{
             .source = 0x00, .groups = {{65227, dm2}}, .clearsOnDm3 = true, .resetAck = 0x00}));
  Engine().AttachNode(3, std::make_shared<J1939Responder>(J1939Responder::Config{
                             .source = 0x03, .groups = {{65227, dm2}}, .resetAck = 0x01}));
  Engine().AttachNode(3, std::make_shared<J1939Responder>(
                             J1939Responder::Config{.source = 0x0B, .groups = {{65227, dm2}}}));
  const std::string codes = "40 FF 5E 00 01 02";
  const std::string none = "40 FF 00 00 00 00 FF FF";

  // DM3 to another address clears nothing; to one that does not clear, a refusal.
  Ask(65228, 0x05);
  Ask(65228, 0x03);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"18E8FF03 01 FF FF FF F9 CC FE 00"}));
  Ask(65227, 0x00);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"18FECB00 " + codes}));
  // DM3 to all: only the clearing one empties its DM2, silently.
  Ask(65228, 0xFF);
  EXPECT_EQ(Answers(), (std::vector<std::string>{}));
  Ask(65227, 0xFF);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"18FECB00 " + none, "18FECB03 " + codes,
                                                 "18FECB0B " + codes}));
  // DM3 to it alone: acknowledged.
  Ask(65228, 0x00);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"18E8FF00 00 FF FF FF F9 CC FE 00"}));

  // Reset of trip group 1, to all and to one: ACK, NAK, and silence from 0x0B.
  const std::vector<std::uint8_t> reset{0xFD, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  Send(56832, 0xFF, reset);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"18E8F900 00 FF FF FF F9 00 DE 00",
                                                 "18E8F903 01 FF FF FF F9 00 DE 00"}));
  Send(56832, 0x03, reset);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"18E8F903 01 FF FF FF F9 00 DE 00"}));
  Send(56832, 0x0B, reset);
  EXPECT_EQ(Answers(), (std::vector<std::string>{}));

  // Started again (a power cycle), the codes are back.
  Engine().Stop();
  Engine().Start();
  Ask(65227, 0x00);
  EXPECT_EQ(Answers(), (std::vector<std::string>{"18FECB00 " + codes}));
}

TEST_F(Vehicle, J1708NodeReachesTheJ1708Mailbox) {
  Command(0x01, {1, 0x00, 0x00, 0x00, 0x00, 0x00});
  Command(0x42, J1708Load{.flagsA = testing::kAllFields, .length = 505}.Receive());
  EXPECT_EQ(Take(), (Frames{AckOf(0x01), AckOf(0x42, 0)}));
  Engine().AttachNode(1, std::make_shared<PeriodicJ1708Node>(PeriodicJ1708Node::Config{
                             .mid = 128, .data = {0x54, 0x11, 0x22}, .period = 1000}));
  c.Advance(1000);
  EXPECT_EQ(Take(), Frames{AnswerOf(0x04, "01 00 E8 03 00 00 80 54 02 00 11 22")});
}

TEST_F(Vehicle, EveryParticipantButTheSenderHearsAMessage) {
  auto a = std::make_shared<ProbeNode>(0x100);
  auto b = std::make_shared<ProbeNode>(0x200);
  auto elsewhere = std::make_shared<RecordingNode>();
  Engine().AttachNode(3, a);
  Engine().AttachNode(3, b);
  Engine().AttachNode(7, elsewhere);
  c.Advance(10);
  const Frames got = Take();
  EXPECT_EQ(got.size(), 2u) << "the adapter hears both";
  EXPECT_EQ(a->Heard(), std::vector<std::uint32_t>{0x200});
  EXPECT_EQ(b->Heard(), std::vector<std::uint32_t>{0x100});
  EXPECT_EQ(elsewhere->Count(), 0u) << "another channel hears nothing";

  // A message from the vehicle itself reaches every node and the adapter.
  BusMessage m;
  m.network = 8;  // Ext CAN type 8 names channel 1
  m.id = 0x300;
  m.extended = true;
  Engine().SendOnBus(m);
  EXPECT_EQ(Take().size(), 1u);
  EXPECT_EQ(a->Heard().back(), 0x300u);
  EXPECT_EQ(b->Heard().back(), 0x300u);

  // The log keeps who sent what, the adapter's transmissions included.
  Request(0xFEE5, 0x17);
  Take();
  const auto log = Engine().BusLog();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].sender, -1);
  EXPECT_EQ(log[3].sender, VehicleBus::kAdapterSender);
}

TEST_F(Vehicle, NodesStartAgainWithTheEngine) {
  auto recorder = std::make_shared<RecordingNode>();
  Engine().AttachNode(3, recorder);
  Engine().AttachNode(3, std::make_shared<PeriodicJ1939Node>(
                             PeriodicJ1939Node::Config{.data = {1}, .period = 100}));
  c.Advance(100);
  Take();
  EXPECT_EQ(recorder->Count(), 1u);

  Engine().Stop();
  c.Advance(1000);
  Take();
  EXPECT_EQ(recorder->Count(), 1u) << "a stopped engine runs no node";
  Engine().Start();
  c.Advance(99);
  Take();
  EXPECT_EQ(recorder->Count(), 1u);
  c.Advance(1);
  Take();
  EXPECT_EQ(recorder->Count(), 2u) << "one period after the start";
  c.Advance(100);
  Take();
  EXPECT_EQ(recorder->Count(), 3u) << "and no second schedule from before the stop";
}

}  // namespace
}  // namespace qbx::sim
