#pragma once
// Window messages registered by name, and posting to a client's window. A client
// library is given a window value and a message id by its host program and
// posts notifications to it; here the host registers a handler for its window
// value and a post calls that handler.
#include <cstdint>
#include <functional>
#include <string>

namespace qbx::plat {

// The value a client passes as its window. 0 is never a window.
using WindowHandle = std::uintptr_t;

using WindowMessageHandler =
    std::function<void(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam)>;

inline constexpr unsigned kFirstRegisteredMessage = 0xC000;
inline constexpr unsigned kLastRegisteredMessage = 0xFFFF;

// The id of a message name for this process: the same id for the same name
// whatever its case, from kFirstRegisteredMessage to kLastRegisteredMessage.
// 0 for an empty name or once every id is taken.
unsigned RegisterWindowMessage(const std::string& name);

// Routes posts for window to handler. False when window is 0, the handler is
// empty, or the window already has a handler (one owner per window value).
//
// Delivery: PostMessage calls the handler on the posting thread, so the
// handler must be quick and must not block; it may run on several posting
// threads at once. A GUI program queues the message to its GUI thread there.
// The handler may post, and may unregister its own window.
bool RegisterWindowHandler(WindowHandle window, WindowMessageHandler handler);

// Stops routing posts to window. When it returns, no call into the handler is
// running or will start, except a call on this very thread that unregisters
// from inside the handler.
void UnregisterWindowHandler(WindowHandle window);

// Delivers the message to the window's handler. False when no handler is
// registered for window (Windows refuses a post to an invalid window too).
// An exception from the handler is reported on stderr and does not reach the
// poster: a post never runs the receiver's code in the sender there.
bool PostMessage(WindowHandle window, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace qbx::plat
