// IniMender without a display: the same start, vendor choice and "Make
// Changes" as the dialog. No presenter is installed, so every box the program
// would show is printed to standard error and answered "unavailable".
#include <cstdio>
#include <cstring>
#include <string>

#include "qbx/config/ini_mender_model.h"
#include "qbx/platform/paths.h"

namespace {

void PrintUsage(std::FILE* to) {
  std::fprintf(to,
               "usage: inimender_console --check\n"
               "       inimender_console --fix [--first NAME]\n"
               "--check: prints the current and the proposed APIImplementations line; exit 0\n"
               "         when they agree, 1 when they differ, 2 when the start failed.\n"
               "--fix:   backs the main RP1210 INI file up and writes the proposed line (NAME\n"
               "         first when given); exit 0 only when both succeeded.\n"
               "The files are those of the Windows directory: $WINDIR, else /etc/rp1210.\n");
}

int Usage() {
  PrintUsage(stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool check = false;
  bool fix = false;
  const char* first = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage(stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--check") == 0) {
      check = true;
    } else if (std::strcmp(argv[i], "--fix") == 0) {
      fix = true;
    } else if (std::strcmp(argv[i], "--first") == 0 && i + 1 < argc) {
      first = argv[++i];
    } else {
      return Usage();
    }
  }
  if (check == fix || (check && first != nullptr)) return Usage();

  qbx::config::IniMenderModel model(qbx::plat::WindowsDirectory());
  // A check only looks: the start's silent vendor INI repair is left to --fix.
  if (model.Start(/*repairVendorIni=*/fix) != qbx::config::IniMenderModel::StartStatus::kReady) {
    std::fprintf(stderr, "inimender_console: the start failed; nothing was changed\n");
    return 2;
  }
  if (check) {
    std::printf("current:  %s\nproposed: %s\n", model.CurrentLine().c_str(),
                model.ProposedLine().c_str());
    // The program's own rule: a difference in length is a problem to mend.
    std::printf("%s\n", model.ProblemFlag() ? "differ" : "agree");
    return model.ProblemFlag() ? 1 : 0;
  }
  if (first != nullptr) {
    const int entry = model.FindVendorEntry(first);
    if (entry < 0) {
      std::fprintf(stderr, "inimender_console: no vendor \"%s\" was found; nothing was changed\n",
                   first);
      return 2;
    }
    model.OnVendorChanged(entry);
  }
  const qbx::config::MakeChangesResult result = model.OnMakeChanges();
  std::printf("%s\n", result.text.c_str());
  return result.outcome == qbx::config::MakeChangesResult::Outcome::kSucceeded ? 0 : 1;
}
