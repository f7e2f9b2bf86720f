#include "heartbeat.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "address_claim.h"
#include "client_table.h"
#include "device_context.h"
#include "lock_rank.h"
#include "qbx/driver/status.h"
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
    client.NotifyReceive();
  }
  WakeClientSenders(client);
}

// The clients of the contexts, pinned for the duration of fn(client).
template <typename Fn>
void ForClientsOf(std::span<DeviceContext* const> contexts, Fn&& fn) {
  ClientTable& table = Clients();
  for (DeviceContext* ctx : contexts) {
    std::array<ClientRecord*, kClientSlots> clients{};
    const int count = table.PinClientsOf(ctx, clients);
    for (int i = 0; i < count; ++i) fn(*clients[i]);
    table.UnpinAll(std::span(clients.data(), static_cast<std::size_t>(count)));
  }
}

short RebuildContexts(std::span<DeviceContext* const> contexts) {
  ContextList& list = Contexts();
  // Each context whole before the next: its data link and standing mailboxes
  // first, which the receive mailboxes and claims need.
  for (DeviceContext* ctx : contexts) {
    ctx->transmit.AdapterLost();
    if (short e = list.RestartAdapterSide(*ctx); e != kNoErrors) return e;
    if (short e = ReloadReceiveMailboxes(*ctx); e != kNoErrors) return e;
    if (short e = ReclaimAddresses(*ctx); e != kNoErrors) return e;
  }
  return kNoErrors;
}

// A reading of the adapter's timer: its value and a PC time no earlier than
// the adapter took it.
struct Reading {
  std::uint32_t timer = 0;
  plat::Millis at = 0;
};

// Whether the adapter's timer, read as `now` no earlier than `askedAt`, was
// restarted since `then`: it went back, or it advanced less than the PC's
// clock did, beyond what the two clocks may drift apart. The advance is only
// known modulo 2^32 ms, so the one nearest the elapsed time counts (a timer
// that wrapped after 49 days is no restart).
bool TimerRestarted(const Reading& then, std::uint32_t now, plat::Millis askedAt) {
  constexpr std::int64_t kWrap = std::int64_t{1} << 32;
  const std::int64_t elapsed = std::max<plat::Millis>(askedAt - then.at, 0);
  std::int64_t advance = static_cast<std::uint32_t>(now - then.timer);
  const std::int64_t off = elapsed - advance + kWrap / 2;
  advance += (off >= 0 ? off / kWrap : -((kWrap - 1 - off) / kWrap)) * kWrap;
  if (advance < 0) return true;
  return advance + kRestartTolerance + elapsed / kRestartDriftShare < elapsed;
}

// What one heartbeat remembers between its questions to the adapter.
struct Watch {
  std::optional<Reading> last;
  // The line's rebuild count when `last` was read: after another rebuild
  // the timer is compared afresh.
  std::uint64_t seenRebuilds = 0;
  // When the first of the questions left unanswered since the last answer
  // was asked; empty while the adapter answers.
  std::optional<plat::Millis> unansweredSince;
};

struct TimerAnswer {
  std::int32_t status = 1;
  std::uint32_t value = 0;
  std::shared_ptr<AdapterLine> line;
  std::uint64_t rebuilds = 0;  // line->rebuilds before the question
  std::uint64_t stamp = 0;     // line->lastStamp before the question
  plat::Millis askedAt = 0;
  plat::Millis answeredAt = 0;
  // The question reached the driver: the line was open.
  bool reached = false;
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
  // Before the question: a message stamped after the timer was read must not
  // count against it.
  answer.stamp = answer.line->lastStamp.load();
  answer.askedAt = plat::Now();
  answer.status = ctx->Call("RequestTimerValue", [&](const SelectorEntries& e, std::uint16_t h) {
    answer.reached = true;
    return e.requestTimerValue(h, &answer.value);
  });
  if (answer.status != 0) answer.value = 0;
  answer.answeredAt = plat::Now();
  return answer;
}

// The timestamp of the message the adapter delivered last, as a reading of
// its timer; none when there is none or it is too old to tell anything.
std::optional<Reading> DeliveredReading(const TimerAnswer& answer) {
  if (answer.stamp == 0) return std::nullopt;
  // The delivery's tick is the low half of the PC's clock then.
  const auto tick = static_cast<std::uint32_t>(answer.stamp >> 32);
  const auto sinceDelivery = static_cast<std::uint32_t>(answer.askedAt) - tick;
  // A delivery so long ago says nothing the heartbeat's own readings do not.
  if (sinceDelivery > kStampHorizon) return std::nullopt;
  return Reading{static_cast<std::uint32_t>(answer.stamp),
                 answer.askedAt - static_cast<plat::Millis>(sinceDelivery)};
}

// The answer shows an adapter restarted since the last reading of this
// heartbeat or since the last message it delivered.
bool RestartSeen(const Watch& watch, const TimerAnswer& answer) {
  // Another heartbeat's rebuild since our last look: its values start again.
  if (answer.rebuilds != watch.seenRebuilds) return false;
  if (watch.last && TimerRestarted(*watch.last, answer.value, answer.askedAt)) return true;
  const std::optional<Reading> delivered = DeliveredReading(answer);
  return delivered && TimerRestarted(*delivered, answer.value, answer.askedAt);
}

