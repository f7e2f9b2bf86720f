/*
 * Creates a uniquely named folder under /tmp that goes away with its owning object, reads and
 * writes whole files, and records status lines in memory. Binary mode on both file helpers keeps
 * bytes unchanged.
 */
#pragma once
// Temporary folders, file reading and a status sink that keeps its lines, for
// the recording and playback tests.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/diagnostics/diag_state.h"

namespace qbx::diagnostics::testing {

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp overwrites the six X characters in place, so this has to be a writable array.
    char pattern[] = "/tmp/qbxplayback.XXXXXX";
    const char* made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~TempFolder() {
    // With an error_code, file system errors do not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened yields "", the same as an empty one.
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteAll(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

class KeptLines final : public StatusSink {
 public:
  void ShowStatus(std::string_view line) override {
    std::lock_guard<std::mutex> lk(mutex_);
    lines_.emplace_back(line);
  }
  // Returns a copy, so the caller can walk it while other threads add lines.
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace qbx::diagnostics::testing
