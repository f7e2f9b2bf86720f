// J1939 transport sessions on the simulated bus: the adapter's transmit kinds
// 2 and 4, its transport receive mailboxes, and the scripted nodes that send
// and receive multi-packet messages. Time runs on a manual clock.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "load_frames.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/bus_nodes.h"
#include "qbx/sim/j1939_transport.h"
#include "qbx/sim/vehicle_file.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::AckOf;
using testing::AnswerOf;
using testing::CanLoad;
using testing::ClockedHarness;
using testing::Hex;
using Frames = std::vector<std::string>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAdapter = 0xF9;  // the address the library claimed
constexpr std::uint8_t kNode = 0x21;

Bytes Counting(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

bool IsTp(const BusMessage& m) {
  const std::uint32_t pf = (m.id >> 16) & 0xFF;
  return m.extended && (pf == 0xEC || pf == 0xEB);
}
bool IsDt(const BusMessage& m) {
  return IsTp(m) && ((m.id >> 16) & 0xFF) == 0xEB;
}

// A TP frame as "<identifier> <data>", e.g. "18ECFFF9 20 14 00 03 FF CA FE 00".
std::string Tp(const BusMessage& m) {
  char id[16];
  std::snprintf(id, sizeof id, "%08X ", static_cast<unsigned>(m.id));
  return id + Hex(m.data);
}
std::vector<std::string> Tp(const std::vector<BusMessage>& frames) {
  std::vector<std::string> out;
  for (const auto& m : frames) out.push_back(Tp(m));
  return out;
}

// The fast-transport record (0x40) of channel 1 as the driver sends the
// library's values, with value 2 (BAM gap in ms, 0: the fastest) and bytes A
// and B chosen.
Bytes TransportRecord(std::uint16_t gapMs, std::uint8_t a, std::uint8_t b) {
  Bytes d{3};
  for (std::uint16_t v : {100, static_cast<int>(gapMs), 0, 6, 1000, 125, 0, 50, 50}) {
    testing::PutLe16(d, v);
  }
  d.push_back(a);
  d.push_back(b);
  return d;
}

std::string TransmitComplete(std::uint8_t number, std::uint32_t timestamp) {
  Bytes d{3, number};
  testing::PutLe32(d, timestamp);
  return AnswerOf(0x22, d);
}

std::string LinkEvent(std::uint8_t code, std::uint8_t number, std::uint8_t reason) {
  return AnswerOf(0x01, Bytes{3, code, number, reason});
}

// A 0x04 frame of a receive mailbox loaded with every field.
std::string MailboxData(std::uint8_t number, std::uint32_t timestamp, std::uint32_t id,
                        const Bytes& data) {
  Bytes d{3, number};
  testing::PutLe32(d, timestamp);
  testing::PutBe32(d, id << 3);
  testing::PutLe16(d, static_cast<std::uint16_t>(data.size()));
  d.insert(d.end(), data.begin(), data.end());
  return AnswerOf(0x04, d);
}

// The library's one-shot transport load: BAM (kind 2) or connection mode
// (kind 4) to `to`, reporting each transmission and the release.
Bytes TransportSend(std::uint8_t kind, std::uint32_t pgn, std::uint8_t to, const Bytes& data) {
  return CanLoad{.flagsA = testing::kReportEach | testing::kReportRelease,
                 .kind = kind,
                 .id = j1939::Identifier(6, pgn, kAdapter, to),
                 .extra = to,
                 .offset = 4589,
                 .length = static_cast<std::uint16_t>(data.size()),
                 .data = data}
      .Transmit();
}

// Receive mailboxes as the library loads them after a claim of kAdapter:
// 0 pass-all single frames, 1 BAM, 2 connection mode to kAdapter.
const Bytes kPassAll = CanLoad{.flagsA = testing::kAllFields}.Receive();
const Bytes kBamMailbox =
    CanLoad{.flagsA = testing::kAllFields, .kind = 2, .offset = 1017, .length = 1785}.Receive();
const Bytes kConnectionMailbox =
    CanLoad{
        .flagsA = testing::kAllFields, .kind = 4, .extra = kAdapter, .offset = 2803, .length = 1785}
        .Receive();

// An adapter on a manual clock with J1939 channel 1 initialised (in transport
// mode unless told otherwise).
class Channel {
 public:
  explicit Channel(std::uint8_t optionByte = 0x03) {
    Command(0x01, {3, 0x41, 0x58, optionByte, 0x00, 0x00});
    EXPECT_EQ(Take(), Frames{AckOf(0x01)});
  }
  AdapterEngine& Engine() { return c_.h.Engine(); }
  void Command(std::uint8_t code, const Bytes& data) { c_.h.Command(code, data); }
  Frames Take() { return c_.h.Take(); }
  void Advance(qbx::plat::Millis ms) { c_.Advance(ms); }
  void Expect(std::uint8_t code, const Bytes& data, Frames frames) {
    Command(code, data);
    EXPECT_EQ(Take(), frames);
  }
  // Moves the clock in steps, so that paced work runs at its own time, and
  // returns what the adapter sent meanwhile.
  Frames Run(qbx::plat::Millis total, qbx::plat::Millis step = 10) {
    Frames all;
    for (qbx::plat::Millis t = 0; t < total; t += step) {
      Advance(step);
      for (auto& f : Take()) all.push_back(std::move(f));
    }
    return all;
  }
  std::shared_ptr<RecordingNode> Recorder(RecordingNode::Config config = {}) {
    auto node = std::make_shared<RecordingNode>(config);
    AttachNow(node);
    return node;
  }
  template <typename Node>
  std::shared_ptr<Node> Attach(typename Node::Config config) {
    auto node = std::make_shared<Node>(std::move(config));
    AttachNow(node);
    return node;
  }
  // Attaches a node and lets what it does at once happen before time moves.
  void AttachNow(std::shared_ptr<BusNode> node, std::uint8_t linkType = 3) {
    EXPECT_GT(Engine().AttachNode(linkType, std::move(node)), 0);
    EXPECT_TRUE(Engine().AwaitIdle());
  }
  // TP frames on the bus since the last call, every sender's.
  std::vector<BusMessage> TpFrames() {
    const auto log = Engine().BusLog();
    std::vector<BusMessage> out;
    for (std::size_t i = seen_; i < log.size(); ++i) {
      if (IsTp(log[i])) out.push_back(log[i]);
    }
    seen_ = log.size();
    return out;
  }

 private:
  ClockedHarness c_;
  std::size_t seen_ = 0;
};

// A node that sends one message at once and nothing more.
PeriodicJ1939Node::Config OneMessage(std::uint32_t pgn, std::uint8_t to, Bytes data) {
  return PeriodicJ1939Node::Config{.pgn = pgn,
                                   .source = kNode,
                                   .priority = 6,
                                   .destination = to,
                                   .data = std::move(data),
                                   .period = 3600000,
                                   .firstDelay = 0};
}

// --- segmentation and reassembly ---

struct SizeCase {
  std::size_t size;
  std::size_t packets;
  std::size_t padding;  // 0xFF bytes at the end of the last packet
};
const SizeCase kSizes[] = {{9, 2, 5}, {14, 2, 0}, {15, 3, 6}, {1785, 255, 0}};

class SimTransportSizes : public ::testing::TestWithParam<std::tuple<SizeCase, bool>> {
 protected:
  SizeCase Size() const { return std::get<0>(GetParam()); }
  bool Broadcast() const { return std::get<1>(GetParam()); }
  std::uint32_t Pgn() const { return Broadcast() ? 0xFECA : 0xEF00; }
};

TEST_P(SimTransportSizes, TheAdapterSegmentsAndANodePutsItBackTogether) {
  const SizeCase c = Size();
  Channel ch;
  ch.Expect(0x40, TransportRecord(0, 32, 32), Frames{AckOf(0x40)});  // BAM frames 50 ms apart
  auto recorder = ch.Recorder({.address = kNode});
  const Bytes data = Counting(c.size);
  ch.Command(0x43, TransportSend(Broadcast() ? 2 : 4, Pgn(), Broadcast() ? 0xFF : kNode, data));
  Frames got = ch.Take();
  const Frames later = ch.Run(static_cast<qbx::plat::Millis>(c.packets) * 50 + 50, 50);
  got.insert(got.end(), later.begin(), later.end());
  const std::uint32_t done = Broadcast() ? static_cast<std::uint32_t>(c.packets) * 50 : 0;
  EXPECT_EQ(got, (Frames{AckOf(0x43, 0), TransmitComplete(0, done), AnswerOf(0x21, "03 00")}));

  // Sequence numbers from 1, seven bytes each, the last packet padded.
  Bytes carried;
  std::size_t sequence = 0;
  for (const BusMessage& m : ch.TpFrames()) {
    if (!IsDt(m) || m.sender != VehicleBus::kAdapterSender) continue;
    ASSERT_EQ(m.data.size(), 8u);
    EXPECT_EQ(m.data[0], ++sequence);
    carried.insert(carried.end(), m.data.begin() + 1, m.data.end());
  }
  EXPECT_EQ(sequence, c.packets);
  ASSERT_EQ(carried.size(), c.packets * 7);
  EXPECT_EQ(Bytes(carried.begin(), carried.begin() + static_cast<long>(c.size)), data);
  EXPECT_EQ(Bytes(carried.begin() + static_cast<long>(c.size), carried.end()),
            Bytes(c.padding, 0xFF));

  const auto whole = recorder->Reassembled();
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].data, data);
  EXPECT_EQ(whole[0].transportKind, Broadcast() ? 2 : 4);
  EXPECT_EQ(whole[0].destination, Broadcast() ? 0xFF : kNode);
  EXPECT_EQ(j1939::PgnOf(whole[0].id), Pgn());
  EXPECT_EQ(j1939::SourceOf(whole[0].id), kAdapter);
}

