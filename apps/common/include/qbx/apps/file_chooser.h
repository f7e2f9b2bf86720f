#pragma once
// File dialogs behind an interface, so program logic asks for a file name
// without opening a window: the programs use QtFileChooser, tests a
// ScriptedFileChooser.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qbx::apps {

struct FileChoiceRequest {
  std::string title;
  std::string initialPath;  // folder or file the dialog starts at
  // Filters in the Windows form: "Text Files (*.txt)|*.txt|All Files (*.*)|*.*||".
  std::string filter;
  // A save dialog asks before it picks an existing file; some programs replace
  // the file without a question.
  bool confirmOverwrite = true;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // The chosen absolute path, or nothing when the person cancelled.
  virtual std::optional<std::string> ChooseOpen(const FileChoiceRequest& request) = 0;
  virtual std::optional<std::string> ChooseSave(const FileChoiceRequest& request) = 0;
};

// Answers from a script (nothing once it runs out) and records every request.
class ScriptedFileChooser : public FileChooser {
 public:
  void Push(std::optional<std::string> answer) {
    std::lock_guard<std::mutex> lk(mutex_);
    answers_.push_back(std::move(answer));
  }
  std::optional<std::string> ChooseOpen(const FileChoiceRequest& request) override {
    return Answer(request, false);
  }
  std::optional<std::string> ChooseSave(const FileChoiceRequest& request) override {
    return Answer(request, true);
  }
  struct Asked {
    FileChoiceRequest request;
    bool save = false;
  };
  std::vector<Asked> Requests() const {
    std::lock_guard<std::mutex> lk(mutex_);
    return requests_;
  }

 private:
  std::optional<std::string> Answer(const FileChoiceRequest& request, bool save) {
    std::lock_guard<std::mutex> lk(mutex_);
    requests_.push_back({request, save});
    if (answers_.empty()) return std::nullopt;
    auto answer = std::move(answers_.front());
    answers_.pop_front();
    return answer;
  }

  mutable std::mutex mutex_;
  std::deque<std::optional<std::string>> answers_;
  std::vector<Asked> requests_;
};

}  // namespace qbx::apps
