// One test run over a fake vendor library (a function table bound through the
// client) on the test clock: the lines of both windows, their states and the
// verdict for each way a run can go.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "qbx/linktest/link_test_runner.h"
#include "qbx/linktest/texts.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/testing/scripted_rp1210.h"

namespace qbx::linktest {
namespace {

using rp1210client::CRP1210Client;
using ::testing::HasSubstr;

// One scripted answer of the read call. A positive result is a length that includes the four time
// stamp bytes, so 6 means two data bytes; 0 means nothing arrived, and a negative result is an
// error code with its sign turned.
struct Read {
  short result;
  std::string bytes;
};

// What the fake library answers and what reached it.
struct FakeLibrary {
  // Serves as the client id on success and as the error code on failure: 1 connects, while 134
  // makes the connect fail.
  short connect = 1;
  short claim = 0;
  short filters = 0;
  short send = 0;
  short disconnect = 0;
  short detailed = 0;
  bool longVersionTexts = false;
  // Taken from the front, one for each read call. Once it is empty, further reads answer 0, like a
  // silent bus.
  std::deque<Read> reads;
  std::vector<std::string> calls;
  std::string sent;
  // Must be set before a run, because the read and disconnect entries take the time from it.
  // Assigning a fresh FakeLibrary clears it.
  plat::ManualClock* clock = nullptr;
  // Starts at -1 because 0 is a valid clock time; the read entry fills it only while it is
  // negative.
  plat::Millis firstRead = -1;
  plat::Millis disconnectedAt = -1;
};

// The library's entry points, answering from and writing into `f`.
void Script(rp1210client::testing::ScriptedRp1210& library, FakeLibrary& f) {
  // The entries hold a reference to the fake, not a copy. It must outlive them, and a scenario may
  // change its answers at any time by assigning to the same object.
  library.connect = [&f](short device, const char* protocol) {
    f.calls.push_back("connect " + std::to_string(device) + " " + protocol);
    return f.connect;
  };
  library.disconnect = [&f](short id) {
    f.calls.push_back("disconnect " + std::to_string(id));
    f.disconnectedAt = f.clock->Now();
    return f.disconnect;
  };
  // The runner has to poll: a blocking read would wait outside the test clock. The size checked
  // here is the full buffer, which the long read scenario fills to the last byte.
  library.read = [&f](short, char* buffer, short size, short block) -> short {
    EXPECT_EQ(block, 0);
    EXPECT_EQ(size, 2000);
    if (f.firstRead < 0) f.firstRead = f.clock->Now();
    if (f.reads.empty()) return 0;
    const Read r = f.reads.front();
    f.reads.pop_front();
    // Only the scripted bytes are written and the rest of the buffer is left alone, so the end of
    // a longer earlier message stays behind a shorter one. The LoopBox scenario depends on that.
    std::memcpy(buffer, r.bytes.data(), std::min<std::size_t>(r.bytes.size(), size));
    return r.result;
  };
  // Copied by length, not as a C string, because the J1708 request contains a zero byte. Only the
  // last message sent is kept.
  library.send = [&f](short, const char* message, short length, short, short) {
    f.sent.assign(message, length);
    return f.send;
  };
  // Command 19 answers with the claim result and command 3 with the filter result; other commands
  // succeed. Each number is recorded first.
  library.command = [&f](short command, short, char*, short) -> short {
    f.calls.push_back("command " + std::to_string(command));
    return command == 19 ? f.claim : command == 3 ? f.filters : 0;
  };
  library.version = [&f](char* a, char* b, char* c, char* d) {
    // Some libraries write long texts; the caller's buffers must hold them.
    const char* text = f.longVersionTexts ? "1234567890123456789" : "5";
    // The long text takes 20 bytes with its terminator in each of the four buffers. The runner is
    // expected to show only its first digit, hence 1.1 in that scenario.
    for (char* out : {a, b, c, d}) std::strcpy(out, text);
  };
  library.detailedVersion = [&f](short, char* api, char* dll, char* fw) {
    // The texts are written even when the call reports an error, so a runner that printed its
    // buffers without looking at the result would show STALE.
    for (char* out : {api, dll, fw}) std::strcpy(out, f.detailed == 0 ? "3.0" : "STALE");
    return f.detailed;
  };
  library.errorText = [](short code, char* text) -> short {
    // This text ends up at the end of the error lines, as in "lib 129", which shows that the
    // runner asked the library for its own wording.
    std::snprintf(text, 200, "lib %d", code);
    return 0;
  };
}

// Moves the test clock on whenever the run sleeps on it.
class ClockDriver {
 public:
  // The thread starts in the constructor body, when the clock reference and the stop flag are
  // already set, and works until the destructor.
  explicit ClockDriver(plat::ManualClock& clock, plat::Millis step) : clock_(clock) {
    thread_ = std::thread([this, step] {
      while (!stop_) {
        // Time moves only while someone sleeps on the clock. However slow the machine is, the work
        // between two sleeps costs no test time.
        if (clock_.Sleepers() > 0) {
          clock_.Advance(step);
          // A sleeper looks at the clock every millisecond: let it wake
          // before the next step, so each sleep takes about one step.
          std::this_thread::sleep_for(std::chrono::milliseconds(3));
        } else {
          std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
      }
    });
  }
  // The flag must be set before the join, or the join would wait forever. The clock has to outlive
  // this object, since the thread uses it until then.
  ~ClockDriver() {
    stop_ = true;
    thread_.join();
  }

 private:
  plat::ManualClock& clock_;
  // Atomic because the test thread sets it while the driver thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Outcome {
  RunResult result;
  std::vector<std::string> status;
  std::vector<std::string> data;
  // Pairs of status state and data state in the order they were reported, so tests can check the
  // first and the last.
  std::vector<std::pair<int, int>> states;
};

class LinkTestRunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.clock = &clock_;
    Script(library_, fake_);
  }

