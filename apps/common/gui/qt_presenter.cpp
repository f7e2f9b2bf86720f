/*
 * Shows a message-box request as a QMessageBox and returns the id of the button clicked. Show
 * fixes the deadline on entry, then runs the box directly on the application's thread, or queues
 * it there and blocks the calling thread on a shared CrossThreadAnswer. The queued call carries an
 * AnswerGuard, so the waiting thread is answered even if the call is dropped. ShowOnGuiThread
 * turns the request's type bits into buttons, icon, default button and modality, then runs the box
 * in a nested event loop.
 */
#include "qbx/apps/qt_presenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <optional>
#include <utility>
#include <vector>

#include "qbx/apps/gui_wait.h"
#include "qbx/apps/post_to_gui.h"
#include "qbx/platform/clock.h"

namespace qbx::apps {

namespace {

// Pairs a Qt button with the id the caller gets when it is clicked.
struct ButtonChoice {
  QMessageBox::StandardButton button;
  int answer;
};

// The order in each list matters: the default-button bits pick by position in it. A type without a
// case of its own gets OK alone.
std::vector<ButtonChoice> ButtonsFor(unsigned type) {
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

// Whatever happens to the queued call (the application quits before it runs),
// the waiting thread is answered: the last copy of the call answers
// "unavailable" when it goes.
class AnswerGuard {
 public:
  explicit AnswerGuard(std::shared_ptr<CrossThreadAnswer> answer) : answer_(std::move(answer)) {}
  AnswerGuard(const AnswerGuard&) = delete;
  AnswerGuard& operator=(const AnswerGuard&) = delete;
  ~AnswerGuard() { answer_->Set(plat::kMessageBoxUnavailable); }
  void Set(int value) const { answer_->Set(value); }
  bool Answered() const { return answer_->Answered(); }

 private:
  std::shared_ptr<CrossThreadAnswer> answer_;
};

}  // namespace

void QtMessageBoxPresenter::SetParentWindow(QWidget* parent) {
  parent_ = parent;
}

int QtMessageBoxPresenter::Show(const plat::MessageBoxRequest& request) {
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr || QCoreApplication::closingDown()) return plat::kMessageBoxUnavailable;
  // Fixed before any hand-over, so time spent waiting in the GUI thread's queue counts against the
  // time-out.
  const plat::Millis deadline = request.timeoutMs
                                    ? plat::Now() + static_cast<plat::Millis>(*request.timeoutMs)
                                    : plat::kForever;
  if (QThread::currentThread() == app->thread()) return ShowOnGuiThread(request, deadline);
  // The GUI thread waits for other threads: it cannot show the box now.
  if (GuiBlocked()) return plat::kMessageBoxUnavailable;

  auto answer = std::make_shared<CrossThreadAnswer>();
  // Shared because std::function needs a copyable callable, while the guard must be destroyed just
  // once, with the last copy.
  auto guard = std::make_shared<AnswerGuard>(answer);
  // The guard is moved in so that this thread keeps no reference to it; otherwise a dropped call
  // would not destroy it while the wait below goes on. The request is captured by value because a
  // caller that timed out may have returned before the call runs.
  const bool queued = PostToGui(app, [this, request, deadline, guard = std::move(guard)] {
    if (!guard->Answered()) guard->Set(ShowOnGuiThread(request, deadline));
  });
  if (!queued) return plat::kMessageBoxUnavailable;
  // A box with a time-out answers kIdTimeout at its deadline even when the GUI
  // thread never got to show it.
  return answer->Wait(deadline, plat::kIdTimeout, plat::kMessageBoxUnavailable);
}

int QtMessageBoxPresenter::ShowOnGuiThread(const plat::MessageBoxRequest& request,
                                           plat::Millis deadline) {
  // A call that sat in the queue past its deadline answers without flashing up a box.
  if (deadline != plat::kForever && plat::Now() >= deadline) return plat::kIdTimeout;
  const std::vector<ButtonChoice> choices = ButtonsFor(request.type);
  QMessageBox box(IconFor(request.type), QString::fromStdString(request.caption),
                  QString::fromStdString(request.text), QMessageBox::NoButton, parent_.data());
  std::vector<std::pair<QPushButton*, int>> buttons;
  for (const ButtonChoice& choice : choices)
    buttons.emplace_back(box.addButton(choice.button), choice.answer);

  std::size_t defaultIndex = 0;
  if ((request.type & plat::kMbDefMask) == plat::kMbDefButton2) defaultIndex = 1;
  if ((request.type & plat::kMbDefMask) == plat::kMbDefButton3) defaultIndex = 2;
  // A default beyond the last button is ignored: button 3 on a yes/no box gives index 2 with two
  // buttons, and the choice is left to Qt.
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
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
  }
  // With a parent, only its window hierarchy is blocked; without one, or once the parent is
  // deleted and the QPointer is null, the whole application's windows are.
  box.setWindowModality(parent_ ? Qt::WindowModal : Qt::ApplicationModal);

  // The time-out runs on the platform clock, checked on a short GUI timer.
  bool timedOut = false;
  QTimer ticker;
  if (deadline != plat::kForever) {
    // The references to locals hold because exec returns before this frame ends.
    QObject::connect(&ticker, &QTimer::timeout, &box, [&] {
      if (plat::Now() >= deadline) {
        // The flag tells a time-out from other ways of closing, since done(0) names no button.
        timedOut = true;
        box.done(0);
      }
    });
    // Checking every 20 ms means the box may stay up slightly past its deadline.
    ticker.start(20);
  }
  if (request.type & plat::kMbSetForeground) {
    box.raise();
    box.activateWindow();
  }
  box.exec();
  ticker.stop();
  if (timedOut) return plat::kIdTimeout;
  QAbstractButton* clicked = box.clickedButton();
  for (const auto& [button, answer] : buttons) {
    if (button == clicked) return answer;
  }
  // Reached when the event loop ended with none of these buttons recorded as clicked.
  return plat::kMessageBoxUnavailable;
}

std::shared_ptr<QtMessageBoxPresenter> InstallQtPresenter(QWidget* parent) {
  auto presenter = std::make_shared<QtMessageBoxPresenter>();
  presenter->SetParentWindow(parent);
  // The parent is set before the presenter is installed, so the first box raised through it
  // already has its window.
  plat::SetMessageBoxPresenter(presenter);
  return presenter;
}

}  // namespace qbx::apps
