#pragma once
// The registry: one REGEDIT4 text file per root key under
// <Windows directory>/registry/ (HKEY_LOCAL_MACHINE.reg, ...). Key paths are
// '\'-separated and match ignoring case; value names too. Results are Win32
// error codes. Writes replace the file whole (see detail::SetReplaceFileHook in
// files.h), under one process-wide lock.
#include <cstdint>
#include <string>
#include <vector>

namespace qbx::plat {

enum class RegRoot { kLocalMachine, kCurrentUser, kClassesRoot };
enum class RegAccess { kRead, kWrite };

inline constexpr long kErrorSuccess = 0;
inline constexpr long kErrorFileNotFound = 2;
inline constexpr long kErrorAccessDenied = 5;
inline constexpr long kErrorInvalidHandle = 6;
inline constexpr long kErrorWriteFault = 29;
inline constexpr long kErrorInvalidParameter = 87;
inline constexpr long kErrorMoreData = 234;

// A store larger than this is not read (nor is one that is not a regular
// file): it could only be a mistake or an attempt to take the memory. Such a
// store answers kErrorAccessDenied, is said once on standard error per call,
// and is never replaced by a write.
inline constexpr std::uint64_t kMaxRegistryStoreSize = std::uint64_t{4} << 20;

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

// An open key. It names a key in a store and owns nothing, so a copy is harmless
// and closing only marks it closed.
struct RegKey {
  RegRoot root = RegRoot::kLocalMachine;
  std::string path;  // below the root, components joined with '\'
  RegAccess access = RegAccess::kRead;
  bool open = false;
};

// "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER" or "HKEY_CLASSES_ROOT".
const char* RegRootName(RegRoot root);

// The store file of a root, so a caller can check who owns it and who may write
// it. The file may not exist yet.
std::string RegistryStorePath(RegRoot root);

// Opens subKey below root (empty: the root itself). Read: kErrorFileNotFound
// when the key does not exist. Write: the key is made when missing (and the
// store file with it); kErrorWriteFault when that cannot be written.
long RegOpenKey(RegRoot root, const std::string& subKey, RegAccess access, RegKey* key);

// Reads a value (null or "" name: the key's default value). *size holds the
// buffer's size in bytes and receives the value's size. data null asks only for
// the size; a buffer too small gives kErrorMoreData with the size needed. type
// may be null. Data come back exactly as stored: a string's terminating NUL is
// there only if it was written.
long RegQueryValue(const RegKey& key, const char* name, std::uint32_t* type, void* data,
                   std::uint32_t* size);

// Stores size bytes of data exactly (a REG_SZ written without its NUL reads back
// without it). The key must be open for writing (kErrorAccessDenied otherwise).
long RegSetValue(const RegKey& key, const char* name, std::uint32_t type, const void* data,
                 std::uint32_t size);

long RegCloseKey(RegKey* key);

// One key's values as read in one go, for a setting that names a program to
// run: the caller must know that every value came from the store it checked.
class RegKeySnapshot {
 public:
  // As RegQueryValue, on the values read.
  long QueryValue(const char* name, std::uint32_t* type, void* data, std::uint32_t* size) const;

 private:
  friend long RegReadTrustedKey(RegRoot, const std::string&, RegKeySnapshot*, std::string*);
  struct Value {
    std::string name;
    std::uint32_t type = kRegNone;
    std::string data;
  };
  std::vector<Value> values_;
};

// Reads subKey below root from a store that passes the trust rule of
// trusted_file.h, checked on the very descriptor the store is then read from.
// kErrorFileNotFound: no store, or no such key; kErrorAccessDenied: the store
// fails the rule, is not a regular file or is larger than
// kMaxRegistryStoreSize (*why, when given, says which).
long RegReadTrustedKey(RegRoot root, const std::string& subKey, RegKeySnapshot* snapshot,
                       std::string* why = nullptr);

}  // namespace qbx::plat
