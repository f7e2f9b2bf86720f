/*
 * Turns the text of a vehicle description into a list of node configurations, one line at a time.
 * ParseVehicle cuts comments and splits words, and ParseLine picks a reader by the first word.
 * Readers take their values from Fields, which remembers the keys asked for so that CheckAllUsed
 * can refuse the rest. Group and PID lines add no node but extend the last one read, so they must
 * follow their responder. A reader reports a problem by throwing LineError, and ParseVehicle stops
 * at the first one and returns its message with the line number.
 */
#include "qbx/sim/vehicle_file.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "text_words.h"

namespace qbx::sim {

namespace {

using text::HexByte;
using text::HexDigit;
using text::Words;

// Decimal or 0x-prefixed hexadecimal, at most `max`.
std::optional<std::int64_t> Number(std::string_view text, std::int64_t max) {
  int base = 10;
  // The prefix counts only with something after it: 0x1F gives 31, while a bare 0x is read as
  // decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char ch : text) {
    const int digit = HexDigit(ch);
    // HexDigit serves both bases, so a letter in a decimal number has to be refused here.
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    // Tested after each digit, so a long run of digits ends early instead of growing the value.
    // With a limit of 255, "256" passes 2 and 25 and fails at 256.
    if (value > max) return std::nullopt;
  }
  return value;
}

// Carries only the message; ParseVehicle, which catches it, knows the line number.
class LineError {
 public:
  explicit LineError(std::string text) : text_(std::move(text)) {}
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

// The key=value words of one line, data= (with the words after it) apart.
class Fields {
 public:
  // Reading starts at word `from`: 1 after a bare kind, 2 after a kind and link type. The values
  // are views, so the parsed text must outlive this object.
  Fields(const std::vector<std::string_view>& words, std::size_t from) {
    for (std::size_t i = from; i < words.size(); ++i) {
      const std::string_view word = words[i];
      const std::size_t eq = word.find('=');
      // A word without a key is refused, but an empty value gets through here and is left to the
      // reader of that key.
      if (eq == std::string_view::npos || eq == 0)
        throw LineError("expected key=value: " + std::string(word));
      const std::string key(word.substr(0, eq));
      if (key == "data") {
        // "data=01 02" and "data= 01 02" give the same bytes. All later words belong to the data,
        // so data= must be the last key on its line.
        if (!word.substr(eq + 1).empty()) dataWords_.push_back(word.substr(eq + 1));
        for (std::size_t j = i + 1; j < words.size(); ++j) dataWords_.push_back(words[j]);
        hasData_ = true;
        break;
      }
      if (!values_.emplace(key, word.substr(eq + 1)).second)
        throw LineError("key given twice: " + key);
    }
  }

  std::int64_t Get(const std::string& key, std::int64_t max) {
    auto v = Find(key, max);
    if (!v) throw LineError("missing " + key);
    return *v;
  }
  // The fallback is not held against `max`. Callers pass -1 to tell a key not given from a given
  // 0, as Number never yields a negative value.
  std::int64_t Get(const std::string& key, std::int64_t max, std::int64_t otherwise) {
    return Find(key, max).value_or(otherwise);
  }
  // A value taken as it is written; nothing when the key is not given.
  std::optional<std::string_view> Text(const std::string& key) {
    used_[key] = true;
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }
  // An empty data= gives no bytes and is accepted; only leaving the key out is an error.
  std::vector<std::uint8_t> Data(std::size_t maxBytes) {
    if (!hasData_) throw LineError("missing data");
    std::vector<std::uint8_t> bytes;
    for (std::string_view word : dataWords_) {
      const std::optional<std::uint8_t> byte = HexByte(word);
      if (!byte) throw LineError("data bytes are two hexadecimal digits: " + std::string(word));
      // Tested before the byte is added, so exactly maxBytes bytes still fit.
      if (bytes.size() == maxBytes) throw LineError("too many data bytes");
      bytes.push_back(*byte);
    }
    return bytes;
  }
  // Keys given that the line's kind does not know.
  void CheckAllUsed() const {
    // data= is kept outside values_ and is not caught here; callers test HasData for it.
    for (const auto& [key, value] : values_) {
      if (!used_.count(key)) throw LineError("unknown key " + key);
    }
  }
  bool HasData() const { return hasData_; }

