// The record checks every mailbox export makes first, for standard and Ext
// records alike, against the adapter simulator: an address that is not exactly a
// loaded entry of this link's tables of its kind is never read, and nothing
// reaches the adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "qbx/driver/data_link.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/mailbox_ext.h"
#include "support/sim_link.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::SimLink;

std::uint8_t gBuffer[64];

template <typename Record>
struct RecordCall {
  const char* what;
  std::function<DriverStatus(std::uint16_t, Record*)> call;
};

// Standard records: CAN channel 2 (type 7).
struct StandardKind {
  using Record = MailBoxRecord;
  using Block = MailBoxBlock;
  static constexpr std::uint8_t kType = 7;
  // Types whose tables a changed record would name instead.
  static constexpr std::uint8_t kOtherTypes[] = {14};

  static void Init(SimLink& link, std::uint8_t type) {
    DataLinkRecord init{};
    init.linkType = type;
    init.parameters[0] = 0x41;
    init.parameters[1] = 0x58;
    ASSERT_EQ(InitDataLink(link.handle, &init), kSuccess);
  }
  static Block ReceiveBlock() {
    Block b{};
    b.linkType = kType;
    b.kind = 1;
    b.identifierWidth = 11;
    b.length = 8;
    b.buffer = gBuffer;
    return b;
  }
  static DriverStatus Load(std::uint16_t h, Block* b) { return LoadMailBox(h, b); }
  static Record* Unloaded(SimLink& link) { return &link.State().canReceive[1][9]; }
  // A record of the other kind on the same channel, handed over as this kind.
  static Record* OtherKind(SimLink& link) {
    return reinterpret_cast<Record*>(&link.State().extCanReceive[1][0]);
  }
  // The export that tries a record whose number or link type was changed.
  static DriverStatus Probe(std::uint16_t h, Record* r) { return TransmitMailBox(h, r); }
  static DriverStatus Unload(std::uint16_t h, Record* r) { return UnloadMailBox(h, r); }
  static std::vector<RecordCall<Record>> Calls() {
    return {
        {"unload", [](auto h, auto r) { return UnloadMailBox(h, r); }},
        {"update transmit", [](auto h, auto r) { return UpdateTransmitMailBox(h, r, 0x40); }},
        {"update transmit async",
         [](auto h, auto r) { return UpdateTransmitMailBoxAsync(h, r, 0x40); }},
        {"transmit", [](auto h, auto r) { return TransmitMailBox(h, r); }},
        {"transmit async", [](auto h, auto r) { return TransmitMailBoxAsync(h, r); }},
        {"data", [](auto h, auto r) { return UpdateTransMailBoxData(h, r); }},
        {"data async", [](auto h, auto r) { return UpdateTransMailBoxDataAsync(h, r); }},
        {"update receive", [](auto h, auto r) { return UpdateReceiveMailBox(h, r, 0x02); }},
        {"update receive async",
         [](auto h, auto r) { return UpdateReceiveMailBoxAsync(h, r, 0x02); }},
        {"receive", [](auto h, auto r) { return ReceiveMailBox(h, r); }},
    };
  }
};

// Ext records: Ext CAN channel 4 (type 17).
struct ExtKind {
  using Record = MailBoxRecordExt;
  using Block = MailBoxBlockExt;
  static constexpr std::uint8_t kType = 17;
  static constexpr std::uint8_t kOtherTypes[] = {16, 12};

  static void Init(SimLink& link, std::uint8_t type) {
    DataLinkRecordExt init{};
    init.linkType = type;
    init.parameters[0] = 0x41;
    init.parameters[1] = 0x58;
    ASSERT_EQ(InitDataLinkExt(link.handle, &init), kSuccess);
  }
  static Block ReceiveBlock() {
    Block b{};
    b.linkType = kType;
    b.kind = 1;
    b.length = 8;
    b.buffer = gBuffer;
    return b;
  }
  static DriverStatus Load(std::uint16_t h, Block* b) { return LoadMailBoxExt(h, b); }
  static Record* Unloaded(SimLink& link) { return &link.State().extCanReceive[3][9]; }
  static Record* OtherKind(SimLink& link) {
    return reinterpret_cast<Record*>(&link.State().canReceive[3][0]);
  }
  static DriverStatus Probe(std::uint16_t h, Record* r) {
    return UpdateReceiveMailBoxExt(h, r, 0x02);
  }
  static DriverStatus Unload(std::uint16_t h, Record* r) { return UnloadMailBoxExt(h, r); }
  static std::vector<RecordCall<Record>> Calls() {
    return {
        {"unload", [](auto h, auto r) { return UnloadMailBoxExt(h, r); }},
        {"update transmit", [](auto h, auto r) { return UpdateTransmitMailBoxExt(h, r, 0x01); }},
        {"update transmit async",
         [](auto h, auto r) { return UpdateTransmitMailBoxAsyncExt(h, r, 0x01); }},
        {"transmit", [](auto h, auto r) { return TransmitMailBoxExt(h, r); }},
        {"transmit async", [](auto h, auto r) { return TransmitMailBoxAsyncExt(h, r); }},
        {"update receive", [](auto h, auto r) { return UpdateReceiveMailBoxExt(h, r, 0x02); }},
        {"update receive async",
         [](auto h, auto r) { return UpdateReceiveMailBoxAsyncExt(h, r, 0x02); }},
        {"receive", [](auto h, auto r) { return ReceiveMailBoxExt(h, r); }},
    };
  }
};