TEST_P(SimTransportSizes, ANodeSegmentsAndTheAdapterDeliversTheWholeMessage) {
  const SizeCase c = Size();
  Channel ch;
  ch.Expect(0x42, kPassAll, Frames{AckOf(0x42, 0)});
  ch.Expect(0x42, kBamMailbox, Frames{AckOf(0x42, 1)});
  ch.Expect(0x42, kConnectionMailbox, Frames{AckOf(0x42, 2)});
  const Bytes data = Counting(c.size);
  ch.Attach<PeriodicJ1939Node>(OneMessage(Pgn(), Broadcast() ? 0xFF : kAdapter, data));
  const Frames got = ch.Run(static_cast<qbx::plat::Millis>(c.packets) * 50 + 50, 50);
  // The identifier of the PGN: priority and source of the sender.
  if (Broadcast()) {
    EXPECT_EQ(got, Frames{MailboxData(1, static_cast<std::uint32_t>(c.packets) * 50,
                                      0x18FECA00 | kNode, data)});
  } else {
    EXPECT_EQ(got, Frames{MailboxData(2, 0, 0x18EF0000 | kNode, data)});
  }
  // The transport frames were the adapter's business, not its pass-all's.
  for (const BusMessage& m : ch.TpFrames()) {
    if (m.sender != VehicleBus::kAdapterSender) continue;
    EXPECT_FALSE(Broadcast()) << "a BAM receiver says nothing: " << Tp(m);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SimTransportSizes,
                         ::testing::Combine(::testing::ValuesIn(kSizes), ::testing::Bool()),
                         [](const auto& info) {
                           return std::to_string(std::get<0>(info.param).size) +
                                  (std::get<1>(info.param) ? "Bam" : "Connection");
                         });

// --- the adapter as broadcast sender ---

TEST(SimTransportBroadcast, PacketsKeepTheirGapAndTheReportComesAfterTheLast) {
  const struct {
    const char* name;
    std::optional<std::uint16_t> gapMs;  // the fast-transport record's value 2
    qbx::plat::Millis gap;
  } cases[] = {
      {"NoRecord", std::nullopt, 100},
      {"FastTransport", 0, 50},
      {"BelowJ1939Minimum", 20, 50},
      {"AboveJ1939Maximum", 400, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    if (c.gapMs) ch.Expect(0x40, TransportRecord(*c.gapMs, 32, 32), Frames{AckOf(0x40)});
    auto recorder = ch.Recorder();
    const Bytes dm1 = Counting(20);
    ch.Expect(0x43, TransportSend(2, 0xFECA, 0xFF, dm1), Frames{AckOf(0x43, 0)});
    EXPECT_EQ(Tp(ch.TpFrames()), std::vector<std::string>{"18ECFFF9 20 14 00 03 FF CA FE 00"});
    for (std::uint8_t packet = 1; packet <= 3; ++packet) {
      ch.Advance(c.gap - 1);
      EXPECT_EQ(ch.Take(), Frames{});
      EXPECT_TRUE(ch.TpFrames().empty()) << "packet " << int{packet} << " too early";
      ch.Advance(1);
      const Frames got = ch.Take();
      const auto frames = ch.TpFrames();
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].id, 0x18EBFFF9u);
      EXPECT_EQ(frames[0].data[0], packet);
      EXPECT_EQ(frames[0].timestamp, static_cast<std::uint32_t>(packet * c.gap));
      if (packet < 3) {
        EXPECT_EQ(got, Frames{}) << "no report before the last packet";
      } else {
        EXPECT_EQ(Hex(frames[0].data), "03 63 6A 71 78 7F 86 FF");
        EXPECT_EQ(got, (Frames{TransmitComplete(0, static_cast<std::uint32_t>(3 * c.gap)),
                               AnswerOf(0x21, "03 00")}));
      }
    }
    const auto whole = recorder->Reassembled();
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].id, 0x18FECAF9u);
    EXPECT_EQ(whole[0].data, dm1);
  }
}

