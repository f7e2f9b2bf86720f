#pragma once
// The automatic firmware update level: the registry value UpdateFirmware that
// the driver libraries read at each link open.
#include <optional>
#include <string_view>

namespace qbx::config {

inline constexpr const char* kFirmwareUpdaterKeyPath =
    "SOFTWARE\\Varnholt Group Products\\FirmwareUpdater";
inline constexpr const char* kUpdateFirmwareValue = "UpdateFirmware";
inline constexpr const char* kUpdateFirmwareEntries[] = {
    "0 - Off, No Firmware Checking.",
    "1 - On,  Yes/No Prompt for Update (Default)",
    "2 - On,  Inform Only, No Auto Update",
    "3 - On,  Prompt with Ok. Mandatory Update",
};
inline constexpr int kUpdateFirmwareEntryCount = 4;

// The level a stored value stands for: its first character minus '0', not
// checked (an empty value stands for -'0').
int LevelOfValue(std::string_view value);

// The list entry of a level: only 0 to 3 have one.
std::optional<int> EntryOfLevel(int level);

// The one byte stored for a level of the list: the digit, no terminating NUL
// (the driver libraries act only on a value of exactly one character).
char ValueByteOfLevel(int level);

}  // namespace qbx::config
