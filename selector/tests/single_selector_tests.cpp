// QBX32 loaded by name in front of the fake driver libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "qbx/selector/selector_exports.h"
#include "selector_test_support.h"

namespace qbx::selector {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace qbx::selector::testing;
namespace sx = qbx::selector::exports;

class SingleSelectorTest : public SelectorTest {
 protected:
  SingleSelectorTest() : SelectorTest("QBX32.DLL") {}

  void SetUp() override {
    SelectorTest::SetUp();
    if (HasFatalFailure()) return;
    initQBX = Export<sx::single::InitQBX>("InitQBX");
    restoreQBX = Export<sx::single::RestoreQBX>("RestoreQBX");
    initCommLink = Export<sx::single::Open>("InitCommLink");
    initUSBLink = Export<sx::single::Open>("InitUSBLink");
    initTCP_IPListen = Export<sx::single::OpenListen>("InitTCP_IPListen");
    restoreCommLink = Export<sx::single::Close>("RestoreCommLink");
    restoreUSBLink = Export<sx::single::Close>("RestoreUSBLink");
    checkDataLink = Export<std::int32_t(char*)>("CheckDataLink");
    getWirelessInfo = Export<sx::single::GetWirelessInfo>("GetWirelessInfo");
    setSerialDLL = Export<sx::SetName>("SetSerialDLL");
    setTcp_IpDLL = Export<sx::SetName>("SetTcp_IpDLL");
    serial.serial.port = 1;  // COM2
    serial.serial.hostBaudIndex = 5;
  }

  std::string Check() {
    char text[128] = "";
    const std::int32_t result = checkDataLink(text);
    return result == 0 ? std::string(text) : "status " + std::to_string(result);
  }

  sx::single::InitQBX* initQBX = nullptr;
  sx::single::RestoreQBX* restoreQBX = nullptr;
  sx::single::Open* initCommLink = nullptr;
  sx::single::Open* initUSBLink = nullptr;
  sx::single::OpenListen* initTCP_IPListen = nullptr;
  sx::single::Close* restoreCommLink = nullptr;
  sx::single::Close* restoreUSBLink = nullptr;
  std::int32_t (*checkDataLink)(char*) = nullptr;
  sx::single::GetWirelessInfo* getWirelessInfo = nullptr;
  sx::SetName* setSerialDLL = nullptr;
  sx::SetName* setTcp_IpDLL = nullptr;
  driver::TransportConfig serial{};
  driver::TransportConfig usb{};
};

TEST_F(SingleSelectorTest, OpeningAnAdapterClosesAndUnloadsTheOneBefore) {
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=USB\n[QBXInformation2]\nQBXParams=COM2\n");
  ASSERT_EQ(initQBX(1), 0);
  // One adapter only: the USB port id goes on as parsed.
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXU2K InitUSBLink 0 0 0"));
  EXPECT_EQ(Check(), "QBXU2K CheckDataLink 1");

  ClearFakeCalls();
  ASSERT_EQ(initQBX(2), 0);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXU2K RestoreUSBLink 1", "QBXS32 InitCommLink 1 5 0"));
  EXPECT_FALSE(IsFakeLoaded("QBXU2K"));

  // Also when the new open fails; and a failed open unloads its library.
  ASSERT_EQ(initQBX(1), 0);
  SetFakeAnswer("QBXS32", "InitCommLink", 17);
  EXPECT_EQ(initQBX(2), 17);
  EXPECT_THAT(LoadedFakes(), IsEmpty());
  EXPECT_EQ(Check(), "status 19");
}

TEST_F(SingleSelectorTest, WithNothingOpen) {
  EXPECT_EQ(restoreQBX(), 41);
  EXPECT_EQ(restoreUSBLink(), 41);
  EXPECT_EQ(Check(), "status 19");
  char text[64];
  EXPECT_EQ(getWirelessInfo(0, text), 19);
  EXPECT_THAT(FakeCalls(), IsEmpty());
}

TEST_F(SingleSelectorTest, ForwardersPassTheStoredHandleUnchanged) {
  WriteWindowsFile("VH_QBX32.ini", "[QBXInformation1]\nQBXParams=COM5,/H\n");
  SetFakeAnswer("QBXH32", "LinkHandle", 0x0203);
  ASSERT_EQ(initQBX(1), 0);
  EXPECT_EQ(Check(), "QBXH32 CheckDataLink 515");

  auto* readQBXBuffer =
      Export<std::int32_t(std::uint8_t*, std::uint16_t, std::uint16_t)>("ReadQBXBuffer");
  std::uint8_t buffer[16];
  ClearFakeCalls();
  EXPECT_EQ(readQBXBuffer(buffer, 7, 300), 0);
  // The placeholder where the handle was is ignored.
  char first[64] = "", second[64] = "";
  EXPECT_EQ(getWirelessInfo(12345, first), 0);
  EXPECT_EQ(getWirelessInfo(0, second), 0);
  EXPECT_STREQ(first, second);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXH32 ReadQBXBuffer 515 * 7 300",
                                       "QBXH32 GetWirelessInfo 515", "QBXH32 GetWirelessInfo 515"));

  // Closed through the serial close of the adapter's own library.
  ClearFakeCalls();
  EXPECT_EQ(restoreQBX(), 0);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXH32 RestoreCommLink 515"));
  EXPECT_THAT(LoadedFakes(), IsEmpty());
  EXPECT_EQ(Check(), "status 19");
}

