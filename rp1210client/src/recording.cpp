#include "qbx/rp1210client/recording.h"

#include <climits>
#include <cstdint>
#include <utility>

#include "qbx/platform/ascii.h"
#include "qbx/platform/format.h"
#include "qbx/rp1210/rp1210_api.h"

namespace qbx::rp1210client {

namespace {

constexpr std::string_view kJ1708Head = "Rx J1708 ";
constexpr std::string_view kJ1939Head = "Rx J1939 ";
constexpr std::string_view kDataLead = "\tDATA-HEX";

// The data after the PID of a J1708 message the library can send again
// (priority, MID and PID before it); the J1939 limit is the transport's.
constexpr std::int64_t kMaxJ1708DataLength = rp1210::kJ1708TxMaxLength - 3;
constexpr std::int64_t kMaxJ1939DataLength = rp1210::kJ1939MaxDataLength;
// RP1210 client ids: results above 127 are error codes.
constexpr std::int64_t kMaxChannel = 127;

// Reads the fields of a line from left to right; every step either consumes
// exactly what it expects or fails without reading past the line.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : rest_(text) {}

  bool AtEnd() const { return rest_.empty(); }

  bool Literal(std::string_view expected) {
    if (!rest_.starts_with(expected)) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  // One of the given words; its index in out.
  template <std::size_t N>
  bool OneOf(const std::string_view (&words)[N], std::size_t& out) {
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(words[i])) {
        out = i;
        return true;
      }
    }
    return false;
  }

  // A printf "%Nd" value: leading blanks, a minus sign only where the range
  // allows one, digits without leading zeros, and the value within range.
  bool Decimal(std::int64_t min, std::int64_t max, std::int64_t& out) {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
    bool negative = false;
    if (min < 0 && !rest_.empty() && rest_.front() == '-') {
      negative = true;
      rest_.remove_prefix(1);
    }
    std::size_t digits = 0;
    std::int64_t value = 0;
    while (digits < rest_.size() && rest_[digits] >= '0' && rest_[digits] <= '9') {
      // Eleven digits already exceed every range read here.
      if (digits == 10) return false;
      value = value * 10 + (rest_[digits] - '0');
      ++digits;
    }
    if (digits == 0) return false;
    if (digits > 1 && rest_.front() == '0') return false;
    if (negative && value == 0) return false;
    rest_.remove_prefix(digits);
    out = negative ? -value : value;
    return out >= min && out <= max;
  }

  // A printf "%0NX" value: at least minDigits digits and no zero padding
  // beyond that. Lower-case digits are read too, for recordings edited by hand.
  bool Hex(std::size_t minDigits, std::size_t maxDigits, std::uint32_t& out) {
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (digits < rest_.size()) {
      const int nibble = plat::HexDigit(rest_[digits]);
      if (nibble < 0) break;
      if (digits == maxDigits) return false;
      value = (value << 4) | static_cast<std::uint32_t>(nibble);
      ++digits;
    }
    if (digits < minDigits) return false;
    if (digits > minDigits && rest_.front() == '0') return false;
    rest_.remove_prefix(digits);
    out = value;
    return true;
  }

  // "label=[" value "]" for a plain decimal field.
  bool DecimalField(std::string_view label, std::int64_t min, std::int64_t max, std::int64_t& out) {
    return Literal(label) && Literal("=[") && Decimal(min, max, out) && Literal("]");
  }

  // "label=[" decimal "|0x" two hex digits "]" (MID and PID), both forms the
  // same byte.
  bool ByteField(std::string_view label, std::uint8_t& out) {
    std::int64_t decimal = 0;
    std::uint32_t hex = 0;
    if (!(Literal(label) && Literal("=[") && Decimal(0, 255, decimal) && Literal("|0x") &&
          Hex(2, 2, hex) && Literal("]"))) {
      return false;
    }
    if (hex != static_cast<std::uint32_t>(decimal)) return false;
    out = static_cast<std::uint8_t>(decimal);
    return true;
  }

 private:
  std::string_view rest_;
};

void PutTimestamp(std::vector<std::uint8_t>& out, std::int64_t timestamp) {
  const auto raw = static_cast<std::uint32_t>(static_cast<std::int32_t>(timestamp));
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(raw >> shift));
}

// The common start of both heads: "TS=[..] Chan=[..] EB=[off] ".
bool ParseCommonHead(Cursor& c, RecordedMessage& out) {
  std::int64_t timestamp = 0;
  std::int64_t channel = 0;
  if (!(c.DecimalField("TS", INT32_MIN, INT32_MAX, timestamp) && c.Literal(" ") &&
        c.DecimalField("Chan", 0, kMaxChannel, channel) && c.Literal(" EB=[off] "))) {
    return false;
  }
  out.channel = static_cast<int>(channel);
  PutTimestamp(out.message, timestamp);
  return true;
}

