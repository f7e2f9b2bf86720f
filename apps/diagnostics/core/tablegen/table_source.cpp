#include "table_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

namespace qbx::diagnostics::tablegen {

namespace {

struct Line {
  int number;
  std::vector<std::string> fields;
};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& reason) {
  throw TableError(file + ":" + std::to_string(line) + ": " + reason);
}

// Data lines split at tabs; comments and blank lines dropped. A CR before the
// line end is tolerated (files edited elsewhere).
std::vector<Line> SplitLines(const SourceFile& file) {
  std::vector<Line> lines;
  std::istringstream in(file.content);
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    Line line{number, {}};
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = text.find('\t', start);
      line.fields.push_back(text.substr(start, tab == std::string::npos ? tab : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::int64_t ParseInt(const std::string& file, int line, const std::string& s) {
  const char* p = s.c_str();
  if (*p == '-') ++p;
  if (*p == '\0' || s.size() > 12) Fail(file, line, "not a number: '" + s + "'");
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') Fail(file, line, "not a number: '" + s + "'");
  }
  return std::strtoll(s.c_str(), nullptr, 10);
}

double ParseDouble(const std::string& file, int line, const std::string& s) {
  if (s.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || *end != '\0' || errno != 0) Fail(file, line, "not a number: '" + s + "'");
  return v;
}

void CheckText(const std::string& file, int line, const std::string& text) {
  if (text.size() > kMaxTextLength) {
    Fail(file, line, "text longer than " + std::to_string(kMaxTextLength) + " characters");
  }
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) Fail(file, line, "text holds a character outside printable ASCII");
  }
}

bool Given(const std::string& file, int line, const std::string& provenance) {
  if (provenance == "given") return true;
  if (provenance == "structure") return false;
  Fail(file, line, "provenance must be 'given' or 'structure'");
}

const SourceFile& Find(const std::vector<SourceFile>& files, const std::string& name) {
  for (const auto& f : files) {
    if (f.name == name ||
        (f.name.size() > name.size() &&
         f.name.compare(f.name.size() - name.size() - 1, std::string::npos, "/" + name) == 0)) {
      return f;
    }
  }
  throw TableError(name + ": missing data file");
}

// Text rows "table key text provenance" of a committed file; the table must be
// one the file may hold.
void ParseTextFile(Tables& tables, const SourceFile& file, const std::string& table,
                   bool tablePrefix) {
  std::map<std::string, std::set<std::int64_t>> keys;
  for (const auto& line : SplitLines(file)) {
    if (line.fields.size() != 4) Fail(file.name, line.number, "expected 4 tab-separated columns");
    const std::string& name = line.fields[0];
    if (tablePrefix ? name.rfind(table, 0) != 0 : name != table) {
      Fail(file.name, line.number, "table '" + name + "' does not belong in this file");
    }
    TextRow row;
    row.key = ParseInt(file.name, line.number, line.fields[1]);
    row.text = line.fields[2];
    CheckText(file.name, line.number, row.text);
    row.given = Given(file.name, line.number, line.fields[3]);
    if (row.given == row.text.empty()) {
      Fail(file.name, line.number,
           row.given ? "a given row needs its text" : "a structure row carries no text");
    }
    if (!keys[name].insert(row.key).second) {
      Fail(file.name, line.number, "duplicate key " + line.fields[1]);
    }
    tables.text[name].rows.push_back(std::move(row));
  }
}

std::string Quote(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.17g", v);
  std::string s = buf;
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

void EmitKeyTexts(std::ostringstream& out, const std::string& array, const std::string& span,
                  const std::vector<const TextRow*>& rows) {
  out << "constexpr KeyText " << array << "[] = {\n";
  for (const auto* r : rows) out << "    {" << r->key << ", " << Quote(r->text) << "},\n";
  out << "};\n";
  out << "}  // namespace\nconst std::span<const KeyText> " << span << "{" << array
      << "};\nnamespace {\n\n";
}

std::vector<const TextRow*> RowsOf(const Tables& tables, const std::string& name) {
  std::vector<const TextRow*> rows;
  const auto it = tables.text.find(name);
  if (it == tables.text.end()) throw TableError(name + ": table missing");
  for (const auto& r : it->second.rows) rows.push_back(&r);
  return rows;
}

}  // namespace

const std::vector<std::string>& CommittedFileNames() {
  static const std::vector<std::string> names = {"source_addresses.tsv",
                                                 "j1939_fmis.tsv",
                                                 "spns.tsv",
                                                 "j1587_pids.tsv",
                                                 "j1587_pid_data.tsv",
                                                 "mids.tsv",
                                                 "sid_parts.tsv",
                                                 "sids.tsv",
                                                 "j1587_fmis.tsv",
                                                 "trip_resets.tsv",
                                                 "j1939_parameters.tsv"};
  return names;
}

Tables ParseCommitted(const std::vector<SourceFile>& files) {
  Tables t;
  ParseTextFile(t, Find(files, "source_addresses.tsv"), "source_address", false);
  ParseTextFile(t, Find(files, "j1939_fmis.tsv"), "j1939_fmi", false);
  ParseTextFile(t, Find(files, "spns.tsv"), "spn", false);
  ParseTextFile(t, Find(files, "j1587_pids.tsv"), "j1587_pid", false);
  ParseTextFile(t, Find(files, "mids.tsv"), "mid", false);
  ParseTextFile(t, Find(files, "sids.tsv"), "sid.", true);
  ParseTextFile(t, Find(files, "j1587_fmis.tsv"), "j1587_fmi", false);

  const auto& pidFile = Find(files, "j1587_pid_data.tsv");
  for (const auto& line : SplitLines(pidFile)) {
    if (line.fields.size() != 5) Fail(pidFile.name, line.number, "expected 5 columns");
    PidData d;
    d.pid = ParseInt(pidFile.name, line.number, line.fields[0]);
    d.length = ParseInt(pidFile.name, line.number, line.fields[1]);
    d.resolution = ParseDouble(pidFile.name, line.number, line.fields[2]);
    d.units = line.fields[3];
    CheckText(pidFile.name, line.number, d.units);
    Given(pidFile.name, line.number, line.fields[4]);
    t.pidData.push_back(std::move(d));
  }
  const auto& pids = t.text["j1587_pid"].rows;
  if (pids.size() != t.pidData.size()) {
    throw TableError(pidFile.name + ": rows do not match j1587_pids.tsv");
  }
  for (std::size_t i = 0; i < pids.size(); ++i) {
    if (pids[i].key != t.pidData[i].pid) {
      throw TableError(pidFile.name + ": PID " + std::to_string(t.pidData[i].pid) +
                       " out of step with j1587_pids.tsv");
    }
  }

  const auto& partFile = Find(files, "sid_parts.tsv");
  for (const auto& line : SplitLines(partFile)) {
    if (line.fields.size() != 3) Fail(partFile.name, line.number, "expected 3 columns");
    SidPartDef part{line.fields[0], {}};
    std::istringstream mids(line.fields[1]);
    std::string mid;
    while (mids >> mid) {
      const auto m = ParseInt(partFile.name, line.number, mid);
      if (m < 0 || m > 255) Fail(partFile.name, line.number, "MID out of range");
      part.mids.push_back(m);
    }
    if (part.mids.size() > 4) Fail(partFile.name, line.number, "more than four MIDs");
    if (t.text.find(part.name) == t.text.end()) {
      Fail(partFile.name, line.number, "no rows for part " + part.name);
    }
    Given(partFile.name, line.number, line.fields[2]);
    t.sidParts.push_back(std::move(part));
  }
  std::size_t sidTables = 0;
  for (const auto& [name, table] : t.text) sidTables += name.rfind("sid.", 0) == 0 ? 1 : 0;
  if (sidTables != t.sidParts.size())
    throw TableError(partFile.name + ": parts do not match sids.tsv");

  const auto& tripFile = Find(files, "trip_resets.tsv");
  for (const auto& line : SplitLines(tripFile)) {
    if (line.fields.size() != 3) Fail(tripFile.name, line.number, "expected 3 columns");
    CheckText(tripFile.name, line.number, line.fields[0]);
    CheckText(tripFile.name, line.number, line.fields[1]);
    Given(tripFile.name, line.number, line.fields[2]);
    t.tripResets.push_back({line.fields[0], line.fields[1]});
  }

  const auto& paramFile = Find(files, "j1939_parameters.tsv");
  for (const auto& line : SplitLines(paramFile)) {
    if (line.fields.size() != 11) Fail(paramFile.name, line.number, "expected 11 columns");
    const auto& f = line.fields;
    const auto& n = paramFile.name;
    const int l = line.number;
    ParameterDef p;
    p.name = f[0];
    CheckText(n, l, p.name);
    p.pgn = ParseInt(n, l, f[1]);
    p.spn = ParseInt(n, l, f[2]);
    p.length = ParseInt(n, l, f[3]);
    p.startByte = ParseDouble(n, l, f[4]);
    p.resolution = ParseDouble(n, l, f[5]);
    p.units = f[6];
    CheckText(n, l, p.units);
    p.offset = ParseDouble(n, l, f[7]);
    p.minimum = ParseDouble(n, l, f[8]);
    p.maximum = ParseDouble(n, l, f[9]);
    Given(n, l, f[10]);
    t.parameters.push_back(std::move(p));
  }
  if (t.parameters.empty() || t.parameters.back().pgn != -1) {
    throw TableError(paramFile.name + ": the last row must be the end row (PGN -1)");
  }
  return t;
}

void ApplyBuilderFile(Tables& tables, const SourceFile& file) {
  for (const auto& line : SplitLines(file)) {
    if (line.fields.size() != 3 && line.fields.size() != 4) {
      Fail(file.name, line.number, "expected 'table<TAB>key<TAB>text'");
    }
    const std::string& name = line.fields[0];
    const auto it = tables.text.find(name);
    if (it == tables.text.end()) Fail(file.name, line.number, "unknown table '" + name + "'");
    const std::int64_t key = ParseInt(file.name, line.number, line.fields[1]);
    const std::string& text = line.fields[2];
    CheckText(file.name, line.number, text);
    if (text.empty()) Fail(file.name, line.number, "empty text");
    auto& rows = it->second.rows;
    auto row =
        std::find_if(rows.begin(), rows.end(), [&](const TextRow& r) { return r.key == key; });
    if (row == rows.end()) {
      // Only the SPN table grows: every other table's keys are its shape.
      if (name != "spn" || key < 0 || key > 524287) {
        Fail(file.name, line.number, "key " + line.fields[1] + " is not in table " + name);
      }
      TextRow added;
      added.key = key;
      added.text = text;
      added.fromBuilder = true;
      rows.insert(rows.end() - 1, std::move(added));  // before the end row
      continue;
    }
    if (row->fromBuilder) Fail(file.name, line.number, "duplicate key " + line.fields[1]);
    if (row->given) continue;  // the texts the program has always shown stay
    row->text = text;
    row->fromBuilder = true;
  }
}

void FillNeutralTexts(Tables& tables) {
  for (auto& [name, table] : tables.text) {
    std::string prefix;
    if (name == "source_address") {
      prefix = "SA ";
    } else if (name == "j1587_pid") {
      prefix = "PID ";
    } else if (name == "mid") {
      prefix = "MID ";
    } else if (name.rfind("sid.", 0) == 0) {
      prefix = "SID ";
    } else if (name == "spn") {
      prefix = "SPN ";
    } else {
      prefix = "FMI ";
    }
    for (auto& row : table.rows) {
      if (!row.text.empty()) continue;
      row.text =
          (name == "mid" && row.key < 128 ? "J1708_MID:" : "") + prefix + std::to_string(row.key);
    }
  }
}

std::string EmitCpp(const Tables& t) {
  std::ostringstream out;
  out << "// Generated from the diagnostics data folder; do not edit.\n"
         "#include \"qbx/diagnostics/decoding_tables.h\"\n\n"
         "namespace qbx::diagnostics {\nnamespace {\n\n";
  EmitKeyTexts(out, "kSourceAddressRows", "SourceAddressTable", RowsOf(t, "source_address"));
  EmitKeyTexts(out, "kJ1939FmiRows", "J1939FmiTable", RowsOf(t, "j1939_fmi"));
  EmitKeyTexts(out, "kSpnRows", "SpnTable", RowsOf(t, "spn"));
  EmitKeyTexts(out, "kMidRows", "MidTable", RowsOf(t, "mid"));
  EmitKeyTexts(out, "kJ1587FmiRows", "J1587FmiTable", RowsOf(t, "j1587_fmi"));

  std::vector<const TextRow*> sids;
  out << "constexpr SidPart kSidParts[] = {\n";
  for (const auto& part : t.sidParts) {
    const auto rows = RowsOf(t, part.name);
    out << "    {{";
    for (std::size_t i = 0; i < 4; ++i) {
      out << (i ? ", " : "") << (i < part.mids.size() ? part.mids[i] : 0);
    }
    out << "}, " << part.mids.size() << ", " << sids.size() << ", " << rows.size() << "},\n";
    sids.insert(sids.end(), rows.begin(), rows.end());
  }
  out << "};\n}  // namespace\nconst std::span<const SidPart> SidParts{kSidParts};\nnamespace "
         "{\n\n";
  EmitKeyTexts(out, "kSidRows", "SidTable", sids);

  const auto pids = RowsOf(t, "j1587_pid");
  out << "constexpr J1587PidRow kPidRows[] = {\n";
  for (std::size_t i = 0; i < pids.size(); ++i) {
    const auto& d = t.pidData[i];
    out << "    {" << d.pid << ", " << d.length << ", " << Number(d.resolution) << ", "
        << Quote(d.units) << ", " << Quote(pids[i]->text) << "},\n";
  }
  out << "};\n}  // namespace\nconst std::span<const J1587PidRow> J1587PidTable{kPidRows};\n"
         "namespace {\n\n";

  out << "constexpr TripResetRow kTripResetRows[] = {\n";
  for (const auto& r : t.tripResets) {
    out << "    {" << Quote(r.description) << ", " << Quote(r.code) << "},\n";
  }
  out << "};\n}  // namespace\nconst std::span<const TripResetRow> "
         "TripResetTable{kTripResetRows};\n"
         "namespace {\n\n";

  out << "constexpr J1939ParameterRow kParameterRows[] = {\n";
  for (const auto& p : t.parameters) {
    out << "    {" << Quote(p.name) << ", " << p.pgn << ", " << p.spn << ", " << p.length << ", "
        << Number(p.startByte) << ", " << Number(p.resolution) << ", " << Quote(p.units) << ", "
        << Number(p.offset) << ", " << Number(p.minimum) << ", " << Number(p.maximum) << "},\n";
  }
  out << "};\n}  // namespace\n"
         "const std::span<const J1939ParameterRow> J1939ParameterTable{kParameterRows};\n\n"
         "}  // namespace qbx::diagnostics\n";
  return out.str();
}

}  // namespace qbx::diagnostics::tablegen
