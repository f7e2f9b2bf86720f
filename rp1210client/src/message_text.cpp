/*
 * Turns raw J1708 and J1939 messages, sent or received, into a head line and a DATA-HEX line. Each
 * Format function clears the sink's text, checks the length before reading any field, writes the
 * head and then hands the remaining bytes to the data writer. Received messages start with a
 * timestamp and, with echo on, an extra byte that shifts the later fields by one. The exact
 * spacing and brackets matter, because the recording parser reads the Rx layout back literally.
 */
#include "qbx/rp1210client/message_text.h"

#include <cstddef>
#include <string>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/format.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210client {

namespace {

using plat::Format;

// Reads four bytes without a check, so callers test the size first. The value is signed: FF FF FF
// FF prints as -1.
std::int32_t Timestamp(std::span<const std::uint8_t> message) {
  return static_cast<std::int32_t>(plat::Be32(message.data()));
}

// Low byte first, unlike the timestamp: EC FE 00 gives 0xFEEC. The caller guarantees three bytes
// from at.
std::uint32_t Pgn(std::span<const std::uint8_t> message, std::size_t at) {
  return message[at] | (std::uint32_t{message[at + 1]} << 8) |
         (std::uint32_t{message[at + 2]} << 16);
}

// The data line, a piece per write: a line feed and "DATA-HEX", one item per
// byte, the checksum item, the closing line feed.
void WriteDataLine(const ReportSink& sink, std::span<const std::uint8_t> data,
                   const char* checksumFormat, const std::uint8_t* checksum) {
  sink.Write("\n\tDATA-HEX");
  for (std::uint8_t b : data) sink.Write(Format("[%02X]", b));
  // The format string has to take exactly one byte value; it is not used when checksum is null.
  if (checksum != nullptr) sink.Write(Format(checksumFormat, *checksum));
  sink.Write("\n");
}

// J1708 data after the PID; with a checksum the last byte is listed apart
// (the DL of the head line still counts it).
void WriteJ1708Data(const ReportSink& sink, std::span<const std::uint8_t> data, bool noChecksum,
                    const char* checksumFormat) {
  // Empty data has no last byte to split off, and calling back() on it would be undefined.
  if (noChecksum || data.empty()) {
    WriteDataLine(sink, data, checksumFormat, nullptr);
  } else {
    WriteDataLine(sink, data.first(data.size() - 1), checksumFormat, &data.back());
  }
}

// The two text members point to string literals, so copies of the struct need no cleanup.
struct J1939Head {
  std::uint32_t pgn;
  unsigned pf;
  unsigned ps;
  const char* pdu;
  const char* how;
  unsigned priority;
};

// A message shorter than its fixed head has no fields to show. The caller's
// standard output (the first stream) gets one line saying so; the second
// stream (the recording) and the text get nothing.
bool ReportShort(const ReportSink& sink, std::size_t length) {
  ReportSink{sink.out1, nullptr, nullptr, 0}.WriteStreams(
      Format("short message (%zu bytes)\n", length));
  // The constant false lets callers report and fail in one return statement.
  return false;
}

// Splits the PGN for display: 0xFEEC gives pf 254, ps 236 and "PDU2-GE", while 0xEA00 gives pf 234
// and "PDU1-DS".
J1939Head DescribeJ1939(std::uint32_t pgn, std::uint8_t howPriority, std::size_t dataLength) {
  J1939Head h{};
  h.pgn = pgn;
  h.pf = (pgn >> 8) & 0xFF;
  h.ps = pgn & 0xFF;
  h.pdu = h.pf <= 239 ? "PDU1-DS" : "PDU2-GE";
  // Up to 8 data bytes fit in one CAN frame, so no transport session is named, whatever the
  // broadcast bit says. With 9 bytes the bit decides between BAM and RTS.
  if (dataLength <= 8) {
    h.how = "N/A";
  } else {
    h.how = (howPriority & rp1210::kJ1939HowBroadcast) != 0 ? "BAM" : "RTS";
  }
  h.priority = howPriority & rp1210::kJ1939PriorityMask;
  return h;
}

}  // namespace

bool FormatTxJ1708(int channel, const ReportSink& sink, std::span<const std::uint8_t> message,
                   bool noChecksum) {
  sink.ClearText();
  // Priority, MID and PID must be there; exactly 3 bytes is valid and gives DL 0.
  if (message.size() < 3) return ReportShort(sink, message.size());
  const int dl = static_cast<int>(message.size()) - 3;
  sink.Write(Format("Tx J1708 Pri=[%1d] Chan=[%2d] MID=[%3d|0x%02X] PID=[%3d|0x%02X] DL=[%4d]",
                    message[0], channel, message[1], message[1], message[2], message[2], dl));
  WriteJ1708Data(sink, message.subspan(3), noChecksum, "CSUM[0x%02X]");
  return true;
}

