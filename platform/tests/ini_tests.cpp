/*
 * Drives the profile calls through real files in the Windows directory, checking return values,
 * buffer bytes and the bytes left on disk. Two tables cover reading and writing: each row starts
 * from a known file or from none, makes one call and compares the outcome. The later tests cover
 * refused and read-only writes, name lookup, concurrent writers, odd file types and the size
 * limit. The tests share that directory, and some compare its full listing, so they need it to
 * start without leftovers. The only state they keep in the process is the replace-file hook with
 * its counter, which a scoped object puts back.
 */
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::plat {
namespace {

using namespace std::string_literals;  // lists hold NULs

// The mess found in real files: blanks everywhere, CRLF, both kinds of quotes,
// a key twice, a section twice, lines that are neither keys nor comments.
const std::string kMessy =
    "; written by hand\r\n"
    "stray=before any section\r\n"
    "[Alpha]\r\n"
    "  Key1 =  value one  \r\n"
    "\tkey2\t=\t\"  quoted  \"\r\n"
    "key3='single'\r\n"
    "key4=\"unbalanced\r\n"
    "key5=\"\"\"twice\"\"\"\r\n"
    "dup=first\r\n"
    "DUP=second\r\n"
    "empty=\r\n"
    "num=42A\r\n"
    "neg=-5\r\n"
    "plus=+1\r\n"
    "spaced= 7 \r\n"
    "hex=0x1F\r\n"
    "letters=x\r\n"
    "quotednum=\"12\"\r\n"
    "no equals sign here\r\n"
    ";commented=3\r\n"
    "\r\n"
    "[ Beta ]\r\n"
    "k=b1\r\n"
    "[alpha]\r\n"
    "dup=from the second alpha\r\n"
    "extra=only in the second alpha\r\n";

// A lone CR ends each line here, so a reader that splits only on LF would see one long line and
// find no key.
const std::string kCrOnly = "[Port]\rCOM=3\rBaud = 9600\r";
// The last line has no line end, so its value must be closed by the end of the file.
const std::string kLfNoFinalEnd = "[Port]\nCOM=4\nName=last line";
// The three mark bytes stand directly before the bracket. If they were taken as text, the first
// line would not start with a bracket and Port would not be found.
const std::string kBom = "\xEF\xBB\xBF[Port]\r\nCOM=5\r\n";

// Picks the function a read case calls. kString also covers the list forms: a null section asks
// for section names, a null key for the key names of one section.
enum class Call { kString, kInt, kSection };

// One row of the read table. Fields that the chosen call does not use are filled with null, 0 or
// an empty string.
struct ReadCase {
  const char* what;
  std::optional<std::string> file;  // nullopt: no file at all
  Call call;
  const char* section;
  const char* key;
  const char* defaultString;  // kString
  int defaultInt;             // kInt
  // Passed to the call as the buffer size; the real buffer is 16 bytes longer.
  std::uint32_t size;         // kString, kSection
  // Written with the s suffix so that embedded NULs count. A plain value ends in one NUL and a
  // list in two, so "Alpha\0Beta\0\0"s is 12 bytes although the call returns 11.
  std::string expected;       // kString, kSection: buffer bytes, terminator(s) included
  std::uint32_t result;       // return value (kInt: as unsigned)
};

// Runs each read case against a freshly written file. The expected numbers follow from the buffer
// size: a plain value is cut at size-1, so size 6 turns "value one" into "value" and returns 5. A
// list is cut at size-2 to leave room for two terminators, so size 9 gives "Alpha\0B" and returns
// 7.
TEST(IniRead, WindowsSemanticsOnRealWorldFiles) {
  const ReadCase cases[] = {
      {"trimmed name and value", kMessy, Call::kString, "Alpha", "key1", "d", 0, 64, "value one\0"s, 9},
      {"case-insensitive section and key", kMessy, Call::kString, "ALPHA", "KEY1", "d", 0, 64, "value one\0"s, 9},
      {"blanks around the asked names", kMessy, Call::kString, " alpha ", " key1 ", "d", 0, 64, "value one\0"s, 9},
      {"double quotes removed, blanks inside kept", kMessy, Call::kString, "Alpha", "key2", "d", 0, 64, "  quoted  \0"s, 10},
      {"single quotes removed", kMessy, Call::kString, "Alpha", "key3", "d", 0, 64, "single\0"s, 6},
      {"unbalanced quote kept", kMessy, Call::kString, "Alpha", "key4", "d", 0, 64, "\"unbalanced\0"s, 11},
      {"only one pair removed", kMessy, Call::kString, "Alpha", "key5", "d", 0, 64, "\"\"twice\"\"\0"s, 9},
      {"first duplicate key wins", kMessy, Call::kString, "Alpha", "dup", "d", 0, 64, "first\0"s, 5},
      {"second copy of a section is not read", kMessy, Call::kString, "Alpha", "extra", "def", 0, 64, "def\0"s, 3},
      {"empty value is not the default", kMessy, Call::kString, "Alpha", "empty", "d", 0, 64, "\0"s, 0},
      {"section name trimmed inside brackets", kMessy, Call::kString, "beta", "k", "d", 0, 64, "b1\0"s, 2},
      {"keys before any section are not read", kMessy, Call::kString, "", "stray", "d", 0, 64, "d\0"s, 1},
      {"comment line is no key", kMessy, Call::kString, "Alpha", ";commented", "d", 0, 64, "d\0"s, 1},
      {"missing key: default, trailing blanks dropped", kMessy, Call::kString, "Alpha", "nope", " def  ", 0, 64, " def\0"s, 4},
      {"missing section: default", kMessy, Call::kString, "Gamma", "k", "def", 0, 64, "def\0"s, 3},
      {"missing file: default", std::nullopt, Call::kString, "Alpha", "k", "def", 0, 64, "def\0"s, 3},
      {"null default is empty", kMessy, Call::kString, "Alpha", "nope", nullptr, 0, 64, "\0"s, 0},
      {"value truncated to size-1", kMessy, Call::kString, "Alpha", "key1", "d", 0, 6, "value\0"s, 5},
      {"default truncated to size-1", kMessy, Call::kString, "Alpha", "nope", "default", 0, 4, "def\0"s, 3},
      {"size 1 gives an empty string", kMessy, Call::kString, "Alpha", "key1", "d", 0, 1, "\0"s, 0},
      {"size 0 touches nothing", kMessy, Call::kString, "Alpha", "key1", "d", 0, 0, ""s, 0},
      {"CR-only line ends", kCrOnly, Call::kString, "port", "baud", "d", 0, 64, "9600\0"s, 4},
      {"LF and no final line end", kLfNoFinalEnd, Call::kString, "Port", "Name", "d", 0, 64, "last line\0"s, 9},
      {"UTF-8 byte order mark skipped", kBom, Call::kString, "Port", "COM", "d", 0, 64, "5\0"s, 1},

      {"section names, each once", kMessy, Call::kString, nullptr, nullptr, "d", 0, 64, "Alpha\0Beta\0\0"s, 11},
      {"key names, each once, first copy of the section", kMessy, Call::kString, "alpha", nullptr, "d", 0, 128,
       "Key1\0key2\0key3\0key4\0key5\0dup\0empty\0num\0neg\0plus\0spaced\0hex\0letters\0quotednum\0\0"s, 77},
      {"section list cut at size-2", kMessy, Call::kString, nullptr, nullptr, "d", 0, 9, "Alpha\0B\0\0"s, 7},
      {"list cut right after a name", kMessy, Call::kString, nullptr, nullptr, "d", 0, 8, "Alpha\0\0\0"s, 6},
      {"list of a missing section is empty", kMessy, Call::kString, "Gamma", nullptr, "d", 0, 64, "\0\0"s, 0},
      {"list of a missing file is empty", std::nullopt, Call::kString, nullptr, nullptr, "d", 0, 64, "\0\0"s, 0},
      {"section entries", kCrOnly, Call::kSection, "PORT", nullptr, nullptr, 0, 64, "COM=3\0Baud=9600\0\0"s, 16},
      {"section entries cut", kCrOnly, Call::kSection, "PORT", nullptr, nullptr, 0, 10, "COM=3\0Ba\0\0"s, 8},

      {"int: leading digits", kMessy, Call::kInt, "Alpha", "num", nullptr, 9, 0, {}, 42},
      {"int: negative wraps as on NT", kMessy, Call::kInt, "Alpha", "neg", nullptr, 9, 0, {}, static_cast<std::uint32_t>(-5)},
      {"int: plus sign", kMessy, Call::kInt, "Alpha", "plus", nullptr, 9, 0, {}, 1},
      {"int: blanks around", kMessy, Call::kInt, "Alpha", "spaced", nullptr, 9, 0, {}, 7},
      {"int: hex prefix", kMessy, Call::kInt, "Alpha", "hex", nullptr, 9, 0, {}, 31},
      {"int: no digits is 0", kMessy, Call::kInt, "Alpha", "letters", nullptr, 9, 0, {}, 0},
      {"int: quotes removed first", kMessy, Call::kInt, "Alpha", "quotednum", nullptr, 9, 0, {}, 12},
      {"int: empty value gives the default", kMessy, Call::kInt, "Alpha", "empty", nullptr, 9, 0, {}, 9},
      {"int: missing key gives the default", kMessy, Call::kInt, "Alpha", "nope", nullptr, -3, 0, {}, static_cast<std::uint32_t>(-3)},
      {"int: missing file gives the default", std::nullopt, Call::kInt, "Alpha", "num", nullptr, 9, 0, {}, 9},
  };

  // The cases share one path, so they must run one after another.
  const std::string path = WindowsDirectory() + "/case.ini";
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this, a case that asks for no file would read what the case before it left. The
    // result is ignored because there may be nothing to remove.
    std::remove(path.c_str());
    if (c.file) testing::WriteFile(path, *c.file);
    // The integer call has no buffer, so the case ends here and the buffer checks below are
    // skipped.
    if (c.call == Call::kInt) {
      EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, c.defaultInt, path.c_str()), c.result);
      continue;
    }
    // Guard bytes past the size catch a write beyond the caller's buffer.
    std::vector<char> buffer(c.size + 16, '#');
    // Only c.size is passed on, not the real length, so the callee has no knowledge of the 16
    // extra bytes.
    std::uint32_t n = c.call == Call::kString
                          ? GetPrivateProfileString(c.section, c.key, c.defaultString, buffer.data(), c.size, path.c_str())
                          : GetPrivateProfileSection(c.section, buffer.data(), c.size, path.c_str());
    EXPECT_EQ(n, c.result);
    // Compares by the expected length rather than by n, because n leaves out the final terminator.
    // With size 0 the expected string is empty and this check passes by itself; the guard check
    // below then carries the case.
    EXPECT_EQ(std::string(buffer.data(), c.expected.size()), c.expected);
    // The guard starts at c.size, which for size 0 is the first byte of the buffer, so even a
    // single terminator written there would show.
    EXPECT_EQ(std::string(buffer.begin() + c.size, buffer.end()), std::string(16, '#'));
  }
}

