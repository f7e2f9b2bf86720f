#pragma once
// Mailboxes as the adapter sees them: what a load frame (0x42 receive, 0x43
// transmit) and an update frame (0x48 receive, 0x49 transmit) set up, and the
// frames the adapter sends about a mailbox (0x04 data, 0x0C query answers, 0x22
// transmit complete). Pure functions: no engine, no clock.
//
// Byte orders on the wire, by family:
//   standard CAN  identifier and mask (id << 3 for 29 bits, << 21 for 11 bits),
//                 big-endian, in loads, updates and 0x04 data
//   J1850         identifier and mask little-endian
//   J1708         identifier = bytes (MID, first byte after it), mask = two bytes
//   Ext CAN, 12/13  loads and updates: identifier little-endian, unshifted, with a
//                 width byte; data from the adapter (0x04, 0x0C, 0x22):
//                 timestamp, identifier, length and offset big-endian
// Offsets, lengths and timings of loads and updates are little-endian.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qbx::sim {

enum class MailboxFamily : std::uint8_t {
  kCan,       // 3, 7, 14, 15
  kJ1850,     // 2
  kJ1708,     // 1, 11
  kExtCan,    // 8, 9, 16, 17
  kLink1213,  // 12, 13
};

std::optional<MailboxFamily> MailboxFamilyOf(std::uint8_t linkType);
bool IsExtFamily(MailboxFamily family);

// Offset value of a mailbox that does not use the adapter buffer.
inline constexpr std::uint16_t kNoBufferOffset = 0xFFFF;
// Data areas of the driver's records: what a mailbox-data frame may carry.
inline constexpr std::size_t kStandardDataArea = 2048;
inline constexpr std::size_t kExtDataArea = 4128;

// One mailbox as loaded and since updated.
struct MailboxSetup {
  std::uint8_t linkType = 0;
  MailboxFamily family = MailboxFamily::kCan;
  bool transmit = false;
  std::uint8_t flagsA = 0;
  std::uint8_t flagsB = 0;
  std::uint8_t kind = 0;   // CAN and Ext CAN: high nibble of flags B (1 single frame)
  bool extended = false;   // CAN: 29-bit identifier; Ext CAN: width 29
  std::uint8_t width = 0;  // Ext width byte as loaded (12/13: adapter-defined)
  std::uint32_t id = 0;    // CAN right-aligned, J1850 header, Ext identifier
  std::uint32_t mask = 0;  // same form; a set bit must match
  // J1708 transmit: priority, MID, first byte; receive: MID, first byte.
  std::array<std::uint8_t, 3> j1708Id{};
  std::array<std::uint8_t, 2> j1708Mask{};
  std::uint8_t extraByte = 0;    // CAN and Ext CAN (J1939: destination / own address)
  std::uint32_t extraValue = 0;  // Ext CAN
  std::uint8_t bufferByte = 0;   // Ext CAN: first byte of the caller's buffer
  std::uint8_t byte1213 = 0;     // 12/13 transmit
  std::uint8_t chained = 0xFF;   // J1708 transmit: chained mailbox or 0xFF
  std::uint16_t offset = kNoBufferOffset;
  std::uint16_t length = 0;
  std::uint32_t timingA = 0;       // delay before the first transmission, ms
  std::uint32_t timingB = 0;       // interval between transmissions, ms
  std::uint16_t timingC = 0;       // transmissions per trigger (0 counts as 1)
  bool dataInBuffer = false;       // transmit: the data lies in the adapter buffer at offset
  std::vector<std::uint8_t> data;  // transmit: data given by the load or the last update

  bool Ext() const { return IsExtFamily(family); }
  bool UsesBuffer() const { return offset != kNoBufferOffset; }
  // Transmit mailboxes: standing ("on demand", flags A 0x01) transmit once per
  // update that asks for it; the others transmit at load and are then freed.
  bool Standing() const { return transmit && (flagsA & 0x01) != 0; }
  bool ReportsEachTransmission() const;  // 0x22 (standard 0x10, Ext 0x20)
  bool ReportsRelease() const { return transmit && (flagsA & 0x04) != 0; }
  // Receive mailboxes: whether 0x04 frames go out at all, and which fields.
  bool Delivers() const;
  bool SendsTimestamp() const;
  bool SendsIdentifier() const;
  bool SendsLength() const;
  bool SendsData() const;
  // A single-frame mailbox receives ordinary frames; the others the messages
  // a transport protocol carried (CAN kinds 2, 4, 6; Ext CAN kinds 8, 9).
  bool SingleFrame() const;
};

// Reads a load frame's data bytes (d0 = link type). Nothing when the link type
// has no mailboxes, the frame is shorter than its family's fixed part, or data
// that should follow is missing.
std::optional<MailboxSetup> ParseLoad(std::uint8_t code, std::span<const std::uint8_t> data);

// An update frame's fields (d0 link type, d1 number, then the flags: 8 bits for
// standard link types, 16 bits little-endian for Ext ones). Identifier and mask
// are kept as sent; ApplyUpdate reads them by the mailbox's family.
struct MailboxUpdate {
  std::uint8_t linkType = 0;
  std::uint8_t number = 0;
  std::uint16_t flags = 0;
  std::optional<std::uint32_t> timingA;
  std::optional<std::uint32_t> timingB;
  std::optional<std::uint16_t> timingC;
  std::optional<std::vector<std::uint8_t>> identifier;  // 2 to 6 bytes as sent
  std::optional<std::uint32_t> extraValue;
  std::optional<std::uint8_t> options;  // Ext CAN flags A bits 0x10/0x08
  std::optional<std::array<std::uint8_t, 4>> mask;
  std::optional<std::uint16_t> offset;
  std::optional<std::uint16_t> length;
  std::optional<std::vector<std::uint8_t>> data;
  bool transmitNow = false;
};

// Nothing when the link type has no mailboxes or a field runs past the frame.
std::optional<MailboxUpdate> ParseUpdate(std::uint8_t code, std::span<const std::uint8_t> data);
void ApplyUpdate(MailboxSetup& setup, const MailboxUpdate& update);

// A received message as a receive mailbox keeps it.
struct MailboxMessage {
  std::uint32_t timestamp = 0;
  std::uint32_t id = 0;  // CAN, J1850, Ext
  bool extended = false;
  std::array<std::uint8_t, 2> j1708Id{};  // J1708: MID and the first byte after it
  std::vector<std::uint8_t> data;         // J1708: the bytes after those two
};

// Data bytes of a 0x04 frame: link type, number, then the fields the load enabled.
std::vector<std::uint8_t> EncodeMailboxData(const MailboxSetup& setup, std::uint8_t number,
                                            const MailboxMessage& message);
// Data bytes of a 0x0C answer to a query with the given answer mask
// (0x04 timestamp, 0x02 identifier, 0x80 offset, 0x20 length, 0x01 data).
std::vector<std::uint8_t> EncodeQueryAnswer(const MailboxSetup& setup, std::uint8_t number,
                                            std::uint8_t answerMask, const MailboxMessage& message);
// Data bytes of a 0x22 frame (timestamp little-endian, Ext big-endian).
std::vector<std::uint8_t> EncodeTransmitComplete(std::uint8_t linkType, std::uint8_t number,
                                                 std::uint32_t timestamp);

}  // namespace qbx::sim
