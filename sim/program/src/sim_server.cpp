/*
 * Serves simulated adapters to control clients, which send one-line commands over a Unix socket
 * and get one-line replies. Start brings up the adapters and then the socket; Run polls the stop
 * event, the listener, the signal descriptor and the clients until something asks it to end. Bytes
 * from a client gather in its input buffer until a newline completes a line, which Execute splits
 * into words, matches to a verb and hands to that verb's handler. Handlers act on the adapter
 * named in the second word, and an empty answer from one becomes a common refusal. Stopping goes
 * by two ways: stopAsked_, tested between rounds of the loop, and stop_, which wakes the poll
 * itself.
 */
#include "qbx/sim/sim_server.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

#include "sim_server_parts.h"

namespace qbx::sim {

namespace server_detail {

// Runs of blanks count as one separator, so no word is ever empty. A blank line gives an empty
// vector, which Execute must test before it reads the first word.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// A decimal or 0x-prefixed number within [0, max].
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
  // strtoul takes a sign and wraps a negative round to a large unsigned value, so signs are
  // refused before it sees them.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 lets the prefix choose the radix: 0x10 gives 16, 10 gives 10, and a bare leading zero
  // means octal, so 010 gives 8.
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  // Overflow shows only in errno, which is why it is cleared first. Trailing characters refuse the
  // whole word, so 12x is no number. On refusal value keeps what the caller put there; OnIgnoreDtr
  // relies on a default set beforehand.
  if (errno != 0 || end == text.c_str() || *end != '\0' || v > max) return false;
  value = v;
  return true;
}

bool ParseHexByte(const std::string& text, std::uint8_t& value) {
  // Both characters are checked because strtoul alone would also take forms such as +1. The casts
  // are needed since isxdigit is undefined for a negative char.
  if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
      !std::isxdigit(static_cast<unsigned char>(text[1]))) {
    return false;
  }
  value = static_cast<std::uint8_t>(std::strtoul(text.c_str(), nullptr, 16));
  return true;
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  // Two digits and the terminator fit. The zero padding keeps each byte at two digits, so 0x0a
  // 0xff becomes 0aff and can be split again without separators.
  char b[4];
  for (std::uint8_t v : bytes) {
    std::snprintf(b, sizeof b, "%02x", v);
    out += b;
  }
  return out;
}

}  // namespace server_detail

using server_detail::Hex;
using server_detail::ParseHexByte;
using server_detail::ParseNumber;
using server_detail::Words;

namespace {

// Longest control line; a client that sends more is dropped.
constexpr std::size_t kMaxControlLine = 4096;
// The claims command lists the last claims heard, up to this many.
constexpr std::size_t kClaimsShown = 32;

}  // namespace

// One control connection. It owns its descriptor, so erasing it from clients_ is what hangs up;
// input holds bytes received but not yet ended by a newline.
struct SimServer::Client {
  int fd = -1;
  std::string input;
  ~Client() {
    if (fd >= 0) ::close(fd);
  }
};

// USB adapters come before serial ones, each group in the order of the options. That order is also
// the order of starting and of the list reply; stopping runs backwards through it.
SimServer::SimServer(SimOptions options) : controlPath_(std::move(options.controlPath)) {
  if (controlPath_.empty()) controlPath_ = DefaultControlPath();
  for (auto& usb : options.usb) {
    adapters_.push_back(std::make_unique<UsbServedAdapter>(std::move(usb)));
  }
  for (auto& serial : options.serial) {
    adapters_.push_back(std::make_unique<SerialServedAdapter>(std::move(serial)));
  }
}

SimServer::~SimServer() {
  clients_.clear();
  // The socket file is removed only when this server came to listen on it. After a Start refused
  // because another simulator serves the path, listener_ is -1 and the other's file stays.
  if (listener_ >= 0) {
    ::close(listener_);
    ::unlink(controlPath_.c_str());
  }
  // Run has usually stopped the adapters already, and a failed Start may have left some never
  // started, so Stop must bear a repeated call and a call without a start.
  for (auto it = adapters_.rbegin(); it != adapters_.rend(); ++it) (*it)->Stop();
}