// One row of the write table. A null value asks for the key to be deleted, and a null key for the
// whole section.
struct WriteCase {
  const char* what;
  std::optional<std::string> before;  // nullopt: no file
  const char* section;
  const char* key;
  const char* value;
  // Deleting something that is not there still expects true; false is kept for input that is
  // refused.
  bool result;
  std::optional<std::string> after;  // nullopt: still no file
};

// Compares whole files, so a change to any untouched byte fails the case. Added lines take the
// line end the file already uses, and a new file gets CRLF. A key added after an unfinished last
// line leaves the file unfinished: "[A]\na=1" becomes "[A]\na=1\nk=v". A new section there ends
// its own last line: "[A]\na=1\n[B]\nk=v\n".
TEST(IniWrite, EditsKeepEveryOtherByte) {
  const WriteCase cases[] = {
      {"new file made with CRLF", std::nullopt, "Port", "COM", "3", true, "[Port]\r\nCOM=3\r\n"},
      {"value replaced in place", "[A]\r\nk=old\r\nj=2\r\n", "A", "k", "new", true, "[A]\r\nk=new\r\nj=2\r\n"},
      {"replacement keeps the key's spelling and blanks", "[A]\r\n  Key =  old  \r\n", "a", "KEY", "new", true,
       "[A]\r\n  Key =  new\r\n"},
      {"only the first duplicate is replaced", "[A]\nk=1\nk=2\n", "A", "k", "9", true, "[A]\nk=9\nk=2\n"},
      {"new key after the section's last key", "[A]\r\na=1\r\n; note\r\n\r\n[B]\r\nb=1\r\n", "A", "n", "v", true,
       "[A]\r\na=1\r\nn=v\r\n; note\r\n\r\n[B]\r\nb=1\r\n"},
      {"new key below the comments under a bare header", "[A]\n; about A\n\n[B]\n", "A", "k", "v", true,
       "[A]\n; about A\nk=v\n\n[B]\n"},
      {"new key in a last line without line end", "[A]\na=1", "A", "k", "v", true, "[A]\na=1\nk=v"},
      {"new key goes to the first copy of a section", "[A]\na=1\n[B]\n[a]\nz=0\n", "A", "k", "v", true,
       "[A]\na=1\nk=v\n[B]\n[a]\nz=0\n"},
      {"new section at the end", "; top\r\n[A]\r\na=1\r\n", "B", "k", "v", true, "; top\r\n[A]\r\na=1\r\n[B]\r\nk=v\r\n"},
      {"new section after a last line without line end", "[A]\na=1", "B", "k", "v", true, "[A]\na=1\n[B]\nk=v\n"},
      {"CR-only file stays CR-only", kCrOnly, "Port", "Parity", "N", true, "[Port]\rCOM=3\rBaud = 9600\rParity=N\r"},
      {"byte order mark kept", kBom, "Port", "COM", "6", true, "\xEF\xBB\xBF[Port]\r\nCOM=6\r\n"},
      {"key deleted, every copy in the section", "[A]\r\na=1\r\nb=2\r\nA=3\r\n[B]\r\na=1\r\n", "A", "a", nullptr, true,
       "[A]\r\nb=2\r\n[B]\r\na=1\r\n"},
      {"section deleted with its comments and blank lines", "; c\r\n[A]\r\na=1\r\n; inside\r\n\r\n[B]\r\nb=2\r\n", "a",
       nullptr, nullptr, true, "; c\r\n[B]\r\nb=2\r\n"},
      {"every copy of a section deleted", "[A]\na=1\n[B]\nb=1\n[A]\nc=1\n", "A", nullptr, nullptr, true, "[B]\nb=1\n"},
      {"last section deleted", "[A]\na=1\n[B]\nb=1", "B", nullptr, nullptr, true, "[A]\na=1\n"},
      {"comments and odd lines kept", "; head\r\n[A]\r\n;k=x\r\nodd line\r\nk = 1\r\n", "A", "k", "2", true,
       "; head\r\n[A]\r\n;k=x\r\nodd line\r\nk = 2\r\n"},
      {"deleting a missing key makes no file", std::nullopt, "A", "k", nullptr, true, std::nullopt},
      {"deleting a missing section changes nothing", "[A]\na=1\n", "B", nullptr, nullptr, true, "[A]\na=1\n"},
      {"a line break in a value is refused", "[A]\na=1\n", "A", "a", "x\r\n[B]", false, "[A]\na=1\n"},
      {"an empty key is refused", "[A]\na=1\n", "A", " ", "x", false, "[A]\na=1\n"},
  };

  const std::string path = WindowsDirectory() + "/case.ini";
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Starts from no file, so that a case without a before text really tests creation.
    std::remove(path.c_str());
    if (c.before) testing::WriteFile(path, *c.before);
    EXPECT_EQ(WritePrivateProfileString(c.section, c.key, c.value, path.c_str()), c.result);
    if (c.after) {
      EXPECT_EQ(testing::ReadFile(path), *c.after);
    } else {
      // A delete with nothing to delete must not create an empty file as a side effect.
      EXPECT_FALSE(FileExists(path));
    }
    // Reads the value back through the read call, to show that both sides agree on which copy of a
    // key counts. With k=1 and k=2, writing 9 changes the first copy, and the reader must return
    // 9. Refused writes and deletions have no new value to compare.
    if (c.result && c.key != nullptr && c.value != nullptr) {
      char buffer[64];
      // The default is a text that no case writes, so a key that cannot be found cannot pass for a
      // match.
      GetPrivateProfileString(c.section, c.key, "(missing)", buffer, sizeof buffer, path.c_str());
      EXPECT_STREQ(buffer, c.value);
    }
  }
}

