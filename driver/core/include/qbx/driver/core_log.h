#pragma once
// Notes the core leaves for whoever looks after the machine: decisions a caller
// does not see in a result (a refused updater path, an updater that did not
// start). One line each, to stderr unless a sink is installed.
#include <functional>
#include <string>

namespace qbx::driver {

// Formats and writes one note, prefixed with the library's name.
void LogNote(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Installs a sink for the notes (empty: stderr again); tests capture them.
void SetLogSink(std::function<void(const std::string&)> sink);

}  // namespace qbx::driver
