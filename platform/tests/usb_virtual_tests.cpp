// The USB service against virtual devices served in-process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/clock.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/usb.h"
#include "qbx/platform/usb_descriptors.h"
#include "qbx/platform/usb_virtual_device.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::plat {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Long enough never to end a call on a sound machine.
constexpr Millis kGenerous = 10000;

using qbx::testing::Eventually;

// Byte i is seed + 7i modulo 256, for example 40 47 4E for seed 0x40. As 7 is odd the values
// repeat only after 256 bytes, so a small shift inside a transfer shows, and different seeds tell
// transfers apart.
Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

// Drops the count of bytes written, for tests that care about the result alone.
UsbResult Write(UsbPipe& pipe, const Bytes& b, Millis timeout = kGenerous) {
  std::size_t written = 0;
  return pipe.Write(b.data(), b.size(), written, timeout);
}

// Offers a buffer of the full capacity and then cuts it to what was reported. As n starts at 0, a
// call that fails without setting it leaves got empty.
UsbResult Read(UsbPipe& pipe, Bytes& got, std::size_t capacity = 512, Millis timeout = kGenerous) {
  got.assign(capacity, 0);
  std::size_t n = 0;
  const UsbResult r = pipe.Read(got.data(), capacity, n, timeout);
  got.resize(n);
  return r;
}

// A socket file nobody serves, as a simulator that died leaves behind.
void MakeStaleSocket(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Strictly less, because the terminating zero is copied as well.
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // Binding creates the file, and closing the socket does not remove it. Since nothing ever
  // listened, a connection to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
}

// The device end as tests use it: every OUT transfer is recorded and answered
// as the test chose.
class FakeAdapter {
 public:
  explicit FakeAdapter(const std::string& name = "qbx0",
                       UsbDescriptorSet set = MakeBulkDescriptorSet(0x0525, 0xA490))
      : set_(set), device_(name, std::move(set), Handlers()) {}

  VirtualUsbDevice& Device() { return device_; }
  const UsbDescriptorSet& Descriptors() const { return set_; }
  // Applies to transfers handled from now on. The value is atomic because the test sets it while
  // the device's thread may be reading it.
  void SetReply(VirtualOutReply r) { reply_.store(r); }

  // Counts accepted transfers only: onOut records nothing when the reply is a stall or no answer.
  bool AwaitOuts(std::size_t n) {
    return Eventually([&] {
      std::lock_guard<std::mutex> lk(m_);
      return outs_.size() >= n;
    });
  }
  // Returns a copy made under the lock, so a test can compare it while transfers still arrive.
  std::vector<Bytes> Outs() {
    std::lock_guard<std::mutex> lk(m_);
    return outs_;
  }
  int Opens() const { return opens_.load(); }
  int Closes() const { return closes_.load(); }

  UsbResult SendIn(const Bytes& b) { return device_.SendIn(0x82, b.data(), b.size(), kGenerous); }

 private:
  VirtualUsbDevice::Handlers Handlers() {
    VirtualUsbDevice::Handlers h;
    h.onOut = [this](std::uint8_t, const std::uint8_t* data, std::size_t size) {
      // Loaded once, so that what is recorded and what is answered agree even if the test changes
      // the reply in between.
      const VirtualOutReply r = reply_.load();
      if (r == VirtualOutReply::kAccept) {
        std::lock_guard<std::mutex> lk(m_);
        outs_.emplace_back(data, data + size);
      }
      return r;
    };
    h.onHost = [this](bool opened) { ++(opened ? opens_ : closes_); };
    return h;
  }

  UsbDescriptorSet set_;
  std::mutex m_;
  std::vector<Bytes> outs_;
  std::atomic<VirtualOutReply> reply_{VirtualOutReply::kAccept};
  std::atomic<int> opens_{0};
  std::atomic<int> closes_{0};
  VirtualUsbDevice device_;  // last: its thread stops before what its handlers use goes
};

