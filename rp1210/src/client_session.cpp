#include "client_session.h"

#include <cstring>
#include <memory>
#include <new>

#include "address_claim.h"
#include "client_table.h"
#include "device_context.h"
#include "heartbeat.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"
#include "receive_mailboxes.h"
#include "vendor_ini.h"

namespace qbx::rp1210 {

namespace {

// The connect of a reserved client; any failure leaves the slot to the caller.
short OpenClient(ClientRecord& client, plat::WindowHandle window, short deviceId,
                 const char* protocol, long receiveBufferSize, short appPacketizes) {
  ConnectInfo info;
  info.deviceId = deviceId;
  info.protocolString.assign(protocol, strnlen(protocol, kIniValueMax));
  info.appPacketizes = appPacketizes;
  const VendorIniResult ini = ReadVendorIni(info, ProfileFileReader());
  if (ini.status != kNoErrors) return ini.status;
  HeartbeatSwitch() = ini.heartbeat;
  client.heartbeat = ini.heartbeat;

  client.messageId = plat::RegisterWindowMessage(info.messageName);
  client.errorId = plat::RegisterWindowMessage(info.errorName);
  if (client.messageId == 0 || client.errorId == 0) return kErrDllNotInitialized;

  const long ringSize = receiveBufferSize == 0 ? kDefaultReceiveBuffer : receiveBufferSize;
  if (ringSize < 0 || ringSize > kMaxReceiveBuffer) return kErrNotEnoughMemory;
  client.ring.Allocate(static_cast<std::size_t>(ringSize));

  DeviceContext* ctx = nullptr;
  if (short e = Contexts().Open(info, ctx); e != kNoErrors) return e;
  client.window = window;
  client.lastActivity = plat::TickCount();
  Clients().Publish(client, ctx);
  return kNoErrors;
}

// A disconnecting client's mailbox users leave its context, unloading the
// mailboxes no other client (or address claim) uses. No pins remain on it.
void DropClientMailboxes(ClientRecord& client) {
  DeviceContext* ctx = client.context;
  if (ctx == nullptr) return;
  ctx->receiveMailboxes.Drop(*ctx, &client, {MailboxUse::kFilter, MailboxUse::kPassAll});
}

// A dispatcher waits for room: woken once the read left it that much.
[[gnu::noinline]] void WakeForRoom(ClientRecord& client) {
  if (client.ring.Fits(client.roomWanted)) {
    client.roomWanted = 0;
    client.NotifyReceive();
  }
}

// Under the receive lock, after a read took a message or flushed the ring:
// the client reads, and a dispatcher waiting for room is woken once it has
// the room it waits for. Inline, and the wake apart: most reads find no
// dispatcher waiting.
inline void NoteTaken(ClientRecord& client) {
  client.hasRead = true;
  client.roomWaitSpent = false;
  if (client.roomWanted != 0) WakeForRoom(client);
}

// The next message, under the receive lock, of a ring that has one. Forced
// inline: the common read is this, and the compiler would call it.
[[gnu::always_inline]] inline short TakeMessage(ClientRecord& client, std::uint8_t* out,
                                                short size) {
  const int length = client.ring.Read(out, size);
  NoteTaken(client);
  return static_cast<short>(length < 0 ? -kErrMessageTooLong : length);
}

// A read that finds no message ready at once: a pending error, nothing to
// read, or the wait of a blocking read. Apart from the common read, whose
// registers it would otherwise cost.
// It takes over the read's receive lock, and releases it.
[[gnu::noinline]] short ReadOrWait(ClientRecord& client, std::uint8_t* out, short size,
                                   short block) {
  RankedLock lock(client.receiveLock, std::adopt_lock);
  for (;;) {
    if (client.pendingError != 0) {
      // A dropped message spoils the order of the rest: all are discarded.
      const int error = client.pendingError;
      client.pendingError = 0;
      client.ring.Flush();
      NoteTaken(client);
      return static_cast<short>(-error);
    }
    if (!client.ring.Empty()) return TakeMessage(client, out, size);
    if (block == 0) return 0;
    // On the change count, not the condition variable: the lock comes back
    // uncontended, so the read after the wait releases it without a call into
    // the kernel. Its rank stays recorded meanwhile: the thread takes nothing
    // else while it waits.
    ++client.blockedReaders;
    while (client.ring.Empty() && client.pendingError == 0 && !client.disconnecting &&
           !client.statusChanged) {
      const std::uint32_t seen = client.receiveMoved.Load();
      lock.Native().unlock();
      client.receiveMoved.WaitWhile(seen);
      lock.Native().lock();
    }
    --client.blockedReaders;
    if (client.disconnecting) return -kErrClientDisconnected;
    if (client.statusChanged) {
      client.statusChanged = false;
      return -kErrHardwareStatusChange;
    }
  }
}

}  // namespace

short ConnectClient(plat::WindowHandle window, short deviceId, const char* protocol,
                    long receiveBufferSize, short appPacketizes) {
  if (protocol == nullptr) return kErrInvalidProtocol;
  ClientTable& table = Clients();
  // The slot comes first: a connect the table cannot take must not touch the
  // adapter at all.
  auto owned = std::make_unique<ClientRecord>();
  ClientRecord& client = *owned;
  const short id = table.Reserve(std::move(owned));
  if (id == kErrClientAreaFull) return id;
  short error = kErrNotEnoughMemory;
  try {
    error = OpenClient(client, window, deviceId, protocol, receiveBufferSize, appPacketizes);
  } catch (...) {
    // Memory, mostly; the slot must not stay reserved either way.
    error = kErrNotEnoughMemory;
  }
  if (error != kNoErrors) {
    table.Abandon(client);
    return error;
  }
  // The heartbeat watches a complete, connected client; when it cannot run,
  // the connect is undone as a disconnect would undo it. The connect's pin
  // keeps a racing disconnect from freeing the record before the heartbeat
  // has started (that disconnect then joins it).
  const bool started = !client.heartbeat || StartHeartbeat(client);
  table.Unpin(client);
  if (!started) {
    DisconnectClient(id);
    return kErrNotEnoughMemory;
  }
  return id;
}

short DisconnectClient(short clientId) {
  ClientRecord* client = Clients().BeginDisconnect(clientId);
  if (client == nullptr) {
    plat::Delay(kDisconnectPause);
    return kErrInvalidClientId;
  }
  client->receiveOn = false;
  {
    // Every reader of this client wakes and leaves with -148.
    RankedLock lock(client->receiveLock);
    client->NotifyReceive();
  }
  // Its blocked senders wake (148, or their message's status), its messages
  // not yet with the adapter are dropped, and the one that is ends without it.
  if (ClientContextPin ctx(*client); ctx) ctx->transmit.DetachClient(*client);
  // A claim of its own in progress gives up.
  WakeClaimWaits(*client);
  Clients().AwaitUnpinned(*client);
  StopHeartbeat(*client);
  // Its address and its share of the claim object go before the context.
  ReleaseClientClaim(*client);
  DropClientMailboxes(*client);
  plat::Delay(kDisconnectPause);
  Contexts().Release(client->context);
  Clients().Remove(*client);
  return kNoErrors;
}

short ReadClientMessage(short clientId, char* buffer, short size, short block) {
  ClientPin client(clientId);
  if (!client) return -kErrInvalidClientId;
  if (size > 0 && buffer == nullptr) return -kErrMessageTooLong;
  auto* out = reinterpret_cast<std::uint8_t*>(buffer);
  RankedLock lock(client->receiveLock);
  if (client->pendingError == 0 && !client->ring.Empty()) return TakeMessage(*client, out, size);
  lock.Release();
  return ReadOrWait(*client, out, size, block);
}

}  // namespace qbx::rp1210
