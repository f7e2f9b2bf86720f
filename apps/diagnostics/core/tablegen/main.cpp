// Build-time generator of the decoding tables:
//   qbx_diag_tablegen <data folder> <output .cpp> [builder's table file]
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>

#include "table_source.h"

namespace {

qbx::diagnostics::tablegen::SourceFile Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw qbx::diagnostics::tablegen::TableError(path + ": cannot be read");
  std::ostringstream s;
  s << in.rdbuf();
  // The name carries the whole path so that errors show it. ParseCommitted still finds the file,
  // because it also accepts a name ending in "/" plus the expected one.
  return {path, s.str()};
}

}  // namespace

int main(int argc, char** argv) {
  namespace tg = qbx::diagnostics::tablegen;
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: qbx_diag_tablegen <data folder> <output.cpp> [table file]\n";
    return 2;
  }
  try {
    std::vector<tg::SourceFile> files;
    for (const auto& name : tg::CommittedFileNames()) {
      files.push_back(Read(std::string(argv[1]) + "/" + name));
    }
    auto tables = tg::ParseCommitted(files);
    // An empty third argument counts as no table file.
    if (argc == 4 && argv[3][0] != '\0') tg::ApplyBuilderFile(tables, Read(argv[3]));
    tg::FillNeutralTexts(tables);
    // The output is built in memory before the old file is opened for writing, so a data error
    // leaves the previous one in place. EmitCpp prints texts as they stand, so the neutral ones,
    // such as "SPN 84", must be filled in first.
    const std::string code = tg::EmitCpp(tables);
    // Rewrite only on change so an unchanged table does not rebuild its users.
    std::ifstream old(argv[2], std::ios::binary);
    std::ostringstream oldText;
    if (old) oldText << old.rdbuf();
    if (!old || oldText.str() != code) {
      std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
      out << code;
      if (!out) throw tg::TableError(std::string(argv[2]) + ": cannot be written");
    }
  } catch (const tg::TableError& e) {
    std::cerr << "decoding tables: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
