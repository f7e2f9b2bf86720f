// The backend-independent part of the USB service: backend choice, pipes,
// descriptor reads, cancellation and the arrival and removal watch.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "qbx/platform/byte_order.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/sync.h"
#include "qbx/platform/usb.h"
#include "qbx/platform/usb_descriptors.h"
#include "usb_backend.h"

namespace qbx::plat {

using usb_detail::CancelToken;
using usb_detail::DeviceShared;
using usb_detail::HostBackend;

namespace {

// Process-wide, and atomic because watch threads read it through ResolveUsbBackend while another
// thread may be setting it.
std::atomic<UsbBackendKind> gBackendSetting{UsbBackendKind::kAuto};

// The watch looks at the device set at least this often, so a change the hint
// missed (a simulator that died without removing its socket) is still seen.
constexpr int kRescanMs = 1000;

// Expects a resolved kind: kAuto would silently end up at the virtual backend.
HostBackend& BackendFor(UsbBackendKind resolved) {
  return resolved == UsbBackendKind::kLibusb ? usb_detail::LibusbHostBackend()
                                             : usb_detail::VirtualHostBackend();
}

}  // namespace

const char* UsbResultName(UsbResult result) {
  switch (result) {
    case UsbResult::kOk:
      return "ok";
    case UsbResult::kTimeout:
      return "timeout";
    case UsbResult::kCancelled:
      return "cancelled";
    case UsbResult::kGone:
      return "gone";
    case UsbResult::kStall:
      return "stall";
    case UsbResult::kBusy:
      return "busy";
    case UsbResult::kInvalid:
      return "invalid";
    case UsbResult::kError:
      return "error";
  }
  return "?";
}

// Devices already open keep their backend. A running subscription made with kAuto picks up the
// change on its next round.
void SetUsbBackend(UsbBackendKind kind) {
  gBackendSetting.store(kind);
}

UsbBackendKind UsbBackendSetting() {
  return gBackendSetting.load();
}

std::string VirtualUsbDirectory() {
  return JoinPath(WindowsDirectory(), "usb");
}

// An explicit kind wins, then the process setting, then whether the virtual device folder exists.
// Nothing is cached, so with kAuto on both levels the answer changes when the folder appears or
// goes.
UsbBackendKind ResolveUsbBackend(UsbBackendKind kind) {
  if (kind != UsbBackendKind::kAuto) return kind;
  const UsbBackendKind setting = gBackendSetting.load();
  if (setting != UsbBackendKind::kAuto) return setting;
  // The error_code overload turns a failed lookup into false, and so into libusb, instead of an
  // exception.
  std::error_code ec;
  return std::filesystem::is_directory(VirtualUsbDirectory(), ec) ? UsbBackendKind::kVirtual
                                                                  : UsbBackendKind::kLibusb;
}

// --- UsbPipe ---

struct UsbPipe::CancelCell {
  // Each pipe has its own state beside the device's, so cancelling one pipe leaves calls on the
  // others running.
  usb_detail::CancelState state;
};

UsbPipe::UsbPipe(std::shared_ptr<DeviceShared> device, std::uint8_t endpoint,
                 std::uint16_t maxPacket)
    : device_(std::move(device)),
      cancel_(std::make_unique<CancelCell>()),
      endpoint_(endpoint),
      maxPacket_(maxPacket) {}

// Defined here, where CancelCell is complete, since deleting it needs the full type.
UsbPipe::~UsbPipe() = default;

UsbResult UsbPipe::Write(const std::uint8_t* data, std::size_t size, std::size_t& written,
                         Millis timeout) {
  written = 0;
  // An empty write passes, even with null data. An oversized one is refused whole, whereas Read
  // shortens its capacity.
  if (IsIn() || size > kUsbMaxTransfer || (data == nullptr && size > 0)) return UsbResult::kInvalid;
  // Taken before the checks, so a cancel arriving between them and the transfer still changes the
  // epoch this token compares against. A later token would miss a Cancel followed at once by
  // ClearCancel.
  const CancelToken token(device_->cancel, &cancel_->state);
  // Tested before the cancel, so a call on a device known to be gone reports kGone even while a
  // cancel is in force.
  if (device_->backend->IsGone()) return UsbResult::kGone;
  if (token.Cancelled()) return UsbResult::kCancelled;
  return device_->backend->BulkOut(endpoint_, data, size, written, DeadlineAfter(timeout), token);
}

UsbResult UsbPipe::Read(std::uint8_t* data, std::size_t capacity, std::size_t& got,
                        Millis timeout) {
  got = 0;
  if (!IsIn() || capacity == 0 || data == nullptr) return UsbResult::kInvalid;
  // A larger request is served in part; the caller learns from got how much came.
  capacity = std::min(capacity, kUsbMaxTransfer);
  const CancelToken token(device_->cancel, &cancel_->state);
  if (device_->backend->IsGone()) return UsbResult::kGone;
  if (token.Cancelled()) return UsbResult::kCancelled;
  return device_->backend->BulkIn(endpoint_, maxPacket_, data, capacity, got,
                                  DeadlineAfter(timeout), token);
}

void UsbPipe::Cancel() {
  // The state must change before the wake-up: a call woken first could find its token still valid
  // and block again.
  cancel_->state.Cancel();
  device_->backend->WakeWaiters();
}

void UsbPipe::ClearCancel() {
  // Until this runs, new calls on the pipe return kCancelled at once. A cancel set on the whole
  // device stays in force.
  cancel_->state.Clear();
}

// --- UsbDevice ---

UsbDevice::UsbDevice(UsbDeviceInfo info, std::unique_ptr<usb_detail::DeviceBackend> backend)
    : info_(std::move(info)), shared_(std::make_shared<DeviceShared>()) {
  shared_->backend = std::move(backend);
}

UsbDevice::~UsbDevice() = default;

UsbResult UsbDevice::ControlIn(const UsbSetup& setup, std::uint8_t* data, std::size_t& got,
                               Millis timeout) {
  got = 0;
  // Bit 0x80 of the request type means device to host, the only direction handled here. Null data
  // is accepted only for a zero-length request.
  if ((setup.requestType & 0x80) == 0 || (data == nullptr && setup.length > 0)) {
    return UsbResult::kInvalid;
  }
  // With no pipe given, only a device-wide cancel ends a control transfer.
  const CancelToken token(shared_->cancel, nullptr);
  if (shared_->backend->IsGone()) return UsbResult::kGone;
  if (token.Cancelled()) return UsbResult::kCancelled;
  return shared_->backend->ControlIn(setup, data, got, DeadlineAfter(timeout), token);
}

UsbResult UsbDevice::GetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t length,
                                   std::vector<std::uint8_t>& bytes, Millis timeout) {
  UsbSetup setup;
  setup.requestType = kUsbRequestTypeStandardIn;
  setup.request = kUsbRequestGetDescriptor;
  // The type goes in the high byte and the index in the low one: configuration 0 is asked for as
  // 0x0200.
  setup.value = static_cast<std::uint16_t>((type << 8) | index);
  setup.index = type == kUsbDescriptorString ? 0x0409 : 0;  // US English for strings
  setup.length = length;
  // Sized for the full request first, then cut to what arrived, since a device may answer with
  // less. After a failure bytes is empty.
  bytes.assign(length, 0);
  std::size_t got = 0;
  const UsbResult r = ControlIn(setup, bytes.data(), got, timeout);
  bytes.resize(r == UsbResult::kOk ? got : 0);
  return r;
}