// Lists a folder by name, in whatever order readdir gives, so a caller that compares several names
// must sort them first. A folder that cannot be opened gives an empty list, the same as an empty
// folder.
std::vector<std::string> FolderEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      // readdir also reports the folder itself and its parent, which would spoil the counts and
      // exact comparisons.
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

// Counts how often the refusing hook ran, so that a test can tell a write stopped at the replace
// step from one that failed earlier.
std::atomic<int> gRefusedWrites{0};
// Stands in for the replace step and reports failure without touching the disk. It is a plain
// function because the hook is set by its address, which is why the counter lives at namespace
// scope.
bool RefuseWrite(const std::string&) {
  ++gRefusedWrites;
  return false;
}

// Restores the replace-file seam even when an assertion ends the test early.
class RefusingWrites {
 public:
  // SetReplaceFileHook hands back the hook that was in place, which is kept for the destructor.
  // The counter restarts at 0, so each use counts from its own beginning.
  RefusingWrites() : previous_(detail::SetReplaceFileHook(&RefuseWrite)) { gRefusedWrites = 0; }
  ~RefusingWrites() { detail::SetReplaceFileHook(previous_); }
  // A copy would put the earlier hook back a second time, possibly while another object still
  // relies on its own.
  RefusingWrites(const RefusingWrites&) = delete;
  RefusingWrites& operator=(const RefusingWrites&) = delete;

