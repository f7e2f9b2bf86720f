#pragma once
// Device contexts: one per device and protocol setting, shared by the clients
// that connect with the same setting, each with its binding of the selector,
// its adapter (shared with the other contexts of that adapter), its data link,
// its standing mailboxes and its worker thread.
//
// The context list's lock is held across a whole open and a whole release, so
// two connects can neither open one adapter twice nor race on the list; it is
// never taken on a driver receive thread.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "adapter_access.h"
#include "context_core.h"
#include "context_worker.h"
#include "formats.h"
#include "protocol_params.h"
#include "qbx/driver/driver_records.h"
#include "receive_mailboxes.h"
#include "selector_binding.h"
#include "transmit_path.h"
#include "vendor_ini.h"

namespace qbx::rp1210 {

struct DeviceContext : ContextCore {
  DeviceContext(std::uint64_t contextId, const ConnectInfo& connect)
      : ContextCore(contextId, connect) {}

  int shares = 0;  // clients using it; context-list lock

  // Before the worker, which runs its turns until it is joined.
  TransmitQueue transmit{*this, worker};
  ContextWorker worker{lock};
  // Pass-all and filter mailboxes, counted by their users.
  ReceiveMailboxes receiveMailboxes{lock};
};

// Identifies the adapter a context's device opens: a "DI k" device is adapter
// k of the adapter configuration file, not device k of the vendor INI.
struct DeviceKey {
  std::int16_t deviceId = 0;
  bool fromConfigFile = false;
  bool operator==(const DeviceKey&) const = default;
};
DeviceKey KeyOf(const ConnectInfo& info);

class ContextList {
 public:
  // Shares or opens the context for a connect: 0, 133, 136, 142, 149 or 254.
  short Open(const ConnectInfo& info, DeviceContext*& out);
  // Drops one client's share; the last one tears the context down.
  void Release(DeviceContext* ctx);

  // The open contexts, in opening order (for tests and inspection).
  std::vector<DeviceContext*> Snapshot();

  // Runs fn(contexts) holding the list's lock, with the open contexts whose
  // calls reach line, in opening order: none opens or goes meanwhile.
  template <typename Fn>
  auto WithContextsOn(const AdapterLine& line, Fn&& fn) {
    RankedLock list(mutex_);
    std::vector<DeviceContext*> on;
    for (auto& c : contexts_) {
      if (c->adapter.get() == &line) on.push_back(c.get());
    }
    return fn(std::span<DeviceContext* const>(on));
  }
  // Inside WithContextsOn: the data link and the standing mailboxes of ctx
  // again, after its adapter lost them (reset, or back from silence): 0 or
  // 142.
  short RestartAdapterSide(DeviceContext& ctx);
  // Inside WithContextsOn, before RestartAdapterSide of each: closes the
  // adapter these contexts (all of one line) reach and opens it again, as a
  // link that died (its adapter end went away) is only revived by a new open.
  // 0, or 142 with the line left closed until a later reopen succeeds.
  short ReopenAdapter(std::span<DeviceContext* const> contexts);

 private:
  short OpenAdapter(DeviceContext& ctx);
  void CloseAdapter(DeviceContext& ctx);
  short InitProtocolDataLink(DeviceContext& ctx);
  short StartDataLink(DeviceContext& ctx, const ProtocolSetup& setup);
  short LoadStandingMailboxes(DeviceContext& ctx);
  void UnloadMailboxes(DeviceContext& ctx);
  void UnloadStandingMailboxes(DeviceContext& ctx);

  RankedMutex mutex_{LockRank::kContextList, "context list"};
  std::vector<std::unique_ptr<DeviceContext>> contexts_;
  std::uint64_t nextId_ = 1;
};

// The library's open device contexts (never destroyed, as Clients()).
ContextList& Contexts();

}  // namespace qbx::rp1210
