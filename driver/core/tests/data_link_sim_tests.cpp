// Data links against the adapter simulator: enabling a link type with its
// tables, callbacks and transport mode, the store/restore/disable/read commands,
// protocol configuration and fast initialisation.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>

#include "qbx/driver/core_log.h"
#include "qbx/driver/data_link.h"
#include "qbx/driver/mailbox.h"
#include "qbx/platform/clock.h"
#include "qbx/testing/eventually.h"
#include "support/scripted_transport.h"
#include "support/sim_link.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::SimLink;

void OnLinkEvent(MailBoxRecord*, std::uint8_t*) {}
void OnTransmitted(MailBoxRecord*) {}
void OnReceived(MailBoxRecord*) {}
void OnTransmittedExt(MailBoxRecordExt*) {}

// The copy takes sizeof r.parameters bytes from params whatever its own length, so a shorter list
// would be read past its end. The callers pass five bytes, or use the default, whose last byte 0
// keeps no mailbox table.
DataLinkRecord Record(std::uint8_t type, Bytes params = {0x41, 0x58, 0, 0, 0}) {
  DataLinkRecord r{};
  r.linkType = type;
  std::memcpy(r.parameters, params.data(), sizeof r.parameters);
  r.linkEventCallback = OnLinkEvent;
  r.transmitCallback = OnTransmitted;
  r.receiveCallback = OnReceived;
  return r;
}

// A receive and a transmit mailbox loaded on a standard link type.
void LoadPair(SimLink& link, std::uint8_t type) {
  // Value initialisation leaves transmit at 0, which makes this block the receive mailbox.
  MailBoxBlock rx{};
  rx.linkType = type;
  rx.identifierWidth = type == 2 ? 24 : 29;
  rx.kind = 1;
  rx.length = 8;
  // Static storage keeps tx.buffer pointing at live bytes after this helper has returned.
  static std::uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // The copy is taken before transmit and buffer are set, so the receive block carries neither.
  MailBoxBlock tx = rx;
  tx.transmit = 1;
  tx.buffer = data;
  // A failed ASSERT in a helper returns from the helper alone. The calling test carries on and
  // would then fail on its own table checks.
  ASSERT_EQ(LoadMailBox(link.handle, &rx), kSuccess);
  ASSERT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
}

// The call takes the handle as an argument so that a row can use the open link's handle or ignore
// it and pass a bad one.
struct RefusedCase {
  const char* what;
  std::function<DriverStatus(std::uint16_t)> call;
  DriverStatus expected;
};

