// RP1210_SendCommand against the fake selector: filter entries and the
// receive mailboxes behind them, shared and counted per context; the
// software test each received message passes; resets, the J1708 mode's
// rebuild, and the echo and receive switches.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_table.h"
#include "device_context.h"
#include "filters.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_mailboxes.h"
#include "rp1210_test_support.h"

namespace qbx::rp1210 {
namespace {

using testing::Bytes;
using testing::ForgedMailbox;
using testing::kDevice1;
using testing::kLevel4;
using testing::kLevel5;
using testing::Rp1210Test;

// Link types as they appear in the fake's mailbox blocks and data links. J1939 and CAN both use 3,
// so the identifier width, 11 or 29, is what tells standard and extended frames apart.
constexpr std::uint8_t kCanLink = 3;
constexpr std::uint8_t kJ1708Link = 1;

// Data is taken by value because the API wants a non-const char pointer. Empty data goes in as a
// null pointer with length 0, the form used for commands without parameters.
short Command(short command, short client, Bytes data) {
  return RP1210_SendCommand(command, client,
                            data.empty() ? nullptr : reinterpret_cast<char*>(data.data()),
                            static_cast<short>(data.size()));
}

// A J1939 filter entry: flags, PGN (LSB first), priority, source, destination.
Bytes J1939Entry(std::uint8_t flags, std::uint32_t pgn, std::uint8_t priority = 0,
                 std::uint8_t source = 0, std::uint8_t destination = 0) {
  // An entry is seven bytes whatever the flags select; fields not asked for stay in place as
  // zeros. PgnEntry(0xFEF1) gives the flag byte, F1 FE 00, then three zeros.
  return {flags,
          static_cast<std::uint8_t>(pgn),
          static_cast<std::uint8_t>(pgn >> 8),
          static_cast<std::uint8_t>(pgn >> 16),
          priority,
          source,
          destination};
}
Bytes PgnEntry(std::uint32_t pgn) {
  return J1939Entry(kJ1939FilterPgn, pgn);
}
// A J1939 identifier; for a PDU1 PGN its PS byte is the destination.
std::uint32_t J1939Id(std::uint8_t priority, std::uint32_t pgn, std::uint8_t source) {
  // J1939Id(6, 0xFEF1, 0x25) is 0x18000000 | 0x00FEF100 | 0x25 = 0x18FEF125. Nothing is masked, so
  // a priority above 7 would spill out of the 29 bits.
  return (static_cast<std::uint32_t>(priority) << 26) | (pgn << 8) | source;
}
Bytes FilterRecordBytes(const FilterRecord& r) {
  return Bytes(r.bytes, r.bytes + r.length);
}
// A helper that returns a value cannot use ASSERT, so a malformed entry is reported as a failure
// here and the record is returned all the same.
FilterRecord Entry(const Bytes& bytes) {
  FilterRecord r;
  EXPECT_TRUE(MakeFilterRecord(bytes.data(), static_cast<int>(bytes.size()), r));
  return r;
}

// A loaded receive mailbox, copied out of its packed block.
struct RxBox {
  // Field order matters: RxMailboxes and the expected sets in PassAllSetOfEachProtocol both fill
  // this struct by position.
  std::uint8_t linkType, kind, width, omitIdentifier, copyToBuffer, transportFlag;
  std::uint32_t identifier, mask;
  std::uint16_t length, offset;
  // Equality with a key means width, identifier and mask only. The link type, buffer length and
  // offset are not looked at, so tests that care about them check them separately.
  bool operator==(const MailboxKey& k) const {
    return width == k.width && identifier == k.identifier && mask == k.mask;
  }
};

class CommandTest : public Rp1210Test {
 protected:
  // Takes a fresh snapshot of device 1's mailboxes on each call, leaving out the transmit ones. A
  // result kept in a variable does not follow later commands.
  std::vector<RxBox> RxMailboxes() {
    std::vector<RxBox> out;
    for (const auto& m : Fake().Mailboxes(kDevice1)) {
      const driver::MailBoxBlock b = m.block;
      if (b.transmit) continue;
      out.push_back({b.linkType, b.kind, b.identifierWidth, b.omitIdentifier, b.copyToBuffer,
                     b.transportFlag, b.identifier, b.mask, b.length, b.bufferOffset});
    }
    return out;
  }
  // Tells only whether at least one such mailbox is loaded. Duplicates go unnoticed, so tests that
  // claim sharing check the number of mailboxes or LoadMailBox calls as well.
  bool HasRxMailbox(const MailboxKey& key) {
    const auto all = RxMailboxes();
    return std::any_of(all.begin(), all.end(), [&](const RxBox& b) { return b == key; });
  }
  // A frame on the adapter's bus; true when a loaded mailbox took it.
  bool Bus(std::uint8_t link, std::uint8_t width, std::uint32_t id, Bytes data = {1, 2}) {
    // The time stamp 0x01020304 is what later shows up as 1, 2, 3, 4 at the front of a read
    // message. Waiting for idle lets a test read at once. The result speaks for the mailbox only:
    // a frame can be taken here and still be dropped by a client's software test.
    const bool taken = Fake().Deliver(kDevice1, link, width, id, std::move(data), 0x01020304);
    EXPECT_TRUE(Fake().AwaitIdle(5000));
    return taken;
  }
  bool J1939Bus(std::uint32_t id) { return Bus(kCanLink, 29, id); }
  // Feeds a frame through a mailbox of the test's own.
  void Forged(ForgedMailbox& box, std::uint32_t id, Bytes data = {1, 2}) {
    // Hands the frame straight to the given record, so the mailboxes loaded by filter commands
    // play no part. What a client then reads depends on its software test alone.
    Fake().Receive(&box.record, id, std::move(data), 0);
    ASSERT_TRUE(Fake().AwaitIdle(5000));
  }
  static Bytes Read(short id) {
    char buffer[2048];
    // The last argument 0 asks for a read that does not block. An empty queue and an error code
    // both come back as empty bytes.
    const short n = RP1210_ReadMessage(id, buffer, sizeof buffer, 0);
    return n > 0 ? Bytes(buffer, buffer + n) : Bytes{};
  }
  // Messages waiting for the client; reads them all.
  static int Drain(short id) {
    // Reading consumes the messages, so a second call returns 0 unless something new arrived. An
    // error also ends the count.
    int count = 0;
    while (!Read(id).empty()) ++count;
    return count;
  }
};

// ---- the mailbox a filter entry asks for, and the software test -----------

TEST(FilterKeys, J1939EntriesGiveTheirMailbox) {
  constexpr std::uint8_t kPgn = kJ1939FilterPgn, kPri = kJ1939FilterPriority,
                         kSrc = kJ1939FilterSource, kDst = kJ1939FilterDestination;
  // The PGN sits at bits 8 to 25, hence mask 0x3FFFF00. Below PF 0xF0 the PS byte is a
  // destination, so the mask shrinks to 0x3FF0000 unless the entry names one. In the data page
  // case 0x1D keeps its low two bits (1) and 0x8E its low three (6): 0x18000000 + 0x01FEF100 =
  // 0x19FEF100. A destination on a PDU2 PGN selects nothing, which leaves the key of a pass-all
  // mailbox.
  struct Case {
    const char* what;
    Bytes entry;
    std::uint32_t identifier, mask;
  } cases[] = {
      {"PDU2 PGN: the PS byte is part of it", J1939Entry(kPgn, 0x00F004), 0x00F00400, 0x3FFFF00},
      {"PDU1 PGN: PF only", J1939Entry(kPgn, 0x00EA00), 0x00EA0000, 0x3FF0000},
      {"PDU1 with destination", J1939Entry(kPgn | kDst, 0x00EA00, 0, 0, 0x17), 0x00EA1700,
       0x3FFFF00},
      {"PDU1 PGN with a PS byte: the destination wins",
       J1939Entry(kPgn | kDst, 0x00EA55, 0, 0, 0x17), 0x00EA1700, 0x3FFFF00},
      {"destination of a PDU2 PGN: no such field", J1939Entry(kDst, 0x00F004, 0, 0, 0x17), 0, 0},
      {"source", J1939Entry(kSrc, 0, 0, 0x25), 0x25, 0xFF},
      {"priority", J1939Entry(kPri, 0, 6), 0x18000000, 0x1C000000},
      {"priority from bits 0-2, data page from bits 0-1", J1939Entry(kPgn | kPri, 0x1DFEF1, 0x8E),
       0x19FEF100, 0x1FFFFF00},
      {"everything", J1939Entry(kPgn | kPri | kSrc, 0x00FEF1, 6, 0x25), 0x18FEF125, 0x1FFFFFFF},
  };
  for (const auto& c : cases) {
    const MailboxKey key = J1939MailboxKey(Entry(c.entry));
    EXPECT_EQ(key.width, 29) << c.what;
    EXPECT_EQ(key.identifier, c.identifier) << c.what;
    EXPECT_EQ(key.mask, c.mask) << c.what;
  }
}

// A CAN entry is a type byte, four mask bytes and four identifier bytes, both most significant
// first. Standard entries use the low 11 bits: in the third case the mask reads 0x07FF0000 and the
// identifier 0x01230000, whose low 11 bits are zero, so the mailbox takes every standard frame.
// Type 2 is handled as extended, and an extended mask keeps all 32 bits as written.
TEST(FilterKeys, CanEntriesGiveTheirMailbox) {
  struct Case {
    const char* what;
    Bytes entry;
    MailboxKey key;
  } cases[] = {
      {"standard, right-aligned", {0, 0, 0, 0x07, 0xFF, 0, 0, 0x01, 0x23}, {11, 0x123, 0x7FF}},
      {"standard written as \"0\"", {'0', 0, 0, 0x07, 0xFF, 0, 0, 0x01, 0x23}, {11, 0x123, 0x7FF}},
      {"standard in bytes 0-1 is read where the software test reads it",
       {0, 0x07, 0xFF, 0, 0, 0x01, 0x23, 0, 0},
       {11, 0, 0}},
      {"extended",
       {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x25},
       {29, 0x18FEF125, 0xFFFFFFFF}},
      {"extended, partial mask",
       {2, 0, 0xFF, 0xFF, 0, 0x18, 0xFE, 0xF1, 0x25},
       {29, 0x18FEF125, 0x00FFFF00}},
  };
  for (const auto& c : cases) {
    const MailboxKey key = CanMailboxKey(Entry(c.entry));
    EXPECT_EQ(key.width, c.key.width) << c.what;
    EXPECT_EQ(key.identifier, c.key.identifier) << c.what;
    EXPECT_EQ(key.mask, c.key.mask) << c.what;
  }
}

TEST(FilterMatch, EntriesAgainstReadMessages) {
  constexpr auto kJ1939 = ProtocolKind::kJ1939;
  constexpr auto kCan = ProtocolKind::kCan;
  constexpr auto kJ1708 = ProtocolKind::kJ1708;
  // Every read message opens with four time stamp bytes, which the matcher has to step over before
  // it compares anything.
  const Bytes ts = {0, 0, 0, 1};
  // Builds a J1939 message as a client reads it: time stamp, PGN least significant byte first, the
  // how/priority byte, source, destination and one data byte.
  auto j1939 = [&](std::uint32_t pgn, std::uint8_t how, std::uint8_t src, std::uint8_t dst) {
    Bytes m = ts;
    m.insert(m.end(), {static_cast<std::uint8_t>(pgn), static_cast<std::uint8_t>(pgn >> 8),
                       static_cast<std::uint8_t>(pgn >> 16), how, src, dst, 0xAA});
    return m;
  };
  auto with = [&](Bytes head, Bytes rest) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  // The echo byte goes in at index 4, directly behind the time stamp, and pushes all protocol
  // fields one place on.
  auto echoed = [](Bytes m) {
    m.insert(m.begin() + 4, 0);
    return m;
  };
  // In a read CAN message the type byte gives the identifier's size: two bytes after 0, four after
  // 1, most significant first. extended123 has the same number as standard123, so only the type
  // byte separates them.
  const Bytes standard123 = with(ts, {0, 0x01, 0x23, 0xAA});
  const Bytes standard124 = with(ts, {0, 0x01, 0x24, 0xAA});
  const Bytes extended123 = with(ts, {1, 0x00, 0x00, 0x01, 0x23, 0xAA});
  const Bytes extendedFef1 = with(ts, {1, 0x18, 0xFE, 0xF1, 0x25});
  const Bytes canStd = {0, 0, 0, 0x07, 0xFF, 0, 0, 0x01, 0x23};
  const Bytes canExt = {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x25};
  // How/priority 0x86 passes a priority 6 filter because only the low three bits count. With the
  // echo byte not skipped, the PGN bytes read 00 F1 FE, which is 0xFEF100 and not 0xFEF1. The
  // J1939 message cut short ends before its destination while the entry asks for destination 0, so
  // a missing byte must not pass for a zero.
  struct Case {
    const char* what;
    ProtocolKind kind;
    Bytes entry;
    Bytes message;
    bool echoByte;
    bool matches;
  } cases[] = {
      {"PGN equal", kJ1939, PgnEntry(0xFEF1), j1939(0xFEF1, 6, 0x25, 0), false, true},
      {"PGN other", kJ1939, PgnEntry(0xFEF1), j1939(0xFEF2, 6, 0x25, 0), false, false},
      {"priority 6 of a broadcast transport message (0x86)", kJ1939,
       J1939Entry(kJ1939FilterPriority, 0, 6), j1939(0xFEF1, 0x86, 0x25, 0), false, true},
      {"priority 3 against 6", kJ1939, J1939Entry(kJ1939FilterPriority, 0, 6),
       j1939(0xFEF1, 3, 0x25, 0), false, false},
      {"source and destination", kJ1939,
       J1939Entry(kJ1939FilterSource | kJ1939FilterDestination, 0, 0, 0x25, 0x17),
       j1939(0xEA00, 6, 0x25, 0x17), false, true},
      {"destination other", kJ1939, J1939Entry(kJ1939FilterDestination, 0, 0, 0, 0x17),
       j1939(0xEA00, 6, 0x25, 0x18), false, false},
      {"after an echo byte", kJ1939, PgnEntry(0xFEF1), echoed(j1939(0xFEF1, 6, 0x25, 0)), true,
       true},
      {"echo byte not skipped: read one byte off", kJ1939, PgnEntry(0xFEF1),
       echoed(j1939(0xFEF1, 6, 0x25, 0)), false, false},
      {"J1939 message cut short", kJ1939, J1939Entry(kJ1939FilterDestination, 0),
       with(ts, {0, 0xEA, 0, 6, 0x25}), false, false},
      {"MID equal", kJ1708, Bytes{0x80}, with(ts, {0x80, 0xBE, 1}), false, true},
      {"MID other", kJ1708, Bytes{0x80}, with(ts, {0x81, 0xBE, 1}), false, false},
      {"standard 0x123", kCan, canStd, standard123, false, true},
      {"standard 0x124", kCan, canStd, standard124, false, false},
      {"standard entry, extended frame", kCan, canStd, extended123, false, false},
      {"extended entry, standard frame", kCan, canExt, standard123, false, false},
      {"extended", kCan, canExt, extendedFef1, false, true},
      {"extended entry, frame cut short", kCan, canExt, with(ts, {1, 0x18, 0xFE}), false, false},
      {"J1850 has no filters", ProtocolKind::kJ1850, Bytes{0x80}, with(ts, {3, 0, 1}), false,
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntryMatches(c.kind, Entry(c.entry), c.message, c.echoByte), c.matches) << c.what;
  }
}

// ---- filter commands through the library -------------------------------------

TEST_F(CommandTest, FilterLengthsAndMissingDataAreRefused) {
  ASSERT_EQ(Connect("J1939"), 1);
  // Nine bytes despite the name, so a length of 8 still lies inside the array.
  char seven[9] = {1};
  // The lengths -7 and -9 are exact multiples of the J1939 and CAN entry sizes; a check of the
  // remainder alone would let them through.
  struct Case {
    const char* what;
    short command;
    char* data;
    short length;
  } cases[] = {
      {"J1939, 8 bytes", kCmdSetJ1939Filters, seven, 8},
      {"J1939, none", kCmdSetJ1939Filters, seven, 0},
      {"J1939, -7", kCmdSetJ1939Filters, seven, -7},
      {"J1939, null data", kCmdSetJ1939Filters, nullptr, 7},
      {"CAN, -9", kCmdSetCanFilters, seven, -9},
      {"CAN, 7 bytes", kCmdSetCanFilters, seven, 7},
      {"J1708, none", kCmdSetJ1708Filters, seven, 0},
      {"J1708, negative", kCmdSetJ1708Filters, seven, -1},
      {"echo, null data", kCmdSetEcho, nullptr, 1},
      {"echo, no byte", kCmdSetEcho, seven, 0},
      {"receive, null data", kCmdSetMessageReceive, nullptr, 0},
      {"receive, negative", kCmdSetMessageReceive, seven, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RP1210_SendCommand(c.command, 1, c.data, c.length), kErrInvalidCommand) << c.what;
  }
  // A refusal must leave no trace: no mailbox loaded, no filter recorded on the client, and the
  // receive switch still on.
  EXPECT_EQ(Fake().Count("LoadMailBox"), 0);
  ClientPin client(1);
  EXPECT_TRUE(client->filters.empty());
  EXPECT_TRUE(client->receiveOn);
}

TEST_F(CommandTest, J1939FilterLoadsItsMailboxAndFiltersInSoftware) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, PgnEntry(0xFEF1)), 0);
  const auto boxes = RxMailboxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].linkType, kCanLink);
  EXPECT_EQ(boxes[0].kind, 1);
  EXPECT_EQ(boxes[0].length, 8);
  EXPECT_EQ(boxes[0].copyToBuffer, 1);
  EXPECT_TRUE(boxes[0] == (MailboxKey{29, 0x00FEF100, 0x3FFFF00}));
  {
    // The mailbox writes into the context's receive area and carries the context's user value, so
    // it is tied to the context and not to the client that asked for it.
    const driver::MailBoxRecord* record = Fake().Mailboxes(kDevice1).front().record;
    const std::uint8_t* const buffer = record->buffer;
    const void* const userValue = record->userValue;
    EXPECT_EQ(buffer, ContextOf(1).receiveArea);
    EXPECT_EQ(userValue, ContextOf(1).UserValue());
  }

  // Through the adapter's mailbox.
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFEF1, 0x25)));
  // Byte by byte: time stamp 1 2 3 4, PGN F1 FE 00, priority 6, source 0x25, destination 0, then
  // the data 1 2.
  EXPECT_EQ(Read(1), (Bytes{1, 2, 3, 4, 0xF1, 0xFE, 0, 6, 0x25, 0, 1, 2}));
  EXPECT_FALSE(J1939Bus(J1939Id(6, 0xFEF2, 0x25))) << "no mailbox for it";

  // What another client's mailbox lets through is tested again.
  ASSERT_EQ(Connect("J1939"), 2);
  // Client 2 names no PGN, only priority 6 from source 0x25. The two filters overlap on some
  // frames, so each frame below has a different set of receivers.
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 2,
                    J1939Entry(kJ1939FilterPriority | kJ1939FilterSource, 0, 6, 0x25)),
            0);
  ForgedMailbox single(ContextOf(1));
  ForgedMailbox broadcast(ContextOf(1), 2);
  Forged(single, J1939Id(6, 0xFEF1, 0x25));                   // both
  Forged(single, J1939Id(3, 0xFEF1, 0x26));                   // client 1
  Forged(single, J1939Id(6, 0xFEF2, 0x25));                   // client 2
  Forged(single, J1939Id(6, 0xFEF2, 0x26));                   // nobody
  Forged(broadcast, J1939Id(6, 0xFEF3, 0x25), Bytes(20, 7));  // client 2: how/priority 0x86
  EXPECT_EQ(Drain(1), 2);
  // Index 4 is the low byte of the PGN, which also proves the order of arrival. Using at() throws
  // on an empty message instead of reading past its end.
  EXPECT_EQ(Read(2).at(4), 0xF1);
  EXPECT_EQ(Read(2).at(4), 0xF2);
  const Bytes bam = Read(2);
  // 4 time stamp bytes, 3 of PGN, how/priority, source and destination make 10; the 20 data bytes
  // bring it to 30.
  ASSERT_EQ(bam.size(), 30u);
  EXPECT_EQ(bam[7], 0x86);
  EXPECT_EQ(Drain(2), 0);
}

