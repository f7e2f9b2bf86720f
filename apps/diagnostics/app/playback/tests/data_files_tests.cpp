// The recording file and the parameter log: switching recording while the
// read thread writes, failures shown instead of silently lost data, the
// interval rule, the header, the row cadence and CSV quoting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "qbx/diagnostics/playback/parameter_log.h"
#include "qbx/diagnostics/playback/recording_file.h"
#include "qbx/platform/clock.h"
#include "qbx/testing/unusable_file.h"
#include "test_support.h"

namespace qbx::diagnostics {
namespace {

using testing::KeptLines;
using testing::ReadAll;
using testing::TempFolder;

// A writer that fails once told to, as a full disk would.
struct FailingWriter {
  std::shared_ptr<std::atomic<bool>> fail = std::make_shared<std::atomic<bool>>(false);
  bool operator()(std::FILE* file, std::string_view text) const {
    if (fail->load()) {
      errno = ENOSPC;
      return false;
    }
    return WriteWhole(file, text);
  }
};

TEST(RecordingFile, SwitchingWhileTheReadThreadWritesKeepsWholeMessages) {
  TempFolder folder;
  KeptLines status;
  RecordingFile recording(status);
  recording.SetFileName(folder.File("datalog.txt"));
  const std::string message = "Rx J1939 TS=[1]\n\tDATA-HEX[01][02]\n";

  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) recording.Record(Link::kJ1939, message);
  });
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(recording.Start());
    std::this_thread::yield();
    recording.Stop();
  }
  done = true;
  reader.join();

  // Every message in the file is whole: no write went to a closed file or
  // was cut by a close.
  const std::string text = ReadAll(folder.File("datalog.txt"));
  ASSERT_EQ(text.size() % message.size(), 0u);
  for (std::size_t at = 0; at < text.size(); at += message.size()) {
    ASSERT_EQ(text.compare(at, message.size(), message), 0) << at;
  }
  EXPECT_TRUE(status.Lines().empty());
}

TEST(RecordingFile, AppendsAndStopsAtTheFirstWriteError) {
  TempFolder folder;
  KeptLines status;
  FailingWriter writer;
  RecordingFile recording(status, writer);
  const std::string path = folder.File("datalog.txt");
  testing::WriteAll(path, "before\n");
  recording.SetFileName(path);

  recording.Record(Link::kJ1708, "off\n");  // not on: nothing written
  ASSERT_TRUE(recording.Start());
  recording.Record(Link::kJ1708, "one\n");
  *writer.fail = true;
  recording.Record(Link::kJ1708, "two\n");
  EXPECT_FALSE(recording.IsOn());
  *writer.fail = false;
  recording.Record(Link::kJ1708, "three\n");

  EXPECT_EQ(ReadAll(path), "before\none\n");
  ASSERT_EQ(status.Lines().size(), 1u);
  EXPECT_NE(status.Lines()[0].find("Unable to write recording file [" + path + "]"),
            std::string::npos);
  EXPECT_NE(status.Lines()[0].find("No space left"), std::string::npos);
}

// What a save dialog may return besides a regular file. A FIFO without a
// reader would hold the open, and the window with it, for ever.
struct Unopenable {
  const char* what;
  std::function<bool(const std::string& path)> make;
  const char* reason;
};

const std::vector<Unopenable>& UnopenableFiles() {
  static const std::vector<Unopenable> files = {
      {"a missing folder", [](const std::string&) { return true; }, "No such file or directory"},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
       "Not a regular file"},
      {"a device", [](const std::string& p) { return symlink("/dev/null", p.c_str()) == 0; },
       "Not a regular file"},
      {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; },
       "Is a directory"},
  };
  return files;
}

std::string UnopenablePath(const TempFolder& folder, const Unopenable& file) {
  const bool missing = std::string_view(file.what) == "a missing folder";
  return folder.File(missing ? "no/such/folder/file" : "chosen");
}

