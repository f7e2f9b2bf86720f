// Standard mailboxes against the adapter simulator and its vehicle bus: records
// byte for byte after a load, a reception and a transmission, chained J1708
// mailboxes, the receive query, and both directions end to end (the record checks
// shared with Ext mailboxes are in mailbox_record_checks_sim_tests.cpp).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "qbx/driver/data_link.h"
#include "qbx/driver/mailbox.h"
#include "qbx/platform/clock.h"
#include "qbx/sim/bus_nodes.h"
#include "support/sim_link.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::Library;
using testing::SimLink;

// What a callback saw: the record as it was during the call, and the thread.
struct Seen {
  MailBoxRecord record;
  Bytes buffer;
};
testing::Log<Seen> gSeen;
std::uint8_t gBuffer[64];

void Snapshot(MailBoxRecord* r) {
  Seen seen{*r, Bytes(gBuffer, gBuffer + sizeof gBuffer)};
  gSeen.Add(seen);
}

void Nothing(MailBoxRecord*) {}

// The decoder publishes a filled record through its updated flag.
bool Updated(MailBoxRecord& r) {
  return std::atomic_ref<std::uint8_t>(r.updated).load() == 1;
}

void InitLink(SimLink& link, std::uint8_t type) {
  DataLinkRecord init{};
  init.linkType = type;
  init.parameters[0] = 0x41;
  init.parameters[1] = 0x58;
  ASSERT_EQ(InitDataLink(link.handle, &init), kSuccess);
}

// Compares two records byte for byte and names the first field that differs.
void ExpectSameRecord(const MailBoxRecord& actual, const MailBoxRecord& expected,
                      const char* what) {
  const auto* a = reinterpret_cast<const std::uint8_t*>(&actual);
  const auto* e = reinterpret_cast<const std::uint8_t*>(&expected);
  for (std::size_t i = 0; i < sizeof(MailBoxRecord); ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << what << ": first difference at record byte " << i << " (actual " << +a[i]
                    << ", expected " << +e[i] << ")";
      return;
    }
  }
}

class MailBoxSim : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    gSeen.Clear();
    std::memset(gBuffer, 0, sizeof gBuffer);
  }
};

