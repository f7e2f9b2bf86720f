#include <type_traits>

#include "qbx/sim/vehicle_file.h"

namespace qbx::sim {

std::shared_ptr<BusNode> MakeNode(const NodeSpec& nodeSpec) {
  return std::visit(
      [](const auto& config) -> std::shared_ptr<BusNode> {
        using T = std::decay_t<decltype(config)>;
        if constexpr (std::is_same_v<T, PeriodicJ1939Node::Config>) {
          return std::make_shared<PeriodicJ1939Node>(config);
        } else if constexpr (std::is_same_v<T, J1939Responder::Config>) {
          return std::make_shared<J1939Responder>(config);
        } else if constexpr (std::is_same_v<T, PeriodicJ1708Node::Config>) {
          return std::make_shared<PeriodicJ1708Node>(config);
        } else if constexpr (std::is_same_v<T, J1939Claimer::Config>) {
          return std::make_shared<J1939Claimer>(config);
        } else if constexpr (std::is_same_v<T, J1939ClaimRequester::Config>) {
          return std::make_shared<J1939ClaimRequester>(config);
        } else if constexpr (std::is_same_v<T, J1708Responder::Config>) {
          return std::make_shared<J1708Responder>(config);
        } else if constexpr (std::is_same_v<T, J1939ReplayNode::Config>) {
          return std::make_shared<J1939ReplayNode>(config);
        } else {
          static_assert(std::is_same_v<T, RecorderSpec>);
          return std::make_shared<RecordingNode>(config);
        }
      },
      nodeSpec.config);
}

}  // namespace qbx::sim