TEST(RecordingFile, AFileThatCannotBeOpenedLeavesRecordingOff) {
  for (const Unopenable& file : UnopenableFiles()) {
    SCOPED_TRACE(file.what);
    TempFolder folder;
    KeptLines status;
    RecordingFile recording(status);
    const std::string path = UnopenablePath(folder, file);
    ASSERT_TRUE(file.make(path));
    recording.SetFileName(path);
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), path,
                                         [&] { EXPECT_FALSE(recording.Start()); }));
    EXPECT_FALSE(recording.IsOn());
    recording.Stop();
    ASSERT_EQ(status.Lines().size(), 1u);
    EXPECT_EQ(status.Lines()[0], "Unable to open recording file [" + path + "]: " + file.reason);
  }
}

// A writer that sends the stream's later flushes to /dev/full: stdio holds
// about a buffer of messages (some 25) and writes them only at a flush or the
// close, which is where a full disk shows.
struct DiskFillsBehindTheBuffer {
  bool operator()(std::FILE* file, std::string_view text) const {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0 || ::dup2(full, fileno(file)) < 0) return false;
    ::close(full);
    return WriteWhole(file, text);
  }
};

TEST(RecordingFile, AFullDiskAtTheFlushOrTheCloseIsSaid) {
  for (const bool atStop : {false, true}) {
    SCOPED_TRACE(atStop ? "Stop" : "Flush");
    TempFolder folder;
    KeptLines status;
    RecordingFile recording(status, DiskFillsBehindTheBuffer{});
    const std::string path = folder.File("datalog.txt");
    recording.SetFileName(path);
    ASSERT_TRUE(recording.Start());
    for (int i = 0; i < 14; ++i) recording.Record(Link::kJ1939, "Rx J1939 TS=[1]\n");
    EXPECT_TRUE(status.Lines().empty());
    if (atStop) {
      recording.Stop();
    } else {
      recording.Flush();
    }
    EXPECT_FALSE(recording.IsOn());
    ASSERT_EQ(status.Lines().size(), 1u);
    EXPECT_EQ(status.Lines()[0].rfind(
                  "Unable to write recording file [" + path + "]: No space left on device", 0),
              0u)
        << status.Lines()[0];
    recording.Stop();
    EXPECT_EQ(status.Lines().size(), 1u) << "said once";
  }
}

TEST(ParameterLog, IntervalIsReadAsTheCLibraryReadsANumber) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"5", 5},     {"0", 0},   {"-3", 5},     {"1500", 999},
      {"999", 999}, {"abc", 0}, {"12abc", 12}, {"99999999999", 999},
      {"  7", 7},   {"+8", 8},  {"", 0},       {"-99999999999", 5},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(ParseLogInterval(text), expected) << '"' << text << '"';
  }
}

TEST(ParameterLog, CellsAreQuotedOnlyWhenTheyWouldShiftColumns) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1200.50", "1200.50"},
      {"N/A", "N/A"},
      {"", ""},
      {"1,2", "\"1,2\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},
      {"a\rb", "\"a\rb\""},
      {std::string("x\x01y\x7F", 4), "x y "},
  };
  for (const auto& [cell, field] : cases) EXPECT_EQ(CsvField(cell), field) << cell;
}

TEST(ParameterLog, CTimeTextIsTheFixedCLocaleForm) {
  setenv("TZ", "UTC", 1);
  tzset();
  // 2026-12-04 21:15:00 UTC: a one-digit day is padded with a blank.
  EXPECT_EQ(CTimeText(1796418900), "Fri Dec  4 21:15:00 2026");
}

