// Ext mailboxes against the adapter simulator: records byte for byte after a
// load, a reception and a transmission (timestamps and identifiers arrive
// big-endian), the receive query, the data-link initialisation of the Ext types,
// and long loads the adapter takes its time over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "qbx/driver/data_link.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/mailbox_ext.h"
#include "support/sim_link.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::Library;
using testing::SimLink;

struct Seen {
  MailBoxRecordExt record;
  Bytes buffer;
};
testing::Log<Seen> gSeen;
testing::Log<MailBoxRecordExt> gPerType;
std::uint8_t gBuffer[300];

void Snapshot(MailBoxRecordExt* r) {
  gSeen.Add(Seen{*r, Bytes(gBuffer, gBuffer + sizeof gBuffer)});
}
void PerType(MailBoxRecordExt* r) {
  gPerType.Add(*r);
}
void Nothing(MailBoxRecordExt*) {}

bool Updated(MailBoxRecordExt& r) {
  return std::atomic_ref<std::uint8_t>(r.updated).load() == 1;
}

void InitExt(SimLink& link, std::uint8_t type) {
  DataLinkRecordExt init{};
  init.linkType = type;
  init.parameters[0] = 0x41;
  init.parameters[1] = 0x58;
  init.transmitCallback = PerType;
  ASSERT_EQ(InitDataLinkExt(link.handle, &init), kSuccess);
}

void ExpectSameRecord(const MailBoxRecordExt& actual, const MailBoxRecordExt& expected,
                      const char* what) {
  const auto* a = reinterpret_cast<const std::uint8_t*>(&actual);
  const auto* e = reinterpret_cast<const std::uint8_t*>(&expected);
  for (std::size_t i = 0; i < sizeof(MailBoxRecordExt); ++i) {
    if (a[i] != e[i]) {
      ADD_FAILURE() << what << ": first difference at record byte " << i << " (actual " << +a[i]
                    << ", expected " << +e[i] << ")";
      return;
    }
  }
}

// The adapter's timer value as a record must hold it: its four bytes in
// little-endian order (the reverse of the wire). Timer values whose bytes read
// the same both ways would not show a wrong order.
void ExpectTimestampBytes(const MailBoxRecordExt& record, std::size_t offset, std::uint32_t timer,
                          const char* what) {
  ASSERT_NE(timer, __builtin_bswap32(timer)) << what;
  const Bytes expected{static_cast<std::uint8_t>(timer), static_cast<std::uint8_t>(timer >> 8),
                       static_cast<std::uint8_t>(timer >> 16),
                       static_cast<std::uint8_t>(timer >> 24)};
  const auto* p = reinterpret_cast<const std::uint8_t*>(&record) + offset;
  EXPECT_EQ(Bytes(p, p + 4), expected) << what;
}

class ExtMailBoxSim : public ::testing::TestWithParam<Library> {
 protected:
  void SetUp() override {
    gSeen.Clear();
    gPerType.Clear();
    std::memset(gBuffer, 0, sizeof gBuffer);
  }
};

