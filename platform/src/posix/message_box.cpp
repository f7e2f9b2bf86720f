#include "qbx/platform/message_box.h"

#include <cstdio>
#include <exception>
#include <mutex>
#include <utility>

namespace qbx::plat {

namespace {

struct PresenterSlot {
  std::mutex mutex;
  std::shared_ptr<MessageBoxPresenter> presenter;
};

PresenterSlot& Slot() {
  // Never destroyed: a worker may still raise a box while statics are torn down.
  static PresenterSlot& slot = *new PresenterSlot;
  return slot;
}

// Whether a box of this type can give this answer.
bool CanAnswer(const MessageBoxRequest& request, int answer) {
  if (answer == kMessageBoxUnavailable) return true;
  if (answer == kIdTimeout) return request.timeoutMs.has_value();
  switch (request.type & kMbTypeMask) {
    case kMbOk:
      return answer == kIdOk;
    case kMbOkCancel:
      return answer == kIdOk || answer == kIdCancel;
    case kMbAbortRetryIgnore:
      return answer == kIdAbort || answer == kIdRetry || answer == kIdIgnore;
    case kMbYesNoCancel:
      return answer == kIdYes || answer == kIdNo || answer == kIdCancel;
    case kMbYesNo:
      return answer == kIdYes || answer == kIdNo;
    case kMbRetryCancel:
      return answer == kIdRetry || answer == kIdCancel;
    default:
      // Button sets we do not know: trust the presenter that showed them.
      return true;
  }
}

void PrintUnasked(const MessageBoxRequest& request) {
  // One write, so boxes from several threads do not interleave.
  const std::string line = "[message box] " + request.caption + ": " + request.text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int Present(MessageBoxRequest request) {
  std::shared_ptr<MessageBoxPresenter> presenter = GetMessageBoxPresenter();
  if (!presenter) {
    PrintUnasked(request);
    return kMessageBoxUnavailable;
  }
  int answer = kMessageBoxUnavailable;
  try {
    answer = presenter->Show(request);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "[message box] presenter failed: %s\n", e.what());
    return kMessageBoxUnavailable;
  } catch (...) {
    std::fprintf(stderr, "[message box] presenter failed\n");
    return kMessageBoxUnavailable;
  }
  if (!CanAnswer(request, answer)) {
    std::fprintf(stderr, "[message box] presenter answered %d, which the box cannot give\n",
                 answer);
    return kMessageBoxUnavailable;
  }
  return answer;
}

}  // namespace

void SetMessageBoxPresenter(std::shared_ptr<MessageBoxPresenter> presenter) {
  PresenterSlot& s = Slot();
  std::shared_ptr<MessageBoxPresenter> old;
  {
    std::lock_guard<std::mutex> lk(s.mutex);
    old = std::exchange(s.presenter, std::move(presenter));
  }
  // old may be the last reference: let it go outside the lock.
}

std::shared_ptr<MessageBoxPresenter> GetMessageBoxPresenter() {
  PresenterSlot& s = Slot();
  std::lock_guard<std::mutex> lk(s.mutex);
  return s.presenter;
}

int MessageBox(const std::string& text, const std::string& caption, unsigned type) {
  return Present(MessageBoxRequest{text, caption, type, std::nullopt});
}

int MessageBoxTimeout(const std::string& text, const std::string& caption, unsigned type,
                      unsigned timeoutMs) {
  return Present(MessageBoxRequest{text, caption, type, timeoutMs});
}

}  // namespace qbx::plat
