#pragma once
// What each Update action does, without Qt: the window behind WindowPort.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "qbx/stepview/core.h"
#include "qbx/stepview/stepview.h"

namespace qbx::stepview {

// The window as the controller drives it.
class WindowPort {
 public:
  virtual ~WindowPort() = default;
  // Makes the window, hidden: the owned layout for an owned window. Returns the
  // window's handle, or null when it could not be made.
  virtual void* Create(const InstallerHostRecord& host) = 0;
  virtual void Destroy() = 0;
  virtual void SetPicture(const std::optional<Picture>& picture, std::uint32_t frameColour) = 0;
  virtual void SetControlText(int control, const std::string& text) = 0;
  virtual std::string Title() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  virtual bool IsMinimised() const = 0;
  virtual void SetProgress(int progress) = 0;
  virtual void StartAnimation() = 0;
  // Moves the window by the position code.
  virtual void Place(int positionCode) = 0;
  // Disables the owner, enables and shows the window.
  virtual void Show() = 0;
  // Enables the owner, disables and hides the window.
  virtual void Hide() = 0;
  // Sets the status text, shortened to fit its control.
  virtual void SetStatus(const std::string& status) = 0;
};

class ProgressController {
 public:
  // versionOf gives the driver's version (read once, at the first update with
  // a text table).
  using VersionSource = std::function<std::optional<std::string>()>;
  ProgressController(WindowPort& port, VersionSource versionOf);

  void* Update(std::int32_t action, std::int32_t position, const InstallerHostRecord* host,
               const char* status, std::int32_t progress);

  // A press of any of the window's buttons.
  void OnButton();

  void* Window() const { return window_; }
  StripAnimation& Animation() { return animation_; }
  const StripAnimation& Animation() const { return animation_; }

 private:
  void* Create(const InstallerHostRecord* host);
  void* UpdateWindow(std::int32_t position, const InstallerHostRecord* host, const char* status,
                     std::int32_t progress);
  void Hide();
  void Destroy();

  WindowPort& port_;
  VersionSource versionOf_;
  void* window_ = nullptr;
  StripAnimation animation_;
  bool textsSet_ = false;
  bool titleSet_ = false;
  bool placed_ = false;
  bool buttonPressed_ = false;
  bool animationStarted_ = false;
  int position_ = 0;
  std::string savedTitle_;
};

}  // namespace qbx::stepview
