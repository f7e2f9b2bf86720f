/*
 * Builds serial test blocks and frames, and gives tests three ways to run a link: a transport on a
 * bare state, a cable end scripted by the test, and a full link on a simulated adapter. Frames
 * decoded on a bare link pass through a static hook into one mutex-guarded list, which tests wait
 * on and then empty. The scripted end pulls cable events one at a time and sorts them by kind
 * before handing them out. The simulated link selects the library constants before it opens and
 * puts the USB ones back after it closes.
 */
#include "serial_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "qbx/driver/link.h"
#include "qbx/driver/link_table.h"
#include "qbx/sim/frames.h"

namespace qbx::serial::testing {

driver::TransportConfig ConfigFor(int comNumber, std::uint8_t baudIndex, bool poll,
                                  const char* modemText) {
  driver::TransportConfig config{};
  // COM1 to COM9 are stored zero-based and higher ports as they are: COM3 gives 2, COM9 gives 8,
  // COM10 gives 10, so 9 is never produced for a whole port number.
  config.serial.port = static_cast<std::uint8_t>(comNumber <= 9 ? comNumber - 1 : comNumber);
  config.serial.hostBaudIndex = baudIndex;
  config.serial.poll = poll ? 1 : 0;
  if (modemText) {
    // The block starts zeroed and the last byte is never written, so a longer text is cut but
    // stays terminated.
    std::strncpy(config.serial.modemText, modemText, sizeof config.serial.modemText - 1);
  }
  return config;
}

driver::LibraryConfig LibraryOf(Discipline discipline) {
  return discipline == Discipline::kRtsCts ? driver::kRtsCtsLibrary : driver::kDsrDtrLibrary;
}

sim::LineDiscipline SimDisciplineOf(Discipline discipline) {
  return discipline == Discipline::kRtsCts ? sim::LineDiscipline::kRtsCts
                                           : sim::LineDiscipline::kDsrDtr;
}

Bytes PcFrame(std::uint8_t type, std::uint8_t code, const Bytes& data) {
  return sim::EncodePcFrame(sim::Framing::kSerial, type, code, data);
}

Bytes AdapterFrame(std::uint8_t type, std::uint8_t code, const Bytes& data) {
  return sim::EncodeAdapterFrame(sim::Framing::kSerial, type, code, data);
}

driver::FrameRecord RecordOf(const Bytes& wire) {
  driver::FrameRecord record{};
  record.count = static_cast<std::uint16_t>(wire.size());
  std::memcpy(record.frame, wire.data(), wire.size());
  return record;
}

// --- CapturedFrames ---

namespace {
std::mutex gCaptureMutex;
std::condition_variable gCaptureCv;
std::vector<Bytes> gCaptured;
}  // namespace

void CapturedFrames::Hook(driver::FrameRecord* frame) {
  {
    std::lock_guard<std::mutex> lk(gCaptureMutex);
    // The bytes are copied, so a captured frame does not depend on the record after the hook
    // returns.
    gCaptured.emplace_back(frame->frame, frame->frame + frame->count);
  }
  gCaptureCv.notify_all();
}

void CapturedFrames::Clear() {
  std::lock_guard<std::mutex> lk(gCaptureMutex);
  gCaptured.clear();
}

std::vector<Bytes> CapturedFrames::Take() {
  std::lock_guard<std::mutex> lk(gCaptureMutex);
  std::vector<Bytes> out;
  // Swapping under the lock empties the list in the same step, so no frame is lost or returned
  // twice.
  out.swap(gCaptured);
  return out;
}

bool CapturedFrames::Await(std::size_t n, int limitMs) {
  std::unique_lock<std::mutex> lk(gCaptureMutex);
  // The predicate counts frames already held, so ones that came before the call satisfy it; after
  // Take() or Clear() the count restarts at zero.
  return gCaptureCv.wait_for(lk, std::chrono::milliseconds(limitMs),
                             [n] { return gCaptured.size() >= n; });
}

// --- DirectLink ---

DirectLink::DirectLink(Discipline discipline, const driver::TransportConfig& config) {
  // Frames left by an earlier link are dropped before this one's hook is installed.
  CapturedFrames::Clear();
  state_ = driver::NewLinkState();
  EXPECT_EQ(driver::CreateLinkObjects(*state_), driver::kSuccess);
  state_->decodeHook.store(&CapturedFrames::Hook);
  auto transport = MakeTransport(discipline, config);
  // The raw pointer and the checksum flag must be taken before the move below leaves the local
  // pointer empty.
  transport_ = transport.get();
  state_->framesCarryChecksum = transport->FramesCarryChecksum();
  state_->transport = std::move(transport);
}

DirectLink::~DirectLink() {
  // Close() acts only while open_ is set, so a test may already have closed the transport itself.
  Close();
  if (handle_ != 0) static_cast<void>(driver::UnregisterLink(handle_));  // clean-up
}

driver::DriverStatus DirectLink::Open() {
  const driver::DriverStatus opened = transport_->Open(*state_);
  open_ = opened == driver::kSuccess;
  return opened;
}

void DirectLink::Close() {
  if (open_) static_cast<void>(transport_->Close());  // clean-up
  open_ = false;
}

std::uint16_t DirectLink::Register() {
  EXPECT_EQ(driver::RegisterLink(&handle_, state_), driver::kSuccess);
  // A nonzero handle_ also tells the destructor to take the link out of the table.
  state_->handle.store(handle_);
  state_->referenceCount = 1;
  return handle_;
}

// --- ScriptedEnd ---

ScriptedEnd::ScriptedEnd(int comNumber) {
  std::string error;
  end_ = plat::VirtualSerialAdapterEnd::Create(comNumber, &error);
  EXPECT_NE(end_, nullptr) << error;
}

ScriptedEnd::~ScriptedEnd() = default;

bool ScriptedEnd::Fetch(plat::Millis timeout) {
  auto e = end_->NextEvent(timeout);
  if (!e) return false;
  // Events of other kinds stay queued for later calls, while the tally only grows.
  queued_[e->kind].push_back(*e);
  ++counts_[e->kind];
  return true;
}

std::optional<plat::CableEvent> ScriptedEnd::Next(plat::CableEventKind kind, plat::Millis limit) {
  const plat::Millis deadline = plat::DeadlineAfter(limit);
  for (;;) {
    auto& queue = queued_[kind];
    if (!queue.empty()) {
      const plat::CableEvent e = queue.front();
      queue.pop_front();
      return e;
    }
    // One deadline covers the whole loop: with a limit of 100, an event of another kind after 30
    // leaves 70 for the next fetch.
    const plat::Millis left = plat::Remaining(deadline);
    if (left <= 0 || !Fetch(left)) return std::nullopt;
  }
}

bool ScriptedEnd::AwaitLine(plat::CableEventKind kind, bool on, plat::Millis limit) {
  while (Fetch(0)) {
  }
  // Old events go before the level is read, so a change after the drain shows in the level or
  // arrives as a new event.
  queued_[kind].clear();
  const plat::PcLineState lines = end_->PcLines();
  if ((kind == plat::CableEventKind::kDtr ? lines.dtr : lines.rts) == on) return true;
  const plat::Millis deadline = plat::DeadlineAfter(limit);
  while (auto e = Next(kind, plat::Remaining(deadline))) {
    if (e->on == on) return true;
  }
  return false;
}

int ScriptedEnd::Count(plat::CableEventKind kind) {
  while (Fetch(0)) {
  }
  return counts_[kind];
}

Bytes ScriptedEnd::Read(std::size_t n, plat::Millis limit) {
  Bytes b(n);
  std::size_t got = 0;
  end_->Read(b.data(), n, {0, 0, static_cast<std::uint32_t>(limit), 0, 0}, got);
  b.resize(got);
  return b;
}

void ScriptedEnd::Write(const Bytes& bytes) {
  EXPECT_TRUE(end_->Write(bytes.data(), bytes.size()));
}

// --- SimLink ---

SimLink::SimLink(Discipline discipline, int comNumber, sim::SerialAdapterOptions options,
                 std::uint8_t baudIndex, bool poll) {
  driver::SetLibraryConfig(LibraryOf(discipline));
  options.discipline = SimDisciplineOf(discipline);
  options.comNumber = comNumber;
  std::string error;
  adapter_ = sim::SerialAdapter::Create(std::move(options), &error);
  EXPECT_NE(adapter_, nullptr) << error;
  // EXPECT_NE does not stop the constructor; returning here leaves the handle 0 and the result
  // kNoAnswer.
  if (!adapter_) return;
  const driver::TransportConfig config = ConfigFor(comNumber, baudIndex, poll);
  opened_ = InitCommLink(discipline, &handle_, &config);
  EXPECT_EQ(opened_, driver::kSuccess);
  adapter_->Engine().AwaitIdle();
}

SimLink::~SimLink() {
  // The link closes while its adapter still exists, and only then is the adapter destroyed.
  static_cast<void>(Close());  // clean-up
  adapter_.reset();
  driver::SetLibraryConfig(driver::kUsbLibrary);
}

driver::DriverStatus SimLink::Close() {
  if (handle_ == 0) return driver::kSuccess;
  const driver::DriverStatus closed = driver::RestoreCommLink(handle_);
  // Cleared even when the restore fails, so a second call returns success without trying again.
  handle_ = 0;
  return closed;
}

std::shared_ptr<driver::LinkState> SimLink::State() const {
  return driver::FindLink(handle_);
}

SerialTransport& SimLink::Transport() const {
  // Needs an open link; the reference is good only while something else keeps the link state
  // alive, since the shared pointer used here ends with the call.
  return *dynamic_cast<SerialTransport*>(State()->transport.get());
}

}  // namespace qbx::serial::testing
