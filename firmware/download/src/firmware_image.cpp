/*
 * Turns S-record text into a flash image, reads the identity strings of adapters and images, picks
 * the programming layout for a hardware major, and builds the stamp text and record. The functions
 * keep no state between calls and touch no device; they work on their arguments alone. Adapter and
 * file versions go through the same ParseVersion, so the numbers later compared with each other
 * were read by the same rules. LoadSRecords has to fill the image before an identity can be found
 * in it.
 */
#include "qbx/firmware/firmware_image.h"

#include <algorithm>

#include "hex.h"

namespace qbx::firmware {

using detail::ParseHex;

// ParseFileIdentity cuts the last two characters off every pattern but the industrial one, so a
// new ordinary pattern must end in its two commas.
const std::vector<std::string_view> kImageIdentityPatterns = {
    "Varnholt,,",          "Marlow,,",       "Tandem Flint,,", kIndustrialPattern,
    "Cirrus Flash Tool,,", "Varnholt Vega,,"};

namespace {

bool Blank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Up to three decimal numbers joined by points, read as "%d.%d.%d" reads them.
int ParseVersion(std::string_view text, int out[3]) {
  // Parts not found stay 0, and the return value tells how many were read: "4.10" gives 4, 10, 0
  // and returns 2, while text without a leading number returns 0.
  out[0] = out[1] = out[2] = 0;
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  int parts = 0;
  while (parts < 3) {
    bool negative = false;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
    const std::size_t first = at;
    long value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      // Once the value reaches 100000000 further digits are passed over but not added, so it stays
      // at or below 999999999 and fits an int.
      if (value < 100000000) value = value * 10 + (text[at] - '0');
      ++at;
    }
    if (at == first) break;
    out[parts++] = static_cast<int>(negative ? -value : value);
    if (parts == 3 || at >= text.size() || text[at] != '.') break;
    ++at;
  }
  return parts;
}

}  // namespace

// Data goes straight into the image as each line proves good, so after a refusal the image may
// already hold the earlier records. Bytes that no record covers keep the value the caller gave
// them.
SRecordLoad LoadSRecords(std::string_view text, std::vector<std::uint8_t>& image) {
  SRecordLoad result;
  const auto refuse = [&](int line) {
    result.ok = false;
    result.badLine = line;
    return result;
  };
  if (text.size() > kMaxFirmwareFileSize) {
    result.tooLarge = true;
    return refuse(0);
  }
  int lineNumber = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // A last line without a newline still counts; next then lies past the end and stops the loop.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    const std::size_t next = end + 1;
    ++lineNumber;
    pos = next;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (Blank(line)) continue;
    if (line == "\x1a") {
      // An end-of-file mark of old editors; only blank lines may follow it.
      if (next >= text.size() || Blank(text.substr(next))) break;
      return refuse(lineNumber);
    }
    if (line.size() < 2 || line[0] != 'S' || line[1] < '0' || line[1] > '9')
      return refuse(lineNumber);
    const int type = line[1] - '0';
    // Only S1, S2 and S3 carry data to load. The other types are skipped without a look at their
    // length or checksum.
    if (type < 1 || type > 3) continue;
    const auto count = ParseHex(line, 2, 2);
    // S1, S2 and S3 have 2, 3 and 4 address bytes.
    const std::size_t addressBytes = static_cast<std::size_t>(type) + 1;
    // The count covers address, data and checksum, and the line must be exactly that long. A count
    // of 05 on an S1 line means 2 address, 2 data and 1 checksum byte, so 14 characters.
    if (!count || *count < addressBytes + 1 || line.size() != 4 + 2 * *count)
      return refuse(lineNumber);
    unsigned sum = *count;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(*count);
    for (std::size_t i = 0; i < *count; ++i) {
      const auto b = ParseHex(line, 4 + 2 * i, 2);
      if (!b) return refuse(lineNumber);
      bytes.push_back(static_cast<std::uint8_t>(*b));
      sum += *b;
    }
    // Count, address, data and checksum must add up to FF in the low byte: S10510000102E7 sums to
    // 18 hex before its checksum, and E7 completes it.
    if ((sum & 0xFF) != 0xFF) return refuse(lineNumber);
    std::uint32_t address = 0;
    for (std::size_t i = 0; i < addressBytes; ++i) address = address << 8 | bytes[i];
    const std::size_t dataCount = *count - addressBytes - 1;
    // Records without data or at address 0 are neither loaded nor counted.
    if (dataCount == 0 || address == 0) continue;
    ++result.records;
    for (std::size_t i = 0; i < dataCount; ++i) {
      // The sum is made in 64 bits so that a record near the top of the 32-bit range cannot wrap
      // round into the start of the image.
      const std::uint64_t at = static_cast<std::uint64_t>(address) + i;
      if (at < kImageSize && at < image.size()) {
        image[static_cast<std::size_t>(at)] = bytes[addressBytes + i];
      } else {
        ++result.droppedBytes;
      }
    }
  }
  result.ok = true;
  return result;
}

// Splits an answer such as "Marlow,,4.10,2.05.1" into text, hardware 4.10 and firmware 2.05.1. If
// the double comma is not within the first 40 characters, only the text is filled.
AdapterIdentity ParseAdapterIdentity(std::string_view answer) {
  AdapterIdentity id;
  const std::string_view head = answer.substr(0, 40);
  const std::size_t sep = head.find(",,");
  id.text = std::string(head.substr(0, sep));
  if (sep == std::string_view::npos) return id;
  const std::string_view rest = answer.substr(sep + 2);
  const std::size_t comma = rest.find(',');
  int v[3];
  ParseVersion(rest.substr(0, comma), v);
  id.hwMajor = v[0], id.hwMinor = v[1], id.hwThird = v[2];
  if (comma == std::string_view::npos) return id;
  const std::string_view fw = rest.substr(comma + 1);
  ParseVersion(fw.substr(0, fw.find(',')), v);
  id.fwMajor = v[0], id.fwMinor = v[1], id.fwThird = v[2];
  return id;
}

