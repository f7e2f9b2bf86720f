/*
 * Carries J1939 messages in several frames by the transport protocol, as sender in out_ and as
 * receiver in in_, each session keyed by originator and destination. Send opens with a BAM or an
 * RTS, and Receive sorts incoming frames to OnAnswer, OnRequest, OnBroadcast or OnData. Timers are
 * never cancelled: each carries the id of its session, most also a step, and does nothing once
 * these no longer match. The Host supplies the clock, the bus and the settings, and hears of
 * results only after the session has been erased.
 */
#include "qbx/sim/j1939_transport.h"

#include <algorithm>

#include "qbx/platform/byte_order.h"

namespace qbx::sim::j1939 {

namespace {

std::uint8_t PduFormat(std::uint32_t id) {
  return static_cast<std::uint8_t>(id >> 16);
}

// The TP frame of a session: a 29-bit identifier to the destination.
BusMessage TpFrame(std::uint8_t priority, std::uint32_t pgn, std::uint8_t source,
                   std::uint8_t destination, std::vector<std::uint8_t> data) {
  BusMessage m;
  m.id = Identifier(priority, pgn, source, destination);
  m.extended = true;
  m.data = std::move(data);
  return m;
}

// The identifier a whole message is reported with.
std::uint32_t WholeIdentifier(std::uint8_t priority, std::uint32_t pgn, std::uint8_t source,
                              bool broadcast) {
  pgn &= 0x3FFFF;
  // In a PDU1 group the low byte of the PGN field is the destination, so a broadcast gets 0xFF
  // there. Other groups stay as they are: priority 6, PGN 0xFECA and source 0 give 0x18FECA00.
  if (broadcast && IsPdu1(pgn)) pgn = (pgn & 0x3FF00) | kGlobal;
  return (static_cast<std::uint32_t>(priority & 0x07) << 26) | (pgn << 8) | source;
}

}  // namespace

std::size_t PacketCount(std::size_t size) {
  // Rounds up: with 7 bytes to a packet, 14 bytes take 2 packets and 15 take 3.
  return (size + kPacketBytes - 1) / kPacketBytes;
}

// Sequence numbers start at 1, and unused bytes stay 0xFF. Packet 2 of a 9-byte message starts at
// byte 7 and carries 2 bytes; a number out of range yields padding only.
std::vector<std::uint8_t> DataPacket(std::span<const std::uint8_t> message, std::uint8_t sequence) {
  std::vector<std::uint8_t> packet(8, 0xFF);
  packet[0] = sequence;
  if (sequence == 0) return packet;
  const std::size_t from = (static_cast<std::size_t>(sequence) - 1) * kPacketBytes;
  if (from >= message.size()) return packet;
  const std::size_t n = std::min(kPacketBytes, message.size() - from);
  std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(from), n, packet.begin() + 1);
  return packet;
}

std::vector<std::uint8_t> EncodeTpCm(const TpCm& cm) {
  std::vector<std::uint8_t> d(8, 0xFF);
  d[0] = cm.control;
  switch (cm.control) {
    case kRts:
    case kEndOfMsgAck:
    case kBam:
      plat::PutLe16(d.data() + 1, cm.size);
      d[3] = cm.packets;
      if (cm.control == kRts) d[4] = cm.maxPerCts;
      break;
    case kCts:
      d[1] = cm.packets;
      d[2] = cm.nextPacket;
      break;
    case kAbort:
      d[1] = cm.reason;
      break;
    default:
      break;
  }
  d[5] = static_cast<std::uint8_t>(cm.pgn);
  d[6] = static_cast<std::uint8_t>(cm.pgn >> 8);
  d[7] = static_cast<std::uint8_t>((cm.pgn >> 16) & 0x03);
  return d;
}

