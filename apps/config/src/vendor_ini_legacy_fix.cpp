/*
 * Rewrites an old pair of override words in the vendor INI's J1939 parameters as a plain baud
 * rate. The rewrite works on text alone and returns nothing when the value does not match, and the
 * repair then leaves the file untouched. A true result means that a new value was written.
 */
#include "qbx/config/vendor_ini_legacy_fix.h"

#include <vector>

#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"

namespace qbx::config {

namespace {

std::size_t CountOf(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// Empty words are kept, so "a,,b" gives three words and an empty value gives one. The words point
// into the caller's text, which must outlive them.
std::vector<std::string_view> Words(std::string_view value) {
  std::vector<std::string_view> words;
  for (;;) {
    const std::size_t comma = value.find(',');
    words.push_back(value.substr(0, comma));
    if (comma == std::string_view::npos) return words;
    value.remove_prefix(comma + 1);
  }
}

// The value read fills a buffer of this size when it may have been cut.
constexpr std::uint32_t kValueBufferSize = 1000;

}  // namespace

std::optional<std::string> LegacyBaudRewrite(std::string_view value) {
  // The RP1210 library counts every "0x" as an override: the pair must be all.
  if (CountOf(value, "0x") != 2) return std::nullopt;
  const std::vector<std::string_view> words = Words(value);
  // One past the last index stands for "no pair found".
  std::size_t pair = words.size();
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    if (words[i] == "0x41" && words[i + 1] == "0x58") {
      pair = i;
      break;
    }
  }
  if (pair == words.size()) return std::nullopt;

  std::string out;
  bool first = true;
  const auto add = [&](std::string_view word) {
    // A flag is used rather than a test for empty output, so an empty first word still gets its
    // comma.
    if (!first) out += ',';
    out += word;
    first = false;
  };
  // For "Baud=500,0x41,0x58,X" the pair is at 1: the old baud word is dropped, the pair becomes
  // "Baud=250", the extra step passes over "0x58", and the result is "Baud=250,X".
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i == pair) {
      add("Baud=250");
      ++i;
      continue;
    }
    if (words[i].find("Baud=") != std::string_view::npos) continue;
    add(words[i]);
  }
  return out;
}

bool RepairVendorIniLegacyParams(const std::string& windowsDirectory) {
  const std::string path = plat::TranslatePath(plat::JoinPath(windowsDirectory, kVendorIniName));
  if (!plat::FileExists(path)) return false;
  char buffer[kValueBufferSize] = {};
  const std::uint32_t length = plat::GetPrivateProfileString(
      kJ1939Section, kProtocolParamsKey, nullptr, buffer, sizeof buffer, path.c_str());
  // A value that may have been cut is never written back shortened.
  if (length == 0 || length >= kValueBufferSize - 1) return false;
  const auto rewritten = LegacyBaudRewrite(std::string_view(buffer, length));
  if (!rewritten) return false;
  return plat::WritePrivateProfileString(kJ1939Section, kProtocolParamsKey, rewritten->c_str(),
                                         path.c_str());
}

}  // namespace qbx::config
