// Data links as the simulated adapter keeps them: initialisation and its
// effect on mailboxes, store/restore, protocol and transport configuration,
// fast initialisation answers, and the events the adapter raises.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/adapter_engine.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::AckOf;
using testing::AnswerOf;
using testing::Bytes;
using testing::ClockedHarness;
using testing::Harness;
using Frames = std::vector<std::string>;

TEST(SimDataLink, KeepsParametersStoresAndRestoresThem) {
  Harness h(Framing::kUsb);
  h.Command(0x01, Bytes("07 41 58 03 00 00"));
  h.Command(0x70, {7});
  h.Command(0x01, Bytes("07 40 14 00 00 00"));
  EXPECT_EQ(h.Take(), (Frames{AckOf(0x01), AckOf(0x70), AckOf(0x01)}));
  DataLinkInfo link = h.Engine().DataLinkState(7);
  EXPECT_TRUE(link.initialised);
  EXPECT_EQ(testing::Hex({link.params.begin(), link.params.end()}), "40 14 00 00 00");
  EXPECT_FALSE(link.transportMode) << "parameter byte 3 = 0 ends transport mode";

  h.Command(0x72, {7});
  h.Command(0x71, {7});
  EXPECT_EQ(h.Take(), (Frames{AckOf(0x72), AckOf(0x71)}));
  link = h.Engine().DataLinkState(7);
  EXPECT_TRUE(link.initialised);
  EXPECT_EQ(testing::Hex({link.params.begin(), link.params.end()}), "41 58 03 00 00");
  EXPECT_TRUE(link.transportMode);
}

TEST(SimDataLink, TransportModeComesWithParameterByte3On3OnCanAndAlwaysOnExtCan) {
  const struct {
    std::string init;
    bool transport;
  } cases[] = {
      {"03 41 58 03 00 00", true},
      {"0E 41 58 02 00 00", false},
      {"08 41 58 00 00 00", true},
      {"01 41 58 03 00 00", false},  // J1708 has no transport mode
  };
  Harness h(Framing::kUsb);
  for (const auto& c : cases) {
    const auto data = Bytes(c.init);
    h.Command(0x01, data);
    h.Take();
    EXPECT_EQ(h.Engine().DataLinkState(data[0]).transportMode, c.transport) << c.init;
  }
}

TEST(SimDataLink, RecordsProtocolAndTransportConfiguration) {
  Harness h(Framing::kSerial);
  // The RP1210 J1939 fast transport record: 100, 0, 0, 6, 1000, 125, 0, 50, 50, 32, 32.
  h.Command(0x40, Bytes("03 64 00 00 00 00 00 06 00 E8 03 7D 00 00 00 32 00 32 00 20 20"));
  h.Command(0x80, Bytes("08 01 02 03 00 04 00 05 06 00"));
  EXPECT_EQ(h.Take(), (Frames{AckOf(0x40), AckOf(0x80)}));
  const auto transport = h.Engine().DataLinkState(3).transportProtocol;
  ASSERT_TRUE(transport.has_value());
  EXPECT_EQ(transport->values, (std::array<std::uint16_t, 9>{100, 0, 0, 6, 1000, 125, 0, 50, 50}));
  EXPECT_EQ(transport->byteA, 32);
  EXPECT_EQ(transport->byteB, 32);
  EXPECT_EQ(testing::Hex(h.Engine().DataLinkState(8).protocolConfig), "01 02 03 00 04 00 05 06 00");
}

// --- initialisation ends mailboxes unless kept ---

struct InitCase {
  const char* name;
  std::uint8_t initType;
  std::uint8_t keep;
  // Mailboxes left in use afterwards: CAN 3 rx/tx, Ext CAN 8 rx, J1708 11 rx, CAN 7 rx.
  int can3Rx, can3Tx, ext8Rx, j1708Rx, can7Rx;
};

class SimDataLinkInit : public ::testing::TestWithParam<InitCase> {};

