// IniMender: repairs the main RP1210 INI file after a numbered backup.
#include "dialog_main.h"
#include "ini_mender_dlg.h"

int main(int argc, char** argv) {
  return qbx::config::RunDialogProgram<qbx::config::CIniMenderDlg>(argc, argv);
}
