/*
 * Checks the registry calls, which keep each root key in a REGEDIT4 text file under the Windows
 * directory. Tests either plant such a file and read it through RegOpenKey and RegQueryValue, or
 * write through RegSetValue and compare the file's bytes. A key opened for writing is made in the
 * store at once, and each value set is written out at once, so a failed write has to leave both
 * file and readable values as they were. Further tests cover which files are refused as stores,
 * and RegReadTrustedKey, which also looks at who may change the file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>

#include "qbx/platform/files.h"
#include "qbx/platform/registry.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::plat {
namespace {

using namespace std::string_literals;

// A store as regedit would export it, with LF line ends, a comment, a value
// wrapped over lines and a second section of the same key.
const std::string kMachineStore =
    "REGEDIT4\n"
    "\n"
    "; kept by hand\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Driver]\n"
    "@=\"default text\"\n"
    "\"Path\"=\"C:\\\\Program Files\\\\\\\"Q\\\"\"\n"
    "\"Count\"=dword:0000002a\n"
    "\"OneByte\"=hex(1):41\n"
    "\"Blob\"=hex:01,02,\\\n"
    "  03,ff\n"
    "\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Driver]\n"
    "\"Late\"=\"merged\"\n";

// One query: key and name go in together with bufferSize, and result, type, data and size are
// expected back. A null name asks for the key's default value.
struct ReadCase {
  const char* what;
  const char* key;
  const char* name;
  std::uint32_t bufferSize;
  long result;
  std::uint32_t type;
  std::string data;  // for kErrorSuccess
  // For data that does not fit, this is the size needed; for a missing value, the caller's number
  // is left untouched.
  std::uint32_t size;  // size reported back
};

TEST(RegistryRead, ValuesOfAStoreFile) {
  testing::WriteFile(RegistryStorePath(RegRoot::kLocalMachine), kMachineStore);
  // Sizes count the closing NUL: "default text" is 12 characters and reports 13, and the unescaped
  // path is 20 and reports 21, so a buffer of 20 is one byte short. The string stored as hex(1):41
  // has no NUL and reports 1. SOFTWARE\Maker has no section of its own but can be opened as the
  // parent of Driver, and does not show Driver's values.
  const ReadCase cases[] = {
      {"default value, stored with its NUL", "SOFTWARE\\Maker\\Driver", nullptr, 64, kErrorSuccess, kRegSz, "default text\0"s, 13},
      {"escapes undone", "SOFTWARE\\Maker\\Driver", "Path", 64, kErrorSuccess, kRegSz, "C:\\Program Files\\\"Q\"\0"s, 21},
      {"key path and value name ignore case", "software\\MAKER\\driver", "PATH", 64, kErrorSuccess, kRegSz,
       "C:\\Program Files\\\"Q\"\0"s, 21},
      {"dword little-endian", "SOFTWARE\\Maker\\Driver", "Count", 64, kErrorSuccess, kRegDword, "\x2a\0\0\0"s, 4},
      {"string without NUL", "SOFTWARE\\Maker\\Driver", "OneByte", 64, kErrorSuccess, kRegSz, "A", 1},
      {"hex wrapped over lines", "SOFTWARE\\Maker\\Driver", "Blob", 64, kErrorSuccess, kRegBinary, "\x01\x02\x03\xff"s, 4},
      {"second section merged", "\\SOFTWARE\\Maker\\Driver\\", "Late", 64, kErrorSuccess, kRegSz, "merged\0"s, 7},
      {"buffer too small", "SOFTWARE\\Maker\\Driver", "Path", 20, kErrorMoreData, kRegSz, {}, 21},
      {"missing value", "SOFTWARE\\Maker\\Driver", "Nope", 64, kErrorFileNotFound, 0, {}, 64},
      {"value of a parent key", "SOFTWARE\\Maker", "Path", 64, kErrorFileNotFound, 0, {}, 64},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    RegKey key;
    ASSERT_EQ(RegOpenKey(RegRoot::kLocalMachine, c.key, RegAccess::kRead, &key), kErrorSuccess);
    // Larger than the 64 bytes announced and filled with '#', so that a byte written past the
    // data, or written at all on a failed query, can be seen.
    char buffer[80];
    std::memset(buffer, '#', sizeof buffer);
    std::uint32_t type = 0;
    std::uint32_t size = c.bufferSize;
    EXPECT_EQ(RegQueryValue(key, c.name, &type, buffer, &size), c.result);
    EXPECT_EQ(size, c.size);
    if (c.result == kErrorSuccess) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(std::string(buffer, size), c.data);
      EXPECT_EQ(buffer[size], '#');  // nothing written past the data
    } else {
      EXPECT_EQ(buffer[0], '#');
    }
    EXPECT_EQ(RegCloseKey(&key), kErrorSuccess);
  }

  RegKey key;
  EXPECT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker\\Other", RegAccess::kRead, &key), kErrorFileNotFound);
  EXPECT_EQ(RegOpenKey(RegRoot::kCurrentUser, "SOFTWARE\\Maker\\Driver", RegAccess::kRead, &key), kErrorFileNotFound);
  // Both opens above failed and left key closed, so a query on it is an invalid handle rather than
  // a missing value.
  EXPECT_EQ(RegQueryValue(key, "Path", nullptr, nullptr, nullptr), kErrorInvalidHandle);

  // A null buffer asks for the size only.
  ASSERT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker\\Driver", RegAccess::kRead, &key), kErrorSuccess);
  // A size of 0 is no obstacle when the buffer is null: the call succeeds and fills in the 21
  // bytes needed.
  std::uint32_t size = 0;
  EXPECT_EQ(RegQueryValue(key, "Path", nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 21u);
}

TEST(RegistryWrite, ValuesReadBackExactlyAndTheFileIsRegedit4) {
  RegKey key;
  ASSERT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker\\Driver", RegAccess::kWrite, &key), kErrorSuccess);
  // The data holds exactly the bytes to store, with a closing zero only where the row spells one
  // out. Reading back must give the same bytes, neither one more nor one less.
  struct Case {
    const char* name;
    std::uint32_t type;
    std::string data;
  } cases[] = {
      {"OneByte", kRegSz, "A"},  // no terminating zero: must not grow one
      {"WithNul", kRegSz, "A\0"s},
      {"Quoted", kRegSz, "say \"hi\" \\ bye\0"s},
      {"TwoLines", kRegSz, "a\r\nb\0"s},
      {"Empty", kRegSz, ""},
      {"Count", kRegDword, "\x01\x02\x03\x04"s},
      {"Blob", kRegBinary, "\x00\xff"s},
      {nullptr, kRegSz, "default\0"s},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(RegSetValue(key, c.name, c.type, c.data.data(), static_cast<std::uint32_t>(c.data.size())), kErrorSuccess);
  }
  // Setting again replaces the value where it is.
  ASSERT_EQ(RegSetValue(key, "withnul", kRegSz, "B\0", 2), kErrorSuccess);
  // Keeps the table in step with the value just replaced, for the loop that reads back. The name
  // was given as "withnul", but the file below still has "WithNul" in its old place.
  cases[1].data = "B\0"s;
  RegCloseKey(&key);

  ASSERT_EQ(RegOpenKey(RegRoot::kLocalMachine, "software\\maker\\driver", RegAccess::kRead, &key), kErrorSuccess);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(default)");
    char buffer[64];
    std::uint32_t type = 0;
    std::uint32_t size = sizeof buffer;
    ASSERT_EQ(RegQueryValue(key, c.name, &type, buffer, &size), kErrorSuccess);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(std::string(buffer, size), c.data);
  }
  EXPECT_EQ(RegSetValue(key, "x", kRegSz, "y", 1), kErrorAccessDenied);  // opened for reading

  // Text is written in quotes when it ends in a zero and has no line break. Other strings become
  // hex(1) bytes, so "A" without a zero is 41 and the two lines are 61,0d,0a,62,00. The dword
  // bytes 01 02 03 04 are little-endian and read 04030201 as a number. Values stand in the order
  // they were first set, with @ for the default one.
  EXPECT_EQ(testing::ReadFile(RegistryStorePath(RegRoot::kLocalMachine)),
            "REGEDIT4\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker\\Driver]\r\n"
            "\"OneByte\"=hex(1):41\r\n"
            "\"WithNul\"=\"B\"\r\n"
            "\"Quoted\"=\"say \\\"hi\\\" \\\\ bye\"\r\n"
            "\"TwoLines\"=hex(1):61,0d,0a,62,00\r\n"
            "\"Empty\"=hex(1):\r\n"
            "\"Count\"=dword:04030201\r\n"
            "\"Blob\"=hex:00,ff\r\n"
            "@=\"default\"\r\n"
            "\r\n");
}

TEST(RegistryWrite, OpeningForWriteMakesTheKeyAndItsParentsExist) {
  const std::string store = RegistryStorePath(RegRoot::kCurrentUser);
  EXPECT_EQ(store, WindowsDirectory() + "/registry/HKEY_CURRENT_USER.reg");
  RegKey key;
  ASSERT_EQ(RegOpenKey(RegRoot::kCurrentUser, "Software\\Maker\\Settings", RegAccess::kWrite, &key), kErrorSuccess);
  // Opening for writing is enough to create the file, before any value is set. Only the deepest
  // key gets a section; its parents follow from the path.
  EXPECT_EQ(testing::ReadFile(store), "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Maker\\Settings]\r\n\r\n");
  EXPECT_EQ(RegOpenKey(RegRoot::kCurrentUser, "SOFTWARE\\MAKER", RegAccess::kRead, &key), kErrorSuccess);
  // "Software\Mak" is the beginning of an existing path as text, but not a whole component of it,
  // so it must not count as a parent.
  EXPECT_EQ(RegOpenKey(RegRoot::kCurrentUser, "Software\\Mak", RegAccess::kRead, &key), kErrorFileNotFound);
  // Only the machine store for HKEY_CURRENT_USER was written.
  EXPECT_FALSE(FileExists(RegistryStorePath(RegRoot::kLocalMachine)));
}

TEST(RegistryWrite, StoreKeepsItsPermissions) {
  // The driver core refuses a machine store others may write; a write of ours
  // must neither loosen nor tighten what the administrator set.
  const std::string store = RegistryStorePath(RegRoot::kLocalMachine);
  RegKey key;
  ASSERT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker", RegAccess::kWrite, &key), kErrorSuccess);
  struct stat st {};
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  // The mode of a store that this code has just made: others may read it, but only the owner may
  // write.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(chmod(store.c_str(), 0600), 0);
  ASSERT_EQ(RegSetValue(key, "v", kRegSz, "x", 2), kErrorSuccess);
  ASSERT_EQ(stat(store.c_str(), &st), 0);
  // A file replaced by a fresh one would come out with the default mode again, so the old mode has
  // to be carried over to the new file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Takes the place of the step that replaces the store file; false reports that the replacement
// failed, and no file is touched.
bool RefuseWrite(const std::string&) { return false; }

TEST(RegistryWrite, FailedWriteLeavesTheStore) {
  RegKey key;
  ASSERT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker", RegAccess::kWrite, &key), kErrorSuccess);
  ASSERT_EQ(RegSetValue(key, "v", kRegSz, "old", 4), kErrorSuccess);
  const std::string store = RegistryStorePath(RegRoot::kLocalMachine);
  const std::string before = testing::ReadFile(store);

  // The hook applies beyond this test, so the previous one is kept and put back once the failing
  // calls are done.
  detail::ReplaceFileHook previous = detail::SetReplaceFileHook(&RefuseWrite);
  EXPECT_EQ(RegSetValue(key, "v", kRegSz, "new", 4), kErrorWriteFault);
  RegKey other;
  // The key does not exist yet, so opening it for writing has to write the store. When that fails,
  // the handle must stay closed.
  EXPECT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Else", RegAccess::kWrite, &other), kErrorWriteFault);
  EXPECT_FALSE(other.open);
  detail::SetReplaceFileHook(previous);

  EXPECT_EQ(testing::ReadFile(store), before);
  char buffer[8];
  std::uint32_t size = sizeof buffer;
  // The value must be the old one for readers too: a set that did not reach the file may not be
  // visible through the key.
  EXPECT_EQ(RegQueryValue(key, "v", nullptr, buffer, &size), kErrorSuccess);
  EXPECT_STREQ(buffer, "old");
}

// A valid store holding the very key the tests ask for, so that a refusal comes from the kind or
// size of the file and not from its text.
const std::string kSmallStore =
    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Maker]\r\n\"v\"=\"x\"\r\n";

// A FIFO store would block every registry call of the process (they share one
// lock); a huge or endless one would take the memory. Each is refused as a
// store that cannot be read, with one line on standard error per refusal, and
// is never replaced by a write.
TEST(RegistryStore, StoresThatAreNotSmallRegularFilesAreRefused) {
  const std::string store = RegistryStorePath(RegRoot::kLocalMachine);
  // Made by hand because nothing has been written through the registry here, and the unusable
  // files need a folder to go into.
  ASSERT_EQ(mkdir((WindowsDirectory() + "/registry").c_str(), 0755), 0);
  for (const auto& c : testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(testing::MakeUnusableFile(c.kind, store, kSmallStore));
    ::testing::internal::CaptureStderr();
    // Opening or reading a FIFO can block for good, so the calls run under a time limit instead of
    // hanging the whole test run.
    const bool inTime = testing::EndsWithin(std::chrono::seconds(20), store, [&] {
      RegKey key;
      EXPECT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker", RegAccess::kRead, &key),
                kErrorAccessDenied);
      // This key is not in the store, so the open would have to write. It must be refused as
      // unreadable before that, or the write would replace the file.
      EXPECT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Else", RegAccess::kWrite, &key),
                kErrorAccessDenied);
    });
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(inTime) << "the calls took more than 20 s";
    std::istringstream lines(log);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
      EXPECT_NE(line.find(store), std::string::npos) << line;
    }
    // One line for each of the two opens, both naming the store's path.
    EXPECT_EQ(count, 2) << log;
    struct stat st {};
    ASSERT_EQ(lstat(store.c_str(), &st), 0);
    // Looks at the entry itself after the calls: only the huge file was a regular one to begin
    // with, so anything else being regular now would mean that a write had replaced it.
    EXPECT_EQ(S_ISREG(st.st_mode), c.kind == testing::UnusableFile::kHuge);
    std::remove(store.c_str());
  }
}

TEST(RegistryStore, StoresUpToTheSizeLimitAreRead) {
  const std::string store = RegistryStorePath(RegRoot::kLocalMachine);
  testing::WriteFile(store, kSmallStore);
  RegKey key;
  // truncate lengthens the file with zero bytes behind the valid text. A store of exactly the
  // limit is still read, zeros and all, and one byte more is refused.
  ASSERT_EQ(truncate(store.c_str(), static_cast<off_t>(kMaxRegistryStoreSize)), 0);
  EXPECT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker", RegAccess::kRead, &key),
            kErrorSuccess);
  ASSERT_EQ(truncate(store.c_str(), static_cast<off_t>(kMaxRegistryStoreSize) + 1), 0);
  EXPECT_EQ(RegOpenKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker", RegAccess::kRead, &key),
            kErrorAccessDenied);
}

// A setting that names a program is read in one go from a store the trust rule
// accepts, with the same answers as a key opened and queried.
TEST(RegistryTrustedRead, KeysOfATrustedStoreOnly) {
  const std::string store = RegistryStorePath(RegRoot::kLocalMachine);
  testing::WriteFile(store, kMachineStore);
  // Set outright, because the mode a new file gets depends on the umask, and a group-writable
  // store would be refused.
  ASSERT_EQ(chmod(store.c_str(), 0644), 0);
  RegKeySnapshot key;
  ASSERT_EQ(RegReadTrustedKey(RegRoot::kLocalMachine, "software\\MAKER\\driver", &key),
            kErrorSuccess);
  char buffer[64];
  std::uint32_t type = 0;
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(key.QueryValue("PATH", &type, buffer, &size), kErrorSuccess);
  EXPECT_EQ(std::string(buffer, size), "C:\\Program Files\\\"Q\"\0"s);
  EXPECT_EQ(type, kRegSz);
  // One byte less than the 21 needed; the call reports the full size so that the caller can try
  // again with enough room.
  size = 20;
  EXPECT_EQ(key.QueryValue("Path", nullptr, buffer, &size), kErrorMoreData);
  EXPECT_EQ(size, 21u);
  EXPECT_EQ(key.QueryValue("Late", nullptr, nullptr, &size), kErrorSuccess);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(key.QueryValue("Nope", nullptr, buffer, &size), kErrorFileNotFound);
  // A key that exists as the parent of another has no values.
  EXPECT_EQ(RegReadTrustedKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker", &key), kErrorSuccess);
  EXPECT_EQ(key.QueryValue("Path", nullptr, buffer, &size), kErrorFileNotFound);
  EXPECT_EQ(RegReadTrustedKey(RegRoot::kLocalMachine, "SOFTWARE\\Other", &key), kErrorFileNotFound);
  // No store was written for this root. That counts as a missing key, not as a refused file.
  EXPECT_EQ(RegReadTrustedKey(RegRoot::kCurrentUser, "SOFTWARE", &key), kErrorFileNotFound);

  std::string why;
  // Write permission for the group is enough for a refusal, even though others still may only
  // read.
  ASSERT_EQ(chmod(store.c_str(), 0664), 0);
  EXPECT_EQ(RegReadTrustedKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker\\Driver", &key, &why),
            kErrorAccessDenied);
  EXPECT_TRUE(why.ends_with("/registry/HKEY_LOCAL_MACHINE.reg may be changed by other users"))
      << why;
  // After a refused read the snapshot answers like a key without values, so a caller that
  // overlooks the result finds no setting to act on.
  EXPECT_EQ(key.QueryValue("Path", nullptr, buffer, &size), kErrorFileNotFound);
  // The permissions are put right again first, so that the size alone can be the reason for the
  // next refusal.
  ASSERT_EQ(chmod(store.c_str(), 0644), 0);
  ASSERT_EQ(truncate(store.c_str(), static_cast<off_t>(kMaxRegistryStoreSize) + 1), 0);
  EXPECT_EQ(RegReadTrustedKey(RegRoot::kLocalMachine, "SOFTWARE\\Maker\\Driver", &key, &why),
            kErrorAccessDenied);
  EXPECT_NE(why.find("larger than"), std::string::npos) << why;
}

}  // namespace
}  // namespace qbx::plat