// Every check answers before anything reaches the adapter.
TEST(DataLinkSim, ChecksAnswerBeforeAnythingIsSent) {
  SimLink link;
  // The lambdas in the table capture these records by reference, so they must outlive the loop
  // that runs the cases.
  const DataLinkRecord type4 = Record(4), type80 = Record(80), type18 = Record(18);
  std::uint8_t status[7];
  const ConfigureProtocolWords words{};
  const TransportProtocolRecord transport{};
  const std::uint8_t init[] = {2, 0xAA, 0xBB};
  // Both records carry a well-formed byte list, so the kind is the one thing left to refuse; the
  // last test of this suite shows kinds 1 and 2 being accepted.
  const FInitRecord kind4{4, init, nullptr}, kind0{0, init, nullptr};
  // Each row is wrong in one respect, except "bad handle first": it passes handle 0 together with
  // the refused type 4 and expects kBadHandle, which pins the handle check ahead of the type
  // check. In the same way "protocol null" uses type 11, a type that is accepted when its record
  // is present.
  const RefusedCase cases[] = {
      {"init type 4", [&](auto h) { return InitDataLink(h, &type4); }, kBadLinkType},
      {"init type 80", [&](auto h) { return InitDataLink(h, &type80); }, kBadLinkType},
      {"init type 18", [&](auto h) { return InitDataLink(h, &type18); }, kBadLinkType},
      {"init null", [&](auto h) { return InitDataLink(h, nullptr); }, kBadLinkType},
      {"store type 10", [&](auto h) { return StoreDataLink(h, 10); }, kBadLinkType},
      {"restore type 5", [&](auto h) { return RestoreDataLink(h, 5); }, kBadLinkType},
      {"disable type 49", [&](auto h) { return DisableDataLink(h, 49); }, kBadLinkType},
      {"read type 6", [&](auto h) { return ReadDataLink(h, 6, status); }, kBadLinkType},
      {"protocol type 3", [&](auto h) { return ConfigureProtocol(h, 3, &words); }, kBadLinkType},
      {"protocol type 2", [&](auto h) { return ConfigureProtocol(h, 2, &words); }, kBadLinkType},
      {"protocol null", [&](auto h) { return ConfigureProtocol(h, 11, nullptr); }, kBadLinkType},
      {"finit kind 4", [&](auto h) { return FInit(h, &kind4); }, kBadFInitKind},
      {"finit kind 0", [&](auto h) { return FInit(h, &kind0); }, kBadFInitKind},
      {"finit null", [&](auto h) { return FInit(h, nullptr); }, kBadFInitKind},
      {"bad handle first", [&](auto) { return InitDataLink(0, &type4); }, kBadHandle},
      {"handle 9", [&](auto) { return StoreDataLink(9, 3); }, kBadHandle},
      {"freed handle", [&](auto h) { return ReadDataLink(h + 1, 3, status); }, kBadHandle},
      {"transport protocol, bad handle",
       [&](auto) { return ConfigureTransportProtocol(0, &transport); }, kBadHandle},
  };
  for (const RefusedCase& c : cases) {
    EXPECT_EQ(c.call(link.handle), c.expected) << c.what;
  }
  // The cases share one link, so a single check after the loop covers them all.
  EXPECT_TRUE(link.Received().empty());
}

// The rows tie a link type to its index in the per-channel arrays: type 3 is index 0, type 7 is
// index 1 and type 15 is index 3.
struct InitCase {
  const char* what;
  std::uint8_t type;
  Bytes params;
  int channel;             // CAN channel whose transport mode is checked, or -1
  std::uint8_t transport;  // its expected flag
};

// The record's first six bytes go out unchanged, the version query follows, and
// the callbacks of the link type are kept.
TEST(DataLinkSim, InitialisationSendsTheRecordThenAsksTheVersion) {
  // The third parameter byte decides the expected flag in the CAN rows: 3 gives transport mode 1,
  // and 0 gives 0.
  const InitCase cases[] = {
      {"CAN 1 in transport mode", 3, {0x41, 0x58, 3, 0, 0}, 0, 1},
      {"CAN 2 without", 7, {0x40, 0x58, 0, 0, 0}, 1, 0},
      {"CAN 4 in transport mode", 15, {0x43, 0x58, 3, 0, 0}, 3, 1},
      {"J1708", 1, {9, 6, 0, 0, 0}, -1, 0},
      {"J1850", 2, {1, 2, 3, 4, 5}, -1, 0},
  };
  for (const InitCase& c : cases) {
    // A new link for each case, so the frame count and the stored callbacks owe nothing to the
    // case before.
    SimLink link;
    const DataLinkRecord record = Record(c.type, c.params);
    ASSERT_EQ(InitDataLink(link.handle, &record), kSuccess) << c.what;
    const auto frames = link.Received();
    // Asserted rather than expected, because the checks below index frames 0 and 1.
    ASSERT_EQ(frames.size(), 2u) << c.what;
    // The link type goes first and the parameters follow, so the first row expects the bytes 3,
    // 0x41, 0x58, 3, 0, 0.
    Bytes expected{c.type};
    expected.insert(expected.end(), c.params.begin(), c.params.end());
    EXPECT_EQ(frames[0].code, 0x01) << c.what;
    EXPECT_EQ(frames[0].data, expected) << c.what;
    EXPECT_EQ(frames[1].code, 0x20) << c.what;
    LinkState& s = link.State();
    EXPECT_EQ(s.linkEventCallback.load(), &OnLinkEvent) << c.what;
    // The value -1 must not reach the array index, so types without a CAN channel take the other
    // branches.
    if (c.channel >= 0) {
      EXPECT_EQ(s.transportMode[c.channel].load(), c.transport) << c.what;
      EXPECT_EQ(s.canTransmitCallback[c.channel].load(), &OnTransmitted) << c.what;
      EXPECT_EQ(s.canReceiveCallback[c.channel].load(), &OnReceived) << c.what;
    } else if (c.type == 1) {
      EXPECT_EQ(s.j1708TransmitCallback.load(), &OnTransmitted) << c.what;
    } else {
      // J1850 keeps no per-type callbacks.
      EXPECT_EQ(s.j1850TransmitCallback.load(), nullptr) << c.what;
    }
  }
}

