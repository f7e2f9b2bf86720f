#pragma once
// One adapter the simulator program serves on one transport: the protocol
// engine behind a virtual device the driver finds as it would a real adapter.
// USB adapters are served as virtual USB devices; other transports (virtual
// serial ports) come as further kinds of this interface.
#include <memory>
#include <string>
#include <vector>

#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/bus_nodes.h"
#include "qbx/sim/vehicle_file.h"

namespace qbx::sim {

class ServedAdapter {
 public:
  virtual ~ServedAdapter() = default;

  // The name the control commands use (the device's name on its transport).
  virtual const std::string& Name() const = 0;
  // "usb", later "serial".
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

  virtual AdapterEngine& Engine() = 0;
  // What the recorder nodes of its vehicle heard, in order.
  virtual std::vector<BusMessage> Recorded() const = 0;
  // The J1939 messages transport sessions brought its recorder nodes whole.
  virtual std::vector<BusMessage> Reassembled() const = 0;
};

// Attaches the nodes of a vehicle to an engine; the recorder nodes are also
// added to `recorders`. False, with `error` set, for a node without a network.
bool AttachVehicle(AdapterEngine& engine, const VehicleDescription& vehicle,
                   std::vector<std::shared_ptr<RecordingNode>>& recorders, std::string& error);

}  // namespace qbx::sim
