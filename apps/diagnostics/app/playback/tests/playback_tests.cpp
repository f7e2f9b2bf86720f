// Playback: the source's walk through a recording, the engine's delays, skip
// lists, sends and local decode on the test clock over the fake library, the
// settings, and starting and stopping from the Connect page.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/fake_rp1210.h"
#include "qbx/testing/eventually.h"
#include "qbx/diagnostics/playback/playback_controller.h"
#include "qbx/diagnostics/playback/playback_engine.h"
#include "qbx/diagnostics/playback/playback_settings.h"
#include "qbx/diagnostics/playback/playback_source.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/rp1210client/message_text.h"
#include "test_support.h"

namespace qbx::diagnostics {
namespace {

using rp1210client::RecordKind;
using testing::FakeRp1210;
using testing::J1708ReadMessage;
using testing::J1939ReadMessage;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;
using Bytes = std::vector<std::uint8_t>;

// Checks playback from the bottom up: reading records out of recording text, settings and delay
// arithmetic, the two playback threads, and at last starting and stopping through the controller.
// Test messages are built as the bytes an adapter read returns, turned into recording text by
// Render, and expected back either as the same bytes or as sends to the fake library. That
// FakeRp1210 is one shared object, so both fixtures reset it before and after each test. The
// engine tests run on a manual clock, where a playback delay passes only when the test advances
// it, while Eventually polls for what the threads do.
constexpr const char* kVendor = "VH121032 - QBX Rigel/Sirius USB";
constexpr const char* kDevice = "150, QBX Sirius USB, USB";

// The recording lines of a received message, as the read thread writes them.
std::string Render(const Bytes& message, bool j1939) {
  std::string text;
  // The first two targets are null, so the formatted lines end up in text alone.
  const rp1210client::ReportSink sink{nullptr, nullptr, &text, 1u << 20};
  EXPECT_TRUE(j1939 ? rp1210client::FormatRxJ1939(1, sink, message, false)
                    : rp1210client::FormatRxJ1708(2, sink, message, true, false));
  return text;
}

// Replaces the how/priority byte of a J1939 read message. It is at index 7, after four timestamp
// and three PGN bytes, so the message must have at least eight bytes. For example, 0x86 is the BAM
// bit 0x80 with priority 6. The message is taken by value, so the caller's copy stays as it was.
Bytes WithHow(Bytes m, std::uint8_t howPriority) {
  m[7] = howPriority;
  return m;
}

// Counts line ends, so a last line without one is not counted.
std::size_t CountLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

const Bytes kEec1 =
    J1939ReadMessage(1000, 61444, 0, 255, {0xF0, 0x7D, 0x7D, 0x00, 0x32, 0, 0xF0, 0x7D});
// Ten data bytes do not fit into one CAN frame of eight, so this message stands for one that
// arrived by BAM.
const Bytes kDm1Bam =
    WithHow(J1939ReadMessage(1100, 65226, 0, 255,
                             {0x40, 0xFF, 0x6E, 0x00, 0x03, 0x01, 0xBE, 0x00, 0x04, 0x01}),
            0x86);
const Bytes kJ1708 = J1708ReadMessage(1050, {128, 84, 0x64});
// MID and PID with nothing after them. Together with the J1939 message of length 0 below, it
// checks that a record without data does not swallow the one that follows.
const Bytes kJ1708Empty = J1708ReadMessage(1060, {130, 190});
const Bytes kJ1939Empty = J1939ReadMessage(1070, 65280, 3, 255, {});

// ---- The source -------------------------------------------------------------

struct Walk {
  std::vector<Bytes> j1708;  // one pass
  std::vector<Bytes> j1939;
  std::string report;  // over two passes
  bool j1939Idle = false;
};

// Two passes of each kind: the messages of the first, and the report.
Walk WalkTwice(const std::string& path) {
  Walk walk;
  // The temporary file disappears when it is closed, so there is nothing to clean up.
  std::FILE* report = std::tmpfile();
  for (const bool j1939 : {false, true}) {
    // Only the J1708 source gets the report file. It also reports broken J1939 records, as the
    // cases below show, so giving the file to both sources would list each broken record twice.
    PlaybackSource source(path, j1939 ? RecordKind::kJ1939 : RecordKind::kJ1708,
                          j1939 ? nullptr : report);
    std::vector<Bytes>& out = j1939 ? walk.j1939 : walk.j1708;
    // The source starts over at the end of the file instead of ending, so the loop needs a bound
    // of its own.
    for (int i = 0; i < 1000; ++i) {
      auto record = source.Next();
      if (!record) {
        if (j1939) walk.j1939Idle = true;
        break;
      }
      // A restart flag on the very first record is ignored; otherwise the walk could end before it
      // kept anything.
      if (record->restarted && i > 0) {
        // The second pass: read it whole for the report, keep the first.
        while (source.Passes() == 2) {
          // Passes leaves 2 once Next wraps again, so this loop ends only after the whole second
          // pass was read.
          auto again = source.Next();
          if (!again) break;
        }
        break;
      }
      out.push_back(record->message.message);
    }
  }
  std::fflush(report);
  // A stream that was just written must be flushed or repositioned before it is read, and reading
  // has to begin at the first report line.
  std::rewind(report);
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, report)) > 0) walk.report.append(buffer, n);
  std::fclose(report);
  return walk;
}

