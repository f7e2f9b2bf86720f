#pragma once
// Process-local named events ("Shutdown"): every library of a process that opens
// a name gets the same event, like a kernel object. The event is made on the
// first open and lives while anyone holds it; once the last holder lets go, the
// name is free and the next Create makes a fresh event.
#include <memory>
#include <string>

#include "qbx/platform/sync.h"

namespace qbx::plat {

// The event of that name, made with reset and initiallySet when nobody holds one.
// An existing event is returned as it is (its reset kind and state unchanged),
// and *alreadyExisted (when given) says which case it was. Names are
// case-sensitive; "Local\NAME" is the same as "NAME". An empty name gives a
// new unnamed event every time.
std::shared_ptr<Event> CreateNamedEvent(const std::string& name, EventReset reset,
                                        bool initiallySet, bool* alreadyExisted = nullptr);

// The event of that name while someone holds it, else null.
std::shared_ptr<Event> OpenNamedEvent(const std::string& name);

}  // namespace qbx::plat
