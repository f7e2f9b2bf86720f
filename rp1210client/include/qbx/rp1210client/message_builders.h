#pragma once
// The RP1210 messages and command data the programs send, byte for byte, and
// the rebuilding of recorded messages into send messages.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace qbx::rp1210client {

// J1939 parameter groups and values used here.
inline constexpr std::uint32_t kPgnRequest = 0xEA00;  // 59904
inline constexpr std::uint32_t kPgnReset = 0xDE00;    // 56832
inline constexpr std::uint32_t kPgnDm3 = 0xFECC;      // 65228, clear previously active DTCs
inline constexpr std::uint8_t kJ1939RequestPriority = 6;
// The source address value that means "this program holds no J1939 address".
inline constexpr std::uint8_t kNoOwnAddress = 255;
// The J1939 NAME the programs claim with, least significant byte first.
inline constexpr std::array<std::uint8_t, 8> kProgramJ1939Name = {0x00, 0x00, 0x60, 0x01,
                                                                  0x00, 0x81, 0x00, 0x00};
// J1587.
inline constexpr std::uint8_t kJ1587RequestPriority = 8;
inline constexpr std::uint8_t kJ1587PlaybackPriority = 3;
inline constexpr std::uint8_t kJ1587PidRequest = 0;
inline constexpr std::uint8_t kJ1587PidDataClear = 195;
inline constexpr std::uint8_t kJ1587ServiceToolMid = 172;

// Data of RP1210_SendCommand 19: address, NAME, wait flag 0.
std::array<std::uint8_t, 10> MakeProtectAddressData(std::uint8_t address);
// 00 EA 00, 06, source, destination, requested PGN (3 bytes, LSB first).
std::array<std::uint8_t, 9> MakeRequestPgnMessage(std::uint32_t pgn, std::uint8_t source,
                                                  std::uint8_t destination);
// A request for DM3 (clear faults) from source to destination.
std::array<std::uint8_t, 9> MakeJ1939FaultClearMessage(std::uint8_t source,
                                                       std::uint8_t destination);
// PGN 56832 (reset), 06, source, destination, FD then seven FF: trip group 1.
std::array<std::uint8_t, 14> MakeTripResetMessage(std::uint8_t source, std::uint8_t destination);
// 08, own MID, 00 (request), PID.
std::array<std::uint8_t, 4> MakeJ1587RequestMessage(std::uint8_t ownMid, std::uint8_t pid);
// 08, AC, C3, 03, target MID, 00, 80 (sent as MID 172).
std::array<std::uint8_t, 7> MakeJ1587FaultClearMessage(std::uint8_t targetMid);

// Turns the first `length` bytes of buffer (the data) into a J1939 send
// message: PGN, how/priority, source, destination, data. How/priority is
// (priority & 7) | 0x80 unless transportFlag is 1 (connection mode for a long
// message). Bytes after the message are zeroed; length becomes the message
// length. False, with nothing changed, when length exceeds the buffer or the
// message would not fit.
bool BuildJ1939SendBuffer(std::uint32_t pgn, std::uint8_t priority, std::uint8_t source,
                          std::uint8_t destination, int transportFlag, std::size_t& length,
                          std::span<std::uint8_t> buffer);
// The same for J1708: 03 (priority), MID, PID, data.
bool BuildJ1708SendBuffer(std::uint8_t mid, std::uint8_t pid, std::size_t& length,
                          std::span<std::uint8_t> buffer);

}  // namespace qbx::rp1210client
