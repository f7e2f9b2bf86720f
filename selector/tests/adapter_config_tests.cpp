#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qbx/platform/paths.h"
#include "qbx/selector/adapter_config.h"
#include "qbx/selector/driver_names.h"
#include "qbx/selector/transport_config.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::selector {
namespace {

using Block = std::array<std::uint8_t, 83>;

std::string Fixture(const std::string& name) {
  return qbx::testing::ReadFile(std::string(QBX_SELECTOR_FIXTURES_DIR) + "/" + name);
}

void InstallFixture(const std::string& asName) {
  qbx::testing::WriteFile(plat::JoinPath(plat::WindowsDirectory(), asName),
                          Fixture("adapters.ini"));
}

// The expected block: leading bytes, then (for the modem kinds) the modem text
// from byte 3; every other byte zero.
Block Expected(std::vector<std::uint8_t> lead, const std::string& modem = {}) {
  Block block{};
  std::copy(lead.begin(), lead.end(), block.begin());
  std::copy(modem.begin(), modem.end(), block.begin() + 3);
  return block;
}

Block BlockOf(const AdapterConfigRecord& record) {
  Block block;
  std::memcpy(block.data(), record.config.bytes, block.size());
  return block;
}

struct ParseCase {
  std::int16_t adapter;
  std::int32_t result;
  TransportType type;
  Block block;
};

const std::string kLongModem = "Modem" + std::string(79 - 13, 'x');

// Adapter numbers are sections of fixtures/adapters.ini.
const ParseCase kCases[] = {
    // COM numbers: COM1..COM9 are 0..8, from COM10 on the number itself.
    {1, 0, TransportType::kSerial, Expected({0, 5, 0})},
    {2, 0, TransportType::kSerial, Expected({8, 5, 0})},
    {3, 0, TransportType::kSerial, Expected({10, 5, 0})},
    {4, 0, TransportType::kSerial, Expected({255, 5, 0})},
    {5, 15, {}, {}},   // COM0
    {6, 15, {}, {}},   // "COM" without a number
    {7, 15, {}, {}},   // COM256 would keep its low bits and open COM1
    {29, 15, {}, {}},  // COM-3
    {35, 15, {}, {}},  // a number far beyond any port
    {36, 0, TransportType::kSerial, Expected({2, 5, 0})},  // COM0 with a COM3 written later
    // Kinds, baud words, POLL and the modem text.
    {8, 0, TransportType::kSerialH, Expected({12, 7, 1})},
    {9, 0, TransportType::kSerialH, Expected({1, 5, 0}, "Modem dial 555")},
    {10, 0, TransportType::kSerialH, Expected({0, 0, 0}, "ModemPP")},
    {11, 0, TransportType::kSerial, Expected({2, 5, 0})},   // plain serial takes no modem text
    {16, 0, TransportType::kSerialB, Expected({3, 5, 0})},  // nor does B
    {12, 0, TransportType::kSerialN, Expected({0, 3, 0})},  // the industrial table's default
    {13, 0, TransportType::kSerialN, Expected({0, 9, 0})},
    {14, 0, TransportType::kWireless, Expected({1, 5, 0}, "ModemPP")},
    {15, 0, TransportType::kSerial, Expected({1, 5, 0})},  // "MilitaryW" is no kind word
    {32, 0, TransportType::kSerial, Expected({2, 0, 0})},  // table order decides, not text order
    // Only 79 characters of a value count; the modem text ends inside the block.
    {30, 0, TransportType::kSerialH, Expected({4, 5, 0}, kLongModem)},
    // TCP/IP, ISA and USB.
    {17, 40, {}, {}},  // no PORT=
    {18, 0, TransportType::kTcpIp, Expected({192, 168, 1, 20, 0x88, 0x13, 0, 0})},
    {19, 0, TransportType::kIsa, Expected({0, 0, 0})},
    {20, 0, TransportType::kIsa, Expected({0x00, 0x03, 5})},
    {28, 40, {}, {}},  // no hexadecimal number after 0x
    {22, 0, TransportType::kUsb, Expected({0, 0, 1})},
    // QBXParams decides alone, even when it names no transport.
    {21, 40, {}, {}},
    // DeviceInformation: the parameters, or else the description, name the transport.
    {23, 0, TransportType::kUsb, Expected({0, 0, 0})},
    {24, 0, TransportType::kSerial, Expected({3, 5, 0})},
    {25, 40, {}, {}},  // no DeviceName
    {26, 0, TransportType::kTcpIp, Expected({192, 168, 0, 5, 0x70, 0x17, 0, 0})},
    {31, 0, TransportType::kSerial, Expected({6, 5, 0})},  // QBXParams "INVALID" counts as missing
    {34, 0, TransportType::kIsa, Expected({0xA0, 0x02, 3})},  // 0x from the description
    {99, 40, {}, {}},                                         // no section at all
};

TEST(AdapterConfig, ParsesEveryFixtureEntry) {
  InstallFixture("VH_QBX32.ini");
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE("adapter " + std::to_string(c.adapter));
    AdapterConfigRecord record;
    record.adapterNumber = c.adapter;
    ASSERT_EQ(ReadAdapterConfig(record, "VH_QBX32.ini"), c.result);
    if (c.result != 0) continue;
    EXPECT_EQ(record.transportType, static_cast<std::int32_t>(c.type));
    EXPECT_EQ(BlockOf(record), c.block);
  }
}