TEST(PlaybackSource, WalksRecordsOfItsKindAndReportsBrokenOnesOnceEach) {
  const std::string eec1 = Render(kEec1, true);
  const std::string j1708 = Render(kJ1708, false);
  // The head line with its line end but no data line, as a recording cut off in the middle of a
  // record would leave it.
  const std::string eec1Head = eec1.substr(0, eec1.find('\n') + 1);
  // Puts a CR before each LF. Stepping by 2 passes the inserted CR and the LF behind it; a smaller
  // step would find the same LF again and never finish.
  auto crlf = [](std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
      text.insert(at, "\r");
    }
    return text;
  };
  // Changes the first occurrence only. The searched text must be there, because replace throws
  // when find returns npos.
  auto replace = [](std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    std::vector<Bytes> j1708;
    std::vector<Bytes> j1939;
    std::size_t reportLines;
  };
  // In the length and the hexadecimal case the damaged record comes first and good ones follow, so
  // the walk must find its way to the next head line. 1786 is one more than the 1785 bytes a J1939
  // transport session can carry (255 packets of 7). Foreign text, a data line without a head and a
  // Tx line are passed over without a report.
  const std::vector<Case> cases = {
      {"both kinds", j1708 + eec1 + Render(kDm1Bam, true), {kJ1708}, {kEec1, kDm1Bam}, 0},
      {"DL 0 then a record of the same kind",
       Render(kJ1708Empty, false) + j1708 + Render(kJ1939Empty, true) + eec1,
       {kJ1708Empty, kJ1708},
       {kJ1939Empty, kEec1},
       0},
      {"CR LF line ends", crlf(j1708 + eec1), {kJ1708}, {kEec1}, 0},
      {"a truncated last record", j1708 + eec1 + eec1Head, {kJ1708}, {kEec1}, 1},
      {"DL above the limit",
       replace(eec1, "DL=[   8]", "DL=[1786]") + j1708 + eec1,
       {kJ1708},
       {kEec1},
       1},
      {"a non-hexadecimal item",
       replace(eec1, "[7D]", "[7G]") + j1708 + eec1,
       {kJ1708},
       {kEec1},
       1},
      {"foreign and stray lines pass silently",
       "Some other text\n" + j1708 + "\tDATA-HEX[01]\nTx J1939 Chan=[ 1]\n" + eec1,
       {kJ1708},
       {kEec1},
       0},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = folder.File("datalog.txt");
    WriteAll(path, c.text);
    const Walk walk = WalkTwice(path);
    EXPECT_EQ(walk.j1708, c.j1708);
    EXPECT_EQ(walk.j1939, c.j1939);
    // Reported on the first pass only, although the file was read twice.
    EXPECT_EQ(CountLines(walk.report), c.reportLines) << walk.report;
    // Searching backwards from position 0 can match only at the start, so this checks how the
    // report begins.
    if (c.reportLines > 0) {
      EXPECT_EQ(walk.report.rfind("Playback skipped a record: line ", 0), 0u);
    }
  }
}

