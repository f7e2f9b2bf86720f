// The plug-in loaded by name, as a host loads it, in this test program's
// QApplication (offscreen); and the host program run as a process of its own.
#include <dirent.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_record.h"
#include "qbx/platform/library.h"
#include "qbx/stepview/core.h"
#include "qbx/testing/temp_dir.h"

// Declared outside the namespaces, since inside them it would name a different variable from the
// one the C library fills. RunHost copies it for the child process.
extern char** environ;

namespace qbx::stepview {
namespace {

// Members are initialised in the order of declaration, so the library must stay first: both entry
// points are looked up in it.
struct PlugIn {
  plat::Library library{"StepView32a"};
  StepViewUpdateFn update = library.EntryAs<StepViewUpdateFn>("Update");
  StepViewProgressDlgFn dialog = library.EntryAs<StepViewProgressDlgFn>("_ProgressDlg@16");
};

// Loads the library at the first call and keeps it for later tests. Whatever window state the
// plug-in holds therefore carries over from test to test unless it is destroyed.
PlugIn& Loaded() {
  static PlugIn plugIn;
  return plugIn;
}

// Screenshots for review, beside the test program.
QString ScreenshotPath(const char* name) {
  const QString folder = QString::fromStdString(plat::ProgramDirectory()) + "/stepview_screens";
  QDir().mkpath(folder);
  return folder + "/" + name;
}

// Runs for the whole span whatever happens, which suits checks that something does not change. The
// short sleep keeps the loop from using a full processor while timers still fire.
void Pump(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Processes events until pred holds or a generous limit passes.
template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before any event is processed, so one that already holds returns at
  // once. On a timeout the result is false and the caller's expectation reports it.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Drives the plug-in through its two exported functions and then inspects the widget it returns,
// found by object name. The order of calls matters: create gives a hidden window, an update with a
// status shows it, and destroy ends it.
class StepViewWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Loaded().library) << plat::LastLoadError();
    ASSERT_NE(Loaded().update, nullptr);
    ASSERT_NE(Loaded().dialog, nullptr);
  }
  // Runs even when a test stops early at a failed assertion, so the next test starts without a
  // window. A second destroy is harmless and answers null.
  void TearDown() override { Update(kStepViewDestroy); }

  // Passes the fixture's record, so a test changes what the plug-in sees by changing the record
  // between calls. The default position 4 centres the window.
  void* Update(std::int32_t action, const char* status = nullptr, int progress = 0,
               int position = 4) {
    return Loaded().update(action, position, record.Get(), status, progress, 0);
  }
  std::intptr_t Dialog(void* window, std::uint32_t message) {
    return Loaded().dialog(window, message, 0, 0);
  }
  // Create alone leaves the window hidden, so the update is what makes it visible. That needs a
  // status: a null one would show nothing.
  QWidget* CreateShown(const char* status = "Preparing", int progress = 0) {
    auto* window = static_cast<QWidget*>(Update(kStepViewCreate));
    if (window != nullptr) Update(kStepViewUpdate, status, progress);
    return window;
  }
  // Gives null when the current layout has no such control or the control is not a T. Tests use
  // the first case to tell the two layouts apart.
  template <typename T = QWidget>
  static T* ControlOf(QWidget* window, int id) {
    return window->findChild<T*>(QStringLiteral("control%1").arg(id));
  }
  // Right and bottom are one past the last pixel, as in the core's Rect. QRect::right() and
  // bottom() are one less and would make the bar calculations come out too small.
  static Rect RectOf(const QWidget* w) {
    const QRect g = w->geometry();
    return {g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
  }

  // New for each test, and still alive when TearDown destroys the window, since members go after
  // it has run.
  host::HostRecord record;
};

TEST_F(StepViewWindow, TextsTitleAndVisibilityThroughItsLife) {
  EXPECT_EQ(Update(kStepViewUpdate, "early"), nullptr) << "before create";
  // A QPointer turns null when the widget is deleted, which is how the end of this test can see
  // that destroy really removed it.
  QPointer<QWidget> window = static_cast<QWidget*>(Update(kStepViewCreate));
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isVisible()) << "hidden after create";
  EXPECT_EQ(window->windowTitle(), "Setup Progress");
  // Create does not build a second window while one exists; it answers with the same pointer.
  EXPECT_EQ(Update(kStepViewCreate), window.data()) << "a second create";

