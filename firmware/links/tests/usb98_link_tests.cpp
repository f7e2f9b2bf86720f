// The second USB download link against virtual devices served in-process:
// which device it uses, which pipes it opens, and its write time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/links/usb98_link.h"
#include "qbx/platform/named_mutex.h"
#include "qbx/platform/usb_descriptors.h"
#include "qbx/platform/usb_virtual_device.h"

namespace qbx::links {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A virtual adapter that collects all it is sent and answers as told. The handler holds a pointer
// to this object, so a Device has to stay where it was built; the mutex member already rules out
// copies and moves.
class Device {
 public:
  // The name is copied into name_ here because the parameter itself is moved into the virtual
  // device further down.
  Device(std::string name, plat::UsbDescriptorSet descriptors) : name_(name) {
    plat::VirtualUsbDevice::Handlers h;
    h.onOut = [this](std::uint8_t, const std::uint8_t* d, std::size_t n) {
      // Guards out_, which the handler appends to while a test may be reading it through Out.
      std::lock_guard<std::mutex> lk(m_);
      out_.insert(out_.end(), d, d + n);
      return reply_.load();
    };
    device_ = std::make_unique<plat::VirtualUsbDevice>(std::move(name), std::move(descriptors),
                                                       std::move(h));
    EXPECT_TRUE(device_->Attach()) << device_->Error();
  }
  Device(std::string name, std::uint16_t vid, std::uint16_t pid)
      : Device(std::move(name), plat::MakeBulkDescriptorSet(vid, pid)) {}
  Bytes Out() {
    std::lock_guard<std::mutex> lk(m_);
    return out_;
  }
  void Reply(plat::VirtualOutReply r) { reply_ = r; }
  bool SendIn(const Bytes& b) {
    // 0x82 is endpoint 2 in the IN direction, the high bit marking device to host. The send counts
    // as done only if the host took it within 2 s.
    return device_->SendIn(0x82, b.data(), b.size(), 2000) == plat::UsbResult::kOk;
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  std::mutex m_;
  Bytes out_;
  std::atomic<plat::VirtualOutReply> reply_{plat::VirtualOutReply::kAccept};
  // Declared last, so it is destroyed first: no handler can run once the mutex and buffer it uses
  // are gone.
  std::unique_ptr<plat::VirtualUsbDevice> device_;
};

// The name of the adapter the link must have taken: the last one found.
std::string LastAdapterName() {
  std::string last;
  for (const auto& info : plat::UsbHost(plat::UsbBackendKind::kVirtual).Enumerate()) {
    // Each match overwrites the one before, leaving the last in enumeration order. A location
    // without a slash is used whole, since rfind then gives npos and npos + 1 wraps to 0.
    if (info.vendorId == 0x0525) last = info.location.substr(info.location.rfind('/') + 1);
  }
  return last;
}

TEST(Usb98DownloadLink, UsesTheLastAdapterOpenedAndLeavesOtherDevicesAlone) {
  // The foreign device shares its product number with the first adapter and differs in the vendor,
  // so the vendor must be what keeps it out.
  Device a("qbxa", 0x0525, 0xA490), b("qbxb", 0x0525, 0xA497), foreign("zzz", 0x1234, 0xA490);
  Usb98DownloadLink link(plat::UsbBackendKind::kVirtual);
  ASSERT_EQ(link.Open(0), 0);
  EXPECT_EQ(link.Open(0), 7);
  EXPECT_EQ(link.DeviceCount(), 2u) << "the foreign device is not opened";
  // Which of the two comes last is asked, not assumed. If the name were neither, this would fall
  // back to b and the check on the name below would stop the test.
  Device& current = LastAdapterName() == "qbxa" ? a : b;
  Device& other = &current == &a ? b : a;
  ASSERT_EQ(current.Name(), LastAdapterName());

  const Bytes text{'?', '\r'};
  EXPECT_EQ(link.Write(text.data(), text.size()), 2u);
  EXPECT_EQ(current.Out(), text);
  EXPECT_TRUE(other.Out().empty());
  EXPECT_TRUE(foreign.Out().empty());

  ASSERT_TRUE(current.SendIn({'L', 'o', 'a', 'd'}));
  Bytes buf(64);
  EXPECT_EQ(link.Read(64, buf.data()), 4u);
  EXPECT_EQ(link.Status(), 0);
  link.Close();

  // Taking the mutex shows that Close released it. The probe then keeps it, which makes the next
  // Open fail with 1 although the devices are still attached.
  plat::NamedMutex probe("Global\\USBQBX");
  EXPECT_EQ(probe.Acquire(0), plat::NamedMutexWait::kAcquired) << "released at close";
  EXPECT_EQ(link.Open(0), 1) << "the mutex is held elsewhere";
}

TEST(Usb98DownloadLink, WithOnlyAForeignDeviceOpenFails) {
  Device foreign("zzz", 0x1234, 0xA490);
  Usb98DownloadLink link(plat::UsbBackendKind::kVirtual);
  EXPECT_EQ(link.Open(0), 1);
  EXPECT_TRUE(foreign.Out().empty());
  plat::NamedMutex probe("Global\\USBQBX");
  // An Open that fails must give the mutex back too, or the next attempt would be locked out.
  EXPECT_EQ(probe.Acquire(0), plat::NamedMutexWait::kAcquired);
}

TEST(Usb98DownloadLink, OpensAtMost32PipesOfTheFirstInterface) {
  // One interface with 40 bulk endpoints: OUT 1, IN 2 first, then more.
  Bytes endpoints;
  // Appends one 7-byte endpoint descriptor: length, type 5, address, bulk attribute, packet size
  // 64 with the low byte first, and interval.
  const auto add = [&](std::uint8_t address) {
    for (std::uint8_t b : {std::uint8_t{7}, std::uint8_t{5}, address, std::uint8_t{2},
                           std::uint8_t{64}, std::uint8_t{0}, std::uint8_t{0}}) {
      endpoints.push_back(b);
    }
  };
  add(0x01);
  add(0x82);
  // Endpoint numbers run from 3 to 15, the highest USB allows, so addresses repeat: 03, 83, 03,
  // 84, 04, 84 and so on. The 40 descriptors hold only 28 different addresses, so a count of 32
  // shows that pipes are counted by descriptor.
  for (int i = 0; i < 38; ++i) add(static_cast<std::uint8_t>((i % 2 ? 0x80 : 0x00) | (3 + i / 3)));
  // The total must match the bytes that follow: 9 + 9 + 40 * 7 = 298, or 0x012A, stored as 2A 01.
  // The 40 in the interface descriptor has to agree with the endpoints as well.
  const auto total = static_cast<std::uint16_t>(9 + 9 + endpoints.size());
  Bytes configuration{9,
                      2,
                      static_cast<std::uint8_t>(total & 0xFF),
                      static_cast<std::uint8_t>(total >> 8),
                      1,
                      1,
                      0,
                      0x80,
                      50,
                      9,
                      4,
                      0,
                      0,
                      40,
                      0xFF,
                      0,
                      0,
                      0};
  configuration.insert(configuration.end(), endpoints.begin(), endpoints.end());
  plat::UsbDescriptorSet set = plat::MakeBulkDescriptorSet(0x0525, 0xA490);
  set.configurations = {configuration};
  Device dev("qbx0", set);
  Usb98DownloadLink link(plat::UsbBackendKind::kVirtual);
  ASSERT_EQ(link.Open(0), 0);
  EXPECT_EQ(link.PipeCount(), 32u);
  const Bytes text{'!', '\r'};
  EXPECT_EQ(link.Write(text.data(), text.size()), 2u);
  EXPECT_EQ(dev.Out(), text);
  link.Close();
}

TEST(Usb98DownloadLink, AWriteWaitsItsCountPlusOneSecond) {
  // Ten times real time, so the longest wait here, over 3 s on this clock, takes about a third of
  // a second.
  plat::ScaledClock clock(10);
  plat::ScopedClock scoped(clock);
  Device dev("qbx0", 0x0525, 0xA490);
  dev.Reply(plat::VirtualOutReply::kIgnore);
  Usb98DownloadLink link(plat::UsbBackendKind::kVirtual);
  ASSERT_EQ(link.Open(0), 0);
  // The time-out grows by one millisecond per byte: at least 1001 ms for one byte and 3048 ms for
  // 2048. The upper bound leaves 1500 ms, only 150 ms of real time, for a late wake-up.
  for (std::size_t count : {1u, 2048u}) {
    SCOPED_TRACE(count);
    const Bytes text(count, 'x');
    const plat::Millis start = plat::Now();
    EXPECT_FALSE(link.Out(text.data(), text.size()));
    const plat::Millis waited = plat::Now() - start;
    EXPECT_GE(waited, 1000 + static_cast<plat::Millis>(count));
    EXPECT_LT(waited, 1000 + static_cast<plat::Millis>(count) + 1500);
  }
  // Both writes above ended in a time-out, and the same open link is used again without a new
  // Open.
  dev.Reply(plat::VirtualOutReply::kAccept);
  const Bytes text{'?', '\r'};
  EXPECT_TRUE(link.Out(text.data(), text.size())) << "the pipe works again after the cancel";
  link.Close();
}

}  // namespace
}  // namespace qbx::links
