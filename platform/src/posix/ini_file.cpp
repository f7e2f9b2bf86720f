// File side of the private-profile functions: finding, reading and replacing
// the file. The text work is in ini_parser.cpp.
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ini_parser.h"
#include "posix/replace_file.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"

namespace qbx::plat {

namespace {

// One lock for every profile file: callers on several threads share files, and
// a write is a read, an edit and a replacement that must not interleave.
std::mutex gProfileMutex;

std::string ProfilePath(const char* fileName) {
  return ResolveProfilePath(fileName != nullptr ? fileName : "win.ini");
}

// The file's text; empty when it is missing or unreadable, which reads as a
// file without sections.
std::string ReadProfile(const char* fileName) {
  return posix::ReadWholeFile(ProfilePath(fileName)).value_or(std::string());
}

bool HasLineBreak(const char* s) { return s != nullptr && std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace

std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                      char* buffer, std::uint32_t size, const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::lock_guard<std::mutex> lock(gProfileMutex);
  const std::string text = ReadProfile(fileName);
  if (section == nullptr) return ini::CopyList(ini::SectionNames(text), buffer, size);
  if (key == nullptr) return ini::CopyList(ini::KeyNames(text, section), buffer, size);
  if (std::optional<std::string_view> value = ini::FindValue(text, section, key)) {
    return ini::CopyString(*value, buffer, size);
  }
  std::string_view fallback = defaultValue != nullptr ? defaultValue : "";
  while (!fallback.empty() && (fallback.back() == ' ' || fallback.back() == '\t')) fallback.remove_suffix(1);
  return ini::CopyString(fallback, buffer, size);
}

unsigned int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                  const char* fileName) {
  if (section == nullptr || key == nullptr) return static_cast<unsigned int>(defaultValue);
  std::lock_guard<std::mutex> lock(gProfileMutex);
  const std::string text = ReadProfile(fileName);
  std::optional<std::string_view> value = ini::FindValue(text, section, key);
  if (!value || value->empty()) return static_cast<unsigned int>(defaultValue);
  return ini::ParseInt(*value);
}

std::uint32_t GetPrivateProfileSection(const char* section, char* buffer, std::uint32_t size,
                                       const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::lock_guard<std::mutex> lock(gProfileMutex);
  const std::string text = ReadProfile(fileName);
  std::vector<std::string> entries;
  if (section != nullptr) entries = ini::SectionEntries(text, section);
  std::vector<std::string_view> items(entries.begin(), entries.end());
  return ini::CopyList(items, buffer, size);
}

std::uint32_t GetPrivateProfileSectionNames(char* buffer, std::uint32_t size, const char* fileName) {
  return GetPrivateProfileString(nullptr, nullptr, nullptr, buffer, size, fileName);
}

bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName) {
  // Windows uses an all-null call to flush its cache; we hold none.
  if (section == nullptr) return key == nullptr && value == nullptr;
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (key != nullptr && ini::Trim(key).empty()) return false;  // "=value" would read as no key
  std::lock_guard<std::mutex> lock(gProfileMutex);
  const std::string path = ProfilePath(fileName);
  std::optional<std::string> existing = posix::ReadWholeFile(path);
  // A file that is there but cannot be read must not be replaced by a new one.
  if (!existing && access(path.c_str(), F_OK) == 0) return false;
  const std::string text = existing.value_or(std::string());
  std::optional<std::string> edited;
  if (key == nullptr) {
    edited = ini::DeleteSection(text, section);
  } else if (value == nullptr) {
    edited = ini::DeleteKey(text, section, key);
  } else {
    edited = ini::SetValue(text, section, key, value);
  }
  if (!edited) return true;
  return posix::ReplaceFile(path, *edited);
}

}  // namespace qbx::plat
