/*
 * Splits INI text into classified lines, then answers lookups and builds edited copies from them.
 * NextLine walks the text and hands each line to Classify; ParseLines keeps all the lines for the
 * edits, while Index keeps just the headers and the keys below them for the lookups. Lines are
 * held as byte offsets and views into the caller's text, so that text must outlive them. SetValue,
 * DeleteKey and DeleteSection use the offsets to join untouched stretches of the old text into a
 * new string. Section and key names match without regard to case.
 */
#include "ini_parser.h"

#include <algorithm>
#include <cstring>

namespace qbx::plat::ini {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Classifies one line's text; offsets are relative to the whole text.
void Classify(std::string_view text, Line& line) {
  std::string_view raw = text.substr(line.begin, line.textEnd - line.begin);
  std::string_view t = Trim(raw);
  if (t.empty()) {
    line.kind = LineKind::kBlank;
  } else if (t.front() == ';') {
    line.kind = LineKind::kComment;
  } else if (t.front() == '[') {
    line.kind = LineKind::kSection;
    // Text after the ']' is dropped, so "[a] b=1" is the header a and holds no key.
    std::string_view inner = t.substr(1);
    line.name = Trim(inner.substr(0, inner.find(']')));
  } else if (std::size_t eq = raw.find('='); eq != std::string_view::npos) {
    line.name = Trim(raw.substr(0, eq));
    if (line.name.empty()) {
      line.kind = LineKind::kOther;
      return;
    }
    line.kind = LineKind::kKey;
    // eq counts from the start of raw, not of the trimmed t, so offsets can be added to
    // line.begin. For "  a = 1" starting at 10, eq is 4, v moves from 5 to 6 and valueBegin is 16.
    // With nothing but blanks after '=', valueBegin ends up equal to textEnd, which is still a
    // valid place to put a value.
    std::size_t v = eq + 1;
    while (v < raw.size() && IsBlank(raw[v])) ++v;
    line.valueBegin = line.begin + v;
    line.value = Trim(raw.substr(v));
  } else {
    line.kind = LineKind::kOther;
  }
}

// Where the first line starts: after a UTF-8 byte order mark.
std::size_t FirstLine(std::string_view text) {
  return text.substr(0, kUtf8Bom.size()) == kUtf8Bom ? kUtf8Bom.size() : 0;
}

// The line that starts at pos, classified (its section left unset); pos moves
// past it. False at the end of the text.
bool NextLine(std::string_view text, std::size_t& pos, Line& line) {
  if (pos >= text.size()) return false;
  // Callers pass the same Line each time, so the name, value and section of the line before must
  // be cleared.
  line = Line{};
  line.begin = pos;
  std::size_t e = text.find_first_of("\r\n", pos);
  if (e == std::string_view::npos) {
    // textEnd equal to end marks a last line without a line end; SetValue tests for this before it
    // adds text behind it.
    line.textEnd = line.end = text.size();
  } else {
    line.textEnd = e;
    line.end = e + ((text[e] == '\r' && e + 1 < text.size() && text[e + 1] == '\n') ? 2 : 1);
  }
  Classify(text, line);
  pos = line.end;
  return true;
}

// Index of the first header of that section, or kNoSection.
std::size_t FindSection(const std::vector<Line>& lines, std::string_view section) {
  section = Trim(section);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind == LineKind::kSection && EqualsIgnoringCase(lines[i].name, section)) return i;
  }
  return kNoSection;
}

// Compares the header's index, not its name, so a second section of the same name does not match.
// The key must already be trimmed.
bool IsKeyOf(const Line& line, std::size_t header, std::string_view key) {
  return line.section == header && line.kind == LineKind::kKey && EqualsIgnoringCase(line.name, key);
}

}  // namespace

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view value) {
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

std::vector<Line> ParseLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = FirstLine(text);
  std::size_t section = kNoSection;
  Line line;
  while (NextLine(text, pos, line)) {
    // A header's own section stays kNoSection, and the lines below it get its index. Loops that
    // run while section equals the header's index therefore stop at the next header, even one of
    // the same name.
    if (line.kind == LineKind::kSection) {
      section = lines.size();
    } else {
      line.section = section;
    }
    lines.push_back(line);
  }
  return lines;
}

std::string_view DetectLineEnd(std::string_view text) {
  std::size_t e = text.find_first_of("\r\n");
  if (e == std::string_view::npos) return "\r\n";
  if (text[e] == '\n') return "\n";
  return (e + 1 < text.size() && text[e + 1] == '\n') ? "\r\n" : "\r";
}

