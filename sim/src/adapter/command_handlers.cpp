/*
 * Carries out the core adapter commands, one function per command or group of related commands,
 * entered by code in the handler table. The engine looks up the code, runs the handler with an
 * empty Reply, and afterwards schedules the acknowledgement and any answers the handler put there.
 * Handlers keep nothing themselves: what must last goes into AdapterState, and fixed answers come
 * from the configuration. Most check the command's length first and refuse bad input before
 * changing state. Work that must happen later, such as timer ticks, is queued on the engine.
 */
#include "command_handlers.h"

#include <algorithm>
#include <string>

#include "mailbox_handlers.h"
#include "qbx/platform/byte_order.h"

namespace qbx::sim {

namespace {

constexpr std::uint32_t kMaxTimerPeriodMs = 60000;

using plat::Le16;
using plat::Le32;
using plat::PutLe16;

std::vector<std::uint8_t> Le32Bytes(std::uint32_t v) {
  std::vector<std::uint8_t> out;
  plat::PutLe32(out, v);
  return out;
}

std::vector<std::uint8_t> TextWithNul(const std::string& text) {
  std::vector<std::uint8_t> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

// Handlers return at once when this is true, because the byte reads that follow it rely on the
// count having been checked.
bool Short(const Frame& command, std::size_t need, Reply& reply) {
  return ShortCommand(command, need, reply);
}

// Called before the buffer's size is compared, so that the range checks see the buffer in place.
void EnsureBuffer(EngineOps& ops) {
  AdapterBuffer(ops);
}

// Ticks keep their own schedule (due + period), so a late wake-up does not
// make the period drift.
void ScheduleTick(EngineOps& ops, std::uint64_t generation, qbx::plat::Millis due,
                  std::uint32_t period) {
  ops.At(due, [generation, due, period](EngineOps& o) {
    const TimerInterrupt& ti = o.State().timerInterrupt;
    // A queued tick cannot be withdrawn, so it checks on waking whether it is still wanted.
    // Returning here also ends the chain, since the next tick is queued only below.
    if (!ti.enabled || ti.generation != generation) return;
    o.Send(kTypeCommand, 0x13, Le32Bytes(o.State().timer.Value(o.Now())));
    // With due 1000 and period 100, a tick that runs at 1030 queues the next one for 1100, not
    // 1130.
    ScheduleTick(o, generation, due + period, period);
  });
}

// --- data links ---

bool TransportModeOf(std::uint8_t type, const std::array<std::uint8_t, 5>& params) {
  // Extended CAN types are in transport mode whatever their parameters. Standard ones need
  // parameter byte 3, held at index 2, to be 3.
  return IsExtCanLinkType(type) || (IsCanLinkType(type) && params[2] == 3);
}

void InitDataLink(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 2, r)) return;
  // Parameter byte 1 at 0x80 or above: the driver sends and does not wait.
  const bool unacknowledged = c.data[1] >= 0x80;
  if (unacknowledged) r.NoAck();
  const std::uint8_t type = c.data[0];
  if (!IsKnownLinkType(type)) {
    // The driver is not waiting in the unacknowledged form, so an unknown type is dropped without
    // a refusal.
    if (!unacknowledged) r.Nak(kNakUnknownLinkType);
    return;
  }
  DataLink& link = ops.State().dataLinks[type];
  link.mode = DataLink::Mode::kInitialised;
  // Cleared first so that a short command leaves zeros, not values of an earlier initialisation.
  // Three data bytes fill params[0] and params[1] only; bytes beyond the fifth parameter are
  // ignored. The stored parameters and both configuration records survive.
  link.params = {};
  for (std::size_t i = 1; i < c.data.size() && i <= link.params.size(); ++i) {
    link.params[i - 1] = c.data[i];
  }
  // Derived from the parameters, so it must come after the copy loop.
  link.transportMode = TransportModeOf(type, link.params);
  EndMailboxesForInit(ops, type, link.params[4]);
}

// Returns null once the command has been refused, so callers just stop. A known type gets an entry
// on first use, in mode kOff; map entries do not move, so the pointer stays good when other links
// are added.
DataLink* KnownLink(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 1, r)) return nullptr;
  if (!IsKnownLinkType(c.data[0])) {
    r.Nak(kNakUnknownLinkType);
    return nullptr;
  }
  return &ops.State().dataLinks[c.data[0]];
}

