#pragma once
// The constant decoding tables (generated at build time from the data folder)
// and the lookups over them.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qbx::diagnostics {

struct KeyText {
  std::int32_t key;
  const char* text;
};

struct J1587PidRow {
  std::int32_t pid;
  std::int32_t dataLength;
  double resolution;
  const char* units;
  const char* description;
};

// One part of SidTable: the MIDs it serves (none for the common part) and its
// rows in SidTable.
struct SidPart {
  std::array<std::uint8_t, 4> mids;
  std::uint8_t midCount;
  std::uint16_t first;
  std::uint16_t count;
};

struct TripResetRow {
  const char* description;
  const char* code;
};

struct J1939ParameterRow {
  const char* name;
  std::int32_t pgn;  // -1 in the end row
  std::int32_t spn;
  std::int32_t length;
  double startByte;  // counted from 1
  double resolution;
  const char* units;
  double offset;
  double minimum;
  double maximum;
};

// End-row keys.
inline constexpr std::int32_t kSourceAddressEndKey = 999;
inline constexpr std::int32_t kFmiSpnEndKey = 999999;
inline constexpr std::int32_t kPidEndKey = 999;

// Each table with its end row where it has one.
extern const std::span<const KeyText> SourceAddressTable;
extern const std::span<const KeyText> J1939FmiTable;
extern const std::span<const KeyText> SpnTable;
extern const std::span<const J1587PidRow> J1587PidTable;
extern const std::span<const KeyText> MidTable;       // index = MID
extern const std::span<const KeyText> SidTable;       // all parts, in order
extern const std::span<const SidPart> SidParts;       // part 0 is the common part
extern const std::span<const KeyText> J1587FmiTable;  // index = FMI
extern const std::span<const TripResetRow> TripResetTable;
extern const std::span<const J1939ParameterRow> J1939ParameterTable;

// Lookups. Texts come back whole; callers bound them to their fields.
std::string LookupJ1939FmiText(std::int32_t fmi);
std::string LookupSpnText(std::int32_t spn);
std::string LookupSourceName(std::int32_t address);  // low 8 bits
std::string LookupPidDescription(std::int32_t pid);  // "" when none
std::string LookupMidName(std::uint8_t mid);
std::string LookupJ1587FmiText(std::uint8_t fmi);
// SID text of a MID: the common text above 150, else the row keyed sid in the
// MID's part; "" when the MID has no part or the part has no such row.
std::string LookupSidText(std::uint8_t mid, std::int32_t sid);
// Resolution of a J1587 PID (0-511) by index; 0 outside.
double PidResolution(std::int32_t pid);

}  // namespace qbx::diagnostics