// Ext CAN: a receive record as loaded and as a bus message filled it, a standing
// transmit record as loaded and after its transmission.
TEST_P(ExtMailBoxSim, ExtCanRecordsByteForByte) {
  SimLink link(GetParam());
  InitExt(link, 9);
  MailBoxBlockExt rx{};
  rx.linkType = 9;
  rx.kind = 1;
  rx.identifierWidth = 29;
  rx.identifier = 0x18FEF100;
  rx.mask = 0x1FFFFF00;
  rx.extraByte = 0x21;
  rx.extraValue = 0xA1B2C3D4;
  rx.option20 = 1;
  rx.receiveOption = 1;
  rx.copyToBuffer = 1;
  rx.extTransmitOption = 1;  // transmit fields, not kept by receive records
  rx.transmitOption2 = 1;
  rx.timingA = 0x01020304;
  rx.byte1213 = 0x77;
  rx.bufferOffset = 0x0123;
  rx.dataCallback = Snapshot;
  rx.completionCallback = Nothing;
  rx.userValue = &link;
  rx.length = 8;
  rx.buffer = gBuffer;
  ASSERT_EQ(LoadMailBoxExt(link.handle, &rx), kSuccess);
  MailBoxRecordExt* r = rx.record;
  ASSERT_EQ(r, &link.State().extCanReceive[1][r->number]);

  MailBoxRecordExt expected{};
  expected.linkType = 9;
  expected.inUse = 1;
  expected.identifierWidth = 29;
  expected.number = r->number;
  expected.identifier = 0x18FEF100;
  expected.extraByte = 0x21;
  expected.extraValue = 0xA1B2C3D4;
  expected.mask = 0x1FFFFF00;
  expected.receiveOption = 1;
  expected.kind = 1;
  expected.dataCallback = Snapshot;
  expected.copyToBuffer = 1;
  expected.option20 = 1;
  expected.bufferOffset = 0x0123;
  expected.buffer = gBuffer;
  expected.userValue = &link;
  ExpectSameRecord(*r, expected, "Ext CAN receive, loaded");

  sim::BusMessage m;
  m.network = 9;
  m.id = 0x18FEF1F3;
  m.extended = true;
  m.data = {1, 2, 3, 4, 5, 6, 7, 8};
  link.Engine().SendOnBus(m, 300);  // a timer value with more than one byte
  ASSERT_TRUE(gSeen.Await(1));
  const Seen seen = gSeen.Items()[0];
  const auto log = link.Engine().BusLog();
  ASSERT_EQ(log.size(), 1u);
  expected.receivedTimestamp = log[0].timestamp;
  expected.identifier = 0x18FEF1F3;
  expected.length = 8;
  std::memcpy(expected.data, m.data.data(), 8);
  ExpectSameRecord(seen.record, expected, "Ext CAN receive, filled");
  ExpectTimestampBytes(seen.record, offsetof(MailBoxRecordExt, receivedTimestamp), log[0].timestamp,
                       "received");
  EXPECT_EQ(Bytes(seen.buffer.begin(), seen.buffer.begin() + 9),
            (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0}));
  ASSERT_TRUE(testing::Eventually([&] { return Updated(*r); }));

  static std::uint8_t data[5] = {0x10, 0x20, 0x30, 0x40, 0x50};
  MailBoxBlockExt tx{};
  tx.linkType = 9;
  tx.transmit = 1;
  tx.transmitOption = 0;  // standing: transmits when told
  tx.kind = 1;
  tx.identifierWidth = 11;
  tx.identifier = 0x123;
  tx.extraValue = 5;
  tx.mask = 0x55;
  tx.receiveOption = 1;  // receive fields, not kept by transmit records
  tx.copyToBuffer = 1;
  tx.omitIdentifier = 1;  // Ext CAN transmit records keep only two omit flags
  tx.omitLength = 1;
  tx.extTransmitOption = 1;
  tx.transmitOption2 = 1;
  tx.flags1213 = 0x33;  // 12/13 only
  tx.timingC = 1;
  tx.dataCallback = Snapshot;
  tx.completionCallback = Nothing;
  tx.length = 5;
  tx.buffer = data;
  ASSERT_EQ(LoadMailBoxExt(link.handle, &tx), kSuccess);
  MailBoxRecordExt* t = tx.record;
  ASSERT_EQ(t, &link.State().extCanTransmit[1][t->number]);
  MailBoxRecordExt sent{};
  sent.linkType = 9;
  sent.inUse = 1;
  sent.identifierWidth = 11;
  sent.number = t->number;
  sent.identifier = 0x123;
  sent.extraValue = 5;
  sent.mask = 0x55;
  sent.transmit = 1;
  sent.kind = 1;
  sent.extTransmitOption = 1;
  sent.transmitOption2 = 1;
  sent.dataCallback = Snapshot;
  sent.completionCallback = Nothing;
  sent.timingC = 1;
  sent.length = 5;
  std::memcpy(sent.data, data, 5);
  sent.buffer = data;
  ExpectSameRecord(*t, sent, "Ext CAN transmit, loaded");

  link.Settle();
  ASSERT_EQ(TransmitMailBoxExt(link.handle, t), kSuccess);
  ASSERT_TRUE(gSeen.Await(2));
  const auto after = link.Engine().BusLog();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].id, 0x123u);
  EXPECT_FALSE(after[1].extended);
  EXPECT_EQ(after[1].data, (Bytes{0x10, 0x20, 0x30, 0x40, 0x50}));
  sent.transmitTimestamp = after[1].timestamp;
  ExpectSameRecord(gSeen.Items()[1].record, sent, "Ext CAN transmit, transmitted");
  ExpectTimestampBytes(gSeen.Items()[1].record, offsetof(MailBoxRecordExt, transmitTimestamp),
                       after[1].timestamp, "transmit complete");
  ASSERT_TRUE(gPerType.Await(1));
  EXPECT_EQ(gPerType.Items()[0].number, t->number) << "the type's transmit callback";
}

