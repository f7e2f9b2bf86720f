// The receive decoder, frame by frame, over both framings: USB counts exclude the
// checksum byte, serial counts include it, and every result must be the same.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qbx/driver/decoder.h"
#include "support/scripted_transport.h"

namespace qbx::driver {
namespace {

using testing::Bytes;
using namespace std::chrono_literals;

// What the callbacks saw; C callbacks reach the test through this.
struct Seen {
  // One test decodes on other threads, so each callback takes this lock before it writes.
  std::mutex m;
  int mailbox = 0;
  int perType = 0;
  int completion = 0;
  // Kept for comparing addresses; the tests do not read the record through it.
  void* record = nullptr;
  Bytes eventData;
  int linkEvents = 0;
  std::uint32_t timer = 0;
  std::uint16_t key = 0;
  void* keyUser = nullptr;
  Bytes keys;
  int keyCalls = 0;
  MailBoxRecordExt channel{};
  int channelCalls = 0;
  Bytes hooked;
  // This field and inUseSeen are copied while the callback runs, because the record can change
  // again before the test looks at it.
  std::uint32_t transmitTimestampSeen = 0;
  std::uint8_t inUseSeen = 0;
} gSeen;

// Clears the counters, the record pointer and the byte lists. The timer, key, channel and snapshot
// fields keep their last values, so a test that reads them must first have its callback run.
void Reset() {
  std::lock_guard<std::mutex> lock(gSeen.m);
  gSeen.mailbox = gSeen.perType = gSeen.completion = gSeen.linkEvents = gSeen.keyCalls = 0;
  gSeen.channelCalls = 0;
  gSeen.record = nullptr;
  gSeen.eventData.clear();
  gSeen.keys.clear();
  gSeen.hooked.clear();
}

void OnMailBox(MailBoxRecord* r) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.mailbox;
  gSeen.record = r;
  gSeen.transmitTimestampSeen = r->transmitTimestamp;
  gSeen.inUseSeen = r->inUse;
}
void OnMailBoxExt(MailBoxRecordExt* r) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.mailbox;
  gSeen.record = r;
  gSeen.transmitTimestampSeen = r->transmitTimestamp;
}
void OnPerType(MailBoxRecord* r) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.perType;
  gSeen.record = r;
}
void OnPerTypeExt(MailBoxRecordExt* r) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.perType;
  gSeen.record = r;
}
void OnCompletion(MailBoxRecord* r) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.completion;
  gSeen.record = r;
  gSeen.inUseSeen = r->inUse;
}
void OnLinkEvent(MailBoxRecord* r, std::uint8_t* data) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.linkEvents;
  gSeen.record = r;
  // The callback is given no length, so a fixed three bytes are copied, although some events in
  // the tests carry only two. The test compares the first byte alone.
  gSeen.eventData.assign(data, data + 3);
}
void OnLinkEventExt(MailBoxRecordExt* r, std::uint8_t* data) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.linkEvents;
  gSeen.record = r;
  gSeen.eventData.assign(data, data + 2);
}
void OnTimer(std::uint32_t value) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  gSeen.timer = value;
}
void OnKey(std::uint16_t key, void* user) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  gSeen.key = key;
  gSeen.keyUser = user;
}
void OnKeys(FInitKeyRecord* keys) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.keyCalls;
  // At most four bytes are read however large the count is; one case reports a count of 9.
  gSeen.keys.assign(keys->keys, keys->keys + std::min<std::size_t>(keys->count, 4));
  // The count goes in front, so two keys are seen as 2, 0xB2, 0xA1 and both facts can be compared
  // at once.
  gSeen.keys.insert(gSeen.keys.begin(), static_cast<std::uint8_t>(keys->count));
}
void OnChannel(MailBoxRecordExt* block) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  ++gSeen.channelCalls;
  std::memcpy(static_cast<void*>(&gSeen.channel), block, sizeof *block);
}
void OnHook(FrameRecord* frame) {
  std::lock_guard<std::mutex> lock(gSeen.m);
  gSeen.hooked.assign(frame->frame, frame->frame + frame->count);
}

