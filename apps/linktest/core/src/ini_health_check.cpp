/*
 * Judges whether the APIImplementations value of the main RP1210 INI file agrees with the vendors
 * the client found, and returns a warning text or nothing. CheckRP1210Ini reads the raw value,
 * rebuilds the comma-separated list from the client's names and passes both to IniHealthCheck. A
 * missing file or a value that reads as empty gets its own message before that comparison.
 */
#include "qbx/linktest/ini_health_check.h"

#include <algorithm>

#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"
#include "qbx/rp1210client/rp1210_client.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::linktest {

namespace {
// The buffers the values were read into.
constexpr std::uint32_t kValueSize = 1000;
}  // namespace

std::optional<std::string> IniHealthCheck(std::string_view rawValue,
                                          std::string_view implementationNames,
                                          std::uint32_t osMajor) {
  // Only lengths are compared: "AAA,BBB,CCC" (11) in the file against "AAA,CCC" (7) found gives
  // the warning.
  if (rawValue.size() == implementationNames.size()) return std::nullopt;
  std::string text =
      "Problems found in the RP121032.INI file.  Some RP1210 programs may not work until they "
      "are fixed.\n\n"
      "It is suggested that you click the \"Fix/Change RP121032.INI File\" button to make these "
      "changes. \n\n";
  if (osMajor == 6) text += "You will need \"Administrator\" privileges to do this.\n";
  return text;
}

std::string MainIniPath() {
  return plat::TranslatePath(
      plat::JoinPath(plat::WindowsDirectory(), rp1210client::CRP1210Client::kMainIniName));
}

std::optional<std::string> CheckRP1210Ini(const rp1210client::CRP1210Client& client,
                                          std::uint32_t osMajor) {
  const std::string path = MainIniPath();
  if (!rp1210client::CRP1210Client::FileExists(path)) {
    return "ERROR:  Main RP1210 file (" + path + ") not found in GetWindowsDirectory() directory.";
  }
  char value[kValueSize] = {};
  if (plat::GetPrivateProfileString("RP1210Support", "APIImplementations", "", value, kValueSize,
                                    path.c_str()) == 0) {
    return "Main RP1210 INI file [" + path +
           "] exists, however unable to read [RP1210Support]->APIImplementations from it.";
  }
  std::string names;
  client.GetImplementationNames(names);
  // Both sides get the same limit, 999 characters plus the terminator; otherwise a long list would
  // differ merely because the read cut it.
  names = std::string(rp1210client::ListPrefixThatFits(names, kValueSize - 1));
  // One character replaces one, so the length that gets compared doesn't change.
  std::replace(names.begin(), names.end(), '|', ',');
  // Only the names discovery examined can be judged: the ones past its vendor
  // limit or the characters it reads are not known to be missing.
  std::string_view judged = value;
  if (const rp1210client::ImplementationsScan& scan = client.Scan(); !scan.complete) {
    judged = rp1210client::SplitAfterNames(judged, scan.examinedNames).head;
  }
  return IniHealthCheck(judged, names, osMajor);
}

}  // namespace qbx::linktest
