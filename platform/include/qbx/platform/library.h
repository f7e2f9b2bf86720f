#pragma once
// Loading libraries by file name and binding their entry points by exported
// name: the only way one deliverable reaches another.
//
// Names are written the Windows way and mapped here:
//  - "QBXS32.DLL", "VH121032.dll" and a bare "VH121032" load "<name>.so"; a name
//    already ending in ".so" (or ".so.<n>") is taken as it is;
//  - a bare name is searched in the folders of $QBX_LIBRARY_PATH (':'-separated,
//    absolute folders only; tests point it at their fakes), then the program's own
//    folder, then the installation's library folder, then the system's own search;
//    in each folder "<name>.so" comes first, then, for other vendors' libraries,
//    "lib<name>.so" and the lower- and upper-case spellings of both;
//  - a name with a folder ('/' or '\') goes through TranslatePath and is loaded
//    from there only.
// The current folder is never searched.
#include <string>
#include <utility>

namespace qbx::plat {

// A loaded library. Opaque; nullptr means none.
struct LoadedLibrary;
using LibraryHandle = LoadedLibrary*;

// Loads a library (RTLD_NOW | RTLD_LOCAL). Each call counts a reference that
// FreeLibrary releases. Returns nullptr on failure; LastLoadError() says why.
LibraryHandle LoadLibrary(const std::string& name);

// Releases one reference. False for nullptr or when the system refuses.
bool FreeLibrary(LibraryHandle library);

// An entry point exported by that very library (not by one it depends on).
// Tries the name as given, then, for a Windows-decorated name "_Name@N", the
// plain "Name". nullptr when neither is exported.
void* GetProcAddress(LibraryHandle library, const char* name);

// GetProcAddress cast to a function pointer type.
template <typename Fn>
Fn GetEntryPoint(LibraryHandle library, const char* name) {
  return reinterpret_cast<Fn>(GetProcAddress(library, name));
}

// Why the last LoadLibrary, FreeLibrary or GetProcAddress of this thread failed.
std::string LastLoadError();

// The file a loaded library was loaded from.
std::string LibraryPath(LibraryHandle library);

// The file of the module (program or library) containing an address, e.g. of a
// function of the calling library: "the file of this library". "" if none does.
std::string ModulePath(const void* addressInModule);

// The loaded library containing an address (the program itself gives nullptr).
// Like the Windows module handle it counts no reference: do not free it.
LibraryHandle ModuleHandle(const void* addressInModule);

// The running program's file and its folder.
std::string ProgramPath();
std::string ProgramDirectory();

// Owns one reference to a library.
class Library {
 public:
  Library() = default;
  explicit Library(const std::string& name) : handle_(LoadLibrary(name)) {}
  ~Library() { Reset(); }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Library& operator=(Library&& other) noexcept {
    if (this != &other) {
      Reset();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }

  explicit operator bool() const { return handle_ != nullptr; }
  LibraryHandle Handle() const { return handle_; }
  void* Entry(const char* name) const { return GetProcAddress(handle_, name); }
  template <typename Fn>
  Fn EntryAs(const char* name) const {
    return GetEntryPoint<Fn>(handle_, name);
  }
  // Gives up ownership without freeing.
  LibraryHandle Release() { return std::exchange(handle_, nullptr); }
  void Reset() {
    if (handle_ != nullptr) FreeLibrary(std::exchange(handle_, nullptr));
  }

 private:
  LibraryHandle handle_ = nullptr;
};

}  // namespace qbx::plat
