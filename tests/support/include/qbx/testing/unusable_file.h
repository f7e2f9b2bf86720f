#pragma once
// Files that a reader of small text files (INI files above all) must refuse
// rather than read: each would stall its reader or swamp its memory. The tests
// that use them run the reader (or a writer) on a thread of their own with a
// bound, so one that does block fails its test instead of hanging it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "qbx/testing/temp_dir.h"

namespace qbx::testing {

enum class UnusableFile {
  kFifo,           // an open for reading waits for a writer, a read for data
  kHuge,           // 100 MB: a real text file at its start, sparse after it
  kLinkToDevZero,  // endless
};

struct UnusableFileCase {
  const char* what;
  UnusableFile kind;
};

inline constexpr UnusableFileCase kUnusableFiles[] = {
    {"a FIFO", UnusableFile::kFifo},
    {"a 100 MB file", UnusableFile::kHuge},
    {"a link to /dev/zero", UnusableFile::kLinkToDevZero},
};

inline constexpr off_t kHugeFileSize = off_t{100} << 20;

// Makes path (which must not exist) a file of that kind; a huge file starts
// with head.
inline bool MakeUnusableFile(UnusableFile kind, const std::string& path, const std::string& head) {
  switch (kind) {
    case UnusableFile::kFifo:
      return mkfifo(path.c_str(), 0644) == 0;
    case UnusableFile::kHuge:
      WriteFile(path, head);
      return truncate(path.c_str(), kHugeFileSize) == 0;
    case UnusableFile::kLinkToDevZero:
      return symlink("/dev/zero", path.c_str()) == 0;
  }
  return false;
}

// Runs work on a thread of its own: whether it ended within limit. Past the
// limit, whatever blocks on a FIFO at fifoPath is released until the work
// ends, so a failing test ends too: a reader held open here releases a blocked
// writer (and takes what it writes, so it never meets a closed pipe), and a
// writer opened and closed again and again releases a blocked reader, which
// then reads the end of the file.
inline bool EndsWithin(std::chrono::seconds limit, const std::string& fifoPath,
                       const std::function<void()>& work) {
  std::promise<void> done;
  std::future<void> ended = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  const bool inTime = ended.wait_for(limit) == std::future_status::ready;
  int reader = -1;
  while (ended.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
    if (reader < 0) reader = open(fifoPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    char sink[4096];
    while (reader >= 0 && read(reader, sink, sizeof sink) > 0) {
    }
    const int fd = open(fifoPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) close(fd);
  }
  if (reader >= 0) close(reader);
  worker.join();
  return inTime;
}

}  // namespace qbx::testing
