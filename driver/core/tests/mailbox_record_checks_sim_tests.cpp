// The record checks every mailbox export makes first, for standard and Ext
// records alike, against the adapter simulator: an address that is not exactly a
// loaded entry of this link's tables of its kind is never read, and nothing
// reaches the adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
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

// The exports of one record kind that take a record; standard records also have
// the two data updates.
template <typename Record, typename Flags>
struct RecordExports {
  DriverStatus (*unload)(std::uint16_t, Record*);
  DriverStatus (*updateTransmit)(std::uint16_t, Record*, Flags);
  DriverStatus (*updateTransmitAsync)(std::uint16_t, Record*, Flags);
  DriverStatus (*transmit)(std::uint16_t, Record*);
  DriverStatus (*transmitAsync)(std::uint16_t, Record*);
  DriverStatus (*updateReceive)(std::uint16_t, Record*, Flags);
  DriverStatus (*updateReceiveAsync)(std::uint16_t, Record*, Flags);
  DriverStatus (*receive)(std::uint16_t, Record*);
  DriverStatus (*data)(std::uint16_t, Record*) = nullptr;
  DriverStatus (*dataAsync)(std::uint16_t, Record*) = nullptr;
};

template <typename Record, typename Flags, typename... Exported>
constexpr RecordExports<Record, Flags> Exports(Exported... exported) {
  return {exported...};
}

// Standard records: CAN channel 2 (type 7).
struct StandardKind {
  using Record = MailBoxRecord;
  using Block = MailBoxBlock;
  using DataLink = DataLinkRecord;
  static constexpr std::uint8_t kType = 7;
  static constexpr std::uint8_t kWidth = 11;
  static constexpr std::uint8_t kTransmitFlags = 0x40;
  static constexpr std::size_t kChannel = 1;
  // The link's table of this kind and of the other kind on the same channel.
  static constexpr auto kTable = &LinkState::canReceive;
  static constexpr auto kOtherTable = &LinkState::extCanReceive;
  // Types whose tables a changed record would name instead.
  static constexpr std::uint8_t kOtherTypes[] = {14};
  static constexpr auto kInit = InitDataLink;
  static constexpr auto kLoad = LoadMailBox;
  static constexpr auto kExports = Exports<Record, std::uint8_t>(
      UnloadMailBox, UpdateTransmitMailBox, UpdateTransmitMailBoxAsync, TransmitMailBox,
      TransmitMailBoxAsync, UpdateReceiveMailBox, UpdateReceiveMailBoxAsync, ReceiveMailBox,
      UpdateTransMailBoxData, UpdateTransMailBoxDataAsync);
  // The export that tries a record whose number or link type was changed.
  static DriverStatus Probe(std::uint16_t h, Record* r) { return TransmitMailBox(h, r); }
};

// Ext records: Ext CAN channel 4 (type 17).
struct ExtKind {
  static constexpr std::uint8_t kType = 17;
  static constexpr std::uint8_t kOtherTypes[] = {16, 12};
  using Record = MailBoxRecordExt;
  using Block = MailBoxBlockExt;
  using DataLink = DataLinkRecordExt;
  static constexpr auto kInit = InitDataLinkExt;
  static constexpr auto kLoad = LoadMailBoxExt;
  static constexpr std::size_t kChannel = 3;
  static constexpr auto kTable = &LinkState::extCanReceive;
  static constexpr auto kOtherTable = &LinkState::canReceive;
  static constexpr std::uint8_t kWidth = 0;
  static constexpr auto kExports = Exports<Record, std::uint16_t>(
      UnloadMailBoxExt, UpdateTransmitMailBoxExt, UpdateTransmitMailBoxAsyncExt, TransmitMailBoxExt,
      TransmitMailBoxAsyncExt, UpdateReceiveMailBoxExt, UpdateReceiveMailBoxAsyncExt,
      ReceiveMailBoxExt);
  static constexpr std::uint16_t kTransmitFlags = 0x01;
  static DriverStatus Probe(std::uint16_t h, Record* r) {
    return UpdateReceiveMailBoxExt(h, r, 0x02);
  }
};

