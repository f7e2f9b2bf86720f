// File side of the private-profile functions: finding, reading and replacing
// the file. The text work is in ini_parser.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini_parser.h"
#include "posix/replace_file.h"
#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"

namespace qbx::plat {

namespace {

// Writes are a read, an edit and a replacement, which must not interleave.
// Reads take no lock: a replacement is a rename, so a reader sees the whole old
// file or the whole new one, and a read never waits behind another's file.
std::mutex gProfileWriteMutex;

std::string ProfilePath(const char* fileName) {
  return ResolveProfilePath(fileName != nullptr ? fileName : "win.ini");
}

// The file as the profile functions see it: its text, or nothing when it is
// missing or unreadable (which reads as a file without sections); whether it
// is missing, which a write needs to know.
struct ProfileFile {
  std::optional<std::string> text;
  bool missing = false;
};

ProfileFile ReadProfile(const std::string& path) {
  using Status = posix::SmallFile::Status;
  posix::SmallFile file = posix::ReadSmallRegularFile(path, kMaxProfileFileSize);
  switch (file.status) {
    case Status::kRead:
      return {std::move(file.text), false};
    case Status::kMissing:
      return {std::nullopt, true};
    case Status::kNotRegular:
      std::fprintf(stderr, "INI file %s is not a regular file; read as unreadable\n", path.c_str());
      errno = EINVAL;  // what a refused write then reports
      break;
    case Status::kTooLarge:
      std::fprintf(stderr, "INI file %s is larger than %llu bytes; read as unreadable\n",
                   path.c_str(), static_cast<unsigned long long>(kMaxProfileFileSize));
      errno = EFBIG;
      break;
    case Status::kFailed:
      break;
  }
  return {std::nullopt, false};
}

bool HasLineBreak(const char* s) {
  return s != nullptr && std::strpbrk(s, "\r\n") != nullptr;
}

// Read-only as GetFileAttributes reports it (the owner has no write bit),
// whoever runs: a rename over the file would change it even so.
bool ReadOnly(const std::string& path) {
  const std::uint32_t attributes = GetFileAttributes(path);
  return attributes != kInvalidFileAttributes && (attributes & kFileAttributeReadOnly) != 0;
}

}  // namespace

// Built in place and never moved: the index points into the text.
struct ProfileSnapshot::Contents {
  explicit Contents(std::string t) : text(std::move(t)), index(text) {}
  const std::string text;
  const ini::Index index;
};

ProfileSnapshot::ProfileSnapshot(const char* fileName)
    : contents_(std::make_unique<const Contents>(
          ReadProfile(ProfilePath(fileName)).text.value_or(std::string()))) {}

ProfileSnapshot::~ProfileSnapshot() = default;
ProfileSnapshot::ProfileSnapshot(ProfileSnapshot&&) noexcept = default;
ProfileSnapshot& ProfileSnapshot::operator=(ProfileSnapshot&&) noexcept = default;

std::uint32_t ProfileSnapshot::GetString(const char* section, const char* key,
                                         const char* defaultValue, char* buffer,
                                         std::uint32_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  const ini::Index& index = contents_->index;
  if (section == nullptr) return ini::CopyList(index.SectionNames(), buffer, size);
  if (key == nullptr) return ini::CopyList(index.KeyNames(section), buffer, size);
  if (std::optional<std::string_view> value = index.FindValue(section, key)) {
    return ini::CopyString(*value, buffer, size);
  }
  std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t'))
    fallback.remove_suffix(1);
  return ini::CopyString(fallback, buffer, size);
}

unsigned int ProfileSnapshot::GetInt(const char* section, const char* key, int defaultValue) const {
  if (section == nullptr || key == nullptr) return static_cast<unsigned int>(defaultValue);
  std::optional<std::string_view> value = contents_->index.FindValue(section, key);
  if (!value || value->empty()) return static_cast<unsigned int>(defaultValue);
  return ini::ParseInt(*value);
}

std::uint32_t ProfileSnapshot::GetSection(const char* section, char* buffer,
                                          std::uint32_t size) const {
  if (buffer == nullptr || size == 0) return 0;
  std::vector<std::string> entries;
  if (section != nullptr) entries = contents_->index.SectionEntries(section);
  std::vector<std::string_view> items(entries.begin(), entries.end());
  return ini::CopyList(items, buffer, size);
}

std::uint32_t GetPrivateProfileString(const char* section, const char* key,
                                      const char* defaultValue, char* buffer, std::uint32_t size,
                                      const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  return ProfileSnapshot(fileName).GetString(section, key, defaultValue, buffer, size);
}

unsigned int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                  const char* fileName) {
  if (section == nullptr || key == nullptr) return static_cast<unsigned int>(defaultValue);
  return ProfileSnapshot(fileName).GetInt(section, key, defaultValue);
}

std::uint32_t GetPrivateProfileSection(const char* section, char* buffer, std::uint32_t size,
                                       const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  return ProfileSnapshot(fileName).GetSection(section, buffer, size);
}

std::uint32_t GetPrivateProfileSectionNames(char* buffer, std::uint32_t size,
                                            const char* fileName) {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, fileName);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName) {
  // Windows uses an all-null call to flush its cache; we hold none.
  if (section == nullptr) return key == nullptr && value == nullptr;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      (key != nullptr && ini::Trim(key).empty())) {  // "=value" would read as no key
    errno = EINVAL;
    return false;
  }
  std::lock_guard<std::mutex> lock(gProfileWriteMutex);
  const std::string path = ProfilePath(fileName);
  ProfileFile existing = ReadProfile(path);
  // A file that is there but cannot be read must not be replaced by a new one.
  if (!existing.text && !existing.missing) return false;
  const std::string text = existing.text.value_or(std::string());
  std::optional<std::string> edited;
  if (key == nullptr) {
    edited = ini::DeleteSection(text, section);
  } else if (value == nullptr) {
    edited = ini::DeleteKey(text, section, key);
  } else {
    edited = ini::SetValue(text, section, key, value);
  }
  if (!edited) return true;
  if (ReadOnly(path)) {
    errno = EACCES;
    return false;
  }
  return posix::ReplaceFile(path, *edited);
}

}  // namespace qbx::plat
