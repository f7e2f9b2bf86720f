#pragma once
// Version information of a program or library, read from its file without
// loading it. The build embeds it in every deliverable as an ELF note (section
// ".note.qbx.version", note name "QBX", type kVersionNoteType) whose descriptor
// is a list of NUL-terminated key and value strings closed by an empty key:
// CompanyName, FileDescription, FileVersion, InternalName, LegalCopyright,
// OriginalFilename, ProductName, ProductVersion and Translation ("040904b0").
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::plat {

inline constexpr std::uint32_t kVersionNoteType = 0x51420001;

// One entry of the translation list: language id and code page.
struct VersionTranslation {
  std::uint16_t language = 0;  // 0x0409: US English
  std::uint16_t codePage = 0;  // 0x04b0: Unicode
  bool operator==(const VersionTranslation&) const = default;
};

// The numeric file and product versions: "a.b.c.d" as ms = a<<16|b, ls = c<<16|d.
struct FixedVersion {
  std::uint32_t fileVersionMs = 0;
  std::uint32_t fileVersionLs = 0;
  std::uint32_t productVersionMs = 0;
  std::uint32_t productVersionLs = 0;
};

class VersionInfo {
 public:
  VersionInfo() = default;
  explicit VersionInfo(std::map<std::string, std::string> strings) : strings_(std::move(strings)) {}

  // Every key and value, keys as the file writes them.
  const std::map<std::string, std::string>& Strings() const { return strings_; }

  // One value by key, ignoring case ("FileVersion").
  std::optional<std::string> Value(std::string_view key) const;

  // The entries of "Translation" ("040904b0", several separated by spaces or
  // commas); malformed entries are left out.
  std::vector<VersionTranslation> Translations() const;
  std::optional<VersionTranslation> FirstTranslation() const;

  // A string by its Windows query path, "\StringFileInfo\040904b0\FileVersion";
  // the block must be one of the translations. Names ignore case.
  std::optional<std::string> QueryString(std::string_view subBlock) const;

  // "\VarFileInfo\Translation": the translation list (nullopt for other paths
  // or when there is none).
  std::optional<std::vector<VersionTranslation>> QueryTranslations(std::string_view subBlock) const;

  // FileVersion and ProductVersion as numbers ("10.1.0.0" or "10, 1, 0, 0";
  // missing parts count 0). nullopt when FileVersion is missing or not numeric;
  // a non-numeric ProductVersion counts 0.
  std::optional<FixedVersion> Fixed() const;

 private:
  std::map<std::string, std::string> strings_;
};

// Finds the version note in an ELF64 image held in memory. nullopt when there
// is none or the image is malformed; never reads outside [image, image + size).
std::optional<VersionInfo> ParseVersionInfo(const void* image, std::size_t size);

// Reads the version note of a file (a Windows-style path goes through
// TranslatePath; a "x.dll" that does not exist is looked for as "x.so").
// The file is read, never loaded. nullopt when it is missing, not ELF64,
// malformed or carries no version note.
std::optional<VersionInfo> ReadVersionInfo(const std::string& path);

}  // namespace qbx::plat
