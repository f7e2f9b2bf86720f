#include "commands.h"

#include <cstdint>
#include <new>
#include <optional>

#include "address_claim.h"
#include "client_session.h"
#include "client_table.h"
#include "device_context.h"
#include "filters.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"
#include "rebuild.h"
#include "receive_mailboxes.h"
#include "send_lock.h"

namespace qbx::rp1210 {

namespace {

// ResetQBX mode bytes: a full reset, and one that keeps the clients.
constexpr std::uint8_t kResetFull = 0;
constexpr std::uint8_t kResetKeepClients = 4;

struct Command {
  ClientRecord& client;
  const std::uint8_t* data;
  short length;
};

bool SwitchOn(std::uint8_t b) {
  return b == 1 || b == '1';
}

void FlushRing(ClientRecord& client) {
  RankedLock lock(client.receiveLock);
  client.ring.Flush();
}

// Commands 0 and 256: the adapter is everybody's, so only a sole client may
// reset it.
short ResetAdapter(DeviceContext& ctx, std::uint8_t mode) {
  if (Clients().ConnectedCount() > 1) return kErrMultipleClientsConnected;
  const std::int32_t result = ctx.Call("ResetQBX", [&](const SelectorEntries& e, std::uint16_t h) {
    std::uint8_t m = mode;
    return e.resetQbx(h, &m);
  });
  return result == 0 ? kNoErrors : kErrHardwareNotResponding;
}

// Command 3.
short OpenFilters(ClientRecord& client, DeviceContext& ctx) {
  const short e = ctx.receiveMailboxes.AddPassAll(ctx, &client, MailboxUse::kPassAll);
  if (e == kNoErrors) {
    RankedLock lock(client.filterLock);
    client.passAll = true;
  }
  return e;
}

// Commands 4, 5 and 7: entries of entryLength bytes, added in the order
// given; the first that fails ends the command, those before it stay.
short AddFilters(const Command& c, DeviceContext& ctx, int entryLength) {
  // Null data and negative lengths would otherwise pass the multiple test.
  if (c.data == nullptr || c.length < 1 || c.length % entryLength != 0) return kErrInvalidCommand;
  ClientRecord& client = c.client;
  bool wasPassAll = false;
  {
    RankedLock lock(client.filterLock);
    wasPassAll = client.passAll.exchange(false);
  }
  if (wasPassAll) ctx.receiveMailboxes.Drop(ctx, &client, {MailboxUse::kPassAll});
  for (int at = 0; at < c.length; at += entryLength) {
    FilterRecord entry;
    if (!MakeFilterRecord(c.data + at, entryLength, entry)) return kErrNotEnoughMemory;
    if (short e = ctx.receiveMailboxes.AddFilter(ctx, &client, MailboxUse::kFilter, entry);
        e != kNoErrors) {
      return e;
    }
    RankedLock lock(client.filterLock);
    client.filters.push_front(entry);
  }
  return kNoErrors;
}

// Command 17: only the caller's filters close; the mailboxes other clients
// or the address claim use stay loaded.
short CloseFilters(ClientRecord& client, DeviceContext& ctx) {
  {
    RankedLock lock(client.filterLock);
    client.filters.clear();
    client.passAll = false;
  }
  ctx.receiveMailboxes.Drop(ctx, &client, {MailboxUse::kFilter, MailboxUse::kPassAll});
  return kNoErrors;
}

// Command 15. It moves the client to another context, so it holds no pin on
// the old one (whose release waits for pins) and takes the send lock for the
// rebuild: the client's context changes only under it.
short SetJ1708Mode(const Command& c) {
  ClientRecord& client = c.client;
  SendLockHold send(client.sendLock, plat::kForever);
  if (client.context == nullptr) return kErrHardwareNotResponding;
  DeviceContext& ctx = *client.context;
  if (!IsJ1708(ctx.kind)) return kErrInvalidProtocol;
  const DeviceKey device = KeyOf(ctx.info);
  // The mode belongs to the device's J1708 data link, which J1708 and PLC
  // connections share.
  const int j1708Clients = Clients().ConnectedCountWhere([&](const DeviceContext* other) {
    return IsJ1708(other->kind) && KeyOf(other->info) == device;
  });
  if (j1708Clients > 1) return kErrMultipleClientsConnected;
  if (c.data == nullptr || c.length < 1) return kErrInvalidCommand;
  ConnectInfo info = CopyConnectInfo(ctx);
  // 0 is RAW_MODE, which the adapter takes as option 3 of the data link.
  info.j1708Raw = c.data[0] == 0 || c.data[0] == '0';
  const short result = RebuildClient(client, info);
  FlushRing(client);
  return result;
}

// The switches of the client alone (and the generic command), answered at
// once; nullopt for the commands on the client's context; 143 for the rest.
std::optional<short> ClientCommand(short command, const Command& c) {
  ClientRecord& client = c.client;
  switch (command) {
    case kCmdGenericDriverCommand:
      return kNoErrors;
    case kCmdSetEcho:
      if (c.data == nullptr || c.length < 1) return kErrInvalidCommand;
      {
        // Switched and emptied in one step under the receive lock, which the
        // fan-out also holds when it picks the layout: no message of the old
        // layout can slip in after the flush.
        RankedLock lock(client.receiveLock);
        client.echo = SwitchOn(c.data[0]);
        client.ring.Flush();
        return kNoErrors;
      }
    case kCmdSetMessageReceive:
      if (c.data == nullptr || c.length < 1) return kErrInvalidCommand;
      client.receiveOn = SwitchOn(c.data[0]);
      return kNoErrors;
    case kCmdProtectJ1939Address:
    case kCmdResetDevice:
    case kCmdResetAdapterKeepClients:
    case kCmdSetAllFiltersToPass:
    case kCmdSetJ1939Filters:
    case kCmdSetCanFilters:
    case kCmdSetJ1708Filters:
    case kCmdSetJ1708Mode:
    case kCmdSetAllFiltersToDiscard:
      return std::nullopt;
    default:
      return kErrCommandNotSupported;
  }
}

// The commands on the client's context, one of the client's at a time. Not
// under the send lock: the client's sends from other threads queue while a
// command runs (a claim waits for its message and the contention watch, a
// reset for the adapter).
short ContextCommand(short command, const Command& c, bool& disconnect) {
  ClientRecord& client = c.client;
  RankedLock one(client.commandLock);
  if (command == kCmdSetJ1708Mode) return SetJ1708Mode(c);
  // The others work on the context the client has now, pinned: a rebuild
  // may move the client meanwhile, and the old context then stays until the
  // command lets go of it.
  ClientContextPin pinned(client);
  if (!pinned) return kErrHardwareNotResponding;
  DeviceContext& ctx = *pinned;
  switch (command) {
    case kCmdResetDevice: {
      const short e = ResetAdapter(ctx, kResetFull);
      disconnect = e == kNoErrors;
      return e;
    }
    case kCmdResetAdapterKeepClients:
      return ResetAdapter(ctx, kResetKeepClients);
    case kCmdSetAllFiltersToPass:
      return OpenFilters(client, ctx);
    case kCmdSetJ1939Filters:
      return AddFilters(c, ctx, kJ1939FilterEntryLength);
    case kCmdSetCanFilters:
      return AddFilters(c, ctx, kCanFilterEntryLength);
    case kCmdSetJ1708Filters:
      return AddFilters(c, ctx, kJ1708FilterEntryLength);
    case kCmdSetAllFiltersToDiscard:
      return CloseFilters(client, ctx);
    case kCmdProtectJ1939Address:
      return ProtectAddressCommand(client, ctx, c.data, c.length);
    default:
      return kErrCommandNotSupported;
  }
}

short Dispatch(short command, const Command& c, bool& disconnect) {
  if (const std::optional<short> answered = ClientCommand(command, c)) return *answered;
  return ContextCommand(command, c, disconnect);
}

}  // namespace

short RunCommand(short command, short clientId, char* data, short length) {
  bool disconnect = false;
  short result = kNoErrors;
  try {
    ClientPin client(clientId);
    if (!client) return kErrInvalidClientId;
    if (client->hardwareFault) return kErrHardwareNotResponding;
    const Command c{*client, reinterpret_cast<const std::uint8_t*>(data), length};
    result = Dispatch(command, c, disconnect);
  } catch (const std::bad_alloc&) {
    return kErrNotEnoughMemory;
  }
  // Without the pin: the disconnect waits for every pin to go.
  if (disconnect) return DisconnectClient(clientId);
  return result;
}

}  // namespace qbx::rp1210
