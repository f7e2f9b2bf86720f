// Whole downloads: InitializeCommunication and BeginDownload against the
// simulated adapter with both programs, on a scaled clock.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "download_bench.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::firmware::testing {
namespace {

using plat::kIdNo;
using plat::kIdYes;

constexpr int kUnavailable = plat::kMessageBoxUnavailable;

// These are the same 240 bytes that the srec_cat rows generate with -repeat-data 0x12 0x34 over
// 0x8000 to 0x80F0 (end not included): 0x12 at even addresses, 0x34 at odd ones. Change one and
// the other must follow, since the expected flash is built from this function or from srec_cat's
// file, depending on the row.
std::vector<std::uint8_t> DataPattern() {  // 0x8000..0x80EF: one 240-byte block
  std::vector<std::uint8_t> d;
  for (int i = 0; i < 0xF0; ++i) d.push_back(i % 2 ? 0x34 : 0x12);
  return d;
}

// A std::string does not count its terminator in size(), so it is added by hand. In the flash the
// NUL is a programmed 0x00 that differs from the erased 0xFF, so the comparisons cover it as well.
std::vector<std::uint8_t> WithNul(const std::string& s) {
  auto b = Bytes(s);
  b.push_back(0);
  return b;
}

// A firmware file: the data pattern at 0x8000 and the identity (with its NUL)
// at `idAddress`, written by the tests' own writer.
std::string FirmwareFile(const std::string& identity, std::uint32_t idAddress = 0x20000) {
  return WriteSRecords({{0x8000, DataPattern()}, {idAddress, WithNul(identity)}});
}

// The rows below fill this struct by position, so a new field belongs at the end or every row has
// to be changed. checksumLayout is the expected layout for the hardware in adapterVersion, stated
// by the row and not worked out: false for the 4.10 rows, true for the 5.0 ones.
struct FullCase {
  const char* name;
  bool srecCat;
  std::string adapterVersion;
  std::string identity;
  StatusRule rule;
  bool framePerRead;
  const char* firmwareSetting;
  std::vector<int> answers;
  bool checksumLayout;
};

// googletest finds this by argument-dependent lookup and prints the row's name in failures instead
// of a byte dump of the struct. It has to stay in the same namespace as FullCase to be found.
void PrintTo(const FullCase& c, std::ostream* os) {
  *os << c.name;
}

class FullDownload : public ::testing::TestWithParam<FullCase> {};

TEST_P(FullDownload, ProgramsTheFlashStampsItAndStartsTheNewFirmware) {
  const FullCase& c = GetParam();
  BenchOptions o;
  o.version = c.adapterVersion;
  o.rule = c.rule;
  o.framePerRead = c.framePerRead;
  o.firmwareSetting = c.firmwareSetting;
  o.answers = c.answers;
  Bench bench(o);
  const std::string dir = bench.dir_.Path();
  // The 240-byte layout stamps at 0x7FF00, near the top of the flash. The checksum layout stamps
  // at 0x3DE00, and there the stamp's address is also the end of what is taken from the file.
  const std::uint32_t stampAt = c.checksumLayout ? 0x3DE00 : 0x7FF00;
  const std::uint32_t reach = c.checksumLayout ? 0x3DE00 : 0x7FF10;
  if (c.srecCat) {
    // The NUL is appended as a string of one counted character; a "\0" literal would be read as an
    // empty C string and add nothing.
    qbx::testing::WriteFile(dir + "/id.bin", c.identity + std::string(1, '\0'));
    ASSERT_TRUE(
        SrecCat(dir,
                "id.bin -binary -offset 0x20000 -generate 0x8000 0x80F0 -repeat-data 0x12 0x34 "
                "-o fw.s19 -motorola -address-length=3 -execution-start-address=0x8000"));
  } else {
    bench.File("fw.s19", FirmwareFile(c.identity));
  }

  // Init does more than open the link: it reads the identity from the running firmware and then
  // moves the adapter into its loader. Begin relies on both, which is why they are checked between
  // the two calls.
  ASSERT_EQ(bench.Init(), 0);
  EXPECT_EQ(bench.engine_.Identity(), ParseAdapterIdentity(c.adapterVersion));
  EXPECT_TRUE(bench.adapter_.InLoader());
  ASSERT_EQ(bench.Begin(dir + "/fw.s19"), 0);

  // Progress: the connection's steps, then one value per step of the image
  // pass, 100 last.
  std::vector<int> expected = {5, 10, 15, 20, 25, 30, 35, 40, 45, 50};
  // 50 is expected twice, as the last connection step and as the first step of the image pass.
  // That makes 10 + 50 + 1 = 61 values in all.
  for (int v = 50; v <= 99; ++v) expected.push_back(v);
  expected.push_back(100);
  EXPECT_EQ(TakeProgress(), expected);

  // Two blocks (the data's and the identity's), the stamp (a 512-byte block
  // too in checksum mode), and the firmware started by the first "!\r"; the
  // reporter's "!\r" goes out on the closed link.
  const char* block = c.checksumLayout ? ":100" : ":78";
  // The hex number after the colon is half the block's byte count: 0x78 is 120 for 240 bytes,
  // 0x100 is 256 for 512 bytes. The short stamp of the 240-byte layout does not begin with ":78",
  // so two writes are counted there and three in the checksum layout.
  int dataWrites = 0;
  for (const auto& cmd : bench.adapter_.Loader().CommandLog()) dataWrites += cmd.starts_with(block);
  EXPECT_EQ(dataWrites, c.checksumLayout ? 3 : 2);
  EXPECT_EQ(bench.LoaderCommands("*b\r"), 1);
  EXPECT_EQ(bench.LinkWrites("!\r", false), 2);
  EXPECT_EQ(bench.LinkWrites("!\r", true), 1);
  EXPECT_FALSE(bench.adapter_.InLoader());
  // The identity in the file ends in a comma and the adapter's version text carries its buffer
  // size after one, so the trailing comma is dropped before joining. "Varnholt,,4.10,3.02.04," and
  // the adapter's ",BUF8192" give "Varnholt,,4.10,3.02.04,BUF8192".
  std::string newVersion = c.identity;
  while (newVersion.back() == ',') newVersion.pop_back();
  EXPECT_EQ(bench.adapter_.VersionText(),
            newVersion + c.adapterVersion.substr(c.adapterVersion.find(",BUF")));

  // The last box is the result box. The serial rows have a reflash question in front of it, so the
  // number of boxes is not fixed here.
  const auto boxes = bench.presenter_->Requests();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, "Write Flash Successful\n Power Cycle Device\n");
  EXPECT_EQ(boxes.back().caption, "Write Flash");
  EXPECT_EQ(boxes.back().type, plat::kMbOk);
  EXPECT_EQ(bench.Log(),
            "Date: 07/04/10 Time: 09:08:07\nWrite Flash Successful\n Power Cycle "
            "Device\nErrorNumber 145\n");