// The transport-mode flag follows each initialisation of the channel, and with
// it the longest CAN message a mailbox may carry.
TEST(DataLinkSim, TransportModeWidensTheChannelsLengthLimit) {
  SimLink link;
  MailBoxBlock tx{};
  tx.linkType = 7;
  tx.transmit = 1;
  tx.kind = 2;
  tx.identifierWidth = 29;
  tx.transportFlag = 1;
  // With the data omitted the block needs no buffer, so the length is judged without 1785 bytes
  // behind it.
  tx.omitData = 1;
  tx.length = 1785;
  // The two records differ in the third parameter byte alone, 3 against 0, so a change in the
  // outcome comes from the transport mode.
  const DataLinkRecord on = Record(7, {0x41, 0x58, 3, 0, 0}), off = Record(7);
  ASSERT_EQ(InitDataLink(link.handle, &on), kSuccess);
  EXPECT_EQ(link.State().transportMode[1].load(), 1);
  EXPECT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
  ASSERT_EQ(InitDataLink(link.handle, &off), kSuccess);
  EXPECT_EQ(link.State().transportMode[1].load(), 0);
  // The block is the one accepted three lines earlier. Initialising again took the channel out of
  // transport mode, and with it the room for 1785 bytes.
  EXPECT_EQ(LoadMailBox(link.handle, &tx), kBadLength);
  // Length 8 passes while transportFlag is still 1, which shows that the refusal above was about
  // the length and not about the flag.
  tx.length = 8;
  EXPECT_EQ(LoadMailBox(link.handle, &tx), kSuccess);
}

struct KeepCase {
  const char* what;
  // Bit 0x10 stands for the receive table and 0x20 for the transmit table, so 0x30 keeps both.
  std::uint8_t keepBits;
  bool receiveKept;
  bool transmitKept;
};

// Parameter byte 5 keeps a table's records loaded, and every entry is numbered
// again whatever it held.
TEST(DataLinkSim, KeepBitsKeepTablesAndRenumberThem) {
  const KeepCase cases[] = {
      {"both kept", 0x30, true, true},
      {"receive kept", 0x10, true, false},
      {"transmit kept", 0x20, false, true},
      {"none kept", 0x00, false, false},
  };
  for (const KeepCase& c : cases) {
    SimLink link;
    // Type 14 uses index 2 of the CAN tables. This first initialisation gives the link type its
    // usual state before mailboxes are loaded.
    const DataLinkRecord first = Record(14);
    ASSERT_EQ(InitDataLink(link.handle, &first), kSuccess);
    LoadPair(link, 14);
    LinkState& s = link.State();
    // Two entries that hold no mailbox are spoilt by hand. The second initialisation has to put
    // them right, number 99 back to 5 and transmit 0 back to 1, in all four cases, whether or not
    // their table is kept.
    s.canReceive[2][5].number = 99;
    s.canTransmit[2][7].transmit = 0;
    const DataLinkRecord again = Record(14, {0x41, 0x58, 0, 0, c.keepBits});
    ASSERT_EQ(InitDataLink(link.handle, &again), kSuccess) << c.what;
    // LoadPair ran on empty tables, so its mailboxes took entry 0 of each; these checks depend on
    // that.
    EXPECT_EQ(s.canReceive[2][0].inUse, c.receiveKept ? 1 : 0) << c.what;
    EXPECT_EQ(s.canTransmit[2][0].inUse, c.transmitKept ? 1 : 0) << c.what;
    // A link type of 0 shows that a table which is not kept loses the contents of its records, not
    // just their inUse mark.
    EXPECT_EQ(s.canReceive[2][0].linkType, c.receiveKept ? 14 : 0) << c.what;
    EXPECT_EQ(s.canReceive[2][5].number, 5) << c.what;
    EXPECT_EQ(s.canTransmit[2][7].transmit, 1) << c.what;
    EXPECT_EQ(s.canTransmit[2][7].number, 7) << c.what;
  }
}

