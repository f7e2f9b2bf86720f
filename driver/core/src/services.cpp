/*
 * Carries out the adapter services: timer, buffer, checksum, voltage, serial number, wireless
 * text, displays, loader and raw frames. The exported calls resolve the handle before they look at
 * other arguments, then build a command and run it. Queries add a second stage: under the lock for
 * their kind of answer they clear the old answer, send, wait for the new one and copy it out. That
 * order matters, since clearing after the send could wipe an answer that came quickly.
 */
#include "qbx/driver/services.h"

#include <algorithm>
#include <cstring>

#include "command_support.h"
#include "qbx/driver/helpers.h"

namespace qbx::driver {

namespace {

using detail::Command;

// A command with no data and nothing to wait for but its acknowledgement.
DriverStatus Plain(std::uint16_t handle, std::uint8_t code, FlagPair pair) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  Command c(kCommandFrame, code);
  return detail::Run(*state, c, pair);
}

}  // namespace

// The sum is taken in 64 bits, so a large offset cannot wrap round and pass. With a size of 4096,
// offset 4090 and length 6 fit, while length 7 gives kBufferRange. Offset 4096 is refused even for
// length 0, and a size of 0 refuses every offset.
DriverStatus CheckBufferRange(const LinkState& state, std::uint32_t offset, std::uint32_t length) {
  const std::int64_t size = state.adapterBufferSize.load();
  if (offset >= size) return kBufferOffset;
  if (static_cast<std::int64_t>(offset) + length > size) return kBufferRange;
  return kSuccess;
}

DriverStatus LoadTimer(std::uint16_t handle, std::uint32_t value) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  Command c(kCommandFrame, kCodeLoadTimer);
  c.U32(value);
  return detail::Run(*state, c, FlagPair::kLoadTimer);
}

DriverStatus EnableTimerInterrupt(std::uint16_t handle, const TimerRecord* timer) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (timer == nullptr || timer->periodMs > kMaxTimerPeriod) return kBadTimerPeriod;
  // Read before the wait, so a change the caller makes to the record during the transaction does
  // not alter what gets installed.
  const TimerCallback callback = timer->callback;
  Command c(kCommandFrame, kCodeEnableTimer);
  c.U32(timer->periodMs);
  const DriverStatus result = detail::Run(*state, c, FlagPair::kEnableTimer);
  // Installed only on success; a refused or unanswered request leaves the earlier callback in
  // force.
  if (result == kSuccess) state->timerCallback = callback;
  return result;
}

// The callback stays removed even if the command fails, so ticks reach the caller again only after
// a successful EnableTimerInterrupt.
DriverStatus SuspendTimerInterrupt(std::uint16_t handle) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  // The ticks stop reaching the caller at once, whatever the adapter answers.
  state->timerCallback = nullptr;
  Command c(kCommandFrame, kCodeSuspendTimer);
  return detail::Run(*state, c, FlagPair::kSuspendTimer);
}

// Unlike suspending, pausing keeps the callback, so ResumeTimer needs no timer record.
DriverStatus PauseTimer(std::uint16_t handle) {
  return Plain(handle, kCodePauseTimer, FlagPair::kPauseTimer);
}

DriverStatus ResumeTimer(std::uint16_t handle) {
  return Plain(handle, kCodeResumeTimer, FlagPair::kResumeTimer);
}

DriverStatus RequestTimerValue(std::uint16_t handle, std::uint32_t* value) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  LinkState& s = *state;
  // The output pointer is optional, and failures after this point write 0 through it. A bad handle
  // returns earlier and leaves the caller's value untouched.
  const auto out = [&](std::uint32_t v) {
    if (value) *value = v;
  };
  // Held until the function returns, so a second caller cannot clear or take this answer between
  // the send and the copy.
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kTimerValue));
  detail::PrepareAnswer(s, AnswerKind::kTimerValue, [&] { s.timerValue = 0; });
  Command c(kCommandFrame, kCodeRequestTimer);
  if (const DriverStatus result = detail::Run(s, c, FlagPair::kRequestTimer); result != kSuccess) {
    out(0);
    return result;
  }
  if (!detail::AwaitAnswer(s, AnswerKind::kTimerValue, s.config.responseTimeout)) {
    out(0);
    return kNoAnswer;
  }
  std::uint32_t v = 0;
  // The value is copied to a local inside TakeAnswer and handed to the caller's pointer
  // afterwards.
  detail::TakeAnswer(s, [&] { v = s.timerValue; });
  out(v);
  return kSuccess;
}