  EXPECT_EQ(Update(kStepViewUpdate, nullptr), nullptr);
  EXPECT_FALSE(window->isVisible()) << "a null status shows nothing";
  EXPECT_EQ(Update(kStepViewUpdate, "Copying file:\nC:\\QBX\\file.dll", 250), nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "QBX Adapter Software");
  EXPECT_EQ(ControlOf<QLabel>(window, kStatusText)->text(), "Copying file:\nC:\\QBX\\file.dll");
  EXPECT_EQ(ControlOf<QLabel>(window, kTitleLine)->text(),
            "Installing QBX Altair, QBX Rigel, and QBX Sirius Series Driver No Version Number "
            "Available\n");
  EXPECT_EQ(ControlOf<QGroupBox>(window, kCurrentGroup)->title(), "Current file");
  EXPECT_EQ(ControlOf<QGroupBox>(window, kAllGroup)->title(), "All files");
  EXPECT_EQ(ControlOf<QPushButton>(window, kCancelButton)->text(), "Cancel");
  EXPECT_FALSE(ControlOf<QPushButton>(window, kNextButton)->isEnabled());
  EXPECT_EQ(ControlOf(window, kTitleLine)->font().weight(), QFont::Weight(700));
  EXPECT_EQ(ControlOf(window, kStatusText)->font().weight(), QFont::Weight(300));

  // A path too wide for the status line loses folders; its first line stays.
  const std::string longPath =
      "Copying file:\nC:\\" + std::string(200, 'P') + "\\" + std::string(200, 'Q') + "\\file.dll";
  // Two folder names of 200 characters cannot fit the label, so shortening runs here with the real
  // font of the control.
  Update(kStepViewUpdate, longPath.c_str(), 300);
  const QString shown = ControlOf<QLabel>(window, kStatusText)->text();
  EXPECT_TRUE(shown.startsWith("Copying file:\nC:\\...\\")) << shown.toStdString();
  // The first line and its break take 14 characters, 13 and 1, so mid(14) leaves the path alone.
  // The limit is strict because a text as wide as the control counts as too wide.
  EXPECT_LT(QFontMetrics(ControlOf(window, kStatusText)->font()).horizontalAdvance(shown.mid(14)),
            ControlOf(window, kStatusText)->width());

  // Progress and title are refreshed even with a null status. The percentage appears only while
  // the window is minimised, and the update after showNormal takes it off again.
  window->showMinimized();
  Update(kStepViewUpdate, nullptr, 505);
  EXPECT_EQ(window->windowTitle(), "50% QBX Adapter Software");
  window->showNormal();
  Update(kStepViewUpdate, nullptr, 505);
  EXPECT_EQ(window->windowTitle(), "QBX Adapter Software");

  // Hiding also disables the window. A null status leaves it hidden, and the next real status
  // brings it back.
  EXPECT_EQ(Update(kStepViewHide), nullptr);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->isEnabled());
  EXPECT_EQ(Update(kStepViewUpdate, nullptr), nullptr);
  EXPECT_FALSE(window->isVisible());
  Update(kStepViewUpdate, "again");
  EXPECT_TRUE(window->isVisible());

  EXPECT_EQ(Update(kStepViewDestroy), nullptr);
  EXPECT_FALSE(window) << "the window is gone";
  // With no window left, destroy, hide and update each answer null, so a caller may send them late
  // or twice.
  EXPECT_EQ(Update(kStepViewDestroy), nullptr);
  EXPECT_EQ(Update(kStepViewHide), nullptr);
  EXPECT_EQ(Update(kStepViewUpdate, "late"), nullptr);
}