std::optional<TpCm> DecodeTpCm(std::span<const std::uint8_t> d) {
  if (d.size() != 8) return std::nullopt;
  TpCm cm;
  cm.control = d[0];
  cm.pgn = d[5] | (d[6] << 8) | (static_cast<std::uint32_t>(d[7] & 0x03) << 16);
  switch (cm.control) {
    case kRts:
    case kEndOfMsgAck:
    case kBam:
      cm.size = plat::Le16(d.data() + 1);
      cm.packets = d[3];
      if (cm.control == kRts) cm.maxPerCts = d[4];
      break;
    case kCts:
      cm.packets = d[1];
      cm.nextPacket = d[2];
      break;
    case kAbort:
      cm.reason = d[1];
      break;
    default:
      break;
  }
  return cm;
}

// --- sending ---

bool Transport::Send(Host& host, TransportMessage message, std::uint64_t tag) {
  const std::size_t size = message.data.size();
  if (size == 0 || size > kMaxTransportBytes) return false;
  const Key key{message.source, message.destination};
  // Only one session may run between the same two addresses in this direction; the caller can try
  // again once it has ended.
  if (out_.count(key) != 0) return false;

  Out& out = out_[key];
  // The id tells this session from a later one with the same key, so old timers cannot touch the
  // new one.
  out.id = nextId_++;
  out.tag = tag;
  out.packets = static_cast<std::uint8_t>(PacketCount(size));
  out.timing = host.Timing();
  out.timing.bamGap = std::clamp(out.timing.bamGap, kMinBamGap, kMaxBamGap);
  out.faults = host.Faults();
  out.message = std::move(message);
  const TransportMessage& m = out.message;
  TpCm cm;
  cm.size = static_cast<std::uint16_t>(size);
  cm.packets = out.packets;
  cm.pgn = m.pgn & 0x3FFFF;
  if (m.destination == kGlobal) {
    out.state = OutState::kBroadcasting;
    cm.control = kBam;
    SendCm(host, m.priority, m.source, kGlobal, cm);
    host.At(host.Now() + out.timing.bamGap,
            [this, key, id = out.id](Host& h) { SendBroadcastPacket(h, key, id); });
    return true;
  }
  out.state = OutState::kWaitCts;
  cm.control = kRts;
  cm.maxPerCts = out.timing.maxPerCts;
  SendCm(host, m.priority, m.source, m.destination, cm);
  ArmOut(host, key, out, out.timing.t3);
  return true;
}

// Drops the first session found with this tag. The peer of a connection is told by an abort, a
// broadcast just stops, and SendEnded is not called.
void Transport::Cancel(Host& host, std::uint64_t tag) {
  for (auto it = out_.begin(); it != out_.end(); ++it) {
    if (it->second.tag != tag) continue;
    const TransportMessage& m = it->second.message;
    if (m.destination != kGlobal) {
      SendCm(host, m.priority, m.source, m.destination,
             TpCm{.control = kAbort, .reason = kAbortResources, .pgn = m.pgn & 0x3FFFF});
    }
    out_.erase(it);
    return;
  }
}

void Transport::SendCm(Host& host, std::uint8_t priority, std::uint8_t source,
                       std::uint8_t destination, const TpCm& cm) {
  host.Transmit(TpFrame(priority, kTpCmPgn, source, destination, EncodeTpCm(cm)));
}

// Broadcast packets keep at least the gap from the one before, however late
// the clock brings them: J1939-21's lower bound is what receivers rely on.
void Transport::SendBroadcastPacket(Host& host, Key key, std::uint64_t id) {
  auto it = out_.find(key);
  if (it == out_.end() || it->second.id != id) return;
  Out& out = it->second;
  const std::uint8_t seq = out.next;
  if (out.faults.abortAtSequence == seq) {
    // A BAM has no abort on the bus: the sender just stops.
    EndOut(host, key, SendResult{SendOutcome::kAbortedHere, kAbortResources});
    return;
  }
  if (out.faults.dropSequence == seq && !out.dropped) {
    out.dropped = true;
  } else {
    host.Transmit(TpFrame(out.message.priority, kTpDtPgn, out.message.source, kGlobal,
                          DataPacket(out.message.data, seq)));
  }
  if (seq >= out.packets) {
    // EndOut erases the entry that out refers to, so nothing may use out after this call.
    EndOut(host, key, SendResult{});
    return;
  }
  ++out.next;
  host.At(host.Now() + out.timing.bamGap,
          [this, key, id](Host& h) { SendBroadcastPacket(h, key, id); });
}

