// QBXM32 loaded by name in front of the fake driver libraries.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbx/driver/driver_exports.h"
#include "qbx/selector/selector_exports.h"
#include "selector_test_support.h"

namespace qbx::selector {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace qbx::selector::testing;
namespace dx = qbx::driver::exports;
namespace sx = qbx::selector::exports;

driver::TransportConfig SerialBlock(std::uint8_t port) {
  driver::TransportConfig config{};
  config.serial.port = port;
  config.serial.hostBaudIndex = 5;
  return config;
}

class MultiSelectorTest : public SelectorTest {
 protected:
  MultiSelectorTest() : SelectorTest("QBXM32.DLL") {}

  void SetUp() override {
    SelectorTest::SetUp();
    if (HasFatalFailure()) return;
    initQBX = Export<sx::InitQBX>("InitQBX");
    restoreQBX = Export<sx::RestoreQBX>("RestoreQBX");
    initCommLink = Export<dx::InitCommLink>("InitCommLink");
    initUSBLink = Export<dx::InitUSBLink>("InitUSBLink");
    initTCP_IP = Export<dx::InitTCP_IP>("InitTCP_IP");
    initTCP_IPListen = Export<dx::InitTCP_IPListen>("InitTCP_IPListen");
    initPCCard = Export<dx::InitPCCard>("InitPCCard");
    restoreCommLink = Export<dx::RestoreCommLink>("RestoreCommLink");
    restoreUSBLink = Export<dx::RestoreUSBLink>("RestoreUSBLink");
    restoreTCP_IP = Export<dx::RestoreTCP_IP>("RestoreTCP_IP");
    checkDataLink = Export<dx::CheckDataLink>("CheckDataLink");
    setSerialDLL = Export<sx::SetName>("SetSerialDLL");
    setSerialHDLL = Export<sx::SetName>("SetSerialHDLL");
    setIsaDLL = Export<sx::SetName>("SetIsaDLL");
    setINIFile = Export<sx::SetName>("SetINIFile");
  }

  // What CheckDataLink answers for a handle: the fake's text names the library
  // and the handle it got.
  std::string Check(std::uint16_t handle) {
    char text[128] = "";
    const std::int32_t result = checkDataLink(handle, text);
    return result == 0 ? std::string(text) : "status " + std::to_string(result);
  }

