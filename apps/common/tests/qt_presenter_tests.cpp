#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "qbx/apps/gui_wait.h"
#include "qbx/apps/qt_presenter.h"
#include "qbx/platform/message_box.h"

namespace qbx::apps {
namespace {

struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QStringList buttons;
  QString defaultButton;
  bool onGuiThread = false;
};

// Runs the GUI thread's loop until done() holds; each modal box that appears is
// recorded and answered by clicking the button with the given text.
template <typename Done>
SeenBox AnswerBoxes(const QString& click, Done done) {
  SeenBox seen;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || !box->isVisible()) return;
    seen.caption = box->windowTitle();
    seen.text = box->text();
    seen.icon = box->icon();
    seen.onGuiThread =
        QThread::currentThread() == qApp->thread() && box->thread() == qApp->thread();
    for (QAbstractButton* b : box->buttons()) {
      seen.buttons << b->text().remove('&');
      if (box->defaultButton() == b) seen.defaultButton = b->text().remove('&');
    }
    if (click.isEmpty()) return;  // leave it to its time-out
    for (QAbstractButton* b : box->buttons()) {
      if (b->text().remove('&') == click) {
        b->click();
        return;
      }
    }
  });
  poll.start(10);
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return seen;
}

TEST(QtPresenter, ABoxRaisedOnAWorkerAppearsOnTheGuiThreadAndAnswers) {
  auto presenter = InstallQtPresenter();
  std::atomic<int> answer{-1};
  std::thread worker([&] {
    answer = plat::MessageBox("Update the firmware?", "VH Diagnostics",
                              plat::kMbYesNo | plat::kMbIconQuestion | plat::kMbDefButton2);
  });
  const SeenBox seen = AnswerBoxes("Yes", [&] { return answer.load() != -1; });
  worker.join();
  plat::SetMessageBoxPresenter(nullptr);
  EXPECT_EQ(answer.load(), plat::kIdYes);
  EXPECT_TRUE(seen.onGuiThread);
  EXPECT_EQ(seen.caption, "VH Diagnostics");
  EXPECT_EQ(seen.text, "Update the firmware?");
  EXPECT_EQ(seen.icon, QMessageBox::Question);
  EXPECT_EQ(seen.buttons.size(), 2);
  EXPECT_EQ(seen.defaultButton, "No");
}

TEST(QtPresenter, ButtonsAndAnswersFollowTheTypeBits) {
  auto presenter = InstallQtPresenter();
  struct Case {
    unsigned type;
    const char* click;
    int answer;
    int buttons;
  };
  const Case cases[] = {
      {plat::kMbOk, "OK", plat::kIdOk, 1},
      {plat::kMbOkCancel, "Cancel", plat::kIdCancel, 2},
      {plat::kMbAbortRetryIgnore, "Ignore", plat::kIdIgnore, 3},
      {plat::kMbYesNoCancel, "No", plat::kIdNo, 3},
      {plat::kMbRetryCancel, "Retry", plat::kIdRetry, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::atomic<int> answer{-1};
    std::thread worker([&] { answer = plat::MessageBox("text", "caption", c.type); });
    const SeenBox seen = AnswerBoxes(c.click, [&] { return answer.load() != -1; });
    worker.join();
    EXPECT_EQ(answer.load(), c.answer);
    EXPECT_EQ(seen.buttons.size(), c.buttons);
  }
  plat::SetMessageBoxPresenter(nullptr);
}

TEST(QtPresenter, ABoxWithATimeOutAnswersTimeout) {
  auto presenter = InstallQtPresenter();
  // On a worker, as the driver's firmware offer raises it during a connect.
  std::atomic<int> answer{-1};
  std::thread worker([&] {
    answer =
        plat::MessageBoxTimeout("A newer firmware is available.", "caption", plat::kMbYesNo, 200);
  });
  const SeenBox seen = AnswerBoxes("", [&] { return answer.load() != -1; });
  worker.join();
  EXPECT_EQ(answer.load(), plat::kIdTimeout);
  EXPECT_EQ(seen.text, "A newer firmware is available.");

  // On the GUI thread itself the box runs directly.
  EXPECT_EQ(plat::MessageBoxTimeout("again", "caption", plat::kMbOk, 100), plat::kIdTimeout);
  plat::SetMessageBoxPresenter(nullptr);
}

// While the GUI thread waits for other threads it cannot show their boxes: a
// box with a time-out answers at its deadline, one without answers
// "unavailable", and neither appears afterwards.
TEST(QtPresenter, BoxesFromWorkersWhileTheGuiThreadWaits) {
  auto presenter = InstallQtPresenter();
  std::atomic<int> timed{-1};
  std::thread first(
      [&] { timed = plat::MessageBoxTimeout("firmware?", "caption", plat::kMbYesNo, 100); });
  first.join();  // the GUI thread does not run its loop meanwhile
  EXPECT_EQ(timed.load(), plat::kIdTimeout);

  std::atomic<int> plain{-1};
  {
    GuiBlockedScope blocked;
    std::thread second([&] { plain = plat::MessageBox("sure?", "caption", plat::kMbYesNo); });
    second.join();
  }
  EXPECT_EQ(plain.load(), plat::kMessageBoxUnavailable);

  bool shown = false;
  QTimer::singleShot(0, [&] { shown = QApplication::activeModalWidget() != nullptr; });
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(shown);
  plat::SetMessageBoxPresenter(nullptr);
}

}  // namespace
}  // namespace qbx::apps