// A long file of foreign text and broken records: the first few broken
// records are listed and the rest counted in one line, and the walk keeps
// nothing more per skipped line.
TEST(PlaybackSource, ReportsTheFirstBrokenRecordsAndCountsTheRest) {
  std::string text;
  for (int i = 0; i < 500; ++i) text += "foreign text\nRx J1939 broken\n\tDATA-HEX[00]\n";
  text += Render(kJ1708, false);
  TempFolder folder;
  WriteAll(folder.File("noisy.txt"), text);
  const Walk walk = WalkTwice(folder.File("noisy.txt"));
  EXPECT_EQ(walk.j1708, std::vector<Bytes>{kJ1708});
  // 500 broken records less the 480 in the summary leave 20 listed, plus the summary line itself.
  // Counting the second pass too would give a larger number.
  ASSERT_EQ(CountLines(walk.report), rp1210client::kMaxKeptSkips + 1) << walk.report;
  EXPECT_EQ(walk.report.rfind("Playback skipped a record: line 2: malformed head line\n", 0), 0u);
  EXPECT_NE(walk.report.find("Playback skipped 480 more broken records"), std::string::npos)
      << walk.report;
}

TEST(PlaybackSource, RenderedMessagesReadBackAsTheOriginalReadFormat) {
  // The set covers what the text form could lose: the how/priority byte for BAM and for RTS, a
  // message without data, and the largest 32-bit timestamp. The engine sends from the bytes read
  // back, so a field lost here would be missing on the bus.
  const std::vector<std::pair<Bytes, bool>> messages = {
      {kEec1, true},
      {kDm1Bam, true},
      {WithHow(J1939ReadMessage(7, 65226, 3, 249, Bytes(20, 0xA5)), 0x07), true},  // by RTS
      {kJ1939Empty, true},
      {J1939ReadMessage(0xFFFFFFFF, 59904, 0xF9, 0x00, {0xEC, 0xFE, 0x00}), true},
      {kJ1708, false},
      {kJ1708Empty, false},
      {J1708ReadMessage(42, {136, 194, 0x03, 0x44, 0x55, 0x66}), false},
  };
  std::string text;
  std::vector<Bytes> j1708;
  std::vector<Bytes> j1939;
  for (const auto& [m, isJ1939] : messages) {
    // Sorted by kind but kept in recorded order, because each source returns only records of its
    // own kind.
    text += Render(m, isJ1939);
    (isJ1939 ? j1939 : j1708).push_back(m);
  }
  TempFolder folder;
  WriteAll(folder.File("round.txt"), text);
  const Walk walk = WalkTwice(folder.File("round.txt"));
  EXPECT_EQ(walk.j1708, j1708);
  EXPECT_EQ(walk.j1939, j1939);
  EXPECT_EQ(walk.report, "");
}

TEST(PlaybackSource, UsableFilesExistAndAreNotEmpty) {
  TempFolder folder;
  WriteAll(folder.File("empty.txt"), "");
  WriteAll(folder.File("one.txt"), Render(kJ1708, false));
  EXPECT_FALSE(PlaybackFileUsable(folder.File("empty.txt")));
  EXPECT_FALSE(PlaybackFileUsable(folder.File("missing.txt")));
  // An empty name gives the folder itself, which exists but is not a file that can be played.
  EXPECT_FALSE(PlaybackFileUsable(folder.File("")));
  EXPECT_TRUE(PlaybackFileUsable(folder.File("one.txt")));
}

// ---- Settings ---------------------------------------------------------------

TEST(PlaybackSettings, SkipListsTakeWholeNumericEntries) {
  std::string many;
  for (int i = 0; i < 400; ++i) many += std::to_string(i % 200) + ",";
  // The expected lists fit one rule: a number is cut to its low byte and 255 ends the list. So 256
  // and 257 become 0 and 1, "1,255,3" stops after 1, and "-1,5" is empty because -1 becomes 255.
  // Empty entries and entries without a leading number are dropped, while "7abc" counts as 7.
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"", {}},
      {"1,255,3", {1}},
      {"1,,2", {1, 2}},
      {"1,2,", {1, 2}},
      {" 128, 136 ,x,7abc", {128, 136, 7}},
      {"256,257", {0, 1}},
      {"-1,5", {}},
  };
  for (const auto& [text, list] : cases) EXPECT_EQ(ParseSkipList(text), list) << text;
  const std::vector<std::uint8_t> capped = ParseSkipList(many);
  ASSERT_EQ(capped.size(), kMaxSkipEntries);
  // The entries count from 0 to 199 and begin again. The last one kept has index 298, so its value
  // is 98 and the limit is 299 entries.
  EXPECT_EQ(capped.back(), 298 % 200);
}

