// The simulated adapter's mailboxes at work on the vehicle bus: what reaches
// receive mailboxes and in which frame, what transmit mailboxes put onto the
// bus and report, queries, and the delivery rules.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/bus_nodes.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::AckOf;
using testing::AnswerOf;
using testing::Bytes;
using testing::CanLoad;
using testing::ClockedHarness;
using testing::ExtCanLoad;
using testing::Harness;
using testing::Hex;
using testing::J1708Load;
using testing::J1850Load;
using testing::Link1213Load;
using Frames = std::vector<std::string>;

const std::vector<std::uint8_t> kEight{1, 2, 3, 4, 5, 6, 7, 8};

BusMessage Can(std::uint8_t network, std::uint32_t id, bool extended,
               std::vector<std::uint8_t> data) {
  BusMessage m;
  m.network = network;
  m.id = id;
  m.extended = extended;
  m.data = std::move(data);
  return m;
}

BusMessage J1708(std::vector<std::uint8_t> midAndData) {
  BusMessage m;
  m.network = kJ1708Network;
  m.data = std::move(midAndData);
  return m;
}

// An adapter on a manual clock with a recorder on every network it uses.
class Bench {
 public:
  explicit Bench(AdapterConfig config = {}, Framing framing = Framing::kUsb)
      : c_(framing, std::move(config)) {}

  Harness& H() { return c_.h; }
  AdapterEngine& Engine() { return c_.h.Engine(); }
  void Advance(qbx::plat::Millis ms) { c_.Advance(ms); }
  Frames Take() { return c_.h.Take(); }

  void Init(std::uint8_t type, std::uint8_t p3 = 0, std::uint8_t p5 = 0) {
    c_.h.Command(0x01, {type, 0x41, 0x58, p3, 0x00, p5});
    EXPECT_EQ(Take(), Frames{AckOf(0x01)});
  }
  // Sends a load and returns every frame that followed it; the ACK comes first.
  Frames Load(std::uint8_t code, const std::vector<std::uint8_t>& data) {
    c_.h.Command(code, data);
    return Take();
  }
  // A load that must get mailbox `number` and nothing else yet.
  void LoadAs(std::uint8_t code, const std::vector<std::uint8_t>& data, std::uint8_t number) {
    EXPECT_EQ(Load(code, data), Frames{AckOf(code, number)});
  }
  std::shared_ptr<RecordingNode> Recorder(std::uint8_t network) {
    auto node = std::make_shared<RecordingNode>();
    Engine().AttachNode(network, node);
    return node;
  }
  Frames OnBus(BusMessage m) {
    Engine().SendOnBus(std::move(m));
    return Take();
  }

 private:
  ClockedHarness c_;
};

// --- what reaches a receive mailbox, per family ---

struct DeliveryCase {
  const char* name;
  std::uint8_t linkType;
  std::vector<std::uint8_t> load;
  BusMessage message;
  std::string frame;  // 0x04 data bytes, the timer at 250
};

const DeliveryCase kDeliveries[] = {
    {"J1939PassAll", 3, CanLoad{.flagsA = testing::kAllFields}.Receive(),
     Can(3, 0x18FEF100, true, kEight),
     "03 00 FA 00 00 00 C7 F7 88 00 08 00 01 02 03 04 05 06 07 08"},
    {"Can11BitFilterOnChannel2", 7,
     CanLoad{.type = 7, .flagsA = 0xD0, .extended = false, .id = 0x11A, .mask = 0x7FF}.Receive(),
     Can(7, 0x11A, false, {0xAB}), "07 00 23 40 00 00 AB"},
    // The identifier is the MID and the byte after it; the data the rest.
    {"J1708PassAll", 1, J1708Load{.flagsA = testing::kAllFields, .length = 505}.Receive(),
     J1708({0x80, 0x54, 0x11, 0x22}), "01 00 FA 00 00 00 80 54 02 00 11 22"},
    {"J1850", 2, J1850Load{.flagsA = 0xF8, .id = 0x6A10F1, .mask = 0xFFFFFF}.Receive(),
     BusMessage{.network = 2, .id = 0x6A10F1, .data = {0x41, 0x00}},
     "02 00 FA 00 00 00 F1 10 6A 00 02 00 41 00"},
    // Ext: timestamp, identifier and length big-endian.
    {"ExtCanPassAll", 8, ExtCanLoad{.flagsA = testing::kExtAllFields}.Receive(),
     Can(3, 0x18FEF100, true, {0xAA, 0xBB}), "08 00 00 00 00 FA 18 FE F1 00 00 02 AA BB"},
    {"Link13", 13, Link1213Load{.type = 13, .flagsA = testing::kExtAllFields, .width = 8}.Receive(),
     BusMessage{.network = 13, .id = 0x80F110, .data = {0x7E, 0x00}},
     "0D 00 00 00 00 FA 00 80 F1 10 00 02 7E 00"},
    // Only the fields the load enabled.
    {"CanDataOnly", 3, CanLoad{.flagsA = 0x90}.Receive(), Can(3, 0x0CF00400, true, {9, 8, 7}),
     "03 00 09 08 07"},
    {"ExtIdentifierAndLengthOnly", 16, ExtCanLoad{.type = 16, .flagsA = 0x41}.Receive(),
     Can(14, 0x18FEF100, true, {1}), "10 00 18 FE F1 00 00 01"},
    // Never more than the load's length.
    {"CutToTheLoadLength", 3, CanLoad{.flagsA = testing::kAllFields, .length = 2}.Receive(),
     Can(3, 0x18FEF100, true, kEight), "03 00 FA 00 00 00 C7 F7 88 00 02 00 01 02"},
};