// The parameter is false for the USB framing and true for the serial one, so each test body runs
// under both with the same expectations.
class DriverDecoder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    // gSeen is global and outlives the fixture, so what the previous test left must go first.
    Reset();
    state_ = NewLinkState();
    ASSERT_EQ(CreateLinkObjects(*state_), kSuccess);
    // This must agree with the framing passed to AdapterFrame below; both take it from GetParam.
    // If they differed, the checksum byte would be counted as data or a data byte lost.
    state_->framesCarryChecksum = GetParam();
  }
  LinkState& S() { return *state_; }
  void Frame(std::uint8_t type, std::uint8_t code, const Bytes& data) {
    FrameRecord f = testing::AdapterFrame(type, code, data, GetParam());
    // Stale bytes behind the frame must never be taken for data.
    std::memset(f.frame + f.count, 0xEE, kFrameAreaSize - f.count);
    // Decoding runs on the calling thread, so callbacks have returned and records are filled by
    // the time Frame ends. That is why most tests can check without waiting.
    DecodeMessage(S(), f);
  }
  // Type 0x80 carries data and 0xC0, used directly in the tests, carries an acknowledgement.
  void Data(std::uint8_t code, const Bytes& data) { Frame(0x80, code, data); }
  // A wait of 0 polls without blocking. The tests count on a successful poll using up the signal:
  // the query test gets true twice and then false, with no reset in between.
  bool ReceiveSignalled() { return S().AnswerEvent(AnswerKind::kReceive).Wait(0); }

  // Puts a record straight into the table without a load command and returns a reference into the
  // link state, so a test can set more fields before it sends a frame.
  MailBoxRecord& Receive(std::uint8_t type, std::uint8_t number, std::uint8_t width = 29) {
    MailBoxRecord& r = (*StandardTable(S(), type, false))[number];
    // Zeroing clears the omit flags, the buffer and the results of an earlier case. Loops that
    // reuse one mailbox number depend on it.
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.linkType = type;
    r.inUse = 1;
    r.number = number;
    r.identifierWidth = width;
    r.dataCallback = OnMailBox;
    return r;
  }
  // The capacity of an Ext receive buffer lies in a separate array, which this helper does not
  // touch. A test that copies into a buffer has to set it as well.
  MailBoxRecordExt& ReceiveExt(std::uint8_t type, std::uint8_t number) {
    MailBoxRecordExt& r = (*ExtTable(S(), type, false))[number];
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.linkType = type;
    r.inUse = 1;
    r.number = number;
    r.dataCallback = OnMailBoxExt;
    return r;
  }

  std::shared_ptr<LinkState> state_;
};

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Count(std::size_t n, std::uint8_t first = 1) {
  Bytes out(n);
  // Rising values make a shifted or missing byte visible. The cast lets them wrap after 255.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

TEST_P(DriverDecoder, IdentifiersAndTimestampsPerFamily) {
  // Standard CAN, left-aligned big-endian identifiers; timestamps kept as sent.
  MailBoxRecord& can29 = Receive(3, 0, 29);
  // The timestamp 0x10, 0x27, 0, 0 is little-endian, so 0x2710 or 10000. The identifier bytes read
  // 0x108, and a 29-bit identifier sits at the top of 32 bits, so a shift right by 3 gives 0x21.
  Data(0x04, Cat({{3, 0}, {0x10, 0x27, 0, 0}, {0x00, 0x00, 0x01, 0x08}, {1, 0}, {0xAB}}));
  EXPECT_EQ(+can29.identifier, 0x21u);
  EXPECT_EQ(+can29.receivedTimestamp, 10000u);
  MailBoxRecord& can11 = Receive(7, 1, 11);
  // An 11-bit identifier is shifted by 21: 0x23400000 becomes 0x11A. The length is 0, so the frame
  // ends there and is still accepted.
  Data(0x04, Cat({{7, 1}, {0, 0, 0, 0}, {0x23, 0x40, 0x00, 0x00}, {0, 0}}));
  EXPECT_EQ(+can11.identifier, 0x11Au);
  // J1850: little-endian.
  MailBoxRecord& j1850 = Receive(2, 2);
  Data(0x04, Cat({{2, 2}, {0, 0, 0, 0}, {0x78, 0x56, 0x34, 0x12}, {0, 0}}));
  EXPECT_EQ(+j1850.identifier, 0x12345678u);
  // J1708: the MID and the byte after it.
  MailBoxRecord& j1708 = Receive(11, 3);
  // The identifier field takes two bytes here instead of four, so the length 2 follows at once.
  // Reading four would take the length for part of the identifier.
  Data(0x04, Cat({{11, 3}, {0, 0, 0, 0}, {0x80, 0xC2}, {2, 0}, {7, 8}}));
  EXPECT_EQ(j1708.j1708Bytes[1], 0x80);
  EXPECT_EQ(j1708.j1708Bytes[2], 0xC2);
  EXPECT_EQ(+j1708.length, 2);
  // Ext: big-endian identifier, timestamp and length, stored reversed.
  MailBoxRecordExt& ext = ReceiveExt(9, 4);
  // The same 10000 as above, sent high byte first as 0, 0, 0x27, 0x10, and the length 3 sent as 0,
  // 3.
  Data(0x04, Cat({{9, 4}, {0, 0, 0x27, 0x10}, {0x18, 0xFE, 0xF1, 0x00}, {0, 3}, {4, 5, 6}}));
  EXPECT_EQ(+ext.receivedTimestamp, 10000u);
  EXPECT_EQ(+ext.identifier, 0x18FEF100u);
  EXPECT_EQ(+ext.length, 3);
  EXPECT_EQ(Bytes(ext.data, ext.data + 3), (Bytes{4, 5, 6}));
  // Five frames were sent, and both mailbox callbacks add to the same counter.
  EXPECT_EQ(gSeen.mailbox, 5);
  EXPECT_EQ(ext.updated, 1);
}

// A row pairs the omit flags with a frame that lacks just those fields, since an omitted field
// takes no bytes on the wire.
struct OmitCase {
  const char* name;
  std::uint8_t omitTimestamp, omitIdentifier, omitLength, omitData;
  Bytes fields;  // after type and number
  std::uint16_t length;
  Bytes data;
};

// The identifier bytes 0, 0, 0, 0x10 shift right by 3 to give 2. In the row without a length the
// five bytes that remain set the length to 5; where the data is omitted too, nothing remains and
// the length is 0.
TEST_P(DriverDecoder, OmittedFieldsAreSkippedAndAnOmittedLengthTakesTheRest) {
  const Bytes payload{9, 8, 7, 6, 5};
  const OmitCase cases[] = {
      {"all", 0, 0, 0, 0, Cat({{1, 0, 0, 0}, {0, 0, 0, 0x10}, {5, 0}, payload}), 5, payload},
      {"no timestamp", 1, 0, 0, 0, Cat({{0, 0, 0, 0x10}, {5, 0}, payload}), 5, payload},
      {"no identifier", 0, 1, 0, 0, Cat({{1, 0, 0, 0}, {5, 0}, payload}), 5, payload},
      {"no length", 0, 0, 1, 0, Cat({{1, 0, 0, 0}, {0, 0, 0, 0x10}, payload}), 5, payload},
      {"no data", 0, 0, 0, 1, Cat({{1, 0, 0, 0}, {0, 0, 0, 0x10}, {5, 0}}), 5, {}},
      {"length and data", 1, 1, 1, 1, {}, 0, {}},
  };
  for (const OmitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The same mailbox is used in each case and Receive zeroes it, so a length or identifier can't
    // be left over from the row before.
    MailBoxRecord& r = Receive(3, 5, 29);
    r.omitTimestamp = c.omitTimestamp;
    r.omitIdentifier = c.omitIdentifier;
    r.omitLength = c.omitLength;
    r.omitData = c.omitData;
    Data(0x04, Cat({{3, 5}, c.fields}));
    EXPECT_TRUE(ReceiveSignalled());
    EXPECT_EQ(+r.length, c.length);
    EXPECT_EQ(Bytes(r.data, r.data + c.data.size()), c.data);
    EXPECT_EQ(+r.receivedTimestamp, c.omitTimestamp ? 0u : 1u);
    EXPECT_EQ(+r.identifier, c.omitIdentifier ? 0u : 2u);
  }
  // A query in progress brings every field, whatever the omit flags say.
  MailBoxRecord& r = Receive(3, 6, 29);
  r.omitTimestamp = r.omitIdentifier = r.omitLength = r.omitData = 1;
  // All four omit flags are set, yet the frame carries all four fields. If the flags were obeyed,
  // the length would come out as the eleven or so bytes left in the frame, not as 2.
  r.queryInProgress = 1;
  Data(0x04, Cat({{3, 6}, {1, 0, 0, 0}, {0, 0, 0, 0x10}, {2, 0}, {4, 4}}));
  EXPECT_EQ(+r.length, 2);
  EXPECT_EQ(+r.identifier, 2u);
}

TEST_P(DriverDecoder, FramesThatSelectNoLoadedRecordChangeNothing) {
  // Mailbox 15 is the last of its table, which makes 16 the first number out of range.
  MailBoxRecord& r = Receive(3, 15);
  const MailBoxRecord before = r;
  Data(0x04, Cat({{3, 16}, Count(14)}));   // mailbox 16
  Data(0x04, Cat({{5, 15}, Count(14)}));   // link type 5
  Data(0x04, Cat({{48, 15}, Count(14)}));  // link type without mailboxes
  Data(0x04, Cat({{7, 15}, Count(14)}));   // a record not in use
  Data(0x04, {3});                         // no number
  Data(0x22, {3, 16, 1, 2, 3, 4});
  Data(0x21, {5, 0});
  // Set before the J1850 event, so that no call means the event was dropped and not that nobody
  // was listening.
  S().linkEventCallback = OnLinkEvent;
  Data(0x01, {2, 7, 0});  // J1850 link events are not passed on
  // The whole record is compared, so a change to any field by one of the frames above would show.
  EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
  EXPECT_EQ(gSeen.mailbox, 0);
  EXPECT_EQ(gSeen.linkEvents, 0);
  EXPECT_FALSE(ReceiveSignalled());
}

struct LieCase {
  const char* name;
  std::uint8_t type;
  Bytes fields;  // after type and number: length field (and whatever data follows)
};

// A length the frame does not hold, or the record cannot take, drops the frame:
// no change, no callback, no event, and no byte read beyond the frame.
TEST_P(DriverDecoder, LyingLengthsDropTheFrame) {
  // The lengths, read in each family's byte order: 9 claimed with 8 present; 0x01, 0x08 as 0x0801
  // or 2049; and for Ext 0x10, 0x21 as 0x1021 or 4129. In the two "beyond" rows the bytes really
  // are in the frame, so it is the record's size that must stop them.
  const LieCase cases[] = {
      {"more than present", 3, Cat({{9, 0}, Count(8)})},
      {"beyond the data area", 3, Cat({{0x01, 0x08}, Bytes(2049, 7)})},
      {"0xFFFF", 1, Cat({{0xFF, 0xFF}, Count(20)})},
      {"Ext more than present", 16, Cat({{0, 9}, Count(8)})},
      {"Ext beyond its area", 12, Cat({{0x10, 0x21}, Bytes(4129, 7)})},
  };
  for (const LieCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::uint8_t buffer[16] = {};
    if (c.type == 16 || c.type == 12) {
      MailBoxRecordExt& r = ReceiveExt(c.type, 1);
      // With timestamp and identifier omitted the length field comes right after the mailbox
      // number, as the rows are written.
      r.omitTimestamp = r.omitIdentifier = 1;
      // The copy is armed and the buffer is large enough to take some bytes, so a decoder that
      // copied before checking the length would leave a mark in it.
      r.copyToBuffer = 1;
      r.buffer = buffer;
      (*ExtReceiveCapacity(S(), c.type))[1] = sizeof buffer;
      // Taken after the set-up is complete, so the comparison sees what decoding changed and
      // nothing else.
      const MailBoxRecordExt before = r;
      Data(0x04, Cat({{c.type, 1}, c.fields}));
      EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    } else {
      MailBoxRecord& r = Receive(c.type, 1);
      r.omitTimestamp = r.omitIdentifier = 1;
      r.copyToBuffer = 1;
      r.buffer = buffer;
      r.bufferCapacity = sizeof buffer;
      const MailBoxRecord before = r;
      Data(0x04, Cat({{c.type, 1}, c.fields}));
      EXPECT_EQ(std::memcmp(&before, &r, sizeof r), 0);
    }
    EXPECT_EQ(gSeen.mailbox, 0);
    EXPECT_FALSE(ReceiveSignalled());
    EXPECT_EQ(Bytes(buffer, buffer + sizeof buffer), Bytes(sizeof buffer, 0));
  }
}

// The caller's buffer takes the bytes just received, at most its load length.
TEST_P(DriverDecoder, CopiesIntoTheCallersBufferStayWithinItsCapacity) {
  std::uint8_t buffer[12];
  // The fill value marks the bytes that must stay untouched behind the copy.
  std::memset(buffer, 0xCC, sizeof buffer);
  MailBoxRecord& r = Receive(3, 2);
  r.omitTimestamp = r.omitIdentifier = 1;
  r.copyToBuffer = 1;
  r.buffer = buffer;
  r.bufferCapacity = 8;
  // Ten bytes arrive for a capacity of 8. The record keeps the full length of 10, the buffer gets
  // the first eight bytes and its ninth stays 0xCC.
  Data(0x04, Cat({{3, 2}, {10, 0}, Count(10)}));
  EXPECT_EQ(+r.length, 10);
  EXPECT_EQ(Bytes(buffer, buffer + 8), Count(8));
  EXPECT_EQ(buffer[8], 0xCC);

  std::uint8_t extBuffer[6];
  std::memset(extBuffer, 0xCC, sizeof extBuffer);
  MailBoxRecordExt& e = ReceiveExt(17, 3);
  e.omitTimestamp = e.omitIdentifier = e.omitLength = 1;
  e.copyToBuffer = 1;
  e.buffer = extBuffer;
  (*ExtReceiveCapacity(S(), 17))[3] = 4;
  // No length field is sent, so all nine bytes are data. The capacity of 4 limits the copy to the
  // buffer but not the length in the record.
  Data(0x04, Cat({{17, 3}, Count(9)}));
  EXPECT_EQ(+e.length, 9) << "an omitted length takes the rest of the frame";
  EXPECT_EQ(Bytes(extBuffer, extBuffer + 4), Count(4));
  EXPECT_EQ(extBuffer[4], 0xCC);
}

TEST_P(DriverDecoder, QueryAnswersFillTheFieldsOfTheirMask) {
  MailBoxRecord& j1850 = Receive(2, 0);
  // The bits are written in the order of the fields in the frame: timestamp, identifier, buffer
  // offset, length and data.
  j1850.answerMask = 0x04 | 0x02 | 0x80 | 0x20 | 0x01;
  // J1850 fields are little-endian: 4, 3, 2, 1 is the identifier 0x01020304 and 0x34, 0x12 is the
  // offset 0x1234.
  Data(0x0C, Cat({{2, 0}, {1, 0, 0, 0}, {4, 3, 2, 1}, {0x34, 0x12}, {3, 0}, {7, 8, 9}}));
  EXPECT_EQ(+j1850.receivedTimestamp, 1u);
  EXPECT_EQ(+j1850.identifier, 0x01020304u);
  EXPECT_EQ(+j1850.bufferOffset, 0x1234);
  EXPECT_EQ(+j1850.length, 3);
  EXPECT_EQ(Bytes(j1850.data, j1850.data + 3), (Bytes{7, 8, 9}));
  EXPECT_EQ(j1850.updated, 1);
  EXPECT_TRUE(ReceiveSignalled());
  EXPECT_EQ(gSeen.mailbox, 0) << "a query's answer goes to the query, not the callback";

  MailBoxRecordExt& ext = ReceiveExt(13, 1);
  // Identifier and data alone. The five bytes after the identifier therefore set the length.
  ext.answerMask = 0x02 | 0x01;
  Data(0x0C, Cat({{13, 1}, {0x12, 0x34, 0x56, 0x78}, Count(5)}));
  EXPECT_EQ(+ext.identifier, 0x12345678u);
  EXPECT_EQ(+ext.length, 5) << "without a length field the data runs to the end";
  EXPECT_TRUE(ReceiveSignalled());

  MailBoxRecord& j1708 = Receive(1, 1);
  j1708.answerMask = 0x20 | 0x01;
  Data(0x0C, Cat({{1, 1}, {9, 0}, Count(4)}));  // claims 9, holds 4
  // The length stays at the zero that Receive wrote and no event is set, so a false length does
  // not end the query with a half-filled record.
  EXPECT_EQ(+j1708.length, 0);
  EXPECT_FALSE(ReceiveSignalled());

  MailBoxRecord& can = Receive(3, 1);
  can.answerMask = 0x01;
  Data(0x0C, Cat({{3, 1}, Count(4)}));
  EXPECT_EQ(can.updated, 0) << "answers for the standard CAN types are not decoded";
  EXPECT_FALSE(ReceiveSignalled());
}

struct EventCase {
  const char* name;
  Bytes data;
  int calls;
  // An untyped pointer, because the rows point into tables of both record types.
  const void* record;  // expected, relative to the tables
};

TEST_P(DriverDecoder, LinkEventsNameTheFailedTransmitMailbox) {
  S().linkEventCallback = OnLinkEvent;
  S().extLinkEventCallback = OnLinkEventExt;
  // For CAN a mailbox is named when the event code is 6 or more and the number is below 16; in the
  // other CAN rows the callback still runs but gets a null record. An Ext event names its mailbox
  // whatever the code, as long as the number is present. Types 12 and 13 lead to the same table.
  const EventCase cases[] = {
      {"CAN code 6 names mailbox d2", {3, 6, 4}, 1, &S().canTransmit[0][4]},
      {"CAN code 9, channel 4", {15, 9, 15}, 1, &S().canTransmit[3][15]},
      {"CAN code below 6", {3, 5, 4}, 1, nullptr},
      {"CAN mailbox 16", {7, 6, 16}, 1, nullptr},
      {"CAN without its mailbox byte", {3, 6}, 1, nullptr},
      {"J1708", {11, 7, 2}, 1, nullptr},
      {"Ext with its mailbox byte", {16, 1, 2}, 1, &S().extCanTransmit[2][2]},
      {"12/13 share one table", {13, 1, 2}, 1, &S().ext1213Transmit[2]},
      {"Ext without it", {9, 1}, 1, nullptr},
      {"J1850", {2, 7, 0}, 0, nullptr},
      {"unknown type", {40, 7, 0}, 0, nullptr},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    Data(0x01, c.data);
    EXPECT_EQ(gSeen.linkEvents, c.calls);
    // Without a call eventData is empty after Reset, and its first element must not be read.
    if (c.calls) {
      EXPECT_EQ(gSeen.record, c.record);
      EXPECT_EQ(gSeen.eventData[0], c.data[0]) << "the callback gets the event's data bytes";
    }
  }
}

TEST_P(DriverDecoder, TransmitReleaseAndCompletion) {
  MailBoxRecord& r = S().canTransmit[1][3];
  r.linkType = 7;
  r.inUse = 1;
  r.number = 3;
  r.dataCallback = OnMailBox;
  r.completionCallback = OnCompletion;
  S().canTransmitCallback[1] = OnPerType;
  // Reports a transmission from mailbox 3 of type 7. Both the per-type callback of the channel and
  // the record's own data callback run for it.
  Data(0x22, {7, 3, 0x10, 0x27, 0, 0});
  EXPECT_EQ(+r.transmitTimestamp, 10000u);
  EXPECT_EQ(gSeen.perType, 1);
  EXPECT_EQ(gSeen.mailbox, 1);
  r.omitTimestamp = 1;
  Data(0x22, {7, 3, 0x10, 0x27, 0, 0});
  EXPECT_EQ(+r.transmitTimestamp, 0u) << "omitted timestamps are stored as 0";
  // The completion ends the mailbox: the record is released and its completion callback runs once.
  Data(0x21, {7, 3});
  EXPECT_EQ(r.inUse, 0);
  EXPECT_EQ(gSeen.completion, 1);
  // The record is no longer in use. The per-type count stays at 2, while the record's own data
  // callback still runs and takes its count to 3.
  Data(0x22, {7, 3, 1, 2, 3, 4});
  EXPECT_EQ(gSeen.perType, 2) << "the per-type callback is for records in use only";
  EXPECT_EQ(gSeen.mailbox, 3);

  MailBoxRecordExt& e = S().ext1213Transmit[0];
  e.inUse = 1;
  e.dataCallback = OnMailBoxExt;
  S().ext1213TransmitCallback = OnPerTypeExt;
  Data(0x22, {12, 0, 0, 0, 0x27, 0x10});
  EXPECT_EQ(+e.transmitTimestamp, 10000u) << "Ext timestamps arrive big-endian";
  EXPECT_EQ(gSeen.perType, 3);
}

// The transmit completion of the mailbox being loaded waits (bounded) until the
// load has filled its record and ended, even when the next load takes the state
// mutex at once; completions of other mailboxes do not wait.
TEST_P(DriverDecoder, CompletionOfTheMailboxBeingLoadedWaitsForItsRecord) {
  // Time stands still unless the test advances it, so the bounded wait can't run out while the
  // load is being played.
  plat::ManualClock clock;
  plat::ScopedClock scoped(clock);
  MailBoxRecord& r = S().canTransmit[0][5];
  S().canTransmitCallback[0] = OnPerType;
  // Acknowledged with number 5; the load holds the state mutex until it ends.
  S().loadingMailBoxNumber = 5;
  // The test plays the loading thread and holds the mutex just as a load does while it waits for
  // its acknowledgement.
  ASSERT_TRUE(S().objects->stateMutex.try_lock());
  // The decoding runs on a thread of its own because it may block. The number is captured by
  // value, since the parameter is gone once decode has returned.
  auto decode = [this](std::uint8_t number) {
    return std::async(std::launch::async, [this, number] { Data(0x22, {3, number, 1, 0, 0, 0}); });
  };
  auto other = decode(4);
  EXPECT_EQ(other.wait_for(5s), std::future_status::ready) << "another mailbox does not wait";
  auto loading = decode(5);
  // Makes sure the decoder has reached its wait. Otherwise the timeout checked next could simply
  // mean that the thread had not started.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  EXPECT_EQ(loading.wait_for(20ms), std::future_status::timeout);
  // The fields are written before ClearLoadingMailBox, which lets the decoder go on. In the other
  // order the callbacks could see a record that is not yet in use.
  r.linkType = 3;  // the load fills the record and ends
  r.inUse = 1;
  r.dataCallback = OnMailBox;
  ClearLoadingMailBox(S());
  S().objects->stateMutex.unlock();
  // The next load begins at once and holds the mutex across its command, whose
  // acknowledgement only the decoding thread can deliver.
  ASSERT_TRUE(S().objects->stateMutex.try_lock()) << "the decoder took the state mutex";
  // The decoder has to finish while the mutex is held. If it needed the mutex, a real second load
  // would wait for an acknowledgement that the blocked decoder could not deliver.
  EXPECT_EQ(loading.wait_for(5s), std::future_status::ready) << "held up by the next load";
  // Released before the ASSERT, because the future of std::async joins its thread when destroyed
  // and a decoder held up on the mutex would hang the test there.
  S().objects->stateMutex.unlock();
  ASSERT_EQ(loading.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(gSeen.perType, 1);
  EXPECT_EQ(gSeen.mailbox, 1);
  EXPECT_EQ(gSeen.inUseSeen, 1) << "the callbacks saw the filled record";

  // A load that never ends holds the completion for ResponseTimeout only.
  S().loadingMailBoxNumber = 5;
  auto stuck = decode(5);
  EXPECT_TRUE(clock.AwaitSleepers(1));
  // Moves the clock by exactly the response timeout. The completion is then delivered even though
  // the load has not ended, so the mailbox count becomes 2.
  clock.Advance(S().config.responseTimeout);
  EXPECT_EQ(stuck.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(gSeen.mailbox, 2);
}

TEST_P(DriverDecoder, FInitKeysComeLastFirstAndOddCountsAreSafe) {
  S().finitKeyCallback = OnKeys;
  // Keys are listed as sent and then as seen: 0xA1, 0xB2 arrives as 0xB2, 0xA1. An empty list
  // still makes the call with count 0. Nine keys report their count, but the key bytes are left at
  // zero.
  const struct {
    Bytes keys;
    Bytes seen;  // count, then up to four key bytes
  } cases[] = {
      {{0xA1}, {1, 0xA1}},
      {{0xA1, 0xB2}, {2, 0xB2, 0xA1}},
      {{1, 2, 3}, {3, 3, 2, 1}},
      {{1, 2, 3, 4}, {4, 4, 3, 2, 1}},
      {{}, {0}},
      {Count(9), {9, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Reset();
    // The second data byte must be 4 for the rest to be taken as keys; the last frame of this test
    // sends 3 there.
    Data(0x41, Cat({{0, 4}, c.keys}));
    EXPECT_EQ(gSeen.keyCalls, 1);
    EXPECT_EQ(gSeen.keys, c.seen);
  }
  Reset();
  Data(0x41, {0, 3, 1, 2});
  EXPECT_EQ(gSeen.keyCalls, 0) << "data byte 1 other than 4";
}

TEST_P(DriverDecoder, ChannelEventsTimerAndDisplayKeys) {
  S().channelEventCallback = OnChannel;
  // The link type and then a big-endian timestamp, 0x11223344.
  Data(0x44, {12, 0x11, 0x22, 0x33, 0x44});
  EXPECT_EQ(gSeen.channelCalls, 1);
  EXPECT_EQ(gSeen.channel.linkType, 12);
  EXPECT_EQ(+gSeen.channel.receivedTimestamp, 0x11223344u);
  Data(0x44, {12, 0x11});
  EXPECT_EQ(gSeen.channelCalls, 1) << "a short event is dropped";

  S().timerCallback = OnTimer;
  // The timer value is little-endian, unlike the timestamp of the channel event above.
  Data(0x13, {0x10, 0x27, 0, 0});
  EXPECT_EQ(gSeen.timer, 10000u);

  int user = 0;
  // The callback and its user value are stored under the same index and handed over together when
  // a key arrives.
  S().displayKeyCallback[1] = OnKey;
  S().displayUserValue[1] = &user;
  Data(0x25, {0x42});
  EXPECT_EQ(gSeen.key, 0x42);
  EXPECT_EQ(gSeen.keyUser, &user);
}

TEST_P(DriverDecoder, AnswersStayWithinTheirAreas) {
  // An answer counts as received when its flag is set and its event is signalled, since a waiting
  // caller depends on both.
  auto received = [this](AnswerKind k) {
    return S().AnswerReceived(k).load() == 1 && S().AnswerEvent(k).Wait(0);
  };
  // Texts: bounded by the frame and by the area, always terminated.
  Data(0x20, Bytes(300, 'x'));
  EXPECT_TRUE(received(AnswerKind::kVersion));
  // Of the 300 characters 159 are kept, and the terminator follows them.
  EXPECT_EQ(std::string(S().versionText), std::string(159, 'x'));
  const std::string text = "Varnholt,,5.0.0,3.02.04,BUF32768";
  Data(0x20, Cat({Bytes(text.begin(), text.end()), {0, 'z'}}));
  // The shorter text replaces the 159 characters completely, and the z behind its NUL is not part
  // of it.
  EXPECT_EQ(std::string(S().versionText), text);
  Data(0x36, {'a', 'b'});
  EXPECT_TRUE(received(AnswerKind::kWireless));
  // Frame fills the area behind the two letters with 0xEE, so running past the end would show in
  // the text.
  EXPECT_EQ(std::string(S().wirelessText), "ab") << "no NUL in the frame: cut at its end";

  // Adapter-buffer data: the bytes present, however many are announced.
  Data(0x0B, Cat({{0, 0, 100, 0}, Count(10)}));
  EXPECT_TRUE(received(AnswerKind::kBufferData));
  // A hundred bytes are announced and ten are present. The eleventh byte is 0 and not 0xEE, so the
  // copy stopped at the end of the frame.
  EXPECT_EQ(Bytes(S().bufferData, S().bufferData + 11), Cat({Count(10), {0}}));

  // A serial number needs its six bytes.
  Data(0x35, Count(5));
  // A short answer sets neither flag nor event, so the caller goes on waiting instead of reading a
  // partial number.
  EXPECT_FALSE(received(AnswerKind::kSerialNumber));
  Data(0x35, Count(6));
  EXPECT_TRUE(received(AnswerKind::kSerialNumber));

  // Data-link status: at most five status bytes.
  Data(0x73, Cat({{3, 7}, Count(7)}));
  EXPECT_TRUE(received(AnswerKind::kDataLink));
  // The count is stored as sent, 7, although five status bytes are kept. A reader must not take
  // the count as the number of bytes stored.
  EXPECT_EQ(Bytes(S().dataLinkStatus, S().dataLinkStatus + 7), Cat({{3, 7}, Count(5)}));
  Data(0x73, {3, 0});
  EXPECT_EQ(S().dataLinkStatus[1], 0);

  Data(0x32, {0x12, 0x0F, 0x3C, 0x5A});
  EXPECT_TRUE(received(AnswerKind::kChecksum));
  // Four bytes, low byte first: 0x12, 0x0F, 0x3C, 0x5A give 0x5A3C0F12.
  EXPECT_EQ(S().checksum, 0x5A3C0F12u);
  Data(0x33, {1, 0x30, 0x0C});
  EXPECT_TRUE(received(AnswerKind::kVoltage));
  // The first data byte is not part of the stored voltage, which starts with the second.
  EXPECT_EQ(S().voltage[0], 0x30);
  Data(0x15, {0x10, 0x27, 0});
  EXPECT_FALSE(received(AnswerKind::kTimerValue)) << "three bytes are no timer value";
}

TEST_P(DriverDecoder, AcknowledgementsSetTheirPairAndAlwaysWake) {
  auto& ackEvent = S().objects->acknowledgement;
  // Several command codes share one flag pair, for example 0x06 and 0x07, so their
  // acknowledgements can't be told apart by the flags.
  const struct {
    std::uint8_t code;
    FlagPair pair;
  } shared[] = {{0x06, FlagPair::kUnloadMailBox}, {0x07, FlagPair::kUnloadMailBox},
                {0x40, FlagPair::kConfigure},     {0x80, FlagPair::kConfigure},
                {0x64, FlagPair::kResetMode45},   {0x65, FlagPair::kResetMode45},
                {0xA1, FlagPair::kInitDisplay},   {0xA3, FlagPair::kWriteDisplay},
                {0x32, FlagPair::kChecksum}};
  for (const auto& c : shared) {
    // All pairs are cleared for each code, so the scan below can demand that exactly one
    // acknowledgement flag is set.
    for (auto& p : S().ackFlags) p.ack = p.nak = 0;
    Frame(0xC0, c.code, {0});
    EXPECT_TRUE(ackEvent.Wait(0));
    for (int i = 0; i < kFlagPairCount; ++i) {
      EXPECT_EQ(S().ackFlags[i].ack.load(), i == static_cast<int>(c.pair) ? 1 : 0)
          << "code " << int(c.code) << " pair " << i;
    }
  }
  Frame(0xC0, 0x99, {0});
  EXPECT_TRUE(ackEvent.Wait(0)) << "a code without flags still wakes";
  // A data byte other than 0 is not enough to set the nak flag: 0x81 for code 0x31 leaves it at 0,
  // while 0x89 for code 0x35 sets it and also records the refusal in serialNumberStatus.
  Frame(0xC0, 0x31, {0x81});
  EXPECT_EQ(S().Ack(FlagPair::kGoToLoader).nak.load(), 0);
  Frame(0xC0, 0x35, {0x89});
  EXPECT_EQ(S().Ack(FlagPair::kSerialNumber).nak.load(), 1);
  EXPECT_EQ(S().serialNumberStatus.load(), kSerialNumberRefused);
  Frame(0x7F, 0x20, {0});
  Frame(0xC0, 0x20, {});
  EXPECT_EQ(S().Ack(FlagPair::kCheckDataLink).ack.load(), 1) << "an ACK without a data byte";
}

TEST_P(DriverDecoder, DecodeHookTakesEveryFrameWhileInstalled) {
  S().decodeHook = OnHook;
  Frame(0xC0, 0x20, {0});
  // The hook replaces the normal decoding: the frame sets no flag and wakes nobody while it is
  // installed.
  EXPECT_EQ(S().Ack(FlagPair::kCheckDataLink).ack.load(), 0);
  EXPECT_FALSE(S().objects->acknowledgement.Wait(0));
  // The hook sees the frame as counted by its framing, so the serial one is longer by the checksum
  // byte.
  EXPECT_EQ(gSeen.hooked.size(), GetParam() ? 6u : 5u);
  // With the hook removed, the same frame is decoded normally again.
  S().decodeHook = nullptr;
  Frame(0xC0, 0x20, {0});
  EXPECT_EQ(S().Ack(FlagPair::kCheckDataLink).ack.load(), 1);
}

// The names replace the index in the test names, so a failure shows at once which framing it
// belongs to.
INSTANTIATE_TEST_SUITE_P(Framings, DriverDecoder, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Serial" : "Usb"; });

}  // namespace
}  // namespace qbx::driver
