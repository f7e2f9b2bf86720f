#pragma once
// Text side of the private-profile functions: reading an INI file's lines,
// looking values up and editing the text so that every line we do not touch
// stays byte for byte as it was. No file access here, so the fuzz target builds
// from this file alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/platform/ascii.h"

namespace qbx::plat::ini {

enum class LineKind {
  kBlank,
  kComment,  // first non-blank character is ';'
  kSection,  // "[name]"; a missing ']' takes the rest of the line as the name
  kKey,      // "name=value" with a non-empty name
  kOther,    // anything else; read past, kept when writing
};

inline constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

struct Line {
  std::size_t begin = 0;    // first byte of the line (after a UTF-8 BOM on the first line)
  std::size_t textEnd = 0;  // where the line end starts
  std::size_t end = 0;      // past the line end ("\r\n", "\n", "\r" or none at end of text)
  LineKind kind = LineKind::kBlank;
  std::string_view name;       // section or key name, blanks trimmed
  std::string_view value;      // key value, blanks trimmed, quotes kept
  std::size_t valueBegin = 0;  // first byte of the value text (after '=' and blanks)
  std::size_t section = kNoSection;  // index of the header line this line sits under
};

// Splits text into classified lines; string views point into text.
std::vector<Line> ParseLines(std::string_view text);

// The first line end found in text, "\r\n" when it has none (what a new file gets).
std::string_view DetectLineEnd(std::string_view text);

// Space and tab trimmed from both ends.
std::string_view Trim(std::string_view s);
using plat::EqualsIgnoringCase;

// One pair of matching single or double quotes around a value removed.
std::string_view Unquote(std::string_view value);

// What lookups read of a text, found in one pass: the section headers and the
// keys under them, in file order, and nothing else, so that many lookups in one
// text cost one pass and a file of blank lines costs no memory. The views point
// into the text, which must outlive the index.
class Index {
 public:
  explicit Index(std::string_view text);

  // A key's value with quotes removed, from the first section of that name and
  // the first key of that name in it; nothing when the section or key is missing.
  std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;
  // Section names in file order, each name once (first spelling).
  std::vector<std::string_view> SectionNames() const;
  // Key names of the first section of that name, each once; empty when missing.
  std::vector<std::string_view> KeyNames(std::string_view section) const;
  // "key=value" entries of the first section of that name, as in the file (quotes kept).
  std::vector<std::string> SectionEntries(std::string_view section) const;

 private:
  struct Entry {
    std::string_view name;
    std::string_view value;  // keys: blanks trimmed, quotes kept
    bool isSection = false;
  };
  // Index of the first header of that section, or kNoSection.
  std::size_t FindSection(std::string_view section) const;

  std::vector<Entry> entries_;  // keys before the first header are never read: left out
};

// The lookups of Index on a text of their own.
std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key);
std::vector<std::string_view> SectionNames(std::string_view text);
std::vector<std::string_view> KeyNames(std::string_view text, std::string_view section);
std::vector<std::string> SectionEntries(std::string_view text, std::string_view section);

// Windows profile integer: blanks, an optional sign, then "0x" and hex digits or
// decimal digits, up to the first character that is neither. No digits gives 0;
// negative values and overflow wrap as the 32-bit result does.
std::uint32_t ParseInt(std::string_view value);

// Copies a string into a caller's buffer of size chars: truncated to size-1 and
// NUL terminated; returns the chars copied without the NUL (0 when size is 0).
std::uint32_t CopyString(std::string_view s, char* buffer, std::uint32_t size);
// Copies items as a NUL-separated list ending in a double NUL; when it does not
// fit, the list is cut at size-2 chars, two NULs follow, and size-2 is returned.
std::uint32_t CopyList(const std::vector<std::string_view>& items, char* buffer,
                       std::uint32_t size);

// Edits. Each returns the new text, or nothing when the text needs no change.
// The value of the first matching key is replaced in place; a missing key is
// added after the section's last key; a missing section is added at the end.
std::optional<std::string> SetValue(std::string_view text, std::string_view section,
                                    std::string_view key, std::string_view value);
// Removes every line of that key in the first section of that name.
std::optional<std::string> DeleteKey(std::string_view text, std::string_view section,
                                     std::string_view key);
// Removes every section of that name: its header and all lines up to the next header.
std::optional<std::string> DeleteSection(std::string_view text, std::string_view section);

}  // namespace qbx::plat::ini