// The adapter answers again after questions it left unanswered, and its timer
// ran on meanwhile: it was mute, not restarted, and still holds the data
// links, mailboxes and claims it held, so the client's fault ends without a
// rebuild (which would set them up anew and lose the traffic meanwhile).
// Not when nothing tells a restart apart, or when a rebuild of the line
// failed or happened since this heartbeat last looked: that one decides.
bool EndMuteFault(ClientRecord& client, const Watch& watch, const TimerAnswer& answer) {
  if (!watch.unansweredSince || !client.hardwareFault) return false;
  if (!watch.last && !DeliveredReading(answer)) return false;
  if (answer.rebuilds != watch.seenRebuilds || RestartSeen(watch, answer)) return false;
  AdapterLine& line = *answer.line;
  return Contexts().WithContextsOn(line, [&](std::span<DeviceContext* const>) {
    if (line.rebuildFailed || line.rebuilds.load() != watch.seenRebuilds) return false;
    client.hardwareFault = false;
    return true;
  });
}

// Rebuild under the client's send lock, so it never overlaps a send of the
// client; not obtained within the wait (a send in progress): 142.
short RebuildFor(ClientRecord& client, AdapterLine& line, std::uint64_t seenRebuilds, bool reopen) {
  const plat::Millis deadline = plat::DeadlineAfter(kRebuildSendWait);
  for (;;) {
    if (StopAsked(client)) return kErrHardwareNotResponding;
    const plat::Millis left = plat::Remaining(deadline);
    if (left == 0) return kErrHardwareNotResponding;
    SendLockHold send(client.sendLock, std::min(left, kSendWaitSlice));
    if (send) return RebuildAdapterContexts(line, seenRebuilds, reopen, client);
  }
}

// No answer on a link that may only be mute: the adapter is given time to
// answer again before the link is taken for dead.
bool StillMute(const Watch& watch, const TimerAnswer& answer) {
  return answer.reached && answer.status == driver::kNoAnswer &&
         answer.answeredAt - *watch.unansweredSince < kReopenAfter;
}

void Cycle(ClientRecord& client, Watch& watch) {
  const TimerAnswer answer = AskAdapter(client);
  if (!answer.line) return;
  if (answer.status != 0) {
    MarkFaulty(client);
    if (!watch.unansweredSince) watch.unansweredSince = answer.askedAt;
    if (StillMute(watch, answer)) return;
    // A link that does not answer may have died for good (a serial adapter
    // restarted behind a port the driver still holds, an unplugged one):
    // every such cycle opens the adapter again and sets its contexts up
    // anew, until that succeeds. A failed attempt leaves the clients faulty.
    if (RebuildFor(client, *answer.line, answer.rebuilds, true) == kNoErrors) {
      // A new open: its timer says nothing of the old one's.
      watch.last.reset();
      watch.unansweredSince.reset();
      watch.seenRebuilds = answer.line->rebuilds.load();
    }
    return;
  }
  const bool muteEnded = EndMuteFault(client, watch, answer);
  watch.unansweredSince.reset();
  if (!muteEnded && (client.hardwareFault || RestartSeen(watch, answer))) {
    const short result = RebuildFor(client, *answer.line, answer.rebuilds, false);
    // A failed rebuild left the client faulty; the next cycle tries again.
    if (result != kNoErrors && !StopAsked(client)) MarkFaulty(client);
    // Read after any restart: the reference for the next question.
    watch.last = Reading{answer.value, answer.answeredAt};
    watch.seenRebuilds = answer.line->rebuilds.load();
    return;
  }
  watch.last = Reading{answer.value, answer.answeredAt};
  watch.seenRebuilds = answer.rebuilds;
  client.lastActivity = plat::TickCount();
}

void RunHeartbeat(ClientRecord& client) {
  Watch watch;
  {
    const TimerAnswer first = AskAdapter(client);
    if (first.status == 0) watch.last = Reading{first.value, first.answeredAt};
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

short RebuildAdapterContexts(AdapterLine& line, std::uint64_t seenRebuilds, bool reopen,
                             ClientRecord& asking) {
  ContextList& list = Contexts();
  return list.WithContextsOn(line, [&](std::span<DeviceContext* const> contexts) -> short {
    // Heartbeats of several clients see one reset: the first rebuilds.
    // Its success covers the asking client too, even one its heartbeat
    // marked faulty after it, unless an attempt failed since.
    if (line.rebuilds.load() != seenRebuilds) {
      if (line.rebuildFailed) return kErrHardwareNotResponding;
      asking.hardwareFault = false;
      return kNoErrors;
    }
    short result = reopen ? list.ReopenAdapter(contexts) : kNoErrors;
    if (result == kNoErrors) result = RebuildContexts(contexts);
    line.rebuildFailed = result != kNoErrors;
    if (result == kNoErrors) {
      // What the adapter stamped before its restart says nothing now.
      line.lastStamp.store(0);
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

void NoteAdapterStamp(AdapterLine& line, std::uint32_t timestamp, std::uint32_t tick) {
  line.lastStamp.store(std::uint64_t{tick} << 32 | timestamp, std::memory_order_relaxed);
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

std::atomic<bool>& HeartbeatSwitch() {
  static std::atomic<bool> on{false};
  return on;
}

}  // namespace qbx::rp1210
