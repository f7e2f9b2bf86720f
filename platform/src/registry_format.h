#pragma once
// The registry store's file format (REGEDIT4): reading a file into keys and
// values and writing them back. No file access here.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::plat::reg {

struct Value {
  std::string name;  // "" is the key's default value ("@" in the file)
  std::uint32_t type = 0;
  std::string data;  // bytes exactly as set
};

struct Key {
  std::string path;  // full path, root included: "HKEY_LOCAL_MACHINE\\SOFTWARE\\..."
  std::vector<Value> values;
};

struct Store {
  std::vector<Key> keys;  // file order; each path once
};

// Reads a store. Sections of the same path are merged; a value set twice keeps
// the later setting, as importing the file would. Lines it cannot read are skipped.
Store ParseStore(std::string_view text);

// "REGEDIT4", a blank line, then every key as a section followed by a blank
// line; CRLF line ends. Strings that are plain text ending in one NUL are
// written quoted; any other string is written as hex(1) bytes, so no byte is lost.
std::string FormatStore(const Store& store);

// '\'-separated path with empty components dropped: "\\A\\\\B\\" gives "A\\B".
std::string NormalizePath(std::string_view path);

bool PathEquals(std::string_view a, std::string_view b);
// True when path is below parent (not equal to it).
bool PathIsBelow(std::string_view path, std::string_view parent);

Key* FindKey(Store& store, std::string_view path);
Value* FindValue(Key& key, std::string_view name);

}  // namespace qbx::plat::reg