  sx::InitQBX* initQBX = nullptr;
  sx::RestoreQBX* restoreQBX = nullptr;
  dx::InitCommLink* initCommLink = nullptr;
  dx::InitUSBLink* initUSBLink = nullptr;
  dx::InitTCP_IP* initTCP_IP = nullptr;
  dx::InitTCP_IPListen* initTCP_IPListen = nullptr;
  dx::InitPCCard* initPCCard = nullptr;
  dx::RestoreCommLink* restoreCommLink = nullptr;
  dx::RestoreUSBLink* restoreUSBLink = nullptr;
  dx::RestoreTCP_IP* restoreTCP_IP = nullptr;
  dx::CheckDataLink* checkDataLink = nullptr;
  sx::SetName* setSerialDLL = nullptr;
  sx::SetName* setSerialHDLL = nullptr;
  sx::SetName* setIsaDLL = nullptr;
  sx::SetName* setINIFile = nullptr;
};

TEST_F(MultiSelectorTest, UsbOpensShareOneLinkAndTheLastCloseUnloads) {
  WriteWindowsFile(
      "VH_QBX32.ini",
      "[QBXInformation1]\nQBXParams=USB\n[QBXInformation2]\nQBXParams=USB,HighSpeed\n");
  std::uint16_t first = 0, second = 0;
  ASSERT_EQ(initQBX(&first, 1), 0);
  ASSERT_EQ(initQBX(&second, 2), 0);
  EXPECT_EQ(first, 0x1001);
  EXPECT_EQ(second, 0x1001);
  // Port id 1 for every open, so the driver shares its one link.
  EXPECT_THAT(FakeCallsOf("QBXU2K InitUSBLink"),
              ElementsAre("QBXU2K InitUSBLink 1 0 0", "QBXU2K InitUSBLink 1 0 1"));

  // Also into a caller's own block; and a failed third open keeps the link.
  driver::TransportConfig own{};
  own.bytes[0] = 7;
  SetFakeAnswer("QBXU2K", "InitUSBLink", 31);
  std::uint16_t third = 0;
  EXPECT_EQ(initUSBLink(&third, &own), 31);
  EXPECT_EQ(own.bytes[0], 1);
  EXPECT_TRUE(IsFakeLoaded("QBXU2K"));
  ClearFakeAnswer("QBXU2K", "InitUSBLink");

  EXPECT_EQ(restoreQBX(first), 0);
  EXPECT_TRUE(IsFakeLoaded("QBXU2K"));
  EXPECT_EQ(restoreQBX(second), 0);
  EXPECT_FALSE(IsFakeLoaded("QBXU2K"));
  EXPECT_THAT(FakeCallsOf("QBXU2K RestoreUSBLink"),
              ElementsAre("QBXU2K RestoreUSBLink 1", "QBXU2K RestoreUSBLink 1"));
}

TEST_F(MultiSelectorTest, RoutesByTagAndHandsTheDriverTheMaskedHandle) {
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=COM1\n[QBXInformation2]\nQBXParams=USB\n");
  std::uint16_t serial = 0, usb = 0;
  ASSERT_EQ(initQBX(&serial, 1), 0);
  ASSERT_EQ(initQBX(&usb, 2), 0);
  EXPECT_EQ(serial, 0x0001);
  EXPECT_EQ(usb, 0x1001);

  EXPECT_EQ(Check(0x1001), "QBXU2K CheckDataLink 1");
  EXPECT_EQ(Check(0x0001), "QBXS32 CheckDataLink 1");
  // Bits 8, 10 and 11 are dropped, bit 9 is kept: 0x1F05 reaches USB as 0x0205.
  EXPECT_EQ(Check(0x1F05), "QBXU2K CheckDataLink 517");

  // Arguments and results pass through unchanged.
  ClearFakeCalls();
  auto* readQBXBuffer = Export<dx::ReadQBXBuffer>("ReadQBXBuffer");
  auto* readVoltage = Export<dx::ReadVoltage>("ReadVoltage");
  auto* setDecodeCallback = Export<dx::SetDecodeCallback>("SetDecodeCallback");
  auto* loadTimer = Export<dx::LoadTimer>("LoadTimer");
  std::uint8_t buffer[16], v1 = 0, v2 = 0;
  EXPECT_EQ(readQBXBuffer(0x1001, buffer, 7, 300), 0);
  EXPECT_EQ(readVoltage(0x0001, 2, &v1, &v2), 0);
  EXPECT_EQ(setDecodeCallback(0x1001, nullptr), 0);
  SetFakeAnswer("QBXS32", "LoadTimer", 12);
  EXPECT_EQ(loadTimer(0x0001, 70000), 12);
  EXPECT_THAT(FakeCalls(),
              ElementsAre("QBXU2K ReadQBXBuffer 1 * 7 300", "QBXS32 ReadVoltage 1 2 * *",
                          "QBXU2K SetDecodeCallback 1 null", "QBXS32 LoadTimer 1 70000"));

  // A close export given another transport's handle changes nothing.
  ClearFakeCalls();
  EXPECT_EQ(restoreUSBLink(serial), 32);
  EXPECT_EQ(restoreCommLink(usb), 32);
  EXPECT_THAT(FakeCalls(), IsEmpty());
  // ... so one close each still brings each count to 0.
  EXPECT_EQ(restoreQBX(serial), 0);
  EXPECT_FALSE(IsFakeLoaded("QBXS32"));
  EXPECT_TRUE(IsFakeLoaded("QBXU2K"));
  EXPECT_EQ(restoreQBX(usb), 0);
  EXPECT_FALSE(IsFakeLoaded("QBXU2K"));
}

TEST_F(MultiSelectorTest, RefusesHandlesAndCallsThatReachNoDriver) {
  for (std::uint16_t tag = 0x7000; tag != 0; tag = static_cast<std::uint16_t>(tag + 0x1000)) {
    if (tag == 0x8000) continue;  // ISA
    EXPECT_EQ(restoreQBX(tag | 1), 33) << std::hex << tag;
    EXPECT_EQ(Check(tag | 1), "status 19") << std::hex << tag;
  }
  // Nothing loaded: no entries to forward to or close with.
  EXPECT_EQ(Check(0x0001), "status 19");
  EXPECT_EQ(restoreCommLink(0x0001), 41);
  EXPECT_EQ(restoreQBX(0x8001), 41);
  driver::TransportConfig config = SerialBlock(0);
  EXPECT_EQ(initCommLink(nullptr, &config), 34);
  EXPECT_THAT(FakeCalls(), IsEmpty());
}

TEST_F(MultiSelectorTest, EachTransportTypeGoesThroughItsOwnLibrary) {
  struct Route {
    const char* params;
    const char* fake;
    std::uint16_t tag;
    const char* open;
    const char* close;
  } const routes[] = {
      {"COM1", "QBXS32", 0x0000, "InitCommLink", "RestoreCommLink"},
      {"COM2,/H", "QBXH32", 0x4000, "InitCommLink", "RestoreCommLink"},
      {"USB", "QBXU2K", 0x1000, "InitUSBLink", "RestoreUSBLink"},
      {"COM3,MillitaryW", "QBXW32", 0x5000, "InitCommLink", "RestoreCommLink"},
      {"COM4,/B", "QBXB32", 0x6000, "InitCommLink", "RestoreCommLink"},
      {"TCP/IP,IP=10.0.0.9,PORT=7", "QBXT32", 0x2000, "InitTCP_IP", "RestoreTCP_IP"},
  };
  std::string ini;
  for (std::size_t i = 0; i < std::size(routes); ++i) {
    ini += "[QBXInformation" + std::to_string(i + 1) + "]\nQBXParams=" + routes[i].params + "\n";
    // A link handle of its own per driver shows whose handle came back.
    SetFakeAnswer(routes[i].fake, "LinkHandle", static_cast<int>(i + 2));
  }
  WriteWindowsFile("VH_QBX32.ini", ini);

  std::vector<std::uint16_t> handles;
  for (std::size_t i = 0; i < std::size(routes); ++i) {
    SCOPED_TRACE(routes[i].params);
    std::uint16_t handle = 0;
    ASSERT_EQ(initQBX(&handle, static_cast<std::int16_t>(i + 1)), 0);
    EXPECT_EQ(handle, routes[i].tag | (i + 2));
    EXPECT_EQ(FakeCallsOf(std::string(routes[i].fake) + " " + routes[i].open).size(), 1u);
    handles.push_back(handle);
  }
  for (std::size_t i = 0; i < std::size(routes); ++i) {
    SCOPED_TRACE(routes[i].params);
    const std::string driverHandle = std::to_string(i + 2);
    EXPECT_EQ(Check(handles[i]), std::string(routes[i].fake) + " CheckDataLink " + driverHandle);
    EXPECT_EQ(restoreQBX(handles[i]), 0);
    EXPECT_THAT(
        FakeCallsOf(std::string(routes[i].fake) + " " + routes[i].close),
        ElementsAre(std::string(routes[i].fake) + " " + routes[i].close + " " + driverHandle));
    EXPECT_FALSE(IsFakeLoaded(routes[i].fake));
  }

  // The ISA and industrial serial libraries are not part of the system: not found.
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=ISA,0x300,5\n"
                   "[QBXInformation2]\nQBXParams=COM1,Industrial\n");
  std::uint16_t handle = 0;
  EXPECT_EQ(initQBX(&handle, 1), 41);
  EXPECT_EQ(initQBX(&handle, 2), 41);
}