void StoreDataLink(EngineOps& ops, const Frame& c, Reply& r) {
  if (DataLink* link = KnownLink(ops, c, r)) link->stored = link->params;
}

void RestoreDataLink(EngineOps& ops, const Frame& c, Reply& r) {
  DataLink* link = KnownLink(ops, c, r);
  // With nothing stored the link is left as it is, and the command is not refused.
  if (link == nullptr || !link->stored) return;
  link->params = *link->stored;
  // Restoring also brings a disabled link back up. Unlike initialisation, it does not end the
  // link's mailboxes.
  link->mode = DataLink::Mode::kInitialised;
  link->transportMode = TransportModeOf(c.data[0], link->params);
}

void DisableDataLink(EngineOps& ops, const Frame& c, Reply& r) {
  if (DataLink* link = KnownLink(ops, c, r)) link->mode = DataLink::Mode::kDisabled;
}

void ReadDataLink(EngineOps& ops, const Frame& c, Reply& r) {
  DataLink* link = KnownLink(ops, c, r);
  if (link == nullptr) return;
  // The answer is the link type, a count and that many status bytes. Without a configured status
  // the mode stands in: type 3 when initialised gives 3, 1, 1.
  std::vector<std::uint8_t> answer{c.data[0]};
  const auto& status = ops.Config().dataLinkStatus;
  if (status.empty()) {
    answer.push_back(1);
    answer.push_back(static_cast<std::uint8_t>(link->mode));
  } else {
    answer.push_back(static_cast<std::uint8_t>(status.size()));
    answer.insert(answer.end(), status.begin(), status.end());
  }
  r.Answer(0x73, std::move(answer));
}

void ConfigureTransport(EngineOps& ops, const Frame& c, Reply& r) {
  if (DataLink* link = KnownLink(ops, c, r)) {
    // KnownLink has made sure of the type byte, so begin() + 1 is valid; a command with nothing
    // after it empties the record. AdapterHost::Timing reads this record for the channel.
    link->transportConfig.assign(c.data.begin() + 1, c.data.end());
  }
}

void ConfigureProtocol(EngineOps& ops, const Frame& c, Reply& r) {
  if (DataLink* link = KnownLink(ops, c, r)) {
    link->protocolConfig.assign(c.data.begin() + 1, c.data.end());
  }
}

// Fast initialisation: kind 1 carries a counted byte string, kinds 2 and 3
// three bytes. The key bytes come back in a 0x41 frame of their own.
void FastInit(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 1, r)) return;
  const std::uint8_t kind = c.data[0];
  std::size_t need = 0;
  if (kind == 1) {
    // The count byte must be present before it is read; a count of 5 then asks for 7 bytes in all.
    if (Short(c, 2, r)) return;
    need = 2 + static_cast<std::size_t>(c.data[1]);
  } else if (kind == 2 || kind == 3) {
    need = 4;
  } else {
    r.Nak(kNakOutOfRange);
    return;
  }
  if (Short(c, need, r)) return;
  const AdapterConfig& config = ops.Config();
  // Without configured keys the command is acknowledged, but no 0x41 frame follows.
  if (config.fastInitKeys.empty()) return;
  std::vector<std::uint8_t> answer{kind, config.fastInitStatus};
  answer.insert(answer.end(), config.fastInitKeys.begin(), config.fastInitKeys.end());
  if (config.fastInitDelay <= 0) {
    r.Answer(0x41, std::move(answer));
    return;
  }
  // The wait runs from the time the reply's answers go out, so a late acknowledgement moves the
  // key bytes back too.
  r.After(config.fastInitDelay,
          [answer = std::move(answer)](EngineOps& o) { o.Send(kTypeCommand, 0x41, answer); });
}