void Transport::SendWindowPacket(Host& host, Key key, std::uint64_t id, std::uint64_t step) {
  auto it = out_.find(key);
  if (it == out_.end() || it->second.id != id || it->second.step != step) return;
  Out& out = it->second;
  if (out.state != OutState::kSending) return;
  const TransportMessage& m = out.message;
  const std::uint8_t seq = out.next;
  if (out.faults.abortAtSequence == seq) {
    SendCm(host, m.priority, m.source, m.destination,
           TpCm{.control = kAbort, .reason = kAbortResources, .pgn = m.pgn & 0x3FFFF});
    EndOut(host, key, SendResult{SendOutcome::kAbortedHere, kAbortResources});
    return;
  }
  // The packet is left out once only. The sequence moves on as if it had been sent, and a receiver
  // that asks for it again with a CTS gets it.
  if (out.faults.dropSequence == seq && !out.dropped) {
    out.dropped = true;
  } else {
    host.Transmit(TpFrame(m.priority, kTpDtPgn, m.source, m.destination, DataPacket(m.data, seq)));
  }
  if (seq >= out.windowEnd) {
    // kWaitAck covers both ways a finished window can go on, the next CTS and the final
    // acknowledgement; OnAnswer takes either.
    out.state = OutState::kWaitAck;
    ++out.step;
    ArmOut(host, key, out, out.timing.t3);
    return;
  }
  ++out.next;
  host.At(host.Now() + out.timing.packetGap,
          [this, key, id, step](Host& h) { SendWindowPacket(h, key, id, step); });
}

// The step is captured as it stands, so a caller must raise it first if an earlier timer of this
// session is still pending.
void Transport::ArmOut(Host& host, Key key, Out& out, qbx::plat::Millis after) {
  host.At(host.Now() + after,
          [this, key, id = out.id, step = out.step](Host& h) { OutTimedOut(h, key, id, step); });
}

void Transport::OutTimedOut(Host& host, Key key, std::uint64_t id, std::uint64_t step) {
  auto it = out_.find(key);
  if (it == out_.end() || it->second.id != id || it->second.step != step) return;
  const Out& out = it->second;
  if (out.state != OutState::kWaitCts && out.state != OutState::kWaitAck &&
      out.state != OutState::kHeld) {
    return;
  }
  const TransportMessage& m = out.message;
  // The abort goes first because m lives in the entry that EndOut erases.
  SendCm(host, m.priority, m.source, m.destination,
         TpCm{.control = kAbort, .reason = kAbortTimeout, .pgn = m.pgn & 0x3FFFF});
  EndOut(host, key, SendResult{SendOutcome::kTimedOut, kAbortTimeout});
}

void Transport::EndOut(Host& host, Key key, SendResult result) {
  auto it = out_.find(key);
  if (it == out_.end()) return;
  // The tag is copied and the entry erased before the call, so the host can start a new session
  // between the same two addresses from within SendEnded.
  const std::uint64_t tag = it->second.tag;
  out_.erase(it);
  host.SendEnded(tag, result);
}

