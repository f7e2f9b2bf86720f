/*
 * Connects the engine to the J1939 transport layers kept per channel in AdapterState. A transmit
 * mailbox's message enters a layer tagged with its load's serial; the tag comes back through
 * SendEnded and finds the mailbox to report on and, if one-shot, to free. Bus frames go to the
 * same layers, and the messages reassembled from them are offered to the receive mailboxes. The
 * layers reach the engine through AdapterHost, a short-lived object that holds just an engine
 * reference and a channel number. Which connections and broadcasts a channel takes is worked out
 * from the loaded mailboxes at each question, so no second record must be kept in step.
 */
#include "adapter_transport.h"

#include <utility>

#include "adapter_state.h"
#include "mailbox_delivery.h"
#include "qbx/platform/byte_order.h"
#include "qbx/sim/j1939_transport.h"

namespace qbx::sim {

namespace {

// J1939 sessions run on the standard CAN link type of a channel, which is
// also the channel's network number.
bool IsCanChannel(std::uint8_t network) {
  // Both tests are needed: the first admits standard CAN link types, so 8 fails there, and the
  // second rejects a standard type whose network number is not its own.
  return IsCanLinkType(network) && NetworkOf(network) == network;
}

// A receive mailbox of the channel's transport kinds that the adapter serves
// while the channel is in transport mode.
template <typename Pred>
bool HasTransportMailbox(EngineOps& ops, std::uint8_t network, Pred pred) {
  // Disabling a link leaves its mailboxes loaded, so a matching slot alone does not prove that the
  // channel is being served.
  if (!LinkUp(ops, network) || !InTransportMode(ops, network)) return false;
  const auto pool = MailboxPools::PoolOf(network);
  if (!pool) return false;
  for (int n = 0; n < MailboxPools::kSize; ++n) {
    const MailboxSlot* slot =
        ops.State().mailboxes.Find(*pool, false, static_cast<std::uint8_t>(n));
    // A load too short to read has no setup, and a pool may serve several link types, so both are
    // checked before pred sees the setup.
    if (slot != nullptr && slot->setup && slot->setup->linkType == network &&
        slot->setup->family == MailboxFamily::kCan && pred(*slot->setup)) {
      return true;
    }
  }
  return false;
}

// The transmit mailbox a session was started for, by its load's serial.
MailboxSlot* SessionMailbox(EngineOps& ops, std::uint8_t network, std::uint64_t serial, int& pool,
                            std::uint8_t& number) {
  const auto p = MailboxPools::PoolOf(network);
  if (!p) return nullptr;
  for (int n = 0; n < MailboxPools::kSize; ++n) {
    MailboxSlot* slot = ops.State().mailboxes.Find(*p, true, static_cast<std::uint8_t>(n));
    // Numbers are used again after a free, but serials are unique per load. Matching the serial
    // keeps the late end of a session from touching a newer load under the same number. The pool
    // and number outputs are written only on a match.
    if (slot != nullptr && slot->serial == serial) {
      pool = *p;
      number = static_cast<std::uint8_t>(n);
      return slot;
    }
  }
  return nullptr;
}

void ReportFailure(EngineOps& ops, std::uint8_t linkType, std::uint8_t number, std::uint8_t code,
                   std::uint8_t reason) {
  std::vector<std::uint8_t> data = LinkEventData(linkType, code, number);
  data.push_back(reason);
  ops.Send(kTypeCommand, 0x01, std::move(data));
}

void EndTransmission(EngineOps& ops, std::uint8_t network, std::uint64_t serial,
                     j1939::SendResult result) {
  int pool = 0;
  std::uint8_t number = 0;
  MailboxSlot* slot = SessionMailbox(ops, network, serial, pool, number);
  if (slot == nullptr || !slot->setup) return;  // unloaded meanwhile
  // Copied so that the reports and the Standing test below do not depend on the slot staying in
  // place.
  const MailboxSetup s = *slot->setup;
  if (result.outcome == j1939::SendOutcome::kDone) {
    if (s.ReportsEachTransmission()) {
      ops.Send(kTypeCommand, 0x22,
               EncodeTransmitComplete(s.linkType, number, ops.State().timer.Value(ops.Now())));
    }
  } else {
    const std::uint8_t code = result.outcome == j1939::SendOutcome::kTimedOut
                                  ? kLinkEventTransportTimedOut
                                  : kLinkEventTransportAborted;
    ReportFailure(ops, s.linkType, number, code, result.reason);
  }
  // The release follows the report, which still names this mailbox number.
  if (!s.Standing()) ReleaseTransmitMailbox(ops, pool, number);
}

class AdapterHost final : public j1939::Transport::Host {
 public:
  AdapterHost(EngineOps& ops, std::uint8_t network) : ops_(ops), network_(network) {}