TEST(PlaybackSettings, AddComparesWholeEntries) {
  std::string list;
  EXPECT_TRUE(AddController(list, "128-Engine #1"));
  EXPECT_EQ(list, "128");
  EXPECT_TRUE(AddController(list, "1-Other"));
  // 28 is part of the text "128", so a plain substring search would wrongly take it for present.
  // The same goes for 1 just before.
  EXPECT_TRUE(AddController(list, "28-Other"));
  EXPECT_EQ(list, "128,1,28");
  EXPECT_FALSE(AddController(list, "1-Other"));
  EXPECT_FALSE(AddController(list, "128-Engine #1"));
  // A refused add leaves the list text untouched.
  EXPECT_EQ(list, "128,1,28");
}

TEST(PlaybackSettings, SavedValuesAreInForceAtOnceAndReadBack) {
  TempFolder folder;
  const std::string ini = folder.File("VHD.INI");
  PlaybackSettings settings(ini);
  settings.Load();
  EXPECT_EQ(settings.Values().factor, 1.0);  // key missing
  EXPECT_EQ(settings.FactorText(), "  1.000");
  EXPECT_TRUE(settings.Values().j1587Skip.empty());

  // The padded text "  1.000" is saved as it is, blanks included, and must still read as 1. The
  // J1587 list is the first argument and the J1939 list the second.
  ASSERT_TRUE(settings.Save("128,130", "0,,3", settings.FactorText()));
  EXPECT_EQ(settings.Values().j1587Skip, (std::vector<std::uint8_t>{128, 130}));
  EXPECT_EQ(settings.Values().j1939Skip, (std::vector<std::uint8_t>{0, 3}));
  EXPECT_EQ(settings.Values().factor, 1.0);
  EXPECT_NE(ReadAll(ini).find("PERCENT_OF_TIMESTAMP_DELAY=  1.000"), std::string::npos)
      << ReadAll(ini);

  // Saving an empty list must clear the old one, not keep it.
  ASSERT_TRUE(settings.Save("", "11", "0.5"));
  EXPECT_EQ(settings.Values().factor, 0.5);
  EXPECT_TRUE(settings.Values().j1587Skip.empty());

  // A second object knows only what is in the file, so this shows that the values were written and
  // not just held in memory.
  PlaybackSettings reread(ini);
  reread.Load();
  EXPECT_EQ(reread.J1939Text(), "11");
  EXPECT_EQ(reread.Values().j1939Skip, (std::vector<std::uint8_t>{11}));
  EXPECT_EQ(reread.Values().factor, 0.5);
  EXPECT_EQ(reread.FactorText(), "  0.500");
}

// ---- The engine -------------------------------------------------------------

TEST(PlaybackEngine, DelayIsTheScaledDifferenceNeverNegative) {
  struct Case {
    // Empty when there is no earlier record to measure from.
    std::optional<std::uint32_t> previous;
    std::uint32_t timestamp;
    double factor;
    std::int64_t delay;
  };
  // The difference is scaled and then cut: 401 x 0.5 is 200.5, which gives 200. From 0 to
  // 0xFFFFFFFF is 4294967295 ms, which a signed 32-bit value cannot hold. NaN needs its own case
  // because converting it to an integer is undefined.
  const std::vector<Case> cases = {
      {std::nullopt, 5000, 1.0, 0},  // the first record, or the first after a wrap
      {1000, 1400, 1.0, 400},
      {1000, 1400, 0.5, 200},
      {1000, 1401, 0.5, 200},  // cut to a whole number
      {1000, 1400, 0.0, 0},
      {1000, 1400, -1.0, 0},
      {1400, 1000, 1.0, 0},                // a decreasing timestamp
      {0, 0xFFFFFFFF, 1.0, 0xFFFFFFFFll},  // differences in 64 bits
      {1000, 1400, std::nan(""), 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PlaybackDelayMs(c.previous, c.timestamp, c.factor), c.delay)
        << c.timestamp << " x " << c.factor;
  }
}