  // The flash from 0x8000 up: the file's bytes the layout programs, the stamp
  // over them, 0xFF elsewhere.
  const std::string stampText = "fw.s19 7,4,2010";
  // The text is the file name and the bench's fixed date, 15 characters, so the plain record takes
  // 18 bytes from 0x7FF00. In checksum mode the record is always a full 512-byte block, 0x3DE00 to
  // 0x3DFFF.
  const auto stamp = MakeStampRecord(stampText, c.checksumLayout ? 512 : stampText.size() + 3);
  std::vector<std::uint8_t> want;
  if (c.srecCat) {
    qbx::testing::WriteFile(dir + "/stamp.bin", std::string(stamp.begin(), stamp.end()));
    char args[512];
    // In srec_cat a filter works on the input just before it. The parentheses, quoted for the
    // shell, group the cropped file and the stamp so that the 0xFF fill runs around both; without
    // them it would apply to the stamp alone.
    std::snprintf(
        args, sizeof args,
        "'(' fw.s19 -crop 0x8000 0x%X stamp.bin -binary -offset 0x%X ')' -fill 0xFF 0x8000 0x80000 "
        "-o exp.bin -binary",
        c.checksumLayout ? 0x3DE00u : 0x7FF10u, stampAt);
    ASSERT_TRUE(SrecCat(dir, args));
    const std::string exp = qbx::testing::ReadFile(dir + "/exp.bin");
    want.assign(exp.begin(), exp.end());
    // A binary output that begins at address 0 has 0x8000 bytes in front of the range under test.
    // They are cut off so that want[0] stands for address 0x8000; output that already starts there
    // is left as it is, and the size check below catches anything else.
    if (want.size() == sim::kLoaderFlashSize) want.erase(want.begin(), want.begin() + 0x8000);
  } else {
    // The same image is built by hand: an erased flash, then the data, the identity and last the
    // stamp, so that the stamp wins wherever it would overlap the file's bytes.
    std::vector<std::uint8_t> full(sim::kLoaderFlashSize, 0xFF);
    const auto data = DataPattern();
    std::copy(data.begin(), data.end(), full.begin() + 0x8000);
    const auto id = WithNul(c.identity);
    std::copy(id.begin(), id.end(), full.begin() + 0x20000);
    std::copy(stamp.begin(), stamp.end(), full.begin() + stampAt);
    (void)reach;
    want.assign(full.begin() + 0x8000, full.end());
  }
  // The flash below 0x8000 takes no part in the comparison.
  const auto flash = bench.adapter_.Loader().Flash();
  ASSERT_EQ(want.size(), flash.size() - 0x8000);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), flash.begin() + 0x8000));
}

// Both layouts run once with the tests' own writer and once with srec_cat, and framePerRead is
// swapped between the two, so each link kind is seen with and without it. The serial rows have no
// Flash3.ini, which makes the engine ask before reflashing, hence their one kIdYes; the USB rows
// set Firmware=1 and are not asked.
const FullCase kFullCases[] = {
    {"Usb240",
     false,
     "Varnholt,,4.10.0,3.01.07,BUF8192",
     "Varnholt,,4.10,3.02.04,",
     StatusRule::kUsb,
     false,
     "1",
     {},
     false},
    {"Serial512",
     false,
     "Varnholt,,5.0.0,3.02.04,BUF32768",
     "Varnholt,,5.0,3.10.0,",
     StatusRule::kSerial,
     true,
     nullptr,
     {kIdYes},
     true},
    {"SrecCatUsb240",
     true,
     "Varnholt,,4.10.0,3.01.07,BUF8192",
     "Varnholt,,4.10,3.02.04,",
     StatusRule::kUsb,
     true,
     "1",
     {},
     false},
    {"SrecCatSerial512",
     true,
     "Varnholt,,5.0.0,3.02.04,BUF32768",
     "Varnholt,,5.0,3.10.0,",
     StatusRule::kSerial,
     false,
     nullptr,
     {kIdYes},
     true},
};
INSTANTIATE_TEST_SUITE_P(Layouts, FullDownload, ::testing::ValuesIn(kFullCases),
                         [](const auto& info) { return std::string(info.param.name); });

