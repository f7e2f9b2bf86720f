#pragma once
// An adapter served on a virtual serial port: the simulator's serial adapter
// (either line discipline) behind <Windows directory>/dosdevices/comN, named
// "COMn" on the control socket. Detaching pulls the plug (the PC's port sees
// the cable gone) and leaves the adapter silent until it is attached again.
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/sim/scheduler.h"
#include "qbx/sim/serial_adapter.h"
#include "qbx/sim/served_adapter.h"
#include "qbx/sim/vehicle_file.h"

namespace qbx::sim {

struct SerialServedOptions {
  SerialAdapterOptions adapter;
  VehicleDescription vehicle;
};

class SerialServedAdapter final : public ServedAdapter {
 public:
  explicit SerialServedAdapter(SerialServedOptions options);
  ~SerialServedAdapter() override;

  const std::string& Name() const override { return name_; }
  const char* Kind() const override { return "serial"; }
  bool Start(std::string& error) override;
  void Stop() override;
  bool Attach() override;
  void Detach() override;
  void Reattach(plat::Millis ms) override;
  // A dead adapter on a live cable: the PC's port stays open, the adapter takes
  // no bytes, answers nothing and leaves its lines as they are. Attach revives it.
  void Silence() override;
  // Its lines drop while it restarts, as on a break; the cable stays in.
  void PowerCycle() override;
  bool IsAttached() const override { return attached_; }
  bool IsOpen() const override;
  AdapterEngine& Engine() override;
  FlashLoader* Loader() override;
  const VehicleNodes& Nodes() const override { return nodes_; }

  // DSR/DTR only: the adapter misses the PC's next n DTR requests.
  bool IgnoreDtrRequests(int n) override;
  // Resets the adapter went through (breaks and reset commands); 0 before Start.
  int Resets() const override;
  LineDiscipline Discipline() const { return options_.adapter.discipline; }

 private:
  SerialServedOptions options_;
  std::string name_;
  std::atomic<bool> attached_{false};
  mutable std::mutex m_;
  VehicleNodes nodes_;
  std::unique_ptr<SerialAdapter> adapter_;
  // Last member: its thread stops before the adapter goes.
  Scheduler scheduler_;
};

}  // namespace qbx::sim
