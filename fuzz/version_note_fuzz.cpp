// Feeds each input both as a whole ELF image and as a bare note descriptor,
// then makes the queries programs make on whatever was found.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qbx/platform/version_info.h"
#include "version_note.h"

namespace {

void Query(const qbx::plat::VersionInfo& info) {
  for (const auto& t : info.Translations()) {
    char block[64];
    std::snprintf(block, sizeof block, "\\StringFileInfo\\%04x%04x\\FileVersion", t.language,
                  t.codePage);
    (void)info.QueryString(block);
  }
  (void)info.QueryString("\\StringFileInfo\\040904b0\\ProductName");
  (void)info.QueryTranslations("\\VarFileInfo\\Translation");
  (void)info.FirstTranslation();
  (void)info.Fixed();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto info = qbx::plat::ParseVersionInfo(data, size)) Query(*info);
  if (auto info = qbx::plat::detail::ParseVersionDescriptor(data, size)) Query(*info);
  return 0;
}
