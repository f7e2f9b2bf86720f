#pragma once
// Scripted J1939 network-management participants (SAE J1939-81), to see how
// an adapter's client claims, defends and answers:
//  - a claimer holds one address under its NAME: it claims it (Address
//    Claimed, PGN 0xEE00, priority 6, to the global address) at start and when
//    told, answers requests for Address Claimed and arbitrates by NAME when
//    another node claims its address;
//  - a requester asks for Address Claimed (a Request, PGN 0xEA00, data
//    00 EE 00) of all nodes or of one address.
// Both keep every Address Claimed they hear, Cannot Claim included, for tests
// to read from any thread. A node does not hear itself: a requester on the
// same network hears the claimers' messages as well as the adapter's.
//
// NAME: the 8 data bytes in message order. Read as a 64-bit number whose
// first byte is the least significant, the lower number has the higher
// priority.
//
// A claimer behaves as a node that cannot pick another address:
//  - it holds its address from its claim on (it does not wait out the 250 ms
//    in which a contender may still object);
//  - another node claims its address with a higher NAME number: it defends at
//    once by claiming again, to the global address;
//  - with a lower NAME number: it yields with Cannot Claim (Address Claimed
//    from the null address 254 with its NAME, to the global address) and uses
//    the address no more until it claims again (scheduled or told);
//  - an equal NAME is no contest (it is what its own claim looks like), so two
//    equal NAMEs never claim back and forth: nothing is sent;
//  - a request for Address Claimed to the global address gets its claim to the
//    global address while it holds the address, Cannot Claim after a loss,
//    nothing before its first claim; a request to its address, while it holds
//    it, gets its claim to the requester (to the global address when the
//    requester is at 254).
// Answers and defences go out at once: the adapter's client sees them well
// within J1939-81's 250 ms.
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/sim/vehicle_bus.h"

namespace qbx::sim {

namespace j1939 {
inline constexpr std::uint32_t kAddressClaimedPgn = 0xEE00;
inline constexpr std::uint8_t kNullAddress = 254;
using Name = std::array<std::uint8_t, 8>;
// The NAME as a number: the lower, the higher its priority.
std::uint64_t NameNumber(const Name& name);
// A Request (to any destination) whose requested PGN is Address Claimed.
bool IsRequestForAddressClaimed(const BusMessage& message);
}  // namespace j1939

// An Address Claimed message as heard (a Cannot Claim has source 254).
struct AddressClaim {
  std::uint8_t source = 0;
  std::uint8_t destination = j1939::kGlobal;
  j1939::Name name{};
  std::uint32_t timestamp = 0;  // of the message on its network
  std::uint64_t sequence = 0;   // of the message on its network
  int sender = 0;               // VehicleBus::kAdapterSender, or a node's id
};
// Nothing when the message is no Address Claimed of 8 bytes.
std::optional<AddressClaim> ReadAddressClaim(const BusMessage& message);

// The claims a node heard, kept for readers on other threads.
class HeardClaims {
 public:
  void Add(AddressClaim claim);
  std::vector<AddressClaim> All() const;

 private:
  mutable std::mutex m_;
  std::vector<AddressClaim> claims_;
};

class J1939Claimer final : public BusNode {
 public:
  struct Config {
    std::uint8_t address = 0x80;  // 0 to 253
    j1939::Name name{};
    std::uint8_t priority = 6;
    qbx::plat::Millis firstDelay = 0;  // first claim after the start; < 0: only when told
    qbx::plat::Millis period = 0;      // > 0 (with a first claim): claims again this often
  };
  enum class State : std::uint8_t { kUnclaimed, kHolding, kLost };
  // Messages it sent, by purpose (thread-safe reads).
  struct Counts {
    int claims = 0;        // its own claims (start, schedule, ClaimNow)
    int defences = 0;      // claims again against a contender
    int answers = 0;       // to requests, Cannot Claim answers included
    int cannotClaims = 0;  // when it yielded
  };

  explicit J1939Claimer(Config config) : config_(config) {}
  void Start(BusContext& bus) override;
  void Receive(BusContext& bus, const BusMessage& message) override;
  // Claims its address now (on the host's thread: AdapterEngine::RunOnNode).
  void ClaimNow(BusContext& bus);

  State GetState() const;
  Counts GetCounts() const;
  std::vector<AddressClaim> Heard() const { return heard_.All(); }
  const Config& GetConfig() const { return config_; }

 private:
  void Fire(BusContext& bus, qbx::plat::Millis due);
  void SendClaimed(BusContext& bus, std::uint8_t source, std::uint8_t destination);

  const Config config_;
  HeardClaims heard_;
  mutable std::mutex m_;
  State state_ = State::kUnclaimed;
  Counts counts_;
};

class J1939ClaimRequester final : public BusNode {
 public:
  struct Config {
    std::uint8_t source = j1939::kNullAddress;
    std::uint8_t destination = j1939::kGlobal;
    std::uint8_t priority = 6;
    // The first request after the start: < 0: one period after it, and with no
    // period either only when told.
    qbx::plat::Millis firstDelay = -1;
    qbx::plat::Millis period = 0;  // > 0: asks again this often
  };

  explicit J1939ClaimRequester(Config config) : config_(config) {}
  void Start(BusContext& bus) override;
  void Receive(BusContext& bus, const BusMessage& message) override;
  // Sends a request for Address Claimed now (on the host's thread).
  void RequestNow(BusContext& bus, std::uint8_t destination);

  int RequestsSent() const;
  std::vector<AddressClaim> Heard() const { return heard_.All(); }
  const Config& GetConfig() const { return config_; }

 private:
  void Fire(BusContext& bus, qbx::plat::Millis due);

  const Config config_;
  HeardClaims heard_;
  mutable std::mutex m_;
  int requests_ = 0;
};

}  // namespace qbx::sim