DriverStatus LoadQBXBuffer(std::uint16_t handle, const std::uint8_t* source, std::uint16_t length,
                           std::uint16_t offset) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  // A null source is accepted with length 0; the command then still goes out, with offset and
  // length but no data.
  if (length > kMaxBufferTransfer || (length > 0 && source == nullptr)) return kBadLength;
  if (const DriverStatus range = CheckBufferRange(*state, offset, length); range != kSuccess) {
    return range;
  }
  Command c(kCommandFrame, kCodeLoadBuffer);
  // Both numbers go low byte first, offset before length, although the parameters come the other
  // way round. Three bytes 1, 2, 3 at offset 0x10 give 10 00 03 00 01 02 03.
  c.U16(offset).U16(length);
  if (length > 0) c.Bytes(source, length);
  return detail::Run(*state, c, FlagPair::kLoadBuffer);
}

DriverStatus ReadQBXBuffer(std::uint16_t handle, std::uint8_t* destination, std::uint16_t length,
                           std::uint16_t offset) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (length > kMaxBufferTransfer || (length > 0 && destination == nullptr)) return kBadLength;
  if (const DriverStatus range = CheckBufferRange(*state, offset, length); range != kSuccess) {
    return range;
  }
  LinkState& s = *state;
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kBufferData));
  detail::PrepareAnswer(s, AnswerKind::kBufferData,
                        [&] { std::memset(s.bufferData, 0, sizeof s.bufferData); });
  Command c(kCommandFrame, kCodeReadBuffer);
  c.U16(offset).U16(length);
  const DriverStatus result = detail::Run(s, c, FlagPair::kReadBuffer);
  // A missing acknowledgement does not end the read, because the data may still arrive; any other
  // failure does. A dead adapter thus costs the command's attempts plus one more response timeout.
  if (result != kSuccess && result != kNoAnswer) return result;
  if (!detail::AwaitAnswer(s, AnswerKind::kBufferData, s.config.responseTimeout)) {
    return kNoAnswer;
  }
  detail::TakeAnswer(s, [&] {
    if (length > 0) std::memcpy(destination, s.bufferData, length);
  });
  return kSuccess;
}

DriverStatus ReadQBXChecksum(std::uint16_t handle, std::uint32_t* checksum) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  LinkState& s = *state;
  const auto out = [&](std::uint32_t v) {
    if (checksum) *checksum = v;
  };
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kChecksum));
  detail::PrepareAnswer(s, AnswerKind::kChecksum, [&] { s.checksum = 0; });
  Command c(kCommandFrame, kCodeChecksum);
  // The frame has to be finished here because the command bypasses detail::Run in order to use its
  // own wait per attempt.
  if (!c.Finish()) return kBadLength;
  DriverStatus result =
      SendAdapterCommandWait(s, &s.Ack(FlagPair::kChecksum), c.frame, nullptr, kChecksumAckWait);
  // Errors other than a missing acknowledgement return at once and leave the caller's checksum
  // unwritten, whereas the two timeouts below set it to 0.
  if (result != kSuccess && result != kNoAnswer) return result;
  // The checksum may answer although its acknowledgement went missing.
  if (result == kNoAnswer &&
      detail::AwaitAnswer(s, AnswerKind::kChecksum, kChecksumLateAnswerWait)) {
    result = kSuccess;
  }
  if (result != kSuccess) {
    out(0);
    return result;
  }
  if (!detail::AwaitAnswer(s, AnswerKind::kChecksum, s.config.responseTimeout)) {
    out(0);
    return kNoAnswer;
  }
  std::uint32_t v = 0;
  detail::TakeAnswer(s, [&] { v = s.checksum; });
  out(v);
  return kSuccess;
}

DriverStatus ReadVoltage(std::uint16_t handle, std::uint8_t selector, std::uint8_t* voltage1,
                         std::uint8_t* voltage2) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  LinkState& s = *state;
  // Either pointer may be null, which lets a caller ask for one voltage only. A failed command or
  // a missing answer sets both to 0.
  const auto out = [&](std::uint8_t a, std::uint8_t b) {
    if (voltage1) *voltage1 = a;
    if (voltage2) *voltage2 = b;
  };
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kVoltage));
  detail::PrepareAnswer(s, AnswerKind::kVoltage, [&] { s.voltage[0] = s.voltage[1] = 0; });
  Command c(kCommandFrame, kCodeVoltage);
  c.Byte(selector);
  if (const DriverStatus result = detail::Run(s, c, FlagPair::kVoltage); result != kSuccess) {
    out(0, 0);
    return result;
  }
  if (!detail::AwaitAnswer(s, AnswerKind::kVoltage, s.config.responseTimeout)) {
    out(0, 0);
    return kNoAnswer;
  }
  std::uint8_t v[2] = {};
  detail::TakeAnswer(s, [&] { std::memcpy(v, s.voltage, sizeof v); });
  out(v[0], v[1]);
  return kSuccess;
}

