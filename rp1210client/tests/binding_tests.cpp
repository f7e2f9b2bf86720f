// Loading a vendor's RP1210 library and binding its entry points: fake vendor
// libraries that are not ours, reached through QBX_LIBRARY_PATH, and a scripted
// resolver for the decorated names no ELF library carries.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "test_support.h"

namespace qbx::rp1210client {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

std::string FakePath(const char* file) {
  return std::string(QBX_RP1210_FAKES_DIR) + "/" + file;
}

// Whether the process has the library mapped (the check itself keeps no
// reference).
bool IsMapped(const std::string& path) {
  // RTLD_NOLOAD yields a handle only for a library already in the process, but it still raises the
  // reference count, so the dlclose below is needed to keep the count as it was.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h == nullptr) return false;
  dlclose(h);
  return true;
}

// Returns 1 rather than an error code, so a call that wrongly got through to it would differ from
// the expected "not initialized" answer.
short StaleConnect(rp1210::WindowHandle, short, const char*, long, long, short) {
  return 1;
}

class RP1210BindingTest : public ::testing::Test {
 protected:
  // Set when the fixture is built, before a test body creates its client, and put in front of the
  // tests' own changes to the same variable.
  testing::ScopedEnv libraryPath_{"QBX_LIBRARY_PATH", std::string(QBX_RP1210_FAKES_DIR)};
};

TEST_F(RP1210BindingTest, WorksWithAnotherVendorsLibraryFoundThroughItsIniFiles) {
  // The order matters: the INI files must exist before LoadRP1210Vendors reads them, and the
  // vendor name found there is what LoadVendorLibrary is given.
  testing::WriteMainIni("FAKEVEND");
  testing::WriteWindowsFile("fakevend.ini", testing::VendorIni("Fake Vendor"));
  CRP1210Client client;
  ASSERT_EQ(client.LoadRP1210Vendors(), 1);

  // "FAKEVEND.DLL" is found as libfakevend.so.
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(client.LoadVendorLibrary(client.Vendors()[0].vendorName), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(IsMapped(FakePath("libfakevend.so")));
  const RP1210FunctionTable& t = client.Functions();
  EXPECT_TRUE(t.Complete());
  EXPECT_NE(t.readDetailedVersion, nullptr);
  EXPECT_NE(t.getLastErrorMsg, nullptr);

  const short id = client.ClientConnect(0, 1, "J1939", 0, 0, 0);
  ASSERT_FALSE(rp1210::ConnectFailed(id)) << id;
  EXPECT_EQ(client.OpenClientCount(), 1);
  // Success is 0 for this call but 1 for the two below it.
  EXPECT_EQ(client.SetAllFiltersToPass(id, {}), 0);
  EXPECT_EQ(client.ProtectJ1939Address(id, 249, {}), 1);
  EXPECT_EQ(client.SendRequestPGN(id, 65226, nullptr, nullptr, 249, 0), 1);

  // What reached the vendor's library.
  plat::Library same("FAKEVEND.DLL");
  // A library loaded twice in one process is one copy with one set of data, so this second handle
  // sees what the client's send left there.
  const auto lastSent = same.EntryAs<short (*)(char*, short)>("FakeVendor_LastSent");
  ASSERT_NE(lastSent, nullptr);
  char sent[32] = {};
  const short n = lastSent(sent, sizeof sent);
  // The PGN 0xEA00 comes first with its low byte leading, then priority 6, source 249 (0xF9) and
  // destination 0. The data is the requested PGN 65226, which is 0xFECA, again low byte first.
  EXPECT_EQ(std::vector<unsigned char>(sent, sent + n),
            (std::vector<unsigned char>{0x00, 0xEA, 0x00, 0x06, 0xF9, 0x00, 0xCA, 0xFE, 0x00}));

  // Its own error text next to the standard name.
  std::string text;
  // Client 99 is not the connected one, so the send fails with 129. That single code must show up
  // both as the standard name and in the library's own wording.
  client.PrintRP1210Error("RP1210_SendMessage", client.SendMessage(99, sent, n, 0, 0),
                          ReportSink{nullptr, nullptr, &text, 500});
  EXPECT_THAT(text, HasSubstr("ERR_INVALID_CLIENT_ID"));
  EXPECT_THAT(text, HasSubstr("fake vendor error 129"));

  char v[4][10] = {};
  t.readVersion(v[0], v[1], v[2], v[3]);
  EXPECT_STREQ(v[0], "7");
  EXPECT_EQ(client.ClientDisconnect(id), 0);
  EXPECT_EQ(client.OpenClientCount(), 0);
}

TEST_F(RP1210BindingTest, LibraryWithoutTheOptionalFunctionsBindsWithOneWarning) {
  CRP1210Client client;
  ::testing::internal::CaptureStderr();
  // Found as fakelite.so, the lower-case spelling.
  ASSERT_EQ(client.LoadVendorLibrary("FAKELITE"), 1);
  // Compared as a whole, so it also proves that the absent RP1210_GetLastErrorMsg causes no
  // message of its own.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Warning:  Could not find procedure \"RP1210_ReadDetailedVersion\" in DLL (RP1210A "
            "Only?) !\n");
  EXPECT_TRUE(client.IsBound());
  EXPECT_EQ(client.Functions().readDetailedVersion, nullptr);
  EXPECT_EQ(client.Functions().getLastErrorMsg, nullptr);
  // Connecting shows that the null optional entries do not keep the required ones from working.
  const short id = client.ClientConnect(0, 150, "J1708", 0, 0, 0);
  ASSERT_FALSE(rp1210::ConnectFailed(id));
  EXPECT_EQ(client.ClientDisconnect(id), 0);
}

TEST_F(RP1210BindingTest, LibraryThatDoesNotLoadLeavesNothingBound) {
  qbx::testing::TempDir junk("qbxj");
  qbx::testing::WriteFile(junk / "BROKEN.so", "this is not a shared library\n");
  // The junk folder is added to the search path so that BROKEN.so can be found and fails for its
  // content, not for being absent.
  testing::ScopedEnv path("QBX_LIBRARY_PATH",
                          std::string(QBX_RP1210_FAKES_DIR) + ":" + junk.Path());
  struct Case {
    const char* file;
    const char* stderrPart;
  };
  // The first two cases reach the loader and fail there. The others must be turned away by their
  // name alone: two of them point at a library that exists under the fakes, so a loader that
  // followed the path could succeed.
  const Case cases[] = {
      {"NOSUCHVENDOR.DLL", "Error:  LoadLibrary( NOSUCHVENDOR.DLL ) failed! \n"},
      {"BROKEN.DLL", "Error:  LoadLibrary( BROKEN.DLL ) failed! \n"},
      // Names from an INI file never pick a folder.
      {"../rp1210/FAKEVEND.DLL", "refused"},
      {"rp1210\\FAKEVEND.DLL", "refused"},
      {"..", "refused"},
      {"", "refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // A new client for each case, so no status or binding carries over from the one before.
    CRP1210Client client;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(client.LoadRP1210Library(c.file), 0);
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr(c.stderrPart));
    EXPECT_FALSE(client.IsBound());
    EXPECT_NE(client.LoadStatus(), "");
    // An unbound client answers with an error code instead of calling through a null pointer.
    EXPECT_EQ(client.ClientConnect(0, 1, "J1939", 0, 0, 0), rp1210::kErrDllNotInitialized);
  }
}

TEST_F(RP1210BindingTest, CurrentFolderIsNeverSearched) {
  qbx::testing::TempDir cwd("qbxc");
  std::filesystem::copy_file(FakePath("libfakevend.so"), cwd / "CWDONLY.so");
  // Takes the place of the fixture's setting, so no search folder is named while the only copy of
  // CWDONLY.so sits in the current folder.
  testing::ScopedEnv noPath("QBX_LIBRARY_PATH", std::nullopt);
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(cwd.Path());
  CRP1210Client client;
  ::testing::internal::CaptureStderr();
  const int bound = client.LoadRP1210Library("CWDONLY.DLL");
  ::testing::internal::GetCapturedStderr();
  // The working folder belongs to the whole process, so it is put back before the checks, whatever
  // the load returned.
  std::filesystem::current_path(previous);
  EXPECT_EQ(bound, 0);
  // A zero result alone would not show that the file was never left loaded.
  EXPECT_FALSE(IsMapped(cwd / "CWDONLY.so"));
}

// A failed second load does not fall back to the first library: the client ends up unbound and the
// old library is unmapped.
TEST_F(RP1210BindingTest, SecondLoadReleasesTheFirstAlsoWhenItFails) {
  CRP1210Client client;
  ASSERT_EQ(client.LoadVendorLibrary("FAKEVEND"), 1);
  ASSERT_TRUE(IsMapped(FakePath("libfakevend.so")));
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(client.LoadRP1210Library("NOSUCHVENDOR.DLL"), 0);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(client.IsBound());
  EXPECT_FALSE(IsMapped(FakePath("libfakevend.so")));
}

// Two things hold a library in place, an open client and a LibraryUse object. The test removes
// them one after the other and expects the replacement to work only when both are gone.
TEST_F(RP1210BindingTest, LibraryInUseIsNeitherReplacedNorReleased) {
  CRP1210Client client;
  ASSERT_EQ(client.LoadVendorLibrary("FAKEVEND"), 1);
  const short id = client.ClientConnect(0, 1, "J1939", 0, 0, 0);
  ASSERT_FALSE(rp1210::ConnectFailed(id));

  ::testing::internal::CaptureStderr();
  // FAKELITE has no detailed version entry, so a non-null readDetailedVersion further down proves
  // that FAKEVEND is still the bound one.
  EXPECT_EQ(client.LoadVendorLibrary("FAKELITE"), 0);
  EXPECT_FALSE(client.UnloadRP1210Library());
  ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(client.LoadStatus(), HasSubstr("still in use"));
  // Still the first library, and still callable.
  EXPECT_NE(client.Functions().readDetailedVersion, nullptr);
  EXPECT_EQ(client.SetAllFiltersToPass(id, {}), 0);

  // With the client closed, only the LibraryUse taken below can be the cause of the next refusal.
  EXPECT_EQ(client.ClientDisconnect(id), 0);
  {
    // A worker that outlived its stop wait.
    const CRP1210Client::LibraryUse use = client.AcquireLibraryUse();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(client.LoadVendorLibrary("FAKELITE"), 0);
    ::testing::internal::GetCapturedStderr();
  }
  ::testing::internal::CaptureStderr();
  // The same call that was refused twice now succeeds, because the use ended with the block above.
  EXPECT_EQ(client.LoadVendorLibrary("FAKELITE"), 1);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(IsMapped(FakePath("libfakevend.so")));
}

// The first block is the control: after a clean disconnect the destructor unloads the library. The
// second differs only in leaving the client connected, and then the library has to stay.
TEST_F(RP1210BindingTest, EndWithAnOpenClientLeavesTheLibraryMapped) {
  const std::string lite = FakePath("fakelite.so");
  ::testing::internal::CaptureStderr();
  {
    CRP1210Client client;
    ASSERT_EQ(client.LoadVendorLibrary("FAKELITE"), 1);
    const short id = client.ClientConnect(0, 1, "J1939", 0, 0, 0);
    ASSERT_EQ(client.ClientDisconnect(id), 0);
  }
  EXPECT_FALSE(IsMapped(lite));
  {
    CRP1210Client client;
    ASSERT_EQ(client.LoadVendorLibrary("FAKELITE"), 1);
    ASSERT_FALSE(rp1210::ConnectFailed(client.ClientConnect(0, 1, "J1939", 0, 0, 0)));
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(IsMapped(lite));
  // Drop the reference the client left behind, so later tests start clean.
  void* h = dlopen(lite.c_str(), RTLD_NOW | RTLD_NOLOAD);
  // The lookup above added a reference to the one left behind, so two dlclose calls are needed to
  // reach zero.
  ASSERT_NE(h, nullptr);
  dlclose(h);
  dlclose(h);
  // Would fail if more than one reference had been left behind.
  EXPECT_FALSE(IsMapped(lite));
}

// ---- Resolver order and decorated names ----------------------------------------

struct ScriptedResolver {
  // The addresses are only compared with null and never called.
  std::map<std::string, void*> exported;
  std::vector<std::string> tried;

  // The returned function keeps a pointer to this object, so the object must stay alive and in
  // place while the resolver is used. Names that are not found are recorded too, which is what
  // lets tests check the order of attempts.
  EntryResolver Resolver() {
    return [this](const char* name) -> void* {
      tried.emplace_back(name);
      const auto it = exported.find(name);
      return it == exported.end() ? nullptr : it->second;
    };
  }
  void Export(std::initializer_list<const char*> names) {
    // Static, so the addresses stay valid after the call. The index follows the number of names
    // exported so far, which gives different names different slots up to 32.
    static char slots[32];
    for (const char* n : names) exported[n] = &slots[exported.size() % 32];
  }
};

// The order is part of the test: PlainNamesBindInLookupOrder compares it with the order in which
// names were asked for.
const std::vector<const char*> kPlainNames = {
    "RP1210_ClientConnect",       "RP1210_ClientDisconnect",  "RP1210_ReadMessage",
    "RP1210_SendMessage",         "RP1210_SendCommand",       "RP1210_ReadVersion",
    "RP1210_ReadDetailedVersion", "RP1210_GetHardwareStatus", "RP1210_GetErrorMsg",
    "RP1210_GetLastErrorMsg"};

TEST(RP1210BindingResolver, PlainNamesBindInLookupOrder) {
  ScriptedResolver r;
  for (const char* n : kPlainNames) r.Export({n});
  RP1210FunctionTable table;
  EXPECT_TRUE(BindRP1210Functions(table, r.Resolver(), stderr));
  // Equality also shows that once a plain name is found, no decorated form of it is tried.
  EXPECT_EQ(r.tried, std::vector<std::string>(kPlainNames.begin(), kPlainNames.end()));
  EXPECT_NE(table.getLastErrorMsg, nullptr);
}

TEST(RP1210BindingResolver, DecoratedNamesBindAndTheErrorTextTriesItsTrueSizeFirst) {
  ScriptedResolver r;
  // In 32-bit stdcall names the number after @ is the size of the arguments in bytes: six of four
  // bytes make 24 for ClientConnect. GetErrorMsg has two, so 8 is its true size, yet only the form
  // with 16 is exported here to force the last attempt.
  r.Export({"_RP1210_ClientConnect@24", "_RP1210_ClientDisconnect@4", "_RP1210_ReadMessage@16",
            "_RP1210_SendMessage@20", "_RP1210_SendCommand@16", "_RP1210_ReadVersion@16",
            "_RP1210_ReadDetailedVersion@16", "_RP1210_GetHardwareStatus@16",
            "_RP1210_GetErrorMsg@16", "_RP1210_GetLastErrorMsg@20"});
  RP1210FunctionTable table;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(BindRP1210Functions(table, r.Resolver(), stderr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(table.Complete());
  EXPECT_NE(table.readDetailedVersion, nullptr);
  EXPECT_NE(table.getLastErrorMsg, nullptr);
  const auto at = std::find(r.tried.begin(), r.tried.end(), "RP1210_GetErrorMsg");
  ASSERT_NE(at, r.tried.end());
  EXPECT_THAT(std::vector<std::string>(at, at + 3),
              ElementsAre("RP1210_GetErrorMsg", "_RP1210_GetErrorMsg@8", "_RP1210_GetErrorMsg@16"));

  // With the true decoration, the wrong one is never asked for.
  ScriptedResolver r8;
  // The other functions keep their plain names, so GetErrorMsg is the only one that needs a
  // decorated lookup.
  for (const char* n : kPlainNames) {
    if (std::string(n) != "RP1210_GetErrorMsg") r8.Export({n});
  }
  r8.Export({"_RP1210_GetErrorMsg@8"});
  EXPECT_TRUE(BindRP1210Functions(table, r8.Resolver(), stderr));
  EXPECT_THAT(r8.tried, Not(::testing::Contains("_RP1210_GetErrorMsg@16")));
}

TEST(RP1210BindingResolver, MissingRequiredFunctionStopsTheBindingThere) {
  ScriptedResolver r;
  for (const char* n : kPlainNames) {
    if (std::string(n) != "RP1210_GetHardwareStatus") r.Export({n});
  }
  RP1210FunctionTable table;
  // Filled in advance to show that a failed binding clears the table and does not merely leave
  // entries unset.
  table.clientConnect = &StaleConnect;  // stale entry
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(BindRP1210Functions(table, r.Resolver(), stderr));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Error:  Could not find procedure \"RP1210_GetHardwareStatus\" in DLL!\n");
  EXPECT_EQ(table.clientConnect, nullptr);
  // This one was exported and comes before the missing function in the lookup order, so null here
  // means that a partial binding is undone.
  EXPECT_EQ(table.sendMessage, nullptr);
  EXPECT_THAT(r.tried, ::testing::Contains("RP1210_ReadDetailedVersion"));
  // The two error text functions come after GetHardwareStatus, so a lookup of either would mean
  // that binding went on past the failure.
  for (const std::string& name : r.tried) {
    EXPECT_THAT(name, Not(HasSubstr("ErrorMsg")));
  }
}

TEST(RP1210BindingResolver, IncompleteTableIsNotUsed) {
  CRP1210Client client;
  RP1210FunctionTable table;
  // One entry is not enough: the table is refused as a whole, and the connect below must not reach
  // StaleConnect.
  table.clientConnect = &StaleConnect;
  EXPECT_EQ(client.UseFunctionTable(table), 0);
  EXPECT_FALSE(client.IsBound());
  EXPECT_EQ(client.ClientConnect(0, 1, "J1939", 0, 0, 0), rp1210::kErrDllNotInitialized);
}

}  // namespace
}  // namespace qbx::rp1210client
