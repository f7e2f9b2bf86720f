// Connect and disconnect against the fake selector: the client table, device
// contexts and their sharing, the selector's binding and the adapter's open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client_table.h"
#include "device_context.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210/rp1210_api.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/unusable_file.h"
#include "receive_path.h"
#include "rp1210_test_support.h"

namespace qbx::rp1210 {
namespace {

using testing::kDevice1;
using testing::kLevel4;
using testing::Rp1210Test;
using testing::StandardVendorIni;
using testing::WriteWindowsFile;

// Runs the exported connect and disconnect calls against a fake selector and checks the outcome
// from three sides: the returned client id or error, the fake's record of calls, and the library's
// own client and context tables. A client gets an id from 1 to 16, clients with the same setting
// share one context, and contexts on one device share one open adapter. Disconnects undo this in
// steps, and the adapter closes with its last context. The fake records calls as text, entry name
// first and arguments after, so order and arguments are compared as strings. Table-driven tests
// disconnect or reset the fake between cases, because they expect id 1 and a freshly opened
// adapter each time.
class Rp1210Connect : public Rp1210Test {
 protected:
  // Gives null both for no context and for several, so a non-null result also proves that the
  // clients share one context.
  static DeviceContext* OnlyContext() {
    const auto all = Contexts().Snapshot();
    return all.size() == 1 ? all.front() : nullptr;
  }
  // Keeps the order and full text of the matching calls, so callers can check arguments as well as
  // counts. A call shorter than the prefix compares unequal and is left out.
  std::vector<std::string> CallsStartingWith(const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& c : Fake().Calls()) {
      if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
    }
    return out;
  }
};

// Freeing id 1 while 2 stays connected makes the next connect return 1, which a running counter
// would not do. The CAN client goes to device 3 because CAN is refused beside J1939 on device 1.
TEST_F(Rp1210Connect, IdsStartAtOneAndReuseTheLowestFreeSlot) {
  EXPECT_EQ(Connect("J1939"), 1);
  EXPECT_EQ(Connect("J1708"), 2);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(Connect("J1939"), 1);
  EXPECT_EQ(Connect("CAN", 3), 3);
}

TEST_F(Rp1210Connect, SeventeenthConnectIsRefusedBeforeAnyAdapterWork) {
  for (short id = 1; id <= 16; ++id) ASSERT_EQ(Connect("J1939"), id);
  // Drops the calls of the sixteen good connects, so that the check below sees only what the
  // refused one did.
  Fake().ClearCalls();
  // A protocol that would open a context of its own.
  EXPECT_EQ(Connect("J1708"), kErrClientAreaFull);
  // Even a second context on an open adapter repeats the selector's setters, so an empty list
  // shows that the full table is noticed before the selector is bound.
  EXPECT_TRUE(Fake().Calls().empty());
  EXPECT_EQ(Contexts().Snapshot().size(), 1u);
  EXPECT_EQ(Clients().ConnectedCount(), 16);
}

TEST_F(Rp1210Connect, ClientsOfOneSettingShareOneContext) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939"), 2);
  EXPECT_EQ(Fake().Count("InitQBX"), 1);
  EXPECT_EQ(Fake().Count("InitDataLink"), 1);
  ASSERT_NE(OnlyContext(), nullptr);
  // The count follows clients: two connects make 2, and the adapter is restored only when the
  // second disconnect brings it to 0.
  EXPECT_EQ(OnlyContext()->shares, 2);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(Fake().Count("RestoreQBX"), 0);
  EXPECT_EQ(RP1210_ClientDisconnect(2), 0);
  EXPECT_EQ(Fake().Count("RestoreQBX"), 1);
  EXPECT_TRUE(Contexts().Snapshot().empty());
}