TEST_F(CommandTest, CanStandardFilterMatchesItsIdentifierOnly) {
  ASSERT_EQ(Connect("CAN"), 1);
  ASSERT_EQ(Command(kCmdSetCanFilters, 1, {0, 0, 0, 0x07, 0xFF, 0, 0, 0x01, 0x23}), 0);
  ASSERT_EQ(RxMailboxes().size(), 1u);
  EXPECT_TRUE(RxMailboxes()[0] == (MailboxKey{11, 0x123, 0x7FF}));
  // The mask fixes all 11 bits, yet the adapter still delivers the identifier. This differs from
  // the fully masked extended entry further down.
  EXPECT_EQ(RxMailboxes()[0].omitIdentifier, 0);

  EXPECT_TRUE(Bus(kCanLink, 11, 0x123));
  EXPECT_EQ(Read(1), (Bytes{1, 2, 3, 4, 0, 0x01, 0x23, 1, 2}));
  EXPECT_FALSE(Bus(kCanLink, 11, 0x124));
  EXPECT_FALSE(Bus(kCanLink, 29, 0x123)) << "an extended frame of the same number";

  // With a second client's pass-all set loaded, the other frames reach the
  // adapter's mailboxes; the first client's software test keeps them out.
  ASSERT_EQ(Connect("CAN"), 2);
  ASSERT_EQ(Command(kCmdSetAllFiltersToPass, 2, {}), 0);
  // Client 1's 0x123 mailbox plus client 2's two pass-all ones, one for each identifier width.
  // Frame 0x123 fits two of the three, and client 2 must still read it only once.
  EXPECT_EQ(RxMailboxes().size(), 3u);
  EXPECT_TRUE(Bus(kCanLink, 11, 0x124));
  EXPECT_TRUE(Bus(kCanLink, 29, 0x123));
  EXPECT_TRUE(Bus(kCanLink, 11, 0x123));
  EXPECT_EQ(Drain(1), 1);
  EXPECT_EQ(Drain(2), 3);

  // An extended entry that fixes every bit needs no identifier from the adapter.
  ASSERT_EQ(Command(kCmdSetCanFilters, 1, {1, 0xFF, 0xFF, 0xFF, 0xFF, 0x18, 0xFE, 0xF1, 0x25}), 0);
  const auto boxes = RxMailboxes();
  // Looked up by key because client 1's standard mailbox and the pass-all pair are loaded as well.
  // The frame sent next fits the 29-bit pass-all mailbox too, and the client must read the full
  // identifier whichever one takes it.
  const auto ext = std::find_if(boxes.begin(), boxes.end(), [](const RxBox& b) {
    return b == MailboxKey{29, 0x18FEF125, 0xFFFFFFFF};
  });
  ASSERT_NE(ext, boxes.end());
  EXPECT_EQ(ext->omitIdentifier, 1);
  EXPECT_TRUE(Bus(kCanLink, 29, 0x18FEF125));
  EXPECT_EQ(Read(1), (Bytes{1, 2, 3, 4, 1, 0x18, 0xFE, 0xF1, 0x25, 1, 2}));
}

