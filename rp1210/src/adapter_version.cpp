#include "adapter_version.h"

#include <cstdio>
#include <vector>

namespace qbx::rp1210 {

namespace {

// The level-5 mailbox areas end beyond this offset of the adapter's buffer.
constexpr int kLevel5MinBuffer = 7387;
constexpr int kLargeBuffer = 4096;
// The driver keeps its text below 128 characters; fields are cut to that too.
constexpr std::size_t kFieldMax = 127;

int DecimalPrefix(std::string_view s) {
  // No level or buffer size comes near this; a longer number is held there.
  constexpr long kCeiling = 1'000'000'000;
  long value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > kCeiling) return static_cast<int>(kCeiling);
  }
  return static_cast<int>(value);
}

}  // namespace

AdapterVersion ParseAdapterVersion(std::string_view text) {
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos)
    text = text.substr(0, nul);
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (fields.size() < 4) {
    const std::size_t end = text.find(',', start);
    fields.push_back(
        text.substr(start, end == std::string_view::npos ? text.size() - start : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  fields.resize(4);
  AdapterVersion v;
  v.driverVersion = std::string(fields[1].substr(0, kFieldMax));
  v.levelField = std::string(fields[2].substr(0, kFieldMax));
  v.firmwareField = std::string(fields[3].substr(0, kFieldMax));
  if (const std::size_t at = text.find(",BUF"); at != std::string_view::npos) {
    v.bufferSize = DecimalPrefix(text.substr(at + 4));
  }
  v.largeBuffer = v.bufferSize >= kLargeBuffer;
  v.interfaceLevel = DecimalPrefix(fields[2]);
  if (v.interfaceLevel > 4 && v.bufferSize < kLevel5MinBuffer) v.interfaceLevel = 4;
  return v;
}

std::string NativeVersionText(std::string_view driverVersion) {
  // The driver version is at most 127 characters; the text always fits.
  char text[kFieldMax + 32];
  const std::string version(driverVersion.substr(0, kFieldMax));
  std::snprintf(text, sizeof text, "Native:%s,1210:%d.%d", version.c_str(), kDllMajorVersion,
                kDllMinorVersion);
  return text;
}

}  // namespace qbx::rp1210
