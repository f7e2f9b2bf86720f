// linktest_console end to end: our VH121032 found through the INI files of
// the test's Windows directory, the simulator serving the adapter, and each
// verdict the simulator can produce, the refused claim and the LoopBox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"
#include "vendor_files.h"

namespace qbx::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The directory is a macro that has to come from the build, and only the file name is joined on,
// so a new vehicle script must lie in that same directory.
std::string Vehicle(const char* name) {
  return std::string(QBX_SIM_VEHICLES_DIR) + "/" + name;
}

struct ConsoleRun {
  // Stays at -1 until a program has run, so an unused record cannot pass for the exit codes 0, 1
  // or 2 the tests look for.
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs the console once with both outputs redirected into files, then returns the exit code and
// the two texts. The files have fixed names in the Windows directory and each run overwrites them,
// so two runs must not overlap.
ConsoleRun RunConsole(const std::string& vendor, const std::string& device,
                      const std::string& protocol) {
  const std::string windir = plat::WindowsDirectory();
  const std::string out = plat::JoinPath(windir, "console.out");
  const std::string err = plat::JoinPath(windir, "console.err");
  ConsoleRun run;
  // The shell only redirects: the console gets its arguments as given.
  run.exitCode =
      RunProgram({"/bin/sh", "-c", "exec \"$0\" \"$@\" >\"" + out + "\" 2>\"" + err + "\"",
                  OutputProgram("linktest_console"), "--vendor", vendor, "--device", device,
                  "--protocol", protocol},
                 60000);
  // The files are complete only once RunProgram has returned, so they are read after it and copied
  // into the result before another run replaces them.
  run.out = qbx::testing::ReadFile(out);
  run.err = qbx::testing::ReadFile(err);
  return run;
}

class LinkTestConsoleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("QBX_LIBRARY_PATH");  // the real libraries beside the test program
    // The fixture writes the INI files before the body of each test, so a test may replace them,
    // as the missing library case does.
    WriteVendorFiles();
  }
};

// One simulator without a vehicle serves the whole test, and the order counts: the silent bus
// needs the adapter attached, while everything after the detach runs without it.
TEST_F(LinkTestConsoleEndToEnd, SilentBusThenNoAdapter) {
  SimProcess sim({"--usb", "qbx0"});
  ASSERT_TRUE(sim.Started());

  ConsoleRun run = RunConsole("VH121032", "150", "J1939");
  // Connecting worked, yet the exit code is 1, because the data half of the test saw no messages.
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("VH121032.DLL: FileDescription      QBX RP1210 API library\n"));
  EXPECT_THAT(run.out, HasSubstr("[RP1210_ClientConnect (Device=150, Protocol=J1939, 0, 0, 0)] "
                                 "- Connect SUCCESS.\n"));
  EXPECT_THAT(run.out, HasSubstr("Claim of J1939 Address [249] successful.\n"));
  EXPECT_THAT(run.out, HasSubstr("[RP1210_Set_All_Filters_States_to_Pass] Returns SUCCESS.\n"));
  EXPECT_THAT(run.out, HasSubstr("RP1210_ReadMessage() FAILED.  Failure to see messages on "
                                 "databus!\n"));
  // The heading must be followed directly by the next row of equal signs, which shows that no
  // message line was printed between them.
  EXPECT_THAT(run.out, HasSubstr("==== RP1210 Data Message Window (Tests VDA to Vehicle "
                                 "Connection) [failed]\n==== "));
  EXPECT_THAT(run.out, HasSubstr("SUCCESS - Successful connect to Device# [150], DLL "
                                 "[VH121032.DLL], and Protocol [J1939]."));
  EXPECT_THAT(run.out, HasSubstr("There was a FAILURE seeing messages on the data bus."));

  // The adapter unplugged.
  ASSERT_THAT(sim.Command("detach qbx0"), HasSubstr("ok"));
  run = RunConsole("VH121032", "150", "J1939");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("- Connect FAILED.\n"));
  EXPECT_THAT(run.out, HasSubstr("FAILURE - Unable to connect to Device# [150], DLL "
                                 "[VH121032.DLL], and Protocol [J1939]."));
  // A failed connect ends the run before the read, so the line announcing the read must be
  // missing.
  EXPECT_THAT(run.out, Not(HasSubstr("Attempting read")));

  // Names that do not lead to a run.
  EXPECT_EQ(RunConsole("NOSUCH", "150", "J1939").exitCode, 2);
  // The adapter is still detached here, and a real connect attempt would end with 1 as above. The
  // 2 therefore shows that the names are refused before anything is connected.
  EXPECT_EQ(RunConsole("VH121032", "151", "J1939").exitCode, 2);
  EXPECT_EQ(RunConsole("VH121032", "150", "CAN").exitCode, 2);
  // The protocol is matched as the library matches it, letter case and all;
  // the refusal says what the device offers.
  run = RunConsole("VH121032", "150", "j1939");
  // The refusal happens before a connect, so it gives 2, and the message lists the spellings that
  // would have been accepted.
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_THAT(run.err, HasSubstr("offers no protocol [j1939]; it offers J1708, J1939 (letter "
                                 "case counts)."));

  // A vendor whose library is not there: the box goes to standard error.
  const std::string windir = plat::WindowsDirectory();
  // NOLIB must be both listed here and described by its own INI file. Otherwise the run would stop
  // at the vendor name, as with NOSUCH, and never try to load a library.
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\r\nAPIImplementations=VH121032,NOLIB\r\n");
  qbx::testing::WriteFile(plat::JoinPath(windir, "NOLIB.INI"), kDemoVendorIni);
  run = RunConsole("NOLIB", "150", "J1939");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr("Unable to load library [NOLIB.DLL], cannot run test"));
  // Without a library there is no verdict, so the discussion of results must not be printed
  // either.
  EXPECT_THAT(run.out, Not(HasSubstr("Test Results Discussion")));
}

