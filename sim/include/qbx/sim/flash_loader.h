#pragma once
// The adapter's loader as the simulator plays it: the short ASCII command
// language of the program in the adapter's protected flash, over a flash of
// 0x80000 bytes that can only have bits cleared (erase sets them again).
//
// Commands (each ends with "\r", a read with "\n"):
//   "?"                      -> "Loader1.20\r\n" (the configured version)
//   "*b"                     -> erases 0x8000 up to the end, then "*b+\r\n"
//   ":" cc aaaaaaaa dd..     -> programs the bytes (cc: word count, 2 digits,
//                               or 3 in the checksum form; the last word may
//                               be one byte short); ":" cc aaaaaaaa "+" (or
//                               "-" when refused: below 0x8000, past the end,
//                               malformed)
//   ";" cc aaaaaaaa          -> ";" cc aaaaaaaa, 4 digits per word, "\r"
//   "$" ccc aaaaaaaa         -> "$" ccc aaaaaaaa ss "\r" (8-bit sum)
//   "=5"                     -> no answer; the line moves to 115200 baud
//   "!"                      -> no answer; starts the firmware when the stamp
//                               record is valid (or always, by option)
//   ""                       -> "\r\n" (a prompt)
// The stamp record (text, 0, checksum, 0) is looked for where the firmware's
// hardware major puts it: 1, 2, 4 at 0x7FF00; 5, 6, 7 at 0x3DE00.
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "qbx/platform/clock.h"

namespace qbx::sim {

inline constexpr std::uint32_t kLoaderFlashSize = 0x80000;
inline constexpr std::uint32_t kLoaderProtectedEnd = 0x8000;

enum class LoaderFault {
  kDrop,          // the answer is lost
  kLate,          // the answer comes `delay` later
  kSplit,         // the answer comes in two pieces, the second `delay` later
  kCorrupt,       // one character of the answer is wrong
  kWrongAddress,  // the echoed address is 2 more than the one asked
};

// Applies to answers of commands starting with `command` ('?', '*', ':', ';',
// '$', '\r' for the prompt): after `skip` of them, `times` answers (< 0: all).
struct LoaderFaultRule {
  char command = 0;
  LoaderFault kind = LoaderFault::kDrop;
  int skip = 0;
  int times = 1;
  qbx::plat::Millis delay = 0;
};

struct FlashLoaderOptions {
  std::string version = "Loader1.20";
  bool upperCaseHex = false;
  std::vector<LoaderFaultRule> faults;
  // A bit that stays 1 whatever is programmed.
  std::optional<std::uint32_t> stuckBitAddress;
  std::uint8_t stuckBitMask = 0x01;
  bool noChecksumAnswer = false;
  bool eraseNeverAcknowledged = false;
  // Start the firmware on "!" even without a valid stamp.
  bool runWithoutValidStamp = false;
};

// A piece of answer: due `delay` after the command; a read stops after a
// piece that ends a read.
struct AnswerPiece {
  std::vector<std::uint8_t> bytes;
  qbx::plat::Millis delay = 0;
  bool endsRead = false;
};

class FlashLoader {
 public:
  explicit FlashLoader(FlashLoaderOptions options = {});

  // The firmware's version text ("maker,,HW,FW,..."), for the stamp's place.
  void SetFirmwareVersion(std::string versionText);
  // Bytes from the host; returns the answer pieces they caused.
  std::vector<AnswerPiece> Feed(std::span<const std::uint8_t> bytes);
  // True once after a "!" that starts the firmware.
  bool TakeStartRequest();

  bool StampValid() const;
  // The identity text the new firmware holds ("maker,,...", its trailing ','
  // dropped), or nothing.
  std::optional<std::string> FirmwareIdentity() const;
  std::vector<std::uint8_t> Flash() const;
  void SetFlash(std::uint32_t address, std::span<const std::uint8_t> bytes);
  std::vector<std::string> CommandLog() const;
  int Baud() const;
  FlashLoaderOptions& Options() { return options_; }
  // Replaces the options while the loader serves (its fault counts restart).
  void SetFaultOptions(FlashLoaderOptions options);

 private:
  struct Command;
  // One line from the host, through the table of the loader's commands.
  std::vector<AnswerPiece> Handle(const std::string& line);
  std::vector<AnswerPiece> OnEmptyLine(const std::string& line);
  std::vector<AnswerPiece> OnVersion(const std::string& line);
  std::vector<AnswerPiece> OnErase(const std::string& line);
  std::vector<AnswerPiece> OnFastBaud(const std::string& line);
  std::vector<AnswerPiece> OnRun(const std::string& line);
  std::vector<AnswerPiece> OnWrite(const std::string& line);
  std::vector<AnswerPiece> OnRead(const std::string& line);
  // A wrong-address fault is due for the command's next answer.
  bool WrongAddressDue(char command) const;
  bool StampValidLocked() const;
  std::vector<AnswerPiece> Shape(char command, std::string answer);
  std::string Hex(std::uint32_t value, int digits) const;

  mutable std::mutex mutex_;
  FlashLoaderOptions options_;
  std::vector<std::uint8_t> flash_;
  std::string pending_;
  std::vector<std::string> log_;
  std::string versionText_;
  std::vector<int> faultSeen_;
  bool startRequested_ = false;
  int baud_ = 9600;
};

}  // namespace qbx::sim
