#pragma once
// What a download library is: the engine's four exported functions over one
// engine, and the link its own code supplies.
#include <cstdint>
#include <functional>

#include "qbx/firmware/download_engine.h"

namespace qbx::firmware {

// Supplied by each download library's link code (defined once per library).
struct LibraryParts {
  DownloadLink* link = nullptr;  // lives as long as the library
  // The library's own InitializeCommunication (the serial library's); empty:
  // the engine's.
  std::function<int(DownloadEngine&, std::int16_t, ProgressCallback)> initialize;
};
LibraryParts MakeLibraryParts();

// The library's engine, made on first use from MakeLibraryParts().
DownloadEngine& LibraryEngine();

}  // namespace qbx::firmware

extern "C" {
int BeginDownload(const char* path, const char* tag);
int CancelDownload();
int InitializeCommunication(std::int16_t port, qbx::firmware::ProgressCallback progress);
void SetMessages(std::uint32_t a, std::uint32_t b, std::uint32_t c);
}
