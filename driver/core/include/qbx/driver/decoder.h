#pragma once
// The receive decoder: every complete adapter frame of a link, on the transport's
// receive thread. Acknowledgements become flags, answers go into the answer areas,
// mailbox data into the records, events into callbacks.
#include "qbx/driver/driver_records.h"
#include "qbx/driver/link_state.h"

namespace qbx::driver {

// `frame.count` is the number of bytes the transport received: the checksum byte
// included on serial links (see AdapterTransport::FramesCarryChecksum).
// Malformed frames (too short for their fields, lying lengths, unknown link types,
// mailbox numbers above 15) are dropped without any change.
void DecodeMessage(LinkState& state, FrameRecord& frame) noexcept;

}  // namespace qbx::driver
