#pragma once
// The adapter simulator's protocol engine: plays the adapter's side of the wire
// protocol on a thread of its own, as a real adapter answers on its own time.
//
// Behaviour (fixed, the driver relies on it):
//  - every type-0x80 command is acknowledged (type 0xC0, same code, d0 = 0)
//    except 0x31 (to the loader), 0x61 (reset) and 0x01 whose d1 >= 0x80;
//    a type-0xC0 frame is never acknowledged;
//  - an acknowledgement goes out first, the command's answer right after it;
//  - mailbox loads (0x42 receive, 0x43 transmit) are acknowledged with the
//    number taken from a pool of 16 per table and direction (J1708 types 1/11
//    share one pool, 12/13 share one); a full pool gives NAK d0 = 0xFF;
//  - serial PC frames with a wrong checksum are dropped and counted;
//  - transmit mailboxes put their messages onto the simulated vehicle bus
//    (vehicle_bus.h) and report them (0x22, 0x21); bus messages reach receive
//    mailboxes by the delivery rules told there (0x04);
//  - J1939 transport (standard CAN channels; sessions as j1939_transport.h
//    tells): a transmit mailbox of kind 2 with more than 8 bytes sends them by
//    BAM, one of kind 4 or 6 in connection mode to its extra byte (by BAM when
//    that is 255), in or out of transport mode. Each trigger sends one session,
//    whatever timing C says; the 0x22 comes when it ends (BAM: after the last
//    packet; connection mode: at the EOMA), an abort or a time-out sends a
//    data-link event (kLinkEventTransportAborted / kLinkEventTransportTimedOut
//    with the reason) instead; a one-shot mailbox is freed either way, and an
//    unload ends its session with an Abort;
//  - while a channel is in transport mode the adapter answers RTS to the extra
//    byte of a receive mailbox of kind 4 or 6, and collects BAM sessions when a
//    receive mailbox of kind 2 is loaded; the whole message goes to the mailbox
//    as one 0x04 frame with the identifier of its PGN (priority of its RTS or
//    BAM, source; PS of a PDU1 group: the global address for a BAM, as carried
//    for connection mode). The frames of sessions the adapter takes part in are
//    no ordinary frames for it; all others (app packetizing) are;
//  - the fast-transport record (0x40) of a CAN channel, as this adapter reads
//    it: value 8 (in 10 ms) is the gap between BAM frames (within 50-200 ms),
//    byte A the packets its CTS asks for, byte B the packets per CTS its RTS
//    allows; a value or byte of 0 keeps the default.
// Mailbox model (what the adapter leaves open, chosen here):
//  - a transmit load with flags A bit 0x01 clear is one-shot: it transmits at
//    load, then the mailbox is freed (0x21 when flags A 0x04 asked for it);
//    with the bit set it is standing and transmits on each update carrying 0x40;
//  - a trigger starts a round: the first transmission after timing A ms, timing
//    C transmissions in all (0 counts as 1), timing B ms apart (at least 1);
//  - each transmission sends 0x22 when the load asked (standard flags A 0x10,
//    Ext 0x20), with the bus timestamp of the transmission;
//  - a link that is not initialised, or disabled, neither sends nor receives
//    (AdapterConfig::busNeedsInitialisedLink); a transmission that cannot go
//    out sends a data-link event (0x01) naming the mailbox;
//  - a data-link initialisation ends the mailboxes of its tables unless
//    parameter byte 5 keeps them (0x10 receive, 0x20 transmit);
//  - a receive mailbox keeps its last message for queries (0x04 -> 0x0C) and
//    sends no data frame while a query of it is unanswered; standard CAN
//    queries get no answer (the driver reads none) and hold data frames for
//    AdapterConfig::canQueryHold;
//  - a message longer than the mailbox's load length, or than the driver's
//    record data area (2048, Ext 4128), is cut to it; a data frame too large
//    for the framing is dropped and counted;
//  - a load too short to read still takes its number but does nothing (counted);
//    updates and queries of numbers not loaded are acknowledged and ignored.
// Every wait goes through the platform clock, so tests can step or scale time.
// On a ManualClock the engine's thread counts as a sleeper only while it holds
// something for a later time (timer ticks, delayed replies, injections, the
// schedules of vehicle nodes and transmit mailboxes).
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/sim/frames.h"
#include "qbx/sim/j1939_transport.h"
#include "qbx/sim/mailbox.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