AdapterIdentity ParseIndustrialIdentity(std::string_view answer) {
  AdapterIdentity id;
  // A prompt or echo may come before the identity; it starts at its maker word.
  const std::size_t maker =
      answer.find(kIndustrialPattern.substr(0, kIndustrialPattern.size() - 1));
  if (maker == std::string_view::npos) return id;
  const std::string_view text = answer.substr(maker);
  const std::size_t comma = text.find(',');
  id.text = std::string(text.substr(0, std::min<std::size_t>(comma, 40)));
  if (comma == std::string_view::npos) return id;
  // Each version ends at its first character that is neither digit nor point.
  int v[3];
  // Skips the comma and three characters after it to reach the number. The min keeps substr from
  // throwing on a short answer.
  ParseVersion(text.substr(std::min(text.size(), comma + 4)), v);
  id.hwMajor = v[0], id.hwMinor = v[1];
  const std::size_t next = text.find(',', comma + 1);
  if (next == std::string_view::npos) return id;
  // Two characters are skipped here; a blank left before the number does no harm, as ParseVersion
  // passes over it.
  ParseVersion(text.substr(std::min(text.size(), next + 3)), v);
  id.fwMajor = v[0], id.fwMinor = v[1];
  return id;
}

// The industrial flag, not the pattern, chooses which form the text is read in. code is set only
// when nothing is returned, with a different value for each missing piece.
std::optional<FileIdentity> ParseFileIdentity(std::string_view text, std::string_view pattern,
                                              bool industrial, int& code) {
  FileIdentity id;
  id.maker =
      std::string(pattern == kIndustrialPattern ? pattern : pattern.substr(0, pattern.size() - 2));
  std::string_view hw, fw;
  if (industrial) {
    const std::size_t at = text.find("QBX,HW");
    if (at == std::string_view::npos) {
      code = 50;
      return std::nullopt;
    }
    hw = text.substr(std::min(text.size(), at + 7));
    const std::size_t comma = hw.find(',');
    if (comma == std::string_view::npos) {
      code = 55;
      return std::nullopt;
    }
    fw = hw.substr(std::min(hw.size(), comma + 4));
    hw = hw.substr(0, comma);
  } else {
    const std::size_t at = text.find(",,");
    if (at == std::string_view::npos) {
      code = 60;
      return std::nullopt;
    }
    hw = text.substr(at + 2);
    const std::size_t comma = hw.find(',');
    if (comma == std::string_view::npos) {
      code = 65;
      return std::nullopt;
    }
    fw = hw.substr(comma + 1);
    hw = hw.substr(0, comma);
  }
  int v[3];
  id.hwParts = ParseVersion(hw, v);
  // A three-part hardware version gives up its first part: "1.4.10" and "4.10" both become 4.10.
  // hwParts remembers which form it was.
  if (id.hwParts == 3) {
    id.hwMajor = v[1], id.hwMinor = v[2];
  } else {
    id.hwMajor = v[0], id.hwMinor = v[1];
  }
  ParseVersion(fw, v);
  id.fwMajor = v[0], id.fwMinor = v[1], id.fwThird = v[2];
  return id;
}

// Hardware 1, 2 and 4 is verified by reading back, 5, 6 and 7 by checksum. An unknown major gets
// no layout, which CheckFirmwareFile turns into a failure.
std::optional<ProgramLayout> LayoutFor(int hardwareMajor) {
  switch (hardwareMajor) {
    case 1:
    case 2:
    case 4:
      return ProgramLayout{0x7FFFF, kFlashStart, 240, VerifyMode::kReadBack, 0x7FF00};
    case 5:
    case 6:
    case 7:
      return ProgramLayout{0x3DFFF, kFlashStart, 512, VerifyMode::kChecksum, 0x3DE00};
    default:
      return std::nullopt;
  }
}

std::string MakeStampText(std::string_view path, const LocalDateTime& date, std::size_t maxText) {
  const std::size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::string suffix = " " + std::to_string(date.month) + "," + std::to_string(date.day) +
                             "," + std::to_string(date.year);
  // Only the name is shortened, never the date: with a limit of 20 and a suffix of 10, a name of
  // 16 characters keeps its first 10.
  if (name.size() + suffix.size() > maxText) {
    name = name.substr(0, maxText > suffix.size() ? maxText - suffix.size() : 0);
  }
  return std::string(name) + suffix;
}

std::vector<std::uint8_t> MakeStampRecord(std::string_view text, std::size_t length) {
  // Room for the text, a zero, the checksum byte and one more zero, even if length is smaller.
  std::vector<std::uint8_t> record(std::max(length, text.size() + 3), 0);
  unsigned sum = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    record[i] = static_cast<std::uint8_t>(text[i]);
    sum += record[i];
  }
  // Makes text and checksum add up to 0 in the low byte: "AB" sums to 131, so 125 is stored at
  // index 3. A sum already ending in 0 gives 256, which the cast turns into 0.
  record[text.size() + 1] = static_cast<std::uint8_t>(256 - (sum & 0xFF));
  return record;
}

}  // namespace qbx::firmware
