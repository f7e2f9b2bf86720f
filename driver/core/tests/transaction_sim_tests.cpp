// The command transaction against the adapter simulator, for each library's
// constants and framing: answers, refusals, silence and stray acknowledgements.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"
#include "support/scripted_transport.h"
#include "support/sim_transport.h"

namespace qbx::driver {
namespace {

using sim::Deviation;
using sim::DeviationKind;
using testing::Bytes;
using testing::SimAdapter;

struct Library {
  LibraryConfig config;
  sim::Framing framing;
};
const Library kUsb{kUsbLibrary, sim::Framing::kUsb};
const Library kRtsCts{kRtsCtsLibrary, sim::Framing::kSerial};
const Library kDsrDtr{kDsrDtrLibrary, sim::Framing::kSerial};

FrameRecord Command(std::uint8_t code, const Bytes& data = {}) {
  FrameRecord f{};
  BeginCommand(f, kCommandFrame, code);
  AppendBytes(f, data.data(), data.size());
  FinishCommand(f);
  return f;
}

// A J1939 pass-all receive load: type 3, kind 1, 29-bit, identifier and mask 0,
// length 8.
FrameRecord ReceiveLoad() {
  return Command(0x42, {3, 0x10, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 8, 0});
}

// One open link on a fresh simulated adapter, with the library's constants.
class SimLink {
 public:
  explicit SimLink(const Library& library) {
    SetLibraryConfig(library.config);
    adapter = SimAdapter::Make(library.framing);
    EXPECT_EQ(OpenLink(&handle, adapter->MakeTransport(), {}), kSuccess);
    state = FindLink(handle);
    adapter->Engine().AwaitIdle();
    adapter->Engine().ClearLog();
  }
  ~SimLink() {
    state.reset();
    static_cast<void>(RestoreCommLink(handle));  // clean-up
    SetLibraryConfig(kUsbLibrary);
  }
  std::shared_ptr<SimAdapter> adapter;
  std::uint16_t handle = 0;
  std::shared_ptr<LinkState> state;
};

struct Case {
  const char* name;
  bool load;
  Deviation deviation;  // code 0 = none
  // Per library (U2K, H32, S32): result and sends.
  DriverStatus result[3];
  int sends[3];
  std::uint16_t number = kNoMailBoxNumber;
  std::uint32_t nakCode = 0;
};

const Case kCases[] = {
    {"Ack", false, {}, {kSuccess, kSuccess, kSuccess}, {1, 1, 1}},
    {"NakOfAnOrdinaryCommand",
     false,
     {0x12, DeviationKind::kNak, -1, 0, 0x05},
     {kNoAnswer, kNoAnswer, kNoAnswer},
     {1, 2, 3}},
    {"Silence",
     false,
     {0x12, DeviationKind::kSilent, -1},
     {kNoAnswer, kNoAnswer, kNoAnswer},
     {1, 2, 3}},
    {"ForeignAckThenOwn",
     false,
     {0x12, DeviationKind::kForeignAck, 1, 160, 0x33},
     {kNoAnswer, kSuccess, kSuccess},
     {1, 1, 1}},
    {"LoadWithANumber", true, {}, {kSuccess, kSuccess, kSuccess}, {1, 1, 1}, 0},
    {"LoadWithNumber16",
     true,
     {0x42, DeviationKind::kAckWith, 1, 0, 16},
     {kSuccess, kSuccess, kSuccess},
     {1, 1, 1},
     16},
    {"LoadAckedWithoutANumber",
     true,
     {0x42, DeviationKind::kAckNoData},
     {kNoMailBox, kNoMailBox, kNoMailBox},
     {1, 1, 1}},
    {"LoadAckedWith255",
     true,
     {0x42, DeviationKind::kAckWith, 1, 0, 0xFF},
     {kNoMailBox, kNoMailBox, kNoMailBox},
     {1, 1, 1},
     kNoMailBoxNumber,
     0xFF},
    {"LoadRefused",
     true,
     {0x42, DeviationKind::kNak, 1, 0, 0x05},
     {kNoMailBox, kNoMailBox, kNoMailBox},
     {1, 1, 1},
     kNoMailBoxNumber,
     0x85},
};

// On real time: the foreign acknowledgement's case needs the USB waiter to judge
// its wake-up before the own acknowledgement comes 160 ms later, and the serial
// waiters to take that one within their time-outs, however busy the machine.
class DriverTransactionSim : public ::testing::TestWithParam<Case> {};

TEST_P(DriverTransactionSim, EachLibraryAgainstTheAdapter) {
  const Case& c = GetParam();
  int index = 0;
  for (const Library& library : {kUsb, kRtsCts, kDsrDtr}) {
    SCOPED_TRACE(library.config.name);
    SimLink link(library);
    LinkState& s = *link.state;
    if (c.deviation.code != 0) link.adapter->Engine().AddDeviation(c.deviation);
    const FrameRecord frame = c.load ? ReceiveLoad() : Command(0x12, {0x10, 0x27, 0, 0});
    const DriverStatus result =
        c.load ? SendAdapterCommand(s, &s.Ack(FlagPair::kLoadMailBox), frame, &s.ackMailBoxNumber)
               : SendAdapterCommand(s, &s.Ack(FlagPair::kLoadTimer), frame);
    EXPECT_EQ(result, c.result[index]);
    EXPECT_EQ(link.adapter->Engine().Count(frame.frame[3]), c.sends[index]);
    if (c.load) {
      EXPECT_EQ(s.ackMailBoxNumber.load(), c.number);
      EXPECT_EQ(s.loadNakCode.load(), c.nakCode);
    }
    ++index;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, DriverTransactionSim, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// With the real constants: a silent adapter costs every attempt in full. Only a
// lower bound and a generous upper bound are asserted on the wall clock.
TEST(DriverTransactionRealTime, SilentAdapterCostsEveryAttempt) {
  for (const Library& library : {kUsb, kRtsCts, kDsrDtr}) {
    SCOPED_TRACE(library.config.name);
    SimLink link(library);
    link.adapter->Engine().AddDeviation({0x20, DeviationKind::kSilent, -1});
    char text[128] = "untouched";
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(CheckDataLink(link.handle, text), kNoAnswer);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    const int attempts = library.config.commandAttempts;
    EXPECT_GE(ms, attempts * library.config.responseTimeout - attempts);
    EXPECT_LT(ms, attempts * library.config.responseTimeout + 5000);
    EXPECT_EQ(link.adapter->Engine().Count(0x20), attempts);
    EXPECT_STREQ(text, "untouched");
  }
}

}  // namespace
}  // namespace qbx::driver