// Arrivals and removals as a subscription reports them.
class EventLog {
 public:
  // The callback keeps a pointer to this log, so the log must outlive the subscription. The tests
  // declare it first, which makes it go last.
  UsbHotplugCallback Callback() {
    return [this](const UsbHotplugEvent& e) {
      std::lock_guard<std::mutex> lk(m_);
      events_.push_back(e);
      cv_.notify_all();
    };
  }
  // Hands out events oldest first, at once if one is waiting. An empty result means none came
  // within the limit, which also serves to show that nothing happened.
  std::optional<UsbHotplugEvent> Next(std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lk(m_);
    if (!cv_.wait_for(lk, limit, [&] { return !events_.empty(); })) return std::nullopt;
    UsbHotplugEvent e = events_.front();
    events_.pop_front();
    return e;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<UsbHotplugEvent> events_;
};

// Each test starts with one attached adapter and a host bound to the virtual backend, but with
// nothing opened. The pipes and the device are declared after the adapter, so they are released
// before it stops.
class UsbVirtualTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(adapter_.Device().Attach()) << std::strerror(adapter_.Device().Error());
  }

  // Finds and opens the one adapter with its OUT and IN pipes.
  void OpenAdapter() {
    const auto list = host_.Enumerate();
    ASSERT_EQ(list.size(), 1u);
    ASSERT_EQ(host_.Open(list[0], dev_), UsbResult::kOk);
    ASSERT_EQ(dev_->OpenPipe(0x01, out_), UsbResult::kOk);
    ASSERT_EQ(dev_->OpenPipe(0x82, in_), UsbResult::kOk);
  }

  UsbHost host_{UsbBackendKind::kVirtual};
  FakeAdapter adapter_;
  std::unique_ptr<UsbDevice> dev_;
  std::unique_ptr<UsbPipe> out_;
  std::unique_ptr<UsbPipe> in_;
};

TEST(UsbVirtualHost, EnumerationListsServedDevicesOnly) {
  UsbHost host(UsbBackendKind::kVirtual);
  // A folder that does not exist counts as no devices, not as an error.
  EXPECT_TRUE(host.Enumerate().empty()) << "no folder yet";

  FakeAdapter a("qbx0", MakeBulkDescriptorSet(0x0525, 0xA490));
  FakeAdapter b("qbx1", MakeBulkDescriptorSet(0x0525, 0xA497));
  ASSERT_TRUE(a.Device().Attach());
  ASSERT_TRUE(b.Device().Attach());
  // Two entries that must not be listed: a socket nobody answers on and an ordinary file.
  MakeStaleSocket(JoinPath(VirtualUsbDirectory(), "qbx9"));
  testing::WriteFile(JoinPath(VirtualUsbDirectory(), "notes"), "not a device");

  // The indexes below rely on qbx0 being listed before qbx1.
  const auto list = host.Enumerate();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].backend, UsbBackendKind::kVirtual);
  EXPECT_EQ(list[0].vendorId, 0x0525);
  EXPECT_EQ(list[0].productId, 0xA490);
  EXPECT_NE(list[0].path.find("vid_0525&pid_a490"), std::string::npos) << list[0].path;
  EXPECT_EQ(list[1].productId, 0xA497);
  EXPECT_NE(list[0].id, list[1].id);
  EXPECT_EQ(host.Enumerate().at(0).id, list[0].id) << "an id stays while the device stays";

  b.Device().Detach();
  auto now = host.Enumerate();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].id, list[0].id);

  // Name and descriptors stay the same, so only the new attachment can account for a different id
  // and path. A program holding the old id can thus tell that its device left.
  a.Device().Detach();
  ASSERT_TRUE(a.Device().Attach());
  now = host.Enumerate();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0].id, list[0].id) << "a new attachment is a new device";
  EXPECT_NE(now[0].path, list[0].path);
}

TEST(UsbVirtualDevice, AttachReplacesStaleSocketsOnly) {
  // Made by hand because the stale socket needs the folder before any Attach could create it.
  std::filesystem::create_directories(VirtualUsbDirectory());
  MakeStaleSocket(JoinPath(VirtualUsbDirectory(), "qbx0"));
  FakeAdapter a("qbx0");
  ASSERT_TRUE(a.Device().Attach()) << std::strerror(a.Device().Error());
  EXPECT_TRUE(a.Device().Attach()) << "attached already";

  // The same name as a live device. Unlike the stale file, this socket has someone serving it and
  // must not be replaced; once the first detaches, the name is free.
  FakeAdapter twin("qbx0");
  EXPECT_FALSE(twin.Device().Attach());
  EXPECT_EQ(twin.Device().Error(), EADDRINUSE);
  a.Device().Detach();
  EXPECT_FALSE(std::filesystem::exists(a.Device().SocketPath()));
  EXPECT_TRUE(twin.Device().Attach()) << std::strerror(twin.Device().Error());

  // A name with a path in it would put the socket outside the folder.
  FakeAdapter badName("../qbx0");
  EXPECT_FALSE(badName.Device().Attach());
  EXPECT_EQ(badName.Device().Error(), EINVAL);

  // A Windows directory so deep that the socket path passes the Unix limit.
  const std::string windir = WindowsDirectory();
  const std::string deep = windir + "/" + std::string(90, 'd');
  // The deep directory is in force only while the device is constructed. Attach runs after the old
  // value is back and still fails, so the socket path is settled in the constructor.
  ASSERT_EQ(::setenv("WINDIR", deep.c_str(), 1), 0);
  FakeAdapter far("qbx0");
  ASSERT_EQ(::setenv("WINDIR", windir.c_str(), 1), 0);
  EXPECT_FALSE(far.Device().Attach());
  EXPECT_EQ(far.Device().Error(), ENAMETOOLONG);
}