Index::Index(std::string_view text) {
  std::size_t pos = FirstLine(text);
  bool inSection = false;
  Line line;
  while (NextLine(text, pos, line)) {
    if (line.kind == LineKind::kSection) {
      // Entries have no link to their section: a key belongs to the nearest section entry before
      // it, so the file order must be kept.
      entries_.push_back({line.name, {}, true});
      inSection = true;
    } else if (line.kind == LineKind::kKey && inSection) {
      entries_.push_back({line.name, line.value, false});
    }
  }
}

std::size_t Index::FindSection(std::string_view section) const {
  section = Trim(section);
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].isSection && EqualsIgnoringCase(entries_[i].name, section)) return i;
  }
  return kNoSection;
}

std::optional<std::string_view> Index::FindValue(std::string_view section, std::string_view key) const {
  std::size_t header = FindSection(section);
  if (header == kNoSection) return std::nullopt;
  key = Trim(key);
  for (std::size_t i = header + 1; i < entries_.size() && !entries_[i].isSection; ++i) {
    if (EqualsIgnoringCase(entries_[i].name, key)) return Unquote(entries_[i].value);
  }
  return std::nullopt;
}

std::vector<std::string_view> Index::SectionNames() const {
  std::vector<std::string_view> names;
  for (const Entry& entry : entries_) {
    if (!entry.isSection) continue;
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](std::string_view n) { return EqualsIgnoringCase(n, entry.name); });
    if (!seen) names.push_back(entry.name);
  }
  return names;
}

std::vector<std::string_view> Index::KeyNames(std::string_view section) const {
  std::vector<std::string_view> names;
  std::size_t header = FindSection(section);
  if (header == kNoSection) return names;
  for (std::size_t i = header + 1; i < entries_.size() && !entries_[i].isSection; ++i) {
    bool seen = std::any_of(names.begin(), names.end(),
                            [&](std::string_view n) { return EqualsIgnoringCase(n, entries_[i].name); });
    if (!seen) names.push_back(entries_[i].name);
  }
  return names;
}