DriverStatus GetSerialNumber(std::uint16_t handle, std::uint8_t* serialNumber) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  LinkState& s = *state;
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kSerialNumber));
  // A refusal speaks for this request only.
  s.serialNumberStatus.store(0);
  detail::PrepareAnswer(s, AnswerKind::kSerialNumber,
                        [&] { std::memset(s.serialNumber, 0, sizeof s.serialNumber); });
  Command c(kCommandFrame, kCodeSerialNumber);
  const DriverStatus result = detail::Run(s, c, FlagPair::kSerialNumber);
  // A refusal shows up as a command that was never acknowledged, so the status is what tells it
  // from a silent adapter. It is consulted only for kNoAnswer, and an acknowledged request goes on
  // to wait for the number.
  if (result == kNoAnswer && s.serialNumberStatus.load() == kSerialNumberRefused) {
    return kSerialNumberRefused;
  }
  if (result != kSuccess) return result;
  if (!detail::AwaitAnswer(s, AnswerKind::kSerialNumber, s.config.responseTimeout)) {
    return kNoAnswer;
  }
  // The caller's area is written only here, so on every failure it keeps its former content. A
  // null pointer still runs the whole query.
  detail::TakeAnswer(s, [&] {
    if (serialNumber) std::memcpy(serialNumber, s.serialNumber, kSerialNumberSize);
  });
  return kSuccess;
}

DriverStatus GetWirelessInfo(std::uint16_t handle, char* text) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  LinkState& s = *state;
  std::lock_guard<std::mutex> query(s.QueryLock(AnswerKind::kWireless));
  detail::PrepareAnswer(s, AnswerKind::kWireless,
                        [&] { std::memset(s.wirelessText, 0, sizeof s.wirelessText); });
  Command c(kCommandFrame, kCodeWireless);
  AckPair& flags = s.Ack(FlagPair::kWireless);
  const DriverStatus result = detail::Run(s, c, FlagPair::kWireless);
  if (result != kSuccess && result != kNoAnswer) return result;
  // The flag is read again because the acknowledgement may be decoded just after the last wait ran
  // out. In that case Run reports kNoAnswer, yet the text can still be on its way.
  if (flags.ack.load() != 1) return kNoAnswer;
  if (!detail::AwaitAnswer(s, AnswerKind::kWireless, s.config.responseTimeout)) return kNoAnswer;
  detail::TakeAnswer(s, [&] {
    // The decoder keeps the text terminated within its area.
    if (text) std::memcpy(text, s.wirelessText, std::strlen(s.wirelessText));
  });
  return kSuccess;
}

DriverStatus InitDisplay(std::uint16_t handle, const DisplayInitRecord* display) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (display == nullptr || display->display > 1) return kBadDisplay;
  const int n = display->display;
  // The display number, 0 or 1, is added to the command code, so it does not appear in the data.
  // The bound checked above also keeps it valid as an index below.
  Command c(kCommandFrame, static_cast<std::uint8_t>(kCodeInitDisplay + n));
  const DriverStatus result = detail::Run(*state, c, FlagPair::kInitDisplay);
  // The user value and key callback replace the old ones only once the adapter has accepted the
  // display.
  if (result == kSuccess) {
    state->displayUserValue[n] = display->userValue;
    state->displayKeyCallback[n] = display->keyCallback;
  }
  return result;
}

DriverStatus WriteDisplay(std::uint16_t handle, const DisplayWriteRecord* display) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  if (display == nullptr || display->display > 1) return kBadDisplay;
  Command c(kCommandFrame, static_cast<std::uint8_t>(kCodeWriteDisplay + display->display));
  for (std::size_t i = 0; i < sizeof display->texts / sizeof(const char*); ++i) {
    const char* text = display->texts[i];
    if (text == nullptr) return kBadLength;
    // Bounded: a text longer than a frame cannot fit anyway.
    const std::size_t n = strnlen(text, kFrameAreaSize);
    // The NUL goes along to mark where each text ends: "AB" takes three bytes and an empty text
    // takes one. An unused line must therefore be an empty string, since a null pointer is
    // refused.
    c.Bytes(text, n + 1);
  }
  // The four texts with their NULs must leave room for the checksum.
  if (!c.Finish()) return kBadLength;
  return SendAdapterCommand(*state, &state->Ack(FlagPair::kWriteDisplay), c.frame);
}

DriverStatus GoToLoader(std::uint16_t handle) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  // The adapter leaves its firmware for the loader and answers nothing.
  Command c(kCommandFrame, kCodeGoToLoader);
  const DriverStatus result = detail::RunUnacknowledged(*state, c);
  // The pause runs whether or not the send worked, and blocks the calling thread.
  DelayMilliseconds(static_cast<std::uint32_t>(kLoaderPause));
  return result;
}

DriverStatus SendBuffer(std::uint16_t handle, const FrameRecord* frame) {
  const auto state = FindLink(handle);
  if (!state) return kBadHandle;
  // Type, length, code and checksum at least; never more than a frame area.
  if (frame == nullptr || frame->count < 5 || frame->count > kFrameAreaSize) return kBadLength;
  // The caller's frame goes out exactly as given, checksum included. The result speaks for the
  // send alone, since no acknowledgement is awaited.
  return state->transport->Send(*frame);
}

}  // namespace qbx::driver
