#pragma once
// Boxes raised on other threads are shown by the GUI thread, so they cannot be
// answered while the GUI thread itself waits for other threads (a worker join).
// The GUI thread marks such waits with a GuiBlockedScope; a box handed over
// from another thread during one is answered "unavailable" at once (never
// consent), and one already waiting is released. No Qt here.
#include <optional>

#include "qbx/platform/clock.h"

namespace qbx::apps {

class GuiBlockedScope {
 public:
  GuiBlockedScope();
  ~GuiBlockedScope();
  GuiBlockedScope(const GuiBlockedScope&) = delete;
  GuiBlockedScope& operator=(const GuiBlockedScope&) = delete;
};

bool GuiBlocked();

// One answer handed from the GUI thread to the thread that raised the box.
class CrossThreadAnswer {
 public:
  void Set(int answer);
  // The answer; ifBlocked when the GUI thread is (or becomes) blocked first;
  // onTimeout once the deadline (platform clock; kForever: none) passes.
  int Wait(plat::Millis deadline, int onTimeout, int ifBlocked);
  // Whether an answer is in (nobody waits for a second one).
  bool Answered() const;

 private:
  std::optional<int> answer_;
};

}  // namespace qbx::apps
