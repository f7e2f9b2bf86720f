#pragma once
// Shared pieces of the RP1210 library's unit tests: a fixture that puts the
// fake selector in front of the library and vendor INI files into the test's
// Windows directory, and checks after each test that nothing was left open.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fakes/fake_selector.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210::testing {

// Every platform wait of the program runs on this many times faster clock.
inline constexpr int kClockFactor = 10;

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

  static short Connect(const char* protocol, short device = 1, short appPacketizes = 0,
                       long rxSize = 0, WindowHandle window = 0) {
    return RP1210_ClientConnect(window, device, protocol, 0, rxSize, appPacketizes);
  }

 private:
  fake::FakeSelector* fake_ = nullptr;
};

}  // namespace qbx::rp1210::testing