  Outcome RunWith(const RunChoice& choice, bool loads = true) {
    return RunWith(choice, loads, library_.Table());
  }
  // Wires a new runner to the fake, runs it and collects what reaches the sinks. It takes the
  // function table separately so that a test can leave an entry out. With loads false the binder
  // returns 0, which the runner takes as a library that did not load.
  Outcome RunWith(const RunChoice& choice, bool loads,
                  const rp1210client::RP1210FunctionTable& table) {
    LinkTestRunner runner(client_);
    runner.SetStreams(nullptr, nullptr);
    // No version information is offered, so these runs do not depend on a library file on disk.
    runner.SetVersionReader([](const std::string&) { return std::nullopt; });
    // Replaces loading by binding the table directly. The bind is recorded first, which is why the
    // connect is expected at index 1 of the calls.
    runner.SetBinder([&](CRP1210Client& c, const std::string& file) {
      fake_.calls.push_back("bind " + file);
      return loads ? c.UseFunctionTable(table) : 0;
    });
    Outcome out;
    RunSinks sinks;
    sinks.statusLine = [&](const std::string& l) { out.status.push_back(l); };
    sinks.dataLine = [&](const std::string& l) { out.data.push_back(l); };
    sinks.states = [&](int s, int d) { out.states.emplace_back(s, d); };
    // Without the driver a run that sleeps on the manual clock would never come back. Its
    // destructor joins the thread when this method returns.
    ClockDriver driver(clock_, 50);
    out.result = runner.Run(choice, sinks);
    return out;
  }