UsbResult UsbDevice::ReadDeviceDescriptor(std::vector<std::uint8_t>& bytes, Millis timeout) {
  return GetDescriptor(kUsbDescriptorDevice, 0, kUsbDeviceDescriptorSize, bytes, timeout);
}

UsbResult UsbDevice::ReadConfiguration(std::uint8_t index, std::vector<std::uint8_t>& bytes,
                                       Millis timeout) {
  // Fixed before the first request so that both share one timeout: if the header takes 300 of
  // 1000, the second read gets 700.
  const Millis deadline = DeadlineAfter(timeout);
  UsbResult r = GetDescriptor(kUsbDescriptorConfiguration, index, kUsbConfigurationHeaderSize,
                              bytes, timeout);
  // A short or mistyped header is returned as it came, with the transfer's own result;
  // ParseUsbConfiguration refuses such bytes later.
  if (r != UsbResult::kOk || bytes.size() < 4 || bytes[1] != kUsbDescriptorConfiguration) return r;
  const std::uint16_t total = Le16(bytes.data() + 2);
  if (total <= kUsbConfigurationHeaderSize) return r;
  // Reads again from the first byte, because a descriptor request has no offset; the header
  // fetched before is replaced.
  return GetDescriptor(kUsbDescriptorConfiguration, index, total, bytes, Remaining(deadline));
}

