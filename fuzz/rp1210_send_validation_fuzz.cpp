// Send messages as an application passes them to RP1210_SendMessage, and the
// data of command 19. What must hold: a message is accepted only within its
// format's head and limit (J1850 only with its leading 3); the identifier of
// an accepted J1939 message is 29 bits with the priority, data page, PF,
// source and (PDU1) destination where they belong; protect data is taken only
// at exactly 10 bytes.
//
// Input: byte 0 the protocol kind (low nibble) and, in bit 4, a negative
// length; the rest the message, exactly sized so any read past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "formats.h"
#include "qbx/rp1210/rp1210_api.h"

namespace rp = qbx::rp1210;

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckIdentifier(const std::uint8_t* m) {
  const std::uint32_t id = rp::J1939SendIdentifier(m);
  Check(id < (1u << 29));
  Check(((id >> 26) & 7) == (m[rp::kJ1939TxHowPriorityOffset] & rp::kJ1939PriorityMask));
  Check(((id >> 24) & 3) == (m[rp::kJ1939TxPgnOffset + 2] & 3u));
  const std::uint8_t pf = m[rp::kJ1939TxPgnOffset + 1];
  Check(((id >> 16) & 0xFF) == pf);
  const std::uint8_t ps = pf < 240 ? m[rp::kJ1939TxDestinationOffset] : m[rp::kJ1939TxPgnOffset];
  Check(((id >> 8) & 0xFF) == ps);
  Check((id & 0xFF) == m[rp::kJ1939TxSourceOffset]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int kindValue = data[0] & 0x0F;
  if (kindValue > 9) return 0;
  const auto kind = static_cast<rp::ProtocolKind>(kindValue);
  const std::vector<std::uint8_t> message(data + 1, data + size);
  // An empty vector has no storage of its own: a zero-length message still
  // comes with a valid pointer, as from an application's buffer.
  const std::uint8_t none = 0;
  const std::uint8_t* bytes = message.empty() ? &none : message.data();
  const int length = static_cast<int>(message.size());

  if ((data[0] & 0x10) != 0) {
    Check(rp::ValidateSendMessage(kind, bytes, -1 - length) == rp::kErrMessageTooLong);
    Check(rp::ValidateSendMessage(kind, nullptr, length) == rp::kErrMessageTooLong);
    return 0;
  }

  const short result = rp::ValidateSendMessage(kind, bytes, length);
  Check(result == rp::kNoErrors || result == rp::kErrMessageTooLong ||
        result == rp::kErrIniFileNotInWinDir);
  if (result == rp::kNoErrors) {
    if (rp::IsJ1939(kind)) {
      Check(length >= rp::kJ1939TxHeaderLength && length <= rp::kJ1939TxMaxLength);
      CheckIdentifier(bytes);
    } else if (rp::IsJ1708(kind)) {
      Check(length >= 3 && length <= rp::kJ1708TxMaxLength);
    } else if (rp::IsCan(kind)) {
      const bool standard = bytes[0] == rp::kCanTypeStandard || bytes[0] == '0';
      Check(length >= (standard ? 3 : 5));
      Check(length <= (standard ? rp::kCanTxMaxStandardLength : rp::kCanTxMaxExtendedLength));
    } else {
      Check(bytes[0] == rp::kJ1850TxMarker);
      Check(length >= rp::kJ1850TxHeaderLength && length <= rp::kJ1850TxMaxLength);
    }
  }

  rp::ProtectAddress protect;
  const bool taken = rp::ParseProtectAddress(bytes, length, protect);
  Check(taken == (length == rp::kProtectAddressDataLength));
  if (taken) {
    Check(protect.address == bytes[rp::kProtectAddressOffset]);
    Check(std::memcmp(protect.name, bytes + rp::kProtectNameOffset, rp::kProtectNameLength) == 0);
  }
  return 0;
}
