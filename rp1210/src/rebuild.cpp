#include "rebuild.h"

#include <span>
#include <vector>

#include "address_claim.h"
#include "client_table.h"
#include "device_context.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_mailboxes.h"

namespace qbx::rp1210 {

short RebuildClient(ClientRecord& client, const ConnectInfo& info) {
  DeviceContext* const old = client.context;
  if (old == nullptr) return kErrHardwareNotResponding;
  // Copied before anything changes: the old context may be gone below.
  const ConnectInfo oldInfo = CopyConnectInfo(*old);

  // What the client used in the old context goes with it; other clients of
  // that context keep theirs. Its protected address is claimed again, with
  // the same NAME, on the context it ends on.
  const KeptClaim kept = ReleaseClientClaim(client);
  old->receiveMailboxes.Drop(*old, &client, {MailboxUse::kFilter, MailboxUse::kPassAll});
  Clients().MoveToContext(client, nullptr);
  Contexts().Release(old);

  DeviceContext* ctx = nullptr;
  short result = Contexts().Open(info, ctx);
  if (result != kNoErrors && Contexts().Open(oldInfo, ctx) != kNoErrors) {
    client.hardwareFault = true;
    return result;
  }
  Clients().MoveToContext(client, ctx);
  short loaded = LoadClientMailboxes(client);
  if (loaded == kNoErrors) loaded = ClaimAgain(client, kept);
  return result != kNoErrors ? result : loaded;
}

ConnectInfo CopyConnectInfo(DeviceContext& ctx) {
  return Contexts().WithContextsOn(*ctx.adapter,
                                   [&](std::span<DeviceContext* const>) { return ctx.info; });
}

short LoadClientMailboxes(ClientRecord& client) {
  DeviceContext& ctx = *client.context;
  if (client.passAll) {
    if (short e = ctx.receiveMailboxes.AddPassAll(ctx, &client, MailboxUse::kPassAll);
        e != kNoErrors) {
      return e;
    }
  }
  // The entries too: they are in force again as soon as the filters close.
  std::vector<FilterRecord> entries;
  {
    RankedLock lock(client.filterLock);
    entries.assign(client.filters.begin(), client.filters.end());
  }
  // Oldest first, as they were given.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (short e = ctx.receiveMailboxes.AddFilter(ctx, &client, MailboxUse::kFilter, *it);
        e != kNoErrors) {
      return e;
    }
  }
  return kNoErrors;
}

}  // namespace qbx::rp1210