struct LevelCase {
  const char* what;
  std::uint8_t type;
  bool cleared;
};

// Adapters below interface level 5 forget the mailboxes of link types 3, 1 and
// 2 at an initialisation, so the driver clears those tables whatever it kept.
TEST(DataLinkSim, InterfaceLevelBelowFiveClearsTheTablesOfTypes3And1And2) {
  const LevelCase cases[] = {
      {"CAN 1", 3, true}, {"CAN 2", 7, false}, {"J1708", 1, true}, {"J1850", 2, true}};
  for (const LevelCase& c : cases) {
    sim::AdapterConfig config;
    // The level is the leading number of the third comma-separated field, here 4 from 4.2.0. The
    // empty second field still counts as a field.
    config.versionText = "Varnholt,,4.2.0,3.02.04,BUF32768";
    SimLink link(testing::kUsbSim, config);
    const DataLinkRecord first = Record(c.type);
    ASSERT_EQ(InitDataLink(link.handle, &first), kSuccess);
    LoadPair(link, c.type);
    // The last byte 0x30 asks for both tables to be kept, so a cleared table can be blamed on the
    // interface level alone. Type 7 is the counter-example that stays loaded.
    const DataLinkRecord keep = Record(c.type, {0x41, 0x58, 0, 0, 0x30});
    ASSERT_EQ(InitDataLink(link.handle, &keep), kSuccess) << c.what;
    const MailBoxTable* rx = StandardTable(link.State(), c.type, false);
    const MailBoxTable* tx = StandardTable(link.State(), c.type, true);
    EXPECT_EQ((*rx)[0].inUse, c.cleared ? 0 : 1) << c.what;
    EXPECT_EQ((*tx)[0].inUse, c.cleared ? 0 : 1) << c.what;
    if (c.cleared) {
      // Renumbering would have left 3 in this entry. The 0 tells a table zeroed whole from one
      // that was cleared and numbered again.
      EXPECT_EQ((*rx)[3].number, 0) << c.what << ": zeroed whole";
    }
  }
  // These calls pin the parsing: digits up to the first dot, more than one digit (12), an empty
  // first field, and 0 when the third field is absent.
  EXPECT_EQ(InterfaceLevel("Varnholt,10.01,5.0.0,3.02.04,BUF32768"), 5);
  EXPECT_EQ(InterfaceLevel("Varnholt,10.01,12,3.02"), 12);
  EXPECT_EQ(InterfaceLevel(",10.01,4.9"), 4);
  EXPECT_EQ(InterfaceLevel("Varnholt,10.01"), 0);
}

// Parameter byte 1 at 0x80: the frame goes out without an acknowledgement wait,
// the driver pauses 500 ms, asks nothing more and keeps no callback.
TEST(DataLinkSim, UnacknowledgedInitialisationPausesAndKeepsNoCallback) {
  // The clock is installed before the link is built and, by reverse order of destruction, removed
  // after the link is gone, so the link runs on one clock throughout.
  plat::ScaledClock clock(10);
  plat::ScopedClock scoped(clock);
  SimLink link;
  const DataLinkRecord record = Record(3, {0x81, 0x58, 0, 0, 0});
  const plat::Millis start = plat::Now();
  EXPECT_EQ(InitDataLink(link.handle, &record), kSuccess);
  // A lower bound only, since a busy machine may stretch the pause but must not shorten it.
  EXPECT_GE(plat::Now() - start, 500);
  const auto frames = link.Received();
  // The single frame is the initialisation itself; an acknowledged one would have been followed by
  // the 0x20 version query.
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].type, 0x80);
  EXPECT_EQ(frames[0].data, (Bytes{3, 0x81, 0x58, 0, 0, 0}));
  // The call answered kSuccess, yet the callbacks from the record were not stored. A caller can't
  // take success here as a sign that events will arrive.
  EXPECT_EQ(link.State().linkEventCallback.load(), nullptr);
  EXPECT_EQ(link.State().canTransmitCallback[0].load(), nullptr);
}

