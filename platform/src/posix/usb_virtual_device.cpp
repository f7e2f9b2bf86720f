// The device end of a virtual USB device: a listening SOCK_SEQPACKET socket
// and one thread that greets every connection, lets one host claim the device
// and answers that host's requests.
#include "qbx/platform/usb_virtual_device.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#include "posix/usb_socket.h"
#include "qbx/platform/byte_order.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/sync.h"
#include "usb_virtual_protocol.h"

namespace qbx::plat {

using usb_detail::SendOutcome;
using usb_detail::UniqueFd;

namespace {

// How long the device's thread waits for room to answer a host that does not
// read; the answer is dropped after it.
constexpr int kAnswerMs = 1000;
// While the socket is full, SendIn checks its deadline and the current host again at least this
// often.
constexpr int kSendSliceMs = 10;

// Together with the process id this gives each Attach in the process its own temporary socket
// name.
std::atomic<std::uint64_t> gTempCounter{0};

// Identifies one stay on the bus: a host that enumerated an earlier attachment sees a different id
// in the greeting and refuses to open. The counter is multiplied by an odd number, so its share of
// the mix differs from call to call even if the clock and the random source repeat.
std::uint64_t NewAttachment() {
  static std::atomic<std::uint64_t> counter{0};
  std::random_device rd;
  const std::uint64_t r = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
  const auto now =
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  return r ^ now ^ (++counter * 0x9E3779B97F4A7C15ull);
}

// One accepted connection. It is shared because SendIn may still use the socket after the device's
// thread has dropped it; the descriptor closes with the last holder, so its number cannot be
// reused under a running send.
struct Conn {
  explicit Conn(UniqueFd f) : fd(std::move(f)) {}
  UniqueFd fd;
  bool claimed = false;  // the device's thread only
  std::mutex sendMutex;
};

// The send's outcome is ignored: a peer that has gone shows up as a hang-up in Serve, which then
// drops the connection.
void Answer(Conn& c, const usbv::Message& m) {
  const auto bytes = usbv::Encode(m);
  std::lock_guard<std::mutex> lk(c.sendMutex);
  usb_detail::SendWithin(c.fd.Get(), bytes.data(), bytes.size(), kAnswerMs);
}

}  // namespace

// State shared between the device's thread and its callers. The name, path, descriptors, handlers
// and ids are set in the constructor and then only read, so they need no lock; the listener,
// socket identity and attachment are written by Attach before the thread starts.
struct VirtualUsbDevice::Impl {
  std::string name;
  std::string path;
  UsbDescriptorSet descriptors;
  Handlers handlers;
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  // OUT endpoints of configuration 0; empty when it has none that parse, and
  // then any endpoint is taken.
  std::vector<std::uint8_t> outEndpoints;

  // Guards host, attached and error. It is released before a handler is called, so a handler may
  // call IsOpen or SendIn. SendIn takes it while holding a connection's sendMutex, so sendMutex
  // must not be taken under it.
  mutable std::mutex m;
  std::shared_ptr<Conn> host;  // the connection that claimed the device
  bool attached = false;
  int error = 0;

  UniqueFd listener;
  dev_t socketDev = 0;
  ino_t socketIno = 0;
  std::uint64_t attachment = 0;
  std::vector<std::shared_ptr<Conn>> conns;  // the device's thread only
  // Ends the poll in Serve when Detach is called from another thread; a detach from a handler uses
  // detachAsked instead, as the thread is then not in poll.
  WakeUp stop;
  std::atomic<bool> detachAsked{false};
  std::thread thread;

  bool Fail(int e) {
    std::lock_guard<std::mutex> lk(m);
    error = e;
    return false;
  }

