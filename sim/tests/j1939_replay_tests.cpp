// CAN logs replayed onto the J1939 network: what the two candump forms give,
// what is skipped, and the pace, speed and loop of the replay on a manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qbx/sim/can_log.h"
#include "qbx/sim/j1939_replay.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::ClockedHarness;
using testing::Hex;

std::string Show(const CanLogFrame& f) {
  char head[32];
  std::snprintf(head, sizeof head, "%lld %08X [%u]", static_cast<long long>(f.timeUs),
                static_cast<unsigned>(f.id), f.length);
  std::string text = head;
  if (f.length > 0) text += " " + Hex({f.data.begin(), f.data.begin() + f.length});
  return text;
}

std::vector<std::string> Show(const CanLog& log) {
  std::vector<std::string> out;
  for (const auto& f : log.frames) out.push_back(Show(f));
  return out;
}

TEST(SimCanLog, ReadsBothCandumpFormsAndSkipsWhatIsNoExtendedFrame) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> frames;
    std::size_t skipped;
  } cases[] = {
      {"LogForm",
       "(1436509052.249713) can0 18FEF100#FF10270000FFFFFF\n"
       "(1436509052.250000) can0 0CF00400#F07D7D00000FF07D\r\n",
       {"0 18FEF100 [8] FF 10 27 00 00 FF FF FF", "287 0CF00400 [8] F0 7D 7D 00 00 0F F0 7D"},
       0},
      {"TextForm",
       " (1436509052.249713)  vcan0  18FEF100   [8]  FF 10 27 00 00 FF FF FF\n"
       " (1436509053.5)  vcan0  18EA00F9   [3]  E5 FE 00   '...'\n",
       {"0 18FEF100 [8] FF 10 27 00 00 FF FF FF", "1250287 18EA00F9 [3] E5 FE 00"},
       0},
      {"ZeroBasedTextAndEmptyData",
       "(000.000000)  can1  18FECA00   [0]\n(000.010000)  can1  18FECA00   [2]  01 02\n",
       {"0 18FECA00 [0]", "10000 18FECA00 [2] 01 02"},
       0},
      {"FormsMixedLineByLine",
       "(10.0) can0 18FEF100#01\n(10.5)  can0  18FEF100   [1]  02\n",
       {"0 18FEF100 [1] 01", "500000 18FEF100 [1] 02"},
       0},
      {"ElevenBitRemoteErrorFdAndJunkSkipped",
       "(1.0) can0 123#1122\n"            // 11-bit
       "(1.0)  can0  123   [2]  11 22\n"  // 11-bit, text
       "(1.0) can0 18FEF100#R\n"          // remote
       "(1.0)  can0  18FEF100   [8]  remote request\n"
       "(1.0) can0 20000080#0000000000000000\n"    // error frame flag
       "(1.0) can0 18FEF100##1112233\n"            // CAN FD
       "(1.0) can0 18FEF100#112233445566778899\n"  // 9 bytes
       "(1.0) can0 18FEF100#123\n"                 // half a byte
       "(1.0)  can0  18FEF100   [9]  01 02 03 04 05 06 07 08 09\n"
       "(1.0)  can0  18FEF100   [3]  01 02\n"  // fewer bytes than counted
       "(x) can0 18FEF100#01\n"
       "1.0 can0 18FEF100#01\n"
       "# a comment\n"
       "\n   \n"
       "(2.25) can0 18FEF100#AA\n",
       {"0 18FEF100 [1] AA"},
       13},
      {"TimeGoingBackwardsHoldsTheTimeBefore",
       "(5.000) can0 18FEF100#01\n(6.000) can0 18FEF100#02\n(5.500) can0 18FEF100#03\n"
       "(6.001) can0 18FEF100#04\n",
       {"0 18FEF100 [1] 01", "1000000 18FEF100 [1] 02", "1000000 18FEF100 [1] 03",
        "1001000 18FEF100 [1] 04"},
       0},
      {"Empty", "", {}, 0},
  };
  for (const auto& c : cases) {
    const CanLog log = ParseCanLog(c.text);
    EXPECT_EQ(Show(log), c.frames) << c.name;
    EXPECT_EQ(log.skippedLines, c.skipped) << c.name;
  }
}

