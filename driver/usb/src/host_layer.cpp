/*
 * Keeps one USB adapter open and moves bytes through its pipes while the device may come and go.
 * InitUsb takes the named mutex and starts a notification thread, which scans the devices present
 * and then works through a queue of arrivals, removals and failed transfers. DeviceArrival
 * installs the device and pipes under m_ and sets ready_. Out, In and InWithin count themselves in
 * inFlight_ and make the blocking call without the lock; ReleaseDevice cancels them and waits for
 * that count to reach 0 before it closes anything. The generation number ties a late event to its
 * attachment.
 */
#include "qbx/usb/host_layer.h"

#include <algorithm>
#include <new>
#include <system_error>
#include <utility>

#include "qbx/platform/usb_descriptors.h"
#include "qbx/usb/adapter_configuration.h"

namespace qbx::usb {

UsbHostState::UsbHostState(UsbHostOptions options) : options_(std::move(options)) {}

// The notification thread uses this object and must be joined before the members go; destroying a
// joinable std::thread ends the process.
UsbHostState::~UsbHostState() {
  CloseUsb();
}

bool UsbHostState::IsUp() const {
  std::lock_guard<std::mutex> lk(m_);
  return phase_ == Phase::kUp;
}

std::string UsbHostState::AcceptedDeviceId() const {
  std::lock_guard<std::mutex> lk(m_);
  return acceptedId_;
}

// The callback runs on a caller's thread or the notification thread, at times with openClose_ or
// m_ held, so it must not call back into this object.
void UsbHostState::Trace(const std::string& text) const {
  if (options_.trace) options_.trace(text);
}

// openClose_ is held throughout, but m_ only for short stretches, because the notification thread
// needs m_ to install a device while this call waits.
bool UsbHostState::InitUsb() {
  std::lock_guard<std::mutex> serial(openClose_);
  {
    std::lock_guard<std::mutex> lk(m_);
    // One device per process: the layer of an open link is not set up again
    // over itself.
    if (phase_ != Phase::kDown) {
      Trace("InitUsb(): the layer is up already");
      return false;
    }
  }
  namedMutex_ = std::make_unique<plat::NamedMutex>(options_.mutexName);
  if (namedMutex_->Acquire(options_.mutexWait) != plat::NamedMutexWait::kAcquired) {
    Trace("InitUsb(): the named mutex is owned elsewhere");
    namedMutex_.reset();
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(m_);
    phase_ = Phase::kUp;
    stopNotifier_ = false;
    scanDone_ = false;
    events_.clear();
    ready_.store(false);
    removed_.store(false);
  }
  try {
    notifier_ = std::thread([this] { NotificationThread(); });
  } catch (const std::system_error&) {
    Trace("InitUsb(): the notification thread did not start");
    std::lock_guard<std::mutex> lk(m_);
    // Without the thread no device was opened, so only the phase and the named mutex have to be
    // undone.
    phase_ = Phase::kDown;
    namedMutex_.reset();
    return false;
  }
  bool accepted = false;
  {
    std::unique_lock<std::mutex> lk(m_);
    // A scan that found nothing ends the wait early: with no device present at
    // the start the layer does not wait for one.
    plat::CurrentClock().WaitUntil(cv_, lk, plat::DeadlineAfter(options_.readyWait), [&] {
      // With the default options an empty scan that ends after 10 ms ends the wait there, not
      // after 500 ms; with waitForArrival set only a ready device or the deadline does.
      return ready_.load() || (scanDone_ && !device_ && !options_.waitForArrival);
    });
    accepted = device_ != nullptr && ready_.load();
  }
  if (!accepted) {
    Trace("InitUsb(): no adapter");
    CloseLocked();
    return false;
  }
  return true;
}

void UsbHostState::CloseUsb() {
  std::lock_guard<std::mutex> serial(openClose_);
  CloseLocked();
}

// The caller holds openClose_, not m_. InitUsb also comes here to undo a start that found no
// device.
void UsbHostState::CloseLocked() {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (phase_ == Phase::kDown) return;
    // The three transfer calls test the phase under m_, so none starts once this is set; those
    // already counted in are ended by the cancel below.
    phase_ = Phase::kClosing;
    stopNotifier_ = true;
    ready_.store(false);
    // Ends a descriptor read of an arrival and every transfer at once.
    if (arriving_ != nullptr) arriving_->CancelAll();
    if (device_) device_->CancelAll();
    generation = generation_;
    cv_.notify_all();
  }
  // Joined without m_, which the thread needs in order to see the stop flag and finish.
  if (notifier_.joinable()) notifier_.join();
  // The copied generation is still current, since DeviceArrival installs nothing once
  // stopNotifier_ is set. If the thread has already released the device, this call finds none and
  // returns.
  ReleaseDevice(generation);
  {
    std::lock_guard<std::mutex> lk(m_);
    events_.clear();
    phase_ = Phase::kDown;
    cv_.notify_all();
  }
  // Given up last, so another process that gets the named mutex finds the device already closed by
  // this one.
  namedMutex_.reset();
}

