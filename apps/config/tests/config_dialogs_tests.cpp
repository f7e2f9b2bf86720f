// The dialogs offscreen: the views render what the logic holds and pass the
// person's choices to it; boxes go to a scripted presenter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <string>

#include "config_test_support.h"
#include "ini_mender_dlg.h"
#include "qbx/config/update_firmware_level.h"
#include "qbx/platform/library.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/registry.h"
#include "qbx_options_dlg.h"

namespace qbx::config {
namespace {

using qbx::testing::ReadFile;
using testing::Boxes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::InWindir;
using testing::VendorIni;
using testing::Windir;
using testing::WriteWindir;

// Records a failure and returns null when no child has that object name and type. The ASSERT
// macros cannot be used here, because they need a function that returns void.
template <typename T>
T* Child(QWidget& dialog, const char* name) {
  T* widget = dialog.findChild<T*>(QString::fromLatin1(name));
  EXPECT_NE(widget, nullptr) << name;
  return widget;
}

TEST(IniMenderDialog, AVendorChoiceShowsInTheProposalAndMakeChangesWritesIt) {
  // OTHER gets no INI file below, so the proposal is expected to leave it out.
  const std::string main = "[RP1210Support]\r\nAPIImplementations=VH121032,AB.X,OTHER\r\n";
  WriteWindir("RP121032.INI", main);
  WriteWindir("VH121032.INI", VendorIni("QBX Adapters"));
  WriteWindir("AB.X.INI", VendorIni("AB Dot X"));
  // Must exist before the dialog, so that boxes shown while it is being built are caught as well.
  Boxes boxes;
  CIniMenderDlg dialog(Windir());

  auto* current = Child<QPlainTextEdit>(dialog, "currentLineEdit");
  auto* proposed = Child<QPlainTextEdit>(dialog, "proposedLineEdit");
  auto* vendors = Child<QComboBox>(dialog, "vendorCombo");
  ASSERT_TRUE(current && proposed && vendors);
  // The view separates lines with a plain line feed, although the file on disk uses carriage
  // return and line feed.
  EXPECT_EQ(current->toPlainText(), "[RP1210Support]\nAPIImplementations=VH121032,AB.X,OTHER");
  EXPECT_EQ(proposed->toPlainText(), "[RP1210Support]\nAPIImplementations=VH121032,AB.X");
  EXPECT_EQ(current->palette().color(QPalette::Base), QColor(255, 255, 128));
  EXPECT_EQ(proposed->palette().color(QPalette::Base), QColor(255, 255, 255));
  // Two entries for three listed names: a vendor without an INI file cannot be chosen.
  ASSERT_EQ(vendors->count(), 2);
  EXPECT_EQ(vendors->itemText(1), "AB.X - AB Dot X");

  // Picking the second vendor moves it to the front and keeps the other one behind it.
  vendors->setCurrentIndex(1);
  EXPECT_EQ(proposed->toPlainText(), "[RP1210Support]\nAPIImplementations=AB.X,VH121032");

  Child<QPushButton>(dialog, "makeChangesButton")->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI")),
            "[RP1210Support]\r\nAPIImplementations=AB.X,VH121032\r\n");
  // The backup holds the text from before the change, with OTHER still in it.
  EXPECT_EQ(ReadFile(InWindir("RP121032.INI.bak-1")), main);
  ASSERT_EQ(boxes.TextsSeen().size(), 3u);
  // Two boxes came earlier, so the result of the write is the third text.
  EXPECT_THAT(boxes.TextsSeen()[2], HasSubstr("SUCCESS:  RP1210 INI File ["));
}

// Puts a ready-made registry file where the platform layer looks for the local machine root. It
// replaces the whole store, so a test must call it before the code under test reads the registry.
void WriteStore(const std::string& text) {
  const std::string store = plat::RegistryStorePath(plat::RegRoot::kLocalMachine);
  // The result is not checked, because the folder may already exist.
  mkdir(store.substr(0, store.rfind('/')).c_str(), 0755);
  qbx::testing::WriteFile(store, text);
  // Sets the mode outright, so it does not depend on the umask of the test run.
  chmod(store.c_str(), 0644);
}
const char* const kLevelOne =
    "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Varnholt Group Products\\FirmwareUpdater]\n"
    "\"UpdateFirmware\"=\"1\"\n";

// Both settings are changed, then Exit is pressed. The first question is cancelled and the second
// accepted, which shows that one refusal does not end the round.
TEST(QbxOptionsDialog, ExitAsksForEachPendingChangeEvenAfterACancel) {
  WriteWindir("VH121032.INI", VendorIni("QBX Adapters", "Baud=250,FAST_TRANSPORT"));
  WriteStore(kLevelOne);
  // Answers are used in order: Cancel for Fast Transport, OK for the firmware level. Swapping them
  // would test the opposite case.
  Boxes boxes{plat::kIdCancel, plat::kIdOk};
  CQBXOptionsDlg dialog(Windir());
  auto* fastTransport = Child<QComboBox>(dialog, "fastTransportCombo");
  auto* level = Child<QComboBox>(dialog, "firmwareLevelCombo");
  ASSERT_TRUE(fastTransport && level);
  // Entry 0 means on here, since the parameters contain FAST_TRANSPORT; entry 1 therefore asks to
  // turn it off.
  EXPECT_EQ(fastTransport->currentIndex(), 0);
  EXPECT_EQ(level->currentIndex(), 1);
  ASSERT_EQ(level->count(), 4);
  EXPECT_EQ(level->itemText(1), "1 - On,  Yes/No Prompt for Update (Default)");

  fastTransport->setCurrentIndex(1);
  level->setCurrentIndex(3);
  Child<QPushButton>(dialog, "exitButton")->click();

  // Exit rejects the dialog even though one of the changes was saved.
  EXPECT_EQ(dialog.result(), QDialog::Rejected);
  // Three texts in this order: a question without a result, then a question followed by its
  // success message.
  EXPECT_THAT(boxes.TextsSeen(),
              ElementsAre("Warning: Fast Transport is currently ON, turn it OFF?",
                          "Warning: Automatic Firmware Update has changed.  Save your changes?",
                          "SUCCESS:  FirmwareUpdate variable changed."));
  // The cancelled change must leave the INI file exactly as it was.
  EXPECT_EQ(ReadFile(InWindir("VH121032.INI")),
            VendorIni("QBX Adapters", "Baud=250,FAST_TRANSPORT"));
  // The controller follows the accepted change from 1 to 3.
  EXPECT_EQ(dialog.Controller().StoredLevel(), 3);
}

// Counts the times a widget was shown.
class ShowCounter : public QObject {
 public:
  int shows = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    // Only looks on: returning false lets the event go on to the widget.
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

TEST(QbxOptionsDialog, AFailedStartShowsBothMessagesAndNeverTheDialog) {
  // The section exists but has no ProtocolParams, and this test writes no registry store, so both
  // reads of the start fail.
  WriteWindir("VH121032.INI", "[ProtocolInformation100]\r\nProtocolString=J1939\r\n");
  Boxes boxes;
  CQBXOptionsDlg dialog(Windir());
  ShowCounter counter;
  dialog.installEventFilter(&counter);
  // Should the dialog appear after all, Exit ends the run instead of a hang.
  QTimer::singleShot(3000, &dialog, [&dialog] { dialog.done(QDialog::Accepted); });

  // The timer would end the dialog with Accepted, so Rejected also proves that the timer was not
  // what ended the run.
  EXPECT_EQ(dialog.exec(), QDialog::Rejected);
  EXPECT_EQ(counter.shows, 0);
  const auto texts = boxes.TextsSeen();
  // Exactly two, in reading order: the INI message first, then the registry message.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_THAT(texts[0], HasSubstr("Unable to read \"[ProtocolInformation100].ProtocolParams\""));
  EXPECT_THAT(texts[1], HasSubstr("FirmwareUpdater\\UpdateFirmware\" from registry."));
}

// Help is pressed twice, first with no reader registered and then with a script in its place, so
// both the failure text and the real launch are covered.
TEST(QbxOptionsDialog, HelpStartsTheRegisteredReaderWithTheHelpFile) {
  WriteWindir("VH121032.INI", VendorIni("QBX Adapters"));
  WriteStore(kLevelOne);
  Boxes boxes;
  CQBXOptionsDlg dialog(Windir());
  auto* help = Child<QPushButton>(dialog, "helpButton");
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->text(), "&Help");

