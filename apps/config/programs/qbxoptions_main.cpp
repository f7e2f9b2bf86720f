// QBXOptions: the fast-transport word of the vendor INI file and the
// automatic firmware update level.
#include "dialog_main.h"
#include "qbx_options_dlg.h"

int main(int argc, char** argv) {
  return qbx::config::RunDialogProgram<qbx::config::CQBXOptionsDlg>(argc, argv);
}
