#pragma once
// What command handlers and timed work see of the engine: its operations, the
// reply a handler fills, and the table of handlers by command code. The
// handler families (core commands, mailboxes, the adapter's transport layer)
// build on this, not on each other.
#include <cstdint>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "adapter_state.h"
#include "qbx/sim/adapter_engine.h"
#include "qbx/sim/frames.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

class EngineOps;
// Work the engine runs later on its own thread (timer ticks, delayed events).
using TimedAction = std::function<void(EngineOps&)>;

// Diagnostics the handlers keep for tests.
struct EngineCounters {
  int malformedLoads = 0;          // loads too short to read (numbered, inert)
  int unknownMailboxCommands = 0;  // updates and queries of numbers not loaded
  int droppedMailboxFrames = 0;    // mailbox frames too large for the framing
};

// What handlers and timed actions may do; the engine's lock is held while they run.
class EngineOps {
 public:
  virtual ~EngineOps() = default;
  virtual AdapterState& State() = 0;
  virtual const AdapterConfig& Config() const = 0;
  virtual Framing GetFraming() const = 0;
  virtual qbx::plat::Millis Now() = 0;
  // Runs the action on the engine's thread when the clock reaches `due`.
  virtual void At(qbx::plat::Millis due, TimedAction action) = 0;
  void After(qbx::plat::Millis delay, TimedAction action) { At(Now() + delay, std::move(action)); }
  // Queues an adapter frame behind the frames already due.
  virtual void Send(std::uint8_t type, std::uint8_t code, std::vector<std::uint8_t> data) = 0;
  // Resets the adapter: state cleared, deaf for the configured silence.
  virtual void ResetAdapter() = 0;
  virtual VehicleBus& Bus() = 0;
  virtual BusFaults& Faults() = 0;
  virtual EngineCounters& Counters() = 0;
};

struct Reply {
  bool ack = true;                          // send an acknowledgement
  std::vector<std::uint8_t> ackData{0x00};  // its data (d0 = 0: plain ACK)
  std::vector<Frame> answers;               // frames that follow the acknowledgement
  qbx::plat::Millis delay = 0;              // the whole reply is held back this long
  // Work that follows the reply (a transmission after its load's ACK), each
  // after its delay counted from when the answers go out. Dropped with the
  // reply when a deviation replaces the command's handling.
  std::vector<std::pair<qbx::plat::Millis, TimedAction>> after;

  void Nak(std::uint8_t reason) {
    ack = true;
    ackData = {static_cast<std::uint8_t>(reason | kNakBit)};
    answers.clear();
    after.clear();
  }
  void NoAck() { ack = false; }
  void Answer(std::uint8_t code, std::vector<std::uint8_t> data) {
    answers.push_back(Frame{kTypeCommand, code, std::move(data)});
  }
  void After(qbx::plat::Millis wait, TimedAction action) {
    after.emplace_back(wait, std::move(action));
  }
};

using CommandHandler = std::function<void(EngineOps&, const Frame&, Reply&)>;
using HandlerTable = std::map<std::uint8_t, CommandHandler>;

// The adapter buffer at the size the adapter announces.
std::vector<std::uint8_t>& AdapterBuffer(EngineOps& ops);
// Bytes written into it from `offset`; those beyond its end are dropped.
void WriteAdapterBuffer(EngineOps& ops, std::uint16_t offset,
                        const std::vector<std::uint8_t>& bytes);
// Too short for what a handler reads: NAK, true.
bool ShortCommand(const Frame& command, std::size_t need, Reply& reply);

}  // namespace qbx::sim