class SimMailboxDelivery : public ::testing::TestWithParam<DeliveryCase> {};

TEST_P(SimMailboxDelivery, SendsTheEnabledFieldsInTheFamilyByteOrder) {
  const DeliveryCase& d = GetParam();
  Bench b;
  b.Init(d.linkType);
  b.LoadAs(0x42, d.load, 0);
  b.Advance(250);
  EXPECT_EQ(b.OnBus(d.message), Frames{AnswerOf(0x04, d.frame)});
}

INSTANTIATE_TEST_SUITE_P(Table, SimMailboxDelivery, ::testing::ValuesIn(kDeliveries),
                         [](const auto& info) { return std::string(info.param.name); });

// --- delivery rules ---

TEST(SimMailboxAcceptance, LowestNumberedMatchingMailboxTakesAFrameOnce) {
  Bench b;
  b.Init(3);
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90, .id = 0x18FEF100, .mask = 0x1FFFFFFF}.Receive(), 0);
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90}.Receive(), 1);
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90}.Receive(), 2);
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90, .extended = false}.Receive(), 3);

  EXPECT_EQ(b.OnBus(Can(3, 0x18FEF100, true, {1})), Frames{AnswerOf(0x04, "03 00 01")});
  EXPECT_EQ(b.OnBus(Can(3, 0x18FEE500, true, {2})), Frames{AnswerOf(0x04, "03 01 02")});
  // The frame format must be the mailbox's: an 11-bit frame passes the 29-bit
  // pass-all mailboxes by.
  EXPECT_EQ(b.OnBus(Can(3, 0x18FEF100 & 0x7FF, false, {3})), Frames{AnswerOf(0x04, "03 03 03")});

  // As a fault only: every matching mailbox.
  b.Engine().SetBusFaults({.deliverToEveryMatch = true});
  EXPECT_EQ(
      b.OnBus(Can(3, 0x18FEF100, true, {4})),
      (Frames{AnswerOf(0x04, "03 00 04"), AnswerOf(0x04, "03 01 04"), AnswerOf(0x04, "03 02 04")}));
}

TEST(SimMailboxAcceptance, AMatchingMailboxThatDeliversNothingStillTakesTheFrame) {
  Bench b;
  b.Init(1);
  // Mailbox 0 keeps messages of MID 0x80 for queries only.
  b.LoadAs(0x42, J1708Load{.flagsA = 0x00, .id0 = 0x80, .mask0 = 0xFF}.Receive(), 0);
  b.LoadAs(0x42, J1708Load{.flagsA = 0x90}.Receive(), 1);
  EXPECT_EQ(b.OnBus(J1708({0x80, 0x54, 0x01})), Frames{});
  EXPECT_EQ(b.OnBus(J1708({0x81, 0x54, 0x01})), Frames{AnswerOf(0x04, "01 01 01")});
  // The first byte after the MID is matched by the second mask byte.
  b.LoadAs(0x42, J1708Load{.flagsA = 0x90, .id1 = 0xC2, .mask1 = 0xFF}.Receive(), 2);
  b.H().Command(0x06, {1, 1});
  EXPECT_EQ(b.Take(), Frames{AckOf(0x06)});
  EXPECT_EQ(b.OnBus(J1708({0x81, 0xC2, 0x05})), Frames{AnswerOf(0x04, "01 02 05")});
  EXPECT_EQ(b.OnBus(J1708({0x81, 0xC3, 0x05})), Frames{});
}