TEST_F(Rp1210Connect, ProtocolsOfOneDeviceShareTheAdapter) {
  // Standing mailboxes exist only below level 5, so the mailbox counts in this test depend on this
  // version text.
  Fake().SetVersionText(-1, kLevel4);
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1708"), 2);
  EXPECT_EQ(Fake().Count("InitQBX"), 1);
  // The number after the handle is 3 for J1939 and 1 for J1708, the same values the mailbox blocks
  // carry as linkType. Each protocol sets up its own data link on the one handle.
  EXPECT_EQ(CallsStartingWith("InitDataLink"),
            (std::vector<std::string>{"InitDataLink 0x1001 3 41 58 03 00 00",
                                      "InitDataLink 0x1001 1 00 00 00 00 00"}));
  EXPECT_EQ(Fake().Mailboxes(kDevice1).size(), 3u) << "two J1939 standing mailboxes, one J1708";
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);
  EXPECT_EQ(Fake().Count("RestoreQBX"), 0);
  // Closing the J1939 context unloads its own two mailboxes and leaves the J1708 one: 3 - 2 = 1.
  // The adapter stays open for the remaining context.
  EXPECT_EQ(Fake().Count("UnloadMailBox"), 2);
  EXPECT_EQ(Fake().Mailboxes(kDevice1).size(), 1u);
  EXPECT_EQ(RP1210_ClientDisconnect(2), 0);
  EXPECT_EQ(Fake().Count("RestoreQBX"), 1);
}

TEST_F(Rp1210Connect, FirstContextBindsTheSelectorAndOpensTheAdapter) {
  ASSERT_EQ(Connect("J1939"), 1);
  // The whole list is compared, so an extra, missing or reordered call fails the test. The setters
  // must come before InitQBX, and the version query and buffer load before the data link is set
  // up.
  EXPECT_EQ(Fake().Calls(), (std::vector<std::string>{
                                "SetSerialDLL QBXSRP32.DLL",
                                "SetIsaDLL QBXIRP32.DLL",
                                "SetTcp_IpDLL QBXTRP32.DLL",
                                "SetSerialHDLL QBXHRP32.DLL",
                                "SetUsb2KDLL QBXURP2K.DLL",
                                "SetUsb98DLL QBXURP98.DLL",
                                "SetINIFile VH121032.ini",
                                "SetWirelessDLL QBXWRP32.DLL",
                                "InitQBX 1 VH121032.ini",
                                "CheckDataLink 0x1001",
                                "LoadQBXBuffer 0x1001 0 Native:10.01,1210:5.55",
                                "InitDataLink 0x1001 3 41 58 03 00 00",
                            }));
  // A second context repeats the setters but shares the open adapter.
  Fake().ClearCalls();
  ASSERT_EQ(Connect("J1708"), 2);
  EXPECT_EQ(Fake().Count("SetINIFile"), 1);
  EXPECT_EQ(Fake().Count("InitQBX"), 0);
  EXPECT_EQ(Fake().Count("CheckDataLink"), 0);
}

TEST_F(Rp1210Connect, SelectorEntries) {
  UseFake("no_wireless");
  EXPECT_EQ(Connect("J1939"), 1) << "SetWirelessDLL is optional";
  EXPECT_EQ(Fake().Count("SetWirelessDLL"), 0);
  EXPECT_EQ(RP1210_ClientDisconnect(1), 0);

  // This variant lacks an entry the library requires, so the connect fails where the missing
  // wireless setter above did not matter.
  UseFake("no_reset");
  EXPECT_EQ(Connect("J1939"), kErrSelectorUnavailable);
  EXPECT_EQ(Fake().Count("SetINIFile"), 1) << "the setters come before the check";
  EXPECT_EQ(Fake().Count("InitQBX"), 0);

  // A file of that name that is no library.
  const std::string broken = plat::JoinPath(plat::WindowsDirectory(), "broken");
  // The file has the selector's name but cannot be loaded, and the connect reports this with the
  // same error as a missing required entry.
  qbx::testing::WriteFile(broken + "/QBXMRP32.so", "not a library");
  ::setenv("QBX_LIBRARY_PATH", broken.c_str(), 1);
  EXPECT_EQ(Connect("J1939"), kErrSelectorUnavailable);
  EXPECT_EQ(Clients().ConnectedCount(), 0);
}

