// Recording and playback against the real stack (VH121032 -> QBXMRP32 ->
// QBXURP2K loaded by name) and qbxsim as its own process: a few seconds of the
// demo truck recorded, then played back onto a bus of recorders only, then
// played back without an adapter.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "qbx/diagnostics/app/connect_logic.h"
#include "qbx/diagnostics/playback/playback_controller.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/rp1210client/recording.h"
#include "qbx/testing/eventually.h"
#include "qbx/testing/temp_dir.h"
#include "sim_process.h"
#include "vendor_files.h"

namespace qbx::e2e {
namespace {

using diagnostics::PlaybackController;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kVendorEntry = "VH121032 - QBX Rigel/Sirius USB";
constexpr const char* kDeviceEntry = "150, QBX Sirius USB, USB";


std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string WriteWindowsDirectory(const std::string& name, const std::string& vehicleText) {
  qbx::e2e::WriteVendorFiles();
  const std::string vehicle = plat::JoinPath(plat::WindowsDirectory(), name);
  qbx::testing::WriteFile(vehicle, vehicleText);
  return vehicle;
}

// The conditions ask the simulator or read models: a poll of 50 ms is enough.
template <typename Done>
bool WaitFor(Done done, int seconds) {
  return qbx::testing::Eventually(done, std::chrono::seconds(seconds),
                                  std::chrono::milliseconds(50));
}

// The program without its windows, recording and playback included.
class Program {
 public:
  Program() {
    devNull_ = std::fopen("/dev/null", "w");
    ctx.out = devNull_;
    ctx.client.SetProgramTitle(diagnostics::kProgramTitle);
    page.Start(Path("VHD.INI"));
    files.playback.runConfigDialog = [] { return true; };
    files.playback.exitProcess = [](int code) { FAIL() << "exit " << code; };
  }
  ~Program() {
    files.playback.Stop();
    page.Shutdown();
    std::fclose(devNull_);
  }
  static std::string Path(const char* name) {
    return plat::JoinPath(plat::WindowsDirectory(), name);
  }

  diagnostics::DiagnosticsContext ctx;
  diagnostics::WorkerSet workers{ctx.stop};
  diagnostics::ConnectPageLogic page{ctx, workers};
  std::atomic<bool> playbackFlag{false};
  diagnostics::DataFiles files{ctx,
                               workers,
                               page,
                               playbackFlag,
                               Path("VHD.INI"),
                               Path("datalog.txt"),
                               Path("datalog.txt"),
                               Path("parameterlog.csv")};