TEST(SimMailboxAcceptance, EachLinkTypeOfAChannelTakesTheFrameOnce) {
  // Types 3 and 8 are two views of CAN channel 1.
  Bench b;
  b.Init(3);
  b.Init(8);
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90}.Receive(), 0);
  b.LoadAs(0x42, ExtCanLoad{.flagsA = 0x80}.Receive(), 0);
  EXPECT_EQ(b.OnBus(Can(3, 0x18FEF100, true, {7})),
            (Frames{AnswerOf(0x04, "03 00 07"), AnswerOf(0x04, "08 00 07")}));
  // J1708 types 1 and 11 are networks of their own.
  b.Init(11);
  b.LoadAs(0x42, J1708Load{.type = 11, .flagsA = 0x90}.Receive(), 0);
  EXPECT_EQ(b.OnBus(J1708({0x80, 0x01, 0x02})), Frames{});
  BusMessage on11 = J1708({0x80, 0x01, 0x02});
  on11.network = 11;
  EXPECT_EQ(b.OnBus(on11), Frames{AnswerOf(0x04, "0B 00 02")});
}

TEST(SimMailboxAcceptance, LinksThatAreNotUpHearNothing) {
  Bench b;
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90}.Receive(), 0);
  EXPECT_EQ(b.OnBus(Can(3, 1, true, {1})), Frames{}) << "never initialised";
  b.Init(3, 0, 0x10);  // keeps the receive mailbox
  EXPECT_EQ(b.OnBus(Can(3, 1, true, {2})), Frames{AnswerOf(0x04, "03 00 02")});
  b.H().Command(0x72, {3});
  EXPECT_EQ(b.Take(), Frames{AckOf(0x72)});
  EXPECT_EQ(b.OnBus(Can(3, 1, true, {3})), Frames{}) << "disabled";
  b.H().Command(0x71, {3});  // nothing stored: stays disabled
  EXPECT_EQ(b.Take(), Frames{AckOf(0x71)});
  EXPECT_EQ(b.OnBus(Can(3, 1, true, {4})), Frames{});
}

TEST(SimMailboxAcceptance, TheAdapterDoesNotReceiveItsOwnTransmissions) {
  Bench b;
  auto recorder = b.Recorder(3);
  b.Init(3);
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90}.Receive(), 0);
  const Frames sent = b.Load(
      0x43, CanLoad{.flagsA = testing::kReportEach, .id = 0x18FEF1F9, .length = 1, .data = {0x42}}
                .Transmit());
  EXPECT_EQ(sent, (Frames{AckOf(0x43, 0), AnswerOf(0x22, "03 00 00 00 00 00")}));
  ASSERT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(recorder->Messages()[0].sender, VehicleBus::kAdapterSender);
}

// --- transmit mailboxes ---

TEST(SimMailboxTransmit, OneShotTransmitsAtLoadReportsAndIsFreed) {
  Bench b;
  auto recorder = b.Recorder(3);
  b.Init(3);
  b.Advance(40);
  // The RP1210 request for PGN 0xFEEC from 0xF9 to 0x17, with a completion callback.
  CanLoad request{.flagsA = testing::kReportEach | testing::kReportRelease,
                  .id = 0x18EA17F9,
                  .extra = 0x17,
                  .length = 3,
                  .data = {0xEC, 0xFE, 0x00}};
  EXPECT_EQ(b.Load(0x43, request.Transmit()),
            (Frames{AckOf(0x43, 0), AnswerOf(0x22, "03 00 28 00 00 00"), AnswerOf(0x21, "03 00")}));
  EXPECT_EQ(b.Engine().MailboxesInUse(3, true), 0);
  const auto messages = recorder->Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].id, 0x18EA17F9u);
  EXPECT_TRUE(messages[0].extended);
  EXPECT_EQ(Hex(messages[0].data), "EC FE 00");
  EXPECT_EQ(messages[0].timestamp, 40u);

  // Without the report bits it only transmits, and the number is free again.
  request.flagsA = 0;
  EXPECT_EQ(b.Load(0x43, request.Transmit()), Frames{AckOf(0x43, 0)});
  EXPECT_EQ(recorder->Count(), 2u);
  EXPECT_EQ(b.Engine().MailboxesInUse(3, true), 0);
}

