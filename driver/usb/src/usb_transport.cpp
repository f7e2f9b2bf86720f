#include "qbx/usb/usb_transport.h"

#include <atomic>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>

#include "qbx/driver/core_log.h"
#include "qbx/driver/decoder.h"
#include "qbx/driver/link_table.h"
#include "qbx/driver/transaction.h"
#include "qbx/platform/counters.h"
#include "qbx/platform/deferred.h"
#include "qbx/platform/short_copy.h"
#include "qbx/platform/sync.h"
#include "qbx/usb/frame_assembler.h"
#include "qbx/usb/receive_ring.h"
#include "qbx/usb/receive_roles.h"
#include "qbx/usb/transmit_queue.h"

namespace qbx::usb {

namespace drv = qbx::driver;

namespace {
// Reads are issued in pieces of 512 bytes, a multiple of every bulk packet size.
constexpr std::size_t kReadSize = 512;
// A command of no data: type, length, code and the checksum that stays behind.
constexpr std::uint16_t kMinFrameCount = 5;
// Frames a dispatch decodes before it runs what their callbacks deferred:
// at 40,000 frames a second about 1.6 ms of a ring that stays full.
constexpr int kBatchFrames = 64;
}  // namespace

struct UsbPortRecord {
  explicit UsbPortRecord(UsbHostState& h) : host(h) {}

  UsbHostState& host;
  drv::LinkState* state = nullptr;
  std::atomic<bool> stop{false};
  std::atomic<bool> closed{false};
  plat::Event writerEvent{plat::EventReset::kAuto};
  ReceiveRoles roles;
  plat::Event stopEvent{plat::EventReset::kManual};
  TransmitQueue queue;
  ReceiveRing ring;
  // The read role's.
  FrameAssembler assembler;
  // One per receive thread: a read's frames are decoded where they lie while
  // the other thread may take the read role over and read into its own.
  std::uint8_t readBuffers[2][kReadSize];
  // The dispatch role's.
  drv::FrameRecord receive{};
  std::thread writer;
  std::thread receivers[2];
  std::atomic<std::uint64_t> framesDecoded{0};
  std::atomic<std::uint64_t> writeFailures{0};
  std::atomic<std::uint64_t> skippedBytes{0};
  std::atomic<std::uint64_t> rejectedHeaders{0};
};

namespace {

void WriterLoop(const std::shared_ptr<UsbPortRecord>& r) {
  for (;;) {
    r->writerEvent.Wait();
    if (r->stop.load()) return;
    // Frames go out in the order they were handed over; one that fails or
    // times out is not written again.
    while (!r->stop.load()) {
      const TransmitQueue::Slot* slot = r->queue.Front();
      if (slot == nullptr) break;
      if (!r->host.Out(slot->bytes, slot->size)) r->writeFailures.fetch_add(1);
      r->queue.Pop();
    }
  }
}

// The process's counts, for whoever measures the receive path.
std::atomic<std::uint64_t>& RingDrops() {
  static std::atomic<std::uint64_t>& c = plat::ProcessCounter(plat::kUsbRingDrops);
  return c;
}
std::atomic<std::uint64_t>& RingWaits() {
  static std::atomic<std::uint64_t>& c = plat::ProcessCounter(plat::kUsbRingWaits);
  return c;
}

// Appends a frame to the ring. A full ring (a dispatch on the other thread
// that takes its time) makes the reader wait for room, which leaves the
// adapter's data in the pipe instead of losing it here.
void AppendToRing(UsbPortRecord& r, const std::uint8_t* frame, std::size_t size) {
  switch (r.ring.TryAppend(frame, size)) {
    case ReceiveRing::Put::kAppended:
      return;
    case ReceiveRing::Put::kMalformed:
      RingDrops().fetch_add(1, std::memory_order_relaxed);
      drv::LogNote("USB: a frame of %zu bytes whose length field disagrees was dropped", size);
      return;
    case ReceiveRing::Put::kNoRoom:
      RingWaits().fetch_add(1, std::memory_order_relaxed);
      static_cast<void>(r.ring.Append(frame, size, r.stop));  // false only on stop
      return;
  }
}

// The frames of one read that lie whole in its buffer, in order.
struct InPlaceFrames {
  // The shortest frame: type, length field, code.
  static constexpr std::size_t kMax = kReadSize / (kMinAdapterLength + 2);
  const std::uint8_t* buffer = nullptr;
  std::uint16_t at[kMax];
  std::uint16_t size[kMax];
  std::size_t count = 0;
  // A frame came from the assembler's buffer: the read's frames went to the
  // ring from then on, in order.
  bool spilled = false;