// A refused initialisation leaves the tables cleared and no callback set: they
// are cleared before the command goes out.
TEST(DataLinkSim, FailedInitialisationLeavesTablesClearedAndCallbacksUnset) {
  SimLink link;
  // This initialisation has to succeed and store its callbacks; otherwise the null checks at the
  // end would pass without anything having been cleared.
  const DataLinkRecord first = Record(3);
  ASSERT_EQ(InitDataLink(link.handle, &first), kSuccess);
  LoadPair(link, 3);
  // Added after the first initialisation, so that the second 0x01 command is the one left without
  // a reply.
  link.Engine().AddDeviation({0x01, sim::DeviationKind::kSilent, -1});
  // The first initialisation sent a version query of its own. The zero count at the end depends on
  // this call leaving that earlier traffic out.
  link.Settle();
  const DataLinkRecord cleared = Record(3);
  EXPECT_EQ(InitDataLink(link.handle, &cleared), kNoAnswer);
  LinkState& s = link.State();
  EXPECT_EQ(s.canReceive[0][0].inUse, 0);
  EXPECT_EQ(s.linkEventCallback.load(), nullptr);
  EXPECT_EQ(s.canTransmitCallback[0].load(), nullptr);
  EXPECT_EQ(link.DataOf(0x20).size(), 0u) << "no version query after a failure";
}

// An Ext CAN type initialised through InitDataLink ends the mailboxes of its Ext
// table too, and clears its own per-type callbacks, not those of another type.
TEST(DataLinkSim, ExtCanInitialisationEndsItsExtTableAndClearsItsOwnCallbacks) {
  SimLink link;
  LinkState& s = link.State();
  // The entries are marked by hand instead of being loaded. Entry 2 and entry 4 differ so that a
  // mix-up of the receive and transmit tables would show.
  s.extCanReceive[1][2].inUse = 1;
  s.extCanTransmit[1][4].inUse = 1;
  s.extCanTransmitCallback[1] = OnTransmittedExt;
  s.canTransmitCallback[0] = OnTransmitted;
  s.canTransmitCallback[1] = OnTransmitted;
  // Type 9 has index 1 in the Ext arrays, the same index that type 7 has in the standard arrays.
  // That is why both callback arrays are filled at index 1.
  const DataLinkRecord record = Record(9);
  ASSERT_EQ(InitDataLink(link.handle, &record), kSuccess);
  EXPECT_EQ(s.extCanReceive[1][2].inUse, 0);
  EXPECT_EQ(s.extCanTransmit[1][4].inUse, 0);
  EXPECT_EQ(s.extCanTransmit[1][4].number, 4);
  EXPECT_EQ(s.extCanTransmitCallback[1].load(), nullptr);
  EXPECT_EQ(s.canTransmitCallback[0].load(), &OnTransmitted) << "another channel's";
  EXPECT_EQ(s.canTransmitCallback[1].load(), &OnTransmitted) << "the standard type's";
  // The third parameter byte of this record is 0, so the flag of 1 comes from the link type and
  // not from the parameters.
  EXPECT_EQ(s.transportMode[1].load(), 1) << "Ext CAN types run in transport mode";
  EXPECT_EQ(s.linkEventCallback.load(), nullptr) << "Ext events have their own callback";

  // A standard initialisation leaves the Ext table alone.
  s.extCanReceive[1][2].inUse = 1;
  const DataLinkRecord standard = Record(7);
  ASSERT_EQ(InitDataLink(link.handle, &standard), kSuccess);
  EXPECT_EQ(s.extCanReceive[1][2].inUse, 1);
  EXPECT_EQ(s.canTransmitCallback[0].load(), &OnTransmitted) << "channel 1 is not touched";
  EXPECT_EQ(s.canTransmitCallback[1].load(), &OnTransmitted) << "the record's callback";
  // The mark has no loaded mailbox behind it, so it is taken back before the link is torn down.
  s.extCanReceive[1][2].inUse = 0;
}

