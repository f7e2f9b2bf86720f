/*
 * Creates the library's shared state on first use and exposes its gate.
 */
#include "library_state.h"

namespace qbx::rp1210 {

LibraryState& Library() {
  static LibraryState& state = *new LibraryState;
  return state;
}

RankedSharedMutex& SelectorGate() {
  return Library().gate;
}

}  // namespace qbx::rp1210
