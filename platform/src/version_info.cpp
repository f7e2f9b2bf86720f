// Version notes: ELF parsing (outside input: every offset and size is checked
// against the file before use) and the queries programs make on the result.
#include "qbx/platform/version_info.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "qbx/platform/ascii.h"
#include "qbx/platform/byte_order.h"
#include "version_note.h"

namespace qbx::plat {

namespace detail {

namespace {

constexpr std::uint32_t kShtNote = 7;
constexpr std::uint32_t kPtNote = 4;
constexpr std::size_t kElfHeaderSize = 64;
constexpr std::size_t kSectionHeaderSize = 64;
constexpr std::size_t kProgramHeaderSize = 56;
// A version note is a few hundred bytes; note areas beyond this are not ours,
// and the cap keeps a lying size from making us allocate much.
constexpr std::uint64_t kMaxNoteArea = 1 << 20;
// "QBX" with its terminating NUL.
constexpr unsigned char kNoteName[4] = {'Q', 'B', 'X', 0};

std::uint64_t Le64(const unsigned char* p) {
  // Widened before the shift, which would be undefined on a 32-bit value.
  return static_cast<std::uint64_t>(Le32(p)) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32);
}

// True when [offset, offset + size) lies inside a source of total bytes.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  // Written as a subtraction because offset + size could wrap around. With total 100 and offset
  // 90, sizes up to 10 pass; an offset above total fails before the subtraction.
  return offset <= total && size <= total - offset;
}

// An area holding notes: file offset, size and the alignment of its entries.
struct NoteArea {
  std::uint64_t offset;
  std::uint64_t size;
  std::uint64_t align;
};

// The difference matters to SearchAreas: kNotFound moves on to the next area, kCorrupt ends the
// search.
enum class Walk { kFound, kNotFound, kCorrupt };

// Walks the notes of one area. A version note whose descriptor is malformed
// is reported as corrupt, not passed over.
Walk WalkNotes(const std::vector<unsigned char>& area, std::uint64_t align,
               std::optional<VersionInfo>& out) {
  const std::uint64_t n = area.size();
  // The mask works only for a power of two, which NoteAlign ensures. With align 4, 5 becomes (5 +
  // 3) & ~3 = 8.
  auto alignUp = [align](std::uint64_t v) { return (v + align - 1) & ~(align - 1); };
  std::uint64_t pos = 0;
  // pos never exceeds n here, so n - pos cannot wrap. A note starts with three 4-byte words, 12
  // bytes; a shorter tail ends the walk.
  while (n - pos >= 12) {
    const unsigned char* h = area.data() + pos;
    const std::uint32_t nameSize = Le32(h);
    const std::uint32_t descSize = Le32(h + 4);
    const std::uint32_t type = Le32(h + 8);
    pos += 12;
    // Broken framing gives no way to locate the next note, so the walk of this area stops, but
    // other areas are still tried.
    if (nameSize > n - pos) return Walk::kNotFound;
    const std::uint64_t namePos = pos;
    pos += alignUp(nameSize);
    // Rounding up the name may carry pos past the end, so that is checked before n - pos is used.
    // With align 4, a note at 0 with a 4-byte name and a 20-byte descriptor has its descriptor at
    // 16 and the next note at 36.
    if (pos > n || descSize > n - pos) return Walk::kNotFound;
    const std::uint64_t descPos = pos;
    // The name size counts the terminating NUL, so it must be exactly 4; this also bounds the
    // memcmp.
    if (type == kVersionNoteType && nameSize == sizeof kNoteName &&
        std::memcmp(area.data() + namePos, kNoteName, sizeof kNoteName) == 0) {
      out = ParseVersionDescriptor(area.data() + descPos, descSize);
      return out ? Walk::kFound : Walk::kCorrupt;
    }
    pos += alignUp(descSize);
    // The last descriptor's padding may be absent from the area, which puts pos past the end;
    // leaving here keeps the loop condition from wrapping.
    if (pos > n) break;
  }
  return Walk::kNotFound;
}

std::optional<VersionInfo> SearchAreas(const ByteSource& file, const std::vector<NoteArea>& areas) {
  for (const NoteArea& a : areas) {
    // Checked before the allocation. An area outside the file, or one that cannot be read, ends
    // the whole search, whereas an oversized one is merely skipped.
    if (!Within(a.offset, a.size, file.Size())) return std::nullopt;
    if (a.size > kMaxNoteArea) continue;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(a.size));
    if (!file.Read(a.offset, bytes.data(), bytes.size())) return std::nullopt;
    std::optional<VersionInfo> info;
    switch (WalkNotes(bytes, a.align, info)) {
      case Walk::kFound:
        return info;
      case Walk::kCorrupt:
        return std::nullopt;
      case Walk::kNotFound:
        break;
    }
  }
  return std::nullopt;
}

