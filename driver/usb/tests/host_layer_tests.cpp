// The USB host layer against virtual devices served in-process: the named
// mutex, the one accepted device, removals and arrivals, and transfers that
// end when they must.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/named_mutex.h"
#include "qbx/platform/usb_descriptors.h"
#include "qbx/platform/usb_virtual_device.h"
#include "qbx/testing/eventually.h"
#include "qbx/usb/host_layer.h"

namespace qbx::usb {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

using qbx::testing::Eventually;

// Reads the steady clock, so a change of the system time cannot upset the limits below. The cast
// cuts fractions: 290.9 ms counts as 290.
plat::Millis ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

// A device end that records OUT transfers and answers them as told.
class Device {
 public:
  // A given descriptor set replaces the default one whole, and pid is then not used. The device is
  // attached before the constructor returns, so a host set up afterwards finds it on the bus.
  explicit Device(std::string name, std::uint16_t pid = 0xA490,
                  std::optional<plat::UsbDescriptorSet> descriptors = std::nullopt) {
    plat::VirtualUsbDevice::Handlers h;
    // The handler keeps this object's address, so a Device has to stay where it was built. A
    // transfer is recorded before the reply is chosen, so an ignored write shows up in Outs() too.
    h.onOut = [this](std::uint8_t, const std::uint8_t* d, std::size_t n) {
      std::lock_guard<std::mutex> lk(m_);
      outs_.emplace_back(d, d + n);
      return reply_.load();
    };
    device_ = std::make_unique<plat::VirtualUsbDevice>(
        std::move(name), descriptors ? *descriptors : plat::MakeBulkDescriptorSet(0x0525, pid),
        std::move(h));
    EXPECT_TRUE(device_->Attach()) << device_->Error();
  }

  plat::VirtualUsbDevice& operator*() { return *device_; }
  plat::VirtualUsbDevice* operator->() { return device_.get(); }
  void Reply(plat::VirtualOutReply r) { reply_.store(r); }
  // Returns a copy made under the lock, so a test can compare it while the handler goes on adding
  // transfers.
  std::vector<Bytes> Outs() {
    std::lock_guard<std::mutex> lk(m_);
    return outs_;
  }
  // Endpoint 0x82 is number 2 with the IN direction bit (0x80) set.
  bool SendIn(const Bytes& b) {
    return device_->SendIn(0x82, b.data(), b.size(), 5000) == plat::UsbResult::kOk;
  }