TEST_F(Rp1210Connect, InterfaceLevelFromTheVersionText) {
  struct Case {
    const char* text;
    int level;
    bool large;
  };
  // The level is not simply the third field: 5 gives level 4, while 6 gives 6. A BUF value of 4096
  // already counts as large, whereas 2048 or no BUF field does not.
  const Case cases[] = {
      {"QBX,10.01,5,3.02,BUF4096", 4, true},  {"QBX,10.01,5,3.02,BUF7000", 4, true},
      {"QBX,10.01,5,3.02", 4, false},         {"QBX,10.01,6,3.02,BUF8000", 6, true},
      {"QBX,10.01,4,3.02,BUF2048", 4, false},
  };
  for (const Case& c : cases) {
    Fake().SetVersionText(-1, c.text);
    ASSERT_EQ(Connect("J1939"), 1) << c.text;
    DeviceContext* ctx = OnlyContext();
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(ctx->InterfaceLevel(), c.level) << c.text;
    EXPECT_EQ(ctx->LargeBuffer(), c.large) << c.text;
    // Standing mailboxes exist below level 5 only.
    EXPECT_EQ(Fake().Mailboxes(kDevice1).size(), c.level < 5 ? 2u : 0u) << c.text;
    // The version is queried only when the adapter is opened, so the client must go before the
    // next text can take effect.
    ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
  }
}

TEST_F(Rp1210Connect, VersionQueryIsTriedTwice) {
  Fake().SetResponseTimeout(200);
  Fake().SetVersionText(-1, "QBX,10.01,6,3.02,BUF7000");
  // One failed query closes the adapter and opens it again: two InitQBX calls, one RestoreQBX, and
  // a use count of 2 - 1 = 1.
  Fake().FailCheckDataLink(1);
  ASSERT_EQ(Connect("J1939"), 1);
  EXPECT_EQ(CallsStartingWith("InitQBX").size(), 2u);
  EXPECT_EQ(Fake().Count("RestoreQBX"), 1);
  ASSERT_NE(OnlyContext(), nullptr);
  // The level after a retry is 4, although a third field of 6 gives level 6 when the first query
  // succeeds.
  EXPECT_EQ(OnlyContext()->InterfaceLevel(), 4);
  EXPECT_EQ(Fake().UseCount(kDevice1), 1);
  ASSERT_EQ(RP1210_ClientDisconnect(1), 0);

  Fake().ClearCalls();
  // With both queries failing there is no third try, and each open is matched by a close.
  Fake().FailCheckDataLink(2);
  EXPECT_EQ(Connect("J1939"), kErrHardwareNotResponding);
  EXPECT_EQ(Fake().Count("InitQBX"), 2);
  EXPECT_EQ(Fake().Count("RestoreQBX"), 2);
}

TEST_F(Rp1210Connect, FailedOpensLeaveNothingOpen) {
  struct Case {
    const char* entry;
    std::int32_t result;
    const char* protocol;
    const char* version;
    int restores;  // RestoreQBX calls the failure leads to
  };
  // A failed InitQBX opened nothing, so nothing is restored; the later steps fail with the adapter
  // open and need one RestoreQBX. Each protocol is chosen to reach its entry: FAST brings in the
  // transport configuration, and J1708 at level 4 loads a standing mailbox.
  const Case cases[] = {
      {"InitQBX", 41, "J1939", nullptr, 0},
      {"InitDataLink", 5, "J1939", nullptr, 1},
      {"ConfigureTransportProtocol", 2, "J1939 FAST", nullptr, 1},
      {"LoadMailBox", 29, "J1708", kLevel4, 1},
  };
  for (const Case& c : cases) {
    Fake().Reset();
    Fake().SetResponseTimeout(5000);
    if (c.version != nullptr) Fake().SetVersionText(-1, c.version);
    Fake().ForceResult(c.entry, c.result, -1);
    EXPECT_EQ(Connect(c.protocol), kErrHardwareNotResponding) << c.entry;
    EXPECT_EQ(Fake().Count("RestoreQBX"), c.restores) << c.entry;
    EXPECT_TRUE(Fake().OpenHandles().empty()) << c.entry;
    EXPECT_TRUE(Contexts().Snapshot().empty()) << c.entry;
  }
  // Nothing of the failures sticks.
  Fake().Reset();
  Fake().SetResponseTimeout(5000);
  EXPECT_EQ(Connect("J1939"), 1);
}