// Link types 12 and 13 end the J1708 mailboxes and callbacks; the driver says so.
TEST(DataLinkSim, Type12InitialisationEndsTheJ1708TablesAndIsLogged) {
  SimLink link;
  const DataLinkRecord j1708 = Record(1);
  ASSERT_EQ(InitDataLink(link.handle, &j1708), kSuccess);
  LoadPair(link, 1);
  testing::Log<std::string> notes;
  // Installed after the J1708 set-up, so the count of one note below covers the type 12
  // initialisation and nothing earlier.
  SetLogSink([&](const std::string& line) { notes.Add(line); });
  const DataLinkRecord record = Record(12);
  EXPECT_EQ(InitDataLink(link.handle, &record), kSuccess);
  // The sink holds a reference to notes and must be gone before notes is destroyed. No ASSERT
  // stands between installing and removing it, so this line is reached even when the
  // initialisation fails.
  SetLogSink(nullptr);
  EXPECT_EQ(link.State().j1708Receive[0].inUse, 0);
  EXPECT_EQ(link.State().j1708TransmitCallback.load(), nullptr);
  ASSERT_EQ(notes.Items().size(), 1u);
  EXPECT_NE(notes.Items()[0].find("link type 12"), std::string::npos) << notes.Items()[0];
}

TEST(DataLinkSim, StoreRestoreDisableAndReadBack) {
  SimLink link;
  const DataLinkRecord record = Record(3, {0x41, 0x58, 3, 0, 0});
  ASSERT_EQ(InitDataLink(link.handle, &record), kSuccess);
  link.Settle();
  // The link type is the low byte of its 32-bit argument.
  EXPECT_EQ(StoreDataLink(link.handle, 0x0103), kSuccess);
  // Disabling between store and restore is what gives the restore something to do. The two engine
  // checks look at the simulated adapter's state and not at the driver's.
  EXPECT_EQ(DisableDataLink(link.handle, 3), kSuccess);
  EXPECT_FALSE(link.Engine().DataLinkState(3).initialised);
  EXPECT_EQ(RestoreDataLink(link.handle, 3), kSuccess);
  EXPECT_TRUE(link.Engine().DataLinkState(3).initialised);
  std::uint8_t status[7];
  // The 0xEE fill makes the later zero check meaningful: a 0 in status[3] must have been written
  // by the driver.
  std::memset(status, 0xEE, sizeof status);
  EXPECT_EQ(ReadDataLink(link.handle, 3, status), kSuccess);
  EXPECT_EQ(status[0], 3);
  // Byte 0 is the link type and byte 1 the number of status bytes. With a count of 1, status[2] is
  // the one in use and status[3] the first unused.
  EXPECT_EQ(status[1], 1);
  EXPECT_EQ(status[3], 0) << "unused status bytes are cleared";
  // One frame per command, each with the link type as its sole data byte. The store call was given
  // 0x0103, which went out as 3.
  EXPECT_EQ(link.DataOf(0x70), (std::vector<Bytes>{{3}}));
  EXPECT_EQ(link.DataOf(0x72), (std::vector<Bytes>{{3}}));
  EXPECT_EQ(link.DataOf(0x71), (std::vector<Bytes>{{3}}));
  EXPECT_EQ(link.DataOf(0x73), (std::vector<Bytes>{{3}}));
}

TEST(DataLinkSim, ReadDataLinkCopiesAtMostFiveStatusBytes) {
  sim::AdapterConfig config;
  // Six bytes, one more than the driver copies. The count is still reported as 6, the sixth byte
  // 0x66 is left out, and the eighth element keeps its 0xEE because the driver writes seven at
  // most.
  config.dataLinkStatus = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  SimLink link(testing::kRtsCtsSim, config);
  std::uint8_t status[8];
  std::memset(status, 0xEE, sizeof status);
  EXPECT_EQ(ReadDataLink(link.handle, 80, status), kSuccess);
  EXPECT_EQ(Bytes(status, status + 8), (Bytes{80, 6, 0x11, 0x22, 0x33, 0x44, 0x55, 0xEE}));
}

