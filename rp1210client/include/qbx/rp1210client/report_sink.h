#pragma once
// Where a report of the client library goes: up to two open text streams
// (standard output, standard error, a recording file) and a text the caller
// shows elsewhere (a status window, a message box).
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace qbx::rp1210client {

struct ReportSink {
  std::FILE* out1 = nullptr;
  std::FILE* out2 = nullptr;
  // Bounded like the fixed buffer it replaces: at most textSize - 1 characters.
  std::string* text = nullptr;
  std::size_t textSize = 1000;

  // Writes the piece to each stream and appends to the text what still fits.
  void Write(std::string_view piece) const;
  // Writes the piece to the streams only.
  void WriteStreams(std::string_view piece) const;
  // Empties the text.
  void ClearText() const;
};

}  // namespace qbx::rp1210client
