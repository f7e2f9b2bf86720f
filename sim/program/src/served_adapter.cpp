/*
 * Attaches a vehicle's nodes to an adapter's engine and later answers questions about what they
 * saw. AttachVehicle makes each node and sorts it by its concrete type into VehicleNodes, which
 * shares ownership of it; the query methods then gather their results from those containers at the
 * time of the call.
 */
#include "qbx/sim/served_adapter.h"

#include <algorithm>

namespace qbx::sim {

bool AttachVehicle(AdapterEngine& engine, const VehicleDescription& vehicle, VehicleNodes& nodes,
                   std::string& error) {
  for (const NodeSpec& nodeSpec : vehicle.nodes) {
    std::shared_ptr<BusNode> node = MakeNode(nodeSpec);
    const int id = engine.AttachNode(nodeSpec.linkType, node);
    if (id == 0) {
      // Nodes attached before this one stay in the engine and in nodes, so after a failure the
      // caller should discard both.
      error = "link type " + std::to_string(nodeSpec.linkType) + " has no network";
      return false;
    }
    if (auto recorder = std::dynamic_pointer_cast<RecordingNode>(node)) {
      nodes.recorders.push_back(std::move(recorder));
    } else if (auto claimer = std::dynamic_pointer_cast<J1939Claimer>(node)) {
      nodes.claimers.emplace(id, std::move(claimer));
    } else if (auto requester = std::dynamic_pointer_cast<J1939ClaimRequester>(node)) {
      nodes.requesters.emplace(id, std::move(requester));
    } else if (auto periodic = std::dynamic_pointer_cast<PeriodicJ1939Node>(node)) {
      nodes.periodic.emplace(id, std::move(periodic));
    } else if (auto replay = std::dynamic_pointer_cast<J1939ReplayNode>(node)) {
      nodes.replays.emplace(id, std::move(replay));
    }
  }
  return true;
}

RecordingNode::Totals VehicleNodes::RecordedTotals() const {
  RecordingNode::Totals sum;
  for (const auto& recorder : recorders) {
    const RecordingNode::Totals t = recorder->GetTotals();
    // Plain sums over the recorders: a message that two of them heard counts twice.
    sum.heard += t.heard;
    sum.fromAdapter += t.fromAdapter;
    sum.reassembled += t.reassembled;
  }
  return sum;
}

bool VehicleNodes::LastRecorded(bool fromAdapter, BusMessage& message) const {
  // The recorder attached last is asked first; an earlier one answers only when those after it
  // have nothing that fits.
  for (auto it = recorders.rbegin(); it != recorders.rend(); ++it) {
    if ((*it)->Last(fromAdapter, message)) return true;
  }
  return false;
}

std::vector<BusMessage> VehicleNodes::Reassembled() const {
  std::vector<BusMessage> whole;
  for (const auto& recorder : recorders) {
    auto messages = recorder->Reassembled();
    whole.insert(whole.end(), messages.begin(), messages.end());
  }
  return whole;
}

// Several listeners hear one claim; its sequence number on the adapter's
// vehicle (one bus for all its networks) tells them apart.
std::vector<AddressClaim> VehicleNodes::Claims() const {
  std::vector<AddressClaim> all;
  const auto add = [&all](const std::vector<AddressClaim>& heard) {
    all.insert(all.end(), heard.begin(), heard.end());
  };
  for (const auto& [id, claimer] : claimers) add(claimer->Heard());
  for (const auto& [id, requester] : requesters) add(requester->Heard());
  const auto bySequence = [](const AddressClaim& a, const AddressClaim& b) {
    return a.sequence < b.sequence;
  };
  // std::unique removes only equal neighbours, so the sort must come first. Two listeners that
  // heard 5, 7 and 5, 6 give 5, 5, 6, 7, then 5, 6, 7.
  std::sort(all.begin(), all.end(), bySequence);
  all.erase(std::unique(all.begin(), all.end(),
                        [](const AddressClaim& a, const AddressClaim& b) {
                          return a.sequence == b.sequence;
                        }),
            all.end());
  return all;
}

}  // namespace qbx::sim
