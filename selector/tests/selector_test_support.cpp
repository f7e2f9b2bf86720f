/*
 * Tests and fakes talk through two files in the Windows directory: answers are written to the
 * control file, which a fake reads again on every call, and calls come back through the log. Load
 * checks ask the dynamic loader directly, by full path. The fixture ties these together: SetUp
 * insists that no fake is loaded before it loads the selector, and TearDown releases the selector,
 * reports what stayed loaded and forces it out.
 */
#include "selector_test_support.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"

namespace qbx::selector::testing {

namespace {

constexpr const char* kControlFile = "fake_drivers.ini";
constexpr const char* kLogFile = "fake_drivers.log";

std::string FakePath(const std::string& fake) {
  return std::string(QBX_SELECTOR_FAKES_DIR) + "/" + fake + ".so";
}

bool IsLoadedPath(const std::string& path) {
  // RTLD_NOLOAD yields a handle only if the library is already loaded, but that handle counts as a
  // reference, so it is closed again.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// Drops references a test leaked, so the tests after it start clean.
void ForceUnload(const std::string& path) {
  for (int i = 0; i < 64; ++i) {
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return;
    dlclose(handle);
    // The first close returns this round's own reference, the second drops one leaked one; the
    // bound ends the loop for a library that never unloads.
    dlclose(handle);
  }
}

}  // namespace

const std::vector<std::string> kFakes = {
    "FakeDriver", "QBXS32",       "QBXSRP32", "QBXH32",          "QBXU2K",     "QBXW32",
    "QBXB32",     "FakeNoListen", "QBXT32",   "FakeNoUnloadExt", "FakeNoReset"};

void SetFakeAnswer(const std::string& fake, const std::string& entry, int result) {
  ASSERT_TRUE(plat::WritePrivateProfileString(fake.c_str(), entry.c_str(),
                                              std::to_string(result).c_str(), kControlFile));
}

void ClearFakeAnswer(const std::string& fake, const std::string& entry) {
  // A null value deletes the key, so the fake falls back to its default: 0, or 1 for LinkHandle.
  ASSERT_TRUE(plat::WritePrivateProfileString(fake.c_str(), entry.c_str(), nullptr, kControlFile));
}

std::vector<std::string> FakeCalls() {
  std::ifstream in(plat::JoinPath(plat::WindowsDirectory(), kLogFile));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void ClearFakeCalls() {
  std::remove(plat::JoinPath(plat::WindowsDirectory(), kLogFile).c_str());
}

std::vector<std::string> FakeCallsOf(const std::string& prefix) {
  std::vector<std::string> lines;
  for (const std::string& line : FakeCalls()) {
    // Matches at position 0 only; "QBXS" selects both QBXS32 and QBXSRP32 lines.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

bool IsFakeLoaded(const std::string& fake) {
  return IsLoadedPath(FakePath(fake));
}

std::vector<std::string> LoadedFakes() {
  std::vector<std::string> loaded;
  for (const std::string& fake : kFakes) {
    if (IsFakeLoaded(fake)) loaded.push_back(fake);
  }
  return loaded;
}

void WriteWindowsFile(const std::string& name, const std::string& text) {
  std::ofstream out(plat::JoinPath(plat::WindowsDirectory(), name), std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << name;
}

void SelectorTest::SetUp() {
  setenv("QBX_LIBRARY_PATH", QBX_SELECTOR_FAKES_DIR, 1);
  ASSERT_TRUE(LoadedFakes().empty());
  selector_ = LoadAnother(libraryName_);
  ASSERT_TRUE(selector_) << plat::LastLoadError();
}

plat::Library SelectorTest::LoadAnother(const std::string& name) {
  plat::Library library(name);
  if (library) loadedSelectorPaths_.push_back(plat::LibraryPath(library.Handle()));
  return library;
}

void SelectorTest::TearDown() {
  // Must come first, since the fixture's own reference would keep the selector loaded.
  selector_.Reset();
  for (const std::string& path : loadedSelectorPaths_) {
    EXPECT_FALSE(IsLoadedPath(path)) << path << " stayed loaded";
    ForceUnload(path);
  }
  const std::vector<std::string> leftover = LoadedFakes();
  // The message, and so front(), is evaluated only on failure, when leftover is not empty.
  EXPECT_TRUE(leftover.empty()) << "driver library left loaded: " << leftover.front();
  for (const std::string& fake : leftover) ForceUnload(FakePath(fake));
  unsetenv("QBX_LIBRARY_PATH");
}

}  // namespace qbx::selector::testing
