/*
 * Answers RP1210 calls from a script: the constructor binds this object's entry points into a
 * scripted library, and code under test reaches them through the function table. A test sets up
 * the answers first (connect results, refused addresses, queued messages, fixed results), lets the
 * program run, then reads the call log back or filters it for requests. One mutex guards the
 * script and the log, because the program's threads may call in while a test scripts or inspects.
 * The state is a single object for the whole process, so without a Reset between tests, answers
 * and logged calls carry over.
 */
#include "fake_rp1210.h"

#include <algorithm>
#include <cstring>

#include "qbx/rp1210/rp1210_api.h"

namespace qbx::diagnostics::testing {

FakeRp1210& FakeRp1210::Get() {
  static FakeRp1210 fake;
  return fake;
}

// The lambdas capture this, which stays valid because the only instance is the static in Get.
// Unnamed arguments are dropped, so no answer depends on them.
FakeRp1210::FakeRp1210() {
  library_.connect = [this](short, const char* protocol) { return Connect(protocol); };
  library_.disconnect = [this](short client) { return Disconnect(client); };
  library_.read = [this](short client, char* buffer, short size, short) {
    return Read(client, buffer, size);
  };
  library_.send = [this](short client, const char* message, short length, short, short) {
    return Send(client, message, length);
  };
  library_.command = [this](short command, short client, char* data, short length) {
    return Command(command, client, data, length);
  };
}

rp1210client::RP1210FunctionTable FakeRp1210::Table() {
  return Get().library_.Table();
}

// The library's slots are left alone, so a table handed out earlier keeps working. Emptying
// disconnected_ matters because clients 1 and 2 are handed out again, and their calls would
// otherwise count as late.
void FakeRp1210::Reset() {
  std::lock_guard<std::mutex> lk(mutex_);
  connectResults_ = {{"J1939", 1}, {"J1708", 2}};
  refused_.clear();
  queues_.clear();
  endless_.clear();
  sendResult_ = 0;
  readResults_.clear();
  disconnected_.clear();
  calls_.clear();
  afterDisconnect_ = 0;
  reads_ = 0;
  onSend = nullptr;
  onDisconnect = nullptr;
}

void FakeRp1210::SetConnectResult(const std::string& protocol, short result) {
  std::lock_guard<std::mutex> lk(mutex_);
  connectResults_[protocol] = result;
}

void FakeRp1210::RefuseClaim(std::uint8_t address) {
  std::lock_guard<std::mutex> lk(mutex_);
  refused_.insert(address);
}

void FakeRp1210::Push(short client, std::vector<std::uint8_t> message) {
  std::lock_guard<std::mutex> lk(mutex_);
  queues_[client].push_back(std::move(message));
}

// Uses find, not operator[], so that asking about an unknown client adds no queue. An endless
// message is not counted.
std::size_t FakeRp1210::Pending(short client) const {
  std::lock_guard<std::mutex> lk(mutex_);
  const auto it = queues_.find(client);
  return it == queues_.end() ? 0 : it->second.size();
}

// While set, this takes precedence over the client's queue, whose messages stay pending. Only
// Reset removes it.
void FakeRp1210::SetEndless(short client, std::vector<std::uint8_t> message) {
  std::lock_guard<std::mutex> lk(mutex_);
  endless_[client] = std::move(message);
}

void FakeRp1210::SetSendResult(short result) {
  std::lock_guard<std::mutex> lk(mutex_);
  sendResult_ = result;
}

void FakeRp1210::SetReadResult(short client, short result) {
  std::lock_guard<std::mutex> lk(mutex_);
  readResults_[client] = result;
}

// Returns a copy taken under the lock, so a caller can iterate while other threads go on logging.
std::vector<FakeCall> FakeRp1210::Calls() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return calls_;
}

std::vector<SentRequest> FakeRp1210::J1939Requests() const {
  std::vector<SentRequest> out;
  for (const FakeCall& c : Calls()) {
    // Keeps only 9-byte sends whose first three bytes are PGN 0xEA00, low byte first: the J1939
    // request. Bytes 4 and 5 are source and destination, and bytes 6 to 8 the requested PGN, also
    // low byte first, so CC FE 00 gives 0xFECC, which is 65228.
    if (c.function != "send" || c.data.size() != 9 || c.data[0] != 0x00 || c.data[1] != 0xEA ||
        c.data[2] != 0x00) {
      continue;
    }
    out.push_back({static_cast<std::uint32_t>(c.data[6] | c.data[7] << 8 | c.data[8] << 16),
                   c.data[4], c.data[5]});
  }
  return out;
}

std::vector<std::uint8_t> FakeRp1210::J1587Requests() const {
  std::vector<std::uint8_t> out;
  for (const FakeCall& c : Calls()) {
    // A request is exactly four bytes with 0 in byte 2 and the wanted PID in byte 3. The length
    // check keeps out J1939 sends, whose header alone is six bytes.
    if (c.function == "send" && c.data.size() == 4 && c.data[2] == 0) out.push_back(c.data[3]);
  }
  return out;
}

// The caller must already hold mutex_; it is not recursive, so locking here would deadlock.
void FakeRp1210::Touch(short client) {
  if (disconnected_.count(client) != 0) ++afterDisconnect_;
}