TEST_F(Rp1210Connect, FastTransportIsConfigured) {
  ASSERT_EQ(Connect("J1939 FAST"), 1);
  // Comparing the full list also proves that the transport is configured exactly once.
  EXPECT_EQ(CallsStartingWith("ConfigureTransportProtocol"),
            (std::vector<std::string>{
                "ConfigureTransportProtocol 0x1001 3 1000 0 0 6 1000 1250 0 500 500 32 32"}));
}

TEST_F(Rp1210Connect, StandingMailboxesBelowLevelFive) {
  struct Expected {
    std::uint8_t linkType;
    std::uint8_t kind;
    std::uint8_t width;
    std::uint8_t transportFlag;
    std::uint16_t offset;
    // Selects which of the two completion callbacks the block must carry. Only the second J1939
    // mailbox, the one at offset 0, uses the claim callback.
    bool claimCallback;
    // Rows with six values keep this 1; J1850 gives a seventh value to expect 0.
    std::uint8_t omitIdentifier = 1;
  };
  struct Case {
    const char* protocol;
    std::vector<Expected> mailboxes;
  };
  // The order within a row matters, because mailboxes are compared by position: J1939 must load
  // the one at offset 1785 before the one at offset 0.
  const Case cases[] = {
      {"J1939", {{3, 1, 29, 0, 1785, false}, {3, 1, 29, 0, 0, true}}},
      {"J1939:Channel=2", {{3, 1, 29, 0, 1785, false}, {3, 1, 29, 0, 0, true}}},
      {"J1708", {{1, 0, 0, 1, 3830, false}}},
      {"PLC", {{1, 0, 0, 1, 3830, false}}},
      {"CAN", {{3, 1, 29, 0, 0, false}, {3, 1, 11, 0, 0, false}}},
      {"J1850", {{2, 1, 24, 1, 0, false, 0}}},
  };
  Fake().SetVersionText(-1, kLevel4);
  for (const Case& c : cases) {
    ASSERT_EQ(Connect(c.protocol), 1) << c.protocol;
    const auto loaded = Fake().Mailboxes(kDevice1);
    // Must stop the test on a mismatch, since the loop below indexes the expected list by the
    // loaded one's positions.
    ASSERT_EQ(loaded.size(), c.mailboxes.size()) << c.protocol;
    for (std::size_t i = 0; i < loaded.size(); ++i) {
      const driver::MailBoxBlock& b = loaded[i].block;
      const Expected& e = c.mailboxes[i];
      EXPECT_EQ(b.linkType, e.linkType) << c.protocol << " #" << i;
      EXPECT_EQ(b.transmit, 1) << c.protocol << " #" << i;
      EXPECT_EQ(b.transmitOption, 0) << "standing, not one-shot";
      EXPECT_EQ(b.kind, e.kind) << c.protocol << " #" << i;
      EXPECT_EQ(b.identifierWidth, e.width) << c.protocol << " #" << i;
      EXPECT_EQ(b.omitIdentifier, e.omitIdentifier) << c.protocol << " #" << i;
      EXPECT_EQ(b.transportFlag, e.transportFlag) << c.protocol << " #" << i;
      // Packed fields are copied out before a comparison binds them.
      const std::uint16_t offset = b.bufferOffset;
      const driver::MailBoxCallback callback = b.dataCallback;
      const void* userValue = b.userValue;
      EXPECT_EQ(offset, e.offset) << c.protocol << " #" << i;
      EXPECT_EQ(callback,
                e.claimCallback ? &Rp1210OnClaimMailboxDone : &Rp1210OnMailboxTransmitted);
      EXPECT_NE(userValue, nullptr);
    }
    ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
    EXPECT_TRUE(Fake().Mailboxes(kDevice1).empty()) << c.protocol;
  }
}