TEST_F(StepViewWindow, NullAndForeignArgumentsAnswerNull) {
  EXPECT_EQ(Loaded().update(kStepViewCreate, 4, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(Loaded().update(kStepViewUpdate, 4, nullptr, "x", 0, 0), nullptr);
  // The address of an int stands for a handle that is not the plug-in's window. The call must
  // recognise this by comparing pointers, since treating it as a widget would read unrelated
  // memory.
  int foreign = 0;
  EXPECT_EQ(Dialog(&foreign, kStepViewCommand), 0);
  EXPECT_EQ(Dialog(nullptr, kStepViewCommand), 0);

  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Loaded().update(kStepViewUpdate, 4, nullptr, "no record", 0, 0), nullptr);
  EXPECT_EQ(Dialog(&foreign, kStepViewCommand), 0);
  // A null answer shows that the foreign command left no press waiting; a real press would have
  // returned the window here.
  EXPECT_EQ(Update(kStepViewUpdate, "x"), nullptr) << "a foreign window's command is not a press";
  EXPECT_EQ(Dialog(window, kStepViewInitDialog), 1);
  EXPECT_EQ(Dialog(window, kStepViewPaint), 1);
  // A message that the dialog function does not handle answers 0, while the ones above it answer
  // 1.
  EXPECT_EQ(Dialog(window, 0x0200), 0);
  Update(kStepViewDestroy);
  // The pointer now refers to a deleted widget, so only its value may be compared.
  EXPECT_EQ(Dialog(window, kStepViewCommand), 0) << "a destroyed window";
}

// A press is remembered until the next update, which returns the window instead of null and
// forgets it. The second update after each press proves that it is reported once.
TEST_F(StepViewWindow, ButtonPressesReachTheNextUpdateOnce) {
  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(Dialog(window, kStepViewCommand), 1);
  EXPECT_EQ(Update(kStepViewUpdate, "x"), window);
  EXPECT_EQ(Update(kStepViewUpdate, "x"), nullptr);

  ControlOf<QPushButton>(window, kCancelButton)->click();
  EXPECT_EQ(Update(kStepViewUpdate, "x"), window);
  EXPECT_EQ(Update(kStepViewUpdate, "x"), nullptr);

  // Escape and the close box are the cancel command; the window stays.
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers the key before it returns, so no event loop has to run before the next
  // check.
  QCoreApplication::sendEvent(window, &escape);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Update(kStepViewUpdate, "x"), window);
  EXPECT_EQ(Update(kStepViewUpdate, "x"), nullptr);
  // The close request is refused and becomes a press, so the host decides when the window goes.
  window->close();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Update(kStepViewUpdate, "x"), window);
  EXPECT_EQ(Update(kStepViewUpdate, "x"), nullptr);
}

// The owner must be usable again after both ways of ending the display, hide and destroy.
// Otherwise the host's own window would stay blocked.
TEST_F(StepViewWindow, OwnerDisabledWhileTheOwnedWindowShows) {
  QWidget owner;
  owner.resize(800, 600);
  owner.show();
  record.SetOwner(&owner, true);
  QPointer<QWidget> window = static_cast<QWidget*>(Update(kStepViewCreate));
  ASSERT_TRUE(window);
  EXPECT_EQ(window->parentWidget(), &owner);
  // The owned layout has no strip and carries the notes instead, so code that looks up a control
  // must allow for null here.
  EXPECT_EQ(ControlOf(window, kStrip), nullptr) << "the owned layout";
  EXPECT_NE(ControlOf(window, kNoteFirst), nullptr);
  EXPECT_TRUE(owner.isEnabled());

  Update(kStepViewUpdate, "Copying", 100, 4);
  EXPECT_FALSE(owner.isEnabled());
  // The window is a child of the disabled owner and must still accept input itself.
  EXPECT_TRUE(window->isEnabled());
  EXPECT_TRUE(window->isVisible());
  // Uses the window's actual size, which depends on the font, and the same function that the core
  // tests check with fixed numbers.
  const Point at = Placement(4, {800, 600}, {window->width(), window->height()});
  EXPECT_EQ(window->pos(), QPoint(at.x, at.y)) << "centred on the owner's client size";
  Pump(std::chrono::milliseconds(50));
  EXPECT_TRUE(window->grab().save(ScreenshotPath("owned.png")));

  Update(kStepViewHide);
  EXPECT_TRUE(owner.isEnabled());
  Update(kStepViewUpdate, "Again", 200);
  EXPECT_FALSE(owner.isEnabled());
  // Destroys the window while it is showing, so destroy has to enable the owner without a hide
  // before it.
  Update(kStepViewDestroy);
  EXPECT_TRUE(owner.isEnabled());
  EXPECT_FALSE(window);
}

TEST_F(StepViewWindow, AnOwnerDeletedWithItsOwnedWindow) {
  auto owner = std::make_unique<QWidget>();
  owner->show();
  record.SetOwner(owner.get(), true);
  ASSERT_NE(CreateShown(), nullptr);
  // Qt deletes children with their parent, so the window disappears without a destroy call. The
  // plug-in has to notice this, or the next update would use a deleted widget.
  owner.reset();  // takes the owned window with it
  EXPECT_EQ(Update(kStepViewUpdate, "x"), nullptr);
  EXPECT_EQ(Update(kStepViewHide), nullptr);
  // The record still holds the address of the deleted owner, so it is cleared before another
  // create reads it.
  record.SetOwner(nullptr, false);
  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr) << "a new window, not the deleted one";
  EXPECT_TRUE(window->isVisible());
}