// Names are checked before anything starts. A failure after that leaves the adapters started so
// far running, and the destructor stops them.
bool SimServer::Start(std::string& error) {
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    // Each pair is compared once. Names must differ because Find returns the first match, which
    // would leave a second adapter of the same name out of reach.
    for (std::size_t j = 0; j < i; ++j) {
      if (adapters_[i]->Name() == adapters_[j]->Name()) {
        error = "two adapters named " + adapters_[i]->Name();
        return false;
      }
    }
  }
  for (auto& adapter : adapters_) {
    if (!adapter->Start(error)) return false;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path needs room for its terminator, so a length equal to the array is refused too: with
  // Linux's 108 bytes, 107 characters is the longest. The copy below takes size + 1 bytes on the
  // strength of this.
  if (controlPath_.size() >= sizeof addr.sun_path) {
    error = controlPath_ + ": too long for a socket";
    return false;
  }
  std::memcpy(addr.sun_path, controlPath_.c_str(), controlPath_.size() + 1);
  // This first socket only probes: a connection that succeeds proves that someone is listening at
  // the path.
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    error = std::string("control socket: ") + std::strerror(errno);
    return false;
  }
  // A socket file left by a simulator that died is replaced; a live one is not.
  if (::connect(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
    error = controlPath_ + ": another simulator serves it";
    ::close(listener_);
    listener_ = -1;
    return false;
  }
  ::close(listener_);
  // Listening takes a fresh socket, as the probe was spent on connect. The old file must go before
  // bind, which fails on an existing path even when nobody serves it.
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ::unlink(controlPath_.c_str());
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 8) != 0) {
    error = controlPath_ + ": " + std::strerror(errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    return false;
  }
  return true;
}

// Run waits in poll without a timeout, so setting a flag alone would not wake it; stop_ is one of
// the descriptors it polls.
void SimServer::RequestStop() {
  stop_.Signal();
}

// The pointer stays owned by adapters_, which is filled in the constructor and not changed
// afterwards by the code here.
ServedAdapter* SimServer::Find(std::string_view name) {
  for (auto& adapter : adapters_) {
    if (adapter->Name() == name) return adapter.get();
  }
  return nullptr;
}

// A verb of the control socket: the words it takes (itself included), whether
// the second names an adapter, and what does it. A handler that cannot read
// its words answers nothing, and the command is refused as a whole.
struct SimServer::Verb {
  static constexpr std::size_t kAnyWords = std::numeric_limits<std::size_t>::max();
  std::string_view name;
  std::size_t minWords;
  std::size_t maxWords;
  bool needsAdapter;
  Answer (SimServer::*run)(const Command&);
};

