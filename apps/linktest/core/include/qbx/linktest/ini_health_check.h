#pragma once
// The start-up check of the main RP1210 INI file: does its APIImplementations
// value name exactly the vendors that loaded?
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qbx::rp1210client {
class CRP1210Client;
}

namespace qbx::linktest {

// The raw APIImplementations value against the loaded implementation names
// ('|'- or ','-joined). Only the lengths are compared: the loaded names are
// the file's names cleaned, so a value that differs in case or order is
// sound, and blanks, empty entries or names that did not load make it longer.
// nullopt when sound, else the problem text (with the administrator line
// only on Windows major version 6).
std::optional<std::string> IniHealthCheck(std::string_view rawValue,
                                          std::string_view implementationNames,
                                          std::uint32_t osMajor);

// The whole check against the main INI file in the Windows directory and the
// client's loaded vendors: nullopt when there is nothing to tell, else the text
// of the box to show.
std::optional<std::string> CheckRP1210Ini(const rp1210client::CRP1210Client& client,
                                          std::uint32_t osMajor);

// The main INI file's path as discovery builds it.
std::string MainIniPath();

}  // namespace qbx::linktest
