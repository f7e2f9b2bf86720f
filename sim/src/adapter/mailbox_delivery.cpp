#include "mailbox_delivery.h"

#include <algorithm>
#include <utility>

#include "qbx/sim/mailbox.h"

namespace qbx::sim {

namespace {

// Frames held back for a mailbox while its query is open; a burst beyond this
// loses its oldest frames, as a small receive queue would.
constexpr std::size_t kHeldFramesLimit = 64;

// Mailbox-data frames go out at once, or wait while the mailbox's query is open.
void SendMailboxFrame(EngineOps& ops, MailboxSlot& slot, std::vector<std::uint8_t> data) {
  if (!AdapterFrameFits(ops.GetFraming(), data.size())) {
    ++ops.Counters().droppedMailboxFrames;
    return;
  }
  if (!slot.queryPending) {
    ops.Send(kTypeCommand, 0x04, std::move(data));
    return;
  }
  if (slot.held.size() >= kHeldFramesLimit) {
    slot.held.pop_front();
    ++ops.Counters().droppedMailboxFrames;
  }
  slot.held.push_back(std::move(data));
}

bool IdentifierMatches(const MailboxSetup& s, const BusMessage& m) {
  switch (s.family) {
    case MailboxFamily::kCan:
    case MailboxFamily::kExtCan:
      return m.extended == s.extended && ((m.id ^ s.id) & s.mask) == 0;
    case MailboxFamily::kJ1850:
    case MailboxFamily::kLink1213:
      return ((m.id ^ s.id) & s.mask) == 0;
    case MailboxFamily::kJ1708: {
      if (m.data.empty()) return false;
      const std::uint8_t mid = m.data[0];
      const std::uint8_t first = m.data.size() > 1 ? m.data[1] : 0;
      return ((mid ^ s.j1708Id[0]) & s.j1708Mask[0]) == 0 &&
             ((first ^ s.j1708Id[1]) & s.j1708Mask[1]) == 0;
    }
  }
  return false;
}

bool Accepts(const MailboxSetup& s, const BusMessage& m) {
  if (m.transportKind == 0) {
    if (!s.SingleFrame()) return false;
  } else if (s.family == MailboxFamily::kCan) {
    const bool kindFits =
        m.transportKind == 2
            ? s.kind == 2
            : m.transportKind == 4 && (s.kind == 4 || s.kind == 6) && s.extraByte == m.destination;
    if (!kindFits) return false;
  } else if (s.family == MailboxFamily::kExtCan) {
    if (s.kind != m.transportKind) return false;
  } else {
    return false;
  }
  return IdentifierMatches(s, m);
}

void Take(EngineOps& ops, MailboxSlot& slot, std::uint8_t number, const BusMessage& m) {
  const MailboxSetup& s = *slot.setup;
  MailboxMessage taken;
  taken.timestamp = m.timestamp;
  taken.id = m.id;
  taken.extended = m.extended;
  if (s.family == MailboxFamily::kJ1708) {
    // The identifier is the MID and the byte after it; the data the rest.
    taken.j1708Id = {m.data.empty() ? std::uint8_t{0} : m.data[0],
                     m.data.size() > 1 ? m.data[1] : std::uint8_t{0}};
    if (m.data.size() > 2) taken.data.assign(m.data.begin() + 2, m.data.end());
  } else {
    taken.data = m.data;
  }
  // No more than the mailbox was loaded for, nor than the driver's record holds.
  const std::size_t area = s.Ext() ? kExtDataArea : kStandardDataArea;
  taken.data.resize(std::min<std::size_t>({taken.data.size(), s.length, area}));
  if (s.UsesBuffer()) WriteAdapterBuffer(ops, s.offset, taken.data);
  slot.last = taken;
  if (s.Delivers()) SendMailboxFrame(ops, slot, EncodeMailboxData(s, number, taken));
}

}  // namespace

void OfferToMailboxes(EngineOps& ops, const BusMessage& m) {
  const bool every = ops.Faults().deliverToEveryMatch;
  for (const std::uint8_t linkType : LinkTypesOn(m.network)) {
    if (!LinkUp(ops, linkType)) continue;
    // Only a link in transport mode reassembles transport messages.
    if (m.transportKind != 0 && !InTransportMode(ops, linkType)) continue;
    const auto pool = MailboxPools::PoolOf(linkType);
    if (!pool) continue;
    for (int n = 0; n < MailboxPools::kSize; ++n) {
      const auto number = static_cast<std::uint8_t>(n);
      MailboxSlot* slot = ops.State().mailboxes.Find(*pool, false, number);
      if (slot == nullptr || !slot->setup || slot->setup->linkType != linkType) continue;
      if (!Accepts(*slot->setup, m)) continue;
      Take(ops, *slot, number, m);
      if (!every) break;
    }
  }
}

bool LinkUp(EngineOps& ops, std::uint8_t linkType) {
  if (!ops.Config().busNeedsInitialisedLink) return true;
  const auto& links = ops.State().dataLinks;
  auto it = links.find(linkType);
  return it != links.end() && it->second.Up();
}

bool InTransportMode(EngineOps& ops, std::uint8_t linkType) {
  const auto& links = ops.State().dataLinks;
  auto it = links.find(linkType);
  return it != links.end() && it->second.transportMode;
}

void ReleaseTransmitMailbox(EngineOps& ops, int pool, std::uint8_t number) {
  MailboxSlot* slot = ops.State().mailboxes.Find(pool, true, number);
  if (slot == nullptr) return;
  const std::uint8_t linkType = slot->setup ? slot->setup->linkType : slot->linkType;
  const bool report = slot->setup && slot->setup->ReportsRelease();
  ops.State().mailboxes.Free(pool, true, number);
  if (report) ops.Send(kTypeCommand, 0x21, {linkType, number});
}

std::vector<std::uint8_t> LinkEventData(std::uint8_t linkType, std::uint8_t eventCode,
                                        std::optional<std::uint8_t> mailbox) {
  const auto family = MailboxFamilyOf(linkType);
  if (family && IsExtFamily(*family)) {
    // The driver names an Ext record only when the frame holds more than 7
    // bytes, a count that differs by transport; four data bytes pass on both.
    if (!mailbox) return {linkType, eventCode};
    return {linkType, eventCode, *mailbox, 0x00};
  }
  return {linkType, eventCode, mailbox.value_or(0)};
}

}  // namespace qbx::sim
