#pragma once
// The texts of the link test: the program's title, the data-window line of a
// read message, the power-line test box's reply, the error-code table of the
// status window and the verdicts with their troubleshooting steps.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::linktest {

inline constexpr const char* kProgramTitle =
    "Varnholt Group Technology - RP1210 Link Test Kit (LKT) Version 1.9";

// Window and verdict states: not run (white), passed (green), failed (red).
inline constexpr int kStateNotRun = -1;
inline constexpr int kStatePassed = 0;
inline constexpr int kStateFailed = 1;

// The reply of the power-line test box LoopBox to a request for PID 234: MID
// 157, PID 234, "VHPLC" at bytes 7-11 of the read message (after its 4-byte
// time stamp), the firmware version from byte 13 up to a '*'.
class LoopBoxReply {
 public:
  static constexpr std::uint8_t kMid = 157;
  static constexpr std::uint8_t kPid = 234;
  // The version text when the first `length` bytes are a reply. Only those
  // bytes count: what an earlier, longer read left behind in the buffer never
  // makes a reply.
  static std::optional<std::string> Parse(const char* bytes, int length);
};

// One data-window line of a read message: "TS[%d]:" of the first four bytes
// (most significant first, signed), then "[%02X]" per following byte. A read
// shorter than its time stamp shows the bytes it has, without a time stamp.
std::string DataLineFormatter(const char* bytes, int length);

// The error-code texts of the status window: "%3d - %s" of each standard code
// and name, padded to 48 characters; the table's end row (999) is not a code.
struct Rp1210ErrorTextRow {
  int code;
  std::string text;
};
const std::vector<Rp1210ErrorTextRow>& Rp1210ErrorTextTable();
// The row's text of a code, nullopt for a code the table does not hold
// (999 included).
std::optional<std::string> Rp1210ErrorText(int code);
// The status-window line of a failed call: "[fn] <table text> <library text>"
// or "[fn] ERROR_CODE_UNKNOWN <code> <library text>".
std::string Rp1210ErrorLine(std::string_view functionName, int code, std::string_view libraryText);

// The verdict of a run from the two windows' states, as the results dialog
// shows it: every line ends in "\r\n".
struct VerdictHead {
  std::string deviceNumber;
  std::string implementationName;
  std::string protocol;
};
// Connected, no connection (A), connected without traffic (B), traffic (C);
// any other pair of states gives an empty text.
std::string VerdictText(int dataState, int statusState, const VerdictHead& head, int messagesSeen,
                        int readSeconds);

// The same text with "\n" line ends, for views and the console.
std::string WithNewlines(std::string_view text);

}  // namespace qbx::linktest