// Notes are aligned to 8 bytes in areas aligned to 8, else to 4.
std::uint64_t NoteAlign(std::uint64_t areaAlign) {
  // Other values, 0 and 1 included, become 4, so WalkNotes gets a power of two whatever the file
  // says.
  return areaAlign == 8 ? 8 : 4;
}

}  // namespace

bool MemorySource::Read(std::uint64_t offset, void* out, std::size_t size) const {
  if (!Within(offset, size, size_)) return false;
  // An empty read may come with a null pointer, as from an empty vector's data(), and memcpy must
  // not be given one even for zero bytes.
  if (size != 0) std::memcpy(out, data_ + offset, size);
  return true;
}

// The descriptor is a run of key and value strings, each ended by a NUL, closed by an empty key.
// The bytes "A", 0, "1", 0, 0 give {A: 1}. An empty value is allowed; bytes after the closing key
// are ignored.
std::optional<VersionInfo> ParseVersionDescriptor(const unsigned char* desc, std::size_t size) {
  std::map<std::string, std::string> strings;
  std::size_t pos = 0;
  // The next NUL-terminated string, or nullopt when it runs past the end.
  auto next = [&]() -> std::optional<std::string> {
    if (pos >= size) return std::nullopt;
    const void* nul = std::memchr(desc + pos, 0, size - pos);
    if (nul == nullptr) return std::nullopt;
    const std::size_t len =
        static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (desc + pos));
    std::string s(reinterpret_cast<const char*>(desc + pos), len);
    // May leave pos equal to size; the next call then reports the end.
    pos += len + 1;
    return s;
  };
  for (;;) {
    std::optional<std::string> key = next();
    // Running out of bytes before the empty key means a truncated list, and nothing read so far is
    // returned.
    if (!key) return std::nullopt;
    if (key->empty()) break;
    std::optional<std::string> value = next();
    if (!value) return std::nullopt;
    // emplace does not overwrite, so the first of two equal keys wins.
    strings.emplace(std::move(*key), std::move(*value));
  }
  return VersionInfo(std::move(strings));
}

