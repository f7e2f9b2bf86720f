#pragma once
// The "Program Status Messages" window without Qt: any thread appends a
// message, the GUI renders the text on its timer (StatusLogView). The window
// keeps at most about 500 lines: once it holds more than 500 logical lines
// (line breaks + 1), the next message starts it over with that message alone.
#include <cstdint>
#include <mutex>
#include <string>

namespace qbx::apps {

class StatusLog {
 public:
  static constexpr int kMaxLines = 500;

  // Appends the message and a line break; each "\n" in it is a line break too.
  void Show(const std::string& message);
  void Clear();

  // Lines as the window counts them: line breaks + 1 (an empty window has one).
  int LineCount() const;
  std::string Text() const;  // lines joined by "\n", ending in "\n" when not empty
  std::uint64_t Version() const;

  struct View {
    std::string text;
    std::uint64_t version = 0;
  };
  View Snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  int breaks_ = 0;
  std::uint64_t version_ = 0;
};

}  // namespace qbx::apps
