#pragma once
// The simulated vehicle: one network per link type (the Ext CAN types 8, 9, 16,
// 17 are a second view of the CAN channels 3, 7, 14, 15), scripted nodes on
// them, and the adapter as one more participant.
//
// Delivery rules (fixed; the adapter's side is applied by the engine):
//  - every message reaches every node of its network except its sender, and the
//    adapter unless the adapter sent it: the adapter never receives its own
//    transmissions;
//  - in the adapter, an ordinary frame goes, once per link type of the network,
//    to the lowest-numbered single-frame receive mailbox whose identifier and
//    mask match: CAN ((rxId ^ mbId) & mask) == 0 with the frame format (11/29
//    bits) equal to the mailbox's, mask 0 = pass-all; J1708 the same on the MID
//    and the first byte after it with the two mask bytes; J1850 on the 24-bit
//    header; 12/13 on the identifier. A mailbox that matches takes the frame
//    even when its load asked for no mailbox-data frames (it keeps it for
//    queries), as a controller's message object does;
//  - J1939 messages of more than 8 bytes travel as transport sessions
//    (j1939_transport.h) in frames of at most 8 bytes. The adapter's own
//    transport layer runs the sessions of its transport transmit mailboxes and,
//    while the link is in transport mode, those its transport receive mailboxes
//    serve; it hands a received message whole to the
//    lowest-numbered receive mailbox of its kind (2 broadcast; 4 connection
//    mode, to mailboxes of kind 4 or 6 whose extra byte is the destination)
//    whose identifier and mask match; the frames of those sessions are no
//    ordinary frames for it, all other TP frames are. Ext CAN kinds 8 and 9
//    still carry their messages whole (transportKind 8, 9), delivered the same
//    way; a whole message of kind 2 or 4 on the bus reaches no mailbox.
//    Address claims are the library's business (plain frames);
//  - delivery to every matching mailbox instead of the first exists only as a
//    fault (BusFaults).
// Everything runs on the host's thread (the adapter engine's) and all timing
// goes through the host, which takes it from the platform clock, so tests can
// step or scale time.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "qbx/platform/clock.h"

namespace qbx::sim {

// The network of a link type: the link type itself, the CAN channel for the Ext
// CAN types; 0 for link types without one.
std::uint8_t NetworkOf(std::uint8_t linkType);
// Link types that look at a network (CAN channels: the standard and Ext types).
std::vector<std::uint8_t> LinkTypesOn(std::uint8_t network);

inline constexpr std::uint8_t kJ1708Network = 1;
inline constexpr std::uint8_t kJ1850Network = 2;
inline constexpr std::uint8_t kCanChannel1 = 3;
inline constexpr std::uint8_t kCanChannel2 = 7;
inline constexpr std::uint8_t kCanChannel3 = 14;
inline constexpr std::uint8_t kCanChannel4 = 15;

struct BusMessage {
  std::uint8_t network = 0;
  std::uint32_t id = 0;            // CAN identifier (11 or 29 bits), J1850 header, 12/13 identifier
  bool extended = false;           // CAN: 29-bit identifier
  std::uint8_t priority = 0;       // J1708 priority (arbitration only)
  std::vector<std::uint8_t> data;  // J1708: MID first, then the message bytes
  // 0: an ordinary frame. Otherwise a whole message: one a J1939 transport
  // session put together (2 broadcast, 4 connection mode to `destination`), or
  // an Ext CAN transport message (8, 9) as it travels.
  std::uint8_t transportKind = 0;
  std::uint8_t destination = 0xFF;
  // Filled in when the message goes onto the network.
  std::uint32_t timestamp = 0;  // the adapter's timer at that moment
  int sender = 0;               // kAdapterSender, or the sending node's id
  std::uint64_t sequence = 0;   // order of going onto the networks, from 1
};

// What a node may do while it runs (on the host's thread).
class BusContext {
 public:
  virtual ~BusContext() = default;
  virtual qbx::plat::Millis Now() = 0;
  // Puts a message on the node's network (network and sender are filled in).
  virtual void Transmit(BusMessage message) = 0;
  // Runs work at a time of the platform clock; dropped when the node is
  // detached or restarted before then.
  virtual void At(qbx::plat::Millis due, std::function<void(BusContext&)> work) = 0;
  void After(qbx::plat::Millis delay, std::function<void(BusContext&)> work) {
    At(Now() + delay, std::move(work));
  }
};

// A scripted participant of one network. Its methods run on the host's thread;
// state that tests read from their own thread needs a lock of its own.
class BusNode {
 public:
  virtual ~BusNode() = default;
  // Begins the node's own work; called again after the host restarted, with
  // work scheduled before dropped.
  virtual void Start(BusContext&) {}
  // Every message of the network that another participant sent.
  virtual void Receive(BusContext&, const BusMessage&) {}
};

// Faults of the adapter's acceptance and transmission.
struct BusFaults {
  // An ordinary frame reaches every matching receive mailbox, not only the first.
  bool deliverToEveryMatch = false;
  // The next n transmissions of the adapter fail: nothing goes onto the
  // network, no 0x22; a data-link event (0x01) with `failureEventCode` names the
  // mailbox instead, and a one-shot mailbox is freed (0x21 when asked).
  int failTransmissions = 0;
  std::uint8_t failureEventCode = 6;
};

class VehicleBus {
 public:
  static constexpr int kAdapterSender = 0;