 private:
  std::mutex m_;
  std::vector<Bytes> outs_;
  std::atomic<plat::VirtualOutReply> reply_{plat::VirtualOutReply::kAccept};
  // Declared last and so destroyed first: the handler uses the mutex, the list and the reply,
  // which must outlive the device that calls it.
  std::unique_ptr<plat::VirtualUsbDevice> device_;
};

UsbHostOptions VirtualOptions() {
  UsbHostOptions o;
  o.backend = plat::UsbBackendKind::kVirtual;
  return o;
}

// Tries to take the mutex itself; any answer but kAcquired counts as not free, also when the owner
// is a host in this same process.
bool NamedMutexIsFree() {
  plat::NamedMutex probe("Global\\USBQBX");
  return probe.Acquire(0) == plat::NamedMutexWait::kAcquired;
}

bool Out(UsbHostState& host, const Bytes& b) {
  return host.Out(b.data(), b.size());
}

// An In on its own thread.
std::future<Bytes> ReadAsync(UsbHostState& host, std::atomic<bool>& stop, bool* ok = nullptr) {
  // The launch policy forces a real thread; a deferred call would not run In until get(). The
  // host, the stop flag and ok are used from that thread, so they must outlive the future, whose
  // destructor waits for the read to end. Look at ok only once the future is ready.
  return std::async(std::launch::async, [&host, &stop, ok] {
    Bytes buf(512);
    std::size_t got = 0;
    const bool r = host.In(buf.data(), buf.size(), got, stop);
    if (ok != nullptr) *ok = r;
    // Cut to the bytes received, so a read that ended without data gives an empty vector.
    buf.resize(got);
    return buf;
  });
}

TEST(UsbHostLayer, OwnsTheAdapterAndCarriesTransfers) {
  Device dev("qbx0");
  UsbHostState host(VirtualOptions());
  ASSERT_TRUE(host.InitUsb());
  EXPECT_TRUE(host.IsReady());
  EXPECT_FALSE(host.IsRemoved());
  // The named mutex has one owner per process, whichever library asks.
  EXPECT_FALSE(NamedMutexIsFree());

  EXPECT_TRUE(Out(host, {0x80, 0x02, 0x00, 0x20}));
  EXPECT_EQ(dev.Outs(), std::vector<Bytes>{Bytes({0x80, 0x02, 0x00, 0x20})});

  std::atomic<bool> stop{false};
  auto read = ReadAsync(host, stop);
  ASSERT_TRUE(dev.SendIn({0xC0, 0x03, 0x00, 0x20, 0x00}));
  EXPECT_EQ(read.get(), Bytes({0xC0, 0x03, 0x00, 0x20, 0x00}));

  host.CloseUsb();
  EXPECT_FALSE(host.IsUp());
  EXPECT_TRUE(NamedMutexIsFree());
  host.CloseUsb();  // a second close changes nothing
  EXPECT_FALSE(Out(host, {0x80, 0x02, 0x00, 0x20}));
}

TEST(UsbHostLayer, RefusesWithoutAnAcceptedAdapterAndReleasesEverything) {
  plat::UsbDescriptorSet zeroLength = plat::MakeBulkDescriptorSet(0x0525, 0xA490);
  // A configuration descriptor takes 9 bytes, so the interface descriptor starts at index 9 with
  // its own length. A walk that steps by that length would stay on the same spot with 0.
  zeroLength.configurations[0][9] = 0;  // the interface descriptor's length
  struct Case {
    const char* name;
    std::uint16_t pid;
    std::optional<plat::UsbDescriptorSet> descriptors;
  } cases[] = {
      {"product a491", 0xA491, std::nullopt},
      {"descriptor of length 0", 0xA490, zeroLength},
      {"other vendor", 0xA490, plat::MakeBulkDescriptorSet(0x0526, 0xA490)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Device and host live for one pass, and the host goes first, so each case starts with a
    // single device on the bus.
    Device dev("qbx0", c.pid, c.descriptors);
    UsbHostState host(VirtualOptions());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(host.InitUsb());
    EXPECT_LT(ElapsedMs(start), 5000);
    EXPECT_FALSE(host.IsUp());
    EXPECT_TRUE(NamedMutexIsFree());
  }
  // The devices of the loop are gone by now, so the bus is empty.
  UsbHostState host(VirtualOptions());
  EXPECT_FALSE(host.InitUsb()) << "no device at all";
  EXPECT_TRUE(NamedMutexIsFree());
}

TEST(UsbHostLayer, AcceptedProductIds) {
  for (std::uint16_t pid : {0xA490, 0xA494, 0xA495}) {
    Device dev("qbx0", pid);
    UsbHostState host(VirtualOptions());
    EXPECT_TRUE(host.InitUsb()) << std::hex << pid;
  }
}

TEST(UsbHostLayer, NamedMutexOwnedElsewhereRefusesTheOpen) {
  Device dev("qbx0");
  plat::NamedMutex other("Global\\USBQBX");
  ASSERT_EQ(other.Acquire(0), plat::NamedMutexWait::kAcquired);
  UsbHostState host(VirtualOptions());
  EXPECT_FALSE(host.InitUsb());
  other.Release();
  // The same host object is used again: a refused open must leave it able to succeed later.
  EXPECT_TRUE(host.InitUsb());
}

// While the layer is up, setting it up again is refused and the live layer is
// not disturbed.
TEST(UsbHostLayer, SecondInitWhileUpIsRefused) {
  Device dev("qbx0");
  UsbHostState host(VirtualOptions());
  ASSERT_TRUE(host.InitUsb());
  const std::string accepted = host.AcceptedDeviceId();
  EXPECT_FALSE(host.InitUsb());
  EXPECT_TRUE(host.IsReady());
  EXPECT_EQ(host.AcceptedDeviceId(), accepted);
  EXPECT_TRUE(Out(host, {0x80, 0x02, 0x00, 0x20}));
}

TEST(UsbHostLayer, RemovalOfAnotherDeviceLeavesTheAdapterInUse) {
  Device first("qbx0");
  Device second("qbx1", 0xA494);
  UsbHostState host(VirtualOptions());
  ASSERT_TRUE(host.InitUsb());
  const std::string accepted = host.AcceptedDeviceId();
  // Either device would be accepted, so the test asks which one was taken. If the accepted id
  // contains "/qbx0", other is second and used is first; otherwise the reverse.
  Device& other = accepted.find("/qbx0") != std::string::npos ? second : first;
  Device& used = &other == &first ? second : first;

  other->Detach();
  // Longer than the watch's own rescan, so the removal has surely been seen.
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(host.IsReady());
  EXPECT_FALSE(host.IsRemoved());
  EXPECT_EQ(host.AcceptedDeviceId(), accepted);
  EXPECT_TRUE(Out(host, {0x80, 0x02, 0x00, 0x20}));
  // The one write must have reached the device in use, which had received nothing before.
  EXPECT_EQ(used.Outs().size(), 1u);

  used->Detach();
  EXPECT_TRUE(Eventually([&] { return host.IsRemoved(); }));
  EXPECT_FALSE(host.IsReady());
}

// A removal ends a read that waits for data, and the same adapter coming back
// is taken again: transfers resume on the same layer.
TEST(UsbHostLayer, RemovalEndsPendingReadAndReArrivalResumes) {
  Device dev("qbx0");
  UsbHostState host(VirtualOptions());
  ASSERT_TRUE(host.InitUsb());
  std::atomic<bool> stop{false};
  // Starts as true, so the false expected below can only come from the read itself.
  bool ok = true;
  auto read = ReadAsync(host, stop, &ok);
  // Gives the read time to start waiting for data. One begun after the removal would wait for the
  // adapter to return instead of failing.
  std::this_thread::sleep_for(50ms);
  dev->Detach();
  ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(read.get().empty());
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Eventually([&] { return host.IsRemoved(); }));
  EXPECT_FALSE(Out(host, {0x80, 0x02, 0x00, 0x20}));

  // A read started while the adapter is away waits for it.
  auto waiting = ReadAsync(host, stop, &ok);
  ASSERT_TRUE(dev->Attach());
  ASSERT_TRUE(Eventually([&] { return host.IsReady(); }));
  EXPECT_FALSE(host.IsRemoved());
  EXPECT_TRUE(Out(host, {0x80, 0x02, 0x00, 0x20}));
  // The device end must see itself opened by the host before it is given data to send.
  ASSERT_TRUE(Eventually([&] { return dev->IsOpen(); }));
  ASSERT_TRUE(dev.SendIn({0x80, 0x02, 0x00, 0x33}));
  ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(waiting.get(), Bytes({0x80, 0x02, 0x00, 0x33}));
}

TEST(UsbHostLayer, DeviceWithoutEndpointsIsAcceptedButCarriesNothing) {
  plat::UsbDescriptorSet set = plat::MakeBulkDescriptorSet(0x0525, 0xA490);
  Bytes& config = set.configurations[0];
  // Keeps the 9 bytes of the configuration and the 9 of the interface, and cuts off the endpoints.
  // Byte 2, the low byte of the total length, must agree with the new size; byte 13 is offset 4 of
  // the interface descriptor.
  config.resize(18);
  config[2] = 18;
  config[13] = 0;  // bNumEndpoints
  Device dev("qbx0", 0xA490, set);
  UsbHostState host(VirtualOptions());
  ASSERT_TRUE(host.InitUsb());
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Out(host, {0x80, 0x02, 0x00, 0x20}));
  std::atomic<bool> stop{false};
  Bytes buf(512);
  std::size_t got = 0;
  EXPECT_FALSE(host.In(buf.data(), buf.size(), got, stop));
  // At once: neither waits for a pipe that does not exist.
  EXPECT_LT(ElapsedMs(start), 250);
}

