// The client library as the diagnostics program uses it: vendors discovered
// from the Windows directory, our RP1210 library loaded by its implementation
// name, a request for a parameter group answered by an engine controller on
// the simulated bus.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "qbx/platform/paths.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"
#include "vendor_files.h"

namespace qbx::e2e {
namespace {

constexpr const char* kVendorIni = R"([VendorInformation]
Name=QBX
MessageString=QBX_RP1210_MESSAGE
ErrorString=QBX_RP1210_ERROR
Devices=1
Protocols=1

[ProtocolInformation1]
ProtocolString=J1939
ProtocolDescription=SAE J1939
ProtocolParams=Baud=250
Devices=1

[DeviceInformation1]
DeviceName=QBX Sirius USB
DeviceDescription=QBX Sirius USB,USB
DeviceParams=USB

[Heartbeat]
HeartbeatFlag=0
)";

void WriteWindowsFiles() {
  WriteVendorFiles(kVendorIni);
  const std::string windir = plat::WindowsDirectory();
  // Engine hours (PGN 0xFEE5) from the engine controller at address 0.
  qbx::testing::WriteFile(plat::JoinPath(windir, "truck.txt"),
                          "j1939-responder 3 source=0\n"
                          "j1939-group pgn=0xFEE5 data=10 27 00 00 20 4E 00 00\n");
}

TEST(Rp1210ClientEndToEnd, RequestAnsweredThroughOurLibrary) {
  ::unsetenv("QBX_LIBRARY_PATH");  // the real libraries beside the test program
  WriteWindowsFiles();
  SimProcess sim({"--usb", "qbx0", "--vehicle",
                  plat::JoinPath(plat::WindowsDirectory(), "truck.txt")});
  ASSERT_TRUE(sim.Started());

  rp1210client::CRP1210Client client;
  ASSERT_EQ(client.LoadRP1210Vendors(), 1);
  ASSERT_NE(client.FindVendor("VH121032"), nullptr);
  EXPECT_EQ(client.ProtocolStrings("VH121032", 1), std::vector<std::string>{"J1939"});
  ASSERT_EQ(client.LoadVendorLibrary("VH121032"), 1) << client.LoadStatus();

  const short id = client.ClientConnect(0, 1, "J1939", 0, 0, 0);
  ASSERT_GT(id, 0);
  ASSERT_LT(id, 128);
  std::string report;
  const rp1210client::ReportSink sink{nullptr, nullptr, &report, 1000};
  ASSERT_EQ(client.SetAllFiltersToPass(id, sink), 0) << report;
  EXPECT_EQ(client.SendRequestPGN(id, 0xFEE5, nullptr, nullptr, 0xF9, 0x00), 1);

  // The answer: read format timestamp, PGN, how/priority, source, destination, data.
  bool answered = false;
  char buffer[256];
  EXPECT_TRUE(Eventually([&] {
    const short n = client.Functions().readMessage(id, buffer, sizeof buffer, 0);
    if (n == 18 && static_cast<std::uint8_t>(buffer[4]) == 0xE5 &&
        static_cast<std::uint8_t>(buffer[5]) == 0xFE && buffer[8] == 0x00) {
      answered = true;
      EXPECT_EQ(static_cast<std::uint8_t>(buffer[10]), 0x10);
      EXPECT_EQ(static_cast<std::uint8_t>(buffer[14]), 0x20);
    }
    return answered;
  }));
  EXPECT_EQ(client.ClientDisconnect(id), 0);
  EXPECT_EQ(client.OpenClientCount(), 0);
  EXPECT_TRUE(client.UnloadRP1210Library());
}

}  // namespace
}  // namespace qbx::e2e
