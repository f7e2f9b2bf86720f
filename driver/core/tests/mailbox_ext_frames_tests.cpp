// Ext mailbox frames byte for byte, the bounds on what callers hand the loads and
// updates, and a transmit load's longer wait, with the test playing the adapter
// through a scripted transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/mailbox_ext.h"
#include "qbx/platform/clock.h"
#include "support/scripted_link.h"

namespace qbx::driver {
namespace {

using testing::Body;
using testing::Bytes;
using testing::Hex;
using testing::LoadReply;
using testing::ScriptedLink;
using namespace std::chrono_literals;

// Both callbacks are empty because the frame tests only need non-null addresses to put in a block.
void OnData(MailBoxRecordExt*) {}
void OnDone(MailBoxRecordExt*) {}

// Larger than the longest accepted length of any case, 4200 bytes, so a load or update that copies
// from it stays inside the array.
std::uint8_t gData[4300];

// Every field not set here is zero, so a case spells out just what it changes: no transport, no
// callbacks, length 0. The kind is 1 because Ext CAN refuses some others, as the kind 2 load check
// shows.
MailBoxBlockExt Block(std::uint8_t type, bool transmit) {
  MailBoxBlockExt b{};
  b.linkType = type;
  b.transmit = transmit ? 1 : 0;
  b.kind = 1;
  b.buffer = gData;
  return b;
}

// The expected text starts with 80, then a little-endian count that covers the command, the body
// and the checksum. In the first case 18 00 is 24: the command 42, 22 body bytes and one checksum
// byte.
struct Golden {
  const char* what;
  MailBoxBlockExt block;
  const char* frame;  // before the checksum
};

// The blocks whose load frames are checked; the update test reuses their records.
std::vector<Golden> LoadCases() {
  // Every case that appends data has length 3, so these bytes are all that reaches a frame and
  // whatever another test left behind them does not matter. They are written again on each call,
  // which keeps the tests independent of their order.
  std::memcpy(gData, "\xEC\xFE\x00", 3);
  std::vector<Golden> cases;
  {
    // Identifier, mask and extraValue go out little-endian, so 0x18FEF100 reads 00 F1 FE 18. The
    // EC after extraByte 55 is the first buffer byte asked for by option21, and FF FF stands for
    // the offset because there is no transport. omitLength does not remove the length: 08 00 still
    // closes the frame.
    MailBoxBlockExt b = Block(8, false);
    b.identifierWidth = 29;
    b.identifier = 0x18FEF100;
    b.mask = 0x03FFFF00;
    b.extraValue = 0x11223344;
    b.extraByte = 0x55;
    b.option20 = 1;
    b.option21 = 1;  // sends the first byte of the buffer
    b.receiveOption = 1;
    b.omitLength = 1;
    b.dataCallback = OnData;
    b.length = 8;
    cases.push_back({"Ext CAN receive, options, length omitted", b,
                     "80 18 00 42 08 FA 14 1D 00 F1 FE 18 00 FF FF 03 44 33 22 11 55 EC FF FF "
                     "08 00"});
  }
  {
    // timingA comes straight after the link type, while timingB and timingC follow the length, and
    // the data comes last. All three are zero here; the next case gives them values that can be
    // told apart.
    MailBoxBlockExt b = Block(9, true);
    b.identifierWidth = 29;
    b.identifier = 0x18EA00F9;
    b.option21 = 1;
    b.extTransmitOption = 1;
    b.length = 3;
    cases.push_back({"Ext CAN standing transmit", b,
                     "80 21 00 43 09 00 00 00 00 09 15 1D F9 00 EA 18 00 00 00 00 00 EC FF FF "
                     "03 00 00 00 00 00 00 00 EC FE 00"});
  }
  {
    MailBoxBlockExt b = Block(16, true);
    b.kind = 8;
    b.identifierWidth = 0;  // anything but 29 goes out as 11
    b.identifier = 0x18EF;
    b.transmitOption = 1;
    b.transmitOption2 = 1;
    b.completionCallback = OnDone;
    b.dataCallback = OnData;
    b.transportFlag = 1;
    // With transport the real offset is sent, 00 01, in the place where the cases without it show
    // FF FF.
    b.bufferOffset = 0x0100;
    b.omitData = 1;  // in the adapter buffer, yet the bytes are appended
    b.timingA = 5;
    b.timingB = 0x10;
    b.timingC = 2;
    b.length = 3;
    cases.push_back({"Ext CAN transport transmit, data in the adapter buffer", b,
                     "80 21 00 43 10 05 00 00 00 26 80 0B EF 18 00 00 00 00 00 00 00 00 00 01 "
                     "03 00 10 00 00 00 02 00 EC FE 00"});
  }
  {
    // The six FF bytes in a row are two fields: four of mask, then two of offset. The length 260
    // is 0x0104 and goes out as 04 01, which shows that both length bytes are used.
    MailBoxBlockExt b = Block(12, false);
    b.identifierWidth = 7;  // sent unchanged
    b.identifier = 0x12345678;
    b.mask = 0xFFFFFFFF;
    b.copyToBuffer = 1;
    b.omitTimestamp = 1;
    b.option20 = 1;  // Ext CAN only
    b.length = 260;
    cases.push_back({"12/13 receive copying to a buffer", b,
                     "80 12 00 42 0C C1 00 07 78 56 34 12 FF FF FF FF FF FF 04 01"});
  }
  {
    // omitData works for 12/13: the length says A0 0F, 4000, yet the frame ends after timingC with
    // no data. The width 1D is sent by the load although the record does not keep it, which the
    // identifier update of this same record relies on.
    MailBoxBlockExt b = Block(13, true);
    b.flags1213 = 0x05;
    b.byte1213 = 0x9C;
    b.identifierWidth = 0x1D;
    b.identifier = 0x0ABC;
    b.completionOption1213 = 1;
    b.transportFlag = 1;
    b.bufferOffset = 0x0200;
    b.omitData = 1;
    b.timingA = 0x01020304;
    b.timingB = 7;
    b.timingC = 1;
    b.length = 4000;
    cases.push_back({"12/13 transmit from the adapter buffer", b,
                     "80 19 00 43 0D 04 03 02 01 05 45 9C 1D BC 0A 00 00 00 02 A0 0F 07 00 00 "
                     "00 01 00"});
  }
  return cases;
}

TEST(ExtMailBoxFrames, LoadFramesByteForByte) {
  for (const Golden& c : LoadCases()) {
    ScriptedLink link;
    // The 4 is the mailbox number the load is given. It does not appear in the load frame, but the
    // update frames carry it right after the link type.
    ASSERT_NE(link.LoadExt(c.block, 4), nullptr) << c.what;
    const Bytes sent = link.Last();
    EXPECT_EQ(Body(sent), Hex(c.frame)) << c.what;
    // The checksum is taken over the whole frame with its own checksum byte, so a correct frame
    // gives 0. Body leaves that byte out of the comparison above.
    EXPECT_EQ(FrameChecksum(sent.data(), sent.size()), 0) << c.what;
  }
}

struct GoldenUpdate {
  const char* what;
  int load;  // index into LoadCases
  // Stands for a caller changing the record between load and update; the update must send these
  // values and not those of the load.
  std::function<void(MailBoxRecordExt&)> edit;
  std::function<DriverStatus(std::uint16_t, MailBoxRecordExt*)> call;
  const char* frame;
};

// Fields in their order, 16-bit flags, the Ext CAN-only fields, the 12/13 byte
// before a transmit identifier, and data left out of a buffer mailbox.
TEST(ExtMailBoxFrames, UpdateFramesByteForByte) {
  // The first frame byte is 80 for the waiting calls and C0 for the asynchronous ones. The two
  // bytes after the mailbox number are the flags as sent, low byte first, which can be fewer than
  // those passed: 0x902 on a 12/13 record keeps 02 09, but 0x41 with data in the adapter buffer
  // goes out as 40 00.
  const GoldenUpdate cases[] = {
      {"every transmit field of an Ext CAN record", 1,
       [](MailBoxRecordExt& r) {
         // An update sends timingB first, then timingC, then timingA, unlike a load, which starts
         // with timingA. The three values differ so that a swap shows.
         r.timingB = 0x0A0B0C0D;
         r.timingC = 3;
         r.timingA = 0x11;
         r.identifier = 0x18EA17F9;
         r.extraValue = 0x01020304;
         r.option20 = 1;
       },
       [](auto h, auto r) { return UpdateTransmitMailBoxExt(h, r, 0x9FF); },
       "80 21 00 49 09 04 FF 09 0D 0C 0B 0A 03 00 11 00 00 00 1D F9 17 EA 18 04 03 02 01 18 FF "
       "FF 03 00 EC FE 00"},
      {"12/13 identifier: six bytes, no Ext CAN fields", 4, [](MailBoxRecordExt&) {},
       [](auto h, auto r) { return UpdateTransmitMailBoxExt(h, r, 0x902); },
       // 12/13 transmit records keep no width.
       "80 0C 00 49 0D 04 02 09 9C 00 BC 0A 00 00"},
      {"data left in the adapter buffer", 4, [](MailBoxRecordExt&) {},
       [](auto h, auto r) { return UpdateTransmitMailBoxExt(h, r, 0x41); },
       "80 06 00 49 0D 04 40 00"},
      {"transmit now, asynchronous", 2, [](MailBoxRecordExt&) {},
       [](auto h, auto r) { return TransmitMailBoxAsyncExt(h, r); }, "C0 06 00 49 10 04 40 00"},
      {"every receive field of an Ext CAN record, asynchronous", 0, [](MailBoxRecordExt&) {},
       [](auto h, auto r) { return UpdateReceiveMailBoxAsyncExt(h, r, 0x9B2); },
       "C0 18 00 48 08 04 B2 09 1D 00 F1 FE 18 44 33 22 11 18 00 FF FF 03 FF FF 00 00"},
      {"12/13 receive identifier and mask", 3, [](MailBoxRecordExt&) {},
       [](auto h, auto r) { return UpdateReceiveMailBoxExt(h, r, 0x12); },
       "80 0F 00 48 0C 04 12 00 07 78 56 34 12 FF FF FF FF"},
  };
  // Built before any load, since building the list also puts the three data bytes into gData.
  const std::vector<Golden> loads = LoadCases();
  for (const GoldenUpdate& c : cases) {
    ScriptedLink link;
    MailBoxRecordExt* r = link.LoadExt(loads[c.load].block, 4);
    ASSERT_NE(r, nullptr) << c.what;
    c.edit(*r);
    // The call reads its values from the record; the flags only select which fields go out. A
    // receive record does not take over the load's length, which is why the asynchronous receive
    // update ends in 00 00 although its block had 8.
    ASSERT_EQ(c.call(link.handle, r), kSuccess) << c.what;
    const Bytes sent = link.Last();
    EXPECT_EQ(Body(sent), Hex(c.frame)) << c.what;
    EXPECT_EQ(FrameChecksum(sent.data(), sent.size()), 0) << c.what;
  }
}

struct LoadCheck {
  const char* what;
  std::function<void(MailBoxBlockExt&)> edit;
  DriverStatus result;
};

// Every check of a load answers before anything is sent; the accepted bounds
// load.
TEST(ExtMailBoxFrames, LoadChecksAndLengthLimits) {
  // Offset 0 keeps the offset and range checks out of the way, so that the length decides the
  // result.
  const auto transport = [](MailBoxBlockExt& b) {
    b.transportFlag = 1;
    b.bufferOffset = 0;
  };
  const LoadCheck cases[] = {
      {"standard CAN type", [](auto& b) { b.linkType = 3; }, kBadLinkType},
      {"type without mailboxes", [](auto& b) { b.linkType = 48; }, kBadLinkType},
      {"unknown type", [](auto& b) { b.linkType = 10; }, kBadLinkType},
      {"Ext CAN single frame, 8", [](auto& b) { b.length = 8; }, kSuccess},
      {"Ext CAN single frame, 9", [](auto& b) { b.length = 9; }, kBadLength},
      {"Ext CAN kind 1 with transport, 9",
       [&](auto& b) {
         // Transport alone does not lift the limit of 8 for an Ext CAN transmit; it also needs
         // kind 8, as the next cases show.
         transport(b);
         b.length = 9;
       },
       kBadLength},
      {"Ext CAN kind 8 with transport, 4097",
       [&](auto& b) {
         transport(b);
         b.kind = 8;
         b.length = 4097;
       },
       kSuccess},
      {"Ext CAN kind 8 with transport, 4098",
       [&](auto& b) {
         transport(b);
         b.kind = 8;
         b.length = 4098;
       },
       kBadLength},
      {"Ext CAN receive with transport, 4097",
       [&](auto& b) {
         transport(b);
         // A receive mailbox gets the long limit with transport while still at kind 1.
         b.transmit = 0;
         b.length = 4097;
       },
       kSuccess},
      {"Ext CAN receive with transport, 4098",
       [&](auto& b) {
         transport(b);
         b.transmit = 0;
         b.length = 4098;
       },
       kBadLength},
      {"Ext CAN kind 2", [](auto& b) { b.kind = 2; }, kBadKind},
      {"12/13 single frame, 260",
       [](auto& b) {
         b.linkType = 12;
         b.length = 260;
       },
       kSuccess},
      {"12/13 single frame, 261",
       [](auto& b) {
         b.linkType = 12;
         b.length = 261;
       },
       kBadLength},
      {"12/13 transmit with transport, data in the frame, 4172",
       [&](auto& b) {
         transport(b);
         b.linkType = 13;
         // The frame has 28 bytes besides the data, so 4172 + 28 = 4200, the size of the frame
         // area.
         b.length = 4172;
       },
       kSuccess},
      {"12/13 transmit with transport, data in the frame, 4173",
       [&](auto& b) {
         transport(b);
         b.linkType = 13;
         b.length = 4173;
       },
       kBadLength},
      {"12/13 transmit from the adapter buffer, 4200",
       [&](auto& b) {
         transport(b);
         b.linkType = 13;
         // Without data in the frame the frame area no longer sets the limit, so the length may
         // reach 4200.
         b.omitData = 1;
         b.length = 4200;
       },
       kSuccess},
      {"12/13 transmit from the adapter buffer, 4201",
       [&](auto& b) {
         transport(b);
         b.linkType = 13;
         b.omitData = 1;
         b.length = 4201;
       },
       kBadLength},
      {"12/13 receive with transport, 4200",
       [&](auto& b) {
         transport(b);
         b.linkType = 12;
         b.transmit = 0;
         b.length = 4200;
       },
       kSuccess},
      {"12/13 receive with transport, 4201",
       [&](auto& b) {
         transport(b);
         b.linkType = 12;
         b.transmit = 0;
         b.length = 4201;
       },
       kBadLength},
      {"transmit data without a buffer",
       [](auto& b) {
         b.buffer = nullptr;
         // Length 1 is within the limit, so the missing buffer alone causes the refusal.
         b.length = 1;
       },
       kBadLength},
      {"Ext CAN buffer mailbox without a buffer: its bytes are still appended",
       [&](auto& b) {
         transport(b);
         b.kind = 8;
         // omitData does not excuse an Ext CAN load from having a buffer, since its data goes into
         // the frame anyway.
         b.omitData = 1;
         b.buffer = nullptr;
         b.length = 1;
       },
       kBadLength},
      {"first buffer byte asked, no buffer",
       [](auto& b) {
         b.transmit = 0;
         // The length stays 0 here: the single byte asked for needs a buffer even when there is no
         // data.
         b.option21 = 1;
         b.buffer = nullptr;
       },
       kBadLength},
      {"offset beyond the adapter buffer",
       [&](auto& b) {
         transport(b);
         b.bufferOffset = 32768;
       },
       kBufferOffset},
      {"range beyond the adapter buffer",
       [&](auto& b) {
         transport(b);
         // Kind 8 lets a length of 1000 pass the length check, so the range check is reached. The
         // offset 32000 is valid by itself; 32000 + 1000 = 33000 is not.
         b.kind = 8;
         b.bufferOffset = 32000;
         b.length = 1000;
       },
       kBufferRange},
  };
  std::memset(gData, 0x5A, sizeof gData);
  for (const LoadCheck& c : cases) {
    ScriptedLink link;
    // Each case starts from a valid Ext CAN transmit of length 0, so its edit is the one reason
    // for a refusal.
    MailBoxBlockExt b = Block(9, true);
    b.transmitOption = 1;
    c.edit(b);
    EXPECT_EQ(LoadMailBoxExt(link.handle, &b), c.result) << c.what;
    if (c.result != kSuccess) {
      EXPECT_TRUE(link.Sent().empty()) << c.what;
      // A refused load has sent no frame, so there is nothing to measure below.
      continue;
    }
    // The longest frames fill the frame area exactly at most.
    const Bytes sent = link.Last();
    EXPECT_LE(sent.size(), kFrameAreaSize) << c.what;
    EXPECT_EQ(FrameChecksum(sent.data(), sent.size()), 0) << c.what;
    if (b.linkType == 13 && b.omitData == 0 && b.length == 4172) {
      EXPECT_EQ(sent.size(), kFrameAreaSize) << c.what;
    }
  }
  ScriptedLink link;
  // The link and its handle are good here, so the answer comes from the null block; the next call
  // turns this round with a good block and handle 0.
  EXPECT_EQ(LoadMailBoxExt(link.handle, nullptr), kBadLinkType);
  MailBoxBlockExt b = Block(9, true);
  EXPECT_EQ(LoadMailBoxExt(0, &b), kBadHandle);
  EXPECT_TRUE(link.Sent().empty());
}

struct WaitCase {
  const char* what;
  MailBoxBlockExt block;
  plat::Millis extra;  // beyond the response time, per attempt
};

// A transmit load waits its response time plus a tenth of a millisecond per frame
// byte (Ext CAN, checksum included) or data byte (12/13); an unanswered one
// answers 1, not the "no mailbox" of a refusal before it.
TEST(ExtMailBoxFrames, TransmitLoadWaitsLongerForLongMailboxes) {
  std::vector<WaitCase> cases;
  {
    MailBoxBlockExt b = Block(9, true);
    b.kind = 8;
    b.transportFlag = 1;
    b.length = 100;  // frame count 133 with its checksum
    // 33 bytes besides the data make 133, and 133 tenths of a millisecond give 13 whole
    // milliseconds.
    cases.push_back({"Ext CAN, 100 bytes", b, 13});
  }
  {
    MailBoxBlockExt b = Block(12, true);
    b.length = 260;
    // Only the data counts for 12/13: 260 tenths are 26 ms, and the other frame bytes add nothing.
    cases.push_back({"12/13, 260 bytes", b, 26});
  }
  {
    MailBoxBlockExt b = Block(13, true);
    b.transportFlag = 1;
    b.omitData = 1;
    b.length = 4000;
    // The wait follows the mailbox length, not the short frame: 4000 tenths are 400 ms although no
    // data is sent.
    cases.push_back({"12/13 from the adapter buffer, 4000 bytes", b, 400});
  }
  {
    MailBoxBlockExt b = Block(12, false);
    b.length = 260;
    cases.push_back({"receive loads wait the response time", b, 0});
  }
  for (const WaitCase& c : cases) {
    // The manual clock is installed before the link is built and, being declared first, is removed
    // after the link is gone, so the link never runs without it.
    plat::ManualClock clock;
    plat::ScopedClock scoped(clock);
    ScriptedLink link;
    // An earlier load the adapter refused for want of a mailbox.
    link.Queue({LoadReply::kNak, 0xFF});
    // A load takes a block it may write to, such as its record pointer, so each of the two loads
    // gets its own copy of the constant case.
    MailBoxBlockExt refused = c.block;
    ASSERT_EQ(LoadMailBoxExt(link.handle, &refused), kNoMailBox) << c.what;
    // The refusal code stays in the link state. This is the leftover that the silent load below
    // must not report as its own.
    ASSERT_EQ(link.state->loadNakCode.load(), 0xFFu);

    link.Queue({LoadReply::kSilent, 0});
    MailBoxBlockExt b = c.block;
    // The load blocks until its wait ends, so it runs on another thread while this one moves the
    // clock.
    auto load = std::async(std::launch::async, [&] { return LoadMailBoxExt(link.handle, &b); });
    const plat::Millis wait = link.state->config.responseTimeout + c.extra;
    // The clock may move only once the load is asleep. Advancing earlier would start its wait from
    // a later time, and the last millisecond below would no longer end it.
    ASSERT_TRUE(clock.AwaitSleepers(1)) << c.what;
    clock.Advance(wait - 1);
    // One millisecond short of the wait, the load must still be pending. The 20 ms are real time,
    // giving a load that woke too early the chance to finish and be noticed.
    EXPECT_EQ(load.wait_for(20ms), std::future_status::timeout) << c.what;
    clock.Advance(1);
    // The last millisecond must end the load, so a single wait is enough for the answer. The 5 s
    // is only a real-time limit against hanging.
    ASSERT_EQ(load.wait_for(5s), std::future_status::ready) << c.what;
    EXPECT_EQ(load.get(), kNoAnswer) << c.what;
  }
}

struct UpdateBound {
  const char* what;
  std::uint16_t length;
  std::uint16_t flags;
  bool async;
  bool nullBuffer;
  DriverStatus result;
};

// A length the caller set on a record must fit the frame (its checksum included)
// and, where the data is kept, the record's data area; data needs a buffer.
TEST(ExtMailBoxFrames, DataUpdatesAreBoundedByTheFrameAndTheRecord) {
  // With flag 0x01 alone a frame is 8 bytes up to and including the flags, the data and a
  // checksum: 8 + 4191 + 1 = 4200. Flag 0x10 adds a field, so the same 4191 no longer fits. An
  // asynchronous update also keeps the data in the record, whose data area ends at 4128.
  const UpdateBound cases[] = {
      {"fills the frame area", 4191, 0x01, false, false, kSuccess},
      {"one past the frame area", 4192, 0x01, false, false, kBadLength},
      {"other fields take their room", 4191, 0x11, false, false, kBadLength},
      {"the caller's widest length", 0xFFFF, 0x01, false, false, kBadLength},
      {"asynchronous: fills the record", 4128, 0x01, true, false, kSuccess},
      {"asynchronous: one past the record", 4129, 0x01, true, false, kBadLength},
      {"no buffer", 1, 0x01, false, true, kBadLength},
      {"no buffer, no data", 0, 0x01, true, true, kSuccess},
      {"no buffer, data not asked for", 10, 0x40, false, true, kSuccess},
  };
  // Neighbouring bytes differ, so data copied from a shifted position fails the comparison with
  // the record.
  for (int i = 0; i < 4300; ++i) gData[i] = static_cast<std::uint8_t>(i * 7);
  for (const UpdateBound& c : cases) {
    ScriptedLink link;
    MailBoxBlockExt b = Block(12, true);
    b.transmitOption = 1;
    b.transportFlag = 1;
    // The load itself is short and valid; the length under test is set on the record afterwards,
    // so only the update's own checks can refuse it.
    b.length = 10;
    MailBoxRecordExt* r = link.LoadExt(b, 2);
    ASSERT_NE(r, nullptr) << c.what;
    // The load has already sent a frame, so the update is judged by the growth of this count: one
    // more on success, none on a refusal.
    const std::size_t before = link.Sent().size();
    r->length = c.length;
    r->buffer = c.nullBuffer ? nullptr : gData;
    const DriverStatus result = c.async ? UpdateTransmitMailBoxAsyncExt(link.handle, r, c.flags)
                                        : UpdateTransmitMailBoxExt(link.handle, r, c.flags);
    EXPECT_EQ(result, c.result) << c.what;
    const auto sent = link.Sent();
    ASSERT_EQ(sent.size(), before + (c.result == kSuccess ? 1 : 0)) << c.what;
    if (c.result != kSuccess) {
      EXPECT_EQ(r->data[0], 0) << c.what << ": the record's data untouched";
      continue;
    }
    EXPECT_LE(sent.back().size(), kFrameAreaSize) << c.what;
    // Only an asynchronous update must keep the data in the record, so the waiting calls are not
    // compared.
    if (c.async && !c.nullBuffer) {
      EXPECT_EQ(std::memcmp(r->data, gData, c.length), 0) << c.what << ": kept in the record";
    }
  }
}

struct SingleFrameCase {
  const char* what;
  std::uint8_t type;
  std::uint16_t length;
  std::uint16_t flags;
  DriverStatus result;
};

// Without transport an offset or length update needs a single-frame length: 8 for
// Ext CAN, 19 for 12/13; the offset then goes out, and is kept, as 0xFFFF.
TEST(ExtMailBoxFrames, SingleFrameRuleOfOffsetAndLengthUpdates) {
  // Flag 0x80 selects the offset and 0x20 the length; 0x40 is neither, so length 20 passes there.
  // The limit of 19 for 12/13 belongs to these updates alone, as a load without transport takes up
  // to 260.
  const SingleFrameCase cases[] = {
      {"Ext CAN length 8", 17, 8, 0x80, kSuccess},
      {"Ext CAN length 9", 17, 9, 0x20, kBadLength},
      {"12/13 length 19", 13, 19, 0x80, kSuccess},
      {"12/13 length 20", 13, 20, 0x80, kBadLength},
      {"12/13 length 20, neither flag", 13, 20, 0x40, kSuccess},
  };
  for (const SingleFrameCase& c : cases) {
    for (const bool transmit : {true, false}) {
      ScriptedLink link;
      MailBoxBlockExt b = Block(c.type, transmit);
      b.transmitOption = 1;
      b.bufferOffset = 0x1234;
      MailBoxRecordExt* r = link.LoadExt(b, 1);
      ASSERT_NE(r, nullptr) << c.what;
      // The load keeps the caller's offset even without transport, so the 0xFFFF found after the
      // update must come from the update. The unary plus passes gtest a temporary value instead of
      // a reference to the record's field.
      EXPECT_EQ(+r->bufferOffset, 0x1234) << c.what;
      r->length = c.length;
      // A receive update gets just the offset and length flags, so the 0x40 case becomes an update
      // with no flags, which must succeed too.
      const std::uint16_t flags = transmit ? c.flags : (c.flags & 0xA0);
      const DriverStatus result = transmit ? UpdateTransmitMailBoxExt(link.handle, r, flags)
                                           : UpdateReceiveMailBoxExt(link.handle, r, flags);
      EXPECT_EQ(result, c.result) << c.what << (transmit ? " (transmit)" : " (receive)");
      // An update of the length alone sends no offset, so there is nothing to check for it.
      if (result == kSuccess && (flags & 0x80) != 0) {
        EXPECT_EQ(+r->bufferOffset, kNoBufferOffset) << c.what;
        const Bytes sent = link.Last();
        // The offset is the only field sent, so it follows the 8 bytes of start, count, command,
        // link type, mailbox number and flags, at positions 8 and 9.
        EXPECT_EQ(Bytes(sent.begin() + 8, sent.begin() + 10), (Bytes{0xFF, 0xFF})) << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace qbx::driver
