#pragma once
// Scripted participants of the simulated vehicle: enough of a J1939 engine
// controller and a J1708 module to test both directions end to end, and a
// recorder. Periods and delays are platform-clock milliseconds. J1939 messages
// of more than 8 bytes travel by transport sessions (j1939_transport.h): a
// broadcast (BAM) to the global address, connection mode to any other.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "qbx/sim/j1939_transport.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

// A node's part in J1939 transport sessions: the session layer run on the
// node's BusContext. Its callbacks run on the host's thread.
struct NodeTransportSettings {
  std::optional<std::uint8_t> address{};  // connection-mode transfers to it are answered
  bool takesBroadcasts = false;           // BAM sessions are collected
  j1939::TransportTiming timing{};
  j1939::TransportFaults faults{};
};

class NodeTransport {
 public:
  using Settings = NodeTransportSettings;
  explicit NodeTransport(Settings settings) : settings_(std::move(settings)) {}
  NodeTransport(const NodeTransport&) = delete;
  NodeTransport& operator=(const NodeTransport&) = delete;

  std::function<void(BusContext&, BusMessage whole)> onReassembled;
  std::function<void(BusContext&, std::uint64_t tag, j1939::SendResult)> onSendEnded;

  // Work of sessions from before is dropped with the node's schedule.
  void Restart() { layer_.Reset(); }
  // False when the node already sends to that destination.
  bool Send(BusContext& bus, j1939::TransportMessage message, std::uint64_t tag = 0);
  // True when the frame belonged to one of the node's sessions.
  bool Receive(BusContext& bus, const BusMessage& frame);
  const Settings& GetSettings() const { return settings_; }

 private:
  class Host;
  Settings settings_;
  j1939::Transport layer_;
};

// Sends one J1939 parameter group every `period`, the first one `period` after
// it starts (or after `firstDelay` when that is set). With a counter, data
// bytes counterFirst..counterLast carry the number of the firing (from 0,
// least significant byte first), so a reader can tell every missing message.
class PeriodicJ1939Node final : public BusNode {
 public:
  struct Config {
    std::uint32_t pgn = 0xFEF1;
    std::uint8_t source = 0x00;
    std::uint8_t priority = 6;
    std::uint8_t destination = j1939::kGlobal;  // used by PDU1 groups only
    // More than 8 bytes: a transport session, BAM without a destination,
    // connection mode with one (PDU1 or PDU2 group alike). A firing while the
    // last one still travels is skipped.
    std::vector<std::uint8_t> data;
    qbx::plat::Millis period = 100;
    qbx::plat::Millis firstDelay = -1;  // < 0: one period
    qbx::plat::Millis bamGap = 50;      // between BAM frames (50-200)
    j1939::TransportFaults faults{};    // of its sending sessions
    int counterFirst = -1;              // < 0: no counter
    int counterLast = -1;
  };
  explicit PeriodicJ1939Node(Config config);
  void Start(BusContext& bus) override;
  void Receive(BusContext& bus, const BusMessage& message) override;
  const Config& GetConfig() const { return config_; }
  // Times it fired so far (the next counter value); thread-safe.
  std::uint64_t Fired() const { return fired_.load(std::memory_order_relaxed); }
  // Transport sessions ended, by outcome (thread-safe).
  int SessionsEnded(j1939::SendOutcome outcome) const;

 private:
  void Fire(BusContext& bus, qbx::plat::Millis due);
  Config config_;
  NodeTransport transport_;
  std::atomic<std::uint64_t> fired_{0};
  mutable std::mutex m_;
  std::map<j1939::SendOutcome, int> ended_;
};