UsbResult UsbDevice::OpenPipe(std::uint8_t endpoint, std::unique_ptr<UsbPipe>& pipe,
                              Millis timeout) {
  // Cleared first, so every failure below leaves the caller with a null pipe.
  pipe.reset();
  // Held across the device read, so threads opening their first pipes together don't each fetch
  // the configuration.
  std::lock_guard<std::mutex> lk(configurationMutex_);
  if (configuration_.empty()) {
    std::vector<std::uint8_t> bytes;
    const UsbResult r = ReadConfiguration(0, bytes, timeout);
    if (r != UsbResult::kOk) return r;
    // Stored only after a successful read; after a failure the next OpenPipe asks the device
    // again.
    configuration_ = std::move(bytes);
  }
  const auto config = ParseUsbConfiguration(configuration_.data(), configuration_.size());
  if (!config) return UsbResult::kInvalid;
  for (const auto& interface : config->interfaces) {
    for (const auto& ep : interface.endpoints) {
      // The address includes the direction bit, so 0x01 and 0x81 are different endpoints. The
      // first bulk match in descriptor order supplies the packet size.
      if (ep.address != endpoint || !ep.IsBulk()) continue;
      pipe.reset(new UsbPipe(shared_, endpoint, ep.maxPacketSize));
      return UsbResult::kOk;
    }
  }
  return UsbResult::kInvalid;
}

void UsbDevice::CancelAll() {
  // Every pipe's token watches this state too, so one call ends control and bulk transfers alike
  // and blocks new ones until ClearCancel.
  shared_->cancel.Cancel();
  shared_->backend->WakeWaiters();
}

void UsbDevice::ClearCancel() {
  // Pipes cancelled on their own stay cancelled.
  shared_->cancel.Clear();
}

bool UsbDevice::IsGone() const {
  return shared_->backend->ProbeGone();
}

// --- UsbSubscription ---

struct UsbSubscription::State {
  // The kind asked for; current holds what it last resolved to.
  UsbBackendKind kind = UsbBackendKind::kAuto;
  UsbBackendKind current = UsbBackendKind::kVirtual;
  UsbHotplugCallback callback;
  std::unique_ptr<usb_detail::ChangeWatch> watch;
  // Filled by Subscribe before the thread starts and used only by that thread afterwards, so it
  // needs no lock.
  std::vector<UsbDeviceInfo> known;
  WakeUp wake;
  std::atomic<bool> stop{false};
  std::thread thread;
};