  // Declared before scope_, which refers to it, so the clock is built first and destroyed last.
  // The same holds for fake_ and library_ below.
  plat::ManualClock clock_;
  plat::ScopedClock scope_{clock_};
  FakeLibrary fake_;
  rp1210client::testing::ScriptedRp1210 library_;
  CRP1210Client client_;
};

// Takes ints so that zeros and values above 127 need no casts; the string keeps zero bytes as
// ordinary content.
std::string Message(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}
// 18 bytes: a four-byte time stamp, high byte first and here 9, then three header bytes and eleven
// characters of text.
const std::string kLoopBoxReply = Message({0, 0, 0, 9, 157, 234, 11}) + "VHPLC*1.02*";

bool Has(const std::vector<std::string>& lines, const std::string& part) {
  for (const auto& l : lines) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}
// Counts lines, not occurrences: a line holding the part twice still adds one.
int CountOf(const std::vector<std::string>& lines, const std::string& part) {
  int n = 0;
  for (const auto& l : lines) n += l.find(part) != std::string::npos;
  return n;
}

TEST_F(LinkTestRunnerTest, Scenarios) {
  struct Scenario {
    const char* name;
    RunChoice choice;
    std::function<void(FakeLibrary&)> setup;
    // The two window states and the message count the run must end with.
    int status, data, messages;
    const char* verdictMark;
    std::vector<std::string> statusHas;
    std::vector<std::string> statusLacks;
    std::vector<std::string> dataLines;  // when not empty: exactly these
  };
  const std::string head = "[RP1210_ClientConnect (Device=150, Protocol=J1939, 0, 0, 0)] - ";
  const Scenario scenarios[] = {
      {"connect fails",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary& f) { f.connect = 134; },
       kStateFailed,
       kStateFailed,
       0,
       "There were NO attempts made to read messages.",
       {head + "Connect FAILED."},
       {"Claim of", "Attempting read"},
       {}},
      {"connected without traffic",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary&) {},
       kStatePassed,
       kStateFailed,
       0,
       "There was a FAILURE seeing messages on the data bus.",
       {head + "Connect SUCCESS.", "Claim of J1939 Address [249] successful.",
        "[RP1210_ReadVersion] Returns DLL Version = 5.5, API Version = 5.5",
        "[RP1210_ReadDetailedVersion] Returns API=3.0, DLL=3.0, FW=3.0",
        "[RP1210_Set_All_Filters_States_to_Pass] Returns SUCCESS.",
        "Attempting read of the [J1939] databus using DLL[VH121032.DLL] and Device[150]",
        "RP1210_ReadMessage() FAILED.  Failure to see messages on databus!"},
       {"LoopBox"},
       {}},
      {"traffic",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary& f) {
         // The first read is 6 long: the bytes 0, 0, 1, 0 give time stamp 256 and two data bytes
         // remain. The empty read in the middle is skipped and not counted, so the total is 2.
         f.reads = {
             {6, Message({0, 0, 1, 0, 0xF0, 0x04})}, {0, ""}, {5, Message({0, 0, 1, 1, 0x11})}};
       },
       kStatePassed,
       kStatePassed,
       2,
       "There were 2 messages seen in 5 seconds.",
       {"RP1210_ReadMessage() SUCCESS.  There were 2 messages seen in 5 seconds."},
       {},
       {"TS[256]:[F0][04]", "TS[257]:[11]"}},
      {"claim refused, filters fail, disconnect fails",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary& f) {
         // Three failures at once, and the status window still passes: after a successful connect
         // they only add lines.
         f.claim = 146;
         f.filters = 143;
         f.disconnect = 129;
       },
       kStatePassed,
       kStateFailed,
       0,
       "FAILURE seeing messages",
       {"Warning:  Cannot claim J1939 Address of [249]. Is there another PC on the data bus?",
        "[RP1210_Set_All_Filters_States_to_Pass] Returns FAILURE.",
        "[RP1210_ClientDisconnect] 129 - ERR_INVALID_CLIENT_ID"},
       {"successful."},
       {}},
      {"read errors, one line each",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary& f) {
         // The lines show the codes without their sign. 129 and 141 are known by name, 300 and 999
         // are not, and no error counts as a message.
         f.reads = {{-129, ""}, {-300, ""}, {-999, ""}, {-141, ""}};
       },
       kStatePassed,
       kStateFailed,
       0,
       "FAILURE seeing messages",
       {"[RP1210_ReadMessage] 129 - ERR_INVALID_CLIENT_ID" + std::string(21, ' ') + " lib 129",
        "[RP1210_ReadMessage] ERROR_CODE_UNKNOWN 300 lib 300",
        "[RP1210_ReadMessage] ERROR_CODE_UNKNOWN 999 lib 999",
        "[RP1210_ReadMessage] 141 - ERR_MESSAGE_TOO_LONG"},
       {},
       {}},
      {"detailed version fails: no stale text",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary& f) { f.detailed = 143; },
       kStatePassed,
       kStateFailed,
       0,
       "FAILURE seeing messages",
       {"[RP1210_ReadDetailedVersion] Returns API=?, DLL=?, FW=?",
        "[RP1210_ReadDetailedVersion] 143 - ERR_COMMAND_NOT_SUPPORTED"},
       {"STALE"},
       {}},
      {"long version texts",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary& f) { f.longVersionTexts = true; },
       kStatePassed,
       kStateFailed,
       0,
       "FAILURE seeing messages",
       {"[RP1210_ReadVersion] Returns DLL Version = 1.1, API Version = 1.1"},
       {},
       {}},
      {"any protocol but exactly J1939 claims nothing",
       {"VH121032", 150, "J1939:Channel=2"},
       [](FakeLibrary&) {},
       kStatePassed,
       kStateFailed,
       0,
       "FAILURE seeing messages",
       {"Attempting read of the [J1939:Channel=2] databus"},
       {"Claim", "LoopBox"},
       {}},
      {"LoopBox answers on J1708",
       {"VH121032", 150, "J1708"},
       [&](FakeLibrary& f) {
         // The search for the box takes this reply, so nothing is left for the counting read: 0
         // messages and a failed data window.
         f.reads = {{static_cast<short>(kLoopBoxReply.size()), kLoopBoxReply}};
       },
       kStatePassed,
       kStateFailed,
       0,
       "FAILURE seeing messages",
       {"Looking for Varnholt Group PLC LoopBox.", "VH PLC LoopBox Firmware Version = 1.02"},
       {"Claim", "Found VH PLC LoopBox"},
       {}},
      {"LoopBox in the read, and a short message after it is not one",
       {"VH121032", 150, "J1708"},
       [&](FakeLibrary& f) {
         // The search gets the empty read, so the reply arrives in the counting read instead. The
         // 11-byte message then overwrites only the start of the buffer, where the end of the
         // reply still stands; a search that ignored the length would find the box again.
         f.reads = {{0, ""},
                    {static_cast<short>(kLoopBoxReply.size()), kLoopBoxReply},
                    {11, kLoopBoxReply.substr(0, 11)}};
       },
       kStatePassed,
       kStatePassed,
       2,
       "There were 2 messages seen in 5 seconds.",
       {"Found VH PLC LoopBox, Firmware Version = 1.02"},
       {"VH PLC LoopBox Firmware Version"},
       {"TS[9]:[9D][EA][0B][56][48][50][4C][43][2A][31][2E][30][32][2A]",
        "TS[9]:[9D][EA][0B][56][48][50][4C]"}},
      {"long and short reads",
       {"VH121032", 150, "J1939"},
       [](FakeLibrary& f) {
         // The first read fills the buffer: 2000 less four time stamp bytes leaves 1996 data
         // bytes, and four bytes of 1 make 16843009. Reads of one to three bytes cannot hold a
         // time stamp, so they are shown as plain bytes, yet still counted.
         f.reads = {
             {2000, std::string(2000, '\x01')}, {1, "\xAA"}, {2, "\xAA\xBB"}, {3, "\xAA\xBB\xCC"}};
       },
       kStatePassed,
       kStatePassed,
       4,
       "There were 4 messages seen in 5 seconds.",
       {},
       {},
       {"TS[16843009]:" +
            [] {
              std::string s;
              for (int i = 0; i < 1996; ++i) s += "[01]";
              return s;
            }(),
        "[AA]", "[AA][BB]", "[AA][BB][CC]"}},
  };
  for (const Scenario& s : scenarios) {
    SCOPED_TRACE(s.name);
    // Assigned to the same object because the library's entries refer to it. This also clears the
    // clock pointer, which must be set again before the run.
    fake_ = FakeLibrary{};
    fake_.clock = &clock_;
    s.setup(fake_);
    const Outcome out = RunWith(s.choice);
    EXPECT_TRUE(out.result.libraryLoaded);
    EXPECT_EQ(out.result.statusState, s.status);
    EXPECT_EQ(out.result.dataState, s.data);
    EXPECT_EQ(out.result.messagesSeen, s.messages);
    // Both windows must be reported as not run at the start, and the last report must agree with
    // the returned result.
    EXPECT_EQ(out.states.front(), std::make_pair(kStateNotRun, kStateNotRun));
    EXPECT_EQ(out.states.back(), std::make_pair(s.status, s.data));
    EXPECT_THAT(out.result.verdict, HasSubstr(s.verdictMark));
    ASSERT_FALSE(out.status.empty());
    EXPECT_EQ(out.status.front(), kProgramTitle);
    for (const auto& line : s.statusHas) EXPECT_TRUE(Has(out.status, line)) << line;
    for (const auto& part : s.statusLacks) EXPECT_FALSE(Has(out.status, part)) << part;
    // A reply is found once: what it left in the buffer makes no second one.
    EXPECT_LE(CountOf(out.status, "Found VH PLC LoopBox"), 1);
    // An empty list means the data lines are not checked, not that there must be none.
    if (!s.dataLines.empty()) {
      EXPECT_EQ(out.data, s.dataLines);
    }
    EXPECT_EQ(fake_.calls[1], "connect 150 " + s.choice.protocol);
    const bool connected = s.status == kStatePassed;
    // A connected client is released exactly once, with the id it was given. After a failed
    // connect its result, 134, must not be used as an id.
    EXPECT_EQ(std::count(fake_.calls.begin(), fake_.calls.end(),
                         "disconnect " + std::to_string(fake_.connect)),
              connected ? 1 : 0);
    // Holds even for the scenario where the library refuses the disconnect: the client must not
    // keep the id, or it would leak into the next scenario.
    EXPECT_EQ(client_.OpenClientCount(), 0);
    // The request for the box is checked byte for byte whether or not it answered.
    if (s.choice.protocol == "J1708") {
      EXPECT_EQ(fake_.sent, Message({8, 172, 0, 234}));
    }
  }
}