// This adapter's firmware 3.01.07 is older than the 3.02.04 in kGood and the hardware is 4.10 in
// both, so a row that changes neither passes the hardware and version checks. With 3.02.04 in the
// unit the result would be 13, with 3.03.00 it would be 12.
const std::string kV410 = "Varnholt,,4.10.0,3.01.07,BUF8192";
const std::string kGood = FirmwareFile("Varnholt,,4.10,3.02.04,");

// One outcome per row: its result, box, ZP.log and whether the flash was erased.
// A row names only what differs from a 4.10 USB adapter given a good file.
struct Outcome {
  // The rows name their fields, and C++20 wants such initializers in declaration order, so moving
  // a field here breaks the rows that use it together with its neighbours.
  const char* name;
  std::string adapterVersion = kV410;
  // An adapter that is already in its loader has no firmware running to tell its identity. The
  // engine then has to go by the loader's version and by asking the user, which is how the rows
  // reach the hardware questions and codes 85, 90 and 105.
  bool startInLoader = false;
  std::string file = kGood;  // S-record text; "" for a missing file
  std::vector<int> answers = {};
  bool presenter = true;
  const char* firmwareSetting = "1";
  std::vector<sim::LoaderFaultRule> faults = {};
  std::optional<std::uint32_t> stuckBit = {};
  bool eraseSilent = false;
  std::int16_t port = 0;
  // What Init alone returns. When it is not 0 the test never calls Begin, and Init's value is
  // compared with result too.
  int initResult = 0;
  // result and code have no default of their own, so a row that leaves one out expects 0. Name
  // both in each row; a code left at 0 would look for "ErrorNumber 0" in the log.
  int result;
  int code;
  std::string boxText;  // "" with result 11: no box
  std::vector<std::string> questions = {};
  bool erased = false;
};

void PrintTo(const Outcome& c, std::ostream* os) {
  *os << c.name;
}

class Outcomes : public ::testing::TestWithParam<Outcome> {};

TEST_P(Outcomes, ReportedWithBoxLogAndLoaderExit) {
  const Outcome& c = GetParam();
  BenchOptions o;
  o.version = c.adapterVersion;
  o.startInLoader = c.startInLoader;
  o.answers = c.answers;
  o.presenter = c.presenter;
  o.firmwareSetting = c.firmwareSetting;
  o.loader.faults = c.faults;
  o.loader.stuckBitAddress = c.stuckBit;
  o.loader.eraseNeverAcknowledged = c.eraseSilent;
  o.port = c.port;
  Bench bench(o);
  // An unopenable port cannot be told through BenchOptions, so it is set on the link after the
  // bench is built and before Init tries to open it.
  if (c.result == kResultNoPort) bench.link_.SetOpenable(false);
  const std::string path =
      c.file.empty() ? bench.dir_ / "missing.s19" : bench.File("fw.s19", c.file);

  const int init = bench.Init();
  EXPECT_EQ(init, c.initResult);
  const int result = init == 0 ? bench.Begin(path) : init;
  // An unopened port is the one case where the value returned and the result reported differ: Init
  // returns 1, while the box and the log carry the text and code 25 of result 2.
  EXPECT_EQ(result, c.result == kResultNoPort ? 1 : c.result);

  const auto boxes = bench.presenter_->Requests();
  std::vector<std::string> questions;
  for (const auto& b : boxes) {
    // The type is masked because it can carry other flags beside the set of buttons. Yes/No boxes
    // are the questions; their texts are collected in the order shown, so a row's list checks the
    // order as well.
    if ((b.type & plat::kMbTypeMask) == plat::kMbYesNo) questions.push_back(b.text);
  }
  EXPECT_EQ(questions, c.questions);
  // With presenter false the scripted presenter is never installed and records nothing, so the box
  // checks are left out. The result text is still looked for in ZP.log further down.
  if (c.presenter) {
    if (c.boxText.empty()) {
      EXPECT_EQ(boxes.size(), questions.size()) << "no result box for 11";
    } else {
      ASSERT_FALSE(boxes.empty());
      EXPECT_EQ(boxes.back().text, c.boxText);
      EXPECT_EQ(boxes.back().caption, c.result == 0 ? "Write Flash" : "Write Flash Error");
    }
  }
  const std::string log = bench.Log();
  // The date is the bench's fixed local time. The middle of the log is searched and not compared
  // whole, because the engine may add lines of detail between the result text and the error
  // number.
  EXPECT_TRUE(log.starts_with("Date: 07/04/10 Time: 09:08:07\n")) << log;
  EXPECT_TRUE(log.ends_with("ErrorNumber " + std::to_string(c.code) + "\n")) << log;
  if (!c.boxText.empty()) {
    EXPECT_NE(log.find(c.boxText), std::string::npos) << log;
  }
  // erased means that the loader was sent the erase command, not that the erase worked:
  // EraseUnacknowledged expects true although no acknowledgement came. For the refusals it is the
  // proof that the old firmware was left alone.
  EXPECT_EQ(bench.LoaderCommands("*b\r") > 0, c.erased);
  // Every outcome of a download sends the loader "!\r"; the connection's
  // failures do not.
  if (init == 0) {
    EXPECT_GE(bench.LinkWrites("!\r", false), 1);
  }
  EXPECT_FALSE(bench.link_.IsOpen());
}

