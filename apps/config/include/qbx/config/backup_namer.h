#pragma once
// The number of the next backup of the main RP1210 INI file: one past the
// highest number among the existing "RP121032.INI.bak-*" files.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbx::config {

inline constexpr const char* kBackupPrefix = "RP121032.INI.bak-";

// The number a backup file name contributes, scanned as the program always
// has: at each '-' the decimal number after it (leading blanks and a sign
// allowed, no digits: 0) is read, and the first that exceeds `highest` wins.
// Numbers saturate in 64 bits, so a name far past the integer range cannot
// wrap into a small one.
std::optional<std::int64_t> BackupNumberOf(std::string_view name, std::int64_t highest);

struct BackupName {
  // The next number (may be out of range, see `usable`).
  std::int64_t number = 1;
  // False when the number does not fit an int: no backup can be named.
  bool usable = true;
  // "<windowsDirectory>/RP121032.INI.bak-<number>".
  std::string path;
};

// Lists the Windows directory: no entry whose name matches the pattern
// (ignoring case) gives 1; otherwise the highest number of the matching
// entries that are not directories, plus one (so matching directories alone
// give 0).
BackupName NextBackupName(const std::string& windowsDirectory);

}  // namespace qbx::config
