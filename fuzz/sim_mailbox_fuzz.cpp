// Arbitrary data bytes as a load and as an update of the mailbox it set up:
// nothing may read past the frame, and the frames built from the result stay
// within the driver's record areas.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "qbx/sim/mailbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // Byte 0 picks the codes and where the load ends; the rest is frame data.
  const std::uint8_t loadCode = (data[0] & 1) ? 0x43 : 0x42;
  const std::uint8_t updateCode = loadCode == 0x43 ? 0x49 : 0x48;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::size_t split = rest.size() * (data[0] >> 1) / 128;
  const auto load = rest.subspan(0, split);
  const auto update = rest.subspan(split);

  auto setup = qbx::sim::ParseLoad(loadCode, load);
  if (!setup) return 0;
  if (setup->transmit && !setup->dataInBuffer &&
      setup->family != qbx::sim::MailboxFamily::kExtCan && setup->data.size() != setup->length &&
      !setup->data.empty()) {
    std::abort();
  }
  if (auto u = qbx::sim::ParseUpdate(updateCode, update)) {
    if (u->linkType == setup->linkType) qbx::sim::ApplyUpdate(*setup, *u);
  }
  qbx::sim::MailboxMessage message;
  message.data.assign(load.begin(), load.end());
  const auto frame = qbx::sim::EncodeMailboxData(*setup, 0, message);
  // Link type, number, at most 4 + 4 + 2 field bytes, then the data.
  if (frame.size() > 12 + message.data.size()) std::abort();
  const auto answer = qbx::sim::EncodeQueryAnswer(*setup, 0, 0xFF, message);
  if (answer.size() > 14 + message.data.size()) std::abort();
  return 0;
}
