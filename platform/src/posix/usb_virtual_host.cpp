// Host side of virtual USB devices: each device is a SOCK_SEQPACKET socket in
// <Windows directory>/usb/, served by VirtualUsbDevice; arrivals and removals
// are watched in usb_virtual_watch.cpp. An open device's messages are sorted
// into replies and per-endpoint IN queues; callers wait for them on the clock
// in force.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "posix/usb_socket.h"
#include "qbx/platform/paths.h"
#include "usb_backend.h"
#include "usb_virtual_protocol.h"

namespace qbx::plat::usb_detail {

namespace {

// How long a device may take to greet or to answer a claim. The device's
// thread answers at once; this only bounds a stuck or foreign listener.
constexpr int kHandshakeMs = 2000;
// Packets the reading caller takes in one look at the socket before it
// returns to what it waits for.
constexpr int kPacketsPerLook = 16;
// Buffers of transfers read that a device keeps for the next ones.
constexpr std::size_t kSpareTransfers = kPacketsPerLook;
// Slice of real time between looks at the cancel token while a send waits for
// room in the socket.
constexpr int kSendSliceMs = 10;

std::string Hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string BaseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

UsbDeviceInfo MakeInfo(const std::string& location, const usbv::Message& hello) {
  UsbDeviceInfo info;
  info.backend = UsbBackendKind::kVirtual;
  info.location = location;
  info.vendorId = hello.vendorId;
  info.productId = hello.productId;
  const std::string attachment = Hex64(hello.attachment);
  info.id = "virtual:" + attachment + "@" + location;
  char head[32];
  std::snprintf(head, sizeof head, "usb#vid_%04x&pid_%04x#", hello.vendorId, hello.productId);
  info.path = head + ("virtual-" + BaseName(location) + "-" + attachment);
  return info;
}

// Connects and reads the device's greeting.
UniqueFd Greet(const std::string& path, usbv::Message& hello) {
  UniqueFd fd = ConnectSeqpacket(path);
  if (!fd.Valid()) return fd;
  std::uint8_t buf[64];
  if (!WaitReadableReal(fd.Get(), kHandshakeMs)) return UniqueFd();
  const long n = RecvPacket(fd.Get(), buf, sizeof buf);
  if (n <= 0 || !usbv::Decode(buf, static_cast<std::size_t>(n), hello) ||
      hello.type != usbv::MessageType::kHello) {
    return UniqueFd();
  }
  return fd;
}

// --- an open virtual device ---

bool IsManualClock() {
  return dynamic_cast<ManualClock*>(&CurrentClock()) != nullptr;
}

// No thread of its own: the caller that waits for something from the device
// (an IN transfer, a reply) reads the socket itself, one caller at a time, and
// hands whatever else it meets (a reply another caller waits for, data of
// another endpoint) to its waiter. A frame from the device thus reaches the
// reading thread without a hand-over between threads, and nothing is read
// while nobody waits: the device's sends wait for room, as a real device's do
// when its host stops reading.
class VirtualDevice final : public DeviceBackend {
 public:
  explicit VirtualDevice(UniqueFd fd) : fd_(std::move(fd)) {}

  bool Start() { return wake_.Fd() >= 0; }

  UsbResult ControlIn(const UsbSetup& setup, std::uint8_t* data, std::size_t& got, Millis deadline,
                      const CancelToken& token) override {
    usbv::Message m;
    m.type = usbv::MessageType::kControlIn;
    m.setup = setup;
    Reply reply;
    const UsbResult r = Request(m, deadline, token, reply);
    if (r != UsbResult::kOk) return r;
    if (reply.status != usbv::kStatusOk) return UsbResult::kStall;
    got = std::min<std::size_t>(reply.data.size(), setup.length);
    if (got > 0) std::memcpy(data, reply.data.data(), got);
    return UsbResult::kOk;
  }

  UsbResult BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t size,
                    std::size_t& written, Millis deadline, const CancelToken& token) override {
    usbv::Message m;
    m.type = usbv::MessageType::kOut;
    m.endpoint = endpoint;
    m.data = data;
    m.size = size;
    Reply reply;
    const UsbResult r = Request(m, deadline, token, reply);
    if (r != UsbResult::kOk) return r;
    if (reply.status != usbv::kStatusOk) return UsbResult::kStall;
    written = size;
    return UsbResult::kOk;
  }

