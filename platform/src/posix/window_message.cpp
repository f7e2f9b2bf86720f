#include "qbx/platform/window_message.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace qbx::plat {

namespace {

struct MessageNames {
  std::mutex mutex;
  std::unordered_map<std::string, unsigned> ids;
  unsigned next = kFirstRegisteredMessage;
};

struct Registration {
  WindowMessageHandler handler;
  // Threads now inside the handler (one entry per call in progress).
  std::vector<std::thread::id> callers;
};

struct Windows {
  std::mutex mutex;
  std::condition_variable callEnded;
  std::map<WindowHandle, std::shared_ptr<Registration>> handlers;
};

// Both tables are never destroyed: posts may still come from threads that
// outlive static destruction.
MessageNames& Names() {
  static MessageNames& names = *new MessageNames;
  return names;
}

Windows& Table() {
  static Windows& windows = *new Windows;
  return windows;
}

std::string Folded(const std::string& name) {
  std::string s = name;
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

}  // namespace

unsigned RegisterWindowMessage(const std::string& name) {
  if (name.empty()) return 0;
  MessageNames& n = Names();
  std::lock_guard<std::mutex> lk(n.mutex);
  const std::string key = Folded(name);
  if (auto it = n.ids.find(key); it != n.ids.end()) return it->second;
  if (n.next > kLastRegisteredMessage) return 0;
  const unsigned id = n.next++;
  n.ids.emplace(key, id);
  return id;
}

bool RegisterWindowHandler(WindowHandle window, WindowMessageHandler handler) {
  if (window == 0 || !handler) return false;
  Windows& w = Table();
  std::lock_guard<std::mutex> lk(w.mutex);
  auto reg = std::make_shared<Registration>();
  reg->handler = std::move(handler);
  return w.handlers.emplace(window, std::move(reg)).second;
}

void UnregisterWindowHandler(WindowHandle window) {
  Windows& w = Table();
  std::unique_lock<std::mutex> lk(w.mutex);
  auto it = w.handlers.find(window);
  if (it == w.handlers.end()) return;
  std::shared_ptr<Registration> reg = std::move(it->second);
  w.handlers.erase(it);
  // Wait out the calls on other threads; a call on this thread is the one that
  // is unregistering from inside the handler and ends after we return.
  const auto self = std::this_thread::get_id();
  w.callEnded.wait(lk, [&] {
    return std::all_of(reg->callers.begin(), reg->callers.end(),
                       [&](std::thread::id t) { return t == self; });
  });
  // The handler (and what it captured) goes with the last reference: here, or
  // when the call in progress on this thread ends.
  lk.unlock();
}

bool PostMessage(WindowHandle window, unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  Windows& w = Table();
  const auto self = std::this_thread::get_id();
  std::shared_ptr<Registration> reg;
  {
    std::lock_guard<std::mutex> lk(w.mutex);
    auto it = w.handlers.find(window);
    if (it == w.handlers.end()) return false;
    reg = it->second;
    reg->callers.push_back(self);
  }
  try {
    reg->handler(msg, wParam, lParam);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window message 0x%X to window %#llx: handler failed: %s\n", msg,
                 static_cast<unsigned long long>(window), e.what());
  } catch (...) {
    std::fprintf(stderr, "window message 0x%X to window %#llx: handler failed\n", msg,
                 static_cast<unsigned long long>(window));
  }
  {
    std::lock_guard<std::mutex> lk(w.mutex);
    reg->callers.erase(std::find(reg->callers.begin(), reg->callers.end(), self));
  }
  w.callEnded.notify_all();
  return true;
}

}  // namespace qbx::plat
