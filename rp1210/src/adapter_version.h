#pragma once
// The adapter's version text as CheckDataLink gives it ("maker,10.01,level,
// firmware,...,BUF<size>"), read the way this library uses it.
#include <string>
#include <string_view>

namespace qbx::rp1210 {

// This library's own version, reported to the adapter and to callers.
inline constexpr int kDllMajorVersion = 5;
inline constexpr int kDllMinorVersion = 55;

// Large enough for any text CheckDataLink writes (it writes at most 128 bytes).
inline constexpr std::size_t kVersionTextSize = 160;

struct AdapterVersion {
  std::string driverVersion;  // second field
  std::string levelField;     // third field
  std::string firmwareField;  // fourth field
  int bufferSize = 0;         // the number after ",BUF", 0 without one
  bool largeBuffer = false;   // an adapter buffer of 4096 bytes or more
  // The third field as a decimal number, lowered to 4 when the adapter's buffer
  // cannot hold the level-5 mailbox areas (",BUF" of 7386 or less, or none).
  int interfaceLevel = 0;
};

AdapterVersion ParseAdapterVersion(std::string_view text);

// "Native:<driver version>,1210:5.55", written into the adapter's buffer at open.
std::string NativeVersionText(std::string_view driverVersion);

}  // namespace qbx::rp1210
