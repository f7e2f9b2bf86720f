#pragma once
// The one way logic on another thread reaches a window: the call is queued to
// the thread of `context` (the GUI thread for a widget) and runs from its event
// loop; the caller goes on at once and never waits for it. A call still queued
// when `context` is deleted is dropped. False when it could not be queued (no
// event loop to run it).
#include <QObject>
#include <functional>

namespace qbx::apps {

bool PostToGui(QObject* context, std::function<void()> call);

}  // namespace qbx::apps
