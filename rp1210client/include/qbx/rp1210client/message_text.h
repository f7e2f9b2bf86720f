#pragma once
// J1708 and J1939 messages, sent and received, rendered as two text lines: a
// head line of labelled fields and a "DATA-HEX" line. The received renderings
// are also the lines of the diagnostics program's recording file.
#include <cstdint>
#include <span>

#include "qbx/rp1210client/report_sink.h"

namespace qbx::rp1210client {

// Each clears the sink's text and writes the rendering piece by piece to the
// sink. channel is the RP1210 client id the message belongs to. A message
// shorter than its fixed head (sent J1708 3 bytes, received J1708 6, sent J1939
// 6, received J1939 10; received ones one more with echo) is not rendered: the
// sink's first stream alone gets "short message (<n> bytes)", the text stays
// empty, and the answer is false.
//
// J1708: with noChecksum false the last byte is a checksum, listed on its own
// (a message without data bytes has none to list).
bool FormatTxJ1708(int channel, const ReportSink& sink, std::span<const std::uint8_t> message,
                   bool noChecksum);
bool FormatRxJ1708(int channel, const ReportSink& sink, std::span<const std::uint8_t> message,
                   bool noChecksum, bool echo);
bool FormatTxJ1939(int channel, const ReportSink& sink, std::span<const std::uint8_t> message);
bool FormatRxJ1939(int channel, const ReportSink& sink, std::span<const std::uint8_t> message,
                   bool echo);

}  // namespace qbx::rp1210client
