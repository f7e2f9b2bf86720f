// Registry store backend: each call reads the root's file, and a change writes
// it back whole. The format is in registry_format.cpp.
#include "qbx/platform/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "posix/replace_file.h"
#include "qbx/platform/ascii.h"
#include "qbx/platform/paths.h"
#include "qbx/platform/trusted_file.h"
#include "registry_format.h"

namespace qbx::plat {

namespace {

// Held over the whole load, change and save of a call, because each call works on its own parsed
// copy. Without it, two threads could load the same store and the later save would drop the
// earlier change.
std::mutex gRegistryMutex;

// The root's name leads the path, as in HKEY_CURRENT_USER\Software\Demo. An empty subPath gives
// the bare root name with no trailing backslash.
std::string FullPath(RegRoot root, const std::string& subPath) {
  std::string full = RegRootName(root);
  if (!subPath.empty()) full += '\\' + subPath;
  return full;
}

// The store of a root; nothing when the file is there but cannot be read (it
// must then not be replaced by a new one). Read as INI files are: only a small
// regular file, and never by an open that could block.
std::optional<reg::Store> LoadStore(const std::string& file) {
  using Status = posix::SmallFile::Status;
  posix::SmallFile store = posix::ReadSmallRegularFile(file, kMaxRegistryStoreSize);
  switch (store.status) {
    case Status::kRead:
      return reg::ParseStore(store.text);
    case Status::kMissing:
      // A root that was never written counts as an empty store, so reads find nothing and the
      // first write creates the file.
      return reg::Store{};
    case Status::kNotRegular:
      std::fprintf(stderr, "Registry store %s is not a regular file; not read\n", file.c_str());
      break;
    case Status::kTooLarge:
      std::fprintf(stderr, "Registry store %s is larger than %llu bytes; not read\n", file.c_str(),
                   static_cast<unsigned long long>(kMaxRegistryStoreSize));
      break;
    case Status::kFailed:
      std::fprintf(stderr, "Registry store %s cannot be opened or read\n", file.c_str());
      break;
  }
  // Callers get no reason and turn this into kErrorAccessDenied, which is why each case above
  // reports its own to stderr.
  return std::nullopt;
}

bool SaveStore(const std::string& file, const reg::Store& store) {
  std::string dir = file.substr(0, file.rfind('/'));
  // Makes only the last folder of the path, so the one above it must exist. EEXIST is the normal
  // case after the first save.
  if (!dir.empty() && mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return false;
  return posix::ReplaceFile(file, reg::FormatStore(store));
}

// A store that lists only HKEY_CURRENT_USER\A\B still has the key HKEY_CURRENT_USER\A, although
// FindKey has no entry for it.
bool KeyExists(reg::Store& store, const std::string& full) {
  if (reg::FindKey(store, full) != nullptr) return true;
  for (const reg::Key& k : store.keys) {
    if (reg::PathIsBelow(k.path, full)) return true;  // a key's parents exist with it
  }
  return false;
}

// Applied to key paths and value names before they can reach the store's text. Value data does not
// go through this check.
bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// On entry *size is the room in data, on return the length of the value. For a 10-byte value and
// *size 4, nothing is copied, *size becomes 10 and the result is kErrorMoreData. A null data with
// a size asks for the length alone and succeeds.
long CopyValue(std::uint32_t valueType, const std::string& bytes, std::uint32_t* type, void* data,
               std::uint32_t* size) {
  // Set before the room is checked, so a caller whose buffer is too small still learns the type.
  if (type != nullptr) *type = valueType;
  const auto needed = static_cast<std::uint32_t>(bytes.size());
  if (size == nullptr) return kErrorSuccess;
  if (data != nullptr) {
    if (*size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    if (needed > 0) std::memcpy(data, bytes.data(), needed);
  }
  *size = needed;
  return kErrorSuccess;
}

}  // namespace

// The name is both the first part of every stored key path and the store's file name, so changing
// one would cut a root off from the stores already written.
const char* RegRootName(RegRoot root) {
  switch (root) {
    case RegRoot::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RegRoot::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RegRoot::kClassesRoot:
      return "HKEY_CLASSES_ROOT";
  }
  // Reached only by a value that matches none of the cases above.
  return "HKEY_LOCAL_MACHINE";
}

std::string RegistryStorePath(RegRoot root) {
  return TranslatePath(JoinPath(JoinPath(WindowsDirectory(), "registry"), std::string(RegRootName(root)) + ".reg"));
}

// Any access but kRead creates a missing key and saves it at once. The handle keeps no file and no
// loaded store, only root, path and access, so later calls read the store afresh.
long RegOpenKey(RegRoot root, const std::string& subKey, RegAccess access, RegKey* key) {
  if (key == nullptr) return kErrorInvalidParameter;
  *key = RegKey{};
  std::string sub = reg::NormalizePath(subKey);
  if (HasLineBreak(sub)) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  const std::string file = RegistryStorePath(root);
  std::optional<reg::Store> store = LoadStore(file);
  if (!store) return kErrorAccessDenied;
  const std::string full = FullPath(root, sub);
  if (!sub.empty() && !KeyExists(*store, full)) {  // a root always exists
    if (access == RegAccess::kRead) return kErrorFileNotFound;
    store->keys.push_back(reg::Key{full, {}});
    // The handle is filled in only after the save, so a failed write leaves *key in its reset
    // state.
    if (!SaveStore(file, *store)) return kErrorWriteFault;
  }
  key->root = root;
  key->path = std::move(sub);
  key->access = access;
  key->open = true;
  return kErrorSuccess;
}

long RegQueryValue(const RegKey& key, const char* name, std::uint32_t* type, void* data,
                   std::uint32_t* size) {
  if (!key.open) return kErrorInvalidHandle;
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  std::optional<reg::Store> store = LoadStore(RegistryStorePath(key.root));
  if (!store) return kErrorAccessDenied;
  reg::Key* k = reg::FindKey(*store, FullPath(key.root, key.path));
  // Also the result for a key that exists only as the parent of another: it can be opened, but has
  // no entry and so no values.
  if (k == nullptr) return kErrorFileNotFound;
  const reg::Value* v = reg::FindValue(*k, name != nullptr ? name : "");
  if (v == nullptr) return kErrorFileNotFound;
  return CopyValue(v->type, v->data, type, data, size);
}

// Searches the copies taken by RegReadTrustedKey, so it needs no lock or file and several queries
// see the same version of the key. A null name means the value with the empty name.
long RegKeySnapshot::QueryValue(const char* name, std::uint32_t* type, void* data,
                                std::uint32_t* size) const {
  if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
  const std::string_view wanted = name != nullptr ? name : "";
  for (const Value& v : values_) {
    if (EqualsIgnoringCase(v.name, wanted)) return CopyValue(v.type, v.data, type, data, size);
  }
  return kErrorFileNotFound;
}

long RegReadTrustedKey(RegRoot root, const std::string& subKey, RegKeySnapshot* snapshot,
                       std::string* why) {
  if (snapshot == nullptr) return kErrorInvalidParameter;
  // Cleared before anything can fail, so an error never leaves the values of an earlier key
  // behind.
  snapshot->values_.clear();
  const std::string sub = reg::NormalizePath(subKey);
  if (HasLineBreak(sub)) return kErrorInvalidParameter;
  // Only refusals fill in *why; a bad parameter or a missing key leaves it as it was.
  const auto refuse = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return kErrorAccessDenied;
  };
  // No lock: a write replaces the store by a rename, so this one open sees
  // the whole of one version.
  const std::string file = RegistryStorePath(root);
  const TrustedFile store = TrustedFile::Open(file);
  if (store.Status() == TrustStatus::kMissing) return kErrorFileNotFound;
  if (!store.Trusted()) return refuse(store.Why());
  // Read through the descriptor that was checked. Opening the path again could reach a different
  // file.
  posix::SmallFile text = posix::ReadSmallRegularFd(store.Fd(), kMaxRegistryStoreSize);
  if (text.status == posix::SmallFile::Status::kTooLarge) {
    return refuse(file + " is larger than " + std::to_string(kMaxRegistryStoreSize) + " bytes");
  }
  if (text.status != posix::SmallFile::Status::kRead) return refuse(file + " cannot be read");
  reg::Store parsed = reg::ParseStore(text.text);
  const std::string full = FullPath(root, sub);
  if (const reg::Key* k = reg::FindKey(parsed, full)) {
    // A root or a parent key without an entry of its own succeeds with an empty snapshot.
    for (const reg::Value& v : k->values) snapshot->values_.push_back({v.name, v.type, v.data});
  } else if (!sub.empty() && !KeyExists(parsed, full)) {
    return kErrorFileNotFound;
  }
  return kErrorSuccess;
}

long RegSetValue(const RegKey& key, const char* name, std::uint32_t type, const void* data,
                 std::uint32_t size) {
  if (!key.open) return kErrorInvalidHandle;
  if (key.access != RegAccess::kWrite) return kErrorAccessDenied;
  // Null data with size 0 is allowed and stores an empty value.
  if (data == nullptr && size > 0) return kErrorInvalidParameter;
  std::string valueName = name != nullptr ? name : "";
  if (HasLineBreak(valueName)) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(gRegistryMutex);
  const std::string file = RegistryStorePath(key.root);
  std::optional<reg::Store> store = LoadStore(file);
  if (!store) return kErrorAccessDenied;
  const std::string full = FullPath(key.root, key.path);
  reg::Key* k = reg::FindKey(*store, full);
  // The key may have been opened as a root or as a mere parent, so its entry is made with its
  // first value. The pointer is taken after push_back, which may move the keys.
  if (k == nullptr) {
    store->keys.push_back(reg::Key{full, {}});
    k = &store->keys.back();
  }
  std::string bytes = data != nullptr ? std::string(static_cast<const char*>(data), size) : std::string();
  if (reg::Value* v = reg::FindValue(*k, valueName)) {
    // An existing value keeps its place and its stored name; only type and data change.
    v->type = type;
    v->data = std::move(bytes);
  } else {
    k->values.push_back(reg::Value{std::move(valueName), type, std::move(bytes)});
  }
  return SaveStore(file, *store) ? kErrorSuccess : kErrorWriteFault;
}

long RegCloseKey(RegKey* key) {
  // There is nothing to flush, since RegSetValue has already saved each change.
  if (key == nullptr || !key->open) return kErrorInvalidHandle;
  *key = RegKey{};
  return kErrorSuccess;
}

}  // namespace qbx::plat
