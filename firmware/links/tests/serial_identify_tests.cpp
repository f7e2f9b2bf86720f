// The serial library's connection step against the simulator's serial adapter
// in-process, on a scaled clock: plain and framed identification, an adapter
// already in its loader (also one left at the loader's fast speed), the retry
// pattern, old and foreign adapters, the industrial kind, and downloads judged
// by the industrial adapter's identity.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qbx/firmware/download_engine.h"
#include "qbx/links/serial_link.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/message_box.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/sim/serial_adapter.h"
#include "qbx/testing/eventually.h"

namespace qbx::links {
namespace {

constexpr int kCom = 5;
// Twice real time: the simulated adapter's threads answer within the loader's
// time-outs even on a busy machine, where four times left a late answer 9.
constexpr int kClockFactor = 2;

void OnProgress(int) {}

// One row of the table below, filled by position, so a new member must go in at the same place in
// each row. A result of 0 is paired with an empty boxEnd, and the test picks its checks by boxEnd,
// not by result.
struct IdentifyCase {
  const char* name;
  sim::LineDiscipline discipline;
  std::string version;
  std::uint32_t openBaud;
  bool startInLoader;
  // Takes effect only together with startInLoader in the table: the test sends the speed command
  // to the adapter before the link under test opens.
  bool loaderAtFastRate;  // left at 115200 by a download that failed part-way
  bool industrial;
  int result;
  std::string boxEnd;  // the report's last words ("" when none)
  // The hardware number the engine holds afterwards. It is 0 for an adapter found in its loader,
  // although its version text says 4.10.0, and 5 for the industrial kind, whose identity does not
  // come from that text.
  int hwMajor;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const IdentifyCase& c, std::ostream* os) {
  *os << c.name;
}

// Shared by both suites here. It changes two process-wide things, the working directory and the
// message box presenter, and puts both back so that no test sees the state of the one before.
class SerialConnection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the directory changes; TearDown has no other way to find the way back.
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(plat::WindowsDirectory());  // ZP.log goes here
    presenter_ = std::make_shared<qbx::testing::ScriptedPresenter>(std::initializer_list<int>{},
                                                                   plat::kIdOk);
    // The fixture keeps its own reference, so a test can still ask the presenter which boxes were
    // shown after the code under test has returned.
    plat::SetMessageBoxPresenter(presenter_);
  }
  void TearDown() override {
    plat::SetMessageBoxPresenter(nullptr);
    std::filesystem::current_path(old_);
  }
  std::filesystem::path old_;
  std::shared_ptr<qbx::testing::ScriptedPresenter> presenter_;
};

class SerialIdentify : public SerialConnection,
                       public ::testing::WithParamInterface<IdentifyCase> {};

TEST_P(SerialIdentify, ReachesTheLoaderOrReportsWhyNot) {
  const IdentifyCase& c = GetParam();
  // The clock comes before everything that waits on it. Locals are destroyed in reverse, so the
  // adapter goes first, then the scope, and the clock last.
  plat::ScaledClock clock(kClockFactor);
  plat::ScopedClock scoped(clock);
  sim::SerialAdapterOptions o;
  o.discipline = c.discipline;
  o.comNumber = kCom;
  o.openBaud = c.openBaud;
  o.startInLoader = c.startInLoader;
  o.industrial = c.industrial;
  o.adapter.versionText = c.version;
  std::string error;
  auto adapter = sim::SerialAdapter::Create(o, &error);
  ASSERT_NE(adapter, nullptr) << error;
  // Strands the loader: a first link sends the speed command and is destroyed at the end of this
  // block. It must be gone before the real link opens, because a port can be held by one link at a
  // time.
  if (c.loaderAtFastRate) {
    SerialDownloadLink strand;
    ASSERT_EQ(strand.Open(kCom), 0);
    firmware::LoaderProtocol(strand).WriteText("=5\r");
    // The adapter handles the command on its own threads, so the test waits for the new rate.
    // Going on at once could let the link meet a loader still at the old speed.
    ASSERT_TRUE(qbx::testing::Eventually([&] { return adapter->Stats().baud == 115200; }));
  }

  SerialDownloadLink link;
  firmware::DownloadEngine engine(link);
  EXPECT_EQ(SerialInitialize(engine, link, kCom, OnProgress), c.result);
  // Checked for failures and successes alike: identification opens the port itself and gives it
  // back whatever the outcome.
  EXPECT_FALSE(link.IsOpen());
  EXPECT_FALSE(link.Framed()) << "the framed flag lives for the identification only";
  EXPECT_EQ(engine.Identity().hwMajor, c.hwMajor);
  const auto boxes = presenter_->Requests();
  // An empty boxEnd marks a success: no box at all, and the adapter left in its loader ready for a
  // download. Otherwise the last box must end with the text, and the adapter must be out of its
  // loader.
  if (c.boxEnd.empty()) {
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(adapter->Engine().InLoader());
  } else {
    ASSERT_FALSE(boxes.empty());
    EXPECT_TRUE(boxes.back().text.ends_with(c.boxEnd)) << boxes.back().text;
    EXPECT_FALSE(adapter->Engine().InLoader());
  }
  if (c.startInLoader) {
    int runs = 0;
    // Each comparison adds 1 or 0, so runs counts the start commands in the loader's log. Exactly
    // one is wanted: none would mean the loader was taken as found, two that the step was
    // repeated.
    for (const auto& line : adapter->Loader().CommandLog()) runs += line == "!\r";
    EXPECT_EQ(runs, 1) << "the loader is told to start the firmware; unstamped, it stays";
  }
}

