/*
 * Gives the simulated bus nodes that send on a schedule, answer requests or record traffic. J1939
 * messages of more than 8 bytes go through NodeTransport, which lends the session layer a
 * short-lived Host around the current BusContext and hands the results back through callbacks.
 * Periodic sending is a chain of At calls, each booking the next from its own due time. Start
 * restarts the transport where there is one and books the first firing of a node that sends.
 * Values read through the const getters are kept under m_.
 */
#include "qbx/sim/bus_nodes.h"

#include <utility>

namespace qbx::sim {

namespace {

BusMessage J1939Frame(std::uint8_t priority, std::uint32_t pgn, std::uint8_t source,
                      std::uint8_t destination, std::vector<std::uint8_t> data) {
  BusMessage m;
  m.id = j1939::Identifier(priority, pgn, source, destination);
  m.extended = true;
  m.data = std::move(data);
  return m;
}

j1939::TransportTiming SenderTiming(qbx::plat::Millis bamGap) {
  j1939::TransportTiming timing;
  timing.bamGap = bamGap;
  return timing;
}

qbx::plat::Millis FirstDue(BusContext& bus, qbx::plat::Millis firstDelay,
                           qbx::plat::Millis period) {
  // A negative firstDelay stands for one whole period: with period 100, a delay of -1 gives now +
  // 100 and a delay of 0 gives now.
  return bus.Now() + (firstDelay >= 0 ? firstDelay : period);
}

}  // namespace

// Adapts a BusContext to what the session layer needs. One is built on the stack for each call
// into the layer and each run of scheduled work, so nothing may keep a reference to it afterwards.
class NodeTransport::Host final : public j1939::Transport::Host {
 public:
  Host(BusContext& bus, NodeTransport& owner) : bus_(bus), owner_(owner) {}
  qbx::plat::Millis Now() override { return bus_.Now(); }
  void Transmit(BusMessage frame) override { bus_.Transmit(std::move(frame)); }
  // The node's schedule drops this work when the node is detached or
  // restarted, so the owner is still there when it runs.
  void At(qbx::plat::Millis due, std::function<void(j1939::Transport::Host&)> work) override {
    // The work runs after this Host has gone, so the lambda takes the owner instead of this and
    // builds a fresh Host around the context it is given.
    NodeTransport* owner = &owner_;
    bus_.At(due, [owner, work = std::move(work)](BusContext& b) {
      Host host(b, *owner);
      work(host);
    });
  }
  bool AnswersConnectionsTo(std::uint8_t address) override {
    // Without a configured address no connection is answered. The sending nodes here set none, so
    // an RTS to them is not taken up.
    return owner_.settings_.address && *owner_.settings_.address == address;
  }
  bool TakesBroadcasts() override { return owner_.settings_.takesBroadcasts; }
  void Reassembled(BusMessage whole) override {
    if (owner_.onReassembled) owner_.onReassembled(bus_, std::move(whole));
  }
  void SendEnded(std::uint64_t tag, j1939::SendResult result) override {
    if (owner_.onSendEnded) owner_.onSendEnded(bus_, tag, result);
  }
  j1939::TransportTiming Timing() override { return owner_.settings_.timing; }
  j1939::TransportFaults Faults() override { return owner_.settings_.faults; }