// CAN: a receive record as loaded, then as the decoder filled it from a bus
// message (timestamp kept as the adapter sent it, identifier right-aligned, the
// caller's buffer filled); a transmit record as loaded and after its transmission.
TEST_P(MailBoxSim, CanRecordsByteForByte) {
  SimLink link(GetParam());
  InitLink(link, 3);
  MailBoxBlock rx{};
  rx.linkType = 3;
  rx.kind = 1;
  rx.identifierWidth = 29;
  rx.identifier = 0x18FEF100;
  rx.extraByte = 0x21;
  rx.mask = 0x03FFFF00;
  rx.receiveOption = 1;
  rx.copyToBuffer = 1;
  rx.transmitOption2 = 1;   // not a receive field
  rx.timingA = 0x01020304;  // nor are the timings
  rx.bufferOffset = 0x0123;
  rx.dataCallback = Snapshot;
  rx.completionCallback = Nothing;  // nor this
  rx.userValue = &link;
  rx.length = 8;
  rx.buffer = gBuffer;
  ASSERT_EQ(LoadMailBox(link.handle, &rx), kSuccess);
  MailBoxRecord* r = rx.record;
  ASSERT_EQ(r, &link.State().canReceive[0][r->number]);

  MailBoxRecord expected{};
  expected.linkType = 3;
  expected.inUse = 1;
  expected.identifierWidth = 29;
  expected.number = r->number;
  expected.bufferCapacity = 8;
  expected.identifier = 0x18FEF100;
  expected.extraByte = 0x21;
  expected.mask = 0x03FFFF00;
  expected.receiveOption = 1;
  expected.kind = 1;
  expected.dataCallback = Snapshot;
  expected.copyToBuffer = 1;
  expected.bufferOffset = 0x0123;
  expected.buffer = gBuffer;
  expected.userValue = &link;
  ExpectSameRecord(*r, expected, "CAN receive, loaded");

  sim::BusMessage m;
  m.network = 3;
  m.id = 0x18FEF1F3;  // the mask leaves out the source address
  m.extended = true;
  m.data = {1, 2, 3, 4, 5, 6, 7, 8};
  link.Engine().SendOnBus(m);
  ASSERT_TRUE(gSeen.Await(1));
  const Seen seen = gSeen.Items()[0];
  const auto log = link.Engine().BusLog();
  ASSERT_EQ(log.size(), 1u);
  expected.receivedTimestamp = log[0].timestamp;
  expected.identifier = 0x18FEF1F3;
  expected.length = 8;
  std::memcpy(expected.data, m.data.data(), 8);
  ExpectSameRecord(seen.record, expected, "CAN receive, filled");
  EXPECT_EQ(Bytes(seen.buffer.begin(), seen.buffer.begin() + 9),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}));
  // Published after the callback.
  ASSERT_TRUE(testing::Eventually([&] { return Updated(*r); }));

  static std::uint8_t data[3] = {0xEC, 0xFE, 0x00};
  MailBoxBlock tx{};
  tx.linkType = 3;
  tx.transmit = 1;
  tx.kind = 1;
  tx.identifierWidth = 29;
  tx.identifier = 0x18EA17F9;
  tx.extraByte = 0x17;
  tx.mask = 0x55;
  tx.receiveOption = 1;  // not a transmit field
  tx.copyToBuffer = 1;   // nor this
  tx.omitTimestamp = 0;
  tx.omitIdentifier = 1;  // CAN transmit records keep only two omit flags
  tx.transmitOption2 = 1;
  tx.timingA = 0;
  tx.timingB = 0;
  tx.timingC = 1;
  tx.dataCallback = Snapshot;
  tx.completionCallback = Nothing;
  tx.userValue = &link;
  tx.length = 3;
  tx.buffer = data;
  ASSERT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
  MailBoxRecord* t = tx.record;
  ASSERT_EQ(t, &link.State().canTransmit[0][t->number]);
  MailBoxRecord sent{};
  sent.linkType = 3;
  sent.inUse = 1;
  sent.identifierWidth = 29;
  sent.number = t->number;
  sent.identifier = 0x18EA17F9;
  sent.extraByte = 0x17;
  sent.mask = 0x55;
  sent.transmit = 1;
  sent.kind = 1;
  sent.transmitOption2 = 1;
  sent.dataCallback = Snapshot;
  sent.completionCallback = Nothing;
  sent.timingC = 1;
  sent.length = 3;
  std::memcpy(sent.data, data, 3);
  sent.buffer = data;
  sent.userValue = &link;
  ExpectSameRecord(*t, sent, "CAN transmit, loaded");

  // A standing mailbox transmits when told; the completion stores the timestamp.
  ASSERT_EQ(TransmitMailBox(link.handle, t), kSuccess);
  ASSERT_TRUE(gSeen.Await(2));
  const auto after = link.Engine().BusLog();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].id, 0x18EA17F9u);
  EXPECT_EQ(after[1].data, (Bytes{0xEC, 0xFE, 0x00}));
  sent.transmitTimestamp = after[1].timestamp;
  ExpectSameRecord(gSeen.Items()[1].record, sent, "CAN transmit, transmitted");
}