TEST_F(CommandTest, FiltersPastTheCapSharePassAll) {
  ASSERT_EQ(Connect("J1939"), 1);
  // PGNs 0xFF00 to 0xFF0C in a single command, one seven-byte entry after another. That fills the
  // mailboxes available to single filters, so the next new filter is the first past the cap.
  Bytes thirteen;
  for (std::uint32_t i = 0; i < 13; ++i) {
    const Bytes e = PgnEntry(0xFF00 + i);
    thirteen.insert(thirteen.end(), e.begin(), e.end());
  }
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, thirteen), 0);
  EXPECT_EQ(Fake().Count("LoadMailBox"), 13);
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, PgnEntry(0xFF0D)), 0);
  EXPECT_EQ(Fake().Count("LoadMailBox"), 14);
  EXPECT_TRUE(HasRxMailbox({29, 0, 0})) << "the 14th filter loads a pass-all mailbox";
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, PgnEntry(0xFF0E)), 0);
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, PgnEntry(0xFF00)), 0) << "identical";
  EXPECT_EQ(Fake().Count("LoadMailBox"), 14) << "the 15th and a repeated one load none";
  {
    ClientPin client(1);
    // 13 + 1 + 1 + 1: the client's list keeps the repeated 0xFF00 as an entry of its own, though
    // it loads no mailbox.
    EXPECT_EQ(client->filters.size(), 16u);
    EXPECT_EQ(FilterRecordBytes(client->filters.front()), PgnEntry(0xFF00)) << "newest first";
  }

  // 0xFF0E has no mailbox of its own and arrives through the pass-all one. 0xFF00 is in the list
  // twice but is read once, which gives the two messages counted below.
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFF0E, 1)));
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFF00, 1)));
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFE00, 1))) << "taken by the pass-all mailbox";
  EXPECT_EQ(Drain(1), 2) << "but not by the client's filters";
}

