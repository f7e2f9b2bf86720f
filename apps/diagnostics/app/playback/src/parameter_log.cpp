/*
 * Appends rows of truck data to a CSV file while logging is switched on. Toggle opens or closes
 * the file; Tick, driven by the owner's timer, decides when a row is due and hands it to Write. An
 * open file_ is what marks logging as on, and whatever stops it goes through Close. The header and
 * the rows are built by separate functions that must walk the same grids, or the columns no longer
 * line up.
 */
#include "qbx/diagnostics/playback/parameter_log.h"

#include <cerrno>
#include <cstring>
#include <limits>

#include "qbx/platform/clock.h"
#include "qbx/platform/user_file.h"

namespace qbx::diagnostics {

namespace {
constexpr const char* kHeaderGroup = "Parameter,J1939,J1587,Metric,J1939,J1587,English,";
}  // namespace

// Reads only the number at the front, so trailing text is ignored and text without digits gives 0.
// Results lie between 0 and 999: "-3" gives 5 and "2000" gives 999.
int ParseLogInterval(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Accumulate with saturation: only the clamp below matters past 999.
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Stops growing at seven digits: "12345678" stays at 1234567, so long input cannot overflow
    // value and still lands above 999.
    if (value < 1'000'000) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value < 0) return 5;
  if (value > 999) return 999;
  return static_cast<int>(value);
}

// Quotes a cell only when it holds a comma, a quote or a line break, and doubles inner quotes: a"b
// becomes "a""b". Other control characters turn into spaces without forcing quotes.
std::string CsvField(std::string_view cell) {
  std::string field;
  field.reserve(cell.size());
  bool quote = false;
  for (const char c : cell) {
    if (c == ',' || c == '"' || c == '\r' || c == '\n') quote = true;
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // blanked as control characters.
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\r' && c != '\n') || u == 0x7F) {
      field += ' ';
    } else {
      field += c;
      if (c == '"') field += '"';
    }
  }
  if (!quote) return field;
  return '"' + field + '"';
}

std::string ParameterLogHeader() {
  std::string header = "TimeStamp,";
  // Row 0 of both grids is left out, as in ParameterLogRow, so there is one group for each row
  // written.
  const int groups = (TruckDataTable::RowCount(TruckGrid::Total) - 1) +
                     (TruckDataTable::RowCount(TruckGrid::Dynamic) - 1);
  for (int i = 0; i < groups; ++i) header += kHeaderGroup;
  header += '\n';
  return header;
}

std::string ParameterLogRow(std::string_view timeText, const TruckDataTable& truck) {
  std::string row(timeText);
  row += ',';
  for (const TruckGrid grid : {TruckGrid::Total, TruckGrid::Dynamic}) {
    const TruckCells cells = truck.Copy(grid);
    for (std::size_t r = 1; r < cells.size(); ++r) {
      for (const std::string& cell : cells[r]) {
        row += CsvField(cell);
        row += ',';
      }
    }
  }
  row += '\n';
  return row;
}

std::string CTimeText(std::time_t when) {
  char text[64] = {};
  if (ctime_r(&when, text) == nullptr) return std::string();
  // ctime_r ends its text with a newline, which would split the CSV row if it stayed.
  std::string result(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r')) result.pop_back();
  return result;
}

ParameterLogger::ParameterLogger(const TruckDataTable& truck, StatusSink& status, FileWriter writer)
    : truck_(truck), status_(status), writer_(std::move(writer)) {}

ParameterLogger::~ParameterLogger() {
  Close();
}

void ParameterLogger::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  // Lets the first connected Tick after the next switch-on write at once instead of waiting out an
  // old interval.
  lastRow_.reset();
}

// Returns true only when logging is on afterwards; false means it was switched off or the file
// could not be opened.
bool ParameterLogger::Toggle(std::string_view intervalText) {
  interval_ = ParseLogInterval(intervalText);
  // Only a file that does not exist gets the header; one that exists but
  // cannot be opened is an open failure below. Whatever the dialog returned
  // is opened without waiting: a FIFO or a device is refused.
  if (plat::UserFile probe = plat::OpenUserFile(fileName_, plat::UserFileAccess::kRead);
      !probe && probe.Error() == ENOENT) {
    plat::UserFile made = plat::OpenUserFile(fileName_, plat::UserFileAccess::kAppend);
    if (std::FILE* create = made.ToStream("a"); create != nullptr) {
      if (!writer_(create, ParameterLogHeader())) {
        status_.ShowStatus("Unable to write parameter log file [" + fileName_ +
                           "]: " + std::strerror(errno));
      }
      // Closed before the file is opened again below, so the header is in place ahead of the first
      // row.
      std::fclose(create);
    }
  }
  if (file_ != nullptr) {
    Close();
    return false;
  }
  plat::UserFile opened = plat::OpenUserFile(fileName_, plat::UserFileAccess::kAppend);
  file_ = opened.ToStream("a");
  if (file_ == nullptr) {
    status_.ShowStatus("Unable to open parameter log file [" + fileName_ +
                       "]: " + opened.ErrorText());
    return false;
  }
  lastRow_.reset();
  return true;
}

bool ParameterLogger::Write(std::string_view text) {
  // A row a second at most: flushed at once, so it is on disk when the
  // program ends and a full disk shows at this row, not some later one.
  if (writer_(file_, text) && std::fflush(file_) == 0) return true;
  // Saved first, because the fclose inside Close may change errno.
  const int error = errno;
  Close();
  status_.ShowStatus("Unable to write parameter log file [" + fileName_ +
                     "]: " + std::strerror(error) + "; logging stopped");
  return false;
}

void ParameterLogger::Tick(bool clientConnected) {
  if (file_ == nullptr || !clientConnected) return;
  const std::int64_t now = plat::Now() / 1000;
  // Even with interval 0, a further tick within the same second writes nothing.
  if (lastRow_ && now - *lastRow_ <= interval_) return;
  // Set before Write: when that fails, Close clears the time again, and setting it afterwards
  // would carry it into the next session.
  lastRow_ = now;
  Write(ParameterLogRow(CTimeText(wallClock()), truck_));
}

void ParameterLogger::Stop() {
  Close();
}

void ParameterLogger::Flush() {
  if (file_ != nullptr) std::fflush(file_);
}

}  // namespace qbx::diagnostics