// J1708: the identifier bytes (MID and the byte after it) of receive records and
// messages, the three transmit identifier bytes, chain mode and all omit flags.
TEST_P(MailBoxSim, J1708RecordsByteForByte) {
  SimLink link(GetParam());
  InitLink(link, 1);
  MailBoxBlock rx{};
  rx.linkType = 11;         // shares the J1708 tables with type 1
  rx.j1708Bytes[0] = 0x99;  // read only by transmit loads
  rx.j1708Bytes[1] = 128;
  rx.j1708Bytes[2] = 0;
  rx.j1708Bytes[3] = 0xFF;
  rx.j1708Bytes[4] = 0x00;
  rx.omitTimestamp = 1;
  rx.identifierWidth = 7;  // J1708 records keep no width
  rx.dataCallback = Snapshot;
  rx.length = 19;
  rx.buffer = gBuffer;
  InitLink(link, 11);
  ASSERT_EQ(LoadMailBox(link.handle, &rx), kSuccess);
  MailBoxRecord* r = rx.record;
  ASSERT_EQ(r, &link.State().j1708Receive[r->number]);
  MailBoxRecord expected{};
  expected.linkType = 11;
  expected.inUse = 1;
  expected.number = r->number;
  expected.bufferCapacity = 19;
  expected.dataCallback = Snapshot;
  expected.omitTimestamp = 1;
  expected.j1708Bytes[1] = 128;
  expected.j1708Bytes[3] = 0xFF;
  expected.bufferOffset = 0;
  expected.buffer = gBuffer;
  ExpectSameRecord(*r, expected, "J1708 receive, loaded");

  sim::BusMessage m;
  m.network = 11;  // each J1708 link type is a network of its own
  m.data = {128, 0x54, 0x10, 0x20};
  link.Engine().SendOnBus(m);
  ASSERT_TRUE(gSeen.Await(1));
  expected.j1708Bytes[1] = 128;
  expected.j1708Bytes[2] = 0x54;
  expected.length = 2;
  expected.data[0] = 0x10;
  expected.data[1] = 0x20;
  ExpectSameRecord(gSeen.Items()[0].record, expected, "J1708 receive, filled");

  static std::uint8_t data[2] = {0x01, 0x02};
  MailBoxBlock tx{};
  tx.linkType = 1;
  tx.transmit = 1;
  tx.transmitOption = 0;
  tx.omitIdentifier = 1;
  tx.omitLength = 1;
  tx.j1708ChainMode = 1;
  tx.j1708ChainedNumber = 3;
  tx.j1708Bytes[0] = 8;
  tx.j1708Bytes[1] = 172;
  tx.j1708Bytes[2] = 0;
  tx.j1708Bytes[3] = 0x77;
  tx.j1708Bytes[4] = 0x66;
  tx.timingB = 2;
  tx.timingC = 1;
  tx.dataCallback = Snapshot;
  tx.length = 2;
  tx.buffer = data;
  ASSERT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
  MailBoxRecord* t = tx.record;
  MailBoxRecord sent{};
  sent.linkType = 1;
  sent.inUse = 1;
  sent.number = t->number;
  sent.transmit = 1;
  sent.dataCallback = Snapshot;
  sent.timingB = 2;  // kept as given; the load sent at least 10
  sent.timingC = 1;
  sent.length = 2;
  std::memcpy(sent.data, data, 2);
  sent.omitIdentifier = 1;
  sent.omitLength = 1;
  sent.j1708ChainMode = 1;
  sent.j1708ChainedNumber = 3;
  std::memcpy(sent.j1708Bytes, tx.j1708Bytes, 5);
  sent.buffer = data;
  ExpectSameRecord(*t, sent, "J1708 transmit, loaded");
  ASSERT_EQ(TransmitMailBox(link.handle, t), kSuccess);
  ASSERT_TRUE(gSeen.Await(2));
  const auto log = link.Engine().BusLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].data, (Bytes{172, 0, 0x01, 0x02}));
  sent.transmitTimestamp = log[1].timestamp;
  ExpectSameRecord(gSeen.Items()[1].record, sent, "J1708 transmit, transmitted");
}