// Accepts a difference of up to 7 in each of red, green and blue; alpha is not compared.
bool Near(QColor a, QColor b) {
  return std::abs(a.red() - b.red()) < 8 && std::abs(a.green() - b.green()) < 8 &&
         std::abs(a.blue() - b.blue()) < 8;
}

TEST_F(StepViewWindow, AllBarFollowsTheProgress) {
  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr);
  // The expected bar is worked out from the control's geometry in window coordinates, the same
  // coordinates as the grabbed image, so its rectangles can be used directly as pixel positions.
  const BarRecord bar = MakeBarRecord(RectOf(ControlOf(window, kAllBar)));
  // With no whole segment PaintBar returns no segments at all, and the loop below would then
  // compare nothing.
  ASSERT_GT(bar.c, 0);
  const QColor highlight = window->palette().color(QPalette::Highlight);
  for (int progress : {0, 505, 1000}) {
    Update(kStepViewUpdate, "Copying", progress);
    const QImage image = window->grab().toImage();
    image.save(ScreenshotPath(("bar_" + std::to_string(progress) + ".png").c_str()));
    const BarPaint paint = PaintBar(bar, progress);
    EXPECT_EQ(paint.segments.empty(), progress == 0);
    for (const Rect& s : paint.segments) {
      const QColor c = image.pixelColor((s.left + s.right) / 2, (s.top + s.bottom) / 2);
      EXPECT_TRUE(Near(c, highlight))
          << progress << " segment at " << s.left << ": " << c.name().toStdString();
    }
    // A narrow rest is skipped because its middle could fall on an edge. At 1000 the rest has no
    // width.
    if (paint.white.Width() > 4) {
      const QColor c = image.pixelColor((paint.white.left + paint.white.right) / 2,
                                        (paint.white.top + paint.white.bottom) / 2);
      EXPECT_EQ(c, QColor(Qt::white)) << progress;
    }
    // Painted over the bars: their sunken edges; and the separator's two lines.
    const QPalette& pal = window->palette();
    // QRect::bottom() is the last row inside the control, so the light line is looked for there
    // and not one below. Five pixels in from the left keeps clear of the corners.
    const QRect all = ControlOf(window, kAllBar)->geometry();
    EXPECT_EQ(image.pixel(all.left() + 5, all.top()), pal.color(QPalette::Dark).rgb());
    EXPECT_EQ(image.pixel(all.left() + 5, all.top() + 1), pal.color(QPalette::Shadow).rgb());
    EXPECT_EQ(image.pixel(all.left() + 5, all.bottom()), pal.color(QPalette::Light).rgb());
    const QRect line = ControlOf(window, kSeparator)->geometry();
    EXPECT_EQ(image.pixel(line.left() + 5, line.top()), pal.color(QPalette::Dark).rgb());
    EXPECT_EQ(image.pixel(line.left() + 5, line.top() + 1), pal.color(QPalette::Base).rgb());
    // The current bar stays empty: white inside.
    const BarRecord current = MakeBarRecord(RectOf(ControlOf(window, kCurrentBar)));
    // Segments start two pixels inside the bar, so four pixels in is where a first one would show
    // if the total progress were drawn here by mistake.
    EXPECT_EQ(
        image.pixelColor(current.inner.left + 4, (current.inner.top + current.inner.bottom) / 2),
        QColor(Qt::white));
  }
}

// Accepts a range of pale colours. The upper limit on blue keeps out pure white, which would
// otherwise pass on an undrawn icon.
bool IsSheet(QColor c) {
  return c.red() > 230 && c.green() > 220 && c.blue() > 180 && c.blue() < 245;
}
bool IsScreenBlue(QColor c) {
  return Near(c, QColor(0x10, 0x50, 0x90));
}

