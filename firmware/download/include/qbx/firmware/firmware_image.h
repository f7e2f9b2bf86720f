#pragma once
// The firmware file as loaded into memory, the identities of the adapter and
// of the image, the programming layouts and the stamp written after the image.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qbx/firmware/loader_protocol.h"

namespace qbx::firmware {

// The image: one byte per flash address below kImageSize, 0xFF where the file
// has no data.
inline constexpr std::uint32_t kImageSize = 0x7FFFF;
inline constexpr std::uint32_t kFlashStart = 0x8000;
// Larger files than this cannot be S-record images of this flash.
inline constexpr std::size_t kMaxFirmwareFileSize = 16u << 20;

struct SRecordLoad {
  bool ok = false;
  int badLine = 0;               // 1-based line refused when !ok
  bool tooLarge = false;         // refused whole: over kMaxFirmwareFileSize
  int records = 0;               // data records placed
  std::size_t droppedBytes = 0;  // bytes at addresses outside the image
};

// Reads Motorola S-records into `image` (kImageSize bytes, filled with 0xFF by
// the caller). A line is a record only when it starts with 'S' and a type
// digit; types 1-3 are loaded, 0 and 4-9 skipped; blank lines and a trailing
// Ctrl-Z are allowed; everything else, and a type 1-3 record with a wrong
// count, length, digit or checksum, refuses the file. Records without data or
// at address 0 are skipped; later records win.
SRecordLoad LoadSRecords(std::string_view text, std::vector<std::uint8_t>& image);

// What the running firmware told about itself; all zero when it did not answer.
struct AdapterIdentity {
  std::string text;  // maker word, at most 40 characters
  int hwMajor = 0, hwMinor = 0, hwThird = 0;
  int fwMajor = 0, fwMinor = 0, fwThird = 0;
  bool operator==(const AdapterIdentity&) const = default;
};

// From an identity answer ("maker,,HW,FW,..."); only its first 40 characters
// are read. Without the separators the versions stay 0.
AdapterIdentity ParseAdapterIdentity(std::string_view answer);
// From the industrial adapter's answer to "VR\r" ("Varnholt Industrial QBX,HW
// 5.00,FW1.23"): the text from its maker word to the first comma (at most 40
// characters), the hardware version from the fourth character after that
// comma and the firmware version from the third after the next one, each read
// as major.minor. Without the maker word, or without the commas, the versions
// stay 0.
AdapterIdentity ParseIndustrialIdentity(std::string_view answer);

// The identity inside a firmware image.
struct FileIdentity {
  std::string maker;  // the matched pattern without ",," (industrial: whole pattern)
  int hwMajor = 0, hwMinor = 0;
  int fwMajor = 0, fwMinor = 0, fwThird = 0;
  int hwParts = 0;
  std::uint32_t address = 0;  // where the pattern starts in the image
};

// Image identity patterns in the order they are compared.
extern const std::vector<std::string_view> kImageIdentityPatterns;
inline constexpr std::string_view kIndustrialPattern = "Varnholt Industrial QBX,";

// Parses the identity text found at a pattern. Returns the diagnostic code of
// a malformed text (50/55 industrial, 60/65 others) in `code`.
std::optional<FileIdentity> ParseFileIdentity(std::string_view text, std::string_view pattern,
                                              bool industrial, int& code);

struct ProgramLayout {
  std::uint32_t limit = 0;
  std::uint32_t start = kFlashStart;
  std::uint32_t blockSize = 0;
  VerifyMode mode = VerifyMode::kReadBack;
  std::uint32_t stampAddress = 0;
  // Bytes the stamp record occupies for a text of n characters.
  std::size_t StampLength(std::size_t textLength) const {
    return mode == VerifyMode::kChecksum ? 512 : textLength + 3;
  }
  // The largest stamp record the layout has room for.
  std::size_t StampArea() const { return mode == VerifyMode::kChecksum ? 512 : 256; }
};

std::optional<ProgramLayout> LayoutFor(int hardwareMajor);

struct LocalDateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// "NAME m,d,yyyy": the file name after the last '/' or '\', shortened so that
// the stamp record fits the layout's stamp area.
std::string MakeStampText(std::string_view path, const LocalDateTime& date, std::size_t maxText);
// Text, 0, checksum (256 minus the 8-bit sum, 0 for 0), 0, and zero bytes up
// to `length`.
std::vector<std::uint8_t> MakeStampRecord(std::string_view text, std::size_t length);

}  // namespace qbx::firmware