// J1850: the identifier travels little-endian both ways.
TEST_P(MailBoxSim, J1850RecordsByteForByte) {
  SimLink link(GetParam());
  InitLink(link, 2);
  MailBoxBlock rx{};
  rx.linkType = 2;
  rx.identifierWidth = 24;
  rx.identifier = 0x6A6BF1;
  rx.mask = 0xFFFF00;
  rx.kind = 4;  // kept by CAN records and J1850 transmit records only
  rx.extraByte = 9;
  rx.omitLength = 1;
  rx.dataCallback = Snapshot;
  rx.length = 9;
  ASSERT_EQ(LoadMailBox(link.handle, &rx), kSuccess);
  MailBoxRecord* r = rx.record;
  ASSERT_EQ(r, &link.State().j1850Receive[r->number]);
  MailBoxRecord expected{};
  expected.linkType = 2;
  expected.inUse = 1;
  expected.identifierWidth = 24;
  expected.number = r->number;
  expected.bufferCapacity = 9;
  expected.identifier = 0x6A6BF1;
  expected.mask = 0xFFFF00;
  expected.dataCallback = Snapshot;
  expected.omitLength = 1;
  ExpectSameRecord(*r, expected, "J1850 receive, loaded");

  sim::BusMessage m;
  m.network = 2;
  m.id = 0x6A6B10;
  m.data = {0x41, 0x00, 0x0C};
  link.Engine().SendOnBus(m);
  ASSERT_TRUE(gSeen.Await(1));
  const auto log = link.Engine().BusLog();
  ASSERT_EQ(log.size(), 1u);
  expected.receivedTimestamp = log[0].timestamp;
  expected.identifier = 0x6A6B10;
  expected.length = 3;  // the rest of the frame, its length being omitted
  std::memcpy(expected.data, m.data.data(), 3);
  ExpectSameRecord(gSeen.Items()[0].record, expected, "J1850 receive, filled");

  static std::uint8_t data[2] = {0x01, 0x0D};
  MailBoxBlock tx{};
  tx.linkType = 2;
  tx.transmit = 1;
  tx.transmitOption = 1;  // one-shot: transmits at its load
  tx.identifierWidth = 24;
  tx.identifier = 0x686AF1;
  tx.kind = 4;
  tx.extraByte = 9;
  tx.omitLength = 1;  // not kept by J1850 transmit records
  tx.timingC = 1;
  tx.dataCallback = Snapshot;
  tx.length = 2;
  tx.buffer = data;
  ASSERT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
  ASSERT_TRUE(gSeen.Await(2));
  MailBoxRecord sent{};
  sent.linkType = 2;
  sent.inUse = 1;
  sent.identifierWidth = 24;
  sent.number = tx.record->number;
  sent.identifier = 0x686AF1;
  sent.extraByte = 9;
  sent.transmit = 1;
  sent.kind = 4;
  sent.dataCallback = Snapshot;
  sent.timingC = 1;
  sent.length = 2;
  std::memcpy(sent.data, data, 2);
  sent.buffer = data;
  const auto after = link.Engine().BusLog();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].id, 0x686AF1u);
  sent.transmitTimestamp = after[1].timestamp;
  ExpectSameRecord(gSeen.Items()[1].record, sent, "J1850 transmit at its load");
}

INSTANTIATE_TEST_SUITE_P(Framings, MailBoxSim,
                         ::testing::Values(testing::kUsbSim, testing::kRtsCtsSim),
                         [](const auto& info) { return std::string(info.param.config.name); });

TEST(MailBoxSimChecks, ChainedJ1708MailboxesAreNotUnloadedAlone) {
  SimLink link;
  InitLink(link, 1);
  for (const std::uint8_t mode : {1, 2, 3}) {
    MailBoxBlock b{};
    b.linkType = 1;
    b.transmit = 1;
    b.j1708ChainMode = mode;
    b.j1708ChainedNumber = 1;
    ASSERT_EQ(LoadMailBox(link.handle, &b), kSuccess);
    EXPECT_EQ(UnloadMailBox(link.handle, b.record), mode == 1 ? kSuccess : kMailBoxChained)
        << "chain mode " << +mode;
  }
}

struct QueryCase {
  const char* what;
  std::uint8_t type;
  bool omitTimestamp, omitData;
  bool callback;
  DriverStatus result;
  bool queried;
};