TEST(AdapterConfig, KeepsTheTextsItParsed) {
  InstallFixture("VH_QBX32.ini");
  AdapterConfigRecord fromDevice;
  fromDevice.adapterNumber = 24;
  ASSERT_EQ(ReadAdapterConfig(fromDevice, "VH_QBX32.ini"), 0);
  EXPECT_STREQ(fromDevice.deviceName, "QBX-Serial");
  EXPECT_STREQ(fromDevice.deviceDescription, "Adapter on COM4");
  EXPECT_STREQ(fromDevice.parameterText, "REVERSE_TIMESTAMP");

  AdapterConfigRecord longValue;
  longValue.adapterNumber = 30;
  ASSERT_EQ(ReadAdapterConfig(longValue, "VH_QBX32.ini"), 0);
  EXPECT_EQ(std::strlen(longValue.parameterText), 79u);
}

TEST(AdapterConfig, FindsTheFileWhateverTheCaseOfItsName) {
  // The RP1210 library names its vendor file "VH121032.ini"; installations
  // spell it "VH121032.INI" as well.
  InstallFixture("vh121032.INI");
  for (const char* name : {"VH121032.ini", "VH121032.INI", "vh121032.ini"}) {
    AdapterConfigRecord record;
    record.adapterNumber = 8;
    EXPECT_EQ(ReadAdapterConfig(record, name), 0) << name;
    EXPECT_EQ(record.transportType, static_cast<std::int32_t>(TransportType::kSerialH)) << name;
  }
}

TEST(AdapterConfig, MissingFileHasNoUsableEntry) {
  AdapterConfigRecord record;
  record.adapterNumber = 1;
  EXPECT_EQ(ReadAdapterConfig(record, "VH_QBX32.ini"), 40);
}

TEST(AdapterConfig, UnreadableFileHasNoUsableEntry) {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "VH_QBX32.ini");
  for (const auto& c : qbx::testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    std::remove(path.c_str());
    ASSERT_TRUE(qbx::testing::MakeUnusableFile(c.kind, path, Fixture("adapters.ini")));
    std::int32_t result = 0;
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), path, [&] {
      AdapterConfigRecord record;
      record.adapterNumber = 24;  // an entry of the fixture
      result = ReadAdapterConfig(record, "VH_QBX32.ini");
    })) << "the read took more than 20 s";
    EXPECT_EQ(result, 40);
  }
}

TEST(AdapterConfig, ReaderThatFillsTheWholeBufferStillEndsTheText) {
  // A reader that leaves no terminator (as a broken one could) must not make the
  // parser read past its buffer.
  AdapterConfigRecord record;
  record.adapterNumber = 1;
  const auto result =
      ParseAdapterConfig(record, [](const char*, const char*, char* buffer, std::uint32_t size) {
        std::memset(buffer, 'C', size);
        std::memcpy(buffer, "COM2,/H,Modem", 13);
      });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(record.config.bytes[82], 0);
}

TEST(UsbDriverChoice, Windows98AndMeTakeTheirOwnDriver) {
  struct {
    plat::OsVersion os;
    bool windows98;
  } const cases[] = {
      {{plat::kPlatformNt, 10, 0, 19045}, false},
      {{plat::kPlatformNt, 4, 0, 1381}, false},
      {{1, 4, 0, 950}, false},   // Windows 95
      {{1, 4, 10, 1998}, true},  // Windows 98
      {{1, 4, 90, 3000}, true},  // Windows ME
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsesWindows98Usb(c.os), c.windows98) << c.os.major << "." << c.os.minor;
  }
  const DriverNames names;
  EXPECT_STREQ(names.ForTransport(TransportType::kUsb, plat::GetOsVersion()), "QBXU2K.DLL");
}

}  // namespace
}  // namespace qbx::selector
