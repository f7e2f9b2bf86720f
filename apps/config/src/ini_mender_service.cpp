/*
 * Changes one line of the main RP1210 INI file, and writes it only after a backup copy has been
 * made. The outcome, both paths and the text to show travel back together in one result, so the
 * caller can report each ending without asking again. The object holds just the Windows directory
 * and works out the paths afresh on each call.
 */
#include "qbx/config/ini_mender_service.h"

#include <utility>

#include "qbx/config/backup_namer.h"
#include "qbx/platform/files.h"
#include "qbx/platform/ini.h"
#include "qbx/platform/paths.h"

namespace qbx::config {

IniMenderService::IniMenderService(std::string windowsDirectory)
    : windowsDirectory_(std::move(windowsDirectory)) {}

std::string IniMenderService::MainPath() const {
  return plat::TranslatePath(plat::JoinPath(windowsDirectory_, kMainIniWriteName));
}

MakeChangesResult IniMenderService::MakeChanges(const std::string& proposedLine) const {
  MakeChangesResult result;
  result.mainPath = MainPath();
  const BackupName backup = NextBackupName(windowsDirectory_);
  // Stored before the copy is tried, so a failed backup still reports which target it was meant
  // for.
  result.backupPath = backup.path;
  // The copy refuses an existing target in one step, so a backup that appears
  // after the listing is never overwritten.
  if (!backup.usable || !plat::CopyFile(result.mainPath, backup.path, /*failIfExists=*/true)) {
    result.outcome = MakeChangesResult::Outcome::kBackupFailed;
    result.text = "Backup Failed:  Unable to back up RP1210 INI File [" + result.mainPath +
                  "] to file name [" + backup.path + "].  Changes have not be made.";
    return result;
  }
  // This replaces a single key and leaves other sections alone. If it fails, the backup made above
  // stays on disk.
  if (plat::WritePrivateProfileString("RP1210Support", "APIImplementations", proposedLine.c_str(),
                                      result.mainPath.c_str())) {
    result.outcome = MakeChangesResult::Outcome::kSucceeded;
    result.text = "SUCCESS:  RP1210 INI File [" + result.mainPath + "] backed up to [" +
                  backup.path + "] and INI file fixed.";
  } else {
    result.outcome = MakeChangesResult::Outcome::kWriteFailed;
    result.text = "FAILURE:  RP1210 INI File [" + result.mainPath + "] backed up to [" +
                  backup.path + "], but INI file could not be written.";
  }
  return result;
}

}  // namespace qbx::config