// A mailbox that receives every field answers from its record; one that leaves
// fields out asks the adapter, whose answers for standard CAN are never decoded.
TEST(MailBoxSimReceive, ServedLocallyOrQueried) {
  const QueryCase cases[] = {
      {"every field, with a callback", 1, false, false, true, kSuccess, false},
      {"every field, copying to a buffer", 1, false, false, false, kSuccess, false},
      {"J1708 without timestamps", 1, true, false, false, kSuccess, true},
      {"J1850 without data", 2, false, true, true, kSuccess, true},
      {"CAN without timestamps", 3, true, false, true, kNoAnswer, true},
  };
  for (const QueryCase& c : cases) {
    gSeen.Clear();
    std::memset(gBuffer, 0, sizeof gBuffer);
    SimLink link;
    InitLink(link, c.type);
    MailBoxBlock b{};
    b.linkType = c.type;
    b.kind = 1;
    b.identifierWidth = c.type == 2 ? 24 : 29;
    b.omitTimestamp = c.omitTimestamp;
    b.omitData = c.omitData;
    b.dataCallback = c.callback ? Snapshot : nullptr;
    b.copyToBuffer = 1;
    b.buffer = gBuffer;
    b.length = 8;
    ASSERT_EQ(LoadMailBox(link.handle, &b), kSuccess) << c.what;
    MailBoxRecord* r = b.record;
    sim::BusMessage m;
    m.network = c.type;
    m.extended = true;
    m.data = c.type == 1 ? Bytes{128, 1, 0xA0, 0xA1} : Bytes{0xA0, 0xA1};
    link.Engine().SendOnBus(m);
    if (c.callback) {
      ASSERT_TRUE(gSeen.Await(1)) << c.what;
    } else {
      ASSERT_TRUE(testing::Eventually([&] { return Updated(*r); })) << c.what;
    }
    link.Settle();
    std::memset(gBuffer, 0, sizeof gBuffer);
    const plat::Millis start = plat::Now();
    EXPECT_EQ(ReceiveMailBox(link.handle, r), c.result) << c.what;
    EXPECT_EQ(link.DataOf(0x04).size(), c.queried ? 1u : 0u) << c.what;
    EXPECT_EQ(r->queryInProgress, 0) << c.what;
    if (c.result == kNoAnswer) {
      EXPECT_GE(plat::Now() - start, link.State().config.responseTimeout) << c.what;
    } else if (!c.omitData) {
      EXPECT_EQ(Bytes(gBuffer, gBuffer + 2), (Bytes{0xA0, 0xA1})) << c.what;
    }
    if (c.queried && c.result == kSuccess) {
      const Bytes query = link.DataOf(0x04)[0];
      const std::uint8_t mask =
          (c.omitData ? 0 : 0x01) | 0x20 | 0x02 | (c.omitTimestamp ? 0 : 0x04);
      EXPECT_EQ(query, (Bytes{c.type, r->number, mask})) << c.what;
      EXPECT_EQ(r->answerMask, mask) << c.what;
    }
  }
}