// Runs the real playback threads against the fake library on a manual clock. A test sets the
// client numbers in ctx_ first, since a kind without a client is only decoded, then calls Play and
// watches the recorded calls.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    FakeRp1210::Get().Reset();
    devNull_ = std::fopen("/dev/null", "w");
    ctx_.out = devNull_;
    EXPECT_EQ(ctx_.client.UseFunctionTable(FakeRp1210::Table()), 1);
    // Called on the playback threads, possibly on both at once, hence the mutex. The time noted is
    // that of the manual clock.
    FakeRp1210::Get().onSend = [this](const testing::FakeCall&) {
      std::lock_guard<std::mutex> lk(mutex_);
      sendTimes_.push_back(plat::Now());
    };
  }
  ~EngineTest() override {
    // The threads replay the file until the stop is set, so joining first would hang. They must
    // also have ended before the fake is reset and the members they use are destroyed.
    ctx_.stop.Set();
    for (std::thread& t : threads_) t.join();
    FakeRp1210::Get().Reset();
    std::fclose(devNull_);
  }
  void Play(const std::string& text, PlaybackValues values, bool j1939, bool j1708) {
    const std::string path = folder_.File("datalog.txt");
    WriteAll(path, text);
    // The job is a member because the threads use it through this after Play has returned. It must
    // be complete before the first thread starts and must not change while one runs.
    job_ = PlaybackJob{path, std::move(values), false};
    if (j1708) threads_.emplace_back([this] { J1708PlaybackThread(ctx_, job_); });
    if (j1939) threads_.emplace_back([this] { J1939PlaybackThread(ctx_, job_); });
  }
  // Picks out the sends of one client in call order; SendCount below counts the sends of all
  // clients.
  std::vector<Bytes> Sent(short client) const {
    std::vector<Bytes> sent;
    for (const testing::FakeCall& c : FakeRp1210::Get().Calls()) {
      if (c.function == "send" && c.client == client) sent.push_back(c.data);
    }
    return sent;
  }
  std::size_t SendCount() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return sendTimes_.size();
  }

  plat::ManualClock clock_{50'000};
  // Declared after the clock it installs, so it is destroyed first and the clock outlives its use.
  plat::ScopedClock clockScope_{clock_};
  TempFolder folder_;
  std::FILE* devNull_ = nullptr;
  DiagnosticsContext ctx_;
  PlaybackJob job_;
  std::vector<std::thread> threads_;
  mutable std::mutex mutex_;
  std::vector<plat::Millis> sendTimes_;
};

