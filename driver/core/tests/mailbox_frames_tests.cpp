// Standard mailbox frames byte for byte, the handling of a load's
// acknowledgement, and the locking between a transmit load and the decoder,
// with the test playing the adapter through a scripted transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "qbx/driver/adapter_frame.h"
#include "qbx/driver/data_link.h"
#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/mailbox.h"
#include "qbx/driver/mailbox_ext.h"
#include "qbx/platform/clock.h"
#include "support/scripted_link.h"
#include "support/scripted_transport.h"
#include "support/waiting.h"

namespace qbx::driver {
namespace {

using testing::Body;
using testing::Bytes;
using testing::Hex;
using testing::LoadReply;
using testing::ScriptedLink;
using testing::ScriptedPort;
using testing::ScriptedTransport;
using namespace std::chrono_literals;

// Empty because the golden load cases that install them check just the bytes a load sends. The
// tests where a callback has to run install logging lambdas instead.
void OnData(MailBoxRecord*) {}
void OnDone(MailBoxRecord*) {}

// Shared payload source. Distinct payloads sit at offsets 0, 100, 200, 300 and 400 because a case
// table is filled first and the bytes are read later, when its load runs. The size also covers the
// longest data update expected to go out, 4192 bytes, and the address serves as a recognisable
// non-null record pointer.
std::uint8_t gData[4200];

// Starts from a zeroed block, so callbacks are null, the length is 0 and options are off until a
// test sets them. Kind 1 and the chosen width pass the load checks: kinds 0 and 3 are refused, and
// so is type 2 with width 29. The returned copy still points into gData.
MailBoxBlock Block(std::uint8_t type, bool transmit) {
  MailBoxBlock b{};
  b.linkType = type;
  b.transmit = transmit ? 1 : 0;
  b.kind = 1;
  b.identifierWidth = type == 2 ? 24 : 29;
  b.buffer = gData;
  return b;
}

// A frame is 0x80, a little-endian 16-bit length, the command (0x42 receive load, 0x43 transmit
// load), the link type and the fields. The length counts from the command through the checksum:
// the first case lists 18 bytes after the length field, and the checksum makes 19, sent as 13 00.
struct GoldenLoad {
  const char* what;
  MailBoxBlock block;
  const char* frame;  // before the checksum
};

// Frames of receive and transmit loads, flags A and B and the identifier forms
// of each family included.
TEST(MailBoxFrames, LoadFramesByteForByte) {
  // The one-shot J1939 case keeps the default buffer, so these are the EC FE 00 that end its
  // frame.
  std::memcpy(gData, "\xEC\xFE\x00", 3);
  std::vector<GoldenLoad> cases;
  {
    // Identifier and mask stay 0 and go out as zero bytes. The offset is sent as FF FF although
    // the block holds 0, because the transport flag is off.
    MailBoxBlock b = Block(3, false);
    b.length = 8;
    b.dataCallback = OnData;
    cases.push_back({"J1939 pass-all receive", b,
                     "80 13 00 42 03 F8 14 00 00 00 00 00 00 00 00 00 00 FF FF 08 00"});
  }
  {
    // A 29-bit identifier is shifted to the top of a 32-bit field and sent high byte first:
    // 0x18EA17F9 << 3 = 0xC750BFC8, hence C7 50 BF C8. The unset timingB goes out as 01 00 00 00,
    // followed by timingC as 01 00.
    MailBoxBlock b = Block(3, true);
    b.identifier = 0x18EA17F9;
    b.extraByte = 0x17;
    b.transmitOption = 1;
    b.omitTimestamp = b.omitIdentifier = 1;
    b.timingC = 1;
    b.length = 3;
    b.dataCallback = OnData;
    cases.push_back({"one-shot J1939 transmit", b,
                     "80 1C 00 43 03 00 00 00 00 10 15 C7 50 BF C8 17 00 FF FF 03 00 01 00 00 00 "
                     "01 00 EC FE 00"});
  }
  {
    // Eleven-bit values are left-aligned too, by 21 bits: 0x123 becomes 24 60 00 00 and the mask
    // 0x7FF becomes FF E0 00 00.
    MailBoxBlock b = Block(7, false);
    b.identifierWidth = 11;
    b.identifier = 0x123;
    b.mask = 0x7FF;
    b.receiveOption = 1;
    b.copyToBuffer = 1;
    b.omitLength = 1;
    b.length = 8;
    cases.push_back({"11-bit receive copying to a buffer, length omitted", b,
                     "80 13 00 42 07 F2 10 24 60 00 00 FF E0 00 00 00 00 FF FF 08 00"});
  }
  {
    // With the transport flag the block's own offset is sent, 0x1000 as 00 10. Because omitData is
    // set, the frame ends after timingC even though its length field says 100 (64 00).
    MailBoxBlock b = Block(3, true);
    b.kind = 2;
    b.identifier = 0x18ECFF00;
    b.extraByte = 0xFF;
    b.transportFlag = 1;
    b.bufferOffset = 0x1000;
    b.omitData = 1;
    b.length = 100;
    b.completionCallback = OnDone;
    b.transmitOption2 = 1;
    b.timingA = 5;
    b.timingC = 2;
    cases.push_back({"broadcast transport transmit, data in the adapter buffer", b,
                     "80 19 00 43 03 05 00 00 00 07 24 C7 67 F8 00 FF 00 00 10 64 00 01 00 00 00 "
                     "02 00"});
  }
  {
    // Bytes 1 to 4 go out in index order as 80 00 FF 00. The 0x55 must not show up anywhere in the
    // frame.
    MailBoxBlock b = Block(1, false);
    b.j1708Bytes[1] = 128;
    b.j1708Bytes[3] = 0xFF;
    b.j1708Bytes[0] = 0x55;  // read only by transmit loads
    b.length = 19;
    b.dataCallback = OnData;
    cases.push_back({"J1708 receive", b, "80 0D 00 42 01 F8 00 80 00 FF 00 FF FF 13 00"});
  }
  {
    // The chain mode fills the top two bits of the second flag byte, so 2 gives 0x80, and the
    // chained number follows as 05. The timingB of 3 goes out as 0A 00 00 00, not as 3.
    MailBoxBlock b = Block(11, true);
    b.transmitOption = 1;
    b.dataCallback = OnData;
    b.omitTimestamp = 1;
    b.j1708CompletionOption = 1;
    b.j1708ChainMode = 2;
    b.j1708ChainedNumber = 5;
    b.j1708Bytes[0] = 8;
    b.j1708Bytes[1] = 128;
    b.j1708Bytes[2] = 0xC2;
    b.timingB = 3;
    b.timingC = 1;
    b.length = 3;
    std::memcpy(gData + 100, "\x01\x02\x03", 3);
    b.buffer = gData + 100;
    cases.push_back({"J1708 chained transmit", b,
                     "80 1A 00 43 0B 00 00 00 00 14 80 05 08 80 C2 FF FF 03 00 0A 00 00 00 01 00 "
                     "01 02 03"});
  }
  {
    // Mode 3 gives 0xC0 in the same two bits, and the chained number 5 is replaced by FF. The
    // unset timingB again goes out as 0A 00 00 00.
    MailBoxBlock b = Block(1, true);
    b.j1708ChainMode = 3;
    b.j1708ChainedNumber = 5;
    b.j1708Bytes[0] = 8;
    b.j1708Bytes[1] = 128;
    b.j1708Bytes[2] = 0xC2;
    b.transportFlag = 1;
    b.bufferOffset = 0x200;
    b.omitData = 1;
    b.length = 40;
    cases.push_back({"J1708 chain mode 3 from the adapter buffer", b,
                     "80 17 00 43 01 00 00 00 00 01 C0 FF 08 80 C2 00 02 28 00 0A 00 00 00 00 00"});
  }
  {
    // Unlike the CAN forms, a J1850 identifier is neither shifted nor sent high byte first:
    // 0x6A6BF1 becomes F1 6B 6A 00.
    MailBoxBlock b = Block(2, false);
    b.identifier = 0x6A6BF1;
    b.mask = 0xFFFFFF;
    b.length = 9;
    b.dataCallback = OnData;
    cases.push_back(
        {"J1850 receive", b, "80 11 00 42 02 F8 04 F1 6B 6A 00 FF FF FF 00 FF FF 09 00"});
  }
  {
    // Four different bytes in timingA make its byte order visible: 04 03 02 01. Here timingB keeps
    // its value of 7.
    MailBoxBlock b = Block(2, true);
    b.identifier = 0x686AF1;
    b.timingA = 0x01020304;
    b.timingB = 7;
    b.length = 2;
    std::memcpy(gData + 200, "\x01\x3E", 2);
    b.buffer = gData + 200;
    cases.push_back({"J1850 transmit", b,
                     "80 19 00 43 02 04 03 02 01 01 05 F1 6A 68 00 FF FF 02 00 07 00 00 00 00 00 "
                     "01 3E"});
  }

  // A fresh link per case keeps mailboxes and channel settings of one case out of the next. The
  // load check needs transport mode on the channel, or the 100-byte CAN case would be refused with
  // kBadLength.
  for (const GoldenLoad& c : cases) {
    ScriptedLink link;
    DataLinkRecord init{};
    init.linkType = c.block.linkType;
    init.parameters[2] = 3;  // CAN channels in transport mode
    ASSERT_EQ(InitDataLink(link.handle, &init), kSuccess) << c.what;
    ASSERT_NE(link.Load(c.block, 4), nullptr) << c.what;
    const Bytes sent = link.Last();
    ASSERT_FALSE(sent.empty()) << c.what;
    EXPECT_EQ(Body(sent), Hex(c.frame)) << c.what;
    // The checksum taken over a whole frame, its own checksum byte included, comes to 0. This
    // covers the byte that the expected frames leave out.
    EXPECT_EQ(FrameChecksum(sent.data(), sent.size()), 0) << c.what;
  }
}

// One scripted answer and its outcome; addressCleared matters just for the failing cases, since a
// success stores the table entry's address.
struct AckCase {
  const char* what;
  LoadReply reply;
  DriverStatus result;
  bool addressCleared;  // else left as the caller had it
};

// A load's answer: a number 0-15 names the table entry; a number above 15 or an
// ACK without a number answers 10 with the block's address 0; a refusal answers
// 10 and leaves the block alone; silence is 1.
TEST(MailBoxFrames, LoadAcknowledgements) {
  const AckCase cases[] = {
      {"number 0", {LoadReply::kNumber, 0}, kSuccess, false},
      {"number 15", {LoadReply::kNumber, 15}, kSuccess, false},
      {"number 16", {LoadReply::kNumber, 16}, kNoMailBox, true},
      {"ACK without a number", {LoadReply::kBareAck, 0}, kNoMailBox, true},
      {"no mailbox free", {LoadReply::kNak, 0xFF}, kNoMailBox, false},
      {"another refusal", {LoadReply::kNak, 0x85}, kNoMailBox, false},
      {"silence", {LoadReply::kSilent, 0}, kNoAnswer, false},
  };
  for (const bool transmit : {false, true}) {
    for (const AckCase& c : cases) {
      ScriptedLink link;
      // Link type 14 uses index 2 of the state's receive and transmit tables, which is where the
      // checks below look.
      MailBoxBlock b = Block(14, transmit);
      b.length = 8;
      // A non-null address that is no table entry tells "left alone" apart from "set to null". It
      // is compared, not dereferenced.
      auto* sentinel = reinterpret_cast<MailBoxRecord*>(&gData[0]);
      b.record = sentinel;
      link.Queue(c.reply);
      EXPECT_EQ(LoadMailBox(link.handle, &b), c.result) << c.what;
      if (c.result == kSuccess) {
        const auto& table = transmit ? link.state->canTransmit[2] : link.state->canReceive[2];
        // The unary plus makes a temporary from the field, so the macro's reference parameter
        // binds to a copy instead of to the field itself.
        EXPECT_EQ(+b.record, &table[c.reply.value]) << c.what;
        EXPECT_EQ(b.record->number, c.reply.value) << c.what;
      } else {
        EXPECT_EQ(+b.record, c.addressCleared ? nullptr : sentinel) << c.what;
        // Whatever the reason for the failure, no entry may stay marked as in use, or the table
        // would show a mailbox the caller has no record for.
        for (const auto& r : link.state->canReceive[2]) EXPECT_EQ(r.inUse, 0) << c.what;
        for (const auto& r : link.state->canTransmit[2]) EXPECT_EQ(r.inUse, 0) << c.what;
      }
      // The number of the mailbox being loaded must be reset on success and failure alike, silence
      // included.
      EXPECT_EQ(link.state->loadingMailBoxNumber.load(), kNoMailBoxNumber) << c.what;
    }
  }
}

// A transmit load holds the state mutex from before its command until its record
// is filled: the adapter's transmit completion of that mailbox, decoded on
// another thread right after the load's ACK, sees the filled record.
TEST(MailBoxFrames, TransmitCompletionWaitsForTheRecordBeingFilled) {
  // Static because the callbacks are lambdas without captures, as a plain function pointer
  // requires. It therefore outlives the test body and is cleared first in case the test is
  // repeated in one process.
  static testing::Log<MailBoxRecord> seen;
  seen.Clear();
  ScriptedLink link;
  std::thread decoder;
  link.after = [&](ScriptedPort& p, const Bytes& f) {
    // Byte 3 is the command; other frames on this link must not start a second decoder thread.
    if (f[3] != 0x43) return;
    // The adapter transmits at once and reports it, then releases the mailbox.
    decoder = std::thread([&p] {
      // Both answers begin with link type 15 and mailbox 6. The completion adds a little-endian
      // timestamp, 10 27 00 00 = 0x2710 = 10000, which is checked below.
      p.DeliverResponse(0x22, {15, 6, 0x10, 0x27, 0, 0});
      p.DeliverResponse(0x21, {15, 6});
    });
    // Sleeping on the loading thread keeps the record unfilled while the decoder tries to handle
    // the completion. Without the pause the load could finish first, and the test would pass
    // without exercising the lock.
    std::this_thread::sleep_for(20ms);  // the decoder is at the state mutex now
  };
  MailBoxBlock b = Block(15, true);
  b.transmitOption = 1;
  b.length = 2;
  b.userValue = &link;
  // The log takes a copy of the record at the moment of the call. A kept pointer would show the
  // later released state in both entries.
  b.dataCallback = [](MailBoxRecord* r) { seen.Add(*r); };
  b.completionCallback = [](MailBoxRecord* r) { seen.Add(*r); };
  link.Queue({LoadReply::kNumber, 6});
  ASSERT_EQ(LoadMailBox(link.handle, &b), kSuccess);
  decoder.join();
  ASSERT_TRUE(seen.Await(2));
  const auto records = seen.Items();
  // The order matters: the first copy comes from the completion, with the mailbox still in use,
  // and the second from the release, which clears inUse but leaves userValue in place.
  EXPECT_EQ(records[0].inUse, 1);
  EXPECT_EQ(records[0].number, 6);
  EXPECT_EQ(+records[0].userValue, &link);
  EXPECT_EQ(+records[0].transmitTimestamp, 10000u);
  EXPECT_EQ(records[1].inUse, 0) << "released";
  EXPECT_EQ(+records[1].userValue, &link);
}

// A link event may name a transmit mailbox (a one-shot frame the bus refused)
// right after the mailbox's load was acknowledged, while the load still fills
// the record: its callback, on the decoder's thread, sees the filled record.
TEST(MailBoxFrames, LinkEventNamingTheMailboxBeingLoadedSeesItsRecordFilled) {
  static testing::Log<MailBoxRecord> seen;
  static testing::Log<MailBoxRecordExt> seenExt;
  seen.Clear();
  seenExt.Clear();
  ScriptedLink link;
  link.state->linkEventCallback = [](MailBoxRecord* r, std::uint8_t*) {
    // An event that names no mailbox may pass a null record, and those are not logged.
    if (r != nullptr) seen.Add(*r);
  };
  link.state->extLinkEventCallback = [](MailBoxRecordExt* r, std::uint8_t*) {
    if (r != nullptr) seenExt.Add(*r);
  };
  std::thread decoder;
  link.after = [&](ScriptedPort& p, const Bytes& f) {
    // The link type is taken from byte 4 of the load frame, so the same hook serves the type 15
    // load and the later type 16 one. It is captured by value because f is a reference that need
    // not outlive the hook.
    if (f[3] != 0x43) return;
    // Event code 6 on the loaded link type, naming mailbox 6.
    decoder = std::thread([&p, type = f[4]] { p.DeliverResponse(0x01, {type, 6, 6}); });
    std::this_thread::sleep_for(20ms);  // the event is being decoded now
  };

  MailBoxBlock b = Block(15, true);
  b.transmitOption = 1;
  b.length = 2;
  b.userValue = &link;
  link.Queue({LoadReply::kNumber, 6});
  ASSERT_EQ(LoadMailBox(link.handle, &b), kSuccess);
  // Joining here is required before the second load: the hook assigns a new thread to decoder, and
  // assigning over a joinable std::thread ends the process.
  decoder.join();
  ASSERT_TRUE(seen.Await(1));
  EXPECT_EQ(seen.Items()[0].inUse, 1);
  EXPECT_EQ(seen.Items()[0].number, 6);
  EXPECT_EQ(+seen.Items()[0].userValue, &link);

  // Same scenario through the Ext structures, which have their own callback and log. Mailbox 6 is
  // used again, now on link type 16.
  MailBoxBlockExt e{};
  e.linkType = 16;
  e.transmit = 1;
  e.kind = 1;
  e.buffer = gData;
  e.length = 2;
  e.userValue = &link;
  link.Queue({LoadReply::kNumber, 6});
  ASSERT_EQ(LoadMailBoxExt(link.handle, &e), kSuccess);
  decoder.join();
  ASSERT_TRUE(seenExt.Await(1));
  EXPECT_EQ(seenExt.Items()[0].inUse, 1);
  EXPECT_EQ(seenExt.Items()[0].number, 6);
  EXPECT_EQ(+seenExt.Items()[0].userValue, &link);
}

// Another thread holding the state mutex delays a transmit load by the response
// time at most, then the load goes on; receive loads do not wait for it.
TEST(MailBoxFrames, TransmitLoadWaitsBoundedForTheStateMutex) {
  // Time stands still until the test advances it, so the length of the load's wait can be checked
  // to the single unit.
  plat::ManualClock clock;
  plat::ScopedClock scoped(clock);
  ScriptedLink link;
  std::promise<void> held, release;
  // The mutex is locked and unlocked on one thread, as a mutex demands. The two promises tell the
  // test when it is held and the holder when to let go.
  std::thread holder([&] {
    link.state->objects->stateMutex.lock();
    held.set_value();
    release.get_future().wait();
    link.state->objects->stateMutex.unlock();
  });
  held.get_future().wait();
  // It returns although the mutex is held and the clock does not move, which shows that it neither
  // needs the mutex nor waits out a timeout.
  MailBoxBlock rx = Block(3, false);
  EXPECT_EQ(LoadMailBox(link.handle, &rx), kSuccess) << "a receive load on a stopped clock";
  const std::size_t sent = link.Sent().size();
  MailBoxBlock tx = Block(3, true);
  tx.transmitOption = 1;
  auto load = std::async(std::launch::async, [&] { return LoadMailBox(link.handle, &tx); });
  // Advancing before the load sleeps on the clock would let it start its wait late and miss the
  // time already added.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  // One unit short of the limit the load must still be pending and must have sent nothing. The 20
  // ms are real time, giving a load that woke too early a chance to show.
  clock.Advance(link.state->config.responseTimeout - 1);
  EXPECT_EQ(load.wait_for(20ms), std::future_status::timeout);
  EXPECT_EQ(link.Sent().size(), sent) << "sent before the wait ended";
  // This unit completes the response time. The holder still has the mutex, so the load succeeds by
  // giving up on the wait, not by getting the lock.
  clock.Advance(1);
  ASSERT_EQ(load.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(load.get(), kSuccess);
  EXPECT_EQ(link.Sent().size(), sent + 1);
  release.set_value();
  holder.join();
}

struct RefusedLoad {
  const char* what;
  MailBoxBlock block;
  DriverStatus result;
};

// Every check of a load answers before anything is sent.
TEST(MailBoxFrames, LoadChecks) {
  std::vector<RefusedLoad> cases;
  // Starts from an acceptable 8-byte type 3 receive block, so the refusal comes from what the edit
  // changes.
  const auto add = [&](const char* what, DriverStatus result, auto edit) {
    MailBoxBlock b = Block(3, false);
    b.length = 8;
    edit(b);
    cases.push_back({what, b, result});
  };
  add("unknown link type", kBadLinkType, [](MailBoxBlock& b) { b.linkType = 4; });
  add("Ext CAN type", kBadLinkType, [](MailBoxBlock& b) { b.linkType = 8; });
  add("type 12", kBadLinkType, [](MailBoxBlock& b) { b.linkType = 12; });
  add("type 48", kBadLinkType, [](MailBoxBlock& b) { b.linkType = 48; });
  add("type 3 width 16", kBadIdentifierWidth, [](MailBoxBlock& b) { b.identifierWidth = 16; });
  add("J1850 width 29", kBadIdentifierWidth, [](MailBoxBlock& b) {
    b.linkType = 2;
    b.identifierWidth = 29;
  });
  add("CAN 9 bytes", kBadLength, [](MailBoxBlock& b) { b.length = 9; });
  // The link below puts just type 3 in transport mode. On type 7 the flag alone does not lift the
  // 8-byte limit.
  add("CAN transport flag without transport mode", kBadLength, [](MailBoxBlock& b) {
    b.linkType = 7;
    b.transportFlag = 1;
    b.length = 9;
  });
  // One byte above the longest CAN transport load; 1785 is accepted at the end of this test.
  add("CAN transport 1786", kBadLength, [](MailBoxBlock& b) {
    b.transportFlag = 1;
    b.kind = 2;
    b.length = 1786;
  });
  // Type 3 is in transport mode here, yet a transmit block of kind 1 stays bound to 8 bytes
  // despite the transport flag.
  add("CAN single-frame transmit never long", kBadLength, [](MailBoxBlock& b) {
    b.transmit = 1;
    b.transportFlag = 1;
    b.omitData = 1;
    b.length = 9;
  });
  add("J1708 20 bytes", kBadLength, [](MailBoxBlock& b) {
    b.linkType = 1;
    b.length = 20;
  });
  add("J1708 transport 2049", kBadLength, [](MailBoxBlock& b) {
    b.linkType = 11;
    b.transportFlag = 1;
    b.length = 2049;
  });
  add("J1850 10 bytes", kBadLength, [](MailBoxBlock& b) {
    b.linkType = 2;
    b.identifierWidth = 24;
    b.length = 10;
  });
  add("J1850 transport 4126", kBadLength, [](MailBoxBlock& b) {
    b.linkType = 2;
    b.identifierWidth = 24;
    b.transportFlag = 1;
    b.length = 4126;
  });
  // Eight data bytes with no source answer as a length error, so the null buffer is not read.
  add("transmit data without a buffer", kBadLength, [](MailBoxBlock& b) {
    b.transmit = 1;
    b.buffer = nullptr;
  });
  add("offset at the buffer's end", kBufferOffset, [](MailBoxBlock& b) {
    b.transportFlag = 1;
    b.bufferOffset = 32768;
  });
  // The offset alone is inside the 32768-byte buffer, but 32760 + 9 = 32769 ends one byte past it.
  // Eight bytes would end exactly at the limit.
  add("range beyond the buffer", kBufferRange, [](MailBoxBlock& b) {
    b.kind = 2;
    b.transportFlag = 1;
    b.bufferOffset = 32760;
    b.length = 9;
  });
  add("kind 3", kBadKind, [](MailBoxBlock& b) { b.kind = 3; });
  add("kind 0", kBadKind, [](MailBoxBlock& b) { b.kind = 0; });

  ScriptedLink link;
  DataLinkRecord init{};
  init.linkType = 3;
  init.parameters[2] = 3;
  ASSERT_EQ(InitDataLink(link.handle, &init), kSuccess);
  const std::size_t before = link.Sent().size();
  // A refused block must keep the caller's record address, unlike the load answers that set it to
  // null.
  for (RefusedLoad& c : cases) {
    auto* sentinel = reinterpret_cast<MailBoxRecord*>(&gData[0]);
    c.block.record = sentinel;
    EXPECT_EQ(LoadMailBox(link.handle, &c.block), c.result) << c.what;
    EXPECT_EQ(+c.block.record, sentinel) << c.what;
  }
  MailBoxBlock b = Block(3, false);
  // A null block is answered like an unknown link type, and handle 0 has its own status. Neither
  // sends a frame.
  EXPECT_EQ(LoadMailBox(link.handle, nullptr), kBadLinkType);
  EXPECT_EQ(LoadMailBox(0, &b), kBadHandle);
  EXPECT_EQ(link.Sent().size(), before);

  // Accepted edges: only types 3 and 2 have a width rule; a transport load of
  // 1785 bytes on a channel in transport mode.
  b.linkType = 7;
  // Byte 6 of a receive load carries the identifier form: 0x10 as in the 11-bit golden frame,
  // where the 29-bit one has 0x14.
  b.identifierWidth = 16;
  EXPECT_NE(link.Load(b), nullptr);
  EXPECT_EQ(link.Last()[6], 0x10) << "width 16 is treated as 11 bits";
  MailBoxBlock big = Block(3, true);
  big.kind = 2;
  big.transportFlag = 1;
  big.length = 1785;
  EXPECT_NE(link.Load(big), nullptr);
}

// One update call on an already loaded record; receive selects the receive or the transmit update
// function.
struct GoldenUpdate {
  const char* what;
  int record;  // index into the loaded records
  std::uint8_t flags;
  bool receive;
  const char* frame;  // before the checksum; empty: refused with 5
};

// Update frames: the fields in their fixed order, the identifier forms, the
// single-frame rule of offset and length, and data left in the adapter buffer.
TEST(MailBoxFrames, UpdateFramesByteForByte) {
  ScriptedLink link;
  DataLinkRecord init{};
  init.linkType = 3;
  init.parameters[2] = 3;
  ASSERT_EQ(InitDataLink(link.handle, &init), kSuccess);
  std::memcpy(gData + 300, "\xAA\xBB", 2);

  // The timing values differ in each byte, so the expected frame shows both the order of the
  // fields and their byte order.
  MailBoxBlock can = Block(3, true);
  can.identifier = 0x18FEF100;
  can.length = 2;
  can.buffer = gData + 300;
  can.timingA = 0x778899AA;
  can.timingB = 0x11223344;
  can.timingC = 0x5566;
  MailBoxRecord* canTx = link.Load(can, 2);

  // A length of 100 needs the transport mode set above. Its omitData setting is what later clears
  // the data flag.
  MailBoxBlock canTransport = Block(3, true);
  canTransport.kind = 2;
  canTransport.transportFlag = 1;
  canTransport.omitData = 1;
  canTransport.bufferOffset = 0x0400;
  canTransport.length = 100;
  MailBoxRecord* canLong = link.Load(canTransport, 3);

  MailBoxBlock j1708 = Block(1, true);
  j1708.j1708Bytes[0] = 8;
  j1708.j1708Bytes[1] = 128;
  j1708.j1708Bytes[2] = 0xC2;
  j1708.length = 2;
  j1708.buffer = gData + 300;
  MailBoxRecord* j1708Tx = link.Load(j1708, 9);

  // Bytes 1 and 2 are the identifier and bytes 3 and 4 its mask. In the update the identifier is
  // padded to four bytes, 80 C2 00 00, while the mask stays two, FF F0.
  MailBoxBlock j1708Rx = Block(11, false);
  j1708Rx.j1708Bytes[1] = 128;
  j1708Rx.j1708Bytes[2] = 0xC2;
  j1708Rx.j1708Bytes[3] = 0xFF;
  j1708Rx.j1708Bytes[4] = 0xF0;
  MailBoxRecord* j1708Receive = link.Load(j1708Rx, 4);

  MailBoxBlock canRx = Block(7, false);
  canRx.identifierWidth = 11;
  canRx.identifier = 0x123;
  canRx.mask = 0x7FF;
  MailBoxRecord* canReceive = link.Load(canRx, 1);

  MailBoxBlock j1850 = Block(2, true);
  j1850.identifier = 0x686AF1;
  j1850.length = 2;
  j1850.buffer = gData + 300;
  MailBoxRecord* j1850Tx = link.Load(j1850, 0);
  MailBoxRecord* records[] = {canTx, canLong, j1708Tx, j1708Receive, canReceive, j1850Tx};
  for (MailBoxRecord* r : records) ASSERT_NE(r, nullptr);

  // After the command come link type, mailbox number and flags. For transmit updates 0x01 adds
  // data, 0x02 the identifier, 0x20 the length, 0x40 transmits at once and 0x80 adds the offset.
  // The first case shows the order: timingB, timingC, timingA, identifier, offset, length, data.
  // For receive updates 0x12 sends identifier and mask.
  const GoldenUpdate cases[] = {
      {"every transmit field", 0, 0xFF, false,
       "80 19 00 49 03 02 FF 44 33 22 11 66 55 AA 99 88 77 C7 F7 88 00 FF FF 02 00 AA BB"},
      {"transmit now", 0, 0x40, false, "80 05 00 49 03 02 40"},
      {"J1708 identifier: three bytes and a zero", 2, 0x02, false,
       "80 09 00 49 01 09 02 08 80 C2 00"},
      {"J1850 identifier little-endian", 5, 0x22, false, "80 0B 00 49 02 00 22 F1 6A 68 00 02 00"},
      {"data left in the adapter buffer clears its flag", 1, 0x41, false, "80 05 00 49 03 03 40"},
      {"offset and length with transport", 1, 0xA0, false, "80 09 00 49 03 03 A0 00 04 64 00"},
      {"J1708 receive identifier and mask", 3, 0x12, true,
       "80 0B 00 48 0B 04 12 80 C2 00 00 FF F0"},
      {"CAN receive identifier and mask", 4, 0x12, true,
       "80 0D 00 48 07 01 12 24 60 00 00 FF E0 00 00"},
  };
  for (const GoldenUpdate& c : cases) {
    const DriverStatus result =
        c.receive ? UpdateReceiveMailBox(link.handle, records[c.record], c.flags)
                  : UpdateTransmitMailBox(link.handle, records[c.record], c.flags);
    ASSERT_EQ(result, kSuccess) << c.what;
    const Bytes sent = link.Last();
    EXPECT_EQ(Body(sent), Hex(c.frame)) << c.what;
  }
  // The first case had to send an offset without transport, so the record now holds the "no
  // offset" value, while the transport record keeps its own.
  EXPECT_EQ(+canTx->bufferOffset, kNoBufferOffset) << "an offset update without transport";
  EXPECT_EQ(+canLong->bufferOffset, 0x0400);
}

// The single-frame rule: without transport an offset or length update needs a
// single-frame length; 0xFFFF is then sent and stored as the offset.
TEST(MailBoxFrames, SingleFrameRuleOfOffsetAndLengthUpdates) {
  ScriptedLink link;
  MailBoxBlock b = Block(7, true);
  b.length = 8;
  b.bufferOffset = 0x1234;
  MailBoxRecord* r = link.Load(b, 3);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(+r->bufferOffset, 0x1234) << "kept from the block";
  // Flag 0x80 alone: the stored 0x1234 is neither sent nor kept, FF FF replaces it in both places.
  ASSERT_EQ(UpdateTransmitMailBox(link.handle, r, 0x80), kSuccess);
  EXPECT_EQ(Body(link.Last()), Hex("80 07 00 49 07 03 80 FF FF"));
  EXPECT_EQ(+r->bufferOffset, 0xFFFF);
  const std::size_t sent = link.Sent().size();
  // Changing the record directly gets past the load check, so the update itself has to refuse 9
  // bytes. This holds for flag 0x80 too, where the length is not among the sent fields.
  r->length = 9;
  EXPECT_EQ(UpdateTransmitMailBox(link.handle, r, 0x80), kBadLength);
  EXPECT_EQ(UpdateTransmitMailBox(link.handle, r, 0x20), kBadLength);
  EXPECT_EQ(UpdateReceiveMailBox(link.handle, r, 0x20), kBadLength);
  EXPECT_EQ(link.Sent().size(), sent);
}

// One length tried through one of four calls: acknowledged or asynchronous, as a flagged update or
// as a data call.
struct DataCase {
  const char* what;
  std::uint8_t type;
  bool transport;
  bool async;
  bool dataCall;  // UpdateTransMailBoxData(Async); else an update with 0x01
  std::uint16_t length;
  bool nullBuffer;
  DriverStatus result;
};

// Data updates never run past the frame or the record: 5, with nothing sent.
TEST(MailBoxFrames, DataUpdatesAreBoundedByTheFrameAndTheRecord) {
  // Copying into the record brings in its data area as a limit, so 2049 is refused there while
  // 4125 passes uncopied. Otherwise the frame limits it: 4192 data bytes plus 8 others make 4200.
  // The data calls stop earlier, at 4150.
  const DataCase cases[] = {
      {"record data area, acknowledged without transport", 3, false, false, false, 2049, false,
       kBadLength},
      {"record data area, asynchronous with transport", 1, true, true, false, 2049, false,
       kBadLength},
      {"with transport the acknowledged form does not copy", 2, true, false, false, 4125, false,
       kSuccess},
      {"frame area", 2, true, false, false, 4193, false, kBadLength},
      {"frame area, last byte that fits", 2, true, false, false, 4192, false, kSuccess},
      {"data call above 4150", 2, true, false, true, 4151, false, kBadLength},
      {"data call 4150", 2, true, false, true, 4150, false, kSuccess},
      {"no buffer", 3, false, true, true, 8, true, kBadLength},
      {"no buffer, no data", 3, false, false, true, 0, true, kSuccess},
  };
  for (const DataCase& c : cases) {
    ScriptedLink link;
    MailBoxBlock b = Block(c.type, true);
    // Loaded empty, because the load would refuse several of these lengths. The length under test
    // is written into the record afterwards.
    b.length = 0;
    b.transportFlag = c.transport;
    if (c.transport) {
      b.kind = 2;
      b.omitData = 0;
    }
    MailBoxRecord* r = link.Load(b, 1);
    ASSERT_NE(r, nullptr) << c.what;
    r->length = c.length;
    r->buffer = c.nullBuffer ? nullptr : gData;
    const std::size_t sent = link.Sent().size();
    DriverStatus result;
    if (c.dataCall) {
      result = c.async ? UpdateTransMailBoxDataAsync(link.handle, r)
                       : UpdateTransMailBoxData(link.handle, r);
    } else {
      result = c.async ? UpdateTransmitMailBoxAsync(link.handle, r, 0x01)
                       : UpdateTransmitMailBox(link.handle, r, 0x01);
    }
    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(link.Sent().size(), sent + (c.result == kSuccess ? 1 : 0)) << c.what;
    if (c.result == kSuccess && c.length > 0) {
      // The 8 bytes are 0x80 or 0xC0, two for the length, command, link type, mailbox number,
      // flags and the checksum.
      EXPECT_EQ(link.Last().size(), 8u + c.length) << c.what;
    }
  }
}

// The asynchronous form goes out as 0xC0 without a wait and keeps the data in the
// record even with transport; the acknowledged form keeps it only without.
TEST(MailBoxFrames, AsynchronousUpdatesAndTheRecordsData) {
  ScriptedLink link;
  MailBoxBlock b = Block(1, true);
  b.transportFlag = 1;
  b.length = 3;
  MailBoxRecord* r = link.Load(b, 2);
  ASSERT_NE(r, nullptr);
  // Bytes that differ from zero make it plain whether an update copied them into the record.
  std::memcpy(gData + 400, "\x11\x22\x33", 3);
  r->buffer = gData + 400;
  ASSERT_EQ(UpdateTransmitMailBox(link.handle, r, 0x01), kSuccess);
  EXPECT_EQ(Bytes(r->data, r->data + 3), (Bytes{0, 0, 0}));
  // Sends flag 0x40 alone, so no data travels with it; the length field of 5 is command, type,
  // number, flags and checksum.
  ASSERT_EQ(TransmitMailBoxAsync(link.handle, r), kSuccess);
  EXPECT_EQ(Body(link.Last()), Hex("C0 05 00 49 01 02 40"));
  // Flag 0x41 is data plus transmit now. This time the record must hold the bytes, although
  // transport is on.
  ASSERT_EQ(UpdateTransmitMailBoxAsync(link.handle, r, 0x41), kSuccess);
  EXPECT_EQ(link.Last()[0], 0xC0);
  EXPECT_EQ(Bytes(r->data, r->data + 3), (Bytes{0x11, 0x22, 0x33}));
  // With no flags set the frame is just the header, under the receive command 0x48. The call goes
  // by the record's type and number and accepts this transmit record.
  ASSERT_EQ(UpdateReceiveMailBoxAsync(link.handle, r, 0x00), kSuccess);
  EXPECT_EQ(Body(link.Last()), Hex("C0 05 00 48 01 02 00"));
}

}  // namespace
}  // namespace qbx::driver