const SimServer::Verb* SimServer::FindVerb(std::string_view name) {
  constexpr std::size_t kAny = Verb::kAnyWords;
  // Word counts include the verb and the adapter, so "reattach a 500" has three. The table is
  // static because FindVerb returns a pointer into it. Handlers with optional words check the
  // forms in between themselves.
  static constexpr Verb kVerbs[] = {
      // The program.
      {"list", 1, kAny, false, &SimServer::OnList},
      {"stop", 1, kAny, false, &SimServer::OnStop},
      // The device on its transport, and the adapter's life.
      {"detach", 2, 2, true, &SimServer::OnDetach},
      {"attach", 2, 2, true, &SimServer::OnAttach},
      {"reattach", 3, 3, true, &SimServer::OnReattach},
      {"silence", 2, 2, true, &SimServer::OnSilence},
      {"reset-adapter", 2, 2, true, &SimServer::OnResetAdapter},
      // The adapter's side of the link.
      {"ignore-dtr", 2, 3, true, &SimServer::OnIgnoreDtr},
      {"frames", 3, 3, true, &SimServer::OnFrames},
      {"resets", 2, 2, true, &SimServer::OnResets},
      {"emit", 4, kAny, true, &SimServer::OnEmit},
      {"transport-faults", 2, kAny, true, &SimServer::OnTransportFaults},
      // What the vehicle's nodes heard.
      {"recorded", 2, 4, true, &SimServer::OnRecorded},
      {"fired", 2, 2, true, &SimServer::OnFired},
      {"reassembled", 2, 3, true, &SimServer::OnReassembled},
      {"claims", 2, 2, true, &SimServer::OnClaims},
      // The vehicle's nodes driven now.
      {"claim", 3, 3, true, &SimServer::OnClaim},
      {"request", 3, 3, true, &SimServer::OnRequest},
      // The loader.
      {"loader", 2, 2, true, &SimServer::OnLoader},
      {"flash", 3, 3, true, &SimServer::OnFlash},
      {"loader-log", 2, 2, true, &SimServer::OnLoaderLog},
      {"loader-faults", 2, kAny, true, &SimServer::OnLoaderFaults},
  };

  for (const Verb& verb : kVerbs) {
    if (verb.name == name) return &verb;
  }
  return nullptr;
}

// The order of the checks decides which error a client sees. With an unknown verb, "foo" alone is
// told that it needs an adapter name, "foo x" that there is no adapter x, and only with an
// existing adapter does it get "cannot do".
std::string SimServer::Execute(std::string_view line) {
  Command command{line, Words(line)};
  const std::vector<std::string>& w = command.words;
  if (w.empty()) return "error empty command";
  const Verb* verb = FindVerb(w[0]);
  // Verbs without an adapter skip the word-count check, so extra words after list or stop are
  // ignored. Their answer is dereferenced unchecked: such a handler must always return one.
  if (verb != nullptr && !verb->needsAdapter) return *(this->*verb->run)(command);
  // Every other word, known or not, names an adapter first.
  if (w.size() < 2) return "error " + w[0] + " needs an adapter name";
  command.adapter = Find(w[1]);
  if (command.adapter == nullptr) return "error no adapter " + w[1];
  if (verb != nullptr && w.size() >= verb->minWords && w.size() <= verb->maxWords) {
    // An empty answer falls through to the same refusal as a wrong word count, which quotes the
    // whole line back.
    if (Answer answer = (this->*verb->run)(command)) return *answer;
  }
  return "error cannot do: " + std::string(line);
}

// Each adapter adds one word of four parts joined by colons: name, kind, attached or detached,
// open or closed. With no adapters the reply is a bare "ok".
SimServer::Answer SimServer::OnList(const Command&) {
  std::string reply = "ok";
  for (auto& a : adapters_) {
    reply += " " + a->Name() + ":" + a->Kind() + ":" + (a->IsAttached() ? "attached" : "detached") +
             ":" + (a->IsOpen() ? "open" : "closed");
  }
  return reply;
}

SimServer::Answer SimServer::OnStop(const Command&) {
  // Only the flag is set, so ServeClient still sends the "ok"; Run sees the flag once the current
  // round of clients is done.
  stopAsked_ = true;
  return "ok";
}

SimServer::Answer SimServer::OnDetach(const Command& c) {
  c.adapter->Detach();
  return "ok";
}

SimServer::Answer SimServer::OnAttach(const Command& c) {
  return c.adapter->Attach() ? "ok" : "error the device cannot be attached";
}

SimServer::Answer SimServer::OnReattach(const Command& c) {
  unsigned long ms = 0;
  // The delay is in milliseconds, from 0 up to a minute. Reattach reports no result, so "ok" says
  // that the delay was accepted, not that the device is back.
  if (!c.Number(2, 60000, ms)) return std::nullopt;
  c.adapter->Reattach(static_cast<plat::Millis>(ms));
  return "ok";
}