// Link types 12 and 13 share one table pair; 12/13 transmit records keep the
// flags and 12/13 bytes and every omit flag, but no width.
TEST_P(ExtMailBoxSim, Records1213ByteForByte) {
  SimLink link(GetParam());
  InitExt(link, 12);
  InitExt(link, 13);
  MailBoxBlockExt rx{};
  rx.linkType = 12;
  rx.identifierWidth = 29;
  rx.identifier = 0x00ABCD00;
  rx.mask = 0x00FFFF00;
  rx.kind = 8;  // Ext CAN fields, not kept by 12/13 records
  rx.extraValue = 9;
  rx.omitIdentifier = 1;
  rx.dataCallback = Snapshot;
  rx.copyToBuffer = 1;
  rx.buffer = gBuffer;
  rx.length = 260;
  ASSERT_EQ(LoadMailBoxExt(link.handle, &rx), kSuccess);
  MailBoxRecordExt* r = rx.record;
  ASSERT_EQ(r, &link.State().ext1213Receive[r->number]);
  MailBoxRecordExt expected{};
  expected.linkType = 12;
  expected.inUse = 1;
  expected.identifierWidth = 29;
  expected.number = r->number;
  expected.identifier = 0x00ABCD00;
  expected.mask = 0x00FFFF00;
  expected.dataCallback = Snapshot;
  expected.copyToBuffer = 1;
  expected.omitIdentifier = 1;
  expected.buffer = gBuffer;
  ExpectSameRecord(*r, expected, "12/13 receive, loaded");

  sim::BusMessage m;
  m.network = 12;
  m.id = 0x00ABCD42;
  m.extended = true;
  for (int i = 0; i < 260; ++i) m.data.push_back(static_cast<std::uint8_t>(i * 3));
  link.Engine().SendOnBus(m, 300);
  ASSERT_TRUE(gSeen.Await(1));
  const auto log = link.Engine().BusLog();
  ASSERT_EQ(log.size(), 1u);
  expected.receivedTimestamp = log[0].timestamp;  // the identifier was left out
  expected.length = 260;
  std::memcpy(expected.data, m.data.data(), 260);
  const Seen seen = gSeen.Items()[0];
  ExpectSameRecord(seen.record, expected, "12/13 receive, filled");
  ExpectTimestampBytes(seen.record, offsetof(MailBoxRecordExt, receivedTimestamp), log[0].timestamp,
                       "received");
  EXPECT_EQ(Bytes(seen.buffer.begin(), seen.buffer.begin() + 260), m.data);

  static std::uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  MailBoxBlockExt tx{};
  tx.linkType = 13;
  tx.transmit = 1;
  tx.identifierWidth = 29;  // not kept
  tx.identifier = 0x00ABCD99;
  tx.flags1213 = 0x01;
  tx.byte1213 = 0x9C;
  tx.omitIdentifier = 1;
  tx.omitLength = 1;
  tx.completionOption1213 = 1;
  tx.timingC = 1;
  tx.dataCallback = Snapshot;
  tx.userValue = data;
  tx.length = 3;
  tx.buffer = data;
  ASSERT_EQ(LoadMailBoxExt(link.handle, &tx), kSuccess);
  MailBoxRecordExt* t = tx.record;
  ASSERT_EQ(t, &link.State().ext1213Transmit[t->number]);
  MailBoxRecordExt sent{};
  sent.linkType = 13;
  sent.inUse = 1;
  sent.number = t->number;
  sent.identifier = 0x00ABCD99;
  sent.transmit = 1;
  sent.flags1213 = 0x01;
  sent.byte1213 = 0x9C;
  sent.omitIdentifier = 1;
  sent.omitLength = 1;
  sent.dataCallback = Snapshot;
  sent.timingC = 1;
  sent.length = 3;
  std::memcpy(sent.data, data, 3);
  sent.buffer = data;
  sent.userValue = data;
  ExpectSameRecord(*t, sent, "12/13 transmit, loaded");

  link.Settle();
  ASSERT_EQ(TransmitMailBoxExt(link.handle, t), kSuccess);
  ASSERT_TRUE(gSeen.Await(2));
  const auto after = link.Engine().BusLog();
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].network, 13);
  EXPECT_EQ(after[1].id, 0x00ABCD99u);
  EXPECT_EQ(after[1].data, (Bytes{0xAA, 0xBB, 0xCC}));
  sent.transmitTimestamp = after[1].timestamp;
  ExpectSameRecord(gSeen.Items()[1].record, sent, "12/13 transmit, transmitted");
}