  qbx::plat::Millis Now() override { return ops_.Now(); }
  void Transmit(BusMessage frame) override {
    frame.network = network_;
    ops_.Bus().Transmit(VehicleBus::kAdapterSender, std::move(frame));
  }
  void At(qbx::plat::Millis due, std::function<void(j1939::Transport::Host&)> work) override {
    // The host that schedules work can be a local of a call that has long returned when the work
    // runs. So the channel number is captured by value, and a new host is built on the engine
    // reference supplied at that time.
    ops_.At(due, [network = network_, work = std::move(work)](EngineOps& o) {
      AdapterHost host(o, network);
      work(host);
    });
  }
  bool AnswersConnectionsTo(std::uint8_t address) override {
    // An address is answered only while a receive mailbox of kind 4 or 6 carries it in its extra
    // byte.
    return HasTransportMailbox(ops_, network_, [address](const MailboxSetup& s) {
      return (s.kind == 4 || s.kind == 6) && s.extraByte == address;
    });
  }
  bool TakesBroadcasts() override {
    return HasTransportMailbox(ops_, network_, [](const MailboxSetup& s) { return s.kind == 2; });
  }
  void Reassembled(BusMessage whole) override { OfferToMailboxes(ops_, whole); }
  void SendEnded(std::uint64_t tag, j1939::SendResult result) override {
    EndTransmission(ops_, network_, tag, result);
  }
  j1939::TransportTiming Timing() override {
    j1939::TransportTiming timing = ops_.Config().transportTiming;
    const auto& links = ops_.State().dataLinks;
    const auto it = links.find(network_);
    // Bytes 18 and 19 are read below, so a record under 20 bytes is passed over as a whole and the
    // configured timing stands.
    if (it == links.end() || it->second.transportConfig.size() < 20) return timing;
    // The record as the driver sends it: nine 16-bit values, bytes A and B.
    const std::vector<std::uint8_t>& record = it->second.transportConfig;
    // Fast transport: BAM packets at the J1939 minimum gap, or at value 2 (ms,
    // as the driver passes it on) when one is given; kept within 50-200 ms.
    const int gapMs = plat::Le16(record.data() + 2);  // value 2
    timing.bamGap = static_cast<qbx::plat::Millis>(gapMs != 0 ? gapMs : 50);
    // Zero keeps the configured value: a record ending in 16, 0 sets the window to 16 and leaves
    // maxPerCts alone.
    if (record[18] != 0) timing.window = record[18];
    if (record[19] != 0) timing.maxPerCts = record[19];
    return timing;
  }
  j1939::TransportFaults Faults() override { return ops_.Config().transportFaults; }

 private:
  EngineOps& ops_;
  std::uint8_t network_;
};

}  // namespace

void StartTransportTransmission(EngineOps& ops, int pool, std::uint8_t number, std::uint64_t serial,
                                const MailboxSetup& setup, BusMessage message) {
  const std::uint8_t network = message.network;
  // Kind 2 goes to the global address whatever destination the message carries. The data is moved
  // out here, so message.data must not be read afterwards.
  j1939::TransportMessage sent{
      .priority = j1939::PriorityOf(message.id),
      .pgn = j1939::PgnOf(message.id),
      .source = j1939::SourceOf(message.id),
      .destination = message.transportKind == 2 ? j1939::kGlobal : message.destination,
      .data = std::move(message.data)};
  AdapterHost host(ops, network);
  // The channel test comes first so that operator[] cannot create a layer for a network that is no
  // CAN channel. Once Send accepts the message, the report and release are left to
  // EndTransmission.
  if (IsCanChannel(network) &&
      ops.State().transports[network].Send(host, std::move(sent), serial)) {
    return;
  }
  // This source already sends to that destination: J1939-21 allows one
  // session per pair.
  ReportFailure(ops, setup.linkType, number, kLinkEventTransportAborted, j1939::kAbortBusy);
  if (!setup.Standing()) ReleaseTransmitMailbox(ops, pool, number);
}

void CancelTransportTransmission(EngineOps& ops, std::uint8_t linkType, std::uint64_t serial) {
  const std::uint8_t network = NetworkOf(linkType);
  auto& transports = ops.State().transports;
  // Looking up with find keeps a cancel from creating a layer on a channel that never used one.
  const auto it = transports.find(network);
  if (it == transports.end()) return;
  AdapterHost host(ops, network);
  it->second.Cancel(host, serial);
}

bool TakeTransportFrame(EngineOps& ops, const BusMessage& frame) {
  // A false result leaves the frame to the caller; only plain extended frames on a CAN channel get
  // as far as a layer.
  if (!frame.extended || frame.transportKind != 0 || !IsCanChannel(frame.network)) return false;
  if (!LinkUp(ops, frame.network)) return false;
  AdapterHost host(ops, frame.network);
  return ops.State().transports[frame.network].Receive(host, frame);
}

}  // namespace qbx::sim