TEST_F(CommandTest, DiscardClosesOnlyTheCallersFilters) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  DeviceContext& ctx = ContextOf(1);
  // The address claim's own mailbox on the same context.
  const int claim = 0;
  // The address of the local int serves as the owner in place of a client, so the claim's use of
  // the mailbox is counted apart from those of clients 1 and 2.
  ASSERT_EQ(
      ctx.receiveMailboxes.AddFilter(ctx, &claim, MailboxUse::kClaim, Entry(PgnEntry(0xEE00))), 0);
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, PgnEntry(0xFEF1)), 0);
  Bytes two = PgnEntry(0xFEF2);
  const Bytes shared = PgnEntry(0xFEF1);
  two.insert(two.end(), shared.begin(), shared.end());
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 2, two), 0);
  // The three are the claim's 0xEE00, the shared 0xFEF1 and client 2's 0xFEF2.
  EXPECT_EQ(RxMailboxes().size(), 3u) << "FEF1 is loaded once for both";

  ASSERT_EQ(Command(kCmdSetAllFiltersToDiscard, 1, {}), 0);
  // Discard gives up client 1's use of a mailbox; the unload comes only with the last use. The
  // pass-all mailbox that follows has one user, so its discard does unload.
  EXPECT_EQ(Fake().Count("UnloadMailBox"), 0) << "client 2 still uses FEF1";
  ASSERT_EQ(Command(kCmdSetAllFiltersToPass, 1, {}), 0);
  ASSERT_EQ(Command(kCmdSetAllFiltersToDiscard, 1, {}), 0);
  EXPECT_EQ(Fake().Count("UnloadMailBox"), 1) << "the pass-all mailbox nobody else uses";
  EXPECT_EQ(RxMailboxes().size(), 3u);
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFEF2, 1)));
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFEF1, 1)));
  // The claim's mailbox masks PF only and takes PS 0xFF as a destination. Neither client has a
  // filter for it, so client 2 still drains just two messages.
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xEEFF, 1)));
  EXPECT_EQ(Drain(1), 0);
  EXPECT_EQ(Drain(2), 2);

  ASSERT_EQ(Command(kCmdSetAllFiltersToDiscard, 2, {}), 0);
  ASSERT_EQ(RxMailboxes().size(), 1u);
  EXPECT_TRUE(RxMailboxes()[0] == (MailboxKey{29, 0x00EE0000, 0x3FF0000}))
      << "the claim's mailbox stays";

  // A disconnect takes its client's mailboxes with it.
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 2, PgnEntry(0xFEF5)), 0);
  ASSERT_EQ(RP1210_ClientDisconnect(2), 0);
  EXPECT_FALSE(HasRxMailbox({29, 0x00FEF500, 0x3FFFF00}));
  EXPECT_EQ(RxMailboxes().size(), 1u);
}

