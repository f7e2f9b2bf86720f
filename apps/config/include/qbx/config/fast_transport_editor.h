#pragma once
// The fast-transport word of the J1939 ProtocolParams value: its state as the
// RP1210 library sees it, and the edit a choice asks for.
#include <cstddef>
#include <string>
#include <string_view>

namespace qbx::config {

inline constexpr const char* kFastTransportWord = "FAST_TRANSPORT";
// The RP1210 library reads ProtocolParams into an 80-byte buffer: only this
// many characters of the value count.
inline constexpr std::size_t kLibraryParamsChars = 79;

// Entries of the fast-transport list.
enum class FastTransportChoice { kOn = 0, kOff = 1 };
inline constexpr const char* kFastTransportEntries[] = {"On (Default)", "Off"};

// Whether the library turns fast transport on for this value: the word
// anywhere in what it reads, with or without separators.
bool FastTransportOn(std::string_view value);

// The value without every occurrence of the word, each with one separating
// comma and the blanks around it.
std::string RemoveFastTransport(std::string_view value);

struct FastTransportEdit {
  enum class Kind {
    kNone,     // the value already says what was chosen
    kWrite,    // write newValue after the question (when asking)
    kRefused,  // the library would not see the result: say so, write nothing
  };
  Kind kind = Kind::kNone;
  std::string newValue;
  std::string question;
  std::string successText;
  // printf format with one %s: the system's error text.
  std::string failureFormat;
  std::string refusalText;
};

// The edit that makes `value` (of the vendor INI file at `iniPath`) say
// `choice`. Turning on never adds a second word; turning off removes only
// the word. `valueMayBeCut`: the value filled its read buffer, so writing it
// back could lose its end.
FastTransportEdit EditFastTransport(std::string_view value, FastTransportChoice choice,
                                    const std::string& iniPath, bool valueMayBeCut = false);

}  // namespace qbx::config
