// The exports of StepView32a: one progress window at a time, driven by the
// controller; the Qt window stands behind its port.
#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QThread>
#include <clocale>
#include <memory>
#include <string>

#include "progress_window.h"
#include "qbx/platform/paths.h"
#include "qbx/stepview/progress_controller.h"
#include "qbx/stepview/stepview.h"

namespace qbx::stepview {
namespace {

class QtWindowPort final : public WindowPort {
 public:
  void Bind(ProgressController* controller) { controller_ = controller; }

  ~QtWindowPort() override {
    // At exit, after the host's QApplication has gone, a widget is no longer
    // destroyed: the process ends anyway.
    if (window_ && QCoreApplication::instance() != nullptr) delete window_.data();
  }

  void* Create(const InstallerHostRecord& host) override {
    owner_ = host.owner;
    auto* window =
        new ProgressWindow((host.flags & kStepViewOwned) != 0, host.owner, host.iconSource,
                           controller_->Animation(), [this] { controller_->OnButton(); });
    window_ = window;
    return static_cast<QWidget*>(window);
  }

  void Destroy() override {
    if (owner_) owner_->setEnabled(true);
    delete window_.data();
    window_.clear();
    owner_.clear();
  }

  void SetPicture(const std::optional<Picture>& picture, std::uint32_t frameColour) override {
    if (window_) window_->SetPicture(picture, frameColour);
  }
  void SetControlText(int control, const std::string& text) override {
    if (window_) window_->SetControlText(control, QString::fromStdString(text));
  }
  std::string Title() const override {
    return window_ ? window_->windowTitle().toStdString() : std::string();
  }
  void SetTitle(const std::string& title) override {
    if (window_) window_->setWindowTitle(QString::fromStdString(title));
  }
  bool IsMinimised() const override { return window_ && window_->isMinimized(); }
  void SetProgress(int progress) override {
    if (window_) window_->SetAllBar(progress);
  }
  void StartAnimation() override {
    if (window_) window_->StartAnimation();
  }

  void Place(int positionCode) override {
    if (!window_) return;
    // The owner's client size; without an owner, the screen's.
    QSize client;
    if (owner_) {
      client = owner_->size();
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
      client = screen->geometry().size();
    }
    const Point at = Placement(positionCode, {client.width(), client.height()},
                               {window_->width(), window_->height()});
    window_->move(at.x, at.y);
  }

  void Show() override {
    if (!window_) return;
    if (owner_) owner_->setEnabled(false);
    window_->setEnabled(true);
    window_->show();
  }

  void Hide() override {
    if (!window_) return;
    if (owner_) owner_->setEnabled(true);
    window_->setEnabled(false);
    window_->hide();
  }

  void SetStatus(const std::string& status) override {
    if (window_) window_->SetStatus(QString::fromStdString(status));
  }

  ProgressWindow* Window() const { return window_.data(); }

 private:
  ProgressController* controller_ = nullptr;
  QPointer<ProgressWindow> window_;
  QPointer<QWidget> owner_;
};

struct PlugIn {
  QtWindowPort port;
  ProgressController controller{port, [] { return ReadDriverVersion(plat::CurrentFolder()); }};
  PlugIn() { port.Bind(&controller); }
};

PlugIn& State() {
  static PlugIn plugIn;
  return plugIn;
}

// A host without Qt of its own gets a QApplication on its calling thread, kept
// for the library's life (the library is never unloaded).
bool EnsureApplication() {
  if (QCoreApplication::instance() != nullptr) {
    return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
  }
  static int argc = 1;
  static char name[] = "StepView32a";
  static char* argv[] = {name, nullptr};
  // Qt adopts the environment's locale; the host keeps the one it had.
  const char* current = std::setlocale(LC_ALL, nullptr);
  const std::string hostLocale = current != nullptr ? current : "C";
  static QApplication* application = new QApplication(argc, argv);
  std::setlocale(LC_ALL, hostLocale.c_str());
  return application != nullptr;
}

// Widgets live on the thread of the QApplication only.
bool OnGuiThread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace
}  // namespace qbx::stepview

extern "C" void* Update(std::int32_t action, std::int32_t position, const InstallerHostRecord* host,
                        const char* status, std::int32_t progress, std::int32_t /*unused*/) {
  using namespace qbx::stepview;
  try {
    if (action == kStepViewCreate && !EnsureApplication()) return nullptr;
    if (!OnGuiThread()) return nullptr;
    PlugIn& plugIn = State();
    // An owner that was deleted took its owned window with it: forget that window.
    if (plugIn.controller.Window() != nullptr && plugIn.port.Window() == nullptr) {
      plugIn.controller.Update(kStepViewDestroy, 0, nullptr, nullptr, 0);
    }
    void* result = plugIn.controller.Update(action, position, host, status, progress);
    QCoreApplication::processEvents();
    return result;
  } catch (...) {
    return nullptr;
  }
}

extern "C" std::intptr_t ProgressDlg(void* window, std::uint32_t message, std::uintptr_t /*wParam*/,
                                     std::intptr_t /*lParam*/) {
  using namespace qbx::stepview;
  try {
    if (window == nullptr || !OnGuiThread()) return 0;
    ProgressWindow* current = State().port.Window();
    if (current == nullptr || window != static_cast<void*>(static_cast<QWidget*>(current)))
      return 0;
    switch (message) {
      case kStepViewCommand:
        current->Command();
        return 1;
      case kStepViewPaint:
        current->repaint();
        return 1;
      case kStepViewInitDialog:
        return 1;
      default:
        return 0;
    }
  } catch (...) {
    return 0;
  }
}