 private:
  BusContext& bus_;
  NodeTransport& owner_;
};

// False means that nothing was started: the data was empty or too long, or a session from the same
// source to the same destination is still running. No onSendEnded follows in that case.
bool NodeTransport::Send(BusContext& bus, j1939::TransportMessage message, std::uint64_t tag) {
  Host host(bus, *this);
  return layer_.Send(host, std::move(message), tag);
}

bool NodeTransport::Receive(BusContext& bus, const BusMessage& frame) {
  Host host(bus, *this);
  return layer_.Receive(host, frame);
}

// Each firing schedules the next from its own due time, so a late wake-up
// does not make the period drift.
PeriodicJ1939Node::PeriodicJ1939Node(Config config)
    : config_(std::move(config)),
      transport_(NodeTransport::Settings{.timing = SenderTiming(config_.bamGap),
                                         .faults = config_.faults}) {
  transport_.onSendEnded = [this](BusContext&, std::uint64_t, j1939::SendResult result) {
    std::lock_guard lk(m_);
    ++ended_[result.outcome];
  };
}

void PeriodicJ1939Node::Start(BusContext& bus) {
  // fired_ is left alone, so the counter in the data carries on across a restart.
  transport_.Restart();
  if (config_.period <= 0) return;
  const qbx::plat::Millis due = FirstDue(bus, config_.firstDelay, config_.period);
  bus.At(due, [this, due](BusContext& b) { Fire(b, due); });
}

void PeriodicJ1939Node::Fire(BusContext& bus, qbx::plat::Millis due) {
  std::uint64_t number = fired_.fetch_add(1, std::memory_order_relaxed);
  std::vector<std::uint8_t> data = config_.data;
  if (config_.counterFirst >= 0) {
    // The counter goes low byte first into bytes counterFirst to counterLast, which must lie
    // inside the data. With bytes 2 to 3, firing number 258 writes 02 and then 01, and the value
    // wraps after 65536 firings.
    for (int i = config_.counterFirst; i <= config_.counterLast; ++i) {
      data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(number & 0xFF);
      number >>= 8;
    }
  }
  // While a session to this destination is still running, Send refuses the new message; it is left
  // out, its counter number is used up, and the chain goes on.
  if (data.size() > 8) {
    transport_.Send(bus, j1939::TransportMessage{.priority = config_.priority,
                                                 .pgn = config_.pgn,
                                                 .source = config_.source,
                                                 .destination = config_.destination,
                                                 .data = std::move(data)});
  } else {
    bus.Transmit(
        J1939Frame(config_.priority, config_.pgn, config_.source, config_.destination, data));
  }
  const qbx::plat::Millis next = due + config_.period;
  bus.At(next, [this, next](BusContext& b) { Fire(b, next); });
}

void PeriodicJ1939Node::Receive(BusContext& bus, const BusMessage& message) {
  transport_.Receive(bus, message);
}

int PeriodicJ1939Node::SessionsEnded(j1939::SendOutcome outcome) const {
  std::lock_guard lk(m_);
  auto it = ended_.find(outcome);
  return it == ended_.end() ? 0 : it->second;
}

J1939Responder::J1939Responder(Config config)
    : config_(std::move(config)),
      transport_(NodeTransport::Settings{.timing = SenderTiming(config_.bamGap),
                                         .faults = config_.faults}) {
  // The tag of a session is its destination: the next answer waiting for it goes.
  // Started as work of its own, outside the session layer's call.
  transport_.onSendEnded = [this](BusContext& bus, std::uint64_t tag, j1939::SendResult) {
    const auto destination = static_cast<std::uint8_t>(tag);
    // The destination is freed before the next answer is taken up, or SendLong would queue that
    // answer again.
    sending_.erase(destination);
    bus.After(0, [this, destination](BusContext& b) {
      auto it = waiting_.find(destination);
      // Another answer may have started a session to this destination in the meantime; the end of
      // that session then takes the next one from the queue.
      if (it == waiting_.end() || sending_.count(destination) != 0) return;
      j1939::TransportMessage next = std::move(it->second.front());
      it->second.pop_front();
      // Emptied queues are removed, so a queue found in waiting_ has a front to take.
      if (it->second.empty()) waiting_.erase(it);
      SendLong(b, std::move(next));
    });
  };
}

void J1939Responder::Start(BusContext& bus) {
  transport_.Restart();
  waiting_.clear();
  sending_.clear();
  dm2Cleared_ = false;
  for (const auto& [pgn, repeat] : config_.repeats) {
    // Repeats of groups that are not held are passed over, so the at() lookups in SendRepeated and
    // SendGroup find their entries.
    if (repeat.period <= 0 || config_.groups.count(pgn) == 0) continue;
    const qbx::plat::Millis due = FirstDue(bus, repeat.firstDelay, repeat.period);
    bus.At(due, [this, pgn = pgn, due](BusContext& b) { SendRepeated(b, pgn, due); });
  }
}

void J1939Responder::SendRepeated(BusContext& bus, std::uint32_t pgn, qbx::plat::Millis due) {
  SendGroup(bus, pgn, j1939::kGlobal);
  const qbx::plat::Millis next = due + config_.repeats.at(pgn).period;
  bus.At(next, [this, pgn, next](BusContext& b) { SendRepeated(b, pgn, next); });
}

// A group it holds, to `to`: one frame, or a transport session (BAM to all).
void J1939Responder::SendGroup(BusContext& bus, std::uint32_t pgn, std::uint8_t to) {
  std::vector<std::uint8_t> data = config_.groups.at(pgn);
  if (pgn == kDm2Pgn && dm2Cleared_) {
    // The lamps as they were, then SPN 0 and FMI 0 in place of the codes.
    data.resize(2, 0xFF);
    // Two lamp bytes and these six make 8, so a cleared DM2 goes out as one frame however long the
    // configured group is.
    data.insert(data.end(), {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF});
  }
  if (data.size() > 8) {
    SendLong(bus, j1939::TransportMessage{.priority = config_.priority,
                                          .pgn = pgn,
                                          .source = config_.source,
                                          .destination = to,
                                          .data = std::move(data)});
  } else {
    bus.Transmit(J1939Frame(config_.priority, pgn, config_.source, to, data));
  }
}

void J1939Responder::SendLong(BusContext& bus, j1939::TransportMessage message) {
  const std::uint8_t destination = message.destination;
  if (sending_.count(destination) != 0) {
    auto& queue = waiting_[destination];
    // A full queue drops the new answer and keeps the older ones.
    if (queue.size() < kMaxWaitingAnswers) queue.push_back(std::move(message));
    return;
  }
  // Marked only when the session has started: a refused one brings no onSendEnded, which is what
  // clears the mark, and its destination would stay blocked.
  if (transport_.Send(bus, std::move(message), destination)) sending_.insert(destination);
}

// Control byte, group function, reserved, the address acknowledged, then the PGN.
void J1939Responder::Acknowledge(BusContext& bus, std::uint8_t control, std::uint8_t to,
                                 std::uint8_t sender, std::uint32_t pgn) {
  const BusMessage answer =
      J1939Frame(config_.priority, j1939::kAcknowledgementPgn, config_.source, to,
                 {control, 0xFF, 0xFF, 0xFF, sender, static_cast<std::uint8_t>(pgn),
                  static_cast<std::uint8_t>(pgn >> 8), static_cast<std::uint8_t>(pgn >> 16)});
  bus.After(config_.answerDelay, [answer](BusContext& b) { b.Transmit(answer); });
}

void J1939Responder::Receive(BusContext& bus, const BusMessage& message) {
  if (!message.extended || message.transportKind != 0) return;
  if (transport_.Receive(bus, message)) return;
  const std::uint8_t to = j1939::DestinationOf(message.id);
  if (to != config_.source && to != j1939::kGlobal) return;
  const std::uint8_t sender = j1939::SourceOf(message.id);
  if (j1939::PgnOf(message.id) == kResetPgn) {
    // resetAck holds the control byte to answer with; without one the reset gets no reply. Unlike
    // the acknowledgements below, this one goes to the sender alone.
    if (config_.resetAck) Acknowledge(bus, *config_.resetAck, sender, sender, kResetPgn);
    return;
  }
  if (j1939::PgnOf(message.id) != j1939::kRequestPgn || message.data.size() < 3) return;
  {
    std::lock_guard lk(m_);
    ++requests_;
  }
  const std::uint32_t pgn = message.data[0] | (message.data[1] << 8) |
                            (static_cast<std::uint32_t>(message.data[2]) << 16);
  const bool global = to == j1939::kGlobal;

  if (pgn == kDm3Pgn && config_.clearsOnDm3) {
    // Takes effect at once, so a DM2 answer still waiting out answerDelay goes out cleared too, as
    // SendGroup reads the flag when it runs.
    dm2Cleared_ = true;
    if (!global) Acknowledge(bus, 0x00, j1939::kGlobal, sender, pgn);
  } else if (config_.groups.count(pgn) != 0) {
    const std::uint8_t answerTo = global ? j1939::kGlobal : sender;
    bus.After(config_.answerDelay,
              [this, pgn, answerTo](BusContext& b) { SendGroup(b, pgn, answerTo); });
  } else if (!global && config_.nackUnknown) {
    // Control byte 0x00 above accepts and 0x01 refuses. Both go to all with the asker's address
    // inside the data, and neither follows a global request.
    Acknowledge(bus, 0x01, j1939::kGlobal, sender, pgn);
  }
  // A global request for something it lacks goes unanswered.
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
  m.data.push_back(config_.mid);
  m.data.insert(m.data.end(), config_.data.begin(), config_.data.end());
  bus.Transmit(std::move(m));
  const qbx::plat::Millis next = due + config_.period;
  bus.At(next, [this, next](BusContext& b) { Fire(b, next); });
}

RecordingNode::RecordingNode(Config config)
    : config_(std::move(config)), transport_([this] {
        // config_ is read here, so it has to be initialised before transport_.
        NodeTransport::Settings settings;
        settings.address = config_.address;
        settings.takesBroadcasts = true;
        settings.timing.window = config_.window;
        settings.timing.hold = config_.hold;
        settings.faults = config_.faults;
        return settings;
      }()) {
  transport_.onReassembled = [this](BusContext&, BusMessage whole) {
    std::lock_guard lk(m_);
    ++totals_.reassembled;
    reassembled_.push_back(std::move(whole));
    if (reassembled_.size() > config_.history) reassembled_.pop_front();
  };
}

void RecordingNode::Start(BusContext&) {
  transport_.Restart();
}

// The frame is noted first and the lock released before the transport runs, because onReassembled
// takes m_ again. A frame that completes a message is therefore listed before the message itself.
void RecordingNode::Receive(BusContext& bus, const BusMessage& message) {
  {
    std::lock_guard lk(m_);
    ++totals_.heard;
    if (message.sender == VehicleBus::kAdapterSender) {
      ++totals_.fromAdapter;
      lastFromAdapter_ = message;
    }
    messages_.push_back(message);
    if (messages_.size() > config_.history) messages_.pop_front();
  }
  transport_.Receive(bus, message);
}

std::vector<BusMessage> RecordingNode::Reassembled() const {
  std::lock_guard lk(m_);
  return {reassembled_.begin(), reassembled_.end()};
}

std::vector<BusMessage> RecordingNode::Messages() const {
  std::lock_guard lk(m_);
  return {messages_.begin(), messages_.end()};
}

std::size_t RecordingNode::Count() const {
  std::lock_guard lk(m_);
  // Counts everything heard since the last Clear, including what the history has already dropped.
  return static_cast<std::size_t>(totals_.heard);
}

RecordingNode::Totals RecordingNode::GetTotals() const {
  std::lock_guard lk(m_);
  return totals_;
}

bool RecordingNode::Last(bool fromAdapter, BusMessage& message) const {
  std::lock_guard lk(m_);
  // The last adapter message is held apart from messages_, so other traffic cannot push it out.
  // When the result is false, message is left unchanged.
  if (fromAdapter) {
    if (!lastFromAdapter_) return false;
    message = *lastFromAdapter_;
    return true;
  }
  if (messages_.empty()) return false;
  message = messages_.back();
  return true;
}

// Sessions in the transport keep running, so a message begun before Clear can still appear in
// reassembled_ afterwards.
void RecordingNode::Clear() {
  std::lock_guard lk(m_);
  messages_.clear();
  reassembled_.clear();
  totals_ = {};
  lastFromAdapter_.reset();
}

}  // namespace qbx::sim
