#include "mailbox_handlers.h"

#include <algorithm>
#include <utility>

#include "adapter_transport.h"
#include "mailbox_delivery.h"
#include "qbx/sim/mailbox.h"

namespace qbx::sim {

namespace {

// What a transmit mailbox sends: `length` bytes from the adapter buffer or from
// the data the load or the last update brought.
std::vector<std::uint8_t> Payload(EngineOps& ops, const MailboxSetup& s) {
  if (s.dataInBuffer && s.UsesBuffer()) {
    const auto& buffer = AdapterBuffer(ops);
    if (s.offset >= buffer.size()) return {};
    const std::size_t n = std::min<std::size_t>(s.length, buffer.size() - s.offset);
    const auto from = buffer.begin() + s.offset;
    return {from, from + static_cast<std::ptrdiff_t>(n)};
  }
  std::vector<std::uint8_t> payload = s.data;
  payload.resize(s.length, 0);
  return payload;
}

BusMessage MessageOf(EngineOps& ops, const MailboxSetup& s) {
  BusMessage m;
  m.network = NetworkOf(s.linkType);
  std::vector<std::uint8_t> payload = Payload(ops, s);
  switch (s.family) {
    case MailboxFamily::kCan:
    case MailboxFamily::kExtCan: {
      m.id = s.id;
      m.extended = s.extended;
      const bool transportKind = s.family == MailboxFamily::kCan
                                     ? (s.kind == 2 || s.kind == 4 || s.kind == 6)
                                     : (s.kind == 8 || s.kind == 9);
      if (transportKind && payload.size() > 8) {
        // Carried by the adapter's transport layer to the extra byte.
        m.transportKind = s.family == MailboxFamily::kCan ? (s.kind == 2 ? 2 : 4) : s.kind;
        m.destination = s.extraByte;
      } else if (payload.size() > 8) {
        payload.resize(8);  // one frame carries no more
      }
      break;
    }
    case MailboxFamily::kJ1708:
      // Priority, MID, first byte; the priority only decides arbitration.
      m.priority = s.j1708Id[0];
      payload.insert(payload.begin(), {s.j1708Id[1], s.j1708Id[2]});
      break;
    case MailboxFamily::kJ1850:
      m.id = s.id & 0xFFFFFF;
      break;
    case MailboxFamily::kLink1213:
      m.id = s.id;
      m.extended = s.extended;
      break;
  }
  m.data = std::move(payload);
  return m;
}

void SendLinkEvent(EngineOps& ops, std::uint8_t linkType, std::uint8_t code, std::uint8_t number) {
  ops.Send(kTypeCommand, 0x01, LinkEventData(linkType, code, number));
}

void TransmitStep(EngineOps& ops, int pool, std::uint8_t number, std::uint64_t serial,
                  qbx::plat::Millis due, int left);

// One round of transmissions: timing C of them (0 counts as one), timing B
// apart, the first timing A after its trigger.
void StartRound(Reply& reply, int pool, std::uint8_t number, std::uint64_t serial,
                std::uint32_t delay) {
  reply.After(delay, [pool, number, serial](EngineOps& o) {
    TransmitStep(o, pool, number, serial, o.Now(), 0);
  });
}

// `left` 0: the round begins and takes its count from the mailbox.
void TransmitStep(EngineOps& ops, int pool, std::uint8_t number, std::uint64_t serial,
                  qbx::plat::Millis due, int left) {
  MailboxSlot* slot = ops.State().mailboxes.Find(pool, true, number);
  if (slot == nullptr || slot->serial != serial || !slot->setup) return;  // unloaded meanwhile
  const MailboxSetup s = *slot->setup;
  if (left == 0) left = std::max<int>(s.timingC, 1);

  BusFaults& faults = ops.Faults();
  const bool injected = faults.failTransmissions > 0;
  if (injected) --faults.failTransmissions;
  if (injected || !LinkUp(ops, s.linkType)) {
    // A transmission that cannot go out ends its round with a data-link event
    // naming the mailbox.
    SendLinkEvent(ops, s.linkType, faults.failureEventCode, number);
    if (!s.Standing()) ReleaseTransmitMailbox(ops, pool, number);
    return;
  }

  BusMessage message = MessageOf(ops, s);
  if (s.family == MailboxFamily::kCan && message.transportKind != 0) {
    // A J1939 transport session; it reports when it ends.
    StartTransportTransmission(ops, pool, number, serial, s, std::move(message));
    return;
  }
  const BusMessage sent = ops.Bus().Transmit(VehicleBus::kAdapterSender, std::move(message));
  if (s.ReportsEachTransmission()) {
    ops.Send(kTypeCommand, 0x22, EncodeTransmitComplete(s.linkType, number, sent.timestamp));
  }
  if (left > 1) {
    const qbx::plat::Millis next = due + std::max<std::uint32_t>(s.timingB, 1);
    ops.At(next, [pool, number, serial, next, left](EngineOps& o) {
      TransmitStep(o, pool, number, serial, next, left - 1);
    });
    return;
  }
  if (!s.Standing()) ReleaseTransmitMailbox(ops, pool, number);
}

// --- command handlers ---

void LoadMailbox(EngineOps& ops, const Frame& c, Reply& r) {
  if (ShortCommand(c, 2, r)) return;
  const auto pool = MailboxPools::PoolOf(c.data[0]);
  if (!pool) {
    r.Nak(kNakUnknownLinkType);
    return;
  }
  const bool transmit = c.code == 0x43;
  MailboxSlot slot;
  slot.linkType = c.data[0];
  slot.load = c.data;
  slot.setup = ParseLoad(c.code, c.data);
  if (!slot.setup) ++ops.Counters().malformedLoads;
  slot.serial = ops.State().nextMailboxSerial++;
  const std::uint64_t serial = slot.serial;
  const auto number = ops.State().mailboxes.Allocate(*pool, transmit, std::move(slot));
  if (!number) {
    r.Nak(kNakNoMailbox);
    return;
  }
  r.ackData = {*number};
  const MailboxSlot* placed = ops.State().mailboxes.Find(*pool, transmit, *number);
  if (placed == nullptr || !placed->setup || !transmit) return;
  const MailboxSetup& s = *placed->setup;
  // A buffer mailbox whose data came with the load keeps it at its offset too.
  if (s.UsesBuffer() && !s.dataInBuffer) WriteAdapterBuffer(ops, s.offset, s.data);
  if (!s.Standing()) StartRound(r, *pool, *number, serial, s.timingA);
  if (s.Ext() && ops.Config().paceExtTransmitLoads) {
    // The time the driver allows: a tenth of a millisecond per frame byte
    // (checksum included) for Ext CAN, per data byte for 12/13.
    const std::size_t bytes = s.family == MailboxFamily::kExtCan ? c.data.size() + 5 : s.length;
    r.delay = static_cast<qbx::plat::Millis>(bytes / 10);
  }
}

// A transmit mailbox that goes away ends the transport session it may have.
void EndSession(EngineOps& ops, int pool, std::uint8_t number) {
  const MailboxSlot* slot = ops.State().mailboxes.Find(pool, true, number);
  if (slot != nullptr && slot->setup && slot->setup->family == MailboxFamily::kCan) {
    CancelTransportTransmission(ops, slot->setup->linkType, slot->serial);
  }
}

void UnloadMailbox(EngineOps& ops, const Frame& c, Reply& r) {
  if (ShortCommand(c, 2, r)) return;
  const auto pool = MailboxPools::PoolOf(c.data[0]);
  if (!pool) {
    r.Nak(kNakUnknownLinkType);
    return;
  }
  if (c.data[1] >= MailboxPools::kSize) {
    r.Nak(kNakOutOfRange);
    return;
  }
  // Unloading a free number is acknowledged too: the adapter frees one-shot
  // mailboxes by itself, and the driver may still unload them.
  const bool transmit = c.code == 0x07;
  if (transmit) EndSession(ops, *pool, c.data[1]);
  ops.State().mailboxes.Free(*pool, transmit, c.data[1]);
}

void UpdateMailbox(EngineOps& ops, const Frame& c, Reply& r) {
  if (ShortCommand(c, 2, r)) return;
  const auto pool = MailboxPools::PoolOf(c.data[0]);
  if (!pool) {
    r.Nak(kNakUnknownLinkType);
    return;
  }
  const bool transmit = c.code == 0x49;
  MailboxSlot* slot = ops.State().mailboxes.Find(*pool, transmit, c.data[1]);
  if (slot == nullptr || !slot->setup) {
    // Acknowledged and ignored: the driver may still hold a record of a
    // mailbox the adapter freed.
    ++ops.Counters().unknownMailboxCommands;
    return;
  }
  const auto update = ParseUpdate(c.code, c.data);
  if (!update) {
    r.Nak(kNakMalformed);
    return;
  }
  MailboxSetup& s = *slot->setup;
  ApplyUpdate(s, *update);
  if (!transmit) return;
  if (update->data && s.UsesBuffer()) WriteAdapterBuffer(ops, s.offset, *update->data);
  if (update->transmitNow) StartRound(r, *pool, c.data[1], slot->serial, s.timingA);
}

void EndQuery(EngineOps& ops, int pool, std::uint8_t number, std::uint64_t serial,
              std::uint64_t generation) {
  MailboxSlot* slot = ops.State().mailboxes.Find(pool, false, number);
  if (slot == nullptr || slot->serial != serial || slot->queryGeneration != generation) return;
  slot->queryPending = false;
  while (!slot->held.empty()) {
    ops.Send(kTypeCommand, 0x04, std::move(slot->held.front()));
    slot->held.pop_front();
  }
}

void QueryMailbox(EngineOps& ops, const Frame& c, Reply& r) {
  if (ShortCommand(c, 3, r)) return;
  const auto pool = MailboxPools::PoolOf(c.data[0]);
  if (!pool) {
    r.Nak(kNakUnknownLinkType);
    return;
  }
  const std::uint8_t number = c.data[1];
  MailboxSlot* slot = ops.State().mailboxes.Find(*pool, false, number);
  if (slot == nullptr || !slot->setup) {
    ++ops.Counters().unknownMailboxCommands;
    return;  // acknowledged; no answer comes
  }
  slot->queryPending = true;
  const std::uint64_t generation = ++slot->queryGeneration;
  const std::uint64_t serial = slot->serial;
  qbx::plat::Millis openFor = 0;
  if (slot->setup->family == MailboxFamily::kCan) {
    // The driver reads no answer for standard CAN and keeps its query open
    // until its response time-out: data frames wait that long.
    openFor = ops.Config().canQueryHold;
  } else {
    auto answer = EncodeQueryAnswer(*slot->setup, number, c.data[2], slot->last);
    if (AdapterFrameFits(ops.GetFraming(), answer.size())) {
      r.Answer(0x0C, std::move(answer));
    } else {
      ++ops.Counters().droppedMailboxFrames;
    }
  }
  r.After(openFor, [pool = *pool, number, serial, generation](EngineOps& o) {
    EndQuery(o, pool, number, serial, generation);
  });
}

}  // namespace

void AddMailboxHandlers(HandlerTable& t) {
  t[0x04] = QueryMailbox;
  t[0x06] = UnloadMailbox;
  t[0x07] = UnloadMailbox;
  t[0x42] = LoadMailbox;
  t[0x43] = LoadMailbox;
  t[0x48] = UpdateMailbox;
  t[0x49] = UpdateMailbox;
}

void DeliverFromBus(EngineOps& ops, const BusMessage& m) {
  if (TakeTransportFrame(ops, m)) return;
  // Whole J1939 messages do not travel on the bus: only the adapter's own
  // sessions hand them over (the Ext CAN kinds 8 and 9 still go whole).
  if (m.transportKind == 2 || m.transportKind == 4) return;
  OfferToMailboxes(ops, m);
}

void EndMailboxesForInit(EngineOps& ops, std::uint8_t linkType, std::uint8_t keepBits) {
  std::vector<int> pools;
  if (IsExtCanLinkType(linkType)) pools.push_back(NetworkOf(linkType));
  if (const auto pool = MailboxPools::PoolOf(linkType)) pools.push_back(*pool);
  for (int pool : pools) {
    if ((keepBits & 0x10) == 0) ops.State().mailboxes.ClearPool(pool, false);
    if ((keepBits & 0x20) == 0) {
      for (int n = 0; n < MailboxPools::kSize; ++n) {
        EndSession(ops, pool, static_cast<std::uint8_t>(n));
      }
      ops.State().mailboxes.ClearPool(pool, true);
    }
  }
}

}  // namespace qbx::sim
