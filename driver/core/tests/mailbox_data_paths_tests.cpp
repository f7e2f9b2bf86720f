// Standard CAN messages that carry every field are decoded without the general
// field plan; every other mailbox data frame goes through it. Both ways must
// leave the same records, callers' buffers, callbacks and events, frame by frame.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "decoder_parts.h"
#include "qbx/driver/link_state.h"

namespace qbx::driver::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each callback's view of its record when it ran.
std::vector<Bytes> gCalls;

// Copies the whole record as raw bytes at the moment of the call, so two decodings can be compared
// in every field, even those changed after the callback. Pointers inside compare equal because
// both ways use the same state and buffer.
template <typename Record>
void Note(Record* r) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(r);
  gCalls.emplace_back(bytes, bytes + sizeof *r);
}
void OnData(MailBoxRecord* r) {
  Note(r);
}
void OnDataExt(MailBoxRecordExt* r) {
  Note(r);
}

// Holds every receive table a data frame can land in. A write to the wrong table or slot therefore
// shows up as a difference too.
struct ReceiveTables {
  std::array<MailBoxTable, 4> can;
  MailBoxTable j1708, j1850;
  std::array<MailBoxTableExt, 4> extCan;
  MailBoxTableExt ext1213;
};

void Save(const LinkState& s, ReceiveTables& t) {
  t.can = s.canReceive;
  t.j1708 = s.j1708Receive;
  t.j1850 = s.j1850Receive;
  t.extCan = s.extCanReceive;
  t.ext1213 = s.ext1213Receive;
}
// Puts back exactly the tables that Save copies; a table added to one has to be added to the
// other, or traces of one decoding would leak into the next.
void Restore(LinkState& s, const ReceiveTables& t) {
  s.canReceive = t.can;
  s.j1708Receive = t.j1708;
  s.j1850Receive = t.j1850;
  s.extCanReceive = t.extCan;
  s.ext1213Receive = t.ext1213;
}

struct RecordCase {
  const char* name;
  std::uint8_t type;
  std::uint8_t width;
  std::uint8_t omitTimestamp, omitIdentifier, omitLength, omitData;
  std::uint8_t queryInProgress;
  std::uint8_t copyToBuffer;
  std::uint16_t capacity;
  bool buffer;
  std::uint8_t inUse;
};

constexpr std::uint8_t kNumber = 9;

// Fills the fields that both record types share. Capacity and callback differ between them and are
// set by LoadRecord.
template <typename Record>
void Load(Record& r, const RecordCase& c, std::uint8_t* buffer) {
  r.linkType = c.type;
  r.inUse = c.inUse;
  r.number = kNumber;
  r.identifierWidth = c.width;
  r.omitTimestamp = c.omitTimestamp;
  r.omitIdentifier = c.omitIdentifier;
  r.omitLength = c.omitLength;
  r.omitData = c.omitData;
  r.queryInProgress = c.queryInProgress;
  // Setups with a query in progress omit every field and still expect a full decode, since this
  // mask then decides instead of the omit flags.
  r.answerMask = 0xA7;  // every field of a query's answer
  r.copyToBuffer = c.copyToBuffer;
  r.buffer = c.buffer ? buffer : nullptr;
  // Stale contents, to be seen whether a path touches what it must not.
  std::memset(r.data, 0x5A, sizeof r.data);
  // Differs from every length in the frames below, so an untouched length can be told from a
  // written one.
  r.length = 0x5A5A;
}