bool FormatRxJ1708(int channel, const ReportSink& sink, std::span<const std::uint8_t> message,
                   bool noChecksum, bool echo) {
  sink.ClearText();
  // Index of the MID: right after the timestamp, or one further when the echo byte stands between
  // them.
  const std::size_t at = rp1210::kRxTimestampLength + (echo ? 1 : 0);
  // This test also covers the timestamp read and keeps the unsigned subtraction for dl from
  // wrapping.
  if (message.size() < at + 2) return ReportShort(sink, message.size());
  const int dl = static_cast<int>(message.size() - at - 2);
  const std::int32_t ts = Timestamp(message);
  const std::uint8_t mid = message[at];
  const std::uint8_t pid = message[at + 1];
  if (echo) {
    sink.Write(
        Format("Rx J1708 TS=[%10d] Chan=[%2d] EB=[%d] MID=[%3d|0x%02X] PID=[%3d|0x%02X] DL=[%4d]",
               ts, channel, message[rp1210::kRxTimestampLength], mid, mid, pid, pid, dl));
  } else {
    sink.Write(
        Format("Rx J1708 TS=[%10d] Chan=[%2d] EB=[off] MID=[%3d|0x%02X] PID=[%3d|0x%02X] DL=[%4d]",
               ts, channel, mid, mid, pid, pid, dl));
  }
  // The checksum item has no "0x" here, unlike the one on the Tx line.
  WriteJ1708Data(sink, message.subspan(at + 2), noChecksum, "CSUM[%02X]");
  return true;
}

bool FormatTxJ1939(int channel, const ReportSink& sink, std::span<const std::uint8_t> message) {
  sink.ClearText();
  constexpr std::size_t kHead = rp1210::kJ1939TxHeaderLength;
  if (message.size() < kHead) return ReportShort(sink, message.size());
  const std::size_t dl = message.size() - kHead;
  // Bytes 0 to 2 hold the PGN, 3 the broadcast bit and priority, 4 the source and 5 the
  // destination.
  const J1939Head h = DescribeJ1939(Pgn(message, 0), message[3], dl);
  sink.Write(Format(
      "Tx J1939 Chan=[%2d] PGN=[%5u|0x%04X] PF=[0x%02X|%3u] PS=[%s|0x%02X|%3u] HOW=[%3s] P=[%1u] "
      "SRC=[%3d] DST=[%3d] DL=[%4d]",
      channel, h.pgn, h.pgn, h.pf, h.pf, h.pdu, h.ps, h.ps, h.how, h.priority, message[4],
      message[5], static_cast<int>(dl)));
  WriteDataLine(sink, message.subspan(kHead), nullptr, nullptr);
  return true;
}

bool FormatRxJ1939(int channel, const ReportSink& sink, std::span<const std::uint8_t> message,
                   bool echo) {
  sink.ClearText();
  const std::size_t at = rp1210::kRxTimestampLength + (echo ? 1 : 0);
  // Six head bytes follow the timestamp and echo: three for the PGN, then how and priority,
  // source, destination.
  const std::size_t head = at + 6;
  if (message.size() < head) return ReportShort(sink, message.size());
  const std::size_t dl = message.size() - head;
  const J1939Head h = DescribeJ1939(Pgn(message, at), message[at + 3], dl);
  // The echo value is padded to three places, while "off" is the fixed text the recording parser
  // expects.
  const std::string eb =
      echo ? Format("%3d", message[rp1210::kRxTimestampLength]) : std::string("off");
  sink.Write(
      Format("Rx J1939 TS=[%10d] Chan=[%2d] EB=[%s] PGN=[%5u|0x%04X] PF=[0x%02X|%3u] "
             "PS=[%s|0x%02X|%3u] HOW=[%3s] P=[%1u] SRC=[%3d] DST=[%3d] DL=[%4d]",
             Timestamp(message), channel, eb.c_str(), h.pgn, h.pgn, h.pf, h.pf, h.pdu, h.ps, h.ps,
             h.how, h.priority, message[at + 4], message[at + 5], static_cast<int>(dl)));
  WriteDataLine(sink, message.subspan(head), nullptr, nullptr);
  return true;
}

}  // namespace qbx::rp1210client