const std::string kIncorrect = "Download Aborted - Power Cycle Device\nError: Incorrect Device\n";
const std::string kUnknown = "Unknown Error Occurred - Power Cycle Device\n";
const std::string kHwQ = "Is this a QBX Rigel?\n";
const std::string kIndustrialQ =
    "Do you want to turn this normal QBX\n into an QBX /I (aka Industrial QBX)?\n";
const std::string kDualQ = "Do you want to turn this SINGLE CAN QBX into a DUAL CAN QBX?\n";
const std::string kReflashQ = "Do you wish to continue reflashing?\n3.01.7 to 3.02.4\n";
const std::string kOk = "Write Flash Successful\n Power Cycle Device\n";

// Several rows depend on where their addresses fall. The identity at 0x3DE80 lies inside the
// 512-byte stamp block at 0x3DE00, and that download is refused with code 140 before the erase.
// The 24 identity bytes at 0x7FFF5 would end at 0x8000D, past the end of the image at 0x80000, so
// the row gives 120 like a file without an identity. A stuck bit at 0x8001 hits the data pattern
// and gives 135; at 0x7FF00 it hits the stamp and gives 143.
std::vector<Outcome> OutcomeTable() {
  // These rules drop the loader's answers to '?' and differ in how many get through first. With
  // one answered, Init succeeds and Begin finds no loader (result 1, code 35); with none, Init
  // itself fails with 9. The -1 means without end: the row that has 6 in its place loses the first
  // answers and then completes.
  const sim::LoaderFaultRule loaderGoneAfter1{'?', sim::LoaderFault::kDrop, 1, -1, 0};
  const sim::LoaderFaultRule loaderGone{'?', sim::LoaderFault::kDrop, 0, -1, 0};
  // Three answers get through, enough for the loader to be found at the connection and again at
  // the download. What fails is the later question for its version, hence code 85 instead of 30 or
  // 35.
  const sim::LoaderFaultRule versionUntold{'?', sim::LoaderFault::kDrop, 3, -1, 0};
  std::vector<Outcome> t = {
      {.name = "Success", .result = 0, .code = 145, .boxText = kOk, .erased = true},
      {.name = "NoPort",
       .initResult = 1,
       .result = 2,
       .code = 25,
       .boxText = "Could not find open port\nDownload Aborted\n"},
      {.name = "NoLoaderAtConnection",
       .faults = {loaderGone},
       .initResult = 9,
       .result = 9,
       .code = 30,
       .boxText =
           "Download Aborted - Power Cycle Device\nError: Device Not Responding\n\n\t0x001e"},
      {.name = "SecondLoaderAttemptAtConnection",
       .faults = {{'?', sim::LoaderFault::kDrop, 0, 6, 0}},
       .result = 0,
       .code = 145,
       .boxText = kOk,
       .erased = true},
      {.name = "NoLoaderAtDownload",
       .faults = {loaderGoneAfter1},
       .result = 1,
       .code = 35,
       .boxText = "Unknown Error Occured\n Download Aborted - Power Cycle Device"},
      {.name = "FileMissing",
       .file = "",
       .result = 8,
       .code = 40,
       .boxText = "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x0028"},
      {.name = "NotSRecords",
       .file = ":10000000000102030405060708090A0B0C0D0E0F78\n",
       .result = 8,
       .code = 46,
       .boxText = "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x002e"
                  "\nBad S-record line 1\n"},
      {.name = "BadRecordChecksum",
       .file = "S00600004844521B\nS2080080001234567800\n",
       .result = 8,
       .code = 46,
       .boxText = "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x002e"
                  "\nBad S-record line 2\n"},
      {.name = "IndustrialWithoutHw",
       .file = FirmwareFile("Varnholt Industrial QBX,HX 5.00,FW 1.23.0"),
       .result = 6,
       .code = 50,
       .boxText = kIncorrect},
      {.name = "IndustrialWithoutComma",
       .file = FirmwareFile("Varnholt Industrial QBX,HW 5.00"),
       .result = 6,
       .code = 55,
       .boxText = kIncorrect},
      {.name = "IdentityWithoutComma",
       .file = FirmwareFile("Varnholt,,4.10"),
       .result = 6,
       .code = 65,
       .boxText = kIncorrect},
      {.name = "IndustrialDeclined",
       .adapterVersion = "Varnholt,,5.0.0,1.02.00,BUF8192",
       .file = FirmwareFile("Varnholt Industrial QBX,HW 5.00,FW 1.23.0"),
       .answers = {kIdNo},
       .result = 6,
       .code = 70,
       .boxText = kIncorrect,
       .questions = {kIndustrialQ}},
      {.name = "IndustrialUnasked",
       .adapterVersion = "Varnholt,,5.0.0,1.02.00,BUF8192",
       .file = FirmwareFile("Varnholt Industrial QBX,HW 5.00,FW 1.23.0"),
       .presenter = false,
       .result = 6,
       .code = 70,
       .boxText = kIncorrect},
      {.name = "IndustrialYes",
       .adapterVersion = "Varnholt,,5.0.0,1.02.00,BUF8192",
       .file = FirmwareFile("Varnholt Industrial QBX,HW 5.00,FW 1.23.0"),
       .answers = {kIdYes},
       .result = 0,
       .code = 145,
       .boxText = kOk,
       .questions = {kIndustrialQ},
       .erased = true},
      {.name = "DualCanDeclined",
       .adapterVersion = "Varnholt,,4.0.0,3.01.07,BUF8192",
       .answers = {kIdNo},
       .result = 6,
       .code = 80,
       .boxText = kIncorrect,
       .questions = {kDualQ}},
      {.name = "DualCanUnasked",
       .adapterVersion = "Varnholt,,4.0.0,3.01.07,BUF8192",
       .presenter = false,
       .result = 6,
       .code = 80,
       .boxText = kIncorrect},
      {.name = "DualCanYes",
       .adapterVersion = "Varnholt,,4.0.0,3.01.07,BUF8192",
       .answers = {kIdYes},
       .result = 0,
       .code = 145,
       .boxText = kOk,
       .questions = {kDualQ},
       .erased = true},
      {.name = "VegaAdapterPlainFile",
       .adapterVersion = "Varnholt Vega,,4.10.0,3.01.07,BUF8192",
       .result = 0,
       .code = 145,
       .boxText = kOk,
       .erased = true},
      {.name = "LoaderVersionUntold",
       .startInLoader = true,
       .file = FirmwareFile("Varnholt,,1.0,3.02.04,"),
       .faults = {versionUntold},
       .result = 9,
       .code = 85,
       .boxText =
           "Download Aborted - Power Cycle Device\nError: Device Not Responding\n\n\t0x0055"},
      {.name = "LoaderVersionMismatch",
       .startInLoader = true,
       .file = FirmwareFile("Varnholt,,1.5,3.02.04,"),
       .result = 6,
       .code = 90,
       .boxText = kIncorrect},
      {.name = "LoaderVersionFitsOldHardware",
       .startInLoader = true,
       .file = FirmwareFile("Varnholt,,1.0,3.02.04,"),
       .answers = {kIdYes},
       .result = 0,
       .code = 145,
       .boxText = kOk,
       .questions = {"Is this a Cirrus Flash Tool?\n"},
       .erased = true},
      {.name = "NoLayoutInLoader",
       .startInLoader = true,
       .file = FirmwareFile("Varnholt,,3.0,3.02.04,"),
       .result = 6,
       .code = 100,
       .boxText = kIncorrect},
      {.name = "NoLayout",
       .adapterVersion = "Varnholt,,3.0.0,3.01.07,BUF8192",
       .file = FirmwareFile("Varnholt,,3.0,3.02.04,"),
       .result = 6,
       .code = 100,
       .boxText = kIncorrect},
      {.name = "HardwareDeclined",
       .startInLoader = true,
       .answers = {kIdNo},
       .result = 6,
       .code = 105,
       .boxText = kIncorrect,
       .questions = {kHwQ}},
      {.name = "HardwareUnasked",
       .startInLoader = true,
       .presenter = false,
       .result = 6,
       .code = 105,
       .boxText = kIncorrect},
      {.name = "HardwareYes",
       .startInLoader = true,
       .answers = {kIdYes},
       .result = 0,
       .code = 145,
       .boxText = kOk,
       .questions = {kHwQ},
       .erased = true},
      {.name = "DenebOnSerialPort",
       .startInLoader = true,
       .file = FirmwareFile("Varnholt,,5.0,3.02.04,"),
       .answers = {kIdNo},
       .port = 3,
       .result = 6,
       .code = 105,
       .boxText = kIncorrect,
       .questions = {"Is this a QBX Deneb (HW 5.00)?\n"}},
      {.name = "SameFirmware",
       .adapterVersion = "Varnholt,,4.10.0,3.02.04,BUF8192",
       .result = 13,
       .code = 107,
       .boxText =
           "Firmware in unit is the same as that in the file.\nNo further action required.\n"},
      {.name = "UnitNewer",
       .adapterVersion = "Varnholt,,4.10.0,3.03.00,BUF8192",
       .result = 12,
       .code = 110,
       .boxText =
           "Firmware in unit is newer than that in the file.\nNo further action required.\n"},
      {.name = "ReflashDeclined",
       .answers = {kIdNo},
       .firmwareSetting = nullptr,
       .result = 11,
       .code = 115,
       .boxText = "",
       .questions = {kReflashQ}},
      {.name = "ReflashUnasked",
       .presenter = false,
       .firmwareSetting = nullptr,
       .result = 11,
       .code = 115,
       .boxText = ""},
      {.name = "ReflashYes",
       .answers = {kIdYes},
       .firmwareSetting = nullptr,
       .result = 0,
       .code = 145,
       .boxText = kOk,
       .questions = {kReflashQ},
       .erased = true},
      {.name = "NoIdentity",
       .file = WriteSRecords({{0x8000, DataPattern()}}),
       .result = 6,
       .code = 120,
       .boxText = kIncorrect},
      {.name = "OtherMaker",
       .file = FirmwareFile("Marlow,,4.10,3.02.04,"),
       .result = 6,
       .code = 120,
       .boxText = kIncorrect},
      {.name = "EraseUnacknowledged",
       .eraseSilent = true,
       .result = 1027,
       .code = 130,
       .boxText = kUnknown,
       .erased = true},
      {.name = "ProgrammingFails",
       .stuckBit = 0x8001u,
       .result = 1027,
       .code = 135,
       .boxText = kUnknown,
       .erased = true},
      {.name = "IdentityUnderTheStamp",
       .adapterVersion = "Varnholt,,5.0.0,3.02.04,BUF8192",
       .file = FirmwareFile("Varnholt,,5.0,3.10.0,", 0x3DE80),
       .result = 1027,
       .code = 140,
       .boxText = kUnknown},
      {.name = "IdentityPastTheImage",
       .file =
           WriteSRecords({{0x8000, DataPattern()}, {0x7FFF5, WithNul("Varnholt,,4.10,3.02.04,")}}),
       .result = 6,
       .code = 120,
       .boxText = kIncorrect},
      {.name = "StampNotWritten",
       .stuckBit = 0x7FF00u,
       .result = 1027,
       .code = 143,
       .boxText = kUnknown,
       .erased = true},
  };
  return t;
}

