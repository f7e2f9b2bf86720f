/*
 * Hands out process-wide counters by name, made at 0 on first request; the mutex guards the map,
 * not the counting.
 */
#include "qbx/platform/counters.h"

#include <map>
#include <memory>
#include <mutex>

namespace qbx::plat {

namespace {

struct Registry {
  std::mutex m;
  std::map<std::string, std::unique_ptr<std::atomic<std::uint64_t>>, std::less<>> counters;
};

// Never destroyed: libraries may count while the process ends.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

}  // namespace

std::atomic<std::uint64_t>& ProcessCounter(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lk(r.m);
  auto& slot = r.counters[name];
  if (!slot) slot = std::make_unique<std::atomic<std::uint64_t>>(0);
  // Stays valid after the lock is released, since entries are never erased.
  return *slot;
}

std::uint64_t ReadProcessCounter(const std::string& name) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lk(r.m);
  // Uses find, not [], so reading an unknown name gives 0 without adding it.
  auto it = r.counters.find(name);
  return it == r.counters.end() ? 0 : it->second->load(std::memory_order_relaxed);
}

}  // namespace qbx::plat