short FakeRp1210::Connect(const char* protocol) {
  std::lock_guard<std::mutex> lk(mutex_);
  FakeCall call;
  call.function = "connect";
  call.protocol = protocol;
  const auto it = connectResults_.find(protocol);
  const short result = it == connectResults_.end() ? rp1210::kErrInvalidProtocol : it->second;
  // The result is logged as the client even when it is an error code, so a failed connect shows
  // its code in that field.
  call.client = result;
  calls_.push_back(call);
  // A successful connect may reuse an id that was disconnected before; dropping it from the set
  // stops calls of the new session from counting as late.
  if (!rp1210::ConnectFailed(result)) disconnected_.erase(result);
  return result;
}

short FakeRp1210::Disconnect(short client) {
  // Runs before the lock is taken, so the hook may call the fake's own methods, such as Push or
  // Calls.
  if (onDisconnect) onDisconnect(client);
  std::lock_guard<std::mutex> lk(mutex_);
  // Checked before the insert below, so a first disconnect is not counted as late but a second one
  // for the same client is.
  Touch(client);
  FakeCall call;
  call.function = "disconnect";
  call.client = client;
  calls_.push_back(call);
  disconnected_.insert(client);
  return 0;
}

// Answers in a fixed order: a non-zero scripted result, then the endless message, then the queue.
// Reads are counted, not logged, so polling does not fill the call log.
short FakeRp1210::Read(short client, char* buffer, short size) {
  std::lock_guard<std::mutex> lk(mutex_);
  Touch(client);
  ++reads_;
  if (const auto r = readResults_.find(client); r != readResults_.end() && r->second != 0) {
    return r->second;
  }
  const auto endless = endless_.find(client);
  if (endless != endless_.end()) {
    const std::size_t n = std::min(endless->second.size(), static_cast<std::size_t>(size));
    std::memcpy(buffer, endless->second.data(), n);
    return static_cast<short>(n);
  }
  // A client without a queue gets an empty one here and reads 0, meaning no message.
  auto& queue = queues_[client];
  if (queue.empty()) return 0;
  const std::vector<std::uint8_t> message = std::move(queue.front());
  queue.pop_front();
  // A message longer than the buffer is cut to size. It has already left the queue, so the rest is
  // lost: 12 bytes read into 10 return 10.
  const std::size_t n = std::min(message.size(), static_cast<std::size_t>(size));
  std::memcpy(buffer, message.data(), n);
  return static_cast<short>(n);
}

// The call is logged and the result picked under the lock, and the hook runs after its release.
// The hook can therefore push a reply or read a log that already holds this send. If it changes
// the send result, only later sends see that.
short FakeRp1210::Send(short client, const char* message, short length) {
  FakeCall call;
  short result = 0;
  {
    std::lock_guard<std::mutex> lk(mutex_);
    Touch(client);
    call.function = "send";
    call.client = client;
    call.data.assign(message, message + length);
    calls_.push_back(call);
    result = sendResult_;
  }
  if (onSend) onSend(call);
  return result;
}

short FakeRp1210::Command(short command, short client, char* data, short length) {
  std::lock_guard<std::mutex> lk(mutex_);
  Touch(client);
  FakeCall call;
  call.function = "command";
  call.client = client;
  call.command = command;
  call.data.assign(data, data + length);
  calls_.push_back(call);
  // The first data byte is the address being claimed; the length check keeps an empty command from
  // reading it. The command is logged before this, so refused claims appear in the log too.
  if (command == rp1210::kCmdProtectJ1939Address && length > 0 &&
      refused_.count(static_cast<std::uint8_t>(data[0])) != 0) {
    return rp1210::kErrAddressClaimFailed;
  }
  return 0;
}

// The PGN goes low byte first, unlike the time stamp: 65226 (0xFECA) becomes CA FE 00 at bytes 4
// to 6. Source and destination follow at 8 and 9, and the data starts at byte 10.
std::vector<std::uint8_t> J1939ReadMessage(std::uint32_t timestamp, std::uint32_t pgn,
                                           std::uint8_t source, std::uint8_t destination,
                                           std::vector<std::uint8_t> data) {
  // Time stamp (big-endian), PGN (3 bytes), how/priority, source, destination.
  std::vector<std::uint8_t> m = {static_cast<std::uint8_t>(timestamp >> 24),
                                 static_cast<std::uint8_t>(timestamp >> 16),
                                 static_cast<std::uint8_t>(timestamp >> 8),
                                 static_cast<std::uint8_t>(timestamp),
                                 static_cast<std::uint8_t>(pgn),
                                 static_cast<std::uint8_t>(pgn >> 8),
                                 static_cast<std::uint8_t>(pgn >> 16),
                                 6,
                                 source,
                                 destination};
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

// The caller supplies the MID as the first byte of midAndData, so it lands at byte 4, right after
// the big-endian time stamp.
std::vector<std::uint8_t> J1708ReadMessage(std::uint32_t timestamp,
                                           std::vector<std::uint8_t> midAndData) {
  std::vector<std::uint8_t> m = {
      static_cast<std::uint8_t>(timestamp >> 24), static_cast<std::uint8_t>(timestamp >> 16),
      static_cast<std::uint8_t>(timestamp >> 8), static_cast<std::uint8_t>(timestamp)};
  m.insert(m.end(), midAndData.begin(), midAndData.end());
  return m;
}

}  // namespace qbx::diagnostics::testing
