/*
 * Drives a WindowPort through create, update, hide and destroy, and keeps the flags that make some
 * steps happen once per window. A successful create must come first; without a window the other
 * actions return null. Each update refreshes picture, title and progress before it looks at a
 * button press or the status.
 */
#include "qbx/stepview/progress_controller.h"

#include <algorithm>
#include <utility>

namespace qbx::stepview {

namespace {

// A record of another layout (or none) is not read.
bool Usable(const InstallerHostRecord* host) {
  return host != nullptr && host->size == sizeof(InstallerHostRecord);
}

}  // namespace

ProgressController::ProgressController(WindowPort& port, VersionSource versionOf)
    : port_(port), versionOf_(std::move(versionOf)) {}

void* ProgressController::Update(std::int32_t action, std::int32_t position,
                                 const InstallerHostRecord* host, const char* status,
                                 std::int32_t progress) {
  switch (action) {
    case kStepViewCreate:
      return Create(host);
    case kStepViewUpdate:
      return window_ == nullptr ? nullptr : UpdateWindow(position, host, status, progress);
    case kStepViewHide:
      if (window_ != nullptr) Hide();
      return nullptr;
    case kStepViewDestroy:
      if (window_ != nullptr) Destroy();
      return nullptr;
    default:
      return nullptr;
  }
}

// Several presses before the next update are reported as one.
void ProgressController::OnButton() {
  if (window_ == nullptr) return;
  buttonPressed_ = true;
  animation_.SetPaused(true);
}

void* ProgressController::Create(const InstallerHostRecord* host) {
  // One window at a time: a second create keeps the first one.
  if (window_ != nullptr) return window_;
  if (!Usable(host)) return nullptr;
  animation_.Reset();
  textsSet_ = titleSet_ = placed_ = buttonPressed_ = animationStarted_ = false;
  position_ = 0;
  savedTitle_.clear();
  // A failed create leaves window_ null, so a later create can try again.
  window_ = port_.Create(*host);
  return window_;
}

void* ProgressController::UpdateWindow(std::int32_t position, const InstallerHostRecord* host,
                                       const char* status, std::int32_t progress) {
  if (Usable(host)) {
    port_.SetPicture(CheckPicture(host->picture, host->pictureSize), host->frameColour);
    if (host->texts != nullptr) {
      if (!textsSet_) {
        textsSet_ = true;
        port_.SetControlText(kTitleLine, VersionLine(versionOf_ ? versionOf_() : std::nullopt));
        for (const auto& [control, text] : TableTexts(host->texts)) {
          port_.SetControlText(control, text);
        }
      }
      // Tried at each update until a title is found, and only with a text table present.
      if (!titleSet_) {
        if (const auto title = LookUpAppTitle(*host)) {
          port_.SetTitle(*title);
          // Read back from the port, since later updates compare against what the window reports.
          savedTitle_ = port_.Title();
          titleSet_ = true;
        }
      }
    }
  }
  const int percentTenths = std::clamp<int>(progress, 0, 1000);
  if (port_.IsMinimised()) {
    port_.SetTitle(MinimisedTitle(percentTenths, savedTitle_));
  } else if (port_.Title() != savedTitle_) {
    port_.SetTitle(savedTitle_);
  }
  port_.SetProgress(percentTenths);

  // Returns before the status and position are used, so that update's status text is not shown.
  if (buttonPressed_) {
    // The engine learns of the press; the animation stays paused.
    buttonPressed_ = false;
    return window_;
  }
  // A null status can update a visible window but does not bring up a hidden one.
  if (status == nullptr && animation_.Hidden()) return nullptr;
  if (!animationStarted_) {
    animationStarted_ = true;
    port_.StartAnimation();
  }
  animation_.SetPaused(false);
  position_ = position;
  // Placing comes before Show, so the window appears where it belongs; later positions do not move
  // it.
  if (!placed_) {
    placed_ = true;
    port_.Place(position_);
  }
  if (animation_.Hidden()) {
    port_.Show();
    animation_.SetHidden(false);
    animation_.RequestShowStrip();
  }
  if (status != nullptr && *status != '\0') port_.SetStatus(status);
  return nullptr;
}

// The once-only flags stay set, so the next show neither moves the window nor starts the animation
// again.
void ProgressController::Hide() {
  port_.Hide();
  animation_.SetHidden(true);
}

// The remaining flags are reset by the next Create.
void ProgressController::Destroy() {
  port_.Destroy();
  window_ = nullptr;
  animation_.Reset();
}

}  // namespace qbx::stepview
