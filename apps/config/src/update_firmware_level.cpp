/*
 * Converts the level between its registry text, a number and a list entry, so "3" becomes 3 and is
 * written back as '3'.
 */
#include "qbx/config/update_firmware_level.h"

namespace qbx::config {

int LevelOfValue(std::string_view value) {
  // An empty value gives 0 - 48 = -48, which EntryOfLevel turns into no entry.
  const char first = value.empty() ? '\0' : value.front();
  return first - '0';
}

std::optional<int> EntryOfLevel(int level) {
  if (level < 0 || level >= kUpdateFirmwareEntryCount) return std::nullopt;
  return level;
}

char ValueByteOfLevel(int level) {
  return static_cast<char>('0' + level);
}

}  // namespace qbx::config