// The simulator's USB reset: the device leaves the bus from inside the OUT
// callback that asked for it, once it has taken that transfer.
TEST(UsbVirtualDevice, DetachFromItsOwnCallbackTakesEffectAfterIt) {
  const Bytes reset = {0xC0, 0x02, 0x00, 0x60};
  // -1 until the callback has run, then 0 if the inner Attach succeeded, or its errno.
  std::atomic<int> attachInside{-1};
  std::unique_ptr<VirtualUsbDevice> dev;  // after what its callback uses
  VirtualUsbDevice::Handlers h;
  // Uses dev by reference; dev is assigned before Attach, so it is set by the time a transfer can
  // arrive.
  h.onOut = [&](std::uint8_t, const std::uint8_t* data, std::size_t size) {
    if (Bytes(data, data + size) == reset) {
      // Called on the thread that serves the device, which cannot wait for its own end. Detach
      // therefore only takes effect once the callback returns, and an Attach before that is
      // refused with EDEADLK.
      dev->Detach();
      attachInside = dev->Attach() ? 0 : dev->Error();
    }
    return VirtualOutReply::kAccept;
  };
  dev = std::make_unique<VirtualUsbDevice>("qbx0", MakeBulkDescriptorSet(0x0525, 0xA490), h);
  ASSERT_TRUE(dev->Attach());

  UsbHost host(UsbBackendKind::kVirtual);
  const auto before = host.Enumerate();
  ASSERT_EQ(before.size(), 1u);
  std::unique_ptr<UsbDevice> usb;
  std::unique_ptr<UsbPipe> out;
  ASSERT_EQ(host.Open(before[0], usb), UsbResult::kOk);
  ASSERT_EQ(usb->OpenPipe(0x01, out), UsbResult::kOk);
  EXPECT_EQ(Write(*out, reset), UsbResult::kOk) << "taken before the device left";
  EXPECT_EQ(attachInside.load(), EDEADLK);
  // The writer has its answer before the detachment is complete, so both ends are polled.
  ASSERT_TRUE(Eventually([&] { return !dev->IsAttached(); }));
  EXPECT_TRUE(Eventually([&] { return usb->IsGone(); }));
  EXPECT_EQ(Write(*out, reset), UsbResult::kGone);

  ASSERT_TRUE(dev->Attach());
  const auto after = host.Enumerate();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after[0].id, before[0].id);
  out.reset();
  usb.reset();
  dev.reset();
}

TEST_F(UsbVirtualTest, DescriptorsReadBackAsServed) {
  OpenAdapter();
  Bytes bytes;
  ASSERT_EQ(dev_->ReadDeviceDescriptor(bytes, kGenerous), UsbResult::kOk);
  EXPECT_EQ(bytes, adapter_.Descriptors().device);
  ASSERT_EQ(dev_->ReadConfiguration(0, bytes, kGenerous), UsbResult::kOk);
  EXPECT_EQ(bytes, adapter_.Descriptors().configurations[0]);
  // Nine bytes are the configuration header, which carries the total length. A request shorter
  // than the descriptor brings just its beginning.
  ASSERT_EQ(dev_->GetDescriptor(kUsbDescriptorConfiguration, 0, 9, bytes, kGenerous),
            UsbResult::kOk);
  EXPECT_EQ(bytes.size(), 9u) << "no more than asked for";

  // The device has one configuration and no strings. A request for a descriptor it lacks is
  // answered with a stall, as on a real bus.
  EXPECT_EQ(dev_->ReadConfiguration(1, bytes, kGenerous), UsbResult::kStall);
  EXPECT_EQ(dev_->GetDescriptor(kUsbDescriptorString, 0, 255, bytes, kGenerous), UsbResult::kStall);

  EXPECT_TRUE(in_->IsIn());
  EXPECT_EQ(in_->MaxPacketSize(), 64);
  EXPECT_FALSE(out_->IsIn());
  std::unique_ptr<UsbPipe> pipe;
  // The adapter has 0x01 and 0x82. Here and in the next check the number exists but with the other
  // direction, so the direction bit must take part in the lookup.
  EXPECT_EQ(dev_->OpenPipe(0x81, pipe), UsbResult::kInvalid) << "no such endpoint";
  EXPECT_EQ(dev_->OpenPipe(0x02, pipe), UsbResult::kInvalid);
}