// CTS, EOMA or Abort from the receiver of one of this side's sessions.
bool Transport::OnAnswer(Host& host, const BusMessage& frame, const TpCm& cm) {
  // The answer travels backwards, so its destination is the source of the session: a CTS from 0x21
  // to 0xF9 belongs to session {0xF9, 0x21}.
  const Key key{DestinationOf(frame.id), SourceOf(frame.id)};
  auto it = out_.find(key);
  if (it == out_.end() || key.second == kGlobal) return false;
  Out& out = it->second;
  const TransportMessage& m = out.message;
  if (cm.pgn != (m.pgn & 0x3FFFF)) return false;
  const auto abortHere = [&](std::uint8_t reason) {
    SendCm(host, m.priority, m.source, m.destination,
           TpCm{.control = kAbort, .reason = reason, .pgn = m.pgn & 0x3FFFF});
    EndOut(host, key, SendResult{SendOutcome::kAbortedHere, reason});
  };
  switch (cm.control) {
    case kEndOfMsgAck:
      EndOut(host, key, SendResult{});
      return true;
    case kAbort:
      EndOut(host, key, SendResult{SendOutcome::kAbortedByPeer, cm.reason});
      return true;
    case kCts:
      break;
    default:
      return false;
  }
  if (out.state == OutState::kSending) {
    abortHere(kAbortCtsWhileSending);
    return true;
  }
  // This outdates the T3 or T4 timer that was waiting for the CTS.
  ++out.step;
  if (cm.packets == 0) {
    // The receiver holds the connection open; it must ask again within T4.
    out.state = OutState::kHeld;
    ArmOut(host, key, out, out.timing.t4);
    return true;
  }
  if (cm.nextPacket < 1 || cm.nextPacket > out.packets) {
    abortHere(kAbortOther);
    return true;
  }
  // The window is bounded by what the receiver asks for, by this side's limit (0xFF for none) and
  // by what is left. Asked for 16 packets from packet 4 of 10 with a limit of 5, it ends at packet
  // 8.
  std::size_t count = cm.packets;
  if (out.timing.maxPerCts != 0xFF) count = std::min<std::size_t>(count, out.timing.maxPerCts);
  out.next = cm.nextPacket;
  out.windowEnd =
      static_cast<std::uint8_t>(std::min<std::size_t>(cm.nextPacket + count - 1, out.packets));
  out.state = OutState::kSending;
  SendWindowPacket(host, key, out.id, out.step);
  return true;
}

// --- receiving ---

void Transport::ArmIn(Host& host, Key key, In& in, qbx::plat::Millis after) {
  // Raising the step here makes each new timer replace the one before; ArmOut leaves that to its
  // callers.
  ++in.step;
  host.At(host.Now() + after,
          [this, key, id = in.id, step = in.step](Host& h) { InTimedOut(h, key, id, step); });
}

void Transport::InTimedOut(Host& host, Key key, std::uint64_t id, std::uint64_t step) {
  auto it = in_.find(key);
  if (it == in_.end() || it->second.id != id || it->second.step != step) return;
  if (it->second.broadcast) {
    // A broadcast has no peer to send an abort to, so it is dropped in silence.
    in_.erase(it);
    return;
  }
  AbortIn(host, key, kAbortTimeout);
}

void Transport::AbortIn(Host& host, Key key, std::uint8_t reason) {
  auto it = in_.find(key);
  if (it == in_.end()) return;
  // Keys in in_ name the originator first, so frames back to it go from key.second to key.first.
  SendCm(host, it->second.priority, key.second, key.first,
         TpCm{.control = kAbort, .reason = reason, .pgn = it->second.pgn});
  in_.erase(it);
}

