/*
 * Drives the connect page against a fake RP1210 library and checks the outcomes of connecting, the
 * status colours, the activity marks and the order of shutting down. The same button call connects
 * or disconnects, depending on the page's state. The fake records its calls, which lets tests look
 * for any use of a client after its disconnect. Program time runs on scaled or manual clocks where
 * a test needs it, while waits for other threads are bounded by real time.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "fake_rp1210.h"
#include "program_fixture.h"
#include "qbx/diagnostics/app/connect_logic.h"
#include "qbx/platform/clock.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::diagnostics::testing {
namespace {

using ConnectPage = ProgramTest;

std::string Line(const char* protocol, bool ok) {
  return std::string("[RP1210_ClientConnect (Device=150, Protocol=") + protocol + ")] - Connect " +
         (ok ? "SUCCESS." : "FAILED.");
}

// A failed connect names the library's text for its result after the words.
std::string FailedLine(const char* protocol, short code) {
  return Line(protocol, false) + "  fake error " + std::to_string(code);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

TEST_F(ConnectPage, ConnectOutcomes) {
  // Program time runs a hundred times faster, so the pauses within connecting and disconnecting
  // cost little real time.
  plat::ScaledClock fast(100);
  plat::ScopedClock clockScope(fast);
  const std::string noClaim =
      "Cannot Claim J1939 Address 249 or 250.  Program may not operate properly.";
  struct Case {
    const char* name;
    // What the fake answers to the connect call for each protocol: 1 and 2 are client ids, the
    // rp1210 constants are failures.
    short j1939;
    short j1708;
    std::vector<std::uint8_t> refused;
    int connected;
    const char* button;
    std::uint32_t j1587Colour, j1939Colour, windowColour;
    // Empty means that the address box is not checked. Both that and "N/C" expect 255 as our own
    // address, since none was claimed.
    std::string address;
    std::vector<std::string> lines;
  };
  // The lines expect J1939, with its address claim, to be dealt with before J1708. A refused claim
  // still leaves both protocols connected, and one failed protocol does not keep the other from
  // connecting.
  const std::vector<Case> cases = {
      {"both connect, 249 claimed",
       1,
       2,
       {},
       2,
       "Disconnect",
       kColourAmber,
       kColourAmber,
       kColourAmber,
       "249",
       {Line("J1939", true), "Successfully claimed J1939 Address (249).", Line("J1708", true)}},
      {"both fail",
       rp1210::kErrInvalidDevice,
       rp1210::kErrDeviceInUse,
       {},
       0,
       "Connect",
       kColourRed,
       kColourRed,
       kColourRed,
       "",
       {FailedLine("J1939", rp1210::kErrInvalidDevice),
        FailedLine("J1708", rp1210::kErrDeviceInUse)}},
      {"only J1708",
       rp1210::kErrInvalidProtocol,
       2,
       {},
       1,
       "Disconnect",
       kColourAmber,
       kColourRed,
       kColourAmber,
       "",
       {FailedLine("J1939", rp1210::kErrInvalidProtocol), Line("J1708", true)}},
      {"249 refused, 250 claimed",
       1,
       2,
       {249},
       2,
       "Disconnect",
       kColourAmber,
       kColourAmber,
       kColourAmber,
       "250",
       {Line("J1939", true), "Successfully claimed J1939 Address (250).", Line("J1708", true)}},
      {"both refused",
       1,
       2,
       {249, 250},
       2,
       "Disconnect",
       kColourAmber,
       kColourAmber,
       kColourAmber,
       "N/C",
       {Line("J1939", true), noClaim, Line("J1708", true)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one fake and one page, so results, refusals and the status log are cleared
    // before each; otherwise an earlier case's lines would be compared too.
    FakeRp1210::Get().Reset();
    FakeRp1210::Get().SetConnectResult("J1939", c.j1939);
    FakeRp1210::Get().SetConnectResult("J1708", c.j1708);
    for (std::uint8_t a : c.refused) FakeRp1210::Get().RefuseClaim(a);
    ctx_.statusLog->Clear();

    page_.OnConnectButton(kVendorEntry, kDeviceEntry);
    EXPECT_EQ(page_.Connected(), c.connected > 0);
    // Workers come in a pair: one connected protocol is enough for both to start, and with none
    // connected neither does.
    EXPECT_EQ(workers_.Count(), c.connected > 0 ? 2 : 0);
    const ConnectPageView view = page_.OnTimer();
    EXPECT_EQ(view.buttonText, c.button);
    EXPECT_EQ(view.j1587Colour, c.j1587Colour);
    EXPECT_EQ(view.j1939Colour, c.j1939Colour);
    EXPECT_EQ(view.statusWindowColour, c.windowColour);
    EXPECT_EQ(ctx_.state.OwnJ1939Address.load(),
              c.address.empty() || c.address == "N/C" ? 255 : std::stoi(c.address));
    if (!c.address.empty()) {
      EXPECT_EQ(view.addressBox, c.address);
    }
    EXPECT_EQ(Lines(ctx_.statusLog->Text()), c.lines);

    if (page_.Connected()) {
      page_.OnConnectButton(kVendorEntry, kDeviceEntry);  // disconnect
      EXPECT_FALSE(page_.Connected());
      EXPECT_EQ(page_.OnTimer().buttonText, "Connect");
      // A disconnect sets the statuses to -1, shown as white, which differs from the red -2 of a
      // failed connect.
      EXPECT_EQ(ctx_.state.J1939Status.load(), -1);
      EXPECT_EQ(ctx_.state.J1587Status.load(), -1);
      EXPECT_EQ(ctx_.j1939Client.load(), kNoClient);
      EXPECT_EQ(ctx_.j1708Client.load(), kNoClient);
    }
    // Checked for the failed cases as well, where no disconnect took place.
    EXPECT_EQ(FakeRp1210::Get().CallsAfterDisconnect(), 0);
  }
}

TEST_F(ConnectPage, LibraryThatCannotBeBoundConnectsNothing) {
  // A result of 0 means the library did not load. The page then has to stop before any library
  // call and before starting a worker.
  page_.Controller().loadLibrary = [](std::string_view name) {
    EXPECT_EQ(name, "VH121032");
    return 0;
  };
  page_.OnConnectButton(kVendorEntry, kDeviceEntry);
  EXPECT_FALSE(page_.Connected());
  EXPECT_TRUE(FakeRp1210::Get().Calls().empty());
  EXPECT_EQ(workers_.Count(), 0);
}

TEST(StatusColours, BoxesAndStatusWindow) {
  const struct {
    int status;
    std::uint32_t colour;
  } boxes[] = {{-1, kColourWhite},
               {0, kColourAmber},
               {-2, kColourRed},
               {1, kColourGreen},
               {7, kColourGreen}};
  for (const auto& b : boxes) EXPECT_EQ(StatusBoxColour(b.status), b.colour) << b.status;
  // White wins as soon as either status is -1, even beside a -2. Red needs -2 on both and green
  // needs 1 on both; the other pairs, such as -2 with 1, give amber.
  const struct {
    int j1939, j1587;
    std::uint32_t colour;
  } window[] = {{-1, 1, kColourWhite}, {1, -1, kColourWhite}, {-1, -2, kColourWhite},
                {-2, -2, kColourRed},  {1, 1, kColourGreen},  {-2, 1, kColourAmber},
                {0, 0, kColourAmber},  {0, 1, kColourAmber},  {-2, 0, kColourAmber}};
  for (const auto& w : window) {
    EXPECT_EQ(StatusWindowColour(w.j1939, w.j1587), w.colour) << w.j1939 << "," << w.j1587;
  }
}

TEST(ActivityMarker, GrowsToTwentySixThenStartsAgain) {
  ActivityMarker marker;
  EXPECT_EQ(marker.Render(), "");
  // The marker holds at most 26 stars. The next mark starts again at one star, so the box keeps
  // changing while messages arrive.
  for (int i = 0; i < 26; ++i) marker.Mark();
  EXPECT_EQ(marker.Render(), std::string(26, '*'));
  marker.Mark();
  EXPECT_EQ(marker.Render(), "*");  // the 27th
  marker.Mark();
  EXPECT_EQ(marker.Render(), "**");
  marker.Reset();
  EXPECT_EQ(marker.Render(), "");
}

TEST_F(ConnectPage, TimerEmptiesTheBoxesWhileStopped) {
  ctx_.j1939Activity.Mark();
  ctx_.j1587Activity.Mark();
  EXPECT_EQ(page_.OnTimer().j1939Box, "*");  // not stopped: kept
  // Only the stop signal is raised here; no disconnect runs, so the empty boxes come from the
  // timer seeing the signal.
  ctx_.stop.Set();
  const ConnectPageView view = page_.OnTimer();
  EXPECT_EQ(view.j1939Box, "");
  EXPECT_EQ(view.j1587Box, "");
}

// Exit: the workers are joined before the first disconnect, J1939 goes before
// J1708, and nothing touches a client after its disconnect.
TEST_F(ConnectPage, ExitJoinsWorkersBeforeDisconnecting) {
  plat::ScaledClock fast(50);
  plat::ScopedClock clockScope(fast);
  // Gives both clients a backlog, so the workers are likely to be busy with reads when the
  // shutdown comes.
  for (int i = 0; i < 200; ++i) {
    FakeRp1210::Get().Push(1, J1939ReadMessage(i, 61444, 0, 255, {0, 0, 0, 0x40, 0x1F, 0, 0, 0}));
    FakeRp1210::Get().Push(2, J1708ReadMessage(i, {128, 190, 0x40, 0x1F}));
  }
  std::vector<int> workersAtDisconnect;
  // Runs inside the disconnect call, so it catches the number of live workers at that very moment;
  // a check after Shutdown could not show the order.
  FakeRp1210::Get().onDisconnect = [&](short) {
    workersAtDisconnect.push_back(workers_.Running());
  };
  page_.OnConnectButton(kVendorEntry, kDeviceEntry);
  ASSERT_TRUE(page_.Connected());
  // Let the workers run through reads and at least one request cycle.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FakeRp1210::Get().J1939Requests().empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(FakeRp1210::Get().J1939Requests().empty());

  page_.Shutdown();
  // Two entries for two disconnects, both 0: no worker was left when either client was closed.
  EXPECT_EQ(workersAtDisconnect, (std::vector<int>{0, 0}));
  std::vector<short> disconnected;
  for (const FakeCall& c : FakeRp1210::Get().Calls()) {
    if (c.function == "disconnect") disconnected.push_back(c.client);
  }
  EXPECT_EQ(disconnected, (std::vector<short>{1, 2}));
  EXPECT_EQ(FakeRp1210::Get().CallsAfterDisconnect(), 0);
}

TEST_F(ConnectPage, ExitWhileNotConnectedDisconnectsNothing) {
  page_.Shutdown();
  EXPECT_TRUE(FakeRp1210::Get().Calls().empty());
  EXPECT_TRUE(ctx_.stop.IsSet());
}

// A disconnect while the request thread is inside a request cycle ends the
// cycle at its next group and returns without waiting for the rest.
TEST_F(ConnectPage, DisconnectInsideARequestCycleReturnsPromptly) {
  // Time moves only when the test advances it, so the request cycle begins exactly when the test
  // wants it to.
  plat::ManualClock clock;
  plat::ScopedClock clockScope(clock);
  std::promise<void> inCycle;
  std::atomic<int> sends{0};
  FakeRp1210::Get().onSend = [&](const FakeCall&) {
    // Only the first send is held back. Later ones return at once, which also keeps the promise
    // from being set twice, as that would throw.
    if (sends.fetch_add(1) != 0) return;
    inCycle.set_value();
    // Hold the cycle until the stop signal is up, then finish the call a
    // little later, as a slow one would.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!ctx_.stop.IsSet() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  std::vector<int> runningAtDisconnect;
  FakeRp1210::Get().onDisconnect = [&](short) {
    runningAtDisconnect.push_back(workers_.Running());
  };
  page_.OnConnectButton(kVendorEntry, kDeviceEntry);
  ASSERT_TRUE(page_.Connected());
  // Both workers have to be waiting before time moves. If the clock jumped first, the scheduler
  // could be created with the later time and the cycle would not be due.
  ASSERT_TRUE(clock.AwaitSleepers(2));  // both workers started and waiting
  clock.Advance(6000);
  ASSERT_EQ(inCycle.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);

  // Runs on another thread because the call blocks twice: in the join, until the held send
  // returns, and then in a pause on the manual clock that only this test can end.
  auto disconnect =
      std::async(std::launch::async, [&] { page_.OnConnectButton(kVendorEntry, kDeviceEntry); });
  // Once the clients are closed (after the join), the 250 ms pause after the
  // disconnect is the only wait on the test clock.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto disconnected = [] {
    for (const FakeCall& c : FakeRp1210::Get().Calls()) {
      if (c.function == "disconnect") return true;
    }
    return false;
  };
  while (!disconnected() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(clock.AwaitSleepers(1, 20000));
  // The held send belongs to the first global group, which has four requests. That group may
  // finish, but the next one finds the stop set, so four is the limit.
  const std::size_t requestsAtStop = FakeRp1210::Get().J1939Requests().size();
  EXPECT_LE(requestsAtStop, 4u);  // the first group, no more
  // Releases the pause after the disconnect; without this step the call would never return on a
  // manual clock.
  clock.Advance(250);
  ASSERT_EQ(disconnect.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(page_.Connected());
  EXPECT_EQ(runningAtDisconnect, (std::vector<int>{0, 0}));  // joined first
  // The count has not moved since the clients were closed, so the rest of the cycle was dropped
  // and not merely delayed.
  EXPECT_EQ(FakeRp1210::Get().J1939Requests().size(), requestsAtStop);
  EXPECT_EQ(FakeRp1210::Get().CallsAfterDisconnect(), 0);
}

TEST_F(ConnectPage, AWorkerThatCannotStartEndsTheProgramWithCode3AfterFlushing) {
  CapturingRecording recording;
  ctx_.recording = &recording;
  std::vector<int> exits;
  // Replaces the real exit, so the test process survives and the code can be checked. The page
  // therefore carries on after the call, unlike in the program.
  page_.exitProcess = [&](int code) { exits.push_back(code); };
  for (const char* refused : {"RequestReadThread", "PrintThread"}) {
    SCOPED_TRACE(refused);
    const std::string which = refused;
    // The gate makes Start return false for the one named worker without creating a thread; the
    // other name passes.
    workers_.SetStartGate([which](const std::string& name) { return name != which; });
    const std::size_t boxesBefore = boxes_->Count();
    page_.OnConnectButton(kVendorEntry, kDeviceEntry);
    const std::string text = which == "PrintThread" ? "Create Print Thread failed."
                                                    : "Create Request/Read Thread failed.";
    ASSERT_EQ(boxes_->Count(), boxesBefore + 1);
    EXPECT_EQ(boxes_->Requests().back().text, text);
    EXPECT_EQ(boxes_->Requests().back().caption, kProgramTitle);
    EXPECT_NE(ctx_.statusLog->Text().find(text), std::string::npos);
    EXPECT_EQ(workers_.Running(), 0);  // a worker that did start was joined first
    page_.Shutdown();
  }
  // One exit with code 3, and below one flush of the recording, for each of the two refusals.
  EXPECT_EQ(exits, (std::vector<int>{3, 3}));
  EXPECT_EQ(recording.flushes, 2);
  // The recording is local to this test while the context belongs to the fixture, so the pointer
  // must not outlive it.
  ctx_.recording = nullptr;
}

// Connect and disconnect over and over while messages flow (run under tsan):
// no client is used after its disconnect and every stop returns.
TEST_F(ConnectPage, StressConnectAndDisconnectWhileWorkersRun) {
  plat::ScaledClock fast(200);
  plat::ScopedClock clockScope(fast);
  // The queues never run empty, so the reading thread does not reach its idle wait and has to
  // notice the stop between reads.
  FakeRp1210::Get().SetEndless(1, J1939ReadMessage(1, 65262, 0, 255, {0x70, 0, 0, 0, 0, 0, 0, 0}));
  FakeRp1210::Get().SetEndless(2, J1708ReadMessage(1, {128, 110, 0x7F}));
  for (int i = 0; i < 25; ++i) {
    page_.OnConnectButton(kVendorEntry, kDeviceEntry);
    ASSERT_TRUE(page_.Connected());
    // Between 0 and 4 ms, so the disconnect meets the workers at different points, sometimes just
    // after they were started.
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 5));
    page_.OnConnectButton(kVendorEntry, kDeviceEntry);
    ASSERT_FALSE(page_.Connected());
  }
  // Shows that the workers did read; without any reads the check for calls after a disconnect
  // would prove little.
  EXPECT_GT(FakeRp1210::Get().Reads(), 0);
  EXPECT_EQ(FakeRp1210::Get().CallsAfterDisconnect(), 0);
}

}  // namespace
}  // namespace qbx::diagnostics::testing