TEST(UsbVirtualHost, MalformedConfigurationsComeBackAsServed) {
  UsbDescriptorSet truncated = MakeBulkDescriptorSet(0x0525, 0xA490);
  // The low byte of the total is enough, as the high byte of a total of 32 is 0 already.
  truncated.configurations[0][2] = 64;  // promises 64 bytes, has 32
  UsbDescriptorSet looping = MakeBulkDescriptorSet(0x0525, 0xA490);
  looping.configurations[0][18] = 0;  // a descriptor of length 0

  FakeAdapter a("qbx0", truncated);
  FakeAdapter b("qbx1", looping);
  ASSERT_TRUE(a.Device().Attach());
  ASSERT_TRUE(b.Device().Attach());
  UsbHost host(UsbBackendKind::kVirtual);
  const auto list = host.Enumerate();
  ASSERT_EQ(list.size(), 2u);

  std::unique_ptr<UsbDevice> dev;
  std::unique_ptr<UsbPipe> pipe;
  Bytes bytes;
  // The raw bytes are delivered even if they do not parse; the contents matter only when a pipe is
  // opened. The walk of the first device ends at its 32 bytes and finds 0x82, while the zero
  // length of the second makes OpenPipe fail.
  ASSERT_EQ(host.Open(list[0], dev), UsbResult::kOk);
  ASSERT_EQ(dev->ReadConfiguration(0, bytes, kGenerous), UsbResult::kOk);
  EXPECT_EQ(bytes, truncated.configurations[0]) << "the 32 bytes the device has";
  EXPECT_EQ(dev->OpenPipe(0x82, pipe), UsbResult::kOk) << "what came is whole";

  ASSERT_EQ(host.Open(list[1], dev), UsbResult::kOk);
  ASSERT_EQ(dev->ReadConfiguration(0, bytes, kGenerous), UsbResult::kOk);
  EXPECT_EQ(bytes, looping.configurations[0]);
  EXPECT_EQ(dev->OpenPipe(0x82, pipe), UsbResult::kInvalid);
}

TEST_F(UsbVirtualTest, OutTransfersArriveOneForOne) {
  OpenAdapter();
  // With 64-byte packets these are a short transfer, exactly one packet, an empty one, eight full
  // packets, one byte less than 64 packets, and the largest allowed.
  const std::vector<std::size_t> sizes = {4, 64, 0, 512, 4095, kUsbMaxTransfer};
  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sent.push_back(Pattern(sizes[i], static_cast<std::uint8_t>(i)));
    // 99 is none of the sizes, so a count left unset shows, above all for the empty transfer,
    // where it must become 0.
    std::size_t written = 99;
    ASSERT_EQ(out_->Write(sent.back().data(), sent.back().size(), written, kGenerous),
              UsbResult::kOk);
    EXPECT_EQ(written, sizes[i]);
  }
  ASSERT_TRUE(adapter_.AwaitOuts(sent.size()));
  // Equal lists mean that nothing was merged, split, reordered or dropped, the empty transfer
  // included.
  EXPECT_EQ(adapter_.Outs(), sent);

  EXPECT_EQ(Write(*in_, {1}), UsbResult::kInvalid) << "an IN pipe takes no writes";
  EXPECT_EQ(Write(*out_, Bytes(kUsbMaxTransfer + 1)), UsbResult::kInvalid);
}