 private:
  // An absent key returns nothing, but a malformed or too large value throws, so a typing error
  // never turns into the default.
  std::optional<std::int64_t> Find(const std::string& key, std::int64_t max) {
    used_[key] = true;
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    auto v = Number(it->second, max);
    if (!v) throw LineError("bad value of " + key + ": " + std::string(it->second));
    return v;
  }

  std::map<std::string, std::string_view> values_;
  std::map<std::string, bool> used_;
  std::vector<std::string_view> dataWords_;
  bool hasData_ = false;
};

// Returns the link type as written, not its network. The limit of 255 keeps the casts from losing
// bits.
std::uint8_t LinkTypeWord(const std::vector<std::string_view>& words) {
  if (words.size() < 2) throw LineError("missing link type");
  const auto type = Number(words[1], 255);
  if (!type || NetworkOf(static_cast<std::uint8_t>(*type)) == 0) {
    throw LineError("no network for link type " + std::string(words[1]));
  }
  return static_cast<std::uint8_t>(*type);
}

// Here the period is required and 0 is refused, unlike the optional period= of other lines, where
// 0 is the default.
qbx::plat::Millis Period(Fields& f) {
  const std::int64_t period = f.Get("period", kMaxVehiclePeriodMs);
  if (period <= 0) throw LineError("period must be positive");
  return period;
}

// Faults a node plays as a transport sender: a data packet lost, a session
// aborted at a packet.
j1939::TransportFaults SenderFaults(Fields& f) {
  j1939::TransportFaults faults;
  faults.dropSequence = static_cast<std::uint8_t>(f.Get("drop", 255, 0));
  faults.abortAtSequence = static_cast<std::uint8_t>(f.Get("abort", 255, 0));
  return faults;
}

qbx::plat::Millis BamGap(Fields& f) {
  const std::int64_t gap = f.Get("gap", j1939::kMaxBamGap, j1939::kMinBamGap);
  // The upper bound is already enforced by Get; only the lower one is left to test.
  if (gap < j1939::kMinBamGap) throw LineError("gap is 50 to 200 ms");
  return gap;
}

// A NAME: 16 hexadecimal digits, the 8 bytes in message order.
j1939::Name NameField(Fields& f) {
  const std::optional<std::string_view> text = f.Text("name");
  if (!text) throw LineError("missing name");
  j1939::Name name{};
  // With the length settled first, each substr below yields exactly two digits.
  if (text->size() != 2 * name.size()) throw LineError("name is 16 hexadecimal digits");
  for (std::size_t i = 0; i < name.size(); ++i) {
    const std::optional<std::uint8_t> byte = HexByte(text->substr(2 * i, 2));
    if (!byte) throw LineError("name is 16 hexadecimal digits");
    name[i] = *byte;
  }
  return name;
}

// counter=<first>-<last>: the data bytes that carry the firing's number, at
// most 8 of them, all inside the data.
void CounterField(Fields& f, PeriodicJ1939Node::Config& c) {
  const std::optional<std::string_view> text = f.Text("counter");
  if (!text) return;
  const std::size_t dash = text->find('-');
  // Without a dash, find gives npos and substr takes the whole text, so counter=3 means bytes 3 to
  // 3.
  const auto first = Number(text->substr(0, dash), kMaxJ1939Data);
  const auto last =
      dash == std::string_view::npos ? first : Number(text->substr(dash + 1), kMaxJ1939Data);
  // Both ends are included, so 0-7 is eight bytes and passes, while 0-8 is nine and fails.
  if (!first || !last || *last < *first || *last - *first >= 8) {
    throw LineError("counter is <first byte>-<last byte>, at most 8 bytes");
  }
  // Positions count from 0: counter=2-5 needs at least six data bytes. The data must already be in
  // the config when this runs.
  if (static_cast<std::size_t>(*last) >= c.data.size()) {
    throw LineError("counter bytes lie beyond the data");
  }
  c.counterFirst = static_cast<int>(*first);
  c.counterLast = static_cast<int>(*last);
}

J1939Claimer::Config ClaimerLine(Fields& f) {
  J1939Claimer::Config c;
  // 253 is the highest address a node can claim; 254 is the null address and 255 the global one.
  c.address = static_cast<std::uint8_t>(f.Get("address", 253));
  c.name = NameField(f);
  c.priority = static_cast<std::uint8_t>(f.Get("priority", 7, 6));
  const std::int64_t first = f.Get("first", kMaxVehiclePeriodMs, -1);
  c.period = f.Get("period", kMaxVehiclePeriodMs, 0);
  // A manual claimer is marked by a first delay of -1, so timing keys would contradict it.
  // Otherwise a missing first= becomes a delay of 0.
  if (f.Get("manual", 1, 0) != 0) {
    if (first >= 0 || c.period > 0) throw LineError("a manual claimer has no first= or period=");
    c.firstDelay = -1;
  } else {
    c.firstDelay = first >= 0 ? first : 0;
  }
  return c;
}

J1939ClaimRequester::Config RequesterLine(Fields& f) {
  J1939ClaimRequester::Config c;
  // The null address is both the limit and the default, so a requester needs no address of its
  // own.
  c.source = static_cast<std::uint8_t>(f.Get("source", j1939::kNullAddress, j1939::kNullAddress));
  c.destination = static_cast<std::uint8_t>(f.Get("destination", 255, j1939::kGlobal));
  if (c.destination == j1939::kNullAddress) throw LineError("no request goes to 254");
  c.priority = static_cast<std::uint8_t>(f.Get("priority", 7, 6));
  c.firstDelay = f.Get("first", kMaxVehiclePeriodMs, -1);
  c.period = f.Get("period", kMaxVehiclePeriodMs, 0);
  return c;
}

PeriodicJ1939Node::Config PeriodicJ1939Line(Fields& f) {
  PeriodicJ1939Node::Config c;
  c.pgn = static_cast<std::uint32_t>(f.Get("pgn", 0x3FFFF));
  c.source = static_cast<std::uint8_t>(f.Get("source", 255));
  c.period = Period(f);
  c.priority = static_cast<std::uint8_t>(f.Get("priority", 7, 6));
  c.destination = static_cast<std::uint8_t>(f.Get("destination", 255, 255));
  c.firstDelay = f.Get("first", kMaxVehiclePeriodMs, -1);
  c.bamGap = BamGap(f);
  c.faults = SenderFaults(f);
  c.data = f.Data(kMaxJ1939Data);
  // Comes after the data is read, because the counter range is checked against its size.
  CounterField(f, c);
  return c;
}

J1939Responder::Config ResponderLine(Fields& f) {
  J1939Responder::Config c;
  c.source = static_cast<std::uint8_t>(f.Get("source", 255));
  c.priority = static_cast<std::uint8_t>(f.Get("priority", 7, 6));
  c.answerDelay = f.Get("delay", kMaxVehiclePeriodMs, 0);
  c.nackUnknown = f.Get("nack", 1, 1) != 0;
  c.bamGap = BamGap(f);
  c.faults = SenderFaults(f);
  c.clearsOnDm3 = f.Get("dm3", 1, 0) != 0;
  // Without the key, resetAck keeps the value the config starts with; any other word is an error.
  if (const std::optional<std::string_view> ack = f.Text("reset-ack")) {
    if (*ack == "ack") {
      c.resetAck = 0x00;
    } else if (*ack == "nak") {
      c.resetAck = 0x01;
    } else {
      throw LineError("reset-ack is ack or nak");
    }
  }
  return c;
}

PeriodicJ1708Node::Config PeriodicJ1708Line(Fields& f) {
  PeriodicJ1708Node::Config c;
  c.mid = static_cast<std::uint8_t>(f.Get("mid", 255));
  c.period = Period(f);
  // J1708 priorities run up to 8, while the J1939 lines stop at 7, the most their three bits hold.
  c.priority = static_cast<std::uint8_t>(f.Get("priority", 8, 8));
  c.firstDelay = f.Get("first", kMaxVehiclePeriodMs, -1);
  c.data = f.Data(kMaxJ1708Data);
  return c;
}

RecorderSpec RecorderLine(Fields& f) {
  RecorderSpec c;
  // The address is set only when given, which keeps address=0 distinct from no address.
  if (auto address = f.Get("address", 255, -1); address >= 0) {
    c.address = static_cast<std::uint8_t>(address);
  }
  c.window = static_cast<std::uint8_t>(f.Get("window", 255, 16));
  if (c.window == 0) throw LineError("window is 1 to 255 packets");
  c.hold = f.Get("hold", kMaxVehiclePeriodMs, 0);
  c.faults.noCts = f.Get("nocts", 1, 0) != 0;
  c.faults.abortAtSequence = static_cast<std::uint8_t>(f.Get("abort", 255, 0));
  c.history = static_cast<std::size_t>(
      f.Get("history", kMaxRecorderHistory, RecordingNode::kDefaultHistory));
  if (c.history == 0) throw LineError("history is 1 to " + std::to_string(kMaxRecorderHistory));
  return c;
}

// speed=<factor>: 1 to 1000 with up to 3 decimals, in thousandths.
std::int64_t SpeedField(Fields& f) {
  const std::optional<std::string_view> text = f.Text("speed");
  if (!text) return J1939ReplayNode::kNormalSpeed;
  const LineError bad("speed is 1 to 1000, with up to 3 decimals");
  std::int64_t whole = 0;
  std::int64_t thousandths = 0;
  int wholeDigits = 0;
  int fractionDigits = -1;  // -1: no point yet
  for (char ch : *text) {
    // Only the first point is taken here; a second one falls through to the digit test and is
    // refused.
    if (ch == '.' && fractionDigits < 0) {
      fractionDigits = 0;
      continue;
    }
    if (ch < '0' || ch > '9') throw bad;
    if (fractionDigits < 0) {
      // Four digits are enough for 1000 and keep the sum small however long the text is.
      if (++wholeDigits > 4) throw bad;
      whole = whole * 10 + (ch - '0');
    } else {
      if (++fractionDigits > 3) throw bad;
      thousandths = thousandths * 10 + (ch - '0');
    }
  }
  // Digits are required on both sides of a point, so ".5" and "2." are refused, as is an empty
  // value.
  if (wholeDigits == 0 || fractionDigits == 0) throw bad;
  // Pads the fraction to three places: "2.5" turns 5 into 500 and gives 2500, and "2.05" turns 5
  // into 50 and gives 2050.
  for (int i = fractionDigits < 0 ? 0 : fractionDigits; i < 3; ++i) thousandths *= 10;
  const std::int64_t speed = whole * 1000 + thousandths;
  if (speed < J1939ReplayNode::kNormalSpeed || speed > 1000 * J1939ReplayNode::kNormalSpeed) {
    throw bad;
  }
  return speed;
}

std::optional<std::string> ReadFromDisk(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char chunk[65536];
  // The last, partly filled chunk makes read fail but still has a count, so the count is tested
  // too or the file's tail would be lost.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Tested chunk by chunk, so an oversized file is given up without being read to its end.
    if (text.size() > kMaxReplayFileBytes) return std::nullopt;
  }
  // The loop ends the same way at the end of the file and on a read error; bad() tells them apart.
  if (in.bad()) return std::nullopt;
  return text;
}

J1939ReplayNode::Config ReplayLine(Fields& f, const VehicleSources& sources) {
  J1939ReplayNode::Config c;
  const std::optional<std::string_view> file = f.Text("file");
  if (!file || file->empty()) throw LineError("missing file");
  c.file = std::string(*file);
  c.speed = SpeedField(f);
  c.loop = f.Get("loop", 1, 0) != 0;
  // The line itself first: a mistyped key is named before the file is read.
  f.CheckAllUsed();
  if (f.HasData()) throw LineError("no data on this kind of line");
  std::string path = c.file;
  // A relative path is taken from the vehicle's folder. c.file keeps the name as written, and
  // errors show the resolved path.
  if (!sources.folder.empty() && !std::filesystem::path(path).is_absolute()) {
    path = (std::filesystem::path(sources.folder) / path).string();
  }
  // A reader supplied by the caller replaces the disk altogether, and then its own limits apply.
  const std::optional<std::string> text = sources.read ? sources.read(path) : ReadFromDisk(path);
  if (!text) throw LineError("cannot read " + path);
  CanLog log = ParseCanLog(*text);
  if (log.frames.empty()) throw LineError("no 29-bit CAN frame in " + path);
  c.skippedLines = log.skippedLines;
  // Copies of the config share this one read-only list of frames.
  c.frames = std::make_shared<const std::vector<CanLogFrame>>(std::move(log.frames));
  return c;
}

J1708Responder::Config J1708ResponderLine(Fields& f) {
  J1708Responder::Config c;
  c.mid = static_cast<std::uint8_t>(f.Get("mid", 255));
  c.answerDelay = f.Get("delay", kMaxVehiclePeriodMs, 0);
  c.clearsCodes = f.Get("clear", 1, 0) != 0;
  return c;
}

// A PID of the j1708-responder on the line before.
void PidLine(const std::vector<std::string_view>& words, VehicleDescription& vehicle) {
  // These lines carry no link type, so the keys start at word 1.
  Fields f(words, 1);
  // Only the last node is looked at. PID lines add no node, so several may follow one responder.
  if (vehicle.nodes.empty() ||
      !std::holds_alternative<J1708Responder::Config>(vehicle.nodes.back().config)) {
    throw LineError("j1708-pid without a j1708-responder before it");
  }
  const auto pid = static_cast<std::uint8_t>(f.Get("pid", j1587::kEscapePid - 1));
  if (pid == j1587::kRequestPid) throw LineError("PID 0 is the request");
  // The answer is the PID and its data after the MID.
  auto data = f.Data(kMaxJ1708Data - 1);
  // All keys are checked before the responder is changed.
  f.CheckAllUsed();
  if (!j1587::DataFits(pid, data)) {
    throw LineError(
        "PID " + std::to_string(pid) +
        " carries 1 byte below 128, 2 below 192, else its byte count and that many bytes");
  }
  auto& pids = std::get<J1708Responder::Config>(vehicle.nodes.back().config).pids;
  // emplace leaves an existing PID untouched and reports it, which makes a repeat an error instead
  // of an overwrite.
  if (!pids.emplace(pid, std::move(data)).second) throw LineError("PID given twice");
}

// Expects a network, not a link type: callers pass the type through NetworkOf first, so 8 counts
// as channel 1.
bool IsCanChannel(std::uint8_t network) {
  return network == kCanChannel1 || network == kCanChannel2 || network == kCanChannel3 ||
         network == kCanChannel4;
}

// A group of the j1939-responder on the line before.
void GroupLine(const std::vector<std::string_view>& words, VehicleDescription& vehicle) {
  Fields f(words, 1);
  if (vehicle.nodes.empty() ||
      !std::holds_alternative<J1939Responder::Config>(vehicle.nodes.back().config)) {
    throw LineError("j1939-group without a j1939-responder before it");
  }
  const auto pgn = static_cast<std::uint32_t>(f.Get("pgn", 0x3FFFF));
  const std::int64_t period = f.Get("period", kMaxVehiclePeriodMs, 0);
  const std::int64_t first = f.Get("first", kMaxVehiclePeriodMs, -1);
  // The first delay is stored only together with a period, so alone it would be silently lost.
  if (first >= 0 && period == 0) throw LineError("first= without period=");
  auto data = f.Data(kMaxJ1939Data);
  f.CheckAllUsed();
  auto& responder = std::get<J1939Responder::Config>(vehicle.nodes.back().config);
  if (!responder.groups.emplace(pgn, std::move(data)).second) {
    throw LineError("group given twice");
  }
  // A group without a period is kept in groups but gets no entry in repeats.
  if (period > 0) responder.repeats[pgn] = J1939Responder::Repeat{period, first};
}

// Needs at least one word; ParseVehicle skips lines that have none.
void ParseLine(const std::vector<std::string_view>& words, VehicleDescription& vehicle,
               const VehicleSources& sources) {
  const std::string_view kind = words[0];
  // Handled before the node limit, since a group or PID must still be accepted when the last
  // allowed node is its responder.
  if (kind == "j1939-group") {
    GroupLine(words, vehicle);
    return;
  }
  if (kind == "j1708-pid") {
    PidLine(words, vehicle);
    return;
  }
  if (vehicle.nodes.size() >= kMaxVehicleNodes) throw LineError("too many nodes");
  NodeSpec nodeSpec;
  nodeSpec.linkType = LinkTypeWord(words);
  Fields f(words, 2);
  if (kind == "j1939-periodic") {
    nodeSpec.config = PeriodicJ1939Line(f);
  } else if (kind == "j1939-responder") {
    nodeSpec.config = ResponderLine(f);
  } else if (kind == "j1708-periodic") {
    nodeSpec.config = PeriodicJ1708Line(f);
  } else if (kind == "recorder") {
    nodeSpec.config = RecorderLine(f);
  } else if (kind == "j1939-claimer") {
    nodeSpec.config = ClaimerLine(f);
  } else if (kind == "j1939-requester") {
    nodeSpec.config = RequesterLine(f);
  } else if (kind == "j1708-responder") {
    if (NetworkOf(nodeSpec.linkType) != kJ1708Network) throw LineError("J1708 only: link type 1");
    nodeSpec.config = J1708ResponderLine(f);
  } else if (kind == "j1939-replay") {
    if (!IsCanChannel(NetworkOf(nodeSpec.linkType))) throw LineError("a CAN link type only");
    nodeSpec.config = ReplayLine(f, sources);
  } else {
    throw LineError("unknown node kind " + std::string(kind));
  }
  // CheckAllUsed does not see data=, so kinds that take no data are tested here.
  if (f.HasData() && !std::holds_alternative<PeriodicJ1939Node::Config>(nodeSpec.config) &&
      !std::holds_alternative<PeriodicJ1708Node::Config>(nodeSpec.config)) {
    throw LineError("no data on this kind of line");
  }
  f.CheckAllUsed();
  // Reached only when the whole line has passed, so a failed line never leaves a partial node.
  vehicle.nodes.push_back(std::move(nodeSpec));
}

}  // namespace

