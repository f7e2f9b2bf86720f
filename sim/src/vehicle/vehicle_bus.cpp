/*
 * Joins simulated nodes to numbered networks and carries messages between the nodes on one
 * network. A node acts through its context: Transmit stamps and logs the message, then has the
 * host run Deliver as separate work, which hands it to the other nodes on that network and, unless
 * the adapter sent it, to the host. Nodes live in one table keyed by id, and scheduled work and
 * deliveries look an id up again, because a node may have been detached meanwhile. The j1939
 * functions pack and unpack 29-bit CAN identifiers.
 */
#include "qbx/sim/vehicle_bus.h"

#include <utility>

namespace qbx::sim {

// Types 8, 9, 16 and 17 fold onto the channels that 3, 7, 14 and 15 also name; 0 means no network,
// and Attach refuses it.
std::uint8_t NetworkOf(std::uint8_t linkType) {
  switch (linkType) {
    case 8:
      return kCanChannel1;
    case 9:
      return kCanChannel2;
    case 16:
      return kCanChannel3;
    case 17:
      return kCanChannel4;
    case 1:
    case 2:
    case 3:
    case 7:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return linkType;
    default:
      return 0;
  }
}

std::vector<std::uint8_t> LinkTypesOn(std::uint8_t network) {
  switch (network) {
    case kCanChannel1:
      return {3, 8};
    case kCanChannel2:
      return {7, 9};
    case kCanChannel3:
      return {14, 16};
    case kCanChannel4:
      return {15, 17};
    default:
      // Only a type that is its own network passes: 8 maps to channel 1, so it gives an empty
      // list. 0 maps to itself and needs its own test.
      if (NetworkOf(network) == network && network != 0) return {network};
      return {};
  }
}

struct VehicleBus::Attached {
  std::uint8_t network = 0;
  std::shared_ptr<BusNode> node;
  std::uint64_t epoch = 0;  // bumped by each start: older scheduled work is dropped
  std::unique_ptr<NodeContext> context;
};

class VehicleBus::NodeContext final : public BusContext {
 public:
  NodeContext(VehicleBus& bus, int id) : bus_(bus), id_(id) {}
  qbx::plat::Millis Now() override { return bus_.host_.Now(); }
  void Transmit(BusMessage message) override {
    auto it = bus_.nodes_.find(id_);
    if (it == bus_.nodes_.end()) return;
    // Whatever the node filled in is overwritten, so a node sends only on the network it is
    // attached to.
    message.network = it->second->network;
    bus_.Transmit(id_, std::move(message));
  }
  void At(qbx::plat::Millis due, std::function<void(BusContext&)> work) override {
    auto it = bus_.nodes_.find(id_);
    if (it == bus_.nodes_.end()) return;
    const std::uint64_t epoch = it->second->epoch;
    VehicleBus* bus = &bus_;
    const int id = id_;
    // The work captures the id and not this context, which is destroyed with its entry on Detach.
    bus_.host_.At(due, [bus, id, epoch, work = std::move(work)] {
      auto found = bus->nodes_.find(id);
      if (found == bus->nodes_.end() || found->second->epoch != epoch) return;
      work(*found->second->context);
    });
  }

 private:
  VehicleBus& bus_;
  int id_;
};

VehicleBus::VehicleBus(Host& host) : host_(host) {}
VehicleBus::~VehicleBus() = default;

int VehicleBus::Attach(std::uint8_t linkType, std::shared_ptr<BusNode> node, bool start) {
  const std::uint8_t network = NetworkOf(linkType);
  if (network == 0 || !node) return 0;
  const int id = nextId_++;
  auto entry = std::make_unique<Attached>();
  entry->network = network;
  entry->node = std::move(node);
  entry->context = std::make_unique<NodeContext>(*this, id);
  Attached& a = *entry;
  // Stored before Start, because the context finds its node through this table and would drop what
  // Start sends or schedules.
  nodes_.emplace(id, std::move(entry));
  if (start) a.node->Start(*a.context);
  return id;
}

// Work the node had scheduled finds no entry for its id and lapses.
bool VehicleBus::Detach(int id) {
  return nodes_.erase(id) > 0;
}

bool VehicleBus::RunOn(int id, const std::function<void(BusContext&)>& work) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return false;
  work(*it->second->context);
  return true;
}

