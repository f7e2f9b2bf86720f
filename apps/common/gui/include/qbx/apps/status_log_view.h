#pragma once
// The status window: a read-only QPlainTextEdit that shows a StatusLog, kept
// scrolled to its end, refreshed on a GUI-thread timer.
#include <QPlainTextEdit>
#include <QTimer>
#include <memory>

#include "qbx/apps/status_log.h"

namespace qbx::apps {

class StatusLogView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit StatusLogView(std::shared_ptr<StatusLog> log, QWidget* parent = nullptr,
                         int refreshMs = 100);
  StatusLog& Log() { return *log_; }
  // Copies the log into the widget now (the timer does it otherwise).
  void Refresh();

 private:
  std::shared_ptr<StatusLog> log_;
  std::uint64_t shown_ = ~std::uint64_t{0};
  QTimer timer_;
};

}  // namespace qbx::apps
