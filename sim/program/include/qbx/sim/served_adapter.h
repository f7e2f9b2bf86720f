#pragma once
// One adapter the simulator program serves on one transport: the protocol
// engine behind a virtual device the driver finds as it would a real adapter.
// USB adapters are served as virtual USB devices; other transports (virtual
// serial ports) come as further kinds of this interface.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/address_claim_nodes.h"
#include "qbx/sim/bus_nodes.h"
#include "qbx/sim/flash_loader.h"
#include "qbx/sim/vehicle_file.h"

namespace qbx::sim {

// The nodes of an adapter's vehicle that control commands read or drive. A
// node's number is its place among the vehicle's node lines, from 1 (its id on
// the bus).
struct VehicleNodes {
  std::vector<std::shared_ptr<RecordingNode>> recorders;
  std::map<int, std::shared_ptr<J1939Claimer>> claimers;
  std::map<int, std::shared_ptr<J1939ClaimRequester>> requesters;
  std::map<int, std::shared_ptr<PeriodicJ1939Node>> periodic;
  std::map<int, std::shared_ptr<J1939ReplayNode>> replays;

  // What the recorders heard since the start, summed, without copying their
  // histories (measuring must not hold up the bus).
  RecordingNode::Totals RecordedTotals() const;
  // The last message a recorder heard (of the adapter's own, when asked):
  // that of the last recorder that heard one. False when none did.
  bool LastRecorded(bool fromAdapter, BusMessage& message) const;
  // The J1939 messages transport sessions brought the recorders whole (the
  // latest of each recorder's history).
  std::vector<BusMessage> Reassembled() const;
  // Every Address Claimed the claimers and requesters heard, once each, in the
  // order they went onto the bus.
  std::vector<AddressClaim> Claims() const;
};

class ServedAdapter {
 public:
  virtual ~ServedAdapter() = default;

  // The name the control commands use (the device's name on its transport).
  virtual const std::string& Name() const = 0;
  // "usb" or "serial".
  virtual const char* Kind() const = 0;
  // Starts the engine and plugs the device in; false with `error` set.
  virtual bool Start(std::string& error) = 0;
  // Unplugs the device and stops the engine.
  virtual void Stop() = 0;

  // Takes the device off its transport (the driver sees a removal) and puts it
  // back (an arrival). The engine keeps its state meanwhile.
  virtual bool Attach() = 0;
  virtual void Detach() = 0;
  // Detaches now and attaches again after `ms`.
  virtual void Reattach(plat::Millis ms) = 0;
  virtual bool IsAttached() const = 0;
  // A driver has the device open.
  virtual bool IsOpen() const = 0;

  // The adapter falls dead with its device still plugged in (its cable in):
  // it takes nothing in and sends nothing out, while its timer, mailboxes and
  // vehicle go on. Attach revives it with its state as it is then.
  virtual void Silence() = 0;
  // The adapter restarts as after a power cycle while the PC's link stays:
  // timer from 0, no data links, mailboxes or transport sessions, deaf for a
  // moment (AdapterConfig::resetSilence). Not counted as a reset the driver
  // asked for.
  virtual void PowerCycle() = 0;
  // Resets the driver asked for (reset commands, line breaks); 0 before Start.
  virtual int Resets() const = 0;
  // The adapter misses the PC's next n DTR requests; false when it takes none
  // (a USB adapter, a serial one on RTS/CTS).
  virtual bool IgnoreDtrRequests(int /*n*/) { return false; }

  // The adapter's loader (the program that takes over after the jump to it and
  // writes the flash); null for an adapter that serves none.
  virtual FlashLoader* Loader() { return nullptr; }

  virtual AdapterEngine& Engine() = 0;
  // Its vehicle's nodes, complete once it started.
  virtual const VehicleNodes& Nodes() const = 0;
};

// Attaches the nodes of a vehicle to an engine and keeps those that control
// commands use in `nodes`. False, with `error` set, for a node without a
// network.
bool AttachVehicle(AdapterEngine& engine, const VehicleDescription& vehicle, VehicleNodes& nodes,
                   std::string& error);

}  // namespace qbx::sim