void VehicleBus::StartNodes() {
  // Ids are taken before any start: a node may attach or detach others.
  std::vector<int> ids;
  for (const auto& [id, a] : nodes_) ids.push_back(id);
  for (int id : ids) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) continue;
    // Raised before Start, so that work from an earlier start is dropped while work scheduled by
    // this one runs.
    ++it->second->epoch;
    // This copy keeps the node alive if it detaches itself while starting.
    const std::shared_ptr<BusNode> node = it->second->node;
    node->Start(*it->second->context);
  }
}

BusMessage VehicleBus::Transmit(int sender, BusMessage message) {
  message.sender = sender;
  message.timestamp = host_.BusTime();
  message.sequence = nextSequence_++;
  log_.push_back(message);
  while (log_.size() > kLogLimit) log_.pop_front();
  // Delivered as work of its own, so that a node answering from Receive does
  // not nest deliveries; at its time on the bus, so that a vehicle running
  // late delivers each message before the work due after it.
  host_.At(host_.BusNow(), [this, message] { Deliver(message); });
  return message;
}

void VehicleBus::Deliver(const BusMessage& message) {
  // Receivers are listed first, since Receive may change the table; a node attached during
  // delivery does not get this message.
  std::vector<std::pair<int, std::shared_ptr<BusNode>>> receivers;
  for (const auto& [id, a] : nodes_) {
    if (a->network == message.network && id != message.sender) receivers.emplace_back(id, a->node);
  }
  for (const auto& [id, node] : receivers) {
    auto it = nodes_.find(id);
    if (it == nodes_.end()) continue;  // detached by an earlier receiver
    node->Receive(*it->second->context, message);
  }
  if (message.sender != kAdapterSender) host_.ToAdapter(message);
}

std::vector<BusMessage> VehicleBus::Log() const {
  return {log_.begin(), log_.end()};
}

namespace j1939 {

bool IsPdu1(std::uint32_t pgn) {
  return ((pgn >> 8) & 0xFF) < 240;
}

// Priority 6, PGN 0xEA00, source 0xF9 and destination 0x21 give 0x18EA21F9. For a PGN such as
// 0xFECA the low byte is part of the number, so the destination is ignored.
std::uint32_t Identifier(std::uint8_t priority, std::uint32_t pgn, std::uint8_t source,
                         std::uint8_t destination) {
  pgn &= 0x3FFFF;
  if (IsPdu1(pgn)) pgn = (pgn & 0x3FF00) | destination;
  return (static_cast<std::uint32_t>(priority & 0x07) << 26) | (pgn << 8) | source;
}

// A PDU1 low byte is the destination and is cleared: 0x18EA21F9 gives 0xEA00.
std::uint32_t PgnOf(std::uint32_t id) {
  const std::uint32_t pgn = (id >> 8) & 0x3FFFF;
  return IsPdu1(pgn) ? pgn & 0x3FF00 : pgn;
}

std::uint8_t SourceOf(std::uint32_t id) {
  return static_cast<std::uint8_t>(id & 0xFF);
}

std::uint8_t DestinationOf(std::uint32_t id) {
  const std::uint32_t pgn = (id >> 8) & 0x3FFFF;
  return IsPdu1(pgn) ? static_cast<std::uint8_t>(pgn & 0xFF) : kGlobal;
}

std::uint8_t PriorityOf(std::uint32_t id) {
  return static_cast<std::uint8_t>((id >> 26) & 0x07);
}

}  // namespace j1939

}  // namespace qbx::sim
