#pragma once
// File attributes, read-only flags and copies, with Windows-style names: every
// path goes through TranslatePath first.
#include <cstdint>
#include <string>

namespace qbx::plat {

inline constexpr std::uint32_t kFileAttributeReadOnly = 0x01;
inline constexpr std::uint32_t kFileAttributeDirectory = 0x10;
inline constexpr std::uint32_t kFileAttributeNormal = 0x80;  // neither of the others
inline constexpr std::uint32_t kInvalidFileAttributes = 0xFFFFFFFF;

// kInvalidFileAttributes when nothing is there; otherwise kFileAttributeDirectory
// and/or kFileAttributeReadOnly (the owner has no write bit), or
// kFileAttributeNormal. Links are followed.
std::uint32_t GetFileAttributes(const std::string& path);

// Read-only clears every write bit; writable gives the owner its write bit back.
bool SetFileReadOnly(const std::string& path, bool readOnly);

// True when path names something that exists and is not a directory.
bool FileExists(const std::string& path);

// Copies contents and permission bits. Fails when the source is missing or not
// a regular file, when failIfExists and the target exists, and when the target
// is read-only (as Windows refuses to overwrite it). The target appears whole or
// not at all.
bool CopyFile(const std::string& source, const std::string& target, bool failIfExists);

namespace detail {

// Test seam for every writer that replaces a file whole (private-profile INI
// files, the registry store, copies). When set, it is asked with the target's
// path just before the new contents are moved into place; false makes that write
// fail as a full disk would, leaving the old file as it was. Returns the hook it
// replaces. Tests run as root, so file permissions cannot make a write fail.
using ReplaceFileHook = bool (*)(const std::string& path);
ReplaceFileHook SetReplaceFileHook(ReplaceFileHook hook);

}  // namespace detail

}  // namespace qbx::plat