std::optional<VersionInfo> FindVersionNote(const ByteSource& file) {
  unsigned char eh[kElfHeaderSize];
  // A file shorter than the 64-byte header fails here.
  if (!file.Read(0, eh, sizeof eh)) return std::nullopt;
  // ELF magic, 64-bit, little-endian, current version.
  if (eh[0] != 0x7f || eh[1] != 'E' || eh[2] != 'L' || eh[3] != 'F' || eh[4] != 2 || eh[5] != 1 ||
      eh[6] != 1) {
    return std::nullopt;
  }
  const std::uint64_t total = file.Size();
  const std::uint64_t phOff = Le64(eh + 32);
  const std::uint64_t shOff = Le64(eh + 40);
  const std::uint16_t phEntSize = Le16(eh + 54);
  const std::uint16_t phNum = Le16(eh + 56);
  const std::uint16_t shEntSize = Le16(eh + 58);
  // Held in 64 bits because the count may be replaced by a 64-bit section size below.
  std::uint64_t shNum = Le16(eh + 60);

  std::vector<NoteArea> areas;
  unsigned char sh[kSectionHeaderSize];
  if (shOff != 0 && shNum == 0) {
    // More than 0xff00 sections: the count is in the first header's size.
    if (shEntSize < kSectionHeaderSize || !file.Read(shOff, sh, sizeof sh)) return std::nullopt;
    shNum = Le64(sh + 32);
  }
  if (shOff != 0 && shNum != 0) {
    if (shEntSize < kSectionHeaderSize) return std::nullopt;
    // Dividing avoids an overflow in shNum * shEntSize, and shEntSize is at least 64 here, so
    // never zero. With 640 bytes after shOff and 64-byte entries, at most 10 headers pass. The
    // offsets computed in the loop then stay inside the file.
    if (shOff > total || shNum > (total - shOff) / shEntSize) return std::nullopt;
    for (std::uint64_t i = 0; i < shNum; ++i) {
      if (!file.Read(shOff + i * shEntSize, sh, sizeof sh)) return std::nullopt;
      if (Le32(sh + 4) != kShtNote) continue;
      // The section's file offset, size and alignment.
      areas.push_back({Le64(sh + 24), Le64(sh + 32), NoteAlign(Le64(sh + 48))});
    }
    // Once section headers exist, their result is final: program headers are not tried even if no
    // note was found.
    return SearchAreas(file, areas);
  }

  // No section headers (stripped to the bone): the loadable view's notes.
  if (phOff == 0 || phNum == 0) return std::nullopt;
  if (phEntSize < kProgramHeaderSize) return std::nullopt;
  if (phOff > total || phNum > (total - phOff) / phEntSize) return std::nullopt;
  unsigned char ph[kProgramHeaderSize];
  for (std::uint64_t i = 0; i < phNum; ++i) {
    if (!file.Read(phOff + i * phEntSize, ph, sizeof ph)) return std::nullopt;
    if (Le32(ph) != kPtNote) continue;
    // The segment's file offset, size in the file (not in memory) and alignment.
    areas.push_back({Le64(ph + 8), Le64(ph + 32), NoteAlign(Le64(ph + 48))});
  }
  return SearchAreas(file, areas);
}

}  // namespace detail

namespace {

std::optional<std::uint32_t> ParseHex(std::string_view s) {
  // Eight hex digits fill the 32-bit result exactly; a ninth would push the first one out.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  return v;
}

// "040904b0" -> {0x0409, 0x04b0}
std::optional<VersionTranslation> ParseTranslation(std::string_view s) {
  if (s.size() != 8) return std::nullopt;
  const auto v = ParseHex(s);
  if (!v) return std::nullopt;
  return VersionTranslation{static_cast<std::uint16_t>(*v >> 16),
                            static_cast<std::uint16_t>(*v & 0xffff)};
}

// "\A\B\C" -> {"A", "B", "C"}
std::vector<std::string_view> SplitQuery(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start < path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    // Empty pieces are dropped, so leading, doubled and trailing backslashes make no difference.
    // The parts are views into path and live no longer than its text.
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "10.1.0.0" or "10, 1, 0, 0" -> {10 << 16 | 1, 0}
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseVersionNumbers(std::string_view text) {
  std::uint32_t parts[4] = {0, 0, 0, 0};
  size_t count = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    size_t start = pos;
    std::uint32_t v = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      v = v * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      // Tested after each digit, so v is at most 65535 before the next step and v * 10 + 9 cannot
      // overflow 32 bits.
      if (v > 0xffff) return std::nullopt;
      ++pos;
    }
    // Refuses a missing number, as in "1..2", and a fifth one.
    if (pos == start || count == 4) return std::nullopt;
    // Numbers not given stay 0: "10.1" yields {0x000A0001, 0}.
    parts[count++] = v;
    while (pos < text.size() && text[pos] == ' ') ++pos;
    if (pos == text.size()) break;
    if (text[pos] != '.' && text[pos] != ',') return std::nullopt;
    ++pos;
    // A separator must be followed by another number, so "10.1." is refused.
    if (pos == text.size()) return std::nullopt;
  }
  if (count == 0) return std::nullopt;
  return std::pair{(parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3]};
}

}  // namespace

