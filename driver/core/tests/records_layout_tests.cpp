// The records that cross library boundaries: each field sits at its documented
// 32-bit offset plus 4 bytes for every address field before it (addresses keep
// their native 8 bytes in the 64-bit build).
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "qbx/driver/driver_records.h"

namespace qbx::driver {
namespace {

// Checks the size and field offsets of each record in this build against tables of expected
// numbers. FIELD turns a member into a FieldPlace row, and ExpectPlaces applies the same widening
// rule to the total size and to each row, so the tests hold little but numbers. Rows carry plain
// integers and a name, never a type, and the tests share no state. Inserting a field means
// updating the rows after it and the total size; inserting an address also raises the record's
// address count and the before count of later rows.
struct FieldPlace {
  const char* name;
  std::size_t offset;
  std::size_t documented;
  // Leaves out the field itself even when it is an address: in MailBoxRecord, buffer has 2 here
  // and only userValue after it has 3.
  std::size_t addressesBefore;
};

// This is a macro because offsetof needs the member's name as a token, and #f turns the same token
// into the text shown on failure. The values fill FieldPlace in declaration order. doc and before
// both land in std::size_t members, so swapping them still compiles and shows up only as a wrong
// expected offset.
#define FIELD(T, f, doc, before)    \
  FieldPlace {                      \
#f, offsetof(T, f), doc, before \
  }

// The addresses argument counts every address in the record, including a final one that no row's
// before count covers.
void ExpectPlaces(std::size_t size, std::size_t documentedSize, std::size_t addresses,
                  const std::vector<FieldPlace>& fields) {
  // Also catches padding after the last field, which no offset would reveal. For MailBoxRecord the
  // sum is 2117 + 4 * 4 = 2133.
  EXPECT_EQ(size, documentedSize + 4 * addresses);
  for (const FieldPlace& f : fields) {
    // EXPECT lets the loop go on, so one run lists every misplaced field. A field that changes
    // size keeps its own offset, so the first name reported is the listed field after it.
    EXPECT_EQ(f.offset, f.documented + 4 * f.addressesBefore) << f.name;
  }
}

TEST(DriverRecords, MailBoxRecord) {
  using T = MailBoxRecord;
  // timingA and receivedTimestamp occupy the same bytes: both are documented at 27 and expected at
  // 27 + 8 = 35. At the end, userValue sits at 2113 + 12 = 2125, and its 8 bytes reach the full
  // size of 2133.
  ExpectPlaces(sizeof(T), 2117, 4,
               {FIELD(T, linkType, 0, 0),
                FIELD(T, inUse, 1, 0),
                FIELD(T, identifierWidth, 2, 0),
                FIELD(T, number, 3, 0),
                FIELD(T, bufferCapacity, 4, 0),
                FIELD(T, identifier, 6, 0),
                FIELD(T, extraByte, 10, 0),
                FIELD(T, mask, 11, 0),
                FIELD(T, receiveOption, 15, 0),
                FIELD(T, transmit, 16, 0),
                FIELD(T, kind, 17, 0),
                FIELD(T, transmitOption2, 18, 0),
                FIELD(T, dataCallback, 19, 0),
                FIELD(T, completionCallback, 23, 1),
                FIELD(T, timingA, 27, 2),
                FIELD(T, receivedTimestamp, 27, 2),
                FIELD(T, transmitTimestamp, 31, 2),
                FIELD(T, timingB, 35, 2),
                FIELD(T, timingC, 39, 2),
                FIELD(T, length, 41, 2),
                FIELD(T, data, 43, 2),
                FIELD(T, copyToBuffer, 2091, 2),
                FIELD(T, omitTimestamp, 2092, 2),
                FIELD(T, omitIdentifier, 2093, 2),
                FIELD(T, omitLength, 2094, 2),
                FIELD(T, omitData, 2095, 2),
                FIELD(T, j1708ChainMode, 2096, 2),
                FIELD(T, j1708ChainedNumber, 2097, 2),
                FIELD(T, j1708Bytes, 2098, 2),
                FIELD(T, transportFlag, 2103, 2),
                FIELD(T, bufferOffset, 2104, 2),
                FIELD(T, queryInProgress, 2106, 2),
                FIELD(T, answerMask, 2107, 2),
                FIELD(T, updated, 2108, 2),
                FIELD(T, buffer, 2109, 2),
                FIELD(T, userValue, 2113, 3)});
}

TEST(DriverRecords, MailBoxRecordExt) {
  using T = MailBoxRecordExt;
  // The four bytes before identifier have no row, but a change in their total length would move
  // identifier and everything after it. The data area is 4175 - 47 = 4128 bytes here, against 2091
  // - 43 = 2048 in MailBoxRecord.
  ExpectPlaces(sizeof(T), 4197, 4,
               {FIELD(T, identifier, 4, 0),
                FIELD(T, extraByte, 8, 0),
                FIELD(T, extraValue, 9, 0),
                FIELD(T, mask, 13, 0),
                FIELD(T, receiveOption, 17, 0),
                FIELD(T, transmit, 18, 0),
                FIELD(T, kind, 19, 0),
                FIELD(T, extTransmitOption, 20, 0),
                FIELD(T, flags1213, 21, 0),
                FIELD(T, transmitOption2, 22, 0),
                FIELD(T, dataCallback, 23, 0),
                FIELD(T, completionCallback, 27, 1),
                FIELD(T, timingA, 31, 2),
                FIELD(T, transmitTimestamp, 35, 2),
                FIELD(T, timingB, 39, 2),
                FIELD(T, timingC, 43, 2),
                FIELD(T, length, 45, 2),
                FIELD(T, data, 47, 2),
                FIELD(T, copyToBuffer, 4175, 2),
                FIELD(T, omitTimestamp, 4176, 2),
                FIELD(T, omitData, 4179, 2),
                FIELD(T, option20, 4180, 2),
                FIELD(T, option21, 4181, 2),
                FIELD(T, byte1213, 4182, 2),
                FIELD(T, transportFlag, 4183, 2),
                FIELD(T, bufferOffset, 4184, 2),
                FIELD(T, queryInProgress, 4186, 2),
                FIELD(T, answerMask, 4187, 2),
                FIELD(T, updated, 4188, 2),
                FIELD(T, buffer, 4189, 2),
                FIELD(T, userValue, 4193, 3)});
}

TEST(DriverRecords, MailBoxBlocks) {
  using B = MailBoxBlock;
  // record is an address near the front, so every later row counts at least one: transmit moves
  // from 5 to 9. It starts at offset 1, which holds only while the block is packed; natural
  // alignment would put it at 8.
  ExpectPlaces(sizeof(B), 64, 5,
               {FIELD(B, record, 1, 0),
                FIELD(B, transmit, 5, 1),
                FIELD(B, kind, 6, 1),
                FIELD(B, transmitOption, 7, 1),
                FIELD(B, identifierWidth, 8, 1),
                FIELD(B, identifier, 9, 1),
                FIELD(B, extraByte, 13, 1),
                FIELD(B, mask, 14, 1),
                FIELD(B, receiveOption, 18, 1),
                FIELD(B, copyToBuffer, 19, 1),
                FIELD(B, omitTimestamp, 20, 1),
                FIELD(B, omitData, 23, 1),
                FIELD(B, transmitOption2, 24, 1),
                FIELD(B, timingA, 25, 1),
                FIELD(B, timingB, 29, 1),
                FIELD(B, timingC, 33, 1),
                FIELD(B, j1708ChainMode, 35, 1),
                FIELD(B, j1708ChainedNumber, 36, 1),
                FIELD(B, j1708Bytes, 37, 1),
                FIELD(B, transportFlag, 42, 1),
                FIELD(B, bufferOffset, 43, 1),
                FIELD(B, dataCallback, 45, 1),
                FIELD(B, j1708CompletionOption, 49, 2),
                FIELD(B, completionCallback, 50, 2),
                FIELD(B, userValue, 54, 3),
                FIELD(B, length, 58, 4),
                FIELD(B, buffer, 60, 4)});
  using E = MailBoxBlockExt;
  // The two option bytes after kind put identifierWidth at 10 instead of 8, so numbers can't be
  // carried over from MailBoxBlock.
  ExpectPlaces(sizeof(E), 66, 5,
               {FIELD(E, record, 1, 0),
                FIELD(E, transmit, 5, 1),
                FIELD(E, kind, 6, 1),
                FIELD(E, extTransmitOption, 7, 1),
                FIELD(E, flags1213, 8, 1),
                FIELD(E, transmitOption, 9, 1),
                FIELD(E, identifierWidth, 10, 1),
                FIELD(E, identifier, 11, 1),
                FIELD(E, extraByte, 15, 1),
                FIELD(E, extraValue, 16, 1),
                FIELD(E, option20, 20, 1),
                FIELD(E, option21, 21, 1),
                FIELD(E, mask, 22, 1),
                FIELD(E, receiveOption, 26, 1),
                FIELD(E, copyToBuffer, 27, 1),
                FIELD(E, omitTimestamp, 28, 1),
                FIELD(E, omitData, 31, 1),
                FIELD(E, transmitOption2, 32, 1),
                FIELD(E, timingA, 33, 1),
                FIELD(E, timingB, 37, 1),
                FIELD(E, timingC, 41, 1),
                FIELD(E, byte1213, 43, 1),
                FIELD(E, transportFlag, 44, 1),
                FIELD(E, bufferOffset, 45, 1),
                FIELD(E, dataCallback, 47, 1),
                FIELD(E, completionOption1213, 51, 2),
                FIELD(E, completionCallback, 52, 2),
                FIELD(E, userValue, 56, 3),
                FIELD(E, length, 60, 4),
                FIELD(E, buffer, 62, 4)});
}

TEST(DriverRecords, DataLinkAndServiceRecords) {
  using D = DataLinkRecord;
  ExpectPlaces(sizeof(D), 18, 3,
               {FIELD(D, parameters, 1, 0), FIELD(D, linkEventCallback, 6, 0),
                FIELD(D, transmitCallback, 10, 1), FIELD(D, receiveCallback, 14, 2)});
  using X = DataLinkRecordExt;
  // The fourth callback follows the three that DataLinkRecord has, at 18 + 12 = 30, giving a size
  // of 22 + 16 = 38.
  ExpectPlaces(sizeof(X), 22, 4,
               {FIELD(X, linkEventCallback, 6, 0), FIELD(X, transmitCallback, 10, 1),
                FIELD(X, receiveCallback, 14, 2), FIELD(X, channelEventCallback, 18, 3)});
  using P = TransportProtocolRecord;
  // With no addresses, the documented numbers apply unchanged.
  ExpectPlaces(sizeof(P), 21, 0,
               {FIELD(P, values, 1, 0), FIELD(P, byteA, 19, 0), FIELD(P, byteB, 20, 0)});
  ExpectPlaces(
      sizeof(ConfigureProtocolExtCan), 9, 0,
      {FIELD(ConfigureProtocolExtCan, value2, 2, 0), FIELD(ConfigureProtocolExtCan, byte6, 6, 0),
       FIELD(ConfigureProtocolExtCan, value7, 7, 0)});
  // An empty list skips the loop, so only the size is checked.
  ExpectPlaces(sizeof(ConfigureProtocolWords), 24, 0, {});
  // initBytes is itself an address, which is why keyCallback counts one before it: 5 + 4 = 9.
  ExpectPlaces(sizeof(FInitRecord), 9, 2,
               {FIELD(FInitRecord, initBytes, 1, 0), FIELD(FInitRecord, keyCallback, 5, 1)});
  ExpectPlaces(sizeof(FInitKeyRecord), 6, 1, {FIELD(FInitKeyRecord, keys, 2, 0)});
  ExpectPlaces(sizeof(TimerRecord), 8, 1, {FIELD(TimerRecord, callback, 4, 0)});
  ExpectPlaces(
      sizeof(DisplayInitRecord), 9, 2,
      {FIELD(DisplayInitRecord, keyCallback, 1, 0), FIELD(DisplayInitRecord, userValue, 5, 1)});
  // texts accounts for all four addresses: 1 + 4 * 8 = 33, which equals 17 + 16.
  ExpectPlaces(sizeof(DisplayWriteRecord), 17, 4, {FIELD(DisplayWriteRecord, texts, 1, 0)});
}

// In FrameRecord, record is the one address, so frame moves from 10 to 14 and the size from 4210
// to 4214.
TEST(DriverRecords, FrameRecordAndTransportConfig) {
  // The header's address keeps 8 bytes where the documented header held 4.
  ExpectPlaces(sizeof(FrameRecord), 4210, 1,
               {FIELD(FrameRecord, headerReserved, 2, 0), FIELD(FrameRecord, record, 6, 0),
                FIELD(FrameRecord, frame, 10, 1)});
  // The size is TransportConfig's and the offsets are SerialPortConfig's; one call can pair them
  // because ExpectPlaces sees only numbers.
  ExpectPlaces(sizeof(TransportConfig), 83, 0,
               {FIELD(SerialPortConfig, hostBaudIndex, 1, 0), FIELD(SerialPortConfig, poll, 2, 0),
                FIELD(SerialPortConfig, modemText, 3, 0)});
}

#undef FIELD

}  // namespace
}  // namespace qbx::driver
