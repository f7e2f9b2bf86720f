#pragma once
// Records of the driver interface that cross library boundaries: applications, the
// selector libraries and the RP1210 library fill and read them by position. They
// are byte-packed in their documented field order with little-endian fields. We
// build 64-bit only: every address (record, buffer, callback, user value) keeps its
// native 8 bytes in its documented place, so the sizes below are the documented
// 32-bit sizes plus 4 bytes per address field. Sizes and offsets are pinned here
// and in the layout tests.
#include <bit>
#include <cstddef>
#include <cstdint>

namespace qbx::driver {

static_assert(std::endian::native == std::endian::little,
              "records hold little-endian fields in native integers");
static_assert(sizeof(void*) == 8, "the record layouts are those of the 64-bit build");

// One frame area: the largest frame either side builds, checksum included.
inline constexpr std::size_t kFrameAreaSize = 4200;
inline constexpr std::size_t kStandardDataSize = 2048;
inline constexpr std::size_t kExtDataSize = 4128;
inline constexpr std::size_t kMailBoxesPerTable = 16;

struct MailBoxRecord;
struct MailBoxRecordExt;
struct FInitKeyRecord;
struct FrameRecord;

// Callbacks run on the transport's receive thread and must return promptly: the
// frames behind the one being decoded wait for them.
extern "C" {
// Mailbox data, transmit done, mailbox released (codes 0x04, 0x21, 0x22).
typedef void (*MailBoxCallback)(MailBoxRecord* record);
typedef void (*MailBoxCallbackExt)(MailBoxRecordExt* record);
// Data-link event (code 0x01): the transmit record it names or null, and the
// event's data bytes (link type, event code, mailbox number, ...).
typedef void (*LinkEventCallback)(MailBoxRecord* record, std::uint8_t* eventData);
typedef void (*LinkEventCallbackExt)(MailBoxRecordExt* record, std::uint8_t* eventData);
// Timer tick (code 0x13).
typedef void (*TimerCallback)(std::uint32_t timerValue);
// Key on display 0 or 1 (codes 0x24, 0x25), with the value given at InitDisplay.
typedef void (*DisplayKeyCallback)(std::uint16_t keyCode, void* userValue);
// Fast-initialisation key bytes (code 0x41); valid during the call only.
typedef void (*FInitKeyCallback)(FInitKeyRecord* keys);
// Event of link types 12/13 (code 0x44): a zeroed Ext record whose link-type byte
// is event data byte 0 and whose receive-timestamp field holds event data bytes
// 1-4 in reversed order.
typedef void (*ChannelEventCallback)(MailBoxRecordExt* event);
// Receives every adapter frame instead of the decoder while installed.
typedef void (*DecodeHook)(FrameRecord* frame);
}

#pragma pack(push, 1)

// One frame in memory. count: the bytes in use (while a command is built, those
// before the checksum). The header travels with the frame through the transports
// uninterpreted; the core keeps in it the whole address of the mailbox record a
// command concerns (documented as the header's last four bytes; here the address
// field keeps its native width after the four leading header bytes).
struct FrameRecord {
  std::uint16_t count;
  std::uint8_t headerReserved[4];
  void* record;
  std::uint8_t frame[kFrameAreaSize];
};
static_assert(sizeof(FrameRecord) == 2 + 4 + 8 + kFrameAreaSize);
static_assert(offsetof(FrameRecord, record) == 6);
static_assert(offsetof(FrameRecord, frame) == 14);

// Standard mailbox record (CAN 3, 7, 14, 15; J1708 1, 11; J1850 2).
struct MailBoxRecord {
  std::uint8_t linkType;
  std::uint8_t inUse;
  std::uint8_t identifierWidth;
  std::uint8_t number;  // the adapter's mailbox number 0-15
  // Documented as reserved: the driver keeps here the receive length given at the
  // load, the capacity of the caller's buffer that received data is copied into.
  std::uint16_t bufferCapacity;
  std::uint32_t identifier;  // host order, right-aligned
  std::uint8_t extraByte;
  std::uint32_t mask;
  std::uint8_t receiveOption;
  std::uint8_t transmit;  // 1 for transmit records
  std::uint8_t kind;
  std::uint8_t transmitOption2;
  MailBoxCallback dataCallback;  // receive: after each message; transmit: after each transmission
  MailBoxCallback completionCallback;  // transmit mailbox released
  union {
    std::uint32_t timingA;            // transmit records
    std::uint32_t receivedTimestamp;  // receive records: as the adapter sent it
  };
  std::uint32_t transmitTimestamp;  // as the adapter sent it; 0 when omitted
  std::uint32_t timingB;
  std::uint16_t timingC;
  std::uint16_t length;
  std::uint8_t data[kStandardDataSize];
  std::uint8_t copyToBuffer;
  std::uint8_t omitTimestamp;
  std::uint8_t omitIdentifier;
  std::uint8_t omitLength;
  std::uint8_t omitData;
  std::uint8_t j1708ChainMode;
  std::uint8_t j1708ChainedNumber;
  // Load block bytes 37-41: [0..2] the J1708 transmit identifier bytes; in receive
  // records [1..2] the identifier bytes (also of each received message) and [3..4]
  // the mask bytes.
  std::uint8_t j1708Bytes[5];
  std::uint8_t transportFlag;
  std::uint16_t bufferOffset;  // adapter-buffer offset
  std::uint8_t queryInProgress;
  std::uint8_t answerMask;  // of the last ReceiveMailBox query
  std::uint8_t updated;     // 1 after each filling by the decoder
  std::uint8_t* buffer;     // the caller's buffer
  void* userValue;
};
static_assert(sizeof(MailBoxRecord) == 2117 + 4 * 4);
static_assert(offsetof(MailBoxRecord, bufferCapacity) == 4);
static_assert(offsetof(MailBoxRecord, identifier) == 6);
static_assert(offsetof(MailBoxRecord, mask) == 11);
static_assert(offsetof(MailBoxRecord, dataCallback) == 19);
static_assert(offsetof(MailBoxRecord, completionCallback) == 27);
static_assert(offsetof(MailBoxRecord, timingA) == 35);
static_assert(offsetof(MailBoxRecord, length) == 49);
static_assert(offsetof(MailBoxRecord, data) == 51);
static_assert(offsetof(MailBoxRecord, copyToBuffer) == 2099);
static_assert(offsetof(MailBoxRecord, j1708Bytes) == 2106);
static_assert(offsetof(MailBoxRecord, bufferOffset) == 2112);
static_assert(offsetof(MailBoxRecord, updated) == 2116);
static_assert(offsetof(MailBoxRecord, buffer) == 2117);
static_assert(offsetof(MailBoxRecord, userValue) == 2125);

// Ext mailbox record (Ext CAN 8, 9, 16, 17; link types 12/13).
struct MailBoxRecordExt {
  std::uint8_t linkType;
  std::uint8_t inUse;
  std::uint8_t identifierWidth;
  std::uint8_t number;
  std::uint32_t identifier;  // received identifiers arrive big-endian and are stored reversed
  std::uint8_t extraByte;
  std::uint32_t extraValue;
  std::uint32_t mask;
  std::uint8_t receiveOption;
  std::uint8_t transmit;
  std::uint8_t kind;
  std::uint8_t extTransmitOption;  // load block byte 7
  std::uint8_t flags1213;          // load block byte 8
  std::uint8_t transmitOption2;
  MailBoxCallbackExt dataCallback;
  MailBoxCallbackExt completionCallback;
  union {
    std::uint32_t timingA;
    std::uint32_t receivedTimestamp;  // byte-reversed from the wire
  };
  std::uint32_t transmitTimestamp;  // byte-reversed from the wire; 0 when omitted
  std::uint32_t timingB;
  std::uint16_t timingC;
  std::uint16_t length;
  std::uint8_t data[kExtDataSize];
  std::uint8_t copyToBuffer;
  std::uint8_t omitTimestamp;
  std::uint8_t omitIdentifier;
  std::uint8_t omitLength;
  std::uint8_t omitData;
  std::uint8_t option20;  // load block byte 20
  std::uint8_t option21;  // load block byte 21
  std::uint8_t byte1213;  // load block byte 43
  std::uint8_t transportFlag;
  std::uint16_t bufferOffset;
  std::uint8_t queryInProgress;
  std::uint8_t answerMask;
  std::uint8_t updated;
  std::uint8_t* buffer;
  void* userValue;
};
static_assert(sizeof(MailBoxRecordExt) == 4197 + 4 * 4);
static_assert(offsetof(MailBoxRecordExt, identifier) == 4);
static_assert(offsetof(MailBoxRecordExt, extraValue) == 9);
static_assert(offsetof(MailBoxRecordExt, mask) == 13);
static_assert(offsetof(MailBoxRecordExt, dataCallback) == 23);
static_assert(offsetof(MailBoxRecordExt, completionCallback) == 31);
static_assert(offsetof(MailBoxRecordExt, timingA) == 39);
static_assert(offsetof(MailBoxRecordExt, length) == 53);
static_assert(offsetof(MailBoxRecordExt, data) == 55);
static_assert(offsetof(MailBoxRecordExt, copyToBuffer) == 4183);
static_assert(offsetof(MailBoxRecordExt, bufferOffset) == 4192);
static_assert(offsetof(MailBoxRecordExt, updated) == 4196);
static_assert(offsetof(MailBoxRecordExt, buffer) == 4197);
static_assert(offsetof(MailBoxRecordExt, userValue) == 4205);

// Parameter block of LoadMailBox, filled by the caller.
struct MailBoxBlock {
  std::uint8_t linkType;
  MailBoxRecord* record;  // out: the loaded record, or null
  std::uint8_t transmit;
  std::uint8_t kind;
  std::uint8_t transmitOption;
  std::uint8_t identifierWidth;
  std::uint32_t identifier;
  std::uint8_t extraByte;
  std::uint32_t mask;
  std::uint8_t receiveOption;
  std::uint8_t copyToBuffer;
  std::uint8_t omitTimestamp;
  std::uint8_t omitIdentifier;
  std::uint8_t omitLength;
  std::uint8_t omitData;
  std::uint8_t transmitOption2;
  std::uint32_t timingA;
  std::uint32_t timingB;
  std::uint16_t timingC;
  std::uint8_t j1708ChainMode;
  std::uint8_t j1708ChainedNumber;
  // Documented bytes 37-41: transmit loads read [0..2] (identifier bytes), receive
  // loads [1..2] (identifier) and [3..4] (mask).
  std::uint8_t j1708Bytes[5];
  std::uint8_t transportFlag;
  std::uint16_t bufferOffset;
  MailBoxCallback dataCallback;
  std::uint8_t j1708CompletionOption;
  MailBoxCallback completionCallback;
  void* userValue;
  std::uint16_t length;
  std::uint8_t* buffer;  // receive: where data is copied; transmit: the data to send
};
static_assert(sizeof(MailBoxBlock) == 64 + 5 * 4);
static_assert(offsetof(MailBoxBlock, transmit) == 9);
static_assert(offsetof(MailBoxBlock, identifier) == 13);
static_assert(offsetof(MailBoxBlock, timingA) == 29);
static_assert(offsetof(MailBoxBlock, j1708Bytes) == 41);
static_assert(offsetof(MailBoxBlock, dataCallback) == 49);
static_assert(offsetof(MailBoxBlock, completionCallback) == 58);
static_assert(offsetof(MailBoxBlock, userValue) == 66);
static_assert(offsetof(MailBoxBlock, length) == 74);
static_assert(offsetof(MailBoxBlock, buffer) == 76);

// Parameter block of LoadMailBoxExt.
struct MailBoxBlockExt {
  std::uint8_t linkType;
  MailBoxRecordExt* record;
  std::uint8_t transmit;
  std::uint8_t kind;
  std::uint8_t extTransmitOption;
  std::uint8_t flags1213;
  std::uint8_t transmitOption;
  std::uint8_t identifierWidth;
  std::uint32_t identifier;
  std::uint8_t extraByte;
  std::uint32_t extraValue;
  std::uint8_t option20;
  std::uint8_t option21;
  std::uint32_t mask;
  std::uint8_t receiveOption;
  std::uint8_t copyToBuffer;
  std::uint8_t omitTimestamp;
  std::uint8_t omitIdentifier;
  std::uint8_t omitLength;
  std::uint8_t omitData;
  std::uint8_t transmitOption2;
  std::uint32_t timingA;
  std::uint32_t timingB;
  std::uint16_t timingC;
  std::uint8_t byte1213;
  std::uint8_t transportFlag;
  std::uint16_t bufferOffset;
  MailBoxCallbackExt dataCallback;
  std::uint8_t completionOption1213;
  MailBoxCallbackExt completionCallback;
  void* userValue;
  std::uint16_t length;
  std::uint8_t* buffer;
};
static_assert(sizeof(MailBoxBlockExt) == 66 + 5 * 4);
static_assert(offsetof(MailBoxBlockExt, identifierWidth) == 14);
static_assert(offsetof(MailBoxBlockExt, mask) == 26);
static_assert(offsetof(MailBoxBlockExt, timingA) == 37);
static_assert(offsetof(MailBoxBlockExt, byte1213) == 47);
static_assert(offsetof(MailBoxBlockExt, dataCallback) == 51);
static_assert(offsetof(MailBoxBlockExt, completionCallback) == 60);
static_assert(offsetof(MailBoxBlockExt, userValue) == 68);
static_assert(offsetof(MailBoxBlockExt, length) == 76);
static_assert(offsetof(MailBoxBlockExt, buffer) == 78);

// Record of InitDataLink. Bytes 0-5 go to the adapter unchanged.
struct DataLinkRecord {
  std::uint8_t linkType;
  std::uint8_t parameters[5];  // parameter bytes 1-5
  LinkEventCallback linkEventCallback;
  MailBoxCallback transmitCallback;
  MailBoxCallback receiveCallback;  // stored, never called
};
static_assert(sizeof(DataLinkRecord) == 18 + 3 * 4);
static_assert(offsetof(DataLinkRecord, linkEventCallback) == 6);

// Record of InitDataLinkExt. For link type 80 bytes 2-5 hold a 32-bit value.
struct DataLinkRecordExt {
  std::uint8_t linkType;
  std::uint8_t parameters[5];
  LinkEventCallbackExt linkEventCallback;
  MailBoxCallbackExt transmitCallback;
  MailBoxCallbackExt receiveCallback;
  ChannelEventCallback channelEventCallback;  // link types 12/13 only
};
static_assert(sizeof(DataLinkRecordExt) == 22 + 4 * 4);
static_assert(offsetof(DataLinkRecordExt, channelEventCallback) == 30);

// Record of ConfigureTransportProtocol.
struct TransportProtocolRecord {
  std::uint8_t linkType;
  std::uint16_t values[9];
  std::uint8_t byteA;
  std::uint8_t byteB;
};
static_assert(sizeof(TransportProtocolRecord) == 21);

// Records of ConfigureProtocol: Ext CAN types, and link types 1, 11, 12, 13.
struct ConfigureProtocolExtCan {
  std::uint8_t byte0;
  std::uint8_t byte1;
  std::uint16_t value2;
  std::uint16_t value4;
  std::uint8_t byte6;
  std::uint16_t value7;
};
static_assert(sizeof(ConfigureProtocolExtCan) == 9);

struct ConfigureProtocolWords {
  std::uint16_t values[12];
};
static_assert(sizeof(ConfigureProtocolWords) == 24);

// Record of FInit.
struct FInitRecord {
  std::uint8_t kind;  // 1, 2 or 3
  const std::uint8_t* initBytes;
  FInitKeyCallback keyCallback;
};
static_assert(sizeof(FInitRecord) == 9 + 2 * 4);

// What a FInitKeyCallback receives: the key bytes lie in the decoder's storage.
struct FInitKeyRecord {
  std::uint16_t count;
  std::uint8_t* keys;
};
static_assert(sizeof(FInitKeyRecord) == 6 + 4);

// Record of EnableTimerInterrupt.
struct TimerRecord {
  std::uint32_t periodMs;
  TimerCallback callback;
};
static_assert(sizeof(TimerRecord) == 8 + 4);

// Records of InitDisplay and WriteDisplay.
struct DisplayInitRecord {
  std::uint8_t display;  // 0 or 1
  DisplayKeyCallback keyCallback;
  void* userValue;
};
static_assert(sizeof(DisplayInitRecord) == 9 + 2 * 4);

struct DisplayWriteRecord {
  std::uint8_t display;
  const char* texts[4];
};
static_assert(sizeof(DisplayWriteRecord) == 17 + 4 * 4);

// The 83-byte block a driver library's open entry receives. Serial transports read
// port, host baud index, POLL flag and modem text; USB keeps its first four bytes
// as the port id.
struct SerialPortConfig {
  std::uint8_t port;  // 0..8: COM1..COM9; from 10 on the COM number itself
  std::uint8_t hostBaudIndex;
  std::uint8_t poll;
  char modemText[80];
};

struct TransportConfig {
  union {
    std::uint8_t bytes[83];
    SerialPortConfig serial;
  };
};
static_assert(sizeof(TransportConfig) == 83);

#pragma pack(pop)

}  // namespace qbx::driver
