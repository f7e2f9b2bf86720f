// The simulator program's parts: its command line, its control commands and
// socket, the USB adapter it serves (removal and re-arrival on a reset) and its
// serial adapters.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/serial.h"
#include "qbx/platform/usb.h"
#include "qbx/sim/sim_server.h"
#include "qbx/sim/usb_served_adapter.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::sim {
namespace {

using namespace std::chrono_literals;

using qbx::testing::Eventually;

// Settings given once apply to the whole list: both USB adapters get the vehicle, the version text
// and the absence time, although those arguments come after the two --usb entries. An entry
// without a pid takes 0xA490, and no arguments at all give one USB adapter named qbx0.
TEST(SimProgramArguments, ParsesAdaptersAndTheirSettings) {
  const std::string vehicle = testing::TestWindowsDirectory() + "/truck.txt";
  testing::WriteFile(vehicle, "recorder 3\nj1708-periodic 1 mid=128 period=100 data=01 02\n");
  std::string error;
  auto o = ParseSimArguments({"--usb", "a", "--usb", "b:pid=0xA494", "--vehicle", vehicle,
                              "--version", "X,Y,5,4.00", "--reset-absence", "250"},
                             error);
  ASSERT_TRUE(o) << error;
  ASSERT_EQ(o->usb.size(), 2u);
  EXPECT_EQ(o->usb[0].name, "a");
  EXPECT_EQ(o->usb[0].productId, 0xA490);
  EXPECT_EQ(o->usb[1].productId, 0xA494);
  // The vehicle file has two lines, a recorder and a periodic J1708 sender, and each becomes one
  // node. Every adapter carries both.
  for (const auto& usb : o->usb) {
    EXPECT_EQ(usb.vehicle.nodes.size(), 2u);
    EXPECT_EQ(usb.config.versionText, "X,Y,5,4.00");
    EXPECT_EQ(usb.resetAbsence, 250);
  }
  auto serial = ParseSimArguments(
      {"--serial", "COM3:rts", "--serial", "COM12:dsr", "--version", "X,Y,5,4.00"}, error);
  ASSERT_TRUE(serial) << error;
  EXPECT_TRUE(serial->usb.empty()) << "serial ports alone bring no USB adapter";
  ASSERT_EQ(serial->serial.size(), 2u);
  EXPECT_EQ(serial->serial[0].adapter.comNumber, 3);
  EXPECT_EQ(serial->serial[0].adapter.discipline, LineDiscipline::kRtsCts);
  EXPECT_EQ(serial->serial[1].adapter.comNumber, 12);
  EXPECT_EQ(serial->serial[1].adapter.discipline, LineDiscipline::kDsrDtr);
  EXPECT_EQ(serial->serial[1].adapter.adapter.versionText, "X,Y,5,4.00");
  auto defaults = ParseSimArguments({}, error);
  ASSERT_TRUE(defaults);
  ASSERT_EQ(defaults->usb.size(), 1u);
  EXPECT_EQ(defaults->usb[0].name, "qbx0");

  // Each case must fail and also say why. Some are malformed (no value, no name, no line
  // discipline), others are out of range: 0x10000 needs 17 bits, one more than a USB product id
  // has.
  const std::vector<std::vector<std::string>> bad = {
      {"--usb"},
      {"--usb", "a:vid=1"},
      {"--usb", "a:pid=0x10000"},
      {"--usb", ":pid=1"},
      {"--vehicle", testing::TestWindowsDirectory() + "/none.txt"},
      {"--reset-absence", "-5"},
      {"--serial", "COM3"},
      {"--serial", "COM3:xon"},
      {"--serial", "COM0:rts"},
      {"--serial", "LPT1:rts"},
      {"--serial", "COM256:dsr"},
      {"--frobnicate", "1"},
  };
  for (const auto& args : bad) {
    // Emptied before each case, since a text left by the case before would satisfy the check that
    // this one explains itself.
    error.clear();
    EXPECT_FALSE(ParseSimArguments(args, error)) << args[0];
    EXPECT_FALSE(error.empty());
  }
}

// A replayed log's lines that are no 29-bit frame are counted: in a line of
// the program's log when the vehicle file is loaded, and in the recorded answer.
TEST(SimProgramArguments, ReplayTellsHowManyLinesItSkipped) {
  const std::string dir = testing::TestWindowsDirectory();
  // Five lines give 2 frames and 2 skipped: the first and last have 29-bit ids, 123 is a short id
  // and the third is plain text. The empty line counts as neither. The vehicle file names the log
  // without a folder, and it is found next to the vehicle file.
  testing::WriteFile(dir + "/cruise.log",
                     "(1700000000.000000) can0 18FEF100#F0004BFFFFFFFFFF\n"
                     "(1700000000.010000) can0 123#0102\n"
                     "a line of no frame at all\n"
                     "\n"
                     "(1700000000.020000) can0 0CF00400#F07D7D401F00F07D\n");
  testing::WriteFile(dir + "/truck.txt", "recorder 3\nj1939-replay 3 file=cruise.log\n");
  std::string error;
  auto o = ParseSimArguments({"--vehicle", dir + "/truck.txt"}, error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->notes,
            std::vector<std::string>{dir + "/truck.txt: j1939-replay cruise.log: 2 frames, "
                                           "2 lines skipped (no 29-bit CAN frame)"});
  SimServer server(std::move(*o));
  ASSERT_TRUE(server.Start(error)) << error;
  const std::string recorded = server.Execute("recorded qbx0");
  // Only the start of the answer and the skip count are compared, so the test does not depend on
  // how many messages have been recorded by now.
  EXPECT_EQ(recorded.rfind("ok ", 0), 0u) << recorded;
  EXPECT_NE(recorded.find(" replay-skipped=2"), std::string::npos) << recorded;

  testing::WriteFile(dir + "/quiet.txt", "recorder 3\n");
  auto quiet = ParseSimArguments({"--vehicle", dir + "/quiet.txt"}, error);
  ASSERT_TRUE(quiet) << error;
  EXPECT_TRUE(quiet->notes.empty()) << "no replay, nothing to tell";
}

// Gives each test its own started server with two USB adapters. qbx1 has a reset absence of 100
// ms, which keeps the test that waits for its return short.
class SimProgramServer : public ::testing::Test {
 protected:
  void SetUp() override {
    SimOptions options;
    options.usb.resize(2);
    options.usb[0].name = "qbx0";
    options.usb[1].name = "qbx1";
    options.usb[1].resetAbsence = 100;
    server_ = std::make_unique<SimServer>(std::move(options));
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so the tests may use server_
    // without checking it.
    ASSERT_TRUE(server_->Start(error)) << error;
  }
  std::unique_ptr<SimServer> server_;
};

// Calls Execute directly, so neither Run nor the control socket is needed. The adapters are
// detached and attached here without a PC having opened them, hence "closed" throughout.
TEST_F(SimProgramServer, ControlCommands) {
  EXPECT_EQ(server_->Execute("list"), "ok qbx0:usb:attached:closed qbx1:usb:attached:closed");
  EXPECT_EQ(server_->Execute("detach qbx1"), "ok");
  EXPECT_EQ(server_->Execute("list"), "ok qbx0:usb:attached:closed qbx1:usb:detached:closed");
  EXPECT_EQ(server_->Execute("attach qbx1"), "ok");
  EXPECT_TRUE(server_->Find("qbx1")->IsAttached());
  EXPECT_EQ(server_->Execute("frames qbx0 0x20"), "ok 0");
  EXPECT_EQ(server_->Execute("resets qbx0"), "ok 0");
  EXPECT_EQ(server_->Execute("recorded qbx0"), "ok 0");
  EXPECT_EQ(server_->Execute("emit qbx0 0x80 0x30 01 ff"), "ok");
  EXPECT_EQ(server_->Execute("reattach qbx1 50"), "ok");
  // The command's "ok" does not tell that the adapter is back on the bus after its 50 ms, so its
  // state is polled.
  EXPECT_TRUE(Eventually([&] { return server_->Find("qbx1")->IsAttached(); }));
  // Among the refusals, 300 does not fit a one-byte code, a data byte of one digit is not taken,
  // and reattach needs its delay. A surplus word is an error too, as in "reset-adapter qbx0 now".
  for (const char* bad :
       {"", "detach", "detach qbx9", "frames qbx0 300", "emit qbx0 0x80", "emit qbx0 0x80 0x30 1",
        "reattach qbx0", "jump qbx0", "silence", "reset-adapter qbx0 now"}) {
    // rfind with position 0 can match only at the start of the reply, which makes this a prefix
    // test.
    EXPECT_EQ(server_->Execute(bad).rfind("error ", 0), 0u) << bad;
  }
}

TEST_F(SimProgramServer, ControlSocketServesLinesUntilStopped) {
  // Run blocks until a stop command arrives, so it gets a thread of its own while this one plays
  // the client.
  std::thread loop([&] { server_->Run(); });
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The address was zeroed and the copy leaves out the last byte, so the path stays terminated
  // whatever its length.
  std::strncpy(addr.sun_path, server_->ControlPath().c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // Three commands go out in one send, the first ending in CR LF. The server has to split them at
  // the line ends itself and drop the CR.
  const std::string commands = "detach qbx0\r\nlist\nstop\n";
  ASSERT_EQ(::send(fd, commands.data(), commands.size(), 0), static_cast<ssize_t>(commands.size()));
  std::string replies;
  char buf[256];
  // A single recv may bring part of a reply or several at once. The loop collects them until the
  // server closes the connection after "stop", when recv returns 0.
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) replies.append(buf, n);
  ::close(fd);
  // Run must have returned before the adapters are looked at, since stopping is what takes them
  // off the bus.
  loop.join();
  EXPECT_EQ(replies, "ok\nok qbx0:usb:detached:closed qbx1:usb:attached:closed\nok\n");
  EXPECT_FALSE(server_->Find("qbx1")->IsAttached()) << "stopped adapters leave the bus";
}

// A USB reset from the host makes the device leave the bus and come back.
TEST_F(SimProgramServer, UsbResetDetachesAndReattaches) {
  plat::UsbHost host(plat::UsbBackendKind::kVirtual);
  std::unique_ptr<plat::UsbDevice> device;
  for (const auto& info : host.Enumerate()) {
    if (info.location.find("/qbx1") != std::string::npos) {
      ASSERT_EQ(host.Open(info, device), plat::UsbResult::kOk);
    }
  }
  // Also catches the case where no enumerated device carried the name, as the loop then opens
  // nothing.
  ASSERT_TRUE(device);
  std::unique_ptr<plat::UsbPipe> out;
  ASSERT_EQ(device->OpenPipe(kAdapterOutEndpoint, out), plat::UsbResult::kOk);
  // A command frame without data: type 0xC0, length 2 with its low byte first, code 0x60. The
  // length leaves out two bytes of the frame, so 2 + 2 gives the four bytes sent.
  const std::uint8_t reset[] = {0xC0, 0x02, 0x00, 0x60};
  std::size_t written = 0;
  ASSERT_EQ(out->Write(reset, sizeof reset, written, 5000), plat::UsbResult::kOk);
  // Waiting for the loss comes first. The adapter is attached at the start, so a check for
  // IsAttached alone could pass before the reset had any effect.
  EXPECT_TRUE(Eventually([&] { return device->IsGone(); }));
  auto* adapter = dynamic_cast<UsbServedAdapter*>(server_->Find("qbx1"));
  ASSERT_NE(adapter, nullptr);
  EXPECT_EQ(adapter->Resets(), 1);
  EXPECT_TRUE(Eventually([&] { return adapter->IsAttached(); }));
  // The engine's count of frames by code outlives the reset, so the reset command itself can still
  // be seen afterwards.
  EXPECT_EQ(adapter->Engine().Count(0x60), 1);
}

// Serial adapters are served next to the USB one, listed by their port, and
// seen open while a PC has their port open; a detach pulls the cable, a
// silence leaves the cable in and the adapter dead on it.
TEST(SimProgramSerial, ServesPortsNextToTheUsbAdapter) {
  std::string error;
  auto options =
      ParseSimArguments({"--usb", "qbx0", "--serial", "COM3:rts", "--serial", "COM4:dsr"}, error);
  ASSERT_TRUE(options) << error;
  SimServer server(std::move(*options));
  ASSERT_TRUE(server.Start(error)) << error;
  // The USB adapter comes first, then the serial ones in the order of their arguments. The part
  // after the colon is not in the name.
  EXPECT_EQ(server.Execute("list"),
            "ok qbx0:usb:attached:closed COM3:serial:attached:closed "
            "COM4:serial:attached:closed");

  plat::SerialOpenFailure failure;
  auto port = plat::OpenSerialPort(3, &failure);
  ASSERT_TRUE(port) << plat::SerialOpenErrorName(failure.error);
  // The server notices the PC's open on its own time, so this is polled and not read once.
  EXPECT_TRUE(Eventually([&] { return server.Find("COM3")->IsOpen(); }));
  EXPECT_EQ(server.Execute("resets COM3"), "ok 0");
  EXPECT_EQ(server.Execute("frames COM4 0x20"), "ok 0");

  EXPECT_EQ(server.Execute("detach COM3"), "ok");
  // The PC still holds its port object here; pulling the cable alone makes the adapter count as
  // closed.
  EXPECT_TRUE(Eventually([&] { return !server.Find("COM3")->IsOpen(); }));
  EXPECT_NE(server.Execute("list").find("COM3:serial:detached:closed"), std::string::npos);
  EXPECT_EQ(server.Execute("attach COM3"), "ok");
  EXPECT_TRUE(server.Find("COM3")->IsAttached());

  // Silenced, the adapter keeps the cable but takes nothing in; attached
  // again, it hears the PC once more.
  port.reset();
  // The first port object was open when the cable was pulled, so the PC side starts afresh with a
  // new one.
  port = plat::OpenSerialPort(3, &failure);
  ASSERT_TRUE(port) << plat::SerialOpenErrorName(failure.error);
  EXPECT_TRUE(Eventually([&] { return server.Find("COM3")->IsOpen(); }));
  // Command 0x20 as a serial frame. Its last byte brings the sum to a multiple of 256: 0x80 + 0x02
  // + 0x00 + 0x20 = 0xA2, and 0xA2 + 0x5E = 0x100.
  const std::uint8_t check[] = {0x80, 0x02, 0x00, 0x20, 0x5E};
  std::size_t put = 0;
  EXPECT_EQ(server.Execute("silence COM3"), "ok");
  ASSERT_EQ(port->Write(check, sizeof check, put), plat::SerialIo::kOk);
  // A count that must stay at 0 cannot be polled for, so the frame gets a fixed time in which it
  // could have arrived.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(server.Execute("frames COM3 0x20"), "ok 0");
  EXPECT_TRUE(server.Find("COM3")->IsOpen());
  EXPECT_EQ(server.Execute("attach COM3"), "ok");
  ASSERT_EQ(port->Write(check, sizeof check, put), plat::SerialIo::kOk);
  // Two frames were written but the count must be 1: what was sent during the silence is lost, not
  // delivered late.
  EXPECT_TRUE(Eventually([&] { return server.Execute("frames COM3 0x20") == "ok 1"; }));

  // A DSR/DTR adapter told to miss one request leaves the PC's first DTR
  // request without CTS and answers the next one.
  EXPECT_EQ(server.Execute("ignore-dtr COM3"), "error the adapter takes no DTR requests");
  EXPECT_EQ(server.Execute("ignore-dtr qbx0 2"), "error the adapter takes no DTR requests");
  auto dsr = plat::OpenSerialPort(4, &failure);
  ASSERT_TRUE(dsr) << plat::SerialOpenErrorName(failure.error);
  EXPECT_TRUE(Eventually([&] { return server.Find("COM4")->IsOpen(); }));
  EXPECT_EQ(server.Execute("ignore-dtr COM4"), "ok");
  // Reads the lines afresh at each call, so it can be polled. It is true only if the read succeeds
  // and CTS is up.
  auto cts = [&] {
    plat::ModemLines lines;
    return dsr->GetModemLines(lines) && lines.cts;
  };
  ASSERT_TRUE(dsr->SetDtr(true));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(cts()) << "the request missed";
  // A request is DTR going up, so it has to drop before it can be raised again as a second one.
  ASSERT_TRUE(dsr->SetDtr(false));
  ASSERT_TRUE(dsr->SetDtr(true));
  EXPECT_TRUE(Eventually(cts)) << "the next one answered";
}

}  // namespace
}  // namespace qbx::sim