TEST_F(Rp1210Connect, ConflictingDataLinksAreRefused) {
  struct Case {
    const char* first;
    short firstDevice;
    short firstPacketizes;
    const char* second;
    short secondDevice;
    short secondPacketizes;
    const char* version;
    bool sameUsbAdapter;  // device 2 reaches device 1's adapter
    // Either the error code or 2, the id the second client gets when both may coexist.
    short expected;
  };
  // A data link in use refuses a second client with other settings, even when a different device
  // number leads to the same adapter. The Channel=2 pair appears twice because the version decides
  // it: refused at level 4, accepted with the default text. Another adapter or another link type
  // does not conflict.
  const Case cases[] = {
      {"J1939", 1, 0, "J1939", 1, 1, nullptr, false, kErrConnectNotAllowed},
      {"J1939", 1, 0, "CAN", 1, 0, nullptr, false, kErrConnectNotAllowed},
      {"J1708", 1, 0, "PLC", 1, 0, nullptr, false, kErrConnectNotAllowed},
      {"J1939", 1, 0, "J1939", 2, 0, nullptr, true, kErrConnectNotAllowed},
      {"J1939", 1, 0, "J1939:Channel=2", 1, 0, kLevel4, false, kErrConnectNotAllowed},
      {"J1939", 1, 0, "J1939:Channel=2", 1, 0, nullptr, false, 2},
      {"CAN", 1, 0, "CAN:Channel=2", 1, 0, nullptr, false, 2},
      {"J1939", 1, 0, "J1939", 3, 0, nullptr, false, 2},
      {"J1939", 1, 0, "J1708", 1, 0, nullptr, false, 2},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.first) + " then " + c.second;
    Fake().Reset();
    Fake().SetResponseTimeout(5000);
    if (c.version != nullptr) Fake().SetVersionText(-1, c.version);
    if (c.sameUsbAdapter) Fake().MapDevice(2, kDevice1);
    ASSERT_EQ(Connect(c.first, c.firstDevice, c.firstPacketizes), 1) << what;
    EXPECT_EQ(Connect(c.second, c.secondDevice, c.secondPacketizes), c.expected) << what;
    // A refused connect must not reach InitDataLink, which would disturb the first client's link,
    // so the count stays at 1.
    EXPECT_EQ(Fake().Count("InitDataLink"), c.expected == 2 ? 2 : 1) << what;
    if (c.expected != 2) {
      // A refusal must also leave no extra use of the adapter behind: only the first client's
      // remains.
      EXPECT_EQ(Fake().UseCount(kDevice1), 1) << what;
    } else {
      EXPECT_EQ(RP1210_ClientDisconnect(2), 0);
    }
    ASSERT_EQ(RP1210_ClientDisconnect(1), 0);
    EXPECT_TRUE(Fake().OpenHandles().empty()) << what;
  }
}

TEST_F(Rp1210Connect, RawModeJ1708ContextRefusesNewJ1708Clients) {
  ASSERT_EQ(Connect("J1708"), 1);
  // What a mode change by command 15 leaves behind.
  OnlyContext()->info.j1708Raw = true;
  // The same connect would normally share the existing context and return 2, so the refusal comes
  // from the raw flag alone.
  EXPECT_EQ(Connect("J1708"), kErrConnectNotAllowed);
}

TEST_F(Rp1210Connect, ConfiguredDeviceOpensTheEntryTheLibraryRead) {
  WriteWindowsFile("VH_QBX32.INI", "[QBXInformation7]\r\nQBXParams=USB\r\n");
  ASSERT_EQ(Connect("J1939", 4), 1);
  const std::vector<std::string> calls = Fake().Calls();
  // Device 4 opens entry 7, the number in the section name written above, and from the other INI
  // file.
  const auto init = std::find(calls.begin(), calls.end(), "InitQBX 7 VH_QBX32.ini");
  ASSERT_NE(init, calls.end());
  // Guards the step back to the call before; the check against the end further down does the same
  // for the call after.
  ASSERT_NE(init, calls.begin());
  EXPECT_EQ(*(init - 1), "SetINIFile VH_QBX32.ini");
  ASSERT_NE(init + 1, calls.end());
  // The selector's INI name is switched only around InitQBX and put back at once, so later
  // connects work with the vendor's file again.
  EXPECT_EQ(*(init + 1), "SetINIFile VH121032.ini");
  EXPECT_EQ(Fake().IniFile(), "VH121032.ini");
  // The handle follows the entry number: 0x1007 for entry 7, as 0x1001 for entry 1.
  EXPECT_EQ(Fake().OpenHandles(), (std::vector<std::uint16_t>{0x1007}));
  // A second protocol of the configured device shares its adapter.
  EXPECT_EQ(Connect("J1708", 4), 2);
  EXPECT_EQ(Fake().Count("InitQBX"), 1);
}