// --- the adapter as connection-mode sender ---

TEST(SimTransportConnection, SendsTheWindowsTheReceiverAsksForAndReportsAtTheEndOfMsgAck) {
  const struct {
    const char* name;
    std::uint8_t window;                // the receiving node's
    std::optional<std::uint8_t> byteB;  // the adapter's most packets per CTS
    std::vector<std::string> sequence;  // TP frames on the bus, DT by number only
  } cases[] = {
      {"ReceiverWindowOf2",
       2,
       std::nullopt,
       {"RTS 10 1E 00 05 FF 00 EF 00", "CTS 11 02 01 FF FF 00 EF 00", "DT 1", "DT 2",
        "CTS 11 02 03 FF FF 00 EF 00", "DT 3", "DT 4", "CTS 11 01 05 FF FF 00 EF 00", "DT 5",
        "EOMA 13 1E 00 05 FF 00 EF 00"}},
      {"SenderAllows3PerCts",
       16,
       3,
       {"RTS 10 1E 00 05 03 00 EF 00", "CTS 11 03 01 FF FF 00 EF 00", "DT 1", "DT 2", "DT 3",
        "CTS 11 02 04 FF FF 00 EF 00", "DT 4", "DT 5", "EOMA 13 1E 00 05 FF 00 EF 00"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    if (c.byteB) ch.Expect(0x40, TransportRecord(0, 32, *c.byteB), Frames{AckOf(0x40)});
    auto recorder = ch.Recorder({.address = kNode, .window = c.window});
    const Bytes data = Counting(30);
    ch.Expect(0x43, TransportSend(4, 0xEF00, kNode, data),
              (Frames{AckOf(0x43, 0), TransmitComplete(0, 0), AnswerOf(0x21, "03 00")}));
    std::vector<std::string> seen;
    for (const BusMessage& m : ch.TpFrames()) {
      const bool fromAdapter = m.sender == VehicleBus::kAdapterSender;
      EXPECT_EQ(j1939::SourceOf(m.id), fromAdapter ? kAdapter : kNode);
      EXPECT_EQ(j1939::DestinationOf(m.id), fromAdapter ? kNode : kAdapter);
      if (IsDt(m)) {
        seen.push_back("DT " + std::to_string(m.data[0]));
        continue;
      }
      const char* what = m.data[0] == 16   ? "RTS "
                         : m.data[0] == 17 ? "CTS "
                         : m.data[0] == 19 ? "EOMA "
                                           : "? ";
      seen.push_back(what + Hex(m.data));
    }
    EXPECT_EQ(seen, c.sequence);
    const auto whole = recorder->Reassembled();
    ASSERT_EQ(whole.size(), 1u);
    EXPECT_EQ(whole[0].data, data);
    EXPECT_EQ(whole[0].id, 0x18EF00F9u) << "the PGN as the RTS carried it";
  }
}

// A receiver that answers an RTS to kNode with one hold (CTS of 0 packets)
// and then falls silent.
class HoldOnce final : public BusNode {
 public:
  void Receive(BusContext& bus, const BusMessage& m) override {
    if (!IsTp(m) || IsDt(m) || m.data[0] != j1939::kRts || j1939::DestinationOf(m.id) != kNode) {
      return;
    }
    BusMessage hold;
    hold.id = j1939::Identifier(7, j1939::kTpCmPgn, kNode, j1939::SourceOf(m.id));
    hold.extended = true;
    hold.data = j1939::EncodeTpCm(
        j1939::TpCm{.control = j1939::kCts, .packets = 0, .nextPacket = 0xFF, .pgn = 0xEF00});
    bus.Transmit(hold);
  }
};

// Every way a connection-mode transmission fails ends in a data-link event
// that names the mailbox, never in a 0x22; the one-shot mailbox is freed.
TEST(SimTransportConnection, FailuresReportADataLinkEventInsteadOfACompletion) {
  const struct {
    const char* name;
    RecordingNode::Config receiver;
    j1939::TransportFaults adapterFaults;
    qbx::plat::Millis after;  // when the event comes
    std::uint8_t code;        // the data-link event's code and reason
    std::uint8_t reason;
    std::string abort;      // the one Abort on the bus
    bool holdOnce = false;  // the receiver is a HoldOnce node instead
  } cases[] = {
      {"NoCtsTimesOutAfterT3",
       {.address = kNode, .faults = {.noCts = true}},
       {},
       1250,
       kLinkEventTransportTimedOut,
       3,
       "18EC21F9 FF 03 FF FF FF 00 EF 00"},
      {"ReceiverAborts",
       {.address = kNode, .faults = {.abortAtSequence = 2}},
       {},
       0,
       kLinkEventTransportAborted,
       2,
       "18ECF921 FF 02 FF FF FF 00 EF 00"},
      {"LostPacketIsABadSequence",
       {.address = kNode},
       {.dropSequence = 2},
       0,
       kLinkEventTransportAborted,
       7,
       "18ECF921 FF 07 FF FF FF 00 EF 00"},
      {"LostLastPacketTimesOutTheReceiverAfterT1",
       {.address = kNode},
       {.dropSequence = 3},
       750,
       kLinkEventTransportAborted,
       3,
       "18ECF921 FF 03 FF FF FF 00 EF 00"},
      {"AdapterAborts",
       {.address = kNode},
       {.abortAtSequence = 2},
       0,
       kLinkEventTransportAborted,
       2,
       "18EC21F9 FF 02 FF FF FF 00 EF 00"},
      {"HeldOnceThenSilentTimesOutAfterT4",
       {},
       {},
       1050,
       kLinkEventTransportTimedOut,
       3,
       "18EC21F9 FF 03 FF FF FF 00 EF 00",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    ch.Engine().UpdateConfig([&](AdapterConfig& a) { a.transportFaults = c.adapterFaults; });
    if (c.holdOnce) {
      ch.AttachNow(std::make_shared<HoldOnce>());
    } else {
      ch.Recorder(c.receiver);
    }
    ch.Command(0x43, TransportSend(4, 0xEF00, kNode, Counting(20)));
    Frames got = ch.Take();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front(), AckOf(0x43, 0));
    got.erase(got.begin());
    if (c.after > 0) {
      EXPECT_EQ(got, Frames{});
      EXPECT_EQ(ch.Run(c.after - 10), Frames{}) << "too early";
      got = ch.Run(10);
    }
    EXPECT_EQ(got, (Frames{LinkEvent(c.code, 0, c.reason), AnswerOf(0x21, "03 00")}));
    std::vector<std::string> aborts;
    for (const BusMessage& m : ch.TpFrames()) {
      if (!IsDt(m) && m.data[0] == j1939::kAbort) aborts.push_back(Tp(m));
    }
    EXPECT_EQ(aborts, std::vector<std::string>{c.abort});
    EXPECT_EQ(ch.Engine().MailboxesInUse(3, true), 0);
  }
}

// A receiver that holds the connection (CTS of 0 packets) repeats its hold
// every Th; the sender waits T4 from each and then goes on.
TEST(SimTransportConnection, AHoldingReceiverKeepsTheSessionAlive) {
  Channel ch;
  auto recorder = ch.Recorder({.address = kNode, .hold = 1200});
  ch.Expect(0x43, TransportSend(4, 0xEF00, kNode, Counting(20)), Frames{AckOf(0x43, 0)});
  EXPECT_EQ(ch.Run(1190), Frames{});
  EXPECT_EQ(ch.Run(10), (Frames{TransmitComplete(0, 1200), AnswerOf(0x21, "03 00")}));
  std::vector<std::uint32_t> holds;
  for (const BusMessage& m : ch.TpFrames()) {
    if (!IsDt(m) && m.data[0] == j1939::kCts && m.data[1] == 0) holds.push_back(m.timestamp);
  }
  EXPECT_EQ(holds, (std::vector<std::uint32_t>{0, 500, 1000}));
  EXPECT_EQ(recorder->Reassembled().size(), 1u);
}

TEST(SimTransportConnection, UnloadingTheMailboxAbortsItsSession) {
  Channel ch;
  auto recorder = ch.Recorder({.address = kNode, .hold = 1000});
  ch.Expect(0x43, TransportSend(4, 0xEF00, kNode, Counting(20)), Frames{AckOf(0x43, 0)});
  ch.Run(100);
  ch.Expect(0x07, {3, 0}, Frames{AckOf(0x07)});
  const auto frames = ch.TpFrames();
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(Tp(frames.back()), "18EC21F9 FF 02 FF FF FF 00 EF 00");
  EXPECT_EQ(ch.Run(2000), Frames{}) << "no report for a mailbox that is gone";
  EXPECT_TRUE(recorder->Reassembled().empty());
}

// --- the adapter as receiver ---

TEST(SimTransportReceive, ADm1ByBamReachesTheBamMailboxOnly) {
  Channel ch;
  ch.Expect(0x42, kPassAll, Frames{AckOf(0x42, 0)});
  ch.Expect(0x42, kBamMailbox, Frames{AckOf(0x42, 1)});
  // Lamp status, then five faults of four bytes: SPN, FMI, occurrence count.
  const Bytes dm1{0x04, 0xFF, 0x6E, 0x00, 0x03, 0x01, 0xBE, 0x00, 0x04, 0x02, 0x64,
                  0x00, 0x12, 0x01, 0x5B, 0x00, 0x05, 0x05, 0xF1, 0x01, 0x1F, 0x01};
  ch.Attach<PeriodicJ1939Node>(PeriodicJ1939Node::Config{
      .pgn = 0xFECA, .source = 0x00, .data = dm1, .period = 1000, .firstDelay = 0});
  EXPECT_EQ(ch.Run(250, 50), Frames{MailboxData(1, 200, 0x18FECA00, dm1)});
  EXPECT_EQ(Tp(ch.TpFrames()).front(), "18ECFF00 20 16 00 04 FF CA FE 00");
}

// Frames of sessions the adapter does not take part in are ordinary frames
// (an application that packetizes reads them itself).
TEST(SimTransportReceive, SessionsTheAdapterDoesNotServePassAsOrdinaryFrames) {
  const struct {
    const char* name;
    std::uint8_t optionByte;
    std::uint8_t to;       // the node's destination
    std::size_t ordinary;  // TP frames the pass-all mailbox gets
  } cases[] = {
      {"BamOutOfTransportMode", 0x00, 0xFF, 4},
      // The RTS, nobody answers, and the sender's Abort after T3.
      {"ConnectionOutOfTransportMode", 0x00, kAdapter, 2},
      {"ConnectionToAnotherAddress", 0x03, 0x33, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch(c.optionByte);
    ch.Expect(0x42, CanLoad{.flagsA = 0x90}.Receive(), Frames{AckOf(0x42, 0)});
    ch.Expect(0x42, kBamMailbox, Frames{AckOf(0x42, 1)});
    ch.Expect(0x42, kConnectionMailbox, Frames{AckOf(0x42, 2)});
    auto node = ch.Attach<PeriodicJ1939Node>(OneMessage(0xFECA, c.to, Counting(20)));
    const Frames got = ch.Run(1300, 50);
    EXPECT_EQ(got.size(), c.ordinary);
    for (const auto& f : got) EXPECT_EQ(f.rfind("80 04 03 00 ", 0), 0u) << f;
    for (const BusMessage& m : ch.TpFrames()) {
      EXPECT_NE(m.sender, VehicleBus::kAdapterSender) << "the adapter answered " << Tp(m);
    }
    if (c.to != 0xFF) {
      EXPECT_EQ(node->SessionsEnded(j1939::SendOutcome::kTimedOut), 1) << "no CTS came";
    }
  }
}

TEST(SimTransportReceive, BrokenSessionsDeliverNothing) {
  const struct {
    const char* name;
    std::uint8_t to;
    j1939::TransportFaults nodeFaults;
    j1939::TransportFaults adapterFaults;
    std::string adapterAbort;  // the adapter's last TP frame, empty: none
    j1939::SendOutcome nodeOutcome;
  } cases[] = {
      {"LostPacket",
       kAdapter,
       {.dropSequence = 2},
       {},
       "18EC21F9 FF 07 FF FF FF 00 EF 00",
       j1939::SendOutcome::kAbortedByPeer},
      {"LostLastPacketTimesOut",
       kAdapter,
       {.dropSequence = 3},
       {},
       "18EC21F9 FF 03 FF FF FF 00 EF 00",
       j1939::SendOutcome::kAbortedByPeer},
      {"SenderAborts",
       kAdapter,
       {.abortAtSequence = 2},
       {},
       "18EC21F9 11 03 01 FF FF 00 EF 00",
       j1939::SendOutcome::kAbortedHere},
      {"AdapterGivesNoCts", kAdapter, {}, {.noCts = true}, "", j1939::SendOutcome::kTimedOut},
      {"AdapterAborts",
       kAdapter,
       {},
       {.abortAtSequence = 2},
       "18EC21F9 FF 02 FF FF FF 00 EF 00",
       j1939::SendOutcome::kAbortedByPeer},
      {"LostBamPacket", 0xFF, {.dropSequence = 2}, {}, "", j1939::SendOutcome::kDone},
      {"LostLastBamPacket", 0xFF, {.dropSequence = 3}, {}, "", j1939::SendOutcome::kDone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Channel ch;
    ch.Engine().UpdateConfig([&](AdapterConfig& a) { a.transportFaults = c.adapterFaults; });
    ch.Expect(0x42, kBamMailbox, Frames{AckOf(0x42, 0)});
    ch.Expect(0x42, kConnectionMailbox, Frames{AckOf(0x42, 1)});
    auto config = OneMessage(0xEF00, c.to, Counting(20));
    if (c.to == 0xFF) config.pgn = 0xFECA;
    config.faults = c.nodeFaults;
    auto node = ch.Attach<PeriodicJ1939Node>(config);
    EXPECT_EQ(ch.Run(2000, 50), Frames{});
    EXPECT_EQ(node->SessionsEnded(c.nodeOutcome), 1);
    std::string last;
    for (const BusMessage& m : ch.TpFrames()) {
      if (m.sender == VehicleBus::kAdapterSender) last = Tp(m);
    }
    EXPECT_EQ(last, c.adapterAbort);
  }
}

// --- scripted nodes ---

TEST(SimTransportNodes, ADescribedVehicleCarriesBothKindsBetweenNodes) {
  const VehicleParse parse = ParseVehicle(
      "recorder 3 address=0x21 window=1\n"
      "j1939-periodic 3 pgn=0xFECA source=0 period=1000 first=0 gap=60 "
      "data=04 FF 6E 00 03 01 BE 00 04 02 64 00\n"
      "j1939-periodic 3 pgn=0xEF00 source=0x17 destination=0x21 period=1000 first=0 "
      "data=01 02 03 04 05 06 07 08 09 0A\n");
  ASSERT_TRUE(parse.ok) << parse.errorLine << ": " << parse.error;
  Channel ch;
  std::shared_ptr<RecordingNode> recorder;
  for (const NodeSpec& nodeSpec : parse.vehicle.nodes) {
    auto node = MakeNode(nodeSpec);
    ch.AttachNow(node, nodeSpec.linkType);
    if (auto r = std::dynamic_pointer_cast<RecordingNode>(node)) recorder = r;
  }
  ASSERT_TRUE(recorder);
  ch.Run(200, 20);
  const auto whole = recorder->Reassembled();
  ASSERT_EQ(whole.size(), 2u);
  EXPECT_EQ(whole[0].id, 0x18EF0017u);
  EXPECT_EQ(whole[0].transportKind, 4);
  EXPECT_EQ(whole[0].destination, kNode);
  EXPECT_EQ(Hex(whole[0].data), "01 02 03 04 05 06 07 08 09 0A");
  EXPECT_EQ(whole[1].id, 0x18FECA00u);
  EXPECT_EQ(whole[1].transportKind, 2);
  EXPECT_EQ(whole[1].timestamp, 120u) << "two packets, 60 ms apart";
  // A window of one packet: a CTS before each.
  int ctsToTheSender = 0;
  for (const BusMessage& m : ch.TpFrames()) {
    if (!IsDt(m) && m.data[0] == j1939::kCts && j1939::DestinationOf(m.id) == 0x17) {
      ++ctsToTheSender;
    }
  }
  EXPECT_EQ(ctsToTheSender, 2);
}

}  // namespace
}  // namespace qbx::sim