class ParameterLoggerTest : public ::testing::Test {
 protected:
  ParameterLoggerTest() {
    setenv("TZ", "UTC", 1);
    tzset();
    log_.SetFileName(path_);
    log_.wallClock = [] { return std::time_t{1796418900}; };
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::stringstream in(ReadAll(path_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempFolder folder_;
  std::string path_ = folder_.File("parameterlog.csv");
  plat::ManualClock clock_{100'000};
  plat::ScopedClock clockScope_{clock_};
  KeptLines status_;
  TruckDataTable truck_;
  FailingWriter writer_;
  ParameterLogger log_{truck_, status_, writer_};
};

TEST_F(ParameterLoggerTest, HeaderOnceThenRowsAtTheFirstTickAndEveryIntervalPlusOne) {
  ASSERT_TRUE(log_.Toggle("2"));
  EXPECT_EQ(log_.Interval(), 2);
  log_.Tick(false);  // no client connected: nothing
  EXPECT_EQ(Lines().size(), 1u);

  std::vector<plat::Millis> rowsAt;
  for (int tick = 0; tick < 16; ++tick) {
    const std::size_t before = Lines().size();
    log_.Tick(true);
    if (Lines().size() > before) rowsAt.push_back(plat::Now() - 100'000);
    clock_.Advance(500);
  }
  // The first row at once, then each when more than 2 whole seconds passed.
  EXPECT_EQ(rowsAt, (std::vector<plat::Millis>{0, 3000, 6000}));

  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  std::string header = "TimeStamp,";
  for (int i = 0; i < 36; ++i) header += "Parameter,J1939,J1587,Metric,J1939,J1587,English,";
  EXPECT_EQ(lines[0], header);
  // The time text, then 36 rows of 7 cells, each followed by a comma.
  EXPECT_EQ(lines[1].rfind("Fri Dec  4 21:15:00 2026,Total Vehicle Hours (65255/246),", 0), 0u)
      << lines[1];
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), 1 + 36 * 7);

  // Off and on again: the existing file gets no second header, and the first
  // row comes at the first tick once more.
  EXPECT_FALSE(log_.Toggle("2"));
  ASSERT_TRUE(log_.Toggle("2"));
  log_.Tick(true);
  const std::vector<std::string> again = Lines();
  ASSERT_EQ(again.size(), 5u);
  EXPECT_EQ(std::count(again.begin(), again.end(), header), 1);
}

TEST_F(ParameterLoggerTest, AFileThatCannotBeOpenedLeavesTheLogOff) {
  for (const Unopenable& file : UnopenableFiles()) {
    SCOPED_TRACE(file.what);
    TempFolder folder;
    const std::string path = UnopenablePath(folder, file);
    ASSERT_TRUE(file.make(path));
    log_.SetFileName(path);
    const std::size_t before = status_.Lines().size();
    EXPECT_TRUE(qbx::testing::EndsWithin(std::chrono::seconds(20), path,
                                         [&] { EXPECT_FALSE(log_.Toggle("5")); }));
    EXPECT_FALSE(log_.IsOpen());
    log_.Stop();
    ASSERT_EQ(status_.Lines().size(), before + 1);
    EXPECT_EQ(status_.Lines().back(),
              "Unable to open parameter log file [" + path + "]: " + file.reason);
  }
}

TEST_F(ParameterLoggerTest, ACellWithACommaIsQuotedInItsRow) {
  truck_.SetCell(TruckGrid::Dynamic, 5, kColJ1587Metric, "3,R\"");
  ASSERT_TRUE(log_.Toggle("5"));
  log_.Tick(true);
  const std::vector<std::string> lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(",\"3,R\"\"\","), std::string::npos) << lines[1];
}

TEST_F(ParameterLoggerTest, FailuresCloseTheLogWithAStatusLine) {
  // An existing path that cannot be opened for appending (a folder).
  log_.SetFileName(folder_.File(""));
  EXPECT_FALSE(log_.Toggle("5"));
  EXPECT_FALSE(log_.IsOpen());
  ASSERT_EQ(status_.Lines().size(), 1u);
  EXPECT_EQ(status_.Lines()[0].rfind("Unable to open parameter log file [", 0), 0u);

  log_.SetFileName(path_);
  ASSERT_TRUE(log_.Toggle("0"));
  log_.Tick(true);
  *writer_.fail = true;
  clock_.Advance(1000);
  log_.Tick(true);
  EXPECT_FALSE(log_.IsOpen());
  EXPECT_EQ(status_.Lines().size(), 2u);
  EXPECT_EQ(Lines().size(), 2u);  // header and the one row
}

}  // namespace
}  // namespace qbx::diagnostics