// In the version text the first field is the maker and the third the hardware:
// "Varnholt,,3.5.0,..." gives hwMajor 3 and the report "HW 3.5", while "Marlow,,4.10.0,..." passes
// on hardware and fails on the maker. The expected box texts must match letter for letter,
// spelling included.
const IdentifyCase kIdentifyCases[] = {
    {"PlainAdapter", sim::LineDiscipline::kRtsCts, "Varnholt,,4.10.0,3.01.07,BUF8192", 0, false,
     false, false, 0, "", 4},
    {"FramedAdapter", sim::LineDiscipline::kDsrDtr, "Varnholt,,4.10.0,3.01.07,BUF8192", 0, false,
     false, false, 0, "", 4},
    {"FramedAdapterFixedAtFastRate", sim::LineDiscipline::kDsrDtr,
     "Varnholt,,4.10.0,3.01.07,BUF8192", 115200, false, false, false, 0, "", 4},
    {"AlreadyInItsLoader", sim::LineDiscipline::kRtsCts, "Varnholt,,4.10.0,3.01.07,BUF8192", 0,
     true, false, false, 0, "", 0},
    {"LoaderLeftAtFastRate", sim::LineDiscipline::kRtsCts, "Varnholt,,4.10.0,3.01.07,BUF8192", 0,
     true, true, false, 0, "", 0},
    {"OldHardware", sim::LineDiscipline::kDsrDtr, "Varnholt,,3.5.0,3.01.07,BUF8192", 0, false,
     false, false, 6, "Old serial adapter attached (HW 3.5)\n", 3},
    {"ForeignMaker", sim::LineDiscipline::kRtsCts, "Marlow,,4.10.0,3.01.07,BUF8192", 0, false,
     false, false, 6, "Invaid Manufacture (Marlow)", 4},
    {"ByTheRetryPattern", sim::LineDiscipline::kDsrDtr, "Flint,,4.10.0,3.01.07,BUF8192", 0, false,
     false, false, 6, "Invaid Manufacture (Flint)", 4},
    {"Industrial", sim::LineDiscipline::kRtsCts, "Varnholt,,4.10.0,3.01.07,BUF8192", 115200, false,
     false, true, 0, "", 5},
};
// The case name becomes the last part of the test name, so names must be unique in the table and
// hold only letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Adapters, SerialIdentify, ::testing::ValuesIn(kIdentifyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One S2 record per 32 bytes of `bytes` at `address`.
std::string SRecords(std::uint32_t address, const std::string& bytes) {
  std::string out;
  // Large enough for the longest piece written, two hex digits, a newline and the terminating
  // zero.
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); i += 32) {
    // The last record carries what is left. An identity of 41 characters plus its zero byte makes
    // 42 bytes: 32 at 0x8000 and 10 at 0x8020.
    const std::size_t n = std::min<std::size_t>(32, bytes.size() - i);
    const auto at = static_cast<std::uint32_t>(address + i);
    // The count byte covers the three address bytes, the data and the checksum, hence n + 4: 0x24
    // for a full record of 32.
    std::vector<unsigned> fields{static_cast<unsigned>(n + 4), at >> 16 & 0xFF, at >> 8 & 0xFF,
                                 at & 0xFF};
    // The cast to unsigned char stops a byte above 0x7F from being sign-extended, which would
    // print as eight digits instead of two.
    for (std::size_t k = 0; k < n; ++k) fields.push_back(static_cast<unsigned char>(bytes[i + k]));
    unsigned sum = 0;
    out += "S2";
    for (const unsigned f : fields) {
      sum += f;
      std::snprintf(buf, sizeof buf, "%02X", f);
      out += buf;
    }
    // The checksum is the complement of the low byte of the sum over count, address and data. One
    // zero byte at 0x8000 gives 05+00+80+00+00 = 85, so 7A, and the record S205008000007A.
    std::snprintf(buf, sizeof buf, "%02X\n", ~sum & 0xFF);
    out += buf;
  }
  return out;
}

