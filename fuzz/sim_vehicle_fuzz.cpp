// Arbitrary text as a vehicle file: a parse either fails with a line number
// inside the text or gives nodes within the bounds, each on a network. What
// follows the first NUL byte is the CAN log every file= of the text reads (no
// NUL: no file can be read).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qbx/sim/vehicle_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view text = input.substr(0, nul);
  qbx::sim::VehicleSources sources;
  sources.read = [&](const std::string&) -> std::optional<std::string> {
    if (nul == std::string_view::npos) return std::nullopt;
    return std::string(input.substr(nul + 1));
  };
  const qbx::sim::VehicleParse parse = qbx::sim::ParseVehicle(text, sources);
  if (!parse.ok) {
    if (parse.errorLine < 1 || parse.error.empty() || !parse.vehicle.nodes.empty()) std::abort();
    return 0;
  }
  if (parse.vehicle.nodes.size() > qbx::sim::kMaxVehicleNodes) std::abort();
  for (const auto& node : parse.vehicle.nodes) {
    if (qbx::sim::NetworkOf(node.linkType) == 0) std::abort();
    if (const auto* j1939 = std::get_if<qbx::sim::PeriodicJ1939Node::Config>(&node.config)) {
      if (j1939->period <= 0 || j1939->data.size() > qbx::sim::kMaxJ1939Data) std::abort();
    }
    if (const auto* j1708 = std::get_if<qbx::sim::PeriodicJ1708Node::Config>(&node.config)) {
      if (j1708->period <= 0 || j1708->data.size() > qbx::sim::kMaxJ1708Data) std::abort();
    }
    if (const auto* module = std::get_if<qbx::sim::J1708Responder::Config>(&node.config)) {
      for (const auto& [pid, bytes] : module->pids) {
        if (!qbx::sim::j1587::DataFits(pid, bytes) || 1 + bytes.size() > qbx::sim::kMaxJ1708Data) {
          std::abort();
        }
      }
    }
    if (const auto* replay = std::get_if<qbx::sim::J1939ReplayNode::Config>(&node.config)) {
      if (!replay->frames || replay->frames->empty() || replay->speed < 1000 ||
          replay->speed > 1000000) {
        std::abort();
      }
      std::int64_t last = 0;
      for (const auto& frame : *replay->frames) {
        if (frame.id > 0x1FFFFFFF || frame.length > 8 || frame.timeUs < last) std::abort();
        last = frame.timeUs;
      }
    }
  }
  return 0;
}