TEST(SimMailboxTransmit, StandingMailboxTransmitsOncePerUpdateThatAsks) {
  Bench b;
  auto recorder = b.Recorder(1);
  b.Init(1);
  b.LoadAs(0x43,
           J1708Load{.flagsA = testing::kStanding | testing::kReportEach,
                     .id0 = 3,
                     .id1 = 0x80,
                     .id2 = 0x00,
                     .length = 0}
               .Transmit(),
           0);
  EXPECT_EQ(recorder->Count(), 0u) << "a standing mailbox waits to be asked";

  // Flags 0x41 (+0x20 length, +0x02 identifier): new data and "transmit now".
  b.H().Command(0x49, Bytes("01 00 63 03 AC C2 00 02 00 11 22"));
  EXPECT_EQ(b.Take(), (Frames{AckOf(0x49), AnswerOf(0x22, "01 00 00 00 00 00")}));
  b.Advance(5);
  // The asynchronous form gets no ACK but transmits all the same.
  b.H().Command(0x49, Bytes("01 00 40"), kTypeAck);
  EXPECT_EQ(b.Take(), Frames{AnswerOf(0x22, "01 00 05 00 00 00")});
  EXPECT_EQ(b.Engine().MailboxesInUse(1, true), 1);

  const auto messages = recorder->Messages();
  ASSERT_EQ(messages.size(), 2u);
  for (const auto& m : messages) {
    EXPECT_EQ(m.priority, 3);
    EXPECT_EQ(Hex(m.data), "AC C2 11 22");  // MID, first byte, data
  }
}

TEST(SimMailboxTransmit, TimingADelaysBSpacesAndCCountsTheTransmissions) {
  Bench b;
  auto recorder = b.Recorder(3);
  b.Init(3);
  const CanLoad load{.flagsA = testing::kReportEach | testing::kReportRelease,
                     .id = 0x0CF00400,
                     .length = 1,
                     .timing = {50, 20, 3},
                     .data = {0x01}};
  EXPECT_EQ(b.Load(0x43, load.Transmit()), Frames{AckOf(0x43, 0)});
  b.Advance(49);
  EXPECT_EQ(b.Take(), Frames{});
  b.Advance(1);
  EXPECT_EQ(b.Take(), Frames{AnswerOf(0x22, "03 00 32 00 00 00")});
  b.Advance(20);
  EXPECT_EQ(b.Take(), Frames{AnswerOf(0x22, "03 00 46 00 00 00")});
  b.Advance(20);
  EXPECT_EQ(b.Take(), (Frames{AnswerOf(0x22, "03 00 5A 00 00 00"), AnswerOf(0x21, "03 00")}));
  EXPECT_EQ(recorder->Count(), 3u);
  EXPECT_EQ(b.Engine().MailboxesInUse(3, true), 0);
}

TEST(SimMailboxTransmit, UnloadEndsATransmissionThatIsStillDue) {
  Bench b;
  auto recorder = b.Recorder(3);
  b.Init(3);
  EXPECT_EQ(
      b.Load(
          0x43,
          CanLoad{.flagsA = testing::kReportEach, .length = 1, .timing = {100, 1, 1}, .data = {1}}
              .Transmit()),
      Frames{AckOf(0x43, 0)});
  b.Advance(50);
  b.H().Command(0x07, {3, 0});
  EXPECT_EQ(b.Take(), Frames{AckOf(0x07)});
  // A new load takes the number; the old one's transmission must not fire for it.
  b.LoadAs(0x43, CanLoad{.flagsA = testing::kStanding, .length = 1, .data = {2}}.Transmit(), 0);
  b.Advance(100);
  EXPECT_EQ(b.Take(), Frames{});
  EXPECT_EQ(recorder->Count(), 0u);
}

TEST(SimMailboxTransmit, DataInTheAdapterBufferIsSentFromThere) {
  Bench b;
  auto recorder = b.Recorder(1);
  b.Init(1);
  b.H().Command(0x0A, Bytes("E1 1A 03 00 31 32 33"));  // 3 bytes at 6881
  EXPECT_EQ(b.Take(), Frames{AckOf(0x0A)});
  J1708Load load{
      .id0 = 8, .id1 = 0xAC, .id2 = 0xC0, .offset = 6881, .length = 3, .dataInBuffer = true};
  EXPECT_EQ(b.Load(0x43, load.Transmit()), Frames{AckOf(0x43, 0)});
  ASSERT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(Hex(recorder->Messages()[0].data), "AC C0 31 32 33");
}