TEST_F(Rp1210Connect, ConcurrentConnectsOpenTheAdapterOnce) {
  // Slower acknowledgements give the two connects more time to overlap.
  Fake().SetAckDelay(20);
  for (int round = 0; round < 4; ++round) {
    Fake().ClearCalls();
    short a = 0, b = 0;
    std::thread first([&] { a = Connect("J1939"); });
    std::thread second([&] { b = Connect("J1708"); });
    first.join();
    second.join();
    // Either thread may get the lower id, so only the range is checked. This comes after both
    // joins because a failed ASSERT returns, and destroying a thread that is still joinable ends
    // the program.
    ASSERT_TRUE(a > 0 && a <= 16 && b > 0 && b <= 16) << a << " " << b;
    EXPECT_EQ(Fake().Count("InitQBX"), 1) << "round " << round;
    EXPECT_EQ(Fake().UseCount(kDevice1), 1);
    std::thread d1([&] { EXPECT_EQ(RP1210_ClientDisconnect(a), 0); });
    std::thread d2([&] { EXPECT_EQ(RP1210_ClientDisconnect(b), 0); });
    d1.join();
    d2.join();
    // The two disconnects race as well, yet only the one that releases the last context may close
    // the adapter.
    EXPECT_EQ(Fake().Count("RestoreQBX"), 1);
    EXPECT_TRUE(Fake().OpenHandles().empty());
  }
}

TEST_F(Rp1210Connect, BadConnectArguments) {
  EXPECT_EQ(RP1210_ClientConnect(0, 1, nullptr, 0, 0, 0), kErrInvalidProtocol);
  // Negative and huge receive buffer sizes give the same error, while 0 is valid and selects the
  // default size.
  EXPECT_EQ(Connect("J1939", 1, 0, -1), kErrNotEnoughMemory);
  EXPECT_EQ(Connect("J1939", 9), kErrInvalidProtocol) << "not offered for device 9";
  EXPECT_EQ(Connect("J1939", 1, 0, 0x7FFFFFFF), kErrNotEnoughMemory);
  // A protocol string is cut where the library's buffer ends: 79 characters.
  EXPECT_EQ(Connect((std::string("J1939") + std::string(200, ' ')).c_str()), kErrInvalidProtocol);
  EXPECT_EQ(Fake().Count("InitQBX"), 0);

  std::string ini = StandardVendorIni();
  // Misspelling the key makes it missing. The length 26 covers exactly the searched text; if the
  // text were not found, replace would throw.
  ini.replace(ini.find("ErrorString=QBX_TEST_ERROR"), 26, "ErrorStrin=QBX_TEST_ERROR");
  WriteWindowsFile("VH121032.INI", ini);
  EXPECT_EQ(Connect("J1939"), kErrInvalidProtocol);
  // Starts again from the standard text, so that ErrorString is intact and only the empty
  // MessageString can cause the failure. A missing key and an empty value give different errors.
  ini = StandardVendorIni();
  ini.replace(ini.find("MessageString=QBX_TEST_MESSAGE"), 30, "MessageString=");
  WriteWindowsFile("VH121032.INI", ini);
  EXPECT_EQ(Connect("J1939"), kErrDllNotInitialized)
      << "an empty message name cannot be registered";
  EXPECT_EQ(Fake().Count("InitQBX"), 0);
  EXPECT_EQ(Clients().ConnectedCount(), 0);
}