namespace {

// Finds changes by comparing device ids between two looks at the device set. A wake-up without a
// real change therefore produces no events.
void RunWatch(const std::shared_ptr<UsbSubscription::State>& s) {
  while (!s->stop.load()) {
    s->watch->Wait(s->wake, kRescanMs);
    if (s->stop.load()) break;
    const UsbBackendKind now = ResolveUsbBackend(s->kind);
    if (now != s->current) {
      // After a backend switch the old watch is useless. The comparison below then reports old
      // devices whose ids are absent from the new set as removed, and new ids as arrived.
      s->current = now;
      s->watch = BackendFor(now).WatchChanges();
    }
    std::vector<UsbDeviceInfo> present = BackendFor(now).Enumerate();
    std::set<std::string> presentIds;
    std::set<std::string> knownIds;
    for (const auto& d : present) presentIds.insert(d.id);
    for (const auto& d : s->known) knownIds.insert(d.id);
    // Removals are reported before arrivals, so a device that came back under another id is seen
    // to leave first.
    for (const auto& d : s->known) {
      // Checked before each callback, because the previous one may have destroyed the
      // subscription; no further event may follow that.
      if (s->stop.load()) return;
      if (presentIds.count(d.id) == 0) s->callback(UsbHotplugEvent{d, false});
    }
    for (const auto& d : present) {
      if (s->stop.load()) return;
      if (knownIds.count(d.id) == 0) s->callback(UsbHotplugEvent{d, true});
    }
    // A device that left and returned under the same id between two looks is in both lists and
    // causes no event.
    s->known = std::move(present);
  }
}

}  // namespace

UsbSubscription::~UsbSubscription() {
  if (!state_) return;
  // Set before the signal, so the thread finds it when Wait returns.
  state_->stop.store(true);
  state_->wake.Signal();
  if (!state_->thread.joinable()) return;
  // A thread can't join itself, so this case must be told apart.
  if (state_->thread.get_id() == std::this_thread::get_id()) {
    // Destroyed from its own callback: the thread holds the state and ends by
    // itself once the callback returns.
    state_->thread.detach();
  } else {
    // Waits for a running callback to finish, after which none can follow. The destroying thread
    // must not hold a lock that the callback needs.
    state_->thread.join();
  }
}

// --- UsbHost ---

std::vector<UsbDeviceInfo> UsbHost::Enumerate() {
  return BackendFor(ResolveUsbBackend(kind_)).Enumerate();
}

UsbResult UsbHost::Open(const UsbDeviceInfo& info, std::unique_ptr<UsbDevice>& device) {
  device.reset();
  std::unique_ptr<usb_detail::DeviceBackend> backend;
  // Uses the backend recorded in info rather than this host's kind, so a later change of setting
  // doesn't send the entry to the wrong backend.
  const UsbResult r = BackendFor(info.backend).Open(info, backend);
  if (r != UsbResult::kOk) return r;
  device.reset(new UsbDevice(info, std::move(backend)));
  return UsbResult::kOk;
}

std::unique_ptr<UsbSubscription> UsbHost::Subscribe(UsbHotplugCallback callback,
                                                    std::vector<UsbDeviceInfo>* present) {
  if (!callback) return nullptr;
  auto state = std::make_shared<UsbSubscription::State>();
  state->kind = kind_;
  state->current = ResolveUsbBackend(kind_);
  state->callback = std::move(callback);
  // Watch first, then look: a device that comes in between is then seen as a
  // change rather than missed.
  state->watch = BackendFor(state->current).WatchChanges();
  // Without a usable wake descriptor the destructor could not interrupt Wait, so no subscription
  // is made.
  if (!state->watch || state->wake.Fd() < 0) return nullptr;
  state->known = BackendFor(state->current).Enumerate();
  // The caller gets the very list the thread compares against: these devices bring no arrival
  // event unless they leave first.
  if (present != nullptr) *present = state->known;
  std::unique_ptr<UsbSubscription> sub(new UsbSubscription);
  sub->state_ = state;
  try {
    // The lambda copies the shared pointer, which keeps the state alive for a thread detached by
    // the destructor.
    state->thread = std::thread([state] { RunWatch(state); });
  } catch (const std::system_error&) {
    // Failing to start a thread is reported as null, like the other failures here, instead of
    // letting the exception out.
    sub->state_.reset();
    return nullptr;
  }
  return sub;
}

}  // namespace qbx::plat