TEST_F(EngineTest, WaitsTheScaledGapsOnTheClockAndPlaysTheFirstAfterAWrapAtOnce) {
  ctx_.j1708Client = 2;
  std::string text;
  // The gaps are 400, -100 and 700 ms, which at factor 0.5 become waits of 200, 0 and 350 ms.
  for (const std::uint32_t ts : {1000u, 1400u, 1300u, 2000u}) {
    text += Render(J1708ReadMessage(ts, {128, 84, 0x10}), false);
  }
  Play(text, PlaybackValues{{}, {}, 0.5}, false, true);
  // Gaps x 0.5; a decreasing timestamp waits nothing; then the file again.
  const std::vector<plat::Millis> delays = {0, 200, 0, 350, 0, 200, 0, 350};
  for (std::size_t i = 0; i < delays.size(); ++i) {
    SCOPED_TRACE(i);
    if (delays[i] > 0) {
      // The thread must already be waiting when the clock moves. An advance made too early would
      // be over before the wait began, and the wait would then run from the later time.
      ASSERT_TRUE(clock_.AwaitSleepers(1));
      // One millisecond short of the delay nothing may be sent. The short real sleep gives a send
      // that comes too early the chance to show, and the last millisecond then releases the right
      // one.
      clock_.Advance(delays[i] - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(SendCount(), i);
      clock_.Advance(1);
    }
    ASSERT_TRUE(qbx::testing::Eventually([&] { return SendCount() >= i + 1; }));
  }
}

TEST_F(EngineTest, SendsTheRecordedBytesExceptSkippedControllersAndDecodesLocally) {
  ctx_.j1939Client = 1;
  ctx_.j1708Client = 2;
  // Both start at -1, so the 1 expected at the end can only come from playback.
  ctx_.state.J1939Status = -1;
  ctx_.state.J1587Status = -1;
  const Bytes skippedSource = J1939ReadMessage(1200, 65265, 11, 255, Bytes(8, 0x11));
  const Bytes skippedMid = J1708ReadMessage(1210, {136, 84, 0x20});
  // Twelve bytes sent to one destination, with the BAM bit clear in the how/priority byte, so this
  // must go out as 0x07.
  const Bytes rts = WithHow(J1939ReadMessage(1300, 65226, 3, 249, Bytes(12, 0x5A)), 0x07);
  Play(Render(kEec1, true) + Render(skippedSource, true) + Render(kDm1Bam, true) +
           Render(rts, true) + Render(kJ1708, false) + Render(skippedMid, false) +
           Render(kJ1708Empty, false),
       PlaybackValues{{136}, {11}, 0.0}, true, true);
  // With factor 0 there are no waits and the file is replayed quickly, so there may be more sends
  // than one pass holds. That is why the counts are lower bounds and only the first messages are
  // compared.
  ASSERT_TRUE(qbx::testing::Eventually([&] { return Sent(1).size() >= 3 && Sent(2).size() >= 2; }));
  ctx_.stop.Set();
  for (std::thread& t : threads_) t.join();
  // The destructor joins whatever is still in the list, and a thread cannot be joined twice.
  threads_.clear();

  // J1939: PGN (3), how/priority (0x8p for BAM, else 0x0p), source,
  // destination, data. J1708: priority 3, MID, PID, data.
  const std::vector<Bytes> j1939 = Sent(1);
  ASSERT_GE(j1939.size(), 3u);
  // The send is the read message without its four timestamp bytes. PGN 61444 is 0xF004, which goes
  // out low byte first as 04 F0 00.
  EXPECT_EQ(j1939[0], (Bytes{0x04, 0xF0, 0x00, 0x06, 0x00, 0xFF, 0xF0, 0x7D, 0x7D, 0x00, 0x32, 0x00,
                             0xF0, 0x7D}));
  EXPECT_EQ(j1939[1], (Bytes{0xCA, 0xFE, 0x00, 0x86, 0x00, 0xFF, 0x40, 0xFF, 0x6E, 0x00, 0x03, 0x01,
                             0xBE, 0x00, 0x04, 0x01}));
  Bytes rtsSent = {0xCA, 0xFE, 0x00, 0x07, 0x03, 0xF9};
  rtsSent.insert(rtsSent.end(), 12, 0x5A);
  EXPECT_EQ(j1939[2], rtsSent);
  const std::vector<Bytes> j1708 = Sent(2);
  ASSERT_GE(j1708.size(), 2u);
  EXPECT_EQ(j1708[0], (Bytes{0x03, 128, 84, 0x64}));
  EXPECT_EQ(j1708[1], (Bytes{0x03, 130, 190}));
  // In the send layout the J1939 source is at index 4 and the J1708 MID at index 1. All recorded
  // sends are checked, so a skipped controller may not appear in a later pass either.
  for (const Bytes& m : j1939) EXPECT_NE(m[4], 11);
  for (const Bytes& m : j1708) EXPECT_NE(m[1], 136);

  EXPECT_EQ(ctx_.state.J1939Status.load(), 1);
  EXPECT_EQ(ctx_.state.J1587Status.load(), 1);
  EXPECT_GE(ctx_.j1939Activity.Count(), 3u);
  EXPECT_GE(ctx_.j1587Activity.Count(), 2u);
  // The engine speed decoded from the played EEC1.
  EXPECT_NE(ctx_.truck.Cell(TruckGrid::Dynamic, 1, kColJ1939Metric),
            TruckDataTable::Layout(TruckGrid::Dynamic)[1][kColJ1939Metric]);
}

TEST_F(EngineTest, WithoutAnAdapterItDecodesOnlyAndAKindWithoutRecordsIdles) {
  // No J1708 record at all: that thread idles until the stop.
  Play(Render(kEec1, true), PlaybackValues{}, true, true);
  // The cell starts with its layout text, so any other content shows that the record was decoded.
  ASSERT_TRUE(qbx::testing::Eventually([&] {
    return ctx_.truck.Cell(TruckGrid::Dynamic, 1, kColJ1939Metric) !=
           TruckDataTable::Layout(TruckGrid::Dynamic)[1][kColJ1939Metric];
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // The function table is loaded, yet without a client number the library must not be called at
  // all. The activity count stays at zero too, although the message was decoded.
  EXPECT_TRUE(FakeRp1210::Get().Calls().empty());
  EXPECT_EQ(ctx_.j1939Activity.Count(), 0u);
  // The stop ends both at once, the idle one included.
  ctx_.stop.Set();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
}

TEST_F(EngineTest, AStopDuringALongDelayReturnsAtOnce) {
  ctx_.j1939Client = 1;
  Play(Render(J1939ReadMessage(0, 61444, 0, 255, Bytes(8, 0)), true) +
           Render(J1939ReadMessage(3'600'000, 61444, 0, 255, Bytes(8, 0)), true),
       PlaybackValues{}, true, false);
  // The first record has no wait, so one send shows that the thread has reached the gap of
  // 3,600,000 ms, one hour, before the second.
  ASSERT_TRUE(qbx::testing::Eventually([&] { return SendCount() == 1; }));
  ASSERT_TRUE(clock_.AwaitSleepers(1));
  // Measured on the real clock, because the manual one is never advanced here and only the stop
  // can end the wait.
  const auto start = std::chrono::steady_clock::now();
  ctx_.stop.Set();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // Ending the wait early must not let the second record out.
  EXPECT_EQ(SendCount(), 1u);
}

// ---- Start and stop ---------------------------------------------------------

class PlaybackStartTest : public ::testing::Test {
 protected:
  PlaybackStartTest() {
    FakeRp1210::Get().Reset();
    devNull_ = std::fopen("/dev/null", "w");
    ctx_.out = devNull_;
    // Connecting loads the fake's function table in place of a vendor library, so the page's own
    // connect and disconnect code runs unchanged.
    page_.Controller().loadLibrary = [this](std::string_view) {
      return ctx_.client.UseFunctionTable(FakeRp1210::Table());
    };
    files_.playback.exitProcess = [](int code) { FAIL() << "exit " << code; };
    // The answer is read at each Start, so a test can change it between two starts.
    files_.playback.runConfigDialog = [this] { return dialogAnswer_; };
    // One record of each kind gives both playback threads something to send.
    WriteAll(folder_.File("datalog.txt"), Render(kEec1, true) + Render(kJ1708, false));
  }
  ~PlaybackStartTest() override {
    // Playback stops first, then the page shuts down. Both may still call the fake and write to
    // the output, so the file is closed and the fake reset only afterwards.
    files_.playback.Stop();
    page_.Shutdown();
    std::fclose(devNull_);
    FakeRp1210::Get().Reset();
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& r : boxes_->Requests()) texts.push_back(r.text);
    return texts;
  }

  std::shared_ptr<qbx::testing::ScriptedPresenter> boxes_ =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope_{boxes_};
  TempFolder folder_;
  std::FILE* devNull_ = nullptr;
  DiagnosticsContext ctx_;
  WorkerSet workers_{ctx_.stop};
  ConnectPageLogic page_{ctx_, workers_};
  std::atomic<bool> flag_{false};
  // Declared after the context, workers, page and flag it is built on, so it is destroyed before
  // them.
  DataFiles files_{ctx_,
                   workers_,
                   page_,
                   flag_,
                   folder_.File("VHD.INI"),
                   folder_.File("record.txt"),
                   folder_.File("datalog.txt"),
                   folder_.File("parameterlog.csv")};
  bool dialogAnswer_ = true;
};

TEST_F(PlaybackStartTest, CancelStartsNothingAndALiveConnectionRefuses) {
  dialogAnswer_ = false;
  EXPECT_EQ(files_.playback.Start("VH121032", "150"), PlaybackController::Outcome::kCancelled);
  EXPECT_TRUE(BoxTexts().empty());
  EXPECT_EQ(workers_.Count(), 0);

  dialogAnswer_ = true;
  page_.OnConnectButton(kVendor, kDevice);
  ASSERT_TRUE(page_.Connected());
  EXPECT_EQ(files_.playback.Start("VH121032", "150"), PlaybackController::Outcome::kRefused);
  // Both starts are covered by this list: the cancelled one showed no box, and the refused one
  // showed the playback notice and then the refusal.
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kPlaybackOnText, kPlaybackRefusedText}));
  EXPECT_FALSE(flag_.load());
  EXPECT_FALSE(files_.playback.Playing());
}