// Both directions through the simulated vehicle: a message sent through a
// transmit mailbox reaches a node that records the bus, and a node's periodic
// parameter group reaches the receive mailbox callback with the adapter's
// timestamp stored as it was sent.
TEST(MailBoxSimBus, MessagesTravelBothWaysEndToEnd) {
  gSeen.Clear();
  SimLink link;
  static testing::Log<MailBoxRecord> perType;
  perType.Clear();
  DataLinkRecord init{};
  init.linkType = 3;
  init.parameters[0] = 0x41;
  init.parameters[1] = 0x58;
  init.transmitCallback = [](MailBoxRecord* r) { perType.Add(*r); };
  ASSERT_EQ(InitDataLink(link.handle, &init), kSuccess);

  auto recorder = std::make_shared<sim::RecordingNode>();
  ASSERT_NE(link.Engine().AttachNode(3, recorder), 0);
  sim::PeriodicJ1939Node::Config periodic;
  periodic.pgn = 0xFEF1;
  periodic.source = 0x00;
  periodic.data = {0xF1, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
  periodic.period = 50;
  ASSERT_NE(link.Engine().AttachNode(3, std::make_shared<sim::PeriodicJ1939Node>(periodic)), 0);

  // Receive: PGN 0xFEF1 from any source.
  MailBoxBlock rx{};
  rx.linkType = 3;
  rx.kind = 1;
  rx.identifierWidth = 29;
  rx.identifier = 0xFEF100;
  rx.mask = 0x3FFFF00;
  rx.dataCallback = Snapshot;
  rx.length = 8;
  ASSERT_EQ(LoadMailBox(link.handle, &rx), kSuccess);
  ASSERT_TRUE(gSeen.Await(2));
  const auto bus = link.Engine().BusLog();
  for (std::size_t i = 0; i < 2; ++i) {
    const MailBoxRecord got = gSeen.Items()[i].record;
    EXPECT_EQ(+got.identifier, 0x18FEF100u);
    EXPECT_EQ(Bytes(got.data, got.data + got.length), periodic.data);
    // The adapter's timer value at the message, as the adapter sent it.
    bool onBus = false;
    for (const sim::BusMessage& m : bus) onBus = onBus || m.timestamp == got.receivedTimestamp;
    EXPECT_TRUE(onBus) << "timestamp " << got.receivedTimestamp;
  }
  EXPECT_LT(+gSeen.Items()[0].record.receivedTimestamp, +gSeen.Items()[1].record.receivedTimestamp);

  // Transmit: a one-shot request for PGN 0xFEEC to address 0x00.
  gSeen.Clear();
  static std::uint8_t request[3] = {0xEC, 0xFE, 0x00};
  MailBoxBlock tx{};
  tx.linkType = 3;
  tx.transmit = 1;
  tx.transmitOption = 1;
  tx.kind = 1;
  tx.identifierWidth = 29;
  tx.identifier = 0x18EA00F9;
  tx.timingC = 1;
  tx.dataCallback = Snapshot;
  tx.length = 3;
  tx.buffer = request;
  ASSERT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
  ASSERT_TRUE(testing::Eventually([&] {
    for (const sim::BusMessage& m : recorder->Messages()) {
      if (m.id == 0x18EA00F9) return true;
    }
    return false;
  }));
  ASSERT_TRUE(perType.Await(1));
  sim::BusMessage heard;
  for (const sim::BusMessage& m : recorder->Messages()) {
    if (m.id == 0x18EA00F9) heard = m;
  }
  EXPECT_EQ(heard.data, (Bytes{0xEC, 0xFE, 0x00}));
  EXPECT_EQ(+perType.Items()[0].transmitTimestamp, heard.timestamp);
  EXPECT_EQ(perType.Items()[0].number, tx.record->number);
  EXPECT_EQ(heard.sender, sim::VehicleBus::kAdapterSender);
}

// A request sent through a one-shot transmit mailbox is answered by the node
// holding the parameter group, and the answer reaches a receive mailbox.
TEST(MailBoxSimBus, RequestIsAnsweredThroughTheMailboxes) {
  gSeen.Clear();
  SimLink link(testing::kRtsCtsSim);
  InitLink(link, 3);
  sim::J1939Responder::Config holder;
  holder.source = 0x00;
  holder.groups[0xFEEC] = {'V', 'I', 'N', '1', '2', '3', '4', '5'};
  auto responder = std::make_shared<sim::J1939Responder>(holder);
  ASSERT_NE(link.Engine().AttachNode(3, responder), 0);

  MailBoxBlock rx{};
  rx.linkType = 3;
  rx.kind = 1;
  rx.identifierWidth = 29;
  rx.identifier = 0xFEEC00;
  rx.mask = 0x3FFFF00;
  rx.dataCallback = Snapshot;
  rx.length = 8;
  ASSERT_EQ(LoadMailBox(link.handle, &rx), kSuccess);
  static std::uint8_t request[3] = {0xEC, 0xFE, 0x00};
  MailBoxBlock tx{};
  tx.linkType = 3;
  tx.transmit = 1;
  tx.transmitOption = 1;
  tx.kind = 1;
  tx.identifierWidth = 29;
  tx.identifier = 0x18EA00F9;
  tx.timingC = 1;
  tx.length = 3;
  tx.buffer = request;
  ASSERT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
  ASSERT_TRUE(gSeen.Await(1));
  const MailBoxRecord answer = gSeen.Items()[0].record;
  EXPECT_EQ(+answer.identifier, 0x18FEEC00u);
  EXPECT_EQ(Bytes(answer.data, answer.data + answer.length), holder.groups[0xFEEC]);
  EXPECT_EQ(responder->RequestsSeen(), 1);
}

// J1708 the same way: a periodic node's message reaches a receive mailbox.
TEST(MailBoxSimBus, J1708PeriodicMessageReachesTheReceiveMailbox) {
  gSeen.Clear();
  SimLink link;
  InitLink(link, 1);
  sim::PeriodicJ1708Node::Config periodic;
  periodic.mid = 128;
  periodic.data = {84, 0x10, 0x27};
  periodic.period = 50;
  ASSERT_NE(link.Engine().AttachNode(1, std::make_shared<sim::PeriodicJ1708Node>(periodic)), 0);
  MailBoxBlock rx{};
  rx.linkType = 1;
  rx.j1708Bytes[1] = 128;
  rx.j1708Bytes[3] = 0xFF;
  rx.dataCallback = Snapshot;
  rx.length = 19;
  ASSERT_EQ(LoadMailBox(link.handle, &rx), kSuccess);
  ASSERT_TRUE(gSeen.Await(1));
  const MailBoxRecord got = gSeen.Items()[0].record;
  EXPECT_EQ(got.j1708Bytes[1], 128);
  EXPECT_EQ(got.j1708Bytes[2], 84);
  EXPECT_EQ(Bytes(got.data, got.data + got.length), (Bytes{0x10, 0x27}));
}

}  // namespace
}  // namespace qbx::driver