TEST_F(UsbVirtualTest, InTransfersKeepTheirBoundaries) {
  Bytes got;
  // With no host there is nowhere to keep the data, so it is refused and does not turn up in the
  // reads after OpenAdapter.
  EXPECT_EQ(adapter_.SendIn({1, 2}), UsbResult::kGone) << "no host has the device open";
  OpenAdapter();
  EXPECT_EQ(adapter_.Device().SendIn(0x01, got.data(), 0), UsbResult::kInvalid);

  // 64 and 128 are whole packets and must still end a read without a short one; 600 exceeds the
  // 512 bytes Read asks for.
  const std::vector<std::size_t> sizes = {5, 64, 0, 128, 600};
  std::vector<Bytes> sent;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    sent.push_back(Pattern(sizes[i], static_cast<std::uint8_t>(0x40 + i)));
    ASSERT_EQ(adapter_.SendIn(sent.back()), UsbResult::kOk);
  }
  // Five transfers are waiting by now, yet each read returns one, even where the next would fit as
  // well.
  for (std::size_t i = 0; i < 4; ++i) {
    ASSERT_EQ(Read(*in_, got), UsbResult::kOk);
    EXPECT_EQ(got, sent[i]) << "transfer " << i;
  }
  // A transfer longer than the request continues into the next read, alone.
  ASSERT_EQ(Read(*in_, got), UsbResult::kOk);
  EXPECT_EQ(got, Bytes(sent[4].begin(), sent[4].begin() + 512));
  // Sent while 600 - 512 = 88 bytes are left over. The next read must return those 88 alone and
  // leave the three new bytes for the one after.
  ASSERT_EQ(adapter_.SendIn({9, 9, 9}), UsbResult::kOk);
  ASSERT_EQ(Read(*in_, got), UsbResult::kOk);
  EXPECT_EQ(got, Bytes(sent[4].begin() + 512, sent[4].end()));
  ASSERT_EQ(Read(*in_, got, 2), UsbResult::kOk);
  EXPECT_EQ(got, Bytes({9, 9}));
  ASSERT_EQ(Read(*in_, got, 2), UsbResult::kOk);
  EXPECT_EQ(got, Bytes({9}));
}

TEST_F(UsbVirtualTest, RefusedOutTransfersStallOrTimeOutOnTheClock) {
  OpenAdapter();
  adapter_.SetReply(VirtualOutReply::kStall);
  EXPECT_EQ(Write(*out_, {0x80, 0x02, 0x00, 0x20}), UsbResult::kStall);

  // No answer comes any more, so a write can end only by its time-out or by being cancelled.
  adapter_.SetReply(VirtualOutReply::kIgnore);
  {
    // Replaces the clock for this block only; the writes after it wait on the ordinary one again.
    ManualClock clock;
    ScopedClock scoped(clock);
    std::atomic<int> result{-1};
    std::thread writer([&] { result = static_cast<int>(Write(*out_, {1, 2, 3}, 300)); });
    // The writer must already be waiting on the clock. Time advanced before it fixed its deadline
    // would not count, and the join below would never return.
    ASSERT_TRUE(clock.AwaitSleepers(1));
    clock.Advance(299);
    // Real time, which gives a writer that wrongly wakes at 299 ms the chance to store its result.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), -1) << "ended before its 300 ms";
    // 299 + 1 reaches the 300 ms exactly, so a deadline counts as passed when it is met.
    clock.Advance(1);
    writer.join();
    EXPECT_EQ(result.load(), static_cast<int>(UsbResult::kTimeout));
  }
  adapter_.SetReply(VirtualOutReply::kAccept);
  EXPECT_EQ(Write(*out_, {4, 5}), UsbResult::kOk);
  // Neither the stalled nor the ignored transfer was recorded, so the list holds the last one
  // alone.
  ASSERT_TRUE(adapter_.AwaitOuts(1));
  EXPECT_EQ(adapter_.Outs(), std::vector<Bytes>{Bytes({4, 5})});
}

TEST_F(UsbVirtualTest, ReadTimesOutOnTheClockAndLosesNothing) {
  OpenAdapter();
  {
    ManualClock clock;
    ScopedClock scoped(clock);
    std::atomic<int> result{-1};
    Bytes got;
    std::thread reader([&] { result = static_cast<int>(Read(*in_, got, 512, 100)); });
    // As with the write, time may move only once the reader is waiting on the clock.
    ASSERT_TRUE(clock.AwaitSleepers(1));
    clock.Advance(99);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(result.load(), -1) << "ended before its 100 ms";
    clock.Advance(1);
    reader.join();
    EXPECT_EQ(result.load(), static_cast<int>(UsbResult::kTimeout));
    EXPECT_TRUE(got.empty());
    // The manual clock is still in place and nobody advances it, so this returns only if it does
    // not wait at all.
    EXPECT_EQ(Read(*in_, got, 512, 0), UsbResult::kTimeout) << "a zero time-out only looks";
  }
  // The reads that timed out must leave nothing behind that would swallow the next transfer.
  ASSERT_EQ(adapter_.SendIn({7, 8, 9}), UsbResult::kOk);
  Bytes got;
  ASSERT_EQ(Read(*in_, got), UsbResult::kOk);
  EXPECT_EQ(got, Bytes({7, 8, 9}));
}