// Follows the animation through the window's frame property and compares it with the pixels of the
// strip. Frame number and picture must agree at each new frame.
TEST_F(StepViewWindow, StripIconTravelsWithTheTimerAndStopsWhenPaused) {
  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr);
  auto* strip = window->findChild<QWidget*>(QStringLiteral("AnimateWindow"));
  ASSERT_NE(strip, nullptr);
  const QSize base = window->property("baseUnits").toSize();
  ASSERT_GT(base.width(), 0);

  // Path points are in dialog units and become pixels through the base units of the window's font.
  // The added 16 pixels go from the icon's corner to a point inside it.
  auto iconCentre = [&](Point at) {
    return QPoint(DialogX(at.x, base.width()) + 16, DialogY(at.y, base.height()) + 16);
  };
  std::set<int> seen;
  int last = window->property("frame").toInt();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Stops after six different frames or 20 seconds, so a timer that never fires fails the count
  // below and does not hang the test.
  while (seen.size() < 6 && std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int frame = window->property("frame").toInt();
    if (frame == last) continue;
    // Polling every 5 milliseconds is meant to catch each tick, so a jump of two frames is
    // reported. The remainder covers the step from the last frame back to 0.
    EXPECT_EQ(frame, (last + 1) % kFrameCount) << "one step per tick";
    last = frame;
    seen.insert(frame);
    const QImage image = strip->grab().toImage();
    EXPECT_TRUE(IsSheet(image.pixelColor(iconCentre(PathPosition(frame))))) << "frame " << frame;
    // On the frames at the plug-in icon's own place the moving icon covers it, so the icon beneath
    // can be checked only on the others.
    if (!(PathPosition(frame) == kPluginIconAt)) {
      EXPECT_TRUE(IsScreenBlue(image.pixelColor(iconCentre(kPluginIconAt) - QPoint(0, 3))))
          << "icon 111 under frame " << frame;
    }
    if (seen.size() == 3) image.save(ScreenshotPath("strip.png"));
  }
  EXPECT_GE(seen.size(), 6u);

  Dialog(window, kStepViewCommand);  // paused until an update reports the press
  const int paused = window->property("frame").toInt();
  // Half a second is enough for ticks to arrive, so an unchanged frame means that they were
  // ignored.
  Pump(std::chrono::milliseconds(500));
  EXPECT_EQ(window->property("frame").toInt(), paused);

  Update(kStepViewHide);
  // isVisibleTo ignores whether the window itself is shown. isVisible would turn false as soon as
  // the window hides and prove nothing about the strip. The tick that hides the strip comes even
  // though the animation is paused.
  EXPECT_TRUE(PumpUntil([&] { return !strip->isVisibleTo(window); }))
      << "the strip hides with the window at the next tick";
  EXPECT_EQ(window->property("frame").toInt(), paused);
  // Two updates are needed: the one that returns the waiting press does not show the window, and
  // the one after it does.
  Update(kStepViewUpdate, "x");  // reports the press
  Update(kStepViewUpdate, "x");  // shows the window again
  EXPECT_TRUE(PumpUntil([&] { return strip->isVisibleTo(window); }))
      << "shown again at the next tick";
}

TEST_F(StepViewWindow, PictureDrawnOnlyFromASoundRecord) {
  record.SetPicture(host::MakePictureRecord(48, 64, 16), 0x00C08040);
  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr);
  const QPoint corner = ControlOf(window, kPictureArea)->pos();
  const QSize base = window->property("baseUnits").toSize();
  // The picture area is 100 by 100 dialog units, so its pixel size, and with it the margin,
  // follows the font's base units.
  const Point margin =
      PictureMargins({48, 64}, {DialogX(100, base.width()), DialogY(100, base.height())});
  // Bands by displayed row: colour 0 at the top-left, colour (0 + 63) / 6 = 10
  // at the bottom-left, which is the first stored row.
  const auto picture = CheckPicture(record.Get()->picture, record.Get()->pictureSize);
  ASSERT_TRUE(picture);
  const QPoint topLeft = corner + QPoint(margin.x, margin.y);
  const QColor expected = QColor::fromRgb(picture->palette[0]);
  QImage image = window->grab().toImage();
  image.save(ScreenshotPath("picture.png"));
  EXPECT_EQ(image.pixelColor(topLeft), expected);
  // Row 63 is the last of the 64. Finding colour 10 there shows that the rows, stored from the
  // bottom up, were turned over; without that it would appear at the top.
  EXPECT_EQ(image.pixelColor(topLeft + QPoint(0, 63)), QColor::fromRgb(picture->palette[10]));

  auto bad = host::MakePictureRecord(48, 64, 16);
  // The two bytes are stored low byte first and make 0x012C, which is 300 and above the limit of
  // 256.
  bad[42] = 0x2C;  // 300 colours
  bad[43] = 0x01;
  record.SetPicture(bad, 0x00C08040);
  // The window was built with a good picture, so the check has to run again on the record of this
  // update and not only at create.
  Update(kStepViewUpdate, "x");
  image = window->grab().toImage();
  EXPECT_NE(image.pixelColor(topLeft), expected) << "not drawn";
}