// Equal errors in a row are neither merged nor cut off: 20 failed reads give 20 lines.
TEST_F(LinkTestRunnerTest, EveryReadErrorIsOneLine) {
  fake_.reads.assign(20, Read{-139, ""});
  const Outcome out = RunWith({"VH121032", 150, "J1939"});
  EXPECT_EQ(CountOf(out.status, "[RP1210_ReadMessage] 139 - ERR_RX_QUEUE_FULL"), 20);
}

TEST_F(LinkTestRunnerTest, ReadsFiveSecondsOfTheMonotonicClock) {
  const Outcome out = RunWith({"VH121032", 150, "J1939"});
  // Still -1 if no read took place, which would make the span below meaningless.
  ASSERT_GE(fake_.firstRead, 0);
  const plat::Millis span = fake_.disconnectedAt - fake_.firstRead;
  // The loop ends with the first look at the clock past 5 s.
  EXPECT_GT(span, 5000);
  // The driver moves in steps of 50 ms, so the 500 ms of slack leave room for about ten steps past
  // the limit.
  EXPECT_LE(span, 5500);
}

TEST_F(LinkTestRunnerTest, OlderLibraryWithoutDetailedVersionRunsOn) {
  // A copy of the full table with one entry emptied, so the run differs from a normal one only in
  // that missing function.
  rp1210client::RP1210FunctionTable table = library_.Table();
  table.readDetailedVersion = nullptr;
  const Outcome out = RunWith({"VH121032", 150, "J1939"}, true, table);
  EXPECT_TRUE(Has(out.status,
                  "INFORMATIONAL:  The function [RP1210_ReadDetailedVersion] was not found in "
                  "DLL.\r\n-> This DLL is most likely an older RP1210A DLL, not RP1210B."));
  EXPECT_TRUE(Has(out.status, "[RP1210_Set_All_Filters_States_to_Pass] Returns SUCCESS."));
  EXPECT_EQ(out.result.statusState, kStatePassed);
}

