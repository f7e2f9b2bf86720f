#include "qbx/config/ini_mender_model.h"

#include <algorithm>
#include <utility>

#include "qbx/config/vendor_ini_legacy_fix.h"
#include "qbx/platform/ascii.h"
#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/message_box.h"
#include "qbx/rp1210client/text_helpers.h"

namespace qbx::config {

namespace {

// The lines are read into buffers of this size, as the program always has.
constexpr std::uint32_t kLineSize = 1000;

// The whole value, however long: what the vendor scan did not look at is
// written back as it is, so none of the line may be cut off.
std::string ReadWholeValue(const char* section, const char* key, const std::string& path) {
  std::vector<char> buffer(kLineSize);
  for (;;) {
    const auto size = static_cast<std::uint32_t>(buffer.size());
    const std::uint32_t n =
        plat::GetPrivateProfileString(section, key, nullptr, buffer.data(), size, path.c_str());
    if (n + 1 < size || buffer.size() > plat::kMaxProfileFileSize) {
      return std::string(buffer.data(), n);
    }
    buffer.resize(buffer.size() * 4);
  }
}

bool HoldsAName(std::string_view list) {
  std::string text(list);
  return !rp1210client::NormalizeList(text).empty();
}

// The names the vendor scan looked at, then the rest as it was.
std::string JoinRest(const std::string& examined, const std::string& rest) {
  if (rest.empty()) return examined;
  if (examined.empty()) return rest;
  return examined + "," + rest;
}

bool KeptInList(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == ',';
}

using plat::StartsWithIgnoringCase;

}  // namespace

std::string MoveVendorFirst(std::string_view chosen, std::string_view list) {
  std::vector<std::string_view> entries = rp1210client::SplitList(list, ',');
  const auto own = std::find(entries.begin(), entries.end(), chosen);
  if (own != entries.end()) entries.erase(own);
  std::string result(chosen);
  result += ',';
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) result += ',';
    for (char c : entries[i]) {
      if (KeptInList(c)) result += c;
    }
  }
  if (!result.empty() && result.back() == ',') result.pop_back();
  return result;
}

std::string IniSectionText(std::string_view line) {
  return "[RP1210Support]\r\nAPIImplementations=" + std::string(line);
}

IniMenderModel::IniMenderModel(std::string windowsDirectory)
    : windowsDirectory_(std::move(windowsDirectory)), service_(windowsDirectory_) {
  client_.SetProgramTitle(kIniMenderTitle);
}

void IniMenderModel::ShowMessage(const std::string& text) const {
  client_.ShowMessage(text);
}

IniMenderModel::StartStatus IniMenderModel::Start(bool repairVendorIni) {
  if (repairVendorIni) RepairVendorIniLegacyParams(windowsDirectory_);

  if (client_.LoadRP1210Vendors() == 0) {
    ShowMessage(
        "There were no vendors found in the RP121032.INI file.  Check that the file exists in "
        "the Windows directory.");
    controlsEnabled_ = false;
    return status_ = StartStatus::kNoVendors;
  }
  current_.clear();
  proposed_.clear();
  problem_ = false;
  FillVendorEntries();

  const std::string mainPath = service_.MainPath();
  if (!plat::FileExists(mainPath)) {
    ShowMessage("ERROR:  Main RP1210 file (" + mainPath +
                ") not found in GetWindowsDirectory() directory.");
    return status_ = StartStatus::kNoMainFile;
  }
  current_ = ReadWholeValue("RP1210Support", "APIImplementations", mainPath);
  if (current_.empty()) {
    ShowMessage("Main RP1210 INI file [" + mainPath +
                "] exists, however unable to read [RP1210Support]->APIImplementations from it.");
    return status_ = StartStatus::kNoValue;
  }

  // Not normalised here: only a vendor choice does that, and the length
  // comparison below is made on the text as discovery gives it.
  client_.GetImplementationNames(examined_);
  std::replace(examined_.begin(), examined_.end(), '|', ',');
  // Names discovery did not examine (past its vendor limit or the characters
  // it reads) are not known to be missing: they stay as the line has them.
  unexamined_.clear();
  if (const rp1210client::ImplementationsScan& scan = client_.Scan(); !scan.complete) {
    const std::string_view rest = rp1210client::SplitAfterNames(current_, scan.examinedNames).rest;
    if (HoldsAName(rest)) unexamined_ = rest;
  }
  proposed_ = JoinRest(examined_, unexamined_);

  if (current_.size() != proposed_.size()) {
    problem_ = true;
    ShowMessage(
        "There were problems found in the main RP1210 INI file.\n\nIt is suggested that you "
        "click the \"Make Changes\" button to fix these problems.");
  }
  return status_ = StartStatus::kReady;
}

void IniMenderModel::FillVendorEntries() {
  entries_.clear();
  for (const rp1210client::RP1210VendorRecord& vendor : client_.Vendors()) {
    const std::optional<std::string>& name = vendor.Info(rp1210client::VendorKey::kName);
    std::string entry = vendor.vendorName + " - " + name.value_or("");
    // The list's own prefix search: an entry that begins with the new text,
    // in any case, makes it a repeat.
    const bool repeat = std::any_of(entries_.begin(), entries_.end(), [&](const std::string& e) {
      return StartsWithIgnoringCase(e, entry);
    });
    if (!repeat) entries_.push_back(std::move(entry));
  }
  selected_ = entries_.empty() ? -1 : 0;
  chosen_.clear();
  if (selected_ == 0) chosen_ = entries_[0].substr(0, entries_[0].find(' '));
}

int IniMenderModel::FindVendorEntry(std::string_view name) const {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::string first = entries_[i];
    if (plat::EqualsIgnoringCase(rp1210client::TrimToFirstWord(first), name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void IniMenderModel::OnVendorChanged(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return;
  selected_ = index;
  chosen_ = entries_[static_cast<std::size_t>(index)];
  rp1210client::TrimToFirstWord(chosen_);
  rp1210client::NormalizeList(examined_);
  examined_ = MoveVendorFirst(chosen_, examined_);
  proposed_ = JoinRest(examined_, unexamined_);
}

MakeChangesResult IniMenderModel::OnMakeChanges() {
  MakeChangesResult result = service_.MakeChanges(proposed_);
  plat::MessageBox(result.text, kIniMenderTitle, plat::kMbOk);
  return result;
}

}  // namespace qbx::config