void UsbHostState::NotificationThread() {
  plat::UsbHost host(options_.backend);
  std::vector<plat::UsbDeviceInfo> present;
  // The watch only queues; arrivals and removals are handled on this thread.
  std::unique_ptr<plat::UsbSubscription> watch = host.Subscribe(
      [this](const plat::UsbHotplugEvent& change) {
        std::lock_guard<std::mutex> lk(m_);
        events_.push_back(HostEvent{change.arrived ? EventKind::kArrival : EventKind::kRemoval,
                                    change.device, 0});
        cv_.notify_all();
      },
      &present);
  if (!watch) {
    Trace("NotificationThread(): arrivals cannot be watched");
    // Without a watch the devices are listed once. The loop below still runs, because failed
    // transfers queue their kGone events there.
    present = host.Enumerate();
  }
  for (const auto& info : present) {
    {
      std::lock_guard<std::mutex> lk(m_);
      if (stopNotifier_) break;
    }
    // The first device accepted ends the scan; the rest are not opened.
    if (DeviceArrival(info)) break;
  }
  {
    std::lock_guard<std::mutex> lk(m_);
    scanDone_ = true;
    cv_.notify_all();
  }
  for (;;) {
    HostEvent event;
    {
      std::unique_lock<std::mutex> lk(m_);
      cv_.wait(lk, [&] { return stopNotifier_ || !events_.empty(); });
      // Stop goes before events still queued; CloseLocked clears those after the join.
      if (stopNotifier_) break;
      event = std::move(events_.front());
      events_.pop_front();
    }
    switch (event.kind) {
      case EventKind::kArrival:
        DeviceArrival(event.device);
        break;
      case EventKind::kRemoval:
        DeviceRemoval(event.device);
        break;
      case EventKind::kGone:
        ReleaseDevice(event.generation);
        break;
    }
  }
  // Joins the watch's own thread; this thread is not inside its callback.
  watch.reset();
}

bool UsbHostState::Accepts(const plat::UsbDeviceInfo& info) const {
  return info.vendorId == options_.vendorId &&
         std::find(options_.productIds.begin(), options_.productIds.end(), info.productId) !=
             options_.productIds.end();
}

bool UsbHostState::DeviceArrival(const plat::UsbDeviceInfo& info) {
  if (!Accepts(info)) return false;
  {
    std::lock_guard<std::mutex> lk(m_);
    // One device per process; a repeated arrival of the accepted one changes
    // nothing.
    if (device_ || stopNotifier_) return false;
  }
  plat::UsbHost host(options_.backend);
  std::unique_ptr<plat::UsbDevice> device;
  if (const plat::UsbResult r = host.Open(info, device); r != plat::UsbResult::kOk) {
    Trace(std::string("DeviceArrival(): Open(): ") + plat::UsbResultName(r));
    return false;
  }
  {
    std::lock_guard<std::mutex> lk(m_);
    // Checking the flag and publishing arriving_ under one lock leaves no gap: a close either is
    // seen here or finds the device and cancels its descriptor reads.
    if (stopNotifier_) return false;
    arriving_ = device.get();
  }
  std::unique_ptr<plat::UsbPipe> outPipe;
  std::unique_ptr<plat::UsbPipe> inPipe;
  bool opened = false;
  std::vector<std::uint8_t> bytes;
  if (device->ReadDeviceDescriptor(bytes, options_.descriptorTimeout) != plat::UsbResult::kOk ||
      !plat::ParseUsbDeviceDescriptor(bytes.data(), bytes.size())) {
    Trace("DeviceArrival(): ReadDeviceDescriptor()");
  } else if (device->ReadConfiguration(0, bytes, options_.descriptorTimeout) !=
             plat::UsbResult::kOk) {
    Trace("GetConfiguration(wTotalLength): GetDescriptor()");
  } else if (const auto interface = ParseAdapterConfiguration(bytes.data(), bytes.size());
             !interface) {
    Trace("DeviceArrival(): ParseConfiguration()");
  } else {
    // The first endpoint of each direction carries the transfers; later ones
    // are opened but not used. A pipe that cannot be opened ends the opening.
    for (const AdapterEndpoint& endpoint : interface->endpoints) {
      std::unique_ptr<plat::UsbPipe> pipe;
      if (device->OpenPipe(endpoint.address, pipe) != plat::UsbResult::kOk) {
        Trace("OpenPipes(): the pipe of an endpoint cannot be opened");
        break;
      }
      if (endpoint.IsIn() && !inPipe) {
        inPipe = std::move(pipe);
      } else if (!endpoint.IsIn() && !outPipe) {
        outPipe = std::move(pipe);
      }
    }
    // An interface without endpoints gets here too. The device then becomes ready with null pipes,
    // and Out and In answer false.
    opened = true;
  }
  std::lock_guard<std::mutex> lk(m_);
  // Cleared under m_ before the local device can be destroyed on the return below, so a close
  // never cancels through a dangling pointer.
  arriving_ = nullptr;
  if (!opened || stopNotifier_) return false;
  device_ = std::move(device);
  outPipe_ = std::move(outPipe);
  inPipe_ = std::move(inPipe);
  acceptedId_ = info.id;
  // Raised in the same locked step that installs the pipes, so a transfer copies a pipe and the
  // number that belongs to it.
  ++generation_;
  removed_.store(false);
  ready_.store(true);
  cv_.notify_all();
  return true;
}

