/*
 * Reads, parses and saves the playback settings: a skip list for each link and a delay factor. The
 * raw list texts are kept beside the parsed values, and both come from the same strings in Load
 * and Save. The parsers never report an error; unusable text yields fewer entries or a factor of
 * 0, which PlaybackDelayMs turns into no waiting.
 */
#include "qbx/diagnostics/playback/playback_settings.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "qbx/platform/ini.h"

namespace qbx::diagnostics {

namespace {

bool IsBlank(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

std::string_view TrimLeft(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// Leading blanks, an optional sign and at least one digit; none otherwise.
std::optional<long long> LeadingInteger(std::string_view text) {
  text = TrimLeft(text);
  bool negative = false;
  // std::from_chars does not accept a leading plus, so the sign is taken off by hand.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // No digits were consumed, which callers must be able to tell from a real 0.
  if (end == text.data()) return std::nullopt;
  if (error == std::errc::result_out_of_range) value = negative ? -1 : 0x7FFFFFFF;
  return negative ? -value : value;
}

std::string ReadSetup(const char* key, const char* defaultValue, const std::string& ini) {
  // Holds at most 999 characters and the terminating zero; a longer value is cut.
  char buffer[1000] = {};
  plat::GetPrivateProfileString(kSetupSection, key, defaultValue, buffer, sizeof buffer,
                                ini.c_str());
  return buffer;
}

}  // namespace

// Entries are cut to one byte, so 300 becomes 44, and 255 ends the list, as does -1. Parts without
// a number are passed over: "3, 17,x,255,9" gives 3 and 17. Whatever follows the
// kMaxSkipEntries-th entry is ignored.
std::vector<std::uint8_t> ParseSkipList(std::string_view text) {
  std::vector<std::uint8_t> list;
  while (list.size() < kMaxSkipEntries) {
    const std::size_t comma = text.find(',');
    const std::string_view part = text.substr(0, comma);
    if (const std::optional<long long> value = LeadingInteger(part)) {
      const auto entry = static_cast<std::uint8_t>(*value & 0xFF);
      if (entry == 255) break;
      list.push_back(entry);
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return list;
}

double ParseDelayFactor(std::string_view text) {
  text = TrimLeft(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text without a number and a number out of range both count as 0; trailing text after a valid
  // number is ignored.
  if (end == text.data() || error != std::errc()) return 0.0;
  return value;
}

std::string FormatDelayFactor(double factor) {
  char text[64];
  // Padded to seven characters, so 1.0 gives two blanks and "1.000"; ParseDelayFactor trims such
  // blanks again.
  std::snprintf(text, sizeof text, "%7.3f", factor);
  return text;
}

// Adds the part of the entry before its first '-' unless that number is listed already, and
// returns whether the text changed. With "3,17", the entry "17-x" is refused and "33-x" gives
// "3,17,33".
bool AddController(std::string& listText, std::string_view comboEntry) {
  const std::string_view number = comboEntry.substr(0, comboEntry.find('-'));
  if (listText.empty()) {
    listText = std::string(number);
    return true;
  }
  const std::optional<long long> wanted = LeadingInteger(number);
  // A view into listText, so the text may be extended only after the loop is done with it.
  std::string_view rest = listText;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::optional<long long> listed = LeadingInteger(rest.substr(0, comma));
    // Compared as numbers, so "017" and "17" count as the same; an entry without a number matches
    // nothing and is appended.
    if (listed && wanted && *listed == *wanted) return false;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  listText += ',';
  listText += number;
  return true;
}

// A list from ParseSkipList never holds 255, so that value cannot be skipped.
bool PlaybackValues::SkipsMid(std::uint8_t mid) const {
  return std::find(j1587Skip.begin(), j1587Skip.end(), mid) != j1587Skip.end();
}

bool PlaybackValues::SkipsSource(std::uint8_t source) const {
  return std::find(j1939Skip.begin(), j1939Skip.end(), source) != j1939Skip.end();
}

void PlaybackSettings::Load() {
  j1587Text_ = ReadSetup(kJ1587SkipKey, "", iniPath_);
  j1939Text_ = ReadSetup(kJ1939SkipKey, "", iniPath_);
  values_.j1587Skip = ParseSkipList(j1587Text_);
  values_.j1939Skip = ParseSkipList(j1939Text_);
  // The default stands in for a missing key only; an empty value reads as 0.
  values_.factor = ParseDelayFactor(ReadSetup(kDelayFactorKey, "1.0", iniPath_));
}

bool PlaybackSettings::Save(const std::string& j1587Text, const std::string& j1939Text,
                            const std::string& factorText) {
  const char* ini = iniPath_.c_str();
  // Cleared so that a value left by an earlier call is not reported as the cause. The writes stop
  // at the first failure, and EIO stands in when that set no errno.
  errno = 0;
  const bool written =
      plat::WritePrivateProfileString(kSetupSection, kJ1587SkipKey, j1587Text.c_str(), ini) &&
      plat::WritePrivateProfileString(kSetupSection, kJ1939SkipKey, j1939Text.c_str(), ini) &&
      plat::WritePrivateProfileString(kSetupSection, kDelayFactorKey, factorText.c_str(), ini);
  saveFailure_.clear();
  if (!written) {
    saveFailure_ = "Unable to save the playback settings to [" + iniPath_ +
                   "]: " + std::strerror(errno != 0 ? errno : EIO);
  }
  // In force at once, whether or not the file could be written.
  j1587Text_ = j1587Text;
  j1939Text_ = j1939Text;
  values_.j1587Skip = ParseSkipList(j1587Text);
  values_.j1939Skip = ParseSkipList(j1939Text);
  values_.factor = ParseDelayFactor(factorText);
  // Reading back leaves the members as the next Load would find them. After a failed write this is
  // left out, since the file may still hold older values that would replace those just put in
  // force.
  if (written) Load();
  return written;
}

}  // namespace qbx::diagnostics
