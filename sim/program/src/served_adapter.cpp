#include "qbx/sim/served_adapter.h"

namespace qbx::sim {

bool AttachVehicle(AdapterEngine& engine, const VehicleDescription& vehicle,
                   std::vector<std::shared_ptr<RecordingNode>>& recorders, std::string& error) {
  for (const NodeSpec& spec : vehicle.nodes) {
    std::shared_ptr<BusNode> node = MakeNode(spec);
    if (engine.AttachNode(spec.linkType, node) == 0) {
      error = "link type " + std::to_string(spec.linkType) + " has no network";
      return false;
    }
    if (auto recorder = std::dynamic_pointer_cast<RecordingNode>(node)) {
      recorders.push_back(std::move(recorder));
    }
  }
  return true;
}

}  // namespace qbx::sim