TEST(SimMailboxTransmit, ExtTransmitCompleteCarriesABigEndianTimestamp) {
  Bench b;
  auto recorder = b.Recorder(3);
  b.Init(8);
  b.Advance(0x1234);
  const ExtCanLoad load{.flagsA = testing::kExtReportEach | testing::kReportRelease,
                        .width = 11,
                        .id = 0x7E0,
                        .length = 2,
                        .timing = {0, 0, 1},
                        .data = {0x3E, 0x00}};
  EXPECT_EQ(b.Load(0x43, load.Transmit()),
            (Frames{AckOf(0x43, 0), AnswerOf(0x22, "08 00 00 00 12 34"), AnswerOf(0x21, "08 00")}));
  ASSERT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(recorder->Messages()[0].id, 0x7E0u);
  EXPECT_FALSE(recorder->Messages()[0].extended);
}

TEST(SimMailboxTransmit, Link1213StandingMailboxTakesExtUpdates) {
  Bench b;
  auto recorder = b.Recorder(13);
  b.Init(13);
  b.LoadAs(
      0x43,
      Link1213Load{.type = 13, .flagsA = testing::kStanding | testing::kExtReportEach, .length = 0}
          .Transmit(),
      0);
  b.Advance(0x0102);
  // 16-bit flags 0x0063: 12/13 byte, width and identifier; length; data; now.
  b.H().Command(0x49, Bytes("0D 00 63 00 44 08 10 F1 80 00 02 00 3E 01"));
  EXPECT_EQ(b.Take(), (Frames{AckOf(0x49), AnswerOf(0x22, "0D 00 00 00 01 02")}));
  ASSERT_EQ(recorder->Count(), 1u);
  EXPECT_EQ(recorder->Messages()[0].id, 0x80F110u);
  EXPECT_EQ(Hex(recorder->Messages()[0].data), "3E 01");
  EXPECT_EQ(b.Engine().MailboxState(13, true, 0)->byte1213, 0x44);
}

TEST(SimMailboxTransmit, PacedExtTransmitLoadsAckWithinTheDriversAllowance) {
  // The driver waits its response time-out plus a tenth of the frame's count
  // (Ext CAN) or of the length (12/13) in ms.
  AdapterConfig config;
  config.paceExtTransmitLoads = true;
  Bench b(config);
  b.Init(9);
  b.Init(12);
  b.H().Command(0x43,
                ExtCanLoad{.type = 9, .flagsA = testing::kStanding, .length = 100}.Transmit());
  b.H().Command(0x43, Link1213Load{.flagsA = testing::kStanding,
                                   .length = 200,
                                   .data = std::vector<std::uint8_t>(200)}
                          .Transmit());
  EXPECT_EQ(b.Take(), Frames{});
  b.Advance(12);
  EXPECT_EQ(b.Take(), Frames{});
  b.Advance(1);  // 133 bytes with the checksum: 13 ms
  EXPECT_EQ(b.Take(), Frames{AckOf(0x43, 0)});
  b.Advance(7);
  EXPECT_EQ(b.Take(), Frames{AckOf(0x43, 0)});
}

TEST(SimMailboxTransmit, ATransmissionThatCannotGoOutNamesTheMailboxInALinkEvent) {
  Bench b;
  auto recorder = b.Recorder(3);
  const CanLoad oneShot{
      .flagsA = testing::kReportEach | testing::kReportRelease, .length = 1, .data = {1}};
  // No data link yet.
  EXPECT_EQ(b.Load(0x43, oneShot.Transmit()),
            (Frames{AckOf(0x43, 0), AnswerOf(0x01, "03 06 00"), AnswerOf(0x21, "03 00")}));
  b.Init(3);
  b.Engine().SetBusFaults({.failTransmissions = 1, .failureEventCode = 7});
  EXPECT_EQ(b.Load(0x43, oneShot.Transmit()),
            (Frames{AckOf(0x43, 0), AnswerOf(0x01, "03 07 00"), AnswerOf(0x21, "03 00")}));
  EXPECT_EQ(recorder->Count(), 0u);
  EXPECT_EQ(b.Load(0x43, oneShot.Transmit()),
            (Frames{AckOf(0x43, 0), AnswerOf(0x22, "03 00 00 00 00 00"), AnswerOf(0x21, "03 00")}));
  EXPECT_EQ(recorder->Count(), 1u);
  // Ext types name the mailbox with a fourth byte.
  b.Init(13);
  b.Engine().SetBusFaults({.failTransmissions = 1});
  EXPECT_EQ(b.Load(0x43, Link1213Load{.type = 13, .length = 1, .data = {1}}.Transmit()),
            (Frames{AckOf(0x43, 0), AnswerOf(0x01, "0D 06 00 00")}));
}