// Changes the current folder for a test and back.
class CurrentFolder {
 public:
  // The old folder is read in the initialiser, before the body changes it.
  explicit CurrentFolder(const std::string& folder) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  // Runs also when an assertion returns from the test early, so later tests do not start in the
  // wrong folder.
  ~CurrentFolder() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

TEST_F(StepViewWindow, VersionLineFromNativeDriversUnderTheCurrentFolder) {
  testing::TempDir folder;
  std::filesystem::create_directory(folder / "NativeDrivers");
  std::filesystem::copy_file(plat::ProgramDirectory() + "/VH121032.so",
                             folder / "NativeDrivers/VH121032.so");
  {
    CurrentFolder here(folder.Path());
    QWidget* window = CreateShown();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(ControlOf<QLabel>(window, kTitleLine)->text(),
              "Installing QBX Altair, QBX Rigel, and QBX Sirius Series Driver Version 5.55\n");
    window->grab().save(ScreenshotPath("version.png"));
    // Without this destroy the next create would return the same window, and its version line
    // would not come from the new folder.
    Update(kStepViewDestroy);
  }
  testing::TempDir empty;
  // Declared after the temporary folder, so at the end of the test the old current folder is
  // restored before the temporary one is cleaned up.
  CurrentFolder here(empty.Path());
  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(ControlOf<QLabel>(window, kTitleLine)->text(),
            "Installing QBX Altair, QBX Rigel, and QBX Sirius Series Driver No Version Number "
            "Available\n");
}

// Linux lists one directory for each thread of the process here; names starting with a dot are the
// directory's own entries. If the listing cannot be opened the count is 0.
int ThreadCount() {
  int n = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(dir)) n += entry->d_name[0] != '.' ? 1 : 0;
    closedir(dir);
  }
  return n;
}

TEST_F(StepViewWindow, NoThreadLeftAfterDestroy) {
  CreateShown();  // whatever Qt starts once for the first window
  Update(kStepViewDestroy);
  Pump(std::chrono::milliseconds(50));
  // Counted after a first window has come and gone, so threads that Qt starts once and keeps are
  // in both counts.
  const int before = ThreadCount();
  QWidget* window = CreateShown();
  ASSERT_NE(window, nullptr);
  // Long enough for the timer to be running when destroy comes, so stopping it is tested as well.
  Pump(std::chrono::milliseconds(400));
  Update(kStepViewDestroy);
  EXPECT_EQ(ThreadCount(), before);
}

// Runs the host program to its end: its exit status.
int RunHost(const std::vector<std::string>& args, bool pluginApp) {
  std::vector<std::string> all = {plat::ProgramDirectory() + "/stepview_host"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers refer to the strings in the vector, so nothing may be added to it from here until
  // the process has been started.
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // An LSAN_OPTIONS value set by the caller wins. The suppression file is named only for the run
  // in which the plug-in makes the application object.
  if (pluginApp && std::getenv("LSAN_OPTIONS") == nullptr) {
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + QBX_STEPVIEW_LSAN_SUPPRESSIONS +
                  ":print_suppressions=0");
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns an error number directly and does not search PATH, so the program is given
  // by its full path. The null entries above end both lists.
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A process ended by a signal gives -1, so a crash cannot pass for exit status 0. The wait has
  // no time limit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Its usage, asked for, is an answer, not a wrong command line.
TEST(StepViewHost, HelpIsAnAnswer) {
  EXPECT_EQ(RunHost({"--help"}, false), 0);
  EXPECT_EQ(RunHost({"--frobnicate"}, false), 2);
}

TEST(StepViewHost, RunsTheScriptAndSavesScreenshots) {
  struct Case {
    const char* folder;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"host_plugin_app", {"--plugin-app"}},
      {"host_owner", {"--owner"}},
      {"host_owned", {"--owned"}},
  };
  for (const auto& c : cases) {
    const std::string out = ScreenshotPath(c.folder).toStdString();
    // Removes the pictures of an earlier run, which would otherwise satisfy the checks for
    // existing files below.
    std::filesystem::remove_all(out);
    std::vector<std::string> args = {"--out", out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The options also decide whether leak suppressions apply: of the three runs only the one with
    // --plugin-app gets them.
    EXPECT_EQ(RunHost(args, c.options.front() == "--plugin-app"), 0) << c.folder;
    for (const char* png : {"01_started.png", "02_copying.png", "03_done.png"}) {
      EXPECT_TRUE(std::filesystem::exists(out + "/" + png)) << c.folder << "/" << png;
    }
  }
}

}  // namespace
}  // namespace qbx::stepview