TEST_F(MultiSelectorTest, LibrariesLackingEntries) {
  // The Ext unload may be missing: that forwarder answers 19, the rest work.
  ASSERT_EQ(setSerialDLL("FakeNoUnloadExt.DLL"), 0);
  driver::TransportConfig config = SerialBlock(0);
  std::uint16_t handle = 0;
  ASSERT_EQ(initCommLink(&handle, &config), 0);
  auto* unloadMailBoxExt = Export<dx::UnloadMailBoxExt>("UnloadMailBoxExt");
  auto* unloadMailBox = Export<dx::UnloadMailBox>("UnloadMailBox");
  EXPECT_EQ(unloadMailBoxExt(handle, nullptr), 19);
  EXPECT_EQ(unloadMailBox(handle, nullptr), 0);
  EXPECT_EQ(restoreCommLink(handle), 0);
  EXPECT_FALSE(IsFakeLoaded("FakeNoUnloadExt"));

  // A mandatory entry missing: the library is refused and not left loaded.
  ASSERT_EQ(setSerialHDLL("FakeNoReset.DLL"), 0);
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=COM2,/H\n"
                   "[QBXInformation2]\nQBXParams=TCP/IP,IP=10.0.0.9,PORT=7\n");
  EXPECT_EQ(initQBX(&handle, 1), 41);
  EXPECT_FALSE(IsFakeLoaded("FakeNoReset"));

  // The listen open may be missing: it answers 41, the plain open works.
  driver::TransportConfig tcp{};
  EXPECT_EQ(initTCP_IPListen(&handle, &tcp), 41);
  EXPECT_FALSE(IsFakeLoaded("QBXT32"));
  ASSERT_EQ(initTCP_IP(&handle, &tcp), 0);
  EXPECT_EQ(handle, 0x2001);
  EXPECT_EQ(initTCP_IPListen(&handle, &tcp), 41);
  EXPECT_EQ(restoreTCP_IP(0x2001), 0);
  EXPECT_FALSE(IsFakeLoaded("QBXT32"));

  // A library that cannot be found.
  ASSERT_EQ(setIsaDLL("NoSuchDriver.DLL"), 0);
  EXPECT_EQ(initPCCard(&handle, &tcp), 41);
}

