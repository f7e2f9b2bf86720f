#pragma once
// Message boxes, shown by whatever presenter the program installed: a Qt
// presenter in the programs, a scripted one in tests. A process without a
// presenter cannot ask anyone, so its boxes print to stderr and answer
// kMessageBoxUnavailable, never OK or Yes: nothing that needs a person's consent
// goes ahead unasked.
#include <memory>
#include <optional>
#include <string>

namespace qbx::plat {

// Buttons (low four bits of the type).
inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbOkCancel = 0x1;
inline constexpr unsigned kMbAbortRetryIgnore = 0x2;
inline constexpr unsigned kMbYesNoCancel = 0x3;
inline constexpr unsigned kMbYesNo = 0x4;
inline constexpr unsigned kMbRetryCancel = 0x5;
inline constexpr unsigned kMbTypeMask = 0xF;
// Icons.
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconQuestion = 0x20;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;
inline constexpr unsigned kMbIconMask = 0xF0;
// Default button.
inline constexpr unsigned kMbDefButton2 = 0x100;
inline constexpr unsigned kMbDefButton3 = 0x200;
inline constexpr unsigned kMbDefMask = 0xF00;
// Modality and placement.
inline constexpr unsigned kMbSystemModal = 0x1000;
inline constexpr unsigned kMbSetForeground = 0x10000;
inline constexpr unsigned kMbTopmost = 0x40000;

// Answers.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdAbort = 3;
inline constexpr int kIdRetry = 4;
inline constexpr int kIdIgnore = 5;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;
// The box closed itself when its time-out ran out.
inline constexpr int kIdTimeout = 32000;
// Nobody could be asked (no presenter, or the presenter failed). Distinct from
// every answer a person can give.
inline constexpr int kMessageBoxUnavailable = 0;

struct MessageBoxRequest {
  std::string text;
  std::string caption;
  unsigned type = kMbOk;
  // Milliseconds after which the box closes with kIdTimeout; none: it waits.
  std::optional<unsigned> timeoutMs;
};

// Shows boxes for the process. Show is called on whichever thread raised the
// box (workers raise them too), possibly on several threads at once, and
// blocks until the box is answered; a GUI presenter hands the request to its
// GUI thread and waits for the answer.
class MessageBoxPresenter {
 public:
  virtual ~MessageBoxPresenter() = default;
  // The answer: one of the box's buttons, kIdTimeout when the box had a
  // time-out that ran out, or kMessageBoxUnavailable.
  virtual int Show(const MessageBoxRequest& request) = 0;
};

// Installs the process's presenter (null: none). Boxes already showing finish
// with the presenter they started on.
void SetMessageBoxPresenter(std::shared_ptr<MessageBoxPresenter> presenter);
std::shared_ptr<MessageBoxPresenter> GetMessageBoxPresenter();

// Shows a box and returns the answer. An answer the box cannot give (a button
// it lacks, kIdTimeout without a time-out, or an exception from the presenter)
// counts as kMessageBoxUnavailable, so a faulty presenter cannot turn into a
// Yes.
int MessageBox(const std::string& text, const std::string& caption, unsigned type);
// The same with a time-out after which the box answers kIdTimeout.
int MessageBoxTimeout(const std::string& text, const std::string& caption, unsigned type,
                      unsigned timeoutMs);

}  // namespace qbx::plat