// NAK reasons of the simulated adapter (bit 7 set). 0xFF for "no mailbox free"
// and 0x89 for a refused serial number are what the driver looks for; the rest
// are this adapter's own.
inline constexpr std::uint8_t kNakNoMailbox = 0xFF;
inline constexpr std::uint8_t kNakSerialRefused = 0x89;
inline constexpr std::uint8_t kNakUnknownLinkType = 0x81;
inline constexpr std::uint8_t kNakMalformed = 0x82;
inline constexpr std::uint8_t kNakOutOfRange = 0x83;

// Data-link event codes (0x01, data byte 1) of the simulated adapter. From 6
// on an event names the transmit mailbox in data byte 2, as the driver reads it.
inline constexpr std::uint8_t kLinkEventTransmitFailed = 6;
inline constexpr std::uint8_t kLinkEventTransportAborted = 7;   // data byte 3: the Abort's reason
inline constexpr std::uint8_t kLinkEventTransportTimedOut = 8;  // data byte 3: 3

struct AdapterConfig {
  // maker,,level,firmware,BUF<size>; sent with its NUL.
  std::string versionText = "Varnholt,,5.0.0,3.02.04,BUF32768";
  std::array<std::uint8_t, 6> serialNumber{0x51, 0x42, 0x58, 0x00, 0x12, 0x34};
  bool refuseSerialNumber = false;  // NAK 0x89 instead of the number
  std::uint32_t firmwareChecksum = 0x5A3C0F12;
  std::array<std::uint8_t, 2> voltage{0x30, 0x0C};
  std::string wirelessText = "none";
  // Size of the adapter buffer (0x0A/0x0B); 0: the BUF<n> of versionText, or
  // 32768 when it has none.
  int bufferSize = 0;
  // How long the adapter stays deaf after a reset (0x60, 0x61): the driver
  // waits up to 5 s, so keep it below that.
  qbx::plat::Millis resetSilence = 200;
  // Status bytes of 0x73 (1 to 5 are used by the driver); d0 = link type,
  // d1 = their count. Empty: the link's initialised state (1) or 0.
  std::vector<std::uint8_t> dataLinkStatus;
  // Fast initialisation (0x41): the answer's key bytes (the driver reads 1 to
  // 4) and its status byte (the driver takes only 4), sent after the ACK and
  // `fastInitDelay`; no answer when there are no keys.
  std::vector<std::uint8_t> fastInitKeys{0xE9, 0x8F};
  std::uint8_t fastInitStatus = 4;
  qbx::plat::Millis fastInitDelay = 0;
  // Mailboxes of a link type that is not initialised (or is disabled) neither
  // send onto the bus nor receive from it.
  bool busNeedsInitialisedLink = true;
  // How long a query of a standard CAN mailbox holds its data frames back: the
  // driver keeps such a query open until its response time-out (at most 1000 ms).
  qbx::plat::Millis canQueryHold = 1000;
  // The ACK of an Ext transmit load comes after a tenth of a millisecond per
  // frame byte (Ext CAN) or data byte (12/13), the time the driver allows.
  bool paceExtTransmitLoads = false;
  // The adapter's J1939 transport sessions (j1939_transport.h): J1939-21's
  // time-outs; BAM frames 100 ms apart unless the channel's fast-transport
  // record (0x40) says otherwise; CTS windows of 16 packets; RTS without a
  // limit per CTS.
  j1939::TransportTiming transportTiming{.bamGap = 100};
  // Faults the adapter plays in every one of its sessions while set.
  j1939::TransportFaults transportFaults;

  // The buffer size in force (bufferSize, else BUF<n>, else 32768).
  int EffectiveBufferSize() const;
};

