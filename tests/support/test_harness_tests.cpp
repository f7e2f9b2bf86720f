/*
 * Checks that, while a test runs, WINDIR names an existing directory under /tmp, which the test
 * main's listener sets.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "qbx/testing/temp_dir.h"

namespace {

TEST(TestHarness, EachTestGetsItsOwnTemporaryWindowsDirectory) {
  const std::string dir = qbx::testing::TestWindowsDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.rfind("/tmp/", 0), 0u) << dir;
  EXPECT_TRUE(std::filesystem::is_directory(dir));
}

}  // namespace
