#pragma once
// CAN logs as candump writes them, read for replay onto the simulated J1939
// network. Two forms, told apart line by line:
//
//   (1436509052.249713) can0 18FEF100#FF10270000FFFFFF     candump -l (log file)
//   (1436509052.249713)  can0  18FEF100   [8]  FF 10 27 …  candump -ta / -tz (text)
//
// Only frames with a 29-bit identifier (written as 8 hexadecimal digits) and at
// most 8 data bytes are kept; every other line that is not blank (11-bit
// frames, remote and error frames, CAN FD, comments, text that is no frame) is
// counted and skipped. Times are seconds with up to 6 decimals; a time earlier
// than the line before counts as that line's time, so a log always plays
// forwards.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace qbx::sim {

struct CanLogFrame {
  std::int64_t timeUs = 0;  // from the log's first frame
  std::uint32_t id = 0;     // 29-bit identifier
  std::uint8_t length = 0;  // 0-8
  std::array<std::uint8_t, 8> data{};
};

struct CanLog {
  std::vector<CanLogFrame> frames;
  std::size_t skippedLines = 0;
};

CanLog ParseCanLog(std::string_view text);

}  // namespace qbx::sim