// Moves a stepped clock on until the call has ended: the clock time it took.
plat::Millis StepUntilDone(plat::ManualClock& clock, std::future<DriverStatus>& call) {
  // The result is a multiple of 50 and may overshoot, since the clock can move on while the call
  // is finishing. Callers therefore check a lower bound.
  plat::Millis stepped = 0;
  // The wait of 1 ms is real time and gives the other thread a chance to run. The future must come
  // from std::launch::async: a deferred one would not become ready and the loop would not end.
  while (call.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    clock.Advance(50);
    stepped += 50;
  }
  return stepped;
}

// No status within 5000 ms answers 1; the store command waits 1000 ms per
// attempt, twice the library's response time. The clock moves only once the
// adapter has been heard, so a busy machine cannot make an acknowledgement late.
TEST(DataLinkSim, ReadWaitsFiveSecondsAndStoreOneSecondPerAttempt) {
  plat::ManualClock clock;
  plat::ScopedClock scoped(clock);
  SimLink link;
  // For 0x73 the adapter acknowledges but sends no status; for 0x70 it does not even acknowledge.
  // The two calls therefore run out of time in different waits.
  link.Engine().AddDeviation({0x73, sim::DeviationKind::kNoAnswer, 1});
  link.Engine().AddDeviation({0x70, sim::DeviationKind::kSilent, 1});
  std::uint8_t status[7];
  auto read = std::async(std::launch::async, [&] { return ReadDataLink(link.handle, 3, status); });
  // The clock stands still until the acknowledgement is in, so the steps that follow are spent on
  // the wait for the status.
  ASSERT_TRUE(qbx::testing::Eventually(
      [&] { return link.State().Ack(FlagPair::kReadDataLink).ack.load() == 1; }));
  EXPECT_GE(StepUntilDone(clock, read), 5000);
  EXPECT_EQ(read.get(), kNoAnswer);
  // The array was not initialised, so the 0 shows that the driver clears the caller's status even
  // when it fails.
  EXPECT_EQ(status[0], 0);

  // Read before the store starts. The silent adapter leaves no acknowledgement to watch for, so a
  // rise above this count is the sign that the store has begun to wait.
  const std::uint32_t waits = link.State().acknowledgementWaits.load();
  auto store = std::async(std::launch::async, [&] { return StoreDataLink(link.handle, 3); });
  ASSERT_TRUE(
      qbx::testing::Eventually([&] { return link.State().acknowledgementWaits.load() > waits; }));
  EXPECT_GE(StepUntilDone(clock, store), 1000);
  EXPECT_EQ(store.get(), kNoAnswer);
}

// An empty status (count 0) answers 50.
TEST(DataLinkScripted, EmptyStatusAnswers50) {
  auto port = std::make_shared<testing::ScriptedPort>();
  // Byte 3 of a sent frame is its command code. Each command is acknowledged first, and the two
  // that expect an answer then get one: a version text whose third field is 5, and a status for
  // type 3 with count 0. The hook is set before OpenLink so that opening is served too.
  port->onSend = [](testing::ScriptedPort& p, const Bytes& frame) {
    p.DeliverAck(frame[3]);
    if (frame[3] == 0x20) p.DeliverResponse(0x20, {'A', ',', ',', '5', 0});
    if (frame[3] == 0x73) p.DeliverResponse(0x73, {3, 0});
  };
  std::uint16_t handle = 0;
  ASSERT_EQ(OpenLink(&handle, std::make_unique<testing::ScriptedTransport>(port), {}), kSuccess);
  std::uint8_t status[7];
  EXPECT_EQ(ReadDataLink(handle, 3, status), kNoDataLinkStatus);
  static_cast<void>(RestoreCommLink(handle));  // clean-up
}