// The next CTS of a connection: a hold (0 packets) while the receiver is set
// to hold, else the next window.
void Transport::AskForPackets(Host& host, Key key, In& in) {
  const qbx::plat::Millis now = host.Now();
  TpCm cts{.control = kCts, .pgn = in.pgn};
  if (now < in.holdUntil) {
    cts.packets = 0;
    cts.nextPacket = 0xFF;
    SendCm(host, in.priority, key.second, key.first, cts);
    ++in.step;
    // The next wake-up comes after Th but not past the end of the hold, and at least 1 ms on. With
    // Th 500 and a hold of 1200, holds go out at 0, 500 and 1000, and the first CTS that asks for
    // packets at 1200.
    host.At(std::min(now + std::max<qbx::plat::Millis>(in.timing.th, 1), in.holdUntil),
            [this, key, id = in.id, step = in.step](Host& h) {
              auto it = in_.find(key);
              if (it == in_.end() || it->second.id != id || it->second.step != step) return;
              AskForPackets(h, key, it->second);
            });
    return;
  }
  // With a window of 16, a sender limit of 5 and only packets 11 and 12 left, count is 2 and
  // windowEnd 12. A zero in either limit counts as 1, as a CTS for 0 packets would mean a hold.
  std::size_t count = std::max<std::uint8_t>(in.timing.window, 1);
  if (in.maxPerCts != 0xFF)
    count = std::min<std::size_t>(count, std::max<std::uint8_t>(in.maxPerCts, 1));
  count = std::min<std::size_t>(count, static_cast<std::size_t>(in.packets - in.expect + 1));
  cts.packets = static_cast<std::uint8_t>(count);
  cts.nextPacket = in.expect;
  in.windowEnd = static_cast<std::uint8_t>(in.expect + count - 1);
  SendCm(host, in.priority, key.second, key.first, cts);
  // T2 covers the wait for the first packet after the CTS; OnData arms T1 for those that follow.
  ArmIn(host, key, in, in.timing.t2);
}

bool Transport::OnRequest(Host& host, const BusMessage& frame, const TpCm& cm) {
  const Key key{SourceOf(frame.id), DestinationOf(frame.id)};
  if (key.second == kGlobal || !host.AnswersConnectionsTo(key.second)) return false;
  const TransportFaults faults = host.Faults();
  in_.erase(key);  // a new RTS replaces the connection it had
  // Reported as handled but left unanswered, so the sender runs into its own timeout.
  if (faults.noCts) return true;
  const std::uint8_t priority = PriorityOf(frame.id);
  // Size and packet count must agree; 20 bytes, for instance, need 3 packets.
  if (cm.size == 0 || cm.size > kMaxTransportBytes || cm.packets != PacketCount(cm.size)) {
    SendCm(host, priority, key.second, key.first,
           TpCm{.control = kAbort, .reason = kAbortOther, .pgn = cm.pgn});
    return true;
  }
  In& in = in_[key];
  in.id = nextId_++;
  in.priority = priority;
  in.pgn = cm.pgn;
  in.size = cm.size;
  in.packets = cm.packets;
  in.maxPerCts = cm.maxPerCts;
  in.timing = host.Timing();
  in.faults = faults;
  in.holdUntil = host.Now() + std::max<qbx::plat::Millis>(in.timing.hold, 0);
  // There is room for whole packets, so the last one can be written together with its padding. A
  // 9-byte message gets 14 bytes here and is cut to 9 in OnData.
  in.data.assign(static_cast<std::size_t>(cm.packets) * kPacketBytes, 0xFF);
  AskForPackets(host, key, in);
  return true;
}

bool Transport::OnBroadcast(Host& host, const BusMessage& frame, const TpCm& cm) {
  const Key key{SourceOf(frame.id), kGlobal};
  if (!host.TakesBroadcasts()) return false;
  if (cm.size == 0 || cm.size > kMaxTransportBytes || cm.packets != PacketCount(cm.size)) {
    // A BAM that does not add up gets no abort and leaves an earlier broadcast from that source in
    // place.
    return false;
  }
  In& in = in_[key];  // a new BAM replaces the one before
  in = In{};
  in.id = nextId_++;
  in.broadcast = true;
  in.priority = PriorityOf(frame.id);
  in.pgn = cm.pgn;
  in.size = cm.size;
  in.packets = cm.packets;
  in.timing = host.Timing();
  in.data.assign(static_cast<std::size_t>(cm.packets) * kPacketBytes, 0xFF);
  ArmIn(host, key, in, in.timing.t1);
  return true;
}