TEST_F(SingleSelectorTest, DirectCloseUnloadsAndTheNextOpenGoesOn) {
  ASSERT_EQ(initCommLink(&serial), 0);
  EXPECT_EQ(restoreCommLink(), 0);
  EXPECT_FALSE(IsFakeLoaded("QBXS32"));
  // The handle is still kept: the next open closes first, which finds no
  // library to close with, forgets the handle and goes on.
  ClearFakeCalls();
  ASSERT_EQ(initCommLink(&serial), 0);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXS32 InitCommLink 1 5 0"));
  EXPECT_EQ(restoreQBX(), 0);
}

TEST_F(SingleSelectorTest, ReopeningAfterAFailedCloseUsesTheRightLibrary) {
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=USB\n[QBXInformation2]\nQBXParams=COM2\n");
  // The USB close fails, so its library stays loaded while serial is opened,
  // bound and closed: the table then is empty.
  ASSERT_EQ(initQBX(1), 0);
  SetFakeAnswer("QBXU2K", "RestoreUSBLink", 28);
  ASSERT_EQ(initQBX(2), 0);
  EXPECT_TRUE(IsFakeLoaded("QBXU2K"));
  ASSERT_EQ(restoreQBX(), 0);
  ClearFakeCalls();
  ASSERT_EQ(initUSBLink(&usb), 0);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXU2K InitUSBLink 0 0 0"));
  EXPECT_EQ(Check(), "QBXU2K CheckDataLink 1");

  // Both closes fail: both libraries stay loaded and the table holds serial's
  // entries when USB is opened again.
  ASSERT_EQ(initCommLink(&serial), 0);
  SetFakeAnswer("QBXS32", "RestoreCommLink", 28);
  ClearFakeCalls();
  ASSERT_EQ(initUSBLink(&usb), 0);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXS32 RestoreCommLink 1", "QBXU2K InitUSBLink 0 0 0"));
  EXPECT_EQ(Check(), "QBXU2K CheckDataLink 1");

  ClearFakeAnswer("QBXU2K", "RestoreUSBLink");
  ClearFakeAnswer("QBXS32", "RestoreCommLink");
  EXPECT_EQ(restoreQBX(), 0);
  ASSERT_EQ(initCommLink(&serial), 0);
  EXPECT_EQ(Check(), "QBXS32 CheckDataLink 1");
  EXPECT_EQ(restoreQBX(), 0);
}

TEST_F(SingleSelectorTest, LibraryChoiceAndMissingEntries) {
  // A mandatory entry missing: refused, not left loaded.
  ASSERT_EQ(setSerialDLL("FakeNoReset.DLL"), 0);
  EXPECT_EQ(initCommLink(&serial), 41);
  EXPECT_FALSE(IsFakeLoaded("FakeNoReset"));

  ASSERT_EQ(setSerialDLL("QBXSRP32.DLL"), 0);
  ASSERT_EQ(initCommLink(&serial), 0);
  EXPECT_EQ(Check(), "QBXSRP32 CheckDataLink 1");

  // Listening over TCP/IP: an own open entry, closed by RestoreQBX through the
  // TCP/IP close. Opening it closes the serial adapter first.
  ASSERT_EQ(setTcp_IpDLL("FakeDriver.DLL"), 0);
  driver::TransportConfig tcp{};
  ClearFakeCalls();
  ASSERT_EQ(initTCP_IPListen(777, &tcp), 0);
  EXPECT_EQ(restoreQBX(), 0);
  EXPECT_THAT(FakeCalls(),
              ElementsAre("QBXSRP32 RestoreCommLink 1", "FakeDriver InitTCP_IPListen 0 0 0",
                          "FakeDriver RestoreTCP_IP 1"));

  // Wireless and B adapters close through their own libraries.
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=COM3,MillitaryW,ModemPP\n"
                   "[QBXInformation2]\nQBXParams=COM4,/B\n");
  ClearFakeCalls();
  ASSERT_EQ(initQBX(1), 0);
  ASSERT_EQ(initQBX(2), 0);
  EXPECT_EQ(restoreQBX(), 0);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXW32 InitCommLink 2 5 0", "QBXW32 RestoreCommLink 1",
                                       "QBXB32 InitCommLink 3 5 0", "QBXB32 RestoreCommLink 1"));
}

}  // namespace
}  // namespace qbx::selector
