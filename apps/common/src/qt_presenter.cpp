/*
 * Shows the platform's message boxes with Qt and returns the platform's answer codes. On the GUI
 * thread Show runs the box directly; from another thread it queues the box there and sleeps until
 * a PendingAnswer is filled. ShowOnGuiThread turns the request's type bits into buttons, icon,
 * default button and window flags, runs the box and maps the clicked button back to its code.
 * InstallQtPresenter registers a presenter with the platform layer.
 */
#include "qbx/apps/qt_presenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "qbx/platform/clock.h"

namespace qbx::apps {

namespace {

struct ButtonSpec {
  QMessageBox::StandardButton button;
  int answer;
};

// The order counts: the default-button bits select by position in this list. An unknown type gets
// OK alone.
std::vector<ButtonSpec> ButtonsFor(unsigned type) {
  switch (type & plat::kMbTypeMask) {
    case plat::kMbOkCancel:
      return {{QMessageBox::Ok, plat::kIdOk}, {QMessageBox::Cancel, plat::kIdCancel}};
    case plat::kMbAbortRetryIgnore:
      return {{QMessageBox::Abort, plat::kIdAbort},
              {QMessageBox::Retry, plat::kIdRetry},
              {QMessageBox::Ignore, plat::kIdIgnore}};
    case plat::kMbYesNoCancel:
      return {{QMessageBox::Yes, plat::kIdYes},
              {QMessageBox::No, plat::kIdNo},
              {QMessageBox::Cancel, plat::kIdCancel}};
    case plat::kMbYesNo:
      return {{QMessageBox::Yes, plat::kIdYes}, {QMessageBox::No, plat::kIdNo}};
    case plat::kMbRetryCancel:
      return {{QMessageBox::Retry, plat::kIdRetry}, {QMessageBox::Cancel, plat::kIdCancel}};
    default:
      return {{QMessageBox::Ok, plat::kIdOk}};
  }
}

QMessageBox::Icon IconFor(unsigned type) {
  switch (type & plat::kMbIconMask) {
    case plat::kMbIconError:
      return QMessageBox::Critical;
    case plat::kMbIconQuestion:
      return QMessageBox::Question;
    case plat::kMbIconWarning:
      return QMessageBox::Warning;
    case plat::kMbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// One box's answer, handed from the GUI thread to the thread that raised it.
// Whatever happens to the queued call (the application quits before it runs),
// the waiting thread is answered: the call's destructor answers "unavailable".
struct PendingAnswer {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<int> answer;

  void Set(int value) {
    {
      std::lock_guard<std::mutex> lk(mutex);
      // The first answer stays. AnswerGuard's destructor calls Set after a normal answer too and
      // must not overwrite it.
      if (answer) return;
      answer = value;
    }
    cv.notify_all();
  }
  int Wait() {
    std::unique_lock<std::mutex> lk(mutex);
    // The predicate covers an answer set before the wait began, as well as spurious wake-ups.
    // There is no deadline, so only Set ends this wait.
    cv.wait(lk, [&] { return answer.has_value(); });
    return *answer;
  }
};

// Not copyable, because the destructor of a copy would answer while the box is still pending.
class AnswerGuard {
 public:
  explicit AnswerGuard(std::shared_ptr<PendingAnswer> pending) : pending_(std::move(pending)) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { pending_->Set(plat::kMessageBoxUnavailable); }
  void Set(int value) const { pending_->Set(value); }

 private:
  std::shared_ptr<PendingAnswer> pending_;
};

}  // namespace

void QtMessageBoxPresenter::SetParentWindow(QWidget* parent) {
  parent_ = parent;
}

int QtMessageBoxPresenter::Show(const plat::MessageBoxRequest& request) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QCoreApplication::closingDown()) return plat::kMessageBoxUnavailable;
  // The GUI thread must not queue and wait: it would sleep on a call that only it can run.
  if (QThread::currentThread() == app->thread()) return ShowOnGuiThread(request);

  auto pending = std::make_shared<PendingAnswer>();
  // Shared by every copy of the queued call; the last copy to go answers.
  auto guard = std::make_shared<AnswerGuard>(pending);
  // The guard is moved into the call, so this thread keeps no reference. If it kept one, a call
  // dropped by Qt would not destroy the guard, and Wait below would never return.
  const bool queued = QMetaObject::invokeMethod(
      app, [this, request, guard = std::move(guard)] { guard->Set(ShowOnGuiThread(request)); },
      Qt::QueuedConnection);
  if (!queued) return plat::kMessageBoxUnavailable;
  return pending->Wait();
}

int QtMessageBoxPresenter::ShowOnGuiThread(const plat::MessageBoxRequest& request) {
  const std::vector<ButtonSpec> specs = ButtonsFor(request.type);
  QMessageBox box(IconFor(request.type), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text), QMessageBox::NoButton, parent_.data());
  // The box owns the buttons; these pointers are valid only while it exists.
  std::vector<std::pair<QPushButton*, int>> buttons;
  for (const ButtonSpec& spec : specs)
    buttons.emplace_back(box.addButton(spec.button), spec.answer);

  std::size_t defaultIndex = 0;
  if ((request.type & plat::kMbDefMask) == plat::kMbDefButton2) defaultIndex = 1;
  if ((request.type & plat::kMbDefMask) == plat::kMbDefButton3) defaultIndex = 2;
  // A request for the third button on a two-button box gives index 2, which is out of range, and
  // the choice is left to Qt.
  if (defaultIndex < buttons.size()) {
    box.setDefaultButton(buttons[defaultIndex].first);
  }
  // Escape answers as the close box of the system's boxes does: Cancel where
  // there is one, OK on a box with OK alone; otherwise Escape does nothing.
  for (const auto& [button, answer] : buttons) {
    if (answer == plat::kIdCancel || (buttons.size() == 1 && answer == plat::kIdOk)) {
      box.setEscapeButton(button);
    }
  }
  if (request.type & (plat::kMbTopmost | plat::kMbSystemModal)) {
    // Set before the box is shown, since changing window flags hides a visible widget.
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  // With a parent only its window is blocked, without one the whole application.
  box.setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);

  // The time-out runs on the platform clock, checked on a short GUI timer.
  bool timedOut = false;
  QTimer ticker;
  if (request.timeoutMs) {
    const plat::Millis deadline = plat::Now() + static_cast<plat::Millis>(*request.timeoutMs);
    QObject::connect(&ticker, &QTimer::timeout, &box, [&] {
      // The check runs every 20 ms, so a box may stay a little past its deadline: one raised at
      // 5000 with a time-out of 1000 closes at the first tick at or after 6000.
      if (plat::Now() >= deadline) {
        timedOut = true;
        box.done(0);
      }
    });
    ticker.start(20);
  }
  if (request.type & plat::kMbSetForeground) {
    box.raise();
    box.activateWindow();
  }
  box.exec();
  ticker.stop();
  // Must come before the button lookup: done(0) clicks no button, so a time-out would otherwise be
  // returned as unavailable.
  if (timedOut) return plat::kIdTimeout;
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, answer] : buttons) {
    if (button == clicked) return answer;
  }
  // Reached when the box ended without a click on one of its buttons.
  return plat::kMessageBoxUnavailable;
}

std::shared_ptr<QtMessageBoxPresenter> InstallQtPresenter(QWidget* parent) {
  auto presenter = std::make_shared<QtMessageBoxPresenter>();
  // The parent is set before registration, so the first box raised through the platform already
  // has it.
  presenter->SetParentWindow(parent);
  plat::SetMessageBoxPresenter(presenter);
  return presenter;
}

}  // namespace qbx::apps