void UsbHostState::DeviceRemoval(const plat::UsbDeviceInfo& info) {
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lk(m_);
    // Only the accepted device: another adapter of the class going away
    // leaves the link alone.
    if (!device_ || info.id != acceptedId_) return;
    removed_.store(true);
    ready_.store(false);
    generation = generation_;
  }
  ReleaseDevice(generation);
}

// Called by a transfer that found the device gone. It clears ready_ at once but leaves the release
// to the notification thread, because a release waits for the transfer in the other direction. Two
// failing transfers may both queue an event; the second release finds nothing to do.
void UsbHostState::NoteGone(std::uint64_t generation) {
  std::lock_guard<std::mutex> lk(m_);
  if (!device_ || generation != generation_ || phase_ != Phase::kUp) return;
  removed_.store(true);
  ready_.store(false);
  events_.push_back(HostEvent{EventKind::kGone, {}, generation});
  cv_.notify_all();
}

void UsbHostState::ReleaseDevice(std::uint64_t generation) {
  std::unique_ptr<plat::UsbDevice> device;
  std::unique_ptr<plat::UsbPipe> outPipe;
  std::unique_ptr<plat::UsbPipe> inPipe;
  {
    std::unique_lock<std::mutex> lk(m_);
    // Drops stale requests. If generation 3 was released on its removal event and generation 4 has
    // arrived since, a queued kGone for 3 leaves the new device alone.
    if (!device_ || generation != generation_) return;
    ready_.store(false);
    // No transfer starts without the ready flag; those running end with the
    // cancel, and the pipes are closed only once none uses them.
    device_->CancelAll();
    ++idleWaiters_;
    idle_.wait(lk, [&] { return inFlight_ == 0; });
    --idleWaiters_;
    // Moved out under the lock and closed after it, so later calls see null pipes and closing does
    // not hold up other users of m_.
    inPipe = std::move(inPipe_);
    outPipe = std::move(outPipe_);
    device = std::move(device_);
    acceptedId_.clear();
  }
  // The pipes belong to the open device, so they are closed before it.
  inPipe.reset();
  outPipe.reset();
  device.reset();
}

void UsbHostState::EndTransfer() {
  std::lock_guard<std::mutex> lk(m_);
  if (--inFlight_ == 0 && idleWaiters_ > 0) idle_.notify_all();
}

bool UsbHostState::Out(const std::uint8_t* data, std::size_t count) {
  plat::UsbPipe* pipe = nullptr;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (phase_ != Phase::kUp || !ready_.load() || !outPipe_) return false;
    pipe = outPipe_.get();
    generation = generation_;
    // Counted in the same locked step that copies the pointer; from here until EndTransfer a
    // release cannot close the pipe.
    ++inFlight_;
  }
  std::size_t written = 0;
  const plat::UsbResult r = pipe->Write(data, count, written, options_.outTimeout);
  // The pipe may be closed as soon as this returns, so what follows uses only the result and the
  // copied generation.
  EndTransfer();
  if (r == plat::UsbResult::kGone) {
    NoteGone(generation);
  } else if (r != plat::UsbResult::kOk) {
    Trace(std::string("Out(): ") + plat::UsbResultName(r));
  }
  // A short write counts as failure even when the result is kOk: 12 of 20 bytes gives false.
  return r == plat::UsbResult::kOk && written == count;
}