// --- queries ---

TEST(SimMailboxQuery, AnswersWithTheLastMessageInTheFieldsAsked) {
  Bench b;
  b.Init(1);
  b.LoadAs(0x42, J1708Load{.flagsA = 0x00, .offset = 6375, .length = 505}.Receive(), 0);
  b.Advance(16);
  EXPECT_EQ(b.OnBus(J1708({0x80, 0x54, 0x11, 0x22})), Frames{});
  b.H().Command(0x04, {1, 0, 0xA7});
  EXPECT_EQ(b.Take(),
            (Frames{AckOf(0x04), AnswerOf(0x0C, "01 00 10 00 00 00 80 54 E7 18 02 00 11 22")}));
  b.H().Command(0x04, {1, 0, 0x01});
  EXPECT_EQ(b.Take(), (Frames{AckOf(0x04), AnswerOf(0x0C, "01 00 11 22")}));
  // A number not loaded: acknowledged, never answered.
  b.H().Command(0x04, {1, 5, 0x01});
  EXPECT_EQ(b.Take(), Frames{AckOf(0x04)});
  EXPECT_EQ(b.Engine().UnknownMailboxCommands(), 1);
}

TEST(SimMailboxQuery, NoDataFrameGoesOutWhileTheQueryIsUnanswered) {
  Bench b;
  b.Init(2);
  b.LoadAs(0x42, J1850Load{.flagsA = 0x90}.Receive(), 0);
  b.Engine().AddDeviation({.code = 0x04, .kind = DeviationKind::kLateAnswer, .delay = 100});
  b.H().Command(0x04, {2, 0, 0x01});
  EXPECT_EQ(b.Take(), Frames{AckOf(0x04)});
  EXPECT_EQ(b.OnBus(BusMessage{.network = 2, .id = 1, .data = {0x33}}), Frames{});
  b.Advance(100);
  EXPECT_EQ(b.Take(), (Frames{AnswerOf(0x0C, "02 00"), AnswerOf(0x04, "02 00 33")}));
  EXPECT_EQ(b.OnBus(BusMessage{.network = 2, .id = 1, .data = {0x34}}),
            Frames{AnswerOf(0x04, "02 00 34")});
}

TEST(SimMailboxQuery, StandardCanQueriesAreNotAnsweredAndHoldDataForTheDriversTimeOut) {
  Bench b;
  b.Init(3);
  b.LoadAs(0x42, CanLoad{.flagsA = 0x90}.Receive(), 0);
  b.H().Command(0x04, {3, 0, 0x25});
  EXPECT_EQ(b.Take(), Frames{AckOf(0x04)});
  EXPECT_EQ(b.OnBus(Can(3, 1, true, {0x44})), Frames{});
  b.Advance(b.Engine().Config().canQueryHold);
  EXPECT_EQ(b.Take(), Frames{AnswerOf(0x04, "03 00 44")});
}

// --- updates of receive mailboxes ---

TEST(SimMailboxUpdates, ReceiveUpdatesChangeWhatMatches) {
  Bench b;
  b.Init(7);
  b.LoadAs(
      0x42,
      CanLoad{.type = 7, .flagsA = 0x90, .extended = false, .id = 0x100, .mask = 0x7FF}.Receive(),
      0);
  EXPECT_EQ(b.OnBus(Can(7, 0x200, false, {1})), Frames{});
  // Identifier 0x200 (shifted by 21, big-endian), asynchronous: no ACK.
  b.H().Command(0x48, Bytes("07 00 02 40 00 00 00"), kTypeAck);
  EXPECT_EQ(b.Take(), Frames{});
  EXPECT_EQ(b.OnBus(Can(7, 0x200, false, {2})), Frames{AnswerOf(0x04, "07 00 02")});
  EXPECT_EQ(b.Engine().MailboxState(7, false, 0)->id, 0x200u);
  // A truncated update is refused and changes nothing.
  b.H().Command(0x48, Bytes("07 00 02 40 00"));
  EXPECT_EQ(b.Take(), Frames{AckOf(0x48, kNakMalformed)});
  EXPECT_EQ(b.Engine().MailboxState(7, false, 0)->id, 0x200u);
}

}  // namespace
}  // namespace qbx::sim
