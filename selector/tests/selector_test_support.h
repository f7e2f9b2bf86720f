#pragma once
// What the selector tests share: the fake driver libraries' control and call
// log, the loaded-or-not check, and a fixture that loads a selector by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qbx/platform/library.h"

namespace qbx::selector::testing {

// Every fake driver library the tests can load.
extern const std::vector<std::string> kFakes;

// Makes fake's entry answer result (LinkHandle: the handle its opens write).
void SetFakeAnswer(const std::string& fake, const std::string& entry, int result);
void ClearFakeAnswer(const std::string& fake, const std::string& entry);
// The calls the fakes got since the last ClearFakeCalls, one line each.
std::vector<std::string> FakeCalls();
void ClearFakeCalls();
// Lines of FakeCalls that begin with prefix.
std::vector<std::string> FakeCallsOf(const std::string& prefix);

// Whether the fake's file is loaded in this process (asked without loading it).
bool IsFakeLoaded(const std::string& fake);
std::vector<std::string> LoadedFakes();

// Writes a file into the test's Windows directory.
void WriteWindowsFile(const std::string& name, const std::string& text);

// Loads the selector library for one test in front of the fakes, and checks at
// the end that it and every driver library it loaded are gone again (each test
// starts from a freshly loaded library with its defaults).
class SelectorTest : public ::testing::Test {
 protected:
  explicit SelectorTest(std::string libraryName) : libraryName_(std::move(libraryName)) {}
  void SetUp() override;
  void TearDown() override;

  template <typename Fn>
  Fn* Export(const char* name) {
    auto* entry = selector_.EntryAs<Fn*>(name);
    EXPECT_NE(entry, nullptr) << name;
    return entry;
  }

  // Loads another selector file by name for the rest of the test.
  plat::Library LoadAnother(const std::string& name);

  plat::Library selector_;

 private:
  std::string libraryName_;
  std::vector<std::string> loadedSelectorPaths_;
};

}  // namespace qbx::selector::testing