  UsbResult BulkIn(std::uint8_t endpoint, std::uint16_t /*maxPacket*/, std::uint8_t* data,
                   std::size_t capacity, std::size_t& got, Millis deadline,
                   const CancelToken& token) override {
    std::unique_lock<std::mutex> lk(m_);
    auto& queue = in_[endpoint];
    const UsbResult r = Await(lk, deadline, token, [&] { return !queue.empty(); });
    // Data that came before the device went is not delivered.
    if (gone_) return UsbResult::kGone;
    if (r != UsbResult::kOk) return r;
    Transfer& t = queue.front();
    const std::size_t n = std::min(capacity, t.bytes.size() - t.offset);
    if (n > 0) std::memcpy(data, t.bytes.data() + t.offset, n);
    t.offset += n;
    got = n;
    if (t.offset == t.bytes.size()) {
      if (spare_.size() < kSpareTransfers) spare_.push_back(std::move(t.bytes));
      queue.pop_front();
    }
    return UsbResult::kOk;
  }

  void WakeWaiters() override {
    std::lock_guard<std::mutex> lk(m_);
    cv_.notify_all();
    // The caller reading the socket waits in poll, not on the condition.
    wake_.Signal();
  }

  bool IsGone() const override { return goneFlag_.load(); }

  bool ProbeGone() const override {
    if (goneFlag_.load()) return true;
    // Nobody may be reading: the end of the connection shows as a hang-up.
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      goneFlag_.store(true);
      return true;
    }
    return false;
  }

 private:
  struct Reply {
    bool done = false;
    std::uint8_t status = 0;
    std::vector<std::uint8_t> data;
  };
  struct Transfer {
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
  };

  void MarkGoneLocked() {
    gone_ = true;
    goneFlag_.store(true);
    cv_.notify_all();
  }

  // Waits until done() holds (kOk), the device goes, the token is cancelled
  // or the deadline passes, reading the socket whenever no other caller does.
  template <typename Done>
  UsbResult Await(std::unique_lock<std::mutex>& lk, Millis deadline, const CancelToken& token,
                  Done done) {
    bool lastLook = false;
    for (;;) {
      if (done()) return UsbResult::kOk;
      if (gone_) return UsbResult::kGone;
      const bool cancelled = token.Cancelled();
      if (cancelled || (deadline != kForever && Remaining(deadline) == 0)) {
        // What the device sent before the cancel or the time-out still
        // counts, as a transfer the device has acknowledged completes on a
        // real bus (a device that answers and then leaves, a caller that
        // wakes late): one look at the socket before giving up.
        if (lastLook) return cancelled ? UsbResult::kCancelled : UsbResult::kTimeout;
        lastLook = true;
        LookOnce(lk);
        continue;
      }
      if (!reading_) {
        Read(lk, deadline);
        continue;
      }
      CurrentClock().WaitUntil(cv_, lk, deadline,
                               [&] { return done() || gone_ || token.Cancelled() || !reading_; });
    }
  }

  // One look at the socket by this caller, waiting until the deadline.
  void Read(std::unique_lock<std::mutex>& lk, Millis deadline) {
    reading_ = true;
    lk.unlock();
    const bool more = ReadSocket(deadline);
    lk.lock();
    EndLook(more);
  }

  void EndLook(bool more) {
    reading_ = false;
    ++looks_;
    if (!more) MarkGoneLocked();
    // Whoever waits looks again: its answer may have come, or it reads the
    // socket from now on.
    cv_.notify_all();
  }

  // Takes what the socket holds now, without waiting: this caller, or the one
  // reading, whose look the wake-up ends (a woken look takes what is there).
  void LookOnce(std::unique_lock<std::mutex>& lk) {
    if (reading_) {
      const std::uint64_t seen = looks_;
      wake_.Signal();
      cv_.wait(lk, [&] { return looks_ != seen; });
      return;
    }
    reading_ = true;
    lk.unlock();
    const bool more = TakePackets() >= 0;
    lk.lock();
    EndLook(more);
  }