SimServer::Answer SimServer::OnSilence(const Command& c) {
  c.adapter->Silence();
  return "ok";
}

SimServer::Answer SimServer::OnIgnoreDtr(const Command& c) {
  // Without a third word one request is ignored. The number is parsed only when given, so a
  // malformed one is refused and does not fall back to 1.
  unsigned long n = 1;
  if (c.words.size() == 3 && !c.Number(2, 1000, n)) return std::nullopt;
  if (!c.adapter->IgnoreDtrRequests(static_cast<int>(n))) {
    return "error the adapter takes no DTR requests";
  }
  return "ok";
}

SimServer::Answer SimServer::OnResetAdapter(const Command& c) {
  c.adapter->PowerCycle();
  return "ok";
}

SimServer::Answer SimServer::OnFrames(const Command& c) {
  unsigned long code = 0;
  if (!c.Number(2, 0xFF, code)) return std::nullopt;
  return "ok " + std::to_string(c.adapter->Engine().Count(static_cast<std::uint8_t>(code)));
}

SimServer::Answer SimServer::OnResets(const Command& c) {
  return "ok " + std::to_string(c.adapter->Resets());
}

SimServer::Answer SimServer::OnEmit(const Command& c) {
  unsigned long type = 0;
  unsigned long code = 0;
  if (!c.Number(2, 0xFF, type) || !c.Number(3, 0xFF, code)) return std::nullopt;
  std::vector<std::uint8_t> data;
  // Data bytes are optional: with four words the frame is empty. All of them are read before Emit,
  // so one bad byte means nothing is sent.
  for (std::size_t i = 4; i < c.words.size(); ++i) {
    std::uint8_t v = 0;
    if (!ParseHexByte(c.words[i], v)) return "error data bytes are two hex digits each";
    data.push_back(v);
  }
  AdapterEngine& engine = c.adapter->Engine();
  // The size limit depends on the adapter's framing, so the same data may fit one adapter and not
  // another.
  if (!AdapterFrameFits(engine.GetFraming(), data.size())) return "error the frame is too long";
  engine.Emit(static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(code), std::move(data));
  return "ok";
}

// "recorded <adapter> sent file=<path>": every message of the adapter's own
// in the recorders' histories, once each (several recorders may hear one), in
// the order they went onto the bus, one line each; the count written.
SimServer::Answer SimServer::WriteRecordedSent(const Command& c, const std::string& path) {
  std::vector<BusMessage> sent;
  for (const auto& recorder : c.adapter->Nodes().recorders) {
    for (BusMessage& m : recorder->Messages()) {
      if (m.sender == VehicleBus::kAdapterSender) sent.push_back(std::move(m));
    }
  }
  // unique drops only neighbouring duplicates, so the sort by sequence must come first. Recorders
  // that heard 5, 7 and 5, 9 give 5, 5, 7, 9, then 5, 7, 9, and the reply is "ok 3".
  std::sort(sent.begin(), sent.end(),
            [](const BusMessage& a, const BusMessage& b) { return a.sequence < b.sequence; });
  sent.erase(std::unique(
                 sent.begin(), sent.end(),
                 [](const BusMessage& a, const BusMessage& b) { return a.sequence == b.sequence; }),
             sent.end());
  // An existing file is emptied here, so when the adapter sent nothing the result is an empty file
  // and "ok 0".
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return "error cannot write " + path + ": " + std::strerror(errno);
  for (const BusMessage& m : sent) {
    std::fprintf(file, "net=%u id=0x%x data=%s\n", m.network, static_cast<unsigned>(m.id),
                 Hex(m.data).c_str());
  }
  // The error flag is read while the stream is still open. fclose flushes what is buffered and can
  // fail by itself, on a full disk for instance, so both results count.
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) return "error cannot write " + path;
  return "ok " + std::to_string(sent.size());
}