  // Time, scheduling and the adapter's side, given by the engine.
  class Host {
   public:
    virtual ~Host() = default;
    virtual qbx::plat::Millis Now() = 0;
    virtual void At(qbx::plat::Millis due, std::function<void()> work) = 0;
    // The time on the bus: when the work that runs now was due (late on a
    // busy machine), else now.
    virtual qbx::plat::Millis BusNow() = 0;
    // The same on the adapter's timer, as its messages are stamped.
    virtual std::uint32_t BusTime() = 0;
    // Every message the adapter did not send.
    virtual void ToAdapter(const BusMessage& message) = 0;
  };

  explicit VehicleBus(Host& host);
  ~VehicleBus();
  VehicleBus(const VehicleBus&) = delete;
  VehicleBus& operator=(const VehicleBus&) = delete;

  // Attaches a node to a network (a link type; Ext CAN types name their CAN
  // channel). Started at once when `start`. Returns the node's id (from 1), or 0
  // when the link type has no network.
  int Attach(std::uint8_t linkType, std::shared_ptr<BusNode> node, bool start);
  bool Detach(int id);
  bool Has(int id) const { return nodes_.count(id) != 0; }
  // Runs work with a node's context now, as the node's own work would run;
  // false when no node has that id.
  bool RunOn(int id, const std::function<void(BusContext&)>& work);
  // (Re)starts every node: work they scheduled before is dropped.
  void StartNodes();

  // Puts a message onto its network now: stamped with the bus time and the
  // sender, delivered after the work already due. Returns the stamped message.
  BusMessage Transmit(int sender, BusMessage message);

  // The last messages that went onto any network, oldest first.
  std::vector<BusMessage> Log() const;
  void ClearLog() { log_.clear(); }
  static constexpr std::size_t kLogLimit = 4096;

 private:
  struct Attached;
  class NodeContext;
  void Deliver(const BusMessage& message);

  Host& host_;
  int nextId_ = 1;
  std::uint64_t nextSequence_ = 1;
  std::map<int, std::unique_ptr<Attached>> nodes_;
  std::deque<BusMessage> log_;
};

// J1939 on a 29-bit CAN identifier: priority << 26 | PGN << 8 | source, where a
// PDU1 group (PF below 240) carries the destination in its PS byte.
namespace j1939 {
inline constexpr std::uint32_t kRequestPgn = 0xEA00;
inline constexpr std::uint32_t kAcknowledgementPgn = 0xE800;
inline constexpr std::uint8_t kGlobal = 0xFF;

bool IsPdu1(std::uint32_t pgn);
std::uint32_t Identifier(std::uint8_t priority, std::uint32_t pgn, std::uint8_t source,
                         std::uint8_t destination = kGlobal);
std::uint32_t PgnOf(std::uint32_t id);  // PS cleared for PDU1 groups
std::uint8_t SourceOf(std::uint32_t id);
std::uint8_t DestinationOf(std::uint32_t id);  // kGlobal for PDU2 groups
std::uint8_t PriorityOf(std::uint32_t id);
}  // namespace j1939

}  // namespace qbx::sim