// googletest copies the rows out of the temporary vector. The names become part of the test names,
// so each must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Table, Outcomes, ::testing::ValuesIn(OutcomeTable()),
                         [](const auto& info) { return std::string(info.param.name); });

// A firmware file that is a FIFO held the download for ever, with the adapter
// in its loader (where it stayed when the updater was killed); a link to an
// endless device was read up to the cap. Neither is opened as a firmware
// file: reported as a file not found, and the adapter leaves its loader. A
// file over the cap is refused as before, unread.
TEST(FirmwareFile, OnlyASmallRegularFileIsRead) {
  for (const auto& c : qbx::testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    BenchOptions o;
    // The loader of the simulation can hold the adapter when it finds no valid stamp, as the
    // StampFailure tests show. This option lets "!\r" start the firmware, which the InLoader check
    // at the end needs.
    o.loader.runWithoutValidStamp = true;  // the old firmware is still there
    Bench bench(o);
    const std::string path = bench.dir_ / "fw.s19";
    ASSERT_TRUE(qbx::testing::MakeUnusableFile(c.kind, path, kGood));
    ASSERT_EQ(bench.Init(), 0);
    ASSERT_TRUE(bench.adapter_.InLoader());
    int result = -1;
    // The time limit turns a Begin that blocks on the file into a failed check instead of a test
    // run that hangs. result starts at -1 so that a call which never returned cannot pass for a
    // file error.
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), path,
                                         [&] { result = bench.Begin(path); }));
    EXPECT_EQ(result, kResultFileError);
    // The huge file is refused for its size, with code 46 and a line of detail; the other kinds
    // are reported as not opened, with code 40. The box shows the same codes in hex, 0x002e and
    // 0x0028.
    const bool huge = c.kind == qbx::testing::UnusableFile::kHuge;
    const auto boxes = bench.presenter_->Requests();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              huge ? "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x002e\n"
                     "File too large for a firmware image (over 16 MiB)\n"
                   : "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x0028");
    EXPECT_TRUE(bench.Log().ends_with(huge ? "ErrorNumber 46\n" : "ErrorNumber 40\n"))
        << bench.Log();
    EXPECT_EQ(bench.LoaderCommands("*b\r"), 0) << "nothing erased";
    EXPECT_FALSE(bench.adapter_.InLoader());
    EXPECT_FALSE(bench.link_.IsOpen());
  }
}