  void Serve();
  void Accept();
  bool Handle(const std::shared_ptr<Conn>& c, const std::uint8_t* p, std::size_t n);
  void Describe(const usbv::Message& request, usbv::Message& reply) const;
  void Drop(const std::shared_ptr<Conn>& c);
  void Teardown();
};

void VirtualUsbDevice::Impl::Serve() {
  // The extra byte makes an oversized packet show: it arrives as more than kMaxMessage bytes and
  // Handle refuses it, instead of passing as a cut-off message of the allowed size.
  std::vector<std::uint8_t> buf(usbv::kMaxMessage + 1);
  std::vector<pollfd> fds;
  std::vector<std::shared_ptr<Conn>> dropped;
  while (!detachAsked.load()) {
    fds.clear();
    // The order is fixed: slot 0 is the stop signal, slot 1 the listener, and slot 2 + i belongs
    // to conns[i].
    fds.push_back({stop.Fd(), POLLIN, 0});
    fds.push_back({listener.Get(), POLLIN, 0});
    for (const auto& c : conns) fds.push_back({c->fd.Get(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents & POLLIN) break;
    dropped.clear();
    // conns must keep its order and length during this loop, or conns[i] would no longer match
    // slot 2 + i. Closed connections are therefore collected in dropped and new ones accepted
    // afterwards.
    const std::size_t count = conns.size();
    for (std::size_t i = 0; i < count && !detachAsked.load(); ++i) {
      const short re = fds[2 + i].revents;
      if (re == 0) continue;
      const auto c = conns[i];
      bool keep = true;
      // Input is looked at before a hang-up, so packets a host sent just before closing are still
      // handled. One packet is taken per round; poll reports the rest at once in the next.
      if (re & POLLIN) {
        const long n = usb_detail::RecvPacket(c->fd.Get(), buf.data(), buf.size());
        if (n > 0) {
          keep = Handle(c, buf.data(), static_cast<std::size_t>(n));
        } else {
          keep = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
      } else {
        keep = false;  // hang-up or error
      }
      if (!keep) dropped.push_back(c);
    }
    for (const auto& c : dropped) Drop(c);
    if (!detachAsked.load() && (fds[1].revents & POLLIN)) Accept();
  }
  Teardown();
}

void VirtualUsbDevice::Impl::Accept() {
  for (;;) {
    // Takes connections until none is waiting; the non-blocking listener then fails and the loop
    // ends. The flags are given again because an accepted socket does not inherit them from the
    // listener on Linux.
    const int fd = ::accept4(listener.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    auto c = std::make_shared<Conn>(UniqueFd(fd));
    usbv::Message hello;
    hello.type = usbv::MessageType::kHello;
    hello.vendorId = vendorId;
    hello.productId = productId;
    hello.attachment = attachment;
    // The greeting goes out before the connection joins conns, so no request can be answered ahead
    // of it; the host expects it as the first packet.
    Answer(*c, hello);
    conns.push_back(std::move(c));
  }
}

// Returns whether to keep the connection; false makes Serve drop it.
bool VirtualUsbDevice::Impl::Handle(const std::shared_ptr<Conn>& c, const std::uint8_t* p,
                                    std::size_t n) {
  usbv::Message m;
  // Anything malformed ends the connection: the peer does not speak the protocol.
  if (n > usbv::kMaxMessage || !usbv::Decode(p, n, m)) return false;
  switch (m.type) {
    case usbv::MessageType::kClaim: {
      bool granted = false;
      bool fresh = false;
      {
        std::lock_guard<std::mutex> lk(this->m);
        if (!host || host == c) {
          // A repeated claim by the present host is granted again but is not fresh, so
          // onHost(true) is called once per claim period.
          fresh = host != c;
          host = c;
          granted = true;
        }
      }
      c->claimed = c->claimed || granted;
      usbv::Message reply;
      reply.type = usbv::MessageType::kClaimReply;
      reply.status = granted ? usbv::kStatusOk : usbv::kStatusBusy;
      // Replying before onHost runs puts the claim reply ahead of any IN transfer the handler
      // itself sends.
      Answer(*c, reply);
      if (fresh && handlers.onHost) handlers.onHost(true);
      return true;
    }
    case usbv::MessageType::kControlIn: {
      if (!c->claimed) return false;
      usbv::Message reply;
      Describe(m, reply);
      Answer(*c, reply);
      return true;
    }
    case usbv::MessageType::kOut: {
      if (!c->claimed) return false;
      const bool known = outEndpoints.empty() || std::find(outEndpoints.begin(), outEndpoints.end(),
                                                           m.endpoint) != outEndpoints.end();
      // An endpoint the configuration lacks stalls without the handler being asked; with no
      // handler set, data for a known endpoint is accepted and discarded.
      VirtualOutReply r = VirtualOutReply::kStall;
      if (known)
        r = handlers.onOut ? handlers.onOut(m.endpoint, m.data, m.size) : VirtualOutReply::kAccept;
      // Without a reply the host's request stays pending until its deadline, a cancel or the end
      // of the connection.
      if (r == VirtualOutReply::kIgnore) return true;
      usbv::Message reply;
      reply.type = usbv::MessageType::kOutReply;
      reply.seq = m.seq;
      reply.status = r == VirtualOutReply::kAccept ? usbv::kStatusOk : usbv::kStatusStall;
      Answer(*c, reply);
      return true;
    }
    default:
      return false;  // messages only a device sends
  }
}

void VirtualUsbDevice::Impl::Describe(const usbv::Message& request, usbv::Message& reply) const {
  reply.type = usbv::MessageType::kControlReply;
  reply.seq = request.seq;
  // Stall is the starting answer, so each early return below refuses the request.
  reply.status = usbv::kStatusStall;
  const UsbSetup& s = request.setup;
  // Standard GET_DESCRIPTOR only: the device has no other requests.
  if (s.request != kUsbRequestGetDescriptor || (s.requestType & 0x60) != 0) return;
  // The high byte is the descriptor type and the low byte its index: 0x0201 asks for type 2, index
  // 1, the second configuration.
  const std::uint8_t type = static_cast<std::uint8_t>(s.value >> 8);
  const std::uint8_t index = static_cast<std::uint8_t>(s.value & 0xFF);
  const std::vector<std::uint8_t>* bytes = nullptr;
  if (type == kUsbDescriptorDevice && index == 0) {
    bytes = &descriptors.device;
  } else if (type == kUsbDescriptorConfiguration && index < descriptors.configurations.size()) {
    bytes = &descriptors.configurations[index];
  }
  if (bytes == nullptr) return;
  reply.status = usbv::kStatusOk;
  // Points into the stored descriptors without copying, which holds because they do not change
  // after construction.
  reply.data = bytes->data();
  // A host may ask for less than there is: a request for 9 bytes of a 32-byte configuration gets
  // the first 9.
  reply.size = std::min<std::size_t>({bytes->size(), s.length, 0xFFFF});
}

// Must be given a pointer held outside conns, since the erase comes first and would invalidate a
// reference into it. The explicit shutdown tells the peer at once, even while a SendIn keeps the
// descriptor open.
void VirtualUsbDevice::Impl::Drop(const std::shared_ptr<Conn>& c) {
  conns.erase(std::remove(conns.begin(), conns.end(), c), conns.end());
  ::shutdown(c->fd.Get(), SHUT_RDWR);
  bool wasHost = false;
  {
    std::lock_guard<std::mutex> lk(m);
    if (host == c) {
      host.reset();
      wasHost = true;
    }
  }
  if (wasHost && handlers.onHost) handlers.onHost(false);
}

// Runs on the device's thread when Serve ends, or on Attach's caller when that thread could not be
// started.
void VirtualUsbDevice::Impl::Teardown() {
  // Off the bus first, so no host finds the device while it goes; then end
  // every connection. The socket file is removed only if it is still ours.
  struct stat st;
  // Device and inode number are compared because another server may have put its own socket under
  // this name meanwhile.
  if (::stat(path.c_str(), &st) == 0 && st.st_dev == socketDev && st.st_ino == socketIno) {
    ::unlink(path.c_str());
  }
  listener.Reset();
  bool hadHost;
  {
    std::lock_guard<std::mutex> lk(m);
    hadHost = host != nullptr;
    host.reset();
    attached = false;
  }
  // A shutdown reaches the host at once even while a SendIn still holds the
  // connection.
  for (const auto& c : conns) ::shutdown(c->fd.Get(), SHUT_RDWR);
  conns.clear();
  if (hadHost && handlers.onHost) handlers.onHost(false);
}

VirtualUsbDevice::VirtualUsbDevice(std::string name, UsbDescriptorSet descriptors,
                                   Handlers handlers)
    : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.name = std::move(name);
  d.path = JoinPath(VirtualUsbDirectory(), d.name);
  d.descriptors = std::move(descriptors);
  d.handlers = std::move(handlers);
  const auto& dev = d.descriptors.device;
  // In a USB device descriptor the vendor id is at offset 8 and the product id at 10, both
  // little-endian, so 12 bytes are needed; with fewer both ids stay 0.
  if (dev.size() >= 12) {
    d.vendorId = Le16(dev.data() + 8);
    d.productId = Le16(dev.data() + 10);
  }
  if (!d.descriptors.configurations.empty()) {
    const auto& cfg = d.descriptors.configurations[0];
    if (auto parsed = ParseUsbConfiguration(cfg.data(), cfg.size())) {
      for (const auto& i : parsed->interfaces) {
        for (const auto& e : i.endpoints) {
          if (!e.IsIn()) d.outEndpoints.push_back(e.address);
        }
      }
    }
  }
}

// Must not run on the device's own thread: Detach would only set a flag there, and destroying a
// std::thread that is still joinable terminates the program.
VirtualUsbDevice::~VirtualUsbDevice() {
  Detach();
}

// Attach and Detach use the thread object without a lock, so calls from different threads must not
// overlap. Attaching a device that is already attached succeeds and changes nothing.
bool VirtualUsbDevice::Attach() {
  Impl& d = *impl_;
  if (d.thread.joinable()) {
    if (IsAttached() && !d.detachAsked.load()) return true;
    // Inside a handler the old thread cannot join itself, so a device that is detaching cannot be
    // attached again from there.
    if (std::this_thread::get_id() == d.thread.get_id()) return d.Fail(EDEADLK);
    d.thread.join();  // a detach asked from a callback ends with the callback
  }
  if (!usb_detail::IsVirtualUsbName(d.name)) return d.Fail(EINVAL);
  if (!usb_detail::FitsSocketPath(d.path)) return d.Fail(ENAMETOOLONG);
  const std::string dir = d.path.substr(0, d.path.rfind('/'));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return d.Fail(ec.value());

  // A socket left by a server that died is replaced; a served one is not.
  struct stat st;
  // lstat does not follow a symbolic link, so a link under this name is refused with EEXIST like
  // any other non-socket.
  if (::lstat(d.path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return d.Fail(EEXIST);
    if (usb_detail::ConnectSeqpacket(d.path).Valid()) return d.Fail(EADDRINUSE);
    ::unlink(d.path.c_str());
  }

  // Bind under a temporary name and appear under the real one only once
  // listening, so whoever sees the name can connect.
  const std::string tmp =
      dir + "/.t" + std::to_string(::getpid()) + "-" + std::to_string(gTempCounter.fetch_add(1));
  // Checked separately because the temporary name can be longer than the device's own.
  if (!usb_detail::FitsSocketPath(tmp)) return d.Fail(ENAMETOOLONG);
  UniqueFd s(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.Valid()) return d.Fail(errno);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, tmp.c_str(), tmp.size() + 1);
  ::unlink(tmp.c_str());
  if (::bind(s.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return d.Fail(errno);
  }
  // link fails if the name exists, where rename would replace it: of two servers attaching at
  // once, the second gets EADDRINUSE and the first keeps its socket.
  if (::listen(s.Get(), 16) != 0 || ::link(tmp.c_str(), d.path.c_str()) != 0) {
    const int e = errno;
    ::unlink(tmp.c_str());
    return d.Fail(e == EEXIST ? EADDRINUSE : e);
  }
  ::unlink(tmp.c_str());
  // The real name is a hard link to the bound socket, so this records the identity that Teardown
  // later compares.
  if (::stat(d.path.c_str(), &st) != 0) return d.Fail(errno);
  d.socketDev = st.st_dev;
  d.socketIno = st.st_ino;

  d.listener = std::move(s);
  d.attachment = NewAttachment();
  d.conns.clear();
  d.detachAsked.store(false);
  // A signal left from an earlier stop would end the new thread in its first round.
  d.stop.Clear();
  {
    std::lock_guard<std::mutex> lk(d.m);
    // Set before the thread starts; set afterwards, it could overwrite the false of a Teardown
    // that had already run.
    d.attached = true;
    d.error = 0;
  }
  try {
    d.thread = std::thread([&d] { d.Serve(); });
  } catch (const std::system_error& e) {
    d.Teardown();
    return d.Fail(e.code().value());
  }
  return true;
}

// From another thread this returns once Teardown is done. From a handler it only asks: Serve stops
// after the handler returns, and a later Attach or Detach joins the thread.
void VirtualUsbDevice::Detach() {
  Impl& d = *impl_;
  if (!d.thread.joinable()) return;
  if (std::this_thread::get_id() == d.thread.get_id()) {
    d.detachAsked.store(true);
    return;
  }
  d.stop.Signal();
  d.thread.join();
  d.stop.Clear();
}

bool VirtualUsbDevice::IsAttached() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->attached;
}

bool VirtualUsbDevice::IsOpen() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->host != nullptr;
}

UsbResult VirtualUsbDevice::SendIn(std::uint8_t endpoint, const std::uint8_t* data,
                                   std::size_t size, Millis timeout) {
  // Bit 7 marks an IN endpoint: 0x81 is accepted and 0x01 is invalid.
  if ((endpoint & 0x80) == 0 || size > kUsbMaxTransfer || (data == nullptr && size > 0)) {
    return UsbResult::kInvalid;
  }
  Impl& d = *impl_;
  std::shared_ptr<Conn> c;
  {
    std::lock_guard<std::mutex> lk(d.m);
    if (!d.attached || !d.host) return UsbResult::kGone;
    c = d.host;
  }
  usbv::Message m;
  m.type = usbv::MessageType::kIn;
  m.endpoint = endpoint;
  m.data = data;
  m.size = size;
  const auto bytes = usbv::Encode(m);
  // Taken before the lock, so waiting behind another sender uses up the same timeout.
  const Millis deadline = DeadlineAfter(timeout);
  std::lock_guard<std::mutex> sendLock(c->sendMutex);
  for (;;) {
    switch (usb_detail::TrySend(c->fd.Get(), bytes.data(), bytes.size())) {
      case SendOutcome::kSent:
        return UsbResult::kOk;
      case SendOutcome::kClosed:
        return UsbResult::kGone;
      case SendOutcome::kError:
        return UsbResult::kError;
      case SendOutcome::kFull:
        break;
    }
    // Checked after an attempt, so even a zero timeout tries to send once.
    if (Remaining(deadline) == 0) return UsbResult::kTimeout;
    {
      std::lock_guard<std::mutex> lk(d.m);
      if (d.host != c) return UsbResult::kGone;
    }
    pollfd p{c->fd.Get(), POLLOUT, 0};
    ::poll(&p, 1, kSendSliceMs);
  }
}

const std::string& VirtualUsbDevice::Name() const {
  return impl_->name;
}

const std::string& VirtualUsbDevice::SocketPath() const {
  return impl_->path;
}

// The errno value of the last failed Attach; a newly made attachment clears it, while Detach
// leaves it.
int VirtualUsbDevice::Error() const {
  std::lock_guard<std::mutex> lk(impl_->m);
  return impl_->error;
}

}  // namespace qbx::plat
