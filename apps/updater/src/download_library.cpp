/*
 * Chooses, opens and wraps the firmware download library, and brings its progress calls back to
 * the object running the update. A caller opens the library by name, holds a ScopedProgressTarget,
 * and passes RoutedProgress to InitializeCommunication before it calls BeginDownload. The callback
 * carries only a percentage, so its receiver sits in one process-wide pointer and one run at a
 * time can be followed.
 */
#include "qbx/updater/download_library.h"

#include <atomic>
#include <cstdio>

#include "qbx/platform/format.h"
#include "qbx/platform/message_box.h"
#include "qbx/updater/command_line.h"

namespace qbx::updater {
namespace {

std::atomic<ProgressTarget*> g_progressTarget{nullptr};

bool SystemLibraries(const std::string& modeText) {
  return LeadingNumber(modeText) == 4;
}

bool UsesWindows98Library(const plat::OsVersion& os) {
  if (os.platformId == plat::kPlatformNt) return false;
  // Version 4.10 passes, 4.0 does not.
  return os.major > 4 || (os.major == 4 && os.minor > 0);
}

}  // namespace

LibraryChoice ChooseAutomaticLibrary(const std::string& modeText, int port,
                                     const plat::OsVersion& os) {
  const char* suffix = SystemLibraries(modeText) ? ".dll" : "_I.dll";
  LibraryChoice choice;
  choice.port = port;
  // Every nonzero port takes this branch, -1 included. Port 3 with mode "4" gives ZP_H.dll; port 0
  // with mode "2" on NT gives ZP_U2K_I.dll.
  if (port != 0) {
    choice.name = std::string("ZP_H") + suffix;
  } else {
    choice.name = std::string(UsesWindows98Library(os) ? "ZP_U98" : "ZP_U2K") + suffix;
  }
  return choice;
}

std::string ChooseInteractiveUsbLibrary(const plat::OsVersion& os) {
  return UsesWindows98Library(os) ? "ZP_U98.dll" : "ZP_U2K.dll";
}

std::string UpdateTag(const char* prefix, const std::tm& localDate) {
  char date[16];
  std::strftime(date, sizeof date, "%m/%d/%y", &localDate);
  char tag[64];
  // prefix is itself the printf format, so it may hold one %s for the date and no other
  // conversion. Text past 63 characters is cut.
  std::snprintf(tag, sizeof tag, prefix, date);
  return tag;
}

std::string UpdateTagNow(const char* prefix) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form, as tags are made both on the automatic download thread and by the
  // interactive model.
  localtime_r(&now, &local);
  return UpdateTag(prefix, local);
}

DownloadLibrary DownloadLibrary::Open(const std::string& name, LoadTexts texts,
                                      const std::string& caption) {
  const bool automatic = texts == LoadTexts::kAutomatic;
  DownloadLibrary out;
  out.library_ = plat::Library(name);
  if (!out.library_) {
    plat::MessageBox(plat::Format(automatic ? "LoadLibrary( \"%s\" ) failed!\nUnable to continue."
                                            : "Error:  LoadLibrary( \"%s\" ) failed!\nUnable to "
                                              "flash new firmware.",
                                  name.c_str()),
                     caption, plat::kMbOk);
    return out;
  }
  const char* missing = nullptr;
  out.initialize_ = out.library_.EntryAs<InitializeCommunicationFn>("InitializeCommunication");
  if (out.initialize_ == nullptr) {
    missing = "InitializeCommunication";
  } else {
    out.begin_ = out.library_.EntryAs<BeginDownloadFn>("BeginDownload");
    if (out.begin_ == nullptr) missing = "BeginDownload";
  }
  if (missing != nullptr) {
    plat::MessageBox(
        plat::Format(automatic ? "Function [%s] not found in DLL [%s]!\nUnable to continue."
                               : "Function [%s] not found in DLL [%s]!\nUnable to flash "
                                 "new firmware.",
                     missing, name.c_str()),
        caption, plat::kMbOk);
    // Without this the caller would get a loaded library lacking an entry point it goes on to
    // call.
    out.Free();
  }
  return out;
}

std::string DownloadLibrary::Path() const {
  return library_ ? plat::LibraryPath(library_.Handle()) : std::string();
}

ScopedProgressTarget::ScopedProgressTarget(ProgressTarget* target) {
  g_progressTarget.store(target);
}
// Sets null instead of restoring an earlier target, so scopes must not nest or overlap.
ScopedProgressTarget::~ScopedProgressTarget() {
  g_progressTarget.store(nullptr);
}

void RoutedProgress(int percent) {
  // A single load, so the pointer tested is the one called even if the target is cleared in
  // between.
  if (ProgressTarget* target = g_progressTarget.load()) target->OnProgress(percent);
}

}  // namespace qbx::updater