// Begin is tried with no Init at all and after an Init that failed, and Init is tried with a null
// callback. Each has to give kResultNoCallback.
TEST(DownloadGuards, BeginWithoutSuccessfulInitTouchesNothing) {
  Bench bench;
  const std::string path = bench.File("fw.s19", kGood);
  EXPECT_EQ(bench.Begin(path), kResultNoCallback);
  bench.link_.SetOpenable(false);
  EXPECT_EQ(bench.Init(), 1);
  // The counts are taken after the failed Init, which has itself tried the port and may have shown
  // a box and reported progress. What changes from here on could come only from the calls under
  // test; for the same reason the progress list is emptied.
  const int opens = bench.link_.Opens();
  const std::size_t boxes = bench.presenter_->Count();
  TakeProgress();
  EXPECT_EQ(bench.Begin(path), kResultNoCallback);
  EXPECT_EQ(bench.link_.Opens(), opens);
  EXPECT_EQ(bench.presenter_->Count(), boxes);
  EXPECT_TRUE(TakeProgress().empty());
  // The callback is checked before the port is opened, so the number of opens stays as it was.
  EXPECT_EQ(bench.engine_.InitializeCommunication(0, nullptr), kResultNoCallback);
  EXPECT_EQ(bench.link_.Opens(), opens);
}

DownloadEngine* gEngine = nullptr;
std::atomic<int> gSecondResult{-1};
// The second call is made from inside the first one's progress report. 35 is reached in Begin,
// since Init's steps end at 30, so the first download is under way. The callback joins the thread
// and so holds the first download still: a second call that waited for the guard instead of
// returning kResultBusy would deadlock here. The -1 test lets this happen once, which keeps the
// later third call free of it.
void StartSecondDownloadOnce(int percent) {
  RecordProgress(percent);
  if (percent == 35 && gSecondResult == -1) {
    std::thread second([] { gSecondResult = gEngine->BeginDownload("x.s19", nullptr); });
    second.join();
  }
}

TEST(DownloadGuards, SecondCallerIsTurnedAwayWhileTheFirstCompletes) {
  Bench bench;
  const std::string path = bench.File("fw.s19", kGood);
  // The pointer is to this test's local bench and is valid no longer than the test. The result is
  // set back to -1 so that the callback fires again when the tests are repeated in one process.
  gEngine = &bench.engine_;
  gSecondResult = -1;
  ASSERT_EQ(bench.engine_.InitializeCommunication(0, &StartSecondDownloadOnce), 0);
  const std::size_t boxes = bench.presenter_->Count();
  EXPECT_EQ(bench.Begin(path), 0);
  EXPECT_EQ(gSecondResult, kResultBusy);
  EXPECT_EQ(bench.presenter_->Count(), boxes + 1);  // the first one's success box only
  // The guard is free again: a third call runs (and fails on its own terms).
  EXPECT_NE(bench.Begin(path), kResultBusy);
}