TEST(UsbHostLayer, WriteTheDeviceDoesNotTakeIsCancelledAfterItsTimeOut) {
  Device dev("qbx0");
  UsbHostState host(VirtualOptions());
  ASSERT_TRUE(host.InitUsb());
  dev.Reply(plat::VirtualOutReply::kIgnore);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Out(host, {0x80, 0x02, 0x00, 0x20}));
  // The lower limit shows that the write did wait for the device, and did not fail at once.
  EXPECT_GE(ElapsedMs(start), 290);
  EXPECT_LT(ElapsedMs(start), 5000);
  dev.Reply(plat::VirtualOutReply::kAccept);
  // The cancelled write must not block the next one on the same pipe.
  EXPECT_TRUE(Out(host, {0x80, 0x02, 0x00, 0x20}));
}

// A stop request ends a read that waits for data or for a device, and a
// close ends every read.
TEST(UsbHostLayer, StopAndCloseEndReads) {
  Device dev("qbx0");
  UsbHostState host(VirtualOptions());
  ASSERT_TRUE(host.InitUsb());
  std::atomic<bool> stop{false};
  auto forData = ReadAsync(host, stop);
  std::this_thread::sleep_for(30ms);
  // The flag is set before the wake-up, so that the woken read finds the request.
  stop.store(true);
  host.InterruptIn();
  ASSERT_EQ(forData.wait_for(5s), std::future_status::ready);

  // A fresh flag for each read: the first stays true and would end a later read for the wrong
  // reason.
  std::atomic<bool> stop2{false};
  dev->Detach();
  // Without this wait the read could still start on the old device and would not test the wait for
  // a new one.
  ASSERT_TRUE(Eventually([&] { return host.IsRemoved(); }));
  auto forDevice = ReadAsync(host, stop2);
  std::this_thread::sleep_for(30ms);
  stop2.store(true);
  host.InterruptIn();
  ASSERT_EQ(forDevice.wait_for(5s), std::future_status::ready);

  std::atomic<bool> stop3{false};
  auto atClose = ReadAsync(host, stop3);
  std::this_thread::sleep_for(30ms);
  // Here stop3 stays false and InterruptIn is not called, so the close alone has to end the read.
  host.CloseUsb();
  ASSERT_EQ(atClose.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(NamedMutexIsFree());
}

}  // namespace
}  // namespace qbx::usb
