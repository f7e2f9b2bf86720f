#pragma once
// The INI repair program without its window: the start-up checks, the current
// and proposed APIImplementations lines, the vendor choice and "Make Changes".
// The view renders what this holds; every box goes through the platform.
#include <string>
#include <string_view>
#include <vector>

#include "qbx/config/ini_mender_service.h"
#include "qbx/rp1210client/rp1210_client.h"

namespace qbx::config {

inline constexpr const char* kIniMenderTitle =
    "Varnholt Group Technology Fix RP1210 INI (IniMender) Version 1.5";
inline constexpr const char* kIniMenderAboutText = "IniMender Version 1.5";
inline constexpr const char* kIniMenderAboutItem = "&About Varnholt Group Technology IniMender...";

// The list with `chosen` first: its own entry (the first one equal to it) is
// taken out, the rest follows with only the characters an implementation name
// may hold (letters, digits, '_', '-', '.') and commas; no trailing comma. A
// name that is not an entry still goes first and the list stays as it was.
std::string MoveVendorFirst(std::string_view chosen, std::string_view list);

// "[RP1210Support]\r\nAPIImplementations=<line>", as the edits show it.
std::string IniSectionText(std::string_view line);

class IniMenderModel {
 public:
  enum class StartStatus {
    kNotStarted,
    kNoVendors,   // discovery found none: the controls are disabled
    kNoMainFile,  // the main file went away after discovery
    kNoValue,     // APIImplementations read empty
    kReady,
  };

  // windowsDirectory: resolved once by the caller.
  explicit IniMenderModel(std::string windowsDirectory);

  // The start in the program's order: the vendor INI repair (unless
  // `repairVendorIni` is false: a read-only look), discovery, the vendor
  // entries, the two lines and the problem message.
  StartStatus Start(bool repairVendorIni = true);

  StartStatus Status() const { return status_; }
  // False when no vendor was found: every control is disabled.
  bool ControlsEnabled() const { return controlsEnabled_; }
  // Set when the current and proposed lines differ in length (at start only).
  bool ProblemFlag() const { return problem_; }

  const std::vector<std::string>& VendorEntries() const { return entries_; }
  int SelectedVendor() const { return selected_; }
  const std::string& ChosenVendor() const { return chosen_; }
  const std::string& CurrentLine() const { return current_; }
  const std::string& ProposedLine() const { return proposed_; }
  std::string CurrentText() const { return IniSectionText(current_); }
  std::string ProposedText() const { return IniSectionText(proposed_); }

  // The entry whose vendor name (its first word) equals name, ignoring case; -1.
  int FindVendorEntry(std::string_view name) const;
  // A new selection in the vendor list: that vendor goes first in the
  // proposed line.
  void OnVendorChanged(int index);
  // Backup and write, then the result's box. The dialog ends afterwards.
  MakeChangesResult OnMakeChanges();

  const rp1210client::CRP1210Client& Client() const { return client_; }

 private:
  void FillVendorEntries();
  void ShowMessage(const std::string& text) const;

  std::string windowsDirectory_;
  IniMenderService service_;
  rp1210client::CRP1210Client client_;
  StartStatus status_ = StartStatus::kNotStarted;
  bool controlsEnabled_ = true;
  bool problem_ = false;
  std::vector<std::string> entries_;
  int selected_ = -1;
  std::string chosen_;
  std::string current_;
  std::string proposed_;
  // The proposed line in its two parts: the names discovery examined, which
  // the repair mends, and the rest of the current line, kept as it is.
  std::string examined_;
  std::string unexamined_;
};

}  // namespace qbx::config