  // One more frame, offset bytes into the buffer; the caller checked kMax.
  void Add(std::size_t offset, std::size_t frameSize) {
    at[count] = static_cast<std::uint16_t>(offset);
    size[count] = static_cast<std::uint16_t>(frameSize);
    ++count;
  }
};

// Lists the whole frames at the start of a read while the assembler holds
// nothing, as Feed would hand them, without its round per frame: the usual
// read. Answers the bytes they take.
std::size_t ListLeadingFrames(const std::uint8_t* buffer, std::size_t got, InPlaceFrames& frames) {
  std::size_t listed = 0;
  while (frames.count < InPlaceFrames::kMax) {
    const std::size_t size = FrameAssembler::WholeFrameAt(buffer + listed, got - listed);
    if (size == 0) break;
    frames.Add(listed, size);
    listed += size;
  }
  return listed;
}

// One read of the IN pipe, cut into frames. Those that lie whole in the read
// stay there (frames); the others, and every one after the first of them, go
// to the ring. False when nothing was read.
bool ReadFrames(UsbPortRecord& r, int self, InPlaceFrames& frames) {
  std::uint8_t* buffer = r.readBuffers[self];
  std::size_t got = 0;
  if (!r.host.In(buffer, kReadSize, got, r.stop)) {
    if (r.stop.load()) return false;
    // The device went (or cannot deliver): a frame in assembly is lost.
    r.assembler.Reset();
    r.stopEvent.Wait(kReadRetryPause);
    return false;
  }
  frames.buffer = buffer;
  const std::size_t listed = r.assembler.Held() == 0 ? ListLeadingFrames(buffer, got, frames) : 0;
  r.assembler.Feed(buffer + listed, got - listed, [&](const std::uint8_t* frame, std::size_t size) {
    if (!frames.spilled && !r.assembler.Joined(frame) && frames.count < InPlaceFrames::kMax) {
      frames.Add(static_cast<std::size_t>(frame - buffer), size);
      return;
    }
    for (std::size_t i = 0; i < frames.count; ++i) {
      AppendToRing(r, buffer + frames.at[i], frames.size[i]);
    }
    frames.count = 0;
    frames.spilled = true;
    AppendToRing(r, frame, size);
  });
  r.skippedBytes.store(r.assembler.SkippedBytes(), std::memory_order_relaxed);
  r.rejectedHeaders.store(r.assembler.RejectedHeaders(), std::memory_order_relaxed);
  return true;
}

// What one dispatch holds while it decodes. What the callbacks defer (their
// readers' wake-ups) runs when it ends, or after every kBatchFrames frames of
// a ring that stays full.
class Dispatcher {
 public:
  explicit Dispatcher(UsbPortRecord& r) : r_(r) {}

