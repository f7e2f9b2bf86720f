/*
 * Exercises TripResetController without widgets: which rows it lists, what it sends, and how
 * acknowledgements change the rows. OnResetTrip sends to address 255 and then to each listed
 * controller. Answers pass through the decoder into the context's acks queue, and Poll applies
 * them to the rows. TripResetActive links the two sides: it is set while a sent reset awaits
 * answers, and cleared by Close.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pages_test_support.h"
#include "qbx/diagnostics/app/fault_clear.h"
#include "qbx/diagnostics/app/trip_reset.h"
#include "qbx/diagnostics/decoding_tables.h"
#include "qbx/platform/clock.h"

namespace qbx::diagnostics::testing {
namespace {

constexpr std::uint32_t kAckPgn = 59392;
constexpr std::uint32_t kGreen = 0x00FF00;
// Red sits in the low byte, as in a Windows COLORREF, so 0x0000FF is red here and not blue.
constexpr std::uint32_t kRed = 0x0000FF;

// The trip resets among the sent messages: (source, destination).
std::vector<std::pair<int, int>> TripResets() {
  std::vector<std::pair<int, int>> out;
  for (const SentMessage& m : SendFake::Get().Sent()) {
    const auto& b = m.bytes;
    // The send format has no timestamp: three PGN bytes, priority, source and destination make 6,
    // and 8 data bytes bring it to 14. So source and destination are at 4 and 5, and data starts
    // at 6.
    if (b.size() == 14 && b[0] == 0x00 && b[1] == 0xDE && b[2] == 0x00 && b[6] == 0xFD) {
      out.emplace_back(b[4], b[5]);
    }
  }
  return out;
}

// An Acknowledgement from a controller as the decoder receives it.
std::vector<std::uint8_t> Ack(std::uint8_t from, std::uint8_t control,
                              std::uint32_t pgn = kTripResetPgn) {
  // The control byte decides the answer: 0 is ACK, 1 is NAK, 2 is access denied. The acknowledged
  // PGN goes last, low byte first, and can be changed to test answers to something else.
  return J1939Read(kAckPgn, from, 249,
                   {control, 0xFF, 0xFF, 0xFF, 249, static_cast<std::uint8_t>(pgn),
                    static_cast<std::uint8_t>(pgn >> 8), static_cast<std::uint8_t>(pgn >> 16)});
}

// The parts of a row the tests compare as a whole; an empty background means the row keeps its
// normal colour.
struct RowView {
  int address;
  std::string status;
  std::optional<std::uint32_t> background;
  bool operator==(const RowView&) const = default;
};
// GoogleTest finds this by its name and argument type and uses it to print rows when a comparison
// fails.
void PrintTo(const RowView& r, std::ostream* os) {
  *os << "{" << r.address << ", \"" << r.status << "\", "
      << (r.background ? std::to_string(*r.background) : "none") << "}";
}

std::vector<RowView> View(const TripResetController& c) {
  std::vector<RowView> out;
  for (const ControllerRow& r : c.Rows()) out.push_back({r.address, r.status, r.background});
  return out;
}

class TripReset : public PagesTest {};

TEST_F(TripReset, RowsListTheKnownControllersWithoutTheProgramsOwnAddress) {
  Connect(249);
  // Heard out of order on purpose: the rows must come out sorted by address, without 249.
  for (const std::uint8_t sa : {3, 249, 0}) HearJ1939(sa);
  TripResetController dialog(ctx_);
  ASSERT_EQ(dialog.Rows().size(), 2u);
  EXPECT_EQ(dialog.Rows()[0].addressText, "0");
  EXPECT_EQ(dialog.Rows()[0].name, LookupSourceName(0));
  EXPECT_EQ(dialog.Rows()[1].addressText, "3");
  EXPECT_EQ(dialog.State(), TripResetController::Phase::kIdle);

  const auto parameters = TripResetController::ParameterRows();
  ASSERT_EQ(parameters.size(), 36u);
  EXPECT_EQ(parameters[0].first, TripResetTable[0].description);
}

TEST_F(TripReset, FortyControllersAreAllListed) {
  Connect(249);
  // 41 sources are heard, 0 to 39 and then 249 in place of 40. The own address drops out, which
  // leaves 40 rows ending at 39.
  for (int sa = 0; sa < 41; ++sa) HearJ1939(static_cast<std::uint8_t>(sa == 40 ? 249 : sa));
  TripResetController dialog(ctx_);
  EXPECT_EQ(dialog.Rows().size(), 40u);
  EXPECT_EQ(dialog.Rows().back().address, 39);
}

TEST_F(TripReset, RefusalsAndTheWarning) {
  const char* invalid = "Error:  The J1939 client is invalid.  Trip reset cannot be performed.";
  const char* noAddress = "Error:  No J1939 address is claimed.  Trip reset cannot be performed.";
  const char* warning =
      "Warning:  No data has been seen on the J1939 data bus.  Trip reset may not be sucessful, "
      "but trying anyway.";
  // Each case gives the starting state, the boxes expected and the (source, destination) pairs
  // expected on the bus. A refusal sends nothing, while the warning is shown and the reset still
  // goes out.
  const struct {
    const char* name;
    bool connected;
    int own;
    int j1939Status;
    std::vector<std::string> boxes;
    std::vector<std::pair<int, int>> sends;
  } cases[] = {
      {"not connected", false, 249, 1, {invalid}, {}},
      {"no own address", true, 255, 1, {noAddress}, {}},
      {"nothing heard yet", true, 249, 0, {warning}, {{249, 255}, {249, 3}}},
      {"from 250", true, 250, 1, {}, {{250, 255}, {250, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SendFake::Get().Reset();
    ctx_.store.ClearStore();
    // A presenter for each case, so the boxes of one do not add up with those of the next.
    auto presenter = std::make_shared<qbx::testing::ScriptedPresenter>();
    qbx::testing::ScopedPresenter scope(presenter);
    if (c.connected) {
      Connect(c.own);
    } else {
      ctx_.j1939Client = kNoClient;
    }
    // Must follow Connect, which sets the status to 1. Since HearJ1939 fills only the store,
    // controller 3 is listed even where the status says nothing was heard.
    ctx_.state.J1939Status = c.j1939Status;
    HearJ1939(3);
    TripResetController dialog(ctx_);
    dialog.OnResetTrip();

    std::vector<std::string> texts;
    for (const auto& box : presenter->Requests()) {
      texts.push_back(box.text);
      EXPECT_EQ(box.caption, kProgramTitle);
    }
    EXPECT_EQ(texts, c.boxes);
    EXPECT_EQ(TripResets(), c.sends);
    // The flag goes up only where something was sent; a refused reset leaves it down.
    EXPECT_EQ(ctx_.state.TripResetActive.load(), !c.sends.empty());
  }
}

TEST_F(TripReset, SendsToAllThenEachControllerAndMarksTheSentRows) {
  Connect(249);
  for (const std::uint8_t sa : {0, 3, 249}) HearJ1939(sa);
  TripResetController dialog(ctx_);
  // The first controller's send fails; the library reports it in a box.
  SendFake::Get().FailWhen([](const SentMessage& m) -> short {
    // Byte 5 is the destination, so only the send to controller 0 fails; those to 255 and 3
    // succeed.
    return m.bytes.size() == 14 && m.bytes[5] == 0 ? rp1210::kErrTxQueueFull : 0;
  });
  std::vector<bool> enabledDuringSends;
  SendFake::Get().onSend = [&](const SentMessage&) {
    enabledDuringSends.push_back(dialog.ButtonsEnabled());
  };

  dialog.OnResetTrip();

  // All three appear, since SendFake logs a message before it decides the result, and a failure
  // does not stop the sends that follow.
  EXPECT_EQ(TripResets(), (std::vector<std::pair<int, int>>{{249, 255}, {249, 0}, {249, 3}}));
  EXPECT_EQ(enabledDuringSends, std::vector<bool>(3, false));
  EXPECT_TRUE(dialog.ButtonsEnabled());
  EXPECT_EQ(dialog.State(), TripResetController::Phase::kWaiting);
  EXPECT_TRUE(ctx_.state.TripResetActive.load());
  // Row 0 stays blank because its send failed, although the status log has a line for that attempt
  // too.
  EXPECT_EQ(View(dialog), (std::vector<RowView>{{0, "", {}}, {3, "Sent", {}}}));
  EXPECT_EQ(Status(),
            "J1939 Trip1 Reset Sent globally to all ECUs.\n"
            "J1939 Trip1 Reset Sent for ECU (0).\n"
            "J1939 Trip1 Reset Sent for ECU (3).\n");
  ASSERT_EQ(boxes_->Count(), 1u);
  EXPECT_NE(boxes_->Requests()[0].text.find("RP1210_SendMessage"), std::string::npos);
  // Counted once for the whole reset, not once for each message.
  EXPECT_EQ(ctx_.j1939Activity.Count(), 1u);
}

TEST_F(TripReset, AcknowledgementsStayWithTheirControllers) {
  Connect(249);
  for (const std::uint8_t sa : {0, 3, 5}) HearJ1939(sa);
  TripResetController dialog(ctx_);
  dialog.OnResetTrip();
  ASSERT_EQ(View(dialog),
            (std::vector<RowView>{{0, "Sent", {}}, {3, "Sent", {}}, {5, "Sent", {}}}));

  // Controller 1 is first heard now: it lands between 0 and 3.
  HearJ1939(1);
  // Answers come in another order than the rows, and the new row for 1 shifts those after it.
  // Statuses must therefore be matched by address and not by position.
  Decode(Ack(3, 1));
  Decode(Ack(0, 0));
  Decode(Ack(5, 2));
  // A NAK from 0, which would turn its row red if the PGN were not compared; the row must stay
  // ACK.
  Decode(Ack(0, 1, 65259));  // another PGN: only rewrites the rows
  ASSERT_TRUE(dialog.Poll());
  EXPECT_EQ(View(dialog),
            (std::vector<RowView>{
                {0, "ACK", kGreen}, {1, "", {}}, {3, "NAK", kRed}, {5, "Access Denied", {}}}));
  // The first Poll emptied the queue, so the second has nothing to report.
  EXPECT_FALSE(dialog.Poll());
}

TEST_F(TripReset, AfterCancelAcknowledgementsChangeNothing) {
  Connect(249);
  HearJ1939(3);
  auto dialog = std::make_unique<TripResetController>(ctx_);
  dialog->OnResetTrip();
  dialog->Close();
  EXPECT_FALSE(ctx_.state.TripResetActive.load());
  EXPECT_EQ(dialog->State(), TripResetController::Phase::kClosed);

  // One that was queued just before the close, and one that arrives after.
  ctx_.acks.Push({3, 0, "ACK", kTripResetPgn});
  Decode(Ack(3, 0));
  // Neither answer may reach the rows: a closed controller ignores even what is already queued.
  EXPECT_FALSE(dialog->Poll());
  EXPECT_EQ(View(*dialog), (std::vector<RowView>{{3, "Sent", {}}}));

  // The dialog gone, the decoder goes on decoding acknowledgements and queues
  // none.
  dialog.reset();
  // Removes what is left in the queue, so that finding it empty after the next Decode proves that
  // nothing was added.
  ctx_.acks.Drain();
  Decode(Ack(3, 1));
  EXPECT_TRUE(ctx_.acks.Drain().empty());
}

// The decoder thread queues acknowledgements while the GUI thread polls.
TEST_F(TripReset, AcknowledgementsFromTheDecoderThread) {
  Connect(249);
  constexpr int kControllers = 30;
  for (int sa = 0; sa < kControllers; ++sa) HearJ1939(static_cast<std::uint8_t>(sa));
  TripResetController dialog(ctx_);
  dialog.OnResetTrip();

  // This thread only decodes and the test's thread only polls, so the two meet in the
  // acknowledgement queue. Even addresses answer ACK (0) and odd ones NAK (1).
  std::thread decoder([&] {
    for (int sa = 0; sa < kControllers; ++sa) {
      Decode(Ack(static_cast<std::uint8_t>(sa), static_cast<std::uint8_t>(sa % 2)));
    }
  });
  const auto allAnswered = [&] {
    // A row counts as answered once it no longer reads "Sent", which each of them does after
    // OnResetTrip.
    for (const ControllerRow& row : dialog.Rows()) {
      if (row.status == "Sent") return false;
    }
    return true;
  };
  const plat::Millis deadline = plat::DeadlineAfter(10000);
  // The limit of 10 seconds keeps a lost answer from hanging the test; the checks below then
  // report the row.
  while (!allAnswered() && plat::Remaining(deadline) > 0) {
    dialog.Poll();
    plat::Delay(1);
  }
  decoder.join();
  // After the join nothing more can be queued, so this last Poll picks up whatever came in after
  // the loop ended.
  dialog.Poll();

  ASSERT_EQ(dialog.Rows().size(), static_cast<std::size_t>(kControllers));
  for (const ControllerRow& row : dialog.Rows()) {
    const bool ack = row.address % 2 == 0;
    EXPECT_EQ(row.status, ack ? "ACK" : "NAK") << int(row.address);
    EXPECT_EQ(row.background, ack ? kGreen : kRed) << int(row.address);
  }
}

}  // namespace
}  // namespace qbx::diagnostics::testing