bool ParseJ1708Head(Cursor& c, RecordedMessage& out, std::size_t& dataLength) {
  std::uint8_t mid = 0;
  std::uint8_t pid = 0;
  std::int64_t dl = 0;
  if (!(ParseCommonHead(c, out) && c.ByteField("MID", mid) && c.Literal(" ") &&
        c.ByteField("PID", pid) && c.Literal(" ") &&
        c.DecimalField("DL", 0, kMaxJ1708DataLength, dl) && c.AtEnd())) {
    return false;
  }
  out.kind = RecordKind::kJ1708;
  out.message.push_back(mid);
  out.message.push_back(pid);
  dataLength = static_cast<std::size_t>(dl);
  return true;
}

bool ParseJ1939Head(Cursor& c, RecordedMessage& out, std::size_t& dataLength) {
  static constexpr std::string_view kPduKinds[] = {"PDU1-DS", "PDU2-GE"};
  static constexpr std::string_view kHows[] = {"N/A", "BAM", "RTS"};
  std::int64_t pgn = 0;
  std::uint32_t pgnHex = 0;
  std::uint32_t pfHex = 0;
  std::int64_t pf = 0;
  std::size_t pduKind = 0;
  std::uint32_t psHex = 0;
  std::int64_t ps = 0;
  std::size_t how = 0;
  std::int64_t priority = 0;
  std::int64_t source = 0;
  std::int64_t destination = 0;
  std::int64_t dl = 0;
  if (!(ParseCommonHead(c, out) && c.Literal("PGN=[") && c.Decimal(0, 0xFFFFFF, pgn) &&
        c.Literal("|0x") && c.Hex(4, 6, pgnHex) && c.Literal("] PF=[0x") && c.Hex(2, 2, pfHex) &&
        c.Literal("|") && c.Decimal(0, 255, pf) && c.Literal("] PS=[") &&
        c.OneOf(kPduKinds, pduKind) && c.Literal("|0x") && c.Hex(2, 2, psHex) && c.Literal("|") &&
        c.Decimal(0, 255, ps) && c.Literal("] HOW=[") && c.OneOf(kHows, how) && c.Literal("] ") &&
        c.DecimalField("P", 0, 7, priority) && c.Literal(" ") &&
        c.DecimalField("SRC", 0, 255, source) && c.Literal(" ") &&
        c.DecimalField("DST", 0, 255, destination) && c.Literal(" ") &&
        c.DecimalField("DL", 0, kMaxJ1939DataLength, dl) && c.AtEnd())) {
    return false;
  }
  // The derived fields must agree with the PGN and DL they were made from; a
  // line where they do not was damaged.
  const auto value = static_cast<std::uint32_t>(pgn);
  const std::uint32_t pgnPf = (value >> 8) & 0xFF;
  const std::uint32_t pgnPs = value & 0xFF;
  if (pgnHex != value || pfHex != pgnPf || pf != pgnPf || psHex != pgnPs || ps != pgnPs) {
    return false;
  }
  if (pduKind != (pgnPf <= 239 ? 0u : 1u)) return false;
  if ((how == 0) != (dl <= 8)) return false;
  out.kind = RecordKind::kJ1939;
  out.message.push_back(static_cast<std::uint8_t>(value));
  out.message.push_back(static_cast<std::uint8_t>(value >> 8));
  out.message.push_back(static_cast<std::uint8_t>(value >> 16));
  out.message.push_back(
      static_cast<std::uint8_t>(priority | (how == 1 ? rp1210::kJ1939HowBroadcast : 0)));
  out.message.push_back(static_cast<std::uint8_t>(source));
  out.message.push_back(static_cast<std::uint8_t>(destination));
  dataLength = static_cast<std::size_t>(dl);
  return true;
}

bool ParseHead(std::string_view line, RecordedMessage& out, std::size_t& dataLength) {
  if (line.size() > kMaxRecordingLine) return false;
  out.message.clear();
  Cursor c(line);
  if (c.Literal(kJ1708Head)) return ParseJ1708Head(c, out, dataLength);
  if (c.Literal(kJ1939Head)) return ParseJ1939Head(c, out, dataLength);
  return false;
}

// Exactly dataLength "[%02X]" items after the lead, nothing else.
bool ParseData(std::string_view line, std::size_t dataLength, std::vector<std::uint8_t>& out) {
  if (line.size() != kDataLead.size() + 4 * dataLength) return false;
  Cursor c(line);
  if (!c.Literal(kDataLead)) return false;
  out.reserve(out.size() + dataLength);
  for (std::size_t i = 0; i < dataLength; ++i) {
    std::uint32_t byte = 0;
    if (!(c.Literal("[") && c.Hex(2, 2, byte) && c.Literal("]"))) return false;
    out.push_back(static_cast<std::uint8_t>(byte));
  }
  return c.AtEnd();
}

