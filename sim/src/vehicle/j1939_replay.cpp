#include "qbx/sim/j1939_replay.h"

#include <utility>

namespace qbx::sim {

J1939ReplayNode::J1939ReplayNode(Config config) : config_(std::move(config)) {
  if (config_.speed <= 0) config_.speed = kNormalSpeed;
}

qbx::plat::Millis J1939ReplayNode::Offset(std::size_t frame) const {
  return (*config_.frames)[frame].timeUs / config_.speed;
}

void J1939ReplayNode::Start(BusContext& bus) {
  if (!config_.frames || config_.frames->empty()) return;
  const qbx::plat::Millis start = bus.Now();
  bus.At(start, [this, start](BusContext& b) { Play(b, start, 0); });
}

// Sends the frames of one moment and wakes again for the next. Due times count
// from the pass's start, so the pace does not drift; a late wake-up sends no
// more than its own moment's frames, and the moments it missed follow at once
// as work of their own, each stamped on the bus with the time it was due.
void J1939ReplayNode::Play(BusContext& bus, qbx::plat::Millis passStart, std::size_t next) {
  const std::vector<CanLogFrame>& frames = *config_.frames;
  const qbx::plat::Millis moment = passStart + Offset(next);
  while (next < frames.size() && passStart + Offset(next) <= moment && moment <= bus.Now()) {
    const CanLogFrame& f = frames[next++];
    BusMessage m;
    m.id = f.id;
    m.extended = true;
    m.data.assign(f.data.begin(), f.data.begin() + f.length);
    bus.Transmit(std::move(m));
    sent_.fetch_add(1, std::memory_order_relaxed);
  }
  if (next < frames.size()) {
    bus.At(passStart + Offset(next),
           [this, passStart, next](BusContext& b) { Play(b, passStart, next); });
  } else if (config_.loop) {
    const qbx::plat::Millis again = passStart + Offset(frames.size() - 1) + 1;
    bus.At(again, [this, again](BusContext& b) { Play(b, again, 0); });
  }
}

}  // namespace qbx::sim
