#pragma once
// Private-profile (INI file) functions with the Windows behaviour the system
// relies on. Nullable arguments are const char* as in the Windows functions.
//
// File names: a bare name (no separator) is looked up in the Windows directory,
// and every name goes through ResolveProfilePath, so "VH121032.INI" finds
// "vh121032.ini". A null file name means "win.ini".
//
// Reading: section and key names match ignoring case; blanks around names and
// values are trimmed; one pair of matching double or single quotes around a
// value is removed. When a section appears twice, the first one is the section:
// its keys are read, the later copy is never consulted (no merging). When a key
// appears twice in it, the first wins. Lines before the first section, comment
// lines (';') and lines without '=' are read past.
//
// Writing keeps every line it does not change byte for byte, comments and line
// ends included; new lines take the file's own line end (CRLF for a new file).
// The file is replaced whole through a temporary file, so a failed write leaves
// the old file as it was (see detail::SetReplaceFileHook in files.h).
//
// Only a regular file of at most kMaxProfileFileSize bytes is read; anything
// else reads as an unreadable file (a line on stderr says why): defaults, empty
// lists, and writes refused. Nothing here waits on a FIFO or a device.
//
// Threads may share a file: a read takes no lock and sees the whole old file or
// the whole new one; writes (a read, an edit and a replacement each) are made
// one at a time within the process.
#include <cstdint>
#include <memory>

namespace qbx::plat {

// The largest profile file read, far above any real one; a larger file, or
// anything that is not a regular file (a FIFO, a device), reads as an
// unreadable file.
inline constexpr std::uint64_t kMaxProfileFileSize = std::uint64_t{4} << 20;

// Copies the value of key into buffer and returns the chars copied without the
// NUL. Missing file, section or key: the default (null means "") with trailing
// blanks removed. Too long: truncated to size-1 and size-1 returned. size 0: 0.
// A null section gives the file's section names, a null key the section's key
// names, as a NUL-separated list ending in a double NUL; a list that does not
// fit is cut to size-2 chars and size-2 is returned. A missing section gives an
// empty list.
std::uint32_t GetPrivateProfileString(const char* section, const char* key, const char* defaultValue,
                                      char* buffer, std::uint32_t size, const char* fileName);

// The value read as GetPrivateProfileString reads it, converted from its leading
// digits: blanks and a sign may come first, "0x" starts hex digits, reading stops
// at the first other character ("42A" is 42, "x" is 0). A missing key or an empty
// value gives the default. A negative value comes back as its 32-bit two's
// complement, as on Windows NT: cast the result to int to read it signed.
unsigned int GetPrivateProfileInt(const char* section, const char* key, int defaultValue,
                                  const char* fileName);

// Every "key=value" line of the section (names and values trimmed, quotes kept)
// as a NUL-separated list ending in a double NUL, cut like the lists above.
std::uint32_t GetPrivateProfileSection(const char* section, char* buffer, std::uint32_t size,
                                       const char* fileName);

// Same as GetPrivateProfileString with a null section.
std::uint32_t GetPrivateProfileSectionNames(char* buffer, std::uint32_t size, const char* fileName);

// Sets key to value, making the file and section as needed: an existing key's
// value is replaced in place; a new key goes after the last key of the (first)
// section; a new section goes at the end of the file. A null value deletes the
// key (every copy of it in that section); a null key deletes the section (every
// section of that name, header and lines up to the next header). Deleting what
// is not there succeeds without touching the file. Names or values containing a
// line break are refused, since they could not be read back. False when the file
// cannot be written, with errno saying why: the system's error, EFBIG for a file
// over kMaxProfileFileSize, EINVAL for anything but a regular file or for a
// line break. A read-only file (GetFileAttributes, files.h) is never changed:
// false with EACCES, as Windows denies the write.
bool WritePrivateProfileString(const char* section, const char* key, const char* value,
                               const char* fileName);

// One read of a profile file for a caller that looks up many values: the file
// is read and split once, and each lookup answers as the function of the same
// name would have answered on that read.
class ProfileSnapshot {
 public:
  // Reads the file now (a null file name means "win.ini"); a missing or
  // unreadable file gives a snapshot without sections.
  explicit ProfileSnapshot(const char* fileName);
  ~ProfileSnapshot();
  ProfileSnapshot(ProfileSnapshot&&) noexcept;
  ProfileSnapshot& operator=(ProfileSnapshot&&) noexcept;

  std::uint32_t GetString(const char* section, const char* key, const char* defaultValue,
                          char* buffer, std::uint32_t size) const;
  unsigned int GetInt(const char* section, const char* key, int defaultValue) const;
  std::uint32_t GetSection(const char* section, char* buffer, std::uint32_t size) const;

 private:
  struct Contents;
  std::unique_ptr<const Contents> contents_;
};

}  // namespace qbx::plat
