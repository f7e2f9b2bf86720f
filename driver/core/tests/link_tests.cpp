// Links: open, sharing, close, the table's limits and the version query at open,
// with the test playing the adapter through scripted transports.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "support/scripted_transport.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using testing::ScriptedPort;
using testing::ScriptedTransport;
using namespace std::chrono_literals;

const std::string kVersion = "Varnholt,,5.0.0,3.02.04,BUF32768";

// The adapter's texts end in a NUL, which is part of the payload.
Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

// An adapter that acknowledges everything and answers the version query.
void AnswerAll(ScriptedPort& p, const Bytes& sent) {
  // Byte 3 of a sent frame is its command code, and the acknowledgement has to name the same code.
  p.DeliverAck(sent[3]);
  if (sent[3] == 0x20) p.DeliverResponse(0x20, Text(kVersion));
}

class DriverLink : public ::testing::Test {
 protected:
  // Time runs fast: a silent adapter costs a few milliseconds.
  plat::ScaledClock clock_{50};
  // Declared after the clock so that it is destroyed before it: the platform stops using the clock
  // before the clock goes away. TearDown runs earlier still, so links are closed on the scaled
  // clock.
  plat::ScopedClock scoped_{clock_};
  void TearDown() override { testing::CloseAllLinks(); }

  // Every call makes a separate port object. Two objects with the same id stand for the same port,
  // which is how the tests tell a shared open from a new one.
  std::shared_ptr<ScriptedPort> Port(std::uint16_t id, std::uint8_t settings = 0) {
    auto port = std::make_shared<ScriptedPort>(id, settings);
    port->onSend = AnswerAll;
    return port;
  }
  DriverStatus Open(std::uint16_t* handle, const std::shared_ptr<ScriptedPort>& port,
                    OpenSteps steps = {}) {
    return OpenLink(handle, std::make_unique<ScriptedTransport>(port), steps);
  }
};

TEST_F(DriverLink, OpensOfOnePortShareALinkThatTheLastCloseEnds) {
  auto port = Port(1);
  std::uint16_t a = 0, b = 0, c = 0;
  ASSERT_EQ(Open(&a, port), kSuccess);
  EXPECT_EQ(a, 1);
  auto again = Port(1);
  ASSERT_EQ(Open(&b, again), kSuccess);
  EXPECT_EQ(b, a);
  EXPECT_EQ(again->Opens(), 0) << "a shared open does not open the port again";
  ASSERT_EQ(Open(&c, Port(2)), kSuccess);
  EXPECT_EQ(c, 2);

  EXPECT_EQ(RestoreCommLink(a), kSuccess);
  EXPECT_NE(FindLink(a), nullptr);
  // The first of two closes gives back one share only, so the transport has to stay open.
  EXPECT_EQ(port->Closes(), 0);
  EXPECT_EQ(RestoreCommLink(a), kSuccess);
  EXPECT_EQ(FindLink(a), nullptr);
  EXPECT_EQ(port->Closes(), 1);
  EXPECT_EQ(RestoreCommLink(a), kBadHandle);
  // Slot 1 is free again, so a walk of the table now starts at the link in slot 2.
  EXPECT_EQ(FirstLink(), FindLink(c));
}

TEST_F(DriverLink, HandlesThatNameNoLinkAnswer33AndSendNothing) {
  auto port = Port(1);
  std::uint16_t h = 0;
  ASSERT_EQ(Open(&h, port), kSuccess);
  // Taken while the link is open and compared at the very end, so it also shows that the close
  // itself sends nothing.
  const std::size_t sent = port->SendCount();
  ASSERT_EQ(RestoreCommLink(h), kSuccess);
  char text[128] = "untouched";
  // Zero, a number beyond the eight links, and a handle that was valid until its link closed.
  for (const std::uint16_t bad : {std::uint16_t{0}, std::uint16_t{9}, h}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(CheckDataLink(bad, text), kBadHandle);
    EXPECT_EQ(RestoreCommLink(bad), kBadHandle);
    EXPECT_EQ(SetDecodeCallback(bad, nullptr), kBadHandle);
    EXPECT_EQ(FindLink(bad), nullptr);
  }
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(port->SendCount(), sent);
}

TEST_F(DriverLink, NinthLinkIsRefusedWithNothingLeftOfIt) {
  std::uint16_t h = 0;
  for (std::uint16_t id = 1; id <= 8; ++id) {
    ASSERT_EQ(Open(&h, Port(id)), kSuccess);
    EXPECT_EQ(h, id);
  }
  auto ninth = Port(9);
  // A value no open would hand out, so any write to the handle shows.
  std::uint16_t refused = 0xBEEF;
  EXPECT_EQ(Open(&refused, ninth), kNoResources);
  EXPECT_EQ(refused, 0xBEEF) << "no handle is handed out";
  // The transport is opened before the table turns the link away, so the refusal has to undo that
  // open.
  EXPECT_EQ(ninth->Opens(), 1);
  EXPECT_EQ(ninth->Closes(), 1) << "the transport it opened is closed again";
  EXPECT_EQ(ninth->State(), nullptr);

  // Frees a slot in the middle, so that taking the first free one differs from adding at the end.
  ASSERT_EQ(RestoreCommLink(5), kSuccess);
  ASSERT_EQ(Open(&h, Port(10)), kSuccess);
  EXPECT_EQ(h, 5) << "the first free slot is taken";
}