TEST_F(UsbVirtualTest, PipeCancelEndsABlockedReadAndHoldsUntilCleared) {
  OpenAdapter();
  std::atomic<int> result{-1};
  std::thread reader([&] {
    Bytes got;
    result = static_cast<int>(Read(*in_, got, 512, kForever));
  });
  // Lets the reader block first, so that the cancel has a call to interrupt. The result would be
  // the same the other way round, as a cancel holds until it is cleared.
  std::this_thread::sleep_for(20ms);
  in_->Cancel();
  reader.join();
  EXPECT_EQ(result.load(), static_cast<int>(UsbResult::kCancelled));

  Bytes got;
  EXPECT_EQ(Read(*in_, got, 512, kForever), UsbResult::kCancelled) << "until cleared";
  EXPECT_EQ(Write(*out_, {1}), UsbResult::kOk) << "another pipe is not concerned";
  // Sent while the pipe is cancelled: the transfer is queued, and the first read after clearing
  // gets it.
  ASSERT_EQ(adapter_.SendIn({5, 6}), UsbResult::kOk);
  in_->ClearCancel();
  ASSERT_EQ(Read(*in_, got), UsbResult::kOk);
  EXPECT_EQ(got, Bytes({5, 6})) << "what came while cancelled is kept";

  // A cancel cleared at once still ends the call that was waiting.
  ManualClock clock;
  ScopedClock scoped(clock);
  std::thread again([&] { result = static_cast<int>(Read(*in_, got, 512, 1000000)); });
  // Here the order matters. A read that began after ClearCancel would see no cancel and, with a
  // clock nobody advances, wait without end.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  in_->Cancel();
  in_->ClearCancel();
  again.join();
  EXPECT_EQ(result.load(), static_cast<int>(UsbResult::kCancelled));
}

TEST_F(UsbVirtualTest, CancelAllEndsEveryKindOfCall) {
  OpenAdapter();
  // Keeps the write pending; an accepted transfer would end it before the cancel.
  adapter_.SetReply(VirtualOutReply::kIgnore);
  {
    ManualClock clock;
    ScopedClock scoped(clock);
    std::atomic<int> wrote{-1};
    std::atomic<int> read{-1};
    std::thread writer([&] { wrote = static_cast<int>(Write(*out_, {1}, 1000000)); });
    std::thread reader([&] {
      Bytes got;
      read = static_cast<int>(Read(*in_, got, 512, 1000000));
    });
    // Two sleepers: both the write and the read are blocked when the cancel comes.
    ASSERT_TRUE(clock.AwaitSleepers(2));
    dev_->CancelAll();
    writer.join();
    reader.join();
    EXPECT_EQ(wrote.load(), static_cast<int>(UsbResult::kCancelled));
    EXPECT_EQ(read.load(), static_cast<int>(UsbResult::kCancelled));
  }
  Bytes bytes;
  // The cancel also holds for control requests, and for calls started after it.
  EXPECT_EQ(dev_->ReadDeviceDescriptor(bytes, kGenerous), UsbResult::kCancelled);
  // Clearing on the device frees its pipes too, as the write at the end shows.
  dev_->ClearCancel();
  adapter_.SetReply(VirtualOutReply::kAccept);
  EXPECT_EQ(dev_->ReadDeviceDescriptor(bytes, kGenerous), UsbResult::kOk);
  EXPECT_EQ(Write(*out_, {2}), UsbResult::kOk);
}

