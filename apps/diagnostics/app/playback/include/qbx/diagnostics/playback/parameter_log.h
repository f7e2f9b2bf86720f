#pragma once
// The parameter log: one comma-separated row of every Truck Data cell at a
// chosen interval while a client is connected. Used on the GUI thread only
// (the Connect page's box and its 500 ms timer).
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qbx/diagnostics/diag_state.h"
#include "qbx/diagnostics/playback/recording_file.h"
#include "qbx/diagnostics/truck_data_table.h"

namespace qbx::diagnostics {

// The interval edit as the C library reads a number: leading blanks and sign,
// then leading digits ("12abc" is 12, "abc" is 0); below 0 it becomes 5 and
// above 999 it becomes 999.
int ParseLogInterval(std::string_view text);

// A cell as a CSV field: quoted (doubled quotes inside) only when it holds a
// comma, a double quote, CR or LF; other control bytes become blanks.
std::string CsvField(std::string_view cell);

// "TimeStamp," and one group of the seven column names per data row of the two
// Truck Data grids, with its line feed.
std::string ParameterLogHeader();
// The time text, then every cell of the data rows of "Total Vehicle Data" and
// "Dynamic Vehicle Data", each followed by a comma, and a line feed.
std::string ParameterLogRow(std::string_view timeText, const TruckDataTable& truck);
// ctime's text without its line feed, in the C locale's fixed form
// ("Mon Dec  4 21:15:00 2026").
std::string CTimeText(std::time_t when);

class ParameterLogger {
 public:
  ParameterLogger(const TruckDataTable& truck, StatusSink& status, FileWriter writer = WriteWhole);
  ~ParameterLogger();
  ParameterLogger(const ParameterLogger&) = delete;
  ParameterLogger& operator=(const ParameterLogger&) = delete;

  void SetFileName(std::string path) { fileName_ = std::move(path); }
  const std::string& FileName() const { return fileName_; }

  // The box pressed, with the interval edit's text. Returns true when the log
  // is open afterwards ("On"); an open failure leaves it closed ("Off").
  bool Toggle(std::string_view intervalText);
  int Interval() const { return interval_; }
  bool IsOpen() const { return file_ != nullptr; }

  // The 500 ms tick: writes a row when one is due and a client is connected.
  void Tick(bool clientConnected);
  // A disconnect: the log is closed, the box shows "Off".
  void Stop();
  void Flush();

  // The wall clock of the row's time text (tests replace it).
  std::function<std::time_t()> wallClock = [] { return std::time(nullptr); };

 private:
  bool Write(std::string_view text);
  void Close();

  const TruckDataTable& truck_;
  StatusSink& status_;
  FileWriter writer_;
  std::string fileName_;
  std::FILE* file_ = nullptr;
  int interval_ = 5;
  // Monotonic whole seconds of the last row; none until the first.
  std::optional<std::int64_t> lastRow_;
};

}  // namespace qbx::diagnostics
