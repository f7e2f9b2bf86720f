/*
 * Helpers for command handlers: they refuse a command that is too short and keep the adapter
 * buffer at its configured size whenever it is used.
 */
#include "engine_ops.h"

#include <algorithm>

namespace qbx::sim {

bool ShortCommand(const Frame& command, std::size_t need, Reply& reply) {
  // Refuse rather than guess.
  if (command.data.size() >= need) return false;
  reply.Nak(kNakMalformed);
  return true;
}

std::vector<std::uint8_t>& AdapterBuffer(EngineOps& ops) {
  auto& buffer = ops.State().buffer;
  const auto size = static_cast<std::size_t>(ops.Config().EffectiveBufferSize());
  if (buffer.size() != size) buffer.resize(size, 0);
  return buffer;
}

void WriteAdapterBuffer(EngineOps& ops, std::uint16_t offset,
                        const std::vector<std::uint8_t>& bytes) {
  auto& buffer = AdapterBuffer(ops);
  // Keeps the subtraction below from wrapping. With a buffer of 100 bytes, 5 bytes written at
  // offset 98 store only the first 2.
  if (offset >= buffer.size()) return;
  const std::size_t n = std::min(bytes.size(), buffer.size() - offset);
  std::copy_n(bytes.begin(), n, buffer.begin() + offset);
}

}  // namespace qbx::sim