TEST_F(UsbVirtualTest, RemovalEndsEveryCallWithGoneAndReattachArrivesAnew) {
  EventLog log;
  std::vector<UsbDeviceInfo> present;
  // Devices already there are returned in present and not reported as arrivals, which is why the
  // first event taken from the log below is a removal.
  auto sub = host_.Subscribe(log.Callback(), &present);
  ASSERT_TRUE(sub);
  ASSERT_EQ(present.size(), 1u);
  OpenAdapter();
  const UsbDeviceInfo first = dev_->Info();
  EXPECT_EQ(first.id, present[0].id);

  std::atomic<int> result{-1};
  std::thread reader([&] {
    Bytes got;
    result = static_cast<int>(Read(*in_, got, 512, kForever));
  });
  // Lets the read block first. It has no time-out, so only the removal can end it.
  std::this_thread::sleep_for(20ms);
  adapter_.Device().Detach();
  reader.join();
  EXPECT_EQ(result.load(), static_cast<int>(UsbResult::kGone));

  Bytes bytes;
  EXPECT_TRUE(dev_->IsGone());
  // Calls begun after the removal must end the same way as the interrupted one, as must opening by
  // the old description.
  EXPECT_EQ(Read(*in_, bytes), UsbResult::kGone);
  EXPECT_EQ(Write(*out_, {1}), UsbResult::kGone);
  EXPECT_EQ(dev_->ReadDeviceDescriptor(bytes, kGenerous), UsbResult::kGone);
  std::unique_ptr<UsbDevice> stale;
  EXPECT_EQ(host_.Open(first, stale), UsbResult::kGone);

  auto e = log.Next();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->arrived);
  EXPECT_EQ(e->device.id, first.id);

  // The same device object comes back under a new id. The handles opened before stay tied to the
  // old attachment and do not revive.
  ASSERT_TRUE(adapter_.Device().Attach());
  e = log.Next();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->arrived);
  EXPECT_NE(e->device.id, first.id);
  EXPECT_EQ(e->device.productId, 0xA490);
  EXPECT_EQ(Read(*in_, bytes), UsbResult::kGone) << "the old attachment stays gone";

  // Opened while the old device and pipes are still held, so these must not make the new
  // attachment look busy.
  std::unique_ptr<UsbDevice> again;
  std::unique_ptr<UsbPipe> out;
  std::unique_ptr<UsbPipe> in;
  ASSERT_EQ(host_.Open(e->device, again), UsbResult::kOk);
  ASSERT_EQ(again->OpenPipe(0x01, out), UsbResult::kOk);
  ASSERT_EQ(again->OpenPipe(0x82, in), UsbResult::kOk);
  EXPECT_EQ(Write(*out, {0xC0, 0x02, 0x00, 0x60}), UsbResult::kOk);
  ASSERT_EQ(adapter_.SendIn({1, 2, 3}), UsbResult::kOk);
  ASSERT_EQ(Read(*in, bytes), UsbResult::kOk);
  EXPECT_EQ(bytes, Bytes({1, 2, 3}));
  // After the subscription has ended, the log must hold nothing beyond the one removal and the one
  // arrival already taken.
  sub.reset();
  EXPECT_FALSE(log.Next(50ms)) << "nothing else happened";
}

TEST_F(UsbVirtualTest, SecondOpenIsBusyUntilTheFirstCloses) {
  OpenAdapter();
  // The device counts the opening on its own thread, which may lag behind the host's Open, so the
  // count is polled.
  EXPECT_TRUE(Eventually([&] { return adapter_.Opens() == 1; }));
  EXPECT_TRUE(adapter_.Device().IsOpen());
  // Copied now because the device object it comes from is released below.
  const UsbDeviceInfo info = dev_->Info();
  std::unique_ptr<UsbDevice> second;
  EXPECT_EQ(host_.Open(info, second), UsbResult::kBusy);
  EXPECT_FALSE(second);

  // Each pipe shares in keeping the device open, so it closes when the last of the three is gone.
  dev_.reset();
  EXPECT_TRUE(adapter_.Device().IsOpen()) << "its pipes still hold the device";
  out_.reset();
  in_.reset();
  ASSERT_TRUE(Eventually([&] { return !adapter_.Device().IsOpen(); }));
  EXPECT_EQ(adapter_.Closes(), 1);
  // The old description still works, since closing, unlike detaching, does not end the attachment.
  EXPECT_EQ(host_.Open(info, second), UsbResult::kOk);
}