// "recorded <adapter> [sent]": what the recorders heard, or only what the
// adapter itself put on the bus; the count and the last message.
SimServer::Answer SimServer::OnRecorded(const Command& c) {
  if (c.words.size() >= 3 && c.words[2] != "sent") return std::nullopt;
  if (c.words.size() == 4) {
    constexpr std::string_view kFile = "file=";
    const std::string_view word = c.words[3];
    // "file=" with nothing after it is refused. The path is a single word, so it cannot contain
    // blanks.
    if (word.substr(0, kFile.size()) != kFile || word.size() == kFile.size()) return std::nullopt;
    return WriteRecordedSent(c, std::string(word.substr(kFile.size())));
  }
  const bool sent = c.words.size() == 3;
  const VehicleNodes& nodes = c.adapter->Nodes();
  const RecordingNode::Totals totals = nodes.RecordedTotals();
  std::string reply = "ok " + std::to_string(sent ? totals.fromAdapter : totals.heard);
  // The skipped lines of all replays are summed into one field, which stands between the count and
  // the last message and is left out when the vehicle has no replay.
  if (!nodes.replays.empty()) {
    std::size_t skipped = 0;
    for (const auto& [id, replay] : nodes.replays) skipped += replay->GetConfig().skippedLines;
    reply += " replay-skipped=" + std::to_string(skipped);
  }
  if (BusMessage last; nodes.LastRecorded(sent, last)) {
    // The buffer holds only the bounded head; the data, whose length varies, is appended to the
    // string instead.
    char head[48];
    std::snprintf(head, sizeof head, " net=%u id=0x%x data=", last.network,
                  static_cast<unsigned>(last.id));
    reply += head + Hex(last.data);
  }
  return reply;
}

// "fired <adapter>": how often each j1939-periodic node sent so far (the next
// value of its counter), without holding up the bus.
SimServer::Answer SimServer::OnFired(const Command& c) {
  std::string reply = "ok";
  for (const auto& [id, node] : c.adapter->Nodes().periodic) {
    reply += " " + std::to_string(id) + ":" + std::to_string(node->Fired());
  }
  return reply;
}

// "reassembled <adapter> [pgn]": the J1939 messages transport sessions brought
// the recorders whole (the total), or those of one PGN in the kept history
// (periodic transfers of other nodes would otherwise hide the one asked
// about); the count and the last one.
SimServer::Answer SimServer::OnReassembled(const Command& c) {
  unsigned long pgn = 0;
  if (c.words.size() == 3 && !c.Number(2, 0x3FFFF, pgn)) return std::nullopt;
  const VehicleNodes& nodes = c.adapter->Nodes();
  std::vector<BusMessage> whole = nodes.Reassembled();
  std::size_t count = nodes.RecordedTotals().reassembled;
  if (c.words.size() == 3) {
    // The filter works on a local copy, so the recorders keep their history. From here the count
    // is that of the kept messages with this PGN, no longer the running total.
    std::erase_if(whole, [&](const BusMessage& m) { return j1939::PgnOf(m.id) != pgn; });
    count = whole.size();
  }
  std::string reply = "ok " + std::to_string(count);
  if (!whole.empty()) {
    const BusMessage& last = whole.back();
    char head[80];
    std::snprintf(head, sizeof head, " net=%u id=0x%x kind=%s dest=%u data=", last.network,
                  static_cast<unsigned>(last.id), last.transportKind == 2 ? "bam" : "cm",
                  last.destination);
    reply += head + Hex(last.data);
  }
  return reply;
}