TEST_F(MultiSelectorTest, PortByteOf100OrMoreNamesOneAdapterEntry) {
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation150]\nQBXParams=USB\n"
                   "[QBXInformation151]\nQBXParams=COM151\n"
                   "[QBXInformation153]\nQBXParams=COM154\n"
                   "[QBXInformation154]\nQBXParams=USB\n");
  std::uint16_t handle = 0;
  driver::TransportConfig config = SerialBlock(150);
  ASSERT_EQ(initCommLink(&handle, &config), 0);
  EXPECT_EQ(handle, 0x1001);
  EXPECT_EQ(restoreQBX(handle), 0);

  // An entry naming itself, or a further entry: one redirect only.
  ClearFakeCalls();
  config = SerialBlock(151);
  EXPECT_EQ(initCommLink(&handle, &config), 40);
  EXPECT_EQ(initQBX(&handle, 151), 40);
  config = SerialBlock(153);
  EXPECT_EQ(initCommLink(&handle, &config), 40);
  EXPECT_THAT(FakeCalls(), IsEmpty());

  // No such entry: the byte names COM152 after all.
  config = SerialBlock(152);
  ASSERT_EQ(initCommLink(&handle, &config), 0);
  EXPECT_EQ(handle, 0x0001);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXS32 InitCommLink 152 5 0"));
  EXPECT_EQ(restoreCommLink(handle), 0);
}

