/*
 * Builds the byte arrays passed to an RP1210 library: address claim data, J1939 and J1587
 * requests, and send buffers for existing data. The Make functions return fixed-size arrays by
 * value. The Build functions work in place: they compose a head and let PrependHead shift the
 * caller's data behind it, updating the length.
 */
#include "qbx/rp1210client/message_builders.h"

#include <algorithm>
#include <cstring>

#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210client {

namespace {

// Index 0 is the lowest byte: Byte(0xFEEC, 0) is 0xEC and Byte(0xFEEC, 1) is 0xFE.
constexpr std::uint8_t Byte(std::uint32_t value, int index) {
  return static_cast<std::uint8_t>(value >> (8 * index));
}

// Moves the first length bytes of buffer back by head.size() and puts head in
// front; the rest of the buffer is zeroed.
bool PrependHead(std::span<const std::uint8_t> head, std::size_t& length,
                 std::span<std::uint8_t> buffer) {
  // Testing length first keeps the unsigned subtraction from wrapping. With a 20-byte buffer and a
  // 6-byte head, length 14 fits and 15 is refused, leaving buffer and length untouched.
  if (length > buffer.size() || buffer.size() - length < head.size()) return false;
  // The data and its new place overlap.
  std::memmove(buffer.data() + head.size(), buffer.data(), length);
  // The head may be written only after the move, since it overwrites the first data bytes.
  std::copy(head.begin(), head.end(), buffer.begin());
  length += head.size();
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), std::uint8_t{0});
  return true;
}

}  // namespace

std::array<std::uint8_t, 10> MakeProtectAddressData(std::uint8_t address) {
  std::array<std::uint8_t, 10> data{};
  data[rp1210::kProtectAddressOffset] = address;
  std::copy(kProgramJ1939Name.begin(), kProgramJ1939Name.end(),
            data.begin() + rp1210::kProtectNameOffset);
  data[rp1210::kProtectWaitFlagOffset] = rp1210::kProtectWaitForClaim;
  return data;
}

// Both PGNs go in low byte first: kPgnRequest leads the head and the wanted pgn is the data, so
// 0xFEEC ends the message as EC FE 00.
std::array<std::uint8_t, 9> MakeRequestPgnMessage(std::uint32_t pgn, std::uint8_t source,
                                                  std::uint8_t destination) {
  return {Byte(kPgnRequest, 0),
          Byte(kPgnRequest, 1),
          Byte(kPgnRequest, 2),
          kJ1939RequestPriority,
          source,
          destination,
          Byte(pgn, 0),
          Byte(pgn, 1),
          Byte(pgn, 2)};
}

std::array<std::uint8_t, 9> MakeJ1939FaultClearMessage(std::uint8_t source,
                                                       std::uint8_t destination) {
  return MakeRequestPgnMessage(kPgnDm3, source, destination);
}

std::array<std::uint8_t, 14> MakeTripResetMessage(std::uint8_t source, std::uint8_t destination) {
  return {Byte(kPgnReset, 0),
          Byte(kPgnReset, 1),
          Byte(kPgnReset, 2),
          kJ1939RequestPriority,
          source,
          destination,
          0xFD,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF,
          0xFF};
}

std::array<std::uint8_t, 4> MakeJ1587RequestMessage(std::uint8_t ownMid, std::uint8_t pid) {
  return {kJ1587RequestPriority, ownMid, kJ1587PidRequest, pid};
}

std::array<std::uint8_t, 7> MakeJ1587FaultClearMessage(std::uint8_t targetMid) {
  return {
      kJ1587RequestPriority, kJ1587ServiceToolMid, kJ1587PidDataClear, 0x03, targetMid, 0x00, 0x80};
}

// On entry length counts the data alone, on success data plus the 6-byte head. The caller's buffer
// needs that much spare room.
bool BuildJ1939SendBuffer(std::uint32_t pgn, std::uint8_t priority, std::uint8_t source,
                          std::uint8_t destination, int transportFlag, std::size_t& length,
                          std::span<std::uint8_t> buffer) {
  std::uint8_t how = priority & rp1210::kJ1939PriorityMask;
  // Any flag other than 1 selects broadcast; the mask has already removed stray bits from
  // priority.
  if (transportFlag != 1) how |= rp1210::kJ1939HowBroadcast;
  const std::array<std::uint8_t, 6> head = {Byte(pgn, 0), Byte(pgn, 1), Byte(pgn, 2),
                                            how,          source,       destination};
  return PrependHead(head, length, buffer);
}

// Works like BuildJ1939SendBuffer, with a 3-byte head and a fixed priority.
bool BuildJ1708SendBuffer(std::uint8_t mid, std::uint8_t pid, std::size_t& length,
                          std::span<std::uint8_t> buffer) {
  const std::array<std::uint8_t, 3> head = {kJ1587PlaybackPriority, mid, pid};
  return PrependHead(head, length, buffer);
}

}  // namespace qbx::rp1210client