// The frames a replay put on the bus: "<ms after its start> <identifier> <data>".
class Replay : public ::testing::Test {
 protected:
  std::shared_ptr<J1939ReplayNode> Attach(const std::string& log, std::int64_t speed, bool loop) {
    J1939ReplayNode::Config config;
    config.frames = std::make_shared<const std::vector<CanLogFrame>>(ParseCanLog(log).frames);
    config.speed = speed;
    config.loop = loop;
    auto node = std::make_shared<J1939ReplayNode>(config);
    EXPECT_GT(c.h.Engine().AttachNode(3, node), 0);
    c.h.Take();
    return node;
  }
  // Time moves on in small steps, the engine running what is due at each.
  void Step(qbx::plat::Millis ms) {
    for (; ms > 0; ms -= 10) {
      c.Advance(ms < 10 ? ms : 10);
      c.h.Take();
    }
  }
  std::vector<std::string> OnBus() {
    c.h.Take();
    std::vector<std::string> out;
    for (const BusMessage& m : c.h.Engine().BusLog()) {
      char head[40];
      std::snprintf(head, sizeof head, "%lld %08X ",
                    static_cast<long long>(m.timestamp - startBusTime_),
                    static_cast<unsigned>(m.id));
      out.push_back(head + Hex(m.data));
    }
    return out;
  }

  ClockedHarness c;
  std::uint32_t startBusTime_ = 0;  // the adapter's timer reads 0 at the start
};

const char kLog[] =
    "(100.000000) can0 0CF00400#F07D7D40380FF07D\n"
    "(100.050000) can0 18FEF100#FF005800FFFFFFFF\n"
    "(100.050900) can0 18FEF100#FF005900FFFFFFFF\n"
    "(101.000000) can0 0CF00400#F07D7D80380FF07D\n";

TEST_F(Replay, PutsTheFramesOnTheBusAtTheirRecordedPace) {
  auto node = Attach(kLog, J1939ReplayNode::kNormalSpeed, false);
  EXPECT_EQ(OnBus(), (std::vector<std::string>{"0 0CF00400 F0 7D 7D 40 38 0F F0 7D"}));
  Step(49);
  EXPECT_EQ(node->Sent(), 1u);
  Step(1);
  EXPECT_EQ(node->Sent(), 3u) << "both frames of that millisecond";
  Step(2000);
  EXPECT_EQ(OnBus(), (std::vector<std::string>{
                         "0 0CF00400 F0 7D 7D 40 38 0F F0 7D",
                         "50 18FEF100 FF 00 58 00 FF FF FF FF",
                         "50 18FEF100 FF 00 59 00 FF FF FF FF",
                         "1000 0CF00400 F0 7D 7D 80 38 0F F0 7D",
                     }));
  EXPECT_EQ(node->Sent(), 4u) << "without loop=1 it plays once";
}

// A simulator thread that wakes late (a loaded machine) still puts each frame
// on the bus at its recorded time: the frames it missed keep their pace.
TEST_F(Replay, FramesSentLateKeepTheirRecordedTimes) {
  Attach(kLog, J1939ReplayNode::kNormalSpeed, false);
  c.Advance(2000);  // every frame after the first runs late, at once
  std::vector<std::string> times;
  for (const std::string& line : OnBus()) times.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(times, (std::vector<std::string>{"0", "50", "50", "1000"}));
}

TEST_F(Replay, PlaysFasterAndLoops) {
  auto node = Attach(kLog, 2500, true);  // 2.5 times faster: the log lasts 400 ms
  Step(20);
  EXPECT_EQ(node->Sent(), 3u);
  Step(379);
  EXPECT_EQ(node->Sent(), 3u);
  Step(1);
  EXPECT_EQ(node->Sent(), 4u);
  Step(1);
  EXPECT_EQ(node->Sent(), 5u) << "the next pass 1 ms after the last frame";
  std::vector<std::string> times;
  for (const std::string& line : OnBus()) times.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(times, (std::vector<std::string>{"0", "20", "20", "400", "401"}));

  // Pass after pass.
  Step(10000);
  EXPECT_GT(node->Sent(), 4u * 25);
}

}  // namespace
}  // namespace qbx::sim
