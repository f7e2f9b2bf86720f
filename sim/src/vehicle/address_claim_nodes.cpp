/*
 * Plays both sides of J1939 address claiming on the simulated bus: one node claims an address and
 * defends it or gives it up, the other asks for claims and notes the answers. Both recognise a
 * claim through ReadAddressClaim and add it to a HeardClaims list. Scheduled work is a chain of
 * Fire calls, each booking its successor, and Start has to run to book the first. State and
 * counters sit behind m_, which is released before anything is transmitted.
 */
#include "qbx/sim/address_claim_nodes.h"

#include <algorithm>
#include <utility>

namespace qbx::sim {

namespace j1939 {

// The last byte of the NAME is the most significant, so bytes 01 02 followed by zeros give 0x0201.
// J1939Claimer::Receive compares these numbers to settle who keeps an address.
std::uint64_t NameNumber(const Name& name) {
  std::uint64_t value = 0;
  for (std::size_t i = name.size(); i-- > 0;) value = (value << 8) | name[i];
  return value;
}

bool IsRequestForAddressClaimed(const BusMessage& message) {
  if (!message.extended || message.transportKind != 0) return false;
  if (PgnOf(message.id) != kRequestPgn || message.data.size() < 3) return false;
  const std::uint32_t pgn = message.data[0] | (message.data[1] << 8) |
                            (static_cast<std::uint32_t>(message.data[2]) << 16);
  return pgn == kAddressClaimedPgn;
}

}  // namespace j1939

std::optional<AddressClaim> ReadAddressClaim(const BusMessage& message) {
  // Only a raw eight-byte frame counts; a reassembled message carries a non-zero transportKind and
  // is refused here.
  if (!message.extended || message.transportKind != 0 || message.data.size() != 8 ||
      j1939::PgnOf(message.id) != j1939::kAddressClaimedPgn) {
    return std::nullopt;
  }
  AddressClaim claim;
  claim.source = j1939::SourceOf(message.id);
  claim.destination = j1939::DestinationOf(message.id);
  std::copy_n(message.data.begin(), claim.name.size(), claim.name.begin());
  claim.timestamp = message.timestamp;
  claim.sequence = message.sequence;
  claim.sender = message.sender;
  return claim;
}

void HeardClaims::Add(AddressClaim claim) {
  std::lock_guard lk(m_);
  claims_.push_back(claim);
}

std::vector<AddressClaim> HeardClaims::All() const {
  std::lock_guard lk(m_);
  return claims_;
}

namespace {

BusMessage AddressClaimed(std::uint8_t priority, std::uint8_t source, std::uint8_t destination,
                          const j1939::Name& name) {
  BusMessage m;
  m.id = j1939::Identifier(priority, j1939::kAddressClaimedPgn, source, destination);
  m.extended = true;
  m.data.assign(name.begin(), name.end());
  return m;
}

}  // namespace

// --- claimer ---

// A restart of the host starts the node afresh: it holds nothing until it
// claims again. Each scheduled claim schedules the next from its own due
// time, so a late wake-up does not make the period drift.
void J1939Claimer::Start(BusContext& bus) {
  {
    std::lock_guard lk(m_);
    state_ = State::kUnclaimed;
  }
  // A negative firstDelay books nothing, whatever the period, and the node stays unclaimed until
  // ClaimNow is called.
  if (config_.firstDelay < 0) return;
  const qbx::plat::Millis due = bus.Now() + config_.firstDelay;
  bus.At(due, [this, due](BusContext& b) { Fire(b, due); });
}

void J1939Claimer::Fire(BusContext& bus, qbx::plat::Millis due) {
  ClaimNow(bus);
  if (config_.period <= 0) return;
  // With due 1000 and period 500, a wake-up at 1030 still books 1500.
  const qbx::plat::Millis next = due + config_.period;
  bus.At(next, [this, next](BusContext& b) { Fire(b, next); });
}

void J1939Claimer::ClaimNow(BusContext& bus) {
  {
    std::lock_guard lk(m_);
    // Holding is set from any state, so a later claim also ends kLost.
    state_ = State::kHolding;
    ++counts_.claims;
  }
  SendClaimed(bus, config_.address, j1939::kGlobal);
}

void J1939Claimer::SendClaimed(BusContext& bus, std::uint8_t source, std::uint8_t destination) {
  bus.Transmit(AddressClaimed(config_.priority, source, destination, config_.name));
}

void J1939Claimer::Receive(BusContext& bus, const BusMessage& message) {
  if (const std::optional<AddressClaim> claim = ReadAddressClaim(message)) {
    heard_.Add(*claim);
    if (claim->source != config_.address) return;
    const std::uint64_t theirs = j1939::NameNumber(claim->name);
    const std::uint64_t ours = j1939::NameNumber(config_.name);
    bool defend = false;
    {
      std::lock_guard lk(m_);
      // An equal NAME is no rival, and a node that holds nothing has nothing to defend; neither
      // case gets a reply.
      if (state_ != State::kHolding || theirs == ours) return;
      // The smaller number wins: with ours 5 and theirs 9 the node repeats its claim, with ours 9
      // and theirs 5 it goes to kLost.
      defend = ours < theirs;
      if (defend) {
        ++counts_.defences;
      } else {
        state_ = State::kLost;
        ++counts_.cannotClaims;
      }
    }
    if (defend) {
      SendClaimed(bus, config_.address, j1939::kGlobal);
    } else {
      // Having lost the address, the node must not use it as a source, so its NAME goes out from
      // the null address.
      SendClaimed(bus, j1939::kNullAddress, j1939::kGlobal);
    }
    return;
  }
  if (!j1939::IsRequestForAddressClaimed(message)) return;
  const std::uint8_t to = j1939::DestinationOf(message.id);
  const std::uint8_t requester = j1939::SourceOf(message.id);
  State state = State::kUnclaimed;
  {
    std::lock_guard lk(m_);
    state = state_;
  }
  std::optional<std::pair<std::uint8_t, std::uint8_t>> answer;  // source, destination
  // A global request is answered by state: a holder names its address, a loser replies from the
  // null address, an unclaimed node stays silent.
  if (to == j1939::kGlobal) {
    if (state == State::kHolding) answer.emplace(config_.address, j1939::kGlobal);
    if (state == State::kLost) answer.emplace(j1939::kNullAddress, j1939::kGlobal);
  } else if (to == config_.address && state == State::kHolding) {
    // A requester at the null address cannot be addressed, so the reply goes to all.
    answer.emplace(config_.address, requester == j1939::kNullAddress ? j1939::kGlobal : requester);
  }
  if (!answer) return;
  {
    std::lock_guard lk(m_);
    ++counts_.answers;
  }
  SendClaimed(bus, answer->first, answer->second);
}

J1939Claimer::State J1939Claimer::GetState() const {
  std::lock_guard lk(m_);
  return state_;
}

J1939Claimer::Counts J1939Claimer::GetCounts() const {
  std::lock_guard lk(m_);
  return counts_;
}

// --- requester ---

void J1939ClaimRequester::Start(BusContext& bus) {
  qbx::plat::Millis delay = config_.firstDelay;
  // Here, unlike in the claimer, a negative delay means waiting one period first; a delay of 0 or
  // more without a period sends a single request.
  if (delay < 0) {
    if (config_.period <= 0) return;
    delay = config_.period;
  }
  const qbx::plat::Millis due = bus.Now() + delay;
  bus.At(due, [this, due](BusContext& b) { Fire(b, due); });
}

void J1939ClaimRequester::Fire(BusContext& bus, qbx::plat::Millis due) {
  RequestNow(bus, config_.destination);
  if (config_.period <= 0) return;
  const qbx::plat::Millis next = due + config_.period;
  bus.At(next, [this, next](BusContext& b) { Fire(b, next); });
}

void J1939ClaimRequester::RequestNow(BusContext& bus, std::uint8_t destination) {
  {
    std::lock_guard lk(m_);
    ++requests_;
  }
  BusMessage m;
  m.id = j1939::Identifier(config_.priority, j1939::kRequestPgn, config_.source, destination);
  m.extended = true;
  m.data = {static_cast<std::uint8_t>(j1939::kAddressClaimedPgn),
            static_cast<std::uint8_t>(j1939::kAddressClaimedPgn >> 8),
            static_cast<std::uint8_t>(j1939::kAddressClaimedPgn >> 16)};
  bus.Transmit(std::move(m));
}

void J1939ClaimRequester::Receive(BusContext&, const BusMessage& message) {
  if (const std::optional<AddressClaim> claim = ReadAddressClaim(message)) heard_.Add(*claim);
}

int J1939ClaimRequester::RequestsSent() const {
  std::lock_guard lk(m_);
  return requests_;
}

}  // namespace qbx::sim
