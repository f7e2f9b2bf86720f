/*
 * Clicks through the J1939, J1587 and truck data pages and the trip reset dialog, with the real
 * program behind them and SendFake in place of the adapter. The fixture writes client ids and
 * statuses straight into the context, so no connect takes place. A click or a stored value changes
 * the model, and a call to OnTimer brings the widgets up to date. Boxes and file choices are
 * answered from scripts, which must be loaded before the click that asks for them.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "pages.h"
#include "pages_test_support.h"
#include "qbx/apps/file_chooser.h"
#include "qbx/diagnostics/app/program.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "send_fake.h"
#include "trip_reset_dialog.h"

namespace qbx::diagnostics::testing {
namespace {

// The share of a widget's pixels in one colour.
double ShareOf(QWidget* widget, const QColor& colour) {
  // Only exact matches count, so text and borders work against the share; over 0.5 means the
  // colour fills the background.
  const QImage image = widget->grab().toImage();
  int hits = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) hits += image.pixelColor(x, y) == colour ? 1 : 0;
  }
  return double(hits) / (image.width() * image.height());
}

const QColor kRed(255, 0, 0);
// The main window's amber again: 235, 202, 80 is 0xEB, 0xCA, 0x50.
const QColor kAmber(235, 202, 80);

// The pages over a program whose clients stand connected to SendFake.
class Pages : public ::testing::Test {
 protected:
  // Ids 1 and 2 are simply declared open, and stop.Reset() clears the stop signal so that workers
  // can run and wait. J1587Status keeps its initial value here.
  Pages() {
    SendFake::Get().Reset();
    devNull_ = std::fopen("/dev/null", "w");
    program_ = std::make_unique<DiagnosticsProgram>(StartPaths::Resolve("/tmp"));
    DiagnosticsContext& ctx = program_->ctx;
    ctx.out = devNull_;
    EXPECT_EQ(ctx.client.UseFunctionTable(SendFake::Table()), 1);
    ctx.j1939Client = 1;
    ctx.j1708Client = 2;
    ctx.state.J1939Status = 1;
    ctx.state.OwnJ1939Address = 249;
    ctx.stop.Reset();
  }
  // The workers go first, as they may still send or write to the context. With the ids back at
  // kNoClient the program is then destroyed as an unconnected one, and its output stream is closed
  // after it.
  ~Pages() override {
    program_->workers.stopAndJoin();
    program_->ctx.j1939Client = kNoClient;
    program_->ctx.j1708Client = kNoClient;
    program_.reset();
    std::fclose(devNull_);
    SendFake::Get().Reset();
  }
  // Writes to the store directly, past the decoder; eight zero bytes are enough to make the source
  // a known controller.
  void HearJ1939(std::uint8_t source) {
    program_->ctx.store.StoreJ1939Component(
        source, 61444, J1939Read(61444, source, 255, {0, 0, 0, 0, 0, 0, 0, 0}));
  }

  std::shared_ptr<qbx::testing::ScriptedPresenter> boxes_ =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope_{boxes_};
  std::FILE* devNull_ = nullptr;
  std::unique_ptr<DiagnosticsProgram> program_;
};

TEST_F(Pages, IndicatorsTakeTheirColourAtTheRefreshAfterAChange) {
  CJ1939Dialog j1939(*program_);
  CJ1587Dialog j1587(*program_);
  j1939.resize(900, 600);
  j1587.resize(900, 600);
  EXPECT_GT(ShareOf(j1939.stopLamp(), Qt::white), 0.5);
  EXPECT_GT(ShareOf(j1587.trailerAbsLamp(), Qt::white), 0.5);

  // A DM1 with the stop and warning lamps on; MID 10 says the trailer ABS lamp
  // is on.
  program_->ctx.lamps.Record(0, {0x14, 0});
  // Set directly, as the J1587 decoder would on hearing MID 10.
  program_->ctx.state.TrailerAbsLamp = 1;
  EXPECT_GT(ShareOf(j1939.stopLamp(), Qt::white), 0.5);  // not before the refresh
  j1939.OnTimer();
  j1587.OnTimer();
  // 0x14 is 00 01 01 00 in two-bit fields: MIL off, stop on, warning on, and the last lamp off.
  // That is why the MIL stays white below.
  EXPECT_GT(ShareOf(j1939.stopLamp(), kRed), 0.5);
  EXPECT_GT(ShareOf(j1939.warningLamp(), kAmber), 0.5);
  EXPECT_GT(ShareOf(j1939.milLamp(), Qt::white), 0.5);
  EXPECT_GT(ShareOf(j1587.trailerAbsLamp(), kRed), 0.5);

  // The clear puts them out.
  j1939.clearButton()->click();
  // No OnTimer in between: the click itself repaints the lamps and zeroes the flags.
  EXPECT_GT(ShareOf(j1939.stopLamp(), Qt::white), 0.5);
  EXPECT_GT(ShareOf(j1939.warningLamp(), Qt::white), 0.5);
  EXPECT_EQ(program_->ctx.state.J1939LampFlags.load(), 0u);
}

TEST_F(Pages, J1587ClearKeepsItsButtonDisabledUntilTheSendsEnd) {
  // One known MID means one clear message, which the count at the end confirms.
  program_->ctx.store.StoreJ1587Component(128, 84, {});
  plat::ManualClock clock;
  // The clock must be replaced before the click, since the clear's pause between sends is measured
  // on it and would otherwise run in real time.
  plat::ScopedClock clockScope(clock);
  CJ1587Dialog page(*program_);
  page.clearButton()->click();
  EXPECT_FALSE(page.clearButton()->isEnabled());
  // Waits until the clear is asleep on the manual clock. From here it cannot end before Advance,
  // so the disabled button seen after OnTimer does not depend on timing.
  ASSERT_TRUE(clock.AwaitSleepers(1));
  page.OnTimer();
  EXPECT_FALSE(page.clearButton()->isEnabled());
  clock.Advance(100);
  // Real time is needed for this limit, because the manual clock stands still unless advanced.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (page.Sequence().J1587ClearRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  // The end of the sends does not enable the button by itself; the page notices it at its next
  // tick.
  page.OnTimer();
  EXPECT_TRUE(page.clearButton()->isEnabled());
  EXPECT_EQ(SendFake::Get().Sent().size(), 1u);
}

TEST_F(Pages, TripResetOpensOnlyAfterTheConfirmation) {
  CDataMonDialog page(*program_);
  int opened = 0;
  // The dialog is modal and would hold click() forever. The zero timer queues a reject that runs
  // as soon as the dialog's own event loop starts.
  page.onTripResetDialog = [&](QDialog& dialog) {
    ++opened;
    QTimer::singleShot(0, &dialog, &QDialog::reject);
  };
  // With Cancel as the answer the dialog must not open at all, so the hook's counter stays 0.
  boxes_->Push(plat::kIdCancel);
  page.tripResetButton()->click();
  EXPECT_EQ(opened, 0);
  ASSERT_EQ(boxes_->Count(), 1u);
  const auto box = boxes_->Requests()[0];
  EXPECT_EQ(box.type, plat::kMbOkCancel | plat::kMbIconWarning);
  EXPECT_EQ(box.caption, kProgramTitle);
  EXPECT_EQ(box.text,
            "Resetting of Trip Data parameters may only be authorized by certain individuals in "
            "your company.\n\nBy selecting \"Ok\" I certify that I am authorized by my company to "
            "reset these parameters.");

  boxes_->Push(plat::kIdOk);
  page.tripResetButton()->click();
  EXPECT_EQ(opened, 1);
  EXPECT_FALSE(program_->ctx.state.TripResetActive.load());
}

TEST_F(Pages, TripResetDialogDisablesItsButtonsWhileTheSendsRun) {
  for (const std::uint8_t sa : {0, 3, 249}) HearJ1939(sa);
  CTripResetDialog dialog(*program_);
  EXPECT_EQ(dialog.windowTitle(), "Reset J1939 Trip 1 Parameters");
  dialog.controllersGrid()->Refresh();
  // Three sources were heard, but 249 is the program's own address and gets no row.
  EXPECT_EQ(dialog.controllersGrid()->rowCount(), 2);  // 0 and 3
  EXPECT_EQ(dialog.controllersGrid()->model()->headerData(2, Qt::Horizontal).toString(), "Status ");
  EXPECT_EQ(dialog.parametersGrid()->rowCount(), 36);

  int sends = 0;
  // Runs inside the click, on the GUI thread, once for each message: one to all, one to 0 and one
  // to 3. That makes it the place to see the buttons disabled.
  SendFake::Get().onSend = [&](const SentMessage&) {
    ++sends;
    EXPECT_FALSE(dialog.resetButton()->isEnabled());
    EXPECT_FALSE(dialog.cancelButton()->isEnabled());
  };
  dialog.resetButton()->click();
  EXPECT_EQ(sends, 3);
  EXPECT_TRUE(dialog.resetButton()->isEnabled());
  EXPECT_TRUE(dialog.cancelButton()->isEnabled());
  // Row 0 of the model is the heading, so row 2 is controller 3; column 2 is the status.
  EXPECT_EQ(dialog.controllersGrid()->Model().Text(2, 2), "Sent");

  // The engine answers ACK: its row turns green at the timer's next tick.
  DecodeJ1939Message(program_->ctx.decoder,
                     J1939Read(59392, 0, 249, {0, 0xFF, 0xFF, 0xFF, 249, 0x00, 0xDE, 0x00}));
  // Decoding only queues the acknowledgement, and the tick moves it into the grid. Its last three
  // bytes are the PGN, low byte first: 00 DE 00 is 0x00DE00, the trip reset.
  dialog.OnTimer();
  EXPECT_EQ(dialog.controllersGrid()->Model().Text(1, 2), "ACK");
  EXPECT_EQ(dialog.controllersGrid()->Model().Snapshot().At(1, 1).background, 0x00FF00u);

  // Escape ends it.
  dialog.show();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&dialog, &escape);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_FALSE(program_->ctx.state.TripResetActive.load());
}

TEST_F(Pages, AReportThatCannotBeWrittenSaysSo) {
  CDataMonDialog page(*program_);
  apps::ScriptedFileChooser chooser;
  page.SetFileChooser(&chooser);
  // The folder must not exist: opening the file then fails, and the system's reason ends up in the
  // box.
  const std::string path = "/tmp/qbx-no-such-folder-for-reports/truck.html";
  chooser.Push(path);
  page.reportButton()->click();
  ASSERT_EQ(boxes_->Count(), 1u);
  EXPECT_EQ(boxes_->Requests()[0].text,
            "Unable to write Truck Data Report file [" + path + "].  No such file or directory");
  ASSERT_EQ(chooser.Requests().size(), 1u);
  // The chooser starts in the folder the fixture gave to StartPaths::Resolve.
  EXPECT_EQ(chooser.Requests()[0].request.initialPath, "/tmp");
}

}  // namespace
}  // namespace qbx::diagnostics::testing
