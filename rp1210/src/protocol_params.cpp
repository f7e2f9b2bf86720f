/*
 * Turns an RP1210 protocol string and its parameter text into a ProtocolSetup: kind, link code,
 * parameter bytes and options. The "0x" overrides are read first; the protocol branch then picks
 * the channel and fills in or replaces bytes, so later steps win over overrides. Matching is by
 * substring and the first branch that fits decides, which makes the order of the tests matter. An
 * unknown protocol, channel or rate gives kErrInvalidProtocol.
 */
#include "protocol_params.h"

#include <optional>

#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210 {

namespace {

constexpr int kMaxOverrides = 5;
constexpr std::uint8_t kTransportModeBits = 0x03;
// On a level-4 adapter the second CAN channel is the first link code with this
// option bit.
constexpr std::uint8_t kSecondChannelBit = 0x80;

bool Contains(std::string_view text, std::string_view word) {
  return text.find(word) != std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The decimal number right after `key`; nothing when the key is absent, -1
// when no digits follow it.
std::optional<long> NumberAfter(std::string_view text, std::string_view key) {
  const std::size_t at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  long value = 0;
  int digits = 0;
  for (std::size_t i = at + key.size(); i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Nine digits also keep the value within a 32-bit long.
    if (++digits > 9) return -1;  // no channel or rate has that many digits
    value = value * 10 + (text[i] - '0');
  }
  return digits == 0 ? -1 : value;
}

// Up to five "0x" values into the parameter bytes; false for an "0x" without
// hexadecimal digits.
bool ParseOverrides(std::string_view params, std::array<std::uint8_t, 5>& bytes, bool& present) {
  // Values fill the bytes in order of appearance; after the fifth the rest of the text is not
  // looked at, so a malformed sixth value is no error.
  int count = 0;
  for (std::size_t at = params.find("0x"); at != std::string_view::npos && count < kMaxOverrides;
       at = params.find("0x", at + 1)) {
    present = true;
    std::size_t i = at + 2;
    if (i >= params.size() || HexDigit(params[i]) < 0) return false;
    unsigned value = 0;
    for (; i < params.size() && HexDigit(params[i]) >= 0; ++i) {
      // The mask keeps a long run of digits from growing without bound, and the store below keeps
      // the low byte only: 0x1234 ends up as 0x34.
      value = ((value << 4) | static_cast<unsigned>(HexDigit(params[i]))) & 0xFFFF;
    }
    bytes[count++] = static_cast<std::uint8_t>(value);
  }
  return true;
}

// Sets the first two bytes from "Baud=" and leaves the others alone, so an option bit set by
// Channel survives. A missing key means 250; a key without digits yields -1, which falls to the
// default case and fails, with nothing written.
bool BaudBytes(std::string_view params, std::array<std::uint8_t, 5>& bytes) {
  const std::optional<long> baud = NumberAfter(params, "Baud=");
  std::uint8_t b1 = 0x41, b2 = 0x58;
  if (baud && *baud != 250) {
    switch (*baud) {
      case 500:
        b1 = 0x40, b2 = 0x58;
        break;
      case 125:
        b1 = 0x43, b2 = 0x58;
        break;
      case 1000:
        b1 = 0x40, b2 = 0x14;
        break;
      default:
        return false;
    }
  }
  bytes[0] = b1;
  bytes[1] = b2;
  return true;
}

// Channel of a CAN-based protocol: kind and link code; false for a channel
// that does not exist.
bool Channel(std::string_view params, bool j1939, int level, ProtocolSetup& out) {
  constexpr ProtocolKind kJ1939Kinds[] = {ProtocolKind::kJ1939, ProtocolKind::kJ1939Channel2,
                                          ProtocolKind::kJ1939Channel3,
                                          ProtocolKind::kJ1939Channel4};
  constexpr ProtocolKind kCanKinds[] = {ProtocolKind::kCan, ProtocolKind::kCanChannel2,
                                        ProtocolKind::kCanChannel3, ProtocolKind::kCanChannel4};
  constexpr std::uint8_t kCodes[] = {3, 7, 14, 15};
  // No "Channel=" means channel 1, while one without digits gives -1 and is refused by the range
  // check.
  const long channel = NumberAfter(params, "Channel=").value_or(1);
  if (channel < 1 || channel > 4) return false;
  out.kind = (j1939 ? kJ1939Kinds : kCanKinds)[channel - 1];
  out.linkCode = kCodes[channel - 1];
  // Channel 2 normally gets link code 7; at level 4 it gets code 3 with 0x80 in the third byte.
  // The kind stays that of channel 2 either way.
  if (channel == 2 && level == 4) {
    out.linkCode = 3;
    out.params[2] = kSecondChannelBit;  // replaces an override's option byte
  }
  return true;
}

}  // namespace

short BuildProtocolSetup(std::string_view protocolString, std::string_view protocolParams,
                         bool appPacketizes, bool j1708Raw, int interfaceLevel,
                         ProtocolSetup& out) {
  // Starting from a fresh setup leaves bytes without an override at their defaults. After an error
  // the caller may find it partly filled.
  out = ProtocolSetup{};
  bool overrides = false;
  if (!ParseOverrides(protocolParams, out.params, overrides)) return kErrInvalidProtocol;
  const bool noTimestamp = Contains(protocolParams, "NO_TIMESTAMP");

  // Tested before "CAN", so a string containing both is treated as J1939.
  if (Contains(protocolString, "J1939")) {
    if (!Channel(protocolParams, true, interfaceLevel, out)) return kErrInvalidProtocol;
    if (!overrides && !BaudBytes(protocolParams, out.params)) return kErrInvalidProtocol;
    // Or-ed in, not assigned, to keep the channel bit: 0x80 becomes 0x83. Override bits in this
    // byte stay too.
    if (!appPacketizes) out.params[2] |= kTransportModeBits;
    out.noTimestamp = noTimestamp;
    if (Contains(protocolParams, "FAST_TRANSPORT")) {
      out.fastTransport = true;
      // Taken after Channel has settled the code, so channel 2 at level 4 gives 3 here, not 7.
      out.transport.linkType = out.linkCode;
      const std::uint16_t values[9] = {1000, 0, 0, 6, 1000, 1250, 0, 500, 500};
      for (int i = 0; i < 9; ++i) out.transport.values[i] = values[i];
      out.transport.byteA = 32;
      out.transport.byteB = 32;
    }
  } else if (Contains(protocolString, "J1708")) {
    out.kind = ProtocolKind::kJ1708;
    out.linkCode = 1;
    // With overrides present, a rate found anywhere in the text replaces the first two bytes;
    // without such a rate the override bytes stand.
    if (overrides) {
      if (Contains(protocolParams, "19200")) {
        out.params[0] = 1, out.params[1] = 0;
      } else if (Contains(protocolParams, "38400")) {
        out.params[0] = 3, out.params[1] = 0;
      }
    } else {
      out.params[0] = 0, out.params[1] = 0;
    }
    // Set in both cases, so an override's third byte never reaches a J1708 setup.
    out.params[2] = j1708Raw ? 3 : 0;
  } else if (Contains(protocolString, "CAN")) {
    if (!Channel(protocolParams, false, interfaceLevel, out)) return kErrInvalidProtocol;
    if (!overrides) {
      if (!BaudBytes(protocolParams, out.params)) return kErrInvalidProtocol;
      // Only the channel bit survives: dropping it would open channel 1.
      out.params[2] &= kSecondChannelBit;
    }
    out.noTimestamp = noTimestamp;
  } else if (Contains(protocolString, "J1850")) {
    // No channel or rate is read here: the parameter bytes are the overrides as given.
    out.kind = ProtocolKind::kJ1850;
    out.linkCode = 2;
  } else if (Contains(protocolString, "PLC")) {
    // Shares kind and link code with J1708, but the first byte of an override is kept unless the
    // text contains "9600".
    out.kind = ProtocolKind::kJ1708;
    out.linkCode = 1;
    if (!overrides || Contains(protocolParams, "9600")) out.params[0] = 0;
  } else {
    return kErrInvalidProtocol;
  }
  return kNoErrors;
}

}  // namespace qbx::rp1210
