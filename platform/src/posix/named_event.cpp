#include "qbx/platform/named_event.h"

#include <map>
#include <mutex>
#include <string_view>

namespace qbx::plat {

namespace {

// Names to events, held weakly: the holders own the events, the table only
// finds them.
struct EventTable {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<Event>> events;
};

EventTable& Table() {
  // Never destroyed, so an event dropped by a static destructor finds it alive.
  static EventTable& table = *new EventTable;
  return table;
}

std::string Key(const std::string& name) {
  constexpr std::string_view kLocal = "Local\\";
  if (std::string_view(name).substr(0, kLocal.size()) == kLocal) return name.substr(kLocal.size());
  return name;
}

// Forgets names whose last holder is gone; the table stays as small as the set
// of live events.
void Prune(EventTable& t) {
  for (auto it = t.events.begin(); it != t.events.end();) {
    it = it->second.expired() ? t.events.erase(it) : std::next(it);
  }
}

}  // namespace

std::shared_ptr<Event> CreateNamedEvent(const std::string& name, EventReset reset,
                                        bool initiallySet, bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (name.empty()) return std::make_shared<Event>(reset, initiallySet);

  EventTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  Prune(t);
  const std::string key = Key(name);
  if (auto it = t.events.find(key); it != t.events.end()) {
    if (auto existing = it->second.lock()) {
      if (alreadyExisted != nullptr) *alreadyExisted = true;
      return existing;
    }
  }
  auto event = std::make_shared<Event>(reset, initiallySet);
  t.events[key] = event;
  return event;
}

std::shared_ptr<Event> OpenNamedEvent(const std::string& name) {
  if (name.empty()) return nullptr;
  EventTable& t = Table();
  std::lock_guard<std::mutex> lk(t.mutex);
  Prune(t);
  auto it = t.events.find(Key(name));
  return it == t.events.end() ? nullptr : it->second.lock();
}

}  // namespace qbx::plat