template <typename Kind>
class MailBoxRecordChecks : public ::testing::Test {};

using RecordKinds = ::testing::Types<StandardKind, ExtKind>;
TYPED_TEST_SUITE(MailBoxRecordChecks, RecordKinds);

// A null address, a copy, an address inside a record, another link's record, a
// record of the other kind and arbitrary memory answer 6; an unloaded entry 9.
TYPED_TEST(MailBoxRecordChecks, RecordsThatAreNotThisLinksLoadedMailboxes) {
  using Kind = TypeParam;
  using Record = typename Kind::Record;
  SimLink link;
  SimLink other(testing::kUsbSim, {}, 2);
  ASSERT_NE(link.handle, other.handle);
  Kind::Init(link, Kind::kType);
  Kind::Init(other, Kind::kType);
  typename Kind::Block b = Kind::ReceiveBlock();
  ASSERT_EQ(Kind::Load(link.handle, &b), kSuccess);
  Record* mine = b.record;
  ASSERT_EQ(Kind::Load(other.handle, &b), kSuccess);
  Record* theirs = b.record;
  Record copy = *mine;
  auto* inside = reinterpret_cast<Record*>(reinterpret_cast<std::uint8_t*>(mine) + 1);
  std::uint8_t garbage[sizeof(Record)];
  std::memset(garbage, 0xFF, sizeof garbage);
  garbage[1] = 1;
  auto* arbitrary = reinterpret_cast<Record*>(garbage);
  Record* otherKind = Kind::OtherKind(link);
  Record* unloaded = Kind::Unloaded(link);
  link.Settle();

  for (const RecordCall<Record>& c : Kind::Calls()) {
    EXPECT_EQ(c.call(link.handle, nullptr), kNotMailBoxRecord) << c.what;
    EXPECT_EQ(c.call(link.handle, &copy), kNotMailBoxRecord) << c.what << ": a copy";
    EXPECT_EQ(c.call(link.handle, inside), kNotMailBoxRecord) << c.what << ": inside a record";
    EXPECT_EQ(c.call(link.handle, theirs), kNotMailBoxRecord) << c.what << ": another link's";
    EXPECT_EQ(c.call(link.handle, otherKind), kNotMailBoxRecord) << c.what << ": the other kind";
    EXPECT_EQ(c.call(link.handle, arbitrary), kNotMailBoxRecord) << c.what << ": any memory";
    EXPECT_EQ(c.call(link.handle, unloaded), kMailBoxNotLoaded) << c.what;
    EXPECT_EQ(c.call(0, mine), kBadHandle) << c.what;
  }
  // A record whose number or link type the caller changed names another entry.
  const std::uint8_t number = mine->number;
  for (const std::uint8_t changed : {static_cast<std::uint8_t>(number + 1), std::uint8_t{200}}) {
    mine->number = changed;
    EXPECT_EQ(Kind::Probe(link.handle, mine), kNotMailBoxRecord) << "number " << +changed;
  }
  mine->number = number;
  for (const std::uint8_t type : Kind::kOtherTypes) {
    mine->linkType = type;
    EXPECT_EQ(Kind::Probe(link.handle, mine), kNotMailBoxRecord) << "link type " << +type;
  }
  mine->linkType = Kind::kType;
  EXPECT_TRUE(link.Received().empty());

  EXPECT_EQ(Kind::Unload(link.handle, mine), kSuccess);
  EXPECT_EQ(Kind::Unload(link.handle, mine), kMailBoxNotLoaded);
  EXPECT_EQ(link.DataOf(0x06), (std::vector<Bytes>{{Kind::kType, number}}));
  EXPECT_EQ(link.Engine().MailboxesInUse(Kind::kType, false), 0);
}

}  // namespace
}  // namespace qbx::driver