template <typename Record>
struct RecordCall {
  const char* what;
  std::function<DriverStatus(std::uint16_t, Record*)> call;
};

template <typename Kind>
std::vector<RecordCall<typename Kind::Record>> Calls() {
  constexpr const auto& e = Kind::kExports;
  std::vector<RecordCall<typename Kind::Record>> calls = {
      {"unload", e.unload},
      {"update transmit",
       [](auto h, auto r) { return e.updateTransmit(h, r, Kind::kTransmitFlags); }},
      {"update transmit async",
       [](auto h, auto r) { return e.updateTransmitAsync(h, r, Kind::kTransmitFlags); }},
      {"transmit", e.transmit},
      {"transmit async", e.transmitAsync},
      {"update receive", [](auto h, auto r) { return e.updateReceive(h, r, 0x02); }},
      {"update receive async", [](auto h, auto r) { return e.updateReceiveAsync(h, r, 0x02); }},
      {"receive", e.receive},
  };
  if (e.data != nullptr) {
    calls.push_back({"data", e.data});
    calls.push_back({"data async", e.dataAsync});
  }
  return calls;
}

template <typename Kind>
void Init(SimLink& link) {
  typename Kind::DataLink init{};
  init.linkType = Kind::kType;
  init.parameters[0] = 0x41;
  init.parameters[1] = 0x58;
  ASSERT_EQ(Kind::kInit(link.handle, &init), kSuccess);
}

template <typename Kind>
class MailBoxRecordChecks : public ::testing::Test {};

struct KindName {
  template <typename Kind>
  static std::string GetName(int) {
    return std::is_same_v<Kind, ExtKind> ? "Ext" : "Standard";
  }
};

using RecordKinds = ::testing::Types<StandardKind, ExtKind>;
TYPED_TEST_SUITE(MailBoxRecordChecks, RecordKinds, KindName);

// A null address, a copy, an address inside a record, another link's record, a
// record of the other kind and arbitrary memory answer 6; an unloaded entry 9.
TYPED_TEST(MailBoxRecordChecks, RecordsThatAreNotThisLinksLoadedMailboxes) {
  using Kind = TypeParam;
  using Record = typename Kind::Record;
  SimLink link;
  SimLink other(testing::kUsbSim, {}, 2);
  ASSERT_NE(link.handle, other.handle);
  Init<Kind>(link);
  Init<Kind>(other);
  typename Kind::Block b{};
  b.linkType = Kind::kType;
  b.kind = 1;
  b.identifierWidth = Kind::kWidth;
  b.length = 8;
  b.buffer = gBuffer;
  ASSERT_EQ(Kind::kLoad(link.handle, &b), kSuccess);
  Record* mine = b.record;
  ASSERT_EQ(Kind::kLoad(other.handle, &b), kSuccess);
  Record* theirs = b.record;
  Record copy = *mine;
  auto* inside = reinterpret_cast<Record*>(reinterpret_cast<std::uint8_t*>(mine) + 1);
  std::uint8_t garbage[sizeof(Record)];
  std::memset(garbage, 0xFF, sizeof garbage);
  garbage[1] = 1;
  auto* arbitrary = reinterpret_cast<Record*>(garbage);
  LinkState& s = link.State();
  auto* otherKind = reinterpret_cast<Record*>(&(s.*Kind::kOtherTable)[Kind::kChannel][0]);
  Record* unloaded = &(s.*Kind::kTable)[Kind::kChannel][9];
  link.Settle();

  for (const RecordCall<Record>& c : Calls<Kind>()) {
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

  EXPECT_EQ(Kind::kExports.unload(link.handle, mine), kSuccess);
  EXPECT_EQ(Kind::kExports.unload(link.handle, mine), kMailBoxNotLoaded);
  EXPECT_EQ(link.DataOf(0x06), (std::vector<Bytes>{{Kind::kType, number}}));
  EXPECT_EQ(link.Engine().MailboxesInUse(Kind::kType, false), 0);
}

}  // namespace
}  // namespace qbx::driver