// Late or mangled loader answers cost retries, not the download, on either link.
TEST(LoaderTrouble, DownloadRecoversFromLateWriteAnswersAndWrongEchoes) {
  for (StatusRule rule : {StatusRule::kUsb, StatusRule::kSerial}) {
    BenchOptions o;
    o.rule = rule;
    // A scaled clock stretches real delays as well: a 5 ms pause of the thread counts as 50 ms at
    // factor 10 but as a whole second at the default 200, where it could cause timeouts beyond the
    // one planned here.
    o.clockFactor = 10;
    // Each rule strikes once. The first ':' write is answered late, and the second ';' command is
    // echoed with a wrong address after a good first one. The repeated command then gets a proper
    // answer, so the download must still end with code 145.
    o.loader.faults = {{':', sim::LoaderFault::kLate, 0, 1, 2500},
                       {';', sim::LoaderFault::kWrongAddress, 1, 1, 0}};
    Bench bench(o);
    EXPECT_EQ(bench.Run(bench.File("fw.s19", kGood)), 0);
    EXPECT_TRUE(bench.Log().ends_with("ErrorNumber 145\n"));
  }
}

TEST(StampFailure, ValidatingLoaderKeepsTheAdapterAndARerunSucceeds) {
  BenchOptions o;
  o.loader.stuckBitAddress = 0x7FF00;
  // Answers are used up in the order the boxes appear. The failure box of the first run takes
  // kIdOk and the hardware question of the second run takes kIdYes; without the first entry the
  // yes would go to the failure box.
  o.answers = {plat::kIdOk, kIdYes};
  Bench bench(o);
  const std::string path = bench.File("fw.s19", kGood);
  ASSERT_EQ(bench.Run(path), 1027);
  EXPECT_NE(bench.Log().find("stamp record at 0x7ff00 could not be written"), std::string::npos);
  EXPECT_TRUE(bench.adapter_.InLoader());
  // The stuck bit is cleared in the running simulation, so the second run meets the same adapter,
  // still in its loader, but can now write the stamp.
  bench.adapter_.Loader().Options().stuckBitAddress.reset();
  TakeProgress();
  ASSERT_EQ(bench.Init(), 0);
  // No firmware runs to name itself, so the identity stays empty and the progress steps 10 and 15
  // do not appear. Begin then has to ask for the hardware.
  EXPECT_EQ(bench.engine_.Identity(), AdapterIdentity{});
  EXPECT_EQ(TakeProgress(), (std::vector<int>{5, 20, 25, 30}));  // no identity answer
  ASSERT_EQ(bench.Begin(path), 0);
  const auto boxes = bench.presenter_->Requests();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[1].text, kHwQ);
  EXPECT_EQ(boxes[1].caption, "Write Flash Hardware Verificaion");
  EXPECT_EQ(boxes[2].text, kOk);
  EXPECT_FALSE(bench.adapter_.InLoader());
}

// The engine's part is the same as in the test above: the stamp fails and "!\r" is still sent.
// Whether the adapter leaves its loader is the loader's decision, and this one starts the firmware
// without a valid stamp.
TEST(StampFailure, LoaderThatRunsAnywayStartsTheFirmwareAfterTheFailure) {
  BenchOptions o;
  o.loader.stuckBitAddress = 0x7FF00;
  o.loader.runWithoutValidStamp = true;
  Bench bench(o);
  ASSERT_EQ(bench.Run(bench.File("fw.s19", kGood)), 1027);
  EXPECT_TRUE(bench.Log().ends_with("ErrorNumber 143\n"));
  EXPECT_FALSE(bench.adapter_.InLoader());
}

TEST(ImageEdges, DataUnderTheStampIsLeftToTheStampAndNoted) {
  Bench bench;
  // The three bytes at 0x7FF00 and the one at 0x7FFF0 make the 4 noted for the stamp area, which
  // therefore reaches beyond the 18 bytes of the stamp itself. The byte at 0x4000 lies below
  // 0x8000 and is the 1 that is never programmed. Neither stops the download.
  std::vector<Segment> segs = {{0x8000, DataPattern()},
                               {0x20000, WithNul("Varnholt,,4.10,3.02.04,")},
                               {0x7FF00, {0x00, 0x11, 0x22}},
                               {0x7FFF0, {0x55}},
                               {0x4000, {0x66}}};
  ASSERT_EQ(bench.Run(bench.File("fw.s19", WriteSRecords(segs))), 0);
  const std::string log = bench.Log();
  EXPECT_NE(log.find("4 image bytes in the stamp area from 0x7ff00 were not programmed\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("1 image bytes lie where this hardware is never programmed\n"),
            std::string::npos)
      << log;
  // The file has 0x00 here; 'f' is the first letter of the stamp text "fw.s19 7,4,2010".
  EXPECT_TRUE(bench.adapter_.Loader().Flash()[0x7FF00] == 'f');
}

TEST(ImageEdges, FileOverTheSizeLimitIsCalledTooLarge) {
  Bench bench;
  // One byte over the limit is the smallest size that must be refused. Code 46 is shared with
  // malformed records, so the line of detail is what tells the two apart.
  const std::string path = bench.File("big.s19", std::string(kMaxFirmwareFileSize + 1, '\n'));
  EXPECT_EQ(bench.Run(path), kResultFileError);
  const auto boxes = bench.presenter_->Requests();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text,
            "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x002e\n"
            "File too large for a firmware image (over 16 MiB)\n");
  EXPECT_EQ(bench.LoaderCommands("*b\r"), 0);
}