TEST_F(PlaybackStartTest, AnEmptyFileUndoesTheStartAndKeepsTheProgram) {
  WriteAll(folder_.File("datalog.txt"), "");
  // A marker for data gathered earlier; a start that is undone must not clear it.
  ctx_.truck.SetCell(TruckGrid::Total, 1, kColJ1939Metric, "collected");
  EXPECT_EQ(files_.playback.Start(kVendor, kDevice), PlaybackController::Outcome::kFileProblem);
  EXPECT_EQ(BoxTexts(), (std::vector<std::string>{kPlaybackOnText, kPlaybackFileProblemText}));
  // The clients connected for sending are closed again; the data stays.
  EXPECT_EQ(ctx_.j1939Client.load(), kNoClient);
  EXPECT_EQ(ctx_.j1708Client.load(), kNoClient);
  int disconnects = 0;
  // The comparison adds 1 for each disconnect. Two are expected, one for the J1939 and one for the
  // J1708 client.
  for (const auto& c : FakeRp1210::Get().Calls()) disconnects += c.function == "disconnect";
  EXPECT_EQ(disconnects, 2);
  EXPECT_FALSE(flag_.load());
  EXPECT_FALSE(ctx_.playingBack.load());
  EXPECT_EQ(workers_.Count(), 0);
  EXPECT_EQ(ctx_.truck.Cell(TruckGrid::Total, 1, kColJ1939Metric), "collected");
}

