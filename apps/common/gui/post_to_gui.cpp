/*
 * Queues a callable to a QObject's thread, turning away a null context or an empty function first.
 */
#include "qbx/apps/post_to_gui.h"

#include <QMetaObject>
#include <utility>

namespace qbx::apps {

bool PostToGui(QObject* context, std::function<void()> call) {
  if (context == nullptr || !call) return false;
  return QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
}

}  // namespace qbx::apps