TEST_F(CommandTest, PassAllMakesRoomAndGivesItBack) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  Bytes three;
  for (std::uint32_t pgn : {0xFEF1u, 0xFEF2u, 0xFEF3u}) {
    const Bytes e = PgnEntry(pgn);
    three.insert(three.end(), e.begin(), e.end());
  }
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 2, three), 0);

  // The adapter has no room: everything else goes, the pass-all comes.
  Fake().ForceResult("LoadMailBox", 10, 1);
  // One forced failure hits the first load. The three filter mailboxes are then unloaded and the
  // second try succeeds, leaving a single mailbox on the adapter.
  ASSERT_EQ(Command(kCmdSetAllFiltersToPass, 1, {}), 0);
  EXPECT_EQ(Fake().Count("UnloadMailBox"), 3);
  ASSERT_EQ(RxMailboxes().size(), 1u);
  EXPECT_TRUE(RxMailboxes()[0] == (MailboxKey{29, 0, 0}));
  // Both frames come in through the pass-all mailbox. Client 1 reads both, while client 2's
  // software test keeps only 0xFEF2.
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFEF2, 1)));
  EXPECT_TRUE(J1939Bus(J1939Id(6, 0xFE00, 1)));
  EXPECT_EQ(Drain(1), 2);
  EXPECT_EQ(Drain(2), 1) << "client 2's filters still work";

  // Once nobody needs the pass-all, the filters get their mailboxes back.
  ASSERT_EQ(Command(kCmdSetAllFiltersToDiscard, 1, {}), 0);
  EXPECT_EQ(RxMailboxes().size(), 3u);
  EXPECT_FALSE(HasRxMailbox({29, 0, 0}));
  EXPECT_FALSE(J1939Bus(J1939Id(6, 0xFE00, 1)));

  // No room even then: 142, and what was taken out is put back.
  Fake().ForceResult("LoadMailBox", 10, 2);
  // Two forced failures cover the first try and the one made after unloading. The three filter
  // mailboxes must then be loaded again, and the client must not be marked as pass-all.
  EXPECT_EQ(Command(kCmdSetAllFiltersToPass, 1, {}), kErrHardwareNotResponding);
  EXPECT_EQ(RxMailboxes().size(), 3u);
  EXPECT_FALSE(HasRxMailbox({29, 0, 0}));
  ClientPin client(1);
  EXPECT_FALSE(client->passAll);
}

