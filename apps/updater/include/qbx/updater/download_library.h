#pragma once
// Choosing and loading a firmware download library for one run, and the tag a
// run hands to it.
#include <cstdint>
#include <ctime>
#include <string>

#include "qbx/platform/library.h"
#include "qbx/platform/system_info.h"

namespace qbx::updater {

using ProgressFn = void (*)(int);
using InitializeCommunicationFn = int (*)(std::int16_t, ProgressFn);
using BeginDownloadFn = int (*)(const char*, const char*);

struct LibraryChoice {
  std::string name;  // e.g. "ZP_U2K_I.dll"; the platform loader maps it
  int port = 0;
};

// The automatic modes: a mode text whose number is 4 takes the system's own
// libraries, anything else the "_I" copies; a port other than 0 the serial
// library with that port; port 0 a USB library by the Windows version (the
// NT family never gets the Windows 98 one).
LibraryChoice ChooseAutomaticLibrary(const std::string& modeText, int port,
                                     const plat::OsVersion& os);
// The interactive dialogs' USB library (the system's own).
std::string ChooseInteractiveUsbLibrary(const plat::OsVersion& os);
inline constexpr const char* kSerialLibrary = "ZP_H.dll";

// "_UP40_ MM/DD/YY" (or another prefix) of a local date.
std::string UpdateTag(const char* prefix, const std::tm& localDate);
std::string UpdateTagNow(const char* prefix);
inline constexpr const char* kTagAutomatic = "_UP40_ %s";
inline constexpr const char* kTagAdapterChoice = "_UP44_ %s";

// Which texts the load boxes carry.
enum class LoadTexts { kAutomatic, kInteractive };

// One loaded library with both entry points bound. Freed when destroyed, so
// that the next run loads it afresh from its first state.
class DownloadLibrary {
 public:
  // Loads through the platform loader (never the current folder) and binds
  // InitializeCommunication, then BeginDownload. On failure shows the box
  // (caption `caption`, OK, no owner) and returns an empty library.
  static DownloadLibrary Open(const std::string& name, LoadTexts texts, const std::string& caption);

  explicit operator bool() const { return initialize_ != nullptr && begin_ != nullptr; }
  int InitializeCommunication(std::int16_t port, ProgressFn progress) const {
    return initialize_(port, progress);
  }
  int BeginDownload(const std::string& path, const std::string& tag) const {
    return begin_(path.c_str(), tag.c_str());
  }
  // The file it was loaded from ("" when none).
  std::string Path() const;
  void Free() {
    initialize_ = nullptr;
    begin_ = nullptr;
    library_.Reset();
  }

 private:
  plat::Library library_;
  InitializeCommunicationFn initialize_ = nullptr;
  BeginDownloadFn begin_ = nullptr;
};

// The download libraries' progress callback carries no argument of the
// caller's, so it goes to the one run in progress (one at a time).
class ProgressTarget {
 public:
  virtual ~ProgressTarget() = default;
  virtual void OnProgress(int percent) = 0;
};
// Routes the callback to `target` for its lifetime.
class ScopedProgressTarget {
 public:
  explicit ScopedProgressTarget(ProgressTarget* target);
  ~ScopedProgressTarget();
  ScopedProgressTarget(const ScopedProgressTarget&) = delete;
  ScopedProgressTarget& operator=(const ScopedProgressTarget&) = delete;
};
// The function handed to InitializeCommunication.
void RoutedProgress(int percent);

}  // namespace qbx::updater
