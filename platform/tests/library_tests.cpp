// The library loader against its fixture library (fixtures/loader.cmake): a
// deliverable built by the project's own helper, with a copy under a second name.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/testing/temp_dir.h"

// The environment of this process, declared by hand. The current-folder test copies it to build
// the environment of its child.
extern char** environ;

namespace qbx::plat {
namespace {

namespace fs = std::filesystem;

// The folder comes from the build as a macro, so the tests do not depend on where they are
// started.
const std::string kFixtureDir = QBX_LOADER_FIXTURE_DIR;
const std::string kProbe = kFixtureDir + "/QbxLoaderProbe.so";
// The same library under another file name, which the loader must treat as a separate module with
// its own data.
const std::string kProbeCopy = kFixtureDir + "/QbxLoaderProbeCopy.so";

using CountFn = int (*)();
using DecoratedFn = int (*)(int, int);
using OwnPathFn = int (*)(char*, int);

// Sets (or, with nullopt, clears) an environment variable for a scope.
class ScopedEnv {
 public:
  // Stores the name as a pointer, so the text must outlive the object; string literals and
  // constants do.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copies the old value into a string before the change, because the pointer from getenv may
    // not survive setenv or unsetenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    // A variable that was unset before is removed again and not set to an empty text, since the
    // two are different states.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Changes the current folder for a scope. The folder belongs to the whole process, so relative
// paths in other threads change with it.
class ScopedCwd {
 public:
  // The old folder is read in the initializer, before the body switches. A folder that cannot be
  // entered throws, and the test does not go on in the wrong place.
  explicit ScopedCwd(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() {
    // The error_code form does not throw on a file system error, which matters in a destructor
    // that may run while another exception is passing through.
    std::error_code ec;
    fs::current_path(old_, ec);
  }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// A copy of the fixture that is removed again, wherever it was put.
class ScopedCopy {
 public:
  explicit ScopedCopy(std::string path) : path_(std::move(path)) {
    // Throws when the target cannot be written; the program folder test catches this to skip
    // itself.
    fs::copy_file(kProbe, path_, fs::copy_options::overwrite_existing);
  }
  ~ScopedCopy() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  ScopedCopy(const ScopedCopy&) = delete;
  ScopedCopy& operator=(const ScopedCopy&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Resolves links and dots so that two spellings of one file compare equal. If that fails, the path
// comes back unchanged, which keeps a failed comparison readable.
std::string Canonical(const std::string& path) {
  std::error_code ec;
  auto p = fs::canonical(path, ec);
  return ec ? path : p.string();
}

// Asks the library itself for its path through one of its entries. The texts in angle brackets are
// no real paths, so a missing entry or a failed call shows up in the comparison.
std::string OwnPath(const Library& lib) {
  auto fn = lib.EntryAs<OwnPathFn>("ProbeOwnPath");
  if (fn == nullptr) return "<no ProbeOwnPath>";
  char buf[4096];
  return fn(buf, sizeof buf) >= 0 ? buf : "<failed>";
}

std::string Backslashed(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

// Tests reach the fixture the way fakes are reached: through QBX_LIBRARY_PATH.
class LibraryLoad : public ::testing::Test {
 protected:
  // Set before the test body runs. A test that needs another path puts a second ScopedEnv on top,
  // which goes first and brings this value back.
  ScopedEnv searchPath_{"QBX_LIBRARY_PATH", kFixtureDir};
};

TEST_F(LibraryLoad, WindowsNamesFindTheSharedObject) {
  const std::vector<std::string> names = {
      "QbxLoaderProbe.DLL",
      "QbxLoaderProbe.dll",
      "QbxLoaderProbe",
      "QbxLoaderProbe.so",
      Backslashed(kFixtureDir) + "\\QbxLoaderProbe.DLL",  // a Windows path, as written there
      kFixtureDir + "/qbxloaderprobe.dll",                // another case than the file's
      "C:" + Backslashed(kFixtureDir) + "\\QbxLoaderProbe",
  };
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    Library lib(name);
    ASSERT_TRUE(lib) << LastLoadError();
    // Compares files and not names, because the loader may report another spelling than the one
    // requested.
    EXPECT_EQ(Canonical(LibraryPath(lib.Handle())), Canonical(kProbe));
    EXPECT_NE(lib.Entry("ProbeBump"), nullptr);
  }
}

TEST_F(LibraryLoad, OtherVendorsLibrariesByLibPrefixAndCase) {
  struct Case {
    const char* onDisk;
    const char* requested;
  };
  const Case cases[] = {
      {"libvendorprobe.so", "VendorProbe.dll"}, {"libVendorProbe.so", "VendorProbe"},
      {"libVENDORPROBE.so", "VendorProbe.DLL"}, {"vendorprobe.so", "VENDORPROBE.DLL"},
      {"VENDORPROBE.so", "vendorprobe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requested) + " -> " + c.onDisk);
    // A new folder for each case holds just the one file, so a match can only come from the name
    // rule being tested.
    testing::TempDir dir;
    ScopedCopy copy(dir / c.onDisk);
    ScopedEnv path("QBX_LIBRARY_PATH", dir.Path());
    Library lib(c.requested);
    ASSERT_TRUE(lib) << LastLoadError();
    EXPECT_EQ(Canonical(LibraryPath(lib.Handle())), Canonical(copy.Path()));
  }
}

// Puts the same library in a search path folder and beside the program, then checks which one is
// loaded with the variable set and with it cleared.
TEST_F(LibraryLoad, SearchPathFolderWinsOverProgramFolder) {
  // The process number keeps parallel runs apart, since they share the program folder.
  const std::string file = "QbxLoaderShadow" + std::to_string(getpid()) + ".so";
  testing::TempDir fakes;
  ScopedCopy fake(fakes / file);
  // An optional lets the copy be made inside the try block and still live until the end of the
  // test.
  std::optional<ScopedCopy> beside;
  try {
    beside.emplace(JoinPath(ProgramDirectory(), file));
  } catch (const fs::filesystem_error& e) {
    GTEST_SKIP() << "program folder not writable: " << e.what();
  }
  // Cuts the three characters of ".so" and asks for the Windows name, so a file ending in 42.so is
  // requested as 42.dll.
  const std::string name = file.substr(0, file.size() - 3) + ".dll";

  {
    // Empty and relative entries are ignored, the fakes' folder is not.
    ScopedEnv path("QBX_LIBRARY_PATH", ":relative:" + fakes.Path() + ":");
    Library lib(name);
    ASSERT_TRUE(lib) << LastLoadError();
    EXPECT_EQ(Canonical(LibraryPath(lib.Handle())), Canonical(fake.Path()));
  }
  {
    // Without the variable the same name must now give the copy beside the program. The first
    // library object is already gone, so its reference does not outlast its own block.
    ScopedEnv path("QBX_LIBRARY_PATH", std::nullopt);
    Library lib(name);
    ASSERT_TRUE(lib) << LastLoadError();
    EXPECT_EQ(Canonical(LibraryPath(lib.Handle())), Canonical(beside->Path()));
  }
}

// A library planted in the current folder must not load, whatever the search
// paths say. The system's own search (the last step) reaches the current folder
// through empty or relative entries of a run path or of LD_LIBRARY_PATH. The
// dynamic loader reads LD_LIBRARY_PATH once at program start, so a child run of
// this program started with such a value checks that step.
constexpr const char* kPlantName = "QbxCwdPlant";
constexpr const char* kChildMarker = "QBX_LOADER_CWD_CHILD";

TEST_F(LibraryLoad, CurrentFolderIsNeverSearched) {
  testing::TempDir cwd;
  ScopedCopy plant(cwd / (std::string(kPlantName) + ".so"));
  // Declared after the temporary folder, so it is destroyed first and the process has left the
  // folder before that is removed.
  ScopedCwd inCwd(cwd.Path());
  for (const char* searchPath : {":", ".", "relative"}) {
    SCOPED_TRACE(searchPath);
    ScopedEnv path("QBX_LIBRARY_PATH", std::string(searchPath));
    for (const std::string& name : {std::string(kPlantName), std::string(kPlantName) + ".dll"}) {
      LibraryHandle h = LoadLibrary(name);
      EXPECT_EQ(h, nullptr) << name << " loaded from " << LibraryPath(h);
      if (h != nullptr) FreeLibrary(h);
    }
  }

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // The old entry is left out because a new one is added below; with two entries of one name it
    // would be unclear which one counts.
    if (entry.rfind("LD_LIBRARY_PATH=", 0) != 0) env.push_back(entry);
  }
  const char* old = std::getenv("LD_LIBRARY_PATH");
  // Appends an empty entry and a dot, two ways to name the current folder. An old value of /a
  // becomes /a::. and an unset one becomes ::. instead.
  env.push_back(std::string("LD_LIBRARY_PATH=") + (old != nullptr ? old : "") + "::.");
  env.push_back(std::string(kChildMarker) + "=1");
  std::vector<char*> envp;
  // Takes the pointers only once the list is complete, because adding more strings could move the
  // text they point to.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string exe = ProgramPath();
  // Limits the child to the one test meant for it, so it does not run this test again and start
  // children of its own.
  std::string filter = "--gtest_filter=LibraryCwdChild.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t pid = 0;
  // posix_spawn returns the error number directly. The child inherits the current folder, which is
  // how it gets to see the planted file.
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  // The exit code is the only result that comes back. A skipped test also exits with 0, so the
  // marker has to reach the child for this check to mean anything.
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child found the planted library";
}

TEST(LibraryCwdChild, PlantedLibraryStaysUnloaded) {
  if (std::getenv(kChildMarker) == nullptr) {
    GTEST_SKIP() << "runs only as the child of LibraryLoad.CurrentFolderIsNeverSearched";
  }
  // The child inherits the fixture's search path from its parent; clearing it leaves the loader's
  // other steps to be tested.
  ScopedEnv path("QBX_LIBRARY_PATH", std::nullopt);
  // Makes sure that the child really stands in the folder with the plant. Anywhere else the loads
  // would fail anyway and prove nothing.
  ASSERT_TRUE(fs::exists(std::string(kPlantName) + ".so"));
  for (const std::string& name : {std::string(kPlantName), std::string(kPlantName) + ".DLL"}) {
    LibraryHandle h = LoadLibrary(name);
    EXPECT_EQ(h, nullptr) << name << " loaded from " << LibraryPath(h);
    if (h != nullptr) FreeLibrary(h);
  }
}

TEST_F(LibraryLoad, CopyIsItsOwnInstance) {
  Library probe("QbxLoaderProbe.dll");
  Library copy("QbxLoaderProbeCopy.dll");
  ASSERT_TRUE(probe) << LastLoadError();
  ASSERT_TRUE(copy) << LastLoadError();
  // Two handles and two entry addresses show that the copy was not merged with the first library,
  // although their content is the same.
  ASSERT_NE(probe.Handle(), copy.Handle());
  auto bumpProbe = probe.EntryAs<CountFn>("ProbeBump");
  auto bumpCopy = copy.EntryAs<CountFn>("ProbeBump");
  ASSERT_NE(bumpProbe, nullptr);
  ASSERT_NE(bumpCopy, nullptr);
  ASSERT_NE(bumpProbe, bumpCopy);
  // Counts from whatever value the instance has now, so earlier calls do not matter. The copy is
  // expected at exactly 0, so no other test in the same process may bump it.
  const int base = probe.EntryAs<CountFn>("ProbeCount")();
  bumpProbe();
  bumpProbe();
  EXPECT_EQ(probe.EntryAs<CountFn>("ProbeCount")(), base + 2);
  EXPECT_EQ(copy.EntryAs<CountFn>("ProbeCount")(), 0);

  // Each instance knows its own file, and its address leads back to its handle.
  EXPECT_EQ(Canonical(OwnPath(probe)), Canonical(kProbe));
  EXPECT_EQ(Canonical(OwnPath(copy)), Canonical(kProbeCopy));
  EXPECT_EQ(ModuleHandle(reinterpret_cast<const void*>(bumpCopy)), copy.Handle());

  // Loading a name again counts a reference to the same instance.
  LibraryHandle again = LoadLibrary("QbxLoaderProbe");
  ASSERT_EQ(again, probe.Handle());
  // Gives back only the extra reference. The count read next is still base + 2, so the library
  // stayed loaded and kept its data.
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(probe.EntryAs<CountFn>("ProbeCount")(), base + 2);
}

TEST_F(LibraryLoad, MissingOrBrokenLibraryGivesNullAndReason) {
  testing::TempDir dir;
  // This file is found under the right name but is no library, which separates a failed load from
  // a failed search.
  testing::WriteFile(dir / "QbxBroken.so", "not a library\n");
  ScopedEnv path("QBX_LIBRARY_PATH", dir.Path());
  struct Case {
    std::string name;
    std::string mentions;
  };
  const Case cases[] = {
      {"QbxNoSuchLibrary.dll", "QbxNoSuchLibrary"},
      {"QbxBroken.DLL", "QbxBroken"},
      {dir.Path() + "/QbxNoSuchLibrary.dll", "QbxNoSuchLibrary"},
      {dir.Path() + "/", "folder"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadLibrary(c.name), nullptr);
    // The reason must mention something from this very case, so a message left over from an
    // earlier failure is noticed.
    EXPECT_NE(LastLoadError().find(c.mentions), std::string::npos) << LastLoadError();
  }
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST_F(LibraryLoad, EntryPointsByPlainOrDecoratedName) {
  Library lib("QbxLoaderProbe");
  ASSERT_TRUE(lib) << LastLoadError();
  auto plain = lib.EntryAs<DecoratedFn>("ProbeDecorated");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain(3, 4), 304);
  // The decorated form is an underscore, the name, and the size of the arguments in bytes: two
  // 4-byte integers give @8, and no arguments give @0. Both spellings must lead to the same
  // address.
  EXPECT_EQ(lib.Entry("_ProbeDecorated@8"), reinterpret_cast<void*>(plain));
  EXPECT_EQ(lib.Entry("_ProbeBump@0"), lib.Entry("ProbeBump"));

  const char* absent[] = {
      "_ProbeDecorated@",    // no byte count
      "_ProbeDecorated@8x",  // not a decoration
      "ProbeDecorated@8",    // no leading underscore
      "__ProbeDecorated@8",  // strips to "_ProbeDecorated"
      "probedecorated",      // entry names keep their case
      "ProbeHidden",         // defined, but not in the export list
      "malloc",              // exported by a library the probe depends on
      "",
  };
  for (const char* name : absent) {
    SCOPED_TRACE(name);
    EXPECT_EQ(lib.Entry(name), nullptr);
    // The reason must quote the name as it was asked for, not a stripped form. For the empty name
    // this search succeeds with any text, so there only the null result counts.
    EXPECT_NE(LastLoadError().find(name), std::string::npos) << LastLoadError();
  }
  EXPECT_EQ(GetProcAddress(nullptr, "ProbeBump"), nullptr);
}

// Exists for its address alone, which lies in the program itself and not in a loaded library.
void AFunctionOfTheProgram() {}

TEST(LibraryModule, ProgramAndItsFolder) {
  const std::string program = ProgramPath();
  // Tied to the name of the test program; renaming that target means changing this line too.
  EXPECT_EQ(fs::path(program).filename(), "platform_tests");
  EXPECT_EQ(ProgramDirectory(), fs::path(program).parent_path().string());
  EXPECT_EQ(ModulePath(reinterpret_cast<const void*>(&AFunctionOfTheProgram)), program);
  // The program's own code has a path but no library handle, so null here means the program and is
  // not a failed lookup.
  EXPECT_EQ(ModuleHandle(reinterpret_cast<const void*>(&AFunctionOfTheProgram)), nullptr);
  EXPECT_EQ(ModulePath(nullptr), "");
}

}  // namespace
}  // namespace qbx::plat