TEST_F(CommandTest, FilterCommandClosesPassAll) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Command(kCmdSetAllFiltersToPass, 1, {}), 0);
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, PgnEntry(0xFEF1)), 0);
  ASSERT_EQ(RxMailboxes().size(), 1u) << "the pass-all mailbox had no other user";
  // Forged frames skip the adapter's mailboxes, so this checks the client's own state: were it
  // still passing everything, it would read both frames.
  ForgedMailbox box(ContextOf(1));
  Forged(box, J1939Id(6, 0xFEF1, 1));
  Forged(box, J1939Id(6, 0xFEF2, 1));
  EXPECT_EQ(Drain(1), 1);
}

TEST_F(CommandTest, J1708FiltersShareThePassAllMailbox) {
  ASSERT_EQ(Connect("J1708"), 1);
  ASSERT_EQ(Command(kCmdSetJ1708Filters, 1, {0x80, 0x81}), 0);
  ASSERT_EQ(Command(kCmdSetJ1708Filters, 1, {0x82}), 0);
  // Three MIDs in two commands, one mailbox: on J1708 the mailbox takes everything and the choice
  // by MID is left to the software test.
  ASSERT_EQ(RxMailboxes().size(), 1u);
  // The identifier carries the first two message bytes: 0x80, the MID, and 0xBE. The data follows
  // them in the read message.
  EXPECT_TRUE(Bus(kJ1708Link, 0, 0x80BE, {0x10, 0x20}));
  EXPECT_EQ(Read(1), (Bytes{1, 2, 3, 4, 0x80, 0xBE, 0x10, 0x20}));
  EXPECT_TRUE(Bus(kJ1708Link, 0, 0x90BE));
  EXPECT_EQ(Drain(1), 0);
}

TEST_F(CommandTest, PassAllSetOfEachProtocol) {
  struct Case {
    const char* protocol;
    const char* version;
    std::vector<RxBox>
        boxes;  // linkType, kind, width, omitId, copy, transport; id, mask; length, offset
  } cases[] = {
      {"J1939", nullptr, {{3, 1, 29, 0, 1, 0, 0, 0, 8, 0}}},
      {"CAN", nullptr, {{3, 1, 29, 0, 1, 0, 0, 0, 8, 0}, {3, 1, 11, 0, 1, 0, 0, 0, 8, 0}}},
      {"J1708", nullptr, {{1, 0, 0, 0, 1, 1, 0, 0, 505, 6375}}},
      {"J1708", kLevel4, {{1, 0, 0, 0, 1, 1, 0, 0, 505, 3572}}},
      {"J1850", nullptr, {{2, 1, 24, 0, 1, 1, 0, 0, 508, 0}}},
      {"J1850", kLevel4, {{2, 1, 24, 0, 1, 1, 0, 0, 508, 512}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.protocol) + (c.version ? " level 4" : ""));
    // Set on each pass, before connecting. A case without a version goes back to level 5, so a
    // level 4 case cannot influence the one after it.
    Fake().SetVersionText(-1, c.version ? c.version : kLevel5);
    ASSERT_EQ(Connect(c.protocol), 1);
    ASSERT_EQ(Command(kCmdSetAllFiltersToPass, 1, {}), 0);
    ASSERT_EQ(Command(kCmdSetAllFiltersToPass, 1, {}), 0) << "a second time shares the set";
    const auto boxes = RxMailboxes();
    ASSERT_EQ(boxes.size(), c.boxes.size());
    // Compared index by index, so the order counts too: for CAN the 29-bit mailbox comes before
    // the 11-bit one.
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const RxBox& got = boxes[i];
      const RxBox& want = c.boxes[i];
      EXPECT_EQ(got.linkType, want.linkType);
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.width, want.width);
      EXPECT_EQ(got.copyToBuffer, want.copyToBuffer);
      EXPECT_EQ(got.transportFlag, want.transportFlag);
      // The OR is zero only if both are, which is what makes the mailbox take every frame.
      EXPECT_EQ(got.identifier | got.mask, 0u);
      EXPECT_EQ(got.length, want.length);
      EXPECT_EQ(got.offset, want.offset);
    }
    // J1850 has no filters of its own: an entry loads nothing and closes the set.
    if (std::string(c.protocol) == "J1850") {
      ASSERT_EQ(Command(kCmdSetJ1708Filters, 1, {0x80}), 0);
      EXPECT_TRUE(RxMailboxes().empty());
    }
    // Disconnecting frees number 1 for the next case, which expects to get it again, and must
    // close every handle.
    ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
    EXPECT_TRUE(Fake().OpenHandles().empty());
  }
}

