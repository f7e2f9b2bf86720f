/*
 * Reports the same NT version, 10.0.19045, on every call without asking the host.
 */
#include "qbx/platform/system_info.h"

namespace qbx::plat {

OsVersion GetOsVersion() {
  return OsVersion{kPlatformNt, 10, 0, 19045};
}

}  // namespace qbx::plat
