#pragma once
// Pieces the serial transport tests share: blocks naming COM ports, frames in
// the serial framing, a transport opened on a bare link, an adapter end played
// by the test, and links on the simulator's serial adapters.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qbx/driver/driver_records.h"
#include "qbx/driver/library_config.h"
#include "qbx/driver/link_state.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/serial_cable.h"
#include "qbx/serial/serial_link.h"
#include "qbx/serial/serial_transport.h"
#include "qbx/sim/serial_adapter.h"
#include "qbx/testing/eventually.h"

namespace qbx::serial::testing {

using Bytes = std::vector<std::uint8_t>;

// Protocol time runs this many times faster than real time. The sanitizers
// slow every thread down (the test playing the adapter must answer within the
// PC's read time-outs), so their builds keep real time.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
inline constexpr int kClockFactor = 1;
#else
inline constexpr int kClockFactor = 5;
#endif
// A test thread that plays the adapter's end of the cable step by step must
// meet the PC's read and line time-outs itself; on a loaded machine it only
// can with their real lengths, so those tests keep real time.
inline constexpr int kScriptedEndClockFactor = 1;

// A block for COMn: its port byte by the COM rule, a host baud index, the
// POLL flag and a modem text.
driver::TransportConfig ConfigFor(int comNumber, std::uint8_t baudIndex = 5, bool poll = false,
                                  const char* modemText = nullptr);

driver::LibraryConfig LibraryOf(Discipline discipline);
sim::LineDiscipline SimDisciplineOf(Discipline discipline);

// A library's constants in force for a scope (links made meanwhile keep them).
class LibraryScope {
 public:
  explicit LibraryScope(Discipline discipline) { driver::SetLibraryConfig(LibraryOf(discipline)); }
  ~LibraryScope() { driver::SetLibraryConfig(driver::kUsbLibrary); }
  LibraryScope(const LibraryScope&) = delete;
  LibraryScope& operator=(const LibraryScope&) = delete;
};

// Frames as they travel on a serial line.
Bytes PcFrame(std::uint8_t type, std::uint8_t code, const Bytes& data = {});
Bytes AdapterFrame(std::uint8_t type, std::uint8_t code, const Bytes& data = {});
driver::FrameRecord RecordOf(const Bytes& wire);

using qbx::testing::Eventually;

// Milliseconds of real time since a start.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  long long Ms() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start_)
        .count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

// Frames the decoder of a DirectLink was handed (one DirectLink at a time).
class CapturedFrames {
 public:
  static void Hook(driver::FrameRecord* frame);
  static void Clear();
  static std::vector<Bytes> Take();
  // Waits (real time) until n frames came.
  static bool Await(std::size_t n, int limitMs = 10000);
};

// A serial transport opened on a bare link state: no link table, no version
// query. Every adapter frame goes to CapturedFrames. Register() puts the state
// into the link table for the handle-based exports.
class DirectLink {
 public:
  DirectLink(Discipline discipline, const driver::TransportConfig& config);
  ~DirectLink();
  driver::DriverStatus Open();
  void Close();
  std::uint16_t Register();

  SerialTransport& Transport() { return *transport_; }
  driver::LinkState& State() { return *state_; }

 private:
  std::shared_ptr<driver::LinkState> state_;
  SerialTransport* transport_ = nullptr;  // owned by the state
  std::uint16_t handle_ = 0;
  bool open_ = false;
};

// The adapter's end of COMn, played by the test. The PC's line events are
// sorted by kind, so waiting for one kind keeps the others for later.
class ScriptedEnd {
 public:
  explicit ScriptedEnd(int comNumber);
  ~ScriptedEnd();
  plat::VirtualSerialAdapterEnd& End() { return *end_; }

  // The oldest event of a kind not yet taken; nullopt when none came within
  // `limit` clock milliseconds.
  std::optional<plat::CableEvent> Next(plat::CableEventKind kind, plat::Millis limit = 20000);
  // Waits until the PC's DTR or RTS is at a level now: what was reported of
  // that line before is dropped, so an old change cannot answer.
  bool AwaitLine(plat::CableEventKind kind, bool on, plat::Millis limit = 20000);
  // Events of a kind reported so far, taken or not.
  int Count(plat::CableEventKind kind);
  // Exactly n bytes from the PC, or fewer when the time-out ended first.
  Bytes Read(std::size_t n, plat::Millis limit = 20000);
  void Write(const Bytes& bytes);

 private:
  bool Fetch(plat::Millis timeout);

  std::unique_ptr<plat::VirtualSerialAdapterEnd> end_;
  std::map<plat::CableEventKind, std::deque<plat::CableEvent>> queued_;
  std::map<plat::CableEventKind, int> counts_;
};

// An open link (through InitCommLink) on a simulated serial adapter.
class SimLink {
 public:
  SimLink(Discipline discipline, int comNumber = 3, sim::SerialAdapterOptions options = {},
          std::uint8_t baudIndex = 5, bool poll = false);
  ~SimLink();
  // Closes the link now (the destructor then does nothing more for it).
  driver::DriverStatus Close();

  sim::SerialAdapter& Adapter() { return *adapter_; }
  sim::AdapterEngine& Engine() { return adapter_->Engine(); }
  std::uint16_t Handle() const { return handle_; }
  driver::DriverStatus OpenResult() const { return opened_; }
  std::shared_ptr<driver::LinkState> State() const;
  SerialTransport& Transport() const;

 private:
  std::unique_ptr<sim::SerialAdapter> adapter_;
  std::uint16_t handle_ = 0;
  driver::DriverStatus opened_ = driver::kNoAnswer;
};

}  // namespace qbx::serial::testing