INSTANTIATE_TEST_SUITE_P(Framings, ExtMailBoxSim,
                         ::testing::Values(testing::kUsbSim, testing::kRtsCtsSim),
                         [](const auto& info) { return std::string(info.param.config.name); });

// The longest loads reach the adapter whole, and their acknowledgements, which
// the adapter sends only once it has set such a mailbox up, are waited for: the
// load goes out once even where that takes longer than the response time.
TEST(ExtMailBoxSimLimits, LongestLoadsAreWaitedForAndSentOnce) {
  sim::AdapterConfig config;
  config.paceExtTransmitLoads = true;
  SimLink link(testing::kDsrDtrSim, config);  // 333 ms, three attempts
  InitExt(link, 16);
  InitExt(link, 13);
  static std::uint8_t data[4200];
  for (std::size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<std::uint8_t>(i);

  MailBoxBlockExt can{};
  can.linkType = 16;
  can.transmit = 1;
  can.kind = 8;
  can.transportFlag = 1;
  can.length = 4097;
  can.buffer = data;
  MailBoxBlockExt inBuffer{};
  inBuffer.linkType = 13;
  inBuffer.transmit = 1;
  inBuffer.transportFlag = 1;
  inBuffer.omitData = 1;
  inBuffer.bufferOffset = 100;
  inBuffer.length = 4000;
  MailBoxBlockExt inFrame = inBuffer;
  inFrame.omitData = 0;
  inFrame.length = 4172;
  inFrame.buffer = data;
  for (MailBoxBlockExt* b : {&can, &inBuffer, &inFrame}) {
    const std::string what =
        "link type " + std::to_string(b->linkType) + ", " + std::to_string(b->length) + " bytes";
    link.Settle();
    ASSERT_EQ(LoadMailBoxExt(link.handle, b), kSuccess) << what;
    EXPECT_EQ(link.DataOf(0x43).size(), 1u) << what;
    const auto setup = link.Engine().MailboxState(b->linkType, true, b->record->number);
    ASSERT_TRUE(setup.has_value()) << what;
    EXPECT_EQ(setup->length, b->length) << what;
    if (b->omitData == 0) {
      EXPECT_EQ(setup->data, Bytes(data, data + b->length)) << what;
    }
  }
}

// A mailbox that leaves fields out asks the adapter; its answer fills the record
// (identifier and timestamp big-endian) and the caller's buffer up to the load's
// length. One that receives every field answers from its record.
TEST(ExtMailBoxSimReceive, QueryFillsTheRecordAndTheBufferUpToItsLength) {
  gSeen.Clear();
  std::memset(gBuffer, 0, sizeof gBuffer);
  SimLink link;
  InitExt(link, 8);
  MailBoxBlockExt b{};
  b.linkType = 8;
  b.kind = 1;
  b.identifierWidth = 29;
  b.identifier = 0x18FEF100;
  b.mask = 0x1FFFFF00;
  b.omitLength = 1;
  b.copyToBuffer = 1;
  b.buffer = gBuffer;
  b.length = 6;  // fewer than the messages bring
  ASSERT_EQ(LoadMailBoxExt(link.handle, &b), kSuccess);
  MailBoxRecordExt* r = b.record;
  // Data longer than the load's length reaches the record, the buffer only up
  // to that length.
  link.Engine().Emit(0x80, 0x04,
                     {8, r->number, 0, 0, 1, 0, 0x18, 0xFE, 0xF1, 0xCD, 9, 9, 9, 9, 9, 9, 9, 9});
  ASSERT_TRUE(testing::Eventually([&] { return Updated(*r); }));
  EXPECT_EQ(+r->identifier, 0x18FEF1CDu);
  EXPECT_EQ(+r->receivedTimestamp, 0x100u);
  EXPECT_EQ(+r->length, 8);
  EXPECT_EQ(Bytes(gBuffer, gBuffer + 8), (Bytes{9, 9, 9, 9, 9, 9, 0, 0}));

  sim::BusMessage m;
  m.network = 8;
  m.id = 0x18FEF1AB;
  m.extended = true;
  m.data = {1, 2, 3, 4, 5, 6, 7, 8};
  // Wait on the updated flag (written last, with release order) rather than on
  // a field the decoder thread is still writing.
  std::atomic_ref<std::uint8_t>(r->updated).store(0);
  link.Engine().SendOnBus(m, 300);
  ASSERT_TRUE(testing::Eventually([&] { return Updated(*r); }));
  link.Settle();
  ASSERT_EQ(+r->identifier, 0x18FEF1ABu);
  std::memset(gBuffer, 0, sizeof gBuffer);
  std::memset(r->data, 0, sizeof r->data);
  r->identifier = 0;
  r->receivedTimestamp = 0;

  ASSERT_EQ(ReceiveMailBoxExt(link.handle, r), kSuccess);
  EXPECT_EQ(link.DataOf(0x04), (std::vector<Bytes>{{8, r->number, 0x07}}));
  EXPECT_EQ(r->answerMask, 0x07);
  EXPECT_EQ(r->queryInProgress, 0);
  EXPECT_EQ(+r->identifier, 0x18FEF1ABu);
  const auto log = link.Engine().BusLog();
  ASSERT_EQ(log.size(), 1u);
  ExpectTimestampBytes(*r, offsetof(MailBoxRecordExt, receivedTimestamp), log[0].timestamp,
                       "query answer");
  EXPECT_EQ(Bytes(gBuffer, gBuffer + 8), (Bytes{1, 2, 3, 4, 5, 6, 0, 0}));

  // Every field received: served from the record.
  MailBoxBlockExt all = b;
  all.omitLength = 0;
  all.dataCallback = Snapshot;
  ASSERT_EQ(LoadMailBoxExt(link.handle, &all), kSuccess);
  link.Settle();
  ASSERT_EQ(ReceiveMailBoxExt(link.handle, all.record), kSuccess);
  EXPECT_TRUE(link.DataOf(0x04).empty());
  EXPECT_TRUE(gSeen.Await(1));
}

// The Ext initialisation: its link types, the value of type 80, the tables it
// ends and keeps, and the callbacks it registers.
TEST(ExtDataLinkSim, InitialisationTablesCallbacksAndChecks) {
  SimLink link;
  DataLinkRecordExt init{};
  for (const std::uint8_t type : {3, 1, 2, 11, 14, 48, 0, 81}) {
    init.linkType = type;
    EXPECT_EQ(InitDataLinkExt(link.handle, &init), kBadLinkType) << +type;
  }
  EXPECT_EQ(InitDataLinkExt(link.handle, nullptr), kBadLinkType);
  init.linkType = 80;
  EXPECT_EQ(InitDataLinkExt(link.handle, &init), kBadLinkValue);
  EXPECT_TRUE(link.Received().empty());
  for (const std::int32_t value : {-1, -2}) {
    std::memcpy(init.parameters + 1, &value, 4);
    EXPECT_EQ(InitDataLinkExt(link.handle, &init), kSuccess) << value;
  }
  EXPECT_EQ(link.DataOf(0x01).size(), 2u);
  link.Settle();

  static testing::Log<Bytes> events;
  static testing::Log<Bytes> channelEvents;
  events.Clear();
  channelEvents.Clear();
  LinkState& s = link.State();
  s.ext1213Receive[2].inUse = 1;
  s.ext1213Transmit[5].inUse = 1;
  s.extCanReceive[0][2].inUse = 1;
  s.canReceive[0][3].inUse = 1;
  DataLinkRecordExt ext{};
  ext.linkType = 13;
  ext.parameters[4] = kKeepTransmitTable;
  ext.linkEventCallback = [](MailBoxRecordExt* r, std::uint8_t* d) {
    events.Add(Bytes{d[0], d[1], static_cast<std::uint8_t>(r != nullptr)});
  };
  ext.transmitCallback = PerType;
  ext.channelEventCallback = [](MailBoxRecordExt* e) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(e);
    channelEvents.Add(Bytes{e->linkType, p[offsetof(MailBoxRecordExt, receivedTimestamp)],
                            p[offsetof(MailBoxRecordExt, receivedTimestamp) + 3]});
  };
  ASSERT_EQ(InitDataLinkExt(link.handle, &ext), kSuccess);
  EXPECT_EQ(s.ext1213Receive[2].inUse, 0);
  EXPECT_EQ(s.ext1213Transmit[5].inUse, 1) << "kept";
  EXPECT_EQ(s.ext1213Transmit[5].number, 5);
  EXPECT_EQ(s.ext1213Transmit[5].transmit, 1);
  EXPECT_EQ(s.extCanReceive[0][2].inUse, 1) << "another family";
  EXPECT_EQ(s.ext1213TransmitCallback.load(), PerType);
  EXPECT_NE(s.extLinkEventCallback.load(), nullptr);
  EXPECT_EQ(link.DataOf(0x01), (std::vector<Bytes>{{13, 0, 0, 0, 0, kKeepTransmitTable}}));
  EXPECT_EQ(link.DataOf(0x20).size(), 1u) << "the version query follows";

  link.Engine().EmitChannelEvent(0x42, 0x11223344);
  ASSERT_TRUE(channelEvents.Await(1));
  EXPECT_EQ(channelEvents.Items()[0], (Bytes{0x42, 0x44, 0x11})) << "value byte-reversed";
  link.Engine().EmitLinkEvent(13, 7, 5);
  ASSERT_TRUE(events.Await(1));
  EXPECT_EQ(events.Items()[0], (Bytes{13, 7, 1}));

  // Ext CAN: the channel's standard and Ext tables, transport mode, the type's
  // own callbacks; no standard link-event callback survives.
  s.linkEventCallback = [](MailBoxRecord*, std::uint8_t*) {};
  ext.linkType = 8;
  ext.parameters[4] = 0;
  ASSERT_EQ(InitDataLinkExt(link.handle, &ext), kSuccess);
  EXPECT_EQ(s.extCanReceive[0][2].inUse, 0);
  EXPECT_EQ(s.canReceive[0][3].inUse, 0);
  EXPECT_EQ(s.transportMode[0].load(), 1);
  EXPECT_EQ(s.extCanTransmitCallback[0].load(), PerType);
  EXPECT_EQ(s.linkEventCallback.load(), nullptr);
  EXPECT_EQ(s.ext1213TransmitCallback.load(), PerType) << "12/13 untouched";

  // Refused: the tables and callbacks stay cleared.
  link.Engine().AddDeviation({0x01, sim::DeviationKind::kSilent});
  ext.linkType = 12;
  EXPECT_EQ(InitDataLinkExt(link.handle, &ext), kNoAnswer);
  EXPECT_EQ(s.ext1213TransmitCallback.load(), nullptr);
  EXPECT_EQ(s.channelEventCallback.load(), nullptr);
}

}  // namespace
}  // namespace qbx::driver
