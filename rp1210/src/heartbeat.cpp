#include "heartbeat.h"

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <system_error>

#include "address_claim.h"
#include "client_table.h"
#include "device_context.h"
#include "library_state.h"
#include "lock_rank.h"
#include "qbx/rp1210/rp1210_api.h"
#include "transmit_path.h"

namespace qbx::rp1210 {

namespace {

// The send lock is waited for in slices, so a disconnect never waits out the
// whole wait.
constexpr plat::Millis kSendWaitSlice = 50;

bool StopAsked(ClientRecord& client) {
  RankedLock lock(client.receiveLock);
  return client.heartbeatStop || client.disconnecting;
}

// One cycle's pause; false when the thread is to end.
bool AwaitNextCycle(ClientRecord& client) {
  RankedLock lock(client.receiveLock);
  plat::CurrentClock().WaitUntil(client.heartbeatWake, lock.Native(),
                                 plat::DeadlineAfter(kHeartbeatCycle),
                                 [&] { return client.heartbeatStop || client.disconnecting; });
  return !(client.heartbeatStop || client.disconnecting);
}

// The client becomes faulty: sends, commands and status queries answer 142,
// a send waiting for its message's end answers 142 now, and a read waiting
// now (or the next one that would wait) answers -162 once.
void MarkFaulty(ClientRecord& client) {
  if (client.hardwareFault.exchange(true)) return;
  {
    RankedLock lock(client.receiveLock);
    client.statusChanged = true;
    client.receiveChanged.notify_all();
  }
  WakeClientSenders(client);
}

// The clients of the contexts, pinned for the duration of fn(client).
template <typename Fn>
void ForClientsOf(std::span<DeviceContext* const> contexts, Fn&& fn) {
  ClientTable& table = Library().clients;
  for (DeviceContext* ctx : contexts) {
    std::array<ClientRecord*, kClientSlots> clients{};
    const int count = table.PinClientsOf(ctx, clients);
    for (int i = 0; i < count; ++i) fn(*clients[i]);
    table.UnpinAll(std::span(clients.data(), static_cast<std::size_t>(count)));
  }
}

short RebuildContexts(std::span<DeviceContext* const> contexts) {
  ContextList& list = Library().contexts;
  // Each context whole before the next: its data link and standing mailboxes
  // first, which the receive mailboxes and claims need.
  for (DeviceContext* ctx : contexts) {
    if (short e = list.RestartAdapterSide(*ctx); e != kNoErrors) return e;
    if (short e = ReloadReceiveMailboxes(*ctx); e != kNoErrors) return e;
    if (short e = ReclaimAddresses(*ctx); e != kNoErrors) return e;
  }
  return kNoErrors;
}

// What one heartbeat remembers between its questions to the adapter.
struct Watch {
  std::uint32_t lastTimer = 0;
  // The line's rebuild count when lastTimer was read: after another rebuild
  // the timer is compared afresh.
  std::uint64_t seenRebuilds = 0;
};

struct TimerAnswer {
  std::int32_t status = 1;
  std::uint32_t value = 0;
  std::shared_ptr<AdapterLine> line;
  std::uint64_t rebuilds = 0;  // line->rebuilds before the question
};

TimerAnswer AskAdapter(ClientRecord& client) {
  TimerAnswer answer;
  // A pin, not the send lock: the question must not hold up the client's
  // sends. The pin is gone before any rebuild takes the context list's lock,
  // whose holder may be waiting for pins to drain.
  ClientContextPin ctx(client);
  // A client between two contexts (a rebuild of its own) is asked next cycle.
  if (!ctx) return answer;
  answer.line = ctx->adapter;
  answer.rebuilds = answer.line->rebuilds.load();
  answer.status = QueryAdapterTimer(*ctx, answer.value);
  return answer;
}

// Rebuild under the client's send lock, so it never overlaps a send of the
// client; not obtained within the wait (a send in progress): 142.
short RebuildFor(ClientRecord& client, AdapterLine& line, std::uint64_t seenRebuilds) {
  const plat::Millis deadline = plat::DeadlineAfter(kRebuildSendWait);
  for (;;) {
    if (StopAsked(client)) return kErrHardwareNotResponding;
    const plat::Millis left = plat::Remaining(deadline);
    if (left == 0) return kErrHardwareNotResponding;
    SendLockHold send(client.sendLock, std::min(left, kSendWaitSlice));
    if (send) return RebuildAdapterContexts(line, seenRebuilds);
  }
}

void Cycle(ClientRecord& client, Watch& watch) {
  const TimerAnswer answer = AskAdapter(client);
  if (!answer.line) return;
  if (answer.status != 0) {
    MarkFaulty(client);
    return;
  }
  // Another heartbeat's rebuild since our last look: its values start again.
  const bool rebuiltMeanwhile = answer.rebuilds != watch.seenRebuilds;
  // A timer that wraps after 49 days also counts as a reset: one rebuild more.
  const bool reset = !rebuiltMeanwhile && answer.value < watch.lastTimer;
  if (client.hardwareFault || reset) {
    const short result = RebuildFor(client, *answer.line, answer.rebuilds);
    // A failed rebuild left the client faulty; the next cycle tries again.
    if (result != kNoErrors && !StopAsked(client)) MarkFaulty(client);
    watch.lastTimer = answer.value;
    watch.seenRebuilds = answer.line->rebuilds.load();
    return;
  }
  watch.lastTimer = answer.value;
  watch.seenRebuilds = answer.rebuilds;
  client.lastActivity = plat::TickCount();
}

void RunHeartbeat(ClientRecord& client) {
  Watch watch;
  {
    const TimerAnswer first = AskAdapter(client);
    if (first.status == 0) watch.lastTimer = first.value;
    watch.seenRebuilds = first.rebuilds;
  }
  while (AwaitNextCycle(client)) {
    // Activity first, then the tick count: a delivery in between must not
    // look like one in the future.
    const std::uint32_t last = client.lastActivity;
    const std::uint32_t quiet = plat::TickCount() - last;
    if (!client.hardwareFault && quiet <= kHeartbeatQuiet) continue;
    Cycle(client, watch);
  }
}

}  // namespace

bool StartHeartbeat(ClientRecord& client) {
  try {
    client.heartbeatThread = std::thread([&client] {
      try {
        RunHeartbeat(client);
      } catch (...) {
        // Memory, mostly: the client goes on without its heartbeat.
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

void StopHeartbeat(ClientRecord& client) {
  if (!client.heartbeatThread.joinable()) return;
  {
    RankedLock lock(client.receiveLock);
    client.heartbeatStop = true;
    client.heartbeatWake.notify_all();
  }
  client.heartbeatThread.join();
}

std::int32_t QueryAdapterTimer(DeviceContext& ctx, std::uint32_t& value) {
  value = 0;
  return ctx.Call("RequestTimerValue", [&](const SelectorEntries& e, std::uint16_t h) {
    return e.requestTimerValue(h, &value);
  });
}

short RebuildAdapterContexts(AdapterLine& line, std::uint64_t seenRebuilds) {
  return Library().contexts.WithContextsOn(
      line, [&](std::span<DeviceContext* const> contexts) -> short {
        // Heartbeats of several clients see one reset: the first rebuilds.
        if (line.rebuilds.load() != seenRebuilds) return kNoErrors;
        const short result = RebuildContexts(contexts);
        if (result == kNoErrors) {
          line.rebuilds.fetch_add(1);
          ForClientsOf(contexts, [](ClientRecord& c) { c.hardwareFault = false; });
        } else {
          // Every heartbeat of these contexts tries again, so the rebuild does
          // not hang on the one client that found the reset. Clients without
          // a heartbeat never see a fault.
          ForClientsOf(contexts, [](ClientRecord& c) {
            if (c.heartbeat) MarkFaulty(c);
          });
        }
        return result;
      });
}

short ReloadReceiveMailboxes(DeviceContext& ctx) {
  return ctx.receiveMailboxes.LoadAgain(ctx);
}

// The Request and Address Claimed mailboxes and the transport mailboxes of
// the held addresses are in the context's receive-mailbox list, which
// ReloadReceiveMailboxes loaded again: what is left is telling the bus.
short ReclaimAddresses(DeviceContext& ctx) {
  return AnnounceHeldAddresses(ctx);
}

}  // namespace qbx::rp1210