// The values of a ConfigureTransportProtocol frame (0x40), as sent.
struct TransportProtocolValues {
  std::array<std::uint16_t, 9> values{};
  std::uint8_t byteA = 0;
  std::uint8_t byteB = 0;
};

// A data link as the adapter holds it.
struct DataLinkInfo {
  bool initialised = false;                           // by 0x01 or 0x71, and not disabled since
  bool disabled = false;                              // by 0x72
  std::array<std::uint8_t, 5> params{};               // parameter bytes 1..5 of the last 0x01
  std::optional<std::array<std::uint8_t, 5>> stored;  // by 0x70
  bool transportMode = false;                // CAN with parameter byte 3 = 3, every Ext CAN type
  std::vector<std::uint8_t> protocolConfig;  // 0x80: the bytes after the link type
  std::optional<TransportProtocolValues> transportProtocol;  // 0x40
};

// Faults the engine plays for the next commands of a code.
enum class DeviationKind {
  kSilent,           // as if the frame were lost: no effect, no ACK, no answer
  kNoAnswer,         // handled and acknowledged, the answer is not sent
  kLateAck,          // ACK and answer held back by `delay`
  kLateAnswer,       // ACK at once, the answer held back by `delay`
  kNak,              // NAK (d0 = value | 0x80) instead of handling the command
  kAckWith,          // ACK with d0 = value, command not handled (loads: no mailbox taken)
  kAckNoData,        // ACK without a data byte, command not handled
  kForeignAck,       // ACK of code `value` first, the normal reply `delay` later
  kDuplicateAck,     // the normal reply with its ACK sent twice
  kStrayAck,         // the normal reply, then an ACK of code `value` `delay` later
  kAnswerBeforeAck,  // the answer first, then the ACK
  kRawReply,         // `raw` wire bytes instead of any reply, command not handled
};

struct Deviation {
  std::uint8_t code = 0;  // command code it applies to
  DeviationKind kind = DeviationKind::kSilent;
  int times = 1;  // matching commands it applies to; < 0: all of them
  qbx::plat::Millis delay = 0;
  std::uint8_t value = 0;
  std::vector<std::uint8_t> raw{};
};

class AdapterEngine {
 public:
  // Receives one complete adapter frame (wire bytes) per call, or several
  // back to back once PackFrames was called, on the engine's thread. It may
  // call FromPc (it only queues).
  using FrameSink = std::function<void(std::vector<std::uint8_t> wireFrame)>;

  AdapterEngine(Framing framing, FrameSink toPc, AdapterConfig config = {});
  ~AdapterEngine();  // stops and joins the thread
  AdapterEngine(const AdapterEngine&) = delete;
  AdapterEngine& operator=(const AdapterEngine&) = delete;

  // Frames due at one moment go to the sink together, up to maxBytes a call,
  // as a USB adapter's bulk endpoint holds what the adapter wrote until the
  // host takes it in one transfer. Before Start.
  void PackFrames(std::size_t maxBytes);

  // Frames given before the first Start wait for it. Start and Stop come from
  // one controlling thread (Stop also from the sink).
  void Start();
  // Stops answering; frames queued or scheduled and not yet sent are dropped,
  // and frames given while stopped are logged but never answered. May be
  // called from the sink (the thread is then joined by a later Stop or the
  // destructor, which must not run on the engine's thread).
  void Stop();

  // One complete PC frame as on the wire (USB: L + 2 bytes without checksum;
  // serial: L + 3 with it). Checked and logged at once on the caller's thread,
  // answered on the engine's thread.
  void FromPc(std::vector<std::uint8_t> wireFrame);

  // Adds to the fault script; the first deviation of a matching code applies.
  void AddDeviation(Deviation deviation);
  void ClearDeviations();