// --- adapter buffer ---

void LoadBuffer(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 4, r)) return;
  const std::size_t offset = Le16(c.data.data() + 0);
  const std::size_t length = Le16(c.data.data() + 2);
  // The count must match exactly, so surplus bytes are refused as well: length 20 needs 24 data
  // bytes.
  if (c.data.size() != 4 + length) {
    r.Nak(kNakMalformed);
    return;
  }
  EnsureBuffer(ops);
  auto& buffer = ops.State().buffer;
  // Both values are 16-bit numbers held in size_t, so the sum cannot wrap. The check precedes the
  // copy, and a refused load leaves the buffer unchanged.
  if (offset + length > buffer.size()) {
    r.Nak(kNakOutOfRange);
    return;
  }
  std::copy(c.data.begin() + 4, c.data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
}

void ReadBuffer(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 4, r)) return;
  const std::size_t offset = Le16(c.data.data() + 0);
  const std::size_t length = Le16(c.data.data() + 2);
  EnsureBuffer(ops);
  const auto& buffer = ops.State().buffer;
  // A read whose answer cannot travel in one frame is refused: the PC's
  // reader would throw such a frame away anyway.
  if (offset + length > buffer.size() || !AdapterFrameFits(ops.GetFraming(), 4 + length)) {
    r.Nak(kNakOutOfRange);
    return;
  }
  std::vector<std::uint8_t> answer;
  answer.reserve(4 + length);
  // Offset and length are echoed ahead of the bytes, which is why the frame check above counts 4 +
  // length.
  PutLe16(answer, static_cast<std::uint16_t>(offset));
  PutLe16(answer, static_cast<std::uint16_t>(length));
  const auto from = buffer.begin() + static_cast<std::ptrdiff_t>(offset);
  answer.insert(answer.end(), from, from + static_cast<std::ptrdiff_t>(length));
  r.Answer(0x0B, std::move(answer));
}

// --- timer ---

void LoadTimer(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 4, r)) return;
  ops.State().timer.Set(Le32(c.data.data() + 0), ops.Now());
}

void EnableTimerInterrupt(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 4, r)) return;
  const std::uint32_t period = Le32(c.data.data() + 0);
  if (period == 0 || period > kMaxTimerPeriodMs) {
    r.Nak(kNakOutOfRange);
    return;
  }
  TimerInterrupt& ti = ops.State().timerInterrupt;
  ti.enabled = true;
  ti.period = period;
  // Raised before scheduling, so a tick chain already running stops at its next wake-up and only
  // the new period goes on.
  ++ti.generation;
  ScheduleTick(ops, ti.generation, ops.Now() + period, period);
}

void SuspendTimerInterrupt(EngineOps& ops, const Frame&, Reply&) {
  TimerInterrupt& ti = ops.State().timerInterrupt;
  ti.enabled = false;
  // Changing the generation as well keeps a tick still queued from coming back to life when the
  // interrupt is enabled again.
  ++ti.generation;
}

void RequestTimerValue(EngineOps& ops, const Frame&, Reply& r) {
  r.Answer(0x15, Le32Bytes(ops.State().timer.Value(ops.Now())));
}

// --- identity and queries ---

void CheckDataLink(EngineOps& ops, const Frame&, Reply& r) {
  r.Answer(0x20, TextWithNul(ops.Config().versionText));
}

void ReadChecksum(EngineOps& ops, const Frame&, Reply& r) {
  r.Answer(0x32, Le32Bytes(ops.Config().firmwareChecksum));
}

void ReadVoltage(EngineOps& ops, const Frame& c, Reply& r) {
  // An empty command counts as selector 0. The selector is echoed but does not choose the voltage
  // bytes.
  const std::uint8_t selector = c.data.empty() ? 0 : c.data[0];
  const auto& v = ops.Config().voltage;
  r.Answer(0x33, {selector, v[0], v[1]});
}

