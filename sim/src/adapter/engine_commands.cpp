#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include "command_handlers.h"
#include "engine_impl.h"

// The engine's handling of a command (the two decisions) and its thread.
namespace qbx::sim {

namespace {

std::vector<std::uint8_t> AckData(std::uint8_t d0) {
  return {d0};
}

}  // namespace

std::optional<Deviation> AdapterEngine::Impl::TakeDeviation(std::uint8_t code) {
  for (auto it = deviations.begin(); it != deviations.end(); ++it) {
    if (it->code != code || it->times == 0) continue;
    Deviation taken = *it;
    if (it->times > 0 && --it->times == 0) deviations.erase(it);
    return taken;
  }
  return std::nullopt;
}

void AdapterEngine::Impl::Handle(const Frame& command) {
  const plat::Millis now = Now();
  if (!Hears(command, now)) return;
  const std::optional<Deviation> dev = TakeDeviation(command.code);
  if (dev && ReplacedByDeviation(*dev, command.code, now)) return;
  ScheduleReply(command.code, RunHandler(command), dev, now);
}

bool AdapterEngine::Impl::Hears(const Frame& command, plat::Millis now) {
  // The loader speaks a protocol of its own; frames mean nothing to it.
  if (state.inLoader) return false;
  if (now < state.deafUntil) {
    ++deafDrops;
    return false;
  }
  return command.type == kTypeCommand || command.type == kTypeAck;
}

bool AdapterEngine::Impl::ReplacedByDeviation(const Deviation& dev, std::uint8_t code,
                                              plat::Millis now) {
  switch (dev.kind) {
    case DeviationKind::kSilent:
      return true;
    case DeviationKind::kNak:
      QueueFrame(now, kTypeAck, code, AckData(dev.value | kNakBit));
      return true;
    case DeviationKind::kAckWith:
      QueueFrame(now, kTypeAck, code, AckData(dev.value));
      return true;
    case DeviationKind::kAckNoData:
      QueueFrame(now, kTypeAck, code, {});
      return true;
    case DeviationKind::kRawReply:
      QueueWire(now + dev.delay, dev.raw);
      return true;
    default:
      return false;
  }
}

Reply AdapterEngine::Impl::RunHandler(const Frame& command) {
  Reply reply;
  auto handler = handlers.find(command.code);
  if (handler != handlers.end()) {
    handler->second(*this, command, reply);
  } else {
    DefaultHandler(*this, command, reply);
  }
  // A frame sent as 0xC0 asks for no acknowledgement, and an unasked one
  // would wake whatever transaction the driver is waiting on.
  if (command.type == kTypeAck) reply.ack = false;
  return reply;
}

void AdapterEngine::Impl::ScheduleReply(std::uint8_t code, Reply reply,
                                        const std::optional<Deviation>& dev, plat::Millis now) {
  const auto queueAck = [&](plat::Millis at) {
    if (reply.ack) QueueFrame(at, kTypeAck, code, reply.ackData);
  };
  const auto queueAnswers = [&](plat::Millis at) {
    for (const Frame& a : reply.answers) QueueFrame(at, a.type, a.code, a.data);
  };
  const plat::Millis at = now + std::max<plat::Millis>(reply.delay, 0);
  const plat::Millis later = at + (dev ? dev->delay : 0);
  // When the answers go out (or would have): the reply's follow-up work
  // comes after them.
  plat::Millis answered = at;
  switch (dev ? dev->kind : DeviationKind::kSilent) {
    case DeviationKind::kNoAnswer:
      queueAck(at);
      break;
    case DeviationKind::kLateAck:
      queueAck(later);
      queueAnswers(later);
      answered = later;
      break;
    case DeviationKind::kLateAnswer:
      queueAck(at);
      queueAnswers(later);
      answered = later;
      break;
    case DeviationKind::kForeignAck:
      QueueFrame(at, kTypeAck, dev->value, AckData(0));
      queueAck(later);
      queueAnswers(later);
      answered = later;
      break;
    case DeviationKind::kDuplicateAck:
      queueAck(at);
      queueAnswers(at);
      queueAck(later);
      break;
    case DeviationKind::kStrayAck:
      queueAck(at);
      queueAnswers(at);
      QueueFrame(later, kTypeAck, dev->value, AckData(0));
      break;
    case DeviationKind::kAnswerBeforeAck:
      queueAnswers(at);
      queueAck(at);
      break;
    default:  // no deviation
      queueAck(at);
      queueAnswers(at);
      break;
  }
  for (auto& [wait, action] : reply.after) {
    At(answered + std::max<plat::Millis>(wait, 0), std::move(action));
  }
}

void AdapterEngine::Impl::LogSent(const std::vector<std::uint8_t>& wire) {
  sent.push_back(wire);
  if (sent.size() > kFrameLogLimit) sent.pop_front();
}

void AdapterEngine::Impl::PackDueFrames(std::vector<std::uint8_t>& transfer) {
  while (DueNow()) {
    auto next = outbox.begin();
    const std::vector<std::uint8_t>& wire = next->second.wire;
    if (next->second.action || transfer.size() + wire.size() > packLimit) return;
    transfer.insert(transfer.end(), wire.begin(), wire.end());
    LogSent(wire);
    outbox.erase(next);
  }
}

void AdapterEngine::Impl::Run() {
  std::unique_lock lk(m.Native());
  while (!stop) {
    const plat::Millis deadline = outbox.empty() ? plat::kForever : outbox.begin()->first.first;
    plat::CurrentClock().WaitUntil(cv, lk, deadline,
                                   [&] { return stop || wake || !inbox.empty() || DueNow(); });
    wake = false;
    RunDue(lk);
    if (!stop && !inbox.empty()) {
      Frame command = std::move(inbox.front());
      inbox.pop_front();
      Handle(command);
    }
    // The wait above returns at once while work is due: others get their turn here.
    if (m.Waiting()) HandOver(lk);
  }
}

void AdapterEngine::Impl::RunDue(std::unique_lock<std::mutex>& lk) {
  // Real time, not the platform clock: how long the host may wait for its
  // frames while the vehicle's work goes on.
  constexpr auto kHostWaitsAtMost = std::chrono::milliseconds(20);
  const auto roundEnd = std::chrono::steady_clock::now() + kHostWaitsAtMost;
  while (!stop && DueNow()) {
    auto node = outbox.extract(outbox.begin());
    Outgoing& out = node.mapped();
    if (out.action) {
      workDue = node.key().first;
      out.action(*this);
      workDue.reset();
    } else {
      SendWire(lk, std::move(out.wire));
    }
    if (m.Waiting()) HandOver(lk);
    if (std::chrono::steady_clock::now() >= roundEnd) {
      // Behind its vehicle, the adapter still serves its host: the frames due
      // for it go out, and a command waiting is taken, before the rest.
      SendDueFrames(lk);
      return;
    }
  }
}

void AdapterEngine::Impl::SendWire(std::unique_lock<std::mutex>& lk,
                                   std::vector<std::uint8_t> transfer) {
  LogSent(transfer);
  PackDueFrames(transfer);
  Deliver(lk, std::move(transfer));
}

void AdapterEngine::Impl::Deliver(std::unique_lock<std::mutex>& lk,
                                  std::vector<std::uint8_t> transfer) {
  busy = true;
  lk.unlock();
  sink(std::move(transfer));
  lk.lock();
  busy = false;
}

void AdapterEngine::Impl::SendDueFrames(std::unique_lock<std::mutex>& lk) {
  const plat::Millis now = Now();
  auto it = outbox.begin();
  while (!stop && it != outbox.end() && it->first.first <= now) {
    if (it->second.action) {
      ++it;
      continue;
    }
    // Each transfer takes the due frames that follow, past the vehicle's
    // work, while they fit: one frame a transfer would leave a host that
    // waits behind a long backlog waiting the longer.
    OutKey key = it->first;
    std::vector<std::uint8_t> transfer = std::move(outbox.extract(it).mapped().wire);
    LogSent(transfer);
    for (auto next = outbox.upper_bound(key);
         next != outbox.end() && next->first.first <= now && transfer.size() < packLimit;) {
      const std::vector<std::uint8_t>& wire = next->second.wire;
      if (next->second.action) {
        ++next;
        continue;
      }
      if (transfer.size() + wire.size() > packLimit) break;
      transfer.insert(transfer.end(), wire.begin(), wire.end());
      LogSent(wire);
      key = next->first;
      next = outbox.erase(next);
    }
    Deliver(lk, std::move(transfer));
    // Others may have queued meanwhile, always after what is due now.
    it = outbox.upper_bound(key);
  }
}

void AdapterEngine::Impl::HandOver(std::unique_lock<std::mutex>& lk) {
  lk.unlock();
  while (m.Waiting()) std::this_thread::yield();
  lk.lock();
}

}  // namespace qbx::sim
