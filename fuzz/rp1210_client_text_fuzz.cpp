// First byte: which rendering and flags; the rest: the message (or INI value).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/rp1210client/message_builders.h"
#include "qbx/rp1210client/message_text.h"
#include "qbx/rp1210client/text_helpers.h"
#include "qbx/rp1210client/value_helpers.h"

using namespace qbx::rp1210client;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  // An exactly sized copy, so any read past the message is caught.
  std::vector<std::uint8_t> message(data + 1, data + size);
  const std::span<const std::uint8_t> bytes(message);
  std::string text;
  const ReportSink sink{nullptr, nullptr, &text, 1u + mode * 4u};
  const bool flag = (mode & 0x10) != 0;
  switch (mode & 0x07) {
    case 0:
      FormatRxJ1939(1, sink, bytes, flag);
      break;
    case 1:
      FormatRxJ1708(1, sink, bytes, flag, (mode & 0x20) != 0);
      break;
    case 2:
      FormatTxJ1939(1, sink, bytes);
      break;
    case 3:
      FormatTxJ1708(1, sink, bytes, flag);
      break;
    case 4: {
      std::string value(message.begin(), message.end());
      std::vector<char> illegal;
      CleanDevicesList(value, &illegal);
      NormalizeList(value);
      IsPlainImplementationName(value);
      SplitAfterNames(
          std::string_view(reinterpret_cast<const char*>(message.data()), message.size()),
          mode >> 3);
      VendorNameFromIniPath(value);
      std::string word(message.begin(), message.end());
      TrimToFirstWord(word);
      std::vector<char> buffer(mode);
      CopyListText(std::string(message.begin(), message.end()), buffer.data(), buffer.size());
      break;
    }
    default: {
      bool na = false;
      for (std::size_t at = 0; at <= message.size() + 1; ++at) {
        ReadUInt32BE(bytes, at, &na);
        ReadUInt24LE(bytes, at, &na);
      }
      std::vector<std::uint8_t> buffer(message);
      buffer.resize(message.size() + (mode >> 5));
      std::size_t length = message.size();
      BuildJ1939SendBuffer(0xFECA, mode, 1, 2, mode & 1, length, buffer);
      break;
    }
  }
  return 0;
}