TEST_P(SimDataLinkInit, EndsTheMailboxesOfItsTablesUnlessKept) {
  const InitCase& c = GetParam();
  Harness h(Framing::kUsb);
  h.Command(0x42, testing::CanLoad{}.Receive());
  h.Command(0x43, testing::CanLoad{.flagsA = testing::kStanding}.Transmit());
  h.Command(0x42, testing::ExtCanLoad{}.Receive());
  h.Command(0x42, testing::J1708Load{.type = 11}.Receive());
  h.Command(0x42, testing::CanLoad{.type = 7}.Receive());
  h.Command(0x01, {c.initType, 0x41, 0x58, 0x00, 0x00, c.keep});
  h.Take();
  const AdapterEngine& e = h.Engine();
  EXPECT_EQ(e.MailboxesInUse(3, false), c.can3Rx);
  EXPECT_EQ(e.MailboxesInUse(3, true), c.can3Tx);
  EXPECT_EQ(e.MailboxesInUse(8, false), c.ext8Rx);
  EXPECT_EQ(e.MailboxesInUse(11, false), c.j1708Rx);
  EXPECT_EQ(e.MailboxesInUse(7, false), c.can7Rx);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimDataLinkInit,
    ::testing::Values(InitCase{"CanEndsBoth", 3, 0x00, 0, 0, 1, 1, 1},
                      InitCase{"KeepReceive", 3, 0x10, 1, 0, 1, 1, 1},
                      InitCase{"KeepTransmit", 3, 0x20, 0, 1, 1, 1, 1},
                      InitCase{"KeepBoth", 3, 0x30, 1, 1, 1, 1, 1},
                      // The driver clears the channel's standard tables too.
                      InitCase{"ExtCanEndsTheChannel", 8, 0x00, 0, 0, 0, 1, 1},
                      // 1 and 11 share one pool.
                      InitCase{"J1708EndsTheSharedPool", 1, 0x00, 1, 1, 1, 0, 1},
                      InitCase{"OtherChannelUntouched", 14, 0x00, 1, 1, 1, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// --- fast initialisation ---

struct FastInitCase {
  const char* name;
  std::string command;
  Frames reply;
};

class SimFastInit : public ::testing::TestWithParam<std::tuple<FastInitCase, Framing>> {};

TEST_P(SimFastInit, AnswersKeysAfterTheAck) {
  const auto& [c, framing] = GetParam();
  Harness h(framing);
  h.Command(0x41, Bytes(c.command));
  EXPECT_EQ(h.Take(), c.reply);
}

const FastInitCase kFastInits[] = {
    {"CountedBytes", "01 02 AA BB", {AckOf(0x41), AnswerOf(0x41, "01 04 E9 8F")}},
    {"ThreeBytesKind2", "02 81 13 F1", {AckOf(0x41), AnswerOf(0x41, "02 04 E9 8F")}},
    {"ThreeBytesKind3", "03 C1 33 F1", {AckOf(0x41), AnswerOf(0x41, "03 04 E9 8F")}},
    {"UnknownKind", "04 00 00 00", {AckOf(0x41, kNakOutOfRange)}},
    {"CountedBytesMissing", "01 03 AA BB", {AckOf(0x41, kNakMalformed)}},
    {"Kind2Short", "02 81 13", {AckOf(0x41, kNakMalformed)}},
};

INSTANTIATE_TEST_SUITE_P(Table, SimFastInit,
                         ::testing::Combine(::testing::ValuesIn(kFastInits),
                                            ::testing::Values(Framing::kUsb, Framing::kSerial)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Framing::kUsb ? "Usb" : "Serial");
                         });

TEST(SimFastInitKeys, ComeAsConfiguredAndAfterTheirDelay) {
  AdapterConfig config;
  config.fastInitKeys = {0x01, 0x02, 0x03, 0x04};
  config.fastInitStatus = 3;
  config.fastInitDelay = 300;
  ClockedHarness c(Framing::kUsb, config);
  c.h.Command(0x41, Bytes("01 01 33"));
  EXPECT_EQ(c.h.Take(), Frames{AckOf(0x41)});
  c.Advance(299);
  EXPECT_EQ(c.h.Take(), Frames{});
  c.Advance(1);
  EXPECT_EQ(c.h.Take(), Frames{AnswerOf(0x41, "01 03 01 02 03 04")});

  c.h.Engine().UpdateConfig([](AdapterConfig& a) { a.fastInitKeys.clear(); });
  c.h.Command(0x41, Bytes("01 01 33"));
  c.Advance(1000);
  EXPECT_EQ(c.h.Take(), Frames{AckOf(0x41)});
}

// --- events ---

TEST(SimEvents, LinkEventsNameExtRecordsOnEveryTransport) {
  for (const Framing framing : {Framing::kUsb, Framing::kSerial}) {
    Harness h(framing);
    h.Engine().EmitLinkEvent(3, 6, 2);
    h.Engine().EmitLinkEvent(1, 2);
    h.Engine().EmitLinkEvent(9, 7, 4);
    h.Engine().EmitLinkEvent(12, 1);
    h.Engine().EmitChannelEvent(0x05, 0x01020304);
    EXPECT_EQ(h.Take(), (Frames{AnswerOf(0x01, "03 06 02"), AnswerOf(0x01, "01 02 00"),
                                AnswerOf(0x01, "09 07 04 00"), AnswerOf(0x01, "0C 01"),
                                AnswerOf(0x44, "05 01 02 03 04")}));
    // On the wire an Ext event naming a record is longer than 7 bytes, one
    // that names none is not, whichever length rule the reader applies.
    const auto wires = h.Engine().Sent();
    ASSERT_EQ(wires.size(), 5u);
    EXPECT_GT(wires[2].size(), 7u);
    EXPECT_LE(wires[3].size(), 7u);
  }
}

}  // namespace
}  // namespace qbx::sim