TEST(DataLinkSim, TransportProtocolValuesGoOutInTheirUnits) {
  SimLink link;
  // As the RP1210 library fills it for J1939 fast transport.
  TransportProtocolRecord record{3, {1000, 0, 0, 6, 1000, 1250, 0, 500, 500}, 32, 32};
  ASSERT_EQ(ConfigureTransportProtocol(link.handle, &record), kSuccess);
  // Dividing by ten drops the remainder: 1009 becomes 100, as 1000 did, so both frames must be
  // equal. Rounding to the nearest unit would give 101.
  record.values[0] = 1009;
  ASSERT_EQ(ConfigureTransportProtocol(link.handle, &record), kSuccess);
  // Values are sent as 16-bit words, low byte first. Entries 0, 5, 7 and 8 are divided by ten
  // (1250 becomes 125, 500 becomes 50), while entry 3 stays 6 and entry 4 stays 1000, which is
  // 0xE8, 3.
  const Bytes rp1210{3, 100, 0, 0, 0, 0, 0, 6, 0, 0xE8, 3, 125, 0, 0, 0, 50, 0, 50, 0, 32, 32};
  EXPECT_EQ(link.DataOf(0x40), (std::vector<Bytes>{rp1210, rp1210}));
}

TEST(DataLinkSim, ProtocolConfigurationRecords) {
  SimLink link;
  const ConfigureProtocolExtCan ext{1, 2, 0x0304, 0x0506, 7, 0x0809};
  ConfigureProtocolWords words{};
  // Word i has the value i in both of its bytes, so a byte in the frame tells which word it came
  // from. Byte order is checked by the Ext record, where 0x0304 must go out as 0x04, 0x03.
  for (int i = 0; i < 12; ++i) words.values[i] = static_cast<std::uint16_t>(0x0100 * i + i);
  ASSERT_EQ(ConfigureProtocol(link.handle, 9, &ext), kSuccess);
  ASSERT_EQ(ConfigureProtocol(link.handle, 11, &words), kSuccess);
  const auto frames = link.DataOf(0x80);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0], (Bytes{9, 1, 2, 0x04, 0x03, 0x06, 0x05, 7, 0x09, 0x08}));
  // One byte for the link type and twelve words of two bytes make 25, so the last word fills bytes
  // 23 and 24.
  ASSERT_EQ(frames[1].size(), 25u);
  EXPECT_EQ(frames[1][0], 11);
  EXPECT_EQ(frames[1][23], 11);
  EXPECT_EQ(frames[1][24], 11);
}

// The key callback has no user argument, so its results reach the test through a global, which
// each run must clear first.
testing::Log<Bytes> gKeys;
void OnKeys(FInitKeyRecord* keys) {
  gKeys.Add(Bytes(keys->keys, keys->keys + keys->count));
}

TEST(DataLinkSim, FastInitialisationBytesAndKeys) {
  gKeys.Clear();
  SimLink link;
  // In kind 1 the first byte counts the bytes that follow, so 0xCC lies beyond the count and must
  // not be sent. Kind 2 has no count and sends three bytes, which leaves the 4 behind.
  const std::uint8_t counted[] = {2, 0xAA, 0xBB, 0xCC};
  const std::uint8_t three[] = {1, 2, 3, 4};
  const FInitRecord kind1{1, counted, OnKeys}, kind2{2, three, OnKeys};
  ASSERT_EQ(FInit(link.handle, &kind1), kSuccess);
  // Waiting for the first keys before the second command fixes the order in gKeys, which the check
  // of item 0 depends on.
  ASSERT_TRUE(gKeys.Await(1));
  ASSERT_EQ(FInit(link.handle, &kind2), kSuccess);
  ASSERT_TRUE(gKeys.Await(2));
  EXPECT_EQ(link.DataOf(0x41), (std::vector<Bytes>{{1, 2, 0xAA, 0xBB}, {2, 1, 2, 3}}));
  // The simulator's keys E9 8F arrive last-first.
  EXPECT_EQ(gKeys.Items()[0], (Bytes{0x8F, 0xE9}));
}

}  // namespace
}  // namespace qbx::driver
