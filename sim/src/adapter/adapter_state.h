#pragma once
// What the simulated adapter remembers between commands, in small parts that
// later features (data links, mailbox delivery, the vehicle bus) extend.
#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/sim/j1939_transport.h"
#include "qbx/sim/mailbox.h"

namespace qbx::sim {

// The adapter's free-running millisecond timer. It follows the platform clock
// so that it never runs backwards unless a command sets it.
class AdapterTimer {
 public:
  void Restart(qbx::plat::Millis now);  // 0 and running
  std::uint32_t Value(qbx::plat::Millis now) const;
  void Set(std::uint32_t value, qbx::plat::Millis now);
  void Pause(qbx::plat::Millis now);
  void Resume(qbx::plat::Millis now);

 private:
  std::uint32_t base_ = 0;
  qbx::plat::Millis since_ = 0;
  bool paused_ = false;
};

// Periodic 0x13 ticks. A new generation invalidates ticks already scheduled.
struct TimerInterrupt {
  std::uint32_t period = 0;
  std::uint64_t generation = 0;
  bool enabled = false;
};

// One loaded mailbox: the load's data bytes as received and what they set up.
// A load too short to read still takes its number but does nothing.
struct MailboxSlot {
  std::uint8_t linkType = 0;
  std::vector<std::uint8_t> load;
  std::optional<MailboxSetup> setup;
  std::uint64_t serial = 0;  // unique per load: scheduled work of an older load is dropped
  // Receive mailboxes: the last message taken, for query answers.
  MailboxMessage last;
  // While a query is unanswered no mailbox-data frame goes out: the driver
  // would read it with every field present. Frames due meanwhile wait here.
  bool queryPending = false;
  std::uint64_t queryGeneration = 0;
  std::deque<std::vector<std::uint8_t>> held;
};

// Mailbox numbers 0..15 per pool. A pool serves one driver table and
// direction: link types whose tables the driver shares (J1708 1/11, 12/13)
// must draw from one pool or their numbers would collide in the driver.
class MailboxPools {
 public:
  static constexpr int kSize = 16;
  // Pool key of a link type, or nothing for link types without mailboxes.
  static std::optional<int> PoolOf(std::uint8_t linkType);

  // The lowest free number, or nothing when the pool is full.
  std::optional<std::uint8_t> Allocate(int pool, bool transmit, MailboxSlot slot);
  // False when the number was not loaded.
  bool Free(int pool, bool transmit, std::uint8_t number);
  const MailboxSlot* Find(int pool, bool transmit, std::uint8_t number) const;
  MailboxSlot* Find(int pool, bool transmit, std::uint8_t number);
  int InUse(int pool, bool transmit) const;
  void Clear() { pools_.clear(); }
  // Frees every number of a pool and direction.
  void ClearPool(int pool, bool transmit) { pools_.erase({pool, transmit}); }

 private:
  using Pool = std::array<std::optional<MailboxSlot>, kSize>;
  std::map<std::pair<int, bool>, Pool> pools_;
};

struct DataLink {
  enum class Mode : std::uint8_t { kOff = 0, kInitialised = 1, kDisabled = 2 };
  Mode mode = Mode::kOff;
  std::array<std::uint8_t, 5> params{};               // parameter bytes 1..5 of 0x01
  std::optional<std::array<std::uint8_t, 5>> stored;  // 0x70 / 0x71
  bool transportMode = false;                         // CAN types with parameter byte 3 = 3
  std::vector<std::uint8_t> protocolConfig;           // 0x80
  std::vector<std::uint8_t> transportConfig;          // 0x40
  bool Up() const { return mode == Mode::kInitialised; }
};

struct Display {
  bool initialised = false;
  std::array<std::string, 4> lines;
};

struct AdapterState {
  AdapterTimer timer;
  TimerInterrupt timerInterrupt;
  std::vector<std::uint8_t> buffer;  // the adapter buffer of 0x0A / 0x0B
  MailboxPools mailboxes;
  std::map<std::uint8_t, DataLink> dataLinks;
  std::array<Display, 2> displays;
  std::uint8_t baudCode = 0;  // 0: the rate the line opened at
  bool inLoader = false;
  qbx::plat::Millis deafUntil = 0;  // a reset keeps the adapter silent until then
  std::uint32_t resets = 0;
  std::uint64_t nextMailboxSerial = 1;
  // The adapter's J1939 transport sessions, one layer per CAN channel. Layers
  // stay for the adapter's life (work they scheduled refers to them); a reset
  // only ends their sessions.
  std::map<std::uint8_t, j1939::Transport> transports;

  // Everything a reset clears; the buffer keeps its size.
  void Reset(qbx::plat::Millis now);
  // Ends every transport session silently (a reset, a restart of the engine).
  void EndTransportSessions();
};

// Link types the adapter knows for data-link commands.
bool IsKnownLinkType(std::uint8_t linkType);
bool IsCanLinkType(std::uint8_t linkType);     // 3, 7, 14, 15
bool IsExtCanLinkType(std::uint8_t linkType);  // 8, 9, 16, 17

}  // namespace qbx::sim