// "claims <adapter>": the Address Claimed messages its claimers and requesters
// heard; the count and the last ones, oldest first.
SimServer::Answer SimServer::OnClaims(const Command& c) {
  const std::vector<AddressClaim> claims = c.adapter->Nodes().Claims();
  std::string reply = "ok " + std::to_string(claims.size());
  // The test keeps the unsigned subtraction from wrapping when there are few claims. With 40
  // claims the listing starts at index 8 and shows 32, while the count still says 40.
  const std::size_t from = claims.size() > kClaimsShown ? claims.size() - kClaimsShown : 0;
  for (std::size_t i = from; i < claims.size(); ++i) {
    const AddressClaim& claim = claims[i];
    char head[16];
    std::snprintf(head, sizeof head, " %02x:%02x:", claim.source, claim.destination);
    reply += head + Hex(std::vector<std::uint8_t>(claim.name.begin(), claim.name.end()));
  }
  return reply;
}

// "claim <adapter> <node>": that claimer claims its address now.
SimServer::Answer SimServer::OnClaim(const Command& c) {
  unsigned long node = 0;
  if (!c.Number(2, 0xFFFF, node)) return std::nullopt;
  const auto& claimers = c.adapter->Nodes().claimers;
  const auto it = claimers.find(static_cast<int>(node));
  if (it == claimers.end()) return "error node " + c.words[2] + " is no j1939-claimer";
  std::shared_ptr<J1939Claimer> claimer = it->second;
  // The claim goes through the engine, which supplies the bus the node speaks on. The lambda holds
  // its own shared_ptr, so the claimer lives as long as the lambda does.
  c.adapter->Engine().RunOnNode(it->first, [claimer](BusContext& bus) { claimer->ClaimNow(bus); });
  return "ok";
}

// "request <adapter> <destination>": its first requester asks for Address
// Claimed now.
SimServer::Answer SimServer::OnRequest(const Command& c) {
  unsigned long destination = 0;
  // The J1939 null address stands for a node without an address, so nobody could be asked there.
  // The global address 255 is allowed and asks everyone.
  if (!c.Number(2, 0xFF, destination) || destination == j1939::kNullAddress) return std::nullopt;
  const auto& requesters = c.adapter->Nodes().requesters;
  if (requesters.empty()) return "error the vehicle has no j1939-requester";
  std::shared_ptr<J1939ClaimRequester> requester = requesters.begin()->second;
  const auto to = static_cast<std::uint8_t>(destination);
  c.adapter->Engine().RunOnNode(requesters.begin()->first, [requester, to](BusContext& bus) {
    requester->RequestNow(bus, to);
  });
  return "ok";
}

// "transport-faults <adapter> [drop=<n>] [abort=<n>] [nocts=0|1]": what the
// adapter plays in its own transport sessions from now on; none clears them.
SimServer::Answer SimServer::OnTransportFaults(const Command& c) {
  const std::string refused = "error transport-faults takes drop=<n> abort=<n> nocts=0|1";
  // Starts from the defaults, so a fault not named in this command is switched off, not kept from
  // an earlier one. If a key is repeated, the last value counts.
  j1939::TransportFaults faults;
  for (std::size_t i = 2; i < c.words.size(); ++i) {
    const std::string& word = c.words[i];
    const auto eq = word.find('=');
    const std::string key = word.substr(0, eq);
    unsigned long n = 0;
    // A word without "=" is refused before its value is cut out: eq + 1 would wrap to 0 and parse
    // the whole word.
    if (eq == std::string::npos || !ParseNumber(word.substr(eq + 1), 255, n)) return refused;
    if (key == "drop") {
      faults.dropSequence = static_cast<std::uint8_t>(n);
    } else if (key == "abort") {
      faults.abortAtSequence = static_cast<std::uint8_t>(n);
    } else if (key == "nocts" && n <= 1) {
      faults.noCts = n == 1;
    } else {
      return refused;
    }
  }
  // Reached only when every word was understood, so a refused command leaves the old faults in
  // force. The other settings of the configuration are untouched.
  c.adapter->Engine().UpdateConfig([&](AdapterConfig& config) { config.transportFaults = faults; });
  return "ok";
}