bool Transport::OnData(Host& host, const BusMessage& frame) {
  const Key key{SourceOf(frame.id), DestinationOf(frame.id)};
  auto it = in_.find(key);
  if (it == in_.end()) return false;
  In& in = it->second;
  if (frame.data.empty()) return true;
  const std::uint8_t seq = frame.data[0];
  if (in.broadcast) {
    if (seq != in.expect) {
      in_.erase(it);  // a lost packet: the message is gone
      return true;
    }
  } else {
    if (in.expect > in.windowEnd) {
      AbortIn(host, key, kAbortUnexpectedData);
      return true;
    }
    if (seq != in.expect) {
      // Only the packet just before the expected one counts as a duplicate: when 4 is expected, 3
      // gives kAbortDuplicateSequence, while 2 or 5 gives kAbortBadSequence. The sum is done in
      // int, so 255 + 1 does not wrap to 0.
      AbortIn(host, key, seq + 1 == in.expect ? kAbortDuplicateSequence : kAbortBadSequence);
      return true;
    }
    if (in.faults.abortAtSequence == seq) {
      AbortIn(host, key, kAbortResources);
      return true;
    }
  }
  // seq equals in.expect here, which does not go past in.packets, so the offset stays inside data.
  // Packet 3 fills bytes 14 to 20, and a short frame leaves the rest at 0xFF.
  const std::size_t at = (static_cast<std::size_t>(seq) - 1) * kPacketBytes;
  for (std::size_t i = 1; i < frame.data.size() && i <= kPacketBytes; ++i) {
    in.data[at + i - 1] = frame.data[i];
  }
  if (seq < in.packets) {
    ++in.expect;
    if (!in.broadcast && seq == in.windowEnd) {
      AskForPackets(host, key, in);
    } else {
      ArmIn(host, key, in, in.timing.t1);
    }
    return true;
  }
  if (!in.broadcast) {
    SendCm(host, in.priority, key.second, key.first,
           TpCm{.control = kEndOfMsgAck, .size = in.size, .packets = in.packets, .pgn = in.pgn});
  }
  BusMessage whole;
  whole.network = frame.network;
  whole.sender = frame.sender;
  whole.timestamp = frame.timestamp;
  whole.id = WholeIdentifier(in.priority, in.pgn, key.first, in.broadcast);
  whole.extended = true;
  // A non-zero kind marks a reassembled message; code that wants raw frames, such as
  // ReadAddressClaim, refuses it.
  whole.transportKind = in.broadcast ? 2 : 4;
  whole.destination = key.second;
  whole.data = std::move(in.data);
  whole.data.resize(in.size);
  // Erased before the call, so the callback finds the session over. in is no longer valid from
  // here on.
  in_.erase(it);
  host.Reassembled(std::move(whole));
  return true;
}

bool Transport::Receive(Host& host, const BusMessage& frame) {
  if (!frame.extended) return false;
  const std::uint8_t pf = PduFormat(frame.id);
  // Both transport groups are PDU1 with the destination in the low byte, so comparing the PDU
  // format is enough.
  if (pf == static_cast<std::uint8_t>(kTpDtPgn >> 8)) return OnData(host, frame);
  if (pf != static_cast<std::uint8_t>(kTpCmPgn >> 8)) return false;
  const std::optional<TpCm> cm = DecodeTpCm(frame.data);
  if (!cm) return false;
  switch (cm->control) {
    case kRts:
      return OnRequest(host, frame, *cm);
    case kBam:
      return DestinationOf(frame.id) == kGlobal && OnBroadcast(host, frame, *cm);
    case kCts:
    case kEndOfMsgAck:
      return OnAnswer(host, frame, *cm);
    case kAbort: {
      // An abort can come from either end: sessions sent from here are tried first, then a
      // connection being received with the same PGN.
      if (OnAnswer(host, frame, *cm)) return true;
      // The originator gave up its connection to this side.
      auto it = in_.find(Key{SourceOf(frame.id), DestinationOf(frame.id)});
      if (it == in_.end() || it->second.broadcast || it->second.pgn != cm->pgn) return false;
      in_.erase(it);
      return true;
    }
    default:
      return false;
  }
}

// Sessions vanish without an abort or SendEnded. nextId_ keeps counting, so timers still pending
// cannot match a later session.
void Transport::Reset() {
  out_.clear();
  in_.clear();
}

}  // namespace qbx::sim::j1939