TEST_F(PlaybackStartTest, StartSendsThroughTheAdapterAndStopJoinsBeforeDisconnecting) {
  // Recording is switched on only to show that starting playback switches it off.
  ASSERT_TRUE(files_.recording.Start());
  // Factor 0 removes the waits, which would otherwise pass in real time because this fixture
  // installs no manual clock.
  files_.settings.Save("", "", "0");
  EXPECT_EQ(files_.playback.Start(kVendor, kDevice), PlaybackController::Outcome::kStarted);
  EXPECT_FALSE(files_.recording.IsOn());
  EXPECT_TRUE(flag_.load());
  EXPECT_EQ(workers_.Count(), 3);
  ASSERT_TRUE(qbx::testing::Eventually([] {
    int sends = 0;
    for (const auto& c : FakeRp1210::Get().Calls()) sends += c.function == "send";
    // The file holds two records, so four sends are reached only when it is played more than once.
    return sends >= 4;
  }));

  files_.playback.Stop();
  EXPECT_EQ(workers_.Count(), 0);
  EXPECT_FALSE(flag_.load());
  EXPECT_EQ(ctx_.j1939Client.load(), kNoClient);
  EXPECT_EQ(ctx_.state.J1939Status.load(), -1);
  EXPECT_EQ(ctx_.state.J1587Status.load(), -1);
  // A thread still sending after its client was disconnected would be counted here, so zero shows
  // that Stop joins the threads first.
  EXPECT_EQ(FakeRp1210::Get().CallsAfterDisconnect(), 0);
}

TEST_F(PlaybackStartTest, ADisconnectStopsBothFiles) {
  ASSERT_TRUE(files_.recording.Start());
  ASSERT_TRUE(files_.parameterLog.Toggle("5"));
  page_.OnConnectButton(kVendor, kDevice);
  ASSERT_TRUE(page_.Connected());
  page_.OnTimer();  // a row while connected
  // The same button disconnects when a connection is up, and that must close both files.
  page_.OnConnectButton(kVendor, kDevice);
  EXPECT_FALSE(files_.recording.IsOn());
  EXPECT_FALSE(files_.parameterLog.IsOpen());
  // The header and the one row from the timer call; the disconnect adds no further line.
  EXPECT_EQ(CountLines(ReadAll(folder_.File("parameterlog.csv"))), 2u);
}

}  // namespace
}  // namespace qbx::diagnostics