  // One look at the socket by the caller that reads it: takes the packets
  // there are (at most kPacketsPerLook, in one call) and hands each to its
  // place; with none there, waits until it is readable, a wake-up or the
  // deadline first. False at the end of the connection.
  bool ReadSocket(Millis deadline) {
    // A socket the last look emptied is most likely empty still: wait first.
    for (bool waited = false, look = !drained_;;) {
      if (look) {
        const int n = TakePackets();
        if (n < 0) return false;
        if (n > 0) return true;
        if (waited) return true;
      }
      look = true;
      waited = true;
      if (deadline != kForever && IsManualClock()) {
        // A test clock that moves only when told: wait on it as a sleeper,
        // looking at the socket at each of its real-time rounds.
        std::unique_lock<std::mutex> lk(m_);
        const bool readable = CurrentClock().WaitUntil(cv_, lk, deadline, [&] {
          pollfd p{fd_.Get(), POLLIN, 0};
          return wake_.IsSignalled() || (::poll(&p, 1, 0) > 0 && p.revents != 0);
        });
        if (!readable) return true;
        if (wake_.IsSignalled()) {
          wake_.Clear();
          lk.unlock();  // the packets are handed out under the lock
          return TakePackets() >= 0;
        }
        continue;
      }
      switch (
          WaitReadable(fd_.Get(), &wake_, deadline == kForever ? kForever : Remaining(deadline))) {
        case IoWait::kWoken:
          wake_.Clear();
          return TakePackets() >= 0;
        case IoWait::kTimeout:
          return true;
        case IoWait::kError:
          return false;
        case IoWait::kReady:
          break;
      }
    }
  }

  // Takes the packets the socket holds (at most kPacketsPerLook, in one call)
  // without waiting and hands each to its place: how many, or -1 at the end
  // of the connection.
  int TakePackets() {
    const int n = ::recvmmsg(fd_.Get(), slots_.headers, kPacketsPerLook, MSG_DONTWAIT, nullptr);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    drained_ = n < kPacketsPerLook;
    // One hold of the mutex for the look's packets.
    std::lock_guard<std::mutex> lk(m_);
    for (int i = 0; i < n; ++i) {
      const std::size_t size = slots_.headers[i].msg_len;
      // Packets are never empty: an empty one is the end of the connection.
      if (size == 0) return -1;
      usbv::Message m;
      // A malformed message is dropped; the request it answered times out.
      if (size <= usbv::kMaxMessage && (slots_.headers[i].msg_hdr.msg_flags & MSG_TRUNC) == 0 &&
          usbv::Decode(slots_.Bytes(i), size, m)) {
        DispatchLocked(m);
      }
    }
    return n;
  }

  void DispatchLocked(const usbv::Message& m) {
    switch (m.type) {
      case usbv::MessageType::kControlReply:
      case usbv::MessageType::kOutReply: {
        auto it = pending_.find(m.seq);
        if (it == pending_.end() || it->second.done) return;
        it->second.done = true;
        it->second.status = m.status;
        it->second.data.assign(m.data, m.data + m.size);
        return;
      }
      case usbv::MessageType::kIn: {
        // The room of a transfer read before, so a steady stream allocates
        // nothing per transfer.
        std::vector<std::uint8_t> bytes;
        if (!spare_.empty()) {
          bytes = std::move(spare_.back());
          spare_.pop_back();
        }
        bytes.assign(m.data, m.data + m.size);
        in_[m.endpoint].push_back(Transfer{std::move(bytes), 0});
        return;
      }
      default:
        return;
    }
  }

  // Sends a request and waits for the device's answer to it.
  UsbResult Request(usbv::Message m, Millis deadline, const CancelToken& token, Reply& reply) {
    std::map<std::uint32_t, Reply>::iterator slot;
    {
      std::lock_guard<std::mutex> lk(m_);
      if (gone_) return UsbResult::kGone;
      m.seq = nextSeq_++;
      slot = pending_.emplace(m.seq, Reply{}).first;
    }
    const std::vector<std::uint8_t> bytes = usbv::Encode(m);
    UsbResult r = Send(bytes, deadline, token);
    std::unique_lock<std::mutex> lk(m_);
    if (r == UsbResult::kOk) {
      r = Await(lk, deadline, token, [&] { return slot->second.done; });
      // A request the device answered before it went has completed.
      if (slot->second.done) {
        reply = std::move(slot->second);
        r = UsbResult::kOk;
      }
    }
    // A late answer finds no slot and is dropped.
    pending_.erase(slot);
    return r;
  }