void SimServer::Accept() {
  // The client socket is non-blocking so that one slow peer cannot hold Run inside recv or send.
  // The listener itself does block, hence Accept is called only after poll reports it readable.
  const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) return;
  auto client = std::make_unique<Client>();
  client->fd = fd;
  clients_.push_back(std::move(client));
}

// Returns false when the client is to be dropped; Run then erases it. One call receives at most
// 1024 bytes, and anything left makes the next poll return at once.
bool SimServer::ServeClient(Client& client) {
  char buf[1024];
  const ssize_t n = ::recv(client.fd, buf, sizeof buf, 0);
  if (n == 0) return false;
  // Nothing to read just now, or an interrupted call, is no reason to hang up; any other error is.
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
  client.input.append(buf, static_cast<std::size_t>(n));
  // One read may bring several commands or half of one. Complete lines are answered in order, and
  // the rest stays in input for the next call.
  for (;;) {
    const auto end = client.input.find('\n');
    if (end == std::string::npos) break;
    std::string line = client.input.substr(0, end);
    client.input.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string reply = Execute(line) + "\n";
    // Replies are short; a client that does not read them is dropped.
    std::size_t sent = 0;
    // send may take only part of the reply, so the loop goes on from sent. Each wait for room
    // lasts at most a second. MSG_NOSIGNAL turns a vanished peer into an error here instead of a
    // SIGPIPE that would end the process.
    while (sent < reply.size()) {
      pollfd p{client.fd, POLLOUT, 0};
      if (::poll(&p, 1, 1000) <= 0) return false;
      const ssize_t m = ::send(client.fd, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
      if (m <= 0) return false;
      sent += static_cast<std::size_t>(m);
    }
  }
  // The limit applies to the unfinished rest, after complete lines were taken out, so many short
  // commands sent together do not count against it.
  return client.input.size() <= kMaxControlLine;
}

// Takes one signal per call; further pending ones keep the descriptor readable for the next round.
// The signals must be blocked in the process, or they take their ordinary effect and never arrive
// here.
void SimServer::HandleSignal(int signalFd) {
  signalfd_siginfo info{};
  if (::read(signalFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  switch (info.ssi_signo) {
    case SIGTERM:
    case SIGINT:
      stopAsked_ = true;
      break;
    case SIGUSR1:
      for (auto& a : adapters_) a->Detach();
      break;
    case SIGUSR2:
      for (auto& a : adapters_) a->Attach();
      break;
    default:
      break;
  }
}

void SimServer::Run(int signalFd) {
  std::vector<pollfd> fds;
  while (!stopAsked_) {
    // The list is rebuilt each round because clients come and go. The first three places are
    // fixed, and client i sits at 3 + i.
    fds.clear();
    fds.push_back({stop_.Fd(), POLLIN, 0});
    fds.push_back({listener_, POLLIN, 0});
    fds.push_back({signalFd, POLLIN, 0});
    for (const auto& c : clients_) fds.push_back({c->fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A stop request ends the loop before signals and clients of this round are looked at.
    if (fds[0].revents & POLLIN) break;
    if (fds[2].revents & POLLIN) HandleSignal(signalFd);
    // Clients first: the indices of fds follow clients_ as it was.
    for (std::size_t i = clients_.size(); i-- > 0;) {
      // Any event counts, not just POLLIN: a hang-up or error must reach recv, which then reports
      // it and gets the client dropped.
      if (fds[3 + i].revents == 0) continue;
      // Going backwards keeps the indices right. If client 1 of 0, 1, 2 is erased, the old 2 moves
      // into its place, but it was already served.
      if (!ServeClient(*clients_[i])) clients_.erase(clients_.begin() + static_cast<long>(i));
    }
    if (fds[1].revents & POLLIN) Accept();
  }
  // Clients are hung up before the adapters stop, in reverse order of starting.
  clients_.clear();
  for (auto it = adapters_.rbegin(); it != adapters_.rend(); ++it) (*it)->Stop();
}

}  // namespace qbx::sim