bool UsbHostState::InWithin(std::uint8_t* data, std::size_t count, std::size_t& received,
                            plat::Millis timeout) {
  received = 0;
  plat::UsbPipe* pipe = nullptr;
  std::uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lk(m_);
    if (phase_ != Phase::kUp || !inPipe_) return false;
    pipe = inPipe_.get();
    generation = generation_;
    ++inFlight_;
  }
  std::size_t got = 0;
  const plat::UsbResult r = pipe->Read(data, count, got, timeout);
  EndTransfer();
  if (r == plat::UsbResult::kOk) {
    received = got;
    // A completed read of 0 bytes answers false here, whereas In answers true with received 0.
    return got > 0;
  }
  if (r == plat::UsbResult::kGone) {
    NoteGone(generation);
  } else if (r != plat::UsbResult::kTimeout && r != plat::UsbResult::kCancelled) {
    Trace(std::string("InWithin(): ") + plat::UsbResultName(r));
  }
  return false;
}

bool UsbHostState::In(std::uint8_t* data, std::size_t count, std::size_t& received,
                      const std::atomic<bool>& stop) {
  received = 0;
  plat::UsbPipe* pipe = nullptr;
  std::uint64_t generation = 0;
  {
    std::unique_lock<std::mutex> lk(m_);
    // Each slice that passes without a device starts another, so the wait has no overall limit; a
    // device becoming ready, a close or stop ends it.
    while (phase_ == Phase::kUp && !ready_.load() && !stop.load()) {
      plat::CurrentClock().WaitUntil(cv_, lk, plat::DeadlineAfter(options_.readySlice), [&] {
        return phase_ != Phase::kUp || ready_.load() || stop.load();
      });
    }
    if (phase_ != Phase::kUp || !ready_.load() || stop.load()) return false;
    // A device without an IN pipe is ready but can deliver nothing.
    if (!inPipe_) return false;
    pipe = inPipe_.get();
    generation = generation_;
    ++inFlight_;
  }
  std::size_t got = 0;
  const plat::UsbResult r = pipe->Read(data, count, got, plat::kForever);
  EndTransfer();
  if (r == plat::UsbResult::kOk) {
    received = got;
    return true;
  }
  // A cancel is the normal end of a read on close or interrupt, so it is not traced.
  if (r == plat::UsbResult::kGone) {
    NoteGone(generation);
  } else if (r != plat::UsbResult::kCancelled) {
    Trace(std::string("In(): ") + plat::UsbResultName(r));
  }
  return false;
}

// Set stop before calling this. The reader tests stop under m_, so the notify cannot fall between
// its test and its wait. The cancel is for a reader already inside Read, the notify for one still
// waiting for a device.
void UsbHostState::InterruptIn() {
  std::lock_guard<std::mutex> lk(m_);
  if (inPipe_) inPipe_->Cancel();
  cv_.notify_all();
}

namespace {

// The process's layer, made on first use. It goes with the library (unload or
// process end) only when it is down: a link still open then keeps using it
// while the library's other objects go, the link table among them.
class ProcessHostHolder {
 public:
  // Built in raw storage so that the destructor does not run by itself; the holder decides whether
  // to call it.
  ProcessHostHolder() { new (storage_) UsbHostState(); }
  ~ProcessHostHolder() {
    if (!Get().IsUp()) Get().~UsbHostState();
  }
  ProcessHostHolder(const ProcessHostHolder&) = delete;
  ProcessHostHolder& operator=(const ProcessHostHolder&) = delete;
  UsbHostState& Get() { return *std::launder(reinterpret_cast<UsbHostState*>(storage_)); }

 private:
  alignas(UsbHostState) unsigned char storage_[sizeof(UsbHostState)];
};

}  // namespace

UsbHostState& ProcessUsbHost() {
  // The language makes the first call construct the holder once, even when several threads arrive
  // together.
  static ProcessHostHolder holder;
  return holder.Get();
}

}  // namespace qbx::usb
