#pragma once
// J1939 transport sessions (SAE J1939-21) on the simulated bus: messages of 9
// to 1785 bytes cut into frames of 8 and put back together. The adapter's
// transport mailboxes and the scripted nodes run the same session layer.
//
// On the bus:
//   TP.CM (PGN 0xEC00) control byte, then
//     16 RTS   size (LE16), packets, most packets per CTS (0xFF: no limit), PGN (LE24)
//     17 CTS   packets it may send (0: hold), next packet number, FF FF, PGN
//     19 EOMA  size (LE16), packets, FF, PGN
//     32 BAM   size (LE16), packets, FF, PGN              (to the global address)
//    255 Abort reason, FF FF FF, PGN
//   TP.DT (PGN 0xEB00) sequence number from 1, then 7 data bytes, the last packet
//     padded with 0xFF.
// TP frames carry the priority of the message they carry; a reassembled
// message reports the priority its RTS or BAM came with.
//
// Roles and time-outs (platform-clock milliseconds):
//   broadcast sender    BAM, then the data packets `bamGap` apart (kept within
//                       50-200 ms, the first one `bamGap` after the BAM); done
//                       after the last packet.
//   connection sender   RTS; waits T3 for a CTS; sends the packets the CTS asks
//                       for (`packetGap` apart); waits T3 for the next CTS or the
//                       EOMA, T4 after a CTS that holds (0 packets). A time-out
//                       sends Abort (reason 3); a CTS while packets are still
//                       going out sends Abort (reason 4).
//   connection receiver answers an RTS to an address its owner takes with a CTS
//                       of at most `window` packets (and no more than the RTS
//                       allows); waits T2 for the first packet after each CTS
//                       and T1 between packets; a wrong sequence number sends
//                       Abort (7; 8 for a repeated one), a time-out Abort (3).
//                       After the last packet: EOMA, then the message. One
//                       set to hold answers with a CTS of 0 packets, repeated
//                       every Th, until its hold time has passed. Answers go
//                       out at once, well within J1939-21's response time Tr
//                       (200 ms).
//   broadcast receiver  collects the packets of a BAM, T1 apart at most; a
//                       wrong sequence number or a time-out drops the message
//                       (a BAM is never aborted on the bus).
// A new RTS or BAM of an originator to the same destination replaces the
// session it had. Sessions of one side are keyed by originator and
// destination, so the adapter and the nodes keep several at once.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim::j1939 {

inline constexpr std::uint32_t kTpCmPgn = 0xEC00;
inline constexpr std::uint32_t kTpDtPgn = 0xEB00;
inline constexpr std::uint8_t kRts = 16;
inline constexpr std::uint8_t kCts = 17;
inline constexpr std::uint8_t kEndOfMsgAck = 19;
inline constexpr std::uint8_t kBam = 32;
inline constexpr std::uint8_t kAbort = 255;
inline constexpr std::size_t kMaxTransportBytes = 1785;
inline constexpr std::size_t kPacketBytes = 7;

// Abort reasons (J1939-21).
inline constexpr std::uint8_t kAbortBusy = 1;       // already in a session, cannot take another
inline constexpr std::uint8_t kAbortResources = 2;  // resources needed for another task
inline constexpr std::uint8_t kAbortTimeout = 3;
inline constexpr std::uint8_t kAbortCtsWhileSending = 4;
inline constexpr std::uint8_t kAbortUnexpectedData = 6;
inline constexpr std::uint8_t kAbortBadSequence = 7;
inline constexpr std::uint8_t kAbortDuplicateSequence = 8;
inline constexpr std::uint8_t kAbortOther = 250;

// Packets a message of `size` bytes takes.
std::size_t PacketCount(std::size_t size);
// TP.DT data bytes of packet `sequence` (from 1) of a message.
std::vector<std::uint8_t> DataPacket(std::span<const std::uint8_t> message, std::uint8_t sequence);

