/*
 * Runs OpenUserFile, ReadUserFile and ReplaceUserFile against real entries in temporary folders
 * and checks both the returned error code and what is on disk afterwards. The open cases sit in a
 * table; one loop builds the entry each row asks for, opens it and compares the outcome. The
 * table's opens and the reads of unusable files run under testing::EndsWithin, so a call that
 * blocks on a FIFO shows up as a failed expectation. The replace test injects a disk error through
 * a hook, which takes its errno value from a variable set beforehand and has to be put back
 * afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "qbx/platform/files.h"
#include "qbx/platform/user_file.h"
#include "qbx/testing/temp_dir.h"
#include "qbx/testing/unusable_file.h"

namespace qbx::plat {
namespace {

using Access = UserFileAccess;

// What stands at the name before the open.
enum class Kind { kMissing, kRegular, kFifo, kFifoWithReader, kDevice, kFolder, kLink };

// One row: the entry to create, how to open it and the outcome. The contents pointer is null in
// exactly the rows whose error is not 0.
struct OpenCase {
  const char* what;
  Kind kind;
  Access access;
  bool noFollow;
  int error;             // 0: opened
  const char* contents;  // of the file afterwards, when opened
};

// Rows that open for writing get "new" written by the loop, so the final text shows where the
// write began: append turns "old" into "oldnew", truncate leaves just "new". A link is followed to
// its target unless noFollow is set, which gives ELOOP.
const OpenCase kOpenCases[] = {
    {"missing, read", Kind::kMissing, Access::kRead, false, ENOENT, nullptr},
    {"missing, append", Kind::kMissing, Access::kAppend, false, 0, "new"},
    {"missing, truncate", Kind::kMissing, Access::kTruncate, true, 0, "new"},
    {"regular, read", Kind::kRegular, Access::kRead, false, 0, "old"},
    {"regular, append", Kind::kRegular, Access::kAppend, true, 0, "oldnew"},
    {"regular, truncate", Kind::kRegular, Access::kTruncate, false, 0, "new"},
    {"FIFO, read", Kind::kFifo, Access::kRead, false, kErrorNotRegularFile, nullptr},
    {"FIFO, append", Kind::kFifo, Access::kAppend, false, kErrorNotRegularFile, nullptr},
    {"FIFO, truncate", Kind::kFifo, Access::kTruncate, true, kErrorNotRegularFile, nullptr},
    {"FIFO with a reader, append", Kind::kFifoWithReader, Access::kAppend, false,
     kErrorNotRegularFile, nullptr},
    {"device, read", Kind::kDevice, Access::kRead, false, kErrorNotRegularFile, nullptr},
    {"device, truncate", Kind::kDevice, Access::kTruncate, false, kErrorNotRegularFile, nullptr},
    {"folder, append", Kind::kFolder, Access::kAppend, false, EISDIR, nullptr},
    {"link to a file, append", Kind::kLink, Access::kAppend, false, 0, "oldnew"},
    {"link to a file, no-follow", Kind::kLink, Access::kTruncate, true, ELOOP, nullptr},
    {"link to a file, no-follow read", Kind::kLink, Access::kRead, true, ELOOP, nullptr},
};

// Nothing here may wait for a partner or touch what it refuses; what it takes
// is a blocking descriptor on the regular file.
TEST(UserFile, OpensOnlyRegularFilesWithoutWaiting) {
  for (const OpenCase& c : kOpenCases) {
    SCOPED_TRACE(c.what);
    // A new folder per row, so the fixed names "chosen" and "target" are free each time.
    testing::TempDir dir;
    const std::string path = dir / "chosen";
    const std::string target = dir / "target";
    int heldReader = -1;
    switch (c.kind) {
      case Kind::kMissing:
        break;
      case Kind::kRegular:
        testing::WriteFile(path, "old");
        break;
      case Kind::kFifoWithReader:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        // With a reader present, a write-only open of the FIFO would succeed at once, so here the
        // refusal must come from the type of the file. O_NONBLOCK lets this open return without a
        // writer.
        heldReader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(heldReader, 0);
        break;
      case Kind::kFifo:
        ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
        break;
      case Kind::kDevice:
        // A link to /dev/null reaches a device without the privileges mknod needs; both device
        // rows follow links.
        ASSERT_EQ(symlink("/dev/null", path.c_str()), 0);
        break;
      case Kind::kFolder:
        ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
        break;
      case Kind::kLink:
        testing::WriteFile(target, "old");
        ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
        break;
    }
    UserFile file;
    const bool inTime = testing::EndsWithin(
        std::chrono::seconds(20), path, [&] { file = OpenUserFile(path, c.access, c.noFollow); });
    // Closed only after the attempt, since closing it earlier would make this the plain FIFO case.
    if (heldReader >= 0) ::close(heldReader);
    EXPECT_TRUE(inTime) << "the open waited";
    EXPECT_EQ(file.Error(), c.error) << file.ErrorText();
    EXPECT_EQ(static_cast<bool>(file), c.error == 0);
    if (c.error != 0) {
      if (c.kind == Kind::kLink) {
        // A refused no-follow truncate must not have emptied the file behind the link.
        EXPECT_EQ(testing::ReadFile(target), "old");
      }
      continue;
    }
    // Also fails if fcntl itself fails, because its -1 has the O_NONBLOCK bit set.
    EXPECT_EQ(::fcntl(file.Fd(), F_GETFL) & O_NONBLOCK, 0) << "blocking again";
    if (c.access != Access::kRead) {
      ASSERT_EQ(::write(file.Fd(), "new", 3), 3);
    }
    EXPECT_EQ(testing::ReadFile(path), c.contents);
  }
}

TEST(UserFile, ErrorTextsAndStreams) {
  EXPECT_EQ(UserFileErrorText(kErrorNotRegularFile), "Not a regular file");
  EXPECT_EQ(UserFileErrorText(ENOSPC), "No space left on device");

  testing::TempDir dir;
  UserFile file = OpenUserFile(dir / "log.txt", Access::kAppend);
  // From here fclose is what closes the descriptor. An empty UserFile has none to hand over and
  // yields null.
  std::FILE* stream = file.ToStream("a");
  ASSERT_NE(stream, nullptr);
  EXPECT_FALSE(file) << "the stream owns the descriptor now";
  EXPECT_EQ(std::fputs("line\n", stream), 1);
  EXPECT_EQ(std::fclose(stream), 0);
  EXPECT_EQ(testing::ReadFile(dir / "log.txt"), "line\n");
  EXPECT_EQ(UserFile().ToStream("r"), nullptr);
}

TEST(UserFile, ReadWholeUpToTheCap) {
  testing::TempDir dir;
  const std::string path = dir / "image.s19";
  testing::WriteFile(path, "0123456789");
  int error = -2;
  // The cap is inclusive: ten bytes pass a cap of 10, while a cap of 9 gives EFBIG and no text
  // instead of the first nine bytes.
  EXPECT_EQ(ReadUserFile(path, 10, &error), "0123456789");
  EXPECT_FALSE(ReadUserFile(path, 9, &error));
  EXPECT_EQ(error, EFBIG);
  EXPECT_FALSE(ReadUserFile(dir / "missing", 10, &error));
  EXPECT_EQ(error, ENOENT);

  for (const auto& c : testing::kUnusableFiles) {
    SCOPED_TRACE(c.what);
    const std::string odd = dir / "odd";
    ASSERT_TRUE(testing::MakeUnusableFile(c.kind, odd, "S0030000FC\n"));
    std::optional<std::string> text;
    EXPECT_TRUE(testing::EndsWithin(std::chrono::seconds(20), odd,
                                    [&] { text = ReadUserFile(odd, 1 << 20, &error); }));
    EXPECT_FALSE(text);
    // The huge file is refused for exceeding the cap of 1 << 20 (1048576) bytes, the other kinds
    // for what they are.
    EXPECT_EQ(error, c.kind == testing::UnusableFile::kHuge ? EFBIG : kErrorNotRegularFile);
    // Frees the name for the next kind.
    std::remove(odd.c_str());
  }
}

int gHookError = 0;
// Stands in for the replace step: false plus errno is how it reports failure, and ReplaceUserFile
// is expected to return that errno value.
bool FailAsAFullDisk(const std::string&) {
  errno = gHookError;
  return false;
}

TEST(UserFile, ReplacedWholeOrNotAtAll) {
  testing::TempDir dir;
  const std::string path = dir / "report.html";
  EXPECT_EQ(ReplaceUserFile(path, "first"), 0);
  EXPECT_EQ(testing::ReadFile(path), "first");
  EXPECT_EQ(ReplaceUserFile(path, "second"), 0);
  EXPECT_EQ(testing::ReadFile(path), "second");

  gHookError = ENOSPC;
  const detail::ReplaceFileHook previous = detail::SetReplaceFileHook(&FailAsAFullDisk);
  EXPECT_EQ(ReplaceUserFile(path, std::string(100000, 'x')), ENOSPC);
  // Restored before the next checks, which expect other errors than ENOSPC.
  detail::SetReplaceFileHook(previous);
  EXPECT_EQ(testing::ReadFile(path), "second");

  // Nothing is put in the place of a FIFO or a device.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  EXPECT_EQ(ReplaceUserFile(fifo, "x"), kErrorNotRegularFile);
  struct stat st {};
  // lstat looks at the name without opening it or following links, so it neither waits on the FIFO
  // nor misses a replacement.
  ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  const std::string device = dir / "null";
  ASSERT_EQ(symlink("/dev/null", device.c_str()), 0);
  EXPECT_EQ(ReplaceUserFile(device, "x"), kErrorNotRegularFile);
  EXPECT_EQ(ReplaceUserFile(dir.Path(), "x"), EISDIR);
  EXPECT_EQ(ReplaceUserFile(dir / "missing/report.html", "x"), ENOENT);
}

}  // namespace
}  // namespace qbx::plat