TEST_F(DriverLink, OpenFailuresAnswerTheirCodeAndRegisterNothing) {
  std::uint16_t h = 0xBEEF;
  EXPECT_EQ(Open(nullptr, Port(1)), kNullHandlePointer);
  auto failing = Port(1);
  // The transport's own error code must reach the caller unchanged, with no link registered for
  // it.
  failing->openResult = kTransportObjects;
  EXPECT_EQ(Open(&h, failing), kTransportObjects);
  EXPECT_EQ(FirstLink(), nullptr);
  EXPECT_EQ(h, 0xBEEF);

  // The first link on port 3 stays open with settings 5, and the same port with settings 6 can
  // neither share it nor replace it.
  ASSERT_EQ(Open(&h, Port(3, 5)), kSuccess);
  std::uint16_t other = 0;
  EXPECT_EQ(Open(&other, Port(3, 6)), kPortClash) << "the same port with other settings";
}

TEST_F(DriverLink, OpenStaysOpenWhenTheVersionIsNotAnswered) {
  auto port = Port(1);
  // Acknowledges each command but never answers the query. The open still succeeds, while an
  // explicit CheckDataLink reports the lack of an answer.
  port->onSend = [](ScriptedPort& p, const Bytes& sent) { p.DeliverAck(sent[3]); };
  std::uint16_t h = 0;
  ASSERT_EQ(Open(&h, port), kSuccess);
  ASSERT_NE(FindLink(h), nullptr);
  char text[128] = "untouched";
  EXPECT_EQ(CheckDataLink(h, text), kNoAnswer);
  EXPECT_STREQ(text, "untouched");
  EXPECT_EQ(FindLink(h)->adapterBufferSize.load(), 0);

  // The answer may come before the acknowledgement.
  port->onSend = [](ScriptedPort& p, const Bytes& sent) {
    p.DeliverResponse(0x20, Text("A,B,C,D,BUF8192"));
    p.DeliverAck(sent[3]);
  };
  EXPECT_EQ(CheckDataLink(h, text), kSuccess);
  // The adapter's second field, B, is replaced by 10.01 and the others pass through unchanged.
  EXPECT_STREQ(text, "A,10.01,C,D,BUF8192");
  EXPECT_EQ(FindLink(h)->adapterBufferSize.load(), 8192);
}

TEST_F(DriverLink, TheOpensVersionQueryNotesTheBufferSize) {
  std::uint16_t h = 0;
  ASSERT_EQ(Open(&h, Port(1)), kSuccess);
  EXPECT_EQ(FindLink(h)->adapterBufferSize.load(), 32768);
  char text[128];
  EXPECT_EQ(CheckDataLink(h, text), kSuccess);
  EXPECT_STREQ(text, "Varnholt,10.01,5.0.0,3.02.04,BUF32768");
}

// Frames that arrive the moment the transport opens meet a complete link.
TEST_F(DriverLink, FramesArrivingDuringTheTransportsOpenAreDecoded) {
  auto port = Port(1);
  port->onOpen = [](ScriptedPort& p) {
    // An acknowledgement and a version answer that nobody has asked for yet. They must not be
    // taken as the result of the query that the open sends later, or the buffer size would be 100.
    p.DeliverAck(0x20);
    p.DeliverResponse(0x20, Text("stale,,4.0.0,1.00,BUF100"));
    p.DeliverResponse(0x01, {3, 6, 0});
    p.DeliverResponse(0x22, {3, 0, 1, 2, 3, 4});
  };
  std::uint16_t h = 0;
  ASSERT_EQ(Open(&h, port), kSuccess);
  EXPECT_EQ(FindLink(h)->adapterBufferSize.load(), 32768) << "the open's own query decides";
}

// The transport's pacing: a pause before the version query, and (RTS/CTS) one
// more query a while after a first one that went unanswered. Time runs scaled:
// lower bounds are exact, the upper ones generous.
TEST_F(DriverLink, OpenStepsPaceTheVersionQuery) {
  // A finer scale than the fixture's: its clock reads in steps of 5 ms.
  plat::ScaledClock clock(5);
  plat::ScopedClock scoped(clock);
  auto port = Port(1);
  int queries = 0;
  port->onSend = [&queries](ScriptedPort& p, const Bytes& sent) {
    // The first query gets neither an acknowledgement nor an answer, which is what makes the open
    // send the second.
    if (++queries > 1) AnswerAll(p, sent);  // the first query goes unanswered
  };
  std::uint16_t h = 0;
  const plat::Millis t0 = clock.Now();
  ASSERT_EQ(Open(&h, port, OpenSteps{25, 3000}), kSuccess);
  const auto times = port->SendTimes();
  // Must hold before the indexing below; exactly two sends also shows that the open retries once
  // and no more.
  ASSERT_EQ(times.size(), 2u);
  // The second query is due after the opening pause, the whole wait for the first answer and the
  // retry pause, added together.
  const plat::Millis retry = 25 + kUsbLibrary.responseTimeout + 3000;
  EXPECT_GE(times[0] - t0, 25);
  EXPECT_LT(times[0] - t0, 25 + 10000);
  // The 5 allows for one step of the scaled clock.
  EXPECT_GE(times[1] - t0, retry - 5);
  EXPECT_LT(times[1] - t0, retry + 10000);
}

}  // namespace
}  // namespace qbx::driver