// Holds parameter groups and answers J1939 requests (PGN 0xEA00, data = the
// requested PGN, 3 bytes little-endian) sent to its address or to all. A group
// of more than 8 bytes goes by transport: broadcast to a global request,
// connection mode to the requester otherwise; as one sender has one session to
// a destination at a time, such answers wait for the one before (at most
// kMaxWaitingAnswers per destination; later requests then go unanswered). A
// request for a group it does not hold, sent to it alone, gets a negative
// acknowledgement (PGN 0xE800, control byte 1) when `nackUnknown`. A group
// with a repeat is also sent to all every period (the first one `firstDelay`
// after the start, else one period), in turn with the answers: a controller
// that broadcasts its DM1 by BAM and answers requests by BAM from one address
// never runs two broadcasts at once.
// With `clearsOnDm3` a request for DM3 (PGN 65228) to it or to all clears its
// DM2 group: from then on (until it starts again) DM2 goes out with its lamp
// bytes and no code (SPN 0, as J1939-73 sends an empty DM2), and a DM3 request
// to it alone is acknowledged (control byte 0) instead of refused. With a
// `resetAck` it answers a Reset (PGN 56832) to it or to all with an
// Acknowledgement to the sender: that control byte (0 ACK, 1 NAK), FF, FF FF,
// the sender's address, then the PGN 56832; without one a Reset goes unanswered.
class J1939Responder final : public BusNode {
 public:
  struct Repeat {
    qbx::plat::Millis period = 1000;
    qbx::plat::Millis firstDelay = -1;  // < 0: one period
  };
  struct Config {
    std::uint8_t source = 0x00;
    std::uint8_t priority = 6;
    std::map<std::uint32_t, std::vector<std::uint8_t>> groups;  // PGN -> data
    qbx::plat::Millis answerDelay = 0;
    bool nackUnknown = true;
    qbx::plat::Millis bamGap = 50;              // between BAM frames (50-200)
    j1939::TransportFaults faults{};            // of its sending sessions
    std::map<std::uint32_t, Repeat> repeats{};  // PGN (one of the groups) -> its repeat
    bool clearsOnDm3 = false;
    std::optional<std::uint8_t> resetAck{};
  };
  static constexpr std::uint32_t kDm2Pgn = 65227;
  static constexpr std::uint32_t kDm3Pgn = 65228;
  static constexpr std::uint32_t kResetPgn = 56832;
  static constexpr std::size_t kMaxWaitingAnswers = 32;
  explicit J1939Responder(Config config);
  void Start(BusContext& bus) override;
  void Receive(BusContext& bus, const BusMessage& message) override;
  // Requests seen for this node (thread-safe).
  int RequestsSeen() const;
  const Config& GetConfig() const { return config_; }

 private:
  void SendLong(BusContext& bus, j1939::TransportMessage message);
  void SendGroup(BusContext& bus, std::uint32_t pgn, std::uint8_t to);
  void SendRepeated(BusContext& bus, std::uint32_t pgn, qbx::plat::Millis due);
  void Acknowledge(BusContext& bus, std::uint8_t control, std::uint8_t to, std::uint8_t sender,
                   std::uint32_t pgn);
  Config config_;
  NodeTransport transport_;
  // Host thread only: destinations with a session going, answers waiting.
  std::map<std::uint8_t, std::deque<j1939::TransportMessage>> waiting_;
  std::set<std::uint8_t> sending_;
  bool dm2Cleared_ = false;  // host thread only
  mutable std::mutex m_;
  int requests_ = 0;
};

// Sends one J1708 message (MID, then the bytes) every `period`.
class PeriodicJ1708Node final : public BusNode {
 public:
  struct Config {
    std::uint8_t mid = 128;
    std::uint8_t priority = 8;
    std::vector<std::uint8_t> data;  // the bytes after the MID
    qbx::plat::Millis period = 1000;
    qbx::plat::Millis firstDelay = -1;  // < 0: one period
  };
  explicit PeriodicJ1708Node(Config config) : config_(std::move(config)) {}
  void Start(BusContext& bus) override;
  const Config& GetConfig() const { return config_; }

 private:
  void Fire(BusContext& bus, qbx::plat::Millis due);
  Config config_;
};

// Keeps the latest frames it receives, and the latest J1939 messages that
// transport sessions brought it whole, for tests to read from any thread; each
// history holds at most `history` messages (the oldest go first), while the
// totals count everything since the start. It collects every BAM; with an
// address it also answers connection-mode transfers to it.
class RecordingNode final : public BusNode {
 public:
  static constexpr std::size_t kDefaultHistory = 4096;
  struct Config {
    std::optional<std::uint8_t> address{};
    std::uint8_t window = 16;         // most packets one CTS asks for
    qbx::plat::Millis hold = 0;       // holds each connection this long before its first CTS
    j1939::TransportFaults faults{};  // as a receiver: noCts, abortAtSequence
    std::size_t history = kDefaultHistory;
  };
  struct Totals {
    std::uint64_t heard = 0;        // frames received
    std::uint64_t fromAdapter = 0;  // of them, those the adapter sent
    std::uint64_t reassembled = 0;  // whole transport messages
  };
  RecordingNode() : RecordingNode(Config{}) {}
  explicit RecordingNode(Config config);
  void Start(BusContext& bus) override;
  void Receive(BusContext& bus, const BusMessage& message) override;
  // The history, oldest first.
  std::vector<BusMessage> Messages() const;
  // Frames received since the start (or Clear).
  std::size_t Count() const;
  Totals GetTotals() const;
  // The last frame received (from the adapter only, when asked); false when none.
  bool Last(bool fromAdapter, BusMessage& message) const;
  // Whole messages (transportKind 2 or 4), in order of completion.
  std::vector<BusMessage> Reassembled() const;
  void Clear();
  const Config& GetConfig() const { return config_; }

 private:
  Config config_;
  NodeTransport transport_;
  mutable std::mutex m_;
  std::deque<BusMessage> messages_;
  std::deque<BusMessage> reassembled_;
  Totals totals_;
  std::optional<BusMessage> lastFromAdapter_;
};

}  // namespace qbx::sim