// The passing case: the same command as on the silent bus, but with a vehicle that sends, gives
// exit code 0.
TEST_F(LinkTestConsoleEndToEnd, TrafficOfTheDemoTruck) {
  SimProcess sim({"--usb", "qbx0", "--vehicle", Vehicle("demo_truck.txt")});
  ASSERT_TRUE(sim.Started());
  const ConsoleRun run = RunConsole("VH121032", "150", "J1939");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_THAT(run.out, HasSubstr("Claim of J1939 Address [249] successful.\n"));
  // Here the heading is followed at once by a time stamp, so the first line of the data window is
  // a received message.
  EXPECT_THAT(run.out, HasSubstr("==== RP1210 Data Message Window (Tests VDA to Vehicle "
                                 "Connection) [passed]\nTS["));
  // The expected text stops before the number, since the count depends on how much traffic falls
  // into the reading time.
  EXPECT_THAT(run.out, HasSubstr("RP1210_ReadMessage() SUCCESS.  There were "));
  EXPECT_THAT(run.out, HasSubstr("These results indicate that the adapter is working perfectly."));
}

// A refused claim is only a warning: the run still goes on to read the bus. The exit code is left
// unchecked.
TEST_F(LinkTestConsoleEndToEnd, AnotherToolHoldsTheAddress) {
  SimProcess sim({"--usb", "qbx0", "--vehicle", Vehicle("linktest_claim_249.txt")});
  ASSERT_TRUE(sim.Started());
  const ConsoleRun run = RunConsole("VH121032", "150", "J1939");
  EXPECT_THAT(run.out, HasSubstr("Warning:  Cannot claim J1939 Address of [249]. Is there another "
                                 "PC on the data bus?\n"));
  EXPECT_THAT(run.out, HasSubstr("Attempting read of the [J1939] databus"));
}

TEST_F(LinkTestConsoleEndToEnd, LoopBoxOnJ1708) {
  SimProcess sim({"--usb", "qbx0", "--vehicle", Vehicle("linktest_loopbox.txt")});
  ASSERT_TRUE(sim.Started());
  const ConsoleRun run = RunConsole("VH121032", "150", "J1708");
  // Both lines are matched as one text, so the firmware version must come straight after the line
  // that starts the search.
  EXPECT_THAT(run.out, HasSubstr("Looking for Varnholt Group PLC LoopBox.\n"
                                 "VH PLC LoopBox Firmware Version = 1.02\n"));
  // Address claiming belongs to J1939, so a J1708 run must not mention it in either outcome.
  EXPECT_THAT(run.out, Not(HasSubstr("Claim")));
  // The box answered once and then kept quiet.
  EXPECT_THAT(run.out, HasSubstr("RP1210_ReadMessage() FAILED."));
  // The reply to the search does not count as bus traffic, so a box that then keeps quiet still
  // leaves the run failed.
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
}

}  // namespace
}  // namespace qbx::e2e