void GetSerialNumber(EngineOps& ops, const Frame&, Reply& r) {
  if (ops.Config().refuseSerialNumber) {
    r.Nak(kNakSerialRefused);
    return;
  }
  const auto& sn = ops.Config().serialNumber;
  r.Answer(0x35, std::vector<std::uint8_t>(sn.begin(), sn.end()));
}

void GetWirelessInfo(EngineOps& ops, const Frame&, Reply& r) {
  r.Answer(0x36, TextWithNul(ops.Config().wirelessText));
}

// --- displays ---

void InitDisplay(EngineOps& ops, const Frame& c, Reply&) {
  // The lowest bit of the code picks the display: 0xA0 and 0xA2 mean the first, 0xA1 and 0xA3 the
  // second.
  ops.State().displays[c.code & 1].initialised = true;
}

void WriteDisplay(EngineOps& ops, const Frame& c, Reply&) {
  Display& display = ops.State().displays[c.code & 1];
  // Each write replaces all four lines, so lines the command does not reach end up empty.
  display.lines = {};
  std::size_t line = 0;
  for (std::uint8_t b : c.data) {
    if (line >= display.lines.size()) break;
    // A zero byte ends a line: 'A', 'B', 0, 'C' puts AB on the first line and C on the second.
    // Text after the fourth zero is dropped.
    if (b == 0) {
      ++line;
    } else {
      display.lines[line].push_back(static_cast<char>(b));
    }
  }
}

// --- modes ---

void SetBaudRate(EngineOps& ops, const Frame& c, Reply& r) {
  if (Short(c, 1, r)) return;
  ops.State().baudCode = c.data[0];
}

void GoToLoader(EngineOps& ops, const Frame&, Reply& r) {
  // The firmware leaves for the loader and answers nothing.
  r.NoAck();
  // From here on Hears turns away every frame for as long as the flag is set.
  ops.State().inLoader = true;
}

void HardReset(EngineOps& ops, const Frame&, Reply& r) {
  r.NoAck();
  ops.ResetAdapter();
}

}  // namespace

// The reply stays as the engine made it; RunHandler takes the acknowledgement away for a 0xC0
// frame.
void DefaultHandler(EngineOps&, const Frame&, Reply&) {}

void AddCoreHandlers(HandlerTable& t) {
  t[0x01] = InitDataLink;
  t[0x0A] = LoadBuffer;
  t[0x0B] = ReadBuffer;
  t[0x12] = LoadTimer;
  t[0x13] = EnableTimerInterrupt;
  t[0x14] = SuspendTimerInterrupt;
  t[0x15] = RequestTimerValue;
  t[0x16] = [](EngineOps& ops, const Frame&, Reply&) { ops.State().timer.Pause(ops.Now()); };
  t[0x17] = [](EngineOps& ops, const Frame&, Reply&) { ops.State().timer.Resume(ops.Now()); };
  t[0x20] = CheckDataLink;
  t[0x21] = SetBaudRate;
  t[0x31] = GoToLoader;
  t[0x32] = ReadChecksum;
  t[0x33] = ReadVoltage;
  t[0x35] = GetSerialNumber;
  t[0x36] = GetWirelessInfo;
  t[0x40] = ConfigureTransport;
  t[0x41] = FastInit;
  t[0x60] = HardReset;
  t[0x61] = HardReset;
  t[0x70] = StoreDataLink;
  t[0x71] = RestoreDataLink;
  t[0x72] = DisableDataLink;
  t[0x73] = ReadDataLink;
  t[0x80] = ConfigureProtocol;
  t[0xA0] = InitDisplay;
  t[0xA1] = InitDisplay;
  t[0xA2] = WriteDisplay;
  t[0xA3] = WriteDisplay;
  // Added last, so a mailbox handler assigned to a code already listed above would replace it.
  AddMailboxHandlers(t);
  // 0x64/0x65 (soft resets that keep the configuration) are acknowledged by
  // the default.
}

}  // namespace qbx::sim