std::optional<std::string> VersionInfo::Value(std::string_view key) const {
  // An exact match takes precedence over keys differing only in case; the scan below returns the
  // first of those in the map's order.
  if (auto it = strings_.find(std::string(key)); it != strings_.end()) return it->second;
  for (const auto& [k, v] : strings_) {
    if (EqualsIgnoringCase(k, key)) return v;
  }
  return std::nullopt;
}

std::vector<VersionTranslation> VersionInfo::Translations() const {
  std::vector<VersionTranslation> out;
  const auto text = Value("Translation");
  if (!text) return out;
  std::string_view s = *text;
  size_t start = 0;
  while (start < s.size()) {
    size_t end = s.find_first_of(" ,", start);
    if (end == std::string_view::npos) end = s.size();
    // Pieces that are not eight hex digits are skipped. That also covers the empty piece between
    // the comma and the space in "040904b0, 040704b0", which gives two translations.
    if (auto t = ParseTranslation(s.substr(start, end - start))) out.push_back(*t);
    start = end + 1;
  }
  return out;
}

std::optional<VersionTranslation> VersionInfo::FirstTranslation() const {
  const auto all = Translations();
  if (all.empty()) return std::nullopt;
  return all.front();
}

std::optional<std::string> VersionInfo::QueryString(std::string_view subBlock) const {
  const auto parts = SplitQuery(subBlock);
  if (parts.size() != 3 || !EqualsIgnoringCase(parts[0], "StringFileInfo")) return std::nullopt;
  const auto block = ParseTranslation(parts[1]);
  if (!block) return std::nullopt;
  const auto all = Translations();
  // The block must be one of the listed translations, but it does not select the value: there is a
  // single set of strings, which all translations share. "\StringFileInfo\040904b0\FileVersion"
  // thus returns the FileVersion string if 0409/04b0 is listed.
  if (std::find(all.begin(), all.end(), *block) == all.end()) return std::nullopt;
  return Value(parts[2]);
}

std::optional<std::vector<VersionTranslation>> VersionInfo::QueryTranslations(
    std::string_view subBlock) const {
  const auto parts = SplitQuery(subBlock);
  if (parts.size() != 2 || !EqualsIgnoringCase(parts[0], "VarFileInfo") ||
      !EqualsIgnoringCase(parts[1], "Translation")) {
    return std::nullopt;
  }
  auto all = Translations();
  // An empty list counts as no answer, so a returned vector has at least one element.
  if (all.empty()) return std::nullopt;
  return all;
}

// FileVersion must be present and numeric, or there is no result. ProductVersion is optional: if
// it is missing or not numeric, the product fields keep their defaults.
std::optional<FixedVersion> VersionInfo::Fixed() const {
  const auto file = Value("FileVersion");
  if (!file) return std::nullopt;
  const auto fileNumbers = ParseVersionNumbers(*file);
  if (!fileNumbers) return std::nullopt;
  FixedVersion fixed;
  fixed.fileVersionMs = fileNumbers->first;
  fixed.fileVersionLs = fileNumbers->second;
  if (const auto product = Value("ProductVersion")) {
    if (const auto productNumbers = ParseVersionNumbers(*product)) {
      fixed.productVersionMs = productNumbers->first;
      fixed.productVersionLs = productNumbers->second;
    }
  }
  return fixed;
}

std::optional<VersionInfo> ParseVersionInfo(const void* image, std::size_t size) {
  if (image == nullptr) return std::nullopt;
  // MemorySource only borrows the image, while the parsed strings are copies, so the image may be
  // released after the call.
  return detail::FindVersionNote(detail::MemorySource(image, size));
}

}  // namespace qbx::plat
