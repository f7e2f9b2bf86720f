#pragma once
// The platform's byte-order readers under the names the core's sources use.
#include "qbx/platform/byte_order.h"

namespace qbx::driver::detail {

using plat::Be16;
using plat::Be32;
using plat::Le16;
using plat::Le32;

}  // namespace qbx::driver::detail
