#pragma once
// Small helpers the transports share.
#include <cstdint>

namespace qbx::driver {

// Sleeps ms milliseconds on the platform clock; answers 0.
int DelayMilliseconds(std::uint32_t ms);

// Closes a descriptor held in `fd` and sets it to -1: 1. Answers 0, leaving `fd`
// as it is, when it holds -1 or the close fails.
int CloseHandleIfValid(int& fd);

}  // namespace qbx::driver