// StandardTable gives null for types whose records are of the extended kind. Those keep the buffer
// capacity in a table beside the records, the standard ones in the record itself.
void LoadRecord(LinkState& s, const RecordCase& c, std::uint8_t* buffer) {
  if (MailBoxTable* table = StandardTable(s, c.type, false)) {
    MailBoxRecord& r = (*table)[kNumber];
    Load(r, c, buffer);
    r.bufferCapacity = c.capacity;
    r.dataCallback = OnData;
  } else {
    MailBoxRecordExt& r = (*ExtTable(s, c.type, false))[kNumber];
    Load(r, c, buffer);
    (*ExtReceiveCapacity(s, c.type))[kNumber] = c.capacity;
    r.dataCallback = OnDataExt;
  }
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Rising values make a shifted or shortened copy visible. The longest run here, 40 bytes, ends at
// 0x57, so it meets neither the stale 0x5A of the record nor the 0xC3 of the buffer.
Bytes Count(std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(0x30 + i);
  return out;
}

// What one decoding left behind.
struct Outcome {
  std::unique_ptr<ReceiveTables> tables = std::make_unique<ReceiveTables>();
  Bytes buffer;
  std::vector<Bytes> calls;
  bool signalled = false;
};

// Runs each setup against each frame, both as plain data and as a query's answer, once through
// each decoder: 13 setups, 13 frames and 2 modes make 338 comparisons.
TEST(MailBoxDataPaths, EveryFrameGivesTheSameRecordBothWays) {
  const RecordCase setups[] = {
      {"CAN 29-bit", 3, 29, 0, 0, 0, 0, 0, 0, 0, false, 1},
      {"CAN 11-bit into a buffer", 7, 11, 0, 0, 0, 0, 0, 1, 64, true, 1},
      {"buffer shorter than the data", 14, 29, 0, 0, 0, 0, 0, 1, 5, true, 1},
      {"no buffer given", 15, 29, 0, 0, 0, 0, 0, 1, 64, false, 1},
      {"query in progress", 3, 29, 1, 1, 1, 1, 1, 1, 64, true, 1},
      {"timestamp omitted", 3, 29, 1, 0, 0, 0, 0, 1, 64, true, 1},
      {"length omitted", 7, 11, 0, 0, 1, 0, 0, 1, 64, true, 1},
      {"data omitted", 14, 29, 0, 0, 0, 1, 0, 0, 0, false, 1},
      {"not in use", 3, 29, 0, 0, 0, 0, 0, 0, 0, false, 0},
      {"J1708", 11, 0, 0, 0, 0, 0, 0, 1, 64, true, 1},
      {"J1850", 2, 0, 0, 0, 0, 0, 0, 0, 0, false, 1},
      {"Ext CAN", 8, 29, 0, 0, 0, 0, 0, 1, 64, true, 1},
      {"12/13", 12, 0, 0, 0, 0, 0, 0, 0, 0, false, 1},
  };
  // The timestamp is little-endian, 0x2710 or 10000. The records differ in which of these fields
  // they expect, so the same bytes are read differently from one setup to the next.
  const Bytes header =
      Cat({{0x10, 0x27, 0, 0}, {0x18, 0xFE, 0xF1, 0x00}});  // timestamp, identifier
  // Lengths are little-endian as well: {0x01, 0x08} is 0x0801, or 2049. Frame 0 is the only one
  // that the last check relies on, so it has to stay first.
  const Bytes frames[] = {
      Cat({header, {8, 0}, Count(8)}),
      Cat({header, {0, 0}}),
      Cat({header, {1, 0}, Count(1)}),
      Cat({header, {3, 0}, Count(3)}),
      Cat({header, {20, 0}, Count(20)}),
      Cat({header, {40, 0}, Count(40)}),
      Cat({header, {4, 0}, Count(9)}),              // more bytes than its length
      Cat({header, {9, 0}, Count(8)}),              // fewer bytes than its length
      Cat({header, {0x01, 0x08}, Bytes(2049, 7)}),  // beyond the data area
      Cat({header, {0xFF, 0xFF}, Count(20)}),       // far beyond it
      Cat({header, {0x08}}),                        // cut in the length
      Bytes(header.begin(), header.begin() + 6),    // cut in the identifier
      Bytes{},                                      // type and number only
  };
  auto state = NewLinkState();
  ASSERT_EQ(CreateLinkObjects(*state), kSuccess);
  const auto clean = std::make_unique<ReceiveTables>();
  // Taken once before any decoding, as the common starting point of every run.
  Save(*state, *clean);
  std::uint8_t buffer[64];

  // Decodes into a freshly loaded record one way and answers what it left.
  auto decode = [&](const RecordCase& c, const Bytes& frame, bool query, auto way) {
    // Without this the second decoder would start from what the first one left, and a field it
    // failed to write could still look right.
    Restore(*state, *clean);
    // A known filler, so bytes written past the capacity or after a short message show up in the
    // comparison.
    std::memset(buffer, 0xC3, sizeof buffer);
    LoadRecord(*state, c, buffer);
    gCalls.clear();
    // Type and number lead every frame and select the record that was just loaded.
    Bytes bytes = Cat({{c.type, kNumber}, frame});
    way(*state, FrameData{bytes.data(), bytes.size()}, query);
    Outcome out;
    Save(*state, *out.tables);
    out.buffer.assign(buffer, buffer + sizeof buffer);
    out.calls = gCalls;
    out.signalled = state->AnswerEvent(AnswerKind::kReceive).Wait(0);
    return out;
  };
  for (const RecordCase& c : setups) {
    for (std::size_t f = 0; f < std::size(frames); ++f) {
      for (const bool query : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.name << ", frame " << f << (query ? ", answer" : ""));
        const Outcome fast = decode(c, frames[f], query, DecodeMailBoxData);
        const Outcome plan = decode(c, frames[f], query, DecodeMailBoxDataByPlan);
        // Covers all the tables and not just the loaded record, so stray writes count as well.
        EXPECT_EQ(std::memcmp(fast.tables.get(), plan.tables.get(), sizeof(ReceiveTables)), 0);
        EXPECT_EQ(fast.buffer, plan.buffer);
        EXPECT_EQ(fast.calls, plan.calls);
        EXPECT_EQ(fast.signalled, plan.signalled);
        // True when the record takes all four fields: either a query is in progress, with its mask
        // covering everything, or no omit flag is set. With only the timestamp omitted the flags
        // combine to 1 and this is false.
        const bool everyField = c.queryInProgress != 0 || (c.omitTimestamp | c.omitIdentifier |
                                                           c.omitLength | c.omitData) == 0;
        // Two decoders that both did nothing would agree on everything above. A whole message for
        // a standard CAN record in use must therefore also have reached its callback exactly once.
        if (f == 0 && !query && c.inUse != 0 && everyField && IsStandardCanType(c.type)) {
          EXPECT_EQ(fast.calls.size(), 1u) << "a whole message is decoded";
        }
      }
    }
  }
}

}  // namespace
}  // namespace qbx::driver::detail
