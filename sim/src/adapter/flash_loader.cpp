/*
 * Simulates a boot loader that is spoken to in text lines and keeps a flash image in memory. Feed
 * gathers bytes into lines, Handle picks the command from a table, and the command changes the
 * flash or reads it and passes its answer through Shape, where scripted faults delay, split,
 * damage or drop it. A run command only records a request, which the owner collects with
 * TakeStartRequest. One mutex guards the state: public methods take it, and the command handlers
 * run with it already held by Feed, so they must not call the public methods that lock.
 */
#include "qbx/sim/flash_loader.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "qbx/platform/ascii.h"

namespace qbx::sim {

namespace {

// `n` hex digits at `at`, or -1.
long long Number(const std::string& s, std::size_t at, std::size_t n) {
  // A line that ends too early gives -1, the same as a character that is no hex digit, so callers
  // need only one test.
  if (at + n > s.size()) return -1;
  long long v = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const int d = qbx::plat::HexDigit(s[at + i]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The digits after the first ",," count, or without one those after "HW ": both "X,,5.2" and "HW
// 5.2" give 5. Without either mark, or without a digit behind it, the result is 0, which has no
// stamp place.
int HardwareMajor(const std::string& version) {
  std::size_t at = version.find(",,");
  if (at != std::string::npos) {
    at += 2;
  } else if ((at = version.find("HW ")) != std::string::npos) {
    at += 3;
  } else {
    return 0;
  }
  int major = 0;
  while (at < version.size() && version[at] >= '0' && version[at] <= '9') {
    major = major * 10 + (version[at++] - '0');
  }
  return major;
}

// Where the firmware's stamp lies and how long its text may be. Behind the text come a zero, a
// checksum byte and another zero, so 253 characters fill 256 bytes, from 0x7FF00 to 0x7FFFF, and
// 509 fill 512.
struct StampPlace {
  std::uint32_t address;
  std::size_t maxText;
};

std::optional<StampPlace> StampFor(const std::string& version) {
  switch (HardwareMajor(version)) {
    case 1:
    case 2:
    case 4:
      return StampPlace{0x7FF00, 253};
    case 5:
    case 6:
    case 7:
      return StampPlace{0x3DE00, 509};
    default:
      return std::nullopt;
  }
}

}  // namespace

FlashLoader::FlashLoader(FlashLoaderOptions options)
    : options_(std::move(options)), flash_(kLoaderFlashSize, 0xFF) {}

void FlashLoader::SetFirmwareVersion(std::string versionText) {
  std::lock_guard lk(mutex_);
  versionText_ = std::move(versionText);
}

std::string FlashLoader::Hex(std::uint32_t value, int digits) const {
  char buf[16];
  std::snprintf(buf, sizeof buf, options_.upperCaseHex ? "%0*X" : "%0*x", digits, value);
  return buf;
}

std::vector<AnswerPiece> FlashLoader::Feed(std::span<const std::uint8_t> bytes) {
  std::lock_guard lk(mutex_);
  std::vector<AnswerPiece> out;
  for (const std::uint8_t b : bytes) {
    // Either character ends a line, so "\r\n" yields the line and then an empty one, which gets an
    // answer of its own. An unfinished line stays in pending_ for the next call.
    if (b == '\r' || b == '\n') {
      std::string line = std::move(pending_);
      pending_.clear();
      log_.push_back(line + static_cast<char>(b));
      auto pieces = Handle(line);
      out.insert(out.end(), pieces.begin(), pieces.end());
    } else if (pending_.size() < 4096) {
      pending_ += static_cast<char>(b);
    }
  }
  return out;
}

// Each call counts one answer against every rule for this command, also when an earlier rule in
// the list has already been chosen. With skip 1 and times 2 a rule bends the second and third
// answers (seen 1 and 2); a negative times never runs out. Answers that bypass Shape are not
// counted.
std::vector<AnswerPiece> FlashLoader::Shape(char command, std::string answer) {
  faultSeen_.resize(options_.faults.size(), 0);
  std::optional<LoaderFaultRule> rule;
  for (std::size_t i = 0; i < options_.faults.size(); ++i) {
    const auto& f = options_.faults[i];
    if (f.command != command) continue;
    const int seen = faultSeen_[i]++;
    if (!rule && seen >= f.skip && (f.times < 0 || seen < f.skip + f.times)) rule = f;
  }
  const auto bytes = [](const std::string& s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  if (!rule) return {AnswerPiece{bytes(answer), 0, true}};
  switch (rule->kind) {
    case LoaderFault::kDrop:
      return {};
    case LoaderFault::kLate:
      return {AnswerPiece{bytes(answer), rule->delay, true}};
    case LoaderFault::kSplit: {
      // With an odd length the second part gets the extra character. Both parts end a read, so the
      // host cannot receive them joined.
      const std::size_t half = answer.size() / 2;
      return {AnswerPiece{bytes(answer.substr(0, half)), 0, true},
              AnswerPiece{bytes(answer.substr(half)), rule->delay, true}};
    }
    case LoaderFault::kCorrupt:
      // The second choice makes sure that the character really changes; neither 'z' nor 'y' is a
      // hex digit.
      answer[answer.size() / 2] = answer[answer.size() / 2] == 'z' ? 'y' : 'z';
      return {AnswerPiece{bytes(answer), 0, true}};
    case LoaderFault::kWrongAddress:
      return {AnswerPiece{bytes(answer), 0, true}};  // applied where the address is echoed
  }
  return {};
}

// A command of the loader: a line that is exactly `key`, or with `prefix` one
// whose first character is `key`'s.
struct FlashLoader::Command {
  std::string_view key;
  bool prefix;
  std::vector<AnswerPiece> (FlashLoader::*run)(const std::string& line);
};

std::vector<AnswerPiece> FlashLoader::Handle(const std::string& line) {
  static constexpr Command kCommands[] = {
      {"", false, &FlashLoader::OnEmptyLine}, {"?", false, &FlashLoader::OnVersion},
      {"*b", false, &FlashLoader::OnErase},   {"=5", false, &FlashLoader::OnFastBaud},
      {"!", false, &FlashLoader::OnRun},      {":", true, &FlashLoader::OnWrite},
      {";", true, &FlashLoader::OnRead},      {"$", true, &FlashLoader::OnRead},
  };
  for (const Command& c : kCommands) {
    const bool match = c.prefix ? !line.empty() && line[0] == c.key[0] : line == c.key;
    if (match) return (this->*c.run)(line);
  }
  // The empty line has matched the table's first entry, so line[0] exists here. The fault rules
  // see the unknown command under its first character.
  return Shape(line[0], "?\r\n");
}

// Looks at the count without advancing it, so it must be asked before Shape counts the same
// answer.
bool FlashLoader::WrongAddressDue(char command) const {
  for (std::size_t i = 0; i < options_.faults.size(); ++i) {
    const auto& f = options_.faults[i];
    // Shape sizes faultSeen_ on its first call; until then no answer has been counted.
    const int seen = i < faultSeen_.size() ? faultSeen_[i] : 0;
    if (f.command == command && f.kind == LoaderFault::kWrongAddress && seen >= f.skip &&
        (f.times < 0 || seen < f.skip + f.times)) {
      return true;
    }
  }
  return false;
}

std::vector<AnswerPiece> FlashLoader::OnEmptyLine(const std::string&) {
  return Shape('\r', "\r\n");
}

std::vector<AnswerPiece> FlashLoader::OnVersion(const std::string&) {
  return Shape('?', options_.version + "\r\n");
}

std::vector<AnswerPiece> FlashLoader::OnErase(const std::string&) {
  // The area below kLoaderProtectedEnd survives an erase.
  std::fill(flash_.begin() + kLoaderProtectedEnd, flash_.end(), 0xFF);
  if (options_.stuckBitAddress) flash_[*options_.stuckBitAddress] |= options_.stuckBitMask;
  // The flash is erased all the same; only the answer is missing.
  if (options_.eraseNeverAcknowledged) return {};
  return Shape('*', "*b+\r\n");
}

std::vector<AnswerPiece> FlashLoader::OnFastBaud(const std::string&) {
  baud_ = 115200;
  return {};
}

std::vector<AnswerPiece> FlashLoader::OnRun(const std::string&) {
  // Without a valid stamp the command has no effect, and the host gets no answer in either case.
  // The unlocked check is used because Feed holds the mutex.
  if (options_.runWithoutValidStamp || StampValidLocked()) {
    startRequested_ = true;
    baud_ = 9600;  // the next session starts slow again
  }
  return {};
}

std::vector<AnswerPiece> FlashLoader::OnWrite(const std::string& line) {
  // The digit count tells the count's width: 2 + 8 + 4 per word is even.
  const std::size_t rest = line.size() - 1;
  // ":", "01", 8 address digits and one word of 4 digits leave 14 digits after the colon, so the
  // count has 2 digits; written as "001" it makes 15, so the count has 3.
  const int countDigits = rest % 2 == 0 ? 2 : 3;
  const long long count = Number(line, 1, static_cast<std::size_t>(countDigits));
  const long long address = Number(line, 1 + countDigits, 8);
  const std::size_t dataDigits =
      rest >= static_cast<std::size_t>(countDigits) + 8 ? rest - countDigits - 8 : 0;
  const std::size_t n = dataDigits / 2;
  // The count is in words of two bytes, but the last byte may be left out: a count of 1 takes 4 or
  // 2 data digits. The address must lie above the protected area and the data must end within the
  // flash.
  bool ok = count > 0 && address >= kLoaderProtectedEnd &&
            (dataDigits == static_cast<std::size_t>(count) * 4 ||
             dataDigits == static_cast<std::size_t>(count) * 4 - 2) &&
            static_cast<unsigned long long>(address) + n <= kLoaderFlashSize;
  std::vector<std::uint8_t> data;
  for (std::size_t i = 0; ok && i < n; ++i) {
    const long long b = Number(line, 1 + countDigits + 8 + 2 * i, 2);
    // One bad digit refuses the whole line; nothing is written until all bytes are decoded.
    if (b < 0) ok = false;
    data.push_back(static_cast<std::uint8_t>(b));
  }
  if (ok) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t at = static_cast<std::uint32_t>(address) + static_cast<std::uint32_t>(i);
      // Programming can only clear bits, as in real flash: 0xF0 written over 0x0F leaves 0x00.
      // Setting them again takes an erase.
      flash_[at] &= data[i];
      if (options_.stuckBitAddress == at) flash_[at] |= options_.stuckBitMask;
    }
  }
  // The echo repeats the count at the width it came in. A count or address that could not be read
  // is -1 and is echoed as zeros.
  return Shape(':', ":" + Hex(static_cast<std::uint32_t>(std::max(count, 0LL)), countDigits) +
                        Hex(static_cast<std::uint32_t>(std::max(address, 0LL)), 8) +
                        (ok ? "+" : "-"));
}

// ';' reads words as hex bytes, '$' answers only their checksum.
std::vector<AnswerPiece> FlashLoader::OnRead(const std::string& line) {
  const char command = line[0];
  const int countDigits = command == ';' ? 2 : 3;
  const long long count = Number(line, 1, static_cast<std::size_t>(countDigits));
  const long long address = Number(line, 1 + countDigits, 8);
  if (count < 0 || address < 0 || line.size() != static_cast<std::size_t>(1 + countDigits + 8)) {
    return Shape(command, "?\r\n");
  }
  // Only the echoed address moves, by 2; the bytes still come from the address asked for.
  const bool shift = WrongAddressDue(command);
  std::string answer = std::string(1, command) +
                       Hex(static_cast<std::uint32_t>(count), countDigits) +
                       Hex(static_cast<std::uint32_t>(address + (shift ? 2 : 0)), 8);
  unsigned sum = 0;
  for (long long i = 0; i < 2 * count; ++i) {
    const unsigned long long at = static_cast<unsigned long long>(address + i);
    // Addresses past the end read as erased flash.
    const std::uint8_t b = at < kLoaderFlashSize ? flash_[at] : 0xFF;
    sum += b;
    if (command == ';') answer += Hex(b, 2);
  }
  if (command == '$') {
    if (options_.noChecksumAnswer) return {};
    // The low byte of the sum: two erased bytes add up to 0x1FE and answer FE.
    answer += Hex(sum & 0xFF, 2);
  }
  return Shape(command, answer + "\r");
}

bool FlashLoader::TakeStartRequest() {
  std::lock_guard lk(mutex_);
  // Reading clears the request, so one run command starts the firmware once.
  return std::exchange(startRequested_, false);
}

bool FlashLoader::StampValid() const {
  std::lock_guard lk(mutex_);
  return StampValidLocked();
}

bool FlashLoader::StampValidLocked() const {
  const auto place = StampFor(versionText_);
  if (!place) return false;
  std::size_t n = 0;
  unsigned sum = 0;
  // Stops at the terminating zero, or one past maxText when there is none. Erased flash therefore
  // ends as too long and is not valid.
  while (n <= place->maxText && flash_[place->address + n] != 0)
    sum += flash_[place->address + n++];
  if (n == 0 || n > place->maxText) return false;
  // Text and checksum add up to 0 modulo 256: a sum of 0x1234 needs 0xCC. When the low byte is 0,
  // the cast turns 256 into 0.
  return flash_[place->address + n + 1] == static_cast<std::uint8_t>(256 - (sum & 0xFF)) &&
         flash_[place->address + n + 2] == 0;
}

std::optional<std::string> FlashLoader::FirmwareIdentity() const {
  std::lock_guard lk(mutex_);
  static const char* const kMakers[] = {"Varnholt,,",          "Marlow,,",
                                        "Tandem Flint,,",      "Varnholt Industrial QBX,",
                                        "Cirrus Flash Tool,,", "Varnholt Vega,,"};
  const std::string_view all(reinterpret_cast<const char*>(flash_.data()), flash_.size());
  std::size_t best = std::string_view::npos;
  // The match lowest in the flash wins, whatever its place in the list. npos is the largest value,
  // so a maker that is not found never wins.
  for (const char* maker : kMakers) best = std::min(best, all.find(maker, kLoaderProtectedEnd));
  if (best == std::string_view::npos) return std::nullopt;
  std::string_view text = all.substr(best, 120);
  // Ends at the first zero; without one the text keeps its limit of 120 characters.
  text = text.substr(0, text.find('\0'));
  while (!text.empty() && text.back() == ',') text.remove_suffix(1);
  return std::string(text);
}

std::vector<std::uint8_t> FlashLoader::Flash() const {
  std::lock_guard lk(mutex_);
  return flash_;
}

// Puts the bytes in as they are, without the rules of OnWrite: bits can be set and the protected
// area changed. Bytes past the end are dropped.
void FlashLoader::SetFlash(std::uint32_t address, std::span<const std::uint8_t> bytes) {
  std::lock_guard lk(mutex_);
  for (std::size_t i = 0; i < bytes.size() && address + i < flash_.size(); ++i)
    flash_[address + i] = bytes[i];
}

void FlashLoader::SetFaultOptions(FlashLoaderOptions options) {
  std::lock_guard lk(mutex_);
  options_ = std::move(options);
  // The rules' skip counts start again with the next answer.
  faultSeen_.assign(options_.faults.size(), 0);
}

std::vector<std::string> FlashLoader::CommandLog() const {
  std::lock_guard lk(mutex_);
  return log_;
}

int FlashLoader::Baud() const {
  std::lock_guard lk(mutex_);
  return baud_;
}

}  // namespace qbx::sim