 private:
  std::FILE* devNull_;
};

struct BusLine {
  unsigned network = 0;
  std::uint32_t id = 0;
  std::string data;  // hexadecimal, as the simulator lists it
  bool operator==(const BusLine&) const = default;
};

void PrintTo(const BusLine& line, std::ostream* os) {
  *os << "net=" << line.network << " id=" << std::hex << line.id << std::dec
      << " data=" << line.data;
}

std::string Hex(const Bytes& bytes, std::size_t from) {
  std::string text;
  char digits[3];
  for (std::size_t i = from; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

std::vector<BusLine> ReadSentList(const std::string& path) {
  std::vector<BusLine> lines;
  std::istringstream in(ReadText(path));
  for (std::string line; std::getline(in, line);) {
    BusLine bus;
    char data[8192] = {};
    if (std::sscanf(line.c_str(), "net=%u id=0x%x data=%8191s", &bus.network, &bus.id, data) >= 2) {
      bus.data = data;
      for (char& c : bus.data) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      lines.push_back(bus);
    }
  }
  return lines;
}

TEST(PlaybackEndToEnd, ARecordingPlaysOntoTheBusWithoutSkippedControllersAndIntoThePages) {
  ::unsetenv("QBX_LIBRARY_PATH");
  auto boxes = std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope(boxes);
  const std::string recordingPath = Program::Path("datalog.txt");

  // A few seconds of the demo truck, ended before the first request cycle.
  {
    const std::string truck =
        WriteWindowsDirectory("truck.txt", ReadText(QBX_SIM_VEHICLES_DIR "/demo_truck.txt"));
    SimProcess sim({"--usb", "qbx0", "--vehicle", truck});
    ASSERT_TRUE(sim.Started());
    Program program;
    ASSERT_TRUE(program.files.recording.Start());
    program.page.OnConnectButton(kVendorEntry, kDeviceEntry);
    ASSERT_TRUE(program.page.Connected()) << program.ctx.statusLog->Text();
    std::this_thread::sleep_for(std::chrono::milliseconds(3500));
    program.page.OnConnectButton(kVendorEntry, kDeviceEntry);
    EXPECT_FALSE(program.files.recording.IsOn());
  }
  const rp1210client::Recording recording = rp1210client::ParseRecording(ReadText(recordingPath));
  EXPECT_TRUE(recording.skipped.empty());

  // What the adapter must send: the records in each protocol's order, less
  // transmission (source 3) and MID 130; DM1 of the engine by BAM.
  std::vector<BusLine> expectJ1939;
  std::vector<BusLine> expectJ1708;
  std::string engineDm1;
  for (const auto& r : recording.messages) {
    const Bytes& m = r.message;
    if (r.kind == rp1210client::RecordKind::kJ1708) {
      // J1708 has no identifier: the MID leads the data.
      if (m[4] != 130) expectJ1708.push_back({1, 0, Hex(m, 4)});
      continue;
    }
    const std::uint32_t pgn = m[4] | (m[5] << 8) | (m[6] << 16);
    const std::uint8_t source = m[8];
    // Transport frames that reached the recording as they were (a session the
    // adapter did not take up) cannot be told from the adapter's own BAM frames
    // on the bus; the sent list leaves those out too.
    const std::uint32_t pf = (pgn >> 8) & 0xFF;
    if (source == 3 || pf == 0xEC || pf == 0xEB) continue;
    if (m.size() - 10 > 8) {
      if (pgn == 65226 && source == 0) engineDm1 = Hex(m, 10);
      continue;
    }
    std::uint32_t id = (std::uint32_t{m[7] & 7u} << 26) | (pgn << 8) | source;
    if (pf < 240) id |= std::uint32_t{m[9]} << 8;
    expectJ1939.push_back({3, id, Hex(m, 10)});
  }
  ASSERT_GT(expectJ1939.size(), 50u);
  ASSERT_GT(expectJ1708.size(), 3u);
  ASSERT_FALSE(engineDm1.empty());

  // Played back onto a bus of recorders only.
  {
    const std::string recorders = WriteWindowsDirectory(
        "recorders.txt", "recorder 3 history=100000\nrecorder 1 history=100000\n");
    SimProcess sim({"--usb", "qbx0", "--vehicle", recorders});
    ASSERT_TRUE(sim.Started());
    Program program;
    ASSERT_TRUE(program.files.settings.Save("130", "3", "1.0"));
    ASSERT_EQ(program.files.playback.Start(kVendorEntry, kDeviceEntry),
              PlaybackController::Outcome::kStarted)
        << program.ctx.statusLog->Text();
    EXPECT_TRUE(program.playbackFlag.load());
    const std::string sentPath = Program::Path("sent.txt");
    std::vector<BusLine> j1939;
    std::vector<BusLine> j1708;
    auto collect = [&] {
      j1939.clear();
      j1708.clear();
      if (sim.Count("recorded qbx0 sent file=" + sentPath) < 0) return false;
      for (const BusLine& line : ReadSentList(sentPath)) {
        if (line.network == 1) {
          j1708.push_back(line);
          continue;
        }
        const unsigned pf = (line.id >> 16) & 0xFF;
        // Not the transport frames of the BAM and not the program's claim.
        if (pf == 0xEC || pf == 0xEB || pf == 0xEE) continue;
        j1939.push_back(line);
      }
      return j1939.size() >= expectJ1939.size() && j1708.size() >= expectJ1708.size();
    };
    ASSERT_TRUE(WaitFor(collect, 30)) << j1939.size() << " " << j1708.size();
    program.files.playback.Stop();
    EXPECT_FALSE(program.playbackFlag.load());
    j1939.resize(expectJ1939.size());
    j1708.resize(expectJ1708.size());
    EXPECT_EQ(j1939, expectJ1939);
    EXPECT_EQ(j1708, expectJ1708);
    const std::string whole = sim.Command("reassembled qbx0 65226");
    EXPECT_GE(sim.Count("reassembled qbx0 65226"), 1) << whole;
    EXPECT_NE(whole.find("kind=bam dest=255 data=" + engineDm1), std::string::npos)
        << whole << " / " << engineDm1;
  }

  // Without an adapter: the pages fill through the local decode, and an empty
  // file later leaves the program with what it collected.
  {
    Program program;
    ASSERT_TRUE(program.files.settings.Save("", "", "0"));
    ASSERT_EQ(program.files.playback.Start(kVendorEntry, kDeviceEntry),
              PlaybackController::Outcome::kStarted);
    EXPECT_EQ(program.ctx.j1939Client.load(), diagnostics::kNoClient);
    ASSERT_TRUE(WaitFor([&] { return !program.ctx.j1939FaultGrid->Text(1, 3).empty(); }, 10));
    EXPECT_FALSE(program.ctx.truck.Cell(diagnostics::TruckGrid::Dynamic, 1, 1).empty());
    program.files.playback.Stop();

    qbx::testing::WriteFile(Program::Path("empty.txt"), "");
    program.files.playback.SetFileName(Program::Path("empty.txt"));
    EXPECT_EQ(program.files.playback.Start(kVendorEntry, kDeviceEntry),
              PlaybackController::Outcome::kFileProblem);
    EXPECT_FALSE(program.ctx.j1939FaultGrid->Text(1, 3).empty());
    EXPECT_FALSE(program.ctx.store.Snapshot().j1939Faults.empty());
  }
}

}  // namespace
}  // namespace qbx::e2e