enum class LineKind { kHead, kData, kBlank, kForeign };

LineKind Classify(std::string_view line) {
  if (line.empty()) return LineKind::kBlank;
  if (line.starts_with(kJ1708Head) || line.starts_with(kJ1939Head)) return LineKind::kHead;
  // The data line is the only one that starts with a tab; one cut short is
  // still taken as its record's (failed) data line.
  if (line.front() == '\t') return LineKind::kData;
  return LineKind::kForeign;
}

}  // namespace

bool IsBrokenRecord(SkipReason reason) {
  return reason == SkipReason::kBadHead || reason == SkipReason::kMissingData ||
         reason == SkipReason::kBadData;
}

std::size_t SkipTally::BrokenRecords() const {
  return Of(SkipReason::kBadHead) + Of(SkipReason::kMissingData) + Of(SkipReason::kBadData);
}

void RecordingParser::Skip(std::size_t line, SkipReason reason) {
  ++tally_.byReason[static_cast<std::size_t>(reason)];
  if (IsBrokenRecord(reason) && skipped_.size() < kMaxKeptSkips) skipped_.push_back({line, reason});
}

std::optional<RecordedMessage> RecordingParser::FeedLine(std::string_view line) {
  ++lineNumber_;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const LineKind kind = Classify(line);
  const State state = std::exchange(state_, State::kIdle);
  if (kind == LineKind::kData) {
    if (state == State::kHeadPending) {
      if (ParseData(line, pendingDataLength_, pending_.message)) return std::move(pending_);
      Skip(headLine_, SkipReason::kBadData);
    } else if (state == State::kIdle) {
      Skip(lineNumber_, SkipReason::kStrayData);
    }
    // After a bad head its data line belongs to the record already skipped.
    return std::nullopt;
  }
  // Anything but a data line ends a head that is waiting for one.
  if (state == State::kHeadPending) Skip(headLine_, SkipReason::kMissingData);
  if (kind == LineKind::kHead) {
    pending_ = RecordedMessage{};
    pending_.line = lineNumber_;
    headLine_ = lineNumber_;
    if (ParseHead(line, pending_, pendingDataLength_)) {
      state_ = State::kHeadPending;
    } else {
      Skip(lineNumber_, SkipReason::kBadHead);
      state_ = State::kBadHeadPending;
    }
  } else if (kind == LineKind::kForeign) {
    Skip(lineNumber_, SkipReason::kForeignLine);
  }
  return std::nullopt;
}

void RecordingParser::Finish() {
  if (state_ == State::kHeadPending) Skip(headLine_, SkipReason::kMissingData);
  state_ = State::kIdle;
}

bool RecordingReader::ReadLine(std::string& line) {
  line.clear();
  std::streambuf* buffer = in_.rdbuf();
  if (buffer == nullptr) return false;
  using Traits = std::istream::traits_type;
  bool any = false;
  for (;;) {
    const Traits::int_type c = buffer->sbumpc();
    if (Traits::eq_int_type(c, Traits::eof())) {
      in_.setstate(std::ios::eofbit);
      return any;
    }
    any = true;
    if (Traits::to_char_type(c) == '\n') return true;
    // One character over the limit is enough to know the line is too long.
    if (line.size() <= kMaxRecordingLine) line.push_back(Traits::to_char_type(c));
  }
}

std::optional<RecordedMessage> RecordingReader::Next() {
  std::string line;
  while (!finished_) {
    if (!ReadLine(line)) {
      parser_.Finish();
      finished_ = true;
      break;
    }
    if (auto message = parser_.FeedLine(line)) return message;
  }
  return std::nullopt;
}

Recording ParseRecording(std::string_view text) {
  Recording recording;
  RecordingParser parser;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    if (auto message = parser.FeedLine(line)) recording.messages.push_back(std::move(*message));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  parser.Finish();
  recording.skipped = parser.Skipped();
  recording.tally = parser.Tally();
  return recording;
}

std::string DescribeSkip(const SkippedRecord& skipped) {
  const char* what = "";
  switch (skipped.reason) {
    case SkipReason::kBadHead:
      what = "malformed head line";
      break;
    case SkipReason::kMissingData:
      what = "head line not followed by its data line";
      break;
    case SkipReason::kBadData:
      what = "malformed data line";
      break;
    case SkipReason::kStrayData:
      what = "data line without a head line";
      break;
    case SkipReason::kForeignLine:
      what = "not a record";
      break;
  }
  return plat::Format("line %zu: %s", skipped.line, what);
}

}  // namespace qbx::rp1210client