// A TP.CM frame's data bytes as fields.
struct TpCm {
  std::uint8_t control = 0;
  std::uint16_t size = 0;         // RTS, EOMA, BAM
  std::uint8_t packets = 0;       // RTS, EOMA, BAM; CTS: packets it may send
  std::uint8_t maxPerCts = 0xFF;  // RTS
  std::uint8_t nextPacket = 0;    // CTS
  std::uint8_t reason = 0;        // Abort
  std::uint32_t pgn = 0;
};
std::vector<std::uint8_t> EncodeTpCm(const TpCm& cm);
// Nothing when the frame is not 8 bytes long.
std::optional<TpCm> DecodeTpCm(std::span<const std::uint8_t> data);

// Timing and window of one side. The defaults are J1939-21's time-outs.
struct TransportTiming {
  qbx::plat::Millis t1 = 750;       // receiver: between data packets
  qbx::plat::Millis t2 = 1250;      // receiver: after a CTS, for the first packet
  qbx::plat::Millis t3 = 1250;      // sender: after the RTS or a window's last packet
  qbx::plat::Millis t4 = 1050;      // sender: after a CTS that holds
  qbx::plat::Millis th = 500;       // a holding receiver repeats its CTS this often
  qbx::plat::Millis bamGap = 50;    // between BAM frames, kept within 50-200
  qbx::plat::Millis packetGap = 0;  // between connection-mode data packets
  std::uint8_t window = 16;         // receiver: most packets one CTS asks for
  std::uint8_t maxPerCts = 0xFF;    // sender: announced in the RTS; 0xFF no limit
  qbx::plat::Millis hold = 0;       // receiver: holds (CTS of 0) this long before its first CTS
};
inline constexpr qbx::plat::Millis kMinBamGap = 50;
inline constexpr qbx::plat::Millis kMaxBamGap = 200;

// Faults a side plays in its sessions (0 / false: none).
struct TransportFaults {
  std::uint8_t dropSequence = 0;     // sender: the first sending of this packet is lost
  std::uint8_t abortAtSequence = 0;  // sender: Abort (2) instead of this packet; receiver:
                                     // Abort (2) when this packet arrives. A BAM sender stops.
  bool noCts = false;                // receiver: RTS goes unanswered
};

// A message handed to a sender.
struct TransportMessage {
  std::uint8_t priority = 7;
  std::uint32_t pgn = 0;
  std::uint8_t source = 0;
  std::uint8_t destination = kGlobal;  // kGlobal: BAM, else connection mode
  std::vector<std::uint8_t> data{};    // 9 to 1785 bytes (fewer also travel)
};

enum class SendOutcome : std::uint8_t {
  kDone,           // BAM: last packet sent; connection mode: EOMA received
  kAbortedByPeer,  // the receiver's Abort (reason in SendResult)
  kTimedOut,       // no CTS or EOMA in time: Abort (3) sent
  kAbortedHere,    // a fault or a protocol error on this side: Abort sent
};
struct SendResult {
  SendOutcome outcome = SendOutcome::kDone;
  std::uint8_t reason = 0;  // the Abort's reason, 0 when done
};

// The session layer of one participant of one network.
class Transport {
 public:
  // The participant's side, given to every call (work the layer schedules
  // gets one again when it runs).
  class Host {
   public:
    virtual ~Host() = default;
    virtual qbx::plat::Millis Now() = 0;
    // One frame of at most 8 bytes onto the network (network and sender are
    // the host's).
    virtual void Transmit(BusMessage frame) = 0;
    virtual void At(qbx::plat::Millis due, std::function<void(Host&)> work) = 0;
    // Whether an RTS to this address gets an answer (and its frames are taken).
    virtual bool AnswersConnectionsTo(std::uint8_t address) = 0;
    // Whether BAM sessions are collected (and their frames taken).
    virtual bool TakesBroadcasts() = 0;
    // A whole message: id = priority, PGN and source (a PDU1 PGN of a BAM
    // carries the global address in PS), extended, transportKind 2 (BAM) or
    // 4 (connection mode) with its destination; network, sender and timestamp
    // those of its last data packet.
    virtual void Reassembled(BusMessage whole) = 0;
    // A sending session ended (not after Cancel).
    virtual void SendEnded(std::uint64_t tag, SendResult result) = 0;
    // Read when a session starts.
    virtual TransportTiming Timing() = 0;
    virtual TransportFaults Faults() = 0;
  };