  // Injects an adapter frame (events, mailbox data, malformed frames), encoded
  // in the engine's framing, sent on the engine's thread after `delay`.
  void Emit(std::uint8_t type, std::uint8_t code, std::vector<std::uint8_t> data,
            qbx::plat::Millis delay = 0);
  // Injects exact bytes (lying lengths, bad checksums).
  void EmitRaw(std::vector<std::uint8_t> wireBytes, qbx::plat::Millis delay = 0);

  // A reset from outside the protocol (power cycle, the serial reset line):
  // data links, mailboxes and timer cleared, transport sessions ended, deaf
  // for resetSilence. The vehicle's nodes go on.
  void Reset();

  // Events: a data-link event (0x01; Ext types name the mailbox with a fourth
  // byte, standard types always carry d2 = mailbox or 0), and an event of link
  // types 12/13 (0x44: d0, then the value big-endian).
  void EmitLinkEvent(std::uint8_t linkType, std::uint8_t eventCode,
                     std::optional<std::uint8_t> mailbox = std::nullopt,
                     qbx::plat::Millis delay = 0);
  void EmitChannelEvent(std::uint8_t first, std::uint32_t value, qbx::plat::Millis delay = 0);

  // The simulated vehicle. Nodes run on the engine's thread (under its lock),
  // from Start on; one attached while the engine runs starts at once.
  // Returns the node's id, 0 when the link type has no network.
  int AttachNode(std::uint8_t linkType, std::shared_ptr<BusNode> node);
  bool DetachNode(int id);
  // Runs work on the engine's thread with a node's context, as soon as the
  // engine runs (a scripted action asked for from outside, e.g. a claim now).
  // False when no node has that id; dropped when it is detached meanwhile.
  bool RunOnNode(int id, std::function<void(BusContext&)> work);
  // A message from the vehicle itself (no node) on the network of
  // message.network (a link type), after `delay`.
  void SendOnBus(BusMessage message, qbx::plat::Millis delay = 0);
  // The last messages that went onto the networks, the adapter's included.
  std::vector<BusMessage> BusLog() const;
  void SetBusFaults(BusFaults faults);

  // Diagnostics for tests.
  // The latest kFrameLogLimit of each: valid PC frames in arrival order, and
  // wire frames handed to the sink.
  static constexpr std::size_t kFrameLogLimit = 16384;
  std::vector<PcFrame> Received() const;                // valid PC frames, in arrival order
  int Count(std::uint8_t code) const;                   // valid PC frames of a code
  int BadFrames() const;                                // dropped: size or checksum wrong
  int Duplicates() const;                               // frames identical to the one before
  int DroppedWhileDeaf() const;                         // frames that arrived during a reset
  std::vector<std::vector<std::uint8_t>> Sent() const;  // wire frames handed to the sink
  void ClearLog();
  // Blocks (real time) until every received frame is handled and nothing is due
  // to be sent at the clock's present time; false on time-out.
  bool AwaitIdle(int realTimeoutMs = 5000) const;

  // Mailbox numbers in use in the pool of a link type and direction.
  int MailboxesInUse(std::uint8_t linkType, bool transmit) const;
  // A mailbox as loaded and updated; nothing when the number is free or its
  // load could not be read.
  std::optional<MailboxSetup> MailboxState(std::uint8_t linkType, bool transmit,
                                           std::uint8_t number) const;
  DataLinkInfo DataLinkState(std::uint8_t linkType) const;
  // The adapter's timer now, as RequestTimerValue (0x15) would answer it.
  std::uint32_t TimerValue() const;
  int MalformedLoads() const;          // loads too short to read
  int UnknownMailboxCommands() const;  // updates and queries of numbers not loaded
  int DroppedMailboxFrames() const;    // mailbox frames too large for the framing
  // The adapter buffer's bytes (copy).
  std::vector<std::uint8_t> Buffer() const;
  // True after 0x31 until a reset.
  bool InLoader() const;

  // The configuration. Change it through Config() only before Start (or after
  // Stop); UpdateConfig edits it safely while the engine runs.
  AdapterConfig& Config();
  void UpdateConfig(const std::function<void(AdapterConfig&)>& edit);
  Framing GetFraming() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qbx::sim
