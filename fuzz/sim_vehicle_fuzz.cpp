// Arbitrary text as a vehicle file: a parse either fails with a line number
// inside the text or gives nodes within the bounds, each on a network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

#include "qbx/sim/vehicle_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const qbx::sim::VehicleParse parse = qbx::sim::ParseVehicle(text);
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
  }
  return 0;
}
