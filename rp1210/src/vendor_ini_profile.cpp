// The vendor INI read from the Windows directory through the platform's
// private-profile functions. Kept apart from the reading logic, which the fuzz
// target builds without the platform library.
#include <cstring>

#include "qbx/platform/ini.h"
#include "vendor_ini.h"

namespace qbx::rp1210 {

ProfileReader ProfileFileReader() {
  return [](std::string_view file, std::string_view section,
            std::string_view key) -> std::optional<std::string> {
    constexpr const char* kMissing = "INVALID";
    char buffer[kIniValueMax + 1];
    const std::string fileName(file);
    const std::string sectionName(section);
    const std::string keyName(key);
    plat::GetPrivateProfileString(sectionName.c_str(), keyName.c_str(), kMissing, buffer,
                                  sizeof buffer, fileName.c_str());
    if (std::strcmp(buffer, kMissing) == 0) return std::nullopt;
    return std::string(buffer);
  };
}

}  // namespace qbx::rp1210
