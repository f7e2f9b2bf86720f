/*
 * Picks the next backup path by scanning the directory once and carrying the highest number found
 * so far from entry to entry. Each matching name is offered to BackupNumberOf together with that
 * highest number, and ReadNumber does the digit work. Nothing is created or reserved here, so the
 * result holds only as long as the directory stays unchanged.
 */
#include "qbx/config/backup_namer.h"

#include <climits>
#include <filesystem>
#include <system_error>

#include "qbx/platform/ascii.h"
#include "qbx/platform/files.h"
#include "qbx/platform/paths.h"

namespace qbx::config {

namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// strtol's reading of a decimal number, saturating at the 64-bit limits.
std::int64_t ReadNumber(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    negative = text[at] == '-';
    ++at;
  }
  std::int64_t value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    if (negative) {
      // Negative numbers are built downwards, so INT64_MIN is reached without overflow; once at a
      // limit, further digits leave the value there.
      value = value < (INT64_MIN + digit) / 10 ? INT64_MIN : value * 10 - digit;
    } else {
      value = value > (INT64_MAX - digit) / 10 ? INT64_MAX : value * 10 + digit;
    }
  }
  return value;
}

}  // namespace

// With `highest` 5, "RP121032.INI.bak-5-9" gives 9, since 5 does not exceed it; with 4 it gives 5.
std::optional<std::int64_t> BackupNumberOf(std::string_view name, std::int64_t highest) {
  for (std::size_t dash = name.find('-'); dash != std::string_view::npos;
       dash = name.find('-', dash + 1)) {
    const std::int64_t number = ReadNumber(name.substr(dash + 1));
    if (number > highest) return number;
  }
  return std::nullopt;
}

BackupName NextBackupName(const std::string& windowsDirectory) {
  bool anyMatch = false;
  std::int64_t highest = -1;
  std::error_code error;
  // A directory that cannot be opened sets `error` and skips the loop, which gives number 1.
  for (std::filesystem::directory_iterator it(windowsDirectory, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!plat::StartsWithIgnoringCase(name, kBackupPrefix)) continue;
    anyMatch = true;
    const std::uint32_t attributes =
        plat::GetFileAttributes(plat::JoinPath(windowsDirectory, name));
    // An entry whose attributes cannot be read still counts with its number.
    if (attributes != plat::kInvalidFileAttributes &&
        (attributes & plat::kFileAttributeDirectory) != 0) {
      continue;
    }
    if (const auto number = BackupNumberOf(name, highest)) highest = *number;
  }
  BackupName next;
  // The -1 start makes directories alone give 0; INT64_MAX is kept because adding one would
  // overflow.
  next.number = !anyMatch ? 1 : (highest == INT64_MAX ? INT64_MAX : highest + 1);
  next.usable = next.number <= INT_MAX;
  next.path = plat::JoinPath(windowsDirectory, kBackupPrefix + std::to_string(next.number));
  return next;
}

}  // namespace qbx::config
