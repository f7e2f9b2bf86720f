/*
 * Checks the controller's call order and return values against a fake window that logs calls as
 * strings and keeps the title, progress and picture state in fields. The fixture's Call helper
 * sends one Update with the shared host record, and tests then count exact log entries. Window
 * state carries over between calls within a test, so the order of the steps matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_record.h"
#include "qbx/stepview/progress_controller.h"

namespace qbx::stepview {
namespace {

// Records what the controller asks of the window.
class FakePort : public WindowPort {
 public:
  void* Create(const InstallerHostRecord& host) override {
    calls.push_back("create");
    owned = (host.flags & kStepViewOwned) != 0;
    // Any stable non-null address serves as the handle; the int's value is not used. A re-created
    // window therefore has the same handle as the first.
    return &window;
  }
  void Destroy() override { calls.push_back("destroy"); }
  void SetPicture(const std::optional<Picture>& p, std::uint32_t) override {
    hasPicture = p.has_value();
  }
  void SetControlText(int control, const std::string& text) override {
    calls.push_back("text " + std::to_string(control) + " " + text);
  }
  std::string Title() const override { return title; }
  // Not logged in calls, so title changes are checked through the field, which a test may also
  // alter directly.
  void SetTitle(const std::string& t) override { title = t; }
  bool IsMinimised() const override { return minimised; }
  void SetProgress(int p) override { progress = p; }
  void StartAnimation() override { calls.push_back("animate"); }
  void Place(int code) override { calls.push_back("place " + std::to_string(code)); }
  void Show() override { calls.push_back("show"); }
  void Hide() override { calls.push_back("hide"); }
  void SetStatus(const std::string& s) override { calls.push_back("status " + s); }

  // Matches the whole entry, so "status " counts only a status set to an empty string.
  int Count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  int window = 0;
  std::vector<std::string> calls;
  bool owned = false;
  bool hasPicture = false;
  std::string title;
  bool minimised = false;
  // Lies outside the controller's 0 to 1000 range, so it shows that no progress has been set.
  int progress = -1;
};

class StepViewController : public ::testing::Test {
 protected:
  // Position 4 is the middle cell of the placement grid.
  void* Call(std::int32_t action, const char* status = nullptr, int progress = 0,
             int position = 4) {
    return controller.Update(action, position, record.Get(), status, progress);
  }

  FakePort port;
  int versionReads = 0;
  // Declared after port and versionReads, because the controller keeps a reference to the port and
  // the callback counts in versionReads.
  ProgressController controller{port, [this] {
                                  ++versionReads;
                                  return std::optional<std::string>("5.55");
                                }};
  host::HostRecord record;
};

TEST_F(StepViewController, NoWindowNoActionAndOneWindowAtATime) {
  for (std::int32_t action : {kStepViewUpdate, kStepViewHide, kStepViewDestroy}) {
    EXPECT_EQ(Call(action, "text"), nullptr) << action;
  }
  EXPECT_TRUE(port.calls.empty()) << "nothing acts on a missing window";

  EXPECT_EQ(controller.Update(kStepViewCreate, 4, nullptr, nullptr, 0), nullptr) << "null record";
  InstallerHostRecord old{};
  // Any size other than sizeof(InstallerHostRecord) is refused before another field is read.
  old.size = 56;
  EXPECT_EQ(controller.Update(kStepViewCreate, 4, &old, nullptr, 0), nullptr) << "another layout";
  EXPECT_TRUE(port.calls.empty());

  void* window = Call(kStepViewCreate);
  EXPECT_EQ(window, &port.window);
  EXPECT_EQ(Call(kStepViewCreate), window) << "a second create returns the first window";
  EXPECT_EQ(port.Count("create"), 1);
  // Unknown action codes return null even while a window exists.
  EXPECT_EQ(Call(7, "text"), nullptr);
  EXPECT_EQ(Call(-1, "text"), nullptr);

  EXPECT_EQ(Call(kStepViewDestroy), nullptr);
  // The second destroy finds no window, which is why the count below stays at 1.
  EXPECT_EQ(Call(kStepViewDestroy), nullptr);
  EXPECT_EQ(Call(kStepViewUpdate, "late"), nullptr);
  EXPECT_EQ(Call(kStepViewHide), nullptr);
  EXPECT_EQ(port.Count("destroy"), 1);
  EXPECT_EQ(controller.Window(), nullptr);

  EXPECT_EQ(Call(kStepViewCreate), window) << "a new window after destroy";
  EXPECT_EQ(port.Count("create"), 2);
}

TEST_F(StepViewController, ShownByTheFirstStatusPlacedOnce) {
  Call(kStepViewCreate);
  // Progress and title are still passed on here; only showing, placing and starting the animation
  // wait for a status.
  EXPECT_EQ(Call(kStepViewUpdate, nullptr), nullptr);
  EXPECT_EQ(port.Count("show"), 0) << "a null status does not show a window never shown";
  EXPECT_EQ(port.Count("animate"), 0);

  EXPECT_EQ(Call(kStepViewUpdate, "Copying", 100, 7), nullptr);
  EXPECT_EQ(Call(kStepViewUpdate, "More", 200, 2), nullptr);
  // The empty status is not null, so the update runs to its end, but the port's SetStatus is
  // skipped.
  EXPECT_EQ(Call(kStepViewUpdate, "", 300, 2), nullptr);
  EXPECT_EQ(port.Count("show"), 1);
  EXPECT_EQ(port.Count("animate"), 1);
  EXPECT_EQ(port.Count("place 7"), 1) << "placed once, by the first showing update";
  EXPECT_EQ(port.Count("place 2"), 0);
  EXPECT_EQ(port.Count("status Copying"), 1);
  EXPECT_EQ(port.Count("status "), 0) << "an empty status leaves the text";
  EXPECT_EQ(port.progress, 300);
  EXPECT_FALSE(controller.Animation().Hidden());

  Call(kStepViewHide);
  EXPECT_TRUE(controller.Animation().Hidden());
  EXPECT_EQ(Call(kStepViewUpdate, nullptr), nullptr);
  EXPECT_EQ(port.Count("show"), 1) << "a null status keeps a hidden window hidden";
  // Showing again after a hide calls Show a second time, while the animation start stays at one.
  Call(kStepViewUpdate, "Again");
  EXPECT_EQ(port.Count("show"), 2);
  EXPECT_EQ(port.Count("animate"), 1);
}

TEST_F(StepViewController, AButtonPressIsReportedOnce) {
  void* window = Call(kStepViewCreate);
  Call(kStepViewUpdate, "Copying");
  controller.OnButton();
  EXPECT_TRUE(controller.Animation().Paused());
  // This update reports the press and returns before the line that lifts the pause; the one after
  // it returns null and resumes the animation.
  EXPECT_EQ(Call(kStepViewUpdate, "Copying"), window);
  EXPECT_TRUE(controller.Animation().Paused()) << "the animation stays paused";
  EXPECT_EQ(Call(kStepViewUpdate, "Copying"), nullptr);
  EXPECT_FALSE(controller.Animation().Paused());
}

TEST_F(StepViewController, TextsOnceTitleUntilFound) {
  host::HostRecord noTitle(std::vector<host::HostRecord::Variable>{{"%MAINDIR%", "/opt"}});
  Call(kStepViewCreate);
  controller.Update(kStepViewUpdate, 4, noTitle.Get(), "a", 0);
  // A second update with the same table shows that the version and texts are not fetched again,
  // although the title lookup is.
  controller.Update(kStepViewUpdate, 4, noTitle.Get(), "b", 0);
  EXPECT_EQ(port.title, "") << "no APPTITLE: no title";
  EXPECT_EQ(versionReads, 1);
  EXPECT_EQ(port.Count("text 1011 Installing QBX Altair, QBX Rigel, and QBX Sirius Series Driver "
                       "Version 5.55\n"),
            1);
  EXPECT_EQ(port.Count("text 2 Cancel"), 1);
  EXPECT_EQ(port.Count("text 1009 Current file"), 1);

  Call(kStepViewUpdate, "c");  // this record has APPTITLE: the lookup is retried
  EXPECT_EQ(port.title, "QBX Adapter Software");
  // Changes the title behind the controller's back; the next update sees that it differs from the
  // saved one and restores it.
  port.title = "changed";
  Call(kStepViewUpdate, "d");
  EXPECT_EQ(port.title, "QBX Adapter Software") << "the saved title comes back";

  port.minimised = true;
  // The null status is enough, since the window is already visible and the title is set before the
  // status is looked at.
  Call(kStepViewUpdate, nullptr, 505);
  EXPECT_EQ(port.title, "50% QBX Adapter Software");
  // Once restored, the title no longer equals the saved one because of the percent prefix, so the
  // plain title is set again.
  port.minimised = false;
  Call(kStepViewUpdate, nullptr, 505);
  EXPECT_EQ(port.title, "QBX Adapter Software");
  EXPECT_EQ(versionReads, 1);
  EXPECT_EQ(port.Count("text 2 Cancel"), 1);
}

// The title lookup sits under the text table check, so without a table neither title nor version
// is fetched, yet the window still shows.
TEST_F(StepViewController, NoTextTableNoTextsNoTitle) {
  record.SetTexts(false);
  Call(kStepViewCreate);
  Call(kStepViewUpdate, "a");
  EXPECT_EQ(versionReads, 0);
  EXPECT_EQ(port.title, "");
  EXPECT_EQ(port.Count("show"), 1);
}

TEST_F(StepViewController, PictureCheckedAtEachUpdate) {
  Call(kStepViewCreate);
  record.SetPicture(host::MakePictureRecord(16, 16, 4), 0x00FF0000);
  Call(kStepViewUpdate, "a");
  EXPECT_TRUE(port.hasPicture);
  auto bad = host::MakePictureRecord(16, 16, 4);
  // Byte 42 is the colour count: 10 bytes of head plus offset 32 in the info header. 0x012C is
  // 300, above the 16 that 4 bits allow, so CheckPicture returns nullopt.
  bad[42] = 0x2C;  // 300 colours
  bad[43] = 0x01;
  record.SetPicture(bad, 0);
  // The same window gets the bad record, which shows that a refused picture replaces the earlier
  // one instead of leaving it in place.
  Call(kStepViewUpdate, "a");
  EXPECT_FALSE(port.hasPicture);
}

}  // namespace
}  // namespace qbx::stepview
