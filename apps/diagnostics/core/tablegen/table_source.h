#pragma once
// Reads the decoding tables' data files (and, optionally, a licence holder's own
// description file) and writes them out as C++ constant arrays. Kept apart from
// the generator's main so the tests can feed it small fixtures.
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace qbx::diagnostics::tablegen {

// A data error; what() names the file and line ("file:12: reason").
class TableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Longest text a table row may carry (the store's text fields hold 200 bytes).
inline constexpr std::size_t kMaxTextLength = 199;

struct SourceFile {
  std::string name;     // shown in errors
  std::string content;  // the whole file
};

struct TextRow {
  std::int64_t key = 0;
  std::string text;
  bool given = false;        // committed with a text
  bool fromBuilder = false;  // text from the builder's own file
};

struct TextTable {
  std::vector<TextRow> rows;  // in file order
};

struct PidData {
  std::int64_t pid = 0;
  std::int64_t length = 0;
  double resolution = 0;
  std::string units;
};

struct SidPartDef {
  std::string name;  // "sid.common", "sid.128", ...
  std::vector<std::int64_t> mids;
};

struct TripResetDef {
  std::string description;
  std::string code;
};

struct ParameterDef {
  std::string name;
  std::int64_t pgn = 0;
  std::int64_t spn = 0;
  std::int64_t length = 0;
  double startByte = 0, resolution = 0;
  std::string units;
  double offset = 0, minimum = 0, maximum = 0;
};

struct Tables {
  std::map<std::string, TextTable> text;  // by table name
  std::vector<PidData> pidData;
  std::vector<SidPartDef> sidParts;
  std::vector<TripResetDef> tripResets;
  std::vector<ParameterDef> parameters;
};

// The committed files, by their file names (see the data folder's README).
// Missing files and malformed lines throw TableError.
Tables ParseCommitted(const std::vector<SourceFile>& files);

// Gives the builder's texts to the keys whose text is neutral; adds SPN keys.
void ApplyBuilderFile(Tables& tables, const SourceFile& file);

// Names the key in every row that still has no text.
void FillNeutralTexts(Tables& tables);

// The C++ source of the constant arrays declared in decoding_tables.h.
std::string EmitCpp(const Tables& tables);

// The file names ParseCommitted expects.
const std::vector<std::string>& CommittedFileNames();

}  // namespace qbx::diagnostics::tablegen