TEST_F(MultiSelectorTest, NamesSetTakeEffectAtTheNextLoad) {
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=COM1\n[QBXInformation2]\nQBXParams=COM2\n");
  std::uint16_t a = 0, b = 0;
  ASSERT_EQ(setSerialDLL("QBXSRP32.DLL"), 0);
  ASSERT_EQ(initQBX(&a, 1), 0);
  // Loaded already: the new name waits for the next load.
  ASSERT_EQ(setSerialDLL("QBXS32.DLL"), 0);
  ASSERT_EQ(initQBX(&b, 2), 0);
  EXPECT_EQ(restoreQBX(a), 0);
  EXPECT_EQ(restoreQBX(b), 0);
  ASSERT_EQ(initQBX(&a, 1), 0);
  EXPECT_EQ(restoreQBX(a), 0);
  EXPECT_THAT(FakeCallsOf("QBXS"),
              ElementsAre("QBXSRP32 InitCommLink 0 5 0", "QBXSRP32 InitCommLink 1 5 0",
                          "QBXSRP32 RestoreCommLink 1", "QBXSRP32 RestoreCommLink 1",
                          "QBXS32 InitCommLink 0 5 0", "QBXS32 RestoreCommLink 1"));

  // A name that does not fit its buffer keeps the old one; the answer stays 0.
  ASSERT_EQ(setSerialDLL((std::string(76, 'A') + ".DLL").c_str()), 0);
  ASSERT_EQ(setSerialDLL(nullptr), 0);
  ASSERT_EQ(initQBX(&a, 1), 0);
  EXPECT_EQ(restoreQBX(a), 0);
  // 79 characters fit.
  ASSERT_EQ(setSerialDLL((std::string(75, 'A') + ".DLL").c_str()), 0);
  EXPECT_EQ(initQBX(&a, 1), 41);

  // The configuration file: a bare name of up to 19 characters, looked up in the
  // Windows directory whatever its case there.
  WriteWindowsFile("vh121032.INI", "[QBXInformation1]\nQBXParams=USB\n");
  ASSERT_EQ(setINIFile("VH121032.ini"), 0);
  ASSERT_EQ(setINIFile("ABCDEFGHIJKLMNOP.ini"), 0);  // 20 characters: kept out
  ASSERT_EQ(initQBX(&a, 1), 0);
  EXPECT_EQ(a, 0x1001);
  EXPECT_EQ(restoreQBX(a), 0);
}

TEST_F(MultiSelectorTest, FailedOpensAndClosesKeepTheCountsRight) {
  WriteWindowsFile("VH_QBX32.ini",
                   "[QBXInformation1]\nQBXParams=COM1\n[QBXInformation2]\nQBXParams=USB\n");
  std::uint16_t handle = 0;
  // A failed first open leaves nothing loaded.
  SetFakeAnswer("QBXS32", "InitCommLink", 17);
  SetFakeAnswer("QBXU2K", "InitUSBLink", 1);
  EXPECT_EQ(initQBX(&handle, 1), 17);
  EXPECT_EQ(initQBX(&handle, 2), 1);
  EXPECT_THAT(LoadedFakes(), IsEmpty());
  ClearFakeAnswer("QBXS32", "InitCommLink");

  // A failed close still counts the link as closed and leaves it to the driver;
  // the library stays until a close succeeds.
  ASSERT_EQ(initQBX(&handle, 1), 0);
  SetFakeAnswer("QBXS32", "RestoreCommLink", 28);
  EXPECT_EQ(restoreQBX(handle), 28);
  EXPECT_TRUE(IsFakeLoaded("QBXS32"));
  ClearFakeAnswer("QBXS32", "RestoreCommLink");
  EXPECT_EQ(restoreQBX(handle), 0);
  EXPECT_FALSE(IsFakeLoaded("QBXS32"));
}

TEST_F(MultiSelectorTest, TheRp1210CopyIsAnInstanceOfItsOwn) {
  plat::Library copy = LoadAnother("QBXMRP32.DLL");
  ASSERT_TRUE(copy);
  EXPECT_NE(copy.Handle(), selector_.Handle());
  auto* copySetSerialDLL = copy.EntryAs<sx::SetName*>("SetSerialDLL");
  auto* copyInitCommLink = copy.EntryAs<dx::InitCommLink*>("InitCommLink");
  auto* copyRestoreQBX = copy.EntryAs<sx::RestoreQBX*>("RestoreQBX");
  ASSERT_TRUE(copySetSerialDLL && copyInitCommLink && copyRestoreQBX);

  ASSERT_EQ(copySetSerialDLL("QBXSRP32.DLL"), 0);
  driver::TransportConfig config = SerialBlock(0);
  std::uint16_t ours = 0, theirs = 0;
  ASSERT_EQ(initCommLink(&ours, &config), 0);
  ASSERT_EQ(copyInitCommLink(&theirs, &config), 0);
  EXPECT_THAT(FakeCalls(), ElementsAre("QBXS32 InitCommLink 0 5 0", "QBXSRP32 InitCommLink 0 5 0"));
  EXPECT_EQ(restoreQBX(ours), 0);
  EXPECT_EQ(copyRestoreQBX(theirs), 0);
}

}  // namespace
}  // namespace qbx::selector
