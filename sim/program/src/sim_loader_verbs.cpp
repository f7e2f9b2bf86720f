// The control verbs of the adapters' loaders.
#include <fstream>
#include <string>

#include "sim_server_parts.h"

namespace qbx::sim {

using server_detail::Hex;
using server_detail::ParseHexByte;
using server_detail::ParseNumber;
using server_detail::Words;

SimServer::Answer SimServer::OnLoader(const Command& c) {
  FlashLoader* loader = c.adapter->Loader();
  if (loader == nullptr) return "error " + c.adapter->Name() + " has no loader";
  // Counted afresh from the log on each call, by how a command begins: "*b" is an erase, ":" a
  // write and "!" a run. Commands that begin otherwise count nowhere.
  int erases = 0, writes = 0, runs = 0;
  for (const std::string& line : loader->CommandLog()) {
    if (line.rfind("*b", 0) == 0) ++erases;
    if (line.rfind(":", 0) == 0) ++writes;
    if (line.rfind("!", 0) == 0) ++runs;
  }
  return std::string("ok ") + (c.adapter->Engine().InLoader() ? "loader" : "firmware") +
         " erases=" + std::to_string(erases) + " writes=" + std::to_string(writes) +
         " runs=" + std::to_string(runs) + " stamp=" + (loader->StampValid() ? "valid" : "invalid");
}

SimServer::Answer SimServer::OnFlash(const Command& c) {
  FlashLoader* loader = c.adapter->Loader();
  if (loader == nullptr) return "error " + c.adapter->Name() + " has no loader";
  const std::vector<std::uint8_t> flash = loader->Flash();
  // Needs the file's path as the third word, after the verb and the adapter's name. An existing
  // file is replaced.
  std::ofstream out(c.words[2], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(flash.data()),
            static_cast<std::streamsize>(flash.size()));
  // Closed before the test, because buffered bytes may fail to reach the file only at this point.
  out.close();
  if (!out) return "error cannot write " + c.words[2];
  return "ok " + std::to_string(flash.size());
}

SimServer::Answer SimServer::OnLoaderLog(const Command& c) {
  FlashLoader* loader = c.adapter->Loader();
  if (loader == nullptr) return "error " + c.adapter->Name() + " has no loader";
  // The last commands, each without its line end and cut to 16 characters.
  constexpr std::size_t kShown = 32;
  const std::vector<std::string> log = loader->CommandLog();
  std::string reply = "ok " + std::to_string(log.size());
  // With 40 commands it starts at index 8, with 5 at index 0. The comparison keeps the unsigned
  // subtraction from wrapping when the log is short.
  for (std::size_t i = log.size() > kShown ? log.size() - kShown : 0; i < log.size(); ++i) {
    std::string line = log[i].substr(0, 16);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    for (char& ch : line) {
      // Blanks and control characters become dots, so that each command stays one word of the
      // reply and the reply stays one line.
      if (!std::isgraph(static_cast<unsigned char>(ch))) ch = '.';
    }
    reply += " " + (line.empty() ? std::string("(prompt)") : line);
  }
  return reply;
}

// upper=0|1 nochecksum=0|1 noerase=0|1 unstamped=0|1 stuck=<address>
// drop=<command char>[:<skip>] late=<char>:<ms> split=<char>:<ms>
// corrupt=<char> wrong-address=<char>
SimServer::Answer SimServer::OnLoaderFaults(const Command& c) {
  FlashLoader* loader = c.adapter->Loader();
  if (loader == nullptr) return "error " + c.adapter->Name() + " has no loader";
  // Starts from default options, so a fault not named in this command is cleared. The version and
  // the permission to run without a stamp live in the same structure and are carried over. Nothing
  // reaches the loader until all words have been read, so a bad word leaves its present faults in
  // force.
  FlashLoaderOptions o;
  o.version = loader->Options().version;
  o.runWithoutValidStamp = loader->Options().runWithoutValidStamp;
  for (std::size_t i = 2; i < c.words.size(); ++i) {
    const std::string& w = c.words[i];
    const auto eq = w.find('=');
    // An empty value is refused here, which is why value[0] can be read further down.
    if (eq == std::string::npos || eq + 1 >= w.size()) return std::nullopt;
    const std::string key = w.substr(0, eq);
    const std::string value = w.substr(eq + 1);
    unsigned long n = 0;
    if (key == "upper" || key == "nochecksum" || key == "noerase" || key == "unstamped") {
      if (!ParseNumber(value, 1, n)) return std::nullopt;
      (key == "upper"        ? o.upperCaseHex
       : key == "nochecksum" ? o.noChecksumAnswer
       : key == "noerase"    ? o.eraseNeverAcknowledged
                             : o.runWithoutValidStamp) = n != 0;
    } else if (key == "stuck") {
      // The highest address accepted is the last byte of the flash.
      if (!ParseNumber(value, kLoaderFlashSize - 1, n)) return std::nullopt;
      o.stuckBitAddress = static_cast<std::uint32_t>(n);
    } else {
      LoaderFaultRule rule;
      if (key == "drop")
        rule.kind = LoaderFault::kDrop;
      else if (key == "late")
        rule.kind = LoaderFault::kLate;
      else if (key == "split")
        rule.kind = LoaderFault::kSplit;
      else if (key == "corrupt")
        rule.kind = LoaderFault::kCorrupt;
      else if (key == "wrong-address")
        rule.kind = LoaderFault::kWrongAddress;
      else
        return std::nullopt;
      // "drop=p:2" gives a rule for "\r" with skip 2, and "late=!:300" one for "!" with a delay of
      // 300 ms. Each such word adds a rule of its own, so one key may be given several times.
      rule.command = value[0] == 'p' ? '\r' : value[0];
      rule.times = 1;
      if (value.size() > 2 && value[1] == ':') {
        if (!ParseNumber(value.substr(2), 60000, n)) return std::nullopt;
        // The same number is a delay for late and split and a skip count for the other kinds;
        // 60000 is the limit for both.
        if (rule.kind == LoaderFault::kLate || rule.kind == LoaderFault::kSplit) {
          rule.delay = static_cast<plat::Millis>(n);
        } else {
          rule.skip = static_cast<int>(n);
        }
      }
      o.faults.push_back(rule);
    }
  }
  loader->SetFaultOptions(o);
  return "ok";
}

}  // namespace qbx::sim
