/*
 * Sets up the program's default file paths and client title, and shuts the connect page down when
 * the program object goes.
 */
#include "qbx/diagnostics/app/program.h"

#include <utility>

#include "qbx/platform/paths.h"

namespace qbx::diagnostics {

StartPaths StartPaths::Resolve(const std::string& startFolder) {
  StartPaths p;
  p.vhdIni = plat::JoinPath(startFolder, "VHD.INI");
  p.recordingFile = plat::JoinPath(startFolder, "datalog.txt");
  p.playbackFile = p.recordingFile;
  p.parameterLogFile = plat::JoinPath(startFolder, "parameterlog.csv");
  return p;
}

DiagnosticsProgram::DiagnosticsProgram(StartPaths startPaths) : paths(std::move(startPaths)) {
  ctx.client.SetProgramTitle(kProgramTitle);
}

DiagnosticsProgram::~DiagnosticsProgram() {
  // Runs in the destructor's body, while ctx and the other members still exist.
  connectPage.Shutdown();
}

}  // namespace qbx::diagnostics