 private:
  detail::ReplaceFileHook previous_;
};

// Lets a replacement, a section deletion and the creation of a new file each fail at the last
// step, then checks that the disk looks as if none had been tried.
TEST(IniWrite, FailedWriteLeavesTheOldFile) {
  const std::string dir = WindowsDirectory();
  const std::string path = dir + "/keep.ini";
  const std::string original = "[A]\r\nk=old\r\n";
  testing::WriteFile(path, original);
  {
    // The inner block limits the refusal: the hook is put back at its end, before the final write
    // that has to succeed.
    RefusingWrites refusing;
    EXPECT_FALSE(WritePrivateProfileString("A", "k", "new", path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("A", nullptr, nullptr, path.c_str()));
    EXPECT_FALSE(WritePrivateProfileString("N", "k", "v", (dir + "/new.ini").c_str()));
    // Three refusals for three calls show that each one got as far as the hook. A call rejected
    // earlier would also return false, but would prove nothing about cleaning up.
    EXPECT_EQ(gRefusedWrites.load(), 3);
  }
  EXPECT_EQ(testing::ReadFile(path), original);
  // The exact list also shows that new.ini was not created by the refused third call.
  EXPECT_EQ(FolderEntries(dir), std::vector<std::string>{"keep.ini"});  // no temporary left behind
  // The same edit as the first refused one now goes through, so a failure leaves nothing behind
  // that blocks later writes.
  EXPECT_TRUE(WritePrivateProfileString("A", "k", "new", path.c_str()));
  EXPECT_EQ(testing::ReadFile(path), "[A]\r\nk=new\r\n");
}

// A file whose owner has no write bit is read-only, as GetFileAttributes and
// CopyFile take it: every write to it, straight or through a link, fails with
// access denied and leaves it as it was, whoever runs the test (root too).
TEST(IniWrite, ReadOnlyFileIsNotWritten) {
  const std::string dir = WindowsDirectory();
  const std::string path = dir + "/locked.ini";
  const std::string original = "[A]\r\nk=old\r\n";
  testing::WriteFile(path, original);
  // The link gives a second name for the locked file, so the check has to look at the target's
  // mode and not only at the name it was given.
  ASSERT_EQ(symlink(path.c_str(), (dir + "/link.ini").c_str()), 0);
  ASSERT_TRUE(SetFileReadOnly(path, true));
  // Bare names are used here, so lookup in the Windows directory is part of the path under test.
  for (const char* file : {"locked.ini", "link.ini"}) {
    // k replaces an existing value and new would add a line; both must be refused.
    for (const char* key : {"k", "new"}) {
      // Cleared before each call, because an EACCES left from the previous round would let the
      // check below pass wrongly.
      errno = 0;
      EXPECT_FALSE(WritePrivateProfileString("A", key, "new", file)) << file << " " << key;
      EXPECT_EQ(errno, EACCES) << file << " " << key;
    }
    EXPECT_FALSE(WritePrivateProfileString("A", "k", nullptr, file)) << file;
    EXPECT_FALSE(WritePrivateProfileString("A", nullptr, nullptr, file)) << file;
  }
  EXPECT_EQ(testing::ReadFile(path), original);
  std::vector<std::string> entries = FolderEntries(dir);
  // readdir promises no order, so the names are sorted before the comparison.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"link.ini", "locked.ini"}));  // no temporary

  ASSERT_TRUE(SetFileReadOnly(path, false));
  // Writes through the link once the target is writable. The next check reads the target's own
  // path: had the link been replaced by a new file, the target would still hold the old value.
  EXPECT_TRUE(WritePrivateProfileString("A", "k", "new", "link.ini"));
  EXPECT_EQ(testing::ReadFile(path), "[A]\r\nk=new\r\n");
  EXPECT_EQ(GetFileAttributes(path), kFileAttributeNormal);
}

// Covers two ways of naming a file: a bare name in another case, and a full path with a drive
// letter, backslashes and another case.
TEST(IniFile, BareNameResolvesInTheWindowsDirectoryIgnoringCase) {
  const std::string dir = WindowsDirectory();
  testing::WriteFile(dir + "/vh121032.ini", "[VendorInformation]\r\nName=Ours\r\n");
  testing::WriteFile(dir + "/Sub/Cfg.ini", "[S]\r\nk=v\r\n");

  char buffer[32];
  EXPECT_EQ(GetPrivateProfileString("VendorInformation", "Name", "", buffer, sizeof buffer, "VH121032.INI"), 4u);
  EXPECT_STREQ(buffer, "Ours");
  EXPECT_TRUE(WritePrivateProfileString("VendorInformation", "Name", "Changed", "VH121032.INI"));
  EXPECT_EQ(testing::ReadFile(dir + "/vh121032.ini"), "[VendorInformation]\r\nName=Changed\r\n");
  // The two entries are the INI file and the Sub folder. A third would mean that the write had
  // created a file under the requested spelling.
  EXPECT_EQ(FolderEntries(dir).size(), 2u);  // edited the existing file, made no "VH121032.INI"

  // Puts a drive prefix before a real absolute path and appends a backslashed tail, so the name
  // mixes both separators and differs in case from the folder and the file.
  const std::string windowsStyle = "C:" + dir + "\\SUB\\cfg.INI";
  // The value is v, which has no digits and reads as 0. A file that was not found would give the
  // default 5, so 0 shows that the lookup worked.
  EXPECT_EQ(GetPrivateProfileInt("s", "K", 5, windowsStyle.c_str()), 0u);  // there, but no digits
  EXPECT_EQ(GetPrivateProfileString("s", "K", "", buffer, sizeof buffer, windowsStyle.c_str()), 1u);
  EXPECT_STREQ(buffer, "v");
}

// Four threads add 25 keys each to one section of one file, 100 in total. An edit must read the
// old content and put back the new as one step: if two writers started from the same content, the
// later one would drop the other's key.
TEST(IniFile, ConcurrentWritersLoseNoKey) {
  const std::string path = WindowsDirectory() + "/shared.ini";
  constexpr int kThreads = 4;
  constexpr int kKeysEach = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing it. The path is
    // captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([t, &path] {
      for (int i = 0; i < kKeysEach; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        WritePrivateProfileString("S", key.c_str(), std::to_string(i).c_str(), path.c_str());
        char buffer[16];
        // Mixes reads in between the writes of the other threads. The result is not checked here;
        // the lasting content is checked after the joins.
        GetPrivateProfileString("S", key.c_str(), "", buffer, sizeof buffer, path.c_str());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kKeysEach; ++i) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      // A lost key gives the default -1, which as unsigned is far from any expected value of 0 to
      // 24. Key 0 therefore cannot be mistaken for a missing one.
      EXPECT_EQ(GetPrivateProfileInt("S", key.c_str(), -1, path.c_str()), static_cast<unsigned>(i)) << key;
    }
  }
}

