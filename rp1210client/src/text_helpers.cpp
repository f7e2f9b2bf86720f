/*
 * Cleans, splits and copies the text of comma- or bar-separated lists and of vendor names, testing
 * characters as plain ASCII whatever the locale. The editors that take a string reference change
 * the caller's string and return that same string, so calls can be nested. The functions that
 * return string views hand out slices of the caller's text, which must outlive them.
 * CleanDevicesList ends in NormalizeList, and CopyListText lets ListPrefixThatFits decide how much
 * to copy.
 */
#include "qbx/rp1210client/text_helpers.h"

#include <algorithm>
#include <cstring>

namespace qbx::rp1210client {

namespace {

bool IsWhite(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::string& NormalizeList(std::string& text) {
  // Of a run of commas one survives, and none at either end: the same as
  // joining the non-empty entries.
  std::string out;
  out.reserve(text.size());
  bool pendingComma = false;
  for (char c : text) {
    if (IsWhite(c)) continue;
    if (c == ',') {
      // A comma is only remembered here and written once another character follows, so " ,1, ,2,"
      // becomes "1,2".
      pendingComma = !out.empty();
      continue;
    }
    if (pendingComma) out.push_back(',');
    pendingComma = false;
    out.push_back(c);
  }
  text = std::move(out);
  return text;
}

std::string& RemoveWhiteSpace(std::string& text) {
  text.erase(std::remove_if(text.begin(), text.end(), IsWhite), text.end());
  return text;
}

std::string& MakeUpper(std::string& text) {
  for (char& c : text) c = Upper(c);
  return text;
}

std::string& TrimWhiteSpace(std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && IsWhite(text[end - 1])) --end;
  std::size_t begin = 0;
  while (begin < end && IsWhite(text[begin])) ++begin;
  text = text.substr(begin, end - begin);
  return text;
}

std::string& TrimToFirstWord(std::string& text) {
  TrimWhiteSpace(text);
  // Only a space ends the word: a tab inside the text stays part of it.
  if (const std::size_t blank = text.find(' '); blank != std::string::npos) text.resize(blank);
  return text;
}

// Rejected characters are appended to illegal, repeats included, without clearing it first; "1,
// x2" returns "1,2" and reports 'x'.
std::string CleanDevicesList(std::string_view text, std::vector<char>* illegal) {
  std::string kept;
  kept.reserve(text.size());
  for (char c : text) {
    if (IsDigit(c) || c == ',') {
      kept.push_back(c);
    } else if (!IsWhite(c) && illegal != nullptr) {
      illegal->push_back(c);
    }
  }
  return NormalizeList(kept);
}

std::vector<std::string_view> SplitList(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) {
      // Empty parts are kept, so an empty text gives one empty part and "a||b" split at '|' gives
      // three.
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

// Blank entries are not counted but stay in the first half: "A,,B,5" with two names gives "A,,B"
// and "5".
ListSplit SplitAfterNames(std::string_view list, std::size_t names) {
  if (names == 0) return {list.substr(0, 0), list};
  std::size_t seen = 0;
  for (std::size_t start = 0;;) {
    const std::size_t comma = list.find(',', start);
    const std::size_t end = comma == std::string_view::npos ? list.size() : comma;
    const std::string_view entry = list.substr(start, end - start);
    if (std::any_of(entry.begin(), entry.end(), [](char c) { return !IsWhite(c); }) &&
        ++seen == names) {
      return {list.substr(0, end),
              comma == std::string_view::npos ? list.substr(end) : list.substr(comma + 1)};
    }
    if (comma == std::string_view::npos) return {list, list.substr(list.size())};
    start = comma + 1;
  }
}

std::optional<long> ParseDecimal(std::string_view text, long max) {
  if (text.empty()) return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (!IsDigit(c)) return std::nullopt;
    value = value * 10 + (c - '0');
    // Tested after each digit, so value is at most max when the next digit is multiplied in.
    if (value > max) return std::nullopt;
  }
  return value;
}

bool IsPlainImplementationName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return IsLetter(c) || IsDigit(c) || c == '_' || c == '-' || c == '.';
  });
}

std::string VendorNameFromIniPath(std::string_view path) {
  if (const std::size_t cut = path.find_last_of("/\\"); cut != std::string_view::npos) {
    path.remove_prefix(cut + 1);
  }
  std::string name(path);
  constexpr std::string_view kExtension = ".INI";
  // Strictly longer, so a file named just ".ini" does not end up with an empty name.
  if (name.size() > kExtension.size()) {
    std::string tail = name.substr(name.size() - kExtension.size());
    if (MakeUpper(tail) == kExtension) name.resize(name.size() - kExtension.size());
  }
  return MakeUpper(name);
}

std::string_view ListPrefixThatFits(std::string_view list, std::size_t maxChars) {
  if (list.size() <= maxChars) return list;
  // The entry that would be cut is left out whole.
  const std::size_t bar = list.rfind('|', maxChars);
  // A first entry that is already too long gives an empty result, not a cut name.
  if (bar == std::string_view::npos) return {};
  return list.substr(0, bar);
}

std::size_t CopyListText(std::string_view list, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::memset(buffer, 0, size);
  // One byte is held back, and the zeros written above then end the text.
  const std::string_view fits = ListPrefixThatFits(list, size - 1);
  if (!fits.empty()) std::memcpy(buffer, fits.data(), fits.size());
  return fits.size();
}

}  // namespace qbx::rp1210client
