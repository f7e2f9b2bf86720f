/*
 * Feeds the configuration parser from the INI file, one profile lookup per value it asks for;
 * missing values arrive as "INVALID".
 */
#include "qbx/platform/ini.h"
#include "qbx/selector/adapter_config.h"

namespace qbx::selector {

std::int32_t ReadAdapterConfig(AdapterConfigRecord& record, const char* fileName) {
  return ParseAdapterConfig(
      record, [fileName](const char* section, const char* key, char* buffer, std::uint32_t size) {
        plat::GetPrivateProfileString(section, key, kMissingValue.data(), buffer, size, fileName);
      });
}

}  // namespace qbx::selector