VehicleParse ParseVehicle(std::string_view text, const VehicleSources& sources) {
  VehicleParse result;
  int lineNumber = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    // The last line may lack a newline; it then runs to the end of the text.
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++lineNumber;
    // Measured before the comment is cut off, so a long comment counts as well.
    if (line.size() > kMaxVehicleLine) {
      result.errorLine = lineNumber;
      result.error = "line too long";
      return result;
    }
    // A # starts a comment anywhere, even inside a value, so a replay file name cannot contain
    // one.
    const std::size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    const auto words = Words(line);
    if (words.empty()) continue;
    try {
      ParseLine(words, result.vehicle, sources);
    } catch (const LineError& e) {
      result.errorLine = lineNumber;
      result.error = e.Text();
      // Nodes from earlier lines are dropped, so the caller does not get half a vehicle.
      result.vehicle = {};
      return result;
    }
  }
  result.ok = true;
  return result;
}

// Failures to open the file or to keep within its size limit set only the message, as no line is
// at fault.
VehicleParse LoadVehicleFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    VehicleParse failed;
    failed.error = "cannot read " + path;
    return failed;
  }
  // A vehicle file is small; anything larger is not one.
  constexpr std::size_t kMaxFileBytes = kMaxVehicleNodes * 4 * kMaxVehicleLine;
  std::string text;
  char chunk[4096];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
      VehicleParse failed;
      failed.error = "file too large: " + path;
      return failed;
    }
  }
  VehicleSources sources;
  // Replay files are found beside the vehicle file. For a bare file name the folder is empty, and
  // their paths are used as written.
  sources.folder = std::filesystem::path(path).parent_path().string();
  return ParseVehicle(text, sources);
}

}  // namespace qbx::sim
