#pragma once
// Exports answer status codes and never let an exception escape.
#include <cstdint>
#include <new>
#include <system_error>

#include "qbx/driver/status.h"

namespace qbx::driver {

template <typename F>
std::int32_t GuardExport(F&& body) noexcept {
  try {
    return static_cast<std::int32_t>(body());
  } catch (const std::bad_alloc&) {
    return kNoResources;
  } catch (const std::system_error&) {
    // Threads, mutexes and events that cannot be made.
    return kNoResources;
  } catch (...) {
    return kNoAnswer;
  }
}

}  // namespace qbx::driver
