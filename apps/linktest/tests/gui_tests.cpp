// The dialog offscreen: start-up without a vendor, the window colours and the
// results dialog after a run, the controls while a run is in progress.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <atomic>
#include <cstring>
#include <memory>

#include "gui/lkt_dialog.h"
#include "qbx/linktest/texts.h"
#include "qbx/platform/clock.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/testing/scripted_presenter.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/testing/scripted_rp1210.h"
#include "qbx/testing/temp_dir.h"

namespace qbx::linktest {
namespace {

// Settings for the scripted library. They are atomic because the test writes them on its own
// thread while the run's worker reads them, and global because the library's functions capture
// nothing.
std::atomic<short> gConnect{1};
std::atomic<bool> gHold{false};
std::atomic<int> gMessages{0};
std::atomic<int> gExtraBytes{0};  // zero bytes after the first two data bytes

// The vendor library: connects with gConnect once gHold lets go, and reads
// gMessages messages of one J1939 frame each.
void Script(rp1210client::testing::ScriptedRp1210& library) {
  // While gHold is set the worker stays in this call, which keeps a run in progress for as long as
  // a test needs. gConnect is read after the release, so a value set during the hold still counts.
  library.connect = [](short, const char*) {
    while (gHold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return gConnect.load();
  };
  library.read = [](short, char* buffer, short, short) -> short {
    // A return of 0 means no message. Each delivered message uses up one of gMessages, so a test
    // must set the count again before every run that should see data.
    if (gMessages <= 0) return 0;
    --gMessages;
    // The bytes contain zeros, so the length is given and no string function is used. The first
    // four hold the timestamp 1 with its high byte first, the last two are data, and the data
    // window shows them as "TS[1]:[9D][54]".
    std::memcpy(buffer, "\0\0\0\x01\x9D\x54", 6);
    // The extra zeros follow the six fixed bytes: with gExtraBytes at 40 the message is 46 bytes
    // long. The reader's buffer has to have room for that.
    std::memset(buffer + 6, 0, static_cast<std::size_t>(gExtraBytes.load()));
    return static_cast<short>(6 + gExtraBytes);
  };
  library.version = [](char* a, char* b, char* c, char* d) {
    for (char* out : {a, b, c, d}) std::strcpy(out, "1");
  };
  library.errorText = [](short, char* text) -> short {
    std::strcpy(text, "fake");
    return 0;
  };
}

// Must run before Initialize, which does the discovery. The entries lead to one another: FAKEVEND
// in the main file names FAKEVEND.INI, whose Devices=1 and Protocols=1 name the numbered sections,
// and the protocol's Devices=1 ties it to that device. The result is exactly one choice in each
// combo.
void WriteIniFiles() {
  const std::string windir = plat::WindowsDirectory();
  qbx::testing::WriteFile(plat::JoinPath(windir, "RP121032.INI"),
                          "[RP1210Support]\nAPIImplementations=FAKEVEND\n");
  qbx::testing::WriteFile(plat::JoinPath(windir, "FAKEVEND.INI"),
                          "[VendorInformation]\nName=Fake Vendor\nDevices=1\nProtocols=1\n"
                          "[DeviceInformation1]\nDeviceName=Box\nDeviceDescription=Box,USB\n"
                          "[ProtocolInformation1]\nProtocolString=J1939\n"
                          "ProtocolDescription=J1939\nDevices=1\n");
}

// Runs the event loop until the dialog signals the end of its run.
class FinishWatch {
 public:
  // Create the watch before starting the run, or the signal may be missed. With context_ as the
  // receiver the connection ends when the watch is destroyed, so the lambda cannot write to a dead
  // object.
  explicit FinishWatch(CLKTDlg& dialog) {
    QObject::connect(&dialog, &CLKTDlg::runFinished, &context_, [this] { finished_ = true; });
  }
  bool Wait(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!finished_ && timer.elapsed() < ms) {
      // The worker's posts are delivered by this thread's event loop. A wait that merely slept
      // would never see RunFinished, and the run would seem to hang.
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    // False means that the time ran out first. The limit is real time, not the fixture's scaled
    // clock.
    return finished_;
  }

 private:
  QObject context_;
  bool finished_ = false;
};

// Every line of the window lies within its viewport: nothing is off to the
// right, and nothing needs the horizontal scroll bar.
void ExpectShownWhole(QPlainTextEdit& window) {
  const std::string name = window.objectName().toStdString();
  // A maximum of 0 means that the scroll bar has no range, so no text lies beyond the right edge.
  EXPECT_EQ(window.horizontalScrollBar()->maximum(), 0) << name;
  QAbstractTextDocumentLayout* layout = window.document()->documentLayout();
  qreal widest = 0;
  QString widestText;
  for (QTextBlock block = window.document()->begin(); block.isValid(); block = block.next()) {
    layout->blockBoundingRect(block);  // lays the block out
    const QTextLayout* lines = block.layout();
    // A block is one paragraph and has several lines once it wraps, so each laid-out line is
    // measured, not the paragraph.
    for (int i = 0; i < lines->lineCount(); ++i) {
      const QTextLine line = lines->lineAt(i);
      if (line.naturalTextWidth() <= widest) continue;
      widest = line.naturalTextWidth();
      // Kept only for the failure message, to name the line that does not fit.
      widestText = block.text().mid(line.textStart(), line.textLength());
    }
  }
  EXPECT_LE(widest, window.viewport()->width()) << name << ": " << widestText.toStdString();
}

// The widest line of a window's text, as its font draws it.
int WidestLine(const QPlainTextEdit& window) {
  // Splits at the text's own newlines and ignores wrapping, so the result is the width the text
  // would need unwrapped. Blanks at a line's ends do not count.
  int widest = 0;
  for (const QString& line : window.toPlainText().split('\n')) {
    widest = std::max(widest, window.fontMetrics().horizontalAdvance(line.trimmed()));
  }
  return widest;
}

class LinkTestDialogTest : public ::testing::Test {
 protected:
  // The settings outlive a test, so each one starts again from a connect that succeeds, no hold
  // and no messages.
  void SetUp() override {
    gConnect = 1;
    gHold = false;
    gMessages = 0;
    gExtraBytes = 0;
    Script(library_);
    client_.SetProgramTitle(kProgramTitle);
  }

  // Builds a dialog whose runs use library_ in place of a vendor DLL. With loads false the binder
  // returns 0, which the run treats as a library that failed to load. The launcher's start
  // function does nothing, so no process is started.
  std::unique_ptr<CLKTDlg> MakeDialog(bool loads = true) {
    auto dialog = std::make_unique<CLKTDlg>(
        client_, IniMenderLauncher("/nonexistent", [](const std::vector<std::string>&) {
          return plat::ProcessStartResult{};
        }));
    // The dialog keeps this function and calls it on the worker for every run. It captures the
    // fixture, so the dialog must be gone before the fixture is.
    dialog->SetRunnerSetup([this, loads](LinkTestRunner& runner) {
      runner.SetStreams(nullptr, nullptr);
      runner.SetVersionReader([](const std::string&) { return std::nullopt; });
      runner.SetBinder([this, loads](rp1210client::CRP1210Client& c, const std::string&) {
        return loads ? c.UseFunctionTable(library_.Table()) : 0;
      });
    });
    return dialog;
  }

  // Presses Run Test and waits for the run's end.
  static void RunTest(CLKTDlg& dialog) {
    FinishWatch finished(dialog);
    dialog.RunTestButton()->click();
    // A failed ASSERT leaves only this helper, not the test that called it, so the test's own
    // checks still run.
    ASSERT_TRUE(finished.Wait(20000));
  }

  std::shared_ptr<qbx::testing::ScriptedPresenter> boxes_ =
      std::make_shared<qbx::testing::ScriptedPresenter>();
  qbx::testing::ScopedPresenter presenterScope_{boxes_};
  // Five seconds of reading pass in a fraction of that.
  plat::ScaledClock clock_{50};
  // Members are built in order and destroyed in reverse, so the presenter and the clock are in
  // place before client_ exists and until after it is gone.
  plat::ScopedClock clockScope_{clock_};
  rp1210client::testing::ScriptedRp1210 library_;
  rp1210client::CRP1210Client client_;
};

TEST_F(LinkTestDialogTest, NoLoadableVendorLeavesOnlyQuit) {
  auto dialog = MakeDialog();
  // No INI file was written, so discovery finds no vendor and Initialize returns before it sets
  // the window title.
  dialog->Initialize(10);
  // Discovery's own box about the missing file, then the dialog's.
  ASSERT_EQ(boxes_->Count(), 2u);
  EXPECT_EQ(boxes_->Requests()[1].text,
            "No vendors found in the RP121032.INI file.  Check that the file exists in the "
            "Windows directory.");
  EXPECT_EQ(boxes_->Requests()[1].caption, kProgramTitle);
  EXPECT_EQ(dialog->windowTitle(), "Set Programmatically");
  for (QWidget* w : std::initializer_list<QWidget*>{dialog->VendorCombo(), dialog->DeviceCombo(),
                                                    dialog->ProtocolCombo(), dialog->StatusWindow(),
                                                    dialog->DataWindow(), dialog->RunTestButton(),
                                                    dialog->FixIniButton()}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  EXPECT_TRUE(dialog->QuitButton()->isEnabled());
}

TEST_F(LinkTestDialogTest, WindowColoursAndResultsFollowTheRun) {
  WriteIniFiles();
  auto dialog = MakeDialog();
  dialog->Initialize(10);
  // The one name in the main file has its vendor INI, so the health check finds nothing to report.
  EXPECT_EQ(boxes_->Count(), 0u);
  EXPECT_EQ(dialog->windowTitle().toStdString(), kProgramTitle);
  EXPECT_EQ(dialog->VendorCombo()->currentText(), "FAKEVEND - Fake Vendor");
  EXPECT_EQ(dialog->DeviceCombo()->currentText(), "  1 - Box - USB");
  EXPECT_EQ(dialog->ProtocolCombo()->currentText(), "J1939");
  const auto base = [](QPlainTextEdit* w) { return w->palette().color(QPalette::Base); };
  EXPECT_EQ(base(dialog->StatusWindow()), QColor(255, 255, 255));

  struct Case {
    short connect;
    int messages;
    QColor status, data;
    const char* verdictStart;
  };
  // The first case connects and reads three messages, so both windows turn green. The second
  // connects but reads nothing, so only the data window turns red. In the third the connect
  // returns 134, which counts as a failure and turns both red.
  const Case cases[] = {
      {1, 3, QColor(0, 255, 0), QColor(0, 255, 0), "SUCCESS - Successful connect to Device# [1]"},
      {1, 0, QColor(0, 255, 0), QColor(255, 0, 0), "SUCCESS - Successful connect to Device# [1]"},
      {134, 0, QColor(255, 0, 0), QColor(255, 0, 0), "FAILURE - Unable to connect"},
  };
  for (const Case& c : cases) {
    gConnect = c.connect;
    gMessages = c.messages;
    RunTest(*dialog);
    EXPECT_EQ(base(dialog->StatusWindow()), c.status);
    EXPECT_EQ(base(dialog->DataWindow()), c.data);
    EXPECT_EQ(dialog->StatusWindow()->palette().color(QPalette::Text), QColor(Qt::black));
    auto* results = dialog->findChild<CResultsDialog*>();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(results->windowTitle(), "Test Results Discussion and Next Troubleshooting Steps");
    const std::string text = results->Text()->toPlainText().toStdString();
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    EXPECT_EQ(text.rfind(c.verdictStart, 0), 0u) << text.substr(0, 100);
    EXPECT_TRUE(results->Text()->isReadOnly());
    if (c.messages > 0) {
      EXPECT_NE(text.find("There were 3 messages seen in 5 seconds."), std::string::npos);
      // Exactly three lines although the dialog is reused, as OnRunTest clears both windows before
      // each run.
      EXPECT_EQ(dialog->DataWindow()->toPlainText(),
                "TS[1]:[9D][54]\nTS[1]:[9D][54]\nTS[1]:[9D][54]");
    }
    // The results dialog is still open as a child of the main one. Left there, the next case's
    // findChild could return this old verdict.
    delete results;
  }
}

TEST_F(LinkTestDialogTest, ControlsAreDisabledWhileARunIsInProgress) {
  WriteIniFiles();
  auto dialog = MakeDialog();
  dialog->Initialize(10);
  dialog->show();
  // Set before the click, so the run cannot end early. Use only EXPECT until it is cleared: an
  // ASSERT that left the test here would destroy the dialog, whose destructor would wait for ever
  // to join the held worker.
  gHold = true;
  FinishWatch finished(*dialog);
  dialog->RunTestButton()->click();
  // click() calls OnRunTest directly, so the state can be checked without running the event loop.
  EXPECT_TRUE(dialog->RunInProgress());
  for (QWidget* w : std::initializer_list<QWidget*>{
           dialog->VendorCombo(), dialog->DeviceCombo(), dialog->ProtocolCombo(),
           dialog->RunTestButton(), dialog->FixIniButton(), dialog->QuitButton()}) {
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  }
  // Quit (Escape, the close box) waits for the run.
  dialog->reject();
  EXPECT_TRUE(dialog->isVisible());
  gHold = false;
  ASSERT_TRUE(finished.Wait(20000));
  EXPECT_FALSE(dialog->RunInProgress());
  EXPECT_TRUE(dialog->RunTestButton()->isEnabled());
  EXPECT_TRUE(dialog->QuitButton()->isEnabled());
  EXPECT_TRUE(
      dialog->StatusWindow()->toPlainText().startsWith(QString::fromStdString(kProgramTitle)));
}

TEST_F(LinkTestDialogTest, LibraryThatDoesNotLoadShowsItsBoxAndNoResults) {
  WriteIniFiles();
  auto dialog = MakeDialog(false);
  dialog->Initialize(10);
  RunTest(*dialog);
  // Start-up with a sound INI shows no box, so the only one comes from the failed load.
  ASSERT_EQ(boxes_->Count(), 1u);
  EXPECT_EQ(boxes_->Requests()[0].text,
            "Unable to load library [FAKEVEND.DLL], cannot run test (most likely, the DLL does "
            "not exist in the Windows search path).");
  EXPECT_EQ(dialog->findChild<CResultsDialog*>(), nullptr);
  // With no library nothing was tested, so both windows end white, not red.
  EXPECT_EQ(dialog->StatusWindow()->palette().color(QPalette::Base), QColor(255, 255, 255));
  EXPECT_EQ(dialog->DataWindow()->palette().color(QPalette::Base), QColor(255, 255, 255));
}

// The verdict is the program's answer: at the results dialog's smallest size
// each verdict's longest line is shown whole, wrapped at the window's width;
// the run's two windows wrap the same way.
TEST_F(LinkTestDialogTest, VerdictAndRunWindowsWrapAtTheirWidth) {
  const VerdictHead head{"1", "FAKEVEND", "J1939"};
  const struct {
    int data, status;
  } verdicts[] = {
      {kStateFailed, kStateFailed}, {kStateFailed, kStatePassed}, {kStatePassed, kStatePassed}};
  for (const auto& v : verdicts) {
    CResultsDialog results(VerdictText(v.data, v.status, head, 3, 5));
    results.resize(results.minimumSize());
    results.show();
    // The viewport gets its real width only once the dialog is shown and its events are handled;
    // measuring earlier would compare against a stale size.
    QApplication::processEvents();
    // Makes sure the text is too wide for the window without wrapping. Otherwise the next check
    // would pass even with wrapping off.
    ASSERT_GT(WidestLine(*results.Text()), results.Text()->viewport()->width());
    ExpectShownWhole(*results.Text());
    // Wrapping changes only the display: toPlainText gives back the text's own newlines and no
    // others.
    EXPECT_EQ(results.Text()->toPlainText().toStdString(),
              WithNewlines(VerdictText(v.data, v.status, head, 3, 5)));
  }

  WriteIniFiles();
  auto dialog = MakeDialog();
  dialog->Initialize(10);
  dialog->resize(dialog->minimumSize());
  dialog->show();
  gMessages = 3;
  // Each message now has 2 + 40 = 42 data bytes. At four characters a byte, as in "[9D]", that is
  // 168 characters after "TS[1]:", too wide for the smallest window.
  gExtraBytes = 40;
  RunTest(*dialog);
  delete dialog->findChild<CResultsDialog*>();
  QApplication::processEvents();
  for (QPlainTextEdit* window : {dialog->StatusWindow(), dialog->DataWindow()}) {
    ASSERT_GT(WidestLine(*window), window->viewport()->width())
        << window->objectName().toStdString();
    ExpectShownWhole(*window);
  }
}

}  // namespace
}  // namespace qbx::linktest
