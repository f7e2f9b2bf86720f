#include "qbx/sim/served_adapter.h"

namespace qbx::sim {

bool AttachVehicle(AdapterEngine& engine, const VehicleDescription& vehicle,
                   std::vector<std::shared_ptr<RecordingNode>>& recorders, std::string& error) {
  for (const NodeSpec& nodeSpec : vehicle.nodes) {
    std::shared_ptr<BusNode> node = MakeNode(nodeSpec);
    if (engine.AttachNode(nodeSpec.linkType, node) == 0) {
      error = "link type " + std::to_string(nodeSpec.linkType) + " has no network";
      return false;
    }
    if (auto recorder = std::dynamic_pointer_cast<RecordingNode>(node)) {
      recorders.push_back(std::move(recorder));
    }
  }
  return true;
}

}  // namespace qbx::sim
