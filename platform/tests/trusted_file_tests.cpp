// The trust rule for files a stored setting names: every layout of the file,
// its folders and the links on its way, judged on what is actually opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "posix/replace_file.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/trusted_file.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/trust_layouts.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::plat {
namespace {

// With a null second argument realpath allocates the result by malloc, hence the free as deleter.
// If the path cannot be resolved it comes back unchanged, so a comparison fails with readable text
// and no null is dereferenced.
std::string RealPathOf(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  return real ? real.get() : path;
}

// Reads from the held descriptor instead of opening the name again, so the text compared is that
// of the file that was judged.
std::string ReadThrough(const TrustedFile& file) {
  return posix::ReadSmallRegularFd(file.Fd(), 1 << 20).text;
}

TEST(TrustedFile, EachLayoutIsJudgedOnTheWholeWayToTheFile) {
  int n = 0;
  for (const testing::TrustLayout& layout : testing::TrustLayouts()) {
    SCOPED_TRACE(layout.what);
    if (layout.needsRoot && geteuid() != 0) continue;  // only root can give files away
    // A fresh base per layout keeps the links and modes one arrangement sets from changing the
    // outcome of the next.
    const std::string base = JoinPath(WindowsDirectory(), "layout" + std::to_string(n++));
    testing::MakeTrustLayoutFile(base, "the checked file\n", 0644);
    // The arrangement returns the name to open, which need not be base/a/b/file itself. An empty
    // name ends the test before anything is judged.
    const std::string name = layout.arrange(base);
    ASSERT_FALSE(name.empty());
    const TrustedFile file = TrustedFile::Open(name);
    if (layout.trusted) {
      ASSERT_EQ(file.Status(), TrustStatus::kTrusted) << file.Why();
      // However the layout's name leads there, the answer must be the place with the links
      // resolved. The base goes through RealPathOf too, since the temporary folder may itself lie
      // behind a link.
      EXPECT_EQ(file.RealPath(), RealPathOf(base) + "/a/b/file");
      EXPECT_EQ(ReadThrough(file), "the checked file\n");
    } else {
      EXPECT_EQ(file.Status(), TrustStatus::kUntrusted);
      // A refusal hands out no descriptor, so a caller cannot read the file by overlooking the
      // status.
      EXPECT_EQ(file.Fd(), -1);
      EXPECT_NE(file.Why(), "");
    }
  }
}

// What is not a file to trust at all, and the names that cannot be judged.
TEST(TrustedFile, MissingOddAndRelativeNames) {
  const std::string dir = WindowsDirectory();
  testing::MakeTrustLayoutFile(dir + "/t", "x", 0755);
  // The two links name each other, and as relative targets they resolve inside t, so following
  // either never reaches a file and ends in ELOOP.
  ASSERT_EQ(symlink("loop2", (dir + "/t/loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", (dir + "/t/loop2").c_str()), 0);
  struct Case {
    const char* what;
    std::string path;
    TrustStatus status;
    // The errno expected, or 0 where the name or the kind of file is refused although no system
    // call failed.
    int error;
  };
  const Case cases[] = {
      {"a relative name", "t/a/b/file", TrustStatus::kUntrusted, 0},
      {"no such file", dir + "/t/a/b/none", TrustStatus::kMissing, ENOENT},
      {"no such folder", dir + "/t/none/file", TrustStatus::kMissing, ENOENT},
      {"a file on the way", dir + "/t/a/b/file/x", TrustStatus::kMissing, ENOTDIR},
      {"a folder", dir + "/t/a/b", TrustStatus::kNotRegular, 0},
      {"the root", "/", TrustStatus::kNotRegular, 0},
      {"a device", "/dev/null", TrustStatus::kNotRegular, 0},
      {"a loop of links", dir + "/t/loop1", TrustStatus::kFailed, ELOOP},
  };
  for (const Case& c : cases) {
    const TrustedFile file = TrustedFile::Open(c.path);
    EXPECT_EQ(file.Status(), c.status) << c.what << ": " << file.Why();
    EXPECT_EQ(file.Error(), c.error) << c.what;
    EXPECT_EQ(file.Fd(), -1) << c.what;
  }
}

// A FIFO or a device is refused without being opened in a way that blocks.
TEST(TrustedFile, UnusableFilesAreRefusedAtOnce) {
  for (const auto& c : testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    const std::string path = JoinPath(WindowsDirectory(), "odd");
    ASSERT_TRUE(testing::MakeUnusableFile(c.kind, path, "x"));
    // Starts at the value wrong for all kinds but kHuge, so a call that never stored its status is
    // noticed.
    TrustStatus status = TrustStatus::kTrusted;
    EXPECT_TRUE(testing::EndsWithin(std::chrono::seconds(20), path,
                                    [&] { status = TrustedFile::Open(path).Status(); }));
    // A huge regular file is the reader's business (its size cap), not the rule's.
    EXPECT_EQ(status, c.kind == testing::UnusableFile::kHuge ? TrustStatus::kTrusted
                                                             : TrustStatus::kNotRegular);
    // The next kind is made under the same name, so this one has to go first.
    unlink(path.c_str());
  }
}

TEST(TrustedFile, ProgramsWrittenWithExeAreFoundWithout) {
  const std::string file = testing::MakeTrustLayoutFile(WindowsDirectory() + "/p", "x", 0755);
  const TrustedFile withExe = TrustedFile::OpenProgram(file + ".EXE");
  EXPECT_TRUE(withExe.Trusted()) << withExe.Why();
  EXPECT_EQ(withExe.RealPath(), RealPathOf(file));
  // Only OpenProgram drops the suffix. Open takes the name literally, and no file called file.exe
  // exists.
  EXPECT_EQ(TrustedFile::Open(file + ".exe").Status(), TrustStatus::kMissing);
}

TEST(TrustedFile, MovesHandTheDescriptorOver) {
  const std::string path = testing::MakeTrustLayoutFile(WindowsDirectory() + "/m", "kept", 0644);
  TrustedFile first = TrustedFile::Open(path);
  ASSERT_TRUE(first.Trusted());
  const int fd = first.Fd();
  TrustedFile second = std::move(first);
  EXPECT_EQ(second.Fd(), fd);
  EXPECT_EQ(ReadThrough(second), "kept");
  // Move assignment onto an object that still owns a descriptor. The right side is opened first,
  // while fd is still held, so that open cannot be given the same number and fcntl below asks
  // about the old descriptor.
  second = TrustedFile::Open(path + "-none");
  EXPECT_EQ(second.Fd(), -1);
  EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the replaced descriptor was not closed";
}

}  // namespace
}  // namespace qbx::plat
