#pragma once
// Reading a recording back: the two-line received-message renderings (echo
// off, no checksum) that the diagnostics program writes while recording,
// turned into RP1210 read messages again for playback.
//
// Each record is a head line beginning "Rx J1708 " or "Rx J1939 " and the data
// line after it. Every field is checked (label, "=[", value, "]" in the fixed
// order; values in range; decimal and hexadecimal forms agreeing; PF, PS, PDU
// kind and HOW matching the PGN and DL; DL equal to the number of data items).
// A record that fails is skipped on its own: the parser looks for the next
// head at the start of the next line, so a broken record never takes a good
// one with it.
#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qbx::rp1210client {

enum class RecordKind { kJ1708, kJ1939 };

struct RecordedMessage {
  RecordKind kind = RecordKind::kJ1708;
  int channel = 0;       // the RP1210 client id the message was read on
  std::size_t line = 0;  // of the head line, counted from 1
  // The RP1210 read message with echo off. J1708: timestamp (4, most
  // significant first), MID, PID, data. J1939: timestamp, PGN (3, least
  // significant first), how/priority (the priority; bit 7 for BAM), source,
  // destination, data.
  std::vector<std::uint8_t> message;
};

enum class SkipReason {
  kBadHead,      // a head line whose fields do not parse or are out of range
  kMissingData,  // a head line not followed by its data line
  kBadData,      // a data line that does not parse or lists other than DL items
  kStrayData,    // a data line without a head line before it
  kForeignLine,  // a line that is neither (blank lines are passed over silently)
};

inline constexpr std::size_t kSkipReasonCount =
    static_cast<std::size_t>(SkipReason::kForeignLine) + 1;

// A broken record: a head line that fails, or one whose data line is missing or
// fails. The others are lines that belong to no record.
bool IsBrokenRecord(SkipReason reason);

struct SkippedRecord {
  std::size_t line = 0;  // the record's first line, counted from 1
  SkipReason reason = SkipReason::kBadHead;
};

// Every skip of a reading, counted by reason, whether or not it was kept.
struct SkipTally {
  std::array<std::size_t, kSkipReasonCount> byReason{};

  std::size_t Of(SkipReason reason) const { return byReason[static_cast<std::size_t>(reason)]; }
  std::size_t BrokenRecords() const;
};

// How many broken records a reading keeps (the first ones, for a report); the
// rest are only counted, so a long file of damage or foreign text takes no
// memory by its length.
inline constexpr std::size_t kMaxKeptSkips = 20;

// Longest line a record can have (a data line of 1785 items) with room to
// spare; longer lines are not records.
inline constexpr std::size_t kMaxRecordingLine = 8192;

// Fed one line at a time (without its line feed; a trailing carriage return is
// ignored, so files written with CR LF line ends read the same).
class RecordingParser {
 public:
  // A message when the line completes a good record.
  std::optional<RecordedMessage> FeedLine(std::string_view line);
  // The input has ended: a head still waiting for its data line is skipped.
  void Finish();

  // The first kMaxKeptSkips broken records, in file order.
  const std::vector<SkippedRecord>& Skipped() const { return skipped_; }
  const SkipTally& Tally() const { return tally_; }
  std::size_t LinesRead() const { return lineNumber_; }

 private:
  enum class State { kIdle, kHeadPending, kBadHeadPending };

  void Skip(std::size_t line, SkipReason reason);

  State state_ = State::kIdle;
  std::size_t headLine_ = 0;
  RecordedMessage pending_;
  std::size_t pendingDataLength_ = 0;
  std::size_t lineNumber_ = 0;
  std::vector<SkippedRecord> skipped_;
  SkipTally tally_;
};

// Reads records from a stream, line by line; lines longer than
// kMaxRecordingLine are not kept whole (and are not records).
class RecordingReader {
 public:
  explicit RecordingReader(std::istream& in) : in_(in) {}
  // The next good record, or nullopt at the end of the stream.
  std::optional<RecordedMessage> Next();
  const std::vector<SkippedRecord>& Skipped() const { return parser_.Skipped(); }
  const SkipTally& Tally() const { return parser_.Tally(); }

 private:
  bool ReadLine(std::string& line);

  std::istream& in_;
  RecordingParser parser_;
  bool finished_ = false;
};

struct Recording {
  std::vector<RecordedMessage> messages;  // in file order
  std::vector<SkippedRecord> skipped;     // the first kMaxKeptSkips broken records
  SkipTally tally;
};

// The whole text of a recording (what playback reads at once).
Recording ParseRecording(std::string_view text);

// "line 12: head line not followed by its data line", for playback's report.
std::string DescribeSkip(const SkippedRecord& skipped);

}  // namespace qbx::rp1210client