// ---- resets, J1708 mode, switches ---------------------------------------------

TEST_F(CommandTest, ResetNeedsASoleClient) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1708"), 2);
  // The clients use different protocols, yet the reset is refused: what counts is other clients on
  // the adapter, not on the same protocol.
  EXPECT_EQ(Command(kCmdResetDevice, 1, {}), kErrMultipleClientsConnected);
  EXPECT_EQ(Command(kCmdResetAdapterKeepClients, 1, {}), kErrMultipleClientsConnected);
  EXPECT_EQ(Fake().Count("ResetQBX"), 0);
  ASSERT_EQ(RP1210_ClientDisconnect(2), 0);

  EXPECT_EQ(Command(kCmdResetAdapterKeepClients, 1, {}), 0);
  EXPECT_EQ(Fake().Calls().back(), "ResetQBX 0x1001 mode=4");
  // The pin is a temporary that is gone at the end of the statement, so no client stays pinned
  // while the next reset runs.
  EXPECT_TRUE(static_cast<bool>(ClientPin(1))) << "256 keeps the client";

  Fake().ForceResult("ResetQBX", 1, 1);
  EXPECT_EQ(Command(kCmdResetDevice, 1, {}), kErrHardwareNotResponding);
  EXPECT_TRUE(static_cast<bool>(ClientPin(1))) << "a failed reset disconnects nobody";

  EXPECT_EQ(Command(kCmdResetDevice, 1, {}), 0);
  // The failed attempt was recorded as well, so the count is 2 after one failure and one success.
  EXPECT_EQ(Fake().Count("ResetQBX 0x1001 mode=0"), 2);
  EXPECT_FALSE(static_cast<bool>(ClientPin(1))) << "the caller is disconnected";
  EXPECT_TRUE(Contexts().Snapshot().empty());
  EXPECT_EQ(Command(kCmdSetEcho, 1, {1}), kErrInvalidClientId);
}

TEST_F(CommandTest, J1708ModeRebuildsTheClient) {
  ASSERT_EQ(Connect("J1939"), 1);
  EXPECT_EQ(Command(kCmdSetJ1708Mode, 1, {0}), kErrInvalidProtocol);
  ASSERT_EQ(Connect("J1708"), 2);
  ASSERT_EQ(Connect("J1708"), 3);
  EXPECT_EQ(Command(kCmdSetJ1708Mode, 2, {0}), kErrMultipleClientsConnected);
  ASSERT_EQ(RP1210_ClientDisconnect(3), 0);

  // Keeps the last J1708 link in the list, or -1 if there is none. After a rebuild that shows the
  // option byte the new link was opened with.
  auto lastJ1708Option = [&] {
    int option = -1;
    for (const auto& link : Fake().DataLinks(kDevice1)) {
      if (link.linkType == kJ1708Link) option = link.parameters[2];
    }
    return option;
  };
  ASSERT_EQ(Command(kCmdSetJ1708Filters, 2, {0x80}), 0);
  EXPECT_TRUE(Bus(kJ1708Link, 0, 0x80BE));
  // Saved by value, since the mode change replaces this context and removes the old one.
  const std::uint64_t before = ContextOf(2).id;

  ASSERT_EQ(Command(kCmdSetJ1708Mode, 2, {'0'}), 0);
  EXPECT_EQ(lastJ1708Option(), 3) << "RAW_MODE: option byte 3";
  EXPECT_NE(ContextOf(2).id, before);
  EXPECT_TRUE(ContextOf(2).info.j1708Raw);
  EXPECT_EQ(Drain(2), 0) << "the queue was emptied";
  // One context for the J1939 client, which stays connected throughout and does not block the
  // change, and one for the rebuilt J1708 client.
  EXPECT_EQ(Contexts().Snapshot().size(), 2u) << "the old context went";
  // The client's filter came along.
  EXPECT_TRUE(Bus(kJ1708Link, 0, 0x80BE));
  EXPECT_TRUE(Bus(kJ1708Link, 0, 0x90BE));
  EXPECT_EQ(Drain(2), 1);

  ASSERT_EQ(Command(kCmdSetJ1708Mode, 2, {1}), 0);
  EXPECT_EQ(lastJ1708Option(), 0);

  // A new context that cannot be opened: back on the old setting.
  Fake().ForceResult("InitDataLink", 1, 1);
  // The open fails once, so the command reports the error and the client goes back to the old
  // setting. Option byte 0, the raw flag off and the filter still working show that it is usable
  // again.
  EXPECT_EQ(Command(kCmdSetJ1708Mode, 2, {0}), kErrHardwareNotResponding);
  EXPECT_EQ(lastJ1708Option(), 0);
  EXPECT_FALSE(ContextOf(2).info.j1708Raw);
  EXPECT_EQ(Command(kCmdGenericDriverCommand, 2, {}), 0) << "not faulty";
  EXPECT_TRUE(Bus(kJ1708Link, 0, 0x80BE));
  EXPECT_EQ(Drain(2), 1);
  EXPECT_EQ(Command(kCmdSetJ1708Mode, 2, {}), kErrInvalidCommand);
}

