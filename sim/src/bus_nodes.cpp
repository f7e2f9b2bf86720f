/*
 * Simulates participants of the vehicle bus: senders that repeat a configured message, a responder
 * to J1939 requests and a recorder of what passes. The senders keep themselves going through the
 * bus timers, each firing transmitting and then booking the next. The responder and the recorder
 * act on messages handed to Receive, and a mutex guards what they keep for readers on other
 * threads.
 */
#include "qbx/sim/bus_nodes.h"

#include <utility>

namespace qbx::sim {

namespace {

// Up to 8 bytes make a plain frame. With 9, the transport kind is 2 for the global address and 4
// for a single one. The size has to be read before the data is moved out.
BusMessage J1939Message(std::uint8_t priority, std::uint32_t pgn, std::uint8_t source,
                        std::uint8_t destination, std::vector<std::uint8_t> data) {
  BusMessage m;
  m.id = j1939::Identifier(priority, pgn, source, destination);
  m.extended = true;
  if (data.size() > 8) {
    // Too long for one frame: the transport protocol carries it, broadcast to
    // all or in connection mode to one address.
    m.transportKind = destination == j1939::kGlobal ? 2 : 4;
    m.destination = destination;
  }
  m.data = std::move(data);
  return m;
}

// A negative first delay means one full period: at time 1000 with period 100, -1 gives 1100 and 0
// gives 1000.
qbx::plat::Millis FirstDue(BusContext& bus, qbx::plat::Millis firstDelay,
                           qbx::plat::Millis period) {
  return bus.Now() + (firstDelay >= 0 ? firstDelay : period);
}

}  // namespace

// Each firing schedules the next from its own due time, so a late wake-up
// does not make the period drift.
void PeriodicJ1939Node::Start(BusContext& bus) {
  // Without a positive period nothing is sent, not even once; Fire would otherwise book itself for
  // the same moment again and again.
  if (config_.period <= 0) return;
  const qbx::plat::Millis due = FirstDue(bus, config_.firstDelay, config_.period);
  bus.At(due, [this, due](BusContext& b) { Fire(b, due); });
}

// Due at 1000 with period 100 but run at 1007, it books 1100, not 1107. The timer holds a bare
// pointer to the node, so the node must outlive it.
void PeriodicJ1939Node::Fire(BusContext& bus, qbx::plat::Millis due) {
  bus.Transmit(J1939Message(config_.priority, config_.pgn, config_.source, config_.destination,
                            config_.data));
  const qbx::plat::Millis next = due + config_.period;
  bus.At(next, [this, next](BusContext& b) { Fire(b, next); });
}

// Takes only single-frame requests addressed to this node or to all. They are counted even when no
// answer follows.
void J1939Responder::Receive(BusContext& bus, const BusMessage& message) {
  if (!message.extended || message.transportKind != 0) return;
  if (j1939::PgnOf(message.id) != j1939::kRequestPgn || message.data.size() < 3) return;
  const std::uint8_t to = j1939::DestinationOf(message.id);
  if (to != config_.source && to != j1939::kGlobal) return;
  {
    std::lock_guard lk(m_);
    ++requests_;
  }
  const std::uint8_t requester = j1939::SourceOf(message.id);
  // The PGN comes low byte first: EB FE 00 reads as 0x00FEEB.
  const std::uint32_t pgn = message.data[0] | (message.data[1] << 8) |
                            (static_cast<std::uint32_t>(message.data[2]) << 16);
  const bool global = to == j1939::kGlobal;

  BusMessage answer;
  auto held = config_.groups.find(pgn);
  if (held != config_.groups.end()) {
    // A request to all is answered to all, a direct one to the requester alone, which also decides
    // the transport kind of a long answer.
    answer = J1939Message(config_.priority, pgn, config_.source,
                          global ? j1939::kGlobal : requester, held->second);
  } else if (!global && config_.nackUnknown) {
    // Control byte 1 = NACK, group function, reserved, the requester's address,
    // then the PGN asked for.
    answer = J1939Message(
        config_.priority, j1939::kAcknowledgementPgn, config_.source, j1939::kGlobal,
        {0x01, 0xFF, 0xFF, 0xFF, requester, message.data[0], message.data[1], message.data[2]});
  } else {
    return;  // a global request for something it lacks goes unanswered
  }
  // The timer keeps its own copy of the answer, as the local one is gone when it fires.
  bus.After(config_.answerDelay, [answer](BusContext& b) { b.Transmit(answer); });
}

int J1939Responder::RequestsSeen() const {
  std::lock_guard lk(m_);
  return requests_;
}

void PeriodicJ1708Node::Start(BusContext& bus) {
  if (config_.period <= 0) return;
  const qbx::plat::Millis due = FirstDue(bus, config_.firstDelay, config_.period);
  bus.At(due, [this, due](BusContext& b) { Fire(b, due); });
}

void PeriodicJ1708Node::Fire(BusContext& bus, qbx::plat::Millis due) {
  BusMessage m;
  m.priority = config_.priority;
  // The MID leads the data as its first byte, with the configured bytes after it.
  m.data.push_back(config_.mid);
  m.data.insert(m.data.end(), config_.data.begin(), config_.data.end());
  bus.Transmit(std::move(m));
  const qbx::plat::Millis next = due + config_.period;
  bus.At(next, [this, next](BusContext& b) { Fire(b, next); });
}

void RecordingNode::Receive(BusContext&, const BusMessage& message) {
  std::lock_guard lk(m_);
  messages_.push_back(message);
}

// Returns a copy, so the caller can go through it while the bus adds more.
std::vector<BusMessage> RecordingNode::Messages() const {
  std::lock_guard lk(m_);
  return messages_;
}

std::size_t RecordingNode::Count() const {
  std::lock_guard lk(m_);
  return messages_.size();
}

void RecordingNode::Clear() {
  std::lock_guard lk(m_);
  messages_.clear();
}

}  // namespace qbx::sim
