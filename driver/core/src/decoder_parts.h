#pragma once
// What the receive decoder's files share: the data bytes of an adapter frame,
// and the decoding of a mailbox's data frames.
#include <cstddef>
#include <cstdint>

#include "qbx/driver/link_state.h"

namespace qbx::driver::detail {

// The data bytes of a frame: from frame byte 4 to the payload end.
struct FrameData {
  std::uint8_t* p;
  std::size_t n;
  bool Has(std::size_t bytes) const { return n >= bytes; }
};

// A mailbox's data as it arrived (0x04) or as its query asked for it (0x0C),
// into the mailbox's record.
void DecodeMailBoxData(LinkState& state, FrameData d, bool query) noexcept;
// The same through the general field plan alone, which DecodeMailBoxData
// leaves only for standard CAN messages that carry every field: every frame
// gives the same record, callbacks and events both ways.
void DecodeMailBoxDataByPlan(LinkState& state, FrameData d, bool query) noexcept;

}  // namespace qbx::driver::detail