  // Decodes the frame of size bytes in the record's frame area.
  void Decode(std::size_t size) {
    r_.receive.count = static_cast<std::uint16_t>(size);
    if (!keep_) {
      keep_ = drv::FindLink(r_.state->handle.load());
      if (keep_.get() != r_.state) keep_.reset();
    }
    drv::DecodeMessage(*r_.state, r_.receive);
    // Only the dispatching thread counts, one at a time.
    r_.framesDecoded.store(r_.framesDecoded.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
    if (++inBatch_ == kBatchFrames) {
      batch_.Flush();
      inBatch_ = 0;
    }
  }

  void DrainRing() {
    while (!r_.stop.load()) {
      const std::size_t size = r_.ring.Take(r_.receive.frame, sizeof r_.receive.frame);
      if (size == 0) return;
      Decode(size);
    }
  }

 private:
  UsbPortRecord& r_;
  // A callback may close its own link: the state then stays until this
  // dispatch has returned (the close stops it after that frame). Looked up
  // once for the dispatch, not once a frame; again only while the link is
  // not in the table yet.
  std::shared_ptr<drv::LinkState> keep_;
  plat::DeferralBatch batch_;
  int inBatch_ = 0;
};

// Every frame the assembler passes fits the decoder's frame area, so a ring
// that is not empty always has a frame to take.
static_assert(kAssemblyBufferSize <= drv::kFrameAreaSize);
static_assert(kReadSize <= drv::kFrameAreaSize);

// Decodes what the ring holds unless another thread already does. Frames the
// reading thread appends while this one gives the role back are found by the
// look after it, so none waits for the next read.
void DispatchWhileFree(UsbPortRecord& r) {
  while (r.ring.Used() != 0 && r.roles.TryStartDispatch()) {
    Dispatcher(r).DrainRing();
    r.roles.EndDispatch();
    if (r.stop.load()) return;
  }
}

// Decodes a read's frames where they lie, one copy from the read to the
// decoder instead of three through the ring, when this thread may dispatch
// and the ring holds nothing older. False, nothing decoded, otherwise.
bool DecodeInPlace(UsbPortRecord& r, const InPlaceFrames& frames) {
  if (!r.roles.TryStartDispatch()) return false;
  if (r.ring.Used() != 0) {
    r.roles.EndDispatch();
    return false;
  }
  {
    Dispatcher d(r);
    for (std::size_t i = 0; i < frames.count && !r.stop.load(); ++i) {
      plat::CopyShort(r.receive.frame, frames.buffer + frames.at[i], frames.size[i]);
      d.Decode(frames.size[i]);
    }
    // The other thread reads on while a callback takes its time: what it
    // appended came after these.
    d.DrainRing();
  }
  r.roles.EndDispatch();
  return true;
}

void ReadAndDispatch(UsbPortRecord& r, int self) {
  InPlaceFrames frames;
  if (!ReadFrames(r, self, frames)) return;
  if (frames.count > 0 && !DecodeInPlace(r, frames)) {
    for (std::size_t i = 0; i < frames.count; ++i) {
      AppendToRing(r, frames.buffer + frames.at[i], frames.size[i]);
    }
  }
  if (!r.stop.load()) DispatchWhileFree(r);
}

void ReceiveLoop(const std::shared_ptr<UsbPortRecord>& r, int self) {
  while (!r->stop.load()) {
    if (!r->roles.Reads(self)) {
      r->roles.StandBy(self, r->stop);
      continue;
    }
    ReadAndDispatch(*r, self);
  }
}

// Asks every thread of the record to stop and wakes it wherever it waits.
void AskStop(UsbPortRecord& r) {
  r.stop.store(true);
  r.queue.Close();
  r.stopEvent.Set();
  r.writerEvent.Set();
  r.roles.WakeStandBy();
  r.ring.WakeProducer();
  r.host.InterruptIn();
}

void JoinThreads(UsbPortRecord& r) {
  if (r.writer.joinable()) r.writer.join();
  for (std::thread& t : r.receivers) {
    if (!t.joinable()) continue;
    if (t.get_id() == std::this_thread::get_id()) {
      // Closed from a callback: this thread ends once the callback and its
      // decode have returned, holding the record until then.
      t.detach();
    } else {
      t.join();
    }
  }
}

}  // namespace

UsbTransport::UsbTransport(UsbPortId portId, UsbHostState& host) : portId_(portId), host_(host) {}

UsbTransport::~UsbTransport() {
  static_cast<void>(Close());  // nobody is left to hear its answer
}

drv::DriverStatus UsbTransport::Open(drv::LinkState& state) {
  if (record_) return drv::kNoResources;
  try {
    record_ = std::make_shared<UsbPortRecord>(host_);
  } catch (const std::bad_alloc&) {
    return drv::kNoResources;
  }
  record_->state = &state;
  if (!host_.InitUsb()) {
    record_.reset();
    return drv::kNoAnswer;
  }
  try {
    record_->writer = std::thread([r = record_] { WriterLoop(r); });
    for (int i = 0; i < 2; ++i) {
      record_->receivers[i] = std::thread([r = record_, i] { ReceiveLoop(r, i); });
    }
  } catch (const std::system_error&) {
    record_->closed.store(true);
    AskStop(*record_);
    host_.CloseUsb();
    JoinThreads(*record_);
    record_.reset();
    return drv::kNoResources;
  }
  return drv::kSuccess;
}

drv::DriverStatus UsbTransport::Close() {
  const std::shared_ptr<UsbPortRecord> r = record_;
  if (!r || r->closed.exchange(true)) return drv::kSuccess;
  AskStop(*r);
  // The host layer goes first: its transfers end, its notification thread is
  // joined and the named mutex is free before the link's objects go.
  host_.CloseUsb();
  JoinThreads(*r);
  return drv::kSuccess;
}

drv::DriverStatus UsbTransport::Send(const drv::FrameRecord& frame) {
  UsbPortRecord* r = record_.get();
  if (r == nullptr || r->closed.load()) return drv::kNoAnswer;
  if (host_.IsRemoved()) return drv::kAdapterRemoved;
  // Frames of SendBuffer come from applications: the count is checked against
  // the frame area before anything is copied.
  if (frame.count < kMinFrameCount || frame.count > drv::kFrameAreaSize) return drv::kBadLength;
  // The checksum byte the command ends with does not travel over USB.
  if (!r->queue.Push(frame.frame, frame.count - 1u, kTransmitQueueWait)) return drv::kNoAnswer;
  r->writerEvent.Set();
  return drv::kSuccess;
}

drv::DriverStatus UsbTransport::SendOnly(const drv::FrameRecord& frame) {
  UsbPortRecord* r = record_.get();
  if (r == nullptr || r->state == nullptr) return Send(frame);
  return drv::SendAdapterCommand(*r->state, nullptr, frame);
}

drv::PortMatch UsbTransport::MatchPort(const drv::AdapterTransport& open) const {
  const auto* other = dynamic_cast<const UsbTransport*>(&open);
  if (other == nullptr) return drv::PortMatch::kOther;
  return other->portId_[0] == portId_[0] && other->portId_[1] == portId_[1]
             ? drv::PortMatch::kSame
             : drv::PortMatch::kOther;
}

UsbTransport::Counters UsbTransport::GetCounters() const {
  Counters c;
  if (const UsbPortRecord* r = record_.get()) {
    c.framesDecoded = r->framesDecoded.load();
    c.ringDrops = r->ring.Dropped();
    c.ringWaits = r->ring.Waits();
    c.readTakeOvers = r->roles.TakeOvers();
    c.skippedBytes = r->skippedBytes.load();
    c.rejectedHeaders = r->rejectedHeaders.load();
    c.writeFailures = r->writeFailures.load();
  }
  return c;
}

}  // namespace qbx::usb
