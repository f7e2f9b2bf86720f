#pragma once
// Decoding of received (or replayed) J1939 messages into the store, the Truck
// Data cells, the status lines and the trip reset acknowledgements.
#include <cstdint>
#include <span>
#include <string>

#include "qbx/diagnostics/decoder_context.h"

namespace qbx::diagnostics {

// message: RP1210 J1939 read format without echo byte (timestamp, PGN, how,
// source, destination, data).
void DecodeJ1939Message(DecoderContext& context, std::span<const std::uint8_t> message);

struct J1939ParameterScaling {
  double resolution = 0, offset = 0, minimum = 0, maximum = 0;
  int length = 0;
  double startByte = 0;
};

// The first J1939ParameterTable row with this PGN and SPN.
bool FindJ1939Parameter(std::uint32_t pgn, std::uint32_t spn, J1939ParameterScaling* scaling);

// Decodes one parameter from data (data byte 1 first, the message's n data
// bytes). true: text holds the value ("%12d" of the rounded value when
// integerFormat, else "%12.3f") and value is set; false: text holds "SPN %d Not
// Found", "N/A", "OOR_l" or "OOR_h" and value is -1. A parameter that does not
// lie wholly inside data is "N/A".
bool DecodeJ1939Parameter(std::uint32_t pgn, std::uint32_t spn, std::span<const std::uint8_t> data,
                          double* value, std::string* text, bool integerFormat);

}  // namespace qbx::diagnostics
