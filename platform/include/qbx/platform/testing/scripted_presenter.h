#pragma once
// Test support: a message-box presenter that answers from a script and records
// every box it was asked to show, and a scope that installs a presenter.
#include <cstddef>
#include <deque>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "qbx/platform/message_box.h"

namespace qbx::testing {

class ScriptedPresenter : public plat::MessageBoxPresenter {
 public:
  // Answers given in order, one per box; once they run out, whenEmpty.
  explicit ScriptedPresenter(std::initializer_list<int> answers = {},
                             int whenEmpty = plat::kMessageBoxUnavailable)
      : answers_(answers), whenEmpty_(whenEmpty) {}

  void Push(int answer) {
    std::lock_guard<std::mutex> lk(mutex_);
    answers_.push_back(answer);
  }

  int Show(const plat::MessageBoxRequest& request) override {
    std::lock_guard<std::mutex> lk(mutex_);
    requests_.push_back(request);
    if (answers_.empty()) return whenEmpty_;
    const int answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::vector<plat::MessageBoxRequest> Requests() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return requests_;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return requests_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<int> answers_;
  int whenEmpty_;
  std::vector<plat::MessageBoxRequest> requests_;
};

// Installs a presenter for a scope and puts the previous one back after.
class ScopedPresenter {
 public:
  explicit ScopedPresenter(std::shared_ptr<plat::MessageBoxPresenter> presenter)
      : previous_(plat::GetMessageBoxPresenter()) {
    plat::SetMessageBoxPresenter(std::move(presenter));
  }
  ~ScopedPresenter() { plat::SetMessageBoxPresenter(std::move(previous_)); }
  ScopedPresenter(const ScopedPresenter&) = delete;
  ScopedPresenter& operator=(const ScopedPresenter&) = delete;

 private:
  std::shared_ptr<plat::MessageBoxPresenter> previous_;
};

}  // namespace qbx::testing
