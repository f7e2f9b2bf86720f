// The vendor INI read from the Windows directory through the platform's
// private-profile functions. Kept apart from the reading logic, which the fuzz
// target builds without the platform library.
#include <cstring>
#include <map>
#include <memory>

#include "qbx/platform/ini.h"
#include "vendor_ini.h"

namespace qbx::rp1210 {

ProfileReader ProfileFileReader() {
  // A connect looks up many keys: each file is read once, at its first
  // lookup, and every later lookup is answered from that one read.
  auto files = std::make_shared<std::map<std::string, plat::ProfileSnapshot, std::less<>>>();
  return [files](std::string_view file, std::string_view section,
                 std::string_view key) -> std::optional<std::string> {
    constexpr const char* kMissing = "INVALID";
    auto at = files->find(file);
    if (at == files->end()) {
      const std::string fileName(file);
      at = files->emplace(fileName, plat::ProfileSnapshot(fileName.c_str())).first;
    }
    char buffer[kIniValueMax + 1];
    const std::string sectionName(section);
    const std::string keyName(key);
    at->second.GetString(sectionName.c_str(), keyName.c_str(), kMissing, buffer, sizeof buffer);
    if (std::strcmp(buffer, kMissing) == 0) return std::nullopt;
    return std::string(buffer);
  };
}

}  // namespace qbx::rp1210
