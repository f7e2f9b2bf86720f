#pragma once
// Splitting of received (or replayed) J1708 messages into J1587 parameters and
// their decoding into the store and the Truck Data cells.
#include <cstdint>
#include <span>

#include "qbx/diagnostics/decoder_context.h"

namespace qbx::diagnostics {

// message: RP1210 J1708 read format without echo byte (timestamp, MID,
// parameters). Watches the trailer ABS lamp and decodes every whole page-1
// parameter.
void SplitJ1708Message(DecoderContext& context, std::span<const std::uint8_t> message);

// record: timestamp, MID, PID, the PID's data as on the wire (the byte count
// first for PIDs 192-253).
void DecodeJ1587Parameter(DecoderContext& context, std::span<const std::uint8_t> record);

}  // namespace qbx::diagnostics
