// A J1708 module answering J1587 parameter requests on the simulated bus, on a
// manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "qbx/sim/bus_nodes.h"
#include "qbx/sim/j1708_responder.h"
#include "sim_test_support.h"

namespace qbx::sim {
namespace {

using testing::Bytes;
using testing::ClockedHarness;
using testing::Hex;
using Lines = std::vector<std::string>;

// Puts the responder and a recording node on network 1. The recorder hears the requests as well as
// the answers, so Answers has to sort them out.
class J1708Module : public ::testing::Test {
 protected:
  void SetUp() override {
    responder_ = std::make_shared<J1708Responder>(
        J1708Responder::Config{.mid = 128,
                               .answerDelay = 30,
                               .pids = {{84, Bytes("6D")},
                                        {190, Bytes("A8 16")},
                                        {194, Bytes("03 6F A1 03")},
                                        {237, Bytes("05 31 56 39 48 54")}}});
    listener_ = std::make_shared<RecordingNode>();
    c.h.Engine().AttachNode(1, responder_);
    c.h.Engine().AttachNode(1, listener_);
  }
  // A message from the vehicle: MID, then the parameters.
  void Send(const std::string& hex) {
    BusMessage m;
    m.network = 1;
    m.data = Bytes(hex);
    c.h.Engine().SendOnBus(m);
    c.h.Take();
  }
  // What the responder sent since the last call.
  Lines Answers() {
    c.h.Take();
    Lines out;
    // The recorder's list grows through the whole test. Starting at seen_ gives just the new
    // messages, and the sender test leaves out those put on the bus by Send, which sets no sender.
    const auto heard = listener_->Messages();
    for (std::size_t i = seen_; i < heard.size(); ++i) {
      if (heard[i].sender > 0) out.push_back(Hex(heard[i].data));
    }
    seen_ = heard.size();
    return out;
  }

  ClockedHarness c;
  std::shared_ptr<J1708Responder> responder_;
  std::shared_ptr<RecordingNode> listener_;
  // Index of the first recorded message that Answers has not looked at yet.
  std::size_t seen_ = 0;
};

// MID 128 is 0x80, the first byte of each answer, and a request is PID 0 followed by the wanted
// PID. In "AC 54 C2" the C2 is the data byte of PID 84, so nothing is asked. In "AC C4 05 00 54"
// the count 5 exceeds the two bytes left, which ends the walk without an answer.
TEST_F(J1708Module, AnswersRequestsForThePidsItHoldsAfterItsDelay) {
  const struct {
    const char* name;
    const char* message;
    Lines answers;
  } cases[] = {
      {"OneBytePid", "AC 00 54", {"80 54 6D"}},
      {"TwoBytePid", "AC 00 BE", {"80 BE A8 16"}},
      {"CountedPidsCarryTheirCount", "AC 00 C2", {"80 C2 03 6F A1 03"}},
      {"NotHeld", "AC 00 64", {}},
      {"NotARequest", "AC 54 C2", {}},
      // Parameters walked by their lengths: 190's data byte 0x00 is no request,
      // the request after the counted PID is.
      {"SeveralRequestsInOneMessage",
       "AC BE 00 54 C4 02 00 54 00 ED 00 54",
       {"80 ED 05 31 56 39 48 54", "80 54 6D"}},
      {"RequestCutShort", "AC 00", {}},
      {"CountRunningPastTheEnd", "AC C4 05 00 54", {}},
      {"EscapeEndsTheWalk", "AC FE 00 54", {}},
  };
  for (const auto& k : cases) {
    Send(k.message);
    // 29 and then 1 ms pin the delay of 30 exactly: nothing one millisecond early, everything on
    // time.
    c.Advance(29);
    EXPECT_EQ(Answers(), Lines{}) << k.name << ": not before its delay";
    c.Advance(1);
    EXPECT_EQ(Answers(), k.answers) << k.name;
  }
  // The responder lives through all the cases, so the count adds up: three single answers and two
  // from the message with several requests.
  EXPECT_EQ(responder_->Answered(), 5);
}

TEST_F(J1708Module, AClearNamingItsMidEmptiesItsCodes) {
  Send("AC C3 03 80 00 80");  // without clear=1 a clear changes nothing
  Send("AC 00 C2");
  c.Advance(30);
  EXPECT_EQ(Answers(), Lines{"80 C2 03 6F A1 03"});

  // This module has no answerDelay set, and its answers are expected without moving the clock. MID
  // 136 is 0x88.
  auto clearing = std::make_shared<J1708Responder>(J1708Responder::Config{
      .mid = 136, .pids = {{194, Bytes("03 01 F2 02")}, {46, Bytes("78")}}, .clearsCodes = true});
  c.h.Engine().AttachNode(1, clearing);
  Send("AC C3 03 80 00 80");  // names MID 128
  Send("AC 00 C2");
  EXPECT_EQ(Answers(), (Lines{"88 C2 03 01 F2 02"})) << "another MID named";
  // Lets the delayed answer of MID 128 come out and discards it, so that it cannot turn up in the
  // last comparison.
  c.Advance(30);
  Answers();
  Send("AC C3 03 88 00 80");
  Send("AC 00 C2 00 2E");
  // The cleared PID 194 is still answered, with a count of 0. The clear itself gets no answer.
  EXPECT_EQ(Answers(), (Lines{"88 C2 00", "88 2E 78"})) << "no code; other PIDs as before";
}

// Both sides of the class borders: one data byte up to PID 127, two from 128 to 191, then a
// leading count that must equal the number of bytes after it. "03 01 02" counts three but carries
// two. PIDs 253 and 254 fit no data here.
TEST(SimJ1587, DataFitsThePidsLengthClass) {
  const struct {
    std::uint8_t pid;
    const char* data;
    bool fits;
  } cases[] = {
      {84, "6D", true},   {84, "6D 00", false}, {127, "", false},        {128, "01 02", true},
      {191, "01", false}, {192, "00", true},    {194, "02 01 02", true}, {194, "03 01 02", false},
      {253, "", false},   {254, "00", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(j1587::DataFits(c.pid, Bytes(c.data)), c.fits) << int{c.pid} << " " << c.data;
  }
}

}  // namespace
}  // namespace qbx::sim