struct IndustrialCase {
  const char* name;
  const char* fileIdentity;
  int result;
  // The number in the last line of ZP.log. It is separate from result: a successful download
  // returns 0 and still logs 145.
  int code;
  bool erased;
};

void PrintTo(const IndustrialCase& c, std::ostream* os) {
  *os << c.name;
}

class IndustrialDownload : public SerialConnection,
                           public ::testing::WithParamInterface<IndustrialCase> {};

// The industrial adapter tells its identity in text ("HW 5.00", "FW1.23"):
// the maker check, the hardware and the version rule (Firmware=1) judge a
// file against it as against any adapter that answered, and no one is asked.
TEST_P(IndustrialDownload, IsJudgedByTheIdentityItTold) {
  const IndustrialCase& c = GetParam();
  plat::ScaledClock clock(kClockFactor);
  plat::ScopedClock scoped(clock);
  sim::SerialAdapterOptions o;
  o.comNumber = kCom;
  o.openBaud = 115200;
  o.industrial = true;
  // The firmware number here differs on purpose from the 1.23 expected below, so the test would
  // notice an identity taken from this text.
  o.adapter.versionText = "Varnholt,,5.0.0,3.02.04,BUF32768";
  std::string error;
  auto adapter = sim::SerialAdapter::Create(o, &error);
  ASSERT_NE(adapter, nullptr) << error;
  const std::filesystem::path dir = plat::WindowsDirectory();
  std::filesystem::create_directory(dir / "program");
  // The folder must exist first, since ofstream creates none. The stream is a temporary, closed
  // and flushed at the end of the statement, so the file is complete before the engine reads it.
  std::ofstream(dir / "program" / "Flash3.ini") << "[ApplicationSetup]\nFirmware=1\n";
  // Adding the character '\0' really appends a zero byte to end the identity; adding the literal
  // "\0" would append nothing.
  std::ofstream(dir / "fw.s19") << SRecords(0x8000, std::string(c.fileIdentity) + '\0');

  SerialDownloadLink link;
  firmware::DownloadEngine engine(link);
  engine.SetSettingsFolder(dir / "program");
  ASSERT_EQ(SerialInitialize(engine, link, kCom, OnProgress), 0);
  const firmware::AdapterIdentity& id = engine.Identity();
  EXPECT_EQ(id.text, "Varnholt Industrial QBX");
  EXPECT_EQ(std::vector<int>({id.hwMajor, id.hwMinor, id.fwMajor, id.fwMinor}),
            std::vector<int>({5, 0, 1, 23}));

  // Uses the identity the engine kept from SerialInitialize, so the two calls must share one
  // engine and come in this order.
  EXPECT_EQ(engine.BeginDownload((dir / "fw.s19").c_str(), "tag"), c.result);
  std::ifstream logFile(dir / "ZP.log");
  const std::string log((std::istreambuf_iterator<char>(logFile)), {});
  EXPECT_TRUE(log.ends_with("ErrorNumber " + std::to_string(c.code) + "\n")) << log;
  const auto boxes = presenter_->Requests();
  ASSERT_EQ(boxes.size(), 1u) << "the result box only, no question";
  int erases = 0;
  // Counts the erase commands the loader received. A refused file must leave the count at zero, so
  // the old firmware is still there.
  for (const auto& line : adapter->Loader().CommandLog()) erases += line == "*b\r";
  EXPECT_EQ(erases > 0, c.erased);
}

// The adapter told HW 5.00 and FW 1.23. 1.20 is older and refused, 1.30 is newer and loaded, and
// the third file is refused for its hardware although its firmware is newer.
const IndustrialCase kIndustrialCases[] = {
    {"OlderFile", "Varnholt Industrial QBX,HW 5.00,FW 1.20.0", 12, 110, false},
    {"NewerFile", "Varnholt Industrial QBX,HW 5.00,FW 1.30.0", 0, 145, true},
    {"OtherHardware", "Varnholt Industrial QBX,HW 6.00,FW 1.30.0", 6, 120, false},
};
INSTANTIATE_TEST_SUITE_P(Files, IndustrialDownload, ::testing::ValuesIn(kIndustrialCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qbx::links
