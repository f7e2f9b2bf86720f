// The USB download link against virtual devices served in-process: pieces,
// read time-outs, the status rule, the named mutex and removal mid-write.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "qbx/links/usb_link.h"
#include "qbx/platform/named_mutex.h"
#include "qbx/platform/usb_descriptors.h"
#include "qbx/platform/usb_virtual_device.h"

namespace qbx::links {
namespace {

using Bytes = std::vector<std::uint8_t>;

plat::Millis ElapsedMs(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               since)
      .count();
}

int ThreadCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A device end recording OUT transfers; it can leave the bus after n of them.
class Device {
 public:
  explicit Device(std::string name, std::uint16_t vid = 0x0525, std::uint16_t pid = 0xA490) {
    plat::VirtualUsbDevice::Handlers h;
    h.onOut = [this](std::uint8_t, const std::uint8_t* d, std::size_t n) {
      std::lock_guard<std::mutex> lk(m_);
      outs_.emplace_back(d, d + n);
      if (detachAfter_ > 0 && static_cast<int>(outs_.size()) == detachAfter_) device_->Detach();
      return plat::VirtualOutReply::kAccept;
    };
    device_ = std::make_unique<plat::VirtualUsbDevice>(
        std::move(name), plat::MakeBulkDescriptorSet(vid, pid), std::move(h));
    EXPECT_TRUE(device_->Attach()) << device_->Error();
  }
  std::vector<std::size_t> OutSizes() {
    std::lock_guard<std::mutex> lk(m_);
    std::vector<std::size_t> sizes;
    for (const auto& o : outs_) sizes.push_back(o.size());
    return sizes;
  }
  Bytes AllOut() {
    std::lock_guard<std::mutex> lk(m_);
    Bytes all;
    for (const auto& o : outs_) all.insert(all.end(), o.begin(), o.end());
    return all;
  }
  void DetachAfter(int n) { detachAfter_ = n; }
  bool SendIn(const Bytes& b) {
    return device_->SendIn(0x82, b.data(), b.size(), 5000) == plat::UsbResult::kOk;
  }

 private:
  std::mutex m_;
  std::vector<Bytes> outs_;
  std::atomic<int> detachAfter_{0};
  std::unique_ptr<plat::VirtualUsbDevice> device_;
};

usb::UsbHostOptions Options() {
  auto o = DownloadUsbHostOptions();
  o.backend = plat::UsbBackendKind::kVirtual;
  return o;
}

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

TEST(UsbDownloadLink, WritesInPiecesReadsWithinTheTimeOutAndKeepsTheStatusRule) {
  Device dev("qbx0");
  usb::UsbHostState host(Options());
  UsbDownloadLink link(host);
  ASSERT_EQ(link.Open(0), 0);
  EXPECT_EQ(link.Open(0), 7) << "a second open changes nothing";

  const Bytes text = Pattern(5000);
  EXPECT_EQ(link.Write(text.data(), text.size()), 5000u);
  EXPECT_EQ(dev.OutSizes(), (std::vector<std::size_t>{2048, 2048, 904}));
  EXPECT_EQ(dev.AllOut(), text);

  // Nothing coming: 0 after about the read time-out, and no completed read.
  Bytes buf(3000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(link.Read(100, buf.data()), 0u);
  EXPECT_GE(ElapsedMs(start), 90);
  EXPECT_LT(ElapsedMs(start), 2000);
  EXPECT_EQ(link.Status(), 1);

  // Loader-sized answers, each its own IN transfer, arrive whole.
  for (std::size_t n : {5u, 12u, 15u}) {
    const Bytes answer = Pattern(n);
    ASSERT_TRUE(dev.SendIn(answer));
    ASSERT_EQ(link.Read(n, buf.data()), n);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + static_cast<long>(n)), answer);
  }
  EXPECT_EQ(link.Status(), 0);

  // A read above one piece is assembled from several transfers.
  const Bytes big = Pattern(3000);
  ASSERT_TRUE(dev.SendIn(Bytes(big.begin(), big.begin() + 2048)));
  ASSERT_TRUE(dev.SendIn(Bytes(big.begin() + 2048, big.end())));
  EXPECT_EQ(link.Read(3000, buf.data()), 3000u);
  EXPECT_EQ(buf, big);
  EXPECT_EQ(link.Status(), 0);
  link.Close();
}

TEST(UsbDownloadLink, TakesTheNamedMutexAtEachOpenAndLeavesNoThreadBehind) {
  Device dev("qbx0", 0x0525, 0xA497);  // the loader's id: accepted here
  usb::UsbHostState host(Options());
  UsbDownloadLink link(host);
  link.Close();  // without open: harmless
  const int threads = ThreadCount();
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(link.Open(0), 0) << "round " << round;
    plat::NamedMutex probe("Global\\USBQBX");
    EXPECT_NE(probe.Acquire(0), plat::NamedMutexWait::kAcquired);
    link.Close();
    EXPECT_EQ(probe.Acquire(0), plat::NamedMutexWait::kAcquired) << "round " << round;
  }
  EXPECT_EQ(ThreadCount(), threads);
}

TEST(UsbDownloadLink, OpenFailsWhileTheMutexIsHeldOrNoAdapterComes) {
  usb::UsbHostState host(Options());
  UsbDownloadLink link(host);
  {
    Device dev("qbx0");
    plat::NamedMutex driver("Global\\USBQBX");
    ASSERT_EQ(driver.Acquire(0), plat::NamedMutexWait::kAcquired);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.Open(0), 1);
    EXPECT_LT(ElapsedMs(start), 1000);
  }
  {
    Device foreign("other0", 0x1234, 0xA490);  // another maker's device is no adapter
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.Open(0), 1);
    EXPECT_GE(ElapsedMs(start), 2400);
    EXPECT_LT(ElapsedMs(start), 8000);
  }
  plat::NamedMutex probe("Global\\USBQBX");
  EXPECT_EQ(probe.Acquire(0), plat::NamedMutexWait::kAcquired);
}

TEST(UsbDownloadLink, RemovalMidWriteGivesAShortCountAndStatusOne) {
  Device dev("qbx0");
  usb::UsbHostState host(Options());
  UsbDownloadLink link(host);
  ASSERT_EQ(link.Open(0), 0);
  dev.DetachAfter(1);
  const Bytes text = Pattern(5000);
  EXPECT_EQ(link.Write(text.data(), text.size()), 2048u);
  EXPECT_EQ(link.Status(), 1);
  link.Close();
}

}  // namespace
}  // namespace qbx::links
