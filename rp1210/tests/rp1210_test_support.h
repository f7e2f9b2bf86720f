#pragma once
// Shared pieces of the RP1210 library's unit tests: a fixture that puts the
// fake selector in front of the library and vendor INI files into the test's
// Windows directory, and checks after each test that nothing was left open;
// and the small helpers several test files use alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_selector.h"
#include "qbx/driver/driver_records.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/window_message.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/testing/eventually.h"

namespace qbx::rp1210 {
struct DeviceContext;
}

namespace qbx::rp1210::testing {

using Bytes = std::vector<std::uint8_t>;

// Every platform wait of the program runs on this many times faster clock.
inline constexpr int kClockFactor = 10;

// The handle the fake answers for device 1 (0x1000 + device).
inline constexpr std::uint16_t kDevice1 = 0x1001;
// Adapter version texts: interface level 5 with a large buffer, level 4 with a
// small one.
inline constexpr const char* kLevel5 = "QBX,10.01,5,3.02.04,BUF32768";
inline constexpr const char* kLevel4 = "QBX,10.01,4,3.02.04,BUF8192";
// The window messages StandardVendorIni names.
inline constexpr const char* kErrorString = "QBX_TEST_ERROR";
inline constexpr const char* kMessageString = "QBX_TEST_MESSAGE";

using qbx::testing::Eventually;

// A field of a packed record, as a value: never bound by reference.
template <typename T>
T Value(T field) {
  return field;
}

// Clocks are never freed: a worker may still look at one after its test has
// gone back to another. Kept here, so nothing counts as leaked.
template <typename C, typename... Args>
C& KeptClock(Args... args) {
  static std::vector<plat::Clock*>& kept = *new std::vector<plat::Clock*>;
  auto* clock = new C(args...);
  kept.push_back(clock);
  return *clock;
}

// A clock that moves only when the test says: what the library does within a
// stretch of time no longer depends on how busy the machine is.
class ManualTime {
 public:
  ManualTime() : saved_(&plat::CurrentClock()), clock_(KeptClock<plat::ManualClock>(plat::Now())) {
    plat::SetClock(&clock_);
  }
  ~ManualTime() { plat::SetClock(saved_); }
  ManualTime(const ManualTime&) = delete;
  ManualTime& operator=(const ManualTime&) = delete;
  void Advance(plat::Millis ms) { clock_.Advance(ms); }
  // Moves the clock on by step until done() holds (bounded in real time only
  // for a failing test): for work that waits out time of its own, such as a
  // disconnect's delays.
  template <typename Done>
  bool AdvanceUntil(Done done, plat::Millis step = 10) {
    return Eventually([&] {
      if (done()) return true;
      Advance(step);
      return false;
    });
  }

 private:
  plat::Clock* saved_;
  plat::ManualClock& clock_;
};

// A J1939 send message: PGN (LSB first), how/priority, source, destination,
// and dataLength data bytes counting up from first.
Bytes J1939(std::uint32_t pgn, std::uint8_t how, std::uint8_t source, std::uint8_t destination,
            std::size_t dataLength, std::uint8_t first = 1);

short Send(short id, const Bytes& m, short notify = 0, short block = 0);
// The send on a thread of its own, without notification.
std::future<short> SendAsync(short id, Bytes m, short block = 1);

// A window that records what is posted to it.
class Window {
 public:
  struct Post {
    unsigned message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
  };
  explicit Window(plat::WindowHandle handle);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  plat::WindowHandle Handle() const { return handle_; }
  // The posts of one registered message.
  std::vector<Post> Of(const char* name);

 private:
  plat::WindowHandle handle_;
  std::mutex m_;
  std::vector<Post> posts_;
};

// A J1939 receive mailbox of the test's own on a context, delivering as the
// library's own would (single frames, or whole transport messages for the
// other kinds) into a buffer of the test, so that late deliveries never write
// into a context. What a client then gets is up to its software filters.
struct ForgedMailbox {
  explicit ForgedMailbox(DeviceContext& ctx, std::uint8_t kind = 1);
  driver::MailBoxRecord record{};
  std::uint8_t buffer[driver::kStandardDataSize]{};
};

// A vendor INI with these protocols for devices 1 to 4:
//   J1939 (Baud=250), J1708, CAN (Baud=500), J1850, PLC, "J1939:Channel=2"
//   (Channel=2), "J1939 FAST" (FAST_TRANSPORT), "CAN:Channel=2";
// device 1 "USB", device 2 "USB,REVERSE_TIMESTAMP", device 3 "COM1", device 4
// "DI 7"; HeartbeatFlag 0.
std::string StandardVendorIni();

// Writes a file of the test's Windows directory.
void WriteWindowsFile(const std::string& name, const std::string& text);
// The text of a fixture file of the tests.
std::string Fixture(const std::string& name);

class Rp1210Test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The fake the library loads, in the given build ("full", "no_wireless",
  // "no_reset"); reset for this test.
  fake::FakeSelector& UseFake(const char* variant);
  fake::FakeSelector& Fake() { return *fake_; }

  // The context a connected client uses.
  static DeviceContext& ContextOf(short id);

  static short Connect(const char* protocol, short device = 1, short appPacketizes = 0,
                       long rxSize = 0, WindowHandle window = 0) {
    return RP1210_ClientConnect(window, device, protocol, 0, rxSize, appPacketizes);
  }

 private:
  fake::FakeSelector* fake_ = nullptr;
};

}  // namespace qbx::rp1210::testing