TEST_F(LinkTestRunnerTest, LibraryThatDoesNotLoadEndsTheRunWithoutVerdict) {
  const Outcome out = RunWith({"vh121032", 150, "J1939"}, false);
  EXPECT_FALSE(out.result.libraryLoaded);
  // The lower case name is turned into upper case for the file, and the bind is the only call:
  // nothing is connected after it fails.
  EXPECT_EQ(fake_.calls, std::vector<std::string>{"bind VH121032.DLL"});
  const std::string text =
      "Unable to load library [VH121032.DLL], cannot run test (most likely, the DLL does not "
      "exist in the Windows search path).";
  EXPECT_EQ(out.result.loadFailure, text);
  EXPECT_EQ(out.status.back(), text);
  // The failure text stands in for the verdict, and both states stay at not run instead of
  // becoming failed.
  EXPECT_EQ(out.result.verdict, "");
  EXPECT_EQ(out.result.statusState, kStateNotRun);
  EXPECT_EQ(out.result.dataState, kStateNotRun);
  EXPECT_TRUE(out.data.empty());
}

TEST(LinkTestVersionBlock, OurLibraryAndOneWithoutANote) {
  CRP1210Client client;
  LinkTestRunner runner(client);
  // Loading always fails, so each run ends right after the version lines, and no clock driver is
  // needed.
  runner.SetBinder([](CRP1210Client&, const std::string&) { return 0; });
  const auto statusOf = [&](const std::string& name) {
    std::vector<std::string> lines;
    RunSinks sinks;
    sinks.statusLine = [&](const std::string& l) { lines.push_back(l); };
    runner.Run({name, 1, "J1939"}, sinks);
    // Between the title and the load failure.
    return std::vector<std::string>(lines.begin() + 1, lines.end() - 1);
  };
  ::unsetenv("QBX_LIBRARY_PATH");
  EXPECT_EQ(statusOf("VH121032"),
            (std::vector<std::string>{
                "VH121032.DLL: CompanyName          Varnholt Group Products",
                "VH121032.DLL: FileDescription      QBX RP1210 API library",
                "VH121032.DLL: FileVersion          5.55",
                "VH121032.DLL: LegalCopyright       Copyright (C) Varnholt Group Products",
                "VH121032.DLL: OriginalFilename     VH121032.so",
                "VH121032.DLL: ProductName          QBX Adapter Software",
                "VH121032.DLL: ProductVersion       5.55",
            }));
  ::setenv("QBX_LIBRARY_PATH", QBX_LINKTEST_FAKES_DIR, 1);
  // The library is found but carries no version note, so one warning replaces the whole block. Its
  // line break is part of a single status line.
  EXPECT_EQ(statusOf("NONOTE"),
            std::vector<std::string>{"Warning:  GetFileVersionInfoSize() failed on DLL "
                                     "[NONOTE.DLL].\r\n->Cannot display DLL version information."});
  ::unsetenv("QBX_LIBRARY_PATH");

  // A block without a translation list, and one without some keys.
  runner.SetVersionReader([](const std::string&) -> std::optional<plat::VersionInfo> {
    // FileVersion is present, yet it is not shown: without the translation entry the block ends
    // with this one warning.
    return plat::VersionInfo(std::map<std::string, std::string>{{"FileVersion", "1.0"}});
  });
  EXPECT_EQ(statusOf("X"),
            std::vector<std::string>{
                "Warning:  VerQueryValue(\"\\VarFileInfo\\Translation\") failed on [X.DLL].\r\n"
                "->Cannot display DLL version information."});
  runner.SetVersionReader([](const std::string&) -> std::optional<plat::VersionInfo> {
    return plat::VersionInfo(std::map<std::string, std::string>{{"Translation", "040904b0"},
                                                                {"FileVersion", "  2.1  "}});
  });
  const auto lines = statusOf("X");
  // An assertion, because the indexes below need the lines to exist. Each of the seven keys keeps
  // its place even when it is missing, so FileVersion is at index 2.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(
      lines[0],
      "Warning:  VerQueryValue() Parameter \"CompanyName\" not found in DLL file information.");
  // The blanks around the stored value are trimmed, so "  2.1  " is shown as 2.1.
  EXPECT_EQ(lines[2], "X.DLL: FileVersion          2.1");
}

}  // namespace
}  // namespace qbx::linktest
