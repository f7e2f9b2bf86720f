/*
 * Talks over the link to an adapter in two ways: fixed frames ask the running firmware to identify
 * itself or enter its loader, and short text commands drive the loader. An exchange typically
 * writes, waits, reads a bounded answer and checks it, with retries in most of the longer ones.
 * The methods share the link, its speed and whatever input is still waiting in it, so many clear
 * old input before asking. Loader commands such as erase, write and read make sense only once the
 * loader answers.
 */
#include "qbx/firmware/loader_protocol.h"

#include <algorithm>

#include "hex.h"
#include "qbx/platform/clock.h"

namespace qbx::firmware {

using detail::Hex;
using detail::ParseHex;

namespace {

constexpr std::size_t kIdentifyRead = 1028;
constexpr std::size_t kDrainLoader = 1024;

// The view borrows the buffer, so it must not be used after the vector is refilled or destroyed.
std::string_view AsText(const std::vector<std::uint8_t>& bytes, std::size_t n) {
  return {reinterpret_cast<const char*>(bytes.data()), std::min(n, bytes.size())};
}

bool Holds(std::string_view text, std::string_view what) {
  return text.find(what) != std::string_view::npos;
}

}  // namespace

void LoaderProtocol::WriteText(std::string_view text) {
  link_.Write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void LoaderProtocol::Drain(std::size_t count) {
  std::vector<std::uint8_t> scratch(count);
  link_.Read(count, scratch.data());
}

// Replaces what the buffer held and leaves it exactly as long as the bytes received, so a short
// read shows in its size.
std::size_t LoaderProtocol::ReadInto(std::vector<std::uint8_t>& buffer, std::size_t count) {
  buffer.assign(count, 0);
  const std::size_t n = std::min(link_.Read(count, buffer.data()), count);
  buffer.resize(n);
  return n;
}

void LoaderProtocol::WriteIdentifyFrame(bool enterLoader) {
  const auto& frame = enterLoader ? kEnterLoaderFrame : kIdentifyFrame;
  // The fifth byte is sent only on links whose frames carry a checksum.
  link_.Write(frame.data(), link_.FramesCarryChecksum() ? 5 : 4);
}

// Handles an adapter that may still sit in its loader: the port is reopened, and if a loader whose
// answer holds "1." responds, it is told to run. The three seconds give the firmware time to start
// before the port is opened again.
void LoaderProtocol::ReleaseStrandedLoader(std::int16_t port) {
  link_.Close();
  plat::Delay(500);
  if (ReopenLoader(port) && CheckLoaderAfterOpen("1.")) {
    LoaderRun();
    link_.Close();
    plat::Delay(3000);
    link_.Open(port);
  }
}

// Makes one attempt and then up to five more. Nothing is returned if none of the answers holds a
// known pattern.
std::optional<std::string> LoaderProtocol::IdentifyAdapter(std::int16_t port) {
  std::vector<std::uint8_t> answer;
  Drain(kIdentifyRead);
  WriteIdentifyFrame(false);
  plat::Delay(20);
  plat::Delay(10);
  // Only complete silence leads to the loader attempt; an answer without a known pattern goes
  // straight to the retries.
  if (ReadInto(answer, kIdentifyRead) == 0) {
    ReleaseStrandedLoader(port);
  } else if (auto found = FindIdentityAnswer(answer, kFirstIdentifyPatterns)) {
    return found;
  }
  for (int retry = 0; retry < 5; ++retry) {
    answer.clear();
    WriteIdentifyFrame(false);
    plat::Delay(20);
    plat::Delay(10);
    // Retries ignore answers of nine bytes or fewer and search with their own pattern list.
    if (ReadInto(answer, kIdentifyRead) > 9) {
      if (auto found = FindIdentityAnswer(answer, kRetryIdentifyPatterns)) return found;
    }
  }
  return std::nullopt;
}

// Sends the request without reading a reply; CheckLoader can tell whether the loader has come up.
void LoaderProtocol::EnterLoader() {
  Drain(kIdentifyRead);
  WriteIdentifyFrame(true);
}

// The carriage return ends a command left half sent, and the repeated reads then catch answers
// that trickle in late. The waits alone take 350 ms.
void LoaderProtocol::FlushLoaderInput() {
  WriteText("\r");
  plat::Delay(100);
  Drain(kDrainLoader);
  for (int i = 0; i < 5; ++i) {
    Drain(kDrainLoader);
    plat::Delay(50);
  }
}

// On failure the link is closed; on success it is open with old input cleared.
bool LoaderProtocol::ReopenLoader(std::int16_t port) {
  if (link_.Open(port) != 0) {
    link_.Close();
    return false;
  }
  FlushLoaderInput();
  plat::Delay(500);
  return true;
}

// Asks "?" up to six times and returns the first answer holding "Loader" and, if demanded, the
// required text. The first try waits only 20 ms and takes any length; the retries wait 500 ms
// each.
std::optional<std::string> LoaderProtocol::QueryLoader(bool needRequired,
                                                       std::string_view required) {
  const auto fits = [&](std::string_view text) {
    return Holds(text, "Loader") && (!needRequired || Holds(text, required));
  };
  std::vector<std::uint8_t> answer;
  // Clears old input, then ends any unfinished command and discards the reply to that, so that
  // neither is taken for the answer to "?".
  Drain(kDrainLoader);
  WriteText("\r");
  Drain(kDrainLoader);
  WriteText("?\r");
  plat::Delay(20);
  std::size_t n = ReadInto(answer, kDrainLoader);
  if (n > 0 && fits(AsText(answer, n))) return std::string(AsText(answer, n));
  for (int retry = 0; retry < 5; ++retry) {
    answer.clear();
    WriteText("?\r");
    plat::Delay(500);
    n = ReadInto(answer, kDrainLoader);
    // The version check wants a whole answer; the version read takes any.
    if ((needRequired ? n > 9 : n > 0) && fits(AsText(answer, n))) {
      return std::string(AsText(answer, n));
    }
  }
  return std::nullopt;
}

bool LoaderProtocol::CheckLoader(std::string_view required) {
  return QueryLoader(true, required).has_value();
}

bool LoaderProtocol::CheckLoaderAfterOpen(std::string_view required) {
  if (CheckLoader(required)) return true;
  // The second round of queries runs only if the loader stayed silent or unfit at the first speed
  // and the link agrees to change.
  return link_.TryLoaderFastSpeed() && CheckLoader(required);
}

std::optional<LoaderVersion> LoaderProtocol::ReadLoaderVersion() {
  const auto answer = QueryLoader(false, {});
  if (!answer) return std::nullopt;
  const std::string_view text = *answer;
  // QueryLoader returns only texts holding "Loader", so find cannot fail here; 6 is the length of
  // that word.
  auto at = text.find("Loader") + 6;
  const auto number = [&](std::size_t& pos) {
    int value = 0;
    // Digits must follow at once: "Loader1.20" gives 1 and 20, and no digit gives 0. The bound
    // keeps the value below a million, so it cannot overflow.
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && value < 100000) {
      value = value * 10 + (text[pos++] - '0');
    }
    return value;
  };
  LoaderVersion version;
  version.major = number(at);
  const auto dot = text.find('.', at);
  if (dot != std::string_view::npos) {
    at = dot + 1;
    version.minor = number(at);
  }
  return version;
}

// Clears the input, sends the erase command and blocks for at least eleven seconds in its waits.
// Success needs an answer that begins with "*b+".
bool LoaderProtocol::EraseFlash() {
  for (int i = 0; i < 10; ++i) Drain(200);
  plat::Delay(1000);
  WriteText("*b\r");
  plat::Delay(10000);
  std::vector<std::uint8_t> answer;
  std::size_t n = ReadInto(answer, 5);
  if (AsText(answer, n).starts_with("*b+")) return true;
  std::vector<std::uint8_t> more;
  // A late or split answer is joined to the first piece and judged again as a whole, so "*"
  // followed by "b+" still counts.
  const std::size_t m = ReadInto(more, 200);
  answer.insert(answer.end(), more.begin(), more.begin() + static_cast<std::ptrdiff_t>(m));
  return AsText(answer, answer.size()).starts_with("*b+");
}

// Builds the command once and sends the same text up to five times. The data should be an even
// number of bytes, because the count is given in words and no padding is added.
bool LoaderProtocol::WriteBlock(std::uint32_t address, std::span<const std::uint8_t> bytes,
                                VerifyMode mode) {
  const bool checksum = mode == VerifyMode::kChecksum;
  const auto words = static_cast<std::uint32_t>((bytes.size() + 1) / 2);
  // 240 bytes are 120 words, sent as "78"; 512 bytes are 256 words, which need the third digit,
  // "100".
  std::string command = ":" + Hex(words, checksum ? 3 : 2) + Hex(address, 8);
  command.reserve(command.size() + 2 * bytes.size() + 1);
  for (const std::uint8_t b : bytes) command += Hex(b, 2);
  command += '\r';
  // The longer answer matches the word count's extra digit.
  const std::size_t answerLength = checksum ? 13 : 12;
  std::vector<std::uint8_t> answer(answerLength);
  for (int attempt = 0; attempt < 5; ++attempt) {
    const std::size_t written =
        link_.Write(reinterpret_cast<const std::uint8_t*>(command.data()), command.size());
    if (written > answerLength) {
      std::size_t got = 0;
      // Collects the answer piece by piece for up to 100 passes of 10 ms, about a second per
      // attempt.
      for (int pass = 0; pass < 100 && got < answerLength; ++pass) {
        plat::Delay(10);
        got += std::min(link_.Read(answerLength - got, answer.data() + got), answerLength - got);
      }
    }
    if (link_.Status() == 0) return true;
  }
  return false;
}

// Reads the range in chunks of up to 128 words and starts again from the beginning if a chunk
// fails, up to eight times. A length of 300 is 150 words, so two chunks fill 512 bytes of scratch
// and the result is cut to 300.
std::optional<std::vector<std::uint8_t>> LoaderProtocol::ReadRange(std::uint32_t address,
                                                                   std::size_t length) {
  const std::size_t words = (length + 1) / 2;
  std::size_t chunkSize = 128;
  if (words == 0) return std::vector<std::uint8_t>{};
  for (int pass = 0; pass < 8; ++pass) {
    // The last pass tries half-size chunks, 64 words, if the range is longer than one chunk.
    if (pass == 7 && words > chunkSize && chunkSize > 1) chunkSize /= 2;
    const std::size_t chunk = std::min(words, chunkSize);
    // The last chunk keeps its size on the wire, so the scratch area is the
    // range rounded up to whole chunks.
    const std::size_t chunks = (words + chunk - 1) / chunk;
    std::vector<std::uint8_t> scratch(chunks * chunk * 2, 0xFF);
    bool good = true;
    for (std::size_t w = 0; w < words && good; w += chunk) {
      const auto at = static_cast<std::uint32_t>(address + 2 * w);
      WriteText(";" + Hex(static_cast<std::uint32_t>(chunk), 2) + Hex(at, 8) + "\n");
      good = false;
      if (link_.Status() == 0) {
        plat::Delay(10);
        // Four hex digits a word, plus a mark, two count digits, eight address digits and one
        // closing character: 524 for 128 words.
        const std::size_t expected = chunk * 4 + 12;
        std::vector<std::uint8_t> answer;
        const std::size_t n = ReadInto(answer, expected);
        const std::string_view text = AsText(answer, n);
        // The length is tested first so that text[0] exists. The echoed count and address keep a
        // late answer to another request from being taken for this one.
        if (n == expected && text[0] == ';' && ParseHex(text, 1, 2) == chunk &&
            ParseHex(text, 3, 8) == at) {
          good = true;
          for (std::size_t i = 0; i < chunk * 2 && good; ++i) {
            const auto byte = ParseHex(text, 11 + 2 * i, 2);
            if (!byte)
              good = false;
            else
              scratch[2 * w + i] = static_cast<std::uint8_t>(*byte);
          }
        }
      }
      // Leftovers of a bad answer would shift the next one, so they are cleared before the next
      // pass.
      if (!good) FlushLoaderInput();
    }
    if (good) {
      scratch.resize(length);
      return scratch;
    }
  }
  return std::nullopt;
}

// Asks once, without a retry. For 512 bytes the count goes out as "100", and the sum is taken from
// positions 12 and 13 of an answer of exactly 15 characters.
std::optional<std::uint8_t> LoaderProtocol::ReadChecksum(std::uint32_t address,
                                                         std::size_t length) {
  const auto words = static_cast<std::uint32_t>((length + 1) / 2);
  WriteText("$" + Hex(words, 3) + Hex(address, 8) + "\r");
  if (link_.Status() == 0) {
    plat::Delay(100);
    std::vector<std::uint8_t> answer;
    const std::size_t n = ReadInto(answer, 15);
    const std::string_view text = AsText(answer, n);
    if (n == 15 && text[0] == '$' && ParseHex(text, 1, 3) == words &&
        ParseHex(text, 4, 8) == address) {
      if (const auto sum = ParseHex(text, 12, 2)) return static_cast<std::uint8_t>(*sum);
    }
  }
  FlushLoaderInput();
  return std::nullopt;
}

// Returns 0, or 9 if the link refuses the speed. The loader must get the command at the old speed,
// so it is sent, and given 100 ms, before this side switches.
int LoaderProtocol::LoaderSpeed() {
  WriteText("\r");
  Drain(kIdentifyRead);
  WriteText("=5\r");
  plat::Delay(100);
  if (!link_.SetSpeed(115200)) return 9;
  // Bytes caught during the change may be garbled, so both directions are emptied.
  link_.PurgeReceive();
  link_.PurgeTransmit();
  plat::Delay(100);
  return 0;
}

std::optional<std::string> LoaderProtocol::VersionQuery() {
  std::vector<std::uint8_t> answer;
  WriteText("\r");
  plat::Delay(100);
  WriteText("VR\r");
  plat::Delay(100);
  std::size_t n = ReadInto(answer, 120);
  // The question is repeated once, and only after silence; a wrong answer is not asked again.
  if (n == 0) {
    WriteText("VR\r");
    plat::Delay(100);
    n = ReadInto(answer, 120);
  }
  const std::string_view text = AsText(answer, n);
  if (!Holds(text, "Varnholt Industrial QBX")) return std::nullopt;
  return std::string(text);
}

// Starts the firmware and waits for nothing; a caller needing the adapter afterwards must allow it
// time, as ReleaseStrandedLoader does.
void LoaderProtocol::LoaderRun() {
  WriteText("!\r");
}

}  // namespace qbx::firmware
