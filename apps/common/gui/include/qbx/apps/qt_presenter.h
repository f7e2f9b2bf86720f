#pragma once
// The programs' message-box presenter: QMessageBox with the buttons, icon,
// default button and caption of the request, and its time-out honoured
// (answers kIdTimeout). On the GUI thread it runs directly; from any other
// thread it hands the request to the GUI thread and waits for the answer. The
// GUI thread itself never waits for a worker that may be inside a box; where it
// must wait (joining workers) it says so with a GuiBlockedScope, and boxes from
// other threads are answered "unavailable" meanwhile. A box with a time-out
// answers kIdTimeout at its deadline even if the GUI thread never showed it.
#include <QPointer>
#include <QWidget>
#include <memory>

#include "qbx/platform/clock.h"
#include "qbx/platform/message_box.h"

namespace qbx::apps {

class QtMessageBoxPresenter : public plat::MessageBoxPresenter {
 public:
  int Show(const plat::MessageBoxRequest& request) override;
  // The window the boxes belong to (none: application-modal without a parent).
  void SetParentWindow(QWidget* parent);

 private:
  int ShowOnGuiThread(const plat::MessageBoxRequest& request, plat::Millis deadline);
  QPointer<QWidget> parent_;
};

// Makes a presenter and installs it with plat::SetMessageBoxPresenter. Call it
// after constructing the QApplication and before anything may raise a box.
std::shared_ptr<QtMessageBoxPresenter> InstallQtPresenter(QWidget* parent = nullptr);

}  // namespace qbx::apps
