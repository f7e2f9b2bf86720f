// The four functions every download library exports, over the library's one
// engine and the link its own code supplies.
#include "qbx/firmware/exports.h"

namespace qbx::firmware {

namespace {
struct Library {
  LibraryParts parts = MakeLibraryParts();
  DownloadEngine engine{*parts.link};
};
Library& TheLibrary() {
  static Library library;
  return library;
}
}  // namespace

DownloadEngine& LibraryEngine() {
  return TheLibrary().engine;
}

}  // namespace qbx::firmware

extern "C" {

// Nothing thrown inside may cross into the caller.
__attribute__((visibility("default"))) int BeginDownload(const char* path, const char* tag) {
  try {
    return qbx::firmware::LibraryEngine().BeginDownload(path, tag);
  } catch (...) {
    return qbx::firmware::kResultFlashFailed;
  }
}

__attribute__((visibility("default"))) int CancelDownload() {
  return 0;
}

__attribute__((visibility("default"))) int InitializeCommunication(
    std::int16_t port, qbx::firmware::ProgressCallback progress) {
  try {
    auto& library = qbx::firmware::TheLibrary();
    if (library.parts.initialize) return library.parts.initialize(library.engine, port, progress);
    return library.engine.InitializeCommunication(port, progress);
  } catch (...) {
    return 1;
  }
}

__attribute__((visibility("default"))) void SetMessages(std::uint32_t a, std::uint32_t b,
                                                        std::uint32_t c) {
  try {
    qbx::firmware::LibraryEngine().SetMessages(a, b, c);
  } catch (...) {
  }
}
}