// A FIFO would block the reader (and, through a shared lock, every other INI
// reader of the process); a huge file or an endless one would take the memory.
// Each reads as an unreadable file: defaults, empty lists, and a write refused
// rather than replacing what is there.
TEST(IniFile, FilesThatAreNotSmallRegularFilesReadAsUnreadable) {
  // Holds a readable k=v, so a reader that used this text would return v and not the default.
  const std::string head = "[S]\r\nk=v\r\n";
  for (const auto& c : testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    const std::string path = WindowsDirectory() + "/odd.ini";
    ASSERT_TRUE(testing::MakeUnusableFile(c.kind, path, head));
    // The calls run under a time limit, so a reader that blocks or never reaches an end is
    // reported as a failure.
    const bool inTime = testing::EndsWithin(std::chrono::seconds(20), path, [&] {
      char buffer[16] = {};
      // The expected 4 is the length of dflt, the text copied when the file counts as unreadable.
      EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4u);
      EXPECT_STREQ(buffer, "dflt");
      EXPECT_EQ(GetPrivateProfileInt("S", "k", 7, "odd.ini"), 7u);  // by bare name too
      EXPECT_EQ(GetPrivateProfileSectionNames(buffer, sizeof buffer, path.c_str()), 0u);
      EXPECT_FALSE(WritePrivateProfileString("S", "k", "w", path.c_str()));
    });
    EXPECT_TRUE(inTime) << "the reads took more than 20 s";

    struct stat st {};
    // lstat looks at the entry itself. stat would follow the link and report the device behind it,
    // which would hide whether the link is still there.
    ASSERT_EQ(lstat(path.c_str(), &st), 0);
    // Checks that the refused write left the same kind of entry in place: still a FIFO, still the
    // full size, or still a link.
    switch (c.kind) {
      case testing::UnusableFile::kFifo:
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
        break;
      case testing::UnusableFile::kHuge:
        EXPECT_EQ(st.st_size, testing::kHugeFileSize);
        break;
      case testing::UnusableFile::kLinkToDevZero:
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        break;
    }
    // The next kind is created at the same path, so this one has to go first.
    std::remove(path.c_str());
  }
}

// Checks both sides of the limit: a file of exactly kMaxProfileFileSize bytes is read, and one
// byte more makes it unreadable.
TEST(IniFile, FilesUpToTheSizeLimitAreRead) {
  const std::string path = WindowsDirectory() + "/big.ini";
  testing::WriteFile(path, "[S]\r\nk=v\r\n");
  // truncate lengthens the file with zero bytes after the text, which reaches the exact size
  // without writing that much data. The zeros come after the line end of k=v, so the value stays
  // v.
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxProfileFileSize)), 0);
  char buffer[16] = {};
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 1u);
  EXPECT_STREQ(buffer, "v");
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(kMaxProfileFileSize) + 1), 0);
  // Same key, same content at the front, but now the default comes back: an oversized file is
  // refused as a whole and not read up to the limit.
  EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", buffer, sizeof buffer, path.c_str()), 4u);
  EXPECT_STREQ(buffer, "dflt");
}

}  // namespace
}  // namespace qbx::plat