// A vendor INI that cannot be read is a missing one: the connect fails as for
// a file without the vendor's keys, at once, and touches no adapter.
TEST_F(Rp1210Connect, UnusableVendorIniFailsTheConnectAtOnce) {
  const std::string path = plat::JoinPath(plat::WindowsDirectory(), "VH121032.INI");
  for (const auto& c : qbx::testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left at the path; the result is ignored because there may be
    // nothing to remove.
    std::remove(path.c_str());
    ASSERT_TRUE(qbx::testing::MakeUnusableFile(c.kind, path, StandardVendorIni()));
    // Ids start at 1 and the expected result is an error code, so a connect that never finishes
    // cannot pass by leaving 0 here.
    short result = 0;
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), path, [&] {
      result = Connect("J1939");
    })) << "the connect took more than 20 s";
    EXPECT_EQ(result, kErrInvalidProtocol);
  }
  EXPECT_EQ(Fake().Count("InitQBX"), 0);
  EXPECT_EQ(Clients().ConnectedCount(), 0);
}

TEST_F(Rp1210Connect, ReceiveBufferSizeZeroMeans8192) {
  ASSERT_EQ(Connect("J1939"), 1);
  ASSERT_EQ(Connect("J1939", 1, 0, 100), 2);
  ClientPin first(1);
  ClientPin second(2);
  // The ring belongs to the client, so two J1939 clients of one device can have different sizes.
  EXPECT_EQ(first->ring.Size(), 8192u);
  EXPECT_EQ(second->ring.Size(), 100u);
}

TEST_F(Rp1210Connect, VersionsAndUnfinishedExports) {
  char dllMajor[17] = "", dllMinor[17] = "", apiMajor[17] = "", apiMinor[17] = "";
  RP1210_ReadVersion(dllMajor, dllMinor, apiMajor, apiMinor);
  EXPECT_STREQ(dllMajor, "5");
  EXPECT_STREQ(dllMinor, "55");
  EXPECT_STREQ(apiMajor, "2");
  EXPECT_STREQ(apiMinor, "0");
  // Null output pointers must be accepted without a crash.
  RP1210_ReadVersion(nullptr, nullptr, nullptr, nullptr);

  ASSERT_EQ(Connect("J1939"), 1);
  const char shortMessage[5] = {};
  // A message that is too short and a null pointer both report kErrMessageTooLong. With id 17 the
  // same short message gives the client error, so the id is checked first.
  EXPECT_EQ(RP1210_SendMessage(1, shortMessage, 5, 0, 0), kErrMessageTooLong);
  EXPECT_EQ(RP1210_SendMessage(1, nullptr, 8, 0, 0), kErrMessageTooLong);
  EXPECT_EQ(RP1210_SendMessage(17, shortMessage, 5, 0, 0), kErrInvalidClientId);
  EXPECT_EQ(RP1210_SendCommand(kCmdGenericDriverCommand, 1, nullptr, 0), 0);
  EXPECT_EQ(RP1210_SendCommand(300, 1, nullptr, 0), kErrCommandNotSupported);
  // Id 5 is in range but not connected, and that is reported ahead of the unknown command.
  EXPECT_EQ(RP1210_SendCommand(300, 5, nullptr, 0), kErrInvalidClientId);
  char status[16];
  // One byte less than the 16 of the buffer is already refused.
  EXPECT_EQ(RP1210_GetHardwareStatus(1, status, 15, 0), kErrInvalidCommand);
  char a[17] = "a", b[17] = "b", f[17] = "f";
  EXPECT_EQ(RP1210_ReadDetailedVersion(17, a, b, f), kErrInvalidClientId);
  // A refused call leaves the caller's buffers as they were.
  EXPECT_STREQ(a, "a");
  EXPECT_STREQ(f, "f");
  EXPECT_EQ(RP1210_ReadDetailedVersion(1, nullptr, b, f), kErrInvalidCommand);
}

}  // namespace
}  // namespace qbx::rp1210