TEST(ImageEdges, LongFileNameIsCappedInTheStamp) {
  Bench bench;
  const std::string name = std::string(251, 'N') + ".s19";  // the longest a folder holds
  ASSERT_EQ(bench.Run(bench.File(name, kGood)), 0);
  const auto flash = bench.adapter_.Loader().Flash();
  // The string is read up to the first NUL, so this also relies on the stamp ending its text with
  // one.
  const std::string text(reinterpret_cast<const char*>(flash.data()) + 0x7FF00);
  // Uncut, the text would have 255 + 1 + 8 = 264 characters. The cap shortens the name and keeps
  // the date: 244 letters N and the 9 characters of " 7,4,2010" make 253. With 3 more bytes the
  // record takes 256, which from 0x7FF00 ends exactly at 0x80000, the end of the flash.
  EXPECT_EQ(text.size(), 253u);
  EXPECT_TRUE(text.ends_with("NNN 7,4,2010"));
}

TEST(DownloadLog, ReplacedWholeAndNeverFollowsALink) {
  Bench bench;
  // ReportResult is called directly, with no download, and twice in a row. The log must hold the
  // second report alone, which shows that it is replaced and not appended to.
  bench.engine_.ReportResult(kResultFileError, kCodeFileNotOpened, {}, false);
  bench.engine_.ReportResult(kResultCanceled, kCodeReflashDeclined, "question\n", false);
  EXPECT_EQ(bench.Log(),
            "Date: 07/04/10 Time: 09:08:07\nAction canceled by user.\nquestion\nErrorNumber 115\n");
  EXPECT_EQ(bench.presenter_->Count(), 1u);  // 11 shows no box

  ::unlink("ZP.log");
  const std::string target = bench.dir_ / "elsewhere";
  qbx::testing::WriteFile(target, "keep");
  // The bench has made its own folder the current one, so the bare name is where the engine writes
  // its log. The link's target must keep its content while the result box is still shown.
  ASSERT_EQ(::symlink(target.c_str(), "ZP.log"), 0);
  bench.engine_.ReportResult(kResultFlashFailed, kCodeEraseFailed, {}, false);
  EXPECT_EQ(qbx::testing::ReadFile(target), "keep");
  EXPECT_EQ(bench.presenter_->Requests().back().text, kUnknown);
  struct stat st {};
  ::unlink("ZP.log");
  // The mask is fixed so that the expected mode does not depend on who runs the tests: 0666
  // without 022 is 0644. It belongs to the whole process, so it is put back before the assertions,
  // which may leave the test early.
  const mode_t oldMask = ::umask(022);
  bench.engine_.ReportResult(kResultSuccess, kCodeSuccess, {}, false);
  ::umask(oldMask);
  ASSERT_EQ(::stat("ZP.log", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A FIFO in the place of ZP.log held the library after its result box. The
// log is skipped, the download ends as it would, and the skip is said once.
TEST(DownloadLog, AFifoInItsPlaceIsSkippedAndSaidOnce) {
  BenchOptions o;
  o.loader.runWithoutValidStamp = true;  // the old firmware is still there
  Bench bench(o);
  const std::string log = bench.dir_ / "ZP.log";
  ASSERT_EQ(::mkfifo(log.c_str(), 0644), 0);
  ::testing::internal::CaptureStderr();
  int result = -1;
  // Opening a FIFO for writing normally waits for a reader, and none ever comes here. Two reports
  // are made, one by the download of a missing file and one directly, so that a message repeated
  // for each report would show.
  const bool inTime = qbx::testing::EndsWithin(std::chrono::seconds(20), log, [&] {
    result = bench.Run(bench.dir_ / "missing.s19");
    bench.engine_.ReportResult(kResultFlashFailed, kCodeEraseFailed, {}, false);
  });
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(inTime) << "the report waited for a reader of ZP.log";
  EXPECT_EQ(result, kResultFileError);
  EXPECT_FALSE(bench.adapter_.InLoader());
  const auto boxes = bench.presenter_->Requests();
  // One box for each report: a log that cannot be written does not suppress the result box.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].text,
            "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x0028");
  const std::string line = "Unable to write download log [ZP.log]: Not a regular file\n";
  EXPECT_NE(said.find(line), std::string::npos) << said;
  // The first and the last place where the line is found are the same, so it occurs exactly once.
  EXPECT_EQ(said.find(line), said.rfind(line)) << "said once: " << said;
  struct stat st {};
  // lstat looks at the entry itself. The FIFO must still be there, neither removed nor replaced by
  // a regular log file.
  ASSERT_EQ(::lstat(log.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(DownloadLog, ResultTextsByteForByte) {
  // The number at the end is the error code in hex with at least four digits: 40 gives 0x0028 and
  // 300 gives 0x012c. Result 5 has a text without it.
  EXPECT_EQ(ResultText(8, 40),
            "Download Aborted - Power Cycle Device\nError: File Not Found\n\n\t0x0028");
  EXPECT_EQ(ResultText(7, 300),
            "Download Aborted - Power Cycle Device\nError: INI File Error\n\n\t0x012c");
  EXPECT_EQ(ResultText(5, 0), "Download Aborted - Power Cycle Device\nError: Device Not Found\n");
  // Results without a text of their own share the general one. Result 1 does not: its wording and
  // line breaks differ, so it is checked separately.
  for (int r : {3, 4, 10, 14, 1027}) EXPECT_EQ(ResultText(r, 0), kUnknown) << r;
  EXPECT_EQ(ResultText(1, 0), "Unknown Error Occured\n Download Aborted - Power Cycle Device");
}

}  // namespace
}  // namespace qbx::firmware::testing