  // No reader registered: the program's text.
  help->click();
  EXPECT_THAT(boxes.TextsSeen(),
              ElementsAre("Unable to open Adobe Acrobat registry key.  Adobe Acrobat is required "
                          "for use of the help feature.  System Message=[The system cannot find "
                          "the file specified.]"));

  // A recording reader: it writes its arguments, one a line.
  const std::string folder = Windir() + "/reader";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string reader = folder + "/record-args";
  const std::string record = Windir() + "/args.txt";
  // The script writes to a temporary name and then renames it. The wait below looks for the final
  // name, so it cannot pick up a half-written file.
  qbx::testing::WriteFile(reader, "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > '" + record +
                                      ".tmp' && mv '" + record + ".tmp' '" + record + "'\n");
  // The script needs the execute bit, or it could not be started as a program.
  ASSERT_EQ(chmod(reader.c_str(), 0755), 0);
  plat::RegKey key;
  ASSERT_EQ(plat::RegOpenKey(plat::RegRoot::kClassesRoot, "Software\\Adobe\\Acrobat\\Exe",
                             plat::RegAccess::kWrite, &key),
            plat::kErrorSuccess);
  // The path is stored in quotes, the usual form for a registered command whose path may hold
  // spaces.
  const std::string value = "\"" + reader + "\"";
  // A null name sets the key's default value, and the size includes the terminator.
  ASSERT_EQ(plat::RegSetValue(key, nullptr, plat::kRegSz, value.c_str(),
                              static_cast<std::uint32_t>(value.size() + 1)),
            plat::kErrorSuccess);
  plat::RegCloseKey(&key);
  ASSERT_EQ(chmod(plat::RegistryStorePath(plat::RegRoot::kClassesRoot).c_str(), 0644), 0);