std::vector<std::string> Index::SectionEntries(std::string_view section) const {
  std::vector<std::string> entries;
  std::size_t header = FindSection(section);
  if (header == kNoSection) return entries;
  for (std::size_t i = header + 1; i < entries_.size() && !entries_[i].isSection; ++i) {
    // Rebuilt from the trimmed parts, so "a = 1" comes out as "a=1". Repeated keys are all listed
    // here, unlike in KeyNames.
    std::string entry(entries_[i].name);
    entry += '=';
    entry += entries_[i].value;
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::optional<std::string_view> FindValue(std::string_view text, std::string_view section,
                                          std::string_view key) {
  // The Index is gone on return, but the view it gave points into text, not into the Index.
  return Index(text).FindValue(section, key);
}

std::vector<std::string_view> SectionNames(std::string_view text) { return Index(text).SectionNames(); }

std::vector<std::string_view> KeyNames(std::string_view text, std::string_view section) {
  return Index(text).KeyNames(section);
}

std::vector<std::string> SectionEntries(std::string_view text, std::string_view section) {
  return Index(text).SectionEntries(section);
}

std::uint32_t ParseInt(std::string_view value) {
  std::size_t i = 0;
  while (i < value.size() && IsBlank(value[i])) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) {
    negative = value[i] == '-';
    ++i;
  }
  std::uint32_t base = 10;
  // Needs a character after the zero, so a plain "0" stays decimal. A leading zero alone does not
  // change the base: "010" is 10.
  if (i + 1 < value.size() && value[i] == '0' && (value[i + 1] == 'x' || value[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  std::uint32_t result = 0;
  for (; i < value.size(); ++i) {
    const int digit = HexDigit(value[i]);
    // HexDigit also accepts letters, so the base test is what ends a decimal number: "12ab" gives
    // 12.
    if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) break;
    result = result * base + static_cast<std::uint32_t>(digit);  // wraps as the 32-bit result does
  }
  // Unsigned subtraction gives the two's complement pattern: "-1" becomes 4294967295.
  return negative ? 0u - result : result;
}

std::uint32_t CopyString(std::string_view s, char* buffer, std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  std::size_t n = std::min<std::size_t>(s.size(), size - 1);
  // An empty view may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n > 0) std::memcpy(buffer, s.data(), n);
  buffer[n] = '\0';
  return static_cast<std::uint32_t>(n);
}

std::uint32_t CopyList(const std::vector<std::string_view>& items, char* buffer,
                       std::uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  // Must come before the limit is worked out, since size - 2 would wrap around for a size of 1.
  if (size == 1) {
    buffer[0] = '\0';
    return 0;
  }
  std::size_t total = 0;
  for (std::string_view item : items) total += item.size() + 1;
  // Fits with its final NUL: copy every item. Otherwise fill size-2 chars and
  // close with two NULs, as the caller's parser expects a double NUL either way.
  const bool fits = total + 1 <= size;
  // For "ab" and "cd" total is 6, so 7 chars are enough. With size 6 the limit is 4: "ab", a NUL
  // and "c" are copied, two NULs fill the rest and 4 is returned.
  const std::size_t limit = fits ? total : size - 2;
  std::size_t pos = 0;
  for (std::string_view item : items) {
    if (pos >= limit) break;
    std::size_t n = std::min(item.size(), limit - pos);
    if (n > 0) std::memcpy(buffer + pos, item.data(), n);
    pos += n;
    if (pos < limit) buffer[pos++] = '\0';
  }
  buffer[pos] = '\0';
  // When the list fits exactly there is no room for this NUL, and none is needed: the last item's
  // own NUL and the one just written make the pair. An empty list does need it.
  if (pos + 1 < size) buffer[pos + 1] = '\0';
  return static_cast<std::uint32_t>(pos);
}

// The strings go in as given apart from trimming section and key, so a line break in one would
// start a new line in the file; WritePrivateProfileString refuses those and blank keys before it
// calls.
std::optional<std::string> SetValue(std::string_view text, std::string_view section,
                                    std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  const std::string_view eol = DetectLineEnd(text);
  std::vector<Line> lines = ParseLines(text);
  std::size_t header = FindSection(lines, section);
  std::string out;

  if (header == kNoSection) {
    out.reserve(text.size() + section.size() + key.size() + value.size() + 16);
    out.append(text);
    // Without this the header would be glued to an unfinished last line and be read as part of it.
    if (!lines.empty() && lines.back().textEnd == lines.back().end) out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
    return out;
  }

  std::size_t after = header;  // the new key goes after this line
  // Looks for the key and, in the same pass, for the place to add it. Stopping at the last key
  // puts a new one ahead of the blank lines that separate this section from the next.
  for (std::size_t i = header + 1; i < lines.size() && lines[i].section == header; ++i) {
    const Line& line = lines[i];
    if (IsKeyOf(line, header, key)) {
      // Runs to textEnd, so trailing blanks and quotes count as a difference: setting 1 where the
      // file has "1" in quotes rewrites the line.
      std::string_view old = text.substr(line.valueBegin, line.textEnd - line.valueBegin);
      if (old == value) return std::nullopt;
      out.reserve(text.size() + value.size());
      // The key's spelling, the blanks around '=' and the line end stay as they were. Later
      // duplicates are left alone, since lookups read the first one.
      out.append(text.substr(0, line.valueBegin)).append(value).append(text.substr(line.textEnd));
      return out;
    }
    if (line.kind == LineKind::kKey) {
      after = i;
    } else if (line.kind == LineKind::kComment && after == i - 1 && lines[after].kind != LineKind::kKey) {
      after = i;  // comments right under the header describe the section: keep them on top
    }
  }

  const Line& anchor = lines[after];
  std::string added(key);
  added.append("=").append(value);
  out.reserve(text.size() + added.size() + 2);
  out.append(text.substr(0, anchor.end));
  if (anchor.textEnd == anchor.end) {
    out.append(eol).append(added);  // anchor was the last line and had no line end
  } else {
    // The anchor's own line end: another one could pair with what follows (a
    // lone CR before an LF) and swallow a line.
    out.append(added).append(text.substr(anchor.textEnd, anchor.end - anchor.textEnd));
  }
  out.append(text.substr(anchor.end));
  return out;
}

std::optional<std::string> DeleteKey(std::string_view text, std::string_view section,
                                     std::string_view key) {
  key = Trim(key);
  std::vector<Line> lines = ParseLines(text);
  std::size_t header = FindSection(lines, section);
  if (header == kNoSection) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  // Goes on past the first match, because a remaining duplicate would become the value that
  // lookups find.
  for (std::size_t i = header + 1; i < lines.size() && lines[i].section == header; ++i) {
    if (!IsKeyOf(lines[i], header, key)) continue;
    // copied is where the text not yet dealt with begins. In "[s]\na=1\na=2\n", deleting a appends
    // bytes 0 to 4, then nothing between the two neighbours, and copied ends at 12.
    out.append(text.substr(copied, lines[i].begin - copied));
    copied = lines[i].end;
    changed = true;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> DeleteSection(std::string_view text, std::string_view section) {
  section = Trim(section);
  std::vector<Line> lines = ParseLines(text);
  std::string out;
  std::size_t copied = 0;
  bool changed = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != LineKind::kSection || !EqualsIgnoringCase(lines[i].name, section)) continue;
    // Extends last to the section's final line; a header with nothing below it is removed alone.
    // The next search then resumes behind the removed block.
    std::size_t last = i;
    while (last + 1 < lines.size() && lines[last + 1].section == i) ++last;
    out.append(text.substr(copied, lines[i].begin - copied));
    copied = lines[last].end;
    changed = true;
    i = last;
  }
  if (!changed) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace qbx::plat::ini