TEST_F(CommandTest, EchoAndReceiveSwitches) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Command(kCmdSetJ1939Filters, 1, PgnEntry(0xFEF1)), 0);
  ForgedMailbox box(ContextOf(1));
  Forged(box, J1939Id(6, 0xFEF1, 1), {9});
  // The message queued before this has no echo byte. Dropping it keeps the two layouts from mixing
  // in one queue.
  ASSERT_EQ(Command(kCmdSetEcho, 1, {'1'}), 0);
  EXPECT_EQ(Drain(1), 0) << "queued messages are dropped";
  Forged(box, J1939Id(6, 0xFEF1, 1), {9});
  Forged(box, J1939Id(6, 0xFEF2, 1), {9});
  const Bytes echoed = Read(1);
  // 4 time stamp bytes, the echo byte, 3 of PGN, how/priority, source, destination and 1 data byte
  // make 12. With echo off again the same frame gives 11.
  ASSERT_EQ(echoed.size(), 12u) << "the filter still reads past the echo byte";
  EXPECT_EQ(echoed[4], 0);
  EXPECT_EQ(echoed[5], 0xF1);
  EXPECT_EQ(Drain(1), 0);
  ASSERT_EQ(Command(kCmdSetEcho, 1, {0}), 0);
  Forged(box, J1939Id(6, 0xFEF1, 1), {9});
  EXPECT_EQ(Read(1).size(), 11u);

  // The character '0' works like the byte 0. A message that arrives while receiving is off is
  // lost, not held back: after switching on, only the new one is read.
  ASSERT_EQ(Command(kCmdSetMessageReceive, 1, {'0'}), 0);
  Forged(box, J1939Id(6, 0xFEF1, 1));
  EXPECT_EQ(Drain(1), 0);
  ASSERT_EQ(Command(kCmdSetMessageReceive, 1, {1}), 0);
  Forged(box, J1939Id(6, 0xFEF1, 1));
  EXPECT_EQ(Drain(1), 1);
}

TEST_F(CommandTest, UnknownCommandsClientsAndFaults) {
  ASSERT_EQ(Connect("J1939"), 1);
  for (short command : {short{2}, short{13}, short{20}, short{300}, short{-1}}) {
    EXPECT_EQ(Command(command, 1, {1}), kErrCommandNotSupported) << command;
  }
  EXPECT_EQ(Command(kCmdGenericDriverCommand, 1, {}), 0);
  for (short id : {short{0}, short{2}, short{17}}) {
    EXPECT_EQ(Command(kCmdGenericDriverCommand, id, {}), kErrInvalidClientId) << id;
  }
  {
    // The fault is set directly on the client. The inner scope releases the pin before the
    // commands below run.
    ClientPin client(1);
    ASSERT_TRUE(client);
    client->hardwareFault = true;
  }
  EXPECT_EQ(Command(kCmdGenericDriverCommand, 1, {}), kErrHardwareNotResponding);
  // The fault is reported ahead of the unknown command, which otherwise gives
  // kErrCommandNotSupported. A reset is refused the same way and leaves the client connected.
  EXPECT_EQ(Command(300, 1, {}), kErrHardwareNotResponding);
  EXPECT_EQ(Command(kCmdResetDevice, 1, {}), kErrHardwareNotResponding);
  EXPECT_TRUE(static_cast<bool>(ClientPin(1)));
}

// Two clients of one context change their filters while frames arrive: the
// mailbox turn, the filter locks and the fan-out meet (the lock checker and
// the thread sanitizer watch), and nothing is left loaded at the end.
TEST_F(CommandTest, ConcurrentFilterChangesOnOneContext) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  ForgedMailbox box(ContextOf(1));
  // Written by both threads, hence atomic; it is checked on the main thread after the joins.
  std::atomic<bool> failed{false};
  auto churn = [&](short id) {
    for (int i = 0; i < 15; ++i) {
      // 0xFEF1 is common to both clients, so its use count rises and falls from two threads, while
      // 0xFF01 and 0xFF02 each belong to one client.
      Bytes entries = PgnEntry(0xFEF1);
      const Bytes own = PgnEntry(0xFF00 + static_cast<std::uint32_t>(id));
      entries.insert(entries.end(), own.begin(), own.end());
      if (Command(kCmdSetJ1939Filters, id, entries) != 0) failed = true;
      if (Command(kCmdSetAllFiltersToPass, id, {}) != 0) failed = true;
      if (Command(kCmdSetAllFiltersToDiscard, id, {}) != 0) failed = true;
    }
  };
  std::thread a(churn, short{1});
  std::thread b(churn, short{2});
  // How many of these frames get through depends on timing, so no count is checked. The point is
  // that the fan-out reads the filters while they change.
  for (int i = 0; i < 200; ++i) Fake().Receive(&box.record, J1939Id(6, 0xFEF1, 1), {1}, 0);
  a.join();
  b.join();
  // Frames may still be on their way after the joins, and they refer to box.record, so the wait
  // comes before the checks and before box goes out of scope.
  ASSERT_TRUE(Fake().AwaitIdle(10000));
  EXPECT_FALSE(failed);
  // Each round ends with a discard, so both the adapter's mailboxes and the context's own list
  // must be empty, whichever thread finished last.
  EXPECT_TRUE(RxMailboxes().empty());
  EXPECT_TRUE(ContextOf(1).receiveMailboxes.Snapshot().empty());
}

}  // namespace
}  // namespace qbx::rp1210
