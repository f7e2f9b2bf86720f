#include "qbx/apps/status_log_view.h"

#include <QScrollBar>
#include <QTextCursor>

namespace qbx::apps {

StatusLogView::StatusLogView(std::shared_ptr<StatusLog> log, QWidget* parent, int refreshMs)
    : QPlainTextEdit(parent), log_(std::move(log)) {
  setReadOnly(true);
  // Lines wrap at the window's width: the window scrolls only vertically.
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(&timer_, &QTimer::timeout, this, &StatusLogView::Refresh);
  timer_.start(refreshMs);
  Refresh();
}

void StatusLogView::Refresh() {
  if (log_->Version() == shown_) return;
  const StatusLog::View view = log_->Snapshot();
  QString text = QString::fromStdString(view.text);
  // The window shows the last line break as an empty last line, as the system's
  // edit control does.
  setPlainText(text);
  moveCursor(QTextCursor::End);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  shown_ = view.version;
}

}  // namespace qbx::apps
