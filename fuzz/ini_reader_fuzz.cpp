// Reads and edits arbitrary INI text the way the private-profile functions do,
// and checks what must hold whatever the file holds: every listed key can be
// read, copies stay inside the buffer with their terminators, and an edit does
// what it says without changing any other section's values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini_parser.h"

namespace ini = qbx::plat::ini;

namespace {

constexpr std::size_t kMaxSections = 16;
constexpr std::size_t kMaxKeys = 16;

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckListCopy(const std::vector<std::string_view>& items, std::uint32_t size) {
  std::vector<char> buffer(size + 8, '#');
  std::uint32_t n = ini::CopyList(items, buffer.data(), size);
  for (std::size_t i = size; i < buffer.size(); ++i) Check(buffer[i] == '#');
  if (size == 0) return Check(n == 0);
  Check(n < size && buffer[n] == '\0');
  if (size < 2) return;
  // A caller walks the strings until an empty one: it must come within the buffer.
  std::size_t pos = 0;
  while (pos < size && buffer[pos] != '\0') {
    while (pos < size && buffer[pos] != '\0') ++pos;
    ++pos;
  }
  Check(pos < size);
}

void CheckStringCopy(std::string_view s, std::uint32_t size) {
  std::vector<char> buffer(size + 8, '#');
  std::uint32_t n = ini::CopyString(s, buffer.data(), size);
  for (std::size_t i = size; i < buffer.size(); ++i) Check(buffer[i] == '#');
  if (size == 0) return Check(n == 0);
  Check(n < size && buffer[n] == '\0' && std::memcmp(buffer.data(), s.data(), n) == 0);
}

// Every value of every section except the one named skip.
std::vector<std::optional<std::string>> OtherValues(std::string_view text,
                                                    const std::vector<std::string_view>& sections,
                                                    std::string_view skip) {
  std::vector<std::optional<std::string>> values;
  std::size_t looked = 0;
  for (std::string_view section : sections) {
    if (ini::EqualsIgnoringCase(section, skip)) continue;
    if (++looked > kMaxSections) break;
    std::vector<std::string_view> keys = ini::KeyNames(text, section);
    for (std::size_t k = 0; k < keys.size() && k < kMaxKeys; ++k) {
      std::optional<std::string_view> v = ini::FindValue(text, section, keys[k]);
      values.push_back(v ? std::optional<std::string>(std::string(*v)) : std::nullopt);
    }
  }
  return values;
}

// A value as the edits see the text, line by line: lookups must agree with it.
std::optional<std::string_view> LineValue(const std::vector<ini::Line>& lines,
                                          std::string_view section, std::string_view key) {
  for (std::size_t h = 0; h < lines.size(); ++h) {
    if (lines[h].kind != ini::LineKind::kSection ||
        !ini::EqualsIgnoringCase(lines[h].name, ini::Trim(section))) {
      continue;
    }
    for (std::size_t i = h + 1; i < lines.size() && lines[i].section == h; ++i) {
      if (lines[i].kind == ini::LineKind::kKey &&
          ini::EqualsIgnoringCase(lines[i].name, ini::Trim(key))) {
        return ini::Unquote(lines[i].value);
      }
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto small = static_cast<std::uint32_t>(size % 24);

  const std::vector<ini::Line> lines = ini::ParseLines(text);
  std::vector<std::string_view> sections = ini::SectionNames(text);
  CheckListCopy(sections, small);
  for (std::size_t s = 0; s < sections.size() && s < kMaxSections; ++s) {
    std::vector<std::string_view> keys = ini::KeyNames(text, sections[s]);
    CheckListCopy(keys, small);
    ini::SectionEntries(text, sections[s]);
    for (std::size_t k = 0; k < keys.size() && k < kMaxKeys; ++k) {
      std::optional<std::string_view> value = ini::FindValue(text, sections[s], keys[k]);
      Check(value.has_value());  // a listed key can be read
      Check(value == LineValue(lines, sections[s], keys[k]));
      CheckStringCopy(*value, small);
      ini::ParseInt(*value);
    }
  }

  // Edit a section of our own and check the edit and everything around it.
  const std::vector<std::optional<std::string>> before = OtherValues(text, sections, "fz");
  std::optional<std::string> set = ini::SetValue(text, "fz", "key", "val");
  const std::string afterSet = set ? *set : std::string(text);
  Check(ini::FindValue(afterSet, "fz", "key") == std::optional<std::string_view>("val"));
  Check(OtherValues(afterSet, ini::SectionNames(afterSet), "fz") == before);

  std::optional<std::string> deleted = ini::DeleteKey(afterSet, "FZ", "KEY");
  Check(deleted.has_value() && !ini::FindValue(*deleted, "fz", "key").has_value());
  Check(OtherValues(*deleted, ini::SectionNames(*deleted), "fz") == before);

  std::optional<std::string> gone = ini::DeleteSection(afterSet, "fz");
  Check(gone.has_value());
  for (std::string_view name : ini::SectionNames(*gone)) Check(!ini::EqualsIgnoringCase(name, "fz"));
  Check(OtherValues(*gone, ini::SectionNames(*gone), "fz") == before);
  return 0;
}