  Transport() = default;
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Starts sending; false (nothing sent) when this source already sends to
  // that destination, or the message is empty or longer than 1785 bytes.
  bool Send(Host& host, TransportMessage message, std::uint64_t tag);
  // Ends the sending session of `tag`: connection mode with Abort (2), a BAM
  // by sending nothing more. No SendEnded follows.
  void Cancel(Host& host, std::uint64_t tag);
  // A frame another participant sent. True when it belongs to a session of
  // this side (or starts one), so that it is no ordinary frame for this side.
  bool Receive(Host& host, const BusMessage& frame);
  // Drops every session without a frame or a report (a reset, a restart).
  void Reset();

  std::size_t SendingSessions() const { return out_.size(); }
  std::size_t ReceivingSessions() const { return in_.size(); }

 private:
  using Key = std::pair<std::uint8_t, std::uint8_t>;  // originator, destination
  enum class OutState : std::uint8_t { kWaitCts, kSending, kWaitAck, kHeld, kBroadcasting };
  struct Out {
    std::uint64_t id = 0;
    std::uint64_t tag = 0;
    std::uint64_t step = 0;  // bumped by every state change: older timers do nothing
    TransportMessage message;
    std::uint8_t packets = 0;
    std::uint8_t next = 1;       // next packet to send
    std::uint8_t windowEnd = 0;  // last packet of the window being sent
    OutState state = OutState::kWaitCts;
    TransportTiming timing;
    TransportFaults faults;
    bool dropped = false;
  };
  struct In {
    std::uint64_t id = 0;
    std::uint64_t step = 0;
    bool broadcast = false;
    std::uint8_t priority = 7;
    std::uint32_t pgn = 0;
    std::uint16_t size = 0;
    std::uint8_t packets = 0;
    std::uint8_t maxPerCts = 0xFF;
    std::uint8_t expect = 1;     // next sequence number
    std::uint8_t windowEnd = 0;  // connection mode: last packet the CTS asked for
    qbx::plat::Millis holdUntil = 0;
    std::vector<std::uint8_t> data;
    TransportTiming timing;
    TransportFaults faults;
  };

  void SendCm(Host& host, std::uint8_t priority, std::uint8_t source, std::uint8_t destination,
              const TpCm& cm);
  void SendBroadcastPacket(Host& host, Key key, std::uint64_t id);
  void SendWindowPacket(Host& host, Key key, std::uint64_t id, std::uint64_t step);
  void ArmOut(Host& host, Key key, Out& out, qbx::plat::Millis after);
  void ArmIn(Host& host, Key key, In& in, qbx::plat::Millis after);
  void OutTimedOut(Host& host, Key key, std::uint64_t id, std::uint64_t step);
  void InTimedOut(Host& host, Key key, std::uint64_t id, std::uint64_t step);
  void EndOut(Host& host, Key key, SendResult result);
  void AbortIn(Host& host, Key key, std::uint8_t reason);
  void AskForPackets(Host& host, Key key, In& in);
  bool OnRequest(Host& host, const BusMessage& frame, const TpCm& cm);
  bool OnBroadcast(Host& host, const BusMessage& frame, const TpCm& cm);
  bool OnAnswer(Host& host, const BusMessage& frame, const TpCm& cm);
  bool OnData(Host& host, const BusMessage& frame);

  std::map<Key, Out> out_;
  std::map<Key, In> in_;
  std::uint64_t nextId_ = 1;
};

}  // namespace qbx::sim::j1939