TEST(UsbVirtualSubscription, SeesTheFolderComeAndMayEndFromItsCallback) {
  UsbHost host(UsbBackendKind::kVirtual);
  EventLog log;
  // Starts with one entry, so an empty list afterwards shows that Subscribe replaces the contents
  // instead of appending.
  std::vector<UsbDeviceInfo> present{UsbDeviceInfo{}};
  auto sub = host.Subscribe(log.Callback(), &present);
  ASSERT_TRUE(sub);
  EXPECT_TRUE(present.empty());

  FakeAdapter a("qbx0");
  // The subscription began before there was a folder to watch, so it has to notice the folder as
  // well as the device in it.
  ASSERT_TRUE(a.Device().Attach());  // makes the folder as well
  auto e = log.Next();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->arrived);
  EXPECT_EQ(e->device.location, a.Device().SocketPath());

  std::mutex m;
  std::unique_ptr<UsbSubscription> self;
  std::atomic<bool> called{false};
  {
    // Held until self is assigned. The callback takes the same lock, so it cannot reset self
    // before the subscription has been stored there.
    std::lock_guard<std::mutex> lk(m);
    self = host.Subscribe([&](const UsbHotplugEvent&) {
      {
        std::lock_guard<std::mutex> inner(m);
        // Ends the subscription from within its own callback, so the reset must not wait for that
        // callback to finish.
        self.reset();
      }
      // Set after the reset, which shows that the reset returned. It also means the callback and
      // its captures must live until the call is over.
      called = true;
    });
    ASSERT_TRUE(self);
  }
  a.Device().Detach();
  EXPECT_TRUE(Eventually([&] { return called.load(); }));
  // The first subscription is independent of the one that ended itself and still reports the
  // removal.
  e = log.Next();
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->arrived);
}

TEST(UsbBackendChoice, AutoFollowsTheVirtualFolderUnlessSet) {
  // The setting is shared by the whole process, so the test expects the default here and restores
  // it at the end.
  ASSERT_EQ(UsbBackendSetting(), UsbBackendKind::kAuto);
  EXPECT_EQ(ResolveUsbBackend(), UsbBackendKind::kLibusb);
  // The empty folder is enough to choose the virtual backend; no device need be attached.
  std::filesystem::create_directories(VirtualUsbDirectory());
  EXPECT_EQ(ResolveUsbBackend(), UsbBackendKind::kVirtual);
  // A kind passed explicitly wins over the folder.
  EXPECT_EQ(ResolveUsbBackend(UsbBackendKind::kLibusb), UsbBackendKind::kLibusb);

  FakeAdapter a("qbx0");
  ASSERT_TRUE(a.Device().Attach());
  EXPECT_EQ(UsbHost().Enumerate().size(), 1u) << "a default host follows the folder";

  // Set while the folder holds a live device, and further down set to virtual with the folder
  // gone, so in both cases the setting must outweigh what is on disk.
  SetUsbBackend(UsbBackendKind::kLibusb);
  EXPECT_EQ(ResolveUsbBackend(), UsbBackendKind::kLibusb);
  SetUsbBackend(UsbBackendKind::kAuto);
  a.Device().Detach();
  std::filesystem::remove_all(VirtualUsbDirectory());
  SetUsbBackend(UsbBackendKind::kVirtual);
  EXPECT_EQ(ResolveUsbBackend(), UsbBackendKind::kVirtual);
  SetUsbBackend(UsbBackendKind::kAuto);
}

// No device here: what can be checked is that the libusb backend answers and
// its watch starts and stops.
TEST(UsbLibusb, EnumerationAndWatchRunWithoutHardware) {
  UsbHost host(UsbBackendKind::kLibusb);
  // May run zero times. If the machine has USB devices, only the form of their entries is checked;
  // rfind from position 0 tests for a prefix.
  for (const auto& d : host.Enumerate()) {
    EXPECT_EQ(d.backend, UsbBackendKind::kLibusb);
    EXPECT_EQ(d.id.rfind("usb:", 0), 0u) << d.id;
    EXPECT_EQ(d.path.rfind("usb#vid_", 0), 0u) << d.path;
  }
  UsbDeviceInfo ghost;
  ghost.backend = UsbBackendKind::kLibusb;
  // An id in this backend's form with no device behind it: Open must report kGone, as for a device
  // that was unplugged.
  ghost.id = "usb:99-9@1";
  std::unique_ptr<UsbDevice> dev;
  EXPECT_EQ(host.Open(ghost, dev), UsbResult::kGone);

  EventLog log;
  auto sub = host.Subscribe(log.Callback());
  ASSERT_TRUE(sub);
  // Gives the watch time to settle into its wait, so that the reset has to end a running one.
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  sub.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the watch stops within its step";
}

}  // namespace
}  // namespace qbx::plat
