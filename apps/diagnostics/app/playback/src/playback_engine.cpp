/*
 * Plays the records of one link at their recorded pace, scaled by a factor. Both thread functions
 * run the same loop, PlaybackThread, with a Kind that selects the record type, client, status and
 * activity marker. Each record passes the skip list, waits out its gap to the previous one, is
 * sent if a client is connected, and is then decoded as if just received. The stop event ends the
 * loop, also in the middle of a wait.
 */
#include "qbx/diagnostics/playback/playback_engine.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <span>

#include "qbx/diagnostics/j1587_decoder.h"
#include "qbx/diagnostics/j1939_decoder.h"
#include "qbx/diagnostics/playback/playback_source.h"
#include "qbx/platform/byte_order.h"
#include "qbx/rp1210client/message_builders.h"
#include "qbx/rp1210client/message_text.h"
#include "qbx/rp1210client/value_helpers.h"

namespace qbx::diagnostics {

namespace {

using rp1210client::RecordKind;

// Read-format offsets (no echo byte).
constexpr std::size_t kJ1708Head = 6;   // timestamp, MID, PID
constexpr std::size_t kJ1939Head = 10;  // timestamp, PGN, how/priority, source, destination

// Room for the longest send message (1785 data bytes and the head) and more.
constexpr std::size_t kSendBufferSize = 2048;
// Above the longest rendering of a sent message.
constexpr std::size_t kTextSize = 16384;

// What differs between the two threads.
struct Kind {
  // Member pointers rather than addresses, so one constant Kind works with whichever context the
  // thread is given.
  RecordKind record;
  std::atomic<short> DiagnosticsContext::*client;
  std::atomic<int> DiagState::*status;
  ActivityMarker DiagnosticsContext::*activity;
};

// Byte 4 is the MID of a J1708 record, byte 8 the source of a J1939 one. A record shorter than its
// head is not skipped here; BuildSend refuses it instead.
bool Skipped(const Kind& kind, const PlaybackValues& values, const std::vector<std::uint8_t>& m) {
  if (kind.record == RecordKind::kJ1708) return m.size() >= kJ1708Head && values.SkipsMid(m[4]);
  return m.size() >= kJ1939Head && values.SkipsSource(m[8]);
}

// The send message rebuilt from the record; false when it does not fit.
bool BuildSend(const Kind& kind, const std::vector<std::uint8_t>& m,
               std::array<std::uint8_t, kSendBufferSize>& buffer, std::size_t& length) {
  if (kind.record == RecordKind::kJ1708) {
    if (m.size() < kJ1708Head) return false;
    // Only the bytes after the head are copied; MID and PID go to the builder separately and the
    // recorded timestamp is not sent.
    length = m.size() - kJ1708Head;
    std::copy(m.begin() + kJ1708Head, m.end(), buffer.begin());
    return rp1210client::BuildJ1708SendBuffer(m[4], m[5], length, buffer);
  }
  if (m.size() < kJ1939Head) return false;
  const std::uint32_t pgn = rp1210client::ReadUInt24LE(m, 4);
  // One byte holds two things: bit 7 tells how the message travelled, bits 0 to 2 its priority.
  // 0x86 gives flag 2 and priority 6, 0x06 gives flag 1 and priority 6.
  const std::uint8_t howPriority = m[7];
  // Bit 7 clear: the message came by "N/A" or "RTS" (flag 1); set: by BAM (2).
  const int transportFlag = (howPriority & 0x80) != 0 ? 2 : 1;
  length = m.size() - kJ1939Head;
  std::copy(m.begin() + kJ1939Head, m.end(), buffer.begin());
  return rp1210client::BuildJ1939SendBuffer(pgn, howPriority & 0x07, m[8], m[9], transportFlag,
                                            length, buffer);
}

// A record that cannot be rebuilt is dropped silently, while a failed send is reported. Status and
// activity change only after a successful send, so they reflect real traffic on the adapter.
void Send(DiagnosticsContext& ctx, const Kind& kind, short clientId,
          const std::vector<std::uint8_t>& m, std::string& text) {
  std::array<std::uint8_t, kSendBufferSize> buffer{};
  std::size_t length = 0;
  if (!BuildSend(kind, m, buffer, length)) return;
  const short result = ctx.client.SendMessage(
      clientId, reinterpret_cast<const char*>(buffer.data()), static_cast<short>(length), 0, 0);
  if (result != 0) {
    rp1210client::ReportSink sink;
    sink.out1 = ctx.out;
    sink.out2 = stderr;
    ctx.client.PrintRP1210Error("RP1210_SendMessage", result, sink);
    return;
  }
  ctx.state.*(kind.status) = 1;
  rp1210client::ReportSink sink;
  text.clear();
  sink.text = &text;
  sink.textSize = kTextSize;
  const std::span<const std::uint8_t> sent(buffer.data(), length);
  if (kind.record == RecordKind::kJ1708) {
    rp1210client::FormatTxJ1708(clientId, sink, sent, true);
  } else {
    rp1210client::FormatTxJ1939(clientId, sink, sent);
  }
  (ctx.*(kind.activity)).Mark();
}

void PlaybackThread(DiagnosticsContext& ctx, const PlaybackJob& job, const Kind& kind) {
  if (ctx.stop.IsSet()) return;
  PlaybackSource source(job.path, kind.record, job.reportSkips ? ctx.out : nullptr);
  // Timestamp of the last record not skipped; while empty, the next one plays without a wait.
  std::optional<std::uint32_t> previous;
  std::string text;
  while (!ctx.stop.IsSet()) {
    std::optional<PlaybackSource::Record> record = source.Next();
    if (!record) {
      // Nothing of this kind to play: idle until playback stops.
      if (job.passes == 0) ctx.stop.Wait(plat::kForever);
      return;
    }
    // Must come before the skip test: the restart mark sits on the first record of a pass, even
    // one the skip list drops, and would otherwise be lost.
    if (record->restarted) {
      // Passes() counts passes begun, so the end of the last one shows only when the next begins:
      // with job.passes 1, the first record of pass 2 ends the thread unplayed. 0 means no limit.
      if (job.passes > 0 && source.Passes() > job.passes) return;
      previous.reset();
    }
    const std::vector<std::uint8_t>& m = record->message.message;
    // Leaves previous alone, so a skipped record does not shorten the timing: with 100 played, 200
    // skipped and 300 next, the wait is 200 ms at factor 1.
    if (Skipped(kind, job.values, m)) continue;
    const std::uint32_t timestamp = plat::Be32(m.data());
    const std::int64_t delay = PlaybackDelayMs(previous, timestamp, job.values.factor);
    previous = timestamp;
    if (ctx.stop.IsSet()) return;
    if (delay > 0 && ctx.stop.Wait(delay)) return;
    // Loaded anew for each record, so a client that has gone is no longer used; the record is
    // still decoded below.
    if (const short clientId = (ctx.*(kind.client)).load(); clientId != kNoClient) {
      Send(ctx, kind, clientId, m, text);
    }
    if (ctx.stop.IsSet()) return;
    // Decodes the recorded bytes, not the send buffer, so the display does not depend on a send.
    if (kind.record == RecordKind::kJ1708) {
      SplitJ1708Message(ctx.decoder, m);
    } else {
      DecodeJ1939Message(ctx.decoder, m);
    }
  }
}

}  // namespace

// Scales the gap between two timestamps: 1000 to 1250 at factor 0.5 gives 125 ms. The first record
// of a pass has no previous one and plays at once.
std::int64_t PlaybackDelayMs(std::optional<std::uint32_t> previous, std::uint32_t timestamp,
                             double factor) {
  if (!previous) return 0;
  // Widened before subtracting, so a timestamp that runs backwards gives a negative gap and no
  // wait, not a huge unsigned one.
  const std::int64_t difference = std::int64_t{timestamp} - std::int64_t{*previous};
  const double delay = static_cast<double>(difference) * factor;
  // Not positive, or not a number at all: no wait.
  if (!(delay >= 1.0)) return 0;
  // A year is as good as for ever, and keeps the conversion defined.
  constexpr double kLongest = 365.0 * 24 * 3600 * 1000;
  return static_cast<std::int64_t>(std::trunc(std::min(delay, kLongest)));
}

void J1708PlaybackThread(DiagnosticsContext& ctx, const PlaybackJob& job) {
  // The status and activity of the J1708 link are kept under J1587 names.
  static const Kind kind{RecordKind::kJ1708, &DiagnosticsContext::j1708Client,
                         &DiagState::J1587Status, &DiagnosticsContext::j1587Activity};
  PlaybackThread(ctx, job, kind);
}

void J1939PlaybackThread(DiagnosticsContext& ctx, const PlaybackJob& job) {
  static const Kind kind{RecordKind::kJ1939, &DiagnosticsContext::j1939Client,
                         &DiagState::J1939Status, &DiagnosticsContext::j1939Activity};
  PlaybackThread(ctx, job, kind);
}

}  // namespace qbx::diagnostics
