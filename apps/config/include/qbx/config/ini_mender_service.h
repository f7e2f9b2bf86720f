#pragma once
// "Make Changes" of the INI repair program: a numbered backup of the main
// RP1210 INI file, then the new APIImplementations line.
#include <string>

namespace qbx::config {

inline constexpr const char* kMainIniWriteName = "RP121032.INI";

struct MakeChangesResult {
  enum class Outcome { kBackupFailed, kWriteFailed, kSucceeded };
  Outcome outcome = Outcome::kBackupFailed;
  std::string mainPath;
  std::string backupPath;
  // The program's text for the outcome.
  std::string text;
};

class IniMenderService {
 public:
  explicit IniMenderService(std::string windowsDirectory);

  // The main file as it is on disk, whatever the case of its name.
  std::string MainPath() const;

  // Copies the main file to the next numbered backup (never over an existing
  // file) and only then writes the line. Shows nothing.
  MakeChangesResult MakeChanges(const std::string& proposedLine) const;

 private:
  std::string windowsDirectory_;
};

}  // namespace qbx::config
