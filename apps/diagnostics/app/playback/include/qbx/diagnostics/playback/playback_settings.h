#pragma once
// Playback's settings in the [Setup] section of VHD.INI: the controllers whose
// messages are not sent again and the factor on the recorded delays. What the
// configuration dialog saves is in force at once.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::diagnostics {

inline constexpr std::size_t kMaxSkipEntries = 299;

// A skip list value: whole comma-separated entries, each a decimal number
// (leading blanks and digits, as the C library reads one) of which the low 8
// bits count; empty or non-numeric parts are ignored, 255 ends the list, and
// entries past 299 are ignored.
std::vector<std::uint8_t> ParseSkipList(std::string_view text);
// The factor as the C library reads a decimal number (leading blanks, then the
// longest number; 0 when there is none).
double ParseDelayFactor(std::string_view text);
// "%7.3f".
std::string FormatDelayFactor(double factor);

// "Add Controller": the entry's number (the combo text up to its first "-")
// appended to the list text unless an entry equal to it in value is listed.
// False when refused.
bool AddController(std::string& listText, std::string_view comboEntry);

// What the playback threads use.
struct PlaybackValues {
  std::vector<std::uint8_t> j1587Skip;
  std::vector<std::uint8_t> j1939Skip;
  double factor = 1.0;
  bool SkipsMid(std::uint8_t mid) const;
  bool SkipsSource(std::uint8_t source) const;
};

class PlaybackSettings {
 public:
  explicit PlaybackSettings(std::string iniPath) : iniPath_(std::move(iniPath)) {}

  // Reads the three keys: the edit texts and the values in force.
  void Load();
  // "Save and Continue": writes the three texts and puts what they say in
  // force at once, parsed exactly as Load parses the stored keys. False when
  // the file could not be written (the old file stays); SaveFailure then says
  // so with the system's reason.
  bool Save(const std::string& j1587Text, const std::string& j1939Text,
            const std::string& factorText);
  const std::string& SaveFailure() const { return saveFailure_; }

  const std::string& J1587Text() const { return j1587Text_; }
  const std::string& J1939Text() const { return j1939Text_; }
  // The factor edit's text ("%7.3f" of the factor in force).
  std::string FactorText() const { return FormatDelayFactor(values_.factor); }
  const PlaybackValues& Values() const { return values_; }

 private:
  std::string iniPath_;
  std::string j1587Text_;
  std::string j1939Text_;
  PlaybackValues values_;
  std::string saveFailure_;
};

inline constexpr const char* kSetupSection = "Setup";
inline constexpr const char* kJ1587SkipKey = "J1587_CONTROLLERS_NOT_TO_TRANSMIT_FOR";
inline constexpr const char* kJ1939SkipKey = "J1939_CONTROLLERS_NOT_TO_TRANSMIT_FOR";
inline constexpr const char* kDelayFactorKey = "PERCENT_OF_TIMESTAMP_DELAY";

}  // namespace qbx::diagnostics