  help->click();
  // The reader runs as a process of its own, so the test polls for its output and gives up after
  // ten seconds.
  QElapsedTimer waited;
  waited.start();
  while (!testing::Exists(record) && waited.elapsed() < 10000) QThread::msleep(10);
  // Two arguments are expected, one on each line: the /n switch and the full path of the help
  // file.
  EXPECT_EQ(ReadFile(record), "/n\n" + plat::ProgramDirectory() + "/Help/QBXOptions.pdf\n");
  // The count is still one, from the first click; a successful launch shows no box.
  EXPECT_EQ(boxes.presenter->Count(), 1u);
}

// The program itself offscreen: no presenter, so its boxes go to standard
// error, and a failed start ends it without a dialog anyone would wait for.
TEST(QbxOptionsProgram, OffscreenAFailedStartPrintsBothMessagesAndEnds) {
  const testing::ProgramRun run = testing::RunProgram("QBXOptions", "");
  // A failed start is reported in text alone: the exit status stays 0.
  EXPECT_EQ(run.status, 0);
  EXPECT_THAT(run.err, HasSubstr("Unable to read \"[ProtocolInformation100].ProtocolParams\""));
  EXPECT_THAT(run.err, HasSubstr("FirmwareUpdater\\UpdateFirmware\" from registry."));
  // The position in the output shows the order: Fast Transport is read before the registry.
  EXPECT_LT(run.err.find("ProtocolParams"), run.err.find("from registry"));
}

}  // namespace
}  // namespace qbx::config