  UsbResult Send(const std::vector<std::uint8_t>& bytes, Millis deadline,
                 const CancelToken& token) {
    std::lock_guard<std::mutex> sendLock(sendMutex_);
    for (;;) {
      switch (TrySend(fd_.Get(), bytes.data(), bytes.size())) {
        case SendOutcome::kSent:
          return UsbResult::kOk;
        case SendOutcome::kClosed: {
          std::lock_guard<std::mutex> lk(m_);
          MarkGoneLocked();
          return UsbResult::kGone;
        }
        case SendOutcome::kError:
          return UsbResult::kError;
        case SendOutcome::kFull:
          break;
      }
      if (goneFlag_.load()) return UsbResult::kGone;
      if (token.Cancelled()) return UsbResult::kCancelled;
      if (Remaining(deadline) == 0) return UsbResult::kTimeout;
      pollfd p{fd_.Get(), POLLOUT, 0};
      ::poll(&p, 1, kSendSliceMs);
    }
  }

  UniqueFd fd_;
  WakeUp wake_;
  std::mutex sendMutex_;
  std::mutex m_;
  std::condition_variable cv_;
  bool gone_ = false;
  mutable std::atomic<bool> goneFlag_{false};
  bool reading_ = false;     // a caller reads the socket (it alone uses slots_, drained_)
  std::uint64_t looks_ = 0;  // looks at the socket ended so far
  // Room for kPacketsPerLook packets of the largest size; left uninitialised,
  // so only the bytes packets fill become resident.
  struct Slots {
    Slots() : bytes(new std::uint8_t[kPacketsPerLook * kSlotSize]) {
      for (int i = 0; i < kPacketsPerLook; ++i) {
        vecs[i] = iovec{Bytes(i), kSlotSize};
        headers[i] = mmsghdr{};
        headers[i].msg_hdr.msg_iov = &vecs[i];
        headers[i].msg_hdr.msg_iovlen = 1;
      }
    }
    std::uint8_t* Bytes(int i) { return bytes.get() + static_cast<std::size_t>(i) * kSlotSize; }
    static constexpr std::size_t kSlotSize = usbv::kMaxMessage + 1;
    std::unique_ptr<std::uint8_t[]> bytes;
    iovec vecs[kPacketsPerLook];
    mmsghdr headers[kPacketsPerLook];
  } slots_;
  bool drained_ = false;
  std::uint32_t nextSeq_ = 1;
  std::map<std::uint32_t, Reply> pending_;
  std::map<std::uint8_t, std::deque<Transfer>> in_;
  std::vector<std::vector<std::uint8_t>> spare_;  // bytes of transfers read, for reuse
};

// --- the backend ---

class VirtualHost final : public HostBackend {
 public:
  std::vector<UsbDeviceInfo> Enumerate() override {
    std::vector<UsbDeviceInfo> devices;
    const std::string dir = VirtualUsbDirectory();
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return devices;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(d)) {
      if (IsVirtualUsbName(e->d_name)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string path = JoinPath(dir, name);
      struct stat st;
      if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
      usbv::Message hello;
      // A socket nobody serves any more (a simulator that died) is no device.
      if (Greet(path, hello).Valid()) devices.push_back(MakeInfo(path, hello));
    }
    return devices;
  }

  UsbResult Open(const UsbDeviceInfo& info, std::unique_ptr<DeviceBackend>& device) override {
    usbv::Message hello;
    UniqueFd fd = Greet(info.location, hello);
    // Another attachment under the same name is another device.
    if (!fd.Valid() || MakeInfo(info.location, hello).id != info.id) return UsbResult::kGone;
    usbv::Message claim;
    claim.type = usbv::MessageType::kClaim;
    const auto bytes = usbv::Encode(claim);
    if (SendWithin(fd.Get(), bytes.data(), bytes.size(), kHandshakeMs) != SendOutcome::kSent ||
        !WaitReadableReal(fd.Get(), kHandshakeMs)) {
      return UsbResult::kGone;
    }
    std::uint8_t buf[16];
    const long n = RecvPacket(fd.Get(), buf, sizeof buf);
    usbv::Message answer;
    if (n <= 0) return UsbResult::kGone;
    if (!usbv::Decode(buf, static_cast<std::size_t>(n), answer) ||
        answer.type != usbv::MessageType::kClaimReply) {
      return UsbResult::kError;
    }
    if (answer.status != usbv::kStatusOk) return UsbResult::kBusy;
    auto dev = std::make_unique<VirtualDevice>(std::move(fd));
    if (!dev->Start()) return UsbResult::kError;
    device = std::move(dev);
    return UsbResult::kOk;
  }

  std::unique_ptr<ChangeWatch> WatchChanges() override {
    return WatchVirtualUsbFolder(VirtualUsbDirectory());
  }
};

}  // namespace

HostBackend& VirtualHostBackend() {
  static VirtualHost host;
  return host;
}

}  // namespace qbx::plat::usb_detail
